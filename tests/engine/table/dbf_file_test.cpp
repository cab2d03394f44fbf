#include "engine/table/dbf_file.h"

#include <gtest/gtest.h>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/table/fox_file.h"
#include "engine/values/code_page.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::DbfImage;
using test::TempDir;

class DbfFileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEngineLocale(TxbLocaleSettings{}); }
  void TearDown() override { SetEngineLocale(TxbLocaleSettings{}); }
  TempDir dir_;
};

// A dBase level 7 image: 68-byte header, 48-byte descriptors.
std::vector<uint8_t> Level7Image(uint8_t version) {
  const int fields = 2;
  const int headerLength = 68 + 48 * fields + 1;
  std::vector<uint8_t> b(headerLength, 0);
  b[0] = version;
  PutLE16(&b[8], headerLength);
  PutLE16(&b[10], 1 + 20 + 8);
  const char* names[] = {"A_LONG_FIELD_NAME", "RAWBYTES"};
  const char types[] = {'C', 'O'};
  const int lengths[] = {20, 8};
  for (int f = 0; f < fields; ++f) {
    uint8_t* d = &b[68 + 48 * f];
    std::memcpy(d, names[f], strlen(names[f]));
    d[32] = types[f];
    d[33] = lengths[f];
  }
  b[headerLength - 1] = 0x0D;
  std::string rec = " hello               " + std::string(8, '\0');
  b.insert(b.end(), rec.begin(), rec.end());
  return b;
}

TEST_F(DbfFileTest, EverySupportedVersionOpens) {
  const struct {
    uint8_t version;
    TxbMemoKind memo;
    TxbIndexKind index;
    bool vfp, fox, dbase4;
  } kCases[] = {
      {0x02, TxbMemoKind::kNone, TxbIndexKind::kOther, false, false, false},
      {0x03, TxbMemoKind::kNone, TxbIndexKind::kOther, false, false, false},
      {0x04, TxbMemoKind::kNone, TxbIndexKind::kMdx, false, false, true},
      {0x05, TxbMemoKind::kNone, TxbIndexKind::kMdx, false, false, true},
      {0x30, TxbMemoKind::kFpt, TxbIndexKind::kCdx, true, true, false},
      {0x31, TxbMemoKind::kFpt, TxbIndexKind::kCdx, true, true, false},
      {0x32, TxbMemoKind::kFpt, TxbIndexKind::kCdx, true, true, false},
      {0x43, TxbMemoKind::kNone, TxbIndexKind::kMdx, false, false, true},
      {0x63, TxbMemoKind::kNone, TxbIndexKind::kMdx, false, false, true},
      {0x83, TxbMemoKind::kDbt, TxbIndexKind::kOther, false, false, false},
      {0x8B, TxbMemoKind::kDbt, TxbIndexKind::kMdx, false, false, true},
      {0x8C, TxbMemoKind::kDbt, TxbIndexKind::kMdx, false, false, true},
      {0x8E, TxbMemoKind::kDbt, TxbIndexKind::kMdx, false, false, true},
      {0xCB, TxbMemoKind::kDbt, TxbIndexKind::kMdx, false, false, true},
      {0xF5, TxbMemoKind::kFpt, TxbIndexKind::kCdx, false, true, false},
      {0xFB, TxbMemoKind::kNone, TxbIndexKind::kOther, false, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.version));
    std::string path;
    if (IsDbaseLevel7Version(c.version)) {
      auto image = Level7Image(c.version);
      image[28] = 0x01;  // production index flag
      path = dir_.Write("t.dbf", image);
    } else {
      path = dir_.Write("t.dbf", DbfImage(c.version)
                                     .Field("NAME", 'C', 20)
                                     .Field("RAWBYTES", 'C', 8)
                                     .Flags(0x03)  // production index, memo (VFP)
                                     .Record({"hello", ""})
                                     .Build());
    }
    TxbFoxFile t(path, true, false);
    EXPECT_EQ(t.Version(), c.version);
    EXPECT_EQ(t.IsVfp(), c.vfp);
    EXPECT_EQ(t.IsFoxFamily(), c.fox);
    EXPECT_EQ(t.IsDbase4Family(), c.dbase4);
    EXPECT_EQ(t.MemoKind(), c.memo);
    EXPECT_EQ(t.MemoKind() != TxbMemoKind::kNone, t.MemoMissing());
    EXPECT_EQ(t.ProductionIndexKind(), c.index);
    EXPECT_TRUE(t.ProductionIndexMissing());
    ASSERT_EQ(t.FieldCount(), 2);
    EXPECT_EQ(t.FieldLength(1), 20);
    EXPECT_EQ(t.FieldOffset(2), 21);
    EXPECT_EQ(t.RecordCount(), 1);
    t.GotoRecord(1);
    EXPECT_EQ(t.GetText(1), "hello               ");
    if (IsDbaseLevel7Version(c.version)) {
      EXPECT_EQ(t.FieldName(1), "A_LONG_FIE");  // the first ten characters
      EXPECT_EQ(t.FieldType(2), 'O');           // a double here, not a binary memo
    }
  }
}

