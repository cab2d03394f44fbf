/*
 * Connects the table engine's find and filter work to the Qt dialogs. TkmQtFindUi answers each
 * engine question with a message box, input box, file dialog or one of the find dialogs. The free
 * functions run the two condition dialogs and then apply or remove the resulting filter.
 * TkmFindCommands wraps each grid command so that a failure is shown and the grid, its sort marker
 * and its focus follow the table afterwards. Rows pass between the engine's std::string rows and
 * the dialog's QString views through ToView and FromView.
 */
#include "app/find_commands.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QPlainTextEdit>
#include <QTableView>
#include <memory>

#include "app/core/find_filter.h"
#include "app/filter_dialog.h"
#include "app/find_dialogs.h"
#include "app/grid_commands.h"
#include "app/grid_model.h"
#include "app/message_box.h"
#include "app/qt_texts.h"
#include "app/search_popup.h"

namespace kelmora {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Falls back to the main window, which can itself be null when no top-level widget carries its
// object name.
QWidget* DialogParent(QWidget* parent) { return parent != nullptr ? parent : MainWindowWidget(); }

// Copies the seven fields in declaration order; FromView is its exact inverse, so a round trip
// through the dialog keeps every field.
TkmConditionRowView ToView(const TkmConditionRow& row) {
  return {row.fieldNo, Q(row.fieldName), Q(row.dispLabel), Q(row.criteria), Q(row.value), Q(row.andOr),
          Q(row.hiddenValue)};
}

TkmConditionRow FromView(const TkmConditionRowView& row) {
  return {row.fieldNo, S(row.fieldName), S(row.dispLabel), S(row.criteria), S(row.value), S(row.andOr),
          S(row.hiddenValue)};
}

// "DBF tables|*.dbf" (the engine's filter form) as a file dialog takes it.
QString QtFileFilter(const std::string& filter) {
  // Example: "DBF tables|*.dbf;*.ndx|All|*" becomes "DBF tables (*.dbf *.ndx);;All (*)"; a
  // trailing description with no pattern is dropped, and a string without '|' is passed through as
  // it is.
  const QStringList parts = Q(filter).split(QLatin1Char('|'));
  if (parts.size() < 2) return Q(filter);
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;"));
}

// Only a DBF table has a name to report; any other data set is called "Data".
std::string DataSetName(TkmDataSet& dataSet) {
  if (auto* table = dynamic_cast<TxbTable*>(&dataSet)) return table->TableName();
  return "Data";
}

// Only string and wide-string fields count as text, both for the incremental search and for
// CurrentIsText.
bool IsTextField(const TkmField& field) {
  return field.FieldClass() == TkmFieldClass::kString || field.FieldClass() == TkmFieldClass::kWideString;
}

}  // namespace

// ---------------------------------------------------------------- the table's questions

bool TkmQtFindUi::AskYesNo(const std::string& text) { return Messages().Confirm(Q(text)); }

std::optional<std::string> TkmQtFindUi::InputBox(const std::string& title, const std::string& prompt,
                                                 const std::string& proposed) {
  // ok tells a cancel (nullopt) apart from an accepted empty answer (an empty string).
  bool ok = false;
  const QString answer = QInputDialog::getText(MainWindowWidget(), Q(title), Q(prompt), QLineEdit::Normal, Q(proposed), &ok);
  if (!ok) return std::nullopt;
  return S(answer);
}

void TkmQtFindUi::ShowMessage(const std::string& text) { Messages().Information(Q(text)); }

std::string TkmQtFindUi::AskFindValue(const std::string& label, const std::string& current) {
  return S(kelmora::AskFindValue(Q(label), Q(current), MainWindowWidget()));
}

bool TkmQtFindUi::AskRange(RangeRequest& request) {
  const char type = request.type;
  const int length = request.fieldLength;
  // type and length are captured by value, so the check does not depend on request; a nonzero
  // invalid keeps the dialog open and picks the edit to refocus.
  TfrmFilterDBF dialog(Q(request.label), Q(request.minimum), Q(request.maximum),
                       [type, length](const QString& minimum, const QString& maximum) {
                         return CheckRange(S(minimum), S(maximum), type, length).invalid;
                       });
  if (dialog.exec() != QDialog::Accepted) return false;
  // The range is checked again after OK to get the bounds in their checked form; they are written
  // back even when false is returned.
  const TkmRangeVerdict verdict = CheckRange(S(dialog.Minimum()), S(dialog.Maximum()), type, length);
  request.minimum = verdict.minimum;
  request.maximum = verdict.maximum;
  // A missing bound cancels the range.
  return verdict.invalid == 0 && !verdict.empty;
}

