/*
 * Checks the table builders byte by byte against dBase, FoxPro and VFP layouts, then opens what
 * they write with the engine, and ends with the parser for "name;type;width;decimals" field lines.
 * Each builder takes its fields through AddField and writes the table, plus a memo file when a
 * memo-like field is present, either on Build or when it is destroyed. CreateDbfTable builds from
 * field lines and a code page and returns the path, which TxbFoxFile then reopens. SetUp resets
 * the engine locale so that no locale left behind by another test affects the output.
 */
#include "engine/table/table_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/table/fox_file.h"
#include "engine/values/locale.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::ReadFileBytes;
using test::TempDir;

class TableBuilderTest : public ::testing::Test {
 protected:
  // Starts every test from the default locale settings.
  void SetUp() override { SetEngineLocale(TxbLocaleSettings{}); }
  TempDir dir_;
};

TEST_F(TableBuilderTest, DbaseIIIWithAndWithoutMemo) {
  {
    // A name without an extension gets ".dbf", no ".dbt" is made, the lower-case "name" is stored
    // as "NAME", and the decimals given for the C field are not kept.
    TxbDbfBuild b(dir_.File("plain"));
    b.AddField("name", 'C', 30, 5);
    b.AddField("AMOUNT", 'N', 10, 2);
    b.Build();
  }
  auto bytes = ReadFileBytes(dir_.File("plain.dbf"));
  // 98 bytes = 32 header + 2 * 32 descriptors + 1 terminator + 1 end byte, with no records.
  ASSERT_EQ(bytes.size(), 98u);
  EXPECT_EQ(bytes[0], 0x03);
  // The header length is 97 = 32 + 64 + 1, and the record length is 41 = 1 flag byte + 30 + 10.
  EXPECT_EQ(GetLE16(bytes.data() + 8), 97);
  EXPECT_EQ(GetLE16(bytes.data() + 10), 41);
  EXPECT_EQ(GetLE32(bytes.data() + 4), 0u);
  EXPECT_EQ(bytes[29], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data() + 32), 5), std::string("NAME\0", 5));
  EXPECT_EQ(bytes[32 + 11], 'C');
  EXPECT_EQ(bytes[32 + 16], 30);
  EXPECT_EQ(bytes[32 + 17], 0);  // decimals of C are the high length byte
  EXPECT_EQ(bytes[64 + 16], 10);
  EXPECT_EQ(bytes[64 + 17], 2);
  EXPECT_EQ(bytes[96], 0x0D);
  EXPECT_EQ(bytes[97], 0x1A);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("plain.dbt")));

  {
    TxbDbfBuild b(dir_.File("withmemo.dbf"));
    b.AddField("NAME", 'C', 30, 0);
    b.AddField("AMOUNT", 'N', 10, 2);
    b.AddField("NOTES", 'M', 0, 0);
  }  // built on destruction
  bytes = ReadFileBytes(dir_.File("withmemo.dbf"));
  EXPECT_EQ(bytes[0], 0x83);
  // The memo field adds 10 to the record length (1 + 30 + 10 + 10 = 51), even though width 0 was
  // given.
  EXPECT_EQ(GetLE16(bytes.data() + 10), 51);
  auto memo = ReadFileBytes(dir_.File("withmemo.dbt"));
  // The memo file is 513 bytes: a 512-byte header block plus one end byte.
  ASSERT_EQ(memo.size(), 513u);
  EXPECT_EQ(GetLE32(memo.data()), 1u);
  // Offset 8 holds the table's base name, upper-cased and followed by a nul.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(memo.data() + 8), 9), std::string("WITHMEMO\0", 9));
  EXPECT_EQ(memo[512], 0x1A);
}

