#include "engine/values/field_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/values/dbf_date.h"
#include "engine/values/text_helpers.h"

namespace kelmora {
namespace {

// The text placed in a buffer with the decoder's slack on both sides; the
// bytes around it are digits, so a decoder that looked outside the field
// would read them as part of the number.
class Placed {
 public:
  explicit Placed(std::string_view text)
      : bytes_(std::string(kFieldDecodeSlack, '7') + std::string(text) + std::string(kFieldDecodeSlack, '7')) {}
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes_.data()) + kFieldDecodeSlack; }

 private:
  std::string bytes_;
};

// Decodes text with every decimals hint; the hint may make the decoder
// faster but must never change what it returns.
bool Decode(std::string_view text, double& value) {
  Placed placed(text);
  double first = -42;
  const bool ok = DecodeNumberField(placed.data(), text.size(), 0, first);
  for (int hint = 1; hint <= 20; ++hint) {
    double v = -42;
    EXPECT_EQ(DecodeNumberField(placed.data(), text.size(), hint, v), ok) << '"' << text << "\" hint " << hint;
    EXPECT_EQ(std::memcmp(&v, &first, sizeof v), 0) << '"' << text << "\" hint " << hint;
  }
  if (ok) value = first;
  return ok;
}

TEST(FieldDecode, NumbersInTheShapesWritersUse) {
  const struct {
    const char* text;
    double value;
  } kCases[] = {
      {"         1", 1},
      {"   1234.56", 1234.56},
      {"  -1234.56", -1234.56},
      {"      0.00", 0},
      {"     -0.01", -0.01},
      {"         .5", 0.5},
      {"        -.5", -0.5},
      {"        12.", 12},
      {"5", 5},
      {"-5", -5},
      {"999999999999999", 999999999999999.0},  // 15 digits
      {"99999999999999.9", 99999999999999.9},  // 15 digits and a dot in 16 bytes
      {".000000000000001", 1e-15},
      {"0000012.50", 12.5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    double v = -42;
    ASSERT_TRUE(Decode(c.text, v));
    EXPECT_EQ(v, c.value);
  }
}

TEST(FieldDecode, NumbersOfOtherShapesAreLeftToTheGeneralParser) {
  const std::string kCases[] = {
      "",                   // nothing
      "          ",         // blank
      "   -      ",         // sign alone
      "      .   ",         // dot alone
      "  1.2.3   ",         // two dots
      "    . 262",          // blank after the dot
      "12 34",              // blank inside
      "1234      ",         // left-aligned: trailing blanks
      "   +12",             // plus sign
      "  - 12",             // blank after the sign
      "  --12",             // two signs
      " 1-2",               // sign inside
      "  1e3",              // exponent
      "  12,5",             // comma
      "**********",         // overflow marker
      std::string("  1\0 2", 6),
      "1234567890123456",   // 16 digits: more than a double holds exactly
      "12345678901234567",  // longer than 16 bytes
  };
  for (const std::string& text : kCases) {
    SCOPED_TRACE("\"" + text + "\"");
    double v = -42;
    EXPECT_FALSE(Decode(text, v));
    EXPECT_EQ(v, -42);
  }
}

// Whatever the decoder accepts, the general fast parser accepts with the
// same bits; and every number written the usual way is accepted.
TEST(FieldDecode, AgreesWithTheGeneralParserOnRandomText) {
  std::mt19937 rng(20261212);
  const std::string alphabet = "   0123456789.-+eE,\x1A";
  int accepted = 0;
  for (int i = 0; i < 50000; ++i) {
    const size_t len = 1 + rng() % 16;
    std::string text(len, ' ');
    const size_t blanks = rng() % (len + 1);
    for (size_t k = blanks; k < len; ++k) text[k] = rng() % 4 ? static_cast<char>('0' + rng() % 10) : alphabet[rng() % alphabet.size()];
    double fast = -42, general = -42;
    if (Decode(text, fast)) {
      ++accepted;
      ASSERT_TRUE(ParseDecimalFast(text, general)) << '"' << text << '"';
      ASSERT_EQ(std::memcmp(&fast, &general, sizeof fast), 0) << '"' << text << '"';
    }
  }
  EXPECT_GT(accepted, 2500);

  char buf[64];
  for (int i = 0; i < 20000; ++i) {
    const int width = 1 + static_cast<int>(rng() % 16);
    const int decimals = width > 2 ? static_cast<int>(rng() % std::min(width - 1, 10)) : 0;
    double value = std::ldexp(static_cast<double>(rng()), -static_cast<int>(rng() % 40)) * (rng() % 2 ? 1 : -1);
    int n = std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, value);
    if (n != width) continue;  // does not fit: written as asterisks, not a number
    std::string text(buf, static_cast<size_t>(n));
    double fast = -42, general = -42;
    ASSERT_TRUE(Decode(text, fast)) << '"' << text << '"';
    ASSERT_TRUE(ParseDecimalFast(text, general));
    ASSERT_EQ(std::memcmp(&fast, &general, sizeof fast), 0) << '"' << text << '"';
  }
}

TEST(FieldDecode, DateDigits) {
  int y = 0, m = 0, d = 0;
  ASSERT_TRUE(DecodeDateDigits(Placed("20261212").data(), y, m, d));
  EXPECT_EQ(y, 2026);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(d, 12);
  ASSERT_TRUE(DecodeDateDigits(Placed("00000000").data(), y, m, d));
  EXPECT_EQ(y + m + d, 0);
  for (const char* text : {"        ", "2026121 ", " 2026121", "2026-1-1", "2026121:", "2026121/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeDateDigits(Placed(text).data(), y, m, d));
  }
}

// The one-multiplication day number against the plain validity test and
// conversion, over every year and out-of-range months and days.
TEST(FieldDecode, CheckedDayNumberMatchesTheGeneralConversion) {
  for (int y = 0; y <= 10000; ++y) {
    for (int m = 0; m <= 13; ++m) {
      for (int d = 0; d <= 32; ++d) {
        const int32_t expected = TxbDBFDate::IsValidYmd(y, m, d) ? TxbDBFDate::FromYmd(y, m, d) : 0;
        ASSERT_EQ(TxbDBFDate::FromCheckedYmd(y, m, d), expected) << y << '-' << m << '-' << d;
      }
    }
  }
  EXPECT_EQ(TxbDBFDate::FromCheckedYmd(1980, 1, 1), 2444240);
}

}  // namespace
}  // namespace kelmora
