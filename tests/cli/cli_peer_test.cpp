// Sharing tables with the other xBase programs, played by the xbase_standin
// process with their POSIX locks at their offsets: the lock scheme that
// follows the index files and --lock-scheme, both programs appending at
// once, and a record the other program holds locked stopping update.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "cli/json.h"
#include "engine/handler/fox.h"
#include "engine/table/fox_file.h"
#include "engine/table/memo_file.h"
#include "indexes/index_file.h"
#include "engine/table/table_builder.h"
#include "tests/cli/cli_run.h"
#include "tests/cli/cli_tables.h"
#include "tests/cli/standin_memo.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using cli::ParseJson;
using test::Cli;
using test::TempDir;

// Every append is slower under the sanitizers, which run every test again.
#if defined(__SANITIZE_ADDRESS__)
#define KELMORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELMORA_SANITIZED 1
#endif
#endif
#ifdef KELMORA_SANITIZED
// Under AddressSanitizer each program appends 400 records instead of 2000, so the shared table
// ends with 800 records rather than 4000.
constexpr int kEach = 400;
#else
constexpr int kEach = 2000;
#endif
constexpr int kStandinFirstId = 100001;

// ID N(8), WHO C(1), NOTE M.
std::string MakeTable(const TempDir& dir, TCreateDbfType type) {
  // The file is always named t.dbf inside dir, so every case that builds a table needs its own
  // TempDir.
  return test::BuildEmptyTable(dir.File("t.dbf"), type, {{"ID", 'N', 8, 0}, {"WHO", 'C', 1, 0}, {"NOTE", 'M', 10, 0}});
}

void WriteText(const std::string& path, const std::string& text) {
  test::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Returns the lock_scheme text from info's JSON. It returns "" when info fails, after the EXPECT
// has recorded that failure. It returns "(none)" when the key is absent, so a missing key never
// equals a real scheme name.
std::string LockSchemeOf(const std::string& args) {
  test::Result r = Cli("info " + args);
  EXPECT_EQ(r.code, 0) << args;
  if (r.code != 0) return "";
  const cli::JsonValue info = ParseJson(r.out);
  const cli::JsonValue* scheme = info.Find("lock_scheme");
  return scheme ? scheme->text : "(none)";
}

TEST(CliLockScheme, InfoShowsTheSchemeOfTheIndexDialectOrTheOneChosen) {
  struct Case {
    TCreateDbfType type;
    const char* index;  // "" none; else "FILE KEY", created with the table
    const char* more;   // more info arguments
    const char* scheme;
  };
  const Case kCases[] = {
      {TCreateDbfType::DbaseIII, "", "", "clipper"},
      {TCreateDbfType::DbaseIII, "t.ntx ID", "--index t.ntx", "clipper"},
      {TCreateDbfType::DbaseIII, "t.cdx ID", "", "foxpro"},  // a structural CDX makes it FoxPro's
      {TCreateDbfType::FoxPro2, "", "", "foxpro"},
      {TCreateDbfType::FoxPro2, "t.cdx ID", "", "foxpro"},
      {TCreateDbfType::DbaseIV, "", "", "dbase4"},
      {TCreateDbfType::DbaseIV, "t.mdx ID", "", "dbase4"},
      {TCreateDbfType::DbaseIII, "", "--lock-scheme foxpro", "foxpro"},
      {TCreateDbfType::FoxPro2, "t.cdx ID", "--lock-scheme default", "default"},
      {TCreateDbfType::DbaseIV, "", "--lock-scheme=clipper", "clipper"},
      {TCreateDbfType::FoxPro2, "", "--lock-scheme dbase4", "dbase4"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.index) + " " + c.more + " type " + std::to_string(static_cast<int>(c.type)));
    TempDir dir;
    const std::string t = MakeTable(dir, c.type);
    // c.index holds "FILE KEY". For example, "t.ntx ID" splits at the space into the file t.ntx
    // and the key ID. An empty string creates no index.
    std::string index = c.index;
    if (!index.empty()) {
      const size_t space = index.find(' ');
      ASSERT_EQ(Cli("index " + t + " create --file " + index.substr(0, space) + " --tag ID --key " +
                    index.substr(space + 1))
                    .code,
                0);
    }
    // The NTX row passes --index in more because that file is opened only by name. The CDX and MDX
    // rows pass nothing, so their scheme comes from the index opened with the table.
    EXPECT_EQ(LockSchemeOf(t + " " + c.more), c.scheme);
  }
}

