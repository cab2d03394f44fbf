#pragma once
// TxbDbfFile: one DBF table file. Keeps the header and field descriptors in
// memory, reads and writes whole records with the locks of the lock scheme,
// and keeps the header's record count, date and write stamp current.
//
// DBF header, 32 bytes, integers little-endian.
//   OFFSET  SIZE  FIELD
//      0      1   version byte
//      1      3   date of last update: year - 1900, month, day
//      4      4   record count (never trusted on open: the file size decides)
//      8      2   header length (header + descriptors + terminator)
//     10      2   record length (deletion flag + fields)
//     15      1   encryption flag
//     16      4   write stamp (non-VFP): ((h*64+m)*64+s)*1024+ms at the last header write
//     28      1   table flags: 1 production index, 2 memo (VFP), 4 database container
//     29      1   language driver
// Field descriptors follow at 32, 32 bytes each (48 bytes from offset 68 in
// dBase level 7 tables); VFP tables end the header with a 263-byte backlink.
// Not thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/file/file.h"
#include "engine/file/lock_scheme.h"
#include "engine/table/dbf_version.h"
#include "engine/table/table_observer.h"

namespace kelmora {

class TxbMemo;

// Events passed to Notify.
enum class TxbNotify : uint8_t {
  kBlanked = 0, kOpened = 2, kBeforeRead = 4, kBeforeWrite = 5, kAfterRead = 6, kAfterWrite = 7, kAfterFlush = 8
};

// What a table is doing. Browse is the state of normal use; while an index
// is built every record must be seen (visibility callbacks are not asked and
// the dataset layer refuses its own work), and while the password changes a
// read does not return the table to browse.
enum class TxbTableState : uint8_t { kBrowse = 1, kBuildingIndex = 4, kChangingPassword = 5 };

// Movement codes of GotoRecord.
inline constexpr int32_t kGoNext = -1, kGoPrior = -2, kGoFirst = -3, kGoLast = -4, kGoCurrent = -5;

inline constexpr size_t kDescriptorSize = 32;
inline constexpr size_t kBacklinkSize = 263;

class TxbDbfFile : public TxbFile {
 public:
  // Opens and decodes the table. With full set it also checks an encrypted
  // table's password against the record length, converts OEM field names
  // and settles the code page (from the language driver, else from the data).
  // Throws ExbTableError (1001 for a header it cannot trust, I/O errors) or
  // ExbTableEncryption.
  TxbDbfFile(const std::string& fileName, bool shared, bool writable, const std::string& password = "",
             bool full = true);
  ~TxbDbfFile() override;

  // Record operations. REQUIRES for writes: the table is writable.
  virtual void AppendRecord();
  virtual bool Notify(TxbNotify event, int32_t value) {
    if (event == TxbNotify::kAfterRead || event == TxbNotify::kAfterWrite) {
      modified_ = false;
      if (state_ != TxbTableState::kChangingPassword) state_ = TxbTableState::kBrowse;
    }
    return true;
  }
  virtual void GotoRecord(int32_t n) {
    // A scan reading records in place: the next one is the next slot of the
    // block, and nothing else is due (no decryption, no saved copy).
    const int32_t next = recNo_ + 1;
    if (n == kGoNext && record_ != ownRecord_ && next < raFirst_ + raCount_ && next <= recordCount_ && !eof_) {
      bof_ = false;
      Notify(TxbNotify::kBeforeRead, next);
      record_ += recordLength_;
      recNo_ = next;
      Notify(TxbNotify::kAfterRead, next);
      return;
    }
    MoveTo(n);
  }
  virtual bool LockAppend();
  virtual bool LockFile();
  virtual bool LockAll();
  virtual bool UnlockFile();
  virtual bool LockRecord(int32_t r);
  virtual void WriteRecord(int32_t n);
  virtual void SetLockScheme(TxbLockProtocol scheme);
  virtual bool UsesIndexLockOffsets() const { return false; }

  void Flush() override;
  bool Rename(const std::string& newName) override;

