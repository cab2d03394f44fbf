#include "engine/handler/handler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/handler/exp_key_source.h"
#include "engine/handler/handler_index_link.h"
#include "engine/handler/index_files.h"
#include "engine/handler/table_resolver.h"
#include "engine/table/memo_file.h"
#include "engine/values/code_page.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"
#include "expressions/exp_fast_filter.h"
#include "expressions/exp_handler.h"
#include "expressions/exp_nodes.h"
#include "indexes/index_file.h"
#include "indexes/index_tag.h"

namespace kelmora {

namespace {

// Restores the read cache setting on every way out of a scan or a move.
class CacheScope {
 public:
  CacheScope(TxbHandler& table, bool on) : table_(table), was_(table.ReadCacheActive()) {
    if (on != was_) table_.SetReadCache(on);
  }
  ~CacheScope() {
    if (table_.ReadCacheActive() != was_) table_.SetReadCache(was_);
  }

 private:
  TxbHandler& table_;
  bool was_;
};

std::string UpperNames(std::string_view names) {
  std::string out;
  while (!names.empty()) {
    size_t semi = names.find(';');
    std::string_view name = Trim(names.substr(0, semi));
    names = semi == std::string_view::npos ? std::string_view() : names.substr(semi + 1);
    if (name.empty()) continue;
    out += AnsiUpperText(std::string(name));
    out += ';';
  }
  return out;
}

}  // namespace

TxbHandler::TxbHandler(const std::string& fileName, bool shared, bool writable, const std::string& password,
                       bool openProductionIndex)
    : TxbFoxFile(fileName, shared, writable, password) {
  indexLink_ = std::make_unique<TxbHandlerIndexLink>(*this);
  expLink_ = std::make_unique<TxbDBFExpUserLink>(*this);
  uint8_t image[32];
  if (TxbFoxFile::ReadAt(0, image, 32) == 32) std::memcpy(seenHeader_, image, 32);
  if (openProductionIndex) OpenProductionIndex();
  FollowIndexDialect();
}

TxbHandler::~TxbHandler() {
  activeTag_ = nullptr;
  for (auto& f : files_) f.reset();
  fastFilter_.reset();
  filterHandler_.reset();
  cache_.clear();
  cacheActive_ = false;
}

// --- Index files ----------------------------------------------------------------

std::vector<TxbIndexFile*> TxbHandler::OpenFiles() const {
  std::vector<TxbIndexFile*> out;
  for (const auto& f : files_)
    if (f) out.push_back(f.get());
  return out;
}

int TxbHandler::AddIndexFile(std::unique_ptr<TxbIndexFile> file) {
  for (int i = 0; i < kMaxIndexFiles; ++i) {
    if (files_[i]) continue;
    file->SetLockScheme(static_cast<uint8_t>(LockScheme()));
    files_[i] = std::move(file);
    readOnly_[i].clear();
    tagsChecked_ = false;
    FollowIndexDialect();
    return i + 1;
  }
  return -1;
}

TxbIndexFile* TxbHandler::IndexFile(int slot) const {
  return slot >= 1 && slot <= kMaxIndexFiles ? files_[slot - 1].get() : nullptr;
}

int TxbHandler::IndexFileCount() const {
  return static_cast<int>(std::count_if(files_.begin(), files_.end(), [](const auto& f) { return f != nullptr; }));
}

void TxbHandler::CloseAllIndexes() {
  activeTag_ = nullptr;
  activeTagName_.clear();
  activeFileName_.clear();
  for (auto& f : files_) f.reset();
  for (auto& r : readOnly_) r.clear();
  tagsChecked_ = false;
  FollowIndexDialect();
}

// --- Lock scheme ---------------------------------------------------------------------

namespace {

std::optional<TxbLockProtocol> SchemeOfDialect(TxbIndexKind kind) {
  switch (kind) {
    case TxbIndexKind::kNtx: return TxbLockProtocol::ClipLock;
    case TxbIndexKind::kCdx:
    case TxbIndexKind::kIdx: return TxbLockProtocol::FoxLock;
    case TxbIndexKind::kMdx:
    case TxbIndexKind::kNdx: return TxbLockProtocol::DB4Lock;
    default: return std::nullopt;
  }
}

}  // namespace

TxbLockProtocol TxbHandler::AutomaticLockScheme() const {
  for (const auto& f : files_)
    if (f)
      if (auto scheme = SchemeOfDialect(IndexKindOfFile(*f))) return *scheme;
  // dBase IV and FoxPro also write version 0x03 (a table without memos);
  // the production index they flag tells them apart from Clipper's.
  if (HasProductionIndexFlag())
    if (auto scheme = SchemeOfDialect(ProductionIndexKind())) return *scheme;
  const uint8_t v = Version();
  if (IsFoxFamilyVersion(v) || v == 0x02) return TxbLockProtocol::FoxLock;
  if (IsDbase4FamilyVersion(v)) return TxbLockProtocol::DB4Lock;
  // dBase III tables, with or without NTX files: on this system the
  // programs that share them are Clipper's kind.
  return TxbLockProtocol::ClipLock;
}

void TxbHandler::FollowIndexDialect() {
  if (!lockSchemeChosen_) ApplyLockScheme(AutomaticLockScheme());
}

void TxbHandler::ApplyLockScheme(TxbLockProtocol scheme) {
  TxbFoxFile::SetLockScheme(scheme);
  for (auto& f : files_)
    if (f) f->SetLockScheme(static_cast<uint8_t>(LockScheme()));
}

void TxbHandler::SetLockScheme(TxbLockProtocol scheme) {
  lockSchemeChosen_ = true;
  ApplyLockScheme(scheme);
}

void TxbHandler::UseAutomaticLockScheme() {
  lockSchemeChosen_ = false;
  FollowIndexDialect();
}

int TxbHandler::SetOrder(const std::string& tagName, bool keepPosition) {
  std::string name = AnsiUpperText(std::string(Trim(tagName)));
  if (activeTag_) {
    activeTag_->ClearScope();
    activeTag_->Release();
  }
  if (name.empty()) {
    activeTag_ = nullptr;
    activeTagName_.clear();
    activeFileName_.clear();
    SetReadCache(true);
    if (!keepPosition) GotoRecord(kGoFirst);
    return 0;
  }
  for (int i = 0; i < kMaxIndexFiles; ++i) {
    if (!files_[i]) continue;
    TxbIndexTag* tag = files_[i]->FindTag(name);
    if (!tag) continue;
    SetReadCache(false);
    activeTagName_ = name;
    activeTag_ = tag;
    activeFileName_ = files_[i]->FileName();
    activeTag_->Reset(1);
    if (keepPosition && RecNo() > 0) {
      GotoRecord(RecNo());
      if (positionChanged_) GotoRecord(kGoFirst);
    } else {
      GotoRecord(kGoFirst);
    }
    return i + 1;
  }
  std::string text = FormatMessage(Msg(TxbMsg::kCannotFindIndexTag), {tagName});
  RaiseError(err::kMessageOnly, 0, text);
  RaiseEngineError(err::kMessageOnly, 0, text);  // should a replaced hook return
}

std::unique_ptr<TxbIndexKeySource> TxbHandler::MakeKeySource(const std::string& keyExpression,
                                                             const std::string& forExpression) {
  return std::make_unique<TxbExpKeySource>(expLink_.get(), keyExpression, forExpression, IsOem());
}

std::string TxbHandler::ListKeyFields(const TxbIndexTag& tag) {
  TxbExpHandler key(expLink_.get(), tag.KeyExpression(), false, IsOem());
  return key.ListNames(17);
}

// Every search of a shared table under the Clipper scheme comes by here
// twice: the files are walked in place rather than listed.
bool TxbHandler::LockIndexes() {
  int locked = 0;
  try {
    for (; locked < kMaxIndexFiles; ++locked)
      if (files_[locked]) files_[locked]->Lock();
  } catch (const ExbTableError& e) {
    while (locked-- > 0)
      if (files_[locked]) files_[locked]->Unlock();
    if (e.code() != err::kLockViolation) throw;
    SetLastError(err::kLockViolation);
    return false;
  }
  return true;
}

void TxbHandler::UnlockIndexes() {
  for (const auto& f : files_)
    if (f) f->Unlock();
}

// --- Writes and index maintenance -------------------------------------------------

TxbHandler::Change::Change(TxbHandler& table) : table_(table) {
  table_.RequireWritableIndexes();
  if (undo_.Outermost()) point_ = table_.MarkUndoPoint();
  guard_ = std::make_unique<TxbIndexLockGuard>(table_.OpenFiles());
}

void TxbHandler::Change::Commit() {
  committed_ = true;
  undo_.Commit();
  if (undo_.Outermost() && table_.OpenedMemo()) table_.OpenedMemo()->ReleaseChangeLocks();
}

TxbHandler::Change::~Change() {
  if (committed_ || !undo_.Outermost()) return;
  // Put back while the locks still keep the other writers out, so that none
  // of them acts on bytes that are about to go away.
  undo_.RollBack();
  if (table_.OpenedMemo()) table_.OpenedMemo()->ReleaseChangeLocks();
  for (int i = 0; i < kMaxIndexFiles; ++i) {
    TxbIndexFile* f = table_.files_[i].get();
    if (!f) continue;
    try {
      f->DiscardChanges();
    } catch (const std::exception& e) {
      // What it holds in memory can no longer be trusted: no more writes.
      table_.readOnly_[i] = "Index file " + f->FileName() + " cannot be read again: " + e.what();
    }
  }
  guard_.reset();
  table_.ReturnToUndoPoint(point_);
  table_.DropWindow();
  table_.useOldImage_ = false;
  if (table_.activeTag_) table_.positionChanged_ = true;
}

void TxbHandler::RaiseEntryPastEnd(const TxbIndexTag& tag, int32_t r) {
  const std::string text = "Index file " + tag.File()->FileName() + ", tag " + tag.Name() +
                           ": an entry names record " + std::to_string(r) + " past the end of the table (" +
                           std::to_string(RecordCount()) + " records); the index must be rebuilt (reindex)";
  RaiseError(err::kUnknownIndexType, ctx::kIndexOpen, text);
  RaiseEngineError(err::kUnknownIndexType, ctx::kIndexOpen, text);  // should a replaced hook return
}

void TxbHandler::CheckRecordForIndexes() {
  std::vector<TxbIndexFile*> files = OpenFiles();
  for (TxbIndexFile* f : files) {
    for (size_t t = 0; t < f->TagCount(); ++t) {
      TxbIndexTag* tag = f->TagAt(t);
      TxbVariant key(256);
      tag->EvaluateKey(key);
      if (tag->HasFor()) tag->EvaluateFor();
    }
  }
  if (tagsChecked_) return;
  ReReadHeader();
  for (TxbIndexFile* f : files) {
    for (size_t t = 0; t < f->TagCount(); ++t) {
      TxbIndexTag* tag = f->TagAt(t);
      const bool active = tag == activeTag_;
      // A walk of its own, on a tree this walk loads; the active tag finds
      // its place again afterwards.
      tag->Release();
      try {
        TxbProgressPhase<TxbHandler> phase(*this, TxbProgressStage::kTagCheck, RecordCount());
        int64_t seen = 0;
        for (int32_t r = tag->Move(TxbIndexTag::kFirst); r != 0; r = tag->Move(TxbIndexTag::kNext)) {
          if (r > RecordCount()) RaiseEntryPastEnd(*tag, r);
          phase.Step(++seen);
        }
        phase.Done();
      } catch (...) {
        tag->Release();
        if (active && RecNo() > 0) tag->SyncToRecord(RecNo());
        throw;
      }
      tag->Release();
      if (active && RecNo() > 0) tag->SyncToRecord(RecNo());
    }
  }
  tagsChecked_ = true;
}

void TxbHandler::AppendRecord() {
  // Every index file is locked before the record is written and stays
  // locked until the append is complete or undone: a record written without
  // its index entries would leave the indexes wrong.
  try {
    Change change(*this);
    CheckRecordForIndexes();
    TxbFoxFile::AppendRecord();
    change.Commit();
  } catch (const ExbTableError& e) {
    if (e.code() == err::kLockViolation) SetLastError(err::kLockViolation);
    throw;
  }
}

void TxbHandler::WriteRecord(int32_t n) {
  positionChanged_ = false;
  std::vector<TxbIndexFile*> files = OpenFiles();
  try {
    Change change(*this);
    CheckRecordForIndexes();
    // The copy kept at the last read belongs to another record when the
    // buffer is written over record n without reading n first; the old
    // keys must come from n's own contents, or its old entries would stay.
    const size_t len = static_cast<size_t>(RecordLength());
    useOldImage_ = false;
    if (!files.empty() && n >= 1 && n <= RecordCount() && n != RecNo()) {
      oldImage_.assign(len, ' ');
      if (TxbFoxFile::ReadAt(RecordOffset(n), oldImage_.data(), RecordLength()) == RecordLength()) {
        if (IsEncrypted()) Scramble(oldImage_.data(), len, ReadPassword());
        useOldImage_ = true;
      }
    }
    try {
      TxbFoxFile::WriteRecord(n);
    } catch (...) {
      useOldImage_ = false;
      throw;
    }
    useOldImage_ = false;
    change.Commit();
  } catch (const ExbTableError& e) {
    if (e.code() == err::kLockViolation) SetLastError(err::kLockViolation);
    throw;
  }
}

const uint8_t* TxbHandler::PreEditImage() const { return useOldImage_ ? oldImage_.data() : SavedBuffer(); }

void TxbHandler::UsePreEditBuffer(bool on) {
  const size_t len = static_cast<size_t>(RecordLength());
  if (on && !preEditOn_) {
    preEditKeep_.assign(RecordBuffer(), RecordBuffer() + len);
    std::memcpy(RecordBuffer(), PreEditImage(), len);
    preEditOn_ = true;
  } else if (!on && preEditOn_) {
    std::memcpy(RecordBuffer(), preEditKeep_.data(), len);
    preEditOn_ = false;
  }
}

bool TxbHandler::Notify(TxbNotify event, int32_t value) {
  if (event == TxbNotify::kAfterWrite) {
    const int32_t current = RecNo();
    if (filterHandler_ && filterSet_ && filterHandler_->root())
      filterSet_->Change(current, EvaluateFilter() ? TxbHugeSet::Op::kSet : TxbHugeSet::Op::kClear);
    // The write may have deleted the record, or appended one the marks pass.
    filterHidesDeleted_ = false;
    for (TxbIndexFile* f : OpenFiles()) f->UpdateRecord(current, value == 0);
    positionChanged_ = false;
    if (activeTag_) {
      positionChanged_ = activeTag_->SyncToRecord(current) != current;
      // The end flags follow the tag: on the record just written both are
      // clear, so a walk that writes as it goes carries on past it.
      SetBof(activeTag_->Bof());
      SetEof(activeTag_->Eof());
      if (filterActive_ && !positionChanged_) positionChanged_ = FilterBit(current);
    }
  } else if (event == TxbNotify::kAfterFlush) {
    if (activeTag_) activeTag_->Release();
    for (TxbIndexFile* f : OpenFiles()) {
      for (size_t t = 0; t < f->TagCount(); ++t) f->TagAt(t)->Release();
      RefreshIndexIfChanged(*f);
      if (f->File()) f->File()->Flush();
    }
    positionChanged_ = false;
    if (activeTag_) {
      activeTag_->Reset(1);
      positionChanged_ = activeTag_->SyncToRecord(RecNo()) != RecNo();
    }
  }
  return TxbFoxFile::Notify(event, value);
}

// --- Moving ------------------------------------------------------------------------

void TxbHandler::RefreshActiveTagIfChanged() {
  if (activeTag_ && activeTag_->File()->File() && activeTag_->File()->File()->IsShared())
    RefreshIndexIfChanged(*activeTag_->File());
}

void TxbHandler::RefreshIndexIfChanged(TxbIndexFile& file) {
  if (file.RefreshIfChanged()) changedElsewhere_ = true;
}

bool TxbHandler::CheckExternalChange() {
  if (IsShared()) {
    const int32_t countWas = RecordCount();
    ReReadHeader();  // through ReadAt: SeeHeader compares it with what this handle saw last
    if (RecordCount() != countWas) changedElsewhere_ = true;
    for (TxbIndexFile* f : OpenFiles()) RefreshIndexIfChanged(*f);
  }
  const bool changed = changedElsewhere_;
  changedElsewhere_ = false;
  if (changed) TellObservers(TxbTableChange::kChangedElsewhere, RecordCount());
  return changed;
}

int32_t TxbHandler::SearchFilterSet(int32_t from, bool upward) const {
  // Bit 0 is never a record: a search that finds it (or nothing) gives 0.
  const int64_t r = upward ? filterSet_->NextSet(std::max<int64_t>(from, 1)) : filterSet_->PrevSet(from);
  return r > 0 ? static_cast<int32_t>(r) : 0;
}

void TxbHandler::GotoRecord(int32_t r) {
  if (State() != TxbTableState::kBrowse) {
    TxbFoxFile::GotoRecord(r);
    return;
  }
  positionChanged_ = foundPosition_ = false;
  SetBof(false);
  SetEof(false);
  // Tables read by another process: a fresh start looks at the header, so
  // the read-ahead window is dropped when someone else wrote.
  if (IsShared() && cacheActive_ && (r == kGoFirst || r == kGoLast)) ReReadHeader();
  const int32_t step = (r == kGoFirst || r == kGoCurrent) ? kGoNext : r == kGoLast ? kGoPrior : r;
  bool tagProduced = false;
  bool ended = false;  // no record: either end, or an entry past the table
  {
    CacheScope cache(*this, cacheActive_);
    int32_t how = r;
    for (bool first = true;; first = false) {
      int32_t target = how;  // a record number, or a movement code for the file
      bool bof = false, eof = false;
      if (activeTag_ && step < 0) {
        if (cacheActive_) SetReadCache(false);
        RefreshActiveTagIfChanged();
        target = activeTag_->Move(first ? how : step);
        while (target != 0 && filterActive_ && !FilterBit(target)) target = activeTag_->Move(step);
        bof = activeTag_->Bof();
        eof = activeTag_->Eof();
        if (target == 0 && !bof && !eof) eof = true;
        tagProduced = true;
      } else if (filterActive_ && how < 0) {
        if (filterSet_->Highest() < 1) {
          bof = eof = true;
        } else {
          switch (how) {
            case kGoFirst: target = SearchFilterSet(1, true); eof = target == 0; break;
            case kGoLast:
              target = SearchFilterSet(static_cast<int32_t>(std::min<int64_t>(filterSet_->Highest(), INT32_MAX)),
                                       false);
              bof = target == 0;
              break;
            case kGoNext: target = SearchFilterSet(RecNo() + 1, true); eof = target == 0; break;
            case kGoPrior: target = SearchFilterSet(RecNo() - 1, false); bof = target == 0; break;
            default: target = RecNo(); break;
          }
        }
      }
      if (bof || eof) {
        SetBof(bof);
        SetEof(eof);
        ended = true;
        break;
      }
      if (target >= 0 || tagProduced || filterActive_) {
        // A record number from the tag, the bit set or the caller.
        if (target > RecordCount()) ReReadHeader();
        if (tagProduced && target > RecordCount()) RaiseEntryPastEnd(*activeTag_, target);
        if (target <= 0 || target > RecordCount()) {
          BlankRecord();
          ended = true;
          break;
        }
        ReadPhysical(target);
      } else {
        if (target == kGoCurrent && RecNo() <= 0) {  // no record yet
          ended = true;
          break;
        }
        ReadPhysical(target);
        if (IsBof() || IsEof()) {
          ended = true;
          break;
        }
      }
      if (r >= 0 || !Hidden()) break;
      how = step;
    }
  }
  foundPosition_ = !ended && !IsBof() && !IsEof();
  if (activeTag_ && !tagProduced && foundPosition_)
    positionChanged_ = activeTag_->SyncToRecord(RecNo()) != RecNo();
  if (filterActive_ && !positionChanged_ && foundPosition_) positionChanged_ = FilterBit(RecNo());
  if (LockScheme() == TxbLockProtocol::ClipLock) UnlockIndexes();
}

void TxbHandler::Skip(int32_t n) {
  if (n == 0) {
    GotoRecord(kGoCurrent);
    return;
  }
  positionChanged_ = false;
  const bool forward = n > 0;
  const int64_t count = n > 0 ? int64_t{n} : -int64_t{n};
  if (filterEnabled_ || !ShowDeleted()) {
    for (int64_t i = 0; i < count; ++i) {
      GotoRecord(forward ? kGoNext : kGoPrior);
      if (IsEof() || IsBof()) break;
    }
    return;
  }
  bool stopped = false;
  if (activeTag_) {
    RefreshActiveTagIfChanged();
    if (RecNo() > 0 && activeTag_->Current().recordNumber != RecNo()) activeTag_->SyncToRecord(RecNo());
    for (int64_t i = 0; i < count; ++i) {
      if (activeTag_->Move(forward ? TxbIndexTag::kNext : TxbIndexTag::kPrevious) == 0) {
        activeTag_->Move(forward ? TxbIndexTag::kLast : TxbIndexTag::kFirst);
        stopped = true;
        break;
      }
    }
    int32_t record = activeTag_->Current().recordNumber;
    SetBof(false);
    SetEof(false);
    if (record <= 0) {
      SetBof(true);
      SetEof(true);
      return;
    }
    if (record > RecordCount()) ReReadHeader();
    if (record > RecordCount()) RaiseEntryPastEnd(*activeTag_, record);
    ReadPhysical(record);
  } else {
    if (RecordCount() == 0) ReReadHeader();
    if (RecordCount() == 0) {
      SetBof(true);
      SetEof(true);
      return;
    }
    int64_t target = int64_t{RecNo()} + n;
    if (target < 1 || target > RecordCount()) {
      stopped = true;
      target = std::clamp<int64_t>(target, 1, RecordCount());
    }
    ReadPhysical(static_cast<int32_t>(target));
    SetBof(false);
    SetEof(false);
  }
  if (stopped) (forward ? SetEof(true) : SetBof(true));
  foundPosition_ = !IsEof() && !IsBof() && RecNo() > 0;
}

int64_t TxbHandler::TagKeyCount() {
  if (!activeTag_) return 0;
  return activeTag_->KeyCount();
}

int64_t TxbHandler::TagKeyNumber() {
  if (!activeTag_ || RecNo() <= 0 || IsBof() || IsEof()) return 0;
  RefreshActiveTagIfChanged();
  if (activeTag_->Current().recordNumber != RecNo()) activeTag_->SyncToRecord(RecNo());
  if (activeTag_->Current().recordNumber != RecNo()) return 0;  // the record has no entry (FOR)
  return activeTag_->KeyNumber();
}

void TxbHandler::GotoTagKeyNumber(int64_t k) {
  if (!activeTag_) return;
  positionChanged_ = foundPosition_ = false;
  RefreshActiveTagIfChanged();
  const int32_t record = activeTag_->GotoKeyNumber(k);
  SetBof(false);
  SetEof(false);
  if (record <= 0) {
    SetBof(activeTag_->Bof());
    SetEof(!activeTag_->Bof());
    BlankRecord();
    return;
  }
  if (record > RecordCount()) ReReadHeader();
  if (record > RecordCount()) RaiseEntryPastEnd(*activeTag_, record);
  ReadPhysical(record);
  foundPosition_ = true;
}

std::unique_ptr<TxbHandler> TxbHandler::OpenReader() const {
  // A table held exclusively is read past its own lock: no other process
  // can be in, and what the holder writes reaches the files when it
  // flushes (TxbRowAccess flushes it before reading).
  TxbFile::TxbHolderReadScope holder;
  auto reader = std::make_unique<TxbHandler>(FileName(), true, false, ReadPassword(), false);
  for (const auto& f : files_)
    if (f && f->File()) reader->OpenIndex(f->File()->FileName(), true);
  if (lockSchemeChosen_) reader->SetLockScheme(LockScheme());
  reader->SetShowDeleted(ShowDeleted());
  if (activeTag_) reader->SetOrder(activeTagName_, false);
  return reader;
}

bool TxbHandler::Find(std::string_view text) {
  lastFind_ = false;
  if (RecordCount() == 0) ReReadHeader();
  if (RecordCount() == 0) return false;
  SearchLock lock(*this);
  if (lock.Refused()) return false;
  auto toEnd = [this] {
    GotoRecord(kGoLast);
    SetEof(true);
  };
  if (!activeTag_) {
    toEnd();
    return false;
  }
  RefreshActiveTagIfChanged();
  TxbIndexKeyData& key = findKey_;  // kept: its buffer serves every search
  key.SetText(text);
  key.recordNumber = -1;
  const int32_t record = activeTag_->Seek(key);
  if (record == 0) {
    if (activeTag_->Eof() || !softSeek_) {
      toEnd();
    } else {
      int32_t next = activeTag_->Move(TxbIndexTag::kCurrent);
      if (next > 0 && next <= RecordCount()) {
        ReadPhysical(next);
        foundPosition_ = true;
      } else {
        toEnd();
      }
    }
  } else {
    if (record > RecordCount()) ReReadHeader();
    if (record > RecordCount()) RaiseEntryPastEnd(*activeTag_, record);
    ReadPhysical(record);
    foundPosition_ = true;
    while (Hidden() && !IsEof()) Skip(1);
    if (!IsEof()) {
      lastFind_ = KeyMatches(text);
      if (!lastFind_ && !softSeek_) toEnd();
    }
  }
  return lastFind_;
}

bool TxbHandler::KeyMatches(std::string_view text) {
  if (!activeTag_) return false;
  TxbVariant& value = matchKey_;
  value.SetText(text);
  activeTag_->MakeKey(value, true);
  const TxbIndexKeyData& key = activeTag_->Current();
  if (key.recordNumber == 0) return false;
  if (value.length() == key.length() && std::memcmp(value.data(), key.data(), value.length()) == 0) return true;
  // With exact off a key that begins with the whole search value matches.
  return !Exact() && key.length() >= value.length() && std::memcmp(value.data(), key.data(), value.length()) == 0;
}

int32_t TxbHandler::FindInTag(const std::string& tagName, std::string_view text) {
  SearchLock lock(*this);
  if (lock.Refused()) return -1;
  TxbIndexTag* tag = nullptr;
  for (TxbIndexFile* f : OpenFiles())
    if ((tag = f->FindTag(std::string(Trim(tagName))))) break;
  int32_t result = -1;
  if (tag) {
    TxbIndexKeyData key(256);
    key.SetText(text);
    key.recordNumber = -1;
    bool exact = Exact();
    SetExact(true);
    try {
      result = tag->ProbeSeek(key);
    } catch (...) {
      SetExact(exact);
      throw;
    }
    SetExact(exact);
  }
  return result;
}

bool TxbHandler::Locate(std::string_view names, const std::vector<std::string>& values, bool partial,
                        bool caseInsensitive) {
  const int32_t start = RecNo();
  TxbIndexTag* const previous = activeTag_;
  const std::string previousName = activeTagName_, previousFile = activeFileName_;
  const bool cacheWas = cacheActive_;
  try {
    return LocateFrom(names, values, partial, caseInsensitive);
  } catch (...) {
    // Cancelled or failed: the order, the cache and the record of before.
    if (activeTag_ != previous) {
      if (activeTag_) activeTag_->Release();
      activeTag_ = previous;
      activeTagName_ = previousName;
      activeFileName_ = previousFile;
    }
    SetReadCache(cacheWas);
    if (start > 0 && start <= RecordCount()) GotoRecord(start);
    throw;
  }
}

bool TxbHandler::LocateFrom(std::string_view names, const std::vector<std::string>& values, bool partial,
                            bool caseInsensitive) {
  GotoRecord(kGoFirst);
  if (RecordCount() == 0) return false;
  const size_t len = static_cast<size_t>(RecordLength());
  std::vector<uint8_t> pattern(len + 1, ' ');
  SetFieldsFromValues(pattern.data(), names, values);
  const std::string wanted = UpperNames(names);

  // Runs f with a pattern image in the record buffer.
  auto onImage = [&](const std::vector<uint8_t>& image, auto&& f) {
    std::vector<uint8_t> keep(RecordBuffer(), RecordBuffer() + len);
    std::memcpy(RecordBuffer(), image.data(), len);
    try {
      f();
    } catch (...) {
      std::memcpy(RecordBuffer(), keep.data(), len);
      throw;
    }
    std::memcpy(RecordBuffer(), keep.data(), len);
  };
  auto fold = [&](std::string s) {
    if (caseInsensitive) s = IsOem() ? OemUpper(s) : AnsiUpperText(s);
    return s;
  };
  std::vector<int> fields;
  std::vector<std::string> patterns;
  onImage(pattern, [&] {
    std::string_view rest = names;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view name = Trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      if (name.empty()) continue;
      int n = FieldByName(name);
      fields.push_back(n);
      // The values come as the program's ANSI text; an OEM table holds OEM text.
      std::string text = GetDisplayText(n);
      if (IsOem()) text = ConvertCodePage(text, EngineLocale().ansiCodePage, EngineLocale().oemCodePage);
      patterns.push_back(fold(text));
    }
  });
  // Character fields are compared on the record's bytes through a table of
  // the fold, one byte at a time, without a copy of every value: a search
  // without a tag reads each record of the table. The fold maps bytes one to
  // one on the single-byte code pages; where it does not, the texts decide.
  std::array<unsigned char, 256> folded{};
  const TxbLocaleSettings& locale = EngineLocale();
  bool byteFold =
      !caseInsensitive || (CodePageTable(locale.ansiCodePage).singleByte && CodePageTable(locale.oemCodePage).singleByte);
  for (int c = 0; c < 256 && byteFold; ++c) {
    const std::string one = fold(std::string(1, static_cast<char>(c)));
    byteFold = one.size() == 1;
    if (byteFold) folded[static_cast<size_t>(c)] = static_cast<unsigned char>(one[0]);
  }
  std::vector<char> onBytes(fields.size(), 0);
  for (size_t i = 0; i < fields.size(); ++i) onBytes[i] = byteFold && FieldType(fields[i]) == 'C';
  // The current record holds the wanted values.
  auto recordMatches = [&] {
    for (size_t i = 0; i < fields.size(); ++i) {
      const bool prefix = partial && i + 1 == fields.size();
      if (onBytes[i]) {
        // The display text of a C field: its bytes up to a NUL, without trailing blanks.
        std::string_view value = ValueBytes(fields[i]);
        value = TrimRight(value.substr(0, value.find('\0')));
        const std::string& p = patterns[i];
        if (prefix ? value.size() < p.size() : value.size() != p.size()) return false;
        for (size_t k = 0; k < p.size(); ++k)
          if (folded[static_cast<unsigned char>(value[k])] != static_cast<unsigned char>(p[k])) return false;
        continue;
      }
      std::string value = fold(GetDisplayText(fields[i]));
      bool same = prefix ? value.compare(0, patterns[i].size(), patterns[i]) == 0 : value == patterns[i];
      if (!same) return false;
    }
    return true;
  };
  auto keyText = [&](TxbIndexTag* tag, const std::vector<uint8_t>& image) {
    std::string text;
    onImage(image, [&] {
      TxbExpHandler key(expLink_.get(), tag->KeyExpression(), false, IsOem());
      TxbVariant value;
      key.EvaluateInto(value);
      text = value.AsText();
    });
    return text;
  };

