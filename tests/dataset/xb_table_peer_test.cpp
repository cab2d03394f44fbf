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
  // The peer check comes first, so a machine without python3-dbf and python3-dbfread skips the
  // test before any directory is made or any script is run.
  if (!PeersPresent()) GTEST_SKIP() << "python3-dbf / python3-dbfread not installed";
  TempDir dir;
  const std::string kind = GetParam();
  // The peer writes two records. The first has a stored zero amount, no date and a memo. The
  // second has the leap day 2024-02-29 and an empty memo.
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

  // Edit works on bob, the current record after Next. The second expected output line shows his
  // amount and memo changed and his date gone.
  t.Edit();
  t.FieldByName("AMT").SetValue(TkmValue::Float(-3.25));
  t.FieldByName("DAY").Clear();
  t.FieldByName("NOTE").SetValue(TkmValue::Text("added by us"));
  t.Post();
  // Only NAME and DAY are set on the appended record. The peer then reads AMT as 0.0 and NOTE as
  // None.
  t.Append();
  t.FieldByName("NAME").SetValue(TkmValue::Text("carl"));
  // Day number 2460000 must come back from the peer as 2023-02-24, which ties TkmValue::Date's day
  // count to the other reader's calendar.
  t.FieldByName("DAY").SetValue(TkmValue::Date(2460000));
  t.Post();
  t.Close();

  // dbfread prints Python's str of each value, so amounts appear as floats and blank dates or
  // memos appear as None.
  const std::string out = RunPython(dir, "import dbfread\n"
                                         "for r in dbfread.DBF('" + dir.File("p.dbf") + "'):\n"
                                         "    print(r['NAME'], r['AMT'], r['DAY'], r['NOTE'])\n");
  EXPECT_EQ(out,
            "anna 0.0 None first memo\n"
            "bob -3.25 None added by us\n"
            "carl 0.0 2023-02-24 None\n")
      << "a new record's numbers start at 0, as in the other xBase programs";
}

// Runs the whole round trip once for each of the two table kinds named to python3-dbf.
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
  // The assert needs at least 512 bytes because the loop below writes indexes 32 to 511.
  std::vector<uint8_t> fpt = dir.Read("free.fpt");
  ASSERT_GE(fpt.size(), 512u);
  // Each byte gets a position-dependent value truncated to 8 bits. For example, index 40 gives
  // 283, stored as 27. A rewrite of this area by TxbVfpFreeTable would show up as a mismatch.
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
  // The file is read only after the table's scope has ended, so everything it wrote is on disk.
  const std::vector<uint8_t> after = dir.Read("free.fpt");
  ASSERT_GE(after.size(), 512u);
  // Bytes 0 to 5 are left out of the comparison. Bytes 6 and 7 are the block size, as the message
  // says.
  EXPECT_EQ(after[6], fpt[6]);
  EXPECT_EQ(after[7], fpt[7]) << "block size";
  EXPECT_TRUE(std::equal(fpt.begin() + 32, fpt.begin() + 512, after.begin() + 32)) << "header spare bytes";
  // The peer strips the name padding and prints the memo length and its first six characters. A
  // cut or misplaced memo would print a different line.
  EXPECT_EQ(RunPython(dir, "import dbf\n"
                           "t = dbf.Table('" + dir.File("free.dbf") + "')\n"
                           "t.open()\n"
                           "for r in t: print(r.name.strip(), len(r.note), r.note[:6])\n"
                           "t.close()\n"),
            "ann 300 xxxxxx\nbob 6 second\n");
}

