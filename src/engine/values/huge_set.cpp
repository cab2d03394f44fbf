/*
 * Keeps a set of non-negative indexes as pages of 64-bit words, each page allocated on first
 * write. Change and SetWords keep the per-page set counts, the total count and the highest index
 * written in step. Test, NextSet and PrevSet stop at highest_ and skip pages whose count is zero,
 * which also covers page entries left null when the vectors grow. Rank and Select use a prefix sum
 * of the page counts; any write invalidates it, and BuildPrefix rebuilds it lazily even from a
 * const call.
 */
#include "engine/values/huge_set.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelmora {

namespace {

// Bit i of a word sits in byte i / 8 of the page in little-endian order, the
// same place it had when the pages were byte arrays.
constexpr uint64_t Bit(int64_t i) { return uint64_t{1} << (i % 64); }

// Index of the set bit of w with k set bits below it (k < popcount(w)).
int SelectInWord(uint64_t w, int64_t k) {
  // Each step clears the lowest set bit: for w = 0b10110 and k = 1, one step leaves 0b10100, and
  // the answer is bit 2.
  for (; k > 0; --k) w &= w - 1;
  return std::countr_zero(w);
}

}  // namespace

// Pages stay allocated but zeroed, so later writes skip allocation; highest_ back at -1 makes Test
// and the searches see an empty set at once.
void TxbHugeSet::Clear() {
  for (auto& p : pages_)
    if (p) std::memset(p.get(), 0, kPageBytes);
  std::fill(pageCounts_.begin(), pageCounts_.end(), 0);
  count_ = 0;
  prefixValid_ = false;
  highest_ = -1;
}

void TxbHugeSet::Change(int64_t i, Op op) {
  if (i < 0) return;
  size_t page = static_cast<size_t>(i / kPageBits);
  // Negative indexes were ignored above. The vectors grow to the page holding i, leaving null
  // entries for any pages in between, so the prefix sums must be rebuilt.
  if (page >= pages_.size()) {
    pages_.resize(page + 1);
    pageCounts_.resize(page + 1, 0);
    prefixValid_ = false;
  }
  // The () value-initializes the words to zero, so a new page holds no bits.
  if (!pages_[page]) pages_[page].reset(new uint64_t[kPageWords]());
  uint64_t& word = pages_[page][(i % kPageBits) / 64];
  const uint64_t before = word;
  switch (op) {
    case Op::kClear: word &= ~Bit(i); break;
    case Op::kSet: word |= Bit(i); break;
    case Op::kToggle: word ^= Bit(i); break;
  }
  if (word != before) {
    const int delta = word > before ? 1 : -1;  // one bit flipped: the word grew or shrank
    pageCounts_[page] += delta;
    count_ += delta;
    prefixValid_ = false;
  }
  // highest_ rises even for kClear, so it is the highest index touched, not the highest set bit.
  if (i > highest_) highest_ = i;
}

void TxbHugeSet::SetWords(int64_t first, const uint64_t* words, size_t count) {
  // A first that is not on a word boundary makes the whole call do nothing.
  if (first < 0 || first % 64 != 0) return;
  for (size_t w = 0; w < count; ++w) {
    if (words[w] == 0) continue;
    const int64_t bit = first + static_cast<int64_t>(w) * 64;
    const size_t page = static_cast<size_t>(bit / kPageBits);
    if (page >= pages_.size()) {
      pages_.resize(page + 1);
      pageCounts_.resize(page + 1, 0);
    }
    if (!pages_[page]) pages_[page].reset(new uint64_t[kPageWords]());
    uint64_t& word = pages_[page][(bit % kPageBits) / 64];
    // Only bits not set before are counted, so passing the same words twice leaves count_
    // unchanged.
    const int added = std::popcount(words[w] & ~word);
    word |= words[w];
    pageCounts_[page] += static_cast<uint32_t>(added);
    count_ += added;
    // Index of the word's top set bit: for words[w] = 0x8, countl_zero is 60 and the bit is bit +
    // 3.
    highest_ = std::max<int64_t>(highest_, bit + 63 - std::countl_zero(words[w]));
  }
  prefixValid_ = false;
}

void TxbHugeSet::AssignPrefix(const TxbHugeSet& from, int64_t last) {
  if (&from == this) return;
  *this = TxbHugeSet();
  last = std::min(last, from.highest_);
  for (size_t page = 0; page < from.pages_.size(); ++page) {
    const int64_t base = static_cast<int64_t>(page) * kPageBits;
    if (base > last) break;
    if (from.pageCounts_[page] == 0) continue;
    const uint64_t* words = from.pages_[page].get();
    // Bits of this page up to last: whole words go through SetWords and the rest is masked, so
    // bits = 70 copies one word and the low 6 bits of the next.
    const int64_t bits = std::min<int64_t>(kPageBits, last - base + 1);
    const size_t whole = static_cast<size_t>(bits / 64);
    SetWords(base, words, whole);
    if (bits % 64 != 0) {
      const uint64_t tail = words[whole] & ((uint64_t{1} << (bits % 64)) - 1);
      SetWords(base + static_cast<int64_t>(whole) * 64, &tail, 1);
    }
  }
}

