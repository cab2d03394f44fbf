#include "dataset/copy_to_dbf.h"

#include <algorithm>
#include <set>

#include "dataset/dataset_messages.h"
#include "dataset/xb_table.h"
#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/file/progress.h"
#include "engine/handler/fox.h"
#include "engine/values/code_page.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora {

namespace {

constexpr size_t kMaxFieldName = 10;
constexpr int kSampleSize = 32;
constexpr int kMaxMeasuredWidth = 20;
// A float column of a source without records: room for any amount of money.
constexpr TxbNumericShape kEmptySourceShape{20, 2};

[[noreturn]] void Raise(TxbMsg id) { throw ExbDataSetError(Msg(id)); }

std::string DefinitionLine(const std::string& name, char type, int width, int decimals) {
  return name + ";" + type + ";" + std::to_string(width == 0 ? 1 : width) + ";" + std::to_string(decimals);
}

// A VFP character or memo field marked binary holds bytes that no code page
// may touch: the generic mapping copies them as values instead.
bool HasBinaryField(TxbTable& table) {
  TxbFox* h = table.Handler();
  if (!h->IsVfp()) return false;
  for (int n = 1; n <= h->FieldCount(); ++n)
    if (!h->IsSystemField(n) && (h->FieldFlags(n) & 0x04)) return true;
  return false;
}

int MeasuredDisplayWidth(const TkmField& field) {
  if (field.displayWidth > 0) return field.displayWidth;
  if (field.Def().sourceLength > 0) return field.Def().sourceLength;
  return 10;  // what a float column shows when nobody said otherwise
}

// Restores a source after a walk over it, whatever ends the walk.
class SourceWalk {
 public:
  explicit SourceWalk(TkmDataSet& source) : source_(source), bookmark_(source.GetBookmark()) {
    source_.DisableControls();
  }
  ~SourceWalk() {
    try {
      if (bookmark_ && source_.BookmarkValid(bookmark_))
        source_.GotoBookmark(bookmark_);
      else
        source_.First();
    } catch (...) {
      // The source stays where the walk left it.
    }
    source_.EnableControls();
  }
  SourceWalk(const SourceWalk&) = delete;
  SourceWalk& operator=(const SourceWalk&) = delete;

 private:
  TkmDataSet& source_;
  TkmBookmark bookmark_;
};

// Puts the table's AutoFlush back as it was.
class AutoFlushOff {
 public:
  explicit AutoFlushOff(TxbTable& table) : table_(table), was_(table.AutoFlush()) { table_.SetAutoFlush(false); }
  ~AutoFlushOff() { table_.SetAutoFlush(was_); }
  AutoFlushOff(const AutoFlushOff&) = delete;
  AutoFlushOff& operator=(const AutoFlushOff&) = delete;

 private:
  TxbTable& table_;
  bool was_;
};

}  // namespace

std::string CleanDbfFieldName(std::string_view ansiName, int position) {
  std::string cleaned;
  for (char c : AnsiUpperText(std::string(ansiName))) {
    const auto b = static_cast<unsigned char>(c);
    const bool keep =
        c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || b >= 0xC0;
    if (keep && cleaned.size() < kMaxFieldName) cleaned += c;
  }
  return cleaned.empty() ? "Field" + std::to_string(position) : cleaned;
}

TxbNumericShape MeasureNumericTexts(int displayWidth, const std::vector<std::string>& texts) {
  if (texts.empty()) return kEmptySourceShape;
  TxbNumericShape shape;
  for (const std::string& t : texts) {
    size_t point = t.find('.');
    if (point == std::string::npos) point = t.find(',');
    int decimals = point == std::string::npos ? 0 : static_cast<int>(t.size() - point - 1);
    // The digits after the point need the point itself and room for
    // rounding and sign; a whole number just one more place.
    int width = std::min(displayWidth + (decimals > 0 ? 4 : 1), kMaxMeasuredWidth);
    if (width < decimals) decimals = width < 5 ? 0 : width - 3;
    shape.width = std::max(shape.width, width);
    shape.decimals = std::max(shape.decimals, decimals);
  }
  return shape;
}

TxbCopyToDBF::TxbCopyToDBF() { SetName("TxbCopyToDBF"); }

void TxbCopyToDBF::SetNumericSize(int size) {
  if (size > 16) Raise(TxbMsg::kWidthNumericField16);
  numericSize_ = size;
}

void TxbCopyToDBF::SetNumericDec(int decimals) {
  // Whole numbers fit any width, so 0 is always taken (and resets the pair
  // to "measure" after SetNumericSize(0)).
  if (decimals != 0 && decimals >= numericSize_ - 1) Raise(TxbMsg::kNumericDecNumericSize1);
  numericDec_ = decimals;
}

void TxbCopyToDBF::SetActive(bool on) {
  if (on == active_) return;
  if (on) {
    Activate();
    return;
  }
  if (DbfTable()) DbfTable()->Close();
  active_ = false;
}

