/*
 * Runs the program's main window around one TxbTable that every open, close and command goes
 * through: a tree of folders and tables on the left, and on the right a navigator above a grid
 * that sits over the SQL panel, with six status panels underneath. The constructor builds the
 * widgets, menus, commands and navigator in an order where each step needs the one before it.
 * showEvent schedules FirstActivation, which waits for the history loader, loads the language,
 * opens the start file and emits StartupFinished. An Observer turns the table's change notices
 * into status and grid updates, and the syncing_ flag keeps the grid's row and the table's record
 * from chasing each other. Keys, menus and the context menu all reach the window through the
 * TkmCommands dispatcher, and settings flags are read afresh each time they are needed.
 */
#include "app/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTextCursor>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>
#include <cstdlib>

#include "app/application.h"
#include "app/blob_panes.h"
#include "app/import_commands.h"
#include "app/core/folder_listing.h"
#include "app/core/source_kinds.h"
#include "app/core/app_texts.h"
#include "app/qt_texts.h"
#include "app/sql_panel.h"
#include "app/table_tools.h"
#include "app/core/history.h"
#include "app/core/language.h"
#include "app/core/startup.h"
#include "app/core/window_texts.h"
#include "app/find_commands.h"
#include "app/find_dialogs.h"
#include "app/form_texts.h"
#include "app/export_menu.h"
#include "app/grid_commands.h"
#include "app/grid_model.h"
#include "app/grid_view.h"
#include "app/history_dialog.h"
#include "app/icons.h"
#include "app/keys_menu.h"
#include "app/message_box.h"
#include "app/named.h"
#include "app/navigator.h"
#include "app/program_font.h"
#include "app/source_tree.h"
#include "app/table_opener.h"
#include "dataset/xb_table.h"
#include "settings/km_ini_file.h"

namespace kelmora {
namespace {

// Converts with fromStdString, so the std::string is read as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// "C(30,0)": the field's type letter, width and decimals as the table stores them.
QString FieldFactsText(const TkmField& field) {
  // When sourceType is 0 the table gave no type letter, so the text is the field class's name with
  // its size in parentheses. Otherwise the letter, length and decimals are used: type 'N', length
  // 10 and 2 decimals give "N(10,2)".
  const TkmFieldDef& def = field.Def();
  if (def.sourceType == 0) return Q(FieldClassName(def.fieldClass)) + QStringLiteral("(%1)").arg(def.size);
  return QStringLiteral("%1(%2,%3)").arg(QChar::fromLatin1(def.sourceType)).arg(def.sourceLength).arg(def.sourceDecimals);
}


}  // namespace

// Receives the table's notices and turns each kind of change into the window updates it needs.
class TfmKelmora::Observer : public TkmDataSetObserver {
 public:
  explicit Observer(TfmKelmora& window) : window_(window) {}
  // kActiveChanged (a table opened or closed) redraws the whole status. kStateChanged (editing
  // began or ended) refreshes the navigator's buttons and the record panels. kLayoutChanged does
  // nothing. Any other change refreshes the record panels and moves the grid onto the table's
  // record. The field argument is never read.
  void DataSetChanged(TkmDataSet&, TkmChange change, const TkmField*) override {
    switch (change) {
      case TkmChange::kActiveChanged:
        window_.UpdateStatus();
        break;
      case TkmChange::kStateChanged:
        window_.UpdateNavigator();
        window_.UpdateRecordPanels();
        break;
      case TkmChange::kLayoutChanged:
        break;
      default:
        window_.UpdateRecordPanels();
        window_.SyncGridToTable();
        break;
    }
  }

 private:
  // The window owns this observer and unregisters it in its destructor before the table goes, so
  // the reference never outlives the window.
  TfmKelmora& window_;
};

// The order of steps matters. findUi_ must exist before BuildWidgets, because BuildTreePanel hands
// it to the opener. WireNavigator connects gridCommands_ and findCommands_, so it must follow
// BuildCommands. ReadMenuStates needs the actions that BuildMenus made. SetCurrentFolder needs the
// tree model.
TfmKelmora::TfmKelmora(TkmWindowSetup setup, QWidget* parent)
    : QMainWindow(parent), setup_(std::move(setup)), table_(std::make_unique<TxbTable>()) {
  setObjectName(QStringLiteral("TfmKelmora"));
  // main keeps the window as a stack object, so deleting it on close would destroy it a second
  // time.
  setAttribute(Qt::WA_DeleteOnClose, false);
  table_->SetQuiet(true);
  // Find and range may make the tag they need (the user is asked first).
  table_->SetIndexCreate(true);
  // The same find interface serves both the table and the table opener (see BuildTreePanel).
  findUi_ = std::make_unique<TkmQtFindUi>();
  table_->SetFindUi(findUi_.get());
  observer_ = std::make_unique<Observer>(*this);
  table_->AddObserver(observer_.get());
  // From now on every new record is handed to FillNewRecordDefaults.
  table_->Subscribe(TkmEvent::kNewRecord, FillNewRecordDefaults);

  BuildWidgets();
  BuildMenus();
  BuildCommands();
  WireNavigator();
  ReadMenuStates();

  SetProgramFont(ReadProgramFont(*setup_.settings));

  // The history is not ready yet, so this first SetCurrentFolder records no visit; FirstActivation
  // sets the folder again once the history has loaded.
  QString folder = Q(setup_.startFolder);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::currentPath();
  SetCurrentFolder(folder);
  setAcceptDrops(true);
  // Fills the caption and the panels for the no-table state and shows the empty-grid hint.
  UpdateStatus();
}

TfmKelmora::~TfmKelmora() {
  // The application outlives the window (tests make several windows).
  if (TkmApplication* app = TkmApplication::Instance(); app != nullptr && closing_) app->SetClosing(false);
  // The grid model and the navigator let go of the table before it is destroyed. Removing the
  // observer first means the table's closing notices cannot reach a window that is half torn down.
  gridModel_->SetTable(nullptr);
  nav_->SetDataSet(nullptr);  // the navigator, a child, goes after the table
  table_->RemoveObserver(observer_.get());
  table_.reset();
}

// ---------------------------------------------------------------- layout

void TfmKelmora::BuildWidgets() {
  // The central layout stacks a top line, a horizontal splitter (tree panel | data panel) and a
  // bottom line. Inside the data panel the navigator sits above a vertical splitter that holds the
  // grid and the SQL panel.
  auto* central = Named(new QWidget(this), "ClientPanel");
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto line = [central](const char* name) {
    auto* frame = Named(new QFrame(central), name);
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Sunken);
    return frame;
  };
  layout->addWidget(line("TopLine"));

  dataSplit_ = Named(new QSplitter(Qt::Horizontal, central), "DataSplit");
  // Dragging a splitter cannot shrink a panel to nothing; panels are hidden only through the View
  // menu and the commands.
  dataSplit_->setChildrenCollapsible(false);
  treePanel_ = BuildTreePanel();
  dataSplit_->addWidget(treePanel_);

  auto* dataPanel = Named(new QWidget(dataSplit_), "DataPanel");
  auto* dataLayout = new QVBoxLayout(dataPanel);
  dataLayout->setContentsMargins(0, 0, 0, 0);
  dataLayout->setSpacing(0);
  BuildNavigator(dataPanel);
  dataLayout->addWidget(nav_);

