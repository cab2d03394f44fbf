// The grid over a 10,000,000-record table, as a window shows it: attach the
// open table to the model (the row count), paint the first page of 40 rows
// (every cell's text), jump to the last page, to the middle and to 200
// random pages (latency per jump: p50, p95, max), then scroll page by page
// from the top for 100,000 rows (rows per second). In natural order and in
// the order of NTX tags on NAME and on ID, each with deleted records shown
// and hidden (every 97th record is deleted). The model adds the cell texts
// and its cache to the data set's row access (row_access_bench measures
// that alone). After every run the process's VmRSS, its parts RssAnon and
// RssFile, and VmHWM are printed with the sizes of the table and index
// files on disk.
//
//   build/bench/grid_model_bench
//
// KELMORA_BENCH_RECORDS overrides the 10,000,000 records. The table and its
// two index files (gridN_name.ntx, gridN_id.ntx, listed in gridN._Id so the
// program attaches them too) are written once into KELMORA_BENCH_DIR
// (default /tmp/kelmora-grid-bench) and reused by later runs.
//
// Memory: RssAnon is the program, its heap and the caches of the model and
// the data set. Records and index pages read one at a time come from
// mappings of files of up to 256 MB (on a local file system), so the pages
// of the system's file cache that a run has touched in such files count in
// RssFile: memory the system holds for the files anyway and takes back
// when it needs it. The files of ten million records are larger and are
// read as before.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/grid_model.h"
#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "engine/table/table_builder.h"
#include "engine/values/dbf_date.h"

using namespace kelmora;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

std::string Folder() {
  const char* env = std::getenv("KELMORA_BENCH_DIR");
  std::string dir = env ? env : "/tmp/kelmora-grid-bench";
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

// gridN.dbf (dBase III): ID N(10), NAME C(30), AMOUNT N(12,2), BORN D, OK L.
std::string BuildTable(int records) {
  const std::string name = "grid" + std::to_string(records) + ".dbf";
  const std::string path = Folder() + "/" + name;
  const std::string done = path + ".ready";
  struct stat st;
  if (::stat(done.c_str(), &st) == 0) return name;
  std::printf("writing %s (once)...\n", path.c_str());
  std::fflush(stdout);
  {
    std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(TCreateDbfType::DbaseIII, path);
    b->AddField("ID", 'N', 10, 0);
    b->AddField("NAME", 'C', 30, 0);
    b->AddField("AMOUNT", 'N', 12, 2);
    b->AddField("BORN", 'D', 8, 0);
    b->AddField("OK", 'L', 1, 0);
    b->Build();
    b->Finish();
  }
  TxbFox t(path, false, true, "", false);
  for (int i = 1; i <= records; ++i) {
    t.BlankRecord();
    t.SetNumber(1, i);
    t.SetText(2, "Name " + std::to_string(i % 100003));
    t.SetNumber(3, (i % 100000) / 100.0);
    t.SetDate(4, TxbDBFDate::FromYmd(1940 + i % 60, 1 + i % 12, 1 + i % 28));
    t.SetLogical(5, i % 2 == 0);
    t.AppendRecord();
    if (i % 97 == 0) t.DeleteRecord();  // the record just appended
  }
  std::fclose(std::fopen(done.c_str(), "w"));
  return name;
}

std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

// An NTX file per tag beside the table, built once: gridN_name.ntx on NAME
// and gridN_id.ntx on ID; their tags are named after the files. The list
// gridN._Id names them for a program that opens the table.
void BuildIndexes(const std::string& name) {
  const std::string path = Folder() + "/" + name;
  const std::string done = path + ".ntx.ready";
  struct stat st;
  if (::stat(done.c_str(), &st) == 0) return;
  std::printf("indexing %s on NAME and ID (once)...\n", path.c_str());
  std::fflush(stdout);
  {
    TxbFox t(path, false, true, "", false);
    t.CreateIndex(Stem(name) + "_name.ntx", "", 1, 0, true, "", "NAME");
    t.CreateIndex(Stem(name) + "_id.ntx", "", 1, 0, true, "", "ID");
  }
  std::ofstream(Folder() + "/" + Stem(name) + "._Id") << Stem(name) << "_name.ntx\r\n" << Stem(name) << "_id.ntx\r\n";
  std::fclose(std::fopen(done.c_str(), "w"));
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// KiB of a line of /proc/self/status ("VmRSS", "VmHWM", "RssAnon").
long long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size());
  return 0;
}

double FileMb(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / (1024.0 * 1024.0) : 0;
}

