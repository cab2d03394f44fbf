// The contract every data set source keeps; instantiated per source (see contract_suite.h).
#include "contract_suite.h"

#include <functional>
#include <map>
#include <random>

#include "engine/values/dbf_date.h"
#include "field_defs.h"

namespace kelmora {
namespace {

using State = TkmDataSet::State;

// Builds n rows with ids 1..n in order; row i gets name "Name i", amount "i.25", a birth date in
// January 2000 on day i % 28 + 1, and a note only when i is even. For example, row 2 is "Name 2",
// "2.25", 3 January 2000, "note 2", while row 1 has an empty note, which the factory treats as no
// value. Later checks depend on these exact values: twice row 1's amount is 2.5, and row 2's memo
// reads "note 2".
std::vector<TkmContractRow> SampleRows(int n) {
  std::vector<TkmContractRow> rows;
  for (int i = 1; i <= n; ++i)
    rows.push_back({i, "Name " + std::to_string(i), std::to_string(i) + ".25", TxbDBFDate::FromYmd(2000, 1, i % 28 + 1),
                    i % 2 == 0 ? "note " + std::to_string(i) : ""});
  return rows;
}


// Reads the active record's ID as an integer. The checks use it to tell which record the cursor is
// on after a move.
int64_t Id(TkmDataSet& ds) { return ds.FieldByName("ID").Value().AsInteger(); }

// Walks from First until Eof, so it leaves the cursor on the last record with Eof set. A caller
// that needs a particular position afterwards must move again.
std::vector<int64_t> IdsInOrder(TkmDataSet& ds) {
  std::vector<int64_t> ids;
  for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(Id(ds));
  return ids;
}

// Indexes the table by the enum's underlying value. The 18 names must therefore follow TkmEvent's
// declaration order and cover every value through kCalcFields.
const char* EventName(TkmEvent e) {
  static const char* const kNames[] = {"BeforeOpen",   "AfterOpen",    "BeforeClose",  "AfterClose", "BeforeInsert",
                                       "AfterInsert",  "BeforeEdit",   "AfterEdit",    "BeforePost", "AfterPost",
                                       "BeforeCancel", "AfterCancel",  "BeforeDelete", "AfterDelete", "BeforeScroll",
                                       "AfterScroll",  "NewRecord",    "CalcFields"};
  return kNames[static_cast<int>(e)];
}

// Every event the data set fires, by name, in order.
struct EventLog {
  std::vector<std::string> seen;
  // Subscribes one handler to every event value from 0 through kCalcFields. Each handler captures
  // this, so the log must stay in place for as long as the data set can fire.
  explicit EventLog(TkmDataSet& ds) {
    for (int e = 0; e <= static_cast<int>(TkmEvent::kCalcFields); ++e) {
      auto event = static_cast<TkmEvent>(e);
      ds.Subscribe(event, [this, event](TkmDataSet&) { seen.push_back(EventName(event)); });
    }
  }
  // Hands back the events seen so far and empties the list, so each check compares only what
  // happened since the previous Take.
  std::vector<std::string> Take() { return std::exchange(seen, {}); }
};

// Keeps only the kind of each change an observer is told about; the field pointer is ignored.
struct ChangeLog : TkmDataSetObserver {
  std::vector<TkmChange> seen;
  void DataSetChanged(TkmDataSet&, TkmChange change, const TkmField*) override { seen.push_back(change); }
};

// Runs each setup against each operation as a table. Every case gets a fresh data set and checks
// the error text, the state afterwards and the visible row count.
TEST_P(DataSetContract, OperationsByState) {
  const std::string closed = "Cannot perform this operation on a closed dataset";
  const std::string notEditing = "Dataset not in edit or insert mode";
  const std::string readOnly = "Cannot modify a read-only dataset";
  const std::string empty = "Cannot perform this operation on an empty dataset";
  // "browse" and "empty" do nothing here; they differ only in the rows that Open is given below.
  // "read-only" sets the flag between a Close and an Open, then reopens.
  const std::map<std::string, std::function<void(TkmDataSet&)>> kSetups = {
      {"closed", [](TkmDataSet& ds) { ds.Close(); }},
      {"browse", [](TkmDataSet&) {}},
      {"edit", [](TkmDataSet& ds) { ds.Edit(); }},
      {"insert", [](TkmDataSet& ds) { ds.Insert(); }},
      {"read-only",
       [](TkmDataSet& ds) {
         ds.Close();
         ds.SetReadOnly(true);
         ds.Open();
       }},
      {"empty", [](TkmDataSet&) {}},
  };
  // Every operation acts on the active record; SetValue writes to NAME.
  const std::map<std::string, std::function<void(TkmDataSet&)>> kOps = {
      {"Edit", [](TkmDataSet& ds) { ds.Edit(); }},
      {"Insert", [](TkmDataSet& ds) { ds.Insert(); }},
      {"Append", [](TkmDataSet& ds) { ds.Append(); }},
      {"Post", [](TkmDataSet& ds) { ds.Post(); }},
      {"Cancel", [](TkmDataSet& ds) { ds.Cancel(); }},
      {"Delete", [](TkmDataSet& ds) { ds.Delete(); }},
      {"Next", [](TkmDataSet& ds) { ds.Next(); }},
      {"First", [](TkmDataSet& ds) { ds.First(); }},
      {"SetValue", [](TkmDataSet& ds) { ds.FieldByName("NAME").SetValue(TkmValue::Text("X")); }},
  };
  // Worked case: "browse / Delete" starts with three rows, deletes the first without error, stays
  // in browse and leaves 2 rows. "empty / Edit" gives no error but ends in insert, because editing
  // nothing starts a new record.
  const struct {
    const char* setup;
    const char* op;
    std::string error;  // empty: succeeds
    State after;
    int64_t rows;  // visible rows afterwards; -1: not asked (closed)
  } kCases[] = {
      {"closed", "Edit", closed, State::kInactive, -1},
      {"closed", "Insert", closed, State::kInactive, -1},
      {"closed", "Post", closed, State::kInactive, -1},
      {"closed", "Cancel", "", State::kInactive, -1},
      {"closed", "Delete", closed, State::kInactive, -1},
      {"closed", "Next", closed, State::kInactive, -1},
      {"browse", "Edit", "", State::kEdit, 3},
      {"browse", "Insert", "", State::kInsert, 3},
      {"browse", "Append", "", State::kInsert, 3},
      {"browse", "Post", notEditing, State::kBrowse, 3},
      {"browse", "Cancel", "", State::kBrowse, 3},
      {"browse", "Delete", "", State::kBrowse, 2},
      {"browse", "Next", "", State::kBrowse, 3},
      {"browse", "SetValue", notEditing, State::kBrowse, 3},
      {"edit", "Edit", "", State::kEdit, 3},
      {"edit", "Insert", "", State::kInsert, 3},
      {"edit", "Post", "", State::kBrowse, 3},
      {"edit", "Cancel", "", State::kBrowse, 3},
      {"edit", "Delete", "", State::kBrowse, 2},
      {"edit", "Next", "", State::kBrowse, 3},
      {"edit", "SetValue", "", State::kEdit, 3},
      {"insert", "Edit", "", State::kInsert, 3},
      {"insert", "Post", "", State::kBrowse, 4},
      {"insert", "Cancel", "", State::kBrowse, 3},
      {"insert", "Delete", "", State::kBrowse, 3},
      {"insert", "Next", "", State::kBrowse, 3},  // an untouched new record is dropped
      {"insert", "SetValue", "", State::kInsert, 3},
      {"read-only", "Edit", readOnly, State::kBrowse, 3},
      {"read-only", "Insert", readOnly, State::kBrowse, 3},
      {"read-only", "Append", readOnly, State::kBrowse, 3},
      {"read-only", "Delete", readOnly, State::kBrowse, 3},
      {"read-only", "SetValue", notEditing, State::kBrowse, 3},
      {"empty", "Edit", "", State::kInsert, 0},  // editing nothing starts a new record
      {"empty", "Delete", empty, State::kBrowse, 0},
      {"empty", "Next", "", State::kBrowse, 0},
      {"empty", "Post", notEditing, State::kBrowse, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.setup) + " / " + c.op);
    // Only the "empty" setup opens with no rows; every other setup opens the three sample rows.
    auto ds = Open(std::string(c.setup) == "empty" ? std::vector<TkmContractRow>{} : SampleRows(3));
    kSetups.at(c.setup)(*ds);
    // The operation's error text must equal c.error exactly, and an empty string means it must
    // succeed. The state and row count are checked either way, so a failed operation must leave
    // both as they were.
    EXPECT_EQ(ErrorOf([&] { kOps.at(c.op)(*ds); }), c.error);
    EXPECT_EQ(ds->GetState(), c.after);
    // Closed setups give -1 and skip the count, because RowCount is not asked of a closed set.
    if (c.rows >= 0) {
      EXPECT_EQ(ds->RowCount(), c.rows);
    }
  }
}

// Open puts the cursor on the first record with Bof set. A Next past the last record sets Eof but
// keeps record 3 active.
TEST_P(DataSetContract, MovesSetBofAndEof) {
  auto ds = Open(SampleRows(3));
  EXPECT_TRUE(ds->Bof());
  EXPECT_FALSE(ds->Eof());
  EXPECT_EQ(Id(*ds), 1);
  ds->Next();
  ds->Next();
  EXPECT_EQ(Id(*ds), 3);
  EXPECT_FALSE(ds->Eof());
  ds->Next();  // off the end: the last record stays active
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(Id(*ds), 3);
  ds->Last();
  EXPECT_TRUE(ds->Eof());
  // MoveBy returns how far the cursor really went. From the third record, -10 can only go back two
  // rows, so it returns -2, lands on id 1 and sets Bof. Likewise MoveBy(5) from the second row
  // returns 1.
  EXPECT_EQ(ds->MoveBy(-10), -2);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(Id(*ds), 1);
  EXPECT_EQ(ds->MoveBy(1), 1);
  EXPECT_FALSE(ds->Bof());
  EXPECT_EQ(ds->MoveBy(5), 1);
  EXPECT_EQ(Id(*ds), 3);
  EXPECT_EQ(IdsInOrder(*ds), (std::vector<int64_t>{1, 2, 3}));
  // GotoRow counts visible rows from zero, so row 1 is id 2, and Refresh keeps that position. Row
  // 3 lies past three rows, so GotoRow(3) throws and the cursor stays on id 2.
  ds->GotoRow(1);
  ds->Refresh();
  EXPECT_EQ(Id(*ds), 2);
  EXPECT_EQ(ds->CurrentRow(), 1);
  EXPECT_THROW(ds->GotoRow(3), ExbDataSetError);
  EXPECT_EQ(Id(*ds), 2);

  // An empty set has Bof and Eof both set and null field values. It moves by 0 and gives the
  // default, empty bookmark.
  auto none = Open({});
  EXPECT_TRUE(none->IsEmpty());
  EXPECT_TRUE(none->Bof() && none->Eof());
  EXPECT_TRUE(none->FieldByName("ID").Value().IsNull());
  EXPECT_EQ(none->MoveBy(3), 0);
  EXPECT_EQ(none->GetBookmark(), TkmBookmark());
}

TEST_P(DataSetContract, EventOrderOfEdits) {
  // Uses Make instead of Open so the log subscribes before the first Open and can see BeforeOpen
  // and AfterOpen.
  auto ds = GetParam()->Make(SampleRows(3));
  EventLog log(*ds);
  ds->Open();
  ds->Close();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeforeOpen", "AfterOpen", "BeforeClose", "AfterClose"}));
  ds->Open();
  // Drops the events of reopening so the next check starts from an empty list.
  log.Take();

  ds->Edit();
  ds->FieldByName("NAME").SetValue(TkmValue::Text("Edited"));
  ds->Post();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));

  ds->Edit();
  ds->Cancel();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}));

  // Append fires insert and scroll events around NewRecord, in the order checked below. Posting
  // then adds only BeforePost and AfterPost.
  ds->Append();
  ds->FieldByName("ID").SetValue(TkmValue::Integer(4));
  ds->Post();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "NewRecord", "AfterInsert",
                                                  "AfterScroll", "BeforePost", "AfterPost"}));

  ds->First();
  log.Take();
  // Delete nests its scroll events inside the delete pair. The cursor then lands on the record
  // after the deleted one.
  ds->Delete();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(Id(*ds), 2);  // the record after the deleted one

  ds->Next();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeforeScroll", "AfterScroll"}));
  // The events of Last and of this first Next are thrown away. The second Next, at Eof, must fire
  // nothing at all.
  ds->Last();
  ds->Next();  // at the end: nothing moves, nothing fires
  log.Take();
  ds->Next();
  EXPECT_TRUE(log.Take().empty());

  // Closing drops a pending edit first.
  ds->Edit();
  // Close cancels this edit, so "Lost" is never written. Record 4 was appended with only its ID
  // set, so its NAME is still null after reopening.
  ds->FieldByName("NAME").SetValue(TkmValue::Text("Lost"));
  ds->Close();
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel", "BeforeClose", "AfterClose"}));
  ds->Open();
  // Id 1 was deleted and id 4 appended at the end, which gives 2, 3, 4.
  EXPECT_EQ(IdsInOrder(*ds), (std::vector<int64_t>{2, 3, 4}));
  ds->Last();
  EXPECT_EQ(ds->FieldByName("NAME").Value(), TkmValue::Null());
}

