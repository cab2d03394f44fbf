// TxbTable's integrity rules and master/detail scopes: the values a new
// record receives (automatic key, Visual FoxPro auto-increment, the master's
// key), the checks made before a post or a delete (unique tags, both sides
// of a master/detail relation, the zero-padded code field, field
// constraints), and the range that keeps a detail table on its master's key.

#include <cstring>

#include "dataset/constraint.h"
#include "dataset/field_codec.h"
#include "dataset/xb_table.h"
#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/handler/fox.h"
#include "engine/values/code_page.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"
#include "engine/values/variant.h"
#include "indexes/index_link.h"
#include "indexes/index_tag.h"

namespace kelmora {

namespace {

[[noreturn]] void Fail(TxbMsg id, std::initializer_list<std::string_view> args = {}) {
  throw ExbDataSetError(args.size() == 0 ? Msg(id) : FormatMessage(Msg(id), args));
}

// Names separated by ";" or "+" (field lists and the key fields of a tag).
std::vector<std::string> SplitNames(std::string_view list) {
  std::vector<std::string> names;
  std::string cur;
  for (char c : list) {
    if (c == ';' || c == '+') {
      if (!Trim(cur).empty()) names.emplace_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!Trim(cur).empty()) names.emplace_back(Trim(cur));
  return names;
}

// The values of the named fields of a data set joined as text; the first
// name it lacks in missing (nothing joined then).
std::string JoinFields(const TkmDataSet& ds, std::string_view fields, TkmValueSource source, std::string& missing) {
  std::string joined;
  for (const std::string& name : SplitNames(fields)) {
    const TkmField* f = ds.FindField(name);
    if (!f) {
      missing = name;
      return {};
    }
    const TkmValue v = source == TkmValueSource::kOld ? f->OldValue() : f->Value();
    joined += v.IsNull() ? std::string() : v.AsText();
  }
  return joined;
}

}  // namespace

// --- Helpers -------------------------------------------------------------------

TkmField* TxbTable::FieldOfStorage(int n) const {
  for (const auto& f : Fields())
    if (!f->Calculated() && f->Def().storageIndex == n) return f.get();
  return nullptr;
}

std::string TxbTable::JoinedValues(const std::string& fields, TkmValueSource source, TxbMsg missing) const {
  std::string absent;
  std::string joined = JoinFields(*this, fields, source, absent);
  if (!absent.empty()) Fail(missing, {absent, tableName_});
  return joined;
}

std::string TxbTable::KeyOfImage(const TxbIndexTag& tag, const std::vector<uint8_t>& image) const {
  std::unique_ptr<TxbIndexKeySource> source = handler_->MakeKeySource(tag.KeyExpression(), "");
  return OnImage(image, [&] {
    TxbVariant key(256);
    if (!source || !source->EvaluateKey(key)) return std::string();
    return key.AsText();
  });
}

// --- Master/detail scope ------------------------------------------------------------

void TxbTable::SetMasterSource(TkmDataSet* master) {
  if (master_)
    for (int id : masterSubscriptions_) master_->Unsubscribe(id);
  masterSubscriptions_.clear();
  master_ = master;
  if (!master_) {
    if (handler_) handler_->ClearRange();
    return;
  }
  // The master's every move, and the end of its edits, moves the range.
  for (TkmEvent event : {TkmEvent::kAfterScroll, TkmEvent::kAfterPost, TkmEvent::kAfterCancel})
    masterSubscriptions_.push_back(master_->Subscribe(event, [this](TkmDataSet&) { FollowMaster(); }));
  FollowMaster();
}

void TxbTable::SetMasterFields(std::string_view fields) {
  masterFields_.assign(fields);
  if (!handler_ || !Active()) return;
  handler_->ClearRange();
  FollowMaster();
}

void TxbTable::FollowMaster() {
  if (handler_ && Active() && !IsEditing()) ApplyMasterRange(true);
}

void TxbTable::ApplyMasterRange(bool move) {
  if (!handler_ || !master_ || masterFields_.empty() || !master_->Active() || master_->IsEmpty()) return;
  const TxbIndexTag* tag = handler_->ActiveTag();
  if (!tag) Fail(TxbMsg::kMasterDetailRelationFailedNoIndexOpen, {tableName_});
  const std::vector<std::string> names = SplitNames(masterFields_);
  if (SplitNames(handler_->ListKeyFields(*tag)).size() < names.size())
    Fail(TxbMsg::kMasterDetailRelationFailedFieldMismatchFor, {tableName_});
  // A master that inserts has no key yet: a key below every real one keeps the detail empty.
  std::string key = "\x01";
  if (master_->GetState() != State::kInsert) {
    // The master's values in a blank record of this table give the key the tag holds for them.
    std::vector<uint8_t> scratch(HandlerBuffer(), HandlerBuffer() + handler_->RecordLength());
    size_t length = 0;
    OnImage(scratch, [&] {
      handler_->BlankRecord();
      for (const std::string& name : names) {
        const TkmField* from = master_->FindField(name);
        const int n = handler_->FieldNumber(name);
        if (!from || n == 0) continue;
        TxbFieldCodec::Encode(*handler_, n, from->Value(), CodePage(), false);
        length += static_cast<size_t>(from->Def().sourceLength > 0 ? from->Def().sourceLength : from->Size());
      }
      std::memcpy(scratch.data(), HandlerBuffer(), scratch.size());
      return 0;
    });
    key = KeyOfImage(*tag, scratch);
    if (length > 0 && key.size() > length) key.resize(length);
  }
  handler_->SetRange(key, key, 0, 0, 1);
  if (move) First();
}

// --- New records ----------------------------------------------------------------

void TxbTable::DoOnNewRecord() {
  RequireOpen();
  if (!autoKeyField_.empty()) {
    const std::string key = TakeAutoKey(*handler_, autoKeyField_);
    if (!key.empty())
      if (TkmField* f = FieldOfStorage(handler_->FieldNumber(autoKeyField_))) InternalSetValue(*f, TkmValue::Text(key));
  }
  if (handler_->IsVfp() && handler_->IsWritable()) {
    for (int n = 1; n <= handler_->FieldCount(); ++n) {
      if (!IsVfpAutoIncrementField(*handler_, n)) continue;
      const int32_t next = TakeVfpAutoIncrement(*handler_, n);
      if (TkmField* f = FieldOfStorage(n)) InternalSetValue(*f, TkmValue::Integer(next));
    }
  }
  if (master_ && master_->Active() && !master_->IsEmpty() && !masterFields_.empty()) {
    std::string absent;
    if (Trim(JoinFields(*master_, masterFields_, TkmValueSource::kCurrent, absent)).empty() && absent.empty())
      Fail(TxbMsg::kMasterKeyMustBeNotEmpty);
    for (const std::string& name : SplitNames(masterFields_)) {
      const TkmField* from = master_->FindField(name);
      TkmField* to = FindField(name);
      if (!from || !to) Fail(TxbMsg::kMasterFieldMissingInTable, {name, tableName_});
      InternalSetValue(*to, from->Value());
    }
  }
}

// --- Checks before a post or a delete ----------------------------------------

void TxbTable::CheckUnique(const std::string& tagName, bool inserting) {
  const TxbIndexTag* tag = nullptr;
  for (int n = 1; n <= handler_->TagCount() && !tag; ++n)
    if (AnsiUpperText(handler_->TagByNumber(n)->Name()) == AnsiUpperText(tagName)) tag = handler_->TagByNumber(n);
  if (!tag) Fail(TxbMsg::kCannotFindIndexTag, {tagName});
  if (!inserting) {
    // An edit that leaves the key's fields as they were needs no lookup.
    std::string fields;
    for (const std::string& name : SplitNames(handler_->ListKeyFields(*tag)))
      if (FindField(name)) fields += name + ";";
    std::string absent;
    if (Trim(JoinFields(*this, fields, TkmValueSource::kOld, absent)) ==
        Trim(JoinFields(*this, fields, TkmValueSource::kCurrent, absent)))
      return;
  }
  // The tag's own expression on the new values: an UPPER() key catches
  // "smith" against "SMITH" as the tag will hold them.
  const std::string key = KeyOfImage(*tag, editImage_);
  ++uniqueLookups_;
  // A second cursor keeps this one where it is; a table held exclusively
  // (no second handle can open it) probes its own tag without moving.
  std::unique_ptr<TxbHandler> reader = useDeleted_ ? nullptr : handler_->OpenReader();
  const int32_t found = (reader ? *reader : static_cast<TxbHandler&>(*handler_)).FindInTag(tag->Name(), key);
  if (found > 0 && (inserting || found != editRec_)) Fail(TxbMsg::kKeyViolationTagIsUnique, {tag->Name()});
}

void TxbTable::CheckDetailRecords(bool editing) {
  if (!detail_ || !detail_->Active() || detailFields_.empty()) return;
  const std::string old = JoinedValues(detailFields_, TkmValueSource::kOld, TxbMsg::kDetailFieldMissingInTable);
  if (editing && Trim(old) == Trim(JoinedValues(detailFields_, TkmValueSource::kCurrent,
                                                 TxbMsg::kDetailFieldMissingInTable)))
    return;
  if (detail_->KeyExists(detailIndex_, old)) Fail(TxbMsg::kMasterHasDetailRecordsCannotModifyOr);
}

void TxbTable::DoBeforePost() {
  RequireOpen();
  CheckCollation();
  const bool inserting = GetState() == State::kInsert;
  for (const std::string& tag : uniqueIndex_) CheckUnique(tag, inserting);
  if (master_ && master_->Active() && !master_->IsEmpty() && !masterFields_.empty()) {
    std::string absent;
    const std::string theirs = JoinFields(*master_, masterFields_, TkmValueSource::kCurrent, absent);
    if (!absent.empty()) Fail(TxbMsg::kMasterFieldMissingInTable, {absent, tableName_});
    if (JoinedValues(masterFields_, TkmValueSource::kCurrent, TxbMsg::kMasterFieldMissingInTable) != theirs)
      Fail(TxbMsg::kKeyViolationMasterRecordExist);
  }
  if (!inserting) CheckDetailRecords(true);
  if (!zeroPadField_.empty()) {
    const int n = handler_->FieldNumber(zeroPadField_);
    if (TkmField* f = n ? FieldOfStorage(n) : nullptr) {
      const std::string value = OnImage(editImage_, [&] { return handler_->GetText(n); });
      InternalSetValue(*f, TkmValue::Text(ZeroPadValue(zeroPadField_, handler_->FieldType(n), handler_->FieldLength(n),
                                                       value, autoKeyField_)));
    }
  }
}

void TxbTable::DoBeforeDelete() {
  if (ReadOnly() || !CanModify()) Fail(TxbMsg::kCannotModifyAReadOnlyDataset);
  RequireOpen();
  CheckCollation();
  CheckDetailRecords(false);
}

void TxbTable::CheckConstraints() {
  std::vector<TkmConstraintField> checks;
  for (const auto& f : Fields()) {
    if (f->Calculated() || Trim(f->customConstraint).empty()) continue;
    const char type = f->Def().sourceType;
    if (type != 'C' && type != 'D' && type != 'N') continue;
    const int n = f->Def().storageIndex;
    std::string raw = editing_ ? OnImage(editImage_, [&] { return handler_->GetText(n); }) : handler_->GetText(n);
    checks.push_back({type, ToUtf8(std::string(Trim(raw)), CodePage()), f->customConstraint,
                      f->constraintErrorMessage, f->Label()});
  }
  if (!checks.empty()) CheckFieldConstraints(checks);
}

}  // namespace kelmora
