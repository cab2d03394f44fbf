#pragma once
// TkmStagedDataSet: the rows of an import source (a text, HTML or XML file)
// held as the texts the file had, with a type per column. A value is parsed
// from its text when it is read, so a cell that is no value of its column's
// type fails on that row alone, naming the field and the text, and the
// transfer refuses exactly that row instead of storing a blank.
//
// Read-only; rows keep the file's order; a row's bookmark is its number
// from 1. The cell texts lie in one buffer, so a file of a million rows
// costs little more than its own size.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/data_set.h"

namespace kelmora {

// What a column of an import file holds.
enum class TkmCellKind : uint8_t { kText, kMemo, kInteger, kFloat, kDecimal, kCurrency, kBoolean, kDate, kTime, kDateTime, kBytes };

struct TkmStagedColumn {
  std::string name;  // UTF-8
  TkmCellKind kind = TkmCellKind::kText;
  int width = 0;  // characters of a text column; 0: measured from the data
};

// How the cells of a source write numbers and dates.
struct TkmCellFormat {
  char decimalSymbol = '.';
  // Texts of bytes columns: base64 (datapacket XML) or hexadecimal (ADO XML).
  bool bytesAsHex = false;
};

// The value of text as a column of kind reads it; empty (after trimming
// blanks) is null. Dates are accepted as yyyymmdd, yyyy-mm-dd (with an
// optional "T" or blank and a time) or in the locale's short date format,
// followed by hh:mm[:ss[.zzz]] and an optional AM/PM for date-times.
// Throws ExbDataSetError "Field 'NAME': ..." naming the text when it is no
// value of the kind.
TkmValue ParseCell(const TkmStagedColumn& column, std::string_view text, const TkmCellFormat& format);
// The same without the exception: false when text is no value of the kind.
bool TryParseCell(const TkmStagedColumn& column, std::string_view text, const TkmCellFormat& format, TkmValue& out);
// A date with an optional time as ParseCell reads date-time cells; false
// when text is none.
bool ParseDateTimeText(std::string_view text, int32_t& day, int32_t& ms);
// ASCII letters lower-cased (names, keys and tags of import files).
std::string AsciiLower(std::string_view text);
// Text without the blanks, tabs and line breaks around it.
std::string_view TrimBlanks(std::string_view text);
// The field class a column becomes.
TkmFieldClass CellKindClass(TkmCellKind kind);

class TkmStagedDataSet : public TkmDataSet {
 public:
  TkmStagedDataSet();
  ~TkmStagedDataSet() override;

  // Only while closed.
  void SetColumns(std::vector<TkmStagedColumn> columns);
  const std::vector<TkmStagedColumn>& Columns() const { return columns_; }
  void SetCellFormat(TkmCellFormat format) { format_ = format; }
  // One text per column (missing cells are empty, extra cells dropped).
  void AddRow(const std::vector<std::string>& cells);
  void AddRow(const std::vector<std::string_view>& cells);
  int64_t RowsHeld() const { return rows_; }
  // The stored text of a cell (row from 0).
  std::string_view Cell(int64_t row, int column) const;

  int64_t RecordCount() override { return rows_; }
  int64_t RecNo() const override;
  bool BookmarkValid(const TkmBookmark& bookmark) override;

 protected:
  std::vector<TkmFieldDef> InternalOpen() override;
  void InternalClose() override {}
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = rows_; }
  TkmGetResult InternalGetRecord(TkmGetMode mode) override;
  TkmBookmark InternalBookmark() const override;
  void InternalGotoBookmark(const TkmBookmark& bookmark) override;
  TkmValue InternalGetValue(const TkmField& field, TkmValueSource source) const override;
  void InternalSetValue(const TkmField& field, const TkmValue& value) override;
  void InternalEdit() override;
  void InternalInitRecord() override;
  void InternalPost(bool inserting) override;
  void InternalCancel() override {}
  void InternalDelete() override;

 private:
  [[noreturn]] void RefuseChange() const;

  std::vector<TkmStagedColumn> columns_;
  TkmCellFormat format_;
  std::string cells_;            // every cell's text, one after the other
  std::vector<uint64_t> ends_;   // end of each cell in cells_, row after row
  int64_t rows_ = 0;
  int64_t pos_ = -1;             // -1 before the first row, rows_ after the last
};

}  // namespace kelmora
