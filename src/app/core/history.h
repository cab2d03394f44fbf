#pragma once
// The history of visited folders: a Visual FoxPro free table Kelmora.dbf
// with Kelmora.fpt and Kelmora.cdx (tags DIRECTORY on UPPER(DIRECTORY) and
// COUNTER on COUNTER) in the service directory, written by our engine so
// other xBase programs read it too. Folder paths keep their case: two folders
// that differ only in case are two entries, and a folder is dropped only when
// it truly does not exist.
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

  // Records a visit: counter + 1 for a known folder, else a new entry.
  // The same folder as the last recorded one, or skipFolder, is not counted.
  void Visit(const std::string& folder, const std::string& skipFolder = {});
  std::vector<TkmHistoryEntry> Entries() const;  // in COUNTER order
  bool Remove(const std::string& folder);
  std::string LastFolder() const;  // the most recently recorded folder, empty when none

  // At exit: reopens exclusively, removes entries whose folder does not
  // exist (keep(folder) false), packs, closes.
  void CleanUp(const std::function<bool(const std::string&)>& keep);
  void Close();

  const std::string& TableFile() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Loads the history on a thread of its own; the window waits on the future
// at its first activation. The future rethrows EkmHistoryError.
std::future<void> LoadHistoryInBackground(TkmHistory& history, std::string seedFolder,
                                          std::vector<std::string> olderHistoryFolders = {});

}  // namespace kelmora
