/*
 * Converts between the bytes of one field in a DBF record buffer and a TkmValue, both ways, and
 * describes each field for a data set. ShapeOf classifies a field by its type letter, the table's
 * VFP flag and its level 7 binary encoding, and Define, Decode and Encode each switch on that
 * shape. Decode reads the current record buffer, and the memo through the table. Encode snapshots
 * the buffer, change flags and modified flag, sets or clears the field's null bit, then calls a
 * per-shape store helper; if anything throws it puts the snapshot back and rethrows.
 */
#include "dataset/field_codec.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/table/fox_file.h"
#include "engine/values/code_page.h"
#include "engine/values/dbf_date.h"
#include "engine/values/text_helpers.h"

namespace kelmora {
namespace {

// How a field's bytes hold its value; one decoder and one encoder per shape.
enum class Shape {
  kText, kVarText, kNumber, kDate, kLogical, kInteger, kDouble, kCurrency, kDateTime, kBlock, kBinary, kVarBinary
};

// The level 7 binary test comes first and overrides the letter: 'O' is a double, '@' a date-time,
// and any other letter, '+' included, an integer. V, Q and B change shape with the VFP flag:
// outside VFP, V and Q are plain text and B is a memo block. Unknown letters fall back to text.
Shape ShapeOf(const TxbFoxFile& t, int n) {
  if (t.IsLevel7Binary(n)) {
    switch (t.FieldType(n)) {
      case 'O': return Shape::kDouble;
      case '@': return Shape::kDateTime;
      default: return Shape::kInteger;
    }
  }
  switch (t.FieldType(n)) {
    case 'C': return Shape::kText;
    case 'V': return t.IsVfp() ? Shape::kVarText : Shape::kText;
    case 'Q': return t.IsVfp() ? Shape::kVarBinary : Shape::kText;
    case 'N':
    case 'F': return Shape::kNumber;
    case 'D': return Shape::kDate;
    case 'L': return Shape::kLogical;
    case 'I': return Shape::kInteger;
    case 'B': return t.IsVfp() ? Shape::kDouble : Shape::kBlock;
    case 'Y': return Shape::kCurrency;
    case 'T': return Shape::kDateTime;
    case 'M':
    case 'G':
    case 'P':
    case 'W': return Shape::kBlock;
    case '0': return Shape::kBinary;
    default: return Shape::kText;
  }
}

// "-12.50": what a decimal value keeps as its digits. Stored numbers of
// other spellings ("1e5", ".5", "+3") are read for their value instead.
bool IsPlainDecimal(std::string_view s) {
  // Traces: "-12.50" passes. "12." fails because a point needs at least one digit after it. "-"
  // fails with no whole digits. A leading '+' or '.' fails at the first digit check.
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digits) return false;
  if (i < s.size() && s[i] == '.') {
    size_t frac = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == frac) return false;
  }
  return i == s.size();
}

// A blank field gives null. " -3.50 " keeps "-3.50" as a decimal. "1e5" goes through ParseDecimal
// and comes back as a float. Text that does not parse gives null rather than an error.
TkmValue DecodeNumberText(std::string_view raw) {
  raw = Trim(raw);
  if (raw.empty()) return TkmValue::Null();
  if (IsPlainDecimal(raw)) return TkmValue::Decimal(raw);
  bool ok;
  double v = ParseDecimal(raw, &ok);
  return ok ? TkmValue::Float(v) : TkmValue::Null();
}

bool IsVfpAutoIncrement(const TxbFoxFile& t, int n) {
  // A VFP 'I' field counts as auto-increment only when both bits of 0x0C are set in its field
  // flags; Define then makes it read-only.
  return t.IsVfp() && t.FieldType(n) == 'I' && (t.FieldFlags(n) & 0x0C) == 0x0C;
}

void Refuse(TxbFoxFile& t, int n, int code, int context) {
  // The field's name goes with the code and context, so the engine's error names the field.
  t.RaiseError(code, context, t.FieldName(n));
}

void RefuseLength(TxbFoxFile& t, int n, size_t size) {
  // Compares stored bytes, after any code-page conversion, with the field width; a value exactly
  // as long as the field passes.
  if (size > static_cast<size_t>(t.FieldLength(n)))
    t.RaiseError(err::kMessageOnly, ctx::kFieldType, "Value too long for field " + t.FieldName(n));
}

