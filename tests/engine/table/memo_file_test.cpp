/*
 * Tests the engine's memo stores for dBase III, dBase IV, FoxPro 2 and VFP tables: round trips,
 * block allocation and reuse, reset, damaged files, encryption, locking and finding the memo file.
 * Most tests go through NewTable, which creates and opens a table through TxbFoxFile and writes
 * memos via WriteMemo, which returns the memo's block number, or 0 for empty text. Others build
 * raw memo files with MemoImage and open them with TxbMemo, TxbFXMemo20, TxbMemo4 or OpenMemoFile,
 * passing no table. Most checks read the file bytes afterwards to confirm what reached disk, or
 * that a failed call left the file unchanged.
 */
#include "engine/table/memo_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/table/fox_file.h"
#include "engine/table/table_builder.h"
#include "engine/values/locale.h"
#include "tests/support/dbf_image.h"
#include "tests/support/memo_image.h"

namespace kelmora {
namespace {

using test::DbfImage;
using test::MemoFormat;
using test::MemoImage;
using test::TempDir;

// Returns n repeatable bytes cycling through 23 characters from seed. Bytes(3) is "abc" and byte
// 23 wraps back to the seed, so memos built from different seeds or lengths differ.
std::string Bytes(size_t n, char seed = 'a') {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

// Every byte value twice, 512 bytes in all, including NUL and 0x1A, so a binary memo must keep all
// of them.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s + s;
}

class MemoFileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEngineLocale(TxbLocaleSettings{}); }

  // A new table of the family with NAME C(10), NOTES M and, where the family
  // has one, a binary field PIC (G), and `records` blank records.
  std::unique_ptr<TxbFoxFile> NewTable(TCreateDbfType type, int records = 1, bool shared = false,
                                       const std::string& name = "t.dbf") {
    std::vector<std::string> fields = {"NAME;C;10;0", "NOTES;M;10;0"};
    if (type != TCreateDbfType::DbaseIII) fields.push_back("PIC;G;10;0");
    // Each call recreates the table at the given name and records its path in path_, which tests
    // use to reopen it.
    path_ = CreateDbfTable(dir_.File(name), type, fields);
    auto t = std::make_unique<TxbFoxFile>(path_, shared, true);
    for (int i = 0; i < records; ++i) {
      t->BlankRecord();
      t->AppendRecord();
    }
    // The first record is current only when records were appended.
    if (records) t->GotoRecord(1);
    return t;
  }
  std::string MemoPath(const TxbFoxFile& t) { return t.MemoPath(); }

  TempDir dir_;
  std::string path_;
};

const TCreateDbfType kAllFamilies[] = {TCreateDbfType::DbaseIII, TCreateDbfType::DbaseIV, TCreateDbfType::FoxPro2,
                                        TCreateDbfType::VFP3};

