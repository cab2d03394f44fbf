// TxbTable on real tables of every family, built by our engine at test time:
// browsing, edits across two handles and a second process, locks held
// elsewhere, filters, searches, memo streams, the zero/NULL and blank-date
// rules, values that do not fit, and tables changed underneath.

#include "dataset/xb_table.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/handler/fox.h"
#include "engine/table/table_builder.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

// One table family that the parameterized tests run over: the builder type, the index file to
// build, and the version name the open table must report.
struct Family {
  const char* label;
  TCreateDbfType type;
  const char* indexFile;  // "" none; production indexes are named after the table
  // A production index opens with the table. Any other index file is passed through SetIndexFiles
  // in Prepare.
  bool production;
  const char* versionName;
};

// The two production families name their index after people.dbf. dBase III builds no index, and
// Clipper's NTX must be listed.
const Family kFamilies[] = {
    {"dBaseIII_DBT", TCreateDbfType::DbaseIII, "", false, "dBase3+"},
    {"dBaseIV_MDX_DBT", TCreateDbfType::DbaseIV, "people.mdx", true, "dBase4"},
    {"FoxPro2_CDX_FPT", TCreateDbfType::FoxPro2, "people.cdx", true, "FoxPro2"},
    {"VFP_CDX_FPT", TCreateDbfType::VFP3, "people.cdx", true, "VFP"},
    {"Clipper_NTX", TCreateDbfType::DbaseIII, "name.ntx", false, "Clipper"},
};

// people.dbf: NAME C(12), AMT N(10,2), QTY N(4), DAY D, NOTE M, with three
// records and, per family, a NAME tag.
std::string BuildPeople(const TempDir& dir, const Family& f) {
  const std::string path = dir.File("people.dbf");
  {
    // The builder lives in its own block, so Finish has run and the builder is destroyed before
    // TxbFox opens the same file to add records.
    std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(f.type, path);
    b->AddField("NAME", 'C', 12, 0);
    b->AddField("AMT", 'N', 10, 2);
    b->AddField("QTY", 'N', 4, 0);
    b->AddField("DAY", 'D', 8, 0);
    b->AddField("NOTE", 'M', 10, 0);
    b->Build();
    b->Finish();
  }
  TxbFox t(path, false, true);
  const char* names[] = {"carl", "anna", "bob"};
  for (int i = 0; i < 3; ++i) {
    t.BlankRecord();
    t.SetTextByName("NAME", names[i]);
    // AMT becomes 10.5, 21 and 31.5 for carl, anna and bob; QTY becomes 1, 2 and 3; DAY runs from
    // 20240101 to 20240103.
    t.SetNumberByName("AMT", 10.5 * (i + 1));
    t.SetNumberByName("QTY", i + 1);
    t.SetTextByName("DAY", "2024010" + std::to_string(i + 1));
    t.WriteMemo(t.FieldNumber("NOTE"), std::string("memo of ") + names[i]);
    t.AppendRecord();
  }
  // The tag is built after the records are added, so it indexes all three.
  if (*f.indexFile) t.CreateIndex(f.indexFile, "NAME", 1, 0, true, "", "NAME");
  return path;
}

void Prepare(TxbTable& t, const TempDir& dir, const Family& f, const std::string& name = "people.dbf") {
  t.SetDatabaseName(dir.path());
  t.SetTableName(name);
  // Only non-production index files are listed; production ones open with the table.
  if (*f.indexFile && !f.production) t.SetIndexFiles({f.indexFile});
}

// Collects NAME in the current order and filter from First to Eof, which leaves the cursor at Eof.
std::vector<std::string> Names(TxbTable& t) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("NAME").Value().AsText());
  return out;
}

class TableFamilies : public ::testing::TestWithParam<Family> {
 protected:
  TempDir dir_;
};

