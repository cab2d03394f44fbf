#pragma once
// TxbFile: the one way the engine reaches a file. Positioned reads and
// writes, size, flush, truncate, rename, create, the share mode of the open
// and one counted byte-range lock. Failures go through the error hook.
//
// On Linux the share mode is a flock() on the file's own descriptor (shared
// = LOCK_SH, exclusive = LOCK_EX, never waiting), and byte-range locks are
// open-file-description locks, so two TxbFile objects are separate lock
// owners even inside one process. Not thread-safe.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/file/progress.h"

namespace kelmora {

class TxbFile {
 public:
  // While one lives on this thread, a read-only open of a file that this
  // process already holds exclusively (through another TxbFile) takes no
  // share lock: it is a second handle of the holder itself (the grid's
  // reader), and the holder's lock still keeps every other process out.
  class TxbHolderReadScope {
   public:
    TxbHolderReadScope();
    ~TxbHolderReadScope();
    TxbHolderReadScope(const TxbHolderReadScope&) = delete;
    TxbHolderReadScope& operator=(const TxbHolderReadScope&) = delete;
  };

  // Does not open. Relative names are made absolute against the current
  // directory; the case of the name is kept.
  TxbFile(const std::string& fileName, bool shared, bool writable);
  virtual ~TxbFile();
  TxbFile(const TxbFile&) = delete;
  TxbFile& operator=(const TxbFile&) = delete;

  virtual bool Close();
  // Passes (code, context, message) to the program-wide error hook.
  [[noreturn]] virtual void RaiseError(int code, int context, const std::string& message);
  virtual int64_t FileSize();
  virtual void Flush();
  // Shared: Lock(0, 0x7FFFFFFF); exclusive: true at once.
  virtual bool LockEntireFile();
  // See the class comment. Never raises; false leaves the last error.
  virtual bool Lock(int64_t offset, int64_t length);
  // Bytes read; a short read leaves last error 221 and raises nothing.
  // Small reads of a file held exclusively come from a read-only mapping
  // of it once the file has had a few of them (see ReadMapped).
  virtual int64_t ReadAt(int64_t offset, void* buffer, int64_t count);
  virtual bool Rename(const std::string& newName);
  virtual void Open();
  // Creates the file anew (replacing one that exists), then opens it.
  virtual void Create();
  virtual void Progress(TxbProgressStage stage, int64_t done, int64_t total) {}
  // Only on a writable file that is exclusive or holds the whole-file lock.
  virtual void Truncate(int64_t size);
  virtual bool Unlock();
  virtual void WriteAt(int64_t offset, const void* buffer, int64_t count);

  // From BeginGather to EndGather, writes that follow one another (or land
  // inside what is gathered) are kept and go to the system as one write of
  // up to `bytes`; a build's thousands of pages then cost a few calls. Any
  // other use of the file (read, size, flush, truncate, unlock, close)
  // writes what is gathered first, so nothing can see the file without it.
  // A failure of a gathered write is raised by the call that writes it.
  void BeginGather(size_t bytes);
  // Writes what is gathered and stops gathering.
  void EndGather();
  bool Gathering() const { return gatherLimit_ != 0; }

  void IncrementLockCount() { ++lockCount_; }
  // Exclusive, or shared with the region (0, 0x7FFFFFFF) locked.
  bool IsExclusiveAccess() const;