TEST_F(TableBuilderTest, FieldWidthsByType) {
  TxbDB4Build b(dir_.File("w.dbf"));
  // The name is cut to 10 characters and upper-cased, and 'c' becomes 'C'. Width 300 is stored as
  // 44 in byte 16 and 1 in byte 17, since 300 = 1 * 256 + 44.
  b.AddField("customer_name", 'c', 300, 0);
  b.AddField("", 'N', 5, 0);  // ignored
  // D, L, M and B ignore the width and decimals they are given and get fixed widths of 8, 1, 10
  // and 10, with decimals 0.
  b.AddField("D", 'D', 99, 9);
  b.AddField("L", 'L', 9, 9);
  b.AddField("M", 'M', 1, 1);
  b.AddField("B", 'B', 1, 1);
  // N keeps only the low bytes: 300 gives 44 and 258 gives 2. The record length (226) counts 44
  // for N but 300 for C.
  b.AddField("N", 'N', 300, 258);
  b.Build();
  b.Finish();
  auto bytes = ReadFileBytes(dir_.File("w.dbf"));
  const struct {
    const char* name;
    char type;
    int length, decimals;
  } kExpected[] = {{"CUSTOMER_N", 'C', 44, 1}, {"D", 'D', 8, 0}, {"L", 'L', 1, 0},
                   {"M", 'M', 10, 0},          {"B", 'B', 10, 0}, {"N", 'N', 44, 2}};
  // 6 * 32 + 33 = 32 header + 6 descriptors + 1 terminator, because the nameless field was
  // dropped.
  ASSERT_EQ(GetLE16(bytes.data() + 8), 6 * 32 + 33);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(kExpected[i].name);
    const uint8_t* d = bytes.data() + 32 * (i + 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(d), kExpected[i].name);
    EXPECT_EQ(d[11], kExpected[i].type);
    EXPECT_EQ(d[16], kExpected[i].length);
    EXPECT_EQ(d[17], kExpected[i].decimals);
  }
  EXPECT_EQ(GetLE16(bytes.data() + 10), 1 + 300 + 8 + 1 + 10 + 10 + 44);
  EXPECT_EQ(bytes[0], 0x8B);
  auto memo = ReadFileBytes(dir_.File("w.dbt"));
  ASSERT_EQ(memo.size(), 24u);
  EXPECT_EQ(GetLE32(memo.data()), 1u);
  EXPECT_EQ(memo[18], 2);
  EXPECT_EQ(memo[19], 1);
  EXPECT_EQ(GetLE32(memo.data() + 20), 512u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(memo.data() + 8), 2), std::string("W\0", 2));
}

TEST_F(TableBuilderTest, FoxProFamilies) {
  {
    TxbDBFoxBuild b(dir_.File("FOX.DBF"));
    b.AddField("NOTES", 'M', 10, 0);
    b.AddField("PIC", 'G', 10, 0);
  }
  auto bytes = ReadFileBytes(dir_.File("FOX.DBF"));
  EXPECT_EQ(bytes[0], 0xF5);
  EXPECT_EQ(bytes[32 + 16], 10);
  // The header's 8 * 64 = 512 means eight 64-byte blocks span the header, and both values are
  // stored big-endian.
  auto fpt = ReadFileBytes(dir_.File("FOX.FPT"));  // extension case follows the table's
  ASSERT_EQ(fpt.size(), 512u);
  EXPECT_EQ(GetBE32(fpt.data()), 8u);
  EXPECT_EQ(GetBE16(fpt.data() + 6), 64);

  {
    TxbDBVFPBuild b(dir_.File("vfp.dbf"));
    b.AddField("NOTES", 'M', 10, 0);
  }
  bytes = ReadFileBytes(dir_.File("vfp.dbf"));
  // 328 = 32 header + one 32-byte descriptor + 1 terminator + 263 bytes that follow the terminator
  // in VFP headers.
  ASSERT_EQ(bytes.size(), 328u);
  EXPECT_EQ(bytes[0], 0x30);
  // Byte 28 is 2 when the table has a memo field and 0 without one (271).
  EXPECT_EQ(bytes[28], 2);
  EXPECT_EQ(GetLE16(bytes.data() + 8), 328);
  // A VFP memo field is stored 4 bytes wide, whatever width is given.
  EXPECT_EQ(bytes[32 + 16], 4);
  EXPECT_EQ(bytes[64], 0x0D);
  EXPECT_EQ(ReadFileBytes(dir_.File("vfp.fpt")).size(), 512u);

  {
    TxbDBVFPBuild b(dir_.File("vfpplain.dbf"));
    b.AddField("N", 'I', 0, 0);
    b.AddField("B", 'B', 0, 0);
  }
  bytes = ReadFileBytes(dir_.File("vfpplain.dbf"));
  EXPECT_EQ(bytes[0], 0x30);
  EXPECT_EQ(bytes[28], 0);
  // The second field, B, gets width 8 and decimals 2.
  EXPECT_EQ(bytes[64 + 16], 8);
  EXPECT_EQ(bytes[64 + 17], 2);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("vfpplain.fpt")));
}

