/*
 * Implements the base data set. It covers opening and closing, cursor moves with Bof and Eof
 * flags, editing, posting, cancelling and deleting, searching, filtering and blob access, all
 * built on the Internal* storage hooks that a concrete source supplies. The data set keeps a
 * State, a hasRecord_ flag and the calculated-field values. Each public operation checks the
 * state, fires its Before and After handlers, calls the storage hooks and then tells observers
 * through Notify. Operations that walk the storage themselves (searches, row counts, row reads,
 * bookmark checks) save the bookmark and calculated values and put them back through
 * RestoreStorage, so the visible record stays where it was.
 */
#include "dataset/data_set.h"

#include <algorithm>

#include "dataset/dataset_messages.h"

namespace kelmora {

namespace {

// Ignores the case of ASCII letters only, so "Name" equals "NAME" while any other byte must match
// exactly. Names of different lengths never match.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Removes leading and trailing spaces from each part and skips empty parts, so " A ; ;B" gives "A"
// and "B". The views point into the caller's text, which must outlive them.
std::vector<std::string_view> SplitNames(std::string_view names) {
  std::vector<std::string_view> out;
  while (true) {
    // npos when no ';' is left; substr then takes the rest of the text, and the loop ends after
    // this part.
    size_t at = names.find(';');
    std::string_view part = names.substr(0, at);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) out.push_back(part);
    if (at == std::string_view::npos) break;
    names.remove_prefix(at + 1);
  }
  return out;
}

// Restores a flag or state when a scope ends, whatever way it ends.
template <typename T>
class TkmRestore {
 public:
  // saved_ takes the old value before the new one is written, so the destructor puts back what was
  // there when the scope began.
  TkmRestore(T& place, T value) : place_(place), saved_(place) { place_ = value; }
  ~TkmRestore() { place_ = saved_; }
  TkmRestore(const TkmRestore&) = delete;
  TkmRestore& operator=(const TkmRestore&) = delete;

 private:
  T& place_;
  T saved_;
};

// Runs a clean-up when a scope ends, however it ends; the clean-up must not throw.
template <typename F>
class TkmOnExit {
 public:
  explicit TkmOnExit(F f) : f_(std::move(f)) {}
  ~TkmOnExit() { f_(); }
  TkmOnExit(const TkmOnExit&) = delete;
  TkmOnExit& operator=(const TkmOnExit&) = delete;

 private:
  F f_;
};

// Nested uses only count up and down. When the last one ends, EnableControls sends a single
// kDataSetChanged if anything changed in between.
class TkmControlsOff {
 public:
  explicit TkmControlsOff(TkmDataSet& ds) : ds_(ds) { ds_.DisableControls(); }
  ~TkmControlsOff() { ds_.EnableControls(); }
  TkmControlsOff(const TkmControlsOff&) = delete;
  TkmControlsOff& operator=(const TkmControlsOff&) = delete;

 private:
  TkmDataSet& ds_;
};

// A blob stream over a copy of the value's bytes; writes go back through SetValue.
class TkmValueBlobStream : public TkmBlobStream {
 public:
  // A read stream holds the value's payload, or the text form of a non-null value that is neither
  // text nor bytes. A write stream starts empty and already counts as modified, so flushing it
  // with nothing written sets the field to null.
  TkmValueBlobStream(TkmField& field, TkmBlobMode mode) : field_(field) {
    if (mode == TkmBlobMode::kWrite) {
      modified_ = true;
    } else {
      data_ = field.Value().Payload();
      if (!field.Value().IsNull() && field.Value().kind() != TkmValue::Kind::kText &&
          field.Value().kind() != TkmValue::Kind::kBytes)
        data_ = field.Value().AsText();
    }
  }
  ~TkmValueBlobStream() override {
    try {
      Flush();
    } catch (...) {
      // A destructor must not throw; call Flush to see the failure.
    }
  }
  int64_t Read(void* buffer, int64_t count) override {
    // Takes the bytes left from pos_ to the end, capped at count and never negative, so a read
    // after seeking past the end returns 0.
    int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - pos_));
    if (n > 0) data_.copy(static_cast<char*>(buffer), static_cast<size_t>(n), static_cast<size_t>(pos_));
    pos_ += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    // Writing past the end grows data_. A gap left by an earlier seek past the end is filled with
    // zero bytes by resize.
    if (static_cast<int64_t>(data_.size()) < pos_ + count) data_.resize(static_cast<size_t>(pos_ + count));
    data_.replace(static_cast<size_t>(pos_), static_cast<size_t>(count), static_cast<const char*>(buffer),
                  static_cast<size_t>(count));
    pos_ += count;
    modified_ = true;
    return count;
  }
  int64_t Seek(int64_t offset, int origin) override {
    // Origin 0 counts from the start, 1 from the current position and any other value from the
    // end. A result below 0 is held at 0, while positions past the end are allowed.
    int64_t base = origin == 0 ? 0 : (origin == 1 ? pos_ : static_cast<int64_t>(data_.size()));
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
  }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  void Flush() override {
    // modified_ is cleared before SetValue, so if SetValue throws, the destructor's Flush does not
    // try again.
    if (!modified_) return;
    modified_ = false;
    // Memo and wide memo fields receive text and every other class receives bytes. An empty buffer
    // becomes null, not an empty value.
    bool text = field_.FieldClass() == TkmFieldClass::kMemo || field_.FieldClass() == TkmFieldClass::kWideMemo;
    if (data_.empty()) field_.SetValue(TkmValue::Null());
    else field_.SetValue(text ? TkmValue::Text(data_) : TkmValue::Bytes(data_));
  }

 private:
  TkmField& field_;
  std::string data_;
  int64_t pos_ = 0;
  bool modified_ = false;
};

}  // namespace

