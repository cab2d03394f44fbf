// The filter build reads records in place from the read-ahead blocks. Its
// bits must be exactly what the expression gives record by record through
// the ordinary moves, whatever the expression and whether the handle
// writes or not.

#include <gtest/gtest.h>

#include <cstring>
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
    if (c.maxRead == kRecords) { EXPECT_GT(read, kRecords / 2); }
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

// A Visual FoxPro table in code page 1252 with a field of every type a
// filter compares: C, N, F, I, B, Y, D, T, L; blank values, deleted
// records, text with accented letters in both cases, trailing blanks and
// NULs, numbers that do not parse.
std::string EveryTypeTable(const TempDir& dir, int records) {
  test::DbfImage img(0x30);
  img.LanguageDriver(0x03)
      .Field("NAME", 'C', 10)
      .Field("AMOUNT", 'N', 9, 2)
      .Field("RATE", 'F', 8, 3)
      .Field("QTY", 'I', 4)
      .Field("DBL", 'B', 8, 2)
      .Field("CASH", 'Y', 8, 4)
      .Field("BORN", 'D', 8)
      .Field("STAMP", 'T', 8)
      .Field("OK", 'L', 1);
  std::mt19937 rng(1213);
  static const char* kNames[] = {"M\xFCller", "M\xDCLLER", "muller", "Berlin", "berlin", "Ber\0lin", "  Bern",
                                 "Bern  ",     "",          "\xE9t\xE9",  "\xC9T\xC9", "Zz"};
  static const char* kNumbers[] = {"500", "500.00", "-500", "", "abc", "0.5", "1234.56", "  -0.00"};
  auto binary = [](const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); };
  for (int i = 0; i < records; ++i) {
    const int32_t qty = static_cast<int32_t>(rng() % 1000) - 500;
    const double dbl = static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 4.0;
    const int64_t cash = static_cast<int64_t>(rng() % 20000001) - 10000000;  // four decimals
    const int32_t stamp[2] = {static_cast<int32_t>(2451545 + rng() % 400), static_cast<int32_t>(rng() % 86400000)};
    char born[9];
    std::snprintf(born, sizeof born, "%04u%02u%02u", 1998 + static_cast<unsigned>(rng() % 4),
                  1 + static_cast<unsigned>(rng() % 12), 1 + static_cast<unsigned>(rng() % 28));
    const bool blank = rng() % 8 == 0;
    std::string name = kNames[rng() % 12];
    if (name == "Ber") name = std::string("Ber\0lin", 7);  // the NUL cuts the literal above short
    img.Record({name, kNumbers[rng() % 8], blank ? "" : kNumbers[rng() % 8], binary(&qty, 4), binary(&dbl, 8),
                binary(&cash, 8), blank ? "" : born, blank ? std::string(8, '\0') : binary(stamp, 8),
                blank ? " " : std::string(1, "TFtf?YN"[rng() % 7])},
               rng() % 9 == 0);
  }
  return dir.Write("every.dbf", img.Build());
}

TEST(FilterScan, EveryFieldTypeAndOptionGivesTheTreesResult) {
  TempDir dir;
  constexpr int kCount = 3000;
  const std::string path = EveryTypeTable(dir, kCount);
  static const char* kExpressions[] = {
      "NAME = 'M\xFCller'",
      "NAME = 'm\xFCller' .OR. NAME = '\xE9t\xE9'",
      "NAME = 'Ber*' .AND. .NOT. OK",
      "NAME = '*rn'",
      "NAME == 'Bern  '",
      "NAME = ''",
      "NAME > 'Bern' .AND. NAME <= 'M\xFCller'",
      "'Berlin' = NAME",
      "AMOUNT > 500 .OR. AMOUNT = -500",
      "AMOUNT = 0",
      "RATE < 0.5 .AND. RATE # 0",
      "QTY >= 100 .AND. QTY < 200",
      "DBL = 12.25 .OR. DBL < -200",
      "CASH > 100 .AND. CASH <= 500.5",
      "BORN = {02/29/2000}",
      "BORN < {01/01/1999} .OR. BORN > {06/30/2001}",
      "BORN = 0",
      "OK",
      ".NOT. OK .AND. .NOT. (NAME = 'Bern' .OR. AMOUNT > 0)",
      "(NAME = 'Berlin' .OR. NAME = 'Bern') .AND. (OK .OR. QTY > 0) .AND. BORN >= {01/01/2000}",
      // Left to the tree, for comparison.
      "STAMP > {01/01/2000}",
      "UPPER(NAME) = 'BERLIN' .AND. AMOUNT > 500",
      "'er' $ NAME .OR. DELETED()",
  };
  for (bool showDeleted : {false, true}) {
    TxbFox t(path, false, false);
    ASSERT_EQ(t.RecordCount(), kCount);
    t.SetShowDeleted(showDeleted);
    for (bool caseInsensitive : {false, true}) {
      for (bool wildcards : {false, true}) {
        for (const char* text : kExpressions) {
          SCOPED_TRACE(std::string(text) + (showDeleted ? ", deleted shown" : ", deleted hidden") +
                       (caseInsensitive ? ", case-insensitive" : "") + (wildcards ? ", wildcards" : ""));
          t.SetFilter(text, caseInsensitive, wildcards);
          t.EnableFilter(false);
          // The marks stand for the deletion flags only when the pass hid deleted records.
          EXPECT_EQ(t.FilterHidesDeleted(), !showDeleted);
          TxbExpHandler reference(&t.ExpLink(), "", false, t.IsOem());
          reference.setCaseInsensitive(caseInsensitive);
          reference.setWildcards(wildcards);
          reference.SetExpression(text);
          TxbExpValue v;
          int mismatches = 0;
          for (int32_t r = 1; r <= kCount; ++r) {
            t.GotoRecord(r);
            reference.Evaluate(v);
            const bool expected = (showDeleted || !t.IsDeleted()) && v.type == TxbExpType::kBoolean && v.logical;
            if (t.FilterBit(r) != expected && ++mismatches <= 3) ADD_FAILURE() << "record " << r;
          }
          EXPECT_EQ(mismatches, 0);
        }
      }
    }
  }
}

TEST(FilterScan, AWriteEndsTheMarksStandingForTheDeletionFlags) {
  TempDir dir;
  const std::string path = EveryTypeTable(dir, 200);
  TxbFox t(path, false, true);
  t.SetShowDeleted(false);
  t.SetFilter("AMOUNT > 0", false, true);
  t.EnableFilter(true);
  EXPECT_TRUE(t.FilterHidesDeleted());
  const uint64_t builds = t.FilterBuilds();
  t.GotoRecord(kGoFirst);
  ASSERT_FALSE(t.IsEof());
  const int32_t r = t.RecNo();
  ASSERT_TRUE(t.FilterBit(r));
  t.DeleteRecord();
  t.WriteRecord(r);
  // The record stays marked (the filter's own result), but the marks no
  // longer leave out every deleted record.
  EXPECT_TRUE(t.FilterBit(r));
  EXPECT_FALSE(t.FilterHidesDeleted());
  t.RefreshFilter();
  EXPECT_TRUE(t.FilterHidesDeleted());
  EXPECT_FALSE(t.FilterBit(r));
  EXPECT_GT(t.FilterBuilds(), builds);
}

}  // namespace
}  // namespace kelmora
