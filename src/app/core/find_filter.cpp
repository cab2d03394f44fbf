/*
 * Turns a data set's fields into rows of a condition grid, writes the filled rows as a filter
 * expression, and applies, removes or searches with it. BuildConditionRows offers each visible,
 * non-calculated field with a known value kind. BuildConditionText writes each filled row as a
 * parenthesised comparison in the syntax of the filter mode (xBase, ADO or client) and joins the
 * rows with "and" or "or". ApplyConditionFilter then tries the text and its case variants until
 * one leaves records. CheckRange validates the range dialog's pair of values, and
 * FindValueInDataSet and TkmIncrementalSearch move the cursor to a matching record. Case changes
 * go through the ANSI code page of EngineLocale.
 */
#include "app/core/find_filter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dataset/dataset_messages.h"
#include "dataset/xb_table.h"
#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/file/progress.h"
#include "engine/values/code_page.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora {

namespace {

// Message texts mark line breaks as "#13", and each is replaced by a newline: "a#13b" gives
// "a\nb".
std::string Lines(std::string text) {
  for (size_t at; (at = text.find("#13")) != std::string::npos;) text.replace(at, 3, "\n");
  return text;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Code points of UTF-8 text; a byte that starts no valid sequence stands for itself.
template <typename F>
void ForEachCodePoint(std::string_view text, F&& f) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte alone (0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3,
    // 11110xxx 4). A sequence that would run past the end is cut to one byte, so the pieces are
    // never empty and together cover the text exactly.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > text.size()) n = 1;
    f(text.substr(i, n));
    i += n;
  }
}

// One character's case through the ANSI code page; characters the code
// page lacks stay as they are.
enum class CaseOp { kUpper, kLower };
struct CasedChar {
  std::string text;
  bool letter = false;
};
// A character that does not become exactly one ANSI byte, or whose byte does not convert back to
// the same UTF-8, is returned as it is and counts as no letter. ASCII letters are tested by range,
// high bytes through AnsiIsAlpha, and a cased byte of 0x80 or above is converted back to UTF-8.
CasedChar CaseChar(std::string_view ch, CaseOp op) {
  CasedChar out{std::string(ch), false};
  const int cp = EngineLocale().ansiCodePage;
  std::string byte = ch.size() == 1 ? std::string(ch) : FromUtf8(ch, cp);
  if (byte.size() != 1 || (ch.size() > 1 && ToUtf8(byte, cp) != ch)) return out;
  const unsigned char b = static_cast<unsigned char>(byte[0]);
  out.letter = (b < 0x80) ? ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') : AnsiIsAlpha(b);
  if (!out.letter) return out;
  const unsigned char cased = op == CaseOp::kUpper ? AnsiUpper(b) : AnsiLower(b);
  const std::string c1(1, static_cast<char>(cased));
  out.text = cased < 0x80 ? c1 : ToUtf8(c1, cp);
  return out;
}

// In title mode a letter is upper-cased after any non-letter and lower-cased after a letter, so
// "mary-ann o'neil" gives "Mary-Ann O'Neil".
std::string CaseText(std::string_view text, bool title, CaseOp op) {
  std::string out;
  bool afterLetter = false;
  ForEachCodePoint(text, [&](std::string_view ch) {
    const CaseOp o = title ? (afterLetter ? CaseOp::kLower : CaseOp::kUpper) : op;
    CasedChar c = CaseChar(ch, o);
    out += c.text;
    afterLetter = c.letter;
  });
  return out;
}

// Counts code points as ForEachCodePoint splits them, so "é" (two bytes) counts as one; the range
// check uses this count against field lengths.
size_t CharCount(std::string_view text) {
  size_t n = 0;
  ForEachCodePoint(text, [&](std::string_view) { ++n; });
  return n;
}

bool IsKnownCriteria(const std::string& c) {
  const std::vector<std::string>& known = ConditionCriteria();
  return std::find(known.begin(), known.end(), c) != known.end();
}

const char* KindName(TkmValueKind kind) {
  switch (kind) {
    case TkmValueKind::kNumber: return "number";
    case TkmValueKind::kDate: return "date";
    case TkmValueKind::kTime: return "time";
    case TkmValueKind::kDateTime: return "date and time";
    default: return "value";
  }
}

// A row's value read as its field's kind; raises with the cause when it is none.
TkmFindValue TypedValue(TkmValueKind kind, const std::string& text, const TkmField& field) {
  TkmFindValue v = NormaliseFindValue(kind, text);
  if (!v.ok) throw ExbDataSetError(DataSetMessage(TkmMsg::kInvalidValue, text, KindName(kind), field.Name()));
  return v;
}

// The text is wrapped as it is; a quote inside it is not doubled.
std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// What the condition grid offers a value for.
bool Offered(const TkmField& field) {
  // Hidden fields, calculated fields and fields of kind kOther get no grid row.
  if (!field.visible || field.Calculated()) return false;
  const TkmValueKind kind = ValueKindOf(field.FieldClass());
  return kind != TkmValueKind::kOther;
}

// The field's current value as the grid shows it for typing.
std::string CurrentText(const TkmField& field) {
  switch (ValueKindOf(field.FieldClass())) {
    case TkmValueKind::kText: return std::string(TrimRight(field.Text()));
    case TkmValueKind::kNumber: {
      std::string t = field.Text();
      // The field text carries a '.' point, and its first '.' becomes the locale's separator so
      // the value reads as a user would type it.
      if (const size_t dot = t.find('.'); dot != std::string::npos) t[dot] = EngineLocale().decimalSeparator;
      return t;
    }
    case TkmValueKind::kDate:
    case TkmValueKind::kDateTime: return std::string(Trim(field.DisplayText()));
    default: return field.Text();
  }
}

// The Boolean words lower-cased whatever the ANSI code page: ASCII and
// the Cyrillic capitals (U+0410..U+042F) that "no" is written with.
std::string FoldBooleanWord(std::string_view word) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(word[i]);
    // In UTF-8, the Cyrillic capitals U+0410 to U+041F are D0 90 to D0 9F and fold to D0 B0 to D0
    // BF; U+0420 to U+042F are D0 A0 to D0 AF and fold to D1 80 to D1 8F. Any other D0 pair is
    // copied, and a final lone D0 goes through the ASCII branch unchanged.
    if (c == 0xD0 && i + 1 < word.size()) {
      const unsigned char d = static_cast<unsigned char>(word[i + 1]);
      if (d >= 0x90 && d <= 0x9F) {
        out += '\xD0';
        out += static_cast<char>(d + 0x20);
      } else if (d >= 0xA0 && d <= 0xAF) {
        out += '\xD1';
        out += static_cast<char>(d - 0x20);
      } else {
        out += word.substr(i, 2);
      }
      ++i;
    } else {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
  }
  return out;
}

