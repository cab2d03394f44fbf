/*
 * Implements TxbTable, a data set over one xBase table opened through a TxbFox handler, together
 * with its memo stream and the Visual FoxPro free-table variant. InternalOpen resolves the folder,
 * creates the handler, builds the field definitions and wires the handler's visibility and
 * progress callbacks; InternalClose flushes the handler and releases it. Moves keep atTop_,
 * atBottom_ and activeRec_ (the record the data set shows) and re-seek the handler when something
 * else has moved it. An edit works on a copy of the record's bytes in editImage_ and on memo bytes
 * held in pendingMemos_, under the record lock that InternalEdit takes; InternalPost writes both
 * into the file, and InternalCancel discards them.
 */
#include "dataset/xb_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "dataset/dataset_messages.h"
#include "dataset/field_codec.h"
#include "dataset/table_rules.h"
#include "dataset/xb_table_rows.h"
#include "engine/file/errors.h"
#include "engine/file/lock_retry.h"
#include "engine/file/messages.h"
#include "engine/file/progress.h"
#include "engine/handler/fox.h"
#include "engine/handler/index_files.h"
#include "engine/values/code_page.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora {

namespace {

// Raises a data-set error with message id, filling its single placeholder with arg when arg is
// non-empty.
[[noreturn]] void Fail(TxbMsg id, std::string_view arg = {}) {
  throw ExbDataSetError(arg.empty() ? Msg(id) : FormatMessage(Msg(id), {arg}));
}

// True only when a dot follows the last slash: "data/t.dbf" has an extension, while "data.d/t"
// does not.
bool HasExtension(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
}

// Only a regular file counts; a folder with that name gives false.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Another program holds the record: give it a moment, as the other xBase
// programs do, before telling the user.
bool LockWithRetry(TxbFox& t, int32_t r) {
  return RetryLock(10, std::chrono::milliseconds(20), [&] { return t.LockRecord(r); });
}

// Field types this data set does not open a table with.
bool UnsupportedType(char type) { return type == 'P' || type == 'V' || type == 'Q' || type == 'W'; }

}  // namespace

TxbTable::TxbTable() = default;

// The master link is dropped first. Errors from closing are swallowed, since an exception leaving
// a destructor would end the program.
TxbTable::~TxbTable() {
  SetMasterSource(nullptr);
  try {
    CloseForDestruction();
  } catch (...) {
  }
}

// --- Properties ---------------------------------------------------------------

namespace {

// A folder as given, with '/' separators and a trailing '/'.
std::string FolderName(std::string_view folder) {
  // Backslashes become slashes and an empty folder means the current one: "" gives "./", and
  // "c:\data" gives "c:/data/".
  std::string f(folder);
  for (char& c : f)
    if (c == '\\') c = '/';
  if (f.empty()) f = "./";
  if (f.back() != '/') f += '/';
  return f;
}

}  // namespace

void TxbTable::SetDatabaseName(std::string_view folder) {
  // Location, share mode and SQL-result mode only take effect at open, so these setters refuse to
  // change them while the table is open.
  if (Active()) Fail(TxbMsg::kCannotPerformThisOperationOnAnOpen);
  databaseName_ = FolderName(folder);
}

void TxbTable::SetTableName(std::string_view name) {
  if (Active()) Fail(TxbMsg::kCannotPerformThisOperationOnAnOpen);
  std::string n(name);
  for (char& c : n)
    if (c == '\\') c = '/';
  // A name without an extension gets .dbf: "orders" becomes "orders.dbf", while "orders.old" stays
  // as it is.
  if (!n.empty() && !HasExtension(n)) n += ".dbf";
  tableName_ = std::move(n);
}

void TxbTable::SetExclusive(bool on) {
  if (Active()) Fail(TxbMsg::kCannotPerformThisOperationOnAnOpen);
  exclusive_ = on;
}

void TxbTable::SetSQLResult(bool on) {
  if (Active()) Fail(TxbMsg::kCannotPerformThisOperationOnAnOpen);
  sqlResult_ = on;
}

// Unlike the settings above, this one applies at once to an open handler; Default hands the
// handler back its automatic lock scheme.
void TxbTable::SetLockProtocol(TxbLockProtocol protocol) {
  lockProtocol_ = protocol;
  if (!handler_) return;
  if (protocol == TxbLockProtocol::Default)
    handler_->UseAutomaticLockScheme();
  else
    handler_->SetLockScheme(protocol);
}

void TxbTable::SetUseDeleted(bool on) {
  useDeleted_ = on;
  if (!handler_) return;
  // Showing or hiding deleted records can change which record is current, so the cursor returns to
  // the first record.
  handler_->SetShowDeleted(on);
  First();
}

// An explicitly set code page wins; otherwise the table's own is used, or 0 while the table is
// closed.
int TxbTable::CodePage() const {
  if (codePage_ != 0) return codePage_;
  return handler_ ? handler_->CodePage() : 0;
}

// Every operation that uses the handler starts here, with the closed-data-set check and then the
// busy check.
void TxbTable::RequireOpen() const {
  if (!handler_) throw ExbDataSetError(DataSetMessage(TkmMsg::kClosedDataSet));
  RequireNotBusy();
}

// --- Open and close -----------------------------------------------------------

std::string TxbTable::Section() const { return "TxbTable"; }
std::string TxbVfpFreeTable::Section() const { return "TxbVfpFreeTable"; }

