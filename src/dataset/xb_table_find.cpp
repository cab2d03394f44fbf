// TxbTable's find and range on one field: a tag over the field, found among
// the open ones or created on the spot; a find by value that seeks on it
// (or locates without one); and a range of values on it. Every question
// goes through the find UI, so all of it runs headless.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "dataset/find_values.h"
#include "dataset/xb_table.h"
#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/handler/fox.h"
#include "engine/handler/index_files.h"
#include "engine/values/code_page.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"
#include "engine/values/variant.h"
#include "indexes/cdx_collation.h"
#include "indexes/index_file.h"
#include "indexes/index_tag.h"

namespace kelmora {

namespace {

std::string Upper(std::string_view text) { return AnsiUpperText(std::string(text)); }

[[noreturn]] void Fail(TxbMsg id) { throw ExbDataSetError(Msg(id)); }

// "Index %s ...#13..." texts: "#13" is a line break.
std::string Lines(std::string text) {
  for (size_t at; (at = text.find("#13")) != std::string::npos;) text.replace(at, 3, "\n");
  return text;
}

std::string Fill(TxbMsg id, std::initializer_list<std::string_view> args) {
  return Lines(FormatMessage(Msg(id), args));
}

// The display label as a prompt: in double quotes and one blank, unless it
// holds a double quote already.
std::string QuotedLabel(const std::string& label) {
  if (label.find('"') != std::string::npos) return label;
  return "\"" + label + "\" ";
}

std::string NoBlanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

std::string Extension(const std::string& file) { return Upper(std::filesystem::path(file).extension().string()); }
std::string BaseName(const std::string& file) { return std::filesystem::path(file).stem().string(); }

// The single-order files beside a table that a list file could name.
bool FolderHasSingleOrderFiles(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = Extension(entry.path().filename().string());
    if (ext == ".IDX" || ext == ".NDX" || ext == ".NTX") return true;
  }
  return false;
}

// The text the active tag's seek and scope take for a number or a date: the
// formats that read a text as a number get the decimal number (a date as
// its day number); NTX files, whose keys are text, get the key itself.
std::string NonTextKey(TxbIndexTag& tag, const TkmFindValue& v, char type) {
  const bool dated = type == 'D';
  if (tag.File() && IndexKindOfFile(*tag.File()) == TxbIndexKind::kNtx) {
    TxbVariant key(16);
    if (dated)
      key.SetDate(v.day);
    else
      key.SetDouble(v.number);
    tag.MakeKey(key, true);
    return std::string(key.view());
  }
  if (type == 'T') {
    // Date-time keys are the platform's date-time number.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", DateTimeNumber(v.day, v.ms));
    return buf;
  }
  return dated ? std::to_string(v.day) : v.engine;
}

// The active record belongs to the master's current record: a detail's
// find through another tag may reach records of other masters.
bool InMasterScope(const TxbTable& t) {
  const TkmDataSet* master = t.MasterSource();
  if (!master || t.MasterFields().empty()) return true;
  std::string_view rest = t.MasterFields();
  while (!rest.empty()) {
    const size_t semi = rest.find(';');
    const std::string name(Trim(rest.substr(0, semi)));
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    if (name.empty()) continue;
    const TkmField* mine = t.FindField(name);
    const TkmField* theirs = master->FindField(name);
    if (!mine || !theirs || TrimRight(mine->Text()) != TrimRight(theirs->Text())) return false;
  }
  return true;
}

// The failure texts of a find and a range: the operation's words and the cause.
[[noreturn]] void RaiseFind(const std::exception& e) {
  throw ExbDataSetError(Msg(TxbMsg::kFindOperationError) + e.what());
}

}  // namespace

bool TxbTable::RangeActive() const {
  const TxbIndexTag* tag = handler_ ? handler_->ActiveTag() : nullptr;
  return tag && tag->HasScope();
}

bool TxbTable::ActiveTagDescending() const {
  const TxbIndexTag* tag = handler_ ? handler_->ActiveTag() : nullptr;
  return tag && !tag->Ascending();
}

// --- The tag of a field -----------------------------------------------------------

