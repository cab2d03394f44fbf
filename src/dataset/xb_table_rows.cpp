#include "dataset/xb_table_rows.h"

#include <algorithm>
#include <exception>
#include <future>
#include <utility>

#include "dataset/dataset_messages.h"
#include "dataset/field_codec.h"
#include "dataset/xb_table.h"
#include "engine/file/progress.h"
#include "engine/handler/fox.h"
#include "indexes/index_tag.h"

namespace kelmora {

namespace {

// Records whose deletion flags are read in one go while building the visible set.
constexpr int32_t kFlagChunk = 8192;
// How far the estimated tag mode walks from the rows it has placed before
// it places the row afresh (more than a page of the grid), and how many
// placed rows it keeps.
constexpr int64_t kWindowReach = 64;
constexpr size_t kWindowKeep = 4096;

}  // namespace

TxbRowAccess::TxbRowAccess(TxbFox& handler, std::unique_ptr<TxbHandler> reader, Reporter reporter,
                           std::function<void()> refreshFilter)
    : handler_(handler),
      reader_(std::move(reader)),
      reporter_(std::move(reporter)),
      refreshFilter_(std::move(refreshFilter)) {
  // The reader sees every entry; what is hidden is decided here.
  reader_->SetShowDeleted(true);
  handler_.AddObserver(this);
}

TxbRowAccess::~TxbRowAccess() { handler_.RemoveObserver(this); }

void TxbRowAccess::TableChanged(TxbTableChange what, int32_t record) {
  switch (what) {
    case TxbTableChange::kRecordWritten:
    case TxbTableChange::kRecordAppended:
    case TxbTableChange::kRecordDeleted:
    case TxbTableChange::kRecordRecalled: pending_.push_back(record); break;
    case TxbTableChange::kPacked:
    case TxbTableChange::kZapped:
    case TxbTableChange::kReindexed: structural_ = true; break;
    case TxbTableChange::kCountChanged:
    case TxbTableChange::kChangedElsewhere: changedElsewhere_ = true; break;
  }
}

TxbRowAccess::Shape TxbRowAccess::CurrentShape() const {
  Shape s;
  s.tag = handler_.ActiveTagName();
  s.filterActive = handler_.FilterActive();
  if (s.filterActive) s.filter = handler_.FilterText();
  s.showDeleted = handler_.ShowDeleted();
  return s;
}

bool TxbRowAccess::RecordVisible(const Shape& shape, int32_t record, bool deleted) const {
  return (shape.showDeleted || !deleted) && (!shape.filterActive || handler_.FilterBit(record));
}

void TxbRowAccess::RefreshReader() { reader_->CheckExternalChange(); }

void TxbRowAccess::ReopenReader() {
  // The holder of an exclusive table keeps writes in memory until it
  // flushes: the reader reads the files.
  if (!handler_.IsShared()) handler_.Flush();
  std::unique_ptr<TxbHandler> fresh = handler_.OpenReader();
  if (!fresh) throw ExbDataSetError(Msg(TxbMsg::kCannotPerformThisOperationOnAnOpen));
  fresh->SetShowDeleted(true);
  reader_ = std::move(fresh);
  window_.clear();
}

void TxbRowAccess::Report(int64_t done, int64_t total) {
  if (reporter_) reporter_(phase_, done, total);
}

bool TxbRowAccess::Sync() {
  // Both report a change by another process: the engine's check of the
  // header and the index counters, and a header read elsewhere in the
  // handler that found another record count (heard as kCountChanged).
  const bool checked = handler_.CheckExternalChange();
  const bool elsewhere = checked || changedElsewhere_;
  changedElsewhere_ = false;
  if (elsewhere) {
    // A fresh reader reads the index files anew: re-checking an open reader
    // by the files' change counters has missed keys that two other handles
    // added to an NTX file in turn.
    ReopenReader();
    // Records appended elsewhere have no filter result yet.
    if (handler_.FilterActive()) refreshFilter_ ? refreshFilter_() : handler_.RefreshFilter();
    built_ = false;
  } else if (!pending_.empty() || structural_) {
    // Nothing tells a reader of an exclusive table what its holder wrote:
    // it starts afresh on the flushed files.
    handler_.IsShared() ? RefreshReader() : ReopenReader();
  }
  if (!built_ || structural_ || !(CurrentShape() == shape_))
    Rebuild();
  else if (!pending_.empty())
    ApplyOwnChanges();
  return elsewhere;
}

void TxbRowAccess::Rebuild() {
  const Shape shape = CurrentShape();
  // Index files opened since the reader was made are open on a new one.
  if (reader_->ActiveTagName() != shape.tag) ReopenReader();
  RefreshReader();
  const bool hidden = shape.filterActive || !shape.showDeleted;
  TxbHugeSet set;
  std::vector<int32_t> list;
  int64_t keys = -1;
  Mode mode;
  // Reading the deletion flags is a pass over the whole table: on a table of
  // millions it shares the work with a second thread on a handle of its
  // own, the tag's count (a walk over its pages on the reader) when there
  // is a tag, else the second half of the flags. Without a second handle
  // the reader does everything itself.
  std::unique_ptr<TxbHandler> second;
  const bool fromFilter = hidden && VisibleFromFilter(shape, set);
  if (hidden && !fromFilter && !shape.showDeleted && handler_.RecordCount() >= splitRecords_) {
    try {
      second = handler_.OpenReader();
    } catch (const std::exception&) {
    }
  }
  if (second && !shape.tag.empty()) {
    std::future<int64_t> counting = std::async(std::launch::async, [this] { return reader_->TagKeyCount(); });
    try {
      BuildVisibleSet(shape, set, *second);
    } catch (...) {
      counting.wait();  // the reader is this thread's again before anything else uses it
      throw;
    }
    keys = counting.get();
    second.reset();
  }
  if (hidden && !fromFilter && keys < 0) BuildVisibleSet(shape, set, *reader_, second.get());
  if (shape.tag.empty()) {
    mode = hidden ? Mode::kSet : Mode::kPlain;
  } else {
    if (keys < 0) keys = reader_->TagKeyCount();
    mode = !hidden ? Mode::kTagAll : keys <= walkLimit_ ? Mode::kTagList : Mode::kTagEstimate;
    if (mode == Mode::kTagList) BuildTagList(set, list);
  }
  // Nothing changes until everything is built: a cancel keeps the rows of before.
  shape_ = shape;
  mode_ = mode;
  visible_ = std::move(set);
  tagList_ = std::move(list);
  keyCount_ = std::max<int64_t>(keys, 0);
  window_.clear();
  pending_.clear();
  structural_ = false;
  built_ = true;
}

bool TxbRowAccess::VisibleFromFilter(const Shape& shape, TxbHugeSet& set) {
  const TxbHugeSet* marks = handler_.FilterSet();
  if (!shape.filterActive || marks == nullptr) return false;
  if (!shape.showDeleted) {
    // The marks were read together with the flags; a later rebuild (another
    // tag, say) reads the flags afresh, as they may have changed since.
    if (!handler_.FilterHidesDeleted() || handler_.FilterBuilds() == filterBuildUsed_) return false;
    filterBuildUsed_ = handler_.FilterBuilds();
  }
  set.AssignPrefix(*marks, std::min(handler_.RecordCount(), reader_->RecordCount()));
  return true;
}

void TxbRowAccess::BuildVisibleSet(const Shape& shape, TxbHugeSet& set, TxbHandler& from, TxbHandler* second) {
  const int32_t count = std::min(handler_.RecordCount(), from.RecordCount());
  phase_ = PhaseName(TxbProgressStage::kFilter);
  Report(0, count);
  if (shape.showDeleted) {
    // The filter alone decides: no deletion flag is read.
    for (int32_t r = 1; r <= count; ++r) {
      if (handler_.FilterBit(r)) set.Change(r, TxbHugeSet::Op::kSet);
      if (r % (kFlagChunk * 16) == 0) Report(r, count);
    }
    return;
  }
  // One bit per record (bit r for record r), filled word by word; the
  // second half goes to the second handle's thread when there is one. The
  // halves meet on a word boundary, so the threads never share a word.
  std::vector<uint64_t> words(static_cast<size_t>(count) / 64 + 1, 0);
  int32_t split = count + 1;
  std::future<void> other;
  if (second != nullptr && count >= splitRecords_) {
    split = count / 2 / 64 * 64;
    other = std::async(std::launch::async, [&, split, count] { ReadVisibleWords(shape, *second, split, count, words, false); });
  }
  try {
    ReadVisibleWords(shape, from, 1, std::min(split - 1, count), words, true);
  } catch (...) {
    if (other.valid()) other.wait();
    throw;
  }
  if (other.valid()) other.get();
  set.SetWords(0, words.data(), words.size());
}

void TxbRowAccess::ReadVisibleWords(const Shape& shape, TxbHandler& from, int32_t low, int32_t high,
                                    std::vector<uint64_t>& words, bool report) {
  const int64_t length = from.RecordLength();
  std::vector<uint8_t> flags(static_cast<size_t>(kFlagChunk * length));
  for (int32_t first = low; first <= high; first += kFlagChunk) {
    const int32_t n = std::min(kFlagChunk, high - first + 1);
    const int64_t got = from.ReadAt(from.HeaderLength() + (first - 1) * length, flags.data(), n * length);
    // A table cut short by another process ends where its file ends.
    const int32_t whole = static_cast<int32_t>(std::max<int64_t>(0, got) / length);
    for (int32_t i = 0; i < whole; ++i) {
      const int32_t r = first + i;
      if (RecordVisible(shape, r, flags[static_cast<size_t>(i * length)] == '*'))
        words[static_cast<size_t>(r) / 64] |= uint64_t{1} << (r % 64);
    }
    if (whole < n) break;
    if (report) Report(first + n - 1, high);
  }
}

void TxbRowAccess::BuildTagList(const TxbHugeSet& set, std::vector<int32_t>& list) {
  const int64_t keys = reader_->TagKeyCount();
  phase_ = PhaseName(TxbProgressStage::kTagCheck);
  Report(0, keys);
  int64_t k = 1;
  for (reader_->GotoTagKeyNumber(1); k <= keys && !reader_->IsEof() && !reader_->IsBof(); ++k) {
    const int32_t r = reader_->RecNo();
    if (set.Test(r)) list.push_back(r);
    if (k % kProgressInterval == 0) Report(k, keys);
    reader_->Skip(1);
  }
}

void TxbRowAccess::ApplyOwnChanges() {
  const int32_t count = std::min(handler_.RecordCount(), reader_->RecordCount());
  for (int32_t r : pending_) {
    if (r < 1 || r > count) continue;
    uint8_t flag = ' ';
    reader_->ReadAt(reader_->HeaderLength() + (r - 1) * static_cast<int64_t>(reader_->RecordLength()), &flag, 1);
    const bool shown = RecordVisible(shape_, r, flag == '*');
    if (shown || visible_.Test(r)) visible_.Change(r, shown ? TxbHugeSet::Op::kSet : TxbHugeSet::Op::kClear);
  }
  pending_.clear();
  // A written key may have moved its record anywhere in the tag.
  if (!shape_.tag.empty()) keyCount_ = reader_->TagKeyCount();
  if (mode_ == Mode::kTagList) {
    std::vector<int32_t> list;
    BuildTagList(visible_, list);
    tagList_ = std::move(list);
  }
  window_.clear();
}

int64_t TxbRowAccess::Count() {
  switch (mode_) {
    case Mode::kPlain: return std::min(handler_.RecordCount(), reader_->RecordCount());
    case Mode::kSet:
    case Mode::kTagEstimate: return visible_.Count();
    case Mode::kTagAll: return keyCount_;
    case Mode::kTagList: return static_cast<int64_t>(tagList_.size());
  }
  return 0;
}

bool TxbRowAccess::Exact() const {
  if (mode_ == Mode::kTagAll) return keyCount_ <= kExactKeyLimit;
  return mode_ != Mode::kTagEstimate;
}

int32_t TxbRowAccess::SeekRow(int64_t row) {
  if (row < 0 || row >= Count()) return 0;
  int32_t r = 0;
  switch (mode_) {
    case Mode::kPlain: r = static_cast<int32_t>(row + 1); break;
    case Mode::kSet: r = static_cast<int32_t>(visible_.Select(row)); break;
    case Mode::kTagList: r = tagList_[static_cast<size_t>(row)]; break;
    case Mode::kTagAll:
      reader_->GotoTagKeyNumber(row + 1);
      return reader_->IsEof() || reader_->IsBof() ? 0 : reader_->RecNo();
    case Mode::kTagEstimate: return SeekEstimated(row);
  }
  if (r < 1) return 0;
  reader_->GotoRecord(r);
  return reader_->IsEof() || reader_->RecNo() != r ? 0 : r;
}

int64_t TxbRowAccess::RowOf(int32_t record) {
  switch (mode_) {
    case Mode::kPlain: return record >= 1 && record <= Count() ? record - 1 : -1;
    case Mode::kSet: return Visible(record) ? visible_.Rank(record) : -1;
    case Mode::kTagList: {
      auto it = std::find(tagList_.begin(), tagList_.end(), record);
      return it == tagList_.end() ? -1 : it - tagList_.begin();
    }
    case Mode::kTagAll:
    case Mode::kTagEstimate: break;
  }
  if (mode_ == Mode::kTagEstimate && !Visible(record)) return -1;
  reader_->GotoRecord(record);
  const int64_t k = reader_->RecNo() == record ? reader_->TagKeyNumber() : 0;
  if (k < 1) return -1;
  if (mode_ == Mode::kTagAll) return k - 1;
  auto it = std::find(window_.begin(), window_.end(), k);
  if (it != window_.end()) return windowStart_ + (it - window_.begin());
  // Placed where its key number says, among neighbours read from there.
  const int64_t count = Count();
  const int64_t row = std::clamp<int64_t>((k - 1) * count / std::max<int64_t>(keyCount_, 1), 0, count - 1);
  ResetWindow(row, k);
  return row;
}

int64_t TxbRowAccess::NextVisibleKey(int64_t k, int step) {
  int64_t j = k + step;
  if (j < 1 || j > keyCount_) return 0;
  reader_->GotoTagKeyNumber(j);
  while (!reader_->IsEof() && !reader_->IsBof()) {
    if (Visible(reader_->RecNo())) return j;
    j += step;
    if (j < 1 || j > keyCount_) return 0;
    reader_->Skip(step);
  }
  return 0;
}

void TxbRowAccess::ResetWindow(int64_t row, int64_t k) {
  window_.assign(1, k);
  windowStart_ = row;
}

int32_t TxbRowAccess::SeekEstimated(int64_t row) {
  const int64_t count = Count();
  auto end = [this] { return windowStart_ + static_cast<int64_t>(window_.size()); };
  const bool near = !window_.empty() && row >= windowStart_ - kWindowReach && row < end() + kWindowReach;
  // The first and last rows are always the tag's true ends.
  if (!near || (row == 0 && windowStart_ != 0) || (row == count - 1 && end() != count)) {
    // Rows within reach of an end are counted from that end, so that a page
    // read there never meets the end early.
    int64_t k, at = row;
    if (row < kWindowReach) {
      k = NextVisibleKey(0, 1);
      at = 0;
    } else if (row >= count - kWindowReach) {
      k = NextVisibleKey(keyCount_ + 1, -1);
      at = count - 1;
    } else {
      const int64_t estimate = row * keyCount_ / count;  // entries before the row's
      k = NextVisibleKey(estimate, 1);
      if (k == 0) k = NextVisibleKey(estimate + 1, -1);
    }
    if (k == 0) return 0;
    ResetWindow(at, k);
    if (at == row) {
      // An estimate is checked against the ends a reach either way, so that
      // a page read from it never meets an end early and renumbers itself.
      for (int64_t i = 0; i < kWindowReach; ++i) {
        const int64_t next = NextVisibleKey(window_.back(), 1);
        if (next == 0) {
          windowStart_ = count - static_cast<int64_t>(window_.size());
          break;
        }
        window_.push_back(next);
      }
      for (int64_t i = 0; i < kWindowReach; ++i) {
        const int64_t before = NextVisibleKey(window_.front(), -1);
        if (before == 0) {
          windowStart_ = 0;
          break;
        }
        window_.insert(window_.begin(), before);
        --windowStart_;
      }
    }
  }
  // Extends the placed rows to row, entry by entry in the tag's order. A walk
  // that meets an end of the tag renumbers the placed rows from that end, so
  // that the rows shown stay true neighbours and the ends stay true.
  while (row < windowStart_ || row >= end()) {
    if (row >= end()) {
      const int64_t k = NextVisibleKey(window_.back(), 1);
      if (k != 0) {
        window_.push_back(k);
      } else {
        if (end() == count) return 0;
        windowStart_ = count - static_cast<int64_t>(window_.size());
      }
    } else {
      const int64_t k = NextVisibleKey(window_.front(), -1);
      if (k != 0) {
        window_.insert(window_.begin(), k);
        --windowStart_;
      } else {
        if (windowStart_ == 0) return 0;
        windowStart_ = 0;
      }
    }
  }
  if (window_.size() > kWindowKeep) {
    // Keep the part around the row.
    const size_t at = static_cast<size_t>(row - windowStart_);
    const size_t from = at > kWindowKeep / 2 ? at - kWindowKeep / 2 : 0;
    const size_t to = std::min(window_.size(), from + kWindowKeep);
    window_ = std::vector<int64_t>(window_.begin() + static_cast<ptrdiff_t>(from),
                                   window_.begin() + static_cast<ptrdiff_t>(to));
    windowStart_ += static_cast<int64_t>(from);
  }
  reader_->GotoTagKeyNumber(window_[static_cast<size_t>(row - windowStart_)]);
  return reader_->IsEof() || reader_->IsBof() ? 0 : reader_->RecNo();
}

// --- TxbTable's row access ----------------------------------------------------------

void TxbTable::ReportProgress(std::string_view phase, int64_t done, int64_t total) {
  if (progressQuiet_ || !Progress()) return;
  if (!Progress()(phase, done, total)) throw ExbCancelled();
}

void TxbTable::WithoutCancel(const std::function<void()>& work) {
  progressQuiet_ = true;
  try {
    work();
  } catch (...) {
    progressQuiet_ = false;
    throw;
  }
  progressQuiet_ = false;
}

TxbRowAccess* TxbTable::Rows() {
  RequireOpen();
  // A per-record hook and calculated fields need the active record, which
  // only the walking row access moves; a range on the tag is the handler's
  // own walk to keep.
  if (onFilterRecord || !CalculatedFieldDefs().empty()) return nullptr;
  if (handler_->ActiveTag() && handler_->ActiveTag()->HasScope()) return nullptr;
  if (!rows_) {
    if (!handler_->IsShared()) handler_->Flush();  // the reader reads the files
    std::unique_ptr<TxbHandler> reader = handler_->OpenReader();
    if (!reader) return nullptr;
    rows_ = std::make_unique<TxbRowAccess>(
        *handler_, std::move(reader),
        [this](std::string_view phase, int64_t done, int64_t total) { ReportProgress(phase, done, total); },
        [this] { WithoutCancel([this] { handler_->RefreshFilter(); }); });
  }
  if (rows_->Sync()) Notify(TkmChange::kRowsChanged);
  return rows_.get();
}

int64_t TxbTable::RowCount() {
  RequireOpen();
  TxbRowAccess* rows = Rows();
  return rows ? rows->Count() : TkmDataSet::RowCount();
}

bool TxbTable::ReadRow(int64_t row, TkmRow& out) {
  RequireOpen();
  TxbRowAccess* rows = Rows();
  if (!rows) return TkmDataSet::ReadRow(row, out);
  const int32_t r = rows->SeekRow(row);
  if (r == 0) return false;
  TxbHandler& reader = rows->Reader();
  out.bookmark = TkmBookmark::Of(r);
  out.deleted = reader.IsDeleted();
  out.values.clear();
  for (const auto& f : Fields()) {
    TkmValue v = TxbFieldCodec::Decode(reader, f->Def().storageIndex, CodePage(), false);
    // A blank character field holds no value (as for the active record).
    if (f->FieldClass() == TkmFieldClass::kString && v.kind() == TkmValue::Kind::kText && v.Payload().empty())
      v = TkmValue::Null();
    out.values.push_back(std::move(v));
  }
  return true;
}

int64_t TxbTable::CurrentRow() {
  if (!Active() || !HasActiveRecord() || GetState() == State::kInsert) return -1;
  TxbRowAccess* rows = Rows();
  return rows ? rows->RowOf(activeRec_) : TkmDataSet::CurrentRow();
}

void TxbTable::GotoRow(int64_t row) {
  RequireOpen();
  TxbRowAccess* rows = Rows();
  if (!rows) return TkmDataSet::GotoRow(row);
  const int32_t r = rows->SeekRow(row);
  if (r == 0) throw ExbDataSetError(DataSetMessage(TkmMsg::kRowOutOfRange, std::to_string(row)));
  GotoBookmark(TkmBookmark::Of(r));
}

bool TxbTable::RowsExact() {
  if (!handler_) return true;
  TxbRowAccess* rows = Rows();
  return !rows || rows->Exact();
}

void TxbTable::ApplyFilterUndoable() {
  const AppliedFilter before = appliedFilter_;
  try {
    ApplyFilterToHandler();
    if (rows_) rows_->Rebuild();
  } catch (...) {
    // A cancelled or failed build leaves the handler without a filter: the
    // one of before is built again, without a chance to cancel it.
    TxbFox& t = *handler_;
    try {
      WithoutCancel([&] {
        if (before.on) {
          t.SetFilter(HandlerFilterText(before.text), before.caseInsensitive, before.wildcards);
          t.EnableFilter(true);
        } else {
          t.EnableFilter(false);
        }
      });
    } catch (...) {
    }
    appliedFilter_ = before;
    throw;
  }
}

}  // namespace kelmora
