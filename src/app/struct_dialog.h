#pragma once
// TfmStruct ("Structure of %s"): the field list of the open DBF table, or
// of a new one ("UNTITLED"), edited in a grid (name, type, width,
// decimals; insert, add, delete, move up and down). "&1 Modify DBF"
// changes the open table in place through the restructure core with a
// progress display that can cancel, "&2 Create DBF" writes a new empty
// table of the family chosen, "&3 Print Structure" prints the list or
// saves it as PDF. What a value may be lives in TxbStructureEditor
// (src/tools); messages go through Messages().

#include <QAbstractTableModel>
#include <QDialog>
#include <QTableView>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPrinter;
class QPrintDialog;
class QPushButton;

namespace kelmora {

class TxbStructureEditor;
class TxbTable;

// The editor's rows as a table: "Field", "Type", "Field Size", "Decimal".
class TkmStructModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  TkmStructModel(TxbStructureEditor& editor, bool readOnly, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // The editor changed behind the model (rows added, moved, a new table).
  void Reload(TxbStructureEditor& editor);
  void RowsChanged() {
    beginResetModel();
    endResetModel();
  }

 signals:
  // A value was refused, and why; empty when the last one was taken.
  void Refused(const QString& why);

 private:
  TxbStructureEditor* editor_;
  bool readOnly_;
};

// The grid: Enter moves to the next column (after the last, to the next row).
class TkmStructGrid : public QTableView {
  Q_OBJECT

 public:
  using QTableView::QTableView;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  void NextColumn();
};

class TfmStruct : public QDialog {
  Q_OBJECT

 public:
  // table: the open table whose structure is shown, or null for a new
  // table. readOnly: the grid only shows, and only Create and Print work.
  // folder: where the save dialog starts for a new table.
  TfmStruct(TxbTable* table, bool readOnly, const QString& folder, QWidget* parent = nullptr);
  ~TfmStruct() override;

  QComboBox* cboDbfType;
  TkmStructGrid* grdStruct;
  QPushButton* btnInsert;
  QPushButton* btnAdd;
  QPushButton* btnDelete;
  QPushButton* btnUp;
  QPushButton* btnDown;
  QPushButton* btnModify;
  QPushButton* btnCreate;
  QPushButton* btnPrint;
  QPushButton* btnClose;
  QLabel* lblHint;
  QLabel* lblWait;

  TxbStructureEditor& Editor() { return *editor_; }
  TkmStructModel& Model() { return *model_; }

  // The buttons' work, for the keyboard, the mouse and tests alike.
  void InsertField();
  void AddField();
  void DeleteField();
  void MoveUp();
  void MoveDown();
  // True when the table was changed.
  bool ModifyDbf();
  // True when a table was created (CreatedFile names it; the dialog closes with OK).
  bool CreateDbf();
  // The print dialog, then the list to the printer chosen.
  void PrintStructure();
  // The list as a PDF file; false when it cannot be written.
  bool SavePdf(const QString& path);
  // The list on printer.
  void Print(QPrinter& printer);
  // Asks for a PDF file name and saves the list there.
  void SavePdfAs();

  QString CreatedFile() const { return created_; }

  // For tests: the save dialog (folder → chosen path, empty when
  // cancelled) and how the print dialog runs (true: print).
  void SetSaveDialog(std::function<QString(const QString& folder, const QString& filter)> ask) {
    saveDialog_ = std::move(ask);
  }
  void SetPrintDialogRunner(std::function<bool(QPrintDialog&)> run) { runPrintDialog_ = std::move(run); }

 public slots:
  // Esc and Close: edits neither applied nor saved are not dropped unasked.
  void reject() override;

 protected:
  // Enter outside the grid moves to the next control; on a button it presses it.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void UpdateButtons();
  void ShowHint(const QString& text);
  int CurrentRow() const;
  void SelectRow(int row, int column = 0);
  QString TitleName() const;
  QString StructureHtml() const;
  // Opens the table again after a change or a failure.
  void Reopen();

  TxbTable* table_;
  bool readOnly_;
  bool containerBound_ = false;
  QString folder_;
  QString created_;
  std::unique_ptr<TxbStructureEditor> editor_;
  TkmStructModel* model_ = nullptr;
  std::function<QString(const QString&, const QString&)> saveDialog_;
  std::function<bool(QPrintDialog&)> runPrintDialog_;
};

}  // namespace kelmora
