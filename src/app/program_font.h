#pragma once
// The program's font (grid, memo pane, SQL editor) as the settings file keeps
// it: FontName, FontHeight (negative: pixels at 96 dots per inch, positive:
// points), FontStyle
// (bits: 1 bold, 2 italic, 4 underline, 8 strike-out) and FontCharset.

#include <QFont>
#include <functional>

class QWidget;

namespace kelmora {

class TkmIniFile;

// The font the settings name; a missing or unreadable key takes the
// system's general font's value and is written back.
QFont ReadProgramFont(TkmIniFile& settings);
// Writes the four keys for font. FontCharset is left as it is: Qt fonts
// cover every script, so the character set never changes with the face.
void WriteProgramFont(TkmIniFile& settings, const QFont& font);

// The font dialog with an Apply button: OK and Apply both call apply with
// the chosen font. Returns true when closed with OK.
bool ExecFontDialog(QWidget* parent, const QFont& initial, const std::function<void(const QFont&)>& apply);

}  // namespace kelmora
