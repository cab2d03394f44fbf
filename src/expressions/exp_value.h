#pragma once
// The values that travel between expression nodes: a type code and the
// value it describes, plus the exception every parse and evaluation error
// of the expression engine raises.

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/file/errors.h"
#include "engine/file/messages.h"

namespace kelmora {

// Type codes. 4..7 are numeric-like: they combine arithmetically.
enum class TxbExpType : uint8_t {
  kNone = 0,      // evaluation produced nothing
  kMissing = 1,   // missing argument / no value
  kAny = 2,       // only as the expected type of an argument
  kText = 3,
  kNumber = 4,
  kInteger = 5,
  kDate = 6,      // Julian day number held in number
  kDateTime = 7,  // days since 1899-12-30 held in number, fraction = time
  kBoolean = 8,
  kOther = 9,     // a field the engine cannot type: its stored text
};

inline bool IsNumericLike(TxbExpType t) { return t >= TxbExpType::kNumber && t <= TxbExpType::kDateTime; }
// "Text", "Number", "Date", "Boolean" or "Unknown Value".
const char* ExpTypeName(TxbExpType t);

// Dates and date-times share one double; texts keep their buffer between
// evaluations so a tree walk does not allocate once warmed up.
struct TxbExpValue {
  TxbExpType type = TxbExpType::kNone;
  double number = 0;
  bool logical = false;
  std::string text;

  void SetText(std::string_view s) { type = TxbExpType::kText; text.assign(s.data(), s.size()); }
  void SetNumber(double v, TxbExpType t = TxbExpType::kNumber) { type = t; number = v; }
  void SetLogical(bool b) { type = TxbExpType::kBoolean; logical = b; }
};

// The engine's empty date (CTOD of an empty text); date functions treat it as blank.
inline constexpr double kExpEmptyDate = 1E+100;
// Day numbers above this (9999-12-31) cannot be shown as dates.
inline constexpr double kExpLastDay = 5373484;
// Offset between date-time values (days since 1899-12-30) and day numbers.
inline constexpr double kExpDateTimeOffset = 2415019;

// A text that does not parse, or an expression that cannot be evaluated.
class ExbTableExpression : public ExbEngineError {
 public:
  explicit ExbTableExpression(const std::string& text) : ExbEngineError(text, err::kFormula) {}
};

// Throws ExbTableExpression with the message's text, %s/%d filled in order.
[[noreturn]] void RaiseExpressionError(TxbMsg id, std::initializer_list<std::string_view> args = {});
[[noreturn]] void RaiseExpressionText(const std::string& text);

// Conversions that never invoke undefined behaviour: NaN gives 0 and
// out-of-range values are clamped to the 32-bit range.
int32_t TruncToInt32(double v);
int32_t RoundToInt32(double v);  // half to even

}  // namespace kelmora
