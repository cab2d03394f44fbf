// TxbTable's index files and tags on real tables built at test time: the
// index list file (asked, written, loaded, deleted), attaching files and
// its errors, tag creation and its checks, seeks and ranges over every
// index format, and the tag information.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dataset/xb_table.h"
#include "engine/file/errors.h"
#include "engine/file/progress.h"
#include "engine/handler/fox.h"
#include "engine/table/table_builder.h"
#include "tests/dataset/xb_table_fixtures.h"

namespace kelmora {
namespace {

using test::TempDir;

// Used after Close, RenameTo and Open to tell whether the index list file was written, moved or
// deleted.
bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Reads the raw bytes, so line endings stay in the text; the tests compare only the first 8
// characters, the length of NAME.NDX.
std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A table UI that never gives a location and refuses every overwrite. It answers the index-file
// question with the preset answer, counting each question in asked and keeping the offered
// candidates in offered.
struct ChoosingUi : TxbTableUi {
  int asked = 0;
  std::vector<std::string> offered, answer;
  std::optional<std::string> AskForLocation(const std::string&, const std::string&, const std::string&,
                                            const std::string&) override {
    return std::nullopt;
  }
  bool ConfirmOverwrite(const std::string&) override { return false; }
  std::vector<std::string> ChooseIndexFiles(const std::string&, const std::vector<std::string>& candidates) override {
    ++asked;
    offered = candidates;
    // Returns answer as set, even a name that was not among the candidates; the failing-choice
    // test relies on this to pick GONE.NDX.
    return answer;
  }
};

// A dBase III table with an NDX file beside it and no list file.
std::string TableWithNdx(const TempDir& dir) {
  // The rows are stored out of order, carl, anna, bob, so a read that starts on anna shows the NDX
  // order is in use.
  const std::string path = test::BuildTable(dir, "names.dbf", TCreateDbfType::DbaseIII, {{"NAME", 'C', 10, 0}},
                                            {{"carl"}, {"anna"}, {"bob"}});
  // Built through the engine handler, so the NDX exists before any TxbTable opens the table and no
  // list file is written for it.
  TxbFox(path, false, true).CreateIndex(dir.File("name.ndx"), "NAME", 1, 0, true, "", "NAME");
  return path;
}

TEST(IndexListFile, AskedOnlyWhenEnabledThenWrittenLoadedAndDeleted) {
  TempDir dir;
  TableWithNdx(dir);
  const std::string list = dir.File("names._id");  // in the letter case of the table's extension
  ChoosingUi ui;
  ui.answer = {"NAME.NDX"};

  {
    TxbTable t;
    test::Place(t, dir, "names.dbf");
    t.SetUi(&ui);
    t.Open();
    EXPECT_EQ(ui.asked, 0) << "asking is off by default";
    EXPECT_EQ(t.TagCount(), 0);
    t.Close();
    EXPECT_FALSE(Exists(list)) << "nothing listed, nothing written";

    // Asking needs SetAskIndexFiles on and SetNonCompoundIdx off; with single-order files excluded
    // the NDX is no candidate, so the UI is not asked.
    t.SetAskIndexFiles(true);
    t.SetNonCompoundIdx(true);
    t.Open();
    EXPECT_EQ(ui.asked, 0) << "single-order files are off by the user's setting";
    t.Close();

    // Now the NDX is offered, the one answer attaches one tag, and the list file is written during
    // Open rather than at Close.
    t.SetNonCompoundIdx(false);
    t.Open();
    EXPECT_EQ(ui.asked, 1);
    EXPECT_EQ(ui.offered, std::vector<std::string>{"NAME.NDX"});
    EXPECT_EQ(t.TagCount(), 1);
    EXPECT_EQ(ReadText(list).substr(0, 8), "NAME.NDX") << "the choice is saved at once";
    t.Close();
  }
  {
    TxbTable t;
    test::Place(t, dir, "names.dbf");
    t.SetUi(&ui);
    t.SetAskIndexFiles(true);
    t.Open();
    EXPECT_EQ(ui.asked, 1) << "a list file answers the question";
    EXPECT_EQ(t.IndexFiles(), std::vector<std::string>{"NAME.NDX"});
    // With the NDX order active, First lands on anna, the smallest of carl, anna and bob.
    t.SetIndexName("NAME");
    t.First();
    EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "anna");
    // Clearing the list detaches the file; at Close the empty list removes names._id.
    t.SetIndexFiles({});
    t.Close();
    EXPECT_FALSE(Exists(list)) << "an empty list deletes the file";
  }
}

TEST(IndexListFile, AChoiceThatFailsIsKeptNotRaised) {
  TempDir dir;
  TableWithNdx(dir);
  ChoosingUi ui;
  ui.answer = {"GONE.NDX"};
  TxbTable t;
  test::Place(t, dir, "names.dbf");
  t.SetUi(&ui);
  t.SetAskIndexFiles(true);
  // The chosen file does not exist; Open keeps the error text in LastIndexError instead of
  // throwing, and the table opens with no tags.
  t.Open();
  EXPECT_EQ(ui.asked, 1);
  // rfind at position 0 checks only that the text begins with the prefix.
  EXPECT_EQ(t.LastIndexError().rfind("Error opening index:\nCannot find file", 0), 0u) << t.LastIndexError();
  EXPECT_EQ(t.TagCount(), 0);
  EXPECT_EQ(t.RecordCount(), 3) << "the table is open";
}

TEST(IndexListFile, FollowsARenamedTable) {
  TempDir dir;
  TableWithNdx(dir);
  TxbTable t;
  test::Place(t, dir, "names.dbf");
  // Listing the file before Open attaches it, and Close writes names._id.
  t.SetIndexFiles({"name.ndx"});
  t.Open();
  t.Close();
  ASSERT_TRUE(Exists(dir.File("names._id")));
  t.Open();
  // After the rename the list moves with the table: the old list is gone, the next Open still
  // attaches the NDX, and Close writes Renamed._id.
  t.RenameTo(dir.File("Renamed.dbf"));
  EXPECT_FALSE(Exists(dir.File("names._id"))) << "no list is left for a table that is gone";
  t.Open();
  EXPECT_EQ(t.TagCount(), 1);
  t.Close();
  EXPECT_EQ(ReadText(dir.File("Renamed._id")).substr(0, 8), "NAME.NDX");
}

TEST(IndexListFile, StaleListOfAStructuralIndexTableIsDeleted) {
  TempDir dir;
  const std::string path =
      test::BuildTable(dir, "fox.dbf", TCreateDbfType::FoxPro2, {{"NAME", 'C', 10, 0}}, {{"x"}});
  TxbFox(path, false, true).CreateIndex(dir.File("fox.cdx"), "NAME", 1, 0, true, "", "NAME");
  // A stale list naming OLD.NDX beside a FoxPro table whose CDX shares the table's base name.
  test::WriteText(dir.File("fox._ID"), "OLD.NDX\r\n");
  TxbTable t;
  test::Place(t, dir, "fox.dbf");
  // Open attaches the CDX, not the listed file, and the stale list is gone after Close.
  t.Open();
  EXPECT_EQ(t.TagCount(), 1);
  EXPECT_EQ(t.IndexFiles().size(), 1u) << "the structural index is listed";
  t.Close();
  EXPECT_FALSE(Exists(dir.File("fox._ID")));
}

TEST(AttachIndexFiles, ErrorsAreRaisedOrKeptInQuietMode) {
  TempDir dir;
  TableWithNdx(dir);
  // Each case gives the files to attach and a text that the error message must contain.
  struct Case {
    const char* label;
    std::vector<std::string> files;
    const char* text;
  };
  // A file that does not exist, one file named twice in different letter case, and a data file
  // that is not an index.
  const Case cases[] = {
      {"missing", {"nosuch.ndx"}, "Cannot find file"},
      {"twice", {"name.ndx", "NAME.NDX"}, "already open"},
      {"not an index", {"names.dbf"}, "Error opening index:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TxbTable t;
    test::Place(t, dir, "names.dbf");
    t.Open();
    try {
      // On an open table outside quiet mode SetIndexFiles throws, and the message begins with the
      // same prefix in every case.
      t.SetIndexFiles(c.files);
      ADD_FAILURE() << "attached";
    } catch (const ExbDataSetError& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.rfind("Error opening index:\n", 0), 0u) << text;
      EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
    EXPECT_EQ(t.TagCount(), 0) << "a failure closes every index file";
    // Resets the list so the quiet-mode pass below starts from the case's files alone.
    t.SetIndexFiles({});
    t.Close();

    // In quiet mode the files are set before Open and a failure is kept in LastIndexError rather
    // than thrown.
    t.SetQuiet(true);
    t.SetIndexFiles(c.files);
    t.Open();
    // The missing-file case skips the text check in quiet mode.
    if (std::string(c.label) != "missing") {
      EXPECT_NE(t.LastIndexError().find(c.text), std::string::npos) << t.LastIndexError();
    }
    EXPECT_FALSE(t.Eof()) << "the table stays open without indexes";
    t.SetIndexFiles({});
  }
}

// --- Seeks and ranges over every index format --------------------------------------

struct Format {
  const char* label;
  TCreateDbfType type;
  const char* file;  // the index file CreateTag builds
  // Name given to CreateTag; IDX, NDX and NTX files are named after it, while CDX and MDX files
  // take the table's base name keys.
  const char* tag;
};

// Runs the test once per entry of kFormats, each instance named by its label.
class Formats : public testing::TestWithParam<Format> {};

const Format kFormats[] = {
    {"CDX", TCreateDbfType::FoxPro2, "keys.cdx", "UNAME"},
    {"IDX", TCreateDbfType::FoxPro2, "uname.idx", "UNAME"},
    {"MDX", TCreateDbfType::DbaseIV, "keys.mdx", "UNAME"},
    {"NDX", TCreateDbfType::DbaseIII, "uname.ndx", "UNAME"},
    {"NTX", TCreateDbfType::DbaseIII, "uname.ntx", "UNAME"},
};

// Walks the active order from First to Eof, so it moves the cursor and yields only the records
// inside any range set.
std::vector<std::string> Names(TxbTable& t) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("NAME").Value().AsText());
  return out;
}

