/*
 * Checks the expression engine against a three-record fixture table: operator binding, number,
 * date and text rules, exact error messages, short-circuit logic, locale and code-page handling,
 * rebuilt text, and conversion into key variants. Most tests fill a table of Case pairs and loop
 * over it. Eval renders a result as Show's "type:value" and Error returns the engine's message, so
 * an expected string holds either one. SCOPED_TRACE tags each failure with its expression. Tests
 * that call table_.Go or SetEngineLocale change the state that later Eval calls in the same test
 * read.
 */
#include <gtest/gtest.h>

#include "engine/values/variant.h"
#include "tests/expressions/test_util.h"

namespace kelmora::test {
namespace {

// One row of a table-driven test; expected is compared with Eval's output or with Error's message,
// depending on the loop that reads it.
struct Case {
  const char* text;
  const char* expected;  // "type:value" as Show gives it
};

TEST_F(ExpressionTest, OperatorsBindInTheUsualXbaseOrder) {
  // "10 - 4 - 3" gives 3, so minus groups left to right. "2 ** 3 ^ 2" gives 64, which is (2^3)^2 =
  // 8^2; grouping from the right would give 2^9 = 512. "-7 % 3" gives -1, so the remainder takes
  // the dividend's sign.
  const Case kCases[] = {
      {"A = 1 .AND. B = 2", "L:.T."},
      {"A = 1 .AND. B = 3", "L:.F."},
      {".NOT. A = 1", "L:.F."},
      {".NOT. ACTIVE .AND. A = 1", "L:.F."},
      {"ACTIVE .AND. .NOT. A = 2", "L:.T."},
      {"A = 1 .OR. B = 5 .AND. .F.", "L:.T."},  // .AND. binds tighter than .OR.
      {"(A = 1 .OR. B = 5) .AND. .F.", "L:.F."},
      {"!ACTIVE", "L:.F."},
      {"not ACTIVE .or. a = 1", "L:.T."},
      {"A EQ 1 AND B GT 1", "L:.T."},
      {"1 + 2 * 3", "N:7"},
      {"(1 + 2) * 3", "N:9"},
      {"10 - 4 - 3", "N:3"},
      {"2 ** 3 ^ 2", "N:64"},
      {"-A", "N:-1"},
      {"-(A + B) * 2", "N:-6"},
      {"B - -A", "N:3"},
      {"- 2 ^ 2", "N:4"},  // the sign binds tighter than ^
      {"7 % 3", "N:1"},
      {"-7 % 3", "N:-1"},
      {"A = -5", "L:.F."},
      {"1.5 + .5", "N:2"},
      {"1 = 1.AND.A = 1", "L:.T."},  // "1." does not swallow the dot of .AND.
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Eval(c.text), c.expected);
  }
}

// A negative or fractional exponent must give a real power: 2 ^ 1.9 is checked to eleven
// significant digits, so a change that rounded the exponent to an integer would fail here.
TEST_F(ExpressionTest, PowerIsExponentiation) {
  EXPECT_EQ(Eval("2 ^ 3"), "N:8");
  EXPECT_EQ(Eval("2 ^ 0"), "N:1");
  EXPECT_EQ(Eval("2 ^ -1"), "N:0.5");
  EXPECT_EQ(Eval("2 ^ 1.9"), "N:3.73213196615");
}

TEST_F(ExpressionTest, NumbersIntegersAndDates) {
  // QTY is an integer field. Only QTY + QTY keeps type I; multiplying or dividing by a literal
  // gives N. BORN - {01/01/1979} is 365 because 1979 is not a leap year. In STAMP - BORN,
  // 43890.520836 minus 14669.5208362 leaves about 29221, the day number BORN takes on the
  // date-time scale.
  const Case kCases[] = {
      {"QTY + QTY", "I:14"},
      {"QTY * 2", "N:14"},
      {"QTY / 2", "N:3.5"},
      {"AMOUNT * 2", "N:2469"},
      {"BORN + 1", "D:19800102"},
      {"1 + BORN", "D:19800102"},
      {"BORN - 1", "D:19791231"},
      {"BORN - {01/01/1979}", "N:365"},
      {"BORN > {12/31/1979}", "L:.T."},
      {"BORN = {01/01/1980}", "L:.T."},
      {"STAMP", "T:43890.520836"},
      {"STAMP > BORN", "L:.T."},
      {"STAMP - BORN", "N:14669.5208362"},  // date-time and date on one scale
      {"DATE() - DATE()", "N:0"},
      {"DATE() + 1 > DATE()", "L:.T."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Eval(c.text), c.expected);
  }
}

TEST_F(ExpressionTest, TextOperatorsAndComparison) {
  // For 'AB  ' - 'CD', minus moves the left side's trailing blanks after the right side. With =,
  // trailing blanks are ignored and a pattern without * must match the whole text, so 'Smi' fails
  // and 'ABCD' = 'ABC' is false. Case matters for = and $ unless the flag is set.
  const Case kCases[] = {
      {"'AB  ' - 'CD'", "C:ABCD  "},
      {"'AB  ' + 'CD'", "C:AB  CD"},
      {"'AB' $ 'XABY'", "L:.T."},
      {"'ab' $ 'XABY'", "L:.F."},
      {"NAME = 'Smith'", "L:.T."},
      {"NAME = 'Smi'", "L:.F."},
      {"NAME = 'Smi*'", "L:.T."},
      {"NAME = '*'", "L:.T."},
      {"NAME = '*ith'", "L:.T."},
      {"NAME = '*mit*'", "L:.T."},
      {"NAME = '*xyz*'", "L:.F."},
      {"NAME = 'smith'", "L:.F."},
      {"NAME # 'Jones'", "L:.T."},
      {"NAME <> 'Smith'", "L:.F."},
      {"NAME != 'Smith'", "L:.F."},
      {"NAME > 'Adams'", "L:.T."},
      {"'apple' < 'Banana'", "L:.T."},  // collation, not byte order
      {"'a' < 'A'", "L:.T."},           // lower case first when only case differs
      {"'ABC' = 'ABC  '", "L:.T."},
      {"'ABCD' = 'ABC'", "L:.F."},
      {"NAME == 'Smith'", "L:.F."},  // exact: the field's trailing blanks count
      {"'Smith' == 'Smith'", "L:.T."},
      {"(NAME = ')')", "L:.F."},  // a quoted parenthesis inside a group
      {"UPPER(,NAME)", "C:SMITH       "},  // an empty argument is skipped
      {"PEOPLE.NAME = 'Smith'", "L:.T."},
      {"[a'b] + \"c\"", "C:a'bc"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Eval(c.text), c.expected);
  }
}

// Eval's second argument turns on case-insensitive matching, as CaseInsensitiveFlag shows. A
// leading * anchors the pattern at the end of the text and a trailing * anchors it at the start,
// so '*JOHN' fails when JOHN is not last.
TEST_F(ExpressionTest, LeadingWildcardIsEndsWith) {
  table_.Go(2);  // SONJOHNSON
  EXPECT_EQ(Eval("NAME = '*SON'"), "L:.T.");
  EXPECT_EQ(Eval("NAME = 'SON*'"), "L:.T.");
  EXPECT_EQ(Eval("NAME = '*JOHN'"), "L:.F.");
  EXPECT_EQ(Eval("NAME = '*john*'", true), "L:.T.");
}

// On a blank NAME, '*' needs at least one non-blank character and fails. The empty literal
// matches, and blank text sorts before 'A'.
TEST_F(ExpressionTest, BlankFieldAgainstPatterns) {
  table_.Go(3);
  EXPECT_EQ(Eval("NAME = '*'"), "L:.F.");
  EXPECT_EQ(Eval("NAME = ''"), "L:.T.");
  EXPECT_EQ(Eval("NAME < 'A'"), "L:.T.");
}

TEST_F(ExpressionTest, CaseInsensitiveFlag) {
  EXPECT_EQ(Eval("NAME = 'smith'", true), "L:.T.");
  EXPECT_EQ(Eval("NAME = 'SM*'", true), "L:.T.");
  // Even when case is ignored, == still counts the trailing blanks that pad the field to its
  // width.
  EXPECT_EQ(Eval("NAME == 'SMITH       '", true), "L:.T.");
}

TEST_F(ExpressionTest, ErrorsCarryTheEngineMessages) {
  // Messages are compared byte for byte, so any change to an engine message text must be made here
  // as well.
  const Case kCases[] = {
      {"A = 1 .AND. B", "The two sides of an operation do not match"},
      {"LEN(NAME) = '5'", "The two sides of an operation do not match"},
      {"BORN + BORN", "The two sides of an operation do not match"},
      {"1 - BORN", "The two sides of an operation do not match"},
      {"ACTIVE + .T.", "A number value is required but invalid"},
      {"BORN * 2", "A number value is required but invalid"},
      {"-NAME", "A number value is required but invalid"},
      {"NAME * 'x'", "A assigned value is required but invalid"},
      {"A $ B", "A assigned value is required but invalid"},
      {"A > 1 .AND. 2", "The two sides of an operation do not match"},
      {"XYZ = 1", "Unknown field or function XYZ"},
      {"Foo(1)", "Unknown field or function FOO"},
      {"NAME = 'abc", "Missing closing \"'\" on literal"},
      {"BORN = {01/01/2000", "Missing closing \"{\" on literal"},
      {".Y.", "Expecting \".T.\" or \".F.\""},
      {".T", "Missing closing period"},
      {"UPPER(NAME", "Missing closing parentheses"},
      {"(A + 1", "Missing closing parentheses"},
      {"A +", "Target value missing for + operation"},
      {"A $", "Target value missing for in string operation"},
      {"A B", "Syntax Error in expression \"A B\""},
      {"UPPER(A B)", "Syntax Error in expression \"A B\""},
      {"1 / 0", "Division by zero in expression"},
      {"5 % 0", "Division by zero in expression"},
      {"MOD(5, 0)", "Division by zero in expression"},
      {"UPPER(5)", "Text needed for Argument 1 of UPPER"},
      {"CHR(256)", "A Byte value is required but invalid"},
      {"PADL('ab', 5, 'xy')", "A Char value is required but invalid"},
      {"PADL()", "Value needed for Argument 1 of Pad"},
      {"IIF(1, 2, 3)", "Boolean needed for Argument 1 of IIF"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Error(c.text), c.expected);
  }
}

// .F. .AND. x and .T. .OR. x are decided without x when x is a comparison
// or a logical operation; a right side of another type is still evaluated
// and reported.
TEST_F(ExpressionTest, DecidedLogicalOperationsSkipTheirRightSide) {
  // In the third row A = 2 is false, so the whole group on the right, with its 1 / 0, is skipped.
  // In the fourth row the false .AND. does not stop the .OR., whose right side A = 1 decides the
  // result.
  const Case kValues[] = {
      {"A = 2 .AND. 1 / 0 > 1", "L:.F."},
      {"A = 1 .OR. 1 / 0 > 1", "L:.T."},
      {"A = 2 .AND. (1 / 0 > 1 .OR. .T.)", "L:.F."},
      {"A = 2 .AND. B = 2 .OR. A = 1", "L:.T."},
      {"A = 1 .AND. B = 2 .AND. 1 = 1", "L:.T."},
  };
  for (const auto& c : kValues) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Eval(c.text), c.expected);
  }
  // These rows show where skipping stops. A true left side of .AND., or a false one of .OR.,
  // forces the division, and its error surfaces. A right side that is a bare number or text is
  // always evaluated, so its type mismatch is reported even when the left side already decides.
  const Case kErrors[] = {
      {"A = 1 .AND. 1 / 0 > 1", "Division by zero in expression"},
      {"A = 2 .OR. 1 / 0 > 1", "Division by zero in expression"},
      {"A = 2 .AND. 2", "The two sides of an operation do not match"},
      {"A = 1 .OR. 'x'", "The two sides of an operation do not match"},
  };
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Error(c.text), c.expected);
  }
}

