// Table maintenance: reindex, pack, zap, password change, rename and the
// lock scheme of the index files.
//
// Every operation that rewrites files builds the new ones completely in a
// work folder beside the table (same file names, same file system) and
// only then puts them in place by renaming (TxbWorkFolder::Swap), the old
// files kept until every rename has succeeded. An error, or an abort thrown
// by the progress callback, before that point leaves the table, its memo
// and its indexes exactly as they were; no file ever holds a mix of old and
// new contents, and a crash during the renames is finished by the next open.
// A rename moves the files the same way, never over a file that exists.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/file/work_folder.h"
#include "engine/handler/handler.h"
#include "engine/handler/index_files.h"
#include "engine/table/dbf_version.h"
#include "engine/table/memo_file.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"
#include "indexes/cdx_file.h"
#include "indexes/index_file.h"
#include "indexes/index_tag.h"

namespace kelmora {

namespace {

int64_t FileSizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Copies the first n bytes of an open file into a new file.
void CopyHead(TxbFile& in, const std::string& to, int64_t n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(n, 0)));
  if (n > 0 && in.ReadAt(0, bytes.data(), n) != n) in.RaiseError(err::kShortRead, ctx::kRead, in.FileName());
  TxbFile out(to, false, true);
  out.Create();
  if (n > 0) out.WriteAt(0, bytes.data(), n);
  out.Flush();
}

}  // namespace

// --- Index copies -----------------------------------------------------------------

namespace {

struct SavedIndex {
  int slot;
  std::string path;
  std::vector<TxbTagDefinition> tags;
  bool readOnly;
};

// The handler over a packed copy that the new indexes are built over: their
// progress goes on to the table being packed, whose caller may cancel.
class ProgressRelay : public TxbHandler {
 public:
  ProgressRelay(TxbHandler& to, const std::string& path, const std::string& password)
      : TxbHandler(path, false, true, password, false), to_(to) {}
  void Progress(TxbProgressStage stage, int64_t done, int64_t total) override { to_.Progress(stage, done, total); }

 private:
  TxbHandler& to_;
};

}  // namespace

// Builds a new file for every open index file (the read-only ones are
// left out) in work over source's records, with the tags of the old one.
static void BuildIndexCopies(TxbHandler& source, const std::vector<SavedIndex>& saved, const TxbWorkFolder& work,
                             const std::function<std::unique_ptr<TxbIndexFile>(const std::string&)>& create) {
  int64_t total = 0, done = 0;
  for (const auto& s : saved) total += s.readOnly ? 0 : static_cast<int64_t>(s.tags.size());
  TxbProgressPhase<TxbHandler> phase(source, TxbProgressStage::kReindex, total);
  for (const auto& s : saved) {
    if (s.readOnly) continue;
    std::unique_ptr<TxbIndexFile> file = create(work.Beside(s.path));
    for (const auto& t : s.tags) {
      file->CreateTag(t.name, t.key, t.forExpression, !t.descending, t.unique, t.collation,
                      static_cast<int>(IndexKindOfPath(s.path)));
      for (size_t i = 0; i < file->TagCount(); ++i) file->TagAt(i)->Release();
      phase.Step(++done);
    }
    if (file->File()) file->File()->Flush();
  }
  phase.Done();
}

// --- The operations -------------------------------------------------------------

void TxbHandler::ReloadAfterSwap(const std::string& password) {
  activeTag_ = nullptr;
  cache_.clear();
  cacheActive_ = false;
  DropWindow();
  // The new header is this handle's own work (rewrites need exclusive use).
  const bool changedElsewhere = changedElsewhere_;
  ReopenReplaced(password);
  uint8_t image[32];
  if (TxbFoxFile::ReadAt(0, image, 32) == 32) std::memcpy(seenHeader_, image, 32);
  changedElsewhere_ = changedElsewhere;
  if (filterSet_ && filterHandler_) {
    // Record numbers have moved: the old bits mean nothing now, and a build
    // under the filter in force would only visit records they mark.
    const bool wasActive = filterActive_;
    filterActive_ = false;
    filterSet_->Clear();
    // The rewrite is in place and stays: a cancel now only costs the filter.
    try {
      BuildFilterSet();
      filterActive_ = wasActive;
    } catch (const ExbCancelled&) {
    }
  }
}

