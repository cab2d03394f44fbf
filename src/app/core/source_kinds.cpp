/*
 * Decides how the program shows and opens a file, and which database class it belongs to, working
 * from the file's upper-case dotted extension. The TkmExtensionTable constructor copies the
 * built-in entries, appends one entry per accepted [KelmoraExt] alias and records the DbfExt2
 * mode, collecting a message for each rejected line. Classify and ClassOf look a file up in that
 * table. DatabaseClassOfFile also reads the text of connection files and passes it to
 * ConnectionClass.
 */
#include "app/core/source_kinds.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "app/core/app_texts.h"

namespace kelmora {

namespace {

// A plain scan from every start position. An empty word matches at once, so the result is true
// even for empty text.
bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && AsciiUpper(text[i + k]) == AsciiUpper(word[k])) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

// ".dbf", "dbf", " DBF " -> ".DBF"; empty stays empty.
std::string DottedExtension(std::string_view ext) {
  while (!ext.empty() && (ext.front() == ' ' || ext.front() == '\t')) ext.remove_prefix(1);
  while (!ext.empty() && (ext.back() == ' ' || ext.back() == '\t')) ext.remove_suffix(1);
  if (ext.empty()) return {};
  return ext.front() == '.' ? AsciiUpper(ext) : "." + AsciiUpper(ext);
}

// An alias must be something a file name can end in after its dot.
bool UsableAliasName(std::string_view dotted) {
  // A dot plus one to sixteen characters. Bytes from 0x80 up pass, so UTF-8 aliases are allowed.
  if (dotted.size() < 2 || dotted.size() > 17) return false;
  for (char c : dotted.substr(1)) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F || c == '.' || c == '/' || c == '\\' || c == '*' || c == '?') return false;
  }
  return true;
}

// Targets that an alias may not stand for: the program opens these by rules
// of their own (connection files, alias lists, containers, its own tables)
// that look at the real extension.
bool ReservedTarget(std::string_view dotted) {
  for (const char* ext : {".UDL", ".DSN", ".BDE", ".DBC", ".DBF"})
    if (dotted == ext) return true;
  return false;
}

std::string InvalidLineText(int lineNumber, const std::string& line) {
  std::string format = AppText("kmExtInvalidLine", "Invalid line #%d (%s) in INI-file's section [KelmoraExt].");
  // The line number goes in through snprintf; the line text, which may hold
  // any '%', is put in by hand.
  const size_t s = format.find("%s");
  std::string head = format.substr(0, s == std::string::npos ? format.size() : s);
  char buffer[64];
  const size_t d = head.find("%d");
  if (d != std::string::npos) {
    std::snprintf(buffer, sizeof buffer, "%d", lineNumber);
    head.replace(d, 2, buffer);
  }
  return s == std::string::npos ? head : head + line + format.substr(s + 2);
}

std::string IncompatibleText() {
  return AppText("kmExtIncompatible",
                 "INI-file's section [KelmoraExt] is not compatible with\n"
                 "DbfExt2=\"*.*\" or \".UDL\", \".DSN\", \".BDE\", \".DBC\", \".DBF\".");
}

}  // namespace

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

bool IsExpandable(TNodeKind kind) {
  // Relies on the enum order: kFolder through kExtraDbf (0 to 8) are expandable, and kProcedure,
  // kField and kUnknown (9 and up) are not.
  return static_cast<uint8_t>(kind) <= static_cast<uint8_t>(TNodeKind::kExtraDbf);
}

int NodeImageBase(TNodeKind kind, bool alias) {
  // Alias files of table kinds share base 5 with kExtraDbf, and alias databases use 6. A non-alias
  // kTable that is open gives NodeImage 3*2+1 = 7. kUnknown and any value above it fall to base 9.
  switch (kind) {
    case TNodeKind::kFolder: return 0;
    case TNodeKind::kAliasList: return 1;
    case TNodeKind::kDatabase:
    case TNodeKind::kAlias: return alias ? 6 : 2;
    case TNodeKind::kTable:
    case TNodeKind::kAliasTable:
    case TNodeKind::kTableFile: return alias ? 5 : 3;
    case TNodeKind::kView: return 4;
    case TNodeKind::kExtraDbf: return 5;
    case TNodeKind::kProcedure: return 7;
    case TNodeKind::kField: return 8;
    default: return 9;
  }
}

