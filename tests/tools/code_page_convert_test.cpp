// Code page conversion: every record (deleted ones too), character fields
// and text memos in full, field names, tag expressions and the language
// driver; binary memos untouched; there and back gives the same bytes.

#include "tools/code_page_convert.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/values/code_page.h"
#include "tests/tools/tools_fixtures.h"

namespace kelmora {
namespace {

using test::MakeTable;
using test::Row;
using test::TempDir;

std::string Cp(const char* utf8, int codePage) { return FromUtf8(utf8, codePage); }

// Bytes of a table file without the date and write stamp of the last header write.
std::vector<uint8_t> TableBytes(const std::string& path) {
  std::vector<uint8_t> b = test::ReadFileBytes(path);
  for (size_t i : {1, 2, 3, 16, 17, 18, 19}) b[i] = 0;
  return b;
}

TEST(CodePageConvert, ThereAndBackGivesTheSameBytes) {
  const struct {
    const char* name;
    TCreateDbfType family;
    const char* memoFile;
    std::string password;
  } kCases[] = {
      {"FoxPro2", TCreateDbfType::FoxPro2, "t.fpt", ""},
      {"dBaseIV", TCreateDbfType::DbaseIV, "t.dbt", ""},
      {"dBaseIII encrypted", TCreateDbfType::DbaseIII, "t.dbt", "secret"},
      {"VFP", TCreateDbfType::VFP3, "t.fpt", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    const std::string binary("\x80\xC9\xFF\x00\x01 binary \xE0", 14);
    std::vector<std::string> fields = {Cp("ИМЯ;C;12;0", 866), "NAME;C;8;0", "NOTE;M;10;0"};
    std::vector<Row> rows = {{{Cp("Иванов", 866), Cp("Иван", 866), Cp("Заметка: ёлка\r\nвторая строка", 866)}},
                             {{Cp("Петров", 866), Cp("Пётр", 866), Cp("удалённая", 866)}, true},
                             {{"Smith", Cp("ёж", 866), ""}}};
    std::vector<test::TagSpec> tags;
    if (c.family != TCreateDbfType::DbaseIII)
      tags = {{"", "NAME", "UPPER(NAME)", "NAME <> 'Smith'", false, true}};
    if (c.family != TCreateDbfType::DbaseIII) {
      fields.push_back("PIC;G;10;0");
      for (auto& r : rows) r.values.push_back(binary);
    }
    MakeTable(path, c.family, fields, rows, tags, 866, c.password);
    const auto tableBefore = TableBytes(path);
    const auto memoBefore = test::ReadFileBytes(dir.File(c.memoFile));
    std::vector<std::string> tagsBefore;
    {
      auto t = test::OpenWithIndexes(path, {}, c.password);
      tagsBefore = test::Tags(*t);
    }

    TxbToolRun run;
    run.password = c.password;
    TxbConvertResult there = ConvertTableCodePage(path, 1251, run);
    EXPECT_EQ(there.fromCodePage, 866);
    EXPECT_EQ(there.records, 3);
    EXPECT_TRUE(there.droppedTags.empty());
    {
      TxbFox t(path, true, false, c.password, true);
      EXPECT_EQ(t.LanguageDriver(), 0xC9);
      EXPECT_EQ(t.FieldNumber(Cp("ИМЯ", 1251)), 1);
      t.TxbFoxFile::GotoRecord(2);
      EXPECT_TRUE(t.IsDeleted());
      EXPECT_EQ(std::string(Trim(t.GetText(1))), Cp("Петров", 1251));
      EXPECT_EQ(t.ReadMemo(3), Cp("удалённая", 1251));
      if (t.FieldCount() >= 4) { EXPECT_EQ(t.ReadMemo(4), binary); }
      // Rebuilt in the new code page's order: ё sorts after every letter in
      // 866 and before them in 1251.
      if (!tags.empty()) {
        EXPECT_EQ(tagsBefore, (std::vector<std::string>{"NAME key=UPPER(NAME) for=NAME <> 'Smith' desc: 3 2 1"}));
        EXPECT_EQ(test::Tags(t), (std::vector<std::string>{"NAME key=UPPER(NAME) for=NAME <> 'Smith' desc: 2 1 3"}));
      }
    }
    ConvertTableCodePage(path, 866, run);
    EXPECT_EQ(TableBytes(path), tableBefore);
    EXPECT_EQ(test::ReadFileBytes(dir.File(c.memoFile)), memoBefore);
    auto t = test::OpenWithIndexes(path, {}, c.password);
    EXPECT_EQ(test::Tags(*t), tagsBefore);
  }
}

TEST(CodePageConvert, RefusesWhatItCannotDo) {
  TempDir dir;
  MakeTable(dir.File("none.dbf"), TCreateDbfType::FoxPro2, {"A;C;3;0"}, {{{"x"}}});
  MakeTable(dir.File("ru.dbf"), TCreateDbfType::FoxPro2, {"A;C;3;0"}, {{{"x"}}}, {}, 866);
  const auto before = test::FolderBytes(dir.path());
  EXPECT_ENGINE_ERROR(ConvertTableCodePage(dir.File("none.dbf"), 1251, {}), err::kMessageOnly);
  try {
    ConvertTableCodePage(dir.File("none.dbf"), 1251, {});
  } catch (const ExbTableError& e) {
    EXPECT_STREQ(e.what(), "Code page of DBF is empty (zero)!");
  }
  EXPECT_ENGINE_ERROR(ConvertTableCodePage(dir.File("ru.dbf"), 12345, {}), err::kMessageOnly);
  EXPECT_EQ(test::FolderBytes(dir.path()), before);
  // Already there: nothing is written.
  EXPECT_EQ(ConvertTableCodePage(dir.File("ru.dbf"), 866, {}).toCodePage, 866);
  EXPECT_EQ(test::FolderBytes(dir.path()), before);
}

TEST(CodePageConvert, FailureAtAnyStepLeavesTheOldFiles) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  std::vector<Row> rows;
  for (int i = 0; i < 200; ++i) rows.push_back({{Cp("Ёж", 866) + std::to_string(i), Cp("память", 866)}});
  MakeTable(path, TCreateDbfType::FoxPro2, {"NAME;C;10;0", "NOTE;M;10;0"}, rows,
            {{"", "NAME", "NAME", "", true, true}}, 866);
  test::ExpectCancelAnywhereChangesNothing(
      dir.path(), [](const std::string& table, const TxbToolRun& run) { ConvertTableCodePage(table, 1251, run); });
}

}  // namespace
}  // namespace kelmora

