#pragma once
// TfmHistory: the visited folders, in the history's order, to choose one
// from. Enter or a double click chooses, Esc cancels, Shift+Del or Ctrl+Del
// removes the current entry from the history; the filter line shows only
// the folders whose path contains its text.

#include <QDialog>

class QLineEdit;
class QTableWidget;

namespace kelmora {

class TkmHistory;
class TxbNavigator;

class TfmHistory : public QDialog {
  Q_OBJECT

 public:
  // history: open, outlives the dialog.
  explicit TfmHistory(TkmHistory& history, QWidget* parent = nullptr);

  // The folder chosen (valid once accepted).
  QString SelectedFolder() const { return selected_; }
  // Removes the current entry from the history and the list.
  void DeleteCurrent();
  // Chooses the current entry and closes with accept.
  void ChooseCurrent();
  QTableWidget* List() const { return list_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Reload(int keepRow);
  TkmHistory& history_;
  QTableWidget* list_;
  QLineEdit* filter_ = nullptr;
  TxbNavigator* nav_ = nullptr;
  QString selected_;
};

}  // namespace kelmora
