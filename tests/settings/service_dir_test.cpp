/*
 * Tests ResolveServiceDirectory, which picks the folder holding the program's data and its
 * Kelmora.ini. Its inputs come from TkmServiceDirEnv: an environment lookup, the executable,
 * config and temporary folders, and an optional TdyRegistry store. The result is a TkmServiceDir
 * naming the winning source, the folder with a trailing slash, the ini path and notes about
 * rejected candidates, and the chosen folder may be saved to the store as KelmoraDir. Each case
 * runs in a fresh folder tree, with "@" replaced by that folder's path.
 */
#include "settings/service_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "settings/registry.h"
#include "tests/settings/settings_test_support.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// "@" in a case stands for the test's own folder.
std::string At(std::string text, const std::string& root) {
  // The next search starts after the inserted root, so an '@' inside the root path is never
  // replaced again.
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + root.size()))
    text.replace(at, 1, root);
  return text;
}

// A folder that exists but takes no new file, or "" where this process can
// write anywhere there is a folder (root ignores permission bits, but not
// the kernel's own file systems).
std::string ReadOnlyFolder(const std::string& root) {
  // A folder with mode 0555 refuses new files to ordinary users.
  if (::geteuid() != 0) {
    const std::string folder = root + "/readonly";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0555);
    return folder;
  }
  // mkstemp fills in the XXXXXX in place, so it needs the writable buffer from data().
  std::string probe = "/proc/self/probe-XXXXXX";
  if (!fs::is_directory("/proc/self")) return "";
  const int fd = ::mkstemp(probe.data());
  // If the probe file could be made, this system lets root write even there, so "" is returned and
  // the caller skips.
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
    return "";
  }
  return "/proc/self";
}