bool SameFieldName(std::string_view a, std::string_view b) { return SameName(a, b); }

const char* FieldClassName(TkmFieldClass c) {
  static const char* const kNames[] = {"String", "WideString", "Integer",  "SmallInt", "LargeInt", "Word",    "AutoInc",
                                       "Float",  "Currency",   "BCD",      "Boolean",  "Date",     "Time",    "DateTime",
                                       "Blob",   "Memo",       "WideMemo", "Graphic",  "Bytes"};
  // The table is indexed by the enum's integer value, so it must follow the order of
  // TkmFieldClass. A value past the table gives "Unknown".
  size_t i = static_cast<size_t>(c);
  return i < std::size(kNames) ? kNames[i] : "Unknown";
}

bool IsBlobClass(TkmFieldClass c) {
  return c == TkmFieldClass::kBlob || c == TkmFieldClass::kMemo || c == TkmFieldClass::kWideMemo ||
         c == TkmFieldClass::kGraphic;
}

std::string TkmBlobStream::ReadAll() {
  Seek(0, 0);
  // A negative Size is treated as 0. The string is then cut to what Read actually returned, so a
  // short read leaves no trailing zero bytes.
  std::string out(static_cast<size_t>(std::max<int64_t>(0, Size())), '\0');
  out.resize(static_cast<size_t>(Read(out.data(), static_cast<int64_t>(out.size()))));
  return out;
}

// --- TkmDataSet ---

TkmDataSet::TkmDataSet() = default;
TkmDataSet::~TkmDataSet() = default;

// Handlers and observers are dropped before closing, so the close fires no events and tells no
// observers.
void TkmDataSet::CloseForDestruction() {
  handlers_.clear();
  errorHandlers_.clear();
  observers_.clear();
  onFilterRecord = nullptr;
  Close();
}

void TkmDataSet::CheckActive() const {
  if (!Active()) throw ExbDataSetError(DataSetMessage(TkmMsg::kClosedDataSet));
}

void TkmDataSet::RequireActive() const { CheckActive(); }

void TkmDataSet::RequireBrowse() const {
  RequireActive();
  if (state_ != State::kBrowse) throw ExbDataSetError(DataSetMessage(TkmMsg::kNotBrowsing));
}

void TkmDataSet::RequireModify() const {
  if (!CanModify()) throw ExbDataSetError(DataSetMessage(TkmMsg::kReadOnlyDataSet));
}

// An edit with changes is posted, which can throw from validation or storage. One without changes
// is cancelled. Either way the caller goes on in browse state.
void TkmDataSet::CheckBrowseMode() {
  RequireActive();
  if (IsEditing()) {
    if (modified_) Post();
    else Cancel();
  }
  RequireBrowse();
}

void TkmDataSet::SetState(State state) {
  // Notifies only on a real change. Some callers assign state_ directly so that observers hear
  // about the change once the cursor has settled.
  if (state_ == state) return;
  state_ = state;
  Notify(TkmChange::kStateChanged);
}

void TkmDataSet::Notify(TkmChange change, const TkmField* field) {
  // While controls are disabled the change is only remembered. EnableControls later sends one
  // kDataSetChanged in place of all of them.
  if (disableCount_ > 0) {
    changedWhileDisabled_ = true;
    return;
  }
  std::vector<TkmDataSetObserver*> observers = observers_;  // an observer may remove itself
  for (TkmDataSetObserver* o : observers) o->DataSetChanged(*this, change, field);
}

void TkmDataSet::Fire(TkmEvent event) {
  // The handlers are copied first, so a handler may subscribe or unsubscribe without disturbing
  // the loop. Such changes take effect at the next Fire.
  std::vector<Handler> run;
  for (const Subscription& s : handlers_)
    if (s.event == event) run.push_back(s.handler);
  for (Handler& h : run) h(*this);
}

int TkmDataSet::Subscribe(TkmEvent event, Handler handler) {
  // Event and error handlers draw ids from the same counter, so Unsubscribe can take an id of
  // either kind.
  handlers_.push_back({nextId_, event, std::move(handler)});
  return nextId_++;
}

int TkmDataSet::SubscribeError(TkmErrorEvent event, ErrorHandler handler) {
  errorHandlers_.push_back({nextId_, event, std::move(handler)});
  return nextId_++;
}

void TkmDataSet::Unsubscribe(int id) {
  std::erase_if(handlers_, [id](const Subscription& s) { return s.id == id; });
  std::erase_if(errorHandlers_, [id](const ErrorSubscription& s) { return s.id == id; });
}

void TkmDataSet::Abort() { throw ExbAbort(); }

// Runs operation until it succeeds. Each failure goes to the error handlers: retry runs the
// operation again, abort raises ExbAbort, and with no decision the original exception is rethrown.
// A handler that always answers retry keeps the loop going for as long as the operation fails.
void TkmDataSet::RunHandlingErrors(TkmErrorEvent event, const std::function<void()>& operation) {
  while (true) {
    try {
      operation();
      return;
    } catch (const ExbAbort&) {
      throw;
    } catch (const std::exception& e) {
      if (!HandleError(event, e)) throw;
    }
  }
}

// Asks the error handlers what to do: true retries; an abort ends silently;
// false lets the caller pass the error on.
bool TkmDataSet::HandleError(TkmErrorEvent event, const std::exception& e) {
  std::vector<ErrorHandler> run;
  for (const ErrorSubscription& s : errorHandlers_)
    if (s.event == event) run.push_back(s.handler);
  // The first handler that answers retry or abort decides. Any other answer leaves the choice to
  // the next handler.
  for (ErrorHandler& h : run) {
    TkmErrorAction action = h(*this, e);
    if (action == TkmErrorAction::kRetry) return true;
    if (action == TkmErrorAction::kAbort) throw ExbAbort();
  }
  return false;
}

