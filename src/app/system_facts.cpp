/*
 * Reads the desktop's locale and general font into the facts that settings defaults are built
 * from. The locale's language gives the code page, the font character set and the language name.
 * The language name is passed to a caller-supplied check for a language file. The font's family
 * and size become a negative height.
 */
#include "app/system_facts.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <cmath>

#include "app/core/language.h"

namespace kelmora {

bool LanguageFileBesideProgram(const std::string& languageName) {
  // LanguageFile searches the executable's folder, with an empty third argument; a non-empty
  // returned path means the file was found.
  return !LanguageFile(languageName, QCoreApplication::applicationDirPath().toStdString(), "").empty();
}

int AnsiCodePageOf(const QLocale& locale) {
  // Any language not listed, the C locale included, falls to the default at the end.
  switch (locale.language()) {
    case QLocale::Russian:
    case QLocale::Ukrainian:
    case QLocale::Belarusian:
    case QLocale::Bulgarian:
    case QLocale::Macedonian:
    case QLocale::Kazakh:
    case QLocale::Kyrgyz:
    case QLocale::Tatar:
    case QLocale::Mongolian:
      return 1251;
    case QLocale::Serbian:
      // Serbian is written in both alphabets; the locale's script decides.
      return locale.script() == QLocale::LatinScript ? 1250 : 1251;
    case QLocale::Polish:
    case QLocale::Czech:
    case QLocale::Slovak:
    case QLocale::Hungarian:
    case QLocale::Slovenian:
    case QLocale::Croatian:
    case QLocale::Bosnian:
    case QLocale::Romanian:
    case QLocale::Albanian:
      return 1250;
    case QLocale::Greek:
      return 1253;
    case QLocale::Turkish:
    case QLocale::Azerbaijani:
      return 1254;
    default:
      return 1252;
  }
}

// Points become pixels at 96 per inch, rounded, with the sign flipped: 8 points gives 8 × 96 / 72
// = 10.67, which rounds to 11, giving -11.
int FontHeightFromPoints(double points) { return -static_cast<int>(std::lround(points * 96.0 / 72.0)); }

// The sign is dropped first, so -16 and 16 both give 16 × 72 / 96 = 12 points.
double PointsFromFontHeight(int height) { return std::abs(height) * 72.0 / 96.0; }

TkmSystemFacts CurrentSystemFacts(bool (*languageFileExists)(const std::string&)) {
  TkmSystemFacts facts;
  const QLocale locale = QLocale::system();
  facts.ansiCodePage = AnsiCodePageOf(locale);
  facts.fontCharset = FontCharsetOfCodePage(facts.ansiCodePage);
  // The C locale's language name is replaced by "English", so the name is always a real language.
  facts.languageName = locale.language() == QLocale::C ? std::string("English")
                                                       : QLocale::languageToString(locale.language()).toStdString();
  // A null checker gives false without calling anything.
  facts.languageFileExists = languageFileExists != nullptr && languageFileExists(facts.languageName);
  const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  facts.fontName = font.family().toStdString();
  // A pixel size takes precedence over a point size. If neither is positive, fontHeight keeps the
  // default that TkmSystemFacts gives it.
  if (font.pixelSize() > 0) {
    facts.fontHeight = -font.pixelSize();
  } else if (font.pointSizeF() > 0) {
    facts.fontHeight = FontHeightFromPoints(font.pointSizeF());
  }
  facts.loopbackHost = "localhost";
  return facts;
}

}  // namespace kelmora