TEST_P(Formats, CreateTagThenSeekRangeAndReopen) {
  const Format& f = GetParam();
  TempDir dir;
  // Rows in mixed case and out of key order; N numbers them 1 to 5 so a found record can be
  // identified.
  test::BuildTable(dir, "keys.dbf", f.type, {{"NAME", 'C', 10, 0}, {"N", 'N', 4, 0}},
                   {{"carl", "1"}, {"SMITH", "2"}, {"bob", "3"}, {"anna", "4"}, {"bobby", "5"}});
  {
    TxbTable t;
    test::Place(t, dir, "keys.dbf");
    t.SetExclusive(true);  // the other programs build index files in exclusive use too
    t.Open();
    t.CreateTag(f.file, f.tag, {}, "", "upper(name)");
    ASSERT_EQ(t.TagCount(), 1);
    EXPECT_EQ(t.TagName(1), f.tag);
    EXPECT_EQ(t.TagExpression(1), "UPPER(NAME)") << "key expressions are upper-cased";
    EXPECT_EQ(std::filesystem::path(t.TagFileName(1)).filename().string(), f.file);
    EXPECT_EQ(t.FindTagByName(f.tag), 1);
    EXPECT_EQ(t.FindTagByName("uname"), 0) << "names compare exactly";
    EXPECT_EQ(t.FindTagByExpression("UPPER(NAME)"), 1);
    EXPECT_EQ(t.ActiveTagNumber(), 0);
    ASSERT_TRUE(t.Locate("NAME", {TkmValue::Text("bob")}));
    t.SetIndexName(f.tag);
    EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "bob") << "a new order keeps the record";
    EXPECT_EQ(t.ActiveTagNumber(), 1);
    EXPECT_TRUE(t.IsIndexField("name"));
    EXPECT_FALSE(t.IsIndexField("N"));
    ASSERT_EQ(t.IndexDefs().size(), 1u);
    EXPECT_TRUE(t.IndexDefs()[0].expression);
    // UPPER(NAME) orders the keys ANNA, BOB, BOBBY, CARL, SMITH, so SMITH comes last while each
    // field keeps its stored case.
    EXPECT_EQ(Names(t), (std::vector<std::string>{"anna", "bob", "bobby", "carl", "SMITH"}));

    // An UPPER() key is sought upper-cased.
    EXPECT_TRUE(t.FindKey("smith", true, false));
    EXPECT_EQ(t.FieldByName("N").Value().AsInteger(), 2);
    // Non-exact: BO is a prefix of both BOB and BOBBY, and the first of them in key order, bob, is
    // found.
    EXPECT_TRUE(t.FindKey("bo", false, false)) << "a key that begins with the value";
    EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "bob");
    EXPECT_FALSE(t.FindKey("bo", true, false)) << "exact: whole keys only";
    EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "SMITH") << "a miss ends on the last record";
    // BZ falls between BOBBY and CARL, so the soft seek stops on carl even though it returns
    // false.
    EXPECT_FALSE(t.FindKey("bz", true, true));
    EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "carl") << "soft seek: the next greater key";

    // KeyExists takes the key as stored, already upper-cased; BOBB is only a prefix and does not
    // count.
    EXPECT_TRUE(t.KeyExists(f.tag, "BOBBY"));
    EXPECT_FALSE(t.KeyExists(f.tag, "BOBB"));
    EXPECT_TRUE(t.GotoKey(f.tag, "ANNA", true));
    EXPECT_EQ(t.FieldByName("N").Value().AsInteger(), 4);

    // Bounds are cased like sought values, and the upper bound matches as a prefix: B to C keeps
    // BOB, BOBBY and CARL.
    t.SetRange("b", "c");
    EXPECT_EQ(Names(t), (std::vector<std::string>{"bob", "bobby", "carl"}));
    t.SetRange("", "");
    EXPECT_EQ(Names(t).size(), 5u) << "empty bounds remove the range";

    t.Append();
    t.FieldByName("NAME").SetValue(TkmValue::Text("aaron"));
    t.Post();
    EXPECT_EQ(Names(t).front(), "aaron") << "the new key is in the tag";
    ASSERT_TRUE(t.FindKey("CARL", true, false));
    // Delete then Pack removes carl, leaving five records in key order.
    t.Delete();
    t.Pack();
    EXPECT_EQ(Names(t), (std::vector<std::string>{"aaron", "anna", "bob", "bobby", "SMITH"}));
    // Reindex rebuilds the tag from the packed records, and a seek still finds SMITH.
    t.Reindex();
    EXPECT_TRUE(t.FindKey("SMITH", true, false)) << "after a pack and a reindex";
    EXPECT_THROW(t.SetIndexName("NOSUCH"), std::exception);
    t.Close();
  }
  {
    TxbTable t;
    test::Place(t, dir, "keys.dbf");
    // The tag is named before Open, so it becomes active once its file is attached at open.
    t.SetIndexName(f.tag);
    t.Open();
    EXPECT_EQ(t.TagCount(), 1) << "the file is found again at the next open";
    EXPECT_EQ(Names(t).front(), "aaron");
  }
}

