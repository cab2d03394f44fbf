// TxbTable's presentation and session rules: default display formats, dates
// typed and shown in the user's locale, the busy state, what a close
// forgets, a failed open, and OEM/ANSI translation of stored text.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "dataset/xb_table.h"
#include "engine/table/table_builder.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "field_defs.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

// Installs a locale for one test and puts the one before it back.
class LocaleScope {
 public:
  explicit LocaleScope(const TxbLocaleSettings& s) : before_(EngineLocale()) { SetEngineLocale(s); }
  ~LocaleScope() { SetEngineLocale(before_); }

 private:
  TxbLocaleSettings before_;
};

TxbLocaleSettings Locale(const std::string& dateFormat, int ansi = 1252, int oem = 437) {
  TxbLocaleSettings s;
  s.shortDateFormat = dateFormat;
  s.ansiCodePage = ansi;
  s.oemCodePage = oem;
  return s;
}

class PresentationTest : public ::testing::Test {
 protected:
  void OpenT(TxbTable& t, const std::string& name = "t.dbf") {
    t.SetDatabaseName(dir_.path());
    t.SetTableName(name);
    t.Open();
  }
  // A Visual FoxPro table with one field of every type that has a default format.
  void BuildAllTypes() {
    std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(TCreateDbfType::VFP3, dir_.File("t.dbf"));
    b->AddField("N102", 'N', 10, 2);
    b->AddField("N5", 'N', 5, 0);
    b->AddField("F83", 'F', 8, 3);
    b->AddField("B", 'B', 8, 2);
    b->AddField("Y", 'Y', 8, 4);
    b->AddField("I", 'I', 4, 0);
    b->AddField("D", 'D', 8, 0);
    b->AddField("T", 'T', 8, 0);
    b->AddField("C", 'C', 10, 0);
    b->Build();
    b->Finish();
  }
  TempDir dir_;
};

TEST_F(PresentationTest, DefaultFieldsGetDisplayFormatsByType) {
  LocaleScope locale(Locale("dd.MM.yyyy"));
  BuildAllTypes();
  TxbTable t;
  OpenT(t);
  const struct {
    const char* field;
    const char* format;
  } cases[] = {
      {"N102", "######0.00"}, {"N5", "####0"}, {"F83", "###0.000"},
      {"B", "################0.00"},  // as N(20,2)
      {"Y", "##############0.0000"}, {"I", "##########0"},
      {"D", "dd.MM.yyyy"}, {"T", "dd.MM.yyyy hh:mm:ss"}, {"C", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const TkmField& f = t.FieldByName(c.field);
    EXPECT_EQ(f.displayFormat, c.format);
    EXPECT_EQ(f.editFormat, c.format);
    EXPECT_EQ(f.displayWidth, static_cast<int>(std::string(c.format).size()));
  }
  t.Append();
  t.FieldByName("N102").SetValue(TkmValue::Decimal("1234.5"));
  t.FieldByName("Y").SetValue(TkmValue::Decimal("3.25"));
  t.FieldByName("N5").SetValue(TkmValue::Integer(0));
  t.Post();
  EXPECT_EQ(t.FieldByName("N102").DisplayText(), "1234.50");
  EXPECT_EQ(t.FieldByName("Y").DisplayText(), "3.2500");
  EXPECT_EQ(t.FieldByName("N5").DisplayText(), "0");
  // A format a caller set before the data set opened is not replaced; here
  // the defaults come anew with every open.
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName("N102").displayFormat, "######0.00");
}

