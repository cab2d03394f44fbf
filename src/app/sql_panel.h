#pragma once
// TkmSqlPanel (SqlPanel): below the grid, from left to right the SQL
// buttons (sbSqlLoad, sbSqlSelect, sbSqlUpdate, sbSqlSave), the SQL editor
// SqlMemo, and the panes of the current record: the picture pane BlobField
// and the memo pane MemoField with the splitter BlobSplit between them.
// Each pane shows only while a field of its kind is bound.
//
// Running statements needs a SQL connection, which a DBF table opened in
// the window does not have yet: Select and Update stay disabled.

#include <QWidget>

class QFont;
class QLabel;
class QPlainTextEdit;
class QSplitter;

namespace kelmora {

class TkmField;
class TxbTable;

class TkmSqlPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TkmSqlPanel(QWidget* parent = nullptr);

  QPlainTextEdit* Editor() const { return sqlMemo_; }
  QPlainTextEdit* MemoPane() const { return memoField_; }
  // Where the load and save dialogs start.
  void SetFolder(const QString& folder) { folder_ = folder; }
  // The program's font for the memo pane; the editor keeps a fixed-pitch
  // face at its size.
  void SetProgramFont(const QFont& font);

  // Binds the panes to the active record of table (null: unbinds): the
  // memo pane to current when it is a memo field, else to the table's first
  // memo field; the picture pane likewise, only when pictures is on.
  // Returns the failure of a memo that cannot be read, else empty.
  QString ShowRecord(TxbTable* table, const TkmField* current, bool pictures);

  // Text typed and not saved yet (blank text does not count).
  bool HasUnsavedText() const;
  // The save dialog; false when cancelled or when the file cannot be written
  // (shown naming the file).
  bool SaveText();
  bool LoadText();

 private:
  QPlainTextEdit* sqlMemo_;
  QSplitter* blobSplit_;
  QLabel* blobField_;
  QPlainTextEdit* memoField_;
  QString folder_;
};

// Field kinds the panes bind to.
bool IsMemoField(const TkmField& field);
bool IsPictureField(const TkmField& field);

}  // namespace kelmora