// The label becomes the instance name, as in
// IndexFormats/Formats.CreateTagThenSeekRangeAndReopen/CDX.
INSTANTIATE_TEST_SUITE_P(IndexFormats, Formats, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& info) { return std::string(info.param.label); });

TEST(FindKey, LowerKeysAreSoughtLowerCasedAndATagIsNeeded) {
  TempDir dir;
  test::BuildTable(dir, "l.dbf", TCreateDbfType::FoxPro2, {{"NAME", 'C', 10, 0}}, {{"Smith"}, {"jones"}});
  TxbTable t;
  test::Place(t, dir, "l.dbf");
  t.SetExclusive(true);
  t.Open();
  t.First();
  try {
    // With no active tag FindKey throws, even with the cursor on a record.
    t.FindKey("x", true, false);
    ADD_FAILURE() << "sought without a tag";
  } catch (const ExbDataSetError& e) {
    EXPECT_EQ(std::string(e.what()), "No index is assigned for Find operation");
  }
  // Under a LOWER() key the value SMITH is sought lower-cased and matches the stored Smith.
  t.CreateTag("l.cdx", "LNAME", {}, "", "LOWER(NAME)");
  t.SetIndexName("LNAME");
  EXPECT_TRUE(t.FindKey("SMITH", true, false));
  EXPECT_EQ(t.FieldByName("NAME").Value().AsText(), "Smith");
}

