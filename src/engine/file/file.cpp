#include "engine/file/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <strings.h>

#include "engine/file/errors.h"
#include "engine/file/messages.h"

namespace kelmora {
namespace {

// The program-wide list of open files. The kernel drops every lock and
// descriptor at exit, so nothing has to be undone there.
std::mutex gFilesMu;
std::set<const TxbFile*>& OpenFiles() {
  static std::set<const TxbFile*> files;
  return files;
}

constexpr int64_t kWholeFileLength = 0x7FFFFFFF;

// Fault injection: changes counted, and the count at which they start to fail (-1: never).
std::atomic<int64_t> gChanges{0};
std::atomic<int64_t> gFailAt{-1};
std::atomic<int> gFailErrno{0};

// True when this change is to fail; errno is then set as the system would.
bool InjectedFault() {
  const int64_t n = gChanges.fetch_add(1, std::memory_order_relaxed);
  const int64_t at = gFailAt.load(std::memory_order_relaxed);
  if (at < 0 || n != at) return false;
  errno = gFailErrno.load(std::memory_order_relaxed);
  return true;
}

std::atomic<bool> gOsLocksOff{false};

// The outermost undo scope open on this thread (null: none).
thread_local TxbUndoScope* gUndo = nullptr;

int64_t SizeOfDescriptor(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Reads of at most this many bytes may come from a mapping: records and
// index pages. Longer reads (read-ahead blocks, whole memo texts) stream
// through the system, which reads ahead for them, and do not make the
// process hold the whole file in its mapping.
constexpr int64_t kMappedReadMax = 16 * 1024;
// Larger files are not mapped. The system maps the neighbours of every
// page a read touches, so a mapping soon holds most of a file's cached
// pages, and all of them count in the process's resident size: for a file
// of gigabytes that is the whole file, and the faults cost more than the
// reads they replace when a walk touches pages all over it (the interior
// pages of a tag of ten million keys).
constexpr int64_t kMappedFileMax = int64_t{256} << 20;
// A file opened for a look or two is not worth a mapping.
constexpr uint32_t kSmallReadsBeforeMapping = 64;
// Reads past the mapped size before the file is mapped again at its new
// size (a file this object keeps appending to).
constexpr uint32_t kReadsPastMapBeforeRemap = 256;

// A mapped page past the end of its file raises SIGBUS. The copy from a
// mapping runs with a jump point set; the handler returns there, and the
// read goes to the system instead (which reports the short read).
// volatile: the compiler knows memcpy cannot read it and would drop the
// store before the copy otherwise.
thread_local sigjmp_buf* volatile tMappedCopy = nullptr;
struct sigaction gFormerBusAction;

extern "C" void OnBusError(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* jump = tMappedCopy) {
    tMappedCopy = nullptr;
    siglongjmp(*jump, 1);
  }
  // Not one of our copies: whoever handled the signal before does.
  if (gFormerBusAction.sa_flags & SA_SIGINFO) {
    if (gFormerBusAction.sa_sigaction) {
      gFormerBusAction.sa_sigaction(signal, info, context);
      return;
    }
  } else if (gFormerBusAction.sa_handler != SIG_DFL && gFormerBusAction.sa_handler != SIG_IGN) {
    gFormerBusAction.sa_handler(signal);
    return;
  }
  // The faulting access runs again on return and ends the process as it
  // would have without us.
  ::signal(SIGBUS, SIG_DFL);
}

bool InstallBusHandler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    // Not blocked inside the handler: it leaves by siglongjmp, which keeps
    // the signal mask as it is, and a blocked SIGBUS would kill the next time.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &gFormerBusAction) == 0;
  }();
  return installed;
}

// File systems whose mappings share the page cache that every process's
// reads and writes go through.
bool OnLocalFileSystem(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<uint64_t>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
    case 0x794C7630:  // overlayfs (containers)
    case 0x2FC12FC1:  // zfs
    case 0x3153464A:  // jfs
    case 0x52654973:  // reiserfs
      return true;
    default:
      return false;  // network, FUSE and anything unknown: reads go to the system
  }
}

// False when the source faulted part way; the target then holds some bytes.
bool GuardedCopy(void* to, const void* from, size_t count) {
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) return false;  // tMappedCopy was cleared by the handler
  tMappedCopy = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tMappedCopy = nullptr;
  return true;
}

}  // namespace

// --- Undo scope ------------------------------------------------------------------

TxbUndoScope::TxbUndoScope() : outer_(gUndo == nullptr) {
  if (outer_) gUndo = this;
}

