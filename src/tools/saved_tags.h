#pragma once
// The saved-tag mechanism of the table tools. Before a table is replaced by
// a new file (a structure change, a code page conversion) every tag of its
// open index files is remembered with all that defines it: its file, name,
// key, FOR condition, unique and descending flags and collation. Afterwards
// the same tags are built over the new table.
//
// The tags are built into new files at paths the caller chooses (a work
// folder beside the table, TxbWorkFolder::Beside), never over the old index
// files: those stay as they are until the caller puts the new table and
// the new index files in place at once, so a failure or a cancel on the way
// changes nothing.
//
// Plain C++ over the engine handler; no user interface.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/handler/index_files.h"

namespace kelmora {

class TxbHandler;

// One tag as it was saved.
struct TxbSavedTag {
  std::string file;  // full path of the index file holding it
  TxbTagDefinition tag;
};

// A saved tag the new table could not take, and why.
struct TxbTagFailure {
  std::string file;  // full path of the index file the tag belonged to
  std::string tag;
  std::string message;  // the engine's message
  // "Unable to create Index Tag NAME: message"
  std::string Text() const;
};

class TxbSavedTags {
 public:
  // Every tag of table's open index files in tag order (TagByNumber), and
  // the name of the active tag.
  static TxbSavedTags Save(const TxbHandler& table);

  const std::vector<TxbSavedTag>& Tags() const { return tags_; }
  // For callers that rename fields: the keys and FOR conditions may be
  // rewritten before Recreate.
  std::vector<TxbSavedTag>& MutableTags() { return tags_; }
  bool Empty() const { return tags_.empty(); }
  // The distinct index files of the saved tags, in tag order.
  std::vector<std::string> Files() const;
  const std::string& ActiveTag() const { return activeTag_; }

  struct Result {
    // (new file, original file): index files built with at least one tag,
    // ready for TxbWorkFolder::Swap.
    std::vector<std::pair<std::string, std::string>> built;
    // Original files none of whose tags could be built: the caller removes
    // them with the swap, since their tags no longer fit the table.
    std::vector<std::string> empty;
    std::vector<TxbTagFailure> failures;
  };
  // Builds every saved tag over table (the new table, open for writing in
  // exclusive use, with no index file of the old table open) into the file
  // target(original file), keeping FOR conditions, unique and descending
  // flags and collations. A tag the new table refuses (its key reads a
  // field that is gone, its key or FOR condition fails on the records) is
  // left out and reported, and the next tag follows. A cancel (ExbCancelled
  // from the table's progress hook) and the system's failures (error codes
  // below 1000: disk full, access denied) pass and end the work; the files
  // built so far are the caller's to throw away (the work folder does).
  // The built files are closed on return.
  Result Recreate(TxbHandler& table, const std::function<std::string(const std::string&)>& target) const;

 private:
  std::vector<TxbSavedTag> tags_;
  std::string activeTag_;
};

}  // namespace kelmora
