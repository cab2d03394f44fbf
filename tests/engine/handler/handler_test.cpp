// The table handler: cursor traces in physical and tag order, deleted
// records, the filter bit set, finds, locates, ranges, the read-ahead window
// and index upkeep, with index files in the test page format.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "engine/handler/dbf.h"
#include "engine/handler/fox.h"
#include "expressions/exp_value.h"
#include "indexes/index_file.h"
#include "test_page_format.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::DbfImage;
using test::TempDir;

struct Row {
  std::string name;
  int age;
  bool deleted = false;
};

// NAME C10, AGE N3. Record numbers follow the order given.
const std::vector<Row> kPeople = {
    {"Smith", 40}, {"Adams", 25, true}, {"Jones", 33}, {"Brown", 51}, {"Clark", 19}, {"Smithers", 60},
};

std::string MakeTable(const TempDir& dir, const std::vector<Row>& rows, const std::string& name = "people.dbf") {
  DbfImage image(0x03);
  image.Field("NAME", 'C', 10).Field("AGE", 'N', 3).LanguageDriver(0x03);
  for (const Row& r : rows) image.Record({r.name, std::to_string(r.age)}, r.deleted);
  return dir.Write(name, image.Build());
}

// Opens a test-format index over the handler with one tag defined (and
// built) from key and FOR expressions; the tag is named after the file.
TxbTestIndexFile* AddTag(TxbHandler& t, const TempDir& dir, const std::string& name, const std::string& key,
                         const std::string& forExpr = "", uint16_t keyLength = 10, bool shared = false) {
  TestTagOptions o;
  o.keyLength = keyLength;
  o.pageSize = 128;  // small pages: a few dozen keys already split them
  auto file = TxbTestIndexFile::Create(t.IndexLink(), dir.File(name + ".ktp"), o, shared);
  file->Tag()->SetKeySource(t.MakeKeySource(key, forExpr));
  file->Tag()->Define(name, key, forExpr, true, false);
  TxbTestIndexFile* raw = file.get();
  EXPECT_GT(t.AddIndexFile(std::move(file)), 0);
  return raw;
}

std::string Name(TxbHandler& t) { return t.GetDisplayTextByName("NAME"); }

// --- Cursor traces ------------------------------------------------------------------

enum class Op { kGo, kSkip };

struct Step {
  Op op;
  int32_t arg;  // record number or movement code for kGo, count for kSkip
  int32_t recNo;
  bool bof, eof;
};

void RunTrace(TxbHandler& t, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " arg " + std::to_string(s.arg));
    if (s.op == Op::kGo)
      t.GotoRecord(s.arg);
    else
      t.Skip(s.arg);
    EXPECT_EQ(t.RecNo(), s.recNo);
    EXPECT_EQ(t.IsBof(), s.bof);
    EXPECT_EQ(t.IsEof(), s.eof);
    EXPECT_EQ(t.FoundPosition(), !s.bof && !s.eof);
  }
}

constexpr int32_t F = kGoFirst, L = kGoLast, N = kGoNext, P = kGoPrior, C = kGoCurrent;

struct TraceCase {
  const char* name;
  bool showDeleted;
  const char* tag;     // key expression of an active tag, or null
  const char* filter;  // or null
  std::vector<Step> steps;
};

