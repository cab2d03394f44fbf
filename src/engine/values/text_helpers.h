#pragma once
// Small text helpers shared by the engine: file name parts, padding and
// trimming, the logical letters, numbers as records hold them ("." always),
// and the OEM-aware case conversions.

#include <string>
#include <string_view>

namespace kelmora {

// Adds ext (with its dot) when the file name part of name has no extension.
std::string AddDefaultExtension(const std::string& name, const std::string& ext);
// File name part of path with its extension removed.
std::string NameWithoutExtension(const std::string& path);
// path with its extension (if any) replaced by ext (with its dot).
std::string ChangeExtension(const std::string& path, const std::string& ext);
// Pads text with ch up to n characters (never shortens).
std::string PadTo(std::string text, char ch, size_t n);
std::string_view TrimRight(std::string_view text);
std::string_view TrimLeft(std::string_view text);
std::string_view Trim(std::string_view text);
// Trim for text a user typed: tabs go as well as blanks.
std::string_view TrimTyped(std::string_view text);

// The six true and six false letters of logical fields: T t Y y and the
// Cyrillic De/de of code page 1251 (0xC4 0xE4); F f N n and En/en (0xCD 0xED).
inline bool IsTrueLetter(unsigned char c) {
  return c == 'T' || c == 't' || c == 'Y' || c == 'y' || c == 0xC4 || c == 0xE4;
}
inline bool IsFalseLetter(unsigned char c) {
  return c == 'F' || c == 'f' || c == 'N' || c == 'n' || c == 0xCD || c == 0xED;
}

// Parses a decimal number as records hold it (leading/trailing spaces
// allowed, "." as separator, optional exponent). ok is false when the text
// is not wholly a number.
double ParseDecimal(std::string_view text, bool* ok = nullptr);
// The common case alone, for hot loops: blanks, an optional sign, at most 15
// digits with one optional dot, blanks. False (value untouched) for
// anything else, which ParseDecimal then decides.
bool ParseDecimalFast(std::string_view text, double& value);
// Formats value right-aligned in width with decimals places, fixed
// notation, rounded; the text may be longer than width.
std::string FormatFixed(double value, int width, int decimals);

// Case conversion of OEM text: arithmetic on the 866 layout when the ANSI
// code page is 1251, else through the ANSI page and back.
std::string OemUpper(std::string text);
std::string OemLower(std::string text);

}  // namespace kelmora
