// Maintenance that fails or is cut short leaves the files as they were.
// Pack, reindex, zap and a password change over tables with two and three
// index files of every kind, failed at each change they make to a file (an
// I/O error, a full disk), aborted from the progress callback at each call,
// and killed at each rename that puts their new files in place: after a
// failure every file is byte for byte what it was; after a crash the next
// open finds either the old files or the finished operation, never a mix,
// and no work folder is left.

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "engine/file/work_folder.h"
#include "tests/engine/handler/table_fixtures.h"

namespace kelmora {
namespace {

struct IndexSpec {
  std::string file, tag, key;
};

struct IndexSet {
  const char* name;
  TCreateDbfType type;
  std::vector<IndexSpec> indexes;
  std::vector<std::string> opened;  // opened by name after the table (the production index opens itself)
};

void PrintTo(const IndexSet& set, std::ostream* os) { *os << set.name; }

std::vector<IndexSet> IndexSets() {
  return {
      {"NtxNdx", TCreateDbfType::DbaseIII, {{"n.ntx", "", "UPPER(NAME)"}, {"a.ndx", "", "AMT"}}, {"n.ntx", "a.ndx"}},
      {"MdxNdxNtx",
       TCreateDbfType::DbaseIV,
       {{"t.mdx", "UNAME", "UPPER(NAME)"}, {"t.mdx", "AMT", "AMT"}, {"d.ndx", "", "DAY"}, {"n.ntx", "", "NAME"}},
       {"d.ndx", "n.ntx"}},
      {"CdxIdxNtx",
       TCreateDbfType::FoxPro2,
       {{"t.cdx", "UNAME", "UPPER(NAME)"}, {"t.cdx", "AMT", "AMT"}, {"d.idx", "", "DAY"}, {"n.ntx", "", "NAME"}},
       {"d.idx", "n.ntx"}},
  };
}

struct Operation {
  const char* name;
  std::function<void(TxbFox&)> run;
  const char* table = "t.dbf";  // once it went through
  const char* password = "";
};

std::vector<Operation> Operations(const std::string& dir) {
  return {{"pack", [](TxbFox& t) { t.Pack(); }},
          {"reindex", [](TxbFox& t) { t.Reindex(); }},
          {"zap", [](TxbFox& t) { t.Zap(); }},
          {"password", [](TxbFox& t) { t.ChangePassword("pw"); }, "t.dbf", "pw"},
          {"rename", [dir](TxbFox& t) { t.Rename(dir + "/u.dbf"); }, "u.dbf"}};
}

using Snapshot = std::map<std::string, std::vector<uint8_t>>;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class MaintenanceFailure : public ::testing::TestWithParam<IndexSet> {
 protected:
  void SetUp() override {
    path_ = BuildTable(dir_, GetParam().type);
    Editor editor(31);
    TxbFox t(path_, false, true);
    for (int i = 0; i < 40; ++i) editor.Append(t);
    for (const auto& s : GetParam().indexes) t.CreateIndex(s.file, s.tag, 1, 0, true, "", s.key);
    for (int32_t r = 2; r <= 40; r += 3) {
      t.GotoRecord(r);
      t.DeleteRecord();
    }
    t.Close();
    for (const auto& name : Entries(dir_.path())) before_[name] = test::ReadFileBytes(dir_.File(name));
  }

  // Every file back as it was before the operation, nothing else beside them.
  void Restore() {
    for (const auto& name : Entries(dir_.path()))
      if (!before_.count(name)) test::RunCommand("rm -rf '" + dir_.File(name) + "'");
    for (const auto& [name, bytes] : before_) test::WriteFileBytes(dir_.File(name), bytes);
  }

  std::unique_ptr<TxbFox> Open() {
    auto t = std::make_unique<TxbFox>(path_, false, true);
    for (const auto& f : GetParam().opened) t->OpenIndex(f);
    return t;
  }

  void ExpectUnchanged(const std::string& when) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : before_) {
      names.push_back(name);
      EXPECT_TRUE(test::ReadFileBytes(dir_.File(name)) == bytes) << when << ": " << name << " changed";
    }
    EXPECT_EQ(Entries(dir_.path()), names) << when;
  }

  // After an operation went through: readable, every tag complete, and the
  // work folder gone.
  void ExpectConsistent(const std::string& when, const Operation& op) {
    auto t = std::make_unique<TxbFox>(dir_.File(op.table), false, false, op.password);
    for (const auto& f : GetParam().opened) t->OpenIndex(f);
    ExpectAllTagsClean(*t, when);
    ExpectMemosMatchNames(*t);
    for (const auto& name : Entries(dir_.path()))
      EXPECT_EQ(name.find(".kelmora-work"), std::string::npos) << when << ": " << name << " left";
  }

