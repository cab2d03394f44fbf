// Structure changes: values, memos, deleted records and tags carried into
// the new structure, for every family and index format, and the failures
// that must leave the old files exactly as they were.

#include "tools/restructure.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/file/work_folder.h"
#include "engine/values/code_page.h"
#include "tests/tools/tools_fixtures.h"
#include "tools/expression_names.h"

namespace kelmora {
namespace {

using test::MakeTable;
using test::Row;
using test::TagSpec;
using test::TempDir;

// Answers the value questions from a script and counts them.
class ScriptedQuestions : public TxbToolQuestions {
 public:
  // Every question gets the answer given here.
  explicit ScriptedQuestions(TxbLossAnswer answer) : answer_(answer) {}
  // Records each loss before answering, so a test can check how many questions came and for which
  // record, field and value.
  TxbLossAnswer ValueDoesNotFit(const TxbValueLoss& loss) override {
    asked.push_back(loss);
    return answer_;
  }
  std::vector<TxbValueLoss> asked;

 private:
  TxbLossAnswer answer_;
};

// The table's current fields, in order, as a plan to edit; each entry keeps its old field number.
std::vector<TxbFieldPlan> Plan(const std::string& path) { return CurrentStructure(path); }

// Returns the first entry whose name equals the given one exactly, or nullptr when none does.
TxbFieldPlan* Find(std::vector<TxbFieldPlan>& plan, const std::string& name) {
  for (auto& p : plan)
    if (p.name == name) return &p;
  return nullptr;
}

// Renaming and lookup must touch only whole identifiers and leave string literals, longer names
// and calls alone; the lower-case id in one case is still renamed, so matching ignores case.
TEST(ExpressionNames, WholeIdentifiersOnly) {
  const struct {
    const char* text;
    const char* renamed;  // ID -> KEY
    bool usesId;
  } kCases[] = {
      {"ID", "KEY", true},
      {"PAID+ID2", "PAID+ID2", false},              // longer names stay
      {"STR(ID,5)+NAME", "STR(KEY,5)+NAME", true},
      {"id > 3 .AND. \"ID\" $ NAME", "KEY > 3 .AND. \"ID\" $ NAME", true},  // literals stay
      {"[ID]+'ID'+ID", "[ID]+'ID'+KEY", true},
      {"ID (1)", "ID (1)", false},                   // a function call, not the field
      {"T->ID", "T->KEY", true},
      {"1E5+X", "1E5+X", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RenameIdentifiers(c.text, {{"ID", "KEY"}}, 1252), c.renamed);
    EXPECT_EQ(UsesIdentifier(c.text, "ID", 1252), c.usesId);
  }
}

// One table per family, each with a memo and the index formats it takes.
struct FamilyCase {
  const char* name;
  TCreateDbfType family;
  // The entries give file, name, key, FOR, unique and descending, as the expected tag lines in
  // later tests bear out.
  std::vector<TagSpec> tags;
  // Only these files are passed to the change and to the reopen; tags in the production index need
  // no listing.
  std::vector<std::string> indexFiles;  // besides the production index
};

// One case per family: dBaseIII with standalone NTX and NDX only, FoxPro2 with a production CDX
// beside a standalone IDX, and dBaseIV and VFP with production files only; several tags carry FOR
// conditions or unique or descending flags.
std::vector<FamilyCase> Families() {
  return {
      {"dBaseIII_NTX_NDX", TCreateDbfType::DbaseIII,
       {{"ID.NTX", "ID", "ID", "", false, false}, {"NAME.NDX", "NAME", "UPPER(NAME)", "", false, false}},
       {"ID.NTX", "NAME.NDX"}},
      {"dBaseIV_MDX", TCreateDbfType::DbaseIV,
       {{"", "ID", "ID", "", true, false}, {"", "NAME", "UPPER(NAME)", "PRICE > 1", false, true}}, {}},
      {"FoxPro2_CDX_IDX", TCreateDbfType::FoxPro2,
       {{"", "ID", "ID", "", false, true}, {"", "NAME", "UPPER(NAME)", "PRICE > 1", true, false},
        {"PRICE.IDX", "PRICE", "PRICE", "", false, false}},
       {"PRICE.IDX"}},
      {"VFP_CDX", TCreateDbfType::VFP3,
       {{"", "ID", "ID", "", false, false}, {"", "NAME", "UPPER(NAME)", "PRICE > 1", false, true}}, {}},
  };
}

// Field lines read name;type;width;decimals.
const std::vector<std::string> kFields = {"ID;N;5;0", "NAME;C;12;0", "PRICE;N;8;2", "NOTE;M;10;0", "BORN;D;8;0"};
// The third record is deleted and holds a memo with CR LF; it also has a blank date, and record 5
// has a blank price, so blanks must survive the conversion.
const std::vector<Row> kRows = {
    {{"3", "cherry", "2.50", "third memo", "20240105"}},
    {{"1", "apple", "0.75", "", "19991231"}},
    {{"2", "banana", "12.25", "a longer memo that spans\r\nlines", ""}, true},
    {{"5", "date", "3.00", "fifth", "20000229"}},
    {{"4", "elder", "", "x", "20100101"}},
};

TEST(Restructure, EveryFamilyKeepsDataMemosAndTagsThroughAddDropMoveRetype) {
  for (const auto& fc : Families()) {
    SCOPED_TRACE(fc.name);
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    MakeTable(path, fc.family, kFields, kRows, fc.tags);
    std::vector<std::map<std::string, std::string>> before;
    std::vector<std::string> tagsBefore;
    {
      // The snapshot is taken inside a block so the handle closes before the change opens the
      // table.
      auto t = test::OpenWithIndexes(path, fc.indexFiles);
      before = test::Records(*t);
      tagsBefore = test::Tags(*t);
    }
    ASSERT_EQ(tagsBefore.size(), fc.tags.size());

    // BORN dropped, NAME widened and moved first, ID retyped to C,
    // PRICE narrowed (its values still fit), a new logical field.
    std::vector<TxbFieldPlan> plan = Plan(path);
    ASSERT_EQ(plan.size(), 5u);
    // Listing plan[1] before plan[0] moves NAME first, and leaving plan[4] out drops BORN; the
    // last entry, with old field 0, is new.
    std::vector<TxbFieldPlan> next = {plan[1], plan[0], plan[2], plan[3], {"FLAG", 'L', 1, 0, 0}};
    next[0].width = 20;
    // Index 1 is now ID, turned into text of width 6; index 2 is PRICE, narrowed from 8 to 6,
    // which still holds its widest value 12.25.
    next[1].type = 'C';
    next[1].width = 6;
    next[2].width = 6;
    TxbToolRun run;
    run.indexFiles = fc.indexFiles;
    TxbRestructureResult result = RestructureTable(path, next, run);
    // Types and widths change, so the data is rewritten rather than only the header.
    EXPECT_FALSE(result.namesOnly);
    // Five records are counted, the deleted one included.
    EXPECT_EQ(result.records, 5);
    // No value had to be blanked, since each one fits its new field.
    EXPECT_TRUE(result.blanked.empty());

    auto t = test::OpenWithIndexes(path, fc.indexFiles);
    // A VFP table may carry a null-flags field that FieldCount includes, so it is added to the
    // count when present.
    ASSERT_EQ(t->FieldCount(), 5 + (t->NullFlagsField() ? 1 : 0));
    EXPECT_EQ(t->FieldName(1), "NAME");
    EXPECT_EQ(t->FieldLength(1), 20);
    EXPECT_EQ(t->FieldType(2), 'C');
    // FieldNumber gives 0 for a name the table no longer has.
    EXPECT_EQ(t->FieldNumber("BORN"), 0);
    auto after = test::Records(*t);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      SCOPED_TRACE(i + 1);
      // "*" holds each record's deletion mark, so the deleted record must stay deleted.
      EXPECT_EQ(after[i]["*"], before[i]["*"]);
      EXPECT_EQ(after[i]["NAME"], before[i]["NAME"]);
      EXPECT_EQ(after[i]["ID"], before[i]["ID"]);
      EXPECT_EQ(after[i]["PRICE"], before[i]["PRICE"]);
      EXPECT_EQ(after[i]["NOTE"], before[i]["NOTE"]);
      EXPECT_EQ(after[i]["FLAG"], "F");
    }
    // The ID tag now sorts text, which orders these one-digit ids alike;
    // every tag keeps its FOR, unique and descending flags.
    EXPECT_EQ(test::Tags(*t), tagsBefore);
  }
}

// A pure rename must leave the file's bytes alone except the name and the header stamps, and must
// rewrite the name in every tag expression.
TEST(Restructure, RenameOnlyChangesNameBytesAndRenamesInTags) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, TCreateDbfType::FoxPro2, {"ID;N;5;0", "PAID;N;8;2", "NAME;C;10;0"},
            {{{"1", "2.00", "a"}}, {{"2", "0.00", "b"}, true}, {{"3", "9.00", "c"}}},
            {{"t.cdx", "ID", "ID", "ID > 1", false, true}, {"t.cdx", "PAID", "PAID", "", false, false},
             {"t.cdx", "BOTH", "STR(ID,5)+NAME", "PAID > 0", false, false}});
  const std::vector<uint8_t> bytesBefore = test::ReadFileBytes(path);
  std::vector<TxbFieldPlan> plan = Plan(path);
  // The name is given in lower case and comes back stored as KEY.
  Find(plan, "ID")->name = "key";
  TxbRestructureResult result = RestructureTable(path, plan, {});
  // Only names changed, so only the header is written and no tag is dropped.
  EXPECT_TRUE(result.namesOnly);
  EXPECT_TRUE(result.droppedTags.empty());

  const std::vector<uint8_t> bytesAfter = test::ReadFileBytes(path);
  ASSERT_EQ(bytesAfter.size(), bytesBefore.size());
  for (size_t i = 0; i < bytesAfter.size(); ++i) {
    if (i >= 32 && i < 43) continue;  // the first descriptor's name
    if ((i >= 1 && i < 4) || (i >= 16 && i < 20)) continue;  // date and write stamp of the last header write
    ASSERT_EQ(bytesAfter[i], bytesBefore[i]) << "byte " << i;
  }
  // KEY is one byte longer than ID, so the NUL that ended the old name now sits at byte 35.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytesAfter[32]), 3), "KEY");
  EXPECT_EQ(bytesAfter[35], 0);

  // Each tag line ends with its records in key order, deleted record 2 included: PAID's 0.00, 2.00
  // and 9.00 give 2 1 3; KEY keeps records 2 and 3 under ID > 1 and walks them descending as 3 2;
  // BOTH keeps 1 and 3 under PAID > 0.
  auto t = test::OpenWithIndexes(path);
  // A compound file lists its tags by name.
  EXPECT_EQ(test::Tags(*t), (std::vector<std::string>{"BOTH key=STR(KEY,5)+NAME for=PAID > 0: 1 3",
                                                     "KEY key=KEY for=KEY > 1 desc: 3 2", "PAID key=PAID for=: 2 1 3"}));
}

