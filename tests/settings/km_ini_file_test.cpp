/*
 * Tests TkmIniFile, the program's settings file for one section. Constructing it over a path
 * creates or completes the file with the keys of KelmoraDefaults, shaped by TkmSystemFacts. It
 * also repairs a few bad values and writes them back, and it moves a damaged file aside, leaving a
 * RecoveryNote. WriteString changes values, and Flush writes them merged with whatever is on disk
 * at that moment, so that concurrent processes keep each other's keys. The tests also cover error
 * messages, file mode and symbolic links, and the helpers FontCharsetOfCodePage and
 * NormalizedIbVersion.
 */
#include "settings/km_ini_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "settings/ini_document.h"
#include "tests/settings/settings_test_support.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::ReadText;
using test::TempDir;
using test::WriteText;

// The keys of section in the order the file holds them.
std::vector<std::string> KeysOf(const std::string& file, const std::string& section) {
  // The file is parsed fresh from disk, so the keys reflect what was actually written and not the
  // object's state.
  std::vector<std::string> keys;
  for (const auto& [key, value] : TkmIniDocument::Parse(ReadText(file)).Section(section)) keys.push_back(key);
  return keys;
}

// With no file present, construction alone must write every default key in the defaults' order,
// plus the alias section.
TEST(KmIniFile, FreshFileGetsEveryKeyInOrderAndTheAliases) {
  TempDir dir;
  const std::string file = dir.File("Kelmora.ini");
  {
    TkmIniFile ini("Kelmora", file);
    EXPECT_EQ(ini.ReadString("Exclusive"), "1");
    EXPECT_EQ(ini.ReadString("mysqlhost"), "localhost");
    EXPECT_EQ(ini.ReadString("DBC"), "SELECT TOP 200 * FROM %s ORDER BY 1");
    EXPECT_EQ(ini.ReadString("AllowBreakESC"), "1");
    EXPECT_EQ(ini.ReadString("Language"), "English");
    EXPECT_EQ(ini.ReadString("Delimiter"), ",");
    EXPECT_EQ(ini.ReadString("IBCharSet"), "WIN1252");
    // A key with an empty default still counts as present, but an empty name never does.
    EXPECT_TRUE(ini.ValueExists("SQLServerName"));  // present though empty
    EXPECT_FALSE(ini.ValueExists(""));
    EXPECT_TRUE(ini.RecoveryNote().empty());
  }
  std::vector<std::string> expected;
  // KelmoraDefaults with default facts gives the reference order the written file must match.
  for (const auto& [key, value] : KelmoraDefaults({})) expected.push_back(key);
  // There are 59 default keys, and a changed count means the defaults table changed.
  EXPECT_EQ(expected.size(), 59u);
  EXPECT_EQ(KeysOf(file, "Kelmora"), expected);
  const std::vector<std::pair<std::string, std::string>> aliases = {{"IB", "GDB"}, {"ACCDB", "MDB"}, {"XLSX", "XLS"}};
  EXPECT_EQ(TkmIniDocument::Parse(ReadText(file)).Section("KelmoraExt"), aliases);
  EXPECT_EQ(test::FileMode(file), 0600u);  // it holds passwords
  // A file created from nothing uses LF line ends.
  EXPECT_TRUE(ReadText(file).starts_with("[Kelmora]\nLanguage=English\nShowSQLPanel=0\n"));
}

// Each fact here shows up in a default: the language only when languageFileExists is set, the font
// fields as given, and loopbackHost as MySQLHost.
TEST(KmIniFile, SystemFactsDecideTheirDefaults) {
  TempDir dir;
  TkmSystemFacts facts;
  facts.ansiCodePage = 1251;
  facts.languageName = "Russian";
  facts.languageFileExists = true;
  facts.fontName = "DejaVu Sans";
  facts.fontHeight = -13;
  facts.fontCharset = 204;
  facts.loopbackHost = "localhost.localdomain";
  TkmIniFile ini("Kelmora", dir.File("Kelmora.ini"), facts);
  const std::pair<const char*, const char*> kExpected[] = {
      {"Delimiter", ";"},       {"IBCharSet", "WIN1251"},    {"Language", "Russian"},
      {"FontName", "DejaVu Sans"}, {"FontHeight", "-13"},    {"FontCharset", "204"},
      {"FontStyle", "0"},       {"MySQLHost", "localhost.localdomain"},
  };
  for (const auto& [key, value] : kExpected) EXPECT_EQ(ini.ReadString(key), value) << key;

  // A fresh folder is needed, because reopening the first file would read back the stored
  // "Russian".
  facts.languageFileExists = false;  // no file for the system's language: English
  TempDir other;
  EXPECT_EQ(TkmIniFile("Kelmora", other.File("Kelmora.ini"), facts).ReadString("Language"), "English");
}

