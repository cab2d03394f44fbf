#include "cli/cli_index.h"

#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/handler/fox.h"
#include "indexes/index_file.h"
#include "indexes/index_tag.h"

namespace kelmora::cli {

std::vector<std::string> IndexNames(const Args& args) {
  std::vector<std::string> names;
  std::string list = args.Get("index");
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

std::unique_ptr<TxbFox> OpenIndexedTable(const std::string& path, const Args& args, const IndexedOpen& how) {
  auto t = std::make_unique<TxbFox>(path, how.shared, how.writable, args.Get("password"), false);
  // A reading command that needs the production index says when the header
  // announces one that is not there, rather than working without it. Only
  // for the families whose flag names one kind of file: TDbf sets the flag
  // on dBase III tables that have only NDX files.
  if (how.productionRequired && !how.writable && t->HasProductionIndexFlag() && t->ProductionIndexMissing() &&
      t->ProductionIndexKind() != TxbIndexKind::kOther)
    throw ExbTableError(FormatMessage(Msg(TxbMsg::kIndexNotFound), {t->ProductionIndexPath()}), err::kFileNotFound);
  try {
    t->OpenProductionIndex();
  } catch (const std::exception&) {
    if (how.productionRequired || how.writable) throw;
  }
  // A file already open (the production index named again) is simply used.
  for (const auto& name : IndexNames(args)) t->OpenIndex(name);
  ApplyLockScheme(*t, args);
  return t;
}

bool SelectTag(TxbFox& table, const Args& args) {
  std::string tag = args.Get("tag");
  if (tag.empty() && args.Has("index")) {
    std::vector<std::string> names = IndexNames(args);
    if (names.empty()) throw UsageError("--index FILE expected");
    TxbIndexFile* file = table.IndexFile(table.FindIndexSlot(table.ResolveIndexFile(names.front())));
    if (!file || file->TagCount() == 0) throw UsageError("index file " + names.front() + " has no tag");
    tag = file->TagAt(0)->Name();
  }
  if (tag.empty()) return false;
  table.SetOrder(tag, false);
  return true;
}

}  // namespace kelmora::cli
