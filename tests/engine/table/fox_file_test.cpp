/*
 * Tests how TxbFoxFile reads and writes field values, using DBF images built in memory by DbfImage
 * and written into a temporary directory. Each test opens a table through the fixture's Open. It
 * then writes values with SetNumber, SetText or SetValueText and checks the result as text, as
 * parsed values, or as raw bytes taken from FieldBytes or from RecordBuffer plus FieldOffset. The
 * cases cover numbers stored as text, logicals, dates, binary numeric and datetime types, null
 * flags, varchar length bytes, auto-increment counters and memo display text.
 */
#include "engine/table/fox_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "tests/support/dbf_image.h"
#include "tests/support/memo_image.h"

namespace kelmora {
namespace {

using test::DbfImage;
using test::TempDir;

class FoxFileTest : public ::testing::Test {
 protected:
  // Installs default TxbLocaleSettings before every test, so each test formats and parses under
  // the same locale.
  void SetUp() override { SetEngineLocale(TxbLocaleSettings{}); }
  // Writes the image as t.dbf into the fixture's directory and opens it, writable unless the
  // caller says otherwise. When the table has any records it moves to record 1, so later Get and
  // Set calls act on the first record. An empty table is left unpositioned.
  std::unique_ptr<TxbFoxFile> Open(const DbfImage& img, bool writable = true) {
    auto t = std::make_unique<TxbFoxFile>(dir_.Write("t.dbf", img.Build()), false, writable);
    if (t->RecordCount() > 0) t->GotoRecord(1);
    return t;
  }
  // The temporary directory holding every file a test writes. It lives as long as the fixture.
  TempDir dir_;
};

TEST_F(FoxFileTest, NumbersHeldAsText) {
  auto t = Open(DbfImage(0x03).Field("N52", 'N', 5, 2).Field("N8", 'N', 8, 2).Field("F", 'F', 10, 3).Record({}));
  // Stored text is right-aligned to the field width. Decimals are dropped when the value does not
  // fit: -12345.678 needs nine characters with two decimals in an 8-wide field, so it is stored
  // with one decimal as "-12345.7". A whole 12345 fills N(5,2) with no decimals at all.
  const struct {
    int field;
    double value;
    const char* stored;
  } kCases[] = {
      {1, 1.5, " 1.50"},
      {1, 123.456, "123.5"},    // rounded to one decimal instead of cut to "123.4"
      {1, 12345, "12345"},
      {1, -9.99, "-9.99"},
      {2, 0, "    0.00"},
      {2, -12345.678, "-12345.7"},
      {3, 3.14159, "     3.142"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    // ASSERT stops the loop at the first rejected write, so later cases never run on a record left
    // in an unexpected state.
    ASSERT_TRUE(t->SetNumber(c.field, c.value));
    EXPECT_EQ(t->GetText(c.field), c.stored);
  }
}

TEST_F(FoxFileTest, NumberTooLargeRaises1011AndLeavesTheRecord) {
  auto t = Open(DbfImage(0x03).Field("N52", 'N', 5, 2).Record({"1.25"}));
  // None of these values fits a width of 5 even with no decimals: 1234567 has seven digits and
  // -99999 needs six characters with its sign.
  for (double v : {1234567.0, -99999.0, 1e300}) {
    SCOPED_TRACE(v);
    EXPECT_ENGINE_ERROR(t->SetNumber(1, v), err::kNumberTooLarge);
    // A rejected write must leave the earlier value exactly as it was.
    EXPECT_EQ(t->GetText(1), " 1.25");
  }
}

TEST_F(FoxFileTest, ReadingNumbers) {
  auto t = Open(DbfImage(0x03).Field("A", 'N', 6, 2).Field("B", 'N', 6, 2).Field("C", 'N', 6).Record(
      {"  1.50", "", "1x2"}));
  EXPECT_DOUBLE_EQ(t->GetNumber(1), 1.5);
  EXPECT_DOUBLE_EQ(t->GetNumber(2), 0);
  // Text that does not parse gives back this large value, not an error and not zero.
  EXPECT_DOUBLE_EQ(t->GetNumber(3), 1.7E+308);  // unreadable text
  EXPECT_DOUBLE_EQ(t->GetNumberByName("a  "), 1.5);  // names ignore case and trailing blanks
  // An unknown name raises kFieldName, unlike a type mismatch, which raises kFieldType.
  EXPECT_ENGINE_ERROR(t->GetNumberByName("NOPE"), err::kFieldName);
}

TEST_F(FoxFileTest, ValueTextAndBlankRecord) {
  auto t = Open(DbfImage(0x03).Field("N", 'N', 6, 2).Field("D", 'D', 8).Field("L", 'L', 1).Field("C", 'C', 4)
                    .Record({}));
  t->SetValueText(1, "");
  // SetValueText parses the text according to the field's type. For a numeric field, empty text is
  // written as a formatted zero.
  EXPECT_EQ(t->GetText(1), "  0.00");  // empty means zero, not blanks
  EXPECT_ENGINE_ERROR(t->SetValueText(1, "abc"), err::kFieldType);
  t->SetValueText(2, "20240229");
  EXPECT_EQ(t->GetDate(2), TxbDBFDate::FromYmd(2024, 2, 29));
  const struct {
    const char* text;
    const char* stored;
  } kLogical[] = {{"y", "T"}, {"N", "F"}, {"7", "T"}, {"0", "F"}, {"", "F"}, {"\xE4", "T"}};
  for (const auto& c : kLogical) {
    SCOPED_TRACE(c.text);
    t->SetValueText(3, c.text);
    EXPECT_EQ(t->GetText(3), c.stored);
  }
  EXPECT_ENGINE_ERROR(t->SetValueText(3, "?"), err::kFieldType);
  // SetText on a character field cuts the value to the field length, here 4.
  t->SetText(4, "toolong");
  EXPECT_EQ(t->GetText(4), "tool");
  // After BlankRecord the numeric field reads back as a formatted zero, while the date holds eight
  // blanks and GetDate returns 0.
  t->BlankRecord();
  EXPECT_EQ(t->GetText(1), "  0.00");
  EXPECT_EQ(t->GetText(2), "        ");
  EXPECT_EQ(t->GetDate(2), 0);
}

TEST_F(FoxFileTest, LogicalAndDateReading) {
  auto t = Open(DbfImage(0x03).Field("L1", 'L', 1).Field("L2", 'L', 1).Field("L3", 'L', 1).Field("D", 'D', 8)
                    .Record({"?", "\xE4", " ", "20260231"}));
  // A stored "?" is not rejected when read: it reads as false and displays as "F".
  EXPECT_FALSE(t->GetLogical(1));
  EXPECT_EQ(t->GetDisplayText(1), "F");
  EXPECT_TRUE(t->GetLogical(2));
  EXPECT_FALSE(t->GetLogical(3));
  // February 31 is rejected on reading, and GetDate returns 0 just as it does for a blank date.
  EXPECT_EQ(t->GetDate(4), 0);  // not a real date: no date
  EXPECT_ENGINE_ERROR(t->GetDateByName("L1"), err::kFieldType);
}

TEST_F(FoxFileTest, VisualFoxProBinaryFields) {
  uint8_t zero8[8] = {};
  auto t = Open(DbfImage(0x30).Field("I", 'I', 4).Field("B", 'B', 8, 2).Field("Y", 'Y', 8, 4).Field("T", 'T', 8)
                    .Field("M", 'M', 4).Record({"    ", std::string(8, '\0'), std::string(8, '\0'),
                                                std::string(reinterpret_cast<char*>(zero8), 8), "\x07\0\0\0"}));
  EXPECT_DOUBLE_EQ(t->GetNumber(1), 0);  // four blanks read as 0
  // An all-zero datetime does not read as zero. GetNumber returns the difference of these two day
  // numbers in milliseconds, with 86400000 milliseconds per day.
  EXPECT_DOUBLE_EQ(t->GetNumber(4), (2415019.0 - 1721425.0) * 86400000.0);
  EXPECT_DOUBLE_EQ(t->GetNumber(5), 7);
  t->SetNumber(1, -42.9);
  // Integer fields truncate toward zero. The following 3e9 lies outside the signed 32-bit range,
  // so it raises kNumberTooLarge.
  EXPECT_DOUBLE_EQ(t->GetNumber(1), -42);  // truncated toward zero
  EXPECT_ENGINE_ERROR(t->SetNumber(1, 3e9), err::kNumberTooLarge);
  t->SetNumber(2, 2.5e-3);
  EXPECT_DOUBLE_EQ(t->GetNumber(2), 2.5e-3);
  // Currency is stored as the value times 10000 in a little-endian 64-bit integer. 1.00025 gives
  // 10002.5, which rounds to the even 10002. 0.00375 gives 37.5, which rounds to the even 38.
  t->SetNumber(3, 1.00025);  // exactly 10002.5 ten-thousandths: ties to even
  EXPECT_EQ(GetLE64(t->RecordBuffer() + t->FieldOffset(3)), 10002u);
  t->SetNumber(3, 0.00375);  // 37.5
  EXPECT_EQ(GetLE64(t->RecordBuffer() + t->FieldOffset(3)), 38u);
  t->SetNumber(3, -12.3456);
  EXPECT_DOUBLE_EQ(t->GetNumber(3), -12.3456);
  t->SetNumber(4, 0);
  // Writing the number 0 to a datetime field leaves all eight bytes zero, the same bytes the
  // record started with.
  EXPECT_EQ(t->FieldBytes(4), std::string(8, '\0'));
  t->SetValueText(4, "2026-12-12T10:20:30.400");
  const uint8_t* p = t->RecordBuffer() + t->FieldOffset(4);
  // The first four bytes hold the day number. The next four hold milliseconds since midnight:
  // (10*3600 + 20*60 + 30)*1000 + 400 = 37230400.
  EXPECT_EQ(GetLE32(p), 2461387u);
  EXPECT_EQ(GetLE32(p + 4), 37230400u);
  t->SetValueText(2, "12.75");  // a number, not the text's bytes
  EXPECT_DOUBLE_EQ(t->GetNumber(2), 12.75);
  // A memo with a nonzero block pointer, here 7, displays in capitals.
  EXPECT_EQ(t->GetDisplayText(5), "---MEMO---");
}

// Turns each byte into two uppercase hex digits. The three-byte buffer holds the two digits plus
// snprintf's terminator.
std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

// The bytes are those Free Pascal's TDbf writes for the same values.
TEST_F(FoxFileTest, DbaseLevel7BinaryFields) {
  auto t = Open(DbfImage(0x04).Field("O", 'O', 8).Field("TS", '@', 8).Field("AUTO", '+', 4).Field("L", 'I', 4)
                    .Record({}));
  const struct {
    int field;
    const char* text;
    const char* bytes;
    double number;
  } kCases[] = {
      {1, "1.5", "BFF8000000000000", 1.5},
      {1, "-2.25", "3FFDFFFFFFFFFFFF", -2.25},
      {1, "0", "8000000000000000", 0},
      {2, "2024-02-29T13:45:30.250", "42CD08863810C500", 738945.0 * 86400000 + 49530250},
      {2, "1899-12-30", "42CB405D842C0000", 693594.0 * 86400000},
      {3, "7", "80000007", 7},
      {4, "1", "80000001", 1},
      {4, "-1", "7FFFFFFF", -1},
      {4, "0", "80000000", 0},
  };
  // Each case sets the field from text, then checks three things: the raw bytes as hex, the number
  // read back, and that a written value is never null.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    t->SetValueText(c.field, c.text);
    EXPECT_EQ(Hex(t->FieldBytes(c.field)), c.bytes);
    EXPECT_DOUBLE_EQ(t->GetNumber(c.field), c.number);
    EXPECT_FALSE(t->IsNull(c.field));
  }
  // After the loop, field 2 holds the last timestamp case. Its display text includes the time of
  // day even though the input gave only a date.
  EXPECT_EQ(t->GetDisplayText(2), "1899-12-30T00:00:00.000");
  // A written zero displays as "0", unlike the all-zero bytes of a blank field, which display as
  // empty text.
  EXPECT_EQ(t->GetDisplayText(1), "0");
  // The bytes sort like the values.
  std::vector<std::string> sorted;
  // The values run in ascending order through negatives, tiny magnitudes and positives.
  // std::string compares bytes lexicographically, so is_sorted holds only if the stored bytes keep
  // the values' order.
  for (double v : {-1e300, -2.5, -1e-300, 0.0, 1e-300, 3.0, 1e300}) {
    t->SetNumber(1, v);
    sorted.push_back(std::string(t->FieldBytes(1)));
  }
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  // All-zero bytes are no value: what a blank record and an empty text leave.
  t->BlankRecord();
  for (int f = 1; f <= 4; ++f) {
    EXPECT_EQ(t->FieldBytes(f), std::string(static_cast<size_t>(t->FieldLength(f)), '\0')) << f;
    EXPECT_TRUE(t->IsNull(f)) << f;
    EXPECT_EQ(t->GetDisplayText(f), "") << f;
  }
  // Writing blank text after a real value returns the field to the null state.
  t->SetValueText(4, "5");
  t->SetValueText(4, " ");
  EXPECT_TRUE(t->IsNull(4));
  // The lowest integer would be stored as the empty value.
  EXPECT_ENGINE_ERROR(t->SetNumber(4, INT32_MIN), err::kNumberTooLarge);
  // An empty auto-increment field reads as 0.
  EXPECT_DOUBLE_EQ(t->GetNumberByName("AUTO"), 0);
}

TEST_F(FoxFileTest, DbaseLevel7AutoIncrementComesFromTheDescriptor) {
  // A table with no records. The descriptor says the next auto-increment value is 41.
  auto t = Open(DbfImage(0x8C).Field("NAME", 'C', 4).Field("ID", '+', 4).NextAutoIncrement(41));
  for (const char* name : {"a", "b"}) {
    t->BlankRecord();
    t->SetValueText(1, name);
    // AppendRecord assigns the counter's value in place of this 7, as the reads below confirm: 41
    // and then 42.
    t->SetNumber(2, 7);  // not ours to choose
    t->AppendRecord();
  }
  // The table object is destroyed before the file's bytes are read back.
  t.reset();
  std::vector<uint8_t> file = dir_.Read("t.dbf");
  // After two appends from 41, the counter stored in the header has advanced to 43.
  EXPECT_EQ(GetLE32(&file[68 + 48 + 42]), 43u);  // the next value, advanced twice
  // Reopens the table without writing, to check the values the appended records were given.
  t = std::make_unique<TxbFoxFile>(dir_.File("t.dbf"), false, false);
  t->GotoRecord(1);
  EXPECT_DOUBLE_EQ(t->GetNumber(2), 41);
  t->GotoRecord(2);
  EXPECT_DOUBLE_EQ(t->GetNumber(2), 42);
}

TEST_F(FoxFileTest, MemoBlockNumbersOutsideVisualFoxPro) {
  // Memo, general and binary fields of width 10 hold their block numbers as text here.
  auto t = Open(DbfImage(0x8B).Field("M", 'M', 10).Field("G", 'G', 10).Field("B", 'B', 10).Record(
      {"12", "", "3"}));
  EXPECT_DOUBLE_EQ(t->GetNumber(1), 12);
  EXPECT_DOUBLE_EQ(t->GetNumber(3), 3);  // dBase IV binary memo: block as text
  t->SetNumber(2, 4711);
  // SetNumber on a general field right-aligns the block number in the 10-byte field.
  EXPECT_EQ(t->GetText(2), "      4711");
  EXPECT_TRUE(t->IsMemoField(3));
  EXPECT_EQ(t->GetDisplayText(1), "---MEMO---");
  EXPECT_EQ(t->GetDisplayText(2), "-GENERAL--");
  t->SetNumber(1, 0);
  // Once the block number is 0, the display text switches to lowercase.
  EXPECT_EQ(t->GetDisplayText(1), "---memo---");
}

TEST_F(FoxFileTest, NullFlagsOfVisualFoxPro) {
  // Fields A and C are nullable; C's bit is the second one.
  auto t = Open(DbfImage(0x30).Field("A", 'C', 2, 0, 0x02).Field("B", 'C', 2).Field("C", 'N', 3, 0, 0x02)
                    .Field("_NullFlags", '0', 1, 0, 0x05).Record({"x", "y", "1", "\x02"}));
  EXPECT_FALSE(t->IsNull(1));
  EXPECT_FALSE(t->IsNull(2));
  EXPECT_TRUE(t->IsNull(3));
  t->BlankRecord();
  // BlankRecord clears the null flag that was set for C.
  EXPECT_FALSE(t->IsNull(3));  // a blank record has every value present
}

// V and Q as VFP writes them, in every VFP version byte: the field's length
// bit in _NullFlags says whether its last byte holds the value's length;
// the bits go in field order, a V or Q field's length bit before its null
// bit. NAME V(6) nullable: bits 0 (length) and 1 (null); BIN Q(4): bit 2;
// QTY N(3) nullable: bit 3.
TEST_F(FoxFileTest, VarcharAndVarbinaryAsVfpWritesThem) {
  const struct {
    const char* label;
    std::string name, bin;
    char flags;
    std::string nameValue, binValue;
    bool nameNull, qtyNull;
  } kCases[] = {
      {"shorter values", std::string("abc\0\0\x03", 6), std::string("\x01\0\0\x02", 4), 0x05, "abc",
       std::string("\x01\0", 2), false, false},
      {"values that fill the field", "abcdef", "wxyz", 0x00, "abcdef", "wxyz", false, false},
      {"a trailing blank is the value's", std::string("ab \0\0\x03", 6), "wxyz", 0x01, "ab ", "wxyz", false, false},
      {"empty values", std::string(6, '\0'), std::string(4, '\0'), 0x05, "", "", false, false},
      {"null bits", "abcdef", "wxyz", 0x0A, "abcdef", "wxyz", true, true},
      {"a length bit is no null bit", std::string("a\0\0\0\0\x01", 6), "wxyz", 0x09, "a", "wxyz", false, true},
  };
  // Every version byte must give the same results. Each table is opened without writing.
  for (uint8_t version : {0x30, 0x31, 0x32}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.label) + " in version " + std::to_string(version));
      auto t = Open(DbfImage(version).Field("NAME", 'V', 6, 0, 0x02).Field("BIN", 'Q', 4).Field("QTY", 'N', 3, 0, 0x02)
                        .Field("_NullFlags", '0', 1, 0, 0x05).Record({c.name, c.bin, "7", std::string(1, c.flags)}),
                    false);
      EXPECT_EQ(t->FieldType(1), 'V');
      EXPECT_EQ(t->GetText(1), c.nameValue);
      // ValueBytes returns only the value's length of bytes when the length bit is set. In
      // "shorter values" the length byte 2 leaves two bytes.
      EXPECT_EQ(t->ValueBytes(2), c.binValue);
      EXPECT_EQ(t->IsNull(1), c.nameNull);
      EXPECT_FALSE(t->IsNull(2));
      EXPECT_EQ(t->IsNull(3), c.qtyNull);
      EXPECT_DOUBLE_EQ(t->GetNumber(3), 7);
      // _NullFlags is field 4 and is marked as a system field, while the user fields are not.
      EXPECT_EQ(t->NullFlagsField(), 4);
      EXPECT_TRUE(t->IsSystemField(4));
      EXPECT_FALSE(t->IsSystemField(1) || t->IsSystemField(2) || t->IsSystemField(3));
    }
  }
}

