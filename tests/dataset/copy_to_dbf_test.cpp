// TxbCopyToDBF: the structure a copy derives (a table's own descriptors, the
// mapping by field class, cleaned names, measured numeric widths), the
// values it carries over (leading blanks, zeros, empty dates, date-times),
// selected rows, cancel and failure, and TxbTableCreate opening what it made.
#include "dataset/copy_to_dbf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset/mem_data_set.h"
#include "dataset/xb_table.h"
#include "engine/file/progress.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "tests/dataset/field_defs.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;
using C = TkmFieldClass;

// Each case gives a source field's display width and the texts its records show, and expects the N
// field's width and decimals. The most decimal places among the texts set the decimals, so the
// first case gets 2 from "12.25". With no texts the result is the default N20,2 whatever the
// display width.
TEST(CopyToDbfShapes, NumericWidthFromDisplayTexts) {
  struct Case {
    int displayWidth;
    std::vector<std::string> texts;
    int width, decimals;
  } cases[] = {
      {10, {"1.5", "12.25", "100"}, 14, 2},
      {10, {}, 20, 2},             // no records
      {10, {"100", "7"}, 11, 0},   // whole numbers: one place more
      {18, {"1.5"}, 20, 1},        // never wider than 20
      {3, {"3,75"}, 7, 2},         // a decimal comma counts as the point
      {1, {"0.123456789"}, 5, 2},  // more decimals than width: width - 3
      {0, {"0.123456"}, 4, 0},     // ... and none below 5
  };
  for (const auto& c : cases) {
    // MeasureNumericTexts is a free function, so the width rules are checked here without opening
    // any table.
    const TxbNumericShape s = MeasureNumericTexts(c.displayWidth, c.texts);
    // The streamed display width and text count tell which case failed, since the cases have no
    // names.
    EXPECT_EQ(s.width, c.width) << c.displayWidth << " " << c.texts.size();
    EXPECT_EQ(s.decimals, c.decimals) << c.displayWidth << " " << c.texts.size();
  }
}

// Cleaning drops characters outside the name alphabet, upper-cases letters and cuts the result to
// ten characters. A name left empty becomes "Field" plus its position, so "(*)" at position 3
// gives Field3. "--" survives, so a hyphen counts as a name character.
TEST(CopyToDbfShapes, FieldNamesCleaned) {
  struct Case {
    const char* name;
    int position;
    const char* cleaned;
  } cases[] = {
      {"FIRST_NAME", 0, "FIRSTNAME"},
      {"2nd total", 1, "2NDTOTAL"},
      {"%%--%%", 2, "--"},
      {"(*)", 3, "Field3"},
      {"", 7, "Field7"},
      {"customer number", 0, "CUSTOMERNU"},
      {"caf\xe9", 0, "CAF\xc9"},  // ANSI letters above 0xC0 stay, upper-cased
  };
  // The position is used only when nothing usable is left of the name.
  for (const auto& c : cases) EXPECT_EQ(CleanDbfFieldName(c.name, c.position), c.cleaned) << c.name;
}

// The message a copy fails with; "" when it does not fail.
std::string CopyFailure(TxbCopyToDBF& copy) {
  // CopyTable(false) copies the records too. Only ExbDataSetError is caught here, so any other
  // exception still fails the calling test.
  try {
    copy.CopyTable(false);
  } catch (const ExbDataSetError& e) {
    return e.what();
  }
  // An empty result means CopyTable returned without throwing, whatever it returned.
  return "";
}

