// The find and filter dialogs on their own, on the offscreen platform: what
// their controls do with the keyboard and the mouse, what they hand back,
// and a picture of each.

#include "app/find_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "app/filter_dialog.h"
#include "app/message_box.h"
#include "app/navigator.h"
#include "app/search_popup.h"
#include "gui_test_support.h"

namespace kelmora {
namespace {

// Runs the find, range, index file, condition grid, filter text and search popup dialogs on their
// own with simulated keys and clicks. Each test then checks the rows, values and dialog result
// handed back, and most save a screenshot. Items, TypeIntoCell, ButtonNamed and PeopleRows are
// shared helpers. They read list texts, type into a grid cell, find buttons by object name and
// build three condition rows. The text dialog test sends messages to a scripted recorder and
// resets it at the end.
QStringList Items(QListWidget* list) {
  QStringList names;
  for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
  return names;
}

// Types into the grid's current cell: the first key opens the editor, the
// rest goes to it.
void TypeIntoCell(QTableView* grid, const QString& text) {
  QTest::keyClicks(grid, text.left(1));
  // The editor opened by the first key has focus, so the rest is sent to whatever widget holds
  // focus.
  QTest::keyClicks(QApplication::focusWidget(), text.mid(1));
}

QPushButton* ButtonNamed(QWidget* dialog, const char* name) {
  // Returns null if no button has that name, and the tests use the result without checking.
  return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
}

TEST(FindDialogs, SearchShowsTheLabelAndTheValue) {
  // The label passed ends in a blank, and the dialog adds the colon after it.
  TfrmFindDBF dialog(QStringLiteral("\"Name\" "), QStringLiteral("Smith"));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Search"));
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("lblFindValue"))->text(), QStringLiteral("\"Name\" :"));
  EXPECT_EQ(dialog.Edit()->objectName(), QStringLiteral("edFindValue"));
  EXPECT_TRUE(dialog.Edit()->hasFocus());
  // Typing replaces the prefilled value, which starts selected.
  QTest::keyClicks(dialog.Edit(), QStringLiteral("Sm"));
  EXPECT_EQ(dialog.Value(), QStringLiteral("Sm"));
  EXPECT_EQ(ButtonNamed(&dialog, "btnOK")->text(), QStringLiteral("&OK"));
  EXPECT_EQ(ButtonNamed(&dialog, "btnCancel")->text(), QStringLiteral("&Cancel"));
  EXPECT_TRUE(test::SaveScreenshot(&dialog, test::ScaledName(QStringLiteral("find-search"))));
  // Return in the edit accepts the dialog.
  QTest::keyClick(dialog.Edit(), Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(FindDialogs, RangeStaysOpenOnTheFirstBadBound) {
  int checks = 0;
  TfrmFilterDBF dialog(QStringLiteral("\"Born\" "), QStringLiteral("01.02.2000"), QStringLiteral("01.02.2000"),
                       [&](const QString& minimum, const QString& maximum) {
                         ++checks;
                         if (minimum.size() != 10) return 1;
                         if (maximum.size() != 10) return 2;
                         return 0;
                       });
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Index Filter"));
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("lblValues"))->text(), QStringLiteral("Values of \"Born\" :"));
  EXPECT_EQ(dialog.MinEdit()->objectName(), QStringLiteral("edMin"));
  EXPECT_EQ(dialog.MaxEdit()->objectName(), QStringLiteral("edMax"));
  EXPECT_TRUE(test::SaveScreenshot(&dialog, test::ScaledName(QStringLiteral("find-range"))));

  // "1.2.2000" has 8 characters, so the check returns 2: the dialog stays open and moves focus to
  // the maximum.
  dialog.MaxEdit()->setText(QStringLiteral("1.2.2000"));
  dialog.TryAccept();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.MaxEdit()->hasFocus());
  dialog.MaxEdit()->setText(QStringLiteral("31.12.2000"));
  QTest::keyClick(dialog.MaxEdit(), Qt::Key_Return);
  // Two checks: one from TryAccept and one from Return.
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Minimum(), QStringLiteral("01.02.2000"));
  EXPECT_EQ(dialog.Maximum(), QStringLiteral("31.12.2000"));
}

