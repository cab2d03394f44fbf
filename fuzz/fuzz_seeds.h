#pragma once
// Each fuzz target defines its seeds, built with the test fixture builders,
// so the replay runs them on every test run and `--write-seeds DIR` can
// hand them to libFuzzer as a starting corpus.

#include <string>
#include <vector>

std::vector<std::string> KelmoraFuzzSeeds();
