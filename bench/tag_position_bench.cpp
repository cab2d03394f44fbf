// Positions in a large CDX tag on a C(30) field: the first key count (a
// walk of every page), a repeated count, going to random key numbers and
// reading the key number back.
//   build/bench/tag_position_bench [--benchmark_filter=...]
// KELMORA_BENCH_KEYS overrides the 10,000,000 records; the table and its
// index are written once into KELMORA_BENCH_DIR (default
// /tmp/kelmora-tag-position-bench) and reused by later runs.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "engine/handler/fox.h"
#include "engine/table/table_builder.h"
#include "indexes/index_tag.h"

using namespace kelmora;

namespace {

const int kKeys = std::getenv("KELMORA_BENCH_KEYS") ? std::atoi(std::getenv("KELMORA_BENCH_KEYS")) : 10000000;

std::string TablePath() {
  std::string dir = std::getenv("KELMORA_BENCH_DIR") ? std::getenv("KELMORA_BENCH_DIR")
                                                     : "/tmp/kelmora-tag-position-bench";
  ::mkdir(dir.c_str(), 0755);
  return dir + "/names" + std::to_string(kKeys) + ".dbf";
}

TxbFox& Table() {
  static std::unique_ptr<TxbFox> table;
  if (table) return *table;
  const std::string path = TablePath();
  const std::string index = path.substr(0, path.size() - 4) + ".cdx";
  struct stat st;
  if (::stat(index.c_str(), &st) != 0) {
    {
      TxbDBVFPBuild b(path);
      b.AddField("NAME", 'C', 30, 0);
      b.Build();
      b.Finish();
    }
    TxbFox t(path, false, true, "", false);
    char name[40];
    for (int i = 0; i < kKeys; ++i) {
      t.BlankRecord();
      std::snprintf(name, sizeof name, "Name %010d", static_cast<int>((int64_t{i} * 7919) % 1000003));
      t.SetText(1, name);
      t.AppendRecord();
    }
    t.CreateIndex("", "NAME", 1, 0, true, "", "NAME");
  }
  table = std::make_unique<TxbFox>(path, true, false);
  table->SetOrder("NAME", false);
  return *table;
}

void BM_FirstKeyCount(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TxbFox& t = Table();
    t.SetOrder("", false);
    t.SetOrder("NAME", false);
    // A fresh handle's tag has counted nothing yet.
    auto fresh = t.OpenReader();
    state.ResumeTiming();
    benchmark::DoNotOptimize(fresh->TagKeyCount());
  }
}
BENCHMARK(BM_FirstKeyCount)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RepeatedKeyCount(benchmark::State& state) {
  TxbFox& t = Table();
  t.TagKeyCount();
  for (auto _ : state) benchmark::DoNotOptimize(t.TagKeyCount());
}
BENCHMARK(BM_RepeatedKeyCount);

void BM_GotoRandomKeyNumber(benchmark::State& state) {
  TxbFox& t = Table();
  const int64_t n = t.TagKeyCount();
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    t.GotoTagKeyNumber(1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(n)));
    benchmark::DoNotOptimize(t.RecNo());
  }
}
BENCHMARK(BM_GotoRandomKeyNumber)->Unit(benchmark::kMicrosecond);

void BM_KeyNumberAfterSkip(benchmark::State& state) {
  TxbFox& t = Table();
  t.GotoTagKeyNumber(t.TagKeyCount() / 2);
  for (auto _ : state) {
    t.Skip(1);
    benchmark::DoNotOptimize(t.TagKeyNumber());
  }
}
BENCHMARK(BM_KeyNumberAfterSkip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
