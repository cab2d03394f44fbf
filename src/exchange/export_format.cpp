// Export settings, field selection, safe file names and the text of values.
#include "exchange/export_format.h"

#include <cstring>

#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora {

// Blob, graphic and bytes fields are excluded; every other class counts as exportable.
bool IsExportableClass(TkmFieldClass c) {
  switch (c) {
    case TkmFieldClass::kBlob:
    case TkmFieldClass::kGraphic:
    case TkmFieldClass::kBytes: return false;
    default: return true;
  }
}

// Visibility matters only in the default list; ExportFields with names checks the class alone.
bool IsExportableField(const TkmField& field) { return field.visible && IsExportableClass(field.FieldClass()); }

std::vector<TkmField*> ExportFields(const TkmDataSet& dataSet, const std::vector<std::string>& names) {
  std::vector<TkmField*> fields;
  // No names: every visible exportable field, in dataset order.
  if (names.empty()) {
    for (const auto& f : dataSet.Fields())
      if (IsExportableField(*f)) fields.push_back(f.get());
    return fields;
  }
  // Named fields are taken even when hidden, and a name given twice is exported twice.
  for (const std::string& name : names) {
    TkmField* f = dataSet.FindField(name);
    if (f == nullptr) throw ExbDataSetError("Field '" + name + "' not found");
    if (!IsExportableClass(f->FieldClass()))
      throw ExbDataSetError("Field '" + name + "' holds binary data and cannot be exported to text");
    fields.push_back(f);
  }
  return fields;
}

std::string SafeNameText(std::string_view text) {
  std::string s(Trim(text));
  for (char& ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Every ASCII blank, punctuation or control byte becomes '_', as does byte 0xB9; letters,
    // digits and other bytes stay. " My file " gives "My_file".
    if ((c >= ' ' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~') ||
        c == 0xB9 || c < ' ')
      ch = '_';
  }
  // Erasing one '_' of each pair collapses any run: "a___b" becomes "a_b".
  for (size_t p; (p = s.find("__")) != std::string::npos;) s.erase(p, 1);
  while (!s.empty() && s.back() == '_') s.pop_back();
  if (!s.empty() && s.front() == '_') s.erase(0, 1);
  return s;
}

std::string MakeSafeFileName(std::string_view text) {
  const std::string_view s = Trim(text);
  if (s.empty()) return {};
  // A path is a leading "//", a drive form with ':' second, or any slash or backslash.
  if (s.rfind("//", 0) == 0 || (s.size() >= 2 && s[1] == ':') || s.find('\\') != std::string_view::npos ||
      s.find('/') != std::string_view::npos)
    throw ExbDataSetError("File Name has path of file.");
  // Only bytes after the last dot are checked. SafeNameText then turns that dot into '_' as well,
  // so "report.csv" gives "report_csv".
  const size_t dot = s.rfind('.');
  if (dot != std::string_view::npos)
    for (size_t i = dot + 1; i < s.size(); ++i)
      if (static_cast<unsigned char>(s[i]) > 127) throw ExbDataSetError("File Extension contains non ASCII characters.");
  return SafeNameText(s);
}

namespace {
// Index just after the last '/', or 0 when there is none; only '/' counts as a separator.
size_t FilePartStart(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}
}  // namespace

std::string LowerCaseFileName(std::string_view path) {
  std::string s(path);
  // The directory part is kept as it is: "Out/Data.CSV" becomes "Out/data.csv".
  for (size_t i = FilePartStart(s); i < s.size(); ++i)
    if (s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] - 'A' + 'a');
  return s;
}

std::string WithDefaultExtension(std::string_view name, std::string_view ext) {
  std::string s(Trim(name));
  if (s.empty()) return s;
  // The dot is looked for in the file part only: "a.b/name" gets ext, and "name." counts as having
  // one.
  if (s.find('.', FilePartStart(s)) == std::string::npos) s += ext;
  return s;
}

// --- Date and time formats -------------------------------------------------------

