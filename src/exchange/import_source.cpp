/*
 * Maps each import kind to its menu entry, file dialog texts and a data set that can be read. The
 * available flag of the ImportItems entry gates both OpenImportSource and RunImport; kKindTexts
 * supplies the filter, pattern and wording for kinds that cannot be opened yet. RunImport checks
 * availability, refuses to import a DBF file into the table it is open in, opens the source on its
 * first row, lets beforeTransfer look at it and change the options or cancel, and copies rows with
 * TransferRows while a DBF destination's auto-flush is held off. Failures come back in the result,
 * not as exceptions.
 */
#include "exchange/import_source.h"

#include <filesystem>

#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "exchange/import_html.h"
#include "exchange/import_text.h"
#include "exchange/import_xml.h"
#include "exchange/xml_pull_parser.h"

namespace kelmora {

namespace {

struct KindText {
  TkmImportKind kind;
  const char* filter;
  const char* pattern;
  const char* source;  // what the unavailable kinds need
};

// Looked up by a linear scan, so the order of entries does not matter; an empty source belongs to
// a kind that can be opened.
const KindText kKindTexts[] = {
    {TkmImportKind::kCsv, "CSV Text Files (*.csv)", "*.CSV", ""},
    {TkmImportKind::kTab, "TAB Text Files (*.tab)", "*.TAB", ""},
    {TkmImportKind::kHtml, "HTM Files (*.htm;*.html)", "*.HTM;*.HTML", ""},
    {TkmImportKind::kSimpleXml, "XML Files (*.xml)", "*.XML", ""},
    {TkmImportKind::kCdsXml, "XML Files (*.xml)", "*.XML", ""},
    {TkmImportKind::kAdoXml, "XML Files (*.xml)", "*.XML", ""},
    {TkmImportKind::kDbf, "FoxPro Files (*.dbf)", "*.DBF", ""},
    {TkmImportKind::kParadox, "Paradox Files (*.db)", "*.DB", "Paradox tables"},
    {TkmImportKind::kMySql, "MySQL Files (*.myd)", "*.MYD", "MySQL tables"},
    {TkmImportKind::kCds, "Borland CDS Files (*.cds)", "*.CDS", "binary client data set files"},
    {TkmImportKind::kAccess, "Access Files (*.mdb)", "*.MDB", "Access databases"},
    {TkmImportKind::kVfpDatabase, "Visual FoxPro Files (*.dbc)", "*.DBC", "Visual FoxPro databases"},
    {TkmImportKind::kInterBase, "Interbase Files (*.gdb)", "*.GDB", "InterBase databases"},
    {TkmImportKind::kFirebird, "Firebird Files (*.fdb)", "*.FDB", "Firebird databases"},
    {TkmImportKind::kSqlServer, "MS SQL Server Files (*.mdf)", "*.MDF", "SQL Server databases"},
    {TkmImportKind::kDataLink, "Data Link Files (*.udl)", "*.UDL", "data links"},
    {TkmImportKind::kDataSource, "Data Source Files (*.dsn)", "*.DSN", "ODBC data sources"},
    {TkmImportKind::kSqlite, "SQLite Files (*.sdb)", "*.SDB", "SQLite databases"},
};

const KindText& TextOf(TkmImportKind kind) {
  for (const auto& k : kKindTexts)
    if (k.kind == kind) return k;
  // A kind missing from the table falls back to the CSV texts instead of failing.
  return kKindTexts[0];
}

}  // namespace

const std::vector<TkmImportItem>& ImportItems() {
  // Built once on first use and kept for the program's life, so the pointers FindImportItem
  // returns stay valid.
  static const std::vector<TkmImportItem> items = {
      {"mnuImportCSV", "CSV-File", TkmImportKind::kCsv, true, false},
      {"mnuImportTAB", "TAB-File", TkmImportKind::kTab, true, false},
      {"mnuImportHTM", "HTM-File", TkmImportKind::kHtml, true, false},
      {"mnuImportSimpleXml", "Simple", TkmImportKind::kSimpleXml, true, true},
      {"mnuImportCdsXml", "CDS XML", TkmImportKind::kCdsXml, true, true},
      {"mnuImportAdoXml", "ADO XML", TkmImportKind::kAdoXml, true, true},
      {"mnuImportDBF", "DBF-File", TkmImportKind::kDbf, true, false},
      {"mnuImportDB", "DB -File", TkmImportKind::kParadox, false, false},
      {"mnuImportCDS", "CDS-File", TkmImportKind::kCds, false, false},
      {"mnuImportMYD", "MYD-File", TkmImportKind::kMySql, false, false},
      {"mnuImportMDB", "MDB-File", TkmImportKind::kAccess, false, false},
      {"mnuImportDBC", "DBC-File", TkmImportKind::kVfpDatabase, false, false},
      {"mnuImportSDB", "SDB-File", TkmImportKind::kSqlite, false, false},
      {"mnuImportGDB", "GDB-File", TkmImportKind::kInterBase, false, false},
      {"mnuImportFDB", "FDB-File", TkmImportKind::kFirebird, false, false},
      {"mnuImportMDF", "MDF-File", TkmImportKind::kSqlServer, false, false},
      {"mnuImportUDL", "UDL-File", TkmImportKind::kDataLink, false, false},
      {"mnuImportDSN", "DSN-File", TkmImportKind::kDataSource, false, false},
  };
  return items;
}

const TkmImportItem* FindImportItem(TkmImportKind kind) {
  for (const auto& item : ImportItems())
    if (item.kind == kind) return &item;
  // Callers treat a kind without a menu item the same as an unavailable one.
  return nullptr;
}

std::string ImportFilterText(TkmImportKind kind) { return TextOf(kind).filter; }
std::string ImportPattern(TkmImportKind kind) { return TextOf(kind).pattern; }

std::string NotAvailableText(TkmImportKind kind) {
  // kParadox gives "Import from Paradox tables comes with the other database engines; it is not
  // available yet."
  return std::string("Import from ") + TextOf(kind).source + " comes with the other database engines; it is not available yet.";
}

std::unique_ptr<TkmDataSet> OpenImportSource(TkmImportKind kind, const std::string& file) {
  namespace fs = std::filesystem;
  const TkmImportItem* item = FindImportItem(kind);
  // Availability is checked before the file, so an unavailable kind reports that even for a
  // missing file.
  if (!item || !item->available) throw ExbDataSetError(NotAvailableText(kind));
  std::error_code ec;
  // The error_code overload makes a missing or unreachable path answer false instead of throwing.
  if (!fs::is_regular_file(file, ec)) throw ExbDataSetError("File " + file + " not found.");
  std::unique_ptr<TkmDataSet> source;
  switch (kind) {
    case TkmImportKind::kCsv: source = OpenTextFile(file, false); break;
    case TkmImportKind::kTab: source = OpenTextFile(file, true); break;
    case TkmImportKind::kHtml: source = OpenHtmlFile(file); break;
    // Simple XML is first converted to a TAB file, which is then read like any TAB import.
    case TkmImportKind::kSimpleXml: {
      TXmlToTabFile converter;
      converter.SetInputFileName(file);
      if (!converter.Convert()) throw EXmlToTabFile("The TAB file of " + file + " was not written.");
      source = OpenTextFile(converter.OutputFileName(), true);
      break;
    }
    case TkmImportKind::kCdsXml: source = ReadDataPacketXml(ReadWholeFile(file)); break;
    case TkmImportKind::kAdoXml: source = ReadAdoXml(ReadWholeFile(file)); break;
    case TkmImportKind::kDbf: {
      auto table = std::make_unique<TxbTable>();
      const fs::path path(file);
      // A bare file name opens from the current folder; the table is read-only and quiet.
      table->SetDatabaseName(path.parent_path().empty() ? std::string(".") : path.parent_path().string());
      table->SetTableName(path.filename().string());
      table->SetReadOnly(true);
      table->SetQuiet(true);
      source = std::move(table);
      break;
    }
    default: throw ExbDataSetError(NotAvailableText(kind));
  }
  // Opened and placed on the first row, ready for beforeTransfer and TransferRows.
  source->Open();
  source->First();
  return source;
}

std::vector<std::string> SourceFieldNames(const TkmDataSet& source) {
  std::vector<std::string> names;
  for (const auto& f : source.Fields()) names.push_back(f->Name());
  return names;
}

std::string TkmImportResult::StatusText(const std::string& file) const {
  // An import that failed says so instead of "Completed.".
  const std::string how = rows == -1 ? "Not available." : Failed() ? "Failed." : report.EndText();
  return "[" + std::to_string(rows) + "] : " + file + " : " + how;
}

// rows is -1 for an unavailable kind, -2 after an exception, otherwise the rows TransferRows
// posted; a cancel by beforeTransfer leaves rows at its default with the end set to kCancelled.
TkmImportResult RunImport(TkmImportKind kind, const std::string& file, TkmDataSet& destination,
                          const TkmTransferOptions& options, const TkmBeforeTransfer& beforeTransfer) {
  TkmImportResult result;
  const TkmImportItem* item = FindImportItem(kind);
  if (!item || !item->available) {
    result.rows = -1;
    result.error = "Importing Error:\n" + NotAvailableText(kind);
    return result;
  }
  try {
    // Reading a table into itself would append to what is being read.
    if (auto* table = dynamic_cast<TxbTable*>(&destination); table && table->Active() && kind == TkmImportKind::kDbf) {
      std::error_code ec;
      if (std::filesystem::equivalent(file, table->FullPath(), ec))
        throw ExbDataSetError("Cannot import the table into itself.");
    }
    auto source = OpenImportSource(kind, file);
    TkmTransferOptions chosen = options;
    // beforeTransfer edits a copy, so the caller's options stay as given.
    if (beforeTransfer && !beforeTransfer(*source, chosen)) {
      result.report.end = TkmTransferEnd::kCancelled;
      return result;
    }
    // A table that syncs every record to disk would spend the import waiting
    // for the disk: it is synced once, when the rows are in.
    struct BulkWrite {
      TxbFox* handler = nullptr;
      bool was = false;
      // Runs on every way out of the try block, exceptions included, before the catch clause: the
      // previous auto-flush is restored and, if it was on, the table is flushed once; a failing
      // flush is swallowed because a destructor must not throw.
      ~BulkWrite() {
        if (!handler) return;
        handler->SetAutoFlush(was);
        try {
          if (was) handler->Flush();
        } catch (const std::exception&) {
        }
      }
    } bulk;
    if (auto* table = dynamic_cast<TxbTable*>(&destination); table && table->Active() && table->Handler()) {
      bulk.handler = table->Handler();
      bulk.was = bulk.handler->AutoFlush();
      bulk.handler->SetAutoFlush(false);
    }
    result.report = TransferRows(*source, destination, chosen);
    result.rows = result.report.rowsPosted;
    // rows keeps the count posted before the error.
    if (result.report.end == TkmTransferEnd::kError) result.error = "Importing Error:\n" + result.report.error;
  } catch (const std::exception& e) {
    result.rows = -2;
    result.error = std::string("Importing Error:\n") + e.what();
  }
  return result;
}

}  // namespace kelmora
