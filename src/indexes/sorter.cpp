#include "indexes/sorter.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>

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
// The key store: encoded keys packed from the front of one block, their
// entries (an 8-byte window of the key, its offset and length) from the
// back. A full store is sorted most significant window first: the entries
// are ordered by the window at depth d as a 64-bit number, and each group
// sharing that window (keys with a common prefix, typical for index keys)
// is ordered by the next window, so a byte of a key is looked at only where
// the keys beside it differ. The block grows by doubling up to the budget.
class TxbSort::Store {
 public:
  struct Entry {
    uint64_t window;
    uint32_t offset;
    uint32_t length;
  };

  explicit Store(size_t budget) : budget_(std::max<size_t>(budget, 8192)) {
    Grow(std::min<size_t>(budget_, size_t(1) << 20));
  }

  // Room for one more key of n encoded bytes; false once the budget is spent.
  bool MakeRoom(uint32_t n) {
    while (used_ + n + (count_ + 1) * sizeof(Entry) > capacity_) {
      if (capacity_ >= budget_) return false;
      Grow(std::min(budget_, capacity_ * 2));
    }
    return true;
  }
  bool Empty() const { return count_ == 0; }
  size_t Capacity() const { return capacity_; }

  void Add(const uint8_t* k, uint32_t n) {
    std::memcpy(block_.get() + used_, k, n);
    Entry* e = Entries() - 1;
    e->offset = static_cast<uint32_t>(used_);
    e->length = n;
    used_ += n;
    ++count_;
  }

  void Sort() {
    Entry* lo = Entries();
    Entry* hi = lo + count_;
    for (Entry* e = lo; e != hi; ++e) e->window = Window(*e, 0);
    SortRange(lo, hi, 0, 0);
  }

  // Calls emit(key, length) for every key in ascending byte order (after Sort).
  template <class Emit>
  void Walk(Emit&& emit) const {
    const Entry* e = Entries();
    for (size_t i = 0; i < count_; ++i) {
      if (i + 16 < count_) __builtin_prefetch(block_.get() + e[i + 16].offset);
      emit(block_.get() + e[i].offset, e[i].length);
    }
  }
  const Entry* Entries() const { return reinterpret_cast<const Entry*>(block_.get() + capacity_) - count_; }
  const uint8_t* Key(const Entry& e) const { return block_.get() + e.offset; }
  size_t Count() const { return count_; }

  void Clear() {
    used_ = 0;
    count_ = 0;
  }

 private:
  Entry* Entries() { return reinterpret_cast<Entry*>(block_.get() + capacity_) - count_; }

  uint64_t Window(const Entry& e, uint32_t depth) const {
    const uint8_t* k = block_.get() + e.offset + depth;
    uint64_t w = 0;
    if (depth + 8 <= e.length) {
      std::memcpy(&w, k, 8);
      return __builtin_bswap64(w);
    }
    for (uint32_t i = 0; depth + i < e.length; ++i) w |= uint64_t(k[i]) << (56 - 8 * i);
    return w;
  }

  // Orders [lo, hi) whose windows at depth are loaded, by the window's
  // bytes from byte `at` on (the bytes before it are equal in the range):
  // an in-place distribution by one byte at a time, std::sort on the whole
  // window for short ranges. Two keys with equal windows where one ends
  // inside the window are the very same key, since no encoded key is a
  // prefix of another; such groups are done.
  void SortRange(Entry* lo, Entry* hi, uint32_t depth, uint32_t at) {
    size_t n = static_cast<size_t>(hi - lo);
    if (n < 64) {
      std::sort(lo, hi, [](const Entry& a, const Entry& b) { return a.window < b.window; });
      for (Entry* g = lo; g != hi;) {
        Entry* end = g + 1;
        while (end != hi && end->window == g->window) ++end;
        if (end - g > 1) NextWindow(g, end, depth);
        g = end;
      }
      return;
    }
    const uint32_t shift = 56 - 8 * at;
    size_t count[256] = {};
    for (Entry* e = lo; e != hi; ++e) ++count[(e->window >> shift) & 255];
    size_t next[256], end[256];
    size_t sum = 0;
    for (int b = 0; b < 256; ++b) {
      next[b] = sum;
      sum += count[b];
      end[b] = sum;
    }
    if (count[(lo->window >> shift) & 255] != n) {
      for (int b = 0; b < 256; ++b) {
        while (next[b] < end[b]) {
          Entry e = lo[next[b]];
          uint32_t eb = (e.window >> shift) & 255;
          while (eb != uint32_t(b)) {
            std::swap(e, lo[next[eb]++]);
            eb = (e.window >> shift) & 255;
          }
          lo[next[b]++] = e;
        }
      }
    }
    size_t from = 0;
    for (int b = 0; b < 256; ++b) {
      size_t to = end[b];
      if (to - from > 1) {
        if (at < 7)
          SortRange(lo + from, lo + to, depth, at + 1);
        else
          NextWindow(lo + from, lo + to, depth);
      }
      from = to;
    }
  }

