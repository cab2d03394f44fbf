// TxbTable: how its fields present themselves (display formats, dates in
// the user's locale), its busy state and the OEM/ANSI translation of stored
// text.
#include <algorithm>
#include <cctype>

#include "dataset/dataset_messages.h"
#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "engine/values/code_page.h"
#include "engine/values/locale.h"

namespace kelmora {

namespace {

// A number format of the field's width: every whole digit but the last
// shown only when significant, the decimals always.
std::string NumberFormat(int width, int decimals) {
  if (decimals > 0) return std::string(static_cast<size_t>(std::max(0, width - decimals - 2)), '#') + "0." +
                           std::string(static_cast<size_t>(decimals), '0');
  return std::string(static_cast<size_t>(std::max(0, width - 1)), '#') + "0";
}

// The default display format of a field by its stored type; empty for none.
std::string DefaultDisplayFormat(const TkmFieldDef& def) {
  const TxbLocaleSettings& locale = EngineLocale();
  switch (def.sourceType) {
    case 'N':
    case 'F': return NumberFormat(def.sourceLength, def.sourceDecimals);
    case 'B': return NumberFormat(20, def.sourceDecimals);
    case 'Y': return "##############0.0000";
    case 'I': return "##########0";
    case 'D': return locale.shortDateFormat;
    case 'T': return locale.shortDateFormat + " " + locale.timeFormat;
    default: return {};
  }
}

// Text with no letter or digit (blanks, "  .  .    ", "__/__/____ __:__:__")
// is what a masked editor shows for no date.
bool IsMaskText(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Most locales show dates in a column of one width; the Cyrillic locale's
// editors do not pad them.
bool PadsDates() { return EngineLocale().ansiCodePage != 1251; }

std::string DateDisplayText(const TkmField& field, const TkmValue& value) {
  if (value.IsNull()) return {};
  std::string text = FormatDateTimeText(value.Day(), value.Milliseconds(), field.displayFormat);
  const size_t width = field.FieldClass() == TkmFieldClass::kDate ? 10 : 19;
  if (PadsDates() && text.size() < width) text.resize(width, ' ');
  return text;
}

TkmValue DateFromText(const TkmField& field, std::string_view text) {
  if (IsMaskText(text)) return TkmValue::Null();  // stored as no date: blanks in D, zero in T
  if (!PadsDates()) {
    // A Cyrillic masked editor leaves '_' where a digit was not typed: a zero.
    std::string typed(text);
    std::replace(typed.begin(), typed.end(), '_', '0');
    return ParseFieldText(field, typed);
  }
  return ParseFieldText(field, text);
}

}  // namespace

void TxbTable::InternalFieldsCreated() {
  for (const auto& f : Fields()) {
    if (f->Calculated() || !f->displayFormat.empty()) continue;
    const std::string format = DefaultDisplayFormat(f->Def());
    if (format.empty()) continue;
    f->displayFormat = f->editFormat = format;
    f->displayWidth = static_cast<int>(format.size());
    if (f->Def().sourceType == 'D' || f->Def().sourceType == 'T') {
      f->onDisplayText = DateDisplayText;
      f->onParseText = DateFromText;
    }
  }
}

// --- Busy state ---------------------------------------------------------------

TxbTable::BusyScope::BusyScope(TxbTable& table, TxbBusyState kind) : table_(table) {
  table.RequireNotBusy();
  table.busy_ = kind;
}

void TxbTable::RequireNotBusy() const {
  switch (busy_) {
    case TxbBusyState::kIdle: return;
    case TxbBusyState::kBuildingIndex: throw ExbDataSetError(DataSetMessage(TkmMsg::kBusyBuildingIndex));
    case TxbBusyState::kCopying: throw ExbDataSetError(DataSetMessage(TkmMsg::kBusyCopying));
  }
}

void TxbTable::CheckActive() const {
  TkmDataSet::CheckActive();
  RequireNotBusy();
}

// --- OEM / ANSI ---------------------------------------------------------------

std::string TxbTable::Translate(std::string_view source, bool toOem) const {
  if (!IsOem()) return std::string(source);
  const int oem = Handler() != nullptr ? Handler()->CodePage() : EngineLocale().oemCodePage;
  const int ansi = EngineLocale().ansiCodePage;
  return toOem ? ConvertCodePage(source, ansi, oem) : ConvertCodePage(source, oem, ansi);
}

}  // namespace kelmora
