/*
 * Holds one process-wide TxbLocaleSettings, created on first use, read through EngineLocale and
 * replaced whole through SetEngineLocale. LocaleFromName builds settings from the language part of
 * a locale name. The ANSI casing helpers look up the code page table of the current ANSI page on
 * every call, so a new locale takes effect on their next call.
 */
#include "engine/values/locale.h"

#include "engine/values/code_page.h"

namespace kelmora {
namespace {

TxbLocaleSettings& Current() {
  // A function-local static is constructed on the first call, so the defaults exist before any
  // caller reads them.
  static TxbLocaleSettings settings;
  return settings;
}

}  // namespace

const TxbLocaleSettings& EngineLocale() { return Current(); }

void SetEngineLocale(const TxbLocaleSettings& settings) { Current() = settings; }

TxbLocaleSettings LocaleFromName(const std::string& name) {
  TxbLocaleSettings s;
  // The language is the text before the first '_', '.' or '@', or the whole name: "ru_RU.UTF-8"
  // gives "ru". Any language not listed below keeps every default.
  std::string lang = name.substr(0, name.find_first_of("_.@"));
  if (lang == "ru" || lang == "uk" || lang == "be" || lang == "bg" || lang == "sr" || lang == "mk") {
    s.ansiCodePage = 1251;
    s.oemCodePage = 866;
    s.shortDateFormat = "dd.MM.yyyy";
    s.dateSeparator = '.';
    s.decimalSeparator = ',';
  } else if (lang == "pl" || lang == "cs" || lang == "sk" || lang == "hu" || lang == "sl" ||
             lang == "hr" || lang == "ro") {
    s.ansiCodePage = 1250;
    s.oemCodePage = 852;
    s.shortDateFormat = "dd.MM.yyyy";
    s.dateSeparator = '.';
    s.decimalSeparator = ',';
  } else if (lang == "el") {
    s.ansiCodePage = 1253;
    s.oemCodePage = 737;
    // Greek keeps the default '/' separator, which matches this format.
    s.shortDateFormat = "dd/MM/yyyy";
    s.decimalSeparator = ',';
  } else if (lang == "tr") {
    s.ansiCodePage = 1254;
    s.oemCodePage = 857;
    s.shortDateFormat = "dd.MM.yyyy";
    s.dateSeparator = '.';
    s.decimalSeparator = ',';
  } else if (lang == "de" || lang == "fr" || lang == "it" || lang == "es" || lang == "nl" ||
             lang == "pt" || lang == "da" || lang == "sv" || lang == "fi" || lang == "nb") {
    s.shortDateFormat = "dd.MM.yyyy";
    s.dateSeparator = '.';
    s.decimalSeparator = ',';
    // German keeps OEM 437, and all of these languages keep ANSI 1252.
    if (lang != "de") s.oemCodePage = 850;
  }
  return s;
}

unsigned char AnsiUpper(unsigned char c) { return CodePageTable(Current().ansiCodePage).upper[c]; }
unsigned char AnsiLower(unsigned char c) { return CodePageTable(Current().ansiCodePage).lower[c]; }
bool AnsiIsAlpha(unsigned char c) { return CodePageTable(Current().ansiCodePage).alpha[c]; }

std::string AnsiUpperText(std::string text) {
  // The table is fetched once per call, not once per byte.
  const auto& t = CodePageTable(Current().ansiCodePage);
  for (char& ch : text) ch = static_cast<char>(t.upper[static_cast<unsigned char>(ch)]);
  return text;
}

std::string AnsiLowerText(std::string text) {
  const auto& t = CodePageTable(Current().ansiCodePage);
  for (char& ch : text) ch = static_cast<char>(t.lower[static_cast<unsigned char>(ch)]);
  return text;
}

bool AnsiSameText(const std::string& a, const std::string& b) {
  // Texts of different lengths never match; otherwise each pair of bytes is compared after both
  // are upper-cased.
  if (a.size() != b.size()) return false;
  const auto& t = CodePageTable(Current().ansiCodePage);
  for (size_t i = 0; i < a.size(); ++i)
    if (t.upper[static_cast<unsigned char>(a[i])] != t.upper[static_cast<unsigned char>(b[i])])
      return false;
  return true;
}

}  // namespace kelmora
