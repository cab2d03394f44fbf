/*
 * Compiles a filter expression tree into a flat vector of terms and evaluates that vector once per
 * record. Add and AddComparison append each operand before the term that uses it and return its
 * index, so every operand index is smaller than its parent's. Compile copies the top term into
 * slot 0, which Passes evaluates through Eval. Any node that fits no term kind makes Add return
 * -1, and the failure propagates up until Compile returns null.
 */
#include "expressions/exp_fast_filter.h"

#include <typeinfo>

#include "expressions/exp_link.h"
#include "expressions/exp_nodes.h"
#include "expressions/exp_text.h"

namespace kelmora {

namespace {

// Deeper nesting than this is left to the tree (which limits it anyway).
constexpr int kMaxDepth = 64;

// A group node keeps its content on its right side, so nested parentheses are peeled away until
// some other node, or null, remains.
const TxbExpBaseObject* Ungrouped(const TxbExpBaseObject* n) {
  while (n && n->kind() == TxbExpNodeKind::kGroup) n = n->right();
  return n;
}

// The table field a node reads, when it is one read straight from a table.
const TxblDBFFieldVars* TableField(const TxbExpBaseObject* n) {
  if (!n || n->kind() != TxbExpNodeKind::kField) return nullptr;
  const TxbUserDefFieldVar* v = static_cast<const TxbExpFieldvar*>(n)->variable();
  // Only the table's own field class: another kind of variable may read
  // its value otherwise.
  if (!v || typeid(*v) != typeid(TxblDBFFieldVars)) return nullptr;
  const auto* f = static_cast<const TxblDBFFieldVars*>(v);
  // A field without a resolver has no record to read from, so it is not taken.
  return f->resolver() ? f : nullptr;
}

// These field type codes count as numbers; FieldValue reads 'D' as a day number and truncates 'I'
// and '+' to 32-bit integers.
bool IsNumberType(char type) {
  switch (type) {
    case 'B':
    case 'F':
    case 'N':
    case 'O':
    case 'Y':
    case 'I':
    case '+':
    case 'D': return true;
    default: return false;
  }
}

}  // namespace

std::unique_ptr<TxbExpFastFilter> TxbExpFastFilter::Compile(const TxbExpBaseObject* root) {
  std::unique_ptr<TxbExpFastFilter> f(new TxbExpFastFilter);
  f->terms_.reserve(16);
  f->terms_.emplace_back();  // the root's place, so that it is term 0
  const int top = f->Add(root, 0);
  if (top < 0) return nullptr;
  // The copied term's operand indices point to earlier slots, so they stay valid; the original
  // stays at its old slot, unused.
  f->terms_[0] = f->terms_[static_cast<size_t>(top)];
  return f;
}

int TxbExpFastFilter::Add(const TxbExpBaseObject* node, int depth) {
  node = Ungrouped(node);
  if (!node || depth > kMaxDepth) return -1;
  if (const TxblDBFFieldVars* f = TableField(node)) {
    // Only a logical field can stand as a term on its own; any other bare field fails.
    if (f->fieldType() != 'L') return -1;
    Term t{Kind::kLogical};
    t.resolver = f->resolver();
    t.field = f->fieldNumber();
    t.type = 'L';
    terms_.push_back(std::move(t));
    return static_cast<int>(terms_.size()) - 1;
  }
  if (node->kind() != TxbExpNodeKind::kOperator || !node->right()) return -1;
  const auto* op = static_cast<const TxbExpOperator*>(node);
  switch (op->op()) {
    case TxbExpOp::kNot: {
      const int a = Add(node->right(), depth + 1);
      if (a < 0) return -1;
      Term t{Kind::kNot};
      t.a = a;
      terms_.push_back(std::move(t));
      return static_cast<int>(terms_.size()) - 1;
    }
    case TxbExpOp::kAnd:
    case TxbExpOp::kOr: {
      if (!node->left()) return -1;
      const int a = Add(node->left(), depth + 1);
      // The right side is skipped once the left fails, and either failure fails the whole .AND. or
      // .OR.
      const int b = a < 0 ? -1 : Add(node->right(), depth + 1);
      if (b < 0) return -1;
      Term t{op->op() == TxbExpOp::kAnd ? Kind::kAnd : Kind::kOr};
      t.a = a;
      t.b = b;
      terms_.push_back(std::move(t));
      return static_cast<int>(terms_.size()) - 1;
    }
    default: return ExpOpCompares(op->op()) ? AddComparison(op) : -1;
  }
}

int TxbExpFastFilter::AddComparison(const TxbExpOperator* op) {
  const TxbExpBaseObject* left = Ungrouped(op->left());
  const TxbExpBaseObject* right = Ungrouped(op->right());
  const TxblDBFFieldVars* field = TableField(left);
  const TxbExpBaseObject* literal = right;
  bool fieldLeft = true;
  // When the left side is no table field, the right side is tried and the left becomes the
  // literal. With fields on both sides, the right field is taken as the literal and fails the kind
  // checks below.
  if (!field) {
    field = TableField(right);
    literal = left;
    fieldLeft = false;
  }
  if (!field || !literal) return -1;
  const char type = field->fieldType();
  Term t{Kind::kText};
  t.resolver = field->resolver();
  t.field = field->fieldNumber();
  t.type = type;
  t.fieldLeft = fieldLeft;
  t.op = op;
  // The literal's value as the tree gives it (already in the table's code page).
  TxbExpValue v;
  // The literal is evaluated once here rather than per record; Evaluate is not const, hence the
  // cast.
  const_cast<TxbExpBaseObject*>(literal)->Evaluate(v);
  if (type == 'C' && literal->kind() == TxbExpNodeKind::kTextLit && v.type == TxbExpType::kText) {
    t.text = v.text;
    // CompareExpText's rules for = and #: trailing blanks do not count, a
    // literal with the wildcard at an end is a pattern.
    std::string_view trimmed = t.text;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    const char w = op->manyWildcard();
    // The literal is a pattern when it starts with the wildcard, or ends with it and is longer
    // than one byte.
    const bool pattern = op->wildcards() && !trimmed.empty() &&
                         (trimmed.front() == w || (trimmed.size() > 1 && trimmed.back() == w));
    // Only a field on the left gets the byte loop in Eval. The literal is stored trimmed and, when
    // case is ignored, upper-cased now, so that Eval upper-cases only the field's bytes.
    if (fieldLeft && !pattern && (op->op() == TxbExpOp::kEqual || op->op() == TxbExpOp::kNotEqual)) {
      t.plainEqual = true;
      t.text.assign(trimmed);
      if (op->caseInsensitive()) {
        t.upper = op->rules().upper.data();
        for (char& ch : t.text) ch = static_cast<char>(t.upper[static_cast<uint8_t>(ch)]);
      }
    }
  } else if (IsNumberType(type) &&
             (literal->kind() == TxbExpNodeKind::kNumLit || literal->kind() == TxbExpNodeKind::kDateLit) &&
             (v.type == TxbExpType::kNumber || v.type == TxbExpType::kDate)) {
    // Number and date literals share one double, which CompareNumbers compares against FieldValue.
    t.kind = Kind::kNumber;
    t.number = v.number;
  } else {
    return -1;
  }
  terms_.push_back(std::move(t));
  return static_cast<int>(terms_.size()) - 1;
}

double TxbExpFastFilter::FieldValue(const Term& t) const {
  switch (t.type) {
    case 'D': return t.resolver->FieldDate(t.field);
    case 'I':
    case '+': return TruncToInt32(t.resolver->FieldNumber(t.field));
    default: return t.resolver->FieldNumber(t.field);
  }
}

bool TxbExpFastFilter::Eval(int i) const {
  const Term& t = terms_[static_cast<size_t>(i)];
  switch (t.kind) {
    case Kind::kAnd: return Eval(t.a) && Eval(t.b);
    case Kind::kOr: return Eval(t.a) || Eval(t.b);
    case Kind::kNot: return !Eval(t.a);
    case Kind::kLogical: return t.resolver->FieldLogical(t.field);
    case Kind::kText: {
      const std::string_view f = t.resolver->FieldText(t.field);
      if (t.plainEqual) {
        const size_t n = t.text.size();
        // Example: literal "AB  " is stored as "AB". Field "AB   " passes the length and last-byte
        // checks, matches the prefix and has only blanks after it, so = is true. Field "ABC" fails
        // the blank loop, and "A" fails the length check.
        bool same = f.size() >= n && (n == 0 || f[n - 1] != ' ');
        if (same && t.upper) {
          for (size_t i = 0; same && i < n; ++i)
            same = t.upper[static_cast<uint8_t>(f[i])] == static_cast<uint8_t>(t.text[i]);
        } else if (same) {
          same = f.compare(0, n, t.text) == 0;
        }
        for (size_t i = n; same && i < f.size(); ++i) same = f[i] == ' ';
        // For = the result is the match; for # it is the match negated.
        return same == (t.op->op() == TxbExpOp::kEqual);
      }
      // The operands keep the tree's order, so < and > keep their direction when the field was on
      // the right.
      return t.fieldLeft ? t.op->CompareTexts(f, t.text) : t.op->CompareTexts(t.text, f);
    }
    case Kind::kNumber: {
      const double f = FieldValue(t);
      return t.fieldLeft ? TxbExpOperator::CompareNumbers(t.op->op(), f, t.number)
                         : TxbExpOperator::CompareNumbers(t.op->op(), t.number, f);
    }
  }
  // Reached only for a kind outside the enumeration's values.
  return false;
}

}  // namespace kelmora
