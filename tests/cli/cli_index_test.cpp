// kelmora-cli and a table's index files: index list/create/delete, dump in
// a tag's order, seek, check, the maintenance commands, random edits with
// check clean after every batch, and two processes appending to one
// shared table with a production CDX and memos.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/json.h"
#include "engine/table/fox_file.h"
#include "engine/table/table_builder.h"
#include "tests/cli/cli_run.h"
#include "tests/cli/cli_tables.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using cli::JsonValue;
using cli::ParseJson;
using test::TempDir;

using test::Cli;
using test::Lines;
using test::Result;


// Collects the _recno of each dump line in output order, so a test can compare the order of
// records that dump visits under a tag or index file. Every line that Lines returns must be a JSON
// object carrying _recno.
std::vector<int> RecnosOf(const std::string& dump) {
  std::vector<int> out;
  for (const auto& line : Lines(dump)) out.push_back(static_cast<int>(ParseJson(line).Find("_recno")->number));
  return out;
}

// Writes the text byte for byte, with no newline translation, so JSONL fixtures reach the CLI
// exactly as written.
void WriteText(const std::string& path, const std::string& text) {
  test::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Every test gets its own TempDir, so the table, its memo file and any index files start fresh for
// each test.
class CliIndexTest : public ::testing::Test {
 protected:
  // NAME C(12), AMT N(8,2), NOTE M; family by type.
  std::string Table(TCreateDbfType type = TCreateDbfType::FoxPro2, const std::string& name = "t.dbf") {
    return test::BuildEmptyTable(dir_.File(name), type,
                                 {{"NAME", 'C', 12, 0}, {"AMT", 'N', 8, 2}, {"NOTE", 'M', 10, 0}});
  }
  // Rewrites in.jsonl on every call and appends it. The extra argument carries options such as "
  // --index n.ntx", so standalone index files are opened and kept up to date during the append.
  // The ASSERT ends only this helper, not the calling test.
  void Append(const std::string& path, const std::string& jsonl, const std::string& extra = "") {
    WriteText(dir_.File("in.jsonl"), jsonl);
    ASSERT_EQ(Cli("append " + path + " --jsonl " + dir_.File("in.jsonl") + extra).code, 0);
  }
  TempDir dir_;
};

TEST_F(CliIndexTest, ListCreateDeleteDumpAndSeek) {
  std::string t = Table();
  // Gives records 1 delta 4, 2 alpha -1, 3 Charlie 3 and 4 bravo 2, with record 4 marked deleted.
  // These numbers fix every expected order below.
  Append(t,
         "{\"NAME\":\"delta\",\"AMT\":4}\n{\"NAME\":\"alpha\",\"AMT\":-1}\n{\"NAME\":\"Charlie\",\"AMT\":3}\n"
         "{\"NAME\":\"bravo\",\"AMT\":2,\"_deleted\":true}\n");
  // The create command prints JSON describing the tag it made.
  Result r = Cli("index " + t + " create --file t.cdx --tag UNAME --key \"UPPER(NAME)\"");
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(ParseJson(r.out).Find("tag")->text, "UNAME");
  ASSERT_EQ(Cli("index " + t + " create --file t.cdx --tag POS --key AMT --for \"AMT > 0\" --descending").code, 0);
  ASSERT_EQ(Cli("index " + t + " create --file t.cdx --tag GEN --key NAME --collate general --unique").code, 0);
  // A tag name that already exists in the file is a failure (code 1), as is a key that does not
  // parse. An unknown collation name is a usage error (code 2).
  EXPECT_EQ(Cli("index " + t + " create --file t.cdx --tag UNAME --key NAME").code, 1);  // exists
  EXPECT_EQ(Cli("index " + t + " create --file t.cdx --tag BAD --key \"NAME +\"").code, 1);
  EXPECT_EQ(Cli("index " + t + " create --file t.cdx --tag X --key NAME --collate klingon").code, 2);

  JsonValue list = ParseJson(Cli("index " + t + " list").out);
  ASSERT_EQ(list.items.size(), 3u);
  const JsonValue* pos = nullptr;
  for (const auto& item : list.items)
    if (item.Find("tag")->text == "POS") pos = &item;
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(pos->Find("file")->text, "t.cdx");
  EXPECT_EQ(pos->Find("kind")->text, "CDX");
  EXPECT_EQ(pos->Find("key")->text, "AMT");
  EXPECT_EQ(pos->Find("for")->text, "AMT > 0");
  EXPECT_TRUE(pos->Find("descending")->boolean);
  EXPECT_FALSE(pos->Find("unique")->boolean);
  // The key type and length follow the AMT field, N(8,2): type N, length 8.
  EXPECT_EQ(pos->Find("key_type")->text, "N");
  EXPECT_EQ(pos->Find("key_length")->number, 8);
  // No --collate was given for POS, so the listing shows MACHINE.
  EXPECT_EQ(pos->Find("collation")->text, "MACHINE");

  // Upper-cased keys sort ALPHA(2), BRAVO(4), CHARLIE(3), DELTA(1). The deleted record 4 stays in
  // the order until --no-deleted drops it.
  EXPECT_EQ(RecnosOf(Cli("dump " + t + " --tag UNAME").out), (std::vector<int>{2, 4, 3, 1}));
  EXPECT_EQ(RecnosOf(Cli("dump " + t + " --tag UNAME --no-deleted").out), (std::vector<int>{2, 3, 1}));
  // Only AMT > 0 enters POS: 4(1), 3(3), 2(4), descending. The filter AMT < 4 then removes record
  // 1.
  EXPECT_EQ(RecnosOf(Cli("dump " + t + " --tag POS").out), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(RecnosOf(Cli("dump " + t + " --tag POS --filter \"AMT < 4\"").out), (std::vector<int>{3, 4}));
  EXPECT_EQ(Cli("dump " + t + " --tag NOSUCH").code, 1);

  // The NTX key is AMT ascending: -1(2), 2(4), 3(3), 4(1). This matches the UNAME order by
  // coincidence.
  ASSERT_EQ(Cli("index " + t + " create --file amt.ntx --key AMT").code, 0);
  EXPECT_EQ(RecnosOf(Cli("dump " + t + " --index amt.ntx").out), (std::vector<int>{2, 4, 3, 1}));

  auto seek = [&](const std::string& args) { return ParseJson(Cli("seek " + t + " " + args).out); };
  JsonValue s = seek("--tag UNAME CHARLIE");
  EXPECT_TRUE(s.Find("found")->boolean);
  EXPECT_EQ(s.Find("recno")->number, 3);
  // By default "CH" matches the prefix of CHARLIE. --exact then requires the whole key.
  s = seek("--tag UNAME CH");
  EXPECT_TRUE(s.Find("found")->boolean);
  EXPECT_FALSE(seek("--tag UNAME --exact CH").Find("found")->boolean);
  // CANDY has no key. With --soft the result is not found, yet it stops on the next higher key,
  // CHARLIE, record 3.
  s = seek("--tag UNAME --soft CANDY");
  EXPECT_FALSE(s.Find("found")->boolean);
  EXPECT_EQ(s.Find("recno")->number, 3);
  s = seek("--tag AMT --index amt.ntx 3");
  EXPECT_TRUE(s.Find("found")->boolean);
  EXPECT_EQ(s.Find("recno")->number, 3);

  ASSERT_EQ(Cli("check " + t + " --index amt.ntx").code, 0);
  ASSERT_EQ(Cli("index " + t + " delete --file t.cdx --tag GEN").code, 0);
  // Two tags remain, UNAME and POS. amt.ntx still exists but is not counted, because list without
  // --index shows only the production file's tags.
  EXPECT_EQ(ParseJson(Cli("index " + t + " list").out).items.size(), 2u);
  // Deleting a tag that is already gone fails with 1.
  EXPECT_EQ(Cli("index " + t + " delete --file t.cdx --tag GEN").code, 1);
  ASSERT_EQ(Cli("index " + t + " delete --file amt.ntx").code, 0);
  // Deleting a standalone file by its name removes the file from disk.
  EXPECT_FALSE(test::RunCommand("test -e " + dir_.File("amt.ntx")) == 0);
}

TEST_F(CliIndexTest, CheckFindsAnIndexLeftBehind) {
  std::string t = Table();
  Append(t, "{\"NAME\":\"one\",\"AMT\":1}\n{\"NAME\":\"two\",\"AMT\":2}\n{\"NAME\":\"three\",\"AMT\":3}\n");
  ASSERT_EQ(Cli("index " + t + " create --file t.cdx --tag NAME --key NAME").code, 0);
  ASSERT_EQ(Cli("check " + t).code, 0);
  // A record changed behind the engine's back.
  {
    TxbFoxFile f(t, false, true);
    f.GotoRecord(2);
    f.SetTextByName("NAME", "zzz");
    f.WriteRecord(2);
  }
  Result r = Cli("check " + t);
  EXPECT_EQ(r.code, 1);
  // The first output line reports ok false and a non-empty list of differences between the index
  // and the records.
  JsonValue line = ParseJson(Lines(r.out).at(0));
  EXPECT_FALSE(line.Find("ok")->boolean);
  ASSERT_NE(line.Find("differences"), nullptr);
  EXPECT_FALSE(line.Find("differences")->items.empty());
  // reindex rebuilds the tag from the records, so check is clean again.
  ASSERT_EQ(Cli("reindex " + t).code, 0);
  EXPECT_EQ(Cli("check " + t).code, 0);
}

// Other programs write keys such as UPPER( FIELD->NAME ) or with the
// table's alias; such tags used to open read-only, their keys unparsed.
TEST_F(CliIndexTest, KeysWithAliasPrefixesAreMaintained) {
  const struct {
    TCreateDbfType type;
    const char* create;
    const char* order;  // dump option for the tag's order
    const char* open;   // index option for writes
  } kCases[] = {
      {TCreateDbfType::FoxPro2, "--file t.cdx --tag UN --key \"UPPER( FIELD->NAME )\"", " --tag UN", ""},
      {TCreateDbfType::DbaseIII, "--file n.ntx --key \"UPPER(t->NAME)\"", " --index n.ntx", " --index n.ntx"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.create);
    const std::string t = Table(c.type);  // a new table in place of the last case's
    // smith becomes record 1 and Adams record 2. The index is built over these two; the later
    // writes must then maintain it through the alias-prefixed key.
    Append(t, "{\"NAME\":\"smith\"}\n{\"NAME\":\"Adams\"}\n");
    ASSERT_EQ(Cli("index " + t + " create " + c.create).code, 0);
    Append(t, "{\"NAME\":\"brown\"}\n{\"NAME\":\"Zorn\"}\n", c.open);
    // Moving record 1 from SMITH to ABLE makes it sort first. That order shows only if the update
    // re-evaluated the prefixed key.
    ASSERT_EQ(Cli("update " + t + " 1 NAME=able" + c.open).code, 0);
    EXPECT_EQ(Cli("check " + t + c.open).code, 0);
    Result r = Cli("dump " + t + c.order);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(RecnosOf(r.out), (std::vector<int>{1, 2, 3, 4}));  // ABLE ADAMS BROWN ZORN
  }
}

TEST_F(CliIndexTest, MaintenanceCommands) {
  std::string t = Table();
  Append(t,
         "{\"NAME\":\"a\",\"AMT\":1,\"NOTE\":\"note a\"}\n{\"NAME\":\"b\",\"AMT\":2,\"NOTE\":\"note b\"}\n"
         "{\"NAME\":\"c\",\"AMT\":3,\"NOTE\":\"note c\"}\n");
  ASSERT_EQ(Cli("index " + t + " create --file t.cdx --tag NAME --key NAME --descending").code, 0);
  // Record 2 is deleted and then packed away, so c becomes record 2. The NOTE checks show its memo
  // moved with it.
  ASSERT_EQ(Cli("delete " + t + " 2").code, 0);
  ASSERT_EQ(Cli("pack " + t).code, 0);
  // The descending NAME tag yields c before a.
  std::vector<std::string> rows = Lines(Cli("dump " + t + " --tag NAME").out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(ParseJson(rows[0]).Find("NOTE")->text, "note c");
  EXPECT_EQ(ParseJson(rows[1]).Find("NOTE")->text, "note a");
  EXPECT_TRUE(ParseJson(Cli("index " + t + " list").out).items[0].Find("descending")->boolean);
  EXPECT_EQ(Cli("check " + t).code, 0);

  ASSERT_EQ(Cli("passwd " + t + " --new pw").code, 0);
  // Once a password is set, a dump without it fails with 1.
  EXPECT_EQ(Cli("dump " + t).code, 1);
  EXPECT_EQ(Lines(Cli("dump " + t + " --password pw --tag NAME").out).size(), 2u);
  // An empty new password clears it. The later commands run without --password.
  ASSERT_EQ(Cli("passwd " + t + " --password pw --new \"\"").code, 0);

  // rename carries the CDX and FPT along under the new base name, u.
  ASSERT_EQ(Cli("rename " + t + " u.dbf").code, 0);
  std::string u = dir_.File("u.dbf");
  EXPECT_EQ(test::RunCommand("test -e " + dir_.File("u.cdx") + " && test -e " + dir_.File("u.fpt")), 0);
  EXPECT_EQ(Cli("check " + u).code, 0);
  ASSERT_EQ(Cli("zap " + u).code, 0);
  EXPECT_TRUE(Cli("dump " + u).out.empty());
  // zap removes every record but keeps the tag definition.
  EXPECT_EQ(ParseJson(Cli("index " + u + " list").out).items.size(), 1u);
}

// Random appends, updates, deletes and recalls through the command line;
// every index file stays equal to a fresh build after each batch.
TEST_F(CliIndexTest, RandomEditsKeepCheckCleanInEveryFormat) {
  struct Case {
    const char* name;
    TCreateDbfType type;
    std::vector<std::string> creates;
    std::string indexOption;
  } cases[] = {
      {"cdx", TCreateDbfType::FoxPro2,
       {"--file c.cdx --tag N --key \"UPPER(NAME)\"", "--file c.cdx --tag A --key AMT --descending --for \"AMT > 0\"",
        "--file c.cdx --tag G --key NAME --collate general"},
       ""},
      {"idx", TCreateDbfType::FoxPro2, {"--file n.idx --key NAME", "--file a.idx --key AMT --for \"AMT < 5\""},
       " --index n.idx,a.idx"},
      {"mdx", TCreateDbfType::DbaseIV, {"--file m.mdx --tag N --key NAME", "--file m.mdx --tag A --key AMT --descending"},
       ""},
      {"ndx", TCreateDbfType::DbaseIII, {"--file n.ndx --key NAME", "--file a.ndx --key AMT"}, " --index n.ndx,a.ndx"},
      {"ntx", TCreateDbfType::DbaseIII, {"--file n.ntx --key NAME", "--file a.ntx --key AMT --descending"},
       " --index n.ntx,a.ntx"},
  };
  // The fixed seed gives the same edits on every run. The generator is shared across cases, so
  // each format sees different data.
  std::mt19937 rng(42);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string t = Table(c.type, std::string(c.name) + ".dbf");
    std::string seed;
    // Thirty records with names n0..n39, so duplicate keys are likely, and AMT in -10..9, so both
    // sides of the FOR conditions occur.
    for (int i = 0; i < 30; ++i)
      seed += "{\"NAME\":\"n" + std::to_string(rng() % 40) + "\",\"AMT\":" + std::to_string(int(rng() % 20) - 10) +
              "}\n";
    Append(t, seed);
    // The indexes are created after seeding, so each one is first built over existing records and
    // afterwards only maintained.
    for (const auto& create : c.creates) ASSERT_EQ(Cli("index " + t + " create " + create).code, 0) << create;
    // count tracks the number of records, so the random record number r stays in 1..count. Only
    // appends raise it; delete and recall leave it unchanged.
    int count = 30;
    for (int batch = 0; batch < 3; ++batch) {
      for (int i = 0; i < 6; ++i) {
        int r = 1 + static_cast<int>(rng() % static_cast<unsigned>(count));
        switch (rng() % 4) {
          case 0:
            // Appended AMT values are 0..8. They fall on both sides of AMT > 0 and AMT < 5.
            Append(t, "{\"NAME\":\"m" + std::to_string(rng() % 40) + "\",\"AMT\":" + std::to_string(rng() % 9) + "}\n",
                   c.indexOption);
            ++count;
            break;
          case 1:
            ASSERT_EQ(Cli("update " + t + " " + std::to_string(r) + " NAME=u" + std::to_string(rng() % 40) +
                          " AMT=" + std::to_string(int(rng() % 20) - 10) + c.indexOption)
                          .code,
                      0);
            break;
          case 2: ASSERT_EQ(Cli("delete " + t + " " + std::to_string(r) + c.indexOption).code, 0); break;
          default: ASSERT_EQ(Cli("recall " + t + " " + std::to_string(r) + c.indexOption).code, 0); break;
        }
      }
      // Check runs after each batch of six edits with the same index option, so standalone files
      // are compared too. The output is shown on failure.
      Result r = Cli("check " + t + c.indexOption);
      EXPECT_EQ(r.code, 0) << "batch " << batch << "\n" << r.out;
    }
  }
}

// Evidence: two writers on one shared table with a production CDX and a
// memo field. Every record arrives once, the index matches the records,
// and no memo block is shared by two records.
TEST_F(CliIndexTest, TwoProcessesAppendingToOneSharedTable) {
  std::string t = Table();
  ASSERT_EQ(Cli("index " + t + " create --file t.cdx --tag NAME --key NAME").code, 0);
  ASSERT_EQ(Cli("index " + t + " create --file t.cdx --tag AMT --key AMT").code, 0);
  // With 10000 records per writer the two appends overlap in time, which exercises record, index
  // and memo locking.
  const int kEach = 10000;
  for (const char* who : {"a", "b"}) {
    std::string text;
    // Names a0..a9999 and b0..b9999 are unique across both writers, while i % 997 repeats AMT
    // keys. Each memo holds its own name, so a memo attached to the wrong record can be detected.
    for (int i = 0; i < kEach; ++i)
      text += "{\"NAME\":\"" + std::string(who) + std::to_string(i) + "\",\"AMT\":" + std::to_string(i % 997) +
              ",\"NOTE\":\"memo " + who + std::to_string(i) + "\"}\n";
    WriteText(dir_.File(std::string(who) + ".jsonl"), text);
  }
  std::string cli = KELMORA_CLI;
  // The shell starts both appends in the background, waits for each job and exits with the sum of
  // their codes. A failure in either writer therefore makes rc non-zero.
  int rc = test::RunCommand("(" + cli + " append " + t + " --jsonl " + dir_.File("a.jsonl") + " & " + cli +
                            " append " + t + " --jsonl " + dir_.File("b.jsonl") +
                            " & wait %1; a=$?; wait %2; b=$?; exit $((a + b)))");
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(Cli("check " + t).code, 0);
  TxbFoxFile f(t, true, false);
  // Exactly 20000 records means no append was lost or written twice.
  ASSERT_EQ(f.RecordCount(), 2 * kEach);
  std::set<uint32_t> blocks;
  std::set<std::string> names;
  const int note = f.FieldNumber("NOTE");
  for (int32_t r = 1; r <= f.RecordCount(); ++r) {
    f.GotoRecord(r);
    std::string name(f.GetTextByName("NAME"));
    // Strips the blank padding of the C(12) field, so the name matches the text that was appended.
    name.erase(name.find_last_not_of(' ') + 1);
    names.insert(name);
    // A duplicate memo block number makes insert return false.
    EXPECT_TRUE(blocks.insert(f.MemoBlock(note)).second) << "block of record " << r << " used twice";
    ASSERT_EQ(f.ReadMemo(note), "memo " + name) << "record " << r;
  }
  // With the count already equal to 20000, 20000 distinct names means each writer's every record
  // arrived once.
  EXPECT_EQ(names.size(), static_cast<size_t>(2 * kEach));
}

}  // namespace
}  // namespace kelmora

