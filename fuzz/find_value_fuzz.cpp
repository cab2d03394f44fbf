// What a user types into find, filter and range dialogs: arbitrary text
// read as a number, a date, a time and a date-time, checked as a range
// bound of every field type, cased, and quoted as a filter literal. A
// crash, a value that does not read back as itself, or a literal that a
// filter reads as anything but the text (the text escaping its quotes) is
// a bug.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/core/find_filter.h"
#include "dataset/constraint.h"
#include "dataset/data_set.h"
#include "fuzz/fuzz_seeds.h"

using namespace kelmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  bool accepted = false;
  for (TkmValueKind kind : {TkmValueKind::kText, TkmValueKind::kNumber, TkmValueKind::kDate, TkmValueKind::kTime,
                            TkmValueKind::kDateTime}) {
    const TkmFindValue v = NormaliseFindValue(kind, text);
    if (!v.ok || kind == TkmValueKind::kText) continue;
    accepted = true;
    // What the user sees again reads back as the same value.
    const TkmFindValue again = NormaliseFindValue(kind, v.display);
    if (!again.ok || again.day != v.day || again.ms != v.ms || again.engine != v.engine) std::abort();
  }
  for (char type : {'C', 'N', 'D', 'T', 'I', 'B', 'Y'}) (void)CheckRangeValue(text, type, static_cast<int>(size % 40));
  (void)CheckRange(text, text, 'C', 10);
  (void)TitleCaseText(text);
  (void)LowerCaseText(text);
  (void)UpperCaseText(text);

  if (text.size() < 2000) {
    // An xBase literal is delimited by a character the text does not hold.
    try {
      const std::string literal = FilterTextLiteral(text, TkmFilterMode::kXBase);
      const std::string inner = literal.substr(1, literal.size() - 2);
      if (inner != text || inner.find(literal.back()) != std::string::npos) std::abort();
    } catch (const ExbDataSetError&) {
      if (text.find_first_of("'") == std::string::npos || text.find('"') == std::string::npos ||
          text.find_first_of("[]") == std::string::npos)
        std::abort();  // refused although a delimiter was free
    }
    // An SQL-style literal compares equal to the text it holds, and to
    // nothing that merely follows it.
    const TkmConstraintNames names = [&](std::string_view word) -> std::optional<TkmConstraintValue> {
      if (word != "NAME") return std::nullopt;
      TkmConstraintValue v;
      v.kind = TkmConstraintValue::Kind::kText;
      v.text = text;
      return v;
    };
    const std::string literal = FilterTextLiteral(text, TkmFilterMode::kClient);
    const TkmConstraintResult same = TkmConstraint::Evaluate("NAME = " + literal, names, "Filter");
    if (text.find('\0') == std::string::npos && (!same.ok() || !same.value)) std::abort();
    const TkmConstraintResult prefix = TkmConstraint::Evaluate(
        "NAME = " + FilterTextLiteral(text + "*", TkmFilterMode::kClient), names, "Filter", {false, true});
    if (text.find('\0') == std::string::npos && (!prefix.ok() || !prefix.value)) std::abort();
  }
  if (accepted) ++KelmoraFuzzAccepted();
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  return {"12.5",        "12,50",      "-1.234,5",         "12/24/1980",  "12.24.1980", "19801224",
          "13:45",       "23.59.59",   "12/24/1980 13.45", "O'Brien",     "a'b\"c[d]",  "x' .OR. .T. .OR. 'y",
          "\xD0\xBD\xD0\xB5\xD1\x82", " ", "1e308", "99999999999999999999"};
}
