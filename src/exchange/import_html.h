#pragma once
// Reading a table of an HTML file for import: the table whose caption is
// the file's name without extension (the caption the HTML export writes),
// else the first table of the file. A first row of header cells (TH) names
// the columns, else they are F1, F2, ...; the column types come from the
// file's SCHEMA.INI section when it has one (by position), else every
// column is text. Tags inside cells are dropped, entities resolved.

#include <memory>
#include <string>
#include <string_view>

#include "exchange/import_staged.h"
#include "exchange/schema_ini_reader.h"

namespace kelmora {

// caption: the table to prefer (compared without regard to case); schema:
// the column types, when known. Never fails on content: a file without a
// table gives a data set without columns.
std::unique_ptr<TkmStagedDataSet> ReadHtmlTable(std::string_view utf8, std::string_view caption,
                                                const TkmSchemaSection* schema);
// The file with its SCHEMA.INI section. Raises ExbDataSetError when it
// cannot be read or holds no table.
std::unique_ptr<TkmStagedDataSet> OpenHtmlFile(const std::string& file);

}  // namespace kelmora