// An encrypted table renames without a rewrite: only the renamed descriptor changes, and its new
// name is stored scrambled.
TEST(Restructure, EncryptedRenameWritesScrambledDescriptors) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, TCreateDbfType::DbaseIII, {"ID;N;5;0", "NAME;C;10;0"}, {{{"1", "one"}}, {{"2", "two"}}}, {}, 0,
            "secret");
  const std::vector<uint8_t> before = test::ReadFileBytes(path);
  // Reading the structure needs the password too.
  std::vector<TxbFieldPlan> plan = CurrentStructure(path, "secret");
  plan[1].name = "TITLE";
  TxbToolRun run;
  run.password = "secret";
  RestructureTable(path, plan, run);
  const std::vector<uint8_t> after = test::ReadFileBytes(path);
  EXPECT_EQ(std::search(after.begin(), after.end(), std::begin("TITLE"), std::end("TITLE") - 1), after.end())
      << "the new name must not be stored in clear";
  // Field 2's descriptor starts at 64, after the 32-byte header and one 32-byte descriptor, and
  // its name takes 11 bytes; every byte outside 64 to 74 must be identical.
  for (size_t i = 0; i < after.size(); ++i) {
    if (i < 64 || i >= 75) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  TxbFox t(path, true, false, "secret", false);
  EXPECT_EQ(t.FieldName(2), "TITLE");
  t.GotoRecord(2);
  // The values are unchanged and read back padded to the field's width of 10.
  EXPECT_EQ(t.GetText(2), "two       ");
}

