// The main window on the offscreen platform: layout and screenshots, opening
// tables (menu, drop, errors), the close query, the history choice, font,
// language, restart, start size and the start of the real program.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <future>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include "app/core/app_texts.h"
#include "app/core/history.h"
#include "app/core/window_texts.h"
#include "app/form_texts.h"
#include "app/history_dialog.h"
#include "app/message_box.h"
#include "app/navigator.h"
#include "app/program_font.h"
#include "app/source_tree.h"
#include "dataset/table_create.h"
#include "dataset/xb_table.h"
#include "engine/values/dbf_date.h"
#include "browse_fixture.h"
#include "gui_test_support.h"
#include "settings/km_ini_file.h"

namespace kelmora {
namespace {

using test::Shot;

// Fixture for the main window. It adds a data/sub folder so the tree has a folder to list, and its
// own MakeTable and Window, which hide the versions in BrowseTest.
class MainWindowTest : public test::BrowseTest {
 protected:
  void SetUp() override {
    BrowseTest::SetUp();
    QDir(dir_.path()).mkpath(QStringLiteral("data/sub"));
  }
  void TearDown() override {
    BrowseTest::TearDown();
    // Form texts are reset to empty after the base teardown, so captions installed by a language
    // test do not reach later tests.
    SetFormTexts({});
  }

  // people.dbf in data/: three records, a memo field.
  QString MakeTable(const char* name = "people.dbf") {
    TxbTable table;
    table.SetDatabaseName(Path("data") + "/");
    table.SetTableName(name);
    TxbTableCreate create;
    create.SetDbfTable(&table);
    create.SetDbfType(TCreateDbfType::FoxPro2);
    create.SetCodePage(1252);
    create.SetCreateFields({"NAME;C;20;0", "PRICE;N;8;2", "BORN;D;8;0", "NOTES;M;10;0"});
    EXPECT_TRUE(create.CreateTable());
    // Carla's notes are empty, which the loop below uses to leave her memo unwritten.
    const struct {
      const char* name;
      double price;
      int year;
      const char* notes;
    } kRows[] = {{"Alice", 12.5, 1980, "First customer.\nPays on time."},
                 {"Bob", 7.25, 1975, "Asks for discounts."},
                 {"Carla", 99.99, 2001, ""}};
    for (const auto& row : kRows) {
      table.Append();
      table.FieldByName("NAME").SetValue(TkmValue::Text(row.name));
      table.FieldByName("PRICE").SetValue(TkmValue::Float(row.price));
      table.FieldByName("BORN").SetValue(TkmValue::Date(TxbDBFDate::FromYmd(row.year, 5, 17)));
      // *row.notes is false only for the empty string, so empty notes are never written to the
      // memo.
      if (*row.notes) table.FieldByName("NOTES").SetValue(TkmValue::Text(row.notes));
      table.Post();
    }
    table.Close();
    // The path is returned in QPath form, so tests can compare it directly with what the window
    // reports, such as OpenFileName.
    return QPath("data") + QLatin1Char('/') + QLatin1String(name);
  }

  // Builds a new window on each call, replacing any earlier one in window_. Settings, the settings
  // folder and the program folder always come from the fixture; the start folder is data unless
  // the caller set one.
  TfmKelmora& Window(TkmWindowSetup setup = {}) {
    setup.settings = settings_.get();
    setup.settingsFolder = Path("svc") + "/";
    setup.programFolder = Path("svc") + "/";
    if (setup.startFolder.empty()) setup.startFolder = Path("data");
    window_ = std::make_unique<TfmKelmora>(std::move(setup));
    window_->resize(1280, 800);
    window_->show();
    // Waits for Activated, so tests begin only once the window has finished starting.
    EXPECT_TRUE(QTest::qWaitFor([this] { return window_->Activated(); }));
    return *window_;
  }

  // Lets the folder listing of the tree arrive before a picture is taken.
  void WaitForTree(TfmKelmora& w, int rows) {
    auto* tree = w.findChild<QTreeView*>(QStringLiteral("tvData"));
    // The tree's one root node is the current folder.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(tree->model()->index(0, 0)) >= rows; }, 3000));
    QTest::qWait(50);
  }

