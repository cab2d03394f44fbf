// Seeking a name and reading the record found, through the table handler,
// in every index format: a 1,000,000-record dBase III table (ID N(10),
// NAME C(30), CITY C(20), AMOUNT N(12,2), BORN D, ACTIVE L, NOTE C(60))
// with a tag on NAME, then 100,000 random seeks, each followed by reading
// the record's fields. Median and 99th percentile of a seek with its read,
// warm (one pass of the same seeks runs first), and of the seek alone.
//   build/bench/seek_read_bench [--benchmark_filter=cdx]
// KELMORA_BENCH_RECORDS overrides the 1,000,000 records; KELMORA_BENCH_PASSES
// runs the seeks more often (the last pass is measured), so that a profile
// of the run shows the seeks rather than the building of the table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_names.h"
#include "engine/handler/fox.h"
#include "indexes/index_tag.h"
#include "tests/support/dbf_image.h"

using namespace kelmora;

namespace {

const int kRecords =
    std::getenv("KELMORA_BENCH_RECORDS") ? std::atoi(std::getenv("KELMORA_BENCH_RECORDS")) : 1000000;
constexpr int kSeeks = 100000;
const int kPasses =
    std::getenv("KELMORA_BENCH_PASSES") ? std::max(2, std::atoi(std::getenv("KELMORA_BENCH_PASSES"))) : 2;

using bench::NameOf;

// The table is written record by record: a million records in memory at
// once would be 142 MB.
const std::string& Table() {
  static test::TempDir dir;
  static const std::string path = [] {
    struct Field {
      const char* name;
      char type;
      uint8_t width, decimals;
    };
    const Field fields[] = {{"ID", 'N', 10, 0},     {"NAME", 'C', 30, 0}, {"CITY", 'C', 20, 0}, {"AMOUNT", 'N', 12, 2},
                            {"BORN", 'D', 8, 0},     {"ACTIVE", 'L', 1, 0}, {"NOTE", 'C', 60, 0}};
    const uint16_t header = 32 + 32 * 7 + 1;
    uint16_t width = 1;
    for (const Field& f : fields) width += f.width;
    std::string p = dir.File("seek.dbf");
    std::ofstream out(p, std::ios::binary);
    uint8_t head[32] = {0x03, 126, 12, 13};
    std::memcpy(head + 4, &kRecords, 4);  // little-endian machines only, as the bench is run
    std::memcpy(head + 8, &header, 2);
    std::memcpy(head + 10, &width, 2);
    out.write(reinterpret_cast<const char*>(head), 32);
    for (const Field& f : fields) {
      uint8_t d[32] = {};
      std::memcpy(d, f.name, std::strlen(f.name));
      d[11] = static_cast<uint8_t>(f.type);
      d[16] = f.width;
      d[17] = f.decimals;
      out.write(reinterpret_cast<const char*>(d), 32);
    }
    out.put('\r');
    static const char* kCities[] = {"Berlin", "Hamburg", "Munich", "Cologne", "Frankfurt"};
    std::string record;
    char buf[64];
    for (int i = 1; i <= kRecords; ++i) {
      record.assign(1, ' ');
      std::snprintf(buf, sizeof buf, "%10d", i);
      record += buf;
      record += NameOf(i);
      std::snprintf(buf, sizeof buf, "%-20s", kCities[i % 5]);
      record += buf;
      std::snprintf(buf, sizeof buf, "%12.2f", static_cast<double>((int64_t{i} * 7919) % 100000) / 100.0);
      record += buf;
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", 1930 + i % 80, 1 + i % 12, 1 + i % 28);
      record += buf;
      record += (i % 3) ? 'T' : 'F';
      std::snprintf(buf, sizeof buf, "note %-55d", i);
      record += buf;
      out.write(record.data(), static_cast<std::streamsize>(record.size()));
    }
    out.put('\x1a');
    return p;
  }();
  return path;
}

double Percentile(std::vector<double>& v, int p) {
  std::sort(v.begin(), v.end());
  return v[v.size() * static_cast<size_t>(p) / 100];
}

void SeekAndRead(benchmark::State& state, const char* extension, bool shared) {
  const std::string& path = Table();
  std::string index = path.substr(0, path.size() - 4) + "_name." + extension;
  std::remove(index.c_str());
  {
    TxbFox maker(path, false, true);  // only a table held alone takes a new index
    maker.CreateIndex(index, "NAME", 1, 0, true, "", "NAME");
  }
  TxbFox t(path, shared, true);
  t.OpenIndex(index, true);
  t.SetOrder(t.TagByNumber(1)->Name(), false);  // a single-order file names its tag after itself
  std::vector<std::string> keys;
  std::mt19937 rng(7);
  for (int i = 0; i < kSeeks; ++i) keys.push_back(NameOf(1 + static_cast<int>(rng() % kRecords)));
  std::vector<double> withRead, seekOnly;
  int64_t found = 0, bytes = 0;
  for (auto _ : state) {
    for (int pass = 0; pass < kPasses; ++pass) {  // the first pass warms what is kept
      withRead.clear();
      seekOnly.clear();
      found = bytes = 0;
      for (const std::string& key : keys) {
        auto t0 = std::chrono::steady_clock::now();
        bool hit = t.Find(key);
        auto t1 = std::chrono::steady_clock::now();
        if (hit)
          for (int f = 1; f <= 7; ++f) bytes += static_cast<int64_t>(t.GetText(f).size());
        auto t2 = std::chrono::steady_clock::now();
        found += hit;
        seekOnly.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        withRead.push_back(std::chrono::duration<double, std::micro>(t2 - t0).count());
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["found"] = static_cast<double>(found);
  state.counters["median_us"] = Percentile(withRead, 50);
  state.counters["p99_us"] = Percentile(withRead, 99);
  state.counters["seek_median_us"] = Percentile(seekOnly, 50);
  state.SetItemsProcessed(state.iterations() * kSeeks);
  t.CloseIndex(index);
  std::remove(index.c_str());
}

}  // namespace

// Exclusive (the table and its index held by this program alone), then
// shared (every seek first checks whether another program changed them).
BENCHMARK_CAPTURE(SeekAndRead, ntx, "ntx", false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(SeekAndRead, ndx, "ndx", false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(SeekAndRead, mdx, "mdx", false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(SeekAndRead, cdx, "cdx", false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(SeekAndRead, idx, "idx", false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(SeekAndRead, ntx_shared, "ntx", true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(SeekAndRead, cdx_shared, "cdx", true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
