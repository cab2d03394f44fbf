// The grid's commands in the real main window on the offscreen platform:
// copy and paste of cells and BLOBs (through files on disk), sorting by a
// column through a tag that other programs read back, the visible-columns
// dialog, deleting and recalling selected rows, the key table and the
// context menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "app/core/app_texts.h"
#include "app/find_commands.h"
#include "app/grid_commands.h"
#include "app/grid_model.h"
#include "app/keys_menu.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/navigator.h"
#include "app/visible_fields_dialog.h"
#include "dataset/table_create.h"
#include "dataset/xb_table.h"
#include "browse_fixture.h"
#include "gui_test_support.h"
#include "settings/km_ini_file.h"

namespace kelmora {
namespace {

// A small 24x16 picture with a coloured block, encoded as PNG in memory, so a BLOB round trip can
// be compared byte for byte.
QByteArray PngBytes() {
  QImage image(24, 16, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.fillRect(4, 4, 10, 6, Qt::darkCyan);
  // The painter is ended before the image is saved, so all drawing is done first.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

using test::FileBytes;
using test::Shot;

class GridCommandsTest : public test::BrowseTest {
 protected:
  QString Data(const QString& name) const { return dir_.path() + QStringLiteral("/data/") + name; }
  // The file of data/ named so in any case of letters; empty when none.
  QString Found(const QString& name) const {
    for (const QString& entry : QDir(dir_.path() + QStringLiteral("/data")).entryList(QDir::Files))
      if (entry.compare(name, Qt::CaseInsensitive) == 0) return Data(entry);
    return {};
  }

  // A table in data/ with the given family, fields and rows (one text per field, "" null).
  QString MakeTable(const char* name, TCreateDbfType type, std::vector<std::string> fields,
                    const std::vector<std::vector<std::string>>& rows) {
    TxbTable table;
    table.SetDatabaseName(Path("data") + "/");
    table.SetTableName(name);
    TxbTableCreate create;
    create.SetDbfTable(&table);
    create.SetDbfType(type);
    create.SetCodePage(1252);
    create.SetCreateFields(std::move(fields));
    EXPECT_TRUE(create.CreateTable());
    // Each row is appended and posted in turn. An empty text leaves that field unset.
    for (const auto& row : rows) {
      table.Append();
      for (size_t i = 0; i < row.size(); ++i)
        if (!row[i].empty()) table.Field(static_cast<int>(i)).SetText(row[i]);
      table.Post();
    }
    // Closed so the window opens the file fresh with all rows on disk.
    table.Close();
    return Data(QString::fromLatin1(name));
  }

  // people.dbf: FoxPro 2, no index.
  QString People() {
    // Record order is pear, Apple, cherry, banana. Ignoring case, the sorted order is Apple,
    // banana, cherry, pear. Only pear has a memo.
    return MakeTable("people.dbf", TCreateDbfType::FoxPro2, {"NAME;C;20;0", "PRICE;N;8;2", "NOTES;M;10;0"},
                     {{"pear", "12.50", "ripe"}, {"Apple", "7.25", ""}, {"cherry", "99.99", ""}, {"banana", "1.00", ""}});
  }
  // parts.dbf: dBase IV with a binary memo.
  QString Parts() {
    // All PIC BLOBs start empty.
    return MakeTable("parts.dbf", TCreateDbfType::DbaseIV, {"NAME;C;20;0", "QTY;N;6;0", "PIC;B;10;0"},
                     {{"pear", "4", ""}, {"Apple", "30", ""}, {"cherry", "2", ""}, {"banana", "11", ""}});
  }

  // Each call builds a new window, and assigning window_ destroys the previous one. The test waits
  // until the window is activated and active, so key clicks reach it.
  TfmKelmora& Open(const QString& table) {
    TkmWindowSetup setup;
    setup.settings = settings_.get();
    setup.settingsFolder = Path("svc") + "/";
    setup.programFolder = Path("svc") + "/";
    setup.startFolder = Path("data");
    window_ = std::make_unique<TfmKelmora>(std::move(setup));
    window_->resize(1100, 640);
    window_->show();
    EXPECT_TRUE(QTest::qWaitFor([this] { return window_->Activated(); }));
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    EXPECT_TRUE(window_->OpenFile(table));
    QApplication::processEvents();
    Grid()->setFocus();
    return *window_;
  }

  QTableView* Grid() const { return window_->findChild<QTableView*>(QStringLiteral("xbGrd")); }
  // A navigator button found by its object name, such as "xbPost".
  TxbNavButton* Nav(const char* name) const { return window_->findChild<TxbNavButton*>(QString::fromLatin1(name)); }
  void GoTo(int row, int column) {
    Grid()->setCurrentIndex(Grid()->model()->index(row, column));
    QApplication::processEvents();
  }
  // The trimmed display texts of one grid column, after pending events.
  QStringList Column(int column) const {
    QApplication::processEvents();
    QStringList texts;
    for (int row = 0; row < Grid()->model()->rowCount(); ++row)
      texts << Grid()->model()->index(row, column).data().toString().trimmed();
    return texts;
  }
  QList<TkmScriptedMessages::Shown> Errors() const {
    QList<TkmScriptedMessages::Shown> errors;
    for (const auto& shown : messages_.shown)
      if (shown.kind == TkmMessageKind::kError) errors.append(shown);
    return errors;
  }
  // The tree's one root node is the current folder; its rows are the folder's.
  static QModelIndex Listed(QTreeView* tree) { return tree->model()->index(0, 0); }
  // Waits up to 3000 ms until the current folder node lists at least rows entries.
  void WaitForTreeRows(QTreeView* tree, int rows) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(Listed(tree)) >= rows; }, 3000));
  }
  // An empty string when no message has been shown.
  QString LastMessage() const { return messages_.shown.isEmpty() ? QString() : messages_.shown.back().text; }

};

