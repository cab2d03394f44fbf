/*
 * Lays a frameless pop-up line edit over the grid's current cell for incremental search. Each edit
 * calls search with the typed text. Enter, or a close from outside, keeps the result; Esc first
 * calls restore. Finish ends the search once, and the pop-up deletes itself on close.
 */
#include "app/search_popup.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>

#include "app/find_dialogs.h"
#include "app/named.h"

namespace kelmora {

TfrmSearch::TfrmSearch(QTableView* grid, const QString& text, std::function<void(const QString&)> search,
                       std::function<void()> restore)
    : QFrame(grid, Qt::Popup | Qt::FramelessWindowHint),
      grid_(grid),
      search_(std::move(search)),
      restore_(std::move(restore)) {
  setObjectName(QStringLiteral("TfrmSearch"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::NoFrame);
  edit_ = Named(new QLineEdit(text, this), "edtSearch");
  edit_->setFont(GridFont());
  edit_->installEventFilter(this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(edit_);
  // textEdited fires only for the user's typing, so the initial text does not start a search.
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& typed) {
    if (search_) search_(typed);
  });
}

TfrmSearch::~TfrmSearch() = default;

void TfrmSearch::Popup() {
  const QModelIndex current = grid_->currentIndex();
  // Without a current cell, the box is 120 pixels wide at the viewport's top-left, one text line
  // plus 6 high.
  QRect cell = current.isValid() ? grid_->visualRect(current) : QRect(0, 0, 120, grid_->fontMetrics().height() + 6);
  // Never narrower than a few characters: a narrow column still shows
  // what is typed.
  cell.setWidth(std::max(cell.width(), 12 * edit_->fontMetrics().averageCharWidth()));
  cell.setHeight(std::max(cell.height(), edit_->sizeHint().height()));
  // The cell is in viewport coordinates, and a Popup is a top-level window, so the position must
  // be global.
  setGeometry(QRect(grid_->viewport()->mapToGlobal(cell.topLeft()), cell.size()));
  show();
  activateWindow();
  edit_->setFocus(Qt::PopupFocusReason);
  // Puts the cursor after the given text without selecting it, so typing extends the text rather
  // than replacing it.
  edit_->end(false);
}

void TfrmSearch::Finish(bool keep) {
  // close() triggers hideEvent, which calls Finish again; this flag stops a second restore and
  // finished signal.
  if (done_) return;
  done_ = true;
  if (!keep && restore_) restore_();
  // Closed first, so that whoever hears finished can take the focus back.
  close();
  emit finished(keep);
}

bool TfrmSearch::eventFilter(QObject* watched, QEvent* event) {
  // Caught before the line edit handles Return and Escape itself.
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Finish(true);
      return true;
    }
    if (key == Qt::Key_Escape) {
      Finish(false);
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

void TfrmSearch::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  // Closed from outside (a click elsewhere ends a pop-up): as Enter.
  Finish(true);
}

}  // namespace kelmora
