/*
 * Checks the built-in functions case by case. Each case pairs an expression with its expected
 * result in Show's "type:value" form and is evaluated by the ExpressionTest fixture over the
 * people table, on record 1 with the default locale. Further tests cover CEILING and FLOOR beyond
 * the 32-bit range, a short date format taken from the locale, and the caps placed on huge widths.
 */
#include <gtest/gtest.h>

#include "tests/expressions/test_util.h"

namespace kelmora::test {
namespace {

// expected is a type letter, a colon and the value, e.g. "N:65" or "C:ab".
struct Case {
  const char* text;
  std::string expected;
};

TEST_F(ExpressionTest, GeneralFunctions) {
  // Field names read record 1 of the people table (NAME Smith, BORN 19800101, STAMP 2020-02-29).
  // STR without a width pads to 10, so "         3" is nine blanks and the digit. STR(123456, 3)
  // does not fit in 3 and fills with stars. DESCEND of a date expects 5231808 minus the day
  // number, and 2444240 is BORN's day.
  const Case kCases[] = {
      {"ASC('A')", "N:65"},
      {"ASC('')", "N:0"},
      {"AT('a', 'banana')", "N:2"},
      {"AT('a', 'banana', 2)", "N:4"},
      {"AT('x', 'banana')", "N:0"},
      {"AT('n', 'banana', 3)", "N:0"},  // fewer occurrences than asked for
      {"AT('ana', 'banana', 2)", "N:4"},  // occurrences may overlap
      {"AT('a', 'banana', 0)", "N:0"},
      {"ATC('A', 'banana')", "N:2"},
      {"RIGHT('abc', 0)", "C:"},
      {"RIGHT('abc', 5)", "C:abc"},
      {"RIGHT('abc', 2)", "C:bc"},
      {"LEFT('abc', 0)", "C:"},
      {"LEFT('abc', 2)", "C:ab"},
      {"SUBSTR('abcdef', 3, 2)", "C:cd"},
      {"SUBSTR('abcdef', 3)", "C:cdef"},
      {"SUBSTR('abc', 0)", "C:"},
      {"SUBSTR('abc', 5)", "C:"},
      {"SUBSTR('abc', 2, 0)", "C:"},
      {"SUBSTR('abc', 2, 99)", "C:bc"},
      {"STR(3.14159)", "C:         3"},
      {"STR(3.14159, 6, 2)", "C:  3.14"},
      {"STR(123456, 3)", "C:***"},
      {"STR(-1.5, 6, 1)", "C:  -1.5"},
      {"STRZERO(5, 3)", "C:005"},
      {"STRZERO(-5, 3)", "C:-05"},
      {"STRZERO(12.5, 6, 1)", "C:0012.5"},
      {"PADL('ab', 5)", "C:   ab"},
      {"PADC('ab', 5, '*')", "C:*ab**"},
      {"PADR('abcdef', 3)", "C:abcdef"},
      {"PADR('ab', 4, '.')", "C:ab.."},
      {"PADL(12, 5)", "C:   12"},
      {"PROPER('hello wORLD-x')", "C:Hello World-X"},
      {"PROPER(\"o'neil\")", "C:O'neil"},
      {"SOUNDEX('Robert')", "C:R163"},
      {"SOUNDEX('Tymczak')", "C:T520"},
      {"SOUNDEX('A')", "C:A000"},
      {"SOUNDEX('')", "C:0000"},
      {"STRTRAN('aXbXc', 'X', '-')", "C:a-b-c"},
      {"STRTRAN('aXbXc', 'X', '-', 2)", "C:aXb-c"},
      {"STRTRAN('aXbXc', 'X', '-', 1, 1)", "C:a-bXc"},
      {"STRTRAN('abc', 'X', '-')", "C:abc"},
      {"STRTRAN('aXXc', 'X')", "C:ac"},
      {"CTOD('')", "D:empty"},
      {"CTOD('02/29/2020')", "D:20200229"},
      {"CTOD('13/45/2020')", "D:empty"},  // no such date
      {"EMPTY(CTOD(''))", "L:.T."},
      {"DTOS(CTOD(''))", "C:        "},
      {"DTOC(CTOD(''))", "C:          "},
      {"DOW({01/05/2020})", "N:1"},  // a Sunday
      {"DOW(CTOD(''))", "N:0"},
      {"DESCEND('AB')", "C:\xBF\xBE"},
      {"DESCEND(0)", "N:0"},
      {"descend(1)", "N:-1"},
      {"DESCEND(.T.)", "L:.F."},
      {"DESCEND(BORN)", "D:" + TxbDBFDate::DayToText(5231808 - 2444240)},
      {"IIF(.T., 1, 'x')", "N:1"},
      {"IIF(.T., 1, UPPER(5))", "N:1"},  // only the chosen argument is evaluated
      {"IIF(.F., 1, 'x')", "C:x"},
      {"VAL('12abc')", "N:12"},
      {"VAL('')", "N:0"},
      {"VAL(' -3.5 ')", "N:-3.5"},
      {"VAL('abc')", "N:0"},
      {"VAL('7.')", "N:7"},
      {"CEILING(2.1)", "N:3"},
      {"CEILING(-2.1)", "N:-2"},
      {"FLOOR(-2.1)", "N:-3"},
      {"CEILING(10 ^ 20) = 10 ^ 20", "L:.T."},
      {"FLOOR(12345678901.5)", "N:12345678901"},
      {"CEILING(-12345678901.5)", "N:-12345678901"},
      {"INT(-2.7)", "N:-2"},
      {"MOD(7, 3)", "N:1"},
      {"MOD(-7, 3)", "N:-1"},
      {"MOD(7.9, 3.9)", "N:1"},
      {"LEN('abc')", "N:3"},
      {"LOWER('ABC')", "C:abc"},
      {"UPPER('\xE4" "bc')", "C:\xC4" "BC"},
      {"LTRIM('  a ')", "C:a "},
      {"RTRIM(' a  ')", "C: a"},
      {"TRIM(' a  ')", "C: a"},
      {"ALLTRIM('  a b  ')", "C:a b"},
      {"SPACE(3)", "C:   "},
      {"SPACE(-1)", "C:"},
      {"CHR(65)", "C:A"},
      {"BETWEEN(5, 1, 10)", "L:.T."},
      {"BETWEEN(11, 1, 10)", "L:.F."},
      {"BETWEEN('b', 'a', 'c')", "L:.T."},
      {"BETWEEN(BORN, {01/01/1979}, {01/01/1981})", "L:.T."},
      {"DAY(BORN)", "N:1"},
      {"MONTH({02/29/2020})", "N:2"},
      {"YEAR(BORN)", "N:1980"},
      {"DAY(CTOD(''))", "N:0"},
      {"DTOC(BORN)", "C:01/01/1980"},
      {"DTOC(BORN, 1)", "C:19800101"},
      {"DTOS(STAMP)", "C:20200229"},  // a date-time taken as its date
      {"EMPTY(0)", "L:.T."},
      {"EMPTY('   ')", "L:.T."},
      {"EMPTY(.F.)", "L:.T."},
      {"EMPTY(NAME)", "L:.F."},
      {"DATE() = DATE()", "L:.T."},
  };
  for (const auto& c : kCases) {
    // The expression text labels any failing case.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Eval(c.text), c.expected);
  }
}

TEST_F(ExpressionTest, CeilingAndFloorCoverTheDoubleRange) {
  // 10000000000.25 is beyond the 32-bit range, so a result of 1 shows the rounding is not done in
  // a 32-bit integer.
  EXPECT_EQ(Eval("CEILING(10000000000.25) - 10000000000"), "N:1");
  EXPECT_EQ(Eval("FLOOR(-10000000000.25) + 10000000000"), "N:-1");
}

// One locale setting drives DTOC output, CTOD input and date literals alike; TearDown puts the
// default locale back for later tests.
TEST_F(ExpressionTest, ShortDateFormatComesFromTheLocale) {
  TxbLocaleSettings loc;
  loc.shortDateFormat = "dd.MM.yy";
  loc.dateSeparator = '.';
  SetEngineLocale(loc);
  EXPECT_EQ(Eval("DTOC(BORN)"), "C:01.01.1980");
  EXPECT_EQ(Eval("CTOD('29.02.2020')"), "D:20200229");
  EXPECT_EQ(Eval("BORN = {01.01.1980}"), "L:.T.");
}

TEST_F(ExpressionTest, HugeWidthsAreCapped) {
  // Text widths stop at 65535 and STR widths at 255.
  EXPECT_EQ(Eval("LEN(SPACE(1000000000))"), "N:65535");
  EXPECT_EQ(Eval("LEN(PADL('a', 1000000000))"), "N:65535");
  EXPECT_EQ(Eval("LEN(STR(1, 1000000000))"), "N:255");
  // 10^300 * 10^300 overflows the double range, and STR still fills the 5 places with stars.
  EXPECT_EQ(Eval("STR(10 ^ 300 * 10 ^ 300, 5)"), "C:*****");
  // A start far past the end with a negative count gives empty text.
  EXPECT_EQ(Eval("SUBSTR('abc', 10 ^ 30, -10 ^ 30)"), "C:");
}

}  // namespace
}  // namespace kelmora::test