TEST(Restructure, EncryptedTableStaysEncryptedThroughAFullRewrite) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, TCreateDbfType::DbaseIII, {"ID;N;5;0", "NAME;C;10;0", "NOTE;M;10;0"},
            {{{"2", "two", "memo two"}}, {{"1", "one", "memo one"}, true}}, {{"id.ntx", "ID", "ID", "", false, false}}, 0,
            "secret");
  std::vector<TxbFieldPlan> plan = CurrentStructure(path, "secret");
  // A wider field forces a full rewrite, unlike the rename above.
  plan[1].width = 30;
  TxbToolRun run;
  run.password = "secret";
  run.indexFiles = {"id.ntx"};
  RestructureTable(path, plan, run);
  const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  // Neither the data file nor the memo file may hold the plain text after the rewrite.
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), std::begin("two"), std::end("two") - 1), bytes.end());
  const std::vector<uint8_t> memo = test::ReadFileBytes(dir.File("t.dbt"));
  EXPECT_EQ(std::search(memo.begin(), memo.end(), std::begin("memo"), std::end("memo") - 1), memo.end());
  // Opening without the password must fail with ExbTableEncryption.
  EXPECT_THROW(TxbFox(path, true, false, "", false), ExbTableEncryption);
  auto t = test::OpenWithIndexes(path, {"id.ntx"}, "secret");
  EXPECT_EQ(t->FieldLength(2), 30);
  auto records = test::Records(*t);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["NOTE"], "memo two");
  // The deleted second record keeps its mark.
  EXPECT_EQ(records[1]["*"], "*");
  // IDs are 2 and 1 in records 1 and 2, so the rebuilt tag walks record 2 first, then record 1.
  EXPECT_EQ(test::Tags(*t), (std::vector<std::string>{"ID key=ID for=: 2 1"}));
}

