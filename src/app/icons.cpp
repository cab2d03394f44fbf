#include "app/icons.h"

#include <QFile>
#include <QString>

// The resources live in a static library: nothing would pull their object
// file into the program unless something calls for them. Outside every
// namespace, as the resource initialiser's declaration requires.
static void LoadResources() {
  static const bool loaded = [] {
    Q_INIT_RESOURCE(kelmora);
    return true;
  }();
  (void)loaded;
}

namespace {

QIcon ThemeOrBundled(const QString& name, const QString& bundled) {
  LoadResources();
  const QIcon fallback = QFile::exists(bundled) ? QIcon(bundled) : QIcon();
  return QIcon::fromTheme(name, fallback);
}

}  // namespace

namespace kelmora {

QIcon KmIcon(const char* themeName) {
  const QString name = QString::fromLatin1(themeName);
  return ThemeOrBundled(name, QStringLiteral(":/kelmora/icons/") + name + QStringLiteral(".svg"));
}

QIcon KmAppIcon() { return ThemeOrBundled(QStringLiteral("kelmora"), QStringLiteral(":/kelmora/kelmora.svg")); }

}  // namespace kelmora
