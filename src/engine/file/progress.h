#pragma once
// The stages in which long table work (index builds, pack) reports its
// progress through a table's Progress hook: a phase opens with
// (kBegin, phase, total), every step reports (phase, done, 0), and the phase
// closes with (kEnd, 0, 0). An exception thrown by the hook ends the work.

#include <cstdint>

namespace kelmora {

enum class TxbProgressStage : int8_t {
  kBegin = -1,       // value: the phase that begins; total: its step count
  kEnd = 0,          // the phase is over
  kReadRecords = 1,  // an index build reads the table's records
  kWriteKeys = 2,    // an index build writes its sorted keys
  kPack = 11,        // pack moves the live records together
};

// The value of a kBegin report for a phase.
inline int64_t PhaseValue(TxbProgressStage phase) { return static_cast<int64_t>(phase); }

}  // namespace kelmora