// With no link, a field name fails when the handler is constructed, with a different message from
// the linked "Unknown field or function" error. An expression built only from literals and
// functions still evaluates.
TEST_F(ExpressionTest, WithoutALinkNamesAreUnknown) {
  try {
    TxbExpHandler h(nullptr, "NAME = 1");
    FAIL();
  } catch (const ExbTableExpression& e) {
    EXPECT_STREQ(e.what(), "Field/variable NAME is unknown");
  }
  TxbExpHandler h(nullptr, "UPPER('a') + 'b'");
  TxbExpValue v;
  h.Evaluate(v);
  EXPECT_EQ(Show(v), "C:Ab");
}

// Thousands of levels are reported as the 256-level limit error for groups and for calls alike.
TEST_F(ExpressionTest, HostileNestingIsRejectedCleanly) {
  std::string deep(5000, '(');
  deep += "1" + std::string(5000, ')');
  EXPECT_EQ(Error(deep), "Expression is nested more than 256 levels deep");
  std::string calls;
  for (int i = 0; i < 3000; ++i) calls += "UPPER(";
  calls += "'a'" + std::string(3000, ')');
  EXPECT_EQ(Error(calls), "Expression is nested more than 256 levels deep");
}

// The locale's comma is taken as a decimal point only between digits. Commas that separate
// arguments or sit inside literals keep their meaning. STR still writes '.', while VAL accepts the
// comma.
TEST_F(ExpressionTest, LocaleDecimalSeparatorOnlyInsideNumbers) {
  TxbLocaleSettings loc;
  loc.decimalSeparator = ',';
  SetEngineLocale(loc);
  EXPECT_EQ(Eval("1,5 + 1"), "N:2.5");
  EXPECT_EQ(Eval("1.5 + 1"), "N:2.5");
  EXPECT_EQ(Eval("STR(AMOUNT,10,2)"), "C:   1234.50");
  EXPECT_EQ(Eval("SUBSTR(NAME,1,3) + ','"), "C:Smi,");
  EXPECT_EQ(Eval("NAME = 'a,b'"), "L:.F.");
  EXPECT_EQ(Eval("VAL('2,5')"), "N:2.5");
}

TEST_F(ExpressionTest, RealisticKeysAndFilters) {
  // STR(AMOUNT,12,2) right-justifies 1234.50 in 12 columns. FIELDNO ignores case and returns 0 for
  // an unknown name. RECCOUNT counts all three records, including the deleted one.
  const Case kCases[] = {
      {"UPPER(NAME)+DTOS(BORN)", "C:SMITH       19800101"},
      {"STR(AMOUNT,12,2)", "C:     1234.50"},
      {"SUBSTR(CITY,1,3)+NAME", "C:LonSmith       "},
      {"DELETED()", "L:.F."},
      {"IIF(ACTIVE, 'Y', 'N')", "C:Y"},
      {"IIF(AMOUNT > 1000, UPPER(LEFT(CITY, 3)), PADL(ALLTRIM(STR(AMOUNT, 10, 2)), 8, '0'))", "C:LON"},
      {"DTOS(BORN) + STR(QTY, 5)", "C:19800101    7"},
      {"UPPER(ALLTRIM(NAME)) + '|' + CITY", "C:SMITH|London    "},
      {"YEAR(BORN) * 100 + MONTH(BORN)", "N:198001"},
      {"CITY = 'X*' .AND. AMOUNT > 500", "L:.F."},
      {"RECNO()", "N:1"},
      {"RECCOUNT()", "N:3"},
      {"FIELDNO('city')", "N:2"},
      {"FIELDNO('NOSUCH')", "N:0"},
      {"TYPE('NAME')", "C:C"},
      {"LEN(NAME)", "N:12"},
      {"DESCEND(DTOS(BORN))", "C:\xCF\xC7\xC8\xD0\xD0\xCF\xD0\xCF"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Eval(c.text), c.expected);
  }
  // Record 2 is deleted and has AMOUNT 600, so IIF takes its false branch: STR gives "600.00", and
  // PADL fills it to 8 with '0', giving "00600.00".
  table_.Go(2);
  EXPECT_EQ(Eval("DELETED()"), "L:.T.");
  EXPECT_EQ(Eval("CITY = 'X*' .AND. AMOUNT > 500"), "L:.T.");
  EXPECT_EQ(Eval("IIF(AMOUNT > 1000, UPPER(LEFT(CITY, 3)), PADL(ALLTRIM(STR(AMOUNT, 10, 2)), 8, '0'))"),
            "C:00600.00");
  // Record 3 is blank: NAME's 12 blanks plus DTOS's 8 blanks of a blank date give 20 blanks.
  table_.Go(3);
  EXPECT_EQ(Eval("CITY = 'X*' .AND. AMOUNT > 500"), "L:.F.");
  EXPECT_EQ(Eval("UPPER(NAME)+DTOS(BORN)"), "C:" + std::string(20, ' '));
}

TEST_F(ExpressionTest, FieldVariablesByType) {
  const Case kCases[] = {
      {"NAME", "C:Smith       "}, {"AMOUNT", "N:1234.5"}, {"BORN", "D:19800101"},
      {"ACTIVE", "L:.T."},         {"QTY", "I:7"},        {"NOTES", "C:first note"},
      {"STAMP", "T:43890.520836"}, {"PIC", "O:x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Eval(c.text), c.expected);
  }
  // A blank date field and CTOD('') render differently: the field shows 8 blanks even after adding
  // 1, while CTOD('') - 1 shows "empty".
  table_.Go(3);
  EXPECT_EQ(Eval("BORN"), "D:" + std::string(8, ' '));  // a blank date is day 0
  EXPECT_EQ(Eval("BORN + 1"), "D:" + std::string(8, ' '));  // and stays blank
  EXPECT_EQ(Eval("CTOD('') - 1"), "D:empty");
  EXPECT_EQ(Eval("ACTIVE"), "L:.F.");                     // "?" reads false
}

// EvaluateInto maps each result type to a variant kind. Dates become integers, and a blank
// CTOD('') date becomes 0.
TEST_F(ExpressionTest, EvaluateIntoKeyValues) {
  struct {
    const char* text;
    TxbVariantKind kind;
    std::string shown;
  } kCases[] = {
      {"UPPER(NAME)", TxbVariantKind::kText, "SMITH       "},
      {"QTY", TxbVariantKind::kInteger, "7"},
      {"BORN", TxbVariantKind::kDate, "2444240"},
      {"ACTIVE", TxbVariantKind::kLogical, "1"},
      {"AMOUNT", TxbVariantKind::kDouble, "1234.5"},
      {"CTOD('')", TxbVariantKind::kDate, "0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    TxbExpHandler h(link_.get(), c.text);
    TxbVariant key;
    h.EvaluateInto(key);
    EXPECT_EQ(key.kind(), c.kind);
    // A double is rendered through Show and its "N:" prefix dropped, so it is compared in the same
    // form as Eval's output.
    std::string shown = c.kind == TxbVariantKind::kText      ? key.AsText()
                        : c.kind == TxbVariantKind::kDouble  ? Show({TxbExpType::kNumber, key.AsDouble()}).substr(2)
                        : c.kind == TxbVariantKind::kLogical ? std::to_string(key.AsLogical())
                                                              : std::to_string(key.AsInteger());
    EXPECT_EQ(shown, c.shown);
  }
  // An expression of blanks only gives an empty text key, no result type and no operands.
  TxbExpHandler empty(link_.get(), "  ");
  TxbVariant key;
  empty.EvaluateInto(key);
  EXPECT_EQ(key.kind(), TxbVariantKind::kText);
  EXPECT_EQ(key.length(), 0u);
  EXPECT_EQ(empty.ResultType(), TxbExpType::kNone);
  EXPECT_EQ(empty.operandCount(), 0);
}

// Rebuilt text upper-cases names and drops blanks. It spells OR and NOT with dots, writes ** as ^
// and <> as #, and quotes literals with double quotes unless the text holds one. Each rebuilt text
// is parsed again to check that it rebuilds the same way and evaluates to the same value.
TEST_F(ExpressionTest, GetTextRebuildsAndParsesBack) {
  const struct {
    const char* text;
    const char* rebuilt;
  } kCases[] = {
      {"a+b", "A+B"},
      {"upper( name ) + dtos(born)", "UPPER(NAME)+DTOS(BORN)"},
      {"A = 1 .AND. B = 2", "A=1.AND.B=2"},
      {".not. ACTIVE or a > 0", ".NOT.ACTIVE.OR.A>0"},
      {"NAME = 'it\"s'", "NAME='it\"s'"},
      {"-(A) * -2.50", "-(A)*-2.50"},
      {"'a' $ NAME", "\"a\"$NAME"},
      {"NAME == 'x'", "NAME==\"x\""},
      {"BORN > {01/02/1990}", "BORN>{01/02/1990}"},
      {"2 ** 3 <> 8", "2^3#8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    TxbExpHandler h(link_.get(), c.text);
    EXPECT_EQ(h.GetExpressionText(), c.rebuilt);
    TxbExpHandler again(link_.get(), h.GetExpressionText());
    EXPECT_EQ(again.GetExpressionText(), c.rebuilt);
    TxbExpValue a, b;
    h.Evaluate(a);
    again.Evaluate(b);
    EXPECT_EQ(Show(a), Show(b));
  }
}

TEST_F(ExpressionTest, NamesWidthsAndOperandCount) {
  TxbExpHandler h(link_.get(), "UPPER(NAME) + DTOS(BORN) + STR(AMOUNT + 12.345, 10)");
  // Names come out in order of first appearance, each followed by ';'. AMOUNT appears once even
  // though it is also inside the STR call. maxDecimals is 3 because of the literal 12.345.
  EXPECT_EQ(h.ListNames(17), "NAME;BORN;AMOUNT;");
  EXPECT_EQ(h.operandCount(), 8);  // three calls, three fields, two numbers
  EXPECT_EQ(h.maxWidth(), 12);
  EXPECT_EQ(h.maxDecimals(), 3);
}

// The hooks receive the upper-cased name, since "twice" is matched against "TWICE". twice(A + B) +
// 1 is (1 + 2) * 2 + 1 = 7. When callHook returns false for TWICE() there is no error, and the
// result has type none.
TEST_F(ExpressionTest, GenericFunctionHookGetsTheCall) {
  table_.findHook = [](const std::string& name) { return name == "TWICE"; };
  table_.callHook = [](const std::string& name, TxbExpCall& call, TxbExpValue& out) {
    if (call.ArgumentCount() != 1) return false;
    const TxbExpValue& v = call.Argument(0);
    out.SetNumber(v.number * 2);
    return true;
  };
  EXPECT_EQ(Eval("twice(A + B) + 1"), "N:7");
  EXPECT_EQ(Error("TWICE()"), "(no error)");
  EXPECT_EQ(Eval("TWICE()"), "none:1");  // the hook gives no value
  EXPECT_EQ(Error("NOPE(1)"), "Unknown field or function NOPE");
}

TEST_F(ExpressionTest, OemTableTextAndCasing) {
  TxbLocaleSettings loc;
  loc.ansiCodePage = 1251;
  loc.oemCodePage = 866;
  SetEngineLocale(loc);
  // SetCodePage(866, true) makes this table's text OEM. UPPER's result is checked as bytes in the
  // table's page, and an ANSI-page literal must still compare equal to the OEM field.
  FakeTable t;
  t.Field("NAME", 'C', 4);
  t.Add({"\xA6\xAE\xE0\xA0"});  // "жора" in code page 866
  t.SetCodePage(866, true);
  TxbExpUserLink link(&t);
  TxbExpHandler upper(&link, "UPPER(NAME)", false, true);
  TxbExpValue v;
  upper.Evaluate(v);
  EXPECT_EQ(v.text, "\x86\x8E\x90\x80");
  // The literal is typed in the ANSI page (1251) and compared with OEM text.
  TxbExpHandler eq(&link, "NAME = '\xE6\xEE\xF0\xE0'", false, true);
  eq.Evaluate(v);
  EXPECT_EQ(Show(v), "L:.T.");
}

}  // namespace
}  // namespace kelmora::test
