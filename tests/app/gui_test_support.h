#pragma once
// Helpers for the widget tests.

#include <QString>
#include <QWidget>

namespace kelmora::test {

// Saves a picture of a widget as build/screenshots/<name>.png for people to
// look at; never compared pixel by pixel.
inline bool SaveScreenshot(QWidget* widget, const QString& name) {
  return widget->grab().save(QStringLiteral(KELMORA_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
}

}  // namespace kelmora::test
