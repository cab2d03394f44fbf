#pragma once
// TxbDbf: a small editing wrapper over TxbFox for the program's own tools,
// with browse, edit and insert states. Moves post a pending edit first.
// State errors raise ExbTableError: "Cannot modify a read-only dataset",
// "Record is locked by another user", "Dataset not in edit or insert
// mode", "Dataset is not in browse mode".

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/handler/fox.h"

namespace kelmora {

class TxbDbf {
 public:
  enum State : uint8_t { kBrowse = 2, kEdit = 3, kInsert = 4 };

  // Opens the table and goes to the first record.
  TxbDbf(const std::string& fileName, bool shared, bool writable, const std::string& password = "",
         bool showDeleted = true, bool autoFlush = false);
  virtual ~TxbDbf();

  void Append();
  void Edit();
  void Post();
  void Blank();
  void First();
  void Next();
  // A record number or a movement code; after -5 the end flags are kept.
  void Go(int32_t n);
  bool Find(std::string_view text, bool exact, bool soft);
  int32_t RecordCount();
  bool LockRecord();
  void Unlock();
  bool Eof() const;
  int32_t RecNo() const;
  int FieldCount() const;
  char FieldType(int n) const;
  bool IsOem() const;
  void SetCodePage(int codePage);
  bool IsVfp() const;
  bool IsSystemField(int n) const;
  bool IsBinaryField(int n) const;
  uint32_t MemoLength(int n);
  std::string ReadMemo(int n);
  void WriteMemo(int n, std::string_view data);
  std::string GetText(int n) const;
  void SetText(int n, std::string_view text);
  void SetShowDeleted(bool on);

  virtual void SetFiltered(bool on);
  // Bit 0: ignore case; bit 1: no wildcards.
  virtual void SetFilterOptions(uint8_t options);
  virtual void SetFilterText(const std::string& text);

  void SetCountByWalking(bool on) { countByWalking_ = on; }
  State state() const { return state_; }
  TxbFox& Table() const;

 private:
  void RequireEditing() const;
  void RequireBrowse() const;
  void RequireWritable() const;
  void ApplyFilter();

  std::unique_ptr<TxbFox> table_;
  State state_ = kBrowse;
  std::string fileName_;
  bool writable_, shared_, showDeleted_, autoFlush_;
  bool countByWalking_ = false;
  std::string filterText_;
  uint8_t filterOptions_ = 0;
  bool filterOn_ = false;
};

}  // namespace kelmora
