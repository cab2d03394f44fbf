#pragma once
// Language files: "xBase" + language name + ".lng", UTF-8 INI files whose
// section TxPublicSection replaces the program's texts key by key and whose
// other sections replace the captions of one window each.

#include <map>
#include <string>
#include <vector>

namespace kelmora {

// Names of the language files in the program folder, else (when it holds
// none) in the settings folder, sorted. "xBase" and ".lng" match whatever
// their case, so files copied from a case-blind system are found.
std::vector<std::string> ListLanguages(const std::string& programFolder, const std::string& settingsFolder);

// The language file for name: in the program folder, else in the settings
// folder; "" when neither has it.
std::string LanguageFile(const std::string& name, const std::string& programFolder, const std::string& settingsFolder);

struct TkmLanguage {
  std::map<std::string, std::string, std::less<>> texts;            // section TxPublicSection
  std::map<std::string, std::map<std::string, std::string>> forms;  // other sections, by section name
};

// Reads a language file. Raises EkmIniFileError with the reader's message
// (a missing byte order mark, no empty first line) or "Language file not
// found:" + line break + file when there is no such file; a missing file is
// never created here.
TkmLanguage LoadLanguage(const std::string& file);

}  // namespace kelmora
