// Observers of a table's changes, and changes by other processes seen
// cheaply (header and index change counters) for a view that must never
// show stale rows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/handler/fox.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;
using Event = std::pair<TxbTableChange, int32_t>;

struct Recorder : TxbTableObserver {
  void TableChanged(TxbTableChange what, int32_t record) override {
    events.emplace_back(what, record);
    if (onChange) onChange();
  }
  std::vector<Event> events;
  std::function<void()> onChange;
};

std::string SmallTable(const TempDir& dir, int records) {
  test::DbfImage img(0x03);
  img.Field("NAME", 'C', 12);
  for (int r = 1; r <= records; ++r) img.Record({"n" + std::to_string(r)});
  return dir.Write("t.dbf", img.Build());
}

void Append(TxbFox& t, const std::string& name) {
  t.BlankRecord();
  t.SetTextByName("NAME", name);
  t.AppendRecord();
}

// Runs work on the table in a child process with a handle of its own.
void InAnotherProcess(const std::string& path, const std::function<void(TxbFox&)>& work) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 0;
    try {
      TxbFox other(path, true, true);
      other.OpenIndex("n.ntx");
      work(other);
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed";
}

TEST(TableObserver, HearsEveryKindOfChangeInOrder) {
  TempDir dir;
  const std::string path = SmallTable(dir, 5);
  TxbFox t(path, false, true);
  Recorder a, b;
  t.AddObserver(&a);
  t.AddObserver(&a);  // once only
  t.AddObserver(&b);

  Append(t, "six");
  t.GotoRecord(2);
  t.SetTextByName("NAME", "two");
  t.WriteRecord(2);
  t.GotoRecord(3);
  t.DeleteRecord();
  t.RecallRecord();
  t.DeleteRecord();
  t.GotoRecord(4);
  t.RecordBuffer()[0] = '*';  // a delete made by hand is a delete too
  t.ChangeFlags()[0] = 1;
  t.WriteRecord(4);
  t.CreateIndex("n.ntx", "", 0, 0, true, "", "NAME");
  t.Reindex();
  t.Pack();
  t.Zap();
  const std::vector<Event> expected = {
      {TxbTableChange::kRecordAppended, 6}, {TxbTableChange::kRecordWritten, 2},  {TxbTableChange::kRecordDeleted, 3},
      {TxbTableChange::kRecordRecalled, 3}, {TxbTableChange::kRecordDeleted, 3},  {TxbTableChange::kRecordDeleted, 4},
      {TxbTableChange::kReindexed, 0},      {TxbTableChange::kPacked, 0},         {TxbTableChange::kZapped, 0}};
  EXPECT_EQ(a.events, expected);
  EXPECT_EQ(b.events, expected);

  t.RemoveObserver(&a);
  t.RemoveObserver(&a);  // not there: nothing happens
  Append(t, "again");
  EXPECT_EQ(a.events.size(), expected.size());
  EXPECT_EQ(b.events.back(), Event(TxbTableChange::kRecordAppended, 1));
}

// An observer may take itself (or another) off while it is being told.
TEST(TableObserver, ObserversMayLeaveDuringTheCall) {
  TempDir dir;
  TxbFox t(SmallTable(dir, 1), false, true);
  Recorder a, b;
  a.onChange = [&] {
    t.RemoveObserver(&a);
    t.RemoveObserver(&b);
  };
  t.AddObserver(&a);
  t.AddObserver(&b);
  Append(t, "x");
  EXPECT_EQ(a.events.size(), 1u);
  EXPECT_TRUE(b.events.empty());  // removed before its turn came
  Append(t, "y");
  EXPECT_EQ(a.events.size(), 1u);
}

// Another process appends, rewrites and deletes: each shows on the next
// check (once), with the new record count, while this handle's own writes
// never do; the index file's change counter shows a change the header
// would not.
TEST(ExternalChange, OtherProcessesAreSeenAndOwnWritesAreNot) {
  TempDir dir;
  const std::string path = SmallTable(dir, 10);
  {
    TxbFox t(path, false, true);
    t.CreateIndex("n.ntx", "", 0, 0, true, "", "NAME");
  }
  TxbFox t(path, true, true);
  t.OpenIndex("n.ntx");
  Recorder seen;
  t.AddObserver(&seen);
  EXPECT_FALSE(t.CheckExternalChange()) << "nothing happened since the open";

  Append(t, "own");
  t.GotoRecord(2);
  t.DeleteRecord();
  EXPECT_FALSE(t.CheckExternalChange()) << "own writes";
  EXPECT_EQ(t.RecordCount(), 11);

  InAnotherProcess(path, [](TxbFox& o) {
    Append(o, "theirs1");
    Append(o, "theirs2");
  });
  seen.events.clear();
  EXPECT_TRUE(t.CheckExternalChange()) << "appends elsewhere";
  EXPECT_EQ(t.RecordCount(), 13);
  EXPECT_EQ(seen.events.back(), Event(TxbTableChange::kChangedElsewhere, 13));
  EXPECT_FALSE(t.CheckExternalChange()) << "told once";

  InAnotherProcess(path, [](TxbFox& o) {
    o.GotoRecord(5);
    o.DeleteRecord();
  });
  EXPECT_TRUE(t.CheckExternalChange()) << "a delete elsewhere";
  EXPECT_EQ(t.RecordCount(), 13);

  // A change elsewhere that this handle's own next write went over is
  // still reported.
  InAnotherProcess(path, [](TxbFox& o) { Append(o, "theirs3"); });
  Append(t, "own2");
  EXPECT_EQ(t.RecordCount(), 15);
  EXPECT_TRUE(t.CheckExternalChange()) << "an append elsewhere before our own";
  EXPECT_FALSE(t.CheckExternalChange());

  // Only the index file changes: the header is put back as it was, as a
  // program that does not stamp its writes would leave it.
  std::vector<uint8_t> header = test::ReadFileBytes(path);
  header.resize(32);
  InAnotherProcess(path, [](TxbFox& o) {
    o.GotoRecord(7);
    o.SetTextByName("NAME", "renamed");
    o.WriteRecord(7);
  });
  {
    std::vector<uint8_t> bytes = test::ReadFileBytes(path);
    std::copy(header.begin(), header.end(), bytes.begin());
    test::WriteFileBytes(path, bytes);
  }
  EXPECT_TRUE(t.CheckExternalChange()) << "the index counter";
  // And the handle reads what is there now, in tag order.
  t.SetOrder("N", false);
  std::vector<std::string> names;
  for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext)) names.push_back(std::string(Trim(t.GetText(1))));
  EXPECT_EQ(names.size(), 15u);
  EXPECT_NE(std::find(names.begin(), names.end(), "renamed"), names.end());
  t.RemoveObserver(&seen);
}

TEST(ExternalChange, ExclusiveTablesAndOwnMaintenanceNeverCount) {
  TempDir dir;
  TxbFox t(SmallTable(dir, 4), false, true);
  Append(t, "x");
  t.GotoRecord(1);
  t.DeleteRecord();
  t.Pack();
  EXPECT_FALSE(t.CheckExternalChange());
}

}  // namespace
}  // namespace kelmora
