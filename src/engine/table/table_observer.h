#pragma once
// TxbTableObserver: how a view learns that the rows of a table changed,
// without deriving from the table. Any number of observers register on a
// table (AddObserver / RemoveObserver on TxbDbfFile and so on every handler);
// the table holds raw pointers and an observer removes itself before it goes.
//
// TableChanged is called in the middle of the table's own work (a write, a
// header read): an observer notes what changed and acts later; it must not
// move, read or write the table from inside the call. It may remove itself.

#include <cstdint>

namespace kelmora {

enum class TxbTableChange : uint8_t {
  kRecordWritten,     // record: the record written through this handle
  kRecordAppended,    // record: the new record's number
  kRecordDeleted,     // record: its deletion mark was set by this write
  kRecordRecalled,    // record: its deletion mark was cleared by this write
  kPacked,            // the table was rewritten without its deleted records (record: 0)
  kZapped,            // every record was removed (record: 0)
  kReindexed,         // the open index files were rebuilt (record: 0)
  kCountChanged,      // a header read found another record count (record: the new count)
  kChangedElsewhere,  // another process wrote the table or an index (record: the record count)
};

class TxbTableObserver {
 public:
  virtual void TableChanged(TxbTableChange what, int32_t record) = 0;

 protected:
  ~TxbTableObserver() = default;
};

}  // namespace kelmora
