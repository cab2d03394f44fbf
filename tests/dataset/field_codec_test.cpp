// TxbFieldCodec on tables laid out byte by byte: what each field's bytes
// read as, what each value writes, and what a value that does not fit does
// to the record (nothing).
#include "dataset/field_codec.h"

#include <gtest/gtest.h>

#include <memory>

#include "dataset/value_text.h"
#include "engine/file/errors.h"
#include "engine/table/fox_file.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "tests/support/dbf_image.h"
#include "tests/support/memo_image.h"

namespace kelmora {
namespace {

using test::DbfImage;
using test::TempDir;
using K = TkmValue::Kind;

// "kind:text" of a value, so that one string states both.
std::string Describe(const TkmValue& v) {
  // The names are indexed by TkmValue::Kind, so their order must follow the enum's order.
  static const char* const kKinds[] = {"null", "boolean", "integer", "float", "decimal", "currency",
                                       "date", "time", "datetime", "text", "bytes"};
  // The kind name comes first, so a null and an empty text give different strings, "null" against
  // "text:".
  std::string s = kKinds[static_cast<int>(v.kind())];
  if (v.IsNull()) return s;
  // Bytes are shown as Base64 so that binary content compares as printable text. Other kinds use
  // their CSV text.
  return s + ":" + (v.kind() == K::kBytes ? Base64Encode(v.Payload()) : ValueCsvText(v));
}

// Builds a date value from year, month and day through the engine's day numbering.
TkmValue DateOf(int y, int m, int d) { return TkmValue::Date(TxbDBFDate::FromYmd(y, m, d)); }

// Each test writes a table image byte by byte, then opens it directly as a TxbFoxFile. The codec
// is exercised without the data set layer.
class FieldCodecTest : public ::testing::Test {
 protected:
  // The default locale fixes the texts produced by ValueCsvText, such as "2024-02-29" and
  // "12.3456".
  void SetUp() override { SetEngineLocale(TxbLocaleSettings{}); }
  std::unique_ptr<TxbFoxFile> Open(const DbfImage& img, const std::string& name = "t.dbf") {
    // The image is written into the temporary directory under the given name, so a memo file
    // written under a matching name lies beside it.
    auto t = std::make_unique<TxbFoxFile>(dir_.Write(name, img.Build()), false, true);
    // Positioning on record 1 lets Decode and Encode work on the record buffer right away. An
    // image without records stays unpositioned.
    if (t->RecordCount() > 0) t->GotoRecord(1);
    return t;
  }
  // Copies the whole current record buffer so that tests can compare every byte before and after
  // an encode.
  std::string Record(const TxbFoxFile& t) {
    return std::string(reinterpret_cast<const char*>(t.RecordBuffer()), static_cast<size_t>(t.RecordLength()));
  }
  TempDir dir_;
};

// Field numbers passed to Define start at 1. The definition records its class, size, precision,
// read-only flag and the stored type, length and decimals it came from.
TEST_F(FieldCodecTest, DefinesFieldClassesByTypeAndWidth) {
  // Version byte 0x30 is a VFP table, which has the I, B, Y, T, V, Q and _NullFlags fields. 0x0C
  // on ID and 0x02 on VC are field flags.
  auto vfp = Open(DbfImage(0x30)
                      .Field("NAME", 'C', 20)
                      .Field("N4", 'N', 4)
                      .Field("N5", 'N', 5)
                      .Field("N9", 'N', 9)
                      .Field("N10", 'N', 10)
                      .Field("N52", 'N', 5, 2)
                      .Field("F", 'F', 8, 3)
                      .Field("ID", 'I', 4, 0, 0x0C)
                      .Field("CNT", 'I', 4)
                      .Field("DBL", 'B', 8, 2)
                      .Field("PRICE", 'Y', 8)
                      .Field("DAY", 'D', 8)
                      .Field("STAMP", 'T', 8)
                      .Field("OK", 'L', 1)
                      .Field("NOTES", 'M', 4)
                      .Field("PIC", 'G', 4)
                      .Field("VC", 'V', 10, 0, 0x02)
                      .Field("VB", 'Q', 6)
                      .Field("_NullFlags", '0', 1, 0, 0x05));
  const struct {
    const char* name;
    TkmFieldClass fieldClass;
    int size, precision;
    bool readOnly;
  } kCases[] = {
      {"NAME", TkmFieldClass::kString, 20, 0, false},   {"N4", TkmFieldClass::kSmallInt, 0, 0, false},
      {"N5", TkmFieldClass::kInteger, 0, 0, false},     {"N9", TkmFieldClass::kInteger, 0, 0, false},
      {"N10", TkmFieldClass::kFloat, 0, 0, false},      {"N52", TkmFieldClass::kFloat, 0, 2, false},
      {"F", TkmFieldClass::kFloat, 0, 3, false},        {"ID", TkmFieldClass::kAutoInc, 0, 0, true},
      {"CNT", TkmFieldClass::kInteger, 0, 0, false},    {"DBL", TkmFieldClass::kFloat, 0, 2, false},
      {"PRICE", TkmFieldClass::kCurrency, 0, 4, false}, {"DAY", TkmFieldClass::kDate, 0, 0, false},
      {"STAMP", TkmFieldClass::kDateTime, 0, 0, false}, {"OK", TkmFieldClass::kBoolean, 0, 0, false},
      {"NOTES", TkmFieldClass::kMemo, 0, 0, false},     {"PIC", TkmFieldClass::kGraphic, 0, 0, false},
      {"VC", TkmFieldClass::kString, 10, 0, false},     {"VB", TkmFieldClass::kBytes, 6, 0, false},
  };
  // All 19 fields are present in the file, but only 18 are meant to become definitions.
  ASSERT_EQ(vfp->FieldCount(), 19);
  for (int n = 1; n <= 18; ++n) {
    const auto& c = kCases[n - 1];
    SCOPED_TRACE(c.name);
    TkmFieldDef def;
    ASSERT_TRUE(TxbFieldCodec::Define(*vfp, n, false, def));
    EXPECT_EQ(def.name, c.name);
    EXPECT_EQ(def.fieldClass, c.fieldClass);
    EXPECT_EQ(def.size, c.size);
    EXPECT_EQ(def.precision, c.precision);
    EXPECT_EQ(def.readOnly, c.readOnly);
    // storageIndex keeps the field's number in the file, so a definition can be mapped back to its
    // bytes.
    EXPECT_EQ(def.storageIndex, n);
    EXPECT_EQ(def.sourceType, vfp->FieldType(n));
    EXPECT_EQ(def.sourceLength, vfp->FieldLength(n));
    EXPECT_EQ(def.sourceDecimals, vfp->FieldDecimals(n));
  }
  TkmFieldDef def;
  EXPECT_FALSE(TxbFieldCodec::Define(*vfp, 19, false, def));  // _NullFlags is the table's own
  // A field number past the count is refused the same way, by returning false.
  EXPECT_FALSE(TxbFieldCodec::Define(*vfp, 20, false, def));
  // A query's numbers are floats whatever their width.
  ASSERT_TRUE(TxbFieldCodec::Define(*vfp, 2, true, def));
  EXPECT_EQ(def.fieldClass, TkmFieldClass::kFloat);

  // Level 7 binary fields, and dBase's B memo.
  auto l7 = Open(DbfImage(0x04)
                     .Field("AUTO", '+', 4)
                     .Field("I", 'I', 4)
                     .Field("O", 'O', 8)
                     .Field("AT", '@', 8)
                     .Field("BIN", 'B', 10),
                 "l7.dbf");
  // Version 0x04 is a dBase level 7 table. There B is a binary memo and becomes a blob, not the
  // float it is in VFP.
  const TkmFieldClass kLevel7[] = {TkmFieldClass::kAutoInc, TkmFieldClass::kInteger, TkmFieldClass::kFloat,
                                   TkmFieldClass::kDateTime, TkmFieldClass::kBlob};
  for (int n = 1; n <= 5; ++n) {
    ASSERT_TRUE(TxbFieldCodec::Define(*l7, n, false, def));
    EXPECT_EQ(def.fieldClass, kLevel7[n - 1]) << def.name;
    // Only the autoincrement '+' field is read-only.
    EXPECT_EQ(def.readOnly, n == 1) << def.name;
  }
}

// What stored bytes read as: zeros are numbers, only blanks are null.
TEST_F(FieldCodecTest, DecodesStoredTextFields) {
  // Each case stores one field's text and states how Decode reads it. Stored text shorter than the
  // length is padded, so "" is a field of blanks.
  const struct {
    char type;
    int length, decimals;
    const char* stored;
    const char* expected;
  } kCases[] = {
      {'C', 6, 0, "ab", "text:ab"},
      {'C', 6, 0, "  lead", "text:  lead"},  // leading blanks are the value's
      {'C', 6, 0, "", "text:"},  // a blank text field is empty text, as dump has always written it
      {'N', 5, 0, "0", "decimal:0"},
      {'N', 8, 2, "0.00", "decimal:0.00"},
      {'N', 4, 0, "-0", "decimal:-0"},
      {'N', 6, 2, "-12.50", "decimal:-12.50"},
      {'N', 5, 0, "", "null"},
      {'N', 5, 0, "abc", "null"},
      {'F', 8, 0, ".5", "float:0.5"},
      {'D', 8, 0, "20240229", "date:2024-02-29"},
      {'D', 8, 0, "", "null"},
      {'D', 8, 0, "00000000", "null"},
      {'D', 8, 0, "20241341", "null"},
      {'L', 1, 0, "T", "boolean:true"},
      {'L', 1, 0, "y", "boolean:true"},
      {'L', 1, 0, "F", "boolean:false"},
      {'L', 1, 0, "?", "null"},
      {'L', 1, 0, "", "null"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(1, c.type) + " '" + c.stored + "'");
    // Version 0x03 is a plain dBase III layout, so no null flags are involved.
    auto t = Open(DbfImage(0x03).Field("F1", c.type, c.length, c.decimals).Record({c.stored}));
    // 1252 is the code page Decode converts text from.
    EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 1, 1252)), c.expected);
  }
}

