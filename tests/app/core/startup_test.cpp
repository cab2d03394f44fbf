// Start-up decisions on real folders and files: the mode, the start file and
// folder, bad arguments; the instance marker and the version text.
#include "app/core/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

TEST(ParseStartArgs, ModesFilesAndFolders) {
  test::TempDir dir;
  const std::string cwd = dir.File("Work");
  std::filesystem::create_directories(cwd + "/Sub Folder");
  std::ofstream(cwd + "/Sub Folder/Data.DBF") << "x";
  // The working folder is passed with a trailing slash, yet no expected folder has one; relative
  // paths resolve against it and "." and ".." parts are folded.
  struct Case {
    std::vector<std::string> args;
    TkmStartMode mode;
    std::string startFile, startFolder;
    bool bad;
    std::string handle;
  } cases[] = {
      {{}, TkmStartMode::kNormal, "", cwd, false, ""},
      {{cwd + "/Sub Folder/Data.DBF"}, TkmStartMode::kNormal, cwd + "/Sub Folder/Data.DBF", cwd + "/Sub Folder", false, ""},
      {{"Sub Folder/Data.DBF"}, TkmStartMode::kNormal, cwd + "/Sub Folder/Data.DBF", cwd + "/Sub Folder", false, ""},
      {{"./Sub Folder/../Sub Folder/"}, TkmStartMode::kNormal, "", cwd + "/Sub Folder", false, ""},
      {{"Sub Folder/data.dbf"}, TkmStartMode::kNormal, "", cwd, true, ""},  // names keep their case
      {{"/no/such/thing"}, TkmStartMode::kNormal, "", cwd, true, ""},
      {{""}, TkmStartMode::kNormal, "", cwd, true, ""},
      {{"/"}, TkmStartMode::kNormal, "", "/", false, ""},
      {{"Sub Folder", "extra"}, TkmStartMode::kNormal, "", cwd + "/Sub Folder", false, ""},
      {{"Sub Folder/Data.DBF", "Kelmora.wlx", "1234"}, TkmStartMode::kListerProxy, cwd + "/Sub Folder/Data.DBF",
       cwd + "/Sub Folder", false, "1234"},
      {{"x", "KELMORA.WLX", "77"}, TkmStartMode::kListerProxy, "", cwd, true, "77"},
      {{"x", "Kelmora.wlx"}, TkmStartMode::kNormal, "", cwd, true, ""},  // two arguments are no proxy form
      {{"kelmora-wlx-install"}, TkmStartMode::kHidden, "", cwd, false, ""},
      {{"Kelmora-WLX-Install"}, TkmStartMode::kHidden, "", cwd, false, ""},
      {{"kelmora-wlx-install", "more"}, TkmStartMode::kNormal, "", cwd, true, ""},
  };
  // A file gives both startFile and its folder, a folder gives only startFolder; a path that is
  // empty, missing or wrong in case sets badArgument and leaves the folder at cwd. A lone second
  // argument is ignored, but exactly three with "Kelmora.wlx" second, in any case, select the
  // lister proxy and keep the third as the handle even when the first is bad; the install word
  // alone, in any case, starts hidden.
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    const TkmStartArgs got = ParseStartArgs(c.args, cwd + "/");
    EXPECT_EQ(got.mode, c.mode);
    EXPECT_EQ(got.startFile, c.startFile);
    EXPECT_EQ(got.startFolder, c.startFolder);
    EXPECT_EQ(got.badArgument, c.bad);
    EXPECT_EQ(got.proxyHandle, c.handle);
  }
}

TEST(InstanceMarker, FromTheVersionText) {
  // The marker is the digits before the blank with the dot removed, read as a number, plus the
  // first eight characters after the blank: "12.34 5678" gives 1234 + 5678 = 6912.
  struct Good {
    const char* text;
    int marker;
  } good[] = {
      {"0.1 00", 1},          // "01" + "00"
      {"2.5 37", 25 + 37},
      {"12.34 5678", 1234 + 5678},
      {"1.0 123456789", 10 + 12345678},  // at most 8 characters after the blank
  };
  for (const Good& g : good) EXPECT_EQ(InstanceMarker(g.text), g.marker) << g.text;
  // By these cases, a text with no blank fails on structure, while a zero total, letters, an empty
  // part after the blank or a minus sign fails on the code.
  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {
      {"0.1.0", "Version Structure is corrupted."},
      {"", "Version Structure is corrupted."},
      {"0.0 00", "Version Code is corrupted."},
      {"a.b 12x", "Version Code is corrupted."},
      {"1.0 ", "Version Code is corrupted."},
      {"-1.0 00", "Version Code is corrupted."},
  };
  for (const Bad& b : bad) {
    try {
      InstanceMarker(b.text);
      ADD_FAILURE() << b.text << " passed";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), b.message) << b.text;
    }
  }
}

TEST(VersionText, MadeFromTheProjectVersion) {
  const std::string text = VersionText();
  // Only the shape is checked, digits, a dot, digits, a blank and digits, and whatever the version
  // is, its marker must come out as 1.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d+ \d+)"))) << text;
  EXPECT_EQ(InstanceMarker(text), 1) << "the program's own version makes a valid marker";
}

}  // namespace
}  // namespace kelmora
