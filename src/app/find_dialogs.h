#pragma once
// The small dialogs of finding and filtering: the value to find
// (TfrmFindDBF), the range of one column (TfrmFilterDBF) and the choice of a
// table's index files (TxBaseInd), with what every find and filter dialog
// shares (TkmFindDialog): the system's dialog font with the grid's font in
// its edits, captions from the language file, centred over the main window,
// and for the resizable ones a maximise that makes them full height only.
//
// User-interface thread only.

#include <QDialog>
#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kelmora {

// The font the main window's grid shows (the application's font when there
// is no main window).
QFont GridFont();
// The main window, or null before it exists.
QWidget* MainWindowWidget();

class TkmFindDialog : public QDialog {
  Q_OBJECT

 public:
  // resizable: a maximise (or a double click on the title) keeps the width
  // and takes the work area's height; a second one goes back.
  TkmFindDialog(const char* name, bool resizable, QWidget* parent);

 protected:
  // Call at the end of the descendant's constructor: captions from the
  // language file, the grid's font in the edits, the designed height.
  void FinishLayout();
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ToggleFullHeight();
  bool resizable_;
  bool centred_ = false;
  bool tall_ = false;
  int designedHeight_ = 0;
  QRect normal_;
};

// "Search": the value to find in a column.
class TfrmFindDBF : public TkmFindDialog {
  Q_OBJECT

 public:
  // label: the field's display label (shown followed by ":"); value: the
  // field's text in the current record, prefilled and selected.
  TfrmFindDBF(const QString& label, const QString& value, QWidget* parent = nullptr);
  QString Value() const;
  QLineEdit* Edit() const { return edit_; }

 private:
  QLineEdit* edit_;
};

// Runs TfrmFindDBF; the text entered, empty when cancelled.
QString AskFindValue(const QString& label, const QString& value, QWidget* parent = nullptr);

// "Index Filter": the lowest and highest value of a column to show.
class TfrmFilterDBF : public TkmFindDialog {
  Q_OBJECT

 public:
  // Checks both bounds when OK is pressed: 0 when they may be used, 1 when
  // the minimum is wrong, 2 when the maximum is (that edit takes the focus
  // and the dialog stays). Null: every pair is taken.
  using Check = std::function<int(const QString& minimum, const QString& maximum)>;

  // label: the quoted display label for "Values of %s:".
  TfrmFilterDBF(const QString& label, const QString& minimum, const QString& maximum, Check check,
                QWidget* parent = nullptr);
  QString Minimum() const;
  QString Maximum() const;
  QLineEdit* MinEdit() const { return min_; }
  QLineEdit* MaxEdit() const { return max_; }
  // The OK button's work: closes with accept when the check passes.
  void TryAccept();

 private:
  QLineEdit* min_;
  QLineEdit* max_;
  Check check_;
};

// "Select Index Files": index files beside a table, to choose which the
// table opens with. Items move between the two lists; a name is never in
// both.
class TxBaseInd : public TkmFindDialog {
  Q_OBJECT

 public:
  TxBaseInd(const QStringList& available, const QStringList& selected, QWidget* parent = nullptr);
  QStringList Available() const;
  QStringList Selected() const;
  QListWidget* SrcList() const { return src_; }
  QListWidget* DstList() const { return dst_; }

  // The buttons ">", ">>", "<" and "<<".
  void MoveSelected(bool toSelected);
  void MoveAll(bool toSelected);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Move(QListWidget* from, QListWidget* to, bool all);
  void UpdateButtons();
  QListWidget* src_;
  QListWidget* dst_;
  QPushButton* add_;
  QPushButton* addAll_;
  QPushButton* remove_;
  QPushButton* removeAll_;
};

}  // namespace kelmora
