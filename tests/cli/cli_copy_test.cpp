// kelmora-cli copy: new tables of every family that the outside readers
// (python3-dbfread, Perl's XBase) read value for value, with memos, a
// filter, a tag's order and a chosen list of fields; and its refusals.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::Cli;
using test::TempDir;

// Every record of a table as "v|v|...", one line each: dbfread's view.
// Nulls and empty memos are empty, Booleans T/F, dates ISO. dbfread takes a
// dBase IV memo block's length as the text's alone (dBase IV counts its 8
// header bytes too), so it returns the zeros that pad the block: dropped.
constexpr const char* kDbfreadDump = R"(import sys, dbfread
def fmt(v):
    if isinstance(v, str): v = v.rstrip('\0')
    if v is None or v == '': return ''
    if isinstance(v, bool): return 'T' if v else 'F'
    if hasattr(v, 'isoformat'): return v.isoformat()
    return str(v)
t = dbfread.DBF(sys.argv[1], load=True)
print(','.join('%s:%s' % (f.name, f.type) for f in t.fields))
for r in t.records: print('|'.join(fmt(v) for v in r.values()))
)";

// The same through Perl's XBase: the names, then the records.
constexpr const char* kPerlDump = R"(use XBase;
my $t = XBase->new($ARGV[0]) or die XBase->errstr;
my @names = $t->field_names;
print join(',', @names), "\n";
for my $i (0 .. $t->last_record) {
  my ($deleted, @v) = $t->get_record($i);
  print join('|', map { defined $_ ? $_ : '' } @v), "\n";
}
)";

// The source's records (ID N(4), NAME C(12), AMT N(8,2), BORN D, OK L, NOTE M).
constexpr const char* kRows = R"({"ID":1,"NAME":"  lead","AMT":0,"BORN":"2024-01-02","OK":true,"NOTE":"first memo"}
{"ID":2,"NAME":"bob","AMT":-12.5,"BORN":null,"OK":false,"NOTE":null}
{"ID":3,"NAME":"anna","AMT":3.25,"BORN":"1999-12-31","OK":true,"NOTE":"third"}
)";

class CliCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.File("dump.py")) << kDbfreadDump;
    std::ofstream(dir_.File("dump.pl")) << kPerlDump;
    std::ofstream(dir_.File("rows.jsonl")) << kRows;
    src_ = dir_.File("src.dbf");
    ASSERT_EQ(
        Cli("create " + src_ + " --type foxpro2 'ID;N;4;0' 'NAME;C;12;0' 'AMT;N;8;2' 'BORN;D' 'OK;L' 'NOTE;M'").code,
        0);
    ASSERT_EQ(Cli("append " + src_ + " --jsonl " + dir_.File("rows.jsonl")).code, 0);
    ASSERT_EQ(Cli("index " + src_ + " create --tag NAME --key NAME").code, 0);
  }
  // The table as a peer reads it: dbfread ("py") or Perl XBase ("pl");
  // nullopt (skip) when the peer is missing.
  std::optional<std::vector<std::string>> Peer(const std::string& peer, const std::string& table) {
    const bool py = peer == "py";
    if (py ? !test::PythonHas("dbfread") : test::RunCommand("perl -MXBase -e 1 >/dev/null 2>&1") != 0)
      return std::nullopt;
    std::string out;
    const std::string cmd =
        (py ? "/usr/bin/python3 " + dir_.File("dump.py") : "perl " + dir_.File("dump.pl")) + " " + table + " 2>&1";
    EXPECT_EQ(test::RunCommand(cmd, &out), 0) << out;
    return test::Lines(out);
  }
  std::string Copy(const std::string& name, const std::string& options) {
    const std::string dest = dir_.File(name);
    test::Result r = Cli("copy " + src_ + " " + dest + " " + options);
    EXPECT_EQ(r.code, 0) << options;
    EXPECT_EQ(r.out, dest + "\n");
    return dest;
  }

  TempDir dir_;
  std::string src_;
};

TEST_F(CliCopyTest, EveryFamilyReadByThePeers) {
  const char* types[] = {"dbase3", "dbase4", "foxpro2", "vfp3"};
  const uint8_t versions[] = {0x83, 0x8B, 0xF5, 0x30};
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(types[i]);
    const std::string dest = Copy(std::string("out_") + types[i] + ".dbf", std::string("--type ") + types[i]);
    EXPECT_EQ(test::ReadFileBytes(dest)[0], versions[i]);
    if (auto rows = Peer("py", dest)) {
      any = true;
      EXPECT_EQ(*rows, (std::vector<std::string>{"ID:N,NAME:C,AMT:N,BORN:D,OK:L,NOTE:M",
                                                 "1|  lead|0.0|2024-01-02|T|first memo", "2|bob|-12.5||F|",
                                                 "3|anna|3.25|1999-12-31|T|third"}));
    }
    if (auto rows = Peer("pl", dest)) {
      any = true;
      EXPECT_EQ(*rows, (std::vector<std::string>{"ID,NAME,AMT,BORN,OK,NOTE", "1|  lead|0|20240102|1|first memo",
                                                 "2|bob|-12.5||0|", "3|anna|3.25|19991231|1|third"}));
    }
  }
  // Without --type the copy is of the source's own family.
  EXPECT_EQ(test::ReadFileBytes(Copy("same.dbf", ""))[0], 0xF5);
  if (!any) GTEST_SKIP() << "neither python3-dbfread nor libdbd-xbase-perl is installed";
}

