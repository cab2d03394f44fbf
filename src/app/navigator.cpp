/*
 * Draws a row of record buttons that drives either a data set or, when none is set, the current
 * row of a table view. The constructor builds the buttons from kFacts, indexed by each button's
 * enum value, which is also its bit in a TxbNavigateBtns set. UpdateButtons recomputes the enabled
 * state from data set notifications through the Link observer, from grid model and selection
 * signals, and after each action. Clicks, right clicks and Ctrl shortcuts all go through
 * RunAction. RunAction blocks nested actions and turns exceptions into error messages before
 * dispatching to Act or ActRight.
 */
#include "app/navigator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QTableView>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "app/grid_model.h"
#include "app/icons.h"
#include "app/message_box.h"
#include "app/qt_texts.h"
#include "dataset/data_set.h"
#include "dataset/xb_table.h"

namespace kelmora {
namespace {

using Btn = TxbNavigateBtn;

// One entry per button, read through Facts or kFacts by the button's enum value. The caption and
// hint strings are the fallbacks passed to AppQText together with their keys.
struct ButtonFacts {
  const char* name;        // object name, as language files address it
  const char* icon;        // freedesktop icon name
  const char* captionKey;  // text keys
  const char* caption;
  const char* hintKey;
  const char* hint;
  const char* shortcut;  // the key after Ctrl; null: none
};

// Entries must stay in TxbNavigateBtn order because they are indexed by its value. Each shortcut
// is one character that ButtonOfKey compares with a Qt key code, which for these ASCII keys equals
// the character.
const ButtonFacts kFacts[kNavButtonCount] = {
    {"xbFirst", "go-top", "kmNavCapFirst", "Top", "kmNavFirst", "First record", "1"},
    {"xbPrior", "go-up", "kmNavCapPrior", "Up", "kmNavPrior", "Prior record", "2"},
    {"xbNext", "go-down", "kmNavCapNext", "Down", "kmNavNext", "Next record", "3"},
    {"xbLast", "go-bottom", "kmNavCapLast", "Bottom", "kmNavLast", "Last record", "4"},
    {"xbInsert", "list-add", "kmNavCapInsert", "New", "kmNavInsert", "Insert / Copy", "5"},
    {"xbEdit", "document-edit", "kmNavCapEdit", "Edit", "kmNavEdit", "Edit record", "6"},
    {"xbDelete", "edit-delete", "kmNavCapDelete", "Delete", "kmNavDelete", "Delete record", "7"},
    {"xbPost", "document-save", "kmNavCapPost", "Save", "kmNavPost", "Save record", "8"},
    {"xbCancel", "dialog-cancel", "kmNavCapCancel", "Cancel", "kmNavCancel", "Cancel edit", "9"},
    {"xbFind", "edit-find", "kmNavCapFind", "Find", "kmNavFind", "Find / Step", "0"},
    {"xbFilter", "view-filter", "kmNavCapFilter", "Filter", "kmNavFilter", "Filter / Hide", "-"},
    {"xbPrint", "document-print", "kmNavCapPrint", "Print", "kmNavPrint", "Print data", "="},
    {"xbRefresh", "view-refresh", "kmNavCapRefresh", "Refresh", "kmNavRefresh", "Refresh data", nullptr},
};

const ButtonFacts& Facts(Btn b) { return kFacts[static_cast<int>(b)]; }

// The buttons that change records: read-only mode hides them.
const TxbNavigateBtns kEditButtons = NavButtons({Btn::xbInsert, Btn::xbEdit, Btn::xbDelete, Btn::xbPost, Btn::xbCancel});

// xbFirst gives " (Ctrl+1)". xbRefresh has no shortcut and gives an empty string, which ApplyTexts
// relies on in its endsWith test.
QString ShortcutSuffix(Btn b) {
  const char* key = Facts(b).shortcut;
  return key ? QStringLiteral(" (Ctrl+") + QLatin1String(key) + QLatin1Char(')') : QString();
}

// The button a Ctrl+key presses ('1'..'9', '0', '-', '=').
std::optional<Btn> ButtonOfKey(int key) {
  // The first entry whose shortcut character matches wins; entries without a shortcut are skipped.
  for (int i = 0; i < kNavButtonCount; ++i) {
    const char* s = kFacts[i].shortcut;
    if (s != nullptr && key == s[0]) return static_cast<Btn>(i);
  }
  return std::nullopt;
}

// The unshifted key of the digit row, for keys typed with Shift held (on
// the common layouts Shift+5 arrives as '%', Shift+0 as ')', Shift+- as '_').
int UnshiftedKey(int key) {
  switch (key) {
    case Qt::Key_Percent: return Qt::Key_5;
    case Qt::Key_ParenRight: return Qt::Key_0;
    case Qt::Key_Underscore: return Qt::Key_Minus;
    default: return key;
  }
}

}  // namespace

// Each button sets the bit at its enum value. A duplicate sets the same bit again, and an empty
// list gives an empty set.
TxbNavigateBtns NavButtons(std::initializer_list<TxbNavigateBtn> buttons) {
  TxbNavigateBtns set;
  for (Btn b : buttons) set.set(static_cast<size_t>(b));
  return set;
}

// ---------------------------------------------------------------- button

TxbNavButton::TxbNavButton(TxbNavigateBtn index, QWidget* parent) : QToolButton(parent), index_(index) {
  // Right clicks are the button's second action, never a context menu.
  setContextMenuPolicy(Qt::PreventContextMenu);
  // Fixed vertically, so the row keeps the height of its buttons' hints.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The stored width takes part in sizeHint; updateGeometry tells the layout the hint changed.
void TxbNavButton::SetUniformWidth(int width) {
  uniformWidth_ = width;
  updateGeometry();
}

// The uniform width only widens a button: an own width of 48 with a uniform 40 gives 48.
QSize TxbNavButton::sizeHint() const {
  const QSize own = QToolButton::sizeHint();
  return {std::max(own.width(), uniformWidth_), own.height()};
}

// Lets the layout shrink a button to its icon plus two button margins, below the uniform width,
// when the row lacks room.
QSize TxbNavButton::minimumSizeHint() const {
  const QSize own = QToolButton::sizeHint();
  return {std::min(own.width(), iconSize().width() + 2 * style()->pixelMetric(QStyle::PM_ButtonMargin)), own.height()};
}

// Right presses are swallowed so the base class neither shows the button pressed nor starts a
// click. A left press records the modifiers held.
void TxbNavButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  clickModifiers_ = event->modifiers();
  QToolButton::mousePressEvent(event);
}

// The modifiers are stored before the base class emits clicked, so the constructor's click handler
// reads them through ClickModifiers; they are cleared afterwards. A right release counts only on
// an enabled button and inside its rect, so dragging off cancels it.
void TxbNavButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    if (isEnabled() && rect().contains(event->position().toPoint())) emit rightClicked();
    return;
  }
  clickModifiers_ = event->modifiers();
  QToolButton::mouseReleaseEvent(event);
  clickModifiers_ = {};
}

