/*
 * Reads and writes single-tag index files made of 512-byte blocks, with the header at
 * headerPosition_ (block 0) and fixed-size items in every other block. Open creates the tag and
 * calls ReadHeader, which checks the stored shape and takes the root, item size and key type from
 * it. CreateTag truncates the file, takes the header and root blocks through NewPage, then has
 * Define build the tag and write the header. ReadPage and WritePage convert a block to and from
 * TxbIndexKey entries; an interior page has one more entry than stored keys, for its trailing
 * child. NewPage hands out block numbers from nextPage_ and marks the header dirty so its
 * next-free field is rewritten.
 */
#include "indexes/ndx_file.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "engine/file/messages.h"
#include "engine/values/dbf_date.h"
#include "indexes/format_helpers.h"
#include "indexes/index_link.h"

namespace kelmora {

namespace {

constexpr uint32_t kBlock = TxbNDXTag::kBlock;
// The expression starts at byte 24, and the last byte of the block is kept out of it, so strnlen
// always stops inside the buffer: 512 - 24 - 1 = 487.
constexpr uint32_t kExpressionRoom = kBlock - 24 - 1;
// The key given to the trailing child entry of a numeric interior page.
constexpr double kHighest = 1.7E+308;

const char kNoForText[] = "An NDX index cannot have a FOR condition";
const char kNoDescendingText[] = "An NDX index cannot be in descending order";
const char kKeyTooLongText[] = "Index key of %s is too long for an NDX page";

}  // namespace

// --- Tag ---------------------------------------------------------------------

TxbNDXTag::TxbNDXTag(TxbIndexFile* file, const std::string& name) : TxbIndexTag(file) {
  indexKind_ = 4;
  stampedWrites_ = true;
  interiorPagesKept_ = true;
  name_ = name;
}

void TxbNDXTag::SetKeyShape(char type, uint16_t length) {
  if (type == 'I') type = 'N';
  // Numbers and dates are 8-byte doubles: 16-byte items, 31 to a page, as
  // every other program writes them. Files whose items are wider (earlier
  // versions of this engine wrote 20 bytes) are read and extended with the
  // item size their header states.
  if (type == 'N' || type == 'D') length = 8;
  if (length == 0)
    File()->ReportError(err::kMessageOnly, 0, Msg(TxbMsg::kIndexKeyMustBeNotEmpty));
  // Each item is the key plus two 4-byte numbers (child and record), rounded up to a multiple of
  // 4. A 10-byte key gives (10+8+3)/4*4 = 20, so (512-8)/20 = 25 items fit, and halfPage_ is 12. A
  // numeric key gives 16 and 31 items.
  uint32_t item = (uint32_t(length) + 8 + 3) / 4 * 4;
  // A page must hold at least two items. A 245-byte key gives an item of 256, so only one fits and
  // the error is reported.
  if ((kBlock - 8) / item < 2)
    File()->ReportError(err::kMessageOnly, 0, FormatMessage(kKeyTooLongText, {keyExpression_}));
  TxbIndexTag::SetKeyShape(type, length);
  itemSize_ = static_cast<uint16_t>(item);
  maxItems_ = static_cast<uint16_t>((kBlock - 8) / item);
  halfPage_ = maxItems_ / 2;
}

void TxbNDXTag::EncodeKey(TxbVariant& value, bool forSearch) {
  if (keyType_ == 'C') {
    TxbIndexTag::EncodeKey(value, forSearch);
    return;
  }
  // An empty value is left empty unless it is a date, which still goes through the blank-date rule
  // below.
  if (value.length() == 0 && value.kind() != TxbVariantKind::kDate) return;
  double d = kelmora::KeyNumber(value);
  // A blank date is the highest key, so it sorts after every real date.
  if (keyType_ == 'D' && d < 0.1) d = TxbDBFDate::kEmptyDate;
  if (d == 0) d = 0;  // no negative zero
  value.SetDouble(d);
}

void TxbNDXTag::PrepareKeyExpression() {
  auto* file = static_cast<TxbNDXFile*>(File());
  // The key source is built from the key text alone. This format keeps no FOR text.
  if (file->KeySourceFactory()) SetKeySource(file->KeySourceFactory()(keyExpression_, ""));
  hasFor_ = false;  // nothing of a FOR condition survives in the file
}

int TxbNDXTag::Define(const std::string& name, const std::string& keyExpression, const std::string& forExpression,
                      bool ascending, bool unique) {
  descendingOrder_ = false;
  // The FOR and order arguments are dropped here, since CreateTag has already reported them. The
  // base definition always gets an ascending tag with no FOR.
  TxbIndexTag::Define(name, keyExpression, "", true, unique);
  hasFor_ = false;
  // Without a table to build from, the root is still an (empty) page.
  if (File()->File()->FileSize() < int64_t(rootPage_ + 1) * kBlock) {
    TxbIndexKey root(this);
    root.kind = TxbIndexKey::kLeaf;
    root.pageNumber = rootPage_;
    WritePage(root);
  }
  WriteHeader();  // the next free block after the build
  return 0;
}

uint32_t TxbNDXTag::RootPage() {
  uint8_t b[4];
  // The root field is reread from the file on each call, so a root written through another handle
  // is seen. A failed read or a zero root keeps the cached rootPage_.
  if (File()->ReadBlock(int64_t(headerPosition_) * kBlock, b, 4)) {
    uint32_t root = GetLE32(b);
    if (root != 0) rootPage_ = root;
  }
  return rootPage_;
}

void TxbNDXTag::ReadHeader() {
  // Zeroing first means a short or failed read leaves keyLength at 0, which fails the checks
  // below.
  std::memset(buffer_, 0, kBlock);
  bool ok = File()->ReadBlock(int64_t(headerPosition_) * kBlock, buffer_, kBlock);
  uint32_t root = GetLE32(buffer_);
  uint16_t keyLength = GetLE16(buffer_ + 12), max = GetLE16(buffer_ + 14), type = GetLE16(buffer_ + 16),
           item = GetLE16(buffer_ + 18);
  int64_t blocks = File()->File()->FileSize() / kBlock;
  // Everything below comes from the file: a page must hold at least two
  // items of the stated size, the key must fit its item, and the root must
  // lie inside the file.
  ok = ok && type <= 1 && keyLength >= 1 && keyLength <= 240 && item >= keyLength + 8 && item <= kBlock - 4 &&
       max >= 2 && 4 + uint32_t(max) * item <= kBlock && root >= 1 && root < blocks &&
       (type == 0 || keyLength == 8);
  if (!ok) RaiseCorrupt();
  rootPage_ = root;
  keyLength_ = keyLength;
  itemSize_ = item;
  maxItems_ = max;
  halfPage_ = max / 2;
  unique_ = buffer_[23] != 0;
  // The format has no descending flag, so an opened tag is always ascending.
  ascending_ = true;
  descendingOrder_ = false;
  const char* text = reinterpret_cast<const char*>(buffer_ + 24);
  keyExpression_.assign(text, strnlen(text, kExpressionRoom));
  while (!keyExpression_.empty() && keyExpression_.back() == ' ') keyExpression_.pop_back();
  keyType_ = type == 0 ? 'C' : 'N';
  PrepareKeyExpression();
  // If the trial evaluation throws ExbTableError, the type stays 'N'.
  if (type == 1) {
    // Dates and numbers share the stored form; a trial evaluation tells them apart.
    TxbVariant trial;
    try {
      if (EvaluateKey(trial) && trial.kind() == TxbVariantKind::kDate) keyType_ = 'D';
    } catch (const ExbTableError&) {
    }
  }
}

void TxbNDXTag::WriteHeader() {
  std::memset(buffer_, 0, kBlock);
  bool numeric = keyType_ != 'C';
  PutLE32(buffer_, rootPage_);
  int64_t next = static_cast<TxbNDXFile*>(File())->NextFree();
  // Next-free never falls at or before the root block. With root 1 and a next page of 1, the field
  // holds 2.
  PutLE32(buffer_ + 4, static_cast<uint32_t>(std::max<int64_t>(next, rootPage_ + 1)));
  // Numeric and date keys are always written as 8-byte doubles, whatever keyLength_ holds.
  PutLE16(buffer_ + 12, numeric ? 8 : keyLength_);
  PutLE16(buffer_ + 14, maxItems_);
  PutLE16(buffer_ + 16, numeric ? 1 : 0);
  // Byte 9 is spare in the format; some readers take a character key's type
  // from it and lose their way in the keys when it is zero.
  if (!numeric) buffer_[9] = 'C';
  PutLE16(buffer_ + 18, itemSize_);
  buffer_[23] = unique_ ? 1 : 0;
  size_t n = std::min<size_t>(keyExpression_.size(), kExpressionRoom);
  std::memcpy(buffer_ + 24, keyExpression_.data(), n);
  File()->WriteBlock(int64_t(headerPosition_) * kBlock, buffer_, kBlock);
  headerDirty_ = false;
}

bool TxbNDXTag::ReadPage(uint32_t position, TxbIndexKey& page) {
  // Block 0 and the header block are never pages.
  if (position == 0 || position == headerPosition_) return false;
  if (!File()->ReadBlock(int64_t(position) * kBlock, buffer_, kBlock)) return false;
  uint32_t n = GetLE32(buffer_);
  // Room for n keys and the child of item n.
  if (itemSize_ == 0 || 4 + uint64_t(n) * itemSize_ + 4 > kBlock) return false;
  // The child of item 0 decides the kind of page. When n is 0, these bytes are the trailing child
  // slot.
  bool interior = GetLE32(buffer_ + 4) != 0;
  page.kind = interior ? TxbIndexKey::kInterior : TxbIndexKey::kLeaf;
  ResetEntries(page, n + (interior ? 1 : 0));
  // Every key of an interior page must lead to a child block.
  if (interior)
    for (uint32_t i = 0; i < n; ++i)
      if (GetLE32(buffer_ + 4 + i * itemSize_) == 0) return false;
  // The stop-early path is used only for character leaves. Numeric leaves are always decoded in
  // full.
  if (!interior && leafStop_ && keyType_ == 'C') {
    // A search decodes only the item it stops on, found by halving.
    StopInFixedLeaf(
        page, buffer_, kBlock, n, [&](uint32_t i, uint32_t& length) { return ItemKey(buffer_, i, length); },
        [&](uint32_t i) { return static_cast<int32_t>(GetLE32(buffer_ + 8 + i * itemSize_)); },
        [&](uint32_t i, TxbIndexKeyData& e) { DecodeItem(buffer_, i, false, e); });
    return true;
  }
  for (uint32_t i = 0; i < n; ++i) DecodeItem(buffer_, i, interior, page.entries[i]);
  if (interior) {
    TxbIndexKeyData& last = page.entries[n];
    last.pointer = GetLE32(buffer_ + 4 + n * itemSize_);  // the child of item n
    if (last.pointer == 0) return false;
    // The trailing child gets the highest key of its type, so it covers whatever lies after item
    // n-1.
    if (keyType_ == 'C')
      last.SetText("\xFF");
    else
      last.SetDouble(kHighest);
  }
  return true;
}

const uint8_t* TxbNDXTag::ItemKey(const uint8_t* bytes, uint32_t i, uint32_t& length) const {
  const uint8_t* p = bytes + 4 + i * itemSize_;
  length = UnpaddedLength(p + 8, keyLength_);
  return p + 8;
}

void TxbNDXTag::DecodeItem(const uint8_t* bytes, uint32_t i, bool interior, TxbIndexKeyData& e) const {
  const uint8_t* p = bytes + 4 + i * itemSize_;
  const uint32_t child = GetLE32(p), record = GetLE32(p + 4);
  // An interior item yields its child and record 0. A leaf item yields its record number as both
  // pointer and record.
  e.pointer = interior ? child : record;
  e.recordNumber = interior ? 0 : static_cast<int32_t>(record);
  if (keyType_ == 'C') {
    uint32_t length = 0;
    const uint8_t* key = ItemKey(bytes, i, length);
    e.SetText(std::string_view(reinterpret_cast<const char*>(key), length));
  } else {
    e.SetDouble(GetLEDouble(p + 8));
  }
}

void TxbNDXTag::DecodeLeafRest(TxbIndexKey& page) const {
  // The count and items are read from the bytes kept in page.raw, not from buffer_, which later
  // reads may have overwritten.
  const uint32_t n = GetLE32(page.raw.data());
  for (uint32_t i = 0; i < n; ++i) DecodeItem(page.raw.data(), i, false, page.entries[i]);
}

void TxbNDXTag::WritePage(TxbIndexKey& page) {
  std::memset(buffer_, 0, kBlock);
  // An interior page with no entries is written as an empty leaf. This also keeps n from wrapping
  // below zero.
  bool interior = !page.IsLeaf() && page.Count() > 0;
  uint32_t n = static_cast<uint32_t>(page.Count()) - (interior ? 1 : 0);
  // Block 0 is the header, so a page may never be written there. A page whose items would overflow
  // the block is refused as well.
  if (4 + uint64_t(n) * itemSize_ + (interior ? 4 : 0) > kBlock || page.pageNumber == 0) RaiseCorrupt();
  PutLE32(buffer_, n);
  uint8_t* p = buffer_ + 4;
  for (uint32_t i = 0; i < n; ++i, p += itemSize_) {
    const TxbIndexKeyData& e = page.At(i);
    // Interior items store their child and a zero record. Leaf items store a zero child and their
    // record.
    PutLE32(p, interior ? e.pointer : 0);
    PutLE32(p + 4, interior ? 0 : static_cast<uint32_t>(e.recordNumber));
    if (keyType_ == 'C') {
      uint32_t len = std::min<uint32_t>(e.length(), keyLength_);
      if (len) std::memcpy(p + 8, e.data(), len);  // an empty key may have no buffer
      // Character keys are cut to keyLength_ and blank-padded, so each item has a fixed width.
      std::memset(p + 8 + len, ' ', keyLength_ - len);
    } else {
      PutLEDouble(p + 8, kelmora::KeyNumber(e));
    }
  }
  // After the loop, p points at item n, whose child field holds the trailing child.
  if (interior) PutLE32(p, page.At(n).pointer);
  File()->WriteBlock(int64_t(page.pageNumber) * kBlock, buffer_, kBlock);
}

// --- File --------------------------------------------------------------------

TxbNDXFile::TxbNDXFile(TxbIndexTableLink* table, std::unique_ptr<TxbFile> file, TxbIndexKeySourceFactory factory)
    : TxbIndexFile(table, std::move(file)), factory_(std::move(factory)) {}

std::unique_ptr<TxbNDXFile> TxbNDXFile::Create(TxbIndexTableLink* table, const std::string& path, bool shared,
                                               TxbIndexKeySourceFactory factory) {
  auto file = std::make_unique<TxbFile>(IndexPathWithExtension(path, ".ndx"), shared, true);
  file->Create();
  std::unique_ptr<TxbNDXFile> index(new TxbNDXFile(table, std::move(file), std::move(factory)));
  // Starting at 0 lets CreateTag put the header in block 0 and the root in block 1.
  index->nextPage_ = 0;
  index->opened_ = true;
  return index;
}

std::unique_ptr<TxbNDXFile> TxbNDXFile::Open(TxbIndexTableLink* table, const std::string& path, bool shared,
                                             TxbIndexKeySourceFactory factory, bool writable) {
  auto file = std::make_unique<TxbFile>(IndexPathWithExtension(path, ".ndx"), shared, writable);
  file->Open();
  std::unique_ptr<TxbNDXFile> index(new TxbNDXFile(table, std::move(file), std::move(factory)));
  auto tag = std::make_unique<TxbNDXTag>(index.get(), UpperStem(index->FileName()));
  tag->headerPosition_ = 0;
  TxbNDXTag* t = static_cast<TxbNDXTag*>(index->AddTag(std::move(tag)));
  t->ReadHeader();
  // Pages added from now on go after the file's last whole or partial block.
  index->ResetNextPage();
  index->opened_ = true;
  return index;
}

int TxbNDXFile::CreateTag(const std::string& name, const std::string& keyExpression,
                          const std::string& forExpression, bool ascending, bool unique, int, int) {
  if (!forExpression.empty()) ReportError(err::kMessageOnly, 0, kNoForText);
  if (!ascending) ReportError(err::kMessageOnly, 0, kNoDescendingText);
  // One tag per file: a new definition starts the file again.
  if (TagCount() > 0) {
    tags_.front()->Release();
    tags_.clear();
  }
  // The file is emptied so that the header block and root block are handed out as blocks 0 and 1.
  Truncate(0);
  nextPage_ = 0;
  auto tag = std::make_unique<TxbNDXTag>(this, name.empty() ? UpperStem(FileName()) : name);
  TxbNDXTag* t = static_cast<TxbNDXTag*>(AddTag(std::move(tag)));
  t->headerPosition_ = static_cast<uint32_t>(NewPage());
  t->rootPage_ = static_cast<uint32_t>(NewPage());
  // The expression is set before Define runs; SetKeyShape, for one, uses keyExpression_ in its
  // too-long message.
  t->keyExpression_ = keyExpression;
  try {
    t->Define(t->Name(), keyExpression, "", true, unique);
  } catch (...) {
    tags_.clear();
    Truncate(0);
    nextPage_ = 0;
    throw;
  }
  file_->Flush();
  return 0;
}

int64_t TxbNDXFile::NewPage() {
  // A negative nextPage_ means it is not known yet, so it is worked out from the file size.
  if (nextPage_ < 0) ResetNextPage();
  // Readers bound their page reads by the header's next free block.
  if (TxbNDXTag* t = Tag()) t->headerDirty_ = true;
  return nextPage_++;
}

int64_t TxbNDXFile::NextFree() {
  if (nextPage_ >= 0) return nextPage_;
  // The size is rounded up to whole blocks, so a 1000-byte file gives (1000+511)/512 = 2.
  return (file_->FileSize() + kBlock - 1) / kBlock;
}

int64_t TxbNDXFile::ResetNextPage() {
  int64_t size = file_->FileSize();
  return nextPage_ = (size + kBlock - 1) / kBlock;
}

void TxbNDXFile::Zap() {
  TxbNDXTag* t = Tag();
  if (!t) return;
  t->Release();
  // This leaves 1024 bytes: the header in block 0 and an empty root leaf in block 1, so new pages
  // start at block 2.
  Truncate(1024);
  nextPage_ = 2;
  t->rootPage_ = 1;
  t->headerDirty_ = true;
  t->WriteHeader();
  TxbIndexKey root(t);
  root.kind = TxbIndexKey::kLeaf;
  root.pageNumber = 1;
  t->WritePage(root);
  file_->Flush();
}

void TxbNDXFile::Reindex() {
  TxbNDXTag* t = Tag();
  if (!t) return;
  // Zap leaves an empty root and a fresh header, and Build then fills the tag from the table.
  Zap();
  t->Build();
  file_->Flush();
}

}  // namespace kelmora
