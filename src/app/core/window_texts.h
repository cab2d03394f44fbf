#pragma once
// Texts and sizes of the main window that need no widgets: the caption, the
// table and record panels of the status bar, and the first window size.

#include <cstdint>
#include <string>

namespace kelmora {

class TxbTable;

// With a file open: "name - folder", or "name : detail - folder" where the
// view has more to say (detail: "Query", a command text). Without one: the
// current folder's last component, " - " and the folder ("/ - /" at the root).
std::string CaptionText(const std::string& openFile, const std::string& currentFolder,
                        const std::string& detail = {});

// The table panel: "VFP  Length:87  Fields:4  Code Page:1252  Collate:Machine
// Index:DIRECTORY" (two blanks between the items); a code page of 0 is
// followed by the language driver byte in brackets, a range on the active
// tag by " [Filter]", an expression filter in force by "  [SQL-Filter]".
// Empty for a closed table.
std::string TableFactsText(TxbTable& table);

// The record panel: "5-120"; "0-0" for an empty data set.
std::string RecordPanelText(int64_t recordNumber, int64_t recordCount);
// The record panel of a source without record numbers (a query result):
// the count alone, "Top 120" when the result was cut at a limit.
std::string RecordCountPanelText(int64_t recordCount, bool limited);

struct TkmWindowSize {
  int width, height;
};

// The size the main window opens with in a work area of the given size: the
// largest height step below the work area's height (1060, 932, 876, 804,
// 660, 516, else 90 % of it), at most 90 % of the height, and a width in the
// work area's proportions, at most 90 % of its width.
TkmWindowSize DefaultWindowSize(int workAreaWidth, int workAreaHeight);

}  // namespace kelmora
