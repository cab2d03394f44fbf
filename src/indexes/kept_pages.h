#pragma once
// TxbKeptPages: decoded index pages by their position in the file, for a
// tag that keeps the interior pages a search left. A seek takes a page out
// of here at every level where its path turns and puts the page it left
// back, so these are the operations of every seek: a flat table with
// open addressing (linear probing, deletion by shifting back) does them
// without allocating, which a node-based map cannot.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kelmora {

template <class Page>
class TxbKeptPages {
 public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The page kept at position, taken out; null when none is.
  std::unique_ptr<Page> Take(uint32_t position) {
    if (count_ == 0) return nullptr;
    size_t i = Home(position);
    for (; slots_[i].page; i = Next(i))
      if (slots_[i].position == position) {
        std::unique_ptr<Page> page = std::move(slots_[i].page);
        Vacate(i);
        return page;
      }
    return nullptr;
  }

  // Keeps page at position, in place of any page kept there before.
  void Put(uint32_t position, std::unique_ptr<Page> page) {
    if (!page) return;
    if (2 * (count_ + 1) > slots_.size()) Grow();
    size_t i = Home(position);
    for (; slots_[i].page; i = Next(i))
      if (slots_[i].position == position) {
        slots_[i].page = std::move(page);
        return;
      }
    slots_[i].position = position;
    slots_[i].page = std::move(page);
    ++count_;
  }

  void Erase(uint32_t position) { Take(position); }

  void Clear() {
    slots_.clear();
    count_ = 0;
  }

 private:
  struct Slot {
    uint32_t position = 0;
    std::unique_ptr<Page> page;  // null: the slot is free
  };

  size_t Home(uint32_t position) const {
    // Positions are often multiples of a page size: a multiplicative hash
    // spreads their high bits over the table.
    return static_cast<size_t>((position * 0x9E3779B1u) >> (32 - bits_));
  }
  size_t Next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

  // Frees slot i and moves later entries of its run back, so that every
  // entry stays reachable from its home slot without marks for deleted ones.
  void Vacate(size_t i) {
    --count_;
    size_t j = i;
    for (;;) {
      j = Next(j);
      if (!slots_[j].page) break;
      const size_t home = Home(slots_[j].position);
      // The entry at j may move to i when its home does not lie in (i, j]
      // on the ring.
      const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (between) continue;
      slots_[i] = std::move(slots_[j]);
      i = j;
    }
    slots_[i].page.reset();
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    bits_ = old.empty() ? 6 : bits_ + 1;
    slots_.clear();
    slots_.resize(size_t{1} << bits_);
    count_ = 0;
    for (Slot& s : old)
      if (s.page) Put(s.position, std::move(s.page));
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
  int bits_ = 0;
};

}  // namespace kelmora
