/*
 * Stores one index tag per file in fixed-size pages: page 0 holds a 20-byte header and page n sits
 * at n times the page size. TxbTestIndexFile::Create writes the header and an empty leaf root at
 * page 1, while Open reads the header back and builds a TxbTestTag from it. The tag's ReadPage and
 * WritePage turn pages into entries and back through one reused page buffer. NewPage hands out
 * page numbers after the end of the file. A change counter at header offset 12 lets processes
 * sharing the file notice each other's record updates.
 */
#include "test_page_format.h"

#include <cstring>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "engine/file/messages.h"

namespace kelmora {

namespace {
// Fixed bytes in each entry before the key: pointer (4), record number (4) and key length (1).
constexpr uint32_t kEntryFixed = 9;
}

TxbTestTag::TxbTestTag(TxbIndexFile* file, const TestTagOptions& o) : TxbIndexTag(file), pageSize_(o.pageSize) {
  name_ = "TEST";
  keyLength_ = o.keyLength;
  keyType_ = o.keyType;
  unique_ = o.unique;
  descendingOrder_ = o.descendingStorage;
  reversedNavigation_ = o.reversedNavigation;
  // Navigation counts as ascending only when neither flag reverses it.
  ascending_ = !o.descendingStorage && !o.reversedNavigation;
  itemSize_ = static_cast<uint16_t>(keyLength_ + kEntryFixed);
  // Three bytes go to kind and count; with the defaults, key length 10 gives 19-byte entries and
  // (256 - 3) / 19 = 13 entries a page.
  maxItems_ = static_cast<uint16_t>((pageSize_ - 3) / itemSize_);
  rootPage_ = 1;
  buffer_.resize(pageSize_);
}

void TxbTestTag::SetKeyShape(char type, uint16_t length) {
  TxbIndexTag::SetKeyShape(type, length);
  itemSize_ = static_cast<uint16_t>(keyLength_ + kEntryFixed);
  maxItems_ = static_cast<uint16_t>((pageSize_ - 3) / itemSize_);
}

bool TxbTestTag::ReadPage(uint32_t position, TxbIndexKey& page) {
  // Page 0 is the header, never a key page.
  if (position == 0) return false;
  if (!File()->ReadBlock(int64_t(position) * pageSize_, buffer_.data(), pageSize_)) return false;
  uint8_t kind = buffer_[0];
  uint32_t count = GetLE16(buffer_.data() + 1);
  // A bad kind, a count that could not fit, or a stored length above the key length fails the read
  // instead of reading past the buffer.
  if ((kind != TxbIndexKey::kInterior && kind != TxbIndexKey::kLeaf) || count > maxItems_) return false;
  page.kind = kind;
  page.entries.clear();
  page.entries.resize(count);
  const uint8_t* p = buffer_.data() + 3;
  for (uint32_t i = 0; i < count; ++i, p += itemSize_) {
    TxbIndexKeyData& e = page.entries[i];
    e.pointer = GetLE32(p);
    e.recordNumber = static_cast<int32_t>(GetLE32(p + 4));
    uint32_t len = p[8];
    if (len > keyLength_) return false;
    if (keyType_ == 'C')
      e.SetText(std::string_view(reinterpret_cast<const char*>(p + kEntryFixed), len));
    else
      e.SetRaw(p + kEntryFixed, len);
  }
  return true;
}

void TxbTestTag::WritePage(TxbIndexKey& page) {
  // Page 0 would overwrite the header.
  if (page.Count() > maxItems_ || page.pageNumber == 0)
    RaiseEngineError(err::kMessageOnly, 0, "test page format: page does not fit");
  // Zeroing first gives the zero padding after shorter keys and unused entries.
  std::memset(buffer_.data(), 0, pageSize_);
  buffer_[0] = page.IsLeaf() ? TxbIndexKey::kLeaf : TxbIndexKey::kInterior;
  PutLE16(buffer_.data() + 1, static_cast<uint16_t>(page.Count()));
  uint8_t* p = buffer_.data() + 3;
  for (const TxbIndexKeyData& e : page.entries) {
    PutLE32(p, e.pointer);
    PutLE32(p + 4, static_cast<uint32_t>(e.recordNumber));
    // A key longer than the tag's length is cut to fit its slot.
    uint32_t len = std::min<uint32_t>(e.length(), keyLength_);
    p[8] = static_cast<uint8_t>(len);
    std::memcpy(p + kEntryFixed, e.data(), len);
    p += itemSize_;
  }
  File()->WriteBlock(int64_t(page.pageNumber) * pageSize_, buffer_.data(), pageSize_);
  ++static_cast<TxbTestIndexFile*>(File())->pageWrites_;
}

void TxbTestTag::ReadHeader() {}

void TxbTestTag::WriteHeader() {
  uint8_t h[20] = {'K', 'T', 'P', 'F'};
  PutLE32(h + 4, pageSize_);
  PutLE32(h + 8, rootPage_);
  PutLE32(h + 12, static_cast<TxbTestIndexFile*>(File())->seenCounter_);
  PutLE16(h + 16, keyLength_);
  h[18] = static_cast<uint8_t>(keyType_);
  // Flag bits match the ones Open decodes.
  h[19] = (unique_ ? 1 : 0) | (File()->OrderByRecordNumber() ? 2 : 0) | (descendingOrder_ ? 4 : 0) |
          (reversedNavigation_ ? 8 : 0);
  File()->WriteBlock(0, h, sizeof h);
  headerDirty_ = false;
}

TxbTestIndexFile::TxbTestIndexFile(TxbIndexTableLink* table, std::unique_ptr<TxbFile> file)
    : TxbIndexFile(table, std::move(file)) {}

std::unique_ptr<TxbTestIndexFile> TxbTestIndexFile::Create(TxbIndexTableLink* table, const std::string& path,
                                                           const TestTagOptions& options, bool shared) {
  auto file = std::make_unique<TxbFile>(path, shared, true);
  file->Create();
  std::unique_ptr<TxbTestIndexFile> index(new TxbTestIndexFile(table, std::move(file)));
  index->orderByRecordNumber_ = options.byRecordNumber;
  auto* tag = static_cast<TxbTestTag*>(index->AddTag(std::make_unique<TxbTestTag>(index.get(), options)));
  // The header goes first, then page 1, so the root recorded in the header exists on disk.
  tag->WriteHeader();
  TxbIndexKey root(tag);
  root.kind = TxbIndexKey::kLeaf;
  root.pageNumber = 1;
  tag->WritePage(root);
  return index;
}

std::unique_ptr<TxbTestIndexFile> TxbTestIndexFile::Open(TxbIndexTableLink* table, const std::string& path,
                                                         bool shared) {
  auto file = std::make_unique<TxbFile>(path, shared, true);
  file->Open();
  uint8_t h[20];
  std::unique_ptr<TxbTestIndexFile> index(new TxbTestIndexFile(table, std::move(file)));
  TestTagOptions o;
  bool ok = index->ReadBlock(0, h, sizeof h) && std::memcmp(h, "KTPF", 4) == 0;
  if (ok) {
    o.pageSize = GetLE32(h + 4);
    o.keyLength = GetLE16(h + 16);
    o.keyType = static_cast<char>(h[18]);
    o.unique = h[19] & 1;
    o.byRecordNumber = h[19] & 2;
    o.descendingStorage = h[19] & 4;
    o.reversedNavigation = h[19] & 8;
    // At least two entries must fit in a page; with 64-byte pages, key length 52 gives (64 - 3) /
    // 61 = 1 and is refused.
    ok = o.pageSize >= 64 && o.pageSize <= 65536 && o.keyLength >= 1 && o.keyLength <= 240 &&
         (o.pageSize - 3) / (o.keyLength + kEntryFixed) >= 2 && GetLE32(h + 8) == 1;
  }
  if (!ok)
    index->ReportError(err::kUnknownIndexType, ctx::kIndexOpen,
                       FormatMessage(Msg(TxbMsg::kIndexFileHadErrorsOnOpenUnknown), {index->FileName()}));
  index->orderByRecordNumber_ = o.byRecordNumber;
  index->seenCounter_ = GetLE32(h + 12);
  index->AddTag(std::make_unique<TxbTestTag>(index.get(), o));
  return index;
}

int64_t TxbTestIndexFile::NewPage() {
  if (nextPage_ < 0) {
    uint32_t size = Tag()->PageSize();
    // Computed once from the file size, rounded up to whole pages and never below 2, past the
    // header and root. A 1000-byte file with 256-byte pages gives page 4.
    nextPage_ = std::max<int64_t>((File()->FileSize() + size - 1) / size, 2);
  }
  return nextPage_++;
}

uint32_t TxbTestIndexFile::ReadCounter() {
  uint8_t b[4] = {0, 0, 0, 0};
  ReadBlock(12, b, 4);
  return GetLE32(b);
}

void TxbTestIndexFile::UpdateRecord(int32_t recordNumber, bool isNew) {
  // Others learn of the change through the counter, bumped before writing.
  uint8_t b[4];
  // The value is read from disk, not taken from memory, so updates by others are counted. Storing
  // it as seen keeps ChangedByOthers from reporting this writer's own change.
  PutLE32(b, seenCounter_ = ReadCounter() + 1);
  WriteBlock(12, b, 4);
  TxbIndexFile::UpdateRecord(recordNumber, isNew);
}

bool TxbTestIndexFile::ChangedByOthers() {
  uint32_t counter = ReadCounter();
  if (counter == seenCounter_) return false;
  // Taking the new value means each change is reported only once.
  seenCounter_ = counter;
  return true;
}

}  // namespace kelmora