namespace {

// Reopens the index files after a swap in their old slots and makes the
// remembered tag active again.
struct IndexState {
  std::vector<SavedIndex> saved;
  std::string activeTag;
};

IndexState SaveIndexes(const TxbHandler& table) {
  IndexState state;
  state.activeTag = table.ActiveTagName();
  for (int slot = 1; slot <= TxbHandler::kMaxIndexFiles; ++slot) {
    TxbIndexFile* f = table.IndexFile(slot);
    if (!f) continue;
    SavedIndex s{slot - 1, f->File()->FileName(), {}, !table.IndexReadOnlyReason(slot).empty()};
    for (size_t t = 0; t < f->TagCount(); ++t) s.tags.push_back(DescribeTag(*f->TagAt(t)));
    state.saved.push_back(std::move(s));
  }
  return state;
}

}  // namespace

void TxbHandler::RequireExclusiveWrites(int sharedContext) {
  if (IsShared()) RaiseError(err::kAccessDenied, sharedContext, FileName());
  // Opened for reading, the files stay as they are, whatever is asked.
  if (!IsWritable()) RaiseError(err::kAccessDenied, ctx::kWrite, FileName());
}

void TxbHandler::Reindex() {
  RequireExclusiveWrites(ctx::kSharedZap);
  IndexState state = SaveIndexes(*this);
  if (state.saved.empty()) return;
  const TxbTableState stateWas = State();
  const bool cacheWas = ReadCacheActive();
  const int32_t recWas = RecNo();
  SetOrder("", true);
  SetReadCache(true);
  SetState(TxbTableState::kBuildingIndex);
  try {
    TxbWorkFolder work(FileName());
    BuildIndexCopies(*this, state.saved, work, [this](const std::string& p) { return MakeIndexFile(p, true); });
    std::vector<std::pair<std::string, std::string>> swaps;
    for (const auto& s : state.saved) {
      if (s.readOnly) continue;
      files_[s.slot].reset();
      swaps.emplace_back(work.Beside(s.path), s.path);
    }
    try {
      work.Swap(swaps);
    } catch (...) {
      for (const auto& s : state.saved)
        if (!files_[s.slot]) files_[s.slot] = MakeIndexFile(s.path, false);
      throw;
    }
    for (const auto& s : state.saved) {
      if (files_[s.slot]) continue;
      files_[s.slot] = MakeIndexFile(s.path, false);
      files_[s.slot]->SetLockScheme(static_cast<uint8_t>(LockScheme()));
    }
  } catch (...) {
    SetState(stateWas);
    SetReadCache(cacheWas);
    if (!state.activeTag.empty()) SetOrder(state.activeTag, false);
    if (recWas >= 1 && recWas <= RecordCount()) GotoRecord(recWas);
    throw;
  }
  SetState(stateWas);
  SetReadCache(cacheWas);
  if (!state.activeTag.empty())
    SetOrder(state.activeTag, false);
  else
    GotoRecord(kGoFirst);
  TellObservers(TxbTableChange::kReindexed, 0);
}

void TxbHandler::Pack() {
  RequireExclusiveWrites(ctx::kSharedPack);
  RewriteTable(kRewritePack, ReadPassword());
}

void TxbHandler::Zap() {
  RequireExclusiveWrites(ctx::kSharedZap);
  RewriteTable(kRewriteZap, ReadPassword());
}

void TxbHandler::ChangePassword(const std::string& password) {
  RequireExclusiveWrites(ctx::kSharedPack);
  if (IsEncrypted() ? password == ReadPassword() : password.empty()) return;
  if (DescribeVersion(Version()).dbaseLevel7)
    RaiseError(err::kMessageOnly, 0, "The password of a dBase level 7 table cannot be changed");
  RewriteTable(kRewritePassword, password);
}

