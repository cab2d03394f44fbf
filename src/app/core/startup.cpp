/*
 * Turns the program's arguments into a start mode with a start file or folder, and turns the
 * version text into the integer instance marker. ParseStartArgs resolves its first argument
 * against the current folder through AbsoluteArgument and checks it on disk with stat.
 * InstanceMarker reads the text that VersionText builds from KELMORA_VERSION, and WholeNumber
 * parses the numeric parts for both.
 */
#include "app/core/startup.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "app/core/history.h"
#include "engine/values/locale.h"

#ifndef KELMORA_VERSION
#define KELMORA_VERSION "0.0.0"
#endif

namespace kelmora {
namespace {

// A whole decimal number, or nothing.
std::optional<long long> WholeNumber(std::string_view text) {
  long long value = 0;
  // from_chars skips no blanks and accepts a leading '-', so " 5" yields nothing while "-5" yields
  // -5.
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Anything left unread after the digits, as in "12a", or a value beyond long long, yields
  // nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The argument as an absolute path, without trailing '/', links kept.
std::string AbsoluteArgument(const std::string& argument, const std::string& currentFolder) {
  std::filesystem::path p(argument);
  // lexically_normal folds "." and ".." as text without asking the disk, so links stay in the
  // path: "sub/../a.dbf" from "/home/u" gives "/home/u/a.dbf".
  if (p.is_relative()) p = std::filesystem::path(currentFolder) / p;
  return HistoryFolderName(p.lexically_normal().string());
}

}  // namespace

TkmStartArgs ParseStartArgs(const std::vector<std::string>& args, const std::string& currentFolder) {
  TkmStartArgs result;
  result.startFolder = HistoryFolderName(currentFolder);
  // The hidden form returns before any path is looked at, with the current folder already set as
  // the start folder.
  if (args.size() == 1 && AnsiSameText(args[0], kHiddenModeArgument)) {
    result.mode = TkmStartMode::kHidden;
    return result;
  }
  // The proxy form only sets the mode and the handle; parsing carries on, so its first argument
  // still names the file or folder.
  if (args.size() == 3 && AnsiSameText(args[1], kListerPluginFile)) {
    result.mode = TkmStartMode::kListerProxy;
    result.proxyHandle = args[2];
  }
  if (args.empty()) return result;
  // An empty first argument is marked bad instead of being resolved, which would otherwise give
  // the current folder itself.
  if (args[0].empty()) {
    result.badArgument = true;
    return result;
  }
  const std::string path = AbsoluteArgument(args[0], currentFolder);
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder; a failed stat keeps the
  // current folder as the start folder.
  if (::stat(path.c_str(), &st) != 0) {
    result.badArgument = true;
  } else if (S_ISDIR(st.st_mode)) {
    result.startFolder = path;
  } else {
    result.startFile = path;
    // An absolute file always has a parent folder ("/" for a file at the root).
    result.startFolder = HistoryFolderName(std::filesystem::path(path).parent_path().string());
  }
  return result;
}

int InstanceMarker(const std::string& versionText) {
  const size_t blank = versionText.find(' ');
  if (blank == std::string::npos) throw std::runtime_error("Version Structure is corrupted.");
  std::string head = versionText.substr(0, blank);
  head.erase(std::remove(head.begin(), head.end(), '.'), head.end());
  const std::string tail = versionText.substr(blank + 1, 8);
  // Example: "1.2 34" gives head "12" and tail "34", so the marker is 46; an unreadable part makes
  // the marker 0, which throws below.
  const std::optional<long long> a = WholeNumber(head), b = WholeNumber(tail);
  const long long marker = a && b ? *a + *b : 0;
  if (marker <= 0 || marker > INT_MAX) throw std::runtime_error("Version Code is corrupted.");
  return static_cast<int>(marker);
}

std::string VersionText() {
  // "major.minor.release.build", the parts that are missing being 0.
  int parts[4] = {0, 0, 0, 0};
  std::string_view rest = KELMORA_VERSION;
  for (int& part : parts) {
    if (rest.empty()) break;
    const size_t dot = rest.find('.');
    part = static_cast<int>(WholeNumber(rest.substr(0, dot)).value_or(0));
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  char text[64];
  // Release and build are printed side by side with no separator, and InstanceMarker reads them
  // back as one number.
  std::snprintf(text, sizeof text, "%d.%d %d%d", parts[0], parts[1], parts[2], parts[3]);
  return text;
}

}  // namespace kelmora