void TkmDataSet::DisableControls() { ++disableCount_; }

void TkmDataSet::EnableControls() {
  // A call without a matching DisableControls does nothing, so the count never goes below zero.
  if (disableCount_ == 0) return;
  if (--disableCount_ == 0 && changedWhileDisabled_) {
    changedWhileDisabled_ = false;
    Notify(TkmChange::kDataSetChanged);
  }
}

void TkmDataSet::AddObserver(TkmDataSetObserver* observer) {
  // Null and duplicate observers are ignored, so each observer is told once per change.
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void TkmDataSet::RemoveObserver(TkmDataSetObserver* observer) { std::erase(observers_, observer); }

// --- Open and close ---

void TkmDataSet::Open() {
  // Opening an open data set does nothing and fires no events.
  if (Active()) return;
  Fire(TkmEvent::kBeforeOpen);
  // Assigned directly, so observers hear nothing until the final kActiveChanged.
  state_ = State::kOpening;
  bool opened = false;
  try {
    std::vector<TkmFieldDef> defs = InternalOpen();
    opened = true;
    fields_.clear();
    int index = 0;
    // Storage fields take indexes 0 to n-1 and calculated fields follow them. GetFieldValue and
    // SetFieldValue find a calculated field's slot from this order.
    for (TkmFieldDef& d : defs) fields_.push_back(std::make_unique<TkmField>(*this, std::move(d), index++, false));
    for (const TkmFieldDef& d : calcDefs_) fields_.push_back(std::make_unique<TkmField>(*this, d, index++, true));
    calcValues_.assign(calcDefs_.size(), TkmValue());
    InternalFieldsCreated();
    modified_ = false;
    state_ = State::kBrowse;
    // InternalFirst puts the storage before the first record and kNext reads that record. Bof then
    // holds, and Eof holds only when there was no record.
    InternalFirst();
    GetActive(TkmGetMode::kNext);
    bof_ = true;
    eof_ = !hasRecord_;
  } catch (...) {
    // InternalClose runs only if InternalOpen succeeded, so storage that never opened is not
    // closed. The data set always ends inactive, the error is rethrown and kAfterOpen is not
    // fired.
    if (opened) {
      try {
        InternalClose();
      } catch (...) {
        // The open's own error is the one to report.
      }
    }
    fields_.clear();
    calcValues_.clear();
    hasRecord_ = false;
    bof_ = eof_ = true;
    state_ = State::kInactive;
    throw;
  }
  Fire(TkmEvent::kAfterOpen);
  Notify(TkmChange::kActiveChanged);
}

void TkmDataSet::Close() {
  if (!Active()) return;
  // A pending edit or insert is cancelled, not posted, so its unsaved changes are lost on close.
  if (IsEditing()) Cancel();
  Fire(TkmEvent::kBeforeClose);
  InternalClose();
  fields_.clear();
  calcValues_.clear();
  hasRecord_ = false;
  modified_ = false;
  bof_ = eof_ = true;
  state_ = State::kInactive;
  Fire(TkmEvent::kAfterClose);
  Notify(TkmChange::kActiveChanged);
}

void TkmDataSet::SetReadOnly(bool on) {
  // The read-only flag can change only while the data set is closed.
  if (Active()) throw ExbDataSetError(DataSetMessage(TkmMsg::kOpenDataSet));
  readOnly_ = on;
}

void TkmDataSet::AddCalculatedField(TkmFieldDef def) {
  // Definitions added here become fields at the next Open, after all storage fields.
  if (Active()) throw ExbDataSetError(DataSetMessage(TkmMsg::kOpenDataSet));
  calcDefs_.push_back(std::move(def));
}

// --- Fields ---

TkmField& TkmDataSet::Field(int index) const {
  RequireActive();
  if (index < 0 || index >= FieldCount())
    throw ExbDataSetError(DataSetMessage(TkmMsg::kFieldNotFound, std::to_string(index)));
  return *fields_[static_cast<size_t>(index)];
}

TkmField* TkmDataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_)
    if (SameName(f->Name(), name)) return f.get();
  return nullptr;
}

TkmField& TkmDataSet::FieldByName(std::string_view name) const {
  TkmField* f = FindField(name);
  if (!f) throw ExbDataSetError(DataSetMessage(TkmMsg::kFieldNotFound, name));
  return *f;
}

TkmValue TkmDataSet::GetFieldValue(const TkmField& field, TkmValueSource source) const {
  if (!Active()) return {};
  if (field.Calculated()) {
    // The slot is the field's index minus the number of storage fields. For example, with 5 fields
    // of which 2 are calculated, index 4 maps to slot 4 - 3 = 1.
    size_t i = static_cast<size_t>(field.Index() - (FieldCount() - static_cast<int>(calcDefs_.size())));
    return i < calcValues_.size() ? calcValues_[i] : TkmValue();
  }
  // An empty data set in browse has no values; the filter state reads the record under test.
  if (!hasRecord_ && !IsEditing() && state_ != State::kFilter) return {};
  return InternalGetValue(field, source);
}