void TxbHandler::RewriteTable(int mode, const std::string& newPassword) {
  RequireWritableIndexes();
  Flush();
  IndexState state = SaveIndexes(*this);
  const int32_t count = RecordCount();
  const int32_t recWas = RecNo();
  const bool encryptedWas = IsEncrypted();
  const std::string oldPassword = ReadPassword();

  if (mode == kRewritePack) {
    // Nothing deleted: nothing is rewritten and nothing rebuilt.
    bool anyDeleted = false;
    const TxbTableState s = State();
    SetState(TxbTableState::kBuildingIndex);
    for (int32_t r = 1; r <= count && !anyDeleted; ++r) {
      TxbFoxFile::GotoRecord(r);
      anyDeleted = IsDeleted();
    }
    SetState(s);
    if (!anyDeleted) {
      GotoRecord(kGoFirst);
      return;
    }
  }

  const TxbTableState stateWas = State();
  const bool cacheWas = ReadCacheActive();
  SetOrder("", true);
  SetReadCache(true);
  SetState(mode == kRewritePassword ? TxbTableState::kChangingPassword : TxbTableState::kBuildingIndex);
  auto restore = [&]() {
    SetState(stateWas);
    SetReadCache(cacheWas);
  };
  try {
    TxbWorkFolder work(FileName());
    const std::string newTable = work.Beside(FileName());
    const int64_t headerLength = HeaderLength();
    const int64_t recordLength = RecordLength();

    // The header, with the descriptor area scrambled anew for a password change.
    std::vector<uint8_t> header(static_cast<size_t>(headerLength));
    if (TxbFile::ReadAt(0, header.data(), headerLength) != headerLength)
      RaiseError(err::kHeaderInvalid, ctx::kTableHeader, FileName());
    if (mode == kRewritePassword) {
      const int64_t area = headerLength - 33 - (IsVfp() ? static_cast<int64_t>(kBacklinkSize) : 0);
      if (area > 0) {
        if (encryptedWas) Scramble(header.data() + 32, static_cast<size_t>(area), oldPassword);
        Scramble(header.data() + 32, static_cast<size_t>(area), newPassword);
      }
      header[15] = newPassword.empty() ? 0 : 1;
    }
    const std::string& writePassword = mode == kRewritePassword ? newPassword : oldPassword;
    const bool scrambleRecords = mode == kRewritePassword ? !newPassword.empty() : encryptedWas;

    // The memo file: its header kept, its blocks written afresh.
    std::unique_ptr<TxbMemo> newMemo;
    std::string memoPath;
    if (MemoKind() != TxbMemoKind::kNone && !MemoMissing()) {
      memoPath = MemoPath();
      TxbMemo* old = GetMemo();
      int64_t head = std::max<int64_t>({512, old->HeaderSize(), old->BlockSize()});
      head = std::min<int64_t>(head, std::max<int64_t>(FileSizeOf(memoPath), 0));
      CopyHead(*old, work.Beside(memoPath), head);
      newMemo = OpenMemoFile(nullptr, work.Beside(memoPath), Version(), false, true,
                             (mode == kRewritePassword ? !newPassword.empty() : encryptedWas) ? writePassword : "");
      newMemo->Reset();
    }

    TxbFile out(newTable, false, true);
    out.Create();
    int32_t kept = 0;
    if (mode != kRewriteZap) {
      Progress(TxbProgressStage::kBegin, PhaseValue(TxbProgressStage::kPack), count);
      std::vector<uint8_t> image(static_cast<size_t>(recordLength));
      for (int32_t r = 1; r <= count; ++r) {
        TxbFoxFile::GotoRecord(r);
        if (RecNo() != r) RaiseError(err::kShortRead, ctx::kRecordRead, FileName());
        if (mode == kRewritePack && IsDeleted()) {
          Progress(TxbProgressStage::kPack, r, 0);
          continue;
        }
        ++kept;
        if (newMemo) {
          for (int f = 1; f <= FieldCount(); ++f) {
            if (!IsMemoField(f)) continue;
            uint32_t block = MemoBlock(f);
            if (block == 0) continue;
            std::string data = ReadMemo(f);
            uint32_t fresh = newMemo->Write(0, data, FieldType(f) != 'M');
            SetNumber(f, fresh);
          }
        }
        std::memcpy(image.data(), RecordBuffer(), image.size());
        if (scrambleRecords) Scramble(image.data(), image.size(), writePassword);
        out.WriteAt(headerLength + recordLength * (kept - 1), image.data(), recordLength);
        Progress(TxbProgressStage::kPack, r, 0);
      }
      Progress(TxbProgressStage::kEnd, 0, 0);
    }
    PutLE32(header.data() + 4, static_cast<uint32_t>(kept));
    out.WriteAt(0, header.data(), headerLength);
    const uint8_t eof = 0x1A;
    out.WriteAt(headerLength + recordLength * kept, &eof, 1);
    out.Flush();
    out.Close();
    if (newMemo) {
      newMemo->Flush();
      newMemo.reset();
    }

    // New index files over the new records (a password change keeps the
    // records, so its indexes stay as they are).
    std::vector<std::pair<std::string, std::string>> swaps;
    swaps.emplace_back(newTable, FileName());
    if (!memoPath.empty()) swaps.emplace_back(work.Beside(memoPath), memoPath);
    if (mode != kRewritePassword && !state.saved.empty()) {
      ProgressRelay relay(*this, newTable, scrambleRecords ? writePassword : "");
      TxbHandler& fresh = relay;
      fresh.SetState(TxbTableState::kBuildingIndex);
      BuildIndexCopies(fresh, state.saved, work,
                       [&fresh](const std::string& p) { return fresh.MakeIndexFile(p, true); });
      for (const auto& s : state.saved) swaps.emplace_back(work.Beside(s.path), s.path);
    }

    // Everything is built: put it in place.
    activeTag_ = nullptr;
    activeTagName_.clear();
    activeFileName_.clear();
    if (mode != kRewritePassword)
      for (const auto& s : state.saved) files_[s.slot].reset();
    work.Swap(swaps);
    ReloadAfterSwap(mode == kRewritePassword ? newPassword : oldPassword);
    for (const auto& s : state.saved) {
      if (files_[s.slot]) continue;
      files_[s.slot] = MakeIndexFile(s.path, false);
      files_[s.slot]->SetLockScheme(static_cast<uint8_t>(LockScheme()));
    }
  } catch (...) {
    restore();
    // Index files closed for the swap that did not happen come back.
    for (const auto& s : state.saved) {
      if (files_[s.slot]) continue;
      try {
        files_[s.slot] = MakeIndexFile(s.path, false);
      } catch (...) {
      }
    }
    try {
      if (!state.activeTag.empty()) SetOrder(state.activeTag, true);
      // The old table is still the table: the caller's record comes back.
      if (recWas >= 1 && recWas <= RecordCount()) GotoRecord(recWas);
    } catch (...) {
    }
    throw;
  }
  restore();
  if (!state.activeTag.empty())
    SetOrder(state.activeTag, false);
  else
    GotoRecord(kGoFirst);
  if (mode != kRewritePassword) TellObservers(mode == kRewritePack ? TxbTableChange::kPacked : TxbTableChange::kZapped, 0);
}