void TxbTable::ResolveLocation() {
  // With an ini file, a remembered folder replaces databaseName_; when nothing is remembered yet,
  // the current folder is saved instead.
  if (useIniFile_ && settings_) {
    const std::string remembered = settings_->Read(Section(), "DatabaseName");
    if (!remembered.empty())
      databaseName_ = FolderName(remembered);
    else
      settings_->Write(Section(), "DatabaseName", databaseName_);
  }
  // For output the folder must exist; otherwise the table file itself must exist.
  if (outputFolder_ ? FolderExists(databaseName_) : FileExists(FullPath())) return;
  if (!ui_ || quiet_) return;  // the open itself reports the missing file
  const std::string title = outputFolder_
                                ? (tableName_.empty() ? "Where is the folder for output DBF?"
                                                      : "Where is the folder for output " + tableName_ + "?")
                                : (tableName_.empty() ? "Where is the DBF folder?" : "Where is " + tableName_ + "?");
  const std::string start = FolderExists(databaseName_) ? databaseName_ : "./";
  // The user picks a file but only its folder is kept; cancelling the dialog fails with the folder
  // that was not found.
  std::optional<std::string> chosen = ui_->AskForLocation(title, "xBase Tables (*.DBF)|*.DBF",
                                                          tableName_.empty() ? "DUMMY.DBF" : tableName_, start);
  if (!chosen) Fail(TxbMsg::kCannotFindPath, databaseName_);
  const std::filesystem::path p(*chosen);
  databaseName_ = FolderName(p.parent_path().empty() ? "./" : p.parent_path().string());
  if (useIniFile_ && settings_) settings_->Write(Section(), "DatabaseName", databaseName_);
}

std::vector<TkmFieldDef> TxbTable::InternalOpen() {
  // Reopening closes the current handler first, so it is flushed and released before a new one is
  // made.
  if (handler_) InternalClose();
  if (tableName_.empty()) Fail(TxbMsg::kTableNameMissing);
  ResolveLocation();
  const std::string path = FullPath();
  if (!FileExists(path)) Fail(TxbMsg::kCannotFindFile, path);
  // The file is opened for writing only when the data set is not read-only and the process may
  // write to it. Otherwise every field definition is marked read-only below.
  bool writable = !ReadOnly() && ::access(path.c_str(), W_OK) == 0;
  try {
    handler_ = std::make_unique<TxbFox>(path, !exclusive_, writable, password_);
    // Any field of an unsupported type aborts the open. So does a missing memo file or a missing
    // production index, unless quiet_ is set, and the catch below then drops the handler.
    for (int n = 1; n <= handler_->FieldCount(); ++n)
      if (!handler_->IsSystemField(n) && UnsupportedType(handler_->FieldType(n)))
        Fail(TxbMsg::kFieldTypeIsNotSupported, handler_->FieldName(n));
    if (handler_->MemoMissing() && !quiet_) Fail(TxbMsg::kMemoNotFound, handler_->MemoPath());
    if (handler_->HasProductionIndexFlag() && handler_->ProductionIndexMissing() && !quiet_)
      Fail(TxbMsg::kIndexNotFound, handler_->ProductionIndexPath());
    handler_->SetAutoFlush(autoFlush_);
    handler_->SetShowDeleted(useDeleted_);
    if (lockProtocol_ != TxbLockProtocol::Default) handler_->SetLockScheme(lockProtocol_);
    std::vector<TkmFieldDef> defs;
    for (int n = 1; n <= handler_->FieldCount(); ++n) {
      if (handler_->IsSystemField(n)) continue;
      TkmFieldDef def;
      // System fields and fields the codec cannot define are skipped. Data-set field positions can
      // therefore differ from storageIndex, which keeps the handler's field number.
      if (!TxbFieldCodec::Define(*handler_, n, sqlResult_, def)) continue;
      if (!writable) def.readOnly = true;
      defs.push_back(std::move(def));
    }
    OpenIndexes();
    // The handler asks the data set whether each record is visible, so an OnFilterRecord handler
    // also hides records inside the handler's own walks.
    handler_->SetVisibilityCallback([this] { return !onFilterRecord || RunFilterRecord(); });
    // The handler's long loops (filter builds, locates, index builds, packs)
    // report to the data set's progress callback, which may cancel them.
    handler_->SetProgressCallback([this](TxbProgressStage stage, int64_t done, int64_t total) {
      if (stage == TxbProgressStage::kBegin) {
        // On kBegin the done argument carries the stage that is starting; its name is kept for the
        // progress reports that follow.
        progressPhase_ = PhaseName(static_cast<TxbProgressStage>(done));
        ReportProgress(progressPhase_, 0, total);
      } else if (stage != TxbProgressStage::kEnd) {
        ReportProgress(progressPhase_, done, total);
      }
    });
    // A filter set while the table was closed is handed to the handler now that one exists.
    if (Filtered()) ApplyFilterToHandler();
    AfterHandlerOpen();
    return defs;
  } catch (...) {
    handler_.reset();
    throw;
  }
}

void TxbTable::InternalClose() {
  rows_.reset();
  if (!handler_) return;
  try {
    // Unlocking, saving the index list, the subclass hook and the flush run in this order while
    // the handler still exists. If any of them fails, the handler is released before the error
    // propagates.
    if (locked_) handler_->UnlockFile();
    SaveIndexListOnClose();
    BeforeHandlerClose();
    handler_->Flush();
  } catch (...) {
    handler_.reset();
    throw;
  }
  handler_.reset();
  // Edit and position state are reset, so a reopened table starts in browse mode with no active
  // record.
  editing_ = locked_ = false;
  pendingMemos_.clear();
  activeRec_ = 0;
  // A filter belongs to one session with the table: the next open starts unfiltered.
  ForgetFilter();
}

