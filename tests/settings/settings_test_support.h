#pragma once
// Small file helpers for the settings tests: text in, text out.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmora::test {

inline void WriteText(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline mode_t FileMode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A path whose folders can never be created, even by root: its parent is
// a regular file.
inline std::string UncreatablePath(const std::string& folder, const std::string& name) {
  WriteText(folder + "/plain-file", "x");
  return folder + "/plain-file/" + name;
}

}  // namespace kelmora::test
