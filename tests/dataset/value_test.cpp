/*
 * Checks TkmValue, the typed value behind fields, and the text side of the fields of a
 * TkmMemDataSet. The value tests cover canonical text, conversions between kinds with their
 * rounding and failures, ordering across kinds and pattern formatting of number text.
 * FieldTextTest makes a data set with one field of each class on a single row left in edit mode;
 * every case writes that same row through SetText and reads it back through Text, DisplayText or
 * the value, so later cases overwrite earlier ones. Bad input must raise ExbDataSetError with a
 * message naming the field by its display label.
 */
#include "dataset/value.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dataset/data_set.h"
#include "dataset/mem_data_set.h"
#include "field_defs.h"
#include "engine/values/dbf_date.h"

namespace kelmora {
namespace {

using Kind = TkmValue::Kind;

// A leap day, shared by the date and date-time cases below.
const int32_t kDay = TxbDBFDate::FromYmd(2024, 2, 29);

TEST(ValueTest, CanonicalText) {
  const struct {
    TkmValue value;
    std::string text;
  } kCases[] = {
      {TkmValue::Null(), ""},
      {TkmValue::Boolean(true), "true"},
      {TkmValue::Boolean(false), "false"},
      {TkmValue::Integer(-9007199254740993), "-9007199254740993"},
      {TkmValue::Float(0.1), "0.1"},
      {TkmValue::Float(1e21), "1e+21"},
      {TkmValue::Float(-2.5), "-2.5"},
      {TkmValue::Decimal("-012.50"), "-012.50"},  // as stored
      {TkmValue::Currency(-12345), "-1.2345"},
      {TkmValue::Currency(50000), "5.0000"},
      {TkmValue::Currency(INT64_MIN), "-922337203685477.5808"},
      {TkmValue::Date(kDay), "2024-02-29"},
      {TkmValue::Time(13 * 3600000 + 5 * 60000 + 7 * 1000 + 42), "13:05:07.042"},
      {TkmValue::DateTime(kDay, 1), "2024-02-29T00:00:00.001"},
      {TkmValue::Text("Zoë"), "Zoë"},
      {TkmValue::Bytes(std::string("\0\x01", 2)), std::string("\0\x01", 2)},
  };
  // Traced from the table: an integer beyond 2^53 keeps every digit; a currency counts
  // ten-thousandths, so -12345 reads -1.2345 and INT64_MIN prints in full; a decimal keeps its
  // text as stored, leading zero included; a float takes its shortest text, with an exponent at
  // 1e21.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value.AsText(), c.text);
  }
  // Day 0 and a negative day both make null values rather than dates.
  EXPECT_TRUE(TkmValue::Date(0).IsNull());
  EXPECT_TRUE(TkmValue::DateTime(-5, 10).IsNull());
}

TEST(ValueTest, NumericConversions) {
  const struct {
    TkmValue value;
    int64_t integer;
    double real;
    int64_t currency;
    bool boolean;
  } kCases[] = {
      {TkmValue::Null(), 0, 0, 0, false},
      {TkmValue::Integer(7), 7, 7, 70000, true},
      {TkmValue::Float(2.5), 3, 2.5, 25000, true},  // half away from zero
      {TkmValue::Float(-2.5), -3, -2.5, -25000, true},
      {TkmValue::Decimal("0.00"), 0, 0, 0, false},  // a zero is a number, not a null
      {TkmValue::Decimal("-12.345"), -12, -12.345, -123450, true},
      {TkmValue::Decimal("1.23456"), 1, 1.23456, 12346, true},
      {TkmValue::Currency(15000), 2, 1.5, 15000, true},
      {TkmValue::Currency(-15000), -2, -1.5, -15000, true},
      {TkmValue::Boolean(true), 1, 1, 10000, true},
      {TkmValue::Text(" 42 "), 42, 42, 420000, true},
      {TkmValue::Text("-0.5"), -1, -0.5, -5000, true},
  };
  // Traced: integers round half away from zero, so 2.5 gives 3 and currency 15000, that is 1.5,
  // gives 2; currency is the value times 10,000 rounded, so 1.23456 gives 12346.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value.AsText());
    EXPECT_EQ(c.value.AsInteger(), c.integer);
    EXPECT_DOUBLE_EQ(c.value.AsFloat(), c.real);
    EXPECT_EQ(c.value.AsCurrency(), c.currency);
    // Text booleans are read from words such as ".T." or "n", so the numeric texts skip the
    // Boolean check.
    if (c.value.kind() != Kind::kText) {
      EXPECT_EQ(c.value.AsBoolean(), c.boolean);
    }
  }
  // Only numeric kinds count as numeric; a text holding digits does not.
  EXPECT_TRUE(TkmValue::Decimal("1").IsNumeric());
  EXPECT_FALSE(TkmValue::Text("1").IsNumeric());
  EXPECT_EQ(TkmValue::Date(kDay).Day(), kDay);
  EXPECT_EQ(TkmValue::DateTime(kDay, 99).Milliseconds(), 99);
  // Day on a kind without a date gives 0 rather than raising.
  EXPECT_EQ(TkmValue::Integer(5).Day(), 0);
}

