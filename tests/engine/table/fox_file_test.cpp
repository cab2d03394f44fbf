#include "engine/table/fox_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::DbfImage;
using test::TempDir;

class FoxFileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEngineLocale(TxbLocaleSettings{}); }
  std::unique_ptr<TxbFoxFile> Open(const DbfImage& img, bool writable = true) {
    auto t = std::make_unique<TxbFoxFile>(dir_.Write("t.dbf", img.Build()), false, writable);
    if (t->RecordCount() > 0) t->GotoRecord(1);
    return t;
  }
  TempDir dir_;
};

TEST_F(FoxFileTest, NumbersHeldAsText) {
  auto t = Open(DbfImage(0x03).Field("N52", 'N', 5, 2).Field("N8", 'N', 8, 2).Field("F", 'F', 10, 3).Record({}));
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
    ASSERT_TRUE(t->SetNumber(c.field, c.value));
    EXPECT_EQ(t->GetText(c.field), c.stored);
  }
}

TEST_F(FoxFileTest, NumberTooLargeRaises1011AndLeavesTheRecord) {
  auto t = Open(DbfImage(0x03).Field("N52", 'N', 5, 2).Record({"1.25"}));
  for (double v : {1234567.0, -99999.0, 1e300}) {
    SCOPED_TRACE(v);
    EXPECT_ENGINE_ERROR(t->SetNumber(1, v), err::kNumberTooLarge);
    EXPECT_EQ(t->GetText(1), " 1.25");
  }
}

TEST_F(FoxFileTest, ReadingNumbers) {
  auto t = Open(DbfImage(0x03).Field("A", 'N', 6, 2).Field("B", 'N', 6, 2).Field("C", 'N', 6).Record(
      {"  1.50", "", "1x2"}));
  EXPECT_DOUBLE_EQ(t->GetNumber(1), 1.5);
  EXPECT_DOUBLE_EQ(t->GetNumber(2), 0);
  EXPECT_DOUBLE_EQ(t->GetNumber(3), 1.7E+308);  // unreadable text
  EXPECT_DOUBLE_EQ(t->GetNumberByName("a  "), 1.5);  // names ignore case and trailing blanks
  EXPECT_ENGINE_ERROR(t->GetNumberByName("NOPE"), err::kFieldName);
}

TEST_F(FoxFileTest, ValueTextAndBlankRecord) {
  auto t = Open(DbfImage(0x03).Field("N", 'N', 6, 2).Field("D", 'D', 8).Field("L", 'L', 1).Field("C", 'C', 4)
                    .Record({}));
  t->SetValueText(1, "");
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
  t->SetText(4, "toolong");
  EXPECT_EQ(t->GetText(4), "tool");
  t->BlankRecord();
  EXPECT_EQ(t->GetText(1), "  0.00");
  EXPECT_EQ(t->GetText(2), "        ");
  EXPECT_EQ(t->GetDate(2), 0);
}

TEST_F(FoxFileTest, LogicalAndDateReading) {
  auto t = Open(DbfImage(0x03).Field("L1", 'L', 1).Field("L2", 'L', 1).Field("L3", 'L', 1).Field("D", 'D', 8)
                    .Record({"?", "\xE4", " ", "20260231"}));
  EXPECT_FALSE(t->GetLogical(1));
  EXPECT_EQ(t->GetDisplayText(1), "F");
  EXPECT_TRUE(t->GetLogical(2));
  EXPECT_FALSE(t->GetLogical(3));
  EXPECT_EQ(t->GetDate(4), 0);  // not a real date: no date
  EXPECT_ENGINE_ERROR(t->GetDateByName("L1"), err::kFieldType);
}

