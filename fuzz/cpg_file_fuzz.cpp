// Arbitrary bytes as the .cpg file beside a table whose language driver is
// 0: the open must settle on a code page whatever the file says. A clean
// engine error is fine; a crash, hang, sanitizer report or any other
// exception is a bug.
#include <cstdint>
#include <string>

#include "engine/file/errors.h"
#include "engine/table/fox_file.h"
#include "engine/values/code_page.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_seeds.h"
#include "tests/support/dbf_image.h"

using namespace kelmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string table = [] {
    auto image = test::DbfImage(0x03).Field("NAME", 'C', 10).Record({"M\x81ller"}).Build();
    return fuzz::WriteFuzzFile("cpg.dbf", image.data(), image.size());
  }();
  fuzz::WriteFuzzFile("cpg.cpg", data, size);
  const int named = CodePageOfName(std::string_view(reinterpret_cast<const char*>(data), size));
  if (named != 0 && !CodePageKnown(named)) __builtin_trap();
  try {
    TxbFoxFile t(table, true, false);
    ++KelmoraFuzzAccepted();
    if (t.CodePage() == 0) __builtin_trap();  // the data decides when the file names nothing
    t.GotoRecord(1);
    ToUtf8(t.FieldBytes(1), t.CodePage());
  } catch (const ExbTableError&) {
  }
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  return {"1251", "CP1251\r\n", "\xEF\xBB\xBFUTF-8\n", "ISO-8859-1", "88595", "KOI8-R", "Windows-1252", "cp 866",
          "65001", "nonsense", " "};
}
