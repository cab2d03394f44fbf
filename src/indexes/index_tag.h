#pragma once
// TxbIndexTag: one index order, the format-independent B+ tree engine.
// Interior entries are separators: the highest key of the child subtree.
// Only the pages on the path from the root to the current leaf are held in
// memory; a format subclass turns values into key bytes (EncodeKey), reads
// and writes single pages and its header, and allocates pages through its
// TxbIndexFile. Everything else lives here: search, seek, navigation with
// scopes and BOF/EOF, insertion with page splits (the root never moves),
// deletion, following record changes, builds through the sorter.
//
// Page pointers come from a file and are not trusted: a child outside the
// file (ReadPage fails), a child that is already on the path, two neighbour
// entries naming one page, or a tree deeper than kMaxDepth end the walk with
// "Index file %s had errors on open; unknown index format".

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "indexes/index_key.h"
#include "indexes/index_link.h"
#include "indexes/kept_pages.h"

namespace kelmora {

class TxbIndexFile;
class TxbSort;

class TxbIndexTag {
 public:
  static constexpr int kMaxDepth = 32;
  static constexpr int32_t kAnyRecord = -1;
  static constexpr int32_t kAfterEqual = INT32_MAX;  // search past equal keys

  enum Move : int { kNext = -1, kPrevious = -2, kFirst = -3, kLast = -4, kCurrent = -5 };

  explicit TxbIndexTag(TxbIndexFile* file);
  virtual ~TxbIndexTag();
  TxbIndexTag(const TxbIndexTag&) = delete;
  TxbIndexTag& operator=(const TxbIndexTag&) = delete;

  // --- Format operations ---------------------------------------------
  // Turns a value into key bytes in place and cuts them to the key length
  // (an expression may yield a longer text than the trial evaluation did).
  // forSearch drops trailing blanks of character keys.
  void MakeKey(TxbVariant& value, bool forSearch);
  // Sets up a new tag from the key source: type and length by a trial
  // evaluation, header, then a build from the table. Returns 0.
  virtual int Define(const std::string& name, const std::string& keyExpression, const std::string& forExpression,
                     bool ascending, bool unique);
  // Inserts one key (value and record number); false when the tag has no
  // root or a unique tag already holds the value.
  virtual bool AddKey(const TxbIndexKeyData& entry);
  virtual uint32_t RootPage() { return rootPage_; }
  // Fills page (entries, kind) from the file; false when the position lies
  // outside the file or the bytes there are no page of this tag.
  virtual bool ReadPage(uint32_t position, TxbIndexKey& page) { return false; }
  // Writes one page holding at most MaxItems() entries.
  virtual void WritePage(TxbIndexKey& page) {}
  virtual void ReadHeader() {}
  virtual void WriteHeader() { headerDirty_ = false; }
  virtual void PrepareKeyExpression() {}
  virtual void PrepareForExpression() {}
  virtual bool EvaluateKey(TxbVariant& out);
  virtual bool EvaluateFor();

  // --- Searching and moving ------------------------------------------
  // Record number of the key found, or 0. entry.recordNumber <= 0 finds
  // any record with the key; a record number finds that record's entry.
  int32_t Seek(const TxbIndexKeyData& entry);
  // Seek on a fresh tree with exact matching, leaving this tag untouched.
  int32_t ProbeSeek(const TxbIndexKeyData& entry);
  // One of the Move values; record number of the new current entry, 0 at
  // BOF or EOF.
  int32_t Move(int how);
  int32_t SyncToRecord(int32_t recordNumber);
  // Bounds are made into keys here; null = no bound. True when the scope
  // changed (the tag then moves to its first entry).
  bool SetScope(const TxbVariant* low, uint8_t lowOption, const TxbVariant* high, uint8_t highOption, bool partialHigh);
  bool HasScope() const { return low_.length() > 0 || high_.length() > 0; }
  bool ClearScope() { return SetScope(nullptr, 0, nullptr, 0, false); }

