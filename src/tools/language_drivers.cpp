/*
 * Keeps one fixed table that pairs each language driver byte with the caption the Language dialog
 * lists for it. It also maps a byte back to its position in that table, so the dialog can
 * preselect the table's current driver. The table is built on the first call and handed out by
 * reference, and positions in it are the dialog's item indices.
 */
#include "tools/language_drivers.h"

#include <cstddef>

namespace kelmora {

const std::vector<TxbLanguageDriverEntry>& LanguageDriverEntries() {
  // A function-local static, built once on first use and then shared by every caller. Entry 0 must
  // stay the byte-zero "None" item, because LanguageDriverEntryOf falls back to position 0.
  static const std::vector<TxbLanguageDriverEntry> kEntries = {
      {0x00, "None : Without Code Page [0]"},
      {0x7E, "FoxPro : Arabic Windows [1256]"},
      {0x78, "FoxPro : Chinese (Hong Kong, Taiwan) Windows [950]"},
      {0x7A, "FoxPro : Chinese (PRC, Singapore) Windows [936]"},
      {0x64, "FoxPro : Eastern European MS-DOS [852]"},
      {0xC8, "FoxPro : Eastern European Windows [1250]"},
      {0x6A, "FoxPro : Greek MS-DOS (437G) [737]"},
      {0x98, "FoxPro : Greek Macintosh [10006]"},
      {0xCB, "FoxPro : Greek Windows [1253]"},
      {0x7D, "FoxPro : Hebrew Windows [1255]"},
      {0x67, "FoxPro : Icelandic MS-DOS [861]"},
      {0x02, "FoxPro : International MS-DOS [850]"},
      {0x7B, "FoxPro : Japanese Windows [932]"},
      {0x68, "FoxPro : Kamenicky (Czech) MS-DOS [895]"},
      {0x79, "FoxPro : Korean Windows [949]"},
      {0x97, "FoxPro : Macintosh EE [10029]"},
      {0x69, "FoxPro : Mazovia (Polish) MS-DOS [620]"},
      {0x66, "FoxPro : Nordic MS-DOS [865]"},
      {0x65, "FoxPro : Russian MS-DOS [866]"},
      {0x96, "FoxPro : Russian Macintosh [10007]"},
      {0xC9, "FoxPro : Russian Windows [1251]"},
      {0x04, "FoxPro : Standard Macintosh [10000]"},
      {0x7C, "FoxPro : Thai Windows [874]"},
      {0x6B, "FoxPro : Turkish MS-DOS [857]"},
      {0xCA, "FoxPro : Turkish Windows [1254]"},
      {0x01, "FoxPro : U.S. MS-DOS [437]"},
      {0x03, "FoxPro : Windows ANSI [1252]"},
      {0x57, "dBase : ascii ANSI [1252]"},
      {0x8E, "dBase : BUL cp868 [868]"},
      {0x4D, "dBase : CHS cp936 [936]"},
      {0x4F, "dBase : CHT cp950 [950]"},
      {0x1F, "dBase : CSY cp852 [852]"},
      {0x20, "dBase : CSY cp867 [867]"},
      {0x08, "dBase : DAN cp865 [865]"},
      {0x0F, "dBase : DEU cp437 [437]"},
      {0x10, "dBase : DEU cp850 [850]"},
      {0x86, "dBase : ELL GR437 [437]"},
      {0x19, "dBase : ENG cp437 [437]"},
      {0x1A, "dBase : ENG cp850 [850]"},
      {0x1B, "dBase : ENU cp437 [437]"},
      {0x37, "dBase : ENU cp850 [850]"},
      {0x18, "dBase : ESP cp437 [437]"},
      {0x14, "dBase : ESP cp850 [850]"},
      {0x0B, "dBase : FIN cp437 [437]"},
      {0x0D, "dBase : FRA cp437 [437]"},
      {0x0E, "dBase : FRA cp850 [850]"},
      {0x1D, "dBase : FRC cp850 [850]"},
      {0x1C, "dBase : FRC cp863 [863]"},
      {0x22, "dBase : HUN cp852 [852]"},
      {0x11, "dBase : ITA cp437 [437]"},
      {0x12, "dBase : ITA cp850 [850]"},
      {0x13, "dBase : JPN cp932 [932]"},
      {0x56, "dBase : JPN Dic932 [932]"},
      {0x4E, "dBase : KOR cp949 [949]"},
      {0x09, "dBase : NLD cp437 [437]"},
      {0x0A, "dBase : NLD cp850 [850]"},
      {0x17, "dBase : NOR cp865 [865]"},
      {0x23, "dBase : PLK cp852 [852]"},
      {0x25, "dBase : PTB cp850 [850]"},
      {0x24, "dBase : PTG cp860 [860]"},
      {0x26, "dBase : RUS cp866 [866]"},
      {0x87, "dBase : SLO cp852 [852]"},
      {0x15, "dBase : SVE cp437 [437]"},
      {0x16, "dBase : SVE cp850 [850]"},
      {0x50, "dBase : THA cp874 [874]"},
      {0x88, "dBase : TRK cp857 [857]"},
      {0x85, "dBase : Hebrew dBase [1255]"},
      {0x59, "dBase : Spanish ANSI [1252]"},
      {0x58, "dBase : WEurope ANSI [1252]"},
  };
  return kEntries;
}

// A linear search from the top that returns the first position whose byte matches. A byte with no
// entry and the byte 0 both give 0, so the result alone cannot tell "None" from an unknown byte.
// Each call walks the whole list in the worst case, which is fine at this size.
int LanguageDriverEntryOf(uint8_t driver) {
  const auto& entries = LanguageDriverEntries();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].driver == driver) return static_cast<int>(i);
  return 0;
}

}  // namespace kelmora
