// Escaping of XML values and safe XML names.
#include "exchange/xml_text.h"

#include <set>

namespace kelmora {

namespace {

// Length of the valid UTF-8 sequence at s[i] (0 when malformed) and its code point.
size_t Utf8Sequence(std::string_view s, size_t i, char32_t& cp) {
  // Lead bytes 0xC0 and 0xC1 fall through to 0, since they only start overlong two-byte forms;
  // 0xC3 then 0xA9 gives (0x03 << 6) | 0x29 = 0xE9, length 2.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (c < 0x80) return cp = c, 1;
  if (c >= 0xC2 && c < 0xE0 && cont(1)) return cp = (c & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu), 2;
  if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
    cp = (c & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
    // Three-byte forms below 0x800 are overlong, and those in 0xD800..0xDFFF are surrogates: both
    // count as malformed.
    return cp < 0x800 || (cp >= 0xD800 && cp < 0xE000) ? 0 : 3;
  }
  if (c >= 0xF0 && c < 0xF5 && cont(1) && cont(2) && cont(3)) {
    cp = (c & 0x07u) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 | (s[i + 3] & 0x3Fu);
    // Lead byte 0xF4 can still encode past 0x10FFFF, so the range check rejects those as well as
    // overlong forms.
    return cp < 0x10000 || cp > 0x10FFFF ? 0 : 4;
  }
  return 0;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// Valid bytes are not copied one by one: plain marks the start of the pending run, and flush
// copies it just before each replacement.
void AppendXmlEscaped(std::string& out, std::string_view s, bool attribute) {
  size_t plain = 0;  // start of the run copied as it is
  auto flush = [&](size_t upTo) {
    out.append(s.data() + plain, upTo - plain);
  };
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp;
      const size_t len = Utf8Sequence(s, i, cp);
      // Valid sequences stay in the run, except the noncharacters 0xFFFE and 0xFFFF.
      if (len != 0 && cp != 0xFFFE && cp != 0xFFFF) {
        i += len;
        continue;
      }
      flush(i);
      out.append(kReplacement);
      // A malformed byte is replaced alone, so the next byte is tried as a fresh sequence start.
      i += len == 0 ? 1 : len;
      plain = i;
      continue;
    }
    const char* rep = nullptr;
    switch (c) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      // Quotes, tab and newline need escaping only inside attribute values; in element text they
      // are kept as they are.
      case '"': rep = attribute ? "&quot;" : nullptr; break;
      case '\'': rep = attribute ? "&apos;" : nullptr; break;
      case '\r': rep = "&#13;"; break;
      case '\t': rep = attribute ? "&#9;" : nullptr; break;
      case '\n': rep = attribute ? "&#10;" : nullptr; break;
      default:
        // Remaining C0 control bytes get the same replacement sequence; DEL is not below 0x20 and
        // is kept.
        if (c < 0x20) rep = "\xEF\xBF\xBD";
        break;
    }
    if (rep != nullptr) {
      flush(i);
      out.append(rep);
      plain = i + 1;
    }
    ++i;
  }
  flush(s.size());
}

// Accepts only ASCII: a letter or '_' first, then letters, digits, '_', '-' or '.'; any byte of
// 0x80 or above fails.
bool IsSafeXmlName(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(static_cast<unsigned char>(name[0]))) return false;
  if (name.size() >= 3) {
    auto low = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    // A name beginning with xml in any case is refused, so "XmlData" is not safe.
    if (low(name[0]) == 'x' && low(name[1]) == 'm' && low(name[2]) == 'l') return false;
  }
  for (size_t i = 1; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.') continue;
    return false;  // non-ASCII names are made ASCII: not every character is a name character
  }
  return true;
}

// Keeps input order, one output per name; the taken set compares with case, so "A" and "a" both
// stay as they are.
std::vector<std::string> SafeXmlNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const std::string& name : names) {
    std::string s = name;
    if (!IsSafeXmlName(s)) {
      std::string safe;
      for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Continuation bytes are skipped, while the lead byte fails the ASCII test and becomes the
        // single '_'.
        if ((c & 0xC0) == 0x80) continue;  // one "_" for a whole UTF-8 character
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        safe += ok ? ch : '_';
      }
      s = safe;
      // A result that still fails gets a leading '_': "1st name" becomes "1st_name", then
      // "_1st_name"; an empty name becomes "_".
      if (!IsSafeXmlName(s)) s.insert(0, "_");
    }
    std::string unique = s;
    // Suffixes count from 2 until the name is free: "A", "A", "A" give "A", "A_2", "A_3".
    for (int k = 2; !taken.insert(unique).second; ++k) unique = s + "_" + std::to_string(k);
    out.push_back(unique);
  }
  return out;
}

}  // namespace kelmora
