/*
 * Tests TkmIniDocument, the in-memory model of INI text: Parse turns bytes into a document, Get,
 * Section and SectionNames read it with section and key names matched whatever their case, Set
 * edits it, and Serialize turns it back into bytes. The cases require that an unedited document
 * gives back its exact bytes, and that edits keep the file's own spelling and line ends and land
 * at the end of the matching section. Set must refuse names that would change the file's
 * structure, and must keep a value on one line. IsText must reject binary or wide-character input.
 */
#include "settings/ini_document.h"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

// The inputs cover CRLF, LF with no line end after the last line, a line without '=', a hash
// comment, a leading byte-order mark, mixed line ends and an empty file, so the parser must keep
// each line's text and its own line end exactly as found.
TEST(IniDocument, UntouchedFileSerializesToTheSameBytes) {
  const char* kFiles[] = {
      "; settings\r\n[Kelmora]\r\nLanguage=English\r\n\r\n[KelmoraExt]\r\nIB=GDB\r\n",
      "[A]\nx=1\n  odd line without equals\n# hash comment\n[B]\ny = 2",  // no line end at the end
      "\xEF\xBB\xBF\r\n[TxPublicSection]\r\nkmOnlyOneCopy=Nur eine Kopie\r\n",
      "[A]\r\nmixed=1\nendings=2\r\n",
      "",
  };
  for (const char* bytes : kFiles) {
    // Failures are tagged with the input bytes, since several inputs share one loop.
    SCOPED_TRACE(bytes);
    const TkmIniDocument doc = TkmIniDocument::Parse(bytes);
    EXPECT_TRUE(doc.IsText());
    EXPECT_EQ(doc.Serialize(), bytes);
  }
}

// Names are matched whatever their case, and spaces and tabs are trimmed from both names and
// values.
TEST(IniDocument, ReadsNamesWhateverTheirCaseAndTrimsValues) {
  const TkmIniDocument doc = TkmIniDocument::Parse(
      "[Kelmora]\n"
      "  GridColSize \t=\t 20  \n"
      "gridcolsize=99\n"  // a second equal key: the first wins
      "Empty=\n"
      "=no key\n"
      "[ kelmora ]\n"     // the section again: read as one
      "Later=yes\n"
      "[Other]\n"
      "GridColSize=1\n");
  // The line "  GridColSize \t=\t 20  " is trimmed on both sides of '=' to give "20", and the
  // later "gridcolsize=99" is never reached.
  EXPECT_EQ(doc.Get("KELMORA", "gridCOLsize"), "20");
  EXPECT_EQ(doc.Get("Kelmora", "Empty"), "");
  EXPECT_EQ(doc.Get("Kelmora", "Later"), "yes");
  EXPECT_EQ(doc.Get("Kelmora", "Missing"), std::nullopt);
  EXPECT_EQ(doc.Get("Other", "GridColSize"), "1");
  // The "=no key" line has an empty name, so it can be neither read nor listed.
  EXPECT_EQ(doc.Get("Kelmora", ""), std::nullopt);

  const std::vector<std::pair<std::string, std::string>> keys = {
      {"GridColSize", "20"}, {"Empty", ""}, {"Later", "yes"}};
  // Pairs come in file order with each name spelled as first written, and "Later" from the
  // repeated block follows the first block's keys.
  EXPECT_EQ(doc.Section("kelmora"), keys);
  // The section repeated as "[ kelmora ]" is listed once, under its first spelling.
  EXPECT_EQ(doc.SectionNames(), (std::vector<std::string>{"Kelmora", "Other"}));
}

TEST(IniDocument, SetChangesInPlaceAndAddsWhereTheSectionEnds) {
  TkmIniDocument doc = TkmIniDocument::Parse(
      "; my settings\r\n"
      "[Kelmora]\r\n"
      "ShowSQLPanel=1\r\n"
      "\r\n"
      "; aliases follow\r\n"
      "[KelmoraExt]\r\n"
      "IB=GDB");
  // The value " 0 " is stored as "0", as the expected output shows.
  doc.Set("kelmora", "showsqlpanel", " 0 ");  // the key keeps its spelling
  doc.Set("Kelmora", "NewKey", "v");        // before the blank line and the next section's comment
  doc.Set("KelmoraExt", "XLSX", "XLS");     // after a last line that had no line end
  doc.Set("Fresh", "K", "1");               // a new section at the end
  doc.Set("Fresh", "", "ignored");
  doc.Set("", "K", "ignored");
  // Every added line takes the document's CRLF, including the one closing the previously
  // unterminated "IB=GDB", and a new section gets a blank line before it.
  EXPECT_EQ(doc.Serialize(),
            "; my settings\r\n"
            "[Kelmora]\r\n"
            "ShowSQLPanel=0\r\n"
            "NewKey=v\r\n"
            "\r\n"
            "; aliases follow\r\n"
            "[KelmoraExt]\r\n"
            "IB=GDB\r\n"
            "XLSX=XLS\r\n"
            "\r\n"
            "[Fresh]\r\n"
            "K=1\r\n");
}

// Each refused pair would start a new line, a section or a comment, or would put '=' or a bracket
// where the parser splits, so each Set must leave the text untouched.
TEST(IniDocument, NothingWrittenCanAddALineOrBreakTheFile) {
  TkmIniDocument doc = TkmIniDocument::Parse("[Kelmora]\nA=1\n");
  const std::pair<const char*, const char*> kRefused[] = {
      {"Kelmora", "B=C"}, {"Kelmora", "B\nC"}, {"Kelmora", "[B]"}, {"Kelmora", ";B"}, {"Kelmora", "#B"},
      {"Kel]mora", "B"},  {"Kel\rmora", "B"}, {"", "B"},           {"Kelmora", " "},
  };
  for (const auto& [section, key] : kRefused) doc.Set(section, key, "x");
  EXPECT_EQ(doc.Serialize(), "[Kelmora]\nA=1\n");

  // The explicit length keeps the embedded NUL and the bytes after it in the value, instead of
  // stopping at the first NUL.
  doc.Set("Kelmora", "A", std::string("one\r\n[Injected]\nB=2\0\x01", 22));
  const TkmIniDocument back = TkmIniDocument::Parse(doc.Serialize());
  EXPECT_TRUE(back.IsText());
  // The CR and LF come back as spaces, so the value stays one line and "[Injected]" never begins a
  // section, and nothing of the trailing control bytes survives the read.
  EXPECT_EQ(back.Get("Kelmora", "A"), "one  [Injected] B=2");
  EXPECT_EQ(back.SectionNames(), std::vector<std::string>{"Kelmora"});
}

TEST(IniDocument, BinaryOrWideTextIsNotText) {
  const std::string kCases[] = {
      std::string("[Kelmora]\nA=1\0\0", 15),
      std::string("\xFF\xFE[\0K\0]\0", 8),  // UTF-16
      "[Kelmora]\nA=\x01\x02\x03\n",
  };
  // NUL bytes, UTF-16 text and low control bytes each make the input non-text, while tab and 0x1A
  // do not, as the next check shows.
  for (const std::string& bytes : kCases) EXPECT_FALSE(TkmIniDocument::Parse(bytes).IsText());
  // Bytes above 127 that are not UTF-8 are still text: values are bytes.
  EXPECT_TRUE(TkmIniDocument::Parse("[A]\nName=\xC0\xFF\xE9\t\x1A\n").IsText());
}

}  // namespace
}  // namespace kelmora
