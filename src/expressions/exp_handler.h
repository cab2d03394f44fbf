#pragma once
// TxbExpHandler: one parsed xBase expression. The text is scanned and bound
// once (all names resolved then); Evaluate is a walk over the node tree that
// reads the link's table through its resolver.
//
// Binding levels, tighter first, left-associative within a level:
//   unary + -, then ^ **, then * / %, then + -, then = == <> # != < > <= >= $
//   (and EQ NE GT LT GE LE), then .NOT. !, then .AND., then .OR.
// Not thread-safe: one thread evaluates a handler at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "expressions/exp_nodes.h"
#include "expressions/exp_text.h"
#include "expressions/exp_value.h"

namespace kelmora {

class TxbExpUserLink;
class TxbVariant;

class TxbExpHandler {
 public:
  // Keys and filters are far shorter; the limits keep hostile or runaway
  // text from taking the process's memory or stack. Longer or deeper text
  // fails with ExbTableExpression naming the limit. Nesting counts groups,
  // function arguments and prefix operators (.NOT., signs) inside each other;
  // a run of binary operators (A+B+C+...) adds nothing, however long.
  static constexpr size_t kMaxTextLength = 65536;
  static constexpr int kMaxNesting = 256;

  // Parses text at once (ExbTableExpression on error). With sqlWildcards the
  // wildcards are "%" and "_" instead of "*" and "?". With tableTextIsOem,
  // text literals are converted from the program's ANSI page to the table's
  // OEM page so that they compare with the table's text.
  TxbExpHandler(TxbExpUserLink* link, std::string_view text, bool sqlWildcards = false,
                bool tableTextIsOem = false);
  virtual ~TxbExpHandler();

  // Frees the old tree and parses text; comparison settings are kept.
  void SetExpression(std::string_view text);
  virtual std::string GetExpressionText() const;
  // Evaluates the root into value; type kNone without a root.
  virtual void Evaluate(TxbExpValue& value);
  // Evaluates into a key value: text, integer, date (day number), logical,
  // or double for numbers and date-times. Other types store nothing and
  // leave the result type kNone; without a root the key is empty text.
  virtual void EvaluateInto(TxbVariant& key);
  // Appends "name;" for every node whose kind id is kindId (17: table fields).
  std::string ListNames(int kindId) const;

  TxbExpType ResultType() const { return resultType_; }
  bool caseInsensitive() const { return caseInsensitive_; }
  void setCaseInsensitive(bool on) { caseInsensitive_ = on; }
  bool wildcards() const { return wildcards_; }
  void setWildcards(bool on) { wildcards_ = on; }
  char manyWildcard() const { return manyWildcard_; }
  char oneWildcard() const { return oneWildcard_; }
  int operandCount() const { return operandCount_; }
  int maxWidth() const { return maxWidth_; }
  int maxDecimals() const { return maxDecimals_; }
  TxbExpUserLink* link() const { return link_; }
  bool tableTextIsOem() const { return tableTextOem_; }
  const TxbExpTextRules& textRules() const { return rules_; }
  const TxbExpBaseObject* root() const { return root_.get(); }

 private:
  friend class TxbExpParser;
  bool tableTextOem_;
  TxbExpUserLink* link_;
  TxbExpType resultType_ = TxbExpType::kNone;
  int maxWidth_ = 0;
  int maxDecimals_ = 0;
  std::unique_ptr<TxbExpBaseObject> root_;
  int operandCount_ = 0;
  bool caseInsensitive_ = false;
  bool wildcards_ = true;
  char manyWildcard_ = '*';
  char oneWildcard_ = '?';
  TxbExpTextRules rules_;
  TxbExpValue scratch_;
};

}  // namespace kelmora
