// CDX and compact IDX files: key encodings, leaf layout, randomized edits
// on a multi-tag file against a model, hostile bytes, and compatibility
// with Perl's XBase reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cdx_fakes.h"
#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "index_fakes.h"
#include "indexes/cdx_file.h"

namespace kelmora {
namespace {

std::string Bytes(const TxbVariant& v) { return std::string(reinterpret_cast<const char*>(v.data()), v.length()); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct Cdx {
  // Create makes a fresh file in the scratch directory, and the key-source factory is bound to
  // this struct's table, so every key or FOR evaluation the index does reads whatever record the
  // table currently shows.
  explicit Cdx(int kind = TxbCDXFile::kCompoundFile, const std::string& file = "t.cdx") {
    path = dir.File(file);
    options.kind = kind;
    options.keySources = CdxFakeSources(&table);
    index = TxbCDXFile::Create(&table, path, options);
  }
  // The old object is released before Open, so the reopened file is read from disk rather than
  // sharing any state with the object that wrote it.
  void Reopen() {
    index.reset();
    index = TxbCDXFile::Open(&table, path, options);
  }
  // Lookup ignores case: tags created as "name" or "t1" are later found as "NAME" and "T1".
  TxbCDXTag* Tag(const std::string& name) { return static_cast<TxbCDXTag*>(index->FindTag(name)); }
  // Record numbers in navigation order.
  static std::vector<int32_t> Walk(TxbIndexTag* tag) {
    std::vector<int32_t> out;
    // Move returns 0 once navigation runs past the last key, which ends the walk; an empty tag
    // gives an empty vector.
    for (int32_t r = tag->Move(TxbIndexTag::kFirst); r != 0; r = tag->Move(TxbIndexTag::kNext)) out.push_back(r);
    return out;
  }
  std::string Key(const std::string& tag, TxbVariant v) {
    // MakeKey rewrites v in place into the tag's stored key bytes, using the tag's collation and
    // type, and Bytes then reads those bytes back out.
    Tag(tag)->MakeKey(v, true);
    return Bytes(v);
  }
  ScratchDir dir;
  std::string path;
  CdxFakeTable table;
  TxbCDXFile::Options options;
  std::unique_ptr<TxbCDXFile> index;
};

// --- Key encodings --------------------------------------------------------------

// Each list is in the order its keys must sort; values inside one group
// must give equal keys. Every pair is checked.
void ExpectOrder(Cdx& cdx, const std::string& tag, const std::vector<std::vector<TxbVariant>>& groups) {
  // Each entry pairs a group index with its encoded key, so the expected ordering between two keys
  // is simply the ordering of their group indexes.
  std::vector<std::pair<size_t, std::string>> keys;
  for (size_t g = 0; g < groups.size(); ++g)
    for (const TxbVariant& v : groups[g]) keys.emplace_back(g, cdx.Key(tag, v));
  // Every ordered pair is compared, each key with itself included, so n keys cost n*n checks and
  // both directions of each comparison are covered.
  for (const auto& [ga, ka] : keys)
    for (const auto& [gb, kb] : keys) {
      int want = ga < gb ? -1 : ga > gb ? 1 : 0;
      int got = ka < kb ? -1 : ka > kb ? 1 : 0;  // std::string compares as unsigned bytes
      EXPECT_EQ(got, want) << tag << " groups " << ga << " and " << gb;
    }
}

TxbVariant Num(double d) {
  TxbVariant v;
  v.SetDouble(d);
  return v;
}
TxbVariant Text(const std::string& s) {
  TxbVariant v;
  v.SetText(s);
  return v;
}

TEST(CdxKeys, EncodingsSortInValueOrder) {
  Cdx cdx;
  // Fields follow CdxRecord order: name, amount, day, qty; fields left out keep their defaults.
  cdx.table.records.push_back({"x", 1, 2450000, 1});
  cdx.index->CreateTag("AMOUNT", "AMOUNT", "", true, false, 1, 1);
  cdx.index->CreateTag("DAY", "DAY", "", true, false, 1, 1);
  cdx.index->CreateTag("QTY", "QTY", "", true, false, 1, 1);
  // The three NAME tags differ only in collation: 1 gives the byte order checked by MACH, while 2
  // and 3 give the orders checked by GEN and RUS below.
  cdx.index->CreateTag("MACH", "NAME", "", true, false, 1, 1);
  cdx.index->CreateTag("GEN", "NAME", "", true, false, 2, 1);
  cdx.index->CreateTag("RUS", "NAME", "", true, false, 3, 1);

  // The exact bytes are pinned, and the three results are 2, 8 and 1 bytes long, so ExpectOrder
  // compares keys of differing lengths.
  EXPECT_EQ(cdx.Key("AMOUNT", Num(1)), std::string("\xBF\xF0", 2));
  EXPECT_EQ(cdx.Key("AMOUNT", Num(-1)), std::string("\x40\x0F\xFF\xFF\xFF\xFF\xFF\xFF", 8));
  EXPECT_EQ(cdx.Key("AMOUNT", Num(0)), std::string("\x80", 1));
  // Negative zero must encode exactly like positive zero, which is why both share one group in the
  // ordering below.
  EXPECT_EQ(cdx.Key("AMOUNT", Num(-0.0)), std::string("\x80", 1));
  ExpectOrder(cdx, "AMOUNT",
              {{Num(-1e300)}, {Num(-1000)}, {Num(-1.5)}, {Num(-1)}, {Num(-1e-300)}, {Num(0), Num(-0.0)},
               {Num(1e-300)}, {Num(0.5)}, {Num(1)}, {Num(1.0000001)}, {Num(2)}, {Num(1e6)}, {Num(1e300)}});
  std::vector<std::vector<TxbVariant>> days;
  // Dates go in as plain integers and must sort in numeric order, from 0 up to the largest value
  // listed.
  for (int32_t d : {0, 1, 2415021, 2444240, 2444241, 2460000, 5373484}) {
    TxbVariant v;
    v.SetDate(d);
    days.push_back({v});
  }
  ExpectOrder(cdx, "DAY", days);
  std::vector<std::vector<TxbVariant>> ints;
  // Both int32 extremes are included, so the encoding has to keep order across the whole signed
  // range.
  for (int32_t i : {INT32_MIN, -70000, -1, 0, 1, 255, 256, 70000, INT32_MAX}) {
    TxbVariant v;
    v.SetInteger(i);
    ints.push_back({v});
  }
  ExpectOrder(cdx, "QTY", ints);
  // MACH compares bytes: trailing blanks do not count, so "A" and "A   " give the same key, and
  // every uppercase letter sorts before "a".
  ExpectOrder(cdx, "MACH", {{Text("")}, {Text("A"), Text("A   ")}, {Text("AB")}, {Text("B")}, {Text("a")}});
  // GENERAL: case never decides; accents only between equal letters;
  // ligatures and sharp s sort as their two letters.
  ExpectOrder(cdx, "GEN",
              {{Text("")},
               {Text("!")},
               {Text("0")},
               {Text("9")},
               {Text("a"), Text("A")},
               {Text("\xE1"), Text("\xC1")},  // a acute
               {Text("\xE0"), Text("\xC0")},  // a grave
               {Text("b")},
               {Text("c")},
               {Text("\xE7")},  // c cedilla
               {Text("n")},
               {Text("\xF1")},  // n tilde
               {Text("z")}});
  // Multi-letter expansions are checked separately: each ligature or special letter must fall
  // exactly between its neighbouring two-letter spellings.
  ExpectOrder(cdx, "GEN",
              {{Text("ad")},
               {Text("\xE6"), Text("\xC6"), Text("ae"), Text("AE")},  // ae ligature
               {Text("af")},
               {Text("sr")},
               {Text("\xDF"), Text("ss")},  // sharp s
               {Text("st")},
               {Text("\xFE"), Text("th")}});  // thorn
  // RUSSIAN (ANSI 1251): Latin before Cyrillic, case ignored.
  ExpectOrder(cdx, "RUS",
              {{Text("")},
               {Text("0")},
               {Text("a"), Text("A")},
               {Text("z"), Text("Z")},
               {Text("\xC0"), Text("\xE0")},  // A
               {Text("\xC1")},                // Be
               {Text("\xC5")},                // Ie
               {Text("\xA8"), Text("\xB8")},  // Io
               {Text("\xDF"), Text("\xFF")}});  // Ya
  // Spot checks of single entries in the weight tables; the loop below checks properties that must
  // hold for all 256 bytes.
  EXPECT_EQ(CdxWeights().ansi[' '], 22);
  EXPECT_EQ(CdxWeights().ansi['A'], 91);
  EXPECT_EQ(CdxWeights().ansi['z'], 118);
  EXPECT_EQ(CdxWeights().ansi[0xC0], 119);
  EXPECT_EQ(CdxWeights().ansi[0xFF], 164);
  EXPECT_EQ(CdxWeights().oem[' '], 19);
  // No weight may equal the blank byte's value, and any character whose accent entry is not 0x80
  // must have a primary weight of at least 16.
  for (int c = 0; c < 256; ++c) {
    EXPECT_NE(CdxWeights().ansi[c], ' ');
    EXPECT_NE(CdxWeights().oem[c], ' ');
    EXPECT_NE(CdxGeneralPrimary()[c], ' ');
    if (CdxGeneralAccent()[c] != 0x80) {
      EXPECT_GE(CdxGeneralPrimary()[c], 16);
    }
  }
}

// Each case gives a key length and a record count and expects the bytes per entry, the
// record-number width and one width shared by both count fields; for example, a 10-byte key needs
// 3 bytes per entry at 65535 records but 4 at 65536.
TEST(CdxKeys, LeafParametersFollowKeyLengthAndRecordCount) {
  struct Case {
    uint32_t keyLength;
    uint64_t records;
    uint8_t bytes, recordBits, countBits;
  } cases[] = {{10, 1, 3, 16, 4},        {10, 65535, 3, 16, 4},   {10, 65536, 4, 24, 4},
               {10, 16777216, 5, 31, 4}, {8, 100, 3, 16, 4},      {30, 100, 3, 14, 5},
               {240, 100, 3, 8, 8},      {240, 256, 4, 16, 8},    {240, 0x80000000ull, 6, 31, 8}};
  for (const Case& c : cases) {
    TxbCdxLeafParams p = TxbCdxLeafParams::For(c.keyLength, c.records);
    EXPECT_EQ(p.bytesPerEntry, c.bytes) << c.keyLength << "/" << c.records;
    EXPECT_EQ(p.recordBits, c.recordBits) << c.keyLength << "/" << c.records;
    EXPECT_EQ(p.duplicateBits, c.countBits);
    EXPECT_EQ(p.trailingBits, c.countBits);
    // At 0x80000000 records the mask only has to reach 0x7FFFFFFF, because record numbers are
    // signed 32-bit.
    EXPECT_GE(uint64_t(p.recordMask), std::min<uint64_t>(c.records, 0x7FFFFFFF));
  }
}

// The compressed leaf as another program reads it: descriptors, shared
// leading bytes and dropped trailing blanks.
TEST(CdxLayout, LeafCompressionAndHeaders) {
  Cdx cdx;
  // The three names share prefixes of different lengths, SMITH then SMITHSON then SMYTHE, which
  // exercises the leading-byte sharing.
  for (const char* n : {"SMITH", "SMITHSON", "SMYTHE"}) cdx.table.records.push_back({n});
  cdx.index->CreateTag("name", "NAME", "", true, false, 1, 1);
  TxbCDXTag* tag = cdx.Tag("NAME");
  ASSERT_NE(tag, nullptr);
  uint32_t header = tag->HeaderPosition();  // read before the tag goes with its file
  cdx.index.reset();
  std::string f = ReadFile(cdx.path);
  // The file is made of whole 512-byte pages.
  ASSERT_EQ(f.size() % 512, 0u);
  auto u8 = [&](size_t at) { return uint8_t(f[at]); };
  auto le16 = [&](size_t at) { return GetLE16(reinterpret_cast<const uint8_t*>(f.data() + at)); };
  auto le32 = [&](size_t at) { return GetLE32(reinterpret_cast<const uint8_t*>(f.data() + at)); };
  EXPECT_EQ(u8(14), 224);  // directory options
  // Offset 12 holds the directory's key length; the hostile cases below write bad values at the
  // same offset.
  EXPECT_EQ(le16(12), 10);
  // The tag's key length is 20, the width of the NAME field.
  EXPECT_EQ(le16(header + 12), 20);
  // The directory byte at offset 14 is 224, which is this 96 plus the bit only the directory
  // carries; the hostile case that writes 96 at offset 14 is refused.
  EXPECT_EQ(u8(header + 14), 96);
  EXPECT_EQ(u8(header + 15), 1);
  // The key expression text starts 512 bytes into the tag header and ends at a zero byte.
  EXPECT_EQ(std::string(f.data() + header + 512), "NAME");
  // This field is 5 for "NAME": its four characters plus the terminator.
  EXPECT_EQ(le16(header + 504), 5);
  EXPECT_EQ(le16(header + 506), 1);
  // The tag header starts with the offset of the tag's root page.
  uint32_t root = le32(header);
  EXPECT_EQ(le16(root), 3);  // root leaf
  // The root holds all three keys, so a single leaf is enough for this tag.
  EXPECT_EQ(le16(root + 2), 3);
  EXPECT_EQ(le32(root + 4), 0xFFFFFFFFu);
  EXPECT_EQ(u8(root + 20), 14);  // 24 - 2 * 5 record bits for a 20-byte key
  // Entries use 3 bytes each, matching the 3-byte stride of the descriptor loop below.
  EXPECT_EQ(u8(root + 23), 3);
  int dupExpected[] = {0, 5, 2}, lengths[] = {5, 8, 6};
  for (int i = 0; i < 3; ++i) {
    // Each descriptor is 3 little-endian bytes: the low 14 bits hold the record number, the next 5
    // bits the count of bytes shared with the previous key, and the next 5 bits the count of
    // trailing blanks dropped. For example, SMYTHE shares "SM" (2) with SMITHSON and drops 20 - 6
    // = 14 blanks.
    uint32_t d = u8(root + 24 + 3 * i) | u8(root + 25 + 3 * i) << 8 | u8(root + 26 + 3 * i) << 16;
    EXPECT_EQ(d & 0x3FFF, uint32_t(i + 1));
    EXPECT_EQ((d >> 14) & 31, uint32_t(dupExpected[i]));
    EXPECT_EQ((d >> 19) & 31, uint32_t(20 - lengths[i]));
  }
  // The free space is 488 minus, for each entry, its stored key bytes plus a 3-byte descriptor:
  // SMITH stores 5, SON 3 and YTHE 4, which gives 467.
  EXPECT_EQ(le16(root + 12), 488 - (5 + 3) - (3 + 3) - (4 + 3));
  // Key bytes are packed backwards from the end of the page, SMITH last, then SON before it, then
  // YTHE before that.
  EXPECT_EQ(f.substr(root + 512 - 5, 5), "SMITH");
  EXPECT_EQ(f.substr(root + 512 - 8, 3), "SON");
  EXPECT_EQ(f.substr(root + 512 - 12, 4), "YTHE");
}

// --- Randomized edits on a multi-tag file --------------------------------------

struct TagSpec {
  const char* name;
  const char* key;
  const char* forExpr;
  bool ascending, unique;
  int collation;
};

// The nine tags cover all three collations, a descending order, a unique tag and both FOR forms
// the fake source knows.
const TagSpec kTags[] = {
    {"NAME", "NAME", "", true, false, 1},         {"UNAME", "UPPER(NAME)", "", true, false, 1},
    {"GNAME", "NAME", "", true, false, 2},        {"RNAME", "NAME", "", true, false, 3},
    {"AMOUNT", "AMOUNT", "", true, false, 1},     {"DAYDESC", "DAY", "", false, false, 1},
    {"QTYUNIQ", "QTY", "", true, true, 1},        {"ACTNAME", "NAME", "ACTIVE", true, false, 1},
    {"NAMEDESC", "NAME", "!ACTIVE", false, false, 1},
};

CdxRecord RandomRecord(std::mt19937& rng) {
  static const char* kStems[] = {"smith", "Smith", "SMITHSON", "smythe", "jones", "\xE0ngel", "angel",
                                 "\xC6sop", "zed",   "Zorro",    "m\xFCller", "muller", "",   "a"};
  CdxRecord r;
  // Stems repeat in different cases and accents, so the collations meet many equal and near-equal
  // keys.
  r.name = kStems[rng() % (sizeof kStems / sizeof *kStems)];
  if (rng() % 2) r.name += std::to_string(rng() % 50);
  // About one name in eight is longer than 20 characters; the key source cuts it to 20, so all of
  // these share a single key.
  if (rng() % 8 == 0) r.name = std::string(20, 'x') + "overflow";
  // Amounts are multiples of 0.125 from -125 to 125, so duplicate keys are frequent.
  r.amount = (int(rng() % 2001) - 1000) / 8.0;
  // About one day in five is 0.
  r.day = rng() % 5 ? 2440000 + int(rng() % 400) : 0;
  r.qty = int(rng() % 300) - 100;
  r.active = rng() % 3 != 0;
  return r;
}

// What a tag must hold, kept with the same rules the engine follows.
struct Model {
  TagSpec shape;
  // Ordering by the (key bytes, record) pair puts equal keys in ascending record order; the mapped
  // int is unused.
  std::multimap<std::pair<std::string, int32_t>, int> keys;  // (key bytes, record)
  // The reverse map lets an edit find and remove a record's current key without recomputing it.
  std::map<int32_t, std::string> byRecord;
  std::vector<int32_t> Order() const {
    std::vector<int32_t> out;
    for (const auto& [k, _] : keys) out.push_back(k.second);
    // A descending tag is modelled as the exact reverse, so equal keys come out in descending
    // record order.
    if (!shape.ascending) std::reverse(out.begin(), out.end());
    return out;
  }
};

class CdxRandom : public ::testing::Test {
 protected:
  // The record is appended for a moment and made current so the fake source's Visible returns it,
  // and the table's current record is restored before the pop, so callers see no change.
  std::string KeyOf(const TagSpec& s, const CdxRecord& r) {
    CdxFakeSource source(&cdx.table, s.key, "");
    cdx.table.records.push_back(r);
    int32_t saved = cdx.table.current;
    cdx.table.current = cdx.table.RecordCount();
    TxbVariant v;
    source.EvaluateKey(v);
    cdx.table.current = saved;
    cdx.table.records.pop_back();
    cdx.Tag(s.name)->MakeKey(v, true);
    return Bytes(v);
  }
  bool InFor(const TagSpec& s, const CdxRecord& r) {
    std::string f = s.forExpr;
    // Mirrors the fake source's FOR handling: an empty condition admits every record, and any
    // non-empty one is treated as either ACTIVE or its negation.
    return f.empty() || (f == "ACTIVE" ? r.active : !r.active);
  }
  void ModelAdd(Model& m, int32_t record, const CdxRecord& r) {
    if (!InFor(m.shape, r)) return;
    std::string k = KeyOf(m.shape, r);
    // A unique tag keeps the first record that brings a key; any later record with an equal key
    // stays out, even after the first one is removed.
    if (m.shape.unique)
      for (const auto& [key, _] : m.keys)
        if (key.first == k) return;
    m.keys.emplace(std::make_pair(k, record), 0);
    m.byRecord[record] = k;
  }
  void ModelRemove(Model& m, int32_t record) {
    auto it = m.byRecord.find(record);
    if (it == m.byRecord.end()) return;
    // Removal erases the exact (key, record) pair, so other records sharing the same key stay in.
    m.keys.erase(std::make_pair(it->second, record));
    m.byRecord.erase(it);
  }
  void Check(const std::string& when) {
    for (Model& m : models) {
      TxbCDXTag* tag = cdx.Tag(m.shape.name);
      ASSERT_NE(tag, nullptr) << m.shape.name << " " << when;
      std::vector<int32_t> got = Cdx::Walk(tag), want = m.Order();
      size_t at = 0;
      while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
      ASSERT_EQ(got, want) << m.shape.name << " " << when << " differs at " << at << " of " << got.size() << "/"
                           << want.size();
    }
  }
  Cdx cdx;
  std::vector<Model> models;
};

TEST_F(CdxRandom, EditsKeepEveryTagInStepWithAModel) {
  // A fixed seed makes every run replay the same edits.
  std::mt19937 rng(20240611);
  // All 2500 records exist before any tag is created, so each CreateTag builds from the full
  // table.
  for (int i = 0; i < 2500; ++i) cdx.table.records.push_back(RandomRecord(rng));
  for (const TagSpec& s : kTags) {
    cdx.index->CreateTag(s.name, s.key, s.forExpr, s.ascending, s.unique, s.collation, 1);
    models.push_back({s});
  }
  // The model is filled in record order, which matches the first-wins rule for the unique tag.
  for (int32_t r = 1; r <= cdx.table.RecordCount(); ++r)
    for (Model& m : models) ModelAdd(m, r, cdx.table.records[r - 1]);
  Check("after the build");
  std::vector<TxbIndexFile*> files{cdx.index.get()};
  // Seeks between the edits: a tag keeps its path from one seek to the
  // next, and every write in between must make it read the pages again.
  std::mt19937 seekRng(7);
  auto seekSome = [&](const std::string& when) {
    TxbCDXTag* amount = cdx.Tag("AMOUNT");
    // models[4] is AMOUNT because it follows kTags order; the assertion catches any reordering of
    // kTags.
    const Model& m = models[4];
    ASSERT_EQ(m.shape.name, std::string("AMOUNT"));
    if (m.byRecord.empty()) return;
    // Picks a random record that currently sits in the AMOUNT tag.
    auto it = std::next(m.byRecord.begin(), long(seekRng() % m.byRecord.size()));
    TxbIndexKeyData probe;
    probe.SetDouble(cdx.table.records[it->first - 1].amount);
    // Seek returns a record number, with 0 meaning no match.
    int32_t found = amount->Seek(probe);
    ASSERT_NE(found, 0) << when;
    // Amounts are compared rather than record numbers, because many records share an amount and
    // any one of them is a valid match.
    ASSERT_EQ(cdx.table.records[found - 1].amount, cdx.table.records[it->first - 1].amount) << when;
  };
  for (int batch = 0; batch < 12; ++batch) {
    for (int step = 0; step < 150; ++step) {
      seekSome("batch " + std::to_string(batch) + " step " + std::to_string(step));
      // About one step in three appends; the rest edit an existing record, sometimes without
      // changing it.
      if (rng() % 3 == 0) {
        CdxRecord r = RandomRecord(rng);
        cdx.table.Append(r, files);
        for (Model& m : models) ModelAdd(m, cdx.table.RecordCount(), r);
      } else {
        // Any record from 1 to RecordCount may be picked, the newly appended ones included.
        int32_t record = 1 + int32_t(rng() % cdx.table.RecordCount());
        CdxRecord r = cdx.table.records[record - 1];
        switch (rng() % 4) {
          case 0: r = RandomRecord(rng); break;
          case 1: r.active = !r.active; break;
          case 2: r.amount += 1; break;
          default: break;  // unchanged
        }
        // This is computed before Edit, which overwrites the stored record.
        bool unchanged = r == cdx.table.records[record - 1];
        cdx.table.Edit(record, r, files);
        for (Model& m : models) {
          if (unchanged) continue;  // a write that changes nothing leaves the indexes alone
          std::string old = m.byRecord.count(record) ? m.byRecord[record] : std::string();
          bool had = m.byRecord.count(record) > 0;
          // When the record was already in the tag, still passes the FOR test and keeps the same
          // key, its entry stays where it is; otherwise it is removed and re-added, and for the
          // unique tag the re-add fails if another record already holds the key.
          if (had && InFor(m.shape, r) && KeyOf(m.shape, r) == old) continue;
          ModelRemove(m, record);
          ModelAdd(m, record, r);
        }
      }
    }
    Check("batch " + std::to_string(batch));
    if (batch % 4 == 3) {
      // The file is reopened after batches 3, 7 and 11, checking that everything written survives
      // a fresh read.
      cdx.Reopen();
      files = {cdx.index.get()};  // the reopened file is a new object
      Check("reopened after batch " + std::to_string(batch));
    }
  }
  // Seeks find the first record of a key in navigation order.
  TxbCDXTag* amount = cdx.Tag("AMOUNT");
  // Every key in the AMOUNT model is probed once.
  for (const auto& [key, _] : models[4].keys) {
    TxbIndexKeyData probe;
    probe.SetDouble(cdx.table.records[key.second - 1].amount);
    int32_t found = amount->Seek(probe);
    ASSERT_NE(found, 0);
    EXPECT_EQ(cdx.table.records[found - 1].amount, cdx.table.records[key.second - 1].amount);
  }
  // A rebuild gives the same orders, except where a unique tag kept an
  // earlier record than a fresh build would.
  cdx.index->Reindex();
  for (int i = 0; i < 50; ++i) seekSome("after reindex");
  for (Model& m : models) {
    // The unique tag is checked separately: after a rebuild each qty must appear exactly once and
    // every qty in the table must be present.
    if (m.shape.unique) continue;
    EXPECT_EQ(Cdx::Walk(cdx.Tag(m.shape.name)), m.Order()) << m.shape.name << " after reindex";
  }
  std::vector<int32_t> uniq = Cdx::Walk(cdx.Tag("QTYUNIQ"));
  std::set<int32_t> qtys;
  for (int32_t r : uniq) EXPECT_TRUE(qtys.insert(cdx.table.records[r - 1].qty).second);
  std::set<int32_t> all;
  for (const CdxRecord& r : cdx.table.records) all.insert(r.qty);
  EXPECT_EQ(qtys, all);
}

// --- File behaviour ---------------------------------------------------------------

TEST(CdxFile, TagsReplaceDeleteCounterAndCollationFallback) {
  Cdx cdx;
  for (const char* n : {"b", "a", "c"}) cdx.table.records.push_back({n, 1});
  // Collation 0 and an unknown collation 9 both come back as machine order after reopening.
  cdx.index->CreateTag("t1", "NAME", "", true, false, 0, 1);  // no collation
  cdx.index->CreateTag("t2", "NAME", "", true, false, 9, 1);  // unknown collation
  cdx.Reopen();
  ASSERT_EQ(cdx.index->TagCount(), 2u);
  EXPECT_EQ(cdx.Tag("T1")->Collation(), TxbCdxCollation::kMachine);
  EXPECT_EQ(cdx.Tag("T2")->Collation(), TxbCdxCollation::kMachine);
  EXPECT_EQ(cdx.Key("T1", Text("b")), "b");
  // Ascending byte order of b, a, c gives records 2, 1, 3.
  EXPECT_EQ(Cdx::Walk(cdx.Tag("T1")), (std::vector<int32_t>{2, 1, 3}));
  // Same name again: replaced, not doubled; a descending order now.
  cdx.index->CreateTag("T1", "NAME", "", false, false, 1, 1);
  cdx.Reopen();
  ASSERT_EQ(cdx.index->TagCount(), 2u);
  EXPECT_EQ(Cdx::Walk(cdx.Tag("T1")), (std::vector<int32_t>{3, 1, 2}));
  // Record updates raise the change counter at offset 8.
  uint32_t before = cdx.index->ChangeCounter();
  // Each Append calls UpdateRecord once, and each call raises the counter by one.
  cdx.table.Append({"d"}, {cdx.index.get()});
  cdx.table.Append({"e"}, {cdx.index.get()});
  EXPECT_EQ(cdx.index->ChangeCounter(), before + 2);
  std::string f = ReadFile(cdx.path);
  // The counter is already on disk before the file is closed.
  EXPECT_EQ(GetLE32(reinterpret_cast<const uint8_t*>(f.data() + 8)), before + 2);
  // DeleteTag returns 0 for an unknown name and 1 when a tag was removed.
  EXPECT_EQ(cdx.index->DeleteTag("nope"), 0);
  EXPECT_EQ(cdx.index->DeleteTag("t2"), 1);
  EXPECT_EQ(cdx.index->DeleteTag("T1"), 1);
  cdx.index.reset();
  // With no tags left the file shrinks to 1536 bytes, three 512-byte pages.
  EXPECT_EQ(ReadFile(cdx.path).size(), 1536u);
  cdx.index = TxbCDXFile::Open(&cdx.table, cdx.path, cdx.options);
  EXPECT_EQ(cdx.index->TagCount(), 0u);
}

TEST(CdxFile, AbortedBuildKeepsTheOldTag) {
  Cdx cdx;
  for (int i = 0; i < 500; ++i) cdx.table.records.push_back({"n" + std::to_string(i)});
  std::vector<TxbProgressStage> events;
  cdx.table.onProgress = [&](TxbProgressStage event, int64_t, int64_t) { events.push_back(event); };
  cdx.index->CreateTag("T", "NAME", "", true, false, 1, 1);
  // A build first reports kBegin and reports kWriteKeys at least once.
  EXPECT_EQ(events.front(), TxbProgressStage::kBegin);
  EXPECT_NE(std::count(events.begin(), events.end(), TxbProgressStage::kWriteKeys), 0);
  std::vector<int32_t> order = Cdx::Walk(cdx.Tag("T"));
  cdx.table.onProgress = [](TxbProgressStage event, int64_t value, int64_t) {
    // The throw comes in the middle of reading records for the replacement build.
    if (event == TxbProgressStage::kReadRecords && value == 300) throw ExbTableError("cancelled");
  };
  EXPECT_THROW(cdx.index->CreateTag("T", "AMOUNT", "", true, false, 1, 1), ExbTableError);
  cdx.table.onProgress = nullptr;
  // After the failed replacement, the reopened file still holds the old NAME tag with its old
  // order.
  cdx.Reopen();
  ASSERT_EQ(cdx.index->TagCount(), 1u);
  EXPECT_EQ(cdx.Tag("T")->KeyExpression(), "NAME");
  EXPECT_EQ(Cdx::Walk(cdx.Tag("T")), order);
}

TEST(CdxFile, CompactIdxRoundTripAndNonCompactRefused) {
  // A single-tag compact IDX file, where the file itself is the tag.
  Cdx cdx(TxbCDXFile::kSingleFile, "amount.idx");
  for (double a : {5.0, -2.0, 7.5, 0.0}) cdx.table.records.push_back({"x", a});
  // The tag is created without a name, yet after reopening it reports the name AMOUNT.
  cdx.index->CreateTag("", "AMOUNT", "", true, false, 1, 2);
  cdx.table.Append({"y", -10}, {cdx.index.get()});
  cdx.Reopen();
  ASSERT_EQ(cdx.index->TagCount(), 1u);
  EXPECT_EQ(cdx.index->TagAt(0)->Name(), "AMOUNT");
  EXPECT_EQ(cdx.index->TagAt(0)->KeyType(), 'N');
  // The amounts 5, -2, 7.5, 0 and the appended -10 sort as -10, -2, 0, 5, 7.5, which is records 5,
  // 2, 4, 1, 3.
  EXPECT_EQ(Cdx::Walk(cdx.index->TagAt(0)), (std::vector<int32_t>{5, 2, 4, 1, 3}));
  cdx.index.reset();
  std::string f = ReadFile(cdx.path);
  // Byte 14 is 32 in a compact IDX; clearing it makes Open refuse the file with the message
  // checked below.
  EXPECT_EQ(uint8_t(f[14]), 32);
  f[14] = 0;  // an old-style IDX
  WriteFile(cdx.path, f);
  try {
    TxbCDXFile::Open(&cdx.table, cdx.path, cdx.options);
    FAIL() << "opened a non-compact IDX";
  } catch (const ExbTableError& e) {
    EXPECT_NE(std::string(e.what()).find("Only compact IDX-file supported"), std::string::npos);
  }
}

// --- Hostile bytes -----------------------------------------------------------------

// Opens the file and walks every tag; a damaged file must fail with the
// engine's "unknown index format" error (or still walk), never crash.
int OpenAndWalk(Cdx& cdx) {
  // Each tag is walked twice, so the second walk starts from whatever state the first one left.
  try {
    cdx.index = TxbCDXFile::Open(&cdx.table, cdx.path, cdx.options);
    for (size_t i = 0; i < cdx.index->TagCount(); ++i) {
      Cdx::Walk(cdx.index->TagAt(i));
      Cdx::Walk(cdx.index->TagAt(i));
    }
    cdx.index.reset();
    return 0;
  } catch (const ExbTableError& e) {
    cdx.index.reset();
    // A failure returns the error's code and a clean run returns 0, so the callers can tell which
    // outcome they got.
    return e.code();
  }
}

TEST(CdxHostile, DamagedHeadersDirectoryAndPagesAreRefused) {
  Cdx cdx;
  std::mt19937 rng(7);
  for (int i = 0; i < 1500; ++i) cdx.table.records.push_back(RandomRecord(rng));
  // With 1500 records the NAME tag needs more than one leaf, which gives the interior root this
  // test relies on.
  cdx.index->CreateTag("NAME", "NAME", "", true, false, 1, 1);
  cdx.index->CreateTag("AMOUNT", "AMOUNT", "", true, false, 1, 1);
  uint32_t header = cdx.Tag("NAME")->HeaderPosition();
  cdx.index.reset();
  const std::string good = ReadFile(cdx.path);
  auto le32 = [&](size_t at) { return GetLE32(reinterpret_cast<const uint8_t*>(good.data() + at)); };
  uint32_t root = le32(header);
  ASSERT_LT(GetLE16(reinterpret_cast<const uint8_t*>(good.data() + root)), 2) << "want an interior root";
  // This reads the first interior entry's child pointer, stored big-endian after the 20-byte key
  // and a further 4-byte field.
  uint32_t firstChild = GetBE32(reinterpret_cast<const uint8_t*>(good.data() + root + 12 + 20 + 4));
  // The directory's root offset sits at the start of the file, just as a tag's root sits at the
  // start of its header.
  uint32_t dirRoot = le32(0);
  struct Case {
    const char* what;
    size_t at;
    std::string bytes;
  };
  // Builds the n low bytes of v in little-endian order.
  auto le = [](uint32_t v, int n) {
    std::string s(n, '\0');
    for (int i = 0; i < n; ++i) s[i] = char(v >> (8 * i));
    return s;
  };
  // Each case overwrites a single field of the good file, and opening or walking it must fail with
  // kUnknownIndexType; "interior child is the root" points the first child back at the root page,
  // which would form a loop.
  const Case cases[] = {
      {"directory key length 0", 12, le(0, 2)},
      {"directory key length 241", 12, le(241, 2)},
      {"directory root not on a page", 0, le(1000, 4)},
      {"directory root beyond the end", 0, le(uint32_t(good.size()) + 512, 4)},
      {"directory without its bit", 14, std::string(1, '\x60')},
      {"directory entry count too large", dirRoot + 2, le(400, 2)},
      {"directory leaf with 0 bytes per entry", dirRoot + 23, std::string(1, '\0')},
      {"directory leaf bits wider than its entries", dirRoot + 20, std::string(1, '\x20')},
      {"tag header at a wild offset", dirRoot + 24, le(0x00FFFF, 3)},
      {"tag key length 300", header + 12, le(300, 2)},
      {"tag root 0", header, le(0, 4)},
      {"tag without a key expression", header + 512, std::string(1, '\0')},
      {"tag expressions longer than their area", header + 504, le(600, 2)},
      {"interior count beyond capacity", root + 2, le(200, 2)},
      {"interior child off the page grid", root + 12 + 24, le(0x01020304, 4)},
      {"interior child is the root", root + 12 + 24, std::string("\0\0", 2) + char(root >> 8) + char(root)},
      {"leaf attribute 7", firstChild, le(7, 2)},
      {"leaf count overflowing its area", firstChild + 2, le(200, 2)},
      {"leaf counts beyond the key", firstChild + 21, std::string("\x08\x08", 2)},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    // Guards that every patch lies inside the file.
    ASSERT_LE(c.at + c.bytes.size(), bad.size()) << c.what;
    bad.replace(c.at, c.bytes.size(), c.bytes);
    WriteFile(cdx.path, bad);
    EXPECT_EQ(OpenAndWalk(cdx), err::kUnknownIndexType) << c.what;
  }
  // Random damage: any outcome but a crash or a hang.
  for (int i = 0; i < 300; ++i) {
    std::string bad = good;
    // Random bytes are overwritten at random offsets.
    for (int k = 0; k < 1 + int(rng() % 8); ++k) bad[rng() % bad.size()] = char(rng());
    // Every tenth round also cuts the file to a random shorter length.
    if (i % 10 == 0) bad.resize(rng() % bad.size());
    WriteFile(cdx.path, bad);
    int code = OpenAndWalk(cdx);
    // Damage may go unnoticed, be reported as an unknown format, or end in a message-only error;
    // anything else fails the test.
    EXPECT_TRUE(code == 0 || code == err::kUnknownIndexType || code == err::kMessageOnly) << code;
  }
}

// --- Perl's XBase ------------------------------------------------------------------

bool PerlXBaseAvailable() { return std::system("perl -MXBase::Index -e 1 >/dev/null 2>&1") == 0; }

// Record numbers of a tag as Perl's XBase reads them (stored order).
std::vector<int32_t> PerlOrder(const std::string& file, const std::string& tag, const std::string& type) {
  // The helper script is written next to the index file.
  std::string script = file + ".pl";
  WriteFile(script,
            "use XBase::Index;\n"
            "my $i = XBase::Index->new($ARGV[0], tag => $ARGV[1], type => $ARGV[2])\n"
            "  or die XBase::Index->errstr;\n"
            "$i->prepare_select;\n"
            "while (my ($k, $r) = $i->fetch) { print \"$r\\n\"; }\n");
  // Arguments are single-quoted and stderr is merged, so a Perl error line parses as 0 and makes
  // the comparison fail.
  std::string cmd = "perl '" + script + "' '" + file + "' '" + tag + "' '" + type + "' 2>&1";
  std::vector<int32_t> out;
  FILE* p = popen(cmd.c_str(), "r");
  char line[256];
  while (p && fgets(line, sizeof line, p)) out.push_back(std::atoi(line));
  if (p) pclose(p);
  return out;
}

TEST(CdxCompat, PerlXBaseReadsOurFilesInTheSameOrder) {
  if (!PerlXBaseAvailable()) GTEST_SKIP() << "Perl's XBase module (libdbd-xbase-perl) is not installed";
  Cdx cdx;
  std::mt19937 rng(99);
  for (int i = 0; i < 3000; ++i) cdx.table.records.push_back(RandomRecord(rng));
  cdx.index->CreateTag("NAME", "NAME", "", true, false, 1, 1);
  cdx.index->CreateTag("AMOUNT", "AMOUNT", "", true, false, 1, 1);
  cdx.index->CreateTag("DESC", "NAME", "", false, false, 1, 1);
  cdx.index->CreateTag("ACT", "NAME", "ACTIVE", true, false, 1, 1);
  std::vector<TxbIndexFile*> files{cdx.index.get()};
  // Each round appends a record and then overwrites a random one, which may be the record just
  // appended.
  for (int i = 0; i < 400; ++i) {  // splits and edits after the build too
    cdx.table.Append(RandomRecord(rng), files);
    int32_t r = 1 + int32_t(rng() % cdx.table.RecordCount());
    cdx.table.Edit(r, RandomRecord(rng), files);
  }
  std::map<std::string, std::vector<int32_t>> ours;
  // Tags are walked before the reset, because each tag goes away with its file.
  for (const char* t : {"NAME", "AMOUNT", "DESC", "ACT"}) ours[t] = Cdx::Walk(cdx.Tag(t));
  cdx.index.reset();
  EXPECT_EQ(PerlOrder(cdx.path, "NAME", "char"), ours["NAME"]);
  EXPECT_EQ(PerlOrder(cdx.path, "AMOUNT", "num"), ours["AMOUNT"]);
  std::vector<int32_t> desc = ours["DESC"];
  std::reverse(desc.begin(), desc.end());  // stored ascending
  EXPECT_EQ(PerlOrder(cdx.path, "DESC", "char"), desc);
  EXPECT_EQ(PerlOrder(cdx.path, "ACT", "char"), ours["ACT"]);

  // Perl's XBase reads only the older, non-compact IDX layout, so compact
  // IDX files (whose tag header and pages are those of a CDX tag) are not
  // checked against it.
}

}  // namespace
}  // namespace kelmora