TEST(HandlerTrace, MovesFollowOrderDeletedAndFilter) {
  const std::vector<TraceCase> cases = {
      {"physical, deleted shown", true, nullptr, nullptr,
       {{Op::kGo, F, 1, false, false}, {Op::kGo, N, 2, false, false}, {Op::kGo, L, 6, false, false},
        {Op::kGo, N, 6, false, true}, {Op::kGo, P, 5, false, false}, {Op::kGo, 3, 3, false, false},
        {Op::kGo, C, 3, false, false}, {Op::kGo, F, 1, false, false}, {Op::kGo, P, 1, true, false},
        {Op::kSkip, 3, 4, false, false}, {Op::kSkip, 10, 6, false, true}, {Op::kSkip, -10, 1, true, false},
        {Op::kSkip, 0, 1, false, false}}},
      {"physical, deleted hidden", false, nullptr, nullptr,
       {{Op::kGo, F, 1, false, false}, {Op::kGo, N, 3, false, false}, {Op::kGo, P, 1, false, false},
        {Op::kGo, P, 1, true, false}, {Op::kSkip, 2, 4, false, false}, {Op::kSkip, -2, 1, false, false}}},
      {"filter AGE > 30", true, nullptr, "AGE > 30",
       {{Op::kGo, F, 1, false, false}, {Op::kGo, N, 3, false, false}, {Op::kGo, N, 4, false, false},
        {Op::kGo, N, 6, false, false}, {Op::kGo, N, 6, false, true}, {Op::kGo, L, 6, false, false},
        {Op::kGo, P, 4, false, false}, {Op::kSkip, -2, 1, false, false}, {Op::kSkip, -1, 1, true, false}}},
      {"tag on NAME, deleted shown", true, "NAME", nullptr,
       // Adams 2, Brown 4, Clark 5, Jones 3, Smith 1, Smithers 6
       {{Op::kGo, F, 2, false, false}, {Op::kGo, N, 4, false, false}, {Op::kGo, L, 6, false, false},
        // Past the end the tag has no entry: previous starts again from the last.
        {Op::kGo, N, 6, false, true}, {Op::kGo, P, 6, false, false}, {Op::kGo, P, 1, false, false},
        {Op::kGo, 5, 5, false, false},
        {Op::kGo, N, 3, false, false}, {Op::kSkip, 2, 6, false, false}, {Op::kSkip, -4, 4, false, false},
        {Op::kSkip, -5, 2, true, false}, {Op::kSkip, 9, 6, false, true}}},
      {"tag on NAME, deleted hidden, filter AGE < 50", false, "NAME", "AGE < 50",
       // Clark 5, Jones 3, Smith 1 pass; Adams is deleted
       {{Op::kGo, F, 5, false, false}, {Op::kGo, N, 3, false, false}, {Op::kGo, N, 1, false, false},
        {Op::kGo, N, 1, false, true}, {Op::kGo, L, 1, false, false}, {Op::kSkip, -1, 3, false, false},
        {Op::kSkip, -5, 5, true, false}}},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TxbFox t(MakeTable(dir, kPeople), false, true);
    t.SetShowDeleted(c.showDeleted);
    if (c.tag) {
      AddTag(t, dir, "TAGX", c.tag);
      t.SetOrder("TAGX", false);
    }
    if (c.filter) {
      t.SetFilter(c.filter, false, true);
      t.EnableFilter(true);
    }
    RunTrace(t, c.steps);
  }
}

TEST(HandlerTrace, EdgesOfTheTable) {
  TempDir dir;
  std::vector<Row> rows;
  for (int i = 1; i <= 100; ++i) rows.push_back({"R" + std::to_string(i), i, i > 97});
  TxbFox t(MakeTable(dir, rows), false, true);
  // Skip past the end in physical order stops on the last record.
  t.GotoRecord(95);
  t.Skip(10);
  EXPECT_EQ(t.RecNo(), 100);
  EXPECT_TRUE(t.IsEof());
  // The last three deleted and hidden: next from the fourth-last ends the table.
  t.SetShowDeleted(false);
  t.GotoRecord(97);
  t.GotoRecord(kGoNext);
  EXPECT_TRUE(t.IsEof());
  EXPECT_FALSE(t.FoundPosition());
  t.GotoRecord(kGoLast);
  EXPECT_EQ(t.RecNo(), 97);
}

TEST(HandlerTrace, EmptyTableAndEmptyFilter) {
  TempDir dir;
  TxbFox empty(MakeTable(dir, {}, "empty.dbf"), false, true);
  for (int32_t code : {F, L, N, P}) {
    empty.GotoRecord(code);
    EXPECT_TRUE(empty.IsEof() && empty.IsBof());
  }
  empty.Skip(3);
  EXPECT_TRUE(empty.IsEof());

  // A filter nothing passes: first, last and next end the table and leave
  // the record buffer as it was.
  TxbFox t(MakeTable(dir, kPeople), false, true);
  t.GotoRecord(3);
  t.SetFilter("AGE > 100", false, true);
  t.EnableFilter(true);
  EXPECT_TRUE(t.FilterActive());
  for (int32_t code : {F, L, N}) {
    t.GotoRecord(code);
    EXPECT_TRUE(t.IsEof());
    EXPECT_EQ(Name(t), "Jones");
  }
  // Switched off, every record is back.
  t.EnableFilter(false);
  t.GotoRecord(kGoLast);
  EXPECT_EQ(t.RecNo(), 6);
}

