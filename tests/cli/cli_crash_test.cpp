// kelmora-cli killed (SIGKILL) in the middle of its work, and what the next
// open makes of it: an append cut between a record and its keys leaves the
// tags without the last records, which check reports and a writable open
// adds; a pack or reindex cut anywhere leaves the old table or the finished
// one, and no work folder. KELMORA_KILL_TRIALS sets the number of trials
// (20 by default).

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/json.h"
#include "engine/handler/fox.h"
#include "engine/handler/index_files.h"
#include "tests/cli/cli_run.h"
#include "tests/cli/cli_tables.h"
#include "tests/support/dbf_image.h"
#include "tests/support/child_process.h"

namespace kelmora {
namespace {

using cli::ParseJson;
using test::Cli;
using test::Lines;
using test::TempDir;

int Trials() {
  const char* text = std::getenv("KELMORA_KILL_TRIALS");
  return text && std::atoi(text) > 0 ? std::atoi(text) : 20;
}

void WriteText(const std::string& path, const std::string& text) {
  test::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.' || std::string(e->d_name).rfind(".kelmora", 0) == 0) names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

bool AnyWorkFolder(const std::string& dir) {
  for (const auto& name : Entries(dir))
    if (name.rfind(".kelmora-work", 0) == 0) return true;
  return false;
}

pid_t Start(const std::vector<std::string>& args) { return test::StartProgram(KELMORA_CLI, args); }

std::chrono::microseconds TimeRun(const std::vector<std::string>& args) {
  bool ok = false;
  auto took = test::TimeProgram(KELMORA_CLI, args, &ok);
  EXPECT_TRUE(ok);
  return took;
}

// Starts args and kills it after delay (or finds it finished).
void RunAndKill(const std::vector<std::string>& args, std::chrono::microseconds delay) {
  pid_t pid = Start(args);
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// n records from number from on; with deleteEvery, every such record deleted.
std::string Records(int n, int from, int deleteEvery = 0) {
  std::string text;
  for (int i = from; i < from + n; ++i) {
    std::string name = "name" + std::to_string(i * 7919 % 1000);
    text += "{\"NAME\":\"" + name + "\",\"AMT\":" + std::to_string(i % 97) + ",\"NOTE\":\"memo of " + name + "\"" +
            (deleteEvery && i % deleteEvery == 0 ? ",\"_deleted\":true" : "") + "}\n";
  }
  return text;
}

class CliCrashTest : public ::testing::Test {
 protected:
  std::string Table() {
    std::string t = test::BuildEmptyTable(dir_.File("t.dbf"), TCreateDbfType::FoxPro2,
                                          {{"NAME", 'C', 12, 0}, {"AMT", 'N', 8, 2}, {"NOTE", 'M', 10, 0}});
    EXPECT_EQ(Cli("index " + t + " create --file t.cdx --tag UNAME --key \"UPPER(NAME)\"").code, 0);
    EXPECT_EQ(Cli("index " + t + " create --file t.cdx --tag AMT --key AMT --for \"AMT > 20\"").code, 0);
    return t;
  }
  TempDir dir_;
};

// What a crash between the record and its keys leaves: the records on
// disk, the index file as it was before them.
TEST_F(CliCrashTest, CheckReportsTheLastRecordsATagLacksAndAWritableOpenAddsThem) {
  std::string t = Table();
  WriteText(dir_.File("a.jsonl"), Records(20, 0));
  ASSERT_EQ(Cli("append " + t + " --jsonl " + dir_.File("a.jsonl")).code, 0);
  const std::vector<uint8_t> indexBefore = test::ReadFileBytes(dir_.File("t.cdx"));
  WriteText(dir_.File("b.jsonl"), Records(3, 20));
  ASSERT_EQ(Cli("append " + t + " --jsonl " + dir_.File("b.jsonl")).code, 0);
  test::WriteFileBytes(dir_.File("t.cdx"), indexBefore);

  // Read-only: reported, nothing written.
  test::Result r = Cli("check " + t);
  EXPECT_EQ(r.code, 1);
  std::map<std::string, std::string> missing;
  for (const auto& line : Lines(r.out)) {
    cli::JsonValue v = ParseJson(line);
    const cli::JsonValue* m = v.Find("missing_last_records");
    std::string list;
    if (m)
      for (const auto& e : m->items) list += std::to_string(static_cast<int>(e.number)) + " ";
    missing[v.Find("tag")->text] = list;
  }
  EXPECT_EQ(missing["UNAME"], "21 22 23 ");
  EXPECT_EQ(missing["AMT"], "22 23 ");  // record 21's amount, 20, is outside the FOR condition
  EXPECT_EQ(test::ReadFileBytes(dir_.File("t.cdx")), indexBefore);
  {
    TxbFox ro(t, false, false);
    ASSERT_EQ(ro.TagGaps().size(), 2u);
    EXPECT_FALSE(ro.TagGaps()[0].repaired);
  }

  // Writable: the keys are added as the file opens.
  {
    TxbFox rw(t, false, true);
    ASSERT_EQ(rw.TagGaps().size(), 2u);
    for (const auto& gap : rw.TagGaps()) EXPECT_TRUE(gap.repaired) << gap.tag;
  }
  r = Cli("check " + t);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("missing_last_records"), std::string::npos);
}

TEST_F(CliCrashTest, KillDuringAppendThenReopenLeavesEveryTagComplete) {
  std::string t = Table();
  WriteText(dir_.File("a.jsonl"), Records(300, 0));
  const std::vector<std::string> append = {"append", t, "--jsonl", dir_.File("a.jsonl")};
  const std::vector<std::string> names = {"t.dbf", "t.fpt", "t.cdx"};
  std::map<std::string, std::vector<uint8_t>> empty;
  for (const auto& n : names) empty[n] = test::ReadFileBytes(dir_.File(n));
  const auto full = TimeRun(append);
  std::mt19937 rng(2026);
  int repaired = 0;
  for (int trial = 0; trial < Trials(); ++trial) {
    for (const auto& [n, bytes] : empty) test::WriteFileBytes(dir_.File(n), bytes);
    RunAndKill(append, std::chrono::microseconds(rng() % (full.count() + 1)));
    {
      TxbFox table(t, false, true);
      repaired += table.TagGaps().empty() ? 0 : 1;
    }
    test::Result r = Cli("check " + t);
    EXPECT_EQ(r.code, 0) << "trial " << trial << "\n" << r.out;
  }
  std::cout << "appends killed: " << Trials() << ", tags repaired after " << repaired << "\n";
}

TEST_F(CliCrashTest, KillDuringPackOrReindexLeavesOneWholeTableAndNoWorkFolder) {
  std::string t = Table();
  ASSERT_EQ(Cli("index " + t + " create --file n.ntx --key NAME").code, 0);
  WriteText(dir_.File("a.jsonl"), Records(400, 0, 3));
  ASSERT_EQ(Cli("append " + t + " --jsonl " + dir_.File("a.jsonl") + " --index n.ntx").code, 0);
  std::map<std::string, std::vector<uint8_t>> before;
  for (const auto& n : Entries(dir_.path())) before[n] = test::ReadFileBytes(dir_.File(n));
  const std::vector<std::string> ops[] = {{"pack", t, "--index", "n.ntx"}, {"reindex", t, "--index", "n.ntx"}};
  std::chrono::microseconds full[2];
  for (int o = 0; o < 2; ++o) {
    full[o] = TimeRun(ops[o]);
    for (const auto& [n, bytes] : before) test::WriteFileBytes(dir_.File(n), bytes);
  }
  std::mt19937 rng(7);
  for (int trial = 0; trial < Trials(); ++trial) {
    const int o = trial % 2;
    for (const auto& [n, bytes] : before) test::WriteFileBytes(dir_.File(n), bytes);
    RunAndKill(ops[o], std::chrono::microseconds(rng() % (full[o].count() + 1)));
    test::Result r = Cli("check " + t + " --index n.ntx");  // the open finishes or throws away the work
    EXPECT_EQ(r.code, 0) << ops[o][0] << " trial " << trial << "\n" << r.out;
    EXPECT_FALSE(AnyWorkFolder(dir_.path())) << ops[o][0] << " trial " << trial;
    TxbFox table(t, false, false);
    const int32_t count = table.RecordCount();
    EXPECT_TRUE(count == 400 || (o == 0 && count == 266)) << count;
  }
}

}  // namespace
}  // namespace kelmora
