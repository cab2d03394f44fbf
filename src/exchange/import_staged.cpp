/*
 * Turns the texts of import cells into typed values and holds them in TkmStagedDataSet, which
 * serves them as a read-only data set. TryParseCell picks a parser by the column's TkmCellKind.
 * Numbers go through NumberText to a normalised string, and dates and times through ParseIsoDate,
 * the locale's date format and ParseTime. The data set keeps every cell's text in one string with
 * an end offset per cell. SetColumns must come before AddRow, because it clears the rows.
 * InternalOpen builds the field definitions, and each value read parses its cell again, so a bad
 * cell throws only when that field of that row is read.
 */
#include "exchange/import_staged.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "dataset/value_text.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"

namespace kelmora {

namespace {

// Compares ASCII letters without regard to case; texts of different lengths never match.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Reads up to max digits at s[i]; false when there is none.
bool Digits(std::string_view s, size_t& i, size_t max, int& out) {
  // out is reset even when no digit follows, and i moves past every digit read, so callers get the
  // count taken as i minus its start. Example: "2024-" from 0 with max 4 gives out 2024 and i 4.
  size_t n = 0;
  out = 0;
  while (i < s.size() && n < max && std::isdigit(static_cast<unsigned char>(s[i]))) {
    out = out * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  return n > 0;
}

// hh:mm[:ss[(.|,)zzz | zzz]] [AM|PM]; milliseconds since midnight.
bool ParseTime(std::string_view s, int32_t& ms) {
  // A trailing AM or PM is matched in any case and cut off before the digits are read, so "9:05
  // pm" parses as "9:05" with pm set.
  s = TrimBlanks(s);
  bool pm = false, am = false;
  if (s.size() >= 2) {
    std::string_view tail = s.substr(s.size() - 2);
    if (SameAscii(tail, "PM")) pm = true;
    if (SameAscii(tail, "AM")) am = true;
    if (am || pm) s = TrimBlanks(s.substr(0, s.size() - 2));
  }
  size_t i = 0;
  int h = 0, m = 0, sec = 0, frac = 0;
  // The hour may have one or two digits, and a colon must follow it.
  if (!Digits(s, i, 2, h) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!Digits(s, i, 2, m)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!Digits(s, i, 2, sec)) return false;
    // One point or comma may open the fraction; digits may also follow the seconds directly.
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) ++i;
    const size_t start = i;
    if (i < s.size() && !Digits(s, i, 3, frac)) return false;
    // Fewer than three fraction digits are scaled to milliseconds: ".5" reads 5 and becomes 500,
    // and ".25" becomes 250.
    for (size_t n = i - start; n < 3 && i > start; ++n) frac *= 10;
  }
  // Anything left over, such as a third colon or a fourth fraction digit, rejects the text.
  if (i != s.size()) return false;
  if (am || pm) {
    if (h < 1 || h > 12) return false;
    // 12 AM becomes hour 0, 12 PM stays 12 and 1 PM becomes 13; hours 0 and 13 and above are
    // refused with AM or PM.
    h = h % 12 + (pm ? 12 : 0);
  }
  if (h > 23 || m > 59 || sec > 59) return false;
  // Example: "12:30:15.5" gives ((12*60+30)*60+15)*1000+500 = 45015500.
  ms = ((h * 60 + m) * 60 + sec) * 1000 + frac;
  return true;
}

// yyyymmdd or yyyy-mm-dd (any one separator) at the start of s; the rest in rest.
bool ParseIsoDate(std::string_view s, int32_t& day, std::string_view& rest) {
  size_t i = 0;
  int y = 0, m = 0, d = 0;
  // Eight characters (yyyymmdd) is the shortest form, and the year must have exactly four digits.
  if (s.size() < 8) return false;
  const size_t start = i;
  if (!Digits(s, i, 4, y) || i - start != 4) return false;
  // The separator may be '-', '/' or '.'. Since the year has four digits it sits at s[4], and the
  // check below requires the same character between month and day.
  const bool separated = i < s.size() && (s[i] == '-' || s[i] == '/' || s[i] == '.');
  if (separated) ++i;
  size_t mark = i;
  // Without a separator, month and day must each have two digits; with one, "2024-1-5" is
  // accepted.
  if (!Digits(s, i, 2, m) || (!separated && i - mark != 2)) return false;
  if (separated) {
    if (i >= s.size() || s[i] != s[4]) return false;
    ++i;
  }
  mark = i;
  if (!Digits(s, i, 2, d) || (!separated && i - mark != 2)) return false;
  // The calendar check refuses dates such as 2023-02-29 before they become a day number.
  if (!TxbDBFDate::IsValidYmd(y, m, d)) return false;
  day = TxbDBFDate::FromYmd(y, m, d);
  // rest keeps what follows the day, so ParseDateTimeText can read a time from it.
  rest = s.substr(i);
  return true;
}

bool ParseDate(std::string_view s, int32_t& day) {
  std::string_view rest;
  // An ISO date must fill the whole text here. Otherwise the locale's short date format is tried,
  // and only positive day numbers count.
  if (ParseIsoDate(s, day, rest) && rest.empty()) return true;
  return TxbDBFDate::TryTextToDay(s, day) && day > 0;
}

}  // namespace

