#pragma once
// TxbFox: the handler the dataset layer drives. Two callbacks let the layer
// above take part: one decides whether a record is visible (asked on every
// move by movement code), the other receives the progress of long row loops
// (stage, done, total) and cancels them by throwing ExbCancelled (see
// engine/file/progress.h). Steps reach the callback at most every
// ProgressInterval() steps of a phase, and at its last step, so a callback
// that updates a progress bar costs nothing next to the records read.
// RequestCancel may be called from another thread: the next report of the
// work in progress throws ExbCancelled.

#include <array>
#include <atomic>
#include <functional>

#include "engine/handler/handler.h"

namespace kelmora {

class TxbFox : public TxbHandler {
 public:
  using VisibilityCallback = std::function<bool()>;
  using ProgressCallback = std::function<void(TxbProgressStage stage, int64_t done, int64_t total)>;

  using TxbHandler::TxbHandler;

  // Always true while an index is being built.
  bool RecordVisible() override { return State() == TxbTableState::kBuildingIndex || !visible_ || visible_(); }
  void Progress(TxbProgressStage stage, int64_t done, int64_t total) override;

  void SetVisibilityCallback(VisibilityCallback callback) { visible_ = std::move(callback); }
  void SetProgressCallback(ProgressCallback callback) { progress_ = std::move(callback); }
  // Steps of a phase between two step reports (1: every step).
  void SetProgressInterval(int64_t steps) { interval_ = steps < 1 ? 1 : steps; }
  int64_t ProgressInterval() const { return interval_; }
  void RequestCancel() { cancel_.store(true, std::memory_order_relaxed); }

 private:
  VisibilityCallback visible_;
  ProgressCallback progress_;
  int64_t interval_ = kProgressInterval;
  std::atomic<bool> cancel_{false};
  // Per phase: the total its begin announced and the step last passed on.
  struct PhaseMark {
    int64_t total = 0;
    int64_t reported = 0;
  };
  std::array<PhaseMark, 32> marks_{};
};

}  // namespace kelmora