  sqlSplit_ = Named(new QSplitter(Qt::Vertical, dataPanel), "SqlSplit");
  sqlSplit_->setChildrenCollapsible(false);
  grid_ = Named(new TkmGrid(sqlSplit_), "xbGrd");
  gridModel_ = new TkmGridModel(this);
  grid_->setModel(gridModel_);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setAlternatingRowColors(true);
  grid_->horizontalHeader()->setHighlightSections(false);
  // Moves the table to the row the user stepped onto. It does nothing while SyncGridToTable is
  // setting the row itself (syncing_), when only the column changed, or when no table is open.
  // TableRow turns the view's row into the table's row, because the model holds only a window of
  // rows.
  connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex& previous) {
            if (!current.isValid()) return;
            // The row of a record being inserted is no record to go to yet.
            // The view scrolling to the new cell may have moved the grid's
            // window since: the cell's row is asked for as it is now.
            const QModelIndex now = grid_->currentIndex();
            if (!syncing_ && current.row() != previous.row() && table_->Active() && now.isValid() &&
                now.row() != gridModel_->EditRow()) {
              // RunCommand shows any error in a box and then refreshes the navigator and the
              // record panels.
              RunCommand([&] { table_->GotoRow(gridModel_->TableRow(now.row())); });
            }
            // Runs even when only the column moved, so that the field panel (5) and the memo pane
            // follow the current column.
            UpdateRecordPanels();
          });
  // What to do, shown in the grid while no table is open.
  auto* hintLayout = new QVBoxLayout(grid_->viewport());
  emptyHint_ = Named(new QLabel(AppQText("kmOpenHint", "Open a table: choose it in the tree, drop it here or use File > Open."),
                                grid_->viewport()),
                     "EmptyHint");
  emptyHint_->setAlignment(Qt::AlignCenter);
  emptyHint_->setWordWrap(true);
  emptyHint_->setEnabled(false);
  hintLayout->addWidget(emptyHint_);
  sqlSplit_->addWidget(grid_);
  sqlPanel_ = new TkmSqlPanel(sqlSplit_);
  sqlSplit_->addWidget(sqlPanel_);
  // When the window is resized the grid gets three parts of the height and the SQL panel one;
  // FirstActivation sets the starting sizes in the same ratio.
  sqlSplit_->setStretchFactor(0, 3);
  sqlSplit_->setStretchFactor(1, 1);
  dataLayout->addWidget(sqlSplit_, 1);

  dataSplit_->addWidget(dataPanel);
  // Tab moves from the tree to the grid and then to the SQL editor.
  setTabOrder(tree_, grid_);
  setTabOrder(grid_, sqlPanel_->Editor());
  // The tree keeps its width when the window is resized, and the data panel takes the rest.
  dataSplit_->setStretchFactor(0, 0);
  dataSplit_->setStretchFactor(1, 1);
  layout->addWidget(dataSplit_, 1);
  layout->addWidget(line("BottomLine"));
  setCentralWidget(central);

  auto* status = Named(new QStatusBar(this), "xbStat");
  // panels_[0..5] are the status panels that SetPanel numbers 1 to 6. Panels 1 to 5 are framed,
  // centred and sized to their text. Panel 6, the hint, is left-aligned and takes all the space
  // that is left (stretch 1).
  const char* names[6] = {"stDriver", "stDatabase", "stTable", "stRecord", "stField", "stHint"};
  for (int i = 0; i < 6; ++i) {
    panels_[i] = Named(new QLabel(status), names[i]);
    panels_[i]->setAlignment(i < 5 ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    panels_[i]->setTextFormat(Qt::PlainText);
    if (i < 5) {
      panels_[i]->setFrameShape(QFrame::StyledPanel);
      panels_[i]->setFrameShadow(QFrame::Sunken);
    }
    status->addWidget(panels_[i], i < 5 ? 0 : 1);
  }
  setStatusBar(status);
  // With an empty hint, panel 6 still shows the "(F1 - Help)" suffix.
  SetHint({});
}

QWidget* TfmKelmora::BuildTreePanel() {
  // Builds a header row (folder title and a close button) above the tree view. The model, the
  // table opener and the tree's signal wiring are made here.
  auto* panel = Named(new QWidget(dataSplit_), "TreePanel");
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(4, 1, 1, 1);
  treeTitle_ = Named(new QLabel(panel), "TreeTitle");
  treeTitle_->setTextFormat(Qt::PlainText);
  // The small minimum width lets a long folder name be clipped instead of widening the panel.
  treeTitle_->setMinimumWidth(10);
  auto* close = Named(new QToolButton(panel), "TreeButton");
  close->setAutoRaise(true);
  close->setText(QStringLiteral("x"));
  close->setToolTip(AppQText("kmHideTree", "Hide the tree panel"));
  connect(close, &QToolButton::clicked, this, [this] { SetTreeVisible(false); });
  header->addWidget(treeTitle_, 1);
  header->addWidget(close);
  layout->addLayout(header);

  tree_ = Named(new QTreeView(panel), "tvData");
  treeModel_ = new TkmSourceTreeModel(this);
  opener_ = std::make_unique<TkmTableOpener>(treeModel_->Extensions());
  opener_->SetTableUi(findUi_.get());
  opener_->SetPasswordAsker(&AskPasswordDialog);
  tree_->setModel(treeModel_);
  tree_->setHeaderHidden(true);
  tree_->setMinimumWidth(52);
  tree_->setUniformRowHeights(true);
  // Needs tree_ and treeModel_ from the lines above: it loads the extension table and connects the
  // tree's signals.
  SetUpSourceTree();
  layout->addWidget(tree_, 1);
  // Matches the tree's own minimum, so that the splitter, which may not collapse children, stops
  // at this width.
  panel->setMinimumWidth(52);
  return panel;
}

void TfmKelmora::BuildNavigator(QWidget* parent) {
  // A flat navigator that shows every button except Print.
  nav_ = new TxbNavigator(parent);
  nav_->SetFlat(true);
  // Printing exports to a spreadsheet, which the program cannot do yet: no
  // button that could only say so.
  TxbNavigateBtns buttons;
  // All buttons are switched on first and then Print is cleared.
  buttons.set();
  buttons.reset(static_cast<size_t>(TxbNavigateBtn::xbPrint));
  nav_->SetVisibleButtons(buttons);
  // After a navigator button has moved the table, the panels and the grid's current row follow.
  connect(nav_, &TxbNavigator::clicked, this, [this] {
    UpdateRecordPanels();
    SyncGridToTable();
  });
}

namespace {

// Hands the grid's keys to the navigator first.
class NavigatorKeys : public QObject {
 public:
  NavigatorKeys(TxbNavigator* navigator, QObject* parent) : QObject(parent), navigator_(navigator) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && navigator_->HandleShortcut(static_cast<QKeyEvent*>(event))) return true;
    return QObject::eventFilter(watched, event);
  }

 private:
  TxbNavigator* navigator_;
};

}  // namespace

void TfmKelmora::WireNavigator() {
  // Must run after BuildCommands, since the connections below need gridCommands_ and findCommands_
  // to exist. The navigator gets both the table and the grid model.
  nav_->SetLocateGrid(grid_);
  nav_->SetDataSet(table_.get(), gridModel_);
  // The filter is a child of the grid, so it is destroyed with the grid.
  grid_->installEventFilter(new NavigatorKeys(nav_, grid_));
  // Filter's right click: record order, then the choice of visible columns.
  connect(nav_, &TxbNavigator::filterRightClicked, gridCommands_, &TkmGridCommands::HideColumns);
  connect(nav_, &TxbNavigator::findClicked, findCommands_, &TkmFindCommands::Find);
  connect(nav_, &TxbNavigator::findRightClicked, findCommands_, &TkmFindCommands::IncrementalSearch);
  connect(nav_, &TxbNavigator::filterClicked, findCommands_, &TkmFindCommands::Filter);
  connect(nav_, &TxbNavigator::filterAltClicked, findCommands_, &TkmFindCommands::ConditionFilter);
}

// Asks which single-order index files the table should use, then reopens the table with them. A
// pending edit is settled first because the reopen closes the table.
void TfmKelmora::ChooseIndexFiles() {
  if (!SettlePendingEdit()) return;
  // Taken before the table is reopened, so the path is still the one that is open now.
  const QString path = OpenFileName();
  // Single-order index files beside the table, by kind.
  QStringList available;
  const QDir folder = QFileInfo(path).absoluteDir();
  // Lists the IDX, NDX and NTX files in that order, each group sorted by name. Without
  // QDir::CaseSensitive the patterns match names in any letter case. Names are upper-cased so they
  // compare with the selected list below: "/data/cust.ntx" shows as "CUST.NTX".
  for (const char* pattern : {"*.IDX", "*.NDX", "*.NTX"}) {
    QStringList group;
    for (const QString& name : folder.entryList({QString::fromLatin1(pattern)}, QDir::Files, QDir::Name | QDir::IgnoreCase))
      group << name.toUpper();
    available << group;
  }
  QStringList selected;
  for (const std::string& file : table_->IndexFiles()) selected << QFileInfo(Q(file)).fileName().toUpper();
  TxBaseInd dialog(available, selected, this);
  if (dialog.exec() != QDialog::Accepted) return;
  std::vector<std::string> chosen;
  for (const QString& name : dialog.Selected()) chosen.push_back(name.toStdString());
  // RunCommand reports a failure. OpenFile then runs either way and reopens the same path.
  RunCommand([&] { table_->SetIndexFiles(chosen); });
  // Closing keeps the choice in the table's index list, which the next
  // open reads.
  OpenFile(path);
}

