// The index files of a table: opening by name and kind, the production
// index, creating, deleting and choosing tags, and the guard that keeps
// index files this engine cannot fully read from ever being written.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstring>
#include <map>
#include <unordered_set>
#include <new>

#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/handler/handler.h"
#include "engine/handler/index_files.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"
#include "expressions/exp_value.h"
#include "indexes/cdx_file.h"
#include "indexes/index_file.h"
#include "indexes/index_link.h"
#include "indexes/index_tag.h"
#include "indexes/mdx_file.h"
#include "indexes/ndx_file.h"
#include "indexes/ntx_file.h"

namespace kelmora {

namespace {

std::string UpperExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return AnsiUpperText(path.substr(dot, 4));
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

[[noreturn]] void Raise(int code, int context, const std::string& text) {
  RaiseEngineError(code, context, text);
}

}  // namespace

const char* IndexKindExtension(TxbIndexKind kind) {
  switch (kind) {
    case TxbIndexKind::kCdx: return ".CDX";
    case TxbIndexKind::kIdx: return ".IDX";
    case TxbIndexKind::kMdx: return ".MDX";
    case TxbIndexKind::kNdx: return ".NDX";
    case TxbIndexKind::kNtx: return ".NTX";
    default: return "";
  }
}

TxbIndexKind IndexKindOfPath(const std::string& path) {
  std::string ext = UpperExtension(path);
  if (ext == ".CDX") return TxbIndexKind::kCdx;
  if (ext == ".IDX") return TxbIndexKind::kIdx;
  if (ext == ".MDX") return TxbIndexKind::kMdx;
  if (ext == ".NDX") return TxbIndexKind::kNdx;
  if (ext == ".NTX") return TxbIndexKind::kNtx;
  return TxbIndexKind::kOther;
}

TxbIndexKind IndexKindOfFile(const TxbIndexFile& file) {
  if (auto* cdx = dynamic_cast<const TxbCDXFile*>(&file))
    return cdx->Kind() == TxbCDXFile::kSingleFile ? TxbIndexKind::kIdx : TxbIndexKind::kCdx;
  if (dynamic_cast<const TxbMDXFile*>(&file)) return TxbIndexKind::kMdx;
  if (dynamic_cast<const TxbNDXFile*>(&file)) return TxbIndexKind::kNdx;
  if (dynamic_cast<const TxbNTXFile*>(&file)) return TxbIndexKind::kNtx;
  return TxbIndexKind::kOther;
}

const char* IndexKindName(const TxbIndexFile& file) {
  switch (IndexKindOfFile(file)) {
    case TxbIndexKind::kCdx: return "CDX";
    case TxbIndexKind::kIdx: return "IDX";
    case TxbIndexKind::kMdx: return "MDX";
    case TxbIndexKind::kNdx: return "NDX";
    case TxbIndexKind::kNtx: return "NTX";
    default: return "OTHER";
  }
}

TxbTagDefinition DescribeTag(const TxbIndexTag& tag) {
  TxbTagDefinition d;
  d.name = tag.Name();
  d.key = tag.KeyExpression();
  d.forExpression = tag.ForExpression();
  d.unique = tag.Unique();
  d.descending = !tag.Ascending();
  d.keyType = tag.KeyType();
  d.keyLength = tag.KeyLength();
  d.collation = 0;
  if (auto* cdx = dynamic_cast<const TxbCDXTag*>(&tag)) {
    TxbCdxCollation c = cdx->Collation();
    d.collation = c == TxbCdxCollation::kGeneral ? 2 : c == TxbCdxCollation::kRussian ? 3 : 1;
  }
  return d;
}

const char* CollationName(int collation) {
  switch (collation) {
    case 1: return "MACHINE";
    case 2: return "GENERAL";
    case 3: return "RUSSIAN";
    default: return "";
  }
}

// --- Opening --------------------------------------------------------------------

std::string TxbHandler::IndexPath(const std::string& fileName) const {
  std::string name(Trim(fileName));
  if (name.empty()) return name;
  if (name.find('/') == std::string::npos) name = DirectoryOf(FileName()) + name;
  if (UpperExtension(name).empty()) name += CompanionExtension(".CDX");
  std::string found = FindFileNoCase(name);
  return found.empty() ? name : found;
}

std::string TxbHandler::CompanionExtension(const char* upperExtension) const {
  // New companion files take the case style of the table's extension.
  size_t dot = FileName().find_last_of('.');
  bool lower = dot != std::string::npos && dot + 1 < FileName().size() &&
               std::islower(static_cast<unsigned char>(FileName()[dot + 1]));
  return lower ? AnsiLowerText(upperExtension) : std::string(upperExtension);
}

std::vector<TxbIndexKind> TxbHandler::UsableIndexKinds() const {
  using K = TxbIndexKind;
  // Visual FoxPro and dBase IV tables: their own compound and single-order
  // kinds, and Clipper's, which any table may have.
  if (IsVfp()) return {K::kIdx, K::kCdx, K::kNtx};
  if (IsDbase4Family()) return {K::kNdx, K::kMdx, K::kNtx};
  // The other families take every kind; the kind last used comes first when
  // it is a single-order one, then the family's own.
  std::vector<K> kinds;
  TxbIndexKind current = ProductionIndexKind();
  if (current == TxbIndexKind::kNdx) kinds.push_back(K::kNdx);
  if (current == TxbIndexKind::kNtx) kinds.push_back(K::kNtx);
  if (current == TxbIndexKind::kIdx) kinds.push_back(K::kIdx);
  const bool fox = IsFoxFamily() || Version() == 0x02;
  for (K k : fox ? std::vector<K>{K::kIdx, K::kCdx, K::kNtx, K::kNdx, K::kMdx}
                 : std::vector<K>{K::kNdx, K::kMdx, K::kNtx, K::kIdx, K::kCdx})
    if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) kinds.push_back(k);
  return kinds;
}

