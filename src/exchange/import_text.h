#pragma once
// Reading CSV, TAB and other delimited or fixed-width text files for
// import. The SCHEMA.INI section of the file (when its folder has one)
// says whether the first line holds the column names, the character set,
// the separator, the decimal symbol and the type of each column; without
// one the first line holds the names, the separator is guessed from it
// (TAB for .tab files) and every column is text, which the destination's
// fields then read as their own kind.

#include <memory>
#include <string>
#include <string_view>

#include "exchange/import_staged.h"
#include "exchange/schema_ini_reader.h"

namespace kelmora {

// Bytes of a text file as UTF-8: a byte order mark (UTF-8, UTF-16 in either
// order) decides, else characterSet ("Unicode" is UTF-16LE; "ANSI", "OEM",
// "UTF-8", "65001" or a code page number; empty: UTF-8 when the bytes are
// valid UTF-8, else the program's ANSI code page). Malformed UTF-16 and
// unknown code pages raise ExbDataSetError.
std::string DecodeTextBytes(std::string_view bytes, std::string_view characterSet);
// UTF-16 (little-endian unless bigEndian) to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);

// The rows of decoded text laid out as schema says (kCsv, kTab, kDelimited
// or kFixed); quoted cells may hold separators, doubled quotes and line
// breaks. Never fails on content: a ragged row gets empty cells.
std::unique_ptr<TkmStagedDataSet> ReadDelimitedText(std::string_view utf8, const TkmSchemaSection& schema);

// A text file with its SCHEMA.INI section, or the defaults when there is
// none (asTab: TAB separated; otherwise guessed from the first line between
// ",", ";" and TAB). Raises ExbDataSetError when the file cannot be read.
std::unique_ptr<TkmStagedDataSet> OpenTextFile(const std::string& file, bool asTab);

// The whole file; raises ExbDataSetError "Cannot read the file NAME: reason".
std::string ReadWholeFile(const std::string& file);

}  // namespace kelmora
