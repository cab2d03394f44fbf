/*
 * Implements the typed byte value: each setter writes a kind tag plus bytes into a buffer that
 * only grows, with integers, dates and doubles stored little-endian. The As* readers convert from
 * whichever kind is held. Compare and CompareKeys first settle a common kind, then order two
 * values byte-wise or numerically. Two file-level collation table pointers, shared by every value
 * and installed through SetCollationTables, feed SetCollatedText1/2 and have no effect until they
 * are set. Clear releases the buffer, while SetLength and the trims only move length_, so capacity
 * survives reuse.
 */
#include "engine/values/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora {
namespace {

// Shared by every TxbVariant. While null, the collated setters store text unchanged.
const uint8_t* gCollation1 = nullptr;
const uint8_t* gCollation2 = nullptr;

// Gives the day that a round trip through DayToText and TryTextToDay yields. Zero, negative or
// above-int32 days give 0 without the round trip.
int32_t NormaliseDay(int64_t day) {
  if (day <= 0 || day > INT32_MAX) return 0;
  int32_t d;
  TxbDBFDate::TryTextToDay(TxbDBFDate::DayToText(static_cast<int32_t>(day)), d);
  return d;
}

// Takes a 64-bit difference, so comparing two int32 values cannot overflow: INT32_MIN minus 1
// stays negative.
int Sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

// Only pre-sizes the buffer; length_ stays 0, so the value is still empty and unassigned.
TxbVariant::TxbVariant(uint32_t capacity) {
  if (capacity > 0) buf_.resize(capacity);
}

bool TxbVariant::Assign(const TxbVariant* other) {
  if (!other) return false;
  if (other == this) return true;
  // SetLength runs before memcpy so the buffer has room; this buffer only grows, even when other
  // is shorter.
  SetLength(other->length_);
  if (other->length_) std::memcpy(buf_.data(), other->buf_.data(), other->length_);
  kind_ = other->kind_;
  exact_ = other->exact_;
  return true;
}

void TxbVariant::Clear() {
  // Swapping with an empty vector frees the memory, which SetLength(0) would keep.
  std::vector<uint8_t>().swap(buf_);
  length_ = 0;
  kind_ = TxbVariantKind::kUnassigned;
  exact_ = false;
}

// Never shrinks buf_. A smaller n leaves the old bytes past length_ in place, and Empty goes by
// length_ alone.
void TxbVariant::SetLength(uint32_t n) {
  if (buf_.size() < n) buf_.resize(n);
  length_ = n;
}

// Shared path of every setter; exact_ is left as it was.
void TxbVariant::SetBytes(TxbVariantKind kind, const void* bytes, uint32_t n) {
  SetLength(n);
  if (n) std::memcpy(buf_.data(), bytes, n);
  kind_ = kind;
}

void TxbVariant::SetText(std::string_view text) {
  SetBytes(TxbVariantKind::kText, text.data(), static_cast<uint32_t>(text.size()));
}

// A null pointer becomes empty text: kind kText with length 0.
void TxbVariant::SetCString(const char* text) { SetText(text ? std::string_view(text) : std::string_view()); }

void TxbVariant::SetCollatedText1(std::string_view text) {
  SetText(text);
  // exact_ is read from this value, so set_exact(true) must come before the call to keep the text
  // untranslated.
  if (!exact_ && gCollation1) Translate(gCollation1);
}

void TxbVariant::SetCollatedText2(std::string_view text) {
  SetText(text);
  if (!exact_ && gCollation2) Translate(gCollation2);
}

void TxbVariant::SetLogical(uint8_t value) { SetBytes(TxbVariantKind::kLogical, &value, 1); }

void TxbVariant::SetRaw(const void* bytes, uint32_t n) { SetBytes(TxbVariantKind::kRaw, bytes, n); }

void TxbVariant::SetDate(int32_t day) {
  uint8_t b[4];
  // Little-endian: day 1 is stored as 01 00 00 00.
  PutLE32(b, static_cast<uint32_t>(day));
  SetBytes(TxbVariantKind::kDate, b, 4);
}

void TxbVariant::SetInteger(int32_t value) {
  uint8_t b[4];
  PutLE32(b, static_cast<uint32_t>(value));
  SetBytes(TxbVariantKind::kInteger, b, 4);
}

void TxbVariant::SetDouble(double value) {
  uint8_t b[8];
  PutLEDouble(b, value);
  SetBytes(TxbVariantKind::kDouble, b, 8);
}

void TxbVariant::AppendRaw(const void* bytes, uint32_t n) {
  if (!bytes || n == 0) return;
  uint32_t old = length_;
  // Keeps the earlier bytes. The kind becomes raw even when the value was text.
  SetLength(old + n);
  std::memcpy(buf_.data() + old, bytes, n);
  kind_ = TxbVariantKind::kRaw;
}

void TxbVariant::Translate(const uint8_t* table) {
  if (kind_ != TxbVariantKind::kText) return;
  // A null table falls back to AnsiUpper for each byte.
  for (uint32_t i = 0; i < length_; ++i) buf_[i] = table ? table[buf_[i]] : AnsiUpper(buf_[i]);
}

void TxbVariant::PadRight(uint32_t n) {
  // n at or below the length leaves the text as it is.
  if (kind_ != TxbVariantKind::kText || n <= length_) return;
  uint32_t old = length_;
  SetLength(n);
  std::memset(buf_.data() + old, ' ', n - old);
}

// Only length_ moves; the bytes stay in the buffer.
void TxbVariant::TrimTrailing(uint8_t a, uint8_t b) {
  if (kind_ != TxbVariantKind::kText) return;
  while (length_ > 0 && (buf_[length_ - 1] == a || buf_[length_ - 1] == b)) --length_;
}

void TxbVariant::TrimSpaces() { TrimTrailing(' ', ' '); }
// Exact values were stored untranslated by SetCollatedText1, so their padding is still spaces.
void TxbVariant::TrimCollated1() { exact_ ? TrimSpaces() : TrimTrailing(22, 16); }
void TxbVariant::TrimCollated2() { exact_ ? TrimSpaces() : TrimTrailing(19, 16); }

// Text is true only by its first byte. A double is truncated first, so 0.9 is false. An integer
// needs 4 bytes.
bool TxbVariant::AsLogical() const {
  if (Empty()) return false;
  switch (kind_) {
    case TxbVariantKind::kText: return IsTrueLetter(buf_[0]);
    case TxbVariantKind::kDouble: return std::trunc(GetLEDouble(buf_.data())) != 0;
    case TxbVariantKind::kLogical:
    case TxbVariantKind::kRaw: return buf_[0] != 0;
    case TxbVariantKind::kInteger: return length_ >= 4 && GetLE32(buf_.data()) != 0;
    default: return false;
  }
}

int32_t TxbVariant::AsDate() const {
  if (Empty()) return 0;
  switch (kind_) {
    case TxbVariantKind::kText: {
      int32_t d;
      return TxbDBFDate::TryTextToDay(view(), d) ? d : 0;
    }
    case TxbVariantKind::kDouble: {
      double v = std::trunc(GetLEDouble(buf_.data()));
      // The double is truncated and only values in (0, 1e10) are kept, so 2.7 normalises day 2 and
      // NaN or infinity gives 0.
      return std::isfinite(v) ? NormaliseDay(v > 0 && v < 1e10 ? static_cast<int64_t>(v) : 0) : 0;
    }
    // Date and raw bytes are returned as stored, without the NormaliseDay round trip that integers
    // get.
    case TxbVariantKind::kDate: return length_ >= 4 ? static_cast<int32_t>(GetLE32(buf_.data())) : 0;
    case TxbVariantKind::kRaw: return length_ >= 4 ? static_cast<int32_t>(GetLE32(buf_.data())) : 0;
    case TxbVariantKind::kInteger:
      return length_ >= 4 ? NormaliseDay(static_cast<int32_t>(GetLE32(buf_.data()))) : 0;
    default: return 0;
  }
}

int32_t TxbVariant::AsInteger() const {
  if (Empty()) return 0;
  switch (kind_) {
    // Spaces are trimmed and one leading '+' is dropped, and from_chars must consume the rest: "
    // +42 " gives 42, while "4 2" or "" throws.
    case TxbVariantKind::kText: {
      std::string_view s = view();
      while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
      while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
      if (!s.empty() && s.front() == '+') s.remove_prefix(1);
      int32_t v = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
        throw ExbTableError("'" + std::string(view()) + "' is not a valid integer value", err::kMessageOnly);
      return v;
    }
    case TxbVariantKind::kDouble: {
      double v = std::trunc(GetLEDouble(buf_.data()));
      // NaN fails the range test and is not above 0, so it gives INT32_MIN; 3e9 clamps to
      // INT32_MAX.
      if (!(v >= INT32_MIN && v <= INT32_MAX)) return v > 0 ? INT32_MAX : INT32_MIN;
      return static_cast<int32_t>(v);
    }
    case TxbVariantKind::kDate:
    case TxbVariantKind::kInteger: return length_ >= 4 ? static_cast<int32_t>(GetLE32(buf_.data())) : 0;
    // Raw bytes are read big-endian, unlike kInteger: 00 00 01 00 gives 256.
    case TxbVariantKind::kRaw: return length_ >= 4 ? static_cast<int32_t>(GetBE32(buf_.data())) : 0;
    default: return 0;
  }
}

double TxbVariant::AsDouble() const {
  if (Empty()) return 0.0;
  switch (kind_) {
    case TxbVariantKind::kText: {
      std::string_view s = view();
      // Any occurrence of the locale's time separator makes the text a date-time.
      if (s.find(EngineLocale().timeSeparator) != std::string_view::npos) {
        // A date-time text: day part by the date rules, time as a fraction of a day.
        size_t sp = s.find(' ');
        int32_t day = 0;
        TxbDBFDate::TryTextToDay(s.substr(0, sp), day);
        int h = 0, m = 0, sec = 0;
        if (sp != std::string_view::npos)
          std::sscanf(std::string(s.substr(sp + 1)).c_str(), "%d:%d:%d", &h, &m, &sec);
        // The day is shifted by kOffset, and a day that fails to parse adds 0. "12:00:00" adds
        // 43200/86400 = 0.5.
        return (day > 0 ? day - TxbDBFDate::kOffset : 0) + (h * 3600 + m * 60 + sec) / 86400.0;
      }
      // ok is not requested, so for bad text the result is whatever ParseDecimal returns.
      return ParseDecimal(s);
    }
    case TxbVariantKind::kDouble: return GetLEDouble(buf_.data());
    case TxbVariantKind::kDate:
    case TxbVariantKind::kInteger:
      return length_ >= 4 ? static_cast<double>(static_cast<int32_t>(GetLE32(buf_.data()))) : 0.0;
    case TxbVariantKind::kLogical: return buf_[0] ? 1.0 : 0.0;
    // Raw bytes count as a double only when at least 8 are held.
    case TxbVariantKind::kRaw: return length_ >= 8 ? GetLEDouble(buf_.data()) : 0.0;
    default: return 0.0;
  }
}

std::string TxbVariant::AsText() const {
  if (Empty()) return {};
  switch (kind_) {
    case TxbVariantKind::kText:
    case TxbVariantKind::kRaw: return std::string(view());
    case TxbVariantKind::kDouble: {
      char b[40];
      // %.15g keeps at most 15 significant digits, so 0.1 prints as "0.1".
      std::snprintf(b, sizeof b, "%.15g", GetLEDouble(buf_.data()));
      return b;
    }
    case TxbVariantKind::kDate: return TxbDBFDate::DayToDisplay(AsDate());
    case TxbVariantKind::kLogical: return buf_[0] ? "T" : "F";
    case TxbVariantKind::kInteger: return std::to_string(AsInteger());
    default: return {};
  }
}

int TxbVariant::Compare(const TxbVariant* other, int32_t* position, const uint8_t* table,
                        int prefixResult) const {
  return CompareAs(other, kind_, position, table, prefixResult);
}

int TxbVariant::CompareKeys(const TxbVariant* other, int32_t* position, const uint8_t* table,
                            int prefixResult) const {
  // A double on the left takes the other's kind in the kind check, so it compares with a key of
  // any kind instead of throwing.
  TxbVariantKind left = kind_ == TxbVariantKind::kDouble ? TxbVariantKind::kRaw : kind_;
  return CompareAs(other, left, position, table, prefixResult);
}

int TxbVariant::CompareAs(const TxbVariant* other, TxbVariantKind leftKind, int32_t* position,
                          const uint8_t* table, int prefixResult) const {
  // Reset first, so every early return reports 0.
  if (position) *position = 0;
  // An unassigned left value sorts before any non-empty other and equals a null or empty one.
  if (kind_ == TxbVariantKind::kUnassigned) return other && other->length_ > 0 ? -1 : 0;
  if (!other) return 1;
  TxbVariantKind k;
  if (leftKind == other->kind_)
    k = other->kind_;
  else if (leftKind == TxbVariantKind::kRaw)
    k = other->kind_;
  else if (other->kind_ == TxbVariantKind::kRaw)
    k = kind_;
  else
    throw ExbTableError(Msg(TxbMsg::kVariantTypesMismatchForCompare));
  bool thisEmpty = Empty(), otherEmpty = other->Empty();
  // Emptiness is settled before any bytes are read: empties sort first and two empties are equal.
  if (thisEmpty || otherEmpty) return thisEmpty && otherEmpty ? 0 : thisEmpty ? -1 : 1;
  switch (k) {
    case TxbVariantKind::kText:
    case TxbVariantKind::kRaw:
    case TxbVariantKind::kUnassigned: {
      // position is the 1-based index of the first differing byte: "ABC" against "ABD" gives 3 and
      // -1.
      uint32_t n = std::min(length_, other->length_);
      const bool useTable = table && k == TxbVariantKind::kText;
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t a = useTable ? table[buf_[i]] : buf_[i];
        uint8_t b = useTable ? table[other->buf_[i]] : other->buf_[i];
        if (a != b) {
          if (position) *position = static_cast<int32_t>(i + 1);
          return a < b ? -1 : 1;
        }
      }
      if (position) *position = static_cast<int32_t>(n);
      if (length_ == other->length_) return 0;
      // Only text uses prefixResult; a caller passing 0 makes a shorter key match any longer text
      // it starts.
      if (length_ < other->length_ && k == TxbVariantKind::kText) return prefixResult;
      return length_ < other->length_ ? -1 : 1;
    }
    case TxbVariantKind::kDouble: {
      double a = length_ >= 8 ? GetLEDouble(buf_.data()) : 0, b = other->length_ >= 8 ? GetLEDouble(other->buf_.data()) : 0;
      return a < b ? -1 : a > b ? 1 : 0;
    }
    case TxbVariantKind::kDate:
    case TxbVariantKind::kInteger: {
      int32_t a = length_ >= 4 ? static_cast<int32_t>(GetLE32(buf_.data())) : 0;
      // A raw right value goes through AsInteger, so its bytes are read big-endian.
      int32_t b = other->kind_ == TxbVariantKind::kRaw ? other->AsInteger()
                  : other->length_ >= 4 ? static_cast<int32_t>(GetLE32(other->buf_.data()))
                                        : 0;
      return Sign(static_cast<int64_t>(a) - b);
    }
    case TxbVariantKind::kLogical:
      // Only the first byte is compared; any non-zero byte sorts after zero.
      if (buf_[0] == other->buf_[0]) return 0;
      return buf_[0] != 0 ? 1 : -1;
  }
  return 0;
}

// Only the pointers are stored, so the tables must outlive every later collated set or trim.
void TxbVariant::SetCollationTables(const uint8_t* first, const uint8_t* second) {
  gCollation1 = first;
  gCollation2 = second;
}

}  // namespace kelmora