TEST(Restructure, NewNamesAreStoredInTheTablesCodePageAndTheMemoStaysAsItIs) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  // The last argument, 866, is the table's code page.
  MakeTable(path, TCreateDbfType::FoxPro2, {"PRICE;N;8;2", "NOTE;M;10;0"}, {{{"1.50", "memo"}}}, {}, 866);
  const std::vector<uint8_t> memoBefore = test::ReadFileBytes(dir.File("t.fpt"));
  std::vector<TxbFieldPlan> plan = Plan(path);
  plan[0].name = "цена";  // upper-cased by the code page, stored in 866
  EXPECT_TRUE(RestructureTable(path, plan, {}).namesOnly);
  const std::vector<uint8_t> after = test::ReadFileBytes(path);
  // The first descriptor's name starts at byte 32, and four bytes are compared with the name
  // converted into 866.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&after[32]), 4), FromUtf8("ЦЕНА", 866));
  // A names-only change leaves the memo file byte for byte as it was.
  EXPECT_EQ(test::ReadFileBytes(dir.File("t.fpt")), memoBefore);
  EXPECT_EQ(CurrentStructure(path)[0].name, "ЦЕНА");
  TxbFox held(path, false, true, "", false);  // as a dialog holds it
  // The overload taking an open handle gives the same plan; oldField numbers the fields of the
  // current table from 1, so NOTE is 2.
  const std::vector<TxbFieldPlan> structure = CurrentStructure(held);
  ASSERT_EQ(structure.size(), 2u);
  EXPECT_EQ(structure[1].name, "NOTE");
  EXPECT_EQ(structure[1].oldField, 2);
}

