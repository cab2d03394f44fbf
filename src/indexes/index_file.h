#pragma once
// TxbIndexFile: one open index file with its tags. Owns the file object;
// format subclasses create tags, allocate pages and detect changes made by
// other processes. The index lock keeps concurrent writers apart: it is
// retried (100 times, 50 ms apart, unless set otherwise) and then fails with
// "Error %s in Lock of %s".

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/file/lock_scheme.h"
#include "indexes/index_tag.h"

namespace kelmora {

class TxbFile;
class TxbIndexTableLink;

class TxbIndexFile {
 public:
  // Takes the file object (open or to be opened by the subclass).
  TxbIndexFile(TxbIndexTableLink* table, std::unique_ptr<TxbFile> file);
  virtual ~TxbIndexFile();
  TxbIndexFile(const TxbIndexFile&) = delete;
  TxbIndexFile& operator=(const TxbIndexFile&) = delete;

  virtual int CreateTag(const std::string& name, const std::string& keyExpression, const std::string& forExpression,
                        bool ascending, bool unique, int collation, int kind) {
    return 0;
  }
  virtual int DeleteTag(const std::string& name) { return 0; }
  [[noreturn]] virtual void ReportError(int code, int context, const std::string& text);
  // Position of a newly allocated page; -1 when the format cannot allocate.
  virtual int64_t NewPage() { return -1; }
  virtual int64_t ResetNextPage() { return nextPage_ = -1; }
  // Full reads only; a short read returns false.
  virtual bool ReadBlock(int64_t position, void* buffer, int64_t length);
  virtual void WriteBlock(int64_t position, const void* buffer, int64_t length);
  // The bytes of the whole page at position from the pages kept (read into
  // them first when missing), without a copy; null when pages are not kept
  // or it cannot be read. Valid until the next read, write or truncate.
  const uint8_t* KeptPage(int64_t position);
  virtual void Reindex() {}
  virtual bool Rename(const std::string& newBaseName);
  // Follows the current record in every tag, in tag order.
  virtual void UpdateRecord(int32_t recordNumber, bool isNew);
  // True when another process wrote the file since this object last looked.
  virtual bool ChangedByOthers() { return false; }
  // Whether ChangedByOthers can tell at all: the format keeps a change
  // counter that every writer raises.
  virtual bool NoticesOthersWrites() const { return false; }
  virtual void SetLockScheme(uint8_t scheme);

  // When ChangedByOthers: every loaded tag drops its pages and finds its
  // current entry again. Returns whether anything changed.
  bool RefreshIfChanged();
  // Forgets every change held in memory without writing it and reads the
  // tag headers again: the file's bytes were put back under this object.
  virtual void DiscardChanges();
  // Empties the file down to size (also forgetting the pages kept).
  virtual void Truncate(int64_t size);
  // Raised by every write and truncation through this object: a tag whose
  // loaded pages were read at the same stamp may use them again.
  uint64_t WriteStamp() const { return writeStamp_; }
  // Calls written(offset, length) for every write through this object
  // since the one that raised the stamp to stamp; false, calling nothing,
  // when those are no longer all known (a truncation, or more writes than
  // are noted) and everything must be taken as changed.
  template <class F>
  bool WritesSince(uint64_t stamp, F&& written) const {
    if (stamp < writtenFrom_) return false;
    for (auto it = written_.rbegin(); it != written_.rend() && it->stamp > stamp; ++it) written(it->offset, it->length);
    return true;
  }

  // Takes the index lock of the scheme (a file opened unshared needs none).
  // Raises "Error %s in Lock of %s" when it is still held by another owner
  // after the retries.
  void Lock();
  void Unlock();
  bool Locked() const { return lockDepth_ > 0; }
  // Retry settings of Lock (tests shorten them).
  void SetLockRetries(int attempts, std::chrono::milliseconds pause) {
    lockAttempts_ = attempts;
    lockPause_ = pause;
  }