namespace kelmora {
namespace {

TEST(CodePageConvert, OemAnsiPartners) {
  const struct {
    int from, to;
  } kCases[] = {{866, 1251}, {1251, 866}, {437, 1252}, {1252, 437}, {850, 1252}, {852, 1250}, {1250, 852},
                {737, 1253}, {857, 1254}, {861, 1252}, {874, 437}};  // the last two: the system pair 1252/437
  for (const auto& c : kCases) EXPECT_EQ(OemAnsiPartner(c.from, 1252, 437), c.to) << c.from;
}

// A disk that fills up at any point of a conversion (table, memo or index
// file, or the swap) leaves the table, its memos and its tags as they were.
TEST(CodePageConvert, FullDiskLeavesTheOldFiles) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  std::vector<Row> rows;
  for (int i = 0; i < 300; ++i)
    rows.push_back({{Cp("Имя", 866) + std::to_string(i), Cp("заметка ", 866) + std::string(40, 'a' + i % 26)}, i % 7 == 0});
  MakeTable(path, TCreateDbfType::FoxPro2, {"NAME;C;20;0", "NOTE;M;10;0"}, rows,
            {{"", "NAME", "UPPER(NAME)", "", false, false}}, 866);
  // Limits below the largest file's size, so every one of them stops the work somewhere.
  size_t largest = 0;
  for (const auto& [name, bytes] : test::FolderBytes(dir.path())) largest = std::max(largest, bytes.size());
  std::vector<rlim_t> limits;
  for (size_t part = 1; part <= 8; ++part) limits.push_back(static_cast<rlim_t>(largest * part / 9));
  test::ExpectFullDiskChangesNothing(dir.path(), limits, [&] { ConvertTableCodePage(path, 1251, {}); });
}

}  // namespace
}  // namespace kelmora
