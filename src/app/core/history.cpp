#include "app/core/history.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "dataset/table_create.h"
#include "dataset/xb_table.h"
#include "engine/file/errors.h"
#include "engine/values/code_page.h"

namespace kelmora {
namespace {

constexpr int kHistoryCodePage = 1252;
constexpr size_t kDirectoryWidth = 64;
constexpr size_t kShortHead = 20, kShortTail = 39;
constexpr int64_t kMaxCounter = 999999;  // COUNTER is N 6
// Marks a DIRECTORY2 that holds the path's own bytes rather than 1252 text.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
// How long an open of the table waits out another holder before it fails.
constexpr std::chrono::milliseconds kShareWait{3000}, kShareRetry{20};

const char* const kTableName = "Kelmora.dbf";
const char* const kIndexName = "Kelmora.cdx";

// How one folder is stored.
struct StoredFolder {
  std::string directory;  // UTF-8 text for DIRECTORY
  bool flagged = false;   // FLAG 1: the full path is in DIRECTORY2
  bool rawMemo = false;   // DIRECTORY2 holds kUtf8Mark + the path's bytes
};

StoredFolder StoreForm(const std::string& path) {
  StoredFolder s;
  const std::string ansi = FromUtf8(path, kHistoryCodePage);
  const bool fits1252 = ToUtf8(ansi, kHistoryCodePage) == path;
  std::string shown = ansi;
  if (shown.size() > kDirectoryWidth)
    shown = shown.substr(0, kShortHead) + " ... " + shown.substr(shown.size() - kShortTail);
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();  // as the field gives it back
  s.directory = ToUtf8(shown, kHistoryCodePage);
  // A character field loses trailing blanks when it is read.
  s.flagged = !fits1252 || ansi.size() > kDirectoryWidth || (!path.empty() && path.back() == ' ');
  s.rawMemo = !fits1252;
  return s;
}

std::string FolderOfTable(const std::string& serviceFolder) {
  std::string folder = serviceFolder.empty() ? std::string("./") : serviceFolder;
  if (folder.back() != '/') folder += '/';
  return folder;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A history table of any xBase family, only to be read.
void OpenForReading(TxbTable& table, const std::string& folder) {
  table.SetDatabaseName(folder);
  table.SetTableName(kTableName);
  table.SetQuiet(true);
  table.SetReadOnly(true);
  table.Open();
}

}  // namespace

std::string HistoryFolderName(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool FolderIsGone(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  return errno == ENOENT || errno == ENOTDIR;
}

bool FolderIsRemote(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x5346414FUL:  // AFS
    case 0x73757245UL:  // Coda
    case 0x564C:        // NCP
    case 0x65735546UL:  // FUSE (sshfs, gvfs and other user-space mounts)
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x9660:        // ISO 9660
    case 0x15013346UL:  // UDF
      return true;
    default:
      return false;
  }
}

bool HistoryKeeps(const std::string& folder, bool keepNetHistory) {
  return !FolderIsGone(folder) && (keepNetHistory || !FolderIsRemote(folder));
}

struct TkmHistory::Impl {
  std::string folder;  // with a trailing '/'
  std::string tableFile;
  std::unique_ptr<TxbVfpFreeTable> table;
  std::string lastRecorded;

  // The table may be held for a moment by someone else: another copy of
  // the program opening its history, or a child that a library forked from
  // one of this program's threads (Qt's D-Bus start-up does) and that holds
  // copies of the table's descriptors, and with them their locks, until it
  // closes them. A share conflict is tried again for a bounded time, so
  // that a passing holder costs a short wait instead of the history;
  // without waitOut it fails at once.
  void OpenTable(bool exclusive, bool waitOut = true) {
    const auto deadline = std::chrono::steady_clock::now() + kShareWait;
    for (;;) {
      table = std::make_unique<TxbVfpFreeTable>();
      table->SetDatabaseName(folder);
      table->SetTableName(kTableName);
      table->SetQuiet(true);
      table->SetExclusive(exclusive);
      try {
        table->Open();
        return;
      } catch (const ExbEngineError& e) {
        if (!waitOut || e.code() != err::kSharingViolation || std::chrono::steady_clock::now() >= deadline) throw;
      }
      table.reset();
      std::this_thread::sleep_for(kShareRetry);
    }
  }

