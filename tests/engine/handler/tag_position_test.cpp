// Key count, key number and going to a key number on tags of every index
// format, through the handler; and a second read-only handle that follows
// the first one's writes.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/handler/table_fixtures.h"

namespace kelmora {
namespace {

struct Format {
  const char* name;
  TCreateDbfType table;
  const char* file;
  const char* tag;  // empty for single-order files
  bool descending;  // the format can store a descending order
};

const Format kFormats[] = {
    {"cdx", TCreateDbfType::VFP3, "t.cdx", "BYNAME", true},
    {"idx", TCreateDbfType::FoxPro2, "byname.idx", "", true},
    {"ntx", TCreateDbfType::DbaseIII, "byname.ntx", "", true},
    {"ndx", TCreateDbfType::DbaseIV, "byname.ndx", "", false},
    {"mdx", TCreateDbfType::DbaseIV, "t.mdx", "BYNAME", true},
};

std::string NameOf(uint32_t i) {
  char s[16];
  std::snprintf(s, sizeof s, "N%03u", i);
  return s;
}

void AppendName(TxbFox& t, const std::string& name) {
  t.BlankRecord();
  t.SetTextByName("NAME", name);
  t.SetNumberByName("AMT", static_cast<double>(name.size()));
  t.AppendRecord();
}

// The active order as the tag walks it, record by record.
std::vector<int32_t> Walk(TxbHandler& t) {
  std::vector<int32_t> out;
  for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext)) out.push_back(t.RecNo());
  return out;
}

// Every 97th position, the ends and their neighbours: the record reached,
// the number read back, and the true neighbours by Skip.
void ExpectPositions(TxbHandler& t, const std::vector<int32_t>& order, const std::string& when) {
  const int64_t n = static_cast<int64_t>(order.size());
  ASSERT_EQ(t.TagKeyCount(), n) << when;
  std::vector<int64_t> ks = {1, 2, n - 1, n};
  for (int64_t k = 1; k <= n; k += 97) ks.push_back(k);
  for (int64_t k : ks) {
    if (k < 1 || k > n) continue;
    t.GotoTagKeyNumber(k);
    ASSERT_FALSE(t.IsEof() || t.IsBof()) << when << " k " << k;
    EXPECT_EQ(t.RecNo(), order[k - 1]) << when << " k " << k;
    EXPECT_EQ(t.TagKeyNumber(), k) << when << " k " << k;
    t.Skip(1);
    if (k < n) {
      EXPECT_EQ(t.RecNo(), order[k]) << when << " after k " << k;
      EXPECT_EQ(t.TagKeyNumber(), k + 1) << when << " after k " << k;
      t.Skip(-1);
      EXPECT_EQ(t.RecNo(), order[k - 1]) << when << " back to k " << k;
    } else {
      EXPECT_TRUE(t.IsEof()) << when;
    }
  }
  t.GotoTagKeyNumber(0);
  EXPECT_TRUE(t.IsBof()) << when;
  t.GotoTagKeyNumber(n + 1);
  EXPECT_TRUE(t.IsEof()) << when;
}

class TagPositions : public ::testing::TestWithParam<Format> {};

