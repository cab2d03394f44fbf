// Find and range on a field of a real table: the tag found or made for the
// field (every index kind, read back by Perl's XBase::Index), seeks by
// prefix and by exact value, the locate without a tag, ranges with their
// padding and their failures, all answered by a scripted UI.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "engine/values/locale.h"
#include "tests/dataset/xb_table_fixtures.h"
#include "tests/indexes/xbase_peer.h"

namespace kelmora {
namespace {

using test::TempDir;

// Answers from a script; records every question and message.
struct ScriptedFindUi : TxbFindUi {
  // The queues are consumed front first, one answer per question; an empty queue gives the default
  // answer: no, cancel, an empty find value or a refused range.
  std::deque<bool> yesNo;
  std::deque<std::optional<std::string>> inputs;
  std::deque<std::string> values;
  std::deque<std::pair<std::string, std::string>> ranges;  // an empty minimum cancels
  std::vector<std::string> questions, prompts, messages, findLabels;
  // Each range request is copied before it is filled in, so it keeps the bounds and length the
  // table proposed.
  std::vector<TxbFindUi::RangeRequest> rangeRequests;

  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    if (yesNo.empty()) return false;
    const bool a = yesNo.front();
    yesNo.pop_front();
    return a;
  }
  std::optional<std::string> InputBox(const std::string& title, const std::string& prompt,
                                      const std::string& proposed) override {
    prompts.push_back(title + "|" + prompt + "|" + proposed);
    if (inputs.empty()) return std::nullopt;
    std::optional<std::string> a = inputs.front();
    inputs.pop_front();
    return a;
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::string AskFindValue(const std::string& label, const std::string& current) override {
    findLabels.push_back(label + "=" + current);
    // An empty find value comes back once the script runs out, which the table treats as a
    // cancelled dialog.
    if (values.empty()) return {};
    std::string a = values.front();
    values.pop_front();
    return a;
  }
  bool AskRange(RangeRequest& request) override {
    rangeRequests.push_back(request);
    if (ranges.empty()) return false;
    auto [lo, hi] = ranges.front();
    ranges.pop_front();
    request.minimum = lo;
    request.maximum = hi;
    // The bounds are written into the request either way; the answer counts as accepted only with
    // a non-empty minimum.
    return !lo.empty();
  }
};

// Walks the whole table in the current order from First, leaving the cursor at Eof; tests
// reposition before reading Current.
std::vector<std::string> Column(TxbTable& t, const char* field) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName(field).Text());
  return out;
}

std::string Current(TxbTable& t, const char* field) { return t.FieldByName(field).Text(); }

// The locale of a test, put back afterwards.
struct LocaleScope {
  // Initialized before the constructor body runs, so the locale saved is the one in force before
  // the test's settings.
  TxbLocaleSettings saved = EngineLocale();
  explicit LocaleScope(const TxbLocaleSettings& s) { SetEngineLocale(s); }
  ~LocaleScope() { SetEngineLocale(saved); }
};

