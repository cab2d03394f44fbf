// The fast filter against the node tree: for every expression it takes,
// pass or fail must be the tree's logical result on every record, under
// every combination of the comparison options; what it does not take is
// left to the tree.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/values/locale.h"
#include "expressions/exp_fast_filter.h"
#include "expressions/exp_handler.h"
#include "expressions/exp_link.h"
#include "tests/expressions/fake_table.h"

namespace kelmora {
namespace {

using test::FakeTable;
using namespace std::string_literals;

// Every field type a filter compares, with blank values, text in the
// table's single-byte code page (1252: \xFC is u-umlaut, \xDC its capital),
// trailing blanks, a NUL inside a text, case differences, a logical "?" and
// a number that does not parse.
void BuildTable(FakeTable& t) {
  t.Field("NAME", 'C', 12).Field("CITY", 'C', 10).Field("AMOUNT", 'N', 10, 2).Field("BORN", 'D', 8)
      .Field("ACTIVE", 'L', 1).Field("QTY", 'I', 4).Field("RATE", 'F', 8, 3).Field("NOTES", 'M', 10)
      .Field("STAMP", 'T', 8);
  t.SetCodePage(1252, false);
  t.Add({"Smith", "Berlin", "1234.50", "19800101", "T", "7", "0.5", "note", "0"});
  t.Add({"smith", "berlin", "500.00", "20000229", "F", "-3", "-1.25", "", "0"}, true);
  t.Add({"", "", "", "", "?", "", "", "", ""});
  t.Add({"M\xFCller", "M\xFCnchen", "500.01", "19991231", "t", "500", "500", "", "0"});
  t.Add({"M\xDCLLER", "M\xDCNCHEN", "-500", "20010101", "y", "0", "0", "", "0"});
  t.Add({"Ber\0lin"s, "Berlin  ", "abc", "2000022", "N", "x", "1e3", "", "0"});
  t.Add({"  Smith", "Bern", "  500", "00000000", " ", "2147483647", "9999.999", "", "0"});
}

struct Options {
  bool caseInsensitive, wildcards;
};
constexpr Options kOptions[] = {{false, false}, {false, true}, {true, false}, {true, true}};

class FastFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEngineLocale(TxbLocaleSettings{});
    BuildTable(table_);
    link_ = std::make_unique<TxbExpUserLink>(&table_);
  }
  void TearDown() override { SetEngineLocale(TxbLocaleSettings{}); }

  std::unique_ptr<TxbExpHandler> Parse(const std::string& text, Options o) {
    auto h = std::make_unique<TxbExpHandler>(link_.get(), "");
    h->setCaseInsensitive(o.caseInsensitive);
    h->setWildcards(o.wildcards);
    h->SetExpression(text);
    return h;
  }

  FakeTable table_;
  std::unique_ptr<TxbExpUserLink> link_;
};

TEST_F(FastFilterTest, PassesWhereTheTreeGivesTrue) {
  static const char* kTaken[] = {
      "CITY = 'Berlin'",
      "CITY = 'Berlin' .AND. AMOUNT > 500",
      "CITY = 'berlin' .OR. AMOUNT <= -500",
      "CITY # 'Berlin'",
      "CITY <> 'Berlin'",
      "CITY != 'Berlin'",
      "CITY == 'Berlin'",
      "CITY == 'Berlin    '",
      "CITY = 'Berlin   '",
      "CITY = ''",
      "CITY = '   '",
      "NAME = 'Ber'",
      "NAME = '  Smith'",
      "NAME = 'Smith'",
      "CITY = 'Ber*'",
      "CITY = '*lin'",
      "CITY = '*rli*'",
      "CITY = '*'",
      "CITY > 'Bern'",
      "CITY < 'M\xFCnchen'",
      "CITY >= 'm\xFCnchen'",
      "CITY <= 'Berlin'",
      "NAME = 'M\xDCLLER'",
      "'Berlin' = CITY",
      "'Ber*' = CITY",
      "'Bern' < CITY",
      "500 < AMOUNT",
      "AMOUNT = 500",
      "AMOUNT # 500",
      "AMOUNT >= 500.01",
      "AMOUNT < 0",
      "AMOUNT > -500",
      "AMOUNT == 1234.5",
      "QTY > 0",
      "QTY = 2147483647",
      "RATE >= 500",
      "RATE < 0.5",
      "BORN = {02/29/2000}",
      "BORN > {12/31/1999}",
      "{01/01/1990} > BORN",
      "BORN < 1",
      "BORN >= 2451545",
      "ACTIVE",
      ".NOT. ACTIVE",
      "ACTIVE .AND. CITY = 'Berlin'",
      ".NOT. (CITY = 'Berlin' .OR. AMOUNT > 500)",
      "(CITY = 'Berlin' .OR. CITY = 'Bern') .AND. .NOT. ACTIVE",
      "CITY = 'Berlin' .OR. CITY = 'Bern' .AND. .NOT. ACTIVE",
      "((((AMOUNT > 0))))",
      ".NOT. .NOT. ACTIVE",
      "CITY = 'M\xFCnchen' .AND. AMOUNT > 500 .AND. QTY >= 500 .AND. ACTIVE .OR. NAME = 'Smith'",
  };
  for (Options o : kOptions) {
    for (const char* text : kTaken) {
      SCOPED_TRACE(std::string(text) + (o.caseInsensitive ? ", case-insensitive" : "") +
                   (o.wildcards ? ", wildcards" : ""));
      auto tree = Parse(text, o);
      auto fast = TxbExpFastFilter::Compile(tree->root());
      ASSERT_NE(fast, nullptr);
      for (int32_t r = 1; r <= table_.Count(); ++r) {
        table_.Go(r);
        TxbExpValue v;
        tree->Evaluate(v);
        ASSERT_EQ(v.type, TxbExpType::kBoolean);
        EXPECT_EQ(fast->Passes(), v.logical) << "record " << r;
      }
    }
  }
}

TEST_F(FastFilterTest, LeavesEverythingElseToTheTree) {
  static const char* kLeft[] = {
      "UPPER(CITY) = 'BERLIN'",   // a function
      "'erl' $ CITY",             // contained
      "CITY = NAME",              // two fields
      "AMOUNT > QTY",
      "AMOUNT + 1 > 500",         // arithmetic
      "NOTES = 'note'",           // memo
      "STAMP > {01/01/2000}",     // date-time against a date moves scales
      "CITY = 500",               // a type mismatch the tree reports
      "ACTIVE = .T.",
      "CITY = 'Berlin' .AND. DELETED()",
      "RECNO() > 3",
      "CITY = 'Berlin' .AND. AMOUNT",
      "CITY",
      ".T.",
  };
  for (const char* text : kLeft) {
    SCOPED_TRACE(text);
    std::unique_ptr<TxbExpHandler> tree;
    try {
      tree = Parse(text, {false, true});
    } catch (const std::exception&) {
      continue;  // not even a tree
    }
    EXPECT_EQ(TxbExpFastFilter::Compile(tree->root()), nullptr);
  }
}

}  // namespace
}  // namespace kelmora
