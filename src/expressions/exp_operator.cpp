/*
 * Evaluates operator nodes and gives their binding levels and printed names. A binary run is
 * evaluated without recursion down its left edge: Evaluate follows runParent_ links to the run's
 * first operator, evaluates that operator's left operand into the caller's value, then climbs
 * back, each Combine evaluating its right operand into the node's rv_ and folding it into that
 * value. Combine checks that both sides agree in type and dispatches to the logical, numeric or
 * text step, which throw expression errors for operations the types do not support.
 */
#include <cmath>

#include "engine/file/messages.h"
#include "expressions/exp_handler.h"
#include "expressions/exp_nodes.h"

namespace kelmora {

namespace {

bool IsDateish(TxbExpType t) { return t == TxbExpType::kDate || t == TxbExpType::kDateTime; }

// No date plus or minus days is still no date.
double ShiftDate(TxbExpType t, double date, double days) {
  // Only kDate values are checked: a day of zero or below, or at or past kExpEmptyDate, comes back
  // unchanged, while date-times are always shifted.
  if (t == TxbExpType::kDate && (date <= 0 || date >= kExpEmptyDate)) return date;
  return date + days;
}

// Division and MOD by zero are reported rather than left to the hardware.
[[noreturn]] void DivisionByZero() { RaiseExpressionText(Msg(TxbMsg::kDivisionByZeroInExpression)); }

}  // namespace

int ExpOpLevel(TxbExpOp op) {
  switch (op) {
    case TxbExpOp::kNegate:
    case TxbExpOp::kUnaryPlus: return 1;
    case TxbExpOp::kPower: return 2;
    case TxbExpOp::kMultiply:
    case TxbExpOp::kDivide:
    case TxbExpOp::kModulo: return 3;
    case TxbExpOp::kAdd:
    case TxbExpOp::kSubtract: return 4;
    case TxbExpOp::kNot: return 6;
    case TxbExpOp::kAnd: return 7;
    case TxbExpOp::kOr: return 8;
    // Everything else, $ included, is a comparison at level 5.
    default: return 5;  // comparisons
  }
}

bool ExpOpCompares(TxbExpOp op) {
  switch (op) {
    case TxbExpOp::kEqual:
    case TxbExpOp::kNotEqual:
    case TxbExpOp::kGreater:
    case TxbExpOp::kLess:
    case TxbExpOp::kGreaterEqual:
    case TxbExpOp::kLessEqual:
    case TxbExpOp::kExactEqual: return true;
    default: return false;
  }
}

bool ExpOpIsUnary(TxbExpOp op) {
  return op == TxbExpOp::kNot || op == TxbExpOp::kNegate || op == TxbExpOp::kUnaryPlus;
}

// The flags are copied when the node is built, but rules_ points into the handler, which must
// outlive the node; the node stays kUnboundOperator until BindOperands.
TxbExpOperator::TxbExpOperator(TxbExpOp op, const TxbExpHandler& handler)
    : TxbExpBaseObject(TxbExpNodeKind::kUnboundOperator),
      op_(op),
      caseInsensitive_(handler.caseInsensitive()),
      wildcards_(handler.wildcards()),
      manyWildcard_(handler.manyWildcard()),
      oneWildcard_(handler.oneWildcard()),
      rules_(&handler.textRules()) {}

std::string TxbExpOperator::GetName() const {
  switch (op_) {
    case TxbExpOp::kPower: return "^";
    case TxbExpOp::kMultiply: return "*";
    case TxbExpOp::kDivide: return "/";
    case TxbExpOp::kModulo: return "%";
    case TxbExpOp::kAdd:
    case TxbExpOp::kUnaryPlus: return "+";
    case TxbExpOp::kSubtract:
    case TxbExpOp::kNegate: return "-";
    case TxbExpOp::kEqual: return "=";
    case TxbExpOp::kNotEqual: return "#";
    case TxbExpOp::kGreater: return ">";
    case TxbExpOp::kLess: return "<";
    case TxbExpOp::kGreaterEqual: return ">=";
    case TxbExpOp::kLessEqual: return "<=";
    case TxbExpOp::kContained: return "$";
    case TxbExpOp::kExactEqual: return "==";
    case TxbExpOp::kNot: return ".NOT.";
    case TxbExpOp::kAnd: return ".AND.";
    case TxbExpOp::kOr: return ".OR.";
  }
  return {};
}

void TxbExpOperator::Invalid(const char* what) const {
  RaiseExpressionError(TxbMsg::kAValueIsRequiredButInvalid, {what});
}

void TxbExpOperator::MissingOperand() const {
  // Messages name $ and == by words, as users read them.
  std::string shown = op_ == TxbExpOp::kContained ? "in string"
                      : op_ == TxbExpOp::kExactEqual ? "exactly equal" : GetName();
  RaiseExpressionError(TxbMsg::kTargetValueMissingForOperation, {shown});
}

void TxbExpOperator::BindOperands(std::unique_ptr<TxbExpBaseObject> left, std::unique_ptr<TxbExpBaseObject> right) {
  // Marking the node bound here is what lets a later parent take it into its run; a group, a leaf
  // or a unary operator on the left starts no run, so in (A+B)*C the * runs alone.
  kind_ = TxbExpNodeKind::kOperator;
  // A bound binary operator on the left continues this operator's run.
  if (left && left->kind() == TxbExpNodeKind::kOperator && left->left())
    static_cast<TxbExpOperator*>(left.get())->runParent_ = this;
  SetOperands(std::move(left), std::move(right));
}

void TxbExpOperator::Evaluate(TxbExpValue& value) {
  // Any operator, unary or binary, fails here without a right operand.
  if (!right_) MissingOperand();
  if (ExpOpIsUnary(op_)) {
    EvaluateUnary(value);
    return;
  }
  // Down the run to its first operator, whose left operand starts the
  // result, then back up combining each operator's right operand into it.
  TxbExpOperator* link = this;
  for (;;) {
    TxbExpBaseObject* below = link->left_.get();
    if (!below || below->kind() != TxbExpNodeKind::kOperator) break;
    auto* op = static_cast<TxbExpOperator*>(below);
    // A left operator not linked to this node belongs to no run of it, so the walk stops and that
    // operator is evaluated as an ordinary operand.
    if (op->runParent_ != link) break;
    link = op;
  }
  if (!link->left_) link->MissingOperand();
  // Trace for ((A-B)-C): the walk stops at the inner -, A goes into value, the inner Combine makes
  // A-B, and the outer one makes (A-B)-C.
  link->left_->Evaluate(value);
  for (;;) {
    link->Combine(value);
    if (link == this) return;
    link = link->runParent_;
  }
}

void TxbExpOperator::EvaluateUnary(TxbExpValue& value) {
  right_->Evaluate(rv_);
  if (op_ == TxbExpOp::kNot) {
    // .NOT. accepts only a logical; negation and unary plus keep the operand's type, so an integer
    // stays an integer.
    if (rv_.type != TxbExpType::kBoolean) Invalid("assigned");
    value.SetLogical(!rv_.logical);
    return;
  }
  if (rv_.type != TxbExpType::kNumber && rv_.type != TxbExpType::kInteger) Invalid("number");
  value.SetNumber(op_ == TxbExpOp::kNegate ? -rv_.number : rv_.number, rv_.type);
  if (value.number == 0) value.number = 0;  // no negative zero
}

namespace {

// A node whose value is a logical one whenever it has a value at all: a
// comparison or a logical operator (the top of its run), in parentheses or
// not. Anything else may give another type, which must be reported.
bool GivesLogical(const TxbExpBaseObject* n) {
  while (n && n->kind() == TxbExpNodeKind::kGroup) n = n->right();
  if (!n || n->kind() != TxbExpNodeKind::kOperator) return false;
  const TxbExpOp op = static_cast<const TxbExpOperator*>(n)->op();
  return ExpOpCompares(op) || op == TxbExpOp::kContained || op == TxbExpOp::kNot || op == TxbExpOp::kAnd ||
         op == TxbExpOp::kOr;
}

}  // namespace

void TxbExpOperator::Combine(TxbExpValue& value) {
  if (!right_) MissingOperand();
  // .F. .AND. x and .T. .OR. x are decided: a logical right side is not
  // evaluated (a filter on two fields then reads the second field only for
  // the records that pass the first).
  if (value.type == TxbExpType::kBoolean && ((op_ == TxbExpOp::kAnd && !value.logical) ||
                                             (op_ == TxbExpOp::kOr && value.logical)) &&
      GivesLogical(right_.get()))
    return;
  right_->Evaluate(rv_);
  const TxbExpType lt = value.type, rt = rv_.type;
  // Sides must have the same type unless both are numeric-like, which EvaluateNumeric then brings
  // to one scale; this check is why the dispatch below can go by the right side's type alone.
  if (lt != rt && !(IsNumericLike(lt) && IsNumericLike(rt)))
    RaiseExpressionError(TxbMsg::kTheTwoSidesOfAnOperationDo);
  if (rt == TxbExpType::kBoolean) EvaluateLogical(value);
  else if (IsNumericLike(rt)) EvaluateNumeric(value);
  else if (rt == TxbExpType::kText) EvaluateText(value);
  else Invalid("assigned");  // no value to work with on either side
}

void TxbExpOperator::EvaluateLogical(TxbExpValue& value) {
  const bool l = value.logical, r = rv_.logical;
  switch (op_) {
    case TxbExpOp::kEqual:
    case TxbExpOp::kExactEqual: value.SetLogical(l == r); return;
    case TxbExpOp::kNotEqual: value.SetLogical(l != r); return;
    case TxbExpOp::kAnd: value.SetLogical(l && r); return;
    case TxbExpOp::kOr: value.SetLogical(l || r); return;
    case TxbExpOp::kAdd:
    case TxbExpOp::kSubtract:
    case TxbExpOp::kMultiply:
    case TxbExpOp::kDivide:
    case TxbExpOp::kModulo:
    // Arithmetic on logicals names a number as wanted; ordering comparisons and $ on logicals name
    // an assigned value.
    case TxbExpOp::kPower: Invalid("number");
    default: Invalid("assigned");
  }
}

void TxbExpOperator::EvaluateNumeric(TxbExpValue& value) {
  TxbExpType lt = value.type, rt = rv_.type;
  double l = value.number, r = rv_.number;
  // Dates are day numbers and date-times calendar days: one scale before
  // they meet.
  if (lt == TxbExpType::kDateTime && rt == TxbExpType::kDate) {
    l += kExpDateTimeOffset;
    lt = TxbExpType::kDate;
  } else if (lt == TxbExpType::kDate && rt == TxbExpType::kDateTime) {
    r += kExpDateTimeOffset;
    rt = TxbExpType::kDate;
  }
  // The result stays kInteger only when both sides are integers and it fits 32 bits; 2147483647 +
  // 1 on integers is stored through SetNumber's default type instead.
  auto arithmetic = [&](double result) {
    if (lt == TxbExpType::kInteger && rt == TxbExpType::kInteger && result >= -2147483648.0 &&
        result <= 2147483647.0) {
      value.SetNumber(result, TxbExpType::kInteger);
    } else {
      value.SetNumber(result);
    }
  };
  // Comparisons come after the date scaling, so a date and a date-time compare on one scale.
  if (ExpOpCompares(op_)) {
    value.SetLogical(CompareNumbers(op_, l, r));
    return;
  }
  switch (op_) {
    case TxbExpOp::kAdd:
      // A date plus days, in either order, keeps the date's type; two dates cannot be added.
      if (IsDateish(lt) && IsDateish(rt)) RaiseExpressionError(TxbMsg::kTheTwoSidesOfAnOperationDo);
      if (IsDateish(lt)) value.SetNumber(ShiftDate(lt, l, r), lt);
      else if (IsDateish(rt)) value.SetNumber(ShiftDate(rt, r, l), rt);
      else arithmetic(l + r);
      return;
    case TxbExpOp::kSubtract:
      // Two dates subtract to a plain day count; days minus a date fails.
      if (IsDateish(lt) && IsDateish(rt)) value.SetNumber(l - r);
      else if (IsDateish(lt)) value.SetNumber(ShiftDate(lt, l, -r), lt);
      else if (IsDateish(rt)) RaiseExpressionError(TxbMsg::kTheTwoSidesOfAnOperationDo);
      else arithmetic(l - r);
      return;
    default: break;
  }
  if (op_ == TxbExpOp::kMultiply || op_ == TxbExpOp::kDivide || op_ == TxbExpOp::kModulo ||
      op_ == TxbExpOp::kPower) {
    if (IsDateish(lt) || IsDateish(rt)) Invalid("number");
  }
  switch (op_) {
    case TxbExpOp::kMultiply: arithmetic(l * r); return;
    case TxbExpOp::kDivide:
      // Division never keeps kInteger: 7 / 2 on integers gives 3.5.
      if (r == 0) DivisionByZero();
      value.SetNumber(l / r);
      return;
    case TxbExpOp::kModulo: {
      // Both sides are cut toward zero and std::fmod keeps the dividend's sign: 7.9 % 2.5 is 7 %
      // 2, giving 1, and -7 % 2 gives -1; a zero result such as -4 % 2 is stored as plain 0.
      double a = std::trunc(l), b = std::trunc(r);
      if (b == 0 || std::isnan(b)) DivisionByZero();
      double m = std::fmod(a, b);
      arithmetic(m == 0 ? 0 : m);
      return;
    }
    // Power never keeps kInteger either; the value is whatever std::pow returns.
    case TxbExpOp::kPower: value.SetNumber(std::pow(l, r)); return;
    default: Invalid("assigned");
  }
}

bool TxbExpOperator::CompareNumbers(TxbExpOp op, double l, double r) {
  // c is -1, 0 or 1 as l is below, equal to or above r.
  const int c = (l > r) - (l < r);
  switch (op) {
    case TxbExpOp::kEqual:
    case TxbExpOp::kExactEqual: return c == 0;
    case TxbExpOp::kNotEqual: return c != 0;
    case TxbExpOp::kGreater: return c > 0;
    case TxbExpOp::kLess: return c < 0;
    case TxbExpOp::kGreaterEqual: return c >= 0;
    case TxbExpOp::kLessEqual: return c <= 0;
    default: return false;
  }
}

bool TxbExpOperator::CompareTexts(std::string_view l, std::string_view r) const {
  TxbExpCompareOptions o;
  o.caseInsensitive = caseInsensitive_;
  o.wildcards = wildcards_;
  o.manyWildcard = manyWildcard_;
  switch (op_) {
    case TxbExpOp::kEqual:
    case TxbExpOp::kNotEqual: {
      // Equality sets needOrder false, asking only for match or mismatch; the ordering comparisons
      // keep the default options.
      o.needOrder = false;
      int c = CompareExpText(l, r, *rules_, o);
      return op_ == TxbExpOp::kEqual ? c == 0 : c != 0;
    }
    case TxbExpOp::kGreater: return CompareExpText(l, r, *rules_, o) > 0;
    case TxbExpOp::kLess: return CompareExpText(l, r, *rules_, o) < 0;
    case TxbExpOp::kGreaterEqual: return CompareExpText(l, r, *rules_, o) >= 0;
    case TxbExpOp::kLessEqual: return CompareExpText(l, r, *rules_, o) <= 0;
    case TxbExpOp::kExactEqual: {
      // Exact: every byte counts, trailing blanks included, no wildcards.
      bool same = l.size() == r.size();
      for (size_t i = 0; same && i < l.size(); ++i) {
        uint8_t a = static_cast<uint8_t>(l[i]), b = static_cast<uint8_t>(r[i]);
        // With case ignored both bytes go through the rules' upper table; "AB " == "AB" is false
        // because the lengths differ.
        same = caseInsensitive_ ? rules_->upper[a] == rules_->upper[b] : a == b;
      }
      return same;
    }
    default: return false;
  }
}

void TxbExpOperator::EvaluateText(TxbExpValue& value) {
  if (ExpOpCompares(op_)) {
    value.SetLogical(CompareTexts(value.text, rv_.text));
    return;
  }
  switch (op_) {
    // $ asks whether the left text occurs in the right: "B" $ "ABC" is true, and an empty left
    // text is always found.
    case TxbExpOp::kContained: value.SetLogical(rv_.text.find(value.text) != std::string::npos); return;
    case TxbExpOp::kAdd:
      value.text.append(rv_.text);
      return;
    case TxbExpOp::kSubtract: {
      // The left side's trailing blanks move to the end of the result.
      size_t total = value.text.size() + rv_.text.size();
      size_t n = value.text.size();
      while (n > 0 && value.text[n - 1] == ' ') --n;
      value.text.resize(n);
      value.text.append(rv_.text);
      // Trace: "AB  " - "CD" trims to "AB", appends to "ABCD" and pads back to 6 bytes, "ABCD  ".
      value.text.resize(total, ' ');
      return;
    }
    // *, /, % and ^ on texts end here.
    default: Invalid("assigned");
  }
}

}  // namespace kelmora
