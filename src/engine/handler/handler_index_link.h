#pragma once
// TxbHandlerIndexLink: the table as its index files see it. Record
// updates compare the record buffer with the copy taken when the record was
// read; key evaluation of the old key swaps that copy into the record
// buffer for the moment. Builds walk the table physically, past the filter
// and the deleted-record setting.

#include "indexes/index_link.h"

namespace kelmora {

class TxbHandler;

class TxbHandlerIndexLink : public TxbIndexTableLink {
 public:
  explicit TxbHandlerIndexLink(TxbHandler& table) : table_(table) {}

  int32_t CurrentRecord() const override;
  int32_t RecordCount() const override;
  bool Exact() const override;
  bool HasPreEditBuffer() const override;
  bool RecordChanged() const override;
  void UsePreEditBuffer(bool on) override;
  void RecordWanted(int32_t record) override;
  void GoFirst() override;
  void GoNext() override;
  bool AtEnd() const override;
  void Progress(TxbProgressStage stage, int64_t value, int64_t total) override;
  [[noreturn]] void RaiseError(int code, int context, const std::string& message) override;

 private:
  TxbHandler& table_;
};

}  // namespace kelmora
