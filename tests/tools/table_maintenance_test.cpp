// Reindex, pack, zap and rename on an open TxbTable, as the Tools menu
// runs them: tags keep every option on every format, the table comes back
// open (shared again when it was), a cancel or a refused rename changes no
// byte, and another program holding the table stops the work cleanly.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dataset/table_rules.h"
#include "dataset/xb_table.h"
#include "engine/file/progress.h"
#include "tests/tools/index_fixtures.h"
#include "tools/table_maintenance.h"

namespace kelmora {
namespace {

using test::FormatCases;
using test::TempDir;

// Builds the table through its setters and opens it shared unless asked otherwise; the tests rely
// on that shared open to check that maintenance reopens the table the same way.
std::unique_ptr<TxbTable> OpenTable(const TempDir& dir, const std::string& name,
                                    const std::vector<std::string>& indexFiles, bool exclusive = false) {
  auto t = std::make_unique<TxbTable>();
  t->SetDatabaseName(dir.path());
  t->SetTableName(name);
  t->SetExclusive(exclusive);
  t->SetIndexFiles(indexFiles);
  t->Open();
  return t;
}

// Maps each regular file's name to its bytes, skipping subfolders, so a test can compare the whole
// folder before and after and catch any file that was changed, added or left behind.
std::map<std::string, std::vector<uint8_t>> FolderBytes(const TempDir& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.is_regular_file()) out[e.path().filename().string()] = test::ReadFileBytes(e.path().string());
  return out;
}

TEST(TableMaintenance, ReindexPackAndZapKeepEveryTagOnEveryFormat) {
  for (const auto& c : FormatCases()) {
    for (const TxbMaintenance what : {TxbMaintenance::kReindex, TxbMaintenance::kPack, TxbMaintenance::kZap}) {
      SCOPED_TRACE(std::string(c.label) + " " + MaintenanceQuestion(what));
      TempDir dir;
      const std::string path = test::MakeIndexedTable(dir, c);
      std::vector<std::string> defined;
      std::map<std::string, std::vector<int>> perl;
      {
        auto h = test::OpenIndexed(path, c.files);
        defined = test::TagDefinitions(*h);
        perl = test::PerlWalks(*h);
      }
      auto t = OpenTable(dir, "t.dbf", c.files);
      // A current order and an active filter are set so the checks below can show that maintenance
      // clears both; "CITY" is used when the first case's tag has no name of its own.
      t->SetIndexName(c.tags[0].name.empty() ? "CITY" : c.tags[0].name);
      t->SetFilter("ID > 2");
      t->SetFiltered(true);
      int reports = 0;
      // The counter starts at 0 and is incremented before the comparison, so the callback always
      // returns true and the work is never cancelled here.
      RunMaintenance(*t, what, [&](std::string_view, int64_t, int64_t) { return ++reports > 0; });
      EXPECT_TRUE(t->Active());
      EXPECT_FALSE(t->Exclusive());  // shared again, as it was opened
      EXPECT_FALSE(t->Filtered());
      EXPECT_TRUE(t->IndexName().empty());
      // The fixture holds 7 records: reindex keeps all 7, pack leaves 5 by these expectations, and
      // zap leaves none.
      const int64_t expected = what == TxbMaintenance::kZap ? 0 : what == TxbMaintenance::kPack ? 5 : 7;
      EXPECT_EQ(t->Handler()->RecordCount(), expected);
      EXPECT_EQ(test::TagDefinitions(*t->Handler()), defined);
      for (int n = 1; n <= t->Handler()->TagCount(); ++n)
        EXPECT_TRUE(CheckTag(*t->Handler(), *t->Handler()->TagByNumber(n)).ok) << n;
      if (what == TxbMaintenance::kReindex) {
        // After a reindex the same record numbers come back in the same order, so the outside
        // reader's walks must match those taken before the work.
        EXPECT_EQ(test::PerlWalks(*t->Handler()), perl);  // same records, same order
      } else if (what == TxbMaintenance::kPack) {
        // The outside reader walks the packed tags as our engine does.
        const auto after = test::PerlWalks(*t->Handler());
        EXPECT_EQ(after.size(), perl.size());
        // Packing renumbers the records, so the walks before the work are not a reference; each
        // tag is compared with the engine's own walk of the packed table instead.
        for (const auto& [tag, walk] : after) EXPECT_EQ(walk, test::OwnWalk(*t->Handler(), tag)) << tag;
      }
    }
  }
}

TEST(TableMaintenance, ACancelledPackChangesNoByteAndKeepsTheTableOpen) {
  const auto& c = FormatCases()[0];
  TempDir dir;
  test::MakeIndexedTable(dir, c);
  const auto before = FolderBytes(dir);
  auto t = OpenTable(dir, "t.dbf", c.files);
  // With stopAt 1 the first report already returns false and cancels; 3 and 6 cancel later in the
  // pack. The same open table is reused for each run, so every cancel must leave it open with all
  // 7 records.
  for (int stopAt : {1, 3, 6}) {
    SCOPED_TRACE(stopAt);
    int reports = 0;
    EXPECT_THROW(RunMaintenance(*t, TxbMaintenance::kPack,
                                [&](std::string_view, int64_t, int64_t) { return ++reports < stopAt; }),
                 ExbCancelled);
    EXPECT_TRUE(t->Active());
    EXPECT_FALSE(t->Exclusive());
    EXPECT_EQ(t->Handler()->RecordCount(), 7);
  }
  // The table is closed before the comparison so that nothing it still holds can change a file
  // afterwards.
  t->Close();
  EXPECT_EQ(FolderBytes(dir), before);
}

TEST(TableMaintenance, AnotherHolderOfTheTableStopsTheWorkCleanly) {
  const auto& c = FormatCases()[5];  // NTX
  TempDir dir;
  const std::string path = test::MakeIndexedTable(dir, c);
  // The index list is written before the snapshot, so it is one of the files that must stay
  // unchanged.
  SaveIndexList(path, c.files);
  const auto before = FolderBytes(dir);
  auto other = test::OpenIndexed(path, c.files);  // as another program would
  auto t = OpenTable(dir, "t.dbf", c.files);
  // A second open of the table by another handle is enough to make the zap throw, and the table
  // must stay open with its records.
  EXPECT_ANY_THROW(RunMaintenance(*t, TxbMaintenance::kZap));
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->Handler()->RecordCount(), 7);
  t->Close();
  other.reset();
  EXPECT_EQ(FolderBytes(dir), before);
}