TEST_F(FoxFileTest, VarcharWritesSetTheLengthBitAndByte) {
  auto t = Open(DbfImage(0x30).Field("NAME", 'V', 6, 0, 0x02).Field("BIN", 'Q', 4).Field("QTY", 'N', 3, 0, 0x02)
                    .Field("_NullFlags", '0', 1, 0, 0x05).Record({"abcdef", "wxyz", "7", std::string("\x0A", 1)}));
  auto flags = [&] { return static_cast<uint8_t>(t->FieldBytes(4)[0]); };
  t->BlankRecord();
  // A blank varchar is five blanks and a length byte of 0. The blank varbinary is all zeros, and
  // both length bits are set.
  EXPECT_EQ(t->FieldBytes(1), std::string("     \0", 6));
  EXPECT_EQ(t->FieldBytes(2), std::string(4, '\0'));
  EXPECT_EQ(flags(), 0x05);  // both length bits, no null bit
  EXPECT_EQ(t->GetText(1), "");
  const struct {
    std::string value, bytes;
    bool lengthBit;
  } kNames[] = {
      {"hi", std::string("hi   \x02", 6), true},
      {"hi ", std::string("hi   \x03", 6), true},
      {"abcdef", "abcdef", false},
      {"longer than six", "longer", false},
      {"", std::string("     \0", 6), true},
  };
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.value);
    t->SetText(1, c.value);
    EXPECT_EQ(t->FieldBytes(1), c.bytes);
    EXPECT_EQ((flags() & 0x01) != 0, c.lengthBit);
    EXPECT_EQ(t->GetText(1), c.value.substr(0, 6));
  }
  // The null bit next to it stays as it was.
  t->RecordBuffer()[t->FieldOffset(4)] |= 0x02;
  t->SetValueText(1, "xy");
  EXPECT_EQ(flags(), 0x07);
  t->SetText(2, std::string("\0\x01", 2));
  // A short varbinary is padded with zero bytes, and its length of 2 goes in the last byte.
  EXPECT_EQ(t->FieldBytes(2), std::string("\0\x01\0\x02", 4));
  t->SetText(2, "wxyz");
  EXPECT_EQ(flags() & 0x04, 0);
  // Appends the current buffer as record 2. Moving to record 1 and back makes the reads below
  // check the appended record, including the hand-set null bit.
  t->AppendRecord();
  t->GotoRecord(1);
  t->GotoRecord(2);
  EXPECT_EQ(t->GetText(1), "xy");
  EXPECT_TRUE(t->IsNull(1));
  EXPECT_EQ(t->ValueBytes(2), "wxyz");
}

