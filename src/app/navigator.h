#pragma once
// TxbNavigator: the row of record buttons above a grid (first, prior, next,
// last, insert, edit, delete, post, cancel, find, filter, print, refresh).
// It follows a data set: the buttons are enabled by where the active
// record stands and by the data set's state, and every action leaves the
// focus in the grid it serves (LocateGrid).
//
// Without a data set it steers only the grid's current row (the history
// dialog and the filter conditions use it so); its own insert, edit,
// delete and refresh do nothing then, and the owner acts on clicked() (and
// on insertRightClicked() for the copy of a row).
//
// Find, filter and print belong to commands built elsewhere: the navigator
// only raises their signals. User-interface thread only.

#include <QStringList>
#include <QToolButton>
#include <QWidget>
#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

class QKeyEvent;
class QTableView;

namespace kelmora {

class TkmDataSet;
class TkmGridModel;

enum class TxbNavigateBtn : uint8_t {
  xbFirst, xbPrior, xbNext, xbLast, xbInsert, xbEdit, xbDelete, xbPost, xbCancel, xbFind, xbFilter, xbPrint,
  xbRefresh,
};
inline constexpr int kNavButtonCount = 13;
// A set of buttons, bit n for TxbNavigateBtn n.
using TxbNavigateBtns = std::bitset<kNavButtonCount>;
TxbNavigateBtns NavButtons(std::initializer_list<TxbNavigateBtn> buttons);

// One button: a tool button that also reports right clicks (the second
// action of insert, find, filter, print and refresh).
class TxbNavButton : public QToolButton {
  Q_OBJECT

 public:
  TxbNavButton(TxbNavigateBtn index, QWidget* parent);
  TxbNavigateBtn Index() const { return index_; }
  // The keyboard modifiers held at the last click (Shift skips the delete
  // question).
  Qt::KeyboardModifiers ClickModifiers() const { return clickModifiers_; }
  // The width the row wants all its buttons to have (0: the button's own).
  void SetUniformWidth(int width);
  QSize sizeHint() const override;
  // Narrow rows squeeze the captions, never the glyphs.
  QSize minimumSizeHint() const override;

 signals:
  void rightClicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TxbNavigateBtn index_;
  Qt::KeyboardModifiers clickModifiers_;
  int uniformWidth_ = 0;
};

class TxbNavigator : public QWidget {
  Q_OBJECT

 public:
  explicit TxbNavigator(QWidget* parent = nullptr);
  ~TxbNavigator() override;

  // The data set followed (nullptr: none) and the grid model that shows it,
  // refreshed after actions that change rows. Both outlive the navigator or
  // are unset first.
  void SetDataSet(TkmDataSet* dataSet, TkmGridModel* model = nullptr);
  TkmDataSet* DataSet() const { return dataSet_; }
  // The grid whose current row, column and selection the actions use.
  void SetLocateGrid(QTableView* grid);
  QTableView* LocateGrid() const { return grid_; }

  void SetVisibleButtons(TxbNavigateBtns buttons);
  TxbNavigateBtns VisibleButtons() const { return visible_; }
  // Read-only mode hides insert, edit, delete, post and cancel.
  void SetReadOnlyMode(bool on);
  bool ReadOnlyMode() const { return readOnly_; }
  void SetFlat(bool on);
  bool Flat() const { return flat_; }
  // Captions under the glyphs (the main window's HideCaption turns them off).
  void SetShowCaption(bool on);
  bool ShowCaption() const { return showCaption_; }
  // Own texts, one per button in order; empty (or an empty line): the built-in text.
  void SetHints(const QStringList& hints);
  QStringList Hints() const { return hints_; }
  void SetCaptions(const QStringList& captions);
  QStringList Captions() const { return captions_; }
  // Takes the built-in texts again from the program's texts (after the
  // language changed).
  void ReloadTexts();
  // Tooltips on or off (the main window's "Hide Tooltips").
  void SetShowHints(bool on);
  void SetConfirmDelete(bool on) { confirmDelete_ = on; }
  bool ConfirmDelete() const { return confirmDelete_; }

  TxbNavButton* Button(TxbNavigateBtn button) const { return buttons_[static_cast<int>(button)]; }
  // The built-in caption, and the hint with its shortcut (" (Ctrl+1)").
  static QString DefaultCaption(TxbNavigateBtn button);
  static QString DefaultHint(TxbNavigateBtn button);

  // The click and right click of a button, as the mouse gives them
  // (modifiers: the keys held). Nothing happens for a hidden or disabled button.
  void BtnClick(TxbNavigateBtn button, Qt::KeyboardModifiers modifiers = {});
  void BtnRightClick(TxbNavigateBtn button);
  // The navigator's keys, for the grid's key handler: true when the key was
  // one of them and is used up.
  bool HandleShortcut(QKeyEvent* event);
  // Re-reads the data set's state into the buttons.
  void UpdateButtons();

  // Runs before every action; false stops it (the action and clicked()).
  std::function<bool(TxbNavigateBtn)> beforeAction;

 signals:
  // After every action of a left or right click.
  void clicked(TxbNavigateBtn button);
  // Insert's right click without a data set (with one the navigator copies the record).
  void insertRightClicked();
  void findClicked();
  void findRightClicked();
  void filterClicked();
  void filterAltClicked();    // the expression filter (Alt held)
  void filterRightClicked();  // after the natural order is restored: the visible columns
  void printClicked();
  void printRightClicked();
  void refreshRightClicked();
  // An action the navigator ran failed; the text is the data set's message.
  void actionFailed(const QString& message);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class Link;

  bool Available(TxbNavigateBtn button) const;
  void RunAction(TxbNavigateBtn button, bool rightClick, Qt::KeyboardModifiers modifiers);
  void Act(TxbNavigateBtn button, Qt::KeyboardModifiers modifiers);
  void ActRight(TxbNavigateBtn button);
  void Delete(bool ask);
  void CopyRecord();
  void NaturalOrder();
  void MoveGridRow(TxbNavigateBtn button);
  void RefreshGrid();
  void ApplyTexts();
  void ApplyLook();
  // Gives the keyboard focus stop to the visible button next to the current one.
  void MoveFocusStop(int step);
  void FocusGrid();

  TkmDataSet* dataSet_ = nullptr;
  TkmGridModel* model_ = nullptr;
  QTableView* grid_ = nullptr;
  std::unique_ptr<Link> link_;
  TxbNavButton* buttons_[kNavButtonCount] = {};
  TxbNavigateBtns visible_;
  bool readOnly_ = false;
  bool flat_ = false;
  bool showCaption_ = false;
  bool showHints_ = true;
  bool confirmDelete_ = true;
  bool acting_ = false;
  QStringList hints_, captions_;
};

}  // namespace kelmora
