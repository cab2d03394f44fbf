#pragma once
// Expressions on the command line: the text arrives as UTF-8 and is taken
// into the table's code page before it is parsed against the table's link.

#include <memory>
#include <string>

#include "engine/handler/table_resolver.h"
#include "expressions/exp_handler.h"

namespace kelmora::cli {

class TableExpression {
 public:
  // Throws ExbTableExpression when the text does not parse.
  TableExpression(TxbFoxFile& table, const std::string& utf8Text, int codePage);
  // Evaluates on the table's current record.
  const TxbExpValue& Evaluate();
  // For --filter: true when the record passes; a result that is not a
  // boolean raises "Filter expression must return boolean result".
  bool Accepts();

 private:
  std::unique_ptr<TxbDBFExpUserLink> link_;
  std::unique_ptr<TxbExpHandler> handler_;
  TxbExpValue value_;
};

// Appends {"type": ..., "value": ...} members (without braces) in the
// encodings of dump; texts are trimmed right and converted to UTF-8.
void AppendExpressionValueJson(std::string& out, const TxbExpValue& value, int codePage);

}  // namespace kelmora::cli