TEST_F(FoxFileTest, VisualFoxProBinaryFields) {
  uint8_t zero8[8] = {};
  auto t = Open(DbfImage(0x30).Field("I", 'I', 4).Field("B", 'B', 8, 2).Field("Y", 'Y', 8, 4).Field("T", 'T', 8)
                    .Field("M", 'M', 4).Record({"    ", std::string(8, '\0'), std::string(8, '\0'),
                                                std::string(reinterpret_cast<char*>(zero8), 8), "\x07\0\0\0"}));
  EXPECT_DOUBLE_EQ(t->GetNumber(1), 0);  // four blanks read as 0
  EXPECT_DOUBLE_EQ(t->GetNumber(4), (2415019.0 - 1721425.0) * 86400000.0);
  EXPECT_DOUBLE_EQ(t->GetNumber(5), 7);
  t->SetNumber(1, -42.9);
  EXPECT_DOUBLE_EQ(t->GetNumber(1), -42);  // truncated toward zero
  EXPECT_ENGINE_ERROR(t->SetNumber(1, 3e9), err::kNumberTooLarge);
  t->SetNumber(2, 2.5e-3);
  EXPECT_DOUBLE_EQ(t->GetNumber(2), 2.5e-3);
  t->SetNumber(3, 1.00025);  // exactly 10002.5 ten-thousandths: ties to even
  EXPECT_EQ(GetLE64(t->RecordBuffer() + t->FieldOffset(3)), 10002u);
  t->SetNumber(3, 0.00375);  // 37.5
  EXPECT_EQ(GetLE64(t->RecordBuffer() + t->FieldOffset(3)), 38u);
  t->SetNumber(3, -12.3456);
  EXPECT_DOUBLE_EQ(t->GetNumber(3), -12.3456);
  t->SetNumber(4, 0);
  EXPECT_EQ(t->FieldBytes(4), std::string(8, '\0'));
  t->SetValueText(4, "2026-12-12T10:20:30.400");
  const uint8_t* p = t->RecordBuffer() + t->FieldOffset(4);
  EXPECT_EQ(GetLE32(p), 2461387u);
  EXPECT_EQ(GetLE32(p + 4), 37230400u);
  t->SetValueText(2, "12.75");  // a number, not the text's bytes
  EXPECT_DOUBLE_EQ(t->GetNumber(2), 12.75);
  EXPECT_EQ(t->GetDisplayText(5), "---MEMO---");
}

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
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    t->SetValueText(c.field, c.text);
    EXPECT_EQ(Hex(t->FieldBytes(c.field)), c.bytes);
    EXPECT_DOUBLE_EQ(t->GetNumber(c.field), c.number);
    EXPECT_FALSE(t->IsNull(c.field));
  }
  EXPECT_EQ(t->GetDisplayText(2), "1899-12-30T00:00:00.000");
  EXPECT_EQ(t->GetDisplayText(1), "0");
  // The bytes sort like the values.
  std::vector<std::string> sorted;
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
  t->SetValueText(4, "5");
  t->SetValueText(4, " ");
  EXPECT_TRUE(t->IsNull(4));
  // The lowest integer would be stored as the empty value.
  EXPECT_ENGINE_ERROR(t->SetNumber(4, INT32_MIN), err::kNumberTooLarge);
  EXPECT_DOUBLE_EQ(t->GetNumberByName("AUTO"), 0);
}

TEST_F(FoxFileTest, DbaseLevel7AutoIncrementComesFromTheDescriptor) {
  auto t = Open(DbfImage(0x8C).Field("NAME", 'C', 4).Field("ID", '+', 4).NextAutoIncrement(41));
  for (const char* name : {"a", "b"}) {
    t->BlankRecord();
    t->SetValueText(1, name);
    t->SetNumber(2, 7);  // not ours to choose
    t->AppendRecord();
  }
  t.reset();
  std::vector<uint8_t> file = dir_.Read("t.dbf");
  EXPECT_EQ(GetLE32(&file[68 + 48 + 42]), 43u);  // the next value, advanced twice
  t = std::make_unique<TxbFoxFile>(dir_.File("t.dbf"), false, false);
  t->GotoRecord(1);
  EXPECT_DOUBLE_EQ(t->GetNumber(2), 41);
  t->GotoRecord(2);
  EXPECT_DOUBLE_EQ(t->GetNumber(2), 42);
}

TEST_F(FoxFileTest, MemoBlockNumbersOutsideVisualFoxPro) {
  auto t = Open(DbfImage(0x8B).Field("M", 'M', 10).Field("G", 'G', 10).Field("B", 'B', 10).Record(
      {"12", "", "3"}));
  EXPECT_DOUBLE_EQ(t->GetNumber(1), 12);
  EXPECT_DOUBLE_EQ(t->GetNumber(3), 3);  // dBase IV binary memo: block as text
  t->SetNumber(2, 4711);
  EXPECT_EQ(t->GetText(2), "      4711");
  EXPECT_TRUE(t->IsMemoField(3));
  EXPECT_EQ(t->GetDisplayText(1), "---MEMO---");
  EXPECT_EQ(t->GetDisplayText(2), "-GENERAL--");
  t->SetNumber(1, 0);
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
  EXPECT_FALSE(t->IsNull(3));  // a blank record has every value present
}

TEST_F(FoxFileTest, FieldsFromValuesLeaveTheRecordAlone) {
  auto t = Open(DbfImage(0x03).Field("NAME", 'C', 5).Field("N", 'N', 4).Record({"keep", "9"}));
  std::vector<uint8_t> image(static_cast<size_t>(t->RecordLength()));
  t->SetFieldsFromValues(image.data(), "n ; name", {"12", "new"});
  EXPECT_EQ(std::string(image.begin(), image.end()), " new    12");
  EXPECT_EQ(t->GetText(1), "keep ");
}

}  // namespace
}  // namespace kelmora
