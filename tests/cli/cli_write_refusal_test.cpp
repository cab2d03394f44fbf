// Write commands on damaged files: each kind of damage a table, its memo
// file or an index file can carry, against each write command. A refused
// write exits with an error that says why and leaves every file of the
// table byte-identical; a write the damage does not concern goes through.
// Also append --jsonl, which reads and converts every line before it
// writes anything.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/file/byte_order.h"
#include "tests/cli/cli_run.h"

namespace kelmora {
namespace {

using test::TempDir;
using Files = std::map<std::string, std::vector<uint8_t>>;

constexpr const char* kFiles[] = {"t.dbf", "t.fpt", "t.cdx", "b.idx", "c.idx"};

// kelmora-cli with stdout and stderr together.
test::Result CliAll(const std::string& args) {
  test::Result r;
  r.code = test::RunCommand(std::string(KELMORA_CLI) + " " + args + " 2>&1", &r.out);
  return r;
}

Files Snapshot(const TempDir& dir) {
  Files files;
  for (const char* name : kFiles) files[name] = test::ReadFileBytes(dir.File(name));
  return files;
}

// A FoxPro table of 300 records with memos (so that b.idx has several leaf
// pages), a production CDX and two single-tag IDX files; c.idx has a key
// that fails for AMT = 5.
void Build(const TempDir& dir) {
  const std::string t = dir.File("t.dbf");
  ASSERT_EQ(CliAll("create " + t + " --type foxpro2 'NAME;C;20;0' 'AMT;N;10;2' 'NOTE;M;10;0'").code, 0);
  std::string lines;
  for (int i = 1; i <= 300; ++i)
    lines += "{\"NAME\":\"name" + std::to_string(i) + "\",\"AMT\":" + std::to_string(i * 2) + ",\"NOTE\":\"" +
             std::string(static_cast<size_t>(i % 7 * 40 + 1), 'm') + "\"}\n";
  test::WriteFileBytes(dir.File("in.jsonl"), std::vector<uint8_t>(lines.begin(), lines.end()));
  ASSERT_EQ(CliAll("append " + t + " --jsonl " + dir.File("in.jsonl")).code, 0);
  ASSERT_EQ(CliAll("index " + t + " create --tag UNAME --key 'UPPER(NAME)'").code, 0);
  ASSERT_EQ(CliAll("index " + t + " create --file " + dir.File("b.idx") + " --key AMT").code, 0);
  ASSERT_EQ(CliAll("index " + t + " create --file " + dir.File("c.idx") + " --key 'STR(10/(AMT-5),10)'").code, 0);
}

void Patch(const TempDir& dir, const std::string& name, size_t at, const std::string& bytes) {
  std::vector<uint8_t> b = test::ReadFileBytes(dir.File(name));
  ASSERT_LE(at + bytes.size(), b.size());
  std::memcpy(b.data() + at, bytes.data(), bytes.size());
  test::WriteFileBytes(dir.File(name), b);
}

void Cut(const TempDir& dir, const std::string& name, int64_t size) {
  ASSERT_EQ(::truncate(dir.File(name).c_str(), size), 0);
}

// The size of one record of the fixture: flag, NAME, AMT, NOTE.
constexpr int64_t kRecord = 1 + 20 + 10 + 10;

struct Damage {
  const char* name;
  std::function<void(const TempDir&)> apply;
  const char* index;  // --index for every command ("" for the CDX alone)
  // Commands (by the names in Commands()) that must be refused, and a text
  // the refusal must show.
  std::vector<std::string> refused;
  const char* why;
};

std::vector<Damage> Damages() {
  const std::vector<std::string> memoWrites = {"append", "append-amt5", "update-memo"};
  const std::vector<std::string> all = {"append", "append-amt5", "update-memo", "update", "update-amt5",
                                        "delete", "recall"};
  return {
      {"memo header cut short", [](const TempDir& d) { Cut(d, "t.fpt", 100); }, "", memoWrites,
       "Memo record is bad"},
      {"memo next-free pointer into the header", [](const TempDir& d) { Patch(d, "t.fpt", 0, std::string(4, '\0')); },
       "", memoWrites, "Memo record is bad"},
      {"memo block size zero", [](const TempDir& d) { Patch(d, "t.fpt", 6, std::string(2, '\0')); }, "", memoWrites,
       "Memo record is bad"},
      // The memo file ends inside the first record's memo: the others point
      // past its end, where new memos would go.
      {"memo pointers past the end of the memo file", [](const TempDir& d) { Cut(d, "t.fpt", 512 + 64); }, "",
       memoWrites, "Memo record is bad"},
      {"tag this engine cannot parse",
       [](const TempDir& d) {
         std::vector<uint8_t> b = test::ReadFileBytes(d.File("t.cdx"));
         std::string text(b.begin(), b.end());
         size_t at = text.find("UPPER(NAME)");
         ASSERT_NE(at, std::string::npos);
         Patch(d, "t.cdx", at, "UPPRR(NAME)");
       },
       "", all, "cannot be parsed"},
      // Something else cut the last record off the table.
      {"tag entries past the end of the table",
       [](const TempDir& d) {
         const int64_t size = static_cast<int64_t>(test::ReadFileBytes(d.File("t.dbf")).size());
         Cut(d, "t.dbf", size - 1 - kRecord);
       },
       "", all, "past the end of the table"},
      // The first leaf of the second index file claims more keys than a page
      // holds: found only while the entries are updated, after the table,
      // the memo and the CDX were written.
      {"second index file damaged",
       [](const TempDir& d) {
         std::vector<uint8_t> b = test::ReadFileBytes(d.File("b.idx"));
         for (size_t at = 512; at + 512 <= b.size(); at += 512) {
           if (GetLE16(&b[at]) == 2 && GetLE32(&b[at + 4]) == 0xFFFFFFFFu) {
             Patch(d, "b.idx", at + 2, "\xFF\xFF");
             return;
           }
         }
         FAIL() << "no first leaf in b.idx";
       },
       "b.idx", all, "Unknown index"},
      {"key that fails on the new values", [](const TempDir&) {}, "c.idx", {"append-amt5", "update-amt5"},
       "Division by zero"},
  };
}

std::map<std::string, std::string> Commands(const TempDir& dir) {
  const std::string t = dir.File("t.dbf") + " ";
  std::string line = "{\"NAME\":\"new\",\"AMT\":7,\"NOTE\":\"a new memo\"}\n";
  test::WriteFileBytes(dir.File("new.jsonl"), std::vector<uint8_t>(line.begin(), line.end()));
  line = "{\"NAME\":\"five\",\"AMT\":5,\"NOTE\":\"a new memo\"}\n";
  test::WriteFileBytes(dir.File("five.jsonl"), std::vector<uint8_t>(line.begin(), line.end()));
  return {
      {"append", "append " + t + "--jsonl " + dir.File("new.jsonl")},
      {"append-amt5", "append " + t + "--jsonl " + dir.File("five.jsonl")},
      {"update-memo", "update " + t + "1 NOTE=changed AMT=3"},
      {"update", "update " + t + "1 NAME=changed"},
      {"update-amt5", "update " + t + "1 AMT=5"},
      {"delete", "delete " + t + "1"},
      {"recall", "recall " + t + "1"},
  };
}

TEST(CliWriteRefusal, EveryDamageAgainstEveryWriteCommand) {
  for (const Damage& damage : Damages()) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    Build(dir);
    damage.apply(dir);
    const Files damaged = Snapshot(dir);
    for (const auto& [command, args] : Commands(dir)) {
      SCOPED_TRACE(command);
      const bool refuse = std::find(damage.refused.begin(), damage.refused.end(), command) != damage.refused.end();
      const std::string index = *damage.index ? std::string(" --index ") + dir.File(damage.index) : "";
      test::Result r = CliAll(args + index);
      if (refuse) {
        EXPECT_NE(r.code, 0) << r.out;
        EXPECT_NE(r.out.find(damage.why), std::string::npos) << r.out;
        EXPECT_EQ(Snapshot(dir), damaged);
      } else {
        EXPECT_EQ(r.code, 0) << r.out;
      }
      for (const auto& [name, bytes] : damaged) test::WriteFileBytes(dir.File(name), bytes);
    }
  }
}

TEST(CliWriteRefusal, ReadingInTheOrderOfATagPastTheTableIsAnIndexError) {
  TempDir dir;
  Build(dir);
  const int64_t size = static_cast<int64_t>(test::ReadFileBytes(dir.File("t.dbf")).size());
  Cut(dir, "t.dbf", size - 1 - kRecord);
  test::Result r = CliAll("dump " + dir.File("t.dbf") + " --tag UNAME");
  EXPECT_NE(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("past the end of the table"), std::string::npos) << r.out;
  // A reindex makes the tag describe the table again.
  ASSERT_EQ(CliAll("reindex " + dir.File("t.dbf")).code, 0);
  r = CliAll("dump " + dir.File("t.dbf") + " --tag UNAME");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(test::Lines(r.out).size(), 299u);
  EXPECT_EQ(CliAll("update " + dir.File("t.dbf") + " 1 NOTE=fine").code, 0);
}

TEST(CliWriteRefusal, AppendChecksEveryLineBeforeWritingAny) {
  TempDir dir;
  Build(dir);
  const Files before = Snapshot(dir);
  const std::string good = "{\"NAME\":\"ok\",\"AMT\":1,\"NOTE\":\"memo\"}\n";
  struct Case {
    const char* name;
    std::string third;  // the third line; the two before it are good
    const char* why;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\"NAME\": \n", "line 3"},
      {"not an object", "[1, 2]\n", "line 3"},
      {"unknown field", "{\"NOPE\": 1}\n", "line 3"},
      {"value of the wrong kind", "{\"AMT\": \"many\"}\n", "line 3"},
      {"memo of the wrong kind", "{\"NOTE\": 12}\n", "line 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = good + good + c.third + good;
    test::WriteFileBytes(dir.File("in.jsonl"), std::vector<uint8_t>(text.begin(), text.end()));
    test::Result r = CliAll("append " + dir.File("t.dbf") + " --jsonl " + dir.File("in.jsonl") + " --index " +
                         dir.File("b.idx"));
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
    EXPECT_EQ(Snapshot(dir), before);
  }
  // A key that fails on a record (c.idx) is found in the first pass too.
  const std::string text = good + good + "{\"NAME\":\"five\",\"AMT\":5}\n";
  test::WriteFileBytes(dir.File("in.jsonl"), std::vector<uint8_t>(text.begin(), text.end()));
  test::Result r = CliAll("append " + dir.File("t.dbf") + " --jsonl " + dir.File("in.jsonl") + " --index " +
                       dir.File("c.idx"));
  EXPECT_NE(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("line 3"), std::string::npos) << r.out;
  EXPECT_EQ(Snapshot(dir), before);
}

}  // namespace
}  // namespace kelmora
