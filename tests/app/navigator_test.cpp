// TxbNavigator over a real table in a temporary folder, shown beside a real
// grid on the offscreen platform: what each button does, when it is
// enabled, its hint, the keys the grid hands over, copying a record,
// deleting one or the selected rows with and without the question, the
// read-only look, and steering a plain list without a data set.

#include "app/navigator.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QDialog>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "app/core/history.h"
#include "app/grid_model.h"
#include "app/history_dialog.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "dataset/xb_table.h"
#include "gui_test_support.h"
#include "settings/km_ini_file.h"
#include "tests/dataset/xb_table_fixtures.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using Btn = TxbNavigateBtn;
using State = TkmDataSet::State;

const std::vector<test::FieldSpec> kFields = {{"NAME", 'C', 12, 0}, {"QTY", 'N', 8, 2}, {"NOTES", 'M', 10, 0}};
const std::vector<std::string> kNames = {"Ada", "Bea", "Cy", "Dee", "Eve"};

// nav.dbf (FoxPro 2 with a memo file): five records, the second with a note.
void BuildTable(const test::TempDir& dir) {
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < kNames.size(); ++i) rows.push_back({kNames[i], std::to_string(i + 1) + ".5", ""});
  test::BuildTable(dir, "nav.dbf", TCreateDbfType::FoxPro2, kFields, rows);
  TxbTable t;
  test::Place(t, dir, "nav.dbf");
  t.Open();
  t.SetRecNo(2);
  t.Edit();
  t.FieldByName("NOTES").SetText("likes tea");
  t.Post();
}

// The table as a second handle reads it from disk: "NAME" per record, a
// deleted one marked "*NAME".
std::vector<std::string> OnDisk(const test::TempDir& dir) {
  TxbTable t;
  test::Place(t, dir, "nav.dbf");
  t.SetUseDeleted(true);
  t.Open();
  std::vector<std::string> names;
  for (t.First(); !t.Eof(); t.Next()) names.push_back((t.IsDeleted() ? "*" : "") + t.FieldByName("NAME").Text());
  return names;
}

struct Fixture {
  test::TempDir dir;
  TxbTable table;
  TkmGridModel model;
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
  QWidget window;
  TxbNavigator* nav;
  QTableView* grid;
  TkmScriptedMessages messages;

  explicit Fixture(bool readOnly = false) {
    BuildTable(dir);
    test::Place(table, dir, "nav.dbf");
    table.SetUseDeleted(false);  // deleted records vanish from the grid
    table.SetReadOnly(readOnly);
    table.Open();
    model.SetTable(&table);
    auto* layout = new QVBoxLayout(&window);
    nav = new TxbNavigator(&window);
    grid = new QTableView(&window);
    grid->setModel(&model);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(nav);
    layout->addWidget(grid);
    nav->SetLocateGrid(grid);
    nav->SetDataSet(&table, &model);
    window.resize(800, 300);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    SetMessages(&messages);
  }
  ~Fixture() {
    SetMessages(nullptr);
    nav->SetDataSet(nullptr);
    model.SetTable(nullptr);
  }
  TxbNavButton* Button(Btn b) const { return nav->Button(b); }
  bool Enabled(Btn b) const { return Button(b)->isEnabled(); }
  std::string Name() const { return table.FieldByName("NAME").Text(); }
  // A key as the grid would hand it over.
  bool Key(int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    return nav->HandleShortcut(&event);
  }
};

