/*
 * Turns TkmValue values into JSON fragments and CSV cell text, with Base64 for binary payloads.
 * AppendValueJson and ValueCsvText call each other: JSON writes times, date-times and texts as
 * strings of their CSV text, while CSV writes Booleans and numbers in their JSON form. Each hands
 * over only kinds that the other writes directly, so the calls never loop.
 */
#include "dataset/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "engine/values/dbf_date.h"

namespace kelmora {

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void AppendJsonDouble(std::string& out, double v) {
  // JSON has no literal for NaN or infinity, so they are written as null.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// JSON's number grammar: -?(0|[1-9]d*)(.d+)?([eE][+-]?d+)?
bool IsJsonNumber(std::string_view text) {
  auto digits = [&](size_t& i) {
    size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  // A leading zero takes no further digits before the point, so "007" fails while "0.07" and "-0"
  // pass.
  if (i < text.size() && text[i] == '0') ++i;
  else if (i >= text.size() || text[i] < '1' || text[i] > '9' || !digits(i)) return false;
  // digits(++i) steps past the point first, so "1." with no fraction digits fails.
  if (i < text.size() && text[i] == '.' && !digits(++i)) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits(i)) return false;
  }
  return i == text.size();
}

std::string CurrencyText(int64_t v) {
  char buf[48];
  // Unsigned negation keeps INT64_MIN in range; -5 prints "-0.0005", which is a JSON number as it
  // stands.
  uint64_t a = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::snprintf(buf, sizeof buf, "%s%llu.%04llu", v < 0 ? "-" : "", static_cast<unsigned long long>(a / 10000),
                static_cast<unsigned long long>(a % 10000));
  return buf;
}

}  // namespace

std::string Base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  // One leftover byte gives two characters and "==", and two give three characters and "=": "M"
  // encodes as "TQ==".
  if (i < in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | (i + 1 < in.size() ? uint32_t(uint8_t(in[i + 1])) << 8 : 0);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    // Padding, line breaks and spaces are skipped wherever they stand.
    if (c == '=' || c == '\n' || c == '\r' || c == ' ') continue;
    // The search covers only the 64 alphabet characters, so a NUL byte is rejected instead of
    // matching the terminator.
    const char* p = std::char_traits<char>::find(kB64, 64, c);
    if (!p) throw std::invalid_argument("invalid base64 text");
    acc = (acc << 6) | static_cast<uint32_t>(p - kB64);
    bits += 6;
    // Each full eight bits emit a byte; bits left over at the end are dropped, so unpadded "TQ"
    // still decodes to "M".
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

void AppendValueJson(std::string& out, const TkmValue& v) {
  using K = TkmValue::Kind;
  switch (v.kind()) {
    case K::kNull: out += "null"; return;
    case K::kBoolean: out += v.AsBoolean() ? "true" : "false"; return;
    case K::kInteger: out += std::to_string(v.AsInteger()); return;
    case K::kFloat: AppendJsonDouble(out, v.AsFloat()); return;
    case K::kDecimal:
      // The digits as stored when JSON reads them as they are ("007" is no
      // JSON number: its value then).
      if (IsJsonNumber(v.Payload())) out += v.Payload();
      else AppendJsonDouble(out, v.AsFloat());
      return;
    // Currency is written unquoted with four decimals, so 12345 becomes 1.2345.
    case K::kCurrency: out += CurrencyText(v.AsCurrency()); return;
    case K::kDate: AppendJsonString(out, TxbDBFDate::DayToIso(v.Day())); return;
    case K::kTime:
    case K::kDateTime:
    case K::kText: AppendJsonString(out, ValueCsvText(v)); return;
    case K::kBytes:
      // Bytes go out as an object that holds their Base64, not as a bare string like text.
      out += "{\"base64\":";
      AppendJsonString(out, Base64Encode(v.Payload()));
      out += "}";
      return;
  }
}

std::string ValueCsvText(const TkmValue& v) {
  using K = TkmValue::Kind;
  switch (v.kind()) {
    case K::kNull: return {};
    case K::kDate: return TxbDBFDate::DayToIso(v.Day());
    case K::kDateTime: return TxbDBFDate::DayTimeToIso(v.Day(), v.Milliseconds());
    case K::kText: return v.Payload();
    // In CSV, bytes are bare Base64 without the JSON object.
    case K::kBytes: return Base64Encode(v.Payload());
    case K::kTime: return v.AsText();
    // Booleans and numbers take their JSON form, so a non-finite float becomes "null" and a
    // decimal such as "007" becomes 7.
    default: {
      std::string out;
      AppendValueJson(out, v);
      return out;
    }
  }
}

}  // namespace kelmora
