// kelmora-cli import: rows of a file appended to a table, refused rows
// listed with field and reason, and the exit codes of success, refusals
// and errors.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/cli/cli_run.h"

namespace kelmora::test {
namespace {

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(CliImport, RowsRefusalsAndExitCodes) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  ASSERT_EQ(Cli("create " + table + " --type foxpro2 \"NAME;C;10\" \"QTY;N;5\" \"BORN;D\"").code, 0);
  Write(dir.File("good.csv"), "NAME,QTY,BORN\nann,1,01/02/2000\n");
  Write(dir.File("bad.tab"), "NAME\tQTY\nbob\tx\ncid\t3\n");
  Write(dir.File("SCHEMA.INI"), "[bad.tab]\nFormat=TabDelimited\nCol2=QTY Long\n");
  Write(dir.File("rows.xml"), "<?xml version=\"1.0\"?><R><W><NAME>dan</NAME><QTY>4</QTY></W></R>");
  struct Case {
    std::string args;
    int code;
    std::vector<std::string> lines;
  } cases[] = {
      {"--from " + dir.File("good.csv"), 0, {"rows read: 1", "rows imported: 1", "rows refused: 0"}},
      {"--from " + dir.File("bad.tab"), 3,
       {"rows read: 2", "rows imported: 1", "rows refused: 1", "  row 1 (QTY): Field 'QTY': 'x' is not a whole number"}},
      {"--from " + dir.File("rows.xml"), 0, {"rows read: 1", "rows imported: 1", "rows refused: 0"}},
      {"--from " + dir.File("none.csv"), 1, {}},
      {"--from " + dir.File("good.csv") + " --format xls", 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Cli("import " + table + " " + c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(Lines(r.out), c.lines);
  }
  const Result dump = Cli("dump " + table + " --format csv");
  EXPECT_EQ(Lines(dump.out).size(), 4u) << dump.out;  // header and the three rows imported
}

}  // namespace
}  // namespace kelmora::test