TEST(Navigator, EachButtonActsOnTheTable) {
  struct Case {
    Btn button;
    int startRecord;
    int record;  // the active record afterwards
    State state;
  };
  const Case cases[] = {
      {Btn::xbFirst, 3, 1, State::kBrowse},  {Btn::xbPrior, 3, 2, State::kBrowse},
      {Btn::xbNext, 3, 4, State::kBrowse},   {Btn::xbLast, 3, 5, State::kBrowse},
      {Btn::xbEdit, 3, 3, State::kEdit},     {Btn::xbInsert, 3, 0, State::kInsert},
      {Btn::xbRefresh, 3, 3, State::kBrowse},
  };
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(TxbNavigator::DefaultCaption(c.button).toStdString());
    if (f.table.IsEditing()) f.table.Cancel();
    f.table.SetRecNo(c.startRecord);
    f.nav->UpdateButtons();
    QTest::mouseClick(f.Button(c.button), Qt::LeftButton);
    EXPECT_EQ(f.table.GetState(), c.state);
    if (c.state != State::kInsert) {
      EXPECT_EQ(f.table.RecNo(), c.record);
    }
    // Every action leaves the keyboard in the grid.
    EXPECT_TRUE(f.grid->hasFocus());
  }
  // Cancel drops the new record; Save writes an edit to the file.
  QTest::mouseClick(f.Button(Btn::xbCancel), Qt::LeftButton);
  EXPECT_EQ(f.table.GetState(), State::kBrowse);
  f.table.SetRecNo(4);
  QTest::mouseClick(f.Button(Btn::xbEdit), Qt::LeftButton);
  f.table.FieldByName("NAME").SetText("Dora");
  QTest::mouseClick(f.Button(Btn::xbPost), Qt::LeftButton);
  EXPECT_EQ(f.table.GetState(), State::kBrowse);
  EXPECT_EQ(OnDisk(f.dir), (std::vector<std::string>{"Ada", "Bea", "Cy", "Dora", "Eve"}));

  // Refresh shows what another handle appended.
  {
    TxbTable other;
    test::Place(other, f.dir, "nav.dbf");
    other.Open();
    other.Append();
    other.FieldByName("NAME").SetText("Fay");
    other.Post();
  }
  QTest::mouseClick(f.Button(Btn::xbRefresh), Qt::LeftButton);
  EXPECT_EQ(f.model.rowCount(), 6);
  EXPECT_TRUE(f.messages.shown.isEmpty());
}

TEST(Navigator, ButtonsFollowTheDataSetState) {
  Fixture f;
  // '1' per enabled button: first, prior, next, last, insert, edit, delete,
  // post, cancel, refresh.
  auto enabled = [](const Fixture& fx) {
    std::string s;
    for (Btn b : {Btn::xbFirst, Btn::xbPrior, Btn::xbNext, Btn::xbLast, Btn::xbInsert, Btn::xbEdit, Btn::xbDelete,
                  Btn::xbPost, Btn::xbCancel, Btn::xbRefresh})
      s += fx.Enabled(b) ? '1' : '0';
    return s;
  };
  f.table.First();  // at the beginning
  EXPECT_EQ(enabled(f), "0011111001");
  f.table.Next();  // in the middle
  EXPECT_EQ(enabled(f), "1111111001");
  f.table.Last();  // at the end
  EXPECT_EQ(enabled(f), "1100111001");
  f.table.Edit();  // editing: post and cancel, not a second edit
  EXPECT_EQ(enabled(f), "1100101111");
  f.table.Cancel();
  // An empty view (every record deleted and hidden) offers only a new record.
  Fixture empty;
  while (!empty.table.IsEmpty()) empty.table.Delete();
  EXPECT_EQ(enabled(empty), "0000100001");
  // A table that cannot be changed never offers to change it.
  Fixture ro(true);
  ro.table.Next();
  for (Btn b : {Btn::xbInsert, Btn::xbEdit, Btn::xbDelete, Btn::xbPost, Btn::xbCancel}) EXPECT_FALSE(ro.Enabled(b));
  EXPECT_TRUE(ro.Enabled(Btn::xbFirst));

  // Read-only mode hides the five changing buttons, and shows them again.
  f.nav->SetReadOnlyMode(true);
  for (int i = 0; i < kNavButtonCount; ++i) {
    const Btn b = static_cast<Btn>(i);
    const bool changes = b == Btn::xbInsert || b == Btn::xbEdit || b == Btn::xbDelete || b == Btn::xbPost ||
                         b == Btn::xbCancel;
    EXPECT_EQ(f.Button(b)->isVisible(), !changes) << i;
  }
  f.nav->SetReadOnlyMode(false);
  EXPECT_TRUE(f.Button(Btn::xbEdit)->isVisible());
  // A hidden button is not pressed by its key either.
  f.nav->SetVisibleButtons(NavButtons({Btn::xbFirst, Btn::xbNext}));
  EXPECT_FALSE(f.Key(Qt::Key_4, Qt::ControlModifier));
  EXPECT_TRUE(f.Button(Btn::xbLast)->isHidden());
}