// Every test writes to out.dbf in a fresh temporary directory through the one target_ table, which
// copy_ is bound to in SetUp.
class CopyToDbfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting the engine locale to defaults keeps number and date texts such as "1.50" and
    // "2024-05-17" independent of the machine running the tests.
    SetEngineLocale(TxbLocaleSettings{});
    target_.SetDatabaseName(dir_.path());
    target_.SetTableName("out.dbf");
    copy_.SetDbfTable(&target_);
  }
  // Copying requires both a successful return and an open target afterwards, so the checks that
  // follow read the new file directly through target_.
  void Copy(TkmDataSet& source, TCreateDbfType type) {
    copy_.SetInDataSet(&source);
    copy_.SetDbfType(type);
    ASSERT_TRUE(copy_.CopyTable(false));
    ASSERT_TRUE(target_.Active());
  }
  // Shape renders a target field as type letter, length, comma and decimals, e.g. "N14,2".
  std::string Shape(const char* name) {
    return std::string(1, target_.FieldTypeLetter(name)) + std::to_string(target_.FieldLength(name)) + "," +
           std::to_string(target_.FieldDecimals(name));
  }
  // Positions the target on a 1-based record number and reads one field's value there.
  TkmValue At(int64_t recNo, const char* name) {
    target_.SetRecNo(recNo);
    return target_.FieldByName(name).Value();
  }
  // A table made through TxbTableCreate and filled through the data set.
  void MakeTable(TxbTable& t, const std::string& name, TCreateDbfType type, std::vector<std::string> lines,
                 const std::vector<std::vector<std::pair<const char*, TkmValue>>>& rows) {
    // The new table goes into the same temporary directory as out.dbf, so it is removed with it.
    t.SetDatabaseName(dir_.path());
    t.SetTableName(name);
    TxbTableCreate create;
    create.SetDbfTable(&t);
    create.SetDbfType(type);
    create.SetCreateFields(std::move(lines));
    // Each line of the field list has the form NAME;TYPE;LENGTH;DECIMALS. CreateTable leaves the
    // table open, which the next assertion requires before rows are appended.
    ASSERT_TRUE(create.CreateTable());
    ASSERT_TRUE(t.Active());
    for (const auto& row : rows) {
      t.Append();
      for (const auto& [field, value] : row) t.FieldByName(field).SetValue(value);
      t.Post();
    }
    // The table is left on its first record, so a test that wants another position must move it
    // explicitly.
    t.First();
  }

  TempDir dir_;
  TxbTable target_;
  // copy_ is declared after target_, so it is destroyed first while still pointing at target_.
  TxbCopyToDBF copy_;
};