const std::vector<test::FieldSpec> kPeople = {
    {"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}};
// The rows are records 1 to 5 in this order; folded to upper case they sort adams, Baker, Jones,
// Smith, Smithers, that is records 3, 4, 1, 2, 5.
const std::vector<std::vector<std::string>> kPeopleRows = {
    {"Jones", "7.25", "19750310", "T"}, {"Smith", "12.50", "19801224", "F"},
    {"adams", "30", "19850101", "T"},   {"Baker", "12.6", "19790704", "F"},
    {"Smithers", "1", "19900202", "T"},
};

// The people table of family type, opened exclusively with the scripted UI.
void OpenPeople(const TempDir& dir, TxbTable& t, ScriptedFindUi& ui, TCreateDbfType type, bool indexCreate) {
  test::BuildTable(dir, "people.dbf", type, kPeople, kPeopleRows);
  test::Place(t, dir, "people.dbf");
  t.SetExclusive(true);
  t.SetFindUi(&ui);
  t.SetIndexCreate(indexCreate);
  // indexCreate decides whether a find may make a missing tag for its field.
  t.Open();
}

// Each test gets a fresh folder, table and scripted UI; Open builds and opens the people table, by
// default a FoxPro 2 table with tag creation off.
class FindTest : public testing::Test {
 protected:
  void Open(TCreateDbfType type = TCreateDbfType::FoxPro2, bool indexCreate = false) {
    OpenPeople(dir_, t_, ui_, type, indexCreate);
  }
  TempDir dir_;
  TxbTable t_;
  ScriptedFindUi ui_;
};

TEST_F(FindTest, PrefixSeekOnAnUpperTag) {
  Open();
  t_.CreateTag("people.cdx", "UNAME", {}, "", "UPPER(NAME)");
  // With no order in force the find switches to the tag, which is why it returns true.
  t_.SetIndexName("");
  ui_.values = {"smi", "zzz"};
  EXPECT_TRUE(t_.FindByField("NAME")) << "the tag became the order: the grid shows a sort marker";
  EXPECT_EQ(t_.IndexName(), "UNAME");
  // Under UPPER(NAME) "smi" seeks SMI, and SMITH sorts before SMITHERS.
  EXPECT_EQ(Current(t_, "NAME"), "Smith") << "the first key beginning with SMI";
  ASSERT_EQ(ui_.findLabels.size(), 1u);
  EXPECT_EQ(ui_.findLabels[0], "\"NAME\" =Jones") << "the quoted label and the current value";

  // This find takes "zzz", the next scripted value, which lies past every key.
  t_.FindByField("NAME");
  EXPECT_TRUE(ui_.messages.empty()) << "a value beyond every key is no error";
  EXPECT_EQ(t_.Search().tagName, "UNAME");
  EXPECT_EQ(t_.Search().type, 'C');

  // A plain NAME tag exists now too, but the active UNAME order still serves the field.
  t_.CreateTag("people.cdx", "NAME", {}, "", "NAME");
  t_.SetIndexName("UNAME");
  ui_.values = {"jo"};
  t_.FindByField("NAME");
  EXPECT_EQ(t_.IndexName(), "UNAME") << "the order in force serves the field";
  EXPECT_EQ(Current(t_, "NAME"), "Jones");

  // An empty value, as a cancelled dialog gives, leaves the record where it was.
  ui_.values = {""};
  const int64_t before = t_.RecNo();
  t_.FindByField("NAME");
  EXPECT_EQ(t_.RecNo(), before) << "a cancelled dialog finds nothing";
}

TEST_F(FindTest, ExactNumericAndDateSeeks) {
  Open();
  t_.CreateTag("people.cdx", "AMOUNT", {}, "", "AMOUNT");
  t_.CreateTag("people.cdx", "BORN", {}, "", "BORN");
  struct Case {
    char decimal;
    const char* field;
    const char* typed;
    const char* found;  // NAME of the record found; nullptr: a miss
  };
  // Either decimal separator is accepted whatever the locale's setting; 12.55 lies between stored
  // keys and misses; dates are read month first with slash or point, or as yyyymmdd.
  const Case kCases[] = {
      {'.', "AMOUNT", "12.5", "Smith"},   {'.', "AMOUNT", "12.50", "Smith"}, {'.', "AMOUNT", "12,5", "Smith"},
      {',', "AMOUNT", "12.5", "Smith"},   {',', "AMOUNT", "12,50", "Smith"}, {'.', "AMOUNT", "12.6", "Baker"},
      {'.', "AMOUNT", "12.55", nullptr},  {'.', "AMOUNT", "x", nullptr},     {'.', "BORN", "12/24/1980", "Smith"},
      {'.', "BORN", "12.24.1980", "Smith"}, {'.', "BORN", "19790704", "Baker"}, {'.', "BORN", "12/25/1980", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.typed + " with '" + c.decimal + "'");
    TxbLocaleSettings s;
    s.decimalSeparator = c.decimal;
    LocaleScope locale(s);
    // Each case starts from adams so a miss can be seen returning there.
    ASSERT_TRUE(t_.Locate("NAME", {TkmValue::Text("adams")}));  // where a miss returns to
    ui_.messages.clear();
    ui_.values = {c.typed};
    // FindByField is expected to return true on hits and misses alike here.
    EXPECT_TRUE(t_.FindByField(c.field));
    if (c.found) {
      EXPECT_TRUE(ui_.messages.empty());
      EXPECT_EQ(Current(t_, "NAME"), c.found);
    } else {
      ASSERT_EQ(ui_.messages.size(), 1u);
      EXPECT_EQ(ui_.messages[0].rfind("Exact match value not found: \"", 0), 0u) << ui_.messages[0];
      EXPECT_EQ(Current(t_, "NAME"), "adams") << "a miss returns to the remembered record";
    }
  }
}

TEST_F(FindTest, WithoutATagAFindLocatesCaseInsensitivelyAndPartially) {
  Open();
  ASSERT_FALSE(t_.IndexCreate()) << "no tag is made unless the table allows it";
  // With no tag and no creation the find falls back to a locate that ignores case and matches a
  // prefix, so "smi" reaches Smith.
  ui_.values = {"smi", "nobody"};
  EXPECT_FALSE(t_.FindByField("NAME")) << "the order did not change";
  EXPECT_EQ(Current(t_, "NAME"), "Smith");
  EXPECT_TRUE(ui_.questions.empty()) << "nobody was asked to create an index";
  EXPECT_EQ(t_.TagCount(), 0);
  t_.FindByField("NAME");
  // The second value, "nobody", matches no record.
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"Search value not found"});
  EXPECT_EQ(Current(t_, "NAME"), "Smith") << "a miss leaves the position";
}