void TfmKelmora::BuildMenus() {
  // Helper lambdas. menu adds a top-level menu; item adds a command action; check adds a checkable
  // action whose toggled state is written at once to the setting named by key.
  auto menu = [&](const char* name, const char* title) {
    QMenu* m = Named(menuBar()->addMenu(QString::fromLatin1(title)), name);
    KeepCaption(m);
    return m;
  };
  auto item = [&](QMenu* m, const char* name, const char* text, const char* hint, auto slot) {
    QAction* a = Named(m->addAction(QString::fromLatin1(text)), name);
    a->setStatusTip(QString::fromLatin1(hint));
    KeepCaption(a);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  auto check = [&](QMenu* m, const char* name, const char* text, const char* hint, const char* key) {
    QAction* a = Named(m->addAction(QString::fromLatin1(text)), name);
    a->setStatusTip(QString::fromLatin1(hint));
    a->setCheckable(true);
    KeepCaption(a);
    connect(a, &QAction::toggled, this, [this, key](bool on) { SetFlag(key, on); });
    return a;
  };

  QMenu* file = menu("mnuFile", "&File");
  // Nothing happens when the dialog is cancelled or when the chosen file is already open, since
  // OpenFile would close and reopen it.
  QAction* open = item(file, "mnuOpen", "&Open...", "Open a table file", [this] {
    const QString path = QFileDialog::getOpenFileName(
        this, AppQText("kmOpenCaption", "Open"), currentFolder_,
        QStringLiteral("DBF tables (*.dbf *.DBF *.Dbf);;All files (*)"));
    if (!path.isEmpty() && path != OpenFileName()) OpenFile(path);
  });
  open->setShortcut(QKeySequence::Open);
  open->setIcon(KmIcon("document-open"));
  actHistory_ = item(file, "mnuHistory", "&History...", "Choose a folder visited before", [this] { ShowHistory(); });
  actHistory_->setShortcut(QKeySequence(QStringLiteral("Ctrl+H")));
  // Enabled here only if there is a history object; FirstActivation enables it only once that
  // history has actually opened.
  actHistory_->setEnabled(setup_.history != nullptr);
  QMenu* create = Named(file->addMenu(QStringLiteral("&Create")), "mnuCreate");
  KeepCaption(create);
  QAction* newDbf = item(create, "mnuCreateDbf", "&DBF-File...", "Design a new DBF table",
                         [this] { tableTools_->NewTable(); });
  newDbf->setIcon(KmIcon("document-new"));
  file->addSeparator();
  TkmImportCommands::Hooks importHooks;
  // Imports go into the open table, or into no table when none is open. The file dialog starts in
  // the open table's folder, or else in the tree's folder.
  importHooks.destination = [this]() -> TkmDataSet* { return IsFileOpen() ? table_.get() : nullptr; };
  importHooks.startFolder = [this] { return IsFileOpen() ? QFileInfo(OpenFileName()).absolutePath() : currentFolder_; };
  importHooks.settlePendingEdit = [this] { return SettlePendingEdit(); };
  importHooks.status = [this](const QString& text) { SetHint(text); };
  importHooks.completionBox = [this] { return setup_.settings->ReadFlag("MessageBox"); };
  auto* imports = new TkmImportCommands(this, std::move(importHooks));
  imports->BuildMenu(file);
  connect(imports, &TkmImportCommands::Imported, this, [this] {
    UpdateStatus();
    SyncGridToTable();
  });
  file->addSeparator();
  languageMenu_ = Named(file->addMenu(QStringLiteral("&Language")), "mnuLanguage");
  KeepCaption(languageMenu_);
  languageGroup_ = new QActionGroup(this);
  // Rebuilt each time the menu opens, from the language files found then. English is put first
  // when no file names it. The checked entry is the Language setting, or English when that setting
  // is empty; the group makes the checks exclusive.
  connect(languageMenu_, &QMenu::aboutToShow, this, [this] {
    languageMenu_->clear();
    std::vector<std::string> names = ListLanguages(setup_.programFolder, setup_.settingsFolder);
    if (std::find(names.begin(), names.end(), "English") == names.end()) names.insert(names.begin(), "English");
    const std::string current = setup_.settings->ReadString("Language");
    for (const std::string& name : names) {
      QAction* a = languageMenu_->addAction(Q(name));
      a->setCheckable(true);
      a->setChecked(name == current || (current.empty() && name == "English"));
      languageGroup_->addAction(a);
      connect(a, &QAction::triggered, this, [this, name] { ChooseLanguage(Q(name)); });
    }
  });
  item(file, "mnuFont", "&Font...", "Choose the font of the grid and the panes", [this] { ChooseFont(); });
  file->addSeparator();
  item(file, "mnuRestart", "&Restart", "Start the program again", [this] { Restart(); });
  QAction* exit = item(file, "mnuExit", "E&xit", "Close the program", [this] { close(); });
  exit->setShortcut(QKeySequence(QStringLiteral("Alt+X")));
  exit->setIcon(KmIcon("application-exit"));

  TkmExportMenu::Hooks exportHooks;
  // Rows picked in the multi-select grid, in the order picked; one row or none: every row.
  exportHooks.selection = [this] {
    std::vector<TkmBookmark> marks;
    const QModelIndexList rows = grid_->selectionModel()->selectedRows();
    if (!Flag("MultiSelect") || rows.size() < 2) return marks;
    for (const QModelIndex& row : rows) {
      const QVariant record = gridModel_->data(gridModel_->index(row.row(), 0), TkmGridModel::kRecordRole);
      if (record.isValid()) marks.push_back(TkmBookmark::Of(record.toLongLong()));
    }
    return marks;
  };
  exportHooks.status = [this](const QString& text) { SetHint(text); };
  // The new file shows in the tree beside the table, as if listed anew.
  exportHooks.created = [this](const QString& file) {
    if (!treePanel_->isHidden()) treeModel_->AddFile(file);
  };
  exportMenu_ = new TkmExportMenu(this, *table_, setup_.settings, std::move(exportHooks));
  exportMenu_->Build(menuBar());

  QMenu* view = menu("mnuView", "&View");
  actTree_ = Named(view->addAction(QStringLiteral("&Tree Panel")), "mnuTreePanel");
  actTree_->setCheckable(true);
  actTree_->setStatusTip(QStringLiteral("Show or hide the tree of folders and tables"));
  KeepCaption(actTree_);
  connect(actTree_, &QAction::triggered, this, [this](bool on) { SetTreeVisible(on); });
  actSql_ = Named(view->addAction(QStringLiteral("&SQL Panel")), "mnuSqlPanel");
  actSql_->setCheckable(true);
  actSql_->setShortcut(QKeySequence(Qt::Key_F3));
  actSql_->setStatusTip(QStringLiteral("Show or hide the SQL panel with the memo pane"));
  KeepCaption(actSql_);
  connect(actSql_, &QAction::triggered, this, [this](bool on) { SetSqlPanelVisible(on); });
  actMultiSelect_ = check(view, "mnuMultiSelect", "&Multi Select", "Select several rows in the grid", "MultiSelect");
  // The check helper already stores the flag; this second connection switches the grid between
  // picking many rows and picking one.
  connect(actMultiSelect_, &QAction::toggled, this, [this](bool on) {
    grid_->setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  });

  view->addSeparator();
  QAction* find = item(view, "mnuFind", "Find (F7)", "Find a value in the current column", [this] { commands_->Run(TkmCommand::kFind); });
  find->setIcon(KmIcon("edit-find"));
  QAction* filter = item(view, "mnuFilter", "Filter", "Show only the records that meet conditions, or all again",
                         [this] { commands_->Run(TkmCommand::kFilter); });
  filter->setIcon(KmIcon("view-filter"));
  // Only while a table is open and no record is being edited.
  connect(view, &QMenu::aboutToShow, this, [this, find, filter] {
    const bool browsing = gridCommands_->Browsing();
    find->setEnabled(browsing && gridCommands_->CurrentIsSortable());
    filter->setEnabled(browsing);
  });

  QMenu* options = menu("mnuOptions", "&Options");
  actReadOnly_ = check(options, "mnuReadOnly", "&Read Only", "Open tables read-only", "ReadOnly");
  actExclusive_ = check(options, "mnuExclusive", "&Exclusive", "Open tables for this program alone", "Exclusive");
  actQuickOpen_ = check(options, "mnuQuickOpen", "&Quick Open", "Open text and database tables as a quick query", "QuickOpen");
  // The open table follows the access options at once.
  for (QAction* a : {actReadOnly_, actExclusive_}) {
    connect(a, &QAction::triggered, this, [this] {
      if (IsFileOpen()) OpenFile(OpenFileName());
    });
  }

  BuildTableTools(menu("mnuTools", "&Tools"));

  helpMenu_ = menu("mnuHelp", "&Help");
  // Shows the application version, or VersionText when none was set.
  QAction* about = item(helpMenu_, "mnuAbout", "&About...", "Version of the program", [this] {
    QMessageBox::about(this, AppQText("kmAboutCaption", "About Kelmora"),
                       QStringLiteral("Kelmora %1\n").arg(QCoreApplication::applicationVersion().isEmpty()
                                                                ? Q(VersionText())
                                                                : QCoreApplication::applicationVersion()) +
                           AppQText("kmAboutText", "A desktop explorer for xBase (DBF) tables."));
  });
  about->setIcon(KmIcon("help-about"));
}

void TfmKelmora::BuildTableTools(QMenu* tools) {
  TkmTableTools::Hooks hooks;
  // The tools detach the grid before they change the table and attach it again afterwards.
  // Attaching sets the model again, resizes the columns and lists the fields in the tree anew, and
  // it updates the status even when no table is open.
  hooks.detach = [this] { gridModel_->SetTable(nullptr); };
  hooks.attach = [this] {
    if (IsFileOpen()) {
      gridModel_->SetTable(table_.get());
      SizeColumns();
      // A structure change or a conversion renames the fields the tree lists.
      ShowOpenInTree();
    }
    UpdateStatus();
    SyncGridToTable();
  };
  hooks.renamed = [this](const QString& path) {
    // Opened afresh under its new name, the tree listing the folder anew.
    CloseSource();
    // The table's folder node in the tree is listed anew, or the root when that folder is not in
    // the tree.
    const QModelIndex folder = treeModel_->IndexOfPath(QFileInfo(path).absolutePath());
    treeModel_->Refresh(folder.isValid() ? folder : treeModel_->RootIndex());
    OpenFile(path);
  };
  // Only the last line of the error goes into the status hint.
  hooks.lastError = [this](const QString& text) { SetHint(text.section(QLatin1Char('\n'), -1)); };
  hooks.canModify = [this] { return table_->CanModify(); };
  hooks.created = [this](const QString& path, bool open) {
    const QModelIndex folder = treeModel_->IndexOfPath(QFileInfo(path).absolutePath());
    treeModel_->Refresh(folder.isValid() ? folder : treeModel_->RootIndex());
    if (open) OpenFile(path);
  };
  hooks.folder = [this] { return currentFolder_; };
  tableTools_ = new TkmTableTools(this, *table_, std::move(hooks));
  tableTools_->AddMenuItems(tools);
}

// The signal blockers stop setChecked from writing the flags back into the settings and from
// running the toggled handlers. That is why the grid's selection mode is set by hand here.
// actTree_ and actSql_ react only to triggered, which setChecked does not emit.
void TfmKelmora::ReadMenuStates() {
  const QSignalBlocker blockMulti(actMultiSelect_), blockRead(actReadOnly_), blockExcl(actExclusive_),
      blockQuick(actQuickOpen_);
  actMultiSelect_->setChecked(Flag("MultiSelect"));
  grid_->setSelectionMode(Flag("MultiSelect") ? QAbstractItemView::ExtendedSelection
                                              : QAbstractItemView::SingleSelection);
  actReadOnly_->setChecked(Flag("ReadOnly"));
  actExclusive_->setChecked(Flag("Exclusive"));
  actQuickOpen_->setChecked(Flag("QuickOpen"));
  const bool tree = !Flag("HideTree");
  actTree_->setChecked(tree);
  treePanel_->setVisible(tree);
  const bool sql = Flag("ShowSQLPanel");
  actSql_->setChecked(sql);
  sqlPanel_->setVisible(sql);
  nav_->SetShowCaption(!Flag("HideCaption"));
  nav_->SetShowHints(!Flag("HideHint"));
}

// ---------------------------------------------------------------- start and end

void TfmKelmora::ShowAtStart() {
  // The window starts maximized unless NoMaximize is set. Otherwise it uses DefaultWindowSize
  // clipped to the work area and centred in it. A default of 1280x900 on a 1920x1040 work area is
  // used as is; on a 1024x740 work area it becomes 1024x740.
  if (!Flag("NoMaximize")) {
    showMaximized();
    return;
  }
  QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
  const QRect work = where->availableGeometry();
  const auto size = DefaultWindowSize(work.width(), work.height());
  QRect frame(0, 0, std::min(size.width, work.width()), std::min(size.height, work.height()));
  frame.moveCenter(work.center());
  setGeometry(frame);
  show();
}

void TfmKelmora::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The dynamic property makes sure at most one FirstActivation is queued when several show events
  // arrive before it runs; activated_ stops it after that.
  static const char* kScheduled = "kmActivationScheduled";
  if (!activated_ && !property(kScheduled).toBool()) {
    setProperty(kScheduled, true);
    // After the first paint, so the window is there while the history and
    // the start file load.
    QTimer::singleShot(0, this, [this] { FirstActivation(); });
  }
}