// --- Moves --------------------------------------------------------------------

void TxbTable::InternalFirst() {
  // Only flags are set here; the next kNext or kPrior read performs the actual move.
  atTop_ = true;
  atBottom_ = false;
}

void TxbTable::InternalLast() {
  atBottom_ = true;
  atTop_ = false;
}

TkmGetResult TxbTable::ReadResult() {
  // EOF is tested before BOF, and only a successful read updates activeRec_.
  if (handler_->IsEof()) return TkmGetResult::kEof;
  if (handler_->IsBof()) return TkmGetResult::kBof;
  activeRec_ = handler_->RecNo();
  return TkmGetResult::kOk;
}

// Applies the same rules as the handler: a valid position, the deleted flag against ShowDeleted,
// the filter bit, then the OnFilterRecord callback.
bool TxbTable::HandlerRecordVisible() {
  TxbFox& t = *handler_;
  if (t.IsEof() || t.RecNo() < 1) return false;
  if (t.IsDeleted() && !t.ShowDeleted()) return false;
  if (t.FilterActive() && !t.FilterBit(t.RecNo())) return false;
  return !onFilterRecord || RunFilterRecord();
}

bool TxbTable::SeeRecord(int32_t r) {
  // A record number past the known count triggers a header re-read, so a record just appended by
  // another process can be reached. The result is true only when the handler really lands on r.
  if (r > handler_->RecordCount()) handler_->ReReadHeader();
  if (r < 1 || r > handler_->RecordCount()) return false;
  handler_->GotoRecord(r);
  return !handler_->IsEof() && handler_->RecNo() == r;
}

TkmGetResult TxbTable::InternalGetRecord(TkmGetMode mode) {
  RequireOpen();
  // Records another process appended become visible on the way; a record
  // cut off by a pack elsewhere ends the table here instead of being read.
  handler_->ReReadHeader();
  switch (mode) {
    case TkmGetMode::kNext:
      // After First, kNext goes to the first record; after Last, it reports EOF without moving.
      if (atTop_) {
        handler_->GotoRecord(kGoFirst);
      } else if (atBottom_) {
        return TkmGetResult::kEof;
      } else {
        // If something moved the handler off activeRec_, it is put back there first. When that
        // record can no longer be reached, the handler goes to the last record before stepping.
        if (activeRec_ > 0 && handler_->RecNo() != activeRec_ && !SeeRecord(activeRec_)) handler_->GotoRecord(kGoLast);
        handler_->Skip(1);
      }
      break;
    case TkmGetMode::kPrior:
      if (atBottom_) {
        handler_->GotoRecord(kGoLast);
      } else if (atTop_) {
        return TkmGetResult::kBof;
      } else {
        if (activeRec_ > 0 && handler_->RecNo() != activeRec_ && !SeeRecord(activeRec_)) handler_->GotoRecord(kGoLast);
        handler_->Skip(-1);
      }
      break;
    case TkmGetMode::kCurrent:
      // The record the handler is on: where a move, a seek or a post left it.
      if (atTop_ || atBottom_) return TkmGetResult::kError;
      // kCurrent fails at either end, and also when the handler's record is past the file or
      // hidden.
      if (handler_->RecNo() <= 0 || handler_->IsEof() || !SeeRecord(handler_->RecNo())) return TkmGetResult::kError;
      if (!HandlerRecordVisible()) return TkmGetResult::kError;
      break;
  }
  atTop_ = atBottom_ = false;
  // An empty table gives BOF for kPrior and EOF otherwise, with the handler's EOF flag set.
  if (handler_->RecordCount() == 0) {
    handler_->SetEof(true);
    return mode == TkmGetMode::kPrior ? TkmGetResult::kBof : TkmGetResult::kEof;
  }
  return ReadResult();
}

int64_t TxbTable::RecordCount() {
  RequireOpen();
  handler_->ReReadHeader();
  // Without exactCount_, the header's count is returned, deleted and filtered-out records
  // included.
  if (!exactCount_) return handler_->RecordCount();
  // The visible records are counted by the row access, unless a tag decides
  // which records there are (a FOR condition), where walking counts them.
  if (!handler_->ActiveTag() && Rows()) return RowCount();
  // The handler's position is restored afterwards, also when the walk fails or its progress
  // callback cancels it.
  const int32_t keep = handler_->RecNo();
  int64_t count = 0;
  const char* phase = PhaseName(TxbProgressStage::kCount);
  try {
    ReportProgress(phase, 0, handler_->RecordCount());
    handler_->GotoRecord(kGoFirst);
    while (!handler_->IsEof()) {
      // The first report carries the header's count as total; later reports, one every
      // kProgressInterval records, pass a total of 0.
      if (++count % kProgressInterval == 0) ReportProgress(phase, count, 0);
      handler_->Skip(1);
    }
  } catch (...) {
    if (keep > 0) SeeRecord(keep);
    throw;
  }
  if (keep > 0) SeeRecord(keep);
  return count;
}

// Gives 0 while closed or when there is no active record.
int64_t TxbTable::RecNo() const { return handler_ && HasActiveRecord() ? activeRec_ : 0; }

