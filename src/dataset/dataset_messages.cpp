/*
 * Gives each TkmMsg its user-facing text and fills the text's "%s" marks. Texts shared with the
 * engine come from its table through Msg; the rest are literals here. The DataSetMessage overloads
 * differ only in how many arguments they pass to Fill. The three-argument form fills a third mark
 * with an empty text when c is left out.
 */
#include "dataset/dataset_messages.h"

#include "engine/file/messages.h"

namespace kelmora {

namespace {

std::string Text(TkmMsg id) {
  switch (id) {
    case TkmMsg::kClosedDataSet: return "Cannot perform this operation on a closed dataset";
    case TkmMsg::kOpenDataSet: return "Cannot perform this operation on an open dataset";
    case TkmMsg::kNotBrowsing: return Msg(TxbMsg::kDatasetIsNotInBrowseMode);
    case TkmMsg::kNotEditing: return Msg(TxbMsg::kDatasetNotInEditOrInsertMode);
    case TkmMsg::kReadOnlyDataSet: return Msg(TxbMsg::kCannotModifyAReadOnlyDataset);
    case TkmMsg::kEmptyDataSet: return "Cannot perform this operation on an empty dataset";
    case TkmMsg::kFieldNotFound: return "Field '%s' not found";
    case TkmMsg::kFieldRequired: return "Field '%s' must have a value";
    case TkmMsg::kFieldReadOnly: return "Field '%s' cannot be modified";
    case TkmMsg::kInvalidBookmark: return "Bookmark is invalid";
    case TkmMsg::kRowOutOfRange: return "Row %s is out of range";
    case TkmMsg::kInvalidValue: return "'%s' is not a valid %s for field '%s'";
    case TkmMsg::kFilterTextUnsupported: return "Filter text is not supported by this data set";
    case TkmMsg::kRecallUnsupported: return "This data set does not keep deleted records";
    case TkmMsg::kLocateValueCount: return "Locate needs one value per field";
    case TkmMsg::kBlobNotSupported: return "Field '%s' is not a blob field";
    case TkmMsg::kValueTooLong: return "Value of field '%s' is too long";
    case TkmMsg::kBusyBuildingIndex: return "Table is busy building an index";
    case TkmMsg::kBusyCopying: return "Table is busy copying";
    case TkmMsg::kNotVfpFreeTable: return "File %s is not VFP free table.";
  }
  // Reached only by an id outside the enumerated cases, which then gets an empty text.
  return {};
}

// Replaces marks from left to right, one per argument; surplus arguments are ignored and marks
// without an argument stay as "%s".
std::string Fill(std::string text, std::initializer_list<std::string_view> args) {
  size_t from = 0;
  for (std::string_view a : args) {
    size_t at = text.find("%s", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, a);
    // The search resumes after the inserted argument, so a "%s" inside an argument is never
    // filled: Fill("'%s' is %s", {"%s", "x"}) gives "'%s' is x".
    from = at + a.size();
  }
  return text;
}

}  // namespace

std::string DataSetMessage(TkmMsg id) { return Text(id); }
std::string DataSetMessage(TkmMsg id, std::string_view a) { return Fill(Text(id), {a}); }
std::string DataSetMessage(TkmMsg id, std::string_view a, std::string_view b, std::string_view c) {
  return Fill(Text(id), {a, b, c});
}

}  // namespace kelmora
