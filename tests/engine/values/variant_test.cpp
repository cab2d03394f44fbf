/*
 * Checks TxbVariant comparisons and conversions with fixed values. Text compares byte by byte as
 * unsigned, optionally through a 256-byte mapping table, and can report where the comparison
 * stopped. When the left text is a shorter prefix of the right, the caller's prefix result
 * decides. Values whose kinds do not match throw from Compare but not from CompareKeys. The
 * readers convert between text, numbers, logicals and dates, and the last test covers padding,
 * trimming, appending and copying the stored bytes.
 */
#include "engine/values/variant.h"

#include <gtest/gtest.h>

#include "engine/file/errors.h"

namespace kelmora {
namespace {

// Builds a text-kind variant from a C string for the comparison tables.
TxbVariant Text(const char* s) {
  TxbVariant v;
  v.SetText(s);
  return v;
}

TEST(Variant, TextCompareWithPrefixRule) {
  const struct {
    const char* left;
    const char* right;
    int prefixResult;
    int expected;
  } kCases[] = {
      {"AB", "ABC", 0, 0},    // shorter left: the caller's prefix result
      {"AB", "ABC", -1, -1},
      {"ABC", "AB", 0, 1},    // longer left: plain length order
      {"ABD", "ABC", 0, 1},
      {"", "A", 0, -1},       // empty against non-empty
      {"\xE4", "a", 0, 1},    // bytes compare unsigned
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
    TxbVariant a = Text(c.left), b = Text(c.right);
    // The last argument is the result used when the left text is a prefix of the right.
    EXPECT_EQ(a.Compare(&b, nullptr, nullptr, c.prefixResult), c.expected);
  }
}

TEST(Variant, CompareThroughTableAndPosition) {
  uint8_t upper[256];
  // The table maps a to z onto their capitals and leaves every other byte as it is, so the
  // comparison ignores letter case.
  for (int i = 0; i < 256; ++i) upper[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
  TxbVariant a = Text("abcx"), b = Text("ABCY");
  int32_t pos = 0;
  // Through the table "abcx" and "ABCY" first differ at the fourth character, and pos comes back
  // as 4.
  EXPECT_EQ(a.Compare(&b, &pos, upper), -1);
  EXPECT_EQ(pos, 4);
}

TEST(Variant, KindsAndMismatch) {
  TxbVariant d1, d2, i1, raw, unassigned;
  d1.SetDouble(-2.5);
  d2.SetDouble(10);
  EXPECT_EQ(d1.Compare(&d2), -1);
  i1.SetInteger(7);
  uint8_t be[4] = {0, 0, 0, 9};
  raw.SetRaw(be, 4);
  EXPECT_EQ(i1.Compare(&raw), -1);  // raw compares as the other kind: integer 9 read big-endian
  // A double against an integer is a kind mismatch and throws.
  EXPECT_THROW(d1.Compare(&i1), ExbTableError);
  // A double on the left counts as raw for the kind check of sort keys.
  EXPECT_NO_THROW(d1.CompareKeys(&i1));
  TxbVariant empty;
  // Two unassigned values compare equal, an unassigned value sorts below an integer, and any value
  // sorts above a null pointer.
  EXPECT_EQ(unassigned.Compare(&empty), 0);
  EXPECT_EQ(unassigned.Compare(&i1), -1);
  EXPECT_EQ(i1.Compare(nullptr), 1);
}

TEST(Variant, ReadersByKind) {
  TxbVariant v;
  v.SetText("T");
  EXPECT_TRUE(v.AsLogical());
  v.SetText("20000229");
  // An eight-digit text is read as a date number.
  EXPECT_EQ(v.AsDate(), 2451604);
  v.SetText(" 42 ");
  EXPECT_EQ(v.AsInteger(), 42);
  v.SetText("12.5");
  EXPECT_DOUBLE_EQ(v.AsDouble(), 12.5);
  v.SetDouble(2444240.7);
  // The fraction of a double is dropped when it is read as a date or as an integer.
  EXPECT_EQ(v.AsDate(), 2444240);
  EXPECT_EQ(v.AsInteger(), 2444240);
  v.SetDouble(0.1);
  EXPECT_EQ(v.AsText(), "0.1");
  v.SetLogical(1);
  EXPECT_EQ(v.AsText(), "T");
  EXPECT_DOUBLE_EQ(v.AsDouble(), 1.0);
  v.SetInteger(-12);
  EXPECT_EQ(v.AsText(), "-12");
  v.SetText("12abc");
  // Spaces around digits are accepted, as the " 42 " case shows, but trailing letters make
  // AsInteger throw.
  EXPECT_THROW(v.AsInteger(), ExbTableError);
}

TEST(Variant, GrowAppendPadTrim) {
  TxbVariant v(2);
  v.SetText("AB");
  v.PadRight(5);
  EXPECT_EQ(v.view(), "AB   ");
  // Padding to a shorter length leaves the value as it is.
  v.PadRight(3);  // never shrinks
  EXPECT_EQ(v.length(), 5u);
  v.TrimSpaces();
  EXPECT_EQ(v.view(), "AB");
  // Appending raw bytes switches the value's kind to raw while keeping the text already there.
  v.AppendRaw("CD", 2);
  EXPECT_EQ(v.kind(), TxbVariantKind::kRaw);
  EXPECT_EQ(v.view(), "ABCD");
  TxbVariant copy;
  ASSERT_TRUE(copy.Assign(&v));
  EXPECT_EQ(copy.view(), "ABCD");
  // Assign reports false when there is nothing to copy from.
  EXPECT_FALSE(copy.Assign(nullptr));
  v.SetText("X\x16\x10");
  // Without exact set, TrimCollated1 removes the two trailing control bytes as well as spaces.
  v.TrimCollated1();
  EXPECT_EQ(v.view(), "X");
  v.set_exact(true);
  v.SetText("Y\x16 ");
  v.TrimCollated1();  // exact values trim only spaces
  EXPECT_EQ(v.view(), "Y\x16");
}

}  // namespace
}  // namespace kelmora
