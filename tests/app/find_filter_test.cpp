// Find, range, condition filter and incremental search in the running main
// window over real tables on disk: the navigator's buttons and keys, the
// dialogs answered as a user would, and what the grid and the status bar
// show afterwards.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/filter_dialog.h"
#include "app/find_commands.h"
#include "app/find_dialogs.h"
#include "app/grid_commands.h"
#include "app/keys_menu.h"
#include "app/navigator.h"
#include "app/search_popup.h"
#include "browse_fixture.h"
#include "dataset/mem_data_set.h"

namespace kelmora {
namespace {

using Btn = TxbNavigateBtn;
using test::Shot;

// Answers the next modal dialog of type T (exec() blocks the test, so the
// answer comes from a timer once the dialog is up).
template <typename T>
void WhenShown(std::function<void(T*)> answer) {
  // The timer has no parent, so it outlives this call. It checks every 10 ms until a visible modal
  // of type T is active, then stops, deletes itself and answers. Each call therefore answers one
  // dialog.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    // A modal of another type, or one not yet visible, is skipped and tried again on the next
    // tick. This lets answers for different dialog types wait side by side.
    if (dialog == nullptr || !dialog->isVisible()) return;
    // The timer is stopped before the answer runs, so an event loop started inside the answer
    // cannot fire this timer again for the same dialog.
    timer->stop();
    timer->deleteLater();
    answer(dialog);
  });
  timer->start();
}

// Text forms of one record's values, put into the table through SetValue, SetText and
// SetFieldText.
struct Person {
  const char* name;
  const char* age;
  const char* born;  // yyyymmdd
};
// The five people in record order. The mixed case ("smythe" beside "Smith") and Baker's fractional
// age are what the find and filter cases below rely on.
const Person kPeople[] = {
    {"Adams", "25", "19990105"}, {"Smith", "41", "19830612"}, {"Baker", "12.5", "20120301"},
    {"smythe", "35", "19890920"}, {"Zorn", "67", "19570430"},
};

class FindFilterTest : public test::BrowseTest {
 protected:
  // people.dbf (FoxPro 2) with tags on UPPER(NAME), AGE and BORN in people.cdx.
  QString People(bool tags = true) {
    // Each of the 5 records is filled from kPeople[i] by the callback. AGE is declared with one
    // decimal so that Baker's 12.5 is kept.
    const QString path = MakeTable(QStringLiteral("people.dbf"), TCreateDbfType::FoxPro2,
                                   {"NAME;C;20;0", "AGE;N;5;1", "BORN;D;8;0"}, 5, [](TxbTable& t, int i) {
                                     t.FieldByName("NAME").SetValue(TkmValue::Text(kPeople[i].name));
                                     t.FieldByName("AGE").SetText(kPeople[i].age);
                                     t.FieldByName("BORN").SetValue(TkmValue::Date(0));
                                     t.SetFieldText("BORN", kPeople[i].born);
                                   });
    // A separate table object adds the tags and is closed again, so the window later opens the
    // file with all three tags in people.cdx.
    if (tags) {
      TxbTable t;
      t.SetDatabaseName(Path(QStringLiteral("data")) + "/");
      t.SetTableName("people.dbf");
      t.Open();
      // Keying on UPPER(NAME) orders names without regard to case: ADAMS, BAKER, SMITH, SMYTHE,
      // ZORN.
      t.CreateTag("people.cdx", "NAME", {}, "", "UPPER(NAME)");
      t.CreateTag("people.cdx", "AGE", {}, "", "AGE");
      t.CreateTag("people.cdx", "BORN", {}, "", "BORN");
      t.Close();
    }
    return path;
  }

