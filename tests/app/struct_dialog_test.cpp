// The structure dialog, the code page conversion dialog and the offer to
// put an interrupted rewrite in order, in the main window on the offscreen
// platform over real tables: a table's structure changed in place (a tag
// using a deleted field named and dropped, the data read back by
// python3-dbfread), a change cancelled from its progress display, the
// question for a number that no longer fits answered both ways, a new
// table from File > Create, the structure printed to PDF, a table
// converted from 866 to 1251, the code page a header records changed, and
// screenshots of each dialog.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "app/code_page_dialog.h"
#include "app/convert_dialog.h"
#include "app/progress.h"
#include "app/source_tree.h"
#include "app/struct_dialog.h"
#include "app/table_tools.h"
#include "browse_fixture.h"
#include "engine/handler/fox.h"
#include "engine/values/code_page.h"
#include "engine/values/locale.h"
#include "tools/structure_editor.h"

namespace kelmora {
namespace {

using test::Shot;

// Fixture for the structure, conversion and code page tests over the main window, adding table
// builders and shortcuts for driving the dialogs through their test hooks.
class StructDialogTest : public test::BrowseTest {
 protected:
  // Four towns with codes and notes; tags NAME (UPPER(NAME)) and BYCODE (CODE+NAME).
  QString MakeTowns(int extraRecords = 0) {
    // Indexed by the record number the callback gets (0 to 3), so it must hold at least as many
    // names as MakeTable is asked for records.
    static const char* const kNames[] = {"Oslo", "Bergen", "Aalborg", "Cork"};
    // Each field spec reads name;type;length;decimals. The callback fills record i, so POP runs
    // 1000, 2000, 3000, 4000 and CODE runs A to D, which the dbfread check later reads back.
    const QString path = MakeTable(QStringLiteral("towns.dbf"), TCreateDbfType::FoxPro2,
                                   {"NAME;C;20;0", "POP;N;8;0", "CODE;C;5;0", "NOTES;M;10;0"}, 4,
                                   [](TxbTable& t, int i) {
                                     t.FieldByName("NAME").SetValue(TkmValue::Text(kNames[i]));
                                     t.FieldByName("POP").SetValue(TkmValue::Float(1000.0 * (i + 1)));
                                     t.FieldByName("CODE").SetValue(TkmValue::Text(std::string(1, 'A' + i)));
                                     t.FieldByName("NOTES").SetValue(TkmValue::Text(std::string("Note ") + kNames[i]));
                                   });
    // Extra records are appended through the handler before the tags exist, so both tags are built
    // over every record. Each extra record starts blank and gets only the text "Town0", "Town1",
    // and so on through field number 1.
    TxbFox h(path.toStdString(), false, true, "", true);
    for (int i = 0; i < extraRecords; ++i) {
      h.BlankRecord();
      h.SetValueText(1, "Town" + std::to_string(i));
      h.AppendRecord();
    }
    // BYCODE depends on CODE, so deleting CODE in the structure dialog must name and drop this tag
    // while the UPPER(NAME) tag survives.
    h.CreateIndex("", "NAME", 1, 0, true, "", "UPPER(NAME)");
    h.CreateIndex("", "BYCODE", 1, 0, true, "", "CODE+NAME");
    return path;
  }

  // Creates the window on first use and requires the open to succeed, so later steps can rely on
  // an active table.
  void Open(const QString& path) {
    TfmKelmora& w = Window();
    EXPECT_TRUE(w.OpenFile(path));
  }

  // Finds the menu action among the window's children by its object name and fires it as the menu
  // would.
  void Trigger(const char* action) { window_->findChild<QAction*>(QString::fromLatin1(action))->trigger(); }

  // Runs the dialog Tools > Structure or File > Create > DBF-File opens through steps.
  void WithStruct(const std::function<void(TfmStruct&)>& steps, bool create = false) {
    // The runner replaces the dialog's own run: it shows the dialog, waits until it is exposed,
    // runs the steps, then rejects it if the steps left it open. That way the triggered action
    // returns. ran proves the action actually reached the dialog.
    bool ran = false;
    window_->TableTools().SetStructRunner([&](TfmStruct& d) {
      ran = true;
      d.show();
      d.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
      steps(d);
      if (d.isVisible()) d.done(QDialog::Rejected);
    });
    Trigger(create ? "mnuCreateDbf" : "mnuStruct");
    EXPECT_TRUE(ran);
  }

  // Reads the display text of one grid cell straight from the model, independent of what the view
  // shows.
  static QString Cell(TfmStruct& d, int row, int column) {
    return d.grdStruct->model()->data(d.grdStruct->model()->index(row, column)).toString();
  }
  // Joins the first four columns (name, type, length, decimals) with spaces, for example "NAME C
  // 20 0". A blank row comes out as three spaces.
  static QString Row(TfmStruct& d, int row) {
    QStringList cells;
    for (int c = 0; c < 4; ++c) cells << Cell(d, row, c);
    return cells.join(QLatin1Char(' '));
  }
  // Goes through the model's setData, so the return value tells whether the dialog accepted or
  // refused the value.
  static bool Set(TfmStruct& d, int row, int column, const QVariant& value) {
    return d.grdStruct->model()->setData(d.grdStruct->model()->index(row, column), value);
  }

