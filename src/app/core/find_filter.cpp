#include "app/core/find_filter.h"

namespace kelmora {

const std::vector<std::string>& ConditionCriteria() {
  static const std::vector<std::string> k = {"=", "<>", "<", ">", "<=", ">="};
  return k;
}
const std::vector<std::string>& ConditionConnectors() {
  static const std::vector<std::string> k = {"and", "or"};
  return k;
}
bool FieldNameNeedsQuoting(std::string_view) { return false; }
std::string QuotedFieldName(std::string_view name) { return std::string(name); }
std::vector<TkmConditionRow> BuildConditionRows(TkmDataSet&, std::string_view, std::string_view) { return {}; }
int StartRow(const std::vector<TkmConditionRow>&) { return 0; }
std::string TkmConditionText::Text() const { return {}; }
TkmConditionText BuildConditionText(const TkmDataSet&, const std::vector<TkmConditionRow>&, TkmFilterMode) {
  return {};
}
std::string ConditionRowText(const TkmField&, const TkmConditionRow&, TkmFilterMode) { return {}; }
std::string FilterTextLiteral(std::string_view text, TkmFilterMode) { return std::string(text); }
std::string EditorText(const TkmConditionText&) { return {}; }
std::string TextFromEditor(std::string_view edited) { return std::string(edited); }
std::string TitleCaseText(std::string_view text) { return std::string(text); }
std::string LowerCaseText(std::string_view text) { return std::string(text); }
std::string UpperCaseText(std::string_view text) { return std::string(text); }
TkmRangeCheck CheckRangeValue(std::string_view text, char, int) { return {true, std::string(text)}; }
TkmRangeVerdict CheckRange(std::string_view, std::string_view, char, int) { return {}; }
TkmFilterResult ApplyConditionFilter(TkmDataSet&, std::string_view) { return {}; }
TkmFilterResult RemoveConditionFilter(TkmDataSet&) { return {}; }
TkmFilterMode FilterModeOf(const TkmDataSet&) { return TkmFilterMode::kClient; }

}  // namespace kelmora
