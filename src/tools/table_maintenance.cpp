#include "tools/table_maintenance.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "dataset/dataset_messages.h"
#include "dataset/table_rules.h"
#include "dataset/xb_table.h"
#include "engine/file/messages.h"
#include "engine/handler/fox.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora {

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Upper(const std::string& text) { return AnsiUpperText(text); }

bool TakenInAnyCase(const std::filesystem::path& wanted) {
  const std::string name = Upper(wanted.filename().string());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(wanted.parent_path(), ec))
    if (Upper(entry.path().filename().string()) == name) return true;
  return false;
}

void RequireBrowse(const TxbTable& table) {
  if (!table.Active()) throw ExbDataSetError(DataSetMessage(TkmMsg::kClosedDataSet));
  if (table.IsEditing()) throw ExbDataSetError(Msg(TxbMsg::kDatasetIsNotInBrowseMode));
}

// Record numbers are about to change: a filter or an order over the old
// ones would show the wrong records.
void ClearFilterAndOrder(TxbTable& table) {
  if (table.Filtered()) table.SetFiltered(false);
  if (!table.IndexName().empty()) table.SetIndexName("");
}

}  // namespace

TxbExclusiveUse::TxbExclusiveUse(TxbTable& table) : table_(table), reopen_(!table.Exclusive()) {
  if (!reopen_) return;
  table_.Close();
  table_.SetExclusive(true);
  try {
    table_.Open();
  } catch (...) {
    table_.SetExclusive(false);
    table_.Open();
    throw;
  }
}

TxbExclusiveUse::~TxbExclusiveUse() {
  try {
    Finish();
  } catch (...) {
    // Already failing: the first error is the one the caller hears.
  }
}

void TxbExclusiveUse::Finish() {
  if (!reopen_) return;
  reopen_ = false;
  table_.Close();
  table_.SetExclusive(false);
  table_.Open();
}

TxbProgressScope::TxbProgressScope(TxbTable& table, const TkmProgress& progress)
    : table_(table), kept_(table.Progress()) {
  table_.SetProgress(progress);
}

TxbProgressScope::~TxbProgressScope() { table_.SetProgress(kept_); }

const char* MaintenanceQuestion(TxbMaintenance what) {
  switch (what) {
    case TxbMaintenance::kReindex: return "Reindex the file?";
    case TxbMaintenance::kPack: return "Pack the file?";
    case TxbMaintenance::kZap: return "Delete all records?";
  }
  return "";
}

void RunMaintenance(TxbTable& table, TxbMaintenance what, const TkmProgress& progress) {
  RequireBrowse(table);
  ClearFilterAndOrder(table);
  TxbExclusiveUse exclusive(table);
  {
    TxbProgressScope reports(table, progress);
    switch (what) {
      case TxbMaintenance::kReindex: table.Reindex(); break;
      case TxbMaintenance::kPack: table.Pack(); break;
      case TxbMaintenance::kZap:
        table.Handler()->Zap();
        table.First();
        break;
    }
  }
  exclusive.Finish();
  table.First();
}

void FollowIndexList(const std::string& oldTable, const std::string& newTable) {
  const std::string oldList = IndexListFileName(oldTable);
  if (!IsFile(oldList)) return;
  const std::string oldStem = Upper(std::filesystem::path(oldTable).stem().string());
  const std::string newStem = std::filesystem::path(newTable).stem().string();
  std::vector<std::string> files = LoadIndexList(oldTable);
  for (std::string& f : files) {
    const std::filesystem::path p(f);
    if (Upper(p.stem().string()) == oldStem) f = newStem + p.extension().string();
  }
  SaveIndexList(newTable, files);
  if (IsFile(oldList)) std::remove(oldList.c_str());
}

std::string RenameErrorText(const std::string& oldName, const std::string& message) {
  return "Error renaming of file " + oldName + " :#13" + message;
}

std::string RenameTable(TxbTable& table, const std::string& newName) {
  RequireBrowse(table);
  const std::string name(Trim(newName));
  if (name.empty()) return "";
  const std::filesystem::path oldPath(table.FullPath());
  std::filesystem::path wanted(name);
  if (!wanted.has_parent_path()) wanted = oldPath.parent_path() / wanted;
  if (!wanted.has_extension()) {
    // The table's own case style: "orders.dbf" becomes "invoices.dbf".
    const std::string ext = oldPath.extension().string();
    wanted += (!ext.empty() && ext == Upper(ext)) ? ".DBF" : ".dbf";
  }
  const std::string newPath = wanted.lexically_normal().string();
  if (wanted.parent_path() == oldPath.parent_path() &&
      Upper(wanted.filename().string()) == Upper(oldPath.filename().string()))
    return "";
  // Companion files are found whatever their letter case, so a name taken
  // in another case is taken too.
  if (IsFile(newPath) || TakenInAnyCase(wanted))
    throw ExbDataSetError("File " + wanted.filename().string() + " already exists.");

  ClearFilterAndOrder(table);
  // The list of attached index files belongs to the table's name; closing
  // the renamed table forgets the old one, so its new copy is written here
  // from the list as the rename leaves it (index files named after the
  // table are renamed too).
  const std::string oldList = IndexListFileName(oldPath.string());
  const bool hadList = IsFile(oldList);
  {
    TxbExclusiveUse exclusive(table);
    table.RenameTo(newPath);  // leaves the table closed under its new name
    if (hadList) {
      SaveIndexList(newPath, table.IndexFiles());
      if (IsFile(oldList)) std::remove(oldList.c_str());
    }
    table.Open();
    exclusive.Finish();
  }
  return newPath;
}

}  // namespace kelmora