TEST_F(FindTest, FieldsThatCannotBeIndexed) {
  Open();
  std::string field = "OK";
  try {
    // PrepareFieldIndex takes the field name by reference; a logical field raises unless the quiet
    // flag is set.
    t_.PrepareFieldIndex(field, false);
    ADD_FAILURE() << "a logical field has no tag";
  } catch (const ExbDataSetError& e) {
    EXPECT_EQ(std::string(e.what()), "\"L\" - type not supported for index");
  }
  EXPECT_FALSE(t_.PrepareFieldIndex(field, true)) << "quiet: just no index";
  std::string none;
  EXPECT_FALSE(t_.PrepareFieldIndex(none, false)) << "no field chosen";
  std::string unknown = "NOPE";
  // A field the table lacks raises here, while FindByField on it returns quietly.
  EXPECT_THROW(t_.PrepareFieldIndex(unknown, false), ExbDataSetError);
  ui_.values = {"x"};
  try {
    t_.FindByField("NOPE");
  } catch (const ExbDataSetError&) {
    ADD_FAILURE() << "a find on a field the table lacks does nothing";
  }
}

// --- Tags made on the spot, read back by an independent reader ---------------------

struct MadeTag {
  const char* label;
  TCreateDbfType type;
  std::vector<bool> answers;                    // to the Yes/No questions
  std::vector<std::optional<std::string>> typed;  // to the input boxes
  const char* file;                              // the index file made
  const char* question;                          // the first question asked
  bool perlReads = true;  // Perl's XBase::Index knows only the older, non-compact IDX layout
};

class MadeTags : public testing::TestWithParam<MadeTag> {};

// Every kind is first offered as a FoxPro compound index; answering no leads to a file name prompt
// whose typed extension picks the kind.
const MadeTag kMadeTags[] = {
    {"CDX", TCreateDbfType::FoxPro2, {true}, {}, "people.cdx", "Create FoxPro Compound Index for field NAME?"},
    // A dBase IV table without memo fields carries dBase III's version byte:
    // its MDX file is named by hand.
    {"MDX", TCreateDbfType::DbaseIV, {false}, {"people.mdx"}, "people.mdx",
     "Create FoxPro Compound Index for field NAME?"},
    {"IDX", TCreateDbfType::FoxPro2, {false}, {"name.idx"}, "name.idx", "Create FoxPro Compound Index for field NAME?",
     false},
    {"NDX", TCreateDbfType::DbaseIII, {false}, {"name.ndx"}, "name.ndx",
     "Create FoxPro Compound Index for field NAME?"},
    {"NTX", TCreateDbfType::DbaseIII, {false}, {"name.ntx"}, "name.ntx",
     "Create FoxPro Compound Index for field NAME?"},
};