  void CloseTable() {
    if (!table) return;
    try {
      if (table->IsEditing()) table->Cancel();
      table->Close();
    } catch (...) {
    }
    table.reset();
  }

  void CreateTable() {
    TxbTableCreate create;
    create.SetDatabaseName(folder);
    create.SetTableName(kTableName);
    create.SetDbfType(TCreateDbfType::VFP3);
    create.SetCodePage(kHistoryCodePage);
    create.SetCreateFields({"DIRECTORY;C;64;0", "COUNTER;N;6;0", "FLAG;N;2;0", "DIRECTORY2;M;4;0"});
    create.CreateTable();
    std::remove((folder + kIndexName).c_str());  // an index of an older table would not match
  }

  bool TagsUsable() {
    if (!FileExists(folder + kIndexName)) return false;
    try {
      table->SetIndexName("DIRECTORY");
      table->SetIndexName("COUNTER");
      table->SetIndexName("");
      return true;
    } catch (const std::exception&) {
      try {
        table->SetIndexName("");
      } catch (...) {
      }
      return false;
    }
  }

  // Builds both tags afresh in exclusive use, then opens shared again.
  void RebuildIndex() {
    CloseTable();
    std::remove((folder + kIndexName).c_str());
    OpenTable(true);
    table->CreateTag(kIndexName, "DIRECTORY", {}, "", "UPPER(DIRECTORY)");
    table->CreateTag(kIndexName, "COUNTER", {}, "", "COUNTER");
    CloseTable();
    OpenTable(false);
    if (!TagsUsable()) throw std::runtime_error("the new index cannot be used");
  }

  // The full path of the active record.
  std::string FullPath() {
    if (table->FieldByName("FLAG").Value().AsInteger() != 1) return table->FieldByName("DIRECTORY").Value().AsText();
    std::string memo;
    try {
      memo = table->MemoBytes(table->FieldByName("DIRECTORY2"));
    } catch (const std::exception&) {
      // A damaged memo costs this entry its full path, not the whole history.
    }
    if (memo.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0) return memo.substr(kUtf8Mark.size());
    if (memo.empty()) return table->FieldByName("DIRECTORY").Value().AsText();
    return ToUtf8(memo, kHistoryCodePage);
  }

  void WriteFolder(const std::string& path) {
    const StoredFolder s = StoreForm(path);
    table->FieldByName("DIRECTORY").SetValue(TkmValue::Text(s.directory));
    table->FieldByName("FLAG").SetValue(TkmValue::Integer(s.flagged ? 1 : 0));
    TkmField& memo = table->FieldByName("DIRECTORY2");
    if (!s.flagged)
      memo.Clear();
    else if (s.rawMemo)
      table->StoreMemo(memo, std::string(kUtf8Mark) + path);
    else
      table->StoreMemo(memo, FromUtf8(path, kHistoryCodePage));
  }

  void AppendFolder(const std::string& path, int64_t counter) {
    table->Append();
    try {
      WriteFolder(path);
      table->FieldByName("COUNTER").SetValue(TkmValue::Integer(counter));
      table->Post();
    } catch (...) {
      table->Cancel();
      throw;
    }
  }

  // Positions on the entry of path (found through the DIRECTORY tag, then
  // compared by full path); false when there is none.
  bool Find(const std::string& path) {
    table->Refresh();
    table->SetIndexName("DIRECTORY");
    const TkmValue key = TkmValue::Text(StoreForm(path).directory);
    bool found = false;
    if (table->FindKey(key.AsText(), true, false)) {
      while (!table->Eof()) {
        if (TkmValue::Compare(table->FieldByName("DIRECTORY").Value(), key, true) != 0) break;
        if (FullPath() == path) {
          found = true;
          break;
        }
        table->Next();
      }
    }
    if (!found) table->SetIndexName("");
    return found;
  }

