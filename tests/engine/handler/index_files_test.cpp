// A table's index files in every format: tags created through the handler,
// random edits checked against a fresh build after every batch, and the
// maintenance operations (pack, reindex, zap, rename, password change)
// keeping every tag as it was defined. Also the read-only guard for tags
// this engine cannot parse, interruption of pack and reindex, the shared
// table rules and opening errors.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/handler/fox.h"
#include "engine/handler/index_files.h"
#include "engine/table/dbf_version.h"
#include "engine/table/table_builder.h"
#include "engine/values/text_helpers.h"
#include "indexes/cdx_file.h"
#include "indexes/index_file.h"
#include "indexes/index_tag.h"
#include "tests/engine/handler/table_fixtures.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

struct TagSpec {
  std::string file, tag, key, forExpr;
  bool unique = false, descending = false;
  int collation = 1;
};

struct FormatCase {
  const char* name;
  TCreateDbfType type;
  std::vector<TagSpec> tags;
  bool production;  // the index is opened with the table
};

std::vector<FormatCase> Formats() {
  return {
      {"CDX",
       TCreateDbfType::FoxPro2,
       {{"t.cdx", "UNAME", "UPPER(NAME)", ""},
        {"t.cdx", "AMTD", "AMT", "", false, true},
        {"t.cdx", "DAYF", "DAY", "AMT > 0"},
        {"t.cdx", "UNQ", "LEFT(NAME,3)", "", true},
        {"t.cdx", "GEN", "NAME", "", false, false, 2}},
       true},
      {"IDX",
       TCreateDbfType::FoxPro2,
       {{"name.idx", "", "UPPER(NAME)", ""}, {"amt.idx", "", "AMT", "AMT > 0", false, true}, {"day.idx", "", "DAY", ""}},
       false},
      {"MDX",
       TCreateDbfType::DbaseIV,
       {{"t.mdx", "UNAME", "UPPER(NAME)", ""},
        {"t.mdx", "AMTD", "AMT", "", false, true},
        {"t.mdx", "DAYF", "DAY", "AMT > 0"},
        {"t.mdx", "UNQ", "LEFT(NAME,3)", "", true}},
       true},
      {"NDX",
       TCreateDbfType::DbaseIII,
       {{"name.ndx", "", "UPPER(NAME)", ""}, {"amt.ndx", "", "AMT", ""}, {"day.ndx", "", "DAY", ""}},
       false},
      {"NTX",
       TCreateDbfType::DbaseIII,
       {{"name.ntx", "", "UPPER(NAME)", ""}, {"amt.ntx", "", "AMT", "AMT > 0", false, true}, {"day.ntx", "", "DAY", ""}},
       false},
  };
}

class IndexFormats : public ::testing::TestWithParam<FormatCase> {
 protected:
  std::unique_ptr<TxbFox> Open(const std::string& path) {
    auto t = std::make_unique<TxbFox>(path, false, true);
    if (!GetParam().production)
      for (const auto& s : GetParam().tags) t->OpenIndex(s.file);
    return t;
  }
  TempDir dir_;
};