TEST(ValueTest, ConversionsThatMakeNoSenseThrow) {
  // Decimal text takes only an optional sign, digits and a point: no exponent, comma, bare sign or
  // empty text.
  EXPECT_THROW(TkmValue::Decimal("1e5"), std::invalid_argument);
  EXPECT_THROW(TkmValue::Decimal("12,5"), std::invalid_argument);
  EXPECT_THROW(TkmValue::Decimal("-"), std::invalid_argument);
  EXPECT_THROW(TkmValue::Decimal(""), std::invalid_argument);
  EXPECT_THROW(TkmValue::Date(kDay).AsBoolean(), std::invalid_argument);
  EXPECT_THROW(TkmValue::Date(kDay).AsInteger(), std::invalid_argument);
  EXPECT_THROW(TkmValue::Text("abc").AsFloat(), std::invalid_argument);
  EXPECT_THROW(TkmValue::Text("maybe").AsBoolean(), std::invalid_argument);
  // A float outside the int64 range cannot become an integer.
  EXPECT_THROW(TkmValue::Float(1e300).AsInteger(), std::invalid_argument);
  // Twenty digits times 10,000 exceed int64, so the currency conversion raises instead of
  // wrapping.
  EXPECT_THROW(TkmValue::Decimal("99999999999999999999").AsCurrency(), std::invalid_argument);
  EXPECT_TRUE(TkmValue::Text(".T.").AsBoolean());
  EXPECT_FALSE(TkmValue::Text("n").AsBoolean());
}

TEST(ValueTest, Compare) {
  const struct {
    TkmValue a, b;
    int sign;
    bool caseInsensitive;
  } kCases[] = {
      {TkmValue::Null(), TkmValue::Null(), 0, false},
      {TkmValue::Null(), TkmValue::Integer(-5), -1, false},
      {TkmValue::Text(""), TkmValue::Null(), 1, false},
      {TkmValue::Integer(2), TkmValue::Decimal("2.00"), 0, false},
      {TkmValue::Integer(2), TkmValue::Float(2.5), -1, false},
      {TkmValue::Currency(20001), TkmValue::Integer(2), 1, false},
      {TkmValue::Integer(INT64_MAX), TkmValue::Currency(INT64_MAX), 1, false},  // exact, no overflow
      {TkmValue::Decimal("10"), TkmValue::Decimal("9"), 1, false},             // by value, not by text
      {TkmValue::Date(kDay), TkmValue::DateTime(kDay, 0), 0, false},
      {TkmValue::Date(kDay), TkmValue::DateTime(kDay, 1), -1, false},
      {TkmValue::DateTime(kDay + 1, 0), TkmValue::DateTime(kDay, 5), 1, false},
      {TkmValue::Text("abc"), TkmValue::Text("abd"), -1, false},
      {TkmValue::Text("ABC"), TkmValue::Text("abc"), -1, false},
      {TkmValue::Text("ABC"), TkmValue::Text("abc"), 0, true},
      {TkmValue::Text("ÄRGER"), TkmValue::Text("ärger"), 0, true},
      {TkmValue::Text("×"), TkmValue::Text("÷"), -1, true},  // signs have no case
      {TkmValue::Text("ab"), TkmValue::Text("abc"), -1, true},
      {TkmValue::Text("é"), TkmValue::Text("z"), 1, false},  // bytes, unsigned
      {TkmValue::Boolean(false), TkmValue::Boolean(true), -1, false},
      {TkmValue::Time(5), TkmValue::Time(4), 1, false},
      {TkmValue::Integer(1), TkmValue::Text("1"), -1, false},  // unrelated kinds by kind
  };
  // Each pair is compared both ways and must give opposite signs. Null sorts below everything,
  // even an empty text; numbers of different kinds compare by exact value, so Integer(INT64_MAX)
  // beats Currency(INT64_MAX), about 9.2 × 10^14; a Date equals a DateTime at millisecond 0.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.a.AsText() + " vs " + c.b.AsText());
    // Case folding reaches letters beyond ASCII, such as Ä and ä, while signs such as × and ÷ keep
    // their byte order; case-sensitive text compares unsigned bytes, so é, whose bytes lie above
    // 0x7F, sorts after z.
    EXPECT_EQ(TkmValue::Compare(c.a, c.b, c.caseInsensitive), c.sign);
    EXPECT_EQ(TkmValue::Compare(c.b, c.a, c.caseInsensitive), -c.sign);
  }
  // Equality follows Compare across kinds: integer 0 equals decimal 0.0, while null equals no
  // number.
  EXPECT_EQ(TkmValue::Integer(0), TkmValue::Decimal("0.0"));
  EXPECT_FALSE(TkmValue::Integer(0) == TkmValue::Null());
}

