#include "engine/values/field_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

// Decodes text with every decimals hint and both instruction-set builds of
// the decoder (the one with SSE4.1 where this build has it); neither may
// change what it returns.
template <field_decode::Isa kIsa>
bool DecodeWith(const Placed& placed, std::string_view text, int hint, double& value) {
  return DecodeNumberField<kIsa>(placed.data(), text.size(), hint, value);
}

bool Decode(std::string_view text, double& value) {
  using field_decode::Isa;
  Placed placed(text);
  double first = -42;
  const bool ok = DecodeWith<Isa::kSse2>(placed, text, 0, first);
  for (int hint = 0; hint <= 20; ++hint) {
    for (bool best : {false, true}) {
      double v = -42;
      const bool got = best ? DecodeWith<field_decode::kBestIsa>(placed, text, hint, v)
                            : DecodeWith<Isa::kSse2>(placed, text, hint, v);
      EXPECT_EQ(got, ok) << '"' << text << "\" hint " << hint << (best ? " best" : " sse2");
      EXPECT_EQ(std::memcmp(&v, &first, sizeof v), 0) << '"' << text << "\" hint " << hint << (best ? " best" : " sse2");
    }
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

TEST(FieldDecode, DatesOfEightDigits) {
  int32_t day = -1;
  ASSERT_TRUE(DecodeDateText(Placed("19800101").data(), day));
  EXPECT_EQ(day, 2444240);
  for (const char* text : {"00000000", "20260230", "20261301", "20260100", "19000229"}) {
    SCOPED_TRACE(text);
    day = -1;
    ASSERT_TRUE(DecodeDateText(Placed(text).data(), day));  // eight digits, but no such day
    EXPECT_EQ(day, 0);
  }
  for (const char* text : {"        ", "2026121 ", " 2026121", "2026-1-1", "2026121:", "2026121/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeDateText(Placed(text).data(), day));
  }
}

// The table-driven day number against the plain validity test and
// conversion, over every year with every month and day of two digits.
TEST(FieldDecode, DateDayNumberMatchesTheGeneralConversion) {
  char text[40];  // room for any int, so the compiler sees no truncation
  for (int y = 0; y <= 9999; ++y) {
    for (int m = 0; m <= 99; m += m < 13 ? 1 : 43) {
      for (int d = 0; d <= 99; d += d < 32 ? 1 : 67) {
        std::snprintf(text, sizeof text, "%04d%02d%02d", y, m, d);
        const int32_t expected = TxbDBFDate::IsValidYmd(y, m, d) ? TxbDBFDate::FromYmd(y, m, d) : 0;
        int32_t day = -1;
        ASSERT_TRUE(DecodeDateText(Placed(text).data(), day)) << text;
        ASSERT_EQ(day, expected) << text;
      }
    }
  }
}

}  // namespace
}  // namespace kelmora
