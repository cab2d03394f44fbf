// TxbTable on tables written by an independent program (python3-dbf), and
// its posts read back by another (python3-dbfread). Skipped when the peers
// are not installed (scripts/install-deps.sh installs them).

#include <gtest/gtest.h>

#include <fstream>
#include <string>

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

}  // namespace
}  // namespace kelmora