TEST_P(TagPositions, CountNumberAndGotoFollowTheTagThroughWrites) {
  const Format& f = GetParam();
  TempDir dir;
  const std::string path = BuildTable(dir, f.table);
  std::mt19937 rng(7);
  std::vector<std::string> names;
  {
    TxbFox t(path, false, true, "", false);
    for (int i = 0; i < 3000; ++i) {
      names.push_back(NameOf(rng() % 700));  // duplicates on purpose
      AppendName(t, names.back());
    }
  }
  TxbFox t(path, false, true, "", false);
  t.CreateIndex(f.file, f.tag, 0, 0, true, "", "NAME");
  const std::string tag = t.TagByNumber(1)->Name();
  t.SetOrder(tag, false);

  // A fresh build orders equal keys by record number: a naive sort.
  std::vector<std::pair<std::string, int32_t>> naive;
  for (size_t i = 0; i < names.size(); ++i) naive.emplace_back(names[i], static_cast<int32_t>(i + 1));
  std::sort(naive.begin(), naive.end());
  std::vector<int32_t> order = Walk(t);
  ASSERT_EQ(order.size(), naive.size());
  for (size_t i = 0; i < naive.size(); ++i) ASSERT_EQ(order[i], naive[i].second) << "entry " << i;
  ExpectPositions(t, order, "built");

  // The number of a record reached by a seek.
  ASSERT_TRUE(t.Find(naive[1500].first));
  auto first = std::find_if(naive.begin(), naive.end(), [&](auto& e) { return e.first == naive[1500].first; });
  EXPECT_EQ(t.TagKeyNumber(), first - naive.begin() + 1);

  // Appends, key changes and deletions (deleted records keep their keys).
  for (int i = 0; i < 250; ++i) AppendName(t, NameOf(rng() % 900));
  for (int i = 0; i < 150; ++i) {
    int32_t r = 1 + static_cast<int32_t>(rng() % 3250);
    t.GotoRecord(r);
    t.SetTextByName("NAME", NameOf(rng() % 900));
    if (i % 3 == 0) t.DeleteRecord();
    t.WriteRecord(r);
  }
  t.SetShowDeleted(true);
  order = Walk(t);
  ASSERT_EQ(order.size(), 3250u);
  ExpectPositions(t, order, "after writes");
  ExpectAllTagsClean(t, "after writes");
}

// Descending orders and FOR conditions: the count is what the tag holds,
// positions follow the order moves see.
TEST_P(TagPositions, DescendingAndForTagsCountWhatTheyHold) {
  const Format& f = GetParam();
  if (!f.descending) GTEST_SKIP() << f.name << " keeps no descending order";
  TempDir dir;
  const std::string path = BuildTable(dir, f.table);
  TxbFox t(path, false, true, "", false);
  int qualifying = 0;
  for (uint32_t i = 0; i < 1200; ++i) {
    AppendName(t, NameOf((i * 7919) % 400));
    if ((i * 7919) % 400 < 100) ++qualifying;
  }
  const bool compound = f.tag[0] != 0;
  if (compound) {
    t.CreateIndex(f.file, "LOW", 0, 1, true, "NAME < 'N100'", "NAME");
  } else {
    t.CreateIndex(f.file, "", 0, 1, true, "", "NAME");
    qualifying = 1200;
  }
  t.SetOrder(t.TagByNumber(1)->Name(), false);
  std::vector<int32_t> order = Walk(t);
  ASSERT_EQ(static_cast<int>(order.size()), qualifying);
  for (size_t i = 1; i < order.size(); ++i) {
    t.GotoRecord(order[i - 1]);
    std::string a = t.GetTextByName("NAME");
    t.GotoRecord(order[i]);
    ASSERT_GE(a, t.GetTextByName("NAME")) << "descending at " << i;
  }
  ExpectPositions(t, order, "descending");
}

