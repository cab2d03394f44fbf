// The reading commands of kelmora-cli on damaged tables: whatever they say,
// they leave every file byte for byte as it was; and the errors they give
// name the true reason.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/file/byte_order.h"
#include "tests/cli/cli_run.h"
#include "tests/cli/cli_tables.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::Cli;
using test::TempDir;

// Every regular file of a folder with its bytes (directories by name only).
std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& dir) {
  // Keyed by name, so comparing two snapshots catches any file added, removed, turned into another
  // kind, or changed in any byte. lstat does not follow links, so a symbolic link or a directory
  // is stored as the single byte '?' and no target is read. A folder that cannot be opened gives
  // an empty map.
  std::map<std::string, std::vector<uint8_t>> files;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    std::string name = e->d_name;
    struct stat st;
    if (name == "." || name == ".." || ::lstat((dir + "/" + name).c_str(), &st) != 0) continue;
    files[name] = S_ISREG(st.st_mode) ? test::ReadFileBytes(dir + "/" + name) : std::vector<uint8_t>{'?'};
  }
  if (d) ::closedir(d);
  return files;
}

// stdout and stderr together, and the exit code.
test::Result CliWithErrors(const std::string& args) {
  test::Result r;
  // Unlike Cli, this merges stderr into out, because the error tests compare the message text.
  r.code = test::RunCommand(std::string(KELMORA_CLI) + " " + args + " 2>&1", &r.out);
  return r;
}

// A FoxPro 2 table with memos and a production CDX, three records.
void BuildFixture(const TempDir& dir) {
  // The second row has no NOTE, so one record has an empty memo. The index is created without
  // --file, which makes the production t.cdx that the damage cases refer to. Removing in.jsonl
  // leaves only the table, its .fpt and its .cdx, which the snapshots and the single-file count in
  // CliCreate rely on.
  std::string t = test::BuildEmptyTable(dir.File("t.dbf"), TCreateDbfType::FoxPro2,
                                        {{"NAME", 'C', 10, 0}, {"AMT", 'N', 6, 2}, {"NOTE", 'M', 10, 0}});
  std::string rows = "{\"NAME\":\"bravo\",\"AMT\":2,\"NOTE\":\"two\"}\n{\"NAME\":\"alpha\",\"AMT\":1}\n"
                     "{\"NAME\":\"carol\",\"AMT\":3,\"NOTE\":\"three\"}\n";
  test::WriteFileBytes(dir.File("in.jsonl"), std::vector<uint8_t>(rows.begin(), rows.end()));
  ASSERT_EQ(Cli("append " + t + " --jsonl " + dir.File("in.jsonl")).code, 0);
  ASSERT_EQ(Cli("index " + t + " create --tag NAME --key NAME").code, 0);
  ::unlink(dir.File("in.jsonl").c_str());
}

// Reads the whole file, lets change edit the bytes, and writes them all back, so a resize inside
// change shortens the file on disk.
void Patch(const std::string& path, const std::function<void(std::vector<uint8_t>&)>& change) {
  auto bytes = test::ReadFileBytes(path);
  change(bytes);
  test::WriteFileBytes(path, bytes);
}