TEST_F(MemoFileTest, RoundTripInEveryFormat) {
  for (TCreateDbfType type : kAllFamilies) {
    SCOPED_TRACE(static_cast<int>(type));
    auto t = NewTable(type, 3);
    // 510 and 511 sit on either side of the dBase III one-block limit (text plus two terminator
    // bytes in 512). The 5000-byte text spans many blocks, and the CRLF pair must survive
    // unchanged.
    const std::string texts[] = {"x", Bytes(510), Bytes(511), Bytes(5000, 'A'), "line 1\r\nline 2"};
    int rec = 1;
    for (const auto& text : texts) {
      // rec % 3 + 1 visits records 2, 3, 1, 2, 3, so records 2 and 3 each receive a second memo
      // over their first.
      t->GotoRecord(rec % 3 + 1);
      ASSERT_GT(t->WriteMemo(2, text), 0u);
      t->WriteRecord(t->RecNo());
      t->GotoRecord(rec % 3 + 1);
      EXPECT_EQ(t->MemoLength(2), text.size());
      EXPECT_EQ(t->ReadMemo(2), text);
      // The size is an in/out buffer limit. For "x" it comes back as 1; for longer text it stays
      // 3.
      uint32_t size = 3;
      char buf[4] = {};
      t->ReadMemo(2, buf, size);
      EXPECT_EQ(size, std::min<size_t>(3, text.size()));
      EXPECT_EQ(std::string(buf, size), text.substr(0, 3));
      ++rec;
    }
    if (type != TCreateDbfType::DbaseIII) {
      t->GotoRecord(1);
      t->WriteMemo(3, AllBytes());
      t->WriteRecord(1);
      // The table is reopened to show that the binary memo was stored on disk.
      t.reset();
      t = std::make_unique<TxbFoxFile>(path_, false, true);
      t->GotoRecord(1);
      EXPECT_EQ(t->ReadMemo(3), AllBytes());
    }
    // The block number is held as 10 characters of text, or 4 binary bytes in VFP.
    t->GotoRecord(2);
    std::string_view raw = t->FieldBytes(2);
    if (type == TCreateDbfType::VFP3) {
      EXPECT_EQ(raw.size(), 4u);
      EXPECT_EQ(GetLE32(reinterpret_cast<const uint8_t*>(raw.data())), t->MemoBlock(2));
    } else {
      EXPECT_EQ(raw.size(), 10u);
      // stoul skips the leading spaces. The space in the first byte shows the number is
      // right-aligned in the field.
      EXPECT_EQ(std::stoul(std::string(raw)), t->MemoBlock(2));
      EXPECT_EQ(raw[0], ' ');
    }
  }
}

TEST_F(MemoFileTest, EmptyFieldsAndEmptyWrites) {
  for (TCreateDbfType type : kAllFamilies) {
    SCOPED_TRACE(static_cast<int>(type));
    auto t = NewTable(type, 1);
    EXPECT_EQ(t->MemoBlock(2), 0u);
    EXPECT_EQ(t->ReadMemo(2), "");
    EXPECT_EQ(t->MemoLength(2), 0u);
    // The memo file size before the empty write, which must not grow it.
    const int64_t size = std::filesystem::file_size(t->MemoPath());
    EXPECT_EQ(t->WriteMemo(2, ""), 0u);  // nothing at all
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(t->MemoPath())), size);
    ASSERT_GT(t->WriteMemo(2, "text"), 0u);
    EXPECT_EQ(t->WriteMemo(2, ""), 0u);  // a field that had a block now holds 0
    EXPECT_EQ(t->MemoBlock(2), 0u);
    EXPECT_EQ(t->ReadMemo(2), "");
  }
}

TEST_F(MemoFileTest, DbaseIIIBlocksAndRewrites) {
  auto t = NewTable(TCreateDbfType::DbaseIII, 1);
  // 510 bytes + 2 terminator bytes fill one block; 511 need two.
  uint32_t a = t->WriteMemo(2, Bytes(510));
  EXPECT_EQ(a, 1u);
  uint32_t b = t->WriteMemo(2, "");
  EXPECT_EQ(b, 0u);
  b = t->WriteMemo(2, Bytes(511));
  EXPECT_EQ(b, 2u);
  uint32_t c = t->WriteMemo(2, "");
  c = t->WriteMemo(2, "z");
  EXPECT_EQ(c, 4u);
  // Longer text that still fits its blocks stays in place.
  EXPECT_EQ(t->WriteMemo(2, Bytes(400)), 4u);
  // Text that needs more blocks moves to the end; the old block stays behind.
  EXPECT_EQ(t->WriteMemo(2, Bytes(600)), 5u);
  EXPECT_EQ(t->ReadMemo(2), Bytes(600));
  auto bytes = test::ReadFileBytes(t->MemoPath());
  EXPECT_EQ(bytes.size(), 7u * 512);
  // The header's first little-endian word is the next free block: 7, just past the 600-byte memo's
  // blocks 5 and 6.
  EXPECT_EQ(GetLE32(bytes.data()), 7u);
  // The text starts at the block's first byte, so its two 0x1A terminators sit at offsets 600 and
  // 601 of block 5.
  EXPECT_EQ(bytes[5 * 512 + 600], 0x1A);
  EXPECT_EQ(bytes[5 * 512 + 601], 0x1A);
}

