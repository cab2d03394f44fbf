// TxbTable's integrity rules on real tables built at test time: automatic
// keys, Visual FoxPro auto-increment, unique tags (shared and exclusive),
// the zero-padded code field, field constraints, and master/detail scopes
// and checks over two tables with CDX tags and over an in-memory master.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "dataset/mem_data_set.h"
#include "dataset/xb_table.h"
#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "tests/dataset/xb_table_fixtures.h"

namespace kelmora {
namespace {

using test::TempDir;

std::string Text(TkmDataSet& t, const char* field) { return t.FieldByName(field).Value().AsText(); }

// Runs f, which must raise an ExbDataSetError whose text contains part.
template <typename F>
void ExpectError(F&& f, const std::string& part) {
  try {
    f();
    ADD_FAILURE() << "no error; expected " << part;
  } catch (const ExbDataSetError& e) {
    EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
  }
}

// Each Character key field gets a generated key shaped by its width: 10 or 12 digits for K10 and
// K12, and 32 hex digits for K32. K8 must end up empty, because the empty pattern matches only an
// empty value.
TEST(AutoKeyField, KeyByFieldLength) {
  TempDir dir;
  test::BuildTable(dir, "k.dbf", TCreateDbfType::FoxPro2,
                   {{"K10", 'C', 10, 0}, {"K12", 'C', 12, 0}, {"K32", 'C', 32, 0}, {"K8", 'C', 8, 0}, {"N", 'N', 5, 0}},
                   {});
  struct Case {
    const char* field;
    const char* pattern;
  };
  const Case cases[] = {{"K10", "[0-9]{10}"}, {"K12", "[0-9]{12}"}, {"K32", "[0-9A-F]{32}"}, {"K8", ""}};
  TxbTable t;
  test::Place(t, dir, "k.dbf");
  t.Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // The key field can be switched on the open table. Each pass appends one record keyed by the
    // field that case names, then posts it, so the loop adds four records.
    t.SetAutoKeyField(c.field);
    t.Append();
    // A null field reads as the empty string, so the K8 case can be matched against the empty
    // pattern.
    const std::string value = t.FieldByName(c.field).IsNull() ? "" : Text(t, c.field);
    EXPECT_TRUE(std::regex_match(value, std::regex(c.pattern))) << value;
    t.Post();
  }
  t.SetAutoKeyField("N");
  // A numeric key field is refused at Append, before the new record starts.
  ExpectError([&] { t.Append(); }, "Type AutoKeyField N must be is Character.");
  EXPECT_EQ(t.GetState(), TkmDataSet::State::kBrowse) << "the new record is not started";
}

// The VFP table in this test keeps its next ID and step in the field descriptor, and Append hands
// them out.
TEST(VfpAutoIncrement, NewRecordsTakeTheCounter) {
  TempDir dir;
  std::vector<uint8_t> bytes = test::DbfImage(0x30).Field("ID", 'I', 4, 0, 0x0C).Field("NAME", 'C', 8).Build();
  // The first field descriptor follows the 32-byte header. The value 41 is written at offset 19 of
  // ID's descriptor and 2 at offset 23. The asserts show the first new record takes 41 and the
  // second takes 41 + 2 = 43.
  PutLE32(&bytes[32 + 19], 41);
  bytes[32 + 23] = 2;
  dir.Write("auto.dbf", bytes);
  TxbTable t;
  test::Place(t, dir, "auto.dbf");
  t.Open();
  t.Append();
  // The counter's value is already in the new record at Append, before Post.
  EXPECT_EQ(t.FieldByName("ID").Value().AsInteger(), 41);
  t.Post();
  t.Append();
  EXPECT_EQ(t.FieldByName("ID").Value().AsInteger(), 43) << "next plus step";
  t.Post();
  // The value 41 read back at the first record shows the posted record kept the value it was
  // given.
  t.First();
  EXPECT_EQ(t.FieldByName("ID").Value().AsInteger(), 41);
}

// --- Unique tags --------------------------------------------------------------------

// u.dbf (NAME C(10), N N(4)) holding SMITH and jones, with a CDX tag
// UNAME on UPPER(NAME); t opened on it with UNAME unique.
void OpenUniqueTable(const TempDir& dir, TxbTable& t, bool exclusive) {
  // The tag is built over the two records through a separate engine handle. That handle is a
  // temporary destroyed at the end of the statement, and the tag is built before t opens, so u.cdx
  // exists when t looks for it.
  const std::string path = test::BuildTable(dir, "u.dbf", TCreateDbfType::FoxPro2,
                                            {{"NAME", 'C', 10, 0}, {"N", 'N', 4, 0}}, {{"SMITH", "1"}, {"jones", "2"}});
  // UPPER(NAME) makes keys ignore case: SMITH, smith and Smith all key as SMITH, and the conflict
  // cases below rely on this.
  TxbFox(path, false, true).CreateIndex(dir.File("u.cdx"), "UNAME", 1, 0, true, "", "UPPER(NAME)");
  test::Place(t, dir, "u.dbf");
  // Exclusive is set before Open. The parameterized suite runs each test both shared and
  // exclusive.
  t.SetExclusive(exclusive);
  // Naming UNAME as unique makes Post probe that tag for the record's key.
  t.SetUniqueIndex({"UNAME"});
  t.Open();
}

// Each test gets its own folder and a table that SetUp opens with the test parameter as the
// exclusive flag.
class UniqueTag : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { OpenUniqueTable(dir_, t_, GetParam()); }
  TempDir dir_;
  TxbTable t_;
};

