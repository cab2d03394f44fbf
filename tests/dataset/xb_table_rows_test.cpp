// Row access of TxbTable against a plain model: the visible records in
// order, computed from the table file's bytes. Random walks over natural
// and tag order (CDX, NTX, MDX), with deleted records hidden or shown and a
// filter, while a second handle and a second process append, delete and
// recall between the steps; the estimated placement in huge tags; an edit
// that row reads leave alone; a cancelled filter build.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dataset/xb_table.h"
#include "dataset/xb_table_rows.h"
#include "engine/file/file.h"
#include "engine/file/progress.h"
#include "engine/handler/fox.h"
#include "engine/table/table_builder.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

struct Kind {
  const char* label;
  TCreateDbfType type;
  const char* indexFile;  // the NAME tag's file
  bool production;
};

const Kind kKinds[] = {
    {"CDX", TCreateDbfType::FoxPro2, "rows.cdx", true},
    {"NTX", TCreateDbfType::DbaseIII, "name.ntx", false},
    {"MDX", TCreateDbfType::DbaseIV, "rows.mdx", true},
};

constexpr const char* kFilter = "QTY < 30";

std::string RandomName(std::mt19937& rng) {
  std::string s;
  for (int i = 0; i < 6; ++i) s += static_cast<char>('A' + rng() % 26);
  return s;
}

void AddRecord(TxbFox& t, std::mt19937& rng) {
  t.BlankRecord();
  t.SetTextByName("NAME", RandomName(rng));
  t.SetTextByName("QTY", std::to_string(rng() % 100));
  t.AppendRecord();
}

// Sets or clears the deletion flag of record r as another program would.
void MarkDeleted(TxbFox& t, int32_t r, bool deleted) {
  t.SetShowDeleted(true);
  t.GotoRecord(r);
  ASSERT_TRUE(t.LockRecord(r));
  deleted ? t.DeleteRecord() : t.RecallRecord();
  t.WriteRecord(r);
  t.UnlockFile();
}

// rows.dbf: NAME C(8), QTY N(4); n records, about a tenth deleted, and a NAME tag.
std::string BuildRows(const TempDir& dir, const Kind& k, int n, uint32_t seed) {
  const std::string path = dir.File("rows.dbf");
  {
    std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(k.type, path);
    b->AddField("NAME", 'C', 8, 0);
    b->AddField("QTY", 'N', 4, 0);
    b->Build();
    b->Finish();
  }
  TxbFox t(path, false, true);
  std::mt19937 rng(seed);
  for (int i = 0; i < n; ++i) AddRecord(t, rng);
  for (int i = 0; i < n / 10; ++i) MarkDeleted(t, static_cast<int32_t>(1 + rng() % n), true);
  if (k.indexFile) t.CreateIndex(k.indexFile, "NAME", 1, 0, true, "", "NAME");
  return path;
}

struct View {
  bool hideDeleted = true, filter = false, tag = false;
};

struct ModelRecord {
  int32_t record;
  std::string name;
};

// The records the view shows, in its order, from the file's bytes.
std::vector<ModelRecord> Model(const std::string& path, const View& v) {
  const std::vector<uint8_t> b = test::ReadFileBytes(path);
  const int32_t count = b[4] | (b[5] << 8) | (b[6] << 16) | (b[7] << 24);
  const size_t header = b[8] | (b[9] << 8), length = b[10] | (b[11] << 8);
  std::vector<ModelRecord> out;
  for (int32_t r = 1; r <= count; ++r) {
    const size_t at = header + (r - 1) * length;
    if (at + length > b.size()) break;
    const std::string name(reinterpret_cast<const char*>(&b[at + 1]), 8);
    const int qty = std::stoi(std::string(reinterpret_cast<const char*>(&b[at + 9]), 4));
    if (v.hideDeleted && b[at] == '*') continue;
    if (v.filter && !(qty < 30)) continue;
    out.push_back({r, name});
  }
  if (v.tag)
    std::stable_sort(out.begin(), out.end(), [](const ModelRecord& a, const ModelRecord& c) { return a.name < c.name; });
  return out;
}

