// A long table through the grid's window of rows: the model with a small
// window over a real table (moves, indexes that follow their rows, the
// ends, inserts, a table that shrinks), and the main window scrolled by
// its record bar, by keys and by the navigator, always showing the record
// the table stands on.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include "app/grid_model.h"
#include "app/grid_view.h"
#include "browse_fixture.h"

namespace kelmora {
namespace {

constexpr int kRecords = 500;

class GridWindowTest : public test::BrowseTest {
 protected:
  // numbers.dbf: N = 1..500, record n holding n.
  QString MakeNumbers() {
    return MakeTable(QStringLiteral("numbers.dbf"), TCreateDbfType::DbaseIII, {"N;N;6;0", "NAME;C;10;0"}, kRecords,
                     [](TxbTable& t, int i) {
                       t.FieldByName("N").SetValue(TkmValue::Float(i + 1));
                       t.FieldByName("NAME").SetValue(TkmValue::Text("row " + std::to_string(i + 1)));
                     });
  }
};

qlonglong RecordOf(const QAbstractItemModel& m, int row) {
  return m.index(row, 0).data(TkmGridModel::kRecordRole).toLongLong();
}

TEST_F(GridWindowTest, ModelMovesItsWindowOverTheTable) {
  const QString path = MakeNumbers();
  TxbTable table;
  table.SetDatabaseName(Path(QStringLiteral("data")) + "/");
  table.SetTableName("numbers.dbf");
  table.Open();
  TkmGridModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.SetTable(&table);
  EXPECT_FALSE(model.Windowed());
  EXPECT_EQ(model.rowCount(), kRecords);

  model.SetWindowRows(40);
  ASSERT_TRUE(model.Windowed());
  EXPECT_EQ(model.rowCount(), 40);
  EXPECT_EQ(model.TotalRows(), kRecords);

  model.MoveWindow(100);
  EXPECT_EQ(model.index(0, 0).data().toInt(), 101);
  EXPECT_EQ(RecordOf(model, 39), 140);
  EXPECT_EQ(model.headerData(0, Qt::Vertical).toString(), QStringLiteral("101"));

  // Indexes follow their records; one the window leaves goes invalid.
  const QPersistentModelIndex kept = model.index(5, 1), lost = model.index(39, 0);
  model.MoveWindow(90);
  EXPECT_EQ(kept.row(), 15);
  EXPECT_EQ(kept.data().toString(), QStringLiteral("row 106"));
  EXPECT_FALSE(lost.isValid());

  struct Case {
    int64_t target;
    int64_t start;  // the window afterwards
    int row;        // ShowTableRow's answer
  };
  const Case cases[] = {{499, 460, 39}, {470, 460, 10}, {0, 0, 0}, {250, 230, 20}, {500, 230, -1}, {-1, 230, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(model.ShowTableRow(c.target), c.row);
    EXPECT_EQ(model.WindowStart(), c.start);
  }
  model.MoveWindow(-5);
  EXPECT_EQ(model.WindowStart(), 0);
  model.MoveWindow(10'000);
  EXPECT_EQ(model.WindowStart(), kRecords - 40);

  // A record being inserted is the row after the table's last, wherever
  // the window was.
  model.MoveWindow(0);
  table.Append();
  EXPECT_EQ(model.TotalRows(), kRecords + 1);
  EXPECT_EQ(model.WindowStart(), kRecords - 40);
  ASSERT_EQ(model.EditRow(), 40);
  EXPECT_EQ(model.headerData(40, Qt::Vertical).toString(), QStringLiteral("+"));
  table.Cancel();
  EXPECT_EQ(model.TotalRows(), kRecords);
  EXPECT_EQ(model.rowCount(), 40);

  // The table shrinking under a window at its end pulls the window back.
  table.SetUseDeleted(false);
  for (int r = kRecords; r > kRecords - 30; --r) {
    table.SetRecNo(r);
    table.Delete();
  }
  model.Refresh();
  EXPECT_EQ(model.TotalRows(), kRecords - 30);
  EXPECT_EQ(model.WindowStart(), kRecords - 30 - 40);
  EXPECT_EQ(RecordOf(model, 39), kRecords - 30);
  model.SetTable(nullptr);
}

TEST_F(GridWindowTest, WindowShowsTheWholeTable) {
  MakeNumbers();
  TfmKelmora& w = Window();
  ASSERT_TRUE(w.OpenFile(QPath(QStringLiteral("data/numbers.dbf"))));
  auto* grid = w.findChild<TkmGrid*>(QStringLiteral("xbGrd"));
  ASSERT_NE(grid, nullptr);
  TkmGridModel& model = *grid->GridModel();
  // A few screens of rows, as the real window holds many.
  model.SetWindowRows(100);
  QApplication::processEvents();
  TxbTable& table = w.Table();
  QScrollBar* bar = grid->RecordBar();
  ASSERT_TRUE(bar->isVisible());
  const int page = grid->verticalScrollBar()->pageStep();
  EXPECT_EQ(bar->maximum(), kRecords - page);
  EXPECT_EQ(bar->geometry(), grid->verticalScrollBar()->geometry());

  // The bar dragged anywhere shows that record on top (at its end the
  // last row lines up with the bottom instead).
  for (int top : {kRecords - page - 1, 250, 3, 120, 0}) {
    SCOPED_TRACE(top);
    bar->setValue(top);
    QApplication::processEvents();
    EXPECT_EQ(RecordOf(model, grid->rowAt(0)), top + 1);
  }
  bar->setValue(bar->maximum());
  QApplication::processEvents();
  EXPECT_EQ(RecordOf(model, grid->rowAt(grid->viewport()->height() - 2)), kRecords);
  test::Shot(&w, QStringLiteral("grid-window-end"));

  // Keys walk on past the window's end; the table follows the grid.
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(table.RecNo(), 1);
  for (int i = 0; i < 100; ++i) QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(table.RecNo(), 101);
  EXPECT_EQ(RecordOf(model, grid->currentIndex().row()), 101);
  EXPECT_GT(model.WindowStart(), 0);
  EXPECT_EQ(bar->value(), model.WindowStart() + grid->verticalScrollBar()->value());
  QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(table.RecNo(), kRecords);
  EXPECT_EQ(RecordOf(model, grid->currentIndex().row()), kRecords);

  // The navigator moves the table; the grid goes where it went.
  QTest::keyClick(grid, Qt::Key_1, Qt::ControlModifier);  // first
  EXPECT_EQ(table.RecNo(), 1);
  EXPECT_EQ(RecordOf(model, grid->currentIndex().row()), 1);
  table.SetRecNo(333);
  QApplication::processEvents();
  EXPECT_EQ(RecordOf(model, grid->currentIndex().row()), 333);
  test::Shot(&w, QStringLiteral("grid-window-middle"));
}

}  // namespace
}  // namespace kelmora
