#pragma once
// TkmMemDataSet: a data set over rows held in memory. The exporters' tests,
// the importers' staging and the sources that are not tables read their
// rows into one; it implements the whole contract, so that a consumer
// written against TkmDataSet cannot tell it from a table.
//
// Rows keep the order they were added in (Insert puts a row before the
// active one, Append at the end); a deleted row is gone. A row's bookmark
// is a number given when the row is added and never reused, so bookmarks
// stay valid across inserts and deletes of other rows. Filtering is by
// onFilterRecord and by filter text in the small condition language of
// field constraints (constraint.h), where a bare name stands for the value
// of that field: "AMOUNT > 10 and NAME <> 'x'". The filter options apply:
// case-insensitive texts, and "NAME = 'Sm*'" as a prefix unless partial
// compares are off.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "dataset/data_set.h"

namespace kelmora {

class TkmMemDataSet : public TkmDataSet {
 public:
  TkmMemDataSet() = default;
  ~TkmMemDataSet() override;

  // Both only while closed; the rows stay when the data set closes.
  void SetFieldDefs(std::vector<TkmFieldDef> defs);
  // One value per field definition in each row (converted to the field's class when opened).
  void SetRows(std::vector<std::vector<TkmValue>> rows);
  const std::vector<TkmFieldDef>& FieldDefs() const { return defs_; }
  // Every row in storage order, hidden ones included.
  std::vector<std::vector<TkmValue>> Rows() const;

  int64_t RecordCount() override;
  int64_t RecNo() const override;
  void SetRecNo(int64_t n) override;
  bool BookmarkValid(const TkmBookmark& bookmark) override;
  int64_t RowCount() override;
  bool ReadRow(int64_t row, TkmRow& out) override;
  int64_t CurrentRow() override;
  void GotoRow(int64_t row) override;

 protected:
  std::vector<TkmFieldDef> InternalOpen() override;
  void InternalClose() override;
  void InternalFirst() override;
  void InternalLast() override;
  TkmGetResult InternalGetRecord(TkmGetMode mode) override;
  TkmBookmark InternalBookmark() const override;
  void InternalGotoBookmark(const TkmBookmark& bookmark) override;
  TkmValue InternalGetValue(const TkmField& field, TkmValueSource source) const override;
  void InternalSetValue(const TkmField& field, const TkmValue& value) override;
  void InternalEdit() override;
  void InternalInitRecord() override;
  void InternalPost(bool inserting) override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void InternalApplyFilter() override;

 private:
  struct Row {
    int64_t id;
    std::vector<TkmValue> values;
  };
  const Row* CursorRow() const;
  // Recomputes the visible rows (filter) and keeps the cursor on the row with id keep, or at the
  // position where that row would be.
  void Rebuild(int64_t keep);
  int64_t NextAutoValue(size_t field) const;
  // The filter text's verdict on a row; raises ExbDataSetError naming the
  // filter when it is not a valid condition over the fields.
  bool FilterAccepts(const std::vector<TkmValue>& values) const;

  std::vector<TkmFieldDef> defs_;
  std::vector<Row> rows_;
  int64_t nextId_ = 1;
  std::vector<size_t> visible_;                    // indices into rows_
  std::unordered_map<int64_t, int64_t> visibleOf_;  // row id -> position in visible_
  int64_t pos_ = -1;                                // -1 before the first, visible_.size() after the last
  std::vector<TkmValue> edit_;                      // the edit buffer while editing or inserting
  bool editing_ = false;
  const Row* testRow_ = nullptr;  // the row under the filter test
};

}  // namespace kelmora