TEST_F(DbfFileTest, UntrustedHeadersFailWith1001AndWriteNothing) {
  auto good = DbfImage(0x03).Field("NAME", 'C', 10).Field("N", 'N', 5).Record({"x", "1"}).Build();
  auto vfp = DbfImage(0x30).Field("NAME", 'C', 10).Record({"x"}).Build();
  const struct {
    const char* what;
    std::vector<uint8_t> image;
  } kCases[] = {
      {"unknown version byte", [&] { auto b = good; b[0] = 0x07; return b; }()},
      {"record length 0", [&] { auto b = good; PutLE16(&b[10], 0); return b; }()},
      {"header length below one descriptor terminator", [&] { auto b = good; PutLE16(&b[8], 20); return b; }()},
      {"header length past the end of the file", [&] { auto b = good; PutLE16(&b[8], 0xFFFF); return b; }()},
      {"fields longer than the record", [&] { auto b = good; PutLE16(&b[10], 8); return b; }()},
      {"C field with a huge high length byte", [&] { auto b = good; b[32 + 17] = 0xFF; return b; }()},
      // The record length must be exactly the deletion flag plus the fields.
      {"record length one too big", [&] { auto b = good; PutLE16(&b[10], 17); return b; }()},
      {"record length 65535", [&] { auto b = good; PutLE16(&b[10], 0xFFFF); return b; }()},
      {"field of length 0", [&] { auto b = good; b[64 + 16] = 0; PutLE16(&b[10], 11); return b; }()},
      // The header length must end where the descriptors end.
      {"header length one too big", [&] { auto b = good; PutLE16(&b[8], 32 * 3 + 2); return b; }()},
      {"header length one too small", [&] { auto b = good; PutLE16(&b[8], 32 * 3); return b; }()},
      {"header length a descriptor too big",
       [&] { auto b = good; PutLE16(&b[8], 32 * 4 + 1); return b; }()},
      {"VFP header too short for its backlink", [&] { auto b = vfp; PutLE16(&b[8], 32 + 32 + 1); return b; }()},
      {"file shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"empty file", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string path = dir_.Write("bad.dbf", c.image);
    EXPECT_ENGINE_ERROR(TxbFoxFile(path, true, true), err::kHeaderInvalid);
    EXPECT_EQ(test::ReadFileBytes(path), c.image);
  }
}

TEST_F(DbfFileTest, RecordCountComesFromTheFileSize) {
  DbfImage img(0x03);
  img.Field("ID", 'N', 4);
  for (int i = 0; i < 99; ++i) img.Record({std::to_string(i)});
  auto bytes = img.StoredCount(100).NoEofMarker().Build();
  bytes.resize(bytes.size() - 2);  // part of the 99th record
  std::string path = dir_.Write("t.dbf", bytes);
  {
    TxbFoxFile t(path, false, true);
    EXPECT_EQ(t.RecordCount(), 98);
    t.GotoRecord(5);
    t.WriteRecord(5);
  }
  EXPECT_EQ(GetLE32(&dir_.Read("t.dbf")[4]), 98u);
}

TEST_F(DbfFileTest, LayoutEdges) {
  // One pad byte after the terminator still means four fields.
  auto padded = DbfImage(0x03).Field("A", 'C', 1).Field("B", 'C', 1).Field("C", 'C', 1).Field("D", 'C', 1)
                    .ExtraHeaderBytes(1).Build();
  EXPECT_EQ(TxbFoxFile(dir_.Write("p.dbf", padded), true, false).FieldCount(), 4);
  // A C field of 300 bytes: low byte 44, high byte 1; the next field 300 bytes on.
  auto wide = DbfImage(0x03).Field("MEMO", 'C', 300).Field("AFTER", 'C', 2).Build();
  EXPECT_EQ(wide[32 + 16], 44);
  EXPECT_EQ(wide[32 + 17], 1);
  TxbFoxFile t(dir_.Write("w.dbf", wide), true, false);
  EXPECT_EQ(t.FieldLength(1), 300);
  EXPECT_EQ(t.FieldDecimals(1), 0);
  EXPECT_EQ(t.FieldOffset(2), 301);
}

TEST_F(DbfFileTest, WritersQuirksThatMustNotLoseFields) {
  // A FoxPro 2 table with a 263-byte area after the terminator (as some
  // writers make them) used to show that area as eight empty fields.
  auto fox = DbfImage(0xF5).Field("NAME", 'C', 10).Field("NOTES", 'M', 10).ExtraHeaderBytes(263).Build();
  TxbFoxFile f(dir_.Write("f.dbf", fox), true, false);
  EXPECT_EQ(f.FieldCount(), 2);
  // A VFP table with a memo field but the memo flag clear still has its FPT.
  auto vfp = DbfImage(0x30).Field("NOTES", 'M', 4).Build();
  dir_.Write("v.fpt", std::vector<uint8_t>(512, 0));
  TxbFoxFile v(dir_.Write("v.dbf", vfp), true, false);
  EXPECT_EQ(v.MemoKind(), TxbMemoKind::kFpt);
  EXPECT_FALSE(v.MemoMissing());
}

TEST_F(DbfFileTest, MovingPastTheEnds) {
  auto img = DbfImage(0x03).Field("ID", 'N', 3).Record({"1"}).Record({"2"}).Build();
  TxbFoxFile t(dir_.Write("t.dbf", img), true, false);
  t.GotoRecord(kGoLast);
  EXPECT_EQ(t.RecNo(), 2);
  t.GotoRecord(3);  // one past the end: end of file, no error
  EXPECT_TRUE(t.IsEof());
  EXPECT_ENGINE_ERROR(t.GotoRecord(4), err::kBeyondEof);
  EXPECT_ENGINE_ERROR(t.GotoRecord(-9), err::kBeyondEof);
  t.GotoRecord(kGoFirst);
  t.GotoRecord(kGoPrior);
  EXPECT_TRUE(t.IsBof());
  EXPECT_EQ(t.RecNo(), 1);

  TxbFoxFile empty(dir_.Write("e.dbf", DbfImage(0x03).Field("ID", 'N', 3).Build()), true, false);
  for (int32_t move : {kGoFirst, kGoLast, kGoNext}) {
    empty.GotoRecord(move);
    EXPECT_TRUE(empty.IsEof());
    EXPECT_TRUE(empty.IsBof());
  }
}

TEST_F(DbfFileTest, ReadingLeavesTheFileByteIdentical) {
  auto img = DbfImage(0x8B).Field("NAME", 'C', 10).Field("BORN", 'D', 8).Record({"Ann", "19991231"})
                 .Record({"Bob", "20000101"}, true).Build();
  std::string path = dir_.Write("t.dbf", img);
  for (bool writable : {false, true}) {
    TxbFoxFile t(path, true, writable);
    for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext))
      for (int f = 1; f <= t.FieldCount(); ++f) t.GetDisplayText(f);
    t.Flush();
  }
  EXPECT_EQ(test::ReadFileBytes(path), img);
}

