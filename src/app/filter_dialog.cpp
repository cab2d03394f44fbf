/*
 * Two modal filter dialogs. TfrmFilterDlg shows condition rows (field label, comparison, value and
 * and/or connector) held in a TkmConditionModel. A delegate edits the comparison and the connector
 * with combo boxes and keeps a handle on the open editor. A navigator inserts, copies, fills and
 * deletes rows, and OK or Next first write the open editor into the model and then accept, with
 * Next setting next_. TfrmFilterDlg2 edits the filter as plain text, loads and saves it as UTF-8
 * text files, and Text() returns it with every line break removed.
 */
#include "app/filter_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/form_texts.h"
#include "app/message_box.h"
#include "app/named.h"
#include "app/navigator.h"
#include "app/qt_texts.h"

namespace kelmora {
namespace {

using Btn = TxbNavigateBtn;

// The comparison and connector columns get fixed choices; every other column gets the empty list,
// which makes the delegate fall back to the standard editor.
const QStringList& PickList(int column) {
  static const QStringList kCriteria = {QStringLiteral("="),  QStringLiteral("<>"), QStringLiteral("<"),
                                        QStringLiteral(">"),  QStringLiteral("<="), QStringLiteral(">=")};
  static const QStringList kAndOr = {QStringLiteral("and"), QStringLiteral("or")};
  static const QStringList kNone;
  return column == TkmConditionModel::kCriteria ? kCriteria : column == TkmConditionModel::kAndOr ? kAndOr : kNone;
}

// Adds a button with its translated text to the box, names it and passes it to KeepCaption, so
// each dialog button is made the same way.
QPushButton* Button(QDialogButtonBox* box, const char* name, const char* key, const char* text,
                    QDialogButtonBox::ButtonRole role) {
  QPushButton* b = Named(box->addButton(AppQText(key, text), role), name);
  KeepCaption(b);
  return b;
}

}  // namespace

// ---------------------------------------------------------------- model

TkmConditionModel::TkmConditionModel(std::vector<TkmConditionRowView> rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(std::move(rows)) {}

int TkmConditionModel::rowCount(const QModelIndex& parent) const {
  // The model is a flat table, so any valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int TkmConditionModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant TkmConditionModel::data(const QModelIndex& index, int role) const {
  // Only the display and edit roles carry text; a row index past the end yields an empty value.
  if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  const TkmConditionRowView& row = rows_[static_cast<size_t>(index.row())];
  switch (index.column()) {
    case kLabel: return row.dispLabel;
    case kCriteria: return row.criteria;
    case kValue: return row.value;
    case kAndOr: return row.andOr;
    default: return {};
  }
}

QVariant TkmConditionModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Row headers number the rows from 1.
  if (orientation == Qt::Vertical) return section + 1;
  switch (section) {
    case kLabel: return AppQText("kmFiltFieldName", "Field Name");
    case kCriteria: return AppQText("kmFiltCondition", "Condition");
    case kValue: return AppQText("kmFiltValue", "Value");
    case kAndOr: return AppQText("kmFiltAndOr", "And/Or");
    default: return {};
  }
}

Qt::ItemFlags TkmConditionModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // The field label is fixed; the other three columns are editable.
  if (index.column() != kLabel) f |= Qt::ItemIsEditable;
  return f;
}

bool TkmConditionModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Edits to the label column, or in roles other than editing, are refused, in line with flags.
  if (!index.isValid() || role != Qt::EditRole || index.column() == kLabel) return false;
  TkmConditionRowView& row = rows_[static_cast<size_t>(index.row())];
  QString text = value.toString();
  switch (index.column()) {
    case kCriteria:
      // Only the comparisons the condition languages share.
      if (!PickList(kCriteria).contains(text.trimmed())) return false;
      // A value with blanks such as " <= " is stored trimmed; anything outside the six comparisons
      // returns false and leaves the row as it was.
      row.criteria = text.trimmed();
      break;
    case kValue:
      // Values are cut to 32 characters.
      row.value = text.left(32);
      break;
    case kAndOr:
      // The connector is stored in lower case, so " AND" becomes "and".
      text = text.trimmed().toLower();
      if (!PickList(kAndOr).contains(text)) return false;
      row.andOr = text;
      break;
    default:
      return false;
  }
  // Only accepted changes notify the view.
  emit dataChanged(index, index);
  return true;
}

void TkmConditionModel::InsertRow(int at, const TkmConditionRowView& row) {
  // Out-of-range positions are clamped: -3 inserts at the top, and anything past the end appends.
  at = std::clamp(at, 0, rowCount());
  beginInsertRows({}, at, at);
  rows_.insert(rows_.begin() + at, row);
  endInsertRows();
}