  // Runs op with a fault armed by arm after the table is open; true when
  // the operation raised (and then checks what the handler and the disk hold).
  bool RunFailing(const Operation& op, const std::function<void(TxbFox&)>& arm, const std::string& when) {
    Restore();
    auto t = Open();
    const int32_t count = t->RecordCount();
    bool failed = false;
    arm(*t);
    try {
      op.run(*t);
    } catch (const ExbEngineError&) {
      failed = true;
    } catch (const std::runtime_error&) {  // the test's own abort
      failed = true;
    }
    TxbFile::DisarmFault();
    t->SetProgressCallback(nullptr);
    if (failed) {
      // The handler carries on with the old files.
      EXPECT_EQ(t->RecordCount(), count) << when;
      ExpectAllTagsClean(*t, when);
      t.reset();
      ExpectUnchanged(when);
    } else {
      t.reset();
      ExpectConsistent(when, op);
    }
    return failed;
  }

  TempDir dir_{true};
  std::string path_;
  Snapshot before_;
};

// A write, truncation or creation failing at every step of each operation.
TEST_P(MaintenanceFailure, FaultAtEveryChangeLeavesEveryFileAsItWas) {
  for (const auto& op : Operations(dir_.path())) {
    int64_t changes = 0;
    Restore();
    {
      auto t = Open();
      TxbFile::DisarmFault();
      op.run(*t);
      changes = TxbFile::ChangesCounted();
    }
    if (std::string(op.name) != "rename") {  // a rename changes at most a memo's header
      ASSERT_GT(changes, 3) << op.name;
    }
    int failures = 0;
    for (int64_t n = 0; n < changes; ++n) {
      std::string when = std::string(op.name) + " failing change " + std::to_string(n);
      failures += RunFailing(op, [n](TxbFox&) { TxbFile::FailChangeAfter(n, n % 2 ? EIO : ENOSPC); }, when);
    }
    // Cleaning up after itself is all an operation may still do once its
    // new files are in place; everything before that fails the operation.
    EXPECT_GE(failures, changes - 2) << op.name;
  }
}

// The progress callback throws at each of its calls.
TEST_P(MaintenanceFailure, AbortAtEveryProgressCallLeavesEveryFileAsItWas) {
  for (const auto& op : Operations(dir_.path())) {
    int calls = 0;
    Restore();
    {
      auto t = Open();
      t->SetProgressInterval(1);  // every step is a point to abort at
      t->SetProgressCallback([&](TxbProgressStage, int64_t, int64_t) { ++calls; });
      op.run(*t);
    }
    if (std::string(op.name) == "pack" || std::string(op.name) == "reindex") {  // the others go over no records
      ASSERT_GT(calls, 2) << op.name;
    }
    for (int k = 0; k < calls; ++k) {
      RunFailing(op,
                 [k](TxbFox& t) {
                   t.SetProgressInterval(1);
                   t.SetProgressCallback([k, seen = 0](TxbProgressStage, int64_t, int64_t) mutable {
                     if (seen++ == k) throw std::runtime_error("aborted");
                   });
                 },
                 std::string(op.name) + " aborted at call " + std::to_string(k));
    }
  }
}

// A full disk: a child process whose files may not grow past a limit.
TEST_P(MaintenanceFailure, FullDiskLeavesEveryFileAsItWas) {
  int64_t largest = 0;
  for (const auto& [name, bytes] : before_) largest = std::max<int64_t>(largest, static_cast<int64_t>(bytes.size()));
  for (const auto& op : Operations(dir_.path())) {
    for (int64_t limit = 256; limit < largest + 1024; limit += largest / 6) {
      Restore();
      std::string when = std::string(op.name) + " with files limited to " + std::to_string(limit) + " bytes";
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        int code = 0;
        try {
          auto t = Open();
          rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
          ::setrlimit(RLIMIT_FSIZE, &lim);
          op.run(*t);
        } catch (const ExbEngineError&) {
          code = 1;
        } catch (...) {
          code = 2;
        }
        ::_exit(code);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status)) << when;
      ASSERT_LE(WEXITSTATUS(status), 1) << when;
      if (WEXITSTATUS(status) == 1)
        ExpectUnchanged(when);
      else
        ExpectConsistent(when, op);
    }
  }
}

