#pragma once
// TkmGrid: the main window's grid (xbGrd) over a TkmGridModel. It adds what
// browsing a table by keyboard needs:
//   Enter / Shift+Enter   next / previous column, wrapping within the row;
//                         in an editor, commit first and then move
//   Backspace             on a column that is not text: the record goes
//                         into edit state; a binary value is cleared
//   typing in a cell      in date and date-time columns "," "-" "." "/"
//                         give the locale's date separator, in time
//                         columns its time separator; in logical columns
//                         "0" gives "F" and "1" gives "T"
// and sizes the columns from their fields: the field's width in average
// characters (digits for numbers and dates), never narrower than the title;
// a field longer than 64 characters gets the GridColSize setting's width.
//
// Over a long table the model shows a window of rows (TkmGridModel). The
// grid then lays its record bar, a scroll bar over the whole table, on its
// own vertical scroll bar: dragging it moves the window there, and the view
// scrolling near the window's ends moves the window along, so the user
// sees one table of any length. Ctrl+Home and Ctrl+End go to the table's
// ends.
//
// A cell edit the table refuses (a record another process holds, a value
// that does not fit) shows the engine's message and keeps the editor open
// with what was typed.
//
// User-interface thread only.

#include <QAbstractItemDelegate>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>
#include <cstdint>

class QScrollBar;

namespace kelmora {

class TkmDataSet;
class TkmField;
class TkmGridModel;
enum class TkmFieldClass : uint8_t;

class TkmGrid : public QTableView {
  Q_OBJECT

 public:
  // Fields longer than this many characters get the setting's width.
  static constexpr int kLongField = 64;

  explicit TkmGrid(QWidget* parent = nullptr);

  void setModel(QAbstractItemModel* model) override;
  TkmGridModel* GridModel() const;

  // The GridColSize setting (8 to 64 characters; others give 16).
  void SetLongFieldChars(int chars);
  int LongFieldChars() const { return longFieldChars_; }
  // Sizes every column from its field (done whenever the columns change).
  void FitColumns();
  // The width in average characters a field's column gets.
  static int ColumnChars(const TkmField& field, int longFieldChars);

  // Moves the current cell by one column (back: to the left), wrapping
  // around within the row over the columns shown.
  void MoveColumn(bool back);
  // A cell editor is open.
  bool IsEditingCell() const { return state() == EditingState; }
  // The scroll bar over the whole table; shown while the model is windowed.
  QScrollBar* RecordBar() const { return recordBar_; }

 signals:
  // A cell edit was refused; message is the engine's.
  void EditRefused(const QString& message);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void commitData(QWidget* editor) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles = {}) override;
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  class Delegate;
  friend class Delegate;

  // Enter in an editor: commits; when the table took the value, closes the
  // editor and moves on.
  void CommitAndMove(QWidget* editor, bool back);
  void FitRows();
  // Backspace on the current cell; false when the column is text (the
  // ordinary editor handles it).
  bool ClearCurrentCell(QKeyEvent* event);

  // The view scrolled within the window: the record bar follows, and the
  // window moves on when the view nears one of its ends.
  void ViewScrolled(int value);
  // The user moved the record bar: the view shows that table row on top.
  void RecordBarMoved(int value);
  // Range, value, place and visibility of the record bar.
  void UpdateRecordBar();

  QScrollBar* recordBar_ = nullptr;
  bool syncingBars_ = false;
  int longFieldChars_ = 16;
  bool committing_ = false;
  QString refused_;               // the message of the commit under way
  QWidget* keepOpen_ = nullptr;   // an editor whose value was refused
  QPointer<QWidget> editor_;      // the cell editor last opened
  QPersistentModelIndex editorIndex_;  // and its cell
};

// The text a key types into a cell of a field of class c: separators and
// logical digits translated as the grid's keys above; other text as given.
QString TranslateCellKey(TkmFieldClass c, const QString& typed);

// A new record's date, time and date-time fields that have no value yet
// start with today, the current time, and now. Subscribed to kNewRecord.
void FillNewRecordDefaults(TkmDataSet& dataSet);

}  // namespace kelmora
