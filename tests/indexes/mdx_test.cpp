// dBase IV MDX files: packed numbers, dates, the tag table and its limits,
// descending tags, record changes, hostile files and an outside reader.

#include "indexes/mdx_file.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <random>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "typed_key_fakes.h"
#include "xbase_peer.h"

namespace kelmora {
namespace {

// Members are built in declaration order, so dir exists before path asks it for a file name, and
// file is destroyed first, closing the index before the table and the scratch directory go.
struct MdxFixture {
  MdxFixture() : path(dir.File("orders.mdx")) {}
  // Creates the file on the first call only; later calls hand back the same handle. Open builds a
  // separate handle on the same path, so tests reset file before opening to keep a single handle
  // on it.
  TxbMDXFile* Make() {
    if (!file) file = TxbMDXFile::Create(&table, path, false, TypedFactory(&table));
    return file.get();
  }
  std::unique_ptr<TxbMDXFile> Open() { return TxbMDXFile::Open(&table, path, false, TypedFactory(&table)); }
  ScratchDir dir;
  std::string path;
  TypedTable table;
  std::unique_ptr<TxbMDXFile> file;
};

// The byte images pin the stored form of 123.45 and -1 by their leading bytes only, and zero by
// its first two. The round trips cover fractions, negatives and a 15-digit value. The 11 ascending
// values give 55 pairs, and each pair must compare below after MakeKey, across the sign as well.
TEST(MdxKeys, PackedDecimalsRoundTripAndOrder) {
  uint8_t p[12];
  MdxPackNumber(123.45, p);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 6), (std::vector<uint8_t>{0x37, 0x19, 0x12, 0x34, 0x50, 0}));
  EXPECT_DOUBLE_EQ(MdxUnpackNumber(p), 123.45);
  MdxPackNumber(-1, p);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0x35, 0x89, 0x10, 0}));
  MdxPackNumber(0, p);
  EXPECT_EQ(p[0], 0x34);
  EXPECT_EQ(p[1], 0x01);
  for (double v : {0.5, -0.01, 1e15, 123456789012345.0, -98765.4321})
    EXPECT_DOUBLE_EQ(MdxUnpackNumber((MdxPackNumber(v, p), p)), v);
  MdxFixture fx;
  fx.table.records = {Number(1)};
  TxbMDXFile* f = fx.Make();
  f->CreateTag("AMOUNT", "AMOUNT", "", true, false);
  TxbIndexTag* tag = f->FindTag("AMOUNT");
  // A numeric tag's key is the full 12-byte packed form, the same size as p above.
  EXPECT_EQ(tag->KeyLength(), 12);
  std::vector<double> ordered = {-1e6, -10, -1, -0.5, -0.01, 0, 0.01, 0.5, 1, 10, 1e6};
  for (size_t i = 0; i < ordered.size(); ++i)
    for (size_t j = i + 1; j < ordered.size(); ++j) {
      TxbVariant a, b;
      a.SetDouble(ordered[i]);
      b.SetDouble(ordered[j]);
      tag->MakeKey(a, true);
      tag->MakeKey(b, true);
      EXPECT_LT(tag->CompareKeys(a, b, -1), 0);
    }
}

TEST(MdxTags, TagTableOrderLimitsAndDeletion) {
  MdxFixture fx;
  // The second argument is whether the record passes KEEP, so record 2 is left out of the NAME
  // tag's walk.
  fx.table.records = {Text("B", true), Text("A", false), Text("C", true)};
  TxbMDXFile* f = fx.Make();
  f->CreateTag("AMOUNT", "NAME", "", true, false);
  f->CreateTag("NAME", "NAME", "KEEP", true, false);
  f->CreateTag("CUST", "NAME", "", false, false);
  // Tags come back sorted by name, not in the order they were created.
  EXPECT_EQ(f->TagAt(0)->Name(), "AMOUNT");
  EXPECT_EQ(f->TagAt(1)->Name(), "CUST");
  EXPECT_EQ(f->TagAt(2)->Name(), "NAME");
  EXPECT_EQ(WalkRecords(f->FindTag("NAME")), (std::vector<int32_t>{1, 3}));
  // CUST is descending, so C, B, A gives records 3, 1, 2.
  EXPECT_EQ(WalkRecords(f->FindTag("CUST")), (std::vector<int32_t>{3, 1, 2}));
  // Names that do not fit their field, and tags beyond the table's slots.
  EXPECT_THROW(f->CreateTag("ELEVENCHARS", "NAME", "", true, false), ExbTableError);
  EXPECT_THROW(f->CreateTag("", "NAME", "", true, false), ExbTableError);
  // Fills every remaining slot: with three tags already made, this adds 44 to reach the 47
  // asserted below.
  for (size_t i = f->TagCount(); i < f->MaxTags(); ++i) f->CreateTag("T" + std::to_string(i), "NAME", "", true, false);
  EXPECT_EQ(f->TagCount(), 47u);
  EXPECT_THROW(f->CreateTag("ONEMORE", "NAME", "", true, false), ExbTableError);
  // Creating a name that already exists replaces that tag instead of taking a new slot, so it
  // succeeds at the limit.
  f->CreateTag("NAME", "NAME", "", true, false);  // a replacement still fits
  // The first handle is closed before the file is opened again.
  fx.file.reset();
  auto reopened = fx.Open();
  ASSERT_EQ(reopened->TagCount(), 47u);
  EXPECT_TRUE(reopened->FindTag("CUST")->HasFor() == false);
  EXPECT_EQ(WalkRecords(reopened->FindTag("CUST")), (std::vector<int32_t>{3, 1, 2}));
  while (reopened->TagCount() > 0) ASSERT_EQ(reopened->DeleteTag(reopened->TagAt(0)->Name()), 1);
  EXPECT_EQ(reopened->DeleteTag("NONE"), 0);
  // With every tag gone, the file is back to 2048 bytes.
  EXPECT_EQ(reopened->File()->FileSize(), 2048);
}

