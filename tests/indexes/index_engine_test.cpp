// The format-independent index engine, proven on the test page format.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "index_fakes.h"
#include "indexes/cdx_file.h"
#include "indexes/mdx_file.h"
#include "indexes/ndx_file.h"
#include "indexes/ntx_file.h"
#include "test_page_format.h"

namespace kelmora {
namespace {

TxbIndexKeyData KeyOf(const std::string& text, int32_t record = 0) {
  TxbIndexKeyData k;
  k.SetText(text);
  k.recordNumber = record;
  return k;
}

struct Fixture {
  Fixture(const TestTagOptions& o, bool hasFor = false, bool shared = false) {
    index = TxbTestIndexFile::Create(&table, dir.File("t.ktp"), o, shared);
    index->Tag()->SetKeySource(std::make_unique<FakeKeySource>(&table, hasFor));
  }
  TxbTestTag* tag() { return index->Tag(); }
  void Append(const std::string& key, bool inFor = true) { table.Append(key, inFor, {index.get()}); }
  // (key, record) pairs in navigation order.
  std::vector<std::pair<std::string, int32_t>> Walk(bool backward = false) {
    std::vector<std::pair<std::string, int32_t>> out;
    for (int32_t r = tag()->Move(backward ? TxbIndexTag::kLast : TxbIndexTag::kFirst); r != 0;
         r = tag()->Move(backward ? TxbIndexTag::kPrevious : TxbIndexTag::kNext))
      out.emplace_back(tag()->Current().AsText(), r);
    return out;
  }
  ScratchDir dir;
  FakeTable table;
  std::unique_ptr<TxbTestIndexFile> index;
};

// ---------------------------------------------------------------------------
// Long random sequences of appends, key changes, FOR changes and key
// deletions; after every batch the tag is walked (both ways) and compared
// with a multimap of what it should hold.
struct RandomCase {
  const char* name;
  TestTagOptions options;
  bool descendingKeys;   // navigation gives the highest key first
  bool equalByRecord;    // equal keys by record number (else by the time they were added)
  bool equalDescending;  // ...in descending order
};

TEST(IndexEngine, RandomEditsMatchMultimap) {
  const RandomCase kCases[] = {
      {"insertion order", {10, 'C', 128}, false, false, false},
      {"record-number order", {10, 'C', 128, false, true}, false, true, false},
      {"descending storage", {10, 'C', 160, false, false, true}, true, false, false},
      {"reversed navigation", {10, 'C', 128, false, true, false, true}, true, true, true},
  };
  const uint32_t seed = std::random_device{}();
  const int kOps = 12000, kBatch = 400;
  int64_t totalOps = 0, totalCompared = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Fixture fx(c.options, /*hasFor=*/true);
    std::vector<int64_t> addedAt;  // per record: when its key was added; -1 = not in the index
    int64_t clock = 0;
    auto randomKey = [&] {
      std::string k(1 + rng() % 10, ' ');
      for (char& ch : k) ch = "ABCD E"[rng() % 6];
      while (!k.empty() && k.back() == ' ') k.back() = 'Z';
      return k;
    };
    for (int op = 0; op < kOps; ++op) {
      uint32_t roll = rng() % 100;
      int32_t n = fx.table.RecordCount();
      if (roll < 35 || n < 20) {
        bool inFor = rng() % 8 != 0;
        fx.Append(randomKey(), inFor);
        addedAt.push_back(inFor ? clock++ : -1);
      } else if (roll < 90) {
        int32_t r = 1 + rng() % n;
        FakeRecord now = fx.table.records[r - 1];
        uint32_t what = rng() % 4;
        if (what != 1) now.key = rng() % 5 == 0 ? now.key : randomKey();
        if (what == 1 || what == 3) now.inFor = rng() % 4 != 0;
        FakeRecord before = fx.table.records[r - 1];
        fx.table.Edit(r, now, {fx.index.get()});
        bool keyKept = before.key == now.key && addedAt[r - 1] >= 0;
        if (!now.inFor)
          addedAt[r - 1] = -1;
        else if (!keyKept)
          addedAt[r - 1] = clock++;
      } else {
        // Take one record's key out directly.
        int32_t r = 1 + rng() % n;
        int32_t found = fx.tag()->Seek(KeyOf(fx.table.records[r - 1].key, r));
        ASSERT_EQ(found != 0, addedAt[r - 1] >= 0) << "op " << op;
        if (found) {
          ASSERT_EQ(found, r);
          fx.tag()->DeleteCurrent();
          fx.tag()->Release();
          addedAt[r - 1] = -1;
        }
      }
      ++totalOps;
      if ((op + 1) % kBatch != 0) continue;
      std::multimap<std::tuple<std::string, int64_t>, int32_t> expected;
      for (int32_t r = 1; r <= fx.table.RecordCount(); ++r) {
        if (addedAt[r - 1] < 0) continue;
        int64_t tie = c.equalByRecord ? r : addedAt[r - 1];
        expected.emplace(std::make_tuple(fx.table.records[r - 1].key, c.equalDescending ? -tie : tie), r);
      }
      std::vector<std::pair<std::string, int32_t>> want;
      for (const auto& [k, r] : expected) want.emplace_back(std::get<0>(k), r);
      if (c.descendingKeys) {
        // Keys descending; equal keys keep the tie order above.
        std::stable_sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.first > b.first; });
      }
      auto got = fx.Walk();
      ASSERT_EQ(got.size(), want.size()) << "after op " << op;
      ASSERT_TRUE(got == want) << "after op " << op;
      auto back = fx.Walk(true);
      std::reverse(back.begin(), back.end());
      ASSERT_TRUE(back == want) << "backward walk after op " << op;
      totalCompared += static_cast<int64_t>(want.size());
    }
  }
  RecordProperty("operations", std::to_string(totalOps));
  RecordProperty("entries_compared", std::to_string(totalCompared));
}