TEST_P(IndexFormats, EditsMaintenanceAndReopenKeepEveryTag) {
  const FormatCase& fc = GetParam();
  std::string path = BuildTable(dir_, fc.type);
  Editor editor(1234);
  std::vector<TxbTagDefinition> defs;
  {
    auto t = std::make_unique<TxbFox>(path, false, true);
    for (int i = 0; i < 60; ++i) editor.Append(*t);
    for (const auto& s : fc.tags)
      t->CreateIndex(s.file, s.tag, s.collation, s.descending ? 1 : 0, !s.unique, s.forExpr, s.key);
    defs = Definitions(*t);
    ASSERT_EQ(defs.size(), fc.tags.size());
    ExpectAllTagsClean(*t, "after create");
    for (int batch = 0; batch < 4; ++batch) {
      for (int i = 0; i < 60; ++i) editor.RandomEdit(*t);
      ExpectAllTagsClean(*t, "batch " + std::to_string(batch));
    }
  }
  auto t = Open(path);
  ExpectSameDefinitions(defs, Definitions(*t), "reopened");
  ExpectAllTagsClean(*t, "reopened");

  int32_t live = 0;
  for (int32_t r = 1; r <= t->RecordCount(); ++r) {
    t->GotoRecord(r);
    live += t->IsDeleted() ? 0 : 1;
  }
  ASSERT_LT(live, t->RecordCount()) << "the edits deleted nothing";
  t->Pack();
  EXPECT_EQ(t->RecordCount(), live);
  ExpectSameDefinitions(defs, Definitions(*t), "packed");
  ExpectAllTagsClean(*t, "packed");
  ExpectMemosMatchNames(*t);

  t->Reindex();
  ExpectSameDefinitions(defs, Definitions(*t), "reindexed");
  ExpectAllTagsClean(*t, "reindexed");

  ASSERT_TRUE(t->Rename(dir_.File("u.dbf")));
  EXPECT_TRUE(Exists(dir_.File("u.dbf")));
  EXPECT_FALSE(Exists(dir_.File("t.dbf")));
  for (const auto& s : fc.tags) {
    bool followsTable = s.file.substr(0, 2) == "t.";
    std::string moved = followsTable ? "u" + s.file.substr(1) : s.file;
    EXPECT_TRUE(Exists(dir_.File(moved))) << moved;
  }
  ExpectAllTagsClean(*t, "renamed");
  for (int i = 0; i < 30; ++i) editor.RandomEdit(*t);
  ExpectAllTagsClean(*t, "edited after rename");

  t->Zap();
  EXPECT_EQ(t->RecordCount(), 0);
  ExpectSameDefinitions(defs, Definitions(*t), "zapped");
  for (int i = 0; i < 20; ++i) editor.Append(*t);
  ExpectAllTagsClean(*t, "appended after zap");
  t.reset();
  // Nothing of the work folders is left behind.
  std::string out;
  test::RunCommand("ls -A " + dir_.path() + " | grep -c kelmora-work", &out);
  EXPECT_EQ(out.substr(0, 1), "0");
}

// The check compares a tag with a build from the records in one pass and
// seeks only the ends of each leaf: a fault in the pages above the leaves
// and an entry under a stale key are both reported.
TEST_P(IndexFormats, CheckFindsMisroutedAndStaleEntries) {
  const FormatCase& fc = GetParam();
  std::string path = BuildTable(dir_, fc.type);
  Editor editor(99);
  auto t = std::make_unique<TxbFox>(path, false, true);
  for (int i = 0; i < 2000; ++i) editor.Append(*t);
  for (const auto& s : fc.tags)
    t->CreateIndex(s.file, s.tag, s.collation, s.descending ? 1 : 0, !s.unique, s.forExpr, s.key);
  auto nameTag = [&t]() -> TxbIndexTag& {
    for (int n = 1; n <= t->TagCount(); ++n)
      if (t->TagByNumber(n)->KeyExpression() == "UPPER(NAME)") return *t->TagByNumber(n);
    throw std::runtime_error("no UPPER(NAME) tag");
  };
  ExpectAllTagsClean(*t, "built");

  // The root's first separator made smaller than every key: a walk along
  // the leaves still meets every entry in order, a search misses the first
  // child's.
  {
    TxbIndexTag& tag = nameTag();
    TxbIndexKey root(&tag);
    ASSERT_TRUE(tag.ReadPage(tag.RootPage(), root));
    ASSERT_FALSE(root.IsLeaf()) << "the tag needs more than one page";
    root.pageNumber = tag.RootPage();
    root.At(0).SetText("A");
    tag.WritePage(root);
    tag.Discard();
    TxbTagCheck c = CheckTag(*t, tag);
    EXPECT_FALSE(c.ok);
    ASSERT_FALSE(c.differences.empty());
    // An NTX page above the leaves holds entries of its own: the walk meets
    // the changed one out of order.
    const std::string first = std::string(fc.name) == "NTX" ? "out of order" : "missing entry";
    EXPECT_EQ(c.differences[0].rfind(first, 0), 0u) << c.differences[0];
  }
  t->Reindex();
  ExpectAllTagsClean(*t, "reindexed");
  t.reset();

  // A record changed behind the index's back stays under its old key.
  auto bytes = test::ReadFileBytes(path);
  const size_t header = GetLE16(bytes.data() + 8), length = GetLE16(bytes.data() + 10);
  std::memcpy(bytes.data() + header + 6 * length + 1, "ZZZZ", 4);
  test::WriteFileBytes(path, bytes);
  t = Open(path);
  TxbTagCheck c = CheckTag(*t, nameTag());
  EXPECT_FALSE(c.ok);
  ASSERT_FALSE(c.differences.empty());
  EXPECT_EQ(c.differences[0].rfind("missing entry \"ZZZZ", 0), 0u) << c.differences[0];
  EXPECT_NE(c.differences[0].find("for record 7"), std::string::npos) << c.differences[0];
}

