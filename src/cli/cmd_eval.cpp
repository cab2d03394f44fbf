// kelmora-cli eval TABLE EXPR [--recno N]: the value of an xBase expression
// for every record in physical order (or one record), as JSON lines.
#include <cmath>
#include <cstdio>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/expression_filter.h"
#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/table/fox_file.h"
#include "engine/values/code_page.h"
#include "engine/values/dbf_date.h"
#include "engine/values/text_helpers.h"

namespace kelmora::cli {

// The link is built in the initializer list, so it exists before the handler that is given a raw
// pointer to it. The expression text is converted from UTF-8 into the table's code page before the
// handler sees it.
TableExpression::TableExpression(TxbFoxFile& table, const std::string& utf8Text, int codePage)
    : link_(std::make_unique<TxbDBFExpUserLink>(table)) {
  // Literals are typed in UTF-8; the table's text is in codePage.
  handler_ = std::make_unique<TxbExpHandler>(link_.get(), FromUtf8(utf8Text, codePage));
}

// The result goes into the member value_ and is returned by reference, so a reference kept by a
// caller is overwritten by the next Evaluate call.
const TxbExpValue& TableExpression::Evaluate() {
  handler_->Evaluate(value_);
  return value_;
}

// Used as a filter test. Any non-boolean result throws ExbTableExpression rather than being read
// as true or false, a numeric expression included.
bool TableExpression::Accepts() {
  const TxbExpValue& v = Evaluate();
  if (v.type != TxbExpType::kBoolean) throw ExbTableExpression(Msg(TxbMsg::kFilterExpressionMustReturnBooleanResult));
  return v.logical;
}

namespace {

// Day numbers run from 1 to kExpLastDay. Zero and negative values are invalid, so callers print
// null for them.
bool ValidDay(double d) { return d > 0 && d <= kExpLastDay; }

// Returns an empty string for a non-finite value or a day out of range, and the caller turns that
// into null. For example, 1.5 gives totalMs 129600000, days 1 and ms 43200000, so the time part is
// T12:00:00.000 on day 1 plus kExpDateTimeOffset.
std::string DateTimeIso(double calendarDays) {
  if (!std::isfinite(calendarDays)) return {};
  // Rounding to whole milliseconds comes before splitting off the day. Then 2.9999999999 becomes
  // 259200000 ms, which is day 3 at 00:00:00.000 rather than day 2 at a time just short of
  // midnight.
  double totalMs = std::round(calendarDays * 86400000.0);
  double days = std::floor(totalMs / 86400000.0);
  double julian = days + kExpDateTimeOffset;
  if (!ValidDay(julian)) return {};
  // days is the floor of totalMs over one day, so ms stays from 0 up to but not including
  // 86400000, and the hour stays from 0 to 23.
  int64_t ms = static_cast<int64_t>(totalMs - days * 86400000.0);
  std::string date = TxbDBFDate::DayToIso(static_cast<int32_t>(julian));
  char buf[32];
  // Splits the milliseconds into the clock time. For example, 45296789 ms gives hour 12, minute
  // 754 % 60 = 34, second 56 and 789 ms, printed as T12:34:56.789.
  std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return date + buf;
}

}  // namespace

// Writes only the "type" and "value" members, without braces, and the caller wraps them. kOther is
// reported as text. Text is right-trimmed and converted from codePage to UTF-8. Both number kinds
// print the double in number.
void AppendExpressionValueJson(std::string& out, const TxbExpValue& v, int codePage) {
  switch (v.type) {
    case TxbExpType::kText:
    case TxbExpType::kOther:
      out += "\"type\":\"C\",\"value\":";
      AppendJsonString(out, ToUtf8(TrimRight(v.text), codePage));
      return;
    case TxbExpType::kNumber:
    case TxbExpType::kInteger:
      out += "\"type\":\"N\",\"value\":";
      AppendJsonDouble(out, v.number);
      return;
    case TxbExpType::kDate:
      out += "\"type\":\"D\",\"value\":";
      // A day number out of range, zero included, is printed as null instead of being passed to
      // DayToIso.
      if (ValidDay(v.number)) AppendJsonString(out, TxbDBFDate::DayToIso(static_cast<int32_t>(v.number)));
      else out += "null";
      return;
    case TxbExpType::kBoolean:
      out += "\"type\":\"L\",\"value\":";
      out += v.logical ? "true" : "false";
      return;
    case TxbExpType::kDateTime: {
      out += "\"type\":\"T\",\"value\":";
      std::string s = DateTimeIso(v.number);
      if (s.empty()) out += "null";
      else AppendJsonString(out, s);
      return;
    }
    // Any other type is written as "U" with a null value.
    default: out += "\"type\":\"U\",\"value\":null"; return;
  }
}

// The same code page converts the typed expression into table text and converts text results back
// to UTF-8.
int RunEval(const Words& words) {
  Args args = ParseTableArgs(words, {"recno", "password", "code-page"}, {});
  if (args.positional.size() != 2) throw UsageError("TABLE and EXPR expected");
  auto t = OpenTable(args.positional[0], false, args);
  const int cp = TextCodePage(*t, args);
  TableExpression expr(*t, args.positional[1], cp);

  std::string out;
  // Appends one JSON line for the current record, for example
  // {"_recno":3,"type":"N","value":12.5}.
  auto emit = [&]() {
    out += "{\"_recno\":" + std::to_string(t->RecNo()) + ",";
    AppendExpressionValueJson(out, expr.Evaluate(), cp);
    out += "}\n";
  };
  // Record numbers count from 1. Zero, a negative number or one past RecordCount is reported on
  // stderr with the number and exits 1. The GetInt default of 0 is refused in the same way.
  if (args.Has("recno")) {
    int n = args.GetInt("recno", 0);
    if (n < 1 || n > t->RecordCount()) {
      std::fprintf(stderr, "%s %d\n", Msg(TxbMsg::kRecordRequestBeyondRangeOfTable).c_str(), n);
      return 1;
    }
    t->GotoRecord(n);
    emit();
    WriteOut(out);
    return 0;
  }
  // Walks the records in physical order and stops at EOF, or when RecNo is no longer positive.
  t->GotoRecord(kGoFirst);
  while (!t->IsEof() && t->RecNo() > 0) {
    emit();
    // Output is flushed once the buffer passes 1 MiB less 64 KiB (983040 bytes), so a large table
    // never holds all its lines in memory. The WriteOut after the loop writes the rest, which may
    // be empty.
    if (out.size() > (1 << 20) - 65536) {
      WriteOut(out);
      out.clear();
    }
    t->GotoRecord(kGoNext);
  }
  WriteOut(out);
  return 0;
}

}  // namespace kelmora::cli
