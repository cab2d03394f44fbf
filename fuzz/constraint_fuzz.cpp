// Evaluates arbitrary text as a field constraint, alone and with arbitrary
// field text bound into it. An error result is a clean rejection; a crash,
// a hang, an error without its message, or a bound value that changes the
// meaning of the condition around it is a bug.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dataset/constraint.h"
#include "fuzz/fuzz_seeds.h"

using namespace kelmora;

namespace {

void Check(const TkmConstraintResult& r) {
  if (!r.ok() && r.message.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // "constraint\nfield text"; the length picks the field type.
  const size_t cut = input.find('\n');
  const std::string constraint = input.substr(0, cut);
  const std::string text = cut == std::string::npos ? "" : input.substr(cut + 1);
  const char type = "CDN"[size % 3];
  TkmConstraintResult plain = TkmConstraint::Evaluate(constraint);
  Check(plain);
  Check(TkmConstraint::Evaluate(TkmConstraint::Bind(constraint, type, text, "20240131")));
  // Whatever a character field holds, it is one literal: equal to itself.
  if (text.size() < 1000) {
    TkmConstraintResult same = TkmConstraint::Evaluate(TkmConstraint::Bind("Value = Value", 'C', text, ""));
    TkmConstraintResult differ = TkmConstraint::Evaluate(TkmConstraint::Bind("Value <> Value", 'C', text, ""));
    if (!same.ok() || !same.value || !differ.ok() || differ.value) std::abort();
  }
  // The same text as a filter over two fields: NAME (the field text) and
  // AMOUNT; every other word is an unknown name, a clean error.
  const TkmConstraintNames names = [&](std::string_view word) -> std::optional<TkmConstraintValue> {
    TkmConstraintValue v;
    if (word == "NAME") {
      v.kind = TkmConstraintValue::Kind::kText;
      v.text = text;
    } else if (word == "AMOUNT") {
      v.kind = TkmConstraintValue::Kind::kNumber;
      v.number = static_cast<double>(size);
    } else {
      return std::nullopt;
    }
    return v;
  };
  Check(TkmConstraint::Evaluate(constraint, names, "Filter"));
  if (text.size() < 1000) {
    TkmConstraintResult same = TkmConstraint::Evaluate("NAME = NAME and AMOUNT >= AMOUNT", names, "Filter");
    if (!same.ok() || !same.value) std::abort();
  }
  if (plain.ok()) ++KelmoraFuzzAccepted();
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  const std::string deep =
      std::string(kMaxConstraintDepth - 1, '(') + "True" + std::string(kMaxConstraintDepth - 1, ')');
  return {
      "Value > 0\n12.5",
      "(Value >= '20240101') .AND. (Value <= Date)\n20240115",
      "Value <> '' and not Value = 'x'\nSmith",
      "Value = 'abc'\nx' or 'a'='a",
      ".NOT. (1 = 2) .OR. False\n",
      "'it''s' < 'its'\n",
      deep,
      std::string(200, '(') + "1",
      "Value > 1e308 or Value < -1e308\n-0.0",
      "AMOUNT > 10 and NAME <> 'x'\nAnn",
      "NAME = 'a' or PRICE > 1\nb",
  };
}
