#pragma once
// TxbHandler: a table file made navigable. Moves go in physical order or in
// the order of the active index tag, skip deleted records unless they are
// shown, and honour the filter, which is evaluated once per record into a
// bit set. Finds and locates, ranges on the active tag, a read-ahead window
// for physical scans, and index maintenance after every write.
//
// Index files: up to 129 open TxbIndexFile objects in slots (1-based), each
// built over IndexLink(); their tags take key sources from MakeKeySource.
// Every append and record write locks all of them first; when a lock cannot
// be had after its retries the write raises and nothing is written.
// Not thread-safe: one thread uses a handler at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/handler/index_files.h"
#include "engine/table/fox_file.h"
#include "engine/values/huge_set.h"
#include "indexes/index_key.h"

namespace kelmora {

class TxbDBFExpUserLink;
class TxbExpFastFilter;
class TxbExpHandler;
class TxbIndexFile;
class TxbIndexKeySource;
class TxbIndexLockGuard;
class TxbIndexTableLink;
class TxbIndexTag;

class TxbHandler : public TxbFoxFile {
 public:
  static constexpr int kMaxIndexFiles = 129;
  static constexpr int64_t kReadCacheBytes = 32768;

  // Opens the table and, unless openProductionIndex is false, its production
  // index (see OpenProductionIndex).
  TxbHandler(const std::string& fileName, bool shared, bool writable, const std::string& password = "",
             bool openProductionIndex = true);
  ~TxbHandler() override;

  // --- Finding and moving -------------------------------------------------
  // Seeks text in the active tag (exact or prefix by Exact(), soft seek by
  // SoftSeek()). Not found: the last record with end-of-file set, or with
  // soft seek the next greater key.
  virtual bool Find(std::string_view text);
  // Record of text in the named tag without moving the table or the tag;
  // 0 when not found, -1 when no open index file has the tag.
  virtual int32_t FindInTag(const std::string& tagName, std::string_view text);
  // Moves n records in the current order (0 re-reads the current one).
  virtual void Skip(int32_t n);
  virtual bool RecordVisible() { return true; }
  // Locks every open index file in slot order; on failure unlocks those
  // already locked, leaves last error 33 and returns false.
  virtual bool LockIndexes();
  void UnlockIndexes();
  // names: ";"-separated fields; values one per name. Tag-assisted when a
  // tag is active and some open tag's key is exactly those fields. A scan
  // reports kLocate; cancelled, the order and the record are those of before.
  bool Locate(std::string_view names, const std::vector<std::string>& values, bool partial, bool caseInsensitive);

  // --- Overrides ------------------------------------------------------------
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override;
  void WriteAt(int64_t offset, const void* buffer, int64_t count) override;
  // Raise "Error %s in Lock of %s" (code 33) when an index file cannot be
  // locked; the record is then not written.
  void AppendRecord() override;
  void WriteRecord(int32_t n) override;
  bool Notify(TxbNotify event, int32_t value) override;
  void GotoRecord(int32_t r) override;
  bool UsesIndexLockOffsets() const override { return files_[0] != nullptr; }

  // --- All-or-nothing changes --------------------------------------------------
  // One change of the table as the user sees it: the field values with
  // their memos, then the append or the record write. Opening one checks
  // that every open index file can be written and locks them all; from then
  // on every byte written to the table, the memo file and the index files is
  // kept (TxbUndoScope). Unless Commit is called, leaving the scope puts
  // every file back as it was, while the index locks are still held, and
  // then takes the handle back to what it held in memory at the start, so
  // that it stays usable. AppendRecord and WriteRecord open one of their
  // own; opened around them, a Change makes a group of writes one change.
  class Change {
   public:
    explicit Change(TxbHandler& table);
    ~Change();
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    void Commit();

   private:
    TxbHandler& table_;
    TxbUndoScope undo_;
    UndoPoint point_;
    std::unique_ptr<TxbIndexLockGuard> guard_;
    bool committed_ = false;
  };

  // Raises when the record in the buffer cannot go into every open index:
  // a tag's key or FOR expression that fails on it, or a tag that names
  // records past the end of the table (checked once per handle, since
  // the whole tag is read).
  void CheckRecordForIndexes();
  // Raises the index error of a tag entry that names record r past the end
  // of the table (a table cut short by another program): the tag no longer
  // describes the table and needs a reindex.
  [[noreturn]] void RaiseEntryPastEnd(const TxbIndexTag& tag, int32_t r);