// ---------------------------------------------------------------- data link

class TxbNavigator::Link : public TkmDataSetObserver {
 public:
  explicit Link(TxbNavigator& navigator) : navigator_(navigator) {}
  // Layout and single-record changes are ignored; any other change recomputes the enabled state.
  void DataSetChanged(TkmDataSet&, TkmChange change, const TkmField*) override {
    if (change != TkmChange::kLayoutChanged && change != TkmChange::kRecordChanged) navigator_.UpdateButtons();
  }

 private:
  TxbNavigator& navigator_;
};

// ---------------------------------------------------------------- navigator

TxbNavigator::TxbNavigator(QWidget* parent) : QWidget(parent), link_(std::make_unique<Link>(*this)) {
  setObjectName(QStringLiteral("xbNav"));
  // All buttons are visible until SetVisibleButtons says otherwise.
  visible_.set();
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(1);
  // Buttons take no focus and are filtered by this widget, so eventFilter can catch Left and Right
  // on the focus stop.
  for (int i = 0; i < kNavButtonCount; ++i) {
    const Btn index = static_cast<Btn>(i);
    auto* button = new TxbNavButton(index, this);
    button->setObjectName(QString::fromLatin1(kFacts[i].name));
    button->setIcon(KmIcon(kFacts[i].icon));
    button->setFocusPolicy(Qt::NoFocus);
    button->installEventFilter(this);
    // Index and modifiers are read when the click fires, which happens inside the release handler
    // while ClickModifiers still holds them.
    connect(button, &QToolButton::clicked, this, [this, button] { BtnClick(button->Index(), button->ClickModifiers()); });
    connect(button, &TxbNavButton::rightClicked, this, [this, index] { BtnRightClick(index); });
    // Gaps between moving, changing and looking at the data.
    if (index == Btn::xbInsert || index == Btn::xbFind) layout->addSpacing(6);
    layout->addWidget(button);
    buttons_[i] = button;
  }
  layout->addStretch(1);
  // One tab stop for the whole row; Left and Right move it.
  buttons_[0]->setFocusPolicy(Qt::TabFocus);
  setFocusProxy(buttons_[0]);
  // Texts come first, then the look, because ApplyLook measures the captions ApplyTexts has set.
  ApplyTexts();
  ApplyLook();
  UpdateButtons();
}