  // [lo, hi) share the whole window at depth: order them by what follows.
  void NextWindow(Entry* lo, Entry* hi, uint32_t depth) {
    if (lo->length <= depth + 8) return;
    for (Entry* e = lo; e != hi; ++e) e->window = Window(*e, depth + 8);
    SortRange(lo, hi, depth + 8, 0);
  }

  // Blocks of 2 MB and more are asked for in huge pages: the sorted keys are
  // then read in an order unrelated to where they lie, and with small pages
  // nearly every key costs a page table walk.
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  using Block = std::unique_ptr<uint8_t[], Free>;
  static constexpr size_t kHugePage = size_t(2) << 20;

  void Grow(size_t capacity) {
    capacity = (capacity + alignof(Entry) - 1) & ~(alignof(Entry) - 1);
    Block bigger;
    if (capacity >= kHugePage) {
      capacity = (capacity + kHugePage - 1) & ~(kHugePage - 1);
      bigger.reset(static_cast<uint8_t*>(std::aligned_alloc(kHugePage, capacity)));
      if (bigger) ::madvise(bigger.get(), capacity, MADV_HUGEPAGE);
    } else {
      bigger.reset(static_cast<uint8_t*>(std::malloc(capacity)));
    }
    if (!bigger) throw std::bad_alloc();
    if (block_) {
      std::memcpy(bigger.get(), block_.get(), used_);
      std::memcpy(bigger.get() + capacity - count_ * sizeof(Entry), Entries(), count_ * sizeof(Entry));
    }
    block_ = std::move(bigger);
    capacity_ = capacity;
  }

  size_t budget_;
  Block block_;
  size_t capacity_ = 0;
  size_t used_ = 0;
  size_t count_ = 0;
};

// ---------------------------------------------------------------------------
// One sorted run: pages in the temporary file, or the sorted store itself
// for the last one (its keys never leave memory).
struct TxbSort::Run {
  int64_t fileOffset = -1;
  const Store* store = nullptr;
  size_t nextEntry = 0;
  uint32_t pageCount = 0;
  uint32_t nextPage = 0;
  std::vector<uint8_t> page;
  uint32_t pos = 0;
  uint8_t key[kMaxEncoded];
  const uint8_t* current = key;  // the current key
  uint32_t keyLength = 0;

