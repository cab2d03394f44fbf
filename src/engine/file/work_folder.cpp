#include "engine/file/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "engine/file/errors.h"
#include "engine/file/file.h"

namespace kelmora {

namespace {

constexpr char kFolderPrefix[] = ".kelmora-work-";
constexpr char kManifest[] = "/manifest";
constexpr char kManifestDraft[] = "/manifest.part";
constexpr char kManifestMagic[] = "kelmora-swap 1\n";

// One rename of a swap: fresh takes original's place; the original, when
// it exists, first moves to keep (empty when there is none).
struct Move {
  std::string fresh, original, keep;
};

std::function<void(int)>& SwapStepHook() {
  static std::function<void(int)> hook;
  return hook;
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Contents (or, for a folder, its entries) on disk; false when the system
// could not say so.
bool SyncPath(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  ::close(fd);
  return ok;
}

void RemoveTree(const std::string& path) {
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string full = path + "/" + name;
      struct stat st;
      if (::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        RemoveTree(full);
      else
        ::unlink(full.c_str());
    }
    ::closedir(d);
  }
  ::rmdir(path.c_str());
}

// The folders the moves touch, synced so the renames themselves last.
void SyncFolders(const std::vector<Move>& moves) {
  std::set<std::string> folders;
  for (const auto& m : moves) {
    folders.insert(DirectoryOf(m.original));
    folders.insert(DirectoryOf(m.fresh));
  }
  for (const auto& f : folders) SyncPath(f);
}

// The manifest: a line naming the format, then three NUL-terminated paths
// per move (no path can hold a NUL).
std::string EncodeManifest(const std::vector<Move>& moves) {
  std::string text = kManifestMagic;
  for (const auto& m : moves) {
    for (const std::string* p : {&m.fresh, &m.original, &m.keep}) {
      text += *p;
      text += '\0';
    }
  }
  return text;
}

enum class ManifestState { kAbsent, kRead, kUnreadable };

ManifestState ReadManifest(const std::string& folder, std::vector<Move>& moves) {
  int fd = ::open((folder + kManifest).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ManifestState::kAbsent : ManifestState::kUnreadable;
  std::string text;
  char buf[4096];
  int64_t got;
  while ((got = TxbFile::ReadFully(fd, static_cast<int64_t>(text.size()), buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(got));
  ::close(fd);
  const std::string magic = kManifestMagic;
  if (got < 0 || text.compare(0, magic.size(), magic) != 0) return ManifestState::kUnreadable;
  std::vector<std::string> fields;
  size_t at = magic.size();
  while (at < text.size()) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) return ManifestState::kUnreadable;
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() % 3 != 0) return ManifestState::kUnreadable;
  // Every path must lie in the folder or beside it, where this engine puts
  // them: whatever a damaged manifest says, recovery moves nothing else.
  const std::string parent = DirectoryOf(folder);
  auto placed = [&](const std::string& p) {
    if (p.empty() || p.find("/..") != std::string::npos || p.find("/./") != std::string::npos) return false;
    return DirectoryOf(p) == parent || p.rfind(folder + "/", 0) == 0;
  };
  for (size_t i = 0; i < fields.size(); i += 3) {
    Move m{fields[i], fields[i + 1], fields[i + 2]};
    if (!placed(m.fresh) || !placed(m.original) || !(m.keep.empty() || placed(m.keep)))
      return ManifestState::kUnreadable;
    moves.push_back(std::move(m));
  }
  return ManifestState::kRead;
}

// Makes the moves not yet made; true when every one is.
bool FinishMoves(const std::vector<Move>& moves) {
  for (const auto& m : moves) {
    if (!Exists(m.fresh)) continue;  // this one was made
    if (!m.keep.empty() && Exists(m.original) && !Exists(m.keep) && ::rename(m.original.c_str(), m.keep.c_str()) != 0)
      return false;
    if (::rename(m.fresh.c_str(), m.original.c_str()) != 0) return false;
  }
  SyncFolders(moves);
  return true;
}

void RecoverFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // A live operation holds the lock: its folder is none of our business.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    std::vector<Move> moves;
    switch (ReadManifest(folder, moves)) {
      case ManifestState::kAbsent: RemoveTree(folder); break;  // the swap never began: partial files only
      case ManifestState::kRead:
        if (FinishMoves(moves)) RemoveTree(folder);
        break;
      case ManifestState::kUnreadable: break;  // kept for a person to look at rather than guessed at
    }
  }
  ::close(fd);
}

}  // namespace

TxbWorkFolder::TxbWorkFolder(const std::string& besidePath) {
  std::string pattern = DirectoryOf(besidePath) + "/" + kFolderPrefix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) RaiseEngineError(ErrnoToErrorCode(errno), ctx::kCreate, pattern);
  path_ = buf.data();
  lockFd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    if (lockFd_ >= 0) ::close(lockFd_);
    ::rmdir(path_.c_str());
    RaiseEngineError(ErrnoToErrorCode(e), ctx::kCreate, path_);
  }
}

