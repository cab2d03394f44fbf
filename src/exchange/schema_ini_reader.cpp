/*
 * Reads and rewrites SCHEMA.INI sections, the per-folder descriptions of text files.
 * ParseSchemaIni scans the INI text line by line for the section whose bracketed name equals the
 * file name, ignoring case. It fills a TkmSchemaSection from that section's keys and collects the
 * ColN lines; after the scan it turns them into columns in number order through ParseColumn,
 * NextWord and KindOfType. SchemaIniPathFor finds the INI beside a file, and ReadSchemaIniFor
 * loads it whole and parses it. ReplaceSchemaSection drops the file's section, appends a fresh
 * one, writes the result to a temporary file and renames it over the INI.
 */
#include "exchange/schema_ini_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelmora {

namespace {

// One word of a column line: a quoted name may hold blanks.
std::string_view NextWord(std::string_view& s) {
  // Consumes one word from the front of s and leaves s just after it; a blank or empty s gives an
  // empty word.
  s = TrimBlanks(s);
  if (s.empty()) return {};
  // A quoted word ends at the next quote; with no closing quote it takes the rest of the line and
  // s becomes empty.
  if (s.front() == '"') {
    const size_t end = s.find('"', 1);
    std::string_view word = s.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end + 1);
    return word;
  }
  size_t end = 0;
  while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
  std::string_view word = s.substr(0, end);
  s = s.substr(end);
  return word;
}

// The caller lowercases the type first; an unknown type, or an empty one when the line has no type
// word, falls back to text.
TkmCellKind KindOfType(const std::string& type) {
  if (type == "text" || type == "char") return TkmCellKind::kText;
  if (type == "memo" || type == "longchar") return TkmCellKind::kMemo;
  if (type == "long" || type == "integer" || type == "short" || type == "byte") return TkmCellKind::kInteger;
  if (type == "double" || type == "float" || type == "single") return TkmCellKind::kFloat;
  if (type == "currency") return TkmCellKind::kCurrency;
  if (type == "decimal" || type == "numeric") return TkmCellKind::kDecimal;
  if (type == "date") return TkmCellKind::kDate;
  if (type == "datetime") return TkmCellKind::kDateTime;
  if (type == "bit" || type == "boolean") return TkmCellKind::kBoolean;
  return TkmCellKind::kText;
}

// "NAME Text Width 30", "\"My Name\" Double", "AMOUNT Long Width 8" (fixed layouts).
void ParseColumn(std::string_view value, TkmStagedColumn& column, int& width) {
  column.name = std::string(NextWord(value));
  const std::string type = AsciiLower(NextWord(value));
  column.kind = KindOfType(type);
  width = 0;
  // Words after the type are scanned for "width" followed by its number; other words are skipped,
  // and a missing or non-numeric number gives 0 through atoi.
  while (!value.empty()) {
    const std::string word = AsciiLower(NextWord(value));
    if (word.empty()) break;
    if (word == "width") width = std::atoi(std::string(NextWord(value)).c_str());
  }
  // The clamp keeps a negative or huge width within 0..65535; the width goes back to the caller
  // for every kind but is stored on the column only for text.
  width = std::clamp(width, 0, 65535);
  if (column.kind == TkmCellKind::kText) column.width = width;
}

}  // namespace

