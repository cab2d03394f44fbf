/*
 * Builds, at test time, the Visual FoxPro table of every field type that the import tests fill,
 * and writes its rows by hand in each exchange layout: CSV or TAB text with a SCHEMA.INI section,
 * HTML, and three XML layouts. AllTypes gives the columns, MakeTable creates an empty table of
 * them, OpenTable opens it, FillTable appends SampleRows, and Contents renders any data set's rows
 * as comparable texts. The writers walk the data set from First to Eof and share ExportText,
 * SchemaType, XmlEscape, TimeText and the date helpers. The text and HTML writers each replace
 * SCHEMA.INI in the file's directory with their own single section.
 */
#pragma once
// Tables and files for the import tests, built at test time: a Visual
// FoxPro table of every field type, and the files the exporters write for
// its rows (text with SCHEMA.INI, HTML, the three XML layouts).

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dataset/value_text.h"
#include "dataset/xb_table.h"
#include "engine/table/table_builder.h"
#include "engine/values/dbf_date.h"
#include "tests/support/dbf_image.h"

namespace kelmora::test {

// A column of AllTypes: name, one-letter DBF type, length and decimal places as passed to the
// table builder.
struct Column {
  const char* name;
  char type;
  int length, decimals;
};

// C, N, F, D, L, M, I, T, Y, B: every type a Visual FoxPro table offers.
inline const std::vector<Column>& AllTypes() {
  // Built once on first call and returned by reference; the order fixes which index of each
  // SampleRows row fills which field.
  static const std::vector<Column> columns = {
      {"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"RATIO", 'F', 12, 4}, {"BORN", 'D', 8, 0},
      {"ACTIVE", 'L', 1, 0}, {"NOTES", 'M', 4, 0},  {"COUNT", 'I', 4, 0},  {"STAMP", 'T', 8, 0},
      {"PRICE", 'Y', 8, 4},  {"WEIGHT", 'B', 8, 3},
  };
  return columns;
}

inline std::string MakeTable(const TempDir& dir, const std::string& name, const std::vector<Column>& columns) {
  const std::string path = dir.File(name);
  // Build and then Finish are called before the path is returned; no records are added.
  std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(TCreateDbfType::VFP3, path);
  for (const Column& c : columns) b->AddField(c.name, c.type, c.length, c.decimals);
  b->Build();
  b->Finish();
  return path;
}

// Quiet mode is set before Open; readOnly defaults to false so FillTable can append.
inline void OpenTable(TxbTable& t, const TempDir& dir, const std::string& name, bool readOnly = false) {
  t.SetDatabaseName(dir.path());
  t.SetTableName(name);
  t.SetReadOnly(readOnly);
  t.SetQuiet(true);
  t.Open();
}

// Rows of the all-types table: values by column, nulls left empty.
inline std::vector<std::vector<TkmValue>> SampleRows() {
  const int32_t d1 = TxbDBFDate::FromYmd(1987, 6, 5), d2 = TxbDBFDate::FromYmd(2024, 2, 29);
  // Row one puts markup, an ampersand, a comma and a UTF-8 ë in NAME and CR LF plus a semicolon in
  // NOTES, to exercise every writer's quoting and escaping; its STAMP is 49507000 ms, 13:45:07.
  // Row two has negative numbers, a tab in a memo and a datetime at midnight. Row three leaves
  // most fields as default-constructed values.
  return {
      {TkmValue::Text("Zo\xC3\xAB & <Bros>, Ltd"), TkmValue::Decimal("1234.50"), TkmValue::Float(3.1416),
       TkmValue::Date(d1), TkmValue::Boolean(true), TkmValue::Text("first line\r\nsecond; line"),
       TkmValue::Integer(42), TkmValue::DateTime(d2, ((13 * 60 + 45) * 60 + 7) * 1000),
       TkmValue::Currency(123456), TkmValue::Float(2.5)},
      {TkmValue::Text("plain"), TkmValue::Decimal("-7.25"), TkmValue::Float(-0.5), TkmValue::Date(d2),
       TkmValue::Boolean(false), TkmValue::Text("tab\there"), TkmValue::Integer(-100000),
       TkmValue::DateTime(d1, 0), TkmValue::Currency(-5000), TkmValue::Float(1e-3)},
      {TkmValue::Text("blanks"), {}, {}, {}, TkmValue::Boolean(false), {}, TkmValue::Integer(0), {}, {}, {}},
  };
}

// Values go by position, so row[c] must match field c; null values are not set, leaving that field
// empty in the appended record. Post after each row commits it before the next Append.
inline void FillTable(TxbTable& t, const std::vector<std::vector<TkmValue>>& rows) {
  for (const auto& row : rows) {
    t.Append();
    for (size_t c = 0; c < row.size(); ++c)
      if (!row[c].IsNull()) t.Field(static_cast<int>(c)).SetValue(row[c]);
    t.Post();
  }
}

// Every record as texts of its values (text without trailing blanks), for comparing tables.
inline std::vector<std::vector<std::string>> Contents(TkmDataSet& t) {
  std::vector<std::vector<std::string>> out;
  for (t.First(); !t.Eof(); t.Next()) {
    std::vector<std::string> row;
    for (const auto& f : t.Fields()) {
      TkmValue v = f->Value();
      std::string s = v.AsText();
      // Numbers are printed with six decimals so that a Decimal, Float or Currency reading the
      // same amount compares equal across tables; Decimal "1234.50" becomes 1234.500000.
      if (v.IsNumeric() && !v.IsNull()) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.6f", v.AsFloat());
        s = buffer;
      }
      while (!s.empty() && s.back() == ' ') s.pop_back();
      // Each cell carries its field name, so a mismatch shows which field differs.
      row.push_back(f->Name() + "=" + s);
    }
    out.push_back(row);
  }
  return out;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  // Truncates the file and writes the bytes in binary mode, so no line ends are translated.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Prefixes the FF FE byte order mark and writes each character as one 16-bit unit, low byte first.
// A lead byte from 0xE0 starts a three-byte sequence and one from 0xC0 a two-byte one; the lead
// bits are masked and six bits added per following byte. For é (C3 A9): n = 1, cp = 0x03, then
// 0x03 << 6 | 0x29 = 0xE9, written as E9 00.
inline std::string Utf16Le(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    size_t n = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (n) cp = c & (n == 1 ? 0x1F : 0x0F);
    for (size_t k = 1; k <= n; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n + 1;
    out += static_cast<char>(cp & 0xFF);
    out += static_cast<char>(cp >> 8);
  }
  return out;
}

// Splits milliseconds into hours, minutes and seconds, dropping the rest: 49507000 gives 13, 45
// and 7, so 13:45:07.
inline std::string TimeText(int32_t ms) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
  return b;
}

// A value as the text and HTML exporters write it.
inline std::string ExportText(const TkmField& f, const TkmValue& v, bool quote) {
  // A null gives an empty cell for every field class, with no quotes even for text.
  if (v.IsNull()) return {};
  switch (f.FieldClass()) {
    case TkmFieldClass::kBoolean: return v.AsBoolean() ? "1" : "0";
    case TkmFieldClass::kDate: return TxbDBFDate::DayToDisplay(v.Day());
    case TkmFieldClass::kDateTime:
      // A datetime at midnight (zero milliseconds) prints the date alone, with no time part.
      return TxbDBFDate::DayToDisplay(v.Day()) + (v.Milliseconds() ? " " + TimeText(v.Milliseconds()) : "");
    case TkmFieldClass::kString:
    case TkmFieldClass::kMemo: {
      // Text and memo lose trailing blanks and, when quote is set (the CSV and TAB writer), are
      // wrapped in double quotes; the HTML writer passes false.
      std::string s = v.AsText();
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return quote ? "\"" + s + "\"" : s;
    }
    default: return v.AsText();
  }
}

// Maps a field class to the type word after the name in a SCHEMA.INI ColN line; any class not
// listed, floats and currency among them, becomes Double.
inline std::string SchemaType(const TkmField& f) {
  switch (f.FieldClass()) {
    case TkmFieldClass::kString: return "Text Width " + std::to_string(f.Size());
    case TkmFieldClass::kInteger:
    case TkmFieldClass::kSmallInt:
    case TkmFieldClass::kLargeInt: return "Long";
    case TkmFieldClass::kDate: return "Date";
    case TkmFieldClass::kDateTime: return "DateTime";
    case TkmFieldClass::kBoolean: return "Bit";
    case TkmFieldClass::kMemo: return "Memo";
    default: return "Double";
  }
}

// Escapes the five XML markup characters and also turns CR, LF and tab into character references,
// so such text survives in an attribute value.
inline std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c == '\'') out += "&apos;";
    else if (c == '\r') out += "&#13;";
    else if (c == '\n') out += "&#10;";
    else if (c == '\t') out += "&#9;";
    else out += c;
  }
  return out;
}