void TxbTable::SetRecNo(int64_t n) {
  RequireOpen();
  if (IsEditing()) Fail(TxbMsg::kDatasetIsNotInBrowseMode);
  // A number out of range fails; otherwise ScrollToStorageCursor brings the data set onto the
  // handler's new record.
  if (!SeeRecord(static_cast<int32_t>(n))) Fail(TxbMsg::kRecordRequestBeyondRangeOfTable);
  ScrollToStorageCursor();
}

// Record numbers follow the table's order only without an active tag and without a filter; a
// closed table counts as sequenced.
bool TxbTable::IsSequenced() const { return !handler_ || (handler_->ActiveTag() == nullptr && !Filtered()); }

// --- Bookmarks ----------------------------------------------------------------

TkmBookmark TxbTable::InternalBookmark() const {
  // A bookmark is the record number; with no active record the bookmark is empty.
  return activeRec_ > 0 ? TkmBookmark::Of(activeRec_) : TkmBookmark{};
}

void TxbTable::InternalGotoBookmark(const TkmBookmark& bookmark) {
  RequireOpen();
  // The move fails for an empty bookmark, a record out of range, or a record the data set hides.
  if (!bookmark || !SeeRecord(static_cast<int32_t>(bookmark.id)) || !HandlerRecordVisible())
    throw ExbDataSetError(Msg(TxbMsg::kBookmarkIsInvalidForTable) + tableName_);
  atTop_ = atBottom_ = false;
  activeRec_ = handler_->RecNo();
}

bool TxbTable::BookmarkValid(const TkmBookmark& bookmark) {
  if (!handler_ || !bookmark) return false;
  handler_->ReReadHeader();
  if (bookmark.id < 1 || bookmark.id > handler_->RecordCount()) return false;
  // A record the data set hides (deleted, filtered out) is no place to go.
  const int32_t keep = handler_->RecNo();
  const bool visible = SeeRecord(static_cast<int32_t>(bookmark.id)) && HandlerRecordVisible();
  // The handler goes back to where it was, so a validity check never moves the cursor.
  if (keep > 0) SeeRecord(keep);
  return visible;
}

// --- Values -------------------------------------------------------------------

uint8_t* TxbTable::HandlerBuffer() const { return handler_->RecordBuffer(); }

TkmValue TxbTable::InternalGetValue(const TkmField& field, TkmValueSource source) const {
  RequireOpen();
  const int n = field.Def().storageIndex;
  // The edit's own values; the stored ones (the old values, and every other
  // record a row reader walks to) are in the handler's buffer, which an
  // edit never touches.
  const bool fromEdit = editing_ && source == TkmValueSource::kCurrent && GetState() != State::kFilter;
  TkmValue v;
  // An edited memo reads from pendingMemos_: empty bytes are null, and text memos are converted to
  // UTF-8.
  if (fromEdit && pendingMemos_.count(n)) {
    const std::string& bytes = pendingMemos_.at(n);
    if (bytes.empty()) return TkmValue::Null();
    std::string user = MemoToUser(field, bytes);
    return MemoIsText(field) ? TkmValue::Text(std::move(user)) : TkmValue::Bytes(std::move(user));
  } else if (fromEdit) {
    // Other fields being edited are decoded through OnImage with editImage_ standing as the
    // record's bytes.
    v = OnImage(editImage_, [&] { return TxbFieldCodec::Decode(*handler_, n, CodePage(), true); });
  } else {
    // With no current record nothing is decoded, except during an edit or while the filter state
    // evaluates a record.
    if (!HasActiveRecord() && !editing_ && GetState() != State::kFilter) return TkmValue::Null();
    v = TxbFieldCodec::Decode(*handler_, n, CodePage(), true);
  }
  // A blank character field holds no value.
  if (field.FieldClass() == TkmFieldClass::kString && v.kind() == TkmValue::Kind::kText && v.Payload().empty())
    return TkmValue::Null();
  return v;
}

void TxbTable::InternalSetValue(const TkmField& field, const TkmValue& value) {
  RequireOpen();
  if (!editing_) Fail(TxbMsg::kDatasetNotInEditOrInsertMode);
  const int n = field.Def().storageIndex;
  if (handler_->IsMemoField(n)) {
    std::string bytes;
    // Memo values are held until post, with text memos converted to the table's code page; a null
    // becomes empty bytes, which read back as null. The payload is used when it is non-empty, else
    // the value's text form.
    if (!value.IsNull()) bytes = MemoFromUser(field, value.Payload().empty() ? value.AsText() : value.Payload());
    pendingMemos_[n] = std::move(bytes);
    return;
  }
  // Encoded on a copy: a value that does not fit leaves the edit as it was.
  std::vector<uint8_t> image = editImage_;
  OnImage(image, [&] {
    TxbFieldCodec::Encode(*handler_, n, value, CodePage(), false);
    const uint8_t* b = handler_->RecordBuffer();
    // The encoded bytes are copied out of the handler's buffer while it stands for the copy.
    image.assign(b, b + image.size());
    return 0;
  });
  editImage_ = std::move(image);
}

std::string TxbTable::MemoBytes(const TkmField& field) {
  RequireOpen();
  const int n = field.Def().storageIndex;
  // During an edit, a pending memo wins; otherwise the stored memo is read through the edit image.
  if (editing_) {
    auto it = pendingMemos_.find(n);
    if (it != pendingMemos_.end()) return it->second;
    return OnImage(editImage_, [&] { return handler_->ReadMemo(n); });
  }
  return handler_->ReadMemo(n);
}