TEST_F(DbfFileTest, WritingKeepsHeaderCurrent) {
  std::string path = dir_.Write("t.dbf", DbfImage(0xFB).Field("NAME", 'C', 10).Record({"x"}).Build());
  {
    TxbFoxFile t(path, true, true);
    t.BlankRecord();
    t.SetText(1, "appended");
    t.AppendRecord();
    EXPECT_EQ(t.RecNo(), 2);
    t.GotoRecord(1);
    t.DeleteRecord();
    t.GotoRecord(2);
    t.RecallRecord();
  }
  auto bytes = dir_.Read("t.dbf");
  EXPECT_EQ(bytes[0], 0x03);          // FoxBASE+ tables are written as version 3
  EXPECT_GE(bytes[1], 126);           // years since 1900: 2026 and later
  EXPECT_EQ(GetLE32(&bytes[4]), 2u);
  EXPECT_NE(GetLE32(&bytes[16]), 0u);  // write stamp
  EXPECT_EQ(bytes.back(), 0x1A);       // end-of-file marker after the appended record
  const size_t rec1 = GetLE16(&bytes[8]);
  EXPECT_EQ(bytes[rec1], '*');
  EXPECT_EQ(bytes[rec1 + 11], ' ');
  EXPECT_EQ(std::string(bytes.begin() + rec1 + 12, bytes.begin() + rec1 + 20), "appended");
}