// Detaches the observer, which is destroyed together with link_.
TxbNavigator::~TxbNavigator() {
  if (dataSet_ != nullptr) dataSet_->RemoveObserver(link_.get());
}

// Either argument may be null; a null data set makes the buttons follow the locate grid instead.
// The model is used only for Refresh.
void TxbNavigator::SetDataSet(TkmDataSet* dataSet, TkmGridModel* model) {
  if (dataSet_ != nullptr) dataSet_->RemoveObserver(link_.get());
  dataSet_ = dataSet;
  model_ = model;
  if (dataSet_ != nullptr) dataSet_->AddObserver(link_.get());
  UpdateButtons();
}

// Disconnecting the old grid, its model and its selection model from this drops the update lambdas
// and the destroyed handler, so the old grid no longer drives the buttons. New connections go to
// the model and selection model present at this call.
void TxbNavigator::SetLocateGrid(QTableView* grid) {
  if (grid_ != nullptr) {
    grid_->disconnect(this);
    if (grid_->model()) grid_->model()->disconnect(this);
    if (grid_->selectionModel()) grid_->selectionModel()->disconnect(this);
  }
  grid_ = grid;
  if (grid_ != nullptr) {
    // Without a data set the grid's rows are what the buttons follow.
    auto update = [this] {
      if (dataSet_ == nullptr) UpdateButtons();
    };
    if (QAbstractItemModel* model = grid_->model()) {
      connect(model, &QAbstractItemModel::rowsInserted, this, update);
      connect(model, &QAbstractItemModel::rowsRemoved, this, update);
      connect(model, &QAbstractItemModel::modelReset, this, update);
      connect(model, &QAbstractItemModel::layoutChanged, this, update);
    }
    if (QItemSelectionModel* selection = grid_->selectionModel()) {
      connect(selection, &QItemSelectionModel::currentChanged, this, update);
    }
    // Clears the pointer when the grid is destroyed, so later calls do not touch it.
    connect(grid_, &QObject::destroyed, this, [this] { grid_ = nullptr; });
  }
  UpdateButtons();
}

void TxbNavigator::SetVisibleButtons(TxbNavigateBtns buttons) {
  visible_ = buttons;
  ApplyLook();
}

