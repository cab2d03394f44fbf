#pragma once
// The condition dialogs of the expression filter: TfrmFilterDlg ("SQL
// Filter"), a grid of one row per field (field, condition, value, and/or)
// with its own navigator, and TfrmFilterDlg2 ("Edit SQL Filter"), the
// condition text built from those rows to edit by hand, load and save.
//
// The dialogs only edit rows and text; building the condition from the rows
// is the caller's. User-interface thread only.

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <vector>

#include "app/find_dialogs.h"

class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace kelmora {

class TxbNavigator;

// One condition row as the dialog shows it.
struct TkmConditionRowView {
  int fieldNo = 0;      // the field's position in the data set
  QString fieldName;    // the name written into the condition
  QString dispLabel;    // "Field Name"
  QString criteria = QStringLiteral("=");  // "Condition"
  QString value;        // "Value": empty leaves the row out
  QString andOr = QStringLiteral("and");  // "And/Or": connector to the next row
  QString hiddenValue;  // the field's value in the current record
  friend bool operator==(const TkmConditionRowView&, const TkmConditionRowView&) = default;
};

// The rows as a table of the four shown columns; the field column cannot
// be edited.
class TkmConditionModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kLabel, kCriteria, kValue, kAndOr, kColumnCount };
  explicit TkmConditionModel(std::vector<TkmConditionRowView> rows, QObject* parent = nullptr);
  const std::vector<TkmConditionRowView>& Rows() const { return rows_; }
  void InsertRow(int at, const TkmConditionRowView& row);
  void RemoveRow(int at);
  void SetValue(int row, const QString& value);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 private:
  std::vector<TkmConditionRowView> rows_;
};

class TfrmFilterDlg : public TkmFindDialog {
  Q_OBJECT

 public:
  // current: the row to start on (the current column's field).
  TfrmFilterDlg(std::vector<TkmConditionRowView> rows, int current, QWidget* parent = nullptr);

  const std::vector<TkmConditionRowView>& Rows() const { return model_->Rows(); }
  // Closed with "&3 Next...": the text editor is wanted.
  bool NextChosen() const { return next_; }
  QTableView* Grid() const { return grid_; }
  TxbNavigator* Navigator() const { return nav_; }
  TkmConditionModel* Model() const { return model_; }

  // The navigator's row commands.
  // A new row for the current row's field, or (copy) a copy of the row.
  void InsertRow(bool copy);
  // The record's own value into Value, then on to the next row (wrapping).
  void TakeHiddenValue();
  // Removes the current row unless it is the last one left.
  void DeleteRow();
  // Writes a cell editor still open into its row; OK and Next do it first.
  void CommitEdit();
  // OK (next: "&3 Next...").
  void Finish(bool next);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Delegate;
  TkmConditionModel* model_;
  QTableView* grid_;
  TxbNavigator* nav_;
  Delegate* delegate_;
  bool next_ = false;
  bool copied_ = false;
};

class TfrmFilterDlg2 : public TkmFindDialog {
  Q_OBJECT

 public:
  // lines: the rows' condition texts, one per line; width: the first dialog's.
  TfrmFilterDlg2(const QStringList& lines, int width, QWidget* parent = nullptr);
  // The memo's text with the line breaks taken out.
  QString Text() const;
  QPlainTextEdit* Memo() const { return memo_; }
  // "&3 Load" and "&4 Save" once the file is chosen; errors are shown.
  bool LoadFile(const QString& path);
  bool SaveFile(const QString& path);

 private:
  QPlainTextEdit* memo_;
  QPushButton* save_;
  QString fileName_;
};

}  // namespace kelmora