// A NewRecord handler runs while the state is already insert and may fill in defaults. Modified
// stays false until the user sets a field, and Post keeps the default.
TEST_P(DataSetContract, NewRecordHandlersSeeTheInsertState) {
  auto ds = GetParam()->Make(SampleRows(2));
  State seen = State::kInactive;
  ds->Subscribe(TkmEvent::kNewRecord, [&](TkmDataSet& d) {
    seen = d.GetState();
    d.FieldByName("NAME").SetValue(TkmValue::Text("Default"));
  });
  ds->Open();
  ds->Insert();
  EXPECT_EQ(seen, State::kInsert);
  EXPECT_EQ(ds->FieldByName("NAME").Value(), TkmValue::Text("Default"));
  EXPECT_FALSE(ds->Modified());  // defaults alone are no change of the user's
  ds->FieldByName("ID").SetValue(TkmValue::Integer(9));
  EXPECT_TRUE(ds->Modified());
  ds->Post();
  EXPECT_EQ(ds->FieldByName("NAME").Value(), TkmValue::Text("Default"));
  EXPECT_EQ(ds->RowCount(), 3);
}

// Abort inside a before handler makes Post throw ExbAbort. The edit, the typed value and the state
// survive, and no AfterPost fires.
TEST_P(DataSetContract, BeforeHandlersStopOperations) {
  auto ds = Open(SampleRows(3));
  int veto = ds->Subscribe(TkmEvent::kBeforePost, [](TkmDataSet&) { TkmDataSet::Abort(); });
  int afterPosts = 0;
  ds->Subscribe(TkmEvent::kAfterPost, [&](TkmDataSet&) { ++afterPosts; });
  ds->Edit();
  ds->FieldByName("NAME").SetValue(TkmValue::Text("Kept"));
  EXPECT_THROW(ds->Post(), ExbAbort);
  EXPECT_EQ(ds->GetState(), State::kEdit);
  EXPECT_EQ(ds->FieldByName("NAME").Value(), TkmValue::Text("Kept"));
  EXPECT_EQ(afterPosts, 0);
  // Removes only the handler whose id Subscribe returned; the AfterPost counter stays subscribed.
  ds->Unsubscribe(veto);
  ds->Post();
  EXPECT_EQ(afterPosts, 1);

  // Any exception from a before handler passes out of the call with its own message and stops the
  // Delete. This handler stays for the rest of the test, which deletes nothing more.
  ds->Subscribe(TkmEvent::kBeforeDelete, [](TkmDataSet&) { throw ExbDataSetError("not this one"); });
  EXPECT_EQ(ErrorOf([&] { ds->Delete(); }), "not this one");
  EXPECT_EQ(ds->RowCount(), 3);
  ds->First();
  ds->Subscribe(TkmEvent::kBeforeScroll, [](TkmDataSet&) { TkmDataSet::Abort(); });
  // A BeforeScroll abort stops the move, so the cursor stays on id 1.
  EXPECT_THROW(ds->Next(), ExbAbort);
  EXPECT_EQ(Id(*ds), 1);
}