// A crash (the process ends at once) before each rename that puts the new
// files in place, and once more after the last: the next open finishes the
// operation or finds it never happened.
TEST_P(MaintenanceFailure, CrashAtEveryRenameIsFinishedByTheNextOpen) {
  for (const auto& op : Operations(dir_.path())) {
    for (int step = 0;; ++step) {
      Restore();
      std::string when = std::string(op.name) + " killed before rename " + std::to_string(step);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        TxbWorkFolder::SetSwapStepHook([step](int at) {
          if (at == step) ::_exit(9);
        });
        auto t = Open();
        op.run(*t);
        ::_exit(0);  // the operation made fewer renames: no crash
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status)) << when;
      const bool crashed = WEXITSTATUS(status) == 9;
      ASSERT_TRUE(crashed || WEXITSTATUS(status) == 0) << when;
      // The manifest was written before the first rename: the operation counts as made.
      ExpectConsistent(when, op);
      auto t = std::make_unique<TxbFox>(dir_.File(op.table), false, false, op.password);
      if (std::string(op.name) == "pack") {
        EXPECT_LT(t->RecordCount(), 40) << when;
      }
      if (std::string(op.name) == "zap") {
        EXPECT_EQ(t->RecordCount(), 0) << when;
      }
      if (!crashed) break;
    }
  }
}

// A rename would destroy the file it moved over.
TEST_P(MaintenanceFailure, RenameOntoAFileThatExistsIsRefused) {
  for (const char* other : {"u.dbf", GetParam().type == TCreateDbfType::FoxPro2 ? "u.fpt" : "u.dbt"}) {
    before_.erase("u.dbf");
    before_.erase("u.fpt");
    before_.erase("u.dbt");
    before_[other] = {1, 2, 3};
    Restore();
    auto t = Open();
    EXPECT_ENGINE_ERROR(t->Rename(dir_.File("u.dbf")), err::kFileExists);
    EXPECT_EQ(t->RecordCount(), 40);
    ExpectAllTagsClean(*t, other);
    t.reset();
    ExpectUnchanged(other);
  }
}

// A table opened read-only is never rewritten, whatever is asked of it.
TEST_P(MaintenanceFailure, ReadOnlyTableRefusesEveryOperation) {
  for (const auto& op : Operations(dir_.path())) {
    Restore();
    auto t = std::make_unique<TxbFox>(path_, false, false);
    for (const auto& f : GetParam().opened) t->OpenIndex(f);
    EXPECT_ENGINE_ERROR(op.run(*t), err::kAccessDenied);
    t.reset();
    ExpectUnchanged(std::string(op.name) + " on a read-only table");
  }
}

// Records appended while the index files were not open, as a crash between
// a record and its keys leaves them: a read-only open lists them and writes
// nothing, a writable open adds their keys to every tag.
TEST_P(MaintenanceFailure, TagsMissingTheLastRecordsAreReportedOrRepaired) {
  {
    TxbFox bare(path_, false, true, "", false);
    Editor editor(77);
    for (int i = 0; i < 3; ++i) editor.Append(bare);
  }
  const std::vector<uint8_t> table = test::ReadFileBytes(path_);
  std::set<std::string> indexFiles;
  for (const auto& s : GetParam().indexes) indexFiles.insert(s.file);
  std::map<std::string, std::vector<uint8_t>> indexes;
  for (const auto& f : indexFiles) indexes[f] = test::ReadFileBytes(dir_.File(f));
  const std::vector<int32_t> appended = {41, 42, 43};
  for (bool writable : {false, true}) {
    SCOPED_TRACE(writable ? "writable" : "read-only");
    auto t = std::make_unique<TxbFox>(path_, false, writable);
    for (const auto& f : GetParam().opened) t->OpenIndex(f);
    ASSERT_EQ(t->TagGaps().size(), GetParam().indexes.size());
    for (const auto& gap : t->TagGaps()) {
      EXPECT_EQ(gap.records, appended) << gap.file << " " << gap.tag;
      EXPECT_EQ(gap.repaired, writable);
    }
    if (writable) ExpectAllTagsClean(*t, "repaired");
    t.reset();
    if (!writable) {
      for (const auto& [f, bytes] : indexes) EXPECT_TRUE(test::ReadFileBytes(dir_.File(f)) == bytes) << f;
    }
  }
  EXPECT_EQ(test::ReadFileBytes(path_), table);
  TxbFox again(path_, false, false);
  for (const auto& f : GetParam().opened) again.OpenIndex(f);
  EXPECT_TRUE(again.TagGaps().empty());
}