  // Keeps the errors from the scripted message log in the order they were shown.
  QList<TkmScriptedMessages::Shown> Errors() const {
    QList<TkmScriptedMessages::Shown> errors;
    for (const auto& shown : messages_.shown) {
      if (shown.kind == TkmMessageKind::kError) errors.append(shown);
    }
    return errors;
  }

};

// Panel numbering used here: 1 is the source kind, 2 the folder, 3 the table facts, 4 the record
// position, 5 the current field's type, and 6 the status line.
TEST_F(MainWindowTest, ScreenshotsOfEmptyWindowTableAndSqlPanel) {
  const QString table = MakeTable();
  TfmKelmora& w = Window();
  // Two rows are expected under the root: the sub folder and people.dbf.
  WaitForTree(w, 2);
  const QString folder = QPath("data");
  EXPECT_EQ(w.windowTitle().toStdString(), CaptionText("", folder.toStdString(), ""));
  EXPECT_EQ(w.PanelText(2), folder);
  EXPECT_EQ(w.PanelText(6), QStringLiteral("(F1 - Help)"));
  EXPECT_FALSE(w.findChild<QWidget*>(QStringLiteral("SqlPanel"))->isVisible());
  EXPECT_TRUE(w.findChild<QWidget*>(QStringLiteral("tvData"))->isVisible());
  Shot(&w, QStringLiteral("main-empty"));

  ASSERT_TRUE(w.OpenFile(table));
  QApplication::processEvents();
  EXPECT_EQ(w.windowTitle().toStdString(), CaptionText(table.toStdString(), folder.toStdString(), ""));
  EXPECT_EQ(w.PanelText(1), QStringLiteral("DBF"));
  EXPECT_EQ(w.PanelText(2), folder);
  EXPECT_EQ(w.PanelText(3).toStdString(), TableFactsText(w.Table()));
  // Record 1 of 3 right after opening.
  EXPECT_EQ(w.PanelText(4).toStdString(), RecordPanelText(1, 3));
  EXPECT_EQ(w.PanelText(5), QStringLiteral("C(20,0)"));
  auto* grid = w.findChild<QTableView*>(QStringLiteral("xbGrd"));
  EXPECT_EQ(grid->model()->rowCount(), 3);
  EXPECT_EQ(grid->model()->columnCount(), 4);
  Shot(&w, QStringLiteral("main-table"));

  // The SQL panel brings the memo pane, bound to the current record's memo.
  w.SetSqlPanelVisible(true);
  // Showing the panel is written to the settings as 1.
  EXPECT_EQ(settings_->ReadString("ShowSQLPanel"), "1");
  auto* memo = w.findChild<QPlainTextEdit*>(QStringLiteral("MemoField"));
  EXPECT_TRUE(memo->isVisible());
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("First customer.\nPays on time."));
  // Moving on moves the pane and the record panel with it.
  w.findChild<TxbNavButton*>(QStringLiteral("xbNext"))->click();
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("Asks for discounts."));
  EXPECT_EQ(w.PanelText(4).toStdString(), RecordPanelText(2, 3));
  // The field panel follows the grid's column.
  grid->setCurrentIndex(grid->model()->index(1, 1));
  // Column 1 is PRICE, so the field panel shows its N(8,2) type.
  EXPECT_EQ(w.PanelText(5), QStringLiteral("N(8,2)"));
  w.findChild<QPlainTextEdit*>(QStringLiteral("SqlMemo"))->setPlainText(QStringLiteral("SELECT * FROM people"));
  QApplication::processEvents();
  Shot(&w, QStringLiteral("main-sql-panel"));
}

// The SQL panel takes its room from the grid; the current record stays in sight.
TEST_F(MainWindowTest, SqlPanelKeepsTheCurrentRecordInSight) {
  // Sixty records whose single numeric field N holds 0 to 59.
  const QString table = BrowseTest::MakeTable(QStringLiteral("many.dbf"), TCreateDbfType::DbaseIII, {"N;N;6;0"}, 60,
                                              [](TxbTable& t, int i) { t.FieldByName("N").SetValue(TkmValue::Float(i)); });
  TfmKelmora& w = Window();
  ASSERT_TRUE(w.OpenFile(table));
  auto* grid = w.findChild<QTableView*>(QStringLiteral("xbGrd"));
  grid->setFocus();
  // Ctrl+End goes to the last row, 59, the row the opening panel could cover.
  QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
  QApplication::processEvents();
  ASSERT_EQ(grid->currentIndex().row(), 59);
  w.SetSqlPanelVisible(true);
  QTest::qWait(50);
  // The current cell's rectangle must still lie inside the viewport after the grid has shrunk.
  EXPECT_TRUE(grid->viewport()->rect().contains(grid->visualRect(grid->currentIndex())));
}