TEST_F(MemoFileTest, DbaseIVFreeChainReusesBlocks) {
  auto t = NewTable(TCreateDbfType::DbaseIV, 10);
  // Ten memos of three blocks each (1500 + 8 bytes).
  for (int r = 1; r <= 10; ++r) {
    t->GotoRecord(r);
    t->WriteMemo(2, Bytes(1500, static_cast<char>('a' + r)));
    t->WriteRecord(r);
  }
  const auto grown = std::filesystem::file_size(t->MemoPath());
  // Each 1508-byte memo takes 3 blocks. Ten memos make 30 blocks, plus header block 0, for 31.
  EXPECT_EQ(grown, 31u * 512);

  // Shrinking memo 1 keeps its first block and frees the other two.
  t->GotoRecord(1);
  uint32_t first = t->MemoBlock(2);
  EXPECT_EQ(t->WriteMemo(2, "short"), first);
  t->WriteRecord(1);
  auto bytes = test::ReadFileBytes(t->MemoPath());
  // The freed run is recorded in its own first block, with the run length in the word at byte 4.
  EXPECT_EQ(GetLE32(bytes.data()), first + 1);                 // chain head: the remainder
  EXPECT_EQ(GetLE32(bytes.data() + (first + 1) * 512 + 4), 2u);  // two blocks long

  // Delete memos 2..5 and write new memos of many sizes: all fit in freed runs.
  for (int r = 2; r <= 5; ++r) {
    t->GotoRecord(r);
    t->WriteMemo(2, "");
    t->WriteRecord(r);
  }
  // With the 8-byte header these need 2, 2, 1, 3, 3 and 1 blocks. r cycles 2, 3, 4, 5, 2, 3, so
  // records 2 and 3 end with the last two texts. The memos that were shrunk or deleted freed 14
  // blocks.
  const std::string fresh[] = {Bytes(1000), Bytes(900), Bytes(20), Bytes(1500), Bytes(1200), Bytes(300)};
  int r = 2;
  for (const auto& text : fresh) {
    t->GotoRecord(r);
    t->WriteMemo(2, text);
    t->WriteRecord(r);
    r = r == 5 ? 2 : r + 1;
  }
  EXPECT_EQ(std::filesystem::file_size(t->MemoPath()), grown);
  // Every memo still reads back.
  for (int k = 6; k <= 10; ++k) {
    t->GotoRecord(k);
    EXPECT_EQ(t->ReadMemo(2), Bytes(1500, static_cast<char>('a' + k)));
  }
  t->GotoRecord(2);
  EXPECT_EQ(t->ReadMemo(2), Bytes(1200));
  t->GotoRecord(3);
  EXPECT_EQ(t->ReadMemo(2), Bytes(300));
  t->GotoRecord(1);
  EXPECT_EQ(t->ReadMemo(2), "short");
}

