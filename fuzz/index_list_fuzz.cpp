// Arbitrary bytes as the index list file ("._ID") beside a table that has
// no structural index: a quiet open must come up with or without the
// listed files, and a close must write back a list it can read again. A
// clean data set error (too many entries) is fine; a crash, hang,
// sanitizer report or any other exception is a bug.
#include <cstdint>
#include <string>

#include "dataset/table_rules.h"
#include "dataset/xb_table.h"
#include "engine/file/errors.h"
#include "engine/handler/fox.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_seeds.h"
#include "tests/support/dbf_image.h"

using namespace kelmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string table = [] {
    auto image = test::DbfImage(0x03).Field("NAME", 'C', 10).Record({"bob"}).Record({"anna"}).Build();
    const std::string path = fuzz::WriteFuzzFile("list.dbf", image.data(), image.size());
    TxbFox(path, false, true).CreateIndex(fuzz::FuzzFolder() + "/name.ndx", "NAME", 1, 0, true, "", "NAME");
    return path;
  }();
  fuzz::WriteFuzzFile("list._id", data, size);
  try {
    TxbTable t;
    t.SetDatabaseName(fuzz::FuzzFolder());
    t.SetTableName("list.dbf");
    t.SetQuiet(true);
    t.Open();
    ++KelmoraFuzzAccepted();
    if (t.IndexFiles().size() > kMaxListedIndexFiles) __builtin_trap();
    for (const std::string& f : t.IndexFiles())
      if (f.empty() || f.find('/') != std::string::npos) __builtin_trap();
    const std::vector<std::string> listed = t.IndexFiles();
    t.Close();
    if (LoadIndexList(table) != listed) __builtin_trap();  // the list written back reads the same
  } catch (const ExbDataSetError&) {
  }
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  return {"NAME.NDX\r\n", "name.ndx\n\n\nNAME.NDX\n", "/elsewhere/NAME.NDX\r\n", "MISSING.NTX\r\nNAME.NDX\r\n",
          " \r\n\t\r\n", std::string("NAME.NDX\0junk", 13), "list.dbf\n"};
}
