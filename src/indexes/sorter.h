#pragma once
// TxbSort: the sorter behind index builds. Keys (a value and a record
// number) are encoded as byte strings into a store of bounded size; whenever
// the store is full it is sorted (radix order, eight bytes a step) and
// written out as a prefix-compressed run in a temporary file. Retrieval
// sorts what is left in the store and merges it with every run. The record number is part
// of the sort key, so equal values come back in record-number order
// (ascending sorts: increasing; descending sorts: decreasing) without a
// separate tie-breaking pass.
//
// Accepted values: text (trailing blanks do not count), doubles, dates and
// raw bytes. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/values/variant.h"

namespace kelmora {

class TxbFile;

class TxbSort {
 public:
  static constexpr uint32_t kMaxKeyLength = 240;
  // Store budget in bytes: a million keys of 30 characters sort in memory
  // without a temporary file.
  static constexpr size_t kDefaultMemory = size_t(64) << 20;
  static constexpr uint32_t kRunPageSize = 16384;

  // Phases reported to the progress operation.
  enum class Phase { kAdding = 1, kMerging = 2 };
  // Called every few thousand keys with (phase, done, total; total is 0
  // while adding). An exception thrown from it ends the sort: it leaves
  // Add or Next, and the sorter can then only be destroyed.
  using Progress = std::function<void(Phase phase, int64_t done, int64_t total)>;

  // keyLength: the longest value accepted (the tag's key length + 1).
  // Above 240 fails with "Sort key length greater than 240 bytes".
  // memoryBudget: bytes for the store (a small value forces many runs).
  TxbSort(uint32_t keyLength, bool unique, bool ascending, size_t memoryBudget = kDefaultMemory);
  ~TxbSort();
  TxbSort(const TxbSort&) = delete;
  TxbSort& operator=(const TxbSort&) = delete;

  // Fails with "Cannot add sort keys after beginning retrieval" after the
  // first Next, "Sort key length greater than 240 bytes" for a value longer
  // than the key length and "Variant type cannot be sorted" for kinds other
  // than text, double, date and raw bytes.
  void Add(const TxbVariant& key, int32_t recordNumber);
  // The next key in order, decoded into its own kind (a double or date
  // exactly as added, a text without its trailing blanks); false at the end.
  // With the unique flag each value comes once, with its first record
  // number in sort order.
  bool Next(TxbVariant& key, int32_t& recordNumber);

  void SetProgress(Progress progress) { progress_ = std::move(progress); }
  int64_t KeysAdded() const { return keysAdded_; }
  size_t RunCount() const { return runCount_; }
  // Highest number of bytes the sorter held in memory at once.
  size_t PeakMemory() const { return peakMemory_; }

 private:
  struct Run;
  class Store;

  void Encode(const TxbVariant& key, int32_t recordNumber);
  void FlushToFile();
  void StartMerge();
  void EnsureTempFile();
  void Report(Phase phase, int64_t done, int64_t total);
  void NoteMemory();

  bool unique_;
  bool ascending_;
  uint32_t keyLength_;
  bool accepting_ = true;
  int64_t keysAdded_ = 0;
  int64_t keysReturned_ = 0;
  size_t runCount_ = 0;
  size_t peakMemory_ = 0;
  std::unique_ptr<Store> store_;
  std::vector<std::unique_ptr<Run>> runs_;
  std::vector<uint32_t> heap_;  // indexes into runs_, smallest current key first
  std::unique_ptr<TxbFile> temp_;
  int64_t tempSize_ = 0;
  std::vector<uint8_t> encoded_;   // the key being added
  std::vector<uint8_t> previous_;  // value part of the last key returned
  bool havePrevious_ = false;
  Progress progress_;
};

}  // namespace kelmora