  // --- Filter ----------------------------------------------------------------
  // Parses text (ExbTableExpression on a syntax error; ExbTableError when
  // the result is not logical) and marks every record that passes,
  // reporting kFilter. Cancelled (or failing) while marking, the filter is
  // off, as without one, and the record is the one of before.
  void SetFilter(std::string_view text, bool caseInsensitive, bool wildcards);
  void EnableFilter(bool on);
  void RefreshFilter();
  bool FilterEnabled() const { return filterEnabled_; }
  bool FilterActive() const { return filterActive_; }
  const std::string& FilterText() const { return filterText_; }
  // The filter result for record r (false without a filter).
  bool FilterBit(int32_t r) const { return filterSet_ && filterSet_->Test(r); }
  // The filter's marks, for copying whole (null before the first filter).
  const TxbHugeSet* FilterSet() const { return filterSet_.get(); }
  // Counts the filter's builds, so that a reader of FilterHidesDeleted can
  // tell one build from the next.
  uint64_t FilterBuilds() const { return filterBuilds_; }
  // True while the marks leave out every deleted record: the last build
  // passed over them in place, with deleted records hidden, and nothing has
  // been written through this handle since. The marks then say by
  // themselves which records a view without deleted records shows.
  bool FilterHidesDeleted() const { return filterHidesDeleted_; }

  // --- Positions in the active tag -----------------------------------------
  // What the tag holds, in its own order: ranges, deleted records and the
  // filter are the caller's business (GotoTagKeyNumber reads the entry's
  // record even when a move would skip it). 0 without an active tag.
  int64_t TagKeyCount();
  // 1-based position of the current record's entry; 0 at either end.
  int64_t TagKeyNumber();
  // Reads the record of the k-th entry; BOF (k < 1) or EOF (beyond the
  // last) with a blank buffer as after a move off either end.
  void GotoTagKeyNumber(int64_t k);

  // --- A second cursor -------------------------------------------------------
  // A read-only handle on the same table, for reading rows while this
  // handle edits: opened shared with the same password, the same index
  // files (read-only) and lock scheme, the same tag active and the same
  // deleted-record setting. It never locks: reading takes no locks here,
  // and its files cannot be written. It sees this handle's committed writes
  // on its next move, as any other process would. On a table this handle
  // holds exclusively it is let past the lock (TxbHolderReadScope) and
  // sees what this handle has flushed.
  std::unique_ptr<TxbHandler> OpenReader() const;

  // --- Ranges on the active tag ------------------------------------------
  bool SetRange(std::string_view low, std::string_view high, uint8_t lowOption = 0, uint8_t highOption = 0,
                uint8_t partialHigh = 0);
  void ClearRange();

  // --- Read cache -------------------------------------------------------------
  void SetReadCacheAllowed(bool on);
  void SetReadCache(bool on);
  bool ReadCacheActive() const { return cacheActive_; }

  // --- Index files --------------------------------------------------------
  // Puts an open index file into the first empty slot; the slot number, or
  // -1 (the file freed) when all slots are taken.
  int AddIndexFile(std::unique_ptr<TxbIndexFile> file);
  TxbIndexFile* IndexFile(int slot) const;
  int IndexFileCount() const;
  void CloseAllIndexes();
  // Makes the named tag active (empty name: physical order) and returns the
  // slot of its file (0 for physical order). Unknown names raise "Cannot
  // find index tag %s".
  int SetOrder(const std::string& tagName, bool keepPosition);
  TxbIndexTag* ActiveTag() const { return activeTag_; }
  const std::string& ActiveTagName() const { return activeTagName_; }
  // What index files are built over.
  TxbIndexTableLink* IndexLink() const { return indexLink_.get(); }
  // Key and FOR expressions of a tag over this table.
  std::unique_ptr<TxbIndexKeySource> MakeKeySource(const std::string& keyExpression,
                                                   const std::string& forExpression);
  // "NAME;CITY;": the fields the tag's key expression reads.
  std::string ListKeyFields(const TxbIndexTag& tag);
  TxbDBFExpUserLink& ExpLink() const { return *expLink_; }