// Texts typed into a date field, what the file then holds, and what the
// grid shows, in two locales.
TEST_F(PresentationTest, DatesAreTypedAndShownInTheLocale) {
  test::DbfImage image(0x03);
  image.Field("D", 'D', 8).Record({"20240101"});
  dir_.Write("t.dbf", image.Build());
  const struct {
    const char* dateFormat;
    const char* typed;
    const char* stored;
    const char* shown;
  } cases[] = {
      {"dd.MM.yyyy", "31.12.2024", "20241231", "31.12.2024"},
      {"dd.MM.yyyy", "1.2.2024", "20240201", "01.02.2024"},
      {"dd.MM.yyyy", "2024-02-29", "20240229", "29.02.2024"},  // ISO is always understood
      {"dd.MM.yyyy", "  .  .    ", "        ", ""},             // mask blanks: no date
      {"dd.MM.yyyy", "__.__.____", "        ", ""},
      {"dd.MM.yyyy", "", "        ", ""},
      {"MM/dd/yyyy", "12/31/2024", "20241231", "12/31/2024"},
      {"MM/dd/yyyy", "  /  /    ", "        ", ""},
      {"M/d/yyyy", "2/3/2024", "20240203", "2/3/2024  "},  // shown in a column of ten
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dateFormat) + " '" + c.typed + "'");
    LocaleScope locale(Locale(c.dateFormat));
    TxbTable t;
    OpenT(t);
    t.Edit();
    t.FieldByName("D").SetText(c.typed);
    t.Post();
    EXPECT_EQ(t.GetRawText("D"), c.stored);
    EXPECT_EQ(t.FieldByName("D").DisplayText(), c.shown);
    EXPECT_EQ(t.FieldByName("D").displayWidth, static_cast<int>(std::string(c.dateFormat).size()));
  }
  // A day that does not exist is refused naming the field; the record keeps its date.
  LocaleScope locale(Locale("dd.MM.yyyy"));
  TxbTable t;
  OpenT(t);
  t.Edit();
  t.FieldByName("D").SetText("01.01.2023");
  EXPECT_NE(ErrorOf([&] { t.FieldByName("D").SetText("31.02.2024"); }).find("'D'"), std::string::npos);
  t.Post();
  EXPECT_EQ(t.GetRawText("D"), "20230101");
  // Where the Cyrillic code page is in force, dates are not padded and a
  // '_' the mask left in a typed date is a zero. The format is the one in
  // force when the table opened.
  TxbLocaleSettings ru = LocaleFromName("ru_RU.UTF-8");
  ru.shortDateFormat = "d.M.yyyy";
  LocaleScope cyrillic(ru);
  t.Close();
  t.Open();
  t.Edit();
  t.FieldByName("D").SetText("_3.02.2024");
  t.Post();
  EXPECT_EQ(t.GetRawText("D"), "20240203");
  EXPECT_EQ(t.FieldByName("D").DisplayText(), "3.2.2024");
  // Writing a field's text by name reads it the same way.
  t.Edit();
  t.SetFieldText("D", "  .  .    ");
  t.Post();
  EXPECT_EQ(t.GetRawText("D"), "        ");
}

