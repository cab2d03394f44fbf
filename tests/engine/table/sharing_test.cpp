// Tables shared between handles and processes: record locks at the scheme's
// offsets, concurrent appends, and records appended by others becoming visible.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "engine/file/errors.h"
#include "engine/table/fox_file.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::DbfImage;
using test::TempDir;

TEST(Sharing, RecordLockThroughAnotherHandleFailsWith33) {
  TempDir dir;
  std::string path = dir.Write("t.dbf", DbfImage(0x03).Field("ID", 'N', 4).Record({"1"}).Record({"2"}).Build());
  TxbFoxFile a(path, true, true), b(path, true, true);
  // a and b are two separate handles on one path, so b's attempt on the record a holds must fail.
  ASSERT_TRUE(a.LockRecord(2));
  EXPECT_FALSE(b.LockRecord(2));
  // The refusal is reported through LastError as err::kLockViolation, not by an exception.
  EXPECT_EQ(b.LastError(), err::kLockViolation);
  EXPECT_TRUE(b.LockRecord(1));  // other records stay free
  // b's UnlockFile drops its lock on record 1, and a's drops record 2, after which b can take
  // record 2.
  b.UnlockFile();
  a.UnlockFile();
  EXPECT_TRUE(b.LockRecord(2));
  b.UnlockFile();
}

TEST(Sharing, EachSchemeLocksItsOwnOffsets) {
  TempDir dir;
  std::string path = dir.Write("t.dbf", DbfImage(0x03).Field("ID", 'N', 9).Record({"1"}).Build());
  // h is the header length for one field, 32 + 32 + 1 = 65, and r is the record length, 1 + 9 =
  // 10. Record 3 starts two records past the header, so Default and FoxLock expect 0x40000000 + 65
  // + 20; the DB4Lock and ClipLock offsets are used as they stand.
  const int64_t h = 32 + 32 + 1, r = 10;
  const struct {
    TxbLockProtocol scheme;
    int64_t recordOffset;  // record 3
  } kCases[] = {
      {TxbLockProtocol::Default, 0x40000000 + h + r * 2},
      {TxbLockProtocol::FoxLock, 0x40000000 + h + r * 2},
      {TxbLockProtocol::DB4Lock, 0xEFFFFFFFLL - 3 - 1},
      {TxbLockProtocol::ClipLock, 1000000000LL + 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.scheme));
    TxbFoxFile t(path, true, true);
    t.SetLockScheme(c.scheme);
    ASSERT_TRUE(t.LockRecord(3));
    // A plain TxbFile on the same path probes single bytes directly, without any lock scheme of
    // its own.
    TxbFile probe(path, true, true);
    probe.Open();
    EXPECT_FALSE(probe.Lock(c.recordOffset, 1));
    // The byte after the expected offset must still be free, so the record lock sits at that
    // offset and does not reach the next byte.
    EXPECT_TRUE(probe.Lock(c.recordOffset + 1, 1));
    probe.Unlock();
    t.UnlockFile();
  }
}

TEST(Sharing, WholeFileLockCoversRecordLocks) {
  TempDir dir;
  std::string path = dir.Write("t.dbf", DbfImage(0x03).Field("ID", 'N', 4).Record({"1"}).Build());
  TxbFoxFile a(path, true, true), b(path, true, true);
  ASSERT_TRUE(a.LockFile());
  EXPECT_TRUE(a.HoldsWholeFileLock());
  EXPECT_TRUE(a.LockRecord(1));  // counted under the file lock
  EXPECT_FALSE(b.LockFile());
  // The record lock taken under the file lock adds a level, so the first UnlockFile keeps the
  // whole-file lock and only the second lets b lock the file.
  a.UnlockFile();
  EXPECT_TRUE(a.HoldsWholeFileLock());
  a.UnlockFile();
  EXPECT_FALSE(a.HoldsWholeFileLock());
  EXPECT_TRUE(b.LockFile());
  b.UnlockFile();
}

TEST(Sharing, AppendsOfAnotherHandleBecomeReachable) {
  TempDir dir;
  std::string path = dir.Write("t.dbf", DbfImage(0x03).Field("ID", 'N', 6).Record({"1"}).Build());
  TxbFoxFile reader(path, true, false), writer(path, true, true);
  reader.GotoRecord(1);
  // The writer appends record 2 while the reader still counts one record.
  writer.BlankRecord();
  writer.SetNumber(1, 2);
  writer.AppendRecord();
  reader.GotoRecord(kGoNext);  // beyond the known count: the header is read again
  ASSERT_FALSE(reader.IsEof());
  EXPECT_EQ(reader.RecNo(), 2);
  EXPECT_DOUBLE_EQ(reader.GetNumber(1), 2);
  // Reading the header again also updates the reader's record count.
  EXPECT_EQ(reader.RecordCount(), 2);
}

TEST(Sharing, TwoProcessesAppendTenThousandRecordsEach) {
  TempDir dir;
  std::string path = dir.Write("t.dbf", DbfImage(0x03).Field("WHO", 'C', 1).Field("SEQ", 'N', 6).Build());
  const int kEach = 10000;
  auto appender = [&](char who) {
    try {
      TxbFoxFile t(path, true, true);
      for (int i = 0; i < kEach; ++i) {
        t.BlankRecord();
        t.SetText(1, std::string(1, who));
        t.SetNumber(2, i);
        t.AppendRecord();
      }
      return 0;
    } catch (const std::exception& e) {
      fprintf(stderr, "appender %c: %s\n", who, e.what());
      return 1;
    }
  };
  pid_t pids[2];
  for (int k = 0; k < 2; ++k) {
    pids[k] = fork();
    // Each child runs its appender and leaves through _exit, so it never returns into the test
    // body; its exit code is 0 on success and 1 after any exception.
    if (pids[k] == 0) _exit(appender(k == 0 ? 'A' : 'B'));
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TxbFoxFile t(path, true, false);
  ASSERT_EQ(t.RecordCount(), 2 * kEach);
  // Each (who, sequence) pair is written exactly once, so 20000 distinct pairs show that neither
  // process overwrote the other's records.
  std::set<std::pair<char, int>> seen;
  for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext))
    seen.insert({t.GetText(1)[0], static_cast<int>(t.GetNumber(2))});
  EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kEach));  // none overwritten
  auto bytes = test::ReadFileBytes(path);
  // Only bytes 4 to 6 of the count are read, little-endian; 20000 fits in them.
  EXPECT_EQ(bytes[4] | bytes[5] << 8 | bytes[6] << 16, 2 * kEach);  // header count right
}

}  // namespace
}  // namespace kelmora
