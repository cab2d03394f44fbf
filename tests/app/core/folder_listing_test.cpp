// Folder listings on real temporary folders: mixed-case names, aliases, the
// extra DBF extension and "*.*" mode with the exclusion list, links, odd
// names and folders that cannot be read; the Kelmora.ext file; the order.
#include "app/core/folder_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

// Writes one byte so the entry is a plain, non-empty file. The unnamed stream closes at the end of
// the statement.
void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "x"; }

std::vector<std::string> Names(const std::vector<TkmListedItem>& items) {
  std::vector<std::string> names;
  for (const TkmListedItem& i : items) names.push_back(i.name);
  return names;
}

// Each pair maps an extra extension to the entry it stands in for. old.ib is listed under the
// aliases and flagged as alias.
const std::vector<std::pair<std::string, std::string>> kAliases = {{"IB", "GDB"}, {"ACCDB", "MDB"}};

// A folder with a bit of everything.
struct MixedFolder {
  // dir is declared before path, so it exists when path is initialized from dir.File.
  test::TempDir dir;
  std::string path = dir.File("data");
  MixedFolder() {
    fs::create_directories(path + "/Sub10");
    fs::create_directories(path + "/sub9");
    fs::create_directories(path + "/Archive");
    fs::create_directories(path + "/.git");
    // The names include mixed-case extensions, numbers that sort naturally, and files no expected
    // list below contains (README, THUMBS.DB, Kelmora.dbf, X.XG0, Y.yg1). ".hidden.dbf" appears
    // only when hidden entries are shown.
    for (const char* name : {"CUSTOMERS.DBF", "orders.dbf", "x.Dbf", "Item2.dbf", "Item10.DBF", "A.HTM", "B.HTML",
                             "old.ib", "Shop.MDB", "x.DAT", "y.abc", "X.PX", "X.XG0", "Y.yg1", "notes.text",
                             "README", "Kelmora.dbf", "THUMBS.DB", "q?.dbf", ".hidden.dbf", "t.Tab"})
      Touch(path + "/" + name);
  }
};

// The extra extension "~~~" matches none of the files, so only the table's own entries and the
// aliases are listed. sub9 sorts before Sub10 because digit runs compare by value and case is
// ignored. .git is hidden and left out.
TEST(ListFolder, FoldersThenFilesByEntryInAnyCase) {
  MixedFolder f;
  const TkmExtensionTable table(kAliases, "~~~");
  const TkmFolderListing listing = ListFolder(f.path, table, {});
  ASSERT_TRUE(listing.ok()) << listing.error;
  EXPECT_EQ(Names(listing.folders), (std::vector<std::string>{"Archive", "sub9", "Sub10"}));
  // Table order: .MDB (database) before .DBF, .HTM, .HTML and .TAB (table
  // files), then the aliases; within an entry natural order, case ignored.
  EXPECT_EQ(Names(listing.files), (std::vector<std::string>{"Shop.MDB", "CUSTOMERS.DBF", "Item2.dbf", "Item10.DBF",
                                                             "orders.dbf", "q?.dbf", "x.Dbf", "A.HTM", "B.HTML",
                                                             "t.Tab", "old.ib"}));
  // Every listed file carries the same kind and entry that Classify gives for its name, and only
  // the alias file is flagged.
  for (const TkmListedItem& item : listing.files) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(item.kind, table.Classify(item.name).kind);
    EXPECT_EQ(item.entry, table.Classify(item.name).entry);
    EXPECT_EQ(item.alias, item.name == "old.ib");
  }
  for (const TkmListedItem& item : listing.folders) EXPECT_EQ(item.kind, TNodeKind::kFolder);

  // With showHidden, .git is counted among the four folders and .hidden.dbf is listed once. A
  // trailing '/' on the path is accepted.
  TkmListingOptions hidden;
  hidden.showHidden = true;
  const TkmFolderListing all = ListFolder(f.path + "/", table, {}, hidden);
  EXPECT_EQ(all.folders.size(), 4u);
  EXPECT_EQ(std::count_if(all.files.begin(), all.files.end(), [](const TkmListedItem& i) { return i.name == ".hidden.dbf"; }),
            1);
}