namespace kelmora {
namespace {

// dBase IV and FoxPro write tables without memo as version 3; a compound
// index named after such a table used to stay unflagged, so it was not
// opened with the table.
TEST(CliIndexProduction, VersionThreeTablesFlagTheirProductionIndex) {
  test::TempDir dir;
  for (const char* ext : {"mdx", "cdx"}) {
    SCOPED_TRACE(ext);
    std::string t = dir.File(std::string("v3") + ext + ".dbf");
    // A single character field and no memo gives the table the version-3 header described above.
    ASSERT_EQ(test::Cli("create " + t + " --type " + (ext[0] == 'm' ? "dbase4" : "foxpro2") + " 'NAME;C;10;0'").code, 0);
    // The index file gets the table's own base name, v3mdx or v3cdx, so it must be recognised as
    // the production index.
    ASSERT_EQ(test::Cli("index " + t + " create --file " + dir.File(std::string("v3") + ext + "." + ext) +
                        " --tag NAME --key NAME")
                  .code,
              0);
    // list is run without --index. The one tag appears only if the file was opened with the table
    // as its production index.
    auto list = cli::ParseJson(test::Cli("index " + t + " list").out);
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].Find("tag")->text, "NAME");
  }
}

}  // namespace
}  // namespace kelmora

namespace kelmora {
namespace {

// index create --file names a standalone file beside any table (NDX for
// dBase IV, IDX for Visual FoxPro, NTX for all); no file, or the table's
// own name, is the production index. --index finds a file by a name
// without extension in any case.
TEST(CliIndexFiles, StandaloneFilesProductionAndNamesWithoutExtension) {
  struct Case {
    const char* type;
    const char* create;  // options after "create"
    const char* file;    // made, or null when refused
    const char* kind;
    const char* index;   // --index for dump, "" for the production index
  } cases[] = {
      {"dbase4", "--file x.ndx --key NAME", "x.ndx", "NDX", "X"},
      {"dbase4", "--file x.ntx --key NAME", "x.ntx", "NTX", "x"},
      {"dbase4", "--file amt --key AMT", "amt.ndx", "NDX", "AMT"},
      {"dbase4", "--tag P --key NAME", "t.mdx", "MDX", ""},
      {"vfp3", "--file x.idx --key NAME", "x.idx", "IDX", "x"},
      {"vfp3", "--file x.ntx --key NAME", "x.ntx", "NTX", "X"},
      {"vfp3", "--file t --tag P --key NAME", "t.cdx", "CDX", ""},
      {"vfp3", "--file x.ndx --key NAME", nullptr, "", ""},
      {"foxpro2", "--file x.ntx --key NAME", "x.ntx", "NTX", "x"},
      {"foxpro2", "--file amt --key AMT", "amt.idx", "IDX", "Amt"},
      {"dbase3", "--file x.ntx --key NAME", "x.ntx", "NTX", "x"},
      {"dbase3", "--file amt --key AMT", "amt.ndx", "NDX", "amt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.create);
    // Each case gets a new directory, so a file made by one case cannot satisfy the checks of
    // another.
    test::TempDir dir;
    std::string t = dir.File("t.dbf");
    ASSERT_EQ(Cli("create " + t + " --type " + c.type + " 'NAME;C;10;0' 'AMT;N;6;1' 'NOTE;M;10;0'").code, 0);
    WriteText(dir.File("in.jsonl"), "{\"NAME\":\"b\",\"AMT\":3}\n{\"NAME\":\"c\",\"AMT\":1}\n{\"NAME\":\"a\",\"AMT\":2}\n");
    ASSERT_EQ(Cli("append " + t + " --jsonl " + dir.File("in.jsonl")).code, 0);
    Result r = Cli("index " + t + " create " + c.create);
    // A null file marks a refused case, here an NDX for a Visual FoxPro table, which fails with 1.
    if (!c.file) {
      EXPECT_EQ(r.code, 1);
      continue;
    }
    ASSERT_EQ(r.code, 0);
    JsonValue made = ParseJson(r.out);
    EXPECT_EQ(made.Find("file")->text, c.file);
    EXPECT_EQ(made.Find("kind")->text, c.kind);
    EXPECT_EQ(test::RunCommand("test -f " + dir.File(c.file)), 0);
    // The production file comes only when it is asked for.
    for (const char* production : {"t.mdx", "t.cdx"}) {
      if (std::string(production) == c.file) continue;
      EXPECT_NE(test::RunCommand("test -e " + dir.File(production)), 0) << production;
    }
    // An empty index means the production file, which is ordered by its tag P.
    std::string order = *c.index ? std::string(" --index ") + c.index : " --tag P";
    // AMT 3, 1, 2 sorts as records 2, 3, 1. NAME b, c, a sorts as 3, 1, 2. Every AMT case has
    // "AMT" in its create options.
    std::vector<int> want = std::string(c.create).find("AMT") != std::string::npos ? std::vector<int>{2, 3, 1}
                                                                                   : std::vector<int>{3, 1, 2};
    EXPECT_EQ(RecnosOf(Cli("dump " + t + order).out), want);
    // Appends through the file keep it in step.
    WriteText(dir.File("more.jsonl"), "{\"NAME\":\"aa\",\"AMT\":0}\n");
    // Standalone files must be named for the append to keep them up to date. The production file
    // opens by itself.
    ASSERT_EQ(Cli("append " + t + " --jsonl " + dir.File("more.jsonl") + (*c.index ? order : "")).code, 0);
    EXPECT_EQ(Cli("check " + t + (*c.index ? order : "")).code, 0);
  }
}

}  // namespace
}  // namespace kelmora