// Moving away from a changed record posts it: "Moved on" is still there when the cursor comes
// back. An edit with no change is simply left, and the cursor moves on to id 2.
TEST_P(DataSetContract, MovingWhileEditingPostsChangesAndDropsUntouchedEdits) {
  auto ds = Open(SampleRows(3));
  ds->Edit();
  ds->FieldByName("NAME").SetValue(TkmValue::Text("Moved on"));
  ds->Next();
  EXPECT_EQ(ds->GetState(), State::kBrowse);
  ds->First();
  EXPECT_EQ(ds->FieldByName("NAME").Value(), TkmValue::Text("Moved on"));

  ds->Edit();
  ds->Next();
  EXPECT_EQ(ds->GetState(), State::kBrowse);
  EXPECT_EQ(Id(*ds), 2);
}

// OldValue holds the value from before the edit, and Cancel puts it back. A cancelled insert of id
// 99 adds no row and returns the cursor to id 2.
TEST_P(DataSetContract, CancelRestoresTheRecordAndPosition) {
  auto ds = Open(SampleRows(3));
  ds->Next();
  ds->Edit();
  ds->FieldByName("NAME").SetValue(TkmValue::Text("Discarded"));
  EXPECT_EQ(ds->FieldByName("NAME").OldValue(), TkmValue::Text("Name 2"));
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("NAME").Value(), TkmValue::Text("Name 2"));
  ds->Insert();
  ds->FieldByName("ID").SetValue(TkmValue::Integer(99));
  ds->Cancel();
  EXPECT_EQ(Id(*ds), 2);
  EXPECT_EQ(ds->RowCount(), 3);
}

