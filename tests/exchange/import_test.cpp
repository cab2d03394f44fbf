// Import: every file kind read back into a table of every field type, the
// readers' handling of SCHEMA.INI and malformed input, and the transfer's
// report of refused rows, cancel, errors and its 200-row abort.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "dataset/mem_data_set.h"
#include "engine/values/locale.h"
#include "exchange/exporter.h"
#include "exchange/import_html.h"
#include "exchange/import_source.h"
#include "exchange/import_text.h"
#include "exchange/import_xml.h"
#include "exchange/schema_ini_reader.h"
#include "exchange/xml_pull_parser.h"
#include "tests/exchange/import_fixtures.h"

namespace kelmora {
namespace {

using test::TempDir;
using namespace std::string_view_literals;
namespace fs = std::filesystem;

// The data set is opened before it is returned, so given rows are readable at once and an empty
// one is ready to receive rows.
std::unique_ptr<TkmMemDataSet> MemTable(std::vector<TkmFieldDef> defs, std::vector<std::vector<TkmValue>> rows = {}) {
  auto ds = std::make_unique<TkmMemDataSet>();
  ds->SetFieldDefs(std::move(defs));
  ds->SetRows(std::move(rows));
  ds->Open();
  return ds;
}

// Builds a field definition; size stays 0 unless given.
TkmFieldDef Def(const char* name, TkmFieldClass c, int size = 0) {
  TkmFieldDef d;
  d.name = name;
  d.fieldClass = c;
  d.size = size;
  return d;
}

// --- Round trips: a table exported in every layout imports back unchanged ---

using WriteFile = std::function<void(TxbTable& source, const TempDir& dir, const std::string& file)>;

// A table of every field type written to file by write, imported into an
// empty table of the same fields: every row must come back as it was.
void ExpectRoundTrip(const char* file, TkmImportKind kind, const WriteFile& write) {
  SCOPED_TRACE(file);
  TempDir dir;
  // Source and target come from the same AllTypes columns, so every field has a partner of the
  // same name and type.
  test::MakeTable(dir, "source.dbf", test::AllTypes());
  TxbTable source;
  test::OpenTable(source, dir, "source.dbf");
  test::FillTable(source, test::SampleRows());
  // The expected texts are taken before writing, since the DBF case closes the source table.
  const auto expected = test::Contents(source);
  write(source, dir, dir.File(file));
  test::MakeTable(dir, "target.dbf", test::AllTypes());
  TxbTable target;
  test::OpenTable(target, dir, "target.dbf");
  // RunImport reads the file as the given kind and posts its rows into the target.
  const TkmImportResult result = RunImport(kind, dir.File(file), target);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.rows, 3);
  EXPECT_EQ(result.report.rowsRefused, 0) << result.report.RefusedText();
  // StatusText puts the row count in brackets, then the name it is given, then the outcome.
  EXPECT_EQ(result.StatusText("F"), "[3] : F : Completed.");
  // Comparing Contents means numbers match to six decimals and texts without trailing blanks.
  EXPECT_EQ(test::Contents(target), expected);
}

// Files as the published layouts have them, written by hand.
TEST(ImportRoundTrip, EveryKindRestoresEveryFieldType) {
  const struct {
    const char* file;
    TkmImportKind kind;
    WriteFile write;
  } cases[] = {
      {"orders.csv", TkmImportKind::kCsv, [](TxbTable& t, const TempDir&, const std::string& p) { test::WriteTextExport(t, p, ','); }},
      {"orders.tab", TkmImportKind::kTab, [](TxbTable& t, const TempDir&, const std::string& p) { test::WriteTextExport(t, p, '\t'); }},
      {"semi.csv", TkmImportKind::kCsv, [](TxbTable& t, const TempDir&, const std::string& p) { test::WriteTextExport(t, p, ';'); }},
      {"orders.htm", TkmImportKind::kHtml,
       [](TxbTable& t, const TempDir&, const std::string& p) { test::WriteHtmlExport(t, p, "orders"); }},
      {"orders.xml", TkmImportKind::kSimpleXml, [](TxbTable& t, const TempDir&, const std::string& p) { test::WriteSimpleXml(t, p); }},
      {"packet.xml", TkmImportKind::kCdsXml, [](TxbTable& t, const TempDir&, const std::string& p) { test::WriteDataPacket(t, p); }},
      {"ado.xml", TkmImportKind::kAdoXml, [](TxbTable& t, const TempDir&, const std::string& p) { test::WriteAdoXml(t, p); }},
      {"copy.dbf", TkmImportKind::kDbf,
       [](TxbTable& t, const TempDir& dir, const std::string& p) {
         // Closing first puts every record on disk before the copy; the .fpt file is copied under
         // the new stem so the memo field comes with it.
         t.Close();
         fs::copy_file(dir.File("source.dbf"), p);
         fs::copy_file(dir.File("source.fpt"), dir.File("copy.fpt"));
       }},
  };
  for (const auto& c : cases) ExpectRoundTrip(c.file, c.kind, c.write);
}

// The files the program's own exporters write, read back by the import.
TEST(ImportRoundTrip, ExporterFilesImportBack) {
  const struct {
    const char* file;
    TExportFormat format;
    TXmlLayout layout;
    TkmImportKind kind;
  } cases[] = {
      {"e.csv", TExportFormat::kCsv, TXmlLayout::kSimple, TkmImportKind::kCsv},
      {"e.tab", TExportFormat::kTab, TXmlLayout::kSimple, TkmImportKind::kTab},
      {"e.htm", TExportFormat::kHtml, TXmlLayout::kSimple, TkmImportKind::kHtml},
      {"e.xml", TExportFormat::kXml, TXmlLayout::kSimple, TkmImportKind::kSimpleXml},
      {"p.xml", TExportFormat::kXml, TXmlLayout::kDataPacket, TkmImportKind::kCdsXml},
      {"a.xml", TExportFormat::kXml, TXmlLayout::kAdo, TkmImportKind::kAdoXml},
  };
  for (const auto& c : cases) {
    // ExportDataSet writes each layout itself with its default encoding; only the XML layout is
    // chosen here.
    ExpectRoundTrip(c.file, c.kind, [&](TxbTable& t, const TempDir&, const std::string& p) {
      TExportRequest request;
      request.format = c.format;
      request.xmlLayout = c.layout;
      request.fileName = p;
      // ASSERT inside the lambda returns from the lambda only; the import that follows then fails
      // too.
      ASSERT_EQ(ExportDataSet(&t, request).rows, 3);
    });
  }
}

TEST(ImportRoundTrip, PythonCsvWithFewerColumnsLeavesTheRestEmpty) {
  // Skipped where python3 or its csv module is missing.
  if (!test::PythonHas("csv")) GTEST_SKIP() << "python3 absent";
  TempDir dir;
  const std::string csv = dir.File("people.csv");
  // The writer quotes the comma in "Ann, Jr.", doubles the quotes in the notes and keeps their
  // newline inside quotes; only three of the table's columns appear in the file.
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 -c \"import csv,sys\nw=csv.writer(open(sys.argv[1],'w',newline=''))\n"
                             "w.writerow(['name','amount','notes'])\nw.writerow(['Ann, Jr.','12.5','said \\\"hi\\\"\\nbye'])\n"
                             "w.writerow(['Bob','',''])\" " + csv),
            0);
  test::MakeTable(dir, "t.dbf", test::AllTypes());
  TxbTable t;
  test::OpenTable(t, dir, "t.dbf");
  const TkmImportResult r = RunImport(TkmImportKind::kCsv, csv, t);
  ASSERT_EQ(r.rows, 2) << r.error << r.report.RefusedText();
  t.First();
  // Only the first eight characters are compared, so padding of the 20-wide NAME field does not
  // matter; the lower-case header names still find their fields.
  EXPECT_EQ(t.FieldByName("NAME").Value().AsText().substr(0, 8), "Ann, Jr.");
  EXPECT_EQ(t.FieldByName("AMOUNT").Value().AsFloat(), 12.5);
  EXPECT_EQ(t.FieldByName("NOTES").Value().AsText(), "said \"hi\"\nbye");
  // Fields the file lacks stay null, and an empty cell in the second row leaves AMOUNT null, not
  // zero.
  EXPECT_TRUE(t.FieldByName("BORN").Value().IsNull());
  t.Next();
  EXPECT_TRUE(t.FieldByName("AMOUNT").Value().IsNull());
}

