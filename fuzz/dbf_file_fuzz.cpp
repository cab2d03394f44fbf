// Opens arbitrary bytes as a table and decodes every field of every record.
// A clean engine error is fine; a crash, hang, sanitizer report or any other
// exception is a bug.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/file/errors.h"
#include "engine/table/fox_file.h"
#include "engine/values/text_helpers.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_seeds.h"
#include "tests/support/dbf_image.h"

using namespace kelmora;

namespace {

void DecodeEverything(TxbFoxFile& t) {
  int records = 0;
  for (t.GotoRecord(kGoFirst); !t.IsEof() && t.RecNo() > 0 && records < 2000; t.GotoRecord(kGoNext), ++records) {
    t.IsDeleted();
    for (int f = 1; f <= t.FieldCount(); ++f) {
      t.GetText(f);
      const double number = t.GetNumber(f);
      // Whatever the general parser reads from a number field, the record
      // decoder must read too, to the bit.
      double general;
      const char type = t.FieldType(f);
      if ((type == 'N' || type == 'F') && ParseDecimalFast(t.FieldBytes(f), general) &&
          std::memcmp(&general, &number, sizeof general) != 0)
        __builtin_trap();
      t.GetDate(f);
      t.GetLogical(f);
      t.GetDisplayText(f);
      t.IsNull(f);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteFuzzFile("fuzz.dbf", data, size);
  for (const char* password : {"", "secret"}) {
    try {
      TxbFoxFile t(path, true, false, password);
      ++KelmoraFuzzAccepted();
      DecodeEverything(t);
      t.SetReadAhead(true);  // records read where they lie in the scan's block
      DecodeEverything(t);
    } catch (const ExbTableError&) {
    } catch (const ExbTableEncryption&) {
    }
  }
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  using test::DbfImage;
  std::vector<std::vector<uint8_t>> images = {
      DbfImage(0x03).Field("NAME", 'C', 10).Field("AMOUNT", 'N', 8, 2).Field("BORN", 'D', 8).Field("OK", 'L', 1)
          .Record({"Alice", "12.50", "19991231", "T"}).Record({"Bob", "x", "20260231", "?"}, true).Build(),
      DbfImage(0x30).Field("I", 'I', 4).Field("B", 'B', 8, 2).Field("Y", 'Y', 8, 4).Field("T", 'T', 8)
          .Field("M", 'M', 4).Field("_NullFlags", '0', 1, 0, 0x05).Record({"\x01\0\0\0", "", "", "", "", ""}).Build(),
      DbfImage(0x8B).Field("MEMO", 'M', 10).Field("WIDE", 'C', 300).Record({"1", "x"}).Build(),
      DbfImage(0xF5).Field("G", 'G', 10).Flags(0x01).Record({"3"}).Build(),
      DbfImage(0x03).Field("NAME", 'C', 10).Password("secret").Record({"hidden"}).Build(),
      DbfImage(0x32).Field("V", 'V', 10, 0, 0x80).Record({"abc"}).Build(),
      // Length bits and null bits side by side in _NullFlags.
      DbfImage(0x30).Field("V", 'V', 6, 0, 0x02).Field("Q", 'Q', 4, 0, 0x04).Field("P", 'P', 4).Field("W", 'W', 4)
          .Field("N", 'N', 3, 0, 0x02).Field("_NullFlags", '0', 1, 0, 0x05)
          .Record({std::string("ab\0\0\0\x02", 6), std::string("\x01\0\0\x07", 4), "", "", "1", "\x0D"}).Build(),
      DbfImage(0xF5).Field("P", 'P', 10).Field("M", 'M', 10).Record({"", "         0"}).Build(),
      DbfImage(0x04).Field("O", 'O', 8).Field("TS", '@', 8).Field("ID", '+', 4).Field("L", 'I', 4)
          .Record({std::string("\xBF\xF8", 2), "\x42\xCD\x08\x86\x38\x10\xC5", std::string("\x80\0\0\x01", 4),
                   "\x7F\xFF\xFF\xFF"})
          .Record({}).Build(),
  };
  std::vector<std::string> seeds;
  for (const auto& b : images) seeds.emplace_back(b.begin(), b.end());
  return seeds;
}
