// The extension table: built-in kinds and openers, user aliases and their
// problems, the extra DBF extension and "*.*" mode, database classes, and
// the class of connection files read from disk.
#include "app/core/source_kinds.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using Aliases = std::vector<std::pair<std::string, std::string>>;
const Aliases kDefaultAliases = {{"IB", "GDB"}, {"ACCDB", "MDB"}, {"XLSX", "XLS"}};

TEST(ExtensionTable, ClassifiesFilesInAnyCase) {
  // The setting "~~~" leaves the extra DBF mode off, as the later test shows, so only the table
  // decides each kind.
  const TkmExtensionTable table(kDefaultAliases, "~~~");
  // The 22 entries are the built-in extensions plus the three default aliases, all of which are
  // accepted since Problems is empty, so 19 are built in.
  ASSERT_EQ(table.Entries().size(), 22u);
  EXPECT_TRUE(table.Problems().empty());
  // The cases include names that must stay unknown: an extension on a folder part, a trailing dot,
  // and a name that is only an extension.
  const struct {
    const char* name;
    TNodeKind kind;
    TkmOpener opener;
    bool alias;
    TkmDbClass dbClass;
  } kCases[] = {
      {"CUSTOMERS.DBF", TNodeKind::kTableFile, TkmOpener::kDbf, false, TkmDbClass::kFoxPro},
      {"/data/x.Dbf", TNodeKind::kTableFile, TkmOpener::kDbf, false, TkmDbClass::kFoxPro},
      {"a.htm", TNodeKind::kTableFile, TkmOpener::kJetHtml, false, TkmDbClass::kJet},
      {"b.HTML", TNodeKind::kTableFile, TkmOpener::kJetHtml, false, TkmDbClass::kJet},
      {"Paradox.db", TNodeKind::kTableFile, TkmOpener::kBdeTable, false, TkmDbClass::kParadox},
      {"idapi.bde", TNodeKind::kAliasList, TkmOpener::kBdeAliases, false, TkmDbClass::kParadox},
      {"shop.dbc", TNodeKind::kDatabase, TkmOpener::kVfpContainer, false, TkmDbClass::kFoxPro},
      {"emp.fdb", TNodeKind::kDatabase, TkmOpener::kAdoDatabase, false, TkmDbClass::kFirebird},
      {"big.mdf", TNodeKind::kDatabase, TkmOpener::kNone, false, TkmDbClass::kSqlServer},
      {"t.myd", TNodeKind::kTableFile, TkmOpener::kNone, false, TkmDbClass::kMySql},
      {"lite.sdb", TNodeKind::kDatabase, TkmOpener::kNone, false, TkmDbClass::kSqlite},
      {"book.xls", TNodeKind::kDatabase, TkmOpener::kJetSpreadsheet, false, TkmDbClass::kJet},
      {"conn.udl", TNodeKind::kDatabase, TkmOpener::kAdoDatabase, false, TkmDbClass::kNone},
      {"pack.xml", TNodeKind::kTableFile, TkmOpener::kXml, false, TkmDbClass::kNone},
      {"old.IB", TNodeKind::kDatabase, TkmOpener::kAdoDatabase, true, TkmDbClass::kFirebird},
      {"new.accdb", TNodeKind::kDatabase, TkmOpener::kJet, true, TkmDbClass::kJet},
      {"sheet.Xlsx", TNodeKind::kDatabase, TkmOpener::kJetSpreadsheet, true, TkmDbClass::kJet},
      {"x.dat", TNodeKind::kUnknown, TkmOpener::kNone, false, TkmDbClass::kNone},
      {"noext", TNodeKind::kUnknown, TkmOpener::kNone, false, TkmDbClass::kNone},
      {"dir.dbf/file", TNodeKind::kUnknown, TkmOpener::kNone, false, TkmDbClass::kNone},
      {"trailing.", TNodeKind::kUnknown, TkmOpener::kNone, false, TkmDbClass::kNone},
      {".dbf", TNodeKind::kUnknown, TkmOpener::kNone, false, TkmDbClass::kNone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const TkmFileKind kind = table.Classify(c.name);
    EXPECT_EQ(kind.kind, c.kind);
    EXPECT_EQ(kind.opener, c.opener);
    EXPECT_EQ(kind.alias, c.alias);
    EXPECT_EQ(table.ClassOf(c.name), c.dbClass);
  }
  // Find ignores case and a leading dot, while stored alias targets carry the dot in upper case,
  // as ".GDB" shows.
  EXPECT_EQ(table.Find(".hTmL"), table.Find("HTML"));
  EXPECT_EQ(table.Entries()[table.Find("ib")].target, ".GDB");
}

TEST(ExtensionTable, AliasProblemsAreReportedAndSkipped) {
  // Each problem names the 1-based position of its line in the alias list and the raw text, and a
  // rejected line adds no entry.
  const struct {
    Aliases aliases;
    size_t added;
    std::vector<std::string> problems;
  } kCases[] = {
      {{{"dbx", ".dbf"}}, 0,
       {"INI-file's section [KelmoraExt] is not compatible with\nDbfExt2=\"*.*\" or \".UDL\", \".DSN\", \".BDE\", "
        "\".DBC\", \".DBF\"."}},
      {{{"X1", "UDL"}, {"X2", "DSN"}}, 0,  // the compatibility message is given once
       {"INI-file's section [KelmoraExt] is not compatible with\nDbfExt2=\"*.*\" or \".UDL\", \".DSN\", \".BDE\", "
        "\".DBC\", \".DBF\"."}},
      {{{"IB", "GDB"}, {"CSV", "TAB"}}, 1, {"Invalid line #2 (CSV=TAB) in INI-file's section [KelmoraExt]."}},
      {{{"IB", "GDB"}, {"ib", "FDB"}}, 1, {"Invalid line #2 (ib=FDB) in INI-file's section [KelmoraExt]."}},
      {{{"ACCDB", "MDB"}, {"DAT", "NOPE"}}, 1, {"Invalid line #2 (DAT=NOPE) in INI-file's section [KelmoraExt]."}},
      {{{"IB", "ACCDB"}}, 0, {"Invalid line #1 (IB=ACCDB) in INI-file's section [KelmoraExt]."}},  // alias of an alias
      {{{"", "MDB"}, {"a b", "MDB"}, {"100%", ""}}, 0,
       {"Invalid line #1 (=MDB) in INI-file's section [KelmoraExt].",
        "Invalid line #2 (a b=MDB) in INI-file's section [KelmoraExt].",
        "Invalid line #3 (100%=) in INI-file's section [KelmoraExt]."}},
      {{{".tsv", ".tab"}, {"Htmx", "html"}}, 2, {}},
  };
  // A target in the DBF family gives the one compatibility message; CSV=TAB fails for its name,
  // since CSV is built in and .tsv=.tab is accepted; ib after IB is a duplicate in another case;
  // DAT=NOPE names an unknown target; IB=ACCDB points at an alias; empty names, names with blanks
  // or symbols, and empty targets fail; dots and case are accepted.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.aliases.front().first + "=" + c.aliases.front().second);
    const TkmExtensionTable table(c.aliases, "");
    // The expected size is the built-in count plus the aliases the case accepts.
    EXPECT_EQ(table.Entries().size(), BuiltInExtensions().size() + c.added);
    EXPECT_EQ(table.Problems(), c.problems);
  }
  const TkmExtensionTable table({{".tsv", ".tab"}}, "");
  // An accepted alias takes the opener of its target, here the text opener of .TAB.
  EXPECT_EQ(table.Classify("DATA.TSV").opener, TkmOpener::kJetText);
  // By the NodeKinds cases, the second flag picks the alias column: a table file's alias image 5
  // times 2 gives 10, and with the third flag unset nothing is added.
  EXPECT_EQ(NodeImage(table.Classify("DATA.TSV").kind, true, false), 10);
}

