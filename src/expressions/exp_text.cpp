/*
 * Builds byte tables for case mapping and collation of one code page, and uses them to compare
 * expression texts, optionally as wildcard patterns. TxbExpTextRules::For fills the upper and
 * lower tables from a known single-byte code page, the OEM casing or the ANSI casing. It then
 * derives a primary weight from the code point of each byte's upper-case form, and a secondary
 * flag for bytes that lower-casing changes. Collate compares primaries, then lengths, then
 * secondaries, then raw bytes. CompareExpText trims trailing blanks, settles empty sides, and then
 * either compares whole texts or matches a leading, trailing or enclosing wildcard, falling back
 * to collation order when the pattern fails.
 */
#include "expressions/exp_text.h"

#include <algorithm>

#include "engine/values/code_page.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora {

TxbExpTextRules TxbExpTextRules::For(int codePage, bool oem) {
  TxbExpTextRules r;
  const TxbLocaleSettings& loc = EngineLocale();
  // A code page that is zero, negative or unknown becomes 0, which sends the casing to the OEM or
  // ANSI branch below.
  int cp = codePage > 0 && CodePageKnown(codePage) ? codePage : 0;
  if (cp != 0 && CodePageTable(cp).singleByte) {
    const TxbCodePageTable& t = CodePageTable(cp);
    r.upper = t.upper;
    r.lower = t.lower;
  } else if (oem) {
    // Holds every byte 0..255 once at its own index, so one OEM conversion of the whole string
    // gives the image of each byte at the same index.
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    std::string up = OemUpper(all), low = OemLower(all);
    for (int i = 0; i < 256; ++i) {
      // A page conversion that changes the length cannot be used byte by byte.
      r.upper[i] = up.size() == 256 ? static_cast<uint8_t>(up[i]) : static_cast<uint8_t>(i);
      r.lower[i] = low.size() == 256 ? static_cast<uint8_t>(low[i]) : static_cast<uint8_t>(i);
    }
    // From here cp names the page whose Unicode table gives the primary weights below.
    cp = loc.oemCodePage;
  } else {
    for (int i = 0; i < 256; ++i) {
      r.upper[i] = AnsiUpper(static_cast<unsigned char>(i));
      r.lower[i] = AnsiLower(static_cast<unsigned char>(i));
    }
    cp = loc.ansiCodePage;
  }
  // When that page is unknown or not single-byte, the weight falls back to the byte value itself.
  const TxbCodePageTable& t = CodePageTable(cp);
  for (int i = 0; i < 256; ++i) {
    uint8_t u = r.upper[i];
    char32_t c = t.known && t.singleByte ? t.toUnicode[u] : static_cast<char32_t>(u);
    // Example: an upper-case byte 0x81 with no character gets 0x110081, above every code point
    // (the largest is 0x10FFFF), so such bytes order among themselves by byte.
    if (c == 0xFFFD) c = 0x110000 + u;  // bytes without a character sort last, by byte
    r.primary[i] = static_cast<uint32_t>(c);
    // A 0 for bytes that lower-casing leaves alone puts lower case (and caseless bytes) before
    // upper case when the primaries tie.
    r.secondary[i] = (r.lower[i] != i) ? 1 : 0;  // an upper-case letter
  }
  return r;
}

void TxbExpTextRules::Upper(std::string& text) const {
  for (char& ch : text) ch = static_cast<char>(upper[static_cast<uint8_t>(ch)]);
}

void TxbExpTextRules::Lower(std::string& text) const {
  for (char& ch : text) ch = static_cast<char>(lower[static_cast<uint8_t>(ch)]);
}

// Example: "abc" against "ABC" gives equal primaries and equal lengths; case-sensitive, the
// secondary pass finds 'a' 0 against 'A' 1 and returns -1.
int TxbExpTextRules::Collate(std::string_view a, std::string_view b, bool caseInsensitive) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint32_t pa = primary[static_cast<uint8_t>(a[i])], pb = primary[static_cast<uint8_t>(b[i])];
    if (pa != pb) return pa < pb ? -1 : 1;
  }
  // Length decides before case does: "AB" against "abc" ties on two primaries and returns -1 here,
  // without looking at case.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (caseInsensitive) return 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t sa = secondary[static_cast<uint8_t>(a[i])], sb = secondary[static_cast<uint8_t>(b[i])];
    if (sa != sb) return sa < sb ? -1 : 1;
  }
  // Reached only when primaries and secondaries all agree, for example two distinct bytes with the
  // same upper-case image, so only byte-identical texts return 0.
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

namespace {

std::string_view TrimTrailingBlanks(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

// Lengths must match first. The case-insensitive path compares the upper-case images byte by byte,
// so "aB" equals "Ab".
bool EqualUnder(std::string_view a, std::string_view b, const TxbExpTextRules& rules, bool ci) {
  if (a.size() != b.size()) return false;
  if (!ci) return a == b;
  for (size_t i = 0; i < a.size(); ++i)
    if (rules.upper[static_cast<uint8_t>(a[i])] != rules.upper[static_cast<uint8_t>(b[i])]) return false;
  return true;
}

}  // namespace

int CompareExpText(std::string_view left, std::string_view right, const TxbExpTextRules& rules,
                   const TxbExpCompareOptions& o) {
  left = TrimTrailingBlanks(left);
  right = TrimTrailingBlanks(right);
  // A blank side counts as empty, so a blank field never matches a pattern.
  if (left.empty() || right.empty()) return left.empty() == right.empty() ? 0 : (left.empty() ? -1 : 1);
  const char w = o.manyWildcard;
  const bool leading = o.wildcards && right.front() == w;
  // The size check keeps a lone wildcard from counting as both leading and trailing, so "*" is
  // handled once, below.
  const bool trailing = o.wildcards && right.size() > 1 && right.back() == w;
  // When no order is needed, a failed pattern only has to report non-zero, so 1 is enough.
  auto order = [&]() { return o.needOrder ? rules.Collate(left, right, o.caseInsensitive) : 1; };
  if (!leading && !trailing) {
    if (!o.needOrder) return EqualUnder(left, right, rules, o.caseInsensitive) ? 0 : 1;
    return rules.Collate(left, right, o.caseInsensitive);
  }
  // Empty left texts have already returned, so "*" matches every remaining left text.
  if (right.size() == 1) return 0;  // the wildcard alone
  std::string_view pattern = right.substr(leading ? 1 : 0);
  if (trailing) pattern.remove_suffix(1);
  if (EqualUnder(left, right, rules, o.caseInsensitive)) return 0;
  std::string l, p;
  // The upper-cased copies live in l and p until the function returns, so the views left and
  // pattern can point into them.
  if (o.caseInsensitive) {
    l.assign(left);
    p.assign(pattern);
    rules.Upper(l);
    rules.Upper(p);
    left = l;
    pattern = p;
  }
  bool match;
  if (leading && trailing) {
    match = left.find(pattern) != std::string_view::npos;
  } else if (trailing) {
    match = left.substr(0, pattern.size()) == pattern;
  } else {
    // The size check keeps the start offset from going below zero before the substring is taken.
    match = left.size() >= pattern.size() && left.substr(left.size() - pattern.size()) == pattern;
  }
  if (match) return 0;
  // A failed pattern orders left against the whole right text, wildcards included.
  return order();
}

}  // namespace kelmora
