// Long work on a real table under the progress display: Cancel and Esc stop
// it midway, the table's files stay exactly as they were and the table
// still opens; other windows get no input while the work runs.
#include "app/progress.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <map>

#include "app/message_box.h"
#include "dataset/table_create.h"
#include "dataset/xb_table.h"
#include "engine/file/progress.h"
#include "engine/handler/fox.h"
#include "gui_test_support.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

constexpr int kRecords = 200000;

// Every file of a folder with its bytes: what "left as it was" compares.
std::map<std::string, std::vector<uint8_t>> FolderBytes(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::Files))
    files[name.toStdString()] = test::ReadFileBytes(folder + "/" + name.toStdString());
  return files;
}

class ProgressTest : public ::testing::Test {
 protected:
  // One big table for the suite, made by the program's own table creation
  // and filled through the engine; every third record deleted so that a
  // pack has work to do.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    TxbTableCreate create;
    create.SetDatabaseName(dir_->path());
    create.SetTableName("big.dbf");
    create.SetDbfType(TCreateDbfType::FoxPro2);
    create.SetCodePage(1252);
    create.SetCreateFields({"NAME;C;20;0", "AMOUNT;N;10;2"});
    ASSERT_TRUE(create.CreateTable());
    TxbFox fox(create.CreatedFileName(), false, true);
    for (int i = 0; i < kRecords; ++i) {
      fox.BlankRecord();
      fox.SetTextByName("NAME", "name" + std::to_string((i * 7919) % kRecords));
      fox.SetTextByName("AMOUNT", std::to_string(i % 1000) + ".25");
      fox.AppendRecord();
      if (i % 3 == 0) fox.DeleteRecord();
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    SetMessages(&messages_);
    SetProgressTiming(0, 0);
    SetProgressStatusSink([this](const QString& text) { status_ << text; });
    window_.resize(640, 400);
    window_.setWindowTitle(QStringLiteral("Kelmora"));
    window_.show();
    table_.SetDatabaseName(dir_->path());
    table_.SetTableName("big.dbf");
    table_.SetExclusive(true);
    table_.Open();
  }
  void TearDown() override {
    table_.SetProgress(nullptr);
    table_.Close();
    SetProgressStatusSink(nullptr);
    SetProgressTiming(400, 50);
    SetAllowBreakEsc(true);
    SetMessages(nullptr);
  }

  // Runs op on the table under RunWithProgress; onWindow runs (from a timer,
  // as a user would act) once the display shows at least a tenth done.
  bool RunOnTable(const std::function<void(TxbTable&)>& op, const std::function<void(TfrmProgress*)>& onWindow) {
    bool acted = false;
    std::function<void()> poll = [&] {
      auto* w = window_.findChild<TfrmProgress*>();
      if (w != nullptr && w->isVisible() && w->pbWork->maximum() > 0 && w->pbWork->value() >= 100) {
        acted = true;
        onWindow(w);
        return;
      }
      QTimer::singleShot(0, &window_, poll);
    };
    QTimer::singleShot(0, &window_, poll);
    const bool finished = RunWithProgress(&window_, QStringLiteral("Working on big.dbf"), [&](const TkmProgress& p) {
      table_.SetProgress(p);
      op(table_);
    });
    table_.SetProgress(nullptr);
    EXPECT_TRUE(acted) << "the display showed progress before the work ended";
    return finished;
  }

  static test::TempDir* dir_;
  TkmScriptedMessages messages_;
  QStringList status_;
  QWidget window_;
  TxbTable table_;
};

test::TempDir* ProgressTest::dir_ = nullptr;