// The reference taken here is still used after Append and after the failed Post, so the test
// relies on field objects staying the same across record changes.
TEST_P(DataSetContract, RequiredFieldsAreCheckedOnPostByTheirLabel) {
  auto ds = Open(SampleRows(2));
  TkmField& name = ds->FieldByName("NAME");
  name.required = true;
  name.displayLabel = "Customer name";
  ds->Append();
  ds->FieldByName("ID").SetValue(TkmValue::Integer(3));
  // The message names the field by its displayLabel rather than by NAME. The failed Post keeps the
  // insert state, the typed ID and the row count of 2.
  EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "Field 'Customer name' must have a value");
  // Nothing typed is lost.
  EXPECT_EQ(ds->GetState(), State::kInsert);
  EXPECT_EQ(ds->FieldByName("ID").Value(), TkmValue::Integer(3));
  EXPECT_EQ(ds->RowCount(), 2);
  name.SetText("Given");
  ds->Post();
  EXPECT_EQ(ds->RowCount(), 3);
  EXPECT_EQ(name.Value(), TkmValue::Text("Given"));
}

// Each case makes Post fail on the required NAME and lets the error handler choose. kFail raises
// the original error, kAbort raises "Operation aborted", and kRetry fixes the value so the next
// attempt posts.
TEST_P(DataSetContract, PostErrorHandlersRetryAbortOrFail) {
  const struct {
    TkmErrorAction action;
    std::string error;  // what Post raises
    State after;
  } kCases[] = {
      {TkmErrorAction::kFail, "Field 'NAME' must have a value", State::kEdit},
      {TkmErrorAction::kAbort, "Operation aborted", State::kEdit},
      {TkmErrorAction::kRetry, "", State::kBrowse},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    auto ds = Open(SampleRows(2));
    ds->FieldByName("NAME").required = true;
    int calls = 0;
    // The handler is called exactly once per case. On retry it sets NAME before returning, so the
    // second attempt passes without calling it again.
    ds->SubscribeError(TkmErrorEvent::kPostError, [&](TkmDataSet& d, const std::exception& e) {
      ++calls;
      EXPECT_EQ(std::string(e.what()), "Field 'NAME' must have a value");
      if (c.action == TkmErrorAction::kRetry) d.FieldByName("NAME").SetValue(TkmValue::Text("Fixed"));
      return c.action;
    });
    ds->Edit();
    // Clear makes NAME null so the required check fails. AMOUNT is set as well, to show that no
    // action loses other typed values.
    ds->FieldByName("NAME").Clear();
    ds->FieldByName("AMOUNT").SetText("7.5");
    EXPECT_EQ(ErrorOf([&] { ds->Post(); }), c.error);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ds->GetState(), c.after);
    // Compare returns 0 here although the field holds a float-class value typed as text "7.5".
    EXPECT_EQ(TkmValue::Compare(ds->FieldByName("AMOUNT").Value(), TkmValue::Float(7.5)), 0);
  }
}