  TxbIndexTag* const previous = activeTag_;
  const std::string previousName = activeTagName_, previousFile = activeFileName_;
  TxbIndexTag* usable = nullptr;
  if (activeTag_) {
    // A tag serves when its key reads exactly the named fields (a key over
    // more fields would hide matches behind the values of the others) and,
    // for a search that ignores case, when its key ignores case too.
    std::vector<uint8_t> upper;
    if (caseInsensitive) {
      std::vector<std::string> upperValues;
      for (const std::string& v : values) upperValues.push_back(AnsiUpperText(v));
      upper.assign(len + 1, ' ');
      SetFieldsFromValues(upper.data(), names, upperValues);
    }
    auto qualifies = [&](TxbIndexTag* tag) {
      if (!tag || tag->HasFor() || tag->KeyExpression().empty()) return false;
      std::string list = ListKeyFields(*tag);
      if (list.empty() || list.back() != ';') list += ';';
      std::replace(list.begin(), list.end(), '+', ';');
      std::replace(list.begin(), list.end(), '-', ';');
      if (list != wanted) return false;
      return !caseInsensitive || keyText(tag, pattern) == keyText(tag, upper);
    };
    if (qualifies(activeTag_)) usable = activeTag_;
    for (TxbIndexFile* f : OpenFiles())
      for (size_t t = 0; !usable && t < f->TagCount(); ++t)
        if (qualifies(f->TagAt(t))) usable = f->TagAt(t);
  }