TxbUndoScope::~TxbUndoScope() {
  if (!outer_) return;
  if (!done_) RollBack();
  gUndo = nullptr;
}

void TxbUndoScope::Commit() {
  if (!outer_) return;
  done_ = true;
  kept_.clear();
  files_.clear();
  gUndo = nullptr;
}

bool TxbUndoScope::Changed() const { return !files_.empty(); }

bool TxbUndoScope::Open() { return gUndo != nullptr; }

bool TxbUndoScope::RollBack() {
  if (!outer_ || done_) return true;
  done_ = true;
  gUndo = nullptr;  // what is written back here is not to be kept again
  bool ok = true;
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    const int fd = files_.at(it->file).fd;
    const auto* p = it->bytes.data();
    int64_t done = 0, count = static_cast<int64_t>(it->bytes.size());
    while (done < count) {
      ssize_t n = ::pwrite(fd, p + done, static_cast<size_t>(count - done), it->offset + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += n;
    }
  }
  for (const auto& [file, state] : files_) {
    const int64_t now = SizeOfDescriptor(state.fd);
    if (now < 0) {
      ok = false;
    } else if (now != state.sizeBefore && now <= state.sizeAfter) {
      const_cast<TxbFile*>(file)->DropReadMapping();
      if (::ftruncate(state.fd, state.sizeBefore) != 0) ok = false;
    }
  }
  kept_.clear();
  files_.clear();
  return ok;
}

TxbUndoScope::FileState& TxbUndoScope::StateOf(TxbFile& file) {
  auto it = files_.find(&file);
  if (it != files_.end()) return it->second;
  const int64_t size = SizeOfDescriptor(file.Handle());
  if (size < 0) file.RaiseError(ErrnoToErrorCode(errno), ctx::kFileSize, file.FileName());
  return files_.emplace(&file, FileState{file.Handle(), size, size, {}}).first->second;
}

void TxbUndoScope::Keep(TxbFile& file, FileState& state, int64_t from, int64_t to) {
  to = std::min(to, state.sizeBefore);
  // Walks the ranges kept so far and keeps the gaps between them.
  auto it = state.kept.upper_bound(from);
  if (it != state.kept.begin() && std::prev(it)->second > from) --it;
  int64_t at = from;
  while (at < to) {
    const int64_t gapEnd = it == state.kept.end() ? to : std::min(to, it->first);
    if (gapEnd > at) {
      Kept k{&file, at, std::vector<uint8_t>(static_cast<size_t>(gapEnd - at))};
      const int64_t n = file.Handle() == state.fd ? file.ReadForUndo(at, k.bytes.data(), gapEnd - at)
                                                  : TxbFile::ReadFully(state.fd, at, k.bytes.data(), gapEnd - at);
      if (n != gapEnd - at)
        file.RaiseError(ErrnoToErrorCode(errno ? errno : EIO), ctx::kRead, file.FileName());
      kept_.push_back(std::move(k));
    }
    if (it == state.kept.end()) break;
    at = std::max(at, it->second);
    ++it;
  }
  // Merges [from, to) into the kept ranges.
  if (from >= to) return;
  int64_t start = from, end = to;
  auto first = state.kept.upper_bound(start);
  if (first != state.kept.begin() && std::prev(first)->second >= start) --first;
  auto last = first;
  while (last != state.kept.end() && last->first <= end) {
    start = std::min(start, last->first);
    end = std::max(end, last->second);
    ++last;
  }
  state.kept.erase(first, last);
  state.kept.emplace(start, end);
}

void TxbUndoScope::BeforeWrite(TxbFile& file, int64_t offset, int64_t count) {
  if (!gUndo || count <= 0) return;
  FileState& state = gUndo->StateOf(file);
  gUndo->Keep(file, state, offset, offset + count);
}

void TxbUndoScope::BeforeTruncate(TxbFile& file, int64_t size) {
  if (!gUndo) return;
  FileState& state = gUndo->StateOf(file);
  gUndo->Keep(file, state, size, state.sizeBefore);
}

void TxbUndoScope::AfterChange(TxbFile& file, int64_t end) {
  if (!gUndo) return;
  auto it = gUndo->files_.find(&file);
  if (it != gUndo->files_.end()) it->second.sizeAfter = std::max(it->second.sizeAfter, end);
}

void TxbUndoScope::Forget(const TxbFile& file) {
  if (!gUndo || gUndo->files_.erase(&file) == 0) return;
  auto& kept = gUndo->kept_;
  kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.file == &file; }), kept.end());
}

