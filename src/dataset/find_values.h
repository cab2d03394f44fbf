#pragma once
// What a user types to find or filter a number, a date or a time, read the
// forgiving way: "12,5" and "12.5" are the same number whatever the
// locale's decimal separator, "1.2.1980" and "1/2/1980" the same date in a
// day-first locale. The result carries both the text the user sees again
// (the locale's form) and the forms the engine takes ("." numbers, yyyymmdd
// dates), so a value never reaches the engine in the user's locale.
//
// The locale is the engine's (engine/values/locale.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "dataset/data_set.h"

namespace kelmora {

// How a field's values are typed in find and filter.
enum class TkmValueKind : uint8_t { kText, kNumber, kDate, kTime, kDateTime, kBoolean, kOther };

TkmValueKind ValueKindOf(TkmFieldClass fieldClass);
// By a DBF type letter: C text; N F B I Y number; D date; T date-time; L Boolean.
TkmValueKind ValueKindOfType(char type);

struct TkmFindValue {
  bool ok = false;       // the text is a value of its kind (text always is)
  std::string display;   // the locale's form: what the user sees again
  std::string engine;    // "12.5", "19800101", "19800101 13:45:00"; text as given
  double number = 0;     // numbers
  int32_t day = 0;       // dates and date-times: day number (0: none)
  int32_t ms = 0;        // times and date-times: milliseconds into the day
};

// Reads text as a value of kind. Numbers: every "," and "." counts as the
// decimal point (the last one wins when there are several, so "1.234,5"
// is 1234.5 and "1,234.5" too). Dates: "/", "," and "." stand for the
// date separator; the locale's short date format decides the order, and
// eight digits are yyyymmdd. Date-times: the first 10 characters are the
// date, the rest a time h:m[:s] with ":", "/", "," or "." between. Text
// and other kinds pass unchanged (ok).
TkmFindValue NormaliseFindValue(TkmValueKind kind, std::string_view text);

// The platform's date-time number of a day and milliseconds: days since
// 1899-12-30 with the time as the fraction.
double DateTimeNumber(int32_t day, int32_t ms);

}  // namespace kelmora
