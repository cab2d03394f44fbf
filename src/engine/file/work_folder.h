#pragma once
// TxbWorkFolder: where table maintenance builds its new files, and how it
// puts them in place so that a crash at any moment leaves either the old
// files or the new ones.
//
// The folder lies beside the table (so renames stay on one file system)
// and its files carry the names of the ones they replace. Swap first
// writes a manifest of the moves it is about to make and syncs it; from
// then on the operation counts as done, and the renames follow, each old
// file kept in the folder until the end. The process holds a lock on the
// folder for its lifetime, so another process can tell a live folder from
// one whose owner died. RecoverBeside, called whenever a table is opened,
// takes such dead folders: with a manifest it finishes the moves (every new
// file was complete and synced before the manifest was written), without
// one it throws the partial files away; a manifest it cannot read, or one
// that names files other than in the folder or beside it (an index file in
// another folder), leaves the folder for a person to look at. The folder
// and whatever is left in it go when the object does.
// The maintenance operations themselves are TxbHandler's (handler.h).

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelmora {

class TxbWorkFolder {
 public:
  explicit TxbWorkFolder(const std::string& besidePath);
  ~TxbWorkFolder();
  TxbWorkFolder(const TxbWorkFolder&) = delete;
  TxbWorkFolder& operator=(const TxbWorkFolder&) = delete;

  // The path in the folder for a file that will replace original.
  std::string Beside(const std::string& original) const;
  // (new file, original path) pairs, in order; the new file takes the
  // original's place, an original that exists is kept until all moved. A
  // new file may also be an existing file elsewhere (a rename): it then
  // moves to the original path, which must not exist. Raises the rename
  // error after undoing the renames already made.
  void Swap(const std::vector<std::pair<std::string, std::string>>& newToOld);
  const std::string& Path() const { return path_; }

  // Finishes or throws away what interrupted operations left in the work
  // folders beside path (a table, or a file in the same folder). Folders
  // still held by a live process are left alone. Best effort: a folder that
  // cannot be finished stays for the next open.
  static void RecoverBeside(const std::string& path);
  // What RecoverBeside would find beside path, looked at without changing
  // anything, so that a caller can tell the user first.
  struct Leftover {
    enum class State {
      kLive,        // a running process works in it: left alone
      kToFinish,    // its swap had begun: the new files are put in place
      kUnfinished,  // its swap never began: the table is as it was, the partial new files go
      kFinished,    // its swap was complete: only the old files are left, and go
      kDamaged,     // its manifest cannot be read: kept for a person to look at
    };
    std::string folder;
    State state = State::kUnfinished;
    std::vector<std::string> files;  // kToFinish: the paths the swap puts new files at
  };
  static std::vector<Leftover> InspectBeside(const std::string& path);
  // Tests only: called with 0, 1, 2... before every rename Swap makes, so a
  // test can end the process at each step as a crash would.
  static void SetSwapStepHook(std::function<void(int)> hook);

 private:
  std::string path_;
  int lockFd_ = -1;
};

}  // namespace kelmora