TEST_P(TableFamilies, BrowseEditInsertDeleteAndTagOrder) {
  const Family& f = GetParam();
  BuildPeople(dir_, f);
  TxbTable t;
  Prepare(t, dir_, f);
  t.Open();
  ASSERT_EQ(t.FieldCount(), 5);
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.VersionName(), f.versionName);
  EXPECT_EQ(t.HasProductionMdx(), f.type == TCreateDbfType::DbaseIV);
  // With no tag chosen, records come in physical order.
  EXPECT_EQ(Names(t), (std::vector<std::string>{"carl", "anna", "bob"}));
  EXPECT_TRUE(t.IsSequenced());

  // Field values through the typed fields, memo through a stream.
  t.First();
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_EQ(TkmValue::Compare(t.FieldByName("AMT").Value(), TkmValue::Float(10.5)), 0);
  EXPECT_EQ(t.FieldByName("QTY").Value().AsInteger(), 1);
  EXPECT_EQ(t.FieldByName("DAY").Value().kind(), TkmValue::Kind::kDate);
  EXPECT_EQ(t.CreateBlobStream(t.FieldByName("NOTE"), TkmBlobMode::kRead)->ReadAll(), "memo of carl");

  // Edit and post; cancel leaves the record as it was.
  t.Next();
  t.Edit();
  t.FieldByName("NAME").SetValue(TkmValue::Text("anne"));
  {
    // A blob stream written in edit fills the pending record's memo. The stream is destroyed at
    // the end of the block, before Post.
    auto blob = t.CreateBlobStream(t.FieldByName("NOTE"), TkmBlobMode::kWrite);
    std::string text = "a longer memo for anne";
    blob->Write(text.data(), static_cast<int64_t>(text.size()));
  }
  t.Post();
  t.Edit();
  t.FieldByName("NAME").SetValue(TkmValue::Text("nobody"));
  t.Cancel();
  // Cancel drops nobody and shows anne, the value posted above.
  EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "anne");

  // Append with a memo.
  t.Append();
  t.FieldByName("NAME").SetValue(TkmValue::Text("dora"));
  // A memo field can also be set as plain text through its field.
  t.FieldByName("NOTE").SetValue(TkmValue::Text("memo of dora"));
  t.Post();
  // An appended record goes to the end: record 4 of 4.
  EXPECT_EQ(t.RecNo(), 4);
  EXPECT_EQ(t.RecordCount(), 4);

  // Delete hides the record; with deleted records shown, recall brings it back.
  t.SetRecNo(1);
  // Record 1 is carl. While deleted records are hidden, Names skips it.
  t.Delete();
  EXPECT_EQ(Names(t), (std::vector<std::string>{"anne", "bob", "dora"}));
  // With deleted records shown, record 1 can be reached and recalled.
  t.SetUseDeleted(true);
  t.SetRecNo(1);
  EXPECT_TRUE(t.IsDeleted());
  t.Recall();
  EXPECT_FALSE(t.IsDeleted());
  t.Close();

  // A fresh data set sees all of it, and the tag orders it.
  TxbTable again;
  // A second data set on the same files checks what was written: recall restored carl, and both
  // memos were stored.
  Prepare(again, dir_, f);
  again.Open();
  EXPECT_EQ(Names(again), (std::vector<std::string>{"carl", "anne", "bob", "dora"}));
  again.SetRecNo(2);
  EXPECT_EQ(again.CreateBlobStream(again.FieldByName("NOTE"), TkmBlobMode::kRead)->ReadAll(),
            "a longer memo for anne");
  again.SetRecNo(4);
  EXPECT_EQ(again.FieldByName("NOTE").Value().AsText(), "memo of dora");
  if (*f.indexFile) {
    // This runs only with an index file. Choosing the NAME tag orders the records by name, and the
    // cursor is then not sequenced.
    again.SetIndexName("NAME");
    EXPECT_FALSE(again.IsSequenced());
    EXPECT_EQ(Names(again), (std::vector<std::string>{"anne", "bob", "carl", "dora"}));
    EXPECT_EQ(again.TagCount(), 1);
  }
}