  // --- The table's index files (index_files.cpp) ---------------------------
  // Opens the production index when the table has one beside it; a missing
  // file only sets ProductionIndexMissing(). Called by the constructor
  // unless it was asked not to.
  void OpenProductionIndex();
  // Full path of an index file name: the table's directory in front of a
  // bare name, ".CDX" added when there is no extension, an existing file
  // found ignoring case.
  std::string IndexPath(const std::string& fileName) const;
  // The index file a name given by a user stands for, as OpenIndex and
  // CreateIndex take it:
  // - no name: the production index ("" when the table's family has none);
  // - a name without extension: an existing index file of that name (any
  //   case, of a kind the table can use, the last used single-order kind
  //   first), else the production index when it is the table's name, else
  //   a new file of the family's single-order kind (IDX for FoxPro tables,
  //   NDX for dBase ones, or the single-order kind last used);
  // - a compound extension: the production index when that is the table's
  //   name, and on Visual FoxPro and dBase IV tables whatever the name;
  // - any other name: that file (IndexPath).
  // Visual FoxPro tables use CDX, IDX and NTX files, dBase IV tables MDX,
  // NDX and NTX files; another kind, or an unknown extension, raises.
  std::string ResolveIndexFile(const std::string& fileName) const;
  // The production index file of the table, flagged or by its family ("" for none).
  std::string ProductionIndexFile() const;
  // 0 opened; -1 empty name, already open or no free slot (with raise set,
  // "Index file %s already open" and error 4 are raised instead); raises
  // 2112 for a file that is no index of its kind, 2 when it does not exist,
  // and the errors of ResolveIndexFile for names of the wrong kind.
  int OpenIndex(const std::string& fileName, bool raise = false);
  // Names separated by blanks, commas or semicolons; double quotes delimit
  // a name. The first non-zero OpenIndex result, 1 for an empty list.
  int OpenIndexList(const std::string& list, const std::string& tagName);
  // 0 closed, 1 when not open. A name without extension is found as
  // ResolveIndexFile finds it.
  int CloseIndex(const std::string& fileName);
  // 0 when the file is gone (or emptied), 1 otherwise. A name without
  // extension is found as ResolveIndexFile finds it.
  int DeleteIndexFile(const std::string& fileName);
  // The file CloseIndex and DeleteIndexFile take for a name.
  std::string ExistingIndexPath(const std::string& fileName) const;
  // 0 deleted, -1 the tag's file refused, 1 no open file has the tag.
  int DeleteTag(const std::string& tagName);
  // Builds a tag in the file ResolveIndexFile names (the production index
  // for an empty name). The key and FOR texts are parsed first; an existing tag
  // of that name with another expression raises "Tag %s with expression %s
  // already exists" unless replace is set. The file stays open (opened
  // when it was not). order: 0 ascending, 1 descending (7/8 as 0/1).
  int CreateIndex(const std::string& fileName, const std::string& tagName, int collation, int order,
                  bool duplicates, const std::string& forExpression, const std::string& keyExpression,
                  bool replace = false);
  // n-th tag (1-based) through the slots and each file's tags.
  TxbIndexTag* TagByNumber(int n) const;
  int TagCount() const;
  uint8_t TagOption(int n) const;
  uint8_t ActiveTagOption() const;
  uint8_t CurrentTagOption() const;
  // kind: TxbIndexKind value; collation in/out (1 MACHINE, 2 GENERAL, 3 RUSSIAN).
  void ChooseCollation(TxbIndexKind& kind, int& collation) const;
  // Slot of the open index file at path (0 when not open).
  int FindIndexSlot(const std::string& path) const;
  // Why the index file in slot cannot be written (empty when it can): a tag
  // whose key or FOR expression this engine cannot parse. Such a file is
  // never changed; record writes and maintenance are refused while it is open.
  const std::string& IndexReadOnlyReason(int slot) const;
  // Raises the first read-only reason of the open index files, if any.
  void RequireWritableIndexes() const;
  // How many of the table's last records each tag is checked for when its
  // file is opened. A crash loses at most the keys of the append each
  // writing process was making, so a few cover several processes sharing
  // the table; seeking them costs a few page reads per tag, where finding
  // the highest record a tag holds would mean walking the whole tag.
  static constexpr int32_t kTailChecked = 8;
  // What those checks found since the table was opened. A table open for
  // writing in exclusive use adds the missing keys at once (repaired) unless
  // the file is read-only; otherwise the gaps are only listed, for the
  // caller to report.
  const std::vector<TxbTagGap>& TagGaps() const { return tagGaps_; }