void TxbNavigator::SetReadOnlyMode(bool on) {
  readOnly_ = on;
  ApplyLook();
}

void TxbNavigator::SetFlat(bool on) {
  flat_ = on;
  ApplyLook();
}

void TxbNavigator::SetShowCaption(bool on) {
  showCaption_ = on;
  ApplyLook();
}

void TxbNavigator::SetHints(const QStringList& hints) {
  hints_ = hints;
  ApplyTexts();
}

void TxbNavigator::SetCaptions(const QStringList& captions) {
  captions_ = captions;
  ApplyTexts();
  ApplyLook();
}

void TxbNavigator::ReloadTexts() {
  ApplyTexts();
  ApplyLook();
}

void TxbNavigator::SetShowHints(bool on) {
  showHints_ = on;
  ApplyTexts();
}

QString TxbNavigator::DefaultCaption(TxbNavigateBtn button) {
  return AppQText(Facts(button).captionKey, Facts(button).caption);
}

QString TxbNavigator::DefaultHint(TxbNavigateBtn button) {
  return AppQText(Facts(button).hintKey, Facts(button).hint) + ShortcutSuffix(button);
}

void TxbNavigator::ApplyTexts() {
  for (int i = 0; i < kNavButtonCount; ++i) {
    const Btn b = static_cast<Btn>(i);
    QString caption = i < captions_.size() ? captions_[i] : QString();
    if (caption.isEmpty()) caption = DefaultCaption(b);
    QString hint = i < hints_.size() ? hints_[i] : QString();
    if (hint.isEmpty()) hint = DefaultHint(b);
    else if (!hint.endsWith(ShortcutSuffix(b))) hint += ShortcutSuffix(b);
    buttons_[i]->setText(caption);
    buttons_[i]->setAccessibleName(caption);
    buttons_[i]->setAccessibleDescription(hint);
    buttons_[i]->setToolTip(showHints_ ? hint : QString());
    // The main window shows status tips in its hint panel.
    buttons_[i]->setStatusTip(showHints_ ? hint : QString());
  }
}

void TxbNavigator::ApplyLook() {
  int width = 0;
  for (int i = 0; i < kNavButtonCount; ++i) {
    TxbNavButton* button = buttons_[i];
    // A button shows only if it is in visible_ and, in read-only mode, is not one of the edit
    // buttons.
    const bool shown = visible_.test(i) && !(readOnly_ && kEditButtons.test(i));
    button->setVisible(shown);
    button->setAutoRaise(flat_);
    button->setToolButtonStyle(showCaption_ ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    // Reset first so sizeHint returns each button's own width. The widest shown button then sets
    // the width for all, e.g. widths 40, 52 and 47 give 52.
    button->SetUniformWidth(0);
    if (shown) width = std::max(width, button->sizeHint().width());
  }
  // Buttons of one width read as one control, whatever their captions.
  for (TxbNavButton* button : buttons_) button->SetUniformWidth(width);
  // Captions change the row's height: the parent's layout has to know now.
  layout()->invalidate();
  updateGeometry();
  // If the focus stop became hidden, step 0 moves it to a shown button.
  if (TxbNavButton* stop = qobject_cast<TxbNavButton*>(focusProxy()); stop && stop->isHidden()) MoveFocusStop(0);
}

void TxbNavigator::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Font and style change the measured widths, so the uniform width is recomputed.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) ApplyLook();
  if (event->type() == QEvent::LanguageChange) ReloadTexts();
}

// Uses isHidden rather than isVisible, so a button counts as available even while the navigator
// itself is not shown.
bool TxbNavigator::Available(TxbNavigateBtn button) const {
  const TxbNavButton* b = Button(button);
  return !b->isHidden() && b->isEnabled();
}

