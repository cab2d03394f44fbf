// kelmora-cli as other tools see it: its output formats and exit codes.
#include <gtest/gtest.h>

#include "cli/json.h"
#include "engine/table/fox_file.h"
#include "tests/cli/cli_run.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using cli::JsonValue;
using cli::ParseJson;
using test::DbfImage;
using test::TempDir;

using test::Cli;
using test::Lines;
using test::Result;


class CliTest : public ::testing::Test {
 protected:
  // Each call writes people.dbf anew. Record 2 is marked deleted and holds '?' in its logical
  // field. Record 3 has a day that does not exist in BORN and a lower-case f; the dump tests show
  // how each of these reads.
  std::string Table() {
    return dir_.Write("people.dbf", DbfImage(0x03)
                                        .Field("NAME", 'C', 12)
                                        .Field("AMOUNT", 'N', 8, 2)
                                        .Field("BORN", 'D', 8)
                                        .Field("OK", 'L', 1)
                                        .LanguageDriver(0x03)
                                        .Record({"Z\xFCrich, \"Q\"", "   12.50", "19991231", "T"})
                                        .Record({"", "", "", "?"}, true)
                                        .Record({"Bob", "  -0.5", "20260231", "f"})
                                        .Build());
  }
  TempDir dir_;
};

TEST_F(CliTest, Info) {
  Result r = Cli("info " + Table());
  ASSERT_EQ(r.code, 0);
  JsonValue v = ParseJson(r.out);
  EXPECT_EQ(v.Find("version")->number, 3);
  EXPECT_EQ(v.Find("version_hex")->text, "0x03");
  EXPECT_EQ(v.Find("records")->number, 3);
  // A 32-byte header, four 32-byte field descriptors and one terminator byte give 161.
  EXPECT_EQ(v.Find("header_length")->number, 32 + 4 * 32 + 1);
  // One deletion-flag byte plus 12 + 8 + 8 + 1 field bytes gives 30; AMOUNT starts after the flag
  // and the 12-byte NAME, at offset 13.
  EXPECT_EQ(v.Find("record_length")->number, 30);
  EXPECT_EQ(v.Find("last_update")->text, "2026-12-12");
  EXPECT_EQ(v.Find("code_page")->number, 1252);
  EXPECT_FALSE(v.Find("encrypted")->boolean);
  EXPECT_EQ(v.Find("memo")->kind, JsonValue::Kind::kNull);
  const JsonValue* fields = v.Find("fields");
  ASSERT_EQ(fields->items.size(), 4u);
  EXPECT_EQ(fields->items[1].Find("name")->text, "AMOUNT");
  EXPECT_EQ(fields->items[1].Find("decimals")->number, 2);
  EXPECT_EQ(fields->items[1].Find("offset")->number, 13);
}

TEST_F(CliTest, DumpJsonLines) {
  Result r = Cli("dump " + Table());
  ASSERT_EQ(r.code, 0);
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  // _recno and _deleted lead each line, then the fields in table order. AMOUNT keeps its two
  // decimals as 12.50, and the table's \xFC byte comes out as UTF-8 ü.
  EXPECT_EQ(lines[0],
            "{\"_recno\":1,\"_deleted\":false,\"NAME\":\"Zürich, \\\"Q\\\"\",\"AMOUNT\":12.50,\"BORN\":\"1999-12-31\","
            "\"OK\":true}");
  // Blank or unreadable values come out as null, even in a deleted record.
  EXPECT_EQ(lines[1], "{\"_recno\":2,\"_deleted\":true,\"NAME\":\"\",\"AMOUNT\":null,\"BORN\":null,\"OK\":null}");
  EXPECT_EQ(lines[2], "{\"_recno\":3,\"_deleted\":false,\"NAME\":\"Bob\",\"AMOUNT\":-0.5,\"BORN\":null,\"OK\":false}");
  // Table() rewrites the file, so this dump sees the same three records; --no-deleted leaves out
  // record 2.
  EXPECT_EQ(Lines(Cli("dump --no-deleted " + Table()).out).size(), 2u);
}

TEST_F(CliTest, DumpCsv) {
  Result r = Cli("dump " + Table() + " --format csv --no-deleted");
  ASSERT_EQ(r.code, 0);
  // The CSV has a header row and CRLF line ends. Quotes are doubled inside a quoted field, and the
  // null date becomes an empty cell.
  EXPECT_EQ(r.out,
            "NAME,AMOUNT,BORN,OK\r\n"
            "\"Zürich, \"\"Q\"\"\",12.50,1999-12-31,true\r\n"
            "Bob,-0.5,,false\r\n");
}

