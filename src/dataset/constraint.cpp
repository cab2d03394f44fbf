/*
 * Evaluates small field-validation conditions with a one-pass recursive-descent Evaluator that
 * lexes and computes at the same time over numbers, quoted texts, Booleans, comparisons and
 * and/or/not. Bind first rewrites the words Value (and Date, for date fields) in a condition into
 * literals from the field, and Evaluate runs the result. CheckFieldConstraints does both for each
 * C, D or N field and throws ExbDataSetError. A condition that is itself faulty comes back as a
 * TkmConstraintResult holding a code and a message, not as an exception.
 */
#include "dataset/constraint.h"

#include <cctype>
#include <charconv>
#include <ctime>
#include <string>

#include "dataset/data_set.h"
#include "engine/values/text_helpers.h"

namespace kelmora {

namespace {

bool IsWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Compares case-insensitively through toupper, after the lengths must already match.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

using Operand = TkmConstraintValue;

// Used inside error messages, e.g. "cannot compare a number with a text".
const char* KindName(Operand::Kind k) {
  switch (k) {
    case Operand::Kind::kNumber: return "a number";
    case Operand::Kind::kText: return "a text";
    case Operand::Kind::kBoolean: return "a Boolean";
  }
  return "";
}

enum class Tok { kEnd, kNumber, kText, kName, kTrue, kFalse, kLParen, kRParen, kEq, kNe, kLt, kGt, kLe, kGe, kAnd, kOr, kNot };

// Parses and evaluates in one pass (there is nothing to evaluate twice).
// Every operand is evaluated, so a type error hides behind no short cut.
class Evaluator {
 public:
  Evaluator(std::string_view text, const TkmConstraintNames* names = nullptr, std::string_view what = "Constraint",
            TkmConstraintTextRules rules = {})
      : text_(text), names_(names), what_(what), rules_(rules) {}

  // Any Failure raised while lexing or evaluating becomes result.code and result.message, and
  // result.value is set only on success. Messages show at most the first 200 characters of the
  // condition; syntax and type errors also add the 1-based position of the token where the problem
  // was found.
  TkmConstraintResult Run() {
    TkmConstraintResult result;
    try {
      if (text_.size() > kMaxConstraintLength)
        Fail(TkmConstraintErrorCode::kTooLong,
             "longer than " + std::to_string(kMaxConstraintLength) + " characters");
      Next();
      Operand v = Disjunction(0);
      if (tok_ != Tok::kEnd) Fail(TkmConstraintErrorCode::kSyntax, "unexpected text");
      if (v.kind != Operand::Kind::kBoolean)
        Fail(TkmConstraintErrorCode::kNotBoolean, std::string("the result is ") + KindName(v.kind) + ", not a Boolean");
      result.value = v.boolean;
    } catch (const Failure& f) {
      result.code = f.code;
      std::string shown(text_.substr(0, 200));
      if (text_.size() > 200) shown += "...";
      result.message = std::string(what_) + " \"" + shown + "\": " + f.detail;
      if (f.code == TkmConstraintErrorCode::kSyntax || f.code == TkmConstraintErrorCode::kTypeMismatch)
        result.message += " at position " + std::to_string(tokAt_ + 1);
    }
    return result;
  }

 private:
  struct Failure {
    TkmConstraintErrorCode code;
    std::string detail;
  };
  [[noreturn]] static void Fail(TkmConstraintErrorCode code, std::string detail) {
    throw Failure{code, std::move(detail)};
  }

  void SkipBlanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  // Reads one token and records where it starts in tokAt_ for error positions. A '.' followed by a
  // digit starts a number (.5); any other '.' starts a dotted word such as .AND.
  void Next() {
    SkipBlanks();
    tokAt_ = pos_;
    if (pos_ >= text_.size()) {
      tok_ = Tok::kEnd;
      return;
    }
    const char c = text_[pos_];
    if (IsDigit(c) || (c == '.' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]))) return LexNumber();
    if (c == '\'') return LexText();
    if (c == '.') return LexDottedWord();
    if (IsWordStart(c)) return LexWord();
    ++pos_;
    switch (c) {
      case '(': tok_ = Tok::kLParen; return;
      case ')': tok_ = Tok::kRParen; return;
      case '=': tok_ = Tok::kEq; return;
      case '<':
        if (pos_ < text_.size() && text_[pos_] == '>') { ++pos_; tok_ = Tok::kNe; return; }
        if (pos_ < text_.size() && text_[pos_] == '=') { ++pos_; tok_ = Tok::kLe; return; }
        tok_ = Tok::kLt;
        return;
      case '>':
        if (pos_ < text_.size() && text_[pos_] == '=') { ++pos_; tok_ = Tok::kGe; return; }
        tok_ = Tok::kGt;
        return;
      case '+':
      case '-': {
        // A sign belongs to the number after it; there is no arithmetic.
        SkipBlanks();
        if (pos_ >= text_.size() || !(IsDigit(text_[pos_]) || text_[pos_] == '.'))
          Fail(TkmConstraintErrorCode::kSyntax, "a sign must be followed by a number");
        LexNumber();
        if (c == '-') number_ = -number_;
        return;
      }
      default: break;
    }
    Fail(TkmConstraintErrorCode::kSyntax, std::string("unexpected character '") + c + "'");
  }

