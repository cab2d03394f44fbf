#pragma once
// What the index dialog decides, apart from its widgets: the lines of its
// field list, what its two edit boxes accept, which buttons work, which
// index file a new tag goes to, and adding and deleting tags and index
// files on an open DBF table (TxbTable). The dialog shows the results;
// tests drive this directly.
//
// Texts are UTF-8; the table's own text (field names, keys) is converted
// in its code page.

#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

class TxbTable;

// Items of the "Index Type:" list, by position.
enum class TxbIndexType { kNone, kFoxPro, kFoxBase, kDbaseIV, kDbaseIII, kClipper };
// Captions of the index types and of the collations (their positions are
// the collation numbers: 0 None, 1 Machine, 2 General, 3 Russian, 4 Unknown).
const std::vector<std::string>& IndexTypeNames();
const std::vector<std::string>& CollationNames();
// "None", "dBase IV", "dBase III" and "Clipper" files know no collation.
bool IndexTypeHasCollation(TxbIndexType type);

// One tag as the dialog shows it.
struct TxbTagEntry {
  std::string file;  // full path of its index file
  std::string name, key;
  bool unique = false, ascending = true;
  int collation = 0;  // 1 Machine, 2 General, 3 Russian; 0 for formats without one
};

// What the dialog's buttons and option boxes allow.
struct TxbIndexButtons {
  bool add = false, remove = false, removeFiles = false;
  bool unique = false, descending = false, type = false, collation = false;
};

// "%3d. %-12s  %1s  %3d  %1d": number from 1, name, type, length, decimals.
std::string FieldLine(int number, const std::string& name, char type, int length, int decimals);
// The field name of a FieldLine (its columns 6 to 15, trimmed).
std::string FieldNameOfLine(const std::string& line);

// The edit boxes' filters: letters upper-cased (in the table's code page),
// then only what a tag name or a key expression may hold is kept. A tag
// name takes digits, A-Z, "_" and the upper-case letters of the code
// page's second half (192-223); an expression also "\"$'()*+,-./<=>[]^".
// A tag name is at most 10 characters long.
std::string FilterTagName(std::string_view utf8, int codePage);
std::string FilterKeyExpression(std::string_view utf8, int codePage);

class TxbIndexEditor {
 public:
  // Cancels a pending edit, puts the table in record order on its first
  // record and reads its tags. viewOnly: nothing may be changed (a table
  // open read-only or shared); locked: a Visual FoxPro table bound to a
  // database container.
  TxbIndexEditor(TxbTable& table, bool viewOnly);

  TxbTable& Table() const { return table_; }
  bool ViewOnly() const { return viewOnly_; }
  bool Locked() const { return locked_; }
  std::vector<std::string> FieldLines() const;
  const std::vector<TxbTagEntry>& Tags() const { return tags_; }
  // Position in Tags() of the tag with this name or this key; -1 when none.
  int FindTag(const std::string& nameOrKey) const;
  void ReadTags();

  // The type the dialog shows: that of the table's first index file, else
  // the one its family implies (FoxPro for Visual FoxPro, dBase IV for
  // dBase IV tables), else FoxPro.
  TxbIndexType TableIndexType() const;
  // The index file (full path) a new tag named tagName of type goes to.
  std::string NewTagFile(const std::string& tagName, TxbIndexType type) const;

  TxbIndexButtons Buttons(const std::string& tagName, const std::string& key, TxbIndexType type) const;

  // Each returns "" on success, else the message to show; the tags are
  // read again either way. A cancel from the table's progress callback
  // (ExbCancelled) passes, with nothing built.
  struct NewTag {
    std::string name, key;  // UTF-8
    bool unique = false, descending = false;
    TxbIndexType type = TxbIndexType::kFoxPro;
    int collation = 3;
  };
  std::string AddTag(const NewTag& tag);
  // A tag of a compound file (CDX, MDX) goes alone; a single-order file goes whole.
  std::string DeleteTag(const std::string& name);
  // Every index file of the table, from the last tag's file to the first.
  std::string DeleteAllFiles();

 private:
  void RemoveFile(const std::string& path);

  TxbTable& table_;
  bool viewOnly_;
  bool locked_ = false;
  std::vector<TxbTagEntry> tags_;
};

}  // namespace kelmora