  // All shown error messages as one string, so a failing expectation prints every one of them.
  QString Errors() const { return Shown(TkmMessageKind::kError).join(QStringLiteral("|")); }
};

// python3-dbfread's view of a table: one line per record, fields in order.
QString DbfreadRecords(const QString& path, const QString& encoding = QStringLiteral("cp1252")) {
  // The script prints "fields " plus the field names, then each record's values joined by "|". On
  // a timeout after 30 seconds, or a non-zero exit, the result is empty, so the comparison fails
  // rather than waiting.
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys, dbfread\n"
                               "t = dbfread.DBF(sys.argv[1], encoding=sys.argv[2])\n"
                               "print('fields ' + ','.join(t.field_names))\n"
                               "for r in t: print('|'.join(str(v) for v in r.values()))\n"),
                path, encoding});
  if (!python.waitForFinished(30000) || python.exitCode() != 0) return {};
  return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// True only when the import succeeds, that is, when python3 exits with code 0.
bool DbfreadInstalled() {
  return QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import dbfread")}) == 0;
}

TEST_F(StructDialogTest, ModifyInPlaceRenamesRetypesAndDropsTheTagOfADeletedField_Screenshot) {
  const QString path = MakeTowns();
  Open(path);
  bool modified = false;
  WithStruct([&](TfmStruct& d) {
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Structure of towns.dbf"));
    EXPECT_EQ(window_->findChild<QAction*>(QStringLiteral("mnuStruct"))->shortcut(), QKeySequence(Qt::Key_F6));
    EXPECT_EQ(d.cboDbfType->currentText(), QStringLiteral("FoxPro2"));
    ASSERT_EQ(d.grdStruct->model()->rowCount(), 4);
    EXPECT_EQ(Row(d, 0), QStringLiteral("NAME C 20 0"));
    EXPECT_EQ(Row(d, 1), QStringLiteral("POP N 8 0"));
    EXPECT_FALSE(d.btnModify->isEnabled()) << "nothing to change yet";
    Shot(&d, QStringLiteral("struct-dialog-table"));

    // Typed over the name: kept to what a name holds, upper-cased; Enter
    // takes it and moves to the type column.
    d.grdStruct->setFocus();
    d.grdStruct->setCurrentIndex(d.grdStruct->model()->index(0, 0));
    // Typing starts the editor with this first key. With "o-wn" that gives "To-wn", and the dialog
    // drops the hyphen and upper-cases the rest to TOWN.
    QTest::keyClick(d.grdStruct, Qt::Key_T);  // opens the cell's editor with the key
    auto* edit = d.grdStruct->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, "o-wn");
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents();  // the view takes the value on its next round
    EXPECT_EQ(Cell(d, 0, 0), QStringLiteral("TOWN"));
    EXPECT_EQ(d.grdStruct->currentIndex().column(), 1);
    // A refused value says why and changes nothing.
    EXPECT_FALSE(Set(d, 1, 0, QStringLiteral("town")));
    EXPECT_EQ(d.lblHint->text(), QStringLiteral("The name TOWN is already used by another field."));
    EXPECT_EQ(Cell(d, 1, 0), QStringLiteral("POP"));
    EXPECT_FALSE(Set(d, 1, 1, QStringLiteral("T")));  // no date-times in FoxPro 2
    // POP becomes text; CODE, used by BYCODE, goes.
    EXPECT_TRUE(Set(d, 1, 1, QStringLiteral("C")));
    EXPECT_EQ(Row(d, 1), QStringLiteral("POP C 8 0"));
    // Column 2 is the length: POP, now text, widens from 8 to 10. An accepted value clears the
    // earlier hint.
    EXPECT_TRUE(Set(d, 1, 2, 10));
    EXPECT_TRUE(d.lblHint->text().isEmpty());
    d.grdStruct->setCurrentIndex(d.grdStruct->model()->index(2, 0));
    // Rows are TOWN, POP, CODE, NOTES at this point, so row 2 is CODE.
    d.DeleteField();
    ASSERT_EQ(d.grdStruct->model()->rowCount(), 3);
    EXPECT_TRUE(d.btnModify->isEnabled());
    Shot(&d, QStringLiteral("struct-dialog-edited"));

    // Answers Yes to the single question that lists the tags to be dropped.
    messages_.answers = {true};
    modified = d.ModifyDbf();
    // After the change the grid shows the saved structure and Modify is disabled again, since
    // nothing is pending.
    EXPECT_EQ(Row(d, 0), QStringLiteral("TOWN C 20 0"));
    EXPECT_EQ(Row(d, 1), QStringLiteral("POP C 10 0"));
    EXPECT_EQ(Row(d, 2), QStringLiteral("NOTES M 10 0"));
    EXPECT_FALSE(d.btnModify->isEnabled());
    Shot(&d, QStringLiteral("struct-dialog-modified"));
  });
  ASSERT_TRUE(modified) << Errors().toStdString();
  EXPECT_TRUE(Errors().isEmpty()) << Errors().toStdString();
  const QStringList questions = Shown(TkmMessageKind::kQuestion);
  ASSERT_EQ(questions.size(), 1);
  EXPECT_TRUE(questions[0].startsWith(QStringLiteral("These index tags use deleted fields and will be dropped:\n"
                                                     "    BYCODE (towns.cdx): uses dropped field CODE\n")))
      << questions[0].toStdString();
  EXPECT_TRUE(questions[0].endsWith(QStringLiteral("Change the structure of towns.dbf?")));

  TxbTable& t = window_->Table();
  ASSERT_TRUE(t.Active());
  EXPECT_EQ(t.RecordCount(), 4);
  // BYCODE is gone; the one remaining tag is now named TOWN after the field rename.
  ASSERT_EQ(t.TagCount(), 1);
  EXPECT_EQ(t.TagName(1), "TOWN");
  EXPECT_EQ(window_->findChild<QTableView*>(QStringLiteral("xbGrd"))->model()->rowCount(), 4);
  // The tree lists the table's new fields.
  auto* tree = static_cast<TkmSourceTreeModel*>(Tree()->model());
  const QModelIndex node = tree->IndexOfPath(path);
  ASSERT_TRUE(node.isValid());
  QStringList fields;
  for (int r = 0; r < tree->rowCount(node); ++r) fields << tree->index(r, 0, node).data().toString();
  // Only the leading three field names are checked.
  EXPECT_TRUE(fields.join(QLatin1Char(' ')).startsWith(QStringLiteral("TOWN POP NOTES"))) << fields.join(QLatin1Char(' ')).toStdString();
  // The table is closed before the external reader opens the file.
  window_->CloseSource();
  // Without dbfread the test stops here as skipped, and the checks above still count.
  if (!DbfreadInstalled()) GTEST_SKIP() << "python3-dbfread is not installed";
  // POP became a text field, so the numbers 1000 to 4000 are read back as the text of their
  // digits.
  EXPECT_EQ(DbfreadRecords(path), QStringLiteral("fields TOWN,POP,NOTES\n"
                                                 "Oslo|1000|Note Oslo\n"
                                                 "Bergen|2000|Note Bergen\n"
                                                 "Aalborg|3000|Note Aalborg\n"
                                                 "Cork|4000|Note Cork"));
}

