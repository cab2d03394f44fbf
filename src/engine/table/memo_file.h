#pragma once
// Memo files: variable-length texts and blobs in blocks beside the table.
// (The three formats are being built; this is the minimal contract the
// table file needs.)

#include <memory>
#include <string>

#include "engine/file/file.h"

namespace kelmora {

class TxbDbfFile;

class TxbMemo : public TxbFile {
 public:
  using TxbFile::TxbFile;
  // Takes the table's lock scheme and constants (the table calls this
  // whenever its scheme changes).
  virtual void SetLockSchemeFrom(const TxbDbfFile& table) {}
  // Renames the memo file (newName already carries the memo extension).
  virtual bool RenameMemo(const std::string& newName) { return Rename(newName); }
};

// The memo object for a table, by its version byte; null when it has none.
std::unique_ptr<TxbMemo> CreateMemoFor(TxbDbfFile& table);

}  // namespace kelmora
