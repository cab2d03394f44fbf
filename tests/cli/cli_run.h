#pragma once
// Running kelmora-cli from the command-line tests.

#include <string>
#include <vector>

#include "tests/support/dbf_image.h"

namespace kelmora::test {

struct Result {
  int code;
  std::string out;
};

// Runs kelmora-cli with args (shell words); stdout in out, stderr dropped.
inline Result Cli(const std::string& args) {
  Result r;
  r.code = RunCommand(std::string(KELMORA_CLI) + " " + args + " 2>/dev/null", &r.out);
  return r;
}

// The non-empty lines of text.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace kelmora::test