// Every field type: a value in, the bytes it leaves, the same value out.
TEST_F(FieldCodecTest, RoundTripsEveryType) {
  // Each case encodes a value into a blank record, checks the field's bytes where they are text,
  // then decodes them. A null stored means the field is binary.
  const struct {
    uint8_t version;
    char type;
    int length, decimals;
    TkmValue value;
    const char* stored;  // the field's bytes as text, when they are text
    const char* expected;
  } kCases[] = {
      {0x03, 'C', 6, 0, TkmValue::Text("abc"), "abc   ", "text:abc"},
      {0x03, 'C', 6, 0, TkmValue::Null(), "      ", "text:"},
      {0x03, 'C', 6, 0, TkmValue::Integer(42), "42    ", "text:42"},
      {0x03, 'N', 8, 2, TkmValue::Decimal("0"), "    0.00", "decimal:0.00"},
      {0x03, 'N', 8, 2, TkmValue::Decimal("-12.5"), "  -12.50", "decimal:-12.50"},
      {0x03, 'N', 20, 1, TkmValue::Decimal("-12345678901234567.5"), "-12345678901234567.5",
       "decimal:-12345678901234567.5"},
      {0x03, 'N', 6, 2, TkmValue::Decimal("007.100"), "  7.10", "decimal:7.10"},
      {0x03, 'N', 5, 1, TkmValue::Decimal("2.25"), "  2.2", "decimal:2.2"},  // rounded as SetNumber rounds
      {0x03, 'N', 5, 0, TkmValue::Integer(0), "    0", "decimal:0"},
      {0x03, 'N', 5, 0, TkmValue::Null(), "     ", "null"},
      {0x03, 'N', 5, 0, TkmValue::Text(" 17 "), "   17", "decimal:17"},
      {0x03, 'N', 5, 0, TkmValue::Text("  "), "     ", "null"},
      {0x03, 'F', 10, 3, TkmValue::Float(3.14159), "     3.142", "decimal:3.142"},
      {0x03, 'D', 8, 0, DateOf(2024, 2, 29), "20240229", "date:2024-02-29"},
      {0x03, 'D', 8, 0, TkmValue::Text("1999-12-31"), "19991231", "date:1999-12-31"},
      {0x03, 'D', 8, 0, TkmValue::DateTime(TxbDBFDate::FromYmd(2001, 1, 2), 5000), "20010102", "date:2001-01-02"},
      {0x03, 'D', 8, 0, TkmValue::Null(), "        ", "null"},  // no date is blanks, never 18991230
      {0x03, 'L', 1, 0, TkmValue::Boolean(true), "T", "boolean:true"},
      {0x03, 'L', 1, 0, TkmValue::Text("n"), "F", "boolean:false"},
      {0x03, 'L', 1, 0, TkmValue::Null(), " ", "null"},
      {0x30, 'I', 4, 0, TkmValue::Integer(-7), nullptr, "integer:-7"},
      {0x30, 'I', 4, 0, TkmValue::Decimal("12"), nullptr, "integer:12"},
      {0x30, 'B', 8, 2, TkmValue::Float(2.5), nullptr, "float:2.5"},
      {0x30, 'Y', 8, 0, TkmValue::Currency(-123456), nullptr, "currency:-12.3456"},
      {0x30, 'Y', 8, 0, TkmValue::Decimal("1.5"), nullptr, "currency:1.5000"},
      {0x30, 'T', 8, 0, TkmValue::DateTime(TxbDBFDate::FromYmd(2020, 5, 17), 45296789), nullptr,
       "datetime:2020-05-17T12:34:56.789"},
      {0x30, 'T', 8, 0, DateOf(2020, 5, 17), nullptr, "datetime:2020-05-17T00:00:00.000"},
      {0x30, 'T', 8, 0, TkmValue::Null(), nullptr, "null"},
      {0x04, 'I', 4, 0, TkmValue::Integer(-5), nullptr, "integer:-5"},
      {0x04, '+', 4, 0, TkmValue::Integer(9), nullptr, "integer:9"},
      {0x04, 'O', 8, 0, TkmValue::Float(-0.25), nullptr, "float:-0.25"},
      {0x04, '@', 8, 0, TkmValue::DateTime(TxbDBFDate::FromYmd(1999, 12, 31), 1000), nullptr,
       "datetime:1999-12-31T00:00:01.000"},
      {0x04, 'O', 8, 0, TkmValue::Null(), nullptr, "null"},
      {0x03, 'X', 3, 0, TkmValue::Text("xyz"), "xyz", "text:xyz"},  // an unknown letter holds text
  };
  // Every case gets its own one-field table, so no case sees another's bytes.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(1, c.type) + " <- " + Describe(c.value));
    auto t = Open(DbfImage(c.version).Field("F1", c.type, c.length, c.decimals).Record({}));
    TxbFieldCodec::Encode(*t, 1, c.value, 1252);
    if (c.stored) {
      EXPECT_EQ(t->FieldBytes(1), c.stored);
    }
    // A decode straight after encoding reads the buffer. It must agree with the later read from
    // the file.
    EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 1, 1252)), c.expected);
    // And the same from the file, after the record is written and read back.
    t->WriteRecord(1);
    t->GotoRecord(1);
    EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 1, 1252)), c.expected);
  }
}