void TfmKelmora::FirstActivation() {
  // Until the history loader is ready it checks again every 20 ms, instead of blocking, so the
  // event loop keeps running.
  if (activated_) return;
  // The window keeps painting and answering while the loader finishes.
  if (setup_.historyLoaded.valid() &&
      setup_.historyLoaded.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    QTimer::singleShot(20, this, [this] { FirstActivation(); });
    return;
  }
  activated_ = true;
  // The tree starts at 30 average characters or a sixth of the window, whichever is wider: at 1200
  // px and 7 px per character that is max(210, 200) = 210. The second size is only a proportion
  // that the splitter scales to fit. The grid gets three times the SQL panel's height.
  const int em = fontMetrics().averageCharWidth();
  dataSplit_->setSizes({std::max(30 * em, width() / 6), width()});
  sqlSplit_->setSizes({height() * 3, height()});

  // The language loads before the start file opens, so any message about the file uses it. report
  // is false, so a broken language file stays quiet here.
  LoadLanguage(setup_.settings->ReadString("Language"), false);

  if (setup_.historyLoaded.valid()) {
    try {
      // get() rethrows whatever the loader threw. An EkmHistoryError with a non-zero exit code
      // ends the program: closing_ is set so that closeEvent skips the query and the shutdown, and
      // main returns exitCode_ through ExitCode.
      setup_.historyLoaded.get();
    } catch (const EkmHistoryError& e) {
      Messages().Error(Q(e.what()));
      if (e.ExitCode() != 0) {
        exitCode_ = e.ExitCode();
        closing_ = true;
        // The program ends with the window and takes ExitCode from it.
        QTimer::singleShot(0, this, [this] { close(); });
        return;
      }
    } catch (const std::exception& e) {
      Messages().Error(AppQText("kmHistoryOpenError", "Unable to open History File:") + QLatin1Char('\n') + Q(e.what()));
    }
  }
  historyReady_ = setup_.history != nullptr && setup_.history->IsOpen();
  const bool history = historyReady_;
  actHistory_->setEnabled(history);
  if (history) {
    // After a bad start argument the tree starts in the last history folder that still exists.
    if (setup_.badArgument) {
      const QString last = Q(setup_.history->LastExistingFolder());
      if (!last.isEmpty()) SetCurrentFolder(last);
    } else {
      // The start folder was set before the history was ready.
      const QString folder = currentFolder_;
      // SetCurrentFolder ignores a folder it already shows, so it is cleared first; this second
      // call records the visit that the constructor's call could not.
      currentFolder_.clear();
      SetCurrentFolder(folder);
    }
  }

  if (!setup_.startFile.empty()) {
    const QString file = Q(setup_.startFile);
    OpenFile(file);
  }
  // The grid takes the focus when the start file opened, and the tree otherwise.
  if (IsFileOpen()) {
    grid_->setFocus();
  } else {
    tree_->setFocus();
  }
  // main uses this for the start-up report and for KELMORA_QUIT_AFTER_START.
  emit StartupFinished(IsFileOpen());
}

// Returns true when the caller may go on. An edit with no changes is cancelled without asking. A
// declined save is cancelled. A post that fails keeps the edit and returns false, so the caller
// stops.
bool TfmKelmora::SettlePendingEdit() {
  if (!table_->Active() || !table_->IsEditing()) return true;
  if (!table_->Modified()) {
    table_->Cancel();
    return true;
  }
  if (!Messages().Confirm(AppQText("kmSaveChanges", "Save changes to database?"))) {
    table_->Cancel();
    return true;
  }
  try {
    table_->Post();
  } catch (const std::exception& e) {
    // The edit stays, so that what was typed is not lost with the window.
    Messages().Error(Q(e.what()));
    return false;
  }
  // The grid shows the values that were just saved.
  gridModel_->Refresh();
  return true;
}

