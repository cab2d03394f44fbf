/*
 * Keeps every row in rows_ under an id drawn from nextId_, while visible_ lists the storage
 * indices of the rows the filters let through, visibleOf_ maps a row id to its place in visible_,
 * and pos_ is the cursor into visible_. Edits and inserts work on the edit_ buffer; posting,
 * deleting, refreshing or filtering writes rows_ and then calls Rebuild, which recomputes the
 * visible rows and puts the cursor back by row id. Filter text is judged one row at a time, with
 * FilterOperand turning each field's value into an operand. Field definitions and rows are set
 * only while closed, and InternalOpen converts the values to their fields' classes.
 */
#include "dataset/mem_data_set.h"

#include <algorithm>
#include <cstdio>

#include "dataset/constraint.h"
#include "dataset/dataset_messages.h"
#include "engine/values/dbf_date.h"

namespace kelmora {

namespace {

// A field's value as a name of the filter language: texts, numbers and
// Booleans as they are, dates as 'yyyymmdd' (date-times 'yyyymmddhhmmss'),
// so that they compare in time order. A null is the blank of its kind.
// Blob fields hold nothing a filter can compare: nullopt.
std::optional<TkmConstraintValue> FilterOperand(TkmFieldClass c, const TkmValue& v) {
  TkmConstraintValue out;
  switch (c) {
    case TkmFieldClass::kBlob:
    case TkmFieldClass::kGraphic:
    case TkmFieldClass::kBytes: return std::nullopt;
    case TkmFieldClass::kBoolean:
      // A null Boolean counts as false.
      out.boolean = !v.IsNull() && v.AsBoolean();
      return out;
    case TkmFieldClass::kDate:
    case TkmFieldClass::kDateTime: {
      out.kind = TkmConstraintValue::Kind::kText;
      // A null date, or one with a day number of 0 or less, gives an empty text.
      if (v.IsNull() || v.Day() <= 0) return out;
      int y = 0, m = 0, d = 0;
      TxbDBFDate::DecodeDay(v.Day(), y, m, d);
      char buffer[32];
      const int ms = v.Milliseconds();
      // Milliseconds are dropped. For example, 1980-01-01 with ms 49500000 gives 49500000 /
      // 3600000 = 13, 825 % 60 = 45 and 49500 % 60 = 0, so the text is "19800101134500".
      if (c == TkmFieldClass::kDate)
        std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", y, m, d);
      else
        std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", y, m, d, ms / 3600000, ms / 60000 % 60,
                      ms / 1000 % 60);
      out.text = buffer;
      return out;
    }
    case TkmFieldClass::kString:
    case TkmFieldClass::kWideString:
    case TkmFieldClass::kMemo:
    case TkmFieldClass::kWideMemo:
    // Times compare as their text, not as numbers.
    case TkmFieldClass::kTime:
      out.kind = TkmConstraintValue::Kind::kText;
      if (!v.IsNull()) out.text = v.AsText();
      return out;
    default:
      // Every other class, the auto-increment field among them, compares as a number read through
      // AsFloat.
      out.kind = TkmConstraintValue::Kind::kNumber;
      if (!v.IsNull()) out.number = v.AsFloat();
      return out;
  }
}

}  // namespace

TkmMemDataSet::~TkmMemDataSet() = default;

void TkmMemDataSet::SetFieldDefs(std::vector<TkmFieldDef> defs) {
  if (Active()) throw ExbDataSetError(DataSetMessage(TkmMsg::kOpenDataSet));
  // storageIndex follows the position in the new list. Rows already held are cut or padded with
  // default values so that they match the new field count.
  for (size_t i = 0; i < defs.size(); ++i) defs[i].storageIndex = static_cast<int>(i);
  defs_ = std::move(defs);
  for (Row& r : rows_) r.values.resize(defs_.size());
}

// Each row gets a fresh id. nextId_ is never reset, so the ids given by an earlier SetRows are not
// handed out again.
void TkmMemDataSet::SetRows(std::vector<std::vector<TkmValue>> rows) {
  if (Active()) throw ExbDataSetError(DataSetMessage(TkmMsg::kOpenDataSet));
  rows_.clear();
  for (auto& values : rows) {
    values.resize(defs_.size());
    rows_.push_back({nextId_++, std::move(values)});
  }
}