  // Makes the next entry current; false when the run is exhausted.
  bool Advance(TxbFile* file) {
    if (store) {
      if (nextEntry >= store->Count()) return false;
      const Store::Entry* entries = store->Entries();
      // The keys lie scattered over the store: ask for one a few steps ahead.
      if (nextEntry + 16 < store->Count()) __builtin_prefetch(store->Key(entries[nextEntry + 16]));
      const Store::Entry& e = entries[nextEntry++];
      current = store->Key(e);
      keyLength = e.length;
      return true;
    }
    for (;;) {
      if (nextPage == 0 || pos + 4 > kRunPageSize || GetLE16(page.data() + pos) == 0) {
        if (nextPage >= pageCount) return false;
        page.resize(kRunPageSize);
        int64_t at = fileOffset + int64_t(nextPage) * kRunPageSize;
        if (file->ReadAt(at, page.data(), kRunPageSize) != kRunPageSize)
          RaiseEngineError(file->LastError(), ctx::kRead,
                           FormatMessage(Msg(TxbMsg::kErrorInReadOf), {std::to_string(file->LastError()), file->FileName()}));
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
  store_ = std::make_unique<Store>(memoryBudget);
  encoded_.reserve(kMaxEncoded);
}

TxbSort::~TxbSort() = default;

void TxbSort::Report(Phase phase, int64_t done, int64_t total) {
  if (progress_) progress_(phase, done, total);
}

void TxbSort::NoteMemory() {
  size_t bytes = store_ ? store_->Capacity() : 0;
  for (const auto& run : runs_) bytes += run->page.capacity();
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
  if (!store_->MakeRoom(n)) {
    FlushToFile();
    store_->MakeRoom(n);
  }
  store_->Add(encoded_.data(), n);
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

void TxbSort::FlushToFile() {
  if (store_->Empty()) return;
  EnsureTempFile();
  store_->Sort();
  auto run = std::make_unique<Run>();
  run->fileOffset = tempSize_;
  // Pages are gathered and written a few hundred kilobytes at a time.
  constexpr uint32_t kPagesPerWrite = 32;
  std::vector<uint8_t> pages(size_t(kPagesPerWrite) * kRunPageSize, 0);
  uint32_t filled = 0;  // whole pages in the buffer
  uint32_t pos = 0;
  auto writePages = [&] {
    if (filled == 0) return;
    temp_->WriteAt(tempSize_, pages.data(), int64_t(filled) * kRunPageSize);
    tempSize_ += int64_t(filled) * kRunPageSize;
    filled = 0;
  };
  auto finishPage = [&] {
    uint8_t* page = pages.data() + size_t(filled) * kRunPageSize;
    if (pos + 2 <= kRunPageSize) PutLE16(page + pos, 0);
    ++run->pageCount;
    ++filled;
    pos = 0;
    if (filled == kPagesPerWrite) writePages();
  };
  const uint8_t* previous = nullptr;
  uint32_t previousLength = 0;
  store_->Walk([&](const uint8_t* key, uint32_t length) {
    if (pos + 4 + length + 2 > kRunPageSize) finishPage();
    uint32_t shared = 0;
    if (previous) {
      uint32_t most = std::min(length, previousLength);
      while (shared < most && key[shared] == previous[shared]) ++shared;
    }
    uint32_t suffix = length - shared;
    uint8_t* page = pages.data() + size_t(filled) * kRunPageSize;
    PutLE16(page + pos, static_cast<uint16_t>(length));
    PutLE16(page + pos + 2, static_cast<uint16_t>(suffix));
    std::memcpy(page + pos + 4, key + shared, suffix);
    pos += 4 + suffix;
    previous = key;
    previousLength = length;
  });
  finishPage();
  writePages();
  NoteMemory();
  store_->Clear();
  runs_.push_back(std::move(run));
  ++runCount_;
}

void TxbSort::StartMerge() {
  accepting_ = false;
  NoteMemory();
  if (!store_->Empty()) {
    store_->Sort();
    auto run = std::make_unique<Run>();
    run->store = store_.get();
    runs_.push_back(std::move(run));
    ++runCount_;
  }
  heap_.clear();
  for (uint32_t i = 0; i < runs_.size(); ++i)
    if (runs_[i]->Advance(temp_.get())) heap_.push_back(i);
  auto greater = [this](uint32_t a, uint32_t b) {
    return CompareBytes(runs_[a]->current, runs_[a]->keyLength, runs_[b]->current, runs_[b]->keyLength) > 0;
  };
  std::make_heap(heap_.begin(), heap_.end(), greater);
  NoteMemory();
}

bool TxbSort::Next(TxbVariant& key, int32_t& recordNumber) {
  if (accepting_) StartMerge();
  auto greater = [this](uint32_t a, uint32_t b) {
    return CompareBytes(runs_[a]->current, runs_[a]->keyLength, runs_[b]->current, runs_[b]->keyLength) > 0;
  };
  uint8_t plain[kMaxEncoded];
  while (!heap_.empty()) {
    Run& run = *runs_[heap_.front()];
    uint32_t total = run.keyLength;
    std::memcpy(plain, run.current, total);
    // Advance the run and restore the heap before anything can throw.
    if (heap_.size() == 1) {
      if (!run.Advance(temp_.get())) heap_.pop_back();
    } else {
      std::pop_heap(heap_.begin(), heap_.end(), greater);
      if (run.Advance(temp_.get()))
        std::push_heap(heap_.begin(), heap_.end(), greater);
      else
        heap_.pop_back();
    }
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
