// Writing then reading 100,000 memos of 1-4 KB in each memo format, and the
// memo file's size after every memo has been rewritten with a new length.
// Then an export-like pass over a 200,000-record dBase III table where 30%
// of the records carry a memo, next to the same pass that leaves the memos
// out (memo_pass_ratio: the memo pass's time over the other's).
//   build/bench/memo_bench [--benchmark_filter=...]
// Files go to a temporary folder under $TMPDIR.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/table/fox_file.h"
#include "engine/table/memo_file.h"
#include "engine/table/table_builder.h"
#include "tests/support/dbf_image.h"
#include "tests/support/memo_image.h"

using namespace kelmora;

namespace {

constexpr int kMemos = 100000;

// Each memo is 1024 to 4096 bytes long. Its character at i is 'a' + (i * 7 + seed) % 26, so with
// seed 1, position 0 is 'b' and position 1 is 'i'. Seeds 1 and 2 draw their lengths independently,
// so the rewrite pass mostly stores a different length for each memo.
std::vector<std::string> MemoTexts(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> size(1024, 4096);
  std::vector<std::string> texts(kMemos);
  for (auto& t : texts) {
    t.assign(static_cast<size_t>(size(rng)), ' ');
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  }
  return texts;
}

// Builds a table whose only field is the memo NOTES in the given format. It returns just the memo
// file name the builder chose; the .dbf itself is not used afterwards.
std::string NewMemoFile(const test::TempDir& dir, TCreateDbfType type) {
  auto builder = MakeDbfBuilder(type, dir.File("bench.dbf"));
  builder->AddField("NOTES", 'M', 10, 0);
  builder->Build();
  builder->Finish();
  return builder->MemoFileName();
}

void BM_Memos(benchmark::State& state) {
  const auto type = static_cast<TCreateDbfType>(state.range(0));
  // Memo version byte chosen by type: the two dBase types each get their own byte, and every other
  // type gets the third.
  const uint8_t version = type == TCreateDbfType::DbaseIII ? 0x83 : type == TCreateDbfType::DbaseIV ? 0x8B : 0xF5;
  // Static, so both text sets are generated once and every format writes the same memos.
  static const std::vector<std::string> first = MemoTexts(1), second = MemoTexts(2);
  double writeSeconds = 0, readSeconds = 0, rewriteSeconds = 0;
  int64_t sizeAfterWrite = 0, sizeAfterRewrite = 0;
  for (auto _ : state) {
    test::TempDir dir;
    auto memo = OpenMemoFile(nullptr, NewMemoFile(dir, type), version, false, true);
    std::vector<uint32_t> blocks(kMemos);
    auto t0 = std::chrono::steady_clock::now();
    // New memos are written with block 0. The returned block numbers are kept, because reading and
    // rewriting address each memo by its block.
    for (int i = 0; i < kMemos; ++i) blocks[i] = memo->Write(0, first[i]);
    auto t1 = std::chrono::steady_clock::now();
    size_t total = 0;
    for (int i = 0; i < kMemos; ++i) total += memo->Read(blocks[i]).size();
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(total);
    sizeAfterWrite = memo->FileSize();
    // The block returned by the rewrite replaces the stored one, since Write may return a
    // different block when the length changes.
    for (int i = 0; i < kMemos; ++i) blocks[i] = memo->Write(blocks[i], second[i]);
    auto t3 = std::chrono::steady_clock::now();
    sizeAfterRewrite = memo->FileSize();
    // Times accumulate across iterations, and the counters below divide the total memo count by
    // the total time.
    writeSeconds += std::chrono::duration<double>(t1 - t0).count();
    readSeconds += std::chrono::duration<double>(t2 - t1).count();
    rewriteSeconds += std::chrono::duration<double>(t3 - t2).count();
  }
  // With Iterations(1) this is 100,000; a write pass of 0.5 s would then report 200,000 memos per
  // second.
  const double n = static_cast<double>(state.iterations()) * kMemos;
  state.counters["write_memos_per_s"] = n / writeSeconds;
  state.counters["read_memos_per_s"] = n / readSeconds;
  state.counters["rewrite_memos_per_s"] = n / rewriteSeconds;
  // Divided by 1e6, so the sizes are decimal megabytes.
  state.counters["file_MB_after_write"] = static_cast<double>(sizeAfterWrite) / 1e6;
  state.counters["file_MB_after_rewrite"] = static_cast<double>(sizeAfterRewrite) / 1e6;
}

constexpr int kTableRecords = 200000;

// Builds the 200,000-record table once from raw images. Records with i % 10 in 0, 1 or 2 (30 %)
// get a memo of 100 to 1400 'm' bytes, and the memo field holds the block number as text. The
// other records leave the memo field empty. The .dbt shares the table's base name.
struct MemoTable {
  test::TempDir dir;
  std::string path;
  MemoTable() {
    test::DbfImage img(0x83);
    img.Field("ID", 'N', 10).Field("NAME", 'C', 30).Field("CITY", 'C', 20).Field("AMOUNT", 'N', 12, 2)
        .Field("BORN", 'D', 8).Field("ACTIVE", 'L', 1).Field("NOTE", 'C', 60).Field("MEMO", 'M', 10);
    test::MemoImage memos(test::MemoFormat::kDbaseIII);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> size(100, 1400);
    for (int i = 0; i < kTableRecords; ++i) {
      std::string block;
      if (i % 10 < 3) block = std::to_string(memos.Memo(std::string(static_cast<size_t>(size(rng)), 'm')));
      img.Record({std::to_string(i + 1), "Customer number " + std::to_string(i), "Berlin", "12.50", "19800101", "T",
                  "Some note text", block});
    }
    path = dir.File("memos.dbf");
    test::WriteFileBytes(path, img.Build());
    test::WriteFileBytes(dir.File("memos.dbt"), memos.Build());
  }
};

// Every field of every record as text, and each memo's text when withMemos.
double ExportPass(const std::string& path, bool withMemos, size_t& bytes) {
  auto t0 = std::chrono::steady_clock::now();
  TxbFoxFile t(path, true, false);
  t.SetReadAhead(true);
  for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext)) {
    // Fields 1 to 7 are every field except MEMO; field 8 is read only in the memo pass. Summing
    // the sizes into bytes keeps the reads from being optimized away.
    for (int f = 1; f <= 7; ++f) bytes += t.GetText(f).size();
    if (withMemos) bytes += t.ReadMemo(8).size();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ExportMemoTable(benchmark::State& state) {
  // Static, so the table is written once and reused by every iteration.
  static const MemoTable table;
  double with = 0, without = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    without += ExportPass(table.path, false, bytes);
    with += ExportPass(table.path, true, bytes);
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["with_memos_ms"] = with * 1e3 / static_cast<double>(state.iterations());
  state.counters["without_memos_ms"] = without * 1e3 / static_cast<double>(state.iterations());
  // For example, 300 ms with memos against 200 ms without gives 1.5.
  state.counters["memo_pass_ratio"] = with / without;
}

}  // namespace

BENCHMARK(BM_ExportMemoTable)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memos)
    ->ArgName("format")  // 0 dBase III DBT, 1 dBase IV DBT, 2 FoxPro FPT
    ->Arg(static_cast<int>(TCreateDbfType::DbaseIII))
    ->Arg(static_cast<int>(TCreateDbfType::DbaseIV))
    ->Arg(static_cast<int>(TCreateDbfType::FoxPro2))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