  // Observers of this table's changes (see table_observer.h). Adding one
  // twice adds it once; removing one that is not there does nothing.
  void AddObserver(TxbTableObserver* observer);
  void RemoveObserver(TxbTableObserver* observer);
  // Tells every observer registered now (one that removes another during
  // the round still sees it skipped).
  void TellObservers(TxbTableChange what, int32_t record);
  // The files a rename to newName moves: (path now, path after), the table
  // first, then its memo when there is one.
  std::vector<std::pair<std::string, std::string>> RenameMoves(const std::string& newName) const;
  // Goes on with the table under newPath, where the caller moved it and
  // its memo (as RenameMoves lists them).
  void FollowRename(const std::string& newPath, const std::string& password);
  bool Close() override;

  bool IsDeleted() const { return record_[0] == '*'; }
  // After a new file was put in this table's place (pack, zap, password
  // change): opens the file at the same path again, reads its header and
  // descriptors with password, and drops the memo object so that its next
  // use opens the memo file that is there now.
  void ReopenReplaced(const std::string& password);
  void ReReadHeader();
  void WriteHeader();

  // What this object holds in memory of its files, taken before a change
  // that must be all or nothing and taken back when the files were put back
  // as they were. The memo object is dropped on the way back: its next use
  // reads the memo file as it is now.
  struct UndoPoint {
    std::vector<uint8_t> header, record, saved, changeFlags;
    int32_t recordCount = 0, recNo = 0;
    uint32_t writeStamp = 0;
    bool headerDirty = false, modified = false, eof = false, bof = true;
  };
  UndoPoint MarkUndoPoint();
  void ReturnToUndoPoint(const UndoPoint& point);

  // The memo object, created on first call; null when the table has none.
  TxbMemo* GetMemo();
  // The memo object when it exists already (null otherwise).
  TxbMemo* OpenedMemo() const { return memo_.get(); }
  void ReadMemoHeaderArea(uint8_t* buffer480);
  void WriteMemoHeaderArea(const uint8_t* buffer480);

  uint8_t LanguageDriver() const { return header_[29]; }
  int CodePage() const { return codePage_; }  // held code page (0: none)
  bool IsOem() const { return isOem_; }
  void SetLanguageDriver(uint8_t id);
  void SetCodePage(int codePage);
  void SetTableCodePage(int codePage);
  void SetIndexKindFor(const std::string& fileName);
  void SetProductionIndexFlag(bool on);

  bool IsVfp() const { return IsVfpVersion(version_); }
  bool IsFoxFamily() const { return IsFoxFamilyVersion(version_); }
  bool IsDbase4Family() const { return IsDbase4FamilyVersion(version_); }
  bool IsDbaseLevel7() const { return IsDbaseLevel7Version(version_); }
  bool IsContainerMember() const { return containerMember_; }
  bool IsEncrypted() const { return encrypted_; }

  void RenameField(int fieldNumber, const std::string& newName);
  void WriteFieldDefinitions();

  // Header and layout.
  uint8_t Version() const { return version_; }  // as read from the file
  const uint8_t* HeaderImage() const { return header_; }
  int32_t RecordCount() const { return recordCount_; }
  int32_t HeaderLength() const { return headerLength_; }
  int32_t RecordLength() const { return recordLength_; }
  // Record n will be read soon: its bytes are brought toward the cache
  // where the file is mapped (see TxbFile::Prefetch).
  void PrefetchRecord(int32_t n) const {
    if (n >= 1 && n <= recordCount_) Prefetch(RecordOffset(n), recordLength_);
  }
  int FieldCount() const { return fieldCount_; }
  // In-memory descriptor of field n (1-based): 32 bytes, offset at 12..15,
  // field number at 26..27. REQUIRES: 1 <= n <= FieldCount().
  const uint8_t* Descriptor(int n) const { return &descriptors_[(n - 1) * kDescriptorSize]; }
  // Only the name bytes may be changed through this: offsets and lengths
  // are cached when the table opens.
  uint8_t* MutableDescriptor(int n) { return &descriptors_[(n - 1) * kDescriptorSize]; }
  // Offset, full length, type letter and decimals of field n from the cache
  // (hot accessors).
  // REQUIRES: 1 <= n <= FieldCount().
  struct FieldSlot {
    uint32_t offset = 0, length = 0;
    char type = 0;
    uint8_t decimals = 0;
    bool textNumber = false;  // N or F of 1..16 bytes: the inline number decoder's shape
    uint16_t numberDot = 0;   // NumberDotMask(decimals) for such fields
    // Bits in the VFP _NullFlags field (-1: none): the null bit of a
    // nullable field, and the length bit of a V or Q field (set when the
    // value is shorter than the field and its last byte holds the length).
    int16_t nullBit = -1, lengthBit = -1;
  };
  const FieldSlot& Slot(int n) const { return fieldSlots_[static_cast<size_t>(n)]; }
  uint32_t CachedOffset(int n) const { return Slot(n).offset; }
  uint32_t CachedLength(int n) const { return Slot(n).length; }
  char CachedType(int n) const { return Slot(n).type; }
  // Field number of the VFP _NullFlags field (0: none).
  int NullFlagsField() const { return nullFlagsField_; }
  // A field the writer keeps for itself (VFP's _NullFlags): part of the
  // record layout, but no column of the table for the user.
  bool IsSystemField(int n) const {
    return IsVfp() && n >= 1 && n <= fieldCount_ && (Descriptor(n)[11] == '0' || (Descriptor(n)[18] & 0x01));
  }
  const std::vector<uint8_t>& Backlink() const { return backlink_; }
  uint32_t WriteStamp() const { return writeStamp_; }
  bool HasMemoFlag() const { return header_[28] & 0x02; }

