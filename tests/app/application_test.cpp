// The program's exception handler: what it ignores, shows or escalates, and
// that a command whose slot throws leaves a message and a running program.
#include "app/application.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <new>
#include <stdexcept>

#include "app/message_box.h"
#include "dataset/data_set.h"
#include "engine/file/errors.h"
#include "engine/file/progress.h"

namespace kelmora {
namespace {

// Wraps any value, an int included, in an exception_ptr, so that each case below can be kept as
// data and classified without a try block at the call site.
template <class E>
std::exception_ptr Make(E e) {
  return std::make_exception_ptr(std::move(e));
}

// For std::runtime_error the verdict depends on the text, not only the type: "disk full" is shown,
// the focus text is ignored and "System Error. Code: 5" is fatal. A thrown 42 has no what(), so
// its verdict text is empty.
TEST(ClassifyException, EachKindOfFailure) {
  using A = TkmExceptionAction;
  const struct {
    const char* what;
    std::exception_ptr e;
    A action;
    std::string text;
  } kCases[] = {
      {"engine error", Make(ExbTableError("File not found - c.dbf", err::kFileNotFound)), A::kShow,
       "File not found - c.dbf"},
      {"data set error", Make(ExbDataSetError("Field 'X' not found")), A::kShow, "Field 'X' not found"},
      {"out of memory", Make(std::bad_alloc()), A::kShow, std::bad_alloc().what()},
      {"arithmetic", Make(std::overflow_error("Integer overflow")), A::kShow, "Integer overflow"},
      {"other library error", Make(std::runtime_error("disk full")), A::kShow, "disk full"},
      {"cancelled by the user", Make(ExbCancelled()), A::kIgnore, "Operation cancelled"},
      {"silent abort", Make(ExbAbort()), A::kIgnore, "Operation aborted"},
      {"focus hiccup", Make(std::runtime_error("Control 'grid' cannot focus a disabled window")), A::kIgnore,
       "Control 'grid' cannot focus a disabled window"},
      {"text to number", Make(std::invalid_argument("stoi")), A::kIgnore, "stoi"},
      {"number out of range", Make(std::out_of_range("stol")), A::kIgnore, "stol"},
      {"system error text", Make(std::runtime_error("System Error. Code: 5")), A::kFatal, "System Error. Code: 5"},
      {"not an exception class", Make(42), A::kFatal, ""},
  };
  for (const auto& c : kCases) {
    // All cases run in one loop, so the case name in the trace is what tells a failure apart.
    SCOPED_TRACE(c.what);
    const TkmExceptionVerdict v = ClassifyException(c.e);
    EXPECT_EQ(v.action, c.action);
    EXPECT_EQ(v.text, c.text);
  }
}

class ApplicationTest : public ::testing::Test {
 protected:
  // Instance() must already exist before any test runs. The hooks record exit codes and fatal
  // calls in place of ending the test process.
  void SetUp() override {
    ASSERT_NE(TkmApplication::Instance(), nullptr);
    SetMessages(&messages_);
    app().SetExitHook([this](int code) { exitCodes_.push_back(code); });
    app().SetFatalHook([this] { ++fatalHooks_; });
  }
  // The application is one shared instance, so hooks and the closing flag are reset here. A
  // closing flag left set would silence every message in later tests.
  void TearDown() override {
    app().SetExitHook(nullptr);
    app().SetFatalHook(nullptr);
    app().SetClosing(false);
    SetMessages(nullptr);
  }
  static TkmApplication& app() { return *TkmApplication::Instance(); }

  // A button whose command throws what throwIt throws, clicked as a user would.
  void ClickThrowing(const std::function<void()>& throwIt) {
    QPushButton button(QStringLiteral("Go"));
    QObject::connect(&button, &QPushButton::clicked, throwIt);
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
  }

  TkmScriptedMessages messages_;
  std::vector<int> exitCodes_;
  int fatalHooks_ = 0;
};

TEST_F(ApplicationTest, FailingCommandsShowTheirMessageAndTheProgramGoesOn) {
  ClickThrowing([] { throw ExbTableError("Table is busy building an index"); });
  ClickThrowing([] { throw std::runtime_error("Unable to write c.dbf"); });
  ClickThrowing([] { throw ExbCancelled(); });
  // Of the three failures only two are shown, because ExbCancelled is ignored.
  ASSERT_EQ(messages_.shown.size(), 2);
  EXPECT_EQ(messages_.shown[0].kind, TkmMessageKind::kError);
  EXPECT_EQ(messages_.shown[0].text, QStringLiteral("Table is busy building an index"));
  EXPECT_EQ(messages_.shown[0].title, QStringLiteral("Kelmora"));
  EXPECT_EQ(messages_.shown[1].text, QStringLiteral("Unable to write c.dbf"));
  EXPECT_TRUE(exitCodes_.empty());

  // A plain command clicked after the failures still runs, which shows the handler left the
  // program in a working state.
  int clicks = 0;
  ClickThrowing([&] { ++clicks; });
  EXPECT_EQ(clicks, 1) << "commands still run after the failures";
}

TEST_F(ApplicationTest, FatalErrorAsksAndEndsWithCodeTwoOnlyOnYes) {
  // Answers are used in order: the first fatal question gets No, the second gets Yes.
  messages_.answers = {false, true};
  ClickThrowing([] { throw std::runtime_error("System Error. Code: 5"); });
  ASSERT_EQ(messages_.shown.size(), 1);
  EXPECT_EQ(messages_.shown[0].kind, TkmMessageKind::kQuestion);
  EXPECT_EQ(messages_.shown[0].text, QStringLiteral("Fatal error:\nSystem Error. Code: 5\nDo you want to close program?"));
  EXPECT_TRUE(exitCodes_.empty()) << "No: the program goes on";
  EXPECT_EQ(fatalHooks_, 0);

  // A thrown int is classified fatal. With the Yes answer the fatal hook runs once before exit
  // code 2 is recorded.
  ClickThrowing([] { throw 42; });
  EXPECT_EQ(messages_.shown.size(), 2);
  EXPECT_EQ(fatalHooks_, 1) << "the edit is cancelled and the source closed first";
  EXPECT_EQ(exitCodes_, std::vector<int>{2});
}

TEST_F(ApplicationTest, NothingIsShownWhileClosing) {
  // While closing, neither a shown kind of error nor a fatal one produces a message or an exit.
  app().SetClosing(true);
  ClickThrowing([] { throw ExbTableError("Unable to flush"); });
  app().HandleException(std::make_exception_ptr(42));
  EXPECT_TRUE(messages_.shown.isEmpty());
  EXPECT_TRUE(exitCodes_.empty());
}

TEST_F(ApplicationTest, AFailureWhileTheMessageIsUpIsNotShownOnTopOfIt) {
  // The message box runs events; one that fails meanwhile must not stack a
  // second box over the first.
  struct Reentering : TkmScriptedMessages {
    // HandleException runs before the base Show records the box. This makes the second failure
    // happen while the first message is still up. Only "first" is recorded, so "again" was
    // dropped.
    bool Show(TkmMessageKind kind, const QString& text, const QString& title) override {
      TkmApplication::Instance()->HandleException(std::make_exception_ptr(std::runtime_error("again")));
      return TkmScriptedMessages::Show(kind, text, title);
    }
  } reentering;
  SetMessages(&reentering);
  ClickThrowing([] { throw std::runtime_error("first"); });
  ASSERT_EQ(reentering.shown.size(), 1);
  EXPECT_EQ(reentering.shown[0].text, QStringLiteral("first"));
}

}  // namespace
}  // namespace kelmora