TEST_F(ProgressTest, CancelOrEscStopsLongWorkAndLeavesTheTableAsItWas) {
  const struct {
    const char* what;
    std::function<void(TxbTable&)> op;
    bool byEsc;
  } kCases[] = {
      {"index build cancelled by the button", [](TxbTable& t) { t.CreateTag("big.cdx", "NAME", {}, "", "UPPER(NAME)"); },
       false},
      {"index build stopped by Esc", [](TxbTable& t) { t.CreateTag("big.cdx", "NAME", {}, "", "UPPER(NAME)"); }, true},
      {"pack cancelled by the button", [](TxbTable& t) { t.Pack(); }, false},
      {"pack stopped by Esc", [](TxbTable& t) { t.Pack(); }, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto before = FolderBytes(dir_->path());
    messages_.shown.clear();
    messages_.answers = {true};
    status_.clear();
    const bool finished = RunOnTable(c.op, [&](TfrmProgress* w) {
      test::SaveScreenshot(w, QStringLiteral("progress_dialog"));
      if (c.byEsc)
        QTest::keyClick(&window_, Qt::Key_Escape);
      else
        QTest::mouseClick(w->btnCancel, Qt::LeftButton);
    });
    EXPECT_FALSE(finished);
    if (c.byEsc) {
      ASSERT_EQ(messages_.shown.size(), 1);
      EXPECT_EQ(messages_.shown[0].kind, TkmMessageKind::kQuestion);
      EXPECT_EQ(messages_.shown[0].text, QStringLiteral("ESC key was pressed. Cancel work?"));
    } else {
      EXPECT_TRUE(messages_.shown.isEmpty());
    }
    EXPECT_EQ(status_, (QStringList{QStringLiteral("Wait..."), QStringLiteral("Ready")}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor is gone";
    EXPECT_EQ(window_.findChild<TfrmProgress*>(), nullptr) << "the display is gone";
    EXPECT_EQ(table_.TagCount(), 0);
    table_.Close();
    EXPECT_TRUE(FolderBytes(dir_->path()) == before) << "every file byte for byte as before";
    table_.Open();
    EXPECT_EQ(table_.RecordCount(), kRecords);
  }
}

TEST_F(ProgressTest, EscAnsweredNoLetsTheWorkFinishAndOtherWindowsGetNoInput) {
  // A command button of the main window: clicked while work runs, it must
  // not start a second command under the first.
  auto* other = new QPushButton(QStringLiteral("&Pack"), &window_);
  other->show();
  int otherClicks = 0;
  QObject::connect(other, &QPushButton::clicked, [&] { ++otherClicks; });
  messages_.answers = {false};
  const auto before = FolderBytes(dir_->path());
  const bool finished = RunOnTable(
      [](TxbTable& t) {
        t.SetFilter("AMOUNT > 5000");  // no record passes: the whole table is read
        t.SetFiltered(true);
      },
      [&](TfrmProgress*) {
        QTest::mouseClick(other, Qt::LeftButton);
        QTest::keyClick(other, Qt::Key_Escape);
      });
  EXPECT_TRUE(finished);
  EXPECT_EQ(messages_.shown.size(), 1) << "asked once, answered No";
  EXPECT_EQ(otherClicks, 0);
  EXPECT_TRUE(table_.Filtered());
  EXPECT_TRUE(table_.IsEmpty());
  table_.SetFiltered(false);
  QTest::mouseClick(other, Qt::LeftButton);
  EXPECT_EQ(otherClicks, 1) << "input flows again once the work is over";
  table_.Close();
  EXPECT_TRUE(FolderBytes(dir_->path()) == before);
  table_.Open();
}

TEST_F(ProgressTest, AQuestionTheWorkAsksGetsItsOwnInput) {
  // The work may ask the user something (a real box here): clicks and Esc
  // in that box answer it, and Esc there does not stop the work.
  SetMessages(nullptr);
  QString answered;
  std::function<void()> answer = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box != nullptr && box->text() == answered) {
      ADD_FAILURE() << "the box got no input: " << answered.toStdString();
      box->done(QMessageBox::No);
      return;
    }
    if (box != nullptr) {
      answered = box->text();
      if (answered.startsWith(QLatin1String("Replace"))) {
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
      } else {
        // A held-down Esc repeats; a repeat must not answer for the user.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(box, &repeat);
        EXPECT_TRUE(box->isVisible());
        QTest::keyClick(box, Qt::Key_Escape);
      }
    }
    QTimer::singleShot(0, &window_, answer);  // until the box is gone
  };
  bool replace = false, keep = true, goOn = false;
  const bool finished = RunWithProgress(&window_, QStringLiteral("Asking"), [&](const TkmProgress& p) {
    EXPECT_TRUE(p("Counting", 0, 0));
    EXPECT_TRUE(p("Counting", 8192, 0));
    auto* display = window_.findChild<TfrmProgress*>();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->pbWork->maximum(), 0) << "busy while the total is unknown";
    test::SaveScreenshot(display, QStringLiteral("progress_dialog_busy"));
    EXPECT_TRUE(p("Checking", 0, 2));
    TkmMessageBoxes boxes(&window_);
    QTimer::singleShot(0, &window_, answer);
    replace = boxes.Show(TkmMessageKind::kQuestion, QStringLiteral("Replace this index?"));
    keep = boxes.Show(TkmMessageKind::kQuestion, QStringLiteral("Keep the old file?"));
    goOn = p("Checking", 1, 2);
  });
  EXPECT_TRUE(finished);
  EXPECT_TRUE(replace);
  EXPECT_FALSE(keep) << "Esc in a question answers No";
  EXPECT_TRUE(goOn) << "and does not stop the work";
}

TEST_F(ProgressTest, EscStopsWorkOnlyWhenAllowedAndConfirmed) {
  const struct {
    bool allowed;
    bool answer;
    bool finished;
    int questions;
  } kCases[] = {
      {true, true, false, 1},   // asked, Yes: stopped
      {true, false, true, 1},   // asked, No: goes on
      {false, true, true, 0},   // AllowBreakESC off: Esc does nothing
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.allowed << c.answer);
    SetAllowBreakEsc(c.allowed);
    messages_.shown.clear();
    messages_.answers = {c.answer};
    const bool finished = RunWithProgress(&window_, QStringLiteral("Counting"), [&](const TkmProgress& p) {
      for (int i = 0; i < 3; ++i) {
        if (!p("Counting", i, 3)) throw ExbCancelled();
        if (i == 0) QTest::keyClick(&window_, Qt::Key_Escape);
      }
    });
    EXPECT_EQ(finished, c.finished);
    EXPECT_EQ(messages_.shown.size(), c.questions);
  }
}

TEST_F(ProgressTest, QuickWorkShowsNothingAndOtherFailuresPassThrough) {
  SetProgressTiming(400, 50);
  {
    TShowProgress progress(&window_, QStringLiteral("Counting"));
    const TkmProgress callback = progress.Callback();
    for (int i = 0; i <= 10; ++i) EXPECT_TRUE(callback("Counting", i, 10));
    EXPECT_EQ(progress.Window(), nullptr) << "work this short shows no window";
    progress.RequestCancel();
    EXPECT_TRUE(progress.Cancelled());
    EXPECT_FALSE(callback("Counting", 11, 0)) << "the next report says stop";
  }
  EXPECT_THROW(RunWithProgress(&window_, QStringLiteral("Failing"),
                               [](const TkmProgress&) { throw std::runtime_error("disk full"); }),
               std::runtime_error);
  EXPECT_EQ(status_, (QStringList{QStringLiteral("Wait..."), QStringLiteral("Ready")}));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace kelmora