  bool found = false;
  if (usable) {
    if (usable != activeTag_) SetOrder(usable->Name(), true);
    std::string text = keyText(usable, pattern);
    if (IsOem()) text = ConvertCodePage(text, EngineLocale().ansiCodePage, EngineLocale().oemCodePage);
    const bool exact = Exact(), soft = softSeek_;
    SetExact(!partial);
    softSeek_ = false;
    try {
      found = Find(text);
      // The key narrows the search; the fields decide, record by record,
      // while the key still matches.
      while (found && !recordMatches()) {
        GotoRecord(kGoNext);
        found = foundPosition_ && KeyMatches(text);
      }
    } catch (...) {
      SetExact(exact);
      softSeek_ = soft;
      throw;
    }
    SetExact(exact);
    softSeek_ = soft;
  } else {
    if (!activeTag_ || !activeTag_->HasScope()) {
      if (activeTag_) SetOrder("", true);
      SetReadCache(true);
    }
    TxbProgressPhase<TxbHandler> phase(*this, TxbProgressStage::kLocate, RecordCount());
    int64_t seen = 0;
    for (GotoRecord(kGoFirst); !IsEof() && foundPosition_; GotoRecord(kGoNext)) {
      if (recordMatches()) {
        found = true;
        break;
      }
      phase.Step(++seen);
    }
    phase.Done();
  }
  if (activeTag_ != previous) {
    const int32_t here = RecNo();
    if (activeTag_) activeTag_->Release();
    activeTag_ = previous;
    activeTagName_ = previousName;
    activeFileName_ = previousFile;
    if (activeTag_) SetReadCache(false);
    if (found) GotoRecord(here);
  }
  return found;
}