bool TxbCopyToDBF::CopyTable(bool structureOnly) {
  structureOnly_ = structureOnly;
  try {
    SetActive(true);
  } catch (const ExbCancelled&) {
    throw;  // the user stopped it: not a failure to report as one
  } catch (const std::exception& e) {
    throw ExbDataSetError(std::string("Error Copying to DBF:\n") + e.what());
  }
  return active_;
}

std::vector<TkmField*> TxbCopyToDBF::FieldsToCopy() const {
  std::vector<TkmField*> fields;
  if (!sourceFields_.empty()) {
    for (const std::string& name : sourceFields_) fields.push_back(&inDataSet_->FieldByName(name));
    return fields;
  }
  for (const auto& f : inDataSet_->Fields())
    if (f->visible && !f->Calculated()) fields.push_back(f.get());
  return fields;
}

void TxbCopyToDBF::DefineFromTable(TxbTable& source) {
  std::vector<std::string> lines;
  for (TkmField* f : FieldsToCopy()) {
    const TkmFieldDef& d = f->Def();
    lines.push_back(
        DefinitionLine(FromUtf8(d.name, EngineLocale().ansiCodePage), d.sourceType, d.sourceLength, d.sourceDecimals));
    sourceNames_.push_back(d.name);
  }
  SetCreateFields(std::move(lines));
}

std::vector<TxbNumericShape> TxbCopyToDBF::MeasureNumericFields(const std::vector<TkmField*>& numeric) {
  std::vector<std::vector<std::string>> texts(numeric.size());
  if (numeric.empty()) return {};
  TkmDataSet& source = *inDataSet_;
  {
    SourceWalk walk(source);
    auto take = [&] {
      for (size_t i = 0; i < numeric.size(); ++i) texts[i].push_back(numeric[i]->DisplayText());
    };
    source.First();
    if (!source.Eof()) {
      for (int i = 0; i < kSampleSize; ++i) {
        take();
        source.Next();
        if (source.Eof()) break;
      }
      const int64_t half = source.RecordCount() / 2;
      source.First();
      if (half > kSampleSize / 2) source.MoveBy(half - kSampleSize / 2 - 1);
      for (int i = 0; i < kSampleSize; ++i) {
        take();
        source.Next();
        if (source.Eof()) break;
      }
      source.Last();
      for (int i = 0; i < kSampleSize; ++i) {
        take();
        source.Prior();
        if (source.Bof()) break;
      }
    }
  }
  std::vector<TxbNumericShape> shapes;
  for (size_t i = 0; i < numeric.size(); ++i)
    shapes.push_back(MeasureNumericTexts(MeasuredDisplayWidth(*numeric[i]), texts[i]));
  return shapes;
}

void TxbCopyToDBF::DefineGeneric() {
  const bool vfp = DbfType() == TCreateDbfType::VFP3;
  const std::vector<TkmField*> fields = FieldsToCopy();
  struct Column {
    TkmField* field;
    char type;
    int width, decimals;
  };
  std::vector<Column> columns;
  std::vector<TkmField*> measured;
  using C = TkmFieldClass;
  for (TkmField* f : fields) {
    const bool floating = f->FieldClass() == C::kFloat || f->FieldClass() == C::kBcd;
    if (floating) {
      columns.push_back({f, 'N', numericSize_, numericDec_});
      if (numericSize_ == 0 && numericDec_ == 0) measured.push_back(f);
      continue;
    }
    switch (f->FieldClass()) {
      case C::kString:
      case C::kWideString: columns.push_back({f, 'C', f->Size(), 0}); break;
      case C::kSmallInt: columns.push_back({f, 'N', 5, 0}); break;
      case C::kInteger:
      case C::kWord:
      case C::kAutoInc: columns.push_back({f, 'N', 10, 0}); break;
      case C::kLargeInt: columns.push_back({f, 'N', 20, 0}); break;
      case C::kCurrency: columns.push_back({f, 'N', 20, 4}); break;
      case C::kBoolean: columns.push_back({f, 'L', 1, 0}); break;
      case C::kDate: columns.push_back({f, 'D', 8, 0}); break;
      // Families with a date-time type keep the time of day; the others
      // have only the date for it, and text for a bare time.
      case C::kDateTime: columns.push_back({f, vfp ? 'T' : 'D', 8, 0}); break;
      case C::kTime: columns.push_back(vfp ? Column{f, 'T', 8, 0} : Column{f, 'C', 8, 0}); break;
      case C::kBlob: columns.push_back({f, 'G', 10, 0}); break;
      case C::kMemo:
      case C::kWideMemo: columns.push_back({f, 'M', 10, 0}); break;
      default:
        if (!ignoreUFType_) throw ExbDataSetError(FormatMessage(Msg(TxbMsg::kFieldTypeIsNotSupported), {f->Name()}));
        break;
    }
  }
  const std::vector<TxbNumericShape> shapes = MeasureNumericFields(measured);
  std::vector<std::string> lines;
  std::set<std::string> used;
  for (Column& c : columns) {
    auto m = std::find(measured.begin(), measured.end(), c.field);
    if (m != measured.end()) {
      c.width = shapes[m - measured.begin()].width;
      c.decimals = shapes[m - measured.begin()].decimals;
    }
    std::string name = CleanDbfFieldName(FromUtf8(c.field->Name(), EngineLocale().ansiCodePage), c.field->Index());
    // Two source names may clean to one ("A_B" and "AB"): the later one
    // gets a number in its last places.
    for (int n = 1; used.count(AnsiUpperText(name)); ++n) {
      const std::string suffix = std::to_string(n);
      name = CleanDbfFieldName(FromUtf8(c.field->Name(), EngineLocale().ansiCodePage), c.field->Index())
                 .substr(0, kMaxFieldName - suffix.size()) +
             suffix;
    }
    used.insert(AnsiUpperText(name));
    lines.push_back(DefinitionLine(name, c.type, c.width, c.decimals));
    sourceNames_.push_back(c.field->Name());
  }
  SetCreateFields(std::move(lines));
}