// A value that does not fit raises the engine's error naming the field and
// leaves every byte of the record as it was.
TEST_F(FieldCodecTest, RefusedValueLeavesTheRecord) {
  // Each field starts with a valid value: 5 as a four-byte integer, a zeroed date-time, and a
  // _NullFlags byte of 0x01.
  auto t = Open(DbfImage(0x30)
                    .Field("NAME", 'C', 4)
                    .Field("QTY", 'N', 3)
                    .Field("DAY", 'D', 8)
                    .Field("OK", 'L', 1)
                    .Field("CNT", 'I', 4)
                    .Field("VC", 'V', 4, 0, 0x02)
                    .Field("STAMP", 'T', 8)
                    .Field("_NullFlags", '0', 1, 0, 0x05)
                    .Record({"abcd", "  1", "20200101", "T", std::string("\x05\0\0\0", 4), "ab", std::string(8, '\0'),
                             std::string("\x01", 1)}));
  // Each case pairs a field number with a value it cannot hold and the error code expected.
  const struct {
    int field;
    TkmValue value;
    int code;
  } kCases[] = {
      {1, TkmValue::Text("abcde"), err::kMessageOnly},    // text too long
      {1, TkmValue::Bytes("abcde"), err::kMessageOnly},
      {2, TkmValue::Integer(1234), err::kNumberTooLarge},
      {2, TkmValue::Text("12a"), err::kFieldType},         // text in a numeric field
      {2, TkmValue::Boolean(true), err::kFieldType},
      {3, TkmValue::Text("2023-02-29"), err::kFieldType},  // no such day
      {3, TkmValue::Text("soon"), err::kFieldType},
      {3, TkmValue::Integer(3), err::kFieldType},
      {4, TkmValue::Text("maybe"), err::kFieldType},
      {5, TkmValue::Float(1e12), err::kNumberTooLarge},
      {6, TkmValue::Text("abcde"), err::kMessageOnly},
      {7, TkmValue::Text("2020-13-01"), err::kFieldType},
  };
  // One snapshot is taken before all the cases. Each refused encode must leave the buffer equal to
  // it, so no case may change anything.
  const std::string before = Record(*t);
  for (const auto& c : kCases) {
    SCOPED_TRACE(t->FieldName(c.field) + " <- " + Describe(c.value));
    try {
      TxbFieldCodec::Encode(*t, c.field, c.value, 1252);
      ADD_FAILURE() << "accepted";
    } catch (const ExbTableError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      // The message must contain the field's name, so that a failed copy can say which field
      // refused.
      EXPECT_NE(std::string(e.what()).find(t->FieldName(c.field)), std::string::npos) << e.what();
    }
    EXPECT_EQ(Record(*t), before);
  }
}

