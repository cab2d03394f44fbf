/*
 * Builds the find, "Index Filter" range and index-file dialogs on one base, TkmFindDialog. Each
 * constructor creates its widgets, lays them out and calls FinishLayout last. That call gives the
 * text and list widgets the grid's font, records the designed height and fixes the height of
 * dialogs that cannot be resized. On its first show a dialog is centred over the main window. A
 * resizable dialog asked to maximise instead toggles between its normal geometry and the screen's
 * full height.
 */
#include "app/find_dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>
#include <algorithm>

#include "app/form_texts.h"
#include "app/named.h"
#include "app/qt_texts.h"

namespace kelmora {
namespace {

// Returns the added button so that callers can, for example, make it the default.
QPushButton* AddButton(QDialogButtonBox* box, const char* name, const QString& text, QDialogButtonBox::ButtonRole role) {
  QPushButton* button = Named(box->addButton(text, role), name);
  KeepCaption(button);
  return button;
}

// OK and Cancel with their mnemonics, as every dialog here has them.
QDialogButtonBox* OkCancel(QDialog* dialog) {
  // Only rejected is connected here; each dialog connects accepted itself, so the range dialog can
  // send OK through its check.
  auto* box = new QDialogButtonBox(dialog);
  AddButton(box, "btnOK", AppQText("kmOK", "&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
  AddButton(box, "btnCancel", AppQText("kmCancel", "&Cancel"), QDialogButtonBox::RejectRole);
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return box;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text, QWidget* buddy = nullptr) {
  auto* label = Named(new QLabel(text, parent), name);
  // With a buddy, the label's mnemonic moves the focus to that widget.
  if (buddy != nullptr) label->setBuddy(buddy);
  KeepCaption(label);
  return label;
}

}  // namespace

// Finds the main window by its object name; null when no top-level widget has it.
QWidget* MainWindowWidget() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("TfmKelmora")) return w;
  }
  return nullptr;
}

QFont GridFont() {
  if (QWidget* main = MainWindowWidget()) {
    // The grid is found by its object name under the main window; without it the application font
    // is used.
    if (auto* grid = main->findChild<QTableView*>(QStringLiteral("xbGrd"))) return grid->font();
  }
  return QApplication::font();
}

// ---------------------------------------------------------------- shared look

TkmFindDialog::TkmFindDialog(const char* name, bool resizable, QWidget* parent)
    : QDialog(parent ? parent : MainWindowWidget()), resizable_(resizable) {
  setObjectName(QString::fromLatin1(name));
  // Only resizable dialogs get a maximise button, which changeEvent turns into the full-height
  // toggle.
  if (resizable_) setWindowFlag(Qt::WindowMaximizeButtonHint, true);
}

void TkmFindDialog::FinishLayout() {
  KeepCaption(this);
  ApplyFormTexts(this);
  const QFont grid = GridFont();
  // Only widgets that exist at this point get the grid font, so this must run after the layout is
  // built.
  for (QWidget* edit : findChildren<QWidget*>()) {
    if (qobject_cast<QLineEdit*>(edit) || qobject_cast<QPlainTextEdit*>(edit) || qobject_cast<QListWidget*>(edit) ||
        qobject_cast<QTableView*>(edit))
      edit->setFont(grid);
  }
  // adjustSize comes first so that designedHeight_ records the laid-out height.
  adjustSize();
  designedHeight_ = height();
  if (!resizable_) setFixedHeight(sizeHint().height());
}

void TkmFindDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centring happens only on the first show; later shows keep wherever the user moved the dialog.
  if (centred_) return;
  centred_ = true;
  // Over the main window, else over the screen the dialog is on.
  QWidget* main = MainWindowWidget();
  QRect over = main != nullptr && main->isVisible() ? main->frameGeometry()
                                                  : (screen() ? screen()->availableGeometry() : QRect());
  // With no visible main window and no screen the rect is invalid and the dialog is not moved.
  if (over.isValid()) {
    QRect frame = frameGeometry();
    frame.moveCenter(over.center());
    move(frame.topLeft());
  }
}

void TkmFindDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (!resizable_ || event->type() != QEvent::WindowStateChange) return;
  if (windowState() & Qt::WindowMaximized) {
    // Rows grow downwards; a dialog the whole screen wide only spreads
    // its columns. The state goes back to normal so that the window
    // manager leaves the geometry to us.
    QTimer::singleShot(0, this, [this] {
      setWindowState(windowState() & ~Qt::WindowMaximized);
      ToggleFullHeight();
    });
  }
}