  // An exponent is taken only when digits follow e, e+ or e-; a word character right after the
  // number fails, so "12abc" and "12e" are rejected rather than split. A leading dot gets a 0 in
  // front before from_chars, so ".5" is converted as "0.5".
  void LexNumber() {
    const size_t start = pos_;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      size_t e = pos_ + 1;
      if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
      if (e < text_.size() && IsDigit(text_[e])) {
        pos_ = e;
        while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
      }
    }
    if (pos_ < text_.size() && IsWordChar(text_[pos_])) Fail(TkmConstraintErrorCode::kSyntax, "malformed number");
    std::string digits(text_.substr(start, pos_ - start));
    if (digits.front() == '.') digits.insert(digits.begin(), '0');
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number_);
    if (ec != std::errc() || end != digits.data() + digits.size())
      Fail(TkmConstraintErrorCode::kSyntax, "number out of range");
    tok_ = Tok::kNumber;
  }

  // Inside single quotes a doubled quote stands for one quote: 'it''s' yields it's.
  void LexText() {
    text_token_.clear();
    ++pos_;
    while (true) {
      if (pos_ >= text_.size()) Fail(TkmConstraintErrorCode::kSyntax, "text without its closing quote");
      if (text_[pos_] == '\'') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
          text_token_ += '\'';
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      text_token_ += text_[pos_++];
    }
    tok_ = Tok::kText;
  }

  // Only letters may stand between the dots, matched without regard to case, so .and., .T. and .f.
  // all work.
  void LexDottedWord() {
    size_t end = pos_ + 1;
    while (end < text_.size() && std::isalpha(static_cast<unsigned char>(text_[end]))) ++end;
    if (end >= text_.size() || text_[end] != '.' || end == pos_ + 1)
      Fail(TkmConstraintErrorCode::kSyntax, "unknown dotted word");
    std::string_view word = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    if (SameWord(word, "AND")) tok_ = Tok::kAnd;
    else if (SameWord(word, "OR")) tok_ = Tok::kOr;
    else if (SameWord(word, "NOT")) tok_ = Tok::kNot;
    else if (SameWord(word, "T")) tok_ = Tok::kTrue;
    else if (SameWord(word, "F")) tok_ = Tok::kFalse;
    else Fail(TkmConstraintErrorCode::kSyntax, "unknown word ." + std::string(word) + ".");
  }

  // Reserved words are checked before names are looked up; any other word goes to the names
  // callback, or fails when there is none. The name's value waits in name_ until Primary takes it.
  void LexWord() {
    const size_t start = pos_;
    while (pos_ < text_.size() && IsWordChar(text_[pos_])) ++pos_;
    std::string_view word = text_.substr(start, pos_ - start);
    if (SameWord(word, "and")) tok_ = Tok::kAnd;
    else if (SameWord(word, "or")) tok_ = Tok::kOr;
    else if (SameWord(word, "not")) tok_ = Tok::kNot;
    else if (SameWord(word, "true")) tok_ = Tok::kTrue;
    else if (SameWord(word, "false")) tok_ = Tok::kFalse;
    else if (names_ == nullptr) Fail(TkmConstraintErrorCode::kSyntax, "unknown word " + std::string(word));
    else {
      std::optional<Operand> v = (*names_)(word);
      if (!v) Fail(TkmConstraintErrorCode::kSyntax, "unknown name " + std::string(word));
      name_ = std::move(*v);
      tok_ = Tok::kName;
    }
  }

  static void NeedBoolean(const Operand& v, const char* op) {
    if (v.kind != Operand::Kind::kBoolean)
      Fail(TkmConstraintErrorCode::kTypeMismatch, std::string(op) + " needs Booleans, not " + KindName(v.kind));
  }

  void Enter(int depth) {
    if (depth >= kMaxConstraintDepth)
      Fail(TkmConstraintErrorCode::kTooDeep, "nested deeper than " + std::to_string(kMaxConstraintDepth) + " levels");
  }

  // Each nesting level, whether from a parenthesis or a not, counts toward kMaxConstraintDepth,
  // which bounds the recursion.
  Operand Disjunction(int depth) {
    Enter(depth);
    return Joined(depth, Tok::kOr);
  }

  // One level of and/or: operands of the level below (and binds tighter
  // than or) joined by op.
  Operand Joined(int depth, Tok op) {
    // For "false or true and false" the or level asks for an and-chain, gets false, then reads
    // true and false as false, so the whole result is false.
    const bool isOr = op == Tok::kOr;
    auto operand = [&] { return isOr ? Joined(depth, Tok::kAnd) : Negation(depth); };
    Operand left = operand();
    while (tok_ == op) {
      Next();
      Operand right = operand();
      NeedBoolean(left, isOr ? "or" : "and");
      NeedBoolean(right, isOr ? "or" : "and");
      left.boolean = isOr ? left.boolean || right.boolean : left.boolean && right.boolean;
    }
    return left;
  }

  // Chains of not recurse one depth level each, so "not not x" uses two levels.
  Operand Negation(int depth) {
    if (tok_ != Tok::kNot) return Comparison(depth);
    Enter(depth + 1);
    Next();
    Operand v = Negation(depth + 1);
    NeedBoolean(v, "not");
    v.boolean = !v.boolean;
    return v;
  }

  // Works on copies, so case folding leaves the caller's strings alone. With partialStar, an
  // equality whose right-hand text ends in '*' compares only that prefix: 'abcdef' = 'abc*' is
  // equal; the 1 on a mismatch matters only to = and <>.
  int CompareTexts(std::string a, std::string b, bool equality) const {
    if (rules_.caseInsensitive) {
      for (std::string* s : {&a, &b})
        for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (rules_.partialStar && equality && !b.empty() && b.back() == '*') {
      b.pop_back();
      return a.compare(0, b.size(), b) == 0 ? 0 : 1;
    }
    return a.compare(b);
  }

  // At most one comparison per level, so "1 < 2 < 3" leaves the second < unread and ends with
  // unexpected text. Both sides must be of the same kind, and Booleans order false before true.
  Operand Comparison(int depth) {
    Operand left = Primary(depth);
    const Tok op = tok_;
    if (op != Tok::kEq && op != Tok::kNe && op != Tok::kLt && op != Tok::kGt && op != Tok::kLe && op != Tok::kGe)
      return left;
    Next();
    Operand right = Primary(depth);
    if (left.kind != right.kind)
      Fail(TkmConstraintErrorCode::kTypeMismatch,
           std::string("cannot compare ") + KindName(left.kind) + " with " + KindName(right.kind));
    int order = 0;
    switch (left.kind) {
      case Operand::Kind::kNumber: order = left.number < right.number ? -1 : left.number > right.number ? 1 : 0; break;
      case Operand::Kind::kText: order = CompareTexts(left.text, right.text, op == Tok::kEq || op == Tok::kNe); break;
      case Operand::Kind::kBoolean: order = static_cast<int>(left.boolean) - static_cast<int>(right.boolean); break;
    }
    Operand result;
    switch (op) {
      case Tok::kEq: result.boolean = order == 0; break;
      case Tok::kNe: result.boolean = order != 0; break;
      case Tok::kLt: result.boolean = order < 0; break;
      case Tok::kGt: result.boolean = order > 0; break;
      case Tok::kLe: result.boolean = order <= 0; break;
      default: result.boolean = order >= 0; break;
    }
    return result;
  }

  // Consumes the token it used, the closing parenthesis included, so callers find the following
  // token in tok_.
  Operand Primary(int depth) {
    Operand v;
    switch (tok_) {
      case Tok::kNumber:
        v.kind = Operand::Kind::kNumber;
        v.number = number_;
        break;
      case Tok::kText:
        v.kind = Operand::Kind::kText;
        v.text = text_token_;
        break;
      case Tok::kName: v = std::move(name_); break;
      case Tok::kTrue:
      case Tok::kFalse:
        v.boolean = tok_ == Tok::kTrue;
        break;
      case Tok::kLParen:
        Next();
        v = Disjunction(depth + 1);
        if (tok_ != Tok::kRParen) Fail(TkmConstraintErrorCode::kSyntax, "missing closing parenthesis");
        break;
      case Tok::kEnd: Fail(TkmConstraintErrorCode::kSyntax, "a value is missing at the end");
      default: Fail(TkmConstraintErrorCode::kSyntax, "a value is missing");
    }
    Next();
    return v;
  }

  std::string_view text_;
  const TkmConstraintNames* names_;
  std::string_view what_;
  TkmConstraintTextRules rules_;
  Operand name_;  // the value of the last name read
  size_t pos_ = 0;
  size_t tokAt_ = 0;
  Tok tok_ = Tok::kEnd;
  double number_ = 0;
  std::string text_token_;
};

