// The history of visited folders on real files: creation and reopening,
// the stored form of long and non-1252 paths, counting, removal and the
// clean-up at exit, index repair, the loader's failures, an older history,
// a second process on the same table, and the files as python3-dbfread reads
// them.
#include "app/core/history.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dataset/xb_table.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

// Sorted, so the checks do not depend on the order Entries returns.
std::vector<std::string> Folders(const TkmHistory& h) {
  std::vector<std::string> out;
  for (const TkmHistoryEntry& e : h.Entries()) out.push_back(e.folder);
  std::sort(out.begin(), out.end());
  return out;
}

// 0 means the folder has no entry, since a recorded folder has been counted at least once.
int CounterOf(const TkmHistory& h, const std::string& folder) {
  for (const TkmHistoryEntry& e : h.Entries())
    if (e.folder == folder) return e.counter;
  return 0;
}

struct RawRow {
  std::string directory;
  int counter, flag;
  std::string memo;  // stored bytes
};

// The records as the table holds them, read beside the history.
std::vector<RawRow> RawRows(const std::string& folder) {
  TxbVfpFreeTable t;
  t.SetDatabaseName(folder);
  t.SetTableName("Kelmora.dbf");
  t.SetReadOnly(true);
  t.Open();
  std::vector<RawRow> rows;
  for (t.First(); !t.Eof(); t.Next())
    rows.push_back({t.FieldByName("DIRECTORY").Value().AsText(),
                    static_cast<int>(t.FieldByName("COUNTER").Value().AsInteger()),
                    static_cast<int>(t.FieldByName("FLAG").Value().AsInteger()),
                    t.MemoBytes(t.FieldByName("DIRECTORY2"))});
  return rows;
}

class HistoryTest : public ::testing::Test {
 protected:
  // The service folder is not created here. Each test creates it when it needs it, or leaves it
  // missing on purpose.
  std::string Service() const { return dir_.File("service"); }
  std::string MakeFolder(const std::string& name) const {
    const std::string path = dir_.File(name);
    std::filesystem::create_directories(path);
    return path;
  }
  TempDir dir_;
};

// The history is constructed before its folder exists, and Load then creates the table, memo and
// index files. A new table is seeded with the folder given to Load.
TEST_F(HistoryTest, CreatesSeedsAndReopens) {
  {
    TkmHistory h(Service() + "/");
    std::filesystem::create_directories(Service());
    h.Load("/home/Someone/Documents/");
    EXPECT_TRUE(h.IsOpen());
    EXPECT_EQ(h.TableFile(), Service() + "/Kelmora.dbf");
    EXPECT_EQ(Folders(h), std::vector<std::string>{"/home/Someone/Documents"}) << "case kept, trailing '/' dropped";
  }
  for (const char* file : {"Kelmora.dbf", "Kelmora.fpt", "Kelmora.cdx"})
    EXPECT_TRUE(std::filesystem::exists(Service() + "/" + file)) << file;
  const std::vector<uint8_t> header = test::ReadFileBytes(Service() + "/Kelmora.dbf");
  EXPECT_EQ(header[0], 0x30) << "Visual FoxPro";
  EXPECT_EQ(header[29], 3) << "code page 1252";

  // A history that already has entries ignores the seed, and LastFolder gives the most recent
  // visit.
  TkmHistory again(Service());
  again.Load("/elsewhere");
  EXPECT_EQ(Folders(again), std::vector<std::string>{"/home/Someone/Documents"}) << "a history with entries is not seeded";
  EXPECT_EQ(again.LastFolder(), "/home/Someone/Documents");

  TxbVfpFreeTable t;
  t.SetDatabaseName(Service());
  t.SetTableName("Kelmora.dbf");
  t.Open();
  ASSERT_EQ(t.TagCount(), 2);
  EXPECT_EQ(t.TagExpression(t.FindTagByName("DIRECTORY")), "UPPER(DIRECTORY)");
  EXPECT_EQ(t.TagExpression(t.FindTagByName("COUNTER")), "COUNTER");
}