  // A table whose memo file is gone: the entries DIRECTORY holds in full
  // (FLAG 0) are kept for the new table; the others lost their full path.
  std::vector<TkmHistoryEntry> SalvageWithoutMemo() {
    std::vector<TkmHistoryEntry> entries;
    try {
      TxbTable old;
      OpenForReading(old, folder);
      for (old.First(); !old.Eof(); old.Next())
        if (old.FieldByName("FLAG").Value().AsInteger() == 0)
          entries.push_back({old.FieldByName("DIRECTORY").Value().AsText(),
                             static_cast<int>(old.FieldByName("COUNTER").Value().AsInteger())});
    } catch (const std::exception&) {
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const TkmHistoryEntry& e) { return e.folder.empty(); }),
                  entries.end());
    return entries;
  }

  void CopyOlderHistory(const std::vector<std::string>& olderFolders) {
    for (const std::string& older : olderFolders) {
      TxbTable source;
      try {
        OpenForReading(source, FolderOfTable(older));
      } catch (const std::exception&) {
        continue;
      }
      if (source.FieldCount() < 4) continue;
      try {
        for (source.First(); !source.Eof(); source.Next()) {
          table->Append();
          for (int i = 0; i < 4; ++i) {
            TkmField& from = source.Field(i);
            TkmField& to = table->Field(i);
            if (to.IsBlob())
              table->StoreMemo(to, from.IsBlob() ? source.MemoBytes(from) : FromUtf8(from.Value().AsText(), 1252));
            else
              to.SetValue(from.Value());
          }
          table->Post();
        }
      } catch (const std::exception&) {
        if (table->IsEditing()) table->Cancel();  // what could not be copied stays behind
      }
      return;
    }
  }
};

TkmHistory::TkmHistory(std::string serviceFolder) : impl_(std::make_unique<Impl>()) {
  impl_->folder = FolderOfTable(serviceFolder);
  impl_->tableFile = impl_->folder + kTableName;
}

TkmHistory::~TkmHistory() { Close(); }

void TkmHistory::Load(const std::string& seedFolder, const std::vector<std::string>& olderHistoryFolders) {
  Impl& d = *impl_;
  d.CloseTable();
  std::vector<TkmHistoryEntry> salvaged;
  if (!FileExists(d.tableFile) || !FileExists(d.folder + "Kelmora.fpt")) {
    if (FileExists(d.tableFile)) salvaged = d.SalvageWithoutMemo();
    try {
      d.CreateTable();
    } catch (const std::exception& e) {
      throw EkmHistoryError(std::string("Unable to create History File:") + "\n" + e.what(), 1);
    }
  }
  try {
    d.OpenTable(false);
  } catch (const std::exception& e) {
    d.CloseTable();
    // An index file too damaged to be opened at all: it is rebuilt below.
    bool opened = false;
    if (FileExists(d.folder + kIndexName) && std::remove((d.folder + kIndexName).c_str()) == 0) {
      try {
        d.OpenTable(false);
        opened = true;
      } catch (const std::exception&) {
        d.CloseTable();
      }
    }
    if (!opened) throw EkmHistoryError(std::string("Unable to open History File:") + "\n" + e.what(), 0);
  }
  if (!d.TagsUsable()) {
    try {
      d.RebuildIndex();
    } catch (const std::exception& e) {
      d.CloseTable();
      throw EkmHistoryError(std::string("Unable to create History File Indexes:") + "\n" + e.what(), 11);
    }
  }
  try {
    for (const TkmHistoryEntry& e : salvaged) d.AppendFolder(e.folder, e.counter);
  } catch (const std::exception&) {
    if (d.table->IsEditing()) d.table->Cancel();  // what was salvaged is a bonus
  }
  if (d.table->IsEmpty()) d.CopyOlderHistory(olderHistoryFolders);
  if (d.table->IsEmpty()) {
    try {
      d.AppendFolder(HistoryFolderName(seedFolder), 1);
    } catch (const std::exception& e) {
      throw EkmHistoryError(std::string("First append to History File failed:") + "\n" + e.what(), 0);
    }
  }
  d.table->SetIndexName("");
  d.table->First();
}