// Every button starts disabled. With neither an active data set nor a grid model, including an
// inactive data set alongside a grid, all stay disabled.
void TxbNavigator::UpdateButtons() {
  bool enabled[kNavButtonCount] = {};
  auto set = [&](Btn b, bool on) { enabled[static_cast<int>(b)] = on; };
  if (dataSet_ != nullptr && dataSet_->Active()) {
    const bool editing = dataSet_->IsEditing();
    const bool canModify = dataSet_->CanModify();
    // A data set without records is at Bof and Eof at once. An insert in progress still counts as
    // not empty.
    const bool empty = dataSet_->Bof() && dataSet_->Eof() && !editing;
    set(Btn::xbFirst, !dataSet_->Bof());
    set(Btn::xbPrior, !dataSet_->Bof());
    set(Btn::xbNext, !dataSet_->Eof());
    set(Btn::xbLast, !dataSet_->Eof());
    set(Btn::xbInsert, canModify);
    set(Btn::xbEdit, canModify && !editing && !empty);
    set(Btn::xbDelete, canModify && !empty);
    set(Btn::xbPost, editing);
    set(Btn::xbCancel, editing);
    for (Btn b : {Btn::xbFind, Btn::xbFilter, Btn::xbPrint}) set(b, !empty);
    set(Btn::xbRefresh, true);
  } else if (dataSet_ == nullptr && grid_ != nullptr && grid_->model() != nullptr) {
    // No current row gives -1, which enables all four moves when rows exist. With 3 rows at row 2,
    // Next and Last are off while First and Prior are on. Post and Cancel stay disabled in grid
    // mode.
    const int rows = grid_->model()->rowCount();
    const int row = grid_->currentIndex().isValid() ? grid_->currentIndex().row() : -1;
    set(Btn::xbFirst, rows > 0 && row != 0);
    set(Btn::xbPrior, rows > 0 && row != 0);
    set(Btn::xbNext, rows > 0 && row != rows - 1);
    set(Btn::xbLast, rows > 0 && row != rows - 1);
    set(Btn::xbInsert, true);
    set(Btn::xbEdit, row >= 0);
    set(Btn::xbDelete, row >= 0);
    for (Btn b : {Btn::xbFind, Btn::xbFilter, Btn::xbPrint}) set(b, rows > 0);
    set(Btn::xbRefresh, true);
  }
  for (int i = 0; i < kNavButtonCount; ++i) buttons_[i]->setEnabled(enabled[i]);
}

// ---------------------------------------------------------------- actions

void TxbNavigator::BtnClick(TxbNavigateBtn button, Qt::KeyboardModifiers modifiers) {
  // Re-checks availability, so a click on a hidden or disabled button does nothing.
  if (Available(button)) RunAction(button, false, modifiers);
}

void TxbNavigator::BtnRightClick(TxbNavigateBtn button) {
  // Only these buttons have a second action.
  static const TxbNavigateBtns kRightActions =
      NavButtons({Btn::xbInsert, Btn::xbFind, Btn::xbFilter, Btn::xbPrint, Btn::xbRefresh});
  if (kRightActions.test(static_cast<size_t>(button)) && Available(button)) RunAction(button, true, {});
}

void TxbNavigator::RunAction(TxbNavigateBtn button, bool rightClick, Qt::KeyboardModifiers modifiers) {
  // A question shown by one action must not let a second one start.
  if (acting_) return;
  acting_ = true;
  FocusGrid();
  // beforeAction, when set, can veto the action. A veto also skips the button update and the
  // clicked signal.
  if (!beforeAction || beforeAction(button)) {
    try {
      if (rightClick) ActRight(button);
      else Act(button, modifiers);
    } catch (const ExbAbort&) {
    } catch (const std::exception& e) {
      Messages().Error(QString::fromStdString(e.what()));
    }
    UpdateButtons();
    emit clicked(button);
  }
  FocusGrid();
  acting_ = false;
}