// Calls nest: only the first "on" sets the wait cursor and only the matching last "off" restores
// it. On, on, off keeps the wait cursor; a second off restores it, and an off at zero is ignored.
void TkmQtFindUi::SetBusy(bool on) {
  if (on) {
    if (busy_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (busy_ > 0 && --busy_ == 0) {
    QApplication::restoreOverrideCursor();
  }
}

std::optional<std::string> TkmQtFindUi::AskForLocation(const std::string& title, const std::string& filter,
                                                       const std::string& proposedFile, const std::string& startFolder) {
  // With no start folder the proposed file is given alone; otherwise it is joined to the folder
  // with '/'.
  const QString start = startFolder.empty() ? Q(proposedFile) : Q(startFolder) + QLatin1Char('/') + Q(proposedFile);
  const QString path = QFileDialog::getOpenFileName(MainWindowWidget(), Q(title), start, QtFileFilter(filter));
  if (path.isEmpty()) return std::nullopt;
  return S(path);
}

bool TkmQtFindUi::ConfirmOverwrite(const std::string& text) { return Messages().Confirm(Q(text)); }

std::vector<std::string> TkmQtFindUi::ChooseIndexFiles(const std::string& /*tableFile*/,
                                                       const std::vector<std::string>& candidates) {
  QStringList available;
  for (const std::string& name : candidates) available << Q(name);
  TxBaseInd dialog(available, {}, MainWindowWidget());
  std::vector<std::string> chosen;
  // Cancel returns an empty list, the same as accepting with nothing selected; the dialog starts
  // with no files selected.
  if (dialog.exec() != QDialog::Accepted) return chosen;
  for (const QString& name : dialog.Selected()) chosen.push_back(S(name));
  return chosen;
}

// ---------------------------------------------------------------- condition filter

std::optional<std::string> BuildConditionFilter(TkmDataSet& dataSet, TkmFilterMode mode,
                                                const std::string& currentField, QWidget* parent) {
  std::vector<TkmConditionRow> rows;
  if (!dataSet.Active()) {
    // Raised with the data set's name.
    rows = BuildConditionRows(dataSet, DataSetName(dataSet), currentField);
    return std::nullopt;
  }
  // For an open data set a failure to build the rows is shown under the Filter title and counts as
  // a cancel.
  try {
    rows = BuildConditionRows(dataSet, DataSetName(dataSet), currentField);
  } catch (const std::exception& e) {
    Messages().Error(Q(e.what()), AppQText("kmFilterTitle", "Filter"));
    return std::nullopt;
  }
  std::vector<TkmConditionRowView> views;
  for (const TkmConditionRow& row : rows) views.push_back(ToView(row));
  TfrmFilterDlg dialog(std::move(views), StartRow(rows), DialogParent(parent));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The rows edited in the dialog replace the ones built above.
  rows.clear();
  for (const TkmConditionRowView& row : dialog.Rows()) rows.push_back(FromView(row));
  const TkmConditionText text = BuildConditionText(dataSet, rows, mode);
  // A row that cannot be written is named and left out; the others stand.
  for (const std::string& error : text.errors) Messages().Error(Q(error));
  // The text built from the rows stands unless "&3 Next..." was chosen, in which case the
  // hand-edited text replaces it.
  std::string result = text.Text();
  if (dialog.NextChosen()) {
    TfrmFilterDlg2 editor(Q(EditorText(text)).split(QLatin1Char('\n')), dialog.width(), DialogParent(parent));
    // Cancelling the editor cancels the whole filter, even though the rows were accepted.
    if (editor.exec() != QDialog::Accepted) return std::nullopt;
    result = TextFromEditor(S(editor.Memo()->toPlainText()));
  }
  // A text that is only whitespace counts as empty, and the returned text is trimmed.
  if (QString::fromStdString(result).trimmed().isEmpty()) return std::nullopt;
  return S(Q(result).trimmed());
}

bool ToggleConditionFilter(TkmDataSet& dataSet, const std::string& currentField, QWidget* parent) {
  // An active filter is removed without any dialog, and this counts as a change.
  if (dataSet.Filtered()) {
    RemoveConditionFilter(dataSet);
    return true;
  }
  const std::optional<std::string> text = BuildConditionFilter(dataSet, FilterModeOf(dataSet), currentField, parent);
  if (!text) return false;
  const TkmFilterResult result = ApplyConditionFilter(dataSet, *text);
  // An empty result or an error is only reported; the filter has still been applied, so true is
  // returned.
  if (result.outcome == TkmFilterOutcome::kEmpty) Messages().Warning(Q(result.message));
  if (result.outcome == TkmFilterOutcome::kError) Messages().Error(Q(result.message));
  return true;
}

bool FindInDataSet(TkmDataSet& dataSet, const TkmField& field, QWidget* parent) {
  const QString typed = AskFindValue(Q(field.Label()), Q(field.Text()), DialogParent(parent));
  // A cancelled dialog and an emptied value both end here without a search.
  if (typed.isEmpty()) return false;
  if (FindValueInDataSet(dataSet, field, S(typed))) return true;
  Messages().Information(AppQText("kmSearchNotFound", "Search value not found"));
  return false;
}

// ---------------------------------------------------------------- commands

TkmFindCommands::TkmFindCommands(QTableView& grid, TkmGridModel& model, TxbTable& table, TkmGridCommands& gridCommands,
                                 QObject* parent)
    : QObject(parent), grid_(grid), model_(model), table_(table), gridCommands_(gridCommands) {}

TkmField* TkmFindCommands::CurrentField() const {
  TkmField* field = gridCommands_.CurrentField();
  // Calculated fields are left out, so find, range and incremental search never act on them.
  return field != nullptr && !field->Calculated() ? field : nullptr;
}

bool TkmFindCommands::CurrentIsText() const {
  const TkmField* field = CurrentField();
  return field != nullptr && IsTextField(*field);
}

// ExbAbort ends the command without a message, and any other std::exception is shown. In both
// cases AfterChange still runs; other exception types pass through and skip it.
void TkmFindCommands::Run(const std::function<void()>& work) {
  try {
    work();
  } catch (const ExbAbort&) {
  } catch (const std::exception& e) {
    Messages().Error(Q(e.what()));
  }
  AfterChange();
}

// The model is re-read before the sort marker is drawn and Changed is emitted, so listeners see
// the grid's new state.
void TkmFindCommands::AfterChange() {
  model_.Refresh();
  gridCommands_.ShowSortMarker();
  grid_.setFocus(Qt::OtherFocusReason);
  emit Changed();
}

void TkmFindCommands::Find() {
  TkmField* field = CurrentField();
  if (field == nullptr || !table_.Active()) return;
  const std::string name = field->Name();
  // The lambda captures by reference, which holds because Run calls it before returning.
  Run([&] { table_.FindByField(name); });
}

void TkmFindCommands::Filter() {
  TkmField* field = CurrentField();
  if (field == nullptr || !table_.Active()) return;
  const std::string name = field->Name();
  Run([&] { table_.RangeByField(name); });
}

void TkmFindCommands::ConditionFilter() {
  if (!table_.Active()) return;
  const TkmField* field = CurrentField();
  // Without a usable current field the dialog still opens, with no row prefilled.
  const std::string name = field != nullptr ? field->Name() : std::string();
  Run([&] { ToggleConditionFilter(table_, name, grid_.window()); });
}

void TkmFindCommands::IncrementalSearch() {
  // Only one pop-up at a time; popup_ is a QPointer, so it turns null once the pop-up is
  // destroyed.
  if (popup_ != nullptr || !table_.Active()) return;
  TkmField* field = CurrentField();
  if (field == nullptr || !IsTextField(*field)) return;
  grid_.setFocus(Qt::OtherFocusReason);
  QString text;
  try {
    // A field whose text cannot be read starts the pop-up empty.
    text = Q(field->Text());
  } catch (const std::exception&) {
  }
  const std::string name = field->Name();
  // The search runs in the column's order; without it there is nothing to
  // search incrementally in (the user declined the tag).
  TkmBookmark before;
  try {
    before = table_.GetBookmark();
  } catch (const std::exception&) {
  }
  // If no order for the column is set up, the command ends before any pop-up.
  if (!gridCommands_.OrderByCurrentColumn()) return;
  // A new order starts at its top; the search starts from the user's record.
  try {
    // A bookmark that could not be taken, or that is no longer valid, leaves the record at the new
    // order's top.
    if (before && table_.BookmarkValid(before)) table_.GotoBookmark(before);
  } catch (const std::exception&) {
  }
  // Shared, so both callbacks work on one search object, which lives as long as either callback is
  // kept.
  auto search = std::make_shared<TkmIncrementalSearch>(table_, name);
  // A miss while typing is no error: the place stays where it was.
  auto typed = [search](const QString& text) {
    try {
      search->TextChanged(S(text));
    } catch (const std::exception&) {
    }
  };
  auto restore = [search] {
    try {
      search->Cancel();
    } catch (const std::exception&) {
    }
  };
  popup_ = new TfrmSearch(&grid_, text, typed, restore);
  // Closing the pop-up refreshes the grid like any other command.
  connect(popup_, &TfrmSearch::finished, this, [this] { AfterChange(); });
  popup_->Popup();
}

}  // namespace kelmora