// Text that cannot be parsed is refused with the field's name in quotes, and the field keeps its
// previous value. "2021-02-30" fails because the day does not exist.
TEST_P(DataSetContract, BadTextIsRefusedNamingTheField) {
  auto ds = Open(SampleRows(1));
  ds->Edit();
  const struct {
    const char* field;
    const char* text;
    const char* named;  // the field's name must be in the message
  } kCases[] = {
      {"ID", "abc", "'ID'"},
      {"ID", "1.5.2", "'ID'"},
      {"AMOUNT", "12,5x", "'AMOUNT'"},
      {"BORN", "2021-02-30", "'BORN'"},
      {"BORN", "yesterday", "'BORN'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.text);
    TkmValue before = ds->FieldByName(c.field).Value();
    std::string error = ErrorOf([&] { ds->FieldByName(c.field).SetText(c.text); });
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_EQ(ds->FieldByName(c.field).Value(), before);
  }
  ds->FieldByName("BORN").SetText("2021-02-28");
  EXPECT_EQ(ds->FieldByName("BORN").Value(), TkmValue::Date(TxbDBFDate::FromYmd(2021, 2, 28)));
  EXPECT_EQ(ds->FieldByName("BORN").Text(), "2021-02-28");
  // Empty text makes the date null rather than an error.
  ds->FieldByName("BORN").SetText("");
  EXPECT_TRUE(ds->FieldByName("BORN").IsNull());
  ds->FieldByName("AMOUNT").SetText("1234.5");
  // DisplayText applies the format: 1234.5 shows as "1,234.50". Text, by contrast, keeps the plain
  // form, as seen for dates above.
  ds->FieldByName("AMOUNT").displayFormat = "#,##0.00";
  EXPECT_EQ(ds->FieldByName("AMOUNT").DisplayText(), "1,234.50");
  EXPECT_EQ(ds->GetState(), State::kEdit);
}

// Twelve rows make bookmarks cross from one digit to two. They must still order numerically, so
// the 9th sorts before the 10th.
TEST_P(DataSetContract, BookmarksRoundTripAndCompareAsNumbers) {
  auto ds = Open(SampleRows(12));
  std::vector<TkmBookmark> marks;
  for (ds->First(); !ds->Eof(); ds->Next()) marks.push_back(ds->GetBookmark());
  ASSERT_EQ(marks.size(), 12u);
  for (size_t i = 0; i + 1 < marks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(TkmDataSet::CompareBookmarks(marks[i], marks[i + 1]), 0);  // the 9th before the 10th
    EXPECT_GT(TkmDataSet::CompareBookmarks(marks[i + 1], marks[i]), 0);
  }
  // The default bookmark sorts before any real one and equals itself.
  EXPECT_EQ(TkmDataSet::CompareBookmarks(TkmBookmark(), marks[0]), -1);
  EXPECT_EQ(TkmDataSet::CompareBookmarks(TkmBookmark(), TkmBookmark()), 0);
  // Ids run 1..12 in order, so bookmark i leads back to id i + 1.
  for (int i : {9, 0, 11, 4}) {
    ds->GotoBookmark(marks[static_cast<size_t>(i)]);
    EXPECT_EQ(Id(*ds), i + 1);
    EXPECT_TRUE(ds->BookmarkValid(marks[static_cast<size_t>(i)]));
  }
  // A deleted record's bookmark is no longer valid; going to it fails and the cursor stays.
  ds->GotoBookmark(marks[6]);
  // Deletes id 7, whose bookmark should then be invalid. The cursor is then moved to id 3 to show
  // that a failed jump leaves it there.
  ds->Delete();
  ds->GotoBookmark(marks[2]);
  EXPECT_FALSE(ds->BookmarkValid(marks[6]));
  EXPECT_FALSE(ds->BookmarkValid(TkmBookmark()));
  EXPECT_THROW(ds->GotoBookmark(marks[6]), std::exception);
  EXPECT_EQ(Id(*ds), 3);
  EXPECT_THROW(ds->GotoBookmark(TkmBookmark()), ExbDataSetError);
}

// The four names differ only in case and length so the locate options can be told apart.
TEST_P(DataSetContract, LocateAndLookup) {
  auto ds = Open({{1, "Smithers", "1.00", TxbDBFDate::FromYmd(1990, 5, 1), ""},
                  {2, "Jones", "2.50", TxbDBFDate::FromYmd(1985, 3, 2), ""},
                  {3, "SMITH", "3.75", TxbDBFDate::FromYmd(1970, 1, 3), ""},
                  {4, "smith", "4.00", 0, ""}});
  ds->Last();
  // From the cases: {} is an exact, case-sensitive match. {true, false} ignores case. {false,
  // true} matches a case-sensitive prefix. {true, true} does both. For example, "SMI" as a prefix
  // finds SMITH, not Smithers.
  const struct {
    const char* names;
    std::vector<TkmValue> values;
    TkmLocateOptions options;
    int64_t found;  // 0: none, the cursor stays
  } kCases[] = {
      {"NAME", {TkmValue::Text("smith")}, {}, 4},
      {"NAME", {TkmValue::Text("smith")}, {true, false}, 3},
      {"NAME", {TkmValue::Text("SMI")}, {false, true}, 3},
      {"NAME", {TkmValue::Text("smi")}, {true, true}, 1},
      {"NAME", {TkmValue::Text("smi")}, {}, 0},
      {"NAME", {TkmValue::Text("Jonesy")}, {false, true}, 0},
      {"NAME;AMOUNT", {TkmValue::Text("smith"), TkmValue::Decimal("4")}, {true, false}, 4},
      {"ID", {TkmValue::Integer(2)}, {}, 2},
      {"AMOUNT", {TkmValue::Float(3.75)}, {}, 3},
      {"BORN", {TkmValue::Text("1985-03-02")}, {}, 2},
      {"born", {TkmValue::Null()}, {}, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.names) + " " + c.values[0].AsText());
    // Every case starts on the last record. A match on an earlier record shows that the search
    // does not start at the cursor, and a miss must leave the cursor on id 4.
    ds->Last();
    EXPECT_EQ(ds->Locate(c.names, c.values, c.options), c.found != 0);
    EXPECT_EQ(Id(*ds), c.found != 0 ? c.found : 4);
  }
  ds->First();
  // Lookup returns the listed fields of the first match without moving the cursor. With no match
  // it returns one null per requested field.
  std::vector<TkmValue> got = ds->Lookup("ID", {TkmValue::Integer(3)}, "NAME;AMOUNT");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], TkmValue::Text("SMITH"));
  EXPECT_EQ(TkmValue::Compare(got[1], TkmValue::Decimal("3.75")), 0);
  EXPECT_EQ(Id(*ds), 1);  // Lookup does not move
  got = ds->Lookup("ID", {TkmValue::Integer(30)}, "NAME");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].IsNull());
  // An unknown field is refused, and so is a name list that does not match the number of values.
  EXPECT_THROW(ds->Locate("NOPE", {TkmValue::Integer(1)}), ExbDataSetError);
  EXPECT_THROW(ds->Locate("ID;NAME", {TkmValue::Integer(1)}), ExbDataSetError);
}

