/*
 * Tests the in-memory data set in two ways: first through the shared contract suite, via a
 * factory, and then through its own cases. Each case builds a fresh set from field definitions and
 * rows set while it is closed, then opens it. The cases check how loose values take their field's
 * form, where inserts and appends land, how filter text and the record hook choose rows, and which
 * setters an open set refuses. FlakyMemDataSet overrides the internal edit and delete steps to
 * make them fail a set number of times, so the cases can check how error handlers answer.
 */
#include "dataset/mem_data_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "contract_suite.h"
#include "field_defs.h"
#include "engine/values/dbf_date.h"

namespace kelmora {
namespace {

// An empty string maps to a null value, so a contract row with no name or note yields a null field
// instead of empty text.
TkmValue TextOrNull(const std::string& s) { return s.empty() ? TkmValue() : TkmValue::Text(s); }

// Adapts the contract suite to the memory data set. Each Make call returns a new, unopened set
// with the same five fields, filled from the given rows.
class MemFactory : public TkmContractFactory {
 public:
  std::string Name() const override { return "Memory"; }
  std::unique_ptr<TkmDataSet> Make(const std::vector<TkmContractRow>& rows) override {
    auto ds = std::make_unique<TkmMemDataSet>();
    // The field order here fixes the column order of every row built below: ID, NAME (20 wide),
    // AMOUNT (2 decimals), BORN, NOTE.
    ds->SetFieldDefs({Def("ID", TkmFieldClass::kInteger), Def("NAME", TkmFieldClass::kString, 20),
                      Def("AMOUNT", TkmFieldClass::kFloat, 0, 2), Def("BORN", TkmFieldClass::kDate),
                      Def("NOTE", TkmFieldClass::kMemo)});
    std::vector<std::vector<TkmValue>> values;
    // An empty amount becomes null rather than a decimal. The birth date is always stored,
    // whatever the row holds.
    for (const auto& r : rows)
      values.push_back({TkmValue::Integer(r.id), TextOrNull(r.name),
                        r.amount.empty() ? TkmValue() : TkmValue::Decimal(r.amount), TkmValue::Date(r.born),
                        TextOrNull(r.note)});
    ds->SetRows(std::move(values));
    return ds;
  }
};

// Runs every contract test once against this factory. ContractFactoryName builds the instance name
// from the factory.
INSTANTIATE_TEST_SUITE_P(Memory, DataSetContract, ::testing::Values(std::make_shared<MemFactory>()),
                         ContractFactoryName);

// The second row holds a decimal ID, an integer name, a null date and an integer amount, so the
// tests can read each back after conversion.
std::unique_ptr<TkmMemDataSet> People() {
  auto ds = std::make_unique<TkmMemDataSet>();
  ds->SetFieldDefs({Def("ID", TkmFieldClass::kAutoInc), Def("NAME", TkmFieldClass::kString, 5),
                    Def("BORN", TkmFieldClass::kDate), Def("PAID", TkmFieldClass::kCurrency)});
  // Loose values take the form of their field when the data set opens.
  ds->SetRows({{TkmValue::Integer(1), TkmValue::Text("Ann"), TkmValue::Text("1990-02-03"), TkmValue::Text("12.5")},
               {TkmValue::Decimal("2"), TkmValue::Integer(42), TkmValue::Null(), TkmValue::Integer(3)}});
  return ds;
}

TEST(MemDataSetTest, ValuesTakeTheirFieldsForm) {
  auto ds = People();
  ds->Open();
  EXPECT_EQ(ds->FieldByName("BORN").Value().kind(), TkmValue::Kind::kDate);
  EXPECT_EQ(ds->FieldByName("BORN").Value().Day(), TxbDBFDate::FromYmd(1990, 2, 3));
  // The text "12.5" in a currency field reads back as Currency(125000), which is 12.5 × 10000.
  EXPECT_EQ(ds->FieldByName("PAID").Value(), TkmValue::Currency(125000));
  ds->Next();
  // The integer 42 stored under a string field reads back as the text "42".
  EXPECT_EQ(ds->FieldByName("NAME").Value(), TkmValue::Text("42"));
  EXPECT_EQ(ds->FieldByName("ID").Value().kind(), TkmValue::Kind::kInteger);
  ds->Edit();
  // NAME is five wide, so the eight-character "Too long" is refused with this message and the row
  // stays in edit.
  EXPECT_EQ(std::string([&] {
              try {
                ds->FieldByName("NAME").SetValue(TkmValue::Text("Too long"));
              } catch (const ExbDataSetError& e) {
                return std::string(e.what());
              }
              return std::string();
            }()),
            "Value of field 'NAME' is too long");
  // This value fits either way, since five bytes and three characters are both within the width of
  // five.
  ds->FieldByName("NAME").SetValue(TkmValue::Text("Zoë"));  // five bytes, three characters
  ds->Post();
  // Rows() gives the stored rows in physical order. Index 1 is the second record and column 1 is
  // NAME.
  EXPECT_EQ(ds->Rows()[1][1], TkmValue::Text("Zoë"));
}

TEST(MemDataSetTest, InsertGoesBeforeTheActiveRowAndAutoValuesCount) {
  auto ds = People();
  ds->Open();
  // The cursor is on the second row ("42"), so the insert lands at record 2 and pushes "42" to
  // record 3.
  ds->Next();
  ds->Insert();
  ds->FieldByName("NAME").SetText("Bea");
  ds->Post();
  // The posted row gets 3 for its auto-increment field, after the existing IDs 1 and 2.
  EXPECT_EQ(ds->FieldByName("ID").Value(), TkmValue::Integer(3));
  EXPECT_EQ(ds->RecNo(), 2);
  // Append adds at the end whatever the cursor position, so with four rows the new one is record
  // 4.
  ds->Append();
  ds->FieldByName("NAME").SetText("Cy");
  ds->Post();
  EXPECT_EQ(ds->RecNo(), 4);
  std::vector<std::string> names;
  for (const auto& row : ds->Rows()) names.push_back(row[1].AsText());
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bea", "42", "Cy"}));
  // The rows stay with the object across a close.
  ds->Close();
  // Reopening keeps all four rows without another SetRows.
  ds->Open();
  EXPECT_EQ(ds->RowCount(), 4);
}

TEST(MemDataSetTest, BadFilterTextIsRefusedRecordFilterWorks) {
  auto ds = People();
  ds->Open();
  // The text stops after "and", but setting it alone does not parse it.
  ds->SetFilter("NAME = 'Ann' and");  // stored only while unfiltered
  EXPECT_EQ(ds->Filter(), "NAME = 'Ann' and");
  try {
    // Parsing happens only when filtering is switched on. The text is 16 characters, so position
    // 17 is just past its end, where the missing operand was due.
    ds->SetFiltered(true);
    FAIL() << "filter text accepted";
  } catch (const ExbDataSetError& e) {
    EXPECT_STREQ(e.what(), "Filter \"NAME = 'Ann' and\": a value is missing at the end at position 17");
  }
  // A refused filter leaves filtering off.
  EXPECT_FALSE(ds->Filtered());
  // With the text cleared, only the record hook decides which rows pass.
  ds->SetFilter("");
  TkmDataSet::State during = TkmDataSet::State::kInactive;
  // The hook runs with the set in the filter state. It records that state and keeps only the row
  // whose NAME reads "42".
  ds->onFilterRecord = [&](TkmDataSet& d) {
    during = d.GetState();
    return d.FieldByName("NAME").Value().AsText() == "42";
  };
  ds->SetFiltered(true);
  EXPECT_EQ(during, TkmDataSet::State::kFilter);
  EXPECT_EQ(ds->RowCount(), 1);
  EXPECT_EQ(ds->FieldByName("NAME").Value(), TkmValue::Text("42"));
  // Once filtering is done the state returns to browse, RowCount counts only the visible row, and
  // the cursor sits on it.
  EXPECT_EQ(ds->GetState(), TkmDataSet::State::kBrowse);
  ds->SetFiltered(false);
  EXPECT_EQ(ds->RowCount(), 2);
  // The memory data set refuses Recall here.
  EXPECT_THROW(ds->Recall(), ExbDataSetError);
}

// Three named rows and a fourth row of nulls, used to show how a null compares in filter text. PIC
// is a blob and is always null.
std::unique_ptr<TkmMemDataSet> Orders() {
  auto ds = std::make_unique<TkmMemDataSet>();
  ds->SetFieldDefs({Def("NAME", TkmFieldClass::kString, 10), Def("AMOUNT", TkmFieldClass::kFloat, 0, 2),
                    Def("QTY", TkmFieldClass::kInteger), Def("PAID", TkmFieldClass::kBoolean),
                    Def("DUE", TkmFieldClass::kDate), Def("AT", TkmFieldClass::kDateTime),
                    Def("PIC", TkmFieldClass::kBlob)});
  auto row = [](const char* name, const char* amount, int qty, bool paid, int y, int m, int d) {
    return std::vector<TkmValue>{TkmValue::Text(name), TkmValue::Decimal(amount), TkmValue::Integer(qty),
                                 TkmValue::Boolean(paid), TkmValue::Date(TxbDBFDate::FromYmd(y, m, d)),
                                 TkmValue::DateTime(TxbDBFDate::FromYmd(y, m, d), 13 * 3600000), TkmValue::Null()};
  };
  ds->SetRows({row("x", "5.00", 1, true, 2024, 1, 31), row("Ann", "12.50", 2, false, 2024, 2, 1),
               row("Bob", "99.99", 3, true, 2023, 12, 24),
               {TkmValue::Null(), TkmValue::Null(), TkmValue::Null(), TkmValue::Null(), TkmValue::Null(),
                TkmValue::Null(), TkmValue::Null()}});
  return ds;
}

// The names of the rows a filter lets through, in order ("-" for the row of nulls).
std::string Shown(TkmDataSet& ds) {
  std::string out;
  // Leaves the cursor at Eof, so callers that need a position must move it again.
  for (ds.First(); !ds.Eof(); ds.Next()) {
    if (!out.empty()) out += ',';
    const TkmValue v = ds.FieldByName("NAME").Value();
    out += v.IsNull() ? "-" : v.AsText();
  }
  return out;
}

TEST(MemDataSetTest, FilterTextNamesFields) {
  // The cases show that field names ignore case and that dotted .AND./.NOT. work alongside the
  // word forms. A bare Boolean field is a whole condition, and dates and date-times compare
  // against yyyymmdd or yyyymmddhhmmss text.
  const struct {
    const char* filter;
    const char* shown;
  } cases[] = {
      {"AMOUNT > 10 and NAME <> 'x'", "Ann,Bob"},
      {"amount > 10 .AND. .NOT. paid", "Ann"},
      {"QTY >= 2 or NAME = 'x'", "x,Ann,Bob"},
      {"PAID", "x,Bob"},
      {"PAID = .F.", "Ann,-"},                       // a null Boolean is false
      {"NAME = ''", "-"},                            // a null text is empty
      {"AMOUNT = 0", "-"},                           // a null number is zero
      {"DUE >= '20240101' and DUE < '20240201'", "x"},  // dates compare as yyyymmdd
      {"DUE = ''", "-"},
      {"AT > '20240201000000'", "Ann"},
      {"(NAME > 'A') and (NAME < 'B') or QTY = 3", "Ann,Bob"},
      {"True", "x,Ann,Bob,-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    auto ds = Orders();
    ds->SetFilter(c.filter);
    ds->SetFiltered(true);  // set before the open: applied by it
    ds->Open();
    EXPECT_EQ(Shown(*ds), c.shown);
    // The filtered RowCount equals the number of names shown, which is the commas plus one. For
    // example, "x,Ann,Bob" has two commas, so three rows.
    EXPECT_EQ(ds->RowCount(), static_cast<int64_t>(std::count(c.shown, c.shown + std::strlen(c.shown), ',') + 1));
  }
  // The record hook and the text both have to accept a row.
  auto ds = Orders();
  ds->Open();
  // The hook drops Bob (QTY 3) and the text keeps Ann and Bob (amount over 10), so only Ann passes
  // both.
  ds->onFilterRecord = [](TkmDataSet& d) { return d.FieldByName("QTY").Value().AsInteger() != 3; };
  ds->SetFilter("AMOUNT > 10");
  ds->SetFiltered(true);
  EXPECT_EQ(Shown(*ds), "Ann");
  // Changing the text of an active filter applies it at once.
  ds->SetFilter("AMOUNT < 10");
  EXPECT_EQ(Shown(*ds), "x,-");
}

TEST(MemDataSetTest, FilterTextErrorsNameTheFilter) {
  const struct {
    const char* filter;
    const char* message;
  } cases[] = {
      {"PRICE > 1", "Filter \"PRICE > 1\": unknown name PRICE at position 1"},
      {"PIC = ''", "Filter \"PIC = ''\": unknown name PIC at position 1"},
      {"NAME > 1", "Filter \"NAME > 1\": cannot compare a text with a number at position 9"},
      {"AMOUNT", "Filter \"AMOUNT\": the result is a number, not a Boolean"},
      {"AMOUNT + 1 > 2", "Filter \"AMOUNT + 1 > 2\": unexpected text at position 8"},
      {"UPPER(NAME) = 'ANN'", "Filter \"UPPER(NAME) = 'ANN'\": unknown name UPPER at position 1"},
      {"NAME = 'x", "Filter \"NAME = 'x\": text without its closing quote at position 8"},
  };
  // The cursor sits on Ann, the second row, and every refused filter must leave it there.
  auto ds = Orders();
  ds->Open();
  ds->Next();
  // Positions count characters from 1. In "AMOUNT + 1 > 2" the '+' is character 8, and in "NAME =
  // 'x" the opening quote is character 8. PIC, a blob, and UPPER are both unknown names to the
  // filter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    // Raised when the filter is applied, with the rows and the cursor as they were.
    ds->SetFilter(c.filter);
    try {
      ds->SetFiltered(true);
      ADD_FAILURE() << "accepted";
    } catch (const ExbDataSetError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_FALSE(ds->Filtered());
    EXPECT_EQ(ds->RowCount(), 4);
    EXPECT_EQ(ds->FieldByName("NAME").Value(), TkmValue::Text("Ann"));
  }
  // A filter far longer or deeper than any a person writes is refused, not evaluated.
  for (const std::string& wild : {std::string(5000, '('), std::string(100, '(') + "PAID" + std::string(100, ')')}) {
    ds->SetFilter(wild);
    EXPECT_THROW(ds->SetFiltered(true), ExbDataSetError);
  }
  // An empty data set still checks the filter.
  auto empty = Orders();
  // SetRows({}) while closed empties the set. Even with no row to test, the unknown name NOPE is
  // still reported.
  empty->SetRows({});
  empty->Open();
  empty->SetFilter("NOPE");
  EXPECT_THROW(empty->SetFiltered(true), ExbDataSetError);
}

TEST(MemDataSetTest, FieldDefinitionsAndRowsOnlyWhileClosed) {
  auto ds = People();
  ds->Open();
  EXPECT_THROW(ds->SetRows({}), ExbDataSetError);
  EXPECT_THROW(ds->SetFieldDefs({}), ExbDataSetError);
  EXPECT_THROW(ds->SetReadOnly(true), ExbDataSetError);
  // Open locks the definitions, the rows, the read-only flag and the calculated fields, and each
  // setter raises instead.
  EXPECT_THROW(ds->AddCalculatedField(Def("X", TkmFieldClass::kInteger)), ExbDataSetError);
  EXPECT_EQ(ds->FieldCount(), 4);
  // Field lookup ignores case and returns the field under its defined name.
  EXPECT_EQ(ds->FieldByName("born").Name(), "BORN");
  // FindField returns null for an unknown name, while FieldByName raises.
  EXPECT_EQ(ds->FindField("nope"), nullptr);
  EXPECT_THROW(ds->FieldByName("nope"), ExbDataSetError);
  // GotoRow(2) is refused on this two-row set.
  EXPECT_THROW(ds->GotoRow(2), ExbDataSetError);
  ds->Close();
  // RowCount needs an open set.
  EXPECT_THROW(ds->RowCount(), ExbDataSetError);
}

// A source whose edit and delete fail a given number of times (a record locked elsewhere, say).
class FlakyMemDataSet : public TkmMemDataSet {
 public:
  int editFailures = 0;
  int deleteFailures = 0;
  // Exposes the protected SetState so a test can put the set in the SetKey state.
  void EnterSetKey() { SetState(State::kSetKey); }

 protected:
  void InternalEdit() override {
    // The check and the post-decrement use up one failure per call. With a count of 1, the first
    // call throws and drops the count to 0, and the next call goes through.
    if (editFailures > 0 && editFailures--) throw ExbDataSetError("Record is locked");
    TkmMemDataSet::InternalEdit();
  }
  void InternalDelete() override {
    if (deleteFailures > 0 && deleteFailures--) throw ExbDataSetError("Cannot delete the record");
    TkmMemDataSet::InternalDelete();
  }
};

TEST(MemDataSetTest, EditAndDeleteErrorHandlers) {
  const struct {
    TkmErrorAction action;
    const char* error;  // what the operation raises; empty: it went through
  } kCases[] = {
      {TkmErrorAction::kRetry, ""},
      {TkmErrorAction::kFail, "locked"},
      {TkmErrorAction::kAbort, "Operation aborted"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    FlakyMemDataSet ds;
    ds.SetFieldDefs({Def("ID", TkmFieldClass::kInteger)});
    ds.SetRows({{TkmValue::Integer(1)}, {TkmValue::Integer(2)}});
    ds.Open();
    // Handlers are hooked for edit, delete and post errors. Each one records its event and gives
    // the case's answer.
    std::vector<TkmErrorEvent> asked;
    for (TkmErrorEvent e : {TkmErrorEvent::kEditError, TkmErrorEvent::kDeleteError, TkmErrorEvent::kPostError})
      ds.SubscribeError(e, [&, e](TkmDataSet&, const std::exception&) {
        asked.push_back(e);
        return c.action;
      });
    auto errorOf = [](const std::function<void()>& f) {
      try {
        f();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
      return std::string();
    };
    // With kRetry the failing edit is tried again and passes, because the count is used up. With
    // kFail the original error surfaces. With kAbort the error becomes "Operation aborted".
    ds.editFailures = 1;
    std::string error = errorOf([&] { ds.Edit(); });
    // find("") matches at position 0 of any string, so the retry case passes whatever error holds.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(ds.GetState(), *c.error ? TkmDataSet::State::kBrowse : TkmDataSet::State::kEdit);
    // In the retry case the row is still in edit, and Cancel returns it to browse before Delete.
    ds.Cancel();
    ds.deleteFailures = 1;
    error = errorOf([&] { ds.Delete(); });
    // kFail surfaces the delete's own message, which contains "delete". kAbort surfaces "aborted".
    EXPECT_NE(error.find(*c.error ? (c.action == TkmErrorAction::kAbort ? "aborted" : "delete") : ""), std::string::npos);
    // A retried delete removes the row, and any other answer keeps both rows.
    EXPECT_EQ(ds.RowCount(), *c.error ? 2 : 1);
    // Each handler ran once for the edit and once for the delete, and the post handler never ran.
    EXPECT_EQ(asked, (std::vector<TkmErrorEvent>{TkmErrorEvent::kEditError, TkmErrorEvent::kDeleteError}));
  }
}

TEST(MemDataSetTest, PostAndCancelLeaveTheSetKeyState) {
  for (bool post : {true, false}) {
    FlakyMemDataSet ds;
    ds.SetFieldDefs({Def("ID", TkmFieldClass::kInteger)});
    ds.Open();
    // This set has no rows. The SetKey state does not count as editing, yet both Post and Cancel
    // bring it back to browse.
    ds.EnterSetKey();
    EXPECT_FALSE(ds.IsEditing());
    post ? ds.Post() : ds.Cancel();
    EXPECT_EQ(ds.GetState(), TkmDataSet::State::kBrowse);
  }
}

}  // namespace
}  // namespace kelmora