TEST(FindDialogs, IndexFilesMoveBetweenTheLists) {
  TxBaseInd dialog({QStringLiteral("AGE.NDX"), QStringLiteral("CITY.NDX"), QStringLiteral("NAME.NDX"),
                    QStringLiteral("ZIP.NDX")},
                   {QStringLiteral("NAME.NDX")});
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select Index Files"));
  // A name chosen already is offered no more.
  EXPECT_EQ(Items(dialog.SrcList()), (QStringList{"AGE.NDX", "CITY.NDX", "ZIP.NDX"}));

  // ">" moves the selected ones, in their order; the cursor stays where the
  // first of them was.
  dialog.SrcList()->item(0)->setSelected(true);
  // Items 0 and 2 of the left list are AGE and ZIP. They follow NAME in the right list in that
  // order.
  dialog.SrcList()->item(2)->setSelected(true);
  QTest::mouseClick(ButtonNamed(&dialog, "IncludeBtn"), Qt::LeftButton);
  EXPECT_EQ(Items(dialog.SrcList()), (QStringList{"CITY.NDX"}));
  EXPECT_EQ(Items(dialog.DstList()), (QStringList{"NAME.NDX", "AGE.NDX", "ZIP.NDX"}));
  // CITY is now item 0, where AGE was, and it is selected.
  EXPECT_TRUE(dialog.SrcList()->item(0)->isSelected());
  EXPECT_TRUE(test::SaveScreenshot(&dialog, test::ScaledName(QStringLiteral("find-index-files"))));

  // A double click on the left list is ">"; then the left list is empty
  // and its buttons go off.
  QListWidget* src = dialog.SrcList();
  // The first click selects CITY and the double click moves it.
  QTest::mouseClick(src->viewport(), Qt::LeftButton, {}, src->visualItemRect(src->item(0)).center());
  QTest::mouseDClick(src->viewport(), Qt::LeftButton, {}, src->visualItemRect(src->item(0)).center());
  EXPECT_TRUE(Items(dialog.SrcList()).isEmpty());
  EXPECT_FALSE(ButtonNamed(&dialog, "IncludeBtn")->isEnabled());
  EXPECT_FALSE(ButtonNamed(&dialog, "IncAllBtn")->isEnabled());
  EXPECT_TRUE(ButtonNamed(&dialog, "ExAllBtn")->isEnabled());

  // "<" takes back one, "<<" all of them.
  dialog.DstList()->clearSelection();
  // Item 1 of the right list is AGE, and it goes back to the left list.
  dialog.DstList()->item(1)->setSelected(true);
  QTest::mouseClick(ButtonNamed(&dialog, "ExcludeBtn"), Qt::LeftButton);
  EXPECT_EQ(Items(dialog.SrcList()), (QStringList{"AGE.NDX"}));
  QTest::mouseClick(ButtonNamed(&dialog, "ExAllBtn"), Qt::LeftButton);
  EXPECT_TRUE(dialog.Selected().isEmpty());
  // After "<<" all four names are available again, NAME included.
  EXPECT_EQ(dialog.Available().size(), 4);
  EXPECT_FALSE(ButtonNamed(&dialog, "ExcludeBtn")->isEnabled());
  QTest::mouseClick(ButtonNamed(&dialog, "IncAllBtn"), Qt::LeftButton);
  EXPECT_EQ(dialog.Selected().size(), 4);
}

std::vector<TkmConditionRowView> PeopleRows() {
  std::vector<TkmConditionRowView> rows(3);
  // Each row's hidden value is the record's own value for its field, which the navigator's Edit
  // copies in.
  rows[0].fieldNo = 0, rows[0].fieldName = rows[0].dispLabel = QStringLiteral("NAME"), rows[0].hiddenValue = "Smith";
  rows[1].fieldNo = 1, rows[1].fieldName = rows[1].dispLabel = QStringLiteral("AGE"), rows[1].hiddenValue = "41";
  rows[2].fieldNo = 2, rows[2].fieldName = rows[2].dispLabel = QStringLiteral("CITY"), rows[2].hiddenValue = "Oslo";
  return rows;
}

