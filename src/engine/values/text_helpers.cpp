/*
 * Small text tools: file-name handling that counts a dot only after the last '/', blank trimming,
 * decimal parsing, fixed-width formatting and upper/lower casing of OEM text. ParseDecimal first
 * tries the exact ParseDecimalFast. It falls back to strtod only for text made of number
 * characters. OemUpper and OemLower read the engine locale on each call.
 */
#include "engine/values/text_helpers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/values/code_page.h"
#include "engine/values/locale.h"

namespace kelmora {

std::string AddDefaultExtension(const std::string& name, const std::string& ext) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  // A dot counts only after the last '/': "table.dbf" comes back unchanged, while "data.d/table"
  // gets ext appended.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name;
  return name + ext;
}

std::string NameWithoutExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = file.find_last_of('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}

std::string ChangeExtension(const std::string& path, const std::string& ext) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // ext is used as given, so "a.dbf" with ".ndx" gives "a.ndx", and a name without a dot simply
  // gets ext appended.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path.substr(0, dot) + ext;
  return path + ext;
}

std::string PadTo(std::string text, char ch, size_t n) {
  // A text already at least n long is returned unshortened.
  if (text.size() < n) text.append(n - text.size(), ch);
  return text;
}

std::string_view TrimRight(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

std::string_view TrimLeft(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  return t;
}

std::string_view Trim(std::string_view t) { return TrimLeft(TrimRight(t)); }

// Unlike Trim, this also strips tabs from both ends.
std::string_view TrimTyped(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}


bool ParseDecimalFast(std::string_view text, double& value) {
  // Both the digits and the power of ten are exact doubles, so one
  // division rounds correctly.
  static constexpr double kPow10[] = {1,    1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && *p == ' ') ++p;
  while (end > p && end[-1] == ' ') --end;
  if (p == end) return false;
  bool negative = false;
  // Accepts one leading sign, '+' or '-'. A lone "-" ends with no digits and fails.
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  int64_t mantissa = 0;
  int digits = 0;
  const char* dot = nullptr;
  for (; p < end; ++p) {
    unsigned d = static_cast<unsigned>(*p - '0');
    if (d <= 9) {
      if (++digits > 15) return false;  // beyond exact doubles: the general parser decides
      mantissa = mantissa * 10 + d;
    } else if (*p == '.' && !dot) {
      dot = p;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  // Only digits may follow the dot and at most 15 digits pass, so decimals stays within kPow10.
  // "-12.50" gives mantissa 1250, decimals 2 and -12.5; "12." gives 12 and ".5" gives 0.5.
  const int decimals = dot ? static_cast<int>(end - dot - 1) : 0;
  double v = decimals ? static_cast<double>(mantissa) / kPow10[decimals] : static_cast<double>(mantissa);
  value = negative ? -v : v;
  return true;
}

double ParseDecimal(std::string_view text, bool* ok) {
  text = Trim(text);
  double fast;
  if (ParseDecimalFast(text, fast)) {
    if (ok) *ok = true;
    return fast;
  }
  char buf[64];
  // The 64-byte buffer needs room for the terminator, so text of 64 or more characters fails.
  if (text.empty() || text.size() >= sizeof buf) {
    if (ok) *ok = false;
    return 0.0;
  }
  // Only digits, one sign, one dot and an exponent: strtod alone would also
  // take "inf", "nan" and hex floats, which no record holds.
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
      if (ok) *ok = false;
      return 0.0;
    }
  }
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = 0;
  char* end = nullptr;
  double v = std::strtod(buf, &end);  // the C locale is never changed by the engine
  // The whole text must be consumed: "1e5" gives 100000, while "1-2" stops at '-' and fails with
  // 0.
  bool good = end == buf + text.size() && end != buf;
  if (ok) *ok = good;
  return good ? v : 0.0;
}

std::string FormatFixed(double value, int width, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 30) decimals = 30;
  char buf[400];
  // Non-finite values are printed as 0.
  if (!std::isfinite(value)) value = 0;
  // width is a minimum padded with spaces on the left: 3.14159 with width 8 and 2 decimals gives "
  // 3.14", and a wider value is not cut.
  int n = std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, value);
  // Output that fails or does not fit the buffer becomes width asterisks, at least one.
  if (n < 0 || n >= static_cast<int>(sizeof buf)) return std::string(static_cast<size_t>(std::max(width, 1)), '*');
  return std::string(buf, static_cast<size_t>(n));
}

std::string OemUpper(std::string text) {
  const TxbLocaleSettings& loc = EngineLocale();
  // With ANSI page 1251 the bytes are cased in place by fixed range shifts plus the ASCII letters,
  // with no conversion through the ANSI page; other bytes are kept.
  if (loc.ansiCodePage == 1251) {
    for (char& ch : text) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (c >= 0xA0 && c <= 0xAF) c -= 32;
      else if (c >= 0xE0 && c <= 0xEF) c -= 80;
      else if (c == 0xF1) c = 0xF0;
      else if (c >= 'a' && c <= 'z') c -= 32;
      ch = static_cast<char>(c);
    }
    return text;
  }
  // For any other page the text goes through the ANSI page with ConvertCodePage, is cased by the
  // ANSI table, and is converted back.
  return ConvertCodePage(AnsiUpperText(ConvertCodePage(text, loc.oemCodePage, loc.ansiCodePage)),
                         loc.ansiCodePage, loc.oemCodePage);
}

std::string OemLower(std::string text) {
  const TxbLocaleSettings& loc = EngineLocale();
  // These shifts undo those of OemUpper's 1251 branch, byte range for byte range.
  if (loc.ansiCodePage == 1251) {
    for (char& ch : text) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (c >= 0x80 && c <= 0x8F) c += 32;
      else if (c >= 0x90 && c <= 0x9F) c += 80;
      else if (c == 0xF0) c = 0xF1;
      else if (c >= 'A' && c <= 'Z') c += 32;
      ch = static_cast<char>(c);
    }
    return text;
  }
  return ConvertCodePage(AnsiLowerText(ConvertCodePage(text, loc.oemCodePage, loc.ansiCodePage)),
                         loc.ansiCodePage, loc.oemCodePage);
}

}  // namespace kelmora