// Both connectors are five characters long, " or  " padded with a second trailing space, so
// kConnectorLength can cut either one off the last row.
constexpr const char* kOr = " or  ";
constexpr const char* kAnd = " and ";
constexpr size_t kConnectorLength = 5;

}  // namespace

// ConditionRowText rejects any criterion not in this list.
const std::vector<std::string>& ConditionCriteria() {
  static const std::vector<std::string> k = {"=", "<>", "<", ">", "<=", ">="};
  return k;
}

const std::vector<std::string>& ConditionConnectors() {
  static const std::vector<std::string> k = {"and", "or"};
  return k;
}

// A name needs brackets when it is empty, starts with a digit, holds a space or any listed
// punctuation, or holds the UTF-8 superscript one; "Order Date" becomes "[Order Date]".
bool FieldNameNeedsQuoting(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return true;
  static constexpr std::string_view kSpecial = " !\"#$%&'()*+,-./:;<=>?@\\^`{|}~";
  if (name.find_first_of(kSpecial) != std::string_view::npos) return true;
  return name.find("\xC2\xB9") != std::string_view::npos;  // superscript one
}

std::string QuotedFieldName(std::string_view name) {
  return FieldNameNeedsQuoting(name) ? "[" + std::string(name) + "]" : std::string(name);
}

