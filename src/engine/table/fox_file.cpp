/*
 * Gives typed access to the fields of the current record of a DBF table, found by number or by
 * name. Getters decode the bytes of the record buffer by field type, with separate paths for dBase
 * level 7 binary fields, VFP binary numbers, date-times and currency, and numbers or dates stored
 * as text. Setters encode into the same buffer and mark the field in the change flags, and most of
 * them end in SetText or SetNumber. Only DeleteRecord and RecallRecord write the record to the
 * file themselves. Accessors taking a field number return 0 or empty for numbers outside
 * 1..FieldCount.
 */
#include "engine/table/fox_file.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/values/dbf_date.h"
#include "engine/values/field_decode.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora {
namespace {

constexpr int32_t kJulianOfDayZero = 1721425;  // day number offset of the date-time encoding
constexpr double kMsPerDay = 86400000.0;
// What DecodeNumber returns for text that is neither blank nor parseable, so callers can tell it
// apart from 0.
constexpr double kUnreadableNumber = 1.7E+308;

// A requested type of 0 accepts any field. 'N' also accepts the memo letters and F, G, I, O and +,
// and 'G' accepts the memo letters. Anything else must match exactly, so asking for 'N' on a 'C'
// field fails and FieldByName raises kFieldType.
bool TypeAccepts(char own, char requested) {
  if (requested == 0 || own == requested) return true;
  const bool memo = own == 'B' || own == 'M' || own == 'P' || own == 'W';
  if (requested == 'N') return memo || own == 'F' || own == 'G' || own == 'I' || own == 'O' || own == '+';
  if (requested == 'G') return memo;
  return false;
}

// dBase level 7 stores its binary numbers so that their bytes sort like
// their values: integers big-endian with the sign bit flipped, doubles
// big-endian with the sign bit set on positive values and every bit inverted
// on negative ones. All-zero bytes (no sign bit either way) are the empty
// value. Time stamps are plain big-endian doubles of milliseconds since day
// 1721425 (the scale of our T date-times); a stamp with the sign bit set is
// read as the sortable form of a double, which only that form can produce.
constexpr uint64_t kSignBit = uint64_t{1} << 63;

// Flipping the sign bit makes the big-endian bytes sort like the values: 0 is stored as 80 00 00
// 00 and -1 as 7F FF FF FF. INT32_MIN would become 00 00 00 00, the empty value, which is why
// SetNumber refuses it.
int32_t GetLevel7Int(const uint8_t* p) { return static_cast<int32_t>(GetBE32(p) ^ 0x80000000u); }
void PutLevel7Int(uint8_t* p, int32_t v) { PutBE32(p, static_cast<uint32_t>(v) ^ 0x80000000u); }

double DoubleOfBits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// A set sign bit marks a stored positive value, so clearing it gives the double back; a clear one
// marks a negative value whose bits were all inverted. 1.0 is stored with the top byte BF and
// reads back with it cleared to 3F.
double GetLevel7Double(const uint8_t* p) {
  uint64_t bits = GetBE64(p);
  return DoubleOfBits(bits & kSignBit ? bits & ~kSignBit : ~bits);
}

void PutLevel7Double(uint8_t* p, double v) {
  if (v == 0) v = 0;  // -0 would be stored below +0
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  PutBE64(p, bits & kSignBit ? ~bits : bits | kSignBit);
}

double GetLevel7Stamp(const uint8_t* p) {
  uint64_t bits = GetBE64(p);
  return DoubleOfBits(bits & ~kSignBit);
}

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// A name is at most 11 bytes and ends at the first NUL.
std::string NameOf(const uint8_t* d) {
  return std::string(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 11));
}

}  // namespace

// Trailing blanks of the name are dropped, and the name is cut to 15 characters. Each descriptor
// name is compared with AnsiSameText in field order, so the first match wins. 0 means not found,
// and FieldByName turns that into an error.
int TxbFoxFile::FieldNumber(std::string_view name) const {
  name = TrimRight(name);
  if (name.size() > 15) name = name.substr(0, 15);
  std::string wanted(name);
  for (int f = 1; f <= FieldCount(); ++f)
    if (AnsiSameText(NameOf(Descriptor(f)), wanted)) return f;
  return 0;
}