TEST_F(FoxFileTest, NullableMemoAfterVarcharReadsItsMemo) {
  // The memo's null bit is bit 1: bit 0 is the varchar's length bit, set
  // here because "abc" is shorter than the field.
  test::MemoImage fpt(test::MemoFormat::kFpt);
  const uint32_t block = fpt.Memo("remember me");
  dir_.Write("t.fpt", fpt.Build());
  std::string pointer(4, '\0');
  // The memo's block number is stored as a little-endian 32-bit pointer.
  PutLE32(reinterpret_cast<uint8_t*>(pointer.data()), block);
  // Record 1's flags set only the varchar's length bit. Record 2's flags also set the memo's null
  // bit.
  auto t = Open(DbfImage(0x30).Field("NAME", 'V', 10).Field("NOTES", 'M', 4, 0, 0x02)
                    .Field("_NullFlags", '0', 1, 0, 0x05)
                    .Flags(0x02)
                    .Record({std::string("abc", 3) + std::string(6, ' ') + "\x03", pointer, "\x01"})
                    .Record({std::string("abc", 3) + std::string(6, ' ') + "\x03", pointer, "\x03"}),
                false);
  EXPECT_FALSE(t->IsNull(2));
  EXPECT_EQ(t->ReadMemo(2), "remember me");
  EXPECT_EQ(t->GetText(1), "abc");
  t->GotoRecord(2);
  EXPECT_TRUE(t->IsNull(2));
}

TEST_F(FoxFileTest, FieldsFromValuesLeaveTheRecordAlone) {
  auto t = Open(DbfImage(0x03).Field("NAME", 'C', 5).Field("N", 'N', 4).Record({"keep", "9"}));
  std::vector<uint8_t> image(static_cast<size_t>(t->RecordLength()));
  // Names are split at semicolons, ignoring blanks and case, and are matched to the values by
  // position. The result is written into the caller's buffer, sized by RecordLength.
  t->SetFieldsFromValues(image.data(), "n ; name", {"12", "new"});
  // One leading blank byte comes first, then "new" padded to 5, then 12 right-aligned in 4: ten
  // bytes in all.
  EXPECT_EQ(std::string(image.begin(), image.end()), " new    12");
  EXPECT_EQ(t->GetText(1), "keep ");
}

}  // namespace
}  // namespace kelmora
