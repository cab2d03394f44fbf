#pragma once
// TxbRowAccess: "how many rows" and "the record at row r" for a TxbTable,
// fast enough for a grid over ten million records. It reads through a
// second, read-only handle, so the editing cursor and an edit in progress
// are never touched.
//
// Orders:
// - natural order, nothing hidden: row r is record r + 1;
// - natural order with deleted records hidden or a filter: a bit set of the
//   visible records (filter result and not deleted), with rank and select;
// - tag order, nothing hidden: row r is the tag's entry r + 1;
// - tag order with hidden records: for tags up to kWalkLimit entries, a
//   list of the visible records in tag order made by walking the tag once
//   (exact); above that, a row is placed at its estimated key number and
//   the rows read around it are found by walking the tag from there, so
//   the rows shown are true neighbours while their numbers are estimates.
//
// The visible set follows the table's own edits through the engine's table
// observer; a change by another process (seen by the engine's external
// change check or by a header read) rebuilds it on the next call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/table_observer.h"
#include "engine/values/huge_set.h"

namespace kelmora {

class TxbFox;
class TxbHandler;

class TxbRowAccess : private TxbTableObserver {
 public:
  // Progress of a build: phase, done, total; throws ExbCancelled to stop.
  using Reporter = std::function<void(std::string_view phase, int64_t done, int64_t total)>;
  // Tags with more entries than this are placed by estimate when records are hidden.
  static constexpr int64_t kWalkLimit = 100000;
  // For tests of the estimated placement on small tags.
  void SetWalkLimit(int64_t n) { walkLimit_ = n; }
  // Tables from this many records read their deletion flags on two
  // threads (tests make it small).
  static constexpr int32_t kSplitRecords = 200000;
  void SetSplitRecords(int32_t n) { splitRecords_ = n; }
  // Tags count their keys exactly up to this many entries.
  static constexpr int64_t kExactKeyLimit = 1000000;

  // reader: a read-only handle on the same table (TxbHandler::OpenReader).
  // refreshFilter re-marks the handler's filter after a change elsewhere
  // (not to be cancelled: a half-built filter is no filter); empty: the
  // handler's RefreshFilter.
  TxbRowAccess(TxbFox& handler, std::unique_ptr<TxbHandler> reader, Reporter reporter,
               std::function<void()> refreshFilter = {});
  ~TxbRowAccess();
  TxbRowAccess(const TxbRowAccess&) = delete;
  TxbRowAccess& operator=(const TxbRowAccess&) = delete;

  // Brings the rows up to date: changes by other processes, the table's own
  // edits, a new tag, filter or deleted-record setting. True when another
  // process changed the table since the last call.
  bool Sync();
  // Rebuilds now for the current tag, filter and deleted-record setting
  // (after a filter change, so that a cancel can undo the change). On an
  // exception the previous rows stay.
  void Rebuild();

  int64_t Count();
  // The record of a row, the reader left on it; 0 when the row does not exist.
  int32_t SeekRow(int64_t row);
  // The row of a record; -1 when the record is not visible.
  int64_t RowOf(int32_t record);
  bool Exact() const;
  TxbHandler& Reader() { return *reader_; }

 private:
  enum class Mode : uint8_t { kPlain, kSet, kTagAll, kTagList, kTagEstimate };
  struct Shape {
    std::string tag, filter;
    bool filterActive = false, showDeleted = false;
    friend bool operator==(const Shape&, const Shape&) = default;
  };

  void TableChanged(TxbTableChange what, int32_t record) override;
  Shape CurrentShape() const;
  // Reads the deletion flags through from (the reader or another handle on
  // the same table), the second half of them through second when given.
  void BuildVisibleSet(const Shape& shape, TxbHugeSet& set, TxbHandler& from, TxbHandler* second = nullptr);
  // The visible set straight from the handler's filter marks, when they say
  // all there is to say: with deleted records shown, and once after a
  // build that left out the deleted records while it read every record
  // anyway, so that the table is not read a second time for its flags.
  bool VisibleFromFilter(const Shape& shape, TxbHugeSet& set);
  // Sets the bits of the visible records low..high in words (bit r for
  // record r). Only the thread that owns the reporter reports.
  void ReadVisibleWords(const Shape& shape, TxbHandler& from, int32_t low, int32_t high,
                        std::vector<uint64_t>& words, bool report);
  // The visible records of set in the tag's order, by walking the tag.
  void BuildTagList(const TxbHugeSet& set, std::vector<int32_t>& list);
  bool Visible(int32_t record) const { return visible_.Test(record); }
  bool RecordVisible(const Shape& shape, int32_t record, bool deleted) const;
  void ApplyOwnChanges();
  void RefreshReader();
  void ReopenReader();
  void Report(int64_t done, int64_t total);
  // Tag walking for the estimated mode: the key number of the next visible
  // entry after k (before k when step is -1); 0 when there is none. The
  // reader is left on it.
  int64_t NextVisibleKey(int64_t k, int step);
  int32_t SeekEstimated(int64_t row);
  // Places the window's first row at row on key k.
  void ResetWindow(int64_t row, int64_t k);

  TxbFox& handler_;
  std::unique_ptr<TxbHandler> reader_;
  Reporter reporter_;
  std::function<void()> refreshFilter_;
  std::string phase_;

  Shape shape_;
  bool built_ = false, changedElsewhere_ = false, structural_ = false;
  Mode mode_ = Mode::kPlain;
  TxbHugeSet visible_;
  std::vector<int32_t> tagList_;
  std::vector<int32_t> pending_;  // records this handle wrote since the last Sync
  int64_t keyCount_ = 0;
  // The handler's filter build whose marks last stood in for the deletion
  // flags (see VisibleFromFilter).
  uint64_t filterBuildUsed_ = 0;
  int64_t walkLimit_ = kWalkLimit;
  int32_t splitRecords_ = kSplitRecords;
  // Estimated tag mode: consecutive rows windowStart_.. on the keys in window_.
  int64_t windowStart_ = 0;
  std::vector<int64_t> window_;
};

}  // namespace kelmora
