/*
 * Shared steps for rewriting a table. OpenForRewrite opens the old table and checks it;
 * FinishRewrite builds tags over the new table and collects every move in a TxbRewritePlan, which
 * swaps them in at once. TxbRunPhase throttles progress reports for one phase.
 */
#include "tools/table_rewrite.h"

#include <unistd.h>

#include <algorithm>

#include "engine/file/errors.h"
#include "engine/file/work_folder.h"
#include "indexes/index_file.h"
#include "indexes/index_tag.h"

namespace kelmora {

// Only '/' counts as a separator: "data/t.dbf" gives "data", and "t.dbf" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::unique_ptr<TxbFox> OpenForRewrite(const std::string& path, const TxbToolRun& run) {
  auto table = std::make_unique<TxbFox>(path, false, true, run.password, true);
  if (table->IsDbaseLevel7()) throw ExbTableError("Visual dBase not supported", err::kMessageOnly);
  if (table->IsContainerMember())
    throw ExbTableError("A table bound to a database container cannot be rewritten here", err::kMessageOnly);
  // A FindIndexSlot result of 0 means the file is not open yet, so an index that is already open
  // is not opened twice.
  for (const auto& f : run.indexFiles)
    if (table->FindIndexSlot(table->ResolveIndexFile(f)) == 0) table->OpenIndex(f, true);  // the production index is open
  table->RequireWritableIndexes();
  const std::string folder = FolderOf(table->FileName());
  // The folders compare as strings, so every open index file needs the same folder text as the
  // table.
  for (int slot = 1; slot <= TxbHandler::kMaxIndexFiles; ++slot)
    if (TxbIndexFile* f = table->IndexFile(slot); f && FolderOf(f->File()->FileName()) != folder)
      throw ExbTableError("Index file " + f->File()->FileName() + " does not lie beside the table",
                          err::kMessageOnly);
  if (run.progress) table->SetProgressCallback(run.progress);
  return table;
}

void TxbRewritePlan::Remove(const std::string& original) {
  // An original that does not exist adds no move.
  if (::access(original.c_str(), F_OK) != 0) return;
  // A move into the work folder: the swap makes it with the others, all
  // or none, and the folder takes the file away when it goes.
  moves_.emplace_back(original, work_.Path() + "/removed-" + std::to_string(removed_++) + "-" + BaseNameOf(original));
}

void TxbRewritePlan::Swap() { work_.Swap(moves_); }

void FinishRewrite(TxbFox& old, const std::string& newTable, const TxbSavedTags& saved,
                   const std::vector<std::string>& oldFiles, TxbWorkFolder& work, TxbRewritePlan& plan,
                   const TxbToolRun& run, std::vector<TxbTagFailure>& failed) {
  plan.Replace(newTable, old.FileName());
  {
    // fresh lives only in this block, so it is flushed and closed before the swap moves its files.
    TxbFox fresh(newTable, false, true, old.ReadPassword(), false);
    if (run.progress) fresh.SetProgressCallback(run.progress);
    fresh.SetProductionIndexFlag(false);  // set again by the compound files the rebuild makes
    // Each rebuilt index file is placed beside the work folder's other files, and each built file
    // replaces its original.
    TxbSavedTags::Result rebuilt = saved.Recreate(fresh, [&](const std::string& f) { return work.Beside(f); });
    for (const auto& [built, original] : rebuilt.built) plan.Replace(built, original);
    // Files whose every tag was left out or refused describe the old table only.
    for (const auto& original : oldFiles)
      if (std::none_of(rebuilt.built.begin(), rebuilt.built.end(), [&](const auto& b) { return b.second == original; }))
        plan.Remove(original);
    failed.insert(failed.end(), rebuilt.failures.begin(), rebuilt.failures.end());
    fresh.Flush();
  }
  // The old table's index files must be closed before the swap can move them.
  old.CloseAllIndexes();
  plan.Swap();
}

TxbRunPhase::TxbRunPhase(const TxbToolRun& run, TxbProgressStage stage, int64_t total)
    : run_(run), stage_(stage), interval_(std::max<int64_t>(1, total / 200)) {
  if (run_.progress) run_.progress(TxbProgressStage::kBegin, PhaseValue(stage), total);
}

void TxbRunPhase::Step(int64_t done) {
  // Reports at done 0, then only once done reaches the next mark.
  if (!run_.progress || done < next_) return;
  next_ = done + interval_;
  run_.progress(stage_, done, 0);
}

void TxbRunPhase::Done() {
  if (run_.progress) run_.progress(TxbProgressStage::kEnd, 0, 0);
}

}  // namespace kelmora
