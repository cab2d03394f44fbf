#pragma once
// Captions of windows and their parts that a language file replaces: its
// section named after a window (TfmKelmora, TfmHistory) holds one key per
// part, the part's object name ("mnuFile=&Datei"), and "Caption" for the
// window's title. A part takes part when its English caption was kept with
// KeepCaption; going back to English restores those.
//
// User-interface thread only.

#include <map>
#include <string>

class QObject;
class QWidget;

namespace kelmora {

using TkmFormTexts = std::map<std::string, std::map<std::string, std::string>>;

// The captions of the language in force (empty: English).
void SetFormTexts(TkmFormTexts forms);
const TkmFormTexts& FormTexts();

// Keeps the part's current caption (menu title, action, button or label
// text) as its English one.
void KeepCaption(QObject* part);
// Puts the language's captions on form and its parts, the English ones
// where the language has none.
void ApplyFormTexts(QWidget* form);

}  // namespace kelmora