TEST_F(CliTest, WritesGoThroughTheEngine) {
  std::string path = Table();
  std::string jsonl = dir_.path() + "/new.jsonl";
  test::WriteFileBytes(jsonl, [] {
    std::string s = "{\"NAME\":\"Ærø\",\"AMOUNT\":7.25,\"BORN\":\"2000-02-29\",\"OK\":true}\n"
                    "{\"NAME\":\"Deleted\",\"_deleted\":true}\n";
    return std::vector<uint8_t>(s.begin(), s.end());
  }());
  // After the append the table has five records: the new ones are 4 and 5, and 5 is marked deleted
  // by its _deleted key.
  ASSERT_EQ(Cli("append " + path + " --jsonl " + jsonl).code, 0);
  ASSERT_EQ(Cli("update " + path + " 3 NAME=Robert AMOUNT=1234.5 OK=true BORN='\"2001-01-02\"'").code, 0);
  ASSERT_EQ(Cli("recall " + path + " 2").code, 0);
  ASSERT_EQ(Cli("delete " + path + " 1").code, 0);
  auto lines = Lines(Cli("dump " + path).out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].substr(0, 30), "{\"_recno\":1,\"_deleted\":true,\"N");
  EXPECT_EQ(lines[1].substr(0, 30), "{\"_recno\":2,\"_deleted\":false,\"");
  EXPECT_EQ(lines[2],
            "{\"_recno\":3,\"_deleted\":false,\"NAME\":\"Robert\",\"AMOUNT\":1234.50,\"BORN\":\"2001-01-02\",\"OK\":true}");
  EXPECT_EQ(lines[3],
            "{\"_recno\":4,\"_deleted\":false,\"NAME\":\"Ærø\",\"AMOUNT\":7.25,\"BORN\":\"2000-02-29\",\"OK\":true}");
  EXPECT_NE(lines[4].find("\"_deleted\":true,\"NAME\":\"Deleted\""), std::string::npos);
  // Stored in the table's code page, not as UTF-8.
  TxbFoxFile t(path, true, false);
  // Field 1 is NAME; its 12 bytes are three code-page bytes padded with blanks.
  t.GotoRecord(4);
  EXPECT_EQ(t.GetText(1), std::string("\xC6r\xF8") + std::string(9, ' '));
}

TEST_F(CliTest, ErrorsAndExitCodes) {
  std::string path = Table();
  // Exit code 2 marks bad usage: an unknown command, option or format, a malformed assignment, or
  // an impossible date. Exit code 1 marks a failure at run time: a value that does not fit, an
  // unknown field, a missing record or file, or a refused password.
  const struct {
    std::string args;
    int code;
  } kCases[] = {
      {"", 2},
      {"frobnicate x", 2},
      {"info", 2},
      {"dump " + path + " --format xml", 2},
      {"dump " + path + " --bogus", 2},
      {"update " + path + " 1 NAME", 2},
      {"update " + path + " 1 AMOUNT=999999999", 1},  // does not fit: 1011
      {"update " + path + " 1 NOPE=1", 1},
      {"update " + path + " 1 NAME=Thirteen_char", 1},  // longer than the field
      {"update " + path + " 1 AMOUNT=twelve", 1},        // no number
      {"update " + path + " 1 BORN='\"2023-02-29\"'", 2},  // no such day
      {"update " + path + " 9 NAME=x", 1},
      {"info " + dir_.path() + "/missing.dbf", 1},
      {"info " + path + " --password x", 1},
      {"--help", 0},
      {"--version", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Cli(c.args).code, c.code);
  }
  std::string err;
  // Run directly with 2>&1 so the whole stderr message can be compared; Cli would drop it.
  test::RunCommand(std::string(KELMORA_CLI) + " update " + path + " 1 AMOUNT=999999999 2>&1", &err);
  EXPECT_EQ(err, "Number too large to fit in field - AMOUNT\n");
  EXPECT_NE(Cli("dump " + path).out.find("\"AMOUNT\":12.50"), std::string::npos);  // record left as it was
  test::RunCommand(std::string(KELMORA_CLI) + " update " + path + " 1 NAME=Thirteen_char 2>&1", &err);
  EXPECT_EQ(err, "Value too long for field NAME\n");
  test::RunCommand(std::string(KELMORA_CLI) + " update " + path + " 1 AMOUNT=twelve 2>&1", &err);
  EXPECT_EQ(err, "xBase field is of incorrect type - AMOUNT\n");
  // After all the refused updates, record 1 is still exactly as built.
  EXPECT_EQ(Lines(Cli("dump " + path).out)[0],
            "{\"_recno\":1,\"_deleted\":false,\"NAME\":\"Z\xC3\xBCrich, \\\"Q\\\"\",\"AMOUNT\":12.50,"
            "\"BORN\":\"1999-12-31\",\"OK\":true}");
}

}  // namespace
}  // namespace kelmora
