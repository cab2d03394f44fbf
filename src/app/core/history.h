#pragma once
// The history of visited folders: a Visual FoxPro free table Kelmora.dbf
// with Kelmora.fpt and Kelmora.cdx (tags DIRECTORY on UPPER(DIRECTORY) and
// COUNTER on COUNTER) in the service directory, written by our engine so
// other xBase programs read it too. Folder paths keep their case: two folders
// that differ only in case are two entries, and a folder is dropped only when
// it truly does not exist.
//
// DIRECTORY is a character field of 64 in code page 1252. A path that does
// not fit it exactly (longer than 64, characters outside 1252 or bytes that
// are no UTF-8, trailing blanks) keeps a readable stand-in there (first 20
// characters, " ... ", last 39; '?' for a character 1252 lacks), FLAG 1, and
// the full path in the memo DIRECTORY2: in code page 1252 when it has every
// character, else as the path's own bytes behind a UTF-8 byte order mark.
// Lookups always compare the full path.
//
// Threads: Load may run on a loader thread; after it returns, one thread at
// a time uses the object (the user-interface thread).

#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelmora {

// Shown with a line break and the path when a folder of the history (or of
// the tree) cannot be entered.
inline constexpr const char* kDirectoryNotFound = "Directory not found:";

// The history's form of a folder: no trailing '/' (the root stays "/"); the
// case and everything else are kept.
std::string HistoryFolderName(std::string folder);
// True only when the folder truly does not exist: nothing is there, a part
// of the path is no folder, or a file stands in its place. A folder that
// cannot be examined (no permission, an I/O error) is not gone.
bool FolderIsGone(const std::string& folder);
// True for a folder on a network file system (NFS, SMB/CIFS, sshfs and
// other FUSE network mounts) or on optical media: the history leaves those
// out unless the user keeps network history.
bool FolderIsRemote(const std::string& folder);

// Whether a folder stays in the history at exit: it must not be gone, and
// a remote one stays only when the user keeps network history.
bool HistoryKeeps(const std::string& folder, bool keepNetHistory);

// A start-up failure of the history, with the program's message and the
// exit code the program ends with (0: show the message and go on).
class EkmHistoryError : public std::runtime_error {
 public:
  EkmHistoryError(const std::string& message, int exitCode) : std::runtime_error(message), exitCode_(exitCode) {}
  int ExitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

struct TkmHistoryEntry {
  std::string folder;  // the full path, as visited
  int counter = 0;
};

class TkmHistory {
 public:
  explicit TkmHistory(std::string serviceFolder);
  ~TkmHistory();

  // Creates the table when missing, rebuilds a missing or broken index,
  // copies an older history from the given folders when empty, else seeds
  // one entry (seedFolder). Raises EkmHistoryError.
  void Load(const std::string& seedFolder, const std::vector<std::string>& olderHistoryFolders = {});
  bool IsOpen() const;

  // Records a visit: counter + 1 for a known folder (at most 999999), else
  // a new entry. The same folder as the last recorded one, or skipFolder, is
  // not counted; neither is an empty name or a visit while the table is closed.
  // Raises the table's errors (a record another program holds locked).
  void Visit(const std::string& folder, const std::string& skipFolder = {});
  std::vector<TkmHistoryEntry> Entries() const;  // in COUNTER order
  bool Remove(const std::string& folder);  // false when not in the history
  // The folder recorded last in this run, else the entry appended last;
  // empty when none.
  std::string LastFolder() const;
  // The entry appended last whose folder is still there (where to start
  // after a bad argument); empty when none is.
  std::string LastExistingFolder() const;

  // At exit: reopens exclusively, removes entries whose folder does not
  // exist (keep(folder) false; without keep, FolderIsGone decides), packs,
  // closes. When another program holds the table, the entries are removed
  // in shared use and the pack waits for a later exit.
  void CleanUp(const std::function<bool(const std::string&)>& keep = {});
  void Close();

  const std::string& TableFile() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Loads the history on a thread of its own; the window waits on the future
// at its first activation, and history must outlive it. The future rethrows
// EkmHistoryError.
std::future<void> LoadHistoryInBackground(TkmHistory& history, std::string seedFolder,
                                          std::vector<std::string> olderHistoryFolders = {});

}  // namespace kelmora
