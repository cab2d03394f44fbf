// kelmora-cli export: the formats, the default name beside the table, field
// choice and filter, and the refusals that keep files safe.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/cli/cli_run.h"

namespace kelmora::test {
namespace {

// Reads a file's whole contents in binary mode. A missing file gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CliExport : public ::testing::Test {
 protected:
  // Makes a dBase III table of two rows. One has a comma and quotes in NAME; the other has angle
  // brackets and a null BORN.
  void SetUp() override {
    table_ = dir_.File("Orders.dbf");
    ASSERT_EQ(Cli("create " + table_ + " --type dbase3 \"ID;N;4\" \"NAME;C;10\" \"BORN;D\"").code, 0);
    std::ofstream(dir_.File("rows.jsonl")) << "{\"ID\":1,\"NAME\":\"a,\\\"b\\\"\",\"BORN\":\"2001-02-03\"}\n"
                                              "{\"ID\":2,\"NAME\":\"<c>\",\"BORN\":null}\n";
    ASSERT_EQ(Cli("append " + table_ + " --jsonl " + dir_.File("rows.jsonl")).code, 0);
  }
  TempDir dir_;
  std::string table_;
};

TEST_F(CliExport, WritesEachFormat) {
  Result r = Cli("export " + table_ + " --format csv");
  ASSERT_EQ(r.code, 0);
  // With no --out, the file goes beside the table and is named from its lower-cased name:
  // Orders.dbf becomes orders_dbf.csv. Text and headers are quoted; numbers and dates are not. A
  // null date is an empty cell.
  EXPECT_EQ(r.out, "2 rows written to " + dir_.path() + "/orders_dbf.csv\n");
  EXPECT_EQ(Slurp(dir_.File("orders_dbf.csv")), "\"ID\",\"NAME\",\"BORN\"\r\n1,\"a,\"\"b\"\"\",2001-02-03\r\n2,\"<c>\",\r\n");
  // The --out name "o" gains the format's extension, giving o.xml.
  ASSERT_EQ(Cli("export " + table_ + " --format xml --fields NAME --filter \"ID > 1\" --out " + dir_.File("o")).code, 0);
  EXPECT_EQ(Slurp(dir_.File("o.xml")),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ROWDATA>\r\n  <ROW>\r\n    <NAME>&lt;c&gt;</NAME>\r\n"
            "  </ROW>\r\n</ROWDATA>\r\n");
  ASSERT_EQ(Cli("export " + table_ + " --format tab --encoding utf16 --date-format dd.mm.yyyy --out " + dir_.File("t.tab")).code, 0);
  const std::string tab = Slurp(dir_.File("t.tab"));
  ASSERT_GT(tab.size(), 2u);
  // The file starts with the UTF-16LE byte order mark.
  EXPECT_EQ(tab.substr(0, 4), std::string("\xFF\xFE\"\0", 4));
  std::string narrow;  // the ASCII text of the UTF-16 file
  // Every even byte from offset 2 on is the low half of an ASCII character.
  for (size_t i = 2; i + 1 < tab.size(); i += 2) narrow += tab[i];
  EXPECT_EQ(narrow, "\"ID\"\t\"NAME\"\t\"BORN\"\r\n1\t\"a,\"\"b\"\"\"\t03.02.2001\r\n2\t\"<c>\"\t\r\n");
}

TEST_F(CliExport, RefusesToReplaceWithoutForceAndNeverTheTable) {
  ASSERT_EQ(Cli("export " + table_ + " --out " + dir_.File("x.csv")).code, 0);
  EXPECT_EQ(Cli("export " + table_ + " --out " + dir_.File("x.csv")).code, 2);
  EXPECT_EQ(Cli("export " + table_ + " --out " + dir_.File("x.csv") + " --force").code, 0);
  // The file then has five lines: the header and two rows, plus two more rows, so --append adds no
  // second header.
  Result appended = Cli("export " + table_ + " --out " + dir_.File("x.csv") + " --append");
  EXPECT_EQ(appended.code, 0);
  EXPECT_EQ(Lines(Slurp(dir_.File("x.csv"))).size(), 5u);
  const std::string before = Slurp(table_);
  // Naming the table itself as output is refused even with --force, and the table stays byte for
  // byte the same.
  EXPECT_EQ(Cli("export " + table_ + " --out " + table_ + " --force").code, 2);
  EXPECT_EQ(Slurp(table_), before);
  // An unknown format exits with 2, while an unknown field exits with 1.
  EXPECT_EQ(Cli("export " + table_ + " --format pdf").code, 2);
  EXPECT_EQ(Cli("export " + table_ + " --fields NOPE --out " + dir_.File("n.csv")).code, 1);
}

}  // namespace
}  // namespace kelmora::test
