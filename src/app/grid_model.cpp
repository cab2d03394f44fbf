#include "app/grid_model.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPalette>
#include <algorithm>
#include <climits>
#include <exception>
#include <optional>

#include "dataset/dataset_messages.h"
#include "dataset/xb_table.h"

namespace kelmora {

TkmGridModel::TkmGridModel(QObject* parent) : QAbstractTableModel(parent), cache_(kCacheRows) {}

TkmGridModel::~TkmGridModel() {
  if (table_) table_->RemoveObserver(this);
}

void TkmGridModel::SetTable(TxbTable* table) {
  beginResetModel();
  if (table_) table_->RemoveObserver(this);
  table_ = table;
  if (table_) table_->AddObserver(this);
  ClearCache();
  inserting_ = false;
  editTableRow_ = -1;
  columns_ = CurrentColumns();
  windowStart_ = 0;
  total_ = CurrentRowCount().value_or(0);
  rowCount_ = WindowRowCount();
  endResetModel();
  emit WindowChanged();
}

void TkmGridModel::SetWindowRows(int rows) {
  beginResetModel();
  windowRows_ = std::max(rows, 1);
  windowStart_ = 0;
  rowCount_ = WindowRowCount();
  endResetModel();
  emit WindowChanged();
}

int TkmGridModel::WindowRowCount() const {
  // The record being inserted is one row more at the end of the window.
  const int64_t rows = std::min<int64_t>(total_ - windowStart_, windowRows_ + (inserting_ ? 1 : 0));
  return static_cast<int>(std::max<int64_t>(rows, 0));
}

int TkmGridModel::ModelRow(int64_t tableRow) const {
  const int64_t row = tableRow - windowStart_;
  return tableRow >= 0 && row >= 0 && row < rowCount_ ? static_cast<int>(row) : -1;
}

void TkmGridModel::MoveWindow(int64_t start) {
  if (inserting_) return;
  start = std::clamp<int64_t>(start, 0, std::max<int64_t>(total_ - windowRows_, 0));
  if (start == windowStart_) return;
  // Only the rows' numbers change: a layout change lets the view keep its
  // current cell and selection on the records that stay in the window.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const int64_t shift = start - windowStart_;
  windowStart_ = start;
  rowCount_ = WindowRowCount();
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex& i : from) {
    const int64_t row = i.row() - shift;
    to << (row >= 0 && row < rowCount_ ? createIndex(static_cast<int>(row), i.column()) : QModelIndex());
  }
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  emit WindowChanged();
}

int TkmGridModel::ShowTableRow(int64_t tableRow) {
  if (tableRow < 0 || tableRow >= total_) return -1;
  if (ModelRow(tableRow) < 0) MoveWindow(tableRow - windowRows_ / 2);
  return ModelRow(tableRow);
}

const TkmField* TkmGridModel::FieldOf(int column) const {
  if (!table_ || !table_->Active() || column < 0 || column >= static_cast<int>(columns_.size())) return nullptr;
  const size_t i = static_cast<size_t>(columns_[static_cast<size_t>(column)].field);
  return i < table_->Fields().size() ? table_->Fields()[i].get() : nullptr;
}

std::vector<TkmGridModel::Column> TkmGridModel::CurrentColumns() const {
  std::vector<Column> columns;
  if (!table_ || !table_->Active()) return columns;
  for (const auto& f : table_->Fields())
    if (f->visible) columns.push_back({f->Index(), f->Name(), f->Label()});
  return columns;
}

std::optional<int64_t> TkmGridModel::CurrentRowCount() const {
  if (!table_ || !table_->Active()) return 0;
  try {
    return table_->RowCount() + (inserting_ ? 1 : 0);
  } catch (const std::exception&) {
    // A table busy with a long operation of its own, or a file that went
    // away for a moment: the next refresh asks again.
    return std::nullopt;
  }
}

void TkmGridModel::ClearCache() const {
  for (CachedRow& c : cache_) c.row = -1;
  edited_.row = -1;
}

void TkmGridModel::Refresh() {
  std::vector<Column> columns = CurrentColumns();
  if (columns != columns_) {
    beginResetModel();
    ClearCache();
    inserting_ = false;
    editTableRow_ = -1;
    columns_ = std::move(columns);
    windowStart_ = 0;
    total_ = CurrentRowCount().value_or(0);
    rowCount_ = WindowRowCount();
    endResetModel();
    refreshQueued_ = false;
    emit WindowChanged();
    return;
  }
  // A table that cannot be read now (busy building an index) keeps the rows
  // shown, texts included, until a later refresh.
  const std::optional<int64_t> count = CurrentRowCount();
  refreshQueued_ = false;  // a change the count itself noticed is shown below
  if (!count) return;
  ClearCache();
  // Same columns: grow or shrink at the end and repaint the rest, so the
  // view keeps its current cell and scroll position (a window that would
  // now reach past the end moves back with it).
  total_ = *count;
  windowStart_ = std::clamp<int64_t>(windowStart_, 0, std::max<int64_t>(total_ - windowRows_, 0));
  const int rows = WindowRowCount();
  if (rows > rowCount_) {
    beginInsertRows({}, rowCount_, rows - 1);
    rowCount_ = rows;
    endInsertRows();
  } else if (rows < rowCount_) {
    beginRemoveRows({}, rows, rowCount_ - 1);
    rowCount_ = rows;
    endRemoveRows();
  }
  if (rowCount_ > 0 && !columns_.empty()) {
    emit dataChanged(index(0, 0), index(rowCount_ - 1, static_cast<int>(columns_.size()) - 1));
    emit headerDataChanged(Qt::Vertical, 0, rowCount_ - 1);
  }
  emit WindowChanged();
}