// A filtered view of a table the peer wrote in code page 1252, with deleted
// records, blank values and accented text, shows the records, in the order,
// that another reader (python3-dbfread, which leaves deleted records out)
// finds by the same conditions.
TEST(PeerFilter, RowsAreTheRecordsAnotherReaderSelects) {
  if (!PeersPresent()) GTEST_SKIP() << "python3-dbf / python3-dbfread not installed";
  TempDir dir;
  // The fixed seed makes the peer write the same file every run. Every eleventh amount is blank,
  // ok is true, false or blank, and about one record in nine is deleted.
  RunPython(dir, "import dbf, random\n"
                 "random.seed(7)\n"
                 "t = dbf.Table('" + dir.File("f") + "', 'id N(6,0); city C(12); amount N(9,2); born D; ok L',"
                 " dbf_type='db3', codepage='cp1252')\n"
                 "t.open(dbf.READ_WRITE)\n"
                 "cities = ['Berlin', 'berlin', 'M\\u00fcnchen', 'M\\u00dcNCHEN', 'Bern', '', 'M\\u00fcnchen  x']\n"
                 "for i in range(1, 3001):\n"
                 "    amount = None if i % 11 == 0 else random.randint(-100000, 100000) / 100\n"
                 "    ok = [True, False, None][random.randint(0, 2)]\n"
                 "    t.append((i, random.choice(cities), amount, dbf.Date(1990 + i % 20, 1 + i % 12, 1 + i % 28), ok))\n"
                 "    if random.randint(0, 8) == 0:\n"
                 "        dbf.delete(t[-1])\n"
                 "t.close()\n");
  // Each case pairs a filter in TxbTable's syntax, with Latin-1 byte escapes, with the same test
  // on dbfread records. On the Python side, blanks count as '' or 0 and trailing padding is
  // stripped.
  const struct {
    const char* filter;
    const char* python;  // the same condition on a dbfread record r
  } kCases[] = {
      {"CITY = 'M\xFCnchen' .AND. AMOUNT > 500", "(r['CITY'] or '').rstrip() == 'M\\u00fcnchen' and (r['AMOUNT'] or 0) > 500"},
      {".NOT. OK .OR. CITY = 'Bern'", "r['OK'] is not True or (r['CITY'] or '').rstrip() == 'Bern'"},
      {"AMOUNT <= 0 .AND. BORN >= {01/01/2000} .AND. .NOT. (CITY = 'Berlin' .OR. CITY = '')",
       "(r['AMOUNT'] or 0) <= 0 and str(r['BORN']) >= '2000-01-01' and (r['CITY'] or '').rstrip() not in ('Berlin', '')"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.filter);
    TxbTable t;
    t.SetDatabaseName(dir.path());
    t.SetTableName("f.dbf");
    // Deleted records are hidden because dbfread leaves them out.
    t.SetUseDeleted(false);
    t.Open();
    // The condition arrives as the user typed it (UTF-8).
    std::string typed;
    // Each byte above 0x7F is treated as a Latin-1 code point and encoded as two UTF-8 bytes. For
    // example, 0xFC becomes 0xC3 (0xC0 | 3) followed by 0xBC (0x80 | 0x3C).
    for (unsigned char ch : std::string(c.filter)) {
      if (ch < 0x80) {
        typed += static_cast<char>(ch);
      } else {
        typed += static_cast<char>(0xC0 | (ch >> 6));
        typed += static_cast<char>(0x80 | (ch & 0x3F));
      }
    }
    t.SetFilter(typed);
    t.SetFiltered(true);
    std::string ours;
    TkmRow row;
    // Reads rows from 0 until ReadRow fails and keeps the first field, ID, one per line, in the
    // same format as the peer's print.
    for (int64_t r = 0; t.ReadRow(r, row); ++r) ours += row.values[0].AsText() + "\n";
    const std::string theirs = RunPython(dir, "import dbfread\n"
                                              "for r in dbfread.DBF('" + dir.File("f.dbf") + "', encoding='cp1252'):\n"
                                              "    if " + std::string(c.python) + ":\n"
                                              "        print(r['ID'])\n");
    // Requiring more than 20 rows keeps the test from passing when both readers agree on an empty
    // or tiny selection.
    EXPECT_GT(std::count(ours.begin(), ours.end(), '\n'), 20);
    // Comparing whole strings checks both which records match and their order.
    EXPECT_EQ(ours, theirs);
  }
}

}  // namespace
}  // namespace kelmora