// The generic mapping over an in-memory source: definitions by class,
// cleaned and unique names, values with their leading blanks.
TEST_F(CopyToDbfTest, MemorySourceThroughTheClassMapping) {
  // The same day feeds the date, the date-time and the later Day() checks, so they can be compared
  // directly.
  const int32_t day = TxbDBFDate::FromYmd(2024, 5, 17);
  TkmMemDataSet mem;
  mem.SetFieldDefs({Def("FIRST_NAME", C::kString, 12), Def("2nd total", C::kFloat), Def("(*)", C::kInteger),
                    Def("A_B", C::kSmallInt), Def("AB", C::kLargeInt), Def("PRICE", C::kCurrency),
                    Def("PAID", C::kBoolean), Def("BORN", C::kDate), Def("SEEN", C::kDateTime), Def("AT", C::kTime),
                    Def("NOTE", C::kMemo)});
  // Row 1 holds a value in every column. Row 2 holds zeros, false, day 0 and nulls. Row 3 is null
  // everywhere but the first two columns.
  mem.SetRows({
      {TkmValue::Text("  indented  "), TkmValue::Float(1.5), TkmValue::Integer(7), TkmValue::Integer(-3),
       TkmValue::Integer(9000000000), TkmValue::Currency(123456), TkmValue::Boolean(true), TkmValue::Date(day),
       TkmValue::DateTime(day, 3723000), TkmValue::Time(45296000), TkmValue::Text("memo text")},
      {TkmValue::Text("Bob"), TkmValue::Float(12.25), TkmValue::Integer(0), TkmValue::Null(), TkmValue::Null(),
       TkmValue::Currency(0), TkmValue::Boolean(false), TkmValue::Date(0), TkmValue::Null(), TkmValue::Null(),
       TkmValue::Null()},
      {TkmValue::Text("Cy"), TkmValue::Float(100), TkmValue::Null(), TkmValue::Null(), TkmValue::Null(),
       TkmValue::Null(), TkmValue::Null(), TkmValue::Null(), TkmValue::Null(), TkmValue::Null(), TkmValue::Null()},
  });
  mem.Open();
  // A display width is what the float's measured N width starts from. The texts 1.5, 12.25 and 100
  // match the first measuring case, giving N14,2.
  mem.FieldByName("2nd total").displayWidth = 10;
  mem.Next();  // the copy returns the source to this record

  // The table stores its names upper-cased ("Field2" as FIELD2).
  struct Expect {
    const char* name;
    const char* vfp;
    const char* dbase3;
  } expected[] = {
      {"FIRSTNAME", "C12,0", "C12,0"}, {"2NDTOTAL", "N14,2", "N14,2"}, {"FIELD2", "N10,0", "N10,0"},
      {"AB", "N5,0", "N5,0"},          {"AB1", "N20,0", "N20,0"},      {"PRICE", "N20,4", "N20,4"},
      {"PAID", "L1,0", "L1,0"},        {"BORN", "D8,0", "D8,0"},       {"SEEN", "T8,0", "D8,0"},
      {"AT", "T8,0", "C8,0"},          {"NOTE", "M4,0", "M10,0"},
  };
  // The same source is copied twice into out.dbf. The copy of the first pass is closed at the end
  // of the loop, so the second pass can recreate the file.
  for (TCreateDbfType type : {TCreateDbfType::VFP3, TCreateDbfType::DbaseIII}) {
    const bool vfp = type == TCreateDbfType::VFP3;
    SCOPED_TRACE(vfp ? "VFP3" : "dBase III");
    Copy(mem, type);
    EXPECT_EQ(mem.RecNo(), 2);
    ASSERT_EQ(target_.FieldCount(), 11);
    // "A_B" and "AB" both clean to AB, so the second one is stored as AB1 to keep names unique.
    for (const auto& e : expected) EXPECT_EQ(Shape(e.name), vfp ? e.vfp : e.dbase3) << e.name;
    ASSERT_EQ(target_.RecordCount(), 3);
    // Trailing blanks are dropped while leading blanks stay with the value.
    EXPECT_EQ(At(1, "FIRSTNAME").AsText(), "  indented");
    // The float 1.5 is written with the field's two decimals.
    EXPECT_EQ(At(1, "2NDTOTAL").AsText(), "1.50");
    // 9000000000 fits in a large-int source but not in 32 bits, and the N20 field stores it whole.
    EXPECT_EQ(At(1, "AB1").AsText(), "9000000000");
    // Currency(123456) reads as 12.3456, so currency values are scaled by 10000 and land in N20,4
    // with four decimals.
    EXPECT_EQ(At(1, "PRICE").AsText(), "12.3456");
    EXPECT_EQ(At(1, "BORN").Day(), day);
    // 3723000 ms is 3723 s, i.e. 01:02:03. dBase III has no date-time type, so only the date
    // survives there.
    EXPECT_EQ(At(1, "SEEN").AsText(), vfp ? "2024-05-17T01:02:03.000" : "2024-05-17");
    // 45296000 ms is 12:34:56. VFP stores a bare time as a T value on the date 1899-12-30, while
    // dBase III keeps it as the text "12:34:56".
    EXPECT_EQ(At(1, "AT").AsText(), vfp ? "1899-12-30T12:34:56.000" : "12:34:56");
    EXPECT_EQ(At(1, "NOTE").AsText(), "memo text");
    // Zeros are numbers, an empty date stays empty, nulls stay blank.
    EXPECT_EQ(At(2, "Field2").AsText(), "0");
    EXPECT_EQ(At(2, "PRICE").AsText(), "0.0000");
    EXPECT_FALSE(At(2, "PAID").AsBoolean());
    EXPECT_TRUE(At(2, "BORN").IsNull());
    // Nulls in numeric columns read back as null, not 0, unlike the explicit zeros of row 2.
    EXPECT_TRUE(At(3, "Field2").IsNull());
    EXPECT_TRUE(At(3, "PRICE").IsNull());
    EXPECT_EQ(At(3, "2NDTOTAL").AsText(), "100.00");
    // Deactivating the copy closes target_. A copy into an open table is refused, as
    // StructureOnlyAndOverwriteRefused shows.
    copy_.SetActive(false);
    EXPECT_FALSE(target_.Active());
  }
}

