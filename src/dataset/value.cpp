/*
 * Implements TkmValue's factories, conversions, canonical text and ordering. Each kind keeps its
 * payload in one member: i_ for Booleans, integers, currency and day numbers, f_ for floats, ms_
 * for times, and text_ for decimals, texts and bytes. The As* methods switch on kind_ and send
 * decimal and text payloads through the parsing helpers below, throwing std::invalid_argument when
 * a payload cannot be read. Compare puts nulls first, then numbers across kinds, then dates with
 * date-times, then values of one kind, and falls back to kind order.
 */
#include "dataset/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "engine/values/dbf_date.h"
#include "engine/values/text_helpers.h"

namespace kelmora {

namespace {

// Sign, digits, an optional point and digits: the only shape a decimal keeps.
bool IsDecimalText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // A lone "-" or "." has no digits and fails; "5." and ".5" pass, while a leading "+" does not.
  return digits > 0;
}

double TextToDouble(std::string_view text) {
  std::string_view s = TrimTyped(text);
  // std::from_chars takes no leading '+', so it is dropped here; the end check then rejects
  // trailing text such as "12abc".
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size())
    throw std::invalid_argument("'" + std::string(text) + "' is not a number");
  return v;
}

// Exact ten-thousandths of a decimal text; digits beyond the fourth round half away from zero.
int64_t DecimalToTenThousandths(std::string_view s) {
  // Callers pass text that already has the decimal shape, so every other character is a digit or
  // the one point. Only the fifth decimal decides rounding, and it acts on the magnitude before
  // the sign: "-12.345678" keeps 123456, rounds up on the 7 to 123457 and returns -123457.
  bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  // 128 bits let v*10 run past INT64_MAX without wrapping, so the check below sees the true value.
  __int128 v = 0;
  int decimals = -1;
  bool roundUp = false;
  for (char c : s) {
    if (c == '.') {
      decimals = 0;
      continue;
    }
    if (decimals >= 4) {
      if (decimals == 4) roundUp = c >= '5';
      ++decimals;
      continue;
    }
    v = v * 10 + (c - '0');
    if (decimals >= 0) ++decimals;
    if (v > static_cast<__int128>(INT64_MAX)) throw std::invalid_argument("number out of range: " + std::string(s));
  }
  // Scales to four decimals: "12" has no point and gains 10^4 (120000), and "12.5" has one decimal
  // and gains 10^3 (125000).
  for (int d = decimals < 0 ? 0 : decimals; d < 4; ++d) v *= 10;
  if (roundUp) ++v;
  // Scaling and the round-up can push a value that passed the loop check out of range, so it is
  // checked again.
  if (v > static_cast<__int128>(INT64_MAX)) throw std::invalid_argument("number out of range: " + std::string(s));
  return static_cast<int64_t>(negative ? -v : v);
}

int64_t RoundToInt64(double v) {
  double r = std::round(v);  // half away from zero
  // 9.2233720368547758e18 is 2^63, so r must lie in [-2^63, 2^63); a NaN fails both comparisons
  // and throws too.
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
    throw std::invalid_argument("number out of range for an integer");
  return static_cast<int64_t>(r);
}

