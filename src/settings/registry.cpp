/*
 * Keeps one section of a small INI file as a per-user key store, named after the executable. The
 * constructor only makes sure the folder exists. Each read parses the whole file again. Each write
 * edits the file through one atomic read-modify-write, so values written by another running copy
 * in between are not lost.
 */
#include "settings/registry.h"

#include <filesystem>
#include <system_error>

#include "engine/values/text_helpers.h"
#include "settings/file_io.h"
#include "settings/ini_document.h"
#include "settings/km_ini_file.h"

namespace kelmora {

TdyRegistry::TdyRegistry(std::string storeFile, std::string exeName)
    : storeFile_(std::move(storeFile)), section_(NameWithoutExtension(exeName)) {
  // An executable name that leaves nothing after its extension is removed still gets a section, so
  // keys never land under an empty section name.
  if (section_.empty()) section_ = "kelmora";
  if (storeFile_.empty()) throw EkmIniFileError("Registry Create Error: the store has no file name");
  const std::filesystem::path folder = std::filesystem::path(storeFile_).parent_path();
  std::error_code ec;
  // A bare file name has no parent folder, and nothing is created for it.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) throw EkmIniFileError("Registry Create Error: " + ec.message());
}

std::string TdyRegistry::ReadString(const std::string& key) const {
  std::string bytes, error;
  // A missing file and an unreadable file both give the same empty answer as a missing key.
  if (ReadWholeFile(storeFile_, bytes, error) != TkmReadResult::kRead) return "";
  return TkmIniDocument::Parse(bytes).Get(section_, key).value_or("");
}

void TdyRegistry::WriteString(const std::string& key, const std::string& value) {
  std::string readFailure, writeFailure;
  const auto edit = [&](TkmReadResult read, const std::string& bytes,
                        const std::string& error) -> std::optional<std::string> {
    // When the read fails, nothing is returned, so nothing is written over a file whose content is
    // unknown; the reason is raised after the update returns.
    if (read == TkmReadResult::kFailed) {
      readFailure = error;
      return std::nullopt;
    }
    TkmIniDocument doc = TkmIniDocument::Parse(bytes);
    // The stored value is trimmed, so writing " x " over "x" counts as unchanged and leaves the
    // file untouched.
    if (doc.Get(section_, key) == std::string(TrimTyped(value))) return std::nullopt;
    doc.Set(section_, key, value);
    return doc.Serialize();
  };
  if (!UpdateFileAtomically(storeFile_, edit, 0600, writeFailure))
    throw EkmIniFileError("Registry Write Error: " + writeFailure);
  if (!readFailure.empty()) throw EkmIniFileError("Registry Write Error: " + readFailure);
}

}  // namespace kelmora
