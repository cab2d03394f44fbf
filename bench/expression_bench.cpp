// Expression evaluation per record against a hand-written C++ loop doing
// the same work on the decoded fields, over 1,000,000 in-memory records:
// the filter CITY = 'X*' .AND. AMOUNT > 500 and the key UPPER(NAME)+DTOS(BORN).
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"
#include "expressions/exp_handler.h"
#include "expressions/exp_link.h"
#include "tests/expressions/fake_table.h"

using namespace kelmora;

namespace {

constexpr int kRecords = 1000000;

// Built on the first call, before any timing loop starts, and shared by all four benchmarks; it is
// allocated with new and never deleted, so it lives until exit.
test::FakeTable& Table() {
  static test::FakeTable* t = [] {
    auto* table = new test::FakeTable;
    table->Field("NAME", 'C', 20).Field("CITY", 'C', 12).Field("AMOUNT", 'N', 10, 2).Field("BORN", 'D', 8);
    const char* cities[] = {"Xanadu", "London", "Xenia", "Paris", "Oslo"};
    char buf[32];
    for (int i = 0; i < kRecords; ++i) {
      // AMOUNT is (i*37 % 100000)/100, which gives 0.00..999.99. For example, i=20 gives 740 and
      // so "      7.40".
      std::snprintf(buf, sizeof buf, "%10.2f", (i * 37 % 100000) / 100.0);
      // The city cycles every 5 records, and two of the five names begin with X. BORN cycles over
      // 20,000 day numbers starting at 2440000.
      table->Add({"name" + std::to_string(i), cities[i % 5], buf,
                  TxbDBFDate::DayToText(2440000 + i % 20000)});
    }
    return table;
  }();
  return *t;
}

void BM_ExpressionFilter(benchmark::State& state) {
  auto& t = Table();
  TxbExpUserLink link(&t);
  // The handler is built once, outside the timed loop, so parsing the expression is not measured;
  // only Evaluate is.
  TxbExpHandler h(&link, "CITY = 'X*' .AND. AMOUNT > 500");
  TxbExpValue v;
  for (auto _ : state) {
    int64_t hits = 0;
    for (int r = 1; r <= kRecords; ++r) {
      // Evaluate reads the fields through the link from the current record, so Go must come first.
      t.Go(r);
      h.Evaluate(v);
      // logical counts 1 for each passing record; the sum is consumed so the work cannot be
      // optimized away.
      hits += v.logical;
    }
    benchmark::DoNotOptimize(hits);
  }
  // kIsRate divides the record total by the elapsed time, giving records per second.
  state.counters["records/s"] = benchmark::Counter(double(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_HandLoopFilter(benchmark::State& state) {
  auto& t = Table();
  for (auto _ : state) {
    int64_t hits = 0;
    for (int r = 1; r <= kRecords; ++r) {
      t.Go(r);
      // The field positions are 1-based, in the order of the Field calls: 1 NAME, 2 CITY, 3
      // AMOUNT, 4 BORN.
      std::string city(TrimRight(t.FieldText(2)));  // decoded field
      double amount = t.FieldNumber(3);
      hits += (!city.empty() && city[0] == 'X') && amount > 500;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["records/s"] = benchmark::Counter(double(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ExpressionKey(benchmark::State& state) {
  auto& t = Table();
  TxbExpUserLink link(&t);
  TxbExpHandler h(&link, "UPPER(NAME)+DTOS(BORN)");
  TxbExpValue v;
  for (auto _ : state) {
    size_t total = 0;
    for (int r = 1; r <= kRecords; ++r) {
      t.Go(r);
      h.Evaluate(v);
      total += v.text.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["records/s"] = benchmark::Counter(double(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_HandLoopKey(benchmark::State& state) {
  auto& t = Table();
  // Declared outside the loops so its buffer is reused for every record.
  std::string key;
  for (auto _ : state) {
    size_t total = 0;
    for (int r = 1; r <= kRecords; ++r) {
      t.Go(r);
      std::string_view name = t.FieldText(1);
      int32_t day = t.FieldDate(4);  // decoded field
      key.assign(name);
      // Each byte is upper-cased on its own with AnsiUpper before the date text is appended.
      for (char& c : key) c = static_cast<char>(AnsiUpper(static_cast<unsigned char>(c)));
      key += TxbDBFDate::DayToText(day);
      total += key.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["records/s"] = benchmark::Counter(double(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ExpressionFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandLoopFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpressionKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandLoopKey)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