TEST(CliLockScheme, EveryCommandThatOpensATableTakesTheOptionAndRefusesABadValue) {
  TempDir dir;
  const std::string t = MakeTable(dir, TCreateDbfType::DbaseIII);
  WriteText(dir.File("in.jsonl"), "{\"ID\":1,\"WHO\":\"K\",\"NOTE\":\"x\"}\n");
  // These run in order on one table: append adds the record with ID 1 that update, delete, recall
  // and locate then act on, and pack runs last.
  const std::vector<std::string> kCommands = {
      "info " + t,
      "dump " + t,
      "append " + t + " --jsonl " + dir.File("in.jsonl"),
      "update " + t + " 1 WHO=L",
      "delete " + t + " 1",
      "recall " + t + " 1",
      "eval " + t + " ID",
      "locate " + t + " ID=1",
      "index " + t + " list",
      "check " + t,
      "reindex " + t,
      "pack " + t,
  };
  for (const std::string& command : kCommands) {
    // Each command runs first with a valid scheme and must exit 0. It then runs with an unknown
    // value, and with the option missing its value; both must be usage errors with exit code 2.
    EXPECT_EQ(Cli(command + " --lock-scheme clipper").code, 0) << command;
    EXPECT_EQ(Cli(command + " --lock-scheme unix").code, 2) << command;
    EXPECT_EQ(Cli(command + " --lock-scheme").code, 2) << command;
  }
  // create makes a table rather than opening one.
  EXPECT_EQ(Cli("create " + dir.File("n.dbf") + " --type dbase3 --lock-scheme clipper 'ID;N;4;0'").code, 2);
}

// Both programs append kEach records with memos at once: ours through the
// engine in this process, with the scheme it picks itself, the other one
// played by the stand-in process.
struct PeerCase {
  const char* dialect;  // the stand-in's, and the scheme ours must pick
  TCreateDbfType type;
  const char* indexFile;
  std::vector<std::string> tags;  // "--tag NAME --key EXPR" each
  bool namedIndex;                // NTX files are opened by name, not with the table
};

// gtest prints a parameter through this, so messages and test names show only the dialect.
void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.dialect; }

class PeerAppendTest : public ::testing::TestWithParam<PeerCase> {};

pid_t StartStandin(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>("xbase_standin")};
  // execv takes char* const[]. The const_cast only meets that type, and args must outlive the
  // call.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(XBASE_STANDIN, argv.data());
    _exit(127);
  }
  return pid;
}