int TxbFoxFile::FieldByName(std::string_view name, char requestedType) {
  int n = FieldNumber(name);
  // The table's file name goes into the message, so the error says which table lacked the field.
  if (n == 0) RaiseError(err::kFieldName, ctx::kFieldLookup, FileName() + "->" + std::string(TrimRight(name)));
  if (!TypeAccepts(FieldType(n), requestedType))
    RaiseError(err::kFieldType, ctx::kFieldType, std::string(TrimRight(name)));
  return n;
}

const uint8_t* TxbFoxFile::FieldDescriptor(std::string_view name) { return Descriptor(FieldByName(name)); }

// These accessors check the range themselves; Descriptor, which they read from, requires it.
std::string TxbFoxFile::FieldName(int n) const {
  if (n < 1 || n > FieldCount()) return {};
  return NameOf(Descriptor(n));
}

char TxbFoxFile::FieldType(int n) const {
  if (n < 1 || n > FieldCount()) return 0;
  return static_cast<char>(Descriptor(n)[11]);
}

int TxbFoxFile::FieldLength(int n) const {
  if (n < 1 || n > FieldCount()) return 0;
  return static_cast<int>(CachedLength(n));
}

int TxbFoxFile::FieldDecimals(int n) const {
  if (n < 1 || n > FieldCount()) return 0;
  return Slot(n).decimals;
}

int TxbFoxFile::FieldOffset(int n) const {
  if (n < 1 || n > FieldCount()) return 0;
  return static_cast<int>(CachedOffset(n));
}

uint8_t TxbFoxFile::FieldFlags(int n) const {
  if (n < 1 || n > FieldCount()) return 0;
  return Descriptor(n)[18];
}

// Only SetText and ClearLevel7Binary pass textPath and so set the modified flag. The binary paths
// of SetNumber and the null-flag updates mark just the field's change flag.
void TxbFoxFile::Touch(int n, bool textPath) {
  ChangeFlags()[static_cast<size_t>(n)] = 1;
  if (textPath) SetModified(true);
}

bool TxbFoxFile::IsLevel7Binary(int n) const {
  if (!IsDbaseLevel7() || n < 1 || n > FieldCount()) return false;
  const char t = CachedType(n);
  const uint32_t len = CachedLength(n);
  return ((t == 'I' || t == '+') && len == 4) || ((t == 'O' || t == '@') && len == 8);
}

void TxbFoxFile::ClearLevel7Binary(int n) {
  std::memset(RecordBuffer() + FieldOffset(n), 0, static_cast<size_t>(FieldLength(n)));
  Touch(n, true);
}

// For @ the milliseconds are split by floor division into whole days and the rest. A value of 2
// days plus 500 ms gives day 1721427 and ms 500. All-zero bytes and days below 1 count as no
// stamp.
bool TxbFoxFile::GetTimestamp(int n, int32_t& day, int32_t& ms) const {
  if (n < 1 || n > FieldCount()) return false;
  const uint8_t* p = RecordBuffer() + CachedOffset(n);
  if (IsLevel7Binary(n) && CachedType(n) == '@') {
    if (AllZero(p, 8)) return false;
    double v = GetLevel7Stamp(p);
    double d = std::floor(v / kMsPerDay);
    if (!(d >= 1 && d <= INT32_MAX - kJulianOfDayZero)) return false;
    day = static_cast<int32_t>(d) + kJulianOfDayZero;
    ms = static_cast<int32_t>(std::llround(v - d * kMsPerDay));
    // llround can reach a full day when the value is a hair below the next midnight, so the result
    // is held to the last millisecond of the day.
    if (ms >= kMsPerDay) ms = static_cast<int32_t>(kMsPerDay) - 1;
    return true;
  }
  if (CachedType(n) != 'T' || CachedLength(n) < 8) return false;
  day = static_cast<int32_t>(GetLE32(p));
  ms = static_cast<int32_t>(GetLE32(p + 4));
  // A T field left as four blanks, or one with a day of 0 or less, holds no stamp. A millisecond
  // count outside the day is read as midnight rather than rejected.
  if (day <= 0 || GetLE32(p) == 0x20202020) return false;
  if (ms < 0 || ms >= kMsPerDay) ms = 0;
  return true;
}

// B is a memo only outside VFP; in VFP it holds a double (see DecodeNumber).
bool TxbFoxFile::IsMemoField(int n) const {
  char t = FieldType(n);
  return t == 'M' || t == 'G' || t == 'P' || t == 'W' || (t == 'B' && !IsVfp());
}

