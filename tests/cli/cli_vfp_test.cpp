// Visual FoxPro varchar, varbinary and memo fields through kelmora-cli, in a
// table laid out byte by byte as VFP writes it (no installed peer writes V
// or Q fields): _NullFlags is no column, V keeps its blanks, Q dumps as
// base64, and writes keep the length bits and bytes.
#include <gtest/gtest.h>

#include "cli/json.h"
#include "engine/file/byte_order.h"
#include "tests/cli/cli_run.h"
#include "tests/support/dbf_image.h"
#include "tests/support/memo_image.h"

namespace kelmora {
namespace {

using cli::JsonValue;
using cli::ParseJson;
using test::Cli;
using test::DbfImage;
using test::Lines;
using test::TempDir;

// NAME V(8) nullable: bits 0 (length) and 1 (null); RAW Q(4): bit 2;
// NOTES M nullable: bit 3.
class CliVfpTest : public ::testing::Test {
 protected:
  std::string Table() {
    test::MemoImage fpt(test::MemoFormat::kFpt);
    std::string pointer(4, '\0');
    PutLE32(reinterpret_cast<uint8_t*>(pointer.data()), fpt.Memo("memo one"));
    dir_.Write("v.fpt", fpt.Build());
    return dir_.Write("v.dbf", DbfImage(0x30)
                                   .Field("NAME", 'V', 8, 0, 0x02)
                                   .Field("RAW", 'Q', 4, 0, 0x04)
                                   .Field("NOTES", 'M', 4, 0, 0x02)
                                   .Field("QTY", 'N', 4)
                                   .Field("_NullFlags", '0', 1, 0, 0x05)
                                   .Flags(0x02)
                                   .LanguageDriver(0x03)
                                   .Record({std::string("ab \0\0\0\0\x03", 8), std::string("\x01\x02\0\x02", 4),
                                            pointer, "12", "\x05"})
                                   .Record({"fullname", "wxyz", std::string(4, '\0'), "7", "\x08"})
                                   .Build());
  }
  // Field bytes of record n straight from the file.
  std::string Bytes(const std::string& path, int record, int offset, int length) {
    auto file = test::ReadFileBytes(path);
    size_t at = GetLE16(file.data() + 8) + static_cast<size_t>(GetLE16(file.data() + 10)) * (record - 1) + offset;
    return std::string(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + length);
  }
  // Writes text as the file name in the test's folder; returns its path.
  std::string WriteText(const std::string& name, const std::string& text) {
    return dir_.Write(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  TempDir dir_;
};

TEST_F(CliVfpTest, InfoAndDumpLeaveNullFlagsOut) {
  const std::string path = Table();
  test::Result r = Cli("info " + path);
  ASSERT_EQ(r.code, 0);
  JsonValue v = ParseJson(r.out);
  EXPECT_EQ(v.Find("record_length")->number, 22);  // _NullFlags still counts
  const JsonValue* fields = v.Find("fields");
  ASSERT_EQ(fields->items.size(), 4u);
  const char* kTypes[] = {"V", "Q", "M", "N"};
  const int kOffsets[] = {1, 9, 13, 17};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fields->items[i].Find("type")->text, kTypes[i]);
    EXPECT_EQ(fields->items[i].Find("offset")->number, kOffsets[i]);
  }

