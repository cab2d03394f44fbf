#pragma once
// FoxPro compound (CDX) and compact single-tag (IDX) index files.
//
// Both are made of 512-byte pages addressed by byte offset. A tag has a
// 1024-byte header (root, change counter, key length, options, collation,
// descending flag, key and FOR expressions). Interior pages hold fixed-size
// entries (key, then record number and child offset, both big-endian);
// leaf pages are compressed: per key a little-endian descriptor packing the
// record number, the count of leading bytes shared with the previous key and
// the count of pad bytes dropped at its end, with the remaining key bytes
// stored from the end of the page downwards. The record-number field is
// sized from the table's record count.
//
// A compound file starts with the header of its tag directory: a tag of its
// own whose keys are the tag names and whose record numbers are the offsets
// of the tags' headers. An IDX file starts with the header of its only tag.
//
// Keys: character keys through the tag's collation (see cdx_collation.h);
// numbers, dates (day numbers) and integers as big-endian doubles with the
// sign bit flipped (all bits for negatives) and trailing zero bytes dropped,
// so every key sorts as plain bytes. Equal keys are ordered by record
// number. A descending tag stores its keys ascending and is walked backwards.
//
// Files are untrusted: headers, the directory, page attributes, counts and
// leaf bit widths are checked before use, and anything that does not add up
// raises "Index file %s had errors on open; unknown index format".

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <memory>
#include <string>

#include "indexes/cdx_collation.h"
#include "indexes/index_file.h"
#include "indexes/index_tag.h"

namespace kelmora {

class TxbCDXFile;

// Leaf page layout parameters for one key length and record range.
struct TxbCdxLeafParams {
  uint32_t recordMask = 0;
  uint8_t duplicateMask = 0, trailingMask = 0;
  uint8_t recordBits = 0, duplicateBits = 0, trailingBits = 0, bytesPerEntry = 0;
  // For key length keyLength and record numbers up to maxRecord.
  static TxbCdxLeafParams For(uint32_t keyLength, uint64_t maxRecord);
};

class TxbCDXTag : public TxbIndexTag {
 public:
  static constexpr uint32_t kPageSize = 512;
  static constexpr uint32_t kHeaderSize = 1024;
  static constexpr uint32_t kLeafArea = 488;
  static constexpr uint32_t kNone = 0xFFFFFFFF;  // no sibling
  enum Options : uint8_t { kUnique = 1, kHasFor = 8, kCompact = 32, kCompound = 64, kDirectory = 128 };

  TxbCDXTag(TxbCDXFile* file, uint32_t headerPosition, bool directory);

  int Define(const std::string& name, const std::string& keyExpression, const std::string& forExpression,
             bool ascending, bool unique) override;
  bool ReadPage(uint32_t position, TxbIndexKey& page) override;
  bool PeekLeafCount(uint32_t position, const TxbIndexKey& parent, uint32_t& count) override;
  void DecodeLeafRest(TxbIndexKey& page) const override;
  uint32_t PageBytesAtOffset() const override { return kPageSize; }
  void WritePage(TxbIndexKey& page) override;
  void ReadHeader() override;
  void WriteHeader() override;
  void PrepareKeyExpression() override;

  uint32_t HeaderPosition() const { return headerPosition_; }
  uint8_t Options() const { return options_; }
  TxbCdxCollation Collation() const { return collation_; }
  uint32_t ChangeCounter() const { return changeCounter_; }
  bool IsDirectory() const { return directory_; }
  // Reads the header and checks it; false when it cannot be a tag header.
  bool LoadHeader();
  // Writes an empty root leaf at a new page and makes it the root.
  void WriteEmptyRoot();
  // Builds the tag again from the table (new pages, root and header).
  void Rebuild();

 protected:
  void EncodeKey(TxbVariant& value, bool forSearch) override;
  void WriteSorted(TxbSort& sort) override;
  void SetKeyShape(char type, uint16_t length) override;

