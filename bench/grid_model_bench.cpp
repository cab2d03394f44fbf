// The grid over a 10,000,000-record table, as a window shows it: attach the
// open table to the model (the row count), paint the first page of 40 rows
// (every cell's text), jump to the last page, to the middle and to 200
// random pages; with deleted records shown and hidden (every 97th record is
// deleted). The model adds the cell texts and its cache to the data set's
// row access (row_access_bench measures that alone).
//
//   build/bench/grid_model_bench
//
// KELMORA_BENCH_RECORDS overrides the 10,000,000 records. The table is
// written once into KELMORA_BENCH_DIR (default /tmp/kelmora-grid-bench) and
// reused by later runs.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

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

// Every cell of rows [first, first + 40), as a paint asks for them.
size_t PaintPage(const TkmGridModel& model, int first) {
  size_t chars = 0;
  for (int r = first; r < first + 40 && r < model.rowCount(); ++r) {
    chars += model.headerData(r, Qt::Vertical).toString().size();
    for (int c = 0; c < model.columnCount(); ++c) chars += model.data(model.index(r, c)).toString().size();
  }
  return chars;
}

void Run(const std::string& name, bool showDeleted) {
  TxbTable table;
  table.SetDatabaseName(Folder());
  table.SetTableName(name);
  table.SetUseDeleted(showDeleted);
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
  PaintPage(model, model.rowCount() - 40);
  const double last = Ms(start);
  start = Clock::now();
  PaintPage(model, model.rowCount() / 2);
  const double middle = Ms(start);
  std::mt19937 rng(7);
  start = Clock::now();
  for (int i = 0; i < 200; ++i) PaintPage(model, static_cast<int>(rng() % static_cast<unsigned>(model.rowCount())));
  const double random = Ms(start) / 200;
  std::printf("%-15s rows %9d  open %7.1f ms  attach %7.1f ms  first page %6.2f ms  last %6.2f ms  middle %6.2f ms"
              "  random page %6.2f ms\n",
              showDeleted ? "deleted shown" : "deleted hidden", model.rowCount(), open, attach, first, last, middle,
              random);
  model.SetTable(nullptr);
}

}  // namespace

int main() {
  const char* env = std::getenv("KELMORA_BENCH_RECORDS");
  const int records = env ? std::atoi(env) : 10000000;
  const std::string name = BuildTable(records);
  Run(name, true);
  Run(name, false);
  return 0;
}
