// What an interrupted rewrite leaves beside a table, as the opener and
// kelmora-cli recover report it before the next open deals with it.

#include "tools/leftovers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/child_process.h"
#include "tests/tools/tools_fixtures.h"
#include "tools/restructure.h"

namespace kelmora {
namespace {

using State = TxbLeftover::State;
using test::TempDir;

// Runs a structure change in a child that dies before the swap's rename number step.
void DieDuringSwap(const std::string& table, int step) {
  pid_t pid = ::fork();
  if (pid == 0) {
    TxbWorkFolder::SetSwapStepHook([step](int at) {
      if (at == step) ::_exit(9);
    });
    std::vector<TxbFieldPlan> plan = CurrentStructure(table);
    plan[0].width = 9;
    RestructureTable(table, plan, {});
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(Leftovers, EachKindIsFoundNamedAndResolvedAsTheNextOpenWould) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  test::MakeTable(table, TCreateDbfType::FoxPro2, {"ID;N;5;0", "NOTE;M;10;0"}, {{{"1", "memo"}}},
                  {{"", "ID", "ID", "", false, false}});
  EXPECT_TRUE(FindLeftovers(table).empty());

  DieDuringSwap(table, 1);  // the swap has begun
  ::mkdir(dir.File(".kelmora-work-partial").c_str(), 0700);  // a build that never reached its swap
  std::ofstream(dir.File(".kelmora-work-partial/t.dbf")) << "half";
  ::mkdir(dir.File(".kelmora-work-zdamaged").c_str(), 0700);
  std::ofstream(dir.File(".kelmora-work-zdamaged/manifest")) << "not a manifest";
  auto live = std::make_unique<TxbWorkFolder>(table);  // another operation at work

  std::vector<TxbLeftover> found = FindLeftovers(table);
  ASSERT_EQ(found.size(), 4u);
  std::map<State, int> kinds;
  for (const auto& l : found) {
    ++kinds[l.state];
    if (l.state == State::kToFinish) {
      std::vector<std::string> names;
      for (const auto& f : l.files) names.push_back(f.substr(f.find_last_of('/') + 1));
      EXPECT_EQ(names, (std::vector<std::string>{"t.fpt", "t.dbf", "t.cdx"}));
      EXPECT_NE(DescribeLeftover(l).find("new files put in place: t.fpt t.dbf t.cdx"), std::string::npos);
    }
  }
  EXPECT_EQ(kinds, (std::map<State, int>{{State::kLive, 1}, {State::kToFinish, 1}, {State::kUnfinished, 1}, {State::kDamaged, 1}}));

  EXPECT_EQ(ResolveLeftovers(table).size(), 4u);
  found = FindLeftovers(table);
  ASSERT_EQ(found.size(), 2u);  // the damaged one waits for a person, the live one for its owner
  live.reset();
  found = FindLeftovers(table);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].state, State::kDamaged);
  TxbFox t(table, true, false, "", true);
  EXPECT_EQ(t.FieldLength(1), 9);  // the interrupted change was finished
}

TEST(Leftovers, CliRecoverReportsWhatItFinds) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  test::MakeTable(table, TCreateDbfType::DbaseIII, {"ID;N;5;0"}, {{{"1"}}});
  std::string out;
  EXPECT_EQ(test::RunCommand(std::string(KELMORA_CLI) + " recover " + table, &out), 0);
  EXPECT_EQ(out, "nothing to recover\n");
  DieDuringSwap(table, 0);
  EXPECT_EQ(test::RunCommand(std::string(KELMORA_CLI) + " recover " + table, &out), 0);
  EXPECT_EQ(out, "interrupted rewrite finished, new files put in place: t.dbf\n");
  EXPECT_EQ(test::RunCommand(std::string(KELMORA_CLI) + " recover " + table, &out), 0);
  EXPECT_EQ(out, "nothing to recover\n");
}

}  // namespace
}  // namespace kelmora
