#pragma once
// Each fuzz target defines its seeds, built with the test fixture builders,
// so the replay runs them on every test run and `--write-seeds DIR` can
// hand them to libFuzzer as a starting corpus.

#include <cstddef>
#include <string>
#include <vector>

std::vector<std::string> KelmoraFuzzSeeds();

// Inputs the parser under test accepted (opened, parsed). The replay fails
// when no built-in seed is accepted: such a harness would test nothing but
// its own error path.
inline size_t& KelmoraFuzzAccepted() {
  static size_t accepted = 0;
  return accepted;
}