std::string TimeText(int32_t ms) {
  char buf[40];
  // Hours are not wrapped at 24; 45296789 gives "12:34:56.789".
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

// One byte of ASCII folded to lower case; a Latin-1 capital in UTF-8 (C3 80..C3 9E
// except the multiplication sign) folds in its second byte.
int FoldedCompare(const std::string& a, const std::string& b) {
  auto fold = [](const std::string& s, size_t i) -> unsigned char {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (i > 0 && static_cast<unsigned char>(s[i - 1]) == 0xC3 && c >= 0x80 && c <= 0x9E && c != 0x97)
      return static_cast<unsigned char>(c + 32);
    return c;
  };
  // Bytes compare as unsigned values after folding, so "Ä" (C3 84) equals "ä" (C3 A4); when one
  // text is a prefix of the other, the shorter sorts first.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = fold(a, i), y = fold(b, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

TkmValue TkmValue::Boolean(bool v) { return {Kind::kBoolean, v ? 1 : 0, 0, {}}; }
TkmValue TkmValue::Integer(int64_t v) { return {Kind::kInteger, v, 0, {}}; }

TkmValue TkmValue::Float(double v) {
  TkmValue r;
  r.kind_ = Kind::kFloat;
  r.f_ = v;
  return r;
}

TkmValue TkmValue::Decimal(std::string_view digits) {
  if (!IsDecimalText(digits)) throw std::invalid_argument("'" + std::string(digits) + "' is not a decimal number");
  // The text is kept as given, so "-0012.50" stays "-0012.50" in AsText and Payload.
  return {Kind::kDecimal, 0, 0, std::string(digits)};
}

TkmValue TkmValue::Currency(int64_t tenThousandths) { return {Kind::kCurrency, tenThousandths, 0, {}}; }
TkmValue TkmValue::Date(int32_t day) { return day <= 0 ? TkmValue() : TkmValue(Kind::kDate, day, 0, {}); }
TkmValue TkmValue::Time(int32_t ms) { return {Kind::kTime, 0, ms, {}}; }
TkmValue TkmValue::DateTime(int32_t day, int32_t ms) {
  return day <= 0 ? TkmValue() : TkmValue(Kind::kDateTime, day, ms, {});
}
TkmValue TkmValue::Text(std::string utf8) { return {Kind::kText, 0, 0, std::move(utf8)}; }
TkmValue TkmValue::Bytes(std::string bytes) { return {Kind::kBytes, 0, 0, std::move(bytes)}; }

bool TkmValue::IsNumeric() const {
  return kind_ == Kind::kInteger || kind_ == Kind::kFloat || kind_ == Kind::kDecimal || kind_ == Kind::kCurrency;
}

bool TkmValue::AsBoolean() const {
  switch (kind_) {
    case Kind::kNull: return false;
    case Kind::kBoolean:
    case Kind::kInteger:
    case Kind::kCurrency: return i_ != 0;
    case Kind::kFloat: return f_ != 0;
    case Kind::kDecimal: return AsFloat() != 0;
    case Kind::kText: {
      // Text is trimmed and its ASCII letters upper-cased, so " yes " and ".t." are true; an empty
      // or blank text is false, and any other spelling falls through to the throw.
      std::string_view s = TrimTyped(text_);
      std::string u;
      for (char c : s) u += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      if (u == "T" || u == "TRUE" || u == "Y" || u == "YES" || u == ".T." || u == "1") return true;
      if (u == "F" || u == "FALSE" || u == "N" || u == "NO" || u == ".F." || u == "0" || u.empty()) return false;
      break;
    }
    default: break;
  }
  throw std::invalid_argument("'" + AsText() + "' is not a Boolean value");
}

int64_t TkmValue::AsInteger() const {
  switch (kind_) {
    case Kind::kNull: return 0;
    case Kind::kBoolean:
    case Kind::kInteger: return i_;
    case Kind::kFloat: return RoundToInt64(f_);
    case Kind::kCurrency: {
      // Integer division truncates toward zero and the remainder keeps the dividend's sign, so
      // halves round away from zero: 25000 gives 3, -25000 gives -3 and 24999 gives 2.
      int64_t q = i_ / 10000, r = i_ % 10000;
      if (r >= 5000) ++q;
      if (r <= -5000) --q;
      return q;
    }
    case Kind::kDecimal:
    case Kind::kText: {
      std::string_view s = TrimTyped(text_);
      int64_t v = 0;
      // An exact integer parse comes first, so whole numbers past 2^53 keep every digit; "12.5" or
      // "+5" fail it and go through the double, and "12.5" rounds to 13.
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return v;
      return RoundToInt64(TextToDouble(text_));
    }
    default: break;
  }
  throw std::invalid_argument("'" + AsText() + "' is not a number");
}

double TkmValue::AsFloat() const {
  switch (kind_) {
    case Kind::kNull: return 0;
    case Kind::kBoolean:
    case Kind::kInteger: return static_cast<double>(i_);
    case Kind::kFloat: return f_;
    case Kind::kCurrency: return static_cast<double>(i_) / 10000.0;
    case Kind::kDecimal:
    case Kind::kText: return TextToDouble(text_);
    default: break;
  }
  throw std::invalid_argument("'" + AsText() + "' is not a number");
}

int64_t TkmValue::AsCurrency() const {
  switch (kind_) {
    case Kind::kNull: return 0;
    case Kind::kCurrency: return i_;
    case Kind::kBoolean:
    case Kind::kInteger:
      // The bounds are checked before multiplying so that i_ * 10000 cannot overflow int64.
      if (i_ > INT64_MAX / 10000 || i_ < INT64_MIN / 10000) throw std::invalid_argument("number out of range");
      return i_ * 10000;
    case Kind::kFloat: return RoundToInt64(f_ * 10000.0);
    case Kind::kDecimal: return DecimalToTenThousandths(text_);
    case Kind::kText: {
      std::string_view s = TrimTyped(text_);
      if (!s.empty() && s.front() == '+') s.remove_prefix(1);
      // Text of decimal shape converts exactly; other numeric text such as "1e3" goes through the
      // double and gives 10000000.
      if (IsDecimalText(s)) return DecimalToTenThousandths(s);
      return RoundToInt64(TextToDouble(text_) * 10000.0);
    }
    default: break;
  }
  throw std::invalid_argument("'" + AsText() + "' is not a number");
}

int32_t TkmValue::Day() const {
  return kind_ == Kind::kDate || kind_ == Kind::kDateTime ? static_cast<int32_t>(i_) : 0;
}

int32_t TkmValue::Milliseconds() const { return kind_ == Kind::kTime || kind_ == Kind::kDateTime ? ms_ : 0; }

std::string TkmValue::AsText() const {
  switch (kind_) {
    case Kind::kNull: return {};
    case Kind::kBoolean: return i_ ? "true" : "false";
    case Kind::kInteger: return std::to_string(i_);
    case Kind::kFloat: {
      char buf[32];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f_);
      return std::string(buf, ec == std::errc() ? end : buf);
    }
    case Kind::kCurrency: {
      // The magnitude is taken in unsigned arithmetic so INT64_MIN negates without overflow;
      // -12345 prints "-1.2345" and -5 prints "-0.0005".
      uint64_t a = i_ < 0 ? 0 - static_cast<uint64_t>(i_) : static_cast<uint64_t>(i_);
      char buf[40];
      std::snprintf(buf, sizeof buf, "%s%llu.%04llu", i_ < 0 ? "-" : "", static_cast<unsigned long long>(a / 10000),
                    static_cast<unsigned long long>(a % 10000));
      return buf;
    }
    case Kind::kDate: return TxbDBFDate::DayToIso(static_cast<int32_t>(i_));
    case Kind::kTime: return TimeText(ms_);
    case Kind::kDateTime: return TxbDBFDate::DayTimeToIso(static_cast<int32_t>(i_), ms_);
    case Kind::kDecimal:
    case Kind::kText:
    case Kind::kBytes: return text_;
  }
  return {};
}

int TkmValue::Compare(const TkmValue& a, const TkmValue& b, bool caseInsensitive) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? -1 : 1);
  if (a.IsNumeric() && b.IsNumeric()) {
    // Exact where both sides are whole counts; otherwise by double value.
    auto exact = [](const TkmValue& v, __int128& out) {
      // An integer is scaled to ten-thousandths in 128 bits, so Integer(3) equals Currency(30000)
      // exactly and no product overflows.
      if (v.kind_ == Kind::kInteger) out = static_cast<__int128>(v.i_) * 10000;
      else if (v.kind_ == Kind::kCurrency) out = v.i_;
      else return false;
      return true;
    };
    __int128 x = 0, y = 0;
    if (exact(a, x) && exact(b, y)) return Sign(x, y);
    return Sign(a.AsFloat(), b.AsFloat());
  }
  auto dateLike = [](Kind k) { return k == Kind::kDate || k == Kind::kDateTime; };
  if (dateLike(a.kind_) && dateLike(b.kind_)) {
    if (a.i_ != b.i_) return Sign(a.i_, b.i_);
    // A plain date has no milliseconds, so it equals a date-time at midnight of that day and sorts
    // before later times on it.
    return Sign(a.Milliseconds(), b.Milliseconds());
  }
  // The remaining mixed kinds order by enumerator, so any number sorts before any text and a date
  // before a time.
  if (a.kind_ != b.kind_) return Sign(static_cast<int>(a.kind_), static_cast<int>(b.kind_));
  switch (a.kind_) {
    case Kind::kBoolean: return Sign(a.i_, b.i_);
    case Kind::kTime: return Sign(a.ms_, b.ms_);
    case Kind::kText:
      if (caseInsensitive) return FoldedCompare(a.text_, b.text_);
      [[fallthrough]];
    case Kind::kBytes: {
      // std::string::compare orders chars as unsigned bytes, which matches FoldedCompare.
      int c = a.text_.compare(b.text_);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: return 0;
  }
}

}  // namespace kelmora
