#pragma once
// What a DBF version byte means: the one place that decides family, memo
// format, production index kind and descriptor layout.

#include <cstdint>

namespace kelmora {

enum class TxbIndexKind : uint8_t { kNone = 0, kCdx = 1, kIdx = 2, kMdx = 3, kNdx = 4, kNtx = 5, kOther = 6 };
enum class TxbMemoKind : uint8_t { kNone = 0, kFpt = 1, kDbt = 2 };

struct TxbVersionInfo {
  bool known = false;
  const char* family = "";   // "FoxBASE", "dBase III", "Visual FoxPro", ...
  bool vfp = false;
  bool foxFamily = false;
  bool dbase4Family = false;
  bool dbaseLevel7 = false;   // 48-byte descriptors after a 68-byte header
  bool fixedMemo = false;     // memo by version alone (VFP decides by header flag bit 1)
  TxbMemoKind memoKind = TxbMemoKind::kNone;  // kind when the table has a memo
  TxbIndexKind productionIndex = TxbIndexKind::kNone;  // kOther = probe .MDX then .CDX
};

TxbVersionInfo DescribeVersion(uint8_t version);

inline bool IsVfpVersion(uint8_t v) { return v == 0x30 || v == 0x31 || v == 0x32; }
inline bool IsFoxFamilyVersion(uint8_t v) { return IsVfpVersion(v) || v == 0xF5 || v == 0xFB; }
inline bool IsDbase4FamilyVersion(uint8_t v) {
  return v == 0x04 || v == 0x05 || v == 0x43 || v == 0x63 || v == 0x8B || v == 0x8C || v == 0x8E || v == 0xCB;
}
inline bool IsDbaseLevel7Version(uint8_t v) { return v == 0x04 || v == 0x8C; }

// Language driver byte -> Windows code page (0 when the byte names none).
int CodePageOfLanguageDriver(uint8_t driver);
// The language driver a table of this version writes for a code page (0 when none).
uint8_t LanguageDriverFor(uint8_t version, int codePage);

}  // namespace kelmora
