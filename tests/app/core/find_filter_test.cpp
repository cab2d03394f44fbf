// The condition filter: rows from a data set, the texts of every mode with
// their quoting, the case variants, the range dialog's checks, and filters
// applied to real tables (compared with kelmora-cli) and to rows in memory.

#include "app/core/find_filter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dataset/mem_data_set.h"
#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "engine/table/table_builder.h"
#include "engine/values/locale.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

// Saves the engine locale when it is constructed and puts it back when it is destroyed, so a test
// that changes the code page cannot carry it into later tests. The member initializer runs before
// the constructor body, so saved holds the locale from before SetEngineLocale(s).
struct LocaleScope {
  TxbLocaleSettings saved = EngineLocale();
  explicit LocaleScope(const TxbLocaleSettings& s) { SetEngineLocale(s); }
  ~LocaleScope() { SetEngineLocale(saved); }
};

// NAME C(20), AGE N(3), AMOUNT N(8,2), BORN D, OK L; rows as engine texts.
std::string BuildPeople(const TempDir& dir, const std::vector<std::vector<std::string>>& rows) {
  // The inner block ends the builder's life before TxbFox opens the same path to append the rows.
  const std::string path = dir.File("people.dbf");
  {
    std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(TCreateDbfType::FoxPro2, path);
    b->AddField("NAME", 'C', 20, 0);
    b->AddField("AGE", 'N', 3, 0);
    b->AddField("AMOUNT", 'N', 8, 2);
    b->AddField("BORN", 'D', 8, 0);
    b->AddField("OK", 'L', 1, 0);
    b->Build();
    b->Finish();
  }
  TxbFox t(path, false, true);
  // row[i] goes to names[i], so each row lists its texts in the order the fields were added above
  // and may hold at most five of them.
  const char* names[] = {"NAME", "AGE", "AMOUNT", "BORN", "OK"};
  for (const std::vector<std::string>& row : rows) {
    // Each record starts blank, and an empty text in a row leaves its field blank.
    t.BlankRecord();
    for (size_t i = 0; i < row.size(); ++i)
      if (!row[i].empty()) t.SetTextByName(names[i], row[i]);
    t.AppendRecord();
  }
  return path;
}

// These become records 1 to 7 in this order. Three names begin with "Sm" and two with "Smith".
// "O'Brien" holds an apostrophe. The fourth name looks like a condition, to show that a value
// never becomes part of the expression.
const std::vector<std::vector<std::string>> kRows = {
    {"Smith", "45", "12.50", "19801224", "T"},
    {"Smythe", "25", "7", "19750101", "F"},
    {"O'Brien", "31", "1", "19700202", "T"},
    {"x' .OR. .T. .OR. 'y", "50", "2", "19600303", "F"},
    {"Jones", "60", "3", "19500404", "T"},
    {"Smithers", "31", "4", "19900505", "F"},
    {"Obrien", "33", "5", "19910606", "T"},
};

// Each test gets a fresh people.dbf in its own temporary folder, opened as a TxbTable with all
// seven records and no filter.
class PeopleTable : public testing::Test {
 protected:
  // The file must exist before Open, so the build comes first.
  void SetUp() override {
    path_ = BuildPeople(dir_, kRows);
    t_.SetDatabaseName(dir_.path());
    t_.SetTableName("people.dbf");
    t_.Open();
  }
  // The record numbers the data set shows.
  std::vector<int> RecNos() {
    std::vector<int> out;
    for (t_.First(); !t_.Eof(); t_.Next()) out.push_back(static_cast<int>(t_.RecNo()));
    return out;
  }
  // The match is on the exact field name. An unknown name throws, which fails the test, rather
  // than returning a reference to nothing.
  TkmConditionRow& Row(std::vector<TkmConditionRow>& rows, const char* name) {
    for (TkmConditionRow& r : rows)
      if (r.fieldName == name) return r;
    throw std::runtime_error(std::string("no row ") + name);
  }
  TempDir dir_;
  std::string path_;
  TxbTable t_;
};

