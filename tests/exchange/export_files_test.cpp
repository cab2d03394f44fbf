// Export files as other programs read them (python's csv module, sqlite3's
// CSV import, xmllint, python's html.parser, headless Chromium), appending, cancelling, row
// selection, filter and order, SCHEMA.INI, the fixed-width text, and a
// table of more than a million rows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "engine/file/byte_order.h"
#include "engine/values/dbf_date.h"
#include "exchange/exporter.h"
#include "export_support.h"

namespace kelmora {
namespace {

using test::FieldValues;
using test::Lines;
using test::ReadAll;
using test::RunShell;
using test::TempDir;

// Each use of this path is guarded by ProgramPresent, and the test is skipped when the program is
// missing.
constexpr const char* kPython = "/usr/bin/python3";

// Only the file, format and encoding are set. Every other request field keeps its default.
TExportRequest Request(const std::string& file, TExportFormat format, TExportEncoding e = TExportEncoding::kUtf8) {
  TExportRequest rq;
  rq.fileName = file;
  rq.format = format;
  rq.settings.encoding = e;
  return rq;
}

// Awkward values: separators, quotes, markup, line breaks, non-ASCII text.
void MakeAwkward(TxbTable& t, const TempDir& dir) {
  // Row 3 sets only ID and NAME, so its PRICE comes out as "0.00" and its NOTE as empty, the same
  // as row 2's null memo.
  test::MakeTable(t, dir, "awk.dbf", TCreateDbfType::FoxPro2, {"ID;N;4;0", "NAME;C;20;0", "PRICE;N;8;2", "NOTE;M;10;0"},
                  {{{"ID", TkmValue::Integer(1)}, {"NAME", TkmValue::Text("O'Neil, \"Bob\"")},
                    {"PRICE", TkmValue::Decimal("9.99")}, {"NOTE", TkmValue::Text("a<b & c>d\r\nnext line")}},
                   {{"ID", TkmValue::Integer(2)}, {"NAME", TkmValue::Text("Jürgen;\tTab")},
                    {"PRICE", TkmValue::Decimal("-0.5")}, {"NOTE", TkmValue::Null()}},
                   {{"ID", TkmValue::Integer(3)}, {"NAME", TkmValue::Text("]]></ROW>")}}});
}

TEST(ExportPeers, PythonCsvAndSqliteReadTheValuesBack) {
  TempDir dir;
  TxbTable t;
  MakeAwkward(t, dir);
  for (TExportEncoding e : {TExportEncoding::kUtf8, TExportEncoding::kUtf16Le}) {
    const bool utf16 = e == TExportEncoding::kUtf16Le;
    SCOPED_TRACE(utf16 ? "utf16" : "utf8");
    const std::string file = dir.File(utf16 ? "w16.csv" : "w8.csv");
    // The export runs before the python check, so it is exercised even where the check then skips
    // the test.
    ExportDataSet(&t, Request(file, TExportFormat::kCsv, e));
    if (!test::ProgramPresent(kPython)) GTEST_SKIP() << "python3 not installed";
    // newline='' keeps the CRLF inside the quoted memo as part of the value, and
    // ensure_ascii=False prints non-ASCII text as it is.
    const std::string script = std::string(kPython) +
                               " -c \"import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], "
                               "encoding=sys.argv[2], newline=''))), ensure_ascii=False))\" " +
                               file + (utf16 ? " utf-16" : " utf-8");
    // The numeric field is written with its two decimals, so -0.5 appears as "-0.50".
    EXPECT_EQ(RunShell(script),
              "[[\"ID\", \"NAME\", \"PRICE\", \"NOTE\"], [\"1\", \"O'Neil, \\\"Bob\\\"\", \"9.99\", \"a<b & c>d\\r\\nnext "
              "line\"], [\"2\", \"Jürgen;\\tTab\", \"-0.50\", \"\"], [\"3\", \"]]></ROW>\", \"0.00\", \"\"]]\n");
  }
  if (!test::ProgramPresent("/usr/bin/sqlite3")) GTEST_SKIP() << "sqlite3 not installed";
  // The header line gives sqlite3 its column names. length(NOTE) is 20: "a<b & c>d" is 9, the CRLF
  // is 2 and "next line" is 9.
  const std::string out = RunShell("/usr/bin/sqlite3 :memory: '.import --csv " + dir.File("w8.csv") +
                                   " t' 'select ID, NAME, PRICE, length(NOTE) from t order by ID'");
  EXPECT_EQ(out, "1|O'Neil, \"Bob\"|9.99|20\n2|Jürgen;\tTab|-0.50|0\n3|]]></ROW>|0.00|0\n");
}

TEST(ExportPeers, EveryXmlLayoutIsWellFormedAndHtmlShowsTheRows) {
  TempDir dir;
  TxbTable t;
  MakeAwkward(t, dir);
  const std::pair<TXmlLayout, const char*> layouts[] = {
      {TXmlLayout::kSimple, "s.xml"}, {TXmlLayout::kDataPacket, "d.xml"}, {TXmlLayout::kAdo, "a.xml"}};
  for (const auto& [layout, name] : layouts) {
    TExportRequest rq = Request(dir.File(name), TExportFormat::kXml);
    rq.xmlLayout = layout;
    // The result's row count covers all three rows in every layout.
    EXPECT_EQ(ExportDataSet(&t, rq).rows, 3);
  }
  for (TExportEncoding e : {TExportEncoding::kUtf8, TExportEncoding::kUtf16Le})
    ExportDataSet(&t, Request(dir.File(e == TExportEncoding::kUtf8 ? "h8.htm" : "h16.htm"), TExportFormat::kHtml, e));
  if (test::ProgramPresent("/usr/bin/xmllint")) {
    int status = -1;
    // With --noout, xmllint prints only problems, and an exit status of 0 means all three files
    // parsed as well-formed XML.
    RunShell("/usr/bin/xmllint --noout " + dir.File("s.xml") + " " + dir.File("d.xml") + " " + dir.File("a.xml") +
                 " 2>&1",
             &status);
    EXPECT_EQ(status, 0);
  }
  if (!test::ProgramPresent(kPython)) GTEST_SKIP() << "python3 not installed";
  // Values read back by python's XML parser: the simple layout's elements, the datapacket's attributes.
  const std::string xmlScript =
      std::string(kPython) +
      " -c \"import sys,xml.etree.ElementTree as E; d=sys.argv[1]; "
      "print([[c.text for c in r] for r in E.parse(d+'/s.xml').getroot()]); "
      "print([r.get('NAME') for r in E.parse(d+'/d.xml').getroot().iter('ROW')]); "
      "print([r.get('NOTE') for r in E.parse(d+'/a.xml').getroot().iter('{#RowsetSchema}row')])\" " +
      dir.path();
  // The simple layout leaves out elements for empty values, so rows 2 and 3 have three items. In
  // the ADO layout a NOTE attribute is missing on those rows and reads as None.
  EXPECT_EQ(RunShell(xmlScript),
            "[['1', 'O\\'Neil, \"Bob\"', '9.99', 'a<b & c>d\\r\\nnext line'], ['2', 'Jürgen;\\tTab', '-0.50'], ['3', "
            "']]></ROW>', '0.00']]\n"
            "['O\\'Neil, \"Bob\"', 'Jürgen;\\tTab', ']]></ROW>']\n"
            "['a<b & c>d\\r\\nnext line', None, None]\n");
  // The parser opens a new list at each tr and a new cell at each td or th. Text is added only
  // while the last opened tag is a cell.
  const std::string htmlScript =
      std::string(kPython) +
      " -c \"import sys; from html.parser import HTMLParser\n"
      "class P(HTMLParser):\n"
      "  rows=[]\n"
      "  def handle_starttag(s,t,a):\n"
      "    if t=='tr': s.rows.append([])\n"
      "    if t in ('td','th'): s.rows[-1].append('')\n"
      "  def handle_data(s,d):\n"
      "    if s.rows and s.rows[-1] and s.lasttag in ('td','th'): s.rows[-1][-1]+=d.strip()\n"
      "for f,e in ((sys.argv[1],'utf-8'),(sys.argv[2],'utf-16')):\n"
      "  p=P(); P.rows=[]; p.feed(open(f,encoding=e).read()); print(p.rows)\" " +
      dir.File("h8.htm") + " " + dir.File("h16.htm");
  const std::string rows =
      "[['ID', 'NAME', 'PRICE', 'NOTE'], ['1', 'O\\'Neil, \"Bob\"', '9.99', 'a<b & c>d\\r\\nnext line'], ['2', "
      "'Jürgen;\\tTab', '-0.50', ''], ['3', ']]></ROW>', '0.00', '']]\n";
  // The UTF-8 and UTF-16 files must give identical rows, so the expected text appears twice.
  EXPECT_EQ(RunShell(htmlScript), rows + rows);
}

// The HTML as a browser shows it: headless Chromium loads the file (UTF-8
// and UTF-16 with its byte order mark) and its document, as parsed, holds
// every row and value.
TEST(ExportPeers, HeadlessBrowserShowsEveryRowOfTheHtml) {
  constexpr const char* kChromium = "/usr/bin/chromium";
  if (!test::ProgramPresent(kChromium) || !test::ProgramPresent(kPython)) GTEST_SKIP() << "chromium or python3 not installed";
  TempDir dir;
  TxbTable t;
  MakeAwkward(t, dir);
  // The CRLF in the memo is expected as a bare line feed here, because HTML parsing turns CRLF in
  // the input into a single line feed.
  const std::string cells =
      "[['ID', 'NAME', 'PRICE', 'NOTE'], ['1', 'O\\'Neil, \"Bob\"', '9.99', 'a<b & c>d\\nnext line'], ['2', "
      "'Jürgen;\\tTab', '-0.50', ''], ['3', ']]></ROW>', '0.00', '']]\n";
  for (TExportEncoding e : {TExportEncoding::kUtf8, TExportEncoding::kUtf16Le}) {
    const std::string file = dir.File(e == TExportEncoding::kUtf8 ? "b8.htm" : "b16.htm");
    SCOPED_TRACE(file);
    ExportDataSet(&t, Request(file, TExportFormat::kHtml, e));
    // The flags keep the browser off the network and out of the user's profile.
    const std::string dom = dir.File("dom.html");
    int status = -1;
    // timeout ends the browser after 120 seconds, and the DOM it dumps goes to dom.html for the
    // parser below.
    RunShell(std::string("timeout 120 ") + kChromium +
                 " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                 " --disable-component-update --disable-sync --user-data-dir=" + dir.File("profile") +
                 " --dump-dom file://" + file + " > " + dom + " 2>/dev/null",
             &status);
    // A browser that cannot run in this environment skips the test instead of failing it.
    if (status != 0 || ReadAll(dom).find("<table") == std::string::npos)
      GTEST_SKIP() << "chromium did not start here (exit " << status << ")";
    // Unlike the parser above, this one tracks whether a cell is open, so all text between a
    // cell's start and end tags is collected.
    const std::string script =
        std::string(kPython) +
        " -c \"import sys; from html.parser import HTMLParser\n"
        "class P(HTMLParser):\n"
        "  rows=[]; cell=None\n"
        "  def handle_starttag(s,t,a):\n"
        "    if t=='tr': s.rows.append([])\n"
        "    if t in ('td','th'): s.rows[-1].append(''); s.cell=True\n"
        "  def handle_endtag(s,t):\n"
        "    if t in ('td','th'): s.cell=None\n"
        "  def handle_data(s,d):\n"
        "    if s.cell: s.rows[-1][-1]+=d.strip()\n"
        "p=P(); p.feed(open(sys.argv[1],encoding='utf-8').read()); print(p.rows)\" " +
        dom;
    EXPECT_EQ(RunShell(script), cells);
  }
}

TEST(ExportRows, SelectionFilterOrderAndDeletedRecords) {
  TempDir dir;
  TxbTable t;
  std::vector<FieldValues> rows;
  // N runs from 1 to 6 and K = 'g' - N gives "f" down to "a", so N 5 has K "b" and N 2 has K "e".
  for (int i = 1; i <= 6; ++i) rows.push_back({{"N", TkmValue::Integer(i)}, {"K", TkmValue::Text(std::string(1, static_cast<char>('g' - i)))}});
  test::MakeTable(t, dir, "r.dbf", TCreateDbfType::FoxPro2, {"N;N;3;0", "K;C;1;0"}, rows);
  auto dataLines = [&](const TExportRequest& rq) {
    ExportDataSet(&t, rq);
    std::vector<std::string> l = Lines(ReadAll(rq.fileName));
    l.erase(l.begin());
    return l;
  };
  TExportRequest rq = Request(dir.File("r.csv"), TExportFormat::kCsv);
  // The columns come out in the listed order, K then N. K is quoted as text and N is unquoted.
  rq.fields = {"K", "N"};
  // Selected rows in the selection's order, whatever the table's.
  t.SetRecNo(5);
  const TkmBookmark b5 = t.GetBookmark();
  t.SetRecNo(2);
  const TkmBookmark b2 = t.GetBookmark();
  t.SetRecNo(3);
  // The rows are exported in the order b5, b2, even though record 2 comes first in the table.
  rq.selectedRows = {b5, b2};
  EXPECT_EQ(dataLines(rq), (std::vector<std::string>{"\"b\",5", "\"e\",2"}));
  EXPECT_EQ(t.RecNo(), 3);  // the data set stays where it was
  rq.selectedRows.clear();
  // The filter and the tag's order; a deleted record is left out while hidden.
  t.CreateTag("r.cdx", "KEY", {}, "", "K");
  t.SetIndexName("KEY");
  t.SetFilter("N > 2");
  t.SetFiltered(true);
  t.SetRecNo(4);
  t.Delete();
  t.SetRecNo(3);
  EXPECT_EQ(dataLines(rq), (std::vector<std::string>{"\"a\",6", "\"b\",5", "\"d\",3"}));
  EXPECT_EQ(t.RecNo(), 3);
  t.SetUseDeleted(true);
  // Showing deleted records brings record 4, K "c", back in tag order.
  EXPECT_EQ(dataLines(rq), (std::vector<std::string>{"\"a\",6", "\"b\",5", "\"c\",4", "\"d\",3"}));
}

TEST(ExportRows, NaturalOrderSkipsDeletedRecordsWhileHidden) {
  TempDir dir;
  TxbTable t;
  std::vector<FieldValues> rows;
  for (int i = 1; i <= 5; ++i) rows.push_back({{"N", TkmValue::Integer(i)}});
  test::MakeTable(t, dir, "d.dbf", TCreateDbfType::DbaseIII, {"N;N;3;0"}, rows);
  // Records 1, 4 and 5 are deleted, leaving records 2 and 3 visible in natural order.
  for (int r : {1, 4, 5}) {
    t.SetUseDeleted(true);
    t.SetRecNo(r);
    t.Delete();
  }
  TExportRequest rq = Request(dir.File("d.csv"), TExportFormat::kCsv);
  t.SetUseDeleted(false);
  EXPECT_EQ(ExportDataSet(&t, rq).rows, 2);
  // Only the header name is quoted. Numbers are unquoted, and every line ends with CRLF.
  EXPECT_EQ(ReadAll(rq.fileName), "\"N\"\r\n2\r\n3\r\n");
  t.SetUseDeleted(true);
  EXPECT_EQ(ExportDataSet(&t, rq).rows, 5);
}

TEST(ExportAppend, RowsJoinFilesThisProgramWrote) {
  TempDir dir;
  TxbTable t;
  // The values hold < and &, so the HTML rows show their escaped forms.
  test::MakeTable(t, dir, "a.dbf", TCreateDbfType::DbaseIII, {"A;C;3;0"},
                  {{{"A", TkmValue::Text("x<")}}, {{"A", TkmValue::Text("y&")}}});
  for (TExportEncoding e : {TExportEncoding::kUtf16Le, TExportEncoding::kUtf8}) {
    const bool utf16 = e == TExportEncoding::kUtf16Le;
    SCOPED_TRACE(utf16 ? "utf16" : "utf8");
    // Reading through FromUtf16 drops the byte order mark and turns the text into UTF-8, so one
    // set of expected strings serves both encodings.
    auto text = [&](const std::string& f) { return utf16 ? test::FromUtf16(ReadAll(f)) : ReadAll(f); };
    // CSV: rows only, no second mark or header.
    TExportRequest rq = Request(dir.File("a.csv"), TExportFormat::kCsv, e);
    ExportDataSet(&t, rq);
    rq.append = true;
    EXPECT_EQ(ExportDataSet(&t, rq).rows, 2);
    // The header appears once, followed by both rows twice.
    EXPECT_EQ(text(rq.fileName), "\"A\"\r\n\"x<\"\r\n\"y&\"\r\n\"x<\"\r\n\"y&\"\r\n");
    // HTML: old rows, an empty row, new rows, one tail.
    rq = Request(dir.File("a.htm"), TExportFormat::kHtml, e);
    ExportDataSet(&t, rq);
    const std::string first = text(rq.fileName);
    rq.append = true;
    ExportDataSet(&t, rq);
    const std::string rowsHtml = "<TR>\r\n<TD ALIGN=LEFT>x&lt;</TD>\r\n</TR>\r\n<TR>\r\n<TD ALIGN=LEFT>y&amp;</TD>\r\n</TR>\r\n";
    const std::string tail = "</TABLE>\r\n</BODY>\r\n</HTML>\r\n";
    ASSERT_EQ(first.substr(first.size() - tail.size()), tail);
    // The appended file is the first one without its tail, then an empty TR, then the new rows,
    // and the tail once at the end.
    EXPECT_EQ(text(rq.fileName), first.substr(0, first.size() - tail.size()) + "<TR>\r\n</TR>\r\n" + rowsHtml + tail);
    // A file in the other encoding is refused and left as it was.
    TExportRequest other = rq;
    other.settings.encoding = utf16 ? TExportEncoding::kUtf8 : TExportEncoding::kUtf16Le;
    const std::string before = ReadAll(rq.fileName);
    EXPECT_THROW(ExportDataSet(&t, other), ExbDataSetError);
    EXPECT_EQ(ReadAll(rq.fileName), before);
  }
  // Simple XML: one ROWDATA with old and new rows.
  TExportRequest rq = Request(dir.File("a.xml"), TExportFormat::kXml);
  ExportDataSet(&t, rq);
  rq.append = true;
  ExportDataSet(&t, rq);
  const std::string xml = ReadAll(rq.fileName);
  // The first and last matches being the same position means the file holds exactly one closing
  // ROWDATA.
  EXPECT_EQ(xml.find("</ROWDATA>"), xml.rfind("</ROWDATA>"));
  size_t rowsFound = 0;
  // Counts every "<ROW>": two from the first export and two appended.
  for (size_t p = 0; (p = xml.find("<ROW>", p)) != std::string::npos; ++p) ++rowsFound;
  EXPECT_EQ(rowsFound, 4u);
  // Files that do not end as this program's are refused untouched.
  struct Foreign {
    const char* file;
    TExportFormat format;
    TXmlLayout layout;
    const char* content;
  } foreign[] = {
      {"f.htm", TExportFormat::kHtml, TXmlLayout::kSimple, "<html><body>mine</body></html>\r\n"},
      {"f.xml", TExportFormat::kXml, TXmlLayout::kSimple, "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<OTHER/>\r\n"},
      {"g.xml", TExportFormat::kXml, TXmlLayout::kDataPacket, "<DATAPACKET/>"},
  };
  for (const Foreign& f : foreign) {
    SCOPED_TRACE(f.file);
    test::WriteFile(dir.File(f.file), f.content);
    TExportRequest bad = Request(dir.File(f.file), f.format);
    bad.xmlLayout = f.layout;
    bad.append = true;
    EXPECT_THROW(ExportDataSet(&t, bad), ExbDataSetError);
    // Each refusal leaves the foreign file byte for byte as it was written.
    EXPECT_EQ(ReadAll(dir.File(f.file)), f.content);
  }
}

// A table of n records of one N(7) field, written in one go, opened in t.
void WriteNumbers(TxbTable& t, const TempDir& dir, const std::string& name, int32_t n) {
  // The header area is 32 bytes of table header, one 32-byte field descriptor and a one-byte
  // terminator, 65 in all.
  std::string bytes(32 + 32 + 1, '\0');
  // Byte 0 is the DBF version byte. Bytes 1 to 3 fill the header's last-update fields.
  bytes[0] = 0x03;
  bytes[1] = 124, bytes[2] = 1, bytes[3] = 1;
  // The record count n goes at offset 4 as a little-endian 32-bit value.
  PutLE32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, static_cast<uint32_t>(n));
  // The header length at offset 8 is the 65 bytes laid out above.
  PutLE16(reinterpret_cast<uint8_t*>(bytes.data()) + 8, 65);
  // The record length at offset 10 is 8: one deletion-flag byte plus the 7-digit field.
  PutLE16(reinterpret_cast<uint8_t*>(bytes.data()) + 10, 8);
  // The descriptor gets the name "N" at its offset 0, type 'N' at offset 11 and width 7 at offset
  // 16, with the remaining bytes, decimals included, left at zero.
  std::memcpy(bytes.data() + 32, "N", 1);
  bytes[32 + 11] = 'N';
  bytes[32 + 16] = 7;
  // 0x0D closes the list of field descriptors.
  bytes[64] = 0x0D;
  bytes.reserve(bytes.size() + static_cast<size_t>(n) * 8 + 1);
  char rec[9];
  for (int32_t i = 1; i <= n; ++i) {
    // " %7d" writes a space as the not-deleted flag and then the number right-aligned in 7
    // characters. Only the 8 characters are appended, without snprintf's terminating NUL.
    std::snprintf(rec, sizeof rec, " %7d", i);
    bytes.append(rec, 8);
  }
  // 0x1A is the DBF end-of-file marker after the last record.
  bytes += '\x1A';
  test::WriteFile(dir.File(name), bytes);
  t.SetDatabaseName(dir.path() + "/");
  t.SetTableName(name);
  t.Open();
}

TEST(ExportLarge, MoreThanAMillionRowsAreAllWritten) {
  TempDir dir;
  TxbTable t;
  WriteNumbers(t, dir, "big.dbf", 1100000);
  const TExportResult r = ExportDataSet(&t, Request(dir.File("big.csv"), TExportFormat::kCsv));
  EXPECT_EQ(r.rows, 1100000);
  const std::string csv = ReadAll(r.fileName);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1100001);
  // The last value is written without its field padding: "1100000" and CRLF make 9 characters.
  EXPECT_EQ(csv.substr(csv.size() - 9), "1100000\r\n");
}

