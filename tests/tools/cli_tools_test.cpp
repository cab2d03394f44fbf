// kelmora-cli modify and convert: their output lines, exit codes, and the
// files left as they were when a value does not fit.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "tests/tools/tools_fixtures.h"

namespace kelmora {
namespace {

using test::TempDir;

// Exit code and the combined stdout and stderr output, since Cli adds 2>&1.
struct CliRun {
  int code;
  std::string out;
};

CliRun Cli(const std::string& args) {
  CliRun r;
  r.code = test::RunCommand(std::string(KELMORA_CLI) + " " + args + " 2>&1", &r.out);
  r.code = WIFEXITED(r.code) ? WEXITSTATUS(r.code) : r.code;
  return r;
}

TEST(CliTools, ModifyReportsWhatItDidAndStopsOnAValueThatDoesNotFit) {
  TempDir dir;
  const std::string t = dir.File("t.dbf");
  test::MakeTable(t, TCreateDbfType::FoxPro2, {"ID;N;5;0", "NAME;C;10;0", "WHEN;C;10;0"},
                  {{{"7", "a", "2024-01-05"}}, {{"12345", "b", "soon"}}},
                  {{"t.cdx", "ID", "ID", "", false, false}, {"t.cdx", "NAME", "NAME", "", false, false}});
  // A snapshot of every file in the folder, so each refused run can be shown to change nothing.
  const auto before = test::FolderBytes(dir.path());
  const struct {
    const char* args;
    int code;
    const char* out;
  } kCases[] = {
      {"--retype \"ID;N;3;0\"", 1, "Record 2: value 12345 does not fit field ID\n"},
      {"", 2, nullptr},
      {"--drop NOPE", 2, nullptr},
      {"--move NAME=9", 2, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args);
    CliRun r = Cli("modify " + t + " " + c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    if (c.out) { EXPECT_EQ(r.out, c.out); }
    EXPECT_EQ(test::FolderBytes(dir.path()), before);
  }
  // --blank-unfit lets the narrowing go ahead by blanking 12345. Dropping NAME also drops its tag,
  // and the rename means the blanked line names KEY rather than ID.
  CliRun r = Cli("modify " + t + " --retype \"ID;N;3;0\" --blank-unfit --retype \"WHEN;D\" --drop NAME --rename ID=KEY");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out,
            "records 2\n"
            "dropped tag t.cdx NAME: uses dropped field NAME\n"
            "blanked record 2 field KEY value 12345\n"
            "unconverted 1\n");
  r = Cli("dump " + t);
  // Record 1's date text becomes a date, while "soon" cannot and becomes null.
  EXPECT_EQ(r.out,
            "{\"_recno\":1,\"_deleted\":false,\"KEY\":7,\"WHEN\":\"2024-01-05\"}\n"
            "{\"_recno\":2,\"_deleted\":false,\"KEY\":null,\"WHEN\":null}\n");
}

TEST(CliTools, NewFieldsStartBlank) {
  TempDir dir;
  const std::string t = dir.File("t.dbf");
  test::MakeTable(t, TCreateDbfType::DbaseIII, {"A;C;3;0"}, {{{"x"}}});
  ASSERT_EQ(Cli("modify " + t + " --add \"N;N;5;2\" --add \"D;D\" --add \"L;L\" --add \"C;C;2\"").code, 0);
  // Added N, D and L fields read as null and the C field as an empty string.
  EXPECT_EQ(Cli("dump " + t).out, "{\"_recno\":1,\"_deleted\":false,\"A\":\"x\",\"N\":null,\"D\":null,\"L\":null,\"C\":\"\"}\n");
}

TEST(CliTools, ConvertNamesBothPagesAndTheNewDriver) {
  TempDir dir;
  const std::string t = dir.File("t.dbf");
  // A dBase IV table with a memo field and code page 866.
  test::MakeTable(t, TCreateDbfType::DbaseIV, {"NAME;C;10;0", "NOTE;M;10;0"}, {{{"x", "memo"}}}, {}, 866);
  CliRun r = Cli("convert " + t + " --oem-ansi");
  EXPECT_EQ(r.code, 0) << r.out;
  // --oem-ansi picks 1251 as the partner of 866, and a second convert goes back.
  EXPECT_EQ(r.out, "converted 866 to 1251 driver 0xC9 records 1\n");
  r = Cli("convert " + t + " --to-code-page 866");
  EXPECT_EQ(r.out, "converted 1251 to 866 driver 0x26 records 1\n");
  // A table whose header names no page converts from the page given.
  const std::string bare = dir.File("bare.dbf");
  test::MakeTable(bare, TCreateDbfType::FoxPro2, {"NAME;C;10;0"}, {{{"x"}}});
  // With no page in the header and none given, convert exits nonzero.
  EXPECT_NE(Cli("convert " + bare + " --oem-ansi").code, 0);
  r = Cli("convert " + bare + " --oem-ansi --from-code-page 866");
  EXPECT_EQ(r.out, "converted 866 to 1251 driver 0xC9 records 1\n");
}

}  // namespace
}  // namespace kelmora