// Starts from all blanks, so the deletion flag reads as not deleted and C, D and L fields are
// empty. Number and memo types then go through SetNumber(0): memo types end as blanks, T gets
// eight zero bytes and N gets the formatted 0. Every change flag, the deletion flag included, is
// set before observers see kBlanked.
void TxbFoxFile::BlankRecord() {
  uint8_t* rec = RecordBuffer();
  std::memset(rec, ' ', static_cast<size_t>(RecordLength()));
  // VFP null flags first: a blank record has every value present (and the
  // V and Q fields below set their length bits in them).
  for (int f = 1; f <= FieldCount(); ++f)
    if (FieldType(f) == '0') std::memset(rec + FieldOffset(f), 0, static_cast<size_t>(FieldLength(f)));
  for (int f = 1; f <= FieldCount(); ++f) {
    char t = FieldType(f);
    if (IsLevel7Binary(f)) {
      // Empty, as dBase 7 and its peers leave a field nobody set.
      std::memset(rec + FieldOffset(f), 0, static_cast<size_t>(FieldLength(f)));
    } else if (t == 'B' || t == 'F' || t == 'G' || t == 'I' || t == 'M' || t == 'N' || t == 'P' || t == 'T' ||
               t == 'W' || t == 'Y') {
      SetNumber(f, 0);
    } else if (t == 'V' || t == 'Q') {
      SetText(f, {});
    }
  }
  std::fill(ChangeFlags().begin(), ChangeFlags().end(), 1);
  Notify(TxbNotify::kBlanked, 0);
}

// Unlike the field setters, delete and recall write the current record to the file at once.
void TxbFoxFile::DeleteRecord() {
  if (RecordBuffer()[0] != '*') RecordBuffer()[0] = '*';
  ChangeFlags()[0] = 1;
  WriteRecord(RecNo());
}

void TxbFoxFile::RecallRecord() {
  RecordBuffer()[0] = ' ';
  ChangeFlags()[0] = 1;
  WriteRecord(RecNo());
}

// The field's bytes as ValueBytes gives them, cut at the first NUL; trailing blanks stay.
std::string TxbFoxFile::GetText(int n) const {
  std::string_view b = ValueBytes(n);
  size_t nul = b.find('\0');
  return std::string(nul == std::string_view::npos ? b : b.substr(0, nul));
}

std::string TxbFoxFile::GetTextByName(std::string_view name) { return GetText(FieldByName(name)); }

// Pads with blanks, or with NULs for a VFP Q field, and cuts text longer than the field. C, D, L
// and VFP V and Q values start at the left; all other types are right-aligned, so "12.5" in an
// 8-byte N field becomes four blanks then 12.5.
void TxbFoxFile::SetText(int n, std::string_view text) {
  if (n < 1 || n > FieldCount()) return;
  const size_t len = static_cast<size_t>(FieldLength(n));
  uint8_t* p = RecordBuffer() + FieldOffset(n);
  const char t = FieldType(n);
  const bool varying = (t == 'V' || t == 'Q') && IsVfp();
  std::memset(p, t == 'Q' && varying ? 0 : ' ', len);
  size_t k = std::min(text.size(), len);
  bool left = t == 'C' || t == 'D' || t == 'L' || varying;
  if (k > 0) std::memcpy(left ? p : p + (len - k), text.data(), k);  // an empty view may hold no pointer
  // In a 10-byte V field, "abc" leaves 3 in the last byte and sets the length bit. A 10-character
  // value sets no length byte and clears the bit.
  if (const int bit = Slot(n).lengthBit; bit >= 0) {
    // A shorter value says how long it is; one that fills the field needs
    // no length byte.
    if (k < len) p[len - 1] = static_cast<uint8_t>(k);
    SetNullFlagBit(bit, k < len);
  }
  Touch(n, true);
}

// Bit 10 is byte 1 of the _NullFlags field with mask 0x04. No _NullFlags field, a negative bit or
// a byte beyond the field does nothing.
void TxbFoxFile::SetNullFlagBit(int bit, bool on) {
  const int f = NullFlagsField();
  if (f == 0 || bit < 0 || static_cast<uint32_t>(bit / 8) >= CachedLength(f)) return;
  uint8_t& b = RecordBuffer()[CachedOffset(f) + static_cast<uint32_t>(bit / 8)];
  const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  b = static_cast<uint8_t>(on ? b | mask : b & ~mask);
  Touch(f, false);
}