  // Brings the shared window forward and opens the table. Pending events are flushed so the grid
  // is built, and the grid gets focus so key clicks reach it.
  TfmKelmora& Open(const QString& table) {
    TfmKelmora& window = Window();
    window.activateWindow();
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros only compile in functions
    // that return void.
    EXPECT_TRUE(window.OpenFile(table));
    QApplication::processEvents();
    Grid()->setFocus();
    return window;
  }
  // The grid and navigator are looked up by their object names in the main window.
  QTableView* Grid() const { return window_->findChild<QTableView*>(QStringLiteral("xbGrd")); }
  TxbNavigator* Nav() const { return window_->findChild<TxbNavigator*>(QStringLiteral("xbNav")); }
  TxbTable& Table() const { return window_->Table(); }
  // Events are processed after moving the cell so the table's current record follows the grid
  // before the test reads it.
  void GoTo(int row, int column) {
    Grid()->setCurrentIndex(Grid()->model()->index(row, column));
    QApplication::processEvents();
  }
  // Read from the table's current record, not from the grid. It is trimmed because the C field is
  // padded to its 20 characters.
  QString CurrentName() const { return QString::fromStdString(Table().FieldByName("NAME").Text()).trimmed(); }
  // What the grid shows in column 0 for every row, read after pending events so a new filter or
  // range is already applied.
  QStringList Names() const {
    QApplication::processEvents();
    QStringList names;
    for (int row = 0; row < Grid()->model()->rowCount(); ++row)
      names << Grid()->model()->index(row, 0).data().toString().trimmed();
    return names;
  }
};

