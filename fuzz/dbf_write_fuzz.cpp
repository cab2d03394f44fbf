// Writes into arbitrary bytes opened as a table: the input is the table file,
// optionally followed by kMemoMark and the bytes of its memo file. One session
// appends a record with a value in every field, a second one updates record
// 1; each opens the table writable through the handler and closes it again.
//
// After a session that raised an engine error the files must be as they were
// before it; after one that did not, the table must reopen with the record
// count expected and read every record (fields and memos) at least as well
// as before. A crash, hang, sanitizer report, any other exception or a
// failed check is a bug.
//
// The unchanged-after-error check can be turned into a report on stderr
// alone with KELMORA_FUZZ_STRICT_WRITES=0, to look past one finding at the
// next.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "engine/file/errors.h"
#include "engine/handler/fox.h"
#include "engine/table/fox_file.h"
#include "engine/values/dbf_date.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_seeds.h"
#include "tests/support/dbf_image.h"
#include "tests/support/memo_image.h"

using namespace kelmora;

namespace {

constexpr std::string_view kMemoMark = "#MEMO#";
constexpr int kMaxRecordsRead = 2000;

bool StrictWrites() {
  static const bool strict = [] {
    const char* v = std::getenv("KELMORA_FUZZ_STRICT_WRITES");
    return !(v && *v == '0');
  }();
  return strict;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "dbf_write_fuzz: %s\n", what);
  __builtin_trap();
}