TEST_F(GridCommandsTest, CopyAndPasteTextCellsAndWholeRecord) {
  TfmKelmora& w = Open(People());
  GoTo(1, 0);
  // Ctrl+C copies the current cell: row 1, column 0 is Apple.
  QTest::keyClick(Grid(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Apple"));

  // Shift+Ctrl+C copies the whole record with tabs between fields. Apple's null NOTES leaves a
  // trailing empty field.
  QTest::keyClick(Grid(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Apple\t7.25\t"));
  GoTo(0, 0);
  QTest::keyClick(Grid(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  // pear's copy includes its memo text.
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("pear\t12.50\tripe"));

  // Paste puts the record in edit state with the clipboard's text; Save posts it.
  GoTo(2, 0);
  QApplication::clipboard()->setText(QStringLiteral("Quince"));
  // Row 2 was cherry. Pasting replaces it and leaves the record in edit state until Save.
  QTest::keyClick(Grid(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(w.Table().IsEditing());
  EXPECT_EQ(w.Table().FieldByName("NAME").Text(), "Quince");
  Nav("xbPost")->click();
  EXPECT_FALSE(w.Table().IsEditing());
  EXPECT_EQ(Column(0), (QStringList{"pear", "Apple", "Quince", "banana"}));

  // Text that does not fit the column is refused and the record stays as it was.
  GoTo(2, 1);
  QApplication::clipboard()->setText(QStringLiteral("not a number"));
  QTest::keyClick(Grid(), Qt::Key_V, Qt::ControlModifier);
  // The numeric PRICE column refuses the text: no edit state remains and an error is shown.
  EXPECT_FALSE(w.Table().IsEditing());
  EXPECT_FALSE(Errors().isEmpty());
}

TEST_F(GridCommandsTest, BlobSavedToFileAndLoadedBackByteForByte) {
  TfmKelmora& w = Open(Parts());
  const QByteArray png = PngBytes();
  const QString source = dir_.path() + QStringLiteral("/picture.png");
  {
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
  }
  QStringList captions;
  QString answer;
  // Replaces the file dialog. It records each caption, checks that the dialog opens in data/, and
  // returns answer, where an empty answer acts as cancel.
  w.GridCommands().SetFileChooser([&](const QString& caption, const QString& folder, bool) {
    captions << caption;
    EXPECT_EQ(folder, dir_.path() + QStringLiteral("/data"));
    return answer;
  });
  // Row 1, column 2 is Apple's PIC field.
  GoTo(1, 2);
  ASSERT_TRUE(w.GridCommands().CurrentIsBlob());

  // Cancelling the file dialog cancels the edit the paste began.
  QTest::keyClick(Grid(), Qt::Key_V, Qt::ControlModifier);
  // answer is still empty, so the load is cancelled.
  EXPECT_EQ(captions.value(0), QStringLiteral("Load BLOB (PIC)"));
  EXPECT_FALSE(w.Table().IsEditing());

  answer = source;
  QTest::keyClick(Grid(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(w.Table().IsEditing());
  Nav("xbPost")->click();
  ASSERT_FALSE(w.Table().IsEditing());

  answer = dir_.path() + QStringLiteral("/saved.bin");
  GoTo(1, 2);
  // On a BLOB column Ctrl+C saves the BLOB to the chosen file, and this is the third dialog.
  QTest::keyClick(Grid(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(captions.value(2), QStringLiteral("Save BLOB (PIC)"));
  EXPECT_EQ(FileBytes(answer), png);

  // Read back by a fresh table on the memo file, not the window's buffers.
  w.CloseSource();
  TxbTable again;
  again.SetDatabaseName(Path("data") + "/");
  again.SetTableName("parts.dbf");
  again.Open();
  // Grid row 1 is record 2, because the table has no index.
  again.SetRecNo(2);
  const std::string stored = again.CreateBlobStream(again.FieldByName("PIC"), TkmBlobMode::kRead)->ReadAll();
  EXPECT_EQ(QByteArray::fromStdString(stored), png);

  again.Close();
  // A null BLOB has nothing to save: no dialog.
  ASSERT_TRUE(w.OpenFile(Data(QStringLiteral("parts.dbf"))));
  GoTo(0, 2);
  QTest::keyClick(Grid(), Qt::Key_C, Qt::ControlModifier);
  // No third caption was added, so no file dialog was shown for the null BLOB.
  EXPECT_EQ(captions.size(), 3);
}

// The order a tag gives, walked by Perl's XBase module (an independent reader).
QStringList PerlWalk(const QString& table, const QString& indexFile, const QString& tag) {
  // The table, index file and tag are passed as arguments and read in order by shift. The script
  // prints the first field of each record in the tag's order.
  QProcess perl;
  perl.start(QStringLiteral("perl"),
             {QStringLiteral("-MXBase"), QStringLiteral("-e"),
              QStringLiteral("my $t = XBase->new(shift) or die XBase->errstr; "
                             "my $c = $t->prepare_select_with_index([shift, shift], 'NAME') or die $t->errstr; "
                             "while (my @r = $c->fetch) { print \"$r[0]\\n\" }"),
              table, indexFile, tag});
  // A run that times out after 20 s, or exits with an error, fails the test with Perl's error text
  // and gives an empty list.
  if (!perl.waitForFinished(20000) || perl.exitCode() != 0) {
    ADD_FAILURE() << perl.readAllStandardError().toStdString();
    return {};
  }
  QStringList names = QString::fromUtf8(perl.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (QString& name : names) name = name.trimmed();
  return names;
}

// kelmora-cli's answer to args (its standard output).
QString Cli(const QStringList& args) {
  QProcess cli;
  // KELMORA_BINARY_DIR comes from the build, so the tool is run from where it was built. A
  // non-zero exit fails the test but the output is still returned.
  cli.start(QStringLiteral(KELMORA_BINARY_DIR "/kelmora-cli"), args);
  EXPECT_TRUE(cli.waitForFinished(20000));
  EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
  return QString::fromUtf8(cli.readAllStandardOutput());
}

// The NAME values in the tag's order, as kelmora-cli walks the index file.
QStringList CliWalk(const QString& table, const QString& indexFile, const QString& tag) {
  QStringList names;
  for (const QString& line : Cli({QStringLiteral("dump"), table, QStringLiteral("--index"), indexFile,
                                  QStringLiteral("--tag"), tag})
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QString key = QStringLiteral("\"NAME\":\"");
    const int at = line.indexOf(key);
    // Takes the text after "NAME":" up to the next quote on each output line.
    names << line.mid(at + key.size()).section(QLatin1Char('"'), 0, 0);
  }
  return names;
}

TEST_F(GridCommandsTest, SortByColumnMakesTagThatOtherProgramsRead) {
  // Perl counts as present only when it is found on the path and loads the XBase module (-e1 exits
  // 0).
  const bool havePerl = !QStandardPaths::findExecutable(QStringLiteral("perl")).isEmpty() &&
                        QProcess::execute(QStringLiteral("perl"), {QStringLiteral("-MXBase"), QStringLiteral("-e1")}) == 0;
  struct Case {
    const char* name;
    bool foxPro;
    QString indexFile;  // as the command makes it
    QString tag;
  };
  const Case cases[] = {
      // dBase IV: a tag in the table's own MDX, after the question.
      {"dBase IV MDX", false, QStringLiteral("PARTS.MDX"), QStringLiteral("NAME")},
      // FoxPro 2 without index: an IDX file beside the table, named by the user.
      {"FoxPro IDX", true, QStringLiteral("NAME.IDX"), QStringLiteral("NAME")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The FoxPro case sorts people.dbf and the dBase IV case sorts parts.dbf. Both hold the same
    // names in the same record order.
    const QString table = c.foxPro ? People() : Parts();
    TfmKelmora& w = Open(table);
    // Answers yes to the question asked before making the MDX tag.
    messages_.answers = {true};
    QStringList prompts;
    // Accepts the proposed file name and records the title and the prompt of each question.
    w.GridCommands().SetTextPrompt([&](const QString& title, const QString& prompt, const QString& proposal) {
      prompts << title << prompt;
      return proposal;
    });
    GoTo(2, 0);
    // F8 sorts by the current column, NAME.
    QTest::keyClick(Grid(), Qt::Key_F8);
    const QString indexFile = Found(c.indexFile);
    ASSERT_FALSE(indexFile.isEmpty()) << LastMessage().toStdString();
    EXPECT_EQ(Column(0), (QStringList{"Apple", "banana", "cherry", "pear"}));
    EXPECT_TRUE(Grid()->horizontalHeader()->isSortIndicatorShown());
    EXPECT_EQ(Grid()->horizontalHeader()->sortIndicatorSection(), 0);
    EXPECT_EQ(w.Table().RecNo(), 2);  // "Apple", the first in the new order
    if (c.indexFile.endsWith(QStringLiteral("IDX"))) {
      // The IDX case asks for a file name, while the MDX case asks a yes/no question instead.
      EXPECT_EQ(prompts, (QStringList{"Index for field NAME", "FoxBase Index File name:"}));
    } else {
      EXPECT_EQ(messages_.shown.value(0).text, QStringLiteral("Create Dbase IV Compound Index for field NAME?"));
    }

    // F8 again on the sorted column: record order, no marker.
    QTest::keyClick(Grid(), Qt::Key_F8);
    EXPECT_TRUE(w.Table().IndexName().empty());
    EXPECT_FALSE(Grid()->horizontalHeader()->isSortIndicatorShown());
    EXPECT_EQ(Column(0), (QStringList{"pear", "Apple", "cherry", "banana"}));
    // A third time the tag is found, not made again.
    QTest::keyClick(Grid(), Qt::Key_F8);
    EXPECT_EQ(Column(0), (QStringList{"Apple", "banana", "cherry", "pear"}));
    w.CloseSource();

    // The tag as kelmora-cli lists it (a file of one order is named to it).
    const QString list = c.foxPro ? Cli({QStringLiteral("index"), table, QStringLiteral("list"), QStringLiteral("--index"), indexFile})
                                  : Cli({QStringLiteral("index"), table, QStringLiteral("list")});
    // The tag's key is UPPER(NAME), which explains why Apple comes before banana.
    EXPECT_TRUE(list.contains(QStringLiteral("\"tag\":\"NAME\",\"key\":\"UPPER(NAME)\""))) << list.toStdString();
    // Walked in order by Perl's XBase where it reads the kind (MDX; it
    // reads nothing from compact IDX files), else by kelmora-cli.
    const QStringList sorted{"Apple", "banana", "cherry", "pear"};
    // Perl checks the order only for MDX, and only when it is available. kelmora-cli checks both
    // kinds.
    if (!c.foxPro && havePerl) {
      EXPECT_EQ(PerlWalk(table, indexFile, c.tag), sorted);
    }
    EXPECT_EQ(CliWalk(table, indexFile, c.tag), sorted);

    // Opened again, the table starts in record order (the window keeps no
    // order from the table before); a column's title sorts by it too, and
    // with Ctrl held it fits the widths instead.
    ASSERT_TRUE(w.OpenFile(table));
    EXPECT_FALSE(Grid()->horizontalHeader()->isSortIndicatorShown());
    QHeaderView* header = Grid()->horizontalHeader();
    // Widened so the fit done by Ctrl+click must shrink it below 400.
    Grid()->setColumnWidth(0, 400);
    // Ctrl+click on the title fits the widths and does not sort: no tag becomes current.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      QPoint(header->sectionViewportPosition(0) + 20, header->height() / 2));
    EXPECT_LT(Grid()->columnWidth(0), 400);
    EXPECT_TRUE(w.Table().IndexName().empty());
    // A plain click on the title sorts by the tag made above.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    EXPECT_EQ(Column(0), sorted);
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    // The window is destroyed and messages are cleared so the next case starts with a new window
    // and an empty message log.
    window_.reset();
    messages_.shown.clear();
  }
}

TEST_F(GridCommandsTest, ScreenshotVisibleColumnsDialogHidesAColumn) {
  TfmKelmora& w = Open(People());
  GoTo(0, 0);
  bool seen = false;
  // A zero timer fires once the dialog's exec() loop is running. If no dialog of this type is up,
  // seen stays false and the check after the trigger fails.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<TfrmVsbleFlds*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    seen = true;
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("lbFields"));
    // The current column cannot be hidden; "&2 Hide" unchecks the others.
    EXPECT_FALSE(list->item(0)->flags() & Qt::ItemIsEnabled);
    dialog->findChild<QPushButton*>(QStringLiteral("btnHide"))->click();
    // Hide leaves only the current column checked.
    EXPECT_EQ(dialog->Visible(), (std::vector<bool>{true, false, false}));
    // Show checks every column again, then PRICE (item 1) is unchecked alone.
    dialog->findChild<QPushButton*>(QStringLiteral("btnShow"))->click();
    list->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Fields (Columns) Visible"));
    Shot(dialog, "visible-columns");
    dialog->accept();
  });
  w.LocalMenu().Item(TkmCommand::kHide)->trigger();
  ASSERT_TRUE(seen);
  // Only NAME and NOTES remain as grid columns, and the PRICE field itself is marked not visible.
  ASSERT_EQ(Grid()->model()->columnCount(), 2);
  EXPECT_EQ(Grid()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("NOTES"));
  EXPECT_FALSE(w.Table().FieldByName("PRICE").visible);
}

TEST_F(GridCommandsTest, MultiSelectDeletesAndRecallsExactlyTheSelectedRows) {
  // Set before the window is made so the grid gets extended selection.
  settings_->WriteString("MultiSelect", "1");
  TfmKelmora& w = Open(People());
  // The deleted flag of each grid row, read through the model's role.
  auto deleted = [&] {
    std::vector<bool> flags;
    for (int row = 0; row < Grid()->model()->rowCount(); ++row)
      flags.push_back(Grid()->model()->index(row, 0).data(TkmGridModel::kDeletedRole).toBool());
    return flags;
  };
  ASSERT_EQ(Grid()->selectionMode(), QAbstractItemView::ExtendedSelection);
  // Deleted records stay in view (greyed), so that they can be recalled.
  w.Table().SetUseDeleted(true);
  Nav("xbRefresh")->click();
  GoTo(0, 0);
  // Ctrl+clicks add rows 2 and 3 to row 0, which is records 1, 3 and 4 (numbered from 1).
  QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    Grid()->visualRect(Grid()->model()->index(2, 0)).center());
  QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    Grid()->visualRect(Grid()->model()->index(3, 0)).center());
  EXPECT_EQ(w.GridCommands().SelectedRecords(), (std::vector<int64_t>{1, 3, 4}));

  // The first delete is answered No and the second Yes.
  messages_.answers = {false, true};
  Nav("xbDelete")->click();  // No: nothing goes
  EXPECT_EQ(deleted(), (std::vector<bool>{false, false, false, false}));
  Nav("xbDelete")->click();
  // value(1) is the second question, asked for the selection of three.
  EXPECT_EQ(messages_.shown.value(1).text, QStringLiteral("Delete all selected records?"));
  QApplication::processEvents();
  // Rows 0, 2 and 3 are deleted.
  EXPECT_EQ(deleted(), (std::vector<bool>{true, false, true, true}));

  // Recall only the two rows now selected.
  Grid()->clearSelection();
  GoTo(2, 0);
  QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    Grid()->visualRect(Grid()->model()->index(3, 0)).center());
  w.PrepareLocalMenu(Grid());
  // Recall is enabled because the selected rows are deleted.
  ASSERT_TRUE(w.LocalMenu().Item(TkmCommand::kRecall)->isEnabled());
  w.LocalMenu().Item(TkmCommand::kRecall)->trigger();
  QApplication::processEvents();
  // Rows 2 and 3 are recalled, and only row 0 stays deleted.
  EXPECT_EQ(deleted(), (std::vector<bool>{true, false, false, false}));

  // One row: the one-record question.
  Grid()->clearSelection();
  GoTo(1, 0);
  messages_.answers = {true};
  Nav("xbDelete")->click();
  // With no multiple selection the question is about one record.
  EXPECT_EQ(LastMessage(), QStringLiteral("Delete record?"));
  QApplication::processEvents();
  EXPECT_EQ(deleted(), (std::vector<bool>{true, true, false, false}));

  // Shift held on the button: deleted without a question.
  Grid()->clearSelection();
  GoTo(3, 0);
  messages_.shown.clear();
  // Shift held on the button deletes row 3 and shows no message.
  QTest::mouseClick(Nav("xbDelete"), Qt::LeftButton, Qt::ShiftModifier);
  QApplication::processEvents();
  EXPECT_TRUE(messages_.shown.isEmpty());
  EXPECT_EQ(deleted(), (std::vector<bool>{true, true, false, true}));
}

TEST_F(GridCommandsTest, KeyTableReachesEachCommandInItsContext) {
  // A second table in data/ gives the tree the two entries the node-moving rows need.
  Parts();
  TfmKelmora& w = Open(People());
  auto* tree = w.findChild<QTreeView*>(QStringLiteral("tvData"));
  auto* sql = w.findChild<QPlainTextEdit*>(QStringLiteral("SqlMemo"));
  // The SQL panel is shown so its editor can take focus and keys.
  w.SetSqlPanelVisible(true);
  const QString notYet = QStringLiteral("This command is not available yet.");
  // before prepares a row's state before its target gets focus; reached checks the result after
  // the key.
  struct Row {
    const char* keys;
    QWidget* target;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::function<void()> before;
    std::function<bool()> reached;
  };
  auto* sqlPanel = w.findChild<QWidget*>(QStringLiteral("SqlPanel"));
  auto* memo = w.findChild<QPlainTextEdit*>(QStringLiteral("MemoField"));
  auto* treePanel = w.findChild<QWidget*>(QStringLiteral("TreePanel"));
  // Holds a size read in a before step, compared with the new size in reached.
  int before = 0;
  // Builds a check that the last message equals text. text is captured by value, so each row keeps
  // its own.
  auto said = [&](const QString& text) { return [&, text] { return LastMessage() == text; }; };
  const Row rows[] = {
      {"F9 grid: size", Grid(), Qt::Key_F9, Qt::NoModifier, [&] { Grid()->setColumnWidth(0, 300); },
       [&] { return Grid()->columnWidth(0) < 300; }},
      // The search orders by the column: a tag of its own file for this table.
      {"F7 grid, text column: incremental search", Grid(), Qt::Key_F7, Qt::NoModifier,
       [&] {
         // Gives "NAME" as the name of any index file that F7 asks for.
         w.GridCommands().SetTextPrompt([](const QString&, const QString&, const QString&) { return QStringLiteral("NAME"); });
       },
       [&] {
         TfrmSearch* popup = w.FindCommands().SearchPopup();
         const bool up = popup != nullptr && popup->isVisible();
         // The pop-up is finished so it does not hold focus for the rows after it.
         if (popup != nullptr) popup->Finish(true);
         return up;
       }},
      {"Ctrl+P grid: print (later)", Grid(), Qt::Key_P, Qt::ControlModifier, nullptr, said(notYet)},
      {"Shift+Ctrl+T: tips", Grid(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, nullptr,
       [&] { return LastMessage() == TipsText() && TipsText().contains(QStringLiteral("SQL-Select & Drag-Drop")); }},
      {"Shift+Ctrl+O: options (later)", tree, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier, nullptr, said(notYet)},
      {"Alt+1: connection wizard (later)", Grid(), Qt::Key_1, Qt::AltModifier, nullptr, said(notYet)},
      {"Ctrl+J SQL: template (later)", sql, Qt::Key_J, Qt::ControlModifier, nullptr, said(notYet)},
      {"Ctrl+A SQL: select all", sql, Qt::Key_A, Qt::ControlModifier, [&] { sql->setPlainText("one\ntwo"); },
       [&] { return sql->textCursor().selectedText().size() == 7; }},
      {"Ctrl+Y SQL: delete the line", sql, Qt::Key_Y, Qt::ControlModifier,
       [&] { sql->setPlainText("one\ntwo\nthree"); QTextCursor c(sql->document()->findBlockByNumber(1)); sql->setTextCursor(c); },
       [&] { return sql->toPlainText() == QStringLiteral("one\nthree"); }},
      {"Shift+Ctrl+Y grid: clear SQL", Grid(), Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier,
       [&] { sql->setPlainText("select"); }, [&] { return sql->toPlainText().isEmpty(); }},
      {"Ctrl+Up SQL: panel taller", sql, Qt::Key_Up, Qt::ControlModifier, [&] { before = sqlPanel->height(); },
       [&] { return sqlPanel->height() == before + 24; }},
      {"Ctrl+Down memo: panel shorter", memo, Qt::Key_Down, Qt::ControlModifier, [&] { before = sqlPanel->height(); },
       [&] { return sqlPanel->height() == before - 24; }},
      {"Ctrl+Right memo: wider", memo, Qt::Key_Right, Qt::ControlModifier, [&] { before = memo->width(); },
       [&] { return memo->width() == before + 24; }},
      {"Ctrl+Left tree: narrower", tree, Qt::Key_Left, Qt::ControlModifier, [&] { before = treePanel->width(); },
       [&] { return treePanel->width() == before - 24; }},
      {"Shift+Ctrl+E: nothing", Grid(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier, nullptr,
       [&] { return messages_.shown.isEmpty() && w.IsFileOpen(); }},
      {"Shift+Ctrl+Down tree: next node", tree, Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier,
       [&] { tree->setCurrentIndex(tree->model()->index(0, 0, Listed(tree))); },
       [&] { return tree->currentIndex().row() == 1; }},
      {"Shift+Ctrl+Up tree: prior node", tree, Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier, nullptr,
       [&] { return tree->currentIndex().row() == 0; }},
      {"Ctrl+C tree: the node's name", tree, Qt::Key_C, Qt::ControlModifier, nullptr,
       [&] { return QApplication::clipboard()->text() == tree->currentIndex().data().toString(); }},
      {"Shift+Ctrl+J: toggles DbfNonCompoundIdx and closes", Grid(), Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier,
       nullptr, [&] { return settings_->ReadString("DbfNonCompoundIdx") == "0" && !w.IsFileOpen(); }},
      {"Shift+Ctrl+W: closes", Grid(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier,
       [&] { w.OpenFile(Data(QStringLiteral("people.dbf"))); }, [&] { return !w.IsFileOpen(); }},
      {"Ctrl+Backspace tree: up a level", tree, Qt::Key_Backspace, Qt::ControlModifier, nullptr,
       [&] { return w.CurrentFolder() == dir_.path(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    // Waited on each row because closing files and changing folders can refill the tree.
    WaitForTreeRows(tree, 2);
    messages_.shown.clear();
    if (row.before) row.before();
    row.target->setFocus();
    QApplication::processEvents();
    QTest::keyClick(row.target, row.key, row.modifiers);
    QApplication::processEvents();
    // The last message is printed when the row fails.
    EXPECT_TRUE(row.reached()) << LastMessage().toStdString();
  }
}

TEST_F(GridCommandsTest, ScreenshotLocalMenuItemsFollowTheFocusedControl) {
  TfmKelmora& w = Open(Parts());
  TkmLocalMenu& menu = w.LocalMenu();
  auto* tree = w.findChild<QTreeView*>(QStringLiteral("tvData"));
  auto* sql = w.findChild<QPlainTextEdit*>(QStringLiteral("SqlMemo"));
  // The menu's visible items that are not separators. A disabled item is marked with " -".
  auto shown = [&] {
    QStringList items;
    for (QAction* a : menu.actions())
      if (a->isVisible() && !a->isSeparator()) items << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" -"));
    return items;
  };
  // Text on the clipboard keeps Paste enabled in the lists below.
  QApplication::clipboard()->setText(QStringLiteral("x"));

  // The grid on a text column, then on the BLOB column.
  GoTo(0, 0);
  w.PrepareLocalMenu(Grid());
  // A text column with no deleted record: everything but Recall is enabled.
  EXPECT_EQ(shown(), (QStringList{"Find (F7)", "Sort (F8)", "Filter", "Hide", "Size (F9)", "Recall -", "SQL Panel (F3)",
                                  "Hide Tree (F4)", "Copy (Ctrl+C)", "Paste (Ctrl+V)"}));
  menu.popup(Grid()->viewport()->mapToGlobal(QPoint(40, 40)));
  QTest::qWait(50);
  Shot(&menu, "local-menu");
  menu.hide();
  GoTo(0, 2);
  w.PrepareLocalMenu(Grid());
  // On the BLOB column Find and Sort are disabled, and Copy and Paste become Save and Load.
  EXPECT_EQ(shown(), (QStringList{"Find (F7) -", "Sort (F8) -", "Filter", "Hide", "Size (F9)", "Recall -", "SQL Panel (F3)",
                                  "Hide Tree (F4)", "Save (Ctrl+C)", "Load (Ctrl+V)"}));
  // While a record is edited only Filter's kin wait: browse state is gone.
  w.Table().Edit();
  w.PrepareLocalMenu(Grid());
  EXPECT_FALSE(menu.Item(TkmCommand::kSort)->isEnabled());
  EXPECT_FALSE(menu.Item(TkmCommand::kHide)->isEnabled());
  w.Table().Cancel();

  // The tree on the open table's node.
  WaitForTreeRows(tree, 1);
  QModelIndex node;
  // The row of the open table's node is found by its text.
  for (int r = 0; r < tree->model()->rowCount(Listed(tree)); ++r) {
    const QModelIndex i = tree->model()->index(r, 0, Listed(tree));
    if (i.data().toString() == QStringLiteral("parts.dbf")) node = i;
  }
  tree->setCurrentIndex(node);
  w.PrepareLocalMenu(tree);
  // The open table shows its fields below it, expanded.
  EXPECT_EQ(shown(), (QStringList{"Expand (Plus) -", "Collapse (Minus)", "UpLevel (Ctrl+BkSp) -", "Refresh (Ctrl+R) -",
                                  "Open (Enter) -", "Close (Ctrl+W)", "Copy (Ctrl+C)", "Paste (Ctrl+V) -"}));

  // The SQL editor, empty and then with a selection.
  w.PrepareLocalMenu(sql);
  EXPECT_EQ(shown(), (QStringList{"Clear SQL (Ctrl+Y) -", "SQL Select (S+Ctrl+J)", "SQL Insert (I+Ctrl+J)",
                                  "SQL Update (U+Ctrl+J)", "SQL Delete (D+Ctrl+J)", "Copy (Ctrl+C) -", "Paste (Ctrl+V)"}));
  sql->setPlainText(QStringLiteral("select"));
  sql->selectAll();
  w.PrepareLocalMenu(sql);
  // With a selection the enabling turns around: Clear and Copy are enabled, and the templates and
  // Paste are disabled.
  EXPECT_EQ(shown(), (QStringList{"Clear SQL (Ctrl+Y)", "SQL Select (S+Ctrl+J) -", "SQL Insert (I+Ctrl+J) -",
                                  "SQL Update (U+Ctrl+J) -", "SQL Delete (D+Ctrl+J) -", "Copy (Ctrl+C)", "Paste (Ctrl+V) -"}));
  // The menu's items run the commands: Clear SQL empties the editor.
  menu.Item(TkmCommand::kClearSql)->trigger();
  EXPECT_TRUE(sql->toPlainText().isEmpty());
}

}  // namespace
}  // namespace kelmora
