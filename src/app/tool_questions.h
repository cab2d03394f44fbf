#pragma once
// What the table tools' cores (src/tools) take from the program while they
// run under a progress display: a progress hook that stops them when the
// user cancels, and the questions they ask, put to the user through
// Messages().

#include <QString>
#include <functional>

#include "dataset/data_set.h"
#include "tools/tool_run.h"

namespace kelmora {

// The core's (stage, done, total) reports shown on progress; a false
// answer (Cancel, Esc) stops the work with ExbCancelled.
std::function<void(TxbProgressStage, int64_t, int64_t)> ToolProgress(const TkmProgress& progress);

// Asks once, for the first number that does not fit its narrower field,
// whether to blank every such value and go on or to stop with nothing
// changed.
class TkmToolQuestions : public TxbToolQuestions {
 public:
  TxbLossAnswer ValueDoesNotFit(const TxbValueLoss& loss) override;
  // The user chose to stop.
  bool Stopped() const { return stopped_; }

 private:
  bool stopped_ = false;
};

}  // namespace kelmora
