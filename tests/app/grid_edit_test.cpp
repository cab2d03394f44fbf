// TkmGrid and TkmGridModel editing a real table in a temporary folder: the
// grid's keys as a table of key → cell and record effect, posts read back
// through a second handle, a record lock held by a second process, a value
// that does not fit, new-record defaults, another handle appending and
// packing while the grid shows the table, column widths, and pictures of a
// cell in edit and of one table per family. Every model runs under
// QAbstractItemModelTester.

#include "app/grid_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/grid_model.h"
#include "app/main_window.h"
#include "app/navigator.h"
#include "app/message_box.h"
#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "engine/values/dbf_date.h"
#include "gui_test_support.h"
#include "settings/km_ini_file.h"
#include "tests/dataset/xb_table_fixtures.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::BuildTable;
using test::FieldSpec;
using test::TempDir;

// Columns of the fixture, in order.
enum Col { kName, kQty, kBorn, kOk, kStamp, kNotes, kPic, kColumns };

const std::vector<FieldSpec> kFields = {{"NAME", 'C', 10, 0}, {"QTY", 'N', 3, 0},  {"BORN", 'D', 8, 0},
                                        {"OK", 'L', 1, 0},    {"STAMP", 'T', 8, 0}, {"NOTES", 'M', 4, 0},
                                        {"PIC", 'G', 4, 0}};

// edit.dbf (Visual FoxPro, memo file): three records; the first has a
// note and a picture in its general field.
void BuildEditTable(const TempDir& dir) {
  BuildTable(dir, "edit.dbf", TCreateDbfType::VFP3, kFields,
             {{"Ada", "12", "19151210", "T"}, {"Grace", "7", "19061209", "F"}, {"Edsger", "", "", ""}});
  TxbTable t;
  test::Place(t, dir, "edit.dbf");
  t.Open();
  t.SetRecNo(1);
  t.Edit();
  t.FieldByName("NOTES").SetText("first programmer");
  {
    auto pic = t.CreateBlobStream(t.FieldByName("PIC"), TkmBlobMode::kWrite);
    const std::string bytes = "BM not really a bitmap";
    pic->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    pic->Flush();
  }
  t.Post();
  t.Close();
}

// A field's stored text as another handle reads it from disk, trailing
// and leading blanks removed.
std::string OnDisk(const TempDir& dir, int record, const std::string& field) {
  TxbTable t;
  test::Place(t, dir, "edit.dbf");
  t.Open();
  t.SetRecNo(record);
  std::string raw = t.GetRawText(field);
  while (!raw.empty() && raw.back() == ' ') raw.pop_back();
  return raw.substr(std::min(raw.size(), raw.find_first_not_of(' ')));
}

int64_t RecordsOnDisk(const TempDir& dir) {
  TxbTable t;
  test::Place(t, dir, "edit.dbf");
  t.Open();
  return t.RecordCount();
}

// The grid on edit.dbf, shown and focused, with messages recorded.
struct GridFixture {
  TempDir dir;
  TxbTable table;
  TkmGridModel model;
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
  TkmGrid grid;
  TkmScriptedMessages messages;

  GridFixture() {
    BuildEditTable(dir);
    SetMessages(&messages);
    test::Place(table, dir, "edit.dbf");
    table.Subscribe(TkmEvent::kNewRecord, FillNewRecordDefaults);
    table.Open();
    model.SetTable(&table);
    grid.setModel(&model);
    grid.resize(720, 200);
    grid.show();
    QApplication::setActiveWindow(&grid);
    grid.setFocus();
    QCoreApplication::processEvents();
  }
  ~GridFixture() {
    grid.setModel(nullptr);
    model.SetTable(nullptr);
    SetMessages(nullptr);
  }

  void SetCell(int row, int column) {
    grid.setCurrentIndex(model.index(row, column));
    table.GotoRow(row);  // as the main window follows the grid's row
  }
  // Where keys go: the open editor, else the grid.
  QWidget* Target() {
    QWidget* w = QApplication::focusWidget();
    return w != nullptr ? w : &grid;
  }
  void Type(const QString& text) {
    for (QChar c : text) {
      QTest::keyClick(Target(), c.toLatin1());
      QCoreApplication::processEvents();
    }
  }
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(Target(), key, modifiers);
    QCoreApplication::processEvents();
  }
  QLineEdit* Editor() { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); }
};

