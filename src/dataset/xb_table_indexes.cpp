// TxbTable's index files and tags: which index files a table has (its
// structural index, the list file beside it, or the user's choice), the
// active tag, the tag list and its maintenance, seeks and ranges.

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "dataset/xb_table.h"
#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/handler/fox.h"
#include "engine/handler/index_files.h"
#include "engine/table/dbf_version.h"
#include "engine/values/code_page.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"
#include "expressions/exp_text.h"
#include "indexes/index_file.h"
#include "indexes/index_tag.h"

namespace kelmora {

namespace {

// Raises a data set error with the message text; a non-empty arg is formatted into it, and an
// empty one leaves the text as it is.
[[noreturn]] void Fail(TxbMsg id, std::string_view arg = {}) {
  throw ExbDataSetError(arg.empty() ? Msg(id) : FormatMessage(Msg(id), {arg}));
}

// True only when stat succeeds and the entry is a regular file, so directories and missing paths
// both give false.
bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Upper(std::string_view text) { return AnsiUpperText(std::string(text)); }

// Two entries of IndexFiles name the same file: same file name in any
// case, ".CDX" standing for no extension.
bool SameIndexFile(const std::string& a, const std::string& b) {
  // Only the file name counts, not its folder: "orders", "ORDERS.cdx" and "sub/Orders.CDX" all
  // give "ORDERS.CDX" and so match.
  auto key = [](const std::string& f) {
    std::filesystem::path p(f);
    if (!p.has_extension()) p += ".CDX";
    return Upper(p.filename().string());
  };
  return key(a) == key(b);
}

// "Error opening index:" and the cause on the next line.
std::string IndexOpenText(const std::exception& e) {
  // Trailing blanks of the message are trimmed so the cause starts cleanly on its own line.
  return std::string(TrimRight(Msg(TxbMsg::kErrorOpeningIndex))) + "\n" + e.what();
}

// Guard for tag maintenance, seeks and ranges, which all refuse to run while a record is being
// edited.
void RequireBrowseMode(const TxbTable& t) {
  if (t.IsEditing()) Fail(TxbMsg::kDatasetIsNotInBrowseMode);
}

// The words of an expression, upper-cased and ";"-framed: ";NAME;UPPER;".
std::string ExpressionWords(std::string_view expression) {
  // Each run of letters, digits and "_" becomes one word, and any other characters collapse into a
  // single ";". For example, "upper(name)+x" gives ";UPPER;NAME;X;".
  std::string words = ";";
  for (char c : Upper(expression)) {
    const bool word = std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    if (word)
      words += c;
    else if (words.back() != ';')
      words += ';';
  }
  // Closes the frame so the last word can also be matched as ";WORD;".
  if (words.back() != ';') words += ';';
  return words;
}

// Types a key expression may read: memo-like and binary fields have no key.
bool Indexable(char type) { return std::string_view("CDFILNTYB@+O").find(type) != std::string_view::npos; }

}  // namespace

// --- Index files at open, attach, close ------------------------------------------

bool TxbTable::UsesIndexList() const {
  // False without a handler; the list file applies only to tables that have no structural index,
  // are not VFP and have no production MDX.
  return handler_ && !HasStructuralIndex() && !IsVfp() && !HasProductionMdx();
}

// Runs in this order: the structural file is added once, the list file or the user's choice fills
// indexFiles_, the files are attached and indexName_ is set as the order, and the master range is
// applied last.
void TxbTable::OpenIndexes() {
  lastIndexError_.clear();
  if (HasStructuralIndex()) {
    // Only the file name of the production index is kept, matching how bare entries are resolved
    // against the table's folder.
    const std::string structural = std::filesystem::path(handler_->ProductionIndexPath()).filename().string();
    if (!handler_->ProductionIndexMissing() &&
        std::none_of(indexFiles_.begin(), indexFiles_.end(),
                     [&](const std::string& f) { return SameIndexFile(f, structural); }))
      indexFiles_.push_back(structural);
  }
  // Records that the user has just picked files, so a failure to open them is stored rather than
  // raised.
  bool chosen = false;
  if (UsesIndexList() && !nonCompoundIdx_) {
    const std::vector<std::string> listed = LoadIndexList(FullPath());
    if (!listed.empty()) {
      // The list replaces indexFiles_ outright; no structural entry is lost because UsesIndexList
      // is false whenever a structural index exists.
      indexFiles_ = listed;
    } else if (askIndexFiles_ && ui_ && !quiet_) {
      chosen = AskForIndexFiles();
    }
  }
  // Files are attached only when no tag is active yet, so an order already in force stays
  // untouched.
  if (!handler_->ActiveTag()) {
    try {
      AttachIndexFiles();
      if (!indexName_.empty()) {
        // CheckCollation raises for an unrecognised collation before SetOrder can use the tag.
        CheckCollation();
        handler_->SetOrder(indexName_, false);
      }
    } catch (const ExbCancelled&) {
      throw;
    } catch (const std::exception& e) {
      // The user's own choice that fails to open is reported, not raised:
      // the table opens and the choice can be mended.
      IndexFailure(e, !quiet_ && !chosen);
    }
  }
  // Reached whether or not attaching succeeded, so a detail table still gets its master range on
  // natural order.
  ApplyMasterRange(false);
}

// All indexes are closed and the tag list refreshed, so nothing stays half-open. The text is then
// either raised or kept in lastIndexError_ for later display.
void TxbTable::IndexFailure(const std::exception& e, bool raise) {
  handler_->CloseAllIndexes();
  UpdateIndexDefs();
  if (raise) throw ExbDataSetError(IndexOpenText(e));
  lastIndexError_ = IndexOpenText(e);
}

// Closing everything first makes each call replace the attached set instead of adding to it.
void TxbTable::AttachIndexFiles() {
  handler_->CloseAllIndexes();
  for (const std::string& entry : indexFiles_) {
    if (Trim(entry).empty()) continue;
    // A bare name lies in the table's folder, found whatever its case.
    const std::filesystem::path given(entry);
    std::string name = entry;
    if (!given.has_extension()) name += ".CDX";
    // An entry without a folder is prefixed with databaseName_ as it stands. For example, "orders"
    // becomes databaseName_ + "orders.CDX" before IndexPath resolves it.
    const std::string path = handler_->IndexPath(given.has_parent_path() ? name : databaseName_ + name);
    if (!IsFile(path)) {
      // The loop stops at the first missing file, so entries after it are not opened either.
      if (quiet_) break;  // a quiet open goes on with the files found so far
      Fail(TxbMsg::kCannotFindFile, path);
    }
    // -1 means the file is already open; any other non-zero result is an open error.
    const int result = handler_->OpenIndex(path);
    if (result == -1) Fail(TxbMsg::kIndexFileAlreadyOpen, path);
    if (result != 0) Fail(TxbMsg::kErrorGetting, path);
  }
  UpdateIndexDefs();
}

// The list is stored even before open, so OpenIndexes attaches it when the table opens.
void TxbTable::SetIndexFiles(std::vector<std::string> files) {
  indexFiles_ = std::move(files);
  if (!handler_) return;
  // The record is kept so the cursor can return to it after the files and the order are replaced.
  const int32_t keep = activeRec_;
  try {
    AttachIndexFiles();
  } catch (const ExbCancelled&) {
    throw;
  } catch (const std::exception& e) {
    IndexFailure(e, !quiet_);
    return;
  }
  if (quiet_) return;
  // A remembered tag that the new files lack is dropped, so SetOrder is not asked for a tag that
  // no longer exists.
  if (!indexName_.empty() && FindTagByName(indexName_) == 0) indexName_.clear();
  handler_->SetOrder(indexName_, false);
  if (keep > 0 && Active()) {
    SeeRecord(keep);
    Resync();
  }
}

// Candidates are upper-cased and grouped IDX, then NDX, then NTX, each group sorted. With no
// candidates, false is returned without asking. Choosing more than kMaxListedIndexFiles raises and
// leaves indexFiles_ unchanged; otherwise the choice is saved to the list file at once.
bool TxbTable::AskForIndexFiles() {
  // Single-order files of the table's folder, by kind, each group sorted.
  std::vector<std::string> candidates;
  for (const char* ext : {".IDX", ".NDX", ".NTX"}) {
    std::vector<std::string> group;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(databaseName_, ec)) {
      if (!entry.is_regular_file()) continue;
      const std::string file = Upper(entry.path().filename().string());
      // The size check keeps a bare ".IDX" name out of the list.
      if (file.size() > 4 && file.compare(file.size() - 4, 4, ext) == 0) group.push_back(file);
    }
    std::sort(group.begin(), group.end());
    candidates.insert(candidates.end(), group.begin(), group.end());
  }
  if (candidates.empty()) return false;
  std::vector<std::string> chosen = ui_->ChooseIndexFiles(FullPath(), candidates);
  if (chosen.size() > kMaxListedIndexFiles)
    throw ExbDataSetError(Msg(TxbMsg::kNumberOfIndexesMustBe) + std::to_string(kMaxListedIndexFiles) + ".");
  indexFiles_ = std::move(chosen);
  SaveIndexList(FullPath(), indexFiles_);
  return true;
}