std::vector<TkmConditionRow> BuildConditionRows(TkmDataSet& dataSet, std::string_view dataSetName,
                                                std::string_view currentField) {
  if (!dataSet.Active()) throw ExbDataSetError(FormatMessage(Msg(TxbMsg::kDatasetIsNotOpen), {dataSetName}));
  std::vector<TkmConditionRow> rows;
  try {
    for (const auto& f : dataSet.Fields()) {
      if (!Offered(*f)) continue;
      TkmConditionRow row;
      row.fieldNo = f->Index();
      row.fieldName = QuotedFieldName(f->Name());
      row.dispLabel = f->Label();
      // hiddenValue keeps the current record's value for every offered row (empty on an empty data
      // set). The visible value is filled in only for the current field, or for all rows when no
      // current field is given.
      row.hiddenValue = dataSet.IsEmpty() ? std::string() : CurrentText(*f);
      if (currentField.empty() || SameFieldName(f->Name(), currentField)) row.value = row.hiddenValue;
      rows.push_back(std::move(row));
    }
  } catch (const ExbCancelled&) {
    throw;
  } catch (const std::exception& e) {
    throw ExbDataSetError(Lines(Msg(TxbMsg::kReadErrorWhenFilterExpressionPrepared)) + e.what());
  }
  return rows;
}

// Returns the index of the first row whose value equals the last non-empty value, or 0 when no row
// is filled; the values "", "5", "", "x" give 3.
int StartRow(const std::vector<TkmConditionRow>& rows) {
  std::string last;
  for (const TkmConditionRow& r : rows)
    if (!r.value.empty()) last = r.value;
  if (last.empty()) return 0;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].value == last) return static_cast<int>(i);
  return 0;
}

std::string FilterTextLiteral(std::string_view text, TkmFilterMode mode) {
  // Outside xBase a quote is doubled in the SQL manner, so O'Neil becomes 'O''Neil'.
  if (mode != TkmFilterMode::kXBase) {
    std::string out = "'";
    for (char c : text) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out + "'";
  }
  // xBase has no escape inside a literal: the delimiter must be one the
  // text does not hold, else the text would end the literal and go on as
  // expression of its own.
  if (text.find('\'') == std::string_view::npos) return "'" + std::string(text) + "'";
  // The delimiters are tried in order: ' first, then ", then [ ].
  if (text.find('"') == std::string_view::npos) return "\"" + std::string(text) + "\"";
  if (text.find_first_of("[]") == std::string_view::npos) return "[" + std::string(text) + "]";
  throw ExbDataSetError("The value " + std::string(text) +
                        " holds every quote of an xBase text (' \" and [ ]) and cannot be filtered for");
}

