#pragma once
// Progress and cancel for long table work (filter builds, locate scans,
// counts by walking, tag checks, index builds, reindex, pack), reported
// through a table's Progress hook: a phase opens with (kBegin, phase,
// total), steps report (phase, done, 0), and the phase closes with
// (kEnd, 0, 0). Phases nest (a reindex opens an index build per tag).
//
// Cancelling: the hook throws ExbCancelled. Every operation that reports is
// written so that an exception from the hook leaves the table, its files and
// the handle as they were before the operation began; any other exception
// from the hook ends the work the same way. The hook is not the place for
// slow work: TxbFox passes steps on at most every kProgressInterval of them.

#include <cstdint>
#include <stdexcept>

namespace kelmora {

enum class TxbProgressStage : int8_t {
  kBegin = -1,       // value: the phase that begins; total: its step count
  kEnd = 0,          // the phase is over
  kReadRecords = 1,  // an index build reads the table's records
  kWriteKeys = 2,    // an index build writes its sorted keys
  kPack = 11,        // pack moves the live records together
  kFilter = 12,      // a filter marks the records that pass (done: record number)
  kLocate = 13,      // a locate compares records one by one (done: record number)
  kCount = 14,       // records counted by moving through them (done: records seen)
  kTagCheck = 15,    // a tag's entries are checked against the table (done: entries)
  kReindex = 16,     // reindex rebuilds the tags (done: tags rebuilt)
  kRestructure = 17, // a structure change copies the records (done: record number)
  kConvert = 18,     // a code page conversion rewrites the records (done: record number)
};

// The value of a kBegin report for a phase.
inline int64_t PhaseValue(TxbProgressStage phase) { return static_cast<int64_t>(phase); }

// What a phase is doing, in words for a progress display.
inline const char* PhaseName(TxbProgressStage phase) {
  switch (phase) {
    case TxbProgressStage::kReadRecords: return "Reading records";
    case TxbProgressStage::kWriteKeys: return "Writing keys";
    case TxbProgressStage::kPack: return "Packing";
    case TxbProgressStage::kFilter: return "Filtering";
    case TxbProgressStage::kLocate: return "Searching";
    case TxbProgressStage::kCount: return "Counting";
    case TxbProgressStage::kTagCheck: return "Checking index";
    case TxbProgressStage::kReindex: return "Reindexing";
    case TxbProgressStage::kRestructure: return "Changing structure";
    case TxbProgressStage::kConvert: return "Converting";
    default: return "";
  }
}

// Steps between two step reports that reach a callback.
inline constexpr int64_t kProgressInterval = 4096;

// The user (or the program on the user's behalf) stopped a long operation.
// Not an engine error: nothing is wrong with the table, so the handlers that
// put up with an unreadable page or tag must let this pass.
class ExbCancelled : public std::runtime_error {
 public:
  ExbCancelled() : std::runtime_error("Operation cancelled") {}
};

// One phase of work reported through reporter.Progress (a table or the link
// an index builds over): Begin when made, Step as it goes, Done when the
// phase completes. Abandoned by an exception, it reports no end.
template <class Reporter>
class TxbProgressPhase {
 public:
  TxbProgressPhase(Reporter& reporter, TxbProgressStage phase, int64_t total) : reporter_(reporter), phase_(phase) {
    reporter_.Progress(TxbProgressStage::kBegin, PhaseValue(phase), total);
  }
  void Step(int64_t done) { reporter_.Progress(phase_, done, 0); }
  void Done() { reporter_.Progress(TxbProgressStage::kEnd, 0, 0); }

 private:
  Reporter& reporter_;
  TxbProgressStage phase_;
};

}  // namespace kelmora
