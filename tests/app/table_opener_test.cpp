// The one open-a-file path: damaged tables, memos and indexes are reported
// naming the file and left as they were; a table another process holds
// exclusively says so; read-only files and folders open read-only and say
// so; an encrypted table asks for its password; files of the other source
// kinds are named and said to be not available yet.
#include "app/table_opener.h"

#include <unistd.h>

#include <QInputDialog>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTimer>
#include <QStandardPaths>

#include "app/core/source_kinds.h"
#include "browse_fixture.h"
#include "engine/handler/fox.h"

namespace kelmora {
namespace {

using test::BrowseTest;
using test::FileBytes;

class TableOpenerTest : public BrowseTest {
 protected:
  // people.dbf with its memo and a production index on NAME.
  QString MakeIndexedPeople() {
    const QString path = MakePeople();
    TxbTable table;
    table.SetDatabaseName(Path(QStringLiteral("data")) + "/");
    table.SetTableName("people.dbf");
    table.SetExclusive(true);
    table.Open();
    table.CreateTag("people.cdx", "NAME", {}, "", "NAME");
    table.Close();
    return path;
  }
};

TEST_F(TableOpenerTest, DamagedTableMemoOrIndexIsReportedNamingTheFileAndLeftUnchanged) {
  const struct {
    const char* name;
    const char* file;  // the file damaged
    int keep;          // bytes kept (-1: all)
    int garbageAt;     // where 32 bytes of garbage go (-1: none)
    bool opens;
    const char* says;  // what the message or the status bar names
  } kCases[] = {
      {"table cut inside its header", "people.dbf", 20, -1, false, "people.dbf"},
      {"table header garbage", "people.dbf", -1, 0, false, "people.dbf"},
      // The records the file still holds are shown; nothing to complain of.
      {"table cut inside its records", "people.dbf", 200, -1, true, ""},
      // Memo failures name the table and the field whose memo is bad.
      {"memo cut short", "people.fpt", 100, -1, true, "people.dbf->NOTES"},
      {"memo header garbage", "people.fpt", -1, 0, true, "people.dbf->NOTES"},
      // A production index is part of the table: the open fails naming it.
      {"index garbage", "people.cdx", -1, 0, false, "people.cdx"},
      {"index cut short", "people.cdx", 300, -1, false, "people.cdx"},
  };
  TfmKelmora& w = Window();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    w.CloseSource();
    for (const char* f : {"people.dbf", "people.fpt", "people.cdx"}) QFile::remove(QPath(QStringLiteral("data/")) + QLatin1String(f));
    const QString table = MakeIndexedPeople();
    const QString damaged = QPath(QStringLiteral("data/")) + QLatin1String(c.file);
    QByteArray bytes = FileBytes(damaged);
    ASSERT_FALSE(bytes.isEmpty());
    if (c.keep >= 0) bytes.truncate(c.keep);
    if (c.garbageAt >= 0) bytes.replace(c.garbageAt, 32, QByteArray(32, '\xA7'));
    test::WriteBytes(damaged, bytes);
    QMap<QString, QByteArray> before;
    for (const char* f : {"people.dbf", "people.fpt", "people.cdx"}) {
      before[QLatin1String(f)] = FileBytes(QPath(QStringLiteral("data/")) + QLatin1String(f));
    }
    messages_.shown.clear();

    EXPECT_EQ(w.OpenFile(table), c.opens) << Shown(TkmMessageKind::kError).join(QLatin1Char('|')).toStdString();
    // Reading every memo of the table is part of browsing it.
    w.SetSqlPanelVisible(true);
    if (w.IsFileOpen()) {
      auto* grid = w.findChild<QTableView*>(QStringLiteral("xbGrd"));
      for (int row = 0; row < grid->model()->rowCount(); ++row) grid->setCurrentIndex(grid->model()->index(row, 0));
    }
    QStringList said = Shown(TkmMessageKind::kError) + Shown(TkmMessageKind::kWarning);
    said << w.PanelText(6);
    const QString all = said.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QLatin1String(c.says))) << all.toStdString();
    w.CloseSource();
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
      EXPECT_EQ(FileBytes(QPath(QStringLiteral("data/")) + it.key()), it.value()) << it.key().toStdString();
    }
  }
  // The window keeps working: a sound table opens after all that.
  const QString good = MakePeople(QStringLiteral("good.dbf"));
  EXPECT_TRUE(w.OpenFile(good));
}