TEST(ValueTest, NumberDisplayFormats) {
  const struct {
    const char* number;
    const char* format;
    const char* text;
  } kCases[] = {
      {"1234.5", "###0.00", "1234.50"},
      {"1234.5", "#,##0.00", "1,234.50"},
      {"1234567.891", "#,##0.00", "1,234,567.89"},
      {"-1234567", "#,##0", "-1,234,567"},
      {"0", "##########0", "0"},
      {"0", "#.##", ""},
      {"0.5", "#.##", ".5"},
      {"0.5", "0.00", "0.50"},
      {"2.675", "0.00", "2.68"},  // half away from zero on the written digits
      {"-0.004", "0.00", "0.00"},  // no negative zero
      {"999.995", "#,##0.00", "1,000.00"},
      {"7", "000", "007"},
      {"12.5", "$#,##0.00 USD", "$12.50 USD"},
      {"-12.5", "$0.0", "-$12.5"},
      {"3.14159", "0.0##", "3.142"},
      {"3.1", "0.0##", "3.1"},
      {"42", "", "42"},
  };
  // # is an optional digit and 0 a required one, so 0 under "#.##" prints nothing and 0.5 prints
  // .5; 999.995 rounds up to 1,000.00 with a new group separator; text around the pattern is kept,
  // and the minus sign goes before a prefix such as $.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.number) + " " + c.format);
    EXPECT_EQ(FormatNumberText(c.number, c.format), c.text);
  }
}

// One row of every class, to read back as text.
class FieldTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds_.SetFieldDefs({Def("I", TkmFieldClass::kInteger), Def("F", TkmFieldClass::kFloat, 0, 2),
                      Def("C", TkmFieldClass::kCurrency, 0, 4), Def("B", TkmFieldClass::kBoolean),
                      Def("D", TkmFieldClass::kDate), Def("T", TkmFieldClass::kTime), Def("DT", TkmFieldClass::kDateTime),
                      Def("S", TkmFieldClass::kString, 10), Def("M", TkmFieldClass::kMemo),
                      Def("G", TkmFieldClass::kGraphic)});
    // One empty row; Open and then Edit leave that row in edit mode for every case.
    ds_.SetRows({{}});
    ds_.Open();
    ds_.Edit();
  }
  TkmMemDataSet ds_;
};

TEST_F(FieldTextTest, SetTextAndTextRoundTrip) {
  const struct {
    const char* field;
    const char* input;
    const char* text;  // Text() afterwards
    Kind kind;
  } kCases[] = {
      {"I", " -42 ", "-42", Kind::kInteger},
      {"I", "+7", "7", Kind::kInteger},
      {"F", "3.5", "3.5", Kind::kDecimal},  // keeps the digits given
      {"F", "1e3", "1000.00", Kind::kFloat},
      {"F", "0", "0", Kind::kDecimal},  // zero, not null
      {"C", "12.34567", "12.3457", Kind::kCurrency},
      {"B", "yes", "T", Kind::kBoolean},
      {"B", ".f.", "F", Kind::kBoolean},
      {"D", "2024-02-29", "2024-02-29", Kind::kDate},
      {"D", "20240229", "2024-02-29", Kind::kDate},
      {"T", "07:08", "07:08:00", Kind::kTime},
      {"T", "07:08:09.5", "07:08:09", Kind::kTime},
      {"DT", "2024-02-29T23:59:58", "2024-02-29 23:59:58", Kind::kDateTime},
      {"DT", "2024-02-29 01:02:03.004", "2024-02-29 01:02:03", Kind::kDateTime},
      {"DT", "2024-02-29", "2024-02-29 00:00:00", Kind::kDateTime},
      {"S", "  padded", "  padded", Kind::kText},
      {"M", "line\nline", "line\nline", Kind::kText},
      {"G", "\x89PNG", "\x89PNG", Kind::kBytes},
  };
  // F keeps typed digits as a decimal but turns exponent text into a float shown with two places;
  // C rounds to four places, 12.34567 to 12.3457; booleans take words such as yes and .f. and show
  // T or F; time and date-time text shows whole seconds only.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.input);
    TkmField& f = ds_.FieldByName(c.field);
    f.SetText(c.input);
    EXPECT_EQ(f.Value().kind(), c.kind);
    EXPECT_EQ(f.Text(), c.text);
  }
  // The half second of 07:08:09.5 stays in the stored value, 7 × 3,600,000 + 8 × 60,000 + 9,500
  // ms, though Text drops it.
  EXPECT_EQ(ds_.FieldByName("T").Value().Milliseconds(), 7 * 3600000 + 8 * 60000 + 9500);
  for (const char* name : {"I", "F", "C", "B", "D", "T", "DT", "S", "M", "G"}) {
    SCOPED_TRACE(name);
    // Empty text makes a field of every class null, and a null reads back as empty text.
    ds_.FieldByName(name).SetText("");
    EXPECT_TRUE(ds_.FieldByName(name).IsNull());
    EXPECT_EQ(ds_.FieldByName(name).Text(), "");
  }
}

