// Table creation from definition lines: which lines pass, what each family
// writes, the overwrite question, the language driver byte, and the new
// tables as python3-dbfread reads them.
#include "dataset/table_create.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "dataset/data_set.h"
#include "engine/file/byte_order.h"
#include "engine/values/locale.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

// A line is name;type;width;decimals. A name longer than ten characters is cut to ten, and the
// type letter is kept as given. A trailing space and empty extra fields are accepted, and decimals
// up to 999 pass.
TEST(DefinitionLines, GoodAndBadLines) {
  struct Good {
    const char* line;
    const char* name;
    char type;
    int width, decimals;
  } good[] = {
      {"DIRECTORY;C;64;0", "DIRECTORY", 'C', 64, 0},
      {"COUNTER;N;6;0", "COUNTER", 'N', 6, 0},
      {"AMOUNT;N;12;2 ;; ", "AMOUNT", 'N', 12, 2},
      {"CUSTOMER_NAME;C;300;0", "CUSTOMER_N", 'C', 300, 0},
      {"price;f;10;999", "price", 'f', 10, 999},
      {"ODD;x;1;0", "ODD", 'x', 1, 0},  // the builder stores what it is given
  };
  for (const auto& g : good) {
    TxbDefinitionLine f;
    ASSERT_TRUE(ParseDefinitionLine(g.line, f)) << g.line;
    EXPECT_EQ(f.name, g.name);
    EXPECT_EQ(f.type, g.type);
    EXPECT_EQ(f.width, g.width);
    EXPECT_EQ(f.decimals, g.decimals);
  }
  // Refused lines include those with missing parts, a type of two characters or with a space, and
  // an empty or blank name. So are bad or negative widths, decimals of 1000 or with leading zeros,
  // a fifth non-empty part, and a space inside a number.
  const char* bad[] = {
      "",          "NAME",        "NAME;C",     "NAME;C;10",  "NAME;CC;10;0", "NAME;;10;0",  "NAME; C;10;0",
      ";C;10;0",   "  ;C;10;0",   "NAME;C;;0",  "NAME;C;x;0", "NAME;C;-1;0",  "NAME;C;10;x", "NAME;C;10;1000",
      "NAME;C;10;0001", "NAME;C;10;0;1", "NAME;C;1 0;0",
  };
  for (const char* line : bad) {
    TxbDefinitionLine f;
    EXPECT_FALSE(ParseDefinitionLine(line, f)) << line;
  }
}

TEST(DefinitionLines, ListChecks) {
  // A good list returns one parsed entry per line, here two.
  EXPECT_EQ(ValidateDefinitionLines({"A;C;1;0", "B;N;5;2"}, true).size(), 2u);
  // An empty list, names equal after upper-casing or cutting to ten, or any bad line all raise the
  // same message.
  const std::vector<std::vector<std::string>> invalid = {
      {},
      {"A;C;1;0", "a;N;5;0"},                                   // names compare upper-cased
      {"CUSTOMER_NAME1;C;10;0", "CUSTOMER_NAME2;C;10;0"},       // equal once cut to 10
      {"A;C;1;0", "B;C;1"},                                      // one bad line spoils the list
  };
  for (const auto& lines : invalid) {
    try {
      ValidateDefinitionLines(lines, true);
      ADD_FAILURE() << lines.size() << " lines passed";
    } catch (const ExbDataSetError& e) {
      EXPECT_STREQ(e.what(), "Field list is invalid");
    }
  }
}

class TableCreateTest : public ::testing::Test {
 protected:
  // Resets the engine locale to defaults, so code-page conversion starts from the same settings in
  // every test.
  void SetUp() override { SetEngineLocale(TxbLocaleSettings{}); }
  // Builds a creator that writes into the fixture's temporary directory.
  TxbTableCreate Creator(const std::string& name, TCreateDbfType type, std::vector<std::string> lines) {
    TxbTableCreate c;
    c.SetDatabaseName(dir_.path());
    c.SetTableName(name);
    c.SetDbfType(type);
    c.SetCreateFields(std::move(lines));
    return c;
  }
  TempDir dir_;
};

