/*
 * Holds the index dialog's logic over one TxbTable. The constructor puts the table in record order
 * and copies its tags into tags_, and every later query (FindTag, Buttons, TableIndexType,
 * NewTagFile) reads that copy rather than the table. AddTag, DeleteTag and DeleteAllFiles change
 * the table through its handler and then call ReadTags, so the copy follows each change whether or
 * not it succeeded. RemoveFile is the shared step that detaches, deletes and unflags one index
 * file. Text passes between the dialog's UTF-8 and the table's code page at each call into the
 * table.
 */
#include "tools/index_editor.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "dataset/xb_table.h"
#include "engine/file/errors.h"
#include "engine/file/progress.h"
#include "engine/handler/fox.h"
#include "engine/handler/index_files.h"
#include "engine/values/code_page.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"
#include "expressions/exp_value.h"
#include "indexes/index_file.h"
#include "indexes/index_tag.h"

namespace kelmora {

namespace {

// Counted in code-page bytes after conversion. A ten-letter Cyrillic name therefore fits, even
// though its UTF-8 form is twenty bytes.
constexpr size_t kMaxTagName = 10;

bool SecondHalfUpper(unsigned char c) { return c >= 192 && c <= 223; }

bool TagNameChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || SecondHalfUpper(c);
}

// Everything a tag name accepts, plus the punctuation that operators, literals and brackets of a
// key expression need.
bool KeyChar(unsigned char c) {
  return TagNameChar(c) || std::string_view("\"$'()*+,-./<=>[]^").find(static_cast<char>(c)) != std::string_view::npos;
}

// Converts to the code page, upper-cases each byte with AnsiUpper, keeps the bytes that accept
// allows up to limit, and converts back. For the tag-name filter "ab-c" becomes "ABC"; the key
// filter gives "AB-C".
template <typename Accept>
std::string FilterText(std::string_view utf8, int codePage, Accept accept, size_t limit) {
  std::string out;
  for (char c : FromUtf8(utf8, codePage)) {
    const unsigned char u = AnsiUpper(static_cast<unsigned char>(c));
    // Refused bytes do not count toward limit. Once the limit is reached, the loop keeps running
    // but drops every later byte, so typing past ten characters has no effect.
    if (accept(u) && out.size() < limit) out += static_cast<char>(u);
  }
  return ToUtf8(out, codePage);
}

// CDX and MDX files hold many tags. The other kinds hold one order per file.
bool Compound(TxbIndexKind kind) { return kind == TxbIndexKind::kCdx || kind == TxbIndexKind::kMdx; }

// Maps a file's kind to its item in the "Index Type:" list. Any kind not listed gives kNone.
TxbIndexType TypeOfKind(TxbIndexKind kind) {
  switch (kind) {
    case TxbIndexKind::kCdx: return TxbIndexType::kFoxPro;
    case TxbIndexKind::kIdx: return TxbIndexType::kFoxBase;
    case TxbIndexKind::kMdx: return TxbIndexType::kDbaseIV;
    case TxbIndexKind::kNdx: return TxbIndexType::kDbaseIII;
    case TxbIndexKind::kNtx: return TxbIndexType::kClipper;
    default: return TxbIndexType::kNone;
  }
}

// kFoxPro, kNone and any unlisted type all fall to ".CDX".
const char* ExtensionOfType(TxbIndexType type) {
  switch (type) {
    case TxbIndexType::kFoxBase: return ".IDX";
    case TxbIndexType::kDbaseIV: return ".MDX";
    case TxbIndexType::kDbaseIII: return ".NDX";
    case TxbIndexType::kClipper: return ".NTX";
    default: return ".CDX";
  }
}

// ext ("CDX" style) in the case style of the table's own extension.
std::string InTableCase(const std::string& tablePath, std::string ext) {
  const std::string own = std::filesystem::path(tablePath).extension().string();
  if (!own.empty() && own != AnsiUpperText(own))
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

// The order follows TxbIndexType's enumerators, so a type's integer value indexes its caption.
const std::vector<std::string>& IndexTypeNames() {
  static const std::vector<std::string> names = {"None", "FoxPro", "FoxBase", "dBase IV", "dBase III", "Clipper"};
  return names;
}

// Positions are the collation numbers that TxbTagEntry and NewTag carry.
const std::vector<std::string>& CollationNames() {
  static const std::vector<std::string> names = {"None", "Machine", "General", "Russian", "Unknown"};
  return names;
}

bool IndexTypeHasCollation(TxbIndexType type) {
  return type == TxbIndexType::kFoxPro || type == TxbIndexType::kFoxBase;
}

// FieldLine(1, "NAME", 'C', 20, 0) gives "  1. NAME          C   20  0". The name starts at column
// 5, which is where FieldNameOfLine reads it back. A name longer than 12 bytes widens the line and
// shifts the later columns.
std::string FieldLine(int number, const std::string& name, char type, int length, int decimals) {
  char line[96];
  std::snprintf(line, sizeof line, "%3d. %-12s  %c  %3d  %1d", number, name.c_str(), type, length, decimals);
  return line;
}

// A line too short to reach the name column gives "". Otherwise ten characters from column 5 are
// trimmed, e.g. "NAME      " becomes "NAME".
std::string FieldNameOfLine(const std::string& line) {
  if (line.size() <= 5) return "";
  return std::string(Trim(line.substr(5, 10)));
}

std::string FilterTagName(std::string_view utf8, int codePage) {
  return FilterText(utf8, codePage, TagNameChar, kMaxTagName);
}

std::string FilterKeyExpression(std::string_view utf8, int codePage) {
  return FilterText(utf8, codePage, KeyChar, std::string::npos);
}

// --- The editor -------------------------------------------------------------------

TxbIndexEditor::TxbIndexEditor(TxbTable& table, bool viewOnly) : table_(table), viewOnly_(viewOnly) {
  // An inactive table is left as it is, keeps locked_ false and gets an empty tag list. An active
  // one drops its current order so that First lands on the first physical record.
  if (table_.Active()) {
    if (table_.IsEditing()) table_.Cancel();
    if (!table_.IndexName().empty()) table_.SetIndexName("");
    table_.First();
    locked_ = table_.Handler()->IsContainerMember();
  }
  ReadTags();
}

// Numbers only the fields shown, counting from 1 and skipping system fields. A line's number can
// therefore be smaller than the field's position in the table.
std::vector<std::string> TxbIndexEditor::FieldLines() const {
  std::vector<std::string> lines;
  if (!table_.Active()) return lines;
  const TxbFox& h = *table_.Handler();
  int number = 0;
  for (int n = 1; n <= h.FieldCount(); ++n) {
    if (h.IsSystemField(n)) continue;
    lines.push_back(FieldLine(++number, ToUtf8(h.FieldName(n), table_.CodePage()), h.FieldType(n), h.FieldLength(n),
                              h.FieldDecimals(n)));
  }
  return lines;
}

// Walks tags by their number across every index file the handler has open. A tag with no file gets
// an empty path, and ascending is stored as the inverse of the tag's descending flag.
void TxbIndexEditor::ReadTags() {
  tags_.clear();
  if (!table_.Active()) return;
  const TxbFox& h = *table_.Handler();
  for (int n = 1; n <= h.TagCount(); ++n) {
    const TxbIndexTag* tag = h.TagByNumber(n);
    const TxbTagDefinition d = DescribeTag(*tag);
    tags_.push_back({tag->File() ? h.IndexPath(tag->File()->FileName()) : std::string(), ToUtf8(d.name, table_.CodePage()),
                     ToUtf8(d.key, table_.CodePage()), d.unique, !d.descending, d.collation});
  }
}

// Returns the first tag whose name or whose key equals the text exactly, as UTF-8 and
// case-sensitive.
int TxbIndexEditor::FindTag(const std::string& nameOrKey) const {
  for (size_t i = 0; i < tags_.size(); ++i)
    if (tags_[i].name == nameOrKey || tags_[i].key == nameOrKey) return static_cast<int>(i);
  return -1;
}

// Once any tag exists, the kind of the first tag's file decides the type. Family defaults apply
// only to a table without tags.
TxbIndexType TxbIndexEditor::TableIndexType() const {
  if (!tags_.empty()) return TypeOfKind(IndexKindOfPath(tags_.front().file));
  if (table_.Active()) {
    if (table_.IsVfp()) return TxbIndexType::kFoxPro;
    if (table_.Handler()->IsDbase4Family()) return TxbIndexType::kDbaseIV;
  }
  return TxbIndexType::kFoxPro;
}

// The extension comes from the first tag's file when there is one, else from the table's family,
// else from the requested type. So an existing ORDERS.NTX sends a new tag to its own .NTX file
// whatever type is asked for. In a table with no tags that is neither Visual FoxPro nor dBase IV
// but of the Fox family, type kFoxBase gives <folder>/CUST.IDX for tag CUST.
std::string TxbIndexEditor::NewTagFile(const std::string& tagName, TxbIndexType type) const {
  const TxbFox& h = *table_.Handler();
  const std::string tablePath = h.FileName();
  const std::filesystem::path folder = std::filesystem::path(tablePath).parent_path();
  std::string ext;
  if (!tags_.empty()) {
    ext = AnsiUpperText(std::filesystem::path(tags_.front().file).extension().string());
  } else if (h.IsVfp()) {
    ext = ".CDX";
  } else if (h.IsDbase4Family()) {
    ext = ".MDX";
  } else if (h.IsFoxFamily()) {
    ext = type == TxbIndexType::kFoxBase ? ".IDX" : ".CDX";
  } else {
    ext = ExtensionOfType(type);
  }
  // Compound tags share one file: the first tag's file when it is compound, else the structural
  // file named after the table's stem, e.g. ORDERS.CDX beside ORDERS.DBF.
  if (ext == ".CDX" || ext == ".MDX") {
    // A compound file: the table's structural file, or the file the tags already use.
    if (!tags_.empty() && Compound(IndexKindOfPath(tags_.front().file))) return tags_.front().file;
    return (folder / std::filesystem::path(tablePath).stem()).string() + InTableCase(tablePath, ext);
  }
  // A single-order file is named after the tag, with the tag converted to code-page bytes for the
  // file name.
  return (folder / FromUtf8(tagName, table_.CodePage())).string() + InTableCase(tablePath, ext);
}

// Everything stays false for a view-only or inactive table. A locked table also keeps add, remove
// and removeFiles false, and the option boxes follow add, so they are disabled there too. With an
// existing name "CUST" and a new key, nameTaken makes add false and remove true. Descending is
// refused for dBase III.
TxbIndexButtons TxbIndexEditor::Buttons(const std::string& tagName, const std::string& key, TxbIndexType type) const {
  TxbIndexButtons b;
  if (viewOnly_ || !table_.Active()) return b;
  const bool nameTaken = std::any_of(tags_.begin(), tags_.end(), [&](const auto& t) { return t.name == tagName; });
  const bool keyTaken = std::any_of(tags_.begin(), tags_.end(), [&](const auto& t) { return t.key == key; });
  if (!locked_) {
    b.add = !tagName.empty() && !key.empty() && !nameTaken && !keyTaken;
    b.remove = !tagName.empty() && !b.add && nameTaken;
    b.removeFiles = !tags_.empty();
  }
  b.unique = b.type = b.collation = b.add;
  b.descending = b.add && type != TxbIndexType::kDbaseIII;
  return b;
}

std::string TxbIndexEditor::AddTag(const NewTag& tag) {
  // FindTag also matches keys. The second test makes only an equal tag name count as a clash here;
  // an equal key is caught by the check that follows.
  if (FindTag(tag.name) >= 0 && tags_[FindTag(tag.name)].name == tag.name) return "Index already exists.";
  // Keys are compared as typed, in UTF-8 and with case.
  if (std::any_of(tags_.begin(), tags_.end(), [&](const auto& t) { return t.key == tag.key; }))
    return "Expression of index already exists.";
  std::string failure;
  try {
    const int cp = table_.CodePage();
    TxbTable::TagOptions options;
    options.descending = tag.descending;
    options.unique = tag.unique;
    // Formats without a collation always get 0, whatever the dialog holds.
    options.collation = IndexTypeHasCollation(tag.type) ? tag.collation : 0;
    // Both the tag name and the key are converted to the code page. The key is also upper-cased
    // there, so lower-case field names in it reach CreateTag in upper case.
    table_.CreateTag(NewTagFile(tag.name, tag.type), FromUtf8(tag.name, cp), options, "",
                     AnsiUpperText(FromUtf8(tag.key, cp)));
  } catch (const ExbCancelled&) {
    ReadTags();
    throw;
  } catch (const ExbTableExpression& e) {
    failure = std::string("Invalid expression of index.\n") + e.what();
  } catch (const std::exception& e) {
    failure = std::string("Index creation error:\n") + e.what();
  }
  // Reached after success and after either handled failure, so tags_ always matches the table when
  // the message returns.
  ReadTags();
  return failure;
}

void TxbIndexEditor::RemoveFile(const std::string& path) {
  TxbFox& h = *table_.Handler();
  // The table's structural file: its header must stop naming it, or the
  // next open looks for a file that is gone.
  const std::filesystem::path file(path), table(h.FileName());
  // Counts as the structural file only when it is compound, sits in the table's folder and shares
  // the table's stem ignoring case, e.g. orders.cdx beside ORDERS.DBF.
  const bool production = Compound(IndexKindOfPath(path)) && file.parent_path() == table.parent_path() &&
                          AnsiUpperText(file.stem().string()) == AnsiUpperText(table.stem().string());
  // The table lets go of the file before it is deleted on disk. If the delete fails, the exception
  // leaves the production flag as it was.
  table_.RemoveIndexFile(path);
  if (h.DeleteIndexFile(path) != 0) throw ExbTableError("Cannot delete index file " + path);
  if (production && h.HasProductionIndexFlag()) h.SetProductionIndexFlag(false);
}

// Searches by name only, unlike FindTag, so a key typed in the name box finds nothing here.
std::string TxbIndexEditor::DeleteTag(const std::string& name) {
  const int at = [&] {
    for (size_t i = 0; i < tags_.size(); ++i)
      if (tags_[i].name == name) return static_cast<int>(i);
    return -1;
  }();
  if (at < 0) return "Index name not found.";
  std::string failure;
  try {
    const TxbTagEntry entry = tags_[at];
    if (Compound(IndexKindOfPath(entry.file))) {
      TxbFox& h = *table_.Handler();
      // The active order is dropped before its tag disappears, so the table is never left ordered
      // by a deleted tag.
      if (table_.IndexName() == entry.name) table_.SetIndexName("");
      const int r = h.DeleteTag(FromUtf8(entry.name, table_.CodePage()));
      if (r != 0) throw ExbTableError("Cannot delete tag " + entry.name);
      // A compound file left without tags goes too.
      const int slot = h.FindIndexSlot(entry.file);
      // Slot 0 means the file is no longer open. The file is removed then, and also when it has no
      // tags left.
      if (slot == 0 || !h.IndexFile(slot) || h.IndexFile(slot)->TagCount() == 0) RemoveFile(entry.file);
      table_.UpdateIndexDefs();
    } else {
      RemoveFile(entry.file);
    }
    // Repositions the table after the order change. Any failure up to here is turned into the
    // message, and the tags are still read again below.
    table_.First();
  } catch (const std::exception& e) {
    failure = std::string("Index Deletion Error:\n") + e.what();
  }
  ReadTags();
  return failure;
}

std::string TxbIndexEditor::DeleteAllFiles() {
  std::vector<std::string> files;
  // Collects each distinct file once, starting from the last tag. Tags in A.CDX, A.CDX and B.IDX
  // give B.IDX and then A.CDX. The first failure stops the loop, and files already removed stay
  // removed.
  for (auto it = tags_.rbegin(); it != tags_.rend(); ++it)
    if (std::find(files.begin(), files.end(), it->file) == files.end()) files.push_back(it->file);
  std::string failure;
  try {
    if (!table_.IndexName().empty()) table_.SetIndexName("");
    for (const std::string& f : files) RemoveFile(f);
    table_.First();
  } catch (const std::exception& e) {
    failure = std::string("Index Deletion Error:\n") + e.what();
  }
  ReadTags();
  return failure;
}

}  // namespace kelmora
