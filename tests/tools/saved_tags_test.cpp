// The saved-tag mechanism: tags remembered from a table, built again over a
// rewritten copy in a work folder and put in place, keep every option on
// every index format; a tag the copy refuses is reported and the others
// follow; a cancel leaves the old files as they were.

#include <gtest/gtest.h>

#include "engine/file/errors.h"
#include "engine/file/progress.h"
#include "engine/file/work_folder.h"
#include "tests/tools/index_fixtures.h"
#include "tools/saved_tags.h"

namespace kelmora {
namespace {

using test::FormatCases;
using test::TempDir;

// What a rewriting tool does: the table copied into the work folder (a
// restructure would write new records there), the saved tags built over
// the copy, everything swapped in at once.
TxbSavedTags::Result RewriteWithSavedTags(const std::string& path, const std::vector<std::string>& files,
                                          const std::function<void(TxbSavedTags&)>& edit = {},
                                          const TxbFox::ProgressCallback& progress = {}) {
  auto old = test::OpenIndexed(path, files, true);
  TxbSavedTags saved = TxbSavedTags::Save(*old);
  if (edit) edit(saved);
  TxbWorkFolder work(path);
  const std::string copy = work.Beside(path);
  test::WriteFileBytes(copy, test::ReadFileBytes(path));
  TxbSavedTags::Result result;
  {
    TxbFox fresh(copy, false, true, "", false);
    fresh.SetProductionIndexFlag(false);  // set again by the compound files built
    if (progress) {
      fresh.SetProgressInterval(1);
      fresh.SetProgressCallback(progress);
    }
    result = saved.Recreate(fresh, [&](const std::string& original) { return work.Beside(original); });
    fresh.Flush();
  }
  std::vector<std::pair<std::string, std::string>> moves = result.built;
  moves.emplace_back(copy, path);
  old.reset();
  work.Swap(moves);
  return result;
}

TEST(SavedTags, RoundTripKeepsEveryOptionOnEveryFormat) {
  for (const auto& c : FormatCases()) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = test::MakeIndexedTable(dir, c);
    std::vector<std::string> defined;
    std::map<std::string, std::vector<int>> walked, perl;
    {
      auto t = test::OpenIndexed(path, c.files);
      defined = test::TagDefinitions(*t);
      walked = test::OwnWalks(*t);
      perl = test::PerlWalks(*t);
      const TxbSavedTags saved = TxbSavedTags::Save(*t);
      ASSERT_EQ(saved.Tags().size(), c.tags.size());
      EXPECT_EQ(saved.Files().size(), c.files.empty() ? 1u : c.files.size());
    }
    ASSERT_EQ(defined.size(), c.tags.size());
    const std::string label = c.label;
    if (PerlXBaseInstalled() && (label == "MDX" || label == "NDX" || label == "NTX")) {
      EXPECT_FALSE(perl.empty());  // its NTX reader skips tags with a FOR condition
    }
    const TxbSavedTags::Result result = RewriteWithSavedTags(path, c.files);
    EXPECT_TRUE(result.failures.empty());
    EXPECT_TRUE(result.empty.empty());
    auto t = test::OpenIndexed(path, c.files);
    EXPECT_EQ(test::TagDefinitions(*t), defined);
    EXPECT_EQ(test::PerlWalks(*t), perl);
    EXPECT_EQ(test::OwnWalks(*t), walked);
    for (int n = 1; n <= t->TagCount(); ++n) EXPECT_TRUE(CheckTag(*t, *t->TagByNumber(n)).ok) << n;
  }
}

TEST(SavedTags, ATagTheNewTableRefusesIsReportedAndTheOthersFollow) {
  for (const auto& c : {FormatCases()[0], FormatCases()[5]}) {  // a compound file, single-order files
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = test::MakeIndexedTable(dir, c);
    // As after a structure change that dropped the field the first key reads.
    const TxbSavedTags::Result result =
        RewriteWithSavedTags(path, c.files, [](TxbSavedTags& s) { s.MutableTags()[0].tag.key = "GONE"; });
    ASSERT_EQ(result.failures.size(), 1u);
    const std::string text = result.failures[0].Text();
    EXPECT_EQ(text.rfind("Unable to create Index Tag " + result.failures[0].tag + ": ", 0), 0u) << text;
    EXPECT_NE(text.find("GONE"), std::string::npos) << text;
    auto t = test::OpenIndexed(path, c.files.empty() ? std::vector<std::string>{} : std::vector{c.files[1]});
    EXPECT_EQ(t->TagCount(), 1);
    // A single-order file whose only tag failed has no successor: the caller removes it.
    EXPECT_EQ(result.empty.size(), c.files.empty() ? 0u : 1u);
  }
}

TEST(SavedTags, CancelDuringTheBuildLeavesTheOldFilesAsTheyWere) {
  const auto& c = FormatCases()[3];  // MDX
  TempDir dir;
  const std::string path = test::MakeIndexedTable(dir, c);
  const auto tableBytes = test::ReadFileBytes(path);
  const auto indexBytes = test::ReadFileBytes(dir.File("t.mdx"));
  int reports = 0;
  EXPECT_THROW(RewriteWithSavedTags(path, c.files, {},
                                    [&](TxbProgressStage, int64_t, int64_t) {
                                      if (++reports == 3) throw ExbCancelled();
                                    }),
               ExbCancelled);
  EXPECT_GE(reports, 3);
  EXPECT_EQ(test::ReadFileBytes(path), tableBytes);
  EXPECT_EQ(test::ReadFileBytes(dir.File("t.mdx")), indexBytes);
}

}  // namespace
}  // namespace kelmora