TEST_F(DbfFileTest, Passwords) {
  auto img = DbfImage(0x03).Field("NAME", 'C', 10).Field("CITY", 'C', 6).Password("secret")
                 .Record({"Alice", "Oslo"}).Build();
  std::string path = dir_.Write("enc.dbf", img);
  {
    TxbFoxFile t(path, true, true, "secret");
    EXPECT_TRUE(t.IsEncrypted());
    EXPECT_EQ(t.FieldName(1), "NAME");
    t.GotoRecord(1);
    EXPECT_EQ(t.GetText(2), "Oslo  ");
    t.SetText(2, "Bergen");
    t.WriteRecord(1);
  }
  EXPECT_EQ(TxbFoxFile(path, true, false, "secret").GetText(0), "");
  {
    TxbFoxFile t(path, true, false, "secret");
    t.GotoRecord(1);
    EXPECT_EQ(t.GetText(2), "Bergen");
  }
  EXPECT_ENGINE_ERROR(TxbFoxFile(path, true, false, "wrong"), err::kInvalidPassword);
  EXPECT_ENGINE_ERROR(TxbFoxFile(path, true, false), err::kNoPassword);
  std::string plain = dir_.Write("plain.dbf", DbfImage(0x03).Field("A", 'C', 1).Build());
  EXPECT_ENGINE_ERROR(TxbFoxFile(plain, true, false, "secret"), err::kPasswordForUnencrypted);
}

TEST_F(DbfFileTest, VfpBacklinkDecidesContainerMembership) {
  auto loose = DbfImage(0x30).Field("A", 'C', 1).Build();
  auto member = DbfImage(0x30).Field("A", 'C', 1).Backlink("..\\data\\sales.dbc").Build();
  EXPECT_FALSE(TxbFoxFile(dir_.Write("a.dbf", loose), true, false).IsContainerMember());
  TxbFoxFile m(dir_.Write("b.dbf", member), true, false);
  EXPECT_TRUE(m.IsContainerMember());
  EXPECT_EQ(m.Backlink()[0], '.');
}

TEST_F(DbfFileTest, CodePage) {
  // From the language driver.
  auto withDriver = DbfImage(0x03).Field("A", 'C', 5).LanguageDriver(0x65).Build();
  TxbFoxFile d(dir_.Write("d.dbf", withDriver), true, false);
  EXPECT_EQ(d.CodePage(), 866);
  EXPECT_TRUE(d.IsOem());
  // Detected: OEM text in a table without a driver byte...
  auto oem = DbfImage(0x03).Field("NAME", 'C', 10).Record({"M\x81ller"}).Record({"\x84\x94\x81xx"}).Build();
  EXPECT_EQ(TxbFoxFile(dir_.Write("o.dbf", oem), true, false).CodePage(), 437);
  // ...ANSI text...
  auto ansi = DbfImage(0x03).Field("NAME", 'C', 10).Record({"\xE4\xF6\xFC"}).Build();
  EXPECT_EQ(TxbFoxFile(dir_.Write("a.dbf", ansi), true, false).CodePage(), 1252);
  // ...and the defaults when nothing decides.
  auto ascii = DbfImage(0x30).Field("NAME", 'C', 10).Record({"plain"}).Build();
  EXPECT_EQ(TxbFoxFile(dir_.Write("v.dbf", ascii), true, false).CodePage(), 1252);
  auto ascii3 = DbfImage(0x03).Field("NAME", 'C', 10).Record({"plain"}).Build();
  EXPECT_EQ(TxbFoxFile(dir_.Write("p.dbf", ascii3), true, false).CodePage(), 437);
  // Cyrillic program locale: 866 against 1251 by the character ranges.
  SetEngineLocale(LocaleFromName("ru_RU.UTF-8"));
  auto cyr = DbfImage(0x03).Field("NAME", 'C', 10).Record({"\x8F\xE0\xA8\xA2\xA5\xE2"}).Build();
  EXPECT_EQ(TxbFoxFile(dir_.Write("c.dbf", cyr), true, false).CodePage(), 866);
}