// For each family and code page, the test checks the version byte at offset 0 and the language
// driver byte at offset 29. Only 1252 and 866 map to a driver byte, and 0 and the unknown 12345
// both write 0.
TEST_F(TableCreateTest, FamiliesAndLanguageDriver) {
  struct Case {
    TCreateDbfType type;
    uint8_t version;
    uint8_t driver1252;
    uint8_t driver866;
  } cases[] = {
      {TCreateDbfType::DbaseIII, 0x83, 87, 38},
      {TCreateDbfType::DbaseIV, 0x8B, 87, 38},
      {TCreateDbfType::FoxPro2, 0xF5, 3, 101},
      {TCreateDbfType::VFP3, 0x30, 3, 101},
  };
  for (const auto& c : cases) {
    for (int cp : {0, 1252, 866, 12345}) {
      TxbTableCreate creator = Creator("t", c.type, {"NAME;C;30;0", "AMOUNT;N;10;2", "NOTES;M;10;0"});
      creator.SetCodePage(static_cast<uint16_t>(cp));
      ASSERT_TRUE(creator.CreateTable());
      // The file name is the table name with ".dbf" added, in the database directory.
      EXPECT_EQ(creator.CreatedFileName(), dir_.File("t.dbf"));
      const std::vector<uint8_t> bytes = test::ReadFileBytes(creator.CreatedFileName());
      ASSERT_GE(bytes.size(), 32u);
      EXPECT_EQ(bytes[0], c.version);
      const uint8_t expected = cp == 1252 ? c.driver1252 : cp == 866 ? c.driver866 : 0;
      EXPECT_EQ(bytes[29], expected) << "family " << int(c.version) << " code page " << cp;
      // LanguageDriverForFamily gives the same byte without writing a file.
      EXPECT_EQ(LanguageDriverForFamily(c.type, cp), expected);
    }
  }
}

