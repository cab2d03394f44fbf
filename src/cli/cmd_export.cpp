// kelmora-cli export TABLE --format csv|tab|txt|html|xml [--out FILE] [--filter EXPR] [--tag NAME]
//                         [--index FILE] [--fields A,B,...] [--no-deleted] [--encoding utf8|utf8-bom|utf16]
//                         [--xml-layout simple|datapacket|ado] [--delimiter C] [--decimal C] [--no-quotes]
//                         [--date-format F] [--time-format F] [--append] [--force] [--no-schema]
//                         [--password P] [--code-page N]
// The table as a text, HTML or XML file, through the same exporter as the
// program's Export menu. Prints "ROWS rows written to FILE".
#include <cstdio>
#include <filesystem>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "exchange/exporter.h"

namespace kelmora::cli {

namespace {

// Returns the fallback when the option is absent. The two characters \t or the word tab mean a
// tab. Any other value must be exactly one byte, so a multi-byte UTF-8 character is refused too.
char OneCharacter(const Args& args, const std::string& option, char fallback) {
  if (!args.Has(option)) return fallback;
  std::string v = args.Get(option);
  if (v == "\\t" || v == "tab") v = "\t";
  if (v.size() != 1) throw UsageError("--" + option + " takes one character");
  return v[0];
}

}  // namespace

// Turns the options into one TExportRequest and opens the table read-only through TxbTable. It
// then hands both to ExportDataSet, the same call the Export menu uses.
int RunExport(const Words& words) {
  Args args = ParseTableArgs(words,
                             {"format", "out", "filter", "tag", "index", "fields", "encoding", "xml-layout", "delimiter",
                              "decimal", "date-format", "time-format", "password", "code-page"},
                             {"no-deleted", "no-quotes", "append", "force", "no-schema"});
  if (args.positional.size() != 1) throw UsageError("one TABLE expected");
  TExportRequest rq;
  // csv is the default format, and htm is accepted as another name for html.
  const std::string format = args.Get("format", "csv");
  if (format == "csv") rq.format = TExportFormat::kCsv;
  else if (format == "tab") rq.format = TExportFormat::kTab;
  else if (format == "txt") rq.format = TExportFormat::kText;
  else if (format == "html" || format == "htm") rq.format = TExportFormat::kHtml;
  else if (format == "xml") rq.format = TExportFormat::kXml;
  else throw UsageError("--format is csv, tab, txt, html or xml");
  // The layout is checked even when the format is not xml, so an unknown --xml-layout fails every
  // export.
  const std::string layout = args.Get("xml-layout", "simple");
  if (layout == "simple") rq.xmlLayout = TXmlLayout::kSimple;
  else if (layout == "datapacket") rq.xmlLayout = TXmlLayout::kDataPacket;
  else if (layout == "ado") rq.xmlLayout = TXmlLayout::kAdo;
  else throw UsageError("--xml-layout is simple, datapacket or ado");
  const std::string encoding = args.Get("encoding", "utf8");
  if (encoding == "utf8") rq.settings.encoding = TExportEncoding::kUtf8;
  else if (encoding == "utf8-bom") rq.settings.encoding = TExportEncoding::kUtf8Bom;
  else if (encoding == "utf16") rq.settings.encoding = TExportEncoding::kUtf16Le;
  else throw UsageError("--encoding is utf8, utf8-bom or utf16");
  // Default delimiter and decimal symbol are ',' and '.'. The date and time formats default to
  // yyyy-mm-dd and hh:nn:ss.
  rq.settings.delimiter = OneCharacter(args, "delimiter", ',');
  rq.settings.decimalSymbol = OneCharacter(args, "decimal", '.');
  rq.settings.noDoubleQuotes = args.Has("no-quotes");
  rq.settings.shortDateFormat = args.Get("date-format", "yyyy-mm-dd");
  rq.settings.timeFormat = args.Get("time-format", "hh:nn:ss");
  rq.writeSchemaIni = !args.Has("no-schema");
  rq.append = args.Has("append");
  // Without --fields, rq.fields is left as the request built it.
  if (args.Has("fields")) rq.fields = SplitFieldList(args.Get("fields"));

  // The folder, name, read-only flag, index files, code page, password and deleted-record setting
  // are all set before Open. The tag and the filter are set after it.
  TxbTable table;
  const auto [folder, name] = SplitPath(args.positional[0]);
  table.SetDatabaseName(folder);
  table.SetTableName(name);
  table.SetReadOnly(true);
  table.SetQuiet(true);
  if (args.Has("index")) table.SetIndexFiles({args.Get("index")});
  if (args.Has("code-page")) table.SetCodePage(args.GetInt("code-page", 0));
  if (args.Has("password")) table.SetPassword(args.Get("password"));
  // UseDeleted is true unless --no-deleted is given.
  table.SetUseDeleted(!args.Has("no-deleted"));
  table.Open();
  ApplyLockScheme(*table.Handler(), args);
  if (args.Has("tag")) table.SetIndexName(args.Get("tag"));
  // A filter is both given its expression and switched on, because setting the text alone does not
  // enable it.
  if (args.Has("filter")) {
    table.SetFilter(args.Get("filter"));
    table.SetFiltered(true);
  }

  // Without --out: beside the table, named after it (orders.dbf -> orders_dbf.csv).
  std::string out = args.Get("out");
  if (out.empty())
    out = table.DatabaseName() + LowerCaseFileName(MakeSafeFileName(table.TableName())) + DefaultExtension(rq.format);
  // Applied to a name given with --out as well as to the built one, so an --out name without an
  // extension gets the format's extension.
  out = WithDefaultExtension(out, DefaultExtension(rq.format));
  rq.fileName = out;
  // The error_code overloads keep exists and equivalent from throwing. When exists fails, it
  // returns false and the output is handled as a new file.
  std::error_code ec;
  if (std::filesystem::exists(out, ec)) {
    // Refuses to write over the table itself, for example --out orders.dbf when exporting
    // orders.dbf.
    if (std::filesystem::equivalent(out, table.FullPath(), ec)) throw UsageError("the output file is the table itself");
    // An existing file needs --append or --force. With --force and no --append, rq.append stays
    // false.
    if (!rq.append && !args.Has("force"))
      throw UsageError(out + " exists: --force replaces it, --append adds the rows to it");
  } else if (rq.append) {
    rq.append = false;  // nothing to append to: a new file
  }
  // The printed name is the one the result reports, not the local out.
  const TExportResult result = ExportDataSet(&table, rq);
  std::printf("%lld rows written to %s\n", static_cast<long long>(result.rows), result.fileName.c_str());
  return 0;
}

}  // namespace kelmora::cli
