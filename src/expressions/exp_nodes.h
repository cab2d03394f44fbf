#pragma once
// The node tree of a parsed expression. Every node owns its operands;
// Evaluate writes the node's value and type into the caller's value, and
// nodes keep scratch values of their own so a warmed-up tree walk does not
// allocate. Names were resolved when the tree was built.
//
// A run of binary operators (A+B+C+...) binds as a left-deep tree as deep as
// the run is long. Every walk over the tree (evaluation, text, names,
// destruction) follows such a left edge in a loop, so the stack depth stays
// within the handler's nesting limit however long the run.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expressions/exp_resolver.h"
#include "expressions/exp_value.h"

namespace kelmora {

class TxbExpHandler;
class TxbUserDefFunction;
class TxbUserDefFieldVar;
struct TxbExpTextRules;

enum class TxbExpNodeKind : uint8_t {
  kGroup = 0, kOperator = 2, kUnboundOperator = 3, kFunction = 4, kField = 5,
  kTextLit = 6, kNumLit = 7, kDateLit = 8, kBoolLit = 9
};

class TxbExpBaseObject {
 public:
  explicit TxbExpBaseObject(TxbExpNodeKind kind) : kind_(kind) {}
  virtual ~TxbExpBaseObject();
  TxbExpBaseObject(const TxbExpBaseObject&) = delete;
  TxbExpBaseObject& operator=(const TxbExpBaseObject&) = delete;

  // The node's own token text (function name, field name, operator, literal).
  virtual std::string GetName() const { return {}; }
  // 17 for table fields, 16 for plain variables, -1 for everything else.
  virtual int GetKindId() const { return -1; }
  // The sub-expression rebuilt as text, without blanks. Only operators have a
  // left operand, so nodes with one never override this nor ListNames.
  virtual std::string GetText() const;
  // Appends "name;" for every node of the sub-tree whose GetKindId is kindId.
  virtual void ListNames(int kindId, std::string& out) const;
  virtual void Evaluate(TxbExpValue& value) { value.type = TxbExpType::kNone; }

  TxbExpNodeKind kind() const { return kind_; }
  int width() const { return width_; }
  int decimals() const { return decimals_; }
  TxbExpBaseObject* left() const { return left_.get(); }
  TxbExpBaseObject* right() const { return right_.get(); }
  void SetOperands(std::unique_ptr<TxbExpBaseObject> left, std::unique_ptr<TxbExpBaseObject> right) {
    left_ = std::move(left);
    right_ = std::move(right);
  }

 protected:
  // This node and the nodes down its left edge that have a left operand
  // themselves, top first: a run of binary operators.
  std::vector<const TxbExpBaseObject*> LeftRun() const;

  TxbExpNodeKind kind_;
  int width_ = 0;
  int decimals_ = 0;
  std::unique_ptr<TxbExpBaseObject> left_;
  std::unique_ptr<TxbExpBaseObject> right_;
};

// A parenthesised group; its inner root is the right operand.
class TxbExpContainer : public TxbExpBaseObject {
 public:
  explicit TxbExpContainer(std::unique_ptr<TxbExpBaseObject> root) : TxbExpBaseObject(TxbExpNodeKind::kGroup) {
    right_ = std::move(root);
  }
  std::string GetText() const override;
  void Evaluate(TxbExpValue& value) override;
};

// A function call; also the call context handed to generic functions.
class TxbExpFunction : public TxbExpBaseObject, public TxbExpCall {
 public:
  TxbExpFunction(TxbExpHandler* handler, TxbUserDefFunction* function, std::string name,
                 std::vector<std::unique_ptr<TxbExpBaseObject>> arguments);
  std::string GetName() const override { return name_; }
  std::string GetText() const override;
  void ListNames(int kindId, std::string& out) const override;
  void Evaluate(TxbExpValue& value) override;

  // Evaluates argument index (0-based) and checks it against the expected
  // type: a numeric-like value where text, a boolean or "other" is expected
  // fails with "%s needed for Argument %d of %s". Beyond the count the
  // value has type kMissing.
  const TxbExpValue& GetArgument(int index, TxbExpType expected);

  // TxbExpCall
  const std::string& FunctionName() const override { return name_; }
  int ArgumentCount() const override { return static_cast<int>(arguments_.size()); }
  const TxbExpValue& Argument(int index) override { return GetArgument(index, TxbExpType::kAny); }

  TxbExpHandler* handler() const { return handler_; }
  TxbUserDefFunction* function() const { return function_; }