bool TxbHugeSet::Test(int64_t i) const {
  // No bit above highest_ can be set, and a missing or null page holds no bits.
  if (i < 0 || i > highest_) return false;
  size_t page = static_cast<size_t>(i / kPageBits);
  if (page >= pages_.size() || !pages_[page]) return false;
  return (pages_[page][(i % kPageBits) / 64] & Bit(i)) != 0;
}

int64_t TxbHugeSet::NextSet(int64_t i) const {
  if (i < 0) i = 0;
  if (i > highest_) return -1;
  for (size_t page = static_cast<size_t>(i / kPageBits); page < pages_.size(); ++page) {
    const int64_t base = static_cast<int64_t>(page) * kPageBits;
    if (pageCounts_[page] == 0) {
      i = base + kPageBits;
      continue;
    }
    const uint64_t* words = pages_[page].get();
    size_t w = static_cast<size_t>((i - base) / 64);
    // The shift drops the bits below i in its word (for i % 64 = 6, bits 0..5); the words after it
    // are scanned whole.
    uint64_t bits = words[w] & (~uint64_t{0} << (i % 64));
    while (bits == 0 && ++w < kPageWords) bits = words[w];
    if (bits != 0) return base + static_cast<int64_t>(w) * 64 + std::countr_zero(bits);
    i = base + kPageBits;
  }
  return -1;
}

int64_t TxbHugeSet::PrevSet(int64_t i) const {
  // The scan starts at the last touched index at most; i = base - 1 below moves it to the last bit
  // of the previous page.
  if (i > highest_) i = highest_;
  if (i < 0) return -1;
  for (int64_t page = i / kPageBits; page >= 0; --page) {
    const int64_t base = page * kPageBits;
    if (pageCounts_[static_cast<size_t>(page)] != 0) {
      const uint64_t* words = pages_[static_cast<size_t>(page)].get();
      int64_t w = (i - base) / 64;
      // Keeps bits 0..i % 64: for i % 64 = 6 the mask is ~0 >> 57, the low seven bits.
      uint64_t bits = words[w] & (~uint64_t{0} >> (63 - i % 64));
      while (bits == 0 && --w >= 0) bits = words[w];
      if (bits != 0) return base + w * 64 + 63 - std::countl_zero(bits);
    }
    i = base - 1;
  }
  return -1;
}

void TxbHugeSet::BuildPrefix() const {
  if (prefixValid_) return;
  // One entry more than pages, so prefix_[p] counts the set bits of the pages before p and the
  // last entry equals count_.
  prefix_.resize(pages_.size() + 1);
  prefix_[0] = 0;
  for (size_t p = 0; p < pages_.size(); ++p) prefix_[p + 1] = prefix_[p] + pageCounts_[p];
  prefixValid_ = true;
}

int64_t TxbHugeSet::Rank(int64_t i) const {
  // Example: i = kPageBits + 70 gives prefix_[1], plus all of word 0 of page 1, plus the bits
  // below bit 6 of its word 1. Every set bit lies below an i above highest_.
  if (i <= 0) return 0;
  if (i > highest_) return count_;
  BuildPrefix();
  const size_t page = static_cast<size_t>(i / kPageBits);
  int64_t rank = prefix_[page];
  // A page with no set bits may be null, so its words are never read.
  if (pageCounts_[page] == 0) return rank;
  const uint64_t* words = pages_[page].get();
  const size_t last = static_cast<size_t>((i % kPageBits) / 64);
  for (size_t w = 0; w < last; ++w) rank += std::popcount(words[w]);
  return rank + std::popcount(words[last] & (Bit(i) - 1));
}

int64_t TxbHugeSet::Select(int64_t k) const {
  // The range check guarantees that some page holds the bit, which the search below relies on.
  if (k < 0 || k >= count_) return -1;
  BuildPrefix();
  // The page whose prefix is the last one not above k holds the bit.
  const size_t page = static_cast<size_t>(std::upper_bound(prefix_.begin(), prefix_.end(), k) - prefix_.begin() - 1);
  // With prefix_ = {0, 5, 5, 9} and k = 6, upper_bound passes the empty page 1 that shares prefix
  // 5, picks page 2 and leaves k = 1 inside it.
  k -= prefix_[page];
  const uint64_t* words = pages_[page].get();
  for (size_t w = 0; w < kPageWords; ++w) {
    const int n = std::popcount(words[w]);
    if (k < n) return static_cast<int64_t>(page) * kPageBits + static_cast<int64_t>(w) * 64 + SelectInWord(words[w], k);
    k -= n;
  }
  return -1;  // not reached: the page's count says the bit is there
}

}  // namespace kelmora
