#pragma once
// TkmDataSet: the record cursor every part of the program browses and edits
// through, whatever the source (a DBF table, rows held in memory, later the
// tables of other databases). Consumers (grid, navigator, memo and picture
// panes, find and filter, exporters, importers, tools) use only this class
// and TkmField; what a source adds on top (tags, seeks, packs) is reached
// through the source's own class.
//
// A descendant supplies the storage through the protected Internal*
// operations; this class keeps the state machine, the events, the field
// objects, calculated fields, the required-field check and control
// notification, so that every source behaves the same way to its users.
//
// Errors are raised as ExbDataSetError (or the storage's own engine
// errors, passed through unchanged). A failed post leaves the data set in
// edit or insert state with the values the user gave; a failed move,
// locate or lookup leaves the cursor where it was.
//
// Not thread-safe: one thread (the user interface's) uses a data set.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/value.h"

namespace kelmora {

class TkmDataSet;

// A failure of a data set operation, with its message as the user sees it.
class ExbDataSetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Field classes (what a value is, not how a source stores it).
enum class TkmFieldClass : uint8_t {
  kString, kWideString, kInteger, kSmallInt, kLargeInt, kWord, kAutoInc, kFloat, kCurrency, kBcd,
  kBoolean, kDate, kTime, kDateTime, kBlob, kMemo, kWideMemo, kGraphic, kBytes,
};
const char* FieldClassName(TkmFieldClass c);  // "String", "Integer", ...
bool IsBlobClass(TkmFieldClass c);             // blob, memo, wide memo, graphic
bool IsNumberClass(TkmFieldClass c);           // integers, float, currency, BCD

// What a field is: filled by the descendant when the data set opens.
struct TkmFieldDef {
  std::string name;  // UTF-8, as the source spells it
  TkmFieldClass fieldClass = TkmFieldClass::kString;
  int size = 0;       // characters of a string, bytes of a byte field; 0 otherwise
  int precision = 0;  // decimals of a float, currency or BCD field
  bool required = false;
  bool readOnly = false;
  int storageIndex = 0;  // the descendant's own number for the field (a DBF: the field number)
  char sourceType = 0;   // the source's type letter, when it has one ('C', 'N', ...)
  int sourceLength = 0;  // the source's own width and decimals
  int sourceDecimals = 0;
};

// Where a value is read from.
enum class TkmValueSource : uint8_t {
  kCurrent,  // the active record as the user sees it (with edits not yet posted)
  kOld,      // the active record as it was before the edit began
};

class TkmField {
 public:
  TkmField(TkmDataSet& dataSet, TkmFieldDef def, int index, bool calculated);

  TkmDataSet& DataSet() const { return dataSet_; }
  const TkmFieldDef& Def() const { return def_; }
  const std::string& Name() const { return def_.name; }
  TkmFieldClass FieldClass() const { return def_.fieldClass; }
  int Size() const { return def_.size; }
  int Precision() const { return def_.precision; }
  int Index() const { return index_; }  // 0-based position among the fields
  bool Calculated() const { return calculated_; }
  bool IsBlob() const { return IsBlobClass(def_.fieldClass); }

  // --- Presentation ---
  bool visible = true;
  bool readOnly = false;
  bool required = false;
  std::string displayLabel;    // empty: the name
  int displayWidth = 0;        // characters; 0: from the size
  std::string displayFormat;   // "###0.00" style for numbers, empty for the default
  std::string editFormat;
  // Default expression for new records and the check made on post (see
  // TkmDataSet::CheckConstraints); empty for none.
  std::string defaultExpression;
  std::string customConstraint;
  std::string constraintErrorMessage;
  std::string Label() const { return displayLabel.empty() ? def_.name : displayLabel; }

  // --- Values of the active record ---
  TkmValue Value() const;
  TkmValue OldValue() const;
  bool IsNull() const { return Value().IsNull(); }
  // Checks state and read-only, runs onValidate, stores, notifies.
  void SetValue(const TkmValue& value);
  void Clear() { SetValue(TkmValue::Null()); }
  // The value as the grid shows it (displayFormat applied) and as an
  // editor shows it; SetText parses text for the field's class (empty is
  // null) and raises ExbDataSetError naming the field when it cannot.
  std::string DisplayText() const;
  std::string Text() const;
  // The same for a value of this field read elsewhere (a grid's row).
  std::string DisplayTextOf(const TkmValue& v) const;
  std::string TextOf(const TkmValue& v) const;
  void SetText(std::string_view text);