// A name stays bare only when FieldNameNeedsQuoting is false. Otherwise QuotedFieldName wraps it
// in square brackets, as for the empty name, a leading digit, a blank, '-', '.' and '$'.
TEST(FilterNames, QuotedWhenTheyNeedIt) {
  const struct {
    const char* name;
    bool quoted;
  } kCases[] = {{"NAME", false}, {"A_B", false}, {"", true},      {"1ST", true},       {"MY NAME", true},
                {"A-B", true},   {"A.B", true},  {"PRICE$", true}, {"X\xC2\xB9", true}, {"Straße", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FieldNameNeedsQuoting(c.name), c.quoted);
    EXPECT_EQ(QuotedFieldName(c.name), c.quoted ? "[" + std::string(c.name) + "]" : std::string(c.name));
  }
}

// BuildConditionRows gives one row per visible field, in field order. Each row starts with "=" and
// "and", and its hiddenValue holds the current record's value, which is Smith's record after Open.
TEST_F(PeopleTable, RowsFromTheDataSet) {
  std::vector<TkmConditionRow> rows = BuildConditionRows(t_, "people");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].fieldNo, 0);
  EXPECT_EQ(rows[0].fieldName, "NAME");
  EXPECT_EQ(rows[0].dispLabel, "NAME");
  EXPECT_EQ(rows[0].criteria, "=");
  EXPECT_EQ(rows[0].andOr, "and");
  EXPECT_EQ(rows[0].hiddenValue, "Smith");
  EXPECT_EQ(rows[0].value, "Smith") << "no column given: every row is prefilled";
  EXPECT_EQ(rows[3].hiddenValue, "12/24/1980") << "dates as the user types them";

  // The column name matches without regard to case, and only that column's row, index 1 for AGE,
  // gets its value. StartRow then points at that row.
  rows = BuildConditionRows(t_, "people", "age");
  EXPECT_EQ(rows[0].value, "");
  EXPECT_EQ(rows[1].value, "45") << "only the current column's row";
  EXPECT_EQ(StartRow(rows), 1);

  // Hiding AMOUNT drops its row, so the four remaining rows no longer line up with the field
  // numbers.
  t_.FieldByName("AMOUNT").visible = false;
  EXPECT_EQ(BuildConditionRows(t_, "people").size(), 4u) << "hidden fields have no row";

  // The error names the data set by the name passed in ("people"), not by its file.
  t_.Close();
  try {
    BuildConditionRows(t_, "people");
    ADD_FAILURE() << "a closed data set";
  } catch (const ExbDataSetError& e) {
    EXPECT_EQ(std::string(e.what()), "Dataset people is not open.");
  }
}

// Only modes 0 and 1 are named elsewhere in this file: mode 0 gives the kXBase texts and mode 1
// the kAdo texts seen in the next test.
TEST_F(PeopleTable, RowTextsOfEveryMode) {
  std::vector<TkmConditionRow> rows = BuildConditionRows(t_, "people");
  // A nullptr in texts means that mode must throw ExbDataSetError instead of building a text.
  const struct {
    const char* field;
    const char* criteria;
    const char* value;
    const char* texts[4];  // modes 0..3; nullptr: refused
  } kCases[] = {
      {"NAME", "=", "Sm", {"(NAME = 'Sm*')", "(NAME like 'Sm%')", "(NAME = 'Sm*')", "(NAME = 'Sm*')"}},
      {"NAME", ">", "Sm", {"(NAME > 'Sm*')", "(NAME > 'Sm%')", "(NAME > 'Sm*')", "(NAME > 'Sm*')"}},
      {"NAME", "=", "O'Brien",
       {"(NAME = \"O'Brien*\")", "(NAME like 'O''Brien%')", "(NAME = 'O''Brien*')", "(NAME = 'O''Brien*')"}},
      {"NAME", "=", "a'b\"c", {"(NAME = [a'b\"c*])", "(NAME like 'a''b\"c%')", "(NAME = 'a''b\"c*')", "(NAME = 'a''b\"c*')"}},
      {"NAME", "=", "a'b\"c[d]", {nullptr, "(NAME like 'a''b\"c[d]%')", "(NAME = 'a''b\"c[d]*')", "(NAME = 'a''b\"c[d]*')"}},
      {"AGE", ">", "30", {"(AGE > 30)", "(AGE > 30)", "(AGE > 30)", "(AGE > 30)"}},
      {"AMOUNT", "<=", "12,5", {"(AMOUNT <= 12.5)", "(AMOUNT <= 12.5)", "(AMOUNT <= 12.5)", "(AMOUNT <= 12.5)"}},
      {"AGE", "=", "30 .OR. .T.", {nullptr, nullptr, nullptr, nullptr}},
      {"AGE", "= 1 .OR.", "30", {nullptr, nullptr, nullptr, nullptr}},
      {"OK", "=", "n", {"(OK = .F.)", "(OK = 'False')", "(OK = False)", "(OK = 'False')"}},
      {"OK", "=", "\xD0\x9D\xD0\x95\xD0\xA2", {"(OK = .F.)", "(OK = 'False')", "(OK = False)", "(OK = 'False')"}},
      {"OK", "=", "yes", {"(OK = .T.)", "(OK = 'True')", "(OK = True)", "(OK = 'True')"}},
      {"BORN", "=", "12.24.1980",
       {"(BORN = 2444598)", "(BORN = '12/24/1980')", "(BORN = '19801224')", "(BORN = '12/24/1980')"}},
      {"BORN", "=", "soon", {nullptr, nullptr, nullptr, nullptr}},
  };
  // Mode 0 quotes a text value with the first character it does not hold: ' then " then [ ]. A
  // value that holds all of them is refused. The other modes double each apostrophe instead. Mode
  // 1 turns the trailing '*' into '%' and "=" into "like". A comma is read as the decimal point.
  // Any value or criteria that would add to the expression is refused in every mode.
  for (const auto& c : kCases) {
    // The row is copied, so criteria and value set for one case do not carry over into the next.
    TkmConditionRow row = Row(rows, c.field);
    row.criteria = c.criteria;
    row.value = c.value;
    for (int mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE(std::string(c.field) + " " + c.criteria + " " + c.value + " mode " + std::to_string(mode));
      // fieldNo, set by BuildConditionRows, is the field's index in the data set.
      const TkmField& field = t_.Field(row.fieldNo);
      if (c.texts[mode]) {
        EXPECT_EQ(ConditionRowText(field, row, static_cast<TkmFilterMode>(mode)), c.texts[mode]);
      } else {
        EXPECT_THROW(ConditionRowText(field, row, static_cast<TkmFilterMode>(mode)), ExbDataSetError);
      }
    }
  }
}

