#pragma once
// The Export menu's logic without widgets: which items there are and what
// each does, the save dialog's title, filter and proposed name, the
// decision an existing file needs, the export settings of the settings
// file, and the texts of the outcome. The main window's menu (export_menu)
// only asks the questions and shows the answers.

#include <string>
#include <vector>

#include "exchange/exporter.h"

namespace kelmora {

class TkmIniFile;

// One item of the Export menu. tag < 0: an existing file is to be chosen.
struct TkmExportItem {
  const char* name;     // mnuExportCSV
  const char* caption;  // "CSV-File"
  int tag;
  bool available;  // written by this program's exporters now
};
// In menu order; the three XML layouts form the "XML-File" submenu.
const std::vector<TkmExportItem>& ExportItems();
const TkmExportItem* FindExportItem(int tag);
// The index into the pattern and filter tables: |tag|, or |tag| / 10 above 18.
int ExportIndex(int tag);
// "*.CSV"; "" for an index outside the table.
std::string ExportPattern(int index);
// "CSV Text Files (*.csv)|*.CSV" as the program's tables write it, and the
// same as a Qt dialog filter ("CSV Text Files (*.csv *.CSV)").
std::string ExportFilterText(int index);
std::string ExportDialogFilter(int index);
// "Export to CSV".
std::string ExportDialogTitle(int index);
// The name the save dialog proposes: the source file's safe title and the
// pattern's extension ("orders.dbf" gives "orders_dbf.CSV"); empty for
// items that choose an existing file.
std::string ProposedExportName(const std::string& sourceFile, int tag);

// The request of an available item (format, XML layout, file, settings).
TExportRequest ExportRequestFor(int tag, const std::string& fileName, const TExportSettings& settings);
// Delimiter, DecimalSep and NoDoubleQuotes of the settings file; files of
// the program are UTF-16 with a byte order mark.
TExportSettings ExportSettingsFrom(const TkmIniFile& settings);

// What to do about the chosen file before exporting into it.
enum class TkmExportTarget {
  kNew,            // no such file: write a new one
  kAskOverwrite,   // exists: Yes replaces, No appends, Cancel stops
  kItself,         // it is the open table: "Cannot replace itself."
};
TkmExportTarget ClassifyExportTarget(const std::string& file, const std::string& sourceFile);

// The file an export writes: the chosen name with its file part in lower
// case, so it is created under its final name (never renamed afterwards).
std::string FinalExportFile(const std::string& chosen);

// "[12] : /data/orders_dbf.csv : Completed."
std::string ExportCompletionText(int64_t rows, const std::string& file);

// The texts of the flow.
std::string ExportText(const char* key);

}  // namespace kelmora