TEST_F(TableOpenerTest, TableHeldExclusivelyByAnotherProcessSaysSo) {
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
  const QString table = MakePeople();
  // A second program holds the table as an exclusive user does: the whole
  // file under an exclusive lock, until its input ends.
  QProcess peer;
  peer.start(python, {QStringLiteral("-c"),
                      QStringLiteral("import fcntl,sys\nf=open(sys.argv[1],'rb')\nfcntl.flock(f,fcntl.LOCK_EX)\n"
                                     "print('held',flush=True)\nsys.stdin.read()\n"),
                      table});
  ASSERT_TRUE(peer.waitForReadyRead(10000));
  ASSERT_EQ(peer.readAll().trimmed(), QByteArray("held"));

  TfmKelmora& w = Window();
  EXPECT_FALSE(w.OpenFile(table));
  const QStringList errors = Shown(TkmMessageKind::kError);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(QStringLiteral("is open by another process"))) << errors[0].toStdString();
  EXPECT_TRUE(errors[0].contains(table));
  EXPECT_TRUE(errors[0].contains(QStringLiteral("Another program holds this table exclusively")));
  EXPECT_FALSE(w.PanelText(6).isEmpty());

  peer.closeWriteChannel();
  ASSERT_TRUE(peer.waitForFinished(10000));
  EXPECT_TRUE(w.OpenFile(table));
}

TEST_F(TableOpenerTest, OptionsReadOnlyAndExclusiveGovernTheOpen) {
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  const QString table = MakePeople();
  // Whether another process can share the table now (a shared lock, not waiting).
  auto othersMayShare = [&]() {
    return QProcess::execute(python, {QStringLiteral("-c"),
                                      QStringLiteral("import fcntl,sys\nf=open(sys.argv[1],'rb')\n"
                                                     "try:\n fcntl.flock(f,fcntl.LOCK_SH|fcntl.LOCK_NB)\n"
                                                     "except OSError:\n sys.exit(1)\n"),
                                      table}) == 0;
  };
  const struct {
    const char* readOnly;
    const char* exclusive;
    bool canModify;
    bool shared;
    const char* status;
  } kCases[] = {
      {"0", "0", true, true, "Ready"},
      {"1", "0", false, true, "Opened read-only"},
      {"0", "1", true, false, "Ready"},
      {"1", "1", false, true, "Opened read-only"},  // read-only never holds others out
  };
  TfmKelmora& w = Window();
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("ReadOnly=") + c.readOnly + " Exclusive=" + c.exclusive);
    settings_->WriteString("ReadOnly", c.readOnly);
    settings_->WriteString("Exclusive", c.exclusive);
    ASSERT_TRUE(w.OpenFile(table));
    EXPECT_EQ(w.Table().CanModify(), c.canModify);
    EXPECT_TRUE(w.PanelText(6).startsWith(QLatin1String(c.status))) << w.PanelText(6).toStdString();
    if (!python.isEmpty()) { EXPECT_EQ(othersMayShare(), c.shared); }
    w.CloseSource();
  }
}

// Makes a file or folder unwritable for this process: its mode for an
// ordinary user, the immutable attribute for the superuser (whom modes do
// not bind). False when neither can be had here.
bool MakeUnwritable(const QString& path, bool on) {
  if (::geteuid() != 0) {
    const QFile::Permissions mode = QFileInfo(path).isDir() ? QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser | QFile::ExeUser
                                                            : QFile::ReadOwner | QFile::ReadUser;
    return QFile::setPermissions(path, on ? mode : mode | QFile::WriteOwner | QFile::WriteUser);
  }
  return QProcess::execute(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), path}) == 0;
}

TEST_F(TableOpenerTest, ReadOnlyFileOrFolderOpensReadOnlyAndSaysSo) {
  const struct {
    const char* name;
    const char* locked;  // under data/
    const char* status;
  } kCases[] = {
      {"read-only file", "people.dbf", "Opened read-only: the file is read-only"},
      {"read-only folder", "", "Opened read-only: the folder is read-only"},
  };
  const QString table = MakePeople();
  TfmKelmora& w = Window();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const QString locked = QPath(QStringLiteral("data/")) + QLatin1String(c.locked);
    if (!MakeUnwritable(locked, true)) GTEST_SKIP() << "cannot make a file unwritable here";
    const QByteArray before = FileBytes(table);
    const bool opened = w.OpenFile(table);
    const bool canModify = opened && w.Table().CanModify();
    const QString status = w.PanelText(6);
    w.CloseSource();
    MakeUnwritable(locked, false);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(canModify);
    EXPECT_TRUE(status.startsWith(QLatin1String(c.status))) << status.toStdString();
    EXPECT_EQ(FileBytes(table), before);
  }
  EXPECT_TRUE(Shown(TkmMessageKind::kError).isEmpty());
  // Writable again: a plain open, which may change the table.
  ASSERT_TRUE(w.OpenFile(table));
  EXPECT_TRUE(w.Table().CanModify());
  EXPECT_TRUE(w.PanelText(6).startsWith(QStringLiteral("Ready")));
}