void TxbFoxFile::SetTextByName(std::string_view name, std::string_view text) { SetText(FieldByName(name), text); }

// Text the date parser rejects, blanks included, reads as day 0.
int32_t TxbFoxFile::DecodeDate(int n) const {
  std::string_view text = FieldBytes(n);
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  int32_t day = 0;
  if (!TxbDBFDate::TryTextToDay(text, day)) return 0;
  return day;
}

int32_t TxbFoxFile::GetDateByName(std::string_view name) { return GetDate(FieldByName(name, 'D')); }

// A day of -1 raises an error; a field that is not D returns false and leaves the record
// unchanged.
bool TxbFoxFile::SetDate(int n, int32_t day) {
  if (n < 1 || n > FieldCount()) return false;
  if (day == -1) {
    RaiseError(err::kFieldType, ctx::kDateAssign, "");
  }
  if (FieldType(n) != 'D') return false;
  SetText(n, TxbDBFDate::DayToText(day));
  return true;
}

bool TxbFoxFile::SetDateByName(std::string_view name, int32_t day) { return SetDate(FieldByName(name, 'D'), day); }

// True only for a single letter IsTrueLetter accepts after trailing blanks are dropped; blanks,
// '?' or two letters read as false.
bool TxbFoxFile::DecodeLogical(int n) const {
  std::string_view t = TrimRight(FieldBytes(n));
  return t.size() == 1 && IsTrueLetter(static_cast<unsigned char>(t[0]));
}

bool TxbFoxFile::GetLogicalByName(std::string_view name) { return GetLogical(FieldByName(name, 'L')); }

// A field of the wrong type raises here, while SetDate only returns false.
bool TxbFoxFile::SetLogical(int n, bool value) {
  if (n < 1 || n > FieldCount()) return false;
  if (FieldType(n) != 'L') RaiseError(err::kFieldType, ctx::kFieldType, FieldName(n));
  SetText(n, value ? "T" : "F");
  return true;
}

bool TxbFoxFile::SetLogicalByName(std::string_view name, bool value) {
  return SetLogical(FieldByName(name, 'L'), value);
}

// Decodes by type in a fixed order: level 7 binaries, the VFP double in B, 4-byte integers, T, Y,
// and last numbers held as text. For text, the fast parser is tried first; otherwise the text is
// cut at a NUL and trimmed, blanks give 0, and text that will not parse gives kUnreadableNumber.
double TxbFoxFile::DecodeNumber(int n) const {
  if (n < 1 || n > FieldCount()) return 0;
  const uint8_t* p = RecordBuffer() + CachedOffset(n);
  const char t = CachedType(n);
  const int len = FieldLength(n);
  const bool vfp = IsVfp();
  if (IsLevel7Binary(n)) {
    if (AllZero(p, static_cast<size_t>(len))) return 0;
    if (t == 'O') return GetLevel7Double(p);
    if (t == '@') return GetLevel7Stamp(p);
    return GetLevel7Int(p);
  }
  if (t == 'B' && vfp && len >= 8) return GetLEDouble(p);
  if (BinaryBlock(t, len) || (t == 'I' && len >= 4)) {
    uint32_t v = GetLE32(p);
    // An integer field still holding four blanks, as a blanked-but-never-set record might, reads
    // as 0 instead of the integer those bytes spell.
    return v == 0x20202020 ? 0 : static_cast<double>(static_cast<int32_t>(v));
  }
  if (t == 'T' && len >= 8) {
    int32_t day = static_cast<int32_t>(GetLE32(p));
    if (day == 0) day = TxbDBFDate::kOffset;
    int32_t ms = static_cast<int32_t>(GetLE32(p + 4));
    // The result is milliseconds from day 1721425: day 1721426 with ms 1000 gives 86401000.
    return (static_cast<double>(day) - kJulianOfDayZero) * kMsPerDay + ms;
  }
  // Currency is a signed 64-bit count of ten-thousandths: 123450 stored reads as 12.345.
  if (t == 'Y' && len >= 8) return static_cast<double>(static_cast<int64_t>(GetLE64(p))) / 10000.0;
  std::string_view text = FieldBytes(n);
  double v;
  if (ParseDecimalFast(text, v)) return v;
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  text = TrimRight(text);
  if (text.empty()) return 0;
  bool ok;
  v = ParseDecimal(text, &ok);
  return ok ? v : kUnreadableNumber;
}

