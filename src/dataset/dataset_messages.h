#pragma once
// The texts the dataset layer raises itself, in one place. Texts the engine
// already has (browse mode, edit mode, read-only) come from the engine's
// table so that a language file replaces them once for both.

#include <string>
#include <string_view>

namespace kelmora {

enum class TkmMsg {
  kClosedDataSet,         // "Cannot perform this operation on a closed dataset"
  kOpenDataSet,           // "Cannot perform this operation on an open dataset"
  kNotBrowsing,           // engine: "Dataset is not in browse mode"
  kNotEditing,            // engine: "Dataset not in edit or insert mode"
  kReadOnlyDataSet,       // engine: "Cannot modify a read-only dataset"
  kEmptyDataSet,          // "Cannot perform this operation on an empty dataset"
  kFieldNotFound,         // "Field '%s' not found"
  kFieldRequired,         // "Field '%s' must have a value"
  kFieldReadOnly,         // "Field '%s' cannot be modified"
  kInvalidBookmark,       // "Bookmark is invalid"
  kRowOutOfRange,         // "Row %s is out of range"
  kInvalidValue,          // "'%s' is not a valid %s for field '%s'"
  kFilterTextUnsupported, // "Filter text is not supported by this data set"
  kRecallUnsupported,     // "This data set does not keep deleted records"
  kLocateValueCount,      // "Locate needs one value per field"
  kBlobNotSupported,      // "Field '%s' is not a blob field"
  kValueTooLong,          // "Value of field '%s' is too long"
  kBusyBuildingIndex,     // "Table is busy building an index"
  kBusyCopying,           // "Table is busy copying"
  kNotVfpFreeTable,       // "File %s is not VFP free table."
};

// The current text; "%s" marks are filled in order by DataSetMessage's arguments.
std::string DataSetMessage(TkmMsg id);
std::string DataSetMessage(TkmMsg id, std::string_view a);
std::string DataSetMessage(TkmMsg id, std::string_view a, std::string_view b, std::string_view c = {});

}  // namespace kelmora
