// Expressions over a real table file built in code, through the table's
// resolver and link.
#include <gtest/gtest.h>

#include "engine/file/errors.h"
#include "engine/handler/table_resolver.h"
#include "engine/table/fox_file.h"
#include "engine/values/locale.h"
#include "expressions/exp_handler.h"
#include "tests/expressions/test_util.h"
#include "tests/support/dbf_image.h"

namespace kelmora::test {
namespace {

// Builds a three-record table image in a temporary directory, opens it as a TxbFoxFile and
// evaluates expressions through the table's own resolver and link.
class TableExpressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEngineLocale(TxbLocaleSettings{});
    // Record 2 is written as deleted, and record 3 has a blank BORN, so EMPTY and DTOS are checked
    // on an empty date.
    auto image = DbfImage(0x03)
                     .Field("NAME", 'C', 10)
                     .Field("CITY", 'C', 8)
                     .Field("AMOUNT", 'N', 9, 2)
                     .Field("BORN", 'D', 8)
                     .Field("ACTIVE", 'L', 1)
                     .Record({"Smith", "London", "1234.50", "19800101", "T"})
                     .Record({"Jones", "Xanadu", "600.00", "19991231", "F"}, true)
                     .Record({"Brown", "Xenia", "400.00", "", "F"})
                     .Build();
    path_ = dir_.Write("people.dbf", image);
    table_ = std::make_unique<TxbFoxFile>(path_, true, false);
    // The link holds the table, so link_ is declared after table_ and is destroyed before it.
    link_ = std::make_unique<TxbDBFExpUserLink>(*table_);
  }

  // The value of text for every record, in physical order.
  std::vector<std::string> Column(const std::string& text) {
    // The text is parsed once, and the same handler is then evaluated on each record.
    TxbExpHandler h(link_.get(), text);
    std::vector<std::string> out;
    table_->GotoRecord(kGoFirst);
    // Deleted records are visited too: record 2 still yields a value.
    while (!table_->IsEof() && table_->RecNo() > 0) {
      TxbExpValue v;
      h.Evaluate(v);
      out.push_back(Show(v));
      table_->GotoRecord(kGoNext);
    }
    return out;
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<TxbFoxFile> table_;
  std::unique_ptr<TxbDBFExpUserLink> link_;
};

TEST_F(TableExpressionTest, KeysAndFiltersOverEveryRecord) {
  using V = std::vector<std::string>;
  // Character fields come back at their stored width: NAME is 10 wide, and the blank BORN turns
  // into 8 blanks under DTOS.
  EXPECT_EQ(Column("UPPER(NAME)+DTOS(BORN)"), (V{"C:SMITH     19800101", "C:JONES     19991231", "C:BROWN             "}));
  EXPECT_EQ(Column("STR(AMOUNT,12,2)"), (V{"C:     1234.50", "C:      600.00", "C:      400.00"}));
  EXPECT_EQ(Column("SUBSTR(CITY,1,3)+NAME"), (V{"C:LonSmith     ", "C:XanJones     ", "C:XenBrown     "}));
  // 'X*' matches Xanadu and Xenia, but only Xanadu's 600.00 is over 500; Smith's amount passes but
  // London does not match.
  EXPECT_EQ(Column("CITY = 'X*' .AND. AMOUNT > 500"), (V{"L:.F.", "L:.T.", "L:.F."}));
  EXPECT_EQ(Column("DELETED()"), (V{"L:.F.", "L:.T.", "L:.F."}));
  EXPECT_EQ(Column("RECNO()"), (V{"N:1", "N:2", "N:3"}));
  EXPECT_EQ(Column("IIF(ACTIVE, 'yes', 'no')"), (V{"C:yes", "C:no", "C:no"}));
  EXPECT_EQ(Column("EMPTY(BORN)"), (V{"L:.F.", "L:.F.", "L:.T."}));
  EXPECT_EQ(Column("RECCOUNT()"), (V{"N:3", "N:3", "N:3"}));
}

TEST_F(TableExpressionTest, TableBoundFunctionsAndNames) {
  table_->GotoRecord(1);
  // TYPE accepts a field name in any case and returns its type letter.
  EXPECT_EQ(Column("TYPE('born') + TYPE('amount')").front(), "C:DN");
  EXPECT_EQ(Column("FIELDNO('CITY')").front(), "N:2");
  TxbExpHandler h(link_.get(), "UPPER(name) + city");
  EXPECT_EQ(h.ListNames(17), "NAME;CITY;");
  // The stored text has names in upper case and blanks dropped.
  EXPECT_EQ(h.GetExpressionText(), "UPPER(NAME)+CITY");
  // TYPE of a field the table lacks raises the table's field-name error.
  TxbExpHandler bad(link_.get(), "TYPE('NOSUCH')");
  TxbExpValue v;
  // The missing field is reported only when the expression is evaluated, not when it is built.
  EXPECT_ENGINE_ERROR(bad.Evaluate(v), err::kFieldName);
}

TEST_F(TableExpressionTest, TheTablesOwnHookKnowsNoFunctions) {
  // Before any hook is set, an unknown function fails while the handler is being built.
  try {
    TxbExpHandler h(link_.get(), "MYFUNC(1)");
    FAIL();
  } catch (const ExbTableExpression& e) {
    EXPECT_STREQ(e.what(), "Unknown field or function MYFUNC");
  }
  link_->tableResolver().SetGenericFunctionHooks(
      [](const std::string& name) { return name == "MYFUNC"; },
      [](const std::string&, TxbExpCall& call, TxbExpValue& out) {
        // The hook wraps the text of the first argument, so TRIM(NAME) on record 1 gives
        // "<Smith>".
        out.SetText("<" + call.Argument(0).text + ">");
        return true;
      });
  table_->GotoRecord(1);
  EXPECT_EQ(Column("MYFUNC(TRIM(NAME))").front(), "C:<Smith>");
}

// Index keys written by other programs name fields as FIELD->NAME or with
// the table's alias, its file name without extension (here people.dbf).
TEST_F(TableExpressionTest, AliasPrefixesNameTheTablesFields) {
  using V = std::vector<std::string>;
  // Blanks around -> and any letter case are accepted in both the prefix and the field name.
  for (const char* text : {"UPPER( FIELD->NAME )", "UPPER(people->name)", "UPPER(PEOPLE -> NAME)",
                           "UPPER(field->Name)"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Column(text), (V{"C:SMITH     ", "C:JONES     ", "C:BROWN     "}));
    TxbExpHandler h(link_.get(), text);
    // The prefix does not appear among the listed names.
    EXPECT_EQ(h.ListNames(17), "NAME;");
  }
  EXPECT_EQ(Column("FIELD->AMOUNT > 500 .AND. PEOPLE->ACTIVE").front(), "L:.T.");
  const struct {
    const char* text;
    const char* message;
  } kErrors[] = {
      {"OTHER->NAME", "Alias OTHER is not this table: only FIELD-> and PEOPLE-> name its fields"},
      {"FIELD->NOSUCH", "Unknown field or function NOSUCH"},
      {"FIELD->", "Syntax Error in expression \"FIELD->\""},
      {"FIELD->UPPER(NAME)", "Unknown field or function UPPER"},  // a field, not a function
  };
  // Each text must throw while the handler is built, with the exact message; ADD_FAILURE lets the
  // loop go on to the remaining cases.
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.text);
    try {
      TxbExpHandler h(link_.get(), c.text);
      ADD_FAILURE() << "no error";
    } catch (const ExbTableExpression& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace kelmora::test
