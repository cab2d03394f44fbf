#pragma once
// TkmValue: one typed field value as every consumer of a data set sees it
// (the grid, the exporters, the importers, the command line). A table's
// bytes become a TkmValue in one place (the field codec of each data set)
// and go back the same way, so a value reads the same everywhere.
//
// Text is UTF-8: a data set converts from and to its storage's code page at
// the field boundary. Dates are the engine's day numbers (TxbDBFDate; 0 is
// no date), times milliseconds since midnight.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kelmora {

class TkmValue {
 public:
  enum class Kind : uint8_t {
    kNull,
    kBoolean,
    kInteger,   // 64-bit signed
    kFloat,     // double
    kDecimal,   // exact decimal text as stored ("-12.50"); numbers of N fields keep their digits
    kCurrency,  // 64-bit count of ten-thousandths
    kDate,      // day number
    kTime,      // milliseconds since midnight
    kDateTime,  // day number and milliseconds
    kText,      // UTF-8
    kBytes,     // binary (general fields, blobs, varbinary)
  };

  TkmValue() = default;
  static TkmValue Null() { return {}; }
  static TkmValue Boolean(bool v);
  static TkmValue Integer(int64_t v);
  static TkmValue Float(double v);
  // digits: an optional '-', digits, an optional '.' and digits; anything
  // else throws std::invalid_argument.
  static TkmValue Decimal(std::string_view digits);
  static TkmValue Currency(int64_t tenThousandths);
  static TkmValue Date(int32_t day);  // day <= 0 gives null
  static TkmValue Time(int32_t ms);
  static TkmValue DateTime(int32_t day, int32_t ms);  // day <= 0 gives null
  static TkmValue Text(std::string utf8);
  static TkmValue Bytes(std::string bytes);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsNumeric() const;  // integer, float, decimal, currency

  // Conversions; a null gives false, 0, 0.0 or "". Throws
  // std::invalid_argument for conversions that make no sense (a date as a
  // Boolean, a non-numeric text as a number).
  bool AsBoolean() const;
  int64_t AsInteger() const;  // rounds half away from zero
  double AsFloat() const;
  int64_t AsCurrency() const;  // ten-thousandths
  int32_t Day() const;         // date and date-time; 0 otherwise
  int32_t Milliseconds() const;  // time and date-time; 0 otherwise
  // Canonical text: "true"/"false", integers in decimal, floats in their
  // shortest round-trip form, decimals as stored, currency with four
  // decimals, dates "yyyy-mm-dd", times "hh:mm:ss.mmm", date-times
  // "yyyy-mm-ddThh:mm:ss.mmm", text and bytes as they are; "" for null.
  std::string AsText() const;
  // The text or byte payload of a text, bytes or decimal value.
  const std::string& Payload() const { return text_; }

  // Numeric values compare by value across their kinds, texts by bytes
  // (or ignoring ASCII and Latin-1 case), dates with date-times by day
  // then time; null sorts first. Values of unrelated kinds order by kind.
  static int Compare(const TkmValue& a, const TkmValue& b, bool caseInsensitive = false);
  friend bool operator==(const TkmValue& a, const TkmValue& b) { return Compare(a, b) == 0 && a.IsNull() == b.IsNull(); }

 private:
  TkmValue(Kind kind, int64_t i, int32_t ms, std::string text) : kind_(kind), i_(i), ms_(ms), text_(std::move(text)) {}

  Kind kind_ = Kind::kNull;
  int64_t i_ = 0;      // boolean, integer, currency, day
  double f_ = 0;       // float
  int32_t ms_ = 0;     // time, date-time
  std::string text_;   // text, bytes, decimal digits
};

}  // namespace kelmora