TEST_F(MemoFileTest, DbaseIIITextsOfEverySizeReadWhole) {
  // The end of a dBase III text is found by reading ahead of it in growing
  // steps; texts ending on either side of each step's edge read back whole,
  // also cut short by a size limit, and a text left without its end marker
  // runs to the end of the file.
  const size_t sizes[] = {1, 511, 512, 4095, 4096, 4097, 12287, 12288, 70000, 300000};
  MemoImage img(MemoFormat::kDbaseIII);
  std::vector<uint32_t> blocks;
  for (size_t n : sizes) blocks.push_back(img.Memo(Bytes(n)));
  std::vector<uint8_t> bytes = img.Build();
  // This is the first block past the built memos, rounded up, so 1000 bytes give block 2. The
  // unterminated tail starts there.
  const uint32_t open = static_cast<uint32_t>((bytes.size() + 511) / 512);
  bytes.resize(static_cast<size_t>(open) * 512, 0);
  const std::string tail = Bytes(9000, 'k');  // no 0x1A after it
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  // No table is passed, and the version byte selects the dBase III reader.
  TxbMemo memo(nullptr, dir_.Write("m.dbt", bytes), 0x83, false, false);
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(memo.Read(blocks[i]), Bytes(sizes[i]));
    EXPECT_EQ(memo.MemoLength(blocks[i]), sizes[i]);
    // BlockCount after a read reports that memo's blocks: text plus two terminator bytes, rounded
    // up. 511 gives 2, and 4096 gives 9.
    EXPECT_EQ(memo.BlockCount(), 0u + (sizes[i] + 2 + 511) / 512);
    // A read capped at 4096 returns only that many leading bytes.
    EXPECT_EQ(memo.Read(blocks[i], 4096), Bytes(std::min<size_t>(sizes[i], 4096)));
    EXPECT_EQ(memo.BlockCount(), 0u + (sizes[i] + 2 + 511) / 512);  // the whole memo's blocks
  }
  EXPECT_EQ(memo.Read(open), tail);
  EXPECT_EQ(memo.MemoLength(open), tail.size());

  // Unterminated texts whose end of file falls on the edge of a read.
  for (size_t size : {4096u, 12288u}) {
    SCOPED_TRACE(size);
    MemoImage only(MemoFormat::kDbaseIII);
    std::vector<uint8_t> file = only.Build();
    file.resize(512, 0);
    const std::string text = Bytes(size, 'q');
    file.insert(file.end(), text.begin(), text.end());
    TxbMemo edge(nullptr, dir_.Write("edge" + std::to_string(size) + ".dbt", file), 0x83, false, false);
    EXPECT_EQ(edge.Read(1), text);
    EXPECT_EQ(edge.MemoLength(1), size);
  }
  EXPECT_ENGINE_ERROR(memo.Read(open + 100), err::kMemoFormat);  // a block past the end
}

TEST_F(MemoFileTest, FptTypesAndBlockSizes) {
  for (uint32_t bs : {1u, 33u, 64u, 512u, 1024u}) {
    SCOPED_TRACE(bs);
    // The sizes include 1 and 33, which do not divide 512, so header rounding is tested.
    MemoImage img(MemoFormat::kFpt, bs);
    uint32_t text = img.Memo("hello");
    // The second argument is the FPT block type: 0 for this picture and 2 for the next memo.
    uint32_t picture = img.Memo("\x01\x02", 0);
    uint32_t other = img.Memo("ignored", 2);
    TxbFXMemo20 memo(nullptr, dir_.Write("m.fpt", img.Build()), 0xF5, false, true);
    EXPECT_EQ(memo.BlockSize(), bs);
    EXPECT_EQ(memo.Read(text), "hello");
    EXPECT_EQ(memo.Read(picture), std::string("\x01\x02"));
    EXPECT_EQ(memo.Read(other), "");  // a type other than 0 or 1 reads as empty
    uint32_t added = memo.Write(0, Bytes(700));
    EXPECT_EQ(memo.Read(added), Bytes(700));
    // Zap: header only, next free block right after the 512-byte header.
    memo.Reset();
    auto bytes = test::ReadFileBytes(memo.FileName());
    EXPECT_EQ(bytes.size(), 512u);
    // The header's big-endian next-free word is the 512-byte header rounded up to whole blocks. A
    // block size of 33 gives 16, 1 gives 512, and 1024 gives 1.
    EXPECT_EQ(GetBE32(bytes.data()), (512 + bs - 1) / bs);
    EXPECT_EQ(GetBE16(bytes.data() + 6), bs);
    uint32_t after = memo.Write(0, "again");
    // The first memo written after the reset lies wholly past the header.
    EXPECT_GE(static_cast<uint64_t>(after) * bs, 512u);
    EXPECT_EQ(memo.Read(after), "again");
    // Byte 6 belongs to the block-size field read above at offset 6, so the write must not have
    // altered it.
    EXPECT_EQ(test::ReadFileBytes(memo.FileName())[6], bytes[6]);  // header intact
  }
}