TEST_F(CopyToDbfTest, EmptySourceAndFixedNumericSize) {
  TkmMemDataSet mem;
  mem.SetFieldDefs({Def("AMOUNT", C::kFloat), Def("RATE", C::kBcd, 0, 4)});
  mem.Open();
  // An empty source gives the measurer no texts, so the float falls back to N20,2. The BCD field
  // does too, despite its precision of 4.
  Copy(mem, TCreateDbfType::FoxPro2);
  EXPECT_EQ(Shape("AMOUNT"), "N20,2");
  EXPECT_EQ(Shape("RATE"), "N20,2");
  EXPECT_EQ(target_.RecordCount(), 0);
  copy_.SetActive(false);
  // A fixed NumericSize and NumericDec replace measurement for every numeric source field.
  copy_.SetNumericSize(12);
  copy_.SetNumericDec(3);
  Copy(mem, TCreateDbfType::FoxPro2);
  EXPECT_EQ(Shape("AMOUNT"), "N12,3");
  EXPECT_EQ(Shape("RATE"), "N12,3");
  copy_.SetActive(false);
  // Setting both back to zero restores measurement, so AMOUNT returns to N20,2.
  copy_.SetNumericSize(0);
  copy_.SetNumericDec(0);  // back to measuring
  Copy(mem, TCreateDbfType::FoxPro2);
  EXPECT_EQ(Shape("AMOUNT"), "N20,2");
}

// 32 records from the start, 32 from the middle, 32 back from the end: a
// value elsewhere does not count.
TEST_F(CopyToDbfTest, NumericSampleFromStartMiddleAndEnd) {
  // Only three of the 200 values have fractions: 1.125 at record 100, 9.99999 at record 150 and
  // 0.5 at record 190.
  std::vector<std::vector<TkmValue>> rows;
  for (int i = 1; i <= 200; ++i) {
    // Record 150 falls outside the three 32-record samples, so its five decimals must not reach
    // the shape.
    const double v = i == 100 ? 1.125 : i == 150 ? 9.99999 : i == 190 ? 0.5 : i;
    rows.push_back({TkmValue::Float(v)});
  }
  TkmMemDataSet mem;
  mem.SetFieldDefs({Def("V", C::kFloat)});
  mem.SetRows(std::move(rows));
  mem.Open();
  mem.FieldByName("V").displayWidth = 10;
  copy_.SetInDataSet(&mem);
  // CopyTable(true) creates the structure without copying records and returns false. That is
  // enough to inspect the measured shape.
  EXPECT_FALSE(copy_.CopyTable(true));
  // Three decimals come from 1.125 in the middle sample.
  EXPECT_EQ(Shape("V"), "N14,3");
  // The source opened on record 1 and the measuring walk leaves it there.
  EXPECT_EQ(mem.RecNo(), 1);
}

