#pragma once
// Rules of a table that stand on their own, for the table data set to call
// at its points (open, close, new record, post): automatic key values, the
// Visual FoxPro auto-increment counter, zero-padded code fields, the index
// list file, index definitions from key expressions, and the version name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

class TxbDbfFile;

// --- Automatic keys -------------------------------------------------------

// A new random (version 4) GUID as 32 upper-case hex digits without braces
// or dashes, its first eight digits moved to the end. Keys made so do not
// cluster on the time-ordered part, so index pages fill evenly.
std::string GuidKeyText();
// Milliseconds from 2002-01-01 00:00:00 UTC to now, zero-padded to 12
// digits. The clock is read until it moves past a first reading, so two
// keys taken one after the other in a process never repeat.
std::string MillisecondKeyText();
// CRC-32 with the reflected polynomial 0xEDB88320, start value all ones and
// no final inversion (so it is the bitwise NOT of the usual CRC-32).
uint32_t KeyCrc32(std::string_view bytes);
// KeyCrc32 of a new GuidKeyText as zero-padded 10-digit decimal.
std::string CrcKeyText();
// The key for a character field of this length: 32 GUID, 12 milliseconds,
// 10 CRC; empty for any other length.
std::string AutoKeyValue(int fieldLength);

// The automatic key for field fieldName of an open table: the field must be
// of type C ("Type AutoKeyField NAME must be is Character."); the table is
// locked while the key is made ("File %s lock violated for autocoding").
// Returns the key text (empty for lengths that have none) for the caller to
// put in the field. Raises ExbDataSetError.
std::string TakeAutoKey(TxbDbfFile& table, std::string_view fieldName);

// --- Visual FoxPro auto-increment ----------------------------------------

// True when field n (1-based) of a VFP table has both auto-increment flag
// bits (0x0C) and is no system field.
bool IsVfpAutoIncrementField(const TxbDbfFile& table, int n);
// The next value of auto-increment field n, taken under a lock of the five
// descriptor bytes that hold the counter (next value, 32-bit little-endian,
// then the step byte) and read from the file, so two processes never get
// the same value; next + step is written back before the lock goes. Lock
// failure raises ExbDataSetError "File %s lock violated for autoincrement".
// REQUIRES: IsVfpAutoIncrementField(table, n), table writable.
int32_t TakeVfpAutoIncrement(TxbDbfFile& table, int n);

// --- Zero-padded code field ----------------------------------------------

// The value of a zero-pad field as it is stored: its trimmed digits
// left-padded with "0" to the field length. Raises ExbDataSetError when the
// field is not of type C, when it is also the automatic key field, or when
// the value holds anything but digits.
std::string ZeroPadValue(std::string_view fieldName, char type, int length, std::string_view value,
                         std::string_view autoKeyField);

// --- Index list file ("._ID") ---------------------------------------------

inline constexpr size_t kMaxListedIndexFiles = 128;

// The index list file of a table: an existing one found beside the table in
// any letter case, else the name it gets, in the letter case of the table's
// extension ("x.dbf" -> "x._id", "X.DBF" -> "X._ID").
std::string IndexListFileName(const std::string& tablePath);
// The listed index files: blank lines dropped, every line reduced to its
// file name upper-cased. The cleaned list is written back. More than 128
// entries raise ExbDataSetError "Number of indexes must be <= 128.". No
// file: an empty list.
std::vector<std::string> LoadIndexList(const std::string& tablePath);
// Writes the list (blank entries dropped, file names only, upper-cased);
// an empty list deletes the file.
void SaveIndexList(const std::string& tablePath, const std::vector<std::string>& indexFiles);
// Deletes a stale list file of a table that no longer uses one.
void RemoveIndexList(const std::string& tablePath);

// --- Index definitions ----------------------------------------------------

struct TkmIndexDef {
  std::string name;
  std::string fields;  // "A;B" for a plain key, the whole expression otherwise
  bool expression = false;
};
// The definition of a tag: a key expression with a function call is an
// expression index; otherwise its fields are the operands of "+" and "-".
TkmIndexDef MakeIndexDef(std::string_view tagName, std::string_view keyExpression);

// --- Version name ---------------------------------------------------------

// The name of a table's family for the status bar, from the header's version
// byte; open tables with a version of no known family are named after the
// index dialect (1 CDX, 2 IDX, 3 MDX, 4 NDX, 5 NTX, 0 unknown).
std::string VersionName(uint8_t version, bool open, int indexDialect, bool containerMember);

}  // namespace kelmora
