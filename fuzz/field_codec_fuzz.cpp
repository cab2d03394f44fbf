// Opens arbitrary bytes as a table and takes every field of every record
// through the dataset's field codec: its definition, its value, and the
// value stored back into the record buffer. A clean engine error is fine
// (a value the field refuses, a memo file that is not there); a crash, a
// sanitizer report or any other exception is a bug, and so is a value that
// reads differently after it was stored back a second time.
#include <cstdint>
#include <string>

#include "dataset/field_codec.h"
#include "engine/file/errors.h"
#include "engine/table/fox_file.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_seeds.h"
#include "tests/support/dbf_image.h"

using namespace kelmora;

namespace {

void CodecEverything(TxbFoxFile& t) {
  int records = 0;
  for (t.GotoRecord(kGoFirst); !t.IsEof() && t.RecNo() > 0 && records < 500; t.GotoRecord(kGoNext), ++records) {
    for (int f = 1; f <= t.FieldCount(); ++f) {
      TkmFieldDef def;
      if (!TxbFieldCodec::Define(t, f, false, def)) continue;
      try {
        // A stored value may hold more than its field declares (decimals
        // beyond the field's): the first store may round it; from then on
        // what is read is what is stored.
        TxbFieldCodec::Encode(t, f, TxbFieldCodec::Decode(t, f, 1252, false), 1252, false);
        const TkmValue v = TxbFieldCodec::Decode(t, f, 1252, false);
        TxbFieldCodec::Encode(t, f, v, 1252, false);
        if (!IsBlobClass(def.fieldClass) && !(TxbFieldCodec::Decode(t, f, 1252, false) == v)) __builtin_trap();
      } catch (const ExbTableError&) {
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteFuzzFile("fuzz.dbf", data, size);
  try {
    TxbFoxFile t(path, true, false);
    ++KelmoraFuzzAccepted();
    CodecEverything(t);
  } catch (const ExbTableError&) {
  } catch (const ExbTableEncryption&) {
  }
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  using test::DbfImage;
  std::vector<std::vector<uint8_t>> images = {
      DbfImage(0x03).Field("NAME", 'C', 6).Field("N", 'N', 6, 2).Field("F", 'F', 8).Field("D", 'D', 8)
          .Field("L", 'L', 1).Record({"  ab", "-0.00", "1e5", "20240229", "?"}).Record({"", "abc", ".5", "0", "t"})
          .Build(),
      DbfImage(0x30).Field("I", 'I', 4, 0, 0x0C).Field("B", 'B', 8, 2).Field("Y", 'Y', 8).Field("T", 'T', 8, 0, 0x02)
          .Field("V", 'V', 5, 0, 0x02).Field("Q", 'Q', 3).Field("_NullFlags", '0', 1, 0, 0x05)
          .Record({"\xFF\xFF\xFF\xFF", "\0\0\0\0\0\0\xF0\x7F", "\x01", "\x01\0\0\0\xFF\xFF\xFF\xFF", "ab", "x", "\x13"})
          .Build(),
      DbfImage(0x04).Field("O", 'O', 8).Field("AT", '@', 8).Field("ID", '+', 4)
          .Record({"\x80", "\x42\xCD\x08\x86\x38\x10\xC5", "\x80\0\0\x01"}).Build(),
  };
  std::vector<std::string> seeds;
  for (const auto& b : images) seeds.emplace_back(b.begin(), b.end());
  return seeds;
}