TEST_F(TableCreateTest, OverwriteAsksAndNoLeavesTheOldFile) {
  const std::string path = dir_.File("keep.dbf");
  test::WriteFileBytes(path, {'o', 'l', 'd'});
  TxbTableCreate creator = Creator("keep", TCreateDbfType::DbaseIII, {"A;C;5;0"});
  // With auto overwrite off, an existing file makes CreateTable ask the confirm callback.
  creator.SetAutoOverwrite(false);
  std::vector<std::string> asked;
  creator.SetConfirmOverwrite([&](const std::string& q) {
    asked.push_back(q);
    return false;
  });
  // A "no" answer makes CreateTable return false and leaves the old three bytes in place.
  EXPECT_FALSE(creator.CreateTable());
  EXPECT_EQ(asked, std::vector<std::string>{"Table exists. Do you want to overwrite?"});
  EXPECT_EQ(test::ReadFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
  creator.SetConfirmOverwrite([](const std::string&) { return true; });
  EXPECT_TRUE(creator.CreateTable());
  // After a "yes" the one-field table with no rows is 32 + 32 + 2 = 66 bytes.
  EXPECT_EQ(test::ReadFileBytes(path).size(), 32u + 32 + 2);
  // AutoOverwrite replaces without asking, the existing file in its own case.
  test::WriteFileBytes(dir_.File("CASE.DBF"), {'o', 'l', 'd'});
  TxbTableCreate quiet = Creator("case", TCreateDbfType::DbaseIII, {"A;C;5;0"});
  // This callback throws if it is ever called, so a passing create shows the question was never
  // asked.
  quiet.SetConfirmOverwrite([](const std::string&) -> bool { throw std::logic_error("asked"); });
  EXPECT_TRUE(quiet.CreateTable());
  // The match ignores case: the existing CASE.DBF is replaced under its own name.
  EXPECT_EQ(quiet.CreatedFileName(), dir_.File("CASE.DBF"));
  // No second, lower-case file appears next to it.
  EXPECT_EQ(access(dir_.File("case.dbf").c_str(), F_OK), -1);
}

TEST_F(TableCreateTest, RefusalsLeaveNoFile) {
  TxbTableCreate noName;
  noName.SetCreateFields({"A;C;1;0"});
  // A missing table name is reported before any field checks.
  try {
    noName.CreateTable();
    FAIL() << "no table name";
  } catch (const ExbDataSetError& e) {
    EXPECT_STREQ(e.what(), "TxbTableCreate: Table name missing");
  }
  // An empty list, a duplicate name and a bad line each raise, and none leaves bad.dbf behind.
  for (const auto& lines : std::vector<std::vector<std::string>>{{}, {"A;C;1;0", "A;N;1;0"}, {"A;C;1"}}) {
    TxbTableCreate creator = Creator("bad", TCreateDbfType::FoxPro2, lines);
    EXPECT_THROW(creator.CreateTable(), ExbDataSetError);
    EXPECT_EQ(access(dir_.File("bad.dbf").c_str(), F_OK), -1);
  }
}

TEST_F(TableCreateTest, NamesGoToTheFileInTheOemCodePage) {
  // The lines are ANSI text (1252 here); a closed table counts as OEM (437),
  // so the names are converted and upper-cased there: e-acute 0xE9 is 0x82
  // in 437, its capital 0x90.
  TxbTableCreate creator = Creator("oem", TCreateDbfType::DbaseIII, {"caf\xe9;C;5;0", "N;N;3;0"});
  ASSERT_TRUE(creator.CreateTable());
  const std::vector<uint8_t> bytes = test::ReadFileBytes(creator.CreatedFileName());
  // The first field descriptor starts at offset 32, so its name bytes run from 32 to 35.
  EXPECT_EQ(std::string(bytes.begin() + 32, bytes.begin() + 36), "CAF\x90");
  // The same name in both letter cases is one name.
  TxbTableCreate twice = Creator("twice", TCreateDbfType::DbaseIII, {"caf\xe9;C;5;0", "CAF\xc9;N;3;0"});
  EXPECT_THROW(twice.CreateTable(), ExbDataSetError);
}

// The seam where the table data set opens what was created.
class RecordingCreate : public TxbTableCreate {
 public:
  std::string opened;
  bool open = false;

 protected:
  // Lets a test make CreateTable believe the table is open.
  bool TableIsOpen() const override { return open; }
  // Records the path handed over once the file has been written.
  void AfterCreate(const std::string& path) override { opened = path; }
};

TEST_F(TableCreateTest, AfterCreateGetsTheNewFile) {
  RecordingCreate creator;
  // A trailing slash on the directory and ".DBF" in the table name give dir/HOOK.DBF, with no
  // doubled slash or second extension.
  creator.SetDatabaseName(dir_.path() + "/");
  creator.SetTableName("HOOK.DBF");
  creator.SetCreateFields({"A;C;1;0"});
  ASSERT_TRUE(creator.CreateTable());
  EXPECT_EQ(creator.opened, dir_.File("HOOK.DBF"));
  // Once the table reports open, CreateTable raises instead of writing.
  creator.open = true;
  try {
    creator.CreateTable();
    FAIL() << "an open table";
  } catch (const ExbDataSetError& e) {
    EXPECT_STREQ(e.what(), "TxbTableCreate: Cannot perform this operation on an open table");
  }
}

TEST_F(TableCreateTest, DbfreadReadsTypesAndWidths) {
  // The test is skipped when the Python module is not available.
  if (!test::PythonHas("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed for /usr/bin/python3";
  const std::string script = dir_.File("fields.py");
  // The script prints name, type, length and decimals per field, joined by ';', then a space and
  // the record count. New tables hold 0 records.
  std::ofstream(script) << "import sys, dbfread\n"
                           "t = dbfread.DBF(sys.argv[1], load=True)\n"
                           "print(';'.join('%s,%s,%d,%d' % (f.name, f.type, f.length, f.decimal_count) "
                           "for f in t.fields), len(t.records))\n";
  struct Case {
    TCreateDbfType type;
    std::vector<std::string> lines;
    const char* expected;
  } cases[] = {
      {TCreateDbfType::DbaseIII,
       {"NAME;C;30;0", "AMOUNT;N;10;2", "BORN;D;8;0", "OK;L;1;0", "NOTES;M;10;0"},
       "NAME,C,30,0;AMOUNT,N,10,2;BORN,D,8,0;OK,L,1,0;NOTES,M,10,0 0"},
      {TCreateDbfType::DbaseIV, {"name;c;20;0", "RATE;F;12;4", "MEMO;M;10;0"}, "NAME,C,20,0;RATE,F,12,4;MEMO,M,10,0 0"},
      {TCreateDbfType::FoxPro2, {"CITY;C;25;0", "PIC;G;10;0", "N;N;5;0"}, "CITY,C,25,0;PIC,G,10,0;N,N,5,0 0"},
      {TCreateDbfType::VFP3,
       {"ID;I;4;0", "WHEN;T;8;0", "PRICE;Y;8;4", "NOTES;M;4;0", "LONG_NAME_X;C;300;0"},
       "ID,I,4,0;WHEN,T,8,0;PRICE,Y,8,4;NOTES,M,4,0;LONG_NAME_,C,300,0 0"},
  };
  for (const auto& c : cases) {
    TxbTableCreate creator = Creator("peer", c.type, c.lines);
    ASSERT_TRUE(creator.CreateTable());
    std::string out;
    // Merging stderr into stdout puts any Python error into the assertion message.
    const std::string command = "/usr/bin/python3 " + script + " " + creator.CreatedFileName() + " 2>&1";
    ASSERT_EQ(test::RunCommand(command, &out), 0) << out;
    EXPECT_EQ(out, std::string(c.expected) + "\n");
  }
}

}  // namespace
}  // namespace kelmora