  // --- Maintenance (maintenance.cpp) ---------------------------------------
  // Each rewrites into new files beside the old ones and puts them in place
  // only when complete, so an error or an abort from the progress callback
  // leaves the old table and indexes as they were, and a crash while they
  // are put in place is finished by the next open. Exclusive use only.
  void Reindex();
  void Pack();
  void Zap();
  virtual void ChangePassword(const std::string& password);
  // The table, its memo and the open index files named after it, all or
  // none; raises error 183 when any of the new names is taken.
  bool Rename(const std::string& newName) override;

  // --- Changes by other processes ----------------------------------------------
  // Whether another process changed the table or one of its open index files
  // since the last call (or since the open): reads the header (record count,
  // date and write stamp) and the index files' change counters, a few small
  // reads in all. Writes through this handle do not count. The handle takes
  // the new record count and index trees on the way, and observers hear
  // kChangedElsewhere. A table in exclusive use never changes elsewhere.
  // Programs that leave the header as it is when they rewrite a record of an
  // unindexed table cannot be seen this way.
  bool CheckExternalChange();

  // --- Lock scheme ---------------------------------------------------------------
  // Unless the caller chooses one, the table locks as the other programs
  // that use its kind of index do (AutomaticLockScheme), and follows along
  // as index files are opened and closed. A scheme set here is the caller's
  // choice and stays until UseAutomaticLockScheme.
  void SetLockScheme(TxbLockProtocol scheme) override;
  void UseAutomaticLockScheme();
  bool LockSchemeChosen() const { return lockSchemeChosen_; }
  // By the first open index file of a known format: NTX the Clipper scheme,
  // CDX and IDX the FoxPro scheme, MDX and NDX the dBase IV scheme. With
  // none open, by the production index the header names, else by version:
  // FoxBASE, FoxPro and Visual FoxPro tables FoxPro, the dBase IV family
  // and level 7 dBase IV, and dBase III tables (0x03, 0x83) Clipper.
  TxbLockProtocol AutomaticLockScheme() const;

  // --- Flags -------------------------------------------------------------------
  bool LastFind() const { return lastFind_; }
  bool SoftSeek() const { return softSeek_; }
  void SetSoftSeek(bool on) { softSeek_ = on; }
  bool FoundPosition() const { return foundPosition_; }
  bool PositionChanged() const { return positionChanged_; }

  // For the index link: the record as it was before this write, and the
  // swap of that image into the record buffer while old keys are computed.
  const uint8_t* PreEditImage() const;
  void UsePreEditBuffer(bool on);

 private:
  std::vector<TxbIndexFile*> OpenFiles() const;
  // The index files locked for one search under the Clipper scheme, whose
  // programs hold the index lock while they read it; released however the
  // search ends, a failed seek included. Other schemes search unlocked, and
  // so does a table held alone: its index files are opened as it is, and
  // no other program can write them.
  class SearchLock {
   public:
    explicit SearchLock(TxbHandler& table)
        : table_(table),
          wanted_(table.LockScheme() == TxbLockProtocol::ClipLock && table.IsShared()),
          held_(wanted_ && table.LockIndexes()) {}
    ~SearchLock() {
      if (held_) table_.UnlockIndexes();
    }
    SearchLock(const SearchLock&) = delete;
    SearchLock& operator=(const SearchLock&) = delete;
    // Another process holds an index: the search cannot be made now.
    bool Refused() const { return wanted_ && !held_; }