// The null bit of field n, set or cleared (nothing for a field without one).
void SetNullBit(TxbFoxFile& t, int n, bool on) {
  // The bit number splits into a byte and a bit within the null-flags field: bit 10 is byte 1,
  // mask 0x04. It returns quietly when the table has no null-flags field (index 0), the field has
  // no bit, or the byte lies past that field's length. The change flag set is the null-flags
  // field's, not field n's.
  const int bit = t.Slot(n).nullBit;
  const int f = t.NullFlagsField();
  if (f == 0 || bit < 0 || bit / 8 >= t.FieldLength(f)) return;
  uint8_t& b = t.RecordBuffer()[t.FieldOffset(f) + bit / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  b = static_cast<uint8_t>(on ? b | mask : b & ~mask);
  t.ChangeFlags()[static_cast<size_t>(f)] = 1;
  t.SetModified(true);
}

// The empty value of the field's shape: blanks for what is held as text,
// zero bytes for binary encodings, no memo for a memo.
void StoreBlank(TxbFoxFile& t, int n, Shape shape, bool writeMemos) {
  // For a memo, an empty memo is written only when writeMemos is set; otherwise nothing changes
  // here.
  if (shape == Shape::kBlock) {
    if (writeMemos) t.WriteMemo(n, std::string_view());
    return;
  }
  if (shape == Shape::kVarText || shape == Shape::kVarBinary) {
    t.SetText(n, {});
    return;
  }
  const bool binary = shape == Shape::kInteger || shape == Shape::kDouble || shape == Shape::kCurrency ||
                      shape == Shape::kDateTime || shape == Shape::kBinary;
  // Fixed-width fields are filled over their full length: zero bytes for binary shapes, blanks for
  // number, date, logical and text, so a blanked number or date reads back as null.
  std::memset(t.RecordBuffer() + t.FieldOffset(n), binary ? 0 : ' ', static_cast<size_t>(t.FieldLength(n)));
  t.ChangeFlags()[static_cast<size_t>(n)] = 1;
  t.SetModified(true);
}

// Text for a text field, in the table's code page. Numbers and dates go
// in as their canonical text; refuses what is longer than the field.
void StoreText(TxbFoxFile& t, int n, const TkmValue& v, int codePage) {
  // A bytes value is stored without conversion. Any other kind is converted from UTF-8 to the code
  // page first, so the length check counts stored bytes, not characters.
  std::string bytes = v.kind() == TkmValue::Kind::kBytes ? v.Payload() : FromUtf8(v.AsText(), codePage);
  RefuseLength(t, n, bytes.size());
  t.SetText(n, bytes);
}

// A decimal's digits as a number field of width len with dec decimals
// holds them, when that takes no rounding (a double would lose digits
// beyond its 15 or so); empty otherwise.
std::string ExactNumberText(std::string_view digits, int len, int dec) {
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  const size_t point = digits.find('.');
  std::string_view whole = digits.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  while (fraction.size() > static_cast<size_t>(dec) && fraction.back() == '0') fraction.remove_suffix(1);
  // Traces with dec 2: "007.500" gives whole "7" and fraction "50" (zeros are trimmed only down to
  // two places), then "7.50". "1.234" keeps three fraction digits and gives empty. With dec 0,
  // "12.0" drops its zero and gives "12".
  if (fraction.size() > static_cast<size_t>(dec)) return {};
  std::string text = negative ? "-" : "";
  text.append(whole.empty() ? "0" : whole);
  if (dec > 0) text.append(".").append(fraction).append(static_cast<size_t>(dec) - fraction.size(), '0');
  // Text wider than the field, such as "-123.45" for width 6, gives empty, and the caller falls
  // back to the table's own conversion.
  return text.size() <= static_cast<size_t>(len) ? text : std::string();
}

// Only N and F fields try the exact digits; other letters, or an empty result, hand the decimal's
// text to SetValueText. Integers, floats and currency go in as doubles. Text is trimmed and
// parsed, and empty text counts as a parse failure.
void StoreNumber(TxbFoxFile& t, int n, const TkmValue& v) {
  using K = TkmValue::Kind;
  switch (v.kind()) {
    case K::kDecimal: {
      // A text-held number keeps the digits as given; else they are rounded
      // to the field's decimals, or go in as a binary number.
      const char type = t.FieldType(n);
      std::string exact = type == 'N' || type == 'F'
                              ? ExactNumberText(v.Payload(), t.FieldLength(n), t.FieldDecimals(n))
                              : std::string();
      if (!exact.empty()) t.SetText(n, exact);
      else t.SetValueText(n, v.Payload());
      return;
    }
    case K::kInteger:
    case K::kFloat:
    case K::kCurrency:
      t.SetNumber(n, v.AsFloat());
      return;
    case K::kText: {
      std::string_view s = Trim(v.Payload());
      bool ok = !s.empty();
      double d = ok ? ParseDecimal(s, &ok) : 0;
      if (!ok) Refuse(t, n, err::kFieldType, ctx::kNumericText);
      t.SetNumber(n, d);
      return;
    }
    default: Refuse(t, n, err::kFieldType, ctx::kNumericText);
  }
}

void StoreDate(TxbFoxFile& t, int n, const TkmValue& v) {
  using K = TkmValue::Kind;
  int32_t day = 0;
  if (v.kind() == K::kDate || v.kind() == K::kDateTime) {
    day = v.Day();
  } else if (v.kind() == K::kText) {
    // "yyyy-mm-dd", or the stored "yyyymmdd".
    std::string_view s = Trim(v.Payload());
    int y = 0, m = 0, d = 0;
    char extra;
    std::string buf(s);
    // The trailing %c makes a match of exactly three mean nothing follows the day. The compact
    // form must also be exactly eight characters, and both must pass IsValidYmd.
    bool ok = (std::sscanf(buf.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &extra) == 3 ||
               (s.size() == 8 && std::sscanf(buf.c_str(), "%4d%2d%2d%c", &y, &m, &d, &extra) == 3)) &&
              TxbDBFDate::IsValidYmd(y, m, d);
    if (!ok) Refuse(t, n, err::kFieldType, ctx::kDateAssign);
    day = TxbDBFDate::FromYmd(y, m, d);
  } else {
    Refuse(t, n, err::kFieldType, ctx::kDateAssign);
  }
  // Days of zero or less are refused too, whatever the value's kind.
  if (day <= 0) Refuse(t, n, err::kFieldType, ctx::kDateAssign);
  t.SetText(n, TxbDBFDate::DayToText(day));
}

void StoreDateTime(TxbFoxFile& t, int n, const TkmValue& v) {
  using K = TkmValue::Kind;
  if (v.kind() == K::kDate || v.kind() == K::kDateTime) {
    // Dates and date-times go in as ISO text built from their day and milliseconds; text is passed
    // on untouched, and the table parses it.
    t.SetValueText(n, TxbDBFDate::DayTimeToIso(v.Day(), v.Milliseconds()));
  } else if (v.kind() == K::kText) {
    t.SetValueText(n, v.Payload());
  } else {
    Refuse(t, n, err::kFieldType, ctx::kDateAssign);
  }
}

void StoreLogical(TxbFoxFile& t, int n, const TkmValue& v) {
  using K = TkmValue::Kind;
  switch (v.kind()) {
    // Integers map nonzero to true. Text is trimmed and handed to the table to interpret; other
    // kinds are refused.
    case K::kBoolean: t.SetLogical(n, v.AsBoolean()); return;
    case K::kInteger: t.SetLogical(n, v.AsInteger() != 0); return;
    case K::kText:
      t.SetValueText(n, Trim(v.Payload()));
      return;
    default: Refuse(t, n, err::kFieldType, ctx::kLogicalText);
  }
}

void StoreCurrency(TxbFoxFile& t, int n, const TkmValue& v) {
  using K = TkmValue::Kind;
  if (v.kind() == K::kCurrency) {
    // The currency's integer amount goes in as eight little-endian bytes, bypassing the table
    // setters, so the change flag and modified flag are set here. Other kinds take the number
    // path.
    PutLE64(t.RecordBuffer() + t.FieldOffset(n), static_cast<uint64_t>(v.AsCurrency()));
    t.ChangeFlags()[static_cast<size_t>(n)] = 1;
    t.SetModified(true);
    return;
  }
  StoreNumber(t, n, v);
}

void StoreMemo(TxbFoxFile& t, int n, const TkmValue& v, int codePage, bool writeMemos) {
  using K = TkmValue::Kind;
  std::string content;
  // A bytes value is stored raw. An M field converts any other kind's text to the code page. Other
  // memo types take only text, stored raw without conversion.
  if (v.kind() == K::kBytes) content = v.Payload();
  else if (t.FieldType(n) == 'M') content = FromUtf8(v.AsText(), codePage);
  else if (v.kind() == K::kText) content = v.Payload();
  else Refuse(t, n, err::kFieldType, ctx::kFieldType);
  // Without writeMemos the content is still built, so an unusable value is refused without
  // touching the memo file.
  if (writeMemos) t.WriteMemo(n, content);
}

// Bytes as they are: a varbinary keeps their length, a fixed binary field
// is padded with zero bytes.
void StoreBinary(TxbFoxFile& t, int n, const TkmValue& v, bool varying) {
  // Text is taken as raw payload bytes, like bytes.
  if (v.kind() != TkmValue::Kind::kBytes && v.kind() != TkmValue::Kind::kText)
    Refuse(t, n, err::kFieldType, ctx::kFieldType);
  const std::string& bytes = v.Payload();
  RefuseLength(t, n, bytes.size());
  if (varying) {
    t.SetText(n, bytes);
    return;
  }
  uint8_t* p = t.RecordBuffer() + t.FieldOffset(n);
  // The whole width is zeroed before copying: three bytes into an eight-byte field leave five zero
  // bytes after them.
  std::memset(p, 0, static_cast<size_t>(t.FieldLength(n)));
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  t.ChangeFlags()[static_cast<size_t>(n)] = 1;
  t.SetModified(true);
}

}  // namespace