TEST_P(TableFamilies, LocateLookupAndFilter) {
  const Family& f = GetParam();
  BuildPeople(dir_, f);
  TxbTable t;
  Prepare(t, dir_, f);
  t.Open();
  t.SetRecNo(3);
  // The cursor starts at record 3, yet Locate finds anna at record 2.
  EXPECT_TRUE(t.Locate("NAME", {TkmValue::Text("anna")}));
  EXPECT_EQ(t.RecNo(), 2);
  // These options allow a case-insensitive, partial match, so CA finds carl.
  EXPECT_TRUE(t.Locate("NAME", {TkmValue::Text("CA")}, {true, true}));
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_FALSE(t.Locate("NAME", {TkmValue::Text("zed")}));
  EXPECT_EQ(t.RecNo(), 1) << "a failed locate leaves the cursor where it was";

  // Lookup returns one value for each field in the semicolon list, in list order, and does not
  // move the cursor: bob's QTY of 3 comes first.
  std::vector<TkmValue> found = t.Lookup("NAME", {TkmValue::Text("bob")}, "QTY;AMT");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].AsInteger(), 3);
  // With no match, the values are null.
  EXPECT_TRUE(t.Lookup("NAME", {TkmValue::Text("zed")}, "QTY")[0].IsNull());
  EXPECT_EQ(t.RecNo(), 1);

  // AMT > 20 keeps anna (21) and bob (31.5) and drops carl (10.5).
  t.SetFilter("AMT > 20");
  t.SetFiltered(true);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"anna", "bob"}));
  EXPECT_EQ(t.RecordCount(), 3) << "the header count";
  // With exact count on, the filter applies to the count too: 2.
  t.SetExactCount(true);
  EXPECT_EQ(t.RecordCount(), 2);
  // The callback runs together with the expression, and a record must pass both, which drops bob.
  t.onFilterRecord = [](TkmDataSet& ds) { return ds.FieldByName("NAME").Value().AsText() != "bob"; };
  t.SetFilter("AMT > 20");
  t.Refresh();
  EXPECT_EQ(Names(t), (std::vector<std::string>{"anna"}));
  t.onFilterRecord = nullptr;
  try {
    // An expression of Character type is refused as soon as it is set.
    t.SetFilter("NAME");
    FAIL() << "a character filter was accepted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Filter expression must return boolean result"), std::string::npos)
        << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Families, TableFamilies, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.label); });

// Each test writes raw images into its own folder and opens tables from it.
class TableTest : public ::testing::Test {
 protected:
  std::string Image(const test::DbfImage& image, const std::string& name = "t.dbf") {
    return dir_.Write(name, image.Build());
  }
  void OpenT(TxbTable& t, const std::string& name = "t.dbf") {
    t.SetDatabaseName(dir_.path());
    t.SetTableName(name);
    t.Open();
  }
  TempDir dir_;
};

// Numeric fields are classed by width: N4 is a small int, N9 an integer, and N10 a float. As an
// SQL result, every numeric field is a float.
TEST_F(TableTest, FieldClassesByWidthAndSqlResult) {
  Image(test::DbfImage(0x03).Field("N4", 'N', 4).Field("N9", 'N', 9).Field("N10", 'N', 10).Field("F", 'F', 8, 2)
            .Field("L", 'L', 1).Field("X", 'X', 3).Record({"12", "123456789", "1", "1.50", "T", "abc"}));
  struct Case {
    bool sql;
    std::vector<TkmFieldClass> classes;
  };
  const Case cases[] = {
      {false, {TkmFieldClass::kSmallInt, TkmFieldClass::kInteger, TkmFieldClass::kFloat, TkmFieldClass::kFloat,
               TkmFieldClass::kBoolean}},
      {true, {TkmFieldClass::kFloat, TkmFieldClass::kFloat, TkmFieldClass::kFloat, TkmFieldClass::kFloat,
              TkmFieldClass::kBoolean}},
  };
  for (const Case& c : cases) {
    TxbTable t;
    t.SetSQLResult(c.sql);
    OpenT(t);
    ASSERT_GE(t.FieldCount(), 5);
    for (size_t i = 0; i < c.classes.size(); ++i)
      EXPECT_EQ(t.Field(static_cast<int>(i)).FieldClass(), c.classes[i]) << "field " << i << " sql " << c.sql;
    EXPECT_EQ(t.FieldTypeLetter("N10"), 'N');
    EXPECT_EQ(t.FieldTypeLetter("n10"), ' ') << "descriptor names compare exactly";
    EXPECT_EQ(t.FieldLength("F"), 8);
    EXPECT_EQ(t.FieldDecimals("F"), 2);
  }
}

// Opening a table with a P field raises, and the data set stays inactive.
TEST_F(TableTest, UnsupportedFieldTypeRefusesTheOpen) {
  Image(test::DbfImage(0x30).Field("NAME", 'C', 5).Field("PIC", 'P', 4).Record({"a", std::string(4, '\0')}));
  TxbTable t;
  try {
    OpenT(t);
    FAIL() << "opened a table with a P field";
  } catch (const ExbDataSetError& e) {
    EXPECT_STREQ(e.what(), "Field type PIC is not supported");
  }
  EXPECT_FALSE(t.Active());
}