// Property setters reject bad values by throwing the bare message. Failures inside CopyTable carry
// the "Error Copying to DBF:" prefix and a newline.
TEST_F(CopyToDbfTest, PropertyAndSetupErrors) {
  struct Case {
    std::function<void(TxbCopyToDBF&)> run;
    const char* message;
  } cases[] = {
      {[](TxbCopyToDBF& c) { c.SetNumericSize(17); }, "Width numeric field <= 16"},
      {[](TxbCopyToDBF& c) { c.SetNumericSize(5), c.SetNumericDec(4); }, "NumericDec >= NumericSize - 1"},
      {[](TxbCopyToDBF& c) { c.CopyTable(false); }, "Error Copying to DBF:\nA table is not assigned to this object"},
      {[&](TxbCopyToDBF& c) { c.SetDbfTable(&target_), c.CopyTable(false); },
       "Error Copying to DBF:\nA dataset is not assigned to reading for TxbCopyToDBF"},
  };
  // A fresh TxbCopyToDBF per case keeps one case's settings from leaking into the next.
  for (const auto& c : cases) {
    TxbCopyToDBF copy;
    try {
      c.run(copy);
      // Reaching this line means nothing was thrown, which counts as a failure.
      ADD_FAILURE() << c.message;
    } catch (const ExbDataSetError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A table with no table name set gets past the table and data set checks and fails only when the
  // file is to be made.
  TxbTable unnamed;
  TkmMemDataSet mem;
  mem.SetFieldDefs({Def("A", C::kString, 3)});
  mem.Open();
  TxbCopyToDBF copy;
  copy.SetDbfTable(&unnamed);
  copy.SetInDataSet(&mem);
  EXPECT_EQ(CopyFailure(copy), "Error Copying to DBF:\nTable name missing");
}

// By default an unsupported source type stops the copy, and the message names the field. With
// SetIgnoreUFType(true) both PIC and RAW are omitted and the remaining field is copied.
TEST_F(CopyToDbfTest, UnsupportedTypesFailOrAreLeftOut) {
  TkmMemDataSet mem;
  mem.SetFieldDefs({Def("NAME", C::kString, 5), Def("PIC", C::kGraphic), Def("RAW", C::kBytes, 4)});
  mem.SetRows({{TkmValue::Text("x"), TkmValue::Null(), TkmValue::Null()}});
  mem.Open();
  copy_.SetInDataSet(&mem);
  EXPECT_EQ(CopyFailure(copy_), "Error Copying to DBF:\nField type PIC is not supported");
  copy_.SetIgnoreUFType(true);
  Copy(mem, TCreateDbfType::FoxPro2);
  // RAW is left out too, so bytes fields are unsupported as well.
  EXPECT_EQ(target_.FieldCount(), 1);
  EXPECT_EQ(At(1, "NAME").AsText(), "x");
}

// Bookmarks are taken for records 4 then 2. The copy writes them in that order, not in record
// order.
TEST_F(CopyToDbfTest, SelectedRowsInSelectionOrder) {
  TkmMemDataSet mem;
  mem.SetFieldDefs({Def("N", C::kInteger)});
  mem.SetRows({{TkmValue::Integer(1)}, {TkmValue::Integer(2)}, {TkmValue::Integer(3)}, {TkmValue::Integer(4)}});
  mem.Open();
  std::vector<TkmBookmark> selected;
  mem.SetRecNo(4);
  selected.push_back(mem.GetBookmark());
  mem.SetRecNo(2);
  selected.push_back(mem.GetBookmark());
  // Setting selected rows limits the copy to those records.
  copy_.SetSelectedRows(selected);
  std::vector<std::pair<int64_t, int64_t>> progress;
  // The callback receives a phase name, rows done and total. Returning true lets the copy
  // continue.
  copy_.SetProgress([&](std::string_view, int64_t done, int64_t total) {
    progress.emplace_back(done, total);
    return true;
  });
  Copy(mem, TCreateDbfType::DbaseIII);
  ASSERT_EQ(target_.RecordCount(), 2);
  EXPECT_EQ(At(1, "N").AsInteger(), 4);
  EXPECT_EQ(At(2, "N").AsInteger(), 2);
  // Progress is reported once before the first row and once after each row, with the selection
  // size as total. No other call occurs during this copy.
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{0, 2}, {1, 2}, {2, 2}}));
  // The source was last positioned on record 2 before the copy, and it ends there.
  EXPECT_EQ(mem.RecNo(), 2);
}