TEST(HandlerFilter, NonBooleanAndSyntaxErrors) {
  TempDir dir;
  TxbFox t(MakeTable(dir, kPeople), false, true);
  t.SetFilter("AGE > 30", false, true);
  t.EnableFilter(true);
  EXPECT_ENGINE_ERROR(t.SetFilter("AGE + 1", false, true), err::kMessageOnly);
  EXPECT_FALSE(t.FilterActive());
  EXPECT_FALSE(t.FilterBit(1));  // the previous result is gone
  t.GotoRecord(kGoLast);
  EXPECT_EQ(t.RecNo(), 6);
  EXPECT_THROW(t.SetFilter("AGE >", false, true), ExbTableExpression);
  EXPECT_FALSE(t.FilterActive());
  // A good filter afterwards works, case-insensitive and with wildcards.
  t.SetFilter("NAME = \"smi*\"", true, true);
  t.EnableFilter(true);
  t.GotoRecord(kGoFirst);
  EXPECT_EQ(t.RecNo(), 1);
  t.GotoRecord(kGoNext);
  EXPECT_EQ(t.RecNo(), 6);
}

TEST(HandlerFilter, WritesKeepTheBitSetCurrent) {
  TempDir dir;
  TxbFox t(MakeTable(dir, kPeople), false, true);
  t.SetFilter("AGE > 30", false, true);
  t.EnableFilter(true);
  t.GotoRecord(5);  // Clark, 19: not in the filter, reached by number
  t.SetNumberByName("AGE", 31);
  t.WriteRecord(5);
  EXPECT_TRUE(t.FilterBit(5));
  t.BlankRecord();
  t.SetTextByName("NAME", "Young");
  t.SetNumberByName("AGE", 7);
  t.AppendRecord();
  EXPECT_FALSE(t.FilterBit(7));
  std::vector<int32_t> seen;
  for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext)) seen.push_back(t.RecNo());
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 3, 4, 5, 6}));
}

TEST(HandlerCallbacks, VisibilityAndProgress) {
  TempDir dir;
  TxbFox t(MakeTable(dir, kPeople), false, true);
  t.SetVisibilityCallback([&t] { return t.RecNo() % 2 == 0; });
  std::vector<int32_t> seen;
  for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext)) seen.push_back(t.RecNo());
  EXPECT_EQ(seen, (std::vector<int32_t>{2, 4, 6}));
  t.SetVisibilityCallback(nullptr);
  std::vector<std::pair<TxbProgressStage, int64_t>> stages;
  t.SetProgressCallback([&](TxbProgressStage stage, int64_t value, int64_t) {
    if (stage == TxbProgressStage::kBegin) stages.emplace_back(stage, value);
  });
  AddTag(t, dir, "BYNAME", "NAME");  // the build reports its phases: records read, then keys written
  using P = std::pair<TxbProgressStage, int64_t>;
  EXPECT_EQ(stages, (std::vector<P>{{TxbProgressStage::kBegin, PhaseValue(TxbProgressStage::kReadRecords)},
                                    {TxbProgressStage::kBegin, PhaseValue(TxbProgressStage::kWriteKeys)}}));
}

// --- Find, FindInTag, Locate ------------------------------------------------------

TEST(HandlerFind, ExactPrefixAndSoftSeek) {
  TempDir dir;
  TxbFox t(MakeTable(dir, kPeople), false, true);
  EXPECT_FALSE(t.Find("Jones"));  // no active tag: end of the table
  EXPECT_TRUE(t.IsEof());
  AddTag(t, dir, "NAME", "NAME");
  t.SetOrder("NAME", false);

  struct FindCase {
    const char* text;
    bool exact, soft;
    bool found;
    int32_t recNo;
    bool eof;
  };
  const FindCase cases[] = {
      {"Jones", true, false, true, 3, false},
      {"Smi", false, false, true, 1, false},   // a key that begins with the text
      {"Smi", true, false, false, 6, true},    // exact: not found, last record, end of file
      {"Bz", false, true, false, 5, false},    // soft: on the next greater key (Clark)
      {"Bz", false, false, false, 6, true},
      {"Zed", false, true, false, 6, true},    // nothing greater: end of file even with soft seek
      {"Smithers", true, false, true, 6, false},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.text);
    t.SetExact(c.exact);
    t.SetSoftSeek(c.soft);
    EXPECT_EQ(t.Find(c.text), c.found);
    EXPECT_EQ(t.LastFind(), c.found);
    EXPECT_EQ(t.RecNo(), c.recNo);
    EXPECT_EQ(t.IsEof(), c.eof);
  }
  // A hidden deleted record is stepped over: the next key is no match.
  t.SetShowDeleted(false);
  t.SetExact(false);
  t.SetSoftSeek(false);
  EXPECT_FALSE(t.Find("Adams"));
  EXPECT_TRUE(t.IsEof());
}

