#include "indexes/sorter.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/file/errors.h"
#include "engine/file/messages.h"

namespace kelmora {
namespace {

TxbVariant Text(const std::string& s) {
  TxbVariant v;
  v.SetText(s);
  return v;
}
TxbVariant Double(double d) {
  TxbVariant v;
  v.SetDouble(d);
  return v;
}

std::vector<std::pair<std::string, int32_t>> DrainText(TxbSort& sort) {
  std::vector<std::pair<std::string, int32_t>> out;
  TxbVariant key;
  int32_t rec = 0;
  while (sort.Next(key, rec)) out.emplace_back(key.AsText(), rec);
  return out;
}

using Pairs = std::vector<std::pair<std::string, int32_t>>;

TEST(Sorter, OrdersByValueThenRecordNumber) {
  const struct {
    bool ascending, unique;
    std::vector<std::pair<std::string, int32_t>> in;
    Pairs out;
  } kCases[] = {
      {true, false, {{"C", 3}, {"A", 1}, {"B", 2}}, {{"A", 1}, {"B", 2}, {"C", 3}}},
      {false, false, {{"C", 3}, {"A", 1}, {"B", 2}}, {{"C", 3}, {"B", 2}, {"A", 1}}},
      {true, false, {{"X", 7}, {"X", 2}, {"X", 5}}, {{"X", 2}, {"X", 5}, {"X", 7}}},
      {false, false, {{"X", 7}, {"X", 2}, {"X", 5}}, {{"X", 7}, {"X", 5}, {"X", 2}}},
      {true, true, {{"X", 7}, {"X", 2}, {"X", 5}}, {{"X", 2}}},
      // trailing blanks do not count: the two are one value
      {true, true, {{"AB  ", 4}, {"AB", 9}}, {{"AB", 4}}},
      // a shorter value sorts first whatever its record number
      {true, false, {{"AB", 0x7F000000}, {"ABC", 1}}, {{"AB", 0x7F000000}, {"ABC", 1}}},
      {false, false, {{"AB", 0x7F000000}, {"ABC", 1}}, {{"ABC", 1}, {"AB", 0x7F000000}}},
      // bytes 0 and 1 inside values keep their order
      {true, false, {{std::string("A\x01", 2), 1}, {std::string("A\0B", 3), 2}, {"A", 3}},
       {{"A", 3}, {std::string("A\0B", 3), 2}, {std::string("A\x01", 2), 1}}},
      // the same key twice is returned twice
      {true, false, {{"Q", 1}, {"Q", 1}}, {{"Q", 1}, {"Q", 1}}},
  };
  for (const auto& c : kCases) {
    TxbSort sort(10, c.unique, c.ascending);
    for (const auto& [k, r] : c.in) sort.Add(Text(k), r);
    EXPECT_EQ(DrainText(sort), c.out) << "ascending=" << c.ascending << " unique=" << c.unique;
  }
}

TEST(Sorter, DoublesDatesAndRawComeBackExactly) {
  TxbSort sort(9, false, true);
  const double values[] = {3, 0, -5, -5.0000001, 1e300, -1e-300, 0.5};
  int32_t rec = 1;
  for (double d : values) sort.Add(Double(d), rec++);
  std::vector<double> got;
  TxbVariant key;
  int32_t r;
  while (sort.Next(key, r)) {
    ASSERT_EQ(key.kind(), TxbVariantKind::kDouble);
    got.push_back(key.AsDouble());
  }
  EXPECT_EQ(got, (std::vector<double>{-5.0000001, -5, -1e-300, 0, 0.5, 3, 1e300}));

  TxbSort dates(9, false, false);
  for (int32_t day : {2444240, 2451604, 1, 2415019}) {
    TxbVariant v;
    v.SetDate(day);
    dates.Add(v, day);
  }
  std::vector<int32_t> days;
  while (dates.Next(key, r)) {
    ASSERT_EQ(key.kind(), TxbVariantKind::kDate);
    days.push_back(key.AsDate());
  }
  EXPECT_EQ(days, (std::vector<int32_t>{2451604, 2444240, 2415019, 1}));

  TxbSort raw(9, false, true);
  const uint8_t a[] = {0, 0, 1}, b[] = {0, 0}, c[] = {0xFF};
  TxbVariant va, vb, vc;
  va.SetRaw(a, 3);
  vb.SetRaw(b, 2);
  vc.SetRaw(c, 1);
  raw.Add(vc, 1);
  raw.Add(va, 2);
  raw.Add(vb, 3);
  std::vector<std::string> raws;
  while (raw.Next(key, r)) raws.push_back(std::string(key.view()));
  EXPECT_EQ(raws, (std::vector<std::string>{std::string("\0\0", 2), std::string("\0\0\1", 3), "\xFF"}));
}

TEST(Sorter, Errors) {
  try {
    TxbSort sort(241, false, true);
    FAIL() << "a sort key of 241 bytes was accepted";
  } catch (const ExbTableError& e) {
    EXPECT_EQ(std::string(e.what()), Msg(TxbMsg::kSortKeyLengthGreaterThan240Bytes));
  }
  TxbSort sort(5, false, true);
  EXPECT_THROW(sort.Add(Text("TOOLONG"), 1), ExbTableError);
  TxbVariant logical, integer;
  logical.SetLogical(1);
  integer.SetInteger(4);
  EXPECT_THROW(sort.Add(logical, 1), ExbTableError);
  EXPECT_THROW(sort.Add(integer, 1), ExbTableError);
  sort.Add(Text("A"), 1);
  TxbVariant key;
  int32_t r;
  ASSERT_TRUE(sort.Next(key, r));
  try {
    sort.Add(Text("B"), 2);
    FAIL() << "a key was added after retrieval began";
  } catch (const ExbTableError& e) {
    EXPECT_EQ(std::string(e.what()), Msg(TxbMsg::kCannotAddSortKeysAfterBeginningRetrieval));
  }
  EXPECT_FALSE(sort.Next(key, r));
  TxbSort empty(5, false, true);
  EXPECT_FALSE(empty.Next(key, r));
}

size_t SortTempFiles() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[512];
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
      if (len > 0 && std::string(target, len).find("kelmora-sort-") != std::string::npos) ++n;
    }
    closedir(d);
  }
  return n;
}