const std::vector<TkmExtEntry>& BuiltInExtensions() {
  // A function-local static, built once on the first call even when threads race. Each entry is
  // its own target and not an alias, and its position is the index Find returns, so every built-in
  // entry comes before any alias.
  static const std::vector<TkmExtEntry> entries = [] {
    const struct {
      const char* ext;
      TNodeKind kind;
      TkmOpener opener;
    } kTable[] = {
        {".BDE", TNodeKind::kAliasList, TkmOpener::kBdeAliases},
        {".DBC", TNodeKind::kDatabase, TkmOpener::kVfpContainer},
        {".DSN", TNodeKind::kDatabase, TkmOpener::kAdoDatabase},
        {".FDB", TNodeKind::kDatabase, TkmOpener::kAdoDatabase},
        {".GDB", TNodeKind::kDatabase, TkmOpener::kAdoDatabase},
        {".MDB", TNodeKind::kDatabase, TkmOpener::kJet},
        {".MDF", TNodeKind::kDatabase, TkmOpener::kNone},
        {".SDB", TNodeKind::kDatabase, TkmOpener::kNone},
        {".UDL", TNodeKind::kDatabase, TkmOpener::kAdoDatabase},
        {".XLS", TNodeKind::kDatabase, TkmOpener::kJetSpreadsheet},
        {".CDS", TNodeKind::kTableFile, TkmOpener::kClientDataSet},
        {".CSV", TNodeKind::kTableFile, TkmOpener::kJetText},
        {".DB", TNodeKind::kTableFile, TkmOpener::kBdeTable},
        {".DBF", TNodeKind::kTableFile, TkmOpener::kDbf},
        {".HTM", TNodeKind::kTableFile, TkmOpener::kJetHtml},
        {".HTML", TNodeKind::kTableFile, TkmOpener::kJetHtml},
        {".MYD", TNodeKind::kTableFile, TkmOpener::kNone},
        {".TAB", TNodeKind::kTableFile, TkmOpener::kJetText},
        {".XML", TNodeKind::kTableFile, TkmOpener::kXml},
    };
    std::vector<TkmExtEntry> out;
    for (const auto& e : kTable) out.push_back({e.ext, e.kind, e.opener, e.ext, false});
    return out;
  }();
  return entries;
}

TkmDbClass ExtensionClass(std::string_view ext) {
  const std::string dotted = DottedExtension(ext);
  const struct {
    const char* ext;
    TkmDbClass dbClass;
  } kClasses[] = {
      {".BDE", TkmDbClass::kParadox}, {".DB", TkmDbClass::kParadox},   {".FDB", TkmDbClass::kFirebird},
      {".GDB", TkmDbClass::kFirebird}, {".MDF", TkmDbClass::kSqlServer}, {".MYD", TkmDbClass::kMySql},
      {".DBC", TkmDbClass::kFoxPro},  {".DBF", TkmDbClass::kFoxPro},    {".MDB", TkmDbClass::kJet},
      {".XLS", TkmDbClass::kJet},     {".CSV", TkmDbClass::kJet},       {".TAB", TkmDbClass::kJet},
      {".HTM", TkmDbClass::kJet},     {".HTML", TkmDbClass::kJet},      {".SDB", TkmDbClass::kSqlite},
  };
  // .UDL, .DSN, .CDS and .XML are not listed here and so give kNone.
  for (const auto& c : kClasses)
    if (dotted == c.ext) return c.dbClass;
  return TkmDbClass::kNone;
}