// The rows are built for the NAME column, so only NAME starts with a value. Rows with an empty
// value add nothing to the text.
TEST_F(PeopleTable, TheRowsJoinedWithTheirConnectors) {
  std::vector<TkmConditionRow> rows = BuildConditionRows(t_, "people", "NAME");
  Row(rows, "NAME").value = "Sm";
  Row(rows, "AGE").criteria = ">";
  Row(rows, "AGE").value = "30";
  TkmConditionText text = BuildConditionText(t_, rows, TkmFilterMode::kXBase);
  EXPECT_EQ(text.Text(), "(NAME = 'Sm*') and (AGE > 30)");
  EXPECT_TRUE(text.errors.empty());
  EXPECT_EQ(BuildConditionText(t_, rows, TkmFilterMode::kAdo).Text(), "(NAME like 'Sm%') and (AGE > 30)");

  // A row's andOr joins it to the next row that is used, so NAME's connector now stands between
  // NAME and AGE. "OR" is written in lower case.
  Row(rows, "NAME").andOr = "OR";  // as the grid's mask types it
  text = BuildConditionText(t_, rows, TkmFilterMode::kXBase);
  EXPECT_EQ(text.Text(), "(NAME = 'Sm*') or  (AGE > 30)") << "two blanks after or";
  // EditorText breaks the line after each connector.
  EXPECT_EQ(EditorText(text), "(NAME = 'Sm*') or  \n(AGE > 30)");
  // TextFromEditor drops both CR and LF, including the trailing newline, so the editor's text
  // joins back to exactly Text().
  EXPECT_EQ(TextFromEditor("(NAME = 'Sm*') or  \r\n(AGE > 30)\n"), "(NAME = 'Sm*') or  (AGE > 30)");

  // BORN gets a value that is not a date, so its row is refused while the rows before it still
  // make the text.
  Row(rows, "AGE").andOr = "or";
  Row(rows, "BORN").value = "never";
  text = BuildConditionText(t_, rows, TkmFilterMode::kXBase);
  EXPECT_EQ(text.Text(), "(NAME = 'Sm*') or  (AGE > 30)") << "a refused last row leaves its connector behind";
  // Each refused row adds one message, which starts with the same prefix that ApplyConditionFilter
  // uses for a bad expression.
  ASSERT_EQ(text.errors.size(), 1u);
  EXPECT_EQ(text.errors[0].rfind("Filter error, invalid expression:\n", 0), 0u) << text.errors[0];
}