// A stored zero is the number 0, only blanks are null; clearing a date
// stores blanks.
TEST_F(TableTest, ZeroIsNoNullAndAClearedDateIsBlank) {
  // The three records are: 0.00 with a valid date; -0.00 with all-zero date digits; and a blank
  // AMT with a date in month 13.
  Image(test::DbfImage(0x03).Field("AMT", 'N', 8, 2).Field("DAY", 'D', 8)
            .Record({"0.00", "20240102"}).Record({"-0.00", "00000000"}).Record({"", "20241399"}));
  TxbTable t;
  OpenT(t);
  t.First();
  EXPECT_FALSE(t.FieldByName("AMT").Value().IsNull());
  EXPECT_EQ(t.FieldByName("AMT").Value().AsFloat(), 0.0);
  t.Next();
  EXPECT_FALSE(t.FieldByName("AMT").Value().IsNull());
  EXPECT_TRUE(t.FieldByName("DAY").Value().IsNull()) << "zeros are no date";
  t.Next();
  // Only a blank AMT is null.
  EXPECT_TRUE(t.FieldByName("AMT").Value().IsNull());
  EXPECT_TRUE(t.FieldByName("DAY").Value().IsNull()) << "an impossible date is no date";

  t.First();
  t.Edit();
  t.FieldByName("DAY").Clear();
  t.Post();
  EXPECT_EQ(t.GetRawText("DAY"), "        ") << "blanks, not 18991230";
  // A separate raw handle rereads record 1 from disk, so the check covers what Post wrote. Field 2
  // there is DAY.
  TxbFox raw(dir_.File("t.dbf"), true, false);
  raw.GotoRecord(1);
  EXPECT_EQ(raw.FieldBytes(2), "        ");
}

// Twelve records give two-digit record numbers. Bookmarks 9 and 10 must compare as numbers,
// because as text 10 would sort before 9.
TEST_F(TableTest, BookmarksAreRecordNumbersComparedAsNumbers) {
  test::DbfImage image(0x03);
  image.Field("N", 'N', 3);
  for (int i = 1; i <= 12; ++i) image.Record({std::to_string(i)});
  Image(image);
  TxbTable t;
  OpenT(t);
  t.SetRecNo(9);
  TkmBookmark nine = t.GetBookmark();
  t.Next();
  TkmBookmark ten = t.GetBookmark();
  EXPECT_EQ(ten.id, 10);
  EXPECT_LT(TkmDataSet::CompareBookmarks(nine, ten), 0);
  // An empty bookmark sorts before any real one.
  EXPECT_LT(TkmDataSet::CompareBookmarks(TkmBookmark{}, nine), 0);
  // Valid bookmarks are the record numbers 1 to 12.
  for (int64_t bad : {0, -1, 13}) EXPECT_FALSE(t.BookmarkValid(TkmBookmark::Of(bad))) << bad;
  EXPECT_TRUE(t.BookmarkValid(TkmBookmark::Of(12)));
  t.GotoBookmark(nine);
  EXPECT_EQ(t.FieldByName("N").Value().AsInteger(), 9);
  // A bookmark past the end raises, and the cursor stays at record 9.
  EXPECT_THROW(t.GotoBookmark(TkmBookmark::Of(99)), ExbDataSetError);
  EXPECT_EQ(t.RecNo(), 9);
}

// A value that does not fit is refused naming the field; the edit goes on
// with what the user gave, and the file keeps the record as it was.
TEST_F(TableTest, ValuesThatDoNotFitAreRefusedAndNothingIsLost) {
  Image(test::DbfImage(0x03).Field("NAME", 'C', 4).Field("AMT", 'N', 5, 1).Field("DAY", 'D', 8)
            .Record({"abc", "1.0", "20240101"}));
  // These are the file's bytes before the edit, compared again after the refused values.
  const std::vector<uint8_t> before = dir_.Read("t.dbf");
  TxbTable t;
  OpenT(t);
  t.First();
  t.Edit();
  // A value that fits is set first, so each check can show the edit keeps it.
  t.FieldByName("NAME").SetValue(TkmValue::Text("xyz"));
  struct Bad {
    const char* field;
    TkmValue value;
  };
  // The bad values are: too long for C(4); more than N(5,1) holds; text in a number; and a date
  // that cannot exist.
  const Bad bad[] = {{"NAME", TkmValue::Text("too long")},
                     {"AMT", TkmValue::Float(123456.0)},
                     {"AMT", TkmValue::Text("abc")},
                     {"DAY", TkmValue::Text("2024-13-45")}};
  for (const Bad& b : bad) {
    try {
      t.FieldByName(b.field).SetValue(b.value);
      ADD_FAILURE() << b.field << " took " << b.value.AsText();
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(b.field), std::string::npos) << e.what();
    }
    EXPECT_EQ(t.GetState(), TkmDataSet::State::kEdit);
    EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "xyz");
  }
  // Nothing was written to the file during the edit.
  EXPECT_EQ(dir_.Read("t.dbf"), before);
  t.Cancel();
  EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "abc");
}

