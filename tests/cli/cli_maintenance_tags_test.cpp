// kelmora-cli reindex, pack and zap keep every tag as `index list` shows it
// (FOR condition, unique and descending flags, collation) on all five
// index formats, and rename takes the table's index list file along.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dataset/table_rules.h"
#include "tests/cli/cli_run.h"
#include "tests/cli/cli_tables.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::Cli;
using test::TempDir;

class CliMaintenanceTags : public ::testing::Test {
 protected:
  std::string Table(TCreateDbfType type) {
    // Every call rebuilds t.dbf. Index files from an earlier iteration remain until they are
    // removed explicitly.
    const std::string t = test::BuildEmptyTable(dir_.File("t.dbf"), type, {{"NAME", 'C', 12, 0}, {"AMT", 'N', 8, 2}});
    // alpha appears twice (records 2 and 5), so the unique flag changes which entries a tag holds.
    // Record 4 is deleted, so pack changes the record numbers.
    const std::string rows =
        "{\"NAME\":\"delta\",\"AMT\":4}\n{\"NAME\":\"alpha\",\"AMT\":-1}\n{\"NAME\":\"Charlie\",\"AMT\":3}\n"
        "{\"NAME\":\"bravo\",\"AMT\":2,\"_deleted\":true}\n{\"NAME\":\"alpha\",\"AMT\":7}\n";
    test::WriteFileBytes(dir_.File("in.jsonl"), std::vector<uint8_t>(rows.begin(), rows.end()));
    // EXPECT is used because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(Cli("append " + t + " --jsonl " + dir_.File("in.jsonl")).code, 0);
    return t;
  }
  TempDir dir_;
};

TEST_F(CliMaintenanceTags, ReindexPackAndZapKeepTheListedTags) {
  const struct {
    const char* label;
    TCreateDbfType type;
    std::vector<std::string> creates;
    std::string index;
  } kCases[] = {
      {"cdx", TCreateDbfType::FoxPro2,
       {"--file t.cdx --tag N --key \"UPPER(NAME)\" --for \"AMT > 0\" --unique --descending --collate general",
        "--file t.cdx --tag A --key AMT"},
       ""},
      {"idx", TCreateDbfType::FoxPro2,
       {"--file n.idx --key NAME --for \"AMT > 0\" --unique --descending", "--file a.idx --key AMT"},
       " --index n.idx,a.idx"},
      {"mdx", TCreateDbfType::DbaseIV,
       {"--file t.mdx --tag N --key NAME --for \"AMT > 0\" --unique --descending", "--file t.mdx --tag A --key AMT"},
       ""},
      {"ndx", TCreateDbfType::DbaseIII, {"--file n.ndx --key NAME --unique", "--file a.ndx --key AMT"},
       " --index n.ndx,a.ndx"},
      {"ntx", TCreateDbfType::DbaseIII,
       {"--file n.ntx --key NAME --for \"AMT > 0\" --unique --descending", "--file a.ntx --key AMT"},
       " --index n.ntx,a.ntx"},
  };
  for (const auto& c : kCases) {
    for (const char* op : {"reindex", "pack", "zap"}) {
      SCOPED_TRACE(std::string(c.label) + " " + op);
      const std::string t = Table(c.type);
      for (const auto& create : c.creates) ASSERT_EQ(Cli("index " + t + " create " + create).code, 0) << create;
      // The listing before the operation is the reference. The ASSERT checks that the unique flag
      // is actually set in it.
      const std::string before = Cli("index " + t + " list" + c.index).out;
      ASSERT_NE(before.find("\"unique\":true"), std::string::npos) << before;
      ASSERT_EQ(Cli(std::string(op) + " " + t + c.index).code, 0);
      // The listing after reindex, pack or zap must match the earlier one byte for byte: keys, FOR
      // conditions, flags and collation.
      EXPECT_EQ(Cli("index " + t + " list" + c.index).out, before);
      EXPECT_EQ(Cli("check " + t + c.index).code, 0);
      // Clears every format's files so the next case starts without index files. remove does
      // nothing for a file that does not exist.
      for (const char* f : {"t.cdx", "n.idx", "a.idx", "t.mdx", "n.ndx", "a.ndx", "n.ntx", "a.ntx"})
        std::filesystem::remove(dir_.File(f));
    }
  }
}

TEST_F(CliMaintenanceTags, RenameTakesTheIndexListAlong) {
  const std::string t = Table(TCreateDbfType::DbaseIII);
  ASSERT_EQ(Cli("index " + t + " create --file t.ntx --key NAME").code, 0);
  ASSERT_EQ(Cli("index " + t + " create --file a.ntx --key AMT").code, 0);
  // Records T.NTX and A.NTX in the table's index list file.
  SaveIndexList(t, {"T.NTX", "A.NTX"});
  // t.ntx carries the table's base name and is renamed to towns.ntx. a.ntx keeps its name.
  ASSERT_EQ(Cli("rename " + t + " towns.dbf --index t.ntx,a.ntx").code, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("towns.ntx")));
  EXPECT_FALSE(std::filesystem::exists(IndexListFileName(t)));
  // The list moves to the new table and names TOWNS.NTX in place of T.NTX.
  EXPECT_EQ(LoadIndexList(dir_.File("towns.dbf")), (std::vector<std::string>{"TOWNS.NTX", "A.NTX"}));
  EXPECT_EQ(Cli("check " + dir_.File("towns.dbf") + " --index towns.ntx,a.ntx").code, 0);
}

}  // namespace
}  // namespace kelmora
