// The filter build reads records in place from the read-ahead blocks. Its
// bits must be exactly what the expression gives record by record through
// the ordinary moves, whatever the expression and whether the handle
// writes or not.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/handler/fox.h"
#include "engine/handler/table_resolver.h"
#include "engine/table/table_builder.h"
#include "expressions/exp_handler.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

constexpr int kRecords = 20000;

// NAME C(12), QTY N(6), AMT N(10,2), DAY D, OK L; about one field in ten
// blank and one record in thirty deleted.
std::string RandomTable(const TempDir& dir) {
  const std::string path = dir.File("scan.dbf");
  {
    TxbDBFoxBuild b(path);
    b.AddField("NAME", 'C', 12, 0);
    b.AddField("QTY", 'N', 6, 0);
    b.AddField("AMT", 'N', 10, 2);
    b.AddField("DAY", 'D', 8, 0);
    b.AddField("OK", 'L', 1, 0);
    b.Build();
    b.Finish();
  }
  TxbFox t(path, false, true, "", false);
  std::mt19937 rng(20261213);
  static const char* kNames[] = {"anna", "Bob", "carl", "Dora", "eve", "Fritz", "gina", "Hal"};
  const auto blank = [&rng] { return rng() % 10 == 0; };
  for (int i = 0; i < kRecords; ++i) {
    t.BlankRecord();
    if (!blank()) t.SetTextByName("NAME", std::string(kNames[rng() % 8]) + std::to_string(rng() % 20));
    if (!blank()) t.SetNumberByName("QTY", static_cast<double>(rng() % 200) - 50);
    if (!blank()) t.SetNumberByName("AMT", static_cast<double>(static_cast<int>(rng() % 40001) - 20000) / 4.0);
    if (!blank()) t.SetDateByName("DAY", 2451545 + static_cast<int32_t>(rng() % 800));
    if (!blank()) t.SetLogicalByName("OK", rng() % 2 == 0);
    if (rng() % 30 == 0) t.DeleteRecord();
    t.AppendRecord();
  }
  return path;
}

TEST(FilterScan, BitsMatchRecordByRecordEvaluation) {
  TempDir dir;
  const std::string path = RandomTable(dir);
  static const char* kExpressions[] = {
      "QTY = 7",
      "QTY < 0",
      "AMT > 1000.25",
      "QTY >= 10 .AND. QTY <= 40",
      "AMT > -100 .AND. AMT < 100 .OR. QTY = 0",
      "NAME = \"anna1\"",
      "NAME = \"Bob1 \"",
      "\"ri\" $ NAME",
      "DAY = {01/15/2000}",
      "DAY > {06/01/2001} .AND. .NOT. OK",
      "EMPTY(DAY)",
      "EMPTY(NAME) .OR. EMPTY(QTY)",
      "OK",
      ".NOT. OK .AND. QTY > 0",
      "DELETED()",
      "RECNO() % 7 = 3",
      ".F.",
      // Bounded by the record number: only the records in the bounds are read.
      "RECNO() = 77",
      "RECNO() > 19990",
      "RECNO() >= 100 .AND. RECNO() <= 160 .AND. QTY > 0",
      "(RECNO() < 5)",
      "300 > RECNO() .AND. (OK .AND. 250 <= RECNO())",
      "RECNO() == 1",
      "RECNO() = 77 .OR. QTY = 7",
      // ... and selecting nothing.
      "RECNO() = 7.5",
      "RECNO() = 20001",
      "RECNO() > 5 .AND. RECNO() < 3",
  };
  auto selectsNothing = [](const std::string& text) {
    return text == ".F." || text == "RECNO() = 7.5" || text == "RECNO() = 20001" ||
           text == "RECNO() > 5 .AND. RECNO() < 3";
  };
  for (bool writable : {false, true}) {
    for (bool showDeleted : {true, false}) {
      TxbFox t(path, false, writable);
      t.SetShowDeleted(showDeleted);
      t.GotoRecord(123);
      for (const char* text : kExpressions) {
        SCOPED_TRACE(std::string(text) + (writable ? ", writable" : ", read-only") +
                     (showDeleted ? ", deleted shown" : ", deleted hidden"));
        t.SetFilter(text, false, true);
        t.EnableFilter(false);
        EXPECT_EQ(t.RecNo(), 123);  // the build leaves the position where it was
        TxbExpHandler reference(&t.ExpLink(), text, false, t.IsOem());
        TxbExpValue v;
        int mismatches = 0, passed = 0;
        for (int32_t r = 1; r <= kRecords; ++r) {
          t.GotoRecord(r);
          reference.Evaluate(v);
          const bool expected = (showDeleted || !t.IsDeleted()) && v.type == TxbExpType::kBoolean && v.logical;
          passed += expected;
          if (t.FilterBit(r) != expected && ++mismatches <= 3) ADD_FAILURE() << "record " << r;
        }
        EXPECT_EQ(mismatches, 0);
        // Every case but .F. selects something (DELETED() only while deleted records show).
        if (!selectsNothing(text) && (showDeleted || std::string(text) != "DELETED()")) {
          EXPECT_GT(passed, 0);
        }
        t.GotoRecord(123);
      }
    }
  }
}

TEST(FilterScan, RecordNumberBoundsReadOnlyTheirRecords) {
  TempDir dir;
  const std::string path = RandomTable(dir);
  TxbFox t(path, false, false);
  const struct {
    const char* text;
    int64_t maxRead;  // records the build may evaluate
  } kCases[] = {
      {"RECNO() = 77", 3},
      {"RECNO() >= 100 .AND. RECNO() <= 160 .AND. QTY > 0", 63},
      {"RECNO() > 19990", 11},
      {"RECNO() > 5 .AND. RECNO() < 3", 0},
      {"RECNO() = 77 .OR. QTY = 7", kRecords},  // not bounded: every record
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    int64_t read = 0;
    t.SetProgressCallback([&](TxbProgressStage s, int64_t done, int64_t) {
      if (s == TxbProgressStage::kFilter) read = std::max(read, done);
    });
    t.SetFilter(c.text, false, true);
    t.SetProgressCallback(nullptr);
    EXPECT_LE(read, c.maxRead);
    if (c.maxRead == kRecords) EXPECT_GT(read, kRecords / 2);
  }
}

TEST(FilterScan, WritesAfterTheBuildUseTheRecordsOwnBytes) {
  // The pass reads in place and keeps no saved copy; afterwards the current
  // record is the handle's own again and a write changes only that record.
  TempDir dir;
  const std::string path = RandomTable(dir);
  std::string otherBefore;
  {
    TxbFox t(path, false, true);
    t.GotoRecord(kRecords - 1);
    otherBefore = t.GetText(1);
    t.GotoRecord(50);
    t.SetFilter("QTY > 1000", false, true);
    t.EnableFilter(false);
    ASSERT_EQ(t.RecNo(), 50);
    t.SetTextByName("NAME", "changed");
    t.SetNumberByName("QTY", 1234);
    t.WriteRecord(50);
    EXPECT_TRUE(t.FilterBit(50));
    EXPECT_FALSE(t.FilterBit(kRecords));
  }
  TxbFox t(path, false, false);
  t.GotoRecord(50);
  EXPECT_EQ(t.GetText(1), "changed     ");
  EXPECT_EQ(t.GetNumberByName("QTY"), 1234);
  t.GotoRecord(kRecords - 1);
  EXPECT_EQ(t.GetText(1), otherBefore);
}

}  // namespace
}  // namespace kelmora