void TxbTable::StoreMemo(const TkmField& field, std::string bytes) {
  if (!editing_) Fail(TxbMsg::kDatasetNotInEditOrInsertMode);
  pendingMemos_[field.Def().storageIndex] = std::move(bytes);
  // Listeners are told that the record changed for this field, as they would be after a field
  // assignment.
  Notify(TkmChange::kRecordChanged, &field);
}

// Only kMemo fields hold text; blob fields pass through as raw bytes.
bool TxbTable::MemoIsText(const TkmField& field) const { return field.FieldClass() == TkmFieldClass::kMemo; }

std::string TxbTable::MemoToUser(const TkmField& field, std::string bytes) const {
  return MemoIsText(field) ? ToUtf8(bytes, CodePage()) : bytes;
}

std::string TxbTable::MemoFromUser(const TkmField& field, std::string_view bytes) const {
  return MemoIsText(field) ? FromUtf8(bytes, CodePage()) : std::string(bytes);
}

// --- Edits --------------------------------------------------------------------

void TxbTable::InternalEdit() {
  RequireOpen();
  const int32_t r = activeRec_;
  // An edit needs a current record that can still be reached. The lock comes next, and a record
  // still busy after the retries fails.
  if (r <= 0 || !SeeRecord(r)) Fail(TxbMsg::kRecordRequestBeyondRangeOfTable);
  if (!LockWithRetry(*handler_, r)) Fail(TxbMsg::kRecordIsLockedByAnotherUser);
  locked_ = true;
  // Read again under the lock: what another process posted meanwhile is
  // what the edit starts from.
  handler_->GotoRecord(r);
  const uint8_t* b = handler_->RecordBuffer();
  // The image covers the whole record, including the deletion-flag byte that IsDeleted reads
  // during an edit.
  editImage_.assign(b, b + handler_->RecordLength());
  pendingMemos_.clear();
  editRec_ = r;
  editing_ = true;
}

void TxbTable::InternalInitRecord() {
  RequireOpen();
  // The blank record is made in the handler's buffer and copied as the edit image. The buffer is
  // then restored, so the stored record it held is unchanged.
  std::vector<uint8_t> keep(handler_->RecordBuffer(), handler_->RecordBuffer() + handler_->RecordLength());
  handler_->BlankRecord();
  editImage_.assign(handler_->RecordBuffer(), handler_->RecordBuffer() + handler_->RecordLength());
  std::memcpy(handler_->RecordBuffer(), keep.data(), keep.size());
  // A fresh insert has no record number to write back to, while an init during an edit keeps
  // editRec_.
  if (!editing_) editRec_ = 0;
  pendingMemos_.clear();
  editing_ = true;
}

void TxbTable::InternalPost(bool inserting) {
  RequireOpen();
  TxbFox& t = *handler_;
  const size_t len = static_cast<size_t>(t.RecordLength());
  {
    // Everything from here to Commit runs inside one TxbHandler::Change on the handler.
    TxbHandler::Change change(t);
    if (inserting) {
      t.BlankRecord();
    } else {
      // An update needs the handler on editRec_, and a move since Edit may have left it on another
      // record.
      if (t.RecNo() != editRec_ || t.IsEof()) t.GotoRecord(editRec_);
    }
    std::memcpy(t.RecordBuffer(), editImage_.data(), len);
    std::vector<uint8_t>& flags = t.ChangeFlags();
    // Every field is flagged as changed, because the whole image replaces the record.
    std::fill(flags.begin(), flags.end(), 1);
    for (const auto& [n, bytes] : pendingMemos_) t.WriteMemo(n, bytes);
    if (inserting)
      t.AppendRecord();
    else
      t.WriteRecord(editRec_);
    change.Commit();
  }
  if (locked_) {
    t.UnlockFile();
    locked_ = false;
  }
  editing_ = false;
  pendingMemos_.clear();
  atTop_ = atBottom_ = false;
  // The record just written or appended becomes the active one.
  activeRec_ = t.RecNo();
}

void TxbTable::InternalCancel() {
  // The edit lived only in editImage_ and pendingMemos_, so dropping them and re-seeking
  // activeRec_ shows the stored record again.
  if (handler_ && locked_) handler_->UnlockFile();
  locked_ = false;
  editing_ = false;
  pendingMemos_.clear();
  if (handler_ && activeRec_ > 0) SeeRecord(activeRec_);
}

// Sets or clears the deletion flag of the active record under its lock;
// an engine failure becomes failure's text.
void TxbTable::WriteDeletionFlag(bool deleted, TxbMsg failure) {
  TxbFox& t = *handler_;
  // The record is reached even while deleted records are hidden.
  const bool showed = t.ShowDeleted();
  t.SetShowDeleted(true);
  try {
    if (activeRec_ <= 0 || !SeeRecord(activeRec_)) Fail(failure);
    // The record lock is released whether the write succeeds or throws.
    if (!LockWithRetry(t, activeRec_)) Fail(TxbMsg::kRecordIsLockedByAnotherUser);
    try {
      deleted ? t.DeleteRecord() : t.RecallRecord();
      t.WriteRecord(activeRec_);
    } catch (...) {
      t.UnlockFile();
      throw;
    }
    t.UnlockFile();
  } catch (const ExbDataSetError&) {
    t.SetShowDeleted(showed);
    throw;
  } catch (const std::exception&) {
    t.SetShowDeleted(showed);
    Fail(failure);
  }
  t.SetShowDeleted(showed);
}