TEST(HandlerFind, FindInTagLeavesPositionAlone) {
  TempDir dir;
  TxbFox t(MakeTable(dir, kPeople), false, true);
  AddTag(t, dir, "NAME", "NAME");
  AddTag(t, dir, "AGE", "STR(AGE,3)", "", 3);
  t.SetOrder("NAME", false);
  t.GotoRecord(kGoNext);  // Brown, 4
  EXPECT_EQ(t.FindInTag("AGE", " 33"), 3);
  EXPECT_EQ(t.FindInTag("age", " 34"), 0);
  EXPECT_EQ(t.FindInTag("NAME", "Smi"), 0);  // always whole keys
  EXPECT_EQ(t.FindInTag("NOSUCH", "x"), -1);
  EXPECT_EQ(t.RecNo(), 4);
  t.GotoRecord(kGoNext);
  EXPECT_EQ(t.RecNo(), 5);  // the active tag kept its place
  EXPECT_ENGINE_ERROR(t.SetOrder("NOSUCH", false), err::kMessageOnly);
}

// Under the Clipper scheme a search holds the index files locked while it
// reads them; a search that fails on a damaged page must not leave them
// locked, or every other program waiting for the index would stall.
TEST(HandlerFind, ClipperSearchReleasesTheIndexLockAlsoOnFailure) {
  TempDir dir;
  std::vector<Row> rows;
  for (int i = 0; i < 60; ++i) rows.push_back({"N" + std::to_string(1000 + i), i});
  TxbFox t(MakeTable(dir, rows), false, true);
  t.SetLockScheme(TxbLockProtocol::ClipLock);
  TxbTestIndexFile* index = AddTag(t, dir, "NAME", "NAME");
  t.SetOrder("NAME", false);
  EXPECT_TRUE(t.Find("N1030"));
  EXPECT_EQ(t.FindInTag("NAME", "N1031"), 32);
  EXPECT_FALSE(index->Locked());

  // Another writer damages the root page and bumps the change counter, so
  // the next search reads the page again and fails on it.
  std::vector<uint8_t> bytes = test::ReadFileBytes(dir.File("NAME.ktp"));
  const uint32_t pageSize = index->Tag()->PageSize();
  std::fill(bytes.begin() + pageSize, bytes.begin() + 2 * pageSize, 0xEE);
  bytes[12] += 1;
  test::WriteFileBytes(dir.File("NAME.ktp"), bytes);
  EXPECT_THROW(t.Find("N1030"), ExbTableError);
  EXPECT_FALSE(index->Locked());
  EXPECT_THROW(t.FindInTag("NAME", "N1030"), ExbTableError);
  EXPECT_FALSE(index->Locked());
}

TEST(HandlerLocate, ByScan) {
  TempDir dir;
  TxbFox t(MakeTable(dir, kPeople), false, true);
  struct LocateCase {
    const char* names;
    std::vector<std::string> values;
    bool partial, nocase;
    int32_t recNo;  // 0: not found
  };
  const LocateCase cases[] = {
      {"NAME", {"Jones"}, false, false, 3},
      {"NAME", {"jones"}, false, false, 0},
      {"NAME", {"jones"}, false, true, 3},
      {"NAME", {"Smi"}, false, false, 0},
      {"name", {"smithe"}, true, true, 6},
      {"NAME;AGE", {"Smith", "40"}, false, false, 1},
      {"NAME;AGE", {"Smith", "41"}, false, false, 0},
      {"AGE;NAME", {"60", "Sm"}, true, false, 6},
  };
  for (const LocateCase& c : cases) {
    SCOPED_TRACE(std::string(c.names) + "=" + c.values[0]);
    bool found = t.Locate(c.names, c.values, c.partial, c.nocase);
    EXPECT_EQ(found, c.recNo != 0);
    if (found) {
      EXPECT_EQ(t.RecNo(), c.recNo);
    }
  }
  TxbFox empty(MakeTable(dir, {}, "empty.dbf"), false, true);
  EXPECT_FALSE(empty.Locate("NAME", {"x"}, false, false));
}