#ifdef KELMORA_CLI
// Built only when KELMORA_CLI holds the path of the command-line program, which reads the same
// table with the same filter text.
TEST_F(PeopleTable, TheFilterFindsWhatTheCommandLineFinds) {
  std::vector<TkmConditionRow> rows = BuildConditionRows(t_, "people", "NAME");
  Row(rows, "NAME").value = "Sm";
  Row(rows, "AGE").criteria = ">";
  Row(rows, "AGE").value = "30";
  // For a table, FilterModeOf picks the mode that gives the xBase text asserted below.
  const std::string text = BuildConditionText(t_, rows, FilterModeOf(t_)).Text();
  ASSERT_EQ(text, "(NAME = 'Sm*') and (AGE > 30)");
  const TkmFilterResult r = ApplyConditionFilter(t_, text);
  ASSERT_EQ(r.outcome, TkmFilterOutcome::kApplied) << r.message;
  const std::vector<int> ours = RecNos();
  // Names starting with "Sm" and AGE over 30: Smith (record 1, age 45) and Smithers (record 6, age
  // 31). Smythe is 25, so record 2 is left out.
  EXPECT_EQ(ours, (std::vector<int>{1, 6}));

  std::string out;
  // The text holds only single quotes, so wrapping it in double quotes keeps it as one shell
  // argument.
  ASSERT_EQ(test::RunCommand(std::string(KELMORA_CLI) + " dump " + path_ + " --filter \"" + text + "\"", &out), 0);
  std::vector<int> theirs;
  std::istringstream lines(out);
  // The 9 skipped characters are the quoted key and its colon. stoi then skips the blanks before
  // the number.
  for (std::string line; std::getline(lines, line);)
    if (size_t at = line.find("\"_recno\":"); at != std::string::npos) theirs.push_back(std::stoi(line.substr(at + 9)));
  EXPECT_EQ(ours, theirs);

  // Removing the filter brings all seven records back.
  EXPECT_EQ(RemoveConditionFilter(t_).outcome, TkmFilterOutcome::kRemoved);
  EXPECT_FALSE(t_.Filtered());
  EXPECT_EQ(RecNos().size(), kRows.size());
}
#endif

// Values that hold quotes find exactly the records equal to them, and
// never become part of the expression.
TEST_F(PeopleTable, QuotedValuesFindExactlyTheirRecords) {
  // A memory data set with the same names in the same order, so both kinds of data set can be
  // given the same value.
  TkmMemDataSet mem;
  std::vector<TkmFieldDef> defs = {{"NAME", TkmFieldClass::kString, 20}};
  std::vector<std::vector<TkmValue>> memRows;
  for (const auto& r : kRows) memRows.push_back({TkmValue::Text(r[0])});
  mem.SetFieldDefs(defs);
  mem.SetRows(memRows);
  mem.Open();
  // One value holds an apostrophe and the other reads like a condition. Each must match only its
  // own record in the table and in memory.
  for (const char* value : {"O'Brien", "x' .OR. .T. .OR. 'y"}) {
    for (TkmDataSet* ds : {static_cast<TkmDataSet*>(&t_), static_cast<TkmDataSet*>(&mem)}) {
      SCOPED_TRACE(std::string(value) + (ds == &t_ ? " table" : " memory"));
      std::vector<TkmConditionRow> rows = BuildConditionRows(*ds, "people", "NAME");
      // Clearing every value leaves only the NAME value set on the next line; rows[0] is NAME in
      // both data sets because it is the first field.
      for (TkmConditionRow& r : rows) r.value.clear();
      rows[0].value = value;
      // FilterModeOf picks the text form that suits each kind of data set.
      const TkmConditionText text = BuildConditionText(*ds, rows, FilterModeOf(*ds));
      ASSERT_TRUE(text.errors.empty());
      const TkmFilterResult r = ApplyConditionFilter(*ds, text.Text());
      ASSERT_EQ(r.outcome, TkmFilterOutcome::kApplied) << r.message;
      std::vector<std::string> seen;
      for (ds->First(); !ds->Eof(); ds->Next()) seen.push_back(ds->Field(0).Text());
      EXPECT_EQ(seen, std::vector<std::string>{value});
      // The filter is removed so the next value and data set start from every record.
      RemoveConditionFilter(*ds);
    }
  }
}

