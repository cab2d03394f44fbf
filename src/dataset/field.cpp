/*
 * Converts between a field's values and text. TextOf makes the edit text, DisplayTextOf the grid
 * text (with displayFormat or a source's onDisplayText), ParseFieldText (or onParseText through
 * SetText) turns typed text into a value, and ConvertForField turns a value of another kind into
 * the field's class. Numbers are formatted from their decimal text, floats first written in
 * shortest fixed form, then rounded digit by digit in RoundDigits rather than in binary. Dates are
 * day numbers read and written through TxbDBFDate. Reads and writes of values are forwarded to the
 * owning TkmDataSet.
 */
#include <charconv>
#include <cmath>
#include <cstdio>

#include "dataset/data_set.h"
#include "dataset/dataset_messages.h"
#include "engine/values/dbf_date.h"
#include "engine/values/text_helpers.h"

namespace kelmora {

namespace {

// Blob, graphic and bytes classes are not text classes; their text is taken as raw bytes instead.
bool IsTextClass(TkmFieldClass c) {
  return c == TkmFieldClass::kString || c == TkmFieldClass::kWideString || c == TkmFieldClass::kMemo ||
         c == TkmFieldClass::kWideMemo;
}

bool IsIntegerClass(TkmFieldClass c) {
  return c == TkmFieldClass::kInteger || c == TkmFieldClass::kSmallInt || c == TkmFieldClass::kLargeInt ||
         c == TkmFieldClass::kWord || c == TkmFieldClass::kAutoInc;
}

// A number's decimal text: floats in their shortest fixed form, so that 2.675 rounds as written.
std::string NumberText(const TkmValue& v) {
  // Fixed form with no precision gives the fewest digits that read back as the same double, so
  // 2.675 becomes "2.675" and not 2.67499...; infinities and NaN, and a failed conversion, fall
  // back to AsText.
  if (v.kind() == TkmValue::Kind::kFloat) {
    double f = v.AsFloat();
    if (!std::isfinite(f)) return v.AsText();
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : v.AsText();
  }
  return v.AsText();
}

// whole carries no leading zeros (empty for zero); after RoundDigits, fraction has exactly the
// requested number of digits.
struct TkmDigits {
  bool negative = false;
  std::string whole;  // no leading zeros ("" for zero)
  std::string fraction;
};

// Rounds a decimal text half away from zero to the given number of decimals, exactly.
TkmDigits RoundDigits(std::string_view text, int decimals) {
  TkmDigits d;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    d.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  size_t point = text.find('.');
  d.whole = std::string(text.substr(0, point));
  if (point != std::string_view::npos) d.fraction = std::string(text.substr(point + 1));
  // Only the first dropped digit decides: "2.675" to 2 decimals sees '5', keeps "67" and carries
  // to "268", giving whole "2" and fraction "68".
  bool up = static_cast<int>(d.fraction.size()) > decimals && d.fraction[static_cast<size_t>(decimals)] >= '5';
  // Pads with zeros when the text has fewer decimals, so "1.5" to 3 decimals gives fraction "500".
  d.fraction.resize(static_cast<size_t>(decimals), '0');
  if (up) {
    std::string all = d.whole + d.fraction;
    int i = static_cast<int>(all.size()) - 1;
    for (; i >= 0; --i) {
      if (all[static_cast<size_t>(i)] == '9') {
        all[static_cast<size_t>(i)] = '0';
      } else {
        ++all[static_cast<size_t>(i)];
        break;
      }
    }
    // A carry out of the top digit adds a digit: "9.96" to 1 decimal turns "99" into "00", then
    // into "100", so whole is "10" and fraction is "0".
    if (i < 0) all.insert(all.begin(), '1');
    d.whole = all.substr(0, all.size() - static_cast<size_t>(decimals));
    d.fraction = all.substr(all.size() - static_cast<size_t>(decimals));
  }
  size_t nz = d.whole.find_first_not_of('0');
  d.whole = nz == std::string::npos ? std::string() : d.whole.substr(nz);
  // A value that rounds to zero loses its sign, so "-0.004" to 2 decimals gives "0.00", not
  // "-0.00".
  if (d.whole.empty() && d.fraction.find_first_not_of('0') == std::string::npos) d.negative = false;
  return d;
}

std::string FixedText(const TkmValue& v, int decimals) {
  TkmDigits d = RoundDigits(NumberText(v), decimals);
  std::string out = d.negative ? "-" : "";
  // An empty whole part is shown as "0", so a value of 0.5 is written "0.5".
  out += d.whole.empty() ? "0" : d.whole;
  if (decimals > 0) out += "." + d.fraction;
  return out;
}

std::string Two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

std::string FormatDateTimeText(int32_t day, int32_t ms, std::string_view format) {
  int y = 0, mo = 0, d = 0;
  // Only a positive day is decoded; day 0 (a time alone) leaves year, month and day at zero, and
  // "yyyy" then gives "0000".
  if (day > 0) TxbDBFDate::DecodeDay(day, y, mo, d);
  // Hours are not taken modulo 24; ms is read as milliseconds since midnight.
  const int h = ms / 3600000, mi = ms / 60000 % 60, s = ms / 1000 % 60, z = ms % 1000;
  std::string out;
  bool afterHour = false;
  for (size_t i = 0; i < format.size();) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
    size_t run = 1;
    while (i + run < format.size() && std::tolower(static_cast<unsigned char>(format[i + run])) == c) ++run;
    switch (c) {
      case 'y': {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04d", y);
        // Three or more y give the four-digit year; fewer skip its first two digits, so 2024 shows
        // as "24".
        out += run >= 3 ? std::string(buf) : std::string(buf + 2);
        break;
      }
      case 'm':
        // m right after an hour token, with only ':' or ' ' between them, is minutes: "hh:mm"
        // shows minutes, "dd/mm" shows the month.
        if (afterHour) out += run >= 2 ? Two(mi) : std::to_string(mi);
        else out += run >= 2 ? Two(mo) : std::to_string(mo);
        break;
      case 'd': out += run >= 2 ? Two(d) : std::to_string(d); break;
      case 'h': out += run >= 2 ? Two(h) : std::to_string(h); break;
      case 'n': out += run >= 2 ? Two(mi) : std::to_string(mi); break;
      case 's': out += run >= 2 ? Two(s) : std::to_string(s); break;
      // Any run of z gives three digits: "z" and "zzz" both show 7 ms as "007".
      case 'z': {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%03d", z);
        out += buf;
        break;
      }
      // Other characters are copied as often as they repeat.
      default: out.append(run, format[i]); break;
    }
    if (c == 'h') afterHour = true;
    else if (c != ':' && c != ' ') afterHour = false;
    i += run;
  }
  return out;
}

namespace {

// from_chars takes no '+', so one leading '+' is removed first; an empty text or trailing
// characters are refused.
bool ParseInt(std::string_view s, int64_t& v) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

bool ParseIsoDate(std::string_view s, int32_t& day) {
  // Accepts "yyyy-mm-dd" or "yyyy/mm/dd" only with the same separator in both places; IsValidYmd
  // refuses a day that does not exist.
  if (s.size() != 10 || (s[4] != '-' && s[4] != '/') || s[7] != s[4]) return false;
  int64_t y = 0, m = 0, d = 0;
  if (!ParseInt(s.substr(0, 4), y) || !ParseInt(s.substr(5, 2), m) || !ParseInt(s.substr(8, 2), d)) return false;
  if (!TxbDBFDate::IsValidYmd(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d))) return false;
  day = TxbDBFDate::FromYmd(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return true;
}

bool ParseDate(std::string_view s, int32_t& day) {
  if (ParseIsoDate(s, day)) return true;
  // Other forms (yyyymmdd, the locale's short date) as the engine reads them; a day that does not exist is refused.
  return TxbDBFDate::TryTextToDay(s, day) && day > 0;
}

// "hh:mm", "hh:mm:ss" or "hh:mm:ss.mmm".
bool ParseTime(std::string_view s, int32_t& ms) {
  int64_t h = 0, m = 0, sec = 0, frac = 0;
  // Hours and minutes must be two characters each, at fixed positions, so "1:30" is refused.
  if (s.size() < 5 || s[2] != ':' || !ParseInt(s.substr(0, 2), h) || !ParseInt(s.substr(3, 2), m)) return false;
  if (s.size() > 5) {
    if (s.size() < 8 || s[5] != ':' || !ParseInt(s.substr(6, 2), sec)) return false;
    if (s.size() > 8) {
      if (s[8] != '.' || s.size() > 12 || !ParseInt(s.substr(9), frac)) return false;
      // One to three fraction digits are scaled to milliseconds. "12:30:15.5" gives frac 500 and
      // ms ((12*60+30)*60+15)*1000+500 = 45015500.
      for (size_t n = s.size() - 9; n < 3; ++n) frac *= 10;
    }
  }
  if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59 || frac < 0) return false;
  ms = static_cast<int32_t>(((h * 60 + m) * 60 + sec) * 1000 + frac);
  return true;
}

bool ParseBoolean(std::string_view s, bool& v) {
  std::string u;
  for (char c : s) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Only these spellings, in any case, are accepted; any other text is refused rather than read as
  // false.
  if (u == "T" || u == "TRUE" || u == "Y" || u == "YES" || u == ".T." || u == "1") return v = true, true;
  if (u == "F" || u == "FALSE" || u == "N" || u == "NO" || u == ".F." || u == "0") return v = false, true;
  return false;
}

std::string Bad(const TkmField& field, std::string_view text, std::string_view what) {
  // The message names the field by its label, so a displayLabel replaces the name.
  return DataSetMessage(TkmMsg::kInvalidValue, text, what, field.Label());
}

}  // namespace

