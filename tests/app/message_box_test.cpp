// Messages: the text markers, the scripted messenger the other tests use,
// and a real box with its icon, title and buttons.
#include "app/message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "gui_test_support.h"

namespace kelmora {
namespace {

// Each case pairs text as it is stored, with #13 and #9 markers, and the text as shown; the last
// case keeps '#' followed by other digits, or by nothing, unchanged.
TEST(MessageText, MarkersBecomeBreaksAndTabs) {
  const struct {
    const char* stored;
    const char* shown;
  } kCases[] = {
      {"Unable to create INI file:#13/home/a/Kelmora.ini#13Permission denied",
       "Unable to create INI file:\n/home/a/Kelmora.ini\nPermission denied"},
      {"Name#9Value", "Name\tValue"},
      {"#13#13", "\n\n"},
      {"no markers, #1 and #", "no markers, #1 and #"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ExpandMessageText(QString::fromUtf8(c.stored)), QString::fromUtf8(c.shown));
}

// One scripted Yes: the first Confirm takes it, and the second finds the script empty and gets No.
TEST(Messages, ScriptRecordsAndAnswersThenSaysNo) {
  TkmScriptedMessages script;
  script.answers = {true};
  SetMessages(&script);
  Messages().Warning(QStringLiteral("Disk almost full"));
  Messages().Error(QStringLiteral("Bad#13file"), QStringLiteral("Open"));
  EXPECT_TRUE(Messages().Confirm(QStringLiteral("Pack?")));
  EXPECT_FALSE(Messages().Confirm(QStringLiteral("Again?"))) << "the script ran out: No";
  // The real boxes are put back before the assertions, so a failing ASSERT cannot leave Messages()
  // pointing at the local script once it is destroyed.
  SetMessages(nullptr);
  // Four calls are recorded: the warning, the error and both questions.
  ASSERT_EQ(script.shown.size(), 4);
  EXPECT_EQ(script.shown[0].kind, TkmMessageKind::kWarning);
  // A message given no title is recorded with "Kelmora" as its title.
  EXPECT_EQ(script.shown[0].title, QStringLiteral("Kelmora"));
  // The #13 marker is expanded before the text is recorded.
  EXPECT_EQ(script.shown[1].text, QStringLiteral("Bad\nfile"));
  EXPECT_EQ(script.shown[1].title, QStringLiteral("Open"));
  EXPECT_NE(dynamic_cast<TkmMessageBoxes*>(&Messages()), nullptr) << "null puts the real boxes back";
}

TEST(Messages, RealBoxesHaveTheirIconAndButtons) {
  const struct {
    TkmMessageKind kind;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton press;
    bool result;
    const char* screenshot;
  } kCases[] = {
      {TkmMessageKind::kQuestion, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, false,
       "message_question"},
      {TkmMessageKind::kQuestion, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, true,
       ""},
      {TkmMessageKind::kError, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, true, "message_error"},
      {TkmMessageKind::kWarning, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, true, ""},
      {TkmMessageKind::kInformation, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, true, ""},
  };
  // The shown parent gives each box a visible window to sit over.
  QWidget parent;
  parent.resize(500, 300);
  parent.show();
  TkmMessageBoxes boxes(&parent);
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    bool seen = false;
    // The zero timer fires inside the event loop that Show runs for the modal box, finds it as the
    // active modal widget and closes it by clicking the case's button.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // A failing ASSERT leaves only the lambda, so seen stays false and the check after Show
      // reports it.
      ASSERT_NE(box, nullptr);
      seen = true;
      EXPECT_EQ(box->icon(), c.icon);
      EXPECT_EQ(box->standardButtons(), c.buttons);
      EXPECT_EQ(box->windowTitle(), QStringLiteral("Kelmora"));
      EXPECT_EQ(box->text(), QStringLiteral("Unable to open History File:\nc.dbf is locked"));
      if (*c.screenshot != '\0') test::SaveScreenshot(box, QString::fromLatin1(c.screenshot));
      QTest::mouseClick(box->button(c.press), Qt::LeftButton);
    });
    // Show returns true for Yes or Ok and false for No.
    EXPECT_EQ(boxes.Show(c.kind, QStringLiteral("Unable to open History File:#13c.dbf is locked")), c.result);
    EXPECT_TRUE(seen);
  }
}

}  // namespace
}  // namespace kelmora