 private:
  friend class TxbCDXFile;
  uint32_t InteriorMax() const { return 500 / (keyLength_ + 8u); }
  uint8_t PadByte() const { return keyType_ == 'C' ? ' ' : 0; }
  bool General() const { return keyType_ == 'C' && collation_ == TxbCdxCollation::kGeneral && !directory_; }
  // The page form of an in-memory key (cut to the key length, GENERAL
  // accents as 0..15) and back.
  std::string Stored(const TxbVariant& key) const;
  // The length of that form where it is the key's own first bytes (every
  // collation but GENERAL).
  uint32_t StoredLength(const TxbVariant& key) const;
  void Restore(const uint8_t* bytes, uint32_t n, TxbIndexKeyData& out) const;
  uint64_t MaxRecordFor(const TxbIndexKey& page) const;
  template <bool kStop>
  bool DecodeLeaf(const uint8_t* bytes, uint32_t count, TxbIndexKey& page, const LeafStop* stop) const;
  uint32_t LeafBytes(const TxbIndexKey& page, size_t from, size_t to, uint32_t bytesPerEntry) const;
  size_t SplitPoint(const TxbIndexKey& page, uint32_t bytesPerEntry) const;
  bool Fits(const TxbIndexKey& page) const;
  void Encode(const TxbIndexKey& page, bool root, uint8_t* out) const;
  // Encodes the page into out when it fits one page (as Fits tells), and
  // says whether it did: a page that fits is encoded once instead of being
  // measured first.
  bool EncodeIfFits(const TxbIndexKey& page, bool root, uint8_t* out) const;
  // Encode, giving up (false) when a leaf's keys and descriptors would take
  // more than budget bytes.
  bool EncodeWithin(const TxbIndexKey& page, bool root, uint8_t* out, uint32_t budget) const;
  void WriteRaw(const TxbIndexKey& page, bool root);
  void LinkRight(uint32_t position, uint32_t right);
  TxbCDXFile* Cdx() const;

  bool directory_;
  uint8_t options_ = kCompact;
  TxbCdxCollation collation_ = TxbCdxCollation::kMachine;
  uint32_t changeCounter_ = 0;
  std::string collationName_;  // as read, kept for names this engine does not know
  uint8_t page_[kPageSize];
};

class TxbCDXFile : public TxbIndexFile {
 public:
  enum Kind : int { kCompoundFile = 1, kSingleFile = 2 };
  // Makes the key and FOR evaluators of a tag from its expressions; may
  // return null (the tag then yields no keys).
  using KeySourceFactory = std::function<std::unique_ptr<TxbIndexKeySource>(
      const std::string& keyExpression, const std::string& forExpression)>;

  struct Options {
    int kind = kCompoundFile;
    bool shared = false;
    bool writable = true;  // false: opened read-only, every change fails
    bool oemText = false;
    uint8_t collation = 1;  // for the directory of a new compound file
    KeySourceFactory keySources;
  };

  // Opens an existing file: a compact IDX or a compound file with its tags
  // in directory order. An empty file is no index: it fails as damaged.
  static std::unique_ptr<TxbCDXFile> Open(TxbIndexTableLink* table, const std::string& path, const Options& options);
  // Creates the file anew (a compound file gets its empty directory; an
  // IDX file gets its tag with CreateTag).
  static std::unique_ptr<TxbCDXFile> Create(TxbIndexTableLink* table, const std::string& path,
                                            const Options& options);
  ~TxbCDXFile() override;

  // Collation 1 MACHINE, 2 GENERAL, 3 RUSSIAN; anything else is MACHINE.
  // A compound file replaces a tag of the same name once the new one is
  // built, so an aborted build leaves the old tag in place.
  int CreateTag(const std::string& name, const std::string& keyExpression, const std::string& forExpression,
                bool ascending, bool unique, int collation, int kind = 0) override;
  int DeleteTag(const std::string& name) override;
  int64_t NewPage() override;
  void Reindex() override;
  void UpdateRecord(int32_t recordNumber, bool isNew) override;
  bool ChangedByOthers() override;
  bool NoticesOthersWrites() const override { return true; }
  void DiscardChanges() override;

  int Kind() const { return kind_; }
  TxbCDXTag* Directory() const { return directory_.get(); }
  TxbCDXTag* CdxTag(size_t i) const { return static_cast<TxbCDXTag*>(TagAt(i)); }
  bool OemText() const { return oemText_; }
  uint32_t ChangeCounter() const { return counter_; }
  // Upper bound on the entries a walk of this file's trees may visit.
  uint64_t WalkLimit();
  [[noreturn]] void RaiseCorrupt();

 private:
  friend class TxbCDXTag;
  TxbCDXFile(TxbIndexTableLink* table, std::unique_ptr<TxbFile> file, const Options& options);
  void Load();
  void InitEmpty();
  std::unique_ptr<TxbCDXTag> NewTag(uint32_t headerPosition);
  uint32_t ReadCounter();
  void RemoveFromDirectory(const std::string& nameKey, uint32_t headerPosition);
  void AddToDirectory(const std::string& nameKey, uint32_t headerPosition);
  std::string NameKey(const std::string& name) const;


  int kind_;
  KeySourceFactory keySources_;
  std::unique_ptr<TxbCDXTag> directory_;
  uint32_t counter_ = 0;
  bool opening_ = false;
};

}  // namespace kelmora
