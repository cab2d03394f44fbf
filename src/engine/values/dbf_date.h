#pragma once
// Dates as Julian day numbers: the one date converter of the program.
// Day number = days since 1899-12-30 + 2415019, so 1980-01-01 is 2444240;
// 0 (or any value <= 0) means no date.

#include <cstdint>
#include <string>
#include <string_view>

namespace kelmora {

class TxbDBFDate {
 public:
  static constexpr int32_t kOffset = 2415019;  // day number of 1899-12-30
  static constexpr double kEmptyDate = 1E+100;  // empty date of the expression engine and dBase index keys

  // Inline: table scans call these for every date they decode.
  static int32_t FromYmd(int year, int month, int day) {  // no range check
    return static_cast<int32_t>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                                kUnixEpochDay);
  }
  static bool IsValidYmd(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    if (day <= 28) return true;
    static constexpr int8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  }
  static void DecodeDay(int32_t day, int& year, int& month, int& dayOfMonth);
  static int32_t Today();
  static int DayOfWeek(int32_t day);  // 1 = Sunday .. 7, 0 for day <= 0
  static std::string DayToText(int32_t day);  // "yyyymmdd", eight spaces for day <= 0
  static std::string DayToIso(int32_t day);   // "yyyy-mm-dd", empty for day <= 0
  // "yyyy-mm-ddThh:mm:ss.mmm" for a day number and the milliseconds into it.
  static std::string DayTimeToIso(int32_t day, int32_t ms);
  // The locale's short date format, upper-cased and widened to a 4-digit
  // year; day <= 0 gives as many spaces as the format has characters.
  static std::string DayToDisplay(int32_t day);
  // Trailing spaces removed; empty or "00000000" is 0; eight digits are
  // yyyymmdd (a date that does not exist is 0, no date); anything else is
  // parsed with the short date format and throws ExbTableError when it
  // is no date.
  static int32_t TextToDay(std::string_view text);
  // Like TextToDay but false instead of throwing.
  static bool TryTextToDay(std::string_view text, int32_t& day);

  // Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
  static constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
  }
  static constexpr int64_t kUnixEpochDay = 2440588;  // day number of 1970-01-01
  static constexpr int32_t kDayOfYearOne = 1721426;  // day number of 0001-01-01
};

static_assert(TxbDBFDate::kDayOfYearOne == TxbDBFDate::DaysFromCivil(1, 1, 1) + TxbDBFDate::kUnixEpochDay);

}  // namespace kelmora
