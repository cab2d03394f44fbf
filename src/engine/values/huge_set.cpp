#include "engine/values/huge_set.h"

#include <cstring>

namespace kelmora {

void TxbHugeSet::Clear() {
  for (auto& p : pages_)
    if (p) std::memset(p.get(), 0, kPageBytes);
  highest_ = -1;
}

void TxbHugeSet::Change(int64_t i, Op op) {
  if (i < 0) return;
  size_t page = static_cast<size_t>(i / kPageBits);
  if (page >= pages_.size()) pages_.resize(page + 1);
  if (!pages_[page]) pages_[page].reset(new uint8_t[kPageBytes]());
  uint8_t& byte = pages_[page][(i / 8) % kPageBytes];
  uint8_t mask = static_cast<uint8_t>(1u << (i % 8));
  switch (op) {
    case Op::kClear: byte &= static_cast<uint8_t>(~mask); break;
    case Op::kSet: byte |= mask; break;
    case Op::kToggle: byte ^= mask; break;
  }
  if (i > highest_) highest_ = i;
}

bool TxbHugeSet::Test(int64_t i) const {
  if (i < 0 || i > highest_) return false;
  size_t page = static_cast<size_t>(i / kPageBits);
  if (page >= pages_.size() || !pages_[page]) return false;
  return (pages_[page][(i / 8) % kPageBytes] >> (i % 8)) & 1;
}

}  // namespace kelmora