INSTANTIATE_TEST_SUITE_P(All, IndexFormats, ::testing::ValuesIn(Formats()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Tags this engine cannot parse -----------------------------------------------

TEST(IndexFilesHostile, UnparseableTagKeepsItsFileReadOnly) {
  TempDir dir;
  std::string path = BuildTable(dir, TCreateDbfType::FoxPro2);
  Editor editor(7);
  {
    TxbFox t(path, false, true);
    for (int i = 0; i < 20; ++i) editor.Append(t);
    t.CreateIndex("t.cdx", "GOOD", 1, 0, true, "", "NAME");
    t.CreateIndex("t.cdx", "ODD", 1, 0, true, "", "UPPER(NAME)");
  }
  // Another program's function this engine does not know.
  std::vector<uint8_t> bytes = test::ReadFileBytes(dir.File("t.cdx"));
  std::string text(bytes.begin(), bytes.end());
  size_t at = text.find("UPPER(NAME)");
  ASSERT_NE(at, std::string::npos);
  std::memcpy(&bytes[at], "UPPRR(NAME)", 11);
  test::WriteFileBytes(dir.File("t.cdx"), bytes);
  const std::vector<uint8_t> before = bytes;
  const std::vector<uint8_t> tableBefore = test::ReadFileBytes(path);

  TxbFox t(path, false, true);  // opens
  ASSERT_EQ(t.IndexFileCount(), 1);
  const std::string& reason = t.IndexReadOnlyReason(1);
  EXPECT_NE(reason.find("ODD"), std::string::npos) << reason;
  EXPECT_NE(reason.find("UPPRR(NAME)"), std::string::npos) << reason;
  // The readable tag still orders the table.
  EXPECT_GT(t.SetOrder("GOOD", false), 0);
  // No write reaches the table or the index file.
  t.SetOrder("", false);
  t.GotoRecord(1);
  t.SetTextByName("NAME", "changed");
  EXPECT_ENGINE_ERROR(t.WriteRecord(1), err::kAccessDenied);
  t.BlankRecord();
  EXPECT_ENGINE_ERROR(t.AppendRecord(), err::kAccessDenied);
  EXPECT_ENGINE_ERROR(t.Pack(), err::kAccessDenied);
  EXPECT_ENGINE_ERROR(t.Zap(), err::kAccessDenied);
  EXPECT_ENGINE_ERROR(t.CreateIndex("t.cdx", "NEW", 1, 0, true, "", "AMT"), err::kAccessDenied);
  EXPECT_EQ(t.DeleteTag("ODD"), -1);
  EXPECT_EQ(t.DeleteTag("GOOD"), -1);
  t.Reindex();  // rebuilds nothing it cannot read
  EXPECT_EQ(test::ReadFileBytes(dir.File("t.cdx")), before);
  EXPECT_EQ(test::ReadFileBytes(path), tableBefore);
}

TEST(IndexFilesHostile, NewExpressionsAreParsedBeforeAnythingIsBuilt) {
  TempDir dir;
  std::string path = BuildTable(dir, TCreateDbfType::FoxPro2);
  TxbFox t(path, false, true);
  EXPECT_ANY_THROW(t.CreateIndex("t.cdx", "BAD", 1, 0, true, "", "NAME +"));
  EXPECT_ANY_THROW(t.CreateIndex("t.cdx", "BAD", 1, 0, true, "NOSUCH > 1", "NAME"));
  EXPECT_FALSE(Exists(dir.File("t.cdx")));
  t.CreateIndex("t.cdx", "NAME", 1, 0, true, "", "NAME");
  // The same name again: refused with its expression named.
  try {
    t.CreateIndex("t.cdx", "NAME", 1, 0, true, "", "UPPER(NAME)");
    FAIL() << "a second tag NAME was built";
  } catch (const ExbTableError& e) {
    EXPECT_NE(std::string(e.what()).find("Tag NAME with expression NAME already exists"), std::string::npos);
  }
  EXPECT_ENGINE_ERROR(t.CreateIndex("t.cdx", "", 1, 0, true, "", "NAME"), kTagFieldEmptyError);
  EXPECT_ANY_THROW(t.CreateIndex("t.cdx", "ELEVENCHARS", 1, 0, true, "", "NAME"));
  EXPECT_ANY_THROW(t.CreateIndex("x.ndx", "", 0, 1, true, "", "NAME"));  // NDX has no descending order
  EXPECT_ANY_THROW(t.CreateIndex("x.ndx", "", 0, 0, true, "AMT > 1", "NAME"));
}

// --- Interruption ---------------------------------------------------------------------

TEST(IndexFilesInterruption, AbortedPackAndReindexLeaveTheOldFiles) {
  TempDir dir;
  std::string path = BuildTable(dir, TCreateDbfType::FoxPro2);
  Editor editor(99);
  std::vector<std::string> files = {"t.dbf", "t.fpt", "t.cdx", "n.ntx"};
  {
    TxbFox t(path, false, true);
    for (int i = 0; i < 300; ++i) editor.Append(t);
    t.CreateIndex("t.cdx", "NAME", 1, 0, true, "", "NAME");
    t.CreateIndex("n.ntx", "", 0, 0, true, "", "AMT");
    for (int32_t r = 2; r <= 300; r += 3) {
      t.GotoRecord(r);
      t.DeleteRecord();
    }
  }
  std::map<std::string, std::vector<uint8_t>> before;
  for (const auto& f : files) before[f] = test::ReadFileBytes(dir.File(f));

  struct Abort {};
  for (int stage : {0, 1}) {
    TxbFox t(path, false, true);
    t.OpenIndex("n.ntx");
    int64_t seen = 0;
    t.SetProgressInterval(1);  // every step: the abort lands in the middle of the work
    t.SetProgressCallback([&](TxbProgressStage s, int64_t done, int64_t total) {
      if (s != TxbProgressStage::kBegin && s != TxbProgressStage::kEnd && ++seen == 150) throw Abort{};
    });
    if (stage == 0)
      EXPECT_THROW(t.Pack(), Abort);
    else
      EXPECT_THROW(t.Reindex(), Abort);
    // The handler carries on with the old files.
    EXPECT_EQ(t.RecordCount(), 300);
    t.SetProgressCallback(nullptr);
    ExpectAllTagsClean(t, stage == 0 ? "after aborted pack" : "after aborted reindex");
    t.SetOrder("", false);
  }
  for (const auto& f : files) EXPECT_EQ(test::ReadFileBytes(dir.File(f)), before[f]) << f;
  std::string out;
  test::RunCommand("ls -A " + dir.path() + " | grep -c kelmora-work", &out);
  EXPECT_EQ(out.substr(0, 1), "0");
}

// --- Shared tables and passwords --------------------------------------------------

TEST(IndexFilesSharing, RewritesNeedExclusiveUse) {
  TempDir dir;
  std::string path = BuildTable(dir, TCreateDbfType::FoxPro2);
  TxbFox t(path, true, true);
  struct Case {
    std::function<void()> run;
    int context;
  } cases[] = {{[&] { t.Pack(); }, 2105},
               {[&] { t.ChangePassword("x"); }, 2105},
               {[&] { t.Reindex(); }, 2106},
               {[&] { t.Zap(); }, 2106}};
  for (const auto& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << "ran on a shared table";
    } catch (const ExbTableError& e) {
      EXPECT_EQ(e.code(), err::kAccessDenied);
      EXPECT_EQ(e.context(), c.context);
    }
  }
}

TEST(IndexFilesPassword, UnencryptedTableWithMemosGetsAPasswordAndLosesItAgain) {
  TempDir dir;
  std::string path = BuildTable(dir, TCreateDbfType::FoxPro2);
  Editor editor(5);
  {
    TxbFox t(path, false, true);
    for (int i = 0; i < 25; ++i) editor.Append(t);
    t.CreateIndex("t.cdx", "NAME", 1, 0, true, "", "NAME");
    t.ChangePassword("secret");
    EXPECT_TRUE(t.IsEncrypted());
    ExpectMemosMatchNames(t);  // the handler goes on with the new files
  }
  EXPECT_EQ(test::ReadFileBytes(path)[15], 1);
  EXPECT_ANY_THROW(TxbFox(path, false, true));
  {
    TxbFox t(path, false, true, "secret");
    EXPECT_EQ(t.RecordCount(), 25);
    ExpectMemosMatchNames(t);
    ExpectAllTagsClean(t, "encrypted");
    // The memo text is no longer stored plain.
    std::vector<uint8_t> fpt = test::ReadFileBytes(dir.File("t.fpt"));
    EXPECT_EQ(std::string(fpt.begin(), fpt.end()).find("memo of"), std::string::npos);
    t.ChangePassword("");
  }
  TxbFox t(path, false, true);
  EXPECT_FALSE(t.IsEncrypted());
  ExpectMemosMatchNames(t);
  ExpectAllTagsClean(t, "decrypted");
}

// --- Lock scheme ----------------------------------------------------------------------

// The scheme follows the first open index file's format, else the table's
// family; a scheme the caller sets stays while index files come and go.
TEST(IndexFilesLockScheme, FollowsTheIndexDialectUntilTheCallerChooses) {
  TempDir dir;
  std::string path = BuildTable(dir, TCreateDbfType::DbaseIII);
  {
    TxbFox t(path, false, true);
    t.CreateIndex("n.ntx", "", 0, 0, true, "", "NAME");
    t.CreateIndex("n.idx", "", 0, 0, true, "", "NAME");
    t.CreateIndex("n.ndx", "", 0, 0, true, "", "NAME");
  }
  TxbFox t(path, true, true);
  EXPECT_FALSE(t.LockSchemeChosen());
  const struct {
    const char* open;  // "" closes every index file first
    TxbLockProtocol scheme;
  } kSteps[] = {
      {"", TxbLockProtocol::ClipLock},         // dBase III without index files
      {"n.idx", TxbLockProtocol::FoxLock},     // the first open file decides
      {"n.ntx", TxbLockProtocol::FoxLock},
      {"", TxbLockProtocol::ClipLock},
      {"n.ndx", TxbLockProtocol::DB4Lock},
      {"", TxbLockProtocol::ClipLock},
      {"n.ntx", TxbLockProtocol::ClipLock},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.open);
    if (*step.open)
      ASSERT_EQ(t.OpenIndex(step.open), 0);
    else
      t.CloseAllIndexes();
    EXPECT_EQ(t.LockScheme(), step.scheme);
  }
  EXPECT_EQ(t.CloseIndex("n.ntx"), 0);
  EXPECT_EQ(t.LockScheme(), TxbLockProtocol::ClipLock);

  // The caller's choice reaches the index files and outlives opening and closing them.
  t.SetLockScheme(TxbLockProtocol::Default);
  EXPECT_TRUE(t.LockSchemeChosen());
  ASSERT_EQ(t.OpenIndex("n.ndx"), 0);
  EXPECT_EQ(t.LockScheme(), TxbLockProtocol::Default);
  t.IndexFile(1)->Lock();
  TxbFile probe(dir.File("n.ndx"), true, true);
  probe.Open();
  EXPECT_FALSE(probe.Lock(0x7FFFFFFE - 1, 1));  // the default scheme's index lock
  t.IndexFile(1)->Unlock();
  t.CloseAllIndexes();
  EXPECT_EQ(t.LockScheme(), TxbLockProtocol::Default);
  t.UseAutomaticLockScheme();
  EXPECT_FALSE(t.LockSchemeChosen());
  EXPECT_EQ(t.LockScheme(), TxbLockProtocol::ClipLock);

  // Other families without index files.
  for (const auto& [type, scheme] : {std::pair{TCreateDbfType::FoxPro2, TxbLockProtocol::FoxLock},
                                     std::pair{TCreateDbfType::DbaseIV, TxbLockProtocol::DB4Lock}}) {
    TempDir other;
    TxbFox table(BuildTable(other, type), true, true);
    EXPECT_EQ(table.LockScheme(), scheme);
  }
}