TEST_P(UniqueTag, KeyOfTheNewRecordIsProbedInTheTag) {
  TxbTable& t = t_;
  t.Append();
  // smith keys as SMITH under UPPER, so it collides with record 1.
  t.FieldByName("NAME").SetValue(TkmValue::Text("smith"));
  ExpectError([&] { t.Post(); }, "Key violation. Tag UNAME is unique");
  EXPECT_EQ(t.GetState(), TkmDataSet::State::kInsert) << "a failed post keeps the edit";
  EXPECT_EQ(Text(t, "NAME"), "smith");
  // After the failed post the same insert can be corrected and posted, so brown makes 3 records.
  t.FieldByName("NAME").SetValue(TkmValue::Text("brown"));
  t.Post();
  EXPECT_EQ(t.RecordCount(), 3);

  ASSERT_TRUE(t.Locate("NAME", {TkmValue::Text("jones")}));
  // UniqueLookups counts tag probes, and the posts below are measured against this baseline.
  const int64_t lookups = t.UniqueLookups();
  t.Edit();
  // Only N changes, so UPPER(NAME) stays JONES and Post does not probe.
  t.FieldByName("N").SetValue(TkmValue::Integer(7));
  t.Post();
  EXPECT_EQ(t.UniqueLookups(), lookups) << "an unchanged key makes no lookup";
  t.Edit();
  // JONES keys the same as jones. The one probe finds only this record's own entry, which Post
  // accepts.
  t.FieldByName("NAME").SetValue(TkmValue::Text("JONES"));
  t.Post();
  EXPECT_EQ(t.UniqueLookups(), lookups + 1) << "the record's own entry is no conflict";
  t.Edit();
  // Smith keys as SMITH and collides with record 1.
  t.FieldByName("NAME").SetValue(TkmValue::Text("Smith"));
  ExpectError([&] { t.Post(); }, "Key violation. Tag UNAME is unique");
  // Cancel drops the refused edit, and the last posted name, JONES, shows again.
  t.Cancel();
  EXPECT_EQ(Text(t, "NAME"), "JONES");
}

