/*
 * Copies the rows of one data set into another. MatchFields pairs source and destination fields by
 * name, TransferRows binds those names to fields and appends one destination record per source
 * row, and Refuse records in the TkmTransferReport each row that cannot be set or posted. A local
 * Closer closes a destination that was opened here. Two CursorKeeper objects put both cursors back
 * and re-enable controls, whether the loop ends normally, by cancel or by an exception.
 * RefusedText and EndText turn the counts and the end state into the user's messages.
 */
#include "exchange/import_transfer.h"

#include <algorithm>
#include <cstdio>

#include "exchange/export_format.h"

namespace kelmora {

namespace {

// TransferRows uses this to decide whether a value that is not text goes over as the source's
// display text.
bool TextClass(TkmFieldClass c) {
  return c == TkmFieldClass::kString || c == TkmFieldClass::kWideString || c == TkmFieldClass::kMemo ||
         c == TkmFieldClass::kWideMemo;
}

// Undoes what the transfer did to a data set's cursor and controls, also on the way out of an error.
class CursorKeeper {
 public:
  // Controls stay disabled for the keeper's whole life. A data set that cannot give a bookmark
  // leaves bookmark_ empty, so the destructor falls back to the first or the last row.
  CursorKeeper(TkmDataSet& dataSet, bool toLast) : dataSet_(dataSet), toLast_(toLast) {
    dataSet_.DisableControls();
    try {
      bookmark_ = dataSet_.GetBookmark();
    } catch (const std::exception&) {
    }
  }
  // Any pending edit is cancelled before the cursor moves, and every failure is swallowed because
  // this may run while an exception unwinds. EnableControls sits outside the try, so it runs even
  // when restoring the cursor fails.
  ~CursorKeeper() {
    try {
      if (dataSet_.Active()) {
        if (dataSet_.IsEditing()) dataSet_.Cancel();
        if (bookmark_ && dataSet_.BookmarkValid(bookmark_)) dataSet_.GotoBookmark(bookmark_);
        else if (toLast_) dataSet_.Last();
        else dataSet_.First();
      }
    } catch (const std::exception&) {
    }
    dataSet_.EnableControls();
  }
  CursorKeeper(const CursorKeeper&) = delete;
  CursorKeeper& operator=(const CursorKeeper&) = delete;

 private:
  TkmDataSet& dataSet_;
  bool toLast_;
  TkmBookmark bookmark_;
};

struct BoundPair {
  TkmField* source;
  TkmField* destination;
};

// Every refusal is counted. messages keeps at most 100 distinct reasons, each once, and refused
// keeps the first kMaxRefusedDetails rows, so one reason from two rows appears once in messages
// and twice in refused.
void Refuse(TkmTransferReport& report, int64_t row, std::string field, std::string reason) {
  ++report.rowsRefused;
  if (report.messages.size() < 100 &&
      std::find(report.messages.begin(), report.messages.end(), reason) == report.messages.end())
    report.messages.push_back(reason);
  if (report.refused.size() < TkmTransferReport::kMaxRefusedDetails)
    report.refused.push_back({row, std::move(field), std::move(reason)});
}

}  // namespace

// Hidden source fields are skipped. A name with no exact partner is tried again as its
// MakeSafeFileName stem; a name that makes MakeSafeFileName throw, or that gives an empty stem,
// stays unpaired.
std::vector<TkmFieldPair> MatchFields(const TkmDataSet& source, const TkmDataSet& destination) {
  std::vector<TkmFieldPair> pairs;
  for (const auto& field : source.Fields()) {
    if (!field->visible) continue;
    const TkmField* target = destination.FindField(field->Name());
    if (!target) {
      std::string stem;
      try {
        stem = MakeSafeFileName(field->Name());
      } catch (const std::exception&) {
        // A name that reads as a path has no stem to meet.
      }
      if (!stem.empty()) target = destination.FindField(stem);
    }
    if (target) pairs.push_back({field->Name(), target->Name()});
  }
  return pairs;
}

std::string TkmTransferReport::RefusedText() const {
  if (rowsRefused == 0) return {};
  // Clamped to 1 so that no division by zero is possible; 5 refused of 200 read prints "5 records
  // not transferred (i.e. 2.50 %)."
  const int64_t base = std::max<int64_t>(rowsRead, 1);
  char head[128];
  std::snprintf(head, sizeof head, "%lld records not transferred (i.e. %.2f %%).\r\n",
                static_cast<long long>(rowsRefused), 100.0 * static_cast<double>(rowsRefused) / static_cast<double>(base));
  std::string text = head;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (i) text += "\r\n";
    text += messages[i];
  }
  return text;
}

std::string TkmTransferReport::EndText() const {
  switch (end) {
    case TkmTransferEnd::kCompleted: return "Completed.";
    case TkmTransferEnd::kCancelled: return "Cancelled.";
    case TkmTransferEnd::kAllRefused: return "200 first records not transferred. Transfer aborted.";
    case TkmTransferEnd::kError: return error;
  }
  return {};
}

