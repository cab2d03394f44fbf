/*
 * Parses a tag's key expression, and its FOR expression when one is given, against the table's
 * link, and evaluates them on the current record buffer.
 */
#include "engine/handler/exp_key_source.h"

#include "engine/values/text_helpers.h"
#include "expressions/exp_handler.h"

namespace kelmora {

TxbExpKeySource::TxbExpKeySource(TxbExpUserLink* link, const std::string& keyExpression,
                                 const std::string& forExpression, bool tableTextIsOem)
    : keyHandler_(std::make_unique<TxbExpHandler>(link, keyExpression, false, tableTextIsOem)) {
  // A FOR text of blanks only counts as none: forHandler_ stays null, so HasFor reports false.
  if (!Trim(forExpression).empty())
    forHandler_ = std::make_unique<TxbExpHandler>(link, forExpression, false, tableTextIsOem);
}

TxbExpKeySource::~TxbExpKeySource() = default;

bool TxbExpKeySource::EvaluateKey(TxbVariant& out) {
  if (!keyHandler_->root()) return false;
  keyHandler_->EvaluateInto(out);
  return keyHandler_->ResultType() != TxbExpType::kNone;
}

bool TxbExpKeySource::EvaluateFor() {
  // With no FOR this returns false, so callers ask HasFor first; an absent FOR admits every
  // record.
  if (!forHandler_) return false;
  TxbExpValue v;
  forHandler_->Evaluate(v);
  return v.type == TxbExpType::kBoolean && v.logical;
}

}  // namespace kelmora