// The CSV or TAB file of a data set (UTF-16 with its SCHEMA.INI section).
inline void WriteTextExport(TkmDataSet& t, const std::string& path, char separator) {
  // The section name is the file name after the last slash; the header row is named and the
  // character set is Unicode, matching the UTF-16 file Utf16Le writes.
  std::string text, schema = "[" + path.substr(path.rfind('/') + 1) + "]\r\nColNameHeader=True\r\nCharacterSet=Unicode\r\n";
  // Tab and comma have named formats; any other separator is written as Delimited(x).
  schema += separator == '\t'  ? "Format=TabDelimited\r\n"
            : separator == ',' ? "Format=CSVDelimited\r\n"
                               : "Format=Delimited(" + std::string(1, separator) + ")\r\n";
  schema += "DecimalSymbol=.\r\nMaxScanRows=64\r\n";
  for (int c = 0; c < t.FieldCount(); ++c) {
    // Header names are always quoted; column lines are numbered from 1 in field order.
    text += (c ? std::string(1, separator) : "") + "\"" + t.Field(c).Name() + "\"";
    schema += "Col" + std::to_string(c + 1) + "=" + t.Field(c).Name() + " " + SchemaType(t.Field(c)) + "\r\n";
  }
  text += "\r\n";
  for (t.First(); !t.Eof(); t.Next()) {
    for (int c = 0; c < t.FieldCount(); ++c)
      text += (c ? std::string(1, separator) : "") + ExportText(t.Field(c), t.Field(c).Value(), true);
    text += "\r\n";
  }
  WriteBytes(path, Utf16Le(text));
  // SCHEMA.INI is written as plain bytes beside the data file, replacing any earlier one with just
  // this section.
  WriteBytes(path.substr(0, path.rfind('/')) + "/SCHEMA.INI", schema);
}

