#pragma once
// The condition filter without its dialogs: the rows the condition grid
// shows, the filter text they make for each kind of data set, the checks
// of the range dialog, and applying a filter text with its case retries.
// The dialogs (condition grid, free text, range) only fill and read these.
//
// Values are never pasted into a filter unescaped: an xBase text takes a
// delimiter it does not contain (' " or [ ]), an SQL-style text doubles
// its quote. A value a filter cannot hold is refused with a message.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/data_set.h"
#include "dataset/find_values.h"

namespace kelmora {

// The syntax a filter text is written in.
enum class TkmFilterMode : uint8_t {
  kXBase = 0,   // a DBF table (TxbTable): xBase expression
  kAdo = 1,     // an SQL data set: "like" and "%"
  kClient = 2,  // in-memory and other data sets: "=" and "*"
  kBde = 3,     // desktop-database tables: as kClient, dates quoted
};

// One row of the condition grid.
struct TkmConditionRow {
  int fieldNo = 0;          // 0-based position in the data set's fields
  std::string fieldName;    // as written into the condition, "[" "]" when it needs quoting
  std::string dispLabel;    // the field's display label
  std::string criteria = "=";  // =, <>, <, >, <=, >=
  std::string value;        // empty: the row is left out
  std::string andOr = "and";   // connector to the next row: "and" or "or"
  std::string hiddenValue;  // the field's value in the record current when the rows were made
};

// The comparisons the grid offers, and the connectors.
const std::vector<std::string>& ConditionCriteria();
const std::vector<std::string>& ConditionConnectors();

// A name needs quoting when it is empty, begins with a digit, or holds a
// blank, punctuation other than "_", or U+00B9.
bool FieldNameNeedsQuoting(std::string_view name);
std::string QuotedFieldName(std::string_view name);

// One row per visible, not calculated text, number, date-time or Boolean
// field, in field order. currentField: the grid's selected field; when
// given only its row is prefilled with the current value, otherwise every
// row is. dataSetName names the data set in "Dataset %s is not open.",
// raised (ExbDataSetError) on a closed data set; a failure reading the
// values raises "Read Error when filter expression prepared:" + a line
// break + the cause.
std::vector<TkmConditionRow> BuildConditionRows(TkmDataSet& dataSet, std::string_view dataSetName,
                                                std::string_view currentField = {});
// The row the grid starts on: the first whose value equals the last
// non-empty prefilled value (0 when none).
int StartRow(const std::vector<TkmConditionRow>& rows);

// The text of the rows, as BuildConditionFilter's OK makes it.
struct TkmConditionText {
  std::vector<std::string> rowTexts;  // one per row written, each with its connector but the last
  std::vector<std::string> errors;    // "Filter error, invalid expression:\n" + cause, per refused row
  std::string Text() const;           // the row texts joined, trimmed
};
TkmConditionText BuildConditionText(const TkmDataSet& dataSet, const std::vector<TkmConditionRow>& rows,
                                    TkmFilterMode mode);
// One row's text without its connector; raises ExbDataSetError with the
// cause when the value cannot be written (not a number, not a date, a text
// holding every xBase delimiter).
std::string ConditionRowText(const TkmField& field, const TkmConditionRow& row, TkmFilterMode mode);

// A literal of text for a filter of mode: xBase between ' " or [ ] (the
// first it does not contain; raises ExbDataSetError when it holds all
// three), the others between single quotes with quotes doubled.
std::string FilterTextLiteral(std::string_view text, TkmFilterMode mode);

// The free-text editor: the rows' texts one per line; and what its OK
// makes of the edited lines (line breaks removed, trimmed).
std::string EditorText(const TkmConditionText& text);
std::string TextFromEditor(std::string_view edited);

// The case variants a filter that finds nothing is retried in. Title case:
// a letter after a non-letter upper-case, other letters lower-case.
// UTF-8 in, UTF-8 out; letters are those of the ANSI code page and ASCII.
std::string TitleCaseText(std::string_view text);
std::string LowerCaseText(std::string_view text);
std::string UpperCaseText(std::string_view text);

// --- The range dialog -------------------------------------------------------
struct TkmRangeCheck {
  bool ok = false;
  std::string value;  // the value as it is used (C: trailing blanks cut; others trimmed and normalised)
};
// One bound: empty is valid; C loses trailing blanks, others are trimmed;
// D, N and T must read as their kind; the text may not be longer than the
// field (B, T, Y: 22; I: 12; D: exactly the field length + 2 unless empty).
TkmRangeCheck CheckRangeValue(std::string_view text, char type, int fieldLength);
// Which edit keeps the focus: 0 both valid and minimum <= maximum
// (numbers, dates and times compared by value, texts as texts), 1 the
// minimum, 2 the maximum.
struct TkmRangeVerdict {
  int invalid = 0;
  std::string minimum, maximum;  // the checked values
  bool empty = false;            // one bound empty: the dialog's result is cancel
};
TkmRangeVerdict CheckRange(std::string_view minimum, std::string_view maximum, char type, int fieldLength);

// --- Applying a condition filter -----------------------------------------------
enum class TkmFilterOutcome : uint8_t { kApplied, kEmpty, kError, kRemoved };
struct TkmFilterResult {
  TkmFilterOutcome outcome = TkmFilterOutcome::kRemoved;
  std::string text;     // the filter text in force (after a case retry, the variant that found rows)
  std::string message;  // "Result of filter is empty!" or "Filter error, invalid expression:\n" + cause
};
// Sets text as the data set's filter (case-insensitive) and goes to the
// first record; when no record passes, retries the title, lower and upper
// case variants of the text. When none finds a record the filter is
// switched off, the data set goes to its first record and the result is
// kEmpty; a failure switches the filter off and gives kError. Works on
// every data set (a DBF table takes an xBase text, others their own).
TkmFilterResult ApplyConditionFilter(TkmDataSet& dataSet, std::string_view text);
// The filter command's other half: a filtered data set has its filter
// switched off (kRemoved), keeping the active record where it can.
TkmFilterResult RemoveConditionFilter(TkmDataSet& dataSet);

// --- Finding in any data set ------------------------------------------------------
// The navigator's find on a data set that is not a DBF table (a DBF table
// has TxbTable::FindByField): typed is read as the field's kind (numbers,
// dates, times as in a table's find) and located case-insensitively and
// partially. False when nothing matches (the cursor stays) or the text is
// no value of the field.
bool FindValueInDataSet(TkmDataSet& dataSet, const TkmField& field, std::string_view typed);

// The incremental search of a text column: each change of the typed text
// searches at once, from the top. A DBF table with an active tag seeks on
// it (a key that begins with the text, else the next greater one); any
// other data set locates case-insensitively and partially. Esc goes back
// to the record current when the search began.
class TkmIncrementalSearch {
 public:
  TkmIncrementalSearch(TkmDataSet& dataSet, std::string fieldName);
  bool Seeks() const { return seeks_; }
  // The text changed; true when a record begins with it.
  bool TextChanged(std::string_view text);
  // Esc: back to the remembered record while it still exists.
  void Cancel();

 private:
  TkmDataSet& dataSet_;
  std::string field_;
  TkmBookmark start_;
  bool seeks_ = false;
};

// The mode a data set's filter text is written in.
TkmFilterMode FilterModeOf(const TkmDataSet& dataSet);

}  // namespace kelmora