TEST(ExtensionTable, ExtraDbfExtensionAndAnyFileMode) {
  // Normalising drops dots and blanks and upper-cases; any "*" turns the whole setting into "*.*".
  EXPECT_EQ(NormalizedDbfExt2(".dat"), "DAT");
  EXPECT_EQ(NormalizedDbfExt2(" D.A T"), "DAT");
  EXPECT_EQ(NormalizedDbfExt2("x*"), "*.*");
  EXPECT_EQ(NormalizedDbfExt2(""), "");

  // An extension already in the table, built in or an alias, is ignored as the extra one and
  // leaves the mode off.
  const struct {
    const char* setting;
    TkmDbfExt2Mode mode;
    const char* file;
    TNodeKind kind;
  } kCases[] = {
      {"~~~", TkmDbfExt2Mode::kNone, "x.dat", TNodeKind::kUnknown},
      {"", TkmDbfExt2Mode::kNone, "x.dat", TNodeKind::kUnknown},
      {"DAT", TkmDbfExt2Mode::kExtension, "X.DAT", TNodeKind::kExtraDbf},
      {".dat", TkmDbfExt2Mode::kExtension, "x.Dat", TNodeKind::kExtraDbf},
      {"dat", TkmDbfExt2Mode::kExtension, "x.abc", TNodeKind::kUnknown},
      {"CSV", TkmDbfExt2Mode::kNone, "x.csv", TNodeKind::kTableFile},  // already known: ignored
      {"IB", TkmDbfExt2Mode::kNone, "x.ib", TNodeKind::kDatabase},     // an alias counts as known
      {"*.*", TkmDbfExt2Mode::kAnyFile, "X.ABC", TNodeKind::kExtraDbf},
      {"*", TkmDbfExt2Mode::kAnyFile, "x.dbf", TNodeKind::kTableFile},
      {"*.*", TkmDbfExt2Mode::kAnyFile, "x.ib", TNodeKind::kDatabase},  // aliases keep working
      {"*.*", TkmDbfExt2Mode::kAnyFile, "README", TNodeKind::kUnknown},
  };
  // In any-file mode, a file with an unknown extension becomes extra DBF, but known extensions and
  // aliases keep their kind and a name without an extension stays unknown.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.file);
    const TkmExtensionTable table(kDefaultAliases, c.setting);
    EXPECT_TRUE(table.Problems().empty());
    EXPECT_EQ(table.DbfExt2Mode(), c.mode);
    const TkmFileKind kind = table.Classify(c.file);
    EXPECT_EQ(kind.kind, c.kind);
    // Extra DBF files open as DBF and class as FoxPro, yet they point at no table entry, so entry
    // is -1.
    if (kind.kind == TNodeKind::kExtraDbf) {
      EXPECT_EQ(kind.opener, TkmOpener::kDbf);
      EXPECT_EQ(kind.entry, -1);
      EXPECT_EQ(table.ClassOf(c.file), TkmDbClass::kFoxPro);
    }
  }
  // DbfExt2 returns the setting in table form: a leading dot and upper case.
  EXPECT_EQ(TkmExtensionTable({}, "dat").DbfExt2(), ".DAT");
}