std::string TxbHandler::ProductionIndexFile() const {
  if (HasProductionIndexFlag() && !ProductionIndexPath().empty()) return ProductionIndexPath();
  switch (DescribeVersion(Version()).productionIndex) {
    case TxbIndexKind::kCdx: return IndexPath(ChangeExtension(FileName(), CompanionExtension(".CDX")));
    case TxbIndexKind::kMdx: return IndexPath(ChangeExtension(FileName(), CompanionExtension(".MDX")));
    default: return "";
  }
}

std::string TxbHandler::ResolveIndexFile(const std::string& fileName) const {
  std::string name(Trim(fileName));
  const std::string production = ProductionIndexFile();
  if (name.empty()) return production;
  const std::vector<TxbIndexKind> usable = UsableIndexKinds();
  const bool productionName =
      !production.empty() && AnsiUpperText(NameWithoutExtension(name)) == AnsiUpperText(NameWithoutExtension(FileName()));
  std::string ext = UpperExtension(name);
  if (ext.empty()) {
    // An index file of that name that exists, whatever the case of its
    // letters; else the production file by its name; else a new file of
    // the first usable kind.
    for (TxbIndexKind k : usable) {
      std::string path = IndexPath(name + IndexKindExtension(k));
      if (FileExists(path)) return path;
    }
    if (productionName) return production;
    return IndexPath(name + CompanionExtension(IndexKindExtension(usable.front())));
  }
  TxbIndexKind kind = IndexKindOfPath(name);
  if (kind == TxbIndexKind::kOther) Raise(err::kMessageOnly, 0, Msg(TxbMsg::kIndexFileExtensionNotRecognized));
  if (std::find(usable.begin(), usable.end(), kind) == usable.end())
    Raise(err::kMessageOnly, 0,
          std::string(IndexKindExtension(kind) + 1) + " index files are not used with " + DescribeVersion(Version()).family +
              " tables");
  // Compound files of Visual FoxPro and dBase IV tables are their
  // production file, whatever the name; elsewhere the production file's
  // own name is.
  const bool compound = kind == TxbIndexKind::kCdx || kind == TxbIndexKind::kMdx;
  if (compound && !production.empty() && UpperExtension(production) == ext &&
      (IsVfp() || IsDbase4Family() || productionName))
    return production;
  return IndexPath(name);
}

std::string TxbHandler::ExistingIndexPath(const std::string& fileName) const {
  return UpperExtension(std::string(Trim(fileName))).empty() ? ResolveIndexFile(fileName) : IndexPath(fileName);
}