// Tags whose key or FOR uses the dropped field go: ID by its key, NAMEID by its FOR ID > 0; PAID
// and NAMEONLY stay.
TEST(Restructure, DroppingAFieldDropsOnlyTheTagsThatUseIt) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, TCreateDbfType::VFP3, {"ID;N;5;0", "PAID;N;8;2", "NAME;C;10;0"},
            {{{"1", "2.00", "a"}}, {{"2", "0.00", "b"}}},
            {{"", "ID", "ID", "", false, false}, {"", "PAID", "PAID", "", false, false},
             {"", "NAMEID", "NAME", "ID > 0", false, false}, {"", "NAMEONLY", "NAME", "", false, true}});
  std::vector<std::string> tagsBefore;
  {
    auto t = test::OpenWithIndexes(path);
    // Only the lines of the tags that should survive are kept; the trailing space stops "PAID"
    // from matching a longer tag name.
    for (const auto& line : test::Tags(*t))
      if (line.rfind("PAID ", 0) == 0 || line.rfind("NAMEONLY ", 0) == 0) tagsBefore.push_back(line);
  }
  std::vector<TxbFieldPlan> plan = Plan(path);
  plan.erase(plan.begin());  // ID
  TxbRestructureResult result = RestructureTable(path, plan, {});
  // Dropped tags come back in the order the table lists them, each with a message naming the
  // field.
  ASSERT_EQ(result.droppedTags.size(), 2u);
  EXPECT_EQ(result.droppedTags[0].tag, "ID");
  EXPECT_EQ(result.droppedTags[0].message, "uses dropped field ID");
  EXPECT_EQ(result.droppedTags[1].tag, "NAMEID");
  auto t = test::OpenWithIndexes(path);
  // The kept tags read back unchanged, their records included.
  EXPECT_EQ(test::Tags(*t), tagsBefore);
  EXPECT_EQ(tagsBefore.size(), 2u);
}

// With its only tag dropped, id.ntx is removed along with the swap instead of staying as an empty
// file.
TEST(Restructure, AnIndexFileLeftWithoutTagsGoesWithTheSwap) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, TCreateDbfType::DbaseIII, {"ID;N;5;0", "NAME;C;10;0"}, {{{"1", "a"}}},
            {{"id.ntx", "ID", "ID", "", false, false}, {"name.ndx", "NAME", "NAME", "", false, false}});
  std::vector<TxbFieldPlan> plan = Plan(path);
  plan.erase(plan.begin());
  TxbToolRun run;
  run.indexFiles = {"id.ntx", "name.ndx"};
  TxbRestructureResult result = RestructureTable(path, plan, run);
  ASSERT_EQ(result.droppedTags.size(), 1u);
  // The dropped tag is reported with its file's full path.
  EXPECT_EQ(result.droppedTags[0].file, dir.File("id.ntx"));
  EXPECT_EQ(test::FolderBytes(dir.path()).count("id.ntx"), 0u);
  // Only name.ndx is opened, and its walk holds the one record.
  auto t = test::OpenWithIndexes(path, {"name.ndx"});
  EXPECT_EQ(test::Tags(*t), (std::vector<std::string>{"NAME key=NAME for=: 1"}));
}

