// Appending records through the table handler with a three-tag production
// CDX open (every append updates all three tags), next to the same appends
// with no index open.
//   build/bench/table_index_bench [--benchmark_filter=...]
// KELMORA_BENCH_APPENDS overrides the 100,000 records per run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/handler/fox.h"
#include "engine/table/table_builder.h"
#include "tests/support/dbf_image.h"

using namespace kelmora;

namespace {

const int kAppends =
    std::getenv("KELMORA_BENCH_APPENDS") ? std::atoi(std::getenv("KELMORA_BENCH_APPENDS")) : 100000;

void Append(benchmark::State& state, bool withTags, bool shared) {
  for (auto _ : state) {
    state.PauseTiming();
    test::TempDir dir;
    std::string path = dir.File("bench.dbf");
    {
      TxbDBFoxBuild b(path);
      b.AddField("NAME", 'C', 30, 0);
      b.AddField("AMOUNT", 'N', 12, 2);
      b.AddField("BORN", 'D', 8, 0);
      b.Build();
      b.Finish();
    }
    auto t = std::make_unique<TxbFox>(path, shared, true);
    if (withTags) {
      t->CreateIndex("bench.cdx", "NAME", 1, 0, true, "", "UPPER(NAME)");
      t->CreateIndex("bench.cdx", "AMOUNT", 1, 1, true, "", "AMOUNT");
      t->CreateIndex("bench.cdx", "BORN", 1, 0, true, "AMOUNT > 100", "BORN");
    }
    char name[40];
    state.ResumeTiming();
    for (int i = 0; i < kAppends; ++i) {
      t->BlankRecord();
      std::snprintf(name, sizeof name, "Name %08d", static_cast<int>((int64_t{i} * 7919) % 1000003));
      t->SetText(1, name);
      t->SetNumber(2, static_cast<double>((int64_t{i} * 104729) % 100000) / 100.0);
      t->SetDate(3, 2440000 + (i * 37) % 20000);
      t->AppendRecord();
    }
    t->Flush();
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}

void BM_AppendThreeTagCdx(benchmark::State& state) { Append(state, true, false); }
void BM_AppendThreeTagCdxShared(benchmark::State& state) { Append(state, true, true); }
void BM_AppendNoIndex(benchmark::State& state) { Append(state, false, false); }

}  // namespace

BENCHMARK(BM_AppendThreeTagCdx)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AppendThreeTagCdxShared)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AppendNoIndex)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