bool TxbFieldCodec::Nullable(const TxbFoxFile& t, int n) {
  // Level 7 binary fields count without an index check; others need a valid index and a null bit
  // in their slot.
  return t.IsLevel7Binary(n) || (n >= 1 && n <= t.FieldCount() && t.Slot(n).nullBit >= 0);
}

// Fields outside 1..FieldCount and system fields give false and leave def untouched. def is reset
// before filling, so nothing from an earlier field remains.
bool TxbFieldCodec::Define(const TxbFoxFile& t, int n, bool sqlResult, TkmFieldDef& def) {
  if (n < 1 || n > t.FieldCount() || t.IsSystemField(n)) return false;
  const char type = t.FieldType(n);
  const int len = t.FieldLength(n);
  const int dec = t.FieldDecimals(n);
  def = TkmFieldDef();
  def.name = t.FieldName(n);
  def.storageIndex = n;
  def.sourceType = type;
  def.sourceLength = len;
  def.sourceDecimals = dec;
  using C = TkmFieldClass;
  switch (ShapeOf(t, n)) {
    case Shape::kText:
    case Shape::kVarText:
      def.fieldClass = C::kString;
      def.size = len;
      break;
    case Shape::kVarBinary:
    case Shape::kBinary:
      def.fieldClass = C::kBytes;
      def.size = len;
      break;
    case Shape::kNumber:
      // Traces: N(4,0) is a small int, N(9,0) an integer, N(10,0) a float, and N(5,2) a float with
      // precision 2. With sqlResult every N or F is a float.
      if (dec > 0 || len >= 10 || sqlResult) {
        def.fieldClass = C::kFloat;
        def.precision = dec;
      } else {
        def.fieldClass = len <= 4 ? C::kSmallInt : C::kInteger;
      }
      break;
    case Shape::kDate: def.fieldClass = C::kDate; break;
    case Shape::kLogical: def.fieldClass = C::kBoolean; break;
    case Shape::kInteger:
      // Auto-increment values are the table's to give.
      if (type == '+' || IsVfpAutoIncrement(t, n)) {
        def.fieldClass = C::kAutoInc;
        def.readOnly = true;
      } else {
        def.fieldClass = C::kInteger;
      }
      break;
    case Shape::kDouble:
      def.fieldClass = C::kFloat;
      def.precision = dec;
      break;
    case Shape::kCurrency:
      def.fieldClass = C::kCurrency;
      def.precision = 4;
      break;
    case Shape::kDateTime: def.fieldClass = C::kDateTime; break;
    case Shape::kBlock:
      def.fieldClass = type == 'M' ? C::kMemo : (type == 'G' || type == 'P') ? C::kGraphic : C::kBlob;
      break;
  }
  return true;
}