// The cursor starts on the last record, so the move to record 1 below is caused by the empty
// result.
TEST_F(PeopleTable, EmptyResultsAndErrorsSwitchTheFilterOff) {
  t_.Last();
  TkmFilterResult r = ApplyConditionFilter(t_, "(NAME = 'Nobody*')");
  // An empty result switches the filter off instead of leaving a data set with no records.
  EXPECT_EQ(r.outcome, TkmFilterOutcome::kEmpty);
  EXPECT_EQ(r.message, "Result of filter is empty!");
  EXPECT_FALSE(t_.Filtered());
  EXPECT_EQ(t_.RecNo(), 1) << "on the first record";

  // A broken expression gives kError. Its message carries the cause after the prefix, and the
  // filter stays off.
  r = ApplyConditionFilter(t_, "(NAME = ");
  EXPECT_EQ(r.outcome, TkmFilterOutcome::kError);
  EXPECT_EQ(r.message.rfind("Filter error, invalid expression:\n", 0), 0u) << r.message;
  EXPECT_GT(r.message.size(), std::string("Filter error, invalid expression:\n").size()) << "with the cause";
  EXPECT_FALSE(t_.Filtered());
}

// "Sm*" is a prefix in a table's filter and in memory alike, unless partial
// compares are off; case-insensitivity is the data set's option too.
TEST_F(PeopleTable, FilterOptionsOfTablesAndMemoryAlike) {
  // The same seven names as the table's NAME column, so each case expects the same count from both
  // data sets.
  TkmMemDataSet mem;
  mem.SetFieldDefs({{"NAME", TkmFieldClass::kString, 20}});
  std::vector<std::vector<TkmValue>> memRows;
  for (const auto& r : kRows) memRows.push_back({TkmValue::Text(r[0])});
  mem.SetRows(memRows);
  mem.Open();
  // Counts from kRows: 'Smith*' is a prefix and finds Smith and Smithers (2). Lower case finds
  // none unless caseInsensitive is set. With noPartial the '*' no longer makes a prefix, so
  // 'Smith*' finds none and 'Smith' finds one.
  const struct {
    const char* filter;
    bool caseInsensitive, noPartial;
    int64_t rows;
  } kCases[] = {
      {"NAME = 'Smith*'", false, false, 2}, {"NAME = 'smith*'", false, false, 0}, {"NAME = 'smith*'", true, false, 2},
      {"NAME = 'Smith*'", false, true, 0},  {"NAME = 'Smith'", false, true, 1},
  };
  for (TkmDataSet* ds : {static_cast<TkmDataSet*>(&t_), static_cast<TkmDataSet*>(&mem)}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.filter) + (ds == &t_ ? " table" : " memory") + (c.caseInsensitive ? " nocase" : "") +
                   (c.noPartial ? " whole" : ""));
      // The options come first as {caseInsensitive, noPartial}, and they are set again for every
      // case.
      ds->SetFilterOptions({c.caseInsensitive, c.noPartial});
      ds->SetFilter(c.filter);
      ds->SetFiltered(true);
      int64_t n = 0;
      for (ds->First(); !ds->Eof(); ds->Next()) ++n;
      EXPECT_EQ(n, c.rows);
      // Each case switches its filter off, so the next case and the next data set start
      // unfiltered.
      ds->SetFiltered(false);
    }
  }
}

