#pragma once
// TransferRows: the row-by-row copy of one data set into another, used by
// every import and by the transfer between databases. Each source row
// becomes a new destination record; source fields meet destination fields
// of the same name (or of the name the source's name becomes as a safe
// file-name stem); fields without a partner are left out.
//
// Nothing is dropped quietly: a row whose field cannot take its value, or
// whose post fails, is refused whole (cancelled) and reported with the
// field and the reason; an error that stops the loop is reported as an
// error, never as a completed transfer. Rows posted before a stop or a
// cancel stay in the destination.

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/data_set.h"

namespace kelmora {

struct TkmRefusedRow {
  int64_t sourceRow = 0;  // 1-based position in the transfer
  std::string field;      // the field that failed; empty when the post failed
  std::string reason;
};

// How the loop ended.
enum class TkmTransferEnd : uint8_t {
  kCompleted,
  kCancelled,       // the progress callback said stop
  kAllRefused,      // the first 200 rows were all refused: "200 first records not transferred. Transfer aborted."
  kError,           // an error stopped the loop (error holds it)
};

struct TkmTransferReport {
  int64_t rowsRead = 0;
  int64_t rowsPosted = 0;
  int64_t rowsRefused = 0;
  int64_t rowCount = 0;  // the count the progress was measured against (0: unknown)
  TkmTransferEnd end = TkmTransferEnd::kCompleted;
  std::string error;
  // The first refused rows in detail (at most kMaxRefusedDetails) and every
  // distinct reason once, in order of first appearance.
  std::vector<TkmRefusedRow> refused;
  std::vector<std::string> messages;
  static constexpr size_t kMaxRefusedDetails = 1000;

  // "%d records not transferred (i.e. %f %%).\r\n" and the messages; empty when none was refused.
  std::string RefusedText() const;
  // The text of how it ended: "Completed.", the abort message, "Cancelled." or the error.
  std::string EndText() const;
};

// A source field and the destination field it goes to.
struct TkmFieldPair {
  std::string source;
  std::string destination;
};
// The pairs TransferRows would make: visible source fields in order, each
// with the destination field of the same name or of its safe file-name
// stem (MakeSafeFileName: "Order No." meets Order_No).
std::vector<TkmFieldPair> MatchFields(const TkmDataSet& source, const TkmDataSet& destination);

struct TkmTransferOptions {
  // The source rows to copy, in this order; empty: every row from the first.
  std::vector<TkmBookmark> selectedRows;
  // Reports ("Importing", rows done, row count); false stops after the current row.
  TkmProgress progress;
  // Fixed pairs (from a matching dialog); empty: MatchFields.
  std::vector<TkmFieldPair> pairs;
};

// Raises ExbDataSetError "Source Dataset is not active." when the source is
// closed; a closed destination is opened for the transfer (a failure is
// raised as "Destination Dataset is not active:" + line break + message)
// and closed afterwards. Both data sets return to the rows they were on.
TkmTransferReport TransferRows(TkmDataSet& source, TkmDataSet& destination, const TkmTransferOptions& options = {});

}  // namespace kelmora
