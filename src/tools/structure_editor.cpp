/*
 * Keeps the rows of a table's field list as the dialog edits them, and checks each edit against
 * the rules of the chosen family. Both constructors fill rows_ with matching current and "old"
 * values. The setters change one row and set changed_ only when a value really changes.
 * Incomplete, Plan, DefinitionLines and DeletedFields turn the rows into results. Plan and
 * DefinitionLines skip half-filled rows without a word, so only a prior Incomplete call refuses
 * them. opened_ holds each opened field's name at its field number minus one, which is how
 * DeletedFields finds the fields no row keeps.
 */
#include "tools/structure_editor.h"

#include <algorithm>
#include <cctype>

#include "engine/handler/fox.h"
#include "engine/values/code_page.h"

namespace kelmora {

namespace {

// Upper-cases byte by byte; the unsigned cast keeps std::toupper defined for bytes above 0x7F.
std::string AsciiUpper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Names the row in messages: an unnamed third row (row 2) reads "Field 3", a named one "Field
// NAME".
std::string Quoted(const TxbStructRow& r, int row) {
  return r.name.empty() ? "Field " + std::to_string(row + 1) : "Field " + r.name;
}

// Types whose values the rewrite cannot carry to or from another type
// without losing them: binary doubles, date-times and currency.
bool KeepsItsType(char type) { return type == 'B' || type == 'T' || type == 'Y'; }

}  // namespace

// Incomplete indexes this list by the TCreateDbfType value, so the entries must stay in the enum's
// order.
const std::vector<std::string>& DbfFamilyNames() {
  static const std::vector<std::string> kNames = {"DbaseIII", "DbaseIV", "FoxPro2", "VFP3"};
  return kNames;
}

// Counts characters, not bytes, toward the limit of 10. Any other ASCII byte is dropped, so "ab-c"
// gives "ABC".
std::string FilterFieldName(const std::string& typed) {
  std::string kept;
  size_t chars = 0;
  for (size_t i = 0; i < typed.size() && chars < 10;) {
    const unsigned char c = static_cast<unsigned char>(typed[i]);
    size_t length = 1;
    if (c >= 0x80) {
      // One whole character of another alphabet; the code page decides later whether it can hold it.
      length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      // A stray continuation byte (0x80 to 0xBF) is skipped on its own. A lead byte whose sequence
      // runs past the end is dropped, and stepping past the end stops the loop.
      if (c >= 0xC0 && i + length <= typed.size()) {
        kept.append(typed, i, length);
        ++chars;
      }
    } else if (std::isalnum(c) || c == '_') {
      kept += static_cast<char>(std::toupper(c));
      ++chars;
    }
    i += length;
  }
  return kept;
}

// The sample rows carry old values but oldField stays 0, so every one counts as new. SetFamily
// then fits their fixed widths and B decimals to the family.
TxbStructureEditor::TxbStructureEditor(TCreateDbfType family)
    : family_(family), tableFamily_(family), newTable_(true) {
  struct Sample {
    const char* name;
    char type;
    int width, decimals;
  };
  static const Sample kSamples[] = {{"FINTEGER", 'I', 4, 0}, {"FSTRING", 'C', 20, 0}, {"FNUMERIC", 'N', 15, 4},
                                    {"FDATE", 'D', 8, 0},    {"FBOOLEAN", 'L', 1, 0}, {"FMEMO", 'M', 10, 0},
                                    {"FBLOB", 'G', 4, 0}};
  for (const Sample& s : kSamples) {
    TxbStructRow r;
    r.name = r.oldName = s.name;
    r.type = r.oldType = s.type;
    r.width = r.oldWidth = s.width;
    r.decimals = r.oldDecimals = s.decimals;
    rows_.push_back(r);
  }
  SetFamily(family);
}

// newTable_ keeps its default of false here.
TxbStructureEditor::TxbStructureEditor(TxbFox& table)
    : family_(kelmora::TableFamily(table)), tableFamily_(family_) {
  for (const TxbFieldPlan& f : CurrentStructure(table)) {
    TxbStructRow r;
    r.name = r.oldName = f.name;
    r.oldType = f.type;
    // F and N hold the same numbers; the list shows both as N.
    r.type = f.type == 'F' ? 'N' : f.type;
    r.width = r.oldWidth = f.width;
    // Only N, B and Y keep decimals from the table; every other type starts with 0.
    r.decimals = r.oldDecimals = (r.type == 'N' || r.type == 'B' || r.type == 'Y') ? f.decimals : 0;
    r.oldField = f.oldField;
    rows_.push_back(r);
    // opened_ grows to the largest field number seen, so it relies on each oldField being at least
    // 1. Any gap stays an empty string, which DeletedFields skips.
    opened_.resize(static_cast<size_t>(std::max<int>(static_cast<int>(opened_.size()), f.oldField)));
    opened_[static_cast<size_t>(f.oldField - 1)] = f.name;
  }
}

void TxbStructureEditor::SetFamily(TCreateDbfType family) {
  family_ = family;
  for (TxbStructRow& r : rows_) {
    if (r.type == '*') continue;
    // A nonzero result means the type has a fixed width in this family. Widths of C and N rows are
    // left alone.
    if (const int fixed = FixedFieldWidth(r.type, family)) r.width = fixed;
    if (r.type == 'B') r.decimals = family == TCreateDbfType::VFP3 ? 2 : 0;
  }
}

// The offered letters always come in the order BCDGILMNTY, whatever order the family's list has.
// F, V and Q are never offered.
std::string TxbStructureEditor::Types() const {
  std::string types;
  for (char t : std::string("BCDGILMNTY"))
    if (FieldTypesOf(family_).find(t) != std::string::npos) types += t;
  return types;
}

// except is the row being renamed, so keeping a row's own name is not a clash. The comparison
// ignores ASCII case.
bool TxbStructureEditor::NameInUse(const std::string& upper, int except) const {
  for (int i = 0; i < Count(); ++i)
    if (i != except && AsciiUpper(rows_[static_cast<size_t>(i)].name) == upper) return true;
  return false;
}

std::string TxbStructureEditor::SetName(int row, const std::string& name) {
  TxbStructRow& r = rows_.at(static_cast<size_t>(row));
  const std::string upper = AsciiUpper(name);
  if (upper.empty()) return "A field needs a name.";
  // A filter that changes the name shows a forbidden byte or more than 10 characters.
  if (FilterFieldName(upper) != upper) return "A field name holds only letters, digits and \"_\", at most 10 of them.";
  // Refuses a leading digit, since digits sort below 'A'. Bytes of other alphabets pass.
  if (static_cast<unsigned char>(upper[0]) < 'A') return "A field name begins with a letter.";
  if (NameInUse(upper, row)) return "The name " + upper + " is already used by another field.";
  if (r.name != upper) changed_ = true;
  r.name = upper;
  return {};
}

std::string TxbStructureEditor::SetType(int row, char type) {
  TxbStructRow& r = rows_.at(static_cast<size_t>(row));
  type = static_cast<char>(std::toupper(static_cast<unsigned char>(type)));
  if (type == 'F') type = 'N';
  // Choosing the current type changes nothing and is accepted before the family's list is checked.
  if (type == r.type) return {};
  if (Types().find(type) == std::string::npos || type == '\0')
    return std::string("Type ") + type + " is not available here; the types are " + Types() + ".";
  // These rules hold only for fields from the opened table. A new row may take any type the family
  // offers.
  if (!r.IsNew()) {
    const char was = r.oldType == 'F' ? 'N' : r.oldType;
    if (was == 'G' && type != 'G') return "A general field keeps its type.";
    if ((was == 'L' && type == 'D') || (was == 'D' && type == 'L'))
      return "A logical field cannot become a date, nor a date a logical field.";
    if (KeepsItsType(was) && type != was) return std::string("A field of type ") + was + " keeps its type.";
    if (KeepsItsType(type) && type != was)
      return std::string("An existing field cannot become type ") + type + "; add a new field instead.";
  }
  const char from = r.type;
  switch (type) {
    case 'C':
      // A date becomes 10 wide and a logical 1 wide. Otherwise the width is kept when it is 1 to
      // 254, else 10: an N of width 15 becomes a C of 15.
      r.width = from == 'D' ? 10 : from == 'L' ? 1 : (r.width == 0 || r.width > 254) ? 10 : r.width;
      break;
    case 'N':
      // A C field 30 wide becomes an N of 10. A width of 1 to 20 is kept.
      if (r.width == 0 || r.width > 20) r.width = 10;
      break;
    default: r.width = FixedFieldWidth(type, family_); break;
  }
  r.decimals = type == 'B' ? (family_ == TCreateDbfType::VFP3 ? 2 : 0)
               : type == 'Y' ? 4
               : type == 'N' ? std::min(r.decimals, std::max(0, r.width - 1))
                             : 0;
  r.type = type;
  changed_ = true;
  return {};
}

bool TxbStructureEditor::WidthFits(const TxbStructRow& r, int width) const {
  switch (r.type) {
    case 'C':
    case 'V':  // VFP's varchar and varbinary, kept from the table as they are
    case 'Q': return width >= 1 && width <= 254;
    // Zero decimals always fit. Otherwise decimals must be below the width, so width 10 allows at
    // most 9.
    case 'N': return width >= 1 && width <= 20 && (r.decimals == 0 || r.decimals < width);
    case '*': return false;
    // Any other type, such as D, L or M, accepts only the width its family fixes.
    default: return width == FixedFieldWidth(r.type, family_);
  }
}

std::string TxbStructureEditor::SetWidth(int row, int width) {
  TxbStructRow& r = rows_.at(static_cast<size_t>(row));
  if (width == r.width) return {};
  if (!WidthFits(r, width)) {
    switch (r.type) {
      case 'C':
      case 'V':
      case 'Q': return "A character field is 1 to 254 wide.";
      case 'N': return "A numeric field is 1 to 20 wide, and wider than its decimals.";
      case '*': return "Choose the field's type first.";
      default:
        return std::string("A field of type ") + r.type + " is " + std::to_string(FixedFieldWidth(r.type, family_)) +
               " wide.";
    }
  }
  r.width = width;
  changed_ = true;
  return {};
}

std::string TxbStructureEditor::SetDecimals(int row, int decimals) {
  TxbStructRow& r = rows_.at(static_cast<size_t>(row));
  if (decimals == r.decimals) return {};
  // For B and Y every value other than the current one is refused, because an equal value already
  // returned above.
  switch (r.type) {
    case 'N':
      if (decimals < 0 || decimals > 15 || (decimals > 0 && decimals >= r.width))
        return "A numeric field has 0 to 15 decimals, fewer than its width.";
      break;
    case 'B':
      return family_ == TCreateDbfType::VFP3 ? "A double field has 2 decimals." : "A binary field has no decimals.";
    case 'Y': return "A currency field has 4 decimals.";
    default: return "Only numeric fields have decimals.";
  }
  r.decimals = decimals;
  changed_ = true;
  return {};
}

// A row is clamped into 0..Count(), so -3 inserts first. The new row has no name, type '*' and
// oldField 0.
int TxbStructureEditor::Insert(int row) {
  row = std::clamp(row, 0, Count());
  rows_.insert(rows_.begin() + row, TxbStructRow{});
  changed_ = true;
  return row;
}

std::string TxbStructureEditor::Delete(int row) {
  if (Count() <= 1) return "The last field cannot be deleted.";
  // Removing an opened field's row makes that field appear in DeletedFields.
  rows_.erase(rows_.begin() + row);
  changed_ = true;
  return {};
}

bool TxbStructureEditor::MoveUp(int row) {
  if (row <= 0 || row >= Count()) return false;
  std::swap(rows_[static_cast<size_t>(row)], rows_[static_cast<size_t>(row - 1)]);
  changed_ = true;
  return true;
}

// Swaps row with the row below; false when row is the last one.
bool TxbStructureEditor::MoveDown(int row) { return MoveUp(row + 1); }

std::string TxbStructureEditor::Incomplete(int codePage) const {
  int used = 0;
  for (int i = 0; i < Count(); ++i) {
    const TxbStructRow& r = rows_[static_cast<size_t>(i)];
    // A row without a name or without a type is refused, and only complete rows count toward
    // "used". Problems are reported one at a time, in row order.
    if (r.name.empty() && r.type == '*') continue;  // an empty row is left out
    if (r.name.empty()) return Quoted(r, i) + " has no name.";
    if (r.type == '*') return Quoted(r, i) + " has no type.";
    // A type kept from the table, or one left over from another family, fails here after
    // SetFamily.
    if (FieldTypesOf(family_).find(r.type) == std::string::npos)
      return Quoted(r, i) + ": type " + r.type + " is not available in " +
             DbfFamilyNames()[static_cast<size_t>(family_)] + " tables.";
    if (!WidthFits(r, r.width)) return Quoted(r, i) + ": width " + std::to_string(r.width) + " does not fit its type.";
    if (codePage != 0 && CodePageKnown(codePage)) {
      const std::string stored = FromUtf8(r.name, codePage);
      // The limit of 10 applies to the bytes in the code page, not to characters.
      if (stored.find('?') != std::string::npos || stored.size() > 10)
        return Quoted(r, i) + ": the name cannot be stored in code page " + std::to_string(codePage) + ".";
    }
    ++used;
  }
  if (used == 0) return "A table needs at least one field.";
  return {};
}

std::vector<TxbFieldPlan> TxbStructureEditor::Plan() const {
  std::vector<TxbFieldPlan> plan;
  for (const TxbStructRow& r : rows_) {
    if (r.name.empty() || r.type == '*') continue;
    // An F field shown as N stays F unless its type really changed.
    const char type = r.type == 'N' && r.oldType == 'F' && !r.IsNew() ? 'F' : r.type;
    plan.push_back({r.name, type, r.width, r.decimals, r.oldField});
  }
  return plan;
}

std::vector<std::string> TxbStructureEditor::DefinitionLines(int codePage) const {
  std::vector<std::string> lines;
  for (const TxbFieldPlan& f : Plan())
    lines.push_back((codePage != 0 ? FromUtf8(f.name, codePage) : f.name) + ";" + f.type + ";" + std::to_string(f.width) + ";" + std::to_string(f.decimals));
  return lines;
}

std::vector<std::string> TxbStructureEditor::DeletedFields() const {
  std::vector<std::string> gone;
  // Field i+1 counts as kept when any row still carries that oldField, even under a new name. A
  // deleted field is reported under its opened name. A new table has an empty opened_, so the
  // result is empty.
  for (size_t i = 0; i < opened_.size(); ++i) {
    if (opened_[i].empty()) continue;
    const bool kept = std::any_of(rows_.begin(), rows_.end(),
                                  [&](const TxbStructRow& r) { return r.oldField == static_cast<int>(i) + 1; });
    if (!kept) gone.push_back(opened_[i]);
  }
  return gone;
}

}  // namespace kelmora
