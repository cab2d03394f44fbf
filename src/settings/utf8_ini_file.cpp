/*
 * Reads a language file that must start with the byte order mark and a CR LF, and keeps its parsed
 * sections for lookups. Any broken rule only sets the error text and leaves the document empty.
 * Every lookup then falls back to its default.
 */
#include "settings/utf8_ini_file.h"

#include <string_view>

#include "settings/file_io.h"

namespace kelmora {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kBomAndEmptyLine = "\xEF\xBB\xBF\r\n";

}  // namespace

TUtf8IniFile::TUtf8IniFile(std::string fileName) : fileName_(std::move(fileName)) {
  std::string bytes, error;
  // A missing file is created in the accepted form; the object stays valid with an empty document.
  switch (ReadWholeFile(fileName_, bytes, error)) {
    case TkmReadResult::kMissing:
      if (!WriteFileAtomically(fileName_, std::string(kBomAndEmptyLine), 0644, error))
        error_ = "Cannot write UTF8 BOM bytes to " + fileName_ + "\n" + error;
      return;
    case TkmReadResult::kFailed:
      error_ = "Unable to read from File \n" + fileName_ + "\n" + error;
      return;
    case TkmReadResult::kRead:
      break;
  }
  const std::string_view view = bytes;
  // Any file that does not start with the mark stops here, an empty one included.
  if (view.substr(0, kBom.size()) != kBom) {
    error_ = "UTF8 BOM bytes not found in " + fileName_;
    return;
  }
  // The mark alone is an empty file as older copies of the program made
  // them: nothing in it can be misread.
  if (view.size() > kBom.size() && view.substr(0, kBomAndEmptyLine.size()) != kBomAndEmptyLine) {
    error_ = "5 first bytes in " + fileName_ + " must be EF-BB-BF-0D-0A";
    return;
  }
  doc_ = TkmIniDocument::Parse(view);
}

std::string TUtf8IniFile::ReadString(const std::string& section, const std::string& key,
                                     const std::string& defaultValue) const {
  // On every error path doc_ is never filled, so an invalid file answers with the default.
  return doc_.Get(section, key).value_or(defaultValue);
}

std::vector<std::pair<std::string, std::string>> TUtf8IniFile::ReadSection(const std::string& section) const {
  return doc_.Section(section);
}

std::vector<std::string> TUtf8IniFile::SectionNames() const { return doc_.SectionNames(); }

}  // namespace kelmora