double TxbFoxFile::GetNumberByName(std::string_view name) { return GetNumber(FieldByName(name, 'N')); }

// Encodes by type, mirroring DecodeNumber's order of cases. Each binary path writes the bytes
// directly and marks only the change flag. Numbers held as text go through SetText and also set
// the modified flag. A value that cannot be represented raises kNumberTooLarge.
bool TxbFoxFile::SetNumber(int n, double value) {
  if (n < 1 || n > FieldCount()) return false;
  char t = FieldType(n);
  const bool level7 = IsLevel7Binary(n);
  if (!(t == 'B' || t == 'D' || t == 'F' || t == 'G' || t == 'I' || t == 'M' || t == 'N' || t == 'P' || t == 'T' ||
        t == 'W' || t == 'Y' || level7)) {
    RaiseError(err::kFieldType, ctx::kFieldType, "");
  }
  uint8_t* p = RecordBuffer() + FieldOffset(n);
  const int len = FieldLength(n);
  const bool vfp = IsVfp();
  auto tooLarge = [&]() { RaiseError(err::kNumberTooLarge, ctx::kNumericText, FieldName(n)); };
  if (level7) {
    if (!std::isfinite(value)) tooLarge();
    if (t == 'O') {
      PutLevel7Double(p, value);
    } else if (t == '@') {
      // Like T, the value 0 is no time stamp at all.
      if (value == 0) std::memset(p, 0, 8);
      else if (value < 0) tooLarge();
      else PutBE64(p, std::bit_cast<uint64_t>(value));
    } else {
      // The lowest 32-bit integer would be stored as all-zero bytes, the empty value.
      double v = std::trunc(value);
      // Truncated toward zero first, so 3.9 is stored as 3.
      if (!(v > INT32_MIN && v <= INT32_MAX)) tooLarge();
      PutLevel7Int(p, static_cast<int32_t>(v));
    }
    Touch(n, false);
    return true;
  }
  if (t == 'B' && vfp && len >= 8) {
    PutLEDouble(p, value);
    Touch(n, false);
    return true;
  }
  if (BinaryBlock(t, len) || (t == 'I' && len >= 4)) {
    double v = std::trunc(value);
    // Truncation toward zero: -2.7 is stored as -2.
    if (!(v >= INT32_MIN && v <= INT32_MAX)) tooLarge();
    PutLE32(p, static_cast<uint32_t>(static_cast<int32_t>(v)));
    Touch(n, false);
    return true;
  }
  if (t == 'T' && len >= 8) {
    if (value == 0) {
      std::memset(p, 0, 8);
    } else {
      // 86401000 gives d = 1, day 1721426 and 1000 ms, the inverse of DecodeNumber's T case.
      double d = std::trunc(value / kMsPerDay);
      double day = d + kJulianOfDayZero;
      if (!(day >= INT32_MIN && day <= INT32_MAX)) tooLarge();
      PutLE32(p, static_cast<uint32_t>(static_cast<int32_t>(day)));
      PutLE32(p + 4, static_cast<uint32_t>(static_cast<int32_t>(std::trunc(value - d * kMsPerDay))));
    }
    Touch(n, false);
    return true;
  }
  if (t == 'Y' && len >= 8) {
    double scaled = std::nearbyint(value * 10000.0);  // the default rounding mode: ties to even
    // The bounds sit just below 2^63, so the cast to int64_t cannot overflow.
    if (!(scaled >= -9.2233720368547e18 && scaled <= 9.2233720368547e18)) tooLarge();
    PutLE64(p, static_cast<uint64_t>(static_cast<int64_t>(scaled)));
    Touch(n, false);
    return true;
  }
  // A memo block held as text: no memo is blanks, which every reader
  // takes for "none" (some take a written 0 for block 0, the file header).
  if (value == 0 && IsMemoField(n)) {
    SetText(n, {});
    return true;
  }
  // A number held as text: never store other digits than the value's.
  // Fewer decimals (rounded) are fine while that is what it takes to fit.
  if (!std::isfinite(value)) tooLarge();
  // Each pass asks FormatFixed for one decimal fewer, so a value too wide for the field loses
  // decimals first. Only when even the text with no decimals is longer than the field does it
  // raise kNumberTooLarge.
  for (int dec = FieldDecimals(n); dec >= 0; --dec) {
    std::string text = FormatFixed(value, len, dec);
    if (static_cast<int>(text.size()) <= len) {
      SetText(n, text);
      return true;
    }
  }
  tooLarge();
  return false;
}

