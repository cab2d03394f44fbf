#pragma once
// The steps the table tools share when they replace a table by a new one:
// opening the old table exclusively with its index files, listing its
// tags, building the tags again over the new table in the work folder, and
// listing the moves that put every new file in place.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/handler/fox.h"
#include "engine/handler/index_files.h"
#include "tools/saved_tags.h"
#include "tools/tool_run.h"

namespace kelmora {

class TxbWorkFolder;

// The old table: exclusive, writable, with its production index and the
// run's index files open, progress passed on to the run's hook. Refuses
// what no tool rewrites: dBase level 7 tables, tables bound to a database
// container, index files it cannot write or that lie in another folder.
std::unique_ptr<TxbFox> OpenForRewrite(const std::string& path, const TxbToolRun& run);

// Moves for TxbWorkFolder::Swap, and old files that go without a successor
// (moved into the work folder, which is removed with them).
class TxbRewritePlan {
 public:
  explicit TxbRewritePlan(TxbWorkFolder& work) : work_(work) {}
  void Replace(const std::string& fresh, const std::string& original) { moves_.emplace_back(fresh, original); }
  void Remove(const std::string& original);
  // Puts everything in place (see TxbWorkFolder::Swap).
  void Swap();

 private:
  TxbWorkFolder& work_;
  std::vector<std::pair<std::string, std::string>> moves_;
  int removed_ = 0;
};

// The last steps of every rewrite: the new table (complete in the work
// folder, with the old table's password) takes the old one's place, its
// tags built anew from saved into the work folder, everything swapped in
// at once. Each of oldFiles (the old table's index files) that ends up
// without tags goes with the swap. Tags the new table refuses are added to
// failed.
void FinishRewrite(TxbFox& old, const std::string& newTable, const TxbSavedTags& saved,
                   const std::vector<std::string>& oldFiles, TxbWorkFolder& work, TxbRewritePlan& plan,
                   const TxbToolRun& run, std::vector<TxbTagFailure>& failed);

// The directory part of a path, and the name after it.
std::string FolderOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

// Reports one phase to the run's hook (when there is one).
class TxbRunPhase {
 public:
  TxbRunPhase(const TxbToolRun& run, TxbProgressStage stage, int64_t total);
  void Step(int64_t done);
  void Done();

 private:
  const TxbToolRun& run_;
  TxbProgressStage stage_;
  int64_t interval_;
  int64_t next_ = 0;
};

}  // namespace kelmora
