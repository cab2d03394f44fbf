#pragma once
// The program's own texts (messages, captions), each under a key ("kmOnlyOneCopy"),
// that a language file can replace key by key. Callers give the built-in
// English text with the key, so a text needs no table entry to be shown:
//   AppText("kmOnlyOneCopy", "Only one copy at a time")

#include <map>
#include <string>
#include <string_view>

namespace kelmora {

// The text for key: the language file's when it has one, else defaultText.
std::string AppText(std::string_view key, std::string_view defaultText);

// Replaces the overrides (a language file loaded; empty: back to English).
// Not thread-safe: set on the user-interface thread before texts are read.
void SetAppTexts(std::map<std::string, std::string, std::less<>> overrides);

}  // namespace kelmora