void TkmDataSet::SetFieldValue(TkmField& field, const TkmValue& value) {
  RequireActive();
  // A calculated field can be set while calculating, in the filter state or during an edit.
  // Validation still runs, but neither the state nor the modified flag changes.
  if (field.Calculated()) {
    if (state_ != State::kCalcFields && state_ != State::kInternalCalc && !IsEditing() && state_ != State::kFilter)
      throw ExbDataSetError(DataSetMessage(TkmMsg::kNotEditing));
    if (field.onValidate) field.onValidate(field, value);
    size_t i = static_cast<size_t>(field.Index() - (FieldCount() - static_cast<int>(calcDefs_.size())));
    if (i < calcValues_.size()) calcValues_[i] = value;
    return;
  }
  // Storage fields take values only in the listed states. Browse and the other states raise
  // kNotEditing.
  switch (state_) {
    case State::kEdit:
    case State::kInsert:
    case State::kSetKey:
    case State::kFilter:
    case State::kNewValue:
    case State::kInternalCalc: break;
    default: throw ExbDataSetError(DataSetMessage(TkmMsg::kNotEditing));
  }
  // Read-only fields still take values in set-key and filter states, where the values feed a
  // search key or a filter test, not a stored record.
  if ((field.readOnly || field.Def().readOnly) && state_ != State::kSetKey && state_ != State::kFilter)
    throw ExbDataSetError(DataSetMessage(TkmMsg::kFieldReadOnly, field.Label()));
  if (field.onValidate) field.onValidate(field, value);
  InternalSetValue(field, value);
  // Only an edit or insert marks the record modified and recalculates calculated fields. Writes in
  // the other permitted states leave both alone.
  if (IsEditing()) {
    modified_ = true;
    if (!calcDefs_.empty()) CalculateFields();
  }
  Notify(TkmChange::kRecordChanged, &field);
}

void TkmDataSet::CalculateFields() {
  // Values are cleared first, so calculated fields read null when there is no record. The handlers
  // run in kCalcFields, which lets them set calculated fields, and the previous state returns even
  // if a handler throws.
  std::fill(calcValues_.begin(), calcValues_.end(), TkmValue());
  if (calcDefs_.empty() || (!hasRecord_ && !IsEditing())) return;
  TkmRestore<State> calc(state_, State::kCalcFields);
  Fire(TkmEvent::kCalcFields);
}

void TkmDataSet::GetActive(TkmGetMode mode) {
  // hasRecord_ follows whether the storage produced a record in that direction, and calculated
  // values are recomputed for that record.
  hasRecord_ = InternalGetRecord(mode) == TkmGetResult::kOk;
  CalculateFields();
}

// After a post or delete, the record under the storage cursor is read. If there is none, for
// example after deleting the last record, it steps back one and sets Eof, and also sets Bof if the
// data set is now empty.
void TkmDataSet::SettleAfterChange() {
  GetActive(TkmGetMode::kCurrent);
  bof_ = eof_ = false;
  if (!hasRecord_) {
    GetActive(TkmGetMode::kPrior);
    eof_ = true;
    bof_ = !hasRecord_;
  }
}

void TkmDataSet::CheckRequiredFields() {
  for (const auto& f : fields_) {
    // AutoInc and calculated fields are exempt, since the storage or the calculation handlers
    // supply their values.
    if (f->Calculated() || !f->required || f->FieldClass() == TkmFieldClass::kAutoInc) continue;
    if (f->Value().IsNull()) throw ExbDataSetError(DataSetMessage(TkmMsg::kFieldRequired, f->Label()));
  }
}

// --- Moves ---

void TkmDataSet::RestoreStorage(const TkmBookmark& bookmark) {
  // If the bookmark is empty, fails to move the storage or no longer reads a record, the storage
  // goes before the first record instead. Every operation that walks the storage uses this to undo
  // its walk.
  if (bookmark) {
    try {
      InternalGotoBookmark(bookmark);
      if (InternalGetRecord(TkmGetMode::kCurrent) == TkmGetResult::kOk) return;
    } catch (const std::exception&) {
      // The record went away meanwhile: the cursor starts over.
    }
  }
  InternalFirst();
}

void TkmDataSet::First() { MoveToEnd(false); }
void TkmDataSet::Last() { MoveToEnd(true); }

void TkmDataSet::MoveToEnd(bool last) {
  CheckBrowseMode();
  Fire(TkmEvent::kBeforeScroll);
  // Both ends share one path: InternalLast with kPrior reads the last record, and InternalFirst
  // with kNext reads the first.
  if (last) InternalLast();
  else InternalFirst();
  GetActive(last ? TkmGetMode::kPrior : TkmGetMode::kNext);
  // At the first record Bof holds, at the last Eof; with no record both.
  bof_ = !last || !hasRecord_;
  eof_ = last || !hasRecord_;
  Notify(TkmChange::kScrolled);
  Fire(TkmEvent::kAfterScroll);
}

void TkmDataSet::Next() { MoveBy(1); }
void TkmDataSet::Prior() { MoveBy(-1); }

int64_t TkmDataSet::MoveBy(int64_t n) {
  CheckBrowseMode();
  // Moving forward at Eof or backward at Bof returns 0 and fires no events.
  if (n == 0 || (n > 0 && eof_) || (n < 0 && bof_)) return 0;
  Fire(TkmEvent::kBeforeScroll);
  bof_ = eof_ = false;
  const TkmGetMode mode = n > 0 ? TkmGetMode::kNext : TkmGetMode::kPrior;
  int64_t moved = 0;
  // lastGood tracks the last record actually read. For example, MoveBy(5) with three records ahead
  // reads three, fails on the fourth, sets Eof, returns to the third record and returns 3.
  TkmBookmark lastGood = hasRecord_ ? InternalBookmark() : TkmBookmark();
  while (moved < (n > 0 ? n : -n)) {
    if (InternalGetRecord(mode) != TkmGetResult::kOk) {
      (n > 0 ? eof_ : bof_) = true;
      // The storage stepped off the end: the last record reached stays active.
      if (lastGood) {
        InternalGotoBookmark(lastGood);
        InternalGetRecord(TkmGetMode::kCurrent);
      }
      break;
    }
    lastGood = InternalBookmark();
    ++moved;
  }
  // If no record was read at all, as in an empty data set, both Bof and Eof hold.
  hasRecord_ = static_cast<bool>(lastGood);
  if (!hasRecord_) bof_ = eof_ = true;
  CalculateFields();
  Notify(TkmChange::kScrolled);
  Fire(TkmEvent::kAfterScroll);
  return n > 0 ? moved : -moved;
}

