/*
 * Turns HTML text into a staged data set. Tables scans the whole text once for table, caption, tr,
 * td and th tags and keeps each cell as trimmed text made by CellText. ReadHtmlTable then picks
 * one table, names its columns and feeds its rows to the staged set. OpenHtmlFile reads the file
 * and its SCHEMA.INI section, decodes the bytes with that section's character set, and passes the
 * file's stem as the caption to prefer. Column types come only from the schema section; any column
 * beyond it is text.
 */
#include "exchange/import_html.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "engine/values/code_page.h"
#include "exchange/import_text.h"

namespace kelmora {

namespace {

// One parsed table: its caption and its rows of cell text; rows may differ in length.
struct HtmlTable {
  std::string caption;
  std::vector<std::vector<std::string>> rows;
  bool headerRow = false;  // the first row is all TH cells
};

// Cell text: tags dropped (a line break tag is a line break), entities
// resolved, blanks around the text removed. Inner white space stays as it
// is: the export writes a value's line breaks into its cell as they are.
std::string CellText(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<') {
      const size_t close = raw.find('>', i);
      if (close == std::string_view::npos) break;
      // Only up to three characters after '<' are looked at, enough to see a "br" prefix; every
      // other tag is dropped with its attributes, and an unclosed '<' ends the text there.
      const std::string tag = AsciiLower(raw.substr(i + 1, std::min<size_t>(close - i - 1, 3)));
      if (tag.rfind("br", 0) == 0) out += '\n';
      i = close;
      continue;
    }
    if (c == '&') {
      const size_t semi = raw.find(';', i);
      // An entity is tried only when its ';' is at most ten characters on; an unknown name, or a
      // code that parses to 0, leaves the '&' as plain text.
      if (semi != std::string_view::npos && semi - i <= 10) {
        const std::string ent = AsciiLower(raw.substr(i + 1, semi - i - 1));
        char32_t code = 0;
        if (ent == "amp") code = '&';
        else if (ent == "lt") code = '<';
        else if (ent == "gt") code = '>';
        else if (ent == "quot") code = '"';
        else if (ent == "apos") code = '\'';
        else if (ent == "nbsp") code = ' ';
        else if (ent.size() > 1 && ent[0] == '#') {
          // "&#65;" and "&#x41;" both give 65; a code above 0x10FFFF or in the surrogate range
          // becomes U+FFFD.
          const bool hex = ent[1] == 'x';
          code = static_cast<char32_t>(std::strtoul(ent.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10));
          if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
        }
        if (code != 0) {
          AppendUtf8(out, code);
          i = semi;
          continue;
        }
      }
    }
    out += c;
  }
  // Only spaces, tabs, CR and LF are trimmed, so a cell of blanks alone gives an empty string.
  const size_t first = out.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(" \t\r\n") - first + 1);
}

// Tags are found in the lowered copy, but cell and caption text is cut from html at the same
// offsets, keeping its case; this needs AsciiLower to keep every byte at its offset.
std::vector<HtmlTable> Tables(std::string_view html) {
  const std::string lower = AsciiLower(html);
  std::vector<HtmlTable> tables;
  size_t pos = 0;
  // Both point into tables; each is reset or reassigned right after any emplace_back that could
  // move what it points to.
  HtmlTable* table = nullptr;
  std::vector<std::string>* row = nullptr;
  bool allHeader = true;
  size_t cellStart = std::string::npos;  // text start of the open cell
  bool cellIsHeader = false;
  size_t captionStart = std::string::npos;
  // A cell's text runs from the end of its opening tag to the next td, th, tr or table tag, so
  // cells without a closing tag still count.
  auto closeCell = [&](size_t at) {
    if (cellStart == std::string::npos || !row) return;
    row->push_back(CellText(html.substr(cellStart, at - cellStart)));
    if (!cellIsHeader) allHeader = false;
    cellStart = std::string::npos;
  };
  auto closeRow = [&](size_t at) {
    closeCell(at);
    // Only the first row with cells sets headerRow (true when all its cells were TH); an empty row
    // is popped, so the next row is checked as the first again.
    if (row && table && table->rows.size() == 1 && !row->empty()) table->headerRow = allHeader;
    if (row && table && row->empty()) table->rows.pop_back();
    row = nullptr;
  };
  while ((pos = lower.find('<', pos)) != std::string::npos) {
    const size_t close = lower.find('>', pos);
    if (close == std::string::npos) break;
    // A comment is skipped whole; one that is never closed ends the scan.
    if (lower.compare(pos, 4, "<!--") == 0) {
      const size_t end = lower.find("-->", pos);
      pos = end == std::string::npos ? lower.size() : end + 3;
      continue;
    }
    size_t n = pos + 1;
    // The tag name is the run of letters and digits after "<" or "</": "<td class=x>" gives "td";
    // tags such as "tbody" are ignored.
    const bool end = n < lower.size() && lower[n] == '/';
    if (end) ++n;
    size_t stop = n;
    while (stop < close && std::isalnum(static_cast<unsigned char>(lower[stop]))) ++stop;
    const std::string tag = lower.substr(n, stop - n);
    // An inner <table> starts a new entry, and after any </table> cells are ignored until the next
    // <table>.
    if (tag == "table") {
      closeRow(pos);
      if (!end) {
        tables.emplace_back();
        table = &tables.back();
      } else {
        table = nullptr;
      }
    } else if (table && tag == "caption") {
      if (!end) captionStart = close + 1;
      else if (captionStart != std::string::npos) table->caption = CellText(html.substr(captionStart, pos - captionStart));
    } else if (table && tag == "tr") {
      closeRow(pos);
      if (!end) {
        table->rows.emplace_back();
        row = &table->rows.back();
        allHeader = true;
      }
    } else if (table && (tag == "td" || tag == "th")) {
      closeCell(pos);
      if (!end) {
        // A cell outside any tr opens a row itself.
        if (!row) {
          table->rows.emplace_back();
          row = &table->rows.back();
          allHeader = true;
        }
        cellStart = close + 1;
        cellIsHeader = tag == "th";
      }
    }
    pos = close + 1;
  }
  // Closes a cell and row left open when the text ends without their closing tags.
  closeRow(lower.size());
  return tables;
}

}  // namespace

