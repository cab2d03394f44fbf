// Arbitrary bytes opened as a NTX index file (see xbase_index_fuzz.h).
#include "indexes/ntx_file.h"

#include "fuzz/fuzz_seeds.h"
#include "fuzz/xbase_index_fuzz.h"

using namespace kelmora;
using namespace kelmora::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exercise(data, size, ".ntx", [](FakeTable* t, const std::string& p) -> std::unique_ptr<TxbIndexFile> { return TxbNTXFile::Open(t, p, false, FakeFactory(t)); });
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  std::vector<std::string> seeds;
  for (int records : {1, 3, 400}) {
    for (bool ascending : {true, false}) {
      seeds.push_back(FileBytes(".ntx", [&](const std::string& path) {
        FakeTable t = SeedTable(records);
        std::string forText = ascending ? "" : "KEEP";
        auto f = TxbNTXFile::Create(&t, path, false, FakeFactory(&t));
        f->CreateTag("T", "NAME", forText, ascending, false);
      }));
    }
  }
  // Descending with its flag in byte 279, as earlier versions wrote it.
  std::string old = seeds.back();
  std::swap(old[279], old[280]);
  seeds.push_back(old);
  return seeds;
}
