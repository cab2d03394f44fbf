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

  static int32_t FromYmd(int year, int month, int day);  // no range check
  static bool IsValidYmd(int year, int month, int day);
  static void DecodeDay(int32_t day, int& year, int& month, int& dayOfMonth);
  static int32_t Today();
  static int DayOfWeek(int32_t day);  // 1 = Sunday .. 7, 0 for day <= 0
  static std::string DayToText(int32_t day);  // "yyyymmdd", eight spaces for day <= 0
  static std::string DayToIso(int32_t day);   // "yyyy-mm-dd", empty for day <= 0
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
};

}  // namespace kelmora
