#pragma once
// Export of a data set as it stands (current filter, order and visible
// fields; only the selected rows, in selection order, when a selection is
// given) to CSV, TAB, HTML, fixed-width text and XML files (the simple
// layout, the datapacket layout of client data sets and the recordset
// persistence layout). One core for the program and kelmora-cli.
//
// The data set is left on the record it was on. A DBF table is read through
// a second read-only handle straight from its record buffers (the fast
// path); any other data set is walked with its controls disabled.
//
// Errors are ExbDataSetError: "Data Set is not assigned", "Data Set is not
// active", "File Name to write is missing", and "Exporting Error:\n" + the
// reason for anything that fails while rows are written (the file keeps
// what was written). A cancel through the progress callback stops after the
// current row, still ends the file properly, and reports the rows written.

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/data_set.h"
#include "exchange/export_format.h"

namespace kelmora {

enum class TExportFormat : uint8_t { kCsv, kTab, kHtml, kText, kXml };
enum class TXmlLayout : uint8_t { kSimple, kDataPacket, kAdo };

struct TExportRequest {
  TExportFormat format = TExportFormat::kCsv;
  TXmlLayout xmlLayout = TXmlLayout::kSimple;
  // The file to write; the format's extension (".csv", ".tab", ".htm",
  // ".txt", ".xml") is added when the name has none.
  std::string fileName;
  // Add rows to an existing file written by this program (CSV, TAB, HTML,
  // simple XML); a file that does not end as such a file is refused.
  bool append = false;
  // The character set of the source's connection ("UTF8", "UNICODE_FSS":
  // memo bytes are UTF-8 text).
  std::string charSetName;
  std::vector<TkmBookmark> selectedRows;  // empty: every row
  std::vector<std::string> fields;        // empty: every exportable visible field
  TExportSettings settings;
  // Write the SCHEMA.INI section beside CSV, TAB and HTML files.
  bool writeSchemaIni = true;
  // Called every few hundred rows ("Exporting", rows done, rows in all or
  // 0 when unknown); false stops the export after the current row.
  TkmProgress progress;
};

struct TExportResult {
  std::string fileName;  // the file written
  int64_t rows = 0;      // rows written
  bool cancelled = false;
};

TExportResult ExportDataSet(TkmDataSet* dataSet, const TExportRequest& request);

// The file a format writes by default: ".csv" and so on.
const char* DefaultExtension(TExportFormat format);
// "Delimited(;)", "CSVDelimited", "TabDelimited", "HTML".
std::string SchemaFormat(TExportFormat format, char delimiter);
// Writes (replaces) the section of fileName in SCHEMA.INI beside it: the
// header flag, character set, format, decimal symbol, and one ColN key per
// exported field when fields are given. Raises "Parameter FileName must
// contains File Path." for a name without a folder.
void WriteSchemaIni(const std::string& fileName, const std::string& format, const std::string& characterSet,
                    const std::vector<TkmField*>* fields, bool colNameHeader, char decimalSymbol);

// The message of a cancelled export for the user.
std::string CancelledText(int64_t rows);

}  // namespace kelmora