   private:
    TxbHandler& table_;
    bool wanted_;
    bool held_;
  };
  // Cancelled or failed, the filter is off (never half built).
  void BuildFilterSet();
  // BuildFilterSet's pass in record order (no tag, no filter in force).
  void ScanFilterInPlace();
  bool LocateFrom(std::string_view names, const std::vector<std::string>& values, bool partial, bool caseInsensitive);
  bool EvaluateFilter();
  // The active tag's current key equals text made into a key (or, with
  // exact off, begins with it).
  bool KeyMatches(std::string_view text);
  int32_t SearchFilterSet(int32_t from, bool upward) const;
  void ReadPhysical(int32_t r) { TxbFoxFile::GotoRecord(r); }
  bool Hidden() { return (IsDeleted() && !ShowDeleted()) || !RecordVisible(); }
  void DropWindow() { windowStart_ = windowEnd_ = -1; }
  void SeeHeader(const uint8_t* image);
  void RefreshActiveTagIfChanged();
  // RefreshIfChanged on an open index file, remembering a change for CheckExternalChange.
  void RefreshIndexIfChanged(TxbIndexFile& file);

  // index_files.cpp / maintenance.cpp
  std::unique_ptr<TxbIndexFile> MakeIndexFile(const std::string& path, bool create);
  // upperExtension in the case style of the table's own extension.
  std::string CompanionExtension(const char* upperExtension) const;
  // The kinds of index file this table can use, in the order a name without
  // extension tries them.
  std::vector<TxbIndexKind> UsableIndexKinds() const;
  // MakeIndexFile with the failures sorted: what the system refused (access,
  // open-file limits, I/O) and running out of memory are raised as they are;
  // anything else means the file's contents are not an index we can read.
  std::unique_ptr<TxbIndexFile> OpenExistingIndexFile(const std::string& path);
  std::string ReadOnlyReasonOf(TxbIndexFile& file);
  // The check of kTailChecked for the file in slot (see TagGaps).
  void CheckTagTails(int slot);
  void ReloadAfterSwap(const std::string& password);
  // Takes AutomaticLockScheme unless the caller chose a scheme.
  void FollowIndexDialect();
  void ApplyLockScheme(TxbLockProtocol scheme);
  // Error 5 with sharedContext on a shared table, with the write context on
  // one opened for reading.
  void RequireExclusiveWrites(int sharedContext);
  enum RewriteMode : int { kRewritePack = 1, kRewriteZap = 2, kRewritePassword = 3 };
  void RewriteTable(int mode, const std::string& newPassword);

  std::array<std::unique_ptr<TxbIndexFile>, kMaxIndexFiles> files_;
  std::array<std::string, kMaxIndexFiles> readOnly_;
  std::vector<TxbTagGap> tagGaps_;
  TxbIndexTag* activeTag_ = nullptr;
  std::string activeTagName_, activeFileName_;
  std::unique_ptr<TxbIndexTableLink> indexLink_;
  std::unique_ptr<TxbDBFExpUserLink> expLink_;

  bool lockSchemeChosen_ = false;
  bool lastFind_ = false, softSeek_ = false, foundPosition_ = false, positionChanged_ = false;
  // Find's search key and the key it checks the record found against.
  TxbIndexKeyData findKey_{256};
  TxbVariant matchKey_{256};

  std::unique_ptr<TxbHugeSet> filterSet_;
  std::unique_ptr<TxbExpHandler> filterHandler_;
  // The filter's expression for pass or fail without the tree, when it is
  // of that kind; null otherwise. Made whenever the expression is parsed.
  std::unique_ptr<TxbExpFastFilter> fastFilter_;
  std::string filterText_;
  bool filterParsed_ = false;  // filterText_ is what the handler holds
  bool filterEnabled_ = false, filterActive_ = false;
  bool filterHidesDeleted_ = false;
  uint64_t filterBuilds_ = 0;

  bool cacheAllowed_ = true, cacheActive_ = false;
  std::vector<uint8_t> cache_;
  int64_t windowStart_ = -1, windowEnd_ = -1;
  // The header as this handle last read or wrote it; a read that differs
  // shows another process's write.
  uint8_t seenHeader_[32] = {};
  bool changedElsewhere_ = false;  // seen since the last CheckExternalChange

  std::vector<uint8_t> preEditKeep_;
  bool preEditOn_ = false;
  // Set while a record is written over one other than the record last read:
  // its old contents, read from the file.
  std::vector<uint8_t> oldImage_;
  bool useOldImage_ = false;
  bool tagsChecked_ = false;  // every tag's entries were seen to lie within the table
};

}  // namespace kelmora
