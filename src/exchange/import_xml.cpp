/*
 * Turns XML import files into data. ConvertSimpleXml walks simple XML, makes one column per
 * element path that holds text, learns each column's type from all of its values, and returns TAB
 * text together with SCHEMA.INI keys. TXmlToTabFile::Convert writes these beside the XML file as
 * UTF-16LE, or keeps an existing TAB file that is at least as new. DetectXmlLayout looks only at
 * the root element. ReadDataPacketXml and ReadAdoXml take the column kinds from the document's own
 * metadata and fill a staged data set from the attributes of its row elements, setting the columns
 * at the first row.
 */
#include "exchange/import_xml.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "dataset/data_set.h"
#include "exchange/import_text.h"
#include "exchange/schema_ini_reader.h"
#include "exchange/xml_pull_parser.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"

namespace kelmora {

namespace {

// Empty text also counts as blank. Whitespace between elements therefore neither makes a column
// nor starts a row.
bool Blank(std::string_view s) {
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

// Counts code points by skipping continuation bytes, so "é" stored as two bytes counts 1 and Text
// Width is measured in characters.
size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// What one column of a simple XML file holds, learned from every value.
struct XmlColumn {
  std::string name;
  // The untrimmed length of the longest value in code points, with blank values included.
  size_t longest = 0;
  // Set by the first value that is not blank; a column holding only blanks stays Text.
  bool any = false;
  // Each flag starts true and stays false once a non-blank value fails its test; blank values
  // never clear a flag.
  bool allInteger = true, allFloat = true, allDateTime = true, allBoolean = true;
};

// The value of a time alone: the day of the Unix epoch, as the simple layout's readers expect.
bool XmlDateTime(std::string_view text, int32_t& day, int32_t& ms) {
  std::string s = std::string(TrimBlanks(text));
  if (!s.empty() && s.front() == 'T') s.erase(0, 1);
  // A full date and time counts only with a day above 0. Otherwise a text of at least eight
  // characters whose first colon is at index 2, such as "12:30:00", is read as a time and set on
  // the Unix epoch day.
  if (ParseDateTimeText(s, day, ms) && day > 0) return true;
  TkmStagedColumn time{"", TkmCellKind::kTime, 0};
  TkmValue v;
  if (s.size() >= 8 && s.find(':') == 2 && TryParseCell(time, s, {}, v) && !v.IsNull()) {
    day = static_cast<int32_t>(TxbDBFDate::kUnixEpochDay);
    ms = v.Milliseconds();
    return true;
  }
  return false;
}

void Learn(XmlColumn& column, std::string_view value) {
  const std::string s = std::string(TrimBlanks(value));
  column.longest = std::max(column.longest, Utf8Length(value));
  if (s.empty()) return;
  column.any = true;
  TkmValue v;
  const char decimal = EngineLocale().decimalSeparator;
  if (column.allInteger && !TryParseCell({"", TkmCellKind::kInteger, 0}, s, {'.'}, v)) column.allInteger = false;
  // An integer must parse and also contain no '.', ',', 'e' or 'E', so "1.0", "1,5" and "1e3" all
  // clear the flag whatever the parser accepts.
  if (column.allInteger && s.find_first_of(".,eE") != std::string::npos) column.allInteger = false;
  // Floats use the locale's decimal separator, unlike the integer test above.
  if (column.allFloat && !TryParseCell({"", TkmCellKind::kFloat, 0}, s, {decimal}, v)) column.allFloat = false;
  int32_t day = 0, ms = 0;
  if (column.allDateTime && !XmlDateTime(s, day, ms)) column.allDateTime = false;
  if (column.allBoolean && AsciiLower(s) != "true" && AsciiLower(s) != "false") column.allBoolean = false;
}

enum class XmlType { kText, kLong, kDouble, kDateTime, kBit, kMemo };

// The first flag still set wins, in this order: a column of "1" and "2" is Long although it would
// also pass as Double. A mixed column is Text up to 100 characters and Memo beyond that.
XmlType TypeOf(const XmlColumn& c) {
  if (!c.any) return XmlType::kText;
  if (c.allInteger) return XmlType::kLong;
  if (c.allFloat) return XmlType::kDouble;
  if (c.allDateTime) return XmlType::kDateTime;
  if (c.allBoolean) return XmlType::kBit;
  return c.longest <= 100 ? XmlType::kText : XmlType::kMemo;
}

// A cell of the TAB file: quoted when it holds what would split the line.
void AppendTabCell(std::string& out, std::string_view value) {
  // Only a tab, CR, LF or quote forces quoting; inner quotes are doubled, so a"b becomes "a""b".
  if (value.find_first_of("\t\r\n\"") == std::string_view::npos) {
    out.append(value);
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string TabValue(XmlType type, std::string_view raw) {
  const std::string s = std::string(TrimBlanks(raw));
  if (s.empty()) return {};
  TkmValue v;
  switch (type) {
    case XmlType::kLong:
      return TryParseCell({"", TkmCellKind::kInteger, 0}, s, {'.'}, v) ? v.AsText() : std::string();
    case XmlType::kDouble: {
      if (!TryParseCell({"", TkmCellKind::kFloat, 0}, s, {EngineLocale().decimalSeparator}, v)) return {};
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%.17g", v.AsFloat());
      // The shortest text that reads back the same.
      for (int p = 1; p <= 17; ++p) {
        char shorter[40];
        std::snprintf(shorter, sizeof shorter, "%.*g", p, v.AsFloat());
        if (std::strtod(shorter, nullptr) == v.AsFloat()) return shorter;
      }
      return buffer;
    }
    case XmlType::kDateTime: {
      int32_t day = 0, ms = 0;
      if (!XmlDateTime(s, day, ms)) return {};
      // The locale's date (widened to four-digit years) and time, as a reader of the file expects.
      return TxbDBFDate::DayToDisplay(day) + " " + FormatDateTimeText(day, ms, EngineLocale().timeFormat);
    }
    // Text, Bit and Memo cells keep the raw, untrimmed value.
    default: return std::string(raw);
  }
}

// UTF-8 to UTF-16LE with its byte order mark.
std::string Utf16LeWithBom(std::string_view utf8) {
  // Starts with the little-endian byte order mark, which matches the CharacterSet Unicode key of
  // the schema section.
  std::string out = "\xFF\xFE";
  out.reserve(utf8.size() * 2 + 2);
  auto put = [&](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    size_t n = 0;
    // The lead byte fixes how many continuation bytes follow (3, 2 or 1); a stray continuation
    // byte becomes U+FFFD by itself.
    if (c >= 0xF0) { cp = c & 0x07; n = 3; }
    else if (c >= 0xE0) { cp = c & 0x0F; n = 2; }
    else if (c >= 0xC0) { cp = c & 0x1F; n = 1; }
    else if (c >= 0x80) { cp = 0xFFFD; }
    // A sequence cut off by the end of the text takes the remaining bytes as its last character.
    if (i + n >= utf8.size() + (n ? 0 : 1)) { cp = 0xFFFD; n = utf8.size() - i - 1; }
    for (size_t k = 1; k <= n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n + 1;
    // Code points beyond U+FFFF become a surrogate pair: U+1F600 leaves 0xF600 after the
    // subtraction, which gives D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

void WriteFileWhole(const std::string& path, std::string_view bytes) {
  // The data is written to NAME.new and then renamed over the target, so the old file stays whole
  // until the new one is complete. A failed rename removes the temporary file.
  const std::string temp = path + ".new";
  {
    std::ofstream o(temp, std::ios::binary | std::ios::trunc);
    o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    o.flush();
    if (!o) throw ExbDataSetError("Cannot write the file " + path);
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw ExbDataSetError("Cannot write the file " + path + ": " + ec.message());
  }
}

}  // namespace

TkmSimpleXmlTable ConvertSimpleXml(std::string_view xmlBytes) {
  TkmXmlPullParser parser(xmlBytes, true);
  std::vector<XmlColumn> columns;
  std::map<std::string, size_t> byPath;  // lower-cased path -> column
  std::map<std::string, int> nameUses;   // lower-cased name -> times used
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  bool inRow = false;
  size_t rowDepth = 0;  // number of open elements inside a row's element; 0 until known
  for (TkmXmlPart part; (part = parser.Next()) != TkmXmlPart::kEnd;) {
    if (part == TkmXmlPart::kText || part == TkmXmlPart::kCData) {
      const auto& open = parser.Open();
      if (open.empty() || Blank(parser.Text())) continue;
      // The first non-blank text sets the row depth to one less than its open elements, at least
      // 1. For rows/row/name it is 2, so row is the row element.
      if (rowDepth == 0) rowDepth = open.size() - 1 == 0 ? 1 : open.size() - 1;
      std::string path;
      // Columns are keyed by the whole path, in lower case, so the same element name under
      // different parents gives separate columns.
      for (const auto& name : open) {
        if (!path.empty()) path += '_';
        path += name;
      }
      const std::string key = AsciiLower(path);
      auto it = byPath.find(key);
      if (it == byPath.end()) {
        std::string name = open.back();
        // From the second use on, a name gets its use count: name under row and name under
        // row/address become name and name2.
        const int uses = ++nameUses[AsciiLower(name)];
        if (uses > 1) name += std::to_string(uses);
        it = byPath.emplace(key, columns.size()).first;
        columns.push_back({name});
      }
      // A row grows only as far as the highest column it has met. Text that arrives in several
      // pieces, such as text followed by CDATA, is joined in one cell.
      if (row.size() <= it->second) row.resize(it->second + 1);
      row[it->second] += parser.Text();
      inRow = true;
    } else if (part == TkmXmlPart::kEndTag && rowDepth > 0 && parser.Open().size() == rowDepth) {
      if (inRow) rows.push_back(std::move(row));
      row.clear();
      inRow = false;
    }
  }
  // Text after the last row's end tag still makes a row.
  if (inRow) rows.push_back(std::move(row));
  for (const auto& r : rows)
    for (size_t c = 0; c < r.size(); ++c) Learn(columns[c], r[c]);

  TkmSimpleXmlTable out;
  out.schemaKeys = {{"ColNameHeader", "True"}, {"CharacterSet", "Unicode"}, {"Format", "TabDelimited"},
                    // The converter writes every number with a point, whatever the settings say.
                    {"DecimalSymbol", "."}, {"MaxScanRows", "64"}};
  std::vector<XmlType> types;
  for (size_t c = 0; c < columns.size(); ++c) {
    const XmlType type = TypeOf(columns[c]);
    types.push_back(type);
    std::string text;
    switch (type) {
      case XmlType::kLong: text = "Long"; break;
      case XmlType::kDouble: text = "Double"; break;
      case XmlType::kDateTime: text = "DateTime"; break;
      case XmlType::kBit: text = "Bit"; break;
      case XmlType::kMemo: text = "Memo"; break;
      case XmlType::kText: {
        const size_t len = columns[c].longest;
        // The width rounds the longest value up with a margin: 6 characters give 10, 7 give 20 and
        // 17 give 30. A column with no text gets 10.
        text = "Text Width " + std::to_string(len == 0 ? 10 : (len + 3) / 10 * 10 + 10);
        break;
      }
    }
    // Names with a space are quoted in the ColN key; the header line quotes every name.
    const bool quote = columns[c].name.find(' ') != std::string::npos;
    out.schemaKeys.emplace_back("Col" + std::to_string(c + 1),
                                (quote ? "\"" + columns[c].name + "\"" : columns[c].name) + " " + text);
    // Each header name and each cell is followed by a tab, so every line ends with a tab before CR
    // LF.
    out.tabText += '"' + columns[c].name + "\"\t";
  }
  out.tabText += "\r\n";
  for (const auto& r : rows) {
    for (size_t c = 0; c < columns.size(); ++c) {
      // Columns past the end of this row are written as empty cells.
      if (c < r.size()) AppendTabCell(out.tabText, TabValue(types[c], r[c]));
      out.tabText += '\t';
    }
    out.tabText += "\r\n";
  }
  return out;
}

std::string TXmlToTabFile::OutputNameFor(const std::string& input) {
  namespace fs = std::filesystem;
  // Only the file's own name changes: a folder called data.xml stays as it is.
  fs::path path(input);
  std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // The last extension becomes ".xml", and the first ".xml" of the name then becomes "_xml": data
  // with no extension gives data_xml.tab. The search always finds the ".xml" just appended.
  name = (dot == std::string::npos ? name : name.substr(0, dot)) + ".xml";
  const size_t xml = name.find(".xml");
  name.replace(xml, 4, "_xml");
  return (path.parent_path() / (name + ".tab")).string();
}

bool TXmlToTabFile::Convert() {
  namespace fs = std::filesystem;
  // Cleared first, so a reuse from an earlier call is not reported again.
  reused_ = false;
  std::error_code ec;
  if (input_.empty() || !fs::is_regular_file(input_, ec)) throw EXmlToTabFile("XML FileName is empty or file not found.");
  output_ = OutputNameFor(input_);
  // A TAB file made from an older state of the XML file would import stale rows.
  if (fs::exists(output_, ec)) {
    const auto tabTime = fs::last_write_time(output_, ec);
    const auto xmlTime = fs::last_write_time(input_, ec);
    // Reuse needs both modification times, a TAB file no older than the XML file, and a schema
    // section for it. Anything else rebuilds the section and the file.
    if (!ec && tabTime >= xmlTime && ReadSchemaIniFor(output_)) {
      reused_ = true;
      return true;
    }
  }
  const std::string bytes = ReadWholeFile(input_);
  const TkmSimpleXmlTable table = ConvertSimpleXml(bytes);
  ReplaceSchemaSection(output_, table.schemaKeys);
  WriteFileWhole(output_, Utf16LeWithBom(table.tabText));
  return fs::exists(output_, ec);
}

TkmXmlLayout DetectXmlLayout(std::string_view xmlBytes) {
  try {
    TkmXmlPullParser parser(xmlBytes, false);
    for (TkmXmlPart part; (part = parser.Next()) != TkmXmlPart::kEnd;) {
      // Only the first element, the root, decides the layout.
      if (part != TkmXmlPart::kStartTag && part != TkmXmlPart::kEmptyTag) continue;
      const std::string root = AsciiLower(XmlLocalName(parser.Name()));
      if (root == "datapacket") return TkmXmlLayout::kDataPacket;
      // An xml root means ADO only when one of its attributes has the rowset namespace as its
      // value. Any other root, a document with no element, or a parse error counts as simple.
      if (root == "xml") {
        for (const auto& [key, value] : parser.Attributes())
          if (value == "urn:schemas-microsoft-com:rowset") return TkmXmlLayout::kAdo;
      }
      return TkmXmlLayout::kSimple;
    }
  } catch (const EXmlParser&) {
  }
  return TkmXmlLayout::kSimple;
}

namespace {

// Types are compared in any letter case, and an unknown type reads as text. A money subtype turns
// r4 and r8 into currency, and a text or widetext subtype turns bin.hex into memo.
TkmCellKind DataPacketKind(const std::string& type, const std::string& subtype) {
  const std::string t = AsciiLower(type), sub = AsciiLower(subtype);
  if (t == "string" || t == "string.uni") return TkmCellKind::kText;
  if (t == "i1" || t == "i2" || t == "i4" || t == "i8" || t == "ui1" || t == "ui2" || t == "ui4" || t == "ui8")
    return TkmCellKind::kInteger;
  if (t == "r8" || t == "r4") return sub == "money" ? TkmCellKind::kCurrency : TkmCellKind::kFloat;
  if (t == "fixed" || t == "fixedfmt") return TkmCellKind::kDecimal;
  if (t == "boolean") return TkmCellKind::kBoolean;
  if (t == "date") return TkmCellKind::kDate;
  if (t == "time") return TkmCellKind::kTime;
  if (t == "datetime" || t == "sqldatetime") return TkmCellKind::kDateTime;
  if (t == "bin.hex") return sub == "text" || sub == "widetext" ? TkmCellKind::kMemo : TkmCellKind::kBytes;
  return TkmCellKind::kText;
}

TkmCellKind AdoKind(const std::string& type, const std::string& dbtype, bool isLong, int maxLength) {
  const std::string t = AsciiLower(type), db = AsciiLower(dbtype);
  // Currency is stored as an 8-byte integer of ten-thousandths but written as its decimal text.
  if (db == "currency") return TkmCellKind::kCurrency;
  // Memo when marked long or longer than 254: a maxLength of 255 gives Memo and 254 gives Text.
  if (t == "string" || t == "uuid" || t.empty()) return isLong || maxLength > 254 ? TkmCellKind::kMemo : TkmCellKind::kText;
  if (t == "int" || t == "i1" || t == "i2" || t == "i4" || t == "i8" || t == "ui1" || t == "ui2" || t == "ui4" ||
      t == "ui8")
    return TkmCellKind::kInteger;
  if (t == "number") return db == "currency" ? TkmCellKind::kCurrency : db == "numeric" || db == "decimal" ? TkmCellKind::kDecimal : TkmCellKind::kFloat;
  if (t == "float" || t == "r4" || t == "r8") return TkmCellKind::kFloat;
  if (t == "boolean") return TkmCellKind::kBoolean;
  if (t == "date") return TkmCellKind::kDate;
  if (t == "time") return TkmCellKind::kTime;
  if (t == "datetime" || t == "datetime.tz") return TkmCellKind::kDateTime;
  if (t == "bin.hex" || t == "bin.base64") return TkmCellKind::kBytes;
  return TkmCellKind::kText;
}

// Attribute by its local name, any prefix (or none) accepted.
std::string LocalAttribute(const TkmXmlPullParser& parser, std::string_view local) {
  // Returns the first attribute whose local name matches in any letter case, or an empty string
  // when none does.
  for (const auto& [key, value] : parser.Attributes())
    if (AsciiLower(XmlLocalName(key)) == AsciiLower(local)) return value;
  return {};
}

// Fills the data set's rows from row elements whose attributes are named by keys.
void AddAttributeRow(TkmStagedDataSet& out, const TkmXmlPullParser& parser, const std::vector<std::string>& keys,
                     std::vector<std::string>& cells) {
  // Columns that the row omits stay empty. Attribute names must equal the keys exactly, and
  // attributes without a column are ignored.
  cells.assign(keys.size(), std::string());
  for (const auto& [key, value] : parser.Attributes())
    for (size_t c = 0; c < keys.size(); ++c)
      if (keys[c] == key) cells[c] = value;
  out.AddRow(cells);
}

}  // namespace

std::unique_ptr<TkmStagedDataSet> ReadDataPacketXml(std::string_view xmlBytes) {
  TkmXmlPullParser parser(xmlBytes, false);
  auto out = std::make_unique<TkmStagedDataSet>();
  std::vector<TkmStagedColumn> columns;
  std::vector<std::string> keys, cells;
  bool sawPacket = false, columnsSet = false;
  for (TkmXmlPart part; (part = parser.Next()) != TkmXmlPart::kEnd;) {
    if (part != TkmXmlPart::kStartTag && part != TkmXmlPart::kEmptyTag) continue;
    const std::string name = AsciiLower(parser.Name());
    const auto& open = parser.Open();
    // The root is the only element seen with one element open, and it must be DATAPACKET in any
    // letter case.
    if (open.size() == 1) {
      if (name != "datapacket") throw EXmlParser("The XML file is no datapacket: its root is \"" + parser.Name() + "\".");
      sawPacket = true;
    } else if (name == "field" && open.size() == 4 && AsciiLower(open[1]) == "metadata") {
      TkmStagedColumn column;
      column.name = parser.Attribute("attrname");
      if (column.name.empty()) column.name = "F" + std::to_string(columns.size() + 1);
      column.kind = DataPacketKind(parser.Attribute("fieldtype"), parser.Attribute("SUBTYPE"));
      // Only text columns take a width, from WIDTH; a missing WIDTH gives 0.
      if (column.kind == TkmCellKind::kText) column.width = std::atoi(parser.Attribute("WIDTH").c_str());
      keys.push_back(parser.Attribute("attrname"));
      columns.push_back(std::move(column));
    } else if (name == "row" && open.size() == 3 && AsciiLower(open[1]) == "rowdata") {
      if (!columnsSet) {
        out->SetColumns(columns);
        columnsSet = true;
      }
      AddAttributeRow(*out, parser, keys, cells);
    }
  }
  if (!sawPacket) throw EXmlParser("The XML file is no datapacket.");
  if (!columnsSet) out->SetColumns(columns);
  return out;
}

std::unique_ptr<TkmStagedDataSet> ReadAdoXml(std::string_view xmlBytes) {
  TkmXmlPullParser parser(xmlBytes, false);
  auto out = std::make_unique<TkmStagedDataSet>();
  out->SetCellFormat({'.', true});
  std::vector<TkmStagedColumn> columns;
  std::vector<std::string> keys, cells;
  bool sawRoot = false, columnsSet = false, inAttribute = false;
  for (TkmXmlPart part; (part = parser.Next()) != TkmXmlPart::kEnd;) {
    // Tracked on end tags before the start-tag filter, so a datatype refines only the column whose
    // AttributeType is still open.
    if (part == TkmXmlPart::kEndTag && AsciiLower(XmlLocalName(parser.Name())) == "attributetype") inAttribute = false;
    if (part != TkmXmlPart::kStartTag && part != TkmXmlPart::kEmptyTag) continue;
    const std::string local = AsciiLower(XmlLocalName(parser.Name()));
    const auto& open = parser.Open();
    if (open.size() == 1) {
      if (local != "xml") throw EXmlParser("The XML file is no ADO recordset: its root is \"" + parser.Name() + "\".");
      sawRoot = true;
    } else if (local == "attributetype") {
      TkmStagedColumn column;
      const std::string key = parser.Attribute("name");
      // rs:name carries the field's own name when it is no valid XML name.
      std::string shown;
      for (const auto& [k, v] : parser.Attributes())
        if (k != "name" && AsciiLower(XmlLocalName(k)) == "name") shown = v;
      column.name = shown.empty() ? key : shown;
      if (column.name.empty()) column.name = "F" + std::to_string(columns.size() + 1);
      const std::string type = LocalAttribute(parser, "type");
      column.kind = AdoKind(type, LocalAttribute(parser, "dbtype"), LocalAttribute(parser, "long") == "true",
                            std::atoi(LocalAttribute(parser, "maxLength").c_str()));
      keys.push_back(key);
      columns.push_back(std::move(column));
      // An empty AttributeType element has no datatype child, so it never turns this on.
      inAttribute = part == TkmXmlPart::kStartTag;
    } else if (local == "datatype" && inAttribute && !columns.empty()) {
      const int maxLength = std::atoi(LocalAttribute(parser, "maxLength").c_str());
      columns.back().kind = AdoKind(LocalAttribute(parser, "type"), LocalAttribute(parser, "dbtype"),
                                    LocalAttribute(parser, "long") == "true", maxLength);
      // The datatype retypes the last column; a text column takes maxLength as its width.
      if (columns.back().kind == TkmCellKind::kText) columns.back().width = maxLength;
    } else if (local == "row" && open.size() >= 3) {
      if (!columnsSet) {
        out->SetColumns(columns);
        columnsSet = true;
      }
      AddAttributeRow(*out, parser, keys, cells);
    }
  }
  if (!sawRoot) throw EXmlParser("The XML file is no ADO recordset.");
  if (!columnsSet) out->SetColumns(columns);
  return out;
}

}  // namespace kelmora