inline void WriteHtmlExport(TkmDataSet& t, const std::string& path, const std::string& caption) {
  std::string text = "<HTML>\r\n<HEAD>\r\n<META content=\"charset=Unicode\">\r\n<TITLE>" + caption +
                     "</TITLE>\r\n</HEAD>\r\n<BODY>\r\n<TABLE BORDER>\r\n<CAPTION>" + caption + "</CAPTION>\r\n<TR>\r\n";
  // ColNameHeader is False for HTML although the table writes a TH row of names.
  std::string schema = "[" + path.substr(path.rfind('/') + 1) +
                       "]\r\nColNameHeader=False\r\nCharacterSet=Unicode\r\nFormat=HTML\r\nDecimalSymbol=.\r\n";
  for (int c = 0; c < t.FieldCount(); ++c) {
    text += "<TH>" + t.Field(c).Name() + "</TH>\r\n";
    schema += "Col" + std::to_string(c + 1) + "=" + t.Field(c).Name() + " " + SchemaType(t.Field(c)) + "\r\n";
  }
  text += "</TR>\r\n";
  for (t.First(); !t.Eof(); t.Next()) {
    text += "<TR>\r\n";
    for (int c = 0; c < t.FieldCount(); ++c) {
      // XmlEscape turns CR, LF and tab into references; the loop below puts the raw characters
      // back, so a cell keeps its literal line breaks while markup characters stay escaped.
      std::string v = XmlEscape(ExportText(t.Field(c), t.Field(c).Value(), false));
      for (const char* raw : {"\r", "\n", "\t"}) {
        const std::string ref = raw[0] == '\r' ? "&#13;" : raw[0] == '\n' ? "&#10;" : "&#9;";
        // Each pass replaces the first reference left until none remains.
        for (size_t at; (at = v.find(ref)) != std::string::npos;) v.replace(at, ref.size(), raw);
      }
      text += "<TD ALIGN=LEFT>" + v + "</TD>\r\n";
    }
    text += "</TR>\r\n";
  }
  text += "</TABLE>\r\n</BODY>\r\n</HTML>\r\n";
  WriteBytes(path, Utf16Le(text));
  WriteBytes(path.substr(0, path.rfind('/')) + "/SCHEMA.INI", schema);
}

