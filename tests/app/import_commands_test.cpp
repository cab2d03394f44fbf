// The Import menu in the main window: a CSV file with a bad row goes into
// the open table through the field matching dialog and the progress
// display, the refused row is listed with field and reason, the grid shows
// the new rows; the items that need other databases say so; Cancel in the
// matching dialog imports nothing.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/import_commands.h"
#include "app/import_dialogs.h"
#include "app/progress.h"
#include "browse_fixture.h"

namespace kelmora {
namespace {

class ImportMenuTest : public test::BrowseTest {
 protected:
  TkmImportCommands* Commands() { return window_->findChild<TkmImportCommands*>(QStringLiteral("ImportCommands")); }
  QAction* Item(const char* name) { return window_->findChild<QAction*>(QString::fromLatin1(name)); }
  void TearDown() override {
    SetProgressTiming(400, 50);  // the defaults, for the tests that follow
    BrowseTest::TearDown();
  }
};

// Walks one CSV import from start to finish. The file chooser, the matching dialog and the refusal
// report are replaced by lambdas on the commands object. Triggering the menu item therefore runs
// through them, and the counters show that each one was reached exactly once.
TEST_F(ImportMenuTest, CsvWithBadRowThroughMatchingAndReport) {
  // Both timing values are zero for this test only; TearDown puts them back.
  SetProgressTiming(0, 0);
  const QString people = MakePeople();
  // Three data rows: Dora imports, Emil has a non-numeric Price, and the third row is the other
  // refusal the report expects. That gives two refused rows and one imported row. The Extra column
  // has no field of that name in the table.
  test::WriteBytes(QPath(QStringLiteral("data/new.csv")),
                   "\"Name\",\"Price\",\"Extra\"\r\n\"Dora\",12.5,x\r\n\"Emil\",abc,y\r\n\"Fay Longer Than Twenty Chars\",1,z\r\n");
  // The SCHEMA.INI section for new.csv declares Col2, the Price column, as Double. That is what
  // turns 'abc' into a refusal with the 'is not a number' reason instead of plain text.
  test::WriteBytes(QPath(QStringLiteral("data/SCHEMA.INI")), "[new.csv]\r\nCol2=Price Double\r\n");
  TfmKelmora& w = Window();
  ASSERT_TRUE(w.OpenFile(people));
  TkmImportCommands* commands = Commands();
  ASSERT_NE(commands, nullptr);
  ASSERT_NE(Item("mnuImportCSV"), nullptr);
  ASSERT_NE(Item("mnuImportAdoXml"), nullptr);

  QString askedTitle;
  // Stands in for the file dialog. It records the title, checks that the filter begins with the
  // CSV entry, and always returns the prepared file.
  commands->chooseFile = [&](const QString& title, const QString&, const QString& filter) {
    askedTitle = title;
    EXPECT_TRUE(filter.startsWith(QStringLiteral("CSV Text Files (*.csv *.CSV)")));
    return QPath(QStringLiteral("data/new.csv"));
  };
  int fieldsShown = 0;
  // Returning true accepts the matching. The grid lists all three CSV columns, but only two pairs
  // are made because Extra matches no field.
  commands->answerFields = [&](TfrmImportFields& dialog) {
    ++fieldsShown;
    dialog.show();
    QApplication::processEvents();
    test::Shot(&dialog, QStringLiteral("import-fields"));
    EXPECT_EQ(dialog.grdFields->rowCount(), 3);
    EXPECT_EQ(dialog.Pairs().size(), 2u);  // Name and Price matched, Extra left out
    return true;
  };
  int reportsShown = 0;
  // Row 0 of the refused grid is the first refusal: source row 2 (Emil), the field in the table's
  // upper-case spelling PRICE, and the reason text.
  commands->answerReport = [&](TfrmImportReport& report) {
    ++reportsShown;
    report.show();
    QApplication::processEvents();
    test::Shot(&report, QStringLiteral("import-refused"));
    ASSERT_EQ(report.grdRefused->rowCount(), 2);
    EXPECT_EQ(report.grdRefused->item(0, 0)->text(), QStringLiteral("2"));
    EXPECT_EQ(report.grdRefused->item(0, 1)->text(), QStringLiteral("PRICE"));
    EXPECT_EQ(report.grdRefused->item(0, 2)->text(), QStringLiteral("Field 'Price': 'abc' is not a number"));
  };
  // trigger returns only after the whole import has run, so the counters and LastResult can be
  // checked right after it.
  Item("mnuImportCSV")->trigger();
  EXPECT_EQ(askedTitle, QStringLiteral("Import from"));
  EXPECT_EQ(fieldsShown, 1);
  EXPECT_EQ(reportsShown, 1);
  EXPECT_EQ(commands->LastResult().rows, 1);
  // Panel 6 carries the completion line: the imported count in brackets, the source path, then the
  // outcome word.
  EXPECT_TRUE(w.PanelText(6).startsWith(QStringLiteral("[1] : ") + QPath(QStringLiteral("data/new.csv")) +
                                        QStringLiteral(" : Completed.")))
      << w.PanelText(6).toStdString();
  // The three starting records plus the one imported row give 4; Last then moves to the appended
  // record, Dora.
  EXPECT_EQ(w.Table().RecordCount(), 4);
  w.Table().Last();
  // Only the first four characters are compared, so padding after the name in the fixed-width NAME
  // field does not matter.
  EXPECT_EQ(w.Table().FieldByName("NAME").Value().AsText().substr(0, 4), "Dora");
  test::Shot(&w, QStringLiteral("import-main-after"));

  // Cancel in the matching dialog: nothing imported, no report.
  commands->answerFields = [](TfrmImportFields&) { return false; };
  // reportsShown staying at 1 shows that the report callback was never reached on this run.
  Item("mnuImportCSV")->trigger();
  EXPECT_EQ(w.Table().RecordCount(), 4);
  EXPECT_EQ(reportsShown, 1);

  // A source that needs another database engine says so.
  Item("mnuImportDB")->trigger();
  // Shown collects every message of a kind across the whole test, so a size of 1 means this is the
  // first information message so far.
  ASSERT_EQ(Shown(TkmMessageKind::kInformation).size(), 1);
  EXPECT_TRUE(Shown(TkmMessageKind::kInformation).front().contains(QStringLiteral("Paradox tables")));

  // With the MessageBox setting the completion text comes in a box as well.
  settings_->WriteString("MessageBox", "1");
  commands->answerFields = [](TfrmImportFields&) { return true; };
  commands->answerReport = [](TfrmImportReport&) {};
  // The same file is imported again with both dialogs accepted; the information list grows from 1
  // to 2, and the new entry starts with the bracketed count.
  Item("mnuImportCSV")->trigger();
  ASSERT_EQ(Shown(TkmMessageKind::kInformation).size(), 2);
  EXPECT_TRUE(Shown(TkmMessageKind::kInformation).back().startsWith(QStringLiteral("[1] : ")));
}

// Cancels an import in mid-run from the progress display. 5000 rows keep the import going long
// enough, and a polling timer clicks Cancel once the bar's value has reached 100.
TEST_F(ImportMenuTest, CancelInTheProgressDisplayKeepsTheRowsImportedSoFar) {
  SetProgressTiming(0, 10);
  const QString people = MakePeople();
  QByteArray csv = "NAME,PRICE\r\n";
  // Each row is rowN with a price of N mod 100; for example, row123 gets 23.
  for (int i = 0; i < 5000; ++i) csv += "row" + QByteArray::number(i) + "," + QByteArray::number(i % 100) + "\r\n";
  test::WriteBytes(QPath(QStringLiteral("data/many.csv")), csv);
  TfmKelmora& w = Window();
  ASSERT_TRUE(w.OpenFile(people));
  TkmImportCommands* commands = Commands();
  commands->chooseFile = [&](const QString&, const QString&, const QString&) { return QPath(QStringLiteral("data/many.csv")); };
  commands->answerFields = [](TfrmImportFields&) { return true; };
  bool clicked = false;
  // poll re-posts itself with a zero timer until the display is visible. It therefore runs from
  // events processed while the import is still inside trigger, and the click ends the chain.
  std::function<void()> poll = [&] {
    auto* display = w.findChild<TfrmProgress*>();
    if (display && display->isVisible() && display->pbWork->value() >= 100) {
      test::Shot(display, QStringLiteral("import-progress"));
      QTest::mouseClick(display->btnCancel, Qt::LeftButton);
      clicked = true;
      return;
    }
    QTimer::singleShot(0, &w, poll);
  };
  // The first poll is queued before trigger, so it runs once the import starts processing events.
  QTimer::singleShot(0, &w, poll);
  Item("mnuImportCSV")->trigger();
  ASSERT_TRUE(clicked);
  const TkmImportResult& r = commands->LastResult();
  EXPECT_EQ(r.report.end, TkmTransferEnd::kCancelled);
  EXPECT_GT(r.rows, 0);
  EXPECT_LT(r.rows, 5000);
  // With the three starting records, the count is 3 plus r.rows, and r.rows lies strictly between
  // 0 and 5000.
  EXPECT_EQ(w.Table().RecordCount(), 3 + r.rows);  // what was posted stays, nothing half-written
  EXPECT_TRUE(w.PanelText(6).contains(QStringLiteral(" : Cancelled."))) << w.PanelText(6).toStdString();
}

// A closing tag that does not match its opening tag ends the simple XML import as an error. The
// result is one error message, a panel line starting with [-2] and ending in Failed, and the
// starting records untouched.
TEST_F(ImportMenuTest, MalformedXmlIsAnErrorNotCompleted) {
  const QString people = MakePeople();
  test::WriteBytes(QPath(QStringLiteral("data/bad.xml")), "<?xml version=\"1.0\"?><R><W><NAME>x</W></R>");
  TfmKelmora& w = Window();
  ASSERT_TRUE(w.OpenFile(people));
  TkmImportCommands* commands = Commands();
  commands->chooseFile = [&](const QString&, const QString&, const QString&) { return QPath(QStringLiteral("data/bad.xml")); };
  Item("mnuImportSimpleXml")->trigger();
  ASSERT_EQ(Shown(TkmMessageKind::kError).size(), 1);
  EXPECT_EQ(Shown(TkmMessageKind::kError).front(),
            QStringLiteral("Importing Error:\nMismatch tag names \"NAME\" with \"W\"."));
  EXPECT_TRUE(w.PanelText(6).startsWith(QStringLiteral("[-2] : ") + QPath(QStringLiteral("data/bad.xml")) +
                                        QStringLiteral(" : Failed.")))
      << w.PanelText(6).toStdString();
  EXPECT_EQ(w.Table().RecordCount(), 3);
}

TEST_F(ImportMenuTest, MenuLooksRight) {
  MakePeople();
  TfmKelmora& w = Window();
  ASSERT_TRUE(w.OpenFile(QPath(QStringLiteral("data/people.dbf"))));
  QMenu* menu = w.findChild<QMenu*>(QStringLiteral("mnuImport"));
  ASSERT_NE(menu, nullptr);
  // Emitting aboutToShow by hand lets the menu update its items as a real opening would, before it
  // is popped up and photographed.
  emit menu->aboutToShow();
  menu->popup(w.mapToGlobal(QPoint(40, 40)));
  QApplication::processEvents();
  test::Shot(menu, QStringLiteral("import-menu"));
  EXPECT_TRUE(Item("mnuImportCSV")->isEnabled());
  menu->hide();
}

}  // namespace
}  // namespace kelmora