std::string Trimmed(std::string s) { return s.erase(s.find_last_not_of(' ') + 1); }

class RowsChangedCounter : public TkmDataSetObserver {
 public:
  void DataSetChanged(TkmDataSet&, TkmChange change, const TkmField*) override {
    if (change == TkmChange::kRowsChanged) ++count;
  }
  int count = 0;
};

void Open(TxbTable& t, const TempDir& dir, const Kind& k, const View& v) {
  t.SetDatabaseName(dir.path());
  t.SetTableName("rows.dbf");
  if (k.indexFile && !k.production) t.SetIndexFiles({k.indexFile});
  t.SetUseDeleted(!v.hideDeleted);
  if (v.filter) {
    t.SetFilter(kFilter);
    t.SetFiltered(true);
  }
  if (v.tag) t.SetIndexName("NAME");
  t.Open();
}

// Compares the data set's rows with the model at a few random rows and both ends.
void CompareRows(TxbTable& t, const std::vector<ModelRecord>& model, std::mt19937& rng, const std::string& where) {
  SCOPED_TRACE(where);
  const int64_t n = static_cast<int64_t>(model.size());
  ASSERT_EQ(t.RowCount(), n);
  EXPECT_TRUE(t.RowsExact());
  TkmRow row;
  std::vector<int64_t> probes = {0, n - 1};
  for (int i = 0; i < 12 && n > 0; ++i) probes.push_back(static_cast<int64_t>(rng() % n));
  for (int64_t r : probes) {
    if (r < 0) continue;
    ASSERT_TRUE(t.ReadRow(r, row)) << "row " << r;
    EXPECT_EQ(row.bookmark.id, model[r].record) << "row " << r;
    EXPECT_EQ(row.values[0].AsText(), Trimmed(model[r].name)) << "row " << r;
  }
  EXPECT_FALSE(t.ReadRow(n, row));
  EXPECT_FALSE(t.ReadRow(-1, row));
  if (n == 0) return;
  const int64_t target = static_cast<int64_t>(rng() % n);
  t.GotoRow(target);
  EXPECT_EQ(t.RecNo(), model[target].record);
  EXPECT_EQ(t.CurrentRow(), target);
}

class RowWalks : public ::testing::TestWithParam<Kind> {};

TEST_P(RowWalks, RowsFollowTheModelWhileOthersAppendAndDelete) {
  const Kind& k = GetParam();
  const View views[] = {
      {false, false, false},  // natural order, deleted shown: row r is record r + 1
      {true, false, false},   // deleted hidden
      {true, true, false},    // and filtered
      {false, false, true},   // tag order, every entry
      {true, true, true},     // tag order with hidden records
  };
  int viewNo = 0;
  for (const View& v : views) {
    SCOPED_TRACE("view " + std::to_string(viewNo));
    TempDir dir;
    const std::string path = BuildRows(dir, k, 240, 7 + viewNo);
    std::mt19937 rng(100 + viewNo++);
    TxbTable t;
    Open(t, dir, k, v);
    RowsChangedCounter changes;
    t.AddObserver(&changes);
    TxbFox other(path, true, true);
    if (!k.production) other.OpenIndex(dir.File(k.indexFile), true);
    CompareRows(t, Model(path, v), rng, "at open");
    for (int step = 0; step < 10; ++step) {
      const int before = changes.count;
      const int32_t count = other.RecordCount();
      if (step == 5) {
        // Another process appends and deletes.
        const int rc = [&] {
          const pid_t pid = ::fork();
          if (pid == 0) {
            int code = 1;
            try {
              TxbFox child(path, true, true);
              if (!k.production) child.OpenIndex(dir.File(k.indexFile), true);
              std::mt19937 childRng(99);
              for (int i = 0; i < 5; ++i) AddRecord(child, childRng);
              MarkDeleted(child, 3, true);
              code = 0;
            } catch (...) {
            }
            ::_exit(code);
          }
          int status = 0;
          ::waitpid(pid, &status, 0);
          return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }();
        ASSERT_EQ(rc, 0);
      } else if (step % 3 == 2) {
        // The data set's own edits: an append and a delete.
        t.Append();
        t.FieldByName("NAME").SetValue(TkmValue::Text(RandomName(rng)));
        t.FieldByName("QTY").SetValue(TkmValue::Integer(static_cast<int64_t>(rng() % 60)));
        t.Post();
        t.First();
        if (!t.Eof()) t.Delete();
      } else {
        for (int i = 0, m = 1 + static_cast<int>(rng() % 3); i < m; ++i) AddRecord(other, rng);
        MarkDeleted(other, static_cast<int32_t>(1 + rng() % count), true);
        MarkDeleted(other, static_cast<int32_t>(1 + rng() % count), false);
      }
      CompareRows(t, Model(path, v), rng, "step " + std::to_string(step));
      if (step % 3 != 2) {
        EXPECT_GT(changes.count, before) << "a change elsewhere is reported";
      }
    }
    // The editing cursor walks the same rows.
    std::vector<int32_t> walked, expected;
    for (t.First(); !t.Eof(); t.Next()) walked.push_back(static_cast<int32_t>(t.RecNo()));
    for (const ModelRecord& m : Model(path, v)) expected.push_back(m.record);
    EXPECT_EQ(walked, expected);
    t.RemoveObserver(&changes);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RowWalks, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.label); });