// Visit counts a folder unless it equals, after trailing '/' is dropped, the folder visited just
// before it. Case matters, so "/tmp/A" and "/tmp/a" are two entries: each is visited at 845/849
// and 848/850, giving 2 apiece. Empty paths are not recorded.
TEST_F(HistoryTest, CountsKeepsCaseAndSkips) {
  TkmHistory h(Service());
  std::filesystem::create_directories(Service());
  h.Load("/seed");
  h.Visit("/tmp/A");
  h.Visit("/tmp/A/");  // the same folder as the last one: not counted again
  EXPECT_EQ(CounterOf(h, "/tmp/A"), 1);
  h.Visit("/tmp/a");
  h.Visit("/tmp/A");
  h.Visit("/tmp/a");
  h.Visit("/var/fallback", "/var/fallback/");  // the fallback folder is never recorded
  h.Visit("");
  EXPECT_EQ(Folders(h), (std::vector<std::string>{"/seed", "/tmp/A", "/tmp/a"}));
  EXPECT_EQ(CounterOf(h, "/tmp/A"), 2);
  EXPECT_EQ(CounterOf(h, "/tmp/a"), 2);
  EXPECT_EQ(h.LastFolder(), "/tmp/a");
  h.Visit("/");
  EXPECT_EQ(CounterOf(h, "/"), 1) << "the root keeps its '/'";

  const std::vector<TkmHistoryEntry> entries = h.Entries();
  // Entries come back in ascending COUNTER order, the order of the COUNTER tag.
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_LE(entries[i - 1].counter, entries[i].counter) << "COUNTER order";
}

// 999999 is the largest value a COUNTER of width 6 (see the dbfread field list below) can hold,
// and a further visit leaves it there.
TEST_F(HistoryTest, CounterStopsAtItsWidth) {
  std::filesystem::create_directories(Service());
  {
    TkmHistory h(Service());
    h.Load("/seed");
  }
  {
    TxbVfpFreeTable t;
    t.SetDatabaseName(Service());
    t.SetTableName("Kelmora.dbf");
    t.Open();
    t.First();
    t.Edit();
    t.FieldByName("COUNTER").SetValue(TkmValue::Integer(999999));
    t.Post();
  }
  TkmHistory h(Service());
  h.Load("/seed");
  h.Visit("/seed");
  EXPECT_EQ(CounterOf(h, "/seed"), 999999);
}

// DIRECTORY holds 64 characters. A longer path is stored as its first 20 characters, " ... " and
// its last 39 characters (20 + 5 + 39 = 64), with FLAG 1 and the full path in the DIRECTORY2 memo.
// A path that fits in 1252 is stored as it is, with FLAG 0 and no memo.
TEST_F(HistoryTest, PathsThatDoNotFitTheCharacterField) {
  const std::string head = "/data/projects/2026/";                       // 20 characters
  const std::string longPath = head + std::string(11, 'm') + "/" + std::string(38, 't');  // 70
  ASSERT_EQ(longPath.size(), 70u);
  const std::string twin = head + std::string(11, 'n') + "/" + std::string(38, 't');  // same short form
  const std::string latin = "/home/Ren\xC3\xA9/caf\xC3\xA9";                          // all in 1252
  const std::string cyrillic = "/home/\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";       // "Папка"
  const std::string notUtf8 = "/srv/caf\xE9";                                          // a Latin-1 name on disk
  const std::string blank = "/tmp/ends with blank ";
  struct Case {
    std::string path;
    std::string directory;  // what DIRECTORY holds
    int flag;
    std::string memo;       // the stored bytes of DIRECTORY2
  } cases[] = {
      {longPath, longPath.substr(0, 20) + " ... " + longPath.substr(70 - 39), 1, longPath},
      {twin, twin.substr(0, 20) + " ... " + twin.substr(70 - 39), 1, twin},
      {latin, latin, 0, ""},
      {cyrillic, "/home/?????", 1, "\xEF\xBB\xBF" + cyrillic},
      {notUtf8, "/srv/caf?", 1, "\xEF\xBB\xBF" + notUtf8},
      {blank, "/tmp/ends with blank", 1, blank},
  };
  std::filesystem::create_directories(Service());
  {
    TkmHistory h(Service());
    h.Load("/seed");
    for (const Case& c : cases) h.Visit(c.path);
    // "/between" separates the two rounds, so each path's second visit follows a different folder
    // and counts: every counter ends at 2.
    h.Visit("/between");
    for (const Case& c : cases) h.Visit(c.path);  // found again by the full path
  }
  const std::vector<RawRow> rows = RawRows(Service());
  // Records are the seed, the six cases and "/between", and rows[i + 1] skips the seed.
  ASSERT_EQ(rows.size(), std::size(cases) + 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const RawRow& r = rows[i + 1];
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(r.directory, cases[i].directory);
    EXPECT_EQ(r.flag, cases[i].flag);
    EXPECT_EQ(r.memo, cases[i].memo);
    EXPECT_EQ(r.counter, 2);
  }
  TkmHistory reopened(Service());
  reopened.Load("/seed");
  for (const Case& c : cases) EXPECT_EQ(CounterOf(reopened, c.path), 2) << c.path;
  // Remove matches the full path, so the twin goes while the long path with the same stored short
  // form stays.
  EXPECT_TRUE(reopened.Remove(twin));
  EXPECT_EQ(CounterOf(reopened, longPath), 2) << "its twin with the same short form stays";
  EXPECT_EQ(CounterOf(reopened, twin), 0);
}

