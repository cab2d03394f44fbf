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

class TkmBlobPanes;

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

  // The memo and picture panes of the current record.
  TkmBlobPanes* Panes() const { return panes_; }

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
  TkmBlobPanes* panes_;
  QString folder_;
};

}  // namespace kelmora
