#pragma once
// Memo files: variable-length texts and blobs in blocks beside the table.
// (The three formats are being built; this is the minimal contract the
// table file needs.)

#include <memory>

#include "engine/file/file.h"

namespace kelmora {

class TxbDbfFile;

class TxbMemo : public TxbFile {
 public:
  using TxbFile::TxbFile;
};

// The memo object for a table, by its version byte; null when it has none.
std::unique_ptr<TxbMemo> CreateMemoFor(TxbDbfFile& table);

}  // namespace kelmora
