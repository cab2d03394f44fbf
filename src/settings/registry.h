#pragma once
// The per-user key store that stands in for the system registry: one small
// INI file (for example $XDG_CONFIG_HOME/kelmora/registry.ini) with one
// section per program, named after the executable without its extension.
// It remembers the service directory between runs. Every call reads or
// rewrites the file, so two running copies see each other's values.

#include <string>

namespace kelmora {

class TdyRegistry {
 public:
  // Creates the store's folder when missing. Raises EkmIniFileError
  // "Registry Create Error: " + reason when it cannot.
  TdyRegistry(std::string storeFile, std::string exeName);

  // The trimmed value, or empty when the key, the section or the file is
  // missing or the file cannot be read.
  std::string ReadString(const std::string& key) const;
  // Stores the trimmed value. Raises EkmIniFileError
  // "Registry Write Error: " + reason when the file cannot be written.
  void WriteString(const std::string& key, const std::string& value);

  const std::string& StoreFile() const { return storeFile_; }
  const std::string& SectionName() const { return section_; }

 private:
  std::string storeFile_;
  std::string section_;
};

}  // namespace kelmora