TEST_F(TableBuilderTest, VfpOffsetsVarcharNullFlagsAndBinaryMemos) {
  {
    TxbDBVFPBuild b(dir_.File("v.dbf"));
    b.AddField("NAME", 'C', 300, 0);
    b.AddField("CODE", 'V', 20, 0);
    b.AddField("RAW", 'Q', 6, 0);
    b.AddField("NOTES", 'M', 10, 0);
    b.AddField("PIC", 'P', 10, 0);
    b.AddField("BLOB", 'W', 10, 0);
    b.AddField("QTY", 'N', 5, 0);
  }
  auto bytes = ReadFileBytes(dir_.File("v.dbf"));
  EXPECT_EQ(bytes[0], 0x30);
  EXPECT_EQ(bytes[28], 2);
  // 8 descriptors (seven fields plus _NullFlags) give 32 + 256 + 1 + 263 = 552 = 8 * 32 + 296.
  EXPECT_EQ(GetLE16(bytes.data() + 8), 8 * 32 + 296);
  // 345 = 1 + 300 + 20 + 6 + 4 + 4 + 4 + 5 + 1, which matches the running offsets listed below.
  EXPECT_EQ(GetLE16(bytes.data() + 10), 345);
  // Offsets in bytes 12..15 (other VFP readers place the fields by them);
  // the two length bits of CODE and RAW make a one-byte _NullFlags.
  const struct {
    const char* name;
    char type;
    uint32_t offset;
    int length;
  } kFields[] = {{"NAME", 'C', 1, 44},   {"CODE", 'V', 301, 20}, {"RAW", 'Q', 321, 6},
                 {"NOTES", 'M', 327, 4}, {"PIC", 'P', 331, 4},   {"BLOB", 'W', 335, 4},
                 {"QTY", 'N', 339, 5},   {"_NullFlags", '0', 344, 1}};
  for (size_t i = 0; i < 8; ++i) {
    const uint8_t* d = bytes.data() + 32 * (i + 1);
    SCOPED_TRACE(kFields[i].name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d)), kFields[i].name);
    EXPECT_EQ(d[11], kFields[i].type);
    EXPECT_EQ(GetLE32(d + 12), kFields[i].offset);
    EXPECT_EQ(d[16], kFields[i].length);
  }
  EXPECT_EQ(bytes[32 * 8 + 18], 0x05);  // system column, binary
  for (int binary : {3, 5, 6}) EXPECT_EQ(bytes[32 * binary + 18], 0x04) << binary;  // Q, P, W: no code page

  TxbFoxFile t(dir_.File("v.dbf"), false, true);
  // The _NullFlags column is found as field 8.
  EXPECT_EQ(t.NullFlagsField(), 8);
  t.BlankRecord();
  EXPECT_EQ(t.FieldBytes(8), "\x03");  // both values empty: both length bits
  t.SetText(2, "abc");
  t.SetText(3, "raw123");
  t.WriteMemo(6, std::string("\x00\xFF", 2));
  // Field 6, with data written, shows the upper-case marker; the empty binary memo in field 5
  // shows the lower-case one.
  EXPECT_EQ(t.GetDisplayText(6), "--BINARY--");
  EXPECT_EQ(t.GetDisplayText(5), "--binary--");
  t.AppendRecord();
  t.GotoRecord(1);
  EXPECT_EQ(t.GetText(2), "abc");
  // CODE holds 3 of its 20 bytes and RAW all 6, so only one of the two length bits stays set.
  EXPECT_EQ(t.FieldBytes(8), "\x01");
  EXPECT_EQ(t.ReadMemo(6), std::string("\x00\xFF", 2));
  // PIC was never written, so it points at no block.
  EXPECT_EQ(t.MemoBlock(5), 0u);
}