// Read-only tables never write or remove their list file.
void TxbTable::SaveIndexListOnClose() {
  if (!handler_ || ReadOnly()) return;
  try {
    // A table renamed under this handle takes its list along at its next close.
    if (!IsFile(FullPath()))
      RemoveIndexList(FullPath());
    else if (UsesIndexList())
      SaveIndexList(FullPath(), indexFiles_);
    else
      RemoveIndexList(FullPath());
  } catch (const std::exception&) {
    // A folder we cannot write to keeps its list as it was; the table still closes.
  }
}

// --- Tags -------------------------------------------------------------------------

void TxbTable::SetIndexName(std::string_view tag) {
  // indexName_ is stored before the handler check, so a name set on a closed table is applied by
  // OpenIndexes.
  indexName_.assign(tag);
  if (!handler_) return;
  RequireOpen();
  // Captured before the order changes, because Bof and Eof refer to the old order.
  const bool atEnd = !HasActiveRecord() || Bof() || Eof();
  const int32_t keep = activeRec_;
  CheckCollation();
  handler_->SetOrder(indexName_, true);
  UpdateIndexDefs();
  try {
    ApplyMasterRange(false);
    if (!Active()) return;
    // At an end, or with a master, the table moves to the first record; otherwise the same record
    // is shown again in the new order and AfterScroll fires.
    if (atEnd || master_) {
      First();
    } else {
      if (keep > 0) SeeRecord(keep);
      Resync();
      Fire(TkmEvent::kAfterScroll);
    }
  } catch (const ExbDataSetError&) {
    throw;
  } catch (const std::exception&) {
    // The order is set; a record that cannot be reached now is found on the next move.
  }
}