TEST_F(MemoFileTest, ZapOfEveryFormat) {
  for (TCreateDbfType type : kAllFamilies) {
    SCOPED_TRACE(static_cast<int>(type));
    auto t = NewTable(type, 1);
    t->WriteMemo(2, Bytes(3000));
    t->GetMemo()->Reset();
    // The field's block number is cleared, since that block no longer exists after the reset.
    t->SetNumber(2, 0);  // the zapped table's records are gone with their blocks
    auto bytes = test::ReadFileBytes(t->MemoPath());
    EXPECT_EQ(bytes.size(), 512u);
    const bool fpt = type == TCreateDbfType::FoxPro2 || type == TCreateDbfType::VFP3;
    // FPT headers are big-endian and dBase headers little-endian. The value 8 matches a 64-byte
    // block past a 512-byte header, and 1 is the dBase block after the header.
    EXPECT_EQ(fpt ? GetBE32(bytes.data()) : GetLE32(bytes.data()), fpt ? 8u : 1u);
    EXPECT_EQ(t->WriteMemo(2, "after zap"), fpt ? 8u : 1u);
    EXPECT_EQ(t->ReadMemo(2), "after zap");
  }
}

TEST_F(MemoFileTest, HostileMemoFilesRaise1005AndWriteNothing) {
  struct Case {
    const char* name;
    MemoFormat format;
    uint8_t version;
    std::function<void(MemoImage&)> damage;
    uint32_t fieldBlock;  // 0: the memo's own block
  };
  // dBase IV memo fields are little-endian, so its damage uses le.
  auto le = [](uint32_t v) {
    std::vector<uint8_t> b(4);
    PutLE32(b.data(), v);
    return b;
  };
  // FPT memo fields are big-endian, so its damage uses be.
  auto be = [](uint32_t v) {
    std::vector<uint8_t> b(4);
    PutBE32(b.data(), v);
    return b;
  };
  // Poke takes a block, an offset within it and bytes. Block 0 offsets 4 and 20 hold the FPT and
  // dBase IV block sizes, and offsets 0 to 8 of a memo block hold its mark, type and length. Cases
  // with no damage instead point the field at a block past the file.
  const Case kCases[] = {
      {"fpt block size 0", MemoFormat::kFpt, 0xF5, [](MemoImage& m) { m.Poke(0, 4, {0, 0, 0, 0}); }, 0},
      {"fpt block past end", MemoFormat::kFpt, 0xF5, nullptr, 9999},
      {"fpt length past end", MemoFormat::kFpt, 0xF5, [&](MemoImage& m) { m.Poke(8, 4, be(100000)); }, 0},
      {"fpt length 4 GB", MemoFormat::kFpt, 0xF5, [&](MemoImage& m) { m.Poke(8, 4, be(0xFFFFFFFF)); }, 0},
      {"dbt4 block size 0", MemoFormat::kDbaseIV, 0x8B, [](MemoImage& m) { m.Poke(0, 20, {0, 0, 0, 0}); }, 0},
      {"dbt4 no FF FF mark", MemoFormat::kDbaseIV, 0x8B, [](MemoImage& m) { m.Poke(1, 0, {0x12, 0x34}); }, 0},
      {"dbt4 length past end", MemoFormat::kDbaseIV, 0x8B, [&](MemoImage& m) { m.Poke(1, 4, le(1 << 30)); }, 0},
      {"dbt4 block past end", MemoFormat::kDbaseIV, 0x8B, nullptr, 4000000000u},
      {"dbt3 block past end", MemoFormat::kDbaseIII, 0x83, nullptr, 77},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoImage img(c.format);
    uint32_t block = img.Memo(Bytes(100));
    if (c.damage) c.damage(img);
    const std::string path = dir_.Write("h.mem", img.Build());
    const auto before = test::ReadFileBytes(path);
    {
      // OpenMemoFile chooses the memo class from the version byte.
      auto memo = OpenMemoFile(nullptr, path, c.version, false, true);
      uint32_t b = c.fieldBlock ? c.fieldBlock : block;
      EXPECT_ENGINE_ERROR(memo->Read(b), err::kMemoFormat);
      EXPECT_ENGINE_ERROR(memo->MemoLength(b), err::kMemoFormat);
      EXPECT_ENGINE_ERROR(memo->Write(b, "new text"), err::kMemoFormat);
    }
    // The file is unchanged byte for byte, including after the refused Write.
    EXPECT_EQ(test::ReadFileBytes(path), before);
  }
}