TxbWorkFolder::~TxbWorkFolder() {
  // A manifest still here means a swap could neither finish nor be undone:
  // the folder holds files the next open needs to finish it.
  if (!Exists(path_ + kManifest)) RemoveTree(path_);
  ::close(lockFd_);
}

std::string TxbWorkFolder::Beside(const std::string& original) const { return path_ + "/" + BaseNameOf(original); }

void TxbWorkFolder::SetSwapStepHook(std::function<void(int)> hook) { SwapStepHook() = std::move(hook); }

void TxbWorkFolder::Swap(const std::vector<std::pair<std::string, std::string>>& newToOld) {
  const std::string oldDir = path_ + "/.old";
  if (::mkdir(oldDir.c_str(), 0700) != 0 && errno != EEXIST)
    RaiseEngineError(ErrnoToErrorCode(errno), ctx::kCreate, oldDir);
  std::vector<Move> moves;
  int n = 0;
  for (const auto& [fresh, original] : newToOld) {
    std::string keep = Exists(original) ? oldDir + "/" + std::to_string(n++) + "-" + BaseNameOf(original) : "";
    moves.push_back({fresh, original, keep});
    if (!SyncPath(fresh)) RaiseEngineError(ErrnoToErrorCode(errno), ctx::kFlush, fresh);
  }

  // The manifest is what makes the operation happen: once it is on disk
  // the next open finishes the moves, before it nothing has moved.
  {
    TxbFile manifest(path_ + kManifestDraft, false, true);
    manifest.Create();
    const std::string text = EncodeManifest(moves);
    manifest.WriteAt(0, text.data(), static_cast<int64_t>(text.size()));
    manifest.Flush();
  }
  if (::rename((path_ + kManifestDraft).c_str(), (path_ + kManifest).c_str()) != 0 || !SyncPath(path_))
    RaiseEngineError(ErrnoToErrorCode(errno), ctx::kRename, path_ + kManifest);

  size_t kept = 0, placed = 0;  // moves whose original went aside, whose new file went in
  auto fail = [&](const std::string& what) {
    const int e = errno;
    bool undone = true;
    for (size_t i = std::max(kept, placed); i-- > 0;) {
      const Move& m = moves[i];
      if (i < placed) undone = ::rename(m.original.c_str(), m.fresh.c_str()) == 0 && undone;
      if (i < kept && !m.keep.empty()) undone = ::rename(m.keep.c_str(), m.original.c_str()) == 0 && undone;
    }
    // Undone: the manifest goes, so nothing is redone. Not undone: it stays
    // and the next open finishes the swap instead.
    if (undone) ::unlink((path_ + kManifest).c_str());
    SyncFolders(moves);
    RaiseEngineError(ErrnoToErrorCode(e), ctx::kRename, what);
  };
  int step = 0;
  for (const auto& m : moves) {
    if (!m.keep.empty()) {
      if (SwapStepHook()) SwapStepHook()(step++);
      if (::rename(m.original.c_str(), m.keep.c_str()) != 0) fail(m.original);
    }
    ++kept;
    if (SwapStepHook()) SwapStepHook()(step++);
    if (::rename(m.fresh.c_str(), m.original.c_str()) != 0) fail(m.original);
    ++placed;
  }
  SyncFolders(moves);
  ::unlink((path_ + kManifest).c_str());
}

namespace {

std::vector<std::string> FoldersBeside(const std::string& path) {
  const std::string dir = DirectoryOf(TxbFile::AbsoluteName(path));
  std::vector<std::string> folders;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind(kFolderPrefix, 0) == 0) folders.push_back(dir + "/" + e->d_name);
    ::closedir(d);
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

bool HasEntries(const std::string& dir) {
  bool any = false;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") any = true;
    ::closedir(d);
  }
  return any;
}

}  // namespace

void TxbWorkFolder::RecoverBeside(const std::string& path) {
  for (const auto& f : FoldersBeside(path)) RecoverFolder(f);
}

std::vector<TxbWorkFolder::Leftover> TxbWorkFolder::InspectBeside(const std::string& path) {
  std::vector<Leftover> found;
  for (const auto& folder : FoldersBeside(path)) {
    Leftover l{folder};
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      l.state = Leftover::State::kDamaged;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      l.state = Leftover::State::kLive;
    } else {
      std::vector<Move> moves;
      switch (ReadManifest(folder, moves)) {
        // Swap keeps the old files in ".old" until every new one is in
        // place and puts them back when it gives up: old files there and no
        // manifest mean it had finished.
        case ManifestState::kAbsent:
          l.state = HasEntries(folder + "/.old") ? Leftover::State::kFinished : Leftover::State::kUnfinished;
          break;
        case ManifestState::kRead:
          l.state = Leftover::State::kToFinish;
          for (const auto& m : moves) l.files.push_back(m.original);
          break;
        case ManifestState::kUnreadable: l.state = Leftover::State::kDamaged; break;
      }
    }
    if (fd >= 0) ::close(fd);
    found.push_back(std::move(l));
  }
  return found;
}

}  // namespace kelmora