// --- Opening by name ------------------------------------------------------------------

TEST(IndexFilesOpen, NamesKindsAndErrors) {
  TempDir dir;
  std::string path = BuildTable(dir, TCreateDbfType::DbaseIII);
  TxbFox t(path, false, true);
  t.CreateIndex("names.ntx", "", 0, 0, true, "", "NAME");
  t.CloseAllIndexes();
  EXPECT_EQ(t.OpenIndex("NAMES.NTX"), 0);  // found ignoring case
  EXPECT_EQ(t.OpenIndex("names.ntx"), -1);
  EXPECT_ANY_THROW(t.OpenIndex("names.ntx", true));
  EXPECT_ENGINE_ERROR(t.OpenIndex("missing.ntx"), err::kFileNotFound);
  EXPECT_ANY_THROW(t.OpenIndex("names.xyz"));
  test::WriteFileBytes(dir.File("junk.ndx"), std::vector<uint8_t>(700, 0xEE));
  EXPECT_ENGINE_ERROR(t.OpenIndex("junk.ndx"), kIndexOpenError);
  EXPECT_EQ(t.CloseIndex("names.ntx"), 0);
  EXPECT_EQ(t.CloseIndex("names.ntx"), 1);
  EXPECT_EQ(t.OpenIndexList("\"names.ntx\", missing.ntx; other.ntx", "NAMES"), err::kFileNotFound);
  EXPECT_EQ(t.IndexFileCount(), 1);
  EXPECT_EQ(t.DeleteIndexFile("names.ntx"), 0);
  EXPECT_FALSE(Exists(dir.File("names.ntx")));

  std::string vfpPath = BuildTable(dir, TCreateDbfType::FoxPro2, "v.dbf");
  TxbFox fox(vfpPath, false, true);
  fox.CreateIndex("v.cdx", "NAME", 1, 0, true, "", "NAME");
  EXPECT_EQ(fox.DeleteTag("NAME"), 0);
  EXPECT_EQ(fox.DeleteTag("NAME"), 1);
}