// A forked child opens its own handle, which has no unique rule set, and posts GREEN. The parent's
// probe must then find the key the child wrote into the CDX.
TEST(UniqueTagShared, KeyPostedByAnotherProcessIsSeen) {
  TempDir dir;
  TxbTable t;
  OpenUniqueTable(dir, t, false);
  const pid_t child = fork();
  if (child == 0) {
    int rc = 1;
    try {
      TxbTable other;
      test::Place(other, dir, "u.dbf");
      other.Open();
      other.Append();
      other.FieldByName("NAME").SetValue(TkmValue::Text("GREEN"));
      other.Post();
      rc = 0;
    } catch (...) {
    }
    // _exit ends the forked copy of the test process without running the parent's exit handlers or
    // static destructors. Its code tells the parent whether the post went through.
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The parent goes on only after the child has exited normally with 0, so the child's key is on
  // disk.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  t.Append();
  // green keys as GREEN, the key the child posted.
  t.FieldByName("NAME").SetValue(TkmValue::Text("green"));
  ExpectError([&] { t.Post(); }, "Key violation. Tag UNAME is unique");
  t.Cancel();
}

// The instances are named Exclusive or Shared from the bool parameter.
INSTANTIATE_TEST_SUITE_P(SharedAndExclusive, UniqueTag, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Exclusive" : "Shared"; });

// --- Zero pad and constraints -----------------------------------------------------

TEST(ZeroPadField, PadsDigitsAndRefusesTheRest) {
  TempDir dir;
  test::BuildTable(dir, "z.dbf", TCreateDbfType::DbaseIII, {{"CODE", 'C', 6, 0}, {"N", 'N', 4, 0}}, {});
  TxbTable t;
  test::Place(t, dir, "z.dbf");
  // The pad field is set before Open. A digits-only value is left-padded with zeros to the field's
  // width of 6, so 42 posts as 000042.
  t.SetZeroPadField("CODE");
  t.Open();
  t.Append();
  t.FieldByName("CODE").SetValue(TkmValue::Text("42"));
  t.Post();
  EXPECT_EQ(Text(t, "CODE"), "000042");

  struct Case {
    const char* padField;
    const char* autoKey;
    const char* value;
    const char* text;
  };
  // The cases are: 4a is not all digits; N is numeric and cannot be padded; and one field cannot
  // be both the zero-pad field and the auto-key field. Each failure is raised at Post.
  const Case cases[] = {
      {"CODE", "", "4a", "Value of Code Field CODE must be is integer."},
      {"N", "", "", "Type ZeroPadField N must be is Character."},
      {"CODE", "CODE", "1", "ZeroPadField CODE to same on AutoKeyField."},
  };
  for (const Case& c : cases) {
    t.SetZeroPadField(c.padField);
    t.Edit();
    t.SetAutoKeyField(c.autoKey);
    // An empty value leaves CODE as posted, so only the field settings can cause the error.
    if (*c.value) t.FieldByName("CODE").SetValue(TkmValue::Text(c.value));
    ExpectError([&] { t.Post(); }, c.text);
    // Cancel after each failure and clearing the auto key keep one case's state out of the next.
    // The next case sets its own pad field.
    t.Cancel();
    t.SetAutoKeyField("");
  }
  // None of the failed posts wrote anything.
  EXPECT_EQ(Text(t, "CODE"), "000042");
}

TEST(FieldConstraints, FailuresAreListedAndTheEditStays) {
  TempDir dir;
  test::BuildTable(dir, "c.dbf", TCreateDbfType::DbaseIII,
                   {{"NAME", 'C', 8, 0}, {"AMT", 'N', 6, 0}, {"DAY", 'D', 8, 0}}, {{"ok", "5", "20240101"}});
  TxbTable t;
  test::Place(t, dir, "c.dbf");
  t.Open();
  // Constraints are expressions over Value, set on the fields of the open table. displayLabel
  // names the field in the default message; constraintErrorMessage replaces that message.
  t.FieldByName("AMT").customConstraint = "Value > 0";
  t.FieldByName("AMT").displayLabel = "Amount";
  t.FieldByName("NAME").customConstraint = "Value <> 'x'";
  t.FieldByName("NAME").constraintErrorMessage = "NAME may not be x";
  // DAY is not edited and its check passes, so it adds nothing to the error text.
  t.FieldByName("DAY").customConstraint = "Value <= Date";
  t.First();
  t.Edit();
  t.FieldByName("AMT").SetValue(TkmValue::Integer(-1));
  t.FieldByName("NAME").SetValue(TkmValue::Text("x"));
  try {
    t.Post();
    ADD_FAILURE() << "posted";
  } catch (const ExbDataSetError& e) {
    // Every failing field is listed in field order, one per line: NAME's own message, then AMT's
    // default message, which uses the label Amount.
    EXPECT_EQ(std::string(e.what()), "NAME may not be x\nIncorrect value for Field: [Amount].");
  }
  EXPECT_EQ(t.GetState(), TkmDataSet::State::kEdit);
  EXPECT_EQ(t.FieldByName("AMT").Value().AsInteger(), -1) << "the user's values stay";
  t.FieldByName("AMT").SetValue(TkmValue::Integer(3));
  t.FieldByName("NAME").SetValue(TkmValue::Text("y"));
  t.Post();

  // This expression cannot be evaluated, so Post reports a constraint error for the field.
  t.FieldByName("AMT").customConstraint = "Value >> 0";
  t.Edit();
  ExpectError([&] { t.Post(); }, "Field [Amount]: Constraint");
  EXPECT_EQ(t.GetState(), TkmDataSet::State::kEdit) << "an expression that cannot be evaluated never passes";
  t.Cancel();
}

// --- Master/detail --------------------------------------------------------------------

// cust.dbf (CUST C(4), NAME C(10)) with a CDX tag CUST, and ord.dbf (ORD
// N(4), CUST C(4)) with a CDX tag CUST: C1 has orders 1 and 2, C2 order 3,
// C3 none.
class MasterDetail : public testing::Test {
 protected:
  // SetUp opens the master first. The detail's index, master source and master fields are all set
  // before its Open. Order 4 belongs to C9, which no customer row has, so only the in-memory
  // master reaches it.
  void SetUp() override {
    const std::string cust = test::BuildTable(dir_, "cust.dbf", TCreateDbfType::FoxPro2,
                                              {{"CUST", 'C', 4, 0}, {"NAME", 'C', 10, 0}},
                                              {{"C1", "one"}, {"C2", "two"}, {"C3", "three"}});
    TxbFox(cust, false, true).CreateIndex(dir_.File("cust.cdx"), "CUST", 1, 0, true, "", "CUST");
    const std::string ord = test::BuildTable(dir_, "ord.dbf", TCreateDbfType::FoxPro2,
                                             {{"ORD", 'N', 4, 0}, {"CUST", 'C', 4, 0}},
                                             {{"1", "C1"}, {"2", "C1"}, {"3", "C2"}, {"4", "C9"}});
    TxbFox(ord, false, true).CreateIndex(dir_.File("ord.cdx"), "CUST", 1, 0, true, "", "CUST");
    test::Place(master_, dir_, "cust.dbf");
    master_.SetIndexName("CUST");
    master_.Open();
    test::Place(detail_, dir_, "ord.dbf");
    detail_.SetIndexName("CUST");
    detail_.SetMasterSource(&master_);
    detail_.SetMasterFields("CUST");
    detail_.Open();
  }
  // Drops the detail's link to master_ before the fixture's members are destroyed.
  void TearDown() override { detail_.SetMasterSource(nullptr); }

  std::vector<int64_t> Orders() {
    std::vector<int64_t> out;
    // Walks the detail from First to Eof, which visits only the records in the current master's
    // scope.
    for (detail_.First(); !detail_.Eof(); detail_.Next()) out.push_back(detail_.FieldByName("ORD").Value().AsInteger());
    return out;
  }

  TempDir dir_;
  TxbTable master_, detail_;
};

TEST_F(MasterDetail, DetailFollowsTheMaster) {
  EXPECT_EQ(Orders(), (std::vector<int64_t>{1, 2}));
  master_.Next();
  EXPECT_EQ(Orders(), (std::vector<int64_t>{3}));
  master_.Next();
  EXPECT_TRUE(Orders().empty());
  master_.First();
  EXPECT_EQ(Orders(), (std::vector<int64_t>{1, 2}));
  master_.Append();
  // A master in insert has no key yet, so the detail scope stays empty until Cancel returns to C1.
  EXPECT_TRUE(Orders().empty()) << "a master being inserted has no detail records";
  master_.Cancel();
  EXPECT_EQ(Orders(), (std::vector<int64_t>{1, 2}));
}

TEST_F(MasterDetail, NewDetailTakesTheMasterKeyAndMustKeepIt) {
  master_.Next();  // C2
  // Append fills CUST with the current master's key.
  detail_.Append();
  EXPECT_EQ(Text(detail_, "CUST"), "C2");
  detail_.FieldByName("ORD").SetValue(TkmValue::Integer(5));
  detail_.Post();
  // The new order 5 falls in C2's scope, after order 3.
  EXPECT_EQ(Orders(), (std::vector<int64_t>{3, 5}));
  detail_.First();
  detail_.Edit();
  // Moving a detail record to another master's key is refused at Post.
  detail_.FieldByName("CUST").SetValue(TkmValue::Text("C1"));
  ExpectError([&] { detail_.Post(); }, "Key violation. Master record exist");
  detail_.Cancel();

  master_.Edit();
  // After this the master's key is blank, so a new detail has no key to take, and Append refuses.
  master_.FieldByName("CUST").Clear();
  master_.Post();
  ExpectError([&] { detail_.Append(); }, "Master Key must be not empty");
}

TEST_F(MasterDetail, MasterWithDetailRecordsKeepsItsKey) {
  // With a detail source, detail fields and a detail index set, the master keeps its key and
  // cannot be deleted while detail records point at it.
  master_.SetDetailSource(&detail_);
  master_.SetDetailFields("CUST");
  master_.SetDetailIndex("CUST");
  detail_.SetMasterSource(nullptr);  // the check reads the whole detail table
  master_.First();  // C1
  // C1 has orders 1 and 2, so the delete is refused.
  ExpectError([&] { master_.Delete(); }, "Master has detail records. Cannot modify or delete");
  master_.Edit();
  master_.FieldByName("NAME").SetValue(TkmValue::Text("uno"));
  master_.Post();  // the key stays: allowed
  master_.Edit();
  master_.FieldByName("CUST").SetValue(TkmValue::Text("C7"));
  ExpectError([&] { master_.Post(); }, "Master has detail records. Cannot modify or delete");
  master_.Cancel();
  // C3 has no orders, so its key can change and the record can be deleted.
  master_.Last();  // C3: no orders
  master_.Edit();
  master_.FieldByName("CUST").SetValue(TkmValue::Text("C8"));
  master_.Post();
  master_.Delete();
  // A detail field name that cannot be resolved is reported with cust.dbf named in the message.
  master_.SetDetailFields("NOPE");
  master_.First();
  ExpectError([&] { master_.Delete(); }, "Detail field NOPE missing in table cust.dbf");
}

TEST_F(MasterDetail, RelationErrors) {
  // Two master fields against the one-field CUST expression do not match, and the setter raises at
  // once.
  ExpectError([&] { detail_.SetMasterFields("CUST;NAME"); },
              "Master/Detail relation failed, field mismatch for ord.dbf");
  detail_.SetMasterFields("CUST");
  // With one field restored, clearing the index leaves the linked detail with no index, and the
  // setter raises.
  ExpectError([&] { detail_.SetIndexName(""); }, "Master/Detail relation failed, no index open for ord.dbf");
}

// An in-memory data set can drive the scope. Its rows C2 and C9 select order 3 and then order 4.
TEST_F(MasterDetail, AnyDataSetCanBeTheMaster) {
  TkmMemDataSet mem;
  TkmFieldDef def;
  def.name = "CUST";
  def.size = 4;
  mem.SetFieldDefs({def});
  mem.SetRows({{TkmValue::Text("C2")}, {TkmValue::Text("C9")}});
  mem.Open();
  detail_.SetMasterSource(&mem);
  EXPECT_EQ(Orders(), (std::vector<int64_t>{3}));
  mem.Next();
  EXPECT_EQ(Orders(), (std::vector<int64_t>{4}));
  // The detail is unlinked before mem is destroyed at the end of the test.
  detail_.SetMasterSource(nullptr);
}

}  // namespace
}  // namespace kelmora
