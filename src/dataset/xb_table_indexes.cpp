// TxbTable's index files and tags: attaching the files IndexFiles names,
// selecting the active tag, and the tag list. The rules for index list
// files, seeking and ranges build on these.

#include <sys/stat.h>

#include "dataset/xb_table.h"
#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/handler/fox.h"
#include "indexes/index_tag.h"

namespace kelmora {

void TxbTable::SetIndexFiles(std::vector<std::string> files) {
  indexFiles_ = std::move(files);
  if (handler_) OpenIndexes();
}

void TxbTable::SetIndexName(std::string_view tag) {
  indexName_.assign(tag);
  if (!handler_) return;
  RequireOpen();
  handler_->SetOrder(indexName_, false);
  First();
}

void TxbTable::OpenIndexes() {
  for (const std::string& file : indexFiles_) {
    // A bare name lies beside the table, found whatever its case.
    const std::string path = handler_->IndexPath(file);
    if (handler_->FindIndexSlot(path) != 0) continue;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (quiet_) continue;  // quiet opens go on without a missing index
      throw ExbDataSetError(FormatMessage(Msg(TxbMsg::kCannotFindFile), {path}));
    }
    handler_->OpenIndex(path, true);
  }
}

int TxbTable::TagCount() const { return handler_ ? handler_->TagCount() : 0; }

std::string TxbTable::TagName(int n) const {
  RequireOpen();
  const TxbIndexTag* tag = handler_->TagByNumber(n);
  return tag ? tag->Name() : std::string();
}

}  // namespace kelmora