// --- Filter ------------------------------------------------------------------------

bool TxbHandler::EvaluateFilter() {
  if (fastFilter_) return fastFilter_->Passes();
  TxbExpValue v;
  filterHandler_->Evaluate(v);
  return v.type == TxbExpType::kBoolean && v.logical;
}

void TxbHandler::BuildFilterSet() {
  const int32_t remembered = RecNo();
  filterHidesDeleted_ = false;
  ++filterBuilds_;
  try {
    if (!activeTag_ && !filterActive_ && State() == TxbTableState::kBrowse && !IsEncrypted()) {
      ScanFilterInPlace();
    } else {
      CacheScope cache(*this, !activeTag_ || !activeTag_->HasScope() ? true : cacheActive_);
      TxbProgressPhase<TxbHandler> phase(*this, TxbProgressStage::kFilter, RecordCount());
      int64_t seen = 0;
      for (GotoRecord(kGoFirst); !IsEof() && !IsBof() && foundPosition_; GotoRecord(kGoNext)) {
        if (EvaluateFilter()) filterSet_->Change(RecNo(), TxbHugeSet::Op::kSet);
        phase.Step(++seen);
      }
      phase.Done();
    }
  } catch (...) {
    // A set marked only up to some record would hide the records after it:
    // an unfinished build leaves no filter at all.
    filterSet_->Clear();
    fastFilter_.reset();
    filterHandler_->SetExpression("");
    filterText_.clear();
    filterParsed_ = false;
    filterEnabled_ = filterActive_ = false;
    if (remembered > 0 && remembered <= RecordCount()) GotoRecord(remembered);
    throw;
  }
  if (remembered > 0 && remembered <= RecordCount()) GotoRecord(remembered);
}