// ---------------------------------------------------------------------------
// Cursor traces.

struct TraceFixture : Fixture {
  TraceFixture() : Fixture({8, 'C', 64}) {
    for (const char* k : {"ADAMS", "JONES", "SMI", "SMITH", "SMITH", "TAYLOR"}) Append(k);
  }
};

TEST(IndexEngine, SeekPrefixExactAndPastEnd) {
  TraceFixture fx;
  TxbIndexTag* tag = fx.tag();
  const struct {
    const char* key;
    bool exact;
    int32_t record;   // returned
    const char* on;   // current key afterwards
    bool eof;
  } kCases[] = {
      {"SMI", false, 3, "SMI", false},     // first key beginning with SMI
      {"SMIT", false, 4, "SMITH", false},  // first of two equal keys
      {"SMIT", true, 0, "SMITH", false},   // exact: positioned on the next greater key
      {"JONES  ", true, 2, "JONES", false},
      {"B", false, 0, "JONES", false},
      {"ZZZ", false, 0, "", true},  // beyond every key
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    fx.table.exact = c.exact;
    EXPECT_EQ(tag->Seek(KeyOf(c.key)), c.record);
    EXPECT_EQ(tag->Eof(), c.eof);
    if (!c.eof) {
      EXPECT_EQ(tag->Current().AsText(), c.on);
    }
  }
  fx.table.exact = false;
  // A seek for one record's key among equal keys finds that record.
  EXPECT_EQ(tag->Seek(KeyOf("SMITH", 5)), 5);
  // ProbeSeek leaves the position alone and matches exactly.
  ASSERT_EQ(tag->Seek(KeyOf("ADAMS")), 1);
  EXPECT_EQ(tag->ProbeSeek(KeyOf("SMIT")), 0);
  EXPECT_EQ(tag->ProbeSeek(KeyOf("TAYLOR")), 6);
  EXPECT_EQ(tag->Move(TxbIndexTag::kNext), 2);
}

TEST(IndexEngine, ScopesBofEof) {
  TraceFixture fx;
  TxbIndexTag* tag = fx.tag();
  TxbVariant smi;
  smi.SetText("SMI");
  // low = high = SMI: SMI is in range, SMITH is not.
  EXPECT_TRUE(tag->SetScope(&smi, 1, &smi, 1, false));
  EXPECT_EQ(tag->Current().recordNumber, 3);
  EXPECT_EQ(tag->Move(TxbIndexTag::kNext), 0);
  EXPECT_TRUE(tag->Eof());
  EXPECT_EQ(tag->Move(TxbIndexTag::kLast), 3);
  EXPECT_EQ(tag->Move(TxbIndexTag::kPrevious), 0);
  EXPECT_TRUE(tag->Bof());
  EXPECT_EQ(tag->Move(TxbIndexTag::kNext), 3);  // from BOF back into the range
  // The same bounds again change nothing and do not move.
  ASSERT_EQ(tag->Seek(KeyOf("ADAMS")), 0);  // before the range: not in scope
  EXPECT_FALSE(tag->SetScope(&smi, 1, &smi, 1, false));
  // A partial high bound takes in every key beginning with it.
  EXPECT_TRUE(tag->SetScope(&smi, 1, &smi, 1, true));
  std::vector<int32_t> got;
  for (int32_t r = tag->Move(TxbIndexTag::kFirst); r; r = tag->Move(TxbIndexTag::kNext)) got.push_back(r);
  EXPECT_EQ(got, (std::vector<int32_t>{3, 4, 5}));
  got.clear();
  for (int32_t r = tag->Move(TxbIndexTag::kLast); r; r = tag->Move(TxbIndexTag::kPrevious)) got.push_back(r);
  EXPECT_EQ(got, (std::vector<int32_t>{5, 4, 3}));
  // A high bound below the low bound: empty, BOF and EOF at once.
  TxbVariant low, high;
  low.SetText("T");
  high.SetText("B");
  EXPECT_TRUE(tag->SetScope(&low, 1, &high, 1, false));
  EXPECT_EQ(tag->Move(TxbIndexTag::kFirst), 0);
  EXPECT_TRUE(tag->Bof() && tag->Eof());
  EXPECT_EQ(tag->Move(TxbIndexTag::kLast), 0);
  EXPECT_TRUE(tag->Bof() && tag->Eof());
  EXPECT_TRUE(tag->ClearScope());
  EXPECT_FALSE(tag->HasScope());
  EXPECT_EQ(fx.Walk().size(), 6u);
  // An empty tag: first and last give BOF and EOF.
  Fixture empty({8, 'C', 64});
  EXPECT_EQ(empty.tag()->Move(TxbIndexTag::kFirst), 0);
  EXPECT_TRUE(empty.tag()->Bof() && empty.tag()->Eof());
  EXPECT_EQ(empty.tag()->Seek(KeyOf("A")), 0);
  EXPECT_TRUE(empty.tag()->Eof());
}