TEST_F(MainWindowTest, PicturePaneShowsAGeneralFieldsPicture) {
  // With ShowBlobAsBMP and the SQL panel both on, a General field holding PNG bytes appears as a
  // picture.
  settings_->WriteString("ShowBlobAsBMP", "1");
  settings_->WriteString("ShowSQLPanel", "1");
  // A 24 by 16 image saved as PNG into a byte array, then stored through TkmValue::Bytes.
  QImage image(24, 16, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  {
    TxbTable table;
    table.SetDatabaseName(Path("data") + "/");
    table.SetTableName("pictures.dbf");
    TxbTableCreate create;
    create.SetDbfTable(&table);
    create.SetDbfType(TCreateDbfType::FoxPro2);
    create.SetCreateFields({"NAME;C;10;0", "PHOTO;G;10;0"});
    ASSERT_TRUE(create.CreateTable());
    table.Append();
    table.FieldByName("NAME").SetValue(TkmValue::Text("cyan"));
    table.FieldByName("PHOTO").SetValue(TkmValue::Bytes(png.toStdString()));
    table.Post();
    table.Close();
  }
  TfmKelmora& w = Window();
  ASSERT_TRUE(w.OpenFile(QPath("data/pictures.dbf")));
  auto* picture = w.findChild<QLabel*>(QStringLiteral("BlobField"));
  EXPECT_TRUE(picture->isVisible());
  EXPECT_FALSE(picture->pixmap().isNull());
  EXPECT_FALSE(w.findChild<QWidget*>(QStringLiteral("MemoField"))->isVisible());  // no memo field to bind
}

TEST_F(MainWindowTest, ScreenshotOfHistoryDialog) {
  // Besides data and data/sub, a folder that does not exist is visited; the dialog still lists it,
  // for three rows in all.
  TkmHistory history(Path("svc") + "/");
  history.Load(Path("data"));
  history.Visit(Path("data/sub"));
  history.Visit(Path("data"));
  history.Visit("/a/folder/that/was/removed/since");
  TfmHistory dialog(history);
  dialog.show();
  QTest::qWait(20);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select directory - [Enter] or double click"));
  EXPECT_EQ(dialog.List()->rowCount(), 3);
  EXPECT_EQ(dialog.List()->horizontalHeaderItem(0)->text(), QStringLiteral("Directory"));
  EXPECT_EQ(dialog.List()->horizontalHeaderItem(1)->text(), QStringLiteral("Counter"));
  Shot(&dialog, QStringLiteral("history"));
  history.Close();
}

// A missing file and a file that is not a table both fail with one error naming the path, and
// leave no table open and panel 3 empty.
TEST_F(MainWindowTest, OpenFailuresNameTheFileAndLeaveNothingOpen) {
  const QString good = MakeTable();
  QFile junk(QPath("data/junk.dbf"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("this is not a table at all, just some text that is long enough");
  junk.close();
  TfmKelmora& w = Window();
  for (const QString& path : {QPath("data/missing.dbf"), QPath("data/junk.dbf")}) {
    SCOPED_TRACE(path.toStdString());
    // The log is cleared per case, so Errors counts only this open.
    messages_.shown.clear();
    EXPECT_FALSE(w.OpenFile(path));
    EXPECT_FALSE(w.IsFileOpen());
    ASSERT_EQ(Errors().size(), 1);
    EXPECT_TRUE(Errors()[0].text.contains(path)) << Errors()[0].text.toStdString();
    EXPECT_EQ(w.PanelText(3), QString());
  }
  // A failed open after a good one leaves the window without a table, not with a stale one.
  ASSERT_TRUE(w.OpenFile(good));
  EXPECT_FALSE(w.OpenFile(QPath("data/junk.dbf")));
  // An empty grid model after the failure shows that the earlier table was dropped, not kept.
  EXPECT_EQ(w.findChild<QTableView*>(QStringLiteral("xbGrd"))->model()->rowCount(), 0);
}

// history.TableFile() is the history's own table. Opening it as data is refused with a pointer to
// the History menu, and the table shown before stays open.
TEST_F(MainWindowTest, TheHistoryTableIsOnlyReachedThroughTheHistoryMenu) {
  const QString good = MakeTable();
  TkmHistory history(Path("svc") + "/");
  history.Load(Path("data"));
  TkmWindowSetup setup;
  setup.history = &history;
  TfmKelmora& w = Window(std::move(setup));
  ASSERT_TRUE(w.OpenFile(good));
  EXPECT_FALSE(w.OpenFile(QString::fromStdString(history.TableFile())));
  ASSERT_EQ(Errors().size(), 1);
  EXPECT_EQ(Errors()[0].text, QStringLiteral("Unable to open, use the menu \"File / History\"."));
  EXPECT_EQ(w.OpenFileName(), good);  // the table shown stays
  // The window is destroyed before the history is closed, since the setup passed the window a
  // pointer to it.
  window_.reset();
  history.Close();
}

// Drag-enter accepts a table named with an upper-case .DBF and refuses a .txt file. Only accepted
// files get a drop, which opens the table.
TEST_F(MainWindowTest, DroppedTableFilesOpen) {
  const QString table = MakeTable("UPPER.DBF");
  QFile text(QPath("data/notes.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.close();
  TfmKelmora& w = Window();
  const struct {
    QString file;
    bool accepted;
  } kCases[] = {{table, true}, {QPath("data/notes.txt"), false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file.toStdString());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(c.file)});
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    EXPECT_EQ(enter.isAccepted(), c.accepted);
    if (!c.accepted) continue;
    QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    // The wait allows the open to happen after the drop event has returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.IsFileOpen(); }, 2000));
    EXPECT_EQ(w.OpenFileName(), c.file);
  }
}

// The tree lists folders first, then tables, in the order checked below; notes.txt is left out.
TEST_F(MainWindowTest, TreeListsFoldersAndTablesAndOpensOnActivation) {
  const QString lower = MakeTable("lower.dbf");
  const QString upper = MakeTable("UPPER.DBF");
  QFile text(QPath("data/notes.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.close();
  TfmKelmora& w = Window();
  WaitForTree(w, 3);
  auto* tree = w.findChild<QTreeView*>(QStringLiteral("tvData"));
  auto* model = static_cast<TkmSourceTreeModel*>(tree->model());
  QStringList shown;
  for (int row = 0; row < model->rowCount(model->RootIndex()); ++row) {
    shown << model->index(row, 0, model->RootIndex()).data().toString();
  }
  EXPECT_EQ(shown, (QStringList{QStringLiteral("sub"), QStringLiteral("lower.dbf"), QStringLiteral("UPPER.DBF")}));
  emit tree->activated(model->IndexOfPath(upper));
  EXPECT_EQ(w.OpenFileName(), upper);
  // Activating a table node opens it, while activating a folder leaves the open table as it was.
  emit tree->activated(model->IndexOfPath(QPath("data/sub")));  // a folder only expands
  EXPECT_EQ(w.OpenFileName(), upper);
}

TEST_F(MainWindowTest, FontDialogAppliesWithApplyAndOk) {
  QList<QFont> applied;
  // A zero timer runs these steps once the modal font dialog is up: it sets 14 pt, clicks Apply,
  // then accepts.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    QFont font = dialog->currentFont();
    font.setPointSize(14);
    dialog->setCurrentFont(font);
    QPushButton* apply = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply);
    ASSERT_NE(apply, nullptr);
    apply->click();
    dialog->accept();
  });
  QFont start;
  start.setPointSize(9);
  EXPECT_TRUE(ExecFontDialog(nullptr, start, [&](const QFont& font) { applied.append(font); }));
  // Apply and OK each call the callback, so two fonts of 14 pt arrive.
  ASSERT_EQ(applied.size(), 2);
  EXPECT_EQ(applied[0].pointSize(), 14);
  EXPECT_EQ(applied[1].pointSize(), 14);
}

// Closing with an unposted edit asks one question. Yes saves Zoe, No drops the edit so Alice stays
// in the first record, and the table ends up closed either way.
TEST_F(MainWindowTest, CloseQueryOffersToSavePendingEdit) {
  const struct {
    bool answer;
    const char* file;
    const char* stored;
  } kCases[] = {{true, "yes.dbf", "Zoe"}, {false, "no.dbf", "Alice"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer);
    const QString table = MakeTable(c.file);
    messages_.shown.clear();
    messages_.answers = {c.answer};
    TfmKelmora& w = Window();
    ASSERT_TRUE(w.OpenFile(table));
    w.Table().Edit();
    w.Table().FieldByName("NAME").SetValue(TkmValue::Text("Zoe"));
    // close succeeds with both answers; the answer decides only whether the edit is kept.
    EXPECT_TRUE(w.close());
    ASSERT_EQ(messages_.shown.size(), 1);
    EXPECT_EQ(messages_.shown[0].kind, TkmMessageKind::kQuestion);
    EXPECT_EQ(messages_.shown[0].text, QStringLiteral("Save changes to database?"));
    EXPECT_FALSE(w.IsFileOpen());
    // The window is destroyed before the check opens the file again.
    window_.reset();

    TxbTable check;
    check.SetDatabaseName(Path("data") + "/");
    check.SetTableName(c.file);
    check.Open();
    EXPECT_EQ(check.FieldByName("NAME").Value().AsText(), c.stored);
    check.Close();
  }
}

// Whitespace-only SQL text closes without a question, even when the editor is marked modified.
// Typed text asks, and the panel setting is written as shown.
TEST_F(MainWindowTest, CloseQueryAsksAboutUnsavedSqlText) {
  TfmKelmora& w = Window();
  auto* editor = w.findChild<QPlainTextEdit*>(QStringLiteral("SqlMemo"));
  editor->setPlainText(QStringLiteral("   \n"));  // blank text is nothing to save
  editor->document()->setModified(true);
  messages_.answers = {false};
  EXPECT_TRUE(w.close());
  // The queued answer goes unused, which the empty log confirms.
  EXPECT_TRUE(messages_.shown.isEmpty());

  TfmKelmora& again = Window();
  auto* typed = again.findChild<QPlainTextEdit*>(QStringLiteral("SqlMemo"));
  typed->setFocus();
  QTest::keyClicks(typed, QStringLiteral("SELECT 1"));
  messages_.answers = {false};
  EXPECT_TRUE(again.close());
  ASSERT_EQ(messages_.shown.size(), 1);
  EXPECT_EQ(messages_.shown[0].text, QStringLiteral("Save SQL text?"));
  EXPECT_EQ(settings_->ReadString("ShowSQLPanel"), "1");  // shown with the question
}

// Choosing a folder that no longer exists reports it and removes it from the history. Choosing an
// existing one makes it the current folder and tree root and records it.
TEST_F(MainWindowTest, HistoryChoiceGoesToFolderOrDropsMissingOne) {
  TkmHistory history(Path("svc") + "/");
  history.Load(Path("data"));
  const std::string gone = Path("gone");
  history.Visit(gone);
  TkmWindowSetup setup;
  setup.history = &history;
  TfmKelmora& w = Window(std::move(setup));

  w.GoToHistoryFolder(QString::fromStdString(gone));
  ASSERT_EQ(Errors().size(), 1);
  EXPECT_EQ(Errors()[0].text, QStringLiteral("Directory not found:\n") + QString::fromStdString(gone));
  for (const auto& entry : history.Entries()) EXPECT_NE(entry.folder, gone);

  w.GoToHistoryFolder(QPath("data/sub"));
  EXPECT_EQ(w.CurrentFolder(), QPath("data/sub"));
  auto* tree = w.findChild<QTreeView*>(QStringLiteral("tvData"));
  auto* model = static_cast<TkmSourceTreeModel*>(tree->model());
  EXPECT_EQ(model->RootFolder(), QPath("data/sub"));
  bool recorded = false;
  for (const auto& entry : history.Entries()) recorded |= entry.folder == Path("data/sub");
  EXPECT_TRUE(recorded);

  // The dialog's keys: Shift+Del removes the entry, Enter chooses.
  TfmHistory dialog(history);
  dialog.show();
  const int before = dialog.List()->rowCount();
  const QString first = QPath("data");
  const auto rows = dialog.List()->findItems(first, Qt::MatchExactly);
  ASSERT_EQ(rows.size(), 1);
  dialog.List()->setCurrentCell(rows[0]->row(), 0);
  QTest::keyClick(dialog.List(), Qt::Key_Delete);  // a plain Del does nothing
  EXPECT_EQ(dialog.List()->rowCount(), before);
  QTest::keyClick(dialog.List(), Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(dialog.List()->rowCount(), before - 1);
  for (const auto& entry : history.Entries()) EXPECT_NE(QString::fromStdString(entry.folder), first);
  // The filter line keeps the folders that contain its text; Enter there chooses.
  auto* filter = dialog.findChild<QLineEdit*>(QStringLiteral("edtFilter"));
  // '/SUB' matches data/sub, so the filter ignores case.
  filter->setText(QStringLiteral("/SUB"));
  ASSERT_EQ(dialog.List()->rowCount(), 1);
  const QString chosen = dialog.List()->item(0, 0)->text();
  EXPECT_EQ(chosen, QPath("data/sub"));
  // Return in the filter line accepts the dialog with the one remaining row.
  QTest::keyClick(filter, Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.SelectedFolder(), chosen);
  window_.reset();
  history.Close();
}

// The window used to record its start folder while the loader thread was
// still building the history's indexes, and the loader then found its own
// table locked and ended the program.
TEST_F(MainWindowTest, HistoryIsLeftToTheLoaderUntilItHasFinished) {
  TkmHistory history(Path("svc") + "/");
  history.Load(Path("svc"));
  std::promise<void> loaded;
  TkmWindowSetup setup;
  setup.settings = settings_.get();
  setup.history = &history;
  // share gives the window a copy of the future while the test keeps the promise to fulfil later.
  setup.historyLoaded = loaded.get_future().share();
  setup.startFolder = Path("data");
  window_ = std::make_unique<TfmKelmora>(std::move(setup));
  window_->show();
  // The window gets a moment to run before the first check that the start folder is not yet
  // recorded.
  QTest::qWait(50);
  auto visited = [&] {
    for (const auto& entry : history.Entries()) {
      if (entry.folder == Path("data")) return true;
    }
    return false;
  };
  EXPECT_FALSE(visited());
  // Fulfilling the promise lets the window finish starting and record data.
  loaded.set_value();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->Activated(); }));
  EXPECT_TRUE(visited());
  window_.reset();
  history.Close();
}

