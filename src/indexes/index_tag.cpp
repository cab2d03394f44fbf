#include "indexes/index_tag.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "engine/file/messages.h"
#include "indexes/index_file.h"
#include "indexes/sorter.h"

namespace kelmora {

// Sets the busy flag for one record update and clears it on every way out.
struct TxbIndexTag::BusyScope {
  explicit BusyScope(TxbIndexTag* t) : tag(t) { tag->busy_ = true; }
  ~BusyScope() { tag->busy_ = false; }
  TxbIndexTag* tag;
};

namespace {

// Switches key evaluation to the pre-edit record and back on every way out.
struct PreEditScope {
  explicit PreEditScope(TxbIndexTableLink* t) : table(t) {
    if (table) table->UsePreEditBuffer(true);
  }
  ~PreEditScope() {
    if (table) table->UsePreEditBuffer(false);
  }
  TxbIndexTableLink* table;
};

double ReadDouble(const TxbVariant& v) {
  if (v.kind() == TxbVariantKind::kDouble || v.kind() == TxbVariantKind::kRaw) {
    uint8_t bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(bytes, v.data(), std::min<uint32_t>(v.length(), 8));
    return GetLEDouble(bytes);
  }
  return v.AsDouble();
}

int32_t ReadInt32(const TxbVariant& v) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  std::memcpy(bytes, v.data(), std::min<uint32_t>(v.length(), 4));
  return static_cast<int32_t>(GetLE32(bytes));
}

template <class T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool SameBytes(const TxbVariant& a, const TxbVariant& b) {
  return a.length() == b.length() && (a.length() == 0 || std::memcmp(a.data(), b.data(), a.length()) == 0);
}

}  // namespace

TxbIndexTag::TxbIndexTag(TxbIndexFile* file) : file_(file) {}

TxbIndexTag::~TxbIndexTag() = default;

void TxbIndexTag::SetKeySource(std::unique_ptr<TxbIndexKeySource> source) {
  source_ = std::move(source);
  hasFor_ = source_ && source_->HasFor();
}

bool TxbIndexTag::EvaluateKey(TxbVariant& out) { return source_ && source_->EvaluateKey(out); }

bool TxbIndexTag::EvaluateFor() { return !hasFor_ || !source_ || !source_->HasFor() || source_->EvaluateFor(); }

void TxbIndexTag::RaiseCorrupt() {
  DropTree();
  std::string text = FormatMessage(Msg(TxbMsg::kIndexFileHadErrorsOnOpenUnknown), {file_->FileName()});
  file_->ReportError(err::kUnknownIndexType, ctx::kIndexOpen, text);
  RaiseEngineError(err::kUnknownIndexType, ctx::kIndexOpen, text);  // should the report return
}

// --- Keys -------------------------------------------------------------------

void TxbIndexTag::MakeKey(TxbVariant& value, bool forSearch) {
  EncodeKey(value, forSearch);
  if (keyLength_ > 0 && value.length() > keyLength_) value.SetLength(keyLength_);
}

