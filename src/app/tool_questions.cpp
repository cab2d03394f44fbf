/*
 * Connects the table tools to the program's progress display and to the user. ToolProgress wraps a
 * progress callback so that each kBegin report names a new phase and stores its total, and a false
 * answer throws ExbCancelled. TkmToolQuestions asks the value-loss question and records a choice
 * to stop.
 */
#include "app/tool_questions.h"

#include <memory>
#include <string>

#include "app/message_box.h"
#include "app/qt_texts.h"
#include "engine/file/progress.h"

namespace kelmora {

std::function<void(TxbProgressStage, int64_t, int64_t)> ToolProgress(const TkmProgress& progress) {
  struct Phase {
    std::string name;
    int64_t total = 0;
  };
  // This is shared, so every copy of the returned function sees the phase set by the latest kBegin
  // report.
  auto phase = std::make_shared<Phase>();
  return [progress, phase](TxbProgressStage stage, int64_t done, int64_t total) {
    if (!progress) return;
    if (stage == TxbProgressStage::kBegin) {
      // On kBegin, the done argument carries the stage that is starting, so it is cast back to
      // name the phase, and counting restarts at zero.
      phase->name = PhaseName(static_cast<TxbProgressStage>(done));
      phase->total = total;
      done = 0;
    } else if (stage == TxbProgressStage::kEnd) {
      return;
    }
    if (!progress(phase->name, done, phase->total)) throw ExbCancelled();
  };
}

TxbLossAnswer TkmToolQuestions::ValueDoesNotFit(const TxbValueLoss& loss) {
  const QString text =
      AppQText("kmValueDoesNotFit",
               "Record %1: the value %2 does not fit the new width of field %3.#13#13"
               "Yes: blank this value and every other one that does not fit, and go on.#13"
               "No: stop; the table stays as it is.")
          .arg(loss.record)
          .arg(QString::fromStdString(loss.value), QString::fromStdString(loss.field));
  if (Messages().Confirm(ExpandMessageText(text))) return TxbLossAnswer::kBlankAll;
  stopped_ = true;
  return TxbLossAnswer::kStop;
}

}  // namespace kelmora
