#pragma once
// The whole-table maintenance commands of the Tools menu on an open DBF
// table (TxbTable): reindex, pack, zap and rename.
//
// Each clears the table's filter and order first (record numbers change,
// and a tag or filter built on the old ones means nothing), needs the table
// in exclusive use (a table open shared is reopened exclusively for the
// work and shared again afterwards) and reports progress through the
// callback given, which may cancel. The engine builds the new table, memo
// and index files beside the old ones and puts them in place only when
// complete, so a failure or cancel leaves every file as it was. Every tag
// keeps its FOR condition, unique and descending flags and collation.
//
// Plain C++: kelmora-cli and the desktop program share it.

#include <string>

#include "dataset/data_set.h"

namespace kelmora {

class TxbTable;

// The table in exclusive use for the life of the scope: a table open
// shared is closed and opened exclusively (which raises while another
// program has it open, the table open shared again), and shared again by
// Finish or, on the way out of a failure, by the destructor.
class TxbExclusiveUse {
 public:
  explicit TxbExclusiveUse(TxbTable& table);
  ~TxbExclusiveUse();
  TxbExclusiveUse(const TxbExclusiveUse&) = delete;
  TxbExclusiveUse& operator=(const TxbExclusiveUse&) = delete;
  // Raises when the shared open fails (the table is then closed).
  void Finish();

 private:
  TxbTable& table_;
  bool reopen_;
};

// The table reports to progress for the life of the scope; its own
// callback comes back however the work ends.
class TxbProgressScope {
 public:
  TxbProgressScope(TxbTable& table, const TkmProgress& progress);
  ~TxbProgressScope();
  TxbProgressScope(const TxbProgressScope&) = delete;
  TxbProgressScope& operator=(const TxbProgressScope&) = delete;

 private:
  TxbTable& table_;
  TkmProgress kept_;
};

enum class TxbMaintenance { kReindex, kPack, kZap };

// The question the program asks before each command ("Reindex the file?").
const char* MaintenanceQuestion(TxbMaintenance what);

// Runs what on table (open, in browse mode) with progress reported to
// progress (none: no reports). Raises the engine's error on failure and
// ExbCancelled when the callback asked to stop; the table is open and on
// its first record afterwards in every case.
void RunMaintenance(TxbTable& table, TxbMaintenance what, const TkmProgress& progress = {});

// Renames the open table to newName, a bare name (the table's folder) or a
// path, ".DBF" (in the table's own case style) added when it has no
// extension. Trimmed; an empty name, or the current one in any case, does
// nothing and returns "". A taken name raises "File %s already exists."
// with nothing changed. The memo file, the index files named after the
// table and the index list file ("._ID") move with it; the table is open
// again under its new name afterwards. Returns the new full path.
std::string RenameTable(TxbTable& table, const std::string& newName);

// After a table was renamed from oldTable to newTable by a caller without
// a TxbTable (kelmora-cli): its list of attached index files ("._ID"), when
// there is one, moves to the new name, the entries named after the table
// following the index files the rename moved.
void FollowIndexList(const std::string& oldTable, const std::string& newTable);

// "Error renaming of file %s :#13%s" with the old name and the cause.
std::string RenameErrorText(const std::string& oldName, const std::string& message);

}  // namespace kelmora
