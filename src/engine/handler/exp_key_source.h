#pragma once
// TxbExpKeySource: a tag's key and FOR expressions parsed against a
// table's link and evaluated on its current record buffer.

#include <memory>
#include <string>

#include "indexes/index_link.h"

namespace kelmora {

class TxbExpHandler;
class TxbExpUserLink;

class TxbExpKeySource : public TxbIndexKeySource {
 public:
  // Throws ExbTableExpression when either text does not parse. An empty
  // FOR text means every record belongs to the tag.
  TxbExpKeySource(TxbExpUserLink* link, const std::string& keyExpression, const std::string& forExpression,
                  bool tableTextIsOem);
  ~TxbExpKeySource() override;

  // False when the key expression yields no key type (or is empty).
  bool EvaluateKey(TxbVariant& out) override;
  bool HasFor() const override { return forHandler_ != nullptr; }
  // A FOR condition that is not logical admits nothing.
  bool EvaluateFor() override;
  const TxbExpHandler& KeyHandler() const { return *keyHandler_; }

 private:
  std::unique_ptr<TxbExpHandler> keyHandler_;
  std::unique_ptr<TxbExpHandler> forHandler_;
};

}  // namespace kelmora
