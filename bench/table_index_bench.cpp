// Appending records through the table handler with a three-tag production
// CDX open (every append updates all three tags), next to the same appends
// with no index open. Then checking the three tags of such a table against
// its records, next to rebuilding them (check_to_reindex: the ratio).
//   build/bench/table_index_bench [--benchmark_filter=...]
// KELMORA_BENCH_APPENDS overrides the 100,000 records per run,
// KELMORA_BENCH_CHECKED the 300,000 records of the checked table.
// Last, filters over a 1,000,000-record table: one bounded by RECNO(), one
// on two fields (KELMORA_BENCH_FILTERED overrides the count).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/handler/fox.h"
#include "engine/handler/index_files.h"
#include "indexes/index_file.h"
#include "engine/table/table_builder.h"
#include "tests/support/dbf_image.h"

using namespace kelmora;

namespace {

// std::atoi turns a value that is not a number into 0, so a bad KELMORA_BENCH_APPENDS makes each
// run append nothing.
const int kAppends =
    std::getenv("KELMORA_BENCH_APPENDS") ? std::atoi(std::getenv("KELMORA_BENCH_APPENDS")) : 100000;

// Each iteration builds a new empty table, and with withTags gives it three tags in bench.cdx, the
// third with the condition AMOUNT > 100; timing is paused for this setup, so only the appends and
// the final Flush are measured.
void Append(benchmark::State& state, bool withTags, bool shared) {
  for (auto _ : state) {
    state.PauseTiming();
    test::TempDir dir;
    std::string path = dir.File("bench.dbf");
    {
      // The builder lives in its own block, so it is gone before TxbFox opens the same path.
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
      // Multiplying by 7919 modulo 1000003 scatters the names, so NAME keys arrive out of order: i
      // = 2 gives 15838, i = 127 gives 1005713 - 1000003 = 5710; the product is taken in 64 bits,
      // so a large KELMORA_BENCH_APPENDS cannot overflow int.
      std::snprintf(name, sizeof name, "Name %08d", static_cast<int>((int64_t{i} * 7919) % 1000003));
      t->SetText(1, name);
      // Amounts run from 0.00 to 999.99, for example i = 1 gives 4729 / 100 = 47.29; only those
      // above 100 meet the third tag's condition.
      t->SetNumber(2, static_cast<double>((int64_t{i} * 104729) % 100000) / 100.0);
      // Day numbers stay between 2440000 and 2459999.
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

const int kChecked =
    std::getenv("KELMORA_BENCH_CHECKED") ? std::atoi(std::getenv("KELMORA_BENCH_CHECKED")) : 300000;

void BM_CheckThreeTagsVsReindex(benchmark::State& state) {
  test::TempDir dir;
  std::string path = dir.File("check.dbf");
  {
    test::DbfImage img(0x03);
    img.Field("NAME", 'C', 30).Field("AMOUNT", 'N', 12, 2).Field("BORN", 'D', 8);
    char name[40], amount[20], born[12];
    for (int i = 0; i < kChecked; ++i) {
      std::snprintf(name, sizeof name, "Name %08d", static_cast<int>((int64_t{i} * 7919) % 1000003));
      std::snprintf(amount, sizeof amount, "%.2f", static_cast<double>((int64_t{i} * 104729) % 100000) / 100.0);
      std::snprintf(born, sizeof born, "%04d%02d%02d", 1930 + i % 80, 1 + i % 12, 1 + i % 28);
      img.Record({name, amount, born});
    }
    test::WriteFileBytes(path, img.Build());
  }
  auto t = std::make_unique<TxbFox>(path, false, true);
  t->CreateIndex("check.cdx", "NAME", 1, 0, true, "", "UPPER(NAME)");
  t->CreateIndex("check.cdx", "AMOUNT", 1, 1, true, "", "AMOUNT");
  t->CreateIndex("check.cdx", "BORN", 1, 0, true, "AMOUNT > 100", "BORN");
  double check = 0, reindex = 0;
  bool ok = true;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    TxbIndexFile* f = t->IndexFile(1);
    // CheckTag is called before ok is read, so every tag is checked even after one has failed;
    // with ok first, && would skip the rest.
    for (size_t i = 0; i < f->TagCount(); ++i) ok = CheckTag(*t, *f->TagAt(i)).ok && ok;
    auto t1 = std::chrono::steady_clock::now();
    // With two iterations, the second check runs against the tags that the first Reindex rebuilt.
    t->Reindex();
    auto t2 = std::chrono::steady_clock::now();
    check += std::chrono::duration<double>(t1 - t0).count();
    reindex += std::chrono::duration<double>(t2 - t1).count();
  }
  if (!ok) state.SkipWithError("a tag failed its check");
  state.counters["check_ms"] = check * 1e3 / static_cast<double>(state.iterations());
  state.counters["reindex_ms"] = reindex * 1e3 / static_cast<double>(state.iterations());
  // Both sums cover the same iterations, so their ratio is the ratio of the averages: 120 ms of
  // checking against 400 ms of rebuilding gives 0.3.
  state.counters["check_to_reindex"] = check / reindex;
}

const int kFiltered =
    std::getenv("KELMORA_BENCH_FILTERED") ? std::atoi(std::getenv("KELMORA_BENCH_FILTERED")) : 1000000;

// Built once on first call and shared by both filter benchmarks; the static TempDir keeps the file
// until the program ends.
const std::string& FilterTable() {
  static test::TempDir dir;
  static const std::string path = [] {
    std::string p = dir.File("filter.dbf");
    test::DbfImage img(0x03);
    img.Field("NAME", 'C', 30).Field("CITY", 'C', 20).Field("AMOUNT", 'N', 12, 2);
    const char* cities[] = {"London", "Paris", "Oslo", "Berlin", "Austin", "Boston", "Hampton", "Lyon"};
    char amount[20];
    for (int i = 0; i < kFiltered; ++i) {
      std::snprintf(amount, sizeof amount, "%.2f", static_cast<double>((int64_t{i} * 7919) % 100000) / 100.0);
      // Cities cycle through eight, so Berlin is every record with i % 8 == 3: i = 3 has amount
      // 237.57 and fails AMOUNT > 500, while i = 11 has 871.09 and passes.
      img.Record({"Customer " + std::to_string(i), cities[i % 8], amount});
    }
    test::WriteFileBytes(p, img.Build());
    return p;
  }();
  return path;
}

void Filter(benchmark::State& state, const char* text) {
  TxbFox t(FilterTable(), true, false);
  for (auto _ : state) {
    // Clearing the filter with empty text means each iteration starts on an unfiltered table.
    t.SetFilter(text, false, true);
    t.SetFilter("", false, true);
  }
  state.SetItemsProcessed(state.iterations() * kFiltered);
}

// Only one record can match, and none when KELMORA_BENCH_FILTERED is below 500000.
void BM_FilterRecNo(benchmark::State& state) { Filter(state, "RECNO() = 500000"); }
void BM_FilterTwoFields(benchmark::State& state) { Filter(state, "CITY = 'Berlin' .AND. AMOUNT > 500"); }

void BM_AppendThreeTagCdx(benchmark::State& state) { Append(state, true, false); }
void BM_AppendThreeTagCdxShared(benchmark::State& state) { Append(state, true, true); }
void BM_AppendNoIndex(benchmark::State& state) { Append(state, false, false); }

}  // namespace

// The append and check benchmarks are pinned to fixed iteration counts because each iteration
// writes a whole table or rebuilds every tag; the filter benchmarks let the library choose.
BENCHMARK(BM_AppendThreeTagCdx)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AppendThreeTagCdxShared)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CheckThreeTagsVsReindex)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FilterRecNo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterTwoFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendNoIndex)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
