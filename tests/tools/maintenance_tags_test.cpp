// What the table tools rely on from the engine's maintenance: reindex, pack
// and zap keep every tag as it was defined (FOR condition, unique and
// descending flags), whatever the index format, and a pack cancelled at any
// step changes nothing.

#include <gtest/gtest.h>

#include "tests/tools/tools_fixtures.h"

namespace kelmora {
namespace {

using test::MakeTable;
using test::Row;
using test::TagSpec;
using test::TempDir;

// Renders every tag, numbered 1 to TagCount, as one line of name, key, FOR, unique and descending
// marks and collation, so a before-and-after check is a plain vector equality; the index file name
// is not part of the line.
std::vector<std::string> Definitions(TxbFox& t) {
  std::vector<std::string> out;
  for (int n = 1; n <= t.TagCount(); ++n) {
    TxbTagDefinition d = DescribeTag(*t.TagByNumber(n));
    out.push_back(d.name + " key=" + d.key + " for=" + d.forExpression + (d.unique ? " unique" : "") +
                  (d.descending ? " desc" : "") + " collation=" + std::to_string(d.collation));
  }
  return out;
}

TEST(MaintenanceTags, ReindexPackAndZapKeepForUniqueAndDescending) {
  const struct {
    const char* name;
    TCreateDbfType family;
    std::vector<TagSpec> tags;
    std::vector<std::string> files;
  } kCases[] = {
      {"CDX", TCreateDbfType::FoxPro2,
       {{"", "A", "ID", "ID > 1", true, true}, {"", "B", "UPPER(NAME)", "NAME <> 'x'", false, false}}, {}},
      {"MDX", TCreateDbfType::DbaseIV,
       {{"", "A", "ID", "ID > 1", true, true}, {"", "B", "NAME", "", false, true}}, {}},
      {"IDX", TCreateDbfType::FoxPro2, {{"a.idx", "A", "ID", "ID > 1", true, false}}, {"a.idx"}},
      {"NTX", TCreateDbfType::DbaseIII, {{"a.ntx", "A", "ID", "ID > 1", true, true}}, {"a.ntx"}},
      {"NDX", TCreateDbfType::DbaseIII, {{"a.ndx", "A", "ID", "", true, false}}, {"a.ndx"}},
  };
  // The second row is the deleted one that pack removes; the row with NAME 'x' falls outside the
  // CDX tag B's FOR, and the two rows with ID 2 meet under the unique tags.
  const std::vector<Row> rows = {{{"3", "c", "m3"}}, {{"1", "a", "m1"}, true}, {{"2", "b", ""}}, {{"2", "x", "m"}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    MakeTable(path, c.family, {"ID;N;3;0", "NAME;C;5;0", "NOTE;M;10;0"}, rows, c.tags);
    std::vector<std::string> defined;
    {
      auto t = test::OpenWithIndexes(path, c.files);
      // Read inside the block so this handle is gone before the exclusive opens below.
      defined = Definitions(*t);
    }
    ASSERT_EQ(defined.size(), c.tags.size());
    // The three operations run in turn on the same files, so pack works on the reindexed table and
    // zap on the packed one; the definitions must survive each step.
    for (const char* op : {"reindex", "pack", "zap"}) {
      SCOPED_TRACE(op);
      TxbFox t(path, false, true, "", true);
      // Standalone files are opened by name so the operation maintains them; the CDX and MDX cases
      // list none.
      for (const auto& f : c.files) t.OpenIndex(f, true);
      if (std::string(op) == "reindex") t.Reindex();
      if (std::string(op) == "pack") t.Pack();
      if (std::string(op) == "zap") t.Zap();
      EXPECT_EQ(Definitions(t), defined);
    }
  }
}

TEST(MaintenanceTags, PackCancelledAtAnyStepChangesNothing) {
  TempDir dir;
  std::vector<Row> rows;
  // 300 rows with every third one deleted (i % 3 == 0, 100 in all), so the pack has real work
  // spread over many progress calls.
  for (int i = 0; i < 300; ++i) rows.push_back({{std::to_string(i), "n" + std::to_string(i % 9), "memo"}, i % 3 == 0});
  MakeTable(dir.File("t.dbf"), TCreateDbfType::FoxPro2, {"ID;N;5;0", "NAME;C;5;0", "NOTE;M;10;0"}, rows,
            {{"", "ID", "ID", "ID > 3", true, true}});
  test::ExpectCancelAnywhereChangesNothing(dir.path(), [](const std::string& table, const TxbToolRun& run) {
    TxbFox t(table, false, true, "", true);
    t.SetProgressInterval(16);
    t.SetProgressCallback(run.progress);
    t.Pack();
  });
}

}  // namespace
}  // namespace kelmora