bool TxbFoxFile::SetNumberByName(std::string_view name, double value) {
  return SetNumber(FieldByName(name, 'N'), value);
}

// Level 7 binaries show empty when all bytes are zero, @ as an ISO stamp, O in the shortest text
// to_chars gives, and integers in decimal. Memo, general and picture types show a placeholder
// word, in capitals when the field refers to content and in lower case when not.
std::string TxbFoxFile::GetDisplayText(int n) const {
  if (n < 1 || n > FieldCount()) return {};
  if (IsLevel7Binary(n)) {
    if (AllZero(RecordBuffer() + CachedOffset(n), CachedLength(n))) return {};
    int32_t day, ms;
    if (FieldType(n) == '@') return GetTimestamp(n, day, ms) ? TxbDBFDate::DayTimeToIso(day, ms) : std::string();
    if (FieldType(n) == 'O') {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, GetNumber(n));
      return std::string(buf, r.ptr);
    }
    return std::to_string(static_cast<int32_t>(GetNumber(n)));
  }
  std::string text(TrimRight(GetText(n)));
  switch (FieldType(n)) {
    case 'B':
      if (IsVfp()) return std::string(TrimLeft(FormatFixed(GetNumber(n), 0, FieldDecimals(n))));
      // A string comparison: a block number of "12" is above "0", while blanks and "0" are not.
      return std::string(TrimLeft(text)) > "0" ? "--BINARY--" : "--binary--";
    case 'D': return std::string(TrimRight(TxbDBFDate::DayToDisplay(GetDate(n))));
    case 'F':
    case 'N':
      // A blank number shows as zero with the field's decimals, not as empty.
      if (Trim(text).empty()) return std::string(TrimLeft(FormatFixed(0, FieldLength(n), FieldDecimals(n))));
      return std::string(TrimLeft(text));
    case 'G':
      if (IsVfp()) return GetNumber(n) > 0.1 ? "-GENERAL--" : "-general--";
      return std::string(TrimLeft(text)) > "0" ? "-GENERAL--" : "-general--";
    case 'P':
    case 'W': return GetNumber(n) > 0.1 ? "--BINARY--" : "--binary--";
    case 'L': return GetLogical(n) ? "T" : "F";
    case 'M': {
      std::string v = IsVfp() ? (GetNumber(n) <= 0.1 ? "0" : "1") : std::string(TrimLeft(text));
      return v > "0" ? "---MEMO---" : "---memo---";
    }
    default: return text;
  }
}

std::string TxbFoxFile::GetDisplayTextByName(std::string_view name) { return GetDisplayText(FieldByName(name)); }

