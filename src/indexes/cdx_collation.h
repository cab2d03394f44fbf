#pragma once
// The collations of CDX and IDX character keys. Every collation is folded
// into the key bytes, so that keys still compare as plain bytes:
//   MACHINE  the text bytes as they are;
//   RUSSIAN  each byte through a 256-entry weight table (one for ANSI, one
//            for OEM tables) that orders letters without regard to case;
//   GENERAL  a two-level key for ANSI (1252) text: a primary weight per
//            character (two for the ligatures and sharp s, which expand),
//            followed by the list of accent marks, so that case and accents
//            only decide between otherwise equal keys.
// No weight of any table is a blank (32), and every primary weight is 16 or
// more: the page formats pad keys with blanks and store the GENERAL accent
// bytes (0xF0..0xFF) as 0..15 at the end of a key.

#include <cstdint>
#include <string>
#include <string_view>

namespace kelmora {

enum class TxbCdxCollation : uint8_t { kMachine = 1, kGeneral = 2, kRussian = 3, kUnknown = 4 };

struct TxbCdxWeights {
  uint8_t ansi[256];
  uint8_t oem[256];
  uint8_t blankAnsi = 22, blankOem = 19, control = 16;
};

// The RUSSIAN weight tables (built once).
const TxbCdxWeights& CdxWeights();
// The GENERAL tables: primary weight and accent per ANSI byte, and the
// expansion records (6 bytes at the weights 0, 6, 12, 18, 24).
const uint8_t* CdxGeneralPrimary();
const uint8_t* CdxGeneralAccent();
const uint8_t* CdxGeneralExpansions();

// Makes the RUSSIAN tables the variant's collated-text tables (first ANSI,
// second OEM). Idempotent.
void InstallCdxCollationTables();

// The GENERAL key of text; forSearch drops trailing blanks of the text first.
std::string CdxGeneralKey(std::string_view text, bool forSearch);

// Collation from a header's name field (case-insensitive); and back.
TxbCdxCollation CdxCollationFromName(std::string_view name);
const char* CdxCollationName(TxbCdxCollation c);

}  // namespace kelmora
