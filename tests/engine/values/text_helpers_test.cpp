/*
 * Checks with fixed examples which texts ParseDecimal accepts as numbers, and what the file-name,
 * padding and fixed-point formatting helpers return.
 */
#include "engine/values/text_helpers.h"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

TEST(TextHelpers, ParseDecimalAcceptsRecordNumbersOnly) {
  const struct {
    const char* text;
    bool ok;
    double value;
  } kCases[] = {
      {"  123.45", true, 123.45}, {"-0.5", true, -0.5}, {".5", true, 0.5},    {"1e3", true, 1000},
      {"", false, 0},             {"12,5", false, 0},   {"inf", false, 0},    {"0x10", false, 0},
      {"1.2.3", false, 0},        {"*****", false, 0},
      // More digits than an exact double holds used to overflow the fast path.
      {"99999999999999999999999", true, 1e23}, {"-9223372036854775806", true, -9223372036854775806.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    bool ok;
    // The value is compared only for accepted texts. Rejected ones are checked through the ok flag
    // alone.
    double v = ParseDecimal(c.text, &ok);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
}

TEST(TextHelpers, FileNameParts) {
  EXPECT_EQ(AddDefaultExtension("/d/cust", ".dbf"), "/d/cust.dbf");
  // An extension already there is kept in any letter case, so nothing is added.
  EXPECT_EQ(AddDefaultExtension("/d.x/cust.DBF", ".dbf"), "/d.x/cust.DBF");
  // A dot in a directory name does not count as an extension of the file.
  EXPECT_EQ(AddDefaultExtension("/d.x/cust", ".dbf"), "/d.x/cust.dbf");
  EXPECT_EQ(NameWithoutExtension("/a/b/Customer.dbf"), "Customer");
  EXPECT_EQ(ChangeExtension("/a/Customer.dbf", ".fpt"), "/a/Customer.fpt");
  EXPECT_EQ(PadTo("ab", '.', 4), "ab..");
  // 123.456 rounds to "123.46", six characters, which is right-aligned in a width of 8 with two
  // leading spaces.
  EXPECT_EQ(FormatFixed(123.456, 8, 2), "  123.46");
}

}  // namespace
}  // namespace kelmora