// A search without a tag compares character fields on the record's bytes:
// the same answers as the display texts give, for non-ASCII letters in
// either case, a NUL that ends the text, trailing blanks and too long values.
TEST(HandlerLocate, CharacterFieldsOnTheirBytes) {
  TempDir dir;
  TxbFox t(MakeTable(dir, {{"M\xFCller", 1}, {"M\xDCLLER", 2}, {std::string("a\0b", 3), 3}, {"ab", 4}, {"  lead", 5}}),
           false, true);
  struct LocateCase {
    std::string value;
    bool partial, nocase;
    int32_t recNo;  // 0: not found
  } const cases[] = {
      {"m\xFCller", false, true, 1},      {"M\xDCLLER", false, false, 2}, {"m\xDCller", false, false, 0},
      {"m\xFC", true, true, 1},           {"M\xDC", true, false, 2},      {"a", false, false, 3},
      {"ab", false, false, 4},            {"a", true, false, 3},          {"M\xFCllerXXXXXX", true, true, 0},
      {"M\xFCller   ", false, false, 1},  {"lead", true, false, 0},       {"  LEAD", false, true, 5},
  };
  for (const LocateCase& c : cases) {
    SCOPED_TRACE(c.value);
    const bool found = t.Locate("NAME", {c.value}, c.partial, c.nocase);
    EXPECT_EQ(found, c.recNo != 0);
    if (found) { EXPECT_EQ(t.RecNo(), c.recNo); }
  }
}

TEST(HandlerLocate, TagAssisted) {
  TempDir dir;
  std::vector<Row> rows = kPeople;
  rows.push_back({"SMITH", 70});  // record 7
  TxbFox t(MakeTable(dir, rows), false, true);
  AddTag(t, dir, "BYAGE", "STR(AGE,3)", "", 3);
  AddTag(t, dir, "UNAME", "UPPER(NAME)");
  t.SetOrder("BYAGE", false);
  int visible = 0;
  t.SetVisibilityCallback([&visible] {
    ++visible;
    return true;
  });
  // The UPPER(NAME) tag reads exactly NAME and ignores case: it serves.
  ASSERT_TRUE(t.Locate("NAME", {"smith"}, false, true));
  EXPECT_TRUE(t.RecNo() == 1 || t.RecNo() == 7);
  EXPECT_LT(visible, 7);  // no scan over the table
  EXPECT_EQ(t.ActiveTagName(), "BYAGE");  // the order is given back
  // Case matters: the tag finds candidates, the field decides.
  ASSERT_TRUE(t.Locate("NAME", {"SMITH"}, false, false));
  EXPECT_EQ(t.RecNo(), 7);
  ASSERT_TRUE(t.Locate("NAME", {"Smith"}, false, false));
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_FALSE(t.Locate("NAME", {"smith"}, false, false));
  ASSERT_TRUE(t.Locate("NAME", {"Smithe"}, true, false));
  EXPECT_EQ(t.RecNo(), 6);
  // Through the order after the locate, the next record follows record 6's age.
  t.GotoRecord(kGoNext);
  EXPECT_EQ(t.RecNo(), 7);
}

// --- Ranges ----------------------------------------------------------------------------

TEST(HandlerRange, ScopesTheActiveTag) {
  TempDir dir;
  TxbFox t(MakeTable(dir, kPeople), false, true);
  EXPECT_FALSE(t.SetRange("B", "J"));  // no active tag
  AddTag(t, dir, "NAME", "NAME");
  t.SetOrder("NAME", false);
  auto walk = [&t] {
    std::vector<int32_t> out;
    for (t.GotoRecord(kGoFirst); !t.IsEof() && t.FoundPosition(); t.GotoRecord(kGoNext)) out.push_back(t.RecNo());
    return out;
  };
  EXPECT_TRUE(t.SetRange("B", "J"));
  EXPECT_EQ(t.RecNo(), 4);
  EXPECT_EQ(walk(), (std::vector<int32_t>{4, 5}));
  EXPECT_TRUE(t.SetRange("B", "J", 0, 0, 1));  // partial high bound: Jones is inside
  EXPECT_EQ(walk(), (std::vector<int32_t>{4, 5, 3}));
  EXPECT_FALSE(t.SetRange("B", "J", 0, 0, 1));  // unchanged
  EXPECT_TRUE(t.SetRange("X", "Y"));
  EXPECT_TRUE(t.IsBof());
  EXPECT_EQ(Name(t), "");  // nothing in range: a blank record
  t.ClearRange();
  EXPECT_EQ(walk(), (std::vector<int32_t>{2, 4, 5, 3, 1, 6}));
}