// What the sorter must return for keys: a plain comparison sort, reversed
// for a descending order, each value once (its first) for a unique one.
Pairs SortedPlainly(Pairs keys, bool ascending, bool unique) {
  std::sort(keys.begin(), keys.end());
  if (!ascending) std::reverse(keys.begin(), keys.end());
  if (unique)
    keys.erase(std::unique(keys.begin(), keys.end(), [](auto& a, auto& b) { return a.first == b.first; }), keys.end());
  return keys;
}

// Keys sorted in memory, many of them sharing long prefixes (longer than
// the eight bytes the sorter looks at in one step), of every length, with
// the bytes 0, 1 and 255 inside, and the same key and record twice: the
// order of a plain comparison sort, in both orders, unique or not.
TEST(Sorter, LongSharedPrefixesInMemory) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::string stems[] = {"", "SMITH", "SMITHSONIAN INSTITUTE", "SMITHSONIAN INSTITUTE OF ", std::string("\0\1\xFF", 3)};
  const char alphabet[] = {'A', 'B', '\0', '\1', '\xFF', ' '};
  std::vector<std::pair<std::string, int32_t>> keys;
  for (int32_t r = 1; r <= 20000; ++r) {
    std::string k = stems[rng() % 5];
    for (size_t n = rng() % 14; n > 0; --n) k += alphabet[rng() % 6];
    k = k.substr(0, 40);
    while (!k.empty() && k.back() == ' ') k.pop_back();  // the sorter drops trailing blanks
    keys.emplace_back(k, r);
  }
  keys.push_back(keys[17]);  // one key added twice with its record
  std::shuffle(keys.begin(), keys.end(), rng);
  for (bool ascending : {true, false}) {
    for (bool unique : {false, true}) {
      SCOPED_TRACE(std::string(ascending ? "ascending" : "descending") + (unique ? " unique" : ""));
      TxbSort sort(41, unique, ascending);
      for (const auto& [k, r] : keys) sort.Add(Text(k), r);
      Pairs got = DrainText(sort);
      EXPECT_EQ(sort.RunCount(), 1u);
      EXPECT_EQ(SortTempFiles(), 0u);
      Pairs want = SortedPlainly(keys, ascending, unique);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
    }
  }
}

// A tiny budget forces hundreds of runs; the merge must still give one
// ordered sequence, for every combination of order and uniqueness.
TEST(Sorter, ManyRunsMergeIntoOneOrder) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<std::pair<std::string, int32_t>> keys;
  for (int32_t r = 1; r <= 30000; ++r) {
    std::string k(1 + rng() % 12, ' ');
    for (char& ch : k) ch = static_cast<char>('A' + rng() % 4);  // many shared prefixes and duplicates
    keys.emplace_back(k, r);
  }
  std::shuffle(keys.begin(), keys.end(), rng);
  for (bool ascending : {true, false}) {
    for (bool unique : {false, true}) {
      SCOPED_TRACE(std::string(ascending ? "ascending" : "descending") + (unique ? " unique" : ""));
      TxbSort sort(13, unique, ascending, 16384);
      for (const auto& [k, r] : keys) sort.Add(Text(k), r);
      Pairs got = DrainText(sort);
      EXPECT_GT(sort.RunCount(), 50u);
      EXPECT_LE(sort.PeakMemory(), 16384u + sort.RunCount() * (TxbSort::kRunPageSize + 64) + 40000);
      Pairs want = SortedPlainly(keys, ascending, unique);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
      EXPECT_EQ(SortTempFiles(), 1u);
    }
  }
  EXPECT_EQ(SortTempFiles(), 0u);
}

// Progress is reported while adding and merging; an exception from it ends
// the sort and the temporary file goes with the sorter.
TEST(Sorter, ProgressAndAbort) {
  std::vector<TxbSort::Phase> phases;
  {
    TxbSort sort(8, false, true, 8192);
    sort.SetProgress([&](TxbSort::Phase p, int64_t done, int64_t total) {
      phases.push_back(p);
      if (p == TxbSort::Phase::kMerging) {
        EXPECT_EQ(total, 20000);
        if (done >= 8192) throw std::runtime_error("cancelled");
      }
    });
    for (int32_t r = 1; r <= 20000; ++r) sort.Add(Text(std::to_string(r * 7919 % 20000)), r);
    EXPECT_GT(sort.RunCount(), 1u);
    TxbVariant key;
    int32_t rec;
    EXPECT_THROW(
        while (sort.Next(key, rec)) {}, std::runtime_error);
    EXPECT_EQ(SortTempFiles(), 1u);
  }
  EXPECT_EQ(SortTempFiles(), 0u);
  EXPECT_EQ(std::count(phases.begin(), phases.end(), TxbSort::Phase::kAdding), 4);
  EXPECT_EQ(std::count(phases.begin(), phases.end(), TxbSort::Phase::kMerging), 2);

  TxbSort adding(8, false, true);
  adding.SetProgress([](TxbSort::Phase, int64_t, int64_t) { throw std::runtime_error("cancelled"); });
  EXPECT_THROW(
      for (int32_t r = 1; r <= 5000; ++r) adding.Add(Text("K"), r), std::runtime_error);
}

}  // namespace
}  // namespace kelmora
