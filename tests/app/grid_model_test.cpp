// TkmGridModel over real tables in a temporary folder: what the cells,
// headers and roles show; tag order; a table another handle changes; open,
// close and unset; a view's picture. Every model runs under
// QAbstractItemModelTester.

#include "app/grid_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "gui_test_support.h"
#include "tests/dataset/xb_table_fixtures.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::BuildTable;
using test::FieldSpec;
using test::TempDir;

const std::vector<FieldSpec> kFields = {
    {"NAME", 'C', 12, 0}, {"QTY", 'N', 8, 2}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}, {"NOTES", 'M', 10, 0}};

// people.dbf (FoxPro 2 with a memo file): four records, the second deleted
// and the third with a note.
std::string BuildPeople(const TempDir& dir) {
  const std::string path = BuildTable(dir, "people.dbf", TCreateDbfType::FoxPro2, kFields,
                                      {{"Dahl", "12.5", "19311012", "T"},
                                       {"Naur", "-3", "19281025", "F"},
                                       {"Hopper", "1234.25", "19061209", "T"},
                                       {"Allen", "", "", ""}});
  TxbTable t;
  test::Place(t, dir, "people.dbf");
  t.Open();
  t.SetRecNo(3);
  t.Edit();
  t.FieldByName("NOTES").SetText("rear admiral");
  t.Post();
  t.SetRecNo(2);
  t.Delete();
  t.Close();
  return path;
}

// The cells of a row joined by "|", as the grid shows them.
std::string RowText(const QAbstractItemModel& m, int row) {
  std::string s;
  for (int c = 0; c < m.columnCount(); ++c) {
    if (c > 0) s += '|';
    s += m.index(row, c).data().toString().toStdString();
  }
  return s;
}

std::vector<std::string> Rows(const QAbstractItemModel& m) {
  std::vector<std::string> rows;
  for (int r = 0; r < m.rowCount(); ++r) rows.push_back(RowText(m, r));
  return rows;
}

struct Fixture {
  TempDir dir;
  TxbTable table;
  TkmGridModel model;
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};

  explicit Fixture(bool showDeleted = true) {
    BuildPeople(dir);
    test::Place(table, dir, "people.dbf");
    table.SetUseDeleted(showDeleted);
    table.Open();
    model.SetTable(&table);
  }
  ~Fixture() { model.SetTable(nullptr); }
};

TEST(GridModel, ShowsFieldsRowsAndMarkers) {
  Fixture f;
  ASSERT_EQ(f.model.columnCount(), 5);
  ASSERT_EQ(f.model.rowCount(), 4);
  std::vector<std::string> headers;
  for (int c = 0; c < 5; ++c) headers.push_back(f.model.headerData(c, Qt::Horizontal).toString().toStdString());
  EXPECT_EQ(headers, (std::vector<std::string>{"NAME", "QTY", "BORN", "OK", "NOTES"}));

  // Display formats of the dataset layer: two decimals, the locale's dates
  // (the engine's pinned default here), logicals as T/F, memo markers.
  EXPECT_EQ(Rows(f.model), (std::vector<std::string>{
                               "Dahl|12.50|10/12/1931|T|(memo)",
                               "Naur|-3.00|10/25/1928|F|(memo)",
                               "Hopper|1234.25|12/09/1906|T|(MEMO)",
                               "Allen|0.00|||(memo)",
                           }));
  // Cell for cell what the record shows when it is the active one.
  for (int r = 0; r < 4; ++r) {
    f.table.SetRecNo(r + 1);
    for (int c = 0; c < 5; ++c)
      EXPECT_EQ(f.model.index(r, c).data().toString().toStdString(), f.table.Field(c).DisplayText()) << r << "," << c;
  }

  const struct {
    int column;
    Qt::Alignment horizontal;
  } kAlignments[] = {{0, Qt::AlignLeft}, {1, Qt::AlignRight}, {2, Qt::AlignLeft}, {3, Qt::AlignHCenter},
                     {4, Qt::AlignLeft}};
  for (const auto& a : kAlignments) {
    SCOPED_TRACE(a.column);
    const auto alignment = f.model.index(0, a.column).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
    EXPECT_EQ(alignment & Qt::AlignHorizontal_Mask, a.horizontal);
  }

  // The deleted record: flagged, greyed, "*" before its number.
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    const bool deleted = r == 1;
    EXPECT_EQ(f.model.index(r, 0).data(TkmGridModel::kDeletedRole).toBool(), deleted);
    EXPECT_EQ(f.model.index(r, 0).data(TkmGridModel::kRecordRole).toLongLong(), r + 1);
    EXPECT_EQ(f.model.index(r, 0).data(Qt::ForegroundRole).isValid(), deleted);
    EXPECT_EQ(f.model.headerData(r, Qt::Vertical).toString().toStdString(),
              (deleted ? "*" : "") + std::to_string(r + 1));
  }
  // Read-only for now.
  EXPECT_FALSE(f.model.flags(f.model.index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_FALSE(f.model.index(4, 0).isValid());
}

TEST(GridModel, HidesDeletedRecordsWhenTheTableDoes) {
  Fixture f(false);
  EXPECT_EQ(Rows(f.model), (std::vector<std::string>{
                               "Dahl|12.50|10/12/1931|T|(memo)",
                               "Hopper|1234.25|12/09/1906|T|(MEMO)",
                               "Allen|0.00|||(memo)",
                           }));
  EXPECT_EQ(f.model.headerData(1, Qt::Vertical).toString(), QStringLiteral("3"));
}

TEST(GridModel, FollowsTheActiveTag) {
  Fixture f;
  f.table.Close();
  {
    TxbFox t(f.dir.File("people.dbf"), false, true);
    t.CreateIndex("people.cdx", "NAME", 1, 0, true, "", "NAME");
  }
  f.table.Open();
  f.table.SetIndexName("NAME");
  QCoreApplication::processEvents();
  f.model.Refresh();
  std::vector<std::string> names;
  for (int r = 0; r < f.model.rowCount(); ++r) names.push_back(f.model.index(r, 0).data().toString().toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"Allen", "Dahl", "Hopper", "Naur"}));
  EXPECT_EQ(f.model.headerData(0, Qt::Vertical).toString(), QStringLiteral("4"));

  f.table.SetIndexName("");
  f.model.Refresh();
  EXPECT_EQ(f.model.index(0, 0).data().toString(), QStringLiteral("Dahl"));
}

