/*
 * Tests TUtf8IniFile, a reader of language files that must begin with the UTF-8 byte-order mark
 * followed by CR LF. An invalid file reports ErrorText and reads as empty, so every key gives its
 * default. A missing file is created holding only those five bytes. Section and key names are
 * matched whatever their case, and values are trimmed.
 */
#include "settings/utf8_ini_file.h"

#include <gtest/gtest.h>

#include "tests/settings/settings_test_support.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

// Only the first line must end in CR LF, and a file holding only the three mark bytes is accepted
// too.
TEST(Utf8IniFile, ByteOrderMarkRules) {
  const struct { const char* name; std::string bytes; const char* error; } kCases[] = {
      {"good.lng", "\xEF\xBB\xBF\r\n[TxPublicSection]\r\nkmOnlyOneCopy=Nur eine Kopie\r\n", ""},
      {"lf.lng", "\xEF\xBB\xBF\r\n[TxPublicSection]\nkmOnlyOneCopy=Nur eine Kopie\n", ""},  // LF after the first line
      {"mark-only.lng", "\xEF\xBB\xBF", ""},  // an empty file as older copies made them
      {"nobom.lng", "\r\n[TxPublicSection]\r\nkmOnlyOneCopy=x\r\n", "UTF8 BOM bytes not found in "},
      {"empty.lng", "", "UTF8 BOM bytes not found in "},
      {"noline.lng", "\xEF\xBB\xBF[TxPublicSection]\r\nkmOnlyOneCopy=x\r\n", "5 first bytes in "},
      {"lfline.lng", "\xEF\xBB\xBF\n[TxPublicSection]\nkmOnlyOneCopy=x\n", "5 first bytes in "},
  };
  TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(c.name);
    test::WriteText(file, c.bytes);
    const TUtf8IniFile ini(file);
    const std::string error = c.error;
    if (error.empty()) {
      EXPECT_TRUE(ini.IsValid()) << ini.ErrorText();
    } else if (error.starts_with("5")) {
      EXPECT_EQ(ini.ErrorText(), "5 first bytes in " + file + " must be EF-BB-BF-0D-0A");
    } else {
      EXPECT_EQ(ini.ErrorText(), error + file);
    }
    // An invalid file reads as empty: every key gives its default.
    const std::string expected = error.empty() && c.bytes.size() > 3 ? "Nur eine Kopie" : "default";
    EXPECT_EQ(ini.ReadString("txpublicsection", "KMONLYONECOPY", "default"), expected);
  }
}

TEST(Utf8IniFile, ValuesAreUtf8AsStored) {
  TempDir dir;
  const std::string file = dir.File("ru.lng");
  test::WriteText(file, "\xEF\xBB\xBF\r\n[TfmMain]\r\nCaption = \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \r\n");
  const TUtf8IniFile ini(file);
  // The trailing space is trimmed and the other bytes come back unchanged.
  EXPECT_EQ(ini.ReadString("TfmMain", "Caption", ""), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  EXPECT_EQ(ini.SectionNames(), std::vector<std::string>{"TfmMain"});
}

TEST(Utf8IniFile, MissingFileIsCreatedSoThatItPassesItsOwnTest) {
  TempDir dir;
  const std::string file = dir.File("new.lng");
  EXPECT_TRUE(TUtf8IniFile(file).IsValid());
  // The new file holds exactly the five bytes the validity test requires, so reopening it passes.
  EXPECT_EQ(test::ReadText(file), "\xEF\xBB\xBF\r\n");
  EXPECT_TRUE(TUtf8IniFile(file).IsValid());  // read again: still good

  const std::string blocked = test::UncreatablePath(dir.path(), "x.lng");
  const TUtf8IniFile ini(blocked);
  EXPECT_FALSE(ini.IsValid());
  // Only the start of the message is fixed, and more text follows the line break.
  EXPECT_TRUE(ini.ErrorText().starts_with("Cannot write UTF8 BOM bytes to " + blocked + "\n")) << ini.ErrorText();
}

}  // namespace
}  // namespace kelmora