// The extra setting adds files after the table's own, each of kind kExtraDbf and drawn with image
// 10. "*.*" adds files by extension and then by name, minus the excluded extensions. A named
// extension adds only its own files.
TEST(ListFolder, ExtraDbfExtensionAndAnyFileMode) {
  MixedFolder f;
  const std::vector<std::string> firstFiles = {"Shop.MDB", "CUSTOMERS.DBF", "Item2.dbf", "Item10.DBF", "orders.dbf",
                                               "q?.dbf",   "x.Dbf",         "A.HTM",     "B.HTML",     "t.Tab",
                                               "old.ib"};
  const struct {
    const char* setting;
    std::vector<std::string> excluded;
    std::vector<std::string> extra;  // after the files of the table, all kind 8
  } kCases[] = {
      {"DAT", {}, {"x.DAT"}},
      {"*.*", {}, {"y.abc", "x.DAT", "X.PX"}},  // by extension, then name; never .XG? or .YG?
      {"*.*", {".PX", ".DAT"}, {"y.abc"}},
      {"text", {}, {"notes.text"}},  // the extra extension may be longer than "*.*" mode's three
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.setting);
    const TkmExtensionTable table(kAliases, c.setting);
    const TkmFolderListing listing = ListFolder(f.path, table, c.excluded);
    ASSERT_TRUE(listing.ok());
    std::vector<std::string> expected = firstFiles;
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Names(listing.files), expected);
    for (size_t i = firstFiles.size(); i < listing.files.size(); ++i) {
      EXPECT_EQ(listing.files[i].kind, TNodeKind::kExtraDbf);
      EXPECT_EQ(NodeImage(listing.files[i].kind, listing.files[i].alias, false), 10);
    }
  }
}

// A link to a folder is listed as a folder and a link to a file as a file, both with symlink set.
// The broken link and the named pipe are not listed. The "." link is listed once as a folder, and
// the file inside real/ is not listed.
TEST(ListFolder, LinksOddNamesAndSpecialFiles) {
  test::TempDir dir;
  const std::string path = dir.File("links");
  fs::create_directories(path + "/real");
  Touch(path + "/real/t.dbf");
  fs::create_directory_symlink("real", path + "/to-folder");
  fs::create_symlink("real/t.dbf", path + "/Linked.DBF");
  fs::create_symlink("nowhere.dbf", path + "/broken.dbf");
  fs::create_directory_symlink(".", path + "/loop");  // lists once; nothing recurses
  const std::string latin1 = "caf\xE9.dbf";          // not UTF-8
  Touch(path + "/" + latin1);
  // mkfifo makes a .dbf name that is not a regular file.
  ASSERT_EQ(mkfifo((path + "/pipe.dbf").c_str(), 0600), 0);

  const TkmFolderListing listing = ListFolder(path, TkmExtensionTable(), {});
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(Names(listing.folders), (std::vector<std::string>{"loop", "real", "to-folder"}));
  EXPECT_TRUE(listing.folders[2].symlink);
  EXPECT_FALSE(listing.folders[1].symlink);
  // Files sort by name without regard to case, so "caf..." comes before "Linked.DBF".
  ASSERT_EQ(Names(listing.files), (std::vector<std::string>{latin1, "Linked.DBF"}));
  // The byte that is not UTF-8 is shown as a replacement character, while name keeps the raw
  // bytes.
  EXPECT_EQ(listing.files[0].displayName, "caf\xEF\xBF\xBD.dbf");
  EXPECT_TRUE(listing.files[1].symlink);
}

// A path that is missing, or that names a file, gives the "Directory not found" message with an
// empty listing. Other failures give "Cannot read the folder", the path, a newline and then the
// cause, with errno in errorNumber.
TEST(ListFolder, FolderThatCannotBeRead) {
  test::TempDir dir;
  const TkmFolderListing missing = ListFolder(dir.File("gone"), TkmExtensionTable(), {});
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error, "Directory not found:\n" + dir.File("gone"));
  EXPECT_TRUE(missing.empty());

  Touch(dir.File("plain.dbf"));
  EXPECT_EQ(ListFolder(dir.File("plain.dbf"), TkmExtensionTable(), {}).error,
            "Directory not found:\n" + dir.File("plain.dbf"));

  // A folder name that cannot be resolved: a loop of links.
  std::filesystem::create_symlink("loop-b", dir.File("loop-a"));
  std::filesystem::create_symlink("loop-a", dir.File("loop-b"));
  const TkmFolderListing loop = ListFolder(dir.File("loop-a"), TkmExtensionTable(), {});
  EXPECT_EQ(loop.errorNumber, ELOOP);
  EXPECT_EQ(loop.error.rfind("Cannot read the folder:\n" + dir.File("loop-a") + "\n", 0), 0u) << loop.error;
}