struct Files {
  std::string table, dbt, fpt;
  bool operator==(const Files&) const = default;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Paths {
  std::string table, dbt, fpt;
  Files Read() const { return {Slurp(table), Slurp(dbt), Slurp(fpt)}; }
};

// How well the table reads: -1 when it does not open, else the number of
// records whose every field and memo decoded before the first error.
struct Reading {
  int32_t count = -1;
  int clean = -1;
  bool complete = false;  // every record read without an engine error
  std::string error;      // else the error that stopped it
};

Reading ReadAll(const std::string& path) {
  Reading r;
  try {
    TxbFoxFile t(path, true, false, "");
    r.count = t.RecordCount();
    r.clean = 0;
    for (int32_t n = 1; n <= r.count && n <= kMaxRecordsRead; ++n) {
      t.GotoRecord(n);
      t.IsDeleted();
      for (int f = 1; f <= t.FieldCount(); ++f) {
        t.GetText(f);
        t.GetDisplayText(f);
        t.IsNull(f);
        if (t.IsMemoField(f)) t.ReadMemo(f);
      }
      ++r.clean;
    }
    r.complete = true;
  } catch (const ExbTableError& e) {
    r.error = e.what();
  } catch (const ExbTableEncryption& e) {
    r.error = e.what();
  }
  return r;
}

// A value of the field's kind in every field the user can set; memos last,
// as they are the only fields written to disk before the record itself.
void FillRecord(TxbFoxFile& t, int salt) {
  for (int f = 1; f <= t.FieldCount(); ++f) {
    switch (t.IsMemoField(f) ? 'M' : t.FieldType(f)) {
      case 'M':
      case '0': break;  // the null flags belong to the engine
      case 'C':
      case 'V': t.SetText(f, "fuzz" + std::to_string(salt)); break;
      case 'D':
      case 'T':
      case '@': t.SetDate(f, TxbDBFDate::FromYmd(2024, 2, 29)); break;
      case 'L': t.SetLogical(f, salt % 2 == 0); break;
      default: t.SetNumber(f, 12.5 + salt); break;
    }
  }
  for (int f = 1; f <= t.FieldCount(); ++f)
    if (t.IsMemoField(f)) t.WriteMemo(f, std::string(static_cast<size_t>(salt % 7 == 0 ? 700 : 5), 'm'));
}

// One writable session: empty when no engine error was raised, else its message.
template <typename Change>
std::optional<std::string> Session(const std::string& path, Change change) {
  try {
    TxbFox t(path, false, true, "", false);
    ++KelmoraFuzzAccepted();
    change(t);
    t.Flush();
    return std::nullopt;
  } catch (const ExbTableError& e) {
    return e.what();
  } catch (const ExbTableEncryption& e) {
    return e.what();
  }
}

void Check(const Paths& paths, const Files& before, const Reading& readBefore, const std::optional<std::string>& error,
           int32_t expectedCount, const char* what) {
  if (error) {
    const Files after = paths.Read();
    if (after == before) return;
    std::fprintf(stderr, "dbf_write_fuzz: %s raised \"%s\" and changed%s%s%s\n", what, error->c_str(),
                 after.table != before.table ? " the table" : "", after.dbt != before.dbt ? " the .dbt" : "",
                 after.fpt != before.fpt ? " the .fpt" : "");
    if (StrictWrites()) Fail("a write that raised an error changed the files");
    return;
  }
  Reading after = ReadAll(paths.table);
  if (after.count != expectedCount || (readBefore.complete && !after.complete)) {
    std::fprintf(stderr, "dbf_write_fuzz: after the %s: %d records (%d expected), %d read cleanly, then \"%s\"\n",
                 what, after.count, expectedCount, after.clean, after.error.c_str());
    Fail(after.count != expectedCount ? "the record count after a write is not the one expected"
                                      : "a table that read cleanly before a write no longer does");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t mark = input.find(kMemoMark);
  const std::string_view table = input.substr(0, mark);
  const std::string_view memo = mark == std::string_view::npos ? std::string_view() : input.substr(mark + kMemoMark.size());
  Paths paths;
  paths.table = fuzz::WriteFuzzFile("write.dbf", table.data(), table.size());
  // The memo beside the table under both names: the table's version picks one.
  paths.dbt = fuzz::WriteFuzzFile("write.dbt", memo.data(), memo.size());
  paths.fpt = fuzz::WriteFuzzFile("write.fpt", memo.data(), memo.size());

  Files before = paths.Read();
  Reading reading = ReadAll(paths.table);
  std::optional<std::string> error = Session(paths.table, [](TxbFox& t) {
    t.BlankRecord();
    FillRecord(t, 1);
    t.AppendRecord();
  });
  Check(paths, before, reading, error, reading.count + 1, "append");
  if (error) return 0;

  before = paths.Read();
  reading = ReadAll(paths.table);
  error = Session(paths.table, [](TxbFox& t) {
    t.GotoRecord(1);
    FillRecord(t, 7);
    t.WriteRecord(1);
  });
  Check(paths, before, reading, error, reading.count, "update of record 1");
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  using test::DbfImage;
  using test::MemoFormat;
  using test::MemoImage;
  auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
  auto withMemo = [&](const std::vector<uint8_t>& table, const MemoImage& memo) {
    return text(table) + std::string(kMemoMark) + text(memo.Build());
  };
  std::vector<std::string> seeds;
  seeds.push_back(text(DbfImage(0x03)
                           .Field("NAME", 'C', 10).Field("AMOUNT", 'N', 8, 2).Field("BORN", 'D', 8).Field("OK", 'L', 1)
                           .Record({"Alice", "12.50", "19991231", "T"}).Record({"Bob", "x", "20260231", "?"}, true)
                           .Build()));
  {
    MemoImage m(MemoFormat::kDbaseIII);
    m.Memo("hello");
    seeds.push_back(withMemo(DbfImage(0x83).Field("NAME", 'C', 8).Field("NOTES", 'M', 10).Record({"a", "1"}).Build(), m));
  }
  {
    MemoImage m(MemoFormat::kDbaseIV);
    m.Memo("four");
    m.Memo(std::string(1500, 'z'));
    seeds.push_back(withMemo(DbfImage(0x8B).Field("MEMO", 'M', 10).Field("WIDE", 'C', 300).Record({"1", "x"}).Build(), m));
  }
  {
    MemoImage m(MemoFormat::kFpt, 64);
    m.Memo("text");
    seeds.push_back(withMemo(DbfImage(0xF5).Field("M", 'M', 10).Field("N", 'N', 5).Record({"8", "3"}).Build(), m));
  }
  {
    MemoImage m(MemoFormat::kFpt, 64);
    m.Memo("vfp");
    seeds.push_back(withMemo(DbfImage(0x30)
                                 .Field("I", 'I', 4).Field("B", 'B', 8, 2).Field("Y", 'Y', 8, 4).Field("T", 'T', 8)
                                 .Field("M", 'M', 4).Field("_NullFlags", '0', 1, 0, 0x05)
                                 .Flags(0x02).Record({"\x01\0\0\0", "", "", "", "\x08\0\0\0", ""}).Build(),
                             m));
  }
  {
    // A memo shorter than its header block whose next free block is the
    // header itself.
    MemoImage m(MemoFormat::kDbaseIV, 2560);
    m.SetHeaderWord(0);
    std::string memo = text(m.Build());
    memo.resize(1379);
    seeds.push_back(text(DbfImage(0x8B).Field("MEMO", 'M', 10).Record({"1"}).Build()) + std::string(kMemoMark) + memo);
  }
  // An empty table: the appended record becomes record 1.
  seeds.push_back(text(DbfImage(0x03).Field("C", 'C', 3).Build()));
  return seeds;
}