std::string ConditionRowText(const TkmField& field, const TkmConditionRow& row, TkmFilterMode mode) {
  if (!IsKnownCriteria(row.criteria)) throw ExbDataSetError("Unknown condition " + row.criteria);
  const TkmValueKind kind = ValueKindOf(field.FieldClass());
  const bool xbase = mode == TkmFilterMode::kXBase;
  std::string text = "(" + row.fieldName;
  // For ADO, equality on text becomes like with '%' appended: "Smi" gives "(Name like 'Smi%')".
  // The other modes keep the criterion and append '*'.
  if (mode == TkmFilterMode::kAdo && row.criteria == "=" && kind == TkmValueKind::kText)
    text += " like ";
  else
    text += " " + row.criteria + " ";
  switch (kind) {
    case TkmValueKind::kText:
      text += FilterTextLiteral(row.value + (mode == TkmFilterMode::kAdo ? "%" : "*"), mode);
      break;
    case TkmValueKind::kBoolean: {
      static const char* const kFalse[] = {"\xD0\xBD\xD0\xB5\xD1\x82", "\xD0\xBD", "no", "n", "false", "f"};  // нет, н
      const std::string lower = FoldBooleanWord(Trim(row.value));
      // The value is false only when the trimmed, folded word is one of kFalse; any other text
      // makes it true.
      const bool value = std::none_of(std::begin(kFalse), std::end(kFalse), [&](const char* w) { return lower == w; });
      if (xbase)
        text += value ? ".T." : ".F.";
      else if (mode == TkmFilterMode::kClient)
        text += value ? "True" : "False";  // the in-memory filter's Boolean words
      else
        text += value ? "'True'" : "'False'";
      break;
    }
    case TkmValueKind::kDate: {
      const TkmFindValue v = TypedValue(kind, row.value, field);
      // xBase compares a date as its day number, the client filter as the engine's text, and ADO
      // as the display text.
      if (xbase)
        text += std::to_string(v.day);
      else
        text += Quoted(mode == TkmFilterMode::kClient ? v.engine : v.display);
      break;
    }
    case TkmValueKind::kTime:
    case TkmValueKind::kDateTime: {
      const TkmFindValue v = TypedValue(kind, row.value, field);
      if (xbase) {
        char buf[64];
        // Seventeen digits read back as the same double: an equal compare holds.
        std::snprintf(buf, sizeof buf, "%.17g", DateTimeNumber(v.day, v.ms));
        text += buf;
      } else if (mode == TkmFilterMode::kClient && kind == TkmValueKind::kDateTime) {
        // The client filter takes a date-time as the engine text with every ':' and space removed.
        std::string compact;
        for (char c : v.engine)
          if (c != ':' && c != ' ') compact += c;
        text += Quoted(compact);
      } else {
        text += Quoted(v.display);
      }
      break;
    }
    default:
      // Numbers are written as the filters read them, with a "." point;
      // whatever is no number never reaches the text.
      text += TypedValue(TkmValueKind::kNumber, row.value, field).engine;
      break;
  }
  return text + ")";
}

// Each row text already ends with its connector, so concatenating them and trimming gives the
// whole expression.
std::string TkmConditionText::Text() const {
  std::string all;
  for (const std::string& t : rowTexts) all += t;
  return std::string(Trim(all));
}

TkmConditionText BuildConditionText(const TkmDataSet& dataSet, const std::vector<TkmConditionRow>& rows,
                                    TkmFilterMode mode) {
  TkmConditionText out;
  for (const TkmConditionRow& row : rows) {
    // Rows without a value or criterion, with a field number outside the data set, or on a
    // calculated field are skipped silently. A failure in one row is collected in errors while the
    // other rows are still written.
    if (row.value.empty() || row.criteria.empty()) continue;
    if (row.fieldNo < 0 || row.fieldNo >= dataSet.FieldCount()) continue;
    const TkmField& field = dataSet.Field(row.fieldNo);
    if (field.Calculated()) continue;
    try {
      // The grid's mask may upper-case the connector: "OR" is "or" too.
      const bool orNext = AsciiLower(Trim(row.andOr)) == "or";
      out.rowTexts.push_back(ConditionRowText(field, row, mode) + (orNext ? kOr : kAnd));
    } catch (const ExbCancelled&) {
      throw;
    } catch (const std::exception& e) {
      out.errors.push_back(Msg(TxbMsg::kFilterErrorInvalidExpression) + "\n" + e.what());
    }
  }
  if (!out.rowTexts.empty()) {
    std::string& last = out.rowTexts.back();
    // Cuts the connector after the last row: "(A = 1) and " becomes "(A = 1)".
    last.resize(last.size() - kConnectorLength);
  }
  return out;
}

// One row per line. Because each row keeps its connector with its spaces, TextFromEditor, which
// drops the line breaks, gives back the single-line expression.
std::string EditorText(const TkmConditionText& text) {
  std::string out;
  for (const std::string& t : text.rowTexts) out += (out.empty() ? "" : "\n") + t;
  return out;
}

std::string TextFromEditor(std::string_view edited) {
  std::string out;
  for (char c : edited)
    if (c != '\n' && c != '\r') out += c;
  return std::string(Trim(out));
}

std::string TitleCaseText(std::string_view text) { return CaseText(text, true, CaseOp::kUpper); }
std::string LowerCaseText(std::string_view text) { return CaseText(text, false, CaseOp::kLower); }
std::string UpperCaseText(std::string_view text) { return CaseText(text, false, CaseOp::kUpper); }

