#pragma once
// Field constraints: a user writes a Boolean condition on a field's value
// ("Value > 0", "(Value >= '20240101') .AND. (Value <= Date)") and every post
// checks it. The conditions are evaluated by a deliberately small evaluator,
// not an interpreter: literals, comparisons, and/or/not and parentheses.
//
//   expression := disjunction
//   disjunction := conjunction { (or | .OR.) conjunction }
//   conjunction := negation { (and | .AND.) negation }
//   negation := (not | .NOT.) negation | comparison
//   comparison := operand [ (= | <> | < | > | <= | >=) operand ]
//   operand := number | -number | +number | 'text' (with '' for a quote)
//            | True | False | .T. | .F. | ( expression )
//            | name (only where the caller resolves names: a filter's field names)
//
// Words are case-insensitive. Comparisons bind tighter than and/or, so
// "Value > 1 and Value < 5" means what it says. Numbers compare with
// numbers, texts with texts (byte by byte; dates arrive as 'yyyymmdd'),
// Booleans with Booleans. Anything else (an unknown word, mixed types, a
// result that is not a Boolean, text too long or nested too deeply) is an
// error with a code and a message, never a crash and never a pass.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

enum class TkmConstraintErrorCode : int {
  kNone = 0,
  kSyntax = 1,       // not in the grammar (unknown word, missing operand, stray character, unclosed text)
  kTypeMismatch = 2, // a comparison of values of different kinds, or and/or/not on a non-Boolean
  kNotBoolean = 3,   // the whole expression yields a number or text
  kTooDeep = 4,      // more nesting than kMaxConstraintDepth
  kTooLong = 5,      // longer than kMaxConstraintLength
};

inline constexpr size_t kMaxConstraintLength = 4096;
inline constexpr int kMaxConstraintDepth = 64;

struct TkmConstraintResult {
  bool value = false;  // the condition's result when code is kNone
  TkmConstraintErrorCode code = TkmConstraintErrorCode::kNone;
  std::string message;  // names the expression, for the user
  bool ok() const { return code == TkmConstraintErrorCode::kNone; }
};

// What a name stands for in a condition that may hold names (a filter over
// a data set's fields): a number, a text or a Boolean.
struct TkmConstraintValue {
  enum class Kind : uint8_t { kNumber, kText, kBoolean } kind = Kind::kBoolean;
  double number = 0;
  std::string text;
  bool boolean = false;
};
// The value of a bare word; nullopt when the word names nothing (an error).
using TkmConstraintNames = std::function<std::optional<TkmConstraintValue>(std::string_view word)>;

// How a filter over names compares texts (a data set's filter options);
// field constraints compare exactly.
struct TkmConstraintTextRules {
  bool caseInsensitive = false;  // ASCII letters compare without regard to case
  bool partialStar = false;      // = and <> with a text ending in "*": the rest is a prefix
};

class TkmConstraint {
 public:
  // Evaluates a condition that holds no names any more (see Bind).
  static TkmConstraintResult Evaluate(std::string_view expression);
  // Evaluates a condition whose bare words (other than and, or, not, true
  // and false) are names that names resolves. what starts the message of a
  // failure ("Filter", "Constraint").
  static TkmConstraintResult Evaluate(std::string_view expression, const TkmConstraintNames& names,
                                      std::string_view what, TkmConstraintTextRules rules = {});

  // The condition of a field with its value put in: every word Value
  // (outside quoted text, any letter case) becomes the field's literal, and
  // in date fields every word Date becomes today's date. type is the field's
  // type letter (C, D or N); text its stored text; today 'yyyymmdd'.
  // Character values are quoted with their quotes doubled, so a value can
  // never end the literal and add conditions of its own.
  static std::string Bind(std::string_view constraint, char type, std::string_view text, std::string_view today);
};

// One field for the check made before a record is posted.
struct TkmConstraintField {
  char type = 'C';           // C, D and N fields are checked; others skipped
  std::string text;          // the field's current text
  std::string constraint;    // blank: no check
  std::string errorMessage;  // the field's own message for a failed check
  std::string label;         // display label, for the default message
};

// Checks every field's constraint. A condition that cannot be evaluated
// raises ExbDataSetError with the evaluator's message at once; failed
// conditions are collected ("Incorrect value for Field: [label]." or the
// field's own message, one per line) and raised as one ExbDataSetError.
// today: 'yyyymmdd'; empty takes the system's date.
void CheckFieldConstraints(const std::vector<TkmConstraintField>& fields, std::string_view today = {});

// Today's date as yyyymmdd, local time.
std::string TodayDateText();

}  // namespace kelmora