// Parses text into the field's type and stores it through the typed setter. Blank text empties a
// level 7 binary field. Otherwise a @ field parses as T, on the same millisecond scale, and any
// other level 7 binary parses as a number.
bool TxbFoxFile::SetValueText(int n, std::string_view text) {
  if (n < 1 || n > FieldCount()) return false;
  char t = FieldType(n);
  if (IsLevel7Binary(n)) {
    if (Trim(text).empty()) {
      ClearLevel7Binary(n);
      return true;
    }
    if (t == '@') t = 'T';  // the same text, on the same millisecond scale
    else t = 'N';
  }
  switch (t) {
    case 'D': return SetDate(n, TxbDBFDate::TextToDay(text));
    case 'L': {
      // Empty text counts as F. A leading digit other than '0' is true. Any other first character
      // raises an error.
      unsigned char c = text.empty() ? 'F' : static_cast<unsigned char>(text[0]);
      if (IsTrueLetter(c)) return SetLogical(n, true);
      if (IsFalseLetter(c)) return SetLogical(n, false);
      if (c >= '0' && c <= '9') return SetLogical(n, c != '0');
      RaiseError(err::kFieldType, ctx::kLogicalText, FieldName(n));
      return false;
    }
    case 'N':
    case 'F':
    case 'I':
    case 'Y':
    case 'B': {
      // Binary number fields take the value, never the text's bytes.
      if (t == 'B' && !IsVfp()) break;
      std::string_view s = TrimRight(text);
      // At most 32 characters go to the number parser.
      if (s.size() > 32) s = s.substr(0, 32);
      if (Trim(s).empty()) return SetNumber(n, 0);
      bool ok;
      double v = ParseDecimal(s, &ok);
      if (!ok) RaiseError(err::kFieldType, ctx::kNumericText, "");
      return SetNumber(n, v);
    }
    case 'T': {
      std::string_view s = Trim(text);
      if (s.empty()) return SetNumber(n, 0);
      int y, mo, d, h = 0, mi = 0, sec = 0, ms = 0;
      std::string buf(s);
      // Reads year-month-day, then after a T or a blank, hours, minutes, seconds and a fraction.
      // At least the three date parts are needed. A time of 04:05:06 adds ((4*60+5)*60+6)*1000 =
      // 14706000 ms to the day's start.
      int got = std::sscanf(buf.c_str(), "%d-%d-%d%*[T ]%d:%d:%d.%d", &y, &mo, &d, &h, &mi, &sec, &ms);
      if (got < 3 || !TxbDBFDate::IsValidYmd(y, mo, d)) RaiseError(err::kFieldType, ctx::kDateAssign, FieldName(n));
      double day = TxbDBFDate::FromYmd(y, mo, d);
      return SetNumber(n, (day - kJulianOfDayZero) * kMsPerDay + ((h * 60.0 + mi) * 60 + sec) * 1000 + ms);
    }
    default: break;
  }
  SetText(n, text);
  return true;
}

bool TxbFoxFile::SetValueTextByName(std::string_view name, std::string_view text) {
  return SetValueText(FieldByName(name), text);
}

// Read from the saved copy of the record, which on a read-only handle is the current record
// itself.
std::string TxbFoxFile::GetSavedText(std::string_view name) {
  int n = FieldByName(name);
  std::string_view b(reinterpret_cast<const char*>(SavedBuffer()) + FieldOffset(n), static_cast<size_t>(FieldLength(n)));
  size_t nul = b.find('\0');
  return std::string(nul == std::string_view::npos ? b : b.substr(0, nul));
}

void TxbFoxFile::ClearChangeFlags() { std::fill(ChangeFlags().begin(), ChangeFlags().end(), 0); }

// Builds a record from ';'-separated names and values matched by position, with missing values as
// empty text. The table's own record buffer is blanked and filled, then copied into buffer. The
// buffer, change flags and modified flag are put back whether the fill succeeds or throws.
void TxbFoxFile::SetFieldsFromValues(uint8_t* buffer, std::string_view names, const std::vector<std::string>& values) {
  // Work in the table's own buffer and copy out, so the record being
  // edited is left exactly as it was.
  std::vector<uint8_t> keep(RecordBuffer(), RecordBuffer() + RecordLength());
  std::vector<uint8_t> flags = ChangeFlags();
  bool modified = IsModified();
  try {
    BlankRecord();
    size_t i = 0;
    while (!names.empty()) {
      size_t semi = names.find(';');
      std::string_view name = Trim(names.substr(0, semi));
      names = semi == std::string_view::npos ? std::string_view() : names.substr(semi + 1);
      // An empty name still uses up its value, so "A;;B" with values x, y and z sets A to x and B
      // to z.
      if (!name.empty()) SetValueTextByName(name, i < values.size() ? values[i] : std::string());
      ++i;
    }
    std::memcpy(buffer, RecordBuffer(), static_cast<size_t>(RecordLength()));
  } catch (...) {
    std::memcpy(RecordBuffer(), keep.data(), keep.size());
    ChangeFlags() = flags;
    SetModified(modified);
    throw;
  }
  std::memcpy(RecordBuffer(), keep.data(), keep.size());
  ChangeFlags() = flags;
  SetModified(modified);
}

// A level 7 binary field is null when all its bytes are zero. Any other field is null only when
// its slot names a null bit and NullFlagBit reports it. Out-of-range numbers are never null.
bool TxbFoxFile::IsNull(int n) const {
  if (IsLevel7Binary(n)) return AllZero(RecordBuffer() + CachedOffset(n), CachedLength(n));
  return n >= 1 && n <= FieldCount() && NullFlagBit(Slot(n).nullBit);
}

}  // namespace kelmora
