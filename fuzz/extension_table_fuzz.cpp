// Arbitrary bytes as the user's files about extensions: a Kelmora.ext
// exclusion list, the lines of [KelmoraExt] with a DbfExt2 value, and a
// connection file whose text names a provider. The list must come out
// sorted, unique and upper-case; the table must hold the built-in entries
// and one entry per line, unless it reported a problem with the lines;
// every file name must classify.
// A crash, hang, sanitizer report or exception is a bug.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/folder_listing.h"
#include "app/core/source_kinds.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_seeds.h"

using namespace kelmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::vector<std::string> list = ParseExtensionList(bytes);
  if (!std::is_sorted(list.begin(), list.end()) || std::adjacent_find(list.begin(), list.end()) != list.end())
    __builtin_trap();
  for (const std::string& ext : list)
    if (ext.empty() || ext[0] != '.' || ext != AsciiUpper(ext)) __builtin_trap();

  // Lines "alias=extension"; the first line is the DbfExt2 value.
  std::vector<std::pair<std::string, std::string>> aliases;
  std::string dbfExt2;
  size_t start = 0;
  for (bool first = true; start <= bytes.size(); first = false) {
    const size_t end = std::min(bytes.find('\n', start), bytes.size());
    const std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    if (first) {
      dbfExt2 = std::string(line);
      continue;
    }
    const size_t eq = line.find('=');
    aliases.emplace_back(std::string(line.substr(0, eq)), eq == std::string_view::npos ? "" : std::string(line.substr(eq + 1)));
  }
  const TkmExtensionTable table(aliases, dbfExt2);
  const size_t added = table.Entries().size() - BuiltInExtensions().size();
  if (table.Entries().size() < BuiltInExtensions().size() || added > aliases.size() ||
      (table.Problems().empty() && added != aliases.size()) || (!table.Problems().empty() && added == aliases.size()))
    __builtin_trap();
  for (const auto& [alias, target] : aliases) {
    const TkmFileKind kind = table.Classify("x." + alias);
    if (kind.entry >= static_cast<int>(table.Entries().size())) __builtin_trap();
    (void)table.ClassOf("x." + target);
  }

  const std::string udl = fuzz::WriteFuzzFile("conn.udl", data, size);
  (void)DatabaseClassOfFile(udl, table);
  ++KelmoraFuzzAccepted();
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  return {
      ".PX\r\n.mb\n; a comment\n.px\n",
      "~~~\nIB=GDB\nACCDB=MDB\nXLSX=XLS",
      "*.*\nDBX=DBF\nTSV=.tab\n=\n==\nIB=GDB\nib=fdb",
      "dat\nA B=MDB\n100%=%s%d\n",
      std::string("\xFF\xFE[\0o\0l\0e\0d\0b\0]\0\r\0\n\0P\0r\0o\0v\0i\0d\0e\0r\0=\0S\0Q\0L\0O\0L\0E\0D\0B\0", 48),
      "[ODBC]\r\nDRIVER=Firebird/InterBase(r) driver\r\n",
  };
}
