/*
 * Shows and edits a table's field list and applies it, either to the open table or to a new file.
 * TkmStructModel exposes the rows of a TxbStructureEditor, which accepts or refuses each value.
 * TkmStructDelegate filters typing in each cell, and TkmStructGrid moves on with Enter. TfmStruct
 * owns the editor and wires buttons, shortcuts and the table type box to it; after each editor
 * change it resets the model, reselects a cell and recomputes the buttons. ModifyDbf closes the
 * table, restructures the file under a progress display, reopens the table and swaps in a fresh
 * editor. CreateDbf writes a new file, and the print and PDF paths render the model as HTML.
 */
#include "app/struct_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QVBoxLayout>
#include <filesystem>

#include "app/message_box.h"
#include "app/named.h"
#include "app/progress.h"
#include "app/qt_texts.h"
#include "app/tool_questions.h"
#include "dataset/table_create.h"
#include "dataset/xb_table.h"
#include "engine/file/errors.h"
#include "engine/handler/fox.h"
#include "engine/values/locale.h"
#include "tools/restructure.h"
#include "tools/structure_editor.h"

namespace kelmora {

namespace {

// Q and S convert between std::string and QString using Qt's UTF-8 conversions.
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// The column order of the model and grid; kColumns is their count (4), used as columnCount and as
// one past the last column.
enum Column { kName, kType, kWidth, kDecimals, kColumns };

// Keeps each cell's editor to what its column takes while the user types.
class TkmStructDelegate : public QStyledItemDelegate {
 public:
  // editor: the dialog's, which a Modify replaces.
  TkmStructDelegate(const std::unique_ptr<TxbStructureEditor>& editor, QObject* parent)
      : QStyledItemDelegate(parent), editor_(editor) {}

  // Each cell gets a frameless QLineEdit. The name column allows 10 characters, upper-cased and
  // passed through FilterFieldName on every keystroke. The type column allows one letter from the
  // editor's types. Width and decimals take digits only.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    switch (index.column()) {
      case kName:
        edit->setMaxLength(10);
        // The text is rewritten only when filtering changed it, so ordinary typing keeps the
        // cursor and undo history untouched.
        QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& typed) {
          const QString kept = Q(FilterFieldName(S(typed.toUpper())));
          if (kept == typed) return;
          // The cursor moves back by the number of characters removed, clamped at 0 and at the new
          // length; e.g. 6 typed, 5 kept, cursor at 4 gives 3.
          const int cursor = std::max(0, edit->cursorPosition() - static_cast<int>(typed.size() - kept.size()));
          edit->setText(kept);
          edit->setCursorPosition(std::min(cursor, static_cast<int>(kept.size())));
        });
        break;
      case kType: {
        edit->setMaxLength(1);
        // The editor's type letters with "F" appended; the tooltip drops that last letter again
        // with chopped(1).
        const QString types = Q(editor_->Types()) + QStringLiteral("F");
        QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, types](const QString& typed) {
          QString kept = typed.toUpper();
          // With one character allowed, a typed "f" becomes "F" and then "N". Any other letter is
          // kept upper-cased only if it is among the types, otherwise the cell is emptied.
          if (kept == QStringLiteral("F")) kept = QStringLiteral("N");
          if (!kept.isEmpty() && !types.contains(kept)) kept.clear();
          if (kept != typed) edit->setText(kept);
        });
        edit->setToolTip(AppQText("kmStructTypes", "Types: %s").replace(QStringLiteral("%s"), types.chopped(1)));
        break;
      }
      default:
        // 0 to 3 digits, so 0–999 or empty; an empty value reaches setData and is refused there as
        // not a number.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,3}")), edit));
        break;
    }
    (void)option;
    return edit;
  }

 private:
  // A reference to the dialog's unique_ptr rather than to the editor, so cells opened after
  // ModifyDbf replaces the editor read the new one's types. The delegate belongs to the grid, a
  // child of the dialog, so the reference stays valid while the delegate is alive.
  const std::unique_ptr<TxbStructureEditor>& editor_;
};

// Relies on the enum values matching positions in DbfFamilyNames, as the type combo box does.
QString FamilyCaption(TCreateDbfType family) { return Q(DbfFamilyNames()[static_cast<size_t>(family)]); }

}  // namespace

// ---------------------------------------------------------------- model

TkmStructModel::TkmStructModel(TxbStructureEditor& editor, bool readOnly, QObject* parent)
    : QAbstractTableModel(parent), editor_(&editor), readOnly_(readOnly) {}

