/*
 * Carries out the grid's commands on the open table: copying and pasting a cell or BLOB through
 * the clipboard or a file, ordering by a column through an index tag it finds or creates, the
 * header's sort marker, column sizing and hiding, and recalling deleted selected records. Each
 * command reaches the table's field through the model (FieldOf, then the table field of that
 * index). Table work runs inside Run, so an error becomes a message and an abort stays silent.
 * Most commands then refresh the model and emit Changed. Dialogs are reached only through the
 * chooseFile_ and askText_ functions set in the constructor.
 */
#include "app/grid_commands.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QSaveFile>
#include <QTableView>
#include <algorithm>
#include <cctype>

#include "app/grid_model.h"
#include "app/message_box.h"
#include "app/qt_texts.h"
#include "app/visible_fields_dialog.h"
#include "dataset/xb_table.h"
#include "engine/handler/fox.h"

namespace kelmora {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string UpperAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A key expression as one upper-case word: blanks dropped, so that
// "upper( name )" and "UPPER(NAME)" compare equal.
std::string CompactKey(std::string_view expression) {
  std::string key;
  for (char c : expression)
    if (c != ' ' && c != '\t') key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// The field a key orders by when it is a field, or a field in UPPER( ).
std::string KeyField(std::string_view expression) {
  std::string key = CompactKey(expression);
  // Only UPPER( is stripped: "UPPER(NAME)" gives substr(6, 4) = "NAME", while "UPPER(A)+UPPER(B)"
  // gives "A)+UPPER(B", which matches no field name.
  if (key.starts_with("UPPER(") && key.ends_with(")")) key = key.substr(6, key.size() - 7);
  return key;
}

// dBase IV and dBase 7 tables keep their tags in a production MDX file.
bool IsDbase4Family(uint8_t version) {
  switch (version) {
    case 0x04: case 0x7B: case 0x8B: case 0x8C: case 0xCB:
      return true;
    default:
      return false;
  }
}

// Fields of these classes are never copied as text; Copy and Paste go through a file, and
// CopyRecord leaves them out.
bool Blocked(TkmFieldClass c) { return c == TkmFieldClass::kBlob || c == TkmFieldClass::kGraphic || c == TkmFieldClass::kBytes; }

// When saving, a name typed without an extension gets ".bmp". A cancel or no selected file gives
// an empty string, which every caller treats as cancelled.
QString DefaultFileChooser(QWidget* parent, const QString& caption, const QString& folder, bool save) {
  QFileDialog dialog(parent, caption, folder, AppQText("kmBinaryFiles", "Binary Files (*)"));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (save) dialog.setDefaultSuffix(QStringLiteral("bmp"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

}  // namespace

TkmGridCommands::TkmGridCommands(QTableView& grid, TkmGridModel& model, TxbTable& table, QObject* parent)
    : QObject(parent), grid_(grid), model_(model), table_(table) {
  // The commands open their file and text dialogs only through these two functions.
  chooseFile_ = [this](const QString& caption, const QString& folder, bool save) {
    return DefaultFileChooser(&grid_, caption, folder, save);
  };
  askText_ = [this](const QString& title, const QString& prompt, const QString& proposal) {
    return QInputDialog::getText(&grid_, title, prompt, QLineEdit::Normal, proposal);
  };
  // The marker follows the order whatever chose it (this command, a tag
  // chosen elsewhere, a table opened with a tag).
  connect(&model_, &QAbstractItemModel::modelReset, this, [this] { ShowSortMarker(); });
  connect(&model_, &QAbstractItemModel::headerDataChanged, this, [this](Qt::Orientation o) {
    if (o == Qt::Horizontal) ShowSortMarker();
  });
  // A column title sorts by its column; with Shift or Ctrl held it fits
  // the widths instead.
  connect(grid_.horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
    if (QApplication::keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) {
      SizeColumns();
      return;
    }
    const QModelIndex current = grid_.currentIndex();
    // SortByColumn works on the current cell's field, so the clicked column becomes current first.
    // Row 0 is used when no cell is current.
    grid_.setCurrentIndex(model_.index(std::max(current.row(), 0), section));
    SortByColumn();
  });
}

// With no current cell, column 0 is used. The shown field's Index selects the table's own field,
// so edits go to the table. Gives null when the table is closed or the column has no field.
TkmField* TkmGridCommands::CurrentField() const {
  if (!table_.Active()) return nullptr;
  const QModelIndex current = grid_.currentIndex();
  const TkmField* shown = model_.FieldOf(current.isValid() ? current.column() : 0);
  return shown != nullptr ? &table_.Field(shown->Index()) : nullptr;
}

bool TkmGridCommands::CurrentIsBlob() const {
  const TkmField* field = CurrentField();
  if (field == nullptr) return false;
  // A memo that holds bytes rather than text goes to a file as well.
  return Blocked(field->FieldClass()) ||
         (field->FieldClass() == TkmFieldClass::kMemo && !table_.MemoIsText(*field));
}

bool TkmGridCommands::CurrentIsSortable() const {
  const TkmField* field = CurrentField();
  // Calculated fields are refused, and so is any class outside the list below.
  if (field == nullptr || field->Calculated()) return false;
  const TkmFieldClass c = field->FieldClass();
  return c == TkmFieldClass::kString || c == TkmFieldClass::kWideString || IsNumberClass(c) ||
         c == TkmFieldClass::kDate || c == TkmFieldClass::kDateTime;
}

// A record that is being edited blocks ordering and recalling.
bool TkmGridCommands::Browsing() const { return table_.Active() && !table_.IsEditing(); }

bool TkmGridCommands::CanPaste() const {
  const TkmField* field = CurrentField();
  if (field == nullptr || !table_.CanModify() || field->readOnly || field->Calculated()) return false;
  // A BLOB needs no clipboard text, because its data comes from a file.
  if (CurrentIsBlob()) return true;
  return QApplication::clipboard()->mimeData() != nullptr && QApplication::clipboard()->mimeData()->hasText();
}

QString TkmGridCommands::TableFolder() const { return QFileInfo(Q(table_.FullPath())).absolutePath(); }

// ExbAbort is swallowed silently and any other std::exception is shown as an error. Exceptions of
// other types still propagate.
void TkmGridCommands::Run(const std::function<void()>& work) {
  try {
    work();
  } catch (const ExbAbort&) {
  } catch (const std::exception& e) {
    Messages().Error(Q(e.what()));
  }
}

// ---------------------------------------------------------------- copy and paste

void TkmGridCommands::Copy() {
  TkmField* field = CurrentField();
  if (field == nullptr) return;
  if (!CurrentIsBlob()) {
    Run([&] { QApplication::clipboard()->setText(Q(field->Text())); });
    return;
  }
  // A null BLOB asks nothing and writes nothing. QSaveFile writes to a temporary file and replaces
  // the target only on commit, so a failed write leaves an existing file intact.
  Run([&] {
    if (field->IsNull()) return;
    const QString file = chooseFile_(AppQText("kmSaveBlob", "Save BLOB (") + Q(field->Name()) + QLatin1Char(')'),
                                     TableFolder(), true);
    if (file.isEmpty()) return;
    const std::string bytes = table_.CreateBlobStream(*field, TkmBlobMode::kRead)->ReadAll();
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0 ||
        !out.commit()) {
      Messages().Error(file + QLatin1Char('\n') + out.errorString());
    }
  });
}

// Copies visible columns in grid order, joined by tabs. BLOB-like and byte-holding memo columns
// are skipped entirely, so values A, a graphic and 7 copy as "A\t7".
void TkmGridCommands::CopyRecord() {
  if (!table_.Active()) return;
  Run([&] {
    QStringList values;
    for (int c = 0; c < model_.columnCount(); ++c) {
      const TkmField* shown = model_.FieldOf(c);
      if (shown == nullptr || Blocked(shown->FieldClass())) continue;
      const TkmField& field = table_.Field(shown->Index());
      if (field.FieldClass() == TkmFieldClass::kMemo && !table_.MemoIsText(field)) continue;
      values << Q(field.Text());
    }
    QApplication::clipboard()->setText(values.join(QLatin1Char('\t')));
  });
}

void TkmGridCommands::Paste() {
  TkmField* field = CurrentField();
  if (field == nullptr || !CanPaste()) return;
  const bool blob = CurrentIsBlob();
  const QString text = blob ? QString() : QApplication::clipboard()->text();
  // True only while this call has put the table into edit mode and the paste has not finished. An
  // exception from SetText or the stream, or a cancelled file dialog, leaves it true.
  bool started = false;
  Run([&] {
    if (!table_.IsEditing()) {
      table_.Edit();
      started = true;
    }
    if (!blob) {
      field->SetText(text.toStdString());
      started = false;  // the edit stays for the user to post
      return;
    }
    const QString file = chooseFile_(AppQText("kmLoadBlob", "Load BLOB (") + Q(field->Name()) + QLatin1Char(')'),
                                     TableFolder(), false);
    if (file.isEmpty()) return;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
      Messages().Error(file + QLatin1Char('\n') + in.errorString());
      return;
    }
    const QByteArray bytes = in.readAll();
    auto stream = table_.CreateBlobStream(*field, TkmBlobMode::kWrite);
    stream->Write(bytes.constData(), bytes.size());
    stream->Flush();
    started = false;
  });
  // A paste that came to nothing leaves the record as it was.
  if (started && table_.IsEditing()) Run([&] { table_.Cancel(); });
  // Emitted even when nothing was pasted.
  emit Changed();
}

// ---------------------------------------------------------------- order and columns

int TkmGridCommands::FindFieldTag(const TkmField& field) const {
  // Tries the plain field, then UPPER(field), then LOWER(field), each across all tags 1..TagCount.
  // A plain-field tag therefore wins over an earlier UPPER one. Gives 0 when no tag matches.
  const std::string name = UpperAscii(field.Name());
  for (const std::string& wanted : {name, "UPPER(" + name + ")", "LOWER(" + name + ")"}) {
    for (int n = 1; n <= table_.TagCount(); ++n)
      if (CompactKey(table_.TagExpression(n)) == wanted) return n;
  }
  return 0;
}

int TkmGridCommands::CreateFieldTag(const TkmField& field) {
  if (!table_.CanModify()) return 0;
  const std::string name = UpperAscii(field.Name());
  // Character fields are keyed as UPPER(NAME), so their order ignores case; every other type uses
  // the bare name.
  const std::string key = field.Def().sourceType == 'C' ? "UPPER(" + name + ")" : name;
  // The table name without its extension, upper-cased: "orders.dbf" gives "ORDERS".
  const std::string base = UpperAscii(QFileInfo(Q(table_.TableName())).completeBaseName().toStdString());

  // Where the tag goes: the table's own compound file when it has or is
  // meant to have one, else a file of one order beside the table, of the
  // kind the table's other index files are.
  std::string compound, single;
  if (table_.HasStructuralIndex()) {
    compound = base + (table_.HasProductionMdx() ? ".MDX" : ".CDX");
  } else if (table_.IsVfp()) {
    compound = base + ".CDX";
  } else if (table_.Handler() != nullptr && IsDbase4Family(table_.Handler()->Version())) {
    compound = base + ".MDX";
  } else if (!table_.IndexFiles().empty()) {
    const std::string first = table_.IndexFiles().front();
    const std::string ext = UpperAscii(QFileInfo(Q(first)).suffix().toStdString());
    // For example, a first index file "A.NTX" makes single ".NTX", so the tag goes into a new NTX
    // file.
    if (ext == "CDX" || ext == "MDX")
      compound = first;
    else
      single = "." + ext;
  } else {
    single = table_.IsFoxFamily() ? ".IDX" : ".NDX";
  }

  if (!compound.empty()) {
    const bool cdx = UpperAscii(QFileInfo(Q(compound)).suffix().toStdString()) == "CDX";
    QString text = AppQText("kmCreateCompound", "Create %s Compound Index for field %s?");
    // The first %s takes the index kind and the second the field name, in that order.
    text.replace(text.indexOf(QStringLiteral("%s")), 2, cdx ? QStringLiteral("FoxPro") : QStringLiteral("Dbase IV"));
    text.replace(text.indexOf(QStringLiteral("%s")), 2, Q(field.Name()));
    if (!Messages().Confirm(text)) return 0;
    // The tag is named after the field. Its number is looked up again afterwards, so 0 comes back
    // if it cannot be found.
    table_.CreateTag(compound, name, {}, "", key);
    return FindFieldTag(field);
  }

  // Only .IDX, .NTX and .NDX files can be made; for any other single-order extension no tag is
  // created and 0 is returned.
  const char* dialect = single == ".IDX" ? "FoxBase" : single == ".NTX" ? "Clipper" : single == ".NDX" ? "Dbase III" : nullptr;
  if (dialect == nullptr) return 0;
  const QString answer = askText_(AppQText("kmIndexForField", "Index for field %s").replace(QStringLiteral("%s"), Q(field.Name())),
                                  AppQText("kmIndexFileName", "%s Index File name:").replace(QStringLiteral("%s"), QLatin1String(dialect)),
                                  Q(name + single))
                             .trimmed();
  if (answer.isEmpty()) return 0;
  // The kind stays the one the table uses; only the name is the user's.
  const std::string fileBase = UpperAscii(QFileInfo(answer).completeBaseName().toStdString());
  if (fileBase.empty()) {
    Messages().Error(AppQText("kmIndexNameMissing", "Index file name missing"));
    return 0;
  }
  table_.CreateTag(fileBase + single, fileBase, {}, "", key);
  return FindFieldTag(field);
}

void TkmGridCommands::SortByColumn() { Order(true); }

bool TkmGridCommands::OrderByCurrentColumn() { return Order(false); }

// When the active tag already orders by this field, toggle drops the order (a second header click
// returns to natural order), and without toggle the call reports success without changing
// anything. Otherwise a matching tag is found or created. If creation is refused or fails, the
// order stays as it was and the call returns false.
bool TkmGridCommands::Order(bool toggle) {
  TkmField* field = CurrentField();
  if (field == nullptr || !CurrentIsSortable() || !Browsing()) return false;
  bool ordered = false;
  Run([&] {
    const int active = table_.ActiveTagNumber();
    // Compares against KeyField only, so the direction of the tag and any other parts of its key
    // are ignored.
    if (active > 0 && KeyField(table_.TagExpression(active)) == UpperAscii(field->Name())) {
      if (!toggle) {
        ordered = true;
        return;
      }
      table_.SetIndexName("");
    } else {
      int tag = FindFieldTag(*field);
      if (tag == 0) tag = CreateFieldTag(*field);
      if (tag == 0) return;
      table_.SetIndexName(table_.TagName(tag));
      ordered = true;
    }
    // After a change of order, the table moves to its first record.
    table_.First();
  });
  // Runs even when nothing changed or an error occurred, so the grid and marker show the table's
  // actual order.
  model_.Refresh();
  ShowSortMarker();
  emit Changed();
  return ordered;
}

void TkmGridCommands::NaturalOrder() {
  if (!Browsing()) return;
  // Clearing the tag name is skipped when no tag is active.
  Run([&] {
    if (table_.ActiveTagNumber() > 0) table_.SetIndexName("");
  });
  model_.Refresh();
  ShowSortMarker();
  emit Changed();
}

// Any error reading the active tag hides the marker instead of propagating. An error reading the
// direction shows ascending.
void TkmGridCommands::ShowSortMarker() {
  QHeaderView* header = grid_.horizontalHeader();
  int column = -1;
  try {
    const int active = table_.Active() ? table_.ActiveTagNumber() : 0;
    if (active > 0) {
      const std::string keyField = KeyField(table_.TagExpression(active));
      // Only the first column whose field matches the key gets the marker.
      for (int c = 0; c < model_.columnCount() && column < 0; ++c) {
        const TkmField* field = model_.FieldOf(c);
        if (field != nullptr && UpperAscii(field->Name()) == keyField) column = c;
      }
    }
  } catch (const std::exception&) {
    column = -1;
  }
  header->setSortIndicatorShown(column >= 0);
  if (column >= 0) {
    bool descending = false;
    try {
      descending = table_.ActiveTagDescending();
    } catch (const std::exception&) {
    }
    header->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  }
}

void TkmGridCommands::SizeColumns() {
  if (!table_.Active()) return;
  grid_.resizeColumnsToContents();
}

void TkmGridCommands::HideColumns() {
  // Any index order is dropped first, even when the dialog is then cancelled.
  NaturalOrder();
  if (!table_.Active()) return;
  const TkmField* field = CurrentField();
  if (!ChooseVisibleFields(table_, field != nullptr ? field->Index() : -1, grid_.window())) return;
  // The current row is read before Refresh and then reused to return to the same row in the
  // rebuilt model.
  const QModelIndex current = grid_.currentIndex();
  model_.Refresh();
  // Back to the column the user stood on (it stayed visible).
  for (int c = 0; field != nullptr && c < model_.columnCount(); ++c) {
    if (model_.FieldOf(c) != nullptr && model_.FieldOf(c)->Index() == field->Index()) {
      grid_.setCurrentIndex(model_.index(std::max(current.row(), 0), c));
      break;
    }
  }
  emit Changed();
}

// ---------------------------------------------------------------- selected rows

std::vector<int64_t> TkmGridCommands::SelectedRecords() const {
  std::vector<int64_t> records;
  if (!table_.Active()) return records;
  QModelIndexList rows = grid_.selectionModel()->selectedRows();
  if (rows.isEmpty() && grid_.currentIndex().isValid()) rows << grid_.currentIndex();
  for (const QModelIndex& row : rows) {
    const QVariant record = model_.data(model_.index(row.row(), 0), TkmGridModel::kRecordRole);
    if (record.isValid()) records.push_back(record.toLongLong());
  }
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  return records;
}

// Moves the table's current record through each selected record and leaves it on the highest. Only
// deleted records are recalled. An error stops the loop at that record, and the recalls made
// before it stay.
void TkmGridCommands::RecallSelected() {
  if (!Browsing() || !table_.CanModify()) return;
  const std::vector<int64_t> records = SelectedRecords();
  Run([&] {
    for (int64_t record : records) {
      table_.SetRecNo(record);
      if (table_.IsDeleted()) table_.Recall();
    }
  });
  model_.Refresh();
  emit Changed();
}

}  // namespace kelmora
