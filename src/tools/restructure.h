#pragma once
// Changing the structure of a DBF table without losing its data: fields
// added, dropped, renamed, moved, retyped, widened or narrowed, with every
// record (deleted ones too), memo and index tag carried over.
//
// The new table is built in a work folder beside the old one and put in
// its place together with its memo and index files (see tool_run.h): a
// failure, a cancel or a "stop" answer leaves the old files exactly as
// they were.
//
// Values follow their fields into the new types:
// - a text that does not read as the new type (a date, a number) is left
//   blank, never replaced by a made-up value; blank stays blank;
// - a number that a narrower field cannot hold is rounded to fewer
//   decimals when that is enough; when its integer digits do not fit, the
//   run's questions decide: blank it and go on, or stop with nothing changed;
// - a text longer than its new width is cut (the result counts them);
// - logical from text: "F", "N", "FALSE", "NO", ".F." and the Russian
//   words for no and false are false, any other text true.
//
// Tags: renamed fields are renamed in key and FOR expressions (whole names
// only) and in tag names of compound files; a tag whose key or FOR uses a
// dropped field is left out, and so is one the new table cannot take;
// FOR conditions, unique and descending flags and collations are kept.
// When only names change, the records are copied byte for byte and only
// the descriptors' name bytes of the renamed fields differ.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/table/table_builder.h"
#include "tools/saved_tags.h"
#include "tools/tool_run.h"

namespace kelmora {

class TxbFox;

// One field of the new structure, in the new order.
struct TxbFieldPlan {
  std::string name;  // UTF-8, stored in the table's code page; at most 10 bytes there
  char type = 'C';
  int width = 0;     // ignored for fixed-width types (D, L, I, T, Y, B, and memos)
  int decimals = 0;
  int oldField = 0;  // 1-based field number in the old table, 0 for a new field
};

struct TxbRestructureResult {
  bool namesOnly = false;  // only names changed: records copied as they were
  int32_t records = 0;
  std::vector<TxbTagFailure> droppedTags;  // using dropped fields, or refused by the new table
  std::vector<TxbValueLoss> blanked;    // numbers that did not fit, blanked as answered
  int64_t unconverted = 0;              // values that did not read as their new type (now blank)
  int64_t textsCut = 0;                 // texts cut to a narrower width
};

// The current structure of a table as a plan that changes nothing (the
// start of an edit). Leaves out VFP's system field.
std::vector<TxbFieldPlan> CurrentStructure(const std::string& tablePath, const std::string& password = "");
// The same from a table the caller has open.
std::vector<TxbFieldPlan> CurrentStructure(TxbFox& table);

// Raises ExbTableError with a message for the user when the plan is no
// valid structure for the table's family (names, types, widths, decimals,
// duplicates, old field numbers).
void CheckStructurePlan(const std::string& tablePath, const std::vector<TxbFieldPlan>& plan,
                        const std::string& password = "");

// The family a table belongs to as the builder makes new ones (a version
// 0x03 table by its memo and production index).
TCreateDbfType TableFamily(const TxbFox& table);
// The field type letters a family's tables take, and the width a type has
// there whatever is asked (0: the width is the plan's).
const std::string& FieldTypesOf(TCreateDbfType family);
int FixedFieldWidth(char type, TCreateDbfType family);

// The saved tags the plan leaves out because their key or FOR condition
// uses a field it drops (as RestructureTable would, before anything is
// written), so that the user is told first. indexFiles as TxbToolRun's.
std::vector<TxbTagFailure> TagsDroppedByPlan(const std::string& tablePath, const std::vector<TxbFieldPlan>& plan,
                                             const std::string& password = "",
                                             const std::vector<std::string>& indexFiles = {});
// The same over a table the caller has open, with the index files it has open.
std::vector<TxbTagFailure> TagsDroppedByPlan(TxbFox& table, const std::vector<TxbFieldPlan>& plan);

// REQUIRES: the table is not open elsewhere (it is opened exclusively).
TxbRestructureResult RestructureTable(const std::string& tablePath, const std::vector<TxbFieldPlan>& plan,
                                      const TxbToolRun& run);

}  // namespace kelmora