TEST_F(TableBuilderTest, TextHeldMemoBlocksAreBlankWithoutAMemo) {
  // Other readers take "         0" for a pointer to block 0, the memo
  // file's header; ten blanks are "no memo" to all of them.
  const struct {
    TCreateDbfType type;
    uint8_t version;
    std::vector<std::string> fields;
  } kCases[] = {{TCreateDbfType::DbaseIII, 0x83, {"NOTES;M;10;0"}},
                {TCreateDbfType::DbaseIV, 0x8B, {"NOTES;M;10;0", "BIN;B;10;0"}},
                {TCreateDbfType::FoxPro2, 0xF5, {"NOTES;M;10;0", "OLE;G;10;0", "PIC;P;10;0"}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.version);
    std::string path = CreateDbfTable(dir_.File("m.dbf"), c.type, c.fields);
    TxbFoxFile t(path, false, true);
    EXPECT_EQ(t.Version(), c.version);
    const int n = t.FieldCount();
    t.BlankRecord();
    // A blank record fills every text-held memo pointer with ten blanks.
    for (int f = 1; f <= n; ++f) EXPECT_EQ(t.FieldBytes(f), std::string(10, ' ')) << f;
    for (int f = 1; f <= n; ++f) EXPECT_NE(t.WriteMemo(f, "gone soon"), 0u);
    EXPECT_EQ(t.GetDisplayText(n), c.version == 0x83 ? "---MEMO---" : "--BINARY--");
    // Writing an empty memo returns block 0 and puts the blanks back, which the on-disk check
    // after the append confirms.
    for (int f = 1; f <= n; ++f) EXPECT_EQ(t.WriteMemo(f, ""), 0u);
    t.AppendRecord();
    auto bytes = ReadFileBytes(path);
    // Record 1 starts one flag byte past the header, followed by n pointers of 10 bytes each.
    EXPECT_EQ(std::string(bytes.begin() + t.HeaderLength() + 1, bytes.begin() + t.HeaderLength() + 1 + 10 * n),
              std::string(10 * static_cast<size_t>(n), ' '));
    // dBase descriptors keep bytes 12..15 at 0.
    if (c.version != 0xF5) {
      EXPECT_EQ(GetLE32(bytes.data() + 32 + 12), 0u);
    }
  }
}

TEST_F(TableBuilderTest, EveryFamilyOpensInTheEngine) {
  const struct {
    TCreateDbfType type;
    uint8_t version;
    int codePage;
    uint8_t driver;
  } kCases[] = {{TCreateDbfType::DbaseIII, 0x83, 437, 1},
                {TCreateDbfType::DbaseIV, 0x8B, 850, 55},
                {TCreateDbfType::FoxPro2, 0xF5, 1252, 3},
                {TCreateDbfType::VFP3, 0x30, 1251, 201}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.version);
    std::string path = CreateDbfTable(dir_.File("all.dbf"), c.type,
                                      {"NAME;C;20;0", "PRICE;N;10;2", "BORN;D;8;0", "OK;L;1;0", "NOTES;M;10;0"},
                                      c.codePage);
    TxbFoxFile t(path, false, true);
    EXPECT_EQ(t.Version(), c.version);
    // The language driver byte and the reported code page follow the code page passed to
    // CreateDbfTable.
    EXPECT_EQ(t.LanguageDriver(), c.driver);
    EXPECT_EQ(t.CodePage(), c.codePage);
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_EQ(t.FieldCount(), 5);
    EXPECT_FALSE(t.MemoMissing());
    t.BlankRecord();
    t.SetText(1, "Alice");
    t.SetNumber(2, 12.5);
    t.WriteMemo(5, "memo text");
    t.AppendRecord();
    t.GotoRecord(1);
    // C values come back padded with blanks to the full width of 20.
    EXPECT_EQ(t.GetText(1), "Alice               ");
    EXPECT_EQ(t.GetNumber(2), 12.5);
    EXPECT_EQ(t.ReadMemo(5), "memo text");
  }
}

TEST_F(TableBuilderTest, FieldLines) {
  const struct {
    const char* line;
    bool ok;
    const char* name;
    char type;
    int width, decimals;
  } kCases[] = {
      {"NOTES;M;10;0", true, "NOTES", 'M', 10, 0}, {" price ; n ; 10 ; 2 ", true, "price", 'N', 10, 2},
      {"D;D", true, "D", 'D', 0, 0},                {";C;10;0", false},
      {"NAME", false},                              {"NAME;CC;10;0", false},
      {"NAME;C;ten;0", false},                      {"NAME;C;-1;0", false},
      {"NAME;C;1;0;9", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    if (!c.ok) {
      // Each malformed line throws with err::kMessageOnly: an empty name, no type, a two-letter
      // type, a width that is not a number, a negative width, or a fifth part.
      EXPECT_ENGINE_ERROR(ParseFieldLine(c.line), err::kMessageOnly);
      continue;
    }
    // Parts are trimmed, the type is upper-cased, the name keeps its case, and width and decimals
    // default to 0 when missing.
    TxbFieldLine f = ParseFieldLine(c.line);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.type, c.type);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.decimals, c.decimals);
  }
}

}  // namespace
}  // namespace kelmora