// --- Index upkeep ------------------------------------------------------------------------

// Appends, key-changing edits, deletions and FOR-membership changes through
// the handler; after each batch every tag is walked and compared with the
// keys the table's records should give.
TEST(HandlerIndexes, RandomWritesKeepEveryTagInStep) {
  TempDir dir;
  TxbFox t(MakeTable(dir, {}, "random.dbf"), false, true);
  TxbTestIndexFile* byName = AddTag(t, dir, "BYNAME", "NAME");
  TxbTestIndexFile* adults = AddTag(t, dir, "ADULTS", "STR(AGE,3)+NAME", "AGE >= 18", 13);
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<Row> rows;
  auto randomName = [&] {
    std::string s(1 + rng() % 6, 'A');
    for (char& c : s) c = "ABCDE"[rng() % 5];
    return s;
  };
  auto check = [&] {
    std::multimap<std::string, int32_t> names, ages;
    for (size_t i = 0; i < rows.size(); ++i) {
      names.emplace(rows[i].name, static_cast<int32_t>(i + 1));
      if (rows[i].age >= 18) {
        char age[16];
        std::snprintf(age, sizeof age, "%3d", rows[i].age);
        ages.emplace(age + rows[i].name, static_cast<int32_t>(i + 1));
      }
    }
    for (auto [file, expected] : {std::pair{byName, &names}, std::pair{adults, &ages}}) {
      std::vector<std::pair<std::string, int32_t>> walked;
      TxbIndexTag* tag = file->Tag();
      for (int32_t r = tag->Move(TxbIndexTag::kFirst); r != 0; r = tag->Move(TxbIndexTag::kNext)) {
        std::string key = tag->Current().AsText();
        walked.emplace_back(key, r);
      }
      ASSERT_EQ(walked.size(), expected->size()) << tag->Name();
      auto it = expected->begin();
      for (size_t i = 0; i < walked.size(); ++i, ++it) {
        std::string want = it->first;
        while (!want.empty() && want.back() == ' ') want.pop_back();
        EXPECT_EQ(walked[i].first, want) << tag->Name() << " entry " << i;
      }
      // Same multiset of (key, record) pairs.
      std::multimap<std::string, int32_t> got;
      for (auto& [k, r] : walked) got.emplace(k, r);
      for (auto& [k, r] : *expected) {
        std::string key = k;
        while (!key.empty() && key.back() == ' ') key.pop_back();
        auto range = got.equal_range(key);
        bool present = std::any_of(range.first, range.second, [r = r](auto& e) { return e.second == r; });
        EXPECT_TRUE(present) << tag->Name() << " misses " << key << " of record " << r;
      }
    }
  };
  int operations = 0;
  for (int batch = 0; batch < 12; ++batch) {
    for (int i = 0; i < 40; ++i, ++operations) {
      int what = rows.empty() ? 0 : static_cast<int>(rng() % 4);
      if (what == 0) {
        Row r{randomName(), static_cast<int>(rng() % 40)};
        t.BlankRecord();
        t.SetTextByName("NAME", r.name);
        t.SetNumberByName("AGE", r.age);
        t.AppendRecord();
        rows.push_back(r);
      } else {
        int32_t n = static_cast<int32_t>(1 + rng() % rows.size());
        t.GotoRecord(n);
        Row& r = rows[n - 1];
        if (what == 1) r.name = randomName();
        if (what == 2) r.age = static_cast<int>(rng() % 40);  // in and out of the FOR condition
        if (what == 3) {
          t.DeleteRecord();  // deleted records keep their keys
        }
        t.SetTextByName("NAME", r.name);
        t.SetNumberByName("AGE", r.age);
        t.WriteRecord(n);
      }
    }
    check();
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(operations, 480);
  // The active order follows the edits too.
  t.SetOrder("BYNAME", false);
  std::string last;
  int count = 0;
  for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext), ++count) {
    EXPECT_LE(last, Name(t));
    last = Name(t);
  }
  EXPECT_EQ(count, static_cast<int>(rows.size()));
}

TEST(HandlerIndexes, WritingWhileWalkingInTagOrderVisitsEveryRecord) {
  TempDir dir;
  TxbFox t(MakeTable(dir, kPeople), false, true);
  AddTag(t, dir, "NAME", "NAME");
  t.SetOrder("NAME", false);
  std::vector<int32_t> seen;
  for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext)) {
    seen.push_back(t.RecNo());
    t.SetNumberByName("AGE", t.GetNumberByName("AGE") + 1);
    t.WriteRecord(t.RecNo());
    EXPECT_FALSE(t.IsEof());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{2, 4, 5, 3, 1, 6}));
}