// A .cpg file beside the table, as GIS programs write it, names the code
// page when the language driver byte is 0; otherwise the driver decides.
TEST_F(DbfFileTest, CodePageFileBesideTheTable) {
  auto text = [](const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); };
  // OEM text by the data: what is decided without a usable .cpg file.
  auto oem = DbfImage(0x03).Field("NAME", 'C', 10).Record({"\x84\x94\x81xx"});
  const struct {
    const char* cpg;
    uint8_t driver;
    int codePage;
  } kCases[] = {
      {"1251\n", 0, 1251},
      {"CP1251", 0, 1251},
      {"\xEF\xBB\xBFUTF-8\r\n", 0, kUtf8CodePage},
      {"ISO-8859-1", 0, 28591},
      {"88595", 0, 28595},
      {"CP1251", 0x65, 866},     // the driver wins
      {"no such page", 0, 437},  // ignored: detected from the data
      {"99999", 0, 437},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cpg);
    TempDir dir;
    std::string path = dir.Write("t.dbf", DbfImage(oem).LanguageDriver(c.driver).Build());
    dir.Write("T.CPG", text(c.cpg));  // found whatever its case
    TxbFoxFile t(path, true, false);
    EXPECT_EQ(t.CodePage(), c.codePage);
    EXPECT_EQ(t.IsOem(), c.codePage == 437 || c.codePage == 866);
  }
}

TEST_F(DbfFileTest, SettingTheCodePageWritesTheFamilyDriver) {
  std::string p3 = dir_.Write("t3.dbf", DbfImage(0x03).Field("A", 'C', 1).Build());
  std::string p4 = dir_.Write("t4.dbf", DbfImage(0x8B).Field("A", 'C', 1).Build());
  TxbFoxFile(p3, false, true).SetCodePage(1251);
  TxbFoxFile(p4, false, true).SetCodePage(1252);
  EXPECT_EQ(dir_.Read("t3.dbf")[29], 201);
  EXPECT_EQ(dir_.Read("t4.dbf")[29], 87);
  TxbFoxFile t(p3, true, false);
  EXPECT_EQ(t.CodePage(), 1251);
  EXPECT_FALSE(t.IsOem());
}

TEST_F(DbfFileTest, CompanionFilesFoundIgnoringCase) {
  auto img = DbfImage(0xF5).Field("A", 'C', 1).Flags(0x01).Build();
  std::string path = dir_.Write("Orders.dbf", img);
  dir_.Write("ORDERS.FPT", std::vector<uint8_t>(512, 0));
  TxbFoxFile t(path, true, false);
  EXPECT_FALSE(t.MemoMissing());
  EXPECT_EQ(t.MemoPath(), dir_.File("ORDERS.FPT"));
  EXPECT_TRUE(t.ProductionIndexMissing());
  EXPECT_EQ(t.ProductionIndexPath(), dir_.File("Orders.cdx"));  // a new one takes the table's case style
  EXPECT_EQ(t.ProductionIndexName(), "Orders.cdx");
  // The table name itself: no extension means .dbf, found ignoring case.
  TxbFoxFile byStem(dir_.File("orders"), true, false);
  EXPECT_EQ(byStem.FileName(), path);
}

