/*
 * Builds, on first use, one conversion and casing table per code page from iconv and keeps it for
 * the program's life. ToUtf8, FromUtf8 and ConvertCodePage read those tables for single-byte pages
 * and hand double-byte pages and UTF-8 to iconv directly. Letter tests and casing for bytes from
 * 0x80 come from the C.UTF-8 locale, applied to each byte's Unicode character and mapped back into
 * the same page. CodePageOfName turns page names into numbers, accepting only pages the table
 * builder could open.
 */
#include "engine/values/code_page.h"

#include <iconv.h>
#include <cerrno>
#include <locale.h>
#include <wctype.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace kelmora {
namespace {

// Maps a Windows page number to an iconv_open name: a few pages by name, 28591 to 28599 to
// ISO-8859-1 to -9 (28595 gives ISO-8859-5), and any other number to "CP" plus the number, so 1251
// gives CP1251.
std::string IconvName(int cp) {
  switch (cp) {
    case 10000: return "MACINTOSH";
    case 10007: return "MAC-CYRILLIC";
    case 10029: return "MAC-CENTRALEUROPE";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28605: return "ISO-8859-15";
    case kUtf8CodePage: return "UTF-8";
    default:
      if (cp > 28590 && cp < 28600) return "ISO-8859-" + std::to_string(cp - 28590);
      return "CP" + std::to_string(cp);
  }
}

// Pages whose characters take more than one byte go through iconv itself.
bool IsDoubleByte(int cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950 || cp == kUtf8CodePage; }

// "ISO-8859-5", "ISO8859_5", "8859-5" and the "88595" of some GIS programs.
int IsoPartOf(std::string_view s) {
  // CodePageOfName removes dashes first, so "ISO-8859-5" arrives as "ISO88595". After the optional
  // ISO prefix, 8859 must follow and the remaining digits are the part; a rest that is empty, has
  // a non-digit or exceeds 16 gives 0, meaning no ISO name.
  if (s.substr(0, 3) == "ISO") s.remove_prefix(3);
  if (s.substr(0, 4) != "8859") return 0;
  s.remove_prefix(4);
  int part = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9') part = part * 10 + (c - '0');
    else return 0;
    if (part > 16) return 0;
  }
  return part;
}

locale_t Utf8Ctype() {
  // Created once; it is null when the system lacks C.UTF-8, and BuildTable then keeps ASCII-only
  // casing.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char32_t DecodeOne(iconv_t cd, unsigned char byte) {
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* pin = in;
  char* pout = out;
  size_t inLeft = 1, outLeft = sizeof out;
  // Resetting the shift state decodes each byte alone; a byte counts as a character only when
  // exactly one 4-byte UTF-32LE unit comes out (outLeft falls from 8 to 4).
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &pin, &inLeft, &pout, &outLeft) == static_cast<size_t>(-1) || outLeft != 4)
    return 0xFFFD;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(out[i])) << (8 * i);
  return v;
}

