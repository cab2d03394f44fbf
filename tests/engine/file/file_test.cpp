#include "engine/file/file.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/file/errors.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

std::string MakeFile(const TempDir& dir, const std::string& name, size_t size = 100) {
  return dir.Write(name, std::vector<uint8_t>(size, 'x'));
}

// Runs body in a child process; returns its exit code.
template <class F>
int InChild(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(File, NamesAreMadeAbsoluteAndKeepTheirCase) {
  TxbFile f("Some/Table.DBF", true, false);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(f.FileName(), std::string(cwd) + "/Some/Table.DBF");
  TxbFile g("/abs/Path.dbf", true, false);
  EXPECT_EQ(g.FileName(), "/abs/Path.dbf");
}

TEST(File, CompanionFilesAreFoundIgnoringCase) {
  TempDir dir;
  MakeFile(dir, "Cust.FPT");
  EXPECT_EQ(FindFileNoCase(dir.File("cust.fpt")), dir.File("Cust.FPT"));
  MakeFile(dir, "cust.fpt");
  EXPECT_EQ(FindFileNoCase(dir.File("cust.fpt")), dir.File("cust.fpt"));  // exact spelling wins
  EXPECT_EQ(FindFileNoCase(dir.File("none.fpt")), "");
}

TEST(File, ShortReadLeaves221AndRaisesNothing) {
  TempDir dir;
  TxbFile f(MakeFile(dir, "a.dat", 10), true, false);
  f.Open();
  char buf[32];
  EXPECT_EQ(f.ReadAt(4, buf, 32), 6);
  EXPECT_EQ(f.LastError(), err::kShortRead);
  EXPECT_EQ(f.Position(), 10);
}

TEST(File, MissingFileReportsCode2) {
  TempDir dir;
  TxbFile f(dir.File("nope.dbf"), true, false);
  EXPECT_FALSE(f.Existed());
  try {
    f.Open();
    FAIL();
  } catch (const ExbTableError& e) {
    EXPECT_EQ(e.code(), err::kFileNotFound);
    EXPECT_EQ(e.context(), ctx::kOpen);
    EXPECT_EQ(std::string(e.what()), "File not found - " + dir.File("nope.dbf"));
  }
  EXPECT_FALSE(f.IsOpen());
}

TEST(File, LocksAreCountedAndOneRegionAtATime) {
  TempDir dir;
  std::string path = MakeFile(dir, "t.dbf");
  TxbFile a(path, true, true), b(path, true, true);
  a.Open();
  b.Open();
  ASSERT_TRUE(a.Lock(1000000005, 1));
  ASSERT_TRUE(a.Lock(1000000005, 1));  // same region: counted
  EXPECT_EQ(a.LockCount(), 2);
  EXPECT_FALSE(a.Lock(1000000003, 1));  // another region through the same object
  EXPECT_EQ(a.LastError(), err::kLockViolation);
  // Another handle in this process is another lock owner.
  EXPECT_FALSE(b.Lock(1000000005, 1));
  EXPECT_EQ(b.LastError(), err::kLockViolation);
  ASSERT_TRUE(a.Unlock());
  EXPECT_FALSE(b.Lock(1000000005, 1));  // still held: one unlock of two
  ASSERT_TRUE(a.Unlock());
  EXPECT_TRUE(b.Lock(1000000005, 1));
  // And another process sees it too.
  EXPECT_EQ(InChild([&] {
              TxbFile c(path, true, true);
              c.Open();
              return c.Lock(1000000005, 1) ? 0 : c.LastError();
            }),
            err::kLockViolation);
  b.Unlock();
}

TEST(File, ExclusiveFilesLockWithoutTheSystem) {
  TempDir dir;
  std::string path = MakeFile(dir, "t.dbf");
  TxbFile a(path, false, true);
  a.Open();
  EXPECT_TRUE(a.Lock(5, 1));
  EXPECT_TRUE(a.Lock(9, 1));  // no region check on an exclusive file
  EXPECT_TRUE(a.LockEntireFile());
  EXPECT_TRUE(a.IsExclusiveAccess());
}

TEST(File, ShareModesKeepExclusiveAndSharedApartAcrossProcesses) {
  TempDir dir;
  std::string path = MakeFile(dir, "t.dbf");
  auto openInChild = [&](bool shared) {
    return InChild([&] {
      try {
        TxbFile c(path, shared, true);
        c.Open();
        return 0;
      } catch (const ExbTableError& e) {
        return std::string(e.what()).find("is open by another process") != std::string::npos ? 32 : 1;
      }
    });
  };
  {
    TxbFile shared(path, true, false);
    shared.Open();
    EXPECT_EQ(openInChild(true), 0);
    EXPECT_EQ(openInChild(false), 32);  // exclusive open of a file open elsewhere
  }
  {
    TxbFile exclusive(path, false, true);
    exclusive.Open();
    EXPECT_EQ(openInChild(true), 32);  // shared open of a file held exclusively
    TxbFile again(path, true, false);  // and another handle of this process
    EXPECT_THROW(again.Open(), ExbTableError);
  }
  EXPECT_EQ(openInChild(false), 0);
}

TEST(File, TruncateNeedsExclusiveAccess) {
  TempDir dir;
  std::string path = MakeFile(dir, "t.dbf", 100);
  TxbFile f(path, true, true);
  f.Open();
  try {
    f.Truncate(10);
    FAIL();
  } catch (const ExbTableError& e) {
    EXPECT_EQ(e.code(), err::kAccessDenied);
    EXPECT_EQ(std::string(e.what()), "File access denied - " + path);
  }
  ASSERT_TRUE(f.LockEntireFile());
  f.Truncate(10);
  EXPECT_EQ(f.FileSize(), 10);
}

// The fault injection that tests of failed operations rely on: the armed
// change fails as the system would fail it, and only that one.
TEST(File, InjectedFaultsFailTheArmedChangeOnly) {
  TempDir dir;
  TxbFile f(MakeFile(dir, "f.bin", 4), false, true);
  f.Open();
  TxbFile::FailChangeAfter(1, ENOSPC);
  f.WriteAt(0, "a", 1);
  EXPECT_EQ(TxbFile::ChangesCounted(), 1);
  EXPECT_ENGINE_ERROR(f.WriteAt(1, "b", 1), err::kDiskWrite);
  f.WriteAt(2, "c", 1);
  EXPECT_EQ(TxbFile::ChangesCounted(), 3);
  TxbFile::FailChangeAfter(0, ENOSPC);
  EXPECT_ENGINE_ERROR(f.Truncate(2), err::kDiskWrite);
  TxbFile::DisarmFault();
  f.Close();
  EXPECT_EQ(test::ReadFileBytes(dir.File("f.bin")), (std::vector<uint8_t>{'a', 'x', 'c', 'x'}));
  TxbFile::FailChangeAfter(0, EIO);
  TxbFile g(dir.File("new.bin"), false, true);
  EXPECT_ANY_THROW(g.Create());
  TxbFile::DisarmFault();
}

TEST(File, RenameReopensUnderTheNewName) {
  TempDir dir;
  TxbFile f(MakeFile(dir, "old.dbf", 7), true, true);
  f.Open();
  ASSERT_TRUE(f.Rename(dir.File("New.dbf")));
  EXPECT_EQ(f.FileName(), dir.File("New.dbf"));
  EXPECT_TRUE(f.IsOpen());
  EXPECT_EQ(f.FileSize(), 7);
  EXPECT_THROW(f.Rename(dir.File("missing/x.dbf")), ExbTableError);
  EXPECT_TRUE(f.IsOpen());  // reopened under the name it still has
  EXPECT_EQ(f.FileName(), dir.File("New.dbf"));
}

// Gathered writes reach the system as few writes, and nothing that looks
// at the file (a read, its size, a second handle after the scope) misses
// one; a write back into the gathered bytes lands in them, one elsewhere
// sends them first. A failed gathered write is raised when it is written.
TEST(File, GatheredWritesAreFewAndNeverMissed) {
  TempDir dir;
  const std::string path = MakeFile(dir, "g.bin", 0);
  TxbFile f(path, false, true);
  f.Open();
  TxbFile::DisarmFault();
  {
    TxbGatherScope gather(&f, 4096);
    std::vector<uint8_t> page(512);
    for (int i = 0; i < 20; ++i) {
      std::fill(page.begin(), page.end(), uint8_t('a' + i));
      f.WriteAt(i * 512, page.data(), 512);
    }
    f.WriteAt(19 * 512 + 3, "Z", 1);   // inside what is gathered
    EXPECT_EQ(f.FileSize(), 20 * 512);  // sees the gathered pages
    f.WriteAt(100 * 512, "E", 1);       // elsewhere: starts anew
    char c = 0;
    EXPECT_EQ(f.ReadAt(100 * 512, &c, 1), 1);
    EXPECT_EQ(c, 'E');
    f.WriteAt(5, "Q", 1);  // before everything gathered
    gather.Finish();
  }
  // eight pages, eight pages, the last four (asked their size), the one
  // elsewhere (read back), the one before: five writes for 23
  EXPECT_EQ(TxbFile::ChangesCounted(), 5);
  f.Close();
  std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 100u * 512 + 1);
  EXPECT_EQ(bytes[0], 'a');
  EXPECT_EQ(bytes[5], 'Q');
  EXPECT_EQ(bytes[511], 'a');
  EXPECT_EQ(bytes[512], 'b');
  EXPECT_EQ(bytes[19 * 512 + 3], 'Z');
  EXPECT_EQ(bytes[19 * 512 + 4], 'a' + 19);
  EXPECT_EQ(bytes[100 * 512], 'E');

  TxbFile g(path, false, true);
  g.Open();
  g.BeginGather(4096);
  g.WriteAt(0, "xyz", 3);
  TxbFile::FailChangeAfter(0, ENOSPC);
  EXPECT_ENGINE_ERROR(g.EndGather(), err::kDiskWrite);
  TxbFile::DisarmFault();
  g.WriteAt(0, "k", 1);  // no longer gathering: written at once
  EXPECT_EQ(test::ReadFileBytes(path)[0], 'k');
}