TEST_F(TableOpenerTest, EncryptedTableAsksForItsPassword) {
  const QString table = MakePeople();
  {
    TxbFox fox(table.toStdString(), false, true);
    fox.ChangePassword("secret");
  }
  TkmExtensionTable extensions;
  TkmTableOpener opener(extensions);
  QStringList asked;
  QList<std::optional<QString>> answers = {QStringLiteral("1"), QStringLiteral("secret")};
  opener.SetPasswordAsker([&](const QString& file, const QString& message) -> std::optional<QString> {
    asked << file + QLatin1Char('|') + message;
    return answers.isEmpty() ? std::nullopt : answers.takeFirst();
  });
  TxbTable data;
  TkmOpenResult result = opener.Open(data, table, {});
  ASSERT_TRUE(result.opened) << result.error.toStdString();
  EXPECT_EQ(data.FieldByName("NAME").Text(), "Alice");
  EXPECT_EQ(data.FieldByName("NOTES").Text(), "First customer.\nPays on time.");
  ASSERT_EQ(asked.size(), 2);
  EXPECT_EQ(asked[0], table + QLatin1Char('|'));  // first time: no complaint
  EXPECT_EQ(asked[1], table + QStringLiteral("|Invalid Password for encrypted file ") + table);
  data.Close();

  // Cancelling the prompt opens nothing and is no error.
  answers = {std::nullopt};
  result = opener.Open(data, table, {});
  EXPECT_FALSE(result.opened);
  EXPECT_TRUE(result.cancelled);
  EXPECT_TRUE(result.error.isEmpty());
  EXPECT_FALSE(data.Active());

  // Without anyone to ask, the engine's own message.
  TkmTableOpener silent(extensions);
  result = silent.Open(data, table, {});
  EXPECT_FALSE(result.opened);
  EXPECT_TRUE(result.error.endsWith(QStringLiteral("No Password for encrypted file ") + table)) << result.error.toStdString();
}

TEST_F(TableOpenerTest, WindowAsksForThePasswordInAHiddenInputLine) {
  const QString table = MakePeople();
  {
    TxbFox fox(table.toStdString(), false, true);
    fox.ChangePassword("secret");
  }
  TfmKelmora& w = Window();
  QLineEdit::EchoMode echo = QLineEdit::Normal;
  QString label;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    echo = dialog->textEchoMode();
    label = dialog->labelText();
    QLineEdit* line = dialog->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    QTest::keyClicks(line, QStringLiteral("secret"));
    QTest::keyClick(line, Qt::Key_Return);
  });
  ASSERT_TRUE(w.OpenFile(table));
  EXPECT_EQ(echo, QLineEdit::Password);
  EXPECT_TRUE(label.endsWith(table)) << label.toStdString();
  auto* grid = w.findChild<QTableView*>(QStringLiteral("xbGrd"));
  EXPECT_EQ(grid->model()->index(1, 0).data().toString().trimmed(), QStringLiteral("Bob"));
  EXPECT_TRUE(Shown(TkmMessageKind::kError).isEmpty());
}

TEST_F(TableOpenerTest, OtherKindsOfSourceAreNamedAndNotAvailableYet) {
  const struct {
    const char* file;
    const char* says;
  } kCases[] = {
      {"list.CSV", "This kind of source is not available yet: CSV or TAB text table"},
      {"shop.mdb", "This kind of source is not available yet: Access database"},
      {"sheet.xls", "This kind of source is not available yet: Spreadsheet"},
      {"old.db", "This kind of source is not available yet: Paradox table"},
      {"data.xml", "This kind of source is not available yet: XML file"},
      {"link.udl", "This kind of source is not available yet: Database connection"},
      {"server.mdf", "Cannot recognize this database file."},
      {"thing.xyz", "Cannot recognize this database file."},
  };
  TfmKelmora& w = Window();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const QString path = QPath(QStringLiteral("data/")) + QLatin1String(c.file);
    test::WriteBytes(path, "x");
    messages_.shown.clear();
    EXPECT_FALSE(w.OpenFile(path));
    const QStringList errors = Shown(TkmMessageKind::kError);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], QLatin1String(c.says) + QLatin1Char('\n') + path);
  }
}

}  // namespace
}  // namespace kelmora