TEST(ExportCancel, StopsAfterTheCurrentRowAndEndsTheFile) {
  TempDir dir;
  TxbTable t;
  WriteNumbers(t, dir, "c.dbf", 5000);
  for (TExportFormat f : {TExportFormat::kXml, TExportFormat::kHtml, TExportFormat::kCsv, TExportFormat::kText}) {
    SCOPED_TRACE(DefaultExtension(f));
    TExportRequest rq = Request(dir.File(std::string("c") + DefaultExtension(f)), f);
    int64_t reportedTotal = -1;
    // Returning false once done reaches 1000 asks the export to stop. Rows between 1000 and 5000
    // are accepted, so the exact stopping row is not fixed.
    rq.progress = [&](std::string_view, int64_t done, int64_t total) {
      reportedTotal = total;
      return done < 1000;
    };
    const TExportResult r = ExportDataSet(&t, rq);
    EXPECT_TRUE(r.cancelled);
    EXPECT_GE(r.rows, 1000);
    EXPECT_LT(r.rows, 5000);
    EXPECT_EQ(reportedTotal, 5000);
    const std::string text = ReadAll(r.fileName);
    if (f == TExportFormat::kXml) {
      // "</ROWDATA>" and CRLF make 12 characters. A cancelled XML export must still close its root
      // element.
      EXPECT_EQ(text.substr(text.size() - 12), "</ROWDATA>\r\n");
      if (test::ProgramPresent("/usr/bin/xmllint")) {
        int status = -1;
        RunShell("/usr/bin/xmllint --noout " + r.fileName, &status);
        EXPECT_EQ(status, 0);
      }
    } else if (f == TExportFormat::kHtml) {
      // The three closing tags with their CRLFs make 28 characters.
      EXPECT_EQ(text.substr(text.size() - 28), "</TABLE>\r\n</BODY>\r\n</HTML>\r\n");
    } else {
      // Plain formats hold one header line plus one line per written row.
      EXPECT_EQ(static_cast<int64_t>(Lines(text).size()), r.rows + 1);
    }
  }
  EXPECT_EQ(CancelledText(1024), "Export cancelled: 1024 rows were written.");
}