 private:
  TxbExpHandler* handler_;
  TxbUserDefFunction* function_;
  std::string name_;  // upper case
  std::vector<std::unique_ptr<TxbExpBaseObject>> arguments_;
  std::vector<TxbExpValue> values_;  // one scratch value per argument, plus one for "missing"
};

// A field or variable reference.
class TxbExpFieldvar : public TxbExpBaseObject {
 public:
  TxbExpFieldvar(TxbExpHandler* handler, TxbUserDefFieldVar* variable);
  TxbUserDefFieldVar* variable() const { return variable_; }
  std::string GetName() const override;
  int GetKindId() const override;
  void Evaluate(TxbExpValue& value) override;

 private:
  TxbExpHandler* handler_;
  TxbUserDefFieldVar* variable_;
};

enum class TxbExpOp : uint8_t {
  kPower, kMultiply, kDivide, kModulo, kAdd, kSubtract,
  kEqual, kNotEqual, kGreater, kLess, kGreaterEqual, kLessEqual, kContained, kExactEqual,
  kNot, kAnd, kOr, kNegate, kUnaryPlus
};

// Binding levels, tighter first: unary sign 1, power 2, * / % 3, + - 4,
// comparisons 5, NOT 6, AND 7, OR 8.
int ExpOpLevel(TxbExpOp op);
bool ExpOpIsUnary(TxbExpOp op);
// The comparisons = # > < >= <= == (not $, which is no ordering).
bool ExpOpCompares(TxbExpOp op);

class TxbExpOperator : public TxbExpBaseObject {
 public:
  TxbExpOperator(TxbExpOp op, const TxbExpHandler& handler);
  std::string GetName() const override;
  void Evaluate(TxbExpValue& value) override;
  TxbExpOp op() const { return op_; }
  bool caseInsensitive() const { return caseInsensitive_; }
  bool wildcards() const { return wildcards_; }
  char manyWildcard() const { return manyWildcard_; }
  const TxbExpTextRules& rules() const { return *rules_; }
  // The comparisons (= # > < >= <= ==) of two texts and of two numbers on
  // one scale, as this operator makes them; also for code that compares
  // without value objects.
  bool CompareTexts(std::string_view left, std::string_view right) const;
  static bool CompareNumbers(TxbExpOp op, double left, double right);
  // Marks the operator bound and takes its operands (a prefix operator has
  // no left one).
  void BindOperands(std::unique_ptr<TxbExpBaseObject> left, std::unique_ptr<TxbExpBaseObject> right);

 private:
  void EvaluateUnary(TxbExpValue& value);
  // value holds the left operand's result on entry and this operator's
  // result on return.
  void Combine(TxbExpValue& value);
  void EvaluateLogical(TxbExpValue& value);
  void EvaluateNumeric(TxbExpValue& value);
  void EvaluateText(TxbExpValue& value);
  [[noreturn]] void Invalid(const char* what) const;
  [[noreturn]] void MissingOperand() const;

  TxbExpOp op_;
  bool caseInsensitive_;
  bool wildcards_;
  char manyWildcard_;
  char oneWildcard_;
  const TxbExpTextRules* rules_;
  // The binary operator that has this one as its left operand, in the same
  // run; evaluation climbs back up the run through it.
  TxbExpOperator* runParent_ = nullptr;
  // Only the right operand needs a value of its own: the left one is
  // evaluated into the caller's value, which then receives the result. A
  // per-node copy of the left side would hold every prefix of a long text
  // run at once.
  TxbExpValue rv_;
};

class TxbExpTextLit : public TxbExpBaseObject {
 public:
  explicit TxbExpTextLit(std::string text);
  std::string GetName() const override;
  void Evaluate(TxbExpValue& value) override { value.SetText(text_); }

 private:
  std::string text_;
};

class TxbExpNumLit : public TxbExpBaseObject {
 public:
  // text uses "." as decimal separator.
  explicit TxbExpNumLit(const std::string& text);
  std::string GetName() const override;
  void Evaluate(TxbExpValue& value) override { value.SetNumber(value_); }

 private:
  double value_;
};

class TxbExpDateLit : public TxbExpBaseObject {
 public:
  explicit TxbExpDateLit(int32_t day) : TxbExpBaseObject(TxbExpNodeKind::kDateLit), day_(day) {}
  std::string GetName() const override;
  void Evaluate(TxbExpValue& value) override { value.SetNumber(day_, TxbExpType::kDate); }

 private:
  int32_t day_;
};

class TxbExpBlnLit : public TxbExpBaseObject {
 public:
  explicit TxbExpBlnLit(bool value) : TxbExpBaseObject(TxbExpNodeKind::kBoolLit), value_(value) {}
  std::string GetName() const override { return value_ ? ".T." : ".F."; }
  void Evaluate(TxbExpValue& value) override { value.SetLogical(value_); }

 private:
  bool value_;
};

}  // namespace kelmora
