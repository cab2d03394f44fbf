// Building a tag on a 30-character name over 1,000,000 records in each of
// the NTX, NDX and MDX formats, and 100,000 random seeks on the result.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "indexes/mdx_file.h"
#include "indexes/ndx_file.h"
#include "indexes/ntx_file.h"
#include "../tests/indexes/index_fakes.h"

namespace kelmora {
namespace {

constexpr int kRecords = 1000000;
constexpr int kSeeks = 100000;

// Builds the shared table once, on first call. It holds 1,000,000 names of 30 characters, each
// with 8 to 27 random uppercase letters followed by space padding, the same on every run because
// the generator is seeded with 42.
FakeTable& Names() {
  static FakeTable table = [] {
    FakeTable t;
    std::mt19937 rng(42);
    t.records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
      std::string name(30, ' ');
      int len = 8 + static_cast<int>(rng() % 20);
      for (int c = 0; c < len; ++c) name[c] = static_cast<char>('A' + rng() % 26);
      t.records.push_back({name, true});
    }
    t.current = 1;
    return t;
  }();
  return table;
}

// Both string arguments are ignored; every tag reads its keys from the shared table.
auto Factory(FakeTable* t) {
  return [t](const std::string&, const std::string&) -> std::unique_ptr<TxbIndexKeySource> {
    return std::make_unique<FakeKeySource>(t, false);
  };
}

// The letter picks the format: 'T' for NTX, 'D' for NDX, 'M' for MDX. The table's current record
// is reset to 1 before each build.
std::unique_ptr<TxbIndexFile> Build(char format, const std::string& dir) {
  FakeTable* t = &Names();
  t->current = 1;
  std::unique_ptr<TxbIndexFile> f;
  if (format == 'T') f = TxbNTXFile::Create(t, dir + "/name.ntx", false, Factory(t));
  if (format == 'D') f = TxbNDXFile::Create(t, dir + "/name.ndx", false, Factory(t));
  if (format == 'M') f = TxbMDXFile::Create(t, dir + "/name.mdx", false, Factory(t));
  f->CreateTag("NAME", "NAME", "", true, false, 0, 0);
  return f;
}

void BM_Build(benchmark::State& state, char format) {
  ScratchDir dir;
  // Called before the loop so that building the table is not timed in the first iteration.
  Names();
  for (auto _ : state) {
    auto f = Build(format, dir.File(""));
    benchmark::DoNotOptimize(f.get());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The index is built outside the timed loop. exact is set for the seeks and cleared afterwards, so
// later builds see the table as before.
void BM_Seek(benchmark::State& state, char format) {
  ScratchDir dir;
  auto f = Build(format, dir.File(""));
  FakeTable& t = Names();
  t.exact = true;
  std::mt19937 rng(7);
  int64_t found = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSeeks; ++i) {
      TxbIndexKeyData k;
      k.SetText(t.records[rng() % kRecords].key);
      found += f->TagAt(0)->Seek(k) != 0;
    }
  }
  t.exact = false;
  // Hits per iteration; this equals kSeeks when every stored key is found.
  state.counters["found"] = static_cast<double>(found) / state.iterations();
  state.SetItemsProcessed(state.iterations() * kSeeks);
}

BENCHMARK_CAPTURE(BM_Build, ntx, 'T')->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Build, ndx, 'D')->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Build, mdx, 'M')->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Seek, ntx, 'T')->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Seek, ndx, 'D')->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Seek, mdx, 'M')->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kelmora

BENCHMARK_MAIN();