bool ParseDateTimeText(std::string_view s, int32_t& day, int32_t& ms) {
  // ms is zeroed first, so a date without a time yields midnight.
  ms = 0;
  std::string_view rest;
  if (ParseIsoDate(s, day, rest)) {
    if (rest.empty()) return true;
    // "2024-01-05T08:30" and "2024-01-05 08:30" both read the time after the single separating
    // character.
    if (rest.front() == 'T' || rest.front() == ' ') return ParseTime(rest.substr(1), ms);
    return false;
  }
  // A text that is not ISO splits at its first blank, with the date on the left and the time on
  // the right; with no blank, the whole text is a date.
  const size_t blank = s.find(' ');
  if (blank == std::string_view::npos) return ParseDate(s, day);
  return ParseDate(s.substr(0, blank), day) && ParseTime(s.substr(blank + 1), ms);
}

namespace {

// A plain decimal number: sign, digits, one decimal symbol, digits, an optional exponent.
bool NumberText(std::string_view s, char decimalSymbol, std::string& out, bool& whole) {
  // Builds out as text that strtod and strtoll read: the decimal symbol becomes '.', and a leading
  // '+' is dropped. Example with ',' as the symbol: "-1,5" gives "-1.5" and whole false.
  out.clear();
  whole = true;
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    if (s[i] == '-') out += '-';
    ++i;
  }
  size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      out += c;
      ++digits;
    } else if (!point && (c == decimalSymbol || c == '.')) {
      point = true;
      whole = false;
      out += '.';
    } else {
      break;
    }
  }
  // A sign or point without digits, such as "-" or ".", is no number.
  if (digits == 0) return false;
  // An exponent also marks the number as not whole, and it needs at least one digit.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    whole = false;
    out += 'e';
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) out += s[i++];
    size_t exp = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      out += s[i++];
      ++exp;
    }
    if (exp == 0) return false;
  }
  // Any character left over, such as a thousands separator or a unit, rejects the whole text.
  return i == s.size();
}

bool ParseBoolean(std::string_view s, bool& out) {
  // Matching ignores case, and "-1" counts as true. Both loops return true after storing the
  // value; only text in neither list returns false.
  for (const char* t : {"1", "-1", "true", "t", "yes", "y", "on"})
    if (SameAscii(s, t)) return out = true;
  for (const char* f : {"0", "false", "f", "no", "n", "off"})
    if (SameAscii(s, f)) return !(out = false);
  return false;
}

std::string HexDecode(std::string_view s) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Each byte takes two digits. Odd lengths and non-hex characters throw invalid_argument, which
  // TryParseCell turns into false.
  if (s.size() % 2) throw std::invalid_argument("odd number of hexadecimal digits");
  std::string out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("not hexadecimal");
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

const char* KindWord(TkmCellKind kind) {
  switch (kind) {
    case TkmCellKind::kInteger: return "a whole number";
    case TkmCellKind::kFloat:
    case TkmCellKind::kDecimal:
    case TkmCellKind::kCurrency: return "a number";
    case TkmCellKind::kBoolean: return "a logical value";
    case TkmCellKind::kDate: return "a date";
    case TkmCellKind::kTime: return "a time";
    case TkmCellKind::kDateTime: return "a date and time";
    case TkmCellKind::kBytes: return "binary data";
    default: return "text";
  }
}