// True only when both the table edit and the SQL text are dealt with. The panel is shown so that
// the user can see the text the question is about; SaveText returning false means the save was
// cancelled or failed.
bool TfmKelmora::CloseQuery() {
  if (!SettlePendingEdit()) return false;
  if (sqlPanel_->HasUnsavedText()) {
    SetSqlPanelVisible(true);
    // Cancelling the save dialog keeps the window and the text.
    if (Messages().Confirm(AppQText("kmSaveSqlText", "Save SQL text?")) && !sqlPanel_->SaveText()) return false;
  }
  return true;
}

void TfmKelmora::Shutdown() {
  // Closes the table, prunes the history with the KeepNetHistory rule and flushes the settings.
  // Each error is reported, and none of them stops the program from ending.
  CloseSource();
  if (HistoryReady()) {
    const bool keepNet = Flag("KeepNetHistory");
    try {
      setup_.history->CleanUp([keepNet](const std::string& folder) { return HistoryKeeps(folder, keepNet); });
    } catch (const std::exception& e) {
      Messages().Error(Q(e.what()));
    }
  }
  try {
    setup_.settings->Flush();
  } catch (const std::exception& e) {
    Messages().Error(Q(setup_.settings->FileName()) + QLatin1Char('\n') + Q(e.what()));
  }
}

void TfmKelmora::closeEvent(QCloseEvent* event) {
  // After the first accepted close, closing_ makes any later close event go through without asking
  // or shutting down again; the fatal history path in FirstActivation relies on this.
  if (!closing_) {
    if (!CloseQuery()) {
      event->ignore();
      return;
    }
    closing_ = true;
    // Errors met while the window goes are not worth a message any more.
    if (TkmApplication* app = TkmApplication::Instance()) app->SetClosing(true);
    Shutdown();
  }
  event->accept();
}

void TfmKelmora::Restart() {
  // The arguments are taken before close(), which closes the table. close() returns false when the
  // user keeps the window, and then there is no restart.
  const QStringList args = IsFileOpen() ? QStringList{OpenFileName()} : QStringList{};
  if (!close()) return;
  const QString program = QCoreApplication::applicationFilePath();
  // main's hook only records the program and arguments and starts them after its event loop has
  // ended; without a hook the process starts at once.
  const bool started = setup_.startDetached ? setup_.startDetached(program, args)
                                            : QProcess::startDetached(program, args);
  if (!started) Messages().Error(AppQText("kmRestartFailed", "Unable to start the program again:") + QLatin1Char('\n') + program);
}

// ---------------------------------------------------------------- opening

bool TfmKelmora::IsFileOpen() const { return table_->Active(); }

// The history must have loaded and still be open.
bool TfmKelmora::HistoryReady() const { return historyReady_ && setup_.history->IsOpen(); }

// Empty when no table is open, so comparing it with a path never matches.
QString TfmKelmora::OpenFileName() const { return IsFileOpen() ? Q(table_->FullPath()) : QString(); }

bool TfmKelmora::IsTableFile(const QString& path) const {
  const QFileInfo info(path);
  if (!info.isFile()) return false;
  // The file name is classified by the tree's extension table, in the file system's encoding. It
  // counts as a table when the DBF opener handles it or it is an extra DBF kind.
  const TkmFileKind kind = treeModel_->Extensions().Classify(QFile::encodeName(info.fileName()).toStdString());
  return kind.opener == TkmOpener::kDbf || kind.kind == TNodeKind::kExtraDbf;
}

// The steps run in this order. A pending edit is settled, and if that fails the old table stays
// open. The history's own table is refused. The old table is closed and the new one opened with
// the Read Only and Exclusive flags. Returns true only when the table opened.
bool TfmKelmora::OpenFile(const QString& path) {
  const QFileInfo info(path);
  if (!SettlePendingEdit()) return false;
  // Absolute paths are compared, so a relative path to the history table is caught too.
  if (setup_.history != nullptr && info.absoluteFilePath() == QFileInfo(Q(setup_.history->TableFile())).absoluteFilePath()) {
    Messages().Error(AppQText("kmHistoryTable", "Unable to open, use the menu \"File / History\"."));
    return false;
  }
  CloseSource();
  TkmOpenOptions options;
  options.readOnly = Flag("ReadOnly");
  options.exclusive = Flag("Exclusive");
  QApplication::setOverrideCursor(Qt::WaitCursor);
  SetHint(AppQText("kmWait", "Wait..."));
  const TkmOpenResult result = opener_->Open(*table_, info.absoluteFilePath(), options);
  QApplication::restoreOverrideCursor();
  if (!result.opened) {
    // The status bar keeps the reason (the message's last line) after the box.
    SetHint(result.cancelled ? result.status : result.error.section(QLatin1Char('\n'), -1));
    UpdateStatus();
    if (!result.cancelled) Messages().Error(result.error);
    return false;
  }
  SetHint(result.status.isEmpty() ? AppQText("kmReady", "Ready") : result.status);
  if (!result.warning.isEmpty()) Messages().Warning(result.warning);
  // On success the grid attaches and its columns are sized. The tree moves to the table's folder
  // if it is somewhere else, and the fields are listed under the table's node. The navigator goes
  // read-only when the table cannot be modified.
  gridModel_->SetTable(table_.get());
  SizeColumns();
  if (info.absolutePath() != currentFolder_) SetCurrentFolder(info.absolutePath());
  ShowOpenInTree();
  const bool readOnly = !table_->CanModify();
  nav_->SetReadOnlyMode(readOnly);
  UpdateStatus();
  SyncGridToTable();
  return true;
}

void TfmKelmora::CloseSource() {
  // The grid and the tree let go of the table before it closes, so neither reads from a closing
  // table. An edit is cancelled without asking; callers that must ask call SettlePendingEdit
  // first.
  gridModel_->SetTable(nullptr);
  treeModel_->SetOpenTable({}, {});
  if (table_->Active()) {
    try {
      if (table_->IsEditing()) table_->Cancel();
      table_->Close();
    } catch (const std::exception& e) {
      Messages().Error(Q(e.what()));
    }
  }
  UpdateStatus();
}

void TfmKelmora::dragEnterEvent(QDragEnterEvent* event) {
  // The drag is accepted when any of its URLs is a local table file, and left alone otherwise.
  if (!event->mimeData()->hasUrls()) return;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile() && IsTableFile(url.toLocalFile())) {
      event->acceptProposedAction();
      return;
    }
  }
}

void TfmKelmora::dropEvent(QDropEvent* event) {
  // Only the first table file in the drop opens; the others are ignored.
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile() && IsTableFile(url.toLocalFile())) {
      event->acceptProposedAction();
      activateWindow();
      // Opened after the drop returns, so the source program is not held
      // while the table loads (and a message box can show).
      const QString file = url.toLocalFile();
      QTimer::singleShot(0, this, [this, file] { OpenFile(file); });
      return;
    }
  }
}

// ---------------------------------------------------------------- source tree

