/*
 * Builds the Tools menu actions for the main window's single table and runs each command on it.
 * Every command that touches an open table first calls hooks_.detach. When it is done, including
 * after errors, it calls hooks_.attach, so the grid never holds the table while it is rewritten.
 * Dialogs run through replaceable runner functions, and rename uses a replaceable input box.
 * Commands that change tags or the header take exclusive use for as long as the dialog is open.
 * Failures go through Fail, which also records them as the window's last error.
 */
#include "app/table_tools.h"

#include <QAction>
#include <QInputDialog>
#include <QKeySequence>
#include <QMenu>
#include <filesystem>

#include "app/form_texts.h"
#include "app/icons.h"
#include "app/code_page_dialog.h"
#include "app/convert_dialog.h"
#include "app/index_dialog.h"
#include "app/struct_dialog.h"
#include "app/message_box.h"
#include "app/named.h"
#include "app/progress.h"
#include "app/qt_texts.h"
#include "dataset/xb_table.h"
#include "engine/values/locale.h"
#include "tools/table_maintenance.h"

namespace kelmora {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Only the file-name part of the table's path is used, for captions and messages.
QString FileNameOf(const TxbTable& table) { return Q(std::filesystem::path(table.TableName()).filename().string()); }

// Takes the table into exclusive use for a dialog that changes it; false
// (the dialog only shows) when it may not change or another program has it open.
bool UseExclusively(TxbTable& table, bool canModify, std::optional<TxbExclusiveUse>& exclusive) {
  if (!canModify) return false;
  try {
    exclusive.emplace(table);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

// Parenting to the window ties this object's lifetime to it. The default runners show each dialog
// modally; tests swap them out.
TkmTableTools::TkmTableTools(QWidget* window, TxbTable& table, Hooks hooks)
    : QObject(window), window_(window), table_(table), hooks_(std::move(hooks)) {
  runDialog_ = [](TfmIndex& dialog) { dialog.exec(); };
  runStruct_ = [](TfmStruct& dialog) { dialog.exec(); };
  runConvert_ = [](TfmConvert& dialog) { dialog.exec(); };
  runCodePage_ = [](TfmCodePage& dialog) { dialog.exec(); };
  inputBox_ = [this](const QString& title, const QString& prompt, const QString& proposed) -> std::optional<QString> {
    bool ok = false;
    const QString answer = QInputDialog::getText(window_, title, prompt, QLineEdit::Normal, proposed, &ok);
    if (!ok) return std::nullopt;
    return answer;
  };
}

void TkmTableTools::AddMenuItems(QMenu* menu) {
  // Each item gets an object name, a status tip, an optional icon and a slot. KeepCaption is
  // applied after the caption is set.
  auto item = [&](const char* name, const char* text, const char* hint, const char* icon, auto slot) {
    QAction* a = Named(menu->addAction(QString::fromLatin1(text)), name);
    a->setStatusTip(QString::fromLatin1(hint));
    if (icon) a->setIcon(KmIcon(icon));
    KeepCaption(a);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  actStruct_ = item("mnuStruct", "&Structure...", "Change the fields of the table, or make a new table like it",
                    nullptr, [this] { ShowStructure(); });
  actStruct_->setShortcut(QKeySequence(Qt::Key_F6));
  actIndex_ = item("mnuIndex", "&Indexes...", "Add or delete the index tags of the table", nullptr,
                   [this] { ShowIndexes(); });
  actIndex_->setShortcut(QKeySequence(Qt::Key_F5));
  menu->addSeparator();
  actReindex_ = item("mnuReindex", "&Reindex", "Build every index tag of the table again", "view-refresh",
                     [this] { Reindex(); });
  actPack_ = item("mnuPack", "&Pack DB", "Remove the deleted records from the table", nullptr, [this] { Pack(); });
  actZap_ = item("mnuZap", "&Zap DB", "Delete every record of the table", "edit-clear", [this] { Zap(); });
  actRename_ = item("mnuRename", "Re&name...", "Give the table and its files a new name", "edit-rename",
                    [this] { Rename(); });
  menu->addSeparator();
  actConvert_ = item("mnuConvert", "&Convert...", "Translate the text of the table to another code page", nullptr,
                     [this] { Convert(); });
  actLanguage_ = item("mnuAutoCP", "&Language...", "Change the code page the table says its text is in", nullptr,
                      [this] { Language(); });
  // The enabled state is refreshed each time the menu opens, and once now, so items follow whether
  // a table is open.
  connect(menu, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
  UpdateActions();
}

void TkmTableTools::UpdateActions() {
  const bool open = table_.Active();
  // Actions that are still null, because AddMenuItems has not run, are skipped.
  for (QAction* a : {actStruct_, actIndex_, actReindex_, actPack_, actZap_, actRename_, actConvert_, actLanguage_})
    if (a) a->setEnabled(open);
}

// Unlike a plain Messages().Error, this also passes the text to the lastError hook when one is
// set.
void TkmTableTools::Fail(const QString& text) {
  Messages().Error(text);
  if (hooks_.lastError) hooks_.lastError(text);
}

void TkmTableTools::ShowStructure() {
  if (!table_.Active()) return;
  // The list is read in record order, and a change reopens the table.
  if (table_.Filtered()) table_.SetFiltered(false);
  if (!table_.IndexName().empty()) table_.SetIndexName("");
  // A missing canModify hook counts as allowed. Either the hook or the table refusing makes the
  // dialog read-only.
  const bool readOnly = (hooks_.canModify && !hooks_.canModify()) || !table_.CanModify();
  hooks_.detach();
  QString created;
  {
    TfmStruct dialog(&table_, readOnly, QString(), window_);
    runStruct_(dialog);
    // The created path is read before the dialog leaves scope, so the dialog is gone before attach
    // runs.
    created = dialog.CreatedFile();
  }
  hooks_.attach();
  // A table made from the structure dialog is listed but not opened (open = false).
  if (!created.isEmpty() && hooks_.created) hooks_.created(created, false);
}

void TkmTableTools::NewTable() {
  QString created;
  {
    // With no table, the dialog designs a new one in the hook's folder, or in an empty folder when
    // no hook is set. The result is opened (open = true).
    TfmStruct dialog(nullptr, false, hooks_.folder ? hooks_.folder() : QString(), window_);
    runStruct_(dialog);
    created = dialog.CreatedFile();
  }
  if (!created.isEmpty() && hooks_.created) hooks_.created(created, true);
}

void TkmTableTools::Convert() {
  if (!table_.Active()) return;
  // Only the canModify hook is consulted here before converting.
  if (hooks_.canModify && !hooks_.canModify()) {
    Messages().Error(AppQText("kmConvertReadOnly", "The table is open read-only: its text cannot be converted."));
    return;
  }
  if (table_.Filtered()) table_.SetFiltered(false);
  hooks_.detach();
  {
    // The engine's current ANSI and OEM code pages are handed to the dialog.
    TfmConvert dialog(table_, EngineLocale().ansiCodePage, EngineLocale().oemCodePage, window_);
    runConvert_(dialog);
  }
  hooks_.attach();
}

void TkmTableTools::Language() {
  if (!table_.Active()) return;
  // A missing canModify hook counts as allowed, and the table itself must also allow changes.
  const bool canModify = (!hooks_.canModify || hooks_.canModify()) && table_.CanModify();
  hooks_.detach();
  // The header is written by a table no other program has open.
  std::optional<TxbExclusiveUse> exclusive;
  const bool viewOnly = !UseExclusively(table_, canModify, exclusive);
  bool changed = false;
  {
    TfmCodePage dialog(table_, viewOnly, window_);
    runCodePage_(dialog);
    changed = dialog.result() == QDialog::Accepted;
  }
  try {
    // Exclusive use is ended before the reopen, which then opens the table in the normal sharing
    // mode.
    if (exclusive) exclusive->Finish();
    // Opened again, its text is read in the code page it now records.
    if (changed && table_.Active()) {
      table_.Close();
      table_.Open();
    }
  } catch (const std::exception& e) {
    Fail(Q(e.what()));
  }
  hooks_.attach();
}

void TkmTableTools::ShowIndexes() {
  if (!table_.Active()) return;
  if (table_.Filtered()) table_.SetFiltered(false);
  // Only the hook decides here; the attempt to take exclusive use still turns the dialog view-only
  // when it fails.
  const bool canModify = !hooks_.canModify || hooks_.canModify();
  hooks_.detach();
  // Tags are added and deleted on a table no other program uses; when
  // another one has it open, the dialog only shows them.
  std::optional<TxbExclusiveUse> exclusive;
  const bool viewOnly = !UseExclusively(table_, canModify, exclusive);
  {
    TfmIndex dialog(table_, viewOnly, window_);
    runDialog_(dialog);
  }
  try {
    if (exclusive) exclusive->Finish();
  } catch (const std::exception& e) {
    Fail(Q(e.what()));
  }
  hooks_.attach();
}

// Maintain takes an int, so each command casts its TxbMaintenance value and Maintain casts it
// back.
void TkmTableTools::Reindex() { Maintain(static_cast<int>(TxbMaintenance::kReindex)); }
void TkmTableTools::Pack() { Maintain(static_cast<int>(TxbMaintenance::kPack)); }
void TkmTableTools::Zap() { Maintain(static_cast<int>(TxbMaintenance::kZap)); }

void TkmTableTools::Maintain(int code) {
  if (!table_.Active()) return;
  const auto what = static_cast<TxbMaintenance>(code);
  // Any value that is neither reindex nor pack uses the zap texts, both here and in the two
  // captions below.
  if (!Messages().Confirm(AppQText(what == TxbMaintenance::kReindex ? "kmReindexQuestion"
                                   : what == TxbMaintenance::kPack  ? "kmPackQuestion"
                                                                    : "kmZapQuestion",
                                   MaintenanceQuestion(what))))
    return;
  const char* key = what == TxbMaintenance::kReindex ? "kmReindexing"
                    : what == TxbMaintenance::kPack    ? "kmPacking"
                                                       : "kmZapping";
  const char* doing = what == TxbMaintenance::kReindex ? "Reindexing %s"
                      : what == TxbMaintenance::kPack  ? "Packing %s"
                                                       : "Deleting all records of %s";
  // For example, pack on customers.dbf gives "Packing customers.dbf".
  const QString caption = AppQText(key, doing).replace(QStringLiteral("%s"), FileNameOf(table_));
  hooks_.detach();
  try {
    // RunWithProgress runs the maintenance; an exception thrown out of it, a cancel included, is
    // shown through Fail.
    RunWithProgress(window_, caption, [&](const TkmProgress& progress) { RunMaintenance(table_, what, progress); });
  } catch (const std::exception& e) {
    Fail(Q(e.what()));
  }
  hooks_.attach();
}

void TkmTableTools::Rename() {
  if (!table_.Active()) return;
  const QString oldName = FileNameOf(table_);
  // The current name without its extension is offered: "customers.dbf" proposes "customers".
  const std::optional<QString> answer =
      inputBox_(AppQText("kmRenameCaption", "Rename"), AppQText("kmRenamePrompt", "Enter new name:"),
                Q(std::filesystem::path(table_.TableName()).stem().string()));
  if (!answer) return;
  hooks_.detach();
  std::string newPath;
  try {
    newPath = RenameTable(table_, answer->toStdString());
  } catch (const std::exception& e) {
    const QString text = Q(e.what());
    // A taken name is the user's to change; anything else is an error of the rename.
    if (text.startsWith(QStringLiteral("File ")) && text.endsWith(QStringLiteral(" already exists."))) {
      Messages().Error(text);
    } else {
      Fail(ExpandMessageText(Q(RenameErrorText(oldName.toStdString(), e.what()))));
    }
  }
  // Attach runs before renamed. newPath stays empty after a failure, so the window is only told of
  // a rename that succeeded.
  hooks_.attach();
  if (!newPath.empty()) hooks_.renamed(Q(newPath));
}

}  // namespace kelmora