TEST_P(MadeTags, CreatedForTheFieldAndWalkedInOrderByPerlXBase) {
  const MadeTag& m = GetParam();
  TempDir dir;
  TxbTable t;
  ScriptedFindUi ui;
  OpenPeople(dir, t, ui, m.type, true);
  // The scripted answers are copied into the queues before the find asks anything.
  ui.yesNo.assign(m.answers.begin(), m.answers.end());
  ui.inputs.assign(m.typed.begin(), m.typed.end());
  ui.values = {"sm"};
  EXPECT_TRUE(t.FindByField("NAME"));
  ASSERT_FALSE(ui.questions.empty());
  EXPECT_EQ(ui.questions[0], m.question);
  EXPECT_TRUE(std::filesystem::exists(dir.File(m.file))) << m.file;
  // The tag made folds case, so the column below puts adams before Baker.
  EXPECT_EQ(t.TagExpression(t.ActiveTagNumber()), "UPPER(NAME)") << "keys fold case under a MACHINE order";
  EXPECT_EQ(Current(t, "NAME"), "Smith");
  EXPECT_EQ(Column(t, "NAME"), (std::vector<std::string>{"adams", "Baker", "Jones", "Smith", "Smithers"}));
  const std::string tag = t.IndexName();
  t.Close();

  std::string field = "NAME";
  t.SetIndexName("");
  t.Open();
  EXPECT_TRUE(t.PrepareFieldIndex(field, false)) << "found again at the next open, nobody asked";
  // Reopening asks nothing new: the question count still equals the answers given while the tag
  // was made.
  EXPECT_EQ(ui.questions.size(), m.answers.size());
  t.Close();

  if (!m.perlReads) return;
  if (!PerlXBaseInstalled()) GTEST_SKIP() << "Perl XBase is not installed";
  // Compound files hold several tags and are walked by the tag's name; a single-order file is
  // walked with an empty tag name.
  const bool compound = std::string(m.label) == "CDX" || std::string(m.label) == "MDX";
  std::optional<std::vector<int>> walk = PerlIndexWalk(dir.File(m.file), compound ? tag : "", "char");
  ASSERT_TRUE(walk.has_value()) << "Perl XBase could not read " << m.file;
  // The record numbers of adams, Baker, Jones, Smith and Smithers, the upper-cased name order.
  EXPECT_EQ(*walk, (std::vector<int>{3, 4, 1, 2, 5}));
}

INSTANTIATE_TEST_SUITE_P(IndexKinds, MadeTags, testing::ValuesIn(kMadeTags),
                         [](const testing::TestParamInfo<MadeTag>& info) { return std::string(info.param.label); });

TEST_F(FindTest, MadeTagQuestionsAndRefusals) {
  Open(TCreateDbfType::DbaseIII, true);
  TxbTable& t = t_;
  ScriptedFindUi& ui = ui_;
  const TempDir& dir = dir_;
  std::string field = "NAME";

  ui.yesNo = {false};
  // Refusing the compound index prompts for a file named after the field, proposed as NAME.idx; a
  // .dbf name is rejected with a message.
  ui.inputs = {"name.dbf"};
  EXPECT_FALSE(t.PrepareFieldIndex(field, false));
  EXPECT_EQ(ui.prompts.back(), "Index for field NAME|Index file name with extension:|NAME.idx");
  EXPECT_EQ(ui.messages.back(), "Invalid index file extension");
  ui.yesNo = {false};
  ui.inputs = {"other.cdx"};
  EXPECT_FALSE(t.PrepareFieldIndex(field, false)) << "a compound file must carry the table's name";
  ui.yesNo = {false};
  ui.inputs = {std::nullopt};
  EXPECT_FALSE(t.PrepareFieldIndex(field, false)) << "cancelled";
  // None of the three refusals left a tag.
  EXPECT_EQ(t.TagCount(), 0);

  // With an NDX listed, the next field's file is asked for in that kind.
  ui.yesNo = {false};
  ui.inputs = {"name.ndx"};
  // name.ndx is accepted and makes the NDX the table's listed kind.
  ASSERT_TRUE(t.PrepareFieldIndex(field, false));
  field = "AMOUNT";
  ui.inputs = {"amount"};
  ui.questions.clear();
  ASSERT_TRUE(t.PrepareFieldIndex(field, false));
  EXPECT_TRUE(ui.questions.empty());
  // No compound question this time: the prompt names the dBase III kind and proposes AMOUNT.ndx,
  // and typing "amount" gets .ndx added.
  EXPECT_EQ(ui.prompts.back(), "Index for field AMOUNT|Dbase III Index File name:|AMOUNT.ndx");
  EXPECT_TRUE(std::filesystem::exists(dir.File("amount.ndx"))) << "the kind's extension is added";
  // Both the NAME and the AMOUNT files are open now.
  EXPECT_EQ(t.TagCount(), 2);
  EXPECT_EQ(t.TagExpression(t.ActiveTagNumber()), "AMOUNT") << "only character keys are upper-cased";

  t.SetIndexCreate(false);
  field = "BORN";
  EXPECT_FALSE(t.PrepareFieldIndex(field, false)) << "no creation without IndexCreate";
}