void TkmConditionModel::RemoveRow(int at) {
  // An index outside the rows is ignored.
  if (at < 0 || at >= rowCount()) return;
  beginRemoveRows({}, at, at);
  rows_.erase(rows_.begin() + at);
  endRemoveRows();
}

// The value goes through setData, so the 32-character cut applies and the change reaches the view.
void TkmConditionModel::SetValue(int row, const QString& value) { setData(index(row, kValue), value); }

// ---------------------------------------------------------------- delegate

// Pick lists for the condition and the connector, and a handle on the
// editor open now, so that OK can write it into its row.
class TfrmFilterDlg::Delegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = nullptr;
    // Columns with a pick list get a combo box; the label and value columns get the standard
    // editor.
    const QStringList& picks = PickList(index.column());
    if (!picks.isEmpty()) {
      auto* combo = new QComboBox(parent);
      combo->addItems(picks);
      editor = combo;
    } else {
      editor = QStyledItemDelegate::createEditor(parent, option, index);
    }
    // The editor is held in a QPointer, which turns null when Qt deletes it; the field is mutable
    // because createEditor is const.
    editor_ = editor;
    return editor;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      // A cell whose text is not in the list, such as an empty one, shows the first choice, and
      // committing then writes that choice.
      combo->setCurrentIndex(std::max(0, combo->findText(index.data().toString())));
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      model->setData(index, combo->currentText());
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }
  void Commit() {
    // An editor closed already waits for its deletion: nothing to write.
    if (QWidget* editor = editor_.data(); editor != nullptr && editor->isVisible()) {
      // commitData writes the editor's text through setModelData, and closeEditor then ends the
      // edit so the grid keeps no stale editor.
      emit commitData(editor);
      emit closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
  }

 private:
  mutable QPointer<QWidget> editor_;
};

// ---------------------------------------------------------------- SQL Filter

TfrmFilterDlg::TfrmFilterDlg(std::vector<TkmConditionRowView> rows, int current, QWidget* parent)
    : TkmFindDialog("TfrmFilterDlg", true, parent) {
  setWindowTitle(AppQText("kmFilterCaption", "SQL Filter"));
  model_ = new TkmConditionModel(std::move(rows), this);
  grid_ = Named(new QTableView(this), "grdFilt");
  grid_->setModel(model_);
  delegate_ = new Delegate(grid_);
  grid_->setItemDelegate(delegate_);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Any key press starts editing the current cell. Tab does not move between cells, and the grid's
  // keys are also watched by eventFilter.
  grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  grid_->setTabKeyNavigation(false);
  grid_->installEventFilter(this);

  nav_ = Named(new TxbNavigator(this), "navFilt");
  nav_->SetFlat(true);
  // Deleting asks no question; DeleteRow itself keeps the last row.
  nav_->SetConfirmDelete(false);
  nav_->SetVisibleButtons(NavButtons({Btn::xbFirst, Btn::xbPrior, Btn::xbNext, Btn::xbLast, Btn::xbInsert, Btn::xbEdit,
                                      Btn::xbDelete, Btn::xbPost, Btn::xbCancel}));
  nav_->SetLocateGrid(grid_);
  connect(nav_, &TxbNavigator::clicked, this, [this](TxbNavigateBtn button) {
    // A right click on insert reports itself first, then as a click.
    if (button == Btn::xbInsert) {
      // copied_ is set by the right-click handler, so the click that follows a copy does not also
      // insert a blank row; the flag is cleared after each insert click.
      if (!copied_) InsertRow(false);
      copied_ = false;
    }
    else if (button == Btn::xbEdit) TakeHiddenValue();
    else if (button == Btn::xbDelete) DeleteRow();
    else if (button == Btn::xbPost) CommitEdit();
  });
  // A right click inserts a copy of the current row.
  connect(nav_, &TxbNavigator::insertRightClicked, this, [this] {
    InsertRow(true);
    copied_ = true;
  });

  auto* box = new QDialogButtonBox(this);
  QPushButton* ok = Button(box, "btnOK", "kmFiltOk", "&1 OK", QDialogButtonBox::AcceptRole);
  Button(box, "btnCancel", "kmFiltCancel", "&2 Cancel", QDialogButtonBox::RejectRole);
  QPushButton* next = Button(box, "btnNext", "kmFiltNext", "&3 Next...", QDialogButtonBox::ActionRole);
  // OK is neither default nor auto-default, so Enter in the grid never accepts the dialog;
  // eventFilter uses Enter to move between columns instead.
  ok->setDefault(false);
  ok->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, [this] { Finish(false); });
  connect(next, &QPushButton::clicked, this, [this] { Finish(true); });
  // Cancel and Escape both end in reject, while OK and Next go through Finish.
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(nav_);
  layout->addWidget(grid_, 1);
  layout->addWidget(box);
  FinishLayout();

  grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
  const int em = grid_->fontMetrics().averageCharWidth();
  grid_->setColumnWidth(TkmConditionModel::kLabel, 20 * em);
  grid_->setColumnWidth(TkmConditionModel::kCriteria, 10 * em);
  grid_->setColumnWidth(TkmConditionModel::kValue, 32 * em);
  grid_->setColumnWidth(TkmConditionModel::kAndOr, 8 * em);
  grid_->horizontalHeader()->setStretchLastSection(true);
  // Wide enough for every column, high enough for a dozen rows.
  int width = grid_->verticalHeader()->sizeHint().width() + grid_->verticalScrollBar()->sizeHint().width() + 4;
  for (int c = 0; c < TkmConditionModel::kColumnCount; ++c) width += grid_->columnWidth(c);
  // Room is made for 4 to 12 rows: 20 rows still get room for 12, and 2 rows get room for 4.
  const int rowsShown = std::clamp(model_->rowCount(), 4, 12);
  const int height = grid_->horizontalHeader()->sizeHint().height() + rowsShown * grid_->verticalHeader()->defaultSectionSize() + 4;
  // The minimum size only steers adjustSize; resetting it afterwards lets the user shrink the
  // dialog again.
  grid_->setMinimumSize(width, height);
  adjustSize();
  grid_->setMinimumSize(0, 0);

  if (model_->rowCount() > 0) {
    // The starting row is clamped into range, and the cursor is put on its value cell.
    grid_->setCurrentIndex(model_->index(std::clamp(current, 0, model_->rowCount() - 1), TkmConditionModel::kValue));
  }
  grid_->setFocus();
}