std::string FormatNumberText(std::string_view number, std::string_view format) {
  if (format.empty()) return std::string(number);
  // A format with no placeholder character is returned as it is, and the number is dropped.
  size_t first = format.find_first_of("#0.,");
  if (first == std::string_view::npos) return std::string(format);
  size_t last = format.find_last_of("#0.,");
  // Prefix and suffix are what lies before the first and after the last placeholder. Other
  // characters between placeholders do not reach the output.
  std::string_view prefix = format.substr(0, first), body = format.substr(first, last - first + 1),
                   suffix = format.substr(last + 1);
  size_t point = body.find('.');
  std::string_view wholeFmt = body.substr(0, point);
  std::string_view fracFmt = point == std::string_view::npos ? std::string_view() : body.substr(point + 1);
  const bool grouping = wholeFmt.find(',') != std::string_view::npos;
  const int minWhole = static_cast<int>(std::count(wholeFmt.begin(), wholeFmt.end(), '0'));
  const int minFrac = static_cast<int>(std::count(fracFmt.begin(), fracFmt.end(), '0'));
  const int maxFrac = minFrac + static_cast<int>(std::count(fracFmt.begin(), fracFmt.end(), '#'));
  // "#,##0.00" with "1234.5" gives minWhole 1, minFrac 2 and maxFrac 2, so it rounds to "1234.50"
  // and is grouped into "1,234.50".
  TkmDigits d = RoundDigits(number, maxFrac);
  while (static_cast<int>(d.fraction.size()) > minFrac && d.fraction.back() == '0') d.fraction.pop_back();
  std::string whole = d.whole;
  // With no '0' in the whole part, zero shows no digits there: "#.##" with "0.5" gives ".5".
  if (static_cast<int>(whole.size()) < minWhole) whole.insert(0, static_cast<size_t>(minWhole) - whole.size(), '0');
  if (grouping) {
    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
      // A comma goes before each group of three digits counted from the right: "1234567" becomes
      // "1,234,567".
      if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
      grouped += whole[i];
    }
    whole = std::move(grouped);
  }
  // The sign comes before the prefix, so "$0.00" with "-1" gives "-$1.00".
  std::string out = d.negative ? "-" : "";
  out += prefix;
  out += whole;
  if (!d.fraction.empty()) out += "." + d.fraction;
  out += suffix;
  return out;
}

