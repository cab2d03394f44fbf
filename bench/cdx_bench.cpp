// CDX builds and seeks: a tag on NAME C(30) over 1,000,000 records next to
// an in-memory std::sort of the same keys, and 100,000 random seeks on the
// built tag (median per seek, warm).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_names.h"
#include "indexes/cdx_file.h"
#include "indexes/index_link.h"

using namespace kelmora;

namespace {

// The record count that NameTable reports, that AtEnd bounds and that the std::sort case builds;
// all three cases work on the same 1,000,000 keys.
constexpr int kRecords = 1000000;

using bench::NameOf;

// A table link with no stored data: record numbers run from 1 to kRecords, GoFirst sets 1 and
// GoNext adds one. AtEnd holds outside that range, so it also holds at the starting value of 0
// before GoFirst.
class NameTable : public TxbIndexTableLink {
 public:
  int32_t CurrentRecord() const override { return current; }
  int32_t RecordCount() const override { return kRecords; }
  bool Exact() const override { return false; }
  bool HasPreEditBuffer() const override { return false; }
  bool RecordChanged() const override { return false; }
  void UsePreEditBuffer(bool) override {}
  void GoFirst() override { current = 1; }
  void GoNext() override { ++current; }
  bool AtEnd() const override { return current < 1 || current > kRecords; }
  int32_t current = 0;
};

class NameSource : public TxbIndexKeySource {
 public:
  explicit NameSource(const NameTable* t) : table_(t) {}
  // The key is the padded name of the table's current record; while current is still 0 the key of
  // record 1 is returned instead.
  bool EvaluateKey(TxbVariant& out) override {
    out.SetText(NameOf(table_->current > 0 ? table_->current : 1));
    return true;
  }
  bool HasFor() const override { return false; }
  bool EvaluateFor() override { return true; }

 private:
  // Not owned: the table is declared before the index in each benchmark, so it outlives every
  // source the index creates.
  const NameTable* table_;
};

// ru_maxrss is the peak for the whole process, in kilobytes on Linux, so it includes every earlier
// benchmark; the counters divide it by 1024 to get MB.
long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The process id keeps parallel runs apart, and each call in one process returns the same path.
std::string Path() { return "/tmp/kelmora-cdx-bench-" + std::to_string(getpid()) + ".cdx"; }

void BM_StdSortOfTheSameKeys(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::pair<std::string, int32_t>> keys;
    keys.reserve(kRecords);
    for (int i = 1; i <= kRecords; ++i) {
      // NameOf pads to 30 with spaces; the trailing spaces are stripped here before sorting.
      std::string k = NameOf(i);
      while (!k.empty() && k.back() == ' ') k.pop_back();
      keys.emplace_back(std::move(k), i);
    }
    std::sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
  }
  state.counters["peak_rss_MB"] = double(PeakRssKb()) / 1024;
}

void BM_CdxBuildName30(benchmark::State& state) {
  for (auto _ : state) {
    NameTable table;
    TxbCDXFile::Options options;
    // Both strings are ignored: every tag gets a NameSource that reads this one table.
    options.keySources = [&table](const std::string&, const std::string&) {
      return std::make_unique<NameSource>(&table);
    };
    auto index = TxbCDXFile::Create(&table, Path(), options);
    index->CreateTag("NAME", "NAME", "", true, false, 1, 1);
    // Closing the index and deleting its file are paused, so the timing covers only Create and the
    // tag build.
    state.PauseTiming();
    index.reset();
    std::remove(Path().c_str());
    state.ResumeTiming();
  }
  state.counters["peak_rss_MB"] = double(PeakRssKb()) / 1024;
}

void BM_CdxRandomSeeks(benchmark::State& state) {
  NameTable table;
  TxbCDXFile::Options options;
  options.keySources = [&table](const std::string&, const std::string&) {
    return std::make_unique<NameSource>(&table);
  };
  auto index = TxbCDXFile::Create(&table, Path(), options);
  index->CreateTag("NAME", "NAME", "", true, false, 1, 1);
  TxbIndexTag* tag = index->TagAt(0);
  // A fixed seed gives the same sequence of keys on every run.
  std::mt19937 rng(5);
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    for (int i = 0; i < 100000; ++i) {
      TxbIndexKeyData key;
      // rng() % kRecords lies in 0..999999, so each key is the name of an existing record
      // 1..1000000; only Seek itself is timed.
      key.SetText(NameOf(1 + int(rng() % kRecords)));
      auto t0 = std::chrono::steady_clock::now();
      int32_t r = tag->Seek(key);
      auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(r);
      micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  // micros is cleared in each iteration, so the percentiles come from the last pass of 100,000
  // samples: the median at index 50,000 and p99 at index 99,000.
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  index.reset();
  std::remove(Path().c_str());
}

}  // namespace

// The build runs first so that its peak resident size is its own.
BENCHMARK(BM_CdxBuildName30)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StdSortOfTheSameKeys)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CdxRandomSeeks)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
