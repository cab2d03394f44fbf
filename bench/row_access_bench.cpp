// Row access of a TxbTable over a 10,000,000-record table, as a grid uses
// it: open and read the first 50 rows; jump to the last row; jump to the
// rows at 10, 50 and 90 % and to 1,000 random rows, reading a page of 50
// rows after each jump. In natural order with deleted records shown, with
// them hidden (about 1 % are deleted), with a 1 %-selective filter, and in
// the order of a CDX tag on a C(30) field. Then a filter over 1,000,000
// records against the engine's plain scan of the same table.
//
//   build/bench/row_access_bench
//
// KELMORA_BENCH_RECORDS overrides the 10,000,000 records. The tables are
// written once into KELMORA_BENCH_DIR (default /tmp/kelmora-row-access-bench)
// and reused by later runs.
//
// Memory: the engine reads files with pread, so the page cache never shows
// in this process's RSS as file-backed pages; RssAnon (heap and stacks) is
// what the data set holds. The figures are RssAnon before the table opens
// and its peak while browsing, sampled after every jump and page.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "engine/table/fox_file.h"
#include "engine/table/table_builder.h"

using namespace kelmora;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

std::string Folder() {
  std::string dir = std::getenv("KELMORA_BENCH_DIR") ? std::getenv("KELMORA_BENCH_DIR")
                                                     : "/tmp/kelmora-row-access-bench";
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

// KiB of a line of /proc/self/status ("RssAnon", "VmRSS", "VmHWM").
int64_t StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size());
  return 0;
}

// rowsN.dbf (Visual FoxPro): NAME C(30) with a production CDX tag NAME,
// QTY N(6) cycling 0..99 (QTY = 7 selects 1 %), every 97th record deleted.
std::string BuildTable(int records, bool withTag) {
  const std::string path = Folder() + "/rows" + std::to_string(records) + ".dbf";
  // Tables marked ".ready" alone came from a maker that wrote one record too
  // many and deleted the wrong ones; they are made again.
  const std::string done = path + ".ready2";
  struct stat st;
  if (::stat(done.c_str(), &st) == 0) return path;
  std::printf("writing %s (once)...\n", path.c_str());
  std::fflush(stdout);
  const auto start = Clock::now();
  {
    TxbDBVFPBuild b(path);
    b.AddField("NAME", 'C', 30, 0);
    b.AddField("QTY", 'N', 6, 0);
    b.Build();
    b.Finish();
  }
  {
    TxbFox t(path, false, true, "", false);
    char name[40];
    for (int i = 0; i < records; ++i) {
      t.BlankRecord();
      std::snprintf(name, sizeof name, "Name %010d", static_cast<int>((int64_t{i} * 7919) % 1000003));
      t.SetText(1, name);
      t.SetNumberByName("QTY", i % 100);
      t.AppendRecord();
      // DeleteRecord marks and writes the current record: before the append
      // there is none, and it would append the buffer once more.
      if (i % 97 == 0) t.DeleteRecord();
    }
    if (withTag) t.CreateIndex("", "NAME", 1, 0, true, "", "NAME");
  }
  std::ofstream(done) << "ok\n";
  std::printf("written in %.1f s\n", Ms(start) / 1000);
  return path;
}

struct Figures {
  double openFirst = 0, last = 0, at10 = 0, at50 = 0, at90 = 0, randomMean = 0, randomP99 = 0, randomMax = 0;
  double ready = 0;
  int64_t rows = 0;
  bool exact = true;
  int64_t peakAnonKb = 0;
};

int64_t g_baseAnonKb = 0;

void Sample(Figures& f) { f.peakAnonKb = std::max(f.peakAnonKb, StatusKb("RssAnon") - g_baseAnonKb); }

// A jump to row and a page of 50 rows from there, in ms.
double JumpAndPage(TxbTable& t, int64_t row, int64_t count) {
  TkmRow out;
  const auto start = Clock::now();
  for (int64_t r = row; r < std::min(count, row + 50); ++r)
    if (!t.ReadRow(r, out)) std::fprintf(stderr, "row %lld not read\n", static_cast<long long>(r));
  return Ms(start);
}

void OpenTable(TxbTable& t, const std::string& path, bool showDeleted) {
  const size_t slash = path.find_last_of('/');
  t.SetDatabaseName(path.substr(0, slash));
  t.SetTableName(path.substr(slash + 1));
  t.SetUseDeleted(showDeleted);
  t.Open();
}