bool TxbHandler::Rename(const std::string& newName) {
  if (!IsWritable()) RaiseError(err::kAccessDenied, ctx::kWrite, FileName());
  Flush();
  IndexState state = SaveIndexes(*this);
  // The table, its memo and the open index files named after the table
  // move together.
  std::vector<std::pair<std::string, std::string>> moves = RenameMoves(newName);
  if (moves[0].first == moves[0].second) return true;
  const std::string oldBase = AnsiUpperText(NameWithoutExtension(FileName()));
  const std::string newBase = NameWithoutExtension(moves[0].second);
  std::vector<std::string> paths(kMaxIndexFiles);
  for (int i = 0; i < kMaxIndexFiles; ++i) {
    if (!files_[i]) continue;
    paths[i] = files_[i]->File()->FileName();
    if (AnsiUpperText(NameWithoutExtension(paths[i])) != oldBase) continue;
    const size_t slash = paths[i].find_last_of('/');
    const std::string base = paths[i].substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : base.substr(dot);
    moves.emplace_back(paths[i], paths[i].substr(0, slash + 1) + newBase + ext);
  }
  // A rename never replaces a file that is there.
  for (const auto& [from, to] : moves) {
    struct stat there, ours;
    if (::stat(to.c_str(), &there) != 0) continue;
    if (::stat(from.c_str(), &ours) != 0 || ours.st_ino != there.st_ino || ours.st_dev != there.st_dev)
      RaiseError(err::kFileExists, ctx::kRename, to);
  }

  const std::string password = ReadPassword();
  const std::array<std::string, kMaxIndexFiles> reasons = readOnly_;
  auto follow = [&](const std::vector<std::pair<std::string, std::string>>& made) {
    FollowRename(made[0].second, password);
    for (int i = 0; i < kMaxIndexFiles; ++i) {
      if (paths[i].empty()) continue;
      for (const auto& [from, to] : made)
        if (from == paths[i]) paths[i] = to;
      files_[i] = MakeIndexFile(paths[i], false);
      files_[i]->SetLockScheme(static_cast<uint8_t>(LockScheme()));
      readOnly_[i] = reasons[i];
    }
  };
  activeTag_ = nullptr;
  for (auto& f : files_) f.reset();
  try {
    TxbWorkFolder(FileName()).Swap(moves);
  } catch (...) {
    follow({{FileName(), FileName()}});
    throw;
  }
  follow(moves);
  // dBase memo files carry the table's name; should that write fail, the
  // files go back where they were.
  try {
    if (TxbMemo* memo = MemoKind() != TxbMemoKind::kNone && !MemoMissing() ? GetMemo() : nullptr)
      memo->WriteTableName(MemoPath());
  } catch (...) {
    std::vector<std::pair<std::string, std::string>> back;
    for (const auto& [from, to] : moves) back.emplace_back(to, from);
    activeTag_ = nullptr;
    for (auto& f : files_) f.reset();
    TxbWorkFolder(back[0].first).Swap(back);
    follow(back);
    throw;
  }
  ReloadAfterSwap(password);
  if (!state.activeTag.empty()) SetOrder(state.activeTag, false);
  return true;
}

}  // namespace kelmora