// A record written without being read first still loses its old key.
TEST(HandlerIndexes, WriteOverAnotherRecordUsesItsOwnOldKey) {
  TempDir dir;
  TxbFox t(MakeTable(dir, kPeople), false, true);
  AddTag(t, dir, "NAME", "NAME");
  t.GotoRecord(1);  // Smith in the buffer
  t.SetTextByName("NAME", "Zed");
  t.WriteRecord(3);  // over Jones
  EXPECT_EQ(t.FindInTag("NAME", "Jones"), 0);
  EXPECT_EQ(t.FindInTag("NAME", "Zed"), 3);
  EXPECT_EQ(t.FindInTag("NAME", "Smith"), 1);
  t.GotoRecord(kGoCurrent);
  EXPECT_EQ(Name(t), "Zed");
}

// A tag naming a record past the end (the table was cut short by another
// program) no longer describes the table: reading in its order and every
// write are refused until a reindex, and the refused writes change nothing.
TEST(HandlerIndexes, EntryPastTheTableIsAnIndexErrorUntilReindex) {
  TempDir dir;
  const std::string path = MakeTable(dir, kPeople);
  TxbFox t(path, false, true);
  TxbTestIndexFile* f = AddTag(t, dir, "NAME", "NAME");
  TxbIndexKeyData ghost;
  ghost.SetText("Aaron");
  ghost.recordNumber = 99;
  ASSERT_TRUE(f->Tag()->AddKey(ghost));
  f->Tag()->Release();
  const std::vector<uint8_t> table = test::ReadFileBytes(path);
  const std::vector<uint8_t> index = test::ReadFileBytes(f->File()->FileName());
  EXPECT_ENGINE_ERROR(t.SetOrder("NAME", false), err::kUnknownIndexType);
  t.SetOrder("", false);
  t.GotoRecord(2);
  t.SetTextByName("NAME", "Zed");
  EXPECT_ENGINE_ERROR(t.WriteRecord(2), err::kUnknownIndexType);
  t.BlankRecord();
  EXPECT_ENGINE_ERROR(t.AppendRecord(), err::kUnknownIndexType);
  EXPECT_EQ(test::ReadFileBytes(path), table);
  EXPECT_EQ(test::ReadFileBytes(f->File()->FileName()), index);
  // The handle is still usable for reading in physical order.
  t.GotoRecord(2);
  EXPECT_NE(Name(t), "Zed");
}

// A write is never silently skipped: when an index file stays locked by
// someone else, the write raises, nothing reaches the table, and the index
// files locked before are free again.
TEST(HandlerIndexes, IndexLockFailureRaisesAndWritesNothing) {
  TempDir dir;
  const std::string path = MakeTable(dir, kPeople);
  TxbFox t(path, true, true);
  TxbTestIndexFile* first = AddTag(t, dir, "NAME", "NAME", "", 10, true);
  TxbTestIndexFile* second = AddTag(t, dir, "AGE", "STR(AGE,3)", "", 3, true);
  for (TxbTestIndexFile* f : {first, second}) f->SetLockRetries(3, std::chrono::milliseconds(1));
  EXPECT_TRUE(t.UsesIndexLockOffsets());
  // The test format is no dialect of its own; this dBase III table would
  // otherwise lock as Clipper does.
  t.SetLockScheme(TxbLockProtocol::Default);

  TxbFile other(dir.File("AGE.ktp"), true, true);
  other.Open();
  ASSERT_TRUE(other.Lock(0x7FFFFFFE - 1, 1));  // the index lock of the default scheme

  t.GotoRecord(3);
  t.SetTextByName("NAME", "Changed");
  EXPECT_ENGINE_ERROR(t.WriteRecord(3), err::kLockViolation);
  EXPECT_EQ(t.LastError(), err::kLockViolation);
  EXPECT_FALSE(first->Locked());
  EXPECT_FALSE(second->Locked());

  t.BlankRecord();
  t.SetTextByName("NAME", "New");
  EXPECT_ENGINE_ERROR(t.AppendRecord(), err::kLockViolation);
  EXPECT_FALSE(first->Locked());
  EXPECT_FALSE(t.LockIndexes());
  EXPECT_EQ(t.LastError(), err::kLockViolation);
  EXPECT_FALSE(first->Locked());
  {
    TxbFoxFile reader(path, true, false);
    EXPECT_EQ(reader.RecordCount(), 6);
    reader.GotoRecord(3);
    EXPECT_EQ(reader.GetDisplayTextByName("NAME"), "Jones");
  }

  ASSERT_TRUE(other.Unlock());
  t.GotoRecord(3);
  t.SetTextByName("NAME", "Changed");
  t.WriteRecord(3);
  t.BlankRecord();
  t.SetTextByName("NAME", "New");
  t.AppendRecord();
  EXPECT_EQ(t.RecordCount(), 7);
  EXPECT_EQ(t.FindInTag("NAME", "Changed"), 3);
  EXPECT_EQ(t.FindInTag("NAME", "New"), 7);
  EXPECT_EQ(t.FindInTag("NAME", "Jones"), 0);
}