bool TxbTable::PrepareFieldIndex(std::string& field, bool quiet) {
  RequireOpen();
  search_.notLinkedDetail = !(master_ && !masterFields_.empty() && master_->Active() && !master_->IsEmpty());
  if (field.empty()) return false;
  const int n = FieldNo(field);
  field = handler_->FieldName(n);
  if (FieldNullable(field)) {
    if (!quiet) Fail(TxbMsg::kIndexForVFPNULLFieldNotSupported);
    return false;
  }
  search_.rememberedRecNo = activeRec_;
  search_.fieldName = field;
  const TkmField* f = FindField(field);
  search_.displayLabel = f ? f->Label() : field;
  search_.tagName = field;
  search_.type = handler_->FieldType(n);
  if (std::strchr("BCDFINTY", search_.type) == nullptr) {
    if (!quiet && !quiet_)
      throw ExbDataSetError("\"" + std::string(1, search_.type) + Msg(TxbMsg::kTypeNotSupportedForIndex));
    return false;
  }
  if (!OfferIndexFiles()) return false;
  return FindOrCreateFieldTag(field, quiet);
}

bool TxbTable::OfferIndexFiles() {
  // A table whose single-order files were not attached at open (the user's
  // setting) and that keeps no list of them: the user may choose some now.
  std::error_code ec;
  if (HasStructuralIndex() || !nonCompoundIdx_ || std::filesystem::exists(IndexListFileName(FullPath()), ec) ||
      !FolderHasSingleOrderFiles(databaseName_))
    return true;
  if (!askIndexFiles_ || !ui_ || quiet_) return true;
  try {
    if (!AskForIndexFiles()) return false;
    AttachIndexFiles();
  } catch (const ExbCancelled&) {
    throw;
  } catch (const std::exception& e) {
    IndexFailure(e, false);
    return false;
  }
  return true;
}

bool TxbTable::FindOrCreateFieldTag(const std::string& field, bool quiet) {
  const std::string name = Upper(field);
  const std::string wanted[] = {name, "UPPER(" + name + ")", "LOWER(" + name + ")"};
  // The order in force serves when it is one of them.
  if (const TxbIndexTag* active = handler_->ActiveTag()) {
    const std::string key = Upper(NoBlanks(active->KeyExpression()));
    if (std::find(std::begin(wanted), std::end(wanted), key) != std::end(wanted)) {
      search_.tagName = active->Name();
      ReturnToRemembered();
      return true;
    }
  }
  for (const std::string& expression : wanted) {
    for (int t = 1; t <= handler_->TagCount(); ++t) {
      const TxbIndexTag* tag = handler_->TagByNumber(t);
      if (Upper(NoBlanks(tag->KeyExpression())) != expression) continue;
      search_.tagName = tag->Name();
      SelectSearchTag();
      return true;
    }
  }
  if (ReadOnly() || !indexCreate_ || !search_.notLinkedDetail) return false;
  return CreateFieldTag(field, quiet);
}

void TxbTable::SelectSearchTag() {
  const TxbIndexTag* active = handler_->ActiveTag();
  // The tag in force stays as it is: selecting it again would drop its range.
  if (!(active && Upper(active->Name()) == Upper(search_.tagName)) && search_.notLinkedDetail) {
    try {
      SetIndexName(search_.tagName);
    } catch (const ExbCancelled&) {
      throw;
    } catch (const std::exception& e) {
      throw ExbDataSetError(Msg(TxbMsg::kCompoundTagSetError) + e.what());
    }
  }
  ReturnToRemembered();
}

void TxbTable::ReturnToRemembered() {
  if (search_.rememberedRecNo <= 0 || !Active()) return;
  if (activeRec_ == search_.rememberedRecNo && HasActiveRecord()) return;
  if (SeeRecord(search_.rememberedRecNo) && HandlerRecordVisible()) {
    atTop_ = atBottom_ = false;
    ScrollToStorageCursor();
  }
}