// A record being inserted counts, so the data set is not empty during an insert.
bool TkmDataSet::IsEmpty() const { return Active() && !hasRecord_ && state_ != State::kInsert; }

int64_t TkmDataSet::RecordCount() { return Active() ? RowCount() : 0; }

int64_t TkmDataSet::RecNo() const {
  // RecNo is 1-based. CurrentRow gives -1 during an insert, so RecNo is 0 then, as it is with no
  // record.
  if (!hasRecord_) return 0;
  return const_cast<TkmDataSet*>(this)->CurrentRow() + 1;
}

// Rows are 0-based internally, so RecNo 1 goes to row 0.
void TkmDataSet::SetRecNo(int64_t n) { GotoRow(n - 1); }

void TkmDataSet::Refresh() {
  CheckBrowseMode();
  TkmBookmark b = GetBookmark();
  InternalRefresh();
  // The current record is kept across the refresh while its bookmark is still valid; otherwise the
  // cursor goes to the first record. Bof and Eof end up both set only when the data set is empty.
  if (b && BookmarkValid(b)) {
    InternalGotoBookmark(b);
    GetActive(TkmGetMode::kCurrent);
  } else {
    hasRecord_ = false;
  }
  if (!hasRecord_) {
    InternalFirst();
    GetActive(TkmGetMode::kNext);
  }
  bof_ = eof_ = !hasRecord_;
  Notify(TkmChange::kDataSetChanged);
}

// Rereads the record under the storage cursor without moving it, for use after the storage has
// been positioned directly.
void TkmDataSet::Resync() {
  RequireActive();
  GetActive(TkmGetMode::kCurrent);
  bof_ = eof_ = !hasRecord_;
  Notify(TkmChange::kDataSetChanged);
}

void TkmDataSet::ScrollToStorageCursor() {
  Fire(TkmEvent::kBeforeScroll);
  Resync();
  Fire(TkmEvent::kAfterScroll);
}

// --- Bookmarks ---

TkmBookmark TkmDataSet::GetBookmark() const {
  // An insert has no bookmark, since its record is not stored yet.
  if (!Active() || !hasRecord_ || state_ == State::kInsert) return {};
  return InternalBookmark();
}

void TkmDataSet::GotoBookmark(const TkmBookmark& bookmark) {
  CheckBrowseMode();
  if (!bookmark) throw ExbDataSetError(DataSetMessage(TkmMsg::kInvalidBookmark));
  Fire(TkmEvent::kBeforeScroll);
  // The current position is saved so that a bad bookmark or a failed read puts the storage back
  // where it was before the error is rethrown.
  TkmBookmark from = GetBookmark();
  try {
    InternalGotoBookmark(bookmark);
    if (InternalGetRecord(TkmGetMode::kCurrent) != TkmGetResult::kOk)
      throw ExbDataSetError(DataSetMessage(TkmMsg::kInvalidBookmark));
  } catch (...) {
    RestoreStorage(from);
    throw;
  }
  hasRecord_ = true;
  CalculateFields();
  bof_ = eof_ = false;
  Notify(TkmChange::kScrolled);
  Fire(TkmEvent::kAfterScroll);
}

bool TkmDataSet::BookmarkValid(const TkmBookmark& bookmark) {
  if (!Active() || !bookmark) return false;
  // Outside browse state, any non-empty bookmark is accepted without moving the storage. In browse
  // state the jump is tried and then undone through RestoreStorage.
  if (state_ != State::kBrowse) return true;
  TkmBookmark from = GetBookmark();
  bool ok = false;
  try {
    InternalGotoBookmark(bookmark);
    ok = InternalGetRecord(TkmGetMode::kCurrent) == TkmGetResult::kOk;
  } catch (const std::exception&) {
    ok = false;
  }
  RestoreStorage(from);
  return ok;
}

int TkmDataSet::CompareBookmarks(const TkmBookmark& a, const TkmBookmark& b) {
  // When either bookmark is empty the valid flags decide: two empty bookmarks compare equal, and
  // an empty one sorts before a valid one. Two valid bookmarks compare by id.
  if (!a || !b) return a.valid == b.valid ? 0 : (a.valid ? 1 : -1);
  return a.id < b.id ? -1 : (a.id > b.id ? 1 : 0);
}

// --- Edits ---

void TkmDataSet::Edit() {
  RequireActive();
  if (IsEditing()) return;
  // Edit with no current record starts an insert instead. Calling Edit while already editing does
  // nothing.
  if (!hasRecord_) {
    Insert();
    return;
  }
  CheckBrowseMode();
  RequireModify();
  Fire(TkmEvent::kBeforeEdit);
  RunHandlingErrors(TkmErrorEvent::kEditError, [&] { InternalEdit(); });
  modified_ = false;
  SetState(State::kEdit);
  Fire(TkmEvent::kAfterEdit);
}

void TkmDataSet::Insert() { BeginInsert(false); }
void TkmDataSet::Append() { BeginInsert(true); }

