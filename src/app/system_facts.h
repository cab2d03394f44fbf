#pragma once
// The facts of the desktop that settings defaults depend on (code page,
// language, font), read from the locale and the desktop's fonts.

#include <string>

#include "settings/km_ini_file.h"

class QLocale;

namespace kelmora {

// Whether "xBase" + languageName + ".lng" lies in the program's folder (the
// settings folder is not known yet when the defaults are written).
bool LanguageFileBesideProgram(const std::string& languageName);

// The system's facts: the ANSI code page by the locale's language (1250
// Central European, 1251 Cyrillic, 1253 Greek, 1254 Turkish, else 1252
// Western) with its font character set (FontCharsetOfCodePage), the
// language's English name ("English" for the C locale), the desktop's
// general font and "localhost" as the loopback host.
// REQUIRES: a QGuiApplication exists (the font comes from it).
TkmSystemFacts CurrentSystemFacts(bool (*languageFileExists)(const std::string&) = LanguageFileBesideProgram);

// The code-page part of the facts for one locale (tests pin locales here).
int AnsiCodePageOf(const QLocale& locale);

// The settings file keeps a font's size as a negative pixel height at 96
// dots per inch (-11 is 8 points); these convert both ways, so a size
// written and read back is the size the user chose on any screen.
int FontHeightFromPoints(double points);
double PointsFromFontHeight(int height);

}  // namespace kelmora
