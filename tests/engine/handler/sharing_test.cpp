// Two processes on one table: one appends and rewrites records while the
// other walks it with the read-ahead window on.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/handler/fox.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

std::string Value(int i, int version) {
  char s[16];
  std::snprintf(s, sizeof s, "R%04d-%d", i, version);
  return s;
}

// One byte through a pipe: the child's "done with this step".
void Signal(int fd) {
  char c = 1;
  (void)!write(fd, &c, 1);
}
bool Await(int fd) {
  char c;
  return read(fd, &c, 1) == 1;
}

TEST(HandlerSharing, WalkerSeesOtherProcessAppendsAndItsOwnWrites) {
  test::TempDir dir;
  test::DbfImage image(0x03);
  image.Field("VAL", 'C', 10);
  const int kInitial = 20, kAppends = 200;
  for (int i = 1; i <= kInitial; ++i) image.Record({Value(i, 0)});
  const std::string path = dir.Write("shared.dbf", image.Build());

  int go[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    try {
      TxbFox writer(path, true, true);
      // Step 1: append while the parent walks.
      for (int i = kInitial + 1; i <= kInitial + kAppends; ++i) {
        writer.BlankRecord();
        writer.SetTextByName("VAL", Value(i, 0));
        writer.AppendRecord();
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      Signal(done[1]);
      // Step 2: rewrite record 5, which the parent holds in its window.
      if (!Await(go[0])) status = 3;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a new header stamp
      writer.GotoRecord(5);
      writer.SetTextByName("VAL", Value(5, 1));
      writer.WriteRecord(5);
      Signal(done[1]);
    } catch (...) {
      status = 2;
    }
    _exit(status);
  }

  TxbFox walker(path, true, true);
  walker.SetReadCache(true);
  ASSERT_TRUE(walker.ReadCacheActive());
  // Walk until every record the other process appends has been seen, each
  // exactly once and in order.
  int expected = 1;
  bool childDone = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  walker.GotoRecord(kGoFirst);
  while (expected <= kInitial + kAppends && std::chrono::steady_clock::now() < deadline) {
    if (walker.IsEof()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      walker.GotoRecord(kGoNext);
      continue;
    }
    ASSERT_EQ(walker.RecNo(), expected);
    ASSERT_EQ(walker.GetDisplayTextByName("VAL"), Value(expected, 0));
    ++expected;
    walker.GotoRecord(kGoNext);
  }
  EXPECT_EQ(expected, kInitial + kAppends + 1);
  childDone = Await(done[0]);
  ASSERT_TRUE(childDone);

  // The window now starts at record 1; the other process rewrites record 5.
  walker.GotoRecord(kGoFirst);
  walker.GotoRecord(5);
  EXPECT_EQ(walker.GetDisplayTextByName("VAL"), Value(5, 0));
  Signal(go[1]);
  ASSERT_TRUE(Await(done[0]));
  // A fresh start reads the header: the changed stamp empties the window.
  walker.GotoRecord(kGoFirst);
  walker.GotoRecord(5);
  EXPECT_EQ(walker.GetDisplayTextByName("VAL"), Value(5, 1));

  // Writes through this handle are never served stale from the window.
  for (int r : {6, 7, 8}) {
    walker.GotoRecord(r);
    walker.SetTextByName("VAL", Value(r, 2));
    walker.WriteRecord(r);
  }
  for (walker.GotoRecord(kGoFirst); !walker.IsEof(); walker.GotoRecord(kGoNext)) {
    int r = walker.RecNo();
    std::string want = r == 5 ? Value(5, 1) : (r >= 6 && r <= 8) ? Value(r, 2) : Value(r, 0);
    ASSERT_EQ(walker.GetDisplayTextByName("VAL"), want) << "record " << r;
  }

  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {go[0], go[1], done[0], done[1]}) close(fd);
}

}  // namespace
}  // namespace kelmora
