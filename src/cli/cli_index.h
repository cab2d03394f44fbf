#pragma once
// Opening a table for the commands that work with its index files: through
// the table handler, with its production index and any index files named
// with --index (a comma-separated list).

#include <memory>
#include <string>
#include <vector>

#include "cli/cli_common.h"

namespace kelmora {
class TxbFox;
}

namespace kelmora::cli {

struct IndexedOpen {
  bool shared = true;
  bool writable = false;
  // When false, a production index that cannot be opened is left closed
  // instead of failing the command (reading commands without a tag).
  bool productionRequired = true;
};

// The files --index names (a comma-separated list).
std::vector<std::string> IndexNames(const Args& args);

std::unique_ptr<TxbFox> OpenIndexedTable(const std::string& path, const Args& args, const IndexedOpen& how);

// Makes the tag active that dump and seek name: --tag NAME, else the first
// tag of --index FILE. False when neither is given.
bool SelectTag(TxbFox& table, const Args& args);

}  // namespace kelmora::cli
