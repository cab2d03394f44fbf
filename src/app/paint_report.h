#pragma once
// For scripts that measure how fast the grid answers (scripts/
// huge-table-check.sh): with KELMORA_PAINT_REPORT=1 the program prints
//   kelmora: grid shows rows A-B, painted N ms after the input
// to stderr after the first paint of the grid that follows a key press, a
// mouse button or a drag; A and B are the first and last row shown
// (1-based), N counts from the input event's arrival to the end of the
// paint that followed it.
//
// User-interface thread only.

class QApplication;

namespace kelmora {

// Watches the application's events for the report (nothing when the
// variable is not "1").
void InstallPaintReport(QApplication& app);

}  // namespace kelmora
