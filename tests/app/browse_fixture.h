#pragma once
// What the browsing tests share: a temporary folder with a settings file,
// scripted messages, the main window over a data folder, and small tables
// built in code.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/progress.h"
#include "app/message_box.h"
#include "app/core/app_texts.h"
#include "dataset/table_create.h"
#include "dataset/xb_table.h"
#include "gui_test_support.h"
#include "settings/km_ini_file.h"

namespace kelmora::test {

// Screenshots of a run at another scale carry its percentage ("tree-folder-200").
inline void Shot(QWidget* widget, const QString& name) { EXPECT_TRUE(SaveScreenshot(widget, ScaledName(name))); }

inline QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Clicks Cancel on the progress display as soon as one shows over window
// (set SetProgressTiming(0, 0) first); cancelled tells whether it did.
inline void CancelProgressWhenShown(QWidget* window, bool& cancelled) {
  auto* timer = new QTimer(window);
  timer->setInterval(0);
  QObject::connect(timer, &QTimer::timeout, window, [window, timer, &cancelled] {
    auto* progress = window->findChild<TfrmProgress*>();
    if (progress == nullptr || !progress->isVisible()) return;
    cancelled = true;
    timer->stop();
    timer->deleteLater();
    QTest::mouseClick(progress->btnCancel, Qt::LeftButton);
  });
  timer->start();
}

class BrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QDir(dir_.path()).mkpath(QStringLiteral("svc"));
    QDir(dir_.path()).mkpath(QStringLiteral("data"));
    settings_ = std::make_unique<TkmIniFile>("Kelmora", Path("svc/Kelmora.ini"));
    SetMessages(&messages_);
  }
  void TearDown() override {
    window_.reset();
    SetMessages(nullptr);
    SetAppTexts({});
  }

  std::string Path(const QString& name) const { return (dir_.path() + QLatin1Char('/') + name).toStdString(); }
  QString QPath(const QString& name) const { return dir_.path() + QLatin1Char('/') + name; }

  // A table in data/ of the family and fields given (TxbTableCreate's
  // "NAME;C;20;0" form); fill runs once per record while it is appended.
  QString MakeTable(const QString& name, TCreateDbfType family, const std::vector<std::string>& fields, int records,
                    const std::function<void(TxbTable&, int)>& fill) {
    TxbTable table;
    table.SetDatabaseName(Path(QStringLiteral("data")) + "/");
    table.SetTableName(name.toStdString());
    TxbTableCreate create;
    create.SetDbfTable(&table);
    create.SetDbfType(family);
    create.SetCodePage(1252);
    create.SetCreateFields(fields);
    EXPECT_TRUE(create.CreateTable());
    for (int i = 0; i < records; ++i) {
      table.Append();
      fill(table, i);
      table.Post();
    }
    table.Close();
    return QPath(QStringLiteral("data/") + name);
  }

  // Three people with a memo each (the last one empty).
  QString MakePeople(const QString& name = QStringLiteral("people.dbf")) {
    static const char* const kNames[] = {"Alice", "Bob", "Carla"};
    static const char* const kNotes[] = {"First customer.\nPays on time.", "Asks for discounts.", ""};
    return MakeTable(name, TCreateDbfType::FoxPro2, {"NAME;C;20;0", "PRICE;N;8;2", "NOTES;M;10;0"}, 3,
                     [](TxbTable& t, int i) {
                       t.FieldByName("NAME").SetValue(TkmValue::Text(kNames[i]));
                       t.FieldByName("PRICE").SetValue(TkmValue::Float(10.5 * (i + 1)));
                       if (*kNotes[i]) t.FieldByName("NOTES").SetValue(TkmValue::Text(kNotes[i]));
                     });
  }

  TfmKelmora& Window(const QString& folder = {}) {
    TkmWindowSetup setup;
    setup.settings = settings_.get();
    setup.settingsFolder = Path(QStringLiteral("svc")) + "/";
    setup.programFolder = Path(QStringLiteral("svc")) + "/";
    setup.startFolder = folder.isEmpty() ? Path(QStringLiteral("data")) : folder.toStdString();
    window_ = std::make_unique<TfmKelmora>(std::move(setup));
    window_->resize(1100, 700);
    window_->show();
    EXPECT_TRUE(QTest::qWaitFor([this] { return window_->Activated(); }));
    QApplication::processEvents();
    return *window_;
  }

  QTreeView* Tree() const { return window_->findChild<QTreeView*>(QStringLiteral("tvData")); }

  QStringList Shown(TkmMessageKind kind) const {
    QStringList texts;
    for (const auto& shown : messages_.shown) {
      if (shown.kind == kind) texts << shown.text;
    }
    return texts;
  }

  QTemporaryDir dir_;
  std::unique_ptr<TkmIniFile> settings_;
  TkmScriptedMessages messages_;
  std::unique_ptr<TfmKelmora> window_;
};

}  // namespace kelmora::test