// FindValueInDataSet reads the typed text by the field's kind. For text, a case-blind prefix
// ("jon" finds Jones). Numbers are compared by value, so "12,5" and "12.50" both find 12.5. Dates
// are accepted with dots or slashes. Text that does not parse finds nothing.
TEST(FindInDataSet, TypedValuesOfEveryKindAreLocated) {
  TkmMemDataSet mem;
  mem.SetFieldDefs({{"NAME", TkmFieldClass::kString, 20},
                    {"PRICE", TkmFieldClass::kFloat, 0, 2},
                    {"DAY", TkmFieldClass::kDate}});
  // Smith's day 2444598 is also the number mode 0 wrote above for 12.24.1980, so the "12/24/1980"
  // case finds Smith.
  mem.SetRows({{TkmValue::Text("Smith"), TkmValue::Float(12.5), TkmValue::Date(2444598)},
               {TkmValue::Text("Jones"), TkmValue::Float(7), TkmValue::Date(2444240)}});
  mem.Open();
  const struct {
    const char* field;
    const char* typed;
    const char* name;  // the record found; nullptr for none
  } kCases[] = {
      {"NAME", "jon", "Jones"},       {"NAME", "x", nullptr},     {"PRICE", "12,5", "Smith"},
      {"PRICE", "12.50", "Smith"},    {"PRICE", "abc", nullptr},  {"DAY", "01.01.1980", "Jones"},
      {"DAY", "12/24/1980", "Smith"}, {"DAY", "13/13/1980", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.typed);
    // Each case starts on Jones, the last record. A miss must leave the cursor there, and a hit on
    // Smith, record 1, shows the search is not limited to records after the cursor.
    mem.Last();
    const bool found = FindValueInDataSet(mem, mem.FieldByName(c.field), c.typed);
    EXPECT_EQ(found, c.name != nullptr);
    EXPECT_EQ(mem.FieldByName("NAME").Text(), c.name ? c.name : "Jones") << "a miss leaves the cursor";
  }
}

// Without a tag the search locates, and the first name starting with the typed text wins. From
// Obrien (record 7), "o" finds O'Brien (record 3) first, and "ob" then moves to Obrien, since
// O'Brien does not start with "ob".
TEST_F(PeopleTable, IncrementalSearchSeeksOnATagAndLocatesWithout) {
  t_.Last();
  {
    TkmIncrementalSearch search(t_, "NAME");
    EXPECT_FALSE(search.Seeks()) << "no tag: a locate";
    EXPECT_TRUE(search.TextChanged("o"));
    EXPECT_EQ(t_.FieldByName("NAME").Text(), "O'Brien");
    EXPECT_TRUE(search.TextChanged("ob"));
    EXPECT_EQ(t_.FieldByName("NAME").Text(), "Obrien");
    // No name starts with "obz", so the call returns false and the cursor stays on Obrien.
    EXPECT_FALSE(search.TextChanged("obz"));
    search.Cancel();
    EXPECT_EQ(t_.FieldByName("NAME").Text(), "Obrien") << "Esc: back to where the search began";
  }
  // The tag orders by UPPER(NAME): JONES, O'BRIEN, OBRIEN, SMITH, SMITHERS, SMYTHE, then the
  // quoted-looking name; the apostrophe sorts before letters.
  t_.CreateTag("people.cdx", "UNAME", {}, "", "UPPER(NAME)");
  t_.SetIndexName("UNAME");
  // The search begins on Jones, the first key in tag order, so Cancel returns there.
  t_.First();
  TkmIncrementalSearch search(t_, "NAME");
  EXPECT_TRUE(search.Seeks());
  // Typed lower case still meets the upper-case keys. "smz" falls between SMYTHE and the next key,
  // so the seek stops on that next record and reports a miss.
  const struct {
    const char* typed;
    bool hit;
    const char* at;
  } kKeys[] = {{"s", true, "Smith"}, {"smy", true, "Smythe"}, {"smz", false, "x' .OR. .T. .OR. 'y"},
               {"smithe", true, "Smithers"}};
  for (const auto& k : kKeys) {
    SCOPED_TRACE(k.typed);
    EXPECT_EQ(search.TextChanged(k.typed), k.hit);
    EXPECT_EQ(t_.FieldByName("NAME").Text(), k.at) << "a miss stays on the next greater key";
  }
  search.Cancel();
  EXPECT_EQ(t_.FieldByName("NAME").Text(), "Jones") << "the first in name order";
}