// Raises only for CDX or MDX files whose collation number is 4; other kinds and tags without a
// file pass.
void TxbTable::CheckCollation() const {
  const TxbIndexTag* tag = handler_ ? handler_->ActiveTag() : nullptr;
  if (!tag || !tag->File()) return;
  const TxbIndexKind kind = IndexKindOfFile(*tag->File());
  if ((kind == TxbIndexKind::kCdx || kind == TxbIndexKind::kMdx) && tag->File()->Collation() == 4)
    Fail(TxbMsg::kCannotRecognizeIndexCollate);
}

// Tag numbers run from 1 to this count; it is 0 when there is no handler.
int TxbTable::TagCount() const { return handler_ ? handler_->TagCount() : 0; }

// An out-of-range number gives an empty name, not an error.
std::string TxbTable::TagName(int n) const {
  RequireOpen();
  const TxbIndexTag* tag = handler_->TagByNumber(n);
  return tag ? tag->Name() : std::string();
}

std::string TxbTable::TagExpression(int n) const {
  RequireOpen();
  const TxbIndexTag* tag = handler_->TagByNumber(n);
  return tag ? tag->KeyExpression() : std::string();
}

std::string TxbTable::TagFileName(int n) const {
  RequireOpen();
  const TxbIndexTag* tag = handler_->TagByNumber(n);
  return tag && tag->File() ? tag->File()->FileName() : std::string();
}

