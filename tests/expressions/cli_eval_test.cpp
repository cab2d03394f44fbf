// kelmora-cli eval and dump --filter over a table built in code.
#include <gtest/gtest.h>

#include "tests/support/dbf_image.h"

namespace kelmora::test {
namespace {

// Each test gets a fresh two-record table file. Run starts the CLI binary with its stderr sent to
// err.txt in the same temporary directory, so Err returns what the most recent Run wrote there.
class CliEvalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The second record has a blank BORN, so date results for it print as null. Its CITY starts
    // with X and its AMOUNT is 600, which makes it the only record DumpFilter's filter keeps.
    auto image = DbfImage(0x03)
                     .LanguageDriver(0x03)  // code page 1252
                     .Field("NAME", 'C', 10)
                     .Field("CITY", 'C', 8)
                     .Field("AMOUNT", 'N', 9, 2)
                     .Field("BORN", 'D', 8)
                     .Record({"Smith", "London", "1234.50", "19800101"})
                     .Record({"J\xF6nsson", "Xanadu", "600.00", ""})
                     .Build();
    path_ = dir_.Write("people.dbf", image);
  }
  // Returns the process exit code and fills out with stdout; each call overwrites err.txt.
  int Run(const std::string& args, std::string* out) {
    return RunCommand(std::string(KELMORA_CLI) + " " + args + " 2>" + dir_.File("err.txt"), out);
  }
  std::string Err() {
    auto bytes = dir_.Read("err.txt");
    return std::string(bytes.begin(), bytes.end());
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(CliEvalTest, EvalPrintsOneJsonLinePerRecord) {
  std::string out;
  // NAME is 10 wide, so "Smith" is padded with five blanks before the eight date digits.
  ASSERT_EQ(Run("eval " + path_ + " \"UPPER(NAME)+DTOS(BORN)\"", &out), 0);
  EXPECT_EQ(out,
            "{\"_recno\":1,\"type\":\"C\",\"value\":\"SMITH     19800101\"}\n"
            "{\"_recno\":2,\"type\":\"C\",\"value\":\"J\xC3\x96NSSON\"}\n");
  // Dates print in ISO form, and a blank date plus one stays blank, printed as null.
  ASSERT_EQ(Run("eval " + path_ + " \"BORN + 1\"", &out), 0);
  EXPECT_EQ(out,
            "{\"_recno\":1,\"type\":\"D\",\"value\":\"1980-01-02\"}\n"
            "{\"_recno\":2,\"type\":\"D\",\"value\":null}\n");
  ASSERT_EQ(Run("eval " + path_ + " \"AMOUNT > 1000\" --recno 2", &out), 0);
  EXPECT_EQ(out, "{\"_recno\":2,\"type\":\"L\",\"value\":false}\n");
  // 1234.50 * 2 prints as 2469, without trailing decimal zeros.
  ASSERT_EQ(Run("eval " + path_ + " \"AMOUNT * 2\" --recno 1", &out), 0);
  EXPECT_EQ(out, "{\"_recno\":1,\"type\":\"N\",\"value\":2469}\n");
  // A UTF-8 literal is compared in the table's code page.
  ASSERT_EQ(Run("eval " + path_ + " \"NAME = 'J\xC3\xB6*'\" --recno 2", &out), 0);
  EXPECT_EQ(out, "{\"_recno\":2,\"type\":\"L\",\"value\":true}\n");
}

TEST_F(CliEvalTest, ParseErrorsGoToStderr) {
  std::string out;
  // A parse error exits with 1, writes nothing to stdout and puts the message on stderr.
  EXPECT_EQ(Run("eval " + path_ + " \"UPPER(NAME\"", &out), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Err(), "Missing closing parentheses\n");
}

TEST_F(CliEvalTest, DumpFilter) {
  std::string out;
  // London fails 'X*', so only record 2 passes. The rfind checks that the output starts with
  // record 2, and the newline count checks that it is the only line.
  ASSERT_EQ(Run("dump " + path_ + " --filter \"CITY = 'X*' .AND. AMOUNT > 500\"", &out), 0);
  EXPECT_EQ(out.rfind("{\"_recno\":2,", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  // A filter whose result is a number rather than a logical makes dump exit with 1.
  EXPECT_EQ(Run("dump " + path_ + " --filter AMOUNT", &out), 1);
  EXPECT_EQ(Err(), "Filter expression must return boolean result\n");
}

}  // namespace
}  // namespace kelmora::test