// Every cell of rows [first, first + 40), as a paint asks for them.
size_t PaintPage(const TkmGridModel& model, int first) {
  size_t chars = 0;
  for (int r = first; r < first + 40 && r < model.rowCount(); ++r) {
    chars += model.headerData(r, Qt::Vertical).toString().size();
    for (int c = 0; c < model.columnCount(); ++c) chars += model.data(model.index(r, c)).toString().size();
  }
  return chars;
}

// Rows [first, first + 40) of the table, moving the model's window there
// first as the grid does when it scrolls.
size_t PaintTableRows(TkmGridModel& model, int64_t first) {
  first = std::clamp<int64_t>(first, 0, std::max<int64_t>(model.TotalRows() - 40, 0));
  if (model.ModelRow(first) < 0 || model.ModelRow(std::min(first + 39, model.TotalRows() - 1)) < 0)
    model.MoveWindow(first - model.WindowRows() / 2);
  return PaintPage(model, model.ModelRow(first));
}

double Percentile(std::vector<double> ms, double p) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<size_t>(p * static_cast<double>(ms.size())))];
}

// tag: "" for record number order, else the stem of its NTX file.
void Run(const std::string& name, const std::string& tag, bool showDeleted) {
  TxbTable table;
  table.SetDatabaseName(Folder());
  table.SetTableName(name);
  table.SetUseDeleted(showDeleted);
  if (!tag.empty()) {
    table.SetIndexFiles({tag + ".ntx"});
    table.SetIndexName(Upper(tag));
  }
  auto start = Clock::now();
  table.Open();
  const double open = Ms(start);
  TkmGridModel model;
  start = Clock::now();
  model.SetTable(&table);
  const double attach = Ms(start);
  start = Clock::now();
  PaintPage(model, 0);
  const double first = Ms(start);
  start = Clock::now();
  PaintTableRows(model, model.TotalRows() - 40);
  const double last = Ms(start);
  start = Clock::now();
  PaintTableRows(model, model.TotalRows() / 2);
  const double middle = Ms(start);
  std::mt19937 rng(7);
  std::vector<double> jumps;
  for (int i = 0; i < 200; ++i) {
    start = Clock::now();
    PaintTableRows(model, static_cast<int64_t>(rng() % static_cast<uint64_t>(model.TotalRows())));
    jumps.push_back(Ms(start));
  }
  // A scroll from the top, one page of 40 rows after the other.
  constexpr int kScrollRows = 100000;
  start = Clock::now();
  for (int64_t r = 0; r < kScrollRows && r < model.TotalRows(); r += 40) PaintTableRows(model, r);
  const double rowsPerSecond = static_cast<double>(std::min<int64_t>(kScrollRows, model.TotalRows())) / (Ms(start) / 1000);
  std::printf("%-10s %-14s rows %9lld  open %6.1f  attach %6.1f  first page %5.2f  last %5.2f  middle %5.2f  "
              "jump p50 %5.2f p95 %5.2f max %5.2f ms  scroll %8.0f rows/s  VmRSS %lld KiB (anon %lld, file %lld) VmHWM %lld KiB\n",
              tag.empty() ? "natural" : ("tag " + Upper(tag.substr(tag.rfind('_') + 1))).c_str(),
              showDeleted ? "deleted shown" : "deleted hidden", static_cast<long long>(model.TotalRows()), open, attach, first, last, middle,
              Percentile(jumps, 0.5), Percentile(jumps, 0.95), Percentile(jumps, 1.0), rowsPerSecond,
              StatusKb("VmRSS"), StatusKb("RssAnon"), StatusKb("RssFile"), StatusKb("VmHWM"));
  std::fflush(stdout);
  model.SetTable(nullptr);
}

}  // namespace

int main() {
  const char* env = std::getenv("KELMORA_BENCH_RECORDS");
  const int records = env ? std::atoi(env) : 10000000;
  const std::string name = BuildTable(records);
  BuildIndexes(name);
  const std::string stem = Stem(name);
  std::printf("%s: %.1f MB on disk, %s_name.ntx %.1f MB, %s_id.ntx %.1f MB; VmRSS before opening %lld KiB\n",
              name.c_str(), FileMb(Folder() + "/" + name), stem.c_str(), FileMb(Folder() + "/" + stem + "_name.ntx"),
              stem.c_str(), FileMb(Folder() + "/" + stem + "_id.ntx"), StatusKb("VmRSS"));
  for (const std::string& tag : {std::string(), stem + "_name", stem + "_id"}) {
    Run(name, tag, true);
    Run(name, tag, false);
  }
  std::printf("at the end: VmRSS %lld KiB, VmHWM %lld KiB, RssAnon %lld KiB\n", StatusKb("VmRSS"), StatusKb("VmHWM"),
              StatusKb("RssAnon"));
  return 0;
}