TkmDbClass ConnectionClass(std::string_view text, TkmFoxSubClass* foxSubClass) {
  auto any = [&](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
      if (ContainsNoCase(text, w)) return true;
    return false;
  };
  // Order matters: a dBase driver's name holds "Access" ("Microsoft Access
  // dBASE Driver"), so FoxPro and dBase are asked before Jet.
  if (any({"SQLOLEDB", "SQL Server"})) return TkmDbClass::kSqlServer;
  if (any({"InterBase", "Firebird"})) return TkmDbClass::kFirebird;
  if (any({"VFPOLEDB", "Microsoft Visual FoxPro Driver", "VFP", "dBase"})) {
    // foxSubClass is written only when the result is kFoxPro, and "VFP" also matches "VFPOLEDB".
    // "Driver={Microsoft Visual FoxPro Driver};SourceType=DBF" gives kFreeTables, and "Microsoft
    // dBase Driver (*.dbf)" gives kDbaseDriver. A FoxPro text that matches neither falls back to
    // kContainer.
    if (foxSubClass) {
      if (any({"VFPOLEDB"}))
        *foxSubClass = TkmFoxSubClass::kContainer;
      else if (any({"SourceType=DBF"}))
        *foxSubClass = TkmFoxSubClass::kFreeTables;
      else if (any({"dBase"}) && !any({"FoxPro"}))
        *foxSubClass = TkmFoxSubClass::kDbaseDriver;
      else
        *foxSubClass = TkmFoxSubClass::kContainer;
    }
    return TkmDbClass::kFoxPro;
  }
  if (any({"Jet.OLEDB", "ACE.OLEDB", "Access"})) return TkmDbClass::kJet;
  if (any({"MySQL"})) return TkmDbClass::kMySql;
  if (any({"SQLite"})) return TkmDbClass::kSqlite;
  if (any({"Anywhere"})) return TkmDbClass::kSqlAnywhere;
  if (any({"Oracle"})) return TkmDbClass::kOracle;
  if (any({"PostgreSQL"})) return TkmDbClass::kPostgreSql;
  return TkmDbClass::kNone;
}

std::string NormalizedDbfExt2(std::string_view value) {
  // Any '*' at all, as in "*" or "*.dbf", selects the any-file mode. Otherwise dots and blanks are
  // removed wherever they stand, so " d.a t" becomes "DAT".
  if (value.find('*') != std::string_view::npos) return "*.*";
  std::string out;
  for (char c : value)
    if (c != '.' && c != ' ' && c != '\t') out += AsciiUpper(c);
  return out;
}

std::string UpperExtension(std::string_view fileName) {
  // Only '/' separates components, so a backslash stays part of the name. "/a/b.tar.gz" gives
  // ".GZ"; "notes." gives empty because nothing follows the dot.
  const size_t slash = fileName.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == base.size()) return {};
  return AsciiUpper(base.substr(dot));
}

TkmExtensionTable::TkmExtensionTable() : entries_(BuiltInExtensions()) {}

TkmExtensionTable::TkmExtensionTable(const std::vector<std::pair<std::string, std::string>>& aliases,
                                     std::string_view dbfExt2)
    : TkmExtensionTable() {
  // Entries below this index are built-in. Aliases are pushed after it and a target must lie below
  // it, so an alias never stands for another alias.
  const size_t builtIn = entries_.size();
  bool reportedIncompatible = false;
  // Counts every line, rejected ones included, so the number in a message is the line's place in
  // the section.
  int lineNumber = 0;
  for (const auto& [aliasText, targetText] : aliases) {
    ++lineNumber;
    const std::string alias = DottedExtension(aliasText);
    const std::string target = DottedExtension(targetText);
    // The incompatibility message is added once, however many lines aim at reserved targets, and
    // those lines get no invalid-line message.
    if (ReservedTarget(target)) {
      if (!reportedIncompatible) problems_.push_back(IncompatibleText());
      reportedIncompatible = true;
      continue;
    }
    // An empty or unknown target gives -1, which makes the line invalid. Find(alias) >= 0 refuses
    // both a built-in extension and an alias given on an earlier line, so the first of two equal
    // aliases is kept.
    const int targetIndex = Find(target);
    if (targetIndex < 0 || static_cast<size_t>(targetIndex) >= builtIn || !UsableAliasName(alias) ||
        Find(alias) >= 0) {
      problems_.push_back(InvalidLineText(lineNumber, aliasText + "=" + targetText));
      continue;
    }
    // The copy keeps the target's kind, opener and target field, so ClassOf later classes ".IB",
    // an alias of ".GDB", as kFirebird.
    TkmExtEntry entry = entries_[targetIndex];
    entry.ext = alias;
    entry.alias = true;
    entries_.push_back(std::move(entry));
  }

  const std::string extra = NormalizedDbfExt2(dbfExt2);
  if (extra == "*.*") {
    dbfExt2Mode_ = TkmDbfExt2Mode::kAnyFile;
  } else if (!extra.empty() && extra != "~~~" && UsableAliasName("." + extra) && Find(extra) < 0) {
    dbfExt2Mode_ = TkmDbfExt2Mode::kExtension;
    dbfExt2_ = "." + extra;
  }
}