std::vector<std::vector<TkmValue>> TkmMemDataSet::Rows() const {
  std::vector<std::vector<TkmValue>> out;
  // Only the values are copied; the row ids stay inside.
  for (const Row& r : rows_) out.push_back(r.values);
  return out;
}

std::vector<TkmFieldDef> TkmMemDataSet::InternalOpen() {
  // Values given as loose text or numbers take the form their field holds, once, here.
  std::vector<TkmField> fields;
  // These TkmField objects exist only so that ConvertForField can see each field's definition.
  for (size_t i = 0; i < defs_.size(); ++i) fields.emplace_back(*this, defs_[i], static_cast<int>(i), false);
  for (Row& r : rows_)
    for (size_t i = 0; i < defs_.size(); ++i) r.values[i] = ConvertForField(fields[i], r.values[i]);
  editing_ = false;
  // No row has id 0, so Rebuild finds no row to keep. The cursor is then set before the first row
  // by the next line.
  Rebuild(0);
  pos_ = -1;
  return defs_;
}

void TkmMemDataSet::InternalClose() {
  // rows_ is left as it is, so the rows are still there when the data set opens again.
  visible_.clear();
  visibleOf_.clear();
  edit_.clear();
  editing_ = false;
  pos_ = -1;
}

void TkmMemDataSet::Rebuild(int64_t keep) {
  // Where the kept row was among all rows, so that the cursor lands on its successor when it is hidden.
  size_t keepIndex = rows_.size();
  // When no row has the id keep (0 after a delete at the end), keepIndex stays at rows_.size() and
  // the cursor ends up after the last row.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == keep) keepIndex = i;
  visible_.clear();
  visibleOf_.clear();
  // onFilterRecord runs only while Filtered() is on, and the filter text only applies on top of
  // what the event accepted.
  const bool filtering = Filtered() && onFilterRecord;
  const bool filterText = Filtered() && !Filter().empty();
  int64_t cursor = -1;
  for (size_t i = 0; i < rows_.size(); ++i) {
    bool show = true;
    if (filtering) {
      testRow_ = &rows_[i];
      try {
        show = RunFilterRecord();
      } catch (...) {
        // testRow_ is reset before the exception leaves, so that later reads do not land on a row
        // that is no longer under test.
        testRow_ = nullptr;
        throw;
      }
      testRow_ = nullptr;
    }
    if (show && filterText) show = FilterAccepts(rows_[i].values);
    // The cursor takes the first place at or after the kept row that is either shown or past it.
    // With rows A(1) B(2) C(3), keep = 2 and B hidden, C is the first such row, at visible
    // position 1, so the cursor lands on C.
    if (cursor < 0 && i >= keepIndex && (show || i > keepIndex)) cursor = static_cast<int64_t>(visible_.size());
    if (!show) continue;
    visibleOf_[rows_[i].id] = static_cast<int64_t>(visible_.size());
    visible_.push_back(i);
  }
  pos_ = cursor < 0 ? static_cast<int64_t>(visible_.size()) : cursor;
}

const TkmMemDataSet::Row* TkmMemDataSet::CursorRow() const {
  // Returns null both before the first row (-1) and after the last (visible_.size()).
  if (pos_ < 0 || pos_ >= static_cast<int64_t>(visible_.size())) return nullptr;
  return &rows_[visible_[static_cast<size_t>(pos_)]];
}

void TkmMemDataSet::InternalFirst() { pos_ = -1; }
void TkmMemDataSet::InternalLast() { pos_ = static_cast<int64_t>(visible_.size()); }

TkmGetResult TkmMemDataSet::InternalGetRecord(TkmGetMode mode) {
  const int64_t n = static_cast<int64_t>(visible_.size());
  switch (mode) {
    case TkmGetMode::kNext:
      // Moves are clamped to the range -1..n. With no rows, kNext from -1 reaches 0 == n and
      // reports kEof.
      pos_ = std::min(pos_ + 1, n);
      return pos_ < n ? TkmGetResult::kOk : TkmGetResult::kEof;
    case TkmGetMode::kPrior:
      pos_ = std::max<int64_t>(pos_ - 1, -1);
      return pos_ >= 0 ? TkmGetResult::kOk : TkmGetResult::kBof;
    case TkmGetMode::kCurrent: return CursorRow() ? TkmGetResult::kOk : TkmGetResult::kError;
  }
  return TkmGetResult::kError;
}