TEST_F(FindTest, AStructuralTagOfTheFieldsNameOverAnotherKeyIsReplacedOnlyWhenTheUserSaysSo) {
  Open(TCreateDbfType::FoxPro2, true);
  TxbTable& t = t_;
  ScriptedFindUi& ui = ui_;
  // A tag named NAME already exists with a different key.
  t.CreateTag("people.cdx", "NAME", {}, "", "LEFT(NAME,2)");
  std::string field = "NAME";
  ui.yesNo = {false};
  // Answering no keeps the old tag, and the find gets none.
  EXPECT_FALSE(t.PrepareFieldIndex(field, false));
  EXPECT_EQ(ui.questions.back(),
            "Index NAME has expression:\nLEFT(NAME,2)\nExpected expression:\nNAME\nReplace this index?");
  // Two yes answers, the first to the replace question; the tag is replaced in place, so the count
  // stays 1 and the key becomes UPPER(NAME).
  ui.yesNo = {true, true};
  EXPECT_TRUE(t.PrepareFieldIndex(field, false));
  EXPECT_EQ(t.TagCount(), 1);
  EXPECT_EQ(t.TagExpression(1), "UPPER(NAME)");
}

// --- Ranges ---------------------------------------------------------------------------

TEST_F(FindTest, RangeOfNamesTakesEveryKeyBeginningWithTheMaximum) {
  Open();
  t_.CreateTag("people.cdx", "UNAME", {}, "", "UPPER(NAME)");
  // Last puts Smithers under the cursor, the value both bounds are proposed from.
  t_.Last();
  // The maximum B is a prefix, so Baker is in, while the names beyond B are out.
  ui_.ranges = {{"A", "B"}};
  EXPECT_TRUE(t_.RangeByField("NAME"));
  EXPECT_TRUE(t_.RangeActive());
  EXPECT_EQ(Column(t_, "NAME"), (std::vector<std::string>{"adams", "Baker"}));
  ASSERT_EQ(ui_.rangeRequests.size(), 1u);
  EXPECT_EQ(ui_.rangeRequests[0].label, "\"NAME\" ");
  EXPECT_EQ(ui_.rangeRequests[0].minimum, "Smithers") << "both bounds start at the current value";
  EXPECT_EQ(ui_.rangeRequests[0].fieldLength, 10);

  // The filter command again: the range goes, nobody is asked.
  t_.First();
  t_.Next();
  // A second RangeByField while a range is active removes it and returns false.
  EXPECT_FALSE(t_.RangeByField("NAME"));
  EXPECT_FALSE(t_.RangeActive());
  EXPECT_EQ(ui_.rangeRequests.size(), 1u);
  EXPECT_EQ(Current(t_, "NAME"), "Baker") << "the record stays";
  EXPECT_EQ(Column(t_, "NAME").size(), 5u);

  ui_.ranges = {{"Q", "R"}};
  t_.First();
  // Nothing lies between Q and R, so the range is dropped with a message and the cursor returns to
  // adams, where First left it.
  t_.RangeByField("NAME");
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"Result of filter is empty!"});
  EXPECT_FALSE(t_.RangeActive());
  EXPECT_EQ(Current(t_, "NAME"), "adams") << "back to the remembered record";

  // An empty minimum cancels the dialog.
  ui_.ranges = {{"", ""}};
  t_.RangeByField("NAME");
  EXPECT_FALSE(t_.RangeActive()) << "cancelled";
}

TEST_F(FindTest, RangeOfDatesAndNumbers) {
  Open();
  t_.CreateTag("people.cdx", "BORN", {}, "", "BORN");
  // Traced: Baker 1979-07-04, Smith 1980-12-24 and adams 1985-01-01 fall inside, Jones 1975 and
  // Smithers 1990 do not; month-first dates take slash or point.
  ui_.ranges = {{"01/01/1979", "12.31.1985"}};
  EXPECT_TRUE(t_.RangeByField("BORN"));
  EXPECT_EQ(Column(t_, "NAME"), (std::vector<std::string>{"Baker", "Smith", "adams"}));
  // Turns the date range off before the amount range is set.
  t_.RangeByField("BORN");
  t_.CreateTag("people.cdx", "AMOUNT", {}, "", "AMOUNT");
  // 7.25 to 12.50 keeps Jones and Smith while Baker's 12.6 lies above; the comma is read as a
  // decimal point.
  ui_.ranges = {{"7,25", "12.5"}};
  EXPECT_TRUE(t_.RangeByField("AMOUNT"));
  EXPECT_EQ(Column(t_, "NAME"), (std::vector<std::string>{"Jones", "Smith"}));
}