std::unique_ptr<TxbCodePageTable> BuildTable(int cp) {
  auto t = std::make_unique<TxbCodePageTable>();
  t->codePage = cp;
  for (int i = 0; i < 256; ++i) {
    // Every page starts from these defaults: ASCII maps to itself with ASCII casing and bytes from
    // 0x80 have no character. Page 0, negative numbers and pages iconv cannot open keep them with
    // known false; double-byte pages keep them too, since they convert through IconvConvert.
    t->toUnicode[i] = i < 0x80 ? char32_t(i) : char32_t(0xFFFD);
    t->upper[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    t->lower[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    t->alpha[i] = (i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z');
  }
  if (cp <= 0) return t;
  iconv_t cd = iconv_open("UTF-32LE", IconvName(cp).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return t;
  t->known = true;
  t->singleByte = !IsDoubleByte(cp);
  if (t->singleByte) {
    for (int i = 0x80; i < 256; ++i) t->toUnicode[i] = DecodeOne(cd, static_cast<unsigned char>(i));
    // Casing: map through Unicode and back, keeping only mappings that land
    // on a character of the same code page.
    std::unordered_map<char32_t, uint8_t> back;
    // Walking down from 255 lets the lowest byte win when two bytes decode to the same character,
    // because later assignments overwrite earlier ones.
    for (int i = 255; i >= 0; --i)
      if (t->toUnicode[i] != 0xFFFD) back[t->toUnicode[i]] = static_cast<uint8_t>(i);
    locale_t loc = Utf8Ctype();
    if (loc) {
      // A byte whose upper or lower case character has no byte in this page keeps itself, so
      // casing never leaves the page.
      for (int i = 0x80; i < 256; ++i) {
        char32_t u = t->toUnicode[i];
        if (u == 0xFFFD) continue;
        t->alpha[i] = iswalpha_l(static_cast<wint_t>(u), loc) != 0;
        auto up = back.find(static_cast<char32_t>(towupper_l(static_cast<wint_t>(u), loc)));
        if (up != back.end()) t->upper[i] = up->second;
        auto lo = back.find(static_cast<char32_t>(towlower_l(static_cast<wint_t>(u), loc)));
        if (lo != back.end()) t->lower[i] = lo->second;
      }
    }
  }
  iconv_close(cd);
  return t;
}

// Next code point of UTF-8 text; malformed bytes give U+FFFD and advance one.
char32_t NextUtf8(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Counts continuation bytes from the lead byte's top bits: 110xxxxx gives 1, 1110xxxx 2,
  // 11110xxx 3, anything else -1. For C3 A9, extra is 1, the payload mask 0x3F >> 1 keeps 0x03,
  // and the result is (0x03 << 6) | 0x29 = U+00E9.
  int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (extra == 0) {
    ++i;
    return c;
  }
  if (extra < 0 || i + extra >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t v = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char n = static_cast<unsigned char>(s[i + k]);
    if ((n & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    v = (v << 6) | (n & 0x3F);
  }
  i += extra + 1;
  return v;
}

std::string IconvConvert(std::string_view in, const std::string& to, const std::string& from) {
  // The //TRANSLIT suffix asks glibc's iconv to approximate characters the target lacks; if a name
  // cannot be opened the input comes back unchanged.
  iconv_t cd = iconv_open((to + "//TRANSLIT").c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  // Four output bytes per input byte plus slack; if iconv still runs out (E2BIG) the text
  // converted so far is kept and the rest dropped.
  out.resize(in.size() * 4 + 8);
  char* pin = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* pout = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &pin, &inLeft, &pout, &outLeft) == static_cast<size_t>(-1)) {
      if (errno == E2BIG) break;
      // Unconvertible or truncated sequence: one '?' for the byte, go on.
      if (outLeft == 0) break;
      *pout++ = '?';
      --outLeft;
      ++pin;
      --inLeft;
    }
  }
  out.resize(out.size() - outLeft);
  iconv_close(cd);
  return out;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

const TxbCodePageTable& CodePageTable(int codePage) {
  static std::mutex mu;
  static std::map<int, std::unique_ptr<TxbCodePageTable>> tables;
  std::lock_guard<std::mutex> lock(mu);
  // Built under the mutex on first request and never freed, which keeps the returned reference
  // valid; pages that failed to open are cached as unknown too, so iconv_open is not retried for
  // them.
  auto& slot = tables[codePage];
  if (!slot) slot = BuildTable(codePage);
  return *slot;
}

bool CodePageKnown(int codePage) { return CodePageTable(codePage).known; }

bool IsOemCodePage(int cp) {
  // Any page from 1 to 1249 except 874 and the four Asian pages: 866 is OEM, 1251 and 932 are not.
  return cp > 0 && cp < 1250 && cp != 874 && cp != 932 && cp != 936 && cp != 949 && cp != 950;
}

std::string ToUtf8(std::string_view bytes, int codePage) {
  const TxbCodePageTable& t = CodePageTable(codePage);
  if (t.known && !t.singleByte) return IconvConvert(bytes, "UTF-8", IconvName(codePage));
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (unsigned char c : bytes) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      AppendUtf8(out, t.toUnicode[c]);
  }
  return out;
}

std::string FromUtf8(std::string_view utf8, int codePage) {
  const TxbCodePageTable& t = CodePageTable(codePage);
  if (t.known && !t.singleByte) return IconvConvert(utf8, IconvName(codePage), "UTF-8");
  static std::mutex mu;
  // Reverse maps per page, built lazily under their own mutex from bytes 0x80 to 255, lowest byte
  // winning duplicates. The pointer stays valid after unlocking because std::map never moves its
  // elements.
  static std::map<int, std::unordered_map<char32_t, uint8_t>> backs;
  const std::unordered_map<char32_t, uint8_t>* back;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto& b = backs[codePage];
    if (b.empty())
      for (int i = 255; i >= 0x80; --i)
        if (t.toUnicode[i] != 0xFFFD) b[t.toUnicode[i]] = static_cast<uint8_t>(i);
    back = &b;
  }
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = NextUtf8(utf8, i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    auto it = back->find(c);
    // U+FFFD is never in the map, so malformed UTF-8 and bytes the source page lacked come out as
    // '?'.
    out.push_back(it == back->end() ? '?' : static_cast<char>(it->second));
  }
  return out;
}

int CodePageOfName(std::string_view name) {
  // Upper case, without blanks, dashes and underscores: "cp 1251",
  // "Windows-1251" and "ISO_8859-1" compare as CP1251, WINDOWS1251, ISO88591.
  std::string s;
  for (char c : name) {
    if (c == ' ' || c == '-' || c == '_' || c == '\t' || c == '\r' || c == '\n') continue;
    s.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  }
  std::string_view v = s;
  if (v == "UTF8" || v == "65001") return kUtf8CodePage;
  if (v == "KOI8R") return 20866;
  if (v == "KOI8U") return 21866;
  // Part 15 gives 28605, parts 1 to 9 give 28590 plus the part, parts 10 to 14 and 16 give 0;
  // "88591" gives 28591.
  if (int part = IsoPartOf(v)) return part == 15 ? 28605 : part < 10 ? 28590 + part : 0;
  // Only the first matching prefix is removed: "Windows-1251" is WINDOWS1251 here and leaves 1251.
  for (std::string_view prefix : {"WINDOWS", "ANSI", "OEM", "IBM", "CP"}) {
    if (v.substr(0, prefix.size()) == prefix) {
      v.remove_prefix(prefix.size());
      break;
    }
  }
  if (v.empty() || v.size() > 5) return 0;
  int cp = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    cp = cp * 10 + (c - '0');
  }
  // The check builds and caches that page's table, so only pages iconv can open are returned.
  return cp > 0 && CodePageKnown(cp) ? cp : 0;
}

std::string ConvertCodePage(std::string_view bytes, int fromCodePage, int toCodePage) {
  // Equal pages return the bytes unchanged; otherwise single-byte pages pass through Unicode, so a
  // byte without a character in the source, or a character missing from the target, becomes '?'.
  if (fromCodePage == toCodePage) return std::string(bytes);
  return FromUtf8(ToUtf8(bytes, fromCodePage), toCodePage);
}

}  // namespace kelmora