  const std::string& FileName() const { return fileName_; }
  bool Existed() const { return existed_; }
  bool IsShared() const { return shared_; }
  bool IsWritable() const { return writable_; }
  bool IsOpen() const { return !closed_; }
  bool IsDirty() const { return dirty_; }
  // Small reads now come from a mapping of the file: as cheap as a copy
  // kept in memory, so keeping one is not worth it.
  bool ReadsFromMapping() const { return map_ != nullptr; }
  // Starts bringing bytes the caller will soon read into the processor's
  // cache, when they lie in the mapping: a prefetch never faults, so this
  // is safe whatever became of the file. For a record's few cache lines;
  // longer ranges are left to the read.
  void Prefetch(int64_t offset, int64_t count) const {
    if (!map_ || offset < 0 || count <= 0 || count > 512 || offset > mapSize_ - count) return;
    for (int64_t at = offset & ~int64_t{63}; at < offset + count; at += 64) __builtin_prefetch(map_ + at);
  }
  int LastError() const { return lastError_; }
  void SetLastError(int code) { lastError_ = code; }
  int64_t Position() const { return position_; }
  int64_t BytesMoved() const { return bytesMoved_; }
  int LockCount() const { return lockCount_; }
  int64_t LockedOffset() const { return lockOffset_; }
  int64_t LockedLength() const { return lockLength_; }
  int Handle() const { return fd_; }

  // Absolute form of a name by the rule of the constructor.
  static std::string AbsoluteName(const std::string& name);
  // Reads count bytes at offset from descriptor fd, through interruptions
  // and short reads; the bytes read (fewer at the end of the file), or -1
  // with errno set. Keeps no state, so any thread may call it.
  static int64_t ReadFully(int fd, int64_t offset, void* buffer, int64_t count);
  // From now on no TxbFile of this process asks the system for byte-range
  // locks: Lock and Unlock keep their counts but always succeed. Only for a
  // test program that stands in for another xBase program and takes that
  // program's own locks around the engine's writes; there is no way back.
  static void TurnOffOsLocks();

  // Fault injection for tests of what a failed operation leaves behind.
  // Every change of a file's contents in this process (WriteAt, Truncate,
  // Create) is counted; once armed, the change after `changes` more fails
  // as the system would have failed it, with errno value errnoValue. Only
  // that one: the changes after it go through, as on a disk whose fault has
  // passed, so that what an operation does to put things back can be seen.
  // Costs one relaxed atomic load per change when disarmed.
  static void FailChangeAfter(int64_t changes, int errnoValue);
  static void DisarmFault();
  // Changes counted since the last FailChangeAfter or DisarmFault.
  static int64_t ChangesCounted();

 protected:
  void ReportErrno(int context);  // stores errno's code and reports it
  void set_shared(bool shared) { shared_ = shared; }
  void set_writable(bool writable) { writable_ = writable; }
  // For a closed file that was moved by other means.
  void set_file_name(const std::string& name) { fileName_ = name; }

 private:
  bool OsLock(int64_t offset, int64_t length, bool lock);
  // A record or an index page read at random costs a system call of about
  // a microsecond, as much as the search around it; copying it out of a
  // mapping of the file costs only the memory access. Only files of up to
  // 256 MB on a local file system are mapped: there a mapping sees every write of
  // every process the moment it is made, as a read does, while network
  // file systems may serve a mapping from a cache that another machine's
  // writes never reach. Files only grow while they are shared (a pack or
  // zap takes them for itself); a range past the mapped size is read from
  // the system. False when the read has to go to the system: no mapping
  // (yet), a range past the mapped size, or a fault (a program that ignores
  // the share lock cut the file): the mapping is then given up.
  bool ReadMapped(int64_t offset, void* buffer, int64_t count);
  // Bytes as they are in the file now, for an undo scope keeping them
  // before a change; position and last error stay as they are.
  int64_t ReadForUndo(int64_t offset, void* buffer, int64_t count);
  void MapForReading();
  void DropReadMapping();
  void WriteThrough(int64_t offset, const void* buffer, int64_t count);
  void WriteGathered();

