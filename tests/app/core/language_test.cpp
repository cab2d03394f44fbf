/*
 * Tests how language files are found and read. ListLanguages names the languages in the program
 * folder or, when that has none, in the settings folder, and LanguageFile maps a chosen name back
 * to a path the same way. LoadLanguage splits one file into program texts and per-form captions,
 * or throws EkmIniFileError. Each test builds its files in a fresh TempDir, so the results depend
 * only on what the test writes.
 */
#include "app/core/language.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "settings/km_ini_file.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

// Creates any missing parent folders first; binary mode keeps the CR LF pairs and the leading
// bytes exactly as given, which the loader's first-bytes check depends on.
void Write(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Opens with the five bytes the loader demands (the BOM, then CR LF) and adds blanks around one
// '=', a blank after a value, an empty line and the public section named again in lower case.
constexpr const char* kGerman =
    "\xEF\xBB\xBF\r\n"
    "[TxPublicSection]\r\n"
    "kmOnlyOneCopy=Nur eine Kopie gleichzeitig\r\n"
    "kmIncorrectFile = Ung\xC3\xBCltige Datei \r\n"
    "\r\n"
    "[TfmParams]\r\n"
    "Caption=Einstellungen\r\n"
    "[txpublicsection]\r\n"
    "kmMenuWizard=Assistent\r\n";

TEST(Language, FilesAreListedFromTheProgramFolderElseTheSettingsFolder) {
  TempDir dir;
  const std::string program = dir.File("program"), settings = dir.File("settings");
  Write(settings + "/xBaseRussian.lng", kGerman);
  Write(settings + "/notes.txt", "");
  std::filesystem::create_directories(program);
  // The settings folder counts here only because the program folder exists but holds no .lng file;
  // the .txt file is not listed.
  EXPECT_EQ(ListLanguages(program, settings), std::vector<std::string>{"Russian"});

  Write(program + "/xBaseDeutsch.lng", kGerman);
  Write(program + "/XBASEPOLSKI.LNG", kGerman);  // copied from a case-blind system
  Write(program + "/xBase.lng", kGerman);        // no name: not a language
  std::filesystem::create_directories(program + "/xBaseFolder.lng");
  // Once the program folder has languages, the settings folder is no longer listed; prefix and
  // extension match in any case, the name keeps its written case, and an empty name or a folder is
  // skipped.
  EXPECT_EQ(ListLanguages(program, settings), (std::vector<std::string>{"Deutsch", "POLSKI"}));
  EXPECT_EQ(ListLanguages(dir.File("missing"), dir.File("missing too")), std::vector<std::string>{});

  EXPECT_EQ(LanguageFile("Deutsch", program, settings), program + "/xBaseDeutsch.lng");
  // Lookup ignores case but returns the name as stored on disk; a name found only in the settings
  // folder resolves there.
  EXPECT_EQ(LanguageFile("polski", program, settings), program + "/XBASEPOLSKI.LNG");
  EXPECT_EQ(LanguageFile("Russian", program, settings), settings + "/xBaseRussian.lng");
  EXPECT_EQ(LanguageFile("English", program, settings), "");
  EXPECT_EQ(LanguageFile("", program, settings), "");
}

TEST(Language, LoadSplitsProgramTextsFromWindowCaptions) {
  TempDir dir;
  const std::string file = dir.File("xBaseDeutsch.lng");
  Write(file, kGerman);
  const TkmLanguage language = LoadLanguage(file);
  const std::map<std::string, std::string, std::less<>> texts = {
      {"kmIncorrectFile", "Ung\xC3\xBCltige Datei"},
      {"kmMenuWizard", "Assistent"},  // the section named again, in other case
      {"kmOnlyOneCopy", "Nur eine Kopie gleichzeitig"},
  };
  // Both sections spelt TxPublicSection merge into texts, and blanks around keys and after values
  // are trimmed.
  EXPECT_EQ(language.texts, texts);
  ASSERT_EQ(language.forms.size(), 1u);
  EXPECT_EQ(language.forms.at("TfmParams").at("Caption"), "Einstellungen");
}

TEST(Language, LoadFailuresCarryTheReadersMessage) {
  TempDir dir;
  const struct { const char* name; const char* bytes; std::string message; } kCases[] = {
      {"nobom.lng", "[TxPublicSection]\r\n", "UTF8 BOM bytes not found in " + dir.File("nobom.lng")},
      {"noline.lng", "\xEF\xBB\xBF[TxPublicSection]\r\n",
       "5 first bytes in " + dir.File("noline.lng") + " must be EF-BB-BF-0D-0A"},
      {"missing.lng", nullptr, "Language file not found:\n" + dir.File("missing.lng")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.bytes) Write(dir.File(c.name), c.bytes);
    try {
      LoadLanguage(dir.File(c.name));
      ADD_FAILURE() << "loaded";
    } catch (const EkmIniFileError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // The missing-file case writes nothing and checks afterwards that the failed load did not create
  // the file.
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.lng")));  // loading never creates one
}

}  // namespace
}  // namespace kelmora
