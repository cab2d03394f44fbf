/*
 * Reads small settings files whole and replaces them by writing a synced temporary file beside the
 * target and renaming it over the target, so a reader sees either the old contents or the new.
 * UpdateFileAtomically joins the two steps. It takes an exclusive flock on the folder of the
 * resolved target, reads the file, lets the caller's edit compute new bytes, and writes them
 * atomically. The lock is released when it returns. Symbolic links are resolved before writing, so
 * the linked-to file is rewritten and the link stays. Failures come back as strerror text in the
 * error argument.
 */
#include "settings/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kelmora {

std::string LastSystemError() { return std::strerror(errno); }

TkmReadResult ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means a part of the path is a file, so the file cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return TkmReadResult::kMissing;
    error = LastSystemError();
    return TkmReadResult::kFailed;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read of 0 bytes is end of file; EINTR is retried rather than treated as a failure.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = LastSystemError();  // EISDIR lands here: open() takes a folder
      ::close(fd);
      // Cleared so that a failed read never hands back partial contents.
      bytes.clear();
      return TkmReadResult::kFailed;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return TkmReadResult::kRead;
}

namespace {

// The file a rename must replace: the target of a symbolic link, so that a
// settings file kept elsewhere through a link is updated, not unlinked.
std::string RealTarget(const std::string& path) {
  struct stat st;
  // A path that is not a link, or that cannot be examined, is used as given.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  // A dangling link fails realpath and falls back to the path itself, so the rename then replaces
  // the link.
  if (::realpath(path.c_str(), resolved)) return resolved;
  return path;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked; the loop resumes from where the last call stopped.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// An exclusive flock() on a folder for the life of the object. Best effort:
// where the folder cannot be opened or locked, work goes on unlocked.
class TFolderLock {
 public:
  explicit TFolderLock(const std::string& file) {
    const size_t slash = file.find_last_of('/');
    // Examples: "a/b.ini" locks "a", "b.ini" locks ".", "/b.ini" locks "/".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only EINTR is retried; any other flock failure leaves the work unlocked.
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~TFolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

bool UpdateFileAtomically(const std::string& path, const TkmFileEdit& edit, mode_t newMode, std::string& error) {
  // The lock object lives to the end of the function, so the read, the edit and the write all
  // happen under it.
  const TFolderLock lock(RealTarget(path));
  std::string bytes, readError;
  const TkmReadResult read = ReadWholeFile(path, bytes, readError);
  const std::optional<std::string> changed = edit(read, bytes, readError);
  error.clear();
  // A nullopt from edit counts as success with no write; error is cleared first so a read failure
  // the edit already handled is not reported.
  return !changed || WriteFileAtomically(path, *changed, newMode, error);
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t newMode, std::string& error) {
  error.clear();
  const std::string target = RealTarget(path);
  struct stat st;
  // An existing file keeps its permission and special bits (masked with 07777).
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : newMode;
  // The temporary file sits in the target's folder, so the rename stays on one file system, where
  // it is atomic.
  std::string temp = target + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = LastSystemError();
    return false;
  }
  // fchmod runs before any byte is written, and fsync runs before the rename, so the new name only
  // ever points at complete data.
  const bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  if (!ok) error = LastSystemError();
  // A close error is recorded only when nothing failed before, so the first failure's reason is
  // kept.
  if (::close(fd) != 0 && ok) error = LastSystemError();
  if (ok && error.empty() && ::rename(temp.c_str(), target.c_str()) == 0) return true;
  if (error.empty()) error = LastSystemError();
  ::unlink(temp.c_str());
  return false;
}

}  // namespace kelmora
