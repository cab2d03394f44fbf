#pragma once
// Helpers for the widget tests.

#include <QString>
#include <QtGlobal>
#include <QWidget>

namespace kelmora::test {

// Saves a picture of a widget as build/screenshots/<name>.png for people to
// look at; never compared pixel by pixel.
inline bool SaveScreenshot(QWidget* widget, const QString& name) {
  return widget->grab().save(QStringLiteral(KELMORA_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
}

// The name with the scale of the run when it is not 1 ("main-table-200"),
// so that the pictures of a run at 200 % sit beside those at 100 %.
inline QString ScaledName(const QString& name) {
  const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
  if (scale.isEmpty() || scale == QStringLiteral("1")) return name;
  return name + QStringLiteral("-%1").arg(qRound(scale.toDouble() * 100));
}

}  // namespace kelmora::test