TEST(Navigator, HintsNameTheirShortcuts) {
  const std::pair<Btn, const char*> cases[] = {
      {Btn::xbFirst, "First record (Ctrl+1)"},  {Btn::xbPrior, "Prior record (Ctrl+2)"},
      {Btn::xbNext, "Next record (Ctrl+3)"},    {Btn::xbLast, "Last record (Ctrl+4)"},
      {Btn::xbInsert, "Insert / Copy (Ctrl+5)"}, {Btn::xbEdit, "Edit record (Ctrl+6)"},
      {Btn::xbDelete, "Delete record (Ctrl+7)"}, {Btn::xbPost, "Save record (Ctrl+8)"},
      {Btn::xbCancel, "Cancel edit (Ctrl+9)"},   {Btn::xbFind, "Find / Step (Ctrl+0)"},
      {Btn::xbFilter, "Filter / Hide (Ctrl+-)"}, {Btn::xbPrint, "Print data (Ctrl+=)"},
      {Btn::xbRefresh, "Refresh data"},
  };
  TxbNavigator nav;
  for (const auto& [button, hint] : cases) {
    EXPECT_EQ(nav.Button(button)->toolTip().toStdString(), hint);
    EXPECT_EQ(nav.Button(button)->statusTip().toStdString(), hint);
  }
  // Own hints keep the shortcut; an empty line keeps the built-in text;
  // hints switched off leave no tooltip.
  nav.SetHints({QStringLiteral("To the top"), QString(), QStringLiteral("Onwards (Ctrl+3)")});
  EXPECT_EQ(nav.Button(Btn::xbFirst)->toolTip(), QStringLiteral("To the top (Ctrl+1)"));
  EXPECT_EQ(nav.Button(Btn::xbPrior)->toolTip(), QStringLiteral("Prior record (Ctrl+2)"));
  EXPECT_EQ(nav.Button(Btn::xbNext)->toolTip(), QStringLiteral("Onwards (Ctrl+3)"));
  nav.SetShowHints(false);
  EXPECT_TRUE(nav.Button(Btn::xbFirst)->toolTip().isEmpty());
  EXPECT_EQ(nav.Button(Btn::xbLast)->text(), QStringLiteral("Bottom"));
}