TEST(ExportFiles, SchemaIniSectionIsReplacedOthersKept) {
  TempDir dir;
  TxbTable t;
  test::MakeTable(t, dir, "s.dbf", TCreateDbfType::DbaseIII, {"NAME;C;5;0", "N;N;4;0", "D;D;8;0"}, {});
  // The [other.csv] section must survive, while the old [s.csv] lines, Col9 among them, are
  // replaced.
  test::WriteFile(dir.File("SCHEMA.INI"), "[other.csv]\r\nFormat=TabDelimited\r\n[s.csv]\r\nFormat=Old\r\nCol9=X\r\n");
  TExportRequest rq = Request(dir.File("s.csv"), TExportFormat::kCsv, TExportEncoding::kUtf16Le);
  rq.settings.delimiter = ';';
  rq.settings.decimalSymbol = ',';
  ExportDataSet(&t, rq);
  // UTF-16 gives CharacterSet=Unicode. C(5) becomes Text Width 5, N(4,0) becomes Long, and D
  // becomes Date, numbered from Col1.
  EXPECT_EQ(ReadAll(dir.File("SCHEMA.INI")),
            "[other.csv]\r\nFormat=TabDelimited\r\n[s.csv]\r\nColNameHeader=True\r\nCharacterSet=Unicode\r\n"
            "Format=Delimited(;)\r\nDecimalSymbol=,\r\nMaxScanRows=64\r\nCol1=NAME Text Width 5\r\nCol2=N Long\r\n"
            "Col3=D Date\r\n");
  // With a null pointer among its arguments, WriteSchemaIni throws ExbDataSetError.
  EXPECT_THROW(WriteSchemaIni("bare.csv", "CSVDelimited", "Unicode", nullptr, true, '.'), ExbDataSetError);
}

TEST(ExportFiles, FixedWidthTextColumns) {
  TempDir dir;
  TxbTable t;
  test::MakeTable(t, dir, "w.dbf", TCreateDbfType::DbaseIII, {"NAME;C;4;0", "N;N;3;0", "NOTE;M;10;0"},
                  {{{"NAME", TkmValue::Text("ab")}, {"N", TkmValue::Integer(7)}, {"NOTE", TkmValue::Text("x\r\ny")}},
                   {{"NAME", TkmValue::Text("abcd")}, {"N", TkmValue::Integer(123)}, {"NOTE", TkmValue::Text("long memo")}}});
  TExportRequest rq = Request(dir.File("w.txt"), TExportFormat::kText);
  EXPECT_EQ(ExportDataSet(&t, rq).rows, 2);
  // Widths from the field, its label and the first row; a longer later value shifts its row.
  EXPECT_EQ(ReadAll(rq.fileName), "NAME    N  NOTE\r\nab      7  x y\r\nabcd  123  long memo\r\n");
}

}  // namespace
}  // namespace kelmora
