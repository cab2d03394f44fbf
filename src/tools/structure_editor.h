#pragma once
// What the structure dialog (TfmStruct) decides, without widgets: the rows
// of a table's field list as the user edits them (name, type, width,
// decimals, and what each row was when the table was opened), the rules a
// value must meet in the chosen family, the widths a chosen type brings,
// and the results: a restructure plan for the open table or definition
// lines for a new one.
//
// Names are UTF-8 here; the table's code page decides what they become on
// disk (CheckStructurePlan and TxbTableCreate refuse what it cannot hold).

#include <string>
#include <vector>

#include "engine/table/table_builder.h"
#include "tools/restructure.h"

namespace kelmora {

class TxbFox;

struct TxbStructRow {
  std::string name;
  char type = '*';  // '*': not chosen yet (a new row)
  int width = 0;
  int decimals = 0;
  // The field as opened (oldField 0 and oldType '*' for a row the user added).
  std::string oldName;
  char oldType = '*';
  int oldWidth = 0;
  int oldDecimals = 0;
  int oldField = 0;
  bool IsNew() const { return oldField == 0; }
};

// The names of the families as the dialog's list shows them, in
// TCreateDbfType order: "DbaseIII", "DbaseIV", "FoxPro2", "VFP3".
const std::vector<std::string>& DbfFamilyNames();

// Keeps what a field name may hold while it is typed: letters (upper-cased),
// digits, "_" and the letters of other alphabets; at most 10 characters.
std::string FilterFieldName(const std::string& typed);

class TxbStructureEditor {
 public:
  // A new table: seven sample fields, one of each common type.
  explicit TxbStructureEditor(TCreateDbfType family = TCreateDbfType::VFP3);
  // The fields of an open table, in table order (VFP's system field left out).
  explicit TxbStructureEditor(TxbFox& table);

  const std::vector<TxbStructRow>& Rows() const { return rows_; }
  int Count() const { return static_cast<int>(rows_.size()); }
  TCreateDbfType Family() const { return family_; }
  // The family the table has (a new table: the one it started with).
  TCreateDbfType TableFamily() const { return tableFamily_; }
  void SetFamily(TCreateDbfType family);
  bool IsNewTable() const { return newTable_; }
  // Something was edited, added, deleted or moved since the start (or the last Reset).
  bool Changed() const { return changed_; }
  // The field types the family takes, as the type column accepts them.
  std::string Types() const;

  // Each setter returns "" when the value was taken, else why it was
  // refused (the row keeps its value).
  std::string SetName(int row, const std::string& name);
  // A type letter (F is taken as N); sets the width and decimals the type brings.
  std::string SetType(int row, char type);
  std::string SetWidth(int row, int width);
  std::string SetDecimals(int row, int decimals);

  // A new empty row before row (Count(): at the end); returns its number.
  int Insert(int row);
  // Refuses the last remaining row.
  std::string Delete(int row);
  // Swaps row with its neighbour; false at the edge.
  bool MoveUp(int row);
  bool MoveDown(int row);

  // Why the list cannot be used as it is (a row without name or type), or "".
  // codePage: the page the names are stored in (0: not checked); a name it
  // cannot hold, or one longer than 10 bytes there, is refused.
  std::string Incomplete(int codePage = 0) const;
  // The rows with a name and a type, for RestructureTable.
  std::vector<TxbFieldPlan> Plan() const;
  // The rows with a name and a type as "NAME;T;width;decimals" lines, the
  // names in codePage (0: as they are).
  std::vector<std::string> DefinitionLines(int codePage = 0) const;
  // The old fields no row keeps any more (their names as opened).
  std::vector<std::string> DeletedFields() const;

 private:
  bool NameInUse(const std::string& upper, int except) const;
  bool WidthFits(const TxbStructRow& r, int width) const;

  std::vector<TxbStructRow> rows_;
  std::vector<std::string> opened_;  // the names of the fields as opened, in order
  TCreateDbfType family_;
  TCreateDbfType tableFamily_;
  bool newTable_ = false;
  bool changed_ = false;
};

}  // namespace kelmora