TEST_F(StructDialogTest, TheDialogWorksFromTheKeyboard) {
  Open(MakeTowns());
  WithStruct([&](TfmStruct& d) {
    EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
    // The field grid has the keyboard first, not the table type.
    EXPECT_EQ(QApplication::focusWidget(), d.grdStruct);
    // Tab goes through the controls in the order they are read.
    QStringList order;
    // Walks the focus chain once round from the type combo and keeps only tab-focusable, named
    // widgets of this dialog. Qt's internal "qt_" children are left out.
    QWidget* w = d.cboDbfType;
    do {
      if ((w->focusPolicy() & Qt::TabFocus) && w->window() == &d && !w->objectName().isEmpty() &&
          !w->objectName().startsWith(QLatin1String("qt_")))
        order << w->objectName();
      w = w->nextInFocusChain();
    } while (w != d.cboDbfType);
    EXPECT_EQ(order.join(QLatin1Char(' ')),
              QStringLiteral("cboDbfType grdStruct btnInsert btnAdd btnDelete btnUp btnDown btnModify btnCreate "
                             "btnPrint btnClose"));
    // Enter outside an editor steps to the next column, after the last to the next row.
    d.grdStruct->setFocus();
    // Column 3 (decimals) is the last one, so Enter here moves to column 0 of row 1.
    d.grdStruct->setCurrentIndex(d.grdStruct->model()->index(0, 3));
    QTest::keyClick(d.grdStruct, Qt::Key_Return);
    EXPECT_EQ(d.grdStruct->currentIndex(), d.grdStruct->model()->index(1, 0));
    // Ins puts a row before the current one, Ctrl+Down moves it, Ctrl+Delete deletes it.
    QTest::keyClick(d.grdStruct, Qt::Key_Insert);
    ASSERT_EQ(d.grdStruct->model()->rowCount(), 5);
    EXPECT_EQ(Row(d, 1), QStringLiteral("   "));
    // The blank row moves from row 1 to row 2, and the current index follows it.
    QTest::keyClick(d.grdStruct, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(Row(d, 2), QStringLiteral("   "));
    EXPECT_EQ(d.grdStruct->currentIndex().row(), 2);
    QTest::keyClick(d.grdStruct, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(d.grdStruct->model()->rowCount(), 4);
    // The buttons' mnemonics (a button so pressed clicks a moment later).
    QTest::keyClick(d.grdStruct, Qt::Key_A, Qt::AltModifier);
    // Alt+A presses Add. The wait for a fifth row proves the click happened.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.grdStruct->model()->rowCount() == 5; }));
    Shot(&d, QStringLiteral("struct-dialog-keyboard"));
    // Esc asks before dropping the changes: No stays, Yes closes.
    messages_.answers = {false, true};
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_TRUE(d.isVisible());
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
  });
}

TEST_F(StructDialogTest, AReadOnlyTableIsShownAndCanBeSavedAsANewTable) {
  settings_->WriteString("ReadOnly", "1");
  Open(MakeTowns());
  WithStruct([&](TfmStruct& d) {
    // Read-only mode removes every edit trigger, and the model refuses a set as well, so neither
    // typing nor code changes the grid.
    EXPECT_EQ(d.grdStruct->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(Set(d, 0, 0, QStringLiteral("TOWN")));
    for (QWidget* b : std::initializer_list<QWidget*>{d.btnInsert, d.btnAdd, d.btnDelete, d.btnModify})
      EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_TRUE(d.btnCreate->isEnabled());
    EXPECT_TRUE(d.btnPrint->isEnabled());
    // Replaces the file dialog with a fixed target, so CreateDbf writes there without asking.
    d.SetSaveDialog([&](const QString&, const QString&) { return QPath(QStringLiteral("data/copy.dbf")); });
    EXPECT_TRUE(d.CreateDbf());
  });
  EXPECT_TRUE(Errors().isEmpty()) << Errors().toStdString();
  // The new table is listed, the open one stays open.
  EXPECT_EQ(window_->OpenFileName(), QPath(QStringLiteral("data/towns.dbf")));
  // Opened directly through the handler: the copy has the structure, all four fields, but none of
  // the records.
  TxbFox copy(QPath(QStringLiteral("data/copy.dbf")).toStdString(), true, false, "", false);
  EXPECT_EQ(copy.FieldCount(), 4);
  EXPECT_EQ(copy.RecordCount(), 0);
  EXPECT_EQ(copy.Version(), 0xF5);
}

TEST_F(StructDialogTest, ATableBoundToADatabaseContainerIsShownButNotModified) {
  const QString path = MakeTable(QStringLiteral("member.dbf"), TCreateDbfType::VFP3, {"NAME;C;10;0"}, 1,
                                 [](TxbTable& t, int) { t.FieldByName("NAME").SetValue(TkmValue::Text("x")); });
  {
    // The backlink, the last 263 bytes of the header, names the container.
    QByteArray bytes = test::FileBytes(path);
    // The header length is the little-endian 16-bit value at bytes 8 and 9. For example, 0x28 and
    // 0x03 give 0x0328, which is 808, so the backlink starts at 808 - 263 = 545. Eight bytes there
    // are overwritten with the container's name.
    const int headerLength = static_cast<uint8_t>(bytes[8]) | (static_cast<uint8_t>(bytes[9]) << 8);
    bytes.replace(headerLength - 263, 8, "shop.dbc");
    test::WriteBytes(path, bytes);
  }
  Open(path);
  ASSERT_TRUE(window_->Table().Active());
  WithStruct([&](TfmStruct& d) {
    // The grid still takes a new length, but Modify stays disabled and ModifyDbf refuses. Saving
    // as a new table remains possible.
    EXPECT_TRUE(Set(d, 0, 2, 12));
    EXPECT_FALSE(d.btnModify->isEnabled());
    EXPECT_FALSE(d.ModifyDbf());
    EXPECT_TRUE(d.btnCreate->isEnabled());
  });
  // The file kept its original length of 10, not the 12 typed into the grid.
  EXPECT_EQ(window_->Table().FieldLength("NAME"), 10);
}

TEST_F(StructDialogTest, AChangeCancelledFromItsProgressDisplayLeavesTheFilesByteForByte) {
  // 40000 extra records make the rewrite long enough for its progress display to be shown and
  // cancelled.
  const QString path = MakeTowns(40000);
  const QString cdx = QPath(QStringLiteral("data/towns.cdx")), fpt = QPath(QStringLiteral("data/towns.fpt"));
  // Snapshots of the table, index and memo files, compared byte for byte once the table is closed.
  const QByteArray table = test::FileBytes(path), index = test::FileBytes(cdx), memo = test::FileBytes(fpt);
  Open(path);
  // Progress timing is zeroed while the change runs and put back after the dialog is done, so
  // later steps use the usual timing.
  SetProgressTiming(0, 0);
  bool cancelled = false;
  WithStruct([&](TfmStruct& d) {
    EXPECT_TRUE(Set(d, 0, 2, 25));
    // Cancels the progress display as soon as it appears and sets cancelled, which is checked
    // afterwards.
    test::CancelProgressWhenShown(window_.get(), cancelled);
    EXPECT_FALSE(d.ModifyDbf());
    // The edit is still there to try again, and closing asks before dropping it.
    EXPECT_EQ(Row(d, 0), QStringLiteral("NAME C 25 0"));
    messages_.answers = {false, true};
    // The first reject meets No and the dialog stays; the second meets Yes and it closes. That
    // gives the two identical questions expected below.
    d.reject();
    EXPECT_TRUE(d.isVisible());
    d.reject();
    EXPECT_FALSE(d.isVisible());
  });
  SetProgressTiming(400, 50);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(Errors().isEmpty()) << Errors().toStdString();
  EXPECT_EQ(Shown(TkmMessageKind::kQuestion),
            QStringList(2, QStringLiteral("The structure was changed but not saved. Close anyway?")));
  ASSERT_TRUE(window_->Table().Active());
  EXPECT_EQ(window_->Table().FieldLength("NAME"), 20);
  window_->CloseSource();
  EXPECT_TRUE(test::FileBytes(path) == table);
  EXPECT_TRUE(test::FileBytes(cdx) == index);
  EXPECT_TRUE(test::FileBytes(fpt) == memo);
  // Hidden entries are included, so no work folder from the cancelled rewrite may remain at all.
  EXPECT_TRUE(QDir(QPath(QStringLiteral("data"))).entryList({QStringLiteral(".kelmora-work-*")},
                                                            QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(StructDialogTest, ANumberThatNoLongerFitsIsAskedAboutBothWays) {
  const QString path = MakeTable(QStringLiteral("sizes.dbf"), TCreateDbfType::DbaseIII, {"ID;N;3;0", "SIZE;N;8;0"}, 3,
                                 [](TxbTable& t, int i) {
                                   // A width of 3 holds 5 and 10, but not the six digits of 123456
                                   // in record 3.
                                   static const double kSizes[] = {5, 10, 123456};
                                   t.FieldByName("ID").SetValue(TkmValue::Float(i + 1));
                                   t.FieldByName("SIZE").SetValue(TkmValue::Float(kSizes[i]));
                                 });
  const QByteArray before = test::FileBytes(path);
  Open(path);
  WithStruct([&](TfmStruct& d) {
    EXPECT_TRUE(Set(d, 1, 2, 3));
    messages_.answers = {false};  // stop
    // No stops the change: ModifyDbf fails, the file stays as it was, and the grid keeps the width
    // of 3 to try again.
    EXPECT_FALSE(d.ModifyDbf());
    EXPECT_EQ(Row(d, 1), QStringLiteral("SIZE N 3 0"));
    messages_.answers = {true};  // blank it and go on
    // Yes blanks every value that does not fit and goes on. Here that is one value, reported in
    // the second information note.
    EXPECT_TRUE(d.ModifyDbf());
    EXPECT_EQ(Row(d, 1), QStringLiteral("SIZE N 3 0"));
  });
  const QString question = QStringLiteral(
      "Record 3: the value 123456 does not fit the new width of field SIZE.\n\n"
      "Yes: blank this value and every other one that does not fit, and go on.\n"
      "No: stop; the table stays as it is.");
  EXPECT_EQ(Shown(TkmMessageKind::kQuestion), QStringList({question, question}));
  const QStringList notes = Shown(TkmMessageKind::kInformation);
  ASSERT_EQ(notes.size(), 2);
  EXPECT_EQ(notes[0], QStringLiteral("The structure was not changed."));
  EXPECT_EQ(notes[1], QStringLiteral("1 values that did not fit were blanked."));
  EXPECT_TRUE(Errors().isEmpty()) << Errors().toStdString();
  TxbTable& t = window_->Table();
  ASSERT_TRUE(t.Active());
  EXPECT_EQ(t.FieldLength("SIZE"), 3);
  // Record 3 now holds a blank SIZE, while record 1 keeps "5".
  t.Last();
  EXPECT_TRUE(t.FieldByName("SIZE").IsNull());
  t.First();
  EXPECT_EQ(t.FieldByName("SIZE").Value().AsText(), "5");
  EXPECT_FALSE(test::FileBytes(path) == before);
}

TEST_F(StructDialogTest, FileCreateMakesANewTableAndOpensIt_Screenshot) {
  MakeTowns();
  Window();
  WithStruct(
      [&](TfmStruct& d) {
        // A new structure starts untitled, with seven sample rows and the VFP3 type, and nothing
        // to modify.
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Structure of UNTITLED"));
        EXPECT_EQ(d.cboDbfType->currentText(), QStringLiteral("VFP3"));
        EXPECT_EQ(d.grdStruct->model()->rowCount(), 7);
        EXPECT_FALSE(d.btnModify->isEnabled());
        Shot(&d, QStringLiteral("struct-dialog-new"));
        // FoxPro 2 has no integer fields: said when creating, then mended.
        d.cboDbfType->setCurrentIndex(2);
        d.SetSaveDialog([&](const QString& folder, const QString& filter) {
          EXPECT_EQ(folder, QPath(QStringLiteral("data")));
          EXPECT_TRUE(filter.startsWith(QStringLiteral("xBase Tables"))) << filter.toStdString();
          // The path is given without an extension, and the created file gets ".dbf" added.
          return QPath(QStringLiteral("data/fresh"));
        });
        // Refused because of the integer field FINTEGER, and reported once; the exact error text
        // is checked after the dialog.
        EXPECT_FALSE(d.CreateDbf());
        d.grdStruct->setCurrentIndex(d.grdStruct->model()->index(0, 0));
        // Row 0 is the integer field, and removing it lets the next create succeed.
        d.DeleteField();
        // An empty row at the end is left out.
        d.AddField();
        // AddField appends row 6, a blank row, and makes it current. The create still succeeds,
        // since a trailing empty row is not written.
        EXPECT_EQ(d.grdStruct->currentIndex().row(), 6);
        EXPECT_TRUE(d.CreateDbf());
        EXPECT_EQ(d.CreatedFile(), QPath(QStringLiteral("data/fresh.dbf")));
      },
      true);
  EXPECT_EQ(Errors(), QStringLiteral("DBF creation error:\nField FINTEGER: type I is not available in FoxPro2 tables."));
  EXPECT_EQ(window_->OpenFileName(), QPath(QStringLiteral("data/fresh.dbf")));
  TxbTable& t = window_->Table();
  ASSERT_TRUE(t.Active());
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_EQ(t.FieldTypeLetter("FSTRING"), 'C');
  EXPECT_EQ(t.FieldLength("FMEMO"), 10);
  EXPECT_EQ(t.Handler()->Version(), 0xF5);
  // The memo field FMEMO makes the create write an .fpt file beside the table.
  EXPECT_TRUE(QFileInfo::exists(QPath(QStringLiteral("data/fresh.fpt"))));

  // Saving as the open table is refused; an existing file is replaced only when the user agrees.
  messages_.shown.clear();
  WithStruct([&](TfmStruct& d) {
    d.SetSaveDialog([&](const QString&, const QString&) { return QPath(QStringLiteral("data/FRESH.DBF")); });
    // FRESH.DBF differs from the open fresh.dbf only in case, yet it is refused, so the check
    // ignores case.
    EXPECT_FALSE(d.CreateDbf());
    d.SetSaveDialog([&](const QString&, const QString&) { return QPath(QStringLiteral("data/towns.dbf")); });
    // towns.dbf exists; No to the overwrite question leaves it alone and CreateDbf fails.
    messages_.answers = {false};
    EXPECT_FALSE(d.CreateDbf());
  });
  EXPECT_EQ(Errors(), QStringLiteral("Error. Can not be saved with this name."));
  EXPECT_EQ(Shown(TkmMessageKind::kQuestion),
            QStringList{QStringLiteral("Overwrite the existing file:\n") + QPath(QStringLiteral("data/towns.dbf")) +
                        QStringLiteral("?")});
}

TEST_F(StructDialogTest, TheStructurePrintsAndSavesAsPdf_Screenshot) {
  Open(MakeTowns());
  const QString pdf = QPath(QStringLiteral("towns-structure.pdf"));
  const QString printed = QPath(QStringLiteral("printed.pdf"));
  WithStruct([&](TfmStruct& d) {
    ASSERT_TRUE(d.SavePdf(pdf));
    // Beside the screenshots, for people to look at.
    QFile::remove(QStringLiteral(KELMORA_SCREENSHOT_DIR "/struct-print.pdf"));
    QFile::copy(pdf, QStringLiteral(KELMORA_SCREENSHOT_DIR "/struct-print.pdf"));
    // The runner stands in for running the print dialog. It shows the dialog for a screenshot,
    // points its printer at a PDF file, hides it, and returns true as if the user had accepted.
    d.SetPrintDialogRunner([&](QPrintDialog& p) {
      p.show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&p));
      Shot(&p, QStringLiteral("struct-print-dialog"));
      p.printer()->setOutputFormat(QPrinter::PdfFormat);
      p.printer()->setOutputFileName(printed);
      p.hide();
      return true;
    });
    d.PrintStructure();
  });
  for (const QString& file : {pdf, printed}) {
    ASSERT_GT(QFileInfo(file).size(), 0) << file.toStdString();
    EXPECT_TRUE(test::FileBytes(file).startsWith("%PDF-")) << file.toStdString();
  }
  QProcess text;
  text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
  // The text check is skipped when pdftotext cannot be started.
  if (!text.waitForStarted() || !text.waitForFinished(30000)) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  const QString words = QString::fromUtf8(text.readAllStandardOutput());
  for (const char* expected : {"Structure of towns.dbf", "Field Size", "NAME", "POP", "CODE", "NOTES", "FoxPro2"})
    EXPECT_TRUE(words.contains(QString::fromLatin1(expected))) << expected << " in " << words.toStdString();
}

TEST_F(StructDialogTest, ConvertTranslatesA866TableTo1251_Screenshot) {
  // Builds the table with the engine directly, so its header records code page 866 and its text
  // and memos are stored in that page.
  TxbTable table;
  table.SetDatabaseName(Path(QStringLiteral("data")) + "/");
  table.SetTableName("ru.dbf");
  TxbTableCreate create;
  create.SetDbfTable(&table);
  create.SetDbfType(TCreateDbfType::FoxPro2);
  create.SetCodePage(866);
  create.SetCreateFields({"CITY;C;12;0", "NOTE;M;10;0"});
  ASSERT_TRUE(create.CreateTable());
  for (const char* city : {"Москва", "Тверь"}) {
    table.Append();
    table.FieldByName("CITY").SetValue(TkmValue::Text(city));
    table.FieldByName("NOTE").SetValue(TkmValue::Text(std::string("Город ") + city));
    table.Post();
  }
  table.Close();
  const QString path = QPath(QStringLiteral("data/ru.dbf"));
  {
    TxbFox h(path.toStdString(), false, true, "", true);
    // A tag is added so the conversion can be seen to keep it (one tag afterwards).
    h.CreateIndex("", "CITY", 1, 0, true, "", "CITY");
  }
  // Precondition: the stored bytes are the 866 form of the city name.
  ASSERT_TRUE(test::FileBytes(path).contains(QByteArray::fromStdString(FromUtf8("Москва", 866))));
  Open(path);
  bool ran = false;
  window_->TableTools().SetConvertRunner([&](TfmConvert& d) {
    ran = true;
    d.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Convert code page of ru.dbf"));
    EXPECT_EQ(d.lblRecorded->text(), QStringLiteral("The table records code page 866 Russian MS-DOS."));
    // The table's page and its partner are offered first.
    EXPECT_EQ(d.FromCodePage(), 866);
    EXPECT_EQ(d.ToCodePage(), 1251);
    Shot(&d, QStringLiteral("convert-dialog"));
    // The other way round, then back by the shortcut.
    d.btnAnsiToOem->click();
    EXPECT_EQ(d.FromCodePage(), EngineLocale().ansiCodePage);
    d.btnOemToAnsi->click();
    EXPECT_EQ(d.FromCodePage(), 866);
    EXPECT_EQ(d.ToCodePage(), 1251);
    // The first Convert meets No and changes nothing; the second meets Yes and converts.
    messages_.answers = {false, true};
    EXPECT_FALSE(d.Convert());
    EXPECT_TRUE(d.Convert());
  });
  Trigger("mnuConvert");
  ASSERT_TRUE(ran);
  EXPECT_TRUE(Errors().isEmpty()) << Errors().toStdString();
  EXPECT_EQ(Shown(TkmMessageKind::kQuestion).value(0),
            QStringLiteral("Translate characters of DBF from 866 Russian MS-DOS to 1251 Russian Windows?"));
  TxbTable& t = window_->Table();
  ASSERT_TRUE(t.Active());
  EXPECT_EQ(t.CodePage(), 1251);
  EXPECT_EQ(t.TagCount(), 1);
  t.First();
  // Read back through the engine, the text is the same as before, now stored in 1251.
  EXPECT_EQ(t.FieldByName("CITY").Value().AsText(), "Москва");
  EXPECT_EQ(t.FieldByName("NOTE").Value().AsText(), "Город Москва");
  window_->CloseSource();
  const QByteArray bytes = test::FileBytes(path);
  // Header byte 29 holds the recorded code page mark; after conversion to 1251 it is 0xC9, as in
  // the other tests that end at 1251.
  EXPECT_EQ(static_cast<uint8_t>(bytes[29]), 0xC9);
  EXPECT_TRUE(bytes.contains(QByteArray::fromStdString(FromUtf8("Москва", 1251))));
  if (DbfreadInstalled()) {
    EXPECT_EQ(DbfreadRecords(path, QStringLiteral("cp1251")),
              QStringLiteral("fields CITY,NOTE\nМосква|Город Москва\nТверь|Город Тверь"));
  }
}

TEST_F(StructDialogTest, AConversionCancelledFromItsProgressDisplayChangesNothing) {
  const QString path = MakeTable(QStringLiteral("ru.dbf"), TCreateDbfType::FoxPro2, {"CITY;C;12;0"}, 0, {});
  {
    TxbFox h(path.toStdString(), false, true, "", false);
    // Records 866 in the header, so the text written next is stored in that page.
    h.SetLanguageDriver(0x65);  // 866
    for (int i = 0; i < 40000; ++i) {
      h.BlankRecord();
      h.SetText(1, FromUtf8("Город" + std::to_string(i), 866));
      h.AppendRecord();
    }
  }
  const QByteArray before = test::FileBytes(path);
  Open(path);
  SetProgressTiming(0, 0);
  bool cancelled = false;
  window_->TableTools().SetConvertRunner([&](TfmConvert& d) {
    test::CancelProgressWhenShown(window_.get(), cancelled);
    messages_.answers = {true};
    // Convert reports failure when its progress display is cancelled, even though the question was
    // answered Yes.
    EXPECT_FALSE(d.Convert());
  });
  Trigger("mnuConvert");
  SetProgressTiming(400, 50);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(Errors().isEmpty()) << Errors().toStdString();
  ASSERT_TRUE(window_->Table().Active());
  // The table still records 866, and the file matches its earlier bytes.
  EXPECT_EQ(window_->Table().CodePage(), 866);
  window_->CloseSource();
  EXPECT_TRUE(test::FileBytes(path) == before);
}

TEST_F(StructDialogTest, ATableWithoutACodePageIsConvertedFromThePageTheUserNames) {
  const QString path = MakeTable(QStringLiteral("bare.dbf"), TCreateDbfType::FoxPro2, {"CITY;C;12;0"}, 0, {});
  {
    TxbFox h(path.toStdString(), false, true, "", false);
    // A zero language driver leaves the header with no code page, so the dialog cannot offer a
    // source page.
    h.SetLanguageDriver(0);
    h.BlankRecord();
    h.SetText(1, FromUtf8("Киев", 866));
    h.AppendRecord();
  }
  Open(path);
  bool ran = false;
  window_->TableTools().SetConvertRunner([&](TfmConvert& d) {
    ran = true;
    EXPECT_EQ(d.lblRecorded->text(),
              QStringLiteral("Code page of DBF is empty (zero)! Choose the page its text is written in."));
    // With no recorded page, the source page is 0 and Convert stays disabled until the user names
    // both pages.
    EXPECT_EQ(d.FromCodePage(), 0);
    EXPECT_FALSE(d.btnConvert->isEnabled());
    ASSERT_TRUE(d.Choose(866, 1251));
    EXPECT_TRUE(d.btnConvert->isEnabled());
    messages_.answers = {true};
    EXPECT_TRUE(d.Convert());
  });
  Trigger("mnuConvert");
  ASSERT_TRUE(ran);
  EXPECT_TRUE(Errors().isEmpty()) << Errors().toStdString();
  window_->CloseSource();
  const QByteArray bytes = test::FileBytes(path);
  EXPECT_EQ(static_cast<uint8_t>(bytes[29]), 0xC9);
  EXPECT_TRUE(bytes.contains(QByteArray::fromStdString(FromUtf8("Киев", 1251))));
}

TEST_F(StructDialogTest, TheLanguageDialogRecordsAnotherCodePageAndLeavesTheData_Screenshot) {
  const QString path = MakeTowns();
  const QByteArray before = test::FileBytes(path);
  Open(path);
  int runs = 0;
  window_->TableTools().SetCodePageRunner([&](TfmCodePage& d) {
    ++runs;
    d.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Code pages of FoxPro/dBase DBF"));
    // The list always holds 69 entries, checked on both runs.
    ASSERT_EQ(d.lstCodePages->count(), 69);
    // The first run selects the table's own page. Change returns false and the dialog ends
    // rejected, so the file must match its earlier bytes.
    if (runs == 1) {
      // The table's own entry is selected; choosing it changes nothing.
      EXPECT_EQ(d.lstCodePages->currentItem()->text(), QStringLiteral("FoxPro : Windows ANSI [1252]"));
      QApplication::processEvents();
      Shot(&d, QStringLiteral("code-page-dialog"));
      EXPECT_FALSE(d.Change());
      EXPECT_EQ(d.result(), QDialog::Rejected);
      return;
    }
    // Row 20 is the FoxPro entry for 1251, as the next line confirms.
    d.lstCodePages->setCurrentRow(20);
    EXPECT_EQ(d.lstCodePages->currentItem()->text(), QStringLiteral("FoxPro : Russian Windows [1251]"));
    EXPECT_TRUE(d.Change());
  });
  Trigger("mnuAutoCP");
  EXPECT_TRUE(test::FileBytes(path) == before);
  Trigger("mnuAutoCP");
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(Errors().isEmpty()) << Errors().toStdString();
  ASSERT_TRUE(window_->Table().Active());
  EXPECT_EQ(window_->Table().CodePage(), 1251);
  window_->CloseSource();
  QByteArray after = test::FileBytes(path);
  EXPECT_EQ(static_cast<uint8_t>(after[29]), 0xC9);
  // Only the byte, the date of the last change and the write stamp differ.
  after[29] = before[29];
  // These bytes are copied back from before, so that the comparison covers every other byte of the
  // file.
  for (int i : {1, 2, 3, 16, 17, 18, 19}) after[i] = before[i];
  EXPECT_TRUE(after == before);
}

TEST_F(StructDialogTest, LeftoversOfAnInterruptedRewriteAreOfferedBeforeTheTableOpens) {
  const QString path = MakeTowns();
  // A work folder matching the ".kelmora-work-*" pattern holds a partial towns.dbf, as an
  // interrupted rewrite would leave.
  const QString work = QPath(QStringLiteral("data/.kelmora-work-partial"));
  ASSERT_TRUE(QDir().mkpath(work));
  test::WriteBytes(work + QStringLiteral("/towns.dbf"), "half a table");
  TfmKelmora& w = Window();
  // No to the offer makes the open fail and leaves the work folder untouched.
  messages_.answers = {false};
  EXPECT_FALSE(w.OpenFile(path));
  EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/towns.dbf"))) << "nothing deleted unasked";
  EXPECT_TRUE(Errors().isEmpty()) << Errors().toStdString();
  const QStringList questions = Shown(TkmMessageKind::kQuestion);
  ASSERT_EQ(questions.size(), 1);
  EXPECT_TRUE(questions[0].startsWith(QStringLiteral("An interrupted rewrite left work beside ") + path))
      << questions[0].toStdString();
  EXPECT_TRUE(questions[0].contains(QStringLiteral("its partial files are deleted, the table stays as it is: ") + work))
      << questions[0].toStdString();
  // Yes deletes the whole work folder, and the table then opens with its four records intact.
  messages_.answers = {true};
  EXPECT_TRUE(w.OpenFile(path));
  EXPECT_FALSE(QFileInfo::exists(work));
  EXPECT_EQ(w.Table().RecordCount(), 4);
  Shot(&w, QStringLiteral("leftovers-settled"));
}

}  // namespace
}  // namespace kelmora