// Remove returns true only for an entry that exists. CleanUp drops the folders that are gone,
// whether deleted or replaced by a file, packs the table and closes the history.
TEST_F(HistoryTest, RemovesOnlyWhatIsGone) {
  const std::string kept = MakeFolder("kept"), deleted = MakeFolder("deleted"), replaced = MakeFolder("replaced");
  std::filesystem::create_directories(Service());
  TkmHistory h(Service());
  h.Load(kept);
  for (const std::string& f : {deleted, replaced, std::string("/no/such/folder")}) h.Visit(f);
  h.Visit(kept);
  std::filesystem::remove(deleted);
  std::filesystem::remove(replaced);
  std::ofstream(replaced) << "a file where the folder was";

  EXPECT_EQ(h.LastExistingFolder(), kept);
  EXPECT_EQ(h.LastFolder(), kept);
  EXPECT_FALSE(h.Remove("/never/visited"));
  EXPECT_TRUE(h.Remove("/no/such/folder"));
  EXPECT_FALSE(h.Remove("/no/such/folder"));
  EXPECT_EQ(Folders(h), (std::vector<std::string>{deleted, kept, replaced}));

  h.CleanUp();
  EXPECT_FALSE(h.IsOpen());
  std::vector<RawRow> rows = RawRows(Service());
  ASSERT_EQ(rows.size(), 1u) << "deleted records are packed away";
  EXPECT_EQ(rows[0].directory, kept);
  // Byte 4 of the header holds the record count: 1 after the pack.
  EXPECT_EQ(test::ReadFileBytes(Service() + "/Kelmora.dbf")[4], 1) << "the header counts one record";

  // The caller's own rule (network folders, say) decides when given.
  TkmHistory again(Service());
  again.Load("/seed");
  again.Visit("/net/share");
  // The predicate returns true for folders to keep. Here only the kept folder passes, so both
  // "/seed" and "/net/share" go.
  again.CleanUp([](const std::string& folder) { return folder != "/net/share" && folder.find("kept") != std::string::npos; });
  rows = RawRows(Service());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].directory, kept);
}

// FolderIsGone is true only when the path surely names no folder: it is missing, it is a file, or
// it lies below a file. A folder that cannot be examined for lack of permission counts as present.
TEST(FolderIsGone, OnlyWhatTrulyDoesNotExist) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("here"));
  std::ofstream(dir.File("file")) << "x";
  EXPECT_FALSE(FolderIsGone(dir.File("here")));
  EXPECT_FALSE(FolderIsGone("/"));
  EXPECT_TRUE(FolderIsGone(dir.File("missing")));
  EXPECT_TRUE(FolderIsGone(dir.File("file")));
  EXPECT_TRUE(FolderIsGone(dir.File("file/below")));
  if (geteuid() != 0) {
    std::filesystem::create_directories(dir.File("locked/inner"));
    chmod(dir.File("locked").c_str(), 0);
    EXPECT_FALSE(FolderIsGone(dir.File("locked/inner"))) << "cannot look is not gone";
    chmod(dir.File("locked").c_str(), 0700);
  }
  EXPECT_FALSE(FolderIsRemote(dir.path()));
  EXPECT_FALSE(FolderIsRemote(dir.File("missing")));
  EXPECT_TRUE(HistoryKeeps(dir.File("here"), false));
  EXPECT_FALSE(HistoryKeeps(dir.File("missing"), true));
  // HistoryFolderName drops trailing slashes but keeps a lone "/" and the letters' case.
  EXPECT_EQ(HistoryFolderName("/a/b//"), "/a/b");
  EXPECT_EQ(HistoryFolderName("///"), "/");
  EXPECT_EQ(HistoryFolderName("/Mixed/Case"), "/Mixed/Case");
}