// The caption match ignores case and is tried only for a non-empty caption; otherwise the first
// table is taken. With two schema columns, a widest row of three and header cells "Id", "Name",
// "Note", columns one and two keep their schema types under those names and a text column "Note"
// is added; with no header the third would be "F3".
std::unique_ptr<TkmStagedDataSet> ReadHtmlTable(std::string_view utf8, std::string_view caption,
                                                const TkmSchemaSection* schema) {
  auto out = std::make_unique<TkmStagedDataSet>();
  std::vector<HtmlTable> tables = Tables(utf8);
  if (tables.empty()) return out;
  const HtmlTable* chosen = &tables.front();
  for (const auto& t : tables)
    if (AsciiLower(t.caption) == AsciiLower(caption) && !caption.empty()) {
      chosen = &t;
      break;
    }
  size_t widest = 0;
  for (const auto& r : chosen->rows) widest = std::max(widest, r.size());
  std::vector<TkmStagedColumn> columns;
  if (schema) {
    columns = schema->columns;
    out->SetCellFormat({schema->decimalSymbol, false});
  }
  const bool header = chosen->headerRow && !chosen->rows.empty();
  for (size_t c = 0; c < std::max(widest, columns.size()); ++c) {
    std::string name = header && c < chosen->rows[0].size() ? chosen->rows[0][c] : std::string();
    if (c < columns.size()) {
      // The header row names what SCHEMA.INI types; its own names may have been cleaned.
      if (!name.empty()) columns[c].name = name;
      if (columns[c].name.empty()) columns[c].name = "F" + std::to_string(c + 1);
      continue;
    }
    if (name.empty()) name = "F" + std::to_string(c + 1);
    columns.push_back({name, TkmCellKind::kText, 0});
  }
  out->SetColumns(std::move(columns));
  for (size_t r = header ? 1 : 0; r < chosen->rows.size(); ++r) {
    // An empty row (an appended export leaves one between its parts) is no record.
    bool empty = true;
    // Rows shorter than the column list are passed as they are.
    for (const auto& cell : chosen->rows[r]) empty = empty && cell.empty();
    if (!empty) out->AddRow(chosen->rows[r]);
  }
  return out;
}

std::unique_ptr<TkmStagedDataSet> OpenHtmlFile(const std::string& file) {
  const std::string bytes = ReadWholeFile(file);
  auto schema = ReadSchemaIniFor(file);
  const std::string text = DecodeTextBytes(bytes, schema ? schema->characterSet : std::string());
  const std::string caption = std::filesystem::path(file).stem().string();
  auto out = ReadHtmlTable(text, caption, schema ? &*schema : nullptr);
  // Raised for a file with no table, and also when the chosen table has no cells and there is no
  // schema section.
  if (out->Columns().empty()) throw ExbDataSetError("The file " + file + " holds no table");
  return out;
}

}  // namespace kelmora
