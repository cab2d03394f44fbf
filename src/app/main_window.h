#pragma once
// TfmKelmora: the one main window. Left the tree of the current folder
// (tvData), right the data panel: navigator (xbNav), grid (xbGrd) and the
// SQL panel with the SQL editor and the memo and picture panes of the
// current record; the status bar (xbStat) below.
//
// The window owns the DBF table it shows. Everything runs on the
// user-interface thread; messages go through Messages(), so tests answer
// them from a script.

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <future>
#include <memory>
#include <string>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QSplitter;
class QTableView;
class QToolButton;
class QTreeView;

namespace kelmora {

class TkmExportMenu;
class TkmExtensionTable;
class TkmCommands;
class TkmFindCommands;
class TkmQtFindUi;
class TkmField;
class TkmGrid;
class TkmGridCommands;
class TkmGridModel;
class TkmSourceTreeModel;
class TkmTableOpener;
class TkmKeysMenu;
class TkmLocalMenu;
class TkmHistory;
class TkmIniFile;
class TkmSqlPanel;
class TkmTableTools;
class TxbNavigator;
class TxbTable;

// What the window starts with.
struct TkmWindowSetup {
  TkmIniFile* settings = nullptr;  // required; outlives the window
  TkmHistory* history = nullptr;   // null: no history (File > History disabled)
  // The loader's end. Until it is ready the loader thread owns the history
  // and the first activation waits (the window keeps painting); not valid:
  // the history is ready.
  std::shared_future<void> historyLoaded;
  std::string programFolder;   // where shipped language files lie
  std::string settingsFolder;  // the service directory
  std::string fallbackFolder;  // the temporary folder: never recorded as visited
  std::string startFile;       // opened at the first activation; empty: none
  std::string startFolder;     // the tree's first root
  bool badArgument = false;    // start in the history's last folder instead
  // Starts a program on its own (restart); null: QProcess::startDetached.
  std::function<bool(const QString& program, const QStringList& args)> startDetached;
};

class TfmKelmora : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfmKelmora(TkmWindowSetup setup, QWidget* parent = nullptr);
  ~TfmKelmora() override;

  // Shows the window: with NoMaximize "1" at the default size for the
  // screen's work area, centred; otherwise maximized.
  void ShowAtStart();
  // Runs once, when the window is first shown and the history has loaded:
  // language, history, tree, start file. StartupFinished follows.
  bool Activated() const { return activated_; }
  // Non-zero when start-up failed and the program has to end with it.
  int ExitCode() const { return exitCode_; }

  // Opens a table file in place of the current source (a pending edit is
  // offered for saving first). Errors are shown naming the file. True when
  // that file is open afterwards; false leaves no table open, or the
  // previous one when its pending edit could not be saved.
  bool OpenFile(const QString& path);
  // Closes the table (a pending edit is cancelled).
  void CloseSource();
  bool IsFileOpen() const;
  QString OpenFileName() const;
  TxbTable& Table() { return *table_; }

  // The folder the tree shows; a change is recorded in the history.
  void SetCurrentFolder(const QString& folder);
  QString CurrentFolder() const { return currentFolder_; }

  // Commands of the menus.
  void ShowHistory();
  // The folder chosen from the history: a missing one is reported and
  // removed from the history, an existing one becomes the tree's root.
  void GoToHistoryFolder(const QString& folder);
  void ChooseFont();
  // Stores font as the program's font and sets it on the grid and the panes.
  void ApplyFont(const QFont& font);
  void ChooseLanguage(const QString& name);
  void Restart();
  void SetSqlPanelVisible(bool on);
  void SetTreeVisible(bool on);

  // Status bar panel n (1 to 6) as shown, without the padding blanks.
  QString PanelText(int n) const;

  // The grid's commands, the key dispatcher and the context menu.
  TkmGridCommands& GridCommands() { return *gridCommands_; }
  TkmFindCommands& FindCommands() { return *findCommands_; }
  TkmLocalMenu& LocalMenu() { return *localMenu_; }
  // The index dialog and the maintenance commands of the Tools menu.
  TkmTableTools& TableTools() { return *tableTools_; }
  // The Export menu's commands.
  TkmExportMenu& ExportMenu() { return *exportMenu_; }
  // Prepares the context menu for control (tree, grid, SQL editor or other).
  void PrepareLocalMenu(QWidget* control);