TEST_F(HistoryTest, RebuildsAMissingOrBrokenIndex) {
  std::filesystem::create_directories(Service());
  {
    TkmHistory h(Service());
    h.Load("/seed");
    h.Visit("/tmp/one");
    h.Visit("/tmp/two");
  }
  const std::string cdx = Service() + "/Kelmora.cdx";
  const std::vector<uint8_t> good = test::ReadFileBytes(cdx);
  struct Damage {
    const char* what;
    std::vector<uint8_t> bytes;
    bool remove;
  } damages[] = {
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 100), false},
      {"empty", {}, false},
      {"garbage", std::vector<uint8_t>(good.size(), 0xA5), false},
      {"missing", {}, true},
  };
  // Each kind of damage is applied to the index written by the first block. Load must rebuild it
  // and still find every entry.
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    if (d.remove)
      std::filesystem::remove(cdx);
    else
      test::WriteFileBytes(cdx, d.bytes);
    TkmHistory h(Service());
    ASSERT_NO_THROW(h.Load("/seed"));
    EXPECT_EQ(Folders(h), (std::vector<std::string>{"/seed", "/tmp/one", "/tmp/two"}));
    h.Visit("/tmp/one");
    EXPECT_EQ(CounterOf(h, "/tmp/one"), 2) << "lookups work on the new index";
    // Removing and revisiting puts "/tmp/one" back at counter 1, so the next damage case again
    // expects 2 after its visit.
    h.Remove("/tmp/one");
    h.Visit("/tmp/one");
  }
}

TEST_F(HistoryTest, AMissingMemoFileKeepsTheEntriesThatDoNotNeedIt) {
  std::filesystem::create_directories(Service());
  const std::string longPath = "/long/" + std::string(70, 'l');
  {
    TkmHistory h(Service());
    h.Load("/seed");
    h.Visit("/tmp/Kept");
    h.Visit(longPath);
    h.Visit("/tmp/Kept/");
    h.Visit("/seed");
  }
  // Without the memo file, entries whose path lived only in the memo are dropped, the others keep
  // their counters, and Load creates a new memo file.
  std::filesystem::remove(Service() + "/Kelmora.fpt");
  TkmHistory h(Service());
  h.Load("/other-seed");
  EXPECT_EQ(Folders(h), (std::vector<std::string>{"/seed", "/tmp/Kept"})) << "the long path lived in the memo";
  EXPECT_EQ(CounterOf(h, "/tmp/Kept"), 2);
  EXPECT_TRUE(std::filesystem::exists(Service() + "/Kelmora.fpt"));
}

// The long path is "/long/" plus 70 characters, 76 in all. With its memo block gone, the entry
// survives under its stored short form.
TEST_F(HistoryTest, ADamagedMemoCostsOnlyItsEntrysFullPath) {
  std::filesystem::create_directories(Service());
  const std::string longPath = "/long/" + std::string(70, 'l');
  {
    TkmHistory h(Service());
    h.Load("/seed");
    h.Visit(longPath);
  }
  std::vector<uint8_t> memo = test::ReadFileBytes(Service() + "/Kelmora.fpt");
  memo.resize(512);  // the header alone: the entry's block is gone
  test::WriteFileBytes(Service() + "/Kelmora.fpt", memo);
  TkmHistory h(Service());
  h.Load("/seed");
  EXPECT_EQ(Folders(h), (std::vector<std::string>{longPath.substr(0, 20) + " ... " + longPath.substr(76 - 39), "/seed"}));
  h.Visit("/tmp/after");
  EXPECT_EQ(CounterOf(h, "/tmp/after"), 1);
}