void TxbFile::TurnOffOsLocks() { gOsLocksOff = true; }

void TxbFile::FailChangeAfter(int64_t changes, int errnoValue) {
  gFailErrno = errnoValue;
  gChanges = 0;
  gFailAt = changes;
}

void TxbFile::DisarmFault() {
  gFailAt = -1;
  gChanges = 0;
}

int64_t TxbFile::ChangesCounted() { return gChanges.load(); }

size_t OpenFileCount() {
  std::lock_guard<std::mutex> lock(gFilesMu);
  return OpenFiles().size();
}

std::string TxbFile::AbsoluteName(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return name;
  std::string dir = cwd;
  if (dir.empty() || dir.back() != '/') dir += '/';
  std::string rel = name;
  while (rel.rfind("./", 0) == 0) rel.erase(0, 2);
  return dir + rel;
}

std::string FindFileNoCase(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return path;
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, base.c_str()) == 0) {
      found = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

namespace {

thread_local int gHolderReads = 0;

// Another open TxbFile of this process holds the file behind fd exclusively.
bool HeldExclusivelyHere(int fd, const TxbFile* self) {
  struct stat mine;
  if (::fstat(fd, &mine) != 0) return false;
  std::lock_guard<std::mutex> lock(gFilesMu);
  for (const TxbFile* f : OpenFiles()) {
    struct stat theirs;
    if (f != self && !f->IsShared() && f->IsOpen() && ::stat(f->FileName().c_str(), &theirs) == 0 &&
        theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino)
      return true;
  }
  return false;
}

}  // namespace

TxbFile::TxbHolderReadScope::TxbHolderReadScope() { ++gHolderReads; }
TxbFile::TxbHolderReadScope::~TxbHolderReadScope() { --gHolderReads; }

TxbFile::TxbFile(const std::string& fileName, bool shared, bool writable)
    : fileName_(AbsoluteName(fileName)), shared_(shared), writable_(writable) {
  struct stat st;
  existed_ = ::lstat(fileName_.c_str(), &st) == 0;  // a broken link is there: opening says why
}

TxbFile::~TxbFile() { TxbFile::Close(); }

bool TxbFile::Close() {
  if (closed_) return true;
  gatherLimit_ = 0;
  try {
    WriteGathered();  // a close in a destructor cannot report a failure
  } catch (...) {
  }
  if (lockCount_ > 0) {
    lockCount_ = 1;
    Unlock();
  }
  lastError_ = 0;
  TxbUndoScope::Forget(*this);
  {
    std::lock_guard<std::mutex> lock(gFilesMu);
    OpenFiles().erase(this);
  }
  DropReadMapping();
  ::close(fd_);  // also drops the flock and every byte-range lock of this description
  fd_ = -1;
  closed_ = true;
  position_ = 0;
  lockCount_ = 0;
  return true;
}

void TxbFile::RaiseError(int code, int context, const std::string& message) {
  RaiseEngineError(code, context, message);
}

void TxbFile::ReportErrno(int context) {
  const int e = errno;
  int code = ErrnoToErrorCode(e);
  lastError_ = code;
  if (code == 0) return;
  if (code != err::kDiskWrite) RaiseError(code, context, fileName_);
  // A failure without a name of its own: a read is no write error, and the
  // system's words say what actually happened.
  const bool reading = context == ctx::kRead || context == ctx::kOpen || context == ctx::kFileSize;
  if (reading) lastError_ = code = err::kDiskRead;
  RaiseError(code, context, fileName_ + " (" + std::strerror(e) + ")");
}

int64_t TxbFile::FileSize() {
  WriteGathered();
  lastError_ = 0;
  struct stat st;
  if (::fstat(fd_, &st) != 0) ReportErrno(ctx::kFileSize);
  return static_cast<int64_t>(st.st_size);
}

void TxbFile::Flush() {
  if (closed_) return;
  WriteGathered();
  lastError_ = 0;
  // Nothing written through this object since its last flush: its bytes are
  // on the disk already, and a build or close asks several times over.
  if (!dirty_) return;
  if (::fdatasync(fd_) != 0 && errno != EINVAL) ReportErrno(ctx::kFlush);
  dirty_ = false;
}

bool TxbFile::LockEntireFile() {
  if (!shared_) return true;
  return Lock(0, kWholeFileLength);
}

bool TxbFile::OsLock(int64_t offset, int64_t length, bool lock) {
  if (gOsLocksOff) return true;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  // A read-only descriptor cannot hold a write lock; its locks are read
  // locks, which still keep writers of other handles out.
  fl.l_type = static_cast<short>(lock ? (writable_ ? F_WRLCK : F_RDLCK) : F_UNLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  fl.l_pid = 0;
  if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
  int code = ErrnoToErrorCode(errno);
  lastError_ = code == err::kLockViolation || errno == EACCES ? err::kLockViolation : code;
  return false;
}

bool TxbFile::Lock(int64_t offset, int64_t length) {
  if (!shared_) {
    lastError_ = 0;
    ++lockCount_;
    lockOffset_ = offset;
    lockLength_ = length;
    return true;
  }
  if (lockCount_ == 0) {
    lastError_ = 0;
    lockOffset_ = offset;
    lockLength_ = length;
    if (!OsLock(offset, length, true)) return false;
    ++lockCount_;
    return true;
  }
  if (offset == lockOffset_ && length == lockLength_) {
    ++lockCount_;
    return true;
  }
  lastError_ = err::kLockViolation;
  return false;
}

bool TxbFile::Unlock() {
  if (lockCount_ <= 0) return true;
  if (lockCount_ == 1) WriteGathered();  // others may look once the lock goes
  lastError_ = 0;
  if (shared_ && lockCount_ == 1 && !closed_) {
    if (!OsLock(lockOffset_, lockLength_, false)) return false;
  }
  --lockCount_;
  return true;
}

bool TxbFile::IsExclusiveAccess() const {
  return !shared_ || (lockCount_ > 0 && lockOffset_ == 0 && lockLength_ == kWholeFileLength);
}

int64_t TxbFile::ReadFully(int fd, int64_t offset, void* buffer, int64_t count) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::pread(fd, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

void TxbFile::MapForReading() {
  DropReadMapping();
  const int64_t size = SizeOfDescriptor(fd_);
  if (size <= 0 || size > kMappedFileMax || !OnLocalFileSystem(fd_) || !InstallBusHandler()) {
    mapRefused_ = size != 0;  // an empty file may still grow
    return;
  }
  void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) {
    mapRefused_ = true;
    return;
  }
  // Random access: no read-around of neighbouring pages on a fault.
  ::madvise(p, static_cast<size_t>(size), MADV_RANDOM);
  map_ = static_cast<const uint8_t*>(p);
  mapSize_ = size;
  readsPastMap_ = 0;
}

void TxbFile::DropReadMapping() {
  if (map_) ::munmap(const_cast<uint8_t*>(map_), static_cast<size_t>(mapSize_));
  map_ = nullptr;
  mapSize_ = 0;
  smallReads_ = 0;
  readsPastMap_ = 0;
}

bool TxbFile::ReadMapped(int64_t offset, void* buffer, int64_t count) {
  if (mapRefused_ || count > kMappedReadMax || count <= 0 || offset < 0) return false;
  // A read that goes on where the last one ended belongs to a walk through
  // the file (the leaves of a tag in order): the system reads ahead for it,
  // while the mapping would take a fault for every page and keep them all.
  const bool continues = offset == lastSmallReadEnd_;
  lastSmallReadEnd_ = offset + count;
  if (continues) return false;
  if (!map_) {
    if (++smallReads_ < kSmallReadsBeforeMapping) return false;
    MapForReading();
    if (!map_) return false;
  }
  if (offset > mapSize_ - count) {
    if (++readsPastMap_ >= kReadsPastMapBeforeRemap) MapForReading();
    return false;
  }
  if (GuardedCopy(buffer, map_ + offset, static_cast<size_t>(count))) return true;
  DropReadMapping();
  mapRefused_ = true;
  return false;
}

int64_t TxbFile::ReadForUndo(int64_t offset, void* buffer, int64_t count) {
  return ReadMapped(offset, buffer, count) ? count : ReadFully(fd_, offset, buffer, count);
}

int64_t TxbFile::ReadAt(int64_t offset, void* buffer, int64_t count) {
  WriteGathered();
  lastError_ = 0;
  if (ReadMapped(offset, buffer, count)) {
    bytesMoved_ = count;
    position_ = offset + count;
    return count;
  }
  int64_t done = ReadFully(fd_, offset, buffer, count);
  if (done < 0) {
    bytesMoved_ = 0;
    ReportErrno(ctx::kRead);
    done = 0;  // an errno the engine does not count as an error: nothing read
  }
  bytesMoved_ = done;
  position_ = offset + done;
  if (done < count) lastError_ = err::kShortRead;
  return done;
}

void TxbFile::BeginGather(size_t bytes) {
  WriteGathered();
  gatherLimit_ = std::max<size_t>(bytes, 1);
  gathered_.reserve(gatherLimit_);
}

void TxbFile::EndGather() {
  gatherLimit_ = 0;
  WriteGathered();
  std::vector<uint8_t>().swap(gathered_);
}

void TxbFile::WriteGathered() {
  if (gathered_.empty()) return;
  // Emptied first: a failure is reported once, and what failed is not
  // tried again by every later call.
  std::vector<uint8_t> bytes;
  bytes.swap(gathered_);
  gathered_.reserve(gatherLimit_);
  WriteThrough(gatherOffset_, bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TxbFile::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  if (gatherLimit_ == 0 || count <= 0 || static_cast<size_t>(count) > gatherLimit_) {
    WriteGathered();
    WriteThrough(offset, buffer, count);
    return;
  }
  lastError_ = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  const int64_t end = gatherOffset_ + static_cast<int64_t>(gathered_.size());
  if (!gathered_.empty() && offset >= gatherOffset_ && offset + count <= end) {
    std::memcpy(gathered_.data() + (offset - gatherOffset_), p, static_cast<size_t>(count));
  } else if (!gathered_.empty() && offset == end && gathered_.size() + static_cast<size_t>(count) <= gatherLimit_) {
    gathered_.insert(gathered_.end(), p, p + count);
  } else {
    WriteGathered();
    gatherOffset_ = offset;
    gathered_.assign(p, p + count);
  }
  bytesMoved_ = count;
  position_ = offset + count;
  dirty_ = true;
}

void TxbFile::WriteThrough(int64_t offset, const void* buffer, int64_t count) {
  lastError_ = 0;
  TxbUndoScope::BeforeWrite(*this, offset, count);
  int64_t done = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = InjectedFault() ? -1 : ::pwrite(fd_, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      bytesMoved_ = done;
      TxbUndoScope::AfterChange(*this, offset + done);  // a partly done write still grew the file
      ReportErrno(ctx::kWrite);
    }
    done += n;
  }
  TxbUndoScope::AfterChange(*this, offset + done);
  bytesMoved_ = done;
  position_ = offset + done;
  dirty_ = true;
}

void TxbFile::Open() {
  lastError_ = 0;
  int flags = (writable_ ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  int fd = ::open(fileName_.c_str(), flags);
  if (fd < 0) ReportErrno(ctx::kOpen);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    ReportErrno(ctx::kOpen);
  }
  // The share mode: other programs that share these files take the same
  // flock, so a shared open and an exclusive one keep each other out.
  const bool holderRead = gHolderReads > 0 && shared_ && !writable_ && HeldExclusivelyHere(fd, this);
  if (!holderRead && ::flock(fd, (shared_ ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) {
      lastError_ = err::kSharingViolation;
      RaiseError(err::kSharingViolation, ctx::kOpen,
                 FormatMessage(Msg(TxbMsg::kFileIsOpenByAnotherProcess), {fileName_}));
    }
    errno = e;
    ReportErrno(ctx::kOpen);
  }
  fd_ = fd;
  position_ = 0;
  closed_ = false;
  std::lock_guard<std::mutex> lock(gFilesMu);
  OpenFiles().insert(this);
}

void TxbFile::Create() {
  lastError_ = 0;
  if (!closed_) Close();
  int fd = InjectedFault() ? -1 : ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) ReportErrno(ctx::kCreate);
  ::close(fd);
  Open();
  dirty_ = true;  // a file cut to nothing is a change to sync
}

void TxbFile::Truncate(int64_t size) {
  WriteGathered();
  lastError_ = 0;
  if (!writable_ || !IsExclusiveAccess()) {
    lastError_ = err::kAccessDenied;
    RaiseError(err::kAccessDenied, ctx::kTruncate, fileName_);
  }
  TxbUndoScope::BeforeTruncate(*this, size);
  if (size < mapSize_) DropReadMapping();
  if (InjectedFault() || ::ftruncate(fd_, size) != 0) ReportErrno(ctx::kTruncate);
  TxbUndoScope::AfterChange(*this, size);
  position_ = size;
  dirty_ = true;
}

bool TxbFile::Rename(const std::string& newName) {
  lastError_ = 0;
  WriteGathered();
  Close();
  std::string target = AbsoluteName(newName);
  bool ok = ::rename(fileName_.c_str(), target.c_str()) == 0;
  int e = errno;
  if (ok) fileName_ = target;
  Open();
  if (!ok) {
    errno = e;
    ReportErrno(ctx::kRename);
  }
  return ok;
}

}  // namespace kelmora