TEST(FindDialogs, ConditionGridTakesRowsByKeyboard) {
  // The second argument is the row the grid starts on, 0 here and 1 in the navigator test.
  TfrmFilterDlg dialog(PeopleRows(), 0);
  // The model checker stops the test at the first inconsistency in the model.
  QAbstractItemModelTester tester(dialog.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("SQL Filter"));
  EXPECT_EQ(ButtonNamed(&dialog, "btnOK")->text(), QStringLiteral("&1 OK"));
  EXPECT_EQ(ButtonNamed(&dialog, "btnCancel")->text(), QStringLiteral("&2 Cancel"));
  EXPECT_EQ(ButtonNamed(&dialog, "btnNext")->text(), QStringLiteral("&3 Next..."));
  QTableView* grid = dialog.Grid();
  EXPECT_TRUE(grid->hasFocus());
  // The grid starts on the value column of its starting row.
  EXPECT_EQ(grid->currentIndex(), dialog.Model()->index(0, TkmConditionModel::kValue));

  // "Sm" typed into NAME's value; Enter takes it and goes on to And/Or,
  // and from there back to the field.
  TypeIntoCell(grid, QStringLiteral("Sm"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  // Processing events lets the committed value reach the rows before they are read.
  QApplication::processEvents();
  EXPECT_EQ(dialog.Rows()[0].value, QStringLiteral("Sm"));
  EXPECT_EQ(grid->currentIndex().column(), TkmConditionModel::kAndOr);
  QTest::keyClick(grid, Qt::Key_Return);
  EXPECT_EQ(grid->currentIndex().column(), TkmConditionModel::kLabel);

  // AGE > 30: the condition from its pick list, the value typed and left
  // open: OK writes it.
  grid->setCurrentIndex(dialog.Model()->index(1, TkmConditionModel::kCriteria));
  // F2 opens the criteria cell's editor, a combo box that takes focus.
  QTest::keyClick(grid, Qt::Key_F2);
  auto* combo = qobject_cast<QComboBox*>(QApplication::focusWidget());
  ASSERT_NE(combo, nullptr);
  combo->setCurrentText(QStringLiteral(">"));
  QTest::keyClick(combo, Qt::Key_Return);
  EXPECT_EQ(dialog.Rows()[1].criteria, QStringLiteral(">"));
  grid->setCurrentIndex(dialog.Model()->index(1, TkmConditionModel::kValue));
  TypeIntoCell(grid, QStringLiteral("30"));
  EXPECT_TRUE(test::SaveScreenshot(&dialog, test::ScaledName(QStringLiteral("find-condition-grid"))));
  // Pressing OK while the value editor is still open commits "30".
  ButtonNamed(&dialog, "btnOK")->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.NextChosen());
  EXPECT_EQ(dialog.Rows()[1].value, QStringLiteral("30"));
  EXPECT_EQ(dialog.Rows()[2].value, QString());
  // Rows start with "and" as their joining word.
  EXPECT_EQ(dialog.Rows()[0].andOr, QStringLiteral("and"));
}

TEST(FindDialogs, ConditionNavigatorWorksOnRows) {
  TfrmFilterDlg dialog(PeopleRows(), 1);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  TxbNavigator* nav = dialog.Navigator();
  using Btn = TxbNavigateBtn;
  // Edit: the record's own value, then the next row (the last wraps to the first).
  nav->BtnClick(Btn::xbEdit);
  // Edit puts row 1's own value "41" into it and moves down one row.
  EXPECT_EQ(dialog.Rows()[1].value, QStringLiteral("41"));
  EXPECT_EQ(dialog.Grid()->currentIndex().row(), 2);
  nav->BtnClick(Btn::xbEdit);
  EXPECT_EQ(dialog.Grid()->currentIndex().row(), 0);
  // Right click on insert: a copy of the row (Ctrl+Shift+5 from the grid).
  nav->BtnRightClick(Btn::xbInsert);
  ASSERT_EQ(dialog.Rows().size(), 4u);
  EXPECT_EQ(dialog.Rows()[0], dialog.Rows()[1]);
  // Insert: a new row for the same field, empty and "=" / "and".
  nav->BtnClick(Btn::xbInsert);
  ASSERT_EQ(dialog.Rows().size(), 5u);
  EXPECT_EQ(dialog.Rows()[0].dispLabel, QStringLiteral("NAME"));
  EXPECT_EQ(dialog.Rows()[0].criteria, QStringLiteral("="));
  EXPECT_TRUE(dialog.Rows()[0].value.isEmpty());
  // Delete leaves at least one row.
  for (int i = 0; i < 8; ++i) QTest::keyClick(dialog.Grid(), Qt::Key_7, Qt::ControlModifier);
  EXPECT_EQ(dialog.Rows().size(), 1u);
  // Esc cancels.
  QTest::keyClick(dialog.Grid(), Qt::Key_Escape);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(FindDialogs, EditedFilterTextLoadsAndSaves) {
  QTemporaryDir dir;
  TkmScriptedMessages messages;
  // Message boxes go to the recorder, which lets the failed load below be counted. The reset at
  // the end keeps later tests from using it.
  SetMessages(&messages);
  TfrmFilterDlg2 dialog({QStringLiteral("(NAME = 'Sm*') and "), QStringLiteral("(AGE > 30)")}, 400);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit SQL Filter"));
  // The parts are joined into one text exactly as given.
  EXPECT_EQ(dialog.Text(), QStringLiteral("(NAME = 'Sm*') and (AGE > 30)"));
  EXPECT_TRUE(test::SaveScreenshot(&dialog, test::ScaledName(QStringLiteral("find-edit-filter"))));

  const QString file = dir.filePath(QStringLiteral("f.txt"));
  EXPECT_TRUE(dialog.SaveFile(file));
  dialog.Memo()->clear();
  // Saving is off while the text is empty and comes back once text is loaded.
  EXPECT_FALSE(ButtonNamed(&dialog, "btnSave")->isEnabled());
  EXPECT_TRUE(dialog.LoadFile(file));
  EXPECT_EQ(dialog.Text(), QStringLiteral("(NAME = 'Sm*') and (AGE > 30)"));
  EXPECT_TRUE(ButtonNamed(&dialog, "btnSave")->isEnabled());
  // A missing file returns false and shows exactly one message.
  EXPECT_FALSE(dialog.LoadFile(dir.filePath(QStringLiteral("missing.txt"))));
  EXPECT_EQ(messages.shown.size(), 1);
  SetMessages(nullptr);
}

TEST(FindDialogs, SearchPopupSearchesAsYouType) {
  QTableView grid;
  QStringList typed;
  int restored = 0;
  // One pass ends with Return and one with Escape, each with a new popup on the same grid.
  for (bool esc : {false, true}) {
    SCOPED_TRACE(esc);
    grid.resize(400, 200);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    // The popup starts from "S", and the first callback gets the full text after each key.
    auto* popup = new TfrmSearch(&grid, QStringLiteral("S"), [&](const QString& t) { typed << t; }, [&] { ++restored; });
    bool kept = !esc;
    bool ended = false;
    QObject::connect(popup, &TfrmSearch::finished, [&](bool k) {
      kept = k;
      ended = true;
    });
    popup->Popup();
    EXPECT_EQ(popup->Edit()->objectName(), QStringLiteral("edtSearch"));
    QTest::keyClicks(popup->Edit(), QStringLiteral("mi"));
    if (!esc) EXPECT_TRUE(test::SaveScreenshot(popup, test::ScaledName(QStringLiteral("find-search-popup"))));
    QTest::keyClick(popup->Edit(), esc ? Qt::Key_Escape : Qt::Key_Return);
    EXPECT_TRUE(ended);
    EXPECT_EQ(kept, !esc);
  }
  EXPECT_EQ(typed, (QStringList{"Sm", "Smi", "Sm", "Smi"}));
  // The restore callback runs only for the pass ended with Escape, and finished reports false
  // there.
  EXPECT_EQ(restored, 1);
}

}  // namespace
}  // namespace kelmora
