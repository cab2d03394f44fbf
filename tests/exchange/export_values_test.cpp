// Every field type of every table family exported gives the exact texts, in
// CSV and in simple XML, the same whether the rows come straight from the
// table's records or through the data set; quoting, numbers, safe names.
#include <gtest/gtest.h>

#include "dataset/mem_data_set.h"
#include "engine/values/dbf_date.h"
#include "exchange/export_format.h"
#include "exchange/exporter.h"
#include "exchange/xml_text.h"
#include "export_support.h"

namespace kelmora {
namespace {

using test::FieldValues;
using test::ReadAll;
using test::TempDir;

// The leap day checks that February 29 survives both as MM/DD/YYYY in CSV and as an ISO date-time
// in XML.
const int32_t kLeapDay = TxbDBFDate::FromYmd(2024, 2, 29);

// One case of EveryTypeOfEveryFamilyGivesItsText: a one-field table of the given family holding
// value, and the exact CSV data line and XML element text it must export to.
struct ValueCase {
  const char* name;
  TCreateDbfType family;
  const char* line;  // the field's definition, named F
  TkmValue value;
  const char* csv;  // the data line of the CSV file
  const char* xml;  // the element's text in simple XML; "" when no element
};

std::vector<ValueCase> Cases() {
  using T = TCreateDbfType;
  // The memo cases show CSV keeping an embedded CR LF inside quotes while XML writes the CR as
  // &#13; and leaves the LF bare. memo_foxpro shows trailing blanks dropped. currency_vfp holds
  // ten-thousandths, so 123450 reads 12.3450. datetime_midnight shows a zero time left off in CSV
  // but written as T00:00:00 in XML.
  return {
      {"text_quote", T::DbaseIII, "F;C;12;0", TkmValue::Text("a \"b\" c"), "\"a \"\"b\"\" c\"", "a \"b\" c"},
      {"text_markup", T::DbaseIII, "F;C;12;0", TkmValue::Text("x<&>y, z"), "\"x<&>y, z\"", "x&lt;&amp;&gt;y, z"},
      {"text_blank", T::DbaseIII, "F;C;12;0", TkmValue::Null(), "\"\"", ""},
      {"text_ansi", T::FoxPro2, "F;C;8;0", TkmValue::Text("Zürich"), "\"Zürich\"", "Zürich"},
      {"numeric", T::DbaseIII, "F;N;8;2", TkmValue::Decimal("-1.5"), "-1.50", "-1.50"},
      {"numeric_whole", T::DbaseIII, "F;N;5;0", TkmValue::Integer(42), "42", "42"},
      {"numeric_blank", T::DbaseIII, "F;N;5;0", TkmValue::Null(), "", ""},
      {"date", T::DbaseIII, "F;D;8;0", TkmValue::Date(kLeapDay), "02/29/2024", "2024-02-29T00:00:00"},
      {"date_blank", T::DbaseIII, "F;D;8;0", TkmValue::Null(), "", ""},
      {"logical_true", T::DbaseIII, "F;L;1;0", TkmValue::Boolean(true), "1", "TRUE"},
      {"logical_false", T::DbaseIII, "F;L;1;0", TkmValue::Boolean(false), "0", "FALSE"},
      {"logical_unknown", T::DbaseIII, "F;L;1;0", TkmValue::Null(), "", ""},
      {"memo", T::DbaseIII, "F;M;10;0", TkmValue::Text("say \"hi\"\r\nbye"), "\"say \"\"hi\"\"\r\nbye\"",
       "say \"hi\"&#13;\nbye"},
      {"float_dbase4", T::DbaseIV, "F;F;10;3", TkmValue::Decimal("3.142"), "3.142", "3.142"},
      {"memo_foxpro", T::FoxPro2, "F;M;10;0", TkmValue::Text("fox memo  "), "\"fox memo\"", "fox memo"},
      {"integer_vfp", T::VFP3, "F;I;4;0", TkmValue::Integer(-7), "-7", "-7"},
      {"currency_vfp", T::VFP3, "F;Y;8;4", TkmValue::Currency(123450), "12.3450", "12.3450"},
      {"datetime_vfp", T::VFP3, "F;T;8;0", TkmValue::DateTime(kLeapDay, (13 * 3600 + 5 * 60 + 9) * 1000),
       "02/29/2024 13:05:09", "2024-02-29T13:05:09"},
      {"datetime_midnight", T::VFP3, "F;T;8;0", TkmValue::DateTime(kLeapDay, 0), "02/29/2024", "2024-02-29T00:00:00"},
      {"double_vfp", T::VFP3, "F;B;8;2", TkmValue::Float(2.5), "2.5", "2.5"},
      {"memo_vfp", T::VFP3, "F;M;4;0", TkmValue::Text("vfp <memo>"), "\"vfp <memo>\"", "vfp &lt;memo&gt;"},
  };
}

// Fixes the text to UTF-8 so the expected texts compare byte for byte; leaving the encoding unset
// gives UTF-16 instead, as DefaultFilesAreUtf16WithByteOrderMark checks.
TExportRequest Request(const std::string& file, TExportFormat format) {
  TExportRequest rq;
  rq.fileName = file;
  rq.format = format;
  rq.settings.encoding = TExportEncoding::kUtf8;
  return rq;
}

TEST(ExportValues, EveryTypeOfEveryFamilyGivesItsText) {
  for (const ValueCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case keeps each case's files apart, so every comparison reads only
    // what this case wrote.
    TempDir dir;
    TxbTable t;
    test::MakeTable(t, dir, "t.dbf", c.family, {c.line}, {FieldValues{{"F", c.value}}});
    // Straight from the records.
    TExportResult r = ExportDataSet(&t, Request(dir.File("fast.csv"), TExportFormat::kCsv));
    EXPECT_EQ(r.rows, 1);
    // The header line quotes the field name, and every line ends in CR LF.
    EXPECT_EQ(ReadAll(dir.File("fast.csv")), std::string("\"F\"\r\n") + c.csv + "\r\n");
    // Through the data set (a selection is visited record by record): the same bytes.
    TExportRequest walked = Request(dir.File("walked.csv"), TExportFormat::kCsv);
    // Selecting the only record's bookmark sends the export down the record-by-record path; its
    // file must equal the one written straight from the records.
    walked.selectedRows = {t.GetBookmark()};
    ExportDataSet(&t, walked);
    EXPECT_EQ(ReadAll(dir.File("walked.csv")), ReadAll(dir.File("fast.csv")));

    ExportDataSet(&t, Request(dir.File("t.xml"), TExportFormat::kXml));
    // A null value writes no element at all, leaving ROW empty; otherwise the element is indented
    // four spaces.
    const std::string element = *c.xml ? std::string("    <F>") + c.xml + "</F>\r\n" : "";
    // The simple XML file starts with the UTF-8 byte order mark and the declaration, then ROWDATA
    // holding one ROW.
    EXPECT_EQ(ReadAll(dir.File("t.xml")), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ROWDATA>\r\n"
                                          "  <ROW>\r\n" + element + "  </ROW>\r\n</ROWDATA>\r\n");
  }
}

TEST(ExportValues, VfpNullFlagsGiveEmptyValues) {
  TempDir dir;
  // I and C nullable, with the table's _NullFlags: bit 0 (N1) set in the first record.
  const std::string path = dir.Write(
      "n.dbf", test::DbfImage(0x30)
                   .Field("N1", 'I', 4, 0, 0x02)
                   .Field("C1", 'C', 4, 0, 0x02)
                   .Field("_NullFlags", '0', 1, 0, 0x05)
                   .Record({std::string("\x05\0\0\0", 4), "ab", std::string("\x01", 1)})
                   .Record({std::string("\x06\0\0\0", 4), "cd", std::string("\x02", 1)})
                   .Build());
  // The table is opened straight from the hand-built image rather than through MakeTable, since
  // the null flags field is laid out by hand.
  TxbTable t;
  t.SetDatabaseName(dir.path() + "/");
  t.SetTableName("n.dbf");
  t.Open();
  ExportDataSet(&t, Request(dir.File("n.csv"), TExportFormat::kCsv));
  // Record one has bit 0 set, so N1 exports empty although its bytes hold 5; record two has bit 1
  // set, so C1 exports as an empty quoted text while N1 gives 6.
  EXPECT_EQ(ReadAll(dir.File("n.csv")), "\"N1\",\"C1\"\r\n,\"ab\"\r\n6,\"\"\r\n");
}

TEST(ExportValues, QuotingAndDecimalSymbol) {
  struct Case {
    const char* name;
    char delimiter, decimal;
    bool noQuotes;
    const char* expected;
  } cases[] = {
      {"quoted", ',', '.', false, "\"N\",\"T\"\r\n1.25,\"plain\"\r\n-2.50,\"a,b\"\r\n"},
      // Bare text, except where the separator or a quote would split or break it.
      {"no_quotes", ',', '.', true, "\"N\",\"T\"\r\n1.25,plain\r\n-2.50,\"a,b\"\r\n"},
      {"comma_decimal", ';', ',', false, "\"N\";\"T\"\r\n1,25;\"plain\"\r\n-2,50;\"a,b\"\r\n"},
      // The decimal symbol is the separator: numbers are quoted to stay one value.
      {"decimal_is_separator", ',', ',', false, "\"N\",\"T\"\r\n\"1,25\",\"plain\"\r\n\"-2,50\",\"a,b\"\r\n"},
  };
  // One two-row table serves all four settings; each case writes to a file named after itself, so
  // no case reads another's output.
  TempDir dir;
  TxbTable t;
  test::MakeTable(t, dir, "q.dbf", TCreateDbfType::DbaseIII, {"N;N;6;2", "T;C;5;0"},
                  {{{"N", TkmValue::Decimal("1.25")}, {"T", TkmValue::Text("plain")}},
                   {{"N", TkmValue::Decimal("-2.5")}, {"T", TkmValue::Text("a,b")}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TExportRequest rq = Request(dir.File(std::string(c.name) + ".csv"), TExportFormat::kCsv);
    rq.settings.delimiter = c.delimiter;
    rq.settings.decimalSymbol = c.decimal;
    rq.settings.noDoubleQuotes = c.noQuotes;
    ExportDataSet(&t, rq);
    EXPECT_EQ(ReadAll(rq.fileName), c.expected);
  }
}

TEST(ExportValues, DefaultFilesAreUtf16WithByteOrderMark) {
  TempDir dir;
  TxbTable t;
  test::MakeTable(t, dir, "u.dbf", TCreateDbfType::FoxPro2, {"T;C;10;0"}, {{{"T", TkmValue::Text("Grüße")}}});
  TExportRequest rq;
  rq.fileName = dir.File("u");  // the extension is added
  rq.format = TExportFormat::kTab;
  // With no encoding set the default applies: a UTF-16 file beginning with FF FE. The result
  // reports the name with the extension added.
  const TExportResult r = ExportDataSet(&t, rq);
  EXPECT_EQ(r.fileName, dir.File("u.tab"));
  const std::string bytes = ReadAll(r.fileName);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // FromUtf16 turns the bytes back into UTF-8 so the expected text stays readable.
  EXPECT_EQ(test::FromUtf16(bytes), "\"T\"\r\n\"Grüße\"\r\n");
}

TEST(ExportValues, GenericDataSetWithEveryClass) {
  TkmMemDataSet m;
  auto def = [](const char* name, TkmFieldClass c, int size = 0) {
    TkmFieldDef d;
    d.name = name;
    d.fieldClass = c;
    d.size = size;
    return d;
  };
  m.SetFieldDefs({def("S", TkmFieldClass::kString, 10), def("I", TkmFieldClass::kInteger),
                  def("B", TkmFieldClass::kBoolean), def("D", TkmFieldClass::kDate), def("T", TkmFieldClass::kTime),
                  def("X", TkmFieldClass::kBlob), def("M", TkmFieldClass::kMemo)});
  // Time 3723000 ms is 1 h 2 min 3 s and exports as 01:02:03; the boolean exports as 1 and the
  // date as MM/DD/YYYY.
  m.SetRows({{TkmValue::Text("s"), TkmValue::Integer(3), TkmValue::Boolean(true), TkmValue::Date(kLeapDay),
              TkmValue::Time(3723000), TkmValue::Bytes("\x01"), TkmValue::Text("m")}});
  m.Open();
  TempDir dir;
  TExportRequest rq = Request(dir.File("g.csv"), TExportFormat::kCsv);
  ExportDataSet(&m, rq);
  // The blob is no text and is left out, here and in SCHEMA.INI.
  EXPECT_EQ(ReadAll(rq.fileName), "\"S\",\"I\",\"B\",\"D\",\"T\",\"M\"\r\n\"s\",3,1,02/29/2024,01:02:03,\"m\"\r\n");
  // SCHEMA.INI is written beside the CSV. Columns are numbered after the blob is dropped, so M is
  // Col6, and a Time field is declared DateTime. find is used because the file holds more than the
  // column lines; the message prints the whole file on failure.
  const std::string ini = ReadAll(dir.File("SCHEMA.INI"));
  EXPECT_NE(ini.find("Col1=S Text Width 10\r\nCol2=I Long\r\nCol3=B Bit\r\nCol4=D Date\r\nCol5=T DateTime\r\n"
                     "Col6=M Memo\r\n"),
            std::string::npos)
      << ini;
}

// The cases show the rules by example: dots and inner runs of blanks or other signs become one
// underscore, outer blanks and underscores go, letters outside ASCII stay, and an empty name stays
// empty.
TEST(ExportNames, SafeFileNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"orders.dbf", "orders_dbf"}, {"  a b  ", "a_b"}, {"_x__y_", "x_y"}, {"Ünï code", "Ünï_code"},
               {"", ""},           {"a+b=c", "a_b_c"}};
  for (const Case& c : cases) EXPECT_EQ(MakeSafeFileName(c.in), c.out) << c.in;
  // Anything that names a path, a drive or a server is refused with an exception rather than
  // rewritten.
  for (const char* bad : {"//server/x", "C:x", "a\\b", "a/b"})
    EXPECT_THROW(MakeSafeFileName(bad), ExbDataSetError) << bad;
  EXPECT_THROW(MakeSafeFileName("x.dé"), ExbDataSetError);
  // Only the last path component is lowered; the directory part keeps its case.
  EXPECT_EQ(LowerCaseFileName("/Data/Orders_DBF.CSV"), "/Data/orders_dbf.csv");
}

TEST(ExportNames, XmlNamesAreCheckedAndMadeSafe) {
  // Names starting with a digit or with xml gain a leading underscore, an empty name becomes one
  // underscore, each non-ASCII letter becomes one underscore, and a name already taken gets a
  // number, so the second A_B becomes A_B_2.
  EXPECT_EQ(SafeXmlNames({"NAME", "1ST", "A B", "xmlData", "", "Größe", "A_B"}),
            (std::vector<std::string>{"NAME", "_1ST", "A_B", "_xmlData", "_", "Gr__e", "A_B_2"}));
  std::string s;
  // With the third argument true, quotes and apostrophes are escaped too; the control byte 0x01
  // and the byte 0xFF, which is not UTF-8, each become the replacement character U+FFFD.
  AppendXmlEscaped(s, std::string("a\x01<\"'\xFF", 6), true);
  EXPECT_EQ(s, "a\xEF\xBF\xBD&lt;&quot;&apos;\xEF\xBF\xBD");
}

// Each check must throw ExbDataSetError with its own message; FAIL marks the case where no
// exception came.
TEST(ExportErrors, DataSetAndFileNameAreChecked) {
  TExportRequest rq;
  rq.fileName = "x.csv";
  try {
    ExportDataSet(nullptr, rq);
    FAIL();
  } catch (const ExbDataSetError& e) {
    EXPECT_STREQ(e.what(), "Data Set is not assigned");
  }
  TkmMemDataSet closed;
  try {
    ExportDataSet(&closed, rq);
    FAIL();
  } catch (const ExbDataSetError& e) {
    EXPECT_STREQ(e.what(), "Data Set is not active");
  }
  TkmMemDataSet m;
  TkmFieldDef d;
  d.name = "A";
  m.SetFieldDefs({d});
  m.Open();
  // A name made only of blanks counts as missing.
  rq.fileName = "   ";
  try {
    ExportDataSet(&m, rq);
    FAIL();
  } catch (const ExbDataSetError& e) {
    EXPECT_STREQ(e.what(), "File Name to write is missing");
  }
  rq.fileName = "/x.csv";
  // A field list naming a field the data set lacks is refused.
  rq.fields = {"NOPE"};
  EXPECT_THROW(ExportDataSet(&m, rq), ExbDataSetError);
}

}  // namespace
}  // namespace kelmora