// --- Cells, SCHEMA.INI, text layouts ---

TEST(ImportCells, ParsedByColumnKind) {
  using K = TkmCellKind;
  // Every date case is 5 January 2024; 37230000 ms is 10:20:30 and 80430000 is 22:20:30, the PM
  // case adding twelve hours.
  const int32_t day = TxbDBFDate::FromYmd(2024, 1, 5);
  struct Case {
    K kind;
    const char* text;
    char decimal;
    TkmValue expected;
    bool ok;
  } cases[] = {
      {K::kInteger, " 42 ", '.', TkmValue::Integer(42), true},
      {K::kInteger, "12.0", '.', TkmValue::Integer(12), true},
      {K::kInteger, "12.5", '.', {}, false},  // a fraction is no whole number: refused, not rounded
      {K::kInteger, "99999999999999999999", '.', {}, false},
      {K::kFloat, "3,25", ',', TkmValue::Float(3.25), true},
      {K::kFloat, "1e3", '.', TkmValue::Float(1000), true},
      {K::kFloat, "abc", '.', {}, false},
      {K::kCurrency, "12.3456", '.', TkmValue::Currency(123456), true},
      {K::kDecimal, "-0.50", '.', TkmValue::Decimal("-0.50"), true},
      {K::kBoolean, "TRUE", '.', TkmValue::Boolean(true), true},
      {K::kBoolean, "0", '.', TkmValue::Boolean(false), true},
      {K::kBoolean, "maybe", '.', {}, false},
      {K::kDate, "01/05/2024", '.', TkmValue::Date(day), true},
      {K::kDate, "20240105", '.', TkmValue::Date(day), true},
      {K::kDate, "2024-01-05T00:00:00", '.', TkmValue::Date(day), true},
      {K::kDate, "2024-02-30", '.', {}, false},
      {K::kDateTime, "2024-01-05T10:20:30", '.', TkmValue::DateTime(day, 37230000), true},
      {K::kDateTime, "20240105T10:20:30500", '.', TkmValue::DateTime(day, 37230500), true},
      {K::kDateTime, "01/05/2024 10:20:30 PM", '.', TkmValue::DateTime(day, 80430000), true},
      {K::kDateTime, "01/05/2024 25:00:00", '.', {}, false},
      {K::kTime, "07:08:09", '.', TkmValue::Time(25689000), true},
      {K::kBytes, "AAEC", '.', TkmValue::Bytes(std::string("\0\1\2", 3)), true},
      {K::kText, "  keeps leading  ", '.', TkmValue::Text("  keeps leading"), true},
      {K::kInteger, "   ", '.', TkmValue::Null(), true},
  };
  // The cases show 12.0 accepted as a whole number, an integer too large refused, a blank cell
  // read as null, and text keeping leading but not trailing blanks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TkmValue v;
    // A staged column named F of the case's kind, with no width.
    const TkmStagedColumn column{"F", c.kind, 0};
    // TryParseCell reports failure by its return value; the same input must make ParseCell throw,
    // so both entry points agree.
    ASSERT_EQ(TryParseCell(column, c.text, {c.decimal, false}, v), c.ok);
    if (c.ok) {
      // Kind and text are compared rather than the values themselves.
      EXPECT_EQ(v.kind(), c.expected.kind());
      EXPECT_EQ(v.AsText(), c.expected.AsText());
    } else {
      EXPECT_THROW(ParseCell(column, c.text, {c.decimal, false}), ExbDataSetError);
    }
  }
}