  // Record buffers: RecordLength() bytes each (the current one is followed
  // by 0x1A and has kFieldDecodeSlack readable bytes on either side, so the
  // field decoders may read whole words). The change flags have
  // FieldCount() + 1 entries, 0 = deletion flag.
  // During a read-ahead scan of a read-only table the current record is
  // read where it lies in the scan's block; the mutable accessor first copies
  // it into the table's own buffer, so changes never reach the block.
  uint8_t* RecordBuffer() {
    if (record_ != ownRecord_) KeepOwnRecord();
    return record_;
  }
  const uint8_t* RecordBuffer() const { return record_; }
  const uint8_t* SavedBuffer() const { return IsWritable() ? saved_.data() : record_; }
  std::vector<uint8_t>& ChangeFlags() { return changeFlags_; }

  int32_t RecNo() const { return recNo_; }
  bool IsEof() const { return eof_; }
  bool IsBof() const { return bof_; }
  void SetEof(bool on) { eof_ = on; }
  void SetBof(bool on) { bof_ = on; }
  void SetRecNo(int32_t n) { recNo_ = n; }

  // Memo and production index files beside the table.
  TxbMemoKind MemoKind() const { return memoKind_; }
  const std::string& MemoPath() const { return memoPath_; }
  bool MemoMissing() const { return memoMissing_; }
  TxbIndexKind ProductionIndexKind() const { return indexKind_; }
  const std::string& ProductionIndexPath() const { return indexPath_; }
  const std::string& ProductionIndexName() const { return indexName_; }
  bool ProductionIndexMissing() const { return indexMissing_; }
  bool HasProductionIndexFlag() const { return header_[28] & 0x01; }

  const std::string& ReadPassword() const { return readPassword_; }
  const std::string& WritePassword() const { return writePassword_; }
  TxbLockProtocol LockScheme() const { return lockScheme_; }
  const TxbLockConstants& LockConstants() const { return lockConstants_; }

  bool IsModified() const { return modified_; }
  void SetModified(bool on) { modified_ = on; }
  bool ShowDeleted() const { return showDeleted_; }
  void SetShowDeleted(bool on) { showDeleted_ = on; }
  bool Exact() const { return exact_; }
  void SetExact(bool on) { exact_ = on; }
  bool AutoFlush() const { return autoFlush_; }
  void SetAutoFlush(bool on) { autoFlush_ = on; }
  bool HoldsWholeFileLock() const { return wholeFileLock_; }
  TxbTableState State() const { return state_; }
  void SetState(TxbTableState state) { state_ = state; }
  void MarkHeaderDirty() { headerDirty_ = true; }

