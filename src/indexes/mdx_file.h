#pragma once
// dBase IV MDX index files: up to 47 tags of one table in 1024-byte pages
// made of 512-byte blocks (positions are block numbers).
//
// Header (blocks 0-3, little-endian): 0 version 2, 1 date of last update,
//   4 table name (9), 20 blocks per page, 22 page size, 24 production flag,
//   25 tag table slots, 26 slot length (32), 28 tag count, 32 next free
//   block, 44 creation date. The tag table starts at 512: slot 0 is used
//   only for its byte 17, slots 1..n hold the tags (0 header block,
//   4 name (11, zero-terminated), 17 number of the following slot in the
//   previous slot, 19 = 2, 20 key type letter).
// Tag header (one page): 0 root block, 8 options (16, +64 unique,
//   +8 descending), 9 key type, 12 key length, 14 keys per page, 18 item
//   size, 23 unique, 24 key expression (221), 245 FOR flag, 246 = 1,
//   248 first and 252 last page of the build, 762 FOR expression (262).
// Page: 0 key count n, 4 previously written page, 8 items of pointer (4)
//   and key; an interior page carries only a child in item n. Keys: text
//   blank-padded, dates as 8-byte doubles, numbers as 12-byte packed
//   decimals. Interior keys are the highest key of their child.
//
// The tag table has a fixed number of slots and fixed-width names: a tag
// beyond the slots or a name longer than 10 characters is refused instead
// of being written past the table or cut into another tag's name.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "indexes/index_file.h"
#include "indexes/index_tag.h"

namespace kelmora {

class TxbIndexKeySource;

using TxbIndexKeySourceFactory =
    std::function<std::unique_ptr<TxbIndexKeySource>(const std::string& keyExpression, const std::string& forExpression)>;

// The 12-byte packed decimal of numeric MDX keys.
void MdxPackNumber(double value, uint8_t out[12]);
double MdxUnpackNumber(const uint8_t in[12]);

class TxbMDXTag : public TxbIndexTag {
 public:
  static constexpr uint32_t kBlock = 512;
  static constexpr size_t kMaxNameLength = 10;
  TxbMDXTag(TxbIndexFile* file, const std::string& name, uint32_t headerBlock);

  int Define(const std::string& name, const std::string& keyExpression, const std::string& forExpression,
             bool ascending, bool unique) override;
  uint32_t RootPage() override;
  bool ReadPage(uint32_t position, TxbIndexKey& page) override;
  void WritePage(TxbIndexKey& page) override;
  void ReadHeader() override;
  void WriteHeader() override;
  void PrepareKeyExpression() override;
  uint32_t HeaderBlock() const { return headerPosition_; }
  uint16_t ItemSize() const { return itemSize_; }
  bool Descending() const { return descendingOrder_; }
  // Writes an empty root (or the whole tag from the table) on fresh pages.
  void Rebuild();

  void DecodeLeafRest(TxbIndexKey& page) const override;

 protected:
  void EncodeKey(TxbVariant& value, bool forSearch) override;
  void SetKeyShape(char type, uint16_t length) override;

 private:
  // Item i of the page's bytes: its key without trailing blanks or zeros
  // (character tags).
  const uint8_t* ItemKey(const uint8_t* bytes, uint32_t i, uint32_t& length) const;
  void DecodeItem(const uint8_t* bytes, uint32_t i, bool interior, TxbIndexKeyData& e) const;
  friend class TxbMDXFile;
  uint32_t PageSize() const;
  uint32_t firstPage_ = 0, lastPage_ = 0;
  std::vector<uint8_t> buffer_;
};

class TxbMDXFile : public TxbIndexFile {
 public:
  static constexpr uint32_t kBlock = 512;
  static std::unique_ptr<TxbMDXFile> Create(TxbIndexTableLink* table, const std::string& path, bool shared = false,
                                            TxbIndexKeySourceFactory factory = nullptr);
  // Read-only (writable false): every change the file would need fails.
  static std::unique_ptr<TxbMDXFile> Open(TxbIndexTableLink* table, const std::string& path, bool shared = false,
                                          TxbIndexKeySourceFactory factory = nullptr, bool writable = true);
  ~TxbMDXFile() override;
  void DiscardChanges() override;

  // A tag of the same name is replaced. Refused: an empty name, a name
  // longer than the tag table's field, a tag beyond the table's slots.
  int CreateTag(const std::string& name, const std::string& keyExpression, const std::string& forExpression,
                bool ascending, bool unique, int collation = 0, int kind = 0) override;
  // 1 when the tag existed and was removed, 0 otherwise.
  int DeleteTag(const std::string& name) override;
  int64_t NewPage() override;
  int64_t ResetNextPage() override;
  void Reindex() override;
  bool Rename(const std::string& newBaseName) override;

  uint32_t PageSize() const { return pageSize_; }
  uint32_t HeaderSize() const { return headerSize_; }
  // Tags the tag table has room for.
  size_t MaxTags() const { return slots_ > 0 ? slots_ - 1 : 0; }
  const TxbIndexKeySourceFactory& KeySourceFactory() const { return factory_; }

 private:
  TxbMDXFile(TxbIndexTableLink* table, std::unique_ptr<TxbFile> file, TxbIndexKeySourceFactory factory);
  void WriteTagTable(bool clearEntries);
  void WriteFileHeader();

  TxbIndexKeySourceFactory factory_;
  uint32_t pageSize_ = 1024, headerSize_ = 2048, blocksPerPage_ = 2, slots_ = 48;
  bool changed_ = false;
};

}  // namespace kelmora
