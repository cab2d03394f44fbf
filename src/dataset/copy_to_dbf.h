#pragma once
// TxbCopyToDBF: a new DBF table made from any open data set and filled with
// its records (all of them, or the rows a grid had selected, in the order
// they were selected).
//
// The structure comes from the source: a table of the classic types keeps
// its own descriptors; any other source goes through a mapping by field
// class, with names cleaned to what a DBF can hold and the width of
// floating numbers measured from a sample of the source's display texts.
// Values go over field by field through the typed values, so the target
// field does the conversion.

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/data_set.h"
#include "dataset/table_create.h"

namespace kelmora {

// The cleaned DBF name of a field of a non-table source: upper-cased (in the
// ANSI code page), only "-", digits, letters and the bytes 0xC0-0xFF kept,
// cut to 10 characters; "Field<position>" when nothing is left. ansiName is
// 8-bit text of the ANSI code page.
std::string CleanDbfFieldName(std::string_view ansiName, int position);

// Width and decimals of a numeric column from the display texts of some of
// its values, displayWidth being the field's display width.
struct TxbNumericShape {
  int width = 0;
  int decimals = 0;
};
TxbNumericShape MeasureNumericTexts(int displayWidth, const std::vector<std::string>& texts);

class TxbCopyToDBF : public TxbTableCreate {
 public:
  TxbCopyToDBF();

  // True runs the copy (when it is not yet active); false closes DbfTable.
  void SetActive(bool on);
  bool Active() const { return active_; }
  // Fields of types a DBF cannot hold are left out instead of failing.
  void SetIgnoreUFType(bool on) { ignoreUFType_ = on; }
  bool IgnoreUFType() const { return ignoreUFType_; }
  // The source; not owned.
  void SetInDataSet(TkmDataSet* source) { inDataSet_ = source; }
  TkmDataSet* InDataSet() const { return inDataSet_; }
  // Width and decimals of every float and BCD field; both 0: measured from
  // the data. Raise ExbDataSetError for a width over 16 and for decimals
  // (other than 0) that do not leave room for a sign and a point.
  void SetNumericSize(int size);
  void SetNumericDec(int decimals);
  int NumericSize() const { return numericSize_; }
  int NumericDec() const { return numericDec_; }
  // The rows to copy, in this order; empty: every record.
  void SetSelectedRows(std::vector<TkmBookmark> rows) { selected_ = std::move(rows); }
  // The source fields to copy, by name, in this order; empty: every visible
  // field in the source's order.
  void SetSourceFields(std::vector<std::string> names) { sourceFields_ = std::move(names); }
  // Reports ("Copying", done, total) as records go over; false stops the
  // copy, which then raises ExbCancelled with the records copied so far
  // left in the new table.
  void SetProgress(TkmProgress progress) { progress_ = std::move(progress); }

  // Creates the table and, unless structureOnly, copies the records; any
  // failure but a cancel is raised as "Error Copying to DBF:" and a line
  // break before the message. The result is Active afterwards (false after
  // a structure-only run, which leaves the new table open).
  bool CopyTable(bool structureOnly);

 private:
  void Activate();
  // Fills CreateFields and sourceNames_ from the source.
  void DefineFromTable(TxbTable& source);
  void DefineGeneric();
  std::vector<TkmField*> FieldsToCopy() const;
  // Width and decimals of every numeric field of the source, measured from a sample.
  std::vector<TxbNumericShape> MeasureNumericFields(const std::vector<TkmField*>& numeric);
  void CopyRecords();

  bool active_ = false;
  bool ignoreUFType_ = false;
  bool structureOnly_ = false;
  TkmDataSet* inDataSet_ = nullptr;
  int numericSize_ = 0;
  int numericDec_ = 0;
  std::vector<TkmBookmark> selected_;
  std::vector<std::string> sourceFields_;
  std::vector<std::string> sourceNames_;  // the source field of each new field
  TkmProgress progress_;
};

}  // namespace kelmora
