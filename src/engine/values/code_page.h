#pragma once
// Conversion between a code page's 8-bit text and UTF-8, and the per code
// page casing tables. Single-byte code pages go through 256-entry tables
// built once from iconv; the double-byte Asian pages go through iconv itself.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelmora {

// UTF-8, by its Windows number; no language driver names it, a .cpg file can.
inline constexpr int kUtf8CodePage = 65001;

struct TxbCodePageTable {
  int codePage = 0;
  bool known = false;       // the system can convert this code page
  bool singleByte = true;
  std::array<char32_t, 256> toUnicode{};  // 0xFFFD where a byte has no character
  std::array<uint8_t, 256> upper{};
  std::array<uint8_t, 256> lower{};
  std::array<bool, 256> alpha{};
};

// The table of a code page; code page 0 and unknown pages give identity
// casing of ASCII and known == false. The reference stays valid for the
// life of the program.
const TxbCodePageTable& CodePageTable(int codePage);

bool CodePageKnown(int codePage);
// An OEM code page is below 1250 and none of the Asian ANSI pages.
bool IsOemCodePage(int codePage);

// 8-bit text of codePage to UTF-8. Unknown code pages pass bytes below 0x80
// through and turn the others into U+FFFD.
std::string ToUtf8(std::string_view bytes, int codePage);
// UTF-8 to codePage; characters the page lacks become '?'.
std::string FromUtf8(std::string_view utf8, int codePage);
// Appends code point c as UTF-8.
void AppendUtf8(std::string& out, char32_t c);
// The code page a name gives, as GIS programs write it into a .cpg file
// ("1251", "CP1251", "Windows-1251", "UTF-8", "ISO-8859-1", "88591",
// "KOI8-R"); 0 for a name it does not know or the system cannot convert.
// ISO-8859-n is 28590 + n (28605 for part 15), KOI8-R 20866, KOI8-U 21866.
int CodePageOfName(std::string_view name);
// 8-bit text of one code page to another (through Unicode).
std::string ConvertCodePage(std::string_view bytes, int fromCodePage, int toCodePage);

}  // namespace kelmora