  // Runs before a value is stored; throw to refuse it.
  std::function<void(TkmField&, const TkmValue&)> onValidate;
  // A source's own text forms (a table's dates in the user's locale):
  // onDisplayText makes DisplayText of every value, null included;
  // onParseText turns what SetText gets into a value (raise
  // ExbDataSetError naming the field when it cannot).
  std::function<std::string(const TkmField&, const TkmValue&)> onDisplayText;
  std::function<TkmValue(const TkmField&, std::string_view)> onParseText;

 private:
  TkmDataSet& dataSet_;
  TkmFieldDef def_;
  int index_;
  bool calculated_;
};

// Field names compare without regard to the case of ASCII letters.
bool SameFieldName(std::string_view a, std::string_view b);

// Text as a field of its class reads it (what SetText stores; Locate uses it
// for text keys of non-text fields): empty is null; raises ExbDataSetError
// naming the field when the text is no value of the class.
TkmValue ParseFieldText(const TkmField& field, std::string_view text);
// A number laid out by a display format of digit placeholders: '0' a digit
// always shown, '#' a digit shown when significant, '.' the decimal point,
// ',' anywhere in the whole part for thousands groups; other characters
// before and after are copied. number: a decimal text ("-12.345").
// A value converted to what a field of its class holds (a text to a date
// field is parsed, a number to a string field is its text); raises
// ExbDataSetError naming the field when it cannot be, or when a text is
// longer than the field's size in characters.
TkmValue ConvertForField(const TkmField& field, const TkmValue& value);
std::string FormatNumberText(std::string_view number, std::string_view format);
// A day number and milliseconds laid out by a format of yyyy, yy, mm, m,
// dd, d, hh, h, nn, n, ss, s and zzz, letters in any case ("mm" right after
// an hour is minutes); other characters are copied.
std::string FormatDateTimeText(int32_t day, int32_t ms, std::string_view format);

// A bookmark: an opaque number the source gives a record (a DBF: its record
// number). Bookmarks compare numerically; an empty one sorts first.
struct TkmBookmark {
  int64_t id = 0;
  bool valid = false;
  explicit operator bool() const { return valid; }
  static TkmBookmark Of(int64_t id) { return {id, true}; }
  friend bool operator==(const TkmBookmark&, const TkmBookmark&) = default;
};

// Blob access for blob, memo and graphic fields (a DBF: THCBlobStream).
enum class TkmBlobMode : uint8_t { kRead, kWrite, kReadWrite };
class TkmBlobStream {
 public:
  virtual ~TkmBlobStream() = default;
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // origin 0 from the start, 1 from the position, 2 from the end; returns the new position.
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  virtual int64_t Size() const = 0;
  // Stores a modified value into the record being edited (also done by the
  // destructor; call it to see a failure as an exception).
  virtual void Flush() = 0;
  std::string ReadAll();
};

// Which record a move wants from the storage.
enum class TkmGetMode : uint8_t { kNext, kPrior, kCurrent };
enum class TkmGetResult : uint8_t { kOk, kBof, kEof, kError };

// What a data source tells its controls.
enum class TkmChange : uint8_t {
  kActiveChanged,   // opened or closed: rebuild everything
  kDataSetChanged,  // records or order changed: re-read what is shown
  kRowsChanged,     // another process changed the storage: row count and rows may differ
  kScrolled,        // the active record moved
  kRecordChanged,   // values of the active record changed (field: nullptr for all)
  kStateChanged,    // browse / edit / insert
  kLayoutChanged,   // fields shown, their order or labels
};
class TkmDataSetObserver {
 public:
  virtual ~TkmDataSetObserver() = default;
  virtual void DataSetChanged(TkmDataSet& dataSet, TkmChange change, const TkmField* field) = 0;
};

enum class TkmEvent : uint8_t {
  kBeforeOpen, kAfterOpen, kBeforeClose, kAfterClose, kBeforeInsert, kAfterInsert, kBeforeEdit,
  kAfterEdit, kBeforePost, kAfterPost, kBeforeCancel, kAfterCancel, kBeforeDelete, kAfterDelete,
  kBeforeScroll, kAfterScroll, kNewRecord, kCalcFields,
};
// What an error handler wants done after an edit, post or delete failed.
enum class TkmErrorAction : uint8_t { kFail, kAbort, kRetry };
enum class TkmErrorEvent : uint8_t { kEditError, kPostError, kDeleteError };

// Progress of a long operation (filter builds, counts, locates, copies):
// phase names what is being done, done/total how far (total 0: unknown).
// Return false to cancel; the operation then raises ExbCancelled and
// leaves the data set as it was.
using TkmProgress = std::function<bool(std::string_view phase, int64_t done, int64_t total)>;

// The values of one row as the grid reads them (ReadRow).
struct TkmRow {
  TkmBookmark bookmark;
  bool deleted = false;
  std::vector<TkmValue> values;  // one per field; blob fields give only null or an empty text/bytes marker
};

struct TkmLocateOptions {
  bool caseInsensitive = false;
  bool partialKey = false;
};

class TkmDataSet {
 public:
  enum class State : uint8_t {
    kInactive, kBrowse, kEdit, kInsert, kSetKey, kCalcFields, kFilter, kNewValue, kOldValue, kCurValue,
    kBlockRead, kInternalCalc, kOpening,
  };

