#include "indexes/sorter.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "engine/file/messages.h"

namespace kelmora {

// Encoded sort key, compared as plain unsigned bytes:
//   kind marker (16 raw, 32 text, 48 double, 64 date)
//   the value with every 0x00 byte written as 01 01 and every 0x01 as 01 02
//   0x00 (ends the value; lower than any byte of an escaped value)
//   record number, 4 bytes big-endian
// No encoded key is a prefix of another, so a descending sort can simply
// invert every byte. Value forms: text without trailing blanks; a double as
// 8 big-endian bytes with the sign bit set for values >= 0 and every bit
// inverted for negatives, trailing zero bytes dropped; a date as its day
// number, big-endian with the sign bit flipped; raw bytes unchanged.
//
// Run pages (16 KB each): entries of
//   total key length (2, LE), length s of the stored suffix (2, LE),
//   the last s bytes of the key
// where the other bytes are those of the run's previous key. A total length
// of 0 ends a page.

namespace {

constexpr uint8_t kMarkRaw = 16, kMarkText = 32, kMarkDouble = 48, kMarkDate = 64;
constexpr uint32_t kMaxEncoded = 1 + 2 * (TxbSort::kMaxKeyLength + 1) + 1 + 4;

[[noreturn]] void Fail(TxbMsg msg) { RaiseEngineError(err::kMessageOnly, 0, Msg(msg)); }

inline int CompareBytes(const uint8_t* a, uint32_t an, const uint8_t* b, uint32_t bn) {
  int c = std::memcmp(a, b, std::min(an, bn));
  if (c != 0) return c;
  return an < bn ? -1 : (an > bn ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// The radix tree. Nodes live in one arena and point at each other by offset
// (0 = none). A node carries a label of 1..255 key bytes; a node with more
// than kListMax children switches from a sorted sibling list to a 256-slot
// table. Because encoded keys are prefix-free, a key always ends at a leaf;
// the leaf counts how often that exact key was added.
//   node: child (4) | sibling (4) | count (4) | label length (1) |
//         child count (1, saturating) | flags (1) | pad (1) | label
class TxbSort::Tree {
 public:
  static constexpr uint32_t kHeader = 16;
  static constexpr uint32_t kTableBytes = 256 * 4;
  static constexpr uint8_t kListMax = 8;
  static constexpr uint8_t kHasTable = 1;

  explicit Tree(size_t budget) : budget_(std::max<size_t>(budget, 8192)), arena_(new uint8_t[budget_]) { Clear(); }

  void Clear() {
    used_ = 16;
    root_ = NewNode(nullptr, 0);
    uint32_t table = Alloc(kTableBytes);
    std::memset(arena_.get() + table, 0, kTableBytes);
    SetChild(root_, table);
    Flags(root_) = kHasTable;
    keys_ = 0;
  }

  // Room for one more key of n encoded bytes, in the worst case.
  bool HasRoom(uint32_t n) const {
    return used_ + 2 * kHeader + 256 + n + (n / 255 + 1) * (kHeader + 4) + kTableBytes + 16 <= budget_;
  }
  bool Empty() const { return keys_ == 0; }
  size_t Used() const { return used_; }
  size_t Budget() const { return budget_; }

  void Insert(const uint8_t* k, uint32_t n) {
    ++keys_;
    uint32_t node = root_;
    uint32_t i = 0;
    for (;;) {
      uint32_t prev = 0, c;
      if (Flags(node) & kHasTable) {
        uint32_t slot = Child(node) + 4 * k[i];
        c = Get32(slot);
        if (c == 0) {
          Put32(slot, NewChain(k + i, n - i));
          return;
        }
      } else {
        c = Child(node);
        while (c != 0 && Label(c)[0] < k[i]) {
          prev = c;
          c = Sibling(c);
        }
        if (c == 0 || Label(c)[0] != k[i]) {
          LinkChild(node, prev, c, NewChain(k + i, n - i));
          return;
        }
      }
      // c's label starts with k[i]: see how far it goes along.
      uint32_t len = LabelLength(c);
      const uint8_t* label = Label(c);
      uint32_t j = 1;
      while (j < len && i + j < n && label[j] == k[i + j]) ++j;
      if (j == len) {
        if (i + len == n) {
          SetCount(c, Count(c) + 1);  // the very same key again
          return;
        }
        node = c;
        i += len;
        continue;
      }
      // Split c after j bytes; its tail moves into a new child.
      uint32_t tail = NewNode(label + j, len - j);
      SetChild(tail, Child(c));
      SetCount(tail, Count(c));
      arena_[tail + 13] = arena_[c + 13];
      Flags(tail) = Flags(c);
      arena_[c + 12] = static_cast<uint8_t>(j);
      SetChild(c, tail);
      SetCount(c, 0);
      arena_[c + 13] = 1;
      Flags(c) = 0;
      if (i + j == n) {  // cannot happen for prefix-free keys; kept for safety
        SetCount(c, 1);
        return;
      }
      uint32_t leaf = NewChain(k + i + j, n - i - j);
      if (Label(leaf)[0] < Label(tail)[0]) {
        SetSibling(leaf, tail);
        SetChild(c, leaf);
      } else {
        SetSibling(tail, leaf);
      }
      arena_[c + 13] = 2;
      return;
    }
  }

  // Calls emit(key, length, shared) for every key in ascending byte order,
  // where the first `shared` bytes equal those of the previous key.
  template <class Emit>
  void Walk(Emit&& emit) {
    struct Item {
      uint32_t node, depth;
    };
    std::vector<Item> stack;
    uint8_t key[kMaxEncoded + 256];
    uint32_t minDepth = 0;
    PushChildren(stack, root_, 0);
    while (!stack.empty()) {
      Item it = stack.back();
      stack.pop_back();
      minDepth = std::min(minDepth, it.depth);
      uint32_t len = LabelLength(it.node);
      std::memcpy(key + it.depth, Label(it.node), len);
      uint32_t depth = it.depth + len;
      if (uint32_t s = Sibling(it.node)) stack.push_back({s, it.depth});
      for (uint32_t count = Count(it.node); count > 0; --count) {
        emit(key, depth, minDepth);
        minDepth = depth;
      }
      PushChildren(stack, it.node, depth);
    }
  }

 private:
  template <class Stack>
  void PushChildren(Stack& stack, uint32_t node, uint32_t depth) {
    if (Flags(node) & kHasTable) {
      uint32_t table = Child(node);
      for (int b = 255; b >= 0; --b)
        if (uint32_t c = Get32(table + 4 * b)) stack.push_back({c, depth});
    } else if (uint32_t c = Child(node)) {
      stack.push_back({c, depth});
    }
  }

  void LinkChild(uint32_t parent, uint32_t prev, uint32_t next, uint32_t leaf) {
    SetSibling(leaf, next);
    if (prev)
      SetSibling(prev, leaf);
    else
      SetChild(parent, leaf);
    uint8_t& count = arena_[parent + 13];
    if (count < 255) ++count;
    if (count > kListMax) {
      uint32_t table = Alloc(kTableBytes);
      std::memset(arena_.get() + table, 0, kTableBytes);
      for (uint32_t c = Child(parent); c != 0;) {
        uint32_t s = Sibling(c);
        SetSibling(c, 0);
        Put32(table + 4 * Label(c)[0], c);
        c = s;
      }
      SetChild(parent, table);
      Flags(parent) |= kHasTable;
    }
  }

  // A leaf for the n key bytes at k, as a chain when they exceed one label.
  uint32_t NewChain(const uint8_t* k, uint32_t n) {
    uint32_t len = std::min<uint32_t>(n, 255);
    uint32_t node = NewNode(k, len);
    if (len == n) {
      SetCount(node, 1);
    } else {
      SetChild(node, NewChain(k + len, n - len));
      arena_[node + 13] = 1;
    }
    return node;
  }

  uint32_t NewNode(const uint8_t* label, uint32_t len) {
    uint32_t node = Alloc(kHeader + len);
    std::memset(arena_.get() + node, 0, kHeader);
    arena_[node + 12] = static_cast<uint8_t>(len);
    if (len) std::memcpy(arena_.get() + node + kHeader, label, len);
    return node;
  }

  uint32_t Alloc(uint32_t n) {
    uint32_t at = static_cast<uint32_t>(used_);
    used_ += (n + 3) & ~3u;
    if (used_ > budget_) RaiseEngineError(err::kMessageOnly, 0, "sort tree overflow");  // HasRoom guards this
    return at;
  }

  uint32_t Get32(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, arena_.get() + at, 4);
    return v;
  }
  void Put32(uint32_t at, uint32_t v) { std::memcpy(arena_.get() + at, &v, 4); }
  uint32_t Child(uint32_t n) const { return Get32(n); }
  uint32_t Sibling(uint32_t n) const { return Get32(n + 4); }
  uint32_t Count(uint32_t n) const { return Get32(n + 8); }
  void SetChild(uint32_t n, uint32_t v) { Put32(n, v); }
  void SetSibling(uint32_t n, uint32_t v) { Put32(n + 4, v); }
  void SetCount(uint32_t n, uint32_t v) { Put32(n + 8, v); }
  uint32_t LabelLength(uint32_t n) const { return arena_[n + 12]; }
  uint8_t& Flags(uint32_t n) { return arena_[n + 14]; }
  const uint8_t* Label(uint32_t n) const { return arena_.get() + n + kHeader; }

  size_t budget_;
  std::unique_ptr<uint8_t[]> arena_;
  size_t used_ = 0;
  uint32_t root_ = 0;
  int64_t keys_ = 0;
};

// ---------------------------------------------------------------------------
// One sorted run: pages in the temporary file, or in memory for the last.
struct TxbSort::Run {
  int64_t fileOffset = -1;
  std::vector<std::vector<uint8_t>> memoryPages;
  uint32_t pageCount = 0;
  uint32_t nextPage = 0;
  std::vector<uint8_t> page;
  uint32_t pos = 0;
  uint8_t key[kMaxEncoded];
  uint32_t keyLength = 0;

  // Decodes the next entry into key; false when the run is exhausted.
  bool Advance(TxbFile* file) {
    for (;;) {
      if (nextPage == 0 || pos + 4 > kRunPageSize || GetLE16(page.data() + pos) == 0) {
        if (nextPage >= pageCount) return false;
        if (fileOffset < 0) {
          page.swap(memoryPages[nextPage]);
          std::vector<uint8_t>().swap(memoryPages[nextPage]);
        } else {
          page.resize(kRunPageSize);
          int64_t at = fileOffset + int64_t(nextPage) * kRunPageSize;
          if (file->ReadAt(at, page.data(), kRunPageSize) != kRunPageSize)
            RaiseEngineError(file->LastError(), ctx::kRead,
                             FormatMessage(Msg(TxbMsg::kErrorInReadOf), {std::to_string(file->LastError()), file->FileName()}));
        }
        ++nextPage;
        pos = 0;
        continue;
      }
      uint32_t total = GetLE16(page.data() + pos);
      uint32_t suffix = GetLE16(page.data() + pos + 2);
      std::memcpy(key + (total - suffix), page.data() + pos + 4, suffix);
      keyLength = total;
      pos += 4 + suffix;
      return true;
    }
  }
};

TxbSort::TxbSort(uint32_t keyLength, bool unique, bool ascending, size_t memoryBudget)
    : unique_(unique), ascending_(ascending), keyLength_(keyLength) {
  if (keyLength > kMaxKeyLength) Fail(TxbMsg::kSortKeyLengthGreaterThan240Bytes);
  tree_ = std::make_unique<Tree>(memoryBudget);
  encoded_.reserve(kMaxEncoded);
}

TxbSort::~TxbSort() = default;

void TxbSort::Report(Phase phase, int64_t done, int64_t total) {
  if (progress_) progress_(phase, done, total);
}

void TxbSort::NoteMemory() {
  size_t bytes = tree_ ? tree_->Used() : 0;
  for (const auto& run : runs_) {
    bytes += run->page.capacity();
    for (const auto& p : run->memoryPages) bytes += p.capacity();
  }
  peakMemory_ = std::max(peakMemory_, bytes);
}

void TxbSort::Encode(const TxbVariant& key, int32_t recordNumber) {
  encoded_.clear();
  const uint8_t* bytes = key.data();
  uint32_t n = key.length();
  uint8_t work[8];
  switch (key.kind()) {
    case TxbVariantKind::kText:
      encoded_.push_back(kMarkText);
      while (n > 0 && bytes[n - 1] == ' ') --n;
      break;
    case TxbVariantKind::kRaw:
      encoded_.push_back(kMarkRaw);
      break;
    case TxbVariantKind::kDouble: {
      encoded_.push_back(kMarkDouble);
      double d = n >= 8 ? key.AsDouble() : 0.0;
      if (d == 0) d = 0;  // -0 sorts and compares as 0
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      bits = (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
      for (int i = 0; i < 8; ++i) work[i] = uint8_t(bits >> (56 - 8 * i));
      n = 8;
      while (n > 0 && work[n - 1] == 0) --n;
      bytes = work;
      break;
    }
    case TxbVariantKind::kDate:
      encoded_.push_back(kMarkDate);
      PutBE32(work, uint32_t(key.AsDate()) ^ 0x80000000u);
      bytes = work;
      n = 4;
      break;
    default:
      Fail(TxbMsg::kVariantTypeCannotBeSorted);
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    if (b <= 1) {
      encoded_.push_back(1);
      encoded_.push_back(b + 1);
    } else {
      encoded_.push_back(b);
    }
  }
  encoded_.push_back(0);
  uint8_t rec[4];
  PutBE32(rec, static_cast<uint32_t>(recordNumber));
  encoded_.insert(encoded_.end(), rec, rec + 4);
  if (!ascending_)
    for (uint8_t& b : encoded_) b = static_cast<uint8_t>(~b);
}

void TxbSort::Add(const TxbVariant& key, int32_t recordNumber) {
  if (!accepting_) Fail(TxbMsg::kCannotAddSortKeysAfterBeginningRetrieval);
  if (key.length() > keyLength_) Fail(TxbMsg::kSortKeyLengthGreaterThan240Bytes);
  Encode(key, recordNumber);
  uint32_t n = static_cast<uint32_t>(encoded_.size());
  if (!tree_->HasRoom(n)) FlushTree(true);
  tree_->Insert(encoded_.data(), n);
  ++keysAdded_;
  if ((keysAdded_ & 4095) == 0) {
    NoteMemory();
    Report(Phase::kAdding, keysAdded_, 0);
  }
}

void TxbSort::EnsureTempFile() {
  if (temp_) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "kelmora-sort-XXXXXX").string();
  int fd = mkstemp(pattern.data());
  if (fd < 0) RaiseEngineError(ErrnoToErrorCode(errno), ctx::kCreate, pattern);
  ::close(fd);
  temp_ = std::make_unique<TxbFile>(pattern, false, true);
  try {
    temp_->Create();
  } catch (...) {
    ::unlink(pattern.c_str());
    throw;
  }
  // Nothing is left behind, whatever happens to the process: the open
  // descriptor keeps the unnamed file alive until the sorter goes.
  ::unlink(pattern.c_str());
}

void TxbSort::FlushTree(bool toFile) {
  if (tree_->Empty()) return;
  if (toFile) EnsureTempFile();
  auto run = std::make_unique<Run>();
  std::vector<uint8_t> page(kRunPageSize, 0);
  uint32_t pos = 0;
  auto finishPage = [&] {
    if (pos + 2 <= kRunPageSize) PutLE16(page.data() + pos, 0);
    if (toFile) {
      temp_->WriteAt(tempSize_, page.data(), kRunPageSize);
      tempSize_ += kRunPageSize;
    } else {
      run->memoryPages.push_back(page);
    }
    ++run->pageCount;
    pos = 0;
  };
  if (toFile) run->fileOffset = tempSize_;
  bool first = true;
  tree_->Walk([&](const uint8_t* key, uint32_t length, uint32_t shared) {
    if (pos + 4 + length + 2 > kRunPageSize) finishPage();
    uint32_t suffix = first ? length : length - shared;
    first = false;
    PutLE16(page.data() + pos, static_cast<uint16_t>(length));
    PutLE16(page.data() + pos + 2, static_cast<uint16_t>(suffix));
    std::memcpy(page.data() + pos + 4, key + (length - suffix), suffix);
    pos += 4 + suffix;
  });
  finishPage();
  NoteMemory();
  tree_->Clear();
  runs_.push_back(std::move(run));
  ++runCount_;
}

void TxbSort::StartMerge() {
  accepting_ = false;
  FlushTree(false);
  NoteMemory();
  tree_.reset();
  heap_.clear();
  for (uint32_t i = 0; i < runs_.size(); ++i)
    if (runs_[i]->Advance(temp_.get())) heap_.push_back(i);
  auto greater = [this](uint32_t a, uint32_t b) {
    return CompareBytes(runs_[a]->key, runs_[a]->keyLength, runs_[b]->key, runs_[b]->keyLength) > 0;
  };
  std::make_heap(heap_.begin(), heap_.end(), greater);
  NoteMemory();
}

bool TxbSort::Next(TxbVariant& key, int32_t& recordNumber) {
  if (accepting_) StartMerge();
  auto greater = [this](uint32_t a, uint32_t b) {
    return CompareBytes(runs_[a]->key, runs_[a]->keyLength, runs_[b]->key, runs_[b]->keyLength) > 0;
  };
  uint8_t plain[kMaxEncoded];
  while (!heap_.empty()) {
    Run& run = *runs_[heap_.front()];
    uint32_t total = run.keyLength;
    std::memcpy(plain, run.key, total);
    // Advance the run and restore the heap before anything can throw.
    std::pop_heap(heap_.begin(), heap_.end(), greater);
    if (run.Advance(temp_.get()))
      std::push_heap(heap_.begin(), heap_.end(), greater);
    else
      heap_.pop_back();
    if (total < 6) continue;  // cannot come from Encode
    uint32_t valueEnd = total - 4;  // kind, escaped value and terminator
    if (unique_) {
      if (havePrevious_ && previous_.size() == valueEnd && std::memcmp(previous_.data(), plain, valueEnd) == 0)
        continue;
      previous_.assign(plain, plain + valueEnd);
      havePrevious_ = true;
    }
    if (!ascending_)
      for (uint32_t i = 0; i < total; ++i) plain[i] = static_cast<uint8_t>(~plain[i]);
    recordNumber = static_cast<int32_t>(GetBE32(plain + valueEnd));
    uint8_t value[kMaxEncoded];
    uint32_t n = 0;
    for (uint32_t i = 1; i + 1 < valueEnd; ++i) {
      uint8_t b = plain[i];
      if (b == 1 && i + 2 < valueEnd) b = static_cast<uint8_t>(plain[++i] - 1);
      value[n++] = b;
    }
    switch (plain[0]) {
      case kMarkText: key.SetText(std::string_view(reinterpret_cast<const char*>(value), n)); break;
      case kMarkDouble: {
        uint8_t full[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(full, value, std::min<uint32_t>(n, 8));
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | full[i];
        bits = (bits >> 63) ? bits & ~(uint64_t(1) << 63) : ~bits;
        double d;
        std::memcpy(&d, &bits, 8);
        key.SetDouble(d);
        break;
      }
      case kMarkDate: key.SetDate(static_cast<int32_t>(GetBE32(value) ^ 0x80000000u)); break;
      default: key.SetRaw(value, n); break;
    }
    ++keysReturned_;
    if ((keysReturned_ & 4095) == 0) Report(Phase::kMerging, keysReturned_, keysAdded_);
    return true;
  }
  return false;
}

}  // namespace kelmora
