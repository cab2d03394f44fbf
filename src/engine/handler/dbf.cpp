/*
 * Keeps a browse, edit or insert state over one TxbFox table that it owns and opens itself,
 * starting in browse on the first record. Edit and Append first post any pending change and check
 * that the table can be written. Edit then locks the current record; Append blanks the buffer.
 * Post writes the buffer back over the current record or appends it as a new one, and returns to
 * browse. Every move or search posts first, so a pending change is written before the position
 * leaves it. Filter text, options and on/off are kept here and reach the table through
 * ApplyFilter.
 */
#include "engine/handler/dbf.h"

#include "engine/file/errors.h"
#include "engine/file/messages.h"

namespace kelmora {

namespace {
// Marked noreturn, so callers can use it as a guard with nothing after it.
[[noreturn]] void Raise(TxbMsg message) { throw ExbTableError(Msg(message)); }
}  // namespace

TxbDbf::TxbDbf(const std::string& fileName, bool shared, bool writable, const std::string& password,
               bool showDeleted, bool autoFlush)
    : fileName_(fileName), writable_(writable), shared_(shared), showDeleted_(showDeleted), autoFlush_(autoFlush) {
  table_ = std::make_unique<TxbFox>(fileName, shared, writable, password);
  table_->SetShowDeleted(showDeleted);
  table_->SetAutoFlush(autoFlush);
  state_ = kBrowse;
  table_->GotoRecord(kGoFirst);
}

TxbDbf::~TxbDbf() = default;

// Every table access goes through here, so a missing table raises instead of being dereferenced.
TxbFox& TxbDbf::Table() const {
  if (!table_) Raise(TxbMsg::kATableIsNotAssignedToThis);
  return *table_;
}

void TxbDbf::RequireEditing() const {
  // Called first so that a missing table is reported before the state is.
  Table();
  if (state_ != kEdit && state_ != kInsert) Raise(TxbMsg::kDatasetNotInEditOrInsertMode);
}

void TxbDbf::RequireBrowse() const {
  Table();
  if (state_ != kBrowse) Raise(TxbMsg::kDatasetIsNotInBrowseMode);
}

void TxbDbf::RequireWritable() const {
  if (!Table().IsWritable()) Raise(TxbMsg::kCannotModifyAReadOnlyDataset);
}

void TxbDbf::Post() {
  TxbFox& t = Table();
  if (state_ == kEdit) {
    // Back to browse even when the write fails, with the record lock gone.
    state_ = kBrowse;
    try {
      t.WriteRecord(t.RecNo());
    } catch (...) {
      t.UnlockFile();
      throw;
    }
    t.UnlockFile();
  } else if (state_ == kInsert) {
    state_ = kBrowse;
    t.AppendRecord();
  }
}

void TxbDbf::Edit() {
  Post();
  RequireWritable();
  TxbFox& t = Table();
  // An empty table has no record to edit, so Edit becomes an append and leaves the dataset in
  // insert state.
  if (t.RecordCount() == 0) {
    Append();
    return;
  }
  // Rereads the current record, then locks it. A refused lock raises with the state still browse.
  t.GotoRecord(kGoCurrent);
  if (!t.LockRecord(t.RecNo())) Raise(TxbMsg::kRecordIsLockedByAnotherUser);
  state_ = kEdit;
}

void TxbDbf::Append() {
  Post();
  RequireWritable();
  state_ = kInsert;
  Table().BlankRecord();
}

void TxbDbf::Blank() {
  RequireEditing();
  table_->BlankRecord();
}

void TxbDbf::First() { Go(kGoFirst); }
void TxbDbf::Next() { Go(kGoNext); }

void TxbDbf::Go(int32_t n) {
  Post();
  TxbFox& t = Table();
  // GotoRecord clears both end flags on every move, so a reread of the current record saves them
  // and puts them back. For example, Eof stays set after Go(-5) at the end. Any other code or
  // record number lets the move set them.
  if (n == kGoCurrent) {
    const bool eof = t.IsEof(), bof = t.IsBof();
    t.GotoRecord(n);
    t.SetEof(eof);
    t.SetBof(bof);
    return;
  }
  t.GotoRecord(n);
}

bool TxbDbf::Find(std::string_view text, bool exact, bool soft) {
  Post();
  TxbFox& t = Table();
  // Exact and soft seek stay set on the table after the search and apply to later searches too.
  t.SetExact(exact);
  t.SetSoftSeek(soft);
  return t.Find(text);
}

int32_t TxbDbf::RecordCount() {
  TxbFox& t = Table();
  // Without walking, the count is the table's own record count, with nothing skipped.
  if (!countByWalking_) return t.RecordCount();
  Post();
  const int32_t former = t.RecNo();
  int32_t n = 0;
  try {
    // The walk counts every record a move reaches from the first one, reporting each step. Any
    // exception, a cancel included, returns to the starting record before it passes on. A start of
    // 0 (no record) is not restored.
    TxbProgressPhase<TxbFox> phase(t, TxbProgressStage::kCount, t.RecordCount());
    for (t.GotoRecord(kGoFirst); !t.IsEof() && t.FoundPosition(); t.GotoRecord(kGoNext)) phase.Step(++n);
    phase.Done();
  } catch (...) {
    if (former > 0) t.GotoRecord(former);
    throw;
  }
  if (former > 0) t.GotoRecord(former);
  return n;
}

bool TxbDbf::LockRecord() { return Table().LockRecord(Table().RecNo()); }
void TxbDbf::Unlock() { Table().UnlockFile(); }
bool TxbDbf::Eof() const { return Table().IsEof(); }
int32_t TxbDbf::RecNo() const { return Table().RecNo(); }
int TxbDbf::FieldCount() const { return Table().FieldCount(); }
char TxbDbf::FieldType(int n) const { return Table().FieldType(n); }
bool TxbDbf::IsOem() const { return Table().IsOem(); }
void TxbDbf::SetCodePage(int codePage) { Table().SetCodePage(codePage); }
bool TxbDbf::IsVfp() const { return Table().IsVfp(); }
// Field flags are read only for VFP tables; on any other table both tests give false. A field with
// bit 0x01 set is never reported as binary, whatever bit 0x04 says.
bool TxbDbf::IsSystemField(int n) const { return Table().IsVfp() && (Table().FieldFlags(n) & 0x01); }
bool TxbDbf::IsBinaryField(int n) const { return Table().IsVfp() && !IsSystemField(n) && (Table().FieldFlags(n) & 0x04); }
uint32_t TxbDbf::MemoLength(int n) { return Table().MemoLength(n); }
std::string TxbDbf::ReadMemo(int n) { return Table().ReadMemo(n); }

void TxbDbf::WriteMemo(int n, std::string_view data) {
  RequireEditing();
  table_->WriteMemo(n, data);
}

std::string TxbDbf::GetText(int n) const { return Table().GetText(n); }

void TxbDbf::SetText(int n, std::string_view text) {
  RequireEditing();
  table_->SetText(n, text);
}

void TxbDbf::SetShowDeleted(bool on) {
  showDeleted_ = on;
  Table().SetShowDeleted(on);
}

void TxbDbf::ApplyFilter() {
  TxbFox& t = Table();
  // Options 1, for example, pass case-insensitive true and wildcards true.
  t.SetFilter(filterText_, (filterOptions_ & 1) != 0, (filterOptions_ & 2) == 0);
  t.EnableFilter(filterOn_);
}

void TxbDbf::SetFiltered(bool on) {
  RequireBrowse();
  filterOn_ = on;
  ApplyFilter();
  // The current record may not pass, so turning the filter on moves to the first record that does.
  if (on) table_->GotoRecord(kGoFirst);
}

void TxbDbf::SetFilterOptions(uint8_t options) {
  RequireBrowse();
  filterOptions_ = options;
  // While the filter is off, a new option or text is only stored. SetFiltered(true) later passes
  // it to the table.
  if (filterOn_) ApplyFilter();
}

void TxbDbf::SetFilterText(const std::string& text) {
  RequireBrowse();
  filterText_ = text;
  if (filterOn_) ApplyFilter();
}

}  // namespace kelmora
