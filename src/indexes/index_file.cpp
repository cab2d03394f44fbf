/*
 * Implements the index file object: a cache of whole pages, a record of recent writes that lets
 * tags judge whether pages they loaded still match the file, a nesting index lock, and the
 * forwarding of record updates, refreshes and discards to each tag in order. Reads pass through
 * ReadBlock, which uses and fills the cache only for page-sized, page-aligned reads of a file that
 * is neither shared nor read from a mapping. WriteBlock and Truncate raise the write stamp and
 * drop the cached pages they touch. Only the outermost Lock and Unlock take and give back the
 * byte-range lock of a shared file.
 */
#include "indexes/index_file.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "engine/file/lock_retry.h"
#include "engine/file/messages.h"
#include "indexes/index_link.h"

namespace kelmora {

namespace {
constexpr int kIndexLockContext = 1113;

// Keeps what follows the last '/', '\' or ':': "C:idx.ntx" gives "idx.ntx", and a path without any
// of them comes back whole.
std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}
}  // namespace

TxbIndexFile::TxbIndexFile(TxbIndexTableLink* table, std::unique_ptr<TxbFile> file)
    : table_(table), file_(std::move(file)) {
  if (file_) fileName_ = BaseName(file_->FileName());
}

TxbIndexFile::~TxbIndexFile() {
  // Tags write what they still hold before the file object goes; a failure
  // here cannot be reported from a destructor.
  for (auto& tag : tags_) {
    try {
      tag->Release();
    } catch (...) {
    }
  }
  tags_.clear();
  while (lockDepth_ > 0) Unlock();
}

// The table reports first. RaiseEngineError then runs for a table link whose RaiseError returns,
// so this function never returns.
void TxbIndexFile::ReportError(int code, int context, const std::string& text) {
  if (table_) table_->RaiseError(code, context, text);
  RaiseEngineError(code, context, text);
}

// Pages kept so far are dropped, since their size may differ from the new one.
void TxbIndexFile::KeepPages(uint32_t pageSize, size_t capacity, bool (*leaf)(const uint8_t* page)) {
  pageSize_ = pageSize;
  pageCapacity_ = capacity;
  leafPage_ = leaf;
  pages_.clear();
}

// With 512-byte pages, a 512-byte read at 1024 qualifies; one at 1000, or a 100-byte read, does
// not.
bool TxbIndexFile::PageCacheApplies(int64_t position, int64_t length) {
  if (pageSize_ == 0 || length != pageSize_ || position < 0 || position % pageSize_ != 0 || file_->IsShared())
    return false;
  if (file_->ReadsFromMapping()) {
    if (!pages_.empty()) pages_ = {};  // released once: clear() would wipe the buckets at every read
    return false;
  }
  return true;
}