  TkmDataSet();
  virtual ~TkmDataSet();
  TkmDataSet(const TkmDataSet&) = delete;
  TkmDataSet& operator=(const TkmDataSet&) = delete;

  // --- Open and close ---
  void Open();
  // Cancels a pending edit first (Post it yourself to keep it).
  void Close();
  void SetActive(bool on) { on ? Open() : Close(); }
  bool Active() const { return state_ != State::kInactive; }
  State GetState() const { return state_; }
  bool IsEditing() const { return state_ == State::kEdit || state_ == State::kInsert; }

  // --- Fields (valid while open) ---
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TkmField& Field(int index) const;                 // 0-based
  TkmField* FindField(std::string_view name) const;  // case-insensitive; nullptr when absent
  TkmField& FieldByName(std::string_view name) const;  // raises "Field '%s' not found"
  const std::vector<std::unique_ptr<TkmField>>& Fields() const { return fields_; }
  // Calculated fields: declared while closed, filled by kCalcFields handlers
  // (SetValue works on them in the calc-fields state).
  void AddCalculatedField(TkmFieldDef def);

  // --- Moves ---
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves up to n records (negative: back); the count actually moved.
  int64_t MoveBy(int64_t n);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const;  // open and no visible record
  virtual int64_t RecordCount();  // the source's count of records (may include hidden ones; see the source)
  virtual int64_t RecNo() const;  // the source's number of the active record, 0 for none
  virtual void SetRecNo(int64_t n);
  // Re-reads the active record (and the visible set when the source knows it is stale).
  void Refresh();

  // --- Bookmarks ---
  TkmBookmark GetBookmark() const;  // empty when there is no active record
  void GotoBookmark(const TkmBookmark& bookmark);  // raises when not valid
  virtual bool BookmarkValid(const TkmBookmark& bookmark);
  static int CompareBookmarks(const TkmBookmark& a, const TkmBookmark& b);

  // --- Edits ---
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // Undeletes the active record (sources that keep deleted records).
  virtual void Recall();
  virtual bool IsDeleted() const { return false; }
  bool Modified() const { return modified_; }
  virtual bool CanModify() const { return !readOnly_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on);  // only while closed

  // --- Search ---
  // names: ";"-separated fields; one value per name. Moves to the first
  // matching record; false (cursor unchanged) when none matches.
  virtual bool Locate(std::string_view names, const std::vector<TkmValue>& values, TkmLocateOptions options = {});
  // The result fields (";"-separated) of the first matching record, one
  // value per name (nulls when none matches); the cursor does not move.
  virtual std::vector<TkmValue> Lookup(std::string_view names, const std::vector<TkmValue>& values,
                                       std::string_view resultNames);