TEST(TableMaintenance, RenameMovesTheTableItsIndexesAndItsIndexList) {
  // NTX files: one named after the table (moves with it), one not (stays);
  // the list of attached files follows the table.
  TempDir dir;
  test::FormatCase c = FormatCases()[5];
  c.tags[0].file = "t.ntx";
  c.files = {"T.NTX", "ID.NTX"};
  test::MakeIndexedTable(dir, c);
  SaveIndexList(dir.File("t.dbf"), c.files);
  auto t = OpenTable(dir, "t.dbf", {});
  ASSERT_EQ(t->TagCount(), 2);

  // A blank name, or the current name in another case or with its extension, renames nothing and
  // returns "".
  EXPECT_EQ(RenameTable(*t, "  "), "");
  EXPECT_EQ(RenameTable(*t, "T"), "");  // the same name in another case
  EXPECT_EQ(RenameTable(*t, "t.DBF"), "");

  // The surrounding spaces are dropped and ".dbf" is added. t.ntx is named after the table, so it
  // becomes towns.ntx, while id.ntx stays where it is.
  const std::string moved = RenameTable(*t, " towns ");
  EXPECT_EQ(moved, dir.File("towns.dbf"));
  EXPECT_TRUE(t->Active());
  EXPECT_FALSE(t->Exclusive());
  EXPECT_EQ(t->FullPath(), dir.File("towns.dbf"));
  EXPECT_EQ(t->TagCount(), 2);
  EXPECT_TRUE(std::filesystem::exists(dir.File("towns.ntx")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("id.ntx")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("t.dbf")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("t.ntx")));
  EXPECT_FALSE(std::filesystem::exists(IndexListFileName(dir.File("t.dbf"))));
  EXPECT_EQ(LoadIndexList(dir.File("towns.dbf")), (std::vector<std::string>{"TOWNS.NTX", "ID.NTX"}));
  t->Close();
  // The table is reopened with no index files given, so both tags can only come from the index
  // list that was moved with it.
  t->Open();
  EXPECT_EQ(t->TagCount(), 2);
}

TEST(TableMaintenance, RenameToATakenNameChangesNothing) {
  TempDir dir;
  const auto& c = FormatCases()[3];  // MDX
  test::MakeIndexedTable(dir, c);
  CreateDbfTable(dir.File("OTHER.dbf"), TCreateDbfType::DbaseIV, {"ID;N;3;0"});
  const auto before = FolderBytes(dir);
  auto t = OpenTable(dir, "t.dbf", {});
  try {
    RenameTable(*t, "OTHER");
    FAIL() << "renamed over another table";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "File OTHER.dbf already exists.");
  }
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->FullPath(), dir.File("t.dbf"));
  t->Close();
  EXPECT_EQ(FolderBytes(dir), before);
  // The message keeps "#13" as literal text between the file name and the reason.
  EXPECT_EQ(RenameErrorText("T.DBF", "denied"), "Error renaming of file T.DBF :#13denied");
}

}  // namespace
}  // namespace kelmora