// Finds the tag by pointer identity in the handler's list; 0 when no tag is active.
int TxbTable::ActiveTagNumber() const {
  RequireOpen();
  const TxbIndexTag* active = handler_->ActiveTag();
  for (int n = 1; active && n <= handler_->TagCount(); ++n)
    if (handler_->TagByNumber(n) == active) return n;
  return 0;
}

// Exact, case-sensitive comparison, returning the first match. Callers that need case-blind lookup
// pass an upper-cased name.
int TxbTable::FindTagByName(std::string_view name) const {
  RequireOpen();
  for (int n = 1; n <= handler_->TagCount(); ++n)
    if (handler_->TagByNumber(n)->Name() == name) return n;
  return 0;
}

// The expression text must match exactly, blanks and case included; CreateFieldTag looks up the
// key it created in the same upper-cased form.
int TxbTable::FindTagByExpression(std::string_view expression) const {
  RequireOpen();
  for (int n = 1; n <= handler_->TagCount(); ++n)
    if (handler_->TagByNumber(n)->KeyExpression() == expression) return n;
  return 0;
}

// indexDefs_ mirrors the handler's tags in tag-number order and is rebuilt after every attach,
// create, delete and failure.
void TxbTable::UpdateIndexDefs() {
  indexDefs_.clear();
  if (!handler_) return;
  for (int n = 1; n <= handler_->TagCount(); ++n) {
    const TxbIndexTag* tag = handler_->TagByNumber(n);
    indexDefs_.push_back(MakeIndexDef(tag->Name(), tag->KeyExpression()));
  }
}

// The key fields are framed as a ";"-separated list. For example, "NAME;CITY" becomes
// ";NAME;CITY;", so "CITY" matches but "CIT" does not.
bool TxbTable::IsIndexField(std::string_view fieldName) const {
  if (!handler_ || !handler_->ActiveTag()) return false;
  const std::string used = ";" + Upper(handler_->ListKeyFields(*handler_->ActiveTag())) + ";";
  return used.find(";" + Upper(fieldName) + ";") != std::string::npos;
}

// --- Tag maintenance --------------------------------------------------------------

void TxbTable::CreateTag(const std::string& indexFile, const std::string& tagName, TagOptions options,
                         const std::string& forExpression, const std::string& keyExpression) {
  RequireOpen();
  RequireBrowseMode(*this);
  const std::string key = Upper(keyExpression), forText = Upper(forExpression);
  const std::filesystem::path file(indexFile);
  const std::string fileName = file.filename().string();
  // "orders" has no dot and fails as missing an extension, while ".cdx" has its dot at 0 and fails
  // as missing a name.
  const size_t dot = fileName.rfind('.');
  if (fileName.empty() || dot == 0) throw ExbDataSetError("Missing name for index file");
  if (dot == std::string::npos) throw ExbDataSetError(indexFile + " - missing extension for index file");
  // A duplicate is a case-blind tag name or an identical upper-cased key expression in any
  // attached file.
  for (int n = 1; n <= handler_->TagCount(); ++n) {
    const TxbIndexTag* tag = handler_->TagByNumber(n);
    if (Upper(tag->Name()) == Upper(tagName) || tag->KeyExpression() == key)
      throw ExbDataSetError(FormatMessage(Msg(TxbMsg::kTagWithExpressionAlreadyExists), {tagName, key}));
  }
  const TxbIndexKind kind = IndexKindOfPath(indexFile);
  const std::string path = handler_->IndexPath(file.has_parent_path() ? indexFile : databaseName_ + indexFile);
  // Compound files may already exist and receive a new tag; an existing single-order file is
  // refused.
  if (kind != TxbIndexKind::kCdx && kind != TxbIndexKind::kMdx && IsFile(path))
    throw ExbDataSetError("The index file " + indexFile + " already exists.");
  // A quiet table skips the check that the key reads no unindexable field.
  if (!quiet_) {
    const std::string used = ExpressionWords(key);
    for (int n = 1; n <= handler_->FieldCount(); ++n) {
      if (handler_->IsSystemField(n) || Indexable(handler_->FieldType(n))) continue;
      if (used.find(";" + Upper(handler_->FieldName(n)) + ";") != std::string::npos)
        throw ExbDataSetError("\"" + std::string(1, handler_->FieldType(n)) + Msg(TxbMsg::kTypeNotSupportedForIndex));
    }
  }
  TxbIndexKind chosenKind = kind;
  int collation = options.collation;
  handler_->ChooseCollation(chosenKind, collation);
  // Every path that leaves the try calls EnableControls, so the controls are never left disabled.
  DisableControls();
  try {
    BusyScope busy(*this, TxbBusyState::kBuildingIndex);
    // The collation comes from ChooseCollation, the descending option becomes 1 or 0, and the
    // argument after it is the negation of options.unique.
    handler_->CreateIndex(path, tagName, collation, options.descending ? 1 : 0, !options.unique, forText, key);
  } catch (...) {
    EnableControls();
    throw;
  }
  // The new file is recorded once, and the list file is rewritten when this table keeps one.
  if (std::none_of(indexFiles_.begin(), indexFiles_.end(),
                   [&](const std::string& f) { return SameIndexFile(f, indexFile); }))
    indexFiles_.push_back(indexFile);
  UpdateIndexDefs();
  EnableControls();
  First();
  if (UsesIndexList()) SaveIndexList(FullPath(), indexFiles_);
}