TEST(MdxTags, RenameStoresTheNewName) {
  MdxFixture fx;
  TxbMDXFile* f = fx.Make();
  // The stored name is read back raw: 9 bytes from offset 4, upper-cased, without the directory,
  // and ending in a zero byte so EXPECT_STREQ stops there.
  ASSERT_TRUE(f->Rename("orders2"));
  uint8_t name[9];
  ASSERT_TRUE(f->ReadBlock(4, name, 9));
  EXPECT_STREQ(reinterpret_cast<char*>(name), "ORDERS2");
}

TEST(MdxKeys, DatesBlankLastAndDescendingSentinel) {
  MdxFixture fx;
  // Day(0) is a blank date. Ascending gives 2415021 (record 3), 2444240, 2460000 and the blank
  // last, so blanks sort after every real day; the descending tag is the exact reverse.
  fx.table.records = {Day(2444240), Day(0), Day(2415021), Day(2460000)};
  TxbMDXFile* f = fx.Make();
  f->CreateTag("D", "D", "", true, false);
  f->CreateTag("DD", "D", "", false, false);
  EXPECT_EQ(WalkRecords(f->FindTag("D")), (std::vector<int32_t>{3, 1, 4, 2}));
  EXPECT_EQ(WalkRecords(f->FindTag("DD")), (std::vector<int32_t>{2, 4, 1, 3}));
  // Interior pages of a descending tag end in the lowest double.
  MdxFixture big;
  // 400 keys from -200 to 199 are enough to split the root, which the assertions below need to be
  // interior. Descending order puts record 400 (199) first and record 1 (-200) last.
  for (int i = 0; i < 400; ++i) big.table.records.push_back(Number(i - 200));
  TxbMDXFile* b = big.Make();
  b->CreateTag("N", "N", "", false, false);
  auto* tag = static_cast<TxbMDXTag*>(b->FindTag("N"));
  // A page buffer bound to the tag, filled straight from the root page so the stored separator can
  // be inspected.
  TxbIndexKey root(tag);
  ASSERT_TRUE(tag->ReadPage(tag->RootPage(), root));
  ASSERT_FALSE(root.IsLeaf());
  EXPECT_EQ(root.At(root.Count() - 1).AsDouble(), -DBL_MAX);
  std::vector<int32_t> walk = WalkRecords(tag);
  ASSERT_EQ(walk.size(), 400u);
  EXPECT_EQ(walk.front(), 400);
  EXPECT_EQ(walk.back(), 1);
}

// The name becomes the test's suffix through the generator at the end of the instantiation.
struct MdxRandomCase {
  const char* name;
  RandomEditPlan plan;
};
class MdxRandom : public ::testing::TestWithParam<MdxRandomCase> {};