TEST_F(DbfFileTest, RenameFieldAndWriteDefinitions) {
  std::string path = dir_.Write("t.dbf", DbfImage(0x03).Field("OLD", 'C', 4).Build());
  {
    TxbFoxFile t(path, false, true);
    t.RenameField(1, "A_VERY_LONG_NAME");
    t.WriteFieldDefinitions();
    EXPECT_ENGINE_ERROR(t.RenameField(2, "X"), err::kMessageOnly);
    EXPECT_ENGINE_ERROR(t.RenameField(1, ""), err::kMessageOnly);
  }
  EXPECT_EQ(TxbFoxFile(path, true, false).FieldName(1), "A_VERY_LON");
}

// One-pass scans read ahead in blocks of 4 MiB; a read-only handle reads
// the next block on a thread of its own while this one is decoded, and
// reads each record where it lies in the block. Every way of reaching the
// record must still see the file's bytes, and changes made to the record in
// memory must never leak into the block.
TEST_F(DbfFileTest, ReadAheadScansSeeEveryRecordAsWritten) {
  const int kPerBlock = (4 << 20) / 300;  // 300-byte records: 13981 to a block
  const int kRecords = 2 * kPerBlock + 100;
  auto build = [&](const std::string& password) {
    DbfImage img(0x03);
    img.Field("ID", 'N', 6).Field("AMOUNT", 'N', 9, 2).Field("BORN", 'D', 8).Field("OK", 'L', 1)
        .Field("PAD", 'C', 275);
    if (!password.empty()) img.Password(password);
    for (int i = 1; i <= kRecords; ++i)
      img.Record({std::to_string(i), std::to_string(i) + ".25", "2000010" + std::to_string(1 + i % 9),
                  i % 2 ? "T" : "F", "row " + std::to_string(i)});
    return img.Build();
  };
  auto expectRecord = [](const TxbFoxFile& t, int i) {
    ASSERT_EQ(t.RecNo(), i);
    EXPECT_EQ(t.GetNumber(1), i);
    EXPECT_EQ(t.GetNumber(2), i + 0.25);
    EXPECT_EQ(t.GetDate(3), TxbDBFDate::FromYmd(2000, 1, 1 + i % 9));
    EXPECT_EQ(t.GetLogical(4), i % 2 == 1);
    EXPECT_EQ(t.GetText(5).substr(0, 12), ("row " + std::to_string(i) + "        ").substr(0, 12));
  };
  const std::string plain = dir_.Write("plain.dbf", build(""));
  const std::string secret = dir_.Write("secret.dbf", build("pw"));
  const struct {
    std::string path, password;
    bool writable;
  } kCases[] = {{plain, "", false}, {plain, "", true}, {secret, "pw", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path + (c.writable ? " writable" : " read-only"));
    TxbFoxFile t(c.path, true, c.writable, c.password);
    t.SetReadAhead(true);
    int seen = 0;
    for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext)) expectRecord(t, ++seen);
    EXPECT_EQ(seen, kRecords);
    for (t.GotoRecord(kGoLast); !t.IsBof(); t.GotoRecord(kGoPrior)) expectRecord(t, seen--);
    EXPECT_EQ(seen, 0);
    for (int i : {2 * kPerBlock, 2, kRecords - 1, kPerBlock, kPerBlock + 1, kRecords, 2 * kPerBlock + 1}) {
      t.GotoRecord(i);
      expectRecord(t, i);
    }

    // A change in memory is the record's own until the next read.
    t.GotoRecord(5);
    t.SetText(5, "changed");
    t.RecordBuffer()[1] = '9';
    EXPECT_EQ(t.GetText(5).substr(0, 7), "changed");
    t.GotoRecord(6);
    t.GotoRecord(5);
    expectRecord(t, 5);

    // Turning read-ahead off keeps the current record.
    t.GotoRecord(kPerBlock + 5);
    t.SetReadAhead(false);
    expectRecord(t, kPerBlock + 5);
    t.GotoRecord(kGoNext);
    expectRecord(t, kPerBlock + 6);
  }
  EXPECT_EQ(test::ReadFileBytes(plain), build(""));
}