// Above the walk limit, rows in a tag with hidden records are placed by
// estimate: the count stays exact, the ends are the true ends, and the rows
// read around any place are true neighbours in the tag's order.
TEST(RowAccess, EstimatedTagRowsAreTrueNeighbours) {
  TempDir dir;
  const std::string path = BuildRows(dir, kKinds[0], 3000, 5);
  const View v{true, true, true};
  const std::vector<ModelRecord> model = Model(path, v);
  std::vector<int64_t> rank(3001, -1);
  for (size_t i = 0; i < model.size(); ++i) rank[model[i].record] = static_cast<int64_t>(i);
  TxbFox h(path, true, false);
  h.SetOrder("NAME", false);
  h.SetShowDeleted(false);
  h.SetFilter(kFilter, false, false);
  h.EnableFilter(true);
  TxbRowAccess rows(h, h.OpenReader(), nullptr);
  rows.SetWalkLimit(100);
  rows.Sync();
  const int64_t n = static_cast<int64_t>(model.size());
  ASSERT_EQ(rows.Count(), n);
  EXPECT_FALSE(rows.Exact());
  EXPECT_EQ(rows.SeekRow(0), model.front().record);
  EXPECT_EQ(rows.SeekRow(n - 1), model.back().record);
  std::mt19937 rng(3);
  for (int jump = 0; jump < 40; ++jump) {
    const int64_t at = static_cast<int64_t>(rng() % n);
    int32_t previous = rows.SeekRow(at);
    ASSERT_GT(previous, 0) << "row " << at;
    for (int64_t r = at + 1; r < std::min(n, at + 50); ++r) {
      const int32_t record = rows.SeekRow(r);
      ASSERT_GT(record, 0) << "row " << r;
      EXPECT_EQ(rank[record], rank[previous] + 1) << "row " << r << " after a jump to " << at;
      previous = record;
    }
    // The row of a record is where reading puts it.
    const int32_t record = rows.SeekRow(at);
    EXPECT_EQ(rows.RowOf(record), at);
  }
  // Reading from the start is exact all the way.
  for (int64_t r = 0; r < n; ++r) ASSERT_EQ(rows.SeekRow(r), model[r].record) << "row " << r;
}

