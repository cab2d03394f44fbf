// Find, filter and incremental search on a 1,000,000-record table, as the
// program's commands run them:
//   - a find on NAME, which has a tag: the first match of FindByField;
//   - a find on CITY, which has none (IndexCreate off: a locate), against
//     the engine's plain scan of the table comparing the same field;
//   - the condition filter CITY = 'Berlin' .AND. AMOUNT > 500 applied and
//     its first 40 rows read, against the plain scan evaluating the same
//     condition on every record;
//   - incremental search: one FindKey per keystroke on the NAME tag;
//   - the engine's filter count for the same condition (every record marked
//     through the handler's filter, deleted records hidden), against a
//     plain byte-sum pass over the file read in megabyte blocks.
//
//   build/bench/find_filter_bench
//
// The table is written once into KELMORA_BENCH_DIR (default
// /tmp/kelmora-find-bench) and reused by later runs. Every figure is the
// best of three rounds (warm page cache), in milliseconds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/find_filter.h"
#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "engine/table/fox_file.h"
#include "engine/table/table_builder.h"
#include "engine/values/text_helpers.h"

using namespace kelmora;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecords = 1000000;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

const char* const kCities[] = {"Berlin", "Hamburg", "Munich", "Cologne", "Frankfurt", "Stuttgart", "Leipzig",
                               "Dresden", "Hanover", "Bremen"};
const char* const kStems[] = {"ANDERSON", "BROWN", "CLARK", "DAVIS",  "EVANS",  "GARCIA", "HARRIS", "JOHNSON",
                              "MARTIN",   "MILLER", "MOORE", "SMITH", "TAYLOR", "THOMAS", "WHITE",  "WILSON"};

// ID N(10), NAME C(30), CITY C(20), AMOUNT N(12,2), BORN D, ACTIVE L, NOTE C(60);
// a tag on UPPER(NAME) in the structural CDX. The last record alone lives in Zwickau.
std::string BuildTable() {
  std::string dir = std::getenv("KELMORA_BENCH_DIR") ? std::getenv("KELMORA_BENCH_DIR") : "/tmp/kelmora-find-bench";
  ::mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/find" + std::to_string(kRecords) + ".dbf";
  struct stat st;
  if (::stat((path + ".ready").c_str(), &st) == 0) return path;
  std::printf("writing %s (once)...\n", path.c_str());
  std::fflush(stdout);
  const auto start = Clock::now();
  {
    TxbDBVFPBuild b(path);
    b.AddField("ID", 'N', 10, 0);
    b.AddField("NAME", 'C', 30, 0);
    b.AddField("CITY", 'C', 20, 0);
    b.AddField("AMOUNT", 'N', 12, 2);
    b.AddField("BORN", 'D', 8, 0);
    b.AddField("ACTIVE", 'L', 1, 0);
    b.AddField("NOTE", 'C', 60, 0);
    b.Build();
    b.Finish();
  }
  {
    TxbFox t(path, false, true, "", false);
    char text[64];
    for (int i = 1; i <= kRecords; ++i) {
      const uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
      t.BlankRecord();
      t.SetNumberByName("ID", i);
      std::snprintf(text, sizeof text, "%s %u", kStems[h % 16], h % 100003);
      t.SetTextByName("NAME", text);
      t.SetTextByName("CITY", i == kRecords ? "Zwickau" : kCities[(h >> 8) % 10]);
      t.SetNumberByName("AMOUNT", (h % 100000) / 100.0);
      std::snprintf(text, sizeof text, "%04u%02u%02u", 1940 + h % 60, 1 + (h >> 4) % 12, 1 + (h >> 9) % 28);
      t.SetTextByName("BORN", text);
      t.SetTextByName("ACTIVE", h % 3 ? "T" : "F");
      std::snprintf(text, sizeof text, "note %d", i);
      t.SetTextByName("NOTE", text);
      t.AppendRecord();
    }
    t.CreateIndex("", "NAME", 1, 0, true, "", "UPPER(NAME)");
  }
  std::ofstream(path + ".ready") << "ok\n";
  std::printf("written in %.1f s\n", Ms(start) / 1000);
  return path;
}