// --- The range dialog -----------------------------------------------------------

TkmRangeCheck CheckRangeValue(std::string_view text, char type, int fieldLength) {
  TkmRangeCheck r;
  // Character values keep their leading spaces; all other types are trimmed on both sides.
  r.value = type == 'C' ? std::string(TrimRight(text)) : std::string(Trim(text));
  if (r.value.empty()) {
    r.ok = true;
    return r;
  }
  const TkmValueKind kind = ValueKindOfType(type);
  if (kind == TkmValueKind::kNumber || kind == TkmValueKind::kDate || kind == TkmValueKind::kDateTime) {
    const TkmFindValue v = NormaliseFindValue(kind, r.value);
    // A number or date that cannot be read leaves ok false, with the trimmed input as the value.
    if (!v.ok) return r;
    r.value = v.display;
  }
  size_t limit = static_cast<size_t>(std::max(fieldLength, 0));
  if (type == 'B' || type == 'T' || type == 'Y') limit = 22;
  if (type == 'I') limit = 12;
  const size_t length = CharCount(r.value);
  // The limit is the field length, except 22 for B, T and Y and 12 for I. A D value must be
  // exactly limit + 2 characters long (a field length of 8 needs 10), while other types may be
  // shorter.
  if (type == 'D' ? length != limit + 2 : length > limit) return r;
  r.ok = true;
  return r;
}

TkmRangeVerdict CheckRange(std::string_view minimum, std::string_view maximum, char type, int fieldLength) {
  TkmRangeVerdict v;
  const TkmRangeCheck lo = CheckRangeValue(minimum, type, fieldLength);
  const TkmRangeCheck hi = CheckRangeValue(maximum, type, fieldLength);
  v.minimum = lo.value;
  v.maximum = hi.value;
  // invalid names the faulty side: 1 for the minimum, 2 for the maximum. A minimum greater than
  // the maximum is also marked 1.
  if (!lo.ok) {
    v.invalid = 1;
    return v;
  }
  if (!hi.ok) {
    v.invalid = 2;
    return v;
  }
  v.empty = lo.value.empty() || hi.value.empty();
  // With either side empty the range is open on that side, so no order is checked.
  if (v.empty) return v;
  // Numbers, dates and times in the order of their values: as texts
  // "9" would sort after "10".
  const TkmValueKind kind = ValueKindOfType(type);
  bool after = false;
  if (kind == TkmValueKind::kNumber) {
    after = NormaliseFindValue(kind, lo.value).number > NormaliseFindValue(kind, hi.value).number;
  } else if (kind == TkmValueKind::kDate || kind == TkmValueKind::kDateTime) {
    const TkmFindValue a = NormaliseFindValue(kind, lo.value), b = NormaliseFindValue(kind, hi.value);
    after = a.day > b.day || (a.day == b.day && a.ms > b.ms);
  } else {
    // Texts are compared after upper-casing, by their UTF-8 bytes.
    after = UpperCaseText(lo.value) > UpperCaseText(hi.value);
  }
  if (after) v.invalid = 1;
  return v;
}

// --- Applying -----------------------------------------------------------------------

