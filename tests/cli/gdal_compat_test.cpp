// GDAL as an outside writer and reader of tables whose code page is named
// by a .cpg file beside them (the GIS convention; the language driver byte
// stays 0). ogr2ogr writes a table from CSV in a given encoding; kelmora-cli
// must read its text, and ogrinfo must read what kelmora-cli appends.
// Skipped when gdal-bin is missing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/json.h"
#include "tests/cli/cli_run.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::Cli;
using test::Lines;
using test::TempDir;

bool GdalInstalled() {
  static const bool installed =
      test::RunCommand("command -v ogr2ogr >/dev/null 2>&1 && command -v ogrinfo >/dev/null 2>&1") == 0;
  return installed;
}

#define REQUIRE_GDAL() \
  if (!GdalInstalled()) GTEST_SKIP() << "gdal-bin is not installed"

struct Encoding {
  const char* name;  // as GDAL takes it and writes it into the .cpg file
  int codePage;
  const char* text;  // UTF-8 text that the encoding holds
};

const Encoding kEncodings[] = {
    {"CP1251", 1251, "Москва"},
    {"UTF-8", 65001, "Zürich Москва"},
    {"ISO-8859-1", 28591, "Zürich"},
    {"CP866", 866, "Жёлтый"},
};

// t.dbf and t.cpg written by ogr2ogr: NAME holding text, and N (GDAL's CSV
// reader wants more than one column).
bool GdalTable(const TempDir& dir, const Encoding& e) {
  const std::string csv = std::string("NAME,N\n") + e.text + ",1\n";
  dir.Write("in.csv", std::vector<uint8_t>(csv.begin(), csv.end()));
  return test::RunCommand("cd '" + dir.path() + "' && ogr2ogr -f 'ESRI Shapefile' -lco ENCODING=" + e.name +
                          " t.dbf in.csv >/dev/null 2>&1") == 0;
}

TEST(GdalCompat, WeReadGdalTablesByTheirCpgFile) {
  REQUIRE_GDAL();
  for (const Encoding& e : kEncodings) {
    SCOPED_TRACE(e.name);
    TempDir dir;
    ASSERT_TRUE(GdalTable(dir, e));
    ASSERT_EQ(test::ReadFileBytes(dir.File("t.dbf")).at(29), 0);  // no language driver: the .cpg file decides
    test::Result info = Cli("info " + dir.File("t.dbf"));
    ASSERT_EQ(info.code, 0);
    EXPECT_EQ(cli::ParseJson(info.out).Find("code_page")->number, e.codePage);
    test::Result dump = Cli("dump " + dir.File("t.dbf"));
    ASSERT_EQ(dump.code, 0);
    ASSERT_EQ(Lines(dump.out).size(), 1u);
    EXPECT_EQ(cli::ParseJson(dump.out).Find("NAME")->text, e.text);
  }
}

TEST(GdalCompat, GdalReadsOurAppendsInTheCpgCodePage) {
  REQUIRE_GDAL();
  for (const Encoding& e : kEncodings) {
    SCOPED_TRACE(e.name);
    TempDir dir;
    ASSERT_TRUE(GdalTable(dir, e));
    const std::string added = std::string("+") + e.text;
    const std::string jsonl = "{\"NAME\":\"" + added + "\"}\n";
    dir.Write("in.jsonl", std::vector<uint8_t>(jsonl.begin(), jsonl.end()));
    ASSERT_EQ(Cli("append " + dir.File("t.dbf") + " --jsonl " + dir.File("in.jsonl")).code, 0);
    std::string out;
    ASSERT_EQ(test::RunCommand("ogrinfo -ro -al -q '" + dir.File("t.dbf") + "' 2>/dev/null", &out), 0);
    std::vector<std::string> names;
    for (const std::string& line : Lines(out)) {
      const std::string prefix = "  NAME (String) = ";
      if (line.compare(0, prefix.size(), prefix) == 0) names.push_back(line.substr(prefix.size()));
    }
    EXPECT_EQ(names, (std::vector<std::string>{e.text, added}));
  }
}

}  // namespace
}  // namespace kelmora
