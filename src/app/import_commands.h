#pragma once
// The Import menu of the main window and the run of one import: choose the
// file ("Import from"), match its fields to the open table's, copy the rows
// under the progress display with Cancel, and report: the status line
// "[rows] : file : Completed." (or how it ended), the rows the table did
// not take with field and reason, and an error as "Importing Error:".
// The work itself is the exchange library's; this class only asks and shows.

#include <QObject>
#include <QString>
#include <functional>

#include "exchange/import_source.h"

class QMenu;
class QWidget;

namespace kelmora {

class TkmDataSet;

class TkmImportCommands : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<TkmDataSet*()> destination;          // the open table, or null
    std::function<QString()> startFolder;              // where the file dialog starts
    std::function<bool()> settlePendingEdit;           // false: the import does not start
    std::function<void(const QString&)> status;        // the status line
    std::function<void(const QString&)> lastError;     // keeps the last error text
    std::function<bool()> completionBox;               // the MessageBox setting: the status text in a box too
  };
  TkmImportCommands(QWidget* window, Hooks hooks);

  // Adds the "&Import" submenu (items named mnuImportCSV, ...) to parent.
  QMenu* BuildMenu(QMenu* parent);

  // The whole flow of one menu item; the file is asked unless given.
  void ImportClick(TkmImportKind kind, QString file = {});

  // For tests: in place of the file dialog, and the matching dialog's
  // answer (called with the open dialog; return true to accept it as set).
  std::function<QString(const QString& title, const QString& folder, const QString& filter)> chooseFile;
  std::function<bool(class TfrmImportFields&)> answerFields;
  std::function<void(class TfrmImportReport&)> answerReport;
  const TkmImportResult& LastResult() const { return last_; }

 signals:
  void Imported(qint64 rows);

 private:
  QWidget* window_;
  Hooks hooks_;
  TkmImportResult last_;
};

}  // namespace kelmora