INSTANTIATE_TEST_SUITE_P(All, MaintenanceFailure, ::testing::ValuesIn(IndexSets()),
                         [](const auto& info) { return std::string(info.param.name); });

// A dBase IV memo whose header claims blocks larger than the file: opening
// the table for writing, reading it and a pack that fails on it change nothing.
TEST(MaintenanceDamagedMemo, FailedPackLeavesAMemoShorterThanItsBlockAsItIs) {
  TempDir dir(true);
  const std::string path = BuildTable(dir, TCreateDbfType::DbaseIV);
  {
    TxbFox t(path, false, true);
    Editor editor(3);
    for (int i = 0; i < 6; ++i) editor.Append(t);
    t.GotoRecord(2);
    t.DeleteRecord();
  }
  std::vector<uint8_t> memo = test::ReadFileBytes(dir.File("t.dbt"));
  ASSERT_LT(memo.size(), 65535u);
  memo[20] = 0xFF;  // block size 65535
  memo[21] = 0xFF;
  test::WriteFileBytes(dir.File("t.dbt"), memo);
  const std::vector<uint8_t> table = test::ReadFileBytes(path);
  {
    TxbFox t(path, false, true);
    t.GotoRecord(1);
    EXPECT_ANY_THROW(t.ReadMemo(t.FieldNumber("NOTE")));
    EXPECT_ANY_THROW(t.Pack());
  }
  EXPECT_EQ(test::ReadFileBytes(dir.File("t.dbt")), memo);
  EXPECT_EQ(test::ReadFileBytes(path), table);
}

// A pack moves records to new numbers: the filter in force is marked again
// for the records as they now are, not kept from the old numbering.
TEST(MaintenanceFilter, PackMarksTheFilterAgainForTheNewRecordNumbers) {
  TempDir dir(true);
  const std::string path = BuildTable(dir, TCreateDbfType::FoxPro2);
  TxbFox t(path, false, true);
  const std::vector<double> amounts = {5, 50, 6, 60, 7, 70, 8, 80};
  for (double a : amounts) {
    t.BlankRecord();
    t.SetNumberByName("AMT", a);
    t.AppendRecord();
  }
  for (int r : {1, 3}) {
    t.GotoRecord(r);
    t.DeleteRecord();
  }
  t.SetFilter("AMT > 20", false, false);
  t.EnableFilter(true);
  t.Pack();
  // Left: 50 60 7 70 8 80 as records 1..6.
  std::vector<double> seen;
  for (t.GotoRecord(-3); !t.IsEof(); t.Skip(1)) seen.push_back(t.GetNumberByName("AMT"));
  EXPECT_EQ(seen, (std::vector<double>{50, 60, 70, 80}));
  for (int r = 1; r <= t.RecordCount(); ++r) {
    t.GotoRecord(r);
    EXPECT_EQ(t.FilterBit(r), t.GetNumberByName("AMT") > 20) << "record " << r;
  }
  EXPECT_TRUE(t.FilterActive());
}

// What an open makes of the work folders beside a table: one whose owner
// died before its manifest holds partial files and goes; one still held by
// a live operation, or with a manifest that cannot be read, stays.
TEST(WorkFolderRecovery, DeadFoldersGoLiveAndUnreadableOnesStay) {
  TempDir dir(true);
  const std::string path = BuildTable(dir, TCreateDbfType::FoxPro2);
  ASSERT_EQ(::mkdir(dir.File(".kelmora-work-dead").c_str(), 0700), 0);
  test::WriteFileBytes(dir.File(".kelmora-work-dead/t.dbf"), {1, 2, 3});
  ASSERT_EQ(::mkdir(dir.File(".kelmora-work-odd").c_str(), 0700), 0);
  test::WriteFileBytes(dir.File(".kelmora-work-odd/manifest"), {'?'});
  std::string livePath;
  {
    TxbWorkFolder live(path);
    livePath = live.Path();
    test::WriteFileBytes(live.Beside(path), {4, 5, 6});
    TxbFox t(path, false, false);
    EXPECT_FALSE(Exists(dir.File(".kelmora-work-dead")));
    EXPECT_TRUE(Exists(dir.File(".kelmora-work-odd/manifest")));
    EXPECT_TRUE(Exists(live.Beside(path)));
  }
  EXPECT_FALSE(Exists(livePath));
}

}  // namespace
}  // namespace kelmora