// Answers the find dialog with a value; says No to everything else.
struct BenchUi : TxbFindUi {
  std::string value;
  int messages = 0;
  bool AskYesNo(const std::string&) override { return false; }
  std::optional<std::string> InputBox(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  void ShowMessage(const std::string&) override { ++messages; }
  std::string AskFindValue(const std::string&, const std::string&) override { return value; }
  bool AskRange(RangeRequest&) override { return false; }
};

void OpenTable(TxbTable& t, const std::string& path, BenchUi& ui) {
  const size_t slash = path.find_last_of('/');
  t.SetDatabaseName(path.substr(0, slash));
  t.SetTableName(path.substr(slash + 1));
  t.SetFindUi(&ui);
  t.Open();
}

bool SameTextNoCase(std::string_view a, std::string_view prefix) {
  if (a.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

template <typename F>
double Best(F&& f) {
  double best = 1e300;
  for (int round = 0; round < 3; ++round) best = std::min(best, f());
  return best;
}

// A byte-sum over the whole file: what reading it costs at the least.
[[gnu::noinline]] uint64_t ByteSum(const std::string& path) {
  std::vector<unsigned char> buf(1 << 20);
  const int fd = ::open(path.c_str(), O_RDONLY);
  uint64_t sum = 0;
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0)
    for (ssize_t i = 0; i < n; ++i) sum += buf[static_cast<size_t>(i)];
  ::close(fd);
  return sum;
}

// The engine's filter count: the handler marks the records that pass.
[[gnu::noinline]] int64_t FilterCount(const std::string& path, const char* condition) {
  TxbFox t(path, true, false, "", false);
  t.SetShowDeleted(false);
  t.SetFilter(condition, false, true);
  t.EnableFilter(true);
  int64_t n = 0;
  for (int32_t r = 1; r <= t.RecordCount(); ++r) n += t.FilterBit(r);
  return n;
}

}  // namespace

int main() {
  const std::string path = BuildTable();
  BenchUi ui;
  // KELMORA_BENCH_ONLY=find|locate|filter|count|search: one part alone (for profiling).
  const std::string only = std::getenv("KELMORA_BENCH_ONLY") ? std::getenv("KELMORA_BENCH_ONLY") : "";
  auto runs = [&](const char* part) { return only.empty() || only == part; };

  // 1. Find with a tag: 200 names, the median and the worst first match.
  if (runs("find")) {
    TxbTable t;
    OpenTable(t, path, ui);
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
      const uint32_t h = static_cast<uint32_t>(i * 4999 + 7) * 2654435761u;
      ui.value = std::string(kStems[h % 16]) + " " + std::to_string(h % 100003).substr(0, 3);
      const auto start = Clock::now();
      t.FindByField("NAME");
      times.push_back(Ms(start));
    }
    // The first find also makes the tag the table's order.
    const double first = times.front();
    times.erase(times.begin());
    std::sort(times.begin(), times.end());
    const auto over = std::count_if(times.begin(), times.end(), [](double ms) { return ms >= 1; });
    std::printf("find with a tag (NAME): first (tag becomes the order) %.3f ms; then median %.3f ms, p99 %.3f ms, "
                "max %.3f ms, %lld of 199 finds >= 1 ms (target < 1 ms)\n",
                first, times[times.size() / 2], times[times.size() * 99 / 100], times.back(),
                static_cast<long long>(over));
  }