TEST(ConnectionClass, ByProviderOrDriver) {
  const struct {
    const char* text;
    TkmDbClass dbClass;
    TkmFoxSubClass sub;
  } kCases[] = {
      {"Provider=SQLOLEDB.1;Data Source=srv", TkmDbClass::kSqlServer, {}},
      {"Driver={SQL Server Native Client}", TkmDbClass::kSqlServer, {}},
      {"Driver={Firebird/InterBase(r) driver}", TkmDbClass::kFirebird, {}},
      {"Provider=VFPOLEDB.1;Data Source=x.dbc", TkmDbClass::kFoxPro, TkmFoxSubClass::kContainer},
      {"Driver={Microsoft Visual FoxPro Driver};SourceType=DBF", TkmDbClass::kFoxPro, TkmFoxSubClass::kFreeTables},
      {"Driver={Microsoft Access dBASE Driver (*.dbf, *.ndx, *.mdx)}", TkmDbClass::kFoxPro,
       TkmFoxSubClass::kDbaseDriver},
      {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=a.accdb", TkmDbClass::kJet, {}},
      {"Driver={Microsoft Access Driver (*.mdb)}", TkmDbClass::kJet, {}},
      {"DRIVER={MySQL ODBC 8.0 Unicode Driver}", TkmDbClass::kMySql, {}},
      {"Driver={SQLite3 ODBC Driver}", TkmDbClass::kSqlite, {}},
      {"Driver={SQL Anywhere 17}", TkmDbClass::kSqlAnywhere, {}},
      {"Provider=OraOLEDB.Oracle.1", TkmDbClass::kOracle, {}},
      {"DRIVER={PostgreSQL ODBC Driver(UNICODE)}", TkmDbClass::kPostgreSql, {}},
      {"Provider=SomethingElse", TkmDbClass::kNone, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // The sub-class is compared only when the result is FoxPro.
    TkmFoxSubClass sub = TkmFoxSubClass::kContainer;
    EXPECT_EQ(ConnectionClass(c.text, &sub), c.dbClass);
    if (c.dbClass == TkmDbClass::kFoxPro) {
      EXPECT_EQ(sub, c.sub);
    }
  }
}

TEST(ConnectionClass, ReadFromConnectionFiles) {
  test::TempDir dir;
  // A data link file: UTF-16 little-endian with its byte order mark.
  const std::string udl = "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                          "Provider=SQLOLEDB.1;Persist Security Info=False;Initial Catalog=shop\r\n";
  // After the FF FE mark, each character becomes itself followed by a zero byte, which is enough
  // for this ASCII-only text.
  std::string wide = "\xFF\xFE";
  for (char c : udl) wide += std::string{c, '\0'};
  std::ofstream(dir.File("Shop.UDL"), std::ios::binary) << wide;
  std::ofstream(dir.File("fire.dsn"), std::ios::binary) << "[ODBC]\r\nDRIVER=Firebird/InterBase(r) driver\r\n";
  std::ofstream(dir.File("empty.udl"), std::ios::binary) << "";
  const TkmExtensionTable table(kDefaultAliases, "");
  EXPECT_EQ(DatabaseClassOfFile(dir.File("Shop.UDL"), table), TkmDbClass::kSqlServer);
  EXPECT_EQ(DatabaseClassOfFile(dir.File("fire.dsn"), table), TkmDbClass::kFirebird);
  // An empty or missing file yields kNone rather than an error.
  EXPECT_EQ(DatabaseClassOfFile(dir.File("empty.udl"), table), TkmDbClass::kNone);
  EXPECT_EQ(DatabaseClassOfFile(dir.File("missing.udl"), table), TkmDbClass::kNone);
  TkmFoxSubClass sub = TkmFoxSubClass::kDbaseDriver;
  // shop.dbc and old.ib are never written, so their class comes from the extension alone, and the
  // sub-class is overwritten from kDbaseDriver to kContainer.
  EXPECT_EQ(DatabaseClassOfFile(dir.File("shop.dbc"), table, &sub), TkmDbClass::kFoxPro);
  EXPECT_EQ(sub, TkmFoxSubClass::kContainer);
  EXPECT_EQ(DatabaseClassOfFile(dir.File("old.ib"), table), TkmDbClass::kFirebird);
}

TEST(NodeKinds, ImagesAndExpansion) {
  // Procedures, fields, kUnknown and an out-of-range value are not expandable, and the last two
  // share image base 9.
  const struct {
    TNodeKind kind;
    bool expandable;
    int base, aliasBase;
  } kCases[] = {
      {TNodeKind::kFolder, true, 0, 0},     {TNodeKind::kAliasList, true, 1, 1},
      {TNodeKind::kDatabase, true, 2, 6},   {TNodeKind::kAlias, true, 2, 6},
      {TNodeKind::kTable, true, 3, 5},      {TNodeKind::kAliasTable, true, 3, 5},
      {TNodeKind::kView, true, 4, 4},       {TNodeKind::kTableFile, true, 3, 5},
      {TNodeKind::kExtraDbf, true, 5, 5},   {TNodeKind::kProcedure, false, 7, 7},
      {TNodeKind::kField, false, 8, 8},     {TNodeKind::kUnknown, false, 9, 9},
      {static_cast<TNodeKind>(42), false, 9, 9},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(IsExpandable(c.kind), c.expandable);
    // Images come in pairs per base: plain is base*2 and, with both flags set, aliasBase*2+1, so
    // kDatabase gives 4 and 13.
    EXPECT_EQ(NodeImage(c.kind, false, false), c.base * 2);
    EXPECT_EQ(NodeImage(c.kind, true, true), c.aliasBase * 2 + 1);
  }
}

}  // namespace
}  // namespace kelmora