// Another program appends, edits and deletes through its own handle.
TEST(GridModel, RefreshShowsChangesMadeElsewhere) {
  Fixture f;
  ASSERT_EQ(RowText(f.model, 0), "Dahl|12.50|10/12/1931|T|(memo)");
  {
    TxbFox other(f.dir.File("people.dbf"), true, true);
    other.GotoRecord(1);
    ASSERT_TRUE(other.LockRecord(1));
    other.SetTextByName("NAME", "Dijkstra");
    other.WriteRecord(1);
    other.UnlockFile();
    for (const char* name : {"Wirth", "Lamport"}) {
      other.BlankRecord();
      other.SetTextByName("NAME", name);
      other.AppendRecord();
    }
  }
  QSignalSpy inserted(&f.model, &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
  f.model.Refresh();
  EXPECT_EQ(f.model.rowCount(), 6);
  ASSERT_EQ(inserted.count(), 1);  // rows added at the end, no reset: the view keeps its place
  EXPECT_EQ(inserted[0][1].toInt(), 4);
  EXPECT_EQ(inserted[0][2].toInt(), 5);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(RowText(f.model, 0), "Dijkstra|12.50|10/12/1931|T|(memo)");
  EXPECT_EQ(RowText(f.model, 5), "Lamport|0.00|||(memo)");

  // Records that go (hidden deleted records) shrink the grid at its end.
  f.table.Close();
  f.table.SetUseDeleted(false);
  f.table.Open();
  EXPECT_EQ(f.model.rowCount(), 5);
  // A reader tells another program's write by the header's write stamp,
  // which counts milliseconds: a deletion (the count stays) within the
  // millisecond of the appends above would look like no change at all.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  {
    TxbFox other(f.dir.File("people.dbf"), true, true);
    other.GotoRecord(6);
    ASSERT_TRUE(other.LockRecord(6));
    other.DeleteRecord();
    other.WriteRecord(6);
    other.UnlockFile();
  }
  QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);
  f.model.Refresh();
  EXPECT_EQ(f.model.rowCount(), 4);
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(RowText(f.model, 3), "Wirth|0.00|||(memo)");
}

// Without an explicit Refresh: whatever reads the table next (a move, a
// count, an uncached row) notices the other process's write, and the model
// catches up once the event loop runs.
TEST(GridModel, NoticesChangesElsewhereOnItsOwn) {
  Fixture f;
  {
    TxbFox other(f.dir.File("people.dbf"), true, true);
    other.BlankRecord();
    other.SetTextByName("NAME", "Perlman");
    other.AppendRecord();
  }
  (void)f.table.RowCount();
  EXPECT_EQ(f.model.rowCount(), 4);  // not from inside the call
  QCoreApplication::processEvents();
  ASSERT_EQ(f.model.rowCount(), 5);
  EXPECT_EQ(f.model.index(4, 0).data().toString(), QStringLiteral("Perlman"));
}