void TfmKelmora::SetUpSourceTree() {
  // The extension table is built from the [KelmoraExt] section and the DbfExt2 setting. The list
  // of extensions comes from files in the settings and program folders.
  const TkmExtensionTable extensions(setup_.settings->ReadSection("KelmoraExt"), setup_.settings->ReadString("DbfExt2"));
  treeModel_->SetExtensions(extensions, ReadExtensionList(setup_.settingsFolder, setup_.programFolder));
  // Lines of [KelmoraExt] the program cannot use are left out of the table
  // and named once the window is up, so the user can mend the settings.
  if (!extensions.Problems().empty()) {
    QStringList problems;
    for (const std::string& problem : extensions.Problems()) problems << Q(problem);
    QTimer::singleShot(0, this, [problems] { Messages().Error(problems.join(QLatin1Char('\n'))); });
  }
  connect(treeModel_, &TkmSourceTreeModel::ListingFailed, this, [this](const QString& message) {
    // The first line of the message goes into the status hint, and the whole message into a box.
    SetHint(message.section(QLatin1Char('\n'), 0, 0));
    Messages().Error(message);
  });
  // The model records which nodes are expanded.
  connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& index) { treeModel_->SetExpanded(index, true); });
  connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& index) { treeModel_->SetExpanded(index, false); });
  connect(tree_, &QTreeView::activated, this, [this](const QModelIndex& index) { ActivateNode(index); });
  // A single click opens only in single-click mode; activated (the platform's activation, Enter
  // among them) always does.
  connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
    if (Flag("SingleClick")) ActivateNode(index);
  });

  // The tree's commands (keys and local menu) go through the window's
  // command dispatcher (BuildCommands).
  // Space activates like Enter.
  auto* space = new QShortcut(QKeySequence(Qt::Key_Space), tree_);
  // The shortcut works only while the tree has the focus.
  space->setContext(Qt::WidgetShortcut);
  connect(space, &QShortcut::activated, this, [this] { ActivateNode(tree_->currentIndex()); });
  // In single-click mode, stepping onto a table file with the arrow keys opens it.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    const TNodeKind kind = treeModel_->KindOf(current);
    // Requiring the tree's focus keeps a current index set by code elsewhere from opening a table.
    if (tree_->hasFocus() && Flag("SingleClick") && (kind == TNodeKind::kTableFile || kind == TNodeKind::kExtraDbf)) {
      ActivateNode(current);
    }
  });
}

void TfmKelmora::ActivateNode(const QModelIndex& index) {
  const TNodeData* node = treeModel_->Node(index);
  // A node already open does nothing, so moving the tree onto the open table (ShowOpenInTree) does
  // not reopen it. Folders and alias lists toggle in single-click mode and otherwise only expand.
  // Field nodes do nothing, and every other node opens its path unless it is the open table.
  if (node == nullptr || node->open) return;
  switch (node->kind) {
    case TNodeKind::kFolder:
    case TNodeKind::kAliasList:
      if (Flag("SingleClick")) {
        tree_->setExpanded(index, !tree_->isExpanded(index));
      } else {
        tree_->expand(index);
      }
      return;
    case TNodeKind::kField:
      return;
    default: {
      const QString path = treeModel_->PathOf(index);
      if (path != OpenFileName()) OpenFile(path);
    }
  }
}

void TfmKelmora::TreeUpLevel() {
  // The open table's folder stays the tree's root while it is open.
  if (treePanel_->isHidden() || IsFileOpen()) return;
  const std::string parent = ParentFolder(QFile::encodeName(currentFolder_).toStdString());
  if (parent.empty()) return;
  const QString left = currentFolder_;
  SetCurrentFolder(QFile::decodeName(parent.c_str()));
  // The folder just left stays in sight.
  const QModelIndex at = treeModel_->IndexOfPath(left);
  if (at.isValid()) {
    tree_->expand(at);
    tree_->setCurrentIndex(at);
  }
}

// step is +1 for the next sibling and -1 for the prior one; at either end the sibling index is
// invalid and nothing changes.
void TfmKelmora::TreeStepSibling(int step) {
  const QModelIndex at = tree_->currentIndex();
  if (!at.isValid()) return;
  const QModelIndex next = at.sibling(at.row() + step, 0);
  if (!next.isValid()) return;
  tree_->setCurrentIndex(next);
  if (Flag("SingleClick")) ActivateNode(next);
}

void TfmKelmora::ShowOpenInTree() {
  // Nothing happens when the open table is not in the tree. Otherwise its node lists the fields as
  // (name, facts) pairs, such as ("PRICE", "N(10,2)"), and is made current, expanded and scrolled
  // into view.
  const QModelIndex at = treeModel_->IndexOfPath(OpenFileName());
  if (!at.isValid()) return;
  std::vector<std::pair<QString, QString>> fields;
  for (int i = 0; i < table_->FieldCount(); ++i) {
    const TkmField& field = table_->Field(i);
    fields.emplace_back(Q(field.Name()), FieldFactsText(field));
  }
  treeModel_->SetOpenTable(at, fields);
  tree_->setCurrentIndex(at);
  tree_->expand(at);
  tree_->scrollTo(at);
}

// ---------------------------------------------------------------- folders and history

void TfmKelmora::SetCurrentFolder(const QString& folder) {
  // The path is made absolute and cleaned, so "/data/./x/" and "/data/x" count as the same folder
  // and the second call returns here.
  const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  if (clean == currentFolder_) return;
  currentFolder_ = clean;
  sqlPanel_->SetFolder(clean);
  treeModel_->SetRoot(clean);
  tree_->expand(treeModel_->RootIndex());
  // With a table open, the tree's current node stays with the table.
  if (!IsFileOpen()) tree_->setCurrentIndex(treeModel_->RootIndex());
  const QString name = QFileInfo(clean).fileName();
  // At the file system root the file name is empty, so the whole path is shown.
  treeTitle_->setText(name.isEmpty() ? clean : name);
  treeTitle_->setToolTip(clean);
  UpdateCaption();
  // Panel 2 shows the folder only while no table is open; with a table it shows the database.
  if (!IsFileOpen()) SetPanel(2, clean);

  if (!HistoryReady()) return;
  TkmHistory* history = setup_.history;
  // Network mounts and optical media come and go: left out unless the user
  // keeps network history.
  if (!Flag("KeepNetHistory") && FolderIsRemote(clean.toStdString())) return;
  // A second folder name is passed only when a fallback folder is set; otherwise an empty string
  // is. A failed visit shows only in the hint.
  try {
    history->Visit(HistoryFolderName(clean.toStdString()),
                   setup_.fallbackFolder.empty() ? std::string() : HistoryFolderName(setup_.fallbackFolder));
  } catch (const std::exception& e) {
    SetHint(Q(e.what()));
  }
}

void TfmKelmora::ShowHistory() {
  if (!HistoryReady()) return;
  TfmHistory dialog(*setup_.history, this);
  if (dialog.exec() == QDialog::Accepted) GoToHistoryFolder(dialog.SelectedFolder());
}

// A folder that no longer exists is reported and removed from the history. A folder that exists
// becomes the tree's root, and the tree is shown if it was hidden.
void TfmKelmora::GoToHistoryFolder(const QString& folder) {
  if (folder.isEmpty()) return;
  if (!QFileInfo(folder).isDir()) {
    Messages().Error(AppQText("kmDirNotFound", kDirectoryNotFound) + QLatin1Char('\n') + folder);
    try {
      setup_.history->Remove(folder.toStdString());
    } catch (const std::exception& e) {
      Messages().Error(Q(e.what()));
    }
    return;
  }
  SetCurrentFolder(folder);
  if (treePanel_->isHidden()) SetTreeVisible(true);
}

// ---------------------------------------------------------------- view and options

void TfmKelmora::SetFlag(const char* key, bool on) { setup_.settings->WriteString(key, on ? "1" : "0"); }
bool TfmKelmora::Flag(const char* key) const { return setup_.settings->ReadFlag(key); }

void TfmKelmora::SetSqlPanelVisible(bool on) {
  // The action's check and the ShowSQLPanel setting follow the panel. UpdatePanes runs again
  // because the panes are told whether the panel is visible.
  sqlPanel_->setVisible(on);
  actSql_->setChecked(on);
  SetFlag("ShowSQLPanel", on);
  UpdatePanes();
  // The panel takes its height from the grid: keep the current record in
  // sight once the splitter has shared the space out again.
  if (on) QTimer::singleShot(0, grid_, [this] { grid_->scrollTo(grid_->currentIndex()); });
}

void TfmKelmora::SetTreeVisible(bool on) {
  treePanel_->setVisible(on);
  actTree_->setChecked(on);
  // Stored as the inverse HideTree setting, which ReadMenuStates reads at start.
  SetFlag("HideTree", !on);
}

void TfmKelmora::ChooseFont() { ExecFontDialog(this, grid_->font(), [this](const QFont& font) { ApplyFont(font); }); }

// The font is written and then read back, so the font applied is exactly what the next start will
// read.
void TfmKelmora::ApplyFont(const QFont& font) {
  WriteProgramFont(*setup_.settings, font);
  SetProgramFont(ReadProgramFont(*setup_.settings));
}

void TfmKelmora::SetProgramFont(const QFont& font) {
  grid_->setFont(font);
  // Rows are the font's height plus 6 px: a 16 px font gives 22 px rows.
  grid_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 6);
  sqlPanel_->SetProgramFont(font);
}

