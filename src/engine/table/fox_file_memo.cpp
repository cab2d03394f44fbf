// The memo accessors of TxbFoxFile: the field holds a block number (text of
// the field's width, or a 4-byte integer in VFP tables) and the memo object
// holds the content.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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
  // The test rejects negative values, values above 4294967295, fractions and NaN, which fails v >
  // 0; 12.5 and 4294967296 both raise 1005.
  if (!(v > 0 && v <= 4294967295.0) || v != std::floor(v)) {
    const_cast<TxbFoxFile*>(this)->RaiseError(
        err::kMemoFormat, ctx::kMemoBlockHeader,
        FormatMessage(Msg(TxbMsg::kMemoRecordIsBadIn), {MemoLabel(*this, n)}));
  }
  return static_cast<uint32_t>(v);
}

uint32_t TxbFoxFile::MemoLength(int n) {
  uint32_t block = MemoBlock(n);
  // MemoMissing is tested before MemoFor, so a missing memo file gives length 0 here instead of
  // raising.
  if (block == 0 || MemoMissing()) return 0;
  return MemoFor(n)->MemoLength(block, MemoLabel(*this, n));
}

void TxbFoxFile::ReadMemo(int n, void* buffer, uint32_t& size) {
  // With size 0 the buffer is left untouched, because the empty-memo path below writes a NUL into
  // its first byte.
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

void TxbFoxFile::RequireMemoFitForWrites(TxbMemo& memo) {
  // The scan runs once per memo object: the flag is set only after every record has passed.
  if (memo.CheckedForWrites()) return;
  memo.CheckHeaderForWrites();
  std::vector<int> fields;
  for (int f = 1; f <= FieldCount(); ++f)
    if (IsMemoField(f)) fields.push_back(f);
  const size_t len = static_cast<size_t>(RecordLength());
  uint8_t* const buffer = RecordBuffer();
  const std::vector<uint8_t> keep(buffer, buffer + len);
  // Records are read in chunks and looked at one by one in the record
  // buffer, where the field decoders read; the buffer is put back after.
  const int32_t perChunk = static_cast<int32_t>(std::max<size_t>(1, 65536 / len));
  std::vector<uint8_t> chunk(static_cast<size_t>(perChunk) * len);
  try {
    // Records are checked in chunks of about 64 KiB: a record length of 100 gives 655 records per
    // read, and records longer than 65536 bytes are read one at a time.
    for (int32_t first = 1; first <= RecordCount() && !fields.empty(); first += perChunk) {
      const int32_t count = std::min(perChunk, RecordCount() - first + 1);
      const int64_t got = TxbDbfFile::ReadAt(RecordOffset(first), chunk.data(), static_cast<int64_t>(count * len));
      // Only whole records that the read returned are checked, so a short read ends the scan
      // early.
      for (int32_t i = 0; i < count && static_cast<int64_t>((i + 1) * len) <= got; ++i) {
        std::memcpy(buffer, chunk.data() + static_cast<size_t>(i) * len, len);
        // Encrypted records are decoded in place so that MemoBlock sees plain field text.
        if (IsEncrypted()) Scramble(buffer, len, ReadPassword());
        for (int f : fields) {
          const uint32_t block = MemoBlock(f);
          // Any block at or past the memo file's end stops the first write with the table name,
          // the field name and the record number.
          if (block != 0 && !memo.BlockInside(block))
            memo.Corrupt(MemoLabel(*this, f) + " (record " + std::to_string(first + i) + ")");
        }
      }
    }
  } catch (...) {
    // The caller's record is put back before the error passes on, because the scan overwrote the
    // record buffer.
    std::memcpy(buffer, keep.data(), len);
    throw;
  }
  std::memcpy(buffer, keep.data(), len);
  memo.SetCheckedForWrites();
}

uint32_t TxbFoxFile::WriteMemo(int n, std::string_view data) {
  if (n < 1 || n > FieldCount() || !IsMemoField(n)) return 0;
  uint32_t old = MemoBlock(n);
  // Empty data with an old block still goes on to Write, which frees the old blocks where the
  // format keeps a free chain.
  if (data.empty() && old == 0) return 0;
  TxbMemo* memo = MemoFor(n);
  RequireMemoFitForWrites(*memo);
  // Every field type except M is written as binary, so an FPT block gets type 0 instead of 1.
  uint32_t block = memo->Write(old, data, FieldType(n) != 'M', MemoLabel(*this, n));
  SetNumber(n, block);
  return block;
}

}  // namespace kelmora
