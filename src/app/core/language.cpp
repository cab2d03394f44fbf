/*
 * Finds language files in the program folder or the settings folder and reads one into a
 * TkmLanguage. LanguageName turns a file name into a language name, and LanguageFiles maps every
 * such name in one folder to its path. ListLanguages and LanguageFile search the two folders
 * through that map. LoadLanguage does no searching and reads whatever path it is given.
 */
#include "app/core/language.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "settings/ini_document.h"
#include "settings/km_ini_file.h"
#include "settings/utf8_ini_file.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "xBase";
constexpr std::string_view kExtension = ".lng";

// The language name of a file name, or "" when it is no language file.
std::string LanguageName(const std::string& fileName) {
  // The <= keeps out a file named only prefix plus extension, so a name is never empty:
  // "XBASEde.LNG" gives "de", and "xBase.lng" gives nothing.
  if (fileName.size() <= kPrefix.size() + kExtension.size()) return "";
  if (!SameIniName(std::string_view(fileName).substr(0, kPrefix.size()), kPrefix)) return "";
  if (!SameIniName(std::string_view(fileName).substr(fileName.size() - kExtension.size()), kExtension)) return "";
  return fileName.substr(kPrefix.size(), fileName.size() - kPrefix.size() - kExtension.size());
}

// Language name -> file, for the language files directly in folder.
std::map<std::string, std::string> LanguageFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (folder.empty()) return files;
  // A missing or unreadable folder stops the loop through ec and yields an empty map. When two
  // files give the same name (prefix or extension cased differently), emplace keeps the one the
  // directory lists first.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = LanguageName(it->path().filename().string());
    if (!name.empty() && it->is_regular_file(ec)) files.emplace(name, it->path().string());
  }
  return files;
}

}  // namespace

std::vector<std::string> ListLanguages(const std::string& programFolder, const std::string& settingsFolder) {
  std::map<std::string, std::string> files = LanguageFiles(programFolder);
  if (files.empty()) files = LanguageFiles(settingsFolder);
  std::vector<std::string> names;
  for (const auto& entry : files) names.push_back(entry.first);
  return names;
}

std::string LanguageFile(const std::string& name, const std::string& programFolder, const std::string& settingsFolder) {
  if (name.empty()) return "";
  // The program folder is searched completely, including the case-blind match, before the settings
  // folder is looked at.
  for (const std::string* folder : {&programFolder, &settingsFolder}) {
    const std::map<std::string, std::string> files = LanguageFiles(*folder);
    // The exact spelling first, then one that differs only in case.
    if (auto it = files.find(name); it != files.end()) return it->second;
    for (const auto& [found, file] : files)
      if (SameIniName(found, name)) return file;
  }
  return "";
}

TkmLanguage LoadLanguage(const std::string& file) {
  std::error_code ec;
  if (file.empty() || !fs::is_regular_file(file, ec)) throw EkmIniFileError("Language file not found:\n" + file);
  const TUtf8IniFile ini(file);
  if (!ini.IsValid()) throw EkmIniFileError(ini.ErrorText());
  TkmLanguage language;
  for (const std::string& section : ini.SectionNames()) {
    const auto keys = ini.ReadSection(section);
    if (SameIniName(section, "TxPublicSection")) {
      // map insert keeps a key that is already present, so when more than one section matches
      // TxPublicSection, the section read first wins for each key.
      language.texts.insert(keys.begin(), keys.end());
    } else {
      auto& form = language.forms[section];
      form.insert(keys.begin(), keys.end());
    }
  }
  return language;
}

}  // namespace kelmora