TDateTimeFormat::TDateTimeFormat(std::string_view format, bool timePart) {
  // An 'm' run after an hour token means minutes. Any other non-'m' token resets this, but
  // literals skip the reset, so in "hh:mm" the "mm" stays minutes while "dd/mm" gives a month.
  bool afterHour = false;
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    size_t run = 1;
    while (i + run < format.size() && format[i + run] == c) ++run;
    Tok tok = Tok::kLiteral;
    switch (lower) {
      // One or two y's give a two-digit year, three or more a four-digit one.
      case 'y': tok = run >= 3 ? Tok::kYear4 : Tok::kYear2; break;
      case 'd': tok = run >= 2 ? Tok::kDay2 : Tok::kDay1; break;
      case 'h': tok = run >= 2 ? Tok::kHour2 : Tok::kHour1; break;
      case 's': tok = run >= 2 ? Tok::kSec2 : Tok::kSec1; break;
      case 'n': tok = run >= 2 ? Tok::kMin2 : Tok::kMin1; break;
      case 'm':
        if (timePart || afterHour) tok = run >= 2 ? Tok::kMin2 : Tok::kMin1;
        else tok = run >= 2 ? Tok::kMonth2 : Tok::kMonth1;
        break;
      default: break;
    }
    // Literals, unknown letters included, are copied one character at a time.
    if (tok == Tok::kLiteral) {
      items_.push_back({tok, c});
      ++i;
      continue;
    }
    if (lower != 'm') afterHour = lower == 'h';
    items_.push_back({tok, 0});
    i += run;
  }
}

namespace {
[[gnu::always_inline]] inline void Two(std::string& out, int v) {
  // Writes the last two digits with a leading zero: 7 gives "07" and 123 gives "23".
  const char d[2] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
  out.append(d, 2);
}
[[gnu::always_inline]] inline void Four(std::string& out, int v) {
  // Four digits: 2024 gives "2024" and 99 gives "0099".
  Two(out, v / 100);
  Two(out, v % 100);
}
[[gnu::always_inline]] inline void Plain(std::string& out, int v) {
  // No leading zero and at most two digits: 7 gives "7" and 12 gives "12".
  if (v >= 10) out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}
}  // namespace

void TDateTimeFormat::Append(std::string& out, int year, int month, int day, int hour, int minute, int second) const {
  for (const Item& it : items_) {
    switch (it.tok) {
      case Tok::kLiteral: out += it.ch; break;
      case Tok::kYear2: Two(out, year % 100); break;
      case Tok::kYear4: Four(out, year); break;
      case Tok::kMonth1: Plain(out, month); break;
      case Tok::kMonth2: Two(out, month); break;
      case Tok::kDay1: Plain(out, day); break;
      case Tok::kDay2: Two(out, day); break;
      case Tok::kHour1: Plain(out, hour); break;
      case Tok::kHour2: Two(out, hour); break;
      case Tok::kMin1: Plain(out, minute); break;
      case Tok::kMin2: Two(out, minute); break;
      case Tok::kSec1: Plain(out, second); break;
      case Tok::kSec2: Two(out, second); break;
    }
  }
}

// Empty formats in settings fall back to the engine locale; trueText and falseText keep "1" and
// "0".
TCellStyle TCellStyle::ForText(const TExportSettings& settings) {
  TCellStyle s;
  s.decimalSymbol = settings.decimalSymbol;
  const TxbLocaleSettings& locale = EngineLocale();
  s.dateFormat = TDateTimeFormat(settings.shortDateFormat.empty() ? locale.shortDateFormat : settings.shortDateFormat,
                                 false);
  s.timeFormat = TDateTimeFormat(settings.timeFormat.empty() ? locale.timeFormat : settings.timeFormat, true);
  return s;
}

TCellStyle TCellStyle::ForXml() {
  TCellStyle s;
  s.trueText = "TRUE";
  s.falseText = "FALSE";
  s.dates = Dates::kIso;
  return s;
}

// --- Values ----------------------------------------------------------------------

void AppendNumberText(std::string& out, std::string_view digits, char decimalSymbol) {
  // at marks where the digits start, so the dot's index maps into out: "3.14" with ',' gives
  // "3,14".
  const size_t at = out.size();
  out.append(digits);
  if (decimalSymbol != '.') {
    const size_t dot = digits.find('.');
    if (dot != std::string_view::npos) out[at + dot] = decimalSymbol;
  }
}