TEST_F(FieldTextTest, BadTextNamesTheFieldByItsLabel) {
  const struct {
    const char* field;
    const char* input;
    const char* message;
  } kCases[] = {
      {"I", "12a", "'12a' is not a valid integer for field 'Count'"},
      {"I", "1.5", "'1.5' is not a valid integer for field 'Count'"},
      {"F", "1,5", "'1,5' is not a valid number for field 'F'"},
      {"F", "inf", "'inf' is not a valid number for field 'F'"},
      {"B", "perhaps", "'perhaps' is not a valid Boolean for field 'B'"},
      {"D", "2023-02-29", "'2023-02-29' is not a valid date for field 'D'"},
      {"D", "20230229", "'20230229' is not a valid date for field 'D'"},
      {"T", "24:00", "'24:00' is not a valid time for field 'T'"},
      {"DT", "2024-01-01 7pm", "'2024-01-01 7pm' is not a valid date and time for field 'DT'"},
  };
  ds_.FieldByName("I").displayLabel = "Count";
  // Each input must raise: 2023 is no leap year, 24:00 is past the last hour, and inf and the
  // comma are refused as numbers.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    try {
      ds_.FieldByName(c.field).SetText(c.input);
      ADD_FAILURE() << "accepted";
    } catch (const ExbDataSetError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(FieldTextTest, DisplayText) {
  const struct {
    const char* field;
    const char* input;
    const char* format;
    const char* display;
  } kCases[] = {
      {"F", "1234.5", "", "1234.5"},
      {"F", "1234.5", "#,##0.00", "1,234.50"},
      {"F", "1e3", "", "1000.00"},
      {"I", "-1234", "#,##0", "-1,234"},
      {"C", "2.5", "0.00", "2.50"},
      {"B", "T", "", "T"},
      {"B", "T", "Yes;No", "Yes"},
      {"B", "F", "Yes;No", "No"},
      {"D", "2024-02-09", "", "2024-02-09"},
      {"D", "2024-02-09", "dd.mm.yyyy", "09.02.2024"},
      {"D", "2024-02-09", "d/m/yy", "9/2/24"},
      {"DT", "2024-02-09 13:05:07.250", "yyyy-mm-dd hh:mm:ss.zzz", "2024-02-09 13:05:07.250"},
      {"DT", "2024-02-09 13:05:07", "dd/mm hh:nn", "09/02 13:05"},
      {"T", "13:05:07", "h:nn", "13:05"},
      {"M", "text", "", "(MEMO)"},
      {"M", "", "", "(memo)"},
      {"G", "x", "", "(GRAPHIC)"},
      {"S", "", "###", ""},
  };
  // The display format is set before the value each time; for booleans it holds the true and false
  // words split by a semicolon, and memo and graphic fields show a fixed marker, the memo's in
  // lower case when empty.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.format);
    TkmField& f = ds_.FieldByName(c.field);
    f.displayFormat = c.format;
    f.SetText(c.input);
    EXPECT_EQ(f.DisplayText(), c.display);
  }
  TkmField& f = ds_.FieldByName("F");
  f.SetText("1234.5");
  // The edit format shapes Text, not DisplayText: 1234.5 under 0.000 reads 1234.500.
  f.editFormat = "0.000";
  EXPECT_EQ(f.Text(), "1234.500");
}

}  // namespace
}  // namespace kelmora