// Stored values are kept even when odd or empty, except for the repairs these cases pin. An empty
// Language becomes "English", and a GridColSize of 70, 7 or "twelve" becomes 16 while 8 and 64
// stay, so both ends of 8 to 64 are accepted. An empty Delimiter becomes "," and an empty
// DecimalSep becomes ".".
TEST(KmIniFile, ExistingValuesStayHoweverOddButRepairsApply) {
  const struct { const char* key; const char* stored; const char* read; } kCases[] = {
      {"ShowSQLPanel", "yes", "yes"},
      {"Exclusive", "", ""},  // empty is a value too
      {"IBVersion", "7", "7"},
      {"MDB", "SELECT 1", "SELECT 1"},
      {"Language", "", "English"},
      {"Language", "Deutsch", "Deutsch"},
      {"GridColSize", "70", "16"},
      {"GridColSize", "7", "16"},
      {"GridColSize", "twelve", "16"},
      {"GridColSize", "8", "8"},
      {"GridColSize", "64", "64"},
      {"Delimiter", "", ","},
      {"Delimiter", "|", "|"},
      {"DecimalSep", "", "."},
      {"DecimalSep", ",", ","},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
    // A new folder for each case means each file holds only the one key before the constructor
    // completes it.
    TempDir dir;
    const std::string file = dir.File("Kelmora.ini");
    WriteText(file, std::string("[Kelmora]\n") + c.key + "=" + c.stored + "\n");
    TkmIniFile ini("Kelmora", file);
    EXPECT_EQ(ini.ReadString(c.key), c.read);
    // Reparsing the file shows that each repair reached disk during construction, with no Flush.
    EXPECT_EQ(TkmIniDocument::Parse(ReadText(file)).Get("Kelmora", c.key), c.read);  // written back
  }
}

// The file's section and key are lowercase, so WriteString must find them whatever their case and
// leave their spelling alone.
TEST(KmIniFile, CommentsOrderAndCaseSurviveARewrite) {
  TempDir dir;
  const std::string file = dir.File("Kelmora.ini");
  WriteText(file,
            "; kept by hand\r\n"
            "[kelmora]\r\n"
            "showsqlpanel=1\r\n"
            "\r\n"
            "[Mine]\r\n"
            "x=1\r\n");
  TkmIniFile ini("Kelmora", file);
  ini.WriteString("ShowSQLPanel", " 0 ");
  ini.Flush();
  const std::string text = ReadText(file);
  // The missing defaults go right after the existing key, ahead of the blank line, and
  // "ShowSQLPanel" is matched to "showsqlpanel" with the value trimmed to "0".
  EXPECT_TRUE(text.starts_with("; kept by hand\r\n[kelmora]\r\nshowsqlpanel=0\r\nLanguage=English\r\n")) << text;
  // "[KelmoraExt]" is appended after the user's own section, with a blank line before it.
  EXPECT_NE(text.find("AllowBreakESC=1\r\n\r\n[Mine]\r\nx=1\r\n\r\n[KelmoraExt]\r\nIB=GDB\r\n"), std::string::npos)
      << text;
  // The first LF belongs to the first CRLF, so no bare LF was introduced ahead of it.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);  // the file's own line ends are used
}

// Flush has to reread the file and apply only this object's own changes on top, otherwise the
// other writer's HideTree and Mine keys would be lost.
TEST(KmIniFile, FlushKeepsWhatChangedOnDiskMeanwhile) {
  TempDir dir;
  const std::string file = dir.File("Kelmora.ini");
  TkmIniFile ini("Kelmora", file);
  // A second copy of the program, or the user's editor, changes the file.
  TkmIniDocument other = TkmIniDocument::Parse(ReadText(file));
  other.Set("Kelmora", "HideTree", "1");
  other.Set("Kelmora", "ReadOnly", "1");
  other.Set("Mine", "Hand", "made");
  WriteText(file, other.Serialize());

  ini.WriteString("ReadOnly", "0");  // this object's own change wins on its key
  ini.WriteString("QuickOpen", "1");
  ini.Flush();
  const TkmIniDocument merged = TkmIniDocument::Parse(ReadText(file));
  EXPECT_EQ(merged.Get("Kelmora", "HideTree"), "1");
  EXPECT_EQ(merged.Get("Mine", "Hand"), "made");
  EXPECT_EQ(merged.Get("Kelmora", "ReadOnly"), "0");
  EXPECT_EQ(merged.Get("Kelmora", "QuickOpen"), "1");
  // After Flush the object also sees what the other writer stored.
  EXPECT_EQ(ini.ReadString("HideTree"), "1");
}