  TxbIndexTag* FindTag(const std::string& name) const;
  TxbIndexTag* TagAt(size_t index) const { return index < tags_.size() ? tags_[index].get() : nullptr; }
  size_t TagCount() const { return tags_.size(); }
  // The file-name part of path (after the last '/', ':' or '\') equals this
  // file's name ignoring case.
  bool SameFile(const std::string& path) const;

  const std::string& FileName() const { return fileName_; }
  TxbFile* File() const { return file_.get(); }
  TxbIndexTableLink* Table() const { return table_; }
  bool OrderByRecordNumber() const { return orderByRecordNumber_; }
  bool UpperKeys() const { return upperKeys_; }
  void SetUpperKeys(bool on) { upperKeys_ = on; }
  bool ExactMatch() const { return exactMatch_; }
  void SetExactMatch(bool on) { exactMatch_ = on; }
  uint8_t Collation() const { return collation_; }
  void SetCollation(uint8_t c) { collation_ = c; }

 protected:
  TxbIndexTag* AddTag(std::unique_ptr<TxbIndexTag> tag);
  // Keeps whole pages of pageSize bytes in memory after they were read, at
  // most capacity of them, while the file is not shared (nobody else writes
  // it). leaf tells the pages given up first when the cache is full: the
  // few interior pages lie on every search path.
  void KeepPages(uint32_t pageSize, size_t capacity, bool (*leaf)(const uint8_t* page));

  std::string fileName_;  // without path
  std::vector<std::unique_ptr<TxbIndexTag>> tags_;
  TxbIndexTableLink* table_;
  std::unique_ptr<TxbFile> file_;
  bool orderByRecordNumber_ = false;
  bool upperKeys_ = false;
  int64_t nextPage_ = -1;
  bool exactMatch_ = false;
  bool opened_ = false;
  bool openError_ = false;
  uint8_t lockScheme_ = 0;
  int64_t lockOffsets_[3] = {0x7FFFFFFE, 0x40000000, 0x3FFFFFFF};
  bool oemText_ = false;
  uint8_t collation_ = 1;

 private:
  bool PageCacheApplies(int64_t position, int64_t length);

  uint32_t pageSize_ = 0;  // 0: no pages are kept
  size_t pageCapacity_ = 0;
  bool (*leafPage_)(const uint8_t*) = nullptr;
  std::unordered_map<int64_t, std::vector<uint8_t>> pages_;
  uint64_t writeStamp_ = 0;
  // The last writes (kWritesNoted at most): every stamp after writtenFrom_
  // is among them.
  struct Written {
    uint64_t stamp;
    int64_t offset, length;
  };
  static constexpr size_t kWritesNoted = 256;
  std::deque<Written> written_;
  uint64_t writtenFrom_ = 0;
  int lockDepth_ = 0;
  int lockAttempts_ = 100;
  std::chrono::milliseconds lockPause_{50};
};

// Locks a set of index files in order and unlocks every one it locked when
// it goes out of scope, also when a later lock fails and raises.
class TxbIndexLockGuard {
 public:
  template <class Files>
  explicit TxbIndexLockGuard(const Files& files) {
    try {
      for (TxbIndexFile* f : files) {
        f->Lock();
        locked_.push_back(f);
      }
    } catch (...) {
      UnlockAll();  // a destructor does not run for a constructor that throws
      throw;
    }
  }
  ~TxbIndexLockGuard() { UnlockAll(); }
  TxbIndexLockGuard(const TxbIndexLockGuard&) = delete;
  TxbIndexLockGuard& operator=(const TxbIndexLockGuard&) = delete;

 private:
  void UnlockAll() {
    while (!locked_.empty()) {
      locked_.back()->Unlock();
      locked_.pop_back();
    }
  }
  std::vector<TxbIndexFile*> locked_;
};

}  // namespace kelmora
