// Index build sorter against std::sort, and the index engine on the test
// page format: random inserts, then random seeks.
//
//   build/bench/index_bench --benchmark_filter=Sort
//   build/bench/index_bench --benchmark_filter=Index

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/file/byte_order.h"
#include "../tests/indexes/index_fakes.h"
#include "indexes/sorter.h"
#include "../tests/indexes/test_page_format.h"

namespace kelmora {
namespace {

// One million keys per run; it is also the argument BM_IndexInsertAndSeek receives.
constexpr int kKeys = 1000000;
// Keys are 30 bytes: the sorter is given a width of kKeyBytes + 1, and the std::sort elements are
// kKeyBytes + 4 so the record number fits after the key.
constexpr int kKeyBytes = 30;

// Xorshift generator with shifts 13, 7 and 17. The state must start nonzero, because a zero state
// stays zero. Each benchmark seeds it with a fixed constant, so every run draws the same keys, and
// the sorter and std::sort runs share a seed and sort identical keys.
struct Rng {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Writes exactly n uppercase letters A to Z with no terminating zero, so callers always pass the
// length along with the buffer.
void RandomKey(Rng& rng, char* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<char>('A' + rng.Next() % 26);
}

// Peak resident memory of the process, in bytes (run one benchmark per
// process to read it per benchmark).
int64_t PeakRss() {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The line reads like "VmHWM:   123456 kB"; stoll skips the spaces and stops at " kB", and the
  // KiB figure times 1024 gives bytes. The result is 0 when the file or the line is absent.
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}
void BM_SorterRandom30(benchmark::State& state) {
  int64_t peak = 0, sorterPeak = 0, runs = 0;
  for (auto _ : state) {
    // Reseeded inside the loop so each of the three iterations sorts the same million keys.
    Rng rng{0x9E3779B97F4A7C15ull};
    TxbSort sort(kKeyBytes + 1, false, true);
    TxbVariant key;
    char text[kKeyBytes];
    for (int32_t r = 1; r <= kKeys; ++r) {
      RandomKey(rng, text, kKeyBytes);
      key.SetText(std::string_view(text, kKeyBytes));
      sort.Add(key, r);
    }
    // Drains the sorter and counts what comes back; any count other than kKeys fails the
    // benchmark.
    int32_t rec;
    int64_t n = 0;
    while (sort.Next(key, rec)) ++n;
    if (n != kKeys) state.SkipWithError("keys lost");
    // This is the process high-water mark, so it also holds whatever earlier benchmarks in the
    // same process allocated.
    peak = PeakRss();
    sorterPeak = static_cast<int64_t>(sort.PeakMemory());
    runs = static_cast<int64_t>(sort.RunCount());
  }
  state.counters["process_peak_rss_MB"] = double(peak) / 1048576;
  state.counters["sorter_mem_MB"] = double(sorterPeak) / 1048576;
  state.counters["runs"] = double(runs);
}
BENCHMARK(BM_SorterRandom30)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same keys and record numbers as 34-byte arrays sorted in memory.
void BM_StdSortRandom30(benchmark::State& state) {
  int64_t peak = 0;
  for (auto _ : state) {
    Rng rng{0x9E3779B97F4A7C15ull};
    // Each element is the 30 key bytes followed by the record number in big-endian order, so
    // comparing the arrays byte by byte sorts by key and then by record. For example, records 2
    // and 256 with equal keys end in 00 00 00 02 and 00 00 01 00, and record 2 sorts first.
    std::vector<std::array<uint8_t, kKeyBytes + 4>> keys(kKeys);
    for (int32_t r = 1; r <= kKeys; ++r) {
      RandomKey(rng, reinterpret_cast<char*>(keys[r - 1].data()), kKeyBytes);
      PutBE32(keys[r - 1].data() + kKeyBytes, static_cast<uint32_t>(r));
    }
    std::sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
    peak = PeakRss();
  }
  state.counters["process_peak_rss_MB"] = double(peak) / 1048576;
}
BENCHMARK(BM_StdSortRandom30)->Unit(benchmark::kMillisecond)->Iterations(3);

// One million appends followed by the index (the table handler's path:
// UpdateRecord per new record), then 100,000 seeks for random stored keys.
void BM_IndexInsertAndSeek(benchmark::State& state) {
  constexpr int kSeeks = 100000;
  const int keys = static_cast<int>(state.range(0));
  double insertSeconds = 0, medianSeek = 0;
  int64_t pages = 0;
  for (auto _ : state) {
    ScratchDir dir;
    FakeTable table;
    table.records.reserve(keys);
    // The scratch folder, table and index are made per iteration, so each iteration starts from an
    // empty index.
    auto index = TxbTestIndexFile::Create(&table, dir.File("bench.ktp"), {10, 'C', 1024});
    index->Tag()->SetKeySource(std::make_unique<FakeKeySource>(&table, false));
    Rng rng{12345};
    char text[10];
    std::vector<TxbIndexFile*> files{index.get()};
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < keys; ++i) {
      RandomKey(rng, text, 10);
      table.Append(std::string(text, 10), true, files);
    }
    insertSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<double> times;
    times.reserve(kSeeks);
    TxbIndexKeyData key;
    for (int i = 0; i < kSeeks; ++i) {
      // Picks r in 1..keys and seeks that record's stored key, so every seek should succeed; a
      // result of 0 counts as a miss.
      int32_t r = 1 + static_cast<int32_t>(rng.Next() % keys);
      key.SetText(table.records[r - 1].key);
      auto s0 = std::chrono::steady_clock::now();
      int32_t found = index->Tag()->Seek(key);
      // Only the Seek call is timed, in microseconds; setting the key stays outside the
      // measurement.
      times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - s0).count());
      if (found == 0) state.SkipWithError("key not found");
    }
    // nth_element puts the value at position 50,000 in its sorted place without a full sort; for
    // an even count this is the upper median.
    std::nth_element(times.begin(), times.begin() + kSeeks / 2, times.end());
    medianSeek = times[kSeeks / 2];
    pages = index->PageWrites();
  }
  state.counters["insert_s"] = insertSeconds;
  // For example, 2.5 s over 1,000,000 keys gives 2.5 microseconds per key.
  state.counters["insert_us_per_key"] = insertSeconds * 1e6 / keys;
  state.counters["seek_median_us"] = medianSeek;
  state.counters["page_writes"] = double(pages);
}
BENCHMARK(BM_IndexInsertAndSeek)->Arg(kKeys)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kelmora

BENCHMARK_MAIN();