void TxbCopyToDBF::Activate() {
  TxbTable* target = DbfTable();
  if (!target) Raise(TxbMsg::kATableIsNotAssignedToThis);
  if (Trim(target->TableName()).empty()) Raise(TxbMsg::kTableNameMissing);
  if (!inDataSet_) Raise(TxbMsg::kADatasetIsNotAssignedToReading);
  if (!inDataSet_->Active()) throw ExbDataSetError(DataSetMessage(TkmMsg::kClosedDataSet));
  AutoFlushOff flushOff(*target);
  sourceNames_.clear();
  auto* table = dynamic_cast<TxbTable*>(inDataSet_);
  if (table && table->ClassicFieldTypes() && !HasBinaryField(*table))
    DefineFromTable(*table);
  else
    DefineGeneric();
  if (!CreateTable()) return;
  target->SetCodePage(table ? table->CodePage() : EngineLocale().ansiCodePage);
  if (structureOnly_) return;
  CopyRecords();
  target->Open();
  target->First();
  active_ = true;
}

void TxbCopyToDBF::CopyRecords() {
  TxbTable& target = *DbfTable();
  TkmDataSet& source = *inDataSet_;
  // The records go in through a table of our own: whatever is attached to
  // DbfTable (a grid, handlers) sees only the finished table.
  TxbTable writer;
  writer.SetDatabaseName(target.DatabaseName());
  writer.SetTableName(target.TableName());
  writer.SetQuiet(true);
  writer.SetOutputFolder(true);
  writer.SetAutoFlush(false);
  writer.SetCodePage(target.CodePage());
  target.Close();
  writer.Open();
  std::vector<TkmField*> from;
  for (const std::string& name : sourceNames_) from.push_back(&source.FieldByName(name));

  auto copyRecord = [&] {
    writer.Append();
    for (int i = 0; i < writer.FieldCount(); ++i) {
      TkmField& to = writer.Field(i);
      const TkmField& src = *from[i];
      try {
        const TkmValue v = src.Value();
        if (v.IsNull()) {
          // A new record starts with zeros in its numbers; an empty source
          // value stays empty.
          to.Clear();
          continue;
        }
        switch (to.Def().sourceType) {
          case 'C':
          case 'M':
            // Leading blanks are part of the value (indented text, codes
            // padded on the left); trailing ones are the source's padding.
            to.SetValue(
                TkmValue::Text(std::string(TrimRight(v.kind() == TkmValue::Kind::kText ? v.Payload() : src.Text()))));
            break;
          case 'D':
            if (v.Day() != 0) to.SetValue(v);
            break;
          case 'T':
            // A bare time lands on the day that stands for "no date" in
            // date-time values.
            to.SetValue(v.kind() == TkmValue::Kind::kTime
                            ? TkmValue::DateTime(TxbDBFDate::FromYmd(1899, 12, 30), v.Milliseconds())
                            : v);
            break;
          default: to.SetValue(v); break;
        }
      } catch (const std::exception& e) {
        throw ExbDataSetError(FormatMessage(Msg(TxbMsg::kFieldConversionError), {to.Name()}) + "\n" + e.what());
      }
    }
    writer.Post();
  };

  try {
    SourceWalk walk(source);
    int64_t total = 0;
    if (!selected_.empty()) {
      total = static_cast<int64_t>(selected_.size());
    } else {
      try {
        total = source.RecordCount();
      } catch (const std::exception&) {
        total = 0;  // a source that cannot count still copies
      }
    }
    int64_t done = 0;
    auto step = [&] {
      if (progress_ && !progress_("Copying", done, total)) throw ExbCancelled();
    };
    step();
    if (!selected_.empty()) {
      for (const TkmBookmark& bookmark : selected_) {
        source.GotoBookmark(bookmark);
        copyRecord();
        ++done;
        step();
      }
    } else {
      for (source.First(); !source.Eof(); source.Next()) {
        copyRecord();
        ++done;
        step();
      }
    }
  } catch (...) {
    // What was copied stays: close the new table properly.
    try {
      if (writer.IsEditing()) writer.Cancel();
      writer.Close();
    } catch (...) {
    }
    throw;
  }
  writer.Close();
}

}  // namespace kelmora
