/*
 * Implements the shared node machinery and the leaf nodes of an expression tree. Text rebuilding,
 * name listing and destruction walk left-deep operator runs in loops, groups pass through to their
 * inner root, function calls evaluate arguments into per-call scratch values, field references
 * delegate to their variable, and literals print themselves back. Errors leave as
 * ExbTableExpression exceptions raised by the two helpers below.
 */
#include "expressions/exp_nodes.h"

#include <cmath>

#include "engine/file/errors.h"
#include "engine/values/dbf_date.h"
#include "engine/values/text_helpers.h"
#include "expressions/exp_functions.h"
#include "expressions/exp_handler.h"
#include "expressions/exp_link.h"

namespace kelmora {

const char* ExpTypeName(TxbExpType t) {
  switch (t) {
    case TxbExpType::kText: return "Text";
    case TxbExpType::kNumber: return "Number";
    case TxbExpType::kDate: return "Date";
    case TxbExpType::kBoolean: return "Boolean";
    default: return "Unknown Value";
  }
}

void RaiseExpressionError(TxbMsg id, std::initializer_list<std::string_view> args) {
  throw ExbTableExpression(FormatMessage(Msg(id), args));
}

void RaiseExpressionText(const std::string& text) { throw ExbTableExpression(text); }

int32_t TruncToInt32(double v) {
  // NaN gives 0 and values past either end clamp to INT32_MAX or INT32_MIN, so the cast below
  // never sees an out-of-range value; inside the range the fraction is cut toward zero, -2.7
  // giving -2.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int32_t RoundToInt32(double v) { return TruncToInt32(std::nearbyint(v)); }

// ---- base, group, call, field ----

TxbExpBaseObject::~TxbExpBaseObject() {
  // Take the left edge apart from the top, one node at a time: each node is
  // freed after its left operand has been taken from it, so freeing it
  // recurses only into its right side.
  std::unique_ptr<TxbExpBaseObject> next = std::move(left_);
  // Each pass detaches the next node's left operand before that node is released, so no destructor
  // call finds a left chain to recurse into.
  while (next) {
    std::unique_ptr<TxbExpBaseObject> below = std::move(next->left_);
    next = std::move(below);
  }
}

std::vector<const TxbExpBaseObject*> TxbExpBaseObject::LeftRun() const {
  std::vector<const TxbExpBaseObject*> run;
  for (const TxbExpBaseObject* n = this; n->left_; n = n->left_.get()) run.push_back(n);
  return run;
}

std::string TxbExpBaseObject::GetText() const {
  std::vector<const TxbExpBaseObject*> run = LeftRun();
  std::string s;
  if (!run.empty()) s = run.back()->left_->GetText();  // has no left operand: no deeper on this edge
  auto own = [&s](const TxbExpBaseObject* n) {
    s += n->GetName();
    if (n->right_) s += n->right_->GetText();
  };
  // Trace for ((A+B)+C): the innermost left gives "A", then the inner + adds "+B" and the outer
  // one "+C", giving "A+B+C"; a node with no left operand, such as -X, prints its own name first.
  for (auto it = run.rbegin(); it != run.rend(); ++it) own(*it);
  if (run.empty()) own(this);
  return s;
}

void TxbExpBaseObject::ListNames(int kindId, std::string& out) const {
  std::vector<const TxbExpBaseObject*> run = LeftRun();
  if (!run.empty()) run.back()->left_->ListNames(kindId, out);
  auto own = [&out, kindId](const TxbExpBaseObject* n) {
    if (n->GetKindId() == kindId) {
      out += n->GetName();
      out += ';';
    }
    if (n->right_) n->right_->ListNames(kindId, out);
  };
  for (auto it = run.rbegin(); it != run.rend(); ++it) own(*it);
  if (run.empty()) own(this);
}

// Parentheses are kept so that the rebuilt text binds as the original did; an empty group gives
// "()".
std::string TxbExpContainer::GetText() const { return "(" + (right_ ? right_->GetText() : std::string()) + ")"; }

void TxbExpContainer::Evaluate(TxbExpValue& value) {
  if (right_) right_->Evaluate(value);
  else value.type = TxbExpType::kMissing;
}

// values_ gets one slot per argument plus a last slot that GetArgument hands out for indexes past
// the count.
TxbExpFunction::TxbExpFunction(TxbExpHandler* handler, TxbUserDefFunction* function, std::string name,
                               std::vector<std::unique_ptr<TxbExpBaseObject>> arguments)
    : TxbExpBaseObject(TxbExpNodeKind::kFunction),
      handler_(handler),
      function_(function),
      name_(std::move(name)),
      arguments_(std::move(arguments)),
      values_(arguments_.size() + 1) {}

std::string TxbExpFunction::GetText() const {
  std::string s = name_ + "(";
  for (size_t i = 0; i < arguments_.size(); ++i) {
    if (i) s += ',';
    s += arguments_[i]->GetText();
  }
  return s + ")";
}

void TxbExpFunction::ListNames(int kindId, std::string& out) const {
  for (const auto& a : arguments_) a->ListNames(kindId, out);
}

void TxbExpFunction::Evaluate(TxbExpValue& value) {
  if (!function_->Evaluate(*this, value)) value.type = TxbExpType::kMissing;
}

const TxbExpValue& TxbExpFunction::GetArgument(int index, TxbExpType expected) {
  if (index < 0 || index >= static_cast<int>(arguments_.size())) {
    TxbExpValue& missing = values_.back();
    missing.type = TxbExpType::kMissing;
    return missing;
  }
  TxbExpValue& v = values_[index];
  // The argument is re-evaluated on every call into its own slot, so the returned reference stays
  // valid until the same index is asked for again.
  arguments_[index]->Evaluate(v);
  // Only a numeric-like value where a non-numeric type is wanted fails: expected kText with a
  // number at index 1 gives the message "Text", "2" and the function name; when expected is itself
  // numeric-like nothing is checked.
  if (expected != TxbExpType::kAny && v.type != expected && !IsNumericLike(expected) && IsNumericLike(v.type)) {
    RaiseExpressionError(TxbMsg::kNeededForArgumentOf,
                         {ExpTypeName(expected), std::to_string(index + 1), name_});
  }
  return v;
}

TxbExpFieldvar::TxbExpFieldvar(TxbExpHandler* handler, TxbUserDefFieldVar* variable)
    : TxbExpBaseObject(TxbExpNodeKind::kField), handler_(handler), variable_(variable) {
  width_ = variable->width();
}

std::string TxbExpFieldvar::GetName() const { return variable_->GetName(); }
int TxbExpFieldvar::GetKindId() const { return variable_->GetKindId(); }

void TxbExpFieldvar::Evaluate(TxbExpValue& value) {
  if (!variable_->Evaluate(value)) value.type = TxbExpType::kMissing;
}

// ---- literals ----

TxbExpTextLit::TxbExpTextLit(std::string text) : TxbExpBaseObject(TxbExpNodeKind::kTextLit), text_(std::move(text)) {
  width_ = static_cast<int>(text_.size());
}

std::string TxbExpTextLit::GetName() const {
  // A delimiter the text does not contain, so that the rebuilt text parses back.
  if (text_.find('"') == std::string::npos) return "\"" + text_ + "\"";
  if (text_.find('\'') == std::string::npos) return "'" + text_ + "'";
  return "[" + text_ + "]";
}

TxbExpNumLit::TxbExpNumLit(const std::string& text) : TxbExpBaseObject(TxbExpNodeKind::kNumLit) {
  bool ok = false;
  value_ = ParseDecimal(text, &ok);
  if (!ok) value_ = 0;
  width_ = static_cast<int>(text.size());
  size_t dot = text.find('.');
  // Width and decimals come from the text as written: "12.50" gives width 5 and 2 decimals, so
  // GetName formats with 2 decimals rather than dropping the trailing zero.
  decimals_ = dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
}

std::string TxbExpNumLit::GetName() const { return std::string(TrimLeft(FormatFixed(value_, 20, decimals_))); }

std::string TxbExpDateLit::GetName() const { return "{" + TxbDBFDate::DayToDisplay(day_) + "}"; }

}  // namespace kelmora
