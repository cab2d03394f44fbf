#pragma once
// TfmCodePage ("Code pages of FoxPro/dBase DBF"): the language driver bytes
// a DBF header may record, the open table's selected; "&Change" (or a
// double click) records the chosen one, leaving the bytes of the data as
// they are. Closes with OK when the byte was changed (the table is then to
// be opened again), with Cancel otherwise.

#include <QDialog>

class QListWidget;
class QPushButton;

namespace kelmora {

class TxbTable;

class TfmCodePage : public QDialog {
  Q_OBJECT

 public:
  // viewOnly: the table may not be written; the list only shows its byte.
  TfmCodePage(TxbTable& table, bool viewOnly, QWidget* parent = nullptr);

  QListWidget* lstCodePages;
  QPushButton* btnChange;
  QPushButton* btnClose;

  // Records the selected entry's byte; false when nothing was changed.
  bool Change();

 private:
  TxbTable& table_;
  uint8_t current_;
};

}  // namespace kelmora