TkmBookmark TkmMemDataSet::InternalBookmark() const {
  const Row* r = CursorRow();
  // Off any row, the bookmark is empty.
  return r ? TkmBookmark::Of(r->id) : TkmBookmark();
}

void TkmMemDataSet::InternalGotoBookmark(const TkmBookmark& bookmark) {
  // Only visible rows can be reached this way; the bookmark of a hidden or deleted row raises
  // kInvalidBookmark.
  auto it = bookmark ? visibleOf_.find(bookmark.id) : visibleOf_.end();
  if (it == visibleOf_.end()) throw ExbDataSetError(DataSetMessage(TkmMsg::kInvalidBookmark));
  pos_ = it->second;
}

TkmValue TkmMemDataSet::InternalGetValue(const TkmField& field, TkmValueSource source) const {
  const size_t i = static_cast<size_t>(field.Index());
  // The row under the filter test comes first, so that onFilterRecord reads that row rather than
  // the cursor's.
  if (testRow_) return testRow_->values[i];
  if (editing_ && source == TkmValueSource::kCurrent) return edit_[i];
  // While inserting, any source other than kCurrent reads as an empty value.
  if (editing_ && GetState() == State::kInsert) return {};
  const Row* r = CursorRow();
  return r ? r->values[i] : TkmValue();
}

void TkmMemDataSet::InternalSetValue(const TkmField& field, const TkmValue& value) {
  if (!editing_) throw ExbDataSetError(DataSetMessage(TkmMsg::kNotEditing));
  // Each value is converted to the field's class when it is set, not only when the record is
  // posted.
  edit_[static_cast<size_t>(field.Index())] = ConvertForField(field, value);
}

void TkmMemDataSet::InternalEdit() {
  const Row* r = CursorRow();
  if (!r) throw ExbDataSetError(DataSetMessage(TkmMsg::kEmptyDataSet));
  // The buffer is a copy, so Cancel needs only to drop it.
  edit_ = r->values;
  editing_ = true;
}

void TkmMemDataSet::InternalInitRecord() {
  edit_.assign(defs_.size(), TkmValue());
  editing_ = true;
}

int64_t TkmMemDataSet::NextAutoValue(size_t field) const {
  int64_t top = 0;
  for (const Row& r : rows_)
    if (!r.values[field].IsNull()) top = std::max(top, r.values[field].AsInteger());
  return top + 1;
}

void TkmMemDataSet::InternalPost(bool inserting) {
  std::vector<TkmValue> values = edit_;
  // Only a null auto-increment value is filled in, so a value the user set is kept.
  for (size_t i = 0; i < defs_.size(); ++i)
    if (defs_[i].fieldClass == TkmFieldClass::kAutoInc && values[i].IsNull())
      values[i] = TkmValue::Integer(NextAutoValue(i));
  int64_t id = 0;
  if (inserting) {
    // Append placed the cursor after the last row; Insert has it on the row the new one goes before.
    const Row* before = CursorRow();
    size_t at = rows_.size();
    // The row's index in storage comes from the pointer difference, taken before the insert can
    // move the vector.
    if (before) at = static_cast<size_t>(before - rows_.data());
    id = nextId_++;
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), Row{id, std::move(values)});
  } else {
    const Row* r = CursorRow();
    if (!r) throw ExbDataSetError(DataSetMessage(TkmMsg::kEmptyDataSet));
    id = r->id;
    // The update goes through visible_[pos_], the same row that CursorRow returned.
    rows_[visible_[static_cast<size_t>(pos_)]].values = std::move(values);
  }
  editing_ = false;
  edit_.clear();
  // The cursor stays on the posted row, or moves to the row after it when the filter now hides it.
  Rebuild(id);
}

void TkmMemDataSet::InternalCancel() {
  editing_ = false;
  edit_.clear();
}

void TkmMemDataSet::InternalDelete() {
  const Row* r = CursorRow();
  if (!r) throw ExbDataSetError(DataSetMessage(TkmMsg::kEmptyDataSet));
  const size_t at = visible_[static_cast<size_t>(pos_)];
  // The id of the next row in storage, or 0 for the last row, is what Rebuild keeps. The cursor
  // therefore lands on the row after the deleted one, or after the last row.
  const int64_t next = at + 1 < rows_.size() ? rows_[at + 1].id : 0;
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
  Rebuild(next);
}