// Load throws EkmHistoryError, whose message starts with the stage that failed and is followed by
// the cause. The exit code is 1 when the table cannot be created and 0 when it cannot be opened.
TEST_F(HistoryTest, LoaderFailuresCarryTheirMessageAndExitCode) {
  std::ofstream(dir_.File("plain")) << "a file, no folder";
  struct Case {
    const char* what;
    std::function<std::string()> prepare;  // the service folder
    std::string message;
    int exitCode;
  } cases[] = {
      {"cannot create", [&] { return dir_.File("plain/below"); }, "Unable to create History File:\n", 1},
      {"cannot open",
       [&] {
         const std::string folder = MakeFolder("broken");
         std::ofstream(folder + "/Kelmora.dbf") << "not a table at all, but long enough to look like a header......";
         std::ofstream(folder + "/Kelmora.fpt") << "";
         return folder;
       },
       "Unable to open History File:\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TkmHistory h(c.prepare());
    try {
      h.Load("/seed");
      ADD_FAILURE() << "loaded";
    } catch (const EkmHistoryError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
      EXPECT_GT(std::string(e.what()).size(), c.message.size()) << "the cause follows";
      EXPECT_EQ(e.ExitCode(), c.exitCode);
    }
    EXPECT_FALSE(h.IsOpen());
    // After a failed load the history stays closed, and Visit neither records nor throws.
    h.Visit("/tmp");  // a history that did not open records nothing and does not fail
    EXPECT_TRUE(h.Entries().empty());
  }
}

// Load copies the first older history it finds from the list, skipping the folder that has none.
// The copy takes the place of the seed, keeps the counters and brings the memo with it.
TEST_F(HistoryTest, CopiesAnOlderHistoryBeforeSeeding) {
  const std::string older = MakeFolder("older");
  const std::string longPath = "/old/" + std::string(80, 'x');
  {
    TkmHistory h(older);
    h.Load("/old/seed");
    h.Visit(longPath);
    h.Visit("/old/seed");
  }
  std::filesystem::create_directories(Service());
  TkmHistory h(Service());
  h.Load("/new/seed", {dir_.File("nothing-here"), older});
  EXPECT_EQ(Folders(h), (std::vector<std::string>{"/old/seed", longPath}));
  EXPECT_EQ(CounterOf(h, "/old/seed"), 2);
  h.Visit(longPath);
  EXPECT_EQ(CounterOf(h, longPath), 2) << "copied entries are found by their full path";
}

TEST_F(HistoryTest, BackgroundLoaderDeliversTheOutcome) {
  std::filesystem::create_directories(Service());
  TkmHistory h(Service());
  // The future's get() waits for the load and rethrows any EkmHistoryError the load raised.
  std::future<void> done = LoadHistoryInBackground(h, "/seed");
  done.get();
  EXPECT_EQ(Folders(h), std::vector<std::string>{"/seed"});

  std::ofstream(dir_.File("plain")) << "x";
  TkmHistory bad(dir_.File("plain/below"));
  std::future<void> failed = LoadHistoryInBackground(bad, "/seed");
  try {
    failed.get();
    ADD_FAILURE() << "loaded";
  } catch (const EkmHistoryError& e) {
    EXPECT_EQ(e.ExitCode(), 1);
  }
}

TEST_F(HistoryTest, SecondProcessSharesTheTable) {
  std::filesystem::create_directories(Service());
  TkmHistory mine(Service());
  mine.Load("/seed");
  mine.Visit("/both");
  mine.Visit("/gone");
  // The child opens the same table while this process keeps it open. It adds "/theirs", visits
  // "/both" and deletes "/gone", and reports through its exit status.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    try {
      TkmHistory other(Service());
      other.Load("/other-seed");
      other.Visit("/theirs");
      other.Visit("/both");
      // Four entries: "/seed", "/both", "/gone" and "/theirs".
      status = other.Entries().size() == 4 ? 0 : 2;
      // This process cannot have the table to itself while the first one
      // holds it: the entry goes, the pack waits.
      other.CleanUp([](const std::string& folder) { return folder != "/gone"; });
    } catch (...) {
      status = 1;
    }
    // _exit leaves the child without running the test framework's teardown or exit handlers.
    _exit(status);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // This history sees the child's changes: "/theirs" is present, "/gone" is gone, and "/both" was
  // counted once by each process.
  EXPECT_EQ(Folders(mine), (std::vector<std::string>{"/both", "/seed", "/theirs"}));
  EXPECT_EQ(test::ReadFileBytes(Service() + "/Kelmora.dbf")[4], 4) << "not packed under the first program";
  EXPECT_EQ(CounterOf(mine, "/both"), 2);
  mine.Visit("/theirs");
  EXPECT_EQ(CounterOf(mine, "/theirs"), 2);
}