namespace {

// The record numbers a filter can pass, from the terms joined by .AND. at
// its top that compare RECNO() with a number: "RECNO() = 7" or
// "RECNO() > 100 .AND. RECNO() <= 200 .AND. CITY = 'Oslo'". Records outside
// fail one of those terms whatever else they hold, so a scan need not read
// them. The bounds are widened by one record on each side: the records at
// the edges are evaluated like any other and decide for themselves.
struct RecNoBounds {
  double low = -std::numeric_limits<double>::infinity();
  double high = std::numeric_limits<double>::infinity();
  TxbExpBaseObject* recNo = nullptr;  // one RECNO() call of the expression

  bool Bounded() const { return recNo != nullptr; }
  int32_t First() const { return std::isfinite(low) ? Clamp(std::floor(low) - 1) : 1; }
  int32_t Last(int32_t count) const {
    return std::isfinite(high) ? std::min(count, Clamp(std::ceil(high) + 1)) : count;
  }
  static int32_t Clamp(double v) { return static_cast<int32_t>(std::clamp(v, 1.0, 2147483647.0)); }
};

TxbExpBaseObject* Ungrouped(TxbExpBaseObject* n) {
  while (n && n->kind() == TxbExpNodeKind::kGroup) n = n->right();
  return n;
}

bool IsRecNoCall(TxbExpBaseObject* n) {
  if (!n || n->kind() != TxbExpNodeKind::kFunction) return false;
  const auto* f = static_cast<const TxbExpFunction*>(n);
  return f->FunctionName() == "RECNO" && f->ArgumentCount() == 0;
}

void CollectRecNoBounds(TxbExpBaseObject* node, RecNoBounds& b) {
  node = Ungrouped(node);
  if (!node || node->kind() != TxbExpNodeKind::kOperator) return;
  const TxbExpOp op = static_cast<const TxbExpOperator*>(node)->op();
  if (op == TxbExpOp::kAnd) {
    CollectRecNoBounds(node->left(), b);
    CollectRecNoBounds(node->right(), b);
    return;
  }
  TxbExpBaseObject* l = Ungrouped(node->left());
  TxbExpBaseObject* r = Ungrouped(node->right());
  const bool recNoLeft = IsRecNoCall(l);
  TxbExpBaseObject* call = recNoLeft ? l : r;
  TxbExpBaseObject* other = recNoLeft ? r : l;
  if (!IsRecNoCall(call) || !other || other->kind() != TxbExpNodeKind::kNumLit) return;
  TxbExpValue v;
  other->Evaluate(v);
  const double n = v.number;
  // With the number on the left, RECNO() > n reads as n < RECNO().
  const bool below = recNoLeft ? (op == TxbExpOp::kLess || op == TxbExpOp::kLessEqual)
                               : (op == TxbExpOp::kGreater || op == TxbExpOp::kGreaterEqual);
  const bool above = recNoLeft ? (op == TxbExpOp::kGreater || op == TxbExpOp::kGreaterEqual)
                               : (op == TxbExpOp::kLess || op == TxbExpOp::kLessEqual);
  const bool equal = op == TxbExpOp::kEqual || op == TxbExpOp::kExactEqual;
  if (!(below || above || equal)) return;
  if (below || equal) b.high = std::min(b.high, n);
  if (above || equal) b.low = std::max(b.low, n);
  b.recNo = call;
}

}  // namespace