inline std::string IsoText(const TkmValue& v, bool time) {
  // The ISO date, a T and the time; with time false the time is 00:00:00, as in
  // 2024-02-29T00:00:00.
  std::string s = TxbDBFDate::DayToIso(v.Day()) + "T" + TimeText(time ? v.Milliseconds() : 0);
  return s;
}

inline void WriteSimpleXml(TkmDataSet& t, const std::string& path) {
  std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ROWDATA>\r\n";
  for (t.First(); !t.Eof(); t.Next()) {
    text += "  <ROW>\r\n";
    for (const auto& f : t.Fields()) {
      const TkmValue v = f->Value();
      // Null fields write no element, so the field is simply absent from that row.
      if (v.IsNull()) continue;
      std::string s;
      switch (f->FieldClass()) {
        case TkmFieldClass::kBoolean: s = v.AsBoolean() ? "TRUE" : "FALSE"; break;
        case TkmFieldClass::kDate: s = IsoText(v, false); break;
        case TkmFieldClass::kDateTime: s = IsoText(v, true); break;
        default: s = v.AsText();
      }
      while (!s.empty() && s.back() == ' ') s.pop_back();
      text += "    <" + f->Name() + ">" + XmlEscape(s) + "</" + f->Name() + ">\r\n";
    }
    text += "  </ROW>\r\n";
  }
  WriteBytes(path, text + "</ROWDATA>\r\n");
}

// The fieldtype attribute of a data packet FIELD: strings carry their width, memo is bin.hex with
// a Text subtype, currency r8 with a Money subtype, and any other class r8.
inline std::string DataPacketType(const TkmField& f) {
  switch (f.FieldClass()) {
    case TkmFieldClass::kString: return "fieldtype=\"string\" WIDTH=\"" + std::to_string(f.Size()) + "\"";
    case TkmFieldClass::kInteger:
    case TkmFieldClass::kLargeInt: return "fieldtype=\"i4\"";
    case TkmFieldClass::kBoolean: return "fieldtype=\"boolean\"";
    case TkmFieldClass::kDate: return "fieldtype=\"date\"";
    case TkmFieldClass::kDateTime: return "fieldtype=\"dateTime\"";
    case TkmFieldClass::kMemo: return "fieldtype=\"bin.hex\" SUBTYPE=\"Text\"";
    case TkmFieldClass::kCurrency: return "fieldtype=\"r8\" SUBTYPE=\"Money\"";
    default: return "fieldtype=\"r8\"";
  }
}

// Compact date from DayToText; with time it appends T, the time and three zero digits for
// milliseconds, so 13:45:07 becomes 13:45:07000.
inline std::string CompactDate(const TkmValue& v, bool time) {
  std::string d = TxbDBFDate::DayToText(v.Day());
  if (!time) return d;
  return d + "T" + TimeText(v.Milliseconds()) + "000";
}

