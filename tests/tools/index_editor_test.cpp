// The index dialog's decisions: field lines, what the edit boxes accept,
// which file a new tag goes to, which buttons work, and adding and
// deleting tags and index files on real tables.

#include <gtest/gtest.h>

#include <filesystem>

#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "engine/table/table_builder.h"
#include "tests/support/dbf_image.h"
#include "tools/index_editor.h"

namespace kelmora {
namespace {

using test::TempDir;

// Creates the four-field table and appends three rows through TxbFox inside a scope, so that
// handle is closed before TxbTable opens the table exclusively. AGE and NOTE are left blank, and
// the returned table is already open.
std::unique_ptr<TxbTable> MakeTable(const TempDir& dir, TCreateDbfType family, const std::string& name = "people.dbf",
                                    int codePage = 0) {
  CreateDbfTable(dir.File(name), family, {"NAME;C;12;0", "CITY;C;10;0", "AGE;N;3;0", "NOTE;M;10;0"}, codePage);
  {
    TxbFox t(dir.File(name), false, true, "", false);
    for (const char* row : {"Ann", "Bob", "Cid"}) {
      t.BlankRecord();
      t.SetValueText(1, row);
      t.SetValueText(2, "Oslo");
      t.AppendRecord();
    }
  }
  auto t = std::make_unique<TxbTable>();
  t->SetDatabaseName(dir.path());
  t->SetTableName(name);
  t->SetExclusive(true);
  t->Open();
  return t;
}

// The editor returns full paths; the checks compare only the file name.
std::string Base(const std::string& path) { return std::filesystem::path(path).filename().string(); }

TEST(IndexEditor, FieldLinesAndTheNameTheyHold) {
  // The expected layout: number right-aligned in 3 columns and ". ", name padded to 14 columns,
  // type, length in 5 columns and decimals in 3.
  EXPECT_EQ(FieldLine(1, "NAME", 'C', 12, 0), "  1. NAME          C   12  0");
  EXPECT_EQ(FieldLine(12, "AMOUNT_DUE", 'N', 10, 2), " 12. AMOUNT_DUE    N   10  2");
  EXPECT_EQ(FieldNameOfLine(FieldLine(3, "AMOUNT_DUE", 'N', 10, 2)), "AMOUNT_DUE");
  // A line with nothing after the number holds no name.
  EXPECT_EQ(FieldNameOfLine("  1."), "");
  TempDir dir;
  auto t = MakeTable(dir, TCreateDbfType::FoxPro2);
  TxbIndexEditor editor(*t, false);
  EXPECT_EQ(editor.FieldLines(), (std::vector<std::string>{"  1. NAME          C   12  0", "  2. CITY          C   10  0",
                                                           "  3. AGE           N    3  0", "  4. NOTE          M   10  0"}));
}

TEST(IndexEditor, EditBoxesAcceptWhatTagsAndKeysMayHold) {
  const struct {
    const char* typed;
    const char* tag;
    const char* key;
    int codePage;
  } kCases[] = {
      {"name", "NAME", "NAME", 1252},
      {"upper(name) + 'a b'!#", "UPPERNAMEA", "UPPER(NAME)+'AB'", 1252},
      {"dtos(d)+\"x\"$[1]^<>=./*-,", "DTOSDX1", "DTOS(D)+\"X\"$[1]^<>=./*-,", 1252},
      {"ville_été", "VILLE_ÉTÉ", "VILLE_ÉTÉ", 1252},      // upper-case letters of the second half stay
      {"город", "ГОРОД", "ГОРОД", 1251},
      {"a@b{c}d|e~f", "ABCDEF", "ABCDEF", 1252},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(FilterTagName(c.typed, c.codePage), c.tag);
    EXPECT_EQ(FilterKeyExpression(c.typed, c.codePage), c.key);
  }
}

TEST(IndexEditor, ANewTagGoesToTheFileTheTableAndTypeCallFor) {
  const struct {
    const char* label;
    TCreateDbfType family;
    TxbIndexType type;
    const char* file;
    TxbIndexType shown;
  } kCases[] = {
      {"VFP", TCreateDbfType::VFP3, TxbIndexType::kClipper, "people.cdx", TxbIndexType::kFoxPro},
      {"dBase IV with memo", TCreateDbfType::DbaseIV, TxbIndexType::kFoxPro, "people.mdx", TxbIndexType::kDbaseIV},
      {"FoxPro with memo, FoxBase", TCreateDbfType::FoxPro2, TxbIndexType::kFoxBase, "CITY.idx", TxbIndexType::kFoxPro},
      {"FoxPro with memo", TCreateDbfType::FoxPro2, TxbIndexType::kDbaseIII, "people.cdx", TxbIndexType::kFoxPro},
      {"dBase III, dBase III", TCreateDbfType::DbaseIII, TxbIndexType::kDbaseIII, "CITY.ndx", TxbIndexType::kFoxPro},
      {"dBase III, Clipper", TCreateDbfType::DbaseIII, TxbIndexType::kClipper, "CITY.ntx", TxbIndexType::kFoxPro},
      {"dBase III, dBase IV", TCreateDbfType::DbaseIII, TxbIndexType::kDbaseIV, "people.mdx", TxbIndexType::kFoxPro},
      {"dBase III, None", TCreateDbfType::DbaseIII, TxbIndexType::kNone, "people.cdx", TxbIndexType::kFoxPro},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    auto t = MakeTable(dir, c.family);
    TxbIndexEditor editor(*t, false);
    // With no index files yet, only the dBase IV table reports kDbaseIV; the others report
    // kFoxPro.
    EXPECT_EQ(editor.TableIndexType(), c.shown);
    EXPECT_EQ(Base(editor.NewTagFile("CITY", c.type)), c.file);
  }
}

TEST(IndexEditor, ButtonsFollowTheNameTheKeyAndTheTable) {
  TempDir dir;
  auto t = MakeTable(dir, TCreateDbfType::VFP3);
  TxbIndexEditor editor(*t, false);
  // NAME/NAME now exists, so the cases below see a file and a taken name and key.
  ASSERT_EQ(editor.AddTag({"NAME", "NAME"}), "");
  const struct {
    const char* tag;
    const char* key;
    TxbIndexType type;
    bool add, remove, removeFiles, descending;
  } kCases[] = {
      {"CITY", "CITY", TxbIndexType::kFoxPro, true, false, true, true},
      {"CITY", "", TxbIndexType::kFoxPro, false, false, true, false},
      {"", "CITY", TxbIndexType::kFoxPro, false, false, true, false},
      {"NAME", "NAME", TxbIndexType::kFoxPro, false, true, true, false},
      {"NAME2", "NAME", TxbIndexType::kFoxPro, false, false, true, false},  // the key is taken
      {"CITY", "CITY", TxbIndexType::kDbaseIII, true, false, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tag) + "/" + c.key);
    const TxbIndexButtons b = editor.Buttons(c.tag, c.key, c.type);
    EXPECT_EQ(b.add, c.add);
    EXPECT_EQ(b.remove, c.remove);
    EXPECT_EQ(b.removeFiles, c.removeFiles);
    EXPECT_EQ(b.descending, c.descending);
    EXPECT_EQ(b.unique, c.add);
    EXPECT_EQ(b.collation, c.add);
  }
  // An editor built with true as its second argument offers none of these buttons.
  const TxbIndexButtons none = TxbIndexEditor(*t, true).Buttons("CITY", "CITY", TxbIndexType::kFoxPro);
  EXPECT_FALSE(none.add || none.remove || none.removeFiles || none.unique || none.descending);
}

TEST(IndexEditor, AddingAndDeletingTagsOnACompoundFile) {
  TempDir dir;
  auto t = MakeTable(dir, TCreateDbfType::VFP3);
  TxbIndexEditor editor(*t, false);
  EXPECT_TRUE(editor.Tags().empty());
  ASSERT_EQ(editor.AddTag({"NAME", "NAME"}), "");
  // This tag is stored unique and not ascending, with its key upper-cased.
  ASSERT_EQ(editor.AddTag({"CITY", "upper(city)", true, true, TxbIndexType::kFoxPro, 2}), "");
  ASSERT_EQ(editor.Tags().size(), 2u);
  EXPECT_EQ(Base(editor.Tags()[0].file), "people.cdx");
  EXPECT_EQ(editor.Tags()[1].key, "UPPER(CITY)");
  EXPECT_TRUE(editor.Tags()[1].unique);
  EXPECT_FALSE(editor.Tags()[1].ascending);
  EXPECT_TRUE(t->HasStructuralIndex());

  // Each refusal returns a message and adds nothing, as the unchanged count of 2 shows.
  EXPECT_EQ(editor.AddTag({"NAME", "CITY"}), "Index already exists.");
  EXPECT_EQ(editor.AddTag({"OTHER", "NAME"}), "Expression of index already exists.");
  const std::string bad = editor.AddTag({"BAD", "NAME+"});
  EXPECT_EQ(bad.rfind("Invalid expression of index.\n", 0), 0u) << bad;
  EXPECT_EQ(editor.Tags().size(), 2u);
  EXPECT_EQ(editor.FindTag("UPPER(CITY)"), 1);

  EXPECT_EQ(editor.DeleteTag("NOPE"), "Index name not found.");
  EXPECT_EQ(editor.DeleteTag("NAME"), "");
  ASSERT_EQ(editor.Tags().size(), 1u);
  EXPECT_EQ(editor.Tags()[0].name, "CITY");
  EXPECT_TRUE(std::filesystem::exists(dir.File("people.cdx")));

  // Deleting all files removes people.cdx and clears the structural flag, so reopening finds no
  // tags.
  EXPECT_EQ(editor.DeleteAllFiles(), "");
  EXPECT_TRUE(editor.Tags().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.File("people.cdx")));
  EXPECT_FALSE(t->HasStructuralIndex());
  // The table opens again without its structural file.
  t->Close();
  t->Open();
  EXPECT_EQ(t->TagCount(), 0);
}

