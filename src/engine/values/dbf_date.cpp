/*
 * Converts day numbers, where 0 or less means no date, to and from calendar dates and text: the
 * stored eight-digit YYYYMMDD form, ISO dates and times, and the engine locale's short date format
 * for display and free-text input. Every decoding path runs through DecodeDay, which shifts the
 * day by kUnixEpochDay and splits it with a civil-calendar calculation; parsing validates with
 * IsValidYmd and builds the day with FromYmd.
 */
#include "engine/values/dbf_date.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "engine/file/errors.h"
#include "engine/values/locale.h"

namespace kelmora {
namespace {

// Splits days into eras of 400 years and counts each year from March, so months mp 10 and 11
// become January and February of the following year.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

constexpr int64_t kUnixEpochDay = TxbDBFDate::kUnixEpochDay;

std::string DisplayFormat() {
  std::string f = AnsiUpperText(EngineLocale().shortDateFormat);
  // Widens the year field until it has four Y's: "DD.MM.YY" becomes "DD.MM.YYY", then
  // "DD.MM.YYYY"; a format without Y gets "YYYY" in front.
  while (f.find("YYYY") == std::string::npos) {
    size_t at = f.find('Y');
    f.insert(at == std::string::npos ? 0 : at, 1, 'Y');
  }
  return f;
}

}  // namespace

void TxbDBFDate::DecodeDay(int32_t day, int& year, int& month, int& dayOfMonth) {
  if (day <= 0) {
    year = month = dayOfMonth = 0;
    return;
  }
  CivilFromDays(static_cast<int64_t>(day) - kUnixEpochDay, year, month, dayOfMonth);
}

int32_t TxbDBFDate::Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return FromYmd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Returns 1 for Sunday through 7 for Saturday, and 0 for no date.
int TxbDBFDate::DayOfWeek(int32_t day) {
  if (day <= 0) return 0;
  // Julian day 0 was a Monday; day + 1 mod 7 gives 0 = Sunday.
  return static_cast<int>((static_cast<int64_t>(day) + 1) % 7) + 1;
}

std::string TxbDBFDate::DayToText(int32_t day) {
  if (day <= 0) return std::string(8, ' ');
  int y, m, d;
  DecodeDay(day, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y % 10000, m, d);
  return buf;
}

std::string TxbDBFDate::DayToIso(int32_t day) {
  if (day <= 0) return {};
  int y, m, d;
  DecodeDay(day, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y % 10000, m, d);
  return buf;
}

// ms splits into hours, minutes, seconds and milliseconds: 3723004 gives 01:02:03.004. With no
// date the text starts at "T".
std::string TxbDBFDate::DayTimeToIso(int32_t day, int32_t ms) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d.%03d", DayToIso(day).c_str(), ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return buf;
}

std::string TxbDBFDate::DayToDisplay(int32_t day) {
  std::string f = DisplayFormat();
  if (day <= 0) return std::string(f.size(), ' ');
  int y, m, d;
  DecodeDay(day, y, m, d);
  std::string out;
  // Each run of one letter is a field: D and M runs of two or more are zero-padded, a Y run of
  // three or more prints four digits; other characters are copied run by run.
  for (size_t i = 0; i < f.size();) {
    char c = f[i];
    size_t run = 1;
    while (i + run < f.size() && f[i + run] == c) ++run;
    char buf[16];
    if (c == 'D') {
      std::snprintf(buf, sizeof buf, run >= 2 ? "%02d" : "%d", d);
      out += buf;
    } else if (c == 'M') {
      std::snprintf(buf, sizeof buf, run >= 2 ? "%02d" : "%d", m);
      out += buf;
    } else if (c == 'Y') {
      if (run >= 3)
        std::snprintf(buf, sizeof buf, "%04d", y);
      else
        std::snprintf(buf, sizeof buf, "%02d", y % 100);
      out += buf;
    } else {
      out.append(run, c);
    }
    i += run;
  }
  return out;
}

bool TxbDBFDate::TryTextToDay(std::string_view text, int32_t& day) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  day = 0;
  // Blanks and all zeros read as no date and still succeed; eight digits always succeed, a
  // nonexistent date giving day 0.
  if (text.empty() || text == "00000000") return true;
  bool allDigits = text.size() == 8;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) allDigits = false;
  if (allDigits) {
    int y = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
    int m = (text[4] - '0') * 10 + (text[5] - '0');
    int d = (text[6] - '0') * 10 + (text[7] - '0');
    // A date that does not exist reads as no date, not as some fixed day.
    if (IsValidYmd(y, m, d)) day = FromYmd(y, m, d);
    return true;
  }
  // Free text: numbers in the order the short date format names them.
  std::string f = AnsiUpperText(EngineLocale().shortDateFormat);
  std::vector<char> order;
  // Adjacent repeats collapse, so "DD.MM.YYYY" gives the order D, M, Y.
  for (char c : f)
    if ((c == 'D' || c == 'M' || c == 'Y') && (order.empty() || order.back() != c)) order.push_back(c);
  std::vector<int> nums;
  std::vector<int> widths;
  for (size_t i = 0; i < text.size();) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      int v = 0, w = 0;
      // Digit runs stop at nine digits so the value cannot overflow; further digits start a new
      // number.
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && w < 9) {
        v = v * 10 + (text[i] - '0');
        ++i;
        ++w;
      }
      nums.push_back(v);
      widths.push_back(w);
    } else if (text[i] == ' ' || std::ispunct(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else {
      return false;
    }
  }
  if (nums.size() != 3 || order.size() != 3) return false;
  int y = 0, m = 0, d = 0;
  for (size_t k = 0; k < 3; ++k) {
    if (order[k] == 'Y') {
      y = nums[k];
      // One- or two-digit years below 50 fall in the 2000s, others in the 1900s: with D, M, Y
      // order, "5/3/49" gives 2049-03-05, while "5/3/0049" keeps year 49.
      if (widths[k] <= 2) y += y < 50 ? 2000 : 1900;
    } else if (order[k] == 'M') {
      m = nums[k];
    } else {
      d = nums[k];
    }
  }
  if (!IsValidYmd(y, m, d)) return false;
  day = FromYmd(y, m, d);
  return true;
}

int32_t TxbDBFDate::TextToDay(std::string_view text) {
  int32_t day;
  if (!TryTextToDay(text, day))
    throw ExbTableError("'" + std::string(text) + "' is not a valid date", err::kMessageOnly, ctx::kDateAssign);
  return day;
}

}  // namespace kelmora
