#pragma once
// TfmConvert ("Convert code page of %s"): translates the text of the open
// DBF table from one code page to another (the OEM and ANSI halves of a
// pair with one button each, or any two pages the system converts) through
// the conversion core, under a progress display that can cancel; the
// language driver byte follows by the table family's map. The table is
// closed for the work and opened again afterwards.

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

namespace kelmora {

class TxbTable;

class TfmConvert : public QDialog {
  Q_OBJECT

 public:
  // table: open. systemAnsi/systemOem: the program's pair (its locale's).
  TfmConvert(TxbTable& table, int systemAnsi, int systemOem, QWidget* parent = nullptr);

  QLabel* lblRecorded;
  QComboBox* cboFromCP;
  QComboBox* cboToCP;
  QPushButton* btnOemToAnsi;
  QPushButton* btnAnsiToOem;
  QPushButton* btnConvert;
  QPushButton* btnClose;

  // Chooses the pages by number; false when one is not in the lists.
  bool Choose(int from, int to);
  int FromCodePage() const;
  int ToCodePage() const;
  // Asks, converts and opens the table again; the dialog closes with OK
  // when the table was converted. False otherwise (refused, cancelled,
  // failed: the table as it was).
  bool Convert();

 private:
  void OemAnsi(bool toAnsi);
  void UpdateButtons();
  QString PageText(int codePage) const;

  TxbTable& table_;
  int recorded_;
  int systemAnsi_, systemOem_;
};

}  // namespace kelmora