// Each old value is converted into the new type or, when it cannot be, left blank and counted in
// unconverted.
TEST(Restructure, ValuesConvertOrBecomeBlank) {
  const struct {
    const char* from;   // field line of the old field
    const char* value;  // its value
    char toType;
    int toWidth, toDecimals;
    const char* expected;  // display text after
    bool unconverted;
  } kCases[] = {
      {"V;C;12;0", "abc", 'D', 8, 0, "", true},            // never 01.01.0001
      {"V;C;12;0", "20240105", 'D', 8, 0, "20240105", false},
      {"V;C;12;0", "2024-01-05", 'D', 8, 0, "20240105", false},
      {"V;C;12;0", "no", 'L', 1, 0, "F", false},
      {"V;C;12;0", ".F.", 'L', 1, 0, "F", false},
      {"V;C;12;0", "yes", 'L', 1, 0, "T", false},
      {"V;C;12;0", "x", 'L', 1, 0, "T", false},
      {"V;C;12;0", "", 'L', 1, 0, "", false},               // blank stays blank
      {"V;C;12;0", "12.5", 'N', 8, 2, "12.50", false},
      {"V;C;12;0", "12,5", 'N', 8, 2, "12.50", false},
      {"V;C;12;0", "twelve", 'N', 8, 2, "", true},
      {"V;C;12;0", "", 'N', 8, 2, "", false},
      {"V;N;8;2", "12.25", 'C', 10, 0, "12.25", false},
      {"V;N;8;3", "12.345", 'N', 6, 2, "12.35", false},     // rounding the decimals suffices
      {"V;N;8;2", "-3.50", 'N', 10, 2, "-3.50", false},
      {"V;N;8;0", "", 'N', 4, 0, "", false},
      {"V;N;8;0", "1", 'L', 1, 0, "T", false},
      {"V;D;8;0", "20240105", 'C', 8, 0, "20240105", false},
      {"V;D;8;0", "20240105", 'N', 8, 0, "2460315", false},
      {"V;L;1;0", "T", 'C', 3, 0, "T", false},
      {"V;L;1;0", "F", 'N', 2, 0, "0", false},
      {"V;M;10;0", "memo text", 'C', 20, 0, "memo text", false},
      {"V;C;12;0", "into a memo", 'M', 10, 0, "into a memo", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.value + " -> " + c.toType);
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    // The second field K holds 1 in every case, showing that a conversion touches no other field.
    MakeTable(path, TCreateDbfType::FoxPro2, {c.from, "K;N;3;0"}, {{{c.value, "1"}}});
    std::vector<TxbFieldPlan> plan = Plan(path);
    plan[0].type = c.toType;
    plan[0].width = c.toWidth;
    plan[0].decimals = c.toDecimals;
    TxbRestructureResult result = RestructureTable(path, plan, {});
    EXPECT_EQ(result.unconverted, c.unconverted ? 1 : 0);
    TxbFox t(path, true, false, "", false);
    t.GotoRecord(1);
    // A memo target is read through ReadMemo; other types through their display text.
    const std::string shown = t.IsMemoField(1) ? t.ReadMemo(1) : std::string(t.GetText(1));
    EXPECT_EQ(std::string(Trim(shown)), c.expected);
    EXPECT_EQ(Trim(t.GetText(2)), "1");
  }
}

