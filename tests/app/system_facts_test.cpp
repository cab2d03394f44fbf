// The desktop's facts behind the settings defaults.
#include "app/system_facts.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace kelmora {
namespace {

TEST(SystemFacts, CodePageAndCharsetByLocale) {
  // Each locale name is paired with its expected code page and font charset; sr_RS and sr_Latn_RS
  // share a country but differ in script, and that alone changes the expected result.
  const struct {
    const char* locale;
    int codePage;
    int charset;
  } kCases[] = {
      {"en_US", 1252, 0},   {"de_DE", 1252, 0},     {"C", 1252, 0},         {"ru_RU", 1251, 204},
      {"uk_UA", 1251, 204}, {"sr_RS", 1251, 204},   {"sr_Latn_RS", 1250, 238}, {"pl_PL", 1250, 238},
      {"cs_CZ", 1250, 238}, {"hu_HU", 1250, 238},   {"el_GR", 1253, 161},   {"tr_TR", 1254, 162},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.locale);
    const int codePage = AnsiCodePageOf(QLocale(QString::fromLatin1(c.locale)));
    EXPECT_EQ(codePage, c.codePage);
    // The charset is derived from the computed code page, so a wrong code page also fails this
    // check.
    EXPECT_EQ(FontCharsetOfCodePage(codePage), c.charset);
  }
}

// The expected pairs fit points * 96 / 72, rounded and negated: 8 gives 10.67, so -11.
TEST(SystemFacts, FontHeightRoundTrips) {
  EXPECT_EQ(FontHeightFromPoints(8), -11);
  EXPECT_EQ(FontHeightFromPoints(10), -13);
  EXPECT_EQ(FontHeightFromPoints(PointsFromFontHeight(-11)), -11);
  EXPECT_DOUBLE_EQ(PointsFromFontHeight(-16), 12.0);
}

// Set by the lookup callback below, so the test can see which name CurrentSystemFacts asked about.
std::string askedLanguage;
bool LanguageFileForTest(const std::string& name) {
  askedLanguage = name;
  return true;
}

TEST(SystemFacts, CurrentFactsFromTheDesktop) {
  const TkmSystemFacts facts = CurrentSystemFacts(LanguageFileForTest);
  const QLocale system = QLocale::system();
  // Expectations are taken from QLocale::system(), so the test holds on any desktop locale.
  EXPECT_EQ(facts.ansiCodePage, AnsiCodePageOf(system));
  EXPECT_EQ(facts.fontCharset, FontCharsetOfCodePage(facts.ansiCodePage));
  EXPECT_FALSE(facts.languageName.empty());
  EXPECT_EQ(askedLanguage, facts.languageName) << "the language file is looked up by the English name";
  EXPECT_TRUE(facts.languageFileExists);
  EXPECT_FALSE(facts.fontName.empty());
  EXPECT_LT(facts.fontHeight, 0);
  EXPECT_EQ(facts.loopbackHost, "localhost");
  // With no lookup callback, no language file is reported as existing.
  EXPECT_FALSE(CurrentSystemFacts(nullptr).languageFileExists);
}

}  // namespace
}  // namespace kelmora