TEST_F(MemoFileTest, DbaseIVFreeChainLoopIsReportedNotFollowed) {
  MemoImage img(MemoFormat::kDbaseIV);
  uint32_t memoBlock = img.Memo(Bytes(100));
  // Two free runs that point at each other.
  img.Poke(3, 0, {4, 0, 0, 0, 1, 0, 0, 0});
  img.Poke(4, 0, {3, 0, 0, 0, 1, 0, 0, 0});
  img.SetHeaderWord(3);
  // Poking block 5 extends the file so that blocks 3 and 4 lie inside it.
  img.Poke(5, 0, {0});  // the file reaches block 5
  const std::string path = dir_.Write("loop.dbt", img.Build());
  const auto before = test::ReadFileBytes(path);
  auto memo = OpenMemoFile(nullptr, path, 0x8B, false, true);
  EXPECT_EQ(memo->Read(memoBlock), Bytes(100));  // reading does not walk the chain
  // A 2000-byte memo outgrows its blocks and a new memo needs fresh ones. Both make allocation
  // search the free chain, which must report the loop.
  EXPECT_ENGINE_ERROR(memo->Write(memoBlock, Bytes(2000)), err::kMemoFormat);
  EXPECT_ENGINE_ERROR(memo->Write(0, "x"), err::kMemoFormat);
  EXPECT_EQ(test::ReadFileBytes(path), before);
}

TEST_F(MemoFileTest, BadBlockNumberInTheFieldNamesTableAndField) {
  auto t = NewTable(TCreateDbfType::FoxPro2, 1);
  // SetText stores raw text in the memo field, and "12x" is not a block number.
  t->SetText(2, "12x");
  try {
    t->ReadMemo(2);
    FAIL() << "no error";
  } catch (const ExbTableError& e) {
    EXPECT_EQ(e.code(), err::kMemoFormat);
    // The error message names the field after "->", and the next case checks that the table's file
    // name comes before it.
    EXPECT_NE(std::string(e.what()).find("->NOTES"), std::string::npos) << e.what();
  }
  // Block 9999 lies past the end of the new table's memo file.
  t->SetText(2, "9999");
  try {
    t->ReadMemo(2);
    FAIL() << "no error";
  } catch (const ExbTableError& e) {
    EXPECT_EQ(e.code(), err::kMemoFormat);
    EXPECT_NE(std::string(e.what()).find(t->FileName() + "->NOTES"), std::string::npos) << e.what();
  }
  EXPECT_ENGINE_ERROR(t->WriteMemo(2, "x"), err::kMemoFormat);
  // The field keeps its right-aligned text, ten characters wide.
  EXPECT_EQ(t->GetText(2), "      9999");  // untouched
}