 signals:
  // The first activation is done (the start file opened or not).
  void StartupFinished(bool fileOpen);

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  class Observer;

  void BuildWidgets();
  void BuildMenus();
  void BuildNavigator(QWidget* parent);
  // The grid's commands, the keys of the command table and the context menu.
  void BuildCommands();
  // The navigator serves the grid: its keys come from there.
  void WireNavigator();
  // Shift+Ctrl+I: the index files the table opens with, chosen among
  // those beside it; the table opens again with them.
  void ChooseIndexFiles();
  QWidget* BuildTreePanel();
  void ReadMenuStates();
  void FirstActivation();
  void LoadLanguage(const std::string& name, bool report);
  void SetProgramFont(const QFont& font);

  // Offers to save a pending edit ("Save changes to database?"): Yes posts,
  // No cancels. False when the post failed: the edit stays, nothing closes.
  bool SettlePendingEdit();
  bool CloseQuery();
  void Shutdown();
  void RunCommand(const std::function<void()>& command);

  void UpdateCaption();
  void UpdateStatus();
  void UpdateRecordPanels();
  void UpdateNavigator();
  void UpdatePanes();
  void SyncGridToTable();
  void SizeColumns();
  // The field of the grid's current column (the first column without one);
  // null while no table is open.
  const TkmField* CurrentField() const;
  void SetPanel(int n, const QString& text);
  void SetHint(const QString& hint);
  void SetFlag(const char* key, bool on);
  bool Flag(const char* key) const;
  bool IsTableFile(const QString& path) const;
  bool HistoryReady() const;
  // The source tree: its extension table from the settings, activation of
  // a node, the tree's own commands and the node of the open file.
  void SetUpSourceTree();
  void ActivateNode(const QModelIndex& index);
  void TreeUpLevel();
  void TreeStepSibling(int step);
  void ShowOpenInTree();

  TkmWindowSetup setup_;
  std::unique_ptr<TxbTable> table_;
  std::unique_ptr<Observer> observer_;
  TkmGridModel* gridModel_ = nullptr;
  QString currentFolder_;
  bool activated_ = false;
  // Set once the loader has finished: until then the loader thread owns the
  // history, and nothing here may touch it.
  bool historyReady_ = false;
  bool closing_ = false;
  bool syncing_ = false;
  int exitCode_ = 0;

  QWidget* treePanel_ = nullptr;
  QLabel* treeTitle_ = nullptr;
  QTreeView* tree_ = nullptr;
  TkmSourceTreeModel* treeModel_ = nullptr;
  std::unique_ptr<TkmTableOpener> opener_;
  QSplitter* dataSplit_ = nullptr;
  TxbNavigator* nav_ = nullptr;
  TkmGrid* grid_ = nullptr;
  QLabel* emptyHint_ = nullptr;
  QSplitter* sqlSplit_ = nullptr;
  TkmSqlPanel* sqlPanel_ = nullptr;
  QLabel* panels_[6] = {};
  QString hint_;

  QMenu* helpMenu_ = nullptr;
  QMenu* languageMenu_ = nullptr;
  QActionGroup* languageGroup_ = nullptr;
  QAction* actHistory_ = nullptr;
  QAction* actTree_ = nullptr;
  QAction* actSql_ = nullptr;
  QAction* actMultiSelect_ = nullptr;
  QAction* actReadOnly_ = nullptr;
  QAction* actExclusive_ = nullptr;
  QAction* actQuickOpen_ = nullptr;

  TkmGridCommands* gridCommands_ = nullptr;
  TkmFindCommands* findCommands_ = nullptr;
  // The dialogs the table asks find, range and index-file questions through.
  std::unique_ptr<TkmQtFindUi> findUi_;
  std::unique_ptr<TkmCommands> commands_;
  TkmKeysMenu* keysMenu_ = nullptr;
  TkmLocalMenu* localMenu_ = nullptr;
  TkmTableTools* tableTools_ = nullptr;
  // The Tools menu's index and maintenance items (main_window.cpp, with the other menus).
  void BuildTableTools(QMenu* tools);
  TkmExportMenu* exportMenu_ = nullptr;
};

}  // namespace kelmora