// What a name given by a user stands for, family by family: the
// production file, a standalone file of a kind the table uses, an existing
// file found in any case, or an error for a kind the table does not use.
TEST(IndexFilesOpen, NamesResolveByFamily) {
  struct Case {
    TCreateDbfType type;
    std::vector<std::string> existing;
    const char* name;
    const char* want;  // file name, or null for an error
  } cases[] = {
      {TCreateDbfType::DbaseIII, {}, "", ""},
      {TCreateDbfType::DbaseIII, {}, "amt", "amt.ndx"},
      {TCreateDbfType::DbaseIII, {"AMT.NTX"}, "amt", "AMT.NTX"},
      {TCreateDbfType::DbaseIII, {}, "x.ntx", "x.ntx"},
      {TCreateDbfType::DbaseIII, {}, "x.cdx", "x.cdx"},
      {TCreateDbfType::DbaseIII, {}, "x.xyz", nullptr},
      {TCreateDbfType::DbaseIV, {}, "", "t.mdx"},
      {TCreateDbfType::DbaseIV, {}, "T", "t.mdx"},
      {TCreateDbfType::DbaseIV, {}, "other.mdx", "t.mdx"},
      {TCreateDbfType::DbaseIV, {}, "x.ndx", "x.ndx"},
      {TCreateDbfType::DbaseIV, {}, "x.ntx", "x.ntx"},
      {TCreateDbfType::DbaseIV, {}, "x", "x.ndx"},
      {TCreateDbfType::DbaseIV, {"X.Ntx"}, "x", "X.Ntx"},
      {TCreateDbfType::DbaseIV, {}, "x.idx", nullptr},
      {TCreateDbfType::DbaseIV, {}, "x.cdx", nullptr},
      {TCreateDbfType::FoxPro2, {}, "", "t.cdx"},
      {TCreateDbfType::FoxPro2, {}, "t", "t.cdx"},
      {TCreateDbfType::FoxPro2, {}, "x", "x.idx"},
      {TCreateDbfType::FoxPro2, {}, "x.cdx", "x.cdx"},
      {TCreateDbfType::FoxPro2, {}, "x.ndx", "x.ndx"},
      {TCreateDbfType::VFP3, {}, "", "t.cdx"},
      {TCreateDbfType::VFP3, {}, "x.cdx", "t.cdx"},
      {TCreateDbfType::VFP3, {}, "x.idx", "x.idx"},
      {TCreateDbfType::VFP3, {}, "x.ntx", "x.ntx"},
      {TCreateDbfType::VFP3, {"x.ntx", "X.IDX"}, "x", "X.IDX"},
      {TCreateDbfType::VFP3, {"x.ntx"}, "x", "x.ntx"},
      {TCreateDbfType::VFP3, {}, "x.ndx", nullptr},
      {TCreateDbfType::VFP3, {}, "x.mdx", nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = BuildTable(dir, c.type);
    for (const auto& name : c.existing) test::WriteFileBytes(dir.File(name), {});
    TxbFox t(path, false, true);
    SCOPED_TRACE(std::string(DescribeVersion(t.Version()).family) + " '" + c.name + "'");
    if (!c.want) {
      EXPECT_ANY_THROW(t.ResolveIndexFile(c.name));
      EXPECT_ANY_THROW(t.CreateIndex(c.name, "T", 0, 0, true, "", "NAME"));
      continue;
    }
    EXPECT_EQ(t.ResolveIndexFile(c.name), *c.want ? dir.File(c.want) : "");
  }
  // The single-order kind last used is the one a new name takes.
  TempDir dir;
  TxbFox t(BuildTable(dir, TCreateDbfType::DbaseIII), false, true);
  t.CreateIndex("amt.ntx", "", 0, 0, true, "", "AMT");
  EXPECT_EQ(t.ResolveIndexFile("day"), dir.File("day.ntx"));
}

// Standalone files beside dBase IV and Visual FoxPro tables are made as
// named and opened again by name; the production file stays as it was.
TEST(IndexFilesOpen, StandaloneFilesBesideCompoundFamilies) {
  struct Case {
    TCreateDbfType type;
    const char* file;
    const char* kind;
    const char* production;
  } cases[] = {
      {TCreateDbfType::DbaseIV, "x.ndx", "NDX", "t.mdx"},
      {TCreateDbfType::DbaseIV, "x.ntx", "NTX", "t.mdx"},
      {TCreateDbfType::VFP3, "x.idx", "IDX", "t.cdx"},
      {TCreateDbfType::VFP3, "x.ntx", "NTX", "t.cdx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    std::string path = BuildTable(dir, c.type);
    {
      TxbFox t(path, false, true);
      for (const char* name : {"b", "a", "c"}) {
        t.BlankRecord();
        t.SetTextByName("NAME", name);
        t.AppendRecord();
      }
      t.CreateIndex(c.file, "", 0, 0, true, "", "NAME");
      EXPECT_TRUE(Exists(dir.File(c.file)));
      EXPECT_FALSE(Exists(dir.File(c.production)));
      EXPECT_EQ(test::ReadFileBytes(path)[28] & 1, 0);
      t.CreateIndex("", "P", 0, 0, true, "", "NAME");
      EXPECT_TRUE(Exists(dir.File(c.production)));
    }
    TxbFox t(path, false, true);
    EXPECT_EQ(t.IndexFileCount(), 1);  // the production index
    EXPECT_EQ(t.OpenIndex("X"), 0);
    TxbIndexFile* f = t.IndexFile(t.FindIndexSlot(dir.File(c.file)));
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(IndexKindName(*f), c.kind);
    t.SetOrder("X", false);
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(t.DeleteIndexFile("x"), 0);
    EXPECT_FALSE(Exists(dir.File(c.file)));
  }
}

// What the system refuses is reported as such: an index file that cannot be
// reached says nothing about its format, and "unknown index format" would
// send the user looking for damage that is not there.
TEST(IndexFilesOpen, SystemRefusalsAreNotReportedAsAnUnknownFormat) {
  TempDir dir;
  std::string path = BuildTable(dir, TCreateDbfType::DbaseIII);
  TxbFox t(path, false, true);
  t.CreateIndex("names.ntx", "", 0, 0, true, "", "NAME");
  t.CloseAllIndexes();

  // No descriptor left for the index file.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' checks need descriptors of their own inside the engine's error handling";
#endif
  struct rlimit was;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  struct rlimit tight = was;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // The error is looked at only once the limit is lifted again.
  std::exception_ptr error;
  try {
    t.OpenIndex("names.ntx");
  } catch (...) {
    error = std::current_exception();
  }
  ::setrlimit(RLIMIT_NOFILE, &was);
  ASSERT_TRUE(error);
  EXPECT_ENGINE_ERROR(std::rethrow_exception(error), err::kTooManyOpenFiles);
  EXPECT_EQ(t.IndexFileCount(), 0);
  EXPECT_EQ(t.OpenIndex("names.ntx"), 0);  // and it opens once descriptors are free again
}

TEST(IndexFilesOpen, MissingProductionIndexIsOnlyAFlag) {
  TempDir dir;
  std::string path = BuildTable(dir, TCreateDbfType::FoxPro2);
  {
    TxbFox t(path, false, true);
    t.CreateIndex("t.cdx", "NAME", 1, 0, true, "", "NAME");
  }
  EXPECT_EQ(test::ReadFileBytes(path)[28] & 1, 1);
  ::rename(dir.File("t.cdx").c_str(), dir.File("T.CDX").c_str());
  {
    TxbFox t(path, false, false);
    EXPECT_EQ(t.IndexFileCount(), 1);  // found ignoring case
  }
  ::unlink(dir.File("T.CDX").c_str());
  TxbFox t(path, false, false);
  EXPECT_TRUE(t.ProductionIndexMissing());
  EXPECT_EQ(t.IndexFileCount(), 0);
}

// --- Emptied CDX leaves -------------------------------------------------------------

// Sum of the key counts along a compact IDX file's leaf chain, as readers
// that walk the chain see it.
int64_t LeafChainKeys(const std::vector<uint8_t>& f) {
  auto le16 = [&](size_t at) { return GetLE16(&f.at(at)); };
  auto le32 = [&](size_t at) { return GetLE32(&f.at(at)); };
  auto be32 = [&](size_t at) {
    return uint32_t(f.at(at)) << 24 | uint32_t(f.at(at + 1)) << 16 | uint32_t(f.at(at + 2)) << 8 | f.at(at + 3);
  };
  uint32_t page = le32(0);
  const uint32_t keyLength = le16(12);
  while (!(le16(page) & 2)) page = be32(page + 12 + keyLength + 4);
  int64_t keys = 0;
  for (int guard = 0; page != 0xFFFFFFFF && guard < 100000; ++guard) {
    keys += le16(page + 2);
    page = le32(page + 8);
  }
  return keys;
}

TEST(IndexFilesRegression, EmptiedLeafLeavesNoKeysInTheChain) {
  TempDir dir;
  std::string path = BuildTable(dir, TCreateDbfType::FoxPro2);
  TxbFox t(path, false, true);
  for (int i = 0; i < 600; ++i) {
    t.BlankRecord();
    char name[16];
    std::snprintf(name, sizeof name, "K%04d", i);
    t.SetTextByName("NAME", name);
    t.AppendRecord();
  }
  t.CreateIndex("name.idx", "", 1, 0, true, "", "NAME");
  // Every key of the middle of the order moves to its end: whole leaves empty.
  for (int32_t r = 200; r <= 400; ++r) {
    t.GotoRecord(r);
    t.SetTextByName("NAME", "Z" + std::to_string(r));
    t.WriteRecord(r);
  }
  t.Flush();
  ExpectAllTagsClean(t, "moved keys");
  EXPECT_EQ(LeafChainKeys(test::ReadFileBytes(dir.File("name.idx"))), 600);
}

}  // namespace
}  // namespace kelmora