TEST_F(CliCopyTest, FilterTagAndFields) {
  const std::string filtered = Copy("filtered.dbf", "--filter 'OK .AND. AMT >= 0' --type dbase3");
  const std::string ordered = Copy("ordered.dbf", "--tag NAME --type vfp3");
  const std::string some = Copy("some.dbf", "--fields NOTE,ID --type dbase4");
  bool any = false;
  for (const char* peer : {"py", "pl"}) {
    SCOPED_TRACE(peer);
    const bool py = std::string(peer) == "py";
    auto f = Peer(peer, filtered);
    if (!f) continue;
    any = true;
    ASSERT_EQ(f->size(), 3u);
    EXPECT_EQ((*f)[1].substr(0, 2), "1|");
    EXPECT_EQ((*f)[2].substr(0, 2), "3|");
    auto o = Peer(peer, ordered);
    ASSERT_EQ(o->size(), 4u);
    EXPECT_EQ((*o)[1].substr(0, 2), "1|");  // "  lead" sorts before the letters
    EXPECT_EQ((*o)[2].substr(0, 2), "3|");
    EXPECT_EQ((*o)[3].substr(0, 2), "2|");
    auto s = Peer(peer, some);
    EXPECT_EQ(*s, (std::vector<std::string>{py ? "NOTE:M,ID:N" : "NOTE,ID", "first memo|1", "|2", "third|3"}));
  }
  if (!any) GTEST_SKIP() << "neither python3-dbfread nor libdbd-xbase-perl is installed";
}

TEST_F(CliCopyTest, DeletedRecordsStayBehind) {
  ASSERT_EQ(Cli("delete " + src_ + " 2").code, 0);
  const std::string dest = Copy("live.dbf", "");
  test::Result r = Cli("dump " + dest + " --format csv");
  ASSERT_EQ(r.code, 0);
  const std::vector<std::string> lines = test::Lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(0, 2), "1,");
  EXPECT_EQ(lines[2].substr(0, 2), "3,");
}

// A Visual FoxPro source with integer, date-time and currency fields goes
// through the mapping by class: into dBase III as numbers and a date.
TEST_F(CliCopyTest, VfpTypesThroughTheMapping) {
  const std::string vfp = dir_.File("vfp.dbf");
  std::ofstream(dir_.File("vfp.jsonl")) << R"({"ID":42,"WHEN":"2023-01-31T10:20:30.000","PRICE":1.5,"NAME":" x"})"
                                        << "\n";
  ASSERT_EQ(Cli("create " + vfp + " --type vfp3 'ID;I' 'WHEN;T' 'PRICE;Y' 'NAME;C;6;0'").code, 0);
  ASSERT_EQ(Cli("append " + vfp + " --jsonl " + dir_.File("vfp.jsonl")).code, 0);
  test::Result r = Cli("copy " + vfp + " " + dir_.File("down.dbf") + " --type dbase3");
  ASSERT_EQ(r.code, 0);
  r = Cli("copy " + vfp + " " + dir_.File("same.dbf"));
  ASSERT_EQ(r.code, 0);
  auto down = Peer("py", dir_.File("down.dbf"));
  if (!down) GTEST_SKIP() << "python3-dbfread is not installed";
  EXPECT_EQ(*down, (std::vector<std::string>{"ID:N,WHEN:D,PRICE:N,NAME:C", "42|2023-01-31|1.5| x"}));
  EXPECT_EQ(*Peer("py", dir_.File("same.dbf")),
            (std::vector<std::string>{"ID:N,WHEN:T,PRICE:N,NAME:C", "42|2023-01-31T10:20:30|1.5| x"}));
}

TEST_F(CliCopyTest, Refusals) {
  struct Case {
    std::string args;
    int code;
    std::string message;  // the start of the error output
  } cases[] = {
      {"copy " + src_, 2, "kelmora-cli copy: SRC and DEST expected"},
      {"copy " + src_ + " " + dir_.File("x.dbf") + " --type dbase5", 2, "kelmora-cli copy: --type must be"},
      {"copy " + dir_.File("none.dbf") + " " + dir_.File("x.dbf"), 1, "Cannot find file"},
      {"copy " + src_ + " " + dir_.File("x.dbf") + " --fields ID,NOPE", 1,
       "Error Copying to DBF:\nField 'NOPE' not found"},
      {"copy " + src_ + " " + dir_.File("x.dbf") + " --tag NOPE", 1, ""},
      {"copy " + src_ + " " + src_ + " --force", 2, "kelmora-cli copy: DEST is the source table"},
      {"copy " + src_ + " " + dir_.File("SRC.DBF") + " --force", 2, "kelmora-cli copy: DEST is the source table"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(test::RunCommand(std::string(KELMORA_CLI) + " " + c.args + " 2>&1 >/dev/null", &out), c.code) << c.args;
    EXPECT_EQ(out.rfind(c.message, 0), 0u) << c.args << ": " << out;
  }
  // --force replaces an existing table.
  const std::string dest = Copy("twice.dbf", "");
  std::string out;
  EXPECT_EQ(test::RunCommand(std::string(KELMORA_CLI) + " copy " + src_ + " " + dest + " 2>&1", &out), 1);
  EXPECT_EQ(out, dest + " already exists; give --force to replace the table with its memo and index files\n");
  EXPECT_EQ(Cli("copy " + src_ + " " + dest + " --force --fields ID").code, 0);
}

}  // namespace
}  // namespace kelmora