void TfrmFilterDlg::InsertRow(bool copy) {
  // The open editor is written first, so its text lands in the row it was typed in and not in the
  // row the insertion shifts down.
  CommitEdit();
  const QModelIndex at = grid_->currentIndex();
  // With no current cell, the new row goes to the top.
  const int row = at.isValid() ? at.row() : 0;
  TkmConditionRowView fresh;
  // An empty grid gets a default row with no field.
  if (row < model_->rowCount()) {
    const TkmConditionRowView& source = model_->Rows()[static_cast<size_t>(row)];
    if (copy) {
      // A copy takes the whole row, comparison and value included.
      fresh = source;
    } else {
      // A row is a condition on a field, and its field cannot be typed:
      // the new row is for the field of the row it is inserted at.
      fresh.fieldNo = source.fieldNo;
      fresh.fieldName = source.fieldName;
      fresh.dispLabel = source.dispLabel;
      fresh.hiddenValue = source.hiddenValue;
    }
  }
  // The new row takes the current row's place, pushing that row down, and becomes current at its
  // value cell.
  model_->InsertRow(row, fresh);
  grid_->setCurrentIndex(model_->index(row, TkmConditionModel::kValue));
}

void TfrmFilterDlg::TakeHiddenValue() {
  CommitEdit();
  const QModelIndex at = grid_->currentIndex();
  if (!at.isValid()) return;
  // Copies the row's hidden value into its value cell and then moves one row down, wrapping from
  // the last row to the first: with 3 rows, row 2 goes on to row 0.
  model_->SetValue(at.row(), model_->Rows()[static_cast<size_t>(at.row())].hiddenValue);
  const int next = at.row() + 1 < model_->rowCount() ? at.row() + 1 : 0;
  grid_->setCurrentIndex(model_->index(next, at.column()));
}

void TfrmFilterDlg::DeleteRow() {
  const QModelIndex at = grid_->currentIndex();
  // The only remaining row is never deleted.
  if (!at.isValid() || model_->rowCount() <= 1) return;
  model_->RemoveRow(at.row());
  // The cursor stays at the same index, or moves to the new last row when the last one was
  // removed.
  grid_->setCurrentIndex(model_->index(std::min(at.row(), model_->rowCount() - 1), at.column()));
}

void TfrmFilterDlg::CommitEdit() { delegate_->Commit(); }

void TfrmFilterDlg::Finish(bool next) {
  CommitEdit();
  // next_ is set before accept, so it is already in place once the dialog has closed.
  next_ = next;
  accept();
}

