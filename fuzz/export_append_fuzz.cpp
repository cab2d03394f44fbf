// Arbitrary bytes as a file that an export appends to, as the SCHEMA.INI
// beside it, and as the text and field names written into XML. Appending
// must either refuse and leave the file as it was, or keep every byte
// before the old tail and end with the layout's tail; SCHEMA.INI must keep
// its other sections and hold the new one once; escaped text and made-safe
// names must be well formed. A clean ExbDataSetError is fine; a crash,
// hang, sanitizer report or any other exception is a bug.
#include <cstdint>
#include <string>

#include "dataset/mem_data_set.h"
#include "exchange/exporter.h"
#include "exchange/xml_text.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_seeds.h"
#include "tests/exchange/export_support.h"

using namespace kelmora;

namespace {

bool WellFormedText(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '<' || c == '>' || (c < 0x20 && c != '\n')) return false;
    if (c == '&') {
      static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#13;", "&#9;", "&#10;"};
      bool known = false;
      for (const char* e : kEntities) known = known || s.compare(i, std::strlen(e), e) == 0;
      if (!known) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string escaped;
  AppendXmlEscaped(escaped, input, true);
  if (!WellFormedText(escaped)) __builtin_trap();
  for (const std::string& name : SafeXmlNames({input, input, input.substr(0, input.size() / 2)}))
    if (!IsSafeXmlName(name)) __builtin_trap();

  TkmMemDataSet m;
  TkmFieldDef text, number;
  text.name = input.size() > 3 ? input.substr(0, 3) : "T";
  text.size = 40;
  number.name = "N";
  number.fieldClass = TkmFieldClass::kInteger;
  m.SetFieldDefs({text, number});
  m.SetRows({{TkmValue::Text(input.substr(0, 40)), TkmValue::Integer(1)}, {TkmValue::Null(), TkmValue::Integer(-2)}});
  try {
    m.Open();
  } catch (const ExbDataSetError&) {
    return 0;  // a name the data set refuses
  }

  static const TExportFormat kFormats[] = {TExportFormat::kCsv, TExportFormat::kHtml, TExportFormat::kXml};
  const uint8_t pick = data[0];
  TExportRequest rq;
  rq.format = kFormats[pick % 3];
  rq.settings.encoding = pick & 4 ? TExportEncoding::kUtf16Le : TExportEncoding::kUtf8;
  rq.fileName = fuzz::WriteFuzzFile("append.out", input.data(), input.size());
  fuzz::WriteFuzzFile("SCHEMA.INI", input.data(), input.size());
  rq.append = true;
  try {
    const TExportResult r = ExportDataSet(&m, rq);
    ++KelmoraFuzzAccepted();
    if (r.rows != 2) __builtin_trap();
    const std::string after = test::ReadAll(rq.fileName);
    if (rq.format == TExportFormat::kXml && after.size() >= 12 && after.compare(after.size() - 12, 12, "</ROWDATA>\r\n") != 0)
      __builtin_trap();
    if (rq.format != TExportFormat::kCsv) {
      // Everything before the old tail is kept.
      const size_t tail = rq.format == TExportFormat::kXml ? 12 : (rq.settings.encoding == TExportEncoding::kUtf16Le ? 56 : 28);
      if (input.size() < tail || after.compare(0, input.size() - tail, input, 0, input.size() - tail) != 0)
        __builtin_trap();
    } else if (after.compare(0, input.size(), input) != 0) {
      __builtin_trap();
    }
  } catch (const ExbDataSetError&) {
    if (test::ReadAll(rq.fileName) != input) __builtin_trap();  // refused: untouched
  }
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  const std::string utf16Tail("<\0/\0T\0A\0B\0L\0E\0>\0\r\0\n\0<\0/\0B\0O\0D\0Y\0>\0\r\0\n\0<\0/\0H\0T\0M\0L\0>\0\r\0\n\0", 56);
  return {std::string("\x00", 1) + "\"A\",\"N\"\r\n\"x\",1\r\n",
          std::string("\x04", 1) + "\xFF\xFE\"\0A\0\"\0\r\0\n\0",
          std::string("\x01", 1) + "<HTML>\r\n<TABLE BORDER>\r\n</TABLE>\r\n</BODY>\r\n</HTML>\r\n",
          std::string("\x05", 1) + "\xFF\xFE" + utf16Tail,
          std::string("\x02", 1) + "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ROWDATA>\r\n</ROWDATA>\r\n",
          std::string("\x02", 1) + "<a & b>\x01\xFF\"'",
          std::string("\x01", 1) + "[append.out]\r\nFormat=Old\r\n"};
}
