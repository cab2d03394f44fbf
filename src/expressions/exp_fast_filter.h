#pragma once
// TxbExpFastFilter: a logical expression of the simplest and most common
// kind, evaluated for pass or fail without the node tree's value objects.
// A filter over a table is evaluated once per record, millions of times:
// the tree walk copies every text field it reads into a value, checks the
// types of both sides of every operator and evaluates both sides of every
// .AND.; here the field's bytes are compared where they lie.
//
// What it takes: comparisons (= # > < >= <= ==) of a table field with a
// literal of its kind (text fields with text literals; number, integer and
// date fields with number or date literals), logical fields on their own,
// joined by .AND., .OR., .NOT. and parentheses. The values and comparisons
// are the tree's own (the same field reads, the same text rules), and no
// such term can fail on any record, so deciding .AND. and .OR. from their
// left side alone gives the tree's answer. Anything else: no fast filter,
// and the caller evaluates the tree.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelmora {

class TxbExpBaseObject;
class TxbExpOperator;
class TxbExpResolver;

class TxbExpFastFilter {
 public:
  // Null when root is not an expression of that kind.
  static std::unique_ptr<TxbExpFastFilter> Compile(const TxbExpBaseObject* root);
  // The expression's value on the resolvers' current records.
  bool Passes() const { return Eval(0); }

 private:
  enum class Kind : uint8_t { kAnd, kOr, kNot, kText, kNumber, kLogical };
  struct Term {
    Kind kind;
    int a = -1, b = -1;  // operands of .AND., .OR., .NOT. (terms)
    // Comparisons and logical fields: the field and how it is read.
    TxbExpResolver* resolver = nullptr;
    int field = 0;
    char type = 0;
    bool fieldLeft = true;  // the field is the comparison's left side
    const TxbExpOperator* op = nullptr;
    std::string text;  // the literal
    // = and # of a text field with a literal that is no pattern: the field
    // equals the literal less its trailing blanks (text, upper-cased by
    // upper when the comparison ignores case) when it starts with it, ends
    // there but for blanks, and its last byte there is no blank.
    bool plainEqual = false;
    const uint8_t* upper = nullptr;
    double number = 0;
  };

  int Add(const TxbExpBaseObject* node, int depth);
  int AddComparison(const TxbExpOperator* op);
  bool Eval(int i) const;
  double FieldValue(const Term& t) const;

  std::vector<Term> terms_;
};

}  // namespace kelmora
