#pragma once
// TfmIndex ("Indexes of %s"): the fields and the index tags of the open DBF
// table; adds a tag (name, key expression, unique, descending, index type,
// collation), deletes a tag, or deletes every index file. What it decides
// lives in TxbIndexEditor (src/tools); this is its face. Messages go
// through Messages(), long index builds through RunWithProgress.

#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kelmora {

class TxbIndexEditor;
class TxbTable;

class TfmIndex : public QDialog {
  Q_OBJECT

 public:
  // Cancels a pending edit, puts the table in record order on its first
  // record. viewOnly: nothing may be changed (no button works).
  TfmIndex(TxbTable& table, bool viewOnly, QWidget* parent = nullptr);
  ~TfmIndex() override;

  QListWidget* lstFields;
  QComboBox* cboTags;
  QLineEdit* edTag;
  QLineEdit* edExpr;
  QComboBox* cboIndexType;
  QComboBox* cboCollateType;
  QCheckBox* chkUniq;
  QCheckBox* chkDesc;
  QPushButton* btnAdd;
  QPushButton* btnDelete;
  QPushButton* btnDeleteFile;
  QPushButton* btnClose;
  QLabel* lblWait;

  // The buttons' work, for the keyboard, the mouse and tests alike.
  void AddIndex();
  void DeleteIndex();
  void DeleteFiles();

 protected:
  // Enter moves to the next control (a button takes it as a press).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FillTags();
  void SelectField(int row);
  void SelectTag(int index);
  void SelectFirst();
  void UpdateButtons();
  void SetBusy(bool on);

  std::unique_ptr<TxbIndexEditor> editor_;
  bool filling_ = false;
};

}  // namespace kelmora
