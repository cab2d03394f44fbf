// The Export menu of the main window: the save dialog's proposal, files
// created under their lower-case name, the question about an existing file
// (replace or append), the refusal to replace the open table, the grid's
// multi-selection, the fixed-width text, kinds still to come, screenshots.
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>

#include "app/export_menu.h"
#include "app/grid_view.h"
#include "browse_fixture.h"

namespace kelmora::test {
namespace {

// Drives the main window's Export menu against the people table and a plain memo-less table. The
// save dialog and the "open the result" step are replaced by hooks: the dialog hook records its
// title, filter, folder and proposed name, and returns whatever path the test put in answer_. The
// open hook records the path. The tests check the numbers the menu actions return: the rows
// written, or -1 and -3 when nothing is written. They also check the files produced, the messages
// shown through the scripted message fixture, and the status bar. OpenPeople has to run before any
// export so the hooks are in place.
class ExportMenuTest : public BrowseTest {
 protected:
  TfmKelmora& OpenPeople() {
    const QString table = MakePeople();
    TfmKelmora& w = Window();
    EXPECT_TRUE(w.OpenFile(table));
    auto& hooks = w.ExportMenu().GetHooks();
    // Each call appends four strings, so asked_ holds one group of four per time the dialog is
    // shown.
    hooks.askFile = [this](const QString& title, const QString& filter, const QString& folder, const QString& proposed,
                           bool) {
      asked_ << title << filter << folder << proposed;
      return answer_;
    };
    hooks.openFile = [this](const QString& file) { opened_ = file; };
    return w;
  }
  // The text of a UTF-16 file with a byte order mark.
  static QString Utf16File(const QString& path) {
    const QByteArray bytes = FileBytes(path);
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
    // Skips the two byte order mark bytes and reads the rest as little-endian UTF-16 units, half
    // as many as bytes.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
  }
  QStringList asked_;
  // An empty answer_ acts as a cancelled dialog. opened_ gets the path passed to the open hook.
  QString answer_, opened_;
};

TEST_F(ExportMenuTest, CsvIsWrittenUnderItsLowerCaseNameThenReplacedOrAppended) {
  TfmKelmora& w = OpenPeople();
  answer_ = QPath(QStringLiteral("data/People_DBF.CSV"));
  // Kind 0 is CSV. The result is the number of rows written, 3 for the three people.
  EXPECT_EQ(w.ExportMenu().mnuExportClick(0), 3);
  EXPECT_EQ(w.ExportMenu().LastError().toStdString(), "");
  // The proposed name is the table's base name in lower case with "_dbf" and the extension from
  // the filter, shown in the table's folder.
  EXPECT_EQ(asked_, (QStringList{QStringLiteral("Export to CSV"), QStringLiteral("CSV Text Files (*.csv *.CSV)"),
                                 QPath(QStringLiteral("data")), QStringLiteral("people_dbf.CSV")}));
  const QString file = QPath(QStringLiteral("data/people_dbf.csv"));
  // The mixed-case name that was answered is never created, because the file goes to its
  // lower-case name.
  EXPECT_FALSE(QFile::exists(answer_));
  const QString first = Utf16File(file);
  // Names and texts are quoted and numbers are not, with two decimals. Records end in CRLF, while
  // a line break inside a memo stays a bare LF inside its quotes.
  EXPECT_EQ(first, QStringLiteral("\"NAME\",\"PRICE\",\"NOTES\"\r\n\"Alice\",10.50,\"First customer.\nPays on time.\"\r\n"
                                  "\"Bob\",21.00,\"Asks for discounts.\"\r\n\"Carla\",31.50,\"\"\r\n"));
  EXPECT_TRUE(w.PanelText(6).startsWith(QStringLiteral("[3] : ") + file + QStringLiteral(" : Completed.")))
      << w.PanelText(6).toStdString();
  // A SCHEMA.INI is written beside the CSV.
  EXPECT_TRUE(QFile::exists(QPath(QStringLiteral("data/SCHEMA.INI"))));
  // The new file shows in the tree beside the table, which stays open there.
  const QModelIndex root = Tree()->model()->index(0, 0);
  QStringList listed;
  for (int row = 0; row < Tree()->model()->rowCount(root); ++row) listed << Tree()->model()->index(row, 0, root).data().toString();
  EXPECT_EQ(listed, (QStringList{QStringLiteral("people_dbf.csv"), QStringLiteral("people.dbf")}));
  EXPECT_GT(Tree()->model()->rowCount(Tree()->model()->index(1, 0, root)), 0);
  // The file exists now: No appends the rows, Yes replaces the file.
  messages_.answers = {false};
  EXPECT_EQ(w.ExportMenu().mnuExportClick(0), 3);
  ASSERT_EQ(Shown(TkmMessageKind::kQuestion).size(), 1);
  EXPECT_EQ(Shown(TkmMessageKind::kQuestion)[0], QStringLiteral("Overwrite the existing file:\n") + file + "?");
  // Appending adds the rows again without the header line: section 1 onward drops everything up to
  // the first CRLF.
  EXPECT_EQ(Utf16File(file), first + first.section(QStringLiteral("\r\n"), 1));
  messages_.answers = {true};
  w.ExportMenu().mnuExportClick(0);
  EXPECT_EQ(Utf16File(file), first);
  EXPECT_TRUE(Shown(TkmMessageKind::kError).isEmpty());
}

TEST_F(ExportMenuTest, TheOpenTableIsNeverReplacedAndLaterKindsSaySo) {
  TfmKelmora& w = OpenPeople();
  const QByteArray table = FileBytes(QPath(QStringLiteral("data/people.dbf")));
  answer_ = QPath(QStringLiteral("data/people.dbf"));
  // Kind 31 writes XML. Naming the open table as the target is refused with -3 and a warning, and
  // the table's bytes stay unchanged.
  EXPECT_EQ(w.ExportMenu().mnuExportClick(31), -3);
  EXPECT_EQ(Shown(TkmMessageKind::kWarning), QStringList{QStringLiteral("Cannot replace itself.")});
  EXPECT_EQ(FileBytes(QPath(QStringLiteral("data/people.dbf"))), table);
  // A kind not yet built returns -1 and only informs.
  EXPECT_EQ(w.ExportMenu().mnuExportClick(4), -1);
  EXPECT_EQ(Shown(TkmMessageKind::kInformation), QStringList{QStringLiteral("This command is not available yet.")});
  answer_.clear();  // the dialog cancelled: nothing happens
  EXPECT_EQ(w.ExportMenu().mnuExportClick(2), -3);
  w.CloseSource();
  // With no source open, every export returns -3 with the "empty or not open" message.
  EXPECT_EQ(w.ExportMenu().mnuExportClick(0), -3);
  EXPECT_EQ(Shown(TkmMessageKind::kInformation).last(), QStringLiteral("Database is empty or not open."));
}

TEST_F(ExportMenuTest, SelectedRowsInTheirOrderAndTheFixedWidthText) {
  TfmKelmora& w = OpenPeople();
  auto* grid = w.findChild<QAbstractItemView*>(QStringLiteral("xbGrd"));
  ASSERT_NE(grid, nullptr);
  // The selection only limits the export while multi-select is checked.
  w.findChild<QAction*>(QStringLiteral("mnuMultiSelect"))->setChecked(true);
  auto* selection = grid->selectionModel();
  selection->clearSelection();
  selection->select(grid->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  selection->select(grid->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  answer_ = QPath(QStringLiteral("data/picked.xml"));
  // Rows are written in the order they were selected, so row 2 (Carla) comes before row 0 (Alice),
  // and Bob is left out.
  EXPECT_EQ(w.ExportMenu().mnuExportClick(31), 2);
  const QString xml = QString::fromUtf8(FileBytes(answer_));
  EXPECT_LT(xml.indexOf(QStringLiteral("Carla")), xml.indexOf(QStringLiteral("Alice")));
  EXPECT_EQ(xml.indexOf(QStringLiteral("Bob")), -1);
  selection->clearSelection();
  // With the selection cleared all three rows go out. The fixed-width text goes beside the table
  // as people_dbf.txt, not to answer_, and is handed to the open hook.
  EXPECT_EQ(w.ExportMenu().mnuExportTXTClick(), 3);
  EXPECT_EQ(opened_, QPath(QStringLiteral("data/people_dbf.txt")));
  EXPECT_TRUE(Utf16File(opened_).startsWith(QStringLiteral("NAME ")));
}

TEST_F(ExportMenuTest, ATableWithoutMemosIsReadStraightFromItsRecords) {
  const QString table = MakeTable(QStringLiteral("plain.dbf"), TCreateDbfType::DbaseIII, {"NAME;C;10;0", "N;N;5;1"}, 2,
                                  [](TxbTable& t, int i) {
                                    // Record 0 holds a comma and quotes, and record 1 holds the
                                    // HTML special characters.
                                    t.FieldByName("NAME").SetValue(TkmValue::Text(i ? "b<&>" : "a,\"q\""));
                                    t.FieldByName("N").SetValue(TkmValue::Decimal(i ? "-1.5" : "12"));
                                  });
  TfmKelmora& w = Window();
  ASSERT_TRUE(w.OpenFile(table));
  w.Table().SetRecNo(2);
  w.ExportMenu().GetHooks().askFile = [this](const QString&, const QString&, const QString&, const QString&, bool) {
    return QPath(QStringLiteral("data/plain.htm"));
  };
  EXPECT_EQ(w.ExportMenu().mnuExportClick(2), 2);
  // Exporting walks the records but puts the current record back, 2 here.
  EXPECT_EQ(w.Table().RecNo(), 2);  // the grid's record stays current
  const QString html = Utf16File(QPath(QStringLiteral("data/plain.htm")));
  // HTML escapes <, & and > but leaves quotes and commas. Numbers are right-aligned and keep the
  // field's one decimal, so 12 shows as 12.0.
  EXPECT_TRUE(html.contains(QStringLiteral("<TD ALIGN=LEFT>a,\"q\"</TD>\r\n<TD ALIGN=RIGHT>12.0</TD>")));
  EXPECT_TRUE(html.contains(QStringLiteral("<TD ALIGN=LEFT>b&lt;&amp;&gt;</TD>\r\n<TD ALIGN=RIGHT>-1.5</TD>")));
  EXPECT_TRUE(Shown(TkmMessageKind::kError).isEmpty());
}

TEST_F(ExportMenuTest, ScreenshotsOfTheExportMenu) {
  TfmKelmora& w = OpenPeople();
  auto* menu = w.findChild<QMenu*>(QStringLiteral("mnuExport"));
  ASSERT_NE(menu, nullptr);
  menu->popup(w.mapToGlobal(QPoint(40, 30)));
  // Processing events lets the popup lay out and paint before it is captured.
  QApplication::processEvents();
  Shot(menu, QStringLiteral("export-menu"));
  auto* xml = w.findChild<QMenu*>(QStringLiteral("mnuExportXML"));
  ASSERT_NE(xml, nullptr);
  // The XML submenu opens at the menu's right edge, 60 pixels down.
  xml->popup(menu->mapToGlobal(QPoint(menu->width(), 60)));
  QApplication::processEvents();
  Shot(xml, QStringLiteral("export-menu-xml"));
  xml->hide();
  menu->hide();
}

}  // namespace
}  // namespace kelmora::test