// Neither a cancel nor a failed row removes the records already written to out.dbf.
TEST_F(CopyToDbfTest, CancelAndConversionFailureKeepWhatWasCopied) {
  TkmMemDataSet mem;
  mem.SetFieldDefs({Def("AMOUNT", C::kFloat)});
  mem.SetRows({{TkmValue::Float(1.5)}, {TkmValue::Float(2.5)}, {TkmValue::Float(12345.5)}, {TkmValue::Float(4)}});
  mem.Open();
  // Record 3 is the position the source must return to after both interruptions.
  mem.SetRecNo(3);
  copy_.SetInDataSet(&mem);
  // The callback continues only during the Copying phase while fewer than two rows are done. It
  // therefore cancels after the second row.
  copy_.SetProgress([](std::string_view phase, int64_t done, int64_t) { return phase == "Copying" && done < 2; });
  // A cancel surfaces as ExbCancelled rather than ExbDataSetError.
  EXPECT_THROW(copy_.CopyTable(false), ExbCancelled);
  EXPECT_FALSE(copy_.Active());
  EXPECT_EQ(mem.RecNo(), 3);
  // The copy disables the source's controls while running and must re-enable them even when
  // cancelled.
  EXPECT_TRUE(mem.ControlsDisabled() == false);
  {
    // A separate table object opens the file left by the cancelled copy. Its scope closes it
    // before out.dbf is written again.
    TxbTable check;
    check.SetDatabaseName(dir_.path());
    check.SetTableName("out.dbf");
    check.Open();
    EXPECT_EQ(check.RecordCount(), 2);
  }
  // N(4,1) cannot take 12345.5: the third record fails, two stay.
  copy_.SetProgress(nullptr);
  copy_.SetNumericSize(4);
  copy_.SetNumericDec(1);
  const std::string failure = CopyFailure(copy_);
  // rfind at position 0 checks only the message prefix, because what follows the field name is not
  // fixed here.
  EXPECT_EQ(failure.rfind("Error Copying to DBF:\nField AMOUNT conversion error\n", 0), 0u) << failure;
  // After a failed row the target is closed, yet reopening it finds the two rows written before
  // the failure.
  EXPECT_FALSE(target_.Active());
  target_.Open();
  EXPECT_EQ(target_.RecordCount(), 2);
}