// --- Read-ahead window ----------------------------------------------------------------

TEST(HandlerCache, ServesScansAndSeesOwnWrites) {
  TempDir dir;
  TxbFox t(MakeTable(dir, kPeople), false, true);
  t.SetReadCache(true);
  ASSERT_TRUE(t.ReadCacheActive());
  t.GotoRecord(kGoFirst);
  const int64_t afterFirst = t.BytesMoved();
  for (t.GotoRecord(kGoNext); !t.IsEof(); t.GotoRecord(kGoNext)) {
  }
  EXPECT_EQ(t.BytesMoved(), afterFirst);  // one read filled the window
  t.GotoRecord(3);
  t.SetTextByName("NAME", "Jonas");
  t.WriteRecord(3);
  t.GotoRecord(1);
  t.GotoRecord(3);
  EXPECT_EQ(Name(t), "Jonas");
  t.BlankRecord();
  t.SetTextByName("NAME", "Zoe");
  t.AppendRecord();
  t.GotoRecord(7);
  EXPECT_EQ(Name(t), "Zoe");
  t.SetReadCacheAllowed(false);
  EXPECT_FALSE(t.ReadCacheActive());
  t.SetReadCache(true);
  EXPECT_FALSE(t.ReadCacheActive());
}

// --- TxbDbf -------------------------------------------------------------------------------

TEST(Dbf, EditingCycleAndStateErrors) {
  TempDir dir;
  const std::string path = MakeTable(dir, kPeople);
  {
    TxbDbf ro(path, true, false);
    EXPECT_EQ(ro.RecNo(), 1);
    EXPECT_ENGINE_ERROR(ro.Edit(), err::kMessageOnly);
    EXPECT_ENGINE_ERROR(ro.SetText(1, "x"), err::kMessageOnly);
  }
  TxbDbf db(path, true, true, "", false);
  EXPECT_EQ(db.RecordCount(), 6);
  db.SetCountByWalking(true);
  EXPECT_EQ(db.RecordCount(), 5);  // the deleted record is hidden
  db.Go(3);
  db.Edit();
  EXPECT_EQ(db.state(), TxbDbf::kEdit);
  EXPECT_ENGINE_ERROR(db.SetFiltered(true), err::kMessageOnly);  // not in browse
  db.SetText(1, "Jonas");
  {
    // Another handle cannot lock the record being edited.
    TxbDbf other(path, true, true);
    other.Go(3);
    EXPECT_ENGINE_ERROR(other.Edit(), err::kMessageOnly);
  }
  db.Next();  // posts
  EXPECT_EQ(db.state(), TxbDbf::kBrowse);
  EXPECT_EQ(db.RecNo(), 4);
  db.Append();
  db.SetText(1, "Young");
  db.SetText(2, " 12");
  db.Post();
  db.SetCountByWalking(false);
  EXPECT_EQ(db.RecordCount(), 7);
  db.SetFilterText("AGE < 20");
  db.SetFiltered(true);
  EXPECT_EQ(db.RecNo(), 5);
  db.Next();
  EXPECT_EQ(db.RecNo(), 7);
  EXPECT_EQ(db.GetText(1), "Young     ");
  db.Next();
  EXPECT_TRUE(db.Eof());
  db.Go(kGoCurrent);
  EXPECT_TRUE(db.Eof());  // a re-read keeps the end flags
  db.SetFilterText("NAME = \"jon*\"");
  db.SetFilterOptions(1);
  db.First();
  EXPECT_EQ(db.RecNo(), 3);
  EXPECT_ENGINE_ERROR(db.Blank(), err::kMessageOnly);
}

}  // namespace
}  // namespace kelmora
