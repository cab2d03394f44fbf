// Parses arbitrary text as an xBase expression against a small in-memory
// table and evaluates it on every record, also into a key value and back
// through its rebuilt text. ExbTableExpression (and the table's field-name
// error from TYPE) are clean rejections; a crash, hang, sanitizer report or
// any other exception is a bug.
#include <cstdint>
#include <string>

#include "engine/file/errors.h"
#include "engine/values/variant.h"
#include "expressions/exp_handler.h"
#include "expressions/exp_link.h"
#include "fuzz/fuzz_seeds.h"
#include "tests/expressions/fake_table.h"

using namespace kelmora;

namespace {

void Run(TxbExpUserLink& link, kelmora::test::FakeTable& table, const std::string& text, bool caseInsensitive) {
  TxbExpHandler h(&link, "");
  h.setCaseInsensitive(caseInsensitive);
  h.SetExpression(text);
  h.ListNames(17);
  std::string rebuilt = h.GetExpressionText();
  TxbExpValue v;
  TxbVariant key;
  for (int32_t r = 1; r <= table.Count(); ++r) {
    table.Go(r);
    try {
      h.Evaluate(v);
      h.EvaluateInto(key);
    } catch (const ExbTableExpression&) {
    } catch (const ExbTableError&) {
    }
  }
  try {
    TxbExpHandler again(&link, rebuilt);
  } catch (const ExbTableExpression&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kelmora::test::FakeTable* table = [] {
    auto* t = new kelmora::test::FakeTable;
    kelmora::test::BuildPeople(*t);
    return t;
  }();
  static TxbExpUserLink* link = new TxbExpUserLink(table);
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    Run(*link, *table, text, size % 2 == 1);
    ++KelmoraFuzzAccepted();
  } catch (const ExbTableExpression&) {
  }
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  // A long run of one operator and nesting at the limit.
  std::string run = "NAME";
  for (int i = 0; i < 2000; ++i) run += i % 2 ? "+NAME" : "-CITY";
  const int nest = TxbExpHandler::kMaxNesting;
  const std::string deep = std::string(nest, '(') + "A+B*2" + std::string(nest, ')');
  return {
      run,
      deep,
      "UPPER(NAME)+DTOS(BORN)",
      "STR(AMOUNT,12,2)",
      "SUBSTR(CITY,1,3)+NAME",
      "DELETED()",
      "IIF(AMOUNT > 1000, UPPER(LEFT(CITY, 3)), PADL(ALLTRIM(STR(AMOUNT, 10, 2)), 8, '0'))",
      "CITY = 'X*' .AND. AMOUNT > 500",
      "A = 1 .AND. B = 2 .OR. .NOT. ACTIVE",
      "NAME = '*SON' .OR. NAME $ 'SMITH' .OR. NAME == 'x'",
      "-(A + B) * 2 ^ -1 % 3 / (QTY - 7)",
      "BORN - {01/01/1979} + STAMP - BORN + DATE() + 1",
      "STRTRAN('aXbXc', 'X', '-', 1, 1) + SOUNDEX('Robert') + PROPER(\"o'neil\")",
      "STRZERO(-5, 3) + DTOC(CTOD('')) + DESCEND('AB') + CHR(65)",
      "AT('n', 'banana', 3) + VAL('12abc') + CEILING(-2.1) + FLOOR(2.9) + MOD(7, 3)",
      "BETWEEN(AMOUNT, 1, 10) .AND. EMPTY(NOTES) .AND. TYPE('NAME') = 'C' .AND. FIELDNO('X') = 0",
      "UPPER(NAME",
      "(NAME = ')')",
      "PEOPLE.NAME = [a'b] .AND. .Y.",
      "SPACE(99999999) + PADC(NAME, 1E9)",
      "1,5 + .5 + 1.AND.X",
      "UPPER( FIELD->NAME ) + field -> CITY",
      "FIELD->",
      "OTHER->NAME + FIELD->FIELD->NAME",
  };
}