TkmValue ParseFieldText(const TkmField& field, std::string_view text) {
  const TkmFieldClass c = field.FieldClass();
  // Text classes keep the text untrimmed; only an empty text is null.
  if (IsTextClass(c)) return text.empty() ? TkmValue() : TkmValue::Text(std::string(text));
  if (c == TkmFieldClass::kBlob || c == TkmFieldClass::kGraphic || c == TkmFieldClass::kBytes)
    return text.empty() ? TkmValue() : TkmValue::Bytes(std::string(text));
  // Other classes trim first, so blank text is null as well.
  std::string_view s = TrimTyped(text);
  if (s.empty()) return {};
  if (IsIntegerClass(c)) {
    int64_t v = 0;
    // A fraction is refused even when it is zero, so "12.0" is not an integer.
    if (!ParseInt(s, v)) throw ExbDataSetError(Bad(field, text, "integer"));
    return TkmValue::Integer(v);
  }
  if (IsNumberClass(c)) {
    std::string_view digits = s.front() == '+' ? s.substr(1) : s;
    try {
      // The decimal form keeps the digits exactly. When TkmValue::Decimal refuses the text with
      // std::invalid_argument, the form is read as a double, so "1e3" still parses; a currency
      // field converts either result with AsCurrency.
      TkmValue v = TkmValue::Decimal(digits);
      return c == TkmFieldClass::kCurrency ? TkmValue::Currency(v.AsCurrency()) : v;
    } catch (const std::invalid_argument&) {
      // Not plain digits: an exponent form is still a number.
    }
    double f = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), f);
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(f))
      throw ExbDataSetError(Bad(field, text, "number"));
    return c == TkmFieldClass::kCurrency ? TkmValue::Currency(TkmValue::Float(f).AsCurrency()) : TkmValue::Float(f);
  }
  if (c == TkmFieldClass::kBoolean) {
    bool b = false;
    if (!ParseBoolean(s, b)) throw ExbDataSetError(Bad(field, text, "Boolean"));
    return TkmValue::Boolean(b);
  }
  if (c == TkmFieldClass::kDate) {
    int32_t day = 0;
    if (!ParseDate(s, day)) throw ExbDataSetError(Bad(field, text, "date"));
    return TkmValue::Date(day);
  }
  if (c == TkmFieldClass::kTime) {
    int32_t ms = 0;
    if (!ParseTime(s, ms)) throw ExbDataSetError(Bad(field, text, "time"));
    return TkmValue::Time(ms);
  }
  if (c == TkmFieldClass::kDateTime) {
    // The date ends at the first 'T' or space. A date alone gives ms 0; "2024-01-02T10:30" gives
    // that day and 37800000 ms.
    size_t sep = s.find_first_of("T ");
    int32_t day = 0, ms = 0;
    if (!ParseDate(s.substr(0, sep), day) || (sep != std::string_view::npos && !ParseTime(TrimTyped(s.substr(sep + 1)), ms)))
      throw ExbDataSetError(Bad(field, text, "date and time"));
    return TkmValue::DateTime(day, ms);
  }
  return TkmValue::Text(std::string(text));
}

