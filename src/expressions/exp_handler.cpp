/*
 * Parses an xBase expression text into a tree of nodes and evaluates that tree. The constructor
 * and SetExpression hand the text to TxbExpParser, which scans it into a flat token list whose
 * operands are already built as nodes, resolving each name against the built-in registry and the
 * handler's link. It then folds that list by binding level into one root. While it works, the
 * parser writes operandCount_, maxWidth_ and maxDecimals_ straight into the handler, so
 * SetExpression resets them before each parse. Evaluate and EvaluateInto walk the root;
 * EvaluateInto evaluates into scratch_ and maps the result type onto a key value.
 */
#include "expressions/exp_handler.h"

#include <cmath>

#include "engine/values/code_page.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"
#include "engine/values/variant.h"
#include "expressions/exp_functions.h"
#include "expressions/exp_link.h"

namespace kelmora {

namespace {

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Any byte from 0xC0 up counts as a letter, so names and keywords may contain such bytes whatever
// the code page.
bool IsLetter(unsigned char c) { return IsAsciiLetter(c) || c >= 0xC0; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(unsigned char c) { return IsLetter(c) || c == '_'; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || IsDigit(c); }
// Space and every control byte, including tab, CR and LF, count as blank.
bool IsBlank(unsigned char c) { return c <= ' '; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && IsBlank(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

// A bracket closes with its partner, while a quote (or any other character) closes with itself.
char ClosingOf(char open) {
  switch (open) {
    case '[': return ']';
    case '{': return '}';
    default: return open;
  }
}

// From the "(" at s[open], the position of the matching ")" or npos. Quoted
// and bracketed literals are skipped, so a ")" inside a literal does not count.
size_t MatchingParen(std::string_view s, size_t open) {
  // Depth counts the "(" at open itself, so for "(a(b))c" with open 0 the ")" at index 5 brings
  // depth back to 0 and is returned.
  int depth = 0;
  char quote = 0;
  for (size_t i = open; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'' || c == '[' || c == '{') {
      // A literal ends only at its own closing character, with no escapes, so in "([a)])" the
      // first ")" is skipped.
      quote = ClosingOf(c);
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

struct OpSpelling {
  const char* text;
  TxbExpOp op;
};

// ScanOperator reads a whole run of operator characters and needs an exact spelling from this
// table, so "=>" and "=<" work, while an unlisted run such as "<<" fails.
constexpr OpSpelling kSymbols[] = {
    {"^", TxbExpOp::kPower},       {"**", TxbExpOp::kPower},      {"*", TxbExpOp::kMultiply},
    {"/", TxbExpOp::kDivide},      {"%", TxbExpOp::kModulo},      {"+", TxbExpOp::kAdd},
    {"-", TxbExpOp::kSubtract},    {"=", TxbExpOp::kEqual},       {"==", TxbExpOp::kExactEqual},
    {"<>", TxbExpOp::kNotEqual},   {"!=", TxbExpOp::kNotEqual},   {"#", TxbExpOp::kNotEqual},
    {">", TxbExpOp::kGreater},     {"<", TxbExpOp::kLess},        {">=", TxbExpOp::kGreaterEqual},
    {"=>", TxbExpOp::kGreaterEqual}, {"<=", TxbExpOp::kLessEqual}, {"=<", TxbExpOp::kLessEqual},
    {"$", TxbExpOp::kContained},
};

// Keywords are matched as whole words, with or without surrounding dots, so "AND" and ".AND." are
// the same operator.
constexpr OpSpelling kKeywords[] = {
    {"AND", TxbExpOp::kAnd},          {"OR", TxbExpOp::kOr},          {"EQ", TxbExpOp::kEqual},
    {"NE", TxbExpOp::kNotEqual},      {"GE", TxbExpOp::kGreaterEqual}, {"LE", TxbExpOp::kLessEqual},
    {"LT", TxbExpOp::kLess},          {"GT", TxbExpOp::kGreater},
};

}  // namespace

// Scanner and binder. The scanner turns one text into a flat list of
// operands (already built as nodes) and operators; the binder folds the list
// by binding level. Groups and call arguments are parsed recursively.
class TxbExpParser {
 public:
  // The parser keeps a reference to the handler and updates its counters and maxima directly.
  explicit TxbExpParser(TxbExpHandler& h) : h_(h) {}

  // Blank text gives a null result, which SetExpression leaves as no root and ScanName drops as an
  // empty argument.
  std::unique_ptr<TxbExpBaseObject> Parse(std::string_view text, int depth) {
    CheckNesting(depth);
    std::vector<Token> tokens = Scan(TrimBlanks(text), depth);
    if (tokens.empty()) return nullptr;
    size_t pos = 0;
    // Starting at level 8 lets the top call fold every binary operator whose ExpOpLevel is at most
    // 8.
    auto root = Bind(tokens, pos, 8, depth);
    // Leftover tokens or a missing root both reject the whole text.
    if (pos != tokens.size() || !root) RaiseExpressionError(TxbMsg::kExpressionCannotBeEvaluated);
    return root;
  }

 private:
  struct Token {
    enum class Kind { kOperand, kBinary, kUnary } kind;
    // op is meaningful only for operator tokens; operands carry kAdd as a filler.
    TxbExpOp op = TxbExpOp::kAdd;
    // The token owns its node until Bind moves it into the tree.
    std::unique_ptr<TxbExpBaseObject> node;
  };

  // Every recursion of the parser passes through here, and the tree walks
  // recurse no deeper than the parser did, so this bounds them all.
  static void CheckNesting(int depth) {
    // A depth equal to kMaxNesting is still accepted; one more level raises.
    if (depth > TxbExpHandler::kMaxNesting)
      RaiseExpressionError(TxbMsg::kExpressionIsNestedTooDeeply, {std::to_string(TxbExpHandler::kMaxNesting)});
  }

  [[noreturn]] void SyntaxError(std::string_view text) {
    RaiseExpressionError(TxbMsg::kSyntaxErrorInExpression, {text});
  }

  std::vector<Token> Scan(std::string_view text, int depth) {
    std::vector<Token> tokens;
    std::string_view s = text;
    // Operand and operator positions alternate, so "-" is a sign at the start or after an operator
    // and a subtraction after an operand.
    bool operandExpected = true;
    auto skip = [&]() {
      while (!s.empty() && IsBlank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    };
    while (!s.empty()) {
      if (operandExpected) {
        // Prefix operators keep operandExpected set, so several can stack, as in "!-X".
        if (ScanUnary(s, tokens)) {
          skip();
          continue;
        }
        tokens.push_back({Token::Kind::kOperand, TxbExpOp::kAdd, ScanOperand(s, text, depth)});
        operandExpected = false;
      } else {
        TxbExpOp op;
        // Anything in operator position that is not a known spelling, as in "A B", fails with the
        // whole text in the message.
        if (!ScanOperator(s, op)) SyntaxError(text);
        // The binary node is built now; Bind attaches its two operands later.
        auto node = std::make_unique<TxbExpOperator>(op, h_);
        tokens.push_back({Token::Kind::kBinary, op, std::move(node)});
        operandExpected = true;
      }
      skip();
    }
    return tokens;
  }

  // "!", NOT, .NOT. and a sign that does not start a number literal.
  bool ScanUnary(std::string_view& s, std::vector<Token>& tokens) {
    unsigned char c0 = static_cast<unsigned char>(s[0]);
    // "!" followed by "=" or standing last in the text is not taken as NOT here.
    if (c0 == '!' && s.size() > 1 && s[1] != '=') {
      s.remove_prefix(1);
      tokens.push_back({Token::Kind::kUnary, TxbExpOp::kNot, std::make_unique<TxbExpOperator>(TxbExpOp::kNot, h_)});
      return true;
    }
    if (c0 == '-' || c0 == '+') {
      // "-5" is left for ScanNumber as one signed literal, but "- 5" and "-X" become a negation.
      if (s.size() > 1 && StartsNumberBody(s.substr(1))) return false;
      s.remove_prefix(1);
      TxbExpOp op = c0 == '-' ? TxbExpOp::kNegate : TxbExpOp::kUnaryPlus;
      tokens.push_back({Token::Kind::kUnary, op, std::make_unique<TxbExpOperator>(op, h_)});
      return true;
    }
    // pos 1 skips the leading dot of ".NOT.".
    size_t pos = c0 == '.' ? 1 : 0;
    size_t end = pos;
    while (end < s.size() && IsLetter(static_cast<unsigned char>(s[end]))) ++end;
    if (UpperAscii(s.substr(pos, end - pos)) != "NOT") return false;
    if (c0 == '.') {
      if (end >= s.size() || s[end] != '.') return false;
      ++end;
    } else if (end < s.size() && IsNameChar(static_cast<unsigned char>(s[end]))) {
      return false;
    }
    // A NOT that ends the text is left to be read as a name.
    if (end >= s.size()) return false;  // a word must be followed by something
    s.remove_prefix(end);
    tokens.push_back({Token::Kind::kUnary, TxbExpOp::kNot, std::make_unique<TxbExpOperator>(TxbExpOp::kNot, h_)});
    return true;
  }

  // True for a digit, or for "." or the locale separator followed by a digit, as in ".5".
  bool StartsNumberBody(std::string_view s) const {
    if (s.empty()) return false;
    if (IsDigit(static_cast<unsigned char>(s[0]))) return true;
    char sep = EngineLocale().decimalSeparator;
    return (s[0] == '.' || s[0] == sep) && s.size() > 1 && IsDigit(static_cast<unsigned char>(s[1]));
  }

  std::unique_ptr<TxbExpBaseObject> ScanOperand(std::string_view& s, std::string_view whole, int depth) {
    const char c = s[0];
    const unsigned char uc = static_cast<unsigned char>(c);
    if (c == '(') {
      // MatchingParen skips literals, so in ("x)") the quoted ")" does not close the group.
      size_t close = MatchingParen(s, 0);
      if (close == std::string_view::npos) RaiseExpressionError(TxbMsg::kMissingClosingParentheses);
      // The group's inside is parsed one nesting level deeper.
      auto inner = Parse(s.substr(1, close - 1), depth + 1);
      s.remove_prefix(close + 1);
      return std::make_unique<TxbExpContainer>(std::move(inner));
    }
    // In operand position a "." that starts no number can only be .T. or .F.; dotted operators are
    // read in operator position, and .NOT. was taken by ScanUnary.
    if (c == '.' && !StartsNumberBody(s)) {
      size_t close = s.find('.', 1);
      if (close == std::string_view::npos) RaiseExpressionError(TxbMsg::kMissingClosingPeriod);
      // The word runs to the next ".", so ".t." becomes ".T." and ".X." raises.
      std::string word = UpperAscii(s.substr(0, close + 1));
      if (word != ".T." && word != ".F.") RaiseExpressionError(TxbMsg::kExpectingTrueOrFalse);
      s.remove_prefix(close + 1);
      ++h_.operandCount_;
      return std::make_unique<TxbExpBlnLit>(word == ".T.");
    }
    if (IsNameStart(uc)) return ScanName(s, whole, depth);
    // Quotes and square brackets give text literals; braces give a date literal.
    if (c == '"' || c == '\'' || c == '[' || c == '{') {
      // The first closing character ends the literal, so a text cannot contain its own delimiter;
      // another delimiter must be used.
      size_t close = s.find(ClosingOf(c), 1);
      if (close == std::string_view::npos) RaiseExpressionError(TxbMsg::kMissingClosingOnLiteral, {s.substr(0, 1)});
      std::string_view body = s.substr(1, close - 1);
      s.remove_prefix(close + 1);
      ++h_.operandCount_;
      if (c == '{') {
        int32_t day = 0;
        // The trimmed content between the braces must convert to a day number, or the whole text
        // is a syntax error.
        if (!TxbDBFDate::TryTextToDay(std::string(Trim(body)), day)) SyntaxError(whole);
        return std::make_unique<TxbExpDateLit>(day);
      }
      std::string literal(body);
      // The target page is the resolver's code page when it is positive, else the locale's OEM
      // page; the source is always the locale's ANSI page.
      if (h_.tableTextOem_) {
        const TxbLocaleSettings& loc = EngineLocale();
        int target = loc.oemCodePage;
        if (h_.link_ && h_.link_->resolver() && h_.link_->resolver()->CodePage() > 0)
          target = h_.link_->resolver()->CodePage();
        literal = ConvertCodePage(literal, loc.ansiCodePage, target);
      }
      return std::make_unique<TxbExpTextLit>(std::move(literal));
    }
    // A sign reaches here only when ScanUnary declined it, because a number follows.
    if (IsDigit(uc) || c == '+' || c == '-' || StartsNumberBody(s)) return ScanNumber(s, whole);
    SyntaxError(whole);
  }

  std::unique_ptr<TxbExpBaseObject> ScanNumber(std::string_view& s, std::string_view whole) {
    const char sep = EngineLocale().decimalSeparator;
    std::string text;
    size_t i = 0;
    // The sign is kept in the literal's text.
    if (s[0] == '+' || s[0] == '-') text.push_back(s[i++]);
    bool digits = false;
    while (i < s.size() && IsDigit(static_cast<unsigned char>(s[i]))) {
      text.push_back(s[i++]);
      digits = true;
    }
    // One decimal separator: "." always, the locale's only between digits.
    // A "." followed by a letter belongs to a dotted operator (1.AND.X).
    if (i < s.size() && (s[i] == '.' || (s[i] == sep && digits))) {
      // A "." is taken unless a letter follows, so "1." is taken with no fraction and "1.AND.X"
      // stops before ".AND."; the locale separator is taken only with a digit on each side.
      bool take = s[i] == '.' ? !(i + 1 < s.size() && IsLetter(static_cast<unsigned char>(s[i + 1])))
                              : (i + 1 < s.size() && IsDigit(static_cast<unsigned char>(s[i + 1])));
      if (take) {
        // The separator is always stored as ".", so with a comma locale "1,5" yields the text
        // "1.5".
        text.push_back('.');
        ++i;
        while (i < s.size() && IsDigit(static_cast<unsigned char>(s[i]))) {
          text.push_back(s[i++]);
          digits = true;
        }
      }
    }
    // Text with no digit on either side of the separator, such as ".", is rejected.
    if (!digits) SyntaxError(whole);
    s.remove_prefix(i);
    ++h_.operandCount_;
    auto node = std::make_unique<TxbExpNumLit>(text);
    // The literal's width and decimals can only raise the handler's maxima.
    Widen(node->width(), node->decimals());
    return node;
  }

  std::unique_ptr<TxbExpBaseObject> ScanName(std::string_view& s, std::string_view whole, int depth) {
    // The first character was already checked by IsNameStart, so the scan starts at 1.
    size_t end = 1;
    while (end < s.size() && IsNameChar(static_cast<unsigned char>(s[end]))) ++end;
    std::string_view name = s.substr(0, end);
    size_t arrow = end;
    while (arrow < s.size() && s[arrow] == ' ') ++arrow;
    if (s.substr(arrow, 2) == "->") {
      s.remove_prefix(arrow + 2);
      return ScanAliasedField(s, name, whole);
    }
    // A call needs "(" right after the name; with a space between, the name is looked up as a
    // field.
    if (end < s.size() && s[end] == '(') {
      size_t close;
      std::vector<std::string_view> args = SplitArguments(s, end, close);
      std::string upper = UpperAscii(name);
      // Built-ins are searched first, then the table functions, then the resolver's hook, so a
      // built-in shadows a table function of the same name.
      TxbUserDefFunction* f = BuiltinFunctions().Find(upper);
      if (!f && h_.link_) f = h_.link_->FindFunction(upper);
      if (!f && h_.link_) f = h_.link_->FindGenericFunction(upper);
      if (!f) RaiseExpressionError(TxbMsg::kUnknownFieldOrFunction, {name});
      std::vector<std::unique_ptr<TxbExpBaseObject>> nodes;
      for (std::string_view a : args) {
        auto node = Parse(a, depth + 1);
        // Later arguments move down one place, so "F(A,,B)" gets A and B as arguments 0 and 1.
        if (node) nodes.push_back(std::move(node));  // an empty argument is skipped
      }
      // close is an index into s, because SplitArguments was given s itself.
      s.remove_prefix(close + 1);
      ++h_.operandCount_;
      return std::make_unique<TxbExpFunction>(&h_, f, upper, std::move(nodes));
    }
    // Any name not followed by "->" or "(" is a field.
    return FieldNode(s, end, FindField(name, s, end));
  }

  // The field after ALIAS->, as other programs write it into index keys.
  // FIELD-> and the table's own alias (its file name without extension)
  // name this table's fields; another alias would be another table's
  // field, which no expression here can see.
  std::unique_ptr<TxbExpBaseObject> ScanAliasedField(std::string_view& s, std::string_view alias,
                                                     std::string_view whole) {
    while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
    if (s.empty() || !IsNameStart(static_cast<unsigned char>(s[0]))) SyntaxError(whole);
    size_t end = 1;
    while (end < s.size() && IsNameChar(static_cast<unsigned char>(s[end]))) ++end;
    std::string_view name = s.substr(0, end);
    if (!h_.link_) RaiseExpressionError(TxbMsg::kFieldVariableIsUnknown, {name});
    const std::string upper = UpperAscii(alias);
    const std::string own = h_.link_->resolver() ? UpperAscii(h_.link_->resolver()->Alias()) : std::string();
    // When the resolver gives no alias, only FIELD-> is accepted, and the message names FIELD as
    // the valid alias.
    if (upper != "FIELD" && (own.empty() || upper != own))
      RaiseExpressionError(TxbMsg::kAliasIsNotThisTable, {alias, own.empty() ? std::string("FIELD") : own});
    TxbUserDefFieldVar* v = h_.link_->FindFieldVar(UpperAscii(name));
    if (!v) RaiseExpressionError(TxbMsg::kUnknownFieldOrFunction, {name});
    // s now starts at the field name, so end counts only that name.
    return FieldNode(s, end, v);
  }

  std::unique_ptr<TxbExpBaseObject> FieldNode(std::string_view& s, size_t end, TxbUserDefFieldVar* v) {
    s.remove_prefix(end);
    ++h_.operandCount_;
    auto node = std::make_unique<TxbExpFieldvar>(&h_, v);
    // A field adds only its width to the maxima; its decimals count as 0 here.
    Widen(node->width(), 0);
    return node;
  }

  // A plain or qualified (ALIAS.FIELD) name; end moves past what it used.
  TxbUserDefFieldVar* FindField(std::string_view name, std::string_view s, size_t& end) {
    if (!h_.link_) RaiseExpressionError(TxbMsg::kFieldVariableIsUnknown, {name});
    TxbUserDefFieldVar* v = h_.link_->FindFieldVar(UpperAscii(name));
    // The dotted form is tried only when the plain name is unknown; FindFieldVar reduces the whole
    // dotted text to the part after the dot.
    if (!v && end < s.size() && s[end] == '.') {  // qualified name: ALIAS.FIELD
      size_t e2 = end + 1;
      while (e2 < s.size() && IsNameChar(static_cast<unsigned char>(s[e2]))) ++e2;
      if (e2 > end + 1) {
        v = h_.link_->FindFieldVar(UpperAscii(s.substr(0, e2)));
        // end moves past ".FIELD" only on success; otherwise the error names just the first part.
        if (v) end = e2;
      }
    }
    if (!v) RaiseExpressionError(TxbMsg::kUnknownFieldOrFunction, {name});
    return v;
  }

  // Splits the arguments of the call whose "(" is at s[open]; close receives
  // the position of the closing ")".
  std::vector<std::string_view> SplitArguments(std::string_view s, size_t open, size_t& close) {
    std::vector<std::string_view> args;
    int depth = 0;
    char quote = 0;
    size_t start = open + 1;
    for (size_t i = open + 1; i < s.size(); ++i) {
      char c = s[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'' || c == '[' || c == '{') {
        quote = ClosingOf(c);
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        // The ")" at depth 0 closes the call, and the last argument is pushed even when empty, so
        // "F()" yields one empty argument, which ScanName then drops.
        if (depth == 0) {
          args.push_back(s.substr(start, i - start));
          close = i;
          return args;
        }
        --depth;
      } else if (c == ',' && depth == 0) {
        args.push_back(s.substr(start, i - start));
        start = i + 1;
      }
    }
    // The text ended before the call's ")".
    RaiseExpressionError(TxbMsg::kMissingClosingParentheses);
  }

  bool ScanOperator(std::string_view& s, TxbExpOp& op) {
    // These are the characters that may begin a symbol operator.
    static const std::string_view kFirst = "!#$*+-/<=>^%";
    if (kFirst.find(s[0]) != std::string_view::npos) {
      size_t end = 1;
      while (end < s.size() && (s[end] == '*' || s[end] == '<' || s[end] == '=' || s[end] == '>')) ++end;
      std::string_view spelled = s.substr(0, end);
      for (const auto& k : kSymbols)
        if (spelled == k.text) {
          op = k.op;
          s.remove_prefix(end);
          return true;
        }
      // An unknown spelling returns false, which Scan reports as a syntax error.
      return false;
    }
    const bool dotted = s[0] == '.';
    size_t pos = dotted ? 1 : 0, end = pos;
    while (end < s.size() && IsLetter(static_cast<unsigned char>(s[end]))) ++end;
    if (end == pos) return false;
    std::string word = UpperAscii(s.substr(pos, end - pos));
    if (dotted) {
      if (end >= s.size() || s[end] != '.') return false;
      ++end;
    } else if (end < s.size() && IsNameChar(static_cast<unsigned char>(s[end]))) {
      return false;
    }
    // A keyword that ends the text is not an operator.
    if (end >= s.size()) return false;  // a keyword must be followed by its operand
    for (const auto& k : kKeywords)
      if (word == k.text) {
        op = k.op;
        s.remove_prefix(end);
        return true;
      }
    return false;
  }

  // Precedence climbing over the token list: operators of a level up to
  // maxLevel are folded left to right. The recursion for a right operand
  // goes to a tighter level, so it is at most a few calls deep and does not
  // count as nesting; a run of one level is folded by the loop.
  std::unique_ptr<TxbExpBaseObject> Bind(std::vector<Token>& t, size_t& pos, int maxLevel, int depth) {
    auto left = BindUnary(t, pos, depth);
    while (pos < t.size() && t[pos].kind == Token::Kind::kBinary) {
      // A smaller level binds tighter, which is why a right operand is bound with level - 1.
      int level = ExpOpLevel(t[pos].op);
      // A looser operator ends this call and is left for the caller's loop.
      if (level > maxLevel) break;
      auto opNode = std::move(t[pos].node);
      ++pos;
      // The right side takes only strictly tighter operators, so a run of one level is folded left
      // to right: "A-B-C" is (A-B)-C, while in "A-B*C" the right call takes B*C.
      auto right = Bind(t, pos, level - 1, depth);
      // The cast holds because Scan builds every binary token as a TxbExpOperator.
      static_cast<TxbExpOperator*>(opNode.get())->BindOperands(std::move(left), std::move(right));
      left = std::move(opNode);
    }
    return left;
  }

  std::unique_ptr<TxbExpBaseObject> BindUnary(std::vector<Token>& t, size_t& pos, int depth) {
    // A null operand comes from text that ends after an operator, as in "A+".
    if (pos >= t.size()) return nullptr;  // reported at evaluation as a missing operand
    if (t[pos].kind == Token::Kind::kOperand) return std::move(t[pos++].node);
    if (t[pos].kind != Token::Kind::kUnary) return nullptr;
    // Each prefix operator costs one nesting level, so a long run of "!" reaches the limit.
    CheckNesting(depth + 1);
    auto opNode = std::move(t[pos].node);
    TxbExpOp op = t[pos].op;
    ++pos;
    // NOT takes a whole comparison; a sign only the operand that follows.
    auto operand = op == TxbExpOp::kNot ? Bind(t, pos, ExpOpLevel(op) - 1, depth + 1) : BindUnary(t, pos, depth + 1);
    // A prefix operator has no left operand.
    static_cast<TxbExpOperator*>(opNode.get())->BindOperands(nullptr, std::move(operand));
    return opNode;
  }

  void Widen(int width, int decimals) {
    // The maxima only grow during one parse; SetExpression resets them.
    if (width > h_.maxWidth_) h_.maxWidth_ = width;
    if (decimals > h_.maxDecimals_) h_.maxDecimals_ = decimals;
  }

  TxbExpHandler& h_;
};

TxbExpHandler::TxbExpHandler(TxbExpUserLink* link, std::string_view text, bool sqlWildcards, bool tableTextIsOem)
    : tableTextOem_(tableTextIsOem), link_(link) {
  // Only the two characters change; the wildcards_ flag stays on by default.
  if (sqlWildcards) {
    manyWildcard_ = '%';
    oneWildcard_ = '_';
  }
  TxbExpResolver* r = link ? link->resolver() : nullptr;
  // The rules are chosen once, from the resolver's code page (0 without one) and OEM if either
  // flag says so; SetExpression keeps them.
  rules_ = TxbExpTextRules::For(r ? r->CodePage() : 0, tableTextIsOem || (r && r->IsOem()));
  // A parse error leaves the constructor by the exception.
  SetExpression(text);
}

TxbExpHandler::~TxbExpHandler() = default;

void TxbExpHandler::SetExpression(std::string_view text) {
  root_.reset();
  // After a failed parse the counters keep what the parser had counted before the error.
  maxWidth_ = maxDecimals_ = operandCount_ = 0;
  resultType_ = TxbExpType::kNone;
  // Blank text is not an error; it leaves no root, and Evaluate then reports kNone.
  if (TrimBlanks(text).empty()) return;
  // The trimmed length is checked, so exactly kMaxTextLength characters is still accepted.
  if (TrimBlanks(text).size() > kMaxTextLength)
    RaiseExpressionError(TxbMsg::kExpressionIsTooLong, {std::to_string(kMaxTextLength)});
  TxbExpParser parser(*this);
  try {
    root_ = parser.Parse(text, 0);
  } catch (...) {
    root_.reset();
    throw;
  }
}

std::string TxbExpHandler::GetExpressionText() const { return root_ ? root_->GetText() : std::string(); }

void TxbExpHandler::Evaluate(TxbExpValue& value) {
  if (!root_) {
    value.type = resultType_ = TxbExpType::kNone;
    return;
  }
  root_->Evaluate(value);
  // ResultType reports the type of the most recent evaluation.
  resultType_ = value.type;
}

void TxbExpHandler::EvaluateInto(TxbVariant& key) {
  if (!root_) {
    key.SetText("");
    resultType_ = TxbExpType::kNone;
    return;
  }
  // Evaluate also sets resultType_, which only the default branch overwrites.
  Evaluate(scratch_);
  switch (scratch_.type) {
    case TxbExpType::kText: key.SetText(scratch_.text); break;
    case TxbExpType::kInteger: key.SetInteger(TruncToInt32(scratch_.number)); break;
    case TxbExpType::kDate:
      // The empty date has no day number: it is stored as no date.
      key.SetDate(scratch_.number >= kExpEmptyDate ? 0 : TruncToInt32(scratch_.number));
      break;
    case TxbExpType::kBoolean: key.SetLogical(scratch_.logical ? 1 : 0); break;
    case TxbExpType::kNumber:
    case TxbExpType::kDateTime: key.SetDouble(scratch_.number); break;
    // For other types, such as kMissing or kOther, key keeps whatever it held before.
    default: resultType_ = TxbExpType::kNone; break;
  }
}

std::string TxbExpHandler::ListNames(int kindId) const {
  std::string out;
  if (root_) root_->ListNames(kindId, out);
  return out;
}

}  // namespace kelmora
