// Import of a CSV file of 1,000,000 rows (as the CSV export writes it:
// UTF-16 with a SCHEMA.INI section typing its five columns C, N, N, D, L)
// back into an empty table of the same fields: the time to read the file
// into the import source, the time of the row transfer, and records per
// second overall (one reading of the file and the transfer).
//
//   build/bench/import_bench
//
// KELMORA_BENCH_RECORDS overrides the 1,000,000 rows. Files go to
// KELMORA_BENCH_DIR (default /tmp/kelmora-import-bench); the CSV file is
// written once and reused, the table is made anew on every run.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dataset/xb_table.h"
#include "engine/table/table_builder.h"
#include "engine/values/dbf_date.h"
#include "exchange/import_source.h"

using namespace kelmora;

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

void AppendUtf16(std::string& out, const std::string& ascii) {
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
}

void WriteCsv(const std::string& path, int64_t rows) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string chunk = "\xFF\xFE";
  AppendUtf16(chunk, "\"NAME\",\"QTY\",\"PRICE\",\"BORN\",\"OK\"\r\n");
  char line[160];
  for (int64_t i = 0; i < rows; ++i) {
    int y = 0, m = 0, d = 0;
    TxbDBFDate::DecodeDay(TxbDBFDate::FromYmd(1950, 1, 1) + static_cast<int32_t>(i % 25000), y, m, d);
    std::snprintf(line, sizeof line, "\"Customer %07lld\",%lld,%lld.%02lld,%02d/%02d/%04d,%d\r\n",
                  static_cast<long long>(i), static_cast<long long>(i % 100000), static_cast<long long>(i % 9999),
                  static_cast<long long>(i % 100), m, d, y, static_cast<int>(i % 2));
    AppendUtf16(chunk, line);
    if (chunk.size() > (1 << 20)) {
      out << chunk;
      chunk.clear();
    }
  }
  out << chunk;
  std::ofstream(std::filesystem::path(path).parent_path() / "SCHEMA.INI", std::ios::binary | std::ios::trunc)
      << "[customers.csv]\r\nColNameHeader=True\r\nCharacterSet=Unicode\r\nFormat=CSVDelimited\r\nDecimalSymbol=.\r\n"
         "MaxScanRows=64\r\nCol1=NAME Text Width 20\r\nCol2=QTY Double\r\nCol3=PRICE Double\r\nCol4=BORN Date\r\n"
         "Col5=OK Bit\r\n";
}

}  // namespace

int main() {
  const int64_t rows = std::getenv("KELMORA_BENCH_RECORDS") ? std::atoll(std::getenv("KELMORA_BENCH_RECORDS")) : 1000000;
  const std::string dir = std::getenv("KELMORA_BENCH_DIR") ? std::getenv("KELMORA_BENCH_DIR") : "/tmp/kelmora-import-bench";
  std::filesystem::create_directories(dir);
  const std::string csv = dir + "/customers.csv";
  const std::string stamp = dir + "/customers.rows";
  std::string written;
  std::ifstream(stamp) >> written;
  if (written != std::to_string(rows)) {
    const auto t = Clock::now();
    WriteCsv(csv, rows);
    std::ofstream(stamp) << rows;
    std::printf("wrote %s (%lld rows) in %.2f s\n", csv.c_str(), static_cast<long long>(rows), Seconds(t));
  }

  const std::string table = dir + "/copy.dbf";
  std::filesystem::remove(table);
  {
    auto b = MakeDbfBuilder(TCreateDbfType::FoxPro2, table);
    b->AddField("NAME", 'C', 20, 0);
    b->AddField("QTY", 'N', 10, 0);
    b->AddField("PRICE", 'N', 12, 2);
    b->AddField("BORN", 'D', 8, 0);
    b->AddField("OK", 'L', 1, 0);
    b->Build();
    b->Finish();
  }
  TxbTable target;
  target.SetDatabaseName(dir);
  target.SetTableName("copy.dbf");
  target.SetQuiet(true);
  target.Open();

  const auto start = Clock::now();
  // Reading alone, then the whole import as the menu runs it (reading again).
  {
    auto source = OpenImportSource(TkmImportKind::kCsv, csv);
  }
  const double read = Seconds(start);
  const auto transferStart = Clock::now();
  const TkmImportResult result = RunImport(TkmImportKind::kCsv, csv, target);
  const TkmTransferReport& report = result.report;
  const double transfer = Seconds(transferStart) - read;
  const double total = Seconds(transferStart);
  std::printf("rows posted %lld, refused %lld (%s)\n", static_cast<long long>(report.rowsPosted),
              static_cast<long long>(report.rowsRefused), report.EndText().c_str());
  std::printf("read file:  %8.2f s\n", read);
  std::printf("transfer:   %8.2f s  (%.0f records/s)\n", transfer, static_cast<double>(report.rowsPosted) / transfer);
  std::printf("overall:    %8.2f s  (%.0f records/s)\n", total, static_cast<double>(report.rowsPosted) / total);
  return report.rowsPosted == rows ? 0 : 1;
}
