// The caption, the status bar's table and record texts, and the first
// window size.
#include "app/core/window_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "dataset/table_create.h"
#include "dataset/xb_table.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

// Checks the pure text and size helpers behind the main window: the caption built from a file or
// folder, the status bar's record and count panels, the first window size worked out from the
// screen size, and the table facts line. The facts test builds real tables on disk. A Visual
// FoxPro table is made with a code page and then given an index, a range and a filter. A plain
// table is written byte by byte with no code page, and the test reads back what each state adds to
// the line.
TEST(CaptionText, FileOrFolder) {
  struct Case {
    const char* file;
    const char* folder;
    const char* detail;
    const char* caption;
  } cases[] = {
      {"", "/home/ann/Data/", "", "Data - /home/ann/Data"},
      {"", "/home/ann/Data", "", "Data - /home/ann/Data"},
      {"", "/", "", "/ - /"},
      {"/home/ann/Data/Sales.DBF", "/elsewhere", "", "Sales.DBF - /home/ann/Data"},
      {"/home/ann/Data/Sales.DBF", "/elsewhere", "Query", "Sales.DBF : Query - /home/ann/Data"},
      {"/top.dbf", "/x", "", "top.dbf - /"},
  };
  // A non-empty file wins over the folder argument: the caption shows the file's name and the
  // file's own folder with any trailing slash dropped, and "/" stays "/". A detail goes after the
  // name with " : ".
  for (const Case& c : cases) EXPECT_EQ(CaptionText(c.file, c.folder, c.detail), c.caption) << c.file << c.folder;
}

TEST(RecordPanelText, NumberAndCount) {
  EXPECT_EQ(RecordPanelText(0, 0), "0-0");
  // With a count of zero the number is ignored, so 7 of 0 still reads "0-0".
  EXPECT_EQ(RecordPanelText(7, 0), "0-0");
  EXPECT_EQ(RecordPanelText(5, 120), "5-120");
  EXPECT_EQ(RecordCountPanelText(120, false), "120");
  EXPECT_EQ(RecordCountPanelText(100, true), "Top 100");
  // A count below zero, which a source gives when it cannot count, reads as "0".
  EXPECT_EQ(RecordCountPanelText(-1, false), "0") << "a source that cannot count";
}

TEST(DefaultWindowSize, HeightStepsAndProportions) {
  struct Case {
    int w, h;
    int width, height;
  } cases[] = {
      {1366, 768, 1229, 660},               // 768 > 660: the 660 step; 1366 x 660 / 691 is over 90 % of 1366
      {1920, 1040, 1728, 932},              // 1040 > 960: 932
      {1920, 1200, 1728, 1060},
      {2560, 1400, 2560 * 1060 / 1260, 1060},  // the proportional width
      {2560, 1600, 2560 * 1060 / 1440, 1060},
      {1280, 1000, 1152, 900},              // the 932 step is more than 90 % of 1000
      {1024, 600, 921, 516},
      {800, 500, 720, 450},                 // below the last step: 90 %
      {640, 480, 576, 432},
      {500, 1000, 450, 900},
  };
  // The cases expect the width scaled by the height over 90 % of the screen height, capped at 90 %
  // of the screen width: 2560x1400 gives 2560*1060/1260 = 2153, and 1920x1200 gives 1884, which is
  // capped to 1728.
  for (const Case& c : cases) {
    const TkmWindowSize size = DefaultWindowSize(c.w, c.h);
    EXPECT_EQ(size.height, c.height) << c.w << "x" << c.h;
    EXPECT_EQ(size.width, c.width) << c.w << "x" << c.h;
    // Integer division, as in the cases, so 1366 gives a cap of 1229.
    EXPECT_LE(size.width, c.w * 9 / 10);
  }
  // Even a zero screen gives a window of at least 1 by 1.
  const TkmWindowSize tiny = DefaultWindowSize(0, 0);
  EXPECT_GE(tiny.width, 1);
  EXPECT_GE(tiny.height, 1);
}

TEST(TableFactsText, VersionCodePageCollationIndexAndFilters) {
  test::TempDir dir;
  TxbTableCreate create;
  create.SetDatabaseName(dir.path() + "/");
  create.SetTableName("facts");
  create.SetDbfType(TCreateDbfType::VFP3);
  create.SetCodePage(1252);
  create.SetCreateFields({"NAME;C;20;0", "QTY;N;5;0", "NOTE;M;4;0"});
  // The table has to exist on disk before the free table below can open it.
  ASSERT_TRUE(create.CreateTable());
  TxbVfpFreeTable t;
  t.SetDatabaseName(dir.path());
  t.SetTableName("facts.dbf");
  // A table that is not open gives an empty text.
  EXPECT_EQ(TableFactsText(t), "") << "closed";
  t.SetExclusive(true);
  t.Open();
  t.Append();
  t.FieldByName("NAME").SetValue(TkmValue::Text("b"));
  t.Post();
  // 1 deletion flag + 20 + 5 + 4
  EXPECT_EQ(TableFactsText(t), "VFP  Length:30  Fields:3  Code Page:1252  Collate:None");
  // Once an index is current, the collation reads Machine instead of None and the tag name is
  // added.
  t.CreateTag("facts.cdx", "NAME", {}, "", "UPPER(NAME)");
  t.SetIndexName("NAME");
  EXPECT_EQ(TableFactsText(t), "VFP  Length:30  Fields:3  Code Page:1252  Collate:Machine  Index:NAME");
  // The range adds "[Filter]" after the index name, and the filter expression, once switched on,
  // adds "[SQL-Filter]".
  t.SetRange("A", "C");
  t.SetFilter("QTY > 0");
  t.SetFiltered(true);
  EXPECT_EQ(TableFactsText(t),
            "VFP  Length:30  Fields:3  Code Page:1252  Collate:Machine  Index:NAME [Filter]  [SQL-Filter]");
  t.Close();

  // No code page recorded: the language driver byte follows in brackets;
  // a single-order index file is named by its file.
  test::DbfImage image(0x03);
  // One character field of 4 gives a record length of 5 with the deletion flag, and the language
  // driver byte is 0.
  image.Field("A", 'C', 4).Record({"x"}).LanguageDriver(0);
  test::WriteFileBytes(dir.File("plain.dbf"), image.Build());
  TxbTable plain;
  plain.SetDatabaseName(dir.path());
  plain.SetTableName("plain.dbf");
  plain.SetExclusive(true);
  plain.Open();
  const std::string text = TableFactsText(plain);
  EXPECT_NE(text.find("Length:5  Fields:1  Code Page:"), std::string::npos) << text;
  // The bracketed driver byte is only checked when the table reports no code page.
  if (plain.CodePage() == 0) { EXPECT_NE(text.find("(0)"), std::string::npos) << text; }
  plain.CreateTag(dir.File("byname.ndx"), "BYNAME", {}, "", "A");
  plain.SetIndexName("BYNAME");
  // An .ndx tag is named by its file, not by the tag name.
  EXPECT_NE(TableFactsText(plain).find("Collate:Machine  Index:byname.ndx"), std::string::npos) << TableFactsText(plain);
}

}  // namespace
}  // namespace kelmora
