#pragma once
// TfrmVsbleFlds: which fields the grid shows. A check list of every field
// by its display label; the grid's current column cannot be hidden (its
// item is disabled), so the grid always keeps a column to stand on. "&1
// Show" and "&2 Hide" check or uncheck every other item at once.

#include <QDialog>
#include <QString>
#include <vector>

class QListWidget;

namespace kelmora {

class TkmDataSet;

class TfrmVsbleFlds : public QDialog {
  Q_OBJECT

 public:
  struct Item {
    QString label;
    bool visible = true;
    bool locked = false;  // the current column: shown, cannot be changed
  };
  explicit TfrmVsbleFlds(std::vector<Item> items, QWidget* parent = nullptr);

  // One flag per item, in the order given.
  std::vector<bool> Visible() const;
  // Checks (or unchecks) every item that may change.
  void SetAll(bool visible);

 private:
  QListWidget* list_ = nullptr;
};

// Runs the dialog over the fields of an open data set; OK sets every
// field's visibility. currentField: the field of the grid's current column
// (-1: none). True when OK was pressed.
bool ChooseVisibleFields(TkmDataSet& dataSet, int currentField, QWidget* parent);

}  // namespace kelmora
