#pragma once
// The main window's commands as the keyboard and the context menu reach
// them.
//
// TkmCommands maps each command to what the window does for it; a command
// without a handler says that it is not available yet, so a key of a part
// still to come is never silently dead.
//
// TkmKeysMenu (object name "KeysMenu") is the key dispatcher: an invisible
// menu of actions whose shortcuts act only where they belong (the grid's
// keys only while the grid has the focus, the SQL editor's only there,
// the rest anywhere in the window).
//
// TkmLocalMenu (object name "LocalMenu") is the one context menu of the
// tree, the grid and the SQL editor: which items show and which are
// enabled follows the focused control and the state given to Prepare.
//
// User-interface thread only.

#include <QMenu>
#include <QObject>
#include <QString>
#include <functional>
#include <map>

class QAction;

namespace kelmora {

enum class TkmCommand {
  // Keys (and some menu items).
  kSqlTemplate, kSelectAll, kDeleteLine, kClearSql, kRefreshNode, kUpLevel, kNextNode, kPriorNode,
  kCopyRecord, kFind, kSort, kSize, kPrint, kTips, kOptions, kCloseAll, kIndexFiles,
  kToggleNonCompound, kNoAction, kConnectionWizard, kFirstLanguage, kCopy, kPaste,
  kTaller, kShorter, kWider, kNarrower,
  // Context menu only.
  kExpand, kCollapse, kOpenNode, kClose, kSqlSelect, kSqlInsert, kSqlUpdate, kSqlDelete,
  kFilter, kHide, kSqlPanel, kTreePanel, kRecall,
};

class TkmCommands {
 public:
  void Set(TkmCommand command, std::function<void()> handler) { handlers_[command] = std::move(handler); }
  bool Has(TkmCommand command) const { return handlers_.count(command) != 0; }
  // Runs the handler, or tells the user the command is not available yet.
  void Run(TkmCommand command) const;

 private:
  std::map<TkmCommand, std::function<void()>> handlers_;
};

// Makes control delta pixels longer along orientation (negative: shorter),
// at the cost of its neighbour in the nearest splitter that has one shown;
// false when there is none.
bool GrowInSplitter(QWidget* control, Qt::Orientation orientation, int delta);

// Tells the user that a command of a part still to come is not available yet.
void ReportNotAvailable();

// The lines shown by Shift+Ctrl+T.
QString TipsText();

class TkmKeysMenu : public QObject {
  Q_OBJECT

 public:
  // Where the keys act; a null widget leaves its keys out.
  struct Targets {
    QWidget* window = nullptr;  // keys of any context
    QWidget* tree = nullptr;
    QWidget* grid = nullptr;
    QWidget* sqlEditor = nullptr;
    QWidget* memoPane = nullptr;
  };
  TkmKeysMenu(Targets targets, const TkmCommands& commands, QObject* parent = nullptr);

  QMenu* Menu() const { return menu_; }
  // The action of a key as written in the table ("Shift+Ctrl+C"); null when none.
  QAction* ActionFor(const QString& keys) const;

 protected:
  // A control's own use of a key of ours (Ctrl+Y is redo to some text
  // editors, Ctrl+Right a word to the right) gives way to the dispatcher.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QMenu* menu_;
};

// Which control the context menu is for, and the states its items follow.
enum class TkmFocus { kOther, kTree, kGrid, kSqlEditor };
struct TkmMenuState {
  TkmFocus focus = TkmFocus::kOther;
  bool sourceOpen = false;
  // The tree's current node.
  bool fieldNode = false, nodeHasChildren = false, nodeExpanded = false, nodeRefreshable = false,
       nodeOpenable = false, nodeOpen = false, networkRoot = false, treePanelOn = true;
  // The SQL editor.
  bool sqlEmpty = true, sqlSelection = false, clipboardText = false;
  // The grid: browse state, the current column, the rows.
  bool browsing = false, columnSortable = false, multiSelect = true, blobColumn = false, canPaste = false,
       canRecall = false;
  bool sqlPanelOn = false;
};

class TkmLocalMenu : public QMenu {
  Q_OBJECT

 public:
  TkmLocalMenu(const TkmCommands& commands, QWidget* parent = nullptr);
  // Shows, hides, enables and names the items for state.
  void Prepare(const TkmMenuState& state);
  QAction* Item(TkmCommand command) const;

 private:
  std::map<TkmCommand, QAction*> items_;
};

}  // namespace kelmora
