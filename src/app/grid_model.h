#pragma once
// TkmGridModel: the rows of an open TxbTable for the grid. Rows come from
// the data set's row access (a second, read-only handle), so a view reads
// only the rows it paints: a table of ten million records shows its first
// page at once (bench/grid_model_bench.cpp). Scrolling never moves the
// table's active record or disturbs an edit. Cells show the fields' display texts (display
// formats, locale dates, "(memo)"/"(MEMO)" markers); numbers are right
// aligned; deleted records are greyed and marked "*" in the vertical header.
// Read-only: edits go through the data set.
//
// A long table is shown through a window of rows: the model's rows are
// table rows WindowStart() .. WindowStart() + rowCount() - 1, and the
// window moves (MoveWindow, ShowTableRow) as the view scrolls. A view keeps
// a few bytes per model row in its header, which for ten million records
// would be most of the program's memory; TkmGrid shows a scroll bar over
// the whole table and moves the window under it. Tables up to kWindowRows
// rows are shown whole (window start 0).
//
// The row count is the one the last refresh saw; it changes only inside
// Refresh, with exact insert/remove signals, so a view keeps its place.
// Changes the table reports (another process wrote, records posted or
// deleted, a new order or filter) queue one refresh for the event loop.
//
// REQUIRES: the table outlives the model or is unset first (SetTable(nullptr)).
// User-interface thread only.

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dataset/data_set.h"

namespace kelmora {

class TxbTable;

class TkmGridModel : public QAbstractTableModel, private TkmDataSetObserver {
  Q_OBJECT

 public:
  enum Role {
    kDeletedRole = Qt::UserRole + 1,  // bool: the row's record is marked deleted
    kRecordRole,                      // qlonglong: the row's record number (bookmark)
  };
  // Rows kept decoded: more than any screen shows, so painting and small
  // scrolls read nothing twice.
  static constexpr int kCacheRows = 512;
  // The most rows the model shows at once.
  static constexpr int kWindowRows = 100000;

  explicit TkmGridModel(QObject* parent = nullptr);
  ~TkmGridModel() override;

  // Shows table (nullptr: nothing); the table may be open or closed, its
  // opening and closing are followed.
  void SetTable(TxbTable* table);
  TxbTable* Table() const { return table_; }
  // Re-reads the row count, the columns and every row.
  void Refresh();
  // The field shown in a column (null when out of range).
  const TkmField* FieldOf(int column) const;

  // The window: its size (rows >= 1; tests make it small), the table row
  // the first model row shows, and the table's row count (with a record
  // being inserted).
  void SetWindowRows(int rows);
  int WindowRows() const { return windowRows_; }
  int64_t WindowStart() const { return windowStart_; }
  int64_t TotalRows() const { return total_; }
  bool Windowed() const { return total_ > rowCount_; }
  int64_t TableRow(int row) const { return windowStart_ + row; }
  // The model row of a table row; -1 when the window does not hold it.
  int ModelRow(int64_t tableRow) const;
  // Moves the window to start at start (kept within the table). Indexes of
  // rows that stay inside follow their rows; the others become invalid.
  // No move while a record is being inserted (its row is the last).
  void MoveWindow(int64_t start);
  // The model row of tableRow, moving the window (centred on it) when it
  // lies outside; -1 when tableRow is not a row of the table.
  int ShowTableRow(int64_t tableRow);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // The row being edited or inserted; -1 while browsing or while the
  // window does not hold it.
  int EditRow() const { return ModelRow(editTableRow_); }
  // Moves the table to the record row shows and starts its edit (posting a
  // pending edit of another row first); false when row is already being
  // edited. Raises the table's errors (a refused lock, a failed post).
  bool StartRowEdit(int row);
  // The message of the last refused setData; empty after one that worked.
  const QString& LastError() const { return lastError_; }

 signals:
  // The table entered or left edit or insert state (the navigator's cue).
  void EditStateChanged(bool editing, bool inserting);
  // setData was refused: message is the engine's, the table is as before.
  void EditRefused(const QModelIndex& index, const QString& message);
  // The window moved or the table's row count changed.
  void WindowChanged();

 private:
  // A column by the field's position, so that nothing dangles when the
  // table closes and its fields go while a refresh is still queued.
  struct Column {
    int field = 0;
    std::string name, label;
    friend bool operator==(const Column&, const Column&) = default;
  };
  struct CachedRow {
    int64_t row = -1;  // the table row
    int64_t record = 0;
    bool deleted = false;
    std::vector<QString> texts;  // one per column
  };

  void DataSetChanged(TkmDataSet& dataSet, TkmChange change, const TkmField* field) override;
  void ScheduleRefresh();
  // The visible fields of the open table, in order (empty while closed).
  std::vector<Column> CurrentColumns() const;
  // The table's row count (with a record being inserted); none when it
  // cannot be had now.
  std::optional<int64_t> CurrentRowCount() const;
  // The model's rows for the current window and total.
  int WindowRowCount() const;
  void ClearCache() const;
  // The decoded row of a model row, read on a miss; null when it cannot be
  // read now.
  const CachedRow* Row(int row) const;
  // The row under edit, from the table's edit buffer.
  const CachedRow* EditedRow() const;
  void FollowState();

  TxbTable* table_ = nullptr;
  std::vector<Column> columns_;
  int rowCount_ = 0;
  int windowRows_ = kWindowRows;
  int64_t windowStart_ = 0, total_ = 0;
  bool refreshQueued_ = false;
  bool inserting_ = false;  // the last row is the record being inserted
  int64_t editTableRow_ = -1;
  QString lastError_;
  mutable CachedRow edited_;
  mutable std::vector<CachedRow> cache_;
  mutable TkmRow scratch_;
};

}  // namespace kelmora