// With controls enabled, one Next tells the observer exactly one kScrolled.
TEST_P(DataSetContract, DisabledControlsHearOneChangeAtTheEnd) {
  auto ds = Open(SampleRows(5));
  ChangeLog log;
  ds->AddObserver(&log);
  ds->Next();
  EXPECT_EQ(log.seen, std::vector<TkmChange>{TkmChange::kScrolled});
  log.seen.clear();

  // DisableControls nests: two calls need two EnableControls. Only the last of them reports a
  // single kDataSetChanged, and only if something happened meanwhile.
  ds->DisableControls();
  ds->DisableControls();
  ds->Next();
  ds->Edit();
  ds->FieldByName("NAME").SetValue(TkmValue::Text("Quiet"));
  ds->Post();
  ds->EnableControls();
  EXPECT_TRUE(log.seen.empty());
  EXPECT_TRUE(ds->ControlsDisabled());
  ds->EnableControls();
  EXPECT_EQ(log.seen, std::vector<TkmChange>{TkmChange::kDataSetChanged});
  log.seen.clear();

  ds->DisableControls();  // nothing happens meanwhile: nothing to tell
  ds->EnableControls();
  EXPECT_TRUE(log.seen.empty());

  ds->Edit();
  ds->FieldByName("NAME").SetValue(TkmValue::Text("Loud"));
  // Only the presence of these kinds is checked, not their order or how many other notices come
  // with them.
  EXPECT_NE(std::find(log.seen.begin(), log.seen.end(), TkmChange::kStateChanged), log.seen.end());
  EXPECT_NE(std::find(log.seen.begin(), log.seen.end(), TkmChange::kRecordChanged), log.seen.end());
  ds->Cancel();
  // Once removed, the observer hears nothing, not even the Close.
  ds->RemoveObserver(&log);
  log.seen.clear();
  ds->Close();
  EXPECT_TRUE(log.seen.empty());
}

