// Arbitrary bytes opened as a MDX index file (see xbase_index_fuzz.h).
#include "indexes/mdx_file.h"

#include "fuzz/fuzz_seeds.h"
#include "fuzz/xbase_index_fuzz.h"

using namespace kelmora;
using namespace kelmora::fuzz;

// Exercise writes the bytes to fuzz.mdx, opens them with a twenty-record fake table, walks and
// seeks every tag, then appends and edits a record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exercise(data, size, ".mdx", [](FakeTable* t, const std::string& p) -> std::unique_ptr<TxbIndexFile> { return TxbMDXFile::Open(t, p, false, FakeFactory(t)); });
  return 0;
}

// Six seeds, one for each of 1, 3 and 400 records in each direction, each holding two tags of
// opposite order.
std::vector<std::string> KelmoraFuzzSeeds() {
  std::vector<std::string> seeds;
  for (int records : {1, 3, 400}) {
    for (bool ascending : {true, false}) {
      seeds.push_back(FileBytes(".mdx", [&](const std::string& path) {
        FakeTable t = SeedTable(records);
        // FakeFactory sets its key source's flag whenever the FOR text is non-empty, so only the
        // descending seeds build their first tag with it.
        std::string forText = ascending ? "" : "KEEP";
        auto f = TxbMDXFile::Create(&t, path, false, FakeFactory(&t));
        f->CreateTag("NAME", "NAME", forText, ascending, false);
        t.current = 1;  // the build walked past the last record
        f->CreateTag("OTHER", "NAME", "", !ascending, true);
      }));
    }
  }
  return seeds;
}