TEST_P(PeerAppendTest, BothAppendAtOnceAndNothingIsOverwritten) {
  const PeerCase& c = GetParam();
  TempDir dir;
  const std::string t = MakeTable(dir, c.type);
  for (const std::string& tag : c.tags)
    ASSERT_EQ(Cli("index " + t + " create --file " + c.indexFile + " " + tag).code, 0);
  const std::string named = c.namedIndex ? std::string(" --index ") + c.indexFile : "";
  EXPECT_EQ(LockSchemeOf(t + named), c.dialect);

  const pid_t standin = StartStandin({"append", c.dialect, t, dir.File(c.indexFile), "P",
                                      std::to_string(kStandinFirstId), std::to_string(kEach)});
  ASSERT_GT(standin, 0);
  try {
    TxbFox ours(t, true, true);
    if (c.namedIndex) ours.OpenIndex(c.indexFile);
    // Waiting in short steps: a refused lock costs a millisecond, not the
    // default pause, so the two programs take turns often.
    for (int slot = 1; slot <= TxbHandler::kMaxIndexFiles; ++slot)
      if (TxbIndexFile* f = ours.IndexFile(slot)) f->SetLockRetries(5000, std::chrono::milliseconds(1));
    // The memo file gets the same short steps as the index files, since each append also writes a
    // memo block.
    ours.GetMemo()->SetLockRetry(5000, std::chrono::milliseconds(1));
    const int id = ours.FieldNumber("ID"), who = ours.FieldNumber("WHO"), note = ours.FieldNumber("NOTE");
    for (int n = 1; n <= kEach; ++n) {
      ours.BlankRecord();
      ours.SetNumber(id, n);
      ours.SetText(who, "K");
      ours.WriteMemo(note, test::StandinMemo("K", n));
      ours.AppendRecord();
    }
    ours.Flush();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "our appends: " << e.what();
  }
  int status = 0;
  waitpid(standin, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other program failed";
  EXPECT_EQ(Cli("check " + t + named).code, 0);

  // Reopened after both writers have ended, so the count must be exactly both totals: 4000 when
  // kEach is 2000.
  TxbFoxFile f(t, true, false);
  ASSERT_EQ(f.RecordCount(), 2 * kEach);
  const int id = f.FieldNumber("ID"), who = f.FieldNumber("WHO"), note = f.FieldNumber("NOTE");
  std::set<int> ids;
  std::set<uint32_t> blocks;
  int faults = 0;
  // Stops after five faults so one broken file cannot flood the output; the final size check then
  // fails as well.
  for (int32_t r = 1; r <= f.RecordCount() && faults < 5; ++r) {
    f.GotoRecord(r);
    const int n = static_cast<int>(f.GetNumber(id));
    const std::string writer(f.GetText(who));
    const bool oursRecord = n >= 1 && n <= kEach && writer == "K";
    const bool theirs = n >= kStandinFirstId && n < kStandinFirstId + kEach && writer == "P";
    std::string fault;
    // The checks run in order. ID and writer must fall in one program's range, and the ID must not
    // repeat. The memo block must not be shared with an earlier record, and the memo text must be
    // the one written for that writer and ID. Two records on one block means one program's memo
    // overwrote the other's.
    if (!oursRecord && !theirs)
      fault = "ID " + std::to_string(n) + " with writer '" + writer + "'";
    else if (!ids.insert(n).second)
      fault = "ID " + std::to_string(n) + " twice";
    else if (!blocks.insert(f.MemoBlock(note)).second)
      fault = "memo block used twice";
    else if (f.ReadMemo(note) != test::StandinMemo(writer, n))
      fault = "memo of another record: " + f.ReadMemo(note).substr(0, 40);
    if (!fault.empty()) {
      ADD_FAILURE() << "record " << r << ": " << fault;
      ++faults;
    }
  }
  // Together with the record count, 2 * kEach distinct IDs from the two ranges mean every append
  // landed exactly once.
  EXPECT_EQ(ids.size(), static_cast<size_t>(2 * kEach));
}

// The clipper case opens its NTX by name. The foxpro case keeps two tags in one CDX that opens
// with the table.
INSTANTIATE_TEST_SUITE_P(
    Dialects, PeerAppendTest,
    ::testing::Values(PeerCase{"clipper", TCreateDbfType::DbaseIII, "t.ntx", {"--tag ID --key ID"}, true},
                      PeerCase{"foxpro",
                               TCreateDbfType::FoxPro2,
                               "t.cdx",
                               {"--tag ID --key ID", "--tag WHO --key 'WHO+STR(ID,8)'"},
                               false}),
    [](const auto& info) { return std::string(info.param.dialect); });

// The stand-in holding a lock until the object goes away.
class HeldByStandin {
 public:
  HeldByStandin(const std::string& file, int64_t offset) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // Closing the child's copy of the stdin write end leaves the parent's toChild_ as the only
      // one, so closing toChild_ later gives the child end of file.
      close(in[1]);
      close(out[0]);
      execl(XBASE_STANDIN, "xbase_standin", "hold", file.c_str(), std::to_string(offset).c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    // The parent drops its copy of the stdout write end, so read returns end of file, rather than
    // blocking, when the child exits without writing.
    close(out[1]);
    toChild_ = in[1];
    char buffer[8] = {};
    held_ = read(out[0], buffer, 4) == 4 && std::string(buffer, 4) == "held";
    close(out[0]);
  }
  // Releasing here frees the lock and reaps the child even when an ASSERT returns early from the
  // test.
  ~HeldByStandin() { Release(); }
  bool held() const { return held_; }
  // Does nothing when no child was forked or it was already released. waitpid blocks until the
  // child has exited, and POSIX locks end with their process, so the record is free once this
  // returns.
  void Release() {
    if (pid_ <= 0) return;
    close(toChild_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  bool held_ = false;
};

TEST(CliPeerLocks, ARecordTheOtherProgramHoldsLockedStopsUpdate) {
  TempDir dir;
  const std::string t = MakeTable(dir, TCreateDbfType::DbaseIII);
  ASSERT_EQ(Cli("index " + t + " create --file t.ntx --tag ID --key ID").code, 0);
  WriteText(dir.File("in.jsonl"), "{\"ID\":1,\"WHO\":\"K\"}\n{\"ID\":2,\"WHO\":\"K\"}\n{\"ID\":3,\"WHO\":\"K\"}\n");
  ASSERT_EQ(Cli("append " + t + " --jsonl " + dir.File("in.jsonl") + " --index t.ntx").code, 0);
  // Byte copies of the table and index, taken before any update, to show that the refused update
  // wrote nothing to either file.
  const std::vector<uint8_t> table = test::ReadFileBytes(t), index = test::ReadFileBytes(dir.File("t.ntx"));
  // Uses KELMORA_CLI directly rather than Cli, because Cli drops stderr and the refusal message is
  // read through 2>&1 below.
  const std::string update = std::string(KELMORA_CLI) + " update " + t + " 2 WHO=Z --index t.ntx";

  HeldByStandin lock(t, 1000000000 + 2);  // the Clipper program's lock of record 2
  ASSERT_TRUE(lock.held());
  std::string out;
  // Exit code 1 is a failure at run time, as opposed to the 2 that the tests above expect for bad
  // arguments.
  EXPECT_EQ(test::RunCommand(update + " 2>&1", &out), 1);
  EXPECT_NE(out.find("Record is locked by another user"), std::string::npos) << out;
  EXPECT_EQ(test::ReadFileBytes(t), table);
  EXPECT_EQ(test::ReadFileBytes(dir.File("t.ntx")), index);
  // Other records stay free.
  EXPECT_EQ(test::RunCommand(std::string(KELMORA_CLI) + " update " + t + " 3 WHO=Y --index t.ntx"), 0);

  lock.Release();
  // With the holder gone, the same update of record 2 now succeeds, and check confirms that the
  // table and NTX still agree.
  EXPECT_EQ(test::RunCommand(update), 0);
  EXPECT_EQ(Cli("check " + t + " --index t.ntx").code, 0);
}

}  // namespace
}  // namespace kelmora