std::unique_ptr<TxbIndexFile> TxbHandler::MakeIndexFile(const std::string& path, bool create) {
  // A tag whose expression does not parse gets no key source: it yields no
  // keys, and the file is then marked read-only (ReadOnlyReasonOf).
  TxbIndexKeySourceFactory factory = [this](const std::string& key,
                                            const std::string& forExpr) -> std::unique_ptr<TxbIndexKeySource> {
    try {
      return MakeKeySource(key, forExpr);
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  const bool shared = IsShared();
  // A table opened read-only reads its index files read-only too: nothing
  // a reading command does may change them.
  const bool writable = create || IsWritable();
  switch (IndexKindOfPath(path)) {
    case TxbIndexKind::kCdx:
    case TxbIndexKind::kIdx: {
      TxbCDXFile::Options o;
      o.kind = IndexKindOfPath(path) == TxbIndexKind::kCdx ? TxbCDXFile::kCompoundFile : TxbCDXFile::kSingleFile;
      o.shared = shared;
      o.writable = writable;
      o.oemText = IsOem();
      o.keySources = factory;
      return create ? std::unique_ptr<TxbIndexFile>(TxbCDXFile::Create(IndexLink(), path, o))
                    : std::unique_ptr<TxbIndexFile>(TxbCDXFile::Open(IndexLink(), path, o));
    }
    case TxbIndexKind::kMdx:
      return create ? std::unique_ptr<TxbIndexFile>(TxbMDXFile::Create(IndexLink(), path, shared, factory))
                    : std::unique_ptr<TxbIndexFile>(TxbMDXFile::Open(IndexLink(), path, shared, factory, writable));
    case TxbIndexKind::kNdx:
      return create ? std::unique_ptr<TxbIndexFile>(TxbNDXFile::Create(IndexLink(), path, shared, factory))
                    : std::unique_ptr<TxbIndexFile>(TxbNDXFile::Open(IndexLink(), path, shared, factory, writable));
    case TxbIndexKind::kNtx: {
      TxbFieldShapeLookup fields = [this](const std::string& name, int& width, int& decimals) {
        int n = FieldNumber(name);
        if (n == 0) return false;
        width = FieldLength(n);
        decimals = FieldDecimals(n);
        return true;
      };
      return create ? std::unique_ptr<TxbIndexFile>(TxbNTXFile::Create(IndexLink(), path, shared, factory, fields))
                    : std::unique_ptr<TxbIndexFile>(
                          TxbNTXFile::Open(IndexLink(), path, shared, factory, fields, writable));
    }
    default:
      Raise(err::kMessageOnly, 0, Msg(TxbMsg::kIndexFileExtensionNotRecognized));
  }
}

std::unique_ptr<TxbIndexFile> TxbHandler::OpenExistingIndexFile(const std::string& path) {
  try {
    return MakeIndexFile(path, false);
  } catch (const ExbTableError& e) {
    // Codes below 1000 are the system's: the file could not be reached or
    // read, which says nothing about its format.
    if (IsSystemErrorCode(e.code())) throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  Raise(kIndexOpenError, ctx::kIndexOpen,
        FormatMessage(Msg(TxbMsg::kIndexFileHadErrorsOnOpenUnknown), {BaseName(path)}));
}

std::string TxbHandler::ReadOnlyReasonOf(TxbIndexFile& file) {
  for (size_t i = 0; i < file.TagCount(); ++i) {
    const TxbIndexTag* tag = file.TagAt(i);
    for (int part = 0; part < 2; ++part) {
      const std::string& text = part == 0 ? tag->KeyExpression() : tag->ForExpression();
      if (part == 1 && text.empty()) continue;
      try {
        MakeKeySource(tag->KeyExpression(), part == 1 ? text : std::string());
      } catch (const std::exception& e) {
        return "Index file " + file.FileName() + " is read-only: the " + (part == 0 ? "key" : "FOR") +
               " expression of tag " + tag->Name() + " (" + text + ") cannot be parsed: " + e.what();
      }
    }
  }
  return "";
}

const std::string& TxbHandler::IndexReadOnlyReason(int slot) const {
  static const std::string kNone;
  return slot >= 1 && slot <= kMaxIndexFiles ? readOnly_[slot - 1] : kNone;
}

void TxbHandler::RequireWritableIndexes() const {
  for (int i = 0; i < kMaxIndexFiles; ++i)
    if (files_[i] && !readOnly_[i].empty()) Raise(err::kAccessDenied, ctx::kWrite, readOnly_[i]);
}

int TxbHandler::FindIndexSlot(const std::string& path) const {
  if (path.empty()) return 0;
  for (int i = 0; i < kMaxIndexFiles; ++i)
    if (files_[i] && files_[i]->SameFile(path)) return i + 1;
  return 0;
}

void TxbHandler::OpenProductionIndex() {
  if (!HasProductionIndexFlag() || ProductionIndexMissing() || ProductionIndexPath().empty()) return;
  if (FindIndexSlot(ProductionIndexPath()) > 0) return;
  OpenIndex(ProductionIndexPath());
}

int TxbHandler::OpenIndex(const std::string& fileName, bool raise) {
  if (Trim(fileName).empty()) return -1;
  std::string path = ResolveIndexFile(fileName);
  SetIndexKindFor(path);
  if (FindIndexSlot(path) > 0) {
    if (raise) Raise(err::kMessageOnly, 0, FormatMessage(Msg(TxbMsg::kIndexFileAlreadyOpen), {BaseName(path)}));
    return -1;
  }
  if (IndexFileCount() >= kMaxIndexFiles) {
    if (raise) Raise(err::kTooManyOpenFiles, 0, path);
    return -1;
  }
  // Only a name that is not there at all is "not found"; a directory, a
  // broken link or a file that cannot be read fail the open with their own
  // reason.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) Raise(err::kFileNotFound, ctx::kOpen, path);
  std::unique_ptr<TxbIndexFile> file = OpenExistingIndexFile(path);
  std::string reason = ReadOnlyReasonOf(*file);
  int slot = AddIndexFile(std::move(file));
  if (slot < 0) return -1;
  readOnly_[slot - 1] = reason;
  CheckTagTails(slot);
  return 0;
}

void TxbHandler::CheckTagTails(int slot) {
  TxbIndexFile& file = *files_[slot - 1];
  const int32_t count = RecordCount();
  if (count <= 0 || file.TagCount() == 0) return;
  // Only a table in exclusive use is repaired: with others writing, a record
  // whose keys are missing may be an append still under way, and not every
  // program holds the index lock from the record to its keys.
  const bool repair = IsWritable() && !IsShared() && readOnly_[slot - 1].empty();
  // The record the caller may have been editing comes back as it was.
  const int32_t recWas = RecNo();
  const std::vector<uint8_t> bufferWas(RecordBuffer(), RecordBuffer() + RecordLength());
  const TxbTableState stateWas = State();
  auto restore = [&]() {
    SetState(stateWas);
    if (recWas >= 1 && recWas <= count) ReadPhysical(recWas);
    std::memcpy(RecordBuffer(), bufferWas.data(), bufferWas.size());
  };
  // The key of record r in tag, when the record belongs in it (read first).
  auto keyOf = [](TxbIndexTag& tag, int32_t r, TxbIndexKeyData& key) {
    if (tag.HasFor() && !tag.EvaluateFor()) return false;
    if (!tag.EvaluateKey(key)) return false;
    key.pointer = static_cast<uint32_t>(r);
    key.recordNumber = r;
    return true;
  };

  std::vector<TxbTagGap> found(file.TagCount());
  SetState(TxbTableState::kBuildingIndex);
  try {
    for (int32_t r = std::max(1, count - kTailChecked + 1); r <= count; ++r) {
      ReadPhysical(r);
      if (RecNo() != r) continue;
      for (size_t i = 0; i < file.TagCount(); ++i) {
        TxbIndexTag& tag = *file.TagAt(i);
        TxbIndexKeyData key;
        if (!keyOf(tag, r, key) || tag.Seek(key) == r) continue;
        // A unique tag holds a key once, under the first record that had it.
        key.recordNumber = TxbIndexTag::kAnyRecord;
        if (tag.Unique() && tag.Seek(key) != 0) continue;
        found[i].records.push_back(r);
      }
    }
    for (size_t i = 0; i < file.TagCount(); ++i) file.TagAt(i)->Release();
  } catch (const ExbEngineError&) {
    // A tag whose pages cannot be read is no matter for this check: reading
    // it reports that, and a reindex mends it.
    restore();
    return;
  } catch (...) {
    restore();
    throw;
  }

  try {
    for (size_t i = 0; i < file.TagCount() && repair; ++i) {
      TxbIndexTag& tag = *file.TagAt(i);
      for (int32_t r : found[i].records) {
        ReadPhysical(r);
        TxbIndexKeyData key;
        keyOf(tag, r, key);
        tag.Reset(2);
        tag.AddKey(key);
      }
      tag.Release();
    }
    if (repair && file.File()) file.File()->Flush();
  } catch (...) {
    restore();
    throw;
  }
  restore();
  for (size_t i = 0; i < file.TagCount(); ++i) {
    if (found[i].records.empty()) continue;
    found[i].file = file.FileName();
    found[i].tag = file.TagAt(i)->Name();
    found[i].repaired = repair;
    tagGaps_.push_back(std::move(found[i]));
  }
}

int TxbHandler::OpenIndexList(const std::string& list, const std::string& tagName) {
  CloseAllIndexes();
  std::string text = list;
  while (!text.empty() && (text.back() == ' ' || text.back() == ',' || text.back() == ';')) text.pop_back();
  if (text.empty()) return 1;
  std::vector<std::string> names;
  std::string cur;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == ' ' || c == ',' || c == ';')) {
      if (!cur.empty()) names.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (!cur.empty()) names.push_back(cur);
  for (const auto& n : names) {
    int r;
    try {
      r = OpenIndex(n);
    } catch (const ExbTableError& e) {
      if (e.code() == err::kFileNotFound) return err::kFileNotFound;
      if (e.code() == kIndexOpenError) return kIndexOpenError;
      throw;
    }
    if (r != 0) return r;
  }
  SetOrder(tagName, true);
  return 0;
}

int TxbHandler::CloseIndex(const std::string& fileName) {
  int slot = FindIndexSlot(ExistingIndexPath(fileName));
  if (slot == 0) return 1;
  if (activeTag_ && activeTag_->File() == files_[slot - 1].get()) SetOrder("", true);
  files_[slot - 1].reset();
  readOnly_[slot - 1].clear();
  FollowIndexDialect();
  return 0;
}

int TxbHandler::DeleteIndexFile(const std::string& fileName) {
  if (Trim(fileName).empty()) return 1;
  std::string path = ExistingIndexPath(fileName);
  if (!FileExists(path)) return 1;
  int slot = FindIndexSlot(path);
  if (slot > 0 && !readOnly_[slot - 1].empty()) Raise(err::kAccessDenied, ctx::kWrite, readOnly_[slot - 1]);
  CloseIndex(path);
  if (::unlink(path.c_str()) == 0) return 0;
  TxbFile f(path, true, true);
  try {
    f.Open();
    f.Truncate(0);
    f.Close();
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}

int TxbHandler::DeleteTag(const std::string& tagName) {
  std::string name = AnsiUpperText(std::string(Trim(tagName)));
  for (int i = 0; i < kMaxIndexFiles; ++i) {
    if (!files_[i]) continue;
    TxbIndexTag* tag = files_[i]->FindTag(name);
    if (!tag) continue;
    if (!readOnly_[i].empty()) return -1;
    if (activeTag_ == tag) SetOrder("", true);
    TxbIndexFile* f = files_[i].get();
    const bool single = dynamic_cast<TxbNTXFile*>(f) || dynamic_cast<TxbNDXFile*>(f) ||
                        (dynamic_cast<TxbCDXFile*>(f) && static_cast<TxbCDXFile*>(f)->Kind() == TxbCDXFile::kSingleFile);
    if (single) return DeleteIndexFile(f->File()->FileName()) == 0 ? 0 : -1;
    {
      TxbIndexLockGuard guard(std::vector<TxbIndexFile*>{f});
      if (f->DeleteTag(tag->Name()) == 0) return -1;
    }
    if (f->TagCount() == 0) CloseIndex(f->File()->FileName());
    return 0;
  }
  return 1;
}

// --- Creating -----------------------------------------------------------------------

void TxbHandler::ChooseCollation(TxbIndexKind& kind, int& collation) const {
  const bool single = kind == TxbIndexKind::kNdx || kind == TxbIndexKind::kNtx;
  if (IsDbase4Family() && !single) {
    kind = TxbIndexKind::kMdx;
    collation = 0;
    return;
  }
  if (kind == TxbIndexKind::kCdx || kind == TxbIndexKind::kIdx) {
    int cp = CodePage();
    int general = (cp == 1251 || cp == 866) ? 3 : (cp == 1252 || cp == 437) ? 2 : 1;
    // No collation (or one this engine does not know) is built and recorded
    // as MACHINE, so the tag reopens exactly as it was built.
    if (collation < 1 || collation > 3) collation = 1;
    if (collation != 1 && collation != general) collation = general;
    return;
  }
  if (kind >= TxbIndexKind::kMdx && kind <= TxbIndexKind::kNtx) {
    collation = 0;
    return;
  }
  Raise(err::kUnknownIndexType, err::kMessageOnly, "Unknown index type");
}

int TxbHandler::CreateIndex(const std::string& fileName, const std::string& tagName, int collation, int order,
                            bool duplicates, const std::string& forExpression, const std::string& keyExpression,
                            bool replace) {
  // The expressions are checked, and tried once on a blank record, before
  // anything is touched.
  {
    std::unique_ptr<TxbIndexKeySource> source = MakeKeySource(keyExpression, forExpression);
    std::vector<uint8_t> keep(RecordBuffer(), RecordBuffer() + RecordLength());
    std::fill(RecordBuffer(), RecordBuffer() + RecordLength(), ' ');
    TxbVariant trial;
    bool ok;
    try {
      ok = source->EvaluateKey(trial);
      if (source->HasFor()) source->EvaluateFor();
    } catch (...) {
      std::copy(keep.begin(), keep.end(), RecordBuffer());
      throw;
    }
    std::copy(keep.begin(), keep.end(), RecordBuffer());
    if (!ok) Raise(err::kMessageOnly, 0, Msg(TxbMsg::kInvalidIndexExpression) + std::string(": ") + keyExpression);
  }
  std::string path = ResolveIndexFile(fileName);
  if (path.empty()) Raise(err::kMessageOnly, 0, Msg(TxbMsg::kIndexFileNameMissing));
  const TxbIndexKind kindCode = IndexKindOfPath(path);
  TxbIndexKind kind = kindCode;
  ChooseCollation(kind, collation);
  SetIndexKindFor(path);

  std::string tag = AnsiUpperText(std::string(Trim(tagName)));
  const bool compound = kindCode == TxbIndexKind::kCdx || kindCode == TxbIndexKind::kMdx;
  if (!compound) tag = AnsiUpperText(NameWithoutExtension(path));
  if (tag.empty()) Raise(kTagFieldEmptyError, kTagFieldEmptyContext, Msg(TxbMsg::kTagFieldIsEmpty));
  if (compound && tag.size() > 10)
    Raise(err::kMessageOnly, 0, "Tag name " + tag + " is longer than 10 characters");
  if (order == 7) order = 0;
  if (order == 8) order = 1;
  const bool ascending = order == 0;
  if (kindCode == TxbIndexKind::kNdx && (!ascending || !Trim(forExpression).empty()))
    Raise(err::kMessageOnly, 0, "NDX index files have neither FOR conditions nor descending order");

  int slot = FindIndexSlot(path);
  if (slot > 0 && !readOnly_[slot - 1].empty()) Raise(err::kAccessDenied, ctx::kWrite, readOnly_[slot - 1]);
  std::unique_ptr<TxbIndexFile> opened;
  TxbIndexFile* file = slot > 0 ? files_[slot - 1].get() : nullptr;
  if (!file && FileExists(path) && compound) {
    opened = OpenExistingIndexFile(path);
    std::string reason = ReadOnlyReasonOf(*opened);
    if (!reason.empty()) Raise(err::kAccessDenied, ctx::kWrite, reason);
    file = opened.get();
  }
  if (!replace) {
    const TxbIndexTag* existing = nullptr;
    if (file) existing = compound ? file->FindTag(tag) : file->TagAt(0);
    std::unique_ptr<TxbIndexFile> probe;
    if (!file && !compound && FileExists(path)) {
      try {
        probe = MakeIndexFile(path, false);
        existing = probe->TagAt(0);
      } catch (const std::exception&) {
        // An unreadable file of a single-tag format is simply replaced.
      }
    }
    if (existing)
      Raise(err::kMessageOnly, 0,
            FormatMessage(Msg(TxbMsg::kTagWithExpressionAlreadyExists), {existing->Name(), existing->KeyExpression()}));
  }

  const TxbTableState oldState = State();
  const bool cacheWas = ReadCacheActive();
  const bool wasActive = activeTag_ != nullptr;
  std::string activeName = activeTagName_;
  const int32_t recWas = RecNo();
  if (activeTag_) SetOrder("", true);
  SetReadCache(true);
  SetState(TxbTableState::kBuildingIndex);
  bool createdFile = false;
  try {
    if (!file) {
      opened = MakeIndexFile(path, true);
      file = opened.get();
      createdFile = true;
    }
    TxbIndexLockGuard guard(std::vector<TxbIndexFile*>{file});
    file->CreateTag(tag, keyExpression, forExpression, ascending, !duplicates, collation, static_cast<int>(kind));
    for (size_t i = 0; i < file->TagCount(); ++i) file->TagAt(i)->Release();
    if (file->File()) file->File()->Flush();
  } catch (...) {
    // A file made for this tag goes again; an existing one keeps its old tags.
    if (createdFile) {
      opened.reset();
      ::unlink(path.c_str());
    }
    SetState(oldState);
    SetReadCache(cacheWas);
    try {
      if (wasActive) SetOrder(activeName, true);
      // The build read every record: the one the caller stood on comes back.
      if (recWas >= 1 && recWas <= RecordCount()) GotoRecord(recWas);
    } catch (...) {
    }
    throw;
  }
  SetState(oldState);
  SetReadCache(cacheWas);
  if (opened) {
    if (AddIndexFile(std::move(opened)) < 0) Raise(err::kTooManyOpenFiles, 0, path);
  }
  // A compound file named after the table is its production index, also on
  // version 3 tables (dBase IV and FoxPro write their tables without memo
  // as version 3 and still flag the production file there).
  if (compound && AnsiUpperText(NameWithoutExtension(path)) == AnsiUpperText(NameWithoutExtension(FileName())) &&
      DescribeVersion(Version()).productionIndex != TxbIndexKind::kNone && IsWritable())
    SetProductionIndexFlag(true);
  if (wasActive) SetOrder(activeName, true);
  return 0;
}

// --- Tags by number ----------------------------------------------------------------

TxbIndexTag* TxbHandler::TagByNumber(int n) const {
  if (n <= 0) return nullptr;
  for (const auto& f : files_) {
    if (!f) continue;
    if (static_cast<size_t>(n) <= f->TagCount()) return f->TagAt(static_cast<size_t>(n - 1));
    n -= static_cast<int>(f->TagCount());
  }
  return nullptr;
}

int TxbHandler::TagCount() const {
  int n = 0;
  for (const auto& f : files_)
    if (f) n += static_cast<int>(f->TagCount());
  return n;
}

uint8_t TxbHandler::TagOption(int n) const {
  auto* cdx = dynamic_cast<TxbCDXTag*>(TagByNumber(n));
  return cdx ? cdx->Options() : 0;
}

uint8_t TxbHandler::ActiveTagOption() const {
  auto* cdx = dynamic_cast<TxbCDXTag*>(activeTag_);
  return cdx ? cdx->Options() : 0;
}

uint8_t TxbHandler::CurrentTagOption() const {
  if (activeTag_) return ActiveTagOption();
  return TagCount() > 0 ? TagOption(1) : 0;
}

// --- Checking a tag against the records -------------------------------------------

namespace {

std::string Normalized(const TxbVariant& key) {
  std::string bytes(key.view());
  while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.pop_back();
  return bytes;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

TxbTagCheck CheckTag(TxbHandler& table, TxbIndexTag& tag, size_t maxDifferences) {
  TxbTagCheck result;
  auto note = [&](const std::string& text) {
    result.ok = false;
    if (result.differences.size() < maxDifferences) result.differences.push_back(text);
  };

  // What a fresh build would hold: every record, deleted or not, read
  // physically with the tag's own expressions. By record number: the value
  // as evaluated and the key a search for it compares with the entries.
  std::vector<TxbVariant> values, searchKeys;
  std::vector<uint8_t> present;
  const TxbTableState stateWas = table.State();
  const bool cacheWas = table.ReadCacheActive();
  table.SetState(TxbTableState::kBuildingIndex);
  table.SetReadCache(true);  // records in file order: read many at a time
  auto restore = [&] {
    table.SetReadCache(cacheWas);
    table.SetState(stateWas);
  };
  int32_t count = 0;
  try {
    table.ReReadHeader();
    count = std::max(table.RecordCount(), 0);
    values.resize(static_cast<size_t>(count) + 1);
    searchKeys.resize(static_cast<size_t>(count) + 1);
    present.assign(static_cast<size_t>(count) + 1, 0);
    for (int32_t r = 1; r <= count; ++r) {
      table.GotoRecord(r);
      if (table.RecNo() != r) continue;
      if (tag.HasFor() && !tag.EvaluateFor()) continue;
      if (!tag.EvaluateKey(values[r])) continue;
      searchKeys[r].Assign(&values[r]);
      tag.MakeKey(searchKeys[r], true);
      present[r] = 1;
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  auto expected = [&](int32_t r) { return r >= 1 && r <= count && present[r]; };
  auto keyOf = [&](int32_t r) {
    TxbVariant key;
    key.Assign(&values[r]);
    tag.MakeKey(key, false);
    return key;
  };
  int64_t expectedCount = 0;
  for (int32_t r = 1; r <= count; ++r) expectedCount += present[r];

  // The tag's entries in its order: each from a record that belongs, each
  // record once, the keys in order, each entry under its record's key.
  tag.ClearScope();
  tag.Reset(2);
  std::vector<uint8_t> seen(static_cast<size_t>(count) + 1, 0), matched(static_cast<size_t>(count) + 1, 0);
  std::map<int32_t, int> seenElsewhere;  // entries for record numbers outside the table
  std::vector<int32_t> edges;            // records of the first and last entries of each leaf
  std::unordered_set<std::string> entryKeys;  // of a unique tag, to find records sharing a key
  TxbIndexKeyData previous;
  bool havePrevious = false;
  bool walkedAll = true;
  int direction = 0;  // of a descending tag: fixed by its first unequal pair
  const int64_t limit = expectedCount * 2 + 1000000;
  for (int32_t r = tag.Move(TxbIndexTag::kFirst); r != 0; r = tag.Move(TxbIndexTag::kNext)) {
    const TxbIndexKeyData& cur = tag.Current();
    if (havePrevious) {
      int c = tag.CompareKeys(previous, cur, -1);
      if (c == 0 && tag.Unique())
        note("unique key \"" + Printable(Normalized(cur)) + "\" held twice (records " +
             std::to_string(previous.recordNumber) + " and " + std::to_string(cur.recordNumber) + ")");
      if (c != 0) {
        int d = c < 0 ? -1 : 1;
        if (tag.Ascending() && d > 0) d = 2;  // an ascending tag only rises
        if (direction == 0 && d != 2) direction = d;
        if (d != direction)
          note("out of order: key \"" + Printable(Normalized(cur)) + "\" of record " +
               std::to_string(cur.recordNumber) + " after \"" + Printable(Normalized(previous)) + "\" of record " +
               std::to_string(previous.recordNumber));
      }
    }
    previous.Assign(&cur);
    previous.recordNumber = cur.recordNumber;
    havePrevious = true;
    if (++result.indexed > limit) {
      note("the tag does not end");
      walkedAll = false;
      break;
    }
    const int32_t rec = cur.recordNumber;
    const bool inTable = rec >= 1 && rec <= count;
    const int times = inTable ? (seen[rec] = static_cast<uint8_t>(std::min(seen[rec] + 1, 2))) : ++seenElsewhere[rec];
    if (times == 2) note("record " + std::to_string(rec) + " has more than one entry");
    if (!expected(rec)) {
      note("extra entry \"" + Printable(Normalized(cur)) + "\" for record " + std::to_string(rec) +
           ", which is not in the tag");
      continue;
    }
    // The same comparison a search for the record's entry makes in a leaf.
    if (!matched[rec] && tag.CompareKeys(searchKeys[rec], cur, -1) == 0) {
      matched[rec] = 1;
      if (tag.CurrentAtLeafEdge()) edges.push_back(rec);
    }
    if (tag.Unique()) entryKeys.emplace(cur.view());
  }

  // Each entry can be found by the tag's own search. When the walk met the
  // keys in order, seeking the entries at both ends of every leaf proves
  // that the pages above lead to each leaf's whole range, and the walk's
  // matches stand for the rest. A tag with faults is searched record by
  // record: its report then names every record a search misses.
  auto findRecord = [&](int32_t r, int32_t which) {
    TxbIndexKeyData probe;
    probe.Assign(&values[r]);
    probe.recordNumber = which;
    return tag.Seek(probe);
  };
  const bool walkSound = result.ok && walkedAll;
  if (walkSound)
    for (int32_t r : edges)
      if (findRecord(r, r) != r) matched[r] = 0;
  auto under = [&](int32_t r) { return walkSound ? matched[r] != 0 : findRecord(r, r) == r; };
  if (tag.Unique()) {
    for (int32_t r = 1; r <= count; ++r) {
      if (!present[r]) continue;
      if (seen[r]) {
        if (!under(r))
          note("record " + std::to_string(r) + " is held under another key than \"" +
               Printable(Normalized(keyOf(r))) + "\"");
        continue;
      }
      // A record sharing its key with one the tag holds needs no entry.
      if (walkSound && entryKeys.count(std::string(searchKeys[r].view()))) continue;
      if (findRecord(r, 0) == 0)
        note("missing key \"" + Printable(Normalized(keyOf(r))) + "\" (record " + std::to_string(r) + ")");
    }
    std::vector<std::pair<std::string, int32_t>> keys;
    for (int32_t r = 1; r <= count; ++r)
      if (present[r]) keys.emplace_back(std::string(keyOf(r).view()), r);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               keys.end());
    result.expected = static_cast<int64_t>(keys.size());
  } else {
    result.expected = expectedCount;
    for (int32_t r = 1; r <= count; ++r)
      if (present[r] && !under(r))
        note("missing entry \"" + Printable(Normalized(keyOf(r))) + "\" for record " + std::to_string(r));
  }
  if (result.ok && result.indexed != result.expected)
    note(std::to_string(result.indexed) + " entries where " + std::to_string(result.expected) + " belong");
  tag.Release();
  return result;
}

}  // namespace kelmora