// When a number field narrows, values that still fit after rounding away decimals pass silently;
// those that do not are put to the questions object.
TEST(Restructure, NumberThatDoesNotFitIsAskedAbout) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, TCreateDbfType::DbaseIV, {"AMOUNT;N;8;2", "NAME;C;5;0"},
            {{{"12.50", "a"}}, {{"12345.67", "b"}}, {{"99999.00", "c"}}}, {{"t.mdx", "AMT", "AMOUNT", "", false, false}});
  std::vector<TxbFieldPlan> plan = Plan(path);
  plan[0].width = 5;  // 12.50 fits; 12345.67 fits as 12346 (no decimals); 99999.00 as 99999
  plan[0].decimals = 2;
  // NAME narrows to 2, which still holds the one-letter names.
  plan[1].width = 2;
  {
    // Everything fits after rounding the decimals away.
    TempDir copy;
    test::RunCommand("cp " + dir.path() + "/* " + copy.path());
    ScriptedQuestions questions(TxbLossAnswer::kStop);
    TxbToolRun run;
    run.questions = &questions;
    TxbRestructureResult result = RestructureTable(copy.File("t.dbf"), plan, run);
    // No question is asked, since every value fits once its decimals are dropped.
    EXPECT_TRUE(questions.asked.empty());
    TxbFox t(copy.File("t.dbf"), true, false, "", false);
    std::vector<std::string> values;
    for (int r = 1; r <= 3; ++r) {
      t.GotoRecord(r);
      values.push_back(std::string(Trim(t.GetText(1))));
    }
    EXPECT_EQ(values, (std::vector<std::string>{"12.50", "12346", "99999"}));
  }
  // At width 4, 12346 and 99999 need five places, so records 2 and 3 no longer fit.
  plan[0].width = 4;
  // Every copy must still match this snapshot when a stopped change leaves it untouched.
  const auto filesBefore = test::FolderBytes(dir.path());
  for (TxbLossAnswer answer : {TxbLossAnswer::kStop, TxbLossAnswer::kBlank, TxbLossAnswer::kBlankAll}) {
    TempDir copy;
    test::RunCommand("cp " + dir.path() + "/* " + copy.path());
    ScriptedQuestions questions(answer);
    TxbToolRun run;
    run.questions = &questions;
    if (answer == TxbLossAnswer::kStop) {
      // kStop ends the change at the first value that does not fit, in record 2, with
      // kNumberTooLarge, and the copy's files stay as they were.
      EXPECT_ENGINE_ERROR(RestructureTable(copy.File("t.dbf"), plan, run), err::kNumberTooLarge);
      EXPECT_EQ(test::FolderBytes(copy.path()), filesBefore);
      ASSERT_EQ(questions.asked.size(), 1u);
      EXPECT_EQ(questions.asked[0].record, 2);
      EXPECT_EQ(questions.asked[0].field, "AMOUNT");
      EXPECT_EQ(questions.asked[0].value, "12345.67");
      continue;
    }
    TxbRestructureResult result = RestructureTable(copy.File("t.dbf"), plan, run);
    // kBlank asks once per value, for records 2 and 3; kBlankAll asks once and blanks the rest
    // without asking.
    EXPECT_EQ(questions.asked.size(), answer == TxbLossAnswer::kBlank ? 2u : 1u);
    // With either answer, both records 2 and 3 are blanked.
    ASSERT_EQ(result.blanked.size(), 2u);
    EXPECT_EQ(result.blanked[1].record, 3);
    auto t = test::OpenWithIndexes(copy.File("t.dbf"));
    t->GotoRecord(1);
    EXPECT_EQ(t->GetText(1), "12.5");  // 12.50 needs 5 places; one decimal fits in 4
    t->GotoRecord(2);
    // A blanked value reads as spaces filling its four places.
    EXPECT_EQ(t->GetText(1), "    ");
    // NAME at width 2 keeps b and pads it.
    EXPECT_EQ(t->GetText(2), "b ");
    // The blanked records 2 and 3 come first in the AMT walk, before 12.5 in record 1.
    EXPECT_EQ(test::Tags(*t), (std::vector<std::string>{"AMT key=AMOUNT for=: 2 3 1"}));
  }
}

// Varchar fields take values from a wider varchar, from a C field and from a number's text, with
// nothing left unconverted.
TEST(Restructure, VisualFoxProVarcharFieldsCarryTheirValues) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, TCreateDbfType::VFP3, {"V;V;10;0", "C;C;8;0", "N;N;4;0"},
            {{{"short", "text", "1"}}, {{"ten chars!", "", "2"}}});
  std::vector<TxbFieldPlan> plan = Plan(path);
  ASSERT_EQ(plan.size(), 3u);
  plan[0].width = 20;                 // V widened
  plan[1].type = 'V';                 // C into V
  // A new entry named N that takes its value from old field 3.
  plan[2] = {"N", 'V', 3, 0, 3};      // a number's text into V
  TxbRestructureResult result = RestructureTable(path, plan, {});
  EXPECT_EQ(result.unconverted, 0);
  TxbFox t(path, true, false, "", false);
  std::vector<std::string> got;
  for (int r = 1; r <= 2; ++r) {
    t.TxbFoxFile::GotoRecord(r);
    // Each value is read by field name, and the expected texts carry no trailing padding.
    for (int f = 1; f <= 3; ++f) got.push_back(std::string(t.ValueBytes(t.FieldNumber(f == 1 ? "V" : f == 2 ? "C" : "N"))));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"short", "text", "1", "ten chars!", "", "2"}));
}

