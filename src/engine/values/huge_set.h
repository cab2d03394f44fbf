#pragma once
// TxbHugeSet: a paged bit set over record numbers (the handler's filter
// result). Pages of 16384 bytes are allocated zero-filled on demand.

#include <cstdint>
#include <memory>
#include <vector>

namespace kelmora {

class TxbHugeSet {
 public:
  static constexpr uint32_t kPageBytes = 16384;
  static constexpr uint32_t kPageBits = kPageBytes * 8;

  enum class Op { kClear = 0, kSet = 1, kToggle = 2 };

  // All bits cleared and the highest index reset; pages stay allocated.
  void Clear();
  // Changes bit i (i >= 0), allocating pages as needed.
  void Change(int64_t i, Op op);
  // False for any index above the highest one touched, without allocating.
  bool Test(int64_t i) const;
  int64_t Highest() const { return highest_; }
  size_t PageCount() const { return pages_.size(); }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> pages_;
  int64_t highest_ = -1;
};

}  // namespace kelmora