void TkmDataSet::BeginInsert(bool append) {
  CheckBrowseMode();
  RequireModify();
  Fire(TkmEvent::kBeforeInsert);
  Fire(TkmEvent::kBeforeScroll);
  // insertReturn_ remembers the current record, so a cancel or a failed start of the insert can
  // come back to it.
  insertReturn_ = GetBookmark();
  // Appending tells the storage where the new record goes: after the last one.
  if (append) InternalLast();
  InternalInitRecord();
  modified_ = false;
  std::fill(calcValues_.begin(), calcValues_.end(), TkmValue());
  SetState(State::kInsert);
  bof_ = false;
  // An append starts at Eof, while an insert is at neither end.
  eof_ = append;
  try {
    // These may fill default values. modified_ is cleared again afterwards, so a record holding
    // only defaults is cancelled, not posted, by CheckBrowseMode.
    DoOnNewRecord();
    Fire(TkmEvent::kNewRecord);
  } catch (...) {
    // A new record that cannot be initialised is not started.
    InternalCancel();
    // Assigned directly, so observers get one kStateChanged after the cursor is back on the old
    // record.
    state_ = State::kBrowse;
    ReturnFromInsert();
    Notify(TkmChange::kStateChanged);
    throw;
  }
  if (!calcDefs_.empty()) CalculateFields();
  modified_ = false;
  Notify(TkmChange::kRecordChanged);
  Fire(TkmEvent::kAfterInsert);
  Fire(TkmEvent::kAfterScroll);
}

void TkmDataSet::ReturnFromInsert() {
  // Reads the record the storage went back to. If there is none it tries the first record, and if
  // that also fails, Bof and Eof both hold.
  RestoreStorage(insertReturn_);
  GetActive(TkmGetMode::kCurrent);
  if (!hasRecord_) {
    InternalFirst();
    GetActive(TkmGetMode::kNext);
  }
  bof_ = eof_ = !hasRecord_;
}

void TkmDataSet::Post() {
  RequireActive();
  if (state_ == State::kSetKey) {
    // The key buffer belongs to the source, which reads it when the search runs.
    SetState(State::kBrowse);
    return;
  }
  if (!IsEditing()) throw ExbDataSetError(DataSetMessage(TkmMsg::kNotEditing));
  // Captured before the state changes, because InternalPost must know whether the record is new.
  const bool inserting = state_ == State::kInsert;
  DoBeforePost();
  Fire(TkmEvent::kBeforePost);
  // The whole check-and-store step is retried by the error handlers, so the required-field and
  // constraint checks run again on each retry. If it finally fails, the edit or insert stays open
  // with its changes.
  RunHandlingErrors(TkmErrorEvent::kPostError, [&] {
    CheckRequiredFields();
    CheckConstraints();
    InternalPost(inserting);
  });
  modified_ = false;
  // Assigned directly, so the state change is announced only after SettleAfterChange has placed
  // the cursor.
  state_ = State::kBrowse;
  SettleAfterChange();
  Notify(TkmChange::kStateChanged);
  Notify(TkmChange::kDataSetChanged);
  Fire(TkmEvent::kAfterPost);
}

void TkmDataSet::Cancel() {
  // Outside an edit, Cancel only leaves a set-key state and otherwise does nothing.
  if (state_ == State::kSetKey) SetState(State::kBrowse);
  if (!IsEditing()) return;
  const bool inserting = state_ == State::kInsert;
  Fire(TkmEvent::kBeforeCancel);
  InternalCancel();
  modified_ = false;
  state_ = State::kBrowse;
  if (inserting) {
    ReturnFromInsert();
  } else {
    GetActive(TkmGetMode::kCurrent);
  }
  Notify(TkmChange::kStateChanged);
  Notify(TkmChange::kDataSetChanged);
  Fire(TkmEvent::kAfterCancel);
}

void TkmDataSet::Delete() {
  RequireActive();
  // Deleting during an insert only cancels the new record.
  if (state_ == State::kInsert) {
    Cancel();
    return;
  }
  if (!hasRecord_) throw ExbDataSetError(DataSetMessage(TkmMsg::kEmptyDataSet));
  if (state_ == State::kEdit) {
    // The pending changes go with the record.
    InternalCancel();
    modified_ = false;
    SetState(State::kBrowse);
  }
  RequireBrowse();
  RequireModify();
  DoBeforeDelete();
  Fire(TkmEvent::kBeforeDelete);
  Fire(TkmEvent::kBeforeScroll);
  RunHandlingErrors(TkmErrorEvent::kDeleteError, [&] { InternalDelete(); });
  // The storage is on the record that followed the deleted one, or past the end.
  SettleAfterChange();
  Notify(TkmChange::kDataSetChanged);
  Fire(TkmEvent::kAfterDelete);
  Fire(TkmEvent::kAfterScroll);
}

// The base InternalRecall raises kRecallUnsupported, so Recall works only where a source overrides
// it. The record is reread afterwards.
void TkmDataSet::Recall() {
  CheckBrowseMode();
  RequireModify();
  if (!hasRecord_) throw ExbDataSetError(DataSetMessage(TkmMsg::kEmptyDataSet));
  InternalRecall();
  GetActive(TkmGetMode::kCurrent);
  Notify(TkmChange::kRecordChanged);
}

void TkmDataSet::InternalRecall() { throw ExbDataSetError(DataSetMessage(TkmMsg::kRecallUnsupported)); }

// --- Search ---