  // Read-ahead for scans: record reads are served from blocks of about
  // 4 MiB. Writes through this handle drop the block; writes by other
  // processes are seen only when the next block is read, so it is meant for
  // one pass over the table (dump, export, code page work). A read-only
  // handle reads the next block on a thread of its own while the current
  // one is decoded, so the next block is read a little earlier.
  void SetReadAhead(bool on);
  bool ReadAhead() const { return readAheadOn_; }
  // A read-only pass over a writable table (a filter build): with read-ahead
  // on, records are read where they lie in the block and no saved copy is
  // kept, as on a read-only handle. Turned off, the current record is this
  // handle's own again and its saved copy matches it. A write in between
  // still works: the first mutable access copies the record out.
  void SetScanInPlace(bool on);

  // byte i of a block becomes byte i XOR ((i mod 256) OR P[i mod L]);
  // its own inverse. Empty password: unchanged.
  static void Scramble(uint8_t* bytes, size_t n, const std::string& password);

 protected:
  // Record n's offset in the file.
  int64_t RecordOffset(int32_t n) const {
    return static_cast<int64_t>(headerLength_) + static_cast<int64_t>(recordLength_) * (n - 1);
  }

 private:
  void MoveTo(int32_t n);  // every move but the inline step within the read-ahead block
  void ReadStructure();
  void CompleteOpen();
  void DetectCodePage();
  int CodePageOfCpgFile() const;  // 0 when there is no .cpg beside the table or it names no known page
  int DetectFromRecords(bool strict);
  void WriteRecordBytes(int32_t n, bool withEofMarker);
  bool TableLock(int64_t offset, int64_t length);
  // The record length, field lengths and header length agree.
  bool StructureAddsUp(const TxbVersionInfo& info);
  void ComputeOffsets();
  bool ReadRecordBytes(int32_t n);
  void DropReadAhead();
  void KeepOwnRecord();
  void AssignAutoIncrement();  // the + fields of a dBase level 7 table, on append

  uint8_t header_[32] = {};
  uint8_t version_ = 0;
  bool headerDirty_ = false;
  int32_t recordCount_ = 0;
  int32_t headerLength_ = 0;
  int32_t recordLength_ = 0;
  int fieldCount_ = 0;
  std::vector<uint8_t> descriptors_;
  std::vector<FieldSlot> fieldSlots_;  // by field number, [0] unused
  int nullFlagsField_ = 0;
  std::vector<uint8_t> backlink_;
  std::vector<std::pair<int, int64_t>> autoIncrement_;  // + fields: number, file offset of the next value
  int64_t backlinkOffset_ = 0;
  bool containerMember_ = false;
  int codePage_ = 0;
  bool isOem_ = false;

  TxbIndexKind indexKind_ = TxbIndexKind::kNone;
  std::string indexPath_, indexName_;
  bool indexMissing_ = false;
  TxbMemoKind memoKind_ = TxbMemoKind::kNone;
  std::string memoPath_;
  bool memoMissing_ = false;
  std::unique_ptr<TxbMemo> memo_;

  int32_t recNo_ = 0;
  bool eof_ = false, bof_ = true;
  uint32_t writeStamp_ = 0;
  bool modified_ = false, showDeleted_ = true, exact_ = false, autoFlush_ = false;
  bool encrypted_ = false, wholeFileLock_ = false;
  std::string readPassword_, writePassword_;
  TxbTableState state_ = TxbTableState::kBrowse;

  std::vector<uint8_t> recordStore_, saved_, scratch_, changeFlags_;
  std::vector<TxbTableObserver*> observers_;
  uint8_t* ownRecord_ = nullptr;  // the record buffer inside recordStore_
  uint8_t* record_ = nullptr;     // the current record: ownRecord_ or in the read-ahead block
  TxbLockProtocol lockScheme_ = TxbLockProtocol::Default;
  TxbLockConstants lockConstants_;

  bool readAheadOn_ = false;
  bool scanInPlace_ = false;
  std::vector<uint8_t> readAhead_;
  int32_t raFirst_ = 0, raCount_ = 0;
  class Prefetcher;
  std::unique_ptr<Prefetcher> prefetcher_;  // reads the block after this one (read-only handles)
};

// First byte of a table file, or 0 when it cannot be opened or read.
uint8_t ReadVersionByte(const std::string& fileName);

}  // namespace kelmora