  // --- Filtering ---
  // The filter text's language is the source's (a DBF: an xBase expression).
  void SetFilter(std::string_view text);
  const std::string& Filter() const { return filterText_; }
  void SetFiltered(bool on);
  bool Filtered() const { return filtered_; }
  struct FilterOptions {
    bool caseInsensitive = false;
    bool noPartialCompare = false;
  };
  void SetFilterOptions(FilterOptions options);
  FilterOptions GetFilterOptions() const { return filterOptions_; }
  // Per-record test run before the filter text (in the filter state, the
  // record under test active); false hides the record.
  std::function<bool(TkmDataSet&)> onFilterRecord;

  // --- Controls ---
  void DisableControls();
  // Re-enables; when the last disable is undone and something changed
  // meanwhile, observers get one kDataSetChanged.
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  void AddObserver(TkmDataSetObserver* observer);
  void RemoveObserver(TkmDataSetObserver* observer);

  // --- Events ---
  using Handler = std::function<void(TkmDataSet&)>;
  using ErrorHandler = std::function<TkmErrorAction(TkmDataSet&, const std::exception&)>;
  // Registration returns an id for Unsubscribe. Handlers run in the order
  // registered; a Before* handler that throws stops the operation.
  int Subscribe(TkmEvent event, Handler handler);
  int SubscribeError(TkmErrorEvent event, ErrorHandler handler);
  void Unsubscribe(int id);
  // Abort: the silent exception a Before* handler throws to stop an
  // operation without an error message.
  [[noreturn]] static void Abort();

  // --- Long operations ---
  void SetProgress(TkmProgress progress) { progress_ = std::move(progress); }
  const TkmProgress& Progress() const { return progress_; }

  // --- Blobs ---
  virtual std::unique_ptr<TkmBlobStream> CreateBlobStream(TkmField& field, TkmBlobMode mode);

  // --- Row access for views of huge data sets ---
  // Rows are the visible records in the current order, numbered from 0.
  // Reading a row does not move the active record or disturb an edit. A
  // change of the storage by another process is noticed on the next call
  // and reported to observers as kRowsChanged before the call answers.
  virtual int64_t RowCount();
  // False when row is out of range (the count may have changed since).
  virtual bool ReadRow(int64_t row, TkmRow& out);
  // Row of the active record (-1 when none), and moving the active record to a row.
  virtual int64_t CurrentRow();
  virtual void GotoRow(int64_t row);
  // True when RowCount and rows are exact; false when positions in a huge
  // ordered view are estimated (rows shown are still true neighbours).
  virtual bool RowsExact() { return true; }

  // --- For fields (not for consumers) ---
  TkmValue GetFieldValue(const TkmField& field, TkmValueSource source) const;
  void SetFieldValue(TkmField& field, const TkmValue& value);

 protected:
  // --- What a descendant supplies ---
  // Opens the storage and returns the field definitions.
  virtual std::vector<TkmFieldDef> InternalOpen() = 0;
  virtual void InternalClose() = 0;
  // Places the storage's cursor before the first / after the last record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Makes the next, prior or current record active.
  virtual TkmGetResult InternalGetRecord(TkmGetMode mode) = 0;
  virtual TkmBookmark InternalBookmark() const = 0;
  virtual void InternalGotoBookmark(const TkmBookmark& bookmark) = 0;  // raises when invalid
  // Values of the active record or, while editing, of the edit buffer.
  virtual TkmValue InternalGetValue(const TkmField& field, TkmValueSource source) const = 0;
  // Into the edit buffer; raises ExbDataSetError naming the field when the
  // value cannot be stored in it.
  virtual void InternalSetValue(const TkmField& field, const TkmValue& value) = 0;
  // Edit: lock the active record and copy it into the edit buffer.
  virtual void InternalEdit() = 0;
  // Insert and append: a blank edit buffer.
  virtual void InternalInitRecord() = 0;
  // Writes the edit buffer: in place, or as a new record when inserting;
  // afterwards the written record is the active one.
  virtual void InternalPost(bool inserting) = 0;
  virtual void InternalCancel() = 0;  // drops the edit buffer, releases the lock
  virtual void InternalDelete() = 0;
  virtual void InternalRecall();
  virtual void InternalRefresh() {}
  virtual void InternalApplyFilter() {}  // Filter / Filtered / options changed while open
  // Runs once the open has made the field objects: a source sets its
  // default presentation (display formats, text handlers) here.
  virtual void InternalFieldsCreated() {}
  // The check of every operation that needs an open data set; a source
  // that can be busy with a long operation of its own adds that here.
  virtual void CheckActive() const;

