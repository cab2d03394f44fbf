#include "indexes/ntx_file.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "engine/file/messages.h"
#include "engine/values/dbf_date.h"
#include "indexes/format_helpers.h"
#include "indexes/index_link.h"
#include "indexes/sorter.h"

namespace kelmora {

namespace {

constexpr uint32_t kPage = TxbNTXTag::kPage;
constexpr size_t kKeyExpressionRoom = 255;
constexpr size_t kForExpressionRoom = kPage - 282 - 1;
constexpr int kMaxLevels = 31;

const char kKeyTooLongText[] = "Index key of %s is too long for an NTX page";
const char kTooDeepText[] = "Index %s is too deep to build";

bool IsFieldName(const std::string& text) {
  if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

// --- Tag ----------------------------------------------------------------------

TxbNTXTag::TxbNTXTag(TxbIndexFile* file, const std::string& name) : TxbIndexTag(file) {
  indexKind_ = 5;
  stampedWrites_ = true;
  interiorPagesKept_ = true;
  name_ = name;
}

uint16_t TxbNTXTag::MaxItemsFor(uint32_t keyLength) {
  uint32_t per = 1020 / (keyLength + 10);
  if (per < 1) return 0;
  return static_cast<uint16_t>(2 * ((per - 1) / 2));
}

void TxbNTXTag::SetKeyShape(char type, uint16_t length) {
  decimals_ = 0;
  if (type == 'I') type = 'N';
  if (type == 'N') {
    int width = 18, decimals = 4;
    auto* file = static_cast<TxbNTXFile*>(File());
    std::string expr = Trim(keyExpression_);
    int w = 0, d = 0;
    if (IsFieldName(expr) && file->FieldShapes() && file->FieldShapes()(expr, w, d) && w > 0 && d >= 0 && d < w)
      width = w, decimals = d;
    length = static_cast<uint16_t>(width);
    decimals_ = static_cast<uint16_t>(decimals);
  }
  if (type == 'D') length = 8;
  if (length == 0) File()->ReportError(err::kMessageOnly, 0, Msg(TxbMsg::kIndexKeyMustBeNotEmpty));
  uint16_t max = MaxItemsFor(length);
  if (max < 2) File()->ReportError(err::kMessageOnly, 0, FormatMessage(kKeyTooLongText, {keyExpression_}));
  TxbIndexTag::SetKeyShape(type, length);
  itemSize_ = static_cast<uint16_t>(length + 8);
  maxItems_ = max;
  halfPage_ = max / 2;
}

void TxbNTXTag::EncodeKey(TxbVariant& value, bool forSearch) {
  if (keyType_ == 'C' || value.kind() == TxbVariantKind::kText || value.kind() == TxbVariantKind::kRaw) {
    // Text given for a number or date tag is taken as key bytes already.
    TxbIndexTag::EncodeKey(value, forSearch);
    return;
  }
  if (keyType_ == 'D') {
    double day = value.kind() == TxbVariantKind::kDate ? value.AsDate() : value.AsDouble();
    // A blank date is a key of blanks, as other programs write it: empty
    // here, blank-padded on the page, and first in the order.
    if (!(day >= 1) || day >= 1E+9)
      value.SetText("");
    else
      value.SetText(TxbDBFDate::DayToText(static_cast<int32_t>(day)));
    return;
  }
  double d = value.kind() == TxbVariantKind::kDate ? value.AsDate() : value.AsDouble();
  if (!std::isfinite(d)) d = 0;
  uint32_t width = keyLength_, decimals = decimals_;
  char text[400];
  int n = std::snprintf(text, sizeof text, "%*.*f", int(width), int(decimals), std::fabs(d));
  std::string key;
  if (n < 0 || uint32_t(n) > width) {
    key.assign(width, '9');  // too wide: the largest key of the width
    if (decimals > 0 && decimals < width) key[width - decimals - 1] = '.';
  } else {
    key.assign(text, n);
  }
  bool nonZero = false;
  for (char& c : key) {
    if (c == ' ') c = '0';
    if (c >= '1' && c <= '9') nonZero = true;
  }
  // Negative values mirror their digits so that plain byte order puts
  // larger magnitudes first; a value that rounds to zero is zero.
  if (d < 0 && nonZero)
    for (char& c : key)
      if (c >= '0' && c <= '9') c = static_cast<char>(92 - c);
  value.SetText(key);
}

void TxbNTXTag::PrepareKeyExpression() {
  auto* file = static_cast<TxbNTXFile*>(File());
  if (file->KeySourceFactory()) SetKeySource(file->KeySourceFactory()(keyExpression_, forExpression_));
  hasFor_ = !forExpression_.empty();
}

int TxbNTXTag::Define(const std::string& name, const std::string& keyExpression, const std::string& forExpression,
                      bool ascending, bool unique) {
  descendingOrder_ = !ascending;
  std::string key = keyExpression;
  // Upper-cased keys are written into the expression, so that whoever opens
  // the file later builds keys the same way.
  if (File()->UpperKeys() && strncasecmp(Trim(key).c_str(), "UPPER(", 6) != 0) key = "UPPER(" + key + ")";
  if (key.size() > kKeyExpressionRoom || forExpression.size() > kForExpressionRoom)
    File()->ReportError(err::kMessageOnly, 0, Msg(TxbMsg::kInvalidIndexExpression));
  rootPage_ = 0;
  TxbIndexTag::Define(name, key, forExpression, ascending, unique);
  hasFor_ = !forExpression.empty();
  if (rootPage_ == 0) {  // nothing was built: an empty root
    rootPage_ = static_cast<uint32_t>(File()->NewPage());
    WriteItems(rootPage_, {}, 0);
  }
  headerDirty_ = true;
  WriteHeader();
  return 0;
}

uint32_t TxbNTXTag::RootPage() {
  uint8_t b[4];
  if (File()->ReadBlock(int64_t(headerPosition_) + 4, b, 4)) {
    uint32_t root = GetLE32(b);
    if (root != 0 && root % kPage == 0) rootPage_ = root;
  }
  return rootPage_;
}

void TxbNTXTag::ReadHeader() {
  std::memset(buffer_, 0, kPage);
  bool ok = File()->ReadBlock(headerPosition_, buffer_, kPage);
  uint16_t signature = GetLE16(buffer_);
  uint32_t root = GetLE32(buffer_ + 4);
  uint16_t item = GetLE16(buffer_ + 12), keyLength = GetLE16(buffer_ + 14), decimals = GetLE16(buffer_ + 16),
           max = GetLE16(buffer_ + 18);
  int64_t fileSize = File()->File()->FileSize();
  // Untrusted: the item must be the key plus its two numbers, the slots and
  // their offset table must fit a page with at least two items, and the
  // root must be a whole page inside the file.
  ok = ok && (signature == 6 || signature == 7) && keyLength >= 1 && keyLength <= 250 && item == keyLength + 8 &&
       max >= 2 && 2u * max + 4 + (max + 1u) * item <= kPage && decimals < keyLength && root >= kPage &&
       root % kPage == 0 && int64_t(root) + kPage <= fileSize;
  if (!ok) RaiseCorrupt();
  static_cast<TxbNTXFile*>(File())->counter_ = GetLE16(buffer_ + 2);
  rootPage_ = root;
  itemSize_ = item;
  keyLength_ = keyLength;
  decimals_ = decimals;
  maxItems_ = max;
  halfPage_ = max / 2;
  unique_ = buffer_[278] & 1;
  // The descending flag is byte 280; files written by earlier versions of
  // this engine carry it in byte 279, which other programs leave zero, so
  // that byte is honoured too (the next header write moves it to 280).
  descendingOrder_ = (buffer_[280] | buffer_[279]) & 1;
  ascending_ = !descendingOrder_;
  const char* text = reinterpret_cast<const char*>(buffer_ + 22);
  keyExpression_.assign(text, strnlen(text, kKeyExpressionRoom));
  forExpression_.clear();
  if (signature == 7) {
    const char* f = reinterpret_cast<const char*>(buffer_ + 282);
    forExpression_.assign(f, strnlen(f, kForExpressionRoom));
  }
  keyType_ = 'C';
  PrepareKeyExpression();
  TxbVariant trial;
  try {
    if (EvaluateKey(trial)) {
      if (trial.kind() == TxbVariantKind::kDouble || trial.kind() == TxbVariantKind::kInteger) keyType_ = 'N';
      if (trial.kind() == TxbVariantKind::kDate) keyType_ = 'D';
    }
  } catch (const ExbTableError&) {
  }
}

void TxbNTXTag::WriteHeader() {
  std::memset(buffer_, 0, kPage);
  PutLE16(buffer_, forExpression_.empty() ? 6 : 7);
  PutLE16(buffer_ + 2, static_cast<TxbNTXFile*>(File())->counter_);
  PutLE32(buffer_ + 4, rootPage_);
  PutLE16(buffer_ + 12, itemSize_);
  PutLE16(buffer_ + 14, keyLength_);
  PutLE16(buffer_ + 16, decimals_);
  PutLE16(buffer_ + 18, maxItems_);
  PutLE16(buffer_ + 20, halfPage_);
  std::memcpy(buffer_ + 22, keyExpression_.data(), std::min(keyExpression_.size(), kKeyExpressionRoom));
  buffer_[278] = unique_ ? 1 : 0;
  buffer_[280] = descendingOrder_ ? 1 : 0;
  std::memcpy(buffer_ + 282, forExpression_.data(), std::min(forExpression_.size(), kForExpressionRoom));
  File()->WriteBlock(headerPosition_, buffer_, kPage);
  headerDirty_ = false;
}

bool TxbNTXTag::ReadItems(uint32_t position, std::vector<Item>& items, uint32_t& lastChild) {
  if (position == 0 || position % kPage != 0 || position == headerPosition_ || itemSize_ == 0) return false;
  if (!File()->ReadBlock(position, buffer_, kPage)) return false;
  uint32_t n = GetLE16(buffer_);
  if (n > maxItems_) return false;
  items.resize(n);  // every item below is set in full
  for (uint32_t i = 0; i <= n; ++i) {
    uint32_t at = GetLE16(buffer_ + 2 + 2 * i);
    if (i == n && at == 0) {  // an empty page written with a zero offset table
      lastChild = 0;
      break;
    }
    if (at < 2 || at + itemSize_ > kPage) return false;
    const uint8_t* p = buffer_ + at;
    if (i == n) {
      lastChild = GetLE32(p);
      break;
    }
    Item& it = items[i];
    it.child = GetLE32(p);
    it.record = GetLE32(p + 4);
    const uint32_t len = UnpaddedLength(p + 8, keyLength_);
    it.key.assign(reinterpret_cast<const char*>(p + 8), len);
    // Earlier versions of this engine wrote blank dates as zeros; they are
    // read as the blank key they stand for, and leave as blanks.
    if (keyType_ == 'D' && it.key == "00000000") it.key.clear();
  }
  return true;
}

void TxbNTXTag::WriteItems(uint32_t position, const std::vector<Item>& items, uint32_t lastChild) {
  if (items.size() > maxItems_ || position == 0 || position % kPage != 0) RaiseCorrupt();
  std::memset(buffer_, 0, kPage);
  PutLE16(buffer_, static_cast<uint16_t>(items.size()));
  for (uint32_t i = 0; i <= maxItems_; ++i) {
    uint32_t at = 2u * maxItems_ + 4 + i * itemSize_;
    PutLE16(buffer_ + 2 + 2 * i, static_cast<uint16_t>(at));
    uint8_t* p = buffer_ + at;
    if (i < items.size()) {
      const Item& it = items[i];
      PutLE32(p, it.child);
      PutLE32(p + 4, it.record);
      size_t len = std::min<size_t>(it.key.size(), keyLength_);
      std::memcpy(p + 8, it.key.data(), len);
      std::memset(p + 8 + len, ' ', keyLength_ - len);
    } else if (i == items.size()) {
      PutLE32(p, lastChild);
    }
  }
  File()->WriteBlock(position, buffer_, kPage);
}

bool TxbNTXTag::ReadPage(uint32_t position, TxbIndexKey& page) {
  page.lazyAt = -1;
  // As ReadItems reads a page, straight into the entries.
  if (position == 0 || position % kPage != 0 || position == headerPosition_ || itemSize_ == 0) return false;
  if (!File()->ReadBlock(position, buffer_, kPage)) return false;
  const uint32_t n = GetLE16(buffer_);
  if (n > maxItems_) return false;
  uint32_t lastChild = 0;
  for (uint32_t i = 0; i <= n; ++i) {
    const uint32_t at = GetLE16(buffer_ + 2 + 2 * i);
    if (i == n && at == 0) break;  // an empty page written with a zero offset table
    if (at < 2 || at + itemSize_ > kPage) return false;
    if (i == n) lastChild = GetLE32(buffer_ + at);
  }
  const uint32_t firstChild = n == 0 ? lastChild : GetLE32(buffer_ + GetLE16(buffer_ + 2));
  const bool interior = firstChild != 0;
  page.kind = interior ? TxbIndexKey::kInterior : TxbIndexKey::kLeaf;
  ResetEntries(page, n);
  if (interior)
    for (uint32_t i = 0; i < n; ++i)
      if (GetLE32(buffer_ + GetLE16(buffer_ + 2 + 2 * i)) == 0) return false;
  if (!interior && leafStop_) {
    // A search decodes only the entry it stops on: the items have one size,
    // so the first the key does not follow is found by halving.
    auto item = [&](uint32_t i) { return buffer_ + GetLE16(buffer_ + 2 + 2 * i); };
    StopInFixedLeaf(
        page, buffer_, kPage, n, [&](uint32_t i, uint32_t& length) { return ItemKey(item(i), length); },
        [&](uint32_t i) { return static_cast<int32_t>(GetLE32(item(i) + 4)); },
        [&](uint32_t i, TxbIndexKeyData& e) { DecodeItem(buffer_, i, false, e); });
  } else {
    for (uint32_t i = 0; i < n; ++i) DecodeItem(buffer_, i, interior, page.entries[i]);
  }
  const TxbIndexKey* parent = page.parent;
  bool parentEntry = parent && parent->HasCurrent();
  if (interior) {
    if (lastChild == 0) return false;
    TxbIndexKeyData last;
    last.pointer = lastChild;
    page.entries.push_back(std::move(last));
    AdoptPage(page);
  } else if (parentEntry) {
    // Below an ancestor that is not at its last entry, the interior item
    // that follows this leaf is shown as the leaf's last key.
    bool rightmost = true;
    for (const TxbIndexKey* up = parent; up; up = up->parent)
      if (up->position + 1 != static_cast<int32_t>(up->Count())) rightmost = false;
    if (!rightmost) {
      const TxbIndexKeyData& sep = parent->At(parent->position);
      TxbIndexKeyData borrowed;
      borrowed.Assign(&sep);
      borrowed.recordNumber = sep.recordNumber;
      borrowed.pointer = static_cast<uint32_t>(sep.recordNumber);
      page.entries.push_back(std::move(borrowed));
      // A search that passed every item may stop on the separator shown.
      if (page.lazyAt == static_cast<int32_t>(n)) {
        const TxbIndexKeyData& e = page.entries[n];
        const int c = CompareStored(*leafStop_, e.data(), e.length(), e.kind() == TxbVariantKind::kText, e.recordNumber);
        if (c > 0)
          page.lazyAt = static_cast<int32_t>(n + 1);
        else
          page.lazyResult = static_cast<int8_t>(c < 0 ? -1 : 0);
      }
    }
  }
  return true;
}

// The key of the item at p without its trailing blanks or zeros (a blank
// date written as zeros by earlier versions of this engine: no bytes).
const uint8_t* TxbNTXTag::ItemKey(const uint8_t* p, uint32_t& len) const {
  len = UnpaddedLength(p + 8, keyLength_);
  if (keyType_ == 'D' && len == 8 && std::memcmp(p + 8, "00000000", 8) == 0) len = 0;
  return p + 8;
}

void TxbNTXTag::DecodeItem(const uint8_t* bytes, uint32_t i, bool interior, TxbIndexKeyData& e) const {
  const uint8_t* p = bytes + GetLE16(bytes + 2 + 2 * i);
  e.pointer = interior ? GetLE32(p) : GetLE32(p + 4);
  e.recordNumber = static_cast<int32_t>(GetLE32(p + 4));
  uint32_t len = 0;
  const uint8_t* key = ItemKey(p, len);
  e.SetText(std::string_view(reinterpret_cast<const char*>(key), len));
}

void TxbNTXTag::DecodeLeafRest(TxbIndexKey& page) const {
  // The items of the bytes read with the page (its shown separator, when
  // it has one, was set then).
  const uint32_t n = GetLE16(page.raw.data());
  for (uint32_t i = 0; i < n; ++i) DecodeItem(page.raw.data(), i, false, page.entries[i]);
}

// The last entry of an interior page (the child after its last item) shows
// the separator above it, or the highest key under the root.
void TxbNTXTag::AdoptPage(TxbIndexKey& page) {
  if (page.IsLeaf() || page.Count() == 0) return;
  TxbIndexKeyData& last = page.entries.back();
  const TxbIndexKey* parent = page.parent;
  if (parent && parent->HasCurrent()) {
    last.Assign(&parent->At(parent->position));
    last.recordNumber = parent->At(parent->position).recordNumber;
  } else {
    last.SetText("\xFF");
    last.recordNumber = 0;
  }
}

// A leaf is told by its first item's child pointer (0) and counted by the
// page's item count, plus the separator of an ancestor that ReadPage shows
// as the last key of every leaf but the rightmost.
bool TxbNTXTag::PeekLeafCount(uint32_t position, const TxbIndexKey& parent, uint32_t& count) {
  if (position == 0 || position % kPage != 0 || position == headerPosition_ || itemSize_ == 0) return false;
  const uint8_t* page = PeekPage(position);
  if (!page) return false;
  const uint32_t n = GetLE16(page);
  // Item 0, or the last child pointer of an empty page.
  const uint32_t at = GetLE16(page + 2);
  if (n > maxItems_ || at < 2 || at + itemSize_ > kPage || GetLE32(page + at) != 0) return false;
  bool rightmost = true;
  for (const TxbIndexKey* up = &parent; up; up = up->parent)
    if (up->position + 1 != static_cast<int32_t>(up->Count())) rightmost = false;
  count = n + (parent.HasCurrent() && !rightmost ? 1 : 0);
  return true;
}

const uint8_t* TxbNTXTag::PeekPage(uint32_t position) {
  // 64 pages a read: counting ten million keys reads some 400,000 leaves.
  constexpr int64_t kAhead = 64 * kPage;
  if (position < aheadStart_ || position + int64_t{kPage} > aheadEnd_) {
    TxbFile* file = File()->File();
    if (!file) return nullptr;
    ahead_.resize(kAhead);
    const int64_t got = file->ReadAt(position, ahead_.data(), kAhead);
    aheadStart_ = position;
    aheadEnd_ = position + std::max<int64_t>(got, 0);
    if (got < int64_t{kPage}) return nullptr;
  }
  return ahead_.data() + (position - aheadStart_);
}

void TxbNTXTag::CountFinished() {
  ahead_ = {};
  aheadStart_ = aheadEnd_ = -1;
}

// True when the last key of page is stored by an ancestor's item: some page
// above holds the entry leading here at a position other than its last.
// Pages split off without a parent yet hand their last key up as well.
bool TxbNTXTag::StoredAbove(const TxbIndexKey& page) const {
  const TxbIndexKey* p = &page;
  while (p->parent) {
    const TxbIndexKey* up = p->parent;
    size_t j = 0;
    while (j < up->Count() && up->At(j).pointer != p->pageNumber) ++j;
    if (j + 1 < up->Count()) return true;
    if (j == up->Count()) return true;
    p = up;
  }
  return p->pageNumber != rootPage_;
}

TxbNTXTag::Item TxbNTXTag::ItemOf(const TxbIndexKeyData& e, uint32_t child) const {
  Item it;
  it.child = child;
  it.record = static_cast<uint32_t>(e.recordNumber);
  it.key.assign(reinterpret_cast<const char*>(e.data()), std::min<uint32_t>(e.length(), keyLength_));
  return it;
}

// The last entry of an interior page on the rightmost path names the
// highest record of the tag; unless the rightmost leaf still holds it (it
// lost its place when the leaf after it was emptied), it goes back there,
// or, in a full leaf, it takes a new leaf of its own after that leaf's
// last item moves up into this page.
void TxbNTXTag::KeepRightmostRecord(const TxbIndexKey& page, std::vector<Item>& items, uint32_t& lastChild) {
  const TxbIndexKeyData& last = page.At(page.Count() - 1);
  Item record = ItemOf(last, 0);
  uint32_t position = lastChild;
  std::vector<Item> leaf;
  uint32_t below = 0;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth || !ReadItems(position, leaf, below)) RaiseCorrupt();
    uint32_t first = leaf.empty() ? below : leaf.front().child;
    if (first == 0) break;
    position = below;
  }
  if (!leaf.empty() && leaf.back().record == record.record) return;
  if (leaf.size() < maxItems_) {
    leaf.push_back(record);
    WriteItems(position, leaf, 0);
    return;
  }
  Item moved = leaf.back();
  leaf.pop_back();
  WriteItems(position, leaf, 0);
  moved.child = lastChild;
  items.push_back(moved);
  int64_t fresh = File()->NewPage();
  if (fresh <= 0) RaiseCorrupt();
  WriteItems(static_cast<uint32_t>(fresh), {record}, 0);
  lastChild = static_cast<uint32_t>(fresh);
}

void TxbNTXTag::WritePage(TxbIndexKey& page) {
  if (page.pageNumber == 0) RaiseCorrupt();
  std::vector<Item> items;
  size_t count = page.Count();
  if (page.IsLeaf() || count == 0) {
    if (count > 0 && StoredAbove(page)) --count;
    for (size_t i = 0; i < count; ++i) items.push_back(ItemOf(page.At(i), 0));
    WriteItems(page.pageNumber, items, 0);
    return;
  }
  for (size_t i = 0; i + 1 < count; ++i) items.push_back(ItemOf(page.At(i), page.At(i).pointer));
  uint32_t lastChild = page.At(count - 1).pointer;
  if (page.At(count - 1).recordNumber != 0 && !StoredAbove(page)) KeepRightmostRecord(page, items, lastChild);
  WriteItems(page.pageNumber, items, lastChild);
}

// Bottom-up from the sorted keys, k keys to a page so that the pages come
// out evenly filled: a full leaf sends the arriving key up as the item
// after it; a full interior page sends its last item up and keeps only
// that item's child.
void TxbNTXTag::WriteSorted(TxbSort& sort) {
  int64_t n = sort.KeysAdded();
  uint32_t m = std::max<uint32_t>(maxItems_, 2);
  int64_t pages = n / m + 1;
  size_t k = static_cast<size_t>(std::max<int64_t>(1, (n + pages - 1) / pages));
  std::vector<std::vector<Item>> levels(1);
  levels.reserve(kMaxLevels + 2);
  uint32_t lastLeaf = 0;
  std::vector<Item> lastLeafItems;
  auto newPage = [this]() {
    int64_t at = File()->NewPage();
    if (at <= 0) RaiseCorrupt();
    return static_cast<uint32_t>(at);
  };
  std::function<void(size_t, Item)> add = [&](size_t level, Item item) {
    if (level >= levels.size()) {
      if (levels.size() >= kMaxLevels) File()->ReportError(err::kMessageOnly, 0, FormatMessage(kTooDeepText, {name_}));
      levels.emplace_back();
    }
    if (levels[level].size() < k) {
      levels[level].push_back(std::move(item));
      return;
    }
    uint32_t at = newPage();
    if (level == 0) {
      WriteItems(at, levels[0], 0);
      lastLeaf = at;
      lastLeafItems = std::move(levels[0]);
      levels[0].clear();
      item.child = at;
      add(1, std::move(item));
    } else {
      Item up = std::move(levels[level].back());
      levels[level].pop_back();
      WriteItems(at, levels[level], up.child);
      levels[level].assign(1, std::move(item));
      up.child = at;
      add(level + 1, std::move(up));
    }
  };
  TxbIndexTableLink* table = File()->Table();
  TxbVariant key;
  int32_t record;
  int64_t done = 0;
  while (sort.Next(key, record)) {
    Item it;
    it.record = static_cast<uint32_t>(record);
    it.key.assign(reinterpret_cast<const char*>(key.data()), std::min<uint32_t>(key.length(), keyLength_));
    add(0, std::move(it));
    if (table) table->Progress(TxbProgressStage::kWriteKeys, ++done, 0);
  }
  // The last key went up from a full leaf: keep the rightmost leaf from
  // being empty by moving it down again, taking the full leaf's last key up.
  if (levels.size() > 1 && levels[0].empty() && !lastLeafItems.empty()) {
    Item item = std::move(levels[1].back());
    levels[1].pop_back();
    Item moved = std::move(lastLeafItems.back());
    lastLeafItems.pop_back();
    WriteItems(lastLeaf, lastLeafItems, 0);
    moved.child = lastLeaf;
    levels[1].push_back(std::move(moved));
    item.child = 0;
    levels[0].push_back(std::move(item));
  }
  uint32_t child = 0;
  for (size_t level = 0; level < levels.size(); ++level) {
    uint32_t at = newPage();
    WriteItems(at, levels[level], level > 0 ? child : 0);
    child = at;
  }
  rootPage_ = child;
  headerDirty_ = true;
  WriteHeader();
}

// --- File ---------------------------------------------------------------------

TxbNTXFile::TxbNTXFile(TxbIndexTableLink* table, std::unique_ptr<TxbFile> file, TxbIndexKeySourceFactory factory,
                       TxbFieldShapeLookup fields)
    : TxbIndexFile(table, std::move(file)), factory_(std::move(factory)), fields_(std::move(fields)) {
  // A leaf's first item has no child page.
  KeepPages(kPage, 4096, [](const uint8_t* page) {
    const uint32_t at = GetLE16(page + 2);
    return at + 4 <= kPage && GetLE32(page + at) == 0;
  });
}

std::unique_ptr<TxbNTXFile> TxbNTXFile::Create(TxbIndexTableLink* table, const std::string& path, bool shared,
                                               TxbIndexKeySourceFactory factory, TxbFieldShapeLookup fields) {
  auto file = std::make_unique<TxbFile>(IndexPathWithExtension(path, ".ntx"), shared, true);
  file->Create();
  std::unique_ptr<TxbNTXFile> index(new TxbNTXFile(table, std::move(file), std::move(factory), std::move(fields)));
  index->nextPage_ = 0;
  index->counter_ = 1;
  index->opened_ = true;
  return index;
}

std::unique_ptr<TxbNTXFile> TxbNTXFile::Open(TxbIndexTableLink* table, const std::string& path, bool shared,
                                             TxbIndexKeySourceFactory factory, TxbFieldShapeLookup fields,
                                             bool writable) {
  auto file = std::make_unique<TxbFile>(IndexPathWithExtension(path, ".ntx"), shared, writable);
  file->Open();
  std::unique_ptr<TxbNTXFile> index(new TxbNTXFile(table, std::move(file), std::move(factory), std::move(fields)));
  auto tag = std::make_unique<TxbNTXTag>(index.get(), UpperStem(index->FileName()));
  tag->headerPosition_ = 0;
  index->AddTag(std::move(tag))->ReadHeader();
  index->ResetNextPage();
  index->opened_ = true;
  return index;
}

int TxbNTXFile::CreateTag(const std::string& name, const std::string& keyExpression,
                          const std::string& forExpression, bool ascending, bool unique, int, int) {
  if (TagCount() > 0) {
    tags_.front()->Release();
    tags_.clear();
  }
  Truncate(0);
  nextPage_ = 0;
  counter_ = 1;
  auto tag = std::make_unique<TxbNTXTag>(this, name.empty() ? UpperStem(FileName()) : name);
  auto* t = static_cast<TxbNTXTag*>(AddTag(std::move(tag)));
  t->headerPosition_ = static_cast<uint32_t>(NewPage());
  try {
    t->Define(t->Name(), keyExpression, forExpression, ascending, unique);
  } catch (...) {
    tags_.clear();
    Truncate(0);
    nextPage_ = 0;
    throw;
  }
  file_->Flush();
  return 0;
}

int64_t TxbNTXFile::NewPage() {
  if (nextPage_ < 0) ResetNextPage();
  int64_t at = nextPage_;
  nextPage_ += kPage;
  return at;
}

int64_t TxbNTXFile::ResetNextPage() {
  int64_t size = file_->FileSize();
  return nextPage_ = (size + kPage - 1) / kPage * kPage;
}

void TxbNTXFile::UpdateRecord(int32_t recordNumber, bool isNew) {
  if (TxbNTXTag* t = Tag()) {
    // Raise the counter the file holds now (the index lock is held): another
    // handle may have raised it since this one last looked, and counting on
    // from the older value could bring it back to where a reader saw it.
    const uint16_t now = ReadCounter();
    counter_ = now >= 32767 ? 1 : now + 1;
    uint8_t b[2];
    PutLE16(b, counter_);
    WriteBlock(t->headerPosition_ + 2, b, 2);
  }
  TxbIndexFile::UpdateRecord(recordNumber, isNew);
}

uint16_t TxbNTXFile::ReadCounter() {
  uint8_t b[2];
  if (!file_ || !file_->IsShared() || !ReadBlock(Tag()->headerPosition_ + 2, b, 2)) return counter_;
  return GetLE16(b);
}

bool TxbNTXFile::ChangedByOthers() {
  if (!file_ || !file_->IsShared() || !Tag()) return false;
  const uint16_t counter = ReadCounter();
  if (counter == counter_) return false;
  counter_ = counter;
  return true;
}

void TxbNTXFile::Zap() {
  TxbNTXTag* t = Tag();
  if (!t) return;
  t->Release();
  Truncate(2 * kPage);
  nextPage_ = 2 * kPage;
  counter_ = 1;
  t->rootPage_ = kPage;
  t->headerDirty_ = true;
  t->WriteHeader();
  uint8_t zero[kPage] = {0};
  WriteBlock(kPage, zero, kPage);
  file_->Flush();
}

void TxbNTXFile::Reindex() {
  TxbNTXTag* t = Tag();
  if (!t) return;
  std::string name = t->Name(), key = t->KeyExpression(), forText = t->ForExpression();
  bool ascending = !t->Descending(), unique = t->Unique();
  t->Release();
  Truncate(0);
  nextPage_ = 0;
  t->headerPosition_ = static_cast<uint32_t>(NewPage());
  t->Define(name, key, forText, ascending, unique);
  file_->Flush();
}

}  // namespace kelmora