// A history future holding EkmHistoryError makes the window show its message as an error, take its
// number (1 here) as the exit code, and hide itself.
TEST_F(MainWindowTest, HistoryFailureWithExitCodeEndsTheProgram) {
  std::promise<void> loaded;
  loaded.set_exception(std::make_exception_ptr(EkmHistoryError("Unable to create History File:\nno room", 1)));
  TkmWindowSetup setup;
  setup.historyLoaded = loaded.get_future().share();
  TfmKelmora& w = Window(std::move(setup));
  ASSERT_EQ(Errors().size(), 1);
  EXPECT_EQ(Errors()[0].text, QStringLiteral("Unable to create History File:\nno room"));
  EXPECT_EQ(w.ExitCode(), 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }));
}

// Closing the window closes both the table and the history. people.dbf can then be opened
// exclusively, and a rereading of the history keeps entries but not the missing folder gone.
TEST_F(MainWindowTest, ClosingClosesTheTableAndCleansTheHistory) {
  const QString table = MakeTable();
  TkmHistory history(Path("svc") + "/");
  history.Load(Path("data"));
  history.Visit(Path("gone"));
  TkmWindowSetup setup;
  setup.history = &history;
  TfmKelmora& w = Window(std::move(setup));
  ASSERT_TRUE(w.OpenFile(table));
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(w.IsFileOpen());
  EXPECT_FALSE(history.IsOpen());
  window_.reset();
  // The table is free again, and the history kept only folders that exist.
  TxbTable again;
  again.SetDatabaseName(Path("data") + "/");
  again.SetTableName("people.dbf");
  // Exclusive opening succeeds only if no handle to the file was left behind.
  again.SetExclusive(true);
  EXPECT_NO_THROW(again.Open());
  TkmHistory reread(Path("svc") + "/");
  reread.Load(Path("data"));
  for (const auto& entry : reread.Entries()) EXPECT_NE(entry.folder, Path("gone"));
  EXPECT_FALSE(reread.Entries().empty());
  reread.Close();
}

