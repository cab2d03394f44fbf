#include "tools/table_rewrite.h"

#include <unistd.h>

#include <algorithm>

#include "engine/file/errors.h"
#include "engine/file/work_folder.h"
#include "indexes/index_file.h"
#include "indexes/index_tag.h"

namespace kelmora {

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
  for (const auto& f : run.indexFiles)
    if (table->FindIndexSlot(table->ResolveIndexFile(f)) == 0) table->OpenIndex(f, true);  // the production index is open
  table->RequireWritableIndexes();
  const std::string folder = FolderOf(table->FileName());
  for (int slot = 1; slot <= TxbHandler::kMaxIndexFiles; ++slot)
    if (TxbIndexFile* f = table->IndexFile(slot); f && FolderOf(f->File()->FileName()) != folder)
      throw ExbTableError("Index file " + f->File()->FileName() + " does not lie beside the table",
                          err::kMessageOnly);
  if (run.progress) table->SetProgressCallback(run.progress);
  return table;
}

std::vector<TxbSavedIndex> SaveIndexes(const TxbHandler& table) {
  std::vector<TxbSavedIndex> saved;
  for (int slot = 1; slot <= TxbHandler::kMaxIndexFiles; ++slot) {
    TxbIndexFile* f = table.IndexFile(slot);
    if (!f) continue;
    TxbSavedIndex s{f->File()->FileName(), {}};
    for (size_t t = 0; t < f->TagCount(); ++t) s.tags.push_back(DescribeTag(*f->TagAt(t)));
    saved.push_back(std::move(s));
  }
  return saved;
}

void TxbRewritePlan::Remove(const std::string& original) {
  if (::access(original.c_str(), F_OK) != 0) return;
  // A move into the work folder: the swap makes it with the others, all
  // or none, and the folder takes the file away when it goes.
  moves_.emplace_back(original, work_.Path() + "/removed-" + std::to_string(removed_++) + "-" + BaseNameOf(original));
}

void TxbRewritePlan::Swap() { work_.Swap(moves_); }

void RebuildIndexes(TxbFox& fresh, const std::vector<TxbSavedIndex>& saved, TxbWorkFolder& work,
                    TxbRewritePlan& plan, std::vector<TxbTagNote>& failed) {
  fresh.SetState(TxbTableState::kBuildingIndex);
  for (const auto& s : saved) {
    const std::string target = work.Beside(s.path);
    int built = 0;
    for (const auto& t : s.tags) {
      try {
        fresh.CreateIndex(target, t.name, t.collation, t.descending ? 1 : 0, !t.unique, t.forExpression, t.key,
                          false);
        ++built;
      } catch (const ExbCancelled&) {
        throw;
      } catch (const ExbEngineError& e) {
        // Only what the new table's contents refuse; the system's failures end the work.
        if (e.code() < 1000) throw;
        failed.push_back({BaseNameOf(s.path), t.name, e.what()});
      }
    }
    fresh.CloseAllIndexes();
    if (built > 0)
      plan.Replace(target, s.path);
    else
      plan.Remove(s.path);
  }
  fresh.SetState(TxbTableState::kBrowse);
}

void FinishRewrite(TxbFox& old, const std::string& newTable, const std::vector<TxbSavedIndex>& saved,
                   TxbWorkFolder& work, TxbRewritePlan& plan, const TxbToolRun& run, std::vector<TxbTagNote>& failed) {
  plan.Replace(newTable, old.FileName());
  {
    TxbFox fresh(newTable, false, true, old.ReadPassword(), false);
    if (run.progress) fresh.SetProgressCallback(run.progress);
    fresh.SetProductionIndexFlag(false);  // set again by the compound files the rebuild makes
    RebuildIndexes(fresh, saved, work, plan, failed);
    fresh.Flush();
  }
  old.CloseAllIndexes();
  plan.Swap();
}

TxbRunPhase::TxbRunPhase(const TxbToolRun& run, TxbProgressStage stage, int64_t total)
    : run_(run), stage_(stage), interval_(std::max<int64_t>(1, total / 200)) {
  if (run_.progress) run_.progress(TxbProgressStage::kBegin, PhaseValue(stage), total);
}

void TxbRunPhase::Step(int64_t done) {
  if (!run_.progress || done < next_) return;
  next_ = done + interval_;
  run_.progress(stage_, done, 0);
}

void TxbRunPhase::Done() {
  if (run_.progress) run_.progress(TxbProgressStage::kEnd, 0, 0);
}

}  // namespace kelmora
