#pragma once
// TkmExportMenu: the main window's Export menu. CSV, TAB, HTML and the
// three XML layouts go through the save dialog, the question about an
// existing file and the exporter under a progress display with Cancel;
// "TXT-File" writes the fixed-width text beside the table and opens it in
// the desktop's viewer; the formats of later work say that they are not
// available yet. What the menu decides lives in app/core/export_flow.

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "dataset/data_set.h"

class QMenu;
class QMenuBar;
class QWidget;

namespace kelmora {

class TkmIniFile;
class TxbTable;

class TkmExportMenu : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    // The save dialog: a file name, or empty when cancelled.
    std::function<QString(const QString& title, const QString& filter, const QString& folder, const QString& proposed,
                          bool existing)>
        askFile;
    // Opens a written file in the desktop's viewer.
    std::function<void(const QString& file)> openFile;
    // The grid's selected rows (multi-select), in selection order; empty: all.
    std::function<std::vector<TkmBookmark>()> selection;
    // The status line.
    std::function<void(const QString& text)> status;
    // A new file was written (rows in it, not appended to an existing one).
    std::function<void(const QString& file)> created;
  };

  TkmExportMenu(QWidget* window, TxbTable& table, TkmIniFile* settings, Hooks hooks);

  // Adds "&Export" to the menu bar and returns it.
  QMenu* Build(QMenuBar* bar);
  // One export of the kind an item's tag names (CSV 0, TAB 1, HTM 2, XML
  // layouts 31 to 33, the others later). Returns the rows written, -1 for
  // a kind without exporter, -2 after an error, -3 when nothing was done.
  int64_t mnuExportClick(int tag);
  // "TXT-File": the fixed-width text beside the table, then the viewer.
  int64_t mnuExportTXTClick();
  // The hooks in use (tests replace the file dialog and the viewer).
  Hooks& GetHooks() { return hooks_; }
  // The last error's text ("Exporting Error:" and the reason), empty when none.
  const QString& LastError() const { return lastError_; }

 private:
  bool CheckOpen();
  QString SourceFile() const;

  QWidget* window_;
  TxbTable& table_;
  TkmIniFile* settings_;
  Hooks hooks_;
  QString lastError_;
};

}  // namespace kelmora
