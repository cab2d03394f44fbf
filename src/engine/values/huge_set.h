#pragma once
// TxbHugeSet: a paged bit set over record numbers (the handler's filter
// result). Pages of 16384 bytes are allocated zero-filled on demand.
//
// Each page keeps the number of its set bits, so Count is immediate and the
// searches skip empty pages whole; Rank and Select add a prefix sum over the
// pages, rebuilt on first use after a change, so that a grid can turn a row
// into a record number (and back) without walking the set.

#include <cstdint>
#include <memory>
#include <vector>

namespace kelmora {

class TxbHugeSet {
 public:
  static constexpr uint32_t kPageBytes = 16384;
  static constexpr uint32_t kPageBits = kPageBytes * 8;
  static constexpr uint32_t kPageWords = kPageBytes / 8;

  enum class Op { kClear = 0, kSet = 1, kToggle = 2 };

  // All bits cleared and the highest index reset; pages stay allocated.
  void Clear();
  // Changes bit i (i >= 0), allocating pages as needed.
  void Change(int64_t i, Op op);
  // Sets the bits of count words at once: bit j of words[w] is bit
  // first + 64 * w + j; first is a multiple of 64. Bits already set stay.
  void SetWords(int64_t first, const uint64_t* words, size_t count);
  // This set becomes a copy of from's bits 0..last (the rest cleared).
  void AssignPrefix(const TxbHugeSet& from, int64_t last);
  // False for any index above the highest one touched, without allocating.
  bool Test(int64_t i) const;
  int64_t Highest() const { return highest_; }
  size_t PageCount() const { return pages_.size(); }

  // Number of set bits.
  int64_t Count() const { return count_; }
  // The first set bit at or after i / at or before i; -1 when there is none.
  int64_t NextSet(int64_t i) const;
  int64_t PrevSet(int64_t i) const;
  // Number of set bits below i.
  int64_t Rank(int64_t i) const;
  // Index of the set bit with k set bits below it (k from 0); -1 when k is
  // negative or not below Count().
  int64_t Select(int64_t k) const;

 private:
  void BuildPrefix() const;

  std::vector<std::unique_ptr<uint64_t[]>> pages_;
  std::vector<uint32_t> pageCounts_;  // set bits of each page
  int64_t count_ = 0;
  int64_t highest_ = -1;
  // Set bits in the pages before each page; valid while prefixValid_.
  mutable std::vector<int64_t> prefix_;
  mutable bool prefixValid_ = false;
};

}  // namespace kelmora