TEST(Range, OfDateTimes) {
  TempDir dir;
  test::BuildTable(dir, "s.dbf", TCreateDbfType::VFP3, {{"N", 'N', 2, 0}, {"STAMP", 'T', 8, 0}},
                   {{"1"}, {"2"}, {"3"}, {"4"}});
  TxbTable t;
  ScriptedFindUi ui;
  test::Place(t, dir, "s.dbf");
  t.SetExclusive(true);
  t.SetFindUi(&ui);
  t.Open();
  const int32_t day = 2444598;  // 1980-12-24
  // 09:00, 10:00, 11:59 and 12:00:01 on that day, for records 1 to 4.
  const int32_t ms[] = {9 * 3600000, 10 * 3600000, 11 * 3600000 + 59 * 60000, 12 * 3600000 + 1000};
  int i = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    t.Edit();
    t.FieldByName("STAMP").SetValue(TkmValue::DateTime(day, ms[i++]));
    t.Post();
  }
  t.CreateTag("s.cdx", "STAMP", {}, "", "STAMP");
  // A point is accepted as the time separator; 12:00:01 lies above 12:00, so only records 2 and 3
  // fall inside.
  ui.ranges = {{"12/24/1980 10.00", "12/24/1980 12:00"}};
  ASSERT_TRUE(t.RangeByField("STAMP"));
  EXPECT_TRUE(ui.messages.empty()) << (ui.messages.empty() ? "" : ui.messages[0]);
  EXPECT_EQ(Column(t, "N"), (std::vector<std::string>{"2", "3"}));
  t.RangeByField("STAMP");
  // An exact date-time seek, made after the range is off.
  ui.values = {"12/24/1980 11:59"};
  EXPECT_TRUE(t.FindByField("STAMP"));
  EXPECT_EQ(Current(t, "N"), "3");
}

TEST(Range, PaddingSortsHighestUnderEveryCollation) {
  // Names whose second letter sorts high: a pad letter chosen by hand
  // (say "z", or a Cyrillic letter the code page lacks) would cut them off.
  TempDir dir;
  test::BuildTable(dir, "p.dbf", TCreateDbfType::FoxPro2, {{"NAME", 'C', 10, 0}},
                   {{"Adams"}, {"Baker"}, {"Bz"}, {"B\xFE" "ck"}, {"B\xFF"}, {"Carl"}});
  // Collation 1 keys on UPPER(NAME) and collation 2 on the plain name; the index file is removed
  // first so each pass builds its own.
  for (int collation : {1, 2}) {
    SCOPED_TRACE(collation == 1 ? "MACHINE" : "GENERAL");
    const std::string cdx = dir.File("p.cdx");
    std::filesystem::remove(cdx);
    {
      // The writer is scoped so it is destroyed before the TxbTable opens the file.
      TxbFox fox(dir.File("p.dbf"), false, true);
      fox.SetCodePage(1252);
      fox.CreateIndex(cdx, "NAME", collation, 0, true, "", collation == 1 ? "UPPER(NAME)" : "NAME");
    }
    TxbTable t;
    ScriptedFindUi ui;
    test::Place(t, dir, "p.dbf");
    t.SetCodePage(1252);
    t.SetFindUi(&ui);
    t.Open();
    ui.ranges = {{"a", "b"}};
    ASSERT_TRUE(t.RangeByField("NAME"));
    // All but Carl: the maximum "b" must be padded so that even the two names with high bytes
    // after B fall inside.
    EXPECT_EQ(Column(t, "NAME").size(), 5u) << "everything from A to every B...";
    t.Close();
  }
}


