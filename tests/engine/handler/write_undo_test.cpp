// Record writes are all or nothing. Each change of an append, an update and
// a delete is made to fail in turn (an injected I/O error, and a full disk by
// a file size limit in a child process) on tables with two and three index
// files and a memo file: every file must be byte-identical afterwards, and
// the same handle must then make the change as a clean handle would have.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "engine/handler/fox.h"
#include "engine/table/memo_file.h"
#include "tests/cli/cli_tables.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;
using Files = std::map<std::string, std::vector<uint8_t>>;

struct IndexSpec {
  const char* file;
  const char* tag;
  const char* key;
};

struct Layout {
  const char* name;
  TCreateDbfType type;
  const char* memo;  // the memo file's name
  std::vector<IndexSpec> indexes;
};

std::vector<Layout> Layouts() {
  return {
      {"CdxIdx", TCreateDbfType::FoxPro2, "t.fpt",
       {{"t.cdx", "UNAME", "UPPER(NAME)"}, {"t.cdx", "AMT", "AMT"}, {"day.idx", "", "DTOS(DAY)"}}},
      {"CdxIdxIdx", TCreateDbfType::FoxPro2, "t.fpt",
       {{"t.cdx", "UNAME", "UPPER(NAME)"}, {"amt.idx", "", "AMT"}, {"day.idx", "", "DTOS(DAY)"}}},
      {"NtxNtxNtx", TCreateDbfType::DbaseIII, "t.dbt",
       {{"name.ntx", "", "UPPER(NAME)"}, {"amt.ntx", "", "AMT"}, {"day.ntx", "", "DTOS(DAY)"}}},
      {"MdxNdx", TCreateDbfType::DbaseIV, "t.dbt",
       {{"t.mdx", "UNAME", "UPPER(NAME)"}, {"t.mdx", "AMT", "AMT"}, {"day.ndx", "", "DTOS(DAY)"}}},
  };
}

std::string NameOf(const ::testing::TestParamInfo<Layout>& info) { return info.param.name; }

std::set<std::string> IndexFiles(const Layout& l) {
  std::set<std::string> files;
  for (const IndexSpec& i : l.indexes) files.insert(i.file);
  return files;
}

// Twenty records with memos, and the layout's index files.
void Build(const TempDir& dir, const Layout& l) {
  const std::string path = test::BuildEmptyTable(
      dir.File("t.dbf"), l.type, {{"NAME", 'C', 20, 0}, {"AMT", 'N', 10, 2}, {"DAY", 'D', 8, 0}, {"NOTE", 'M', 10, 0}});
  TxbFox t(path, false, true);
  for (int i = 1; i <= 20; ++i) {
    t.BlankRecord();
    t.SetTextByName("NAME", "name" + std::to_string(i * 7 % 20));
    t.SetNumberByName("AMT", i * 1.25);
    t.SetDateByName("DAY", 2451545 + i * 3 % 17);
    t.WriteMemo(t.FieldNumber("NOTE"), "memo " + std::string(static_cast<size_t>(i * 37), 'x'));
    t.AppendRecord();
  }
  for (const IndexSpec& i : l.indexes) t.CreateIndex(i.file, i.tag, 1, 0, true, "", i.key);
}

Files Snapshot(const TempDir& dir, const Layout& l) {
  Files files;
  for (const std::string& name : IndexFiles(l)) files[name] = test::ReadFileBytes(dir.File(name));
  for (const char* name : {"t.dbf", l.memo}) files[name] = test::ReadFileBytes(dir.File(name));
  return files;
}

// Without the table's write stamp, which every write draws anew.
Files Unstamped(Files files) {
  std::fill_n(files["t.dbf"].begin() + 16, 4, 0);
  return files;
}

void Restore(const TempDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) test::WriteFileBytes(dir.File(name), bytes);
}

std::unique_ptr<TxbFox> Open(const TempDir& dir, const Layout& l) {
  auto t = std::make_unique<TxbFox>(dir.File("t.dbf"), false, true);
  for (const std::string& name : IndexFiles(l))
    if (t->FindIndexSlot(dir.File(name)) == 0) t->OpenIndex(name, true);
  return t;
}

// The changes of the test, each one whole: new values with a memo, written
// as one change.
using Op = std::function<void(TxbFox&)>;

std::vector<std::pair<const char*, Op>> Ops() {
  return {
      {"append",
       [](TxbFox& t) {
         TxbHandler::Change change(t);
         t.BlankRecord();
         t.SetTextByName("NAME", "Aardvark");
         t.SetNumberByName("AMT", -3);
         t.SetDateByName("DAY", 2451540);
         t.WriteMemo(t.FieldNumber("NOTE"), std::string(700, 'n'));
         t.AppendRecord();
         change.Commit();
       }},
      {"update",
       [](TxbFox& t) {
         TxbHandler::Change change(t);
         t.GotoRecord(5);
         t.SetTextByName("NAME", "Zebra");
         t.SetNumberByName("AMT", 999);
         // Longer than before: the memo moves, and dBase IV gives the old blocks back.
         t.WriteMemo(t.FieldNumber("NOTE"), std::string(1500, 'u'));
         t.WriteRecord(5);
         change.Commit();
       }},
      {"delete",
       [](TxbFox& t) {
         t.GotoRecord(7);
         t.DeleteRecord();
       }},
  };
}

class WriteUndo : public ::testing::TestWithParam<Layout> {};