  // 2. Find without a tag: a locate for the one record at the very end.
  if (runs("locate")) {
    const double scan = Best([&] {
      TxbFoxFile f(path, true, false);
      f.SetReadAhead(true);
      const int city = f.FieldNumber("CITY");
      const auto start = Clock::now();
      for (f.GotoRecord(kGoFirst); !f.IsEof(); f.GotoRecord(kGoNext))
        if (SameTextNoCase(f.GetText(city), "zwick")) break;
      return Ms(start);
    });
    const double find = Best([&] {
      TxbTable t;
      OpenTable(t, path, ui);
      ui.value = "zwick";
      const auto start = Clock::now();
      t.FindByField("CITY");
      const double ms = Ms(start);
      if (t.FieldByName("CITY").Text() != "Zwickau") std::printf("  (the find missed)\n");
      return ms;
    });
    std::printf("find without a tag (CITY, last record): %.1f ms; plain scan %.1f ms: %.2fx (target within 3x)\n",
                find, scan, find / scan);
  }

  // 3. The condition filter and its first 40 rows.
  if (runs("filter")) {
    int64_t passing = 0;
    const double scan = Best([&] {
      TxbFoxFile f(path, true, false);
      f.SetReadAhead(true);
      const int city = f.FieldNumber("CITY"), amount = f.FieldNumber("AMOUNT");
      const auto start = Clock::now();
      passing = 0;
      for (f.GotoRecord(kGoFirst); !f.IsEof(); f.GotoRecord(kGoNext))
        if (TrimRight(f.GetText(city)) == "Berlin" && f.GetNumber(amount) > 500) ++passing;
      return Ms(start);
    });
    int64_t rows = 0;
    const double filter = Best([&] {
      TxbTable t;
      OpenTable(t, path, ui);
      const auto start = Clock::now();
      const TkmFilterResult r = ApplyConditionFilter(t, "CITY = 'Berlin' .AND. AMOUNT > 500");
      TkmRow row;
      for (int64_t i = 0; i < 40; ++i) t.ReadRow(i, row);
      const double ms = Ms(start);
      if (r.outcome != TkmFilterOutcome::kApplied) std::printf("  (filter: %s)\n", r.message.c_str());
      rows = t.RowCount();
      return ms;
    });
    std::printf("filter CITY = 'Berlin' .AND. AMOUNT > 500, first 40 rows: %.1f ms (%lld rows); plain scan %.1f ms "
                "(%lld): %.2fx (target within 3x, goal 100 ms)\n",
                filter, static_cast<long long>(rows), scan, static_cast<long long>(passing), filter / scan);
  }

  // 4. The engine's filter count against a byte-sum pass over the file.
  if (runs("count")) {
    uint64_t sum = 0;
    const double bytes = Best([&] {
      const auto start = Clock::now();
      sum = ByteSum(path);
      return Ms(start);
    });
    int64_t n = 0;
    const double count = Best([&] {
      const auto start = Clock::now();
      n = FilterCount(path, "CITY = 'Berlin' .AND. AMOUNT > 500");
      return Ms(start);
    });
    std::printf("filter count CITY = 'Berlin' .AND. AMOUNT > 500: %.1f ms (%lld); byte-sum pass %.1f ms (sum %llu): "
                "%.2fx (goal 1.2x)\n",
                count, static_cast<long long>(n), bytes, static_cast<unsigned long long>(sum), count / bytes);
  }

  // 5. Incremental search: a FindKey per keystroke on the tag.
  if (runs("search")) {
    TxbTable t;
    OpenTable(t, path, ui);
    t.SetIndexName("NAME");
    const std::string typed = "smith 4711";
    double worst = 0, total = 0;
    for (int round = 0; round < 20; ++round) {
      for (size_t n = 1; n <= typed.size(); ++n) {
        const auto start = Clock::now();
        t.FindKey(typed.substr(0, n), false, true);
        const double ms = Ms(start);
        worst = std::max(worst, ms);
        total += ms;
      }
    }
    std::printf("incremental search: %zu keystrokes x 20, mean %.3f ms, worst %.3f ms per keystroke (target < 10 ms)\n",
                typed.size(), total / (20.0 * typed.size()), worst);
  }
  return 0;
}
