#include "engine/values/dbf_date.h"

#include <gtest/gtest.h>

#include "engine/file/errors.h"
#include "engine/values/locale.h"

namespace kelmora {
namespace {

class DbfDateTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEngineLocale(TxbLocaleSettings{}); }
  void TearDown() override { SetEngineLocale(TxbLocaleSettings{}); }
};

TEST_F(DbfDateTest, DayNumbers) {
  const struct {
    const char* stored;
    int32_t day;
  } kCases[] = {
      {"19800101", 2444240},
      {"18991230", 2415019},   // the platform's date zero
      {"20000229", 2451604},   // leap day of a century leap year
      {"19000229", 0},         // 1900 was no leap year: not a date
      {"20260230", 0},         // 30 February: no date rather than some fixed day
      {"00000000", 0},
      {"        ", 0},
      {"", 0},
      {"20261212  ", 2461387},  // trailing blanks ignored
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(TxbDBFDate::TextToDay(c.stored), c.day);
  }
}

TEST_F(DbfDateTest, RoundTripAndWeekday) {
  for (int32_t day : {2415019, 2444240, 2451604, 2461387, 1721426, 5373484}) {
    SCOPED_TRACE(day);
    EXPECT_EQ(TxbDBFDate::TextToDay(TxbDBFDate::DayToText(day)), day);
  }
  EXPECT_EQ(TxbDBFDate::DayToText(0), "        ");
  EXPECT_EQ(TxbDBFDate::DayOfWeek(2461387), 7);  // 2026-12-12 is a Saturday
  EXPECT_EQ(TxbDBFDate::DayOfWeek(2461388), 1);
  EXPECT_EQ(TxbDBFDate::DayOfWeek(0), 0);
}

TEST_F(DbfDateTest, DisplayFollowsShortDateFormat) {
  EXPECT_EQ(TxbDBFDate::DayToDisplay(2444240), "01/01/1980");
  EXPECT_EQ(TxbDBFDate::DayToDisplay(0), "          ");
  TxbLocaleSettings de;
  de.shortDateFormat = "dd.MM.yy";  // widened to a four-digit year
  SetEngineLocale(de);
  EXPECT_EQ(TxbDBFDate::DayToDisplay(2444240), "01.01.1980");
  EXPECT_EQ(TxbDBFDate::TextToDay("31.12.1999"), TxbDBFDate::FromYmd(1999, 12, 31));
  EXPECT_EQ(TxbDBFDate::TextToDay("1.2.03"), TxbDBFDate::FromYmd(2003, 2, 1));
  EXPECT_THROW(TxbDBFDate::TextToDay("31.02.1999"), ExbTableError);
  EXPECT_THROW(TxbDBFDate::TextToDay("tomorrow"), ExbTableError);
}

}  // namespace
}  // namespace kelmora