TkmValue TxbFieldCodec::Decode(TxbFoxFile& t, int n, int codePage, bool withBlobs) {
  // The null check comes first, so a field flagged null is null whatever its bytes hold;
  // out-of-range indexes also give null.
  if (n < 1 || n > t.FieldCount() || t.IsNull(n)) return TkmValue::Null();
  switch (ShapeOf(t, n)) {
    // Fixed text is trimmed on the right only, so leading blanks stay part of the value.
    case Shape::kText: return TkmValue::Text(ToUtf8(TrimRight(t.FieldBytes(n)), codePage));
    // A varchar's blanks are its own: only its length ends it.
    case Shape::kVarText: return TkmValue::Text(ToUtf8(t.ValueBytes(n), codePage));
    case Shape::kVarBinary: return TkmValue::Bytes(std::string(t.ValueBytes(n)));
    case Shape::kBinary: return TkmValue::Bytes(std::string(t.ValueBytes(n)));
    case Shape::kNumber: return DecodeNumberText(t.FieldBytes(n));
    case Shape::kDate: return TkmValue::Date(t.GetDate(n));
    case Shape::kLogical: {
      std::string_view raw = Trim(t.FieldBytes(n));
      if (raw.empty() || raw == "?") return TkmValue::Null();
      return TkmValue::Boolean(t.GetLogical(n));
    }
    case Shape::kInteger: return TkmValue::Integer(static_cast<int64_t>(t.GetNumber(n)));
    case Shape::kDouble: return TkmValue::Float(t.GetNumber(n));
    case Shape::kCurrency:
      // Currency is read as its raw 64-bit little-endian amount, the same bytes StoreCurrency
      // writes.
      return TkmValue::Currency(static_cast<int64_t>(GetLE64(t.RecordBuffer() + t.FieldOffset(n))));
    case Shape::kDateTime: {
      int32_t day, ms;
      return t.GetTimestamp(n, day, ms) ? TkmValue::DateTime(day, ms) : TkmValue::Null();
    }
    case Shape::kBlock: {
      // Block number 0 means no memo and gives null. Without withBlobs an existing memo gives an
      // empty value of the right kind and no memo is read, so callers still tell empty from
      // absent.
      if (t.MemoBlock(n) == 0) return TkmValue::Null();
      const bool text = t.FieldType(n) == 'M';
      if (!withBlobs) return text ? TkmValue::Text({}) : TkmValue::Bytes({});
      std::string content = t.ReadMemo(n);
      return text ? TkmValue::Text(ToUtf8(content, codePage)) : TkmValue::Bytes(std::move(content));
    }
  }
  // Reached only if the shape matches none of the cases.
  return TkmValue::Null();
}