// Long tables read their deletion flags on two threads (the second half of
// the flags, or the tag's count beside the flags): made to do so on a small
// table, every view gives the model's rows, a record count that is not a
// whole number of words included.
TEST(RowAccess, FlagsReadOnTwoThreadsGiveTheSameRows) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.label);
    TempDir dir;
    const std::string path = BuildRows(dir, k, 1001, 9);
    for (const View v : {View{true, false, false}, View{true, true, false}, View{true, false, true},
                         View{true, true, true}}) {
      SCOPED_TRACE(std::to_string(v.filter) + std::to_string(v.tag));
      const std::vector<ModelRecord> model = Model(path, v);
      TxbFox h(path, true, false);
      if (!k.production) h.OpenIndex(dir.File(k.indexFile), true);
      if (v.tag) h.SetOrder("NAME", false);
      h.SetShowDeleted(false);
      if (v.filter) {
        h.SetFilter(kFilter, false, false);
        h.EnableFilter(true);
      }
      TxbRowAccess rows(h, h.OpenReader(), nullptr);
      rows.SetSplitRecords(64);
      rows.Sync();
      ASSERT_EQ(rows.Count(), static_cast<int64_t>(model.size()));
      for (size_t r = 0; r < model.size(); ++r) ASSERT_EQ(rows.SeekRow(static_cast<int64_t>(r)), model[r].record) << r;
    }
  }
}

// With deleted records hidden, the filter's own pass over the table saw
// every deletion flag: the rows come from its marks without a second pass.
// Later rebuilds, the table's own deletions and a new filter pass keep the
// rows true.
TEST(RowAccess, AFilterPassGivesTheRowsWithoutReadingTheFlagsAgain) {
  TempDir dir;
  const std::string path = BuildRows(dir, kKinds[0], 3001, 17);
  TxbFox h(path, true, true);
  h.SetShowDeleted(false);
  h.SetFilter(kFilter, false, false);
  h.EnableFilter(true);
  int flagPasses = 0;
  TxbRowAccess rows(h, h.OpenReader(), [&](std::string_view phase, int64_t done, int64_t) {
    if (phase == PhaseName(TxbProgressStage::kFilter) && done == 0) ++flagPasses;
  });
  rows.SetSplitRecords(64);
  auto same = [&](const View& v, const char* where) {
    SCOPED_TRACE(where);
    const std::vector<ModelRecord> model = Model(path, v);
    ASSERT_EQ(rows.Count(), static_cast<int64_t>(model.size()));
    for (size_t r = 0; r < model.size(); ++r) ASSERT_EQ(rows.SeekRow(static_cast<int64_t>(r)), model[r].record) << r;
  };
  rows.Sync();
  EXPECT_EQ(flagPasses, 0);
  same({true, true, false}, "from the filter's marks");

  // The table's own deletion of a shown record.
  const int32_t victim = rows.SeekRow(5);
  h.GotoRecord(victim);
  ASSERT_TRUE(h.LockRecord(victim));
  h.DeleteRecord();
  h.WriteRecord(victim);
  h.UnlockFile();
  rows.Sync();
  same({true, true, false}, "after a deletion");

  // A rebuild with the marks already used reads the flags.
  rows.Rebuild();
  EXPECT_EQ(flagPasses, 1);
  same({true, true, false}, "rebuilt");

  // A new pass of the filter stands for the flags again.
  h.RefreshFilter();
  rows.Rebuild();
  EXPECT_EQ(flagPasses, 1);
  same({true, true, false}, "after a new pass");

  // Deleted records shown: the marks alone decide.
  h.SetShowDeleted(true);
  h.RefreshFilter();
  rows.Sync();
  EXPECT_EQ(flagPasses, 1);
  same({false, true, false}, "deleted records shown");
  h.SetShowDeleted(false);
  rows.Sync();
  EXPECT_EQ(flagPasses, 2);  // the marks were made with deleted records shown
  same({true, true, false}, "hidden again");
}