Figures Browse(const std::string& path, bool showDeleted, const char* filter, bool tag) {
  Figures f;
  auto start = Clock::now();
  TxbTable t;
  OpenTable(t, path, showDeleted);
  // Open and the first page (with a filter or hidden records: the visible set is built here).
  TkmRow out;
  int64_t count = t.RowCount();
  for (int64_t r = 0; r < std::min<int64_t>(50, count); ++r) t.ReadRow(r, out);
  f.openFirst = Ms(start);
  start = Clock::now();
  if (filter) {
    t.SetFilter(filter);
    t.SetFiltered(true);
  }
  if (tag) t.SetIndexName("NAME");
  count = t.RowCount();
  f.ready = Ms(start);
  f.rows = count;
  f.exact = t.RowsExact();
  Sample(f);
  start = Clock::now();
  t.ReadRow(count - 1, out);
  f.last = Ms(start);
  f.at10 = JumpAndPage(t, count / 10, count);
  f.at50 = JumpAndPage(t, count / 2, count);
  f.at90 = JumpAndPage(t, count * 9 / 10, count);
  Sample(f);
  std::mt19937_64 rng(42);
  std::vector<double> times;
  for (int i = 0; i < 1000; ++i) {
    times.push_back(JumpAndPage(t, static_cast<int64_t>(rng() % static_cast<uint64_t>(count)), count));
    if (i % 100 == 0) Sample(f);
  }
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double ms : times) sum += ms;
  f.randomMean = sum / 1000;
  f.randomP99 = times[989];
  f.randomMax = times.back();
  Sample(f);
  return f;
}

void Print(const char* label, const Figures& f) {
  std::printf("%-22s rows %9lld%s  ready %8.1f ms  open+50 %7.1f  last %6.2f  10%% %6.2f  50%% %6.2f  90%% %6.2f  "
              "random mean %6.3f p99 %6.2f max %6.2f ms  RssAnon +%lld KiB\n",
              label, static_cast<long long>(f.rows), f.exact ? "" : "~", f.ready, f.openFirst, f.last, f.at10,
              f.at50, f.at90, f.randomMean, f.randomP99, f.randomMax, static_cast<long long>(f.peakAnonKb));
  std::fflush(stdout);
}

// The engine's plain scans of every record (the table file reading ahead,
// and a handler) against a filter built by the data set, rows ready.
void FilterAgainstScan(const std::string& path) {
  double fileScan = 1e300, handlerScan = 1e300, filter = 1e300;
  int64_t seen = 0, passed = 0;
  for (int round = 0; round < 3; ++round) {
    {
      TxbFoxFile t(path, true, false);
      t.SetReadAhead(true);
      const auto start = Clock::now();
      double total = 0;
      for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext)) total += t.GetNumber(2);
      fileScan = std::min(fileScan, Ms(start));
      if (total < 0) std::printf("%f\n", total);
    }
    {
      TxbFox t(path, true, false);
      t.SetShowDeleted(true);
      const auto start = Clock::now();
      seen = 0;
      for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext)) ++seen;
      handlerScan = std::min(handlerScan, Ms(start));
    }
    {
      TxbTable t;
      OpenTable(t, path, true);
      const auto start = Clock::now();
      t.SetFilter("QTY = 7");
      t.SetFiltered(true);
      passed = t.RowCount();
      filter = std::min(filter, Ms(start));
    }
  }
  std::printf("%lld records: file scan %.1f ms, handler scan %.1f ms; filter QTY = 7, rows ready %.1f ms "
              "(%lld rows): %.2fx the file scan, %.2fx the handler scan\n",
              static_cast<long long>(seen), fileScan, handlerScan, filter, static_cast<long long>(passed),
              filter / fileScan, filter / handlerScan);
}

}  // namespace

int main() {
  // KELMORA_BENCH_FILTER_ONLY=1: only the filter against the plain scans (for profiling the filter build).
  if (std::getenv("KELMORA_BENCH_FILTER_ONLY")) {
    FilterAgainstScan(BuildTable(1000000, false));
    return 0;
  }
  const int records = std::getenv("KELMORA_BENCH_RECORDS") ? std::atoi(std::getenv("KELMORA_BENCH_RECORDS")) : 10000000;
  const std::string big = BuildTable(records, true);
  const std::string million = BuildTable(1000000, false);
  g_baseAnonKb = StatusKb("RssAnon");
  std::printf("RssAnon before opening: %lld KiB (VmRSS %lld KiB)\n", static_cast<long long>(g_baseAnonKb),
              static_cast<long long>(StatusKb("VmRSS")));
  Print("natural, deleted shown", Browse(big, true, nullptr, false));
  Print("deleted hidden", Browse(big, false, nullptr, false));
  Print("filter QTY = 7", Browse(big, true, "QTY = 7", false));
  Print("tag NAME", Browse(big, true, nullptr, true));
  std::printf("VmHWM %lld KiB, VmRSS %lld KiB, RssFile %lld KiB at the end\n", static_cast<long long>(StatusKb("VmHWM")),
              static_cast<long long>(StatusKb("VmRSS")), static_cast<long long>(StatusKb("RssFile")));
  FilterAgainstScan(million);
  return 0;
}
