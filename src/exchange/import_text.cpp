/*
 * Reads delimited or fixed-width text files into a TkmStagedDataSet. OpenTextFile loads the raw
 * bytes and takes the file's SCHEMA.INI section when ReadSchemaIniFor finds one. It decodes the
 * bytes to UTF-8 through DecodeTextBytes and chooses a separator when the layout is unknown.
 * ReadDelimitedText then splits the text twice: the first pass finds the header and the widest
 * record to settle the columns, and the second adds the rows. Cells reach the data set as unparsed
 * text and become values only when they are read.
 */
#include "exchange/import_text.h"

#include <cerrno>
#include <deque>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/values/code_page.h"
#include "engine/values/locale.h"

namespace kelmora {

namespace {

// Checks structure only. The lead byte sets how many 10xxxxxx bytes follow, from 0 to 3. Stray
// continuation bytes and leads from 0xF8 give n 4 and fail, and so does a sequence cut off at the
// end.
bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    if (n == 4 || i + n >= s.size() + (n == 0 ? 1 : 0)) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// Calls row(cells) for every record of a delimited text.
template <typename Fn>
void ForEachRecord(std::string_view text, char delimiter, Fn&& row) {
  std::vector<std::string_view> cells;
  std::deque<std::string> quoted;  // storage of unescaped quoted cells, reused (a deque: cells keep views into it)
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    cells.clear();
    size_t used = 0;
    bool lineEnd = false;
    while (!lineEnd) {
      // A quoted cell is unescaped into reused storage, where "" becomes one quote. Line breaks
      // inside the quotes stay in the cell, so one record may span lines. Example: a,"b ""x""",c
      // gives a, b "x" and c.
      if (pos < n && text[pos] == '"') {
        if (quoted.size() <= used) quoted.emplace_back();
        std::string& cell = quoted[used++];
        cell.clear();
        ++pos;
        while (pos < n) {
          if (text[pos] == '"') {
            if (pos + 1 < n && text[pos + 1] == '"') {
              cell += '"';
              pos += 2;
              continue;
            }
            ++pos;
            break;
          }
          // Runs without quotes are copied in one piece; an unclosed quote takes the rest of the
          // text.
          const size_t next = text.find('"', pos);
          const size_t stop = next == std::string_view::npos ? n : next;
          cell.append(text.substr(pos, stop - pos));
          pos = stop;
        }
        // Text after the closing quote up to the separator belongs to the cell.
        while (pos < n && text[pos] != delimiter && text[pos] != '\n' && text[pos] != '\r') cell += text[pos++];
        cells.push_back(cell);
      } else {
        size_t stop = pos;
        while (stop < n && text[stop] != delimiter && text[stop] != '\n' && text[stop] != '\r') ++stop;
        // Unquoted cells are views into text itself, with no copy.
        cells.push_back(text.substr(pos, stop - pos));
        pos = stop;
      }
      if (pos >= n) {
        lineEnd = true;
      } else if (text[pos] == delimiter) {
        ++pos;
      } else {
        // CRLF, a lone CR and a lone LF each end one record.
        if (text[pos] == '\r') ++pos;
        if (pos < n && text[pos] == '\n') ++pos;
        lineEnd = true;
      }
    }
    // Blank lines (a trailing line break, an empty line) are no rows.
    if (cells.size() == 1 && cells[0].empty()) continue;
    // The views in cells last only until the next record, because the quoted storage is reused;
    // the callback must copy whatever it keeps.
    row(cells);
  }
}

template <typename Fn>
void ForEachFixedRecord(std::string_view text, const std::vector<int>& widths, Fn&& row) {
  std::vector<std::string_view> cells;
  size_t pos = 0;
  while (pos < text.size()) {
    // Lines split on LF with a trailing CR dropped, and empty lines are skipped.
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    cells.clear();
    // Widths count characters; UTF-8 sequences are kept whole.
    size_t at = 0;
    for (int w : widths) {
      size_t start = at;
      for (int k = 0; k < w && at < line.size(); ++k) {
        ++at;
        while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
      }
      // Every line gives one cell per width: a short line yields empty trailing cells, and text
      // past the last width is dropped.
      cells.push_back(line.substr(start, at - start));
    }
    row(cells);
  }
}

}  // namespace

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size() / 2 + bytes.size() / 8);
  // An odd final byte is ignored.
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]), b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return bigEndian ? (char32_t(a) << 8 | b) : (char32_t(b) << 8 | a);
  };
  for (size_t i = 0; i < units; ++i) {
    char32_t c = unit(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600. Unpaired surrogates become U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string DecodeTextBytes(std::string_view bytes, std::string_view characterSet) {
  // A byte order mark overrides the SCHEMA.INI character set and is removed.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return Utf16ToUtf8(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return Utf16ToUtf8(bytes.substr(2), true);
  const std::string set = AsciiLower(characterSet);
  // "unicode" means UTF-16 little-endian without a mark.
  if (set == "unicode") return Utf16ToUtf8(bytes, false);
  // Text named as UTF-8 is taken as it is, without validation.
  if (set == "utf-8" || set == "utf8" || set == "65001") return std::string(bytes);
  int codePage = 0;
  if (set == "ansi") codePage = EngineLocale().ansiCodePage;
  else if (set == "oem") codePage = EngineLocale().oemCodePage;
  else if (!set.empty() && set.find_first_not_of("0123456789") == std::string::npos) codePage = std::atoi(set.c_str());
  else if (!set.empty()) codePage = CodePageOfName(set);
  // With no set, valid UTF-8 is kept; otherwise the bytes are read in the locale's ANSI code page.
  if (set.empty()) {
    if (ValidUtf8(bytes)) return std::string(bytes);
    codePage = EngineLocale().ansiCodePage;
  }
  // The error names the set as the schema wrote it.
  if (!CodePageKnown(codePage)) throw ExbDataSetError("Unknown character set \"" + std::string(characterSet) + "\"");
  return ToUtf8(bytes, codePage);
}

std::unique_ptr<TkmStagedDataSet> ReadDelimitedText(std::string_view text, const TkmSchemaSection& schema) {
  auto out = std::make_unique<TkmStagedDataSet>();
  // The decimal symbol comes from the schema, and bytes columns in text files are never
  // hexadecimal.
  out->SetCellFormat({schema.decimalSymbol, false});
  std::vector<TkmStagedColumn> columns = schema.columns;
  const bool fixed = schema.layout == TkmTextLayout::kFixed;
  // The tab layout forces a tab delimiter, whatever the schema says.
  const char delimiter = schema.layout == TkmTextLayout::kTab ? '\t' : schema.delimiter;
  auto each = [&](auto&& fn) {
    if (fixed) ForEachFixedRecord(text, schema.fixedWidths, fn);
    else ForEachRecord(text, delimiter, fn);
  };
  // The widest record decides how many columns there are beyond the described ones.
  size_t widest = 0;
  std::vector<std::string> header;
  bool first = true;
  each([&](const std::vector<std::string_view>& cells) {
    if (first && schema.colNameHeader) header.assign(cells.begin(), cells.end());
    first = false;
    widest = std::max(widest, cells.size());
  });
  // A separator closing every line (the XML converter writes one) adds no column.
  if (!header.empty() && header.back().empty() && header.size() > columns.size()) {
    header.pop_back();
    if (widest > header.size()) widest = std::max(header.size(), columns.size());
  }
  for (size_t c = 0; c < columns.size(); ++c)
    if (columns[c].name.empty()) columns[c].name = c < header.size() && !header[c].empty() ? header[c] : "F" + std::to_string(c + 1);
  // Columns beyond the schema become text columns of measured width, and their header names lose
  // trailing spaces.
  for (size_t c = columns.size(); c < widest; ++c) {
    std::string name = c < header.size() ? header[c] : std::string();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) name = "F" + std::to_string(c + 1);
    columns.push_back({name, TkmCellKind::kText, 0});
  }
  out->SetColumns(std::move(columns));
  first = true;
  each([&](const std::vector<std::string_view>& cells) {
    // The second pass skips the header record and adds the rest; AddRow pads short rows with empty
    // cells and drops extra ones.
    if (first && schema.colNameHeader) {
      first = false;
      return;
    }
    first = false;
    out->AddRow(cells);
  });
  return out;
}

std::string ReadWholeFile(const std::string& file) {
  // Binary mode keeps CR bytes and multi-byte encodings intact for decoding.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ExbDataSetError("Cannot read the file " + file + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw ExbDataSetError("Cannot read the file " + file);
  return std::move(text).str();
}

std::unique_ptr<TkmStagedDataSet> OpenTextFile(const std::string& file, bool asTab) {
  const std::string bytes = ReadWholeFile(file);
  TkmSchemaSection schema;
  if (auto found = ReadSchemaIniFor(file)) schema = *found;
  const std::string text = DecodeTextBytes(bytes, schema.characterSet);
  // The HTML layout is refused here, after decoding.
  if (schema.layout == TkmTextLayout::kHtml) throw ExbDataSetError("SCHEMA.INI describes " + file + " as HTML");
  if (schema.layout == TkmTextLayout::kUnknown) {
    if (asTab) {
      schema.layout = TkmTextLayout::kTab;
      schema.delimiter = '\t';
    } else {
      // The separator the first line uses most, outside quotes.
      const std::string_view line = std::string_view(text).substr(0, text.find('\n'));
      size_t counts[3] = {};
      const char candidates[3] = {',', ';', '\t'};
      bool quoted = false;
      for (char c : line) {
        if (c == '"') quoted = !quoted;
        for (int k = 0; k < 3; ++k)
          if (!quoted && c == candidates[k]) ++counts[k];
      }
      // Example: the first line a;b;"c,d" counts 2 semicolons and no comma, because that comma is
      // quoted. Ties go to the earlier candidate, so a line with no separator gives a comma.
      int best = 0;
      for (int k = 1; k < 3; ++k)
        if (counts[k] > counts[best]) best = k;
      schema.layout = TkmTextLayout::kDelimited;
      schema.delimiter = candidates[best];
    }
  }
  return ReadDelimitedText(text, schema);
}

}  // namespace kelmora
