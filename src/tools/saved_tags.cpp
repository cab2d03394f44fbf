#include "tools/saved_tags.h"

#include <algorithm>

#include "engine/file/errors.h"
#include "engine/file/progress.h"
#include "engine/handler/handler.h"
#include "indexes/index_file.h"
#include "indexes/index_tag.h"

namespace kelmora {

std::string TxbTagFailure::Text() const { return "Unable to create Index Tag " + tag + ": " + message; }

TxbSavedTags TxbSavedTags::Save(const TxbHandler& table) {
  TxbSavedTags saved;
  saved.activeTag_ = table.ActiveTag() ? table.ActiveTagName() : std::string();
  for (int n = 1; n <= table.TagCount(); ++n) {
    const TxbIndexTag* tag = table.TagByNumber(n);
    if (!tag || !tag->File()) continue;
    // A file opened by a bare name is kept by its full path: the caller
    // builds beside it and swaps by it.
    saved.tags_.push_back({table.IndexPath(tag->File()->FileName()), DescribeTag(*tag)});
  }
  return saved;
}

std::vector<std::string> TxbSavedTags::Files() const {
  std::vector<std::string> files;
  for (const auto& t : tags_)
    if (std::find(files.begin(), files.end(), t.file) == files.end()) files.push_back(t.file);
  return files;
}

TxbSavedTags::Result TxbSavedTags::Recreate(TxbHandler& table,
                                            const std::function<std::string(const std::string&)>& target) const {
  Result result;
  // Built files in the order of their originals; a file of the old table
  // whose tags all fail has no successor.
  std::vector<std::pair<std::string, std::string>> built;  // (new, original)
  const TxbTableState stateWas = table.State();
  // Builds see every record, as the old index did, whatever is shown.
  table.SetState(TxbTableState::kBuildingIndex);
  try {
    for (const auto& saved : tags_) {
      const TxbTagDefinition& d = saved.tag;
      // Where the engine puts the tag: a Visual FoxPro or dBase IV table
      // keeps its compound tags in its own structural file whatever name is given.
      const std::string wanted = target(saved.file);
      try {
        const std::string path = table.ResolveIndexFile(wanted);
        table.CreateIndex(wanted, d.name, d.collation, d.descending ? 1 : 0, !d.unique, d.forExpression, d.key);
        if (std::none_of(built.begin(), built.end(), [&](const auto& b) { return b.second == saved.file; }))
          built.emplace_back(path, saved.file);
      } catch (const ExbCancelled&) {
        throw;
      } catch (const ExbEngineError& e) {
        if (e.code() < 1000) throw;  // the system refused: nothing about this tag
        result.failures.push_back({saved.file, d.name, e.what()});
      }
    }
  } catch (...) {
    table.CloseAllIndexes();
    table.SetState(stateWas);
    throw;
  }
  table.CloseAllIndexes();
  table.SetState(stateWas);
  result.built = std::move(built);
  for (const std::string& f : Files())
    if (std::none_of(result.built.begin(), result.built.end(), [&](const auto& b) { return b.second == f; }))
      result.empty.push_back(f);
  return result;
}

}  // namespace kelmora
