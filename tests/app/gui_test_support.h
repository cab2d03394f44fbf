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

// "-200" for a run at QT_SCALE_FACTOR=2 (empty at 1), so pictures of another
// scale do not replace the ordinary ones.
inline QString ScaleSuffix() {
  const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
  if (scale.isEmpty() || scale == QStringLiteral("1")) return {};
  return QStringLiteral("-%1").arg(qRound(scale.toDouble() * 100));
}

}  // namespace kelmora::test