void TxbFieldCodec::Encode(TxbFoxFile& t, int n, const TkmValue& v, int codePage, bool writeMemos) {
  // Indexes outside 1..FieldCount are ignored without an error.
  if (n < 1 || n > t.FieldCount()) return;
  const Shape shape = ShapeOf(t, n);
  // A refused value leaves the record as it was: the setters below may
  // have touched the buffer (a varchar's length bit, a null bit) first.
  const int32_t length = t.RecordLength();
  std::vector<uint8_t> keep(t.RecordBuffer(), t.RecordBuffer() + length);
  std::vector<uint8_t> flags = t.ChangeFlags();
  const bool modified = t.IsModified();
  // Blank text in a field that holds no text is no value, as an editor's
  // cleared cell.
  const bool holdsText = shape == Shape::kText || shape == Shape::kVarText || shape == Shape::kBlock ||
                         shape == Shape::kBinary || shape == Shape::kVarBinary;
  // Traces: "   " into a number, date or logical field is blank and becomes the field's empty
  // value plus its null bit. "   " into a C field is not blank here and is stored as text.
  const bool blank = v.IsNull() || (!holdsText && v.kind() == TkmValue::Kind::kText && Trim(v.Payload()).empty());
  try {
    if (blank) {
      StoreBlank(t, n, shape, writeMemos);
      // The field is blanked before its null bit is set; a field without a null bit ends up only
      // blank.
      SetNullBit(t, n, true);
      return;
    }
    // The null bit is cleared before the store, which is one reason the snapshot covers the whole
    // record.
    SetNullBit(t, n, false);
    switch (shape) {
      case Shape::kText:
      case Shape::kVarText: StoreText(t, n, v, codePage); break;
      case Shape::kVarBinary:
      case Shape::kBinary: StoreBinary(t, n, v, shape == Shape::kVarBinary); break;
      case Shape::kNumber:
      case Shape::kInteger:
      case Shape::kDouble: StoreNumber(t, n, v); break;
      case Shape::kCurrency: StoreCurrency(t, n, v); break;
      case Shape::kDate: StoreDate(t, n, v); break;
      case Shape::kLogical: StoreLogical(t, n, v); break;
      case Shape::kDateTime: StoreDateTime(t, n, v); break;
      case Shape::kBlock: StoreMemo(t, n, v, codePage, writeMemos); break;
    }
  } catch (...) {
    // Restores the buffer bytes, the change flags and the modified state to their values before
    // this call, then passes the error on to the caller.
    std::memcpy(t.RecordBuffer(), keep.data(), keep.size());
    t.ChangeFlags() = flags;
    t.SetModified(modified);
    throw;
  }
}

}  // namespace kelmora