// Each plan is refused with kMessageOnly before any file is touched.
TEST(Restructure, RefusesBadPlans) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, TCreateDbfType::DbaseIII, {"ID;N;5;0", "NAME;C;10;0"}, {{{"1", "a"}}});
  const struct {
    const char* what;
    std::vector<TxbFieldPlan> plan;
  } kCases[] = {
      {"empty", {}},
      {"duplicate", {{"ID", 'N', 5, 0, 1}, {"id", 'C', 5, 0, 2}}},
      {"long name", {{"ABCDEFGHIJK", 'N', 5, 0, 1}}},
      {"digit first", {{"1D", 'N', 5, 0, 1}}},
      {"C too wide", {{"ID", 'C', 255, 0, 1}}},
      {"decimals", {{"ID", 'N', 5, 5, 1}}},
      {"type for family", {{"ID", 'I', 4, 0, 1}}},
      {"old field twice", {{"ID", 'N', 5, 0, 1}, {"ID2", 'N', 5, 0, 1}}},
      {"old field missing", {{"ID", 'N', 5, 0, 7}}},
  };
  // The folder must be byte for byte the same after all the refusals.
  const auto before = test::FolderBytes(dir.path());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_ENGINE_ERROR(RestructureTable(path, c.plan, {}), err::kMessageOnly);
  }
  EXPECT_EQ(test::FolderBytes(dir.path()), before);
}

// A progress hook that throws at its k-th call: every step of the work.
TEST(Restructure, FailureAtAnyStepLeavesTheOldFiles) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  std::vector<Row> rows;
  // 300 rows give the progress hook many points at which to cancel.
  for (int i = 0; i < 300; ++i) rows.push_back({{std::to_string(i), "name" + std::to_string(i % 7), "1.00", "memo"}});
  MakeTable(path, TCreateDbfType::FoxPro2, {"ID;N;5;0", "NAME;C;12;0", "PRICE;N;8;2", "NOTE;M;10;0"}, rows,
            {{"", "ID", "ID", "", false, false}, {"", "NAME", "NAME", "ID > 5", true, true}});
  std::vector<TxbFieldPlan> plan = Plan(path);
  // Widening NAME and renaming ID force a full rewrite with both tags rebuilt.
  plan[1].width = 20;
  plan[0].name = "KEY";
  // The change gets the table path and the run that the helper passes in; the run's progress hook
  // does the cancelling.
  test::ExpectCancelAnywhereChangesNothing(
      dir.path(), [&](const std::string& table, const TxbToolRun& run) { RestructureTable(table, plan, run); });
}

// The disk fills up (a file size limit in a child process) at every size
// the work reaches: the old files stay as they were.
TEST(Restructure, FullDiskLeavesTheOldFiles) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  std::vector<Row> rows;
  // Forty-letter names and a memo per row make the files big enough to cross each size limit
  // below.
  for (int i = 0; i < 200; ++i) rows.push_back({{std::to_string(i), std::string(40, 'a' + i % 26), "memo " + std::to_string(i)}});
  MakeTable(path, TCreateDbfType::DbaseIV, {"ID;N;5;0", "NAME;C;40;0", "NOTE;M;10;0"}, rows,
            {{"", "ID", "ID", "", false, false}});
  std::vector<TxbFieldPlan> plan = Plan(path);
  // Widening to 60 forces a full rewrite, which writes new copies of the files.
  plan[1].width = 60;
  // The listed sizes are the limits the helper sets in turn.
  test::ExpectFullDiskChangesNothing(dir.path(), {100, 2000, 8000, 12000, 16000, 40000},
                                     [&] { RestructureTable(path, plan, {}); });
}

}  // namespace
}  // namespace kelmora