TEST_P(MdxRandom, MatchesAMultimapAfterEveryBatch) {
  const RandomEditPlan& plan = GetParam().plan;
  MdxFixture fx;
  // The record values come from seed + 1, so each case's data is the same on every run.
  std::mt19937 rng(plan.seed + 1);
  for (int i = 0; i < plan.initial; ++i) fx.table.records.push_back(RandomValue(rng, plan.type, plan.withFor));
  fx.Make()->CreateTag("K", "K", plan.withFor ? "KEEP" : "", !plan.descending, false);
  // The expected order is text by byte string and numbers by value. Dates map a blank (day 0 or
  // less) to 1e100, so it sorts after every real day, matching the date test above.
  auto less = [&](const TypedValue& a, const TypedValue& b) {
    if (plan.type == 'C') return a.text < b.text;
    if (plan.type == 'N') return a.number < b.number;
    auto day = [](int32_t d) { return d <= 0 ? 1e100 : double(d); };
    return day(a.day) < day(b.day);
  };
  // RunRandomEdits gets one callback for the current handle and one that closes it and opens the
  // path again, resetting first so only one handle is open at a time.
  RunRandomEdits(plan, fx.table, [&] { return fx.file.get(); },
                 [&]() -> TxbIndexFile* {
                   fx.file.reset();
                   fx.file = fx.Open();
                   return fx.file.get();
                 }, less);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MdxRandom,
    ::testing::Values(MdxRandomCase{"Text", {'C', false, false, 300, 10, 200, 31}},
                      MdxRandomCase{"TextDescendingFor", {'C', true, true, 300, 10, 200, 32}},
                      MdxRandomCase{"Numbers", {'N', false, false, 300, 10, 200, 33}},
                      MdxRandomCase{"NumbersDescending", {'N', true, false, 300, 10, 200, 34}},
                      MdxRandomCase{"Dates", {'D', false, true, 300, 10, 200, 35}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case builds a fresh two-record file, closes it and overwrites width bytes of value at
// offset. Open must then throw ExbTableError with kUnknownIndexType; an Open that returns is
// reported as a failure.
TEST(MdxHostile, HeaderTagTableAndPagesAreChecked) {
  struct Case {
    uint32_t offset;
    uint32_t value;
    int width;
  } cases[] = {
      {20, 0, 2},           {22, 100, 2},          {25, 0, 1},           {25, 200, 1},        {26, 16, 2},
      {28, 60, 2},          {512 + 32, 1, 4},      {512 + 32, 99999, 4}, {2048 + 12, 2000, 2}, {2048 + 14, 0, 2},
      {2048 + 18, 2, 2},    {2048 + 0, 1, 4},      {2048 + 9, 'X', 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    MdxFixture fx;
    fx.table.records = {Text("ABCD"), Text("B")};
    fx.Make()->CreateTag("NAME", "NAME", "", true, false);
    fx.file.reset();
    TxbFile raw(fx.path, false, true);
    raw.Open();
    uint8_t b[4];
    // PutLE32 fills all four bytes, but only the low width bytes reach the file.
    PutLE32(b, c.value);
    raw.WriteAt(c.offset, b, c.width);
    raw.Close();
    try {
      fx.Open();
      ADD_FAILURE() << "accepted";
    } catch (const ExbTableError& e) {
      EXPECT_EQ(e.code(), err::kUnknownIndexType);
    }
  }
  MdxFixture fx;
  std::mt19937 rng(9);
  // 600 random text keys give a tree of several pages for the damaged copies below.
  for (int i = 0; i < 600; ++i) fx.table.records.push_back(RandomValue(rng, 'C', false));
  fx.Make()->CreateTag("NAME", "NAME", "", true, false);
  fx.file.reset();
  // Each damaged copy must be opened, walked and edited with nothing but ExbTableError escaping;
  // that error is an accepted outcome and is swallowed.
  ForEachDamagedCopy(fx.path, 5120, rng, 60, [&] {
    try {
      auto f = fx.Open();
      WalkRecords(f->TagAt(0));
      fx.table.Edit(1, Text("QQQ"), {f.get()});
    } catch (const ExbTableError&) {
    }
  });
}

TEST(MdxPeer, PerlXBaseReadsOurOrder) {
  // Skips rather than fails when the Perl reader is absent.
  if (!PerlXBaseInstalled()) GTEST_SKIP() << "Perl XBase module not installed";
  for (char type : {'C', 'N', 'D'}) {
    SCOPED_TRACE(type);
    MdxFixture fx;
    // Seeding with the type character fixes a distinct sequence for each key type.
    std::mt19937 rng(type);
    for (int i = 0; i < 2000; ++i) fx.table.records.push_back(RandomValue(rng, type, false));
    TxbMDXFile* f = fx.Make();
    f->CreateTag("KEY", "K", "", true, false);
    // 300 edits to records 1 to 2000 move keys after the build, so the outside reader also sees
    // pages that were changed in place.
    for (int i = 0; i < 300; ++i)
      fx.table.Edit(1 + static_cast<int32_t>(rng() % 2000), RandomValue(rng, type, false), {f});
    std::vector<int32_t> ours = WalkRecords(f->FindTag("KEY"));
    // The handle is closed before the outside reader opens the file.
    fx.file.reset();
    auto theirs = PerlIndexWalk(fx.path, "KEY", type == 'C' ? "char" : type == 'N' ? "num" : "date");
    ASSERT_TRUE(theirs.has_value());
    ASSERT_EQ(theirs->size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      // Positions are compared by key value, not by record number, since records with equal keys
      // can be listed in another order by the reader.
      const TypedValue& a = fx.table.records[ours[i] - 1];
      const TypedValue& b = fx.table.records[(*theirs)[i] - 1];
      ASSERT_TRUE(a.text == b.text && a.number == b.number && a.day == b.day) << "at " << i;
    }
  }
}

}  // namespace
}  // namespace kelmora
