// Arbitrary bytes in place of one of the history's three files (the first
// byte picks Kelmora.dbf, .fpt or .cdx; the rest is the file): loading must
// end in a usable history or in the loader's own error, and a usable one
// must record and find a visit and survive the clean-up at exit. A clean
// engine or data set error from a damaged table is fine; a crash, hang,
// sanitizer report or any other exception is a bug.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/history.h"
#include "dataset/data_set.h"
#include "engine/file/errors.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_seeds.h"
#include "tests/support/dbf_image.h"

using namespace kelmora;

namespace {

const char* const kFiles[] = {"Kelmora.dbf", "Kelmora.fpt", "Kelmora.cdx"};

// A sound history (three entries, one of them long) as file images.
const std::vector<std::vector<uint8_t>>& GoodFiles() {
  static const std::vector<std::vector<uint8_t>> files = [] {
    const std::string folder = fuzz::FuzzFolder() + "/good";
    std::filesystem::create_directories(folder);
    {
      TkmHistory h(folder);
      h.Load("/seed");
      h.Visit("/tmp/Short");
      h.Visit("/long/" + std::string(80, 'x'));
    }
    std::vector<std::vector<uint8_t>> images;
    for (const char* name : kFiles) images.push_back(test::ReadFileBytes(folder + "/" + name));
    return images;
  }();
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::vector<uint8_t>>& good = GoodFiles();
  const size_t damaged = data[0] % 3;
  const std::string folder = fuzz::FuzzFolder() + "/run";
  std::filesystem::create_directories(folder);
  for (size_t i = 0; i < 3; ++i) {
    const std::string name = std::string("run/") + kFiles[i];
    if (i == damaged)
      fuzz::WriteFuzzFile(name, data + 1, size - 1);
    else
      fuzz::WriteFuzzFile(name, good[i].data(), good[i].size());
  }
  TkmHistory h(folder);
  try {
    h.Load("/seed");
  } catch (const EkmHistoryError&) {
    return 0;
  }
  ++KelmoraFuzzAccepted();
  try {
    h.Visit("/fuzz/visit");
    bool found = false;
    for (const TkmHistoryEntry& e : h.Entries()) found = found || e.folder == "/fuzz/visit";
    if (!found) __builtin_trap();
    h.CleanUp([](const std::string&) { return true; });
  } catch (const ExbDataSetError&) {
  } catch (const ExbEngineError&) {
  }
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  const std::vector<std::vector<uint8_t>>& good = GoodFiles();
  std::vector<std::string> seeds;
  for (char which = 0; which < 3; ++which) {
    const std::vector<uint8_t>& file = good[which];
    seeds.push_back(which + std::string(file.begin(), file.end()));               // as it was
    seeds.push_back(which + std::string(file.begin(), file.begin() + file.size() / 2));  // cut in half
    std::string flipped(file.begin(), file.end());
    for (size_t i = 8; i < flipped.size(); i += 37) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    seeds.push_back(which + flipped);
  }
  seeds.push_back(std::string(1, '\2') + "x");  // an index of one byte
  return seeds;
}