TEST(Navigator, GridKeysPressTheButtons) {
  Fixture f;
  QSignalSpy find(f.nav, &TxbNavigator::findClicked), findRight(f.nav, &TxbNavigator::findRightClicked),
      filter(f.nav, &TxbNavigator::filterClicked), filterAlt(f.nav, &TxbNavigator::filterAltClicked),
      filterRight(f.nav, &TxbNavigator::filterRightClicked), print(f.nav, &TxbNavigator::printClicked);
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    bool used;
    int record;  // afterwards; 0: not checked
    State state;
  };
  const auto ctrl = Qt::ControlModifier;
  const auto shiftCtrl = Qt::ShiftModifier | Qt::ControlModifier;
  const Case cases[] = {
      {Qt::Key_4, ctrl, true, 5, State::kBrowse},      // last
      {Qt::Key_3, ctrl, false, 5, State::kBrowse},     // next: disabled at the end
      {Qt::Key_2, ctrl, true, 4, State::kBrowse},      // prior
      {Qt::Key_1, ctrl, true, 1, State::kBrowse},      // first
      {Qt::Key_3, ctrl, true, 2, State::kBrowse},      // next
      {Qt::Key_6, ctrl, true, 2, State::kEdit},        // edit
      {Qt::Key_9, ctrl, true, 2, State::kBrowse},      // cancel
      {Qt::Key_5, ctrl, true, 0, State::kInsert},      // insert
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(f.Key(c.key, c.mods), c.used);
    EXPECT_EQ(f.table.GetState(), c.state);
    if (c.record != 0) {
      EXPECT_EQ(f.table.RecNo(), c.record);
    }
  }
  EXPECT_TRUE(f.Key(Qt::Key_9, ctrl));
  EXPECT_EQ(f.table.GetState(), State::kBrowse);

  // The commands of the other buttons are raised as signals; the shifted
  // keys arrive as the layout types them.
  EXPECT_TRUE(f.Key(Qt::Key_0, ctrl));
  EXPECT_TRUE(f.Key(Qt::Key_Minus, ctrl));
  EXPECT_TRUE(f.Key(Qt::Key_Minus, Qt::AltModifier | Qt::ControlModifier));
  EXPECT_TRUE(f.Key(Qt::Key_ParenRight, shiftCtrl));
  EXPECT_TRUE(f.Key(Qt::Key_Underscore, shiftCtrl));
  EXPECT_TRUE(f.Key(Qt::Key_Equal, ctrl));
  EXPECT_EQ(find.count(), 1);
  EXPECT_EQ(filter.count(), 1);
  EXPECT_EQ(filterAlt.count(), 1);
  EXPECT_EQ(findRight.count(), 1);
  EXPECT_EQ(filterRight.count(), 1);
  EXPECT_EQ(print.count(), 1);
  // Keys that are not the navigator's stay with the grid.
  EXPECT_FALSE(f.Key(Qt::Key_1, Qt::NoModifier));
  EXPECT_FALSE(f.Key(Qt::Key_C, ctrl));
  // Shift+Del and Ctrl+Del delete only where no grid has the keys first.
  EXPECT_FALSE(f.Key(Qt::Key_Delete, Qt::ShiftModifier));
  EXPECT_EQ(f.table.RecordCount(), 5);
}

TEST(Navigator, RightClickOnInsertAppendsACopy) {
  Fixture f;
  // By the mouse and by Shift+Ctrl+5 (typed as '%'): each copy is the
  // second record, memo included, and waits to be saved.
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way);
    f.table.SetRecNo(2);
    const std::string qty = f.table.FieldByName("QTY").Text();
    if (way == 0) QTest::mouseClick(f.Button(Btn::xbInsert), Qt::RightButton);
    else EXPECT_TRUE(f.Key(Qt::Key_Percent, Qt::ShiftModifier | Qt::ControlModifier));
    ASSERT_EQ(f.table.GetState(), State::kInsert);
    EXPECT_EQ(f.Name(), "Bea");
    EXPECT_EQ(f.table.FieldByName("QTY").Text(), qty);
    EXPECT_EQ(f.table.FieldByName("NOTES").Text(), "likes tea");
    QTest::mouseClick(f.Button(Btn::xbPost), Qt::LeftButton);
  }
  EXPECT_EQ(OnDisk(f.dir), (std::vector<std::string>{"Ada", "Bea", "Cy", "Dee", "Eve", "Bea", "Bea"}));
  TxbTable t;
  test::Place(t, f.dir, "nav.dbf");
  t.Open();
  t.SetRecNo(7);
  EXPECT_EQ(t.FieldByName("NOTES").Text(), "likes tea");
  // Right clicks on buttons without a second action do nothing.
  f.table.SetRecNo(3);
  QTest::mouseClick(f.Button(Btn::xbNext), Qt::RightButton);
  EXPECT_EQ(f.table.RecNo(), 3);
}