bool TxbTable::CreateFieldTag(const std::string& field, bool quiet) {
  auto ask = [&](const std::string& text) { return findUi_ && findUi_->AskYesNo(text); };
  auto input = [&](const std::string& title, const std::string& prompt,
                   const std::string& proposed) -> std::optional<std::string> {
    if (!findUi_) return std::nullopt;
    return findUi_->InputBox(title, prompt, proposed);
  };
  auto tell = [&](TxbMsg id) {
    if (findUi_) findUi_->ShowMessage(Msg(id));
  };

  if (HasStructuralIndex()) {
    // A tag of the field's name over something else: replace it, or give up.
    if (const int t = FindTagByName(Upper(field)); t > 0) {
      const TxbIndexTag* tag = handler_->TagByNumber(t);
      if (!ask(Fill(TxbMsg::kIndexHasExpressionExpectedExpressionReplaceThis,
                    {tag->Name(), tag->KeyExpression(), field})))
        return false;
      try {
        DeleteTag(TagFileName(t), tag->Name());
      } catch (const ExbCancelled&) {
        throw;
      } catch (const std::exception& e) {
        throw ExbDataSetError(Msg(TxbMsg::kCompoundTagDeleteError) + e.what());
      }
    }
  }
  if (handler_->IsContainerMember()) {
    if (!quiet) Fail(TxbMsg::kTheDBFFromVFPDBCContainerNot);
    return false;
  }

  const std::string tableBase = BaseName(tableName_);
  // New files take the letter case of the table's own extension.
  const bool lowerCase = !tableName_.empty() && std::islower(static_cast<unsigned char>(tableName_.back())) != 0;
  auto ext = [&](TxbIndexKind k) {
    return lowerCase ? AnsiLowerText(IndexKindExtension(k)) : std::string(IndexKindExtension(k));
  };
  const std::string indexFor = FormatMessage(Msg(TxbMsg::kIndexForField), {field});
  std::string file;
  TxbIndexKind kind = TxbIndexKind::kNone;
  if (!HasStructuralIndex() && !indexFiles_.empty()) {
    // The table's single-order kind, from the files it has.
    kind = IndexKindOfPath(indexFiles_.front());
    const char* dialect = kind == TxbIndexKind::kIdx   ? "FoxBase"
                          : kind == TxbIndexKind::kNdx ? "Dbase III"
                          : kind == TxbIndexKind::kNtx ? "Clipper"
                                                       : nullptr;
    if (!dialect) return false;
    std::optional<std::string> answer =
        input(indexFor, FormatMessage(Msg(TxbMsg::kIndexFileName), {dialect}), field + ext(kind));
    if (!answer) return false;
    file = std::string(Trim(*answer));
  } else {
    std::string proposed;
    if (IsVfp()) {
      proposed = tableBase + ext(TxbIndexKind::kCdx);
    } else if (handler_->IsDbase4Family()) {
      proposed = tableBase + ext(TxbIndexKind::kMdx);
    } else if (!indexFiles_.empty()) {
      proposed = indexFiles_.front();
    } else {
      proposed = tableBase + ext(TxbIndexKind::kCdx);
    }
    const char* dialect = Extension(proposed) == ".CDX" ? "FoxPro" : "Dbase IV";
    if (ask(FormatMessage(Msg(TxbMsg::kCreateCompoundIndexForField), {dialect, field}))) {
      file = proposed;
      kind = IndexKindOfPath(proposed);
    } else {
      if (IsVfp() || handler_->IsDbase4Family() || !indexFiles_.empty()) return false;
      std::optional<std::string> answer = input(indexFor, Msg(TxbMsg::kIndexFileNameWithExtension), field + ext(TxbIndexKind::kIdx));
      if (!answer || Trim(*answer).empty()) return false;
      file = std::string(Trim(*answer));
      const std::string ext = Extension(file);
      const bool known = ext == ".CDX" || ext == ".MDX" || ext == ".IDX" || ext == ".NDX" || ext == ".NTX";
      const bool compound = ext == ".CDX" || ext == ".MDX";
      const bool foxFamily = handler_->Version() == 0xF5 || handler_->Version() == 0xFB;
      if (!known || (compound && Upper(BaseName(file)) != Upper(tableBase)) ||
          (foxFamily && ext != ".CDX" && ext != ".IDX")) {
        tell(TxbMsg::kInvalidIndexFileExtension);
        return false;
      }
      kind = IndexKindOfPath(file);
    }
  }

  // The file: its name as given, with the extension of its kind.
  std::filesystem::path path(file);
  if (path.stem().empty()) {
    tell(TxbMsg::kIndexFileNameMissing);
    return false;
  }
  if (kind == TxbIndexKind::kNone || kind == TxbIndexKind::kOther) {
    if (!indexFiles_.empty()) {
      tell(TxbMsg::kIndexFileExtensionNotRecognized);
      return false;
    }
    kind = handler_->IsDbase4Family() ? TxbIndexKind::kMdx : TxbIndexKind::kCdx;
  }
  const std::string given = path.extension().string();
  if (Upper(given) != IndexKindExtension(kind)) {
    // Keep the case style of what was typed (or of the table's name).
    const bool lower = !given.empty() ? std::islower(static_cast<unsigned char>(given.back())) != 0 : lowerCase;
    path.replace_extension(lower ? AnsiLowerText(IndexKindExtension(kind)) : std::string(IndexKindExtension(kind)));
  }
  file = path.string();

  TxbIndexKind chosen = kind;
  int collation = 0;
  handler_->ChooseCollation(chosen, collation);
  // Without a collation that folds case, keys are upper-cased so that a
  // find does not depend on how the value was typed.
  const bool folds = collation == 2 || collation == 3;
  const std::string key = search_.type == 'C' && !folds ? "UPPER(" + Upper(field) + ")" : Upper(field);
  if (findUi_) findUi_->SetBusy(true);
  try {
    CreateTag(file, Upper(field), TagOptions{}, "", key);
  } catch (const ExbCancelled&) {
    if (findUi_) findUi_->SetBusy(false);
    throw;
  } catch (const std::exception& e) {
    if (findUi_) findUi_->SetBusy(false);
    throw ExbDataSetError(Msg(TxbMsg::kCompoundTagCreateError) + "\n" + e.what());
  }
  if (findUi_) findUi_->SetBusy(false);
  const int t = FindTagByExpression(key);
  if (t == 0) return false;
  search_.tagName = handler_->TagByNumber(t)->Name();
  SelectSearchTag();
  return true;
}