TEST(ImportSchemaIni, SectionsAndColumns) {
  const std::string ini =
      "[other.csv]\r\nColNameHeader=False\r\nCol1=X Long\r\n"
      "[Orders.CSV]\r\n; a comment\r\nColNameHeader=False\r\nCharacterSet=OEM\r\nFormat=Delimited(|)\r\n"
      "DecimalSymbol=,\r\nCol3=\"Due date\" Date\r\nCol1=NAME Text Width 30\r\ncol2=AMOUNT Currency\r\nCol9999999=Y Long\r\n"
      "[after.csv]\r\nCol1=Z Memo\r\n";
  // Section lookup ignores case, so orders.csv finds [Orders.CSV]; comment lines are skipped and
  // Col keys match in any case.
  auto s = ParseSchemaIni(ini, "orders.csv");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->colNameHeader);
  EXPECT_EQ(s->characterSet, "OEM");
  EXPECT_EQ(s->layout, TkmTextLayout::kDelimited);
  EXPECT_EQ(s->delimiter, '|');
  EXPECT_EQ(s->decimalSymbol, ',');
  // Three columns: they are ordered by number, not by their order in the file, Col9999999 adds
  // none, and the sections before and after contribute nothing.
  ASSERT_EQ(s->columns.size(), 3u);
  EXPECT_EQ(s->columns[0].name, "NAME");
  EXPECT_EQ(s->columns[0].width, 30);
  EXPECT_EQ(s->columns[1].kind, TkmCellKind::kCurrency);
  EXPECT_EQ(s->columns[2].name, "Due date");
  EXPECT_EQ(s->columns[2].kind, TkmCellKind::kDate);
  EXPECT_FALSE(ParseSchemaIni(ini, "missing.csv"));
  auto tab = ParseSchemaIni("[a.tab]\nFormat=TabDelimited\nCol2=B Bit\n", "a.tab");
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->layout, TkmTextLayout::kTab);
  ASSERT_EQ(tab->columns.size(), 2u);
  EXPECT_EQ(tab->columns[0].name, "");  // a gap in the numbers: a text column the header names
  // The file's header fills the name the gap left empty.
  EXPECT_EQ(ReadDelimitedText("N\tB\nx\t1\n", *tab)->Columns()[0].name, "N");
}