TkmFilterResult ApplyConditionFilter(TkmDataSet& dataSet, std::string_view text) {
  TkmFilterResult result;
  // The attempts are the text as given, then its title, lower and upper case forms, with
  // duplicates dropped. Each variant changes the case of the whole expression, field names and
  // keywords included, and the first attempt that leaves records wins.
  std::vector<std::string> attempts = {std::string(text)};
  for (std::string variant : {TitleCaseText(text), LowerCaseText(text), UpperCaseText(text)})
    if (std::find(attempts.begin(), attempts.end(), variant) == attempts.end()) attempts.push_back(variant);
  auto off = [&] {
    dataSet.SetFiltered(false);
    dataSet.First();
  };
  try {
    TkmDataSet::FilterOptions options = dataSet.GetFilterOptions();
    // The case-insensitive option is set before the first attempt and stays set afterwards.
    options.caseInsensitive = true;
    dataSet.SetFilterOptions(options);
    for (const std::string& attempt : attempts) {
      dataSet.SetFilter(attempt);
      dataSet.SetFiltered(true);
      dataSet.First();
      if (!dataSet.IsEmpty()) {
        result.outcome = TkmFilterOutcome::kApplied;
        result.text = attempt;
        return result;
      }
    }
  } catch (const ExbCancelled&) {
    // A cancel turns the filter off and reports kRemoved instead of an error.
    off();
    result.outcome = TkmFilterOutcome::kRemoved;
    return result;
  } catch (const std::exception& e) {
    off();
    result.outcome = TkmFilterOutcome::kError;
    result.message = Msg(TxbMsg::kFilterErrorInvalidExpression) + "\n" + e.what();
    return result;
  }
  // No attempt left a record, so the filter is turned off and the cursor put on the first record.
  off();
  result.outcome = TkmFilterOutcome::kEmpty;
  result.message = Msg(TxbMsg::kResultOfFilterIsEmpty);
  return result;
}

TkmFilterResult RemoveConditionFilter(TkmDataSet& dataSet) {
  const TkmBookmark keep = dataSet.GetBookmark();
  dataSet.SetFiltered(false);
  // After unfiltering, the cursor returns to the record it was on if that bookmark is still valid,
  // and otherwise to the first record.
  if (keep && dataSet.BookmarkValid(keep))
    dataSet.GotoBookmark(keep);
  else
    dataSet.First();
  return {};
}

// --- Finding ---------------------------------------------------------------------------

bool FindValueInDataSet(TkmDataSet& dataSet, const TkmField& field, std::string_view typed) {
  const TkmValueKind kind = ValueKindOf(field.FieldClass());
  const TkmFindValue v = NormaliseFindValue(kind, typed);
  // A value that cannot be read as the field's kind returns false without moving the cursor. Text
  // fields are searched for the typed text as it is, numbers by their engine text.
  if (!v.ok) return false;
  TkmValue key = TkmValue::Text(std::string(typed));
  switch (kind) {
    case TkmValueKind::kNumber: key = TkmValue::Text(v.engine); break;
    case TkmValueKind::kDate: key = TkmValue::Date(v.day); break;
    case TkmValueKind::kTime: key = TkmValue::Time(v.ms); break;
    case TkmValueKind::kDateTime: key = TkmValue::DateTime(v.day, v.ms); break;
    default: break;
  }
  try {
    return dataSet.Locate(field.Name(), {key}, TkmLocateOptions{true, true});
  } catch (const ExbDataSetError&) {
    return false;  // a value the field cannot hold is found nowhere
  }
}

TkmIncrementalSearch::TkmIncrementalSearch(TkmDataSet& dataSet, std::string fieldName)
    : dataSet_(dataSet), field_(std::move(fieldName)), start_(dataSet.GetBookmark()) {
  const auto* table = dynamic_cast<const TxbTable*>(&dataSet);
  // Seeking through the index is used only for an active TxbTable whose active tag number is above
  // 0; anything else falls back to Locate.
  seeks_ = table && table->Active() && table->ActiveTagNumber() > 0;
}

bool TkmIncrementalSearch::TextChanged(std::string_view text) {
  // Empty text finds nothing and leaves the cursor where it is.
  if (text.empty()) return false;
  if (seeks_) return static_cast<TxbTable&>(dataSet_).FindKey(text, false, true);
  return dataSet_.Locate(field_, {TkmValue::Text(std::string(text))}, TkmLocateOptions{true, true});
}

void TkmIncrementalSearch::Cancel() {
  if (start_ && dataSet_.BookmarkValid(start_)) dataSet_.GotoBookmark(start_);
}

TkmFilterMode FilterModeOf(const TkmDataSet& dataSet) {
  // TxbTable data sets get xBase syntax and every other data set the client syntax; this function
  // never chooses ADO.
  return dynamic_cast<const TxbTable*>(&dataSet) ? TkmFilterMode::kXBase : TkmFilterMode::kClient;
}

}  // namespace kelmora