  // --- Positions in the tag --------------------------------------------
  // A grid over a tag asks how many rows it has and which entry a row is.
  // All of this counts what the tag holds in its own order: scopes, deleted
  // records and filters are the caller's business.
  //
  // Number of entries. The first call walks the tree once (every page
  // read) and notes how many entries lie beneath each interior entry; later
  // calls answer from those notes until the tag changes, here or (for
  // formats whose header carries a change counter) in another process.
  int64_t KeyCount();
  // 1-based position of the current entry in navigation order; 0 without a
  // current entry. Exact while the notes of KeyCount are current; when they
  // are not and the tag held more than kExactKeyLimit entries at the last
  // count, estimated from the pages on the current path (KeyFraction)
  // instead of walking the whole tag again.
  int64_t KeyNumber();
  // Makes the k-th entry (1-based, navigation order) current and returns
  // its record number; 0 with BOF or EOF set when k lies outside the tag.
  // Exact or estimated as KeyNumber is; either way the entry reached is a
  // real entry, so moves from it reach its true neighbours.
  int32_t GotoKeyNumber(int64_t k);
  // Where the current entry lies in navigation order, 0 <= f < 1, from the
  // positions on the path: at each level its place among the page's
  // entries, as if every subtree held as many entries as its neighbours.
  // Costs only the pages already on the path. -1 without a current entry.
  double KeyFraction();
  // Descends to the entry at fraction f (clamped to [0, 1]) by the same
  // estimate and makes it current; its record number, 0 for an empty tag.
  int32_t GotoFraction(double f);
  static constexpr int64_t kExactKeyLimit = 1000000;

  // --- Changes ---------------------------------------------------------
  // Follows the current record's old and new key and FOR membership.
  bool UpdateRecord(int32_t recordNumber, bool isNew);
  // Removes the entry at the current position.
  void DeleteCurrent();

  // --- Tree lifetime ---------------------------------------------------
  // 2: reload the root; 1: position on the table's current record; 0: first entry.
  void Reset(int mode);
  // Writes dirty pages (splitting them as needed), the header when dirty,
  // and frees the tree.
  void Release();
  // After another process wrote: drops the tree unwritten and finds the
  // current entry again on fresh pages.
  void Refresh();
  // After the file's bytes were put back as they were before a failed
  // change: drops the tree and a pending header unwritten and reads the
  // header again.
  void Discard();
  bool TreeLoaded() const { return root_ != nullptr; }

  // Byte-level key comparison with the prefix value (0: a shorter left
  // value equals every key it begins; -1: it is smaller), negated for
  // descending storage.
  int CompareKeys(const TxbVariant& left, const TxbVariant& right, int prefixValue) const;