// A table of the classic types keeps its own descriptors; one with VFP
// types goes through the class mapping.
TEST_F(CopyToDbfTest, TableSourcesOwnDescriptorsOrTheMapping) {
  // Both source tables are made by TxbTableCreate in the temporary directory, so opening what it
  // created is exercised too.
  const int32_t day = TxbDBFDate::FromYmd(2023, 1, 31);
  TxbTable classic;
  MakeTable(classic, "classic.dbf", TCreateDbfType::FoxPro2,
            {"NAME;C;15;0", "AMT;N;9;3", "RATE;F;12;5", "BORN;D;8;0", "OK;L;1;0", "NOTE;M;10;0"},
            {{{"NAME", TkmValue::Text("   right")},
              {"AMT", TkmValue::Decimal("0")},
              {"RATE", TkmValue::Float(0)},
              {"NOTE", TkmValue::Text("  a memo  ")}},
             {{"NAME", TkmValue::Text("two")},
              {"AMT", TkmValue::Decimal("-1.250")},
              {"BORN", TkmValue::Date(day)},
              {"OK", TkmValue::Boolean(true)}}});
  classic.Last();
  // All source types here are classic ones, so the dBase IV target keeps them as stored, including
  // F12,5 and M10.
  Copy(classic, TCreateDbfType::DbaseIV);
  EXPECT_EQ(classic.RecNo(), 2);
  for (auto [name, shape] : {std::pair{"NAME", "C15,0"},
                             {"AMT", "N9,3"},
                             {"RATE", "F12,5"},
                             {"BORN", "D8,0"},
                             {"OK", "L1,0"},
                             {"NOTE", "M10,0"}})
    EXPECT_EQ(Shape(name), shape) << name;
  // Leading blanks of a table's text field survive the copy, just as they do from a memory source.
  EXPECT_EQ(At(1, "NAME").AsText(), "   right");
  EXPECT_FALSE(At(1, "AMT").IsNull());
  EXPECT_EQ(At(1, "AMT").AsFloat(), 0.0);
  EXPECT_FALSE(At(1, "RATE").IsNull());
  EXPECT_TRUE(At(1, "BORN").IsNull());
  // The memo loses its trailing blanks and keeps its leading ones.
  EXPECT_EQ(At(1, "NOTE").AsText(), "  a memo");
  EXPECT_EQ(At(2, "AMT").AsText(), "-1.250");
  EXPECT_EQ(At(2, "BORN").Day(), day);
  copy_.SetActive(false);

  // Only some fields, in the order asked for.
  copy_.SetSourceFields({"OK", "NAME"});
  // Only OK and NAME are copied, and in the order SetSourceFields lists them rather than the
  // table's order.
  Copy(classic, TCreateDbfType::DbaseIII);
  ASSERT_EQ(target_.FieldCount(), 2);
  EXPECT_EQ(target_.Field(0).Name(), "OK");
  EXPECT_EQ(target_.Field(1).Name(), "NAME");
  copy_.SetActive(false);
  // An empty list goes back to copying every field.
  copy_.SetSourceFields({});

  // Integer, date-time and currency are VFP types. They go through the class mapping rather than
  // keeping their own descriptors.
  TxbTable vfp;
  MakeTable(vfp, "vfp.dbf", TCreateDbfType::VFP3, {"ID;I;4;0", "WHEN;T;8;0", "PRICE;Y;8;4", "NAME;C;6;0"},
            {{{"ID", TkmValue::Integer(42)},
              {"WHEN", TkmValue::DateTime(day, 61000)},
              {"PRICE", TkmValue::Currency(15000)},
              {"NAME", TkmValue::Text(" x")}}});
  for (TCreateDbfType type : {TCreateDbfType::VFP3, TCreateDbfType::FoxPro2}) {
    const bool toVfp = type == TCreateDbfType::VFP3;
    Copy(vfp, type);
    // The VFP integer becomes N10,0 even for a VFP target, as the integer class maps it.
    EXPECT_EQ(Shape("ID"), "N10,0");
    EXPECT_EQ(Shape("WHEN"), toVfp ? "T8,0" : "D8,0");
    EXPECT_EQ(Shape("PRICE"), "N20,4");
    EXPECT_EQ(At(1, "ID").AsInteger(), 42);
    // 61000 ms is 00:01:01. A FoxPro 2 target keeps only the date.
    EXPECT_EQ(At(1, "WHEN").AsText(), toVfp ? "2023-01-31T00:01:01.000" : "2023-01-31");
    // Currency(15000) is 1.5 and is written with the currency class's four decimals.
    EXPECT_EQ(At(1, "PRICE").AsText(), "1.5000");
    EXPECT_EQ(At(1, "NAME").AsText(), " x");
    copy_.SetActive(false);
  }
}

TEST_F(CopyToDbfTest, StructureOnlyAndOverwriteRefused) {
  TkmMemDataSet mem;
  mem.SetFieldDefs({Def("A", C::kString, 4)});
  mem.SetRows({{TkmValue::Text("abc")}});
  mem.Open();
  copy_.SetInDataSet(&mem);
  // A structure-only copy returns false, yet the target is left open and empty.
  EXPECT_FALSE(copy_.CopyTable(true));
  EXPECT_TRUE(target_.Active());
  EXPECT_EQ(target_.RecordCount(), 0);
  // The target is still open from the previous call, so this copy is refused before anything is
  // written.
  EXPECT_EQ(CopyFailure(copy_), "Error Copying to DBF:\nTxbCopyToDBF: Cannot perform this operation on an open table");
  target_.Close();
  const std::vector<uint8_t> before = test::ReadFileBytes(dir_.File("out.dbf"));
  // Without auto overwrite, an existing file is only replaced when the confirm callback returns
  // true.
  copy_.SetAutoOverwrite(false);
  int asked = 0;
  copy_.SetConfirmOverwrite([&](const std::string&) {
    ++asked;
    return false;
  });
  // Declining makes CopyTable return false without throwing, after asking exactly once.
  EXPECT_FALSE(copy_.CopyTable(false));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(target_.Active());
  EXPECT_EQ(test::ReadFileBytes(dir_.File("out.dbf")), before);
}

}  // namespace
}  // namespace kelmora