TEST(CliReadOnly, ReadingCommandsLeaveDamagedFilesByteIdentical) {
  // Each case starts from a fresh fixture. The header cases edit the little-endian values at bytes
  // 4, 8 and 10 that their labels name.
  const struct {
    const char* what;
    std::function<void(const TempDir&)> damage;
    // Whether check must fail: the production index cannot be trusted.
    bool checkFails;
  } kDamage[] = {
      {"undamaged", [](const TempDir&) {}, false},
      {"production CDX of 0 bytes", [](const TempDir& d) { test::WriteFileBytes(d.File("t.cdx"), {}); }, true},
      {"production CDX cut short",
       [](const TempDir& d) { Patch(d.File("t.cdx"), [](auto& b) { b.resize(700); }); }, true},
      {"production CDX overwritten",
       [](const TempDir& d) { Patch(d.File("t.cdx"), [](auto& b) { std::fill(b.begin(), b.end(), 0xFF); }); }, true},
      {"production CDX missing", [](const TempDir& d) { ::unlink(d.File("t.cdx").c_str()); }, true},
      {"production CDX a directory",
       [](const TempDir& d) {
         ::unlink(d.File("t.cdx").c_str());
         ::mkdir(d.File("t.cdx").c_str(), 0755);
       },
       true},
      {"memo file of 0 bytes", [](const TempDir& d) { test::WriteFileBytes(d.File("t.fpt"), {}); }, false},
      {"memo file missing", [](const TempDir& d) { ::unlink(d.File("t.fpt").c_str()); }, false},
      {"record length one too big",
       [](const TempDir& d) { Patch(d.File("t.dbf"), [](auto& b) { PutLE16(&b[10], GetLE16(&b[10]) + 1); }); },
       true},
      {"header length one too big",
       [](const TempDir& d) { Patch(d.File("t.dbf"), [](auto& b) { PutLE16(&b[8], GetLE16(&b[8]) + 1); }); }, true},
      // The index still holds the record that is gone: check says so.
      {"last record cut short",
       [](const TempDir& d) { Patch(d.File("t.dbf"), [](auto& b) { b.resize(b.size() - 4); }); }, true},
      {"stored record count too big",
       [](const TempDir& d) { Patch(d.File("t.dbf"), [](auto& b) { PutLE32(&b[4], 1000); }); }, false},
  };
  // The command words that follow the table; the loop below puts the table path after the first
  // word, or where {} appears.
  const char* kCommands[] = {
      "info",      "dump",   "dump --tag NAME", "eval 'UPPER(NAME)'", "locate NAME=alpha", "seek --tag NAME alpha",
      "index {} list", "check"};
  for (const auto& c : kDamage) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    BuildFixture(dir);
    c.damage(dir);
    // Taken after the damage, so only changes made by the reading commands themselves make a
    // difference.
    const auto before = Snapshot(dir.path());
    for (std::string command : kCommands) {
      SCOPED_TRACE(command);
      // The table comes first, or in the place {} marks.
      size_t mark = command.find("{}");
      // For "dump --tag NAME", the first space splits off dump; the path goes after it and " --tag
      // NAME" follows. A single word like "check" just gets the path. command is a copy, so
      // replace never alters kCommands.
      std::string args = mark == std::string::npos
                             ? command.substr(0, command.find(' ')) + " " + dir.File("t.dbf") +
                                   (command.find(' ') == std::string::npos ? "" : command.substr(command.find(' ')))
                             : command.replace(mark, 2, dir.File("t.dbf"));
      test::Result r = CliWithErrors(args);
      // Compared after every command rather than once per case, so the trace names the first
      // command that wrote and shows its output.
      EXPECT_EQ(Snapshot(dir.path()), before) << r.out;
      if (command == "check") {
        // Only check's exit code is compared. The other commands may fail or succeed on damaged
        // files, as long as nothing is written.
        EXPECT_EQ(r.code != 0, c.checkFails) << r.out;
      }
    }
  }
}