// Doubles embedded quotes in the way LexText reads them back: it's becomes 'it''s'.
std::string QuotedLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// A numeric field's literal: the number it holds, written afresh, so that
// whatever bytes a damaged or hostile file keeps in the field cannot become
// part of the condition. Text that is no number is handed over as text,
// which fails any comparison with a number.
std::string NumberLiteral(std::string_view text) {
  bool ok = false;
  // An empty field counts as 0; "12.50" becomes 12.5, written by to_chars in its shortest form.
  const double value = text.empty() ? 0 : ParseDecimal(text, &ok);
  if (!ok) return QuotedLiteral(text);
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : QuotedLiteral(text);
}

}  // namespace

TkmConstraintResult TkmConstraint::Evaluate(std::string_view expression) { return Evaluator(expression).Run(); }

TkmConstraintResult TkmConstraint::Evaluate(std::string_view expression, const TkmConstraintNames& names,
                                            std::string_view what, TkmConstraintTextRules rules) {
  return Evaluator(expression, &names, what, rules).Run();
}

// Works through the condition word by word: quoted parts are copied, a word equal to Value in any
// case becomes the field's literal, and Date becomes today's date text in quotes for D fields
// only. For an N field holding " 42", "Value > 10 and Value < 100" becomes "42 > 10 and 42 < 100".
std::string TkmConstraint::Bind(std::string_view constraint, char type, std::string_view text, std::string_view today) {
  const char t = static_cast<char>(std::toupper(static_cast<unsigned char>(type)));
  const std::string_view trimmed = Trim(text);
  const std::string value = t == 'N' || t == 'F' ? NumberLiteral(trimmed) : QuotedLiteral(trimmed);
  std::string out;
  size_t i = 0;
  while (i < constraint.size()) {
    const char c = constraint[i];
    if (c == '\'') {
      // Quoted text of the condition itself is copied untouched ('' pairs
      // close and reopen, which copies them as they are).
      size_t end = constraint.find('\'', i + 1);
      // A quote that is never closed copies the rest of the condition unchanged.
      end = end == std::string_view::npos ? constraint.size() : end + 1;
      out.append(constraint.substr(i, end - i));
      i = end;
    } else if (IsWordStart(c) || IsDigit(c)) {
      // A run that starts with a digit is taken whole as one word, so letters inside a number such
      // as 1e5 are never read as Value.
      size_t end = i + 1;
      while (end < constraint.size() && IsWordChar(constraint[end])) ++end;
      std::string_view word = constraint.substr(i, end - i);
      if (SameWord(word, "Value")) out += value;
      else if (t == 'D' && SameWord(word, "Date")) out += QuotedLiteral(today);
      else out.append(word);
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// The local date as YYYYMMDD, the text Bind puts in quotes for Date.
std::string TodayDateText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y%m%d", &local);
  return buffer;
}

void CheckFieldConstraints(const std::vector<TkmConstraintField>& fields, std::string_view today) {
  // A non-empty today replaces the clock, so every field in one call is checked against the same
  // date.
  const std::string todayText = today.empty() ? TodayDateText() : std::string(today);
  std::string failures;
  for (const auto& f : fields) {
    const char t = static_cast<char>(std::toupper(static_cast<unsigned char>(f.type)));
    // Fields of other types, and fields whose constraint is blank, are skipped.
    if ((t != 'C' && t != 'D' && t != 'N') || Trim(f.constraint).empty()) continue;
    const TkmConstraintResult r = TkmConstraint::Evaluate(TkmConstraint::Bind(f.constraint, t, f.text, todayText));
    // A condition that cannot be evaluated throws at once, naming the field, while conditions that
    // are only false are collected, so that one exception reports them all, joined by newlines.
    if (!r.ok()) throw ExbDataSetError("Field [" + f.label + "]: " + r.message);
    if (r.value) continue;
    if (!failures.empty()) failures += '\n';
    // The field's own errorMessage replaces the default text when it is set.
    failures += f.errorMessage.empty() ? "Incorrect value for Field: [" + f.label + "]." : f.errorMessage;
  }
  if (!failures.empty()) throw ExbDataSetError(failures);
}

}  // namespace kelmora
