#pragma once
// TxbFox: the handler the dataset layer drives. Two callbacks let the layer
// above take part: one decides whether a record is visible (asked on every
// move by movement code), the other receives the progress of long row loops
// (stage, done, total; an exception thrown there ends the loop).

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
  void Progress(TxbProgressStage stage, int64_t done, int64_t total) override {
    if (progress_) progress_(stage, done, total);
  }

  void SetVisibilityCallback(VisibilityCallback callback) { visible_ = std::move(callback); }
  void SetProgressCallback(ProgressCallback callback) { progress_ = std::move(callback); }

 private:
  VisibilityCallback visible_;
  ProgressCallback progress_;
};

}  // namespace kelmora
