// Icons: the bundled SVG fallbacks load and paint (the SVG image plugin is
// there), the theme's icon wins when the theme has one, and a picture of
// every icon at the sizes toolbars and menus use.

#include "app/icons.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include "gui_test_support.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

// The names the window uses, each with a bundled picture.
const char* const kBundled[] = {
    "go-first",      "go-previous",   "go-next",     "go-last",   "list-add",
    "list-remove",   "document-edit", "document-save", "dialog-cancel", "view-refresh",
    "document-open", "folder",        "x-office-spreadsheet", "media-playback-start", "system-run",
    "application-exit", "help-about",
};

// Drawn pixels, not a blank square.
int OpaquePixels(const QIcon& icon, int size) {
  const QImage image = icon.pixmap(size, size).toImage();
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0;
  return n;
}

// No icon theme: only the bundled icons can answer.
class NoTheme {
 public:
  NoTheme() : name_(QIcon::themeName()) { QIcon::setThemeName(QStringLiteral("kelmora-test-no-such-theme")); }
  ~NoTheme() { QIcon::setThemeName(name_); }

 private:
  QString name_;
};

TEST(Icons, SvgImagesLoad) { EXPECT_TRUE(QImageReader::supportedImageFormats().contains("svg")); }

TEST(Icons, BundledFallbacksPaint) {
  NoTheme noTheme;
  for (const char* name : kBundled) {
    SCOPED_TRACE(name);
    const QIcon icon = KmIcon(name);
    ASSERT_FALSE(icon.isNull());
    EXPECT_GT(OpaquePixels(icon, 22), 22 * 22 / 10);
  }
  EXPECT_GT(OpaquePixels(KmAppIcon(), 64), 64 * 64 / 2);
  // Neither in a theme nor bundled.
  EXPECT_TRUE(KmIcon("kelmora-no-such-icon").isNull());
}

// A theme of one icon, in a temporary folder: its go-next is taken, the
// bundled icons stand in for the rest.
TEST(Icons, ThemeIconWins) {
  test::TempDir dir;
  QDir root(QString::fromStdString(dir.path()));
  ASSERT_TRUE(root.mkpath(QStringLiteral("tiny/22x22/actions")));
  {
    QFile index(root.filePath(QStringLiteral("tiny/index.theme")));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=tiny\nDirectories=22x22/actions\n\n[22x22/actions]\nSize=22\nType=Fixed\n");
  }
  QImage red(22, 22, QImage::Format_ARGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(root.filePath(QStringLiteral("tiny/22x22/actions/go-next.png"))));

  const QStringList paths = QIcon::themeSearchPaths();
  const QString theme = QIcon::themeName();
  QIcon::setThemeSearchPaths({root.path()});
  QIcon::setThemeName(QStringLiteral("tiny"));
  // A theme icon is looked up when painted: everything is checked before
  // the theme goes back.
  const QIcon themed = KmIcon("go-next");
  const QIcon bundled = KmIcon("go-last");
  EXPECT_EQ(themed.name(), QStringLiteral("go-next"));
  EXPECT_EQ(themed.pixmap(22, 22).toImage().pixelColor(11, 11), QColor(Qt::red));
  EXPECT_FALSE(bundled.isNull());
  EXPECT_GT(OpaquePixels(bundled, 22), 0);
  EXPECT_NE(bundled.pixmap(22, 22).toImage().pixelColor(11, 11), QColor(Qt::red));
  QIcon::setThemeName(theme);
  QIcon::setThemeSearchPaths(paths);
}

TEST(Icons, Screenshot) {
  NoTheme noTheme;
  QWidget sheet;
  auto* grid = new QGridLayout(&sheet);
  int column = 0;
  for (const char* name : kBundled) {
    const QIcon icon = KmIcon(name);
    int row = 0;
    for (int size : {16, 22, 32, 48}) {
      auto* label = new QLabel;
      label->setPixmap(icon.pixmap(size, size));
      label->setAlignment(Qt::AlignCenter);
      grid->addWidget(label, row++, column);
    }
    ++column;
  }
  auto* app = new QLabel;
  app->setPixmap(KmAppIcon().pixmap(128, 128));
  grid->addWidget(app, 0, column, 4, 1);
  sheet.setStyleSheet(QStringLiteral("background: white"));
  sheet.adjustSize();
  EXPECT_TRUE(test::SaveScreenshot(&sheet, QStringLiteral("icons")));
}

}  // namespace
}  // namespace kelmora
