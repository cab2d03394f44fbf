/*
 * Turns text typed for a search into a TkmFindValue for the kind of value a field holds. Numbers,
 * dates, times and date-times are parsed and get a display spelling in the engine locale and an
 * engine spelling; ok is set only when parsing succeeds. ValueKindOf and ValueKindOfType pick the
 * kind from a field class or a type letter, and NormaliseFindValue sends the text to that kind's
 * parser, passing other kinds through unchanged. DateTimeNumber gives a date-time as a fractional
 * day number.
 */
#include "dataset/find_values.h"

#include <cctype>
#include <cstdio>

#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora {

namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

TkmFindValue Number(std::string_view text) {
  TkmFindValue v;
  text = Trim(text);
  std::string digits;
  bool negative = false;
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // The last "," or "." is the decimal point; the others group thousands.
  const size_t point = text.find_last_of(",.");
  bool any = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      digits += c;
      any = true;
    } else if (c == ',' || c == '.') {
      if (i == point) digits += '.';
    } else {
      return v;  // a blank inside, a letter: no number
    }
  }
  if (!any) return v;
  v.engine = (negative ? "-" : "") + digits;
  bool ok = false;
  v.number = ParseDecimal(v.engine, &ok);
  if (!ok) return v;
  // The display spelling puts the locale's decimal separator back in place of the engine's point.
  v.display = v.engine;
  if (const size_t dot = v.display.find('.'); dot != std::string::npos)
    v.display[dot] = EngineLocale().decimalSeparator;
  v.ok = true;
  return v;
}

TkmFindValue Date(std::string_view text) {
  TkmFindValue v;
  std::string t(Trim(text));
  for (char& c : t)
    if (c == '/' || c == ',' || c == '.') c = EngineLocale().dateSeparator;
  v.display = t;
  int32_t day = 0;
  if (t.empty() || !TxbDBFDate::TryTextToDay(t, day) || day <= 0) return v;
  v.day = day;
  v.display = TxbDBFDate::DayToDisplay(day);
  v.engine = TxbDBFDate::DayToText(day);
  v.ok = true;
  return v;
}

TkmFindValue Time(std::string_view text) {
  TkmFindValue v;
  std::string t(Trim(text));
  for (char& c : t)
    if (c == ':' || c == '/' || c == ',' || c == '.') c = EngineLocale().timeSeparator;
  v.display = t;
  int part[3] = {0, 0, 0};
  int n = 0;
  size_t i = 0;
  // Up to three parts of at most three digits each. Trace: "9:5" gives 9, 5 and 0, so ms is
  // (9*60+5)*60*1000 = 32700000 and engine is "09:05:00". "123" parses as hour 123 and fails the
  // range check.
  while (i < t.size() && n < 3) {
    if (!IsDigit(t[i])) return v;
    int value = 0, width = 0;
    while (i < t.size() && IsDigit(t[i]) && width < 3) value = value * 10 + (t[i++] - '0'), ++width;
    part[n++] = value;
    if (i < t.size()) {
      if (t[i] != EngineLocale().timeSeparator) return v;
      ++i;
    }
  }
  // Leftover text after three parts, or no part at all, fails.
  if (n == 0 || i < t.size() || part[0] > 23 || part[1] > 59 || part[2] > 59) return v;
  v.ms = ((part[0] * 60 + part[1]) * 60 + part[2]) * 1000;
  v.display = FormatDateTimeText(0, v.ms, EngineLocale().timeFormat);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", part[0], part[1], part[2]);
  v.engine = buf;
  v.ok = true;
  return v;
}

TkmFindValue DateTime(std::string_view text) {
  text = Trim(text);
  // The first ten characters are taken as the date. With nothing after them the result is that
  // date alone, with ms 0, ok as the date parse left it.
  TkmFindValue date = Date(text.substr(0, 10));
  if (text.size() <= 10) {
    date.ms = 0;
    return date;
  }
  // The rest of the text goes to Time, which trims the blank between date and time.
  TkmFindValue time = Time(text.substr(10, 16));
  TkmFindValue v;
  // Display is built before the ok check, so a failed entry can still be shown as typed.
  v.display = date.display + " " + time.display;
  if (!date.ok || !time.ok) return v;
  v.day = date.day;
  v.ms = time.ms;
  v.engine = date.engine + " " + time.engine;
  v.ok = true;
  return v;
}

}  // namespace

TkmValueKind ValueKindOf(TkmFieldClass c) {
  switch (c) {
    case TkmFieldClass::kString:
    case TkmFieldClass::kWideString: return TkmValueKind::kText;
    case TkmFieldClass::kBoolean: return TkmValueKind::kBoolean;
    case TkmFieldClass::kDate: return TkmValueKind::kDate;
    case TkmFieldClass::kTime: return TkmValueKind::kTime;
    case TkmFieldClass::kDateTime: return TkmValueKind::kDateTime;
    default: return IsNumberClass(c) ? TkmValueKind::kNumber : TkmValueKind::kOther;
  }
}

TkmValueKind ValueKindOfType(char type) {
  switch (type) {
    case 'C': return TkmValueKind::kText;
    case 'N':
    case 'F':
    case 'B':
    case 'I':
    case 'Y': return TkmValueKind::kNumber;
    case 'D': return TkmValueKind::kDate;
    case 'T': return TkmValueKind::kDateTime;
    case 'L': return TkmValueKind::kBoolean;
    default: return TkmValueKind::kOther;
  }
}

TkmFindValue NormaliseFindValue(TkmValueKind kind, std::string_view text) {
  switch (kind) {
    case TkmValueKind::kNumber: return Number(text);
    case TkmValueKind::kDate: return Date(text);
    case TkmValueKind::kTime: return Time(text);
    case TkmValueKind::kDateTime: return DateTime(text);
    // Other kinds always succeed, with the text untrimmed as both display and engine spelling.
    default: {
      TkmFindValue v;
      v.ok = true;
      v.display = v.engine = std::string(text);
      return v;
    }
  }
}

double DateTimeNumber(int32_t day, int32_t ms) {
  // In the steps the expression engine takes from a stored date-time
  // (milliseconds since day one, then days since 1899-12-30), so that a key
  // made here equals the key of the same stored value to the last bit.
  constexpr double kMsPerDay = 86400000.0;
  constexpr int32_t kDayOne = 1721425;
  constexpr double kDaysToDayZero = 693594;
  // A day of zero or less is replaced by TxbDBFDate::kOffset before the arithmetic.
  const int32_t d = day > 0 ? day : TxbDBFDate::kOffset;
  return ((static_cast<double>(d) - kDayOne) * kMsPerDay + ms) / kMsPerDay - kDaysToDayZero;
}

}  // namespace kelmora