TEST(IndexEngine, ReversedNavigationGivesHighestFirst) {
  Fixture fx({8, 'C', 64, false, true, false, true});
  for (const char* k : {"B", "D", "A", "C"}) fx.Append(k);
  auto got = fx.Walk();
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int32_t>>{{"D", 2}, {"C", 4}, {"B", 1}, {"A", 3}}));
  EXPECT_EQ(fx.tag()->Move(TxbIndexTag::kNext), 0);
  EXPECT_TRUE(fx.tag()->Eof());
}

// ---------------------------------------------------------------------------
// Changes.

TEST(IndexEngine, UniqueKeysAndUnchangedKeys) {
  Fixture fx({8, 'C', 64, /*unique=*/true});
  fx.Append("A");
  fx.Append("A");
  EXPECT_EQ(fx.Walk(), (std::vector<std::pair<std::string, int32_t>>{{"A", 1}}));
  uint32_t writes = fx.index->PageWrites();
  // Same key, other field changed: the index is not touched.
  fx.table.Edit(1, {"A", true}, {fx.index.get()});
  EXPECT_EQ(fx.index->PageWrites(), writes);
  EXPECT_FALSE(fx.tag()->AddKey(KeyOf("A", 9)));
}

TEST(IndexEngine, ForConditionMembership) {
  Fixture fx({8, 'C', 64}, /*hasFor=*/true);
  fx.Append("K1");
  fx.Append("K2", false);
  EXPECT_EQ(fx.Walk().size(), 1u);
  fx.table.Edit(1, {"K1", false}, {fx.index.get()});  // FOR turns false: key removed
  EXPECT_TRUE(fx.Walk().empty());
  fx.table.Edit(2, {"K2", true}, {fx.index.get()});  // FOR turns true: key added
  EXPECT_EQ(fx.Walk(), (std::vector<std::pair<std::string, int32_t>>{{"K2", 2}}));
  EXPECT_TRUE(fx.tag()->Updated());
}

TEST(IndexEngine, MakeKeyCutsToKeyLength) {
  Fixture fx({4, 'C', 64});
  fx.Append("ABCDEFGH");  // longer than the trial evaluation gave
  TxbVariant v;
  v.SetText("WXYZ1234");
  fx.tag()->MakeKey(v, true);
  EXPECT_EQ(v.AsText(), "WXYZ");
  EXPECT_EQ(fx.Walk(), (std::vector<std::pair<std::string, int32_t>>{{"ABCD", 1}}));
  EXPECT_EQ(fx.tag()->Seek(KeyOf("ABCDXX")), 1);
}

uint32_t RootChild(const std::string& path, uint32_t pageSize, uint32_t itemSize, int entry) {
  TxbFile f(path, true, false);
  f.Open();
  uint8_t b[4];
  f.ReadAt(int64_t(pageSize) + 3 + entry * itemSize, b, 4);
  return GetLE32(b);
}

TEST(IndexEngine, SplitsKeepTheRootAndEmptiedLeavesLeaveTheirParent) {
  Fixture fx({8, 'C', 64}, false, /*shared=*/true);  // 3 entries per page
  for (int i = 0; i < 4; ++i) fx.Append(std::string(1, char('A' + i)));
  // The root (page 1) split: it now names two new pages.
  uint8_t kind;
  {
    TxbFile f(fx.dir.File("t.ktp"), true, false);
    f.Open();
    f.ReadAt(64, &kind, 1);
  }
  EXPECT_EQ(kind, TxbIndexKey::kInterior);
  uint32_t left = RootChild(fx.dir.File("t.ktp"), 64, 17, 0);
  EXPECT_GE(left, 2u);
  // Remove every key of the first leaf: the root no longer names it.
  for (int r : {1, 2}) {
    ASSERT_EQ(fx.tag()->Seek(KeyOf(std::string(1, char('A' + r - 1)), r)), r);
    fx.tag()->DeleteCurrent();
    fx.tag()->Release();
  }
  EXPECT_NE(RootChild(fx.dir.File("t.ktp"), 64, 17, 0), left);
  EXPECT_EQ(fx.Walk(), (std::vector<std::pair<std::string, int32_t>>{{"C", 3}, {"D", 4}}));
  for (int i = 0; i < 40; ++i) fx.Append("E" + std::to_string(i));
  EXPECT_EQ(fx.Walk().size(), 42u);
}