int TkmExtensionTable::Find(std::string_view ext) const {
  const std::string dotted = DottedExtension(ext);
  if (dotted.empty()) return -1;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].ext == dotted) return static_cast<int>(i);
  return -1;
}

TkmFileKind TkmExtensionTable::Classify(std::string_view fileName) const {
  const std::string ext = UpperExtension(fileName);
  TkmFileKind out;
  // A name without an extension stays unknown, even in "*.*" mode.
  if (ext.empty()) return out;
  const int index = Find(ext);
  if (index >= 0) {
    const TkmExtEntry& e = entries_[index];
    return {index, e.kind, e.opener, e.alias};
  }
  // Entries are checked before DbfExt2, so an alias or built-in extension keeps its own kind in
  // "*.*" mode. An extra DBF file has entry -1 and no alias flag.
  if ((dbfExt2Mode_ == TkmDbfExt2Mode::kExtension && ext == dbfExt2_) || dbfExt2Mode_ == TkmDbfExt2Mode::kAnyFile) {
    out.kind = TNodeKind::kExtraDbf;
    out.opener = TkmOpener::kDbf;
  }
  return out;
}

TkmDbClass TkmExtensionTable::ClassOf(std::string_view fileName) const {
  const TkmFileKind kind = Classify(fileName);
  // An alias is classed by the built-in extension it copied, not by its own. A file of no entry is
  // kFoxPro only when Classify made it an extra DBF file.
  if (kind.entry >= 0) return ExtensionClass(entries_[kind.entry].target);
  return kind.opener == TkmOpener::kDbf ? TkmDbClass::kFoxPro : TkmDbClass::kNone;
}

namespace {

// Data link files are UTF-16 little-endian with a byte order mark; file
// DSNs are 8-bit text. Only ASCII matters for the class, so UTF-16 is
// narrowed by dropping the high bytes.
std::string ConnectionFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  constexpr size_t kMaxRead = 64 * 1024;  // a connection file is a few lines
  // Reads at most 64 KiB and trims to gcount, so a shorter file keeps its real size. A file that
  // cannot be opened gives empty text, which ConnectionClass classes as kNone.
  std::string bytes(kMaxRead, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  const bool utf16 = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                     static_cast<unsigned char>(bytes[1]) == 0xFE;
  if (!utf16) return bytes;
  std::string narrow;
  // Starts after the byte order mark and reads little-endian pairs: a unit whose high byte is zero
  // keeps its low byte, any other unit becomes '?', and an odd last byte is dropped.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) narrow += bytes[i + 1] == 0 ? bytes[i] : '?';
  return narrow;
}

}  // namespace

TkmDbClass DatabaseClassOfFile(const std::string& path, const TkmExtensionTable& table, TkmFoxSubClass* foxSubClass) {
  const TkmFileKind kind = table.Classify(path);
  if (kind.entry >= 0) {
    const std::string& target = table.Entries()[kind.entry].target;
    // No alias can target .UDL or .DSN, so only files whose own extension is one of these are
    // read.
    if (target == ".UDL" || target == ".DSN") return ConnectionClass(ConnectionFileText(path), foxSubClass);
  }
  const TkmDbClass dbClass = table.ClassOf(path);
  if (dbClass == TkmDbClass::kFoxPro && foxSubClass)
    *foxSubClass = kind.opener == TkmOpener::kVfpContainer ? TkmFoxSubClass::kContainer : TkmFoxSubClass::kFreeTables;
  return dbClass;
}

}  // namespace kelmora
