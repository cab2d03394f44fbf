// kelmora-cli create, and memo fields through append, update and dump.
#include <gtest/gtest.h>

#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

// Merges stderr into stdout and returns both, so a dump comparison also fails on any warning text.
// The exit code is reported only on request.
std::string Cli(const std::string& args, int* code = nullptr) {
  std::string out;
  int rc = test::RunCommand(std::string(KELMORA_CLI) + " " + args + " 2>&1", &out);
  if (code) *code = rc;
  return out;
}

TEST(CliMemo, CreateAppendUpdateDumpInEveryFamily) {
  const struct {
    const char* type;
    const char* memoFile;
    const char* binaryType;  // a binary memo field of the family
  } kCases[] = {
      {"dbase3", "t.dbt", nullptr},
      {"dbase4", "t.dbt", "B;10"},
      {"foxpro2", "t.fpt", "G;10"},
      {"vfp3", "t.fpt", "G;4"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    TempDir dir;
    std::string table = dir.File("t.dbf");
    std::string fields = "'NAME;C;10;0' 'NOTES;M;10;0'";
    if (c.binaryType) fields += std::string(" 'PIC;") + c.binaryType + ";0'";
    int code = -1;
    Cli(std::string("create ") + table + " --type " + c.type + " " + fields, &code);
    ASSERT_EQ(code, 0);
    // create already writes a non-empty memo file, before any memo is stored.
    EXPECT_FALSE(test::ReadFileBytes(dir.File(c.memoFile)).empty());
    std::string line = "{\"NAME\":\"a\",\"NOTES\":\"Z\\u00fcrich\\nzwei\"";
    if (c.binaryType) line += ",\"PIC\":{\"base64\":\"AAEaAv8=\"}";
    // Record b starts with no NOTES. The update then gives it its first memo.
    line += "}\n{\"NAME\":\"b\"}\n";
    test::WriteFileBytes(dir.File("in.jsonl"), std::vector<uint8_t>(line.begin(), line.end()));
    Cli("append " + table + " --jsonl " + dir.File("in.jsonl"), &code);
    ASSERT_EQ(code, 0);
    Cli("update " + table + " 2 NOTES=later", &code);
    ASSERT_EQ(code, 0);
    // dump writes ü as raw UTF-8 but escapes the newline. A binary field that was never set dumps
    // as null.
    std::string expected =
        "{\"_recno\":1,\"_deleted\":false,\"NAME\":\"a\",\"NOTES\":\"Zürich\\nzwei\"" +
        std::string(c.binaryType ? ",\"PIC\":{\"base64\":\"AAEaAv8=\"}" : "") +
        "}\n{\"_recno\":2,\"_deleted\":false,\"NAME\":\"b\",\"NOTES\":\"later\"" +
        std::string(c.binaryType ? ",\"PIC\":null" : "") + "}\n";
    EXPECT_EQ(Cli("dump " + table), expected);
    // An independent reader sees the same memos, when it is installed (dbfread
  // counts the 8-byte block header of dBase IV memos as text: its NULs go).
    std::string peer;
    // The comparison runs only when python3 can import dbfread. Otherwise it is skipped without
    // failing.
    if (test::RunCommand("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") == 0) {
      test::RunCommand("/usr/bin/python3 -c \"import dbfread; r=list(dbfread.DBF('" + table +
                           "')); print(r[0]['NOTES'].rstrip(chr(0))); print(r[1]['NOTES'].rstrip(chr(0)))\"",
                       &peer);
      EXPECT_EQ(peer, "Zürich\nzwei\nlater\n");
    }
  }
}

TEST(CliMemo, CreateRefusesBadFieldLines) {
  TempDir dir;
  int code = 0;
  const char* kRefused[] = {"'NAME;Q;10;0'", "'N;I;4;0'", "'A;C;5;0' 'a;N;5;0'", "'A;C;x;0'"};
  for (const char* fields : kRefused) {
    SCOPED_TRACE(fields);
    Cli("create " + dir.File("t.dbf") + " --type dbase3 " + fields, &code);
    EXPECT_EQ(code, 1);
  }
  // An unknown --type value is a usage error, exit code 2, unlike the bad field lines, which exit
  // with 1.
  Cli("create " + dir.File("t.dbf") + " --type nosuch 'NAME;C;10;0'", &code);
  EXPECT_EQ(code, 2);
}

}  // namespace
}  // namespace kelmora