  auto lines = Lines(Cli("dump " + path).out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "{\"_recno\":1,\"_deleted\":false,\"NAME\":\"ab \",\"RAW\":{\"base64\":\"AQI=\"},\"NOTES\":\"memo one\","
            "\"QTY\":12}");
  EXPECT_EQ(lines[1],
            "{\"_recno\":2,\"_deleted\":false,\"NAME\":\"fullname\",\"RAW\":{\"base64\":\"d3h5eg==\"},\"NOTES\":null,"
            "\"QTY\":7}");
  // Expressions see a varchar as text of its own length.
  auto evaluated = Lines(Cli("eval " + path + " 'NAME + \"|\"'").out);
  ASSERT_EQ(evaluated.size(), 2u);
  EXPECT_EQ(ParseJson(evaluated[0]).Find("value")->text, "ab |");
  EXPECT_EQ(ParseJson(evaluated[1]).Find("type")->text, "C");
  EXPECT_EQ(Cli("dump --format csv " + path).out,
            "NAME,RAW,NOTES,QTY\r\n"
            "\"ab \",AQI=,memo one,12\r\n"
            "fullname,d3h5eg==,,7\r\n");
}

TEST_F(CliVfpTest, WritesKeepLengthBitsAndBytes) {
  const std::string path = Table();
  ASSERT_EQ(Cli("update " + path + " 2 NAME=x 'RAW={\"base64\":\"AA==\"}'").code, 0);
  EXPECT_EQ(Bytes(path, 2, 1, 8), std::string("x      \x01", 8));
  EXPECT_EQ(Bytes(path, 2, 9, 4), std::string("\0\0\0\x01", 4));
  EXPECT_EQ(Bytes(path, 2, 21, 1), "\x0D");  // both length bits; NOTES stays null
  ASSERT_EQ(Cli("update " + path + " 1 NAME=12345678").code, 0);
  EXPECT_EQ(Bytes(path, 1, 1, 8), "12345678");
  EXPECT_EQ(Bytes(path, 1, 21, 1), "\x04");  // a full value needs no length byte

  const std::string in = WriteText("in.jsonl",
                                   "{\"NAME\":\"new \",\"RAW\":{\"base64\":\"/w==\"},\"NOTES\":\"n2\",\"QTY\":3}\n"
                                   "{\"QTY\":1}\n"
                                   "{\"NAME\":null,\"RAW\":null}\n");
  ASSERT_EQ(Cli("append " + path + " --jsonl " + in).code, 0);
  EXPECT_EQ(Bytes(path, 3, 1, 8), std::string("new    \x04", 8));
  EXPECT_EQ(Bytes(path, 3, 21, 1), "\x05");
  auto lines = Lines(Cli("dump " + path).out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2],
            "{\"_recno\":3,\"_deleted\":false,\"NAME\":\"new \",\"RAW\":{\"base64\":\"/w==\"},\"NOTES\":\"n2\","
            "\"QTY\":3}");
  // A blank record holds empty values; null in the nullable V is null
  // again (its null flag), in the Q that cannot be null an empty value.
  EXPECT_EQ(lines[3].substr(lines[3].find("\"NAME\"")),
            "\"NAME\":\"\",\"RAW\":{\"base64\":\"\"},\"NOTES\":null,\"QTY\":1}");
  EXPECT_EQ(lines[4].substr(lines[4].find("\"NAME\"")),
            "\"NAME\":null,\"RAW\":{\"base64\":\"\"},\"NOTES\":null,\"QTY\":0}");
}

TEST_F(CliVfpTest, CreateTakesVarcharVarbinaryPictureAndBlob) {
  const std::string path = dir_.File("new.dbf");
  ASSERT_EQ(Cli("create " + path + " --type vfp3 'NAME;V;10' 'RAW;Q;4' 'PIC;P' 'DATA;W'").code, 0);
  JsonValue v = ParseJson(Cli("info " + path).out);
  EXPECT_EQ(v.Find("fields")->items.size(), 4u);
  EXPECT_EQ(v.Find("record_length")->number, 1 + 10 + 4 + 4 + 4 + 1);
  const std::string in = WriteText("in.jsonl",
                                   "{\"NAME\":\"Z\\u00fcrich\",\"RAW\":{\"base64\":\"AQ==\"},"
                                   "\"PIC\":{\"base64\":\"iVBO\"},\"DATA\":{\"base64\":\"AAE=\"}}\n");
  ASSERT_EQ(Cli("append " + path + " --jsonl " + in).code, 0);
  EXPECT_EQ(Cli("dump " + path).out,
            "{\"_recno\":1,\"_deleted\":false,\"NAME\":\"Zürich\",\"RAW\":{\"base64\":\"AQ==\"},"
            "\"PIC\":{\"base64\":\"iVBO\"},\"DATA\":{\"base64\":\"AAE=\"}}\n");
  // Families without them refuse them, and a varchar holds at most 254 bytes.
  for (const char* bad : {"--type foxpro2 'NAME;V;10'", "--type dbase3 'PIC;P'", "--type foxpro2 'DATA;W'",
                          "--type vfp3 'NAME;V;255'", "--type vfp3 'NAME;Q;0'"})
    EXPECT_NE(Cli("create " + dir_.File("bad.dbf") + " " + bad).code, 0) << bad;
}

}  // namespace
}  // namespace kelmora