bool TxbIndexFile::ReadBlock(int64_t position, void* buffer, int64_t length) {
  if (!file_ || position < 0 || length < 0) return false;
  const bool keep = PageCacheApplies(position, length);
  if (keep) {
    auto it = pages_.find(position);
    if (it != pages_.end()) {
      std::memcpy(buffer, it->second.data(), pageSize_);
      return true;
    }
  }
  // A short read returns false and caches nothing.
  if (file_->ReadAt(position, buffer, length) != length) return false;
  if (keep) {
    // When the cache is full, leaf pages go first. If at least half the capacity is still taken,
    // everything goes: with capacity 64 and 40 interior pages left, 40 >= 32 clears the cache.
    if (pages_.size() >= pageCapacity_) {
      std::erase_if(pages_, [this](const auto& page) { return leafPage_(page.second.data()); });
      if (pages_.size() >= pageCapacity_ / 2) pages_.clear();
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    pages_[position].assign(bytes, bytes + pageSize_);
  }
  return true;
}

const uint8_t* TxbIndexFile::KeptPage(int64_t position) {
  if (!file_ || !PageCacheApplies(position, pageSize_)) return nullptr;
  auto it = pages_.find(position);
  if (it == pages_.end()) {
    std::vector<uint8_t> page(pageSize_);
    if (!ReadBlock(position, page.data(), pageSize_)) return nullptr;
    it = pages_.find(position);
    if (it == pages_.end()) return nullptr;
  }
  return it->second.data();
}

void TxbIndexFile::WriteBlock(int64_t position, const void* buffer, int64_t length) {
  // When more than kWritesNoted writes are recorded, the oldest is dropped and writtenFrom_ moves
  // to its stamp. WritesSince then refuses any stamp before it.
  ++writeStamp_;
  written_.push_back({writeStamp_, position, length});
  if (written_.size() > kWritesNoted) {
    writtenFrom_ = written_.front().stamp;
    written_.pop_front();
  }
  // Every kept page the write overlaps is erased: with 512-byte pages, a 400-byte write at 700
  // erases 512 and 1024. pages_ holds entries only while pageSize_ is nonzero, so the emptiness
  // check also guards the division.
  if (!pages_.empty())
    for (int64_t at = position / pageSize_ * pageSize_; at < position + length; at += pageSize_) pages_.erase(at);
  file_->WriteAt(position, buffer, length);
}

void TxbIndexFile::Truncate(int64_t size) {
  ++writeStamp_;
  // Recorded writes no longer describe the file, so every earlier stamp becomes unknown to
  // WritesSince.
  written_.clear();
  writtenFrom_ = writeStamp_;
  pages_.clear();
  file_->Truncate(size);
}

// Only the stem changes; the directory (up to the last '/') and the extension stay: "/d/old.ntx"
// renamed "new" becomes "/d/new.ntx".
bool TxbIndexFile::Rename(const std::string& newBaseName) {
  if (!file_) return false;
  std::string path = file_->FileName();
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = BaseName(path);
  size_t dot = base.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : base.substr(dot);
  if (!file_->Rename(dir + newBaseName + ext)) return false;
  fileName_ = BaseName(file_->FileName());
  return true;
}

void TxbIndexFile::UpdateRecord(int32_t recordNumber, bool isNew) {
  ResetNextPage();
  for (auto& tag : tags_) tag->UpdateRecord(recordNumber, isNew);
}

void TxbIndexFile::SetLockScheme(uint8_t scheme) {
  lockScheme_ = scheme;
  switch (scheme) {
    case 0:
    case 3: lockOffsets_[0] = 0x7FFFFFFE, lockOffsets_[1] = 0x40000000, lockOffsets_[2] = 0x3FFFFFFF; break;
    case 1: lockOffsets_[0] = 0xEFFFFFFF, lockOffsets_[1] = 0x40000000, lockOffsets_[2] = 0xB0000000; break;
    case 2: lockOffsets_[0] = lockOffsets_[1] = lockOffsets_[2] = 1000000000; break;
    // An unknown scheme is still stored, and Lock finds no length for it, so Lock fails and
    // reports.
    default: break;  // offsets kept; the lock can no longer be had
  }
}

bool TxbIndexFile::RefreshIfChanged() {
  if (!ChangedByOthers()) return false;
  ResetNextPage();
  for (auto& tag : tags_) tag->Refresh();
  return true;
}

void TxbIndexFile::DiscardChanges() {
  pages_.clear();  // the pages kept may be the ones put back
  // Nor do the writes noted tell any longer what the file holds.
  written_.clear();
  // Raising the stamp puts every stamp taken before the discard below writtenFrom_.
  writtenFrom_ = ++writeStamp_;
  ResetNextPage();
  for (auto& tag : tags_) tag->Discard();
}

void TxbIndexFile::Lock() {
  // An unshared file only counts its depth, so Unlock stays balanced.
  if (!file_ || !file_->IsShared()) {
    ++lockDepth_;
    return;
  }
  if (lockDepth_ > 0) {
    ++lockDepth_;
    return;
  }
  int64_t offset = 0, length = 0;
  // The FoxPro program locks the byte after ours (0x7FFFFFFE of a CDX), so
  // its scheme takes both bytes.
  switch (lockScheme_) {
    case 0: offset = lockOffsets_[0] - 1, length = 1; break;
    case 1:
    case 3: offset = lockOffsets_[0] - 1, length = 2; break;
    // This scheme locks a fixed offset, whatever lockOffsets_ holds.
    case 2: offset = 1000000000, length = 1; break;
    default: break;
  }
  // The depth rises only once the lock is actually held.
  if (length > 0 && RetryLock(lockAttempts_, lockPause_, [&] { return file_->Lock(offset, length); })) {
    ++lockDepth_;
    return;
  }
  // The depth is left unchanged, so the caller owes no Unlock; ReportError does not return.
  file_->SetLastError(err::kLockViolation);
  ReportError(err::kLockViolation, kIndexLockContext,
              FormatMessage(Msg(TxbMsg::kErrorInLockOf), {std::to_string(file_->Handle()), fileName_}));
}

void TxbIndexFile::Unlock() {
  // Extra Unlock calls are ignored. Only the call that brings the depth to zero releases the
  // file's lock.
  if (lockDepth_ <= 0) return;
  if (--lockDepth_ == 0 && file_ && file_->IsShared()) file_->Unlock();
}

TxbIndexTag* TxbIndexFile::FindTag(const std::string& name) const {
  // When names repeat, the first tag in tags_ wins.
  for (const auto& tag : tags_)
    if (strcasecmp(tag->Name().c_str(), name.c_str()) == 0) return tag.get();
  return nullptr;
}

bool TxbIndexFile::SameFile(const std::string& path) const {
  return strcasecmp(BaseName(path).c_str(), fileName_.c_str()) == 0;
}

TxbIndexTag* TxbIndexFile::AddTag(std::unique_ptr<TxbIndexTag> tag) {
  // tags_ keeps ownership; the returned pointer lives until the tags are cleared in the
  // destructor.
  tags_.push_back(std::move(tag));
  return tags_.back().get();
}

}  // namespace kelmora