TEST(Navigator, DeleteAsksUnlessShiftIsHeld) {
  struct Case {
    const char* what;
    QList<bool> answers;
    Qt::KeyboardModifiers mods;
    bool asked;
    std::vector<std::string> disk;
  };
  const Case cases[] = {
      {"No keeps it", {false}, Qt::NoModifier, true, {"Ada", "Bea", "Cy", "Dee", "Eve"}},
      {"Yes deletes", {true}, Qt::NoModifier, true, {"Ada", "*Bea", "Cy", "Dee", "Eve"}},
      {"Shift deletes at once", {}, Qt::ShiftModifier, false, {"Ada", "*Bea", "Cy", "Dee", "Eve"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.table.SetRecNo(2);
    f.messages.answers = c.answers;
    QTest::mouseClick(f.Button(Btn::xbDelete), Qt::LeftButton, c.mods);
    ASSERT_EQ(f.messages.shown.size(), c.asked ? 1 : 0);
    if (c.asked) {
      EXPECT_EQ(f.messages.shown[0].text, QStringLiteral("Delete record?"));
    }
    EXPECT_EQ(OnDisk(f.dir), c.disk);
    EXPECT_EQ(f.model.rowCount(), c.disk[1][0] == '*' ? 4 : 5);
  }
  // Without ConfirmDelete no question either.
  Fixture f;
  f.nav->SetConfirmDelete(false);
  f.table.SetRecNo(5);
  QTest::mouseClick(f.Button(Btn::xbDelete), Qt::LeftButton);
  EXPECT_TRUE(f.messages.shown.isEmpty());
  EXPECT_EQ(OnDisk(f.dir).back(), "*Eve");
}

TEST(Navigator, DeleteRemovesExactlyTheSelectedRows) {
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    Fixture f;
    f.grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    f.grid->setCurrentIndex(f.model.index(0, 0));
    // Rows of Bea, Dee and Eve; the current row (Ada) is not among them.
    f.grid->selectionModel()->clearSelection();
    for (int row : {1, 3, 4})
      f.grid->selectionModel()->select(f.model.index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    f.messages.answers = {yes};
    QTest::mouseClick(f.Button(Btn::xbDelete), Qt::LeftButton);
    ASSERT_EQ(f.messages.shown.size(), 1);
    EXPECT_EQ(f.messages.shown[0].text, QStringLiteral("Delete all selected records?"));
    if (!yes) {
      EXPECT_EQ(OnDisk(f.dir), (std::vector<std::string>{"Ada", "Bea", "Cy", "Dee", "Eve"}));
      continue;
    }
    EXPECT_EQ(OnDisk(f.dir), (std::vector<std::string>{"Ada", "*Bea", "Cy", "*Dee", "*Eve"}));
    ASSERT_EQ(f.model.rowCount(), 2);
    EXPECT_EQ(f.model.index(1, 0).data().toString(), QStringLiteral("Cy"));
    // The record that was current stays current; the selection is gone.
    EXPECT_EQ(f.Name(), "Ada");
    EXPECT_FALSE(f.grid->selectionModel()->hasSelection());
  }
}

TEST(Navigator, RightClickOnFilterRestoresTheNaturalOrder) {
  Fixture f;
  TxbTable::TagOptions descending;
  descending.descending = true;
  f.table.CreateTag(f.dir.File("nav.cdx"), "NAMED", descending, "", "UPPER(NAME)");
  f.table.SetIndexName("NAMED");
  f.model.Refresh();
  EXPECT_EQ(f.model.index(0, 0).data().toString(), QStringLiteral("Eve"));
  QSignalSpy columns(f.nav, &TxbNavigator::filterRightClicked);
  QTest::mouseClick(f.Button(Btn::xbFilter), Qt::RightButton);
  EXPECT_EQ(f.table.IndexName(), "");
  EXPECT_EQ(f.model.index(0, 0).data().toString(), QStringLiteral("Ada"));
  EXPECT_EQ(columns.count(), 1);
}

TEST(Navigator, WithoutADataSetItSteersTheGridRows) {
  QTableWidget list(4, 1);
  TxbNavigator nav;
  nav.SetLocateGrid(&list);
  QSignalSpy clicked(&nav, &TxbNavigator::clicked);
  list.setCurrentCell(0, 0);
  EXPECT_FALSE(nav.Button(Btn::xbPrior)->isEnabled());
  nav.BtnClick(Btn::xbLast);
  EXPECT_EQ(list.currentRow(), 3);
  EXPECT_FALSE(nav.Button(Btn::xbNext)->isEnabled());
  nav.BtnClick(Btn::xbPrior);
  EXPECT_EQ(list.currentRow(), 2);
  // Delete is the owner's: it only hears of the click.
  nav.SetConfirmDelete(false);
  nav.BtnClick(Btn::xbDelete);
  ASSERT_EQ(clicked.count(), 3);
  EXPECT_EQ(clicked.last().at(0).value<TxbNavigateBtn>(), Btn::xbDelete);
  EXPECT_EQ(list.rowCount(), 4);
}

TEST(Navigator, LeftAndRightMoveTheFocusAlongTheRow) {
  Fixture f;
  f.nav->SetReadOnlyMode(true);  // skips the hidden buttons
  f.table.SetRecNo(3);
  f.nav->setFocus();  // the row's one tab stop
  ASSERT_TRUE(f.Button(Btn::xbFirst)->hasFocus());
  for (int i = 0; i < 4; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_TRUE(f.Button(Btn::xbFind)->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
  ASSERT_TRUE(f.Button(Btn::xbLast)->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(f.table.RecNo(), 5);
}

TEST(Navigator, BeforeActionMayStopAnAction) {
  Fixture f;
  QSignalSpy clicked(f.nav, &TxbNavigator::clicked);
  std::vector<Btn> seen;
  f.nav->beforeAction = [&](Btn b) {
    seen.push_back(b);
    return b != Btn::xbDelete;  // as an owner that deletes its own way
  };
  f.table.SetRecNo(2);
  QTest::mouseClick(f.Button(Btn::xbDelete), Qt::LeftButton, Qt::ShiftModifier);
  QTest::mouseClick(f.Button(Btn::xbNext), Qt::LeftButton);
  EXPECT_EQ(seen, (std::vector<Btn>{Btn::xbDelete, Btn::xbNext}));
  EXPECT_EQ(OnDisk(f.dir)[1], "Bea");  // not deleted
  EXPECT_EQ(f.table.RecNo(), 3);
  ASSERT_EQ(clicked.count(), 1);  // only the action that ran
  EXPECT_EQ(clicked.at(0).at(0).value<TxbNavigateBtn>(), Btn::xbNext);
}

TEST(Navigator, RefreshSavesAPendingEdit) {
  Fixture f;
  f.table.SetRecNo(1);
  f.table.Edit();
  f.table.FieldByName("NAME").SetText("Abe");
  QTest::mouseClick(f.Button(Btn::xbRefresh), Qt::LeftButton);
  EXPECT_EQ(f.table.GetState(), State::kBrowse);
  EXPECT_EQ(OnDisk(f.dir).front(), "Abe");
}

// The main window hands the grid's keys to its navigator, which follows the
// open table; printing stays hidden until there is an export to print to.
TEST(NavigatorInMainWindow, GridKeysReachTheNavigator) {
  test::TempDir dir;
  BuildTable(dir);
  TkmIniFile settings("Kelmora", dir.File("Kelmora.ini"));
  TkmScriptedMessages messages;
  SetMessages(&messages);
  {
    TfmKelmora w(TkmWindowSetup{.settings = &settings,
                                .programFolder = dir.path() + "/",
                                .settingsFolder = dir.path() + "/",
                                .startFolder = dir.path()});
    w.resize(1000, 600);
    w.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Activated(); }));
    ASSERT_TRUE(w.OpenFile(QString::fromStdString(dir.File("nav.dbf"))));
    auto* grid = w.findChild<QTableView*>(QStringLiteral("xbGrd"));
    auto* nav = w.findChild<TxbNavigator*>(QStringLiteral("xbNav"));
    ASSERT_NE(nav, nullptr);
    EXPECT_TRUE(nav->Button(Btn::xbPrint)->isHidden());
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_4, Qt::ControlModifier);
    EXPECT_EQ(w.Table().RecNo(), 5);
    EXPECT_EQ(grid->currentIndex().row(), 4);
    EXPECT_FALSE(nav->Button(Btn::xbNext)->isEnabled());
    messages.answers = {true};
    QTest::keyClick(grid, Qt::Key_7, Qt::ControlModifier);
    ASSERT_EQ(messages.shown.size(), 1);
    EXPECT_EQ(messages.shown[0].text, QStringLiteral("Delete record?"));
    // Find and Filter open their dialogs; cancelled, they leave the table
    // where it was (the offer of a tag declined as well).
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    closer.start();
    for (Btn b : {Btn::xbFind, Btn::xbFilter}) {
      const int64_t at = w.Table().RecNo();
      QTest::mouseClick(nav->Button(b), Qt::LeftButton);
      EXPECT_EQ(w.Table().RecNo(), at);
      EXPECT_FALSE(w.Table().RangeActive());
    }
  }
  SetMessages(nullptr);
  // Read once the window let go of the table.
  EXPECT_EQ(OnDisk(dir).back(), "*Eve");
}

// The history dialog's navigator steers its list of folders.
TEST(NavigatorInHistory, MovesDeletesAndFinds) {
  test::TempDir dir;
  TkmHistory history(dir.path() + "/");
  history.Load(dir.path());
  for (const char* folder : {"/x/one", "/x/two", "/x/three"}) history.Visit(folder);
  {
    TfmHistory dialog(history);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* nav = dialog.findChild<TxbNavigator*>(QStringLiteral("HistoryNav"));
    QTableWidget* list = dialog.List();
    ASSERT_EQ(list->rowCount(), 4);
    EXPECT_TRUE(nav->Button(Btn::xbEdit)->isHidden());
    QTest::mouseClick(nav->Button(Btn::xbLast), Qt::LeftButton);
    EXPECT_EQ(list->currentRow(), 3);
    QTest::mouseClick(nav->Button(Btn::xbPrior), Qt::LeftButton);
    EXPECT_EQ(list->currentRow(), 2);
    // Delete removes the entry at once, by the button and by Ctrl+7.
    const QString gone = list->item(2, 0)->text();
    QTest::mouseClick(nav->Button(Btn::xbDelete), Qt::LeftButton);
    EXPECT_EQ(list->rowCount(), 3);
    QTest::keyClick(list, Qt::Key_7, Qt::ControlModifier);
    EXPECT_EQ(list->rowCount(), 2);
    EXPECT_EQ(history.Entries().size(), 2u);
    for (const auto& entry : history.Entries()) EXPECT_NE(QString::fromStdString(entry.folder), gone);
    // Find hands the keyboard to the filter line.
    QTest::mouseClick(nav->Button(Btn::xbFind), Qt::LeftButton);
    auto* filter = dialog.findChild<QLineEdit*>(QStringLiteral("edtFilter"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return filter->hasFocus(); }, 1000));
  }
  history.Close();
}

TEST(Navigator, Screenshot) {
  Fixture f;
  f.table.SetRecNo(3);
  f.nav->SetFlat(true);
  for (bool captions : {true, false}) {
    f.nav->SetShowCaption(captions);
    QApplication::processEvents();
    EXPECT_TRUE(test::SaveScreenshot(
        &f.window, test::ScaledName(captions ? QStringLiteral("navigator") : QStringLiteral("navigator-icons"))));
  }
  // Too narrow for the captions: the glyphs stay whole.
  f.nav->SetShowCaption(true);
  f.window.resize(460, 200);
  QApplication::processEvents();
  EXPECT_LE(f.window.width(), 460);
  EXPECT_TRUE(test::SaveScreenshot(&f.window, test::ScaledName(QStringLiteral("navigator-narrow"))));
}

}  // namespace
}  // namespace kelmora