// A detail scoped by its master keeps its order: a find goes to the record
// through the field's tag without making it the order, and ranges are off.
TEST(LinkedDetail, FindsWithoutChangingTheOrderAndTakesNoRange) {
  TempDir dir;
  const std::string cust = test::BuildTable(dir, "cust.dbf", TCreateDbfType::FoxPro2, {{"CUST", 'C', 4, 0}},
                                            {{"C1"}, {"C2"}});
  // The temporary TxbFox makes the CUST tag and is destroyed at the end of the statement.
  TxbFox(cust, false, true).CreateIndex(dir.File("cust.cdx"), "CUST", 1, 0, true, "", "CUST");
  const std::string ord = test::BuildTable(dir, "ord.dbf", TCreateDbfType::FoxPro2,
                                           {{"ORD", 'N', 4, 0}, {"CUST", 'C', 4, 0}},
                                           {{"7", "C1"}, {"2", "C1"}, {"3", "C2"}});
  {
    TxbFox t(ord, false, true);
    t.CreateIndex(dir.File("ord.cdx"), "CUST", 1, 0, true, "", "CUST");
    t.CreateIndex(dir.File("ord.cdx"), "ORD", 1, 0, true, "", "ORD");
  }
  TxbTable master, detail;
  ScriptedFindUi ui;
  test::Place(master, dir, "cust.dbf");
  master.SetIndexName("CUST");
  // The master sits on its first record, C1, whose orders are 7 and 2.
  master.Open();
  test::Place(detail, dir, "ord.dbf");
  detail.SetIndexName("CUST");
  detail.SetMasterSource(&master);
  detail.SetMasterFields("CUST");
  detail.SetFindUi(&ui);
  detail.Open();

  ui.values = {"2", "3"};
  // ORD 2 belongs to C1 and is reached through the ORD tag while the CUST order stays in force.
  EXPECT_FALSE(detail.FindByField("ORD")) << "no sort marker: the order stays";
  EXPECT_EQ(detail.IndexName(), "CUST");
  EXPECT_EQ(Current(detail, "ORD"), "2");
  EXPECT_FALSE(detail.Search().notLinkedDetail);
  detail.FindByField("ORD");
  ASSERT_EQ(ui.messages.size(), 1u) << "order 3 belongs to another master record";
  // The miss keeps the cursor on order 2.
  EXPECT_EQ(Current(detail, "ORD"), "2");

  // A linked detail refuses a range without asking.
  EXPECT_FALSE(detail.RangeByField("ORD"));
  EXPECT_TRUE(ui.rangeRequests.empty());
  // Detaches the detail from the master before both go out of scope.
  detail.SetMasterSource(nullptr);
}


// Declines to locate or overwrite anything, and answers every choice of index files with the first
// file offered, counting the calls.
struct ChooseFirstUi : TxbTableUi {
  int asked = 0;
  std::optional<std::string> AskForLocation(const std::string&, const std::string&, const std::string&,
                                            const std::string&) override {
    return std::nullopt;
  }
  bool ConfirmOverwrite(const std::string&) override { return false; }
  std::vector<std::string> ChooseIndexFiles(const std::string&, const std::vector<std::string>& offered) override {
    ++asked;
    return {offered.front()};
  }
};

// Single-order files left unattached by the user's setting are offered
// when a find needs a tag, and the one chosen serves the find.
TEST(FieldIndex, UnattachedSingleOrderFilesAreOfferedFirst) {
  TempDir dir;
  const std::string path = test::BuildTable(dir, "people.dbf", TCreateDbfType::DbaseIII, kPeople, kPeopleRows);
  // The NDX is made by a separate writer before the table opens.
  TxbFox(path, false, true).CreateIndex(dir.File("name.ndx"), "NAME", 1, 0, true, "", "NAME");
  TxbTable t;
  ChooseFirstUi ui;
  test::Place(t, dir, "people.dbf");
  t.SetUi(&ui);
  t.SetNonCompoundIdx(true);
  t.SetAskIndexFiles(true);
  t.Open();
  // With these settings the file stays unattached at open, so no tag is counted yet.
  ASSERT_EQ(t.TagCount(), 0);
  std::string field = "name";
  // The field is given in lower case and rewritten to the stored spelling.
  EXPECT_TRUE(t.PrepareFieldIndex(field, false));
  EXPECT_EQ(field, "NAME") << "the stored spelling";
  EXPECT_EQ(ui.asked, 1);
  EXPECT_EQ(t.TagCount(), 1);
  // The NDX keys on the plain name, and upper-case B sorts before lower-case a, so Baker comes
  // first and adams last.
  EXPECT_EQ(Column(t, "NAME").front(), "Baker") << "in the order of the chosen file";
}

}  // namespace
}  // namespace kelmora