TkmTransferReport TransferRows(TkmDataSet& source, TkmDataSet& destination, const TkmTransferOptions& options) {
  if (!source.Active()) throw ExbDataSetError("Source Dataset is not active.");
  const bool wasClosed = !destination.Active();
  if (wasClosed) {
    try {
      destination.Open();
    } catch (const std::exception& e) {
      throw ExbDataSetError(std::string("Destination Dataset is not active:\n") + e.what());
    }
  }
  // Declared before the keepers, so it is destroyed after them: the cursors are put back while the
  // destination is still open, and it is closed only when this call opened it.
  struct Closer {
    TkmDataSet& dataSet;
    bool close;
    ~Closer() {
      if (close && dataSet.Active()) {
        try {
          dataSet.Close();
        } catch (const std::exception&) {
        }
      }
    }
  } closer{destination, wasClosed};
  // Checked after the open, so the Closer also closes a destination opened here when this throws.
  if (destination.IsEditing()) throw ExbDataSetError("The destination has an edit that is not posted or cancelled.");

  TkmTransferReport report;
  std::vector<BoundPair> pairs;
  // Fixed pairs take precedence; a pair is dropped when either of its names is not found.
  const std::vector<TkmFieldPair> names = options.pairs.empty() ? MatchFields(source, destination) : options.pairs;
  for (const auto& p : names) {
    TkmField* s = source.FindField(p.source);
    TkmField* d = destination.FindField(p.destination);
    if (s && d) pairs.push_back({s, d});
  }
  if (pairs.empty()) {
    // Posting rows of nothing but blanks would look like an import and hold no data.
    report.end = TkmTransferEnd::kError;
    report.error = "No field of the source has a field of the same name in the destination.";
    return report;
  }

  // Built only once there is something to copy, so the early return leaves both cursors alone. The
  // source falls back to its first row and the destination to its last.
  CursorKeeper keepSource(source, false);
  CursorKeeper keepDestination(destination, true);
  const bool selection = !options.selectedRows.empty();
  try {
    // A count that fails becomes 0, meaning unknown, which also turns off the end-of-count stop
    // below.
    report.rowCount = selection ? static_cast<int64_t>(options.selectedRows.size()) : source.RecordCount();
  } catch (const std::exception&) {
    report.rowCount = 0;
  }

  size_t selected = 0;
  try {
    if (selection) source.GotoBookmark(options.selectedRows[0]);
    else source.First();
    while (selection ? selected < options.selectedRows.size() : !source.Eof()) {
      // Asked before each row with the rows done so far, so a stop leaves the previous row
      // complete.
      if (options.progress && !options.progress("Importing", report.rowsRead, report.rowCount)) {
        report.end = TkmTransferEnd::kCancelled;
        break;
      }
      if (selection) source.GotoBookmark(options.selectedRows[selected]);
      const int64_t rowNumber = ++report.rowsRead;

      bool refused = false;
      try {
        destination.Append();
      } catch (const std::exception& e) {
        Refuse(report, rowNumber, {}, e.what());
        refused = true;
      }
      for (size_t i = 0; !refused && i < pairs.size(); ++i) {
        const BoundPair& p = pairs[i];
        try {
          const TkmValue value = p.source->Value();
          const bool textTarget = TextClass(p.destination->FieldClass());
          // A number or a date going into a text field is set as the source field's display text.
          if (textTarget && !value.IsNull() && value.kind() != TkmValue::Kind::kText) {
            p.destination->SetValue(TkmValue::Text(p.source->Text()));
          } else if (!textTarget && value.kind() == TkmValue::Kind::kText) {
            // Text from an untyped column: read as the user types into the field
            // (dates in the locale's form), else in the canonical forms.
            try {
              p.destination->SetText(value.Payload());
            } catch (const std::exception&) {
              try {
                p.destination->SetValue(value);
              } catch (const std::exception&) {
                p.destination->SetText(value.Payload());  // the first failure is the one to report
              }
            }
          } else {
            p.destination->SetValue(value);
          }
        } catch (const ExbAbort&) {
          Refuse(report, rowNumber, p.destination->Name(), "Operation aborted");
          refused = true;
        } catch (const std::exception& e) {
          Refuse(report, rowNumber, p.destination->Name(), e.what());
          refused = true;
        }
      }
      if (!refused) {
        try {
          destination.Post();
          ++report.rowsPosted;
        } catch (const std::exception& e) {
          Refuse(report, rowNumber, {}, e.what());
          refused = true;
        }
      }
      // Cancels the appended record, so a refused row leaves nothing behind.
      if (refused && destination.IsEditing()) destination.Cancel();

      // Checked at every 200th row. It stops at row 200 when all 200 were refused, or at row 400
      // only if all 400 were; a single posted row keeps the loop going.
      if (report.rowsRead % 200 == 0 && report.rowsRefused == report.rowsRead) {
        report.end = TkmTransferEnd::kAllRefused;
        break;
      }
      if (selection) {
        ++selected;
      } else {
        // The count of the start is the end: a source that grows while it is read
        // (rows appended to the table being read) must not keep the loop going.
        if (report.rowCount > 0 && report.rowsRead >= report.rowCount) break;
        source.Next();
      }
    }
    // Only a completed run gets this last call, which reports the final count.
    if (report.end == TkmTransferEnd::kCompleted && options.progress)
      options.progress("Importing", report.rowsRead, report.rowCount);
  } catch (const std::exception& e) {
    // The error replaces the completed state; rows posted so far stay in the destination.
    report.end = TkmTransferEnd::kError;
    report.error = e.what();
  }
  return report;
}

}  // namespace kelmora