// Does nothing unless the table has a structural index. The active order is dropped first if it is
// the tag being deleted, and a file left with no tags is closed and removed from indexFiles_.
void TxbTable::DeleteTag(const std::string& indexFile, const std::string& tagName) {
  RequireOpen();
  RequireBrowseMode(*this);
  if (!HasStructuralIndex()) return;
  const std::string path = handler_->ExistingIndexPath(indexFile);
  // The slot is looked up before the deletion, while the file is known to be attached.
  const int slot = handler_->FindIndexSlot(path);
  if (handler_->ActiveTag() && Upper(handler_->ActiveTag()->Name()) == Upper(tagName)) {
    handler_->SetOrder("", false);
    indexName_.clear();
  }
  if (handler_->DeleteTag(tagName) != 0) Fail(TxbMsg::kCannotFindIndexTag, tagName);
  const TxbIndexFile* f = slot > 0 ? handler_->IndexFile(slot) : nullptr;
  if (slot > 0 && (!f || f->TagCount() == 0)) RemoveIndexFile(indexFile);
  UpdateIndexDefs();
  First();
}

// The order is cleared when the active tag lives in this file. Entries are erased from indexFiles_
// even when the close fails; the result reports only whether the close succeeded.
bool TxbTable::RemoveIndexFile(const std::string& fileName) {
  RequireOpen();
  const std::string path = handler_->ExistingIndexPath(fileName);
  if (handler_->ActiveTag() && handler_->ActiveTag()->File() &&
      handler_->FindIndexSlot(path) > 0 &&
      handler_->IndexFile(handler_->FindIndexSlot(path)) == handler_->ActiveTag()->File()) {
    handler_->SetOrder("", false);
    indexName_.clear();
  }
  const bool closed = handler_->CloseIndex(path) == 0;
  std::erase_if(indexFiles_, [&](const std::string& f) { return SameIndexFile(f, fileName); });
  UpdateIndexDefs();
  return closed;
}

// After rebuilding, the table returns to its first record, since the old position may no longer be
// valid.
void TxbTable::Reindex() {
  RequireOpen();
  RequireBrowseMode(*this);
  handler_->Reindex();
  First();
}

void TxbTable::Pack() {
  RequireOpen();
  RequireBrowseMode(*this);
  handler_->Pack();
  First();
}

// --- Seeks and ranges -------------------------------------------------------------

