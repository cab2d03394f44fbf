#pragma once
// The table commands of the Tools menu over the main window's DBF table:
// "Structure" (F6, TfmStruct), "Indexes" (F5, TfmIndex), "Reindex", "Pack
// DB", "Zap DB", "Rename" and "Convert" (TfmConvert); and File > Create >
// "DBF-File", a new table designed in TfmStruct. Each asks first, runs with a progress display that can
// cancel, shows failures through Messages() and keeps them as the window's
// last error text; the window is told before the table changes under its
// grid and after, to show it again. The work itself is src/tools'.

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QAction;
class QMenu;
class QWidget;

namespace kelmora {

class TfmCodePage;
class TfmConvert;
class TfmIndex;
class TfmStruct;
class TxbTable;

class TkmTableTools : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    // The grid lets go of the table before it is rewritten or reopened...
    std::function<void()> detach;
    // ...and shows it again afterwards (also after a failure or a cancel).
    std::function<void()> attach;
    // The table now lives at newPath (closed): the window opens it there.
    std::function<void(const QString& newPath)> renamed;
    // The window's last error text (Help > "Error Data").
    std::function<void(const QString& text)> lastError;
    // The table may be changed at all (not read-only).
    std::function<bool()> canModify;
    // A new table was written at path: the window lists it in the tree and,
    // with open, opens it.
    std::function<void(const QString& path, bool open)> created;
    // The folder a new table is saved in first (the tree's).
    std::function<QString()> folder;
  };
  TkmTableTools(QWidget* window, TxbTable& table, Hooks hooks);

  // mnuStruct (F6), mnuIndex (F5), then mnuReindex, mnuPack, mnuZap,
  // mnuRename, mnuConvert and mnuAutoCP.
  void AddMenuItems(QMenu* menu);
  // Enables the items while a table is open.
  void UpdateActions();

  void ShowStructure();
  // File > Create > DBF-File.
  void NewTable();
  void ShowIndexes();
  void Reindex();
  void Pack();
  void Zap();
  void Rename();
  void Convert();
  // The code page the table's header records (its language driver byte).
  void Language();

  // For tests: how the dialog runs (default: exec) and the input box
  // ("Rename", "Enter new name:"; nullopt when cancelled).
  void SetDialogRunner(std::function<void(TfmIndex&)> run) { runDialog_ = std::move(run); }
  void SetStructRunner(std::function<void(TfmStruct&)> run) { runStruct_ = std::move(run); }
  void SetConvertRunner(std::function<void(TfmConvert&)> run) { runConvert_ = std::move(run); }
  void SetCodePageRunner(std::function<void(TfmCodePage&)> run) { runCodePage_ = std::move(run); }
  void SetInputBox(std::function<std::optional<QString>(const QString&, const QString&, const QString&)> ask) {
    inputBox_ = std::move(ask);
  }

 private:
  void Maintain(int what);
  void Fail(const QString& text);

  QWidget* window_;
  TxbTable& table_;
  Hooks hooks_;
  std::function<void(TfmIndex&)> runDialog_;
  std::function<void(TfmStruct&)> runStruct_;
  std::function<void(TfmConvert&)> runConvert_;
  std::function<void(TfmCodePage&)> runCodePage_;
  std::function<std::optional<QString>(const QString&, const QString&, const QString&)> inputBox_;
  QAction* actStruct_ = nullptr;
  QAction* actIndex_ = nullptr;
  QAction* actReindex_ = nullptr;
  QAction* actPack_ = nullptr;
  QAction* actZap_ = nullptr;
  QAction* actRename_ = nullptr;
  QAction* actConvert_ = nullptr;
  QAction* actLanguage_ = nullptr;
};

}  // namespace kelmora
