/*
 * Checks conversion between code pages and UTF-8, the mapping of code-page names to numbers, the
 * OEM test, and ANSI and OEM case mapping under the engine locale. TearDown restores the default
 * locale because one test switches to a Russian locale that would otherwise leak into later tests.
 */
#include "engine/values/code_page.h"

#include <gtest/gtest.h>

#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora {
namespace {

class CodePageTest : public ::testing::Test {
 protected:
  void TearDown() override { SetEngineLocale(TxbLocaleSettings{}); }
};

TEST_F(CodePageTest, ConvertsToAndFromUtf8) {
  const struct {
    int cp;
    const char* bytes;
    const char* utf8;
  } kCases[] = {
      {1252, "Z\xFCrich \x80", "Zürich €"},
      {437, "Z\x81rich", "Zürich"},
      {866, "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
      {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {850, "\x9B", "ø"},
      {932, "\x93\xFA\x96\x7B", "日本"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cp);
    // Each case must convert both ways, so the byte table has to round-trip exactly.
    EXPECT_EQ(ToUtf8(c.bytes, c.cp), c.utf8);
    EXPECT_EQ(FromUtf8(c.utf8, c.cp), c.bytes);
  }
  // A character the target page lacks becomes '?'.
  EXPECT_EQ(FromUtf8("日", 1252), "?");  // not in the page
  EXPECT_EQ(ConvertCodePage("\x8F", 866, 1251), "\xCF");
}

TEST_F(CodePageTest, NamesAsCodePageFilesWriteThem) {
  const struct {
    const char* name;
    int cp;
  } kCases[] = {
      {"1251", 1251},        {"CP1251", 1251},       {"cp 866", 866},         {"Windows-1252", 1252},
      {"ANSI 1250", 1250},   {"OEM 850", 850},       {"UTF-8", kUtf8CodePage}, {"utf8", kUtf8CodePage},
      {"65001", kUtf8CodePage}, {"ISO-8859-1", 28591}, {"ISO8859_5", 28595},  {"88591", 28591},
      {"ISO-8859-15", 28605}, {"KOI8-R", 20866},     {"", 0},                 {"CP", 0},
      {"LATIN-9", 0},        {"99999", 0},           {"CP12345678", 0},       {"ISO-8859-99", 0},
  };
  // Names may have a "CP", "Windows-", "ANSI", "OEM" or "ISO" prefix, in any case; an empty,
  // unknown or out-of-range name gives 0.
  for (const auto& c : kCases) EXPECT_EQ(CodePageOfName(c.name), c.cp) << c.name;
  // The pages these names add convert like the others.
  EXPECT_EQ(ToUtf8("\xE9t\xE9", 28591), "\xC3\xA9t\xC3\xA9");
  // The UTF-8 page passes bytes through unchanged in both directions.
  EXPECT_EQ(ToUtf8("\xC3\xA9t\xC3\xA9", kUtf8CodePage), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(FromUtf8("\xD0\x96", kUtf8CodePage), "\xD0\x96");
  EXPECT_EQ(ToUtf8("\xF6", 20866), "\xD0\x96");  // KOI8-R
  EXPECT_FALSE(IsOemCodePage(kUtf8CodePage));
}

TEST_F(CodePageTest, OemFlagOfCodePages) {
  EXPECT_TRUE(IsOemCodePage(437));
  EXPECT_TRUE(IsOemCodePage(866));
  EXPECT_FALSE(IsOemCodePage(874));
  EXPECT_FALSE(IsOemCodePage(932));
  EXPECT_FALSE(IsOemCodePage(1252));
}

TEST_F(CodePageTest, CasingFollowsTheAnsiCodePage) {
  EXPECT_EQ(AnsiUpperText("z\xFC\xE9"), "Z\xDC\xC9");
  EXPECT_TRUE(AnsiIsAlpha(0xE9));
  EXPECT_FALSE(AnsiIsAlpha(0xD7));  // multiplication sign
  // LocaleFromName fills both the ANSI and the OEM page from the locale name.
  TxbLocaleSettings ru = LocaleFromName("ru_RU.UTF-8");
  EXPECT_EQ(ru.ansiCodePage, 1251);
  EXPECT_EQ(ru.oemCodePage, 866);
  SetEngineLocale(ru);
  EXPECT_EQ(AnsiUpperText("\xEF\xF0\xE8"), "\xCF\xD0\xC8");
  // OEM casing works on the 866 layout arithmetically under a 1251 locale.
  EXPECT_EQ(OemUpper("\xAF\xE0\xF1z"), "\x8F\x90\xF0Z");
  EXPECT_EQ(OemLower("\x8F\x90\xF0Z"), "\xAF\xE0\xF1z");
}

TEST_F(CodePageTest, OemCasingThroughAnsiPage) {
  // 437's u-umlaut (0x81) upper-cases to its U-umlaut (0x9A) via 1252.
  EXPECT_EQ(OemUpper("\x81x"), "\x9AX");
}

}  // namespace
}  // namespace kelmora