std::string CellErrorText(const TkmStagedColumn& column, std::string_view text) {
  // The cell text is cut at 60 bytes and marked with "...", so a long cell cannot swell the
  // message.
  std::string shown(text.substr(0, 60));
  if (text.size() > 60) shown += "...";
  return "Field '" + column.name + "': '" + shown + "' is not " + KindWord(column.kind);
}

[[noreturn]] void CellError(const TkmStagedColumn& column, std::string_view text) {
  throw ExbDataSetError(CellErrorText(column, text));
}

}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  // Only A to Z change; bytes above 127, such as parts of UTF-8 sequences, pass through unchanged.
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  // Only spaces, tabs, CR and LF are trimmed.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

TkmFieldClass CellKindClass(TkmCellKind kind) {
  switch (kind) {
    case TkmCellKind::kText: return TkmFieldClass::kString;
    case TkmCellKind::kMemo: return TkmFieldClass::kMemo;
    // Integers become large-int fields, decimals become BCD and bytes become blobs; the fallback
    // after the switch gives a string class for any other value.
    case TkmCellKind::kInteger: return TkmFieldClass::kLargeInt;
    case TkmCellKind::kFloat: return TkmFieldClass::kFloat;
    case TkmCellKind::kDecimal: return TkmFieldClass::kBcd;
    case TkmCellKind::kCurrency: return TkmFieldClass::kCurrency;
    case TkmCellKind::kBoolean: return TkmFieldClass::kBoolean;
    case TkmCellKind::kDate: return TkmFieldClass::kDate;
    case TkmCellKind::kTime: return TkmFieldClass::kTime;
    case TkmCellKind::kDateTime: return TkmFieldClass::kDateTime;
    case TkmCellKind::kBytes: return TkmFieldClass::kBlob;
  }
  return TkmFieldClass::kString;
}

TkmValue ParseCell(const TkmStagedColumn& column, std::string_view text, const TkmCellFormat& format) {
  TkmValue out;
  // Parses as TryParseCell does, but a refused text throws ExbDataSetError, e.g. "Field 'AGE':
  // 'abc' is not a whole number".
  if (!TryParseCell(column, text, format, out)) CellError(column, text);
  return out;
}