// A table held exclusively: its rows come from a reader let past the
// table's own lock, which reads what the table flushed. The table's key
// edits, deletions and appends show in the order of every kind of tag.
TEST(RowAccess, AnExclusiveTableShowsItsOwnChangesInTagOrder) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.label);
    TempDir dir;
    const std::string path = BuildRows(dir, k, 300, 5);
    TxbTable t;
    t.SetExclusive(true);
    const View v{true, false, true};
    const size_t filesBefore = OpenFileCount();
    Open(t, dir, k, v);
    const size_t filesOpen = OpenFileCount();
    std::mt19937 rng(3);
    t.RowCount();
    EXPECT_EQ(OpenFileCount(), filesOpen + (filesOpen - filesBefore)) << "a reader beside the table";
    auto check = [&](const char* where) {
      t.RowCount();  // the grid's first question flushes what the table holds
      CompareRows(t, Model(path, v), rng, where);
    };
    check("opened");
    t.GotoRow(5);
    t.Edit();
    t.FieldByName("NAME").SetValue(TkmValue::Text("AAAAAAAA"));
    t.Post();
    check("key edited");
    t.GotoRow(7);
    t.Delete();
    check("deleted");
    t.Append();
    t.FieldByName("NAME").SetValue(TkmValue::Text("ZZZZZZZZ"));
    t.FieldByName("QTY").SetValue(TkmValue::Integer(1));
    t.Post();
    check("appended");
    EXPECT_ANY_THROW(TxbFox(path, true, false));  // still the table's alone
  }
}

TEST(RowAccess, AnEditInProgressSurvivesRowReads) {
  TempDir dir;
  const std::string path = BuildRows(dir, kKinds[0], 50, 11);
  TxbTable t;
  Open(t, dir, kKinds[0], View{true, false, true});
  t.GotoRow(10);
  const int64_t record = t.RecNo();
  t.Edit();
  t.FieldByName("NAME").SetValue(TkmValue::Text("ZZEDITED"));
  TkmRow row;
  for (int64_t r = 0; r < t.RowCount(); ++r) ASSERT_TRUE(t.ReadRow(r, row));
  t.GotoRow(0);  // a move posts the edit, as any move in edit state does
  EXPECT_EQ(t.GetState(), TkmDataSet::State::kBrowse);
  ASSERT_TRUE(t.ReadRow(t.RowCount() - 1, row));
  EXPECT_EQ(row.bookmark.id, record);
  EXPECT_EQ(row.values[0].AsText(), "ZZEDITED");

  t.GotoBookmark(TkmBookmark::Of(record));
  t.Edit();
  t.FieldByName("NAME").SetValue(TkmValue::Text("AAFIRST"));
  for (int64_t r = 0; r < t.RowCount(); ++r) ASSERT_TRUE(t.ReadRow(r, row));
  EXPECT_EQ(t.GetState(), TkmDataSet::State::kEdit);
  EXPECT_EQ(t.RecNo(), record);
  EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "AAFIRST");
  EXPECT_EQ(t.FieldByName("NAME").OldValue().AsText(), "ZZEDITED");
  t.Post();
  EXPECT_EQ(t.CurrentRow(), 0);
  ASSERT_TRUE(t.ReadRow(0, row));
  EXPECT_EQ(row.values[0].AsText(), "AAFIRST");
}

