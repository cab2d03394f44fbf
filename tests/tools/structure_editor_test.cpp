// The structure dialog's decisions without the dialog: the rules a typed
// value must meet, the widths a type brings, the rows of an open table and
// of a new one, the plan and definition lines they give; the tags a plan
// drops, said before the change; a conversion told the page a table's
// text really is in.

#include "tools/structure_editor.h"

#include <gtest/gtest.h>

#include "engine/values/code_page.h"
#include "tests/tools/tools_fixtures.h"
#include "tools/code_page_convert.h"
#include "tools/restructure.h"

namespace kelmora {
namespace {

using test::TempDir;

TEST(StructureEditor, ANewTableStartsWithSamplesOfTheFamily) {
  TxbStructureEditor vfp;
  EXPECT_TRUE(vfp.IsNewTable());
  EXPECT_FALSE(vfp.Changed());
  EXPECT_EQ(vfp.DefinitionLines(), (std::vector<std::string>{"FINTEGER;I;4;0", "FSTRING;C;20;0", "FNUMERIC;N;15;4",
                                                             "FDATE;D;8;0", "FBOOLEAN;L;1;0", "FMEMO;M;4;0",
                                                             "FBLOB;G;4;0"}));
  EXPECT_EQ(vfp.Types(), "BCDGILMNTY");
  EXPECT_EQ(vfp.Incomplete(), "");
  // dBase III has no integer or general fields, and memos are 10 wide there.
  vfp.SetFamily(TCreateDbfType::DbaseIII);
  EXPECT_EQ(vfp.Types(), "CDLMN");
  EXPECT_EQ(vfp.Rows()[5].width, 10);
  EXPECT_EQ(vfp.Incomplete(), "Field FINTEGER: type I is not available in DbaseIII tables.");
  EXPECT_EQ(vfp.Delete(0), "");
  EXPECT_EQ(vfp.Delete(5), "");
  EXPECT_EQ(vfp.Incomplete(), "");
}

TEST(StructureEditor, ValuesAreCheckedAsTheyAreTyped) {
  TxbStructureEditor e;
  const int row = e.Insert(e.Count());
  EXPECT_EQ(e.Rows()[row].type, '*');
  EXPECT_EQ(e.Incomplete(), "");  // an empty row is left out
  EXPECT_EQ(e.SetName(row, "x1"), "");
  EXPECT_EQ(e.Incomplete(), "Field X1 has no type.");
  EXPECT_EQ(e.SetWidth(row, 5), "Choose the field's type first.");
  const struct {
    const char* what;
    std::string (*set)(TxbStructureEditor&, int);
    std::string why;  // "" when taken
  } kCases[] = {
      {"empty name", [](TxbStructureEditor& x, int r) { return x.SetName(r, ""); }, "A field needs a name."},
      {"digit first", [](TxbStructureEditor& x, int r) { return x.SetName(r, "1ST"); }, "A field name begins with a letter."},
      {"blank inside", [](TxbStructureEditor& x, int r) { return x.SetName(r, "A B"); },
       "A field name holds only letters, digits and \"_\", at most 10 of them."},
      {"taken in another case", [](TxbStructureEditor& x, int r) { return x.SetName(r, "fdate"); },
       "The name FDATE is already used by another field."},
      {"good name, upper-cased", [](TxbStructureEditor& x, int r) { return x.SetName(r, "price_1"); }, ""},
      {"type the family lacks", [](TxbStructureEditor& x, int r) { return x.SetType(r, 'P'); },
       "Type P is not available here; the types are BCDGILMNTY."},
      {"F is taken as N", [](TxbStructureEditor& x, int r) { return x.SetType(r, 'f'); }, ""},
      {"numeric too wide", [](TxbStructureEditor& x, int r) { return x.SetWidth(r, 21); },
       "A numeric field is 1 to 20 wide, and wider than its decimals."},
      {"numeric width", [](TxbStructureEditor& x, int r) { return x.SetWidth(r, 8); }, ""},
      {"decimals as wide as the field", [](TxbStructureEditor& x, int r) { return x.SetDecimals(r, 8); },
       "A numeric field has 0 to 15 decimals, fewer than its width."},
      {"decimals", [](TxbStructureEditor& x, int r) { return x.SetDecimals(r, 2); }, ""},
      {"narrower than the decimals", [](TxbStructureEditor& x, int r) { return x.SetWidth(r, 2); },
       "A numeric field is 1 to 20 wide, and wider than its decimals."},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.set(e, row), c.why) << c.what;
  EXPECT_EQ(e.Rows()[row].name, "PRICE_1");
  EXPECT_EQ(e.Rows()[row].type, 'N');
  EXPECT_EQ(e.DefinitionLines().back(), "PRICE_1;N;8;2");
  // A type brings its width and decimals.
  EXPECT_EQ(e.SetType(row, 'Y'), "");
  EXPECT_EQ(e.DefinitionLines().back(), "PRICE_1;Y;8;4");
  EXPECT_EQ(e.SetDecimals(row, 2), "A currency field has 4 decimals.");
  EXPECT_EQ(e.SetType(row, 'C'), "");
  EXPECT_EQ(e.DefinitionLines().back(), "PRICE_1;C;8;0");
  EXPECT_EQ(e.SetWidth(row, 255), "A character field is 1 to 254 wide.");
  EXPECT_EQ(e.SetType(row, 'D'), "");
  EXPECT_EQ(e.SetWidth(row, 10), "A field of type D is 8 wide.");
  EXPECT_EQ(e.SetType(row, 'C'), "");  // from a date: room for its text
  EXPECT_EQ(e.Rows()[row].width, 10);
  EXPECT_EQ(FilterFieldName("ab c-d_é12345678"), "ABCD_é1234");
  // A name the new table's code page cannot hold is said before the table is made.
  EXPECT_EQ(e.SetName(row, "ЦЕНА"), "");
  EXPECT_EQ(e.Incomplete(1252), "Field ЦЕНА: the name cannot be stored in code page 1252.");
  EXPECT_EQ(e.Incomplete(1251), "");
  EXPECT_EQ(e.DefinitionLines(1251).back(), FromUtf8("ЦЕНА", 1251) + ";C;10;0");
}

TEST(StructureEditor, AnOpenTableKeepsItsFieldsWhatTheyWere) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  test::MakeTable(path, TCreateDbfType::FoxPro2,
                  {"NAME;C;20;0", "RATE;F;10;3", "BORN;D;8;0", "OK;L;1;0", "PIC;G;10;0"}, {{{"a", "1.5"}}});
  TxbFox t(path, true, false, "", false);
  TxbStructureEditor e(t);
  EXPECT_FALSE(e.IsNewTable());
  EXPECT_EQ(e.Family(), TCreateDbfType::FoxPro2);
  EXPECT_EQ(e.Rows()[1].type, 'N');  // F shown as N...
  // ...and left F when nothing else changed: no rewrite for a look.
  EXPECT_EQ(e.Plan()[1].type, 'F');
  EXPECT_EQ(e.Plan()[1].oldField, 2);
  // What an existing field may not become.
  EXPECT_EQ(e.SetType(2, 'L'), "A logical field cannot become a date, nor a date a logical field.");
  EXPECT_EQ(e.SetType(3, 'D'), "A logical field cannot become a date, nor a date a logical field.");
  EXPECT_EQ(e.SetType(4, 'M'), "A general field keeps its type.");
  EXPECT_FALSE(e.Changed());
  EXPECT_EQ(e.SetName(0, "TOWN"), "");
  EXPECT_EQ(e.SetName(1, "NAME"), "");  // free again since the rename
  EXPECT_TRUE(e.MoveDown(0));
  EXPECT_FALSE(e.MoveUp(0));
  EXPECT_EQ(e.Delete(2), "");
  EXPECT_EQ(e.DeletedFields(), std::vector<std::string>{"BORN"});
  while (e.Count() > 1) EXPECT_EQ(e.Delete(0), "");
  EXPECT_EQ(e.Delete(0), "The last field cannot be deleted.");
  EXPECT_TRUE(e.Changed());

