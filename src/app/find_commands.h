#pragma once
// The find, filter and search commands of the grid, and the dialogs the
// table asks its questions through.
//
// TkmFindCommands serves one grid over one data set: find a value in the
// current column, a range of the column's values, the condition filter,
// and the incremental search. A DBF table finds and ranges through a tag on
// the column (TxbTable::FindByField, RangeByField); any other data set
// locates and filters by text. The navigator's find and filter buttons and
// the main window's menus call these.
//
// TkmQtFindUi answers a table's questions (Yes/No, input boxes, the find
// value, the range, the index files to attach) with the program's dialogs
// and message boxes.
//
// User-interface thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "app/search_popup.h"
#include "dataset/xb_table.h"

class QTableView;

namespace kelmora {

class TkmDataSet;
class TkmField;
class TkmGridCommands;
class TkmGridModel;
enum class TkmFilterMode : uint8_t;

class TkmQtFindUi : public TxbFindUi, public TxbTableUi {
 public:
  // TxbFindUi
  bool AskYesNo(const std::string& text) override;
  std::optional<std::string> InputBox(const std::string& title, const std::string& prompt,
                                      const std::string& proposed) override;
  void ShowMessage(const std::string& text) override;
  std::string AskFindValue(const std::string& label, const std::string& current) override;
  bool AskRange(RangeRequest& request) override;
  void SetBusy(bool on) override;
  // TxbTableUi
  std::optional<std::string> AskForLocation(const std::string& title, const std::string& filter,
                                            const std::string& proposedFile, const std::string& startFolder) override;
  bool ConfirmOverwrite(const std::string& text) override;
  std::vector<std::string> ChooseIndexFiles(const std::string& tableFile,
                                            const std::vector<std::string>& candidates) override;

 private:
  int busy_ = 0;
};

// Runs the condition dialogs over an open data set (TfrmFilterDlg, and
// TfrmFilterDlg2 after "&3 Next..."): the condition text in mode's syntax,
// nullopt when cancelled or empty. currentField: the grid's field, whose
// row alone is prefilled. A closed data set raises "Dataset %s is not open."
std::optional<std::string> BuildConditionFilter(TkmDataSet& dataSet, TkmFilterMode mode,
                                                const std::string& currentField, QWidget* parent = nullptr);

// Toggles the condition filter of a data set: a filtered one is unfiltered,
// else the dialogs build a condition and it is applied (with the case
// retries); an empty result or an error is shown. True when the filter
// changed.
bool ToggleConditionFilter(TkmDataSet& dataSet, const std::string& currentField, QWidget* parent = nullptr);

// The find of a data set that is not a DBF table: the value asked for the
// field's label, then a case-insensitive, partial Locate; a miss says
// "Search value not found". True when the record moved.
bool FindInDataSet(TkmDataSet& dataSet, const TkmField& field, QWidget* parent = nullptr);

class TkmFindCommands : public QObject {
  Q_OBJECT

 public:
  TkmFindCommands(QTableView& grid, TkmGridModel& model, TxbTable& table, TkmGridCommands& gridCommands,
                  QObject* parent = nullptr);

  // Navigator find: the value asked for and found in the current column.
  void Find();
  // Navigator filter: a range on the current column (DBF tables); other
  // data sets toggle the condition filter.
  void Filter();
  // Navigator filter with Alt: the condition filter on or off.
  void ConditionFilter();
  // Navigator find's right click: the pop-up over the current cell. Only
  // text columns; others do nothing.
  void IncrementalSearch();
  // The pop-up while it is open (null otherwise).
  TfrmSearch* SearchPopup() const { return popup_; }
  // The current column holds text (Find (F7) searches incrementally there).
  bool CurrentIsText() const;

 signals:
  // Rows, order or filter changed: the window re-reads its panels.
  void Changed();

 private:
  // The current column's field on the open table; null when the column has
  // none or it is calculated.
  TkmField* CurrentField() const;
  // Runs a command, showing its failure; then the grid follows the table.
  void Run(const std::function<void()>& work);
  void AfterChange();

  QTableView& grid_;
  TkmGridModel& model_;
  TxbTable& table_;
  TkmGridCommands& gridCommands_;
  QPointer<TfrmSearch> popup_;
};

}  // namespace kelmora
