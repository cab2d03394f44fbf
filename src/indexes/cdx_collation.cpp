/*
 * Builds the byte weight tables behind the RUSSIAN and GENERAL index collations, and turns text
 * into GENERAL keys. BuildWeights fills one 256-entry table for ANSI or OEM text, and CdxWeights
 * builds both tables once on first use; InstallCdxCollationTables hands them to TxbVariant a
 * single time. The GeneralTables constructor fills the primary, accent and expansion tables, and
 * General holds one such object as a function-local static. CdxGeneralKey maps each byte through
 * these tables into primary bytes followed by accent bytes. CdxCollationFromName and
 * CdxCollationName translate between header names and the enum.
 */
#include "indexes/cdx_collation.h"

#include <strings.h>

#include <cstring>

#include "engine/values/variant.h"

namespace kelmora {

namespace {

// Cyrillic letters in collation order as (upper, lower) bytes of code page
// 1251; the 32 letters of the Russian alphabet are marked with their index
// in it so that the OEM (866) table can place them too.
struct CyrillicLetter {
  uint8_t upper, lower;
  // For index r, BuildWeights places the letter in the OEM page at 0x80+r (upper case) and at
  // 0xA0+r, or 0xE0+r-16 from r = 16 on (lower case).
  int russian;  // index in the Russian alphabet without Yo, or -1
  uint8_t oemUpper, oemLower;  // 866 bytes of the letters outside it (0: none)
};

constexpr CyrillicLetter kCyrillic[] = {
    {0xC0, 0xE0, 0, 0, 0},     {0xC1, 0xE1, 1, 0, 0},     {0xC2, 0xE2, 2, 0, 0},     {0xC3, 0xE3, 3, 0, 0},
    {0xA5, 0xB4, -1, 0, 0},    {0x81, 0x83, -1, 0, 0},    {0xC4, 0xE4, 4, 0, 0},     {0x80, 0x90, -1, 0, 0},
    {0xC5, 0xE5, 5, 0, 0},     {0xA8, 0xB8, -1, 0xF0, 0xF1}, {0xAA, 0xBA, -1, 0xF2, 0xF3}, {0xC6, 0xE6, 6, 0, 0},
    {0xC7, 0xE7, 7, 0, 0},     {0xC8, 0xE8, 8, 0, 0},     {0xB2, 0xB3, -1, 0, 0},    {0xAF, 0xBF, -1, 0xF4, 0xF5},
    {0xC9, 0xE9, 9, 0, 0},     {0xA3, 0xBC, -1, 0, 0},    {0xCA, 0xEA, 10, 0, 0},    {0x8D, 0x9D, -1, 0, 0},
    {0xCB, 0xEB, 11, 0, 0},    {0x8A, 0x9A, -1, 0, 0},    {0xCC, 0xEC, 12, 0, 0},    {0xCD, 0xED, 13, 0, 0},
    {0x8C, 0x9C, -1, 0, 0},    {0xCE, 0xEE, 14, 0, 0},    {0xCF, 0xEF, 15, 0, 0},    {0xD0, 0xF0, 16, 0, 0},
    {0xD1, 0xF1, 17, 0, 0},    {0xD2, 0xF2, 18, 0, 0},    {0x8E, 0x9E, -1, 0, 0},    {0xD3, 0xF3, 19, 0, 0},
    {0xA1, 0xA2, -1, 0xF6, 0xF7}, {0xD4, 0xF4, 20, 0, 0}, {0xD5, 0xF5, 21, 0, 0},    {0xD6, 0xF6, 22, 0, 0},
    {0xD7, 0xF7, 23, 0, 0},    {0x8F, 0x9F, -1, 0, 0},    {0xD8, 0xF8, 24, 0, 0},    {0xD9, 0xF9, 25, 0, 0},
    {0xDA, 0xFA, 26, 0, 0},    {0xDB, 0xFB, 27, 0, 0},    {0xDC, 0xFC, 28, 0, 0},    {0xDD, 0xFD, 29, 0, 0},
    {0xDE, 0xFE, 30, 0, 0},    {0xDF, 0xFF, 31, 0, 0},
};
// Forty-six letters take the weights 119..164, so the fill of the remaining upper-half bytes
// starts at 165.
static_assert(sizeof kCyrillic / sizeof kCyrillic[0] == 46);

// True for printable ASCII that is neither digit nor letter, and also for 127, since every c above
// 122 passes.
bool IsAsciiPunct(int c) { return (c > 32 && c < 48) || (c > 57 && c < 65) || (c > 90 && c < 97) || c > 122; }

// Latin letters: A..X at 91..114, Y at 116, Z at 118.
uint8_t LatinWeight(int letter) { return uint8_t(letter < 24 ? 91 + letter : letter == 24 ? 116 : 118); }

// Later put calls overwrite earlier ones. set records every byte given a weight, so the last loop
// fills only bytes that no earlier pass reached.
void BuildWeights(uint8_t* t, uint8_t blank, bool oem) {
  bool set[256] = {};
  auto put = [&](int c, uint8_t w) {
    t[c] = w;
    set[c] = true;
  };
  // Every control byte gets 16, the same value as TxbCdxWeights::control, which EncodeKey strips
  // from the end of search keys.
  for (int c = 0; c < 32; ++c) put(c, 16);
  put(32, blank);
  // Punctuation takes rising weights in byte order from 23 (ANSI) or 20 (OEM), above the blank
  // weights 22 and 19. Thirty-three bytes pass IsAsciiPunct; on the ANSI table they get 23..56,
  // with 32 skipped so that no weight equals a blank.
  uint8_t w = oem ? 20 : 23;
  for (int c = 33; c < 128; ++c)
    if (IsAsciiPunct(c)) {
      if (w == 32) ++w;
      put(c, w++);
    }
  // Digits get 80..89, above all punctuation and below the letters.
  for (int d = 0; d < 10; ++d) put('0' + d, uint8_t(80 + d));
  // Upper and lower case of a Latin letter share one weight, so case never changes the order.
  for (int l = 0; l < 26; ++l) put('A' + l, LatinWeight(l)), put('a' + l, LatinWeight(l));
  for (size_t i = 0; i < sizeof kCyrillic / sizeof kCyrillic[0]; ++i) {
    const CyrillicLetter& L = kCyrillic[i];
    // Cyrillic weights follow the last Latin weight (118), in table order.
    uint8_t weight = uint8_t(119 + i);
    // The ANSI table takes the 1251 bytes straight from the table. The OEM table places Russian
    // letters by index and other letters only where OEM bytes are given; any letter left out is
    // weighted by the final fill.
    if (!oem) {
      put(L.upper, weight), put(L.lower, weight);
    } else if (L.russian >= 0) {
      int r = L.russian;
      put(0x80 + r, weight);
      // Example: r = 16 puts the upper case at 0x90 and the lower case at 0xE0.
      put(r < 16 ? 0xA0 + r : 0xE0 + (r - 16), weight);
    } else if (L.oemUpper) {
      put(L.oemUpper, weight), put(L.oemLower, weight);
    }
  }
  // Unset upper-half bytes get 165, 166 and so on in byte order. Once w reaches 255, every
  // remaining byte shares 255.
  w = 165;
  for (int c = 128; c < 256; ++c)
    if (!set[c]) put(c, w < 255 ? w++ : 255);
}

// Primary and accent weight per ANSI byte, plus the expansion records, filled once by the
// constructor.
struct GeneralTables {
  uint8_t primary[256];
  uint8_t accent[256];
  uint8_t expansions[30];
  GeneralTables() {
    // Every byte starts at the control weight 16 with no accent. Each later step overwrites only
    // the bytes it names.
    std::memset(primary, 16, sizeof primary);
    std::memset(accent, 0, sizeof accent);
    std::memset(expansions, 0, sizeof expansions);
    // Symbols in byte order between the quote weights; blank, exclamation
    // mark and the single quotes have weights of their own.
    uint8_t w = 19;
    auto symbol = [&](int c) {
      // Weight 24 belongs to the quotes and 32 would be a blank. The cap of 85 keeps symbols below
      // the digit weights, which start at 86.
      if (w == 24 || w == 32) ++w;
      primary[c] = w < 85 ? w++ : 85;
    };
    for (int c = 33; c < 128; ++c)
      if (IsAsciiPunct(c) && c != '!' && c != '\'' && c != 127) symbol(c);
    primary[32] = 17;
    primary['!'] = 18;
    primary['\''] = primary[0x91] = primary[0x92] = 24;
    for (int d = 0; d < 10; ++d) primary['0' + d] = uint8_t(86 + d);
    static const uint8_t kLetter[26] = {96,  97,  98,  99,  102, 103, 104, 105, 106, 107, 108, 109, 110,
                                        111, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 126};
    for (int l = 0; l < 26; ++l) {
      primary['A' + l] = primary['a' + l] = kLetter[l];
      // Unaccented vowels carry the mark 0x20 so that their accented forms (0x21 and up) sort
      // after them. Consonants carry none.
      bool vowel = std::strchr("AEIOUY", 'A' + l) != nullptr;
      accent['A' + l] = accent['a' + l] = vowel ? 0x20 : 0;
    }
    // Accented letters of 1252: (upper, lower, base letter, accent).
    struct Accented {
      uint8_t upper, lower;
      char base;
      uint8_t accent;
    };
    static const Accented kAccented[] = {
        {0xC0, 0xE0, 'A', 0x22}, {0xC1, 0xE1, 'A', 0x21}, {0xC2, 0xE2, 'A', 0x23}, {0xC3, 0xE3, 'A', 0x25},
        {0xC4, 0xE4, 'A', 0x24}, {0xC5, 0xE5, 'A', 0x26}, {0xC7, 0xE7, 'C', 0x27}, {0xC8, 0xE8, 'E', 0x22},
        {0xC9, 0xE9, 'E', 0x21}, {0xCA, 0xEA, 'E', 0x23}, {0xCB, 0xEB, 'E', 0x24}, {0xCC, 0xEC, 'I', 0x22},
        {0xCD, 0xED, 'I', 0x21}, {0xCE, 0xEE, 'I', 0x23}, {0xCF, 0xEF, 'I', 0x24}, {0xD2, 0xF2, 'O', 0x22},
        {0xD3, 0xF3, 'O', 0x21}, {0xD4, 0xF4, 'O', 0x23}, {0xD5, 0xF5, 'O', 0x25}, {0xD6, 0xF6, 'O', 0x24},
        {0xD8, 0xF8, 'O', 0x28}, {0xD9, 0xF9, 'U', 0x22}, {0xDA, 0xFA, 'U', 0x21}, {0xDB, 0xFB, 'U', 0x23},
        {0xDC, 0xFC, 'U', 0x24}, {0xDD, 0xFD, 'Y', 0x21}, {0x9F, 0xFF, 'Y', 0x24}, {0x8A, 0x9A, 'S', 0x29},
        {0x8E, 0x9E, 'Z', 0x29},
    };
    // An accented letter takes its base letter's primary, so the accent matters only in the
    // trailing accent list.
    for (const Accented& a : kAccented) {
      primary[a.upper] = primary[a.lower] = kLetter[a.base - 'A'];
      accent[a.upper] = accent[a.lower] = a.accent;
    }
    primary[0xD1] = primary[0xF1] = 112;  // N with tilde sorts after N
    accent[0xD1] = accent[0xF1] = 0x25;
    primary[0xD0] = primary[0xF0] = 100;  // eth after D
    primary[0x83] = kLetter['F' - 'A'];   // florin
    // Characters that expand into two letters; their primary weight names
    // the expansion record.
    primary[0x8C] = primary[0x9C] = 0, accent[0x8C] = accent[0x9C] = 0x80;  // OE
    // Each primary here is the offset of a six-byte record in expansions, and accent 0x80 tells
    // CdxGeneralKey to read that record instead of emitting the byte.
    primary[0xC6] = primary[0xE6] = 6, accent[0xC6] = accent[0xE6] = 0x80;  // AE
    primary[0xDF] = 12, accent[0xDF] = 0x80;                                // sharp s
    primary[0xDE] = primary[0xFE] = 18, accent[0xDE] = accent[0xFE] = 0x80;  // thorn
    static const uint8_t kRecords[30] = {0, 2, 114, 0x20, 102, 0x20, 0, 2, 96,  0x20, 102, 0x20, 0, 2, 118,
                                         0x20, 118, 0x20, 0, 2, 119, 0, 105, 0, 0, 0, 0, 0, 0, 0};
    // CdxGeneralKey reads bytes 2..5 of a record as two primaries, each followed by its accent
    // mark.
    std::memcpy(expansions, kRecords, sizeof expansions);
    // The remaining symbols of the upper half share the weights after the
    // ASCII ones; undefined bytes stay with the control characters.
    static const uint8_t kUndefined[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
    // Gives the shared symbol weights, which continue from the ASCII symbols and cap at 85, only
    // to upper-half bytes that are not undefined, not letters and not yet weighted.
    for (int c = 128; c < 256; ++c) {
      bool undefined = std::memchr(kUndefined, c, sizeof kUndefined) != nullptr;
      if (undefined || accent[c] != 0 || primary[c] != 16 || c == 0x91 || c == 0x92) continue;
      // Bytes from 0xC0 up, except 0xD7 and 0xF7, that are not letters keep the control weight.
      if (c >= 0xC0 && c != 0xD7 && c != 0xF7) continue;
      symbol(c);
    }
  }
};

// A function-local static, so the tables are built once, on first use.
const GeneralTables& General() {
  static const GeneralTables tables;
  return tables;
}

}  // namespace

const TxbCdxWeights& CdxWeights() {
  static const TxbCdxWeights weights = [] {
    TxbCdxWeights w;
    BuildWeights(w.ansi, w.blankAnsi, false);
    BuildWeights(w.oem, w.blankOem, true);
    return w;
  }();
  return weights;
}

const uint8_t* CdxGeneralPrimary() { return General().primary; }
const uint8_t* CdxGeneralAccent() { return General().accent; }
const uint8_t* CdxGeneralExpansions() { return General().expansions; }

void InstallCdxCollationTables() {
  // The static flag makes SetCollationTables run only on the first call; later calls do nothing.
  static const bool installed = [] {
    TxbVariant::SetCollationTables(CdxWeights().ansi, CdxWeights().oem);
    return true;
  }();
  (void)installed;
}

// Example: "Ab" gives primaries 96 and 97. 'A' adds the accent byte 0x20|0xF0 = 0xF0, which the
// trailing trim removes, so the key is just those two bytes.
std::string CdxGeneralKey(std::string_view text, bool forSearch) {
  if (forSearch)
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const GeneralTables& g = General();
  std::string key, accents;
  key.reserve(text.size() * 2);
  for (unsigned char c : text) {
    uint8_t p = g.primary[c], d = g.accent[c];
    if (d == 0x80) {
      // For an expansion, the primary byte is an offset into the expansion records, not a weight.
      const uint8_t* r = g.expansions + p;
      key.push_back(char(r[2]));
      key.push_back(char(r[4]));
      // A zero accent in a record adds no accent byte.
      if (r[3]) accents.push_back(char(r[3] | 0xF0));
      if (r[5]) accents.push_back(char(r[5] | 0xF0));
    } else {
      key.push_back(char(p));
      if (d) accents.push_back(char(d | 0xF0));
    }
  }
  while (!accents.empty() && uint8_t(accents.back()) == 0xF0) accents.pop_back();
  // Primaries come first, so keys that differ only in case or accents compare equal through their
  // primary part. Dropping trailing 0xF0 marks means plain vowels at the end add nothing.
  return key + accents;
}

TxbCdxCollation CdxCollationFromName(std::string_view name) {
  // The name field may be NUL-padded, so it is cut at the first NUL. An empty name counts as
  // MACHINE.
  std::string n(name.substr(0, name.find('\0')));
  if (n.empty() || strcasecmp(n.c_str(), "MACHINE") == 0) return TxbCdxCollation::kMachine;
  if (strcasecmp(n.c_str(), "GENERAL") == 0) return TxbCdxCollation::kGeneral;
  if (strcasecmp(n.c_str(), "RUSSIAN") == 0) return TxbCdxCollation::kRussian;
  // Names that are not recognised keep their own value, kUnknown, rather than falling back to
  // MACHINE.
  return TxbCdxCollation::kUnknown;
}

const char* CdxCollationName(TxbCdxCollation c) {
  switch (c) {
    case TxbCdxCollation::kGeneral: return "GENERAL";
    case TxbCdxCollation::kRussian: return "RUSSIAN";
    // MACHINE and unknown collations write an empty name.
    default: return "";
  }
}

}  // namespace kelmora