void AppendDateParts(std::string& out, int year, int month, int day, int32_t ms, bool withTime,
                     const TCellStyle& style) {
  // 3723000 ms gives 3723 s, that is 01:02:03.
  const int secs = ms / 1000;
  const int hour = secs / 3600, minute = secs / 60 % 60, second = secs % 60;
  switch (style.dates) {
    case TCellStyle::Dates::kLocale:
      if (year > 0) style.dateFormat.Append(out, year, month, day, 0, 0, 0);
      // A year of 0 or less means no date, so only the time is written. On a date, a time of
      // exactly midnight is left out.
      if (withTime && (ms != 0 || year <= 0)) {
        if (year > 0) out += ' ';
        style.timeFormat.Append(out, year, month, day, hour, minute, second);
      }
      return;
    case TCellStyle::Dates::kIso:
      // With no date, a fixed base date is used so the ISO text is always complete.
      if (year <= 0) year = 1899, month = 12, day = 30;
      Four(out, year), out += '-', Two(out, month), out += '-', Two(out, day);
      out += 'T', Two(out, hour), out += ':', Two(out, minute), out += ':', Two(out, second);
      return;
    case TCellStyle::Dates::kDataPacket:
      if (year <= 0) year = 1899, month = 12, day = 30;
      Four(out, year), Two(out, month), Two(out, day);
      if (withTime) {
        out += 'T', Two(out, hour), out += ':', Two(out, minute), out += ':', Two(out, second);
        const int milli = ms % 1000;
        // Milliseconds follow the seconds directly as three digits: 45 ms gives "045".
        out += static_cast<char>('0' + milli / 100), Two(out, milli % 100);
      }
      return;
  }
}

void AppendDateTime(std::string& out, int32_t day, int32_t ms, bool withTime, const TCellStyle& style) {
  int y = 0, m = 0, d = 0;
  // A day of 0 or less leaves the parts at 0, which AppendDateParts treats as no date.
  if (day > 0) TxbDBFDate::DecodeDay(day, y, m, d);
  AppendDateParts(out, y, m, d, ms, withTime, style);
}

namespace {
void AppendTrimmedText(std::string& out, std::string_view text) { out.append(TrimRight(text)); }
}  // namespace

bool AppendCellText(std::string& out, TkmFieldClass c, const TkmValue& v, const TCellStyle& style) {
  if (v.IsNull()) return false;
  using K = TkmValue::Kind;
  switch (v.kind()) {
    case K::kBoolean: out.append(v.AsBoolean() ? style.trueText : style.falseText); return true;
    // Time is asked for unless the field is a date field. With the locale style it still drops out
    // at midnight; ISO always writes T00:00:00.
    case K::kDate: AppendDateTime(out, v.Day(), 0, c != TkmFieldClass::kDate, style); return true;
    case K::kDateTime: AppendDateTime(out, v.Day(), v.Milliseconds(), c != TkmFieldClass::kDate, style); return true;
    // Day 0 means no date, so the locale style writes the time alone.
    case K::kTime: AppendDateTime(out, 0, v.Milliseconds(), true, style); return true;
    case K::kDecimal: AppendNumberText(out, v.Payload(), style.decimalSymbol); return true;
    case K::kInteger:
    case K::kFloat:
    case K::kCurrency: AppendNumberText(out, v.AsText(), style.decimalSymbol); return true;
    // Only trailing blanks go; leading ones stay.
    case K::kText: AppendTrimmedText(out, v.Payload()); return true;
    case K::kBytes:
      // Memo bytes of a source whose text is UTF-8; other bytes are no text.
      if (style.utf8Memos || c == TkmFieldClass::kMemo || c == TkmFieldClass::kWideMemo) {
        AppendTrimmedText(out, v.Payload());
        return true;
      }
      return false;
    case K::kNull: return false;
  }
  return false;
}

size_t Utf8Length(std::string_view text) {
  size_t n = 0;
  // Counts every byte except 10xxxxxx continuation bytes: "é" (C3 A9) counts as 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace kelmora