bool MappedIntoThisProcess(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str().find(path) != std::string::npos;
}

// Small reads of a file held exclusively come from a mapping of it. What
// they return must stay what a plain read returns through every change of
// the file: our own writes, appends, cuts, and a cut by a program that
// ignores the share lock (the mapped page is then gone: no crash).
TEST(File, MappedReadsMatchTheFileThroughEveryChange) {
  TempDir dir;
  std::vector<uint8_t> bytes(64 * 1024);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const std::string path = dir.Write("m.bin", bytes);
  TxbFile f(path, false, true);
  f.Open();
  auto expectRead = [&](int64_t at, int64_t count, const std::string& where) {
    std::vector<uint8_t> got(static_cast<size_t>(count));
    const int64_t n = f.ReadAt(at, got.data(), count);
    const int64_t want = std::clamp<int64_t>(static_cast<int64_t>(bytes.size()) - at, 0, count);
    EXPECT_EQ(n, want) << where << " at " << at;
    EXPECT_EQ(f.LastError(), n < count ? err::kShortRead : 0) << where << " at " << at;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, bytes.begin() + at)) << where << " at " << at;
  };
  for (int i = 0; i < 200; ++i) expectRead((i * 4093) % 65000, 142, "first reads");
  EXPECT_TRUE(MappedIntoThisProcess(path));

  f.WriteAt(1000, "written", 7);
  std::memcpy(bytes.data() + 1000, "written", 7);
  expectRead(990, 30, "after a write");

  std::vector<uint8_t> more(8192, 'A');
  f.WriteAt(static_cast<int64_t>(bytes.size()), more.data(), 8192);
  bytes.insert(bytes.end(), more.begin(), more.end());
  for (int i = 0; i < 400; ++i) expectRead(65536 + (i * 37) % 8000, 100, "appended");  // maps again on the way
  expectRead(static_cast<int64_t>(bytes.size()) - 50, 100, "over the end");

  f.Truncate(30000);
  bytes.resize(30000);
  expectRead(29990, 142, "after our cut");
  for (int i = 0; i < 100; ++i) expectRead((i * 211) % 29000, 142, "mapped again");

  // Another program cuts the file under us: a page past the new end
  // faults, the read reports what is really there.
  const int other = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::ftruncate(other, 5000), 0);
  ::close(other);
  bytes.resize(5000);
  expectRead(20000, 142, "after another program's cut");
  expectRead(4990, 142, "at the new end");
  expectRead(100, 142, "before the new end");
  f.Close();
  EXPECT_FALSE(MappedIntoThisProcess(path));
}