TEST(KmIniFile, CopiesInSeveralProcessesKeepEachOthersChanges) {
  TempDir dir;
  const std::string file = dir.File("Kelmora.ini");
  // A temporary object is constructed and destroyed here, before any fork.
  TkmIniFile("Kelmora", file);  // the complete file every copy then opens
  constexpr int kCopies = 4, kRounds = 25;
  std::vector<pid_t> children;
  for (int copy = 0; copy < kCopies; ++copy) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Inside the child, any exception becomes exit status 1, and _exit ends the process without
    // running exit handlers or flushing stdio.
    if (pid == 0) {
      int status = 0;
      try {
        TkmIniFile ini("Kelmora", file);
        for (int round = 0; round < kRounds; ++round) {
          ini.WriteString("Copy" + std::to_string(copy), std::to_string(round));
          ini.Flush();
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Every child must have ended normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const TkmIniDocument merged = TkmIniDocument::Parse(ReadText(file));
  for (int copy = 0; copy < kCopies; ++copy)
    EXPECT_EQ(merged.Get("Kelmora", "Copy" + std::to_string(copy)), std::to_string(kRounds - 1)) << copy;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary file left
}

// A file that fails the text test is moved to Kelmora.ini.bak and replaced with defaults, and the
// note names the backup and the reason.
TEST(KmIniFile, DamagedFileIsKeptAsBackupAndReplacedByDefaults) {
  TempDir dir;
  const std::string file = dir.File("Kelmora.ini");
  const std::string first("\x7F" "ELF\0\0\1garbage", 13);
  WriteText(file, first);
  {
    TkmIniFile ini("Kelmora", file);
    EXPECT_EQ(ini.ReadString("Exclusive"), "1");
    EXPECT_NE(ini.RecoveryNote().find(file + ".bak"), std::string::npos) << ini.RecoveryNote();
    EXPECT_NE(ini.RecoveryNote().find("not a text file"), std::string::npos);
  }
  EXPECT_EQ(ReadText(file + ".bak"), first);
  // Get returns an optional, so this only checks that the key is present in the new file.
  EXPECT_TRUE(TkmIniDocument::Parse(ReadText(file)).Get("Kelmora", "Exclusive"));

  // Damaged again: the first backup stays, the second goes beside it.
  const std::string second("\xFF\xFE[\0K\0]\0", 8);
  WriteText(file, second);
  TkmIniFile ini("Kelmora", file);
  // The existing .bak is never overwritten, so the second damaged file must go under a name
  // starting "Kelmora.ini.bak-".
  EXPECT_EQ(ReadText(file + ".bak"), first);
  int backups = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("Kelmora.ini.bak-")) {
      ++backups;
      EXPECT_EQ(ReadText(entry.path().string()), second);
      EXPECT_NE(ini.RecoveryNote().find(name), std::string::npos);
    }
  }
  EXPECT_EQ(backups, 1);

  // A healthy file is read again without a note.
  EXPECT_TRUE(TkmIniFile("Kelmora", file).RecoveryNote().empty());
}

// Both failures must throw EkmIniFileError rather than produce an object.
TEST(KmIniFile, FailuresRaise) {
  TempDir dir;
  try {
    TkmIniFile ini("Kelmora", "");
    FAIL() << "an empty name was taken";
  } catch (const EkmIniFileError& e) {
    EXPECT_STREQ(e.what(), "Name of initialization file is empty.");
  }
  const std::string unwritable = test::UncreatablePath(dir.path(), "Kelmora.ini");
  try {
    TkmIniFile ini("Kelmora", unwritable);
    FAIL() << "a file that cannot be written was taken";
  } catch (const EkmIniFileError& e) {
    EXPECT_NE(std::string(e.what()).find(unwritable), std::string::npos) << e.what();
    // The message carries the path and the system's reason, here "Not a directory" because the
    // path's parent is a regular file.
    EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
  }
}

// Completing the file must write through the link to its target, so the link stays a link and the
// target keeps mode 0640.
TEST(KmIniFile, RewriteKeepsModeAndLink) {
  TempDir dir;
  const std::string real = dir.File("real.ini");
  const std::string link = dir.File("Kelmora.ini");
  WriteText(real, "[Kelmora]\n");
  ::chmod(real.c_str(), 0640);
  std::filesystem::create_symlink(real, link);
  TkmIniFile ini("Kelmora", link);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::FileMode(real), 0640u);
  EXPECT_TRUE(TkmIniDocument::Parse(ReadText(real)).Get("Kelmora", "Exclusive"));
}

TEST(KmIniFile, FontCharsetFollowsTheCodePage) {
  const std::pair<int, int> kCases[] = {{1252, 0}, {1251, 204}, {1250, 238}, {1253, 161}, {1254, 162},
                                        {1257, 186}, {932, 128},  {437, 0},    {0, 0}};
  // Code pages with no entry, such as 437 and 0, give 0, the same as 1252.
  for (const auto& [codePage, charset] : kCases) EXPECT_EQ(FontCharsetOfCodePage(codePage), charset) << codePage;
}

TEST(KmIniFile, IbVersionBecomesADialect) {
  const std::pair<const char*, const char*> kCases[] = {
      {"1", "1"}, {"3", "3"}, {"", "3"}, {"12", "1"}, {"3.0", "3"}, {"2", "1"},
      {"5", "1"}, {"6", "3"}, {"9", "3"}, {"x", "3"}, {" ", "1"},  // a blank sorts below "6"
  };
  // The result is always "1" or "3" in these cases. "12", "2" and "5" give "1" while "6", "9" and
  // "x" give "3", so the value is compared as text against "6". Empty, "3" and "3.0" give "3".
  for (const auto& [stored, dialect] : kCases) EXPECT_EQ(NormalizedIbVersion(stored), dialect) << stored;
}

}  // namespace
}  // namespace kelmora
