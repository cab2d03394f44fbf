// The widget tests' entry: one QApplication on the offscreen platform for
// the whole run (unless a platform is chosen from outside, e.g. xvfb-run
// with QT_QPA_PLATFORM=xcb), then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <cstdlib>

#include "gui_test_support.h"

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QDir().mkpath(QStringLiteral(KELMORA_SCREENSHOT_DIR));
  return RUN_ALL_TESTS();
}