bool TryParseCell(const TkmStagedColumn& column, std::string_view text, const TkmCellFormat& format, TkmValue& out) {
  // Text and memo are not trimmed at the front; only trailing spaces go. So "  ab  " stores "
  // ab", and an all-blank cell is null.
  if (column.kind == TkmCellKind::kText || column.kind == TkmCellKind::kMemo) {
    // Text keeps its inner blanks; trailing ones are padding of fixed-width sources.
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    out = text.empty() ? TkmValue::Null() : TkmValue::Text(std::string(text));
    return true;
  }
  const std::string_view s = TrimBlanks(text);
  // For every other kind, a blank cell is null before any parsing.
  if (s.empty()) return out = TkmValue::Null(), true;
  std::string number;
  bool whole = false;
  switch (column.kind) {
    case TkmCellKind::kInteger: {
      if (!NumberText(s, format.decimalSymbol, number, whole)) return false;
      if (!whole) {
        // "12.0" is a whole number written with decimals; "12.5" is not.
        const double d = std::strtod(number.c_str(), nullptr);
        // "12.0" and "1e3" go through a double. Fractions are refused, and so are magnitudes above
        // 9.2e18, which keeps the cast within int64.
        if (d != std::floor(d) || std::fabs(d) > 9.2e18) return false;
        return out = TkmValue::Integer(static_cast<int64_t>(d)), true;
      }
      errno = 0;
      const long long v = std::strtoll(number.c_str(), nullptr, 10);
      // Whole numbers beyond the int64 range set ERANGE and are refused.
      if (errno == ERANGE) return false;
      return out = TkmValue::Integer(v), true;
    }
    case TkmCellKind::kFloat: {
      if (!NumberText(s, format.decimalSymbol, number, whole)) return false;
      const double d = std::strtod(number.c_str(), nullptr);
      // An overflow such as "1e999" yields infinity and is refused.
      if (!std::isfinite(d)) return false;
      return out = TkmValue::Float(d), true;
    }
    case TkmCellKind::kDecimal:
    case TkmCellKind::kCurrency: {
      // Exponents are refused for decimal and currency, so the written digits stay exact.
      if (!NumberText(s, format.decimalSymbol, number, whole) || number.find('e') != std::string::npos)
        return false;
      // Decimal keeps the normalised digits as text, so no precision is lost.
      if (column.kind == TkmCellKind::kDecimal) return out = TkmValue::Decimal(number), true;
      const double d = std::strtod(number.c_str(), nullptr);
      if (std::fabs(d) > 9.2e14) return false;
      // Currency stores ten-thousandths, rounded: "12.34567" gives 123456.7 and stores 123457. The
      // 9.2e14 limit keeps the scaled value inside int64.
      return out = TkmValue::Currency(std::llround(d * 10000.0)), true;
    }
    case TkmCellKind::kBoolean: {
      bool b = false;
      if (!ParseBoolean(s, b)) return false;
      return out = TkmValue::Boolean(b), true;
    }
    case TkmCellKind::kDate: {
      int32_t day = 0, ms = 0;
      // A date column may hold date-times of midnight ("2024-01-05T00:00:00").
      if (!ParseDateTimeText(s, day, ms) || day <= 0) return false;
      return out = TkmValue::Date(day), true;
    }
    case TkmCellKind::kTime: {
      int32_t ms = 0, day = 0;
      // A bare time is tried first; otherwise the time part of a date-time is taken, so
      // "2024-01-05 08:30" gives 30600000.
      if (!ParseTime(s, ms)) {
        if (!ParseDateTimeText(s, day, ms)) return false;
      }
      return out = TkmValue::Time(ms), true;
    }
    case TkmCellKind::kDateTime: {
      int32_t day = 0, ms = 0;
      if (!ParseDateTimeText(s, day, ms) || day <= 0) return false;
      return out = TkmValue::DateTime(day, ms), true;
    }
    case TkmCellKind::kBytes:
      try {
        // format.bytesAsHex decides between hex and base64.
        return out = TkmValue::Bytes(format.bytesAsHex ? HexDecode(s) : Base64Decode(s)), true;
      } catch (const std::invalid_argument&) {
        return false;
      }
    default: break;
  }
  return out = TkmValue::Text(std::string(text)), true;
}

// The set is read-only from the start; the change entry points throw as well.
TkmStagedDataSet::TkmStagedDataSet() { SetReadOnly(true); }
TkmStagedDataSet::~TkmStagedDataSet() { CloseForDestruction(); }

void TkmStagedDataSet::SetColumns(std::vector<TkmStagedColumn> columns) {
  // Columns cannot change while the set is open, because its field definitions were built from
  // them. Held rows are discarded, since their offsets assume the old column count.
  if (Active()) throw ExbDataSetError("The import source is open");
  columns_ = std::move(columns);
  cells_.clear();
  ends_.clear();
  rows_ = 0;
}

void TkmStagedDataSet::AddRow(const std::vector<std::string_view>& cells) {
  // Each row adds exactly one end offset per column, which Cell relies on. A missing cell repeats
  // the previous end, giving an empty text, and extra cells are ignored. Example with 3 columns
  // and cells {"ab","c"}: "abc" is appended and the ends grow by 2, 3 and 3 from the old end.
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (c < cells.size()) cells_.append(cells[c]);
    ends_.push_back(cells_.size());
  }
  ++rows_;
}

void TkmStagedDataSet::AddRow(const std::vector<std::string>& cells) {
  // The views point into cells, which lives until the call returns.
  std::vector<std::string_view> views(cells.begin(), cells.end());
  AddRow(views);
}

std::string_view TkmStagedDataSet::Cell(int64_t row, int column) const {
  // An out-of-range row or column gives an empty view, the same as an empty cell.
  if (row < 0 || row >= rows_ || column < 0 || column >= static_cast<int>(columns_.size())) return {};
  // Example with 3 columns: row 1, column 2 is index 5, the text between ends_[4] and ends_[5]. A
  // returned view points into cells_, which a later AddRow may reallocate.
  const size_t idx = static_cast<size_t>(row) * columns_.size() + static_cast<size_t>(column);
  const uint64_t start = idx == 0 ? 0 : ends_[idx - 1];
  return std::string_view(cells_).substr(start, ends_[idx] - start);
}