// The pointer swap sits inside a reset so views drop every index that referred to the old editor's
// rows.
void TkmStructModel::Reload(TxbStructureEditor& editor) {
  beginResetModel();
  editor_ = &editor;
  endResetModel();
}

// A flat table: only the invisible root has rows, one per editor row.
int TkmStructModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : editor_->Count(); }

int TkmStructModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant TkmStructModel::data(const QModelIndex& index, int role) const {
  // Rows past the editor's count yield nothing rather than reading out of range.
  if (!index.isValid() || index.row() >= editor_->Count()) return {};
  const TxbStructRow& r = editor_->Rows()[static_cast<size_t>(index.row())];
  // Width and decimals (columns from kWidth on) are right-aligned; the other columns use the
  // view's default.
  if (role == Qt::TextAlignmentRole)
    return index.column() >= kWidth ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  switch (index.column()) {
    case kName: return Q(r.name);
    // A row of type '*' shows an empty type. Its width and decimals are blank only while zero; a
    // nonzero value still shows.
    case kType: return r.type == '*' ? QString() : QString(QLatin1Char(r.type));
    case kWidth: return r.type == '*' && r.width == 0 ? QVariant(QString()) : QVariant(r.width);
    case kDecimals: return r.type == '*' && r.decimals == 0 ? QVariant(QString()) : QVariant(r.decimals);
    default: return {};
  }
}

QVariant TkmStructModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Rows are numbered from 1 in the vertical header.
  if (orientation == Qt::Vertical) return section + 1;
  switch (section) {
    case kName: return AppQText("kmStructField", "Field");
    case kType: return AppQText("kmStructType", "Type");
    case kWidth: return AppQText("kmStructSize", "Field Size");
    case kDecimals: return AppQText("kmStructDecimal", "Decimal");
    default: return {};
  }
}

Qt::ItemFlags TkmStructModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  // Nothing is editable in read-only mode; the constructor also removes every edit trigger there.
  if (!readOnly_ && index.isValid()) f |= Qt::ItemIsEditable;
  return f;
}

// Each editor setter returns why a value was refused, or an empty string when it was taken. Names
// are upper-cased first, and a type passes only its first letter, upper-cased. An empty type is
// dropped without any signal, so the previous hint stays.
bool TkmStructModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || readOnly_) return false;
  const QString text = value.toString().trimmed();
  std::string why;
  switch (index.column()) {
    case kName: why = editor_->SetName(index.row(), S(text.toUpper())); break;
    case kType:
      if (text.isEmpty()) return false;
      why = editor_->SetType(index.row(), text.at(0).toUpper().toLatin1());
      break;
    case kWidth:
    case kDecimals: {
      bool ok = false;
      // Empty or non-numeric text, e.g. "" or "1a", fails toInt and gets the fixed message; "12"
      // gives 12.
      const int n = text.toInt(&ok);
      if (!ok) {
        why = "A number is needed here.";
        break;
      }
      why = index.column() == kWidth ? editor_->SetWidth(index.row(), n) : editor_->SetDecimals(index.row(), n);
      break;
    }
    default: return false;
  }
  // Emitted for every handled edit, even a successful one, so the dialog clears its hint and
  // recomputes the buttons. The Modify button depends on whether the editor has changed.
  emit Refused(Q(why));
  if (!why.empty()) return false;
  // A type brings its width and decimals: the whole row may change.
  emit dataChanged(this->index(index.row(), 0), this->index(index.row(), kColumns - 1));
  return true;
}

// ---------------------------------------------------------------- grid

void TkmStructGrid::NextColumn() {
  // Moves one column right; after the last column it wraps to column 0 of the next row. On the
  // last row it wraps to column 0 of that same row, e.g. (last, 3) goes to (last, 0).
  const QModelIndex at = currentIndex();
  if (!at.isValid()) return;
  int row = at.row(), column = at.column() + 1;
  if (column >= model()->columnCount()) {
    column = 0;
    if (row + 1 < model()->rowCount()) ++row;
  }
  setCurrentIndex(model()->index(row, column));
}

// Only a plain Enter outside editing is taken here. During editing the delegate handles Enter, and
// closeEditor does the move.
void TkmStructGrid::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier &&
      state() != QAbstractItemView::EditingState) {
    NextColumn();
    return;
  }
  QTableView::keyPressEvent(event);
}

void TkmStructGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // The base call first ends editing and commits the value; only an Enter-ended edit moves on, and
  // Escape or Tab does not.
  QTableView::closeEditor(editor, hint);
  // Enter in a cell takes the value and goes on to the next column.
  if (hint == QAbstractItemDelegate::SubmitModelCache) NextColumn();
}

// ---------------------------------------------------------------- dialog

TfmStruct::TfmStruct(TxbTable* table, bool readOnly, const QString& folder, QWidget* parent)
    : QDialog(parent), table_(table && table->Active() ? table : nullptr), readOnly_(readOnly), folder_(folder) {
  // table_ keeps only an active table. With one, the editor reads its structure, and folder_
  // becomes the table's own directory, so the folder argument matters only for a new table.
  setObjectName(QStringLiteral("TfmStruct"));
  if (table_ != nullptr) {
    TxbFox& handler = *table_->Handler();
    editor_ = std::make_unique<TxbStructureEditor>(handler);
    containerBound_ = handler.IsContainerMember();
    folder_ = Q(std::filesystem::path(table_->FullPath()).parent_path().string());
  } else {
    // A new table always starts in the VFP3 family, and it is never read-only, since nothing
    // exists yet to protect.
    editor_ = std::make_unique<TxbStructureEditor>(TCreateDbfType::VFP3);
    readOnly_ = false;
  }
  setWindowTitle(AppQText("kmStructCaption", "Structure of %s").replace(QStringLiteral("%s"), TitleName()));

  cboDbfType = Named(new QComboBox(this), "cboDbfType");
  for (const std::string& name : DbfFamilyNames()) cboDbfType->addItem(Q(name));
  // Set before the currentIndexChanged connection below, so this does not call SetFamily.
  cboDbfType->setCurrentIndex(static_cast<int>(editor_->Family()));
  auto* typeLabel = new QLabel(AppQText("kmStructTableType", "&Table type:"), this);
  typeLabel->setBuddy(cboDbfType);

  model_ = new TkmStructModel(*editor_, readOnly_, this);
  grdStruct = Named(new TkmStructGrid(this), "grdStruct");
  grdStruct->setModel(model_);
  // Given the unique_ptr itself, not the editor, so it follows editor replacements.
  grdStruct->setItemDelegate(new TkmStructDelegate(editor_, grdStruct));
  grdStruct->setSelectionBehavior(QAbstractItemView::SelectItems);
  grdStruct->setSelectionMode(QAbstractItemView::SingleSelection);
  grdStruct->setTabKeyNavigation(false);
  // AnyKeyPressed lets typing on a selected cell start editing it at once.
  grdStruct->setEditTriggers(readOnly_ ? QAbstractItemView::NoEditTriggers
                                       : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                             QAbstractItemView::AnyKeyPressed);
  const QFontMetrics metrics = fontMetrics();
  QHeaderView* header = grdStruct->horizontalHeader();
  header->setSectionResizeMode(kName, QHeaderView::Stretch);
  for (int c : {kType, kWidth, kDecimals}) {
    header->setSectionResizeMode(c, QHeaderView::Interactive);
    // Each small column fits its header plus three average characters; e.g. a 60 px header and 7
    // px characters give 81 px. The name column takes the rest.
    grdStruct->setColumnWidth(c, metrics.horizontalAdvance(model_->headerData(c, Qt::Horizontal).toString()) +
                                     3 * metrics.averageCharWidth());
  }
  grdStruct->verticalHeader()->setDefaultSectionSize(metrics.height() + 8);
  grdStruct->setMinimumWidth(metrics.averageCharWidth() * 48);
  auto* gridLabel = new QLabel(AppQText("kmStructFields", "&Fields:"), this);
  gridLabel->setBuddy(grdStruct);

  // autoDefault is off so Enter never presses a default button; keyPressEvent decides what Enter
  // does.
  auto button = [this](const char* name, const char* key, const char* text, const char* icon) {
    auto* b = Named(new QPushButton(AppQText(key, text), this), name);
    b->setAutoDefault(false);
    if (icon) b->setIcon(QIcon::fromTheme(QString::fromLatin1(icon)));
    return b;
  };
  btnInsert = button("btnInsert", "kmStructInsert", "&Insert Field", "list-add");
  btnAdd = button("btnAdd", "kmStructAdd", "&Add Field", nullptr);
  btnDelete = button("btnDelete", "kmStructDelete", "De&lete Field", "list-remove");
  btnUp = button("btnUp", "kmStructUp", "Move &Up", "go-up");
  btnDown = button("btnDown", "kmStructDown", "Move Do&wn", "go-down");
  btnModify = button("btnModify", "kmStructModify", "&1 Modify DBF", "document-save");
  btnCreate = button("btnCreate", "kmStructCreate", "&2 Create DBF", "document-new");
  btnPrint = button("btnPrint", "kmStructPrint", "&3 Print Structure", "document-print");
  btnClose = button("btnClose", "kmStructClose", "&4 Close", "window-close");
  // actions()[0] and [1] are the print and PDF actions, in the order they were added.
  auto* printMenu = new QMenu(btnPrint);
  Named(printMenu->addAction(AppQText("kmStructPrintTo", "&Print...")), "mnuStructPrint");
  Named(printMenu->addAction(AppQText("kmStructPdf", "Save as P&DF...")), "mnuStructPdf");
  connect(printMenu->actions()[0], &QAction::triggered, this, [this] { PrintStructure(); });
  connect(printMenu->actions()[1], &QAction::triggered, this, [this] { SavePdfAs(); });
  btnPrint->setMenu(printMenu);

  // Shown only while ModifyDbf restructures the table.
  lblWait = Named(new QLabel(AppQText("kmWait", "Wait..."), this), "lblWait");
  lblWait->setVisible(false);
  lblHint = Named(new QLabel(this), "lblHint");
  lblHint->setWordWrap(true);
  // Two lines are reserved so a hint appearing or clearing does not shift the layout.
  lblHint->setMinimumHeight(2 * metrics.height());
  lblHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* top = new QHBoxLayout;
  top->addWidget(typeLabel);
  top->addWidget(cboDbfType);
  top->addStretch(1);
  top->addWidget(lblWait);

  auto* left = new QVBoxLayout;
  left->addLayout(top);
  left->addWidget(gridLabel);
  left->addWidget(grdStruct, 1);
  left->addWidget(lblHint);

  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {btnInsert, btnAdd, btnDelete, btnUp, btnDown}) buttons->addWidget(b);
  buttons->addSpacing(metrics.height());
  for (QPushButton* b : {btnModify, btnCreate, btnPrint}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(btnClose);

  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(buttons);

  // Tab goes from the type box to the grid, then through the buttons in their visual order.
  setTabOrder(cboDbfType, grdStruct);
  QWidget* previous = grdStruct;
  for (QPushButton* b : {btnInsert, btnAdd, btnDelete, btnUp, btnDown, btnModify, btnCreate, btnPrint, btnClose}) {
    setTabOrder(previous, b);
    previous = b;
  }

  // Keys of the grid: Insert adds a row before the current one, Ctrl+Delete
  // deletes it, Ctrl+Up and Ctrl+Down move it.
  auto key = [this](const QKeySequence& sequence, void (TfmStruct::*slot)()) {
    // WidgetShortcut fires only while the grid has focus. Each slot checks readOnly_ or its button
    // itself, so the keys do nothing in read-only mode.
    auto* shortcut = new QShortcut(sequence, grdStruct, nullptr, nullptr, Qt::WidgetShortcut);
    connect(shortcut, &QShortcut::activated, this, slot);
  };
  key(QKeySequence(Qt::Key_Insert), &TfmStruct::InsertField);
  key(QKeySequence(Qt::CTRL | Qt::Key_Delete), &TfmStruct::DeleteField);
  key(QKeySequence(Qt::CTRL | Qt::Key_Up), &TfmStruct::MoveUp);
  key(QKeySequence(Qt::CTRL | Qt::Key_Down), &TfmStruct::MoveDown);

  // Every edit result goes to the hint label; an empty reason clears it.
  connect(model_, &TkmStructModel::Refused, this, [this](const QString& why) {
    ShowHint(why);
    UpdateButtons();
  });
  // SetFamily may change the rows, so the model is reset. The previous cell is then reselected,
  // with -1 clamped to 0, and SelectRow ignores a row that no longer exists. Buttons are
  // recomputed because Modify needs the same family.
  connect(cboDbfType, &QComboBox::currentIndexChanged, this, [this](int index) {
    const QModelIndex at = grdStruct->currentIndex();
    editor_->SetFamily(static_cast<TCreateDbfType>(index));
    model_->RowsChanged();
    SelectRow(std::max(0, at.row()), std::max(0, at.column()));
    UpdateButtons();
  });
  connect(btnInsert, &QPushButton::clicked, this, &TfmStruct::InsertField);
  connect(btnAdd, &QPushButton::clicked, this, &TfmStruct::AddField);
  connect(btnDelete, &QPushButton::clicked, this, &TfmStruct::DeleteField);
  connect(btnUp, &QPushButton::clicked, this, &TfmStruct::MoveUp);
  connect(btnDown, &QPushButton::clicked, this, &TfmStruct::MoveDown);
  connect(btnModify, &QPushButton::clicked, this, [this] { ModifyDbf(); });
  connect(btnCreate, &QPushButton::clicked, this, [this] { CreateDbf(); });
  connect(btnClose, &QPushButton::clicked, this, &TfmStruct::reject);

  // The overwrite question is left to CreateDbf, which asks itself. Tests replace this through
  // SetSaveDialog.
  saveDialog_ = [this](const QString& start, const QString& filter) {
    return QFileDialog::getSaveFileName(this, AppQText("kmStructSaveCaption", "Create DBF"), start, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
  };
  // Tests replace this through SetPrintDialogRunner to avoid a modal dialog.
  runPrintDialog_ = [](QPrintDialog& dialog) { return dialog.exec() == QDialog::Accepted; };

  // Selects cell (0, 0); SelectRow does nothing when there are no rows.
  SelectRow(0);
  UpdateButtons();
  // The fields are what the dialog is for: arrow keys pressed at once move
  // in them instead of quietly changing the table type above.
  grdStruct->setFocus();
  // At least 600 by 420 pixels; e.g. 7 px characters give 602 px width.
  resize(std::max(86 * metrics.averageCharWidth(), 600), std::max(26 * metrics.height(), 420));
}

TfmStruct::~TfmStruct() = default;

QString TfmStruct::TitleName() const {
  // The table's file name without its folder, or UNTITLED for a new table; used in the title,
  // messages and file names.
  return table_ ? Q(std::filesystem::path(table_->FullPath()).filename().string()) : QStringLiteral("UNTITLED");
}

// -1 when the grid has no current cell.
int TfmStruct::CurrentRow() const {
  const QModelIndex at = grdStruct->currentIndex();
  return at.isValid() ? at.row() : -1;
}

void TfmStruct::SelectRow(int row, int column) {
  // Out-of-range rows are ignored, so callers may pass -1 or the row count unchecked.
  if (row < 0 || row >= model_->rowCount()) return;
  grdStruct->setCurrentIndex(model_->index(row, column));
}

void TfmStruct::ShowHint(const QString& text) { lblHint->setText(text); }

// Delete needs a current row and more than one field. Up is off on the first row and Down on the
// last. Modify also needs an open table outside a container, in its own family, with changes made.
void TfmStruct::UpdateButtons() {
  const bool edit = !readOnly_;
  const int row = CurrentRow();
  btnInsert->setEnabled(edit);
  btnAdd->setEnabled(edit);
  btnDelete->setEnabled(edit && row >= 0 && editor_->Count() > 1);
  btnUp->setEnabled(edit && row > 0);
  btnDown->setEnabled(edit && row >= 0 && row + 1 < editor_->Count());
  // Modify changes the open table in its own family; another family makes a new table.
  const bool sameFamily = editor_->Family() == editor_->TableFamily();
  btnModify->setEnabled(edit && table_ != nullptr && table_->Active() && !containerBound_ && sameFamily &&
                        editor_->Changed());
  // The tooltip explains a disabled Modify only when the family differs; otherwise it is cleared.
  if (table_ != nullptr && !sameFamily)
    btnModify->setToolTip(AppQText("kmStructOtherFamily", "The table keeps its own type; Create DBF makes a new one."));
  else
    btnModify->setToolTip(QString());
}

// Checked because the Insert key reaches here too. The new field goes before the current row, or
// at 0 when none is current. The editor returns the row it created, which is then selected.
void TfmStruct::InsertField() {
  if (!btnInsert->isEnabled()) return;
  const int row = editor_->Insert(std::max(0, CurrentRow()));
  model_->RowsChanged();
  SelectRow(row);
  grdStruct->setFocus();
  UpdateButtons();
}

// Appends after the last row; Insert at Count() adds at the end.
void TfmStruct::AddField() {
  if (!btnAdd->isEnabled()) return;
  const int row = editor_->Insert(editor_->Count());
  model_->RowsChanged();
  SelectRow(row);
  grdStruct->setFocus();
  UpdateButtons();
}

// The editor's reason is shown, and an empty one clears the hint. The same row index stays
// selected, or the new last row; with no rows left, min gives -1 and nothing is selected.
void TfmStruct::DeleteField() {
  const int row = CurrentRow();
  if (readOnly_ || row < 0) return;
  const std::string why = editor_->Delete(row);
  ShowHint(Q(why));
  model_->RowsChanged();
  SelectRow(std::min(row, editor_->Count() - 1));
  UpdateButtons();
}

void TfmStruct::MoveUp() {
  // The column is kept so the cursor stays in the same column on the moved row. A false return
  // from the editor leaves everything untouched.
  const int row = CurrentRow(), column = std::max(0, grdStruct->currentIndex().column());
  if (readOnly_ || !editor_->MoveUp(row)) return;
  model_->RowsChanged();
  SelectRow(row - 1, column);
  UpdateButtons();
}

void TfmStruct::MoveDown() {
  const int row = CurrentRow(), column = std::max(0, grdStruct->currentIndex().column());
  if (readOnly_ || !editor_->MoveDown(row)) return;
  model_->RowsChanged();
  SelectRow(row + 1, column);
  UpdateButtons();
}

// Relative index file names are checked against DatabaseName. The list is rewritten only if some
// file is missing. Failures are reported, not thrown, so the table may stay closed; ModifyDbf
// checks Active afterwards.
void TfmStruct::Reopen() {
  try {
    // Index files that went with dropped tags are no longer there to open.
    std::vector<std::string> files;
    for (const std::string& f : table_->IndexFiles()) {
      const std::filesystem::path p = std::filesystem::path(f).is_absolute()
                                          ? std::filesystem::path(f)
                                          : std::filesystem::path(table_->DatabaseName()) / f;
      if (std::filesystem::exists(p)) files.push_back(f);
    }
    if (files != table_->IndexFiles()) table_->SetIndexFiles(files);
    table_->Open();
  } catch (const std::exception& e) {
    Messages().Error(AppQText("kmOpenError", "Unable to open the table:") + QLatin1Char('\n') +
                     Q(table_->FullPath()) + QLatin1Char('\n') + Q(e.what()));
  }
}

// UpdateButtons runs first so a direct call, e.g. from a test, sees the same checks as a click.
bool TfmStruct::ModifyDbf() {
  UpdateButtons();
  if (!btnModify->isEnabled()) return false;
  const auto fail = [](const std::string& message) {
    Messages().Error(AppQText("kmModifyError", "DBF modification error:") + QLatin1Char('\n') + Q(message));
    return false;
  };
  // Incomplete names what is still missing; empty means the structure can be built.
  if (const std::string missing = editor_->Incomplete(); !missing.empty()) return fail(missing);
  const std::vector<TxbFieldPlan> plan = editor_->Plan();
  TxbToolRun run;
  // The password and index file names are read now, while the table is still open; it is closed
  // before restructuring.
  run.password = table_->Handler()->ReadPassword();
  for (const std::string& f : table_->IndexFiles()) run.indexFiles.push_back(f);
  const std::string path = table_->FullPath();

  // The tags that go with deleted fields, said before anything changes.
  try {
    // A pending record edit is cancelled before tags are checked or the file closed.
    // ExpandMessageText expands the markers in the question.
    if (table_->IsEditing()) table_->Cancel();
    const std::vector<TxbTagFailure> dropped = TagsDroppedByPlan(*table_->Handler(), plan);
    if (!dropped.empty()) {
      QString list;
      for (const TxbTagFailure& d : dropped)
        list += QStringLiteral("    %1 (%2): %3\n")
                    .arg(Q(d.tag), Q(std::filesystem::path(d.file).filename().string()), Q(d.message));
      const QString question = AppQText("kmStructDropTags",
                                        "These index tags use deleted fields and will be dropped:#13%1#13"
                                        "Change the structure of %2?")
                                   .arg(list, TitleName());
      if (!Messages().Confirm(ExpandMessageText(question))) return false;
    }
  } catch (const std::exception& e) {
    // Failures up to here happen before the table is closed, so there is nothing to reopen.
    return fail(e.what());
  }

  // The questions object also records whether the user stopped the run, which tells a stop apart
  // from an error.
  TkmToolQuestions questions;
  run.questions = &questions;
  TxbRestructureResult result;
  bool done = false;
  lblWait->setVisible(true);
  try {
    // The table is closed so RestructureTable can work on the file at path. RunWithProgress
    // returns false when cancelled.
    table_->Close();
    const QString caption =
        AppQText("kmRestructuring", "Changing the structure of %s").replace(QStringLiteral("%s"), TitleName());
    done = RunWithProgress(this, caption, [&](const TkmProgress& progress) {
      run.progress = ToolProgress(progress);
      result = RestructureTable(path, plan, run);
    });
  } catch (const std::exception& e) {
    // After any failure the table is reopened first, then the message is chosen: a stop gets an
    // information note, anything else the error.
    lblWait->setVisible(false);
    Reopen();
    if (questions.Stopped()) {
      Messages().Information(AppQText("kmStructStopped", "The structure was not changed."));
      return false;
    }
    return fail(e.what());
  }
  lblWait->setVisible(false);
  Reopen();
  // Reopen may have failed, which leaves the table inactive; that counts as not changed too.
  if (!done || !table_->Active()) return false;  // cancelled: the table is as it was

  // The grid shows the structure the table has now.
  editor_ = std::make_unique<TxbStructureEditor>(*table_->Handler());
  model_->Reload(*editor_);
  cboDbfType->setCurrentIndex(static_cast<int>(editor_->Family()));
  SelectRow(0);
  UpdateButtons();

  // One line per dropped tag, then counts of blanked, unconverted and cut values; the box appears
  // only when there is something to report.
  QStringList notes;
  for (const TxbTagFailure& d : result.droppedTags) notes << Q(d.Text());
  if (!result.blanked.empty())
    notes << AppQText("kmStructBlanked", "%1 values that did not fit were blanked.").arg(result.blanked.size());
  if (result.unconverted)
    notes << AppQText("kmStructUnconverted", "%1 values that did not read as their new type were left blank.")
                 .arg(result.unconverted);
  if (result.textsCut) notes << AppQText("kmStructCut", "%1 texts were cut to their new width.").arg(result.textsCut);
  ShowHint(AppQText("kmStructChanged", "The structure was changed: %1 records.").arg(result.records));
  if (!notes.isEmpty()) Messages().Information(notes.join(QLatin1Char('\n')));
  return true;
}

// The table's own code page is used when nonzero, otherwise the program's ANSI page; a new table
// always gets the ANSI page.
bool TfmStruct::CreateDbf() {
  const int codePage = table_ != nullptr && table_->CodePage() != 0 ? table_->CodePage() : EngineLocale().ansiCodePage;
  // The creator takes definition lines in the program's ANSI code page.
  const int linePage = EngineLocale().ansiCodePage;
  if (const std::string missing = editor_->Incomplete(linePage); !missing.empty()) {
    Messages().Error(AppQText("kmCreateError", "DBF creation error:") + QLatin1Char('\n') + Q(missing));
    return false;
  }
  const QString start = folder_.isEmpty() ? QDir::currentPath() : folder_;
  // The filter's "(*.dbf)" is widened to match upper-case names too; a translation without that
  // exact text stays unchanged.
  QString path = saveDialog_(start, AppQText("kmDbfFilter", "xBase Tables(*.dbf)").replace(
                                        QStringLiteral("(*.dbf)"), QStringLiteral("(*.dbf *.DBF)")));
  if (path.isEmpty()) return false;
  // "orders" becomes "orders.dbf", while "orders.old" keeps its suffix.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".dbf");
  const QFileInfo target(path);
  // The open table's own file is refused, compared case-insensitively on absolute paths.
  if (table_ != nullptr &&
      target.absoluteFilePath().compare(QFileInfo(Q(table_->FullPath())).absoluteFilePath(), Qt::CaseInsensitive) == 0) {
    Messages().Error(AppQText("kmSameName", "Error. Can not be saved with this name."));
    return false;
  }
  if (target.exists() &&
      !Messages().Confirm(ExpandMessageText(
          AppQText("kmOverwriteFile", "Overwrite the existing file:#13%s?").replace(QStringLiteral("%s"), path))))
    return false;
  try {
    TxbTableCreate create;
    // The folder is passed with a trailing slash and the file name separately.
    create.SetDatabaseName(S(target.absolutePath()) + "/");
    create.SetTableName(S(target.fileName()));
    create.SetDbfType(static_cast<TCreateDbfType>(cboDbfType->currentIndex()));
    create.SetCodePage(static_cast<uint16_t>(codePage));
    create.SetCreateFields(editor_->DefinitionLines(linePage));
    // Overwriting is allowed because the user was already asked above.
    create.SetAutoOverwrite(true);
    if (!create.CreateTable()) return false;
  } catch (const std::exception& e) {
    Messages().Error(AppQText("kmCreateError", "DBF creation error:") + QLatin1Char('\n') + Q(e.what()));
    return false;
  }
  // Recorded before accept() so CreatedFile() names the file once the dialog returns.
  created_ = target.absoluteFilePath();
  accept();
  return true;
}

// A heading, the type with the path and record count when known, then a bordered table of row
// numbers and model cells. The cells come from the model's data, so blanks match the grid. Window
// title, path, headers and cells are HTML-escaped.
QString TfmStruct::StructureHtml() const {
  QString html = QStringLiteral("<h2>%1</h2>").arg(windowTitle().toHtmlEscaped());
  QString facts = AppQText("kmStructFacts", "Type: %1").arg(FamilyCaption(editor_->Family()));
  if (table_ != nullptr) {
    facts += QStringLiteral("<br>") + Q(table_->FullPath()).toHtmlEscaped();
    if (table_->Active())
      facts += QStringLiteral("<br>") + AppQText("kmStructRecords", "Records: %1").arg(table_->Handler()->RecordCount());
  }
  html += QStringLiteral("<p>%1</p>").arg(facts);
  html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\"><tr><th>#</th>");
  for (int c = 0; c < kColumns; ++c)
    html += QStringLiteral("<th>%1</th>").arg(model_->headerData(c, Qt::Horizontal).toString().toHtmlEscaped());
  html += QStringLiteral("</tr>");
  for (int r = 0; r < model_->rowCount(); ++r) {
    html += QStringLiteral("<tr><td align=\"right\">%1</td>").arg(r + 1);
    for (int c = 0; c < kColumns; ++c)
      html += QStringLiteral("<td%1>%2</td>")
                  .arg(c >= kWidth ? QStringLiteral(" align=\"right\"") : QString(),
                       model_->data(model_->index(r, c)).toString().toHtmlEscaped());
    html += QStringLiteral("</tr>");
  }
  html += QStringLiteral("</table>");
  return html;
}

