#pragma once
// One import: the file (or table) of a kind opened as a source data set and
// its rows appended to the destination by TransferRows. The kinds are the
// Import menu's items, numbered by their menu tags; the ones that need
// another database engine say so instead of importing.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/data_set.h"
#include "exchange/import_transfer.h"

namespace kelmora {

enum class TkmImportKind : int {
  kCsv = 0, kTab = 1, kHtml = 2, kDbf = 4, kParadox = 5, kMySql = 6, kCds = 7, kAccess = 8, kVfpDatabase = 9,
  kInterBase = 10, kFirebird = 11, kSqlServer = 12, kDataLink = 13, kDataSource = 14, kSqlite = 15,
  kSimpleXml = 31, kCdsXml = 32, kAdoXml = 33,
};

struct TkmImportItem {
  const char* name;     // the menu item's name (mnuImportCSV)
  const char* caption;  // "CSV-File"
  TkmImportKind kind;
  bool available;       // false: the item tells that this source comes later
  bool xmlGroup;        // the three layouts under "XML-File"
};
// Every Import menu item in menu order.
const std::vector<TkmImportItem>& ImportItems();
const TkmImportItem* FindImportItem(TkmImportKind kind);

// The open-dialog filter and pattern of a kind ("CSV Text Files (*.csv)", "*.CSV").
std::string ImportFilterText(TkmImportKind kind);
std::string ImportPattern(TkmImportKind kind);

// "Import from PARADOX tables comes with the other database engines." style text.
std::string NotAvailableText(TkmImportKind kind);

// Opens file as a source of kind, open and positioned on its first row.
// Raises ExbDataSetError (an unavailable kind: NotAvailableText), EXmlParser
// or EXmlToTabFile, and the engine's errors for a DBF file.
std::unique_ptr<TkmDataSet> OpenImportSource(TkmImportKind kind, const std::string& file);

struct TkmImportResult {
  // Rows posted; -1 for a kind without importer, -2 after an error.
  int64_t rows = 0;
  std::string error;  // "Importing Error:" + line break + message, or empty
  TkmTransferReport report;
  bool Failed() const { return rows < 0 || report.end == TkmTransferEnd::kError; }
  // "[rows] : FILE : Completed." (or the way the transfer ended).
  std::string StatusText(const std::string& file) const;
};

// Runs once the source is open, before any row moves: may set the field
// pairs (a matching dialog) and the progress; false gives up the import
// (0 rows, ended as cancelled).
using TkmBeforeTransfer = std::function<bool(TkmDataSet& source, TkmTransferOptions& options)>;

// Imports file into destination (which stays open; a pending edit must be
// settled before). Never throws for failures of the import: they are in
// the result.
TkmImportResult RunImport(TkmImportKind kind, const std::string& file, TkmDataSet& destination,
                          const TkmTransferOptions& options = {}, const TkmBeforeTransfer& beforeTransfer = {});

// The source's field names; for a matching dialog shown before the transfer.
std::vector<std::string> SourceFieldNames(const TkmDataSet& source);

}  // namespace kelmora