void TkmGridModel::DataSetChanged(TkmDataSet&, TkmChange change, const TkmField*) {
  switch (change) {
    case TkmChange::kActiveChanged:
    case TkmChange::kLayoutChanged:
      // Opened, closed or other columns: never from inside a row read, and
      // the view must not ask for the old columns once they are gone.
      Refresh();
      break;
    case TkmChange::kDataSetChanged:
    case TkmChange::kRowsChanged:
      // These may arrive from inside a row read (the data set noticing
      // another process's write while data() asks): the rows must not
      // change under the view's feet there, so the refresh waits for the
      // event loop; until then rows are read afresh.
      ClearCache();
      ScheduleRefresh();
      break;
    case TkmChange::kStateChanged:
      FollowState();
      break;
    case TkmChange::kRecordChanged:
      // A value of the edit buffer: the edited row shows it.
      edited_.row = -1;
      if (const int row = EditRow(); row >= 0 && !columns_.empty())
        emit dataChanged(index(row, 0), index(row, static_cast<int>(columns_.size()) - 1));
      break;
    case TkmChange::kScrolled:
      // The active record is not what the grid shows: it shows posted
      // rows, which change with kDataSetChanged.
      break;
  }
}

void TkmGridModel::FollowState() {
  const TkmDataSet::State state = table_ && table_->Active() ? table_->GetState() : TkmDataSet::State::kInactive;
  const bool inserting = state == TkmDataSet::State::kInsert;
  const bool editing = state == TkmDataSet::State::kEdit;
  // The record being inserted is not in the file yet: one row more at the
  // end while it lasts; once posted, the refresh the post queues shows it
  // where the order puts it.
  if (inserting_ && !inserting) {
    const int row = ModelRow(total_ - 1);
    if (row >= 0) beginRemoveRows({}, row, row);
    --total_;
    inserting_ = false;
    editTableRow_ = -1;
    rowCount_ = WindowRowCount();
    if (row >= 0) endRemoveRows();
    emit WindowChanged();
  } else if (!inserting_ && inserting) {
    // The new row goes at the end of the table: the window moves there.
    MoveWindow(total_);
    beginInsertRows({}, rowCount_, rowCount_);
    ++total_;
    inserting_ = true;
    rowCount_ = WindowRowCount();
    endInsertRows();
    emit WindowChanged();
  }
  const int before = EditRow();
  editTableRow_ = -1;
  if (inserting) {
    editTableRow_ = total_ - 1;
  } else if (editing) {
    try {
      const int64_t row = table_->CurrentRow();
      if (row >= 0 && row < total_) editTableRow_ = row;
    } catch (const std::exception&) {
    }
  }
  ClearCache();
  const int last = static_cast<int>(columns_.size()) - 1;
  for (int row : {before, EditRow()})
    if (row >= 0 && row < rowCount_ && last >= 0) emit dataChanged(index(row, 0), index(row, last));
  emit EditStateChanged(editing || inserting, inserting);
}

bool TkmGridModel::StartRowEdit(int row) {
  if (table_ == nullptr || !table_->Active()) throw ExbDataSetError(DataSetMessage(TkmMsg::kClosedDataSet));
  if (table_->IsEditing() && row == EditRow()) return false;
  if (table_->IsEditing()) table_->Post();  // the other row's edit first, as a move would
  // The record the row shows, by its bookmark: should another program have
  // reordered the rows since they were read, the position may hold another
  // record by now, and the edit must not land on that one.
  const CachedRow* shown = Row(row);
  if (shown != nullptr && shown->record > 0) {
    if (table_->GetBookmark().id != shown->record) table_->GotoBookmark(TkmBookmark::Of(shown->record));
  } else if (table_->CurrentRow() != TableRow(row)) {
    table_->GotoRow(TableRow(row));
  }
  table_->Edit();
  return true;
}

bool TkmGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
  TkmField& field = table_->Field(columns_[static_cast<size_t>(index.column())].field);
  const std::string text = value.toString().toStdString();
  // An edit the grid starts for this one cell is posted at once, so a
  // typed value is on disk (and its record unlocked) when the editor
  // closes; an edit the user started stays open for more values.
  bool started = false;
  try {
    started = StartRowEdit(index.row());
    field.SetText(text);
    if (started) table_->Post();
  } catch (const std::exception& e) {
    lastError_ = QString::fromStdString(e.what());
    if (started && table_->IsEditing()) {
      try {
        table_->Cancel();  // releases the lock; the text stays with the editor
      } catch (const std::exception&) {
      }
    }
    emit EditRefused(index, lastError_);
    return false;
  }
  lastError_.clear();
  ClearCache();
  emit dataChanged(this->index(index.row(), 0), this->index(index.row(), static_cast<int>(columns_.size()) - 1));
  return true;
}

