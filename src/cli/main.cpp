// kelmora-cli: the table engine's command-line face. Output formats are
// stable: other tools read them.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "engine/file/errors.h"

namespace kelmora::cli {

// Built once, on the first call, as a function-local static; PrintUsage prints the commands in
// this vector order, and main searches them front to back by exact name.
const std::vector<Command>& AllCommands() {
  static const std::vector<Command> commands = {
      {"info", RunInfo, "info TABLE [--index FILE] [--password P]"},
      {"dump", RunDump,
       "dump TABLE [--format jsonl|csv] [--no-deleted] [--filter EXPR] [--index FILE] [--tag NAME] [--password P] "
       "[--code-page N]"},
      {"append", RunAppend, "append TABLE --jsonl FILE [--index FILE] [--password P] [--code-page N]"},
      {"update", RunUpdate, "update TABLE RECNO FIELD=VALUE... [--index FILE] [--password P] [--code-page N]"},
      {"delete", RunDelete, "delete TABLE RECNO [--index FILE] [--password P]"},
      {"recall", RunRecall, "recall TABLE RECNO [--index FILE] [--password P]"},
      {"create", RunCreate,
       "create TABLE --type dbase3|dbase4|foxpro2|vfp3 [--code-page N] [--force] FIELD-LINE...\n"
       "    FIELD-LINE is NAME;TYPE;WIDTH;DECIMALS, e.g. \"NAME;C;30\" \"PRICE;N;10;2\" \"BORN;D\""},
      {"copy", RunCopy,
       "copy SRC DEST [--type dbase3|dbase4|foxpro2|vfp3] [--filter EXPR] [--tag NAME] [--index FILE] "
       "[--fields A,B,...] [--force]"},
      {"export", RunExport,
       "export TABLE --format csv|tab|txt|html|xml [--out FILE] [--filter EXPR] [--tag NAME] [--index FILE] "
       "[--fields A,B,...] [--no-deleted] [--encoding utf8|utf8-bom|utf16] [--xml-layout simple|datapacket|ado] "
       "[--delimiter C] [--decimal C] [--no-quotes] [--date-format F] [--time-format F] [--append] [--force] "
       "[--no-schema] [--password P] [--code-page N]"},
      {"eval", RunEval, "eval TABLE EXPR [--recno N] [--password P] [--code-page N]"},
      {"locate", RunLocate, "locate TABLE FIELD=VALUE... [--partial] [--nocase] [--password P] [--code-page N]"},
      {"index", RunIndex,
       "index TABLE list|create|delete [--file FILE] [--tag NAME] [--key EXPR] [--for EXPR] [--unique] [--descending] "
       "[--collate machine|general|russian] [--index FILE] [--password P]"},
      {"seek", RunSeek, "seek TABLE --tag NAME [--index FILE] [--exact|--soft] KEY [--password P]"},
      {"check", RunCheck, "check TABLE [--index FILE] [--password P]"},
      {"reindex", RunReindex, "reindex TABLE [--index FILE] [--password P]"},
      {"pack", RunPack, "pack TABLE [--index FILE] [--password P]"},
      {"zap", RunZap, "zap TABLE [--index FILE] [--password P]"},
      {"rename", RunRename, "rename TABLE NEWNAME [--index FILE] [--password P]"},
      {"passwd", RunPasswd, "passwd TABLE --password OLD --new NEW [--index FILE]"},
      {"import", RunImport, "import TABLE --from FILE [--format csv|tab|html|xml|dbf] [--password P] [--index FILE]"},
      {"modify", RunModify,
       "modify TABLE [--add FIELD-LINE] [--drop NAME] [--rename OLD=NEW] [--retype NAME;TYPE;WIDTH;DECIMALS] "
       "[--move NAME=POSITION] ... [--blank-unfit] [--index FILE] [--password P]\n"
       "    changes are applied in the order given; FIELD-LINE as for create"},
      {"convert", RunConvert, "convert TABLE --to-code-page N | --oem-ansi [--from-code-page N] [--index FILE] [--password P]"},
      {"recover", RunRecover, "recover TABLE"},
  };
  return commands;
}

}  // namespace kelmora::cli

namespace {

constexpr const char* kVersion = "0.1.0";
// Printed after the full usage and after each command's own --help, except for create.
constexpr const char* kLockSchemeNote =
    "every command that opens a table (all but create) also takes --lock-scheme default|dbase4|clipper|foxpro";

// Takes the stream so that --help can print to stdout while usage errors print to stderr.
void PrintUsage(FILE* to) {
  std::fprintf(to, "usage: kelmora-cli COMMAND ARGS...\n\ncommands:\n");
  for (const auto& c : kelmora::cli::AllCommands()) std::fprintf(to, "  kelmora-cli %s\n", c.usage);
  std::fprintf(to, "\n  kelmora-cli --help | --version\n\n%s\n", kLockSchemeNote);
}

}  // namespace

// Exit codes are 0 for help and version, 2 for usage problems (no command, unknown command,
// UsageError) and 1 for any other exception; otherwise main returns the command's own result.
int main(int argc, char** argv) {
  using namespace kelmora::cli;
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return 0;
  }
  if (name == "--version") {
    std::printf("kelmora-cli %s\n", kVersion);
    return 0;
  }
  // The words are the arguments after the command name, handed to the command as they are.
  Words words(argv + 2, argv + argc);
  for (const auto& c : AllCommands()) {
    if (name != c.name) continue;
    // A --help anywhere among the words prints only this command's usage and skips running it,
    // even when the other arguments are wrong.
    for (const auto& w : words)
      if (w == "--help") {
        std::printf("usage: kelmora-cli %s\n", c.usage);
        if (c.run != RunCreate) std::printf("%s\n", kLockSchemeNote);
        return 0;
      }
    try {
      return c.run(words);
    } catch (const UsageError& e) {
      std::fprintf(stderr, "kelmora-cli %s: %s\nusage: kelmora-cli %s\n", c.name, e.what(), c.usage);
      return 2;
    } catch (const std::exception& e) {
      // Engine errors: their own text, nothing added, so callers can match it.
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  // Reached only when no command name matched exactly, since names are compared case-sensitively.
  std::fprintf(stderr, "kelmora-cli: unknown command '%s'\n", name.c_str());
  PrintUsage(stderr);
  return 2;
}
