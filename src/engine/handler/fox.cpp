#include "engine/handler/fox.h"

namespace kelmora {

void TxbFox::Progress(TxbProgressStage stage, int64_t done, int64_t total) {
  // Long loops report every record: a plain load first keeps the locked
  // exchange off that path until a cancel was actually asked for.
  if (cancel_.load(std::memory_order_relaxed) && cancel_.exchange(false, std::memory_order_relaxed))
    throw ExbCancelled();
  if (!progress_) return;
  if (stage == TxbProgressStage::kBegin) {
    if (done >= 0 && done < static_cast<int64_t>(marks_.size())) marks_[done] = {total, 0};
  } else if (stage != TxbProgressStage::kEnd) {
    const auto phase = static_cast<size_t>(stage);
    if (phase < marks_.size()) {
      PhaseMark& mark = marks_[phase];
      // The last step of a phase always goes through, so a bar reaches its end.
      const bool last = mark.total > 0 && done >= mark.total;
      if (!last && done >= mark.reported && done - mark.reported < interval_) return;
      mark.reported = done;
    }
  }
  progress_(stage, done, total);
}

}  // namespace kelmora