void TxbNavigator::Act(TxbNavigateBtn button, Qt::KeyboardModifiers modifiers) {
  TkmDataSet* ds = dataSet_;
  switch (button) {
    case Btn::xbFirst:
    case Btn::xbPrior:
    case Btn::xbNext:
    case Btn::xbLast:
      // Without a data set the four moves step the grid's current row instead.
      if (ds == nullptr) return MoveGridRow(button);
      if (button == Btn::xbFirst) ds->First();
      else if (button == Btn::xbPrior) ds->Prior();
      else if (button == Btn::xbNext) ds->Next();
      else ds->Last();
      return;
    case Btn::xbInsert:
      if (ds) ds->Insert();
      return;
    case Btn::xbEdit:
      if (ds) ds->Edit();
      return;
    case Btn::xbPost:
    case Btn::xbCancel:
      if (ds == nullptr) return;
      if (button == Btn::xbPost) ds->Post();
      else ds->Cancel();
      RefreshGrid();
      return;
    case Btn::xbDelete:
      // Holding Shift deletes without asking.
      if (ds) Delete(confirmDelete_ && !(modifiers & Qt::ShiftModifier));
      return;
    case Btn::xbFind:
      emit findClicked();
      return;
    case Btn::xbFilter:
      if (modifiers & Qt::AltModifier) emit filterAltClicked();
      else emit filterClicked();
      return;
    case Btn::xbPrint:
      emit printClicked();
      return;
    case Btn::xbRefresh:
      if (ds) {
        // A pending edit is settled first and in the open: a save that
        // fails must say so, not vanish with the refresh's silence.
        if (ds->IsEditing()) {
          if (ds->Modified()) ds->Post();
          else ds->Cancel();
        }
        // A refresh that fails (the file went away meanwhile) leaves what is
        // shown; there is nothing the user could do about the message.
        try {
          ds->Refresh();
        } catch (const std::exception&) {
        }
      }
      RefreshGrid();
      return;
  }
}

void TxbNavigator::ActRight(TxbNavigateBtn button) {
  switch (button) {
    case Btn::xbInsert:
      // With a data set a right click copies the current record into a new one; without one, the
      // owner handles it through the signal.
      if (dataSet_ == nullptr) emit insertRightClicked();
      else CopyRecord();
      return;
    case Btn::xbFind:
      emit findRightClicked();
      return;
    case Btn::xbFilter:
      // The natural order is restored before the owner reacts to the signal.
      NaturalOrder();
      emit filterRightClicked();
      return;
    case Btn::xbPrint:
      emit printRightClicked();
      return;
    case Btn::xbRefresh:
      emit refreshRightClicked();
      return;
    default:
      return;
  }
}