// Each case holds the same text as UTF-8 and as the bytes the code page stores.
TEST_F(FieldCodecTest, ConvertsTextFromAndToTheCodePage) {
  const struct {
    int codePage;
    const char* utf8;
    const char* stored;
  } kCases[] = {
      {866, "Привет", "\x8F\xE0\xA8\xA2\xA5\xE2"},
      {1251, "Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {437, "Größe", "Gr\x94\xE1" "e"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.codePage);
    auto t = Open(DbfImage(0x03).Field("NAME", 'C', 8).Record({c.stored}));
    EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 1, c.codePage)), std::string("text:") + c.utf8);
    // Encoding a short value first shows that the longer value which follows replaces all of the
    // field's bytes.
    TxbFieldCodec::Encode(*t, 1, TkmValue::Text("x"), c.codePage);
    TxbFieldCodec::Encode(*t, 1, TkmValue::Text(c.utf8), c.codePage);
    // The C field pads its eight bytes with blanks, so the stored bytes are compared without the
    // padding.
    EXPECT_EQ(TrimRight(t->FieldBytes(1)), c.stored);
  }
}

// VFP nullable fields hold null in _NullFlags; a varchar keeps its blanks
// and its length.
TEST_F(FieldCodecTest, VfpNullableAndVarying) {
  // The _NullFlags byte starts at zero, so no field begins null and each varying field is at its
  // full length.
  auto t = Open(DbfImage(0x30)
                    .Field("VC", 'V', 8, 0, 0x02)   // bits 0 (length) and 1 (null)
                    .Field("QTY", 'N', 5, 0, 0x02)  // bit 2
                    .Field("VB", 'Q', 4)            // bit 3 (length)
                    .Field("_NullFlags", '0', 1, 0, 0x05)
                    .Record({"fullname", "0", "wxyz", std::string(1, '\0')}));
  // Only fields carrying the 0x02 flag are nullable; VB has no flag.
  EXPECT_TRUE(TxbFieldCodec::Nullable(*t, 1));
  EXPECT_FALSE(TxbFieldCodec::Nullable(*t, 3));
  // At full length, a varchar's eight bytes are all its value.
  EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 1, 1252)), "text:fullname");
  EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 2, 1252)), "decimal:0");

  // "ab " is shorter than eight, so its length is kept through bit 0. The trailing blank stays
  // part of the value, as a C field would not keep it.
  TxbFieldCodec::Encode(*t, 1, TkmValue::Text("ab "), 1252);
  EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 1, 1252)), "text:ab ");
  EXPECT_TRUE(t->NullFlagBit(0));
  // Null goes into each field's null bit rather than into the field's bytes.
  TxbFieldCodec::Encode(*t, 1, TkmValue::Null(), 1252);
  TxbFieldCodec::Encode(*t, 2, TkmValue::Null(), 1252);
  EXPECT_TRUE(t->NullFlagBit(1));
  EXPECT_TRUE(t->NullFlagBit(2));
  EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 1, 1252)), "null");
  EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 2, 1252)), "null");
  TxbFieldCodec::Encode(*t, 2, TkmValue::Integer(0), 1252);  // a value clears the null flag
  EXPECT_FALSE(t->NullFlagBit(2));
  EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 2, 1252)), "decimal:0");

  // Two bytes in a four-byte varbinary keep their length of 2, as the Base64 "AQA=" shows.
  TxbFieldCodec::Encode(*t, 3, TkmValue::Bytes(std::string("\x01\0", 2)), 1252);
  EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 3, 1252)), "bytes:AQA=");
  t->WriteRecord(1);
  t->GotoRecord(1);
  // The null bit persists through the write and reread, so VC still reads as null.
  EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 1, 1252)), "null");
  EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 3, 1252)), "bytes:AQA=");
}

