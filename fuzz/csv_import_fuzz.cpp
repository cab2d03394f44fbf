// Arbitrary bytes as an import text file: decoded by every character set
// rule, split as CSV, TAB, ";"-delimited and fixed-width text, with and
// without a header line, and every cell read as every column type. Must
// never crash, hang or throw anything but a clean ExbDataSetError.
#include <cstdint>
#include <string>

#include "exchange/import_text.h"
#include "fuzz/import_fuzz_read.h"

using namespace kelmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const char* set : {"", "Unicode", "OEM", "UTF-8"}) {
    std::string text;
    try {
      text = DecodeTextBytes(bytes, set);
    } catch (const ExbDataSetError&) {
      continue;
    }
    struct Layout {
      TkmTextLayout layout;
      char delimiter;
      bool header;
    } layouts[] = {{TkmTextLayout::kCsv, ',', true}, {TkmTextLayout::kTab, '\t', false},
                   {TkmTextLayout::kDelimited, ';', true}, {TkmTextLayout::kFixed, 0, false}};
    for (const Layout& l : layouts) {
      TkmSchemaSection schema;
      schema.layout = l.layout;
      schema.delimiter = l.delimiter;
      schema.colNameHeader = l.header;
      // Every type, so that each cell meets every parser.
      for (int k = 0; k <= static_cast<int>(TkmCellKind::kBytes); ++k) {
        schema.columns.push_back({"C" + std::to_string(k), static_cast<TkmCellKind>(k), 0});
        schema.fixedWidths.push_back(k % 4 + 1);
      }
      auto source = ReadDelimitedText(text, schema);
      fuzz::ReadEveryValue(*source);
    }
  }
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  return {
      "\"NAME\",\"QTY\",\"BORN\"\r\n\"ann, jr\",12,01/02/2000\r\n\"say \"\"hi\"\"\",x,2024-02-30\r\n",
      std::string("\xFF\xFE\"\0A\0\"\0\t\0" "1\0\r\0\n\0", 16),
      "a;b\n\"open quote;1\n\n;;;;;\n1e999;-0.5;TRUE;20240105T10:20:30500\n",
      "\xEF\xBB\xBF" "12:00:00 PM,AAEC,ffz,9999999999999999999999,1,0\n",
      "fixed12345678901234567890\r\nshort\r\n",
  };
}