void TxbNavigator::Delete(bool ask) {
  // The records of the selected rows, when the user selected other rows
  // than the current one; else the current record.
  std::vector<TkmBookmark> records;
  // Rows 2 and 5 selected with current row 5 give both bookmarks. Only row 5 selected and current
  // gives an empty list and the single-record path.
  if (grid_ != nullptr && grid_->selectionModel() != nullptr) {
    const QModelIndexList rows = grid_->selectionModel()->selectedRows();
    const bool onlyCurrent = rows.size() == 1 && rows.front().row() == grid_->currentIndex().row();
    if (!rows.isEmpty() && !onlyCurrent) {
      for (const QModelIndex& row : rows) {
        const QVariant record = row.data(TkmGridModel::kRecordRole);
        // Rows without a record id in kRecordRole are skipped; if none remain, the current record
        // is deleted instead.
        if (record.isValid()) records.push_back(TkmBookmark::Of(record.toLongLong()));
      }
    }
  }
  if (records.empty()) {
    if (ask && !Messages().Confirm(AppQText("kmDeleteRecord", "Delete record?"))) return;
    dataSet_->Delete();
    RefreshGrid();
    return;
  }
  if (ask && !Messages().Confirm(AppQText("kmDeleteSelected", "Delete all selected records?"))) return;
  // Bookmarks, not row numbers: with deleted records hidden the rows
  // below a deleted one move up.
  std::sort(records.begin(), records.end(), [](const TkmBookmark& a, const TkmBookmark& b) {
    return TkmDataSet::CompareBookmarks(a, b) < 0;
  });
  // The current record is restored after the deletions if it still exists; a null bookmark is not
  // restored.
  const TkmBookmark keep = dataSet_->GetBookmark();
  // DisableControls is paired with EnableControls on both the normal and the exception path. The
  // exception is rethrown for RunAction to report.
  dataSet_->DisableControls();
  try {
    // A pending edit is dropped before moving between records.
    if (dataSet_->IsEditing()) dataSet_->Cancel();
    for (const TkmBookmark& record : records) {
      // Bookmarks no longer valid, for example records already gone, are skipped.
      if (!dataSet_->BookmarkValid(record)) continue;
      dataSet_->GotoBookmark(record);
      dataSet_->Delete();
    }
    if (keep && dataSet_->BookmarkValid(keep)) dataSet_->GotoBookmark(keep);
  } catch (...) {
    dataSet_->EnableControls();
    // records is non-empty only when grid_ was set, so grid_ is not null here.
    grid_->clearSelection();
    RefreshGrid();
    throw;
  }
  dataSet_->EnableControls();
  grid_->clearSelection();
  RefreshGrid();
}

void TxbNavigator::CopyRecord() {
  // Nothing is copied from a missing or empty data set.
  if (dataSet_ == nullptr || dataSet_->IsEmpty()) return;
  // A field that cannot be read or set (a counter, a damaged memo) is left
  // as the new record starts it: the copy is a convenience, not a promise.
  std::vector<std::pair<int, TkmValue>> values;
  for (int i = 0; i < dataSet_->FieldCount(); ++i) {
    const TkmField& field = dataSet_->Field(i);
    // Calculated fields are skipped. All values are read before Append moves to the new record.
    if (field.Calculated()) continue;
    try {
      values.emplace_back(i, field.Value());
    } catch (const std::exception&) {
    }
  }
  dataSet_->Append();
  for (const auto& [index, value] : values) {
    try {
      dataSet_->Field(index).SetValue(value);
    } catch (const std::exception&) {
    }
  }
}

void TxbNavigator::NaturalOrder() {
  if (auto* table = dynamic_cast<TxbTable*>(dataSet_); table != nullptr && table->Active()) {
    // Clearing the index name of an active table returns it to record order; a table already
    // without one is left alone.
    if (!table->IndexName().empty()) table->SetIndexName({});
  }
  // Section -1 removes the sort arrow from the grid header.
  if (grid_ != nullptr) grid_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  RefreshGrid();
}

void TxbNavigator::MoveGridRow(TxbNavigateBtn button) {
  if (grid_ == nullptr || grid_->model() == nullptr) return;
  const int rows = grid_->model()->rowCount();
  if (rows == 0) return;
  const QModelIndex current = grid_->currentIndex();
  // No current index counts as row 0, and the current column is kept when there is one. Next at
  // row 4 of 5 rows stays at row 4.
  const int row = current.isValid() ? current.row() : 0;
  int target = row;
  switch (button) {
    case Btn::xbFirst: target = 0; break;
    case Btn::xbPrior: target = std::max(row - 1, 0); break;
    case Btn::xbNext: target = std::min(row + 1, rows - 1); break;
    default: target = rows - 1; break;
  }
  grid_->setCurrentIndex(grid_->model()->index(target, current.isValid() ? current.column() : 0));
}

void TxbNavigator::RefreshGrid() {
  if (model_ != nullptr) model_->Refresh();
}