TEST_P(DataSetContract, CalculatedFieldsFollowTheActiveRecord) {
  // The calculated field is added before Open, using Make instead of Open. It takes index 5, after
  // the five data fields.
  auto ds = GetParam()->Make(SampleRows(3));
  TkmFieldDef def;
  def.name = "TWICE";
  def.fieldClass = TkmFieldClass::kFloat;
  ds->AddCalculatedField(def);
  int runs = 0;
  ds->Subscribe(TkmEvent::kCalcFields, [&](TkmDataSet& d) {
    ++runs;
    EXPECT_EQ(d.GetState(), State::kCalcFields);
    // The handler runs in the kCalcFields state. Row 1 gives 1.25 * 2 = 2.5 and row 2 gives 4.5.
    d.FieldByName("TWICE").SetValue(TkmValue::Float(d.FieldByName("AMOUNT").Value().AsFloat() * 2));
  });
  ds->Open();
  TkmField& twice = ds->FieldByName("TWICE");
  EXPECT_TRUE(twice.Calculated());
  EXPECT_EQ(twice.Index(), 5);
  EXPECT_DOUBLE_EQ(twice.Value().AsFloat(), 2.5);
  ds->Next();
  EXPECT_DOUBLE_EQ(twice.Value().AsFloat(), 4.5);
  ds->Edit();
  // Changing AMOUNT recalculates at once, to 20. Cancel brings back 4.5.
  ds->FieldByName("AMOUNT").SetValue(TkmValue::Decimal("10.00"));
  EXPECT_DOUBLE_EQ(twice.Value().AsFloat(), 20.0);
  ds->Cancel();
  EXPECT_DOUBLE_EQ(twice.Value().AsFloat(), 4.5);
  // Locate can search a calculated field: 3.25 * 2 = 6.5 is found on id 3.
  EXPECT_TRUE(ds->Locate("TWICE", {TkmValue::Float(6.5)}));
  EXPECT_EQ(Id(*ds), 3);
  // At this point the set is in browse after Cancel, so writing the calculated field throws.
  EXPECT_THROW(twice.SetValue(TkmValue::Float(1)), ExbDataSetError);  // only in the calc-fields state or editing
  EXPECT_GT(runs, 0);
}

TEST_P(DataSetContract, MemoThroughBlobStreams) {
  auto ds = Open(SampleRows(2));
  TkmField& note = ds->FieldByName("NOTE");
  EXPECT_TRUE(note.IsNull());
  // A write stream is refused unless the set is editing.
  EXPECT_THROW(ds->CreateBlobStream(note, TkmBlobMode::kWrite), ExbDataSetError);  // not editing
  ds->Edit();
  {
    // The stream lives in its own block so it is gone before the Post that follows. Write returns
    // the number of bytes taken.
    auto out = ds->CreateBlobStream(note, TkmBlobMode::kWrite);
    const std::string text(5000, 'm');
    EXPECT_EQ(out->Write(text.data(), static_cast<int64_t>(text.size())), 5000);
    out->Flush();
  }
  ds->Post();
  auto in = ds->CreateBlobStream(note, TkmBlobMode::kRead);
  EXPECT_EQ(in->Size(), 5000);
  EXPECT_EQ(in->ReadAll(), std::string(5000, 'm'));
  ds->Next();
  // Row 2's note comes from SampleRows. Row 1's note was null until this test wrote to it.
  EXPECT_EQ(ds->CreateBlobStream(note, TkmBlobMode::kRead)->ReadAll(), "note 2");
  // A non-memo field such as ID cannot give a blob stream.
  EXPECT_THROW(ds->CreateBlobStream(ds->FieldByName("ID"), TkmBlobMode::kRead), ExbDataSetError);
}

