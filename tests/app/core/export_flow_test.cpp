// The Export menu's logic: items, dialog texts, proposed names, what an
// existing file needs, the settings taken over, the completion text.
#include "app/core/export_flow.h"

#include <gtest/gtest.h>

#include <fstream>

#include "settings/km_ini_file.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

// Tags 0, 1 and 2 map to the same index, 32 maps to 3 and -13 maps to 13. A proposed name turns
// "orders.dbf" into "orders_dbf" plus the upper-case extension; UDL gets an empty name.
TEST(ExportFlow, ItemsDialogTextsAndProposedNames) {
  struct Case {
    int tag, index;
    const char* title;
    const char* filter;
    const char* proposed;
  } cases[] = {
      {0, 0, "Export to CSV", "CSV Text Files (*.csv *.CSV)", "orders_dbf.CSV"},
      {1, 1, "Export to TAB", "TAB Text Files (*.tab *.TAB)", "orders_dbf.TAB"},
      {2, 2, "Export to HTM", "HTM Files (*.htm *.HTM *.html *.HTML)", "orders_dbf.HTM"},
      {32, 3, "Export to XML", "XML Files (*.xml *.XML)", "orders_dbf.XML"},
      {-13, 13, "Export to UDL", "Data Link Files (*.udl *.UDL)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(ExportIndex(c.tag), c.index);
    EXPECT_EQ(ExportDialogTitle(c.index), c.title);
    EXPECT_EQ(ExportDialogFilter(c.index), c.filter);
    EXPECT_EQ(ProposedExportName("orders.dbf", c.tag), c.proposed);
  }
  // This is the "|" separated filter form, unlike the dialog filters above.
  EXPECT_EQ(ExportFilterText(15), "SQLite Files (*.sdb)|*.SDB");
  EXPECT_EQ(ExportItems().size(), 18u);
  // Item 4 exists but is not available, and a request for it throws ExbDataSetError.
  EXPECT_TRUE(FindExportItem(33)->available);
  EXPECT_FALSE(FindExportItem(4)->available);
  EXPECT_EQ(ExportRequestFor(33, "x.xml", {}).xmlLayout, TXmlLayout::kAdo);
  EXPECT_THROW(ExportRequestFor(4, "x.dbf", {}), ExbDataSetError);
}

TEST(ExportFlow, TargetsSettingsAndTexts) {
  test::TempDir dir;
  const std::string table = dir.File("Orders.dbf"), other = dir.File("orders_dbf.csv");
  std::ofstream(table) << "t";
  std::ofstream(other) << "c";
  // The result depends on the file existing and on the exact path. "ORDERS.DBF" differs only in
  // case and is expected to count as new, as on a case-sensitive file system.
  EXPECT_EQ(ClassifyExportTarget(dir.File("new.csv"), table), TkmExportTarget::kNew);
  EXPECT_EQ(ClassifyExportTarget(other, table), TkmExportTarget::kAskOverwrite);
  EXPECT_EQ(ClassifyExportTarget(table, table), TkmExportTarget::kItself);
  EXPECT_EQ(ClassifyExportTarget(dir.File("ORDERS.DBF"), table), TkmExportTarget::kNew);  // another file here
  // Only the file name is lower-cased; the folder "/Data" keeps its case.
  EXPECT_EQ(FinalExportFile("/Data/Orders_DBF.CSV"), "/Data/orders_dbf.csv");

  TkmIniFile ini("Kelmora", dir.File("Kelmora.ini"));
  ini.WriteString("Delimiter", ";");
  ini.WriteString("DecimalSep", ",");
  ini.WriteString("NoDoubleQuotes", "1");
  const TExportSettings s = ExportSettingsFrom(ini);
  EXPECT_EQ(s.delimiter, ';');
  EXPECT_EQ(s.decimalSymbol, ',');
  EXPECT_TRUE(s.noDoubleQuotes);
  // No encoding key was written, so kUtf16Le is the value used when the setting is missing.
  EXPECT_EQ(s.encoding, TExportEncoding::kUtf16Le);
  EXPECT_EQ(ExportCompletionText(12, "/d/o.csv"), "[12] : /d/o.csv : Completed.");
  // The text comes back raw, with "#13" and "%s" not expanded.
  EXPECT_EQ(ExportText("kmOverwriteFile"), "Overwrite the existing file:#13%s?");
}

}  // namespace
}  // namespace kelmora
