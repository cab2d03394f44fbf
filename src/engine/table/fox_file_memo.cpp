// The memo accessors of TxbFoxFile: the field holds a block number (text of
// the field's width, or a 4-byte integer in VFP tables) and the memo object
// holds the content.
#include <cmath>
#include <cstring>

#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/table/fox_file.h"
#include "engine/table/memo_file.h"

namespace kelmora {
namespace {

std::string MemoLabel(const TxbFoxFile& t, int n) { return t.FileName() + "->" + t.FieldName(n); }

}  // namespace

TxbMemo* TxbFoxFile::MemoFor(int n) {
  if (n < 1 || n > FieldCount() || !IsMemoField(n)) return nullptr;
  TxbMemo* memo = GetMemo();
  if (!memo) RaiseError(err::kFileNotFound, ctx::kMemoOpen, MemoPath());
  return memo;
}

uint32_t TxbFoxFile::MemoBlock(int n) const {
  if (n < 1 || n > FieldCount() || !IsMemoField(n)) return 0;
  double v = GetNumber(n);
  if (v == 0) return 0;
  if (!(v > 0 && v <= 4294967295.0) || v != std::floor(v)) {
    const_cast<TxbFoxFile*>(this)->RaiseError(
        err::kMemoFormat, ctx::kMemoBlockHeader,
        FormatMessage(Msg(TxbMsg::kMemoRecordIsBadIn), {MemoLabel(*this, n)}));
  }
  return static_cast<uint32_t>(v);
}

uint32_t TxbFoxFile::MemoLength(int n) {
  uint32_t block = MemoBlock(n);
  if (block == 0 || MemoMissing()) return 0;
  return MemoFor(n)->MemoLength(block, MemoLabel(*this, n));
}

void TxbFoxFile::ReadMemo(int n, void* buffer, uint32_t& size) {
  if (size == 0) return;
  uint32_t block = MemoBlock(n);
  if (block == 0 || MemoMissing()) {
    static_cast<char*>(buffer)[0] = '\0';
    size = 0;
    return;
  }
  std::string text = MemoFor(n)->Read(block, size, MemoLabel(*this, n));
  std::memcpy(buffer, text.data(), text.size());
  size = static_cast<uint32_t>(text.size());
}

std::string TxbFoxFile::ReadMemo(int n) {
  uint32_t block = MemoBlock(n);
  if (block == 0 || MemoMissing()) return {};
  return MemoFor(n)->Read(block, SIZE_MAX, MemoLabel(*this, n));
}

uint32_t TxbFoxFile::WriteMemo(int n, const void* data, uint32_t size) {
  return WriteMemo(n, std::string_view(static_cast<const char*>(data), size));
}

uint32_t TxbFoxFile::WriteMemo(int n, std::string_view data) {
  if (n < 1 || n > FieldCount() || !IsMemoField(n)) return 0;
  uint32_t old = MemoBlock(n);
  if (data.empty() && old == 0) return 0;
  TxbMemo* memo = MemoFor(n);
  uint32_t block = memo->Write(old, data, FieldType(n) != 'M', MemoLabel(*this, n));
  SetNumber(n, block);
  return block;
}

}  // namespace kelmora
