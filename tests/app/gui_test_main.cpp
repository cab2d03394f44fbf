// The widget tests' entry: one application object (the program's own, so
// its exception handling is under test too) on the offscreen platform for
// the whole run (unless a platform is chosen from outside, e.g. xvfb-run
// with QT_QPA_PLATFORM=xcb), then GoogleTest.
#include <gtest/gtest.h>

#include <QDir>
#include <cstdlib>

#include "app/application.h"
#include "gui_test_support.h"

// Qt is not written to be unwound through: an exception thrown from a slot
// and caught by the application's handler (which the tests provoke on
// purpose) leaves Qt's own event objects behind. Those are Qt's, not ours;
// leaks anywhere else still fail the sanitizer run.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6Core.so\nleak:libQt6Gui.so\nleak:libQt6Widgets.so\nleak:libQt6Test.so\n";
}

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  kelmora::TkmApplication app(argc, argv);
  QDir().mkpath(QStringLiteral(KELMORA_SCREENSHOT_DIR));
  return RUN_ALL_TESTS();
}
