/*
 * Builds and runs the folder history dialog: a two-column table of folder and counter filled from
 * TkmHistory::Entries, with a navigator and a filter line above it and OK/Cancel below. Reload
 * rebuilds every row from the history each time, narrowed by the filter text, so the table keeps
 * no state of its own; deleting, refreshing and filtering all go through it. The event filter
 * sends keys from both the filter line and the table to ChooseCurrent, DeleteCurrent or the
 * navigator. ChooseCurrent copies the current row's folder text into selected_ before accepting.
 */
#include "app/history_dialog.h"

#include <QAction>
#include <QHeaderView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/core/app_texts.h"
#include "app/qt_texts.h"
#include "app/core/history.h"
#include "app/form_texts.h"
#include "app/icons.h"
#include "app/named.h"
#include "app/navigator.h"

namespace kelmora {
TfmHistory::TfmHistory(TkmHistory& history, QWidget* parent) : QDialog(parent), history_(history) {
  setObjectName(QStringLiteral("TfmHistory"));
  setWindowTitle(AppQText("kmHistoryCaption", "Select directory - [Enter] or double click"));

  list_ = Named(new QTableWidget(0, 2, this), "grdHistory");
  list_->setHorizontalHeaderLabels({AppQText("kmHistoryDirectory", "Directory"), AppQText("kmHistoryCounter", "Counter")});
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setAlternatingRowColors(true);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  // The folder column takes all spare width; the counter column takes only what its numbers need.
  list_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  list_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  list_->installEventFilter(this);
  // The lambda ignores the clicked cell's coordinates; ChooseCurrent works from the list's current
  // row.
  connect(list_, &QTableWidget::cellDoubleClicked, this, [this] { ChooseCurrent(); });

  // The record navigator over the list: moving, removing an entry (as
  // Shift+Del, without a question) and reloading.
  nav_ = Named(new TxbNavigator(this), "HistoryNav");
  TxbNavigator* nav = nav_;
  nav->SetFlat(true);
  nav->SetVisibleButtons(NavButtons({TxbNavigateBtn::xbFirst, TxbNavigateBtn::xbPrior, TxbNavigateBtn::xbNext,
                                     TxbNavigateBtn::xbLast, TxbNavigateBtn::xbDelete, TxbNavigateBtn::xbFind,
                                     TxbNavigateBtn::xbFilter, TxbNavigateBtn::xbRefresh}));
  nav->SetConfirmDelete(false);
  nav->SetLocateGrid(list_);
  // The navigator's own buttons move the list; only delete, refresh, find and filter need work
  // here.
  connect(nav, &TxbNavigator::clicked, this, [this](TxbNavigateBtn button) {
    if (button == TxbNavigateBtn::xbDelete) DeleteCurrent();
    if (button == TxbNavigateBtn::xbRefresh) Reload(list_->currentRow());
    // Finding and filtering a list of folders is what the filter line
    // does; the navigator hands the keyboard back to the list afterwards,
    // so the line takes it once that is done.
    if (button == TxbNavigateBtn::xbFind || button == TxbNavigateBtn::xbFilter) {
      // filter_ is assigned further down, but this lambda only runs on a click, after
      // construction. The zero-delay timer runs after the navigator's handling returns, so the
      // filter line keeps focus; filter_ as context drops the call if the line is gone.
      QTimer::singleShot(0, filter_, [this] {
        filter_->setFocus(Qt::ShortcutFocusReason);
        filter_->selectAll();
      });
    }
  });
  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->addWidget(nav);
  filter_ = Named(new QLineEdit(this), "edtFilter");
  filter_->setPlaceholderText(AppQText("kmHistoryFilter", "Filter"));
  filter_->setClearButtonEnabled(true);
  filter_->setToolTip(AppQText("kmHistoryFilterHint", "Show only the folders whose path contains this text"));
  filter_->installEventFilter(this);
  // Any edit of the filter rebuilds the list with the current cell on the first match.
  connect(filter_, &QLineEdit::textChanged, this, [this] { Reload(0); });
  top->addWidget(filter_, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);
  layout->addLayout(top);
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { ChooseCurrent(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  ApplyFormTexts(this);
  // Reload reads filter_, so it must come after the filter line exists.
  Reload(0);
  const int em = fontMetrics().averageCharWidth();
  // 80 average characters wide and 20 lines high, but at least 520 by 300 pixels; with a 7-pixel
  // character the width is 560.
  resize(std::max(80 * em, 520), std::max(20 * fontMetrics().height(), 300));
}

void TfmHistory::Reload(int keepRow) {
  auto entries = history_.Entries();
  // The std::string only serves the emptiness test; matching uses the QString, case-insensitively,
  // so "doc" keeps "/home/x/Documents".
  const std::string text = filter_->text().toStdString();
  if (!text.empty()) {
    std::erase_if(entries, [&](const TkmHistoryEntry& entry) {
      return !QString::fromStdString(entry.folder).contains(filter_->text(), Qt::CaseInsensitive);
    });
  }
  // setItem replaces any item left from the previous load in the same cell.
  list_->setRowCount(static_cast<int>(entries.size()));
  for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
    auto* folder = new QTableWidgetItem(QString::fromStdString(entries[row].folder));
    folder->setToolTip(folder->text());
    auto* counter = new QTableWidgetItem(QString::number(entries[row].counter));
    counter->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    list_->setItem(row, 0, folder);
    list_->setItem(row, 1, counter);
  }
  // keepRow is clamped: with 3 rows left, keepRow 7 lands on row 2. With no rows nothing is
  // current, so currentRow is -1 and ChooseCurrent and DeleteCurrent return early.
  if (list_->rowCount() > 0) list_->setCurrentCell(std::clamp(keepRow, 0, list_->rowCount() - 1), 0);
}

void TfmHistory::DeleteCurrent() {
  const int row = list_->currentRow();
  if (row < 0) return;
  // The entry is removed by its path text, so filtering does not matter: the visible row need not
  // match the history's position.
  history_.Remove(list_->item(row, 0)->text().toStdString());
  // Keeping the same row index puts the cursor on the entry that followed, or on the new last one.
  Reload(row);
}

void TfmHistory::ChooseCurrent() {
  const int row = list_->currentRow();
  if (row < 0) return;
  // selected_ is set only here, so it stays empty when the dialog is cancelled.
  selected_ = list_->item(row, 0)->text();
  accept();
}

bool TfmHistory::eventFilter(QObject* watched, QEvent* event) {
  // From the filter line, Enter chooses and the arrows go on in the list.
  if (watched == filter_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      ChooseCurrent();
      return true;
    }
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
      list_->setFocus();
      // The same key event is forwarded so the list moves at once; focus then stays in the list.
      QApplication::sendEvent(list_, event);
      return true;
    }
  }
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys the navigator claims as shortcuts go no further.
    if (nav_->HandleShortcut(key)) return true;
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        ChooseCurrent();
        return true;
      case Qt::Key_Delete:
        if (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) DeleteCurrent();
        // Shift+Del or Ctrl+Del removes the current entry.
        return true;  // a plain Del does nothing: entries go only on purpose
      case Qt::Key_Insert:
        // Insert is consumed and does nothing here.
        return true;
      default:
        break;
    }
  }
  // All other events get the dialog's default handling.
  return QDialog::eventFilter(watched, event);
}

}  // namespace kelmora
