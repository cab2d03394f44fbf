#pragma once
// Helpers around a table's index files: the kind of a file by its name, a
// tag's full definition (what a rebuild must keep), and the comparison of
// an index tag with a fresh build from the records. The operations that
// open, create and delete index files and tags are TxbHandler's own
// (declared in handler.h, implemented in index_files.cpp).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/table/dbf_version.h"

namespace kelmora {

class TxbHandler;
class TxbIndexFile;
class TxbIndexTag;

// Error codes of index opening and creation.
inline constexpr int kIndexOpenError = 2112;
inline constexpr int kTagFieldEmptyError = 5117;
inline constexpr int kTagFieldEmptyContext = 5114;

// The extension of a kind of index file, upper-cased ("" for none).
const char* IndexKindExtension(TxbIndexKind kind);
// By the extension of path, ignoring case.
TxbIndexKind IndexKindOfPath(const std::string& path);
// By the class of an open file (kOther for none of the five formats).
TxbIndexKind IndexKindOfFile(const TxbIndexFile& file);
// "CDX", "IDX", "MDX", "NDX" or "NTX".
const char* IndexKindName(const TxbIndexFile& file);

// Everything that makes a tag what it is.
struct TxbTagDefinition {
  std::string name, key, forExpression;
  bool unique = false, descending = false;
  char keyType = 'C';
  int keyLength = 0;
  int collation = 0;  // 1 MACHINE, 2 GENERAL, 3 RUSSIAN for CDX/IDX; 0 otherwise
};
TxbTagDefinition DescribeTag(const TxbIndexTag& tag);
// "MACHINE", "GENERAL", "RUSSIAN", or "" for 0.
const char* CollationName(int collation);

// The outcome of comparing one tag with a build from the records.
struct TxbTagCheck {
  bool ok = true;
  int64_t indexed = 0, expected = 0;
  std::vector<std::string> differences;  // the first few, readable
};
// Records a tag should hold and does not, among the table's last ones: a
// crash between writing a record and writing its keys leaves them out.
struct TxbTagGap {
  std::string file, tag;          // the index file's name, the tag's (empty for a single-order file)
  std::vector<int32_t> records;   // missing, in record order
  bool repaired = false;          // their keys were added when the file was opened
};

// Walks the tag and evaluates every record (deleted ones too) with the
// tag's own key and FOR expressions: the same entries, in key order, each
// under its record's key. Unique tags hold one entry per distinct key.
// Moves the table; the caller restores its position and order.
TxbTagCheck CheckTag(TxbHandler& table, TxbIndexTag& tag, size_t maxDifferences = 5);

}  // namespace kelmora
