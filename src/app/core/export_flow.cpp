// The Export menu's logic without widgets.
#include "app/core/export_flow.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "app/core/app_texts.h"
#include "settings/km_ini_file.h"

namespace kelmora {

// Builds the table once, on first call, and returns it by reference, so the pointers
// FindExportItem hands out stay valid for the rest of the run. The three XML items use tags 31, 32
// and 33, which ExportIndex folds onto the one XML filter row. The negative tags -13 and -14 mark
// items that choose an existing file.
const std::vector<TkmExportItem>& ExportItems() {
  static const std::vector<TkmExportItem> items = {
      {"mnuExportCSV", "CSV-File", 0, true},       {"mnuExportTAB", "TAB-File", 1, true},
      {"mnuExportHTM", "HTM-File", 2, true},       {"mnuExportSimpleXml", "Simple", 31, true},
      {"mnuExportCdsXml", "CDS XML", 32, true},    {"mnuExportAdoXml", "ADO XML", 33, true},
      {"mnuExportDBF", "DBF-File", 4, false},      {"mnuExportDB", "DB -File", 5, false},
      {"mnuExportMYD", "MYD-File", 6, false},      {"mnuExportCDS", "CDS-File", 7, false},
      {"mnuExportMDB", "MDB-File", 8, false},      {"mnuExportDBC", "DBC-File", 9, false},
      {"mnuExportGDB", "GDB-File", 10, false},     {"mnuExportFDB", "FDB-File", 11, false},
      {"mnuExportMDF", "MDF-File", 12, false},     {"mnuExportUDL", "UDL-File", -13, false},
      {"mnuExportDSN", "DSN-File", -14, false},    {"mnuExportSDB", "SDB-File", 15, false},
  };
  return items;
}

// A linear search that returns the first item with the tag, or nullptr; for example, tag 3 finds
// nothing, because the XML items are 31 to 33.
const TkmExportItem* FindExportItem(int tag) {
  for (const TkmExportItem& item : ExportItems())
    if (item.tag == tag) return &item;
  return nullptr;
}

// Tags 0 to 18 index the filter table as they are, and negative tags by their size (-13 gives 13).
// Larger tags drop their last digit (32 gives 3, the XML row).
int ExportIndex(int tag) {
  const int a = std::abs(tag);
  return a > 18 ? a / 10 : a;
}

namespace {
// A dialog filter's display text and its patterns, separated by ';'.
struct FilterRow {
  const char* text;
  const char* pattern;
};
// By index; the same table serves the import dialog.
const FilterRow kFilters[] = {
    {"CSV Text Files (*.csv)", "*.CSV"},        {"TAB Text Files (*.tab)", "*.TAB"},
    {"HTM Files (*.htm;*.html)", "*.HTM;*.HTML"}, {"XML Files (*.xml)", "*.XML"},
    {"FoxPro Files (*.dbf)", "*.DBF"},           {"Paradox Files (*.db)", "*.DB"},
    {"MySQL Files (*.myd)", "*.MYD"},            {"Borland CDS Files (*.cds)", "*.CDS"},
    {"Access Files (*.mdb)", "*.MDB"},           {"Visual FoxPro Files (*.dbc)", "*.DBC"},
    {"Interbase Files (*.gdb)", "*.GDB"},        {"Firebird Files (*.fdb)", "*.FDB"},
    {"MS SQL Server Files (*.mdf)", "*.MDF"},    {"Data Link Files (*.udl)", "*.UDL"},
    {"Data Source Files (*.dsn)", "*.DSN"},      {"SQLite Files (*.sdb)", "*.SDB"},
    {"Data Link for FoxPro (*.udl)", "*.UDL"},   {"Data Link for dBase/Clipper(*.udl)", "*.UDL"},
    {"Data Link for Paradox (*.udl)", "*.UDL"},
};
// Every index function below checks its index against this count and returns an empty string
// outside it.
constexpr int kFilterCount = static_cast<int>(sizeof kFilters / sizeof kFilters[0]);

// Only ASCII A to Z change; every other byte, including those of UTF-8 sequences, is copied as it
// is.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
}  // namespace

// Returns the first pattern only: index 2, "*.HTM;*.HTML", gives "*.HTM".
std::string ExportPattern(int index) {
  if (index < 0 || index >= kFilterCount) return {};
  const std::string p = kFilters[index].pattern;
  return p.substr(0, p.find(';'));
}

std::string ExportFilterText(int index) {
  if (index < 0 || index >= kFilterCount) return {};
  return std::string(kFilters[index].text) + "|" + kFilters[index].pattern;
}

std::string ExportDialogFilter(int index) {
  if (index < 0 || index >= kFilterCount) return {};
  // "CSV Text Files (*.csv *.CSV)": Qt matches the patterns of the parentheses,
  // and on Linux case counts, so both spellings are offered.
  std::string patterns, pattern = kFilters[index].pattern;
  // The loop runs while start <= size, so the piece after the last ';' (or the whole pattern when
  // there is none) is still taken. Setting start to size + 1 ends the loop. For index 2 this
  // builds "*.htm *.HTM *.html *.HTML".
  for (size_t start = 0; start <= pattern.size();) {
    size_t semi = pattern.find(';', start);
    if (semi == std::string::npos) semi = pattern.size();
    const std::string one = pattern.substr(start, semi - start);
    patterns += (patterns.empty() ? "" : " ") + Lower(one) + " " + one;
    start = semi + 1;
  }
  std::string text = kFilters[index].text;
  return text.substr(0, text.find(" (")) + " (" + patterns + ")";
}

// Drops the "*." of the pattern ("*.CSV" gives "CSV") and puts it in place of the first %s of the
// translated text. A translation without %s is returned unchanged.
std::string ExportDialogTitle(int index) {
  const std::string p = ExportPattern(index);
  std::string title = AppText("kmExportTo", "Export to %s");
  const size_t at = title.find("%s");
  if (at != std::string::npos) title.replace(at, 2, p.size() > 2 ? p.substr(2) : p);
  return title;
}

// The extension is the first pattern without its '*', so tag 1 appends ".TAB". Only the part after
// the last '/' of the source path is used.
std::string ProposedExportName(const std::string& sourceFile, int tag) {
  if (tag < 0) return {};
  const size_t slash = sourceFile.find_last_of('/');
  const std::string title = MakeSafeFileName(slash == std::string::npos ? sourceFile : sourceFile.substr(slash + 1));
  const std::string p = ExportPattern(ExportIndex(tag));
  return title + (p.size() > 1 ? p.substr(1) : "");
}

// Only the six available tags map to a format. Any other tag, including every unavailable menu
// item, throws ExbDataSetError with the "not available" text, so callers get no request for those
// items.
TExportRequest ExportRequestFor(int tag, const std::string& fileName, const TExportSettings& settings) {
  TExportRequest rq;
  rq.fileName = fileName;
  rq.settings = settings;
  switch (tag) {
    case 0: rq.format = TExportFormat::kCsv; break;
    case 1: rq.format = TExportFormat::kTab; break;
    case 2: rq.format = TExportFormat::kHtml; break;
    case 31: rq.format = TExportFormat::kXml; rq.xmlLayout = TXmlLayout::kSimple; break;
    case 32: rq.format = TExportFormat::kXml; rq.xmlLayout = TXmlLayout::kDataPacket; break;
    case 33: rq.format = TExportFormat::kXml; rq.xmlLayout = TXmlLayout::kAdo; break;
    default: throw ExbDataSetError(AppText("kmNotAvailable", "This command is not available yet."));
  }
  return rq;
}

// Delimiter and DecimalSep count only when they are exactly one character; otherwise the defaults
// of TExportSettings stay. The encoding is UTF-16LE whatever the settings file says.
TExportSettings ExportSettingsFrom(const TkmIniFile& ini) {
  TExportSettings s;
  const std::string delimiter = ini.ReadString("Delimiter");
  const std::string decimal = ini.ReadString("DecimalSep");
  if (delimiter.size() == 1) s.delimiter = delimiter[0];
  if (decimal.size() == 1) s.decimalSymbol = decimal[0];
  s.noDoubleQuotes = ini.ReadFlag("NoDoubleQuotes");
  s.encoding = TExportEncoding::kUtf16Le;
  return s;
}

// Checks run in order. A file that cannot be stat'ed counts as new. Equal device and inode numbers
// mean the same file even when reached by another path or link. If the source cannot be stat'ed,
// only the name comparison below can still find it.
TkmExportTarget ClassifyExportTarget(const std::string& file, const std::string& sourceFile) {
  struct stat a {}, b {};
  if (::stat(file.c_str(), &a) != 0) return TkmExportTarget::kNew;
  if (!sourceFile.empty() && ::stat(sourceFile.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    return TkmExportTarget::kItself;
  // The same name in another case of letters, where the file system ignores case.
  if (!sourceFile.empty() && Lower(file) == Lower(sourceFile)) return TkmExportTarget::kItself;
  return TkmExportTarget::kAskOverwrite;
}

std::string FinalExportFile(const std::string& chosen) { return LowerCaseFileName(chosen); }

std::string ExportCompletionText(int64_t rows, const std::string& file) {
  return "[" + std::to_string(rows) + "] : " + file + " : " + AppText("kmCompleted", "Completed.");
}

// Only keys in this table give text; any other key returns an empty string without calling
// AppText. The table's text is the fallback that AppText receives. The "#13" and "%s" marks stay
// in the result for the caller to fill in.
std::string ExportText(const char* key) {
  static const std::map<std::string, std::string, std::less<>> kTexts = {
      {"kmDatabaseEmpty", "Database is empty or not open."},
      {"kmCannotReplaceItself", "Cannot replace itself."},
      {"kmOverwriteFile", "Overwrite the existing file:#13%s?"},
      {"kmCannotDeleteFile", "Cannot delete the file %s."},
      {"kmFileNotFound", "File %s not found."},
      {"kmExportingError", "Exporting Error:#13%s"},
      {"kmTextFileMissing", "Text File Name is missing"},
  };
  const auto it = kTexts.find(key);
  return it == kTexts.end() ? std::string() : AppText(key, it->second);
}

}  // namespace kelmora
