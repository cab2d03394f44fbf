// TxbTable on tables written by an independent program (python3-dbf), and
// its posts read back by another (python3-dbfread). Skipped when the peers
// are not installed (scripts/install-deps.sh installs them).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "dataset/xb_table.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

constexpr const char* kPython = "/usr/bin/python3";

bool PeersPresent() {
  return test::RunCommand(std::string(kPython) + " -c 'import dbf, dbfread' 2>/dev/null") == 0;
}

std::string RunPython(const TempDir& dir, const std::string& script) {
  const std::string file = dir.File("peer.py");
  std::ofstream(file) << script;
  std::string out;
  EXPECT_EQ(test::RunCommand(std::string(kPython) + " " + file + " 2>&1", &out), 0) << out;
  return out;
}

class PeerTables : public ::testing::TestWithParam<const char*> {};

TEST_P(PeerTables, ReadEditAndAppendWhatThePeerWrote) {
  if (!PeersPresent()) GTEST_SKIP() << "python3-dbf / python3-dbfread not installed";
  TempDir dir;
  const std::string kind = GetParam();
  RunPython(dir, "import dbf\n"
                 "t = dbf.Table('" + dir.File("p") + "', 'name C(10); amt N(8,2); day D; ok L; note M', dbf_type='" +
                     kind + "')\n"
                 "t.open(dbf.READ_WRITE)\n"
                 "t.append(('anna', 0, None, True, 'first memo'))\n"
                 "t.append(('bob', 12.5, dbf.Date(2024, 2, 29), False, ''))\n"
                 "t.close()\n");
  TxbTable t;
  t.SetDatabaseName(dir.path());
  t.SetTableName("p.dbf");
  t.Open();
  t.First();
  EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "anna");
  EXPECT_FALSE(t.FieldByName("AMT").Value().IsNull()) << "a stored zero is a number";
  EXPECT_EQ(t.FieldByName("AMT").Value().AsFloat(), 0.0);
  EXPECT_TRUE(t.FieldByName("DAY").Value().IsNull());
  EXPECT_TRUE(t.FieldByName("OK").Value().AsBoolean());
  EXPECT_EQ(t.FieldByName("NOTE").Value().AsText(), "first memo");
  t.Next();
  EXPECT_EQ(t.FieldByName("DAY").Value().AsText(), "2024-02-29");
  EXPECT_EQ(t.FieldByName("NOTE").Value().AsText(), "");

  t.Edit();
  t.FieldByName("AMT").SetValue(TkmValue::Float(-3.25));
  t.FieldByName("DAY").Clear();
  t.FieldByName("NOTE").SetValue(TkmValue::Text("added by us"));
  t.Post();
  t.Append();
  t.FieldByName("NAME").SetValue(TkmValue::Text("carl"));
  t.FieldByName("DAY").SetValue(TkmValue::Date(2460000));
  t.Post();
  t.Close();

  const std::string out = RunPython(dir, "import dbfread\n"
                                         "for r in dbfread.DBF('" + dir.File("p.dbf") + "'):\n"
                                         "    print(r['NAME'], r['AMT'], r['DAY'], r['NOTE'])\n");
  EXPECT_EQ(out,
            "anna 0.0 None first memo\n"
            "bob -3.25 None added by us\n"
            "carl 0.0 2023-02-24 None\n")
      << "a new record's numbers start at 0, as in the other xBase programs";
}

INSTANTIATE_TEST_SUITE_P(Kinds, PeerTables, ::testing::Values("db3", "fp"));

// A Visual FoxPro free table keeps what another program wrote in its memo
// file's header (the block size, and whatever it keeps in the header's
// spare bytes) through a session that rewrites memos, and the other
// program still reads the table afterwards.
TEST(PeerVfpFreeTable, MemoHeaderOfAnotherProgramSurvivesASession) {
  if (!PeersPresent()) GTEST_SKIP() << "python3-dbf / python3-dbfread not installed";
  TempDir dir;
  RunPython(dir, "import dbf\n"
                 "t = dbf.Table('" + dir.File("free") + "', 'name C(10); note M', dbf_type='vfp')\n"
                 "t.open(dbf.READ_WRITE)\n"
                 "t.append(('ann', 'short'))\n"
                 "t.close()\n");
  std::vector<uint8_t> fpt = dir.Read("free.fpt");
  ASSERT_GE(fpt.size(), 512u);
  for (size_t i = 32; i < 512; ++i) fpt[i] = static_cast<uint8_t>(i * 7 + 3);  // the other program's bytes
  dir.Write("free.fpt", fpt);
  {
    TxbVfpFreeTable t;
    t.SetDatabaseName(dir.path());
    t.SetTableName("free.dbf");
    t.Open();
    t.First();
    EXPECT_EQ(t.FieldByName("NOTE").Value().AsText(), "short");
    t.Edit();
    t.FieldByName("NOTE").SetValue(TkmValue::Text(std::string(300, 'x')));
    t.Post();
    t.Append();
    t.FieldByName("NAME").SetValue(TkmValue::Text("bob"));
    t.FieldByName("NOTE").SetValue(TkmValue::Text("second"));
    t.Post();
    t.Close();
  }
  const std::vector<uint8_t> after = dir.Read("free.fpt");
  ASSERT_GE(after.size(), 512u);
  EXPECT_EQ(after[6], fpt[6]);
  EXPECT_EQ(after[7], fpt[7]) << "block size";
  EXPECT_TRUE(std::equal(fpt.begin() + 32, fpt.begin() + 512, after.begin() + 32)) << "header spare bytes";
  EXPECT_EQ(RunPython(dir, "import dbf\n"
                           "t = dbf.Table('" + dir.File("free.dbf") + "')\n"
                           "t.open()\n"
                           "for r in t: print(r.name.strip(), len(r.note), r.note[:6])\n"
                           "t.close()\n"),
            "ann 300 xxxxxx\nbob 6 second\n");
}

}  // namespace
}  // namespace kelmora
