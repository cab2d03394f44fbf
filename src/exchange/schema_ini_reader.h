#pragma once
// The SCHEMA.INI section that describes one text or HTML file of a folder:
// header row, character set, layout, decimal symbol and the columns. The
// exporters write such a section beside every CSV, TAB and HTML file, and
// the XML converter beside its TAB file; other programs write them too.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/import_staged.h"

namespace kelmora {

enum class TkmTextLayout : uint8_t { kCsv, kTab, kDelimited, kFixed, kHtml, kUnknown };

struct TkmSchemaSection {
  bool colNameHeader = true;
  std::string characterSet;  // as written: "Unicode", "ANSI", "OEM", "UTF-8", a code page number, or empty
  TkmTextLayout layout = TkmTextLayout::kUnknown;
  char delimiter = ',';        // of kCsv and kDelimited
  char decimalSymbol = '.';
  // Col1, Col2, ... in number order; a column without a definition line is
  // text, its name empty (the reader names it from the header or F<n>).
  std::vector<TkmStagedColumn> columns;
  std::vector<int> fixedWidths;  // of kFixed layouts, per column
};

// The section named fileName (no folder; matched without regard to case) of
// the text of a SCHEMA.INI file; nullopt when there is none. Lines it does
// not know are ignored; a column type it does not know is read as text.
std::optional<TkmSchemaSection> ParseSchemaIni(std::string_view iniText, std::string_view fileName);
// The section for file from the SCHEMA.INI in its folder (the file name's
// case may differ); nullopt when there is no such file or section.
std::optional<TkmSchemaSection> ReadSchemaIniFor(const std::string& file);
// Where SCHEMA.INI of file's folder is, or would be written.
std::string SchemaIniPathFor(const std::string& file);

}  // namespace kelmora

namespace kelmora {

// Replaces the section of file (no folder in the section name) in the
// SCHEMA.INI of its folder with keys, keeping every other section; the
// file is rewritten beside itself and swapped in whole. Raises
// ExbDataSetError when it cannot be written.
void ReplaceSchemaSection(const std::string& file, const std::vector<std::pair<std::string, std::string>>& keys);

}  // namespace kelmora