TEST(IndexEngine, DefineBuildsFromTheTable) {
  Fixture fx({6, 'C', 64}, /*hasFor=*/true);
  char key[8];
  for (int i = 0; i < 200; ++i) {
    std::snprintf(key, sizeof key, "K%03d", (i * 37) % 200);
    fx.table.records.push_back({key, i % 3 != 0});
  }
  fx.table.current = 1;
  fx.tag()->Define("KEYS", "KEY", "INFOR", true, false);
  EXPECT_EQ(fx.tag()->KeyType(), 'C');
  EXPECT_EQ(fx.tag()->KeyLength(), 4);
  auto got = fx.Walk();
  std::vector<std::pair<std::string, int32_t>> want;
  for (int32_t r = 1; r <= 200; ++r)
    if (fx.table.records[r - 1].inFor) want.emplace_back(fx.table.records[r - 1].key, r);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(fx.table.progress.front(), TxbProgressStage::kBegin);
  // The built tree takes further inserts.
  fx.Append("K000");
  EXPECT_EQ(fx.Walk().size(), want.size() + 1);
}

// ---------------------------------------------------------------------------
// Hostile page pointers end in the engine's error, never a hang or a crash.

void PatchRoot(const std::string& path, uint32_t pageSize, uint32_t itemSize, int entry, uint32_t pointer) {
  TxbFile f(path, false, true);
  f.Open();
  uint8_t b[4];
  PutLE32(b, pointer);
  f.WriteAt(int64_t(pageSize) + 3 + entry * itemSize, b, 4);
}