TEST_F(MemoFileTest, EncryptedTablesScrambleMemoText) {
  struct Case {
    uint8_t version;
    MemoFormat format;
    uint32_t textOffset;  // where the text starts in its block
  };
  for (const Case& c : {Case{0x83, MemoFormat::kDbaseIII, 4}, Case{0x8B, MemoFormat::kDbaseIV, 8}}) {
    SCOPED_TRACE(c.version);
    // An encrypted table with one record whose memo field reads 0, paired with an empty memo file.
    dir_.Write("enc.dbf", DbfImage(c.version).Field("NOTES", 'M', 10).Password("secret").Record({"0"}).Build());
    dir_.Write("enc.dbt", MemoImage(c.format).Build());
    const std::string text = "confidential notes, " + Bytes(700);
    {
      TxbFoxFile t(dir_.File("enc.dbf"), false, true, "secret");
      t.GotoRecord(1);
      uint32_t block = t.WriteMemo(1, text);
      t.WriteRecord(1);
      auto raw = test::ReadFileBytes(dir_.File("enc.dbt"));
      const uint8_t* at = raw.data() + block * 512;
      if (c.version == 0x83) {
        // In encrypted dBase III blocks the text follows a 4-byte length prefix that is not
        // scrambled. The dBase IV text starts at byte 8.
        EXPECT_EQ(GetLE32(at), text.size());  // the length prefix is in clear
      }
      std::string stored(reinterpret_cast<const char*>(at + c.textOffset), text.size());
      EXPECT_NE(stored, text);
      EXPECT_EQ(stored.find("confidential"), std::string::npos);
      EXPECT_EQ(t.ReadMemo(1), text);
      EXPECT_EQ(t.MemoLength(1), text.size());
      // Shorter text is rewritten in place.
      EXPECT_EQ(t.WriteMemo(1, "short"), block);
    }
    // The table is reopened read-only with the password to show the rewrite was stored.
    TxbFoxFile again(dir_.File("enc.dbf"), false, false, "secret");
    again.GotoRecord(1);
    EXPECT_EQ(again.ReadMemo(1), "short");
  }
}

TEST_F(MemoFileTest, RefusedLockRaisesAfterRetriesAndKeepsTheBlock) {
  auto writer = NewTable(TCreateDbfType::FoxPro2, 1, /*shared=*/true);
  const uint32_t block = writer->WriteMemo(2, "first");
  writer->WriteRecord(1);
  // The field text before the refused write, compared afterwards.
  const std::string field = writer->GetText(2);

  // Another handle holds the memo lock.
  TxbFoxFile other(path_, true, true);
  TxbMemo* held = other.GetMemo();
  TxbRegion region = MemoLockRegion(TxbLockProtocol::Default, LockConstantsFor(0));
  ASSERT_TRUE(held->Lock(region.offset, region.length));

  // A retry count of 3 with a 1 ms wait keeps the refusal quick.
  writer->GetMemo()->SetLockRetry(3, std::chrono::milliseconds(1));
  const auto before = test::ReadFileBytes(writer->MemoPath());
  try {
    writer->WriteMemo(2, "second, longer than the first");
    FAIL() << "no error";
  } catch (const ExbTableError& e) {
    EXPECT_EQ(e.code(), err::kLockViolation);
    EXPECT_EQ(e.context(), ctx::kMemoLockTimeout);
  }
  // The failed write left the field, its block number and the memo file unchanged.
  EXPECT_EQ(writer->GetText(2), field);
  EXPECT_EQ(writer->MemoBlock(2), block);
  EXPECT_EQ(test::ReadFileBytes(writer->MemoPath()), before);

  // Released: the next write goes through.
  held->Unlock();
  EXPECT_GT(writer->WriteMemo(2, "second"), 0u);
  EXPECT_EQ(writer->ReadMemo(2), "second");
}