TEST_F(FindFilterTest, IncrementalSearchMovesAsYouTypeAndEscReturns) {
  Open(People());
  GoTo(0, 0);  // Adams, in record order
  // A right-click on the find button opens the incremental search pop-up rather than the find
  // dialog.
  Nav()->BtnRightClick(Btn::xbFind);
  TfrmSearch* popup = window_->FindCommands().SearchPopup();
  ASSERT_NE(popup, nullptr);
  // The column's tag orders the grid while the pop-up searches.
  EXPECT_EQ(Table().IndexName(), "NAME");
  // The pop-up starts with the current cell's text.
  EXPECT_EQ(popup->Edit()->text(), QStringLiteral("Adams"));
  popup->Edit()->clear();
  // In UPPER(NAME) order, "s" lands on the first name starting with S, which is Smith. Adding "my"
  // gives "smy", which only smythe matches.
  QTest::keyClicks(popup->Edit(), QStringLiteral("s"));
  EXPECT_EQ(CurrentName(), QStringLiteral("Smith"));
  QTest::keyClicks(popup->Edit(), QStringLiteral("my"));
  EXPECT_EQ(CurrentName(), QStringLiteral("smythe"));
  Shot(window_.get(), QStringLiteral("find-incremental-search"));
  // Escape goes back to the record where the search began, Adams, and closes the pop-up.
  QTest::keyClick(popup->Edit(), Qt::Key_Escape);
  EXPECT_EQ(CurrentName(), QStringLiteral("Adams"));
  QApplication::processEvents();
  // Checked after events are processed, so the closed pop-up is no longer reported and focus is
  // back on the grid.
  EXPECT_EQ(window_->FindCommands().SearchPopup(), nullptr);
  EXPECT_EQ(window_->focusWidget(), Grid());

  // Enter keeps the place; the grid's current row follows the table.
  Nav()->BtnRightClick(Btn::xbFind);
  popup = window_->FindCommands().SearchPopup();
  ASSERT_NE(popup, nullptr);
  popup->Edit()->clear();
  // "zo" finds Zorn, the last name in the tag's order.
  QTest::keyClicks(popup->Edit(), QStringLiteral("zo"));
  QTest::keyClick(popup->Edit(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(CurrentName(), QStringLiteral("Zorn"));
  // The grid's current cell shows the same record the table is on.
  EXPECT_EQ(Grid()->currentIndex().data().toString().trimmed(), QStringLiteral("Zorn"));
}

TEST_F(FindFilterTest, IndexFilesChosenInTheDialogOpenWithTheTable) {
  const QString path = MakeTable(QStringLiteral("plain.dbf"), TCreateDbfType::DbaseIII, {"NAME;C;10;0", "CITY;C;10;0"},
                                 3, [](TxbTable& t, int i) {
                                   // NAME gets "C", "B", "A" and CITY gets "A", "B", "C" for
                                   // records 0 to 2, so the two index files give opposite orders.
                                   t.FieldByName("NAME").SetText(std::string(1, static_cast<char>('C' - i)));
                                   t.FieldByName("CITY").SetText(std::string(1, static_cast<char>('A' + i)));
                                 });
  {
    TxbTable t;
    t.SetDatabaseName(Path(QStringLiteral("data")) + "/");
    t.SetTableName("plain.dbf");
    t.SetExclusive(true);  // single-order files are made only so
    t.Open();
    // Each NDX file holds one order, named after its field.
    t.CreateTag(Path(QStringLiteral("data/NAME.NDX")), "NAME", {}, "", "NAME");
    t.CreateTag(Path(QStringLiteral("data/CITY.NDX")), "CITY", {}, "", "CITY");
    t.Close();
  }
  // Index files are chosen by hand only while the program attaches them.
  settings_->WriteString("DbfNonCompoundIdx", "0");
  Open(path);
  // Answered before the key is pressed, because the dialog's exec() blocks the trigger below.
  WhenShown<TxBaseInd>([](TxBaseInd* dialog) {
    // Both files were made with the table, so both are attached already.
    EXPECT_TRUE(dialog->Available().isEmpty());
    ASSERT_EQ(dialog->Selected(), (QStringList{"NAME.NDX", "CITY.NDX"}));
    // Item 1 of the selected list is CITY.NDX. MoveSelected(false) moves it back to the available
    // list.
    dialog->DstList()->item(1)->setSelected(true);
    dialog->MoveSelected(false);
    EXPECT_EQ(dialog->Available(), QStringList{"CITY.NDX"});
    EXPECT_EQ(dialog->Selected(), QStringList{"NAME.NDX"});
    Shot(dialog, QStringLiteral("find-index-files-window"));
    dialog->accept();
  });
  window_->findChild<TkmKeysMenu*>()->ActionFor(QStringLiteral("Shift+Ctrl+I"))->trigger();
  ASSERT_TRUE(Table().Active());
  // Only the NAME order remains attached. Tag numbers here start at 1.
  ASSERT_EQ(Table().TagCount(), 1);
  EXPECT_EQ(Table().TagName(1), "NAME");
}

TEST_F(FindFilterTest, FindSeeksAPrefixOnTheUpperTagAndAnExactNumber) {
  Open(People());
  // The model tester checks the grid model's rules while the tests run and reports breaks as
  // warnings instead of failing at once.
  QAbstractItemModelTester tester(Grid()->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
  // NAME: the tag on UPPER(NAME) takes "smi" as the start of SMITH.
  GoTo(0, 0);
  // The answer is queued before the button click, because the click blocks in the dialog's exec().
  WhenShown<TfrmFindDBF>([](TfrmFindDBF* dialog) {
    // The dialog proposes the current cell's text.
    EXPECT_EQ(dialog->Edit()->text(), QStringLiteral("Adams"));
    dialog->Edit()->setText(QStringLiteral("smi"));
    Shot(dialog, QStringLiteral("find-search-window"));
    dialog->accept();
  });
  Nav()->BtnClick(Btn::xbFind);
  EXPECT_EQ(CurrentName(), QStringLiteral("Smith"));
  // Finding in a column switches the table to that column's tag and puts the sort marker on column
  // 0.
  EXPECT_EQ(Table().IndexName(), "NAME");
  EXPECT_EQ(Grid()->horizontalHeader()->sortIndicatorSection(), 0);
  EXPECT_EQ(Grid()->currentIndex().data().toString().trimmed(), QStringLiteral("Smith"));
  EXPECT_EQ(window_->focusWidget(), Grid());

  // AGE: "12,5" is the number 12.5 whatever the separator; a missing
  // number says so and goes back to where the find began.
  const struct {
    const char* typed;
    const char* found;
    const char* message;
  } kCases[] = {{"12,5", "Baker", nullptr}, {"41", "Smith", nullptr}, {"99", "Smith", "Exact match value not found: \"99\""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typed);
    messages_.shown.clear();
    // Same row, AGE column, so the find uses the AGE tag.
    GoTo(Grid()->currentIndex().row(), 1);
    const QString typed = QString::fromLatin1(c.typed);
    // typed is captured by value because the lambda is kept in the timer's slot after this
    // statement.
    WhenShown<TfrmFindDBF>([typed](TfrmFindDBF* dialog) {
      dialog->Edit()->setText(typed);
      dialog->accept();
    });
    Nav()->BtnClick(Btn::xbFind);
    EXPECT_EQ(CurrentName(), QString::fromLatin1(c.found));
    EXPECT_EQ(Table().IndexName(), "AGE");
    EXPECT_EQ(Grid()->horizontalHeader()->sortIndicatorSection(), 1);
    if (c.message) {
      ASSERT_EQ(messages_.shown.size(), 1);
      EXPECT_EQ(messages_.shown[0].text, QString::fromUtf8(c.message));
    } else {
      // The streamed text is only evaluated when the check fails, and then shown holds at least
      // one message.
      EXPECT_TRUE(messages_.shown.isEmpty()) << messages_.shown[0].text.toStdString();
    }
  }
}

TEST_F(FindFilterTest, DateRangeShowsItsRowsUntilTheFilterIsGivenAgain) {
  Open(People());
  GoTo(1, 2);  // Smith's birthday
  // The range's bounds are compared with the grid's display text for the date.
  const QString born = Grid()->currentIndex().data().toString().trimmed();
  WhenShown<TfrmFilterDBF>([born](TfrmFilterDBF* dialog) {
    // The dialog proposes the current value as both bounds, so accepting it keeps only equal
    // dates.
    EXPECT_EQ(dialog->Minimum(), born);
    EXPECT_EQ(dialog->Maximum(), born);
    dialog->TryAccept();
  });
  Nav()->BtnClick(Btn::xbFilter);
  EXPECT_EQ(Names(), QStringList{"Smith"});
  EXPECT_TRUE(Table().RangeActive());
  // Status panel 3 marks an active range as "[Filter]".
  EXPECT_TRUE(window_->PanelText(3).contains(QStringLiteral("[Filter]"))) << window_->PanelText(3).toStdString();
  // The range uses the BORN tag, so the sort marker moves to column 2.
  EXPECT_EQ(Grid()->horizontalHeader()->sortIndicatorSection(), 2);
  Shot(window_.get(), QStringLiteral("find-range-window"));
  // The filter command again removes the range without asking.
  Nav()->BtnClick(Btn::xbFilter);
  EXPECT_FALSE(Table().RangeActive());
  EXPECT_EQ(Names().size(), 5);
  EXPECT_FALSE(window_->PanelText(3).contains(QStringLiteral("[Filter]")));
  // No message means the range was removed without a question.
  EXPECT_TRUE(messages_.shown.isEmpty());
}

TEST_F(FindFilterTest, ConditionGridFiltersTheGridToTheMatchingRows) {
  Open(People());
  GoTo(0, 0);
  WhenShown<TfrmFilterDlg>([](TfrmFilterDlg* dialog) {
    // One condition row per field: NAME, AGE and BORN.
    ASSERT_EQ(dialog->Rows().size(), 3u);
    EXPECT_EQ(dialog->Rows()[0].dispLabel, QStringLiteral("NAME"));
    // A row's hidden value is the current record's value for that field.
    EXPECT_EQ(dialog->Rows()[0].hiddenValue, QStringLiteral("Adams"));
    TkmConditionModel* rows = dialog->Model();
    rows->setData(rows->index(0, TkmConditionModel::kValue), QStringLiteral("Sm"));
    rows->setData(rows->index(1, TkmConditionModel::kCriteria), QStringLiteral(">"));
    rows->setData(rows->index(1, TkmConditionModel::kValue), QStringLiteral("30"));
    Shot(dialog, QStringLiteral("find-condition-window"));
    // Finish(false) applies the conditions directly; the retry test below calls Finish(true)
    // instead, which leads to the text dialog.
    dialog->Finish(false);
  });
  // Alt+Ctrl+- from the grid: the navigator's filter with Alt.
  QTest::keyClick(Grid(), Qt::Key_Minus, Qt::AltModifier | Qt::ControlModifier);
  // The text value gets a trailing wildcard, and the BORN row, which has no value, is left out.
  // Smith (41) and smythe (35) pass both conditions. Adams (25) fails the name condition.
  EXPECT_EQ(Table().Filter(), "(NAME = 'Sm*') and (AGE > 30)");
  EXPECT_TRUE(Table().Filtered());
  EXPECT_EQ(Names(), (QStringList{"Smith", "smythe"}));
  // A condition filter is marked "[SQL-Filter]", unlike the "[Filter]" of a range.
  EXPECT_TRUE(window_->PanelText(3).contains(QStringLiteral("[SQL-Filter]")));
  Shot(window_.get(), QStringLiteral("find-condition-filtered"));
  // The same keys switch it off.
  QTest::keyClick(Grid(), Qt::Key_Minus, Qt::AltModifier | Qt::ControlModifier);
  EXPECT_FALSE(Table().Filtered());
  EXPECT_EQ(Names().size(), 5);
  EXPECT_FALSE(window_->PanelText(3).contains(QStringLiteral("[SQL-Filter]")));
}

TEST_F(FindFilterTest, EditedFilterIsRetriedInOtherCasesThenReportedEmpty) {
  Open(People());
  const struct {
    const char* text;
    int rows;
    const char* message;
  } kCases[] = {
      // Found only once the text is in title case.
      {"AT('SMITH', NAME) > 0", 1, nullptr},
      {"NAME = 'Nobody'", 5, "Result of filter is empty!"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    messages_.shown.clear();
    // Finish(true) on the condition dialog goes on to the text dialog. Both answers are queued
    // here, and each timer waits for its own dialog type.
    WhenShown<TfrmFilterDlg>([](TfrmFilterDlg* dialog) { dialog->Finish(true); });
    const QString text = QString::fromLatin1(c.text);
    WhenShown<TfrmFilterDlg2>([text](TfrmFilterDlg2* dialog) {
      dialog->Memo()->setPlainText(text);
      dialog->accept();
    });
    // The local menu's "Filter" is the navigator's Alt-click on a table.
    window_->PrepareLocalMenu(Grid());
    window_->LocalMenu().Item(TkmCommand::kFilter)->trigger();
    // For the empty result no filter stays on, so all 5 records remain in view.
    EXPECT_EQ(Names().size(), c.rows);
    if (c.message) {
      EXPECT_FALSE(Table().Filtered());
      EXPECT_EQ(Shown(TkmMessageKind::kWarning), QStringList{QString::fromLatin1(c.message)});
    } else {
      EXPECT_TRUE(Table().Filtered());
      EXPECT_EQ(Names(), QStringList{"Smith"});
      // The filter kept is the title-case retry, not the text that was typed.
      EXPECT_EQ(Table().Filter(), "At('Smith', Name) > 0");
      // Off again for the next case.
      window_->LocalMenu().Item(TkmCommand::kFilter)->trigger();
    }
  }
}

// The data sets other than DBF tables: find by Locate, filter by text.
TEST_F(FindFilterTest, InMemoryDataSetFindsThroughLocate) {
  // A plain data set with two rows, opened without any window, so the find has no tag to seek on.
  TkmMemDataSet data;
  data.SetFieldDefs({{.name = "NAME", .fieldClass = TkmFieldClass::kString, .size = 20},
                     {.name = "AGE", .fieldClass = TkmFieldClass::kInteger}});
  data.SetRows({{TkmValue::Text("Adams"), TkmValue::Integer(25)}, {TkmValue::Text("Smith"), TkmValue::Integer(41)}});
  data.Open();
  WhenShown<TfrmFindDBF>([](TfrmFindDBF* dialog) {
    dialog->Edit()->setText(QStringLiteral("smi"));
    dialog->accept();
  });
  // "smi" finds Smith, so Locate here matches a prefix without regard to case.
  EXPECT_TRUE(FindInDataSet(data, data.FieldByName("NAME")));
  EXPECT_EQ(data.FieldByName("NAME").Text(), "Smith");
  WhenShown<TfrmFindDBF>([](TfrmFindDBF* dialog) {
    dialog->Edit()->setText(QStringLiteral("nobody"));
    dialog->accept();
  });
  EXPECT_FALSE(FindInDataSet(data, data.FieldByName("NAME")));
  // A failed find leaves the record where it was and shows an information message instead of an
  // error.
  EXPECT_EQ(data.FieldByName("NAME").Text(), "Smith");
  EXPECT_EQ(Shown(TkmMessageKind::kInformation), QStringList{"Search value not found"});
}

}  // namespace
}  // namespace kelmora