void TxbHandler::ScanFilterInPlace() {
  // In record order with nothing else to honour, the browse moves have
  // nothing to add: the records are read in place from the file's own
  // read-ahead blocks (no copy into the record buffer, no saved copy), the
  // hidden ones are passed over here, and each one is evaluated where it lies.
  struct InPlace {
    explicit InPlace(TxbHandler& table) : table(table), cacheWas(table.cacheActive_), aheadWas(table.ReadAhead()) {
      if (cacheWas) table.SetReadCache(false);
      table.SetReadAhead(true);
      table.SetScanInPlace(true);
    }
    ~InPlace() {
      table.SetScanInPlace(false);
      table.SetReadAhead(aheadWas);
      if (cacheWas) table.SetReadCache(true);
    }
    TxbHandler& table;
    bool cacheWas, aheadWas;
  } inPlace(*this);
  // Another process may have appended: a fresh start looks at the header.
  if (IsShared()) ReReadHeader();
  RecNoBounds bounds;
  CollectRecNoBounds(const_cast<TxbExpBaseObject*>(filterHandler_->root()), bounds);
  int32_t first = 1, last = INT32_MAX;
  if (bounds.Bounded()) {
    first = bounds.First();
    last = bounds.Last(RecordCount());
    if (first > last) return;
  }
  ReadPhysical(first == 1 ? kGoFirst : first);
  if (bounds.Bounded() && !IsEof()) {
    // Only the engine's own RECNO() gives the record number; a function of
    // that name from elsewhere leaves the scan whole.
    TxbExpValue v;
    bounds.recNo->Evaluate(v);
    if (!IsNumericLike(v.type) || v.number != RecNo()) {
      last = INT32_MAX;
      ReadPhysical(kGoFirst);
    }
  }
  TxbProgressPhase<TxbHandler> phase(*this, TxbProgressStage::kFilter, RecordCount());
  int64_t seen = 0;
  for (; !IsEof() && !IsBof() && RecNo() <= last; ReadPhysical(kGoNext)) {
    if (Hidden()) continue;
    if (EvaluateFilter()) filterSet_->Change(RecNo(), TxbHugeSet::Op::kSet);
    phase.Step(++seen);
  }
  phase.Done();
  // Every mark is on a record this pass saw undeleted.
  filterHidesDeleted_ = !ShowDeleted();
}