// The first call saves the geometry and goes tall; the next call restores it.
void TkmFindDialog::ToggleFullHeight() {
  if (tall_) {
    tall_ = false;
    setGeometry(normal_);
    return;
  }
  normal_ = geometry();
  // Without a screen a 1024 by 768 area is assumed.
  const QRect work = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
  // Example: a work area 1040 high with a designed height of 300 gives a 1040-high dialog at the
  // work area's top. A work area 600 high with a designed height of 700 gives a 700-high dialog
  // centred on it, running past both edges. The width stays the same and the dialog is centred
  // across.
  const int height = work.height() >= designedHeight_ ? work.height() : designedHeight_;
  QRect tall(0, 0, width(), height);
  tall.moveCenter(work.center());
  if (work.height() >= designedHeight_) tall.moveTop(work.top());
  tall_ = true;
  setGeometry(tall);
}

// ---------------------------------------------------------------- Search

TfrmFindDBF::TfrmFindDBF(const QString& label, const QString& value, QWidget* parent)
    : TkmFindDialog("TfrmFindDBF", false, parent) {
  setWindowTitle(AppQText("kmFindCaption", "Search"));
  edit_ = Named(new QLineEdit(value, this), "edFindValue");
  auto* caption = Named(new QLabel(label + QLatin1Char(':'), this), "lblFindValue");
  caption->setBuddy(edit_);
  auto* buttons = OkCancel(this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(caption);
  layout->addWidget(edit_);
  layout->addWidget(buttons);
  const int em = fontMetrics().averageCharWidth();
  // At least 44 average characters wide and never under 300 pixels; an average character width of
  // 7 gives 308.
  setMinimumWidth(std::max(44 * em, 300));
  FinishLayout();
  edit_->selectAll();
  edit_->setFocus();
}

QString TfrmFindDBF::Value() const { return edit_->text(); }

QString AskFindValue(const QString& label, const QString& value, QWidget* parent) {
  TfrmFindDBF dialog(label, value, parent);
  // A cancel returns an empty string, the same as accepting an empty value.
  return dialog.exec() == QDialog::Accepted ? dialog.Value() : QString();
}

// ---------------------------------------------------------------- Index Filter

TfrmFilterDBF::TfrmFilterDBF(const QString& label, const QString& minimum, const QString& maximum, Check check,
                             QWidget* parent)
    : TkmFindDialog("TfrmFilterDBF", false, parent), check_(std::move(check)) {
  setWindowTitle(AppQText("kmRangeCaption", "Index Filter"));
  min_ = Named(new QLineEdit(minimum, this), "edMin");
  max_ = Named(new QLineEdit(maximum, this), "edMax");
  QString values = AppQText("kmRangeValues", "Values of %s:");
  // Every "%s" in the caption is replaced by the field's label.
  values.replace(QStringLiteral("%s"), label);
  auto* caption = Named(new QLabel(values, this), "lblValues");
  auto* form = new QFormLayout;
  form->addRow(Label(this, "lblMin", AppQText("kmRangeMin", "&Minimum:"), min_), min_);
  form->addRow(Label(this, "lblMax", AppQText("kmRangeMax", "Ma&ximum:"), max_), max_);
  auto* buttons = OkCancel(this);
  // OK runs through TryAccept, so the check can refuse it.
  connect(buttons, &QDialogButtonBox::accepted, this, &TfrmFilterDBF::TryAccept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(caption);
  layout->addLayout(form);
  layout->addWidget(buttons);
  const int em = fontMetrics().averageCharWidth();
  setMinimumWidth(std::max(44 * em, 300));
  FinishLayout();
  min_->selectAll();
  min_->setFocus();
}

QString TfrmFilterDBF::Minimum() const { return min_->text(); }
QString TfrmFilterDBF::Maximum() const { return max_->text(); }

void TfrmFilterDBF::TryAccept() {
  // A check result of 0 accepts (as does having no check), 2 sends the focus back to Maximum, and
  // any other value sends it back to Minimum.
  const int bad = check_ ? check_(min_->text(), max_->text()) : 0;
  if (bad == 0) {
    accept();
    return;
  }
  QLineEdit* edit = bad == 2 ? max_ : min_;
  edit->setFocus();
  edit->selectAll();
}

// ---------------------------------------------------------------- Select Index Files

TxBaseInd::TxBaseInd(const QStringList& available, const QStringList& selected, QWidget* parent)
    : TkmFindDialog("TxBaseInd", true, parent) {
  setWindowTitle(AppQText("kmIndexFilesCaption", "Select Index Files"));
  src_ = Named(new QListWidget(this), "SrcList");
  dst_ = Named(new QListWidget(this), "DstList");
  for (QListWidget* list : {src_, dst_}) {
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The buttons are re-evaluated on every selection change, though their state depends only on
    // the list counts.
    connect(list, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  }
  src_->addItems(available);
  dst_->addItems(selected);
  // Double-clicking works only in the available list.
  connect(src_, &QListWidget::itemDoubleClicked, this, [this] { MoveSelected(true); });

  auto button = [this](const char* name, const char* text, const char* hint) {
    auto* b = Named(new QPushButton(QString::fromLatin1(text), this), name);
    b->setToolTip(QString::fromLatin1(hint));
    // autoDefault is off so that Enter reaches OK rather than an arrow button.
    b->setAutoDefault(false);
    const int side = b->fontMetrics().height() * 2;
    // Near-square buttons: two line heights wide, or the button's hinted height when that is
    // larger.
    b->setFixedWidth(std::max(side, b->sizeHint().height()));
    return b;
  };
  add_ = button("IncludeBtn", ">", "Add the selected files");
  addAll_ = button("IncAllBtn", ">>", "Add all files");
  remove_ = button("ExcludeBtn", "<", "Remove the selected files");
  removeAll_ = button("ExAllBtn", "<<", "Remove all files");
  connect(add_, &QPushButton::clicked, this, [this] { MoveSelected(true); });
  connect(addAll_, &QPushButton::clicked, this, [this] { MoveAll(true); });
  connect(remove_, &QPushButton::clicked, this, [this] { MoveSelected(false); });
  connect(removeAll_, &QPushButton::clicked, this, [this] { MoveAll(false); });

  auto* middle = new QVBoxLayout;
  middle->addStretch(1);
  for (QPushButton* b : {add_, addAll_, remove_, removeAll_}) middle->addWidget(b);
  middle->addStretch(1);
  auto* lists = new QGridLayout;
  lists->addWidget(Label(this, "SrcLabel", AppQText("kmIndexFilesAvailable", "&Avialable Indexes:"), src_), 0, 0);
  lists->addWidget(Label(this, "DstLabel", AppQText("kmIndexFilesSelected", "&Selected Indexes:"), dst_), 0, 2);
  lists->addWidget(src_, 1, 0);
  lists->addLayout(middle, 1, 1);
  lists->addWidget(dst_, 1, 2);
  auto* buttons = OkCancel(this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(lists, 1);
  layout->addWidget(buttons);
  const int em = fontMetrics().averageCharWidth();
  // The starting size is 64 average characters (at least 440 pixels) by 18 lines (at least 300
  // pixels).
  resize(std::max(64 * em, 440), std::max(18 * fontMetrics().height(), 300));
  FinishLayout();
  UpdateButtons();
  src_->setFocus();
}

QStringList TxBaseInd::Available() const {
  QStringList names;
  for (int i = 0; i < src_->count(); ++i) names << src_->item(i)->text();
  return names;
}

QStringList TxBaseInd::Selected() const {
  QStringList names;
  for (int i = 0; i < dst_->count(); ++i) names << dst_->item(i)->text();
  return names;
}

void TxBaseInd::showEvent(QShowEvent* event) {
  TkmFindDialog::showEvent(event);
  // A name chosen already is not offered a second time.
  for (int i = src_->count() - 1; i >= 0; --i) {
    if (!dst_->findItems(src_->item(i)->text(), Qt::MatchFixedString | Qt::MatchCaseSensitive).isEmpty())
      delete src_->takeItem(i);
  }
  UpdateButtons();
}

void TxBaseInd::MoveSelected(bool toSelected) {
  if (toSelected) Move(src_, dst_, false);
  else Move(dst_, src_, false);
}

void TxBaseInd::MoveAll(bool toSelected) {
  if (toSelected) Move(src_, dst_, true);
  else Move(dst_, src_, true);
}

void TxBaseInd::Move(QListWidget* from, QListWidget* to, bool all) {
  int first = -1;
  QStringList moved;
  // From the end, so that the rows still to take keep their numbers; the
  // names arrive in the order they had.
  for (int i = from->count() - 1; i >= 0; --i) {
    if (!all && !from->item(i)->isSelected()) continue;
    first = i;
    moved.prepend(from->item(i)->text());
    delete from->takeItem(i);
  }
  // When nothing was moved the lists and the target's selection stay as they were.
  if (first < 0) return;
  to->clearSelection();
  for (const QString& name : moved) {
    // A name the target already holds is skipped, so it leaves both lists.
    if (!to->findItems(name, Qt::MatchFixedString | Qt::MatchCaseSensitive).isEmpty()) continue;
    to->addItem(name);
    to->item(to->count() - 1)->setSelected(true);
  }
  // The cursor stays where the first moved item was.
  if (from->count() > 0) {
    const int at = std::min(first, from->count() - 1);
    from->setCurrentRow(at);
    from->item(at)->setSelected(true);
  }
  UpdateButtons();
}

void TxBaseInd::UpdateButtons() {
  // Depends only on the counts, so an arrow stays enabled even when nothing is selected.
  add_->setEnabled(src_->count() > 0);
  addAll_->setEnabled(src_->count() > 0);
  remove_->setEnabled(dst_->count() > 0);
  removeAll_->setEnabled(dst_->count() > 0);
}

}  // namespace kelmora
