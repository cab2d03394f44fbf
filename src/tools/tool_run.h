#pragma once
// What every table tool that rewrites a table takes from its caller (a
// dialog or kelmora-cli): the password, the index files to carry along
// besides the production index, a progress hook that may cancel, and the
// questions the tool has to ask on the way.
//
// The tools work on a closed table given by its path: they open it
// exclusively themselves, build the new files in a work folder beside it
// and put them in place all at once (TxbWorkFolder), so that an error, a
// cancel or a crash leaves either the old table or the new one.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/file/progress.h"

namespace kelmora {

// A value that cannot be stored in its new field without changing it: a
// number with more integer digits than the narrower field holds.
struct TxbValueLoss {
  int32_t record = 0;
  std::string field;  // the field's new name (UTF-8)
  std::string value;  // the value as it was (UTF-8)
};

enum class TxbLossAnswer : uint8_t {
  kBlank,     // blank this value and go on
  kBlankAll,  // blank this one and every later one without asking
  kStop,      // stop; nothing is changed
};

// The questions a tool may ask. Answers come back synchronously; a dialog
// shows a message box, the command line answers from its options.
class TxbToolQuestions {
 public:
  virtual ~TxbToolQuestions() = default;
  virtual TxbLossAnswer ValueDoesNotFit(const TxbValueLoss& loss) = 0;
};

struct TxbToolRun {
  std::string password;
  // Index files besides the production index whose tags the new table
  // keeps (as OpenIndex names them). They must lie beside the table.
  std::vector<std::string> indexFiles;
  // (stage, done, total) as TxbFox reports them; throwing ExbCancelled (or
  // anything else) stops the work with nothing changed.
  std::function<void(TxbProgressStage, int64_t, int64_t)> progress;
  // Null: a value that does not fit stops the work (as kStop).
  TxbToolQuestions* questions = nullptr;
};


}  // namespace kelmora
