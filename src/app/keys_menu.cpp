/*
 * Wires the window's keyboard shortcuts and its context menu to commands run through TkmCommands.
 * TkmKeysMenu turns each row of kKeys into a QAction. It keeps each action in menu_ and attaches
 * it to the widgets that the row's Where names. An event filter on those widgets claims their keys
 * before an editor can take them. TkmLocalMenu builds the context menu from its own table, and
 * Prepare sets each item's visibility, enabled state and text from a TkmMenuState. Both route
 * their triggers to TkmCommands::Run, which reports commands without a handler as not available.
 * GrowInSplitter resizes a control through its nearest matching splitter.
 */
#include "app/keys_menu.h"

#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QSplitter>
#include <algorithm>

#include "app/message_box.h"
#include "app/named.h"
#include "app/qt_texts.h"

namespace kelmora {
namespace {

// Which widgets receive a key: kAny means the whole window, and the others name one or two panels.
enum Where { kAny, kTreeKeys, kGridKeys, kSqlKeys, kSqlOrMemoKeys, kMemoOrTreeKeys };

// name is both the action's text and its object name; keys is a QKeySequence string such as
// "Shift+Ctrl+C".
struct KeyCommand {
  const char* name;
  const char* keys;
  TkmCommand command;
  Where where;
};

// Keys of the window's own menus and buttons (Ctrl+O, F3, Alt+X, the SQL
// panel's Shift+Ctrl+L/R/U/S, ...) are theirs: one key on two actions in
// the same place would reach neither.
constexpr KeyCommand kKeys[] = {
    {"kySqlTemplate", "Ctrl+J", TkmCommand::kSqlTemplate, kSqlKeys},
    {"kySelectAll", "Ctrl+A", TkmCommand::kSelectAll, kSqlOrMemoKeys},
    {"kyDeleteLine", "Ctrl+Y", TkmCommand::kDeleteLine, kSqlKeys},
    {"kyClearSql", "Shift+Ctrl+Y", TkmCommand::kClearSql, kAny},
    {"kyRefreshNode", "Ctrl+R", TkmCommand::kRefreshNode, kTreeKeys},
    {"kyUpLevel", "Ctrl+Backspace", TkmCommand::kUpLevel, kTreeKeys},
    {"kyNextNode", "Shift+Ctrl+Down", TkmCommand::kNextNode, kTreeKeys},
    {"kyPriorNode", "Shift+Ctrl+Up", TkmCommand::kPriorNode, kTreeKeys},
    {"kyCopyNode", "Ctrl+C", TkmCommand::kCopy, kTreeKeys},
    {"kyCopy", "Ctrl+C", TkmCommand::kCopy, kGridKeys},
    {"kyPaste", "Ctrl+V", TkmCommand::kPaste, kGridKeys},
    {"kyCopyRecord", "Shift+Ctrl+C", TkmCommand::kCopyRecord, kGridKeys},
    {"kyFind", "F7", TkmCommand::kFind, kGridKeys},
    {"kySort", "F8", TkmCommand::kSort, kGridKeys},
    {"kySize", "F9", TkmCommand::kSize, kGridKeys},
    {"kyPrint", "Ctrl+P", TkmCommand::kPrint, kGridKeys},
    {"kyTips", "Shift+Ctrl+T", TkmCommand::kTips, kAny},
    {"kyOptions", "Shift+Ctrl+O", TkmCommand::kOptions, kAny},
    {"kyCloseAll", "Shift+Ctrl+W", TkmCommand::kCloseAll, kAny},
    {"kyIndexFiles", "Shift+Ctrl+I", TkmCommand::kIndexFiles, kAny},
    {"kyNonCompound", "Shift+Ctrl+J", TkmCommand::kToggleNonCompound, kAny},
    {"kyNoAction", "Shift+Ctrl+E", TkmCommand::kNoAction, kAny},
    {"kyWizard", "Alt+1", TkmCommand::kConnectionWizard, kAny},
    {"kyFirstLanguage", "Ctrl+F12", TkmCommand::kFirstLanguage, kAny},
    {"kyTaller", "Ctrl+Up", TkmCommand::kTaller, kSqlOrMemoKeys},
    {"kyShorter", "Ctrl+Down", TkmCommand::kShorter, kSqlOrMemoKeys},
    {"kyWider", "Ctrl+Right", TkmCommand::kWider, kMemoOrTreeKeys},
    {"kyNarrower", "Ctrl+Left", TkmCommand::kNarrower, kMemoOrTreeKeys},
};

}  // namespace

// A registered but empty handler does nothing silently; only a command that was never registered
// shows the not-available message.
void TkmCommands::Run(TkmCommand command) const {
  auto handler = handlers_.find(command);
  if (handler != handlers_.end()) {
    if (handler->second) handler->second();
    return;
  }
  ReportNotAvailable();
}

// Walks up from the control to the first ancestor that sits directly in a splitter of the given
// orientation and has a shown neighbour there. Returns false when no ancestor qualifies.
bool GrowInSplitter(QWidget* control, Qt::Orientation orientation, int delta) {
  for (QWidget* child = control; child != nullptr; child = child->parentWidget()) {
    auto* splitter = qobject_cast<QSplitter*>(child->parentWidget());
    if (splitter == nullptr || splitter->orientation() != orientation) continue;
    const int at = splitter->indexOf(child);
    // The neighbour that gives or takes the pixels: the next shown one, else the previous.
    int other = -1;
    for (int i = at + 1; i < splitter->count() && other < 0; ++i)
      if (!splitter->widget(i)->isHidden()) other = i;
    for (int i = at - 1; i >= 0 && other < 0; --i)
      if (!splitter->widget(i)->isHidden()) other = i;
    // No shown neighbour in this splitter, so splitters further up are tried.
    if (other < 0) continue;
    QList<int> sizes = splitter->sizes();
    // The step is clamped so neither size goes below zero, and the total stays the same; e.g.
    // sizes 200 and 50 with delta 80 give a step of 50, so 250 and 0, while delta -300 gives -200,
    // so 0 and 250.
    const int step = std::clamp(delta, -sizes[at], sizes[other]);
    sizes[at] += step;
    sizes[other] -= step;
    splitter->setSizes(sizes);
    return true;
  }
  return false;
}

void ReportNotAvailable() { Messages().Information(AppQText("kmNotAvailable", "This command is not available yet.")); }

// The joined lines are only the default text; the kmTips entry of the language file can replace
// it. Empty rows become blank lines.
QString TipsText() {
  static const char* const kLines[] = {
      "Double click on the title of some dialog box: change height.",
      "Double click on the SQL Panel: change the panel position.",
      "Ctrl+Arrow on the some Control: change width or height.",
      "",
      "Shift+Ctrl+Y keys: clear all lines on the SQL panel.",
      "Shift+Ctrl+C keys: copy to clipboard all fields of row.",
      "Shift+Ctrl+O keys: show the \"Options\" dialog window.",
      "Shift+Ctrl+W keys: close all (dataset and connection).",
      "",
      "Shift+Ctrl+I keys: show the Index Files dialog window.",
      "Shift+Ctrl+J keys: toggle DbfNonCompoundIdx option.",
      "INI.DbfNonCompoundIdx: without the Index Files dialog.",
      "INI.DbfExportToDbase3: export to dBase instead of VFP.",
      "INI.ForceFoxPro: FoxPro is run-time preferences for DBF.",
      "",
      "INI.DatabaseOwner: use it for SQL-Select & Drag-Drop.",
      "INI.SaveAdoString: save connection string to text file.",
      "INI: NoDoubleQuotes, AllowTextAppend to CSV & TAB.",
      "INI.AllowBreakESC: Using ESC to break a long process.",
  };
  QStringList lines;
  for (const char* line : kLines) lines << QString::fromLatin1(line);
  return AppQText("kmTips", lines.join(QLatin1Char('\n')).toStdString());
}

// ---------------------------------------------------------------- keys

TkmKeysMenu::TkmKeysMenu(Targets targets, const TkmCommands& commands, QObject* parent)
    : QObject(parent), menu_(Named(new QMenu(targets.window), "KeysMenu")) {
  // Two rows may share a key, like Ctrl+C for the tree and the grid, because each becomes a widget
  // shortcut on a different widget.
  for (const KeyCommand& key : kKeys) {
    std::vector<QWidget*> places;
    switch (key.where) {
      case kAny: places = {targets.window}; break;
      case kTreeKeys: places = {targets.tree}; break;
      case kGridKeys: places = {targets.grid}; break;
      case kSqlKeys: places = {targets.sqlEditor}; break;
      case kSqlOrMemoKeys: places = {targets.sqlEditor, targets.memoPane}; break;
      case kMemoOrTreeKeys: places = {targets.memoPane, targets.tree}; break;
    }
    // Targets may be null; a row whose places are all null is skipped and gets no action.
    places.erase(std::remove(places.begin(), places.end(), nullptr), places.end());
    if (places.empty()) continue;
    // The action's text is the row's name, not a translated label.
    auto* action = Named(new QAction(QString::fromLatin1(key.name), menu_), key.name);
    action->setShortcut(QKeySequence(QString::fromLatin1(key.keys)));
    // kAny keys fire anywhere in the window. The others fire only while the widget they are
    // attached to has focus itself.
    action->setShortcutContext(key.where == kAny ? Qt::WindowShortcut : Qt::WidgetShortcut);
    // Stores the key text so ActionFor can match the same string as in kKeys; for "Ctrl+C" it
    // returns the first match in menu order, the tree's kyCopyNode when there is a tree.
    action->setProperty("kmKeys", QString::fromLatin1(key.keys));
    menu_->addAction(action);
    for (QWidget* place : places) place->addAction(action);
    const TkmCommand command = key.command;
    // commands is captured by reference, so the TkmCommands passed in must outlive these actions.
    connect(action, &QAction::triggered, this, [&commands, command] { commands.Run(command); });
  }
  // Filters only these four controls, and only null ones are skipped.
  for (QWidget* control : {targets.tree, targets.grid, targets.sqlEditor, targets.memoPane})
    if (control != nullptr) control->installEventFilter(this);
}

QAction* TkmKeysMenu::ActionFor(const QString& keys) const {
  for (QAction* action : menu_->actions())
    if (action->property("kmKeys").toString() == keys) return action;
  return nullptr;
}

bool TkmKeysMenu::eventFilter(QObject* watched, QEvent* event) {
  // Window-wide actions are not claimed here, so a focused editor that wants one of those keys
  // keeps it.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence pressed(key->keyCombination());
    for (QAction* action : menu_->actions()) {
      // Not taken by the editor: the shortcut map hands the key to our action.
      if (action->shortcut() == pressed && action->shortcutContext() == Qt::WidgetShortcut &&
          action->associatedObjects().contains(watched))
        return true;
    }
  }
  // Every other event goes on unchanged.
  return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- context menu

TkmLocalMenu::TkmLocalMenu(const TkmCommands& commands, QWidget* parent) : QMenu(parent) {
  setObjectName(QStringLiteral("LocalMenu"));
  struct Item {
    const char* name;
    const char* key;  // text key of the language file
    const char* text;
    TkmCommand command;
    bool separatorBefore;
  };
  // separatorBefore starts a new group; the key hints in the English texts are text only and bind
  // nothing.
  static const Item kItems[] = {
      {"lmExpand", "kmLmExpand", "Expand (Plus)", TkmCommand::kExpand, false},
      {"lmCollapse", "kmLmCollapse", "Collapse (Minus)", TkmCommand::kCollapse, false},
      {"lmUpLevel", "kmLmUpLevel", "UpLevel (Ctrl+BkSp)", TkmCommand::kUpLevel, false},
      {"lmRefresh", "kmLmRefresh", "Refresh (Ctrl+R)", TkmCommand::kRefreshNode, false},
      {"lmOpen", "kmLmOpen", "Open (Enter)", TkmCommand::kOpenNode, true},
      {"lmClose", "kmLmClose", "Close (Ctrl+W)", TkmCommand::kClose, false},
      {"lmClearSql", "kmLmClearSql", "Clear SQL (Ctrl+Y)", TkmCommand::kClearSql, false},
      {"lmSqlSelect", "kmLmSqlSelect", "SQL Select (S+Ctrl+J)", TkmCommand::kSqlSelect, true},
      {"lmSqlInsert", "kmLmSqlInsert", "SQL Insert (I+Ctrl+J)", TkmCommand::kSqlInsert, false},
      {"lmSqlUpdate", "kmLmSqlUpdate", "SQL Update (U+Ctrl+J)", TkmCommand::kSqlUpdate, false},
      {"lmSqlDelete", "kmLmSqlDelete", "SQL Delete (D+Ctrl+J)", TkmCommand::kSqlDelete, false},
      {"lmFind", "kmLmFind", "Find (F7)", TkmCommand::kFind, false},
      {"lmSort", "kmLmSort", "Sort (F8)", TkmCommand::kSort, false},
      {"lmFilter", "kmLmFilter", "Filter", TkmCommand::kFilter, true},
      {"lmHide", "kmLmHide", "Hide", TkmCommand::kHide, false},
      {"lmSize", "kmLmSize", "Size (F9)", TkmCommand::kSize, false},
      {"lmRecall", "kmLmRecall", "Recall", TkmCommand::kRecall, false},
      {"lmSqlPanel", "kmLmSqlPanel", "SQL Panel (F3)", TkmCommand::kSqlPanel, true},
      {"lmHideTree", "kmLmHideTree", "Hide Tree (F4)", TkmCommand::kTreePanel, false},
      {"lmCopy", "kmLmCopy", "Copy (Ctrl+C)", TkmCommand::kCopy, true},
      {"lmPaste", "kmLmPaste", "Paste (Ctrl+V)", TkmCommand::kPaste, false},
  };
  for (const Item& item : kItems) {
    if (item.separatorBefore) addSeparator();
    QAction* action = Named(addAction(AppQText(item.key, item.text)), item.name);
    const TkmCommand command = item.command;
    connect(action, &QAction::triggered, this, [&commands, command] { commands.Run(command); });
    // One action per command. Every command Prepare touches is in kItems, so its items_.at calls
    // always find an action.
    items_[command] = action;
  }
}

// Returns null for a command that has no item in this menu.
QAction* TkmLocalMenu::Item(TkmCommand command) const {
  auto found = items_.find(command);
  return found != items_.end() ? found->second : nullptr;
}

void TkmLocalMenu::Prepare(const TkmMenuState& s) {
  // A hidden item is also disabled, so its key hint cannot trigger it.
  auto set = [this](TkmCommand command, bool visible, bool enabled) {
    QAction* action = items_.at(command);
    action->setVisible(visible);
    action->setEnabled(visible && enabled);
  };
  // The focus decides which group is shown; with kOther focus only the two panel toggles are
  // visible.
  const bool tree = s.focus == TkmFocus::kTree, grid = s.focus == TkmFocus::kGrid,
             editor = s.focus == TkmFocus::kSqlEditor;
  set(TkmCommand::kExpand, tree && !s.fieldNode, s.nodeHasChildren && !s.nodeExpanded);
  set(TkmCommand::kCollapse, tree && !s.fieldNode, s.nodeHasChildren && s.nodeExpanded);
  set(TkmCommand::kUpLevel, tree && s.treePanelOn && !s.networkRoot, !s.sourceOpen);
  set(TkmCommand::kRefreshNode, tree, s.nodeRefreshable);
  set(TkmCommand::kOpenNode, tree, s.nodeOpenable && !s.nodeOpen);
  set(TkmCommand::kClose, tree, s.sourceOpen);

  set(TkmCommand::kClearSql, editor, !s.sqlEmpty);
  // The four templates are enabled only on an empty SQL text, while Clear SQL needs a non-empty
  // one, so the two are never enabled at once.
  for (TkmCommand c : {TkmCommand::kSqlSelect, TkmCommand::kSqlInsert, TkmCommand::kSqlUpdate, TkmCommand::kSqlDelete})
    set(c, editor, s.sqlEmpty);

  set(TkmCommand::kFind, grid, s.browsing && s.columnSortable);
  set(TkmCommand::kSort, grid, s.browsing && s.columnSortable);
  set(TkmCommand::kFilter, grid, s.browsing);
  set(TkmCommand::kHide, grid, s.browsing);
  set(TkmCommand::kSize, grid, s.browsing && s.multiSelect);
  set(TkmCommand::kRecall, grid, s.browsing && s.canRecall);

  // The panel toggles show for the grid or another focus, and they are always enabled.
  const bool panels = grid || s.focus == TkmFocus::kOther;
  set(TkmCommand::kSqlPanel, panels, true);
  set(TkmCommand::kTreePanel, panels, true);
  // SQL Panel carries a check mark that follows sqlPanelOn.
  items_.at(TkmCommand::kSqlPanel)->setCheckable(true);
  items_.at(TkmCommand::kSqlPanel)->setChecked(s.sqlPanelOn);

  // Bytes go to and come from files: the items say so.
  const bool bytes = grid && s.blobColumn;
  items_.at(TkmCommand::kCopy)->setText(bytes ? AppQText("kmLmSave", "Save (Ctrl+C)") : AppQText("kmLmCopy", "Copy (Ctrl+C)"));
  items_.at(TkmCommand::kPaste)->setText(bytes ? AppQText("kmLmLoad", "Load (Ctrl+V)") : AppQText("kmLmPaste", "Paste (Ctrl+V)"));
  // Copy and Paste are shown for the tree, the grid and the SQL editor; e.g. with the tree focused
  // Copy is always enabled and Paste is shown but disabled.
  const bool control = s.focus != TkmFocus::kOther;
  set(TkmCommand::kCopy, control, tree || (grid && s.sourceOpen) || (editor && s.sqlSelection));
  set(TkmCommand::kPaste, control, (editor && s.clipboardText && !s.sqlSelection) || (grid && s.canPaste));
}

}  // namespace kelmora