INSTANTIATE_TEST_SUITE_P(Formats, TagPositions, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TagPositions, CountsFollowOwnWritesAndAReaderGetsPastTheExclusiveLock) {
  TempDir dir;
  const std::string path = BuildTable(dir, TCreateDbfType::VFP3);
  TxbFox t(path, false, true, "", false);
  for (int i = 0; i < 2000; ++i) AppendName(t, NameOf(i % 300));
  t.CreateIndex("t.cdx", "BYNAME", 0, 0, true, "", "NAME");
  t.SetOrder("BYNAME", false);
  ASSERT_EQ(t.TagKeyCount(), 2000);
  EXPECT_EQ(t.TagKeyCount(), 2000);
  AppendName(t, "ZZZ");
  EXPECT_EQ(t.TagKeyCount(), 2001);
  t.GotoTagKeyNumber(2001);
  EXPECT_EQ(t.GetTextByName("NAME").substr(0, 3), "ZZZ");
  EXPECT_EQ(t.TagKeyNumber(), 2001);
  // The holder's own reader is let past its lock and reads what the holder
  // flushed, in the same order; any other open is still refused, and stays
  // refused after the reader closed (the holder's lock is its own).
  t.Flush();
  std::unique_ptr<TxbHandler> reader = t.OpenReader();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->RecordCount(), 2001);
  EXPECT_EQ(reader->TagKeyCount(), 2001);
  reader->GotoTagKeyNumber(2001);
  EXPECT_EQ(reader->GetTextByName("NAME").substr(0, 3), "ZZZ");
  EXPECT_ANY_THROW(TxbFox(path, true, false, "", false));
  reader.reset();
  EXPECT_ANY_THROW(TxbFox(path, true, false, "", false));
  EXPECT_ANY_THROW(TxbFox(path, true, true, "", false));
}

// The estimate a scroll bar of a huge tag uses: from the pages on the path
// alone, so a short last page at the top skews it. The entries it reaches
// are real, and moves from them reach their true neighbours.
TEST(TagPositions, FractionsReachRealEntriesWithTrueNeighbours) {
  TempDir dir;
  const std::string path = BuildTable(dir, TCreateDbfType::VFP3);
  TxbFox t(path, false, true, "", false);
  for (int i = 0; i < 5000; ++i) AppendName(t, NameOf((i * 31) % 997));
  t.CreateIndex("t.cdx", "BYNAME", 0, 0, true, "", "NAME");
  t.SetOrder("BYNAME", false);
  const std::vector<int32_t> order = Walk(t);
  TxbIndexTag* tag = t.ActiveTag();
  EXPECT_EQ(tag->GotoFraction(0.0), order.front());
  EXPECT_EQ(tag->GotoFraction(1.0), order.back());
  int64_t previous = 0;
  for (double f : {0.1, 0.25, 0.5, 0.9, 0.999}) {
    const int32_t r = tag->GotoFraction(f);
    const int64_t k = std::find(order.begin(), order.end(), r) - order.begin() + 1;
    ASSERT_LE(k, static_cast<int64_t>(order.size())) << f;
    // The estimate keeps the order of fractions, and reads back the slot
    // it went to (a leaf entry is far narrower than 0.01 here).
    EXPECT_GE(k, previous) << f;
    previous = k;
    EXPECT_LE(tag->KeyFraction(), f + 1e-12) << f;
    EXPECT_GT(tag->KeyFraction() + 0.01, f) << f;
    EXPECT_EQ(tag->KeyNumber(), k) << f;
    if (k < static_cast<int64_t>(order.size())) {
      EXPECT_EQ(tag->Move(TxbIndexTag::kNext), order[k]) << f;
      EXPECT_EQ(tag->Move(TxbIndexTag::kPrevious), order[k - 1]) << f;
    }
  }
}

class ReaderFormats : public ::testing::TestWithParam<Format> {};