std::string TxbTable::SeekText(std::string_view value) const {
  // Cased after the conversion, byte by byte as the key expression cases
  // the stored text: casing the UTF-8 bytes missed every non-ASCII letter.
  std::string text = FromUtf8(value, CodePage());
  // Casing applies only when the active key expression mentions UPPER or LOWER, and UPPER is
  // checked first. For example, "UPPER(NAME)" gets its seek text upper-cased in the table's code
  // page.
  if (const TxbIndexTag* tag = handler_->ActiveTag()) {
    const std::string key = Upper(tag->KeyExpression());
    const bool upper = key.find("UPPER") != std::string::npos;
    if (upper || key.find("LOWER") != std::string::npos) {
      const TxbExpTextRules rules = TxbExpTextRules::For(CodePage(), IsOem());
      upper ? rules.Upper(text) : rules.Lower(text);
    }
  }
  return text;
}

// Returns false without seeking on an empty table or when there is no active record. The handler's
// exact and soft-seek settings are restored on every path.
bool TxbTable::FindKey(std::string_view value, bool exact, bool softSeek) {
  RequireOpen();
  RequireBrowseMode(*this);
  if (!handler_->ActiveTag()) Fail(TxbMsg::kNoIndexIsAssignedForFindOperation);
  if (IsEmpty() || !HasActiveRecord()) return false;
  Fire(TkmEvent::kBeforeScroll);
  const bool wasExact = handler_->Exact(), wasSoft = handler_->SoftSeek();
  handler_->SetExact(exact);
  handler_->SetSoftSeek(softSeek);
  bool hit = false;
  try {
    hit = handler_->Find(SeekText(value));
  } catch (...) {
    handler_->SetExact(wasExact);
    handler_->SetSoftSeek(wasSoft);
    throw;
  }
  handler_->SetExact(wasExact);
  handler_->SetSoftSeek(wasSoft);
  // A soft seek that lands on a following key still moves the cursor there, although the result is
  // false; a plain miss moves to the last record.
  if (hit || (softSeek && !handler_->IsEof())) {
    atTop_ = atBottom_ = false;
    ScrollToStorageCursor();
  } else {
    Last();
  }
  return hit;
}

void TxbTable::SetRange(std::string_view low, std::string_view high) {
  RequireOpen();
  RequireBrowseMode(*this);
  // Both bounds empty removes the range instead of setting one.
  if (low.empty() && high.empty()) {
    handler_->ClearRange();
    First();
    return;
  }
  // A high bound takes every key that begins with it, as a seek without exact does.
  if (handler_->SetRange(SeekText(low), SeekText(high), 0, 0, 1)) First();
}

bool TxbTable::KeyExists(std::string_view tagName, std::string_view key) {
  RequireOpen();
  // The key is only converted to the code page, not cased the way SeekText cases it.
  return handler_->FindInTag(std::string(tagName), FromUtf8(std::string(key), CodePage())) > 0;
}

// The tag is made the order only for the seek, so SeekText cases the key by that tag. The previous
// order and exact setting are then restored, also when the seek throws.
bool TxbTable::GotoKey(std::string_view tagName, std::string_view key, bool exact) {
  RequireOpen();
  RequireBrowseMode(*this);
  const std::string previous = handler_->ActiveTagName();
  const bool wasExact = handler_->Exact();
  int32_t found = 0;
  handler_->SetOrder(std::string(tagName), true);
  try {
    handler_->SetExact(exact);
    if (handler_->Find(SeekText(key))) found = handler_->RecNo();
  } catch (...) {
    handler_->SetExact(wasExact);
    handler_->SetOrder(previous, true);
    throw;
  }
  handler_->SetExact(wasExact);
  handler_->SetOrder(previous, true);
  // With no hit, or when the record cannot be shown in the restored order, the cursor returns to
  // the previous active record.
  if (found == 0 || !SeeRecord(found)) {
    if (activeRec_ > 0) SeeRecord(activeRec_);
    return false;
  }
  atTop_ = atBottom_ = false;
  ScrollToStorageCursor();
  return true;
}

}  // namespace kelmora