// The list is laid out with the dialog's font and printed to whatever printer was set up, paper or
// PDF.
void TfmStruct::Print(QPrinter& printer) {
  QTextDocument document;
  document.setDefaultFont(font());
  document.setHtml(StructureHtml());
  printer.setDocName(windowTitle());
  document.print(&printer);
}

void TfmStruct::PrintStructure() {
  // The document name is set before the dialog so a print-to-file output starts from
  // "<table>-structure".
  QPrinter printer(QPrinter::HighResolution);
  // Printing to a file proposes the table's name.
  printer.setDocName(QFileInfo(TitleName()).completeBaseName() + QStringLiteral("-structure"));
  QPrintDialog dialog(&printer, this);
  dialog.setWindowTitle(AppQText("kmStructPrintCaption", "Print Structure"));
  if (!runPrintDialog_(dialog)) return;
  Print(printer);
}

// Written through the same Print path. Success is judged only by a nonempty file existing
// afterwards.
bool TfmStruct::SavePdf(const QString& path) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  Print(printer);
  return QFileInfo(path).size() > 0;
}

void TfmStruct::SavePdfAs() {
  // Starts in folder_ or the current folder, named after the table, e.g. "orders.pdf" or
  // "UNTITLED.pdf".
  const QString start = (folder_.isEmpty() ? QDir::currentPath() : folder_) + QLatin1Char('/') +
                        QFileInfo(TitleName()).completeBaseName() + QStringLiteral(".pdf");
  const QString path = QFileDialog::getSaveFileName(this, AppQText("kmStructPdfCaption", "Save Structure as PDF"),
                                                    start, QStringLiteral("PDF (*.pdf)"));
  if (path.isEmpty()) return;
  if (!SavePdf(path)) Messages().Error(AppQText("kmPdfError", "Unable to write the file %s.").replace(QStringLiteral("%s"), path));
}

// A focused button with a menu (Print) opens the menu, and any other button is clicked. Other
// controls pass focus on. The grid takes its own Enter before it gets here.
void TfmStruct::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      if (button->menu() != nullptr)
        button->showMenu();
      else
        button->click();
    } else {
      focusNextChild();
    }
    return;
  }
  QDialog::keyPressEvent(event);
}

// Asks only when an editable open table has unapplied changes; a new table closes without asking.
void TfmStruct::reject() {
  if (!readOnly_ && table_ != nullptr && editor_->Changed() &&
      !Messages().Confirm(AppQText("kmStructDiscard", "The structure was changed but not saved. Close anyway?")))
    return;
  QDialog::reject();
}

}  // namespace kelmora