// Both data sets are in one process. b sees a's edit and append without a Refresh.
TEST_F(TableTest, TwoHandlesSeeEachOthersPosts) {
  Image(test::DbfImage(0x03).Field("NAME", 'C', 8).Record({"one"}).Record({"two"}));
  TxbTable a, b;
  OpenT(a);
  OpenT(b);
  a.SetRecNo(2);
  a.Edit();
  a.FieldByName("NAME").SetValue(TkmValue::Text("TWO"));
  a.Post();
  a.Append();
  a.FieldByName("NAME").SetValue(TkmValue::Text("three"));
  a.Post();
  b.SetRecNo(2);
  EXPECT_EQ(b.FieldByName("NAME").Value().AsText(), "TWO");
  EXPECT_EQ(b.RecordCount(), 3);
  EXPECT_EQ(Names(b), (std::vector<std::string>{"one", "TWO", "three"}));
}

// Runs body in a child process; returns its exit status.
template <typename F>
int InChild(F&& body) {
  // The child exits with body's return value, or 1 if body throws. _exit skips the parent's
  // cleanup in the forked copy. The function returns -1 when the child did not exit normally.
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TableTest, APostInAnotherProcessIsSeenAfterRefresh) {
  Image(test::DbfImage(0x03).Field("NAME", 'C', 8).Record({"one"}));
  TxbTable t;
  OpenT(t);
  t.First();
  // The child opens its own data set on t.dbf, changes record 1 and appends one record.
  const int rc = InChild([&] {
    TxbTable other;
    other.SetDatabaseName(dir_.path());
    other.SetTableName("t.dbf");
    other.Open();
    other.First();
    other.Edit();
    other.FieldByName("NAME").SetValue(TkmValue::Text("changed"));
    other.Post();
    other.Append();
    other.FieldByName("NAME").SetValue(TkmValue::Text("added"));
    other.Post();
    return 0;
  });
  ASSERT_EQ(rc, 0);
  // After Refresh, t sees both the edited record it is on and the appended one.
  t.Refresh();
  EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "changed");
  EXPECT_EQ(Names(t), (std::vector<std::string>{"changed", "added"}));
}