TEST(RowAccess, ACancelledFilterBuildLeavesThePreviousFilter) {
  TempDir dir;
  const std::string path = BuildRows(dir, Kind{"plain", TCreateDbfType::DbaseIII, nullptr, false}, 50000, 13);
  TxbTable t;
  t.SetDatabaseName(dir.path());
  t.SetTableName("rows.dbf");
  t.SetFilter(kFilter);
  t.SetFiltered(true);
  t.Open();
  const std::vector<ModelRecord> model = Model(path, View{true, true, false});
  ASSERT_EQ(t.RowCount(), static_cast<int64_t>(model.size()));
  t.GotoRow(100);
  const int64_t active = t.RecNo();

  std::vector<std::string> phases;
  int calls = 0;
  t.SetProgress([&](std::string_view phase, int64_t, int64_t) {
    phases.emplace_back(phase);
    return ++calls < 3;
  });
  EXPECT_THROW(t.SetFilter("QTY > 90"), ExbCancelled);
  EXPECT_EQ(t.Filter(), kFilter);
  EXPECT_TRUE(t.Filtered());
  EXPECT_EQ(t.RecNo(), active);
  EXPECT_EQ(phases.front(), PhaseName(TxbProgressStage::kFilter));
  t.SetProgress(nullptr);
  ASSERT_EQ(t.RowCount(), static_cast<int64_t>(model.size()));
  TkmRow row;
  ASSERT_TRUE(t.ReadRow(static_cast<int64_t>(model.size()) - 1, row));
  EXPECT_EQ(row.bookmark.id, model.back().record);
  EXPECT_EQ(t.CurrentRow(), 100);

  // Switching the filter off and on again needs no new pass: the rows come
  // from the marks of the pass that restored it, and no progress is shown.
  t.SetFiltered(false);
  calls = 0;
  t.SetProgress([&](std::string_view, int64_t, int64_t) { return ++calls < 2; });
  t.SetFiltered(true);
  EXPECT_TRUE(t.Filtered());
  ASSERT_EQ(t.RowCount(), static_cast<int64_t>(model.size()));
  EXPECT_EQ(calls, 0);
  // Switching on a condition not yet passed over is cancelled the same way.
  t.SetProgress(nullptr);
  t.SetFiltered(false);
  t.SetFilter("QTY > 90");
  calls = 0;
  t.SetProgress([&](std::string_view, int64_t, int64_t) { return ++calls < 2; });
  EXPECT_THROW(t.SetFiltered(true), ExbCancelled);
  EXPECT_FALSE(t.Filtered());
  t.SetProgress(nullptr);
  EXPECT_EQ(t.RowCount(), static_cast<int64_t>(Model(path, View{true, false, false}).size()));
  // Uncancelled, the new filter takes.
  t.SetFiltered(true);
  int64_t walked = 0;
  for (t.First(); !t.Eof(); t.Next()) ++walked;
  EXPECT_EQ(t.RowCount(), walked);
  t.SetExactCount(true);
  EXPECT_EQ(t.RecordCount(), walked);
}

// Another program cuts the table short, with or without its header's count:
// the rows end where the records end, and the change is reported.
TEST(RowAccess, ATableCutShortElsewhereIsNeverReadPastItsEnd) {
  for (const bool hideDeleted : {false, true}) {
    for (const bool headerToo : {true, false}) {
      SCOPED_TRACE(std::string(hideDeleted ? "deleted hidden" : "deleted shown") +
                   (headerToo ? ", header count cut" : ", file cut only"));
      TempDir dir;
      const std::string path = BuildRows(dir, Kind{"plain", TCreateDbfType::DbaseIII, nullptr, false}, 40, 17);
      TxbTable t;
      Open(t, dir, Kind{"plain", TCreateDbfType::DbaseIII, nullptr, false}, View{hideDeleted, false, false});
      RowsChangedCounter changes;
      t.AddObserver(&changes);
      TkmRow row;
      ASSERT_TRUE(t.ReadRow(t.RowCount() - 1, row));
      std::vector<uint8_t> bytes = test::ReadFileBytes(path);
      const size_t header = bytes[8] | (bytes[9] << 8), length = bytes[10] | (bytes[11] << 8);
      bytes.resize(header + 3 * length);
      if (headerToo) {
        bytes[4] = 3;
        bytes[5] = bytes[6] = bytes[7] = 0;
      }
      test::WriteFileBytes(path, bytes);
      const std::vector<ModelRecord> model = Model(path, View{hideDeleted, false, false});
      const int64_t n = t.RowCount();
      if (headerToo) {
        EXPECT_EQ(n, static_cast<int64_t>(model.size()));
        EXPECT_GE(changes.count, 1);
      }
      for (int64_t r = 0; r < 45; ++r) {
        const bool read = t.ReadRow(r, row);
        if (static_cast<size_t>(r) < model.size()) continue;
        EXPECT_FALSE(read && row.bookmark.id > 3) << "row " << r << " read past the end";
      }
      t.RemoveObserver(&changes);
    }
  }
}

}  // namespace
}  // namespace kelmora