void TxbNavigator::FocusGrid() {
  if (grid_ != nullptr && grid_->isVisible()) grid_->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------- keys

bool TxbNavigator::HandleShortcut(QKeyEvent* event) {
  // The keypad flag is removed so keypad digits act like the digit row, and Shift-produced
  // characters are mapped back to their unshifted keys.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const int key = UnshiftedKey(event->key());
  auto press = [this](Btn b, Qt::KeyboardModifiers held = {}) {
    if (!Available(b)) return false;
    RunAction(b, false, held);
    return true;
  };
  auto rightPress = [this](Btn b) {
    if (!Available(b)) return false;
    BtnRightClick(b);
    return true;
  };
  if (mods == Qt::ControlModifier) {
    // Ctrl+Delete and Shift+Delete press Delete only when no grid is attached, leaving the key to
    // the grid otherwise. The Shift form deletes without asking.
    if (key == Qt::Key_Delete && grid_ == nullptr) return press(Btn::xbDelete);
    if (std::optional<Btn> b = ButtonOfKey(key)) return press(*b);
    return false;
  }
  if (mods == Qt::ShiftModifier) {
    if (key == Qt::Key_Delete && grid_ == nullptr) return press(Btn::xbDelete, Qt::ShiftModifier);
    return false;
  }
  // Ctrl+Shift+5, 0 and - give the right-click actions of Insert, Find and Filter.
  if (mods == (Qt::ShiftModifier | Qt::ControlModifier)) {
    if (key == Qt::Key_5) return rightPress(Btn::xbInsert);
    if (key == Qt::Key_0) return rightPress(Btn::xbFind);
    if (key == Qt::Key_Minus) return rightPress(Btn::xbFilter);
    return false;
  }
  // Ctrl+Alt+- acts as a Filter click with Alt held.
  if (mods == (Qt::AltModifier | Qt::ControlModifier) && key == Qt::Key_Minus) {
    return press(Btn::xbFilter, Qt::AltModifier);
  }
  return false;
}

bool TxbNavigator::eventFilter(QObject* watched, QEvent* event) {
  // Only the button that is the current focus stop moves the stop; keys on other objects pass
  // through.
  if (event->type() == QEvent::KeyPress && watched == focusProxy()) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
      MoveFocusStop(key == Qt::Key_Left ? -1 : 1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TxbNavigator::MoveFocusStop(int step) {
  auto* from = qobject_cast<TxbNavButton*>(focusProxy());
  const int start = from ? static_cast<int>(from->Index()) : 0;
  // step 0: the first shown button from the current one on (it was hidden).
  const int dir = step < 0 ? -1 : 1;
  // With the stop on xbLast (3) and step 1, the search starts at 4 and stops at the first shown,
  // enabled button. With step 0 it starts at the stop itself and ignores enablement.
  int i = step == 0 ? start : start + dir;
  for (; i >= 0 && i < kNavButtonCount; i += dir) {
    if (!buttons_[i]->isHidden() && (step == 0 || buttons_[i]->isEnabled())) break;
  }
  // When nothing is found, a step 0 search falls back to the first shown button from the start.
  // With none shown, the stop stays where it is.
  if (i < 0 || i >= kNavButtonCount) {
    if (step != 0) return;  // the ends do not wrap
    i = static_cast<int>(std::find_if(std::begin(buttons_), std::end(buttons_),
                                      [](TxbNavButton* b) { return !b->isHidden(); }) -
                         std::begin(buttons_));
    if (i >= kNavButtonCount) return;
  }
  TxbNavButton* to = buttons_[i];
  if (to == from) return;
  const bool hadFocus = from && from->hasFocus();
  // Only the stop has TabFocus, which keeps one tab stop for the row. Focus moves with the stop
  // only if the old stop had it.
  to->setFocusPolicy(Qt::TabFocus);
  setFocusProxy(to);
  if (from) from->setFocusPolicy(Qt::NoFocus);
  if (hadFocus) to->setFocus(Qt::TabFocusReason);
}

}  // namespace kelmora
