// dBase III NDX files: key encodings, layout, refusals, record changes,
// hostile files and an outside reader.

#include "indexes/ndx_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "engine/values/dbf_date.h"
#include "typed_key_fakes.h"
#include "xbase_peer.h"

namespace kelmora {
namespace {

// Create makes the file and its one tag T together, replacing whatever file held. The fixture owns
// the scratch directory, so everything is removed when the fixture goes.
struct NdxFixture {
  NdxFixture() : path(dir.File("t.ndx")) {}
  TxbNDXFile* Create(const std::string& key, bool unique = false) {
    file = TxbNDXFile::Create(&table, path, false, TypedFactory(&table));
    file->CreateTag("T", key, "", true, unique);
    return file.get();
  }
  std::unique_ptr<TxbNDXFile> Open() { return TxbNDXFile::Open(&table, path, false, TypedFactory(&table)); }
  ScratchDir dir;
  std::string path;
  TypedTable table;
  std::unique_ptr<TxbNDXFile> file;
};

// MakeKey rewrites its argument in place, so the value is copied first and the key is read back
// from the copy as a double.
double KeyNumber(TxbIndexTag* tag, const TxbVariant& v) {
  TxbVariant k;
  k.Assign(&v);
  tag->MakeKey(k, true);
  return k.AsDouble();
}

// Every pair from the 11 ascending values, 55 in all, must compare below once turned into keys; as
// in KeyNumber, keys are made on copies.
TEST(NdxKeys, NumbersAndDatesAsDoublesBlankDateLast) {
  NdxFixture fx;
  fx.table.records = {Number(1)};
  TxbNDXFile* f = fx.Create("AMOUNT");
  std::vector<double> ordered = {-1e6, -10, -1, -0.5, -0.01, 0, 0.01, 0.5, 1, 10, 1e6};
  for (size_t i = 0; i < ordered.size(); ++i)
    for (size_t j = i + 1; j < ordered.size(); ++j) {
      TxbVariant a, b;
      a.SetDouble(ordered[i]);
      b.SetDouble(ordered[j]);
      TxbVariant ka, kb;
      ka.Assign(&a), kb.Assign(&b);
      f->Tag()->MakeKey(ka, true);
      f->Tag()->MakeKey(kb, true);
      EXPECT_LT(f->Tag()->CompareKeys(ka, kb, -1), 0) << ordered[i] << " " << ordered[j];
    }
  NdxFixture dates;
  dates.table.records = {Day(2444240), Day(0), Day(2415021), Day(2460000)};
  TxbNDXFile* d = dates.Create("D");
  TxbVariant blank;
  // SetDate(0) is a blank date, and its numeric key is TxbDBFDate::kEmptyDate.
  blank.SetDate(0);
  EXPECT_EQ(KeyNumber(d->Tag(), blank), TxbDBFDate::kEmptyDate);
  // Days 2415021, 2444240 and 2460000 walk as records 3, 1 and 4, and the blank in record 2 comes
  // last.
  EXPECT_EQ(WalkRecords(d->Tag()), (std::vector<int32_t>{3, 1, 4, 2}));
  dates.file.reset();
  // After reopening, the key type D is recovered from the file and the order holds.
  auto reopened = dates.Open();
  EXPECT_EQ(reopened->Tag()->KeyType(), 'D');
  EXPECT_EQ(WalkRecords(reopened->Tag()), (std::vector<int32_t>{3, 1, 4, 2}));
}

// The header and item of each key type, as dBase III and the other
// programs write them: numbers and dates as 8-byte doubles in 16-byte
// items, 31 to a page.
TEST(NdxLayout, HeaderAndItemOfEachKeyType) {
  // Header offsets 12, 14, 16 and 18 hold key length, keys per page, key type and item size; byte
  // 9 is C for text and 0 otherwise. The numbers agree with items of key length plus 8, rounded up
  // to 4 bytes, as many as fit after the page's 4-byte count. A 10-byte text key gives 20-byte
  // items and 25 per page, 3 gives 12 and 42, and 8 gives 16 and 31.
  struct Case {
    const char* name;
    TypedValue value;
    uint16_t keyLength, maxKeys, keyType, itemSize;
    uint8_t byte9;
  } cases[] = {
      {"number", Number(-2.5), 8, 31, 1, 16, 0},
      {"date", Day(2444240), 8, 31, 1, 16, 0},
      {"text of 10", Text("ABCDEFGHIJ"), 10, 25, 0, 20, 'C'},
      {"text of 3", Text("ABC"), 3, 42, 0, 12, 'C'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NdxFixture fx;
    fx.table.records = {c.value};
    TxbNDXFile* f = fx.Create("K");
    uint8_t h[24];
    ASSERT_TRUE(f->ReadBlock(0, h, sizeof h));
    EXPECT_EQ(GetLE16(h + 12), c.keyLength);
    EXPECT_EQ(GetLE16(h + 14), c.maxKeys);
    EXPECT_EQ(GetLE16(h + 16), c.keyType);
    EXPECT_EQ(GetLE16(h + 18), c.itemSize);
    EXPECT_EQ(h[9], c.byte9);
    EXPECT_EQ(f->Tag()->KeyLength(), c.keyLength);
    uint8_t page[512];
    // The header's first word is the root block; times 512 it is the root page's byte offset, and
    // that page's first word is its item count.
    ASSERT_TRUE(f->ReadBlock(GetLE32(h) * 512, page, sizeof page));
    EXPECT_EQ(GetLE32(page), 1u);
    EXPECT_EQ(GetLE32(page + 8), 1u);  // record number of the one item
    // Numbers and dates are stored as the plain double, a date as its day number.
    if (c.keyType == 1) {
      EXPECT_EQ(GetLEDouble(page + 12), c.value.type == 'N' ? c.value.number : c.value.day);
    }
  }
  // A full numeric page holds 31 keys; the 32nd splits it.
  NdxFixture fx;
  // 31 keys exactly fill one numeric leaf.
  for (int i = 0; i < 31; ++i) fx.table.records.push_back(Number(i));
  TxbNDXFile* f = fx.Create("K");
  uint8_t h[4];
  ASSERT_TRUE(f->ReadBlock(0, h, 4));
  EXPECT_EQ(GetLE32(h), 1u);  // one leaf, the root
  // The 32nd key overflows the leaf; Release comes before the raw reads below.
  fx.table.Append(Number(99), {f});
  f->Tag()->Release();
  uint8_t root[512];
  // The header is read again because the split puts a new root elsewhere.
  ASSERT_TRUE(f->ReadBlock(0, h, 4));
  ASSERT_TRUE(f->ReadBlock(GetLE32(h) * 512, root, sizeof root));
  EXPECT_NE(GetLE32(root + 4), 0u);  // now interior
  // All 32 keys are still reached after the split.
  EXPECT_EQ(WalkRecords(f->Tag()).size(), 32u);
}

// Earlier versions of this engine wrote numeric keys in 20-byte items, 25
// to a page: such a file (three leaves and a root, written here byte by
// byte) opens, reads, and takes edits with its own item size.
TEST(NdxLayout, WiderNumericItemsStillReadAndWritten) {
  // 60 random numbers are written as three full leaves of 20 items under one root. The engine must
  // accept this image with the item size the file declares.
  NdxFixture fx;
  std::mt19937 rng(31);
  for (int i = 0; i < 60; ++i) fx.table.records.push_back(RandomValue(rng, 'N', false));
  std::vector<std::pair<double, int32_t>> sorted;
  for (int32_t r = 1; r <= 60; ++r) sorted.emplace_back(fx.table.records[r - 1].number, r);
  // stable_sort keeps equal keys in record order, and the walk below is expected to match that
  // order item by item.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Five 512-byte blocks: the header, three leaves in blocks 1 to 3, and the root in block 4.
  std::vector<uint8_t> image(5 * 512, 0);
  uint8_t* header = image.data();
  PutLE32(header, 4);      // root
  PutLE32(header + 4, 5);  // next free block
  PutLE16(header + 12, 8);
  PutLE16(header + 14, 25);
  PutLE16(header + 16, 1);
  PutLE16(header + 18, 20);
  header[24] = 'K';
  uint8_t* root = image.data() + 4 * 512;
  // The root holds 2 keys over 3 children.
  PutLE32(root, 2);
  for (int leaf = 0; leaf < 3; ++leaf) {
    uint8_t* page = image.data() + (1 + leaf) * 512;
    PutLE32(page, 20);
    for (int i = 0; i < 20; ++i) {
      const auto& [key, record] = sorted[leaf * 20 + i];
      // Each leaf item is 20 bytes after the page's 4-byte count, with the record number at 4 and
      // the double key at 8.
      PutLE32(page + 4 + i * 20 + 4, static_cast<uint32_t>(record));
      PutLEDouble(page + 4 + i * 20 + 8, key);
    }
    // Root item i points to leaf block 1 + i. The first two also carry the largest key of their
    // leaf as the separator; the third, rightmost one has none.
    PutLE32(root + 4 + leaf * 20, 1 + leaf);
    if (leaf < 2) PutLEDouble(root + 4 + leaf * 20 + 8, sorted[leaf * 20 + 19].first);
  }
  test::WriteFileBytes(fx.path, image);
  fx.file = fx.Open();
  EXPECT_EQ(fx.file->Tag()->ItemSize(), 20);
  EXPECT_EQ(fx.file->Tag()->MaxItems(), 25);
  std::vector<int32_t> walk = WalkRecords(fx.file->Tag());
  ASSERT_EQ(walk.size(), 60u);
  for (size_t i = 0; i < walk.size(); ++i) EXPECT_EQ(walk[i], sorted[i].second);
  // Edits run through the open handle and through reopenings, with numeric order as the model.
  RunRandomEdits({'N', false, false, 0, 6, 40, 32}, fx.table, [&] { return fx.file.get(); },
                 [&]() -> TxbIndexFile* {
                   fx.file.reset();
                   fx.file = fx.Open();
                   return fx.file.get();
                 },
                 [](const TypedValue& a, const TypedValue& b) { return a.number < b.number; });
  // After the edits the header still declares 25 items of 20 bytes, so the engine wrote with the
  // file's own size and did not switch to 31 items of 16.
  uint8_t h[20];
  ASSERT_TRUE(fx.file->ReadBlock(0, h, sizeof h));
  EXPECT_EQ(GetLE16(h + 14), 25);
  EXPECT_EQ(GetLE16(h + 18), 20);
  fx.file.reset();
  // When the outside reader is present, it must list the keys in nondecreasing order; the order of
  // records with equal keys is not compared.
  if (PerlXBaseInstalled()) {
    auto theirs = PerlIndexWalk(fx.path, "", "num");
    ASSERT_TRUE(theirs.has_value());
    ASSERT_EQ(theirs->size(), fx.table.records.size());
    for (size_t i = 1; i < theirs->size(); ++i)
      EXPECT_LE(fx.table.records[(*theirs)[i - 1] - 1].number, fx.table.records[(*theirs)[i] - 1].number);
  }
}

TEST(NdxLayout, CharacterKeysPaddedZapAndReindex) {
  NdxFixture fx;
  // Values padded to 10 characters set the key length to 10.
  fx.table.records = {Text("ABC       "), Text("AB        "), Text("B         ")};
  TxbNDXFile* f = fx.Create("NAME");
  EXPECT_EQ(f->Tag()->KeyLength(), 10);
  uint8_t page[512];
  // Block 1 is the one leaf. It holds 3 items in the order AB, ABC, B, so the second item, at 4 +
  // 20, carries ABC with its padding, and the walk is 2, 1, 3.
  ASSERT_TRUE(f->ReadBlock(512, page, sizeof page));
  EXPECT_EQ(GetLE32(page), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page + 4 + 20 + 8), 10), "ABC       ");
  EXPECT_EQ(WalkRecords(f->Tag()), (std::vector<int32_t>{2, 1, 3}));
  // Zap leaves 1024 bytes, two 512-byte blocks, and an empty walk; Reindex rebuilds the same order
  // from the table.
  f->Zap();
  EXPECT_EQ(f->File()->FileSize(), 1024);
  EXPECT_TRUE(WalkRecords(f->Tag()).empty());
  f->Reindex();
  EXPECT_EQ(WalkRecords(f->Tag()), (std::vector<int32_t>{2, 1, 3}));
}

TEST(NdxRefusals, ForConditionAndDescendingAreRefused) {
  NdxFixture fx;
  fx.table.records = {Text("A")};
  auto f = TxbNDXFile::Create(&fx.table, fx.path, false, TypedFactory(&fx.table));
  // A FOR condition and a descending tag are each refused by throwing, and neither leaves a tag
  // behind.
  EXPECT_THROW(f->CreateTag("T", "NAME", "KEEP", true, false), ExbTableError);
  EXPECT_THROW(f->CreateTag("T", "NAME", "", false, false), ExbTableError);
  EXPECT_EQ(f->TagCount(), 0u);
  // A unique tag is accepted.
  f->CreateTag("T", "NAME", "", true, true);
  fx.table.Append(Text("A"), {f.get()});  // unique: the second A is not kept
  EXPECT_EQ(WalkRecords(f->Tag()), (std::vector<int32_t>{1}));
}

class NdxRandom : public ::testing::TestWithParam<RandomEditPlan> {};

// NDX tags take no FOR condition, so values are made with it off. The order model matches the MDX
// test's, with a blank date after every real day.
TEST_P(NdxRandom, MatchesAMultimapAfterEveryBatch) {
  RandomEditPlan plan = GetParam();
  NdxFixture fx;
  std::mt19937 rng(plan.seed + 1);
  for (int i = 0; i < plan.initial; ++i) fx.table.records.push_back(RandomValue(rng, plan.type, false));
  fx.Create("K");
  auto less = [&](const TypedValue& a, const TypedValue& b) {
    if (plan.type == 'C') return a.text < b.text;
    if (plan.type == 'N') return a.number < b.number;
    auto day = [](int32_t d) { return d <= 0 ? 1e100 : double(d); };
    return day(a.day) < day(b.day);
  };
  RunRandomEdits(plan, fx.table, [&] { return fx.file.get(); },
                 [&]() -> TxbIndexFile* {
                   fx.file.reset();
                   fx.file = fx.Open();
                   return fx.file.get();
                 }, less);
}

// The cases are unnamed, so the test names carry only their index.
INSTANTIATE_TEST_SUITE_P(Cases, NdxRandom,
                         ::testing::Values(RandomEditPlan{'C', false, false, 300, 10, 200, 21},
                                           RandomEditPlan{'N', false, false, 300, 10, 200, 22},
                                           RandomEditPlan{'D', false, false, 300, 10, 200, 23}));

// Using the header offsets from the layout test, the cases set key length 500, item size 4, keys
// per page 0 and 50, root block 0 and 9999, and key type 7. Each one must make Open throw
// ExbTableError with kUnknownIndexType.
TEST(NdxHostile, HeaderAndPagesAreChecked) {
  struct Case {
    int offset;
    uint32_t value;
    int width;
  } cases[] = {{12, 500, 2}, {18, 4, 2}, {14, 0, 2}, {14, 50, 2}, {0, 0, 4}, {0, 9999, 4}, {16, 7, 2}};
  for (const Case& c : cases) {
    NdxFixture fx;
    fx.table.records = {Text("ABCD"), Text("B")};
    fx.Create("NAME");
    fx.file.reset();
    TxbFile raw(fx.path, false, true);
    raw.Open();
    uint8_t b[4];
    PutLE32(b, c.value);
    raw.WriteAt(c.offset, b, c.width);
    raw.Close();
    try {
      fx.Open();
      ADD_FAILURE() << "offset " << c.offset;
    } catch (const ExbTableError& e) {
      EXPECT_EQ(e.code(), err::kUnknownIndexType);
    }
  }
  // Damaged copies of a 500-key file must open, walk and edit with nothing but ExbTableError
  // escaping.
  NdxFixture fx;
  std::mt19937 rng(5);
  for (int i = 0; i < 500; ++i) fx.table.records.push_back(RandomValue(rng, 'C', false));
  fx.Create("NAME");
  fx.file.reset();
  ForEachDamagedCopy(fx.path, 512, rng, 60, [&] {
    try {
      auto f = fx.Open();
      WalkRecords(f->Tag());
      fx.table.Edit(1, Text("QQQ"), {f.get()});
    } catch (const ExbTableError&) {
    }
  });
}

TEST(NdxPeer, PerlXBaseReadsOurOrder) {
  // Skips when the Perl reader is absent.
  if (!PerlXBaseInstalled()) GTEST_SKIP() << "Perl XBase module not installed";
  for (char type : {'C', 'N', 'D'}) {
    SCOPED_TRACE(type);
    NdxFixture fx;
    std::mt19937 rng(type);
    for (int i = 0; i < 2000; ++i) fx.table.records.push_back(RandomValue(rng, type, false));
    // 2000 random records and 300 random edits follow, and our walk is taken before the handle is
    // closed.
    TxbNDXFile* f = fx.Create("K");
    for (int i = 0; i < 300; ++i)
      fx.table.Edit(1 + static_cast<int32_t>(rng() % 2000), RandomValue(rng, type, false), {f});
    std::vector<int32_t> ours = WalkRecords(f->Tag());
    fx.file.reset();
    // The reader is given no tag name, as the file holds just one tag.
    auto theirs = PerlIndexWalk(fx.path, "", type == 'C' ? "char" : type == 'N' ? "num" : "date");
    ASSERT_TRUE(theirs.has_value());
    ASSERT_EQ(theirs->size(), ours.size());
    // Walks are compared by key value at each position.
    for (size_t i = 0; i < ours.size(); ++i) {
      const TypedValue& a = fx.table.records[ours[i] - 1];
      const TypedValue& b = fx.table.records[(*theirs)[i] - 1];
      ASSERT_TRUE(a.text == b.text && a.number == b.number && a.day == b.day) << "at " << i;
    }
  }
}

}  // namespace
}  // namespace kelmora