// A filter's literals reach the table in its own code page: a name with an
// umlaut stored in 1252 is found by the text the dialog holds (UTF-8).
TEST(ConditionFilter, NonAsciiValuesFindTheirRecords) {
  // Records are written as raw single-byte text with TxbFox. The TxbTable below reads them through
  // code page 1252, so field texts come back as UTF-8.
  TempDir dir;
  const std::string path = dir.File("m.dbf");
  {
    std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(TCreateDbfType::FoxPro2, path);
    b->AddField("NAME", 'C', 10, 0);
    b->Build();
    b->Finish();
    TxbFox t(path, false, true);
    for (const char* name : {"M\xFCller", "Muller", "M\xDCLLERS"}) {
      t.BlankRecord();
      t.SetTextByName("NAME", name);
      t.AppendRecord();
    }
  }
  TxbTable t;
  t.SetDatabaseName(dir.path());
  t.SetTableName("m.dbf");
  // The code page is set before Open, so both reading fields and converting the filter's literals
  // use 1252.
  t.SetCodePage(1252);
  t.Open();
  // The first text is a prefix. The second is a whole value with a lower-case first letter. After
  // each one the current record must be the first name, and the filter is removed before the next
  // text.
  for (const char* text : {"(NAME = 'M\xC3\xBCller*')", "(NAME = 'm\xC3\xBCller')"}) {
    SCOPED_TRACE(text);
    const TkmFilterResult r = ApplyConditionFilter(t, text);
    ASSERT_EQ(r.outcome, TkmFilterOutcome::kApplied) << r.message;
    EXPECT_EQ(t.FieldByName("NAME").Text(), "M\xC3\xBCller");
    RemoveConditionFilter(t);
  }
}

// A VFP3 table is used here because its STAMP field is of type 'T', a date with a time of day.
TEST(ConditionFilter, DateTimeRowsFindTheirRecords) {
  TempDir dir;
  const std::string path = dir.File("s.dbf");
  {
    std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(TCreateDbfType::VFP3, path);
    b->AddField("N", 'N', 2, 0);
    b->AddField("STAMP", 'T', 8, 0);
    b->Build();
    b->Finish();
  }
  TxbTable t;
  t.SetDatabaseName(dir.path());
  t.SetTableName("s.dbf");
  t.Open();
  // Records 1 to 3 share the day and differ by the hour: i * 3600000 + 1000 milliseconds is i
  // hours and one second, so record 2 holds 02:00:01.
  for (int i = 1; i <= 3; ++i) {
    t.Append();
    t.FieldByName("N").SetValue(TkmValue::Integer(i));
    t.FieldByName("STAMP").SetValue(TkmValue::DateTime(2444598, i * 3600000 + 1000));
    t.Post();
  }
  // Fields are N then STAMP, so rows[1] is the STAMP row. The value typed there matches record 2
  // only.
  std::vector<TkmConditionRow> rows = BuildConditionRows(t, "s", "STAMP");
  rows[1].value = "12/24/1980 02:00:01";
  const std::string text = BuildConditionText(t, rows, TkmFilterMode::kXBase).Text();
  const TkmFilterResult r = ApplyConditionFilter(t, text);
  ASSERT_EQ(r.outcome, TkmFilterOutcome::kApplied) << text << ": " << r.message;
  EXPECT_EQ(t.RecordCount() > 0 ? t.FieldByName("N").Text() : "", "2");
  t.Next();
  // Moving past the one match reaches Eof, so the filter let exactly one record through.
  EXPECT_TRUE(t.Eof()) << text;
}

TEST(ConditionFilter, ATextThatFindsNothingIsRetriedInOtherCases) {
  // The in-memory filter folds only ASCII letters: "élan" finds "Élan" only
  // in its title-case variant.
  TkmMemDataSet mem;
  mem.SetFieldDefs({{"NAME", TkmFieldClass::kString, 20}});
  mem.SetRows({{TkmValue::Text("\xC3\x89lan")}, {TkmValue::Text("Zoe")}});
  mem.Open();
  // The lower-case first letter finds nothing as typed. ApplyConditionFilter then tries other case
  // forms, and the title-case one matches.
  const TkmFilterResult r = ApplyConditionFilter(mem, "(NAME = '\xC3\xA9lan*')");
  ASSERT_EQ(r.outcome, TkmFilterOutcome::kApplied) << r.message;
  // r.text is the variant that was applied. Title case also changes the field name to "Name".
  EXPECT_EQ(r.text, "(Name = '\xC3\x89lan*')");
  EXPECT_EQ(mem.RecordCount(), 1);
}

