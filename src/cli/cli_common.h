#pragma once
// What the kelmora-cli commands share: argument parsing, the value
// encodings of dump (JSON and CSV), and reading values back from JSON.

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/json.h"
#include "engine/table/table_builder.h"

namespace kelmora {
class TxbFoxFile;
}

namespace kelmora::cli {

// Bad command-line use: exit code 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // --name value
  std::set<std::string> flags;                 // --name
  bool Has(const std::string& name) const { return flags.count(name) || options.count(name); }
  std::string Get(const std::string& name, const std::string& fallback = "") const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  }
  int GetInt(const std::string& name, int fallback) const;
};

// valueOptions take the next word as their value; flagOptions stand alone.
// Anything else starting with "--" is a usage error.
Args ParseArgs(const std::vector<std::string>& words, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flagOptions);

// ParseArgs for the commands that open a table: they all also take
// --lock-scheme default|dbase4|clipper|foxpro (any other value is a usage
// error).
Args ParseTableArgs(const std::vector<std::string>& words, std::set<std::string> valueOptions,
                    const std::set<std::string>& flagOptions);
// Sets the scheme --lock-scheme names, when given. Without it a table
// handler keeps the scheme of its index files.
void ApplyLockScheme(TxbFoxFile& table, const Args& args);
// "default", "dbase4", "clipper" or "foxpro".
const char* LockSchemeName(const TxbFoxFile& table);

// Opens a table for the commands: shared, read-only unless writable, with
// --password and --lock-scheme.
std::unique_ptr<TxbFoxFile> OpenTable(const std::string& path, bool writable, const Args& args);

// The code page text of a table is converted from: --code-page N when
// given, else the table's own, else the program's ANSI code page.
int TextCodePage(const TxbFoxFile& table, const Args& args);

// Appends field n of the current record as a JSON value (dump's encodings).
void AppendFieldJson(std::string& out, TxbFoxFile& table, int n, int codePage);
// The same value as CSV cell text (nulls empty); not yet quoted.
std::string FieldCsvText(TxbFoxFile& table, int n, int codePage);
void AppendCsvCell(std::string& out, std::string_view text);

// Stores a JSON value into field n of the current record buffer, in the
// encodings dump writes. Throws UsageError for a value of the wrong shape.
// Without writeMemos a memo value is only checked, and no file is touched.
void StoreFieldJson(TxbFoxFile& table, int n, const JsonValue& value, int codePage, bool writeMemos = true);
// A FIELD=VALUE word: VALUE as JSON when it parses, else as a plain string.
JsonValue ValueFromWord(const std::string& text);

// Takes the record lock, retrying for a while; false when it stays refused.
bool LockRecordWithRetry(TxbFoxFile& table, int recNo);

// The folder (with its trailing '/', "./" for none) and the file name of a path.
std::pair<std::string, std::string> SplitPath(const std::string& path);
// "A, B,C" as names; an empty name is a UsageError (for --fields).
std::vector<std::string> SplitFieldList(const std::string& list);

// Writes out to stdout in one call (commands buffer by record).
void WriteOut(const std::string& out);

// The files a new table of the family at path would take over: the table,
// its memo file and the production index files, in any case of letters.
std::vector<std::string> ExistingFilesOf(std::string table, TCreateDbfType family);
// Before a command writes a new table: removes those files when force is
// given, else fails naming the first of them.
void ClearTableFiles(const std::string& table, TCreateDbfType family, bool force);

}  // namespace kelmora::cli
