/*
 * Reads what a DBF version byte means and maps language driver bytes to and from Windows code
 * pages. DescribeVersion first fills the family flags from the inline predicates in the header,
 * then a switch over the known bytes adds the family name, the production index kind and the memo
 * format. Any other byte gets a default-constructed TxbVersionInfo whose known flag is false. The
 * two code-page functions are plain lookup tables; LanguageDriverFor picks one of its two tables
 * by whether the version is of the dBase IV family.
 */
#include "engine/table/dbf_version.h"

namespace kelmora {

// The three VFP bytes name kFpt but leave fixedMemo false, so memoKind only says which format a
// memo would have; whether such a table has one is decided elsewhere.
TxbVersionInfo DescribeVersion(uint8_t v) {
  TxbVersionInfo i;
  i.known = true;
  i.vfp = IsVfpVersion(v);
  i.foxFamily = IsFoxFamilyVersion(v);
  i.dbase4Family = IsDbase4FamilyVersion(v);
  i.dbaseLevel7 = IsDbaseLevel7Version(v);
  switch (v) {
    case 0x02: i.family = "FoxBASE"; i.productionIndex = TxbIndexKind::kOther; break;
    case 0x03: i.family = "dBase III"; i.productionIndex = TxbIndexKind::kOther; break;
    case 0x04: i.family = "dBase level 7"; i.productionIndex = TxbIndexKind::kMdx; break;
    case 0x05: i.family = "dBase 5"; i.productionIndex = TxbIndexKind::kMdx; break;
    case 0x30: i.family = "Visual FoxPro"; i.productionIndex = TxbIndexKind::kCdx; i.memoKind = TxbMemoKind::kFpt; break;
    case 0x31: i.family = "Visual FoxPro autoincrement"; i.productionIndex = TxbIndexKind::kCdx; i.memoKind = TxbMemoKind::kFpt; break;
    case 0x32: i.family = "Visual FoxPro varchar"; i.productionIndex = TxbIndexKind::kCdx; i.memoKind = TxbMemoKind::kFpt; break;
    case 0x43: i.family = "dBase IV SQL table"; i.productionIndex = TxbIndexKind::kMdx; break;
    case 0x63: i.family = "dBase IV SQL system table"; i.productionIndex = TxbIndexKind::kMdx; break;
    case 0x83: i.family = "dBase III"; i.productionIndex = TxbIndexKind::kOther; i.fixedMemo = true; i.memoKind = TxbMemoKind::kDbt; break;
    case 0x8B: i.family = "dBase IV"; i.productionIndex = TxbIndexKind::kMdx; i.fixedMemo = true; i.memoKind = TxbMemoKind::kDbt; break;
    case 0x8C: i.family = "dBase level 7"; i.productionIndex = TxbIndexKind::kMdx; i.fixedMemo = true; i.memoKind = TxbMemoKind::kDbt; break;
    case 0x8E: i.family = "dBase IV SQL table"; i.productionIndex = TxbIndexKind::kMdx; i.fixedMemo = true; i.memoKind = TxbMemoKind::kDbt; break;
    case 0xCB: i.family = "dBase IV SQL system table"; i.productionIndex = TxbIndexKind::kMdx; i.fixedMemo = true; i.memoKind = TxbMemoKind::kDbt; break;
    case 0xF5: i.family = "FoxPro 2.x"; i.productionIndex = TxbIndexKind::kCdx; i.fixedMemo = true; i.memoKind = TxbMemoKind::kFpt; break;
    case 0xFB: i.family = "FoxBASE+"; i.productionIndex = TxbIndexKind::kOther; break;
    // Returning a fresh struct also discards the family flags set above, so an unknown byte
    // reports every flag false, not just known.
    default: return TxbVersionInfo{};
  }
  return i;
}

// Several driver bytes share one page (27, 1 and 134 all give 437), so this is not one-to-one; any
// byte not listed gives 0.
int CodePageOfLanguageDriver(uint8_t d) {
  switch (d) {
    case 1: case 9: case 11: case 13: case 15: case 17: case 21: case 24: case 25: case 27: case 134: return 437;
    case 2: case 10: case 14: case 16: case 18: case 20: case 22: case 26: case 29: case 37: case 55: return 850;
    case 3: case 87: case 88: case 89: return 1252;
    case 4: return 10000;
    case 8: case 23: case 102: return 865;
    case 19: case 86: case 123: return 932;
    case 28: return 863;
    case 31: case 34: case 35: case 100: case 135: return 852;
    case 32: return 867;
    case 36: return 860;
    case 38: case 101: return 866;
    case 77: case 122: return 936;
    case 78: case 121: return 949;
    case 79: case 120: return 950;
    case 80: case 124: return 874;
    case 103: return 861;
    case 104: return 895;
    case 105: return 620;
    case 106: return 737;
    case 107: case 136: return 857;
    case 125: case 133: return 1255;
    case 126: return 1256;
    case 142: return 868;
    case 150: return 10007;
    case 151: return 10029;
    case 152: return 10006;
    case 200: return 1250;
    case 201: return 1251;
    case 202: return 1254;
    case 203: return 1253;
    default: return 0;
  }
}

// Each byte returned here maps back to cp through CodePageOfLanguageDriver: for 850 a dBase IV
// family table gets 55 and any other gets 2, and both read back as 850.
uint8_t LanguageDriverFor(uint8_t version, int cp) {
  if (IsDbase4FamilyVersion(version)) {
    switch (cp) {
      case 437: return 27; case 850: return 55; case 852: return 35; case 857: return 136;
      case 860: return 36; case 863: return 28; case 865: return 23; case 866: return 38;
      case 867: return 32; case 868: return 142; case 874: return 80; case 932: return 86;
      case 936: return 77; case 949: return 78; case 950: return 79; case 1252: return 87;
      case 1255: return 133; default: return 0;
    }
  }
  // Pages 860, 863, 867 and 868 have a byte only in the dBase IV table above and give 0 here;
  // pages such as 1250 or 10000 work the other way round.
  switch (cp) {
    case 437: return 1; case 620: return 105; case 737: return 106; case 850: return 2;
    case 852: return 100; case 857: return 107; case 861: return 103; case 865: return 102;
    case 866: return 101; case 874: return 124; case 895: return 104; case 932: return 123;
    case 936: return 122; case 949: return 121; case 950: return 120; case 1250: return 200;
    case 1251: return 201; case 1252: return 3; case 1253: return 203; case 1254: return 202;
    case 1255: return 125; case 1256: return 126; case 10000: return 4; case 10006: return 152;
    case 10007: return 150; case 10029: return 151; default: return 0;
  }
}

}  // namespace kelmora