// Record numbers count from 1; RecNo is 0 before the first row and after the last.
int64_t TkmStagedDataSet::RecNo() const { return pos_ >= 0 && pos_ < rows_ ? pos_ + 1 : 0; }

bool TkmStagedDataSet::BookmarkValid(const TkmBookmark& bookmark) {
  // Bookmark ids are row numbers from 1, as InternalBookmark makes them.
  return bookmark.valid && bookmark.id >= 1 && bookmark.id <= rows_;
}

std::vector<TkmFieldDef> TkmStagedDataSet::InternalOpen() {
  std::vector<TkmFieldDef> defs;
  for (size_t c = 0; c < columns_.size(); ++c) {
    TkmFieldDef def;
    def.name = columns_[c].name;
    def.fieldClass = CellKindClass(columns_[c].kind);
    if (columns_[c].kind == TkmCellKind::kText) {
      int width = columns_[c].width;
      if (width <= 0) {
        // An unset width is the longest cell text in bytes over every row, and at least 1; this
        // scans all rows on each open.
        for (int64_t r = 0; r < rows_; ++r) width = std::max<int>(width, static_cast<int>(Cell(r, static_cast<int>(c)).size()));
        width = std::max(width, 1);
      }
      def.size = width;
    }
    def.readOnly = true;
    // storageIndex is the column's position, which InternalGetValue uses to find the cell.
    def.storageIndex = static_cast<int>(c);
    defs.push_back(std::move(def));
  }
  // Opening places the cursor before the first row.
  pos_ = -1;
  return defs;
}

TkmGetResult TkmStagedDataSet::InternalGetRecord(TkmGetMode mode) {
  switch (mode) {
    case TkmGetMode::kNext:
      // Moving past either end stops at rows_ or -1, so repeated calls keep returning Eof or Bof.
      pos_ = std::min(pos_ + 1, rows_);
      return pos_ < rows_ ? TkmGetResult::kOk : TkmGetResult::kEof;
    case TkmGetMode::kPrior:
      pos_ = std::max<int64_t>(pos_ - 1, -1);
      return pos_ >= 0 ? TkmGetResult::kOk : TkmGetResult::kBof;
    case TkmGetMode::kCurrent: return pos_ >= 0 && pos_ < rows_ ? TkmGetResult::kOk : TkmGetResult::kError;
  }
  return TkmGetResult::kError;
}

TkmBookmark TkmStagedDataSet::InternalBookmark() const {
  // The bookmark id equals RecNo: the row index plus one.
  return pos_ >= 0 && pos_ < rows_ ? TkmBookmark::Of(pos_ + 1) : TkmBookmark();
}

void TkmStagedDataSet::InternalGotoBookmark(const TkmBookmark& bookmark) {
  if (!bookmark.valid || bookmark.id < 1 || bookmark.id > rows_) throw ExbDataSetError("Invalid bookmark");
  pos_ = bookmark.id - 1;
}

TkmValue TkmStagedDataSet::InternalGetValue(const TkmField& field, TkmValueSource) const {
  if (pos_ < 0 || pos_ >= rows_) return {};
  const int c = field.Def().storageIndex;
  // Parsing happens on every read, so a bad cell throws ExbDataSetError for that row and field
  // only, and reading the same value twice parses it twice.
  return ParseCell(columns_[static_cast<size_t>(c)], Cell(pos_, c), format_);
}

// Every editing entry point below throws through this.
void TkmStagedDataSet::RefuseChange() const { throw ExbDataSetError("The import source cannot be changed"); }
void TkmStagedDataSet::InternalSetValue(const TkmField&, const TkmValue&) { RefuseChange(); }
void TkmStagedDataSet::InternalEdit() { RefuseChange(); }
void TkmStagedDataSet::InternalInitRecord() { RefuseChange(); }
void TkmStagedDataSet::InternalPost(bool) { RefuseChange(); }
void TkmStagedDataSet::InternalDelete() { RefuseChange(); }

}  // namespace kelmora