TEST_F(TableTest, ARecordLockedByAnotherProcessRefusesTheEdit) {
  Image(test::DbfImage(0x03).Field("NAME", 'C', 8).Record({"one"}).Record({"two"}));
  const std::vector<uint8_t> before = dir_.Read("t.dbf");
  // The pipes order the two processes. The parent goes on only after the child reports its lock,
  // and the child holds the lock until the parent writes one byte.
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The other program: locks record 1 and keeps it until told to stop.
    TxbFox other(dir_.File("t.dbf"), true, true);
    // The child reports y when the lock was taken and n otherwise.
    const char ok = other.LockRecord(1) ? 'y' : 'n';
    (void)!::write(fromChild[1], &ok, 1);
    char stop;
    (void)!::read(toChild[0], &stop, 1);
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(fromChild[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  TxbTable t;
  OpenT(t);
  t.First();
  try {
    // Edit tries to lock record 1. It fails with a fixed message and leaves the data set in
    // browse.
    t.Edit();
    ADD_FAILURE() << "edited a record locked elsewhere";
  } catch (const ExbDataSetError& e) {
    EXPECT_STREQ(e.what(), "Record is locked by another user");
  }
  EXPECT_EQ(t.GetState(), TkmDataSet::State::kBrowse);
  t.Next();
  t.Edit();  // another record is free
  t.Cancel();
  (void)!::write(toChild[1], "x", 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The refused edit wrote nothing.
  EXPECT_EQ(dir_.Read("t.dbf"), before);
  t.First();
  t.Edit();  // and the lock is gone with its process
  t.Cancel();
}

TEST_F(TableTest, ATableGrownOrCutShortElsewhereIsNotReadPastItsEnd) {
  test::DbfImage image(0x03);
  image.Field("N", 'N', 3);
  for (int i = 1; i <= 5; ++i) image.Record({std::to_string(i)});
  Image(image);
  TxbTable t;
  OpenT(t);
  t.Last();
  EXPECT_EQ(t.RecNo(), 5);
  {
    // Record 6 is appended through a separate handle while t stays open.
    TxbFox other(dir_.File("t.dbf"), true, true);
    other.BlankRecord();
    other.SetTextByName("N", "6");
    other.AppendRecord();
  }
  // RecordCount reads the count again and gives 6.
  EXPECT_EQ(t.RecordCount(), 6);
  t.Last();
  EXPECT_EQ(t.RecNo(), 6) << "the appended record is reached";
  // Another program cuts the table to three records (header count and all).
  std::vector<uint8_t> bytes = dir_.Read("t.dbf");
  // Header length is the little-endian word at bytes 8 and 9. Each record is 4 bytes, a deletion
  // flag plus N(3), so only the header and records 1 to 3 remain. Byte 4 is the low byte of the
  // header's record count.
  const size_t headerLength = bytes[8] | (bytes[9] << 8);
  bytes.resize(headerLength + 3 * 4);
  bytes[4] = 3;
  test::WriteFileBytes(dir_.File("t.dbf"), bytes);
  // t follows the shorter file: the count is 3, and bookmark 5 is no longer valid.
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_FALSE(t.BookmarkValid(TkmBookmark::Of(5)));
  t.Refresh();
  std::vector<int64_t> seen;
  for (t.First(); !t.Eof(); t.Next()) seen.push_back(t.FieldByName("N").Value().AsInteger());
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
  // Record 5 is past the end, so SetRecNo raises.
  EXPECT_THROW(t.SetRecNo(5), ExbDataSetError);
}

TEST_F(TableTest, PathsKeepTheirCaseAndCompanionsAreFoundIgnoringCase) {
  {
    std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(TCreateDbfType::FoxPro2, dir_.File("Mixed.DBF"));
    b->AddField("NOTE", 'M', 10, 0);
    b->Build();
    b->Finish();
  }
  TxbTable t;
  t.SetDatabaseName(dir_.path());
  t.SetTableName("Mixed.DBF");
  // The folder is returned with a trailing slash, and the table name keeps its case.
  EXPECT_EQ(t.DatabaseName(), dir_.path() + "/");
  EXPECT_EQ(t.TableName(), "Mixed.DBF");
  t.SetTableName("Mixed");
  // A name without an extension gets .dbf added.
  EXPECT_EQ(t.TableName(), "Mixed.dbf");
  t.SetTableName("Mixed.DBF");
  t.Open();
  EXPECT_EQ(t.VersionName(), "FoxPro2");
  EXPECT_TRUE(t.IsFoxFamily());
  EXPECT_FALSE(t.IsVfp());
  t.Append();
  // Writing and rereading a memo shows the mixed-case table found its memo file.
  t.FieldByName("NOTE").SetValue(TkmValue::Text("kept"));
  t.Post();
  EXPECT_EQ(t.FieldByName("NOTE").Value().AsText(), "kept");
}

TEST_F(TableTest, MissingTableAsksTheUserOrFails) {
  // A stub prompt that records the title it was asked with. It answers with answer, or with
  // nothing when answer is empty.
  struct Ui : TxbTableUi {
    std::string answer, title;
    std::optional<std::string> AskForLocation(const std::string& t, const std::string&, const std::string&,
                                              const std::string&) override {
      title = t;
      if (answer.empty()) return std::nullopt;
      return answer;
    }
    bool ConfirmOverwrite(const std::string&) override { return false; }
    std::vector<std::string> ChooseIndexFiles(const std::string&, const std::vector<std::string>&) override {
      return {};
    }
  } ui;
  // The store keeps the last value written and returns it for any read.
  struct Store : TxbKeyValueStore {
    std::string value;
    std::string Read(const std::string&, const std::string&) override { return value; }
    void Write(const std::string&, const std::string&, const std::string& v) override { value = v; }
  } store;
  Image(test::DbfImage(0x03).Field("N", 'N', 3).Record({"1"}));
  TxbTable t;
  t.SetDatabaseName(dir_.File("nowhere"));
  t.SetTableName("t.dbf");
  EXPECT_THROW(t.Open(), ExbDataSetError) << "headless: no prompt, the file is missing";
  t.SetUi(&ui);
  // With a Ui whose answer is empty, Open asks once and fails with Cannot find path.
  try {
    t.Open();
    ADD_FAILURE() << "opened without a location";
  } catch (const ExbDataSetError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot find path"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ui.title, "Where is t.dbf?");
  // Answering with the file's full path lets Open use that folder. With the store set and
  // UseIniFile on, the folder is written to the store.
  ui.answer = dir_.File("t.dbf");
  t.SetSettings(&store);
  t.SetUseIniFile(true);
  t.Open();
  EXPECT_EQ(t.DatabaseName(), dir_.path() + "/");
  EXPECT_EQ(store.value, dir_.path() + "/") << "the chosen folder is remembered";
}

TEST_F(TableTest, VfpFreeTableAndNullableFields) {
  // Record 1 stores ann with flag byte 0. Record 2 stores a blank with flag byte 1, which reads as
  // null.
  Image(test::DbfImage(0x30).Field("NAME", 'C', 6, 0, 0x02).Field("_NullFlags", '0', 1, 0, 0x05)
            .Record({"ann", "\x00"}).Record({"", "\x01"}));
  // old.dbf is a plain dBase image, used to show that TxbVfpFreeTable refuses it.
  Image(test::DbfImage(0x03).Field("N", 'N', 3).Record({"1"}), "old.dbf");
  TxbVfpFreeTable t;
  OpenT(t);
  EXPECT_EQ(t.FieldCount(), 1) << "the null flags are the table's own";
  EXPECT_EQ(t.VersionName(), "VFP");
  EXPECT_TRUE(t.FieldNullable("NAME"));
  t.First();
  EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "ann");
  t.Next();
  EXPECT_TRUE(t.FieldByName("NAME").Value().IsNull());
  t.First();
  t.Edit();
  // Clear on a nullable field stores null, which still reads as null after Post.
  t.FieldByName("NAME").Clear();
  t.Post();
  EXPECT_TRUE(t.FieldByName("NAME").Value().IsNull());
  t.Close();

  TxbVfpFreeTable old;
  try {
    OpenT(old, "old.dbf");
    ADD_FAILURE() << "a dBase table passed as a VFP free table";
  } catch (const ExbDataSetError& e) {
    // The message names the table by its full path.
    EXPECT_EQ(std::string(e.what()), "File " + dir_.File("old.dbf") + " is not VFP free table.");
  }
  EXPECT_FALSE(old.Active());
}

TEST_F(TableTest, BlobStreamModesAndErrors) {
  {
    std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(TCreateDbfType::DbaseIII, dir_.File("t.dbf"));
    b->AddField("NOTE", 'M', 10, 0);
    b->Build();
    b->Finish();
  }
  TxbTable t;
  OpenT(t);
  t.Append();
  {
    auto s = t.CreateBlobStream(t.FieldByName("NOTE"), TkmBlobMode::kWrite);
    s->Write("hello world", 11);
    // Seek's second argument is the origin: 0 is the start and 2 is the end. Overwriting world
    // with there at 6 keeps the size at 11. Five back from 11 is 6, and writing xy there ends the
    // stream at 8, giving hello xy.
    s->Seek(6, 0);
    s->Write("there", 5);
    EXPECT_EQ(s->Size(), 11);
    s->Seek(-5, 2);
    s->Write("xy", 2);  // drops what came after
    EXPECT_EQ(s->Size(), 8);
  }
  t.Post();
  auto r = t.CreateBlobStream(t.FieldByName("NOTE"), TkmBlobMode::kRead);
  EXPECT_EQ(r->ReadAll(), "hello xy");
  EXPECT_THROW(t.CreateBlobStream(t.FieldByName("NOTE"), TkmBlobMode::kWrite), ExbDataSetError)
      << "writing needs edit or insert";
  // A memo block pointing past the memo file's end is a bad memo.
  {
    TxbFox raw(dir_.File("t.dbf"), true, true);
    raw.GotoRecord(1);
    // Record 1's memo pointer is overwritten with a block past the memo file's end. Refresh makes
    // t read it again.
    raw.SetText(1, "99999");
    raw.WriteRecord(1);
  }
  t.Refresh();
  try {
    t.CreateBlobStream(t.FieldByName("NOTE"), TkmBlobMode::kRead);
  } catch (const ExbDataSetError& e) {
    EXPECT_STREQ(e.what(), "Memo record is bad in NOTE");
  }
}

// An OEM table (code page 866 by its language driver): values are UTF-8 on
// the data set's side and the table's own bytes on disk.
TEST_F(TableTest, OemTableTextIsTranslatedBothWays) {
  // The language driver byte marks the table as OEM, and the stored NAME bytes are in the table's
  // code page.
  Image(test::DbfImage(0x03).LanguageDriver(0x26).Field("NAME", 'C', 8).Record({"\x8f\xe0\xa8\xa2\xa5\xe2"}));
  TxbTable t;
  EXPECT_TRUE(t.IsOem()) << "a closed table counts as OEM";
  OpenT(t);
  EXPECT_TRUE(t.IsOem());
  t.First();
  EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "\u041f\u0440\u0438\u0432\u0435\u0442");
  t.Edit();
  t.FieldByName("NAME").SetValue(TkmValue::Text("\u041c\u0438\u0440"));
  t.Post();
  // GetRawText returns the stored bytes: the new text translated and padded with blanks to 8.
  EXPECT_EQ(t.GetRawText("NAME"), "\x8c\xa8\xe0     ");
}

// A post the files refuse (here: another record's memo block lies past the
// memo file's end, so new memos could be handed out twice) changes nothing
// on disk and leaves the edit as the user left it.
TEST_F(TableTest, AFailedPostLeavesTheFilesAndTheEditAsTheyWere) {
  {
    std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(TCreateDbfType::DbaseIII, dir_.File("t.dbf"));
    b->AddField("NAME", 'C', 8, 0);
    b->AddField("NOTE", 'M', 10, 0);
    b->Build();
    b->Finish();
    TxbFox t(dir_.File("t.dbf"), false, true);
    for (const char* name : {"one", "two"}) {
      t.BlankRecord();
      t.SetText(1, name);
      t.AppendRecord();
    }
    t.GotoRecord(1);
    // Record 1's memo field points past the memo file's end. Record 2 is the one edited below.
    t.SetText(2, "99999");
    t.WriteRecord(1);
  }
  // These are both files' bytes before the edit, compared after the failed post.
  const std::vector<uint8_t> table = dir_.Read("t.dbf"), memo = dir_.Read("t.dbt");
  TxbTable t;
  OpenT(t);
  t.SetRecNo(2);
  t.Edit();
  t.FieldByName("NAME").SetValue(TkmValue::Text("new"));
  t.FieldByName("NOTE").SetValue(TkmValue::Text("typed"));
  EXPECT_ANY_THROW(t.Post());
  EXPECT_EQ(t.GetState(), TkmDataSet::State::kEdit);
  EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "new");
  EXPECT_EQ(t.FieldByName("NOTE").Value().AsText(), "typed");
  EXPECT_EQ(dir_.Read("t.dbf"), table);
  EXPECT_EQ(dir_.Read("t.dbt"), memo);
  t.FieldByName("NOTE").Clear();
  t.Post();  // without a memo to write, the record goes through
  // The name entered in the failed attempt is the one posted.
  EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "new");
}