// The grid reads through a second handle while the first one writes.
TEST_P(ReaderFormats, ReaderFollowsTheMainHandlesWritesAndNeverLocks) {
  const Format& f = GetParam();
  TempDir dir;
  const std::string path = BuildTable(dir, f.table);
  {
    TxbFox t(path, false, true, "", false);
    for (int i = 0; i < 500; ++i) AppendName(t, NameOf(i % 200));
    t.CreateIndex(f.file, f.tag, 0, 0, true, "", "NAME");
  }
  TxbFox main(path, true, true, "", false);
  main.OpenIndex(f.file, true);
  main.SetOrder(main.TagByNumber(1)->Name(), false);
  std::unique_ptr<TxbHandler> reader = main.OpenReader();
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(reader->IsWritable());
  EXPECT_EQ(reader->ActiveTagName(), main.ActiveTagName());
  EXPECT_EQ(reader->TagKeyCount(), 500);
  reader->GotoTagKeyNumber(1);
  EXPECT_EQ(reader->GetTextByName("NAME").substr(0, 4), "N000");

  // An append at the front of the order, an edit and a deletion.
  AppendName(main, "A-FIRST");
  main.GotoRecord(10);
  main.SetTextByName("NAME", "ZZ-LAST");
  main.WriteRecord(10);
  main.GotoRecord(11);
  main.DeleteRecord();
  main.WriteRecord(11);
  EXPECT_EQ(reader->TagKeyCount(), 501);
  reader->GotoTagKeyNumber(1);
  EXPECT_EQ(reader->RecNo(), 501);
  EXPECT_EQ(reader->TagKeyNumber(), 1);
  reader->GotoTagKeyNumber(501);
  EXPECT_EQ(reader->RecNo(), 10);
  EXPECT_EQ(reader->GetTextByName("NAME").substr(0, 7), "ZZ-LAST");
  reader->GotoRecord(11);
  EXPECT_TRUE(reader->IsDeleted());

  // The reader holds no lock: a third handle can lock what the main handle
  // left free, and the reader's index files are unlocked.
  for (int slot = 1; slot <= TxbHandler::kMaxIndexFiles; ++slot) {
    TxbIndexFile* file = reader->IndexFile(slot);
    if (file) {
      EXPECT_FALSE(file->Locked());
    }
  }
  TxbFox third(path, true, true, "", false);
  third.OpenIndex(f.file, true);
  EXPECT_TRUE(third.LockIndexes());
  third.UnlockIndexes();
}

// A reader that looked after another process wrote must still notice a
// later write by a handle that had not looked since: that handle raises the
// counter it finds in the file, not the one it read before, or the two
// rounds of appends leave the counter where the reader last saw it.
TEST_P(ReaderFormats, ReaderSeesAnotherProcessAndThenAnotherHandle) {
  const Format& f = GetParam();
  TempDir dir;
  const std::string path = BuildTable(dir, f.table);
  const int kInitial = 254, kEach = 3;
  {
    TxbFox t(path, false, true, "", false);
    for (int i = 0; i < kInitial; ++i) AppendName(t, NameOf(i));
    t.CreateIndex(f.file, f.tag, 0, 0, true, "", "NAME");
  }
  auto openShared = [&](TxbFox& t) {
    t.OpenIndex(f.file, true);
    t.SetOrder(t.TagByNumber(1)->Name(), false);
  };
  TxbFox main(path, true, true, "", false);
  openShared(main);
  TxbFox other(path, true, true, "", false);
  openShared(other);
  std::unique_ptr<TxbHandler> reader = main.OpenReader();
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->TagKeyCount(), kInitial);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    try {
      TxbFox writer(path, true, true, "", false);
      openShared(writer);
      for (int i = 0; i < kEach; ++i) AppendName(writer, "CHILD" + std::to_string(i));
    } catch (...) {
      status = 2;
    }
    _exit(status);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(reader->TagKeyCount(), kInitial + kEach);

  for (int i = 0; i < kEach; ++i) AppendName(other, "OTHER" + std::to_string(i));
  other.Flush();  // the last page it changed goes out with the flush
  const int total = kInitial + 2 * kEach;
  EXPECT_EQ(reader->TagKeyCount(), total);
  EXPECT_EQ(static_cast<int>(Walk(*reader).size()), total);
  reader->GotoTagKeyNumber(total);
  EXPECT_EQ(reader->GetTextByName("NAME").substr(0, 6), "OTHER2");
  // The writing handles agree with a fresh one.
  TxbFox fresh(path, true, true, "", false);
  openShared(fresh);
  EXPECT_EQ(fresh.TagKeyCount(), total);
  EXPECT_EQ(other.TagKeyCount(), total);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReaderFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmora
