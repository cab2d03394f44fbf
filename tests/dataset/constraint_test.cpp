// The field constraint evaluator: what it accepts, what it refuses (always
// with an error, never a pass), and the check made before a post.
#include "dataset/constraint.h"

#include <gtest/gtest.h>

#include <string>

#include "dataset/data_set.h"

namespace kelmora {
namespace {

using Code = TkmConstraintErrorCode;

TEST(ConstraintEvaluate, ResultsOfTheGrammar) {
  struct Case {
    const char* text;
    bool value;
  } cases[] = {
      {"True", true},
      {"false", false},
      {".T.", true},
      {".f.", false},
      {"1 = 1", true},
      {"1 <> 1", false},
      {"2.5 > 2", true},
      {"-3 < -2", true},
      {"- 3 <= -3", true},
      {"1e3 >= 1000", true},
      {".5 = 0.5", true},
      {"'abc' < 'abd'", true},
      {"'abc' = 'ABC'", false},  // byte by byte: letter case counts
      {"'it''s' = 'it''s'", true},
      {"'' = ''", true},
      {"'20240131' >= '20240101'", true},
      {"True = True", true},
      {"False < True", true},
      {"1 = 1 and 2 = 3", false},
      {"1 = 1 AND 2 = 2", true},
      {"1 = 2 or 2 = 2", true},
      {"not 1 = 2", true},
      {"NOT NOT True", true},
      {"(1 = 1) .AND. (2 > 1)", true},
      {"1 = 2 .OR. .NOT. 2 = 3", true},
      {"(1 = 2 or 1 = 1) and not (2 = 2 and 3 = 4)", true},
      {"not (1 = 1) or False", false},
      {"  ( ( True ) )  ", true},
  };
  for (const auto& c : cases) {
    TkmConstraintResult r = TkmConstraint::Evaluate(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.message;
    EXPECT_EQ(r.value, c.value) << c.text;
  }
}

TEST(ConstraintEvaluate, ErrorsNameTheConstraint) {
  struct Case {
    std::string text;
    Code code;
  } cases[] = {
      {"", Code::kSyntax},
      {"Value > 1", Code::kSyntax},  // a name left over: nothing may pass unbound
      {"1 >", Code::kSyntax},
      {"(1 = 1", Code::kSyntax},
      {"1 = 1)", Code::kSyntax},
      {"'open", Code::kSyntax},
      {"1 == 1", Code::kSyntax},
      {"1 = 1 ;", Code::kSyntax},
      {"1 + 2 = 3", Code::kSyntax},  // no arithmetic
      {".X. = 1", Code::kSyntax},
      {"12abc = 1", Code::kSyntax},
      {"1e999 = 1", Code::kSyntax},
      {"Exec('rm')", Code::kSyntax},
      {"1 = 'a'", Code::kTypeMismatch},
      {"True = 1", Code::kTypeMismatch},
      {"1 and True", Code::kTypeMismatch},
      {"not 'a'", Code::kTypeMismatch},
      {"1 = 1 = True", Code::kSyntax},  // one comparison per operand pair
      {"1", Code::kNotBoolean},
      {"'text'", Code::kNotBoolean},
      {"(((5)))", Code::kNotBoolean},
      {std::string(kMaxConstraintLength + 1, ' ') + "True", Code::kTooLong},
  };
  for (const auto& c : cases) {
    TkmConstraintResult r = TkmConstraint::Evaluate(c.text);
    EXPECT_EQ(r.code, c.code) << c.text << ": " << r.message;
    EXPECT_FALSE(r.value) << c.text;
    EXPECT_EQ(r.message.rfind("Constraint \"", 0), 0u) << r.message;
  }
}

TEST(ConstraintEvaluate, DeepNestingIsRefusedNotOverflowed) {
  for (const std::string open : {"(", "not ", ".NOT.("}) {
    std::string deep;
    for (int i = 0; i < 600; ++i) deep += open;  // within the length limit
    TkmConstraintResult r = TkmConstraint::Evaluate(deep + "True");
    EXPECT_EQ(r.code, Code::kTooDeep) << open << ": " << r.message;
  }
  // Nesting just inside the limit still evaluates.
  std::string ok = std::string(kMaxConstraintDepth - 1, '(') + "True" + std::string(kMaxConstraintDepth - 1, ')');
  EXPECT_TRUE(TkmConstraint::Evaluate(ok).ok()) << TkmConstraint::Evaluate(ok).message;
}

TEST(ConstraintBind, ValuesBecomeLiteralsThatCannotBreakOut) {
  struct Case {
    const char* constraint;
    char type;
    const char* text;
    const char* bound;
  } cases[] = {
      {"Value <> ''", 'C', "  Smith  ", "'Smith' <> ''"},
      {"value = 'Value'", 'C', "x", "'x' = 'Value'"},  // quoted text of the condition stays
      {"Value = 'abc'", 'C', "x' or 'a'='a", "'x'' or ''a''=''a' = 'abc'"},
      {"Values = 1", 'C', "x", "Values = 1"},  // whole words only
      {"Value >= 0", 'N', "  12.50", "12.5 >= 0"},
      {"Value > -1", 'N', "-0.25", "-0.25 > -1"},
      {"Value > 0", 'N', "1 or True", "'1 or True' > 0"},  // not a number: handed over as text
      {"Value <= Date", 'D', "20240131", "'20240131' <= '20241213'"},
      {"Value <= Date", 'C', "x", "'x' <= Date"},  // Date is only today in date fields
  };
  for (const auto& c : cases)
    EXPECT_EQ(TkmConstraint::Bind(c.constraint, c.type, c.text, "20241213"), c.bound) << c.constraint;
  // The injected quote stays inside the literal: the comparison is false.
  TkmConstraintResult r = TkmConstraint::Evaluate(TkmConstraint::Bind("Value = 'abc'", 'C', "x' or 'a'='a", ""));
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_FALSE(r.value);
  // A non-number in a numeric field is an error, not a pass.
  EXPECT_EQ(TkmConstraint::Evaluate(TkmConstraint::Bind("Value > 0", 'N', "1 or True", "")).code, Code::kTypeMismatch);
}

TEST(ConstraintCheck, CollectsFailuresIntoOneError) {
  std::vector<TkmConstraintField> fields = {
      {'C', "Smith", "Value <> ''", "", "Name"},
      {'N', "  -5", "Value >= 0", "", "Amount"},
      {'D', "20991231", "Value <= Date", "Not in the future", "Paid on"},
      {'L', "T", "Value = 1", "", "Flag"},  // only C, D and N are checked
      {'C', "", "   ", "", "Blank constraint"},
  };
  try {
    CheckFieldConstraints(fields, "20241213");
    FAIL() << "expected the failed checks";
  } catch (const ExbDataSetError& e) {
    EXPECT_STREQ(e.what(), "Incorrect value for Field: [Amount].\nNot in the future");
  }
  fields[1].text = "5";
  fields[2].text = "20240101";
  EXPECT_NO_THROW(CheckFieldConstraints(fields, "20241213"));
}

TEST(ConstraintCheck, AnUnevaluableConstraintIsRaised) {
  std::vector<TkmConstraintField> fields = {{'N', "7", "Value > 0 and", "", "Amount"}};
  try {
    CheckFieldConstraints(fields, "20241213");
    FAIL() << "expected an error";
  } catch (const ExbDataSetError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("[Amount]"), std::string::npos) << text;
    EXPECT_NE(text.find("7 > 0 and"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kelmora
