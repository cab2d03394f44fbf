// Clipper NTX files: key encodings, page layout, builds, record changes,
// hostile files and an outside reader.

#include "indexes/ntx_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "typed_key_fakes.h"
#include "xbase_peer.h"

namespace kelmora {
namespace {

// The fixture owns the scratch directory. Fields reports AMOUNT, in any letter case, as 10 wide
// with 2 decimals and rejects every other name, so only a tag on AMOUNT takes its key shape from a
// field.
struct NtxFixture {
  explicit NtxFixture(const std::string& name = "t.ntx") : path(dir.File(name)) {}
  TxbIndexKeySourceFactory Factory() { return TypedFactory(&table, &expressions); }
  TxbFieldShapeLookup Fields() {
    return [](const std::string& name, int& w, int& d) {
      if (strcasecmp(name.c_str(), "AMOUNT") != 0) return false;
      w = 10, d = 2;
      return true;
    };
  }
  // SetUpperKeys runs before CreateTag so the build already sees it.
  TxbNTXFile* Create(const std::string& key, const std::string& forText = "", bool ascending = true,
                     bool unique = false, bool upper = false) {
    file = TxbNTXFile::Create(&table, path, false, Factory(), Fields());
    file->SetUpperKeys(upper);
    file->CreateTag("T", key, forText, ascending, unique);
    return file.get();
  }
  std::unique_ptr<TxbNTXFile> Open() { return TxbNTXFile::Open(&table, path, false, Factory(), Fields()); }
  // MakeKey rewrites its argument, so a copy is made and its bytes are returned; comparing the
  // strings then compares the keys byte by byte.
  std::string Key(TxbNTXFile* f, const TxbVariant& v) {
    TxbVariant k;
    k.Assign(&v);
    f->Tag()->MakeKey(k, true);
    return std::string(k.view());
  }

