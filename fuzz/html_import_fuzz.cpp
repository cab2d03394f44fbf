// Arbitrary bytes as an HTML file to import a table from: decoded, its
// tables found, cells stripped of markup and entities, and read as text
// and as typed columns. Must never crash, hang or throw.
#include <cstdint>
#include <string>

#include "exchange/import_html.h"
#include "exchange/import_text.h"
#include "fuzz/import_fuzz_read.h"

using namespace kelmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = DecodeTextBytes(bytes, "UTF-8");
  auto plain = ReadHtmlTable(text, "orders", nullptr);
  fuzz::ReadEveryValue(*plain);
  TkmSchemaSection schema;
  schema.columns = {{"N", TkmCellKind::kInteger, 0}, {"D", TkmCellKind::kDateTime, 0}, {"", TkmCellKind::kFloat, 0}};
  auto typed = ReadHtmlTable(text, "", &schema);
  fuzz::ReadEveryValue(*typed);
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  return {
      "<HTML>\r\n<TABLE BORDER>\r\n<CAPTION>orders</CAPTION>\r\n<TR>\r\n<TH>N</TH>\r\n<TH>D</TH>\r\n</TR>\r\n<TR>\r\n"
      "<TD ALIGN=RIGHT>12</TD>\r\n<TD ALIGN=LEFT>01/05/2024 10:20:30</TD>\r\n</TR>\r\n</TABLE>\r\n</HTML>\r\n",
      "<table><tr><td>&#xFFFFFFFF;&#55296;&bogus;&amp</td><td><b>x<br>y</td></tr><tr><th>late</th></table><table>"
      "<caption>orders</caption><td>no row<!-- <td>hidden -->",
      "<TABLE><TR><TD>unclosed <TABLE><TR><TD>nested</TD></TR></TABLE> after</TD></TR>",
  };
}
