// Scanning a 1,000,000-record table and decoding every field of every
// record, next to reading the same file's bytes with plain reads.
//   build/bench/dbf_scan_bench [--benchmark_filter=...]
// The table is written once to $TMPDIR/kelmora-bench-scan.dbf.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/table/fox_file.h"
#include "tests/support/dbf_image.h"

using namespace kelmora;

namespace {

const int kRecords = std::getenv("KELMORA_BENCH_RECORDS") ? std::atoi(std::getenv("KELMORA_BENCH_RECORDS")) : 1000000;

const std::string& TablePath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelmora-bench-scan.dbf";
    if (FILE* f = std::fopen(p.c_str(), "rb")) {  // written by an earlier run
      std::fseek(f, 0, SEEK_END);
      long size = std::ftell(f);
      std::fclose(f);
      if (size == 32 + 7 * 32 + 1 + 142L * kRecords + 1) return p;
    }
    test::DbfImage img(0x03);
    img.Field("ID", 'N', 10).Field("NAME", 'C', 30).Field("CITY", 'C', 20).Field("AMOUNT", 'N', 12, 2)
        .Field("BORN", 'D', 8).Field("ACTIVE", 'L', 1).Field("NOTE", 'C', 60);
    const char* cities[] = {"London", "Paris", "Oslo", "Zurich", "Austin", "Boston", "Hampton", "Lyon"};
    char amount[32], born[16];
    for (int i = 0; i < kRecords; ++i) {
      std::snprintf(amount, sizeof amount, "%.2f", (int64_t{i} * 7919 % 1000000) / 100.0);
      std::snprintf(born, sizeof born, "%04d%02d%02d", 1930 + i % 80, 1 + i % 12, 1 + i % 28);
      img.Record({std::to_string(i + 1), "Customer number " + std::to_string(i), cities[i % 8], amount, born,
                  i % 3 ? "T" : "F", "Some note text that fills part of the field"});
    }
    test::WriteFileBytes(p, img.Build());
    return p;
  }();
  return path;
}

void BM_PlainRead(benchmark::State& state) {
  const std::string& path = TablePath();
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    size_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_ScanDecodeEveryField(benchmark::State& state) {
  const std::string& path = TablePath();
  for (auto _ : state) {
    TxbFoxFile t(path, true, false);
    t.SetReadAhead(true);
    // Every value is consumed, each field into a total of its own: one
    // running sum of all of them would make every record wait for the
    // previous one's additions, and time that chain instead of the decoding.
    double ids = 0, amounts = 0;
    int64_t days = 0, actives = 0;
    size_t textBytes = 0;
    for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext)) {
      ids += t.GetNumber(1);
      textBytes += t.FieldBytes(2).size() + t.FieldBytes(3).size();
      amounts += t.GetNumber(4);
      days += t.GetDate(5);
      actives += t.GetLogical(6);
      textBytes += t.FieldBytes(7).size();
    }
    benchmark::DoNotOptimize(ids);
    benchmark::DoNotOptimize(amounts);
    benchmark::DoNotOptimize(days);
    benchmark::DoNotOptimize(actives);
    benchmark::DoNotOptimize(textBytes);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanDecodeEveryField)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