TEST(IndexEditor, SingleOrderFilesComeAndGoWhole) {
  TempDir dir;
  // An upper-case table name, so the per-tag files are checked as .NDX.
  auto t = MakeTable(dir, TCreateDbfType::DbaseIII, "PEOPLE.DBF");
  TxbIndexEditor editor(*t, false);
  EXPECT_FALSE(editor.Buttons("CITY", "CITY", TxbIndexType::kDbaseIII).descending);
  ASSERT_EQ(editor.AddTag({"CITY", "CITY", false, false, TxbIndexType::kDbaseIII}), "");
  EXPECT_TRUE(std::filesystem::exists(dir.File("CITY.NDX")));
  // Once there are files, their kind decides.
  ASSERT_EQ(editor.AddTag({"NAME", "NAME", false, false, TxbIndexType::kClipper}), "");
  EXPECT_TRUE(std::filesystem::exists(dir.File("NAME.NDX")));
  EXPECT_EQ(editor.TableIndexType(), TxbIndexType::kDbaseIII);
  ASSERT_EQ(editor.Tags().size(), 2u);
  // Reopened, the table finds both files through its list.
  t->Close();
  t->Open();
  EXPECT_EQ(t->TagCount(), 2);
  TxbIndexEditor again(*t, false);
  // Deleting a tag from a single-order file removes that whole file.
  EXPECT_EQ(again.DeleteTag("CITY"), "");
  EXPECT_FALSE(std::filesystem::exists(dir.File("CITY.NDX")));
  EXPECT_EQ(again.Tags().size(), 1u);
  EXPECT_EQ(again.DeleteAllFiles(), "");
  EXPECT_FALSE(std::filesystem::exists(dir.File("NAME.NDX")));
  t->Close();
  t->Open();
  EXPECT_EQ(t->TagCount(), 0);
}

}  // namespace
}  // namespace kelmora