TkmBookmark TkmDataSet::FindMatch(std::string_view names, const std::vector<TkmValue>& values,
                                  TkmLocateOptions options) {
  // Walks the storage from the first record and returns the first match's bookmark, or an empty
  // one. Names and values pair up one to one, as in "Name;City" with two values, and an unknown
  // name raises from FieldByName.
  std::vector<TkmField*> keys;
  for (std::string_view n : SplitNames(names)) keys.push_back(&FieldByName(n));
  if (keys.size() != values.size() || keys.empty()) throw ExbDataSetError(DataSetMessage(TkmMsg::kLocateValueCount));
  // A text key for a field of another class is read the way the field reads typed text.
  std::vector<TkmValue> wanted;
  for (size_t i = 0; i < keys.size(); ++i) {
    const TkmValue& v = values[i];
    bool textField = keys[i]->FieldClass() == TkmFieldClass::kString ||
                     keys[i]->FieldClass() == TkmFieldClass::kWideString || keys[i]->FieldClass() == TkmFieldClass::kMemo ||
                     keys[i]->FieldClass() == TkmFieldClass::kWideMemo;
    // A text key for a non-text field is parsed first, so the text "12" sought in an integer field
    // compares as the number 12.
    wanted.push_back(v.kind() == TkmValue::Kind::kText && !textField ? ParseFieldText(*keys[i], v.Payload()) : v);
  }
  bool needCalc = std::any_of(keys.begin(), keys.end(), [](TkmField* f) { return f->Calculated(); });
  auto matches = [&]() {
    for (size_t i = 0; i < keys.size(); ++i) {
      TkmValue have = keys[i]->Value();
      const TkmValue& want = wanted[i];
      // A partial key compares only the leading characters and needs text on both sides. "Sm"
      // matches "Smith", but "Smith" does not match "Sm".
      if (options.partialKey && want.kind() == TkmValue::Kind::kText && have.kind() == TkmValue::Kind::kText) {
        if (have.Payload().size() < want.Payload().size()) return false;
        TkmValue head = TkmValue::Text(have.Payload().substr(0, want.Payload().size()));
        if (TkmValue::Compare(head, want, options.caseInsensitive) != 0) return false;
      } else if (want.IsNull() != have.IsNull() || TkmValue::Compare(have, want, options.caseInsensitive) != 0) {
        return false;
      }
    }
    return true;
  };
  // Observers stay quiet during the walk. The saved position and calculated values come back
  // through restore whether the search returns or throws.
  TkmControlsOff quiet(*this);
  const TkmBookmark from = GetBookmark();
  const std::vector<TkmValue> calcSaved = calcValues_;
  TkmOnExit restore([&] {
    calcValues_ = calcSaved;
    RestoreStorage(from);
  });
  // hasRecord_ is forced true so that values and calculated fields are read for the record under
  // test. Objects are destroyed in reverse order, so this flag is restored before restore runs.
  TkmRestore<bool> walking(hasRecord_, true);
  InternalFirst();
  while (InternalGetRecord(TkmGetMode::kNext) == TkmGetResult::kOk) {
    // Calculated fields are recomputed per record only when a key is one of them.
    if (needCalc) CalculateFields();
    if (matches()) return InternalBookmark();
  }
  return {};
}

bool TkmDataSet::Locate(std::string_view names, const std::vector<TkmValue>& values, TkmLocateOptions options) {
  CheckBrowseMode();
  // FindMatch leaves the cursor where it was. Only a match moves it, through GotoBookmark with the
  // usual scroll events.
  TkmBookmark found = FindMatch(names, values, options);
  if (!found) return false;
  GotoBookmark(found);
  return true;
}

std::vector<TkmValue> TkmDataSet::Lookup(std::string_view names, const std::vector<TkmValue>& values,
                                         std::string_view resultNames) {
  CheckBrowseMode();
  std::vector<TkmField*> results;
  // Result names are resolved before the search, so an unknown name raises even when nothing would
  // match. With no match, every result is an empty value.
  for (std::string_view n : SplitNames(resultNames)) results.push_back(&FieldByName(n));
  std::vector<TkmValue> out(results.size());
  TkmBookmark found = FindMatch(names, values, {});
  if (!found) return out;
  // Read after FindMatch has restored the storage, so this is the visible record again, and it is
  // restored once the values are taken.
  const TkmBookmark from = GetBookmark();
  const std::vector<TkmValue> calcSaved = calcValues_;
  TkmOnExit restore([&] {
    calcValues_ = calcSaved;
    RestoreStorage(from);
  });
  InternalGotoBookmark(found);
  InternalGetRecord(TkmGetMode::kCurrent);
  CalculateFields();
  for (size_t i = 0; i < results.size(); ++i) out[i] = results[i]->Value();
  return out;
}

// --- Filtering ---

void TkmDataSet::SetFilter(std::string_view text) {
  // While closed or unfiltered, the text is only stored for later use. Otherwise it is applied at
  // once, the old text returns if applying fails, and the cursor goes to the first record.
  if (!Active() || !filtered_) {
    filterText_ = std::string(text);
    return;
  }
  CheckBrowseMode();
  std::string before = std::move(filterText_);
  filterText_ = std::string(text);
  try {
    InternalApplyFilter();
  } catch (...) {
    filterText_ = std::move(before);
    throw;
  }
  Notify(TkmChange::kDataSetChanged);
  First();
}

void TkmDataSet::SetFiltered(bool on) {
  // While closed only the flag is stored. When open, a failed apply puts the flag back before
  // rethrowing.
  if (!Active()) {
    filtered_ = on;
    return;
  }
  CheckBrowseMode();
  if (filtered_ == on) return;
  filtered_ = on;
  try {
    InternalApplyFilter();
  } catch (...) {
    filtered_ = !on;
    throw;
  }
  Notify(TkmChange::kDataSetChanged);
  First();
}