  // VFP's varchar fields are kept and may be widened like text.
  test::MakeTable(dir.File("v.dbf"), TCreateDbfType::VFP3, {"NOTE;V;20;0", "ID;I;4;0"}, {{{"x", "1"}}});
  TxbFox v(dir.File("v.dbf"), true, false, "", false);
  TxbStructureEditor ve(v);
  EXPECT_EQ(ve.SetWidth(0, 30), "");
  EXPECT_EQ(ve.Incomplete(), "");
  EXPECT_EQ(ve.DefinitionLines(), (std::vector<std::string>{"NOTE;V;30;0", "ID;I;4;0"}));
}

TEST(StructureEditor, ThePlanSaysWhichTagsGoWithTheFieldsItDrops) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  test::MakeTable(path, TCreateDbfType::VFP3, {"NAME;C;20;0", "CODE;C;5;0", "CODE2;C;5;0"}, {{{"a", "x", "y"}}},
                  {{"", "NAME", "UPPER(NAME)", "", false, false},
                   {"", "BYCODE", "CODE+NAME", "", false, false},
                   {"", "CODE2", "CODE2", "CODE2 <> 'CODE'", false, false},
                   {"code.idx", "CODE", "CODE", "", false, false}});
  std::vector<TxbFieldPlan> plan = CurrentStructure(path);
  plan.erase(plan.begin() + 1);  // CODE
  plan[0].name = "TOWN";
  const auto before = test::FolderBytes(dir.path());
  const std::vector<TxbTagFailure> dropped = TagsDroppedByPlan(path, plan, "", {"code.idx"});
  std::vector<std::string> names;
  for (const auto& d : dropped) names.push_back(d.tag + ": " + d.message);
  // CODE2 and the text 'CODE' are other names; only real uses count.
  EXPECT_EQ(names, (std::vector<std::string>{"BYCODE: uses dropped field CODE", "CODE: uses dropped field CODE"}));
  EXPECT_EQ(test::FolderBytes(dir.path()), before) << "looking changes nothing";
  TxbToolRun run;
  run.indexFiles = {"code.idx"};
  const TxbRestructureResult result = RestructureTable(path, plan, run);
  ASSERT_EQ(result.droppedTags.size(), 2u);
  auto t = test::OpenWithIndexes(path);
  EXPECT_EQ(t->TagCount(), 2);
}

TEST(StructureEditor, AConversionTakesTheSourcePageItIsTold) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  // Text in 866 in a table whose header names no code page.
  test::MakeTable(path, TCreateDbfType::FoxPro2, {"NAME;C;10;0"}, {{{FromUtf8("Мир", 866)}}});
  EXPECT_ENGINE_ERROR(ConvertTableCodePage(path, 1251, {}), err::kMessageOnly);
  const TxbConvertResult r = ConvertTableCodePage(path, 1251, {}, 866);
  EXPECT_EQ(r.fromCodePage, 866);
  EXPECT_EQ(r.languageDriver, 0xC9);
  TxbFox t(path, true, false, "", false);
  t.TxbFoxFile::GotoRecord(1);
  EXPECT_EQ(ToUtf8(t.GetText(1).substr(0, 3), 1251), "Мир");
  // Every page offered converts and has a language driver.
  for (const TxbCodePageChoice& page : ConvertibleCodePages()) EXPECT_TRUE(CodePageKnown(page.codePage)) << page.codePage;
  EXPECT_GE(ConvertibleCodePages().size(), 20u);
}

}  // namespace
}  // namespace kelmora
