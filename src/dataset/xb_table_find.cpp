// TxbTable's find and range on a field: the tag for a field, found or
// created, a find by value and a range of values on it.

#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "indexes/index_tag.h"

namespace kelmora {

bool TxbTable::PrepareFieldIndex(std::string& /*field*/, bool /*quiet*/) { return false; }
bool TxbTable::FindByField(const std::string& /*field*/) { return false; }
bool TxbTable::RangeByField(const std::string& /*field*/) { return false; }

bool TxbTable::RangeActive() const {
  const TxbIndexTag* tag = handler_ ? handler_->ActiveTag() : nullptr;
  return tag && tag->HasScope();
}

bool TxbTable::ActiveTagDescending() const { return false; }

}  // namespace kelmora