TEST(FindKey, NonAsciiLettersAreCasedInTheTablesCodePage) {
  TempDir dir;
  // Stored in code page 1252: e-acute 0xE9, e-diaeresis 0xEB.
  test::BuildTable(dir, "n.dbf", TCreateDbfType::FoxPro2, {{"NAME", 'C', 10, 0}}, {{"\xE9lan"}, {"Zo\xEB"}});
  TxbTable t;
  test::Place(t, dir, "n.dbf");
  t.SetExclusive(true);
  // The code page is set before Open so stored text and sought values are cased in 1252.
  t.SetCodePage(1252);
  t.Open();
  t.CreateTag("n.cdx", "UNAME", {}, "", "UPPER(NAME)");
  t.CreateTag("n.cdx", "LNAME", {}, "", "LOWER(NAME)");
  for (const char* tag : {"UNAME", "LNAME"}) {
    t.SetIndexName(tag);
    // The sought values differ from the stored bytes and case; each must be found under both the
    // upper and the lower tag.
    for (const char* sought : {"\xC3\xA9lan", "\xC3\x89LAN", "zo\xC3\x8B"}) {
      // Every seek starts from the first record, so one hit does not affect the next.
      t.First();
      EXPECT_TRUE(t.FindKey(sought, true, false)) << tag << " " << sought;
    }
  }
}