  // Hooks run inside the operations, before the user's handlers (sources
  // put their own rules here: automatic values, integrity checks).
  virtual void DoOnNewRecord() {}
  virtual void DoBeforePost() {}
  virtual void DoBeforeDelete() {}
  // Raises one ExbDataSetError with a line per failing field for the
  // customConstraint checks; sources with constraints override it.
  virtual void CheckConstraints() {}

  // For a descendant's destructor: closes without running event handlers or
  // telling observers, whose owners may already be gone.
  void CloseForDestruction();
  // For descendants: state changes and notifications.
  void SetState(State state);
  void Notify(TkmChange change, const TkmField* field = nullptr);
  void Fire(TkmEvent event);
  // Re-reads the active record after the storage moved its cursor by
  // itself (a seek, a range): fires no scroll events.
  void Resync();
  // Moves to the record the storage's cursor is on, with scroll events.
  void ScrollToStorageCursor();
  // The filter state around a per-record test (onFilterRecord).
  bool RunFilterRecord();
  const std::vector<TkmFieldDef>& CalculatedFieldDefs() const { return calcDefs_; }
  void SetEofBof(bool bof, bool eof) { bof_ = bof; eof_ = eof; }
  // For a generic ReadRow: moves the storage only, around the active record.
  bool HasActiveRecord() const { return hasRecord_; }
  // Forgets the filter text and switches filtering off without applying
  // anything (for a source whose filter does not outlive a close).
  void ForgetFilter() {
    filterText_.clear();
    filtered_ = false;
  }

 private:
  friend class TkmField;
  void RequireActive() const;
  void RequireBrowse() const;
  // Posts a modified edit or drops an unmodified one, then requires the browse state.
  void CheckBrowseMode();
  void RequireModify() const;
  // Puts the storage's cursor back on a record after a walk (none: before the first).
  void RestoreStorage(const TkmBookmark& bookmark);
  // Moves the storage to a row by walking; false when the row does not exist.
  bool WalkToRow(int64_t row);
  // The first record where the fields hold the values; empty when none.
  TkmBookmark FindMatch(std::string_view names, const std::vector<TkmValue>& values, TkmLocateOptions options);
  void CalculateFields();
  void CheckRequiredFields();
  bool HandleError(TkmErrorEvent event, const std::exception& e);
  // Runs an edit, post or delete step, asking the error handlers on failure (a retry runs it again).
  void RunHandlingErrors(TkmErrorEvent event, const std::function<void()>& operation);
  void GetActive(TkmGetMode mode);
  // After a post or delete: the storage's current record, else the one before it (at the end).
  void SettleAfterChange();
  void BeginInsert(bool append);
  void MoveToEnd(bool last);
  // Back to the record that was active when an insert began.
  void ReturnFromInsert();

  State state_ = State::kInactive;
  std::vector<std::unique_ptr<TkmField>> fields_;
  std::vector<TkmFieldDef> calcDefs_;
  std::vector<TkmValue> calcValues_;
  bool bof_ = true, eof_ = true, hasRecord_ = false, modified_ = false, readOnly_ = false;
  std::string filterText_;
  bool filtered_ = false;
  FilterOptions filterOptions_;
  int disableCount_ = 0;
  bool changedWhileDisabled_ = false;
  TkmBookmark insertReturn_;  // the record active when an insert began, for Cancel
  std::vector<TkmDataSetObserver*> observers_;
  struct Subscription {
    int id;
    TkmEvent event;
    Handler handler;
  };
  struct ErrorSubscription {
    int id;
    TkmErrorEvent event;
    ErrorHandler handler;
  };
  std::vector<Subscription> handlers_;
  std::vector<ErrorSubscription> errorHandlers_;
  int nextId_ = 1;
  TkmProgress progress_;
};

// The silent exception of TkmDataSet::Abort.
class ExbAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

}  // namespace kelmora
