// Replays a fuzz target without libFuzzer: its built-in seeds, then every
// file named on the command line or found in a named folder.
//   target [--write-seeds DIR] [FILE|DIR]...
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_seeds.h"

// Defined by the fuzz target this is built with; the replay calls it directly in place of
// libFuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static void RunOne(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int main(int argc, char** argv) {
  std::vector<std::string> seeds = KelmoraFuzzSeeds();
  size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The first --write-seeds that has a folder after it wins: files are named seed-0, seed-1 and
    // so on in seed order, and nothing is replayed. A trailing one with no folder falls through
    // and is later tried as a path.
    if (arg == "--write-seeds" && i + 1 < argc) {
      fs::path dir = argv[++i];
      fs::create_directories(dir);
      for (size_t k = 0; k < seeds.size(); ++k) {
        std::ofstream out(dir / ("seed-" + std::to_string(k)), std::ios::binary);
        out << seeds[k];
      }
      std::printf("wrote %zu seeds to %s\n", seeds.size(), dir.c_str());
      return 0;
    }
  }
  for (const auto& s : seeds) {
    if (s.empty()) {
      std::fprintf(stderr, "a built-in seed is empty: its builder wrote nothing\n");
      return 1;
    }
    RunOne(s);
    ++runs;
  }
  // The counter adds up over every seed run, so one accepted seed is enough; a target with no
  // seeds skips the check.
  if (!seeds.empty() && KelmoraFuzzAccepted() == 0) {
    std::fprintf(stderr, "no built-in seed was accepted: the target tests nothing but its error path\n");
    return 1;
  }
  // Every argument is taken as a path here; folders are walked recursively for regular files, and
  // a name that does not exist is skipped without a message.
  for (int i = 1; i < argc; ++i) {
    fs::path p = argv[i];
    std::vector<fs::path> files;
    if (fs::is_directory(p)) {
      for (const auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (fs::exists(p)) {
      files.push_back(p);
    }
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      // Unlike the built-in seeds, an empty file is not refused and runs as an empty input.
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      RunOne(bytes);
      ++runs;
    }
  }
  std::printf("replayed %zu inputs\n", runs);
  return 0;
}