TEST_P(WriteUndo, AnInjectedFaultAtEveryStepLeavesEveryFileAsItWas) {
  const Layout& l = GetParam();
  TempDir dir;
  Build(dir, l);
  const Files before = Snapshot(dir, l);
  for (const auto& [opName, op] : Ops()) {
    SCOPED_TRACE(opName);
    Restore(dir, before);
    int64_t steps = 0;
    {
      auto t = Open(dir, l);
      TxbFile::DisarmFault();
      op(*t);
      steps = TxbFile::ChangesCounted();
      t->Flush();
    }
    const Files expected = Unstamped(Snapshot(dir, l));
    ASSERT_GE(steps, 2);
    for (int64_t step = 0; step < steps; ++step) {
      SCOPED_TRACE("fault at change " + std::to_string(step) + " of " + std::to_string(steps));
      Restore(dir, before);
      auto t = Open(dir, l);
      TxbFile::FailChangeAfter(step, EIO);
      bool failed = false;
      try {
        op(*t);
      } catch (const ExbEngineError&) {
        failed = true;
      }
      TxbFile::DisarmFault();
      ASSERT_TRUE(failed);
      ASSERT_EQ(Snapshot(dir, l), before);
      // The handle carries on as if the failed change had never been tried.
      op(*t);
      t->Flush();
      t.reset();
      ASSERT_EQ(Unstamped(Snapshot(dir, l)), expected);
    }
  }
}

TEST_P(WriteUndo, AFullDiskAtEveryStepLeavesEveryFileAsItWas) {
  const Layout& l = GetParam();
  TempDir dir;
  Build(dir, l);
  const Files before = Snapshot(dir, l);
  // Each limit lets the files grow up to a point; past it a growing write
  // fails with EFBIG, as on a full disk.
  std::set<int64_t> limits;
  for (const auto& [name, bytes] : before) limits.insert(static_cast<int64_t>(bytes.size()));
  for (const auto& [opName, op] : Ops()) {
    if (std::string(opName) == "delete") continue;  // grows nothing
    SCOPED_TRACE(opName);
    int refused = 0;
    for (int64_t limit : limits) {
      SCOPED_TRACE("file size limit " + std::to_string(limit));
      Restore(dir, before);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int code = 3;
        try {
          auto t = Open(dir, l);
          ::signal(SIGXFSZ, SIG_IGN);
          rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
          ::setrlimit(RLIMIT_FSIZE, &r);
          op(*t);
          code = 0;
        } catch (const ExbEngineError&) {
          code = 1;
        } catch (...) {
        }
        ::_exit(code);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 0) continue;  // nothing had to grow past this limit
      ASSERT_EQ(WEXITSTATUS(status), 1);
      ASSERT_EQ(Snapshot(dir, l), before);
      ++refused;
    }
    EXPECT_GE(refused, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WriteUndo, ::testing::ValuesIn(Layouts()), NameOf);

// On a shared table the memo lock stays with a change from its first memo
// write until it is committed or taken back: another writer must not put
// its memo after one that may still go away.
TEST(WriteUndoShared, TheMemoLockIsHeldUntilTheChangeEnds) {
  TempDir dir;
  const Layout l = Layouts()[0];
  Build(dir, l);
  const Files before = Snapshot(dir, l);
  TxbFox first(dir.File("t.dbf"), true, true);
  TxbFox second(dir.File("t.dbf"), true, true);
  second.GetMemo()->SetLockRetry(1, std::chrono::milliseconds(0));
  const int note = first.FieldNumber("NOTE");
  {
    TxbHandler::Change change(first);
    first.GotoRecord(1);
    first.WriteMemo(note, std::string(300, 'f'));
    second.GotoRecord(2);
    EXPECT_ENGINE_ERROR(second.WriteMemo(note, std::string(300, 's')), err::kLockViolation);
  }  // not committed: taken back, and the lock is free again
  EXPECT_EQ(Snapshot(dir, l), before);
  second.GotoRecord(2);
  second.WriteMemo(note, std::string(300, 's'));
  second.WriteRecord(2);
  EXPECT_EQ(second.ReadMemo(note), std::string(300, 's'));
}

// What the undo scope keeps: the first bytes of every range overwritten,
// once, and the size before; appended bytes only by that size.
TEST(UndoScope, PutsOverwrittenAndAppendedBytesBackAndNestedScopesJoinTheOuterOne) {
  TempDir dir;
  const std::vector<uint8_t> original = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  const std::string path = dir.Write("f.bin", original);
  TxbFile f(path, false, true);
  f.Open();
  {
    TxbUndoScope outer;
    EXPECT_TRUE(outer.Outermost());
    f.WriteAt(2, "XY", 2);
    f.WriteAt(1, "1234", 4);  // overlaps the first write
    {
      TxbUndoScope inner;
      EXPECT_FALSE(inner.Outermost());
      f.WriteAt(6, "PQRSTU", 6);  // over the end
      inner.Commit();            // the outer scope decides
    }
    f.Truncate(3);
    f.WriteAt(10, "Z", 1);
    EXPECT_TRUE(outer.Changed());
    EXPECT_TRUE(outer.RollBack());
  }
  EXPECT_EQ(test::ReadFileBytes(path), original);
  {
    TxbUndoScope kept;
    f.WriteAt(8, "+", 1);
    kept.Commit();
  }
  {
    TxbUndoScope dropped;  // left without Commit: rolled back
    f.WriteAt(0, "-", 1);
  }
  std::vector<uint8_t> grown = original;
  grown.push_back('+');
  EXPECT_EQ(test::ReadFileBytes(path), grown);
}

}  // namespace
}  // namespace kelmora