void TkmMemDataSet::InternalRefresh() {
  const Row* r = CursorRow();
  Rebuild(r ? r->id : 0);
}

bool TkmMemDataSet::FilterAccepts(const std::vector<TkmValue>& values) const {
  const TkmConstraintNames names = [&](std::string_view word) -> std::optional<TkmConstraintValue> {
    for (size_t i = 0; i < defs_.size(); ++i)
      if (SameFieldName(defs_[i].name, word))
        return FilterOperand(defs_[i].fieldClass, i < values.size() ? values[i] : TkmValue::Null());
    // A word that names no field is left to the constraint evaluator to judge.
    return std::nullopt;
  };
  // The filter options as other data sets read them: "Sm*" is a prefix
  // unless partial compares are off.
  const TkmConstraintTextRules rules{GetFilterOptions().caseInsensitive, !GetFilterOptions().noPartialCompare};
  const TkmConstraintResult r = TkmConstraint::Evaluate(Filter(), names, "Filter", rules);
  // A filter that is not a valid condition raises an error with the evaluator's message.
  if (!r.ok()) throw ExbDataSetError(r.message);
  return r.value;
}

void TkmMemDataSet::InternalApplyFilter() {
  // A filter that is wrong fails here, with the rows as they were shown,
  // whether or not there are rows to test it on: a row of nulls has the
  // same kinds of values as every other row.
  if (Filtered() && !Filter().empty()) FilterAccepts({});
  const Row* r = CursorRow();
  Rebuild(r ? r->id : 0);
}

// Gives 0 when closed, while RowCount raises an error.
int64_t TkmMemDataSet::RecordCount() { return Active() ? static_cast<int64_t>(visible_.size()) : 0; }

int64_t TkmMemDataSet::RecNo() const {
  // Counts from 1, and gives 0 while a record is being inserted.
  return HasActiveRecord() && GetState() != State::kInsert ? pos_ + 1 : 0;
}

void TkmMemDataSet::SetRecNo(int64_t n) { GotoRow(n - 1); }

bool TkmMemDataSet::BookmarkValid(const TkmBookmark& bookmark) {
  return Active() && bookmark && visibleOf_.count(bookmark.id) > 0;
}

int64_t TkmMemDataSet::RowCount() {
  if (!Active()) throw ExbDataSetError(DataSetMessage(TkmMsg::kClosedDataSet));
  return static_cast<int64_t>(visible_.size());
}

bool TkmMemDataSet::ReadRow(int64_t row, TkmRow& out) {
  // With calculated fields the base class reads the row, so that their values get computed.
  if (!CalculatedFieldDefs().empty()) return TkmDataSet::ReadRow(row, out);
  if (row < 0 || row >= RowCount()) return false;
  const Row& r = rows_[visible_[static_cast<size_t>(row)]];
  out.bookmark = TkmBookmark::Of(r.id);
  out.deleted = false;
  out.values.clear();
  for (size_t i = 0; i < r.values.size(); ++i) {
    const TkmValue& v = r.values[i];
    // A blob value that is not null is passed on as an empty value of the same kind: callers learn
    // that it is there, not what it holds.
    if (IsBlobClass(defs_[i].fieldClass) && !v.IsNull())
      out.values.push_back(v.kind() == TkmValue::Kind::kBytes ? TkmValue::Bytes({}) : TkmValue::Text({}));
    else
      out.values.push_back(v);
  }
  return true;
}

int64_t TkmMemDataSet::CurrentRow() {
  // Counts from 0, unlike RecNo.
  return Active() && HasActiveRecord() && GetState() != State::kInsert ? pos_ : -1;
}

void TkmMemDataSet::GotoRow(int64_t row) {
  if (row < 0 || row >= RowCount()) throw ExbDataSetError(DataSetMessage(TkmMsg::kRowOutOfRange, std::to_string(row)));
  // Moving goes through the public GotoBookmark rather than setting pos_ directly.
  GotoBookmark(TkmBookmark::Of(rows_[visible_[static_cast<size_t>(row)]].id));
}

}  // namespace kelmora