TEST(IndexEngine, HostilePagePointers) {
  const struct {
    const char* what;
    uint32_t pointer;  // written into the root's second entry; 0 = special
  } kCases[] = {
      {"child beyond the end of the file", 99999},
      {"child is the root itself", 1},
      {"child is the header", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture fx({8, 'C', 64});
    for (int i = 0; i < 8; ++i) fx.Append(std::string(1, char('A' + i)));
    fx.index.reset();
    PatchRoot(fx.dir.File("t.ktp"), 64, 17, 1, c.pointer);
    fx.index = TxbTestIndexFile::Open(&fx.table, fx.dir.File("t.ktp"));
    try {
      fx.Walk();
      FAIL() << "walk ended without an error";
    } catch (const ExbTableError& e) {
      EXPECT_EQ(e.code(), err::kUnknownIndexType);
    }
  }
  // Two neighbouring entries naming one page.
  {
    Fixture fx({8, 'C', 64});
    for (int i = 0; i < 8; ++i) fx.Append(std::string(1, char('A' + i)));
    fx.index.reset();
    uint32_t first = RootChild(fx.dir.File("t.ktp"), 64, 17, 0);
    PatchRoot(fx.dir.File("t.ktp"), 64, 17, 1, first);
    fx.index = TxbTestIndexFile::Open(&fx.table, fx.dir.File("t.ktp"));
    EXPECT_THROW(fx.Walk(), ExbTableError);
  }
  // A chain of interior pages deeper than any real tree.
  {
    ScratchDir dir;
    FakeTable table;
    std::string path = dir.File("deep.ktp");
    TxbTestIndexFile::Create(&table, path, {8, 'C', 64}).reset();
    TxbFile f(path, false, true);
    f.Open();
    for (uint32_t page = 1; page <= 60; ++page) {
      uint8_t p[64] = {TxbIndexKey::kInterior, 1, 0};
      PutLE32(p + 3, page + 1);
      p[11] = 1;
      p[12] = 'Z';
      f.WriteAt(int64_t(page) * 64, p, 64);
    }
    f.Close();
    auto index = TxbTestIndexFile::Open(&table, path);
    try {
      index->Tag()->Move(TxbIndexTag::kFirst);
      FAIL() << "a 60-level chain was walked";
    } catch (const ExbTableError& e) {
      EXPECT_EQ(e.code(), err::kUnknownIndexType);
    }
  }
}

// ---------------------------------------------------------------------------
// The index lock and other processes' changes.

TEST(IndexEngine, LockFailsAfterRetriesAndUnlocksWhatItHeld) {
  ScratchDir dir;
  FakeTable table;
  std::vector<std::unique_ptr<TxbTestIndexFile>> files;
  for (const char* name : {"a.ktp", "b.ktp", "c.ktp"}) {
    files.push_back(TxbTestIndexFile::Create(&table, dir.File(name), {8, 'C', 64}, /*shared=*/true));
    files.back()->SetLockRetries(3, std::chrono::milliseconds(1));
  }
  // Another owner holds the lock of the third file.
  TxbFile other(dir.File("c.ktp"), true, true);
  other.Open();
  ASSERT_TRUE(other.Lock(0x7FFFFFFE - 1, 1));
  std::vector<TxbIndexFile*> all{files[0].get(), files[1].get(), files[2].get()};
  try {
    TxbIndexLockGuard guard(all);
    FAIL() << "the lock was had";
  } catch (const ExbTableError& e) {
    EXPECT_EQ(e.code(), err::kLockViolation);
    EXPECT_NE(std::string(e.what()).find("c.ktp"), std::string::npos);
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(files[i]->Locked());
    TxbFile probe(dir.File(i == 0 ? "a.ktp" : "b.ktp"), true, true);
    probe.Open();
    EXPECT_TRUE(probe.Lock(0x7FFFFFFE - 1, 1)) << "file " << i << " left locked";
  }
  other.Unlock();
  {
    TxbIndexLockGuard guard(all);
    EXPECT_TRUE(files[2]->Locked());
  }
  EXPECT_FALSE(files[2]->Locked());

  // Each scheme's region; a scheme above 3 never gets the lock. The FoxPro
  // scheme also covers 0x7FFFFFFE, the byte the FoxPro program locks.
  const struct {
    uint8_t scheme;
    int64_t offset;
  } kSchemes[] = {{0, 0x7FFFFFFE - 1}, {1, 0xEFFFFFFF - 1}, {1, 0xEFFFFFFF}, {2, 1000000000},
                  {3, 0x7FFFFFFE - 1}, {3, 0x7FFFFFFE}};
  for (const auto& s : kSchemes) {
    files[0]->SetLockScheme(s.scheme);
    files[0]->Lock();
    TxbFile probe(dir.File("a.ktp"), true, true);
    probe.Open();
    EXPECT_FALSE(probe.Lock(s.offset, 1)) << "scheme " << int(s.scheme);
    files[0]->Unlock();
    EXPECT_TRUE(probe.Lock(s.offset, 1));
  }
  files[0]->SetLockScheme(4);
  EXPECT_THROW(files[0]->Lock(), ExbTableError);
  EXPECT_FALSE(files[0]->Locked());
}

TEST(IndexEngine, ChangeCounterMakesOtherHandlesReread) {
  ScratchDir dir;
  FakeTable table;
  std::string path = dir.File("shared.ktp");
  auto writer = TxbTestIndexFile::Create(&table, path, {8, 'C', 64}, true);
  writer->Tag()->SetKeySource(std::make_unique<FakeKeySource>(&table, false));
  for (const char* k : {"B", "D", "F"}) table.Append(k, true, {writer.get()});
  auto reader = TxbTestIndexFile::Open(&table, path, true);
  reader->Tag()->SetKeySource(std::make_unique<FakeKeySource>(&table, false));
  EXPECT_FALSE(reader->RefreshIfChanged());
  ASSERT_EQ(reader->Tag()->Seek(KeyOf("D")), 2);  // tree held in memory
  for (const char* k : {"E", "A", "G", "C"}) table.Append(k, true, {writer.get()});
  EXPECT_TRUE(reader->RefreshIfChanged());
  EXPECT_EQ(reader->Tag()->Current().recordNumber, 2);  // still on D
  std::string rest;
  for (int32_t r = reader->Tag()->Move(TxbIndexTag::kNext); r; r = reader->Tag()->Move(TxbIndexTag::kNext))
    rest += reader->Tag()->Current().AsText();
  EXPECT_EQ(rest, "EFG");
  EXPECT_FALSE(reader->RefreshIfChanged());
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A new index file of the format ('T' NTX, 'N' NDX, 'C' CDX, 'I' compact
// IDX, 'M' MDX) over table, its keys the table's own, at path (its name
// ending as the format's).
std::unique_ptr<TxbIndexFile> CreateIndexFile(char format, FakeTable& table, const std::string& path) {
  auto factory = [&table](const std::string&, const std::string&) -> std::unique_ptr<TxbIndexKeySource> {
    return std::make_unique<FakeKeySource>(&table, false);
  };
  if (format == 'T') return TxbNTXFile::Create(&table, path, false, factory);
  if (format == 'N') return TxbNDXFile::Create(&table, path, false, factory);
  if (format == 'M') return TxbMDXFile::Create(&table, path, false, factory);
  TxbCDXFile::Options o;
  o.keySources = factory;
  if (format == 'I') o.kind = TxbCDXFile::kSingleFile;
  return TxbCDXFile::Create(&table, path, o);
}

// A format of CreateIndexFile with an order for its tag.
struct FormatOrder {
  char format;
  bool ascending;
  const char* File() const {
    switch (format) {
      case 'T': return "t.ntx";
      case 'N': return "t.ndx";
      case 'M': return "t.mdx";
      case 'I': return "t.idx";
      default: return "t.cdx";
    }
  }
  std::string Name() const { return std::string(1, format) + (ascending ? " ascending" : " descending"); }
};

// An unshared file keeps the pages it read. A write through the object
// replaces what it covers, and bytes put back under the object (a change
// taken back) are read afresh once the object is told.
TEST(PageCache, FollowsWritesAndPutBackBytes) {
  for (char format : {'T', 'C'}) {
    SCOPED_TRACE(format);
    ScratchDir dir;
    FakeTable table;
    for (int i = 0; i < 3000; ++i) table.records.push_back({"KEY" + std::to_string(100000 + i * 7 % 3000), true});
    table.current = 1;
    const std::string path = dir.File(format == 'T' ? "t.ntx" : "t.cdx");
    std::unique_ptr<TxbIndexFile> f = CreateIndexFile(format, table, path);
    f->CreateTag("T", "KEY", "", true, false, 1, 0);
    TxbIndexTag* tag = f->TagAt(0);
    auto seek = [&](const std::string& k) { return tag->Seek(KeyOf(k)); };
    for (int i = 0; i < 3000; i += 97) EXPECT_NE(seek("KEY" + std::to_string(100000 + i)), 0) << i;
    const std::string before = ReadFileText(path);
    table.Append("KEY000NEW", true, {f.get()});
    EXPECT_EQ(seek("KEY000NEW"), 3001);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
    f->DiscardChanges();
    EXPECT_EQ(seek("KEY000NEW"), 0);
    EXPECT_NE(seek("KEY100007"), 0);
  }
}

// Interior pages decoded for one search are kept for the next ones (NTX
// pages show the separator above them, which follows the path they are put
// under again); a write through any tag of the file (another tag's pages
// included) or bytes put back make every search read the file again.
TEST(PageCache, DecodedPagesFollowWritesOfEveryTag) {
  for (char format : {'C', 'M', 'T'}) {
    SCOPED_TRACE(format);
    ScratchDir dir;
    FakeTable table;
    for (int i = 0; i < 20000; ++i) table.records.push_back({"K" + std::to_string(100000 + i * 7919 % 20000), true});
    table.current = 1;
    const std::string path = dir.File(format == 'C' ? "t.cdx" : format == 'M' ? "t.mdx" : "t.ntx");
    std::unique_ptr<TxbIndexFile> f = CreateIndexFile(format, table, path);
    f->CreateTag("UP", "KEY", "", true, false, 1, 0);
    table.current = 1;
    if (format != 'T') f->CreateTag("DOWN", "KEY", "", false, false, 1, 0);  // an NTX file has one tag
    TxbIndexTag* up = f->TagCount() == 1 ? f->TagAt(0) : f->FindTag("UP");
    TxbIndexTag* down = f->FindTag("DOWN");
    ASSERT_NE(up, nullptr);
    for (int round = 0; round < 2; ++round)  // the second round passes kept pages
      for (int i = 0; i < 20000; i += 199) EXPECT_NE(up->Seek(KeyOf("K" + std::to_string(100000 + i))), 0) << i;
    // A walk across every page after the seeks: each key once, in order.
    std::string previous;
    int walked = 0;
    for (int32_t r = up->Move(TxbIndexTag::kFirst); r; r = up->Move(TxbIndexTag::kNext), ++walked) {
      const std::string key(up->Current().AsText());
      EXPECT_LT(previous, key);
      previous = key;
    }
    EXPECT_EQ(walked, 20000);
    const std::string before = ReadFileText(path);
    // The tags change, down to new leaves and interior pages (the keys are
    // as long as the tag's, seven characters).
    for (int i = 0; i < 400; ++i) table.Append("K0N" + std::to_string(1000 + i), true, {f.get()});
    EXPECT_EQ(up->Seek(KeyOf("K0N1000")), 20001);
    if (down) { EXPECT_EQ(down->Seek(KeyOf("K0N1399")), 20400); }
    for (int i = 0; i < 20000; i += 199) EXPECT_NE(up->Seek(KeyOf("K" + std::to_string(100000 + i))), 0) << i;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
    f->DiscardChanges();
    for (int i = 0; i < 400; i += 7) EXPECT_EQ(up->Seek(KeyOf("K0N" + std::to_string(1000 + i))), 0) << i;
    for (int i = 0; i < 20000; i += 199) EXPECT_NE(up->Seek(KeyOf("K" + std::to_string(100000 + i))), 0) << i;
  }
}

// A seek decodes its leaf only as far as the entry it stops on; the other
// entries appear when anything asks for them. Whatever follows a seek
// (moves either way, an append into that leaf, a record edit that seeks its
// old entry and deletes it) sees the entries a full decoding would give.
TEST(PageCache, LeavesReadBySeeksGiveEveryEntryWhenAsked) {
  const FormatOrder kCases[] = {{'C', true}, {'C', false}, {'T', true}, {'N', true}, {'M', true}};
  for (const FormatOrder& k : kCases) {
    const bool ascending = k.ascending;
    SCOPED_TRACE(k.Name());
    ScratchDir dir;
    FakeTable table;
    // Each key twice: equal keys lie in record order.
    for (int i = 0; i < 6000; ++i) table.records.push_back({"K" + std::to_string(10000 + i * 7919 % 3000), true});
    table.current = 1;
    std::unique_ptr<TxbIndexFile> f = CreateIndexFile(k.format, table, dir.File(k.File()));
    f->CreateTag("T", "KEY", "", ascending, false, 1, 0);
    TxbIndexTag* tag = f->TagAt(0);
    // The tag's order as the table says it should be: by key, equal keys
    // by record, read backwards for a descending tag.
    auto expected = [&] {
      std::vector<std::pair<std::string, int32_t>> v;
      for (size_t i = 0; i < table.records.size(); ++i)
        v.emplace_back(table.records[i].key, static_cast<int32_t>(i + 1));
      std::sort(v.begin(), v.end());
      if (!ascending) std::reverse(v.begin(), v.end());
      return v;
    };
    auto order = expected();
    auto recordAt = [&](ptrdiff_t i) { return i < 0 || i >= ptrdiff_t(order.size()) ? 0 : order[i].second; };
    auto indexOf = [&](int32_t record) {
      for (size_t i = 0; i < order.size(); ++i)
        if (order[i].second == record) return ptrdiff_t(i);
      return ptrdiff_t(-1);
    };
    // Found or not, with a key that begins with the sought one as equal
    // (keys are six characters long).
    const struct {
      const char* sought;
      bool found;
    } kSeeks[] = {{"K10000", true}, {"K12999", true}, {"K11500", true}, {"K1150A", false}, {"K1150", true},
                  {"K0", false},    {"K9", false},    {"K13", false}};
    for (const auto& s : kSeeks) {
      SCOPED_TRACE(s.sought);
      const int32_t r = tag->Seek(KeyOf(s.sought));
      EXPECT_EQ(r != 0, s.found);
      if (r != 0) { EXPECT_EQ(std::string(tag->Current().AsText()).rfind(s.sought, 0), 0u); }
      // The entry the seek stopped on, and its neighbours either way.
      const int32_t at = tag->Current().recordNumber;
      if (tag->Eof() || at == 0) continue;
      const ptrdiff_t i = indexOf(at);
      ASSERT_GE(i, 0);
      EXPECT_EQ(tag->Move(TxbIndexTag::kNext), recordAt(i + 1));
      tag->Seek(KeyOf(s.sought));
      EXPECT_EQ(tag->Move(TxbIndexTag::kPrevious), recordAt(i - 1));
    }
    // An append into a leaf a seek just read, then an edit of a record
    // whose old entry a seek finds in such a leaf.
    tag->Seek(KeyOf("K11500"));
    table.Append("K11500", true, {f.get()});
    tag->Seek(KeyOf("K12000"));
    table.Edit(3, {"K0MOVED", true}, {f.get()});
    order = expected();
    std::vector<int32_t> walked;
    for (int32_t r = tag->Move(TxbIndexTag::kFirst); r; r = tag->Move(TxbIndexTag::kNext)) walked.push_back(r);
    ASSERT_EQ(walked.size(), order.size());
    for (size_t i = 0; i < walked.size(); ++i) ASSERT_EQ(walked[i], order[i].second) << i;
  }
}

// Decoded interior pages outlive writes that do not touch them: appends
// (splits, new levels above the root's entries, separators moving up),
// edits that delete entries and a reindex in between, on two tags of one
// file, checked against the table after every few changes.
TEST(PageCache, DecodedPagesOutliveWritesElsewhere) {
  ScratchDir dir;
  FakeTable table;
  std::mt19937 rng(11);
  auto randomKey = [&] { return "K" + std::to_string(100000 + rng() % 900000); };
  for (int i = 0; i < 3000; ++i) table.records.push_back({randomKey(), true});
  table.current = 1;
  std::unique_ptr<TxbIndexFile> f = CreateIndexFile('C', table, dir.File("t.cdx"));
  f->CreateTag("UP", "KEY", "", true, false, 1, 0);
  table.current = 1;
  f->CreateTag("DOWN", "KEY", "", false, false, 1, 0);
  TxbIndexTag* tags[] = {f->FindTag("UP"), f->FindTag("DOWN")};
  // Every key the table holds is found, by the first record that holds it.
  auto checkSome = [&](int round) {
    std::map<std::string, int32_t> first;
    for (size_t i = table.records.size(); i > 0; --i) first[table.records[i - 1].key] = static_cast<int32_t>(i);
    for (int k = 0; k < 40; ++k) {
      auto it = std::next(first.begin(), static_cast<ptrdiff_t>(rng() % first.size()));
      for (TxbIndexTag* tag : tags) ASSERT_EQ(tag->Seek(KeyOf(it->first)), it->second) << round << " " << it->first;
    }
    for (TxbIndexTag* tag : tags) EXPECT_EQ(tag->Seek(KeyOf("K0X")), 0);  // no such key
  };
  for (int round = 0; round < 120; ++round) {
    for (int i = 0; i < 25; ++i) table.Append(randomKey(), true, {f.get()});
    if (round % 3 == 0)
      table.Edit(static_cast<int32_t>(1 + rng() % table.records.size()), {"K0" + std::to_string(round), true},
                 {f.get()});
    if (round == 60) f->Reindex();
    checkSome(round);
  }
  std::vector<std::string> keys;
  for (const FakeRecord& r : table.records) keys.push_back(r.key);
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> walked;
  for (int32_t r = tags[0]->Move(TxbIndexTag::kFirst); r; r = tags[0]->Move(TxbIndexTag::kNext))
    walked.emplace_back(tags[0]->Current().AsText());
  EXPECT_EQ(walked, keys);
}

// Seeks land where a sorted list of the keys says, in every format and
// order, with exact matching on and off: keys of a three-letter alphabet
// share long beginnings and are prefixes of each other, so searches turn on
// late bytes and on lengths (kept interior pages are searched in a copy of
// their keys, CDX leaves compare only what a key adds to the one before).
// Appends between rounds change pages a search copied before.
TEST(IndexSeek, LandsWhereTheSortedKeysSayInEveryFormat) {
  // A descending CDX tag keeps its keys ascending and is read backwards: a
  // seek lands on the first entry in the stored order, which a move to the
  // next entry leaves.
  const FormatOrder kCases[] = {{'T', true}, {'T', false}, {'N', true}, {'M', true},
                                {'M', false}, {'C', true}, {'C', false}, {'I', true}};
  for (const FormatOrder& k : kCases) {
    SCOPED_TRACE(k.Name());
    const bool reversed = !k.ascending && k.format == 'C', storedDescending = !k.ascending && !reversed;
    ScratchDir dir;
    FakeTable table;
    std::mt19937 rng(k.format * 2 + k.ascending);
    auto randomKey = [&] {
      std::string key(1 + rng() % 10, 'A');
      for (char& c : key) c = "ABC"[rng() % 3];
      return key;
    };
    table.records.push_back({"CCCCCCCCCC", true});  // the longest first: it gives the key length
    for (int i = 0; i < 12000; ++i) table.records.push_back({randomKey(), true});
    table.current = 1;
    std::unique_ptr<TxbIndexFile> f = CreateIndexFile(k.format, table, dir.File(k.File()));
    f->CreateTag("T", "KEY", "", k.ascending, false, 1, 0);
    TxbIndexTag* tag = f->TagAt(0);
    // How the sought text compares with a key in the stored order: below
    // zero it comes first.
    auto order = [&](const std::string& sought, const std::string& key) {
      int c;
      if (!table.exact && key.compare(0, sought.size(), sought) == 0)
        c = 0;
      else
        c = sought < key ? -1 : (sought == key ? 0 : 1);
      return storedDescending ? -c : c;
    };
    auto trimmed = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    for (int round = 0; round < 6; ++round) {
      std::vector<std::string> keys;  // in the stored order
      for (const FakeRecord& r : table.records) keys.push_back(r.key);
      std::sort(keys.begin(), keys.end());
      if (storedDescending) std::reverse(keys.begin(), keys.end());
      for (int i = 0; i < 400; ++i) {
        table.exact = i % 2;
        const std::string sought = randomKey();
        SCOPED_TRACE(sought + (table.exact ? " exact" : " prefix") + " round " + std::to_string(round));
        auto landing =
            std::find_if(keys.begin(), keys.end(), [&](const std::string& key) { return order(sought, key) <= 0; });
        const bool found = landing != keys.end() && order(sought, *landing) == 0;
        const int32_t record = tag->Seek(KeyOf(sought));
        ASSERT_EQ(record != 0, found);
        if (landing == keys.end()) {
          EXPECT_TRUE(tag->Eof());
          continue;
        }
        ASSERT_FALSE(tag->Eof());
        ASSERT_EQ(trimmed(tag->Current().AsText()), *landing);
        // The first such entry: the one stored before it comes before the key.
        if (landing != keys.begin()) {
          ASSERT_NE(tag->Move(reversed ? TxbIndexTag::kNext : TxbIndexTag::kPrevious), 0);
          ASSERT_EQ(trimmed(tag->Current().AsText()), *std::prev(landing));
        }
      }
      for (int i = 0; i < 300; ++i) table.Append(randomKey(), true, {f.get()});
    }
  }
}

}  // namespace
}  // namespace kelmora
