// Arbitrary bytes as a SCHEMA.INI file: every section named in it is read
// as the description of a text file, and the description then lays out a
// small text. Must never crash or throw.
#include <cstdint>
#include <string>

#include "exchange/import_text.h"
#include "exchange/schema_ini_reader.h"
#include "fuzz/import_fuzz_read.h"

using namespace kelmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The names of the sections it holds, plus one that is not there.
  std::vector<std::string> names = {"absent.csv"};
  for (size_t at = 0; (at = bytes.find('[', at)) != std::string::npos; ++at) {
    const size_t close = bytes.find(']', at);
    if (close == std::string::npos) break;
    names.push_back(bytes.substr(at + 1, close - at - 1));
  }
  for (const std::string& name : names) {
    const auto section = ParseSchemaIni(bytes, name);
    if (!section) continue;
    TkmSchemaSection schema = *section;
    if (schema.layout == TkmTextLayout::kUnknown || schema.layout == TkmTextLayout::kHtml) schema.layout = TkmTextLayout::kCsv;
    auto source = ReadDelimitedText("a,b,c\r\n1,2,3\r\n\"x\",2024-01-05,TRUE\r\n", schema);
    fuzz::ReadEveryValue(*source);
  }
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  return {
      "[orders.csv]\r\nColNameHeader=True\r\nCharacterSet=Unicode\r\nFormat=CSVDelimited\r\nDecimalSymbol=.\r\n"
      "MaxScanRows=64\r\nCol1=NAME Text Width 30\r\nCol2=QTY Long\r\nCol3=BORN Date\r\n",
      "[a.tab]\nFormat=Delimited(\nCol0=x\nCol4096=y Bit\nCol2=\"unterminated Double\n[b.txt]\nFormat=FixedLength\n"
      "Col1=A Text Width 99999999999\nCol2=B Long Width -5\n",
      "[x]\n[x]\nFormat=Delimited(|)\nColNameHeader=0\nCol1=\"\" Memo\n",
  };
}
