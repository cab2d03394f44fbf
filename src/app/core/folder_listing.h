#pragma once
// What the data source tree shows under a folder: its sub-folders, then its
// files by the extension table (each entry's files together, in the table's
// order), then the files of the extra DBF extension or, in "*.*" mode, the
// other files. Extensions match ignoring case ("CUSTOMERS.DBF", "x.Dbf").
// Names are the file system's bytes; nothing here throws on odd names.

#include <string>
#include <string_view>
#include <vector>

#include "app/core/source_kinds.h"

namespace kelmora {

struct TkmListedItem {
  std::string name;         // the name as the file system holds it (any bytes but '/' and NUL)
  std::string displayName;  // the name as valid UTF-8 (bad bytes shown as U+FFFD)
  TNodeKind kind = TNodeKind::kUnknown;
  int entry = -1;        // index in the extension table; -1 for folders and kind 8 files
  bool alias = false;    // a file of a user alias extension
  bool symlink = false;  // reached through a symbolic link
};

struct TkmFolderListing {
  std::vector<TkmListedItem> folders;
  std::vector<TkmListedItem> files;
  // Empty when the folder was read. Otherwise the whole message to show
  // (a folder that fails part way keeps what was read before):
  // "Directory not found:" + line break + path for a folder that does not
  // exist (or is no folder), "Cannot read the folder:" + line break + path
  // + line break + the reason for one that cannot be read.
  std::string error;
  int errorNumber = 0;  // errno of the failure
  bool ok() const { return error.empty(); }
  bool empty() const { return folders.empty() && files.empty(); }
};

struct TkmListingOptions {
  // Names beginning with "." are hidden on this system, as in every file
  // manager; they are listed only when asked for.
  bool showHidden = false;
};

// Lists folder (with or without a trailing '/'). Sub-folders (kind 0) come
// in natural order ignoring case ("Data2" before "data10"); files of an
// entry likewise; in "*.*" mode the other files by extension, then name.
// Left out: "Kelmora.dbf" (the history table) and "Thumbs.db" in any case;
// entries that are neither folders nor regular files (devices, pipes, which
// would block an open), symbolic links that lead nowhere; in "*.*" mode
// files whose extension is not one to three characters, is in `excluded`
// (upper-case, with dot, as ReadExtensionList gives it) or is an index of
// the Paradox family (".XG?", ".YG?"). Symbolic links to folders and files
// are listed as what they lead to. Only the folder's own entries are read:
// nothing recursive, so link loops do no harm.
TkmFolderListing ListFolder(const std::string& folder, const TkmExtensionTable& table,
                            const std::vector<std::string>& excluded, const TkmListingOptions& options = {});

// A folder as a node of the tree: the node shows `name`, its last
// component, and keeps `folder`, the path before it with its '/'. The tree's
// root is such a node for the current folder. "/" is a root of its own
// (folder "", name "/"). Paths are taken as they are given (made absolute by
// the caller), with "." and ".." components and repeated '/' resolved.
struct TkmFolderNode {
  std::string folder;
  std::string name;
  std::string Path() const { return folder + name; }
};
TkmFolderNode FolderNodeOf(const std::string& path);
// The folder one level up ("Up one level"), empty when path is "/" already.
std::string ParentFolder(const std::string& path);

// The extensions of a Kelmora.ext text: the lines that begin with "." after
// leading blanks, trimmed, upper-case, sorted, each once.
std::vector<std::string> ParseExtensionList(std::string_view text);
// Kelmora.ext from the settings folder or, when it has none, from the
// program folder; empty when neither has a readable one.
std::vector<std::string> ReadExtensionList(const std::string& settingsFolder, const std::string& programFolder);

// Natural order ignoring ASCII case: runs of digits compare by value. Names
// equal that way compare by their bytes, so the order is total. <0, 0, >0.
int CompareNatural(std::string_view a, std::string_view b);

// The name as valid UTF-8: each byte that does not start a well-formed
// sequence becomes U+FFFD.
std::string DisplayName(std::string_view raw);

}  // namespace kelmora