// Memos of dBase IV, FoxPro 2 and VFP: text and binary content, none, and the
// cheap reads and checks without the memo file.
TEST_F(FieldCodecTest, MemosThroughTheMemoFile) {
  // Each family pairs a table version with its memo file name and format, its binary memo type
  // letter and the width of its memo fields.
  const struct {
    uint8_t version;
    test::MemoFormat format;
    const char* memoName;
    char blobType;
    int blockLength;
  } kFamilies[] = {
      {0x8B, test::MemoFormat::kDbaseIV, "t.dbt", 'B', 10},
      {0xF5, test::MemoFormat::kFpt, "t.fpt", 'G', 10},
      {0x30, test::MemoFormat::kFpt, "t.fpt", 'G', 4},
  };
  for (const auto& f : kFamilies) {
    SCOPED_TRACE(static_cast<int>(f.version));
    // An empty memo image is written first, because the codec opens the memo file beside the
    // table.
    test::MemoImage memo(f.format);
    dir_.Write(f.memoName, memo.Build());
    auto t = Open(DbfImage(f.version)
                      .Field("NOTES", 'M', f.blockLength)
                      .Field("BLOB", f.blobType, f.blockLength)
                      .Flags(f.version == 0x30 ? 0x02 : 0)
                      .Record({}));
    // A blank memo reference reads as null.
    EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 1, 1252)), "null");
    const auto memoSize = test::ReadFileBytes(dir_.File(f.memoName)).size();
    // A false last argument only checks the value: the memo file keeps its size and the field
    // stays null.
    TxbFieldCodec::Encode(*t, 1, TkmValue::Text("checked only"), 1252, false);
    EXPECT_EQ(test::ReadFileBytes(dir_.File(f.memoName)).size(), memoSize);
    EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 1, 1252)), "null");

    // The text is converted to code page 1252 for storage, yet the CR LF and the ü come back as
    // the same UTF-8.
    TxbFieldCodec::Encode(*t, 1, TkmValue::Text("line one\r\nzwei \xC3\xBC"), 1252);
    TxbFieldCodec::Encode(*t, 2, TkmValue::Bytes(std::string("\0\1\2", 3)), 1252);
    t->WriteRecord(1);
    t->GotoRecord(1);
    EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 1, 1252)), "text:line one\r\nzwei \xC3\xBC");
    EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 2, 1252)), "bytes:AAEC");
    // With false, Decode does not read the memo file and gives the field's kind with empty
    // content, rather than null or the stored text.
    EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 1, 1252, false)), "text:");
    EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 2, 1252, false)), "bytes:");
    // Encoding null clears the reference, so the field reads as null again.
    TxbFieldCodec::Encode(*t, 1, TkmValue::Null(), 1252);
    EXPECT_EQ(Describe(TxbFieldCodec::Decode(*t, 1, 1252)), "null");
  }
}

}  // namespace
}  // namespace kelmora