TEST(CliReadOnly, ErrorsNameTheTrueReason) {
  TempDir dir;
  BuildFixture(dir);
  const std::string t = dir.File("t.dbf");
  // All cases share one folder, and their damage builds up in order. The link-loop case moves
  // t.cdx aside and leaves a self-link, the directory case unlinks that link, and the 0-byte case
  // removes that directory. The missing case then deletes that empty file, so reordering the rows
  // breaks the later damage steps.
  const struct {
    const char* what;
    std::function<void()> damage;
    std::string command;
    std::string message;  // the start of the error text
  } kCases[] = {
      {"table in a symbolic link loop",
       [&] {
         ::symlink(dir.File("b.dbf").c_str(), dir.File("a.dbf").c_str());
         ::symlink(dir.File("a.dbf").c_str(), dir.File("b.dbf").c_str());
       },
       "info " + dir.File("a.dbf"), "Too many levels of symbolic links - " + dir.File("a.dbf")},
      {"a directory where the table should be", [&] { ::mkdir(dir.File("d.dbf").c_str(), 0755); },
       "info " + dir.File("d.dbf"), "Is a directory, not a file - " + dir.File("d.dbf")},
      {"a file used as a folder", [] {}, "info " + t + "/x.dbf", "Path not found - " + t + "/x.dbf"},
      {"production CDX in a link loop",
       [&] {
         ::rename(dir.File("t.cdx").c_str(), dir.File("saved.cdx").c_str());
         ::symlink(dir.File("t.cdx").c_str(), dir.File("t.cdx").c_str());
       },
       "index " + t + " list", "Too many levels of symbolic links - " + dir.File("t.cdx")},
      {"production CDX a directory",
       [&] {
         ::unlink(dir.File("t.cdx").c_str());
         ::mkdir(dir.File("t.cdx").c_str(), 0755);
       },
       "check " + t, "Is a directory, not a file - " + dir.File("t.cdx")},
      {"production CDX of 0 bytes",
       [&] {
         ::rmdir(dir.File("t.cdx").c_str());
         test::WriteFileBytes(dir.File("t.cdx"), {});
       },
       "check " + t, "Index file t.cdx had errors on open; unknown index format"},
      {"production CDX missing", [&] { ::unlink(dir.File("t.cdx").c_str()); }, "index " + t + " list",
       "Index " + dir.File("t.cdx") + " not found"},
      {"memo file in a link loop",
       [&] {
         ::unlink(dir.File("t.fpt").c_str());
         ::symlink(dir.File("t.fpt").c_str(), dir.File("t.fpt").c_str());
       },
       "dump " + t, "Too many levels of symbolic links - " + dir.File("t.fpt")},
      {"unknown name in an expression", [] {}, "eval " + t + " \"NAMEX = 'a'\"", "Unknown field or function NAMEX"},
      {"unknown function in an expression", [] {}, "eval " + t + " \"NOPE(NAME)\"", "Unknown field or function NOPE"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    c.damage();
    test::Result r = CliWithErrors(c.command);
    // Each case must exit 1 and is compared only at the start of the output, so text after the
    // message does not matter. No carriage return may appear anywhere in the output.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.substr(0, c.message.size()), c.message) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
  }
}

TEST(CliCreate, RefusesToReplaceTablesAndCompanionsWithoutForce) {
  TempDir dir;
  BuildFixture(dir);
  const std::string create = " --type foxpro2 \"ID;N;4\"";
  // Taken before the refusals, so equality afterwards shows they neither wrote nor removed
  // anything.
  const auto before = Snapshot(dir.path());
  // The table, or only its memo or production index, in any case of letters.
  EXPECT_EQ(Cli("create " + dir.File("t.dbf") + create).code, 1);
  // A path without .dbf is refused too, because t.dbf exists.
  EXPECT_EQ(Cli("create " + dir.File("t") + create).code, 1);
  ::rename(dir.File("t.dbf").c_str(), dir.File("old.dbf").c_str());
  EXPECT_EQ(Cli("create " + dir.File("T.DBF") + create).code, 1);  // T.FPT and T.CDX
  ::rename(dir.File("old.dbf").c_str(), dir.File("t.dbf").c_str());
  EXPECT_EQ(Snapshot(dir.path()), before);
  test::Result r = CliWithErrors("create " + dir.File("t.dbf") + create);
  EXPECT_NE(r.out.find("--force"), std::string::npos) << r.out;
  // With --force the new table replaces the old one, and the old memo and
  // index files go with it.
  ASSERT_EQ(Cli("create " + dir.File("t.dbf") + create + " --force").code, 0);
  // One entry is left: the old .fpt and .cdx are gone, and the new table of a single N field
  // brings neither back.
  auto after = Snapshot(dir.path());
  EXPECT_EQ(after.size(), 1u);
  EXPECT_EQ(Cli("info " + dir.File("t.dbf")).code, 0);
  // A new name is created as before.
  EXPECT_EQ(Cli("create " + dir.File("new") + create).code, 0);
}


TEST(CliCreate, DefinitionLineChecks) {
  TempDir dir;
  struct Case {
    const char* lines;
    int code;
    const char* message;
  } cases[] = {
      {"'CUSTOMER_NAME1;C;10' 'CUSTOMER_NAME2;C;10'", 1, "Field list is invalid"},  // equal once cut to 10
      {"'name;C;10' 'NAME;N;5'", 1, "Field list is invalid"},
      {"'AMT;N;10;1000'", 1, "Field list is invalid"},
      {"'AMT;N;10;2;' 'NAME;C;20 ; '", 0, ""},  // trailing ";" and blanks are no part
      {"'CUSTOMER_NAME1;C;10' 'CITY;C;10'", 0, ""},
  };
  // Each case gets its own file t1.dbf, t2.dbf and so on, so a table created by one case never
  // makes a later case fail as an existing table.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string table = dir.File("t" + std::to_string(++n) + ".dbf");
    // The message is compared in full with its newline, so stderr is merged here.
    test::Result r = CliWithErrors("create " + table + " --type dbase3 " + c.lines);
    EXPECT_EQ(r.code, c.code) << r.out;
    if (c.code != 0) { EXPECT_EQ(r.out, std::string(c.message) + "\n"); }
    // A refused definition must leave no file behind, and an accepted one must create it.
    EXPECT_EQ(access(table.c_str(), F_OK) == 0, c.code == 0);
  }
}

}  // namespace
}  // namespace kelmora