void TxbTable::InternalDelete() {
  RequireOpen();
  WriteDeletionFlag(true, TxbMsg::kCannotDeleteTheRecord);
  // On to the record that followed the deleted one (end of file past the last).
  if (!HandlerRecordVisible()) handler_->Skip(1);
  // At EOF, activeRec_ keeps the deleted record's number.
  if (!handler_->IsEof()) activeRec_ = handler_->RecNo();
}

void TxbTable::InternalRecall() {
  RequireOpen();
  WriteDeletionFlag(false, TxbMsg::kCannotRecallTheRecord);
}

bool TxbTable::IsDeleted() const {
  if (!handler_ || !HasActiveRecord()) return false;
  // During an edit, the image's first byte decides: '*' means deleted.
  if (editing_) return !editImage_.empty() && editImage_[0] == '*';
  // The stored flag counts only while the handler is on the active record.
  return handler_->RecNo() == activeRec_ && handler_->IsDeleted();
}

// A table opened without write access cannot be modified, even when the data set itself would
// allow it.
bool TxbTable::CanModify() const { return TkmDataSet::CanModify() && (!handler_ || handler_->IsWritable()); }

void TxbTable::InternalRefresh() {
  if (!handler_) return;
  // The header is re-read and an enabled filter rebuilt before the handler returns to the active
  // record.
  handler_->ReReadHeader();
  if (handler_->FilterEnabled()) handler_->RefreshFilter();
  if (activeRec_ > 0) SeeRecord(activeRec_);
}

// --- Filter -------------------------------------------------------------------

void TxbTable::ApplyFilterToHandler() {
  TxbFox& t = *handler_;
  // A filter with empty text counts as off.
  const bool on = Filtered() && !Filter().empty();
  // "Sm*" matches what begins with Sm unless partial compares are off, as
  // in every other data set's filter and in the command line's.
  const bool wildcards = !GetFilterOptions().noPartialCompare;
  if (on) {
    t.SetFilter(HandlerFilterText(Filter()), GetFilterOptions().caseInsensitive, wildcards);
    t.EnableFilter(true);
  } else {
    t.EnableFilter(false);
  }
  // What was applied is recorded, including the off state.
  appliedFilter_ = {Filter(), GetFilterOptions().caseInsensitive, wildcards, on};
}

std::string TxbTable::HandlerFilterText(const std::string& utf8) const {
  // Filter text goes to the handler in the table's code page, or in the locale's ANSI code page
  // for OEM tables.
  return FromUtf8(utf8, IsOem() ? EngineLocale().ansiCodePage : CodePage());
}

void TxbTable::InternalApplyFilter() {
  if (handler_) ApplyFilterUndoable();
}

// --- Search -------------------------------------------------------------------

// Texts sought in character fields go to the handler's locate, which uses a
// tag whose key is those fields when one is open. Other searches (numbers,
// dates, calculated fields) compare typed values, as every data set does.
std::optional<std::vector<std::string>> TxbTable::HandlerLocateTexts(std::string_view names,
                                                                     const std::vector<TkmValue>& values) const {
  std::vector<std::string> texts;
  size_t i = 0;
  // Names are split on ';' and paired with values by position, so "LAST;FIRST" with two text
  // values gives two converted texts.
  for (std::string_view rest = names; !rest.empty(); ++i) {
    const size_t semi = rest.find(';');
    const std::string_view name = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    const int n = handler_->FieldNumber(name);
    // An unknown name, a field that is not of type C, a value that is not text, or a missing value
    // sends the search to the generic compare.
    if (n == 0 || i >= values.size() || handler_->FieldType(n) != 'C' || values[i].kind() != TkmValue::Kind::kText)
      return std::nullopt;
    texts.push_back(FromUtf8(values[i].Payload(), CodePage()));
  }
  // More values than names also falls back to the generic compare.
  if (texts.size() != values.size()) return std::nullopt;
  return texts;
}

bool TxbTable::Locate(std::string_view names, const std::vector<TkmValue>& values, TkmLocateOptions options) {
  RequireOpen();
  std::optional<std::vector<std::string>> texts = HandlerLocateTexts(names, values);
  // The generic Locate is also used whenever an OnFilterRecord handler is set.
  if (!texts || onFilterRecord) return TkmDataSet::Locate(names, values, options);
  if (IsEditing()) Fail(TxbMsg::kDatasetIsNotInBrowseMode);
  const int32_t keep = handler_->RecNo();
  if (handler_->Locate(names, *texts, options.partialKey, options.caseInsensitive) && !handler_->IsEof()) {
    atTop_ = atBottom_ = false;
    ScrollToStorageCursor();
    return true;
  }
  // After a miss, the handler goes back to the record it was on.
  if (keep > 0) SeeRecord(keep);
  return false;
}

// --- By name ------------------------------------------------------------------

int TxbTable::FieldNo(std::string_view name) const {
  RequireOpen();
  const int n = handler_->FieldNumber(name);
  // Unlike FieldTypeLetter and its neighbours, which answer with a blank or zero, an unknown name
  // throws here.
  if (n == 0) throw ExbDataSetError(DataSetMessage(TkmMsg::kFieldNotFound, name));
  return n;
}

std::string TxbTable::GetFieldText(std::string_view name) {
  const int n = FieldNo(name);
  // Display text has its trailing blanks removed and is converted to UTF-8; during an edit it is
  // read from the image.
  if (editing_) return OnImage(editImage_, [&] { return ToUtf8(TrimRight(handler_->GetDisplayText(n)), CodePage()); });
  return ToUtf8(TrimRight(handler_->GetDisplayText(n)), CodePage());
}

