// Export of a 1,000,000-record dBase III table (ID N(10), NAME C(30), CITY
// C(20), AMOUNT N(12,2), BORN D, ACTIVE L, NOTE C(60)) through the same core
// as `kelmora-cli export`: CSV (UTF-8, the command line's default), CSV in
// UTF-16, TAB, HTML and simple XML; each the best of a few runs, against a
// plain copy of the table file. Memory: VmHWM (peak resident set) after all
// exports, which stays flat in table size because rows stream through a
// fixed buffer.
//
//   build/bench/export_bench
//
// KELMORA_BENCH_RECORDS overrides the 1,000,000 records, KELMORA_BENCH_ONLY=CSV runs
// only the cases whose name begins so; the table is
// written once into KELMORA_BENCH_DIR (default /tmp/kelmora-export-bench).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "engine/table/table_builder.h"
#include "exchange/exporter.h"

using namespace kelmora;

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// Processor time of this process so far (user, system), in ms: on a shared
// machine the wall clock also counts the time others held the processors.
std::pair<double, double> CpuMs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return {ms(u.ru_utime), ms(u.ru_stime)};
}

std::string Folder() {
  std::string dir = std::getenv("KELMORA_BENCH_DIR") ? std::getenv("KELMORA_BENCH_DIR") : "/tmp/kelmora-export-bench";
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

int64_t StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size());
  return 0;
}

std::string BuildTable(int records) {
  const std::string path = Folder() + "/people" + std::to_string(records) + ".dbf";
  const std::string done = path + ".ready";
  struct stat st;
  if (::stat(done.c_str(), &st) == 0) return path;
  std::printf("writing %s (once)...\n", path.c_str());
  std::fflush(stdout);
  const auto start = Clock::now();
  {
    std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(TCreateDbfType::DbaseIII, path);
    b->AddField("ID", 'N', 10, 0);
    b->AddField("NAME", 'C', 30, 0);
    b->AddField("CITY", 'C', 20, 0);
    b->AddField("AMOUNT", 'N', 12, 2);
    b->AddField("BORN", 'D', 8, 0);
    b->AddField("ACTIVE", 'L', 1, 0);
    b->AddField("NOTE", 'C', 60, 0);
    b->Build();
    b->Finish();
  }
  {
    static const char* kCities[] = {"Springfield", "Riverside", "Fairview", "Madison", "Georgetown", "Salem"};
    TxbFox t(path, false, true, "", false);
    char text[80];
    for (int i = 0; i < records; ++i) {
      t.BlankRecord();
      t.SetNumber(1, i + 1);
      std::snprintf(text, sizeof text, "Person %d of the list", i * 7919 % 1000003);
      t.SetText(2, text);
      t.SetText(3, kCities[i % 6]);
      t.SetNumber(4, (i % 100000) / 100.0 - 250);
      std::snprintf(text, sizeof text, "%04d%02d%02d", 1940 + i % 60, 1 + i % 12, 1 + i % 28);
      t.SetText(5, text);
      t.SetText(6, i % 3 ? "T" : "F");
      std::snprintf(text, sizeof text, "Note for record %d, with a comma", i);
      t.SetText(7, text);
      t.AppendRecord();
    }
  }
  std::ofstream(done) << "ok\n";
  std::printf("written in %.1f s\n", Ms(start) / 1000);
  return path;
}

double CopyFile(const std::string& from, const std::string& to) {
  const auto start = Clock::now();
  const int in = ::open(from.c_str(), O_RDONLY);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> buf(1 << 20);
  for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
    if (::write(out, buf.data(), static_cast<size_t>(n)) != n) break;
  ::close(in);
  ::close(out);
  return Ms(start);
}

}  // namespace

int main() {
  const int records = std::getenv("KELMORA_BENCH_RECORDS") ? std::atoi(std::getenv("KELMORA_BENCH_RECORDS")) : 1000000;
  const std::string path = BuildTable(records);
  const std::string out = Folder() + "/out";
  double copy = 1e9;
  for (int i = 0; i < 3; ++i) copy = std::min(copy, CopyFile(path, out + ".copy"));
  std::printf("plain copy of the table file: %.0f ms\n", copy);

  struct Case {
    const char* name;
    TExportFormat format;
    TExportEncoding encoding;
  } cases[] = {
      {"CSV (UTF-8)", TExportFormat::kCsv, TExportEncoding::kUtf8},
      {"CSV (UTF-16)", TExportFormat::kCsv, TExportEncoding::kUtf16Le},
      {"TAB (UTF-8)", TExportFormat::kTab, TExportEncoding::kUtf8},
      {"HTML (UTF-8)", TExportFormat::kHtml, TExportEncoding::kUtf8},
      {"XML (simple)", TExportFormat::kXml, TExportEncoding::kUtf8},
  };
  const size_t slash = path.find_last_of('/');
  const char* only = std::getenv("KELMORA_BENCH_ONLY");  // "CSV" runs the cases whose name begins so
  for (const Case& c : cases) {
    if (only != nullptr && std::string(c.name).rfind(only, 0) != 0) continue;
    double best = 1e9, bestUser = 0, bestSys = 0;
    int64_t rows = 0;
    for (int i = 0; i < 3; ++i) {
      TxbTable t;
      t.SetDatabaseName(path.substr(0, slash + 1));
      t.SetTableName(path.substr(slash + 1));
      t.SetReadOnly(true);
      t.SetUseDeleted(true);
      t.Open();
      TExportRequest rq;
      rq.format = c.format;
      rq.fileName = out + DefaultExtension(c.format);
      rq.settings.encoding = c.encoding;
      rq.settings.shortDateFormat = "yyyy-mm-dd";
      rq.writeSchemaIni = false;
      const auto start = Clock::now();
      const auto cpu = CpuMs();
      rows = ExportDataSet(&t, rq).rows;
      const double wall = Ms(start);
      if (wall < best) {
        best = wall;
        bestUser = CpuMs().first - cpu.first;
        bestSys = CpuMs().second - cpu.second;
      }
    }
    struct stat st {};
    ::stat((out + DefaultExtension(c.format)).c_str(), &st);
    std::printf("%-14s %8lld rows  %5.0f ms (user %4.0f, system %4.0f)  %6.1f MB written\n", c.name,
                static_cast<long long>(rows), best, bestUser, bestSys, static_cast<double>(st.st_size) / 1e6);
  }
  std::printf("VmHWM %lld kB\n", static_cast<long long>(StatusKb("VmHWM")));
  return 0;
}
