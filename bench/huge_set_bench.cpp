// Turning grid rows into record numbers and back through a filter's bit set:
// Select and Rank on 10,000,000 bits of which 1 % are set, next to the
// walk from the first set bit they replace.
//   build/bench/huge_set_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "engine/values/huge_set.h"

using namespace kelmora;

namespace {

constexpr int64_t kBits = 10000000;

const TxbHugeSet& OnePercentSet() {
  static const TxbHugeSet set = [] {
    TxbHugeSet s;
    std::mt19937_64 random(1);
    for (int64_t i = 1; i < kBits; ++i)
      if (random() % 100 == 0) s.Change(i, TxbHugeSet::Op::kSet);
    s.Change(kBits, TxbHugeSet::Op::kClear);  // the table's last record, not passing
    return s;
  }();
  return set;
}

void BM_Select(benchmark::State& state) {
  const TxbHugeSet& s = OnePercentSet();
  s.Select(0);  // the prefix sums are built once, on first use
  std::mt19937_64 random(2);
  for (auto _ : state) benchmark::DoNotOptimize(s.Select(static_cast<int64_t>(random() % s.Count())));
}
BENCHMARK(BM_Select);

void BM_Rank(benchmark::State& state) {
  const TxbHugeSet& s = OnePercentSet();
  s.Rank(1);
  std::mt19937_64 random(3);
  for (auto _ : state) benchmark::DoNotOptimize(s.Rank(static_cast<int64_t>(random() % kBits)));
}
BENCHMARK(BM_Rank);

// A page of 50 rows after a jump: Select for the first, NextSet for the rest.
void BM_SelectAndNext50(benchmark::State& state) {
  const TxbHugeSet& s = OnePercentSet();
  std::mt19937_64 random(4);
  for (auto _ : state) {
    int64_t r = s.Select(static_cast<int64_t>(random() % s.Count()));
    for (int i = 0; i < 49 && r >= 0; ++i) r = s.NextSet(r + 1);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SelectAndNext50);

void BM_Count(benchmark::State& state) {
  const TxbHugeSet& s = OnePercentSet();
  for (auto _ : state) benchmark::DoNotOptimize(s.Count());
}
BENCHMARK(BM_Count);

// What a row costs without Select: counting set bits from the start, bit by bit.
void BM_WalkToMiddleRow(benchmark::State& state) {
  const TxbHugeSet& s = OnePercentSet();
  const int64_t wanted = s.Count() / 2;
  for (auto _ : state) {
    int64_t seen = 0, i = 0;
    for (; i <= s.Highest(); ++i)
      if (s.Test(i) && seen++ == wanted) break;
    benchmark::DoNotOptimize(i);
  }
}
BENCHMARK(BM_WalkToMiddleRow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