// --- Find ------------------------------------------------------------------------

bool TxbTable::FindByField(const std::string& fieldName) {
  RequireOpen();
  try {
    std::string field = fieldName;
    const TkmField* f = FindField(field);
    if (!f || f->Calculated()) return false;
    const bool prepared = PrepareFieldIndex(field, true);
    const bool orderChanged = prepared && search_.notLinkedDetail;
    if (!findUi_) return orderChanged;
    const TkmValueKind kind = ValueKindOf(f->FieldClass());
    const bool dated = kind == TkmValueKind::kDate || kind == TkmValueKind::kDateTime;
    const std::string value =
        findUi_->AskFindValue(QuotedLabel(search_.displayLabel), dated ? f->DisplayText() : f->Text());
    if (value.empty()) return orderChanged;

    const TkmFindValue typed = NormaliseFindValue(ValueKindOfType(search_.type), value);
    if (!prepared) {
      TkmValue key = TkmValue::Text(value);
      if (typed.ok && kind == TkmValueKind::kNumber) key = TkmValue::Text(typed.engine);
      if (typed.ok && dated) key = TkmValue::Date(typed.day);
      bool found = false;
      try {
        found = Locate(field, {key}, TkmLocateOptions{true, true});
      } catch (const ExbDataSetError&) {
        found = false;  // a value the field cannot hold is found nowhere
      }
      if (!found) findUi_->ShowMessage(Msg(TxbMsg::kSearchValueNotFound));
      return orderChanged;
    }
    if (search_.type == 'C') {
      if (search_.notLinkedDetail)
        FindKey(value, false, true);
      else if (GotoKey(search_.tagName, value, false) && !InMasterScope(*this))
        ReturnToRemembered();
      return orderChanged;
    }
    bool found = false;
    if (typed.ok && search_.type == 'T') {
      // Date-time keys are not typed by hand: the exact value is located.
      found = Locate(field, {TkmValue::DateTime(typed.day, typed.ms)});
    } else if (typed.ok) {
      const std::string seek = NonTextKey(*handler_->ActiveTag(), typed, search_.type);
      found = search_.notLinkedDetail ? FindKey(seek, true, false)
                                      : GotoKey(search_.tagName, seek, true) && InMasterScope(*this);
    }
    if (!found) {
      ReturnToRemembered();
      findUi_->ShowMessage(Msg(TxbMsg::kExactMatchValueNotFound) + (typed.ok ? typed.display : value) + "\"");
    }
    return orderChanged;
  } catch (const ExbCancelled&) {
    throw;
  } catch (const std::exception& e) {
    RaiseFind(e);
  }
}