void TxbTable::SetFieldText(std::string_view name, std::string_view text) { FieldByName(name).SetText(text); }

void TxbTable::SetFieldNumber(std::string_view name, double value) { FieldByName(name).SetValue(TkmValue::Float(value)); }

std::string TxbTable::GetRawText(std::string_view name) {
  const int n = FieldNo(name);
  std::string raw =
      editing_ ? OnImage(editImage_, [&] { return handler_->GetText(n); }) : handler_->GetText(n);
  // Raw text is capped at 255 bytes.
  if (raw.size() > 255) raw.resize(255);
  return raw;
}

void TxbTable::SetRawText(std::string_view name, std::string_view text) {
  const int n = FieldNo(name);
  if (!editing_) Fail(TxbMsg::kDatasetNotInEditOrInsertMode);
  OnImage(editImage_, [&] {
    // The bytes are stored as given, without code-page conversion, and the result is taken back
    // into editImage_.
    handler_->SetText(n, text);
    const uint8_t* b = handler_->RecordBuffer();
    editImage_.assign(b, b + editImage_.size());
    return 0;
  });
  Notify(TkmChange::kRecordChanged);
}

char TxbTable::FieldTypeLetter(std::string_view name) const {
  RequireOpen();
  for (int n = 1; n <= handler_->FieldCount(); ++n)
    if (handler_->FieldName(n) == name) return handler_->FieldType(n);
  return ' ';
}

int TxbTable::FieldLength(std::string_view name) const {
  RequireOpen();
  for (int n = 1; n <= handler_->FieldCount(); ++n)
    if (handler_->FieldName(n) == name) return handler_->FieldLength(n);
  return 0;
}

int TxbTable::FieldDecimals(std::string_view name) const {
  RequireOpen();
  for (int n = 1; n <= handler_->FieldCount(); ++n)
    if (handler_->FieldName(n) == name) return handler_->FieldDecimals(n);
  return 0;
}

bool TxbTable::FieldNullable(std::string_view name) const {
  RequireOpen();
  if (!handler_->IsVfp()) return false;
  for (int n = 1; n <= handler_->FieldCount(); ++n)
    if (handler_->FieldName(n) == name) return (handler_->FieldFlags(n) & 0x02) != 0;
  return false;
}

// --- Table facts --------------------------------------------------------------

std::string TxbTable::VersionName() const {
  if (!handler_) return "Closed";
  // The dialect of the index files in use tells which program the table is for.
  TxbIndexKind dialect = handler_->ProductionIndexKind();
  // The first open index file decides the dialect; with none open, the production index's kind is
  // used.
  for (int slot = 1; slot <= TxbHandler::kMaxIndexFiles; ++slot)
    if (const TxbIndexFile* f = handler_->IndexFile(slot)) {
      dialect = IndexKindOfFile(*f);
      break;
    }
  // The kinds carry the dialect numbers (1 CDX .. 5 NTX); others are unknown.
  const int number = dialect <= TxbIndexKind::kNtx ? static_cast<int>(dialect) : 0;
  return kelmora::VersionName(handler_->Version(), true, number, handler_->IsContainerMember());
}

bool TxbTable::IsVfp() const { return handler_ && handler_->IsVfp(); }
bool TxbTable::IsFoxFamily() const { return handler_ && handler_->IsFoxFamily(); }
bool TxbTable::HasProductionMdx() const {
  return handler_ && handler_->HasProductionIndexFlag() && handler_->ProductionIndexKind() == TxbIndexKind::kMdx;
}
bool TxbTable::HasStructuralIndex() const { return handler_ && handler_->HasProductionIndexFlag(); }
bool TxbTable::IsOem() const { return !handler_ || handler_->IsOem(); }

int32_t TxbTable::LastUpdateDay() const {
  RequireOpen();
  const uint8_t* h = handler_->HeaderImage();
  int todayYear, m, d;
  TxbDBFDate::DecodeDay(TxbDBFDate::Today(), todayYear, m, d);
  // Only the year within its century is stored in h[1], so today's century is added to it. A
  // stored date that is not valid gives 0.
  const int year = todayYear / 100 * 100 + h[1] % 100;
  if (!TxbDBFDate::IsValidYmd(year, h[2], h[3])) return 0;
  return TxbDBFDate::FromYmd(year, h[2], h[3]);
}

bool TxbTable::ClassicFieldTypes() const {
  RequireOpen();
  for (int n = 1; n <= handler_->FieldCount(); ++n) {
    if (handler_->IsSystemField(n)) continue;
    // Only types C, D, F, G, L, M and N count as classic, and only with no nullable Visual FoxPro
    // field.
    if (std::strchr("CDFGLMN", handler_->FieldType(n)) == nullptr) return false;
    if (handler_->IsVfp() && (handler_->FieldFlags(n) & 0x02)) return false;
  }
  return true;
}

bool TxbTable::SupportedFieldTypes() const {
  RequireOpen();
  for (int n = 1; n <= handler_->FieldCount(); ++n)
    if (!handler_->IsSystemField(n) && std::strchr("BCDFGILMNTY", handler_->FieldType(n)) == nullptr) return false;
  return true;
}