  ScratchDir dir;
  std::string path;
  TypedTable table;
  std::vector<std::string> expressions;
  std::unique_ptr<TxbNTXFile> file;
};

TxbVariant Num(double d) {
  TxbVariant v;
  v.SetDouble(d);
  return v;
}
TxbVariant DateValue(int32_t day) {
  TxbVariant v;
  v.SetDate(day);
  return v;
}

// Key length 10 and decimals 2 come from the field lookup for AMOUNT. 12.5 becomes the
// zero-padded, 10-character text with 2 decimals.
TEST(NtxKeys, NumbersSortAsBytesInEveryPair) {
  NtxFixture fx;
  fx.table.records.push_back(Number(1));
  TxbNTXFile* f = fx.Create("AMOUNT");
  EXPECT_EQ(f->Tag()->KeyLength(), 10);
  EXPECT_EQ(f->Tag()->Decimals(), 2);
  EXPECT_EQ(fx.Key(f, Num(12.5)), "0000012.50");
  // Negative values take a different byte image; the pairwise loop below is what shows that it
  // sorts.
  EXPECT_EQ(fx.Key(f, Num(-12.5)), ",,,,,+*.',");
  EXPECT_EQ(fx.Key(f, Num(-0.001)), fx.Key(f, Num(0)));  // rounds to zero: is zero
  // 13 ascending values give 78 pairs. std::string compares bytes, so the byte order of every pair
  // of keys must match numeric order, across the sign too.
  std::vector<double> ordered = {-99999.99, -1000.5, -10, -1, -0.5, -0.01, 0, 0.01, 0.5, 1, 10, 1000.5, 9999999.99};
  for (size_t i = 0; i < ordered.size(); ++i)
    for (size_t j = i + 1; j < ordered.size(); ++j)
      EXPECT_LT(fx.Key(f, Num(ordered[i])), fx.Key(f, Num(ordered[j]))) << ordered[i] << " vs " << ordered[j];
}

// AMOUNT*2 is not a field name, so the lookup does not apply and the key takes length 18 with 4
// decimals; the page capacity follows that length.
TEST(NtxKeys, ExpressionNotAFieldTakesEighteenAndFour) {
  NtxFixture fx;
  fx.table.records.push_back(Number(1));
  TxbNTXFile* f = fx.Create("AMOUNT*2");
  EXPECT_EQ(f->Tag()->KeyLength(), 18);
  EXPECT_EQ(f->Tag()->Decimals(), 4);
  EXPECT_EQ(f->Tag()->MaxItems(), TxbNTXTag::MaxItemsFor(18));
}

TEST(NtxKeys, DatesAsDigitsBlankFirst) {
  NtxFixture fx;
  fx.table.records.push_back(Day(2444240));
  TxbNTXFile* f = fx.Create("D");
  EXPECT_EQ(f->Tag()->KeyType(), 'D');
  // Dates are stored as eight digits: day 2444240 is 19800101.
  EXPECT_EQ(fx.Key(f, DateValue(2444240)), "19800101");
  EXPECT_EQ(fx.Key(f, DateValue(0)), "");  // blanks on the page
  // The blank's empty key compares below every digit string, so a blank date sorts first.
  std::vector<int32_t> days = {0, 2415021, 2444240, 2444241, 2460000};
  for (size_t i = 0; i < days.size(); ++i)
    for (size_t j = i + 1; j < days.size(); ++j)
      EXPECT_LT(fx.Key(f, DateValue(days[i])), fx.Key(f, DateValue(days[j])));
}

TEST(NtxLayout, HeaderPageSizesAndZap) {
  // Capacity here depends only on key length: 50 items for 10-byte keys, 54 for 8 and 8 for 100.
  EXPECT_EQ(TxbNTXTag::MaxItemsFor(10), 50);
  EXPECT_EQ(TxbNTXTag::MaxItemsFor(8), 54);
  EXPECT_EQ(TxbNTXTag::MaxItemsFor(100), 8);
  NtxFixture fx;
  for (const char* s : {"AB", "C", "ABCDE"}) fx.table.records.push_back(Text(s));
  TxbNTXFile* f = fx.Create("NAME");
  EXPECT_EQ(f->Tag()->KeyLength(), 2);  // from the trial on record 1
  uint8_t h[24];
  // With the offsets named in the hostile test, offset 0 holds the signature 6, 12 the item size
  // and 14 the key length. The 2-byte key plus 8 gives items of 10.
  ASSERT_TRUE(f->ReadBlock(0, h, sizeof h));
  EXPECT_EQ(GetLE16(h), 6);
  EXPECT_EQ(GetLE16(h + 12), 10);
  EXPECT_EQ(GetLE16(h + 14), 2);
  // The key AB is kept padded and comes back without the blanks.
  uint32_t root = GetLE32(h + 4);
  uint8_t page[1024];
  ASSERT_TRUE(f->ReadBlock(root, page, sizeof page));
  EXPECT_EQ(GetLE16(page), 3);
  std::vector<int32_t> walk = WalkRecords(f->Tag());
  // Keys are cut to 2 bytes, so ABCDE is stored as AB. Records 1 and 3 tie, come in record order
  // and precede C.
  EXPECT_EQ(walk, (std::vector<int32_t>{1, 3, 2}));
  f->Zap();
  // Zap leaves 2048 bytes, two 1024-byte blocks, and an empty walk; Reindex rebuilds the same
  // order.
  EXPECT_EQ(f->File()->FileSize(), 2048);
  EXPECT_TRUE(WalkRecords(f->Tag()).empty());
  f->Reindex();
  EXPECT_EQ(WalkRecords(f->Tag()), (std::vector<int32_t>{1, 3, 2}));
}

TEST(NtxLayout, ForConditionAndDescendingStored) {
  NtxFixture fx;
  // Record i holds one letter, A to Z and then A to N, and passes KEEP unless i is a multiple of
  // 3. The 14 such values from 0 to 39 drop out, leaving 26, and descending order begins with Z
  // from record 26.
  for (int i = 0; i < 40; ++i) fx.table.records.push_back(Text(std::string(1, char('A' + i % 26)), i % 3 != 0));
  fx.Create("NAME", "KEEP", false, false);
  fx.file.reset();
  auto reopened = fx.Open();
  // The FOR text and the direction are both read back from the reopened file.
  EXPECT_EQ(reopened->Tag()->ForExpression(), "KEEP");
  EXPECT_TRUE(reopened->Tag()->Descending());
  std::vector<int32_t> walk = WalkRecords(reopened->Tag());
  EXPECT_EQ(walk.size(), 26u);
  EXPECT_EQ(fx.table.records[walk.front() - 1].text, "Z");
}

// The bytes other programs read: unique in 278, descending in 280, 279
// left zero; and our own older files with the descending flag in 279.
TEST(NtxLayout, FlagBytesOfTheHeader) {
  // The expected bytes at 278, 279 and 280 for each pair of flags.
  struct Case {
    const char* name;
    bool ascending, unique;
    uint8_t b278, b279, b280;
  } cases[] = {
      {"plain", true, false, 0, 0, 0},
      {"unique", true, true, 1, 0, 0},
      {"descending", false, false, 0, 0, 1},
      {"unique descending", false, true, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NtxFixture fx;
    // The keys are a letter and a digit from i mod 26 and i mod 7, so they repeat with a period of
    // 182 records and 300 records hold duplicates.
    for (int i = 0; i < 300; ++i) fx.table.records.push_back(Text(char('A' + i % 26) + std::to_string(i % 7)));
    fx.Create("NAME", "", c.ascending, c.unique);
    // The walk is taken before closing, as the reference for every reopened copy.
    std::vector<int32_t> walk = WalkRecords(fx.file->Tag());
    fx.file.reset();
    std::vector<uint8_t> image = test::ReadFileBytes(fx.path);
    EXPECT_EQ(image[278], c.b278);
    EXPECT_EQ(image[279], c.b279);
    EXPECT_EQ(image[280], c.b280);
    // Read back from 280, and from 279 where earlier versions put it.
    for (int at : {280, 279}) {
      SCOPED_TRACE(at);
      // Both candidate bytes are cleared and only one is set, so each pass tests reading the flag
      // from that one place.
      image[279] = image[280] = 0;
      image[at] = c.ascending ? 0 : 1;
      test::WriteFileBytes(fx.path, image);
      auto f = fx.Open();
      EXPECT_EQ(f->Tag()->Descending(), !c.ascending);
      EXPECT_EQ(f->Tag()->Unique(), c.unique);
      EXPECT_EQ(WalkRecords(f->Tag()), walk);
      TxbIndexKeyData k;
      k.SetText("C2");
      // exact is set so the seek needs the whole key. C2 exists as record 3 (i = 2).
      fx.table.exact = true;
      int32_t found = f->Tag()->Seek(k);
      ASSERT_GT(found, 0);
      EXPECT_EQ(fx.table.records[found - 1].text, "C2");
    }
  }
  // A file of the old layout takes the new one when its header is written.
  NtxFixture old;
  old.table.records = {Text("B"), Text("A")};
  old.Create("NAME", "", false);
  old.file.reset();
  std::vector<uint8_t> image = test::ReadFileBytes(old.path);
  // The old layout has the descending flag in 279 and 280 clear.
  image[279] = 1, image[280] = 0;
  test::WriteFileBytes(old.path, image);
  auto f = old.Open();
  // Reindex writes the header, which moves the flag to 280 and clears 279. The descending walk is
  // B then A, records 1 and 2.
  f->Reindex();
  uint8_t flags[2];
  ASSERT_TRUE(f->ReadBlock(279, flags, 2));
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 1);
  EXPECT_EQ(WalkRecords(f->Tag()), (std::vector<int32_t>{1, 2}));
}

// A blank date is stored as 8 blanks; the zeros our older files hold for
// it are read as the same blank key, found, followed and rewritten.
TEST(NtxLayout, BlankDatesAreBlanksAndZerosStillRead) {
  NtxFixture fx;
  // Two blank dates sit among three real ones. The blanks come first in record order, then 1900,
  // 1980 and 2023, which are records 3, 1 and 5.
  fx.table.records = {Day(2444240), Day(0), Day(2415021), Day(0), Day(2460000)};
  TxbNTXFile* f = fx.Create("D");
  const std::vector<int32_t> order = {2, 4, 3, 1, 5};
  EXPECT_EQ(WalkRecords(f->Tag()), order);
  // Reads the root straight from the file. Its byte offset is at 4 in the header, the item count
  // is the page's first word, each item's offset sits in the table at 2 + 2i, and the 8-byte key
  // starts 8 bytes into the item. Five or six keys stay within one page of 54, so the root is the
  // only leaf.
  auto keysOnPage = [&](TxbIndexFile* file) {
    uint8_t h[8], page[1024];
    EXPECT_TRUE(file->ReadBlock(0, h, sizeof h));
    EXPECT_TRUE(file->ReadBlock(GetLE32(h + 4), page, sizeof page));
    std::vector<std::string> keys;
    for (uint16_t i = 0; i < GetLE16(page); ++i)
      keys.emplace_back(reinterpret_cast<char*>(page + GetLE16(page + 2 + 2 * i) + 8), 8);
    return keys;
  };
  const std::vector<std::string> written = {"        ", "        ", "19000101", "19800101", "20230224"};
  EXPECT_EQ(keysOnPage(f), written);
  fx.file.reset();
  // The same page with zeros for the blanks.
  std::vector<uint8_t> image = test::ReadFileBytes(fx.path);
  // The first two items in the offset table are the blanks, since blanks sort first; their keys
  // are overwritten with zero digits.
  uint8_t* page = image.data() + GetLE32(image.data() + 4);
  for (int i = 0; i < 2; ++i) std::memcpy(page + GetLE16(page + 2 + 2 * i) + 8, "00000000", 8);
  test::WriteFileBytes(fx.path, image);
  auto zeros = fx.Open();
  EXPECT_EQ(WalkRecords(zeros->Tag()), order);
  TxbIndexKeyData blank;
  blank.SetDate(0);
  // Among equal blank keys, the record number picks record 4's entry.
  blank.recordNumber = 4;
  EXPECT_EQ(zeros->Tag()->Seek(blank), 4);
  // Record 2's blank is one of the zero-stored keys. It must still be found and removed before the
  // new key 19800102 goes in.
  fx.table.Edit(2, Day(2444241), {zeros.get()});  // a blank key found and moved
  fx.table.Append(Day(0), {zeros.get()});
  // The new blank from record 6 sorts with record 4's ahead of the real days, and record 2 now
  // follows record 1.
  EXPECT_EQ(WalkRecords(zeros->Tag()), (std::vector<int32_t>{4, 6, 3, 1, 2, 5}));
  // Release comes before the raw page read. The page then shows both blanks as spaces, record 4's
  // zero digits included.
  zeros->Tag()->Release();
  EXPECT_EQ(keysOnPage(zeros.get()),
            (std::vector<std::string>{"        ", "        ", "19000101", "19800101", "19800102", "20230224"}));
}

TEST(NtxUpper, UpperCasedKeysCarryUpperInTheExpression) {
  NtxFixture fx;
  fx.table.records = {Text("smith"), Text("Jones")};
  // The last argument of Create turns upper-cased keys on for the build.
  fx.Create("NAME", "", true, false, true);
  fx.file.reset();
  auto f = fx.Open();
  EXPECT_EQ(f->Tag()->KeyExpression(), "UPPER(NAME)");
  EXPECT_FALSE(f->UpperKeys());  // nothing but the expression remembers it
  // The appended lower-case name is upper-cased through the stored expression. So the seek for
  // ADAMS finds record 3, and the walk is ADAMS, JONES, SMITH.
  fx.table.Append(Text("adams"), {f.get()});
  TxbIndexKeyData k;
  k.SetText("ADAMS");
  fx.table.exact = true;
  EXPECT_EQ(f->Tag()->Seek(k), 3);
  EXPECT_EQ(WalkRecords(f->Tag()), (std::vector<int32_t>{3, 2, 1}));
}

TEST(NtxCounter, EveryUpdateBumpsAndWraps) {
  NtxFixture fx;
  fx.table.records = {Text("A")};
  TxbNTXFile* f = fx.Create("NAME");
  // The counter is read before and after a single append, to show one step per update.
  uint16_t before = f->ChangeCounter();
  fx.table.Append(Text("B"), {f});
  EXPECT_EQ(f->ChangeCounter(), before + 1);
  uint8_t b[2];
  // 32767 is written straight into the counter at offset 2, and a fresh handle reads it. Its next
  // update gives 1, so the counter goes from 32767 to 1, neither 32768 nor 0.
  PutLE16(b, 32767);
  f->WriteBlock(2, b, 2);
  // The first handle is closed before the second one opens the edited file.
  fx.file.reset();
  auto other = fx.Open();
  fx.table.Append(Text("C"), {other.get()});
  EXPECT_EQ(other->ChangeCounter(), 1);
}

TEST(NtxEdits, PagesSplitAndEmptyAcrossLevels) {
  // Small pages (long keys) so that a few hundred keys make three levels;
  // deleting from the top end empties the rightmost leaves again and again.
  NtxFixture fx;
  // A 5-digit number plus 90 x gives 95-byte keys, 8 to a page as asserted, so 400 keys spread
  // over many small pages.
  std::string pad(90, 'x');
  for (int i = 0; i < 400; ++i) {
    char b[8];
    std::snprintf(b, sizeof b, "%05d", i);
    fx.table.records.push_back(Text(b + pad));
  }
  TxbNTXFile* f = fx.Create("NAME");
  ASSERT_EQ(f->Tag()->MaxItems(), 8);
  // Records 400 down to 101 each go to the far end with a Z prefix, which sorts after the digits,
  // and then to the front with !, which sorts before them.
  for (int i = 399; i >= 100; --i) {
    fx.table.Edit(i + 1, Text("Z" + std::to_string(i)), {f});  // moves to the far end
    fx.table.Edit(i + 1, Text("!" + std::to_string(i)), {f});  // and to the front
  }
  std::vector<int32_t> walk = WalkRecords(f->Tag());
  fx.file.reset();
  ASSERT_EQ(walk.size(), 400u);
  // The whole walk must be nondecreasing by text, and a reopened file must give the same walk.
  for (size_t i = 1; i < walk.size(); ++i)
    EXPECT_LE(fx.table.records[walk[i - 1] - 1].text, fx.table.records[walk[i] - 1].text);
  auto reopened = fx.Open();
  EXPECT_EQ(WalkRecords(reopened->Tag()), walk);
}

// The name becomes the test's suffix.
struct NtxRandomCase {
  const char* name;
  RandomEditPlan plan;
};

class NtxRandom : public ::testing::TestWithParam<NtxRandomCase> {};

TEST_P(NtxRandom, MatchesAMultimapAfterEveryBatch) {
  const RandomEditPlan& plan = GetParam().plan;
  NtxFixture fx;
  std::mt19937 rng(plan.seed + 1);
  for (int i = 0; i < plan.initial; ++i) fx.table.records.push_back(RandomValue(rng, plan.type, plan.withFor));
  // Numeric plans index AMOUNT so the field shape sets the key; the other plans index NAME.
  fx.Create(plan.type == 'N' ? "AMOUNT" : "NAME", plan.withFor ? "KEEP" : "", !plan.descending);
  // The model orders by the tag's own encoded keys, so blank dates first and numbers rounded to 2
  // decimals follow the format's byte order. It asks fx.file on each call, so it follows the new
  // handle after every reopen.
  auto less = [&](const TypedValue& a, const TypedValue& b) {
    TxbVariant x, y;
    if (plan.type == 'C') x.SetText(a.text), y.SetText(b.text);
    if (plan.type == 'N') x.SetDouble(a.number), y.SetDouble(b.number);
    if (plan.type == 'D') x.SetDate(a.day), y.SetDate(b.day);
    return fx.Key(fx.file.get(), x) < fx.Key(fx.file.get(), y);
  };
  RunRandomEdits(plan, fx.table, [&] { return fx.file.get(); },
                 [&]() -> TxbIndexFile* {
                   fx.file.reset();
                   fx.file = fx.Open();
                   return fx.file.get();
                 }, less);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NtxRandom,
    ::testing::Values(NtxRandomCase{"Text", {'C', false, false, 300, 12, 200, 11}},
                      NtxRandomCase{"TextDescendingFor", {'C', true, true, 200, 10, 200, 12}},
                      NtxRandomCase{"Numbers", {'N', false, false, 300, 10, 200, 13}},
                      NtxRandomCase{"Dates", {'D', false, true, 300, 10, 200, 14}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Hostile files -------------------------------------------------------------

void ExpectCorrupt(const std::function<void()>& f) {
  // Runs f and requires ExbTableError with kUnknownIndexType. Returning normally is a failure, and
  // any other exception leaves the test.
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const ExbTableError& e) {
    EXPECT_EQ(e.code(), err::kUnknownIndexType);
  }
}

TEST(NtxHostile, HeaderFieldsAreChecked) {
  struct Case {
    const char* name;
    int offset;
    uint16_t value;
  } cases[] = {
      {"signature", 0, 9},         {"key length leaves no room", 14, 600}, {"item size", 12, 4},
      {"max items zero", 18, 0},   {"max items too many", 18, 200},        {"root inside header", 4, 0},
      {"root unaligned", 4, 1500}, {"decimals", 16, 40},
  };
  // Each case writes one 16-bit value at its offset into a fresh two-record file and requires Open
  // to refuse it; the case names say which field each value breaks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NtxFixture fx;
    fx.table.records = {Text("ABCDEFGH"), Text("B")};
    fx.Create("NAME");
    fx.file.reset();
    TxbFile raw(fx.path, false, true);
    raw.Open();
    uint8_t b[2];
    PutLE16(b, c.value);
    // Only the two bytes at the offset change, whatever the width of the field there.
    raw.WriteAt(c.offset, b, 2);
    raw.Close();
    ExpectCorrupt([&] { fx.Open(); });
  }
}

TEST(NtxHostile, PagesPointingAnywhereEndInAnError) {
  NtxFixture fx;
  std::mt19937 rng(3);
  // 600 random text keys. Each damaged copy must survive open, walk, seek and edit with nothing
  // but ExbTableError escaping.
  for (int i = 0; i < 600; ++i) fx.table.records.push_back(RandomValue(rng, 'C', false));
  fx.Create("NAME");
  fx.file.reset();
  ForEachDamagedCopy(fx.path, 1024, rng, 60, [&] {
    try {
      auto f = fx.Open();
      WalkRecords(f->Tag());
      TxbIndexKeyData k;
      k.SetText("ABC");
      f->Tag()->Seek(k);
      fx.table.Edit(1, Text("QQQ"), {f.get()});
    } catch (const ExbTableError&) {
    }
  });
}

// --- An outside reader ------------------------------------------------------------

TEST(NtxPeer, PerlXBaseReadsOurOrder) {
  // Skips when the Perl reader is absent. Otherwise it builds 3000 records and makes 500 edits,
  // indexing AMOUNT for numbers so its field shape applies.
  if (!PerlXBaseInstalled()) GTEST_SKIP() << "Perl XBase module not installed";
  for (char type : {'C', 'N', 'D'}) {
    SCOPED_TRACE(type);
    NtxFixture fx;
    std::mt19937 rng(type);
    for (int i = 0; i < 3000; ++i) fx.table.records.push_back(RandomValue(rng, type, false));
    TxbNTXFile* f = fx.Create(type == 'N' ? "AMOUNT" : "NAME");
    for (int i = 0; i < 500; ++i)
      fx.table.Edit(1 + static_cast<int32_t>(rng() % 3000), RandomValue(rng, type, false), {f});
    std::vector<int32_t> ours = WalkRecords(f->Tag());
    // The handle is closed before the outside reader opens the file.
    fx.file.reset();
    auto theirs = PerlIndexWalk(fx.path, "", type == 'C' ? "char" : type == 'N' ? "num" : "date");
    ASSERT_TRUE(theirs.has_value());
    // Equal keys may come in either order; compare the keys record by record.
    ASSERT_EQ(theirs->size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      const TypedValue& a = fx.table.records[ours[i] - 1];
      const TypedValue& b = fx.table.records[(*theirs)[i] - 1];
      ASSERT_TRUE(a.text == b.text && a.number == b.number && a.day == b.day) << "at " << i;
    }
  }
}

}  // namespace
}  // namespace kelmora
