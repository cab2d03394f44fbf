#pragma once
// The engine's window on the user's locale: the program's ANSI and OEM code
// pages, the short date format and the separators used for display. Records
// never follow it ("." in numbers, yyyymmdd dates). The fixed default below
// is what tests pin; the application installs the system's at start.

#include <string>

namespace kelmora {

struct TxbLocaleSettings {
  int ansiCodePage = 1252;
  int oemCodePage = 437;
  std::string shortDateFormat = "MM/dd/yyyy";  // d, M, y letters with separators
  std::string timeFormat = "hh:mm:ss";         // h, m (minutes after an hour), s letters with separators
  char dateSeparator = '/';
  char timeSeparator = ':';
  char decimalSeparator = '.';
};

// The locale in force. Not thread-safe to change: set it before tables open.
const TxbLocaleSettings& EngineLocale();
void SetEngineLocale(const TxbLocaleSettings& settings);

// Defaults derived from a POSIX locale name such as "ru_RU.UTF-8": the
// ANSI/OEM pair (1251/866 Cyrillic, 1250/852 Central European, 1253/737
// Greek, 1254/857 Turkish, else 1252/437) and the date format.
TxbLocaleSettings LocaleFromName(const std::string& posixName);

// Upper/lower casing and the alphabetic test of 8-bit characters in the
// program's ANSI code page.
unsigned char AnsiUpper(unsigned char c);
unsigned char AnsiLower(unsigned char c);
bool AnsiIsAlpha(unsigned char c);
std::string AnsiUpperText(std::string text);
std::string AnsiLowerText(std::string text);
// Case-insensitive equality by ANSI rules.
bool AnsiSameText(const std::string& a, const std::string& b);

}  // namespace kelmora