void TxbHandler::SetFilter(std::string_view text, bool caseInsensitive, bool wildcards) {
  if (!filterSet_) filterSet_ = std::make_unique<TxbHugeSet>();
  if (!filterHandler_) filterHandler_ = std::make_unique<TxbExpHandler>(expLink_.get(), "", false, IsOem());
  const bool wasEnabled = filterEnabled_;
  filterActive_ = false;
  if (!filterParsed_ || text != filterText_ || caseInsensitive != filterHandler_->caseInsensitive() ||
      wildcards != filterHandler_->wildcards()) {
    filterParsed_ = false;
    filterText_.assign(text);
    filterSet_->Clear();
    filterHandler_->setCaseInsensitive(caseInsensitive);
    filterHandler_->setWildcards(wildcards);
    fastFilter_.reset();
    filterHandler_->SetExpression(text);
    if (filterHandler_->root()) {
      TxbExpValue v;
      filterHandler_->Evaluate(v);
      if (v.type != TxbExpType::kBoolean) {
        filterHandler_->SetExpression("");
        filterEnabled_ = false;
        RaiseError(err::kMessageOnly, 0, Msg(TxbMsg::kFilterExpressionMustReturnBooleanResult));
      }
      fastFilter_ = TxbExpFastFilter::Compile(filterHandler_->root());
      BuildFilterSet();
    }
    filterParsed_ = true;
  }
  EnableFilter(wasEnabled);
}

