#include "engine/handler/handler_index_link.h"

#include <cstring>

#include "engine/file/errors.h"
#include "engine/handler/handler.h"

namespace kelmora {

int32_t TxbHandlerIndexLink::CurrentRecord() const { return table_.RecNo(); }
int32_t TxbHandlerIndexLink::RecordCount() const { return table_.RecordCount(); }
bool TxbHandlerIndexLink::Exact() const { return table_.Exact(); }

// A writable table keeps the record as read beside the one being edited.
bool TxbHandlerIndexLink::HasPreEditBuffer() const { return table_.IsWritable(); }

bool TxbHandlerIndexLink::RecordChanged() const {
  return std::memcmp(table_.RecordBuffer(), table_.PreEditImage(), static_cast<size_t>(table_.RecordLength())) != 0;
}

void TxbHandlerIndexLink::UsePreEditBuffer(bool on) { table_.UsePreEditBuffer(on); }

void TxbHandlerIndexLink::RecordWanted(int32_t record) { table_.PrefetchRecord(record); }

// Builds see every record in file order, whatever the filter, the deleted
// setting or the active order.
void TxbHandlerIndexLink::GoFirst() { table_.TxbFoxFile::GotoRecord(kGoFirst); }
void TxbHandlerIndexLink::GoNext() { table_.TxbFoxFile::GotoRecord(kGoNext); }
bool TxbHandlerIndexLink::AtEnd() const { return table_.IsEof() || table_.RecNo() <= 0; }

void TxbHandlerIndexLink::Progress(TxbProgressStage stage, int64_t value, int64_t total) {
  table_.Progress(stage, value, total);
}

void TxbHandlerIndexLink::RaiseError(int code, int context, const std::string& message) {
  table_.RaiseError(code, context, message);
  RaiseEngineError(code, context, message);
}

}  // namespace kelmora