// Another process holds the table while the history loads and has to
// rebuild its index (which needs the table to itself): a child forked from
// a library thread holds it this way until it closes what it inherited. A
// short hold is waited out; a hold that does not end fails the load after
// a bounded wait instead of blocking it.
TEST_F(HistoryTest, LoadWaitsOutAShortHoldOfTheTableOnly) {
  std::filesystem::create_directories(Service());
  {
    TkmHistory h(Service());
    h.Load("/seed");
    h.Visit("/tmp/one");
  }
  struct Case {
    const char* what;
    int holdMs;  // how long the other process keeps its lock
    bool loads;
  } cases[] = {{"a moment", 300, true}, {"for good", 60000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Service() + "/Kelmora.cdx");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      const int fd = open((Service() + "/Kelmora.dbf").c_str(), O_RDONLY);
      const bool locked = fd >= 0 && flock(fd, LOCK_SH) == 0;
      (void)!write(ready[1], locked ? "1" : "0", 1);
      usleep(static_cast<useconds_t>(c.holdMs) * 1000);
      _exit(0);
    }
    close(ready[1]);
    char locked = 0;
    ASSERT_EQ(read(ready[0], &locked, 1), 1);
    close(ready[0]);
    ASSERT_EQ(locked, '1');
    TkmHistory h(Service());
    if (c.loads) {
      EXPECT_NO_THROW(h.Load("/seed"));
      EXPECT_EQ(Folders(h), (std::vector<std::string>{"/seed", "/tmp/one"}));
    } else {
      try {
        h.Load("/seed");
        ADD_FAILURE() << "loaded while the table was held";
      } catch (const EkmHistoryError& e) {
        // A hold that outlasts the bounded wait fails the load with exit code 11. The holder is
        // then killed rather than waited out for its full minute.
        EXPECT_EQ(e.ExitCode(), 11) << e.what();
      }
      EXPECT_FALSE(h.IsOpen());
      kill(holder, SIGKILL);
    }
    int status = 0;
    // Each holder is reaped before the next case starts.
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
  }
}

// Checks the field layout (DIRECTORY C(64), COUNTER N(6), FLAG N(2), DIRECTORY2 memo) and that
// dbfread reads an empty memo as None. The long path's row shows its short form with FLAG 1 and
// the full path in the memo.
TEST_F(HistoryTest, DbfreadReadsTheHistory) {
  if (!test::PythonHas("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed for /usr/bin/python3";
  const std::string longPath = "/data/" + std::string(70, 'q');
  std::filesystem::create_directories(Service());
  {
    TkmHistory h(Service());
    h.Load("/home/Ann");
    h.Visit(longPath);
  }
  const std::string script = dir_.File("read.py");
  std::ofstream(script) << "import dbfread\n"
                           "t = dbfread.DBF('" << Service() << "/Kelmora.dbf', encoding='cp1252')\n"
                           "print(','.join('%s:%s:%d:%d' % (f.name, f.type, f.length, f.decimal_count) for f in t.fields))\n"
                           "for r in t:\n"
                           "    print('%s|%d|%d|%s' % (r['DIRECTORY'], r['COUNTER'], r['FLAG'], r['DIRECTORY2']))\n";
  std::string out;
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + script + " 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "DIRECTORY:C:64:0,COUNTER:N:6:0,FLAG:N:2:0,DIRECTORY2:M:4:0\n"
                 "/home/Ann|1|0|None\n" +
                     longPath.substr(0, 20) + " ... " + longPath.substr(longPath.size() - 39) + "|1|1|" + longPath + "\n");
}

}  // namespace
}  // namespace kelmora
