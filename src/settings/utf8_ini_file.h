#pragma once
// A UTF-8 INI file as the language files are kept: the byte order mark and
// an empty first line (EF BB BF 0D 0A) open it, so that any editor sees the
// encoding and no section header hides behind the mark. Lines end in CR LF;
// a line ending in LF alone is read as well.
//
// A file that breaks the rule does not raise: the object is invalid and
// ErrorText says why, in the words the program shows in its "Error" box.

#include <string>
#include <utility>
#include <vector>

#include "settings/ini_document.h"

namespace kelmora {

class TUtf8IniFile {
 public:
  // Reads fileName. A missing file is created holding the mark and the empty
  // first line, so that it passes the same test when read again.
  explicit TUtf8IniFile(std::string fileName);

  bool IsValid() const { return error_.empty(); }
  const std::string& ErrorText() const { return error_; }
  const std::string& FileName() const { return fileName_; }

  // The value, trimmed; its UTF-8 bytes are returned as they are. Default
  // when the key is absent or the file is invalid.
  std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue) const;
  std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& section) const;
  std::vector<std::string> SectionNames() const;

 private:
  std::string fileName_;
  std::string error_;
  TkmIniDocument doc_;
};

}  // namespace kelmora