// Posts, deletes and appends through the table itself reach the grid.
TEST(GridModel, FollowsEditsOfItsTable) {
  Fixture f;
  f.table.Append();
  f.table.FieldByName("NAME").SetText("Clarke");
  f.table.Post();
  f.table.SetRecNo(1);
  f.table.Edit();
  f.table.FieldByName("QTY").SetText("7");
  // An edit in progress is not what the grid shows.
  QCoreApplication::processEvents();
  EXPECT_EQ(f.model.index(0, 1).data().toString(), QStringLiteral("12.50"));
  f.table.Post();
  QCoreApplication::processEvents();
  ASSERT_EQ(f.model.rowCount(), 5);
  EXPECT_EQ(f.model.index(0, 1).data().toString(), QStringLiteral("7.00"));
  EXPECT_EQ(f.model.index(4, 0).data().toString(), QStringLiteral("Clarke"));
}

// While the table builds an index it refuses every read: the grid keeps
// the rows it shows, texts included, and catches up afterwards.
TEST(GridModel, BusyTableKeepsTheRows) {
  Fixture f;
  {
    TxbFox other(f.dir.File("people.dbf"), true, true);
    other.BlankRecord();
    other.SetTextByName("NAME", "Kay");
    other.AppendRecord();
  }
  {
    TxbTable::BusyScope busy(f.table, TxbBusyState::kBuildingIndex);
    f.model.Refresh();
    EXPECT_EQ(f.model.rowCount(), 4);
    EXPECT_EQ(f.model.index(0, 0).data().toString(), QStringLiteral("Dahl"));
  }
  f.model.Refresh();
  EXPECT_EQ(f.model.rowCount(), 5);
  EXPECT_EQ(f.model.index(4, 0).data().toString(), QStringLiteral("Kay"));
}

TEST(GridModel, OpenCloseAndUnset) {
  Fixture f;
  QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
  f.table.Close();
  EXPECT_EQ(f.model.columnCount(), 0);
  EXPECT_EQ(f.model.rowCount(), 0);
  f.table.Open();
  EXPECT_EQ(f.model.columnCount(), 5);
  EXPECT_EQ(f.model.rowCount(), 4);
  EXPECT_EQ(reset.count(), 2);

  // A hidden field is no column.
  f.table.Close();
  f.table.Open();
  f.table.FieldByName("QTY").visible = false;
  f.model.Refresh();
  ASSERT_EQ(f.model.columnCount(), 4);
  EXPECT_EQ(RowText(f.model, 0), "Dahl|10/12/1931|T|(memo)");

  f.model.SetTable(nullptr);
  EXPECT_EQ(f.model.columnCount(), 0);
  EXPECT_EQ(f.model.rowCount(), 0);
  EXPECT_EQ(f.model.Table(), nullptr);
  // Unset, the model no longer listens: closing the table changes nothing.
  reset.clear();
  f.table.Close();
  EXPECT_EQ(reset.count(), 0);

  // A closed table shows nothing until it opens.
  f.model.SetTable(&f.table);
  EXPECT_EQ(f.model.columnCount(), 0);
  f.table.Open();
  EXPECT_EQ(f.model.rowCount(), 4);
}

// More rows than the cache holds: rows far apart read right, and a row
// read again after being pushed out is the same.
TEST(GridModel, RowsBeyondTheCache) {
  TempDir dir;
  std::vector<std::vector<std::string>> rows;
  const int n = TkmGridModel::kCacheRows * 2 + 7;
  for (int i = 1; i <= n; ++i) rows.push_back({std::to_string(i)});
  BuildTable(dir, "many.dbf", TCreateDbfType::DbaseIII, {{"N", 'N', 6, 0}}, rows);
  TxbTable table;
  test::Place(table, dir, "many.dbf");
  table.Open();
  TkmGridModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.SetTable(&table);
  ASSERT_EQ(model.rowCount(), n);
  for (int r : {0, n - 1, TkmGridModel::kCacheRows, 1, 0, n - 1, n / 2}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(model.index(r, 0).data().toInt(), r + 1);
  }
  model.SetTable(nullptr);
}

TEST(GridModel, Screenshot) {
  Fixture f;
  QTableView view;
  view.setModel(&f.model);
  view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view.resize(640, 220);
  view.resizeColumnsToContents();
  view.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(test::SaveScreenshot(&view, QStringLiteral("grid_model")));
}

}  // namespace
}  // namespace kelmora
