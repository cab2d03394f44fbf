/*
 * Tests TxbHugeSet, a bit set kept in pages of kPageBits bits. Some tests compare it with a second
 * set built one bit at a time, one with a vector<bool> model, and the rest with fixed expected
 * values. The random tests use fixed seeds, so a failure repeats with the same data. The
 * expectations pin down the query rules. NextSet and PrevSet count the start index itself and
 * return -1 when nothing is found. Rank(i) counts the set bits below i, Select(k) is zero-based,
 * and clearing the highest bit does not lower Highest(). A last test checks that TxbCollection
 * deletes the items it still holds and leaves extracted ones to the caller.
 */
#include "engine/values/huge_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace kelmora {
namespace {

TEST(HugeSet, SetClearToggleAcrossPages) {
  TxbHugeSet s;
  // On a fresh set a query allocates no page and reports the bit as clear.
  EXPECT_FALSE(s.Test(5));
  EXPECT_EQ(s.PageCount(), 0u);  // a test above the highest index allocates nothing
  // This index lies 17 bits into page 3. The four pages reported on the last line show that pages
  // 0 to 3 exist once it is set.
  const int64_t far = 3 * int64_t{TxbHugeSet::kPageBits} + 17;
  s.Change(far, TxbHugeSet::Op::kSet);
  s.Change(1, TxbHugeSet::Op::kSet);
  EXPECT_TRUE(s.Test(far));
  EXPECT_TRUE(s.Test(1));
  EXPECT_FALSE(s.Test(2));
  // Highest() is the larger of the two indexes set, not the one set last.
  EXPECT_EQ(s.Highest(), far);
  s.Change(1, TxbHugeSet::Op::kToggle);
  EXPECT_FALSE(s.Test(1));
  s.Change(far, TxbHugeSet::Op::kClear);
  EXPECT_FALSE(s.Test(far));
  s.Change(7, TxbHugeSet::Op::kSet);
  // Clear() resets every bit and sets Highest() back to -1.
  s.Clear();
  EXPECT_FALSE(s.Test(7));
  EXPECT_EQ(s.Highest(), -1);
  EXPECT_EQ(s.PageCount(), 4u);  // pages stay allocated
}

// Words set at once give the set that bit-by-bit changes give: counts,
// highest bit, rank and select, over pages, with bits set before kept.
TEST(HugeSet, SetWordsMatchesSettingBitByBit) {
  std::mt19937_64 rng(11);
  // Three full pages of words plus five more, so the bulk write crosses page boundaries and ends
  // part way into a fourth page.
  const size_t count = 3 * TxbHugeSet::kPageWords + 5;
  std::vector<uint64_t> words(count);
  // About a quarter of the words are zero. The rest are the AND of two random values, so whole
  // empty words appear inside the run.
  for (uint64_t& w : words) w = rng() % 4 == 0 ? 0 : rng() & rng();
  words[count - 1] = uint64_t{1} << 3;  // the highest bit low in its word
  // The first bit is word-aligned at bit 448. Bit first + 5 (453), set beforehand in both sets,
  // lies inside the first word written, so equal results need SetWords to add bits and keep that
  // one.
  const int64_t first = 64 * 7;
  TxbHugeSet bulk, single;
  for (TxbHugeSet* s : {&bulk, &single}) s->Change(first + 5, TxbHugeSet::Op::kSet);
  bulk.SetWords(first, words.data(), words.size());
  for (size_t w = 0; w < count; ++w)
    for (int j = 0; j < 64; ++j)
      if (words[w] >> j & 1) single.Change(first + static_cast<int64_t>(w) * 64 + j, TxbHugeSet::Op::kSet);
  EXPECT_EQ(bulk.Count(), single.Count());
  EXPECT_EQ(bulk.Highest(), single.Highest());
  // The highest bit is bit 3 of the last word: 448 + (3 * kPageWords + 4) * 64 + 3.
  EXPECT_EQ(bulk.Highest(), first + static_cast<int64_t>(count - 1) * 64 + 3);
  // Select is sampled at every 997th rank and Rank at every 4099th bit rather than at all of them.
  for (int64_t k = 0; k < single.Count(); k += 997) EXPECT_EQ(bulk.Select(k), single.Select(k)) << k;
  for (int64_t i = 0; i < bulk.Highest(); i += 4099) EXPECT_EQ(bulk.Rank(i), single.Rank(i)) << i;
}

// The set against a plain vector<bool>: every query agrees with the naive
// answer after random changes clustered around bit 0 and page edges.
TEST(HugeSet, SearchesCountsRankAndSelectMatchAPlainModel) {
  // The model covers three whole pages and the first 100 bits of a fourth.
  constexpr int64_t kBits = 3 * int64_t{TxbHugeSet::kPageBits} + 100;
  std::vector<bool> model(kBits, false);
  TxbHugeSet s;
  std::mt19937_64 random(7);
  // The edge indexes cover bit 0, the word boundary at 63/64, the page boundary, a bit just past
  // the second page, and the model's last bit.
  const std::vector<int64_t> edges = {0, 1, 63, 64, TxbHugeSet::kPageBits - 1, TxbHugeSet::kPageBits,
                                      2 * int64_t{TxbHugeSet::kPageBits} + 1, kBits - 1};
  auto pick = [&]() -> int64_t {
    // About a third of the picks land on an edge index, so boundary bits change often.
    if (random() % 3 == 0) return edges[random() % edges.size()];
    return static_cast<int64_t>(random() % kBits);
  };
  auto check = [&](const std::string& when) {
    int64_t count = 0;
    for (bool b : model) count += b;
    ASSERT_EQ(s.Count(), count) << when;
    std::vector<int64_t> ones;
    for (int64_t i = 0; i < kBits; ++i)
      if (model[i]) ones.push_back(i);
    for (int q = 0; q < 64; ++q) {
      // The first eight queries are the eight edge indexes in order, and the remaining 56 are
      // picks.
      const int64_t i = q < 8 ? edges[q] : pick();
      int64_t next = -1, prev = -1;
      // Both scans start at i itself, so a set bit at i is its own next and previous set bit.
      for (int64_t j = i; j < kBits && next < 0; ++j)
        if (model[j]) next = j;
      for (int64_t j = i; j >= 0 && prev < 0; --j)
        if (model[j]) prev = j;
      // lower_bound finds the first set index at or above i, so its position counts the set bits
      // strictly below i.
      const int64_t rank = std::lower_bound(ones.begin(), ones.end(), i) - ones.begin();
      ASSERT_EQ(s.NextSet(i), next) << when << " at " << i;
      ASSERT_EQ(s.PrevSet(i), prev) << when << " at " << i;
      ASSERT_EQ(s.Rank(i), rank) << when << " at " << i;
      if (!ones.empty()) {
        const int64_t k = static_cast<int64_t>(random() % ones.size());
        ASSERT_EQ(s.Select(k), ones[k]) << when << " k " << k;
      }
    }
    // Out-of-range calls have fixed answers. Select outside 0..count-1 gives -1, NextSet past the
    // end gives -1, PrevSet past the end gives the last set bit, Rank past the end gives the full
    // count, and PrevSet(-1) gives -1.
    ASSERT_EQ(s.Select(count), -1) << when;
    ASSERT_EQ(s.Select(-1), -1) << when;
    ASSERT_EQ(s.NextSet(kBits + 5), -1) << when;
    ASSERT_EQ(s.PrevSet(kBits + 5), ones.empty() ? -1 : ones.back()) << when;
    ASSERT_EQ(s.Rank(kBits + 5), count) << when;
    ASSERT_EQ(s.PrevSet(-1), -1) << when;
  };

  check("empty set");
  for (int round = 0; round < 40; ++round) {
    for (int n = 0; n < 200; ++n) {
      const int64_t i = pick();
      // random() % 3 gives 0, 1 or 2, cast straight to Op. The model line below treats any value
      // other than kSet and kClear as a toggle.
      const auto op = static_cast<TxbHugeSet::Op>(random() % 3);
      s.Change(i, op);
      model[i] = op == TxbHugeSet::Op::kSet ? true : op == TxbHugeSet::Op::kClear ? false : !model[i];
    }
    check("round " + std::to_string(round));
    // Halfway through, the set is cleared while its pages stay allocated, and then checked as
    // empty before random changes resume.
    if (round == 20) {
      s.Clear();
      model.assign(kBits, false);
      check("after Clear");
    }
  }
}

// Above the highest bit touched nothing is set, and a set bit that is
// cleared again leaves Highest() where it was.
TEST(HugeSet, AssignPrefixCopiesTheBitsUpToTheLastOne) {
  const int64_t bits = int64_t{TxbHugeSet::kPageBits};
  TxbHugeSet from;
  std::mt19937 rng(5);
  std::vector<int64_t> set;
  // 3000 random bits go into the range 0 to 3 * bits + 99. Those that fall in page 1 are dropped,
  // so the source has a hole one page long.
  for (int i = 0; i < 3000; ++i) {
    const int64_t b = static_cast<int64_t>(rng() % (3 * bits + 100));
    if (b / bits == 1) continue;  // an empty page in the middle
    from.Change(b, TxbHugeSet::Op::kSet);
  }
  // The cut-off values cover nothing at all (-1), bit 0, a word edge, a page edge, a point inside
  // the empty page, a point inside page 2, the source's last possible index, and a point past all
  // its pages.
  for (int64_t last : {int64_t{-1}, int64_t{0}, int64_t{63}, int64_t{64}, bits - 1, bits + 5, 2 * bits + 77,
                       3 * bits + 99, 10 * bits}) {
    SCOPED_TRACE(last);
    TxbHugeSet to;
    to.Change(5, TxbHugeSet::Op::kSet);  // what was there goes
    // This bit lies in page 4, which the source never has. It must still be gone after the copy,
    // even when last is 10 * bits.
    to.Change(4 * bits, TxbHugeSet::Op::kSet);
    to.AssignPrefix(from, last);
    int64_t expected = 0;
    for (int64_t i = 0; i <= 3 * bits + 100; ++i) {
      // Each bit of the copy must match the source up to last and be clear above it.
      const bool want = i <= last && from.Test(i);
      expected += want;
      ASSERT_EQ(to.Test(i), want) << i;
    }
    EXPECT_FALSE(to.Test(4 * bits));
    EXPECT_EQ(to.Count(), expected);
    // The highest copied bit is PrevSet(last), so selecting the last rank must land on it. When
    // last is -1 nothing is copied, expected is 0, and the check is skipped.
    if (expected > 0) EXPECT_EQ(to.Select(expected - 1), to.PrevSet(last));
  }
}

TEST(HugeSet, SearchesStopAtHighestAndSkipEmptyPages) {
  TxbHugeSet s;
  // Pages 1 to 4 hold nothing, so the searches between bit 0 and far must step over whole empty
  // pages.
  const int64_t far = 5 * int64_t{TxbHugeSet::kPageBits} + 3;
  s.Change(0, TxbHugeSet::Op::kSet);
  s.Change(far, TxbHugeSet::Op::kSet);
  EXPECT_EQ(s.NextSet(1), far);
  EXPECT_EQ(s.PrevSet(far - 1), 0);
  EXPECT_EQ(s.Select(1), far);
  // Rank counts bits strictly below its argument: only bit 0 at far, and both bits at far + 1.
  EXPECT_EQ(s.Rank(far), 1);
  EXPECT_EQ(s.Rank(far + 1), 2);
  s.Change(far, TxbHugeSet::Op::kClear);
  // Clearing the bit at Highest() does not lower it.
  EXPECT_EQ(s.Highest(), far);
  EXPECT_EQ(s.Count(), 1);
  // The searches now find nothing past bit 0, even though Highest() still points at far.
  EXPECT_EQ(s.NextSet(1), -1);
  EXPECT_EQ(s.PrevSet(far), 0);
  EXPECT_EQ(s.Select(1), -1);
}

}  // namespace
}  // namespace kelmora

#include "engine/file/errors.h"
#include "engine/values/collection.h"

namespace kelmora {
namespace {

// A static counter of live instances lets the test see which items the collection deletes.
struct Counted {
  static int alive;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(Collection, OwnsItsItems) {
  {
    TxbCollection<Counted> c;
    Counted* a = c.Add(new Counted);
    c.Add(new Counted);
    c.Add(new Counted);
    EXPECT_EQ(Counted::alive, 3);
    // Remove deletes the item, as the live count dropping from 3 to 2 shows.
    c.Remove(a);
    EXPECT_EQ(Counted::alive, 2);
    EXPECT_EQ(c.Count(), 2u);
    // After the removal only indexes 0 and 1 are valid.
    EXPECT_THROW(c.At(2), ExbTableError);  // "Collection index out of range"
    Counted* kept = c.At(0);
    // Extract gives the item back without deleting it, so the count stays at 2 and the test
    // deletes it itself.
    c.Extract(kept);
    EXPECT_EQ(Counted::alive, 2);
    delete kept;
  }
  EXPECT_EQ(Counted::alive, 0);  // destruction frees what is left
}

}  // namespace
}  // namespace kelmora
