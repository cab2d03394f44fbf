// kelmora-cli import TABLE --from FILE [--format csv|tab|html|xml|dbf] [--password P] [--index FILE]
// Appends the rows of FILE to TABLE through the same import as the
// program's Import menu: fields meet by name, rows that a field cannot
// take are refused and listed with the field and the reason.
#include <cstdio>
#include <filesystem>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "exchange/import_source.h"
#include "exchange/import_text.h"
#include "exchange/import_xml.h"

namespace kelmora::cli {

namespace {

// An explicit --format wins. Otherwise the file's extension is used, with the dot removed,
// ASCII-lowercased and htm mapped to html, so "Data.HTM" gives html. An empty result ends in the
// UsageError below.
TkmImportKind KindOf(const std::string& format, const std::string& file) {
  std::string f = format;
  if (f.empty()) {
    f = std::filesystem::path(file).extension().string();
    if (!f.empty()) f.erase(0, 1);
    // Adds 32 only to A to Z, so other bytes, non-ASCII ones included, are left as they are.
    for (char& c : f) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (f == "htm") f = "html";
  }
  if (f == "csv") return TkmImportKind::kCsv;
  // A txt file is read as tab-separated text.
  if (f == "tab" || f == "txt") return TkmImportKind::kTab;
  if (f == "html") return TkmImportKind::kHtml;
  if (f == "dbf") return TkmImportKind::kDbf;
  // XML has three layouts, so the whole file is read and its layout decides between datapacket,
  // ADO and simple XML.
  if (f == "xml") {
    switch (DetectXmlLayout(ReadWholeFile(file))) {
      case TkmXmlLayout::kDataPacket: return TkmImportKind::kCdsXml;
      case TkmXmlLayout::kAdo: return TkmImportKind::kAdoXml;
      case TkmXmlLayout::kSimple: return TkmImportKind::kSimpleXml;
    }
  }
  // The message depends on whether the user gave --format or the extension could not be
  // recognised.
  throw UsageError(format.empty() ? "cannot tell the format of " + file + ": give --format csv|tab|html|xml|dbf"
                                  : "--format must be csv, tab, html, xml or dbf");
}

}  // namespace

// The kind is decided, and the source read for XML, before the table is opened, so a bad format
// fails before anything is opened.
int RunImport(const Words& words) {
  Args args = ParseTableArgs(words, {"from", "format", "password", "index"}, {});
  if (args.positional.size() != 1) throw UsageError("TABLE expected");
  if (!args.Has("from")) throw UsageError("--from FILE expected");
  const std::string file = args.Get("from");
  const TkmImportKind kind = KindOf(args.Get("format"), file);

  TxbTable table;
  const std::filesystem::path path(args.positional[0]);
  // A bare name such as orders.dbf gets the folder "." and keeps the whole file name as the table
  // name.
  table.SetDatabaseName(path.parent_path().empty() ? std::string(".") : path.parent_path().string());
  table.SetTableName(path.filename().string());
  // No SetReadOnly here, unlike export, because the rows are appended to this table.
  table.SetQuiet(true);
  if (args.Has("password")) table.SetPassword(args.Get("password"));
  if (args.Has("index")) table.SetIndexFiles({args.Get("index")});
  table.Open();
  ApplyLockScheme(*table.Handler(), args);

  // The namespace qualification is needed. Unqualified, the name would find this cli::RunImport,
  // which hides the import function.
  const TkmImportResult result = kelmora::RunImport(kind, file, table);
  const TkmTransferReport& r = result.report;
  std::string out;
  // A negative rows count skips the report, and only the failure message below is printed.
  if (result.rows >= 0) {
    out += "rows read: " + std::to_string(r.rowsRead) + "\n";
    out += "rows imported: " + std::to_string(r.rowsPosted) + "\n";
    out += "rows refused: " + std::to_string(r.rowsRefused) + "\n";
    // Each line looks like "  row 7 (PRICE): reason". The parentheses are left out when the
    // refusal names no field.
    for (const TkmRefusedRow& row : r.refused)
      out += "  row " + std::to_string(row.sourceRow) + (row.field.empty() ? "" : " (" + row.field + ")") + ": " +
             row.reason + "\n";
    // The refused list can be shorter than the count. For example, 120 refused with 100 listed
    // adds "  ... 20 more".
    if (r.rowsRefused > static_cast<int64_t>(r.refused.size()))
      out += "  ... " + std::to_string(r.rowsRefused - static_cast<int64_t>(r.refused.size())) + " more\n";
  }
  // The report is written before the end state is checked, so the counts of an import that stopped
  // early still appear.
  WriteOut(out);
  table.Close();
  // Exit codes: 1 when the import failed or did not complete, with result.error or else the end
  // text on stderr. Otherwise 3 when some rows were refused, and 0 when none were.
  if (result.Failed() || r.end != TkmTransferEnd::kCompleted) {
    const std::string why = result.error.empty() ? r.EndText() : result.error;
    std::fprintf(stderr, "kelmora-cli: %s\n", why.c_str());
    return 1;
  }
  return r.rowsRefused > 0 ? 3 : 0;
}

}  // namespace kelmora::cli