// What a scan costs in reads of its own: a forward scan of a read-only
// table reads only its first block itself (the others come from the
// thread reading ahead), and a backward scan reads each block once, not a
// block for every record.
TEST_F(DbfFileTest, ReadAheadReadsEachBlockOnce) {
  class CountingTable : public TxbFoxFile {
   public:
    using TxbFoxFile::TxbFoxFile;
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
      bytesRead += count;
      return TxbFoxFile::ReadAt(offset, buffer, count);
    }
    int64_t bytesRead = 0;
  };
  const int kPerBlock = (4 << 20) / 100;
  const int kRecords = 3 * kPerBlock + 10;
  DbfImage img(0x03);
  img.Field("ID", 'N', 8).Field("TAG", 'C', 91);
  for (int i = 1; i <= kRecords; ++i) img.Record({std::to_string(i), "x"});
  const std::string path = dir_.Write("t.dbf", img.Build());
  const int64_t kBlockBytes = int64_t{kPerBlock} * 100;

  CountingTable t(path, true, false);
  t.SetReadAhead(true);
  t.bytesRead = 0;
  int seen = 0;
  for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext)) ASSERT_EQ(t.GetNumber(1), ++seen);
  EXPECT_EQ(seen, kRecords);
  EXPECT_LT(t.bytesRead, 2 * kBlockBytes);  // the first block and the header, read again at the top

  t.bytesRead = 0;
  for (t.GotoRecord(kGoLast); !t.IsBof(); t.GotoRecord(kGoPrior)) ASSERT_EQ(t.GetNumber(1), seen--);
  EXPECT_EQ(seen, 0);
  EXPECT_LE(t.bytesRead, int64_t{kRecords} * 100 + kBlockBytes);
}

// The block read ahead on the scan's own thread must never outlive the file
// it was read from, nor hide what the table is now: a table reopened after
// its file was replaced mid-scan reads the new file, and records appended by
// another handle mid-scan are read when the scan's count includes them.
TEST_F(DbfFileTest, ReadAheadOfTheNextBlockFollowsTheFile) {
  const int kPerBlock = (4 << 20) / 100;
  auto build = [](int records, const std::string& tag) {
    DbfImage img(0x03);
    img.Field("ID", 'N', 8).Field("TAG", 'C', 91);
    for (int i = 1; i <= records; ++i) img.Record({std::to_string(i), tag});
    return img.Build();
  };
  const int kRecords = 2 * kPerBlock + 10;
  const std::string path = dir_.Write("t.dbf", build(kRecords, "old"));
  TxbFoxFile t(path, true, false);
  t.SetReadAhead(true);
  t.GotoRecord(kGoFirst);
  while (t.RecNo() < kPerBlock + 10) t.GotoRecord(kGoNext);  // the third block is being read ahead
  ASSERT_EQ(t.GetText(2).substr(0, 3), "old");

  // Replaced by a file of the same size and layout: the block read ahead
  // from the old file must not be taken.
  const std::string replacement = dir_.Write("new.dbf", build(kRecords, "new"));
  ASSERT_EQ(std::rename(replacement.c_str(), path.c_str()), 0);
  t.ReopenReplaced("");
  int seen = 0;
  for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext)) {
    ++seen;
    if (t.GetText(2).substr(0, 3) != "new" || t.GetNumber(1) != seen) {
      ADD_FAILURE() << "record " << t.RecNo() << " is \"" << t.GetText(2) << "\"";
      break;
    }
  }
  EXPECT_EQ(seen, kRecords);

  // Appended through a second handle while the short last block is being
  // read ahead: once the header is read again, the scan reads them too.
  TxbFoxFile writer(path, true, true);
  const int kAppended = 50;
  seen = 0;
  for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext)) {
    ++seen;
    if (seen == kPerBlock + 5) {
      for (int i = 0; i < kAppended; ++i) {
        writer.BlankRecord();
        writer.SetNumber(1, 9000000 + i);
        writer.AppendRecord();
      }
      t.ReReadHeader();
    }
    const double expected = seen <= kRecords ? seen : 9000000 + (seen - kRecords - 1);
    if (t.GetNumber(1) != expected) {
      ADD_FAILURE() << "record " << t.RecNo() << " holds " << t.GetNumber(1) << ", not " << expected;
      break;
    }
  }
  EXPECT_EQ(seen, kRecords + kAppended);
}

}  // namespace
}  // namespace kelmora
