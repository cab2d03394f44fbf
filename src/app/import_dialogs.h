#pragma once
// The dialogs of an import: the matching of source fields to the fields of
// the open table (TfrmImportFields), and the list of rows the table did not
// take, each with its field and reason (TfrmImportReport).

#include <QDialog>
#include <string>
#include <vector>

#include "exchange/import_transfer.h"

class QComboBox;
class QLabel;
class QTableWidget;

namespace kelmora {

class TfrmImportFields : public QDialog {
  Q_OBJECT

 public:
  // sourceFields: every field of the source; destinationFields: of the
  // table; pairs: the matching by name, which the dialog starts with.
  TfrmImportFields(QWidget* parent, const QString& fileName, const std::vector<std::string>& sourceFields,
                   const std::vector<std::string>& destinationFields, const std::vector<TkmFieldPair>& pairs);
  // The pairs as the user left them (sources set to "(skip)" left out).
  std::vector<TkmFieldPair> Pairs() const;
  // For tests: the choice of a source field's row ("" skips it).
  void SetTarget(int row, const QString& destination);

  QLabel* lblInfo;
  QTableWidget* grdFields;

 private:
  void UpdateInfo();
  std::vector<std::string> sources_;
  std::vector<QComboBox*> targets_;
};

class TfrmImportReport : public QDialog {
  Q_OBJECT

 public:
  TfrmImportReport(QWidget* parent, const QString& fileName, const TkmTransferReport& report);

  QLabel* lblSummary;
  QTableWidget* grdRefused;
};

}  // namespace kelmora