void TxbIndexTag::EncodeKey(TxbVariant& value, bool forSearch) {
  if (keyType_ == 'C') {
    if (value.kind() == TxbVariantKind::kLogical) value.SetText(value.AsLogical() ? "T" : "F");
    if (value.kind() != TxbVariantKind::kText) value.SetText(value.AsText());
    if (file_->UpperKeys()) value.Translate(nullptr);
    if (forSearch) value.TrimSpaces();
    return;
  }
  if (value.length() == 0) return;
  double d = value.kind() == TxbVariantKind::kDate ? value.AsDate() : ReadDouble(value);
  if (d == 0) d = 0;
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  bits = (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
  uint8_t raw[8];
  for (int i = 0; i < 8; ++i) raw[i] = uint8_t(bits >> (56 - 8 * i));
  value.SetRaw(raw, 8);
}

int TxbIndexTag::CompareKeys(const TxbVariant& left, const TxbVariant& right, int prefixValue) const {
  int c;
  if (left.length() == 0) {
    c = right.length() > 0 ? -1 : 0;
  } else if (right.length() == 0) {
    c = 1;
  } else {
    TxbVariantKind lk = left.kind(), rk = right.kind(), kind = lk;
    if (lk != rk) {
      if (lk == TxbVariantKind::kRaw)
        kind = rk;
      else if (rk != TxbVariantKind::kRaw)
        RaiseEngineError(err::kMessageOnly, 0, Msg(TxbMsg::kVariantTypesMismatchForCompare));
    }
    switch (kind) {
      case TxbVariantKind::kDouble: c = Sign(ReadDouble(left), ReadDouble(right)); break;
      case TxbVariantKind::kDate:
      case TxbVariantKind::kInteger: c = Sign(ReadInt32(left), ReadInt32(right)); break;
      case TxbVariantKind::kLogical: c = Sign(left.data()[0] != 0, right.data()[0] != 0); break;
      default: {
        uint32_t n = std::min(left.length(), right.length());
        int m = std::memcmp(left.data(), right.data(), n);
        if (m != 0)
          c = m < 0 ? -1 : 1;
        else if (left.length() == right.length())
          c = 0;
        else if (left.length() < right.length())
          c = kind == TxbVariantKind::kText ? prefixValue : -1;
        else
          c = 1;
      }
    }
  }
  return descendingOrder_ ? -c : c;
}

int TxbIndexTag::CompareEntry(const TxbVariant& key, const TxbIndexKeyData& entry, int32_t recordNumber,
                              int prefixValue, bool leaf, bool& valueEqual) const {
  int c = CompareKeys(key, entry, prefixValue);
  valueEqual = c == 0;
  return c != 0 ? c : EqualKeyOrder(recordNumber, entry.recordNumber, leaf);
}

int TxbIndexTag::EqualKeyOrder(int32_t recordNumber, int32_t entryRecord, bool leaf) const {
  if (recordNumber == kAnyRecord) return 0;
  if (recordNumber == kAfterEqual) return 1;
  if (file_->OrderByRecordNumber()) return Sign(recordNumber, entryRecord);
  if (leaf) return recordNumber == entryRecord ? 0 : 1;
  return 0;
}

int TxbIndexTag::CompareKeyBytes(const TxbVariant& key, int prefixValue, const uint8_t* bytes, uint32_t n,
                                 bool text) const {
  int c;
  if (key.length() == 0) {
    c = n > 0 ? -1 : 0;
  } else if (n == 0) {
    c = 1;
  } else {
    // CompareKeys on two byte strings: the kind is the search key's, or the
    // entry's when the search key is raw bytes.
    const TxbVariantKind lk = key.kind();
    const bool leftText = lk == TxbVariantKind::kText, leftRaw = lk == TxbVariantKind::kRaw;
    if (!leftText && !leftRaw) RaiseEngineError(err::kMessageOnly, 0, Msg(TxbMsg::kVariantTypesMismatchForCompare));
    const bool asText = leftText || (leftRaw && text);
    uint32_t m = std::min(key.length(), n);
    int d = std::memcmp(key.data(), bytes, m);
    if (d != 0)
      c = d < 0 ? -1 : 1;
    else if (key.length() == n)
      c = 0;
    else if (key.length() < n)
      c = asText ? prefixValue : -1;
    else
      c = 1;
  }
  return descendingOrder_ ? -c : c;
}

int TxbIndexTag::CompareStored(const LeafStop& stop, const uint8_t* bytes, uint32_t n, bool text,
                               int32_t record) const {
  const int c = CompareKeyBytes(*stop.key, stop.prefixValue, bytes, n, text);
  if (c != 0 || stop.recordNumber == kAnyRecord) return c;
  if (stop.recordNumber == kAfterEqual) return 1;
  return Sign(stop.recordNumber, record);  // only searches in record order stop early
}

void TxbIndexTag::RecordFound(int32_t record) const {
  if (TxbIndexTableLink* table = file_->Table()) table->RecordWanted(record);
}

bool TxbIndexTag::BuildSearchKeys(TxbIndexKey& page) const {
  const size_t n = page.Count() - 1;
  uint32_t longest = 0;
  for (size_t i = 0; i < n; ++i) {
    const TxbIndexKeyData& e = page.At(i);
    if (e.kind() != TxbVariantKind::kText && e.kind() != TxbVariantKind::kRaw) return false;
    longest = std::max(longest, e.length());
  }
  if (longest > UINT16_MAX) return false;
  const uint32_t stride = (8 + longest + 3) & ~3u;
  page.searchStride = stride;
  page.searchKeys.assign(n * stride, 0);
  uint8_t* at = page.searchKeys.data();
  for (size_t i = 0; i < n; ++i, at += stride) {
    const TxbIndexKeyData& e = page.At(i);
    const uint16_t length = static_cast<uint16_t>(e.length());
    at[0] = e.kind() == TxbVariantKind::kText;
    std::memcpy(at + 2, &length, 2);
    std::memcpy(at + 4, &e.recordNumber, 4);
    if (length > 0) std::memcpy(at + 8, e.data(), length);
  }
  return true;
}

void TxbIndexKey::DecodeRestNow() const {
  // The entries are the page's own, decoded as they would have been at
  // once: this changes no value a reader of the page sees.
  auto* self = const_cast<TxbIndexKey*>(this);
  self->lazyAt = -1;
  tag->DecodeLeafRest(*self);
}

// --- The in-memory path -------------------------------------------------------

TxbIndexKey* TxbIndexTag::Leaf() const {
  TxbIndexKey* page = root_.get();
  while (page && page->child) page = page->child.get();
  return page;
}

std::unique_ptr<TxbIndexKey> TxbIndexTag::TakeSpare() {
  if (spare_.empty()) return std::make_unique<TxbIndexKey>(this);
  std::unique_ptr<TxbIndexKey> page = std::move(spare_.back());
  spare_.pop_back();
  // Everything but the entries' storage starts afresh; ReadPage sets the
  // count and every entry it keeps.
  page->pageNumber = page->leftSibling = page->rightSibling = 0;
  page->parent = nullptr;
  page->kind = TxbIndexKey::kLeaf;
  page->position = -1;
  page->level = 0;
  page->dirty = page->replaced = page->atFirst = page->atLast = page->fromFile = false;
  page->lazyAt = -1;
  page->DropSearchKeys();
  return page;
}

void TxbIndexTag::Recycle(std::unique_ptr<TxbIndexKey> page) {
  const bool keep = interiorPagesKept_ && WritesAreOwn();
  while (page) {
    std::unique_ptr<TxbIndexKey> below = std::move(page->child);
    // Interior pages are kept: they are few and lie on every search path,
    // while a leaf seldom serves the next search (its object is reused).
    if (keep && !page->IsLeaf() && page->fromFile && !page->dirty && page->pageNumber != 0 &&
        UnwrittenSince(page->readStamp, page->pageNumber)) {
      if (decodedStamp_ != WriteStamp()) CatchUpDecoded();
      if (decoded_.size() >= kDecodedPages) ForgetDecoded();
      page->parent = nullptr;
      uint32_t at = page->pageNumber;
      decoded_.Put(at, std::move(page));
    } else if (spare_.size() < 2 * kMaxDepth) {
      spare_.push_back(std::move(page));
    }
    page = std::move(below);
  }
}

void TxbIndexTag::ForgetDecoded() {
  decoded_.Clear();
  decodedStamp_ = WriteStamp();
}

bool TxbIndexTag::UnwrittenSince(uint64_t stamp, uint32_t position) const {
  const uint64_t now = WriteStamp();
  if (stamp == now) return true;
  const int64_t bytes = PageBytesAtOffset();
  if (bytes == 0 || stamp > now) return false;
  bool touched = false;
  const bool known = file_->WritesSince(stamp, [&](int64_t offset, int64_t length) {
    touched = touched || (offset < int64_t{position} + bytes && int64_t{position} < offset + length);
  });
  return known && !touched;
}

void TxbIndexTag::CatchUpDecoded() {
  const uint64_t now = WriteStamp();
  if (decodedStamp_ == now) return;
  const int64_t bytes = PageBytesAtOffset();
  bool known = bytes > 0 && decodedStamp_ < now;
  if (known && !decoded_.empty())
    known = file_->WritesSince(decodedStamp_, [&](int64_t offset, int64_t length) {
      // Page positions are multiples of bytes: every page the write reaches.
      for (int64_t at = offset / bytes * bytes; at < offset + length; at += bytes)
        decoded_.Erase(static_cast<uint32_t>(at));
    });
  if (!known) decoded_.Clear();
  decodedStamp_ = now;
}

std::unique_ptr<TxbIndexKey> TxbIndexTag::LoadPage(uint32_t position, TxbIndexKey* parent) {
  if (!decoded_.empty()) {
    if (!WritesAreOwn())
      ForgetDecoded();
    else if (decodedStamp_ != WriteStamp())
      CatchUpDecoded();
    if (std::unique_ptr<TxbIndexKey> page = decoded_.Take(position)) {
      page->parent = parent;
      page->position = -1;
      page->level = parent ? parent->level + 1 : 0;
      page->replaced = page->atFirst = page->atLast = false;
      page->readStamp = WriteStamp();  // it shows the file as it is now
      AdoptPage(*page);
      return page;
    }
  }
  auto page = TakeSpare();
  page->pageNumber = position;
  page->parent = parent;  // some formats show entries of the path above in a page
  page->level = parent ? parent->level + 1 : 0;
  const uint64_t stamp = WriteStamp();
  if (position == 0 || !ReadPage(position, *page)) {
    Recycle(std::move(page));
    RaiseCorrupt();
  }
  page->fromFile = true;
  page->readStamp = stamp;
  return page;
}

bool TxbIndexTag::LoadRoot() {
  if (root_) return true;
  uint32_t position = RootPage();
  if (position == 0) return false;
  auto root = LoadPage(position, nullptr);
  root->position = root->Count() > 0 ? 0 : -1;
  root_ = std::move(root);
  treeDirty_ = false;
  pathValid_ = true;
  treeStamp_ = WriteStamp();
  return true;
}

// A loaded path that holds no change of its own and whose pages nobody has
// written since they were read can serve the next search as it is.
bool TxbIndexTag::PathReusable() {
  if (!root_ || treeDirty_ || headerDirty_ || busy_ || root_->pageNumber != RootPage() || !WritesAreOwn() ||
      WriteStamp() != treeStamp_)
    return false;
  for (const TxbIndexKey* page = root_.get(); page; page = page->child.get())
    if (page->dirty || page->pageNumber == 0) return false;
  return true;
}

TxbIndexKey* TxbIndexTag::Descend(TxbIndexKey* page) {
  if (!page->HasCurrent()) RaiseCorrupt();
  uint32_t position = page->At(page->position).pointer;
  if (page->child && page->child->pageNumber == position) return page->child.get();
  if (page->level + 1 >= kMaxDepth) RaiseCorrupt();
  for (TxbIndexKey* up = page; up; up = up->parent)
    if (up->pageNumber == position) RaiseCorrupt();  // a cycle back onto the path
  if (page->child) {
    ReleaseBelow(page->child.get());
    StorePage(page->child.get());
    Recycle(std::move(page->child));
  }
  auto child = LoadPage(position, page);
  child->position = child->Count() > 0 ? 0 : -1;
  page->child = std::move(child);
  return page->child.get();
}

void TxbIndexTag::TakeCurrent() {
  TxbIndexKey* leaf = Leaf();
  if (leaf && leaf->IsLeaf() && leaf->HasCurrent()) {
    const TxbIndexKeyData& e = leaf->At(leaf->position);
    current_.Assign(&e);
    current_.pointer = e.pointer;
    current_.recordNumber = e.recordNumber;
  } else {
    current_.Clear();
    current_.recordNumber = 0;
  }
}

uint64_t TxbIndexTag::WriteStamp() const { return file_->WriteStamp(); }

bool TxbIndexTag::WritesAreOwn() const { return stampedWrites_ && file_->File() && !file_->File()->IsShared(); }

bool TxbIndexTag::CurrentAtLeafEdge() const {
  const TxbIndexKey* leaf = Leaf();
  if (!leaf || !leaf->IsLeaf() || !leaf->HasCurrent()) return true;
  return leaf->position == 0 || static_cast<size_t>(leaf->position) + 1 == leaf->Count();
}

bool TxbIndexTag::GoLeftmost() {
  if (!LoadRoot()) return false;
  TxbIndexKey* page = root_.get();
  for (;;) {
    if (page->Count() == 0) {
      page->position = -1;
      return page->IsLeaf() ? false : StepForward();
    }
    page->position = 0;
    if (page->IsLeaf()) return true;
    page = Descend(page);
  }
}

bool TxbIndexTag::GoRightmost() {
  if (!LoadRoot()) return false;
  TxbIndexKey* page = root_.get();
  for (;;) {
    if (page->Count() == 0) {
      page->position = -1;
      return page->IsLeaf() ? false : StepBackward();
    }
    page->position = static_cast<int32_t>(page->Count()) - 1;
    if (page->IsLeaf()) return true;
    page = Descend(page);
  }
}

// Moves to the next leaf entry, crossing into the following leaves through
// the parent path; false (position unchanged) at the end of the tag.
bool TxbIndexTag::StepForward() {
  if (treeDirty_ || !pathValid_) Reposition();
  TxbIndexKey* leaf = Leaf();
  if (!leaf) return false;
  if (leaf->IsLeaf() && leaf->position + 1 < static_cast<int32_t>(leaf->Count())) {
    ++leaf->position;
    return true;
  }
  for (;;) {
    TxbIndexKey* up = leaf->parent;
    while (up && up->position + 1 >= static_cast<int32_t>(up->Count())) up = up->parent;
    if (!up) return false;
    uint32_t from = up->At(up->position).pointer;
    ++up->position;
    if (up->At(up->position).pointer == from) RaiseCorrupt();  // two entries naming one page
    TxbIndexKey* page = up;
    for (;;) {
      page = Descend(page);
      if (page->Count() == 0) break;  // an empty page: keep going
      page->position = 0;
      if (page->IsLeaf()) return true;
    }
    leaf = page;
  }
}

bool TxbIndexTag::StepBackward() {
  if (treeDirty_ || !pathValid_) Reposition();
  TxbIndexKey* leaf = Leaf();
  if (!leaf) return false;
  if (leaf->IsLeaf() && leaf->position > 0 && leaf->position <= static_cast<int32_t>(leaf->Count())) {
    --leaf->position;
    return true;
  }
  for (;;) {
    TxbIndexKey* up = leaf->parent;
    while (up && up->position <= 0) up = up->parent;
    if (!up) return false;
    uint32_t from = up->At(up->position).pointer;
    --up->position;
    if (up->At(up->position).pointer == from) RaiseCorrupt();
    TxbIndexKey* page = up;
    for (;;) {
      page = Descend(page);
      if (page->Count() == 0) break;
      page->position = static_cast<int32_t>(page->Count()) - 1;
      if (page->IsLeaf()) return true;
    }
    leaf = page;
  }
}

// Writes what changed and finds the current entry again on clean pages.
void TxbIndexTag::Reposition() {
  TxbIndexKeyData key;
  key.Assign(&current_);
  int32_t record = current_.recordNumber;
  Release();
  if (!LoadRoot()) return;
  if (record > 0)
    Search(record, key, -1);
  else
    GoLeftmost();
}

// Search from the root for key (and record number: kAnyRecord, kAfterEqual
// or a record). 0: on an equal entry; -1: on the first greater entry; 1:
// past the last entry (positioned on it).
int TxbIndexTag::Search(int32_t recordNumber, const TxbVariant& key, int prefixValue) {
  if (!LoadRoot()) return 1;
  if (treeDirty_) {
    Release();
    LoadRoot();
  }
  pathValid_ = true;
  // The first of the entries [lo, hi) of page that the key does not follow,
  // hi when there is none: the comparison falls from 1 to 0 and -1 along a
  // page, so the range is halved.
  auto firstNotBelow = [&](const TxbIndexKey* page, size_t lo, size_t hi, bool leaf) {
    bool equal;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (CompareEntry(key, page->At(mid), recordNumber, prefixValue, leaf, equal) <= 0)
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  // In a leaf the comparison falls along the page too, unless the search is
  // for one record's entry among equal keys that are not in record order.
  const bool halve = recordNumber == kAnyRecord || recordNumber == kAfterEqual || file_->OrderByRecordNumber();
  // Then a leaf read on the way down may be decoded only as far as the
  // entry the search stops on.
  struct StopScope {
    TxbIndexTag* tag;
    ~StopScope() { tag->leafStop_ = nullptr; }
  } stopScope{this};
  const LeafStop stop{&key, recordNumber, prefixValue, ++searches_};
  // Not for a record update: it changes the leaf it finds, which is then
  // decoded in full anyway.
  if (halve && !busy_ && (key.kind() == TxbVariantKind::kText || key.kind() == TxbVariantKind::kRaw))
    leafStop_ = &stop;
  // The same over a page's searchKeys, comparing as CompareEntry compares
  // the entries they were made from. Only pages kept for later searches
  // get such a copy (a page read for this search alone is halved faster in
  // its entries), and only a key of text or raw bytes is compared in it.
  const bool keptPagesCopied = (key.kind() == TxbVariantKind::kText || key.kind() == TxbVariantKind::kRaw) &&
                               interiorPagesKept_ && WritesAreOwn();
  auto firstNotBelowStored = [&](const TxbIndexKey* page, size_t lo, size_t hi) {
    const uint8_t* keys = page->searchKeys.data();
    const uint32_t stride = page->searchStride;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      const uint8_t* e = keys + mid * stride;
      uint16_t length;
      std::memcpy(&length, e + 2, 2);
      int c = CompareKeyBytes(key, prefixValue, e + 8, length, e[0] != 0);
      if (c == 0) {
        int32_t record;
        std::memcpy(&record, e + 4, 4);
        c = EqualKeyOrder(recordNumber, record, false);
      }
      if (c <= 0)
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  TxbIndexKey* page = root_.get();
  while (!page->IsLeaf()) {
    size_t n = page->Count();
    if (n == 0) {
      page->position = -1;
      return 1;
    }
    // The first separator not below the key (the last entry when none is).
    // A clean page is searched in its side-by-side copy of the keys, made
    // the first time; a page with changes of its own, in its entries.
    if (keptPagesCopied && !page->dirty && (page->HasSearchKeys() || BuildSearchKeys(*page)))
      page->position = static_cast<int32_t>(firstNotBelowStored(page, 0, n - 1));
    else
      page->position = static_cast<int32_t>(firstNotBelow(page, 0, n - 1, false));
    page = Descend(page);
  }
  leafStop_ = nullptr;
  if (page->lazyAt >= 0 && page->lazySearch == stop.serial) {
    const size_t n = page->Count();
    if (static_cast<size_t>(page->lazyAt) < n) {
      page->position = page->lazyAt;
      return page->lazyResult < 0 ? -1 : 0;
    }
    page->position = n > 0 ? static_cast<int32_t>(n) - 1 : -1;
    return 1;
  }
  size_t start = 0;
  for (;;) {
    size_t n = page->Count();
    bool equal = false;
    if (halve) start = firstNotBelow(page, start, n, true);  // the scan below starts on it (or finds none)
    for (size_t i = start; i < n; ++i) {
      int c = CompareEntry(key, page->At(i), recordNumber, prefixValue, true, equal);
      if (c <= 0) {
        page->position = static_cast<int32_t>(i);
        return c < 0 ? -1 : 0;
      }
    }
    page->position = n > 0 ? static_cast<int32_t>(n) - 1 : -1;
    // Equal keys of other records may go on in the next leaf: a search for
    // one record's entry follows them there.
    bool follow = equal && recordNumber != kAnyRecord && recordNumber != kAfterEqual && !file_->OrderByRecordNumber();
    if (!follow || !StepForward()) return 1;
    page = Leaf();
    start = static_cast<size_t>(std::max(page->position, 0));
  }
}

// --- Writing pages ------------------------------------------------------------

TxbIndexKeyData TxbIndexTag::Separator(const TxbIndexKey& page) const {
  TxbIndexKeyData sep;
  const TxbIndexKeyData& last = page.At(page.Count() - 1);
  sep.Assign(&last);
  sep.recordNumber = last.recordNumber;
  sep.pointer = page.pageNumber;
  return sep;
}

// After the last entry of page changed: the separators above follow.
void TxbIndexTag::FixSeparators(TxbIndexKey* page) {
  while (page->parent && page->Count() > 0) {
    TxbIndexKey* parent = page->parent;
    if (!parent->HasCurrent()) return;
    TxbIndexKeyData& sep = parent->At(parent->position);
    const TxbIndexKeyData& last = page->At(page->Count() - 1);
    sep.Assign(&last);
    sep.recordNumber = last.recordNumber;
    parent->dirty = true;
    if (parent->position + 1 != static_cast<int32_t>(parent->Count())) return;
    page = parent;
  }
}

void TxbIndexTag::ReleaseBelow(TxbIndexKey* page) {
  if (!page->child) return;
  ReleaseBelow(page->child.get());
  StorePage(page->child.get());
  Recycle(std::move(page->child));
}

// Writes a page that is not the root, first moving entries beyond the
// format's capacity onto new pages whose separators go into the parent.
void TxbIndexTag::StorePage(TxbIndexKey* page) {
  if (!page->dirty) return;
  page->DecodeRest();
  size_t max = std::max<size_t>(maxItems_, 2);
  if (page->pageNumber == 0) page->pageNumber = static_cast<uint32_t>(file_->NewPage());
  while (page->Count() > max) {
    size_t count = page->Count();
    size_t k = std::min(count - count / 2, max);
    TxbIndexKey front(this);
    front.kind = page->kind;
    front.entries.assign(std::make_move_iterator(page->entries.begin()),
                         std::make_move_iterator(page->entries.begin() + k));
    page->entries.erase(page->entries.begin(), page->entries.begin() + k);
    int64_t at = file_->NewPage();
    if (at <= 0) RaiseCorrupt();
    front.pageNumber = static_cast<uint32_t>(at);
    WritePage(front);
    TxbIndexKey* parent = page->parent;
    parent->Insert(parent->position, Separator(front));
    ++parent->position;
    parent->dirty = true;
    page->position = std::max(0, page->position - static_cast<int32_t>(k));
  }
  WritePage(*page);
  page->dirty = false;
  page->DropSearchKeys();  // made from entries as they were before the change
}

// The root keeps its position: when it overflows its entries move to new
// pages and it becomes an interior page over them.
void TxbIndexTag::StoreRoot() {
  TxbIndexKey* root = root_.get();
  if (!root->dirty) return;
  root->DecodeRest();
  size_t max = std::max<size_t>(maxItems_, 2);
  while (root->Count() > max) {
    std::vector<TxbIndexKeyData> entries = std::move(root->entries);
    root->entries.clear();
    size_t count = entries.size(), start = 0;
    size_t chunks = (count + max - 1) / max;
    for (size_t c = 0; c < chunks; ++c) {
      size_t take = (count - start) / (chunks - c);
      TxbIndexKey part(this);
      part.kind = root->kind == TxbIndexKey::kLeaf ? TxbIndexKey::kLeaf : TxbIndexKey::kInterior;
      part.entries.assign(std::make_move_iterator(entries.begin() + start),
                          std::make_move_iterator(entries.begin() + start + take));
      start += take;
      int64_t at = file_->NewPage();
      if (at <= 0) RaiseCorrupt();
      part.pageNumber = static_cast<uint32_t>(at);
      WritePage(part);
      root->entries.push_back(Separator(part));
    }
    root->kind = TxbIndexKey::kInterior;
    root->position = 0;
  }
  WritePage(*root);
  root->dirty = false;
  root->DropSearchKeys();
}

void TxbIndexTag::DropTree() {
  root_.reset();
  treeDirty_ = false;
  pathValid_ = false;
}

void TxbIndexTag::Release() {
  if (root_) {
    ReleaseBelow(root_.get());
    StoreRoot();
    Recycle(std::move(root_));
  }
  treeDirty_ = false;
  pathValid_ = false;
  if (headerDirty_) WriteHeader();
  current_.recordNumber = 0;
}

void TxbIndexTag::Discard() {
  NoteChange();
  DropTree();
  ForgetDecoded();  // the file's bytes were put back without a write through us
  headerDirty_ = false;
  current_.recordNumber = 0;
  ReadHeader();
}

void TxbIndexTag::Refresh() {
  NoteChange();
  ForgetDecoded();
  if (!root_) return;
  TxbIndexKeyData key;
  key.Assign(&current_);
  int32_t record = current_.recordNumber;
  DropTree();
  ReadHeader();
  if (!LoadRoot()) return;
  if (record > 0 && Search(record, key, -1) <= 0) {
    TakeCurrent();
  } else {
    GoLeftmost();
    TakeCurrent();
  }
}

void TxbIndexTag::Reset(int mode) {
  Release();
  if (!LoadRoot()) return;
  if (mode == 2) return;
  bof_ = eof_ = false;
  if (mode == 1) {
    TxbIndexKeyData key;
    if (EvaluateKey(key)) {
      MakeKey(key, true);
      int32_t record = file_->Table() ? file_->Table()->CurrentRecord() : 0;
      if (Search(record > 0 ? record : kAnyRecord, key, -1) == 0) {
        TakeCurrent();
        return;
      }
    }
  }
  if (GoLeftmost())
    TakeCurrent();
  else
    bof_ = eof_ = true;
}

// --- Seek and navigation ------------------------------------------------------

int TxbIndexTag::SeekScope() const {
  if (busy_ || !HasScope()) return 0;
  if (eof_) return 1;
  if (bof_) return -1;
  int h = high_.length() > 0 ? CompareKeys(high_, current_, highPrefix_) : 0;
  if (h == 0 && highOption_) h = 1;
  if (h <= 0) return h;
  int l = low_.length() > 0 ? CompareKeys(low_, current_, 0) : -1;
  if (lowOption_ && l == 0) return 0;
  return l + 1;
}

// -1 before the low bound, 1 beyond the high bound, 0 inside. Both bounds
// are inclusive; a key longer than the high text it begins with lies beyond
// it unless the high bound is partial.
int TxbIndexTag::NavigationScope() const {
  if (busy_) return 0;
  if (high_.length() > 0 && CompareKeys(high_, current_, highPrefix_) < 0) return 1;
  if (low_.length() > 0 && CompareKeys(low_, current_, 0) > 0) return -1;
  return 0;
}

int32_t TxbIndexTag::Seek(const TxbIndexKeyData& entry) {
  if (file_->Table()) file_->SetExactMatch(file_->Table()->Exact());
  TxbIndexKeyData& key = seekKey_;  // kept: its buffer serves every seek
  key.Assign(&entry);
  // Searches start at the root; a clean path nobody wrote under is kept so
  // that the pages it shares with this search are not read again.
  if (!PathReusable()) Reset(2);
  bof_ = eof_ = false;
  current_.recordNumber = 0;
  if (!root_) {
    eof_ = true;
    return 0;
  }
  MakeKey(key, true);
  // A seek for one record's entry matches whole keys: a prefix match would
  // mix other keys into the record-number order.
  bool oneRecord = entry.recordNumber > 0;
  int prefix = (file_->ExactMatch() || busy_ || oneRecord) ? -1 : 0;
  int r = Search(oneRecord ? entry.recordNumber : kAnyRecord, key, prefix);
  if (r > 0 || !Leaf()->HasCurrent()) {
    eof_ = true;
    current_.recordNumber = 0;
    return 0;
  }
  TakeCurrent();
  int scope = SeekScope();
  if (r == 0) {
    if (scope == 0) return current_.recordNumber;
    eof_ = true;
    return 0;
  }
  if (scope == -1) eof_ = true;
  return 0;
}

int32_t TxbIndexTag::ProbeSeek(const TxbIndexKeyData& entry) {
  std::unique_ptr<TxbIndexKey> savedRoot = std::move(root_);
  TxbIndexKeyData savedCurrent;
  savedCurrent.Assign(&current_);
  savedCurrent.recordNumber = current_.recordNumber;
  bool savedBof = bof_, savedEof = eof_, savedDirty = treeDirty_, savedPath = pathValid_;
  uint64_t savedStamp = treeStamp_;
  bool savedExact = file_->ExactMatch();
  auto restore = [&] {
    DropTree();
    root_ = std::move(savedRoot);
    current_.Assign(&savedCurrent);
    current_.recordNumber = savedCurrent.recordNumber;
    bof_ = savedBof, eof_ = savedEof, treeDirty_ = savedDirty, pathValid_ = savedPath;
    treeStamp_ = savedStamp;
    file_->SetExactMatch(savedExact);
  };
  try {
    treeDirty_ = false;
    TxbIndexKeyData key;
    key.Assign(&entry);
    key.recordNumber = entry.recordNumber;
    LoadRoot();
    int32_t found = 0;
    if (root_) {
      MakeKey(key, true);
      int r = Search(key.recordNumber > 0 ? key.recordNumber : kAnyRecord, key, -1);
      if (r == 0) {
        TakeCurrent();
        found = current_.recordNumber;
      }
    }
    restore();
    return found;
  } catch (...) {
    restore();
    throw;
  }
}

int32_t TxbIndexTag::First() {
  bof_ = eof_ = false;
  Reset(2);
  bool have;
  if (low_.length() > 0 && !busy_) {
    have = root_ && Search(kAnyRecord, low_, 0) <= 0;
    if (have) TakeCurrent();
  } else {
    have = GoLeftmost();
    if (have) TakeCurrent();
  }
  while (have) {
    int s = NavigationScope();
    if (s == 0) break;
    if (s > 0 || !StepForward()) {
      have = false;
      break;
    }
    TakeCurrent();
  }
  if (!have) bof_ = eof_ = true;
  return 0;
}

int32_t TxbIndexTag::Last() {
  bof_ = eof_ = false;
  Reset(2);
  bool have;
  if (high_.length() > 0 && !busy_) {
    int r = root_ ? Search(kAfterEqual, high_, highPrefix_) : 1;
    have = root_ && Leaf()->HasCurrent();
    if (have && r < 0) have = StepBackward();
  } else {
    have = GoRightmost();
  }
  if (have) TakeCurrent();
  while (have) {
    int s = NavigationScope();
    if (s == 0) break;
    if (s < 0 || !StepBackward()) {
      have = false;
      break;
    }
    TakeCurrent();
  }
  if (!have) bof_ = eof_ = true;
  return 0;
}

int32_t TxbIndexTag::Move(int how) {
  if (reversedNavigation_) {
    if (how == kFirst || how == kLast) how = how == kFirst ? kLast : kFirst;
    if (how == kNext || how == kPrevious) how = how == kNext ? kPrevious : kNext;
    std::swap(bof_, eof_);
  }
  switch (how) {
    case kFirst: First(); break;
    case kLast: Last(); break;
    case kNext:
      if (eof_) break;
      if (bof_ || !root_ || current_.recordNumber == 0) {
        if (bof_ || current_.recordNumber == 0) {
          First();
          break;
        }
        Reposition();
      }
      for (;;) {
        if (!StepForward()) {
          eof_ = true;
          break;
        }
        TakeCurrent();
        int s = NavigationScope();
        if (s > 0) eof_ = true;
        if (s >= 0) break;
      }
      break;
    case kPrevious:
      if (bof_) break;
      if (eof_ || !root_ || current_.recordNumber == 0) {
        if (eof_ || current_.recordNumber == 0) {
          Last();
          break;
        }
        Reposition();
      }
      for (;;) {
        if (!StepBackward()) {
          bof_ = true;
          break;
        }
        TakeCurrent();
        int s = NavigationScope();
        if (s < 0) bof_ = true;
        if (s <= 0) break;
      }
      break;
    case kCurrent:
      if (current_.recordNumber == 0) {
        bof_ = eof_ = true;
        break;
      }
      if (!root_ || !pathValid_) Reposition();
      TakeCurrent();
      if (current_.recordNumber == 0) {
        bof_ = eof_ = true;
      } else {
        int s = NavigationScope();
        if (s > 0) eof_ = true;
        if (s < 0) bof_ = true;
      }
      break;
    default: break;
  }
  if (bof_ || eof_) {
    current_.recordNumber = 0;
  } else {
    TakeCurrent();
  }
  if (reversedNavigation_) std::swap(bof_, eof_);
  return current_.recordNumber;
}

int32_t TxbIndexTag::SyncToRecord(int32_t recordNumber) {
  if (current_.recordNumber != recordNumber || !root_) Reset(1);
  return current_.recordNumber;
}

bool TxbIndexTag::SetScope(const TxbVariant* low, uint8_t lowOption, const TxbVariant* high, uint8_t highOption,
                           bool partialHigh) {
  auto bound = [this](const TxbVariant* given) {
    TxbVariant key;
    if (!given) return key;
    key.Assign(given);
    std::string text = given->AsText();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    MakeKey(key, !text.empty());
    return key;
  };
  TxbVariant newLow = bound(low), newHigh = bound(high);
  int newPrefix = partialHigh ? 0 : -1;
  if (SameBytes(newLow, low_) && SameBytes(newHigh, high_) && newPrefix == highPrefix_ && lowOption == lowOption_ &&
      highOption == highOption_)
    return false;
  low_.Clear();
  high_.Clear();
  highPrefix_ = partialHigh ? 0 : -1;
  lowOption_ = lowOption;
  highOption_ = highOption;
  if (newLow.length() > 0) low_.Assign(&newLow);
  if (newHigh.length() > 0) high_.Assign(&newHigh);
  Move(kFirst);
  return true;
}

// --- Positions in the tag -------------------------------------------------------

bool TxbIndexTag::CountsCurrent() {
  if (TxbFile* f = file_->File(); f && f->IsShared()) {
    // Without a change counter in the file another process's write leaves
    // no trace to compare: every count is a fresh walk then.
    if (!file_->NoticesOthersWrites()) return false;
    file_->RefreshIfChanged();
  }
  return keyCount_ >= 0 && counted_ == changes_ && countedRoot_ == RootPage();
}

int64_t TxbIndexTag::CountPage(std::vector<std::unique_ptr<TxbIndexKey>>& levels, size_t depth, uint32_t position,
                               std::unordered_set<uint32_t>& seen) {
  // A page met twice (a cycle, or two parents naming one child) would be
  // counted twice or forever.
  if (depth >= kMaxDepth || position == 0 || !seen.insert(position).second) RaiseCorrupt();
  uint32_t quick = 0;
  if (depth > 0 && PeekLeafCount(position, *levels[depth - 1], quick)) return quick;
  if (levels.size() <= depth) levels.push_back(std::make_unique<TxbIndexKey>(this));
  TxbIndexKey& page = *levels[depth];
  // Formats that read a page in the light of its parent entry (NTX) see
  // the same parent path as a descent would give them.
  page.parent = depth > 0 ? levels[depth - 1].get() : nullptr;
  page.pageNumber = position;
  page.level = static_cast<int32_t>(depth);
  page.position = -1;
  if (!ReadPage(position, page)) RaiseCorrupt();
  if (page.IsLeaf()) return static_cast<int64_t>(page.Count());
  std::vector<int64_t> totals(page.Count());
  int64_t sum = 0;
  for (size_t i = 0; i < page.Count(); ++i) {
    page.position = static_cast<int32_t>(i);
    sum += CountPage(levels, depth + 1, page.At(i).pointer, seen);
    totals[i] = sum;
  }
  below_[position] = std::move(totals);
  return sum;
}

int64_t TxbIndexTag::KeyCount() {
  if (CountsCurrent()) return keyCount_;
  if (treeDirty_ || headerDirty_) {
    // Changes held in memory reach the file first: the walk reads the file.
    int32_t record = current_.recordNumber;
    Reposition();
    if (record > 0) TakeCurrent();
  }
  below_.clear();
  keyCount_ = -1;
  const uint32_t root = RootPage();
  int64_t count = 0;
  if (root != 0) {
    std::vector<std::unique_ptr<TxbIndexKey>> levels;
    std::unordered_set<uint32_t> seen;
    try {
      count = CountPage(levels, 0, root, seen);
    } catch (...) {
      below_.clear();
      CountFinished();
      throw;
    }
    CountFinished();
  }
  keyCount_ = count;
  counted_ = changes_;
  countedRoot_ = root;
  return keyCount_;
}

int64_t TxbIndexTag::StoredNumber(int64_t k) { return reversedNavigation_ ? keyCount_ + 1 - k : k; }

// The path may have been dropped (a write, a release) since the current
// entry was taken: it is found again first.
bool TxbIndexTag::PathOnCurrent() {
  if (current_.recordNumber <= 0 || bof_ || eof_) return false;
  TxbIndexKey* leaf = root_ && pathValid_ && !treeDirty_ ? Leaf() : nullptr;
  if (leaf && leaf->IsLeaf() && leaf->HasCurrent() && leaf->At(leaf->position).recordNumber == current_.recordNumber)
    return true;
  int32_t record = current_.recordNumber;
  Reposition();
  leaf = Leaf();
  if (!leaf || !leaf->IsLeaf() || !leaf->HasCurrent() || leaf->At(leaf->position).recordNumber != record) return false;
  TakeCurrent();
  return true;
}

int64_t TxbIndexTag::KeyNumber() {
  if (current_.recordNumber <= 0 || bof_ || eof_) return 0;
  if (!CountsCurrent() && keyCount_ > kExactKeyLimit) {
    double f = KeyFraction();
    if (f < 0) return 0;
    return std::clamp<int64_t>(1 + static_cast<int64_t>(f * static_cast<double>(keyCount_)), 1, keyCount_);
  }
  for (int attempt = 0;; ++attempt) {
    KeyCount();
    if (!PathOnCurrent()) return 0;
    int64_t n = 0;
    bool counted = true;
    for (TxbIndexKey* page = root_.get(); page && counted; page = page->child.get()) {
      if (!page->HasCurrent()) return 0;
      if (page->IsLeaf()) {
        n += page->position + 1;
        break;
      }
      auto it = below_.find(page->pageNumber);
      counted = it != below_.end() && it->second.size() == page->Count();
      if (counted && page->position > 0) n += it->second[page->position - 1];
    }
    if (counted) return StoredNumber(n);
    // The pages on the path are not those counted: count once more.
    if (attempt > 0) RaiseCorrupt();
    keyCount_ = -1;
  }
}

int32_t TxbIndexTag::GotoKeyNumber(int64_t k) {
  const bool estimate = !CountsCurrent() && keyCount_ > kExactKeyLimit;
  for (int attempt = 0;; ++attempt) {
    const int64_t total = estimate ? keyCount_ : KeyCount();
    if (k < 1 || k > total) {
      bof_ = k < 1;
      eof_ = !bof_;
      current_.recordNumber = 0;
      return 0;
    }
    if (estimate) return GotoFraction((static_cast<double>(k) - 0.5) / static_cast<double>(total));
    int64_t s = StoredNumber(k);
    if (!PathReusable()) Reset(2);
    if (!root_) return GotoFraction(0);
    TxbIndexKey* page = root_.get();
    bool counted = true;
    while (counted && !page->IsLeaf()) {
      auto it = below_.find(page->pageNumber);
      counted = it != below_.end() && it->second.size() == page->Count();
      if (!counted) break;
      const std::vector<int64_t>& totals = it->second;
      size_t i = static_cast<size_t>(std::upper_bound(totals.begin(), totals.end(), s - 1) - totals.begin());
      if (i >= totals.size()) RaiseCorrupt();
      if (i > 0) s -= totals[i - 1];
      page->position = static_cast<int32_t>(i);
      page = Descend(page);
    }
    if (counted) {
      if (s < 1 || s > static_cast<int64_t>(page->Count())) RaiseCorrupt();
      page->position = static_cast<int32_t>(s - 1);
      pathValid_ = true;
      bof_ = eof_ = false;
      TakeCurrent();
      return current_.recordNumber;
    }
    if (attempt > 0) RaiseCorrupt();
    keyCount_ = -1;
  }
}

double TxbIndexTag::KeyFraction() {
  if (!PathOnCurrent()) return -1;
  double f = 0, width = 1;
  for (TxbIndexKey* page = root_.get(); page && page->HasCurrent(); page = page->child.get()) {
    const double n = static_cast<double>(page->Count());
    f += width * page->position / n;
    width /= n;
    if (page->IsLeaf()) break;
  }
  return reversedNavigation_ ? std::max(0.0, 1.0 - f - width) : f;
}

int32_t TxbIndexTag::GotoFraction(double f) {
  f = std::isnan(f) ? 0 : std::clamp(f, 0.0, 1.0);
  if (reversedNavigation_) f = 1.0 - f;
  if (!PathReusable()) Reset(2);
  current_.recordNumber = 0;
  bool have = root_ != nullptr;
  TxbIndexKey* page = root_.get();
  while (have) {
    const size_t n = page->Count();
    if (n == 0) {
      // An emptied page: the nearest entry after it, else before it.
      page->position = -1;
      have = StepForward() || StepBackward();
      break;
    }
    size_t i = std::min(static_cast<size_t>(f * static_cast<double>(n)), n - 1);
    f = f * static_cast<double>(n) - static_cast<double>(i);
    page->position = static_cast<int32_t>(i);
    if (page->IsLeaf()) break;
    page = Descend(page);
  }
  pathValid_ = true;
  bof_ = eof_ = !have;
  if (have) TakeCurrent();
  return current_.recordNumber;
}

// --- Changes -----------------------------------------------------------------

bool TxbIndexTag::AddKey(const TxbIndexKeyData& entry) {
  if (!busy_) Reset(2);
  if (!LoadRoot()) return false;
  TxbIndexKeyData key;
  key.Assign(&entry);
  key.pointer = entry.pointer ? entry.pointer : static_cast<uint32_t>(entry.recordNumber);
  key.recordNumber = entry.recordNumber;
  MakeKey(key, true);
  bof_ = eof_ = false;
  int32_t r = file_->OrderByRecordNumber() ? key.recordNumber : kAfterEqual;
  if (unique_) {
    if (Search(kAnyRecord, key, -1) == 0) return false;
    r = key.recordNumber;
  }
  int found = Search(r, key, -1);
  NoteChange();
  TxbIndexKey* leaf = Leaf();
  if (!leaf->IsLeaf()) RaiseCorrupt();
  size_t at = found <= 0 ? static_cast<size_t>(leaf->position) : leaf->Count();
  leaf->Insert(at, key);
  leaf->position = static_cast<int32_t>(at);
  leaf->dirty = true;
  treeDirty_ = true;
  if (at + 1 == leaf->Count()) FixSeparators(leaf);
  if (!busy_) {
    Release();
    LoadRoot();
    Search(key.recordNumber, key, -1);
    TakeCurrent();
  } else {
    TakeCurrent();
  }
  return true;
}

void TxbIndexTag::DeleteCurrent() {
  TxbIndexKey* page = Leaf();
  if (!page || !page->IsLeaf() || !page->HasCurrent()) return;
  page->Erase(page->position);
  page->dirty = true;
  treeDirty_ = true;
  NoteChange();
  // An emptied page leaves its parent; the page itself stays unused in the
  // file. It is written empty first: formats that chain their leaves (CDX)
  // keep it in the sibling chain, where readers walking the chain would
  // otherwise still find the keys it held.
  while (page->Count() == 0 && page->parent) {
    TxbIndexKey* parent = page->parent;
    if (page->pageNumber != 0) WritePage(*page);
    parent->child.reset();
    parent->Erase(parent->position);
    parent->dirty = true;
    page = parent;
  }
  if (page->Count() == 0) {
    page->kind = TxbIndexKey::kLeaf;  // the root of an empty tag
    page->position = -1;
  } else if (page->position >= static_cast<int32_t>(page->Count())) {
    page->position = static_cast<int32_t>(page->Count()) - 1;
    FixSeparators(page);
  }
  pathValid_ = false;
}

bool TxbIndexTag::UpdateRecord(int32_t recordNumber, bool isNew) {
  updated_ = false;
  TxbIndexTableLink* table = file_->Table();
  if (!table || !table->HasPreEditBuffer()) return false;
  if (!hasFor_ && !isNew && !table->RecordChanged()) return false;
  BusyScope busy(this);
  bool wasLoaded = root_ != nullptr;
  bool include = EvaluateFor();
  TxbIndexKeyData newKey;
  bool haveNew = EvaluateKey(newKey);
  newKey.pointer = static_cast<uint32_t>(recordNumber);
  newKey.recordNumber = recordNumber;
  if (isNew) {
    if (include && haveNew) {
      Reset(2);
      AddKey(newKey);
      updated_ = true;
    }
  } else if (haveNew || hasFor_) {
    TxbIndexKeyData oldKey;
    bool haveOld;
    {
      PreEditScope preEdit(table);
      haveOld = EvaluateKey(oldKey);
    }
    oldKey.recordNumber = recordNumber;
    bool found = haveOld && Seek(oldKey) != 0;
    TxbVariant a, b;
    a.Assign(&oldKey);
    b.Assign(&newKey);
    MakeKey(a, true);
    MakeKey(b, true);
    if (haveOld && haveNew && SameBytes(a, b) && include) {
      if (!found) AddKey(newKey);
    } else {
      if (found) DeleteCurrent();
      if (include && haveNew) AddKey(newKey);
    }
    updated_ = true;
  }
  if (!wasLoaded) Release();
  return updated_;
}

// --- Definition and builds ---------------------------------------------------

int TxbIndexTag::Define(const std::string& name, const std::string& keyExpression, const std::string& forExpression,
                        bool ascending, bool unique) {
  name_ = name;
  keyExpression_ = keyExpression;
  forExpression_ = forExpression;
  ascending_ = ascending;
  unique_ = unique;
  hasFor_ = !forExpression.empty();
  PrepareKeyExpression();
  PrepareForExpression();
  TxbVariant trial;
  if (EvaluateKey(trial)) {
    switch (trial.kind()) {
      case TxbVariantKind::kDouble: SetKeyShape('N', 8); break;
      case TxbVariantKind::kDate: SetKeyShape('D', 8); break;
      case TxbVariantKind::kInteger: SetKeyShape('I', 8); break;
      default: SetKeyShape('C', static_cast<uint16_t>(std::min<size_t>(trial.AsText().size(), 239))); break;
    }
  }
  headerDirty_ = true;
  WriteHeader();
  Build();
  return 0;
}

void TxbIndexTag::Build() {
  ForgetDecoded();  // a new tree: its shape may not be the old one's
  TxbIndexTableLink* table = file_->Table();
  if (!table) return;
  int32_t count = table->RecordCount();
  TxbSort sort(static_cast<uint32_t>(keyLength_) + 1, unique_, !descendingOrder_);
  table->Progress(TxbProgressStage::kBegin, PhaseValue(TxbProgressStage::kReadRecords), count);
  TxbVariant key;
  for (table->GoFirst(); !table->AtEnd(); table->GoNext()) {
    int32_t record = table->CurrentRecord();
    if (EvaluateFor() && EvaluateKey(key)) {
      MakeKey(key, true);
      sort.Add(key, record);
    }
    table->Progress(TxbProgressStage::kReadRecords, record, 0);
  }
  table->Progress(TxbProgressStage::kEnd, 0, 0);
  table->Progress(TxbProgressStage::kBegin, PhaseValue(TxbProgressStage::kWriteKeys), count);
  {
    // The pages come out one after another: a megabyte of them a write.
    TxbGatherScope gather(file_->File(), size_t(1) << 20);
    WriteSorted(sort);
    gather.Finish();
  }
  table->Progress(TxbProgressStage::kEnd, 0, 0);
}

void TxbIndexTag::WriteSorted(TxbSort& sort) {
  NoteChange();
  DropTree();
  size_t max = std::max<size_t>(maxItems_, 2);
  std::vector<TxbIndexKeyData> level;
  TxbIndexKey page(this);
  page.kind = TxbIndexKey::kLeaf;
  TxbIndexKeyData key;
  int32_t record;
  int64_t n = 0;
  TxbIndexTableLink* table = file_->Table();
  auto flush = [&](TxbIndexKey& p, std::vector<TxbIndexKeyData>& up) {
    int64_t at = file_->NewPage();
    if (at <= 0) RaiseCorrupt();
    p.pageNumber = static_cast<uint32_t>(at);
    WritePage(p);
    up.push_back(Separator(p));
    p.entries.clear();
  };
  while (sort.Next(key, record)) {
    TxbIndexKeyData e;
    e.Assign(&key);
    e.pointer = static_cast<uint32_t>(record);
    e.recordNumber = record;
    page.entries.push_back(std::move(e));
    if (page.Count() == max) flush(page, level);
    if (table) table->Progress(TxbProgressStage::kWriteKeys, ++n, 0);
  }
  uint8_t kind = TxbIndexKey::kLeaf;
  if (!level.empty() && page.Count() > 0) flush(page, level);
  while (level.size() > max) {
    std::vector<TxbIndexKeyData> above;
    TxbIndexKey interior(this);
    interior.kind = TxbIndexKey::kInterior;
    for (auto& sep : level) {
      interior.entries.push_back(std::move(sep));
      if (interior.Count() == max) flush(interior, above);
    }
    if (interior.Count() > 0) flush(interior, above);
    level.swap(above);
    kind = TxbIndexKey::kInterior;
  }
  TxbIndexKey root(this);
  root.pageNumber = RootPage();
  if (level.empty()) {
    root.kind = TxbIndexKey::kLeaf;
    root.entries = std::move(page.entries);
  } else {
    root.kind = TxbIndexKey::kInterior;
    root.entries = std::move(level);
  }
  (void)kind;
  WritePage(root);
  if (headerDirty_) WriteHeader();
}

}  // namespace kelmora
