// kelmora-cli modify and convert killed (SIGKILL) at random moments of
// their work on a table large enough to be caught midway: after the next
// open (which finishes or throws away the interrupted rewrite) the table is
// always the old one or the new one, whole, with its tags complete, and no
// work folder is left. KELMORA_KILL_TRIALS sets the number of moments per
// command (20 by default), KELMORA_KILL_RECORDS the table's size (200000).

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "engine/values/code_page.h"
#include "tests/tools/tools_fixtures.h"
#include "tests/support/child_process.h"
#include "engine/file/work_folder.h"
#include "tools/code_page_convert.h"
#include "tools/leftovers.h"
#include "tools/restructure.h"

namespace kelmora {
namespace {

using test::TempDir;

int EnvNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

pid_t Start(const std::vector<std::string>& args) { return test::StartProgram(KELMORA_CLI, args); }

std::chrono::microseconds TimeRun(const std::vector<std::string>& args) {
  bool ok = false;
  auto took = test::TimeProgram(KELMORA_CLI, args, &ok);
  EXPECT_TRUE(ok);
  return took;
}

// A big table written directly: records, a memo every 50th record, a CDX
// with two tags (one with a FOR condition), all in code page 866.
void MakeBigTable(const std::string& path, int records) {
  CreateDbfTable(path, TCreateDbfType::FoxPro2, {"ID;N;7;0", "NAME;C;20;0", "NOTE;M;10;0"}, 866);
  {
    TxbFox t(path, false, true, "", false);
    const std::string name = FromUtf8("Имя", 866);
    for (int i = 1; i <= records; ++i) {
      t.BlankRecord();
      t.SetNumber(1, i);
      t.SetText(2, name + std::to_string(i % 1000));
      if (i % 50 == 0) t.WriteMemo(3, FromUtf8("заметка ", 866) + std::to_string(i));
      t.AppendRecord();
    }
    t.CreateIndex("", "ID", 0, 1, true, "", "ID");
    t.CreateIndex("", "NAME", 0, 0, true, "ID > 10", "NAME");
  }
}

struct State {
  bool whole = false;
  bool isNew = false;
  std::string problem;
};

// Which table is there after the next open: the old or the new one.
State Inspect(const std::string& path, int records, bool convert) {
  State s;
  TxbFox t(path, false, true, "", true);  // the open finishes any interrupted rewrite
  if (!FindLeftovers(path).empty()) return {false, false, "work folder left"};
  if (t.RecordCount() != records) return {false, false, "record count " + std::to_string(t.RecordCount())};
  const int page = convert ? (t.LanguageDriver() == 0xC9 ? 1251 : 866) : 866;
  s.isNew = convert ? page == 1251 : t.FieldNumber("TITLE") != 0;
  const int name = s.isNew && !convert ? t.FieldNumber("TITLE") : t.FieldNumber("NAME");
  if (name == 0 || t.FieldCount() != (s.isNew && !convert ? 4 : 3)) return {false, s.isNew, "fields"};
  for (int r : {1, records / 2, records}) {
    t.TxbFoxFile::GotoRecord(r);
    if (t.GetNumber(t.FieldNumber("ID")) != r) return {false, s.isNew, "ID of " + std::to_string(r)};
    if (std::string(Trim(t.GetText(name))) != FromUtf8("Имя", page) + std::to_string(r % 1000))
      return {false, s.isNew, "name of " + std::to_string(r)};
    if (r % 50 == 0 && t.ReadMemo(t.FieldNumber("NOTE")) != FromUtf8("заметка ", page) + std::to_string(r))
      return {false, s.isNew, "memo of " + std::to_string(r)};
  }
  if (t.TagCount() != 2) return {false, s.isNew, "tag count"};
  for (int n = 1; n <= 2; ++n) {
    TxbTagCheck check = CheckTag(t, *t.TagByNumber(n), 1);
    if (!check.ok) return {false, s.isNew, "tag " + std::to_string(n) + ": " + check.differences[0]};
  }
  s.whole = true;
  return s;
}

// The folder's files without the table header's date and write stamp,
// which every header write sets anew.
std::map<std::string, std::vector<uint8_t>> Files(const std::string& dir) {
  auto files = test::FolderBytes(dir);
  for (auto& [name, bytes] : files)
    if (name == "t.dbf" && bytes.size() > 32)
      for (size_t i : {1, 2, 3, 16, 17, 18, 19}) bytes[i] = 0;
  return files;
}

void KillAtRandomMoments(const std::vector<std::string>& extraArgs, bool convert, unsigned seed) {
  const int records = EnvNumber("KELMORA_KILL_RECORDS", 200000);
  const int trials = EnvNumber("KELMORA_KILL_TRIALS", 20);
  TempDir master(true);
  MakeBigTable(master.File("t.dbf"), records);
  TempDir dir(true);
  auto restore = [&] { test::RunCommand("rm -rf " + dir.path() + "/* " + dir.path() + "/.k*; cp " + master.path() + "/* " + dir.path()); };
  std::vector<std::string> args = extraArgs;
  args.insert(args.begin() + 1, dir.File("t.dbf"));
  restore();
  const auto oldFiles = Files(dir.path());
  const auto full = TimeRun(args);
  ASSERT_TRUE(Inspect(dir.File("t.dbf"), records, convert).isNew);
  const auto newFiles = Files(dir.path());
  std::mt19937 rng(seed);
  int olds = 0, news = 0;
  for (int trial = 0; trial < trials; ++trial) {
    restore();
    // Up to a tenth past the run's length: some kills come after the end.
    const auto delay = std::chrono::microseconds(rng() % (full.count() * 11 / 10 + 1));
    pid_t pid = Start(args);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    { TxbFox open(dir.File("t.dbf"), false, true, "", true); }  // the next open finishes or throws away
    const auto files = Files(dir.path());
    const bool isNew = files == newFiles;
    if (isNew || files == oldFiles) {
      ++(isNew ? news : olds);
      continue;
    }
    State s = Inspect(dir.File("t.dbf"), records, convert);
    ADD_FAILURE() << "trial " << trial << " killed after " << delay.count()
                  << " us: the files are neither the old nor the new ones"
                  << (s.whole ? std::string(" (though the table reads whole)") : ": " + s.problem);
  }
  std::cout << args[0] << " of " << records << " records (" << full.count() / 1000 << " ms) killed " << trials
            << " times: old table " << olds << ", new table " << news << "\n";
}

TEST(ToolsCrash, KilledModifyLeavesTheOldOrTheNewTable) {
  KillAtRandomMoments({"modify", "--rename", "NAME=TITLE", "--retype", "TITLE;C;30;0", "--add", "FLAG;L;1"}, false,
                      11);
}

TEST(ToolsCrash, KilledConvertLeavesTheOldOrTheNewTable) {
  KillAtRandomMoments({"convert", "--to-code-page", "1251"}, true, 12);
}

// The process dies before each rename of the swap in turn (and once after
// the last): the next open gives the old table or the new one.
TEST(ToolsCrash, DeathAtEachRenameOfTheSwapLeavesTheOldOrTheNewTable) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> work;
  } kWorks[] = {
      {"modify",
       [](const std::string& table) {
         std::vector<TxbFieldPlan> plan = CurrentStructure(table);
         plan[1].name = "TITLE";
         plan[1].width = 30;
         plan.push_back({"FLAG", 'L', 1, 0, 0});
         RestructureTable(table, plan, {});
       }},
      {"convert", [](const std::string& table) { ConvertTableCodePage(table, 1251, {}); }},
  };
  TempDir master;
  MakeBigTable(master.File("t.dbf"), 300);
  for (const auto& w : kWorks) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    auto restore = [&] { test::RunCommand("rm -rf " + dir.path() + "/* " + dir.path() + "/.k*; cp " + master.path() + "/* " + dir.path()); };
    restore();
    const auto oldFiles = Files(dir.path());
    w.work(dir.File("t.dbf"));
    const auto newFiles = Files(dir.path());
    bool finished = false;
    for (int step = 0; !finished && step < 50; ++step) {
      SCOPED_TRACE(step);
      restore();
      pid_t pid = ::fork();
      if (pid == 0) {
        TxbWorkFolder::SetSwapStepHook([step](int at) {
          if (at == step) ::_exit(9);
        });
        w.work(dir.File("t.dbf"));
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      { TxbFox open(dir.File("t.dbf"), false, true, "", true); }
      const auto files = Files(dir.path());
      EXPECT_TRUE(files == newFiles || (step == 0 && files == oldFiles))
          << "a death during the swap must end in the new table";
    }
    EXPECT_TRUE(finished);
  }
}

}  // namespace
}  // namespace kelmora