void TfmKelmora::ChooseLanguage(const QString& name) {
  const std::string wanted = name.toStdString();
  // English needs no file. A missing file is reported, and both the setting and the texts stay as
  // they were.
  if (wanted != "English" && LanguageFile(wanted, setup_.programFolder, setup_.settingsFolder).empty()) {
    Messages().Error(AppQText("kmLanguageNotFound", "Language file not found:") + QLatin1Char('\n') + name);
    return;
  }
  LoadLanguage(wanted, true);
  setup_.settings->WriteString("Language", wanted);
}

void TfmKelmora::LoadLanguage(const std::string& name, bool report) {
  // An empty TkmLanguage is used for English, for an empty name, for a missing file and for a file
  // that fails to load, so in each of those cases the texts go back to the built-in ones.
  TkmLanguage language;
  if (!name.empty() && name != "English") {
    const std::string file = LanguageFile(name, setup_.programFolder, setup_.settingsFolder);
    if (!file.empty()) {
      try {
        language = kelmora::LoadLanguage(file);
      } catch (const std::exception& e) {
        if (report) Messages().Error(Q(e.what()));
      }
    }
  }
  SetAppTexts(std::move(language.texts));
  SetFormTexts(std::move(language.forms));
  // Widgets, the navigator and the hint are given the new texts. SetHint(hint_) rebuilds the
  // suffix from the newly titled Help menu.
  ApplyFormTexts(this);
  nav_->ReloadTexts();
  SetHint(hint_);
  UpdateStatus();
}

// ---------------------------------------------------------------- status