  int fd_ = -1;
  int lastError_ = 0;
  bool existed_ = false;
  std::string fileName_;
  int64_t position_ = 0;
  bool shared_;
  bool writable_;
  int64_t bytesMoved_ = 0;
  int lockCount_ = 0;
  int64_t lockOffset_ = 0;
  int64_t lockLength_ = 0;
  bool dirty_ = false;
  bool closed_ = true;
  std::vector<uint8_t> gathered_;
  int64_t gatherOffset_ = 0;
  size_t gatherLimit_ = 0;  // 0: not gathering
  const uint8_t* map_ = nullptr;
  int64_t mapSize_ = 0;
  uint32_t smallReads_ = 0;   // before a mapping is made
  uint32_t readsPastMap_ = 0;  // since the mapping was made
  int64_t lastSmallReadEnd_ = -1;
  bool mapRefused_ = false;   // a fault or a failed mmap: reads go to the system

  friend class TxbUndoScope;  // drops the mapping of a file it cuts back
};

// Gathers a file's writes for as long as it lives (TxbFile::BeginGather).
// Finish writes them and stops; a scope left without it (an exception on
// its way) still writes them, as the single writes would have been, and
// keeps quiet about a failure since another one is already under way.
class TxbGatherScope {
 public:
  TxbGatherScope(TxbFile* file, size_t bytes) : file_(file) {
    if (file_) file_->BeginGather(bytes);
  }
  ~TxbGatherScope() {
    try {
      Finish();
    } catch (...) {
    }
  }
  void Finish() {
    TxbFile* f = file_;
    file_ = nullptr;
    if (f) f->EndGather();
  }
  TxbGatherScope(const TxbGatherScope&) = delete;
  TxbGatherScope& operator=(const TxbGatherScope&) = delete;

 private:
  TxbFile* file_;
};

// One operation's changes to every file it touches, so that a failure part
// way through can put all of them back. While a scope is open on a thread,
// each WriteAt and Truncate of any TxbFile on that thread first keeps the
// bytes it is about to overwrite (only the first time a byte is touched, and
// only bytes that existed when the scope began) and the file's size before
// its first change. Appended bytes cost nothing: undoing them is a truncate.
// Scopes nest: an inner scope joins the outer one, whose owner decides.
// An outermost scope destroyed without Commit rolls back.
class TxbUndoScope {
 public:
  TxbUndoScope();
  ~TxbUndoScope();
  TxbUndoScope(const TxbUndoScope&) = delete;
  TxbUndoScope& operator=(const TxbUndoScope&) = delete;

  // Keeps every change; the scope records nothing more.
  void Commit();
  // Writes back every kept range, newest first, then cuts each file to its
  // size before the scope; a file another process has grown since our last
  // change keeps its length (its bytes past ours are not ours to cut).
  // Only the outermost scope acts. False when the system refused a step.
  bool RollBack();
  bool Outermost() const { return outer_; }
  // True when some file was changed inside this scope.
  bool Changed() const;
  // True while a scope is open on this thread.
  static bool Open();

  // Called by TxbFile around each change (end: where the changed bytes
  // stop) and when a file is closed.
  static void BeforeWrite(TxbFile& file, int64_t offset, int64_t count);
  static void BeforeTruncate(TxbFile& file, int64_t size);
  static void AfterChange(TxbFile& file, int64_t end);
  static void Forget(const TxbFile& file);

 private:
  struct Kept {
    const TxbFile* file;
    int64_t offset;
    std::vector<uint8_t> bytes;
  };
  struct FileState {
    int fd;
    int64_t sizeBefore;
    int64_t sizeAfter;
    std::map<int64_t, int64_t> kept;  // ranges already kept: start -> end
  };
  FileState& StateOf(TxbFile& file);
  void Keep(TxbFile& file, FileState& state, int64_t from, int64_t to);

  bool outer_;
  bool done_ = false;
  std::vector<Kept> kept_;
  std::map<const TxbFile*, FileState> files_;
};

// Finds a file beside dir case-insensitively: the exact name when it
// exists, else the first entry whose name matches ignoring ASCII case.
// Empty when none exists.
std::string FindFileNoCase(const std::string& path);

// Number of TxbFile objects open in this process.
size_t OpenFileCount();

}  // namespace kelmora