void TkmDataSet::SetFilterOptions(FilterOptions options) {
  // The options are stored even while closed or unfiltered, and are applied at once only when the
  // data set is open and filtered.
  FilterOptions before = filterOptions_;
  filterOptions_ = options;
  if (!Active() || !filtered_) return;
  CheckBrowseMode();
  try {
    InternalApplyFilter();
  } catch (...) {
    filterOptions_ = before;
    throw;
  }
  Notify(TkmChange::kDataSetChanged);
  First();
}

bool TkmDataSet::RunFilterRecord() {
  // With no handler every record passes. The handler runs in the filter state, where it can read
  // the record under test and set values.
  if (!onFilterRecord) return true;
  TkmRestore<State> filtering(state_, State::kFilter);
  return onFilterRecord(*this);
}

// --- Blobs ---

std::unique_ptr<TkmBlobStream> TkmDataSet::CreateBlobStream(TkmField& field, TkmBlobMode mode) {
  // Only blob classes and bytes fields get a stream. Writing also needs an edit or insert and a
  // writable field. The stream works on a copy, and the field changes only on Flush or when the
  // stream is destroyed.
  RequireActive();
  if (!field.IsBlob() && field.FieldClass() != TkmFieldClass::kBytes)
    throw ExbDataSetError(DataSetMessage(TkmMsg::kBlobNotSupported, field.Label()));
  if (mode != TkmBlobMode::kRead) {
    if (!IsEditing()) throw ExbDataSetError(DataSetMessage(TkmMsg::kNotEditing));
    if (field.readOnly || field.Def().readOnly)
      throw ExbDataSetError(DataSetMessage(TkmMsg::kFieldReadOnly, field.Label()));
  }
  return std::make_unique<TkmValueBlobStream>(field, mode);
}

// --- Row access by walking: correct for any source; sources that can do better override it ---

bool TkmDataSet::WalkToRow(int64_t row) {
  // Row 0 is the first record, and reaching row n reads n + 1 records from the start. A negative
  // row or one past the end gives false, with the storage left moved.
  if (row < 0) return false;
  InternalFirst();
  for (int64_t i = 0; i <= row; ++i)
    if (InternalGetRecord(TkmGetMode::kNext) != TkmGetResult::kOk) return false;
  return true;
}

int64_t TkmDataSet::RowCount() {
  RequireActive();
  // Counts by reading every record, then puts the storage back, so the visible record is
  // unchanged.
  const TkmBookmark from = hasRecord_ ? InternalBookmark() : TkmBookmark();
  int64_t n = 0;
  InternalFirst();
  while (InternalGetRecord(TkmGetMode::kNext) == TkmGetResult::kOk) ++n;
  RestoreStorage(from);
  return n;
}

// Fills out with the 0-based row's values without moving the visible record, and returns false
// when the row does not exist.
bool TkmDataSet::ReadRow(int64_t row, TkmRow& out) {
  RequireActive();
  const TkmBookmark from = hasRecord_ ? InternalBookmark() : TkmBookmark();
  const std::vector<TkmValue> calcSaved = calcValues_;
  TkmOnExit restore([&] {
    calcValues_ = calcSaved;
    RestoreStorage(from);
  });
  if (!WalkToRow(row)) return false;
  // While editing, the source's current values are the edit buffer's; the stored ones are asked for.
  const TkmValueSource source = IsEditing() ? TkmValueSource::kOld : TkmValueSource::kCurrent;
  // Forced true so calculated fields are computed for the walked record. When editing, they are
  // not recomputed, so the edit's calculated values are reported.
  TkmRestore<bool> walking(hasRecord_, true);
  if (!calcDefs_.empty() && !IsEditing()) CalculateFields();
  out.bookmark = InternalBookmark();
  out.deleted = IsDeleted();
  out.values.clear();
  for (const auto& f : fields_) {
    TkmValue v = f->Calculated() ? f->Value() : InternalGetValue(*f, source);
    // Blob contents are not copied into the row. A non-null blob is reported as an empty value of
    // its kind, which still tells it apart from null.
    if (f->IsBlob() && !v.IsNull()) v = v.kind() == TkmValue::Kind::kBytes ? TkmValue::Bytes({}) : TkmValue::Text({});
    out.values.push_back(std::move(v));
  }
  return true;
}

// Scans from the start for the current bookmark and gives its 0-based position. It returns -1 when
// closed, empty, inserting or not found, and always puts the storage back.
int64_t TkmDataSet::CurrentRow() {
  if (!Active() || !hasRecord_ || state_ == State::kInsert) return -1;
  const TkmBookmark here = InternalBookmark();
  int64_t row = -1, i = 0;
  InternalFirst();
  while (InternalGetRecord(TkmGetMode::kNext) == TkmGetResult::kOk) {
    if (InternalBookmark() == here) {
      row = i;
      break;
    }
    ++i;
  }
  RestoreStorage(here);
  return row;
}

void TkmDataSet::GotoRow(int64_t row) {
  CheckBrowseMode();
  // The target is found by walking, then the storage is put back, so GotoBookmark moves from the
  // visible record with its scroll events. An out-of-range row raises kRowOutOfRange and leaves
  // the cursor where it was.
  const TkmBookmark from = hasRecord_ ? InternalBookmark() : TkmBookmark();
  TkmBookmark target;
  if (WalkToRow(row)) target = InternalBookmark();
  RestoreStorage(from);
  if (!target) throw ExbDataSetError(DataSetMessage(TkmMsg::kRowOutOfRange, std::to_string(row)));
  GotoBookmark(target);
}

}  // namespace kelmora