inline void WriteDataPacket(TkmDataSet& t, const std::string& path) {
  // The packet is written on one line, with no line breaks between elements.
  std::string text = "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
  for (const auto& f : t.Fields()) text += "<FIELD attrname=\"" + f->Name() + "\" " + DataPacketType(*f) + "/>";
  text += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
  for (t.First(); !t.Eof(); t.Next()) {
    text += "<ROW";
    for (const auto& f : t.Fields()) {
      const TkmValue v = f->Value();
      if (v.IsNull()) continue;
      // Each non-null field becomes a ROW attribute named after the field: booleans as TRUE or
      // FALSE, dates and datetimes compact, anything else as AsText.
      std::string s = f->FieldClass() == TkmFieldClass::kBoolean ? (v.AsBoolean() ? "TRUE" : "FALSE")
                      : f->FieldClass() == TkmFieldClass::kDate  ? CompactDate(v, false)
                      : f->FieldClass() == TkmFieldClass::kDateTime ? CompactDate(v, true)
                                                                    : v.AsText();
      text += " " + f->Name() + "=\"" + XmlEscape(s) + "\"";
    }
    text += "/>";
  }
  WriteBytes(path, text + "</ROWDATA></DATAPACKET>");
}

inline void WriteAdoXml(TkmDataSet& t, const std::string& path) {
  std::string text =
      "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
      "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>\n<s:Schema id='RowsetSchema'>\n"
      "<s:ElementType name='row' content='eltOnly'>\n";
  // rs:number counts the attributes from 1 in field order.
  int n = 0;
  for (const auto& f : t.Fields()) {
    std::string type;
    switch (f->FieldClass()) {
      case TkmFieldClass::kString: type = "dt:type='string' dt:maxLength='" + std::to_string(f->Size()) + "'"; break;
      case TkmFieldClass::kInteger:
      case TkmFieldClass::kLargeInt: type = "dt:type='int' dt:maxLength='4'"; break;
      case TkmFieldClass::kBoolean: type = "dt:type='boolean'"; break;
      case TkmFieldClass::kDate: type = "dt:type='date'"; break;
      case TkmFieldClass::kDateTime: type = "dt:type='dateTime' rs:dbtype='timestamp'"; break;
      // A memo is declared a long string through rs:long.
      case TkmFieldClass::kMemo: type = "dt:type='string' dt:maxLength='2147483647' rs:long='true'"; break;
      case TkmFieldClass::kCurrency: type = "dt:type='number' rs:dbtype='currency'"; break;
      default: type = "dt:type='float'";
    }
    text += "<s:AttributeType name='" + f->Name() + "' rs:number='" + std::to_string(++n) + "' rs:nullable='true'>\n"
            "<s:datatype " + type + "/>\n</s:AttributeType>\n";
  }
  text += "<s:extends type='rs:rowbase'/>\n</s:ElementType>\n</s:Schema>\n<rs:data>\n";
  for (t.First(); !t.Eof(); t.Next()) {
    text += "<z:row";
    for (const auto& f : t.Fields()) {
      const TkmValue v = f->Value();
      if (v.IsNull()) continue;
      // Each non-null field becomes a single-quoted attribute of z:row: booleans as True or False,
      // dates as the ISO date alone, datetimes through IsoText.
      std::string s = f->FieldClass() == TkmFieldClass::kBoolean ? (v.AsBoolean() ? "True" : "False")
                      : f->FieldClass() == TkmFieldClass::kDate  ? TxbDBFDate::DayToIso(v.Day())
                      : f->FieldClass() == TkmFieldClass::kDateTime ? IsoText(v, true)
                                                                    : v.AsText();
      text += " " + f->Name() + "='" + XmlEscape(s) + "'";
    }
    text += "/>\n";
  }
  WriteBytes(path, text + "</rs:data>\n</xml>\n");
}

}  // namespace kelmora::test