std::optional<TkmSchemaSection> ParseSchemaIni(std::string_view iniText, std::string_view fileName) {
  const std::string wanted = AsciiLower(TrimBlanks(fileName));
  std::optional<TkmSchemaSection> out;
  bool inside = false;
  std::vector<std::pair<int, std::string>> colLines;
  size_t pos = 0;
  // A leading UTF-8 byte order mark is skipped so it cannot glue itself to the first section
  // header.
  if (iniText.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  // The <= bound lets a last line without a newline be read; pos then passes the end and the loop
  // stops.
  while (pos <= iniText.size()) {
    size_t end = iniText.find('\n', pos);
    if (end == std::string_view::npos) end = iniText.size();
    std::string_view line = TrimBlanks(iniText.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    // Only the first matching section is read: the next header seen while inside ends the scan, so
    // a later section of the same name is never looked at; a header without ']' never matches.
    if (line.front() == '[') {
      if (inside) break;  // the section ended
      const size_t close = line.find(']');
      inside = close != std::string_view::npos && AsciiLower(TrimBlanks(line.substr(1, close - 1))) == wanted;
      // Emplacing on the header gives a section of defaults even when no keys follow, so a present
      // but empty section yields a value rather than nullopt.
      if (inside) out.emplace();
      continue;
    }
    if (!inside) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = AsciiLower(TrimBlanks(line.substr(0, eq)));
    const std::string_view value = TrimBlanks(line.substr(eq + 1));
    const std::string lowerValue = AsciiLower(value);
    if (key == "colnameheader") {
      // Any value other than false, 0 or no, in any case, counts as true, an empty value included.
      out->colNameHeader = lowerValue != "false" && lowerValue != "0" && lowerValue != "no";
    } else if (key == "characterset") {
      out->characterSet = std::string(value);
    } else if (key == "format") {
      if (lowerValue == "csvdelimited") {
        out->layout = TkmTextLayout::kCsv;
        out->delimiter = ',';
      } else if (lowerValue == "tabdelimited") {
        out->layout = TkmTextLayout::kTab;
        out->delimiter = '\t';
      } else if (lowerValue.rfind("delimited(", 0) == 0 && value.size() >= 12 && value.back() == ')') {
        out->layout = TkmTextLayout::kDelimited;
        out->delimiter = value[10];
      } else if (lowerValue == "fixedlength") {
        out->layout = TkmTextLayout::kFixed;
      } else if (lowerValue == "html") {
        out->layout = TkmTextLayout::kHtml;
      }
    } else if (key == "decimalsymbol") {
      if (!value.empty()) out->decimalSymbol = value.front();
    } else if (key.size() > 3 && key.rfind("col", 0) == 0 &&
               std::all_of(key.begin() + 3, key.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      // Only keys of "col" plus digits reach here; numbers outside 1..4096 are dropped, which also
      // bounds the placeholder columns built below.
      const int n = std::atoi(key.c_str() + 3);
      if (n >= 1 && n <= 4096) colLines.emplace_back(n, std::string(value));
    }
  }
  if (!out) return out;
  // Columns are built after the scan, so Col lines may appear in any order within the section.
  std::sort(colLines.begin(), colLines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [n, text] : colLines) {
    if (static_cast<int>(out->columns.size()) >= n) continue;  // a repeated number: the first line counts
    // Gaps are filled up to n-1: Col1 and Col3 alone give three columns, the middle one nameless
    // text of width 0.
    while (static_cast<int>(out->columns.size()) < n - 1) {
      out->columns.push_back({"", TkmCellKind::kText, 0});  // named by the file's header, else F<n>
      out->fixedWidths.push_back(0);
    }
    TkmStagedColumn column;
    int width = 0;
    ParseColumn(text, column, width);
    // A line with no name word, such as "Col2=", yields the column F2.
    if (column.name.empty()) column.name = "F" + std::to_string(n);
    out->columns.push_back(std::move(column));
    out->fixedWidths.push_back(width);
  }
  return out;
}

// Searches file's folder, or the current one when file has none, for a name that lowercases to
// schema.ini, so an existing file keeps its own spelling. An unreadable folder yields no entries
// and the upper-case default path.
std::string SchemaIniPathFor(const std::string& file) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(file).parent_path();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (AsciiLower(name) == "schema.ini") return entry.path().string();
  }
  return (folder / "SCHEMA.INI").string();
}

std::optional<TkmSchemaSection> ReadSchemaIniFor(const std::string& file) {
  // Binary mode hands the bytes over unchanged; the section is looked up by the bare file name,
  // without its folder.
  std::ifstream in(SchemaIniPathFor(file), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return ParseSchemaIni(text.str(), std::filesystem::path(file).filename().string());
}

}  // namespace kelmora

namespace kelmora {

void ReplaceSchemaSection(const std::string& file, const std::vector<std::pair<std::string, std::string>>& keys) {
  namespace fs = std::filesystem;
  const std::string iniPath = SchemaIniPathFor(file);
  const std::string section = fs::path(file).filename().string();
  std::string old;
  {
    // A missing INI leaves old empty, so the file written holds only this section.
    std::ifstream in(iniPath, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      old = text.str();
    }
  }
  std::string out;
  bool skipping = false;
  size_t pos = 0;
  while (pos < old.size()) {
    size_t end = old.find('\n', pos);
    if (end == std::string::npos) end = old.size();
    const std::string_view raw = std::string_view(old).substr(pos, end - pos);
    pos = end + 1;
    // Headers are tested on the trimmed line, but the raw line is copied, keeping its spacing and
    // any carriage return.
    const std::string_view line = TrimBlanks(raw);
    if (!line.empty() && line.front() == '[') {
      const size_t close = line.find(']');
      // Every header sets skipping anew, so each section named like the file is dropped up to the
      // next header, while all other sections are copied.
      skipping = close != std::string_view::npos && AsciiLower(TrimBlanks(line.substr(1, close - 1))) == AsciiLower(section);
    }
    if (skipping) continue;
    out.append(raw);
    out += '\n';
  }
  // Blank lines at the end would pile up with every rewrite.
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  // After the trim the text ends in a visible character, so a line break is added before the new
  // header.
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  out += "[" + section + "]\r\n";
  // Keys are written in the order given, with no escaping or checking.
  for (const auto& [key, value] : keys) out += key + "=" + value + "\r\n";
  // Writing to a .new file first and then renaming it over the INI means a failed write leaves the
  // old INI as it was.
  const std::string temp = iniPath + ".new";
  {
    std::ofstream o(temp, std::ios::binary | std::ios::trunc);
    o << out;
    o.flush();
    if (!o) throw ExbDataSetError("Cannot write " + iniPath);
  }
  std::error_code ec;
  fs::rename(temp, iniPath, ec);
  // When the rename fails, the temporary file is removed before raising, so no .new file is left
  // behind.
  if (ec) {
    fs::remove(temp, ec);
    throw ExbDataSetError("Cannot write " + iniPath);
  }
}

}  // namespace kelmora
