#pragma once
// Clipper NTX index files: one tag in 1024-byte blocks; positions are byte
// offsets.
//
// Header (offset 0, little-endian): 0 signature (6, 7 with a FOR
//   condition), 2 change counter, 4 root offset, 12 item size, 14 key
//   length, 16 key decimals, 18 maximum items, 20 half page, 22 key
//   expression (256), 278 unique, 280 descending (279 spare), 282 FOR
//   expression.
// Page: 0 item count n, 2 offset table of max + 1 slots, then the slots:
//   child offset (4), record number (4), key (blank-padded). A page is a
//   leaf when its first slot's child is 0.
//
// NTX is a B-tree: the items of interior pages are records too (item i
// lies between its child and the next). The engine works on a separator
// tree instead, so reading maps one onto the other: an interior page gets
// an extra last entry for the child of slot n, and a leaf that is not on
// the rightmost path of the tree shows the interior item that follows it
// as its own last key. Writing drops those again; when the deletion of the
// rightmost leaf leaves an interior item without a place below it, the
// item is put back at the end of the new rightmost leaf.
//
// Keys are text: character keys as they are (upper-cased when the file
// asks for it, which is then written into the key expression as UPPER()),
// numbers as fixed-width digits with negative values mirrored (digit d
// becomes byte 92 - d), dates as yyyymmdd (blanks when blank; the
// zeros of older files are read as blank).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "indexes/index_file.h"
#include "indexes/index_tag.h"

namespace kelmora {

class TxbIndexKeySource;
class TxbSort;

using TxbIndexKeySourceFactory =
    std::function<std::unique_ptr<TxbIndexKeySource>(const std::string& keyExpression, const std::string& forExpression)>;
// Width and decimals of a numeric table field by name; false when there is
// no such field.
using TxbFieldShapeLookup = std::function<bool(const std::string& name, int& width, int& decimals)>;

class TxbNTXTag : public TxbIndexTag {
 public:
  static constexpr uint32_t kPage = 1024;
  TxbNTXTag(TxbIndexFile* file, const std::string& name);

  int Define(const std::string& name, const std::string& keyExpression, const std::string& forExpression,
             bool ascending, bool unique) override;
  uint32_t RootPage() override;
  bool ReadPage(uint32_t position, TxbIndexKey& page) override;
  void AdoptPage(TxbIndexKey& page) override;
  bool PeekLeafCount(uint32_t position, const TxbIndexKey& parent, uint32_t& count) override;
  void CountFinished() override;
  void DecodeLeafRest(TxbIndexKey& page) const override;
  void WritePage(TxbIndexKey& page) override;
  void ReadHeader() override;
  void WriteHeader() override;
  void PrepareKeyExpression() override;
  uint16_t Decimals() const { return decimals_; }
  uint16_t ItemSize() const { return itemSize_; }
  bool Descending() const { return descendingOrder_; }
  // Maximum items per page for a key length (0 when none fit).
  static uint16_t MaxItemsFor(uint32_t keyLength);

 protected:
  void EncodeKey(TxbVariant& value, bool forSearch) override;
  void SetKeyShape(char type, uint16_t length) override;
  void WriteSorted(TxbSort& sort) override;

 private:
  friend class TxbNTXFile;
  struct Item {
    uint32_t child = 0;
    uint32_t record = 0;
    std::string key;
  };
  bool StoredAbove(const TxbIndexKey& page) const;
  void WriteItems(uint32_t position, const std::vector<Item>& items, uint32_t lastChild);
  bool ReadItems(uint32_t position, std::vector<Item>& items, uint32_t& lastChild);
  const uint8_t* ItemKey(const uint8_t* item, uint32_t& length) const;
  void DecodeItem(const uint8_t* bytes, uint32_t i, bool interior, TxbIndexKeyData& entry) const;
  void KeepRightmostRecord(const TxbIndexKey& page, std::vector<Item>& items, uint32_t& lastChild);
  Item ItemOf(const TxbIndexKeyData& e, uint32_t child) const;

  // The page at position out of a block read ahead for a count's walk (a
  // sorted build lays leaves out one after the other); null past the end.
  const uint8_t* PeekPage(uint32_t position);

  uint16_t decimals_ = 0;
  uint8_t buffer_[kPage];
  std::vector<Item> readItems_;  // ReadPage's, kept so their keys keep their storage
  std::vector<uint8_t> ahead_;
  int64_t aheadStart_ = -1, aheadEnd_ = -1;
};

class TxbNTXFile : public TxbIndexFile {
 public:
  static std::unique_ptr<TxbNTXFile> Create(TxbIndexTableLink* table, const std::string& path, bool shared = false,
                                            TxbIndexKeySourceFactory factory = nullptr,
                                            TxbFieldShapeLookup fields = nullptr);
  static std::unique_ptr<TxbNTXFile> Open(TxbIndexTableLink* table, const std::string& path, bool shared = false,
                                          TxbIndexKeySourceFactory factory = nullptr,
                                          TxbFieldShapeLookup fields = nullptr, bool writable = true);

  // Replaces the file's tag with a new one built from the table.
  int CreateTag(const std::string& name, const std::string& keyExpression, const std::string& forExpression,
                bool ascending, bool unique, int collation = 0, int kind = 0) override;
  int64_t NewPage() override;
  int64_t ResetNextPage() override;
  // Bumps the file's change counter (32767 is followed by 1), then follows the record.
  void UpdateRecord(int32_t recordNumber, bool isNew) override;
  bool ChangedByOthers() override;
  bool NoticesOthersWrites() const override { return true; }
  void Reindex() override;
  // Empties the tag: header and one empty root page, 2048 bytes.
  void Zap();

  TxbNTXTag* Tag() const { return static_cast<TxbNTXTag*>(TagAt(0)); }
  uint16_t ChangeCounter() const { return counter_; }
  const TxbIndexKeySourceFactory& KeySourceFactory() const { return factory_; }
  const TxbFieldShapeLookup& FieldShapes() const { return fields_; }

 private:
  friend class TxbNTXTag;
  // The change counter in the file's header; the cached one when the file
  // is not shared (nobody else writes it) or the header cannot be read.
  uint16_t ReadCounter();
  TxbNTXFile(TxbIndexTableLink* table, std::unique_ptr<TxbFile> file, TxbIndexKeySourceFactory factory,
             TxbFieldShapeLookup fields);
  TxbIndexKeySourceFactory factory_;
  TxbFieldShapeLookup fields_;
  uint16_t counter_ = 1;
};

}  // namespace kelmora
