#pragma once
// TkmGridCommands: what the user does to the grid's table beyond moving
// and typing: copy and paste of a cell (a file for BLOB columns), copy of
// a whole record, sorting by a column through a tag, fitting the column
// widths, choosing the visible columns, and deleting or recalling the
// selected rows.
//
// Works on a QTableView showing a TkmGridModel over an open TxbTable; the
// table's active record is the grid's current row (the window keeps them
// together). Errors are shown through Messages(). File and text prompts go
// through replaceable functions, so tests answer them without a dialog.
// User-interface thread only.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class QTableView;

namespace kelmora {

class TkmField;
class TkmGridModel;
class TxbTable;

class TkmGridCommands : public QObject {
  Q_OBJECT

 public:
  // Asks for a file: save true for a file to write. Empty: cancelled.
  using FileChooser = std::function<QString(const QString& caption, const QString& folder, bool save)>;
  // Asks for a line of text: title, prompt, proposal. Empty: cancelled.
  using TextPrompt = std::function<QString(const QString& title, const QString& prompt, const QString& proposal)>;

  TkmGridCommands(QTableView& grid, TkmGridModel& model, TxbTable& table, QObject* parent = nullptr);

  void SetFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
  void SetTextPrompt(TextPrompt prompt) { askText_ = std::move(prompt); }

  // The field of the grid's current column; null without an open table.
  TkmField* CurrentField() const;
  // Whether the current column holds bytes (copied to and pasted from files).
  bool CurrentIsBlob() const;
  // Whether the current column can be sorted on (text, number, date).
  bool CurrentIsSortable() const;
  // The table is open and not being edited.
  bool Browsing() const;
  bool CanPaste() const;

  // Ctrl+C: the cell's text to the clipboard, or a BLOB saved to a file.
  void Copy();
  // Shift+Ctrl+C: the text-like visible fields of the record, tab-separated.
  void CopyRecord();
  // Ctrl+V: the clipboard's text into the cell, or a file into a BLOB.
  void Paste();
  // F8 (or a click on the column's title): order by the current column's tag (made when missing), or back to
  // record order when that tag is already active.
  void SortByColumn();
  // The same without the way back: true when the table is ordered by the
  // current column afterwards (the tag found, or made with the user's
  // consent). The grid stays on the current record when it already was.
  bool OrderByCurrentColumn();
  // Record order and no sort marker.
  void NaturalOrder();
  // The sort marker shows the column of the active tag's field, pointing
  // down for a descending tag.
  void ShowSortMarker();
  // F9 (or a title clicked with Shift or Ctrl): column widths fit their contents.
  void SizeColumns();
  // Record order, then the visible-columns dialog.
  void HideColumns();

  // The records of the selected rows (the current one when none is).
  std::vector<int64_t> SelectedRecords() const;
  // Recalls the selected deleted records.
  void RecallSelected();

 signals:
  // The rows or columns changed (the window re-reads its panels).
  void Changed();

 private:
  bool Order(bool toggle);
  // Number of the tag ordering by field (1-based); 0 when none.
  int FindFieldTag(const TkmField& field) const;
  // Makes a tag on field; its number, or 0 when the user declined.
  int CreateFieldTag(const TkmField& field);
  QString TableFolder() const;
  void Run(const std::function<void()>& work);

  QTableView& grid_;
  TkmGridModel& model_;
  TxbTable& table_;
  FileChooser chooseFile_;
  TextPrompt askText_;
};

}  // namespace kelmora