bool TfrmFilterDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Navigator shortcuts take precedence over the grid's own keys.
    if (nav_->HandleShortcut(key)) return true;
    const QModelIndex at = grid_->currentIndex();
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && at.isValid()) {
      // Enter walks the row's columns, from the last back to the field.
      const int column = at.column() + 1 < TkmConditionModel::kColumnCount ? at.column() + 1 : TkmConditionModel::kLabel;
      grid_->setCurrentIndex(model_->index(at.row(), column));
      return true;
    }
    // (Keys of an open cell editor go to the editor, not here.)
    if (key->key() == Qt::Key_Escape) {
      // Escape on the grid cancels the whole dialog.
      reject();
      return true;
    }
  }
  // Other events, and keys not handled above, go to the base dialog's filter.
  return TkmFindDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- Edit SQL Filter

TfrmFilterDlg2::TfrmFilterDlg2(const QStringList& lines, int width, QWidget* parent)
    : TkmFindDialog("TfrmFilterDlg2", true, parent) {
  setWindowTitle(AppQText("kmFilter2Caption", "Edit SQL Filter"));
  memo_ = Named(new QPlainTextEdit(this), "memFilt");
  // The given lines become one text with one line each, and no wrapping keeps each of them on a
  // single screen line.
  memo_->setPlainText(lines.join(QLatin1Char('\n')));
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);

  auto* box = new QDialogButtonBox(this);
  QPushButton* load = Button(box, "btnLoad", "kmFiltLoad", "&3 Load", QDialogButtonBox::ActionRole);
  save_ = Button(box, "btnSave", "kmFiltSave", "&4 Save", QDialogButtonBox::ActionRole);
  QPushButton* ok = Button(box, "btnOK", "kmOK", "&OK", QDialogButtonBox::AcceptRole);
  Button(box, "btnCancel", "kmCancel", "&Cancel", QDialogButtonBox::RejectRole);
  ok->setAutoDefault(false);
  for (QPushButton* b : {load, save_}) b->setAutoDefault(false);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  const QString filter = AppQText("kmTextFiles", "Text Files (*.TXT *.txt)");
  connect(load, &QPushButton::clicked, this, [this, filter] {
    const QString path = QFileDialog::getOpenFileName(this, AppQText("kmLoadFilter", "Load filter"),
                                                      fileName_.isEmpty() ? QDir::currentPath() : fileName_, filter);
    if (!path.isEmpty()) LoadFile(path);
  });
  connect(save_, &QPushButton::clicked, this, [this, filter] {
    QFileDialog dialog(this, AppQText("kmSaveFilter", "Save filter"),
                       fileName_.isEmpty() ? QDir::currentPath() : fileName_, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix gets ".TXT".
    dialog.setDefaultSuffix(QStringLiteral("TXT"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) SaveFile(dialog.selectedFiles().front());
  });
  // Save is disabled while the text is empty.
  auto updateSave = [this] { save_->setEnabled(!memo_->document()->isEmpty()); };
  connect(memo_, &QPlainTextEdit::textChanged, this, updateSave);
  updateSave();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(memo_, 1);
  layout->addWidget(box);
  FinishLayout();
  // The dialog is at least the requested width and the layout's size hint wide, and at least
  // twelve text lines or 240 pixels high.
  resize(std::max(width, sizeHint().width()), std::max(12 * memo_->fontMetrics().height(), 240));
  memo_->setFocus();
}

QString TfrmFilterDlg2::Text() const {
  QString text = memo_->toPlainText();
  // Line breaks are dropped with no blank in their place: "a > 1" and "and b < 2" on two lines
  // become "a > 1and b < 2".
  text.remove(QLatin1Char('\r'));
  text.remove(QLatin1Char('\n'));
  return text;
}

bool TfrmFilterDlg2::LoadFile(const QString& path) {
  QFile file(path);
  // Text mode turns the file's line endings into '\n'. A file that cannot be opened leaves both
  // the text and fileName_ as they were.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    Messages().Error(path + QLatin1Char('\n') + file.errorString());
    return false;
  }
  // The content is read as UTF-8.
  memo_->setPlainText(QString::fromUtf8(file.readAll()));
  fileName_ = path;
  return true;
}

bool TfrmFilterDlg2::SaveFile(const QString& path) {
  // Written beside the old file and swapped in whole: a failed save
  // leaves the previous filter file as it was.
  QSaveFile file(path);
  const QByteArray bytes = memo_->toPlainText().toUtf8();
  // A short write counts as a failure, just like a failed open or commit.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(bytes) != bytes.size() || !file.commit()) {
    Messages().Error(path + QLatin1Char('\n') + file.errorString());
    return false;
  }
  // fileName_ changes only after a successful save, as it does after a successful load.
  fileName_ = path;
  return true;
}

}  // namespace kelmora
