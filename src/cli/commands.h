#pragma once
// The kelmora-cli commands. Each takes the words after its name and returns
// the exit code; engine errors and UsageError are handled by main.

#include <string>
#include <vector>

namespace kelmora::cli {

using Words = std::vector<std::string>;

int RunInfo(const Words& words);
int RunDump(const Words& words);
int RunAppend(const Words& words);
int RunUpdate(const Words& words);
int RunDelete(const Words& words);
int RunRecall(const Words& words);
int RunCreate(const Words& words);
int RunCopy(const Words& words);
int RunEval(const Words& words);
int RunLocate(const Words& words);
int RunIndex(const Words& words);
int RunSeek(const Words& words);
int RunCheck(const Words& words);
int RunReindex(const Words& words);
int RunPack(const Words& words);
int RunZap(const Words& words);
int RunRename(const Words& words);
int RunPasswd(const Words& words);
int RunExport(const Words& words);
int RunImport(const Words& words);
int RunModify(const Words& words);
int RunConvert(const Words& words);
int RunRecover(const Words& words);

struct Command {
  const char* name;
  int (*run)(const Words& words);
  const char* usage;
};

// Every command, in the order --help lists them.
const std::vector<Command>& AllCommands();

}  // namespace kelmora::cli
