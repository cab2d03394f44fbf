// Structure changes read back by independent programs: python3-dbfread
// reads the records (deleted ones too, memos included) before and after,
// and Perl's XBase::Index walks the NTX, NDX and MDX tags in key order.
// Each check is skipped when its peer is not installed.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/indexes/xbase_peer.h"
#include "tests/tools/tools_fixtures.h"
#include "tools/restructure.h"

namespace kelmora {
namespace {

using test::TempDir;

// Compares the records of the table before (argv 1) and after (argv 2) a
// change: renames OLD=NEW,... (3), dropped fields (4), added fields (5).
constexpr char kCompareScript[] = R"(import sys, dbfread
def rows(p):
    t = dbfread.DBF(p, load=True, encoding='cp1252')
    return [dict(r) for r in t.records] + [dict(r) for r in t.deleted], len(t.deleted)
before, deletedBefore = rows(sys.argv[1])
after, deletedAfter = rows(sys.argv[2])
renames = dict(x.split('=') for x in sys.argv[3].split(',') if x)
dropped = set(x for x in sys.argv[4].split(',') if x)
added = set(x for x in sys.argv[5].split(',') if x)
expected = [{renames.get(k, k): v for k, v in r.items() if k not in dropped} for r in before]
got = [{k: v for k, v in r.items() if k not in added} for r in after]
print('ok' if got == expected and deletedBefore == deletedAfter and deletedAfter > 0 else 'differ %r %r' % (got, expected))
)";

TEST(RestructurePeers, DbfreadAndPerlXBaseReadTheSameDataAndTagOrder) {
  const bool dbfread = test::PythonHas("dbfread");
  const bool perl = PerlXBaseInstalled();
  // The test skips only when both peers are missing; each check below runs on its own flag.
  if (!dbfread && !perl) GTEST_SKIP() << "neither python3-dbfread nor Perl XBase is installed";
  const struct {
    const char* name;
    TCreateDbfType family;
    std::vector<test::TagSpec> tags;
    std::vector<std::string> indexFiles;            // for the change
    // NTX and NDX files hold one tag each, so their tag is ""; the MDX walks name each tag; the
    // CDX cases have no walks and are checked by dbfread alone.
    std::vector<std::pair<std::string, std::string>> walks;  // (file, tag) Perl walks
  } kCases[] = {
      {"dBaseIII NTX NDX", TCreateDbfType::DbaseIII,
       {{"id.ntx", "ID", "ID", "", false, false}, {"name.ndx", "NAME", "NAME", "", false, false}},
       {"id.ntx", "name.ndx"}, {{"id.ntx", ""}, {"name.ndx", ""}}},
      {"dBaseIV MDX", TCreateDbfType::DbaseIV,
       {{"", "ID", "ID", "", false, false}, {"", "NAME", "NAME", "", false, false}}, {}, {{"t.mdx", "ID"}, {"t.mdx", "NAME"}}},
      {"FoxPro2 CDX", TCreateDbfType::FoxPro2, {{"", "ID", "ID", "", false, false}}, {}, {}},
      {"VFP CDX", TCreateDbfType::VFP3, {{"", "ID", "ID", "", false, false}}, {}, {}},
  };
  TempDir scripts;
  // Written once and shared by every case.
  std::ofstream(scripts.File("compare.py")) << kCompareScript;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir, before;
    test::MakeTable(dir.File("t.dbf"), c.family, {"ID;N;5;0", "NAME;C;12;0", "BORN;D;8;0", "NOTE;M;10;0"},
              {{{"3", "cherry", "20240105", "memo three"}},
               {{"1", "apple", "19991231", ""}, true},
               {{"2", "banana", "", "memo\r\ntwo"}},
               {{"5", "apple", "20000229", "five"}}},
              c.tags);
    // The copy keeps the original files to compare against, because the change rewrites the ones
    // in dir.
    test::RunCommand("cp " + dir.path() + "/* " + before.path());
    // The plan renames NAME to TITLE at width 20, drops BORN, moves TITLE first and appends FLAG
    // as a logical field with old field 0; the script arguments NAME=TITLE, BORN and FLAG describe
    // exactly this change.
    std::vector<TxbFieldPlan> plan = CurrentStructure(dir.File("t.dbf"));
    plan[1].name = "TITLE";
    plan[1].width = 20;
    plan.erase(plan.begin() + 2);                        // BORN
    std::swap(plan[0], plan[1]);                         // TITLE first
    plan.push_back({"FLAG", 'L', 1, 0, 0});
    TxbToolRun run;
    run.indexFiles = c.indexFiles;
    RestructureTable(dir.File("t.dbf"), plan, run);
    if (dbfread) {
      std::string out;
      test::RunCommand("/usr/bin/python3 " + scripts.File("compare.py") + " " + before.File("t.dbf") + " " +
                           dir.File("t.dbf") + " NAME=TITLE BORN FLAG 2>&1",
                       &out);
      // The script prints ok only when the records match after the renames, drops and added
      // fields, the deleted counts agree and at least one record is deleted; stderr is sent into
      // out as well, so a Python error shows in the failure.
      EXPECT_EQ(out, "ok\n");
    }
    if (perl) {
      for (const auto& [file, tag] : c.walks) {
        SCOPED_TRACE(file + " " + tag);
        auto was = PerlIndexWalk(before.File(file), tag, "num");
        // The MDX tag NAME is looked up as TITLE after the rename; the NTX and NDX walks use ""
        // both times.
        auto now = PerlIndexWalk(dir.File(file), tag == "NAME" ? "TITLE" : tag, "num");
        ASSERT_TRUE(was && now);
        // The order must not change: the tags are rebuilt over the moved and renamed field with
        // the same key order.
        EXPECT_EQ(*now, *was);
        // All four records appear in each walk, the deleted one included.
        EXPECT_EQ(now->size(), 4u);
      }
    }
  }
}

}  // namespace
}  // namespace kelmora