TEST(CreateTag, ChecksAndMessages) {
  TempDir dir;
  test::BuildTable(dir, "t.dbf", TCreateDbfType::FoxPro2, {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}},
                   {{"a", ""}, {"b", ""}});
  TxbTable t;
  test::Place(t, dir, "t.dbf");
  t.SetExclusive(true);
  t.Open();
  // A tag in a compound file and a single-order file, which the cases below collide with; the
  // cases run after a reopen attaches both again.
  t.CreateTag("t.cdx", "NAME", {}, "", "NAME");
  t.CreateTag("single.idx", "SINGLE", {}, "", "NAME+NAME");
  t.Close();
  t.Open();
  struct Case {
    const char* file;
    const char* tag;
    const char* key;
    std::string text;
  };
  // Each case throws with exactly this message: an empty base name, no extension, a duplicate tag
  // name, an expression already indexed once upper-cased, an existing single-order file, and a
  // memo field.
  const Case cases[] = {
      {".cdx", "X", "NAME", "Missing name for index file"},
      {"t", "X", "NAME", "t - missing extension for index file"},
      {"t.cdx", "NAME", "UPPER(NAME)", "Tag NAME with expression UPPER(NAME) already exists"},
      {"t.cdx", "OTHER", "name", "Tag OTHER with expression NAME already exists"},
      {"single.idx", "NEW", "UPPER(NAME)", "The index file single.idx already exists."},
      {"t.cdx", "NOTE", "NOTE", "\"M\" - type not supported for index"},
  };
  for (const Case& c : cases) {
    try {
      t.CreateTag(c.file, c.tag, {}, "", c.key);
      ADD_FAILURE() << c.text;
    } catch (const ExbDataSetError& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
  // None of the failed calls added a tag.
  EXPECT_EQ(t.TagCount(), 2);
}

TEST(CreateTag, BusyWhileBuildingAndCancelledThroughProgress) {
  TempDir dir;
  std::vector<std::vector<std::string>> rows;
  // 200 rows and a progress interval of 1 give the callback many calls during each build.
  for (int i = 0; i < 200; ++i) rows.push_back({"n" + std::to_string(i)});
  test::BuildTable(dir, "t.dbf", TCreateDbfType::FoxPro2, {{"NAME", 'C', 10, 0}}, rows);
  TxbTable t;
  test::Place(t, dir, "t.dbf");
  t.SetExclusive(true);
  t.Open();
  t.Handler()->SetProgressInterval(1);
  std::string busy;
  bool controlsDisabled = false;
  // Inside the build the callback records that controls are disabled and that RecordCount throws
  // as busy, then returns true to go on.
  t.SetProgress([&](std::string_view, int64_t, int64_t) {
    controlsDisabled = t.ControlsDisabled();
    try {
      t.RecordCount();
    } catch (const ExbDataSetError& e) {
      busy = e.what();
    }
    return true;
  });
  t.CreateTag("t.cdx", "NAME", {}, "", "NAME");
  EXPECT_EQ(busy, "Table is busy building an index");
  EXPECT_TRUE(controlsDisabled);
  EXPECT_FALSE(t.ControlsDisabled());

  // Returning false once 50 records are done cancels the DESC build, which throws ExbCancelled and
  // adds no tag.
  t.SetProgress([](std::string_view, int64_t done, int64_t) { return done < 50; });
  EXPECT_THROW(t.CreateTag("t.cdx", "DESC", {true, false}, "", "UPPER(NAME)"), ExbCancelled);
  EXPECT_EQ(t.TagCount(), 1) << "a cancelled build leaves the file as it was";
  // Without a callback the table answers RecordCount again.
  t.SetProgress(nullptr);
  EXPECT_EQ(t.RecordCount(), 200) << "usable again";
  // Deleting the only tag detaches t.cdx, leaving no index files.
  t.DeleteTag("t.cdx", "NAME");
  EXPECT_EQ(t.TagCount(), 0);
  EXPECT_TRUE(t.IndexFiles().empty()) << "the last tag takes its file with it";
}

}  // namespace
}  // namespace kelmora