// --- TkmField ---

TkmField::TkmField(TkmDataSet& dataSet, TkmFieldDef def, int index, bool calculated)
    : dataSet_(dataSet), def_(std::move(def)), index_(index), calculated_(calculated) {
  required = def_.required;
  // A calculated field is always marked read-only; the flags start from the definition and can be
  // changed afterwards.
  readOnly = def_.readOnly || calculated;
}

TkmValue TkmField::Value() const { return dataSet_.GetFieldValue(*this, TkmValueSource::kCurrent); }
TkmValue TkmField::OldValue() const { return dataSet_.GetFieldValue(*this, TkmValueSource::kOld); }
void TkmField::SetValue(const TkmValue& value) { dataSet_.SetFieldValue(*this, value); }
void TkmField::SetText(std::string_view text) {
  // A source's onParseText replaces ParseFieldText entirely; either result goes through SetValue's
  // checks.
  SetValue(onParseText ? onParseText(*this, text) : ParseFieldText(*this, text));
}

bool IsNumberClass(TkmFieldClass c) {
  return IsIntegerClass(c) || c == TkmFieldClass::kFloat || c == TkmFieldClass::kCurrency || c == TkmFieldClass::kBcd;
}

std::string TkmField::Text() const { return TextOf(Value()); }
std::string TkmField::DisplayText() const { return DisplayTextOf(Value()); }

std::string TkmField::TextOf(const TkmValue& v) const {
  if (v.IsNull()) return {};
  const TkmFieldClass c = FieldClass();
  if (IsNumberClass(c) && v.IsNumeric()) {
    // The order decides: editFormat first, then a float with precision as fixed decimals (2.675 at
    // precision 2 gives "2.68"), then integers as whole numbers.
    if (!editFormat.empty()) return FormatNumberText(NumberText(v), editFormat);
    if (v.kind() == TkmValue::Kind::kFloat && def_.precision > 0) return FixedText(v, def_.precision);
    if (IsIntegerClass(c) && v.kind() != TkmValue::Kind::kDecimal) return std::to_string(v.AsInteger());
    return v.AsText();
  }
  // "T"/"F", and the date-time and time forms below, are forms that ParseFieldText reads back, so
  // Text and SetText round-trip except for milliseconds.
  if (c == TkmFieldClass::kBoolean && v.kind() == TkmValue::Kind::kBoolean) return v.AsBoolean() ? "T" : "F";
  if (v.kind() == TkmValue::Kind::kDateTime)
    return FormatDateTimeText(v.Day(), v.Milliseconds(), "yyyy-mm-dd hh:nn:ss");
  if (v.kind() == TkmValue::Kind::kTime) return FormatDateTimeText(0, v.Milliseconds(), "hh:nn:ss");
  return v.AsText();
}

