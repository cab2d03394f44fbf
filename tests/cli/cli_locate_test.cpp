// kelmora-cli locate, and dump's filter and deleted-record skipping as the
// table handler applies them.
#include <gtest/gtest.h>

#include "cli/json.h"
#include "tests/cli/cli_run.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::DbfImage;
using test::TempDir;

using test::Cli;
using test::Lines;
using test::Result;

// Five records are built in memory. Record 2, Adams, carries the deleted flag, the true argument.
class CliLocateTest : public ::testing::Test {
 protected:
  CliLocateTest() {
    path_ = dir_.Write("people.dbf", DbfImage(0x03)
                                         .Field("NAME", 'C', 10)
                                         .Field("AGE", 'N', 3)
                                         .LanguageDriver(0x03)
                                         .Record({"Smith", "40"})
                                         .Record({"Adams", "25"}, true)
                                         .Record({"Jones", "33"})
                                         .Record({"Brown", "51"})
                                         .Record({"Clark", "19"})
                                         .Build());
  }
  // Record numbers of dump's JSON lines.
  std::vector<int> DumpedRecords(const std::string& options, int* code = nullptr) {
    // Splits the output on newlines and skips empty pieces. A last line without a trailing newline
    // is still read. The exit code is reported only when asked for.
    Result r = Cli("dump " + path_ + " " + options);
    if (code) *code = r.code;
    std::vector<int> out;
    size_t start = 0;
    while (start < r.out.size()) {
      size_t end = r.out.find('\n', start);
      if (end == std::string::npos) end = r.out.size();
      if (end > start) out.push_back(static_cast<int>(cli::ParseJson(r.out.substr(start, end - start)).Find("_recno")->number));
      start = end + 1;
    }
    return out;
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(CliLocateTest, PrintsTheFirstMatchingRecord) {
  struct Case {
    const char* args;
    int recno;
  };
  const Case cases[] = {
      {"NAME=Jones", 3},
      {"NAME=jones", 0},
      {"NAME=jones --nocase", 3},
      {"NAME=Smi", 0},
      {"NAME=Smi --partial", 1},
      {"name=adams", 0},
      {"NAME=adams --nocase", 2},  // deleted records are found too
      {"NAME=Brown AGE=51", 4},
      {"NAME=Brown AGE=50", 0},
      {"AGE=19 NAME=cl --partial --nocase", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = Cli("locate " + path_ + " " + c.args);
    // No match still exits 0 and reports recno 0.
    ASSERT_EQ(r.code, 0);
    cli::JsonValue v = cli::ParseJson(r.out);
    ASSERT_NE(v.Find("recno"), nullptr);
    EXPECT_EQ(v.Find("recno")->number, c.recno);
  }
}

TEST_F(CliLocateTest, BadUse) {
  // A missing condition, or one without '=', is a usage error (code 2). An unknown field or a
  // missing table fails with 1.
  EXPECT_EQ(Cli("locate " + path_).code, 2);
  EXPECT_EQ(Cli("locate " + path_ + " NAME").code, 2);
  EXPECT_EQ(Cli("locate " + path_ + " NOSUCH=1").code, 1);
  EXPECT_EQ(Cli("locate " + dir_.File("missing.dbf") + " NAME=x").code, 1);
}

TEST_F(CliLocateTest, DumpFiltersAndSkipsDeletedThroughTheHandler) {
  EXPECT_EQ(DumpedRecords(""), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(DumpedRecords("--no-deleted"), (std::vector<int>{1, 3, 4, 5}));
  // AGE < 30 matches Adams 25 (record 2, deleted) and Clark 19 (record 5).
  EXPECT_EQ(DumpedRecords("--filter \"AGE < 30\""), (std::vector<int>{2, 5}));
  EXPECT_EQ(DumpedRecords("--filter \"AGE < 30\" --no-deleted"), (std::vector<int>{5}));
  EXPECT_EQ(DumpedRecords("--filter \"AGE > 99\""), (std::vector<int>{}));
  EXPECT_EQ(DumpedRecords("--filter \"DELETED()\""), (std::vector<int>{2}));
  int code = 0;
  // A filter that is not a condition, or one cut short, fails with 1.
  DumpedRecords("--filter AGE", &code);
  EXPECT_EQ(code, 1);
  DumpedRecords("--filter \"AGE >\"", &code);
  EXPECT_EQ(code, 1);
}

}  // namespace
}  // namespace kelmora