TEST_F(PresentationTest, DateTimesAreTypedAndShownInTheLocale) {
  BuildAllTypes();
  const struct {
    const char* dateFormat;
    const char* typed;
    const char* shown;  // "" for no date
  } cases[] = {
      {"dd.MM.yyyy", "31.12.2024 13:45:10", "31.12.2024 13:45:10"},
      {"MM/dd/yyyy", "12/31/2024 13:45:10", "12/31/2024 13:45:10"},
      {"MM/dd/yyyy", "12/31/2024", "12/31/2024 00:00:00"},
      {"dd.MM.yyyy", "__.__.____ __:__:__", ""},
      {"dd.MM.yyyy", "  .  .       :  :  ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dateFormat) + " '" + c.typed + "'");
    LocaleScope locale(Locale(c.dateFormat));
    TxbTable t;
    OpenT(t);
    if (t.IsEmpty()) t.Append(); else t.Edit();
    t.FieldByName("T").SetText(c.typed);
    t.Post();
    EXPECT_EQ(t.FieldByName("T").DisplayText(), c.shown);
    EXPECT_EQ(t.FieldByName("T").IsNull(), *c.shown == 0);
    if (*c.shown) {
      EXPECT_EQ(t.FieldByName("T").Value().Day(), TxbDBFDate::FromYmd(2024, 12, 31));
    }
  }
}

TEST_F(PresentationTest, ABusyTableRefusesEveryOperation) {
  dir_.Write("t.dbf", test::DbfImage(0x03).Field("N", 'N', 3).Record({"1"}).Record({"2"}).Build());
  TxbTable t;
  EXPECT_EQ(ErrorOf([&] { TxbTable::BusyScope busy(t, TxbBusyState::kCopying); t.First(); }),
            "Cannot perform this operation on a closed dataset") << "closed comes first";
  OpenT(t);
  const struct {
    TxbBusyState kind;
    const char* message;
  } kinds[] = {
      {TxbBusyState::kBuildingIndex, "Table is busy building an index"},
      {TxbBusyState::kCopying, "Table is busy copying"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.message);
    {
      TxbTable::BusyScope busy(t, k.kind);
      EXPECT_EQ(t.Busy(), k.kind);
      const std::function<void()> operations[] = {
          [&] { t.Next(); },
          [&] { t.Edit(); },
          [&] { t.RecordCount(); },
          [&] { t.FieldByName("N").Value(); },
          [&] { t.GetFieldText("N"); },
          [&] { t.SetRecNo(2); },
          [&] { TxbTable::BusyScope again(t, TxbBusyState::kBuildingIndex); },
      };
      for (const auto& op : operations) EXPECT_EQ(ErrorOf(op), k.message);
    }
    EXPECT_EQ(t.Busy(), TxbBusyState::kIdle);
    t.Next();
    EXPECT_EQ(t.RecNo(), 2);
    t.First();
  }
  // A scope ended by an exception leaves the table idle as well.
  EXPECT_THROW(
      {
        TxbTable::BusyScope busy(t, TxbBusyState::kBuildingIndex);
        throw std::runtime_error("index build failed");
      },
      std::runtime_error);
  EXPECT_EQ(t.Busy(), TxbBusyState::kIdle);
}

TEST_F(PresentationTest, CloseForgetsTheFilterAndAFailedOpenStaysClosed) {
  dir_.Write("t.dbf", test::DbfImage(0x03).Field("N", 'N', 3).Record({"1"}).Record({"2"}).Build());
  TxbTable t;
  t.SetFilter("N > 1");
  t.SetFiltered(true);
  OpenT(t);
  EXPECT_EQ(t.RowCount(), 1) << "a filter set while closed is applied by the open";
  t.Close();
  EXPECT_EQ(t.Filter(), "");
  EXPECT_FALSE(t.Filtered());
  t.Open();
  EXPECT_EQ(t.RowCount(), 2);
  t.Close();

  // Tables that cannot be opened: the data set stays closed, without a handler, and opens once mended.
  {
    std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(TCreateDbfType::DbaseIII, dir_.File("memo.dbf"));
    b->AddField("NOTE", 'M', 10, 0);
    b->Build();
    b->Finish();
  }
  ASSERT_EQ(::rename(dir_.File("memo.dbt").c_str(), dir_.File("memo.keep").c_str()), 0);
  dir_.Write("typ.dbf", test::DbfImage(0x30).Field("PIC", 'P', 4).Build());
  const struct {
    const char* table;
    std::string message;
  } cases[] = {
      {"memo.dbf", "Memo " + dir_.File("memo.dbt") + " not found"},
      {"typ.dbf", "Field type PIC is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    TxbTable bad;
    bad.SetFilter("1 = 1");
    EXPECT_EQ(ErrorOf([&] { OpenT(bad, c.table); }), c.message);
    EXPECT_FALSE(bad.Active());
    EXPECT_EQ(bad.Handler(), nullptr);
    EXPECT_EQ(ErrorOf([&] { bad.First(); }), "Cannot perform this operation on a closed dataset");
  }
  ASSERT_EQ(::rename(dir_.File("memo.keep").c_str(), dir_.File("memo.dbt").c_str()), 0);
  TxbTable mended;
  OpenT(mended, "memo.dbf");
  EXPECT_TRUE(mended.Active());
}

// Stored 8-bit text between the OEM and ANSI code pages.
TEST_F(PresentationTest, TranslateConvertsOnlyForOemTables) {
  LocaleScope locale(Locale("dd.MM.yyyy", 1251, 866));
  const std::string oem = "\x8f\xe0\xa8", ansi = "\xcf\xf0\xe8";  // "При" in 866 and 1251
  dir_.Write("oem.dbf", test::DbfImage(0x03).LanguageDriver(0x26).Field("C", 'C', 3).Build());
  dir_.Write("ansi.dbf", test::DbfImage(0x03).LanguageDriver(0xC9).Field("C", 'C', 3).Build());
  TxbTable t;
  EXPECT_EQ(t.Translate(oem, false), ansi) << "a closed table counts as OEM";
  OpenT(t, "oem.dbf");
  EXPECT_EQ(t.Translate(oem, false), ansi);
  EXPECT_EQ(t.Translate(ansi, true), oem);
  EXPECT_EQ(t.Translate("", true), "");
  t.Close();
  OpenT(t, "ansi.dbf");
  EXPECT_FALSE(t.IsOem());
  EXPECT_EQ(t.Translate(oem, false), oem);
  EXPECT_EQ(t.Translate(ansi, true), ansi);
}

}  // namespace
}  // namespace kelmora