// --- Range -------------------------------------------------------------------------

char TxbTable::HighestKeyByte() const {
  // The byte whose key sorts after every other one's in the active tag's
  // own encoding (its collation, its upper-casing): a letter chosen by hand
  // may be missing from the table's code page or sort below others.
  TxbIndexTag* tag = handler_->ActiveTag();
  if (!tag) return '\xFF';
  std::string best;
  char chosen = '\xFF';
  for (int b = 0x21; b <= 0xFF; ++b) {
    TxbVariant key(8);
    const char c = static_cast<char>(b);
    key.SetText(std::string_view(&c, 1));
    tag->MakeKey(key, true);
    const std::string bytes(key.view());
    if (bytes > best) {
      best = bytes;
      chosen = c;
    }
  }
  return chosen;
}

bool TxbTable::RangeByField(const std::string& fieldName) {
  RequireOpen();
  search_.notLinkedDetail = !(master_ && !masterFields_.empty() && master_->Active() && !master_->IsEmpty());
  if (!search_.notLinkedDetail) return false;
  if (IsEditing()) Fail(TxbMsg::kDatasetIsNotInBrowseMode);
  auto removeRange = [&] {
    handler_->ClearRange();
    ReturnToRemembered();
    Resync();
    Notify(TkmChange::kDataSetChanged);
  };
  if (RangeActive()) {
    search_.rememberedRecNo = activeRec_;
    removeRange();
    return false;
  }
  std::string field = fieldName;
  const TkmField* f = FindField(field);
  if (!f || f->Calculated() || !PrepareFieldIndex(field, false) || !search_.notLinkedDetail || !findUi_) return false;

  const TkmValueKind kind = ValueKindOf(f->FieldClass());
  const bool dated = kind == TkmValueKind::kDate || kind == TkmValueKind::kDateTime;
  TxbFindUi::RangeRequest request;
  request.label = QuotedLabel(search_.displayLabel);
  request.minimum = request.maximum = dated ? f->DisplayText() : f->Text();
  if (search_.type == 'C') request.minimum = request.maximum = std::string(TrimRight(request.minimum));
  request.type = search_.type;
  request.fieldLength = handler_->FieldLength(handler_->FieldNumber(field));
  request.oem = IsOem();
  const TxbIndexTag* tag = handler_->ActiveTag();
  request.generalOem = request.oem && tag && tag->File() && tag->File()->Collation() == 2;
  if (!findUi_->AskRange(request) || request.minimum.empty() || request.maximum.empty()) {
    removeRange();
    return true;
  }
  findUi_->SetBusy(true);
  try {
    std::string low, high;
    if (search_.type == 'C') {
      low = SeekText(request.minimum);
      high = SeekText(request.maximum);
      // Every key that begins with the maximum lies inside the range.
      if (static_cast<int>(high.size()) < request.fieldLength) high += HighestKeyByte();
    } else {
      const TkmValueKind k = ValueKindOfType(search_.type);
      const TkmFindValue lo = NormaliseFindValue(k, request.minimum), hi = NormaliseFindValue(k, request.maximum);
      if (!lo.ok || !hi.ok)
        throw ExbDataSetError("'" + (lo.ok ? request.maximum : request.minimum) + "' is no value of the field");
      low = NonTextKey(*handler_->ActiveTag(), lo, search_.type);
      high = NonTextKey(*handler_->ActiveTag(), hi, search_.type);
    }
    handler_->SetRange(low, high, 0, 0, 1);
    First();
    findUi_->SetBusy(false);
    if (IsEmpty()) {
      removeRange();
      findUi_->ShowMessage(Msg(TxbMsg::kResultOfFilterIsEmpty));
    }
  } catch (const ExbCancelled&) {
    findUi_->SetBusy(false);
    removeRange();
    throw;
  } catch (const std::exception& e) {
    findUi_->SetBusy(false);
    const std::string text = Msg(TxbMsg::kFilterOperationError) + e.what();
    removeRange();
    findUi_->ShowMessage(text);
  }
  return true;
}

}  // namespace kelmora