bool TkmHistory::IsOpen() const { return impl_->table && impl_->table->Active(); }

void TkmHistory::Visit(const std::string& folder, const std::string& skipFolder) {
  Impl& d = *impl_;
  const std::string path = HistoryFolderName(folder);
  if (path.empty() || !IsOpen()) return;
  if (path == d.lastRecorded || (!skipFolder.empty() && path == HistoryFolderName(skipFolder))) return;
  if (d.Find(path)) {
    d.table->Edit();
    try {
      TkmField& counter = d.table->FieldByName("COUNTER");
      counter.SetValue(TkmValue::Integer(std::min(counter.Value().AsInteger() + 1, kMaxCounter)));
      d.table->Post();
    } catch (...) {
      d.table->Cancel();
      throw;
    }
    d.table->SetIndexName("");
  } else {
    d.AppendFolder(path, 1);
  }
  d.lastRecorded = path;
}

std::vector<TkmHistoryEntry> TkmHistory::Entries() const {
  Impl& d = *impl_;
  std::vector<TkmHistoryEntry> entries;
  if (!IsOpen()) return entries;
  d.table->Refresh();
  d.table->SetIndexName("COUNTER");
  for (d.table->First(); !d.table->Eof(); d.table->Next())
    entries.push_back({d.FullPath(), static_cast<int>(d.table->FieldByName("COUNTER").Value().AsInteger())});
  d.table->SetIndexName("");
  return entries;
}

bool TkmHistory::Remove(const std::string& folder) {
  Impl& d = *impl_;
  const std::string path = HistoryFolderName(folder);
  if (!IsOpen() || path.empty() || !d.Find(path)) return false;
  d.table->Delete();
  d.table->SetIndexName("");
  if (d.lastRecorded == path) d.lastRecorded.clear();
  return true;
}

std::string TkmHistory::LastFolder() const {
  Impl& d = *impl_;
  if (!d.lastRecorded.empty() || !IsOpen()) return d.lastRecorded;
  d.table->Refresh();
  d.table->SetIndexName("");
  d.table->Last();
  return d.table->IsEmpty() ? std::string() : d.FullPath();
}

std::string TkmHistory::LastExistingFolder() const {
  Impl& d = *impl_;
  if (!IsOpen()) return {};
  d.table->Refresh();
  d.table->SetIndexName("");
  for (d.table->Last(); !d.table->Bof(); d.table->Prior()) {
    if (d.table->IsEmpty()) break;
    std::string path = d.FullPath();
    if (!FolderIsGone(path)) return path;
  }
  return {};
}

void TkmHistory::CleanUp(const std::function<bool(const std::string&)>& keep) {
  Impl& d = *impl_;
  if (!IsOpen()) return;
  d.CloseTable();
  bool exclusive = true;
  try {
    d.OpenTable(true, false);  // a copy that has the table open is no reason to wait: it is cleaned shared
  } catch (const std::exception&) {
    exclusive = false;
    try {
      d.OpenTable(false);
    } catch (const std::exception&) {
      d.CloseTable();
      return;
    }
  }
  TxbTable& t = *d.table;
  t.SetIndexName("");
  t.First();
  while (!t.Eof()) {
    const std::string path = d.FullPath();
    const bool stays = keep ? keep(path) : !FolderIsGone(path);
    if (stays)
      t.Next();
    else
      t.Delete();  // the next record becomes the active one
  }
  if (exclusive) t.Pack();
  d.CloseTable();
}

void TkmHistory::Close() {
  impl_->CloseTable();
  impl_->lastRecorded.clear();
}

const std::string& TkmHistory::TableFile() const { return impl_->tableFile; }

std::future<void> LoadHistoryInBackground(TkmHistory& history, std::string seedFolder,
                                          std::vector<std::string> olderHistoryFolders) {
  return std::async(std::launch::async, [&history, seed = std::move(seedFolder),
                                         older = std::move(olderHistoryFolders)] { history.Load(seed, older); });
}

}  // namespace kelmora