// The memo lock of each scheme, seen from another handle: a write waits
// for every byte its scheme covers and ignores the rest. The Clipper and
// FoxPro programs lock byte 0 of the memo file.
TEST_F(MemoFileTest, EachSchemeLocksItsMemoRegion) {
  auto writer = NewTable(TCreateDbfType::FoxPro2, 1, /*shared=*/true);
  // A single try with no wait, so each covered case fails at once.
  writer->GetMemo()->SetLockRetry(1, std::chrono::milliseconds(0));
  const struct {
    TxbLockProtocol scheme;
    int64_t offset;
    bool covered;
  } kCases[] = {
      {TxbLockProtocol::Default, 0x7FFFFFFE - 1, true},  {TxbLockProtocol::Default, 0, false},
      {TxbLockProtocol::FoxLock, 0, true},               {TxbLockProtocol::FoxLock, 0x7FFFFFFE - 1, true},
      {TxbLockProtocol::FoxLock, 0x7FFFFFFE, false},     {TxbLockProtocol::ClipLock, 0, true},
      {TxbLockProtocol::ClipLock, 1000000000, true},     {TxbLockProtocol::ClipLock, 1000000001, false},
      {TxbLockProtocol::DB4Lock, 0xEFFFFFFF - 1, true},  {TxbLockProtocol::DB4Lock, 0xEFFFFFFF, true},
      {TxbLockProtocol::DB4Lock, 0, false},
  };
  // A second raw handle on the memo file, which locks one byte per case.
  TxbFile other(writer->MemoPath(), true, true);
  other.Open();
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.scheme)) + " at " + std::to_string(c.offset));
    writer->SetLockScheme(c.scheme);
    // Each case's byte is unlocked again at the end, so locks do not carry over between cases.
    ASSERT_TRUE(other.Lock(c.offset, 1));
    if (c.covered)
      EXPECT_ENGINE_ERROR(writer->WriteMemo(2, "text"), err::kLockViolation);
    else
      EXPECT_GT(writer->WriteMemo(2, "text"), 0u);
    ASSERT_TRUE(other.Unlock());
  }
}

TEST_F(MemoFileTest, MissingMemoFileReadsEmptyAndRefusesWrites) {
  for (TCreateDbfType type : kAllFamilies) {
    SCOPED_TRACE(static_cast<int>(type));
    std::string memo;
    {
      auto t = NewTable(type, 1);
      t->WriteMemo(2, "gone soon");
      t->WriteRecord(1);
      memo = t->MemoPath();
    }
    // Only the memo file is removed; the table and its field's block number remain.
    ASSERT_TRUE(std::filesystem::remove(memo));
    TxbFoxFile t(path_, false, true);
    EXPECT_TRUE(t.MemoMissing());
    t.GotoRecord(1);
    EXPECT_EQ(t.ReadMemo(2), "");
    EXPECT_EQ(t.MemoLength(2), 0u);
    const std::string field = t.GetText(2);
    // The refused write leaves the field's block number as it was.
    EXPECT_ENGINE_ERROR(t.WriteMemo(2, "new"), err::kFileNotFound);
    EXPECT_EQ(t.GetText(2), field);
  }
}

TEST_F(MemoFileTest, MemoFileFoundIgnoringCase) {
  auto t = NewTable(TCreateDbfType::FoxPro2, 1, false, "upper.dbf");
  t->WriteMemo(2, "found");
  t->WriteRecord(1);
  const std::string memo = t->MemoPath();
  t.reset();
  // Only the case of the memo file name changes; the table is still opened as upper.dbf.
  std::filesystem::rename(memo, dir_.File("UPPER.FPT"));
  TxbFoxFile again(path_, false, false);
  again.GotoRecord(1);
  EXPECT_FALSE(again.MemoMissing());
  EXPECT_EQ(again.ReadMemo(2), "found");
}

TEST_F(MemoFileTest, RenameWritesTheTableNameIntoDbtHeaders) {
  MemoImage img(MemoFormat::kDbaseIV);
  img.Memo("x");
  TxbMemo4 memo(nullptr, dir_.Write("old.dbt", img.Build()), 0x8B, false, true);
  ASSERT_TRUE(memo.RenameMemo(dir_.File("customers_long.dbt")));
  auto bytes = test::ReadFileBytes(dir_.File("customers_long.dbt"));
  // Renaming stores the new base name in the header from byte 8: upper case, cut to 8 characters,
  // then NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 8), 9), std::string("CUSTOMER\0", 9));
  // The block size word at byte 20 is left intact.
  EXPECT_EQ(GetLE32(bytes.data() + 20), 512u);
}

}  // namespace
}  // namespace kelmora
