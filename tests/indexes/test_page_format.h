#pragma once
// A page format that exists only to prove the index engine: fixed-size
// pages in a real file, one tag per file.
//
// Header, page 0, integers little-endian:
//   OFFSET  SIZE  FIELD
//      0      4   "KTPF"
//      4      4   page size
//      8      4   root page number (1)
//     12      4   change counter (bumped before every record update)
//     16      2   key length
//     18      1   key type letter
//     19      1   flags: 1 unique, 2 equal keys by record number,
//                 4 descending storage, 8 reversed navigation
// Page n at offset n * page size:
//      0      1   kind (2 interior, 3 leaf)
//      1      2   entry count
//      3      .   entries: pointer (4), record number (4), key length (1),
//                 key bytes (key length of the tag, zero padded)

#include <cstdint>
#include <memory>
#include <string>

#include "indexes/index_file.h"
#include "indexes/index_tag.h"

namespace kelmora {

struct TestTagOptions {
  uint16_t keyLength = 10;
  char keyType = 'C';
  uint32_t pageSize = 256;
  bool unique = false;
  bool byRecordNumber = false;
  bool descendingStorage = false;
  bool reversedNavigation = false;
};

class TxbTestTag : public TxbIndexTag {
 public:
  TxbTestTag(TxbIndexFile* file, const TestTagOptions& options);
  bool ReadPage(uint32_t position, TxbIndexKey& page) override;
  void WritePage(TxbIndexKey& page) override;
  void ReadHeader() override;
  void WriteHeader() override;
  uint32_t PageSize() const { return pageSize_; }
  using TxbIndexTag::Build;

 protected:
  void SetKeyShape(char type, uint16_t length) override;

 private:
  friend class TxbTestIndexFile;
  uint32_t pageSize_;
  std::vector<uint8_t> buffer_;
};

class TxbTestIndexFile : public TxbIndexFile {
 public:
  // Creates a file with one empty tag.
  static std::unique_ptr<TxbTestIndexFile> Create(TxbIndexTableLink* table, const std::string& path,
                                                  const TestTagOptions& options, bool shared = false);
  // Opens an existing file; a header it cannot use raises the engine's
  // "had errors on open" error.
  static std::unique_ptr<TxbTestIndexFile> Open(TxbIndexTableLink* table, const std::string& path, bool shared = false);

  TxbTestTag* Tag() const { return static_cast<TxbTestTag*>(TagAt(0)); }
  int64_t NewPage() override;
  void UpdateRecord(int32_t recordNumber, bool isNew) override;
  bool ChangedByOthers() override;
  uint32_t PageWrites() const { return pageWrites_; }

 private:
  friend class TxbTestTag;
  TxbTestIndexFile(TxbIndexTableLink* table, std::unique_ptr<TxbFile> file);
  uint32_t ReadCounter();
  uint32_t seenCounter_ = 0;
  uint32_t pageWrites_ = 0;
};

}  // namespace kelmora