// Row access against a plain list, through random appends, edits, deletes and a record filter.
TEST_P(DataSetContract, RowAccessMatchesAPlainModel) {
  // all is the model: every live id in the data set's order, filtered or not.
  auto ds = Open(SampleRows(8));
  std::vector<int64_t> all = {1, 2, 3, 4, 5, 6, 7, 8};  // every id in the data set's order
  bool hideOdd = false;
  // The filter reads hideOdd by reference, so flipping it and calling SetFiltered changes which
  // rows are visible.
  ds->onFilterRecord = [&](TkmDataSet& d) { return !hideOdd || d.FieldByName("ID").Value().AsInteger() % 2 == 0; };
  // A fixed seed makes the 120 steps the same on every run and for every source.
  std::mt19937 random(14);
  int64_t nextId = 9;
  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE(step);
    std::vector<int64_t> shown;
    for (int64_t id : all)
      if (!hideOdd || id % 2 == 0) shown.push_back(id);
    // Each step makes one random change to both the data set and the model, then compares them in
    // full.
    switch (random() % 5) {
      case 0:
        ds->Append();
        ds->FieldByName("ID").SetValue(TkmValue::Integer(nextId));
        ds->FieldByName("NAME").SetValue(TkmValue::Text("N" + std::to_string(nextId)));
        ds->Post();
        // Appended ids keep rising, and the model expects each new record at the end of the order.
        all.push_back(nextId++);
        break;
      case 1:
        if (!ds->IsEmpty()) {
          int64_t id = Id(*ds);
          // Delete removes the active record, so its id is read first to remove it from the model
          // too.
          ds->Delete();
          std::erase(all, id);
        }
        break;
      case 2:
        // GotoRow takes a zero-based index among the visible rows counted before this step.
        if (!shown.empty()) ds->GotoRow(static_cast<int64_t>(random() % shown.size()));
        break;
      case 3:
        if (!ds->IsEmpty()) {
          ds->Edit();
          ds->FieldByName("NAME").SetValue(TkmValue::Text("E" + std::to_string(step)));
          // Reading rows leaves the edit alone.
          TkmRow row;
          // Reads the row being edited by its index, and then checks that the edit and the
          // unposted value are still in place.
          ASSERT_TRUE(ds->ReadRow(ds->CurrentRow(), row));
          EXPECT_EQ(ds->GetState(), State::kEdit);
          EXPECT_EQ(ds->FieldByName("NAME").Value(), TkmValue::Text("E" + std::to_string(step)));
          ds->Post();
        }
        break;
      case 4:
        hideOdd = !hideOdd;
        // Toggles both the flag the filter reads and the data set's filtering together.
        ds->SetFiltered(hideOdd);
        break;
    }
    shown.clear();
    for (int64_t id : all)
      if (!hideOdd || id % 2 == 0) shown.push_back(id);
    // After each step, the row count must equal the number of visible model ids.
    ASSERT_EQ(ds->RowCount(), static_cast<int64_t>(shown.size()));
    const int64_t active = ds->IsEmpty() ? -1 : Id(*ds);
    const TkmBookmark mark = ds->GetBookmark();
    for (size_t r = 0; r < shown.size(); ++r) {
      TkmRow row;
      // Reading each row by index must give the model's ids in order, with five values per row.
      // The row of the active record must match CurrentRow.
      ASSERT_TRUE(ds->ReadRow(static_cast<int64_t>(r), row));
      EXPECT_EQ(row.values[0].AsInteger(), shown[r]);
      EXPECT_EQ(row.values.size(), 5u);
      if (shown[r] == active) {
        EXPECT_EQ(ds->CurrentRow(), static_cast<int64_t>(r));
      }
    }
    TkmRow past;
    // Reading one row past the end returns false.
    EXPECT_FALSE(ds->ReadRow(static_cast<int64_t>(shown.size()), past));
    EXPECT_EQ(ds->GetBookmark(), mark);  // reading rows does not move the active record
    if (active < 0) {
      // An empty view has no current row, so CurrentRow is -1.
      EXPECT_EQ(ds->CurrentRow(), -1);
    }
  }
  // hideOdd is declared after ds and is destroyed before it, so the callback that refers to it is
  // cleared while both still exist.
  ds->onFilterRecord = nullptr;
}

}  // namespace
}  // namespace kelmora