// Reads that walk a file in order, and any read of a file of more than
// 256 MB, go to the system: a mapping would take a fault a page and come to
// hold the whole file.
TEST(File, WalksAndHugeFilesAreNotMapped) {
  TempDir dir;
  const std::string walked = dir.Write("walk.bin", std::vector<uint8_t>(1 << 20, 'w'));
  TxbFile walk(walked, false, false);
  walk.Open();
  char page[1024];
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(walk.ReadAt(int64_t{i} * 1024, page, 1024), 1024);
  EXPECT_FALSE(MappedIntoThisProcess(walked));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(walk.ReadAt((int64_t{i} * 7919 % 1000) * 1024, page, 100), 100);
  EXPECT_TRUE(MappedIntoThisProcess(walked)) << "reads at random are mapped";

  const std::string huge = dir.Write("huge.bin", {});
  ASSERT_EQ(::truncate(huge.c_str(), int64_t{300} << 20), 0);  // sparse: takes no disk
  TxbFile big(huge, false, false);
  big.Open();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(big.ReadAt((int64_t{i} * 1000003) % (int64_t{299} << 20), page, 100), 100);
  EXPECT_FALSE(MappedIntoThisProcess(huge));
}

// Shared, another process writes and appends between our reads: each read
// sees the file as that process left it, mapped or not.
TEST(File, SharedReadsSeeAnotherProcessesWritesAtOnce) {
  TempDir dir;
  const std::string path = dir.Write("s.bin", std::vector<uint8_t>(40000, '.'));
  TxbFile f(path, true, false);
  f.Open();
  char buf[16];
  for (int i = 0; i < 300; ++i) ASSERT_EQ(f.ReadAt((i * 997) % 39000, buf, 16), 16);
  ASSERT_TRUE(MappedIntoThisProcess(path));
  for (int round = 0; round < 5; ++round) {
    const std::string mark = "round " + std::to_string(round);
    ASSERT_EQ(InChild([&] {
                TxbFile other(path, true, true);
                other.Open();
                other.WriteAt(1000 + round * 100, mark.data(), static_cast<int64_t>(mark.size()));
                other.WriteAt(40000 + round * 16, mark.data(), static_cast<int64_t>(mark.size()));
                return 0;
              }),
              0);
    std::string got(mark.size(), '\0');
    EXPECT_EQ(f.ReadAt(1000 + round * 100, got.data(), static_cast<int64_t>(got.size())),
              static_cast<int64_t>(got.size()));
    EXPECT_EQ(got, mark);
    EXPECT_EQ(f.ReadAt(40000 + round * 16, got.data(), static_cast<int64_t>(got.size())),
              static_cast<int64_t>(got.size()));
    EXPECT_EQ(got, mark) << "appended past the mapped size";
  }
}

}  // namespace
}  // namespace kelmora