TEST(GridEdit, CellKeysTranslateForTheColumn) {
  const struct {
    TkmFieldClass fieldClass;
    const char* typed;
    const char* expected;
  } kCases[] = {
      {TkmFieldClass::kDate, ".", "/"},      {TkmFieldClass::kDate, ",", "/"},     {TkmFieldClass::kDate, "-", "/"},
      {TkmFieldClass::kDateTime, "/", "/"},  {TkmFieldClass::kDateTime, ".", "/"}, {TkmFieldClass::kTime, ".", ":"},
      {TkmFieldClass::kTime, "-", ":"},      {TkmFieldClass::kBoolean, "1", "T"},  {TkmFieldClass::kBoolean, "0", "F"},
      {TkmFieldClass::kBoolean, "y", "y"},   {TkmFieldClass::kString, ".", "."},   {TkmFieldClass::kString, "1", "1"},
      {TkmFieldClass::kFloat, "-", "-"},     {TkmFieldClass::kDate, "7", "7"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(FieldClassName(c.fieldClass)) + " " + c.typed);
    EXPECT_EQ(TranslateCellKey(c.fieldClass, QString::fromLatin1(c.typed)), QString::fromLatin1(c.expected));
  }
}

// Each row: the cell the keys start on, the keys, where the cursor ends
// and what the record holds on disk afterwards.
TEST(GridEdit, KeyTable) {
  struct Key {
    QString text;  // typed, one key per character; empty: the key below
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  };
  const Key enter{{}, Qt::Key_Return}, shiftEnter{{}, Qt::Key_Return, Qt::ShiftModifier};
  const auto type = [](const char* s) { return Key{QString::fromLatin1(s)}; };
  const struct {
    const char* name;
    int row, column;
    std::vector<Key> keys;
    int endColumn;
    const char* field;    // checked on disk (record row + 1); null: nothing written
    const char* onDisk;
  } kCases[] = {
      {"Enter moves right", 0, kName, {enter}, kQty, nullptr, nullptr},
      {"Shift+Enter wraps to the last column", 0, kName, {shiftEnter}, kPic, nullptr, nullptr},
      {"Enter wraps to the first column", 0, kPic, {enter}, kName, nullptr, nullptr},
      {"Shift+Enter moves left", 0, kBorn, {shiftEnter}, kQty, nullptr, nullptr},
      {"typed text is posted, then the next column", 0, kName, {type("Zed"), enter}, kQty, "NAME", "Zed"},
      {"a number", 1, kQty, {type("42"), enter}, kBorn, "QTY", "42"},
      {"Shift+Enter posts and moves left", 1, kQty, {type("5"), shiftEnter}, kName, "QTY", "5"},
      {"date separators . - , become the locale's", 2, kBorn, {type("12-05.2020"), enter}, kOk, "BORN", "20201205"},
      {"comma in a date", 2, kBorn, {type("01,02,2003"), enter}, kOk, "BORN", "20030102"},
      {"1 in a logical column stores T", 1, kOk, {type("1"), enter}, kStamp, "OK", "T"},
      {"0 in a logical column stores F", 0, kOk, {type("0"), enter}, kStamp, "OK", "F"},
      {"Escape drops what was typed", 0, kName, {type("Nope"), Key{{}, Qt::Key_Escape}}, kName, "NAME", "Ada"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GridFixture f;
    f.SetCell(c.row, c.column);
    for (const Key& k : c.keys) {
      if (k.text.isEmpty()) f.Press(k.key, k.modifiers);
      else f.Type(k.text);
    }
    EXPECT_EQ(f.grid.currentIndex().column(), c.endColumn);
    EXPECT_EQ(f.grid.currentIndex().row(), c.row);
    EXPECT_FALSE(f.grid.IsEditingCell());
    EXPECT_FALSE(f.table.IsEditing());  // posted, the lock released
    EXPECT_TRUE(f.messages.shown.isEmpty()) << f.messages.shown.value(0).text.toStdString();
    if (c.field != nullptr) {
      EXPECT_EQ(OnDisk(f.dir, c.row + 1, c.field), c.onDisk);
      QCoreApplication::processEvents();
      EXPECT_EQ(f.model.index(c.row, c.column).data(Qt::EditRole).toString().isEmpty(), std::string(c.onDisk).empty());
    }
  }
}

// Backspace on a column that is not text starts an edit of the record; a
// binary value is cleared, other values get their editor.
TEST(GridEdit, BackspaceOnColumnsThatAreNotText) {
  {
    GridFixture f;
    QSignalSpy state(&f.model, &TkmGridModel::EditStateChanged);
    f.SetCell(0, kPic);
    ASSERT_FALSE(f.table.FieldByName("PIC").IsNull());
    f.Press(Qt::Key_Backspace);
    EXPECT_TRUE(f.table.IsEditing());
    EXPECT_TRUE(f.table.FieldByName("PIC").IsNull());
    ASSERT_GE(state.count(), 1);
    EXPECT_EQ(state.last().at(0).toBool(), true);
    EXPECT_EQ(f.model.EditRow(), 0);
    f.table.Post();
    EXPECT_EQ(state.last().at(0).toBool(), false);
    TxbTable other;
    test::Place(other, f.dir, "edit.dbf");
    other.Open();
    EXPECT_TRUE(other.FieldByName("PIC").IsNull());
    EXPECT_EQ(other.FieldByName("NOTES").Text(), "first programmer");  // the other memo untouched
  }
  {
    GridFixture f;
    f.SetCell(1, kQty);
    f.Press(Qt::Key_Backspace);
    EXPECT_TRUE(f.table.IsEditing());
    ASSERT_TRUE(f.grid.IsEditingCell());
    ASSERT_NE(f.Editor(), nullptr);
    EXPECT_EQ(f.Editor()->text(), QString());
    f.Type("9");
    f.Press(Qt::Key_Return);
    // The edit the key started waits for its post, as the navigator's Edit.
    EXPECT_TRUE(f.table.IsEditing());
    EXPECT_EQ(f.model.index(1, kQty).data().toString(), QStringLiteral("9"));
    f.table.Post();
    EXPECT_EQ(OnDisk(f.dir, 2, "QTY"), "9");
  }
  {
    // A text column: the ordinary editor, no edit started by the key itself.
    GridFixture f;
    f.SetCell(0, kName);
    f.Press(Qt::Key_Backspace);
    EXPECT_TRUE(f.grid.IsEditingCell());
    f.Press(Qt::Key_Escape);
    EXPECT_FALSE(f.table.IsEditing());
  }
}

// Another program holds record 1's lock: the engine's message is shown, the
// editor stays with what was typed, nothing is written; once the lock is
// gone the same Enter posts it.
TEST(GridEdit, RecordLockedByAnotherProcess) {
  GridFixture f;
  QProcess peer;
  peer.start(QStringLiteral(KELMORA_LOCK_PEER),
             {QString::fromStdString(f.dir.path() + "/"), QStringLiteral("edit.dbf"), QStringLiteral("1")});
  ASSERT_TRUE(peer.waitForStarted());
  ASSERT_TRUE(peer.waitForReadyRead(10000));
  ASSERT_EQ(peer.readLine().trimmed(), QByteArray("locked"));

  QSignalSpy refused(&f.grid, &TkmGrid::EditRefused);
  f.SetCell(0, kName);
  f.Type("Kept");
  f.Press(Qt::Key_Return);
  ASSERT_EQ(f.messages.shown.size(), 1);
  EXPECT_EQ(f.messages.shown[0].kind, TkmMessageKind::kError);
  const QString message = f.messages.shown[0].text;
  EXPECT_TRUE(message.contains(QStringLiteral("locked"), Qt::CaseInsensitive)) << message.toStdString();
  EXPECT_EQ(refused.count(), 1);
  EXPECT_EQ(f.model.LastError(), message);
  EXPECT_TRUE(f.grid.IsEditingCell());
  ASSERT_NE(f.Editor(), nullptr);
  EXPECT_EQ(f.Editor()->text(), QStringLiteral("Kept"));
  EXPECT_EQ(f.Editor()->toolTip(), message);
  EXPECT_EQ(f.grid.currentIndex().column(), kName);
  EXPECT_FALSE(f.table.IsEditing());
  EXPECT_EQ(OnDisk(f.dir, 1, "NAME"), "Ada");

  // Tab (the view's own commit) is refused the same way and keeps the editor.
  f.Press(Qt::Key_Tab);
  EXPECT_EQ(f.messages.shown.size(), 2);
  EXPECT_TRUE(f.grid.IsEditingCell());
  ASSERT_NE(f.Editor(), nullptr);
  EXPECT_EQ(f.Editor()->text(), QStringLiteral("Kept"));

  peer.closeWriteChannel();
  ASSERT_TRUE(peer.waitForFinished(10000));
  f.Press(Qt::Key_Return);
  EXPECT_EQ(f.messages.shown.size(), 2);
  EXPECT_FALSE(f.grid.IsEditingCell());
  EXPECT_EQ(f.grid.currentIndex().column(), kQty);
  EXPECT_EQ(OnDisk(f.dir, 1, "NAME"), "Kept");
  EXPECT_TRUE(f.model.LastError().isEmpty());
}

// 123456 does not fit N(3): the engine's message naming the field, the
// typed text kept, the record as it was and unlocked.
TEST(GridEdit, ValueThatDoesNotFit) {
  GridFixture f;
  f.SetCell(0, kQty);
  f.Type("123456");
  f.Press(Qt::Key_Return);
  ASSERT_EQ(f.messages.shown.size(), 1);
  EXPECT_TRUE(f.messages.shown[0].text.contains(QStringLiteral("QTY"))) << f.messages.shown[0].text.toStdString();
  ASSERT_NE(f.Editor(), nullptr);
  EXPECT_EQ(f.Editor()->text(), QStringLiteral("123456"));
  EXPECT_FALSE(f.table.IsEditing());
  EXPECT_EQ(OnDisk(f.dir, 1, "QTY"), "12");
  // Corrected, it goes in.
  f.Editor()->setText(QStringLiteral("456"));
  f.Press(Qt::Key_Return);
  EXPECT_EQ(OnDisk(f.dir, 1, "QTY"), "456");
  EXPECT_FALSE(f.grid.IsEditingCell());
}

// Another program renames a record so that the tag puts it elsewhere; the
// grid has not refreshed yet and still shows it on row 0. The edit typed
// there goes to that record, not to the one that moved up into its place.
TEST(GridEdit, EditLandsOnTheRecordShown) {
  GridFixture f;
  f.table.Close();
  {
    TxbFox t(f.dir.File("edit.dbf"), false, true);
    t.CreateIndex("edit.cdx", "NAME", 1, 0, true, "", "NAME");
  }
  f.table.Open();
  f.table.SetIndexName("NAME");
  f.model.Refresh();
  ASSERT_EQ(f.model.index(0, kName).data().toString().trimmed(), QStringLiteral("Ada"));
  ASSERT_EQ(f.model.index(1, kName).data().toString().trimmed(), QStringLiteral("Edsger"));
  {
    TxbTable other;
    test::Place(other, f.dir, "edit.dbf");
    other.Open();
    other.SetRecNo(1);
    other.Edit();
    other.FieldByName("NAME").SetText("Zoe");
    other.Post();
  }
  ASSERT_TRUE(f.model.setData(f.model.index(0, kQty), QStringLiteral("99")));
  EXPECT_EQ(OnDisk(f.dir, 1, "QTY"), "99");  // Zoe, once Ada
  EXPECT_EQ(OnDisk(f.dir, 3, "QTY"), "0");   // Edsger, now first in the tag
  QCoreApplication::processEvents();
  EXPECT_EQ(f.model.index(0, kName).data().toString().trimmed(), QStringLiteral("Edsger"));
  EXPECT_EQ(f.model.index(2, kName).data().toString().trimmed(), QStringLiteral("Zoe"));
}

// A table opened read-only: no cell edits, no editor, Backspace starts
// nothing; setData is refused without touching the table.
TEST(GridEdit, ReadOnlyTable) {
  GridFixture f;
  f.table.Close();
  f.table.SetReadOnly(true);
  f.table.Open();
  for (int c = 0; c < kColumns; ++c) EXPECT_FALSE(f.model.flags(f.model.index(0, c)) & Qt::ItemIsEditable) << c;
  EXPECT_FALSE(f.model.setData(f.model.index(0, kName), QStringLiteral("Zed")));
  f.SetCell(0, kName);
  f.Type("Z");
  EXPECT_FALSE(f.grid.IsEditingCell());
  f.SetCell(0, kPic);
  f.Press(Qt::Key_Backspace);
  EXPECT_FALSE(f.table.IsEditing());
  EXPECT_FALSE(f.table.FieldByName("PIC").IsNull());
  EXPECT_TRUE(f.messages.shown.isEmpty());
  EXPECT_EQ(OnDisk(f.dir, 1, "NAME"), "Ada");
}

// A real message box takes the focus from the editor, which makes the view
// commit and close it once more while the message is up: still one message,
// and the editor stays with the typed text.
TEST(GridEdit, RefusalWhileTheMessageTakesTheFocus) {
  struct FocusTaking : TkmMessages {
    int shown = 0;
    bool Show(TkmMessageKind, const QString&, const QString&) override {
      ++shown;
      QLineEdit box;
      box.show();
      QApplication::setActiveWindow(&box);
      box.setFocus();
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      return false;
    }
  } messages;
  GridFixture f;
  SetMessages(&messages);
  f.SetCell(0, kQty);
  f.Type("123456");
  f.Press(Qt::Key_Return);
  QApplication::setActiveWindow(&f.grid);
  QCoreApplication::processEvents();
  EXPECT_EQ(messages.shown, 1);
  ASSERT_TRUE(f.grid.IsEditingCell());
  EXPECT_EQ(f.grid.findChild<QLineEdit*>()->text(), QStringLiteral("123456"));
  EXPECT_FALSE(f.table.IsEditing());
  SetMessages(&f.messages);
}

// A new record: date fields start today, date-time fields now; the grid
// shows it as one more row marked "+" until it is posted.
TEST(GridEdit, NewRecordDefaultsAndTheInsertRow) {
  GridFixture f;
  QSignalSpy state(&f.model, &TkmGridModel::EditStateChanged);
  const QDateTime before = QDateTime::currentDateTime();
  f.table.Append();
  const QDateTime after = QDateTime::currentDateTime();
  ASSERT_EQ(state.count(), 1);
  EXPECT_EQ(state[0], (QList<QVariant>{true, true}));
  ASSERT_EQ(f.model.rowCount(), 4);
  EXPECT_EQ(f.model.EditRow(), 3);
  EXPECT_EQ(f.model.headerData(3, Qt::Vertical).toString(), QStringLiteral("+"));
  EXPECT_EQ(f.grid.currentIndex().row(), 3);  // the grid goes to the new row

  const QDate today = before.date();
  const int32_t day = TxbDBFDate::FromYmd(today.year(), today.month(), today.day());
  EXPECT_EQ(f.table.FieldByName("BORN").Value().Day(), day);
  const TkmValue stamp = f.table.FieldByName("STAMP").Value();
  EXPECT_EQ(stamp.Day(), day);
  EXPECT_GE(stamp.Milliseconds(), before.time().msecsSinceStartOfDay() - 1000);
  EXPECT_LE(stamp.Milliseconds(), after.time().msecsSinceStartOfDay() + 1000);
  EXPECT_EQ(f.model.index(3, kBorn).data().toString().trimmed(),
            QString::fromStdString(f.table.FieldByName("BORN").DisplayText()).trimmed());
  EXPECT_TRUE(f.table.FieldByName("OK").IsNull());  // only date and time fields get a value

  // Typing into the new row fills the record being inserted; it is posted
  // by the navigator's Save (here the table's Post).
  f.grid.setCurrentIndex(f.model.index(3, kName));
  f.Type("Barbara");
  f.Press(Qt::Key_Return);
  EXPECT_TRUE(f.messages.shown.isEmpty());
  EXPECT_EQ(f.table.GetState(), TkmDataSet::State::kInsert);
  EXPECT_EQ(f.model.index(3, kName).data().toString().trimmed(), QStringLiteral("Barbara"));
  EXPECT_EQ(RecordsOnDisk(f.dir), 3);
  f.table.Post();
  QCoreApplication::processEvents();
  EXPECT_EQ(state.last(), (QList<QVariant>{false, false}));
  EXPECT_EQ(f.model.rowCount(), 4);
  EXPECT_EQ(f.model.EditRow(), -1);
  EXPECT_EQ(f.model.headerData(3, Qt::Vertical).toString(), QStringLiteral("4"));
  EXPECT_EQ(OnDisk(f.dir, 4, "NAME"), "Barbara");
  EXPECT_EQ(OnDisk(f.dir, 4, "BORN"), TxbDBFDate::DayToText(day));

  // A cancelled insert leaves no row behind.
  f.table.Append();
  EXPECT_EQ(f.model.rowCount(), 5);
  f.table.Cancel();
  EXPECT_EQ(f.model.rowCount(), 4);
}

// Another handle appends and packs while the grid shows the table: the
// append appears on the next refresh, the pack never crashes the view.
TEST(GridEdit, OtherHandleAppendsAndPacks) {
  GridFixture f;
  {
    TxbFox other(f.dir.File("edit.dbf"), true, true);
    for (const char* name : {"Niklaus", "Leslie"}) {
      other.BlankRecord();
      other.SetTextByName("NAME", name);
      other.AppendRecord();
    }
  }
  f.model.Refresh();
  ASSERT_EQ(f.model.rowCount(), 5);
  EXPECT_EQ(f.model.index(4, kName).data().toString().trimmed(), QStringLiteral("Leslie"));

  // The grid scrolled to the end and holding the last row when the table
  // shrinks under it.
  f.SetCell(4, kName);
  f.grid.scrollToBottom();
  QCoreApplication::processEvents();
  for (int record : {1, 2, 5}) {
    f.table.SetRecNo(record);
    f.table.Delete();
  }
  // The engine packs only a table no one else has open; a program that
  // ignores that packs it in place: the same files, shorter. Here the
  // packed files are made aside and written over the shown ones.
  {
    const std::string aside = f.dir.File("aside");
    std::filesystem::create_directory(aside);
    for (const char* file : {"edit.dbf", "edit.fpt"}) std::filesystem::copy_file(f.dir.File(file), aside + "/" + file);
    TxbTable packer;
    packer.SetDatabaseName(aside);
    packer.SetTableName("edit.dbf");
    packer.SetExclusive(true);
    packer.Open();
    packer.Pack();
    packer.Close();
    for (const char* file : {"edit.dbf", "edit.fpt"}) {
      const std::vector<uint8_t> bytes = test::ReadFileBytes(aside + "/" + file);
      std::ofstream out(f.dir.File(file), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  // Painting and reading every cell before and after the refresh.
  (void)f.grid.grab();
  for (int r = 0; r < f.model.rowCount(); ++r)
    for (int c = 0; c < f.model.columnCount(); ++c) (void)f.model.index(r, c).data();
  QCoreApplication::processEvents();
  f.model.Refresh();
  (void)f.grid.grab();
  EXPECT_EQ(f.model.rowCount(), 2);
  EXPECT_EQ(f.model.index(0, kName).data().toString().trimmed(), QStringLiteral("Edsger"));
  EXPECT_EQ(f.model.index(1, kName).data().toString().trimmed(), QStringLiteral("Niklaus"));
  EXPECT_EQ(RecordsOnDisk(f.dir), 2);
}

// In the main window, the table shared and held exclusively: the
// navigator's New goes to the new row at the end, typing fills it, Save
// posts it with its defaults; a cell edit of a posted row is written at
// once and leaves the navigator browsing.
TEST(GridEdit, InTheMainWindow) {
  for (const char* exclusive : {"0", "1"}) {
    SCOPED_TRACE(std::string("Exclusive=") + exclusive);
    TempDir dir;
    BuildEditTable(dir);
    std::filesystem::create_directory(dir.File("svc"));
    TkmIniFile settings("Kelmora", dir.File("svc/Kelmora.ini"));
    settings.WriteString("Exclusive", exclusive);
    TkmScriptedMessages messages;
    SetMessages(&messages);
    {
      TkmWindowSetup setup;
      setup.settings = &settings;
      setup.settingsFolder = setup.programFolder = dir.File("svc") + "/";
      setup.startFolder = dir.path();
      TfmKelmora window(std::move(setup));
      window.resize(1000, 600);
      window.show();
      ASSERT_TRUE(QTest::qWaitFor([&] { return window.Activated(); }));
      ASSERT_TRUE(window.OpenFile(QString::fromStdString(dir.File("edit.dbf"))));
      auto* grid = window.findChild<TkmGrid*>(QStringLiteral("xbGrd"));
      ASSERT_NE(grid, nullptr);
      const QAbstractItemModel& model = *grid->model();
      auto* nav = window.findChild<TxbNavigator*>(QStringLiteral("xbNav"));
      ASSERT_NE(nav, nullptr);
      QWidget* post = nav->Button(TxbNavigateBtn::xbPost);
      QApplication::setActiveWindow(&window);
      grid->setFocus();
      const auto type = [&](const QString& text) {
        for (QChar c : text) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCoreApplication::processEvents();
      };

      nav->BtnClick(TxbNavigateBtn::xbInsert);
      QCoreApplication::processEvents();
      EXPECT_EQ(model.rowCount(), 4);
      EXPECT_EQ(grid->currentIndex().row(), 3);
      EXPECT_TRUE(post->isEnabled());
      grid->setCurrentIndex(model.index(3, kName));
      type(QStringLiteral("Barbara"));
      EXPECT_EQ(window.Table().GetState(), TkmDataSet::State::kInsert);  // moving along the new row posts nothing
      nav->BtnClick(TxbNavigateBtn::xbPost);
      QCoreApplication::processEvents();
      EXPECT_FALSE(post->isEnabled());
      ASSERT_EQ(model.rowCount(), 4);
      EXPECT_EQ(model.headerData(3, Qt::Vertical).toString(), QStringLiteral("4"));
      EXPECT_EQ(model.index(3, kName).data().toString().trimmed(), QStringLiteral("Barbara"));

      grid->setCurrentIndex(model.index(0, kName));
      QCoreApplication::processEvents();
      type(QStringLiteral("Zed"));
      EXPECT_EQ(model.index(0, kName).data().toString().trimmed(), QStringLiteral("Zed"));
      EXPECT_FALSE(window.Table().IsEditing());
      EXPECT_FALSE(post->isEnabled());
      EXPECT_EQ(grid->currentIndex().column(), kQty);
      EXPECT_TRUE(messages.shown.isEmpty()) << messages.shown.value(0).text.toStdString();
    }
    SetMessages(nullptr);
    EXPECT_EQ(RecordsOnDisk(dir), 4);
    EXPECT_EQ(OnDisk(dir, 4, "NAME"), "Barbara");
    EXPECT_EQ(OnDisk(dir, 4, "BORN"), TxbDBFDate::DayToText(TxbDBFDate::Today()));
    EXPECT_EQ(OnDisk(dir, 1, "NAME"), "Zed");
  }
}

TEST(GridEdit, ColumnWidths) {
  TempDir dir;
  BuildTable(dir, "wide.dbf", TCreateDbfType::FoxPro2,
             {{"CODE", 'C', 10, 0}, {"REMARK", 'C', 100, 0}, {"AMOUNT", 'N', 12, 2}, {"WHEN", 'D', 8, 0},
              {"OK", 'L', 1, 0}, {"NOTES", 'M', 10, 0}, {"EDGE", 'C', 64, 0}},
             {{"A", "x", "1.5", "20240131", "T"}});
  TxbTable table;
  test::Place(table, dir, "wide.dbf");
  table.Open();
  TkmGridModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.SetTable(&table);
  TkmGrid grid;
  grid.SetLongFieldChars(20);
  grid.setModel(&model);

  const struct {
    const char* field;
    int chars;
  } kCases[] = {{"CODE", 10}, {"REMARK", 20}, {"AMOUNT", 12}, {"WHEN", 10}, {"OK", 1}, {"NOTES", 6 /* (memo) */}, {"EDGE", 64}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(TkmGrid::ColumnChars(table.FieldByName(c.field), grid.LongFieldChars()), c.chars);
  }
  const QFontMetrics metrics(grid.font());
  EXPECT_GE(grid.columnWidth(0), 10 * metrics.averageCharWidth());
  EXPECT_LT(grid.columnWidth(1), grid.columnWidth(6));  // the long field is cut down to the setting
  EXPECT_GE(grid.columnWidth(1), 20 * metrics.averageCharWidth());
  // A one-character field is still as wide as its title.
  EXPECT_GE(grid.columnWidth(4), grid.horizontalHeader()->sectionSizeHint(4));
  EXPECT_GE(grid.columnWidth(4), metrics.horizontalAdvance(QStringLiteral("OK")));
  // Dates fit their locale text; numbers right-aligned.
  EXPECT_GE(grid.columnWidth(3), metrics.horizontalAdvance(model.index(0, 3).data().toString()));
  EXPECT_GE(grid.columnWidth(5), metrics.horizontalAdvance(QStringLiteral("(MEMO)")));
  EXPECT_EQ(model.index(0, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
            Qt::AlignRight);

  // Outside 8 to 64 the setting's default.
  for (int bad : {0, 7, 65}) {
    grid.SetLongFieldChars(bad);
    EXPECT_EQ(grid.LongFieldChars(), 16);
  }
  grid.setModel(nullptr);
  model.SetTable(nullptr);
}

TEST(GridEdit, ScreenshotEditing) {
  GridFixture f;
  f.SetCell(1, kName);
  f.Type("Grace B. H");
  ASSERT_TRUE(f.grid.IsEditingCell());
  QCoreApplication::processEvents();
  EXPECT_TRUE(test::SaveScreenshot(&f.grid, test::ScaledName(QStringLiteral("grid-editing"))));
  f.Press(Qt::Key_Escape);
}

// One table per family the engine makes, each in its grid.
TEST(GridEdit, ScreenshotFamilies) {
  TempDir dir;
  const std::vector<std::vector<std::string>> rows = {
      {"Lovelace", "1815.50", "18151210", "T"}, {"Hopper", "-42", "19061209", "F"}, {"Turing", "0.25", "19120623", ""}};
  const std::vector<FieldSpec> classic = {
      {"NAME", 'C', 14, 0}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}, {"NOTES", 'M', 10, 0}};
  struct Family {
    const char* title;
    const char* file;
    TCreateDbfType type;
    std::vector<FieldSpec> fields;
    const char* ntx = nullptr;  // a single-order index to show the table in
  };
  std::vector<Family> families = {
      {"dBase III", "d3.dbf", TCreateDbfType::DbaseIII, classic},
      {"dBase IV", "d4.dbf", TCreateDbfType::DbaseIV, classic},
      {"FoxPro 2", "fp.dbf", TCreateDbfType::FoxPro2, classic},
      {"Visual FoxPro", "vfp.dbf", TCreateDbfType::VFP3,
       {{"NAME", 'C', 14, 0}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}, {"STAMP", 'T', 8, 0},
        {"NOTES", 'M', 4, 0}}},
      {"dBase IV with an NTX index on NAME", "ntx.dbf", TCreateDbfType::DbaseIV, classic, "names.ntx"},
  };
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  std::vector<std::unique_ptr<TxbTable>> tables;
  std::vector<TkmGridModel*> models;
  for (const Family& family : families) {
    BuildTable(dir, family.file, family.type, family.fields, rows);
    auto table = std::make_unique<TxbTable>();
    test::Place(*table, dir, family.file);
    if (family.ntx != nullptr) {
      {
        TxbFox t(dir.File(family.file), false, true);
        t.CreateIndex(family.ntx, "NAME", 1, 0, true, "", "NAME");
      }
      table->SetIndexFiles({family.ntx});
    }
    table->Open();
    if (family.ntx != nullptr) table->SetIndexName(table->TagName(1));
    if (TkmField* stamp = table->FindField("STAMP")) {
      for (int record = 1; record <= 3; ++record) {
        table->SetRecNo(record);
        table->Edit();
        stamp->SetValue(TkmValue::DateTime(TxbDBFDate::FromYmd(2024, record, 10 + record), 3600000 * (8 + record) + 90000));
        table->Post();
      }
    }
    auto* model = new TkmGridModel(&window);
    models.push_back(model);
    model->SetTable(table.get());
    auto* grid = new TkmGrid(&window);
    grid->setModel(model);
    grid->setAlternatingRowColors(true);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setCurrentIndex(model->index(1, 1));
    layout->addWidget(new QLabel(QString::fromLatin1(family.title) + QStringLiteral(" — ") +
                                     QString::fromStdString(table->VersionName()),
                                 &window));
    layout->addWidget(grid);
    tables.push_back(std::move(table));
  }
  // The NTX table shows its rows in name order.
  EXPECT_EQ(models.back()->index(0, 0).data().toString().trimmed(), QStringLiteral("Hopper"));
  window.resize(760, 5 * 150);
  window.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(test::SaveScreenshot(&window, test::ScaledName(QStringLiteral("grid-families"))));
  for (TkmGridModel* m : models) m->SetTable(nullptr);
}

}  // namespace
}  // namespace kelmora