void TxbHandler::EnableFilter(bool on) {
  filterEnabled_ = on;
  filterActive_ = on && filterHandler_ && filterHandler_->operandCount() > 0;
}

void TxbHandler::RefreshFilter() {
  if (!filterActive_) return;
  filterActive_ = false;
  filterSet_->Clear();
  BuildFilterSet();
  EnableFilter(true);
}

// --- Ranges --------------------------------------------------------------------------

bool TxbHandler::SetRange(std::string_view low, std::string_view high, uint8_t lowOption, uint8_t highOption,
                          uint8_t partialHigh) {
  if (!activeTag_) return false;
  TxbVariant lowKey(256), highKey(256);
  lowKey.SetText(low);
  highKey.SetText(high);
  bool changed = activeTag_->SetScope(&lowKey, lowOption, &highKey, highOption, partialHigh != 0);
  if (changed) {
    GotoRecord(kGoFirst);
    if (!foundPosition_) {
      BlankRecord();
      SetBof(true);
    }
  }
  return changed;
}

void TxbHandler::ClearRange() {
  if (activeTag_) activeTag_->ClearScope();
}

// --- Read cache ----------------------------------------------------------------------

void TxbHandler::SetReadCacheAllowed(bool on) {
  cacheAllowed_ = on;
  if (!on) SetReadCache(false);
}

void TxbHandler::SetReadCache(bool on) {
  if (on && !cacheAllowed_) return;
  if (on == cacheActive_) return;
  cacheActive_ = on;
  DropWindow();
  if (on) {
    const int64_t length = RecordLength();
    const int64_t records = std::max<int64_t>(1, kReadCacheBytes / length);
    cache_.assign(static_cast<size_t>(records * length), 0);
  } else {
    std::vector<uint8_t>().swap(cache_);
  }
}

void TxbHandler::SeeHeader(const uint8_t* image) {
  // Another process's write changes the stamp, the date or the count: what
  // the window holds may then be out of date.
  if (std::memcmp(image, seenHeader_, 32) != 0) {
    DropWindow();
    std::memcpy(seenHeader_, image, 32);
    changedElsewhere_ = true;
  }
}

int64_t TxbHandler::ReadAt(int64_t offset, void* buffer, int64_t count) {
  if (!cacheActive_ || offset < HeaderLength() || count <= 0 || count > static_cast<int64_t>(cache_.size())) {
    int64_t got = TxbFoxFile::ReadAt(offset, buffer, count);
    if (offset == 0 && got >= 32) SeeHeader(static_cast<const uint8_t*>(buffer));
    return got;
  }
  if (windowStart_ < 0 || offset < windowStart_ || offset + count > windowEnd_) {
    int64_t got = TxbFoxFile::ReadAt(offset, cache_.data(), static_cast<int64_t>(cache_.size()));
    windowStart_ = offset;
    windowEnd_ = offset + std::max<int64_t>(got, 0);
  }
  if (offset >= windowEnd_) return 0;
  const int64_t n = std::min(count, windowEnd_ - offset);
  std::memcpy(buffer, cache_.data() + (offset - windowStart_), static_cast<size_t>(n));
  return n;
}

void TxbHandler::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  TxbFoxFile::WriteAt(offset, buffer, count);
  // Bytes of the header this handle writes itself are no one else's change.
  if (offset < 32 && count > 0) {
    const int64_t end = std::min<int64_t>(offset + count, 32);
    std::memcpy(seenHeader_ + offset, buffer, static_cast<size_t>(end - offset));
  }
  if (windowStart_ >= 0 && count > 0) {
    const int64_t from = std::max(offset, windowStart_);
    const int64_t to = std::min(offset + count, windowEnd_);
    if (from < to)
      std::memcpy(cache_.data() + (from - windowStart_), static_cast<const uint8_t*>(buffer) + (from - offset),
                  static_cast<size_t>(to - from));
  }
}

}  // namespace kelmora