TEST_F(TableTest, RenameToMovesTheFilesAndFollowsThem) {
  {
    std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(TCreateDbfType::DbaseIII, dir_.File("old.dbf"));
    b->AddField("NAME", 'C', 8, 0);
    b->AddField("NOTE", 'M', 10, 0);
    b->Build();
    b->Finish();
    TxbFox t(dir_.File("old.dbf"), false, true);
    t.BlankRecord();
    t.SetText(1, "kept");
    t.WriteMemo(2, "memo kept");
    t.AppendRecord();
    // This builds the NTX that t lists before opening, so RenameTo has an index file to move.
    t.CreateIndex("old.ntx", "NAME", 1, 0, true, "", "NAME");
  }
  TxbTable t;
  t.SetIndexFiles({"old.ntx"});
  OpenT(t, "old.dbf");
  // RenameTo closes the data set and points it at the new names. The NTX name follows the table.
  t.RenameTo(dir_.File("New.dbf"));
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.TableName(), "New.dbf");
  EXPECT_EQ(t.IndexFiles(), std::vector<std::string>{"New.ntx"});
  // The reopened table finds its memo and its one tag under the new names.
  t.Open();
  t.First();
  EXPECT_EQ(t.FieldByName("NOTE").Value().AsText(), "memo kept");
  EXPECT_EQ(t.TagCount(), 1);
}

}  // namespace
}  // namespace kelmora