  // --- State -----------------------------------------------------------
  void SetKeySource(std::unique_ptr<TxbIndexKeySource> source);
  TxbIndexFile* File() const { return file_; }
  const std::string& Name() const { return name_; }
  const std::string& KeyExpression() const { return keyExpression_; }
  const std::string& ForExpression() const { return forExpression_; }
  char KeyType() const { return keyType_; }
  uint16_t KeyLength() const { return keyLength_; }
  uint16_t MaxItems() const { return maxItems_; }
  bool Unique() const { return unique_; }
  bool Ascending() const { return ascending_; }
  bool HasFor() const { return hasFor_; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool Updated() const { return updated_; }
  bool Busy() const { return busy_; }
  const TxbIndexKeyData& Current() const { return current_; }
  // Whether the current entry is the first or the last of its leaf page
  // (also when no leaf holds it). Seeking those entries proves that the
  // pages above lead to every entry a walk along the leaves met.
  bool CurrentAtLeafEdge() const;
  uint8_t IndexKind() const { return indexKind_; }

 protected:
  // Format encoding of a value (the key bytes before the cut). The base
  // keeps character keys as text and turns numbers and dates into 8-byte
  // big-endian doubles that sort as plain bytes.
  virtual void EncodeKey(TxbVariant& value, bool forSearch);
  // Writes the tag bottom-up from a sorted stream; the base fills leaves
  // and interior levels to MaxItems() and puts the top level at the root.
  virtual void WriteSorted(TxbSort& sort);
  // Builds the tag from every qualifying record of the table.
  void Build();
  // Type letter and key length fixed by Define; formats derive their item
  // sizes from them.
  virtual void SetKeyShape(char type, uint16_t length) {
    keyType_ = type;
    keyLength_ = length;
  }
  [[noreturn]] void RaiseCorrupt();
  // A count the file raises with every write of its own, and whether only
  // this object can write the file (it is not shared). With both, a clean
  // path whose stamp still matches shows what the file holds. A format
  // whose every write goes through WriteBlock sets stampedWrites_; without
  // it the base cannot tell.
  virtual uint64_t WriteStamp() const;
  virtual bool WritesAreOwn() const;
  bool stampedWrites_ = false;
  // A decoded interior page can be kept and given to a later search: the
  // format's ReadPage makes it from its bytes alone, or AdoptPage brings
  // what it shows of the path above up to date.
  bool interiorPagesKept_ = false;
  // Bytes of a page when a page's position is its byte offset in the file
  // and the page lies in [position, position + bytes): a write then drops
  // only the kept pages it touched. 0: every write drops them all.
  virtual uint32_t PageBytesAtOffset() const { return 0; }
  // A kept interior page is put beneath page.parent (set): the entries a
  // format shows of the path above it follow the new parent.
  virtual void AdoptPage(TxbIndexKey& page) {}
  // Counts the page at position without decoding its keys: true with the
  // entry count when it is a leaf the format can tell so; false when the
  // whole page must be read (the base always). parent: the page above, its
  // position on the entry leading here (formats that show a separator of
  // an ancestor in a leaf need the path).
  virtual bool PeekLeafCount(uint32_t position, const TxbIndexKey& parent, uint32_t& count) { return false; }
  // The walk of KeyCount ended: what PeekLeafCount kept for it goes.
  virtual void CountFinished() {}

  // A search on its way down to a leaf: a format may decode such a leaf
  // only as far as the first entry the key does not follow (the entry the
  // search stops on), comparing the stored bytes as it goes, and set
  // lazyAt, lazyResult and lazySearch = serial on the page; DecodeLeafRest
  // then decodes every entry from page.raw when they are asked for. Null
  // outside a search, and for searches that may need more than that entry.
  struct LeafStop {
    const TxbVariant* key;
    int32_t recordNumber;
    int prefixValue;
    uint64_t serial;
  };
  const LeafStop* leafStop_ = nullptr;
  // How the stop's key compares with a leaf entry whose key is the n bytes
  // at bytes (text for character tags, raw bytes otherwise) and whose
  // record is record: as CompareEntry compares it with that entry decoded.
  int CompareStored(const LeafStop& stop, const uint8_t* bytes, uint32_t n, bool text, int32_t record) const;
  // The same when the caller knows that the stop's key and bytes agree in
  // their first `common` bytes and no further (common is where one of them
  // ends or the first byte where they differ): a format that stores each
  // key as the bytes it shares with the one before plus the rest follows
  // that length along a page instead of comparing every key from its start.
  int CompareStoredFrom(const LeafStop& stop, const uint8_t* bytes, uint32_t n, bool text, int32_t record,
                        uint32_t common) const {
    const TxbVariant& key = *stop.key;
    if (common < std::min(key.length(), n)) {  // they differ in a byte both have: it decides
      const int c = key.data()[common] < bytes[common] ? -1 : 1;
      return descendingOrder_ ? -c : c;
    }
    return CompareStored(stop, bytes, n, text, record);
  }
  // For formats whose leaf items all have one size, with a search on its
  // way down (leafStop_ set): halves the n items of the page's bytes
  // (size of them) by CompareStored, keeps the bytes in page.raw and
  // decodes only the item the search stops on. keyAt(i, length) gives item
  // i's key bytes (text) and sets their length; recordAt(i) its record;
  // decode(i, entry) fills the entry as a full read of the page would.
  template <class KeyAt, class RecordAt, class Decode>
  void StopInFixedLeaf(TxbIndexKey& page, const uint8_t* bytes, uint32_t size, uint32_t n, KeyAt keyAt,
                       RecordAt recordAt, Decode decode) const {
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      uint32_t length = 0;
      const uint8_t* key = keyAt(mid, length);
      if (CompareStored(*leafStop_, key, length, true, recordAt(mid)) <= 0)
        hi = mid;
      else
        lo = mid + 1;
    }
    if (lo < n) RecordFound(recordAt(lo));
    page.raw.assign(bytes, bytes + size);
    page.lazySearch = leafStop_->serial;
    page.lazyAt = static_cast<int32_t>(lo);
    if (lo < n) {
      TxbIndexKeyData& e = page.entries[lo];
      decode(lo, e);
      page.lazyResult =
          static_cast<int8_t>(CompareStored(*leafStop_, e.data(), e.length(), true, e.recordNumber) < 0 ? -1 : 0);
    }
  }
  // A search stopped on an entry of this record: the table is told, so
  // that the record's bytes are on their way while the search ends.
  void RecordFound(int32_t record) const;
  // The key part of both: how key compares with n stored bytes that are
  // text or raw bytes, as CompareKeys compares it with them decoded.
  int CompareKeyBytes(const TxbVariant& key, int prefixValue, const uint8_t* bytes, uint32_t n, bool text) const;
 public:
  // Decodes every entry of a leaf read for a search (TxbIndexKey::DecodeRest).
  virtual void DecodeLeafRest(TxbIndexKey& page) const {}

 protected:

  uint8_t indexKind_ = 6;
  std::string name_, keyExpression_, forExpression_;
  uint16_t keyLength_ = 0, keyLength2_ = 0, itemSize_ = 0, maxItems_ = 0, halfPage_ = 0;
  uint32_t headerPosition_ = 0;
  uint32_t rootPage_ = 0;
  bool headerDirty_ = false;
  bool ascending_ = true;
  bool unique_ = false;
  bool hasFor_ = false;
  char keyType_ = 'C';
  bool descendingOrder_ = false;  // keys stored descending: comparisons negated
  bool reversedNavigation_ = false;  // stored ascending, moved through backwards

 private:
  struct BusyScope;

  int Search(int32_t recordNumber, const TxbVariant& key, int prefixValue);
  // Builds page.searchKeys when every entry it would hold is text or raw
  // bytes; false when one is not (the search then compares entries).
  bool BuildSearchKeys(TxbIndexKey& page) const;
  int CompareEntry(const TxbVariant& key, const TxbIndexKeyData& entry, int32_t recordNumber, int prefixValue,
                   bool leaf, bool& valueEqual) const;
  // CompareEntry's answer for an entry whose key equals the one sought.
  int EqualKeyOrder(int32_t recordNumber, int32_t entryRecord, bool leaf) const;
  bool LoadRoot();
  bool PathReusable();
  // Page objects come from and go back to a small pool so that their entry
  // buffers are reused instead of allocated again for every page read.
  std::unique_ptr<TxbIndexKey> TakeSpare();
  void Recycle(std::unique_ptr<TxbIndexKey> page);
  // The page at position beneath parent (null: the root), decoded: taken
  // from the pages kept or read.
  std::unique_ptr<TxbIndexKey> LoadPage(uint32_t position, TxbIndexKey* parent);
  void ForgetDecoded();
  // Drops the kept pages the file's writes since decodedStamp_ touched.
  void CatchUpDecoded();
  // Whether no write since stamp touched the page at position.
  bool UnwrittenSince(uint64_t stamp, uint32_t position) const;
  TxbIndexKey* Descend(TxbIndexKey* page);
  TxbIndexKey* Leaf() const;
  bool GoLeftmost();
  bool GoRightmost();
  bool StepForward();
  bool StepBackward();
  void Reposition();
  void ReleaseBelow(TxbIndexKey* page);
  void StorePage(TxbIndexKey* page);
  void StoreRoot();
  void DropTree();
  void FixSeparators(TxbIndexKey* page);
  void TakeCurrent();
  int NavigationScope() const;
  int SeekScope() const;
  int32_t First();
  int32_t Last();
  TxbIndexKeyData Separator(const TxbIndexKey& page) const;

  TxbIndexFile* file_;
  std::unique_ptr<TxbIndexKeySource> source_;
  std::unique_ptr<TxbIndexKey> root_;
  std::vector<std::unique_ptr<TxbIndexKey>> spare_;
  // Clean interior pages that left the path, decoded, for the next search
  // that comes by them (a seek then decodes little more than its leaf):
  // only while this object alone writes the file, and as the file was at
  // decodedStamp_ (see CatchUpDecoded). A million 30-character CDX keys have 2,700.
  static constexpr size_t kDecodedPages = 8192;
  TxbKeptPages<TxbIndexKey> decoded_;
  uint64_t decodedStamp_ = 0;
  TxbIndexKeyData current_;
  TxbIndexKeyData seekKey_;  // Seek's copy of the key sought, made into key bytes
  TxbVariant low_, high_;
  int highPrefix_ = -1;
  uint8_t lowOption_ = 0, highOption_ = 0;
  bool bof_ = false, eof_ = false, updated_ = false, busy_ = false;
  bool treeDirty_ = false;
  bool pathValid_ = false;
  uint64_t treeStamp_ = 0;  // WriteStamp() when the root was read
  uint64_t searches_ = 0;   // serial of the last search (LeafStop)

  // Positions in the tag: what the last walk of KeyCount found. below_
  // holds, for every interior page, the running totals of entries beneath
  // its entries (below_[page][i]: entries under entries 0..i).
  void NoteChange() { ++changes_; }
  bool CountsCurrent();
  int64_t CountPage(std::vector<std::unique_ptr<TxbIndexKey>>& levels, size_t depth, uint32_t position,
                    std::unordered_set<uint32_t>& seen);
  bool PathOnCurrent();
  int64_t StoredNumber(int64_t k);  // navigation order <-> stored order
  int32_t TakeFound();
  uint64_t changes_ = 0;   // raised by every change of the tag's entries
  uint64_t counted_ = ~uint64_t{0};  // changes_ at the last walk
  uint32_t countedRoot_ = 0;
  int64_t keyCount_ = -1;  // entries at the last walk (-1: never counted)
  std::unordered_map<uint32_t, std::vector<int64_t>> below_;
};

}  // namespace kelmora
