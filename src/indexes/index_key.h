#pragma once
// The in-memory form of index pages. TxbIndexKeyData is one entry of a
// page; TxbIndexKey is one page. A tag keeps in memory only the pages on
// the path from its root to the current leaf: each page owns the child page
// loaded beneath it and points back at its parent.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/values/variant.h"

namespace kelmora {

class TxbIndexTag;

// One page entry: a key value and two numbers. In a leaf entry the pointer
// is the record number; in an interior entry it is the child page's position
// (as the format counts positions) and the value is the highest key of that
// child's subtree. recordNumber is the record the key belongs to: in leaf
// entries always set, in interior entries the record of the highest key
// (formats that order equal keys by record number need it to search).
class TxbIndexKeyData : public TxbVariant {
 public:
  TxbIndexKeyData() = default;
  explicit TxbIndexKeyData(uint32_t capacity) : TxbVariant(capacity) {}

  uint32_t pointer = 0;
  int32_t recordNumber = 0;
};

// One page held in memory.
class TxbIndexKey {
 public:
  enum Kind : uint8_t { kRootInterior = 1, kInterior = 2, kLeaf = 3 };

  explicit TxbIndexKey(TxbIndexTag* owner) : tag(owner) {}
  TxbIndexKey(const TxbIndexKey&) = delete;
  TxbIndexKey& operator=(const TxbIndexKey&) = delete;

  size_t Count() const { return entries.size(); }
  TxbIndexKeyData& At(size_t i) {
    if (lazyAt >= 0 && static_cast<size_t>(lazyAt) != i) DecodeRest();
    return entries[i];
  }
  const TxbIndexKeyData& At(size_t i) const {
    if (lazyAt >= 0 && static_cast<size_t>(lazyAt) != i) DecodeRest();
    return entries[i];
  }
  bool IsLeaf() const { return kind >= kLeaf; }
  bool HasCurrent() const { return position >= 0 && static_cast<size_t>(position) < entries.size(); }
  void Insert(size_t at, const TxbIndexKeyData& entry) {
    DecodeRest();
    DropSearchKeys();
    entries.insert(entries.begin() + at, entry);
  }
  void Erase(size_t at) {
    DecodeRest();
    DropSearchKeys();
    entries.erase(entries.begin() + at);
  }
  // A leaf read by a search may hold only the entry the search stopped on
  // (lazyAt; Count() when it stopped past the last): the others are decoded
  // from raw, the page's bytes as read, when anything asks for them. Every
  // use of entries other than through At() calls this first.
  void DecodeRest() const {
    if (lazyAt >= 0) DecodeRestNow();
  }

  std::vector<TxbIndexKeyData> entries;
  uint32_t pageNumber = 0;  // position in the file; 0 = not allocated yet
  uint32_t leftSibling = 0;
  uint32_t rightSibling = 0;
  TxbIndexKey* parent = nullptr;
  std::unique_ptr<TxbIndexKey> child;  // the page beneath, on the current path
  TxbIndexTag* tag;
  uint8_t kind = kLeaf;
  int32_t position = -1;
  int32_t level = 0;  // 0 at the root
  bool dirty = false;
  bool replaced = false;
  bool atFirst = false;
  bool atLast = false;
  // Read from the file as it is (not built in memory), and the owner's
  // WriteStamp at that read: a page left clean since describes the file.
  bool fromFile = false;
  uint64_t readStamp = 0;
  // The entry a search stopped on, decoded alone (see DecodeRest), -1 when
  // every entry is; how the sought key compared with it (0 equal, -1 it
  // is greater); the search that read the page that way.
  int32_t lazyAt = -1;
  int8_t lazyResult = 0;
  uint64_t lazySearch = 0;
  std::vector<uint8_t> raw;
  // The keys of an interior page's entries but the last (the ones a search
  // compares) side by side, searchStride bytes each: a text flag, a spare
  // byte, the length (16 bits), the record number (32 bits), the bytes.
  // The tag builds it when it first searches the page clean, and a kept
  // page brings it to every later search, which then touches a few cache
  // lines instead of an object and a buffer for each entry it compares.
  // Empty when not built; cleared when the page is reused or written.
  std::vector<uint8_t> searchKeys;
  uint32_t searchStride = 0;
  bool HasSearchKeys() const {
    return searchStride != 0 && Count() > 0 && searchKeys.size() == (Count() - 1) * searchStride;
  }
  void DropSearchKeys() {
    searchKeys.clear();
    searchStride = 0;
  }

 private:
  void DecodeRestNow() const;
};

}  // namespace kelmora