TEST(ListFolder, FolderWithoutReadPermission) {
  // Root passes permission checks, so the EACCES case cannot happen and the test is skipped.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  test::TempDir dir;
  const std::string locked = dir.File("locked");
  fs::create_directories(locked);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  const TkmFolderListing denied = ListFolder(locked, TkmExtensionTable(), {});
  // Permissions are restored before the checks so the temporary folder can still be deleted even
  // if a check fails.
  chmod(locked.c_str(), 0700);
  EXPECT_EQ(denied.errorNumber, EACCES);
  EXPECT_EQ(denied.error.rfind("Cannot read the folder:\n" + locked + "\n", 0), 0u) << denied.error;
}

// FolderNodeOf clears "//", "." and ".." and any trailing '/'. folder keeps its trailing '/'. The
// root has name "/" and an empty folder. ParentFolder drops the last part and its '/', except that
// a folder directly under the root has "/" as parent.
TEST(FolderNode, RootAndParentOfPaths) {
  const struct {
    const char* path;
    const char* folder;
    const char* name;
    const char* parent;
  } kCases[] = {
      {"/home/ann/data", "/home/ann/", "data", "/home/ann"},
      {"/home/ann/data/", "/home/ann/", "data", "/home/ann"},
      {"/home//ann/./x/../data", "/home/ann/", "data", "/home/ann"},
      {"/srv", "/", "srv", "/"},
      {"/", "", "/", ""},
      {"//", "", "/", ""},
      {"/Caf\xE9 Bar/Old Stuff", "/Caf\xE9 Bar/", "Old Stuff", "/Caf\xE9 Bar"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const TkmFolderNode node = FolderNodeOf(c.path);
    EXPECT_EQ(node.folder, c.folder);
    EXPECT_EQ(node.name, c.name);
    EXPECT_EQ(ParentFolder(c.path), c.parent);
  }
  EXPECT_EQ(FolderNodeOf("/home/ann/data").Path(), "/home/ann/data");
}

// ParseExtensionList trims blanks and CR, skips blank lines and ';' comments, adds a leading dot,
// upper-cases, drops duplicates and sorts. A blank inside an entry is kept.
TEST(ExtensionList, ReadFromSettingsThenProgramFolder) {
  EXPECT_EQ(ParseExtensionList(".px\r\n  .Mb  \n; comment\nDAT\n.PX\n\n.a b"),
            (std::vector<std::string>{".A B", ".MB", ".PX"}));
  test::TempDir dir;
  const std::string settings = dir.File("settings"), program = dir.File("program");
  fs::create_directories(settings);
  fs::create_directories(program);
  // With no Kelmora.ext in either folder the list is empty. A file in the settings folder is used
  // instead of the program folder's one.
  EXPECT_TRUE(ReadExtensionList(settings, program).empty());
  std::ofstream(program + "/Kelmora.ext") << ".bak\n";
  EXPECT_EQ(ReadExtensionList(settings + "/", program), (std::vector<std::string>{".BAK"}));
  std::ofstream(settings + "/Kelmora.ext") << ".tmp\n.$$$\n";
  EXPECT_EQ(ReadExtensionList(settings, program), (std::vector<std::string>{".$$$", ".TMP"}));
}

// CompareNatural returns exactly -1, 0 or 1, and swapping the arguments flips the sign. Digit runs
// compare by value of any length, and case is ignored. Ties are broken by bytes: "Z9" and "z09"
// are equal by value and by letter, so 'Z' before 'z' decides. A '-' sorts before a digit.
TEST(CompareNatural, OrderIsNaturalCaseBlindAndTotal) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } kCases[] = {
      {"Item2", "item10", -1}, {"a", "B", -1},      {"file007", "file7", -1},  // equal by value: by bytes
      {"x", "x", 0},           {"ab", "a", 1},      {"Z9", "z09", -1},
      {"99999999999999999999", "100000000000000000000", -1},  // longer than any integer type
      {"a-1", "a1", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(CompareNatural(c.a, c.b), c.sign);
    EXPECT_EQ(CompareNatural(c.b, c.a), -c.sign);
  }
}

// DisplayName keeps valid UTF-8 and turns each byte of a bad sequence into its own replacement
// character: two for the overlong form and the cut-short one, three for the surrogate.
TEST(DisplayName, BadBytesBecomeReplacementCharacters) {
  const struct {
    std::string raw, shown;
  } kCases[] = {
      {"plain.dbf", "plain.dbf"},
      {"K\xC3\xA4se.dbf", "K\xC3\xA4se.dbf"},
      {"\xFF.dbf", "\xEF\xBF\xBD.dbf"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // cut short
  };
  for (const auto& c : kCases) EXPECT_EQ(DisplayName(c.raw), c.shown);
}

}  // namespace
}  // namespace kelmora
