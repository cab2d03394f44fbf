#include "app/history_dialog.h"

#include <QAction>
#include <QHeaderView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/core/app_texts.h"
#include "app/qt_texts.h"
#include "app/core/history.h"
#include "app/form_texts.h"
#include "app/icons.h"
#include "app/named.h"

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
  list_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  list_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  list_->installEventFilter(this);
  connect(list_, &QTableWidget::cellDoubleClicked, this, [this] { ChooseCurrent(); });

  auto* nav = Named(new QToolBar(this), "HistoryNav");
  nav->setIconSize(QSize(16, 16));
  // step: +1/-1 one row; kTop/kBottom the ends.
  constexpr int kTop = -1000000, kBottom = 1000000;
  auto move = [this](int step) {
    if (list_->rowCount() == 0) return;
    list_->setCurrentCell(std::clamp(list_->currentRow() + step, 0, list_->rowCount() - 1), 0);
  };
  nav->addAction(KmIcon("go-first"), AppQText("kmNavFirst", "First record"), this, [move] { move(kTop); });
  nav->addAction(KmIcon("go-previous"), AppQText("kmNavPrior", "Prior record"), this, [move] { move(-1); });
  nav->addAction(KmIcon("go-next"), AppQText("kmNavNext", "Next record"), this, [move] { move(1); });
  nav->addAction(KmIcon("go-last"), AppQText("kmNavLast", "Last record"), this, [move] { move(kBottom); });
  nav->addSeparator();
  nav->addAction(KmIcon("list-remove"), AppQText("kmHistoryDelete", "Delete entry (Shift+Del)"), this,
                 [this] { DeleteCurrent(); });
  nav->addAction(KmIcon("view-refresh"), AppQText("kmNavRefresh", "Refresh data"), this,
                 [this] { Reload(list_->currentRow()); });

  nav->addSeparator();
  filter_ = Named(new QLineEdit(nav), "edtFilter");
  filter_->setPlaceholderText(AppQText("kmHistoryFilter", "Filter"));
  filter_->setClearButtonEnabled(true);
  filter_->setToolTip(AppQText("kmHistoryFilterHint", "Show only the folders whose path contains this text"));
  filter_->installEventFilter(this);
  connect(filter_, &QLineEdit::textChanged, this, [this] { Reload(0); });
  nav->addWidget(filter_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);
  layout->addWidget(nav);
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { ChooseCurrent(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  ApplyFormTexts(this);
  Reload(0);
  const int em = fontMetrics().averageCharWidth();
  resize(std::max(80 * em, 520), std::max(20 * fontMetrics().height(), 300));
}

void TfmHistory::Reload(int keepRow) {
  auto entries = history_.Entries();
  const std::string text = filter_->text().toStdString();
  if (!text.empty()) {
    std::erase_if(entries, [&](const TkmHistoryEntry& entry) {
      return !QString::fromStdString(entry.folder).contains(filter_->text(), Qt::CaseInsensitive);
    });
  }
  list_->setRowCount(static_cast<int>(entries.size()));
  for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
    auto* folder = new QTableWidgetItem(QString::fromStdString(entries[row].folder));
    folder->setToolTip(folder->text());
    auto* counter = new QTableWidgetItem(QString::number(entries[row].counter));
    counter->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    list_->setItem(row, 0, folder);
    list_->setItem(row, 1, counter);
  }
  if (list_->rowCount() > 0) list_->setCurrentCell(std::clamp(keepRow, 0, list_->rowCount() - 1), 0);
}

void TfmHistory::DeleteCurrent() {
  const int row = list_->currentRow();
  if (row < 0) return;
  history_.Remove(list_->item(row, 0)->text().toStdString());
  Reload(row);
}

void TfmHistory::ChooseCurrent() {
  const int row = list_->currentRow();
  if (row < 0) return;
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
      QApplication::sendEvent(list_, event);
      return true;
    }
  }
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        ChooseCurrent();
        return true;
      case Qt::Key_Delete:
        if (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) DeleteCurrent();
        return true;  // a plain Del does nothing: entries go only on purpose
      case Qt::Key_Insert:
        return true;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace kelmora