bool TfmKelmora::event(QEvent* event) {
  // Status tips from menus go into panel 6 with the F1 suffix, instead of becoming a status-bar
  // message; the event counts as handled.
  if (event->type() == QEvent::StatusTip) {
    SetHint(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

void TfmKelmora::RunCommand(const std::function<void()>& command) {
  try {
    command();
  } catch (const ExbAbort&) {
  } catch (const std::exception& e) {
    Messages().Error(Q(e.what()));
  }
  UpdateNavigator();
  UpdateRecordPanels();
}

void TfmKelmora::SetPanel(int n, const QString& text) {
  // n counts from 1. The raw text is kept in a property for PanelText and shown padded with one
  // blank on each side. Panels 1 to 5 hide while empty; panel 6 always shows.
  QLabel* label = panels_[n - 1];
  label->setProperty("kmPanelText", text);
  label->setText(text.isEmpty() ? QString() : QLatin1Char(' ') + text + QLatin1Char(' '));
  if (n < 6) label->setVisible(!text.isEmpty());
}

QString TfmKelmora::PanelText(int n) const { return panels_[n - 1]->property("kmPanelText").toString(); }

void TfmKelmora::SetHint(const QString& hint) {
  hint_ = hint;
  // The suffix uses the Help menu's title without its '&', or "Help" before the menu exists. The
  // hint "Ready" shows as "Ready (F1 - Help)".
  const QString help = helpMenu_ ? helpMenu_->title().remove(QLatin1Char('&')) : QStringLiteral("Help");
  const QString suffix = QStringLiteral("(F1 - ") + help + QLatin1Char(')');
  SetPanel(6, hint.isEmpty() ? suffix : hint + QLatin1Char(' ') + suffix);
}

void TfmKelmora::UpdateCaption() {
  const std::string file = IsFileOpen() ? table_->FullPath() : std::string();
  setWindowTitle(Q(CaptionText(file, currentFolder_.toStdString(), std::string())));
}

void TfmKelmora::UpdateStatus() {
  UpdateCaption();
  if (tableTools_) tableTools_->UpdateActions();
  emptyHint_->setVisible(!IsFileOpen());
  if (IsFileOpen()) {
    SetPanel(1, QStringLiteral("DBF"));
    // Panel 2 shows the table's database name with its last character dropped.
    SetPanel(2, Q(table_->DatabaseName()).chopped(1));
    SetPanel(3, Q(TableFactsText(*table_)));
  } else {
    // With no table open, panels 1 to 5 are cleared, and then panel 2 shows the current folder.
    for (int n = 1; n <= 5; ++n) SetPanel(n, {});
    SetPanel(2, currentFolder_);
  }
  UpdateNavigator();
  UpdateRecordPanels();
}

void TfmKelmora::UpdateRecordPanels() {
  // With no table open only the panes are updated. Otherwise panel 4 shows the record number and
  // count, and panel 5 the current column's field facts. An error from the table goes into the
  // hint, and the panes are updated in both cases.
  if (!IsFileOpen()) {
    UpdatePanes();
    return;
  }
  try {
    SetPanel(4, Q(RecordPanelText(table_->RecNo(), table_->RecordCount())));
    const TkmField* field = CurrentField();
    SetPanel(5, field != nullptr ? FieldFactsText(*field) : QString());
  } catch (const std::exception& e) {
    SetHint(Q(e.what()));
  }
  UpdatePanes();
}

void TfmKelmora::SizeColumns() {
  // The grid sizes its columns from the fields' widths (GridColSize for
  // long ones) without reading rows; the setting may have changed since.
  grid_->SetLongFieldChars(std::atoi(setup_.settings->ReadString("GridColSize").c_str()));
}

const TkmField* TfmKelmora::CurrentField() const {
  const QModelIndex current = grid_->currentIndex();
  // Column 0 stands in when the grid has no current cell; FieldOf decides what an unknown column
  // gives.
  return gridModel_->FieldOf(current.isValid() ? current.column() : 0);
}

void TfmKelmora::UpdateNavigator() { nav_->UpdateButtons(); }

void TfmKelmora::UpdatePanes() {
  // The panes get no table and no field while no table is open. Whether the SQL panel is visible
  // and the ShowBlobAsBMP flag are passed on every call. An error goes into the hint.
  const QString error = sqlPanel_->Panes()->Update(IsFileOpen() ? table_.get() : nullptr, IsFileOpen() ? CurrentField() : nullptr,
                                       sqlPanel_->isVisibleTo(this), Flag("ShowBlobAsBMP"));
  if (!error.isEmpty()) SetHint(error);
}

void TfmKelmora::SyncGridToTable() {
  if (!IsFileOpen() || syncing_) return;
  // syncing_ stops the grid's currentChanged handler from sending the table to a row while the
  // grid is being moved to the table's row.
  syncing_ = true;
  try {
    // A record outside the rows the grid holds moves its window there.
    const int row = gridModel_->ShowTableRow(table_->CurrentRow());
    const QModelIndex current = grid_->currentIndex();
    if (row >= 0 && (!current.isValid() || current.row() != row)) {
      grid_->setCurrentIndex(gridModel_->index(row, current.isValid() ? current.column() : 0));
    }
  } catch (const std::exception&) {
  }
  syncing_ = false;
}

}  // namespace kelmora

// ---------------------------------------------------------------- commands, keys, context menu

namespace kelmora {

void TfmKelmora::BuildCommands() {
  // Both command objects work on the same grid, model and table. A Changed signal from either one
  // refreshes the status and moves the grid onto the table's record.
  gridCommands_ = new TkmGridCommands(*grid_, *gridModel_, *table_, this);
  // A new order changes the table panel's "Index:" as well.
  connect(gridCommands_, &TkmGridCommands::Changed, this, [this] {
    UpdateStatus();
    SyncGridToTable();
  });
  findCommands_ = new TkmFindCommands(*grid_, *gridModel_, *table_, *gridCommands_, this);
  connect(findCommands_, &TkmFindCommands::Changed, this, [this] {
    UpdateStatus();
    SyncGridToTable();
  });
  commands_ = std::make_unique<TkmCommands>();
  TkmCommands& c = *commands_;
  // Find (F7) searches as one types in a text column; other columns ask
  // for the value. Filter is the condition filter on a table.
  c.Set(TkmCommand::kFind, [this] {
    if (findCommands_->CurrentIsText()) nav_->BtnRightClick(TxbNavigateBtn::xbFind);
    else nav_->BtnClick(TxbNavigateBtn::xbFind);
  });
  // The Alt modifier on the Filter button reaches ConditionFilter through the navigator's
  // filterAltClicked connection.
  c.Set(TkmCommand::kFilter, [this] { nav_->BtnClick(TxbNavigateBtn::xbFilter, Qt::AltModifier); });

  c.Set(TkmCommand::kSelectAll, [this] {
    // The memo pane when it has the focus, and the SQL editor in every other case.
    if (QApplication::focusWidget() == sqlPanel_->MemoPane()) sqlPanel_->MemoPane()->selectAll(); else sqlPanel_->Editor()->selectAll();
  });
  c.Set(TkmCommand::kDeleteLine, [this] {
    QTextCursor cursor = sqlPanel_->Editor()->textCursor();
    // The line goes with one line break: the one before it, or for the
    // first line the one after it.
    cursor.select(QTextCursor::BlockUnderCursor);
    if (cursor.selectionStart() == 0) cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    sqlPanel_->Editor()->setTextCursor(cursor);
  });
  c.Set(TkmCommand::kClearSql, [this] { sqlPanel_->Editor()->clear(); });
  c.Set(TkmCommand::kUpLevel, [this] { TreeUpLevel(); });
  c.Set(TkmCommand::kRefreshNode, [this] {
    const QModelIndex at = tree_->currentIndex();
    // Only folder nodes are listed anew.
    if (treeModel_->KindOf(at) != TNodeKind::kFolder) return;
    treeModel_->Refresh(at);
    tree_->expand(at);
  });
  c.Set(TkmCommand::kNextNode, [this] { TreeStepSibling(1); });
  c.Set(TkmCommand::kPriorNode, [this] { TreeStepSibling(-1); });
  c.Set(TkmCommand::kCopy, [this] {
    // In the tree the node's shown text is copied, and in the SQL editor its selection. Any other
    // focus, the memo pane included, copies from the grid.
    if (QApplication::focusWidget() == tree_) {
      const QModelIndex index = tree_->currentIndex();
      if (index.isValid()) QApplication::clipboard()->setText(index.data().toString());
    } else if (QApplication::focusWidget() == sqlPanel_->Editor()) {
      sqlPanel_->Editor()->copy();
    } else {
      gridCommands_->Copy();
    }
  });
  c.Set(TkmCommand::kPaste, [this] {
    if (QApplication::focusWidget() == sqlPanel_->Editor()) sqlPanel_->Editor()->paste(); else gridCommands_->Paste();
  });
  c.Set(TkmCommand::kCopyRecord, [this] { gridCommands_->CopyRecord(); });
  c.Set(TkmCommand::kSort, [this] { gridCommands_->SortByColumn(); });
  c.Set(TkmCommand::kSize, [this] { gridCommands_->SizeColumns(); });
  c.Set(TkmCommand::kHide, [this] { gridCommands_->HideColumns(); });
  c.Set(TkmCommand::kRecall, [this] { gridCommands_->RecallSelected(); });
  c.Set(TkmCommand::kTips, [] { Messages().Information(TipsText()); });
  c.Set(TkmCommand::kCloseAll, [this] {
    if (SettlePendingEdit()) CloseSource();
  });
  c.Set(TkmCommand::kIndexFiles, [this] {
    // Only tables whose index files are chosen by hand have the choice.
    if (IsFileOpen() && !table_->HasStructuralIndex() && !table_->IsVfp() && !table_->HasProductionMdx() &&
        !Flag("DbfNonCompoundIdx"))
      ChooseIndexFiles();
  });
  c.Set(TkmCommand::kToggleNonCompound, [this] {
    // The flag changes even when the table stays open because its edit could not be settled; when
    // the table is closed, the next open uses the new setting.
    SetFlag("DbfNonCompoundIdx", !Flag("DbfNonCompoundIdx"));
    if (SettlePendingEdit()) CloseSource();
  });
  c.Set(TkmCommand::kNoAction, [] {});
  c.Set(TkmCommand::kFirstLanguage, [this] {
    const std::string current = setup_.settings->ReadString("Language");
    // Nothing happens when the language is already English or unset. Otherwise the first entry of
    // the language list is chosen, and that is English whenever no file names it.
    if (current.empty() || current == "English") return;
    std::vector<std::string> names = ListLanguages(setup_.programFolder, setup_.settingsFolder);
    if (std::find(names.begin(), names.end(), "English") == names.end()) names.insert(names.begin(), "English");
    ChooseLanguage(Q(names.front()));
  });
  c.Set(TkmCommand::kExpand, [this] { tree_->expand(tree_->currentIndex()); });
  c.Set(TkmCommand::kCollapse, [this] { tree_->collapse(tree_->currentIndex()); });
  c.Set(TkmCommand::kOpenNode, [this] { ActivateNode(tree_->currentIndex()); });
  c.Set(TkmCommand::kClose, [this] {
    if (SettlePendingEdit()) CloseSource();
  });
  // The SQL panel grows upwards; the tree and the memo pane sideways.
  constexpr int kStep = 24;
  // The tree when it has the focus, and the memo pane in every other case.
  auto focused = [this] { return QApplication::focusWidget() == tree_ ? static_cast<QWidget*>(tree_) : sqlPanel_->MemoPane(); };
  c.Set(TkmCommand::kTaller, [this] { GrowInSplitter(sqlPanel_, Qt::Vertical, kStep); });
  c.Set(TkmCommand::kShorter, [this] { GrowInSplitter(sqlPanel_, Qt::Vertical, -kStep); });
  c.Set(TkmCommand::kWider, [focused] { GrowInSplitter(focused(), Qt::Horizontal, kStep); });
  c.Set(TkmCommand::kNarrower, [focused] { GrowInSplitter(focused(), Qt::Horizontal, -kStep); });
  c.Set(TkmCommand::kSqlPanel, [this] { SetSqlPanelVisible(!actSql_->isChecked()); });
  c.Set(TkmCommand::kTreePanel, [this] { SetTreeVisible(!actTree_->isChecked()); });

  // The Targets fields in order: window, tree, grid, SQL editor, memo pane.
  keysMenu_ = new TkmKeysMenu({this, tree_, grid_, sqlPanel_->Editor(), sqlPanel_->MemoPane()}, c, this);
  localMenu_ = new TkmLocalMenu(c, this);
  // Only these three controls get the context menu. The request's point is in viewport
  // coordinates, so it is mapped from the viewport to the screen.
  for (QAbstractScrollArea* control : std::initializer_list<QAbstractScrollArea*>{tree_, grid_, sqlPanel_->Editor()}) {
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(control, &QWidget::customContextMenuRequested, this, [this, control](const QPoint& at) {
      PrepareLocalMenu(control);
      localMenu_->popup(control->viewport()->mapToGlobal(at));
    });
  }
}

void TfmKelmora::PrepareLocalMenu(QWidget* control) {
  // A fresh state is built each time the menu pops up, so the menu always follows the control that
  // asked and the current state of the tree, grid and clipboard.
  TkmMenuState s;
  s.focus = control == tree_ ? TkmFocus::kTree
            : control == grid_ ? TkmFocus::kGrid
            : control == sqlPanel_->Editor() ? TkmFocus::kSqlEditor
                                  : TkmFocus::kOther;
  s.sourceOpen = IsFileOpen();
  const QModelIndex node = tree_->currentIndex();
  // Without a current tree node, every node fact keeps its default.
  if (node.isValid()) {
    const TNodeKind kind = treeModel_->KindOf(node);
    const bool folder = kind == TNodeKind::kFolder;
    s.fieldNode = kind == TNodeKind::kField;
    s.nodeHasChildren = treeModel_->hasChildren(node);
    s.nodeExpanded = tree_->isExpanded(node);
    s.nodeRefreshable = folder;
    // Every source file opens through the one path, which names the kinds
    // not available yet.
    s.nodeOpenable = !folder && !s.fieldNode;
    s.nodeOpen = treeModel_->Node(node)->open;
  }
  s.treePanelOn = treePanel_->isVisible();
  s.sqlEmpty = sqlPanel_->Editor()->document()->isEmpty();
  s.sqlSelection = sqlPanel_->Editor()->textCursor().hasSelection();
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  s.clipboardText = clip != nullptr && clip->hasText();
  s.browsing = gridCommands_->Browsing();
  s.columnSortable = gridCommands_->CurrentIsSortable();
  s.blobColumn = gridCommands_->CurrentIsBlob();
  s.canPaste = gridCommands_->CanPaste();
  s.multiSelect = true;  // DBF tables keep bookmarks
  // Recall is offered when any selected row is deleted, or else when the current row is, and only
  // if a table is open and can be modified.
  for (const QModelIndex& row : grid_->selectionModel()->selectedRows())
    s.canRecall = s.canRecall || gridModel_->data(row, TkmGridModel::kDeletedRole).toBool();
  if (!s.canRecall && grid_->currentIndex().isValid())
    s.canRecall = gridModel_->data(grid_->currentIndex(), TkmGridModel::kDeletedRole).toBool();
  s.canRecall = s.canRecall && IsFileOpen() && table_->CanModify();
  s.sqlPanelOn = actSql_->isChecked();
  localMenu_->Prepare(s);
}

}  // namespace kelmora