void TxbTable::RenameTo(const std::string& newPath) {
  RequireOpen();
  // The share mode and filter are saved and the file renamed. Index files named after the old
  // table are then renamed in the list, and the table is closed and pointed at the new path. The
  // table stays closed afterwards.
  const bool wasExclusive = exclusive_, wasFiltered = Filtered();
  const std::string filter = Filter();
  SetFiltered(false);
  const std::string oldBase = std::filesystem::path(tableName_).stem().string();
  if (!handler_->Rename(newPath)) throw ExbDataSetError("Cannot rename " + FullPath() + " to " + newPath);
  const std::filesystem::path p(newPath);
  const std::string newBase = p.stem().string();
  for (std::string& f : indexFiles_) {
    std::filesystem::path ip(f);
    // Index names are matched against the old base name without regard to case: renaming ORDERS to
    // SALES.dbf turns orders.mdx into SALES.mdx.
    if (AnsiUpperText(ip.stem().string()) == AnsiUpperText(oldBase))
      f = (ip.parent_path() / (newBase + ip.extension().string())).string();
  }
  Close();
  SetDatabaseName(p.parent_path().empty() ? "./" : p.parent_path().string());
  SetTableName(p.filename().string());
  exclusive_ = wasExclusive;
  SetFilter(filter);
  if (wasFiltered) SetFiltered(true);
}

// --- Blob stream --------------------------------------------------------------

std::unique_ptr<TkmBlobStream> TxbTable::CreateBlobStream(TkmField& field, TkmBlobMode mode) {
  RequireOpen();
  // Only blob fields that are not calculated get a stream.
  if (!field.IsBlob() || field.Calculated())
    throw ExbDataSetError(DataSetMessage(TkmMsg::kBlobNotSupported, field.Label()));
  return std::make_unique<THCBlobStream>(*this, field, mode);
}

THCBlobStream::THCBlobStream(TxbTable& table, TkmField& field, TkmBlobMode mode) : table_(table), field_(field) {
  // A write stream starts empty and already modified, so closing it stores its contents, even when
  // nothing was written, in place of the memo.
  if (mode == TkmBlobMode::kWrite) {
    if (field.readOnly || field.Def().readOnly)
      throw ExbDataSetError(DataSetMessage(TkmMsg::kFieldReadOnly, field.Name()));
    if (!table.IsEditing()) throw ExbDataSetError(Msg(TxbMsg::kDatasetNotInEditOrInsertMode));
    modified_ = true;
    return;
  }
  try {
    // A read stream loads the whole memo in user form up front; engine failures become the "bad
    // memo record" message.
    data_ = table.MemoToUser(field, table.MemoBytes(field));
  } catch (const ExbDataSetError&) {
    throw;
  } catch (const std::exception&) {
    throw ExbDataSetError(FormatMessage(Msg(TxbMsg::kMemoRecordIsBadIn), {field.Name()}));
  }
}

THCBlobStream::~THCBlobStream() {
  try {
    Flush();
  } catch (...) {
  }
}

int64_t THCBlobStream::Read(void* buffer, int64_t count) {
  // A read is clamped to what lies between position_ and the end, so a position at or past the end
  // reads nothing.
  const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, Size() - position_));
  if (n > 0) std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t THCBlobStream::Write(const void* buffer, int64_t count) {
  // Writing truncates the data at position_ and then appends, so anything after the write point is
  // dropped. A position past the end pads with zero bytes.
  data_.resize(static_cast<size_t>(std::max<int64_t>(0, position_)));
  data_.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
  position_ += count;
  modified_ = true;
  return count;
}

int64_t THCBlobStream::Seek(int64_t offset, int origin) {
  // Origin 0 counts from the start, 1 from the current position and anything else from the end; no
  // range check is made.
  switch (origin) {
    case 0: position_ = offset; break;
    case 1: position_ += offset; break;
    default: position_ = Size() + offset; break;
  }
  return position_;
}

void THCBlobStream::Flush() {
  // Nothing is stored unless the stream was written to and the table is still editing; a stream
  // that outlives its edit drops its data.
  if (!modified_ || !table_.IsEditing()) return;
  try {
    table_.StoreMemo(field_, table_.MemoFromUser(field_, data_));
  } catch (const ExbDataSetError&) {
    throw;
  } catch (const std::exception&) {
    throw ExbDataSetError(FormatMessage(Msg(TxbMsg::kMemoRecordIsBadIn), {field_.Name()}));
  }
  // The flag is cleared only after a successful store, so a failed flush can be tried again.
  modified_ = false;
}

// --- Visual FoxPro free table -------------------------------------------------

void TxbVfpFreeTable::AfterHandlerOpen() {
  TxbFox& t = *Handler();
  // Only a Visual FoxPro table that is not part of a database container is accepted; this error
  // reaches InternalOpen's catch, which drops the handler.
  if (!t.IsVfp() || t.IsContainerMember())
    throw ExbDataSetError(DataSetMessage(TkmMsg::kNotVfpFreeTable, FullPath()));
  memoHeader_.clear();
  if (t.GetMemo() != nullptr) {
    // The first 480 bytes of the memo file's header area are kept from open until close.
    memoHeader_.resize(480);
    t.ReadMemoHeaderArea(memoHeader_.data());
  }
  if (t.IsWritable()) {
    // A writable table has its header marked dirty and rewritten at open.
    t.MarkHeaderDirty();
    t.WriteHeader();
  }
}

void TxbVfpFreeTable::BeforeHandlerClose() {
  TxbFox& t = *Handler();
  if (!t.IsWritable()) return;
  // The saved memo header area is written back, and the table header rewritten, before the handler
  // closes.
  if (!memoHeader_.empty() && t.GetMemo() != nullptr) t.WriteMemoHeaderArea(memoHeader_.data());
  t.MarkHeaderDirty();
  t.WriteHeader();
}

}  // namespace kelmora
