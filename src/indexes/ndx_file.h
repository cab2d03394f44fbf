#pragma once
// dBase III NDX index files: one ascending tag in 512-byte blocks.
//
// Block 0, the header (little-endian):
//   0 root block, 4 next free block, 12 key length (8 for numbers and
//   dates), 14 maximum keys per page, 16 key type (1 number or date,
//   0 character), 18 item size, 23 unique, 24 key expression (to 511).
// Every other block is a page: 0 key count n, then n + 1 items of
//   child block (4), record number (4), key (blank-padded text or an
//   8-byte double); an interior page carries only a child in item n.
// Interior keys are the highest key of their child, so the pages map
// directly onto the engine's separator model. The format stores neither a
// FOR condition nor a descending order, so both are refused when a tag is
// created rather than built in a way later searches would not expect.

#include <functional>
#include <memory>
#include <string>

#include "indexes/index_file.h"
#include "indexes/index_tag.h"

namespace kelmora {

class TxbIndexKeySource;

// Makes the key source of a tag from its key and FOR texts (the table
// handler parses them against its table).
using TxbIndexKeySourceFactory =
    std::function<std::unique_ptr<TxbIndexKeySource>(const std::string& keyExpression, const std::string& forExpression)>;

class TxbNDXTag : public TxbIndexTag {
 public:
  static constexpr uint32_t kBlock = 512;
  TxbNDXTag(TxbIndexFile* file, const std::string& name);

  int Define(const std::string& name, const std::string& keyExpression, const std::string& forExpression,
             bool ascending, bool unique) override;
  uint32_t RootPage() override;
  bool ReadPage(uint32_t position, TxbIndexKey& page) override;
  void WritePage(TxbIndexKey& page) override;
  void ReadHeader() override;
  void WriteHeader() override;
  void PrepareKeyExpression() override;
  uint16_t ItemSize() const { return itemSize_; }
  void SetRoot(uint32_t block) { rootPage_ = block; headerDirty_ = true; }
  using TxbIndexTag::Build;
  void DecodeLeafRest(TxbIndexKey& page) const override;

 protected:
  void EncodeKey(TxbVariant& value, bool forSearch) override;
  void SetKeyShape(char type, uint16_t length) override;

 private:
  friend class TxbNDXFile;
  // Item i of the page's bytes: its key without trailing blanks or zeros.
  const uint8_t* ItemKey(const uint8_t* bytes, uint32_t i, uint32_t& length) const;
  void DecodeItem(const uint8_t* bytes, uint32_t i, bool interior, TxbIndexKeyData& e) const;
  uint8_t buffer_[kBlock];
};

class TxbNDXFile : public TxbIndexFile {
 public:
  // A new empty file (the tag comes with CreateTag).
  static std::unique_ptr<TxbNDXFile> Create(TxbIndexTableLink* table, const std::string& path, bool shared = false,
                                            TxbIndexKeySourceFactory factory = nullptr);
  // An existing file: one tag named after the file. A header that cannot
  // be trusted raises the engine's "had errors on open" error.
  static std::unique_ptr<TxbNDXFile> Open(TxbIndexTableLink* table, const std::string& path, bool shared = false,
                                          TxbIndexKeySourceFactory factory = nullptr, bool writable = true);

  // Replaces the file's tag. A FOR condition or a descending order is
  // refused (the format has room for neither).
  int CreateTag(const std::string& name, const std::string& keyExpression, const std::string& forExpression,
                bool ascending, bool unique, int collation = 0, int kind = 0) override;
  int64_t NewPage() override;
  int64_t ResetNextPage() override;
  void Reindex() override;
  // Empties the tag: header and one empty root page, 1024 bytes.
  void Zap();
  // The block the next page would take, without taking it.
  int64_t NextFree();

  TxbNDXTag* Tag() const { return static_cast<TxbNDXTag*>(TagAt(0)); }
  const TxbIndexKeySourceFactory& KeySourceFactory() const { return factory_; }

 private:
  TxbNDXFile(TxbIndexTableLink* table, std::unique_ptr<TxbFile> file, TxbIndexKeySourceFactory factory);
  TxbIndexKeySourceFactory factory_;
};

}  // namespace kelmora
