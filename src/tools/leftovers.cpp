/*
 * Wraps TxbWorkFolder for callers that want to report on leftovers. The finders make the table
 * path absolute and ask about the work folders beside it. The describers turn each leftover's
 * state into one sentence. DescribeLeftoverPlan words what will happen and DescribeLeftover what
 * did, so a caller can show the plan before ResolveLeftovers and the report after it.
 */
#include "tools/leftovers.h"

#include "engine/file/file.h"
#include "tools/table_rewrite.h"

namespace kelmora {

std::vector<TxbLeftover> FindLeftovers(const std::string& tablePath) {
  return TxbWorkFolder::InspectBeside(TxbFile::AbsoluteName(tablePath));
}

std::vector<TxbLeftover> ResolveLeftovers(const std::string& tablePath) {
  std::vector<TxbLeftover> found = FindLeftovers(tablePath);
  // Recovery runs only when something was found. The returned list is the state seen before
  // recovery and is not inspected again, so it still includes live and damaged folders that
  // recovery leaves alone.
  if (!found.empty()) TxbWorkFolder::RecoverBeside(TxbFile::AbsoluteName(tablePath));
  return found;
}

std::string DescribeLeftover(const TxbLeftover& l) {
  using State = TxbLeftover::State;
  switch (l.state) {
    case State::kLive: return "work in progress by another process: " + l.folder;
    case State::kToFinish: {
      std::string text = "interrupted rewrite finished, new files put in place:";
      // For this state the line names the files moved into place, by base name, rather than the
      // work folder.
      for (const auto& f : l.files) text += " " + BaseNameOf(f);
      return text;
    }
    case State::kUnfinished: return "interrupted rewrite discarded, the table is as it was: " + l.folder;
    case State::kFinished: return "old files of a finished rewrite removed: " + l.folder;
    case State::kDamaged: return "work folder kept for inspection, its list of moves is unreadable: " + l.folder;
  }
  // Reached only for a state value outside the listed cases, and gives an empty line.
  return {};
}

std::string DescribeLeftoverPlan(const TxbLeftover& l) {
  using State = TxbLeftover::State;
  switch (l.state) {
    case State::kLive: return "another process is rewriting the table now; its work is left alone: " + l.folder;
    case State::kToFinish: {
      std::string text = "an interrupted rewrite with its new files complete: they are put in place:";
      for (const auto& f : l.files) text += " " + BaseNameOf(f);
      return text;
    }
    case State::kUnfinished:
      return "an interrupted rewrite that never got to replace the table: its partial files are deleted, the table "
             "stays as it is: " + l.folder;
    case State::kFinished: return "the old files of a finished rewrite: they are deleted: " + l.folder;
    case State::kDamaged: return "a work folder whose list of moves is unreadable: it is kept for inspection: " + l.folder;
  }
  return {};
}

// These are exactly the three states whose plan text says that files are put in place or deleted.
bool LeftoverNeedsWork(const TxbLeftover& l) {
  using State = TxbLeftover::State;
  return l.state == State::kToFinish || l.state == State::kUnfinished || l.state == State::kFinished;
}

}  // namespace kelmora