// TitleCaseText raises the first letter of each word and lowers the rest. A letter after a
// non-letter ("(", "'", a blank or a character with no case) starts a word, so "o'brien" becomes
// "O'Brien". Characters with no case pass through unchanged.
TEST(ConditionFilter, CaseVariants) {
  const struct {
    int codePage;
    const char* text;
    const char* title;
    const char* lower;
    const char* upper;
  } kCases[] = {
      {1252, "(name = 'o'brien*') and (AGE > 30)", "(Name = 'O'Brien*') And (Age > 30)",
       "(name = 'o'brien*') and (age > 30)", "(NAME = 'O'BRIEN*') AND (AGE > 30)"},
      {1252, "\xC3\xA9LAN d\xC3\xBCRER", "\xC3\x89lan D\xC3\xBCrer", "\xC3\xA9lan d\xC3\xBCrer",
       "\xC3\x89LAN D\xC3\x9CRER"},
      {1251, "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD",
       "\xD0\x98\xD0\x92\xD0\x90\xD0\x9D"},
      {1252, "\xE2\x82\xAC 5 \xF0\x9F\x98\x80x", "\xE2\x82\xAC 5 \xF0\x9F\x98\x80X", "\xE2\x82\xAC 5 \xF0\x9F\x98\x80x",
       "\xE2\x82\xAC 5 \xF0\x9F\x98\x80X"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Only the ANSI code page is changed. The rest of the locale stays as the engine has it.
    TxbLocaleSettings s = EngineLocale();
    s.ansiCodePage = c.codePage;
    // The scope restores the locale at the end of every pass, so each case sees only its own code
    // page.
    LocaleScope locale(s);
    EXPECT_EQ(TitleCaseText(c.text), c.title);
    EXPECT_EQ(LowerCaseText(c.text), c.lower);
    EXPECT_EQ(UpperCaseText(c.text), c.upper);
  }
}

// CheckRangeValue checks one bound against the field's type and length and gives back the value as
// it is stored. 'C' keeps leading blanks and drops trailing ones, and its length counts
// characters. 'N' accepts a comma as the decimal point and then reads a dot as a thousands
// separator. 'D' and 'T' are rewritten with slashes and colons, and 'T' gains seconds.
TEST(RangeDialog, ChecksOfEachBound) {
  const struct {
    const char* text;
    char type;
    int length;
    bool ok;
    const char* value;
  } kCases[] = {
      {"", 'C', 10, true, ""},
      {"  Baker   ", 'C', 10, true, "  Baker"},
      {"ABCDEFGHIJK", 'C', 10, false, ""},
      {"\xD0\xAF\xD0\xAF\xD0\xAF", 'C', 3, true, "\xD0\xAF\xD0\xAF\xD0\xAF"},  // characters, not bytes
      {" 12,5 ", 'N', 8, true, "12.5"},
      {"1.234,5", 'N', 8, true, "1234.5"},
      {"abc", 'N', 8, false, ""},
      {"123456789", 'N', 8, false, ""},
      {"12.24.1980", 'D', 8, true, "12/24/1980"},
      {"13/45/1980", 'D', 8, false, ""},
      {"1234567890123", 'I', 4, false, ""},
      {"12/24/1980 13.45", 'T', 8, true, "12/24/1980 13:45:00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(1, c.type) + " '" + c.text + "'");
    const TkmRangeCheck r = CheckRangeValue(c.text, c.type, c.length);
    EXPECT_EQ(r.ok, c.ok);
    // value is only meaningful when the check passed.
    if (c.ok) {
      EXPECT_EQ(r.value, c.value);
    }
  }

  // invalid is 0 when both bounds pass and are in order, and 1 when the minimum comes after the
  // maximum. "9" is below "10" because numbers compare by value, not as text.
  EXPECT_EQ(CheckRange("9", "10", 'N', 5).invalid, 0) << "numbers by value";
  EXPECT_EQ(CheckRange("b", "A", 'C', 5).invalid, 1) << "the minimum after the maximum";
  EXPECT_EQ(CheckRange("a", "B", 'C', 5).invalid, 0) << "letters without regard to case";
  EXPECT_EQ(CheckRange("12/31/1999", "01/01/2000", 'D', 8).invalid, 0) << "dates by value";
  // invalid is 2 here, where only the maximum fails its own check: eleven characters against a
  // length of 10.
  EXPECT_EQ(CheckRange("x", "12345678901", 'C', 10).invalid, 2);
  EXPECT_EQ(CheckRange("1/1/2000", "1/1/2001", 'D', 8).minimum, "01/01/2000") << "a date typed short is rewritten";
  // An empty maximum is no error, but it sets empty.
  const TkmRangeVerdict v = CheckRange("A", "", 'C', 10);
  EXPECT_EQ(v.invalid, 0);
  EXPECT_TRUE(v.empty) << "an empty bound makes the dialog's answer a cancel";
}

}  // namespace
}  // namespace kelmora
