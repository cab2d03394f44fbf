/*
 * Translates between the fields of a DBF record and the data set's typed values. DefineDbfField
 * maps each field's type letter, length and decimals to a field class. DecodeDbfField reads field
 * n from the handler's current record buffer into a TkmValue. EncodeDbfField writes a TkmValue
 * back into that same buffer and raises a table error naming the field, through Misfit, when it
 * refuses the value. Decode and Encode both work on whatever record the handler's buffer holds, so
 * a caller must position or load the buffer first; TagNameOf looks up an index tag's name by its
 * number.
 */
#include "dataset/xb_field_values.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/handler/handler.h"
#include "engine/values/code_page.h"
#include "engine/values/dbf_date.h"
#include "engine/values/text_helpers.h"
#include "indexes/index_tag.h"

namespace kelmora {

namespace {

// Every refused value ends here: the engine's "incorrect field data" message, filled with field
// n's name, is raised as a table error of the field-type class.
[[noreturn]] void Misfit(const TxbFoxFile& t, int n) {
  throw ExbTableError(FormatMessage(Msg(TxbMsg::kFieldDataIsIncorrectFor), {t.FieldName(n)}), err::kFieldType);
}

// Least significant byte first: 0x01020304 is stored as the bytes 04 03 02 01.
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A number the user gave, for a numeric field: text must be a number.
double NumberOf(const TxbFoxFile& t, int n, const TkmValue& v) {
  // Text is trimmed and parsed as a decimal, so " 12.5 " gives 12.5 and "abc" is refused. Other
  // kinds go through AsFloat, and its invalid_argument also becomes the field error.
  if (v.kind() == TkmValue::Kind::kText) {
    bool ok = false;
    const double d = ParseDecimal(Trim(v.Payload()), &ok);
    if (!ok) Misfit(t, n);
    return d;
  }
  try {
    return v.AsFloat();
  } catch (const std::invalid_argument&) {
    Misfit(t, n);
  }
}

}  // namespace

// Only the letters P, V, Q and W are refused here; DefineDbfField returns nullopt for any other
// letter it does not know.
bool UnsupportedDbfType(char type) { return type == 'P' || type == 'V' || type == 'Q' || type == 'W'; }

// The source type, length and decimals are kept on the definition whatever class the field gets.
std::optional<TkmFieldDef> DefineDbfField(const TxbFoxFile& t, int n, bool sqlResult) {
  TkmFieldDef def;
  def.name = t.FieldName(n);
  def.storageIndex = n;
  def.sourceType = t.FieldType(n);
  def.sourceLength = t.FieldLength(n);
  def.sourceDecimals = t.FieldDecimals(n);
  const int len = def.sourceLength, dec = def.sourceDecimals;
  switch (def.sourceType) {
    case 'C': def.fieldClass = TkmFieldClass::kString; def.size = len; break;
    case 'D': def.fieldClass = TkmFieldClass::kDate; break;
    case 'N':
    case 'F':
      // N and F are floats in an SQL result, when they have decimals, or when they are 10 or more
      // wide. N(4,0) gives kSmallInt, N(9,0) gives kInteger, and both N(10,0) and N(5,2) give
      // kFloat.
      if (sqlResult || dec > 0 || len >= 10) {
        def.fieldClass = TkmFieldClass::kFloat;
        def.precision = dec;
      } else {
        def.fieldClass = len <= 4 ? TkmFieldClass::kSmallInt : TkmFieldClass::kInteger;
      }
      break;
    case 'B':
      // A B field is a blob when the handler reports it as a memo field, and a float with the
      // field's decimals otherwise.
      if (t.IsMemoField(n)) {
        def.fieldClass = TkmFieldClass::kBlob;
      } else {
        def.fieldClass = TkmFieldClass::kFloat;
        def.precision = dec;
      }
      break;
    case 'O': def.fieldClass = TkmFieldClass::kFloat; break;
    case 'I': def.fieldClass = TkmFieldClass::kInteger; break;
    // Autoincrement fields are always marked read-only for the data set.
    case '+': def.fieldClass = TkmFieldClass::kAutoInc; def.readOnly = true; break;
    case 'Y': def.fieldClass = TkmFieldClass::kCurrency; def.precision = 4; break;
    case 'L': def.fieldClass = TkmFieldClass::kBoolean; break;
    case 'T':
    case '@': def.fieldClass = TkmFieldClass::kDateTime; break;
    case 'M': def.fieldClass = TkmFieldClass::kMemo; break;
    case 'G': def.fieldClass = TkmFieldClass::kBlob; break;
    // A letter not listed gives nullopt, and the field is not exposed.
    default: return std::nullopt;
  }
  return def;
}

TkmValue DecodeDbfField(TxbFoxFile& t, int n, int codePage, bool withBlobs) {
  // The null flag is tested first, so a field marked null is null whatever its bytes hold.
  if (t.IsNull(n)) return TkmValue::Null();
  const char type = t.FieldType(n);
  if (t.IsMemoField(n)) {
    // A memo with block 0 has no contents and is null. Otherwise, without withBlobs, the memo file
    // is not read, and the result is empty text for M or empty bytes for other memo types.
    if (t.MemoBlock(n) == 0) return TkmValue::Null();
    std::string bytes = withBlobs ? t.ReadMemo(n) : std::string();
    if (type == 'M') return TkmValue::Text(ToUtf8(bytes, codePage));
    return TkmValue::Bytes(std::move(bytes));
  }
  switch (type) {
    case 'C': {
      // Only trailing blanks are dropped, so leading spaces survive; an all-blank field is null.
      std::string_view text = TrimRight(t.ValueBytes(n));
      if (text.empty()) return TkmValue::Null();
      return TkmValue::Text(ToUtf8(text, codePage));
    }
    case 'N':
    case 'F': {
      // Only an all-blank field is null: a stored zero is the number 0.
      std::string_view raw = Trim(t.FieldBytes(n));
      if (raw.empty()) return TkmValue::Null();
      const double v = t.GetNumber(n);
      // Integer-shaped fields (no decimals, under 10 wide) round the parsed number. Other fields
      // keep the stored digits as a Decimal and fall back to the double when Decimal rejects the
      // text.
      if (t.FieldDecimals(n) == 0 && t.FieldLength(n) < 10) return TkmValue::Integer(std::llround(v));
      try {
        return TkmValue::Decimal(raw);
      } catch (const std::invalid_argument&) {
        return TkmValue::Float(v);
      }
    }
    case 'L': {
      // An empty field reads as a blank; a blank, like any character that is neither a true nor a
      // false letter, gives null.
      const unsigned char c = static_cast<unsigned char>(t.FieldBytes(n).empty() ? ' ' : t.FieldBytes(n)[0]);
      if (!IsTrueLetter(c) && !IsFalseLetter(c)) return TkmValue::Null();
      return TkmValue::Boolean(IsTrueLetter(c));
    }
    case 'D': return TkmValue::Date(t.GetDate(n));
    case 'T':
    case '@': {
      int32_t day = 0, ms = 0;
      // When GetTimestamp reports failure, the value is null.
      if (!t.GetTimestamp(n, day, ms)) return TkmValue::Null();
      return TkmValue::DateTime(day, ms);
    }
    case 'I':
    case '+': return TkmValue::Integer(std::llround(t.GetNumber(n)));
    // Currency is held in units of 1/10000: 12.3456 becomes 123456, rounded to the nearest unit.
    case 'Y': return TkmValue::Currency(std::llround(t.GetNumber(n) * 10000.0));
    case 'B':
    case 'O': return TkmValue::Float(t.GetNumber(n));
    // Any other type letter is read as text, with trailing blanks dropped.
    default: return TkmValue::Text(ToUtf8(TrimRight(t.FieldBytes(n)), codePage));
  }
}

void EncodeDbfField(TxbFoxFile& t, int n, const TkmValue& v, int codePage) {
  const char type = t.FieldType(n);
  uint8_t* at = t.RecordBuffer() + t.FieldOffset(n);
  const size_t len = static_cast<size_t>(t.FieldLength(n));
  if (v.IsNull()) {
    // No value: blanks in text-held fields, the empty value of binary ones.
    if (type == 'T' || type == 'I' || type == 'Y' || (type == 'B' && !t.IsMemoField(n)) || t.IsLevel7Binary(n))
      std::memset(at, 0, len);
    else
      std::memset(at, ' ', len);
    return;
  }
  switch (type) {
    case 'C': {
      const std::string bytes = FromUtf8(v.AsText(), codePage);
      // The length is checked after code-page conversion and after trailing blanks are trimmed. A
      // 10-wide field therefore accepts "abc" followed by any number of spaces, but not 11
      // non-blank bytes.
      if (TrimRight(bytes).size() > len) Misfit(t, n);
      t.SetText(n, TrimRight(bytes));
      return;
    }
    case 'N':
    case 'F':
    case 'B':
    case 'O':
    case 'I':
    // Every numeric type is written through SetNumber, with the number that NumberOf accepted.
    case 'Y': t.SetNumber(n, NumberOf(t, n, v)); return;
    case 'L': {
      bool on;
      if (v.kind() == TkmValue::Kind::kText) {
        const std::string_view s = Trim(v.Payload());
        // Blank text clears the field, as a null does.
        if (s.empty()) return EncodeDbfField(t, n, TkmValue::Null(), codePage);
        const unsigned char c = static_cast<unsigned char>(s[0]);
        if (!IsTrueLetter(c) && !IsFalseLetter(c)) Misfit(t, n);
        on = IsTrueLetter(c);
      } else {
        try {
          // An invalid_argument from AsBoolean becomes the field error.
          on = v.AsBoolean();
        } catch (const std::invalid_argument&) {
          Misfit(t, n);
        }
      }
      t.SetLogical(n, on);
      return;
    }
    case 'D': {
      // Date and date-time values supply their day number. Text replaces it with the parsed day,
      // and any other kind is refused.
      int32_t day = v.Day();
      if (v.kind() == TkmValue::Kind::kText) {
        if (!TxbDBFDate::TryTextToDay(v.Payload(), day)) Misfit(t, n);
      } else if (v.kind() != TkmValue::Kind::kDate && v.kind() != TkmValue::Kind::kDateTime) {
        Misfit(t, n);
      }
      // Clearing a date stores blanks, the "no date" of every xBase program.
      if (day <= 0) std::memset(at, ' ', len);
      else t.SetDate(n, day);
      return;
    }
    case 'T': {
      if (v.kind() != TkmValue::Kind::kDate && v.kind() != TkmValue::Kind::kDateTime) Misfit(t, n);
      // A T field needs 8 bytes: the day number, then the milliseconds, each written straight into
      // the buffer as a little-endian 32-bit word.
      if (len < 8) Misfit(t, n);
      PutLE32(at, static_cast<uint32_t>(v.Day()));
      PutLE32(at + 4, static_cast<uint32_t>(v.Milliseconds()));
      return;
    }
    default: Misfit(t, n);
  }
}

// Returns an empty string when no tag has number n.
std::string TagNameOf(const TxbHandler& table, int n) {
  const TxbIndexTag* tag = table.TagByNumber(n);
  return tag ? tag->Name() : std::string();
}

}  // namespace kelmora