TEST(ServiceDirectory, SearchOrderAndFallbacks) {
  // The cases show the search order. KelmoraDir from the environment comes first, if long enough
  // and creatable, then a Kelmora.dir file beside the executable, then KelmoraDir from the store,
  // then the config folder. The executable's folder is used when the store cannot be written, and
  // the temporary folder when the config folder cannot be created. Pointer files use their first
  // line, trimmed of a byte-order mark and spaces, with %NAME% expanded only for known variables
  // and relative paths taken from the executable's folder. When the folder was chosen by default
  // rather than named, it is remembered in the store.
  const struct {
    const char* name;
    std::map<std::string, std::string> env;  // besides DATAROOT=@
    std::optional<std::string> pointer;      // Kelmora.dir beside the executable; "<folder>" makes it unreadable
    std::string stored;                      // KelmoraDir in the store before the run
    const char* config = "@/config";
    bool storeBroken = false;  // the store cannot be written
    bool noStore = false;
    const char* source = "";
    const char* folder = "";
    // Notes are matched by prefix, so the system's reason after it may vary.
    const char* note = "";              // a note that must be among the notes
    // Left null, the store is not checked after the run.
    const char* storedAfter = nullptr;  // KelmoraDir in the store after the run
  } kCases[] = {
      {.name = "environment first",
       .env = {{"KelmoraDir", "@/env/deep"}},
       .pointer = "@/portable",
       .stored = "@/stored",
       .source = "KelmoraDir",
       .folder = "@/env/deep/",
       .storedAfter = "@/stored"},
      {.name = "environment too short",
       .env = {{"KelmoraDir", "x"}},
       .source = "config",
       .folder = "@/config/",
       .storedAfter = "@/config/"},
      {.name = "environment uncreatable",
       .env = {{"KelmoraDir", "@/plain-file/sub"}},
       .source = "config",
       .folder = "@/config/",
       .note = "Unable to create folder \n@/plain-file/sub\n"},
      {.name = "pointer file with a variable",
       .pointer = "%DATAROOT%/portable\r\nsecond line",
       .stored = "@/stored",
       .source = "Kelmora.dir",
       .folder = "@/portable/"},
      {.name = "pointer file with a relative folder",
       .pointer = "\xEF\xBB\xBF data \n",
       .source = "Kelmora.dir",
       .folder = "@/exe/data/"},
      {.name = "pointer file with an unknown variable",
       .pointer = "@/a%NOSUCH%b%",
       .source = "Kelmora.dir",
       .folder = "@/a%NOSUCH%b%/"},
      {.name = "pointer file unreadable",
       .pointer = "<folder>",
       .source = "config",
       .folder = "@/config/",
       .note = "Unable to read from File \n@/exe/Kelmora.dir\n"},
      {.name = "store", .stored = "%DATAROOT%/Stored Case", .source = "store", .folder = "@/Stored Case/"},
      {.name = "nothing set: config folder, remembered",
       .source = "config",
       .folder = "@/config/",
       .storedAfter = "@/config/"},
      {.name = "store cannot be written: executable's folder",
       .storeBroken = true,
       .source = "exe",
       .folder = "@/exe/",
       .note = "Registry Write Error: "},
      {.name = "no store: config folder, not remembered", .noStore = true, .source = "config", .folder = "@/config/"},
      {.name = "config uncreatable: temporary folder",
       .config = "@/plain-file/cfg",
       .source = "temp",
       .folder = "@/tmp/",
       .note = "Unable to create folder \n@/plain-file/cfg\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir.path();
    fs::create_directories(root + "/exe");
    fs::create_directories(root + "/tmp");
    test::WriteText(root + "/plain-file", "x");
    // A folder named Kelmora.dir exists but cannot be read as a file.
    if (c.pointer == "<folder>")
      fs::create_directories(root + "/exe/Kelmora.dir");
    else if (c.pointer)
      test::WriteText(root + "/exe/Kelmora.dir", At(*c.pointer, root));
    const std::string storeFile = root + "/store/registry.ini";
    // The store is made before breaking it, so KelmoraDir can be written first.
    TdyRegistry store(storeFile, "kelmora");
    if (!c.stored.empty()) store.WriteString("KelmoraDir", At(c.stored, root));
    // Replacing the store file with a folder makes every later write to it fail.
    if (c.storeBroken) {
      fs::remove(storeFile);
      fs::create_directories(storeFile);
    }
    std::map<std::string, std::string> env = c.env;
    // DATAROOT is always set, so %DATAROOT% in pointer files and stored values expands to the test
    // folder.
    env["DATAROOT"] = root;

    TkmServiceDirEnv in;
    in.getEnv = [&](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(At(it->second, root));
    };
    in.exeFolder = root + "/exe";
    in.configFolder = At(c.config, root);
    in.tempFolder = root + "/tmp";
    // With no store the object still exists, so the check at the end can confirm nothing was
    // written to it.
    in.store = c.noStore ? nullptr : &store;
    const TkmServiceDir found = ResolveServiceDirectory(in);

    EXPECT_EQ(found.source, c.source);
    EXPECT_EQ(found.folder, At(c.folder, root));
    // The folder ends with a slash, so the ini path is a plain concatenation.
    EXPECT_EQ(found.iniFile, found.folder + "Kelmora.ini");
    // The chosen folder must exist once resolution returns.
    EXPECT_TRUE(fs::is_directory(found.folder));
    if (*c.note) {
      bool seen = false;
      for (const auto& n : found.notes) seen = seen || n.starts_with(At(c.note, root));
      EXPECT_TRUE(seen) << (found.notes.empty() ? "no notes" : found.notes.front());
    } else {
      // The message is streamed only when the check fails, which is when notes is non-empty, so
      // front() has an element.
      EXPECT_TRUE(found.notes.empty()) << found.notes.front();
    }
    if (c.storedAfter) {
      EXPECT_EQ(store.ReadString("KelmoraDir"), At(c.storedAfter, root));
    }
    if (c.noStore) {
      EXPECT_EQ(store.ReadString("KelmoraDir"), "");
    }
  }
}

// A KelmoraDir that exists but refuses a new file must be rejected with a note and must not stop
// the search.
TEST(ServiceDirectory, FolderThatTakesNoFileFallsBack) {
  TempDir dir;
  const std::string readOnly = ReadOnlyFolder(dir.path());
  // There is no refusing folder to test with here, so the test is skipped instead of failing.
  if (readOnly.empty()) GTEST_SKIP() << "no folder here refuses a new file to this user";
  TdyRegistry store(dir.File("registry.ini"), "kelmora");
  TkmServiceDirEnv in;
  in.getEnv = [&](const std::string& name) -> std::optional<std::string> {
    return name == "KelmoraDir" ? std::optional<std::string>(readOnly) : std::nullopt;
  };
  in.exeFolder = dir.path();
  in.configFolder = dir.File("config");
  in.tempFolder = dir.File("tmp");
  in.store = &store;
  TkmServiceDir found = ResolveServiceDirectory(in);
  EXPECT_EQ(found.source, "config");
  EXPECT_EQ(found.folder, dir.File("config/"));
  // The config folder was chosen without being named, so it is remembered in the store.
  EXPECT_EQ(store.ReadString("KelmoraDir"), dir.File("config/"));
  ASSERT_FALSE(found.notes.empty());
  EXPECT_EQ(found.notes.front(), "Unable to write to folder \n" + readOnly + "/");

  // The config folder refuses as well: the temporary folder is the last resort.
  in.configFolder = readOnly;
  found = ResolveServiceDirectory(in);
  EXPECT_EQ(found.source, "temp");
  EXPECT_EQ(found.folder, dir.File("tmp/"));
}

}  // namespace
}  // namespace kelmora