void TkmGridModel::ScheduleRefresh() {
  if (refreshQueued_) return;
  refreshQueued_ = true;
  QMetaObject::invokeMethod(this, [this] { if (refreshQueued_) Refresh(); }, Qt::QueuedConnection);
}

const TkmGridModel::CachedRow* TkmGridModel::EditedRow() const {
  if (edited_.row == editTableRow_) return &edited_;
  edited_.row = -1;
  edited_.texts.clear();
  try {
    edited_.record = inserting_ ? 0 : table_->RecNo();
    edited_.deleted = !inserting_ && table_->IsDeleted();
    for (int c = 0; c < static_cast<int>(columns_.size()); ++c) {
      const TkmField* f = FieldOf(c);
      edited_.texts.push_back(f ? QString::fromStdString(f->DisplayText()) : QString());
    }
  } catch (const std::exception&) {
    return nullptr;
  }
  edited_.row = editTableRow_;
  return &edited_;
}

const TkmGridModel::CachedRow* TkmGridModel::Row(int modelRow) const {
  if (!table_ || modelRow < 0 || modelRow >= rowCount_) return nullptr;
  const int64_t row = TableRow(modelRow);
  if (row == editTableRow_) return EditedRow();
  CachedRow& slot = cache_[static_cast<size_t>(row) % cache_.size()];
  if (slot.row == row) return &slot;
  try {
    if (!table_->Active() || !table_->ReadRow(row, scratch_)) return nullptr;
  } catch (const std::exception&) {
    return nullptr;  // busy or unreadable now; the cell stays blank until repainted
  }
  slot.row = -1;
  slot.record = scratch_.bookmark.id;
  slot.deleted = scratch_.deleted;
  slot.texts.clear();
  slot.texts.reserve(columns_.size());
  static const TkmValue kNone;
  for (int c = 0; c < static_cast<int>(columns_.size()); ++c) {
    const TkmField* f = FieldOf(c);
    const size_t i = static_cast<size_t>(columns_[static_cast<size_t>(c)].field);
    slot.texts.push_back(f ? QString::fromStdString(f->DisplayTextOf(i < scratch_.values.size() ? scratch_.values[i] : kNone))
                           : QString());
  }
  slot.row = row;
  return &slot;
}

int TkmGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rowCount_; }

int TkmGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TkmGridModel::data(const QModelIndex& index, int role) const {
  const TkmField* field = index.isValid() ? FieldOf(index.column()) : nullptr;
  if (!field) return {};
  switch (role) {
    case Qt::TextAlignmentRole: {
      const TkmFieldClass c = field->FieldClass();
      const Qt::Alignment h = IsNumberClass(c) ? Qt::AlignRight
                              : c == TkmFieldClass::kBoolean ? Qt::AlignHCenter
                                                             : Qt::AlignLeft;
      return QVariant::fromValue(h | Qt::AlignVCenter);
    }
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ForegroundRole:
    case kDeletedRole:
    case kRecordRole: break;
    default: return {};
  }
  const CachedRow* row = Row(index.row());
  if (!row) return {};
  switch (role) {
    case Qt::ForegroundRole:
      if (!row->deleted) return {};
      return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
    case kDeletedRole: return row->deleted;
    case kRecordRole: return QVariant::fromValue<qlonglong>(row->record);
    case Qt::EditRole: {
      // What an editor starts from: the text without the padding that
      // lines dates up in the column.
      QString text = row->texts[static_cast<size_t>(index.column())];
      while (text.endsWith(QLatin1Char(' '))) text.chop(1);
      return text;
    }
    default: return row->texts[static_cast<size_t>(index.column())];
  }
}

QVariant TkmGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal) {
    if (role != Qt::DisplayRole || section < 0 || section >= static_cast<int>(columns_.size())) return {};
    return QString::fromStdString(columns_[static_cast<size_t>(section)].label);
  }
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::TextAlignmentRole) return {};
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  const CachedRow* row = Row(section);
  if (!row) return {};
  // The record number, as xBase browsers number rows; a deleted record
  // carries the "*" its deletion flag holds on disk.
  if (role == Qt::ToolTipRole) return row->deleted ? tr("Deleted record") : QVariant();
  if (section == EditRow() && inserting_) return QStringLiteral("+");  // not numbered until posted
  const QString number = QString::number(row->record);
  return row->deleted ? QStringLiteral("*") + number : number;
}

Qt::ItemFlags TkmGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const Qt::ItemFlags browse = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  const TkmField* field = FieldOf(index.column());
  // Byte values (memos, pictures) are edited in their panes and by
  // loading files, not as a line of text.
  if (!field || field->IsBlob() || field->Calculated() || field->Def().readOnly || field->FieldClass() == TkmFieldClass::kBytes)
    return browse;
  if (!table_->CanModify()) return browse;
  return browse | Qt::ItemIsEditable;
}

}  // namespace kelmora
