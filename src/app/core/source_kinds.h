#pragma once
// What kind of data source a file is: the tree's node kinds, the table of
// file extensions the program knows (with the opener of each), the user's
// extension aliases ([KelmoraExt]), the extra DBF extension (DbfExt2) and
// its "*.*" mode, and the database class of a file. Extensions are compared
// ignoring ASCII case; they are kept upper-case with their dot (".DBF").

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora {

// The kind of a node of the data source tree (kept as a byte in the node).
enum class TNodeKind : uint8_t {
  kFolder = 0,      // a folder; the root is a folder too
  kAliasList = 1,   // a file listing Paradox aliases (".BDE")
  kDatabase = 2,    // a database file or a connection file
  kAlias = 3,       // one alias of an alias list
  kTable = 4,       // a table inside a database
  kAliasTable = 5,  // a table of an alias
  kView = 6,
  kTableFile = 7,   // a file that is one table (".DBF", ".CSV", ...)
  kExtraDbf = 8,    // a file of the extra DBF extension, or any file in "*.*" mode
  kProcedure = 9,   // a stored procedure
  kField = 10,
  kUnknown = 11,    // and anything above
};

// Whether the user can expand a node of the kind at all: folders and alias
// lists list at once, databases and tables once opened; procedures, fields
// and unknown nodes never.
bool IsExpandable(TNodeKind kind);
// The first of the two images of a kind (closed, open): its base times two.
// `alias`: the node stands for a file of a user alias extension.
int NodeImageBase(TNodeKind kind, bool alias);
// The image index shown: twice the base, plus one while the node's data is
// open (folders and alias lists: while expanded).
inline int NodeImage(TNodeKind kind, bool alias, bool open) { return NodeImageBase(kind, alias) * 2 + (open ? 1 : 0); }

// Who opens a file of an extension. kNone: the extension is listed and
// classified, but the program has no way of its own to open it.
enum class TkmOpener : uint8_t {
  kNone,
  kDbf,             // the program's own table engine
  kBdeAliases,      // Paradox alias list
  kBdeTable,        // Paradox table
  kVfpContainer,    // FoxPro database container
  kAdoDatabase,     // connection file or server database file
  kJet,             // Access database
  kJetSpreadsheet,  // spreadsheet workbook
  kJetText,         // CSV and TAB text
  kJetHtml,         // HTML table
  kClientDataSet,   // client data set file
  kXml,             // XML file (data packet, persisted record set or plain XML)
};

// Database class of a source: what decides logins, quoting and SQL dialect.
enum class TkmDbClass : uint8_t {
  kNone = 0,
  kFoxPro = 1,  // FoxPro / dBase
  kJet = 2,     // Access and the text, HTML and spreadsheet drivers
  kFirebird = 3,
  kSqlServer = 4,
  kMySql = 5,
  kParadox = 6,
  kSqlite = 7,
  kSqlAnywhere = 8,
  kOracle = 9,
  kPostgreSql = 10,
};

// The sub-class of a FoxPro/dBase connection.
enum class TkmFoxSubClass : uint8_t {
  kContainer = 0,   // the FoxPro provider, or a database container
  kFreeTables = 1,  // the connection reads free tables ("SourceType=DBF")
  kDbaseDriver = 2,
};

// Shown when a file to open is of no kind the program knows, or of a kind
// it has no opener for.
inline constexpr const char* kCannotRecognize = "Cannot recognize this database file.";

struct TkmExtEntry {
  std::string ext;  // ".DBF"; for an alias the alias (".IB")
  TNodeKind kind;
  TkmOpener opener;
  std::string target;  // the built-in extension it stands for (itself when built in)
  bool alias = false;
};

// The 19 built-in extensions in the order folders list them.
const std::vector<TkmExtEntry>& BuiltInExtensions();

// The class of a file by its built-in extension (".UDL" and ".DSN": kNone,
// their class is in the file's text; see ConnectionClass).
TkmDbClass ExtensionClass(std::string_view ext);
// The class of a connection by the provider or driver its text names.
TkmDbClass ConnectionClass(std::string_view connectionText, TkmFoxSubClass* foxSubClass = nullptr);

// The settings value of DbfExt2 as it is stored: "*.*" when it holds a "*"
// anywhere, otherwise without dots and blanks, upper-case ("dat" -> "DAT",
// ".dat" -> "DAT"); empty stays empty.
std::string NormalizedDbfExt2(std::string_view value);

enum class TkmDbfExt2Mode : uint8_t { kNone, kExtension, kAnyFile };

// How a file is to be shown and opened.
struct TkmFileKind {
  int entry = -1;  // index in Entries(), -1 when the file is of no entry
  TNodeKind kind = TNodeKind::kUnknown;
  TkmOpener opener = TkmOpener::kNone;
  bool alias = false;
  bool known() const { return kind != TNodeKind::kUnknown; }
};

// The extension table of a running program: the built-in entries followed
// by one entry per valid user alias, and the DbfExt2 setting. Built once
// (on a helper thread at start) and never changed: any thread may read it.
class TkmExtensionTable {
 public:
  // Only the built-in entries, no extra DBF extension.
  TkmExtensionTable();

  // aliases: the lines of [KelmoraExt] in file order (alias, extension; with
  // or without a dot, any case). A line is used when the extension is a
  // built-in one other than the connection and table kinds the program
  // opens by their own rules (".UDL", ".DSN", ".BDE", ".DBC", ".DBF") and
  // the alias is a usable extension that is neither built in nor given
  // before. Every other line is left out and described in Problems(), in the
  // program's words, to be shown to the user.
  // dbfExt2: the DbfExt2 setting (normalised here). "~~~" and empty mean no
  // extra extension; one that is already in the table is ignored (its files
  // would be listed twice). "*.*" works together with the aliases: the
  // aliases keep their kinds, files of no entry become DBF files.
  TkmExtensionTable(const std::vector<std::pair<std::string, std::string>>& aliases, std::string_view dbfExt2);

  const std::vector<TkmExtEntry>& Entries() const { return entries_; }
  // Index of the entry for the extension (".ib", "IB"), -1 when none.
  int Find(std::string_view ext) const;

  TkmDbfExt2Mode DbfExt2Mode() const { return dbfExt2Mode_; }
  // ".DAT" in kExtension mode, else empty.
  const std::string& DbfExt2() const { return dbfExt2_; }

  // The kind of a file by its name (a path or a bare name): its extension's
  // entry, else the extra DBF extension, else in "*.*" mode any file with
  // an extension is a DBF file.
  TkmFileKind Classify(std::string_view fileName) const;
  // Database class of a file by its extension after the aliases; kNone for
  // ".UDL" and ".DSN" (see DatabaseClassOfFile) and unknown extensions.
  TkmDbClass ClassOf(std::string_view fileName) const;

  // Problems met with [KelmoraExt], each a whole message. Empty when all is well.
  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  std::vector<TkmExtEntry> entries_;
  TkmDbfExt2Mode dbfExt2Mode_ = TkmDbfExt2Mode::kNone;
  std::string dbfExt2_;
  std::vector<std::string> problems_;
};

// The database class of a file: by extension after the aliases, and for
// ".UDL" and ".DSN" files by the provider or driver in the file's text
// (UTF-16 with byte order mark, as data link files are written, or 8-bit).
// A file that cannot be read is kNone.
TkmDbClass DatabaseClassOfFile(const std::string& path, const TkmExtensionTable& table,
                               TkmFoxSubClass* foxSubClass = nullptr);

// The case rule of extensions and file names: ASCII letters only, so that
// names in any 8-bit or UTF-8 encoding keep their other bytes.
char AsciiUpper(char c);
std::string AsciiUpper(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

// The extension of a file name in upper case with its dot (".DBF"); empty
// when the last component has no dot or only a leading one (".profile").
std::string UpperExtension(std::string_view fileName);

}  // namespace kelmora