TEST_F(MainWindowTest, FontIsStoredAndSetOnGridMemoAndSql) {
  TfmKelmora& w = Window();
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(12);
  font.setBold(true);
  font.setItalic(true);
  // ApplyFont writes name, height, style and charset to the settings. It sets the font on the grid
  // and memo pane, and on the SQL editor with a fixed-pitch family at the same size.
  w.ApplyFont(font);
  EXPECT_EQ(settings_->ReadString("FontName"), "DejaVu Sans");
  // For example, 12 pt × 96 / 72 = 16 pixels, stored as -16.
  EXPECT_EQ(settings_->ReadString("FontHeight"), "-16");  // pixels at 96 dots per inch
  // Bold and italic together are stored as 3.
  EXPECT_EQ(settings_->ReadString("FontStyle"), "3");
  EXPECT_FALSE(settings_->ReadString("FontCharset").empty());
  auto* grid = w.findChild<QTableView*>(QStringLiteral("xbGrd"));
  EXPECT_EQ(grid->font().family(), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(grid->font().pointSizeF(), 12.0);
  EXPECT_TRUE(grid->font().bold());
  EXPECT_EQ(w.findChild<QPlainTextEdit*>(QStringLiteral("MemoField"))->font().pointSizeF(), 12.0);
  auto* sql = w.findChild<QPlainTextEdit*>(QStringLiteral("SqlMemo"));
  EXPECT_TRUE(QFontInfo(sql->font()).fixedPitch());
  EXPECT_EQ(sql->font().pointSizeF(), 12.0);

  // A second window starts with the stored font.
  window_.reset();
  // A new window reads the font back from the settings.
  TfmKelmora& again = Window();
  EXPECT_EQ(again.findChild<QTableView*>(QStringLiteral("xbGrd"))->font().pointSizeF(), 12.0);
}

TEST_F(MainWindowTest, LanguageReplacesCaptionsAndEnglishRestoresThem) {
  QFile file(QPath("svc/xBaseDeutsch.lng"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The file begins with a UTF-8 byte order mark and uses CRLF line ends. It has sections for
  // program texts, the main window and the history dialog.
  file.write("\xEF\xBB\xBF\r\n[TxPublicSection]\r\nkmSaveChanges=\xC3\x84nderungen speichern?\r\n"
             "[TfmKelmora]\r\nmnuFile=&Datei\r\nmnuHelp=&Hilfe\r\n[TfmHistory]\r\nCaption=Verzeichnis w\xC3\xA4hlen\r\n");
  file.close();
  TfmKelmora& w = Window();
  auto* fileMenu = w.findChild<QMenu*>(QStringLiteral("mnuFile"));

  // An unknown language gives one error and leaves the English captions in place.
  w.ChooseLanguage(QStringLiteral("Klingon"));
  ASSERT_EQ(Errors().size(), 1);
  EXPECT_EQ(Errors()[0].text, QStringLiteral("Language file not found:\nKlingon"));
  EXPECT_EQ(fileMenu->title(), QStringLiteral("&File"));

  // Deutsch is looked up as xBaseDeutsch.lng in the svc folder. The choice is stored, and
  // captions, the panel and AppText change at once.
  w.ChooseLanguage(QStringLiteral("Deutsch"));
  EXPECT_EQ(settings_->ReadString("Language"), "Deutsch");
  EXPECT_EQ(fileMenu->title(), QStringLiteral("&Datei"));
  EXPECT_EQ(w.PanelText(6), QStringLiteral("(F1 - Hilfe)"));
  EXPECT_EQ(AppText("kmSaveChanges", "Save changes to database?"), "\xC3\x84nderungen speichern?");
  {
    TkmHistory history(Path("svc") + "/");
    history.Load(Path("data"));
    TfmHistory dialog(history);
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Verzeichnis w\xC3\xA4hlen"));
    history.Close();
  }

  // English brings back the built-in texts without needing a file.
  w.ChooseLanguage(QStringLiteral("English"));
  EXPECT_EQ(fileMenu->title(), QStringLiteral("&File"));
  EXPECT_EQ(w.PanelText(6), QStringLiteral("(F1 - Help)"));
  EXPECT_EQ(AppText("kmSaveChanges", "Save changes to database?"), "Save changes to database?");
}

// Restart starts the program's own executable detached, with the open table as its only argument,
// then closes the table and hides the window. The replaced startDetached only records what would
// be started.
TEST_F(MainWindowTest, RestartStartsTheProgramWithTheOpenFileAndCloses) {
  const QString table = MakeTable();
  QString program;
  QStringList args;
  TkmWindowSetup setup;
  setup.startDetached = [&](const QString& p, const QStringList& a) {
    program = p;
    args = a;
    return true;
  };
  TfmKelmora& w = Window(std::move(setup));
  ASSERT_TRUE(w.OpenFile(table));
  w.Restart();
  EXPECT_EQ(program, QCoreApplication::applicationFilePath());
  EXPECT_EQ(args, QStringList{table});
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.IsFileOpen());
}

// Settings read at creation decide which panels and options are on. Toggling the tree by menu or
// button writes HideTree back, and each option action flips its key between 0 and 1.
TEST_F(MainWindowTest, PanelsAndOptionsFollowTheSettings) {
  settings_->WriteString("ShowSQLPanel", "1");
  settings_->WriteString("HideTree", "1");
  settings_->WriteString("MultiSelect", "1");
  TfmKelmora& w = Window();
  EXPECT_TRUE(w.findChild<QWidget*>(QStringLiteral("SqlPanel"))->isVisible());
  EXPECT_FALSE(w.findChild<QWidget*>(QStringLiteral("tvData"))->isVisible());
  EXPECT_TRUE(w.findChild<QAction*>(QStringLiteral("mnuMultiSelect"))->isChecked());
  EXPECT_EQ(w.findChild<QTableView*>(QStringLiteral("xbGrd"))->selectionMode(), QAbstractItemView::ExtendedSelection);

  w.findChild<QAction*>(QStringLiteral("mnuTreePanel"))->trigger();
  EXPECT_TRUE(w.findChild<QWidget*>(QStringLiteral("tvData"))->isVisible());
  EXPECT_EQ(settings_->ReadString("HideTree"), "0");
  w.findChild<QToolButton*>(QStringLiteral("TreeButton"))->click();
  EXPECT_FALSE(w.findChild<QWidget*>(QStringLiteral("tvData"))->isVisible());
  EXPECT_EQ(settings_->ReadString("HideTree"), "1");

  const struct {
    const char* action;
    const char* key;
  } kChecks[] = {{"mnuReadOnly", "ReadOnly"}, {"mnuExclusive", "Exclusive"}, {"mnuQuickOpen", "QuickOpen"},
                 {"mnuMultiSelect", "MultiSelect"}};
  for (const auto& c : kChecks) {
    SCOPED_TRACE(c.key);
    auto* action = w.findChild<QAction*>(QString::fromLatin1(c.action));
    const bool was = action->isChecked();
    action->trigger();
    // For example, an option that was checked writes 0 after it is triggered.
    EXPECT_EQ(settings_->ReadString(c.key), was ? "0" : "1");
  }
}

// Turning ReadOnly on reopens the open table so it cannot be modified and hides the editing
// buttons, while moving stays possible. Turning it off restores both.
TEST_F(MainWindowTest, ReadOnlyOptionReopensTheTableWithoutEditing) {
  const QString table = MakeTable();
  TfmKelmora& w = Window();
  ASSERT_TRUE(w.OpenFile(table));
  EXPECT_TRUE(w.Table().CanModify());
  w.findChild<QAction*>(QStringLiteral("mnuReadOnly"))->trigger();
  EXPECT_EQ(settings_->ReadString("ReadOnly"), "1");
  ASSERT_TRUE(w.IsFileOpen());
  EXPECT_FALSE(w.Table().CanModify());
  for (const char* name : {"xbInsert", "xbDelete", "xbEdit", "xbPost", "xbCancel"}) {
    EXPECT_TRUE(w.findChild<TxbNavButton*>(QString::fromLatin1(name))->isHidden()) << name;
  }
  EXPECT_FALSE(w.findChild<TxbNavButton*>(QStringLiteral("xbNext"))->isHidden());
  w.findChild<QAction*>(QStringLiteral("mnuReadOnly"))->trigger();
  EXPECT_TRUE(w.Table().CanModify());
  EXPECT_FALSE(w.findChild<TxbNavButton*>(QStringLiteral("xbEdit"))->isHidden());
}

TEST_F(MainWindowTest, BadArgumentStartsInTheLastExistingHistoryFolder) {
  TkmHistory history(Path("svc") + "/");
  history.Load(Path("svc"));
  history.Visit(Path("data/sub"));
  TkmWindowSetup setup;
  setup.history = &history;
  // With badArgument the window starts in the last history folder that exists, here data/sub.
  setup.badArgument = true;
  TfmKelmora& w = Window(std::move(setup));
  EXPECT_EQ(w.CurrentFolder(), QPath("data/sub"));
  window_.reset();
  history.Close();
}

// At first the window is centred on the work area at DefaultWindowSize, clipped to the work area,
// and not maximized. With NoMaximize set to 0 the next start is maximized.
TEST_F(MainWindowTest, StartSizeFollowsTheWorkArea) {
  window_ = std::make_unique<TfmKelmora>(TkmWindowSetup{settings_.get()});
  window_->ShowAtStart();
  const QRect work = window_->screen()->availableGeometry();
  const auto size = DefaultWindowSize(work.width(), work.height());
  EXPECT_EQ(window_->width(), std::min(size.width, work.width()));
  EXPECT_EQ(window_->height(), std::min(size.height, work.height()));
  EXPECT_EQ(window_->geometry().center(), work.center());
  EXPECT_FALSE(window_->isMaximized());

  settings_->WriteString("NoMaximize", "0");
  window_ = std::make_unique<TfmKelmora>(TkmWindowSetup{settings_.get()});
  window_->ShowAtStart();
  EXPECT_TRUE(window_->windowState() & Qt::WindowMaximized);
}

// The real program, in folders of its own (settings, configuration and the
// single-copy socket), so that no other copy on the machine meets it.
class KelmoraProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    for (const char* folder : {"svc", "config", "run"}) QDir(dir_.path()).mkpath(QLatin1String(folder));
    // The run folder gets owner-only read, write and execute permissions, as an XDG runtime folder
    // is expected to have.
    QFile::setPermissions(dir_.path() + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    TxbTableCreate create;
    create.SetDatabaseName(dir_.path().toStdString() + "/");
    // start.dbf, a one-field dBase III table, is the table the program is started with.
    create.SetTableName("start.dbf");
    create.SetDbfType(TCreateDbfType::DbaseIII);
    create.SetCreateFields({"NAME;C;10;0"});
    ASSERT_TRUE(create.CreateTable());
  }
  void WriteSettings(const char* text) {
    // Kelmora.ini goes in svc, the folder the program is pointed to through KelmoraDir.
    QFile ini(dir_.path() + QStringLiteral("/svc/Kelmora.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(text);
  }
  void Start(QProcess& program, const QStringList& args, bool quitAfterStart) {
    // The settings, configuration and runtime folders all point into the temporary directory, the
    // program runs offscreen, and the start-up report goes to standard error.
    // KELMORA_QUIT_AFTER_START is set only when the program should end by itself.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KelmoraDir"), dir_.path() + QStringLiteral("/svc"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path() + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KELMORA_STARTUP_REPORT"), QStringLiteral("1"));
    if (quitAfterStart) env.insert(QStringLiteral("KELMORA_QUIT_AFTER_START"), QStringLiteral("1"));
    program.setProcessEnvironment(env);
    // KELMORA_BINARY_DIR is a compile-time macro giving the folder of the kelmora executable.
    program.start(QStringLiteral(KELMORA_BINARY_DIR "/kelmora"), args);
    ASSERT_TRUE(program.waitForStarted(10000));
  }
  QString Table() const { return dir_.path() + QStringLiteral("/start.dbf"); }
  void TearDown() override {
    // Any copy still running is killed and waited for, so none outlives the test or its temporary
    // folder.
    for (QProcess* program : {&first_, &second_}) {
      if (program->state() != QProcess::NotRunning) {
        program->kill();
        program->waitForFinished(5000);
      }
    }
  }

  QTemporaryDir dir_;
  QProcess first_, second_;
};

TEST_F(KelmoraProgram, StartsWithTableReportsAndQuits) {
  // With OnlyOneCopy off, the program opens start.dbf, reports the ready line with a time in ms,
  // exits with 0, and leaves the ini and the history in svc.
  WriteSettings("[Kelmora]\nOnlyOneCopy=0\n");
  QProcess& program = first_;
  Start(program, {Table()}, true);
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitCode(), 0);
  const QString err = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_TRUE(err.contains(QRegularExpression(QStringLiteral("kelmora: window ready with table in \\d+ ms"))))
      << err.toStdString();
  EXPECT_TRUE(QFile::exists(dir_.path() + QStringLiteral("/svc/Kelmora.ini")));
  EXPECT_TRUE(QFile::exists(dir_.path() + QStringLiteral("/svc/Kelmora.dbf")));  // the history
}

TEST_F(KelmoraProgram, SecondStartHandsItsTableToTheRunningCopy) {
  // With OnlyOneCopy on, the second start hands start.dbf to the first copy, reports that it was
  // opened, and exits 0 while the first copy keeps running.
  WriteSettings("[Kelmora]\nOnlyOneCopy=1\n");
  QProcess& first = first_;
  Start(first, {}, false);
  QByteArray firstErr;
  // Standard error is read in pieces and accumulated until the ready line appears, for up to 30
  // seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (firstErr += first.readAllStandardError()).contains("window ready"); }, 30000))
      << firstErr.toStdString();
  QProcess& second = second_;
  Start(second, {Table()}, false);
  ASSERT_TRUE(second.waitForFinished(15000));
  EXPECT_EQ(second.exitCode(), 0);
  const QString err = QString::fromLocal8Bit(second.readAllStandardError());
  EXPECT_TRUE(err.contains(QStringLiteral("kelmora: handed over to the running copy (table open: 1)"))) << err.toStdString();
  EXPECT_EQ(first.state(), QProcess::Running);
  first.terminate();
  EXPECT_TRUE(first.waitForFinished(10000));
}

}  // namespace
}  // namespace kelmora