std::string TkmField::DisplayTextOf(const TkmValue& v) const {
  const TkmFieldClass c = FieldClass();
  // A grid cell cannot show a blob; it shows what is there.
  if (c == TkmFieldClass::kMemo || c == TkmFieldClass::kWideMemo) return v.IsNull() ? "(memo)" : "(MEMO)";
  if (c == TkmFieldClass::kGraphic) return v.IsNull() ? "(graphic)" : "(GRAPHIC)";
  if (c == TkmFieldClass::kBlob) return v.IsNull() ? "(blob)" : "(BLOB)";
  if (onDisplayText) return onDisplayText(*this, v);
  if (v.IsNull() || displayFormat.empty()) return TextOf(v);
  if (IsNumberClass(c) && v.IsNumeric()) return FormatNumberText(NumberText(v), displayFormat);
  if (c == TkmFieldClass::kBoolean && v.kind() == TkmValue::Kind::kBoolean) {
    size_t semi = displayFormat.find(';');
    if (semi == std::string::npos) return v.AsBoolean() ? displayFormat : std::string();
    // With "Yes;No", true shows the part before ';' and false the part after it; a format with no
    // ';' shows an empty text for false.
    return v.AsBoolean() ? displayFormat.substr(0, semi) : displayFormat.substr(semi + 1);
  }
  if (v.kind() == TkmValue::Kind::kDate || v.kind() == TkmValue::Kind::kDateTime || v.kind() == TkmValue::Kind::kTime)
    return FormatDateTimeText(v.Day(), v.Milliseconds(), displayFormat);
  return TextOf(v);
}

}  // namespace kelmora

namespace kelmora {

TkmValue ConvertForField(const TkmField& field, const TkmValue& value) {
  if (value.IsNull()) return value;
  const TkmFieldClass c = field.FieldClass();
  using Kind = TkmValue::Kind;
  // Text into a field that is neither text nor bytes is parsed as if typed, so a text that is no
  // value of the class raises the parse message.
  if (value.kind() == Kind::kText && !IsTextClass(c) && c != TkmFieldClass::kBlob && c != TkmFieldClass::kGraphic &&
      c != TkmFieldClass::kBytes)
    return ParseFieldText(field, value.Payload());
  try {
    if (IsTextClass(c)) {
      TkmValue v = value.kind() == Kind::kText ? value : TkmValue::Text(value.AsText());
      if (field.Size() > 0 && (c == TkmFieldClass::kString || c == TkmFieldClass::kWideString)) {
        // Size counts characters, not the bytes of their UTF-8 form.
        int64_t chars = 0;
        // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so "né" is 2 characters
        // although it takes 3 bytes. Memo fields are not checked.
        for (char ch : v.Payload())
          if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++chars;
        if (chars > field.Size()) throw ExbDataSetError(DataSetMessage(TkmMsg::kValueTooLong, field.Label()));
      }
      return v;
    }
    if (IsIntegerClass(c)) return TkmValue::Integer(value.AsInteger());
    if (c == TkmFieldClass::kCurrency) return TkmValue::Currency(value.AsCurrency());
    if (c == TkmFieldClass::kFloat || c == TkmFieldClass::kBcd) {
      if (value.IsNumeric()) return value;
      return TkmValue::Float(value.AsFloat());
    }
    if (c == TkmFieldClass::kBoolean) return TkmValue::Boolean(value.AsBoolean());
    // A date-time stored in a date field keeps only its day.
    if (c == TkmFieldClass::kDate && (value.kind() == Kind::kDate || value.kind() == Kind::kDateTime))
      return TkmValue::Date(value.Day());
    if (c == TkmFieldClass::kDateTime && (value.kind() == Kind::kDate || value.kind() == Kind::kDateTime))
      return TkmValue::DateTime(value.Day(), value.Milliseconds());
    if (c == TkmFieldClass::kTime && (value.kind() == Kind::kTime || value.kind() == Kind::kDateTime))
      return TkmValue::Time(value.Milliseconds());
    if (c == TkmFieldClass::kBlob || c == TkmFieldClass::kGraphic || c == TkmFieldClass::kBytes) {
      if (value.kind() == Kind::kBytes) return value;
      return TkmValue::Bytes(value.AsText());
    }
  } catch (const std::invalid_argument&) {
    // Falls through to the field's own message below.
  }
  // Reached when an As* conversion throws std::invalid_argument, or when no branch takes the kind,
  // such as a Boolean into a date field.
  throw ExbDataSetError(Bad(field, value.AsText(), FieldClassName(c)));
}

}  // namespace kelmora
