#pragma once
// TfrmSearch: the incremental search. A borderless edit laid over the
// grid's current cell; every change of its text searches at once (the
// owner's search function moves the data set). Enter keeps the place, Esc
// goes back to where the search began, and leaving the pop-up (a click
// elsewhere) keeps the place as Enter does.
//
// User-interface thread only.

#include <QFrame>
#include <QString>
#include <functional>

class QLineEdit;
class QTableView;

namespace kelmora {

class TfrmSearch : public QFrame {
  Q_OBJECT

 public:
  // search: runs for every text typed; restore: Esc's way back.
  TfrmSearch(QTableView* grid, const QString& text, std::function<void(const QString&)> search,
             std::function<void()> restore);
  ~TfrmSearch() override;

  QLineEdit* Edit() const { return edit_; }
  // Shows the pop-up over the grid's current cell, the edit focused.
  void Popup();
  // Closes as Enter (keep: true) or Esc does.
  void Finish(bool keep);

 signals:
  // Once, when the pop-up has closed; kept: not by Esc.
  void finished(bool kept);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTableView* grid_;
  QLineEdit* edit_;
  std::function<void(const QString&)> search_;
  std::function<void()> restore_;
  bool done_ = false;
};

}  // namespace kelmora
