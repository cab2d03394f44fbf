#pragma once
// Text rules of one expression: the case mapping and the collation of the
// code page its table text is held in, and the comparison with wildcards.
// Built once per handler at parse time from the engine's locale service.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelmora {

struct TxbExpTextRules {
  std::array<uint8_t, 256> upper{};
  std::array<uint8_t, 256> lower{};
  // Collation: characters order by the code point of their upper-case form;
  // when only case differs, lower case sorts first; raw bytes break the
  // remaining ties so that only identical texts compare equal.
  std::array<uint32_t, 256> primary{};
  std::array<uint8_t, 256> secondary{};

  // codePage 0 means the program's ANSI page; oem picks the OEM casing of
  // the engine when the code page is unknown.
  static TxbExpTextRules For(int codePage, bool oem);

  void Upper(std::string& text) const;
  void Lower(std::string& text) const;
  // Locale-style comparison: negative, zero or positive.
  int Collate(std::string_view a, std::string_view b, bool caseInsensitive) const;
};

struct TxbExpCompareOptions {
  bool caseInsensitive = false;
  bool wildcards = true;
  char manyWildcard = '*';
  bool needOrder = true;  // false: only zero / non-zero matters (= and #)
};

// The comparison of = # > < >= <= between texts. Trailing blanks do not
// count; an empty side sorts first. When wildcards are on and the right
// text starts and/or ends with the many-character wildcard it is a pattern:
// "X*" starts-with, "*X" ends-with, "*X*" contains, "*" anything non-empty.
int CompareExpText(std::string_view left, std::string_view right, const TxbExpTextRules& rules,
                   const TxbExpCompareOptions& options);

}  // namespace kelmora