TEST(ImportText, LayoutsAndQuoting) {
  struct Case {
    const char* name;
    const char* text;
    TkmTextLayout layout;
    char delimiter;
    bool header;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
  } cases[] = {
      {"quoted separators and doubled quotes", "\"A\",\"B\"\r\n\"x, y\",\"say \"\"hi\"\"\"\r\n", TkmTextLayout::kCsv, ',',
       true, {"A", "B"}, {{"x, y", "say \"hi\""}}},
      {"line break inside quotes", "A,B\n\"one\r\ntwo\",3\n", TkmTextLayout::kCsv, ',', true, {"A", "B"},
       {{"one\r\ntwo", "3"}}},
      {"ragged rows and blank lines", "A;B;C\n1\n\n1;2;3;4\n", TkmTextLayout::kDelimited, ';', true,
       {"A", "B", "C", "F4"}, {{"1", "", "", ""}, {"1", "2", "3", "4"}}},
      {"no header", "1\t2\n3\t4", TkmTextLayout::kTab, '\t', false, {"F1", "F2"}, {{"1", "2"}, {"3", "4"}}},
      {"trailing separator adds no column", "\"A\"\t\"B\"\t\r\nx\ty\t\r\n", TkmTextLayout::kTab, '\t', true,
       {"A", "B"}, {{"x", "y"}}},
      {"unterminated quote", "A\n\"open", TkmTextLayout::kCsv, ',', true, {"A"}, {{"open"}}},
      {"fixed widths", "ab123\ncd  4\n", TkmTextLayout::kFixed, 0, false, {"X", "Y"}, {{"ab", "123"}, {"cd", "  4"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TkmSchemaSection schema;
    schema.layout = c.layout;
    schema.delimiter = c.delimiter;
    schema.colNameHeader = c.header;
    if (c.layout == TkmTextLayout::kFixed) {
      // Fixed-width reading cuts by fixedWidths; the columns give the names and kinds.
      schema.columns = {{"X", TkmCellKind::kText, 2}, {"Y", TkmCellKind::kText, 3}};
      schema.fixedWidths = {2, 3};
    }
    // Blank lines are skipped, short rows padded with empty cells and a longer row adds a column
    // named by its position (F4); without a header columns are F1, F2; a trailing separator adds
    // no column; an unterminated quote runs to the end; fixed-width cells are not trimmed.
    auto ds = ReadDelimitedText(c.text, schema);
    std::vector<std::string> names;
    for (const auto& col : ds->Columns()) names.push_back(col.name);
    EXPECT_EQ(names, c.columns);
    ASSERT_EQ(ds->RowsHeld(), static_cast<int64_t>(c.rows.size()));
    for (size_t r = 0; r < c.rows.size(); ++r)
      for (size_t k = 0; k < c.rows[r].size(); ++k) EXPECT_EQ(ds->Cell(static_cast<int64_t>(r), static_cast<int>(k)), c.rows[r][k]);
  }
}

TEST(ImportText, CharacterSetsAndSeparatorGuess) {
  // A big-endian byte order mark is honoured, and a surrogate pair becomes one four-byte UTF-8
  // sequence.
  EXPECT_EQ(DecodeTextBytes("\xFE\xFF\x00\x41\xD8\x3D\xDE\x00"sv, ""), "A\xF0\x9F\x98\x80");
  EXPECT_EQ(DecodeTextBytes("caf\xE9", "ANSI"), "caf\xC3\xA9");
  // Bytes that are not valid UTF-8, with no character set named, are read in the ANSI code page.
  EXPECT_EQ(DecodeTextBytes("caf\xE9", ""), "caf\xC3\xA9");  // not UTF-8: the ANSI code page
  EXPECT_EQ(DecodeTextBytes("\x82", "OEM"), "\xC3\xA9");       // 437
  // Unicode means UTF-16 low byte first; the sv literal keeps the NUL byte.
  EXPECT_EQ(DecodeTextBytes("A\0"sv, "Unicode"), "A");
  // An unknown character set name throws rather than being guessed.
  EXPECT_THROW(DecodeTextBytes("x", "klingon"), ExbDataSetError);

  TempDir dir;
  test::WriteBytes(dir.File("guess.csv"), "a;b;c\n1;2,5;3\n");
  // With no SCHEMA.INI the separator is guessed: here the semicolon, so the comma stays inside
  // 2,5.
  auto ds = OpenTextFile(dir.File("guess.csv"), false);
  ASSERT_EQ(ds->Columns().size(), 3u);
  EXPECT_EQ(ds->Cell(0, 1), "2,5");
}

TEST(ImportText, SchemaIniDecidesCharacterSetSeparatorDecimalsAndHeader) {
  TempDir dir;
  test::WriteBytes(dir.File("prices.txt"), "caf\xE9|1,5|13.02.2024\r\nth\xE9|-2|\r\n");
  test::WriteBytes(dir.File("fixed.txt"), "ab  00012\r\ncde 00340\r\n");
  // The lower-case schema.ini is found for both files, and each section names its own format.
  test::WriteBytes(dir.File("schema.ini"),
                   "[prices.txt]\r\nColNameHeader=False\r\nCharacterSet=ANSI\r\nFormat=Delimited(|)\r\nDecimalSymbol=,\r\n"
                   "Col1=NAME Text Width 10\r\nCol2=AMOUNT Double\r\nCol3=BORN Date\r\n"
                   "[fixed.txt]\r\nColNameHeader=False\r\nFormat=FixedLength\r\nCol1=CODE Text Width 4\r\n"
                   "Col2=QTY Long Width 5\r\n");
  TxbLocaleSettings german;
  german.shortDateFormat = "dd.MM.yyyy";
  german.dateSeparator = '.';
  // The German date format makes 13.02.2024 readable; the locale is reset right after the import,
  // before any ASSERT could leave it set for later tests.
  SetEngineLocale(german);
  auto dest = MemTable({Def("NAME", TkmFieldClass::kString, 10), Def("AMOUNT", TkmFieldClass::kFloat),
                        Def("BORN", TkmFieldClass::kDate)});
  // The TAB kind still reads the pipe-separated file because SCHEMA.INI's Format decides the
  // separator; DecimalSymbol=, turns 1,5 into 1.5 and ANSI turns the é byte into UTF-8.
  const TkmImportResult r = RunImport(TkmImportKind::kTab, dir.File("prices.txt"), *dest);
  SetEngineLocale({});
  ASSERT_EQ(r.rows, 2) << r.error << r.report.RefusedText();
  EXPECT_EQ(dest->Rows()[0][0].AsText(), "caf\xC3\xA9");
  EXPECT_EQ(dest->Rows()[0][1].AsFloat(), 1.5);
  EXPECT_EQ(dest->Rows()[0][2].Day(), TxbDBFDate::FromYmd(2024, 2, 13));
  // An empty last cell gives a null date.
  EXPECT_TRUE(dest->Rows()[1][2].IsNull());

  auto fixed = MemTable({Def("CODE", TkmFieldClass::kString, 4), Def("QTY", TkmFieldClass::kInteger)});
  ASSERT_EQ(RunImport(TkmImportKind::kTab, dir.File("fixed.txt"), *fixed).rows, 2);
  // Widths 4 and 5 cut "cde " and "00340"; the text loses its trailing blank and the Long reads
  // 340.
  EXPECT_EQ(fixed->Rows()[1][0].AsText(), "cde");
  EXPECT_EQ(fixed->Rows()[1][1].AsInteger(), 340);
}

TEST(ImportHtml, CaptionChoosesTableAndMarkupIsText) {
  const std::string html =
      "<html><body><table><tr><td>ignored</td></tr></table>"
      "<TABLE BORDER><CAPTION>orders</CAPTION><TR><TH>Name</TH><TH>Qty</TH></TR>"
      "<TR><TD ALIGN=LEFT><b>A&amp;B</b>&nbsp;&#233;</TD><TD ALIGN=RIGHT>3</TD></TR>"
      "<TR></TR><TR><TD>line<br>two</TD><TD>4</TD></TR></TABLE>";
  // The caption is matched ignoring case, so the first, uncaptioned table is passed over.
  auto ds = ReadHtmlTable(html, "ORDERS", nullptr);
  ASSERT_EQ(ds->Columns().size(), 2u);
  EXPECT_EQ(ds->Columns()[0].name, "Name");
  // The empty TR adds no row.
  ASSERT_EQ(ds->RowsHeld(), 2);
  // Tags inside a cell are dropped, entities decoded, and &nbsp; becomes a plain blank.
  EXPECT_EQ(ds->Cell(0, 0), "A&B \xC3\xA9");
  // A br tag becomes a LF.
  EXPECT_EQ(ds->Cell(1, 0), "line\ntwo");
  // Blanks and line breaks around a cell's text are trimmed, those inside are kept; with an empty
  // caption the only table is read.
  EXPECT_EQ(ReadHtmlTable("<table><tr><td>\n  a\r\n b  </td></tr></table>", "", nullptr)->Cell(0, 0), "a\r\n b");
  // A document with no table gives a data set without columns rather than an error.
  EXPECT_EQ(ReadHtmlTable("<p>no table</p>", "x", nullptr)->Columns().size(), 0u);
}

// --- XML ---

TEST(ImportXml, ParserRejectsMalformedInput) {
  struct Case {
    const char* xml;
    const char* message;
  } cases[] = {
      {"\xFF\xFE<\0?\0", "Unicode not supports for the XML file, except UTF8."},
      {"<ROWDATA/>", "Invalid prolog of the XML file or prolog not exists."},
      {"<?xml version=\"1.0\"?><a><b></a>", "Mismatch tag names \"b\" with \"a\"."},
      {"<?xml version=\"1.0\"?><a><1b/></a>", "\"1b\" contains invalid character \"1\"."},
      {"<?xml version=\"1.0\"?><a>&bogus;</a>", "Unknown entity \"&bogus;\" in the XML file."},
      {"<?xml version=\"1.0\"?><a><b>", "Unexpected end of the XML file: \"b\" is not closed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      // strlen stops at the first NUL of the UTF-16 case, so three bytes are added to pass the
      // whole literal, NULs included.
      TkmXmlPullParser p(std::string_view(c.xml, std::strlen(c.xml) + (c.xml[0] == '\xFF' ? 3 : 0)));
      // Parts are pulled until the end; the error must surface as EXmlParser with the exact
      // message.
      while (p.Next() != TkmXmlPart::kEnd) {
      }
      ADD_FAILURE() << "no error";
    } catch (const EXmlParser& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ImportXml, SimpleColumnsTypesAndRows) {
  // The default locale gives MM/DD/YYYY dates in the TAB text below.
  SetEngineLocale({});
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<!-- list --><ROOT><ITEM>"
      "<NAME>caf\xE9</NAME><QTY>007</QTY><PRICE>1.5</PRICE><ADDR><NAME>Main St</NAME></ADDR>"
      "<WHEN>2024-01-05T10:20:30</WHEN><OK>true</OK><MIXED>12</MIXED></ITEM>"
      "<ITEM><QTY>8</QTY><PRICE>2</PRICE><MIXED>12.5</MIXED><OK>FALSE</OK><NOTE><![CDATA[a<b\tc]]></NOTE></ITEM></ROOT>";
  // Columns come from element names across all rows; the NAME nested in ADDR collides with the
  // outer NAME and becomes NAME2, and the windows-1252 é comes out as UTF-8.
  const TkmSimpleXmlTable t = ConvertSimpleXml(xml);
  std::vector<std::string> cols;
  for (const auto& [k, v] : t.schemaKeys)
    if (k.rfind("Col", 0) == 0 && k != "ColNameHeader") cols.push_back(v);
  EXPECT_EQ(cols, (std::vector<std::string>{"NAME Text Width 10", "QTY Long", "PRICE Double", "NAME2 Text Width 20",
                                            "WHEN DateTime", "OK Bit", "MIXED Double", "NOTE Text Width 10"}));
  // A column typed from its longest value alone would make MIXED a Long and lose 12.5.
  EXPECT_EQ(t.tabText,
            "\"NAME\"\t\"QTY\"\t\"PRICE\"\t\"NAME2\"\t\"WHEN\"\t\"OK\"\t\"MIXED\"\t\"NOTE\"\t\r\n"
            "caf\xC3\xA9\t7\t1.5\tMain St\t01/05/2024 10:20:30\ttrue\t12\t\t\r\n"
            "\t8\t2\t\t\tFALSE\t12.5\t\"a<b\tc\"\t\r\n");
}

TEST(ImportXml, DecimalCommaLocaleReachesTabWithPoint) {
  TxbLocaleSettings comma;
  comma.decimalSeparator = ',';
  SetEngineLocale(comma);
  // Under a comma locale 3,75 is read as a number.
  const TkmSimpleXmlTable t = ConvertSimpleXml("<?xml version=\"1.0\"?><R><W><V>3,75</V></W><W><V>2</V></W></R>");
  SetEngineLocale({});
  // The TAB text uses a point whatever the locale, so reading it back needs no locale.
  EXPECT_NE(t.tabText.find("3.75\t"), std::string::npos) << t.tabText;
}

TEST(ImportXml, TabFileIsRemadeWhenTheXmlIsNewer) {
  TempDir dir;
  const std::string xml = dir.File("orders.XML");
  test::WriteBytes(xml, "<?xml version=\"1.0\"?><R><W><V>1</V></W></R>");
  TXmlToTabFile converter;
  converter.SetInputFileName(xml);
  ASSERT_TRUE(converter.Convert());
  // The output sits beside the XML, its extension lowered and joined by an underscore: orders.XML
  // gives orders_xml.tab.
  EXPECT_EQ(converter.OutputFileName(), dir.File("orders_xml.tab"));
  EXPECT_FALSE(converter.Reused());
  ASSERT_TRUE(converter.Convert());
  // A second Convert with the XML unchanged reuses the TAB file.
  EXPECT_TRUE(converter.Reused());
  // The XML changes: the next import must see the new rows, not the old TAB file.
  test::WriteBytes(xml, "<?xml version=\"1.0\"?><R><W><V>1</V></W><W><V>2</V></W></R>");
  // The XML's time is set two seconds past the TAB file's, so it counts as newer even where file
  // times are coarse.
  fs::last_write_time(xml, fs::last_write_time(converter.OutputFileName()) + std::chrono::seconds(2));
  ASSERT_TRUE(converter.Convert());
  EXPECT_FALSE(converter.Reused());
  auto ds = OpenTextFile(converter.OutputFileName(), true);
  EXPECT_EQ(ds->RowsHeld(), 2);
  converter.SetInputFileName(dir.File("none.xml"));
  // A missing input throws EXmlToTabFile.
  EXPECT_THROW(converter.Convert(), EXmlToTabFile);
  // Only the last component's extension is rewritten; .xml in a directory name stays.
  EXPECT_EQ(TXmlToTabFile::OutputNameFor("/a.xml/b/data.v2.Xml"), "/a.xml/b/data.v2_xml.tab");
}

TEST(ImportXml, LayoutDetected) {
  EXPECT_EQ(DetectXmlLayout("<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"/>"), TkmXmlLayout::kDataPacket);
  EXPECT_EQ(DetectXmlLayout("<xml xmlns:rs='urn:schemas-microsoft-com:rowset'></xml>"), TkmXmlLayout::kAdo);
  EXPECT_EQ(DetectXmlLayout("<?xml version=\"1.0\"?><ROWDATA/>"), TkmXmlLayout::kSimple);
  // Reading a simple layout as a data packet is refused with EXmlParser.
  EXPECT_THROW(ReadDataPacketXml("<?xml version=\"1.0\"?><ROWDATA/>"), EXmlParser);
}

// --- Transfer ---

TEST(ImportTransfer, RefusedRowsNameFieldAndReason) {
  TempDir dir;
  // ann and dan are good, dan's empty date giving null; bob's QTY x and cid's date 13/45/2000
  // fail.
  test::WriteBytes(dir.File("bad.csv"), "NAME,QTY,BORN\nann,1,01/02/2000\nbob,x,01/02/2000\ncid,3,13/45/2000\ndan,4,\n");
  test::WriteBytes(dir.File("SCHEMA.INI"), "[bad.csv]\nFormat=CSVDelimited\nCol1=NAME Text Width 10\nCol2=QTY Long\nCol3=BORN Date\n");
  auto dest = MemTable({Def("NAME", TkmFieldClass::kString, 10), Def("QTY", TkmFieldClass::kInteger),
                        Def("BORN", TkmFieldClass::kDate)});
  const TkmImportResult r = RunImport(TkmImportKind::kCsv, dir.File("bad.csv"), *dest);
  EXPECT_EQ(r.rows, 2);
  EXPECT_EQ(r.report.rowsRead, 4);
  EXPECT_EQ(r.report.rowsRefused, 2);
  ASSERT_EQ(r.report.refused.size(), 2u);
  EXPECT_EQ(r.report.refused[0].sourceRow, 2);
  EXPECT_EQ(r.report.refused[0].field, "QTY");
  // Each refusal keeps the source row number, counted from 1 after the header (bob is 2), the
  // field and the reason.
  EXPECT_EQ(r.report.refused[0].reason, "Field 'QTY': 'x' is not a whole number");
  EXPECT_EQ(r.report.refused[1].field, "BORN");
  // Two of four rows read gives 50.00 %.
  EXPECT_EQ(r.report.RefusedText(),
            "2 records not transferred (i.e. 50.00 %).\r\nField 'QTY': 'x' is not a whole number\r\n"
            "Field 'BORN': '13/45/2000' is not a date");
  EXPECT_EQ(dest->RecordCount(), 2);  // refused rows left nothing behind
}

TEST(ImportTransfer, MatchesByNameAndSafeStem) {
  auto source = MemTable({Def("Order No.", TkmFieldClass::kInteger), Def("name", TkmFieldClass::kString, 5),
                          Def("extra", TkmFieldClass::kString, 5)},
                         {{TkmValue::Integer(7), TkmValue::Text("x"), TkmValue::Text("y")}});
  auto dest = MemTable({Def("NAME", TkmFieldClass::kString, 5), Def("Order_No", TkmFieldClass::kString, 5),
                        Def("OTHER", TkmFieldClass::kString, 5)});
  // Names match ignoring case, and Order No. matches Order_No through its safe stem; extra and
  // OTHER have no partner, leaving two pairs in source field order.
  const auto pairs = MatchFields(*source, *dest);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].destination, "Order_No");
  const TkmTransferReport r = TransferRows(*source, *dest);
  EXPECT_EQ(r.rowsPosted, 1);
  dest->First();
  // The integer 7 lands in the string field as its text.
  EXPECT_EQ(dest->FieldByName("Order_No").Value().AsText(), "7");
  EXPECT_TRUE(dest->FieldByName("OTHER").Value().IsNull());

  auto unrelated = MemTable({Def("Q", TkmFieldClass::kString, 5)});
  const TkmTransferReport none = TransferRows(*source, *unrelated);
  // With no field in common the transfer ends in error and posts nothing.
  EXPECT_EQ(none.end, TkmTransferEnd::kError);
  EXPECT_EQ(unrelated->RecordCount(), 0);
}

TEST(ImportTransfer, CancelErrorAndAbortAreReportedAsSuch) {
  std::vector<std::vector<TkmValue>> rows;
  for (int i = 0; i < 250; ++i) rows.push_back({TkmValue::Integer(i)});
  struct Case {
    const char* name;
    bool readOnlyDest;
    int cancelAfter;  // rows done when progress says stop; -1 never
    int failAt;       // source scroll that throws; -1 never
    TkmTransferEnd end;
    int64_t posted;
  } cases[] = {
      {"completed", false, -1, -1, TkmTransferEnd::kCompleted, 250},
      {"cancelled", false, 10, -1, TkmTransferEnd::kCancelled, 10},
      {"error mid-way", false, -1, 5, TkmTransferEnd::kError, 5},
      {"all refused", true, -1, -1, TkmTransferEnd::kAllRefused, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = MemTable({Def("N", TkmFieldClass::kInteger)}, rows);
    // The destination is left closed; TransferRows opens it and closes it again.
    auto dest = std::make_unique<TkmMemDataSet>();
    dest->SetFieldDefs({Def("N", TkmFieldClass::kInteger)});
    // A read-only destination refuses every post.
    dest->SetReadOnly(c.readOnlyDest);
    int scrolls = 0;
    if (c.failAt >= 0)
      source->Subscribe(TkmEvent::kBeforeScroll, [&](TkmDataSet&) {
        // The counter rises before each scroll, so the sixth scroll throws after 5 rows are
        // posted.
        if (++scrolls > c.failAt) throw ExbDataSetError("disk gone");
      });
    TkmTransferOptions options;
    options.progress = [&](std::string_view, int64_t done, int64_t total) {
      EXPECT_EQ(total, 250);
      // Returning false stops the transfer; with cancelAfter 10 it stops once 10 rows are done.
      return c.cancelAfter < 0 || done < c.cancelAfter;
    };
    const TkmTransferReport r = TransferRows(*source, *dest, options);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.rowsPosted, c.posted);
    EXPECT_FALSE(dest->Active());  // opened for the transfer, closed again
    if (c.end == TkmTransferEnd::kError) {
      EXPECT_EQ(r.error, "disk gone");
    }
    if (c.end == TkmTransferEnd::kAllRefused) {
      // After 200 rows read with none posted the transfer gives up, though 250 exist.
      EXPECT_EQ(r.rowsRead, 200);
      EXPECT_EQ(r.EndText(), "200 first records not transferred. Transfer aborted.");
    }
  }
}

TEST(ImportTransfer, SelectedRowsInSelectionOrder) {
  auto source = MemTable({Def("N", TkmFieldClass::kInteger)},
                         {{TkmValue::Integer(1)}, {TkmValue::Integer(2)}, {TkmValue::Integer(3)}});
  std::vector<TkmBookmark> marks;
  for (source->First(); !source->Eof(); source->Next()) marks.push_back(source->GetBookmark());
  auto dest = MemTable({Def("N", TkmFieldClass::kInteger)});
  TkmTransferOptions options;
  // Bookmarks are given third then first; the destination receives the rows in that order, not
  // table order.
  options.selectedRows = {marks[2], marks[0]};
  EXPECT_EQ(TransferRows(*source, *dest, options).rowsPosted, 2);
  EXPECT_EQ(dest->Rows(), (std::vector<std::vector<TkmValue>>{{TkmValue::Integer(3)}, {TkmValue::Integer(1)}}));
}

TEST(ImportSource, UnavailableKindsAndMissingFilesSaySo) {
  auto dest = MemTable({Def("N", TkmFieldClass::kInteger)});
  // Paradox is known but not offered: -1 rows and Not available.
  const TkmImportResult later = RunImport(TkmImportKind::kParadox, "/x.db", *dest);
  EXPECT_EQ(later.rows, -1);
  EXPECT_NE(later.error.find("Paradox tables comes with the other database engines"), std::string::npos);
  EXPECT_EQ(later.StatusText("/x.db"), "[-1] : /x.db : Not available.");
  const TkmImportResult missing = RunImport(TkmImportKind::kCsv, "/no/such.csv", *dest);
  // A missing file gives -2 and an error naming the path.
  EXPECT_EQ(missing.rows, -2);
  EXPECT_EQ(missing.error, "Importing Error:\nFile /no/such.csv not found.");

  TempDir dir;
  test::MakeTable(dir, "self.dbf", {{"N", 'N', 5, 0}});
  TxbTable self;
  test::OpenTable(self, dir, "self.dbf");
  // Importing the open table's own file into it is refused.
  EXPECT_EQ(RunImport(TkmImportKind::kDbf, dir.File("self.dbf"), self).error,
            "Importing Error:\nCannot import the table into itself.");
}

}  // namespace
}  // namespace kelmora
