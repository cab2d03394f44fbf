// The general built-in functions: one shared instance each in the
// program-wide registry. They hold no state between evaluations.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/file/messages.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"
#include "expressions/exp_arguments.h"
#include "expressions/exp_functions.h"
#include "expressions/exp_handler.h"
#include "expressions/exp_link.h"

namespace kelmora {

// ---- registries ----

bool TxbFunctionReg::Add(std::unique_ptr<TxbUserDefFunction> function) {
  // A null function is refused and the registry is left unchanged.
  if (!function) return false;
  // The name is read once at registration and cached beside the item for Find.
  names_.push_back(function->GetName());
  items_.push_back(std::move(function));
  return true;
}

std::string TxbFunctionReg::Name(int index) const {
  // An index out of range gives an empty name rather than failing.
  return index >= 0 && index < Count() ? names_[index] : std::string();
}

TxbUserDefFunction* TxbFunctionReg::Item(int index) const {
  return index >= 0 && index < Count() ? items_[index].get() : nullptr;
}

// Linear search with an exact, case-sensitive match, so the caller passes the name already upper
// case; with duplicate names the first one added wins.
TxbUserDefFunction* TxbFunctionReg::Find(const std::string& upperName) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == upperName) return items_[i].get();
  return nullptr;
}

// ---- argument readers ----

void ArgNeeded(TxbExpFunction& call, int index, TxbExpType expected) {
  // The argument number in the message is 1-based.
  RaiseExpressionError(TxbMsg::kNeededForArgumentOf,
                       {ExpTypeName(expected), std::to_string(index + 1), call.FunctionName()});
}

// Missing or absent arguments read as empty text through a static empty string, so the returned
// reference stays valid; any non-text type raises.
const std::string& ArgText(TxbExpFunction& call, int index) {
  static const std::string kEmpty;
  const TxbExpValue& v = call.GetArgument(index, TxbExpType::kText);
  if (v.type == TxbExpType::kText || v.type == TxbExpType::kOther) return v.text;
  if (v.type == TxbExpType::kMissing || v.type == TxbExpType::kNone) return kEmpty;
  ArgNeeded(call, index, TxbExpType::kText);
}

// Text arguments are accepted when they parse as a decimal, and empty text counts as 0; other text
// and other types raise.
double ArgNumber(TxbExpFunction& call, int index) {
  const TxbExpValue& v = call.GetArgument(index, TxbExpType::kNumber);
  if (IsNumericLike(v.type)) return v.number;
  if (v.type == TxbExpType::kMissing || v.type == TxbExpType::kNone) return 0;
  if (v.type == TxbExpType::kText) {
    bool ok = false;
    double d = v.text.empty() ? 0 : ParseDecimal(v.text, &ok);
    if (ok || v.text.empty()) return d;
  }
  ArgNeeded(call, index, TxbExpType::kNumber);
}

// A date-time keeps only its whole day and is shifted by kExpDateTimeOffset onto the date scale;
// text must read as a date or it raises.
double ArgDate(TxbExpFunction& call, int index) {
  const TxbExpValue& v = call.GetArgument(index, TxbExpType::kDate);
  if (v.type == TxbExpType::kDateTime) return std::floor(v.number) + kExpDateTimeOffset;
  if (IsNumericLike(v.type)) return v.number;
  if (v.type == TxbExpType::kMissing || v.type == TxbExpType::kNone) return 0;
  if (v.type == TxbExpType::kText) {
    int32_t day = 0;
    if (TxbDBFDate::TryTextToDay(v.text, day)) return day;
  }
  ArgNeeded(call, index, TxbExpType::kDate);
}

// Returns false, leaving value unchanged, for an absent argument or one that is not a number or
// integer, so an optional argument of the wrong type is ignored rather than raised.
bool ArgOptionalNumber(TxbExpFunction& call, int index, double& value) {
  if (index >= call.ArgumentCount()) return false;
  const TxbExpValue& v = call.GetArgument(index, TxbExpType::kAny);
  if (v.type != TxbExpType::kNumber && v.type != TxbExpType::kInteger) return false;
  value = v.number;
  return true;
}

namespace {

// Widths of padding and blank runs are capped: no key or filter needs more,
// and a typo must not allocate gigabytes.
constexpr int kMaxMadeWidth = 65535;
// STR and STRZERO widths (numbers are formatted in a fixed buffer).
constexpr int kMaxStrWidth = 255;

// Every byte up to and including space counts, so trimming also strips tabs and other control
// bytes.
bool IsBlankish(char c) { return static_cast<unsigned char>(c) <= ' '; }

// True only for days within 1..kExpLastDay; the date functions give 0 or the empty date for
// anything else.
bool HasDay(double d) { return d > 0 && d <= kExpLastDay; }

int32_t Trunc(double v) { return TruncToInt32(v); }

std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// n-th occurrence (1-based position), 0 when there are fewer than n.
double FindOccurrence(const std::string& search, const std::string& target, double occurrence) {
  int32_t n = Trunc(occurrence);
  if (n <= 0 || search.empty()) return 0;
  size_t from = 0;
  for (int32_t i = 1;; ++i) {
    size_t p = target.find(search, from);
    if (p == std::string::npos) return 0;
    if (i == n) return static_cast<double>(p + 1);
    from = p + 1;  // occurrences may overlap
  }
}

// Width is clamped to 0..255 and negative decimals to 0; a non-finite value, or text longer than
// width, gives width asterisks, as STR(12345, 3) gives "***".
std::string FormatStr(double value, int width, int decimals) {
  if (width > kMaxStrWidth) width = kMaxStrWidth;
  if (width < 0) width = 0;
  if (decimals < 0) decimals = 0;
  if (!std::isfinite(value)) return std::string(static_cast<size_t>(width), '*');
  std::string s = FormatFixed(value, width, decimals);
  if (static_cast<int>(s.size()) > width) return std::string(static_cast<size_t>(width), '*');
  return s;
}

// Declares a function class whose Evaluate is defined further down; GetName returns the fixed
// upper-case name that registration caches.
#define KELMORA_UDF(Class, Name)                                            \
  class Class : public TxbUserDefFunction {                                 \
   public:                                                                  \
    std::string GetName() const override { return Name; }                   \
    bool Evaluate(TxbExpFunction& call, TxbExpValue& value) override;       \
  };

KELMORA_UDF(TxbUDFAllTrim, "ALLTRIM")
KELMORA_UDF(TxbUDFAsc, "ASC")
KELMORA_UDF(TxbUDFAt, "AT")
KELMORA_UDF(TxbUDFAtc, "ATC")
KELMORA_UDF(TxbUDFBetween, "BETWEEN")
KELMORA_UDF(TxbUDFCeiling, "CEILING")
KELMORA_UDF(TxbUDFChr, "CHR")
KELMORA_UDF(TxbUDFCtod, "CTOD")
KELMORA_UDF(TxbUDFDate, "DATE")
KELMORA_UDF(TxbUDFDescend, "DESCEND")
KELMORA_UDF(TxbUDFDay, "DAY")
KELMORA_UDF(TxbUDFMonth, "MONTH")
KELMORA_UDF(TxbUDFYear, "YEAR")
KELMORA_UDF(TxbUDFDow, "DOW")
KELMORA_UDF(TxbUDFDtoc, "DTOC")
KELMORA_UDF(TxbUDFDtos, "DTOS")
KELMORA_UDF(TxbUDFEmpty, "EMPTY")
KELMORA_UDF(TxbUDFFloor, "FLOOR")
KELMORA_UDF(TxbUDFIif, "IIF")
KELMORA_UDF(TxbUDFInt, "INT")
KELMORA_UDF(TxbUDFLeft, "LEFT")
KELMORA_UDF(TxbUDFLen, "LEN")
KELMORA_UDF(TxbUDFLower, "LOWER")
KELMORA_UDF(TxbUDFLTrim, "LTRIM")
KELMORA_UDF(TxbUDFMod, "MOD")
KELMORA_UDF(TxbUDFProper, "PROPER")
KELMORA_UDF(TxbUDFRight, "RIGHT")
KELMORA_UDF(TxbUDFSoundex, "SOUNDEX")
KELMORA_UDF(TxbUDFSpace, "SPACE")
KELMORA_UDF(TxbUDFStrTran, "STRTRAN")
KELMORA_UDF(TxbUDFSubStr, "SUBSTR")
KELMORA_UDF(TxbUDFUpper, "UPPER")
KELMORA_UDF(TxbUDFVal, "VAL")
#undef KELMORA_UDF

class TxbUDFTrim : public TxbUserDefFunction {
 public:
  std::string GetName() const override { return "TRIM"; }
  // Drops trailing blankish bytes only; RTRIM reuses this Evaluate under its own name.
  bool Evaluate(TxbExpFunction& call, TxbExpValue& value) override {
    const std::string& s = ArgText(call, 0);
    size_t n = s.size();
    while (n > 0 && IsBlankish(s[n - 1])) --n;
    value.SetText(std::string_view(s).substr(0, n));
    return true;
  }
};

class TxbUDFRTrim : public TxbUDFTrim {
 public:
  std::string GetName() const override { return "RTRIM"; }
};

class TxbUDFStr : public TxbUserDefFunction {
 public:
  std::string GetName() const override { return "STR"; }
  bool Evaluate(TxbExpFunction& call, TxbExpValue& value) override {
    double number = ArgNumber(call, 0);
    TxbExpUserLink* link = call.handler()->link();
    // Without a link the default width is 10; decimals are read only when a width is given, and
    // both are rounded to integers.
    int width = link ? link->defaultStrWidth() : 10;
    int decimals = 0;
    double w, d;
    if (ArgOptionalNumber(call, 1, w)) {
      width = RoundToInt32(w);
      if (ArgOptionalNumber(call, 2, d)) decimals = RoundToInt32(d);
    }
    value.SetText(FormatStr(number, width, decimals));
    return true;
  }
};

class TxbUDFStrZero : public TxbUDFStr {
 public:
  std::string GetName() const override { return "STRZERO"; }
  // Turns the leading blanks of STR's result into zeros; asterisks or a number that fills the
  // width have no blanks and come back unchanged.
  bool Evaluate(TxbExpFunction& call, TxbExpValue& value) override {
    TxbUDFStr::Evaluate(call, value);
    std::string& s = value.text;
    size_t k = 0;
    while (k < s.size() && s[k] == ' ') ++k;
    if (k == 0) return true;
    // The sign goes in front of the zeros: -5 in 3 places is "-05".
    if (k < s.size() && s[k] == '-') s = "-" + std::string(k, '0') + s.substr(k + 1);
    else s = std::string(k, '0') + s.substr(k);
    return true;
  }
};

class TxbUDFPadMain : public TxbUserDefFunction {
 public:
  // Shared by PADC, PADL and PADR: only Before differs, the count of pad characters put in front
  // of the text.
  bool Evaluate(TxbExpFunction& call, TxbExpValue& value) override {
    char pad = ' ';
    if (call.ArgumentCount() > 2) {
      const TxbExpValue& p = call.GetArgument(2, TxbExpType::kAny);
      // An explicit pad must be text of exactly one byte.
      if (p.type != TxbExpType::kText || p.text.size() != 1)
        RaiseExpressionError(TxbMsg::kAValueIsRequiredButInvalid, {"Char"});
      pad = p.text[0];
    }
    const TxbExpValue& v = call.GetArgument(0, TxbExpType::kAny);
    std::string text;
    switch (v.type) {
      case TxbExpType::kMissing:
      case TxbExpType::kNone: RaiseExpressionError(TxbMsg::kNeededForArgumentOf, {"Value", "1", "Pad"});
      case TxbExpType::kText:
      case TxbExpType::kOther: text = v.text; break;
      case TxbExpType::kBoolean: text = v.logical ? "T" : "F"; break;
      case TxbExpType::kDate: text = TxbDBFDate::DayToDisplay(HasDay(v.number) ? Trunc(v.number) : 0); break;
      default: {
        // Numbers as the shortest text that reads back the same.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", v.number);
        text = buf;
      }
    }
    // Width is capped at kMaxMadeWidth; text as long as the width or longer, or a width of zero or
    // less, leaves the text unchanged, never cut.
    int width = std::min(RoundToInt32(ArgNumber(call, 1)), kMaxMadeWidth);
    const size_t len = text.size();
    if (width > 0 && len < static_cast<size_t>(width)) {
      // PADC("ab", 5): free is 3 and Before gives 1, so the result is " ab  ".
      size_t before = Before(static_cast<size_t>(width) - len);
      std::string r(static_cast<size_t>(width), pad);
      r.replace(before, len, text);
      text = std::move(r);
    }
    value.SetText(text);
    return true;
  }

 protected:
  virtual size_t Before(size_t free) const = 0;
};

class TxbUDFPadC : public TxbUDFPadMain {
 public:
  std::string GetName() const override { return "PADC"; }

 protected:
  // Odd free space puts the extra pad character after the text.
  size_t Before(size_t free) const override { return free / 2; }
};

class TxbUDFPadL : public TxbUDFPadMain {
 public:
  std::string GetName() const override { return "PADL"; }

 protected:
  size_t Before(size_t free) const override { return free; }
};

class TxbUDFPadR : public TxbUDFPadMain {
 public:
  std::string GetName() const override { return "PADR"; }

 protected:
  size_t Before(size_t) const override { return 0; }
};

bool TxbUDFAllTrim::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  const std::string& s = ArgText(call, 0);
  size_t b = 0, e = s.size();
  while (b < e && IsBlankish(s[b])) ++b;
  while (e > b && IsBlankish(s[e - 1])) --e;
  value.SetText(std::string_view(s).substr(b, e - b));
  return true;
}

bool TxbUDFLTrim::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  const std::string& s = ArgText(call, 0);
  size_t b = 0;
  while (b < s.size() && IsBlankish(s[b])) ++b;
  value.SetText(std::string_view(s).substr(b));
  return true;
}

bool TxbUDFAsc::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  const std::string& s = ArgText(call, 0);
  // Gives the first byte as 0..255, with 0 for empty text.
  value.SetNumber(s.empty() ? 0 : static_cast<uint8_t>(s[0]));
  return true;
}

bool TxbUDFAt::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  std::string search = ArgText(call, 0);
  const std::string& target = ArgText(call, 1);
  double n = 1;
  ArgOptionalNumber(call, 2, n);
  value.SetNumber(FindOccurrence(search, target, n));
  return true;
}

bool TxbUDFAtc::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  // Only ASCII letters are folded, so ATC ignores case just for them.
  std::string search = AsciiUpper(ArgText(call, 0));
  std::string target = AsciiUpper(ArgText(call, 1));
  double n = 1;
  ArgOptionalNumber(call, 2, n);
  value.SetNumber(FindOccurrence(search, target, n));
  return true;
}

bool TxbUDFBetween::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  TxbExpValue v = call.GetArgument(0, TxbExpType::kAny);
  TxbExpValue lo = call.GetArgument(1, TxbExpType::kAny);
  const TxbExpValue& hi = call.GetArgument(2, TxbExpType::kAny);
  const TxbExpTextRules& rules = call.handler()->textRules();
  // Returns the sign of a against b; the types must match or both be numeric-like, and a mismatch
  // raises naming a's type for argument index, that is b's position.
  auto compare = [&](const TxbExpValue& a, const TxbExpValue& b, int index) {
    bool same = a.type == b.type || (IsNumericLike(a.type) && IsNumericLike(b.type));
    if (!same) ArgNeeded(call, index, a.type);
    if (IsNumericLike(a.type)) return (a.number > b.number) - (a.number < b.number);
    if (a.type == TxbExpType::kBoolean) return static_cast<int>(a.logical) - static_cast<int>(b.logical);
    // Text is compared by the handler's collation rules, not byte by byte.
    return rules.Collate(a.text, b.text, false);
  };
  if (v.type == TxbExpType::kMissing) return false;
  // Both bounds are inclusive.
  value.SetLogical(compare(v, lo, 1) >= 0 && compare(v, hi, 2) <= 0);
  return true;
}

bool TxbUDFCeiling::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  value.SetNumber(std::ceil(ArgNumber(call, 0)));
  return true;
}

bool TxbUDFFloor::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  value.SetNumber(std::floor(ArgNumber(call, 0)));
  return true;
}

bool TxbUDFChr::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  // The number is rounded to the nearest integer first; NaN and values outside 0..255 fail the
  // test and raise.
  double d = std::nearbyint(ArgNumber(call, 0));
  if (!(d >= 0 && d <= 255)) RaiseExpressionError(TxbMsg::kAValueIsRequiredButInvalid, {"Byte"});
  value.SetText(std::string(1, static_cast<char>(static_cast<int>(d))));
  return true;
}

bool TxbUDFCtod::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  const std::string& s = ArgText(call, 0);
  int32_t day = 0;
  // A text that is no date gives the empty date, as xBase programs expect.
  if (s.empty() || !TxbDBFDate::TryTextToDay(s, day)) value.SetNumber(kExpEmptyDate, TxbExpType::kDate);
  else value.SetNumber(day, TxbExpType::kDate);
  return true;
}

bool TxbUDFDate::Evaluate(TxbExpFunction&, TxbExpValue& value) {
  value.SetNumber(TxbDBFDate::Today(), TxbExpType::kDate);
  return true;
}

bool TxbUDFDescend::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  const TxbExpValue& v = call.GetArgument(0, TxbExpType::kAny);
  switch (v.type) {
    case TxbExpType::kDate:
    case TxbExpType::kDateTime:
      // Dates at or past kExpEmptyDate are kept unchanged; others are subtracted from a fixed
      // constant, which reverses their order.
      value.SetNumber(v.number >= kExpEmptyDate ? v.number : 5231808 - v.number, v.type);
      return true;
    case TxbExpType::kNumber:
    // Zero stays 0 so a negative zero never appears.
    case TxbExpType::kInteger: value.SetNumber(v.number == 0 ? 0 : -v.number, v.type); return true;
    case TxbExpType::kText: {
      value.type = TxbExpType::kText;
      value.text.resize(v.text.size());
      for (size_t i = 0; i < v.text.size(); ++i)
        value.text[i] = static_cast<char>((256 - static_cast<uint8_t>(v.text[i])) & 0xFF);
      return true;
    }
    case TxbExpType::kBoolean: value.SetLogical(!v.logical); return true;
    default: value.SetLogical(false); return true;
  }
}

bool TxbUDFDay::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  double d = ArgDate(call, 0);
  int y = 0, m = 0, dd = 0;
  // Outside the valid day range y, m and dd stay 0, so DAY, MONTH and YEAR return 0.
  if (HasDay(d)) TxbDBFDate::DecodeDay(Trunc(d), y, m, dd);
  value.SetNumber(dd);
  return true;
}

bool TxbUDFMonth::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  double d = ArgDate(call, 0);
  int y = 0, m = 0, dd = 0;
  if (HasDay(d)) TxbDBFDate::DecodeDay(Trunc(d), y, m, dd);
  value.SetNumber(m);
  return true;
}

bool TxbUDFYear::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  double d = ArgDate(call, 0);
  int y = 0, m = 0, dd = 0;
  if (HasDay(d)) TxbDBFDate::DecodeDay(Trunc(d), y, m, dd);
  value.SetNumber(y);
  return true;
}

bool TxbUDFDow::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  double d = ArgDate(call, 0);
  value.SetNumber(HasDay(d) ? TxbDBFDate::DayOfWeek(Trunc(d)) : 0);
  return true;
}

bool TxbUDFDtos::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  double d = ArgDate(call, 0);
  value.SetText(TxbDBFDate::DayToText(HasDay(d) ? Trunc(d) : 0));
  return true;
}

bool TxbUDFDtoc::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  double d = ArgDate(call, 0);
  double mode = 0;
  int32_t day = HasDay(d) ? Trunc(d) : 0;
  // Mode 1 gives the same text as DTOS; any other mode, or none, gives the display form.
  if (ArgOptionalNumber(call, 1, mode) && RoundToInt32(mode) == 1) value.SetText(TxbDBFDate::DayToText(day));
  else value.SetText(TxbDBFDate::DayToDisplay(day));
  return true;
}

bool TxbUDFEmpty::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  const TxbExpValue& v = call.GetArgument(0, TxbExpType::kAny);
  switch (v.type) {
    case TxbExpType::kDate:
    // A date is empty at 0 or at kExpEmptyDate and beyond.
    case TxbExpType::kDateTime: value.SetLogical(v.number >= kExpEmptyDate || v.number == 0); return true;
    case TxbExpType::kNumber:
    case TxbExpType::kInteger: value.SetLogical(v.number == 0); return true;
    case TxbExpType::kText:
      // Only spaces count as empty, so empty text is empty but a tab is not.
      value.SetLogical(std::all_of(v.text.begin(), v.text.end(), [](char c) { return c == ' '; }));
      return true;
    case TxbExpType::kBoolean: value.SetLogical(!v.logical); return true;
    default: value.SetLogical(false); return true;
  }
}

bool TxbUDFIif::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  const TxbExpValue& c = call.GetArgument(0, TxbExpType::kBoolean);
  // The condition must be boolean; only the chosen branch is fetched.
  if (c.type != TxbExpType::kBoolean) ArgNeeded(call, 0, TxbExpType::kBoolean);
  const TxbExpValue& chosen = call.GetArgument(c.logical ? 1 : 2, TxbExpType::kAny);
  if (chosen.type == TxbExpType::kMissing) return false;
  value.type = chosen.type;
  value.number = chosen.number;
  value.logical = chosen.logical;
  // Text is copied only for text-like results; otherwise value.text keeps whatever it held.
  if (chosen.type == TxbExpType::kText || chosen.type == TxbExpType::kOther) value.text.assign(chosen.text);
  return true;
}

bool TxbUDFInt::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  // Truncates toward zero and turns -0 into 0.
  double d = std::trunc(ArgNumber(call, 0));
  value.SetNumber(d == 0 ? 0 : d);
  return true;
}

bool TxbUDFLeft::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  std::string_view s = ArgText(call, 0);
  double n = ArgNumber(call, 1);
  // Counts of 0.01 or less, and NaN, give empty text; a count between 0.01 and 1 truncates to 0
  // and also gives empty text.
  if (!(n > 0.01)) value.SetText("");
  else value.SetText(s.substr(0, static_cast<size_t>(std::max(0, Trunc(n)))));
  return true;
}

bool TxbUDFRight::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  std::string_view s = ArgText(call, 0);
  int32_t n = Trunc(ArgNumber(call, 1));
  // A count at or past the length returns the whole text.
  if (n <= 0) value.SetText("");
  else if (static_cast<size_t>(n) >= s.size()) value.SetText(s);
  else value.SetText(s.substr(s.size() - static_cast<size_t>(n)));
  return true;
}

bool TxbUDFLen::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  // Counts bytes, not characters.
  value.SetNumber(static_cast<double>(ArgText(call, 0).size()));
  return true;
}

bool TxbUDFLower::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  value.SetText(ArgText(call, 0));
  call.handler()->textRules().Lower(value.text);
  return true;
}

bool TxbUDFUpper::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  value.SetText(ArgText(call, 0));
  call.handler()->textRules().Upper(value.text);
  return true;
}

bool TxbUDFMod::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  // Both operands are truncated first; the remainder takes the dividend's sign, so MOD(-7, 3) is
  // -1.
  double a = std::trunc(ArgNumber(call, 0)), b = std::trunc(ArgNumber(call, 1));
  // A zero or NaN divisor raises instead of producing NaN.
  if (b == 0 || std::isnan(b)) RaiseExpressionText(Msg(TxbMsg::kDivisionByZeroInExpression));
  double m = std::fmod(a, b);
  value.SetNumber(m == 0 ? 0 : m);
  return true;
}

bool TxbUDFProper::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  value.SetText(ArgText(call, 0));
  const TxbExpTextRules& rules = call.handler()->textRules();
  // A letter begins a word after start of text, space or ASCII punctuation; the apostrophe (39) is
  // not in the set, so "o'neil" becomes "O'neil".
  auto startsWord = [](uint8_t before) {
    return before == 0 || before == 32 || (before >= 33 && before <= 38) || (before >= 40 && before <= 47) ||
           (before >= 58 && before <= 64) || (before >= 91 && before <= 95) || (before >= 123 && before <= 127);
  };
  uint8_t before = 0;
  for (char& ch : value.text) {
    uint8_t c = static_cast<uint8_t>(ch);
    // Case is mapped through the handler's byte tables, so non-ASCII letters follow the text
    // rules.
    ch = static_cast<char>(startsWord(before) ? rules.upper[c] : rules.lower[c]);
    before = c;
  }
  return true;
}

bool TxbUDFSoundex::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  std::string s = AsciiUpper(ArgText(call, 0));
  if (s.empty()) {
    value.SetText("0000");
    return true;
  }
  auto digit = [](char c) -> char {
    switch (c) {
      case 'B': case 'F': case 'P': case 'V': return '1';
      case 'C': case 'G': case 'J': case 'K': case 'Q': case 'S': case 'X': case 'Z': return '2';
      case 'D': case 'T': return '3';
      case 'L': return '4';
      case 'M': case 'N': return '5';
      case 'R': return '6';
      default: return 0;
    }
  };
  // The first character is kept as it is, letter or not; the rest map to digits, and anything
  // unmapped, vowels included, is dropped.
  std::string code(1, s[0]);
  for (size_t i = 1; i < s.size(); ++i)
    if (char d = digit(s[i])) code.push_back(d);
  // Adjacent equal codes merge after vowels are dropped, so "ROBERT" gives R, 1, 6, 3, then
  // "R163".
  std::string collapsed;
  for (char c : code)
    if (collapsed.empty() || collapsed.back() != c) collapsed.push_back(c);
  // Zeros pad short codes, and the result is always cut to four characters.
  collapsed += "0000";
  value.SetText(std::string_view(collapsed).substr(0, 4));
  return true;
}

bool TxbUDFSpace::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  // Capped at kMaxMadeWidth; negative counts give empty text.
  int32_t n = std::min(Trunc(ArgNumber(call, 0)), kMaxMadeWidth);
  value.SetText(std::string(static_cast<size_t>(std::max(0, n)), ' '));
  return true;
}

bool TxbUDFStrTran::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  std::string text = ArgText(call, 0);
  std::string search = ArgText(call, 1);
  std::string replacement;
  if (call.ArgumentCount() > 2) {
    const TxbExpValue& r = call.GetArgument(2, TxbExpType::kAny);
    // A replacement that is not text counts as empty, deleting the matches.
    if (r.type == TxbExpType::kText) replacement = r.text;
  }
  double start = 1, count = -1;
  ArgOptionalNumber(call, 3, start);
  bool limited = ArgOptionalNumber(call, 4, count);
  // Empty text or an empty search string returns the text unchanged.
  if (text.empty() || search.empty()) {
    value.SetText(text);
    return true;
  }
  const int32_t first = Trunc(start);
  const int32_t most = limited ? Trunc(count) : INT32_MAX;
  std::string out;
  size_t pos = 0;
  int32_t seen = 0, done = 0;
  // Matches do not overlap; those before occurrence start are copied back, and at most count are
  // replaced: STRTRAN("a-b-c", "-", "+", 2) gives "a-b+c". A count of zero or less replaces
  // nothing.
  while (done < most) {
    size_t p = text.find(search, pos);
    if (p == std::string::npos) break;
    ++seen;
    out.append(text, pos, p - pos);
    if (seen >= first) {
      out += replacement;
      ++done;
    } else {
      out += search;
    }
    pos = p + search.size();
  }
  out.append(text, pos, std::string::npos);
  value.SetText(out);
  return true;
}

bool TxbUDFSubStr::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  std::string_view s = ArgText(call, 0);
  int32_t start = Trunc(ArgNumber(call, 1));
  // Start is 1-based; zero, negative or past the end gives empty text.
  if (start <= 0 || static_cast<size_t>(start) > s.size()) {
    value.SetText("");
    return true;
  }
  size_t avail = s.size() - static_cast<size_t>(start - 1);
  double c;
  size_t count = avail;
  if (ArgOptionalNumber(call, 2, c)) {
    int32_t n = Trunc(c);
    // The count is clamped to what remains after start, and zero or less gives empty text.
    count = n <= 0 ? 0 : std::min(avail, static_cast<size_t>(n));
  }
  value.SetText(s.substr(static_cast<size_t>(start - 1), count));
  return true;
}

bool TxbUDFVal::Evaluate(TxbExpFunction& call, TxbExpValue& value) {
  // The leading number of the text: '12abc' is 12, no digits is 0.
  const std::string& s = ArgText(call, 0);
  // Either '.' or the locale's decimal separator is taken as the point and rewritten to '.' before
  // parsing.
  const char sep = EngineLocale().decimalSeparator;
  size_t i = 0;
  while (i < s.size() && IsBlankish(s[i])) ++i;
  std::string number;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) number.push_back(s[i++]);
  bool digits = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    number.push_back(s[i++]);
    digits = true;
  }
  if (i < s.size() && (s[i] == '.' || s[i] == sep)) {
    number.push_back('.');
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      number.push_back(s[i++]);
      digits = true;
    }
  }
  double v = 0;
  if (digits) {
    // A trailing point is dropped, so "12." parses as "12"; "-.5" still has digits and is kept.
    if (number.back() == '.') number.pop_back();
    bool ok = false;
    v = ParseDecimal(number, &ok);
    if (!ok) v = 0;
  }
  // A parse failure gives 0, and -0 is turned into 0.
  value.SetNumber(v == 0 ? 0 : v);
  return true;
}

}  // namespace

const TxbFunctionReg& BuiltinFunctions() {
  // Built once on first use, under C++'s thread-safe initialisation of function-local statics, and
  // never freed, so the reference stays valid for the whole program run.
  static const TxbFunctionReg* reg = [] {
    auto* r = new TxbFunctionReg;
    r->Add(std::make_unique<TxbUDFAllTrim>());
    r->Add(std::make_unique<TxbUDFAsc>());
    r->Add(std::make_unique<TxbUDFAt>());
    r->Add(std::make_unique<TxbUDFAtc>());
    r->Add(std::make_unique<TxbUDFBetween>());
    r->Add(std::make_unique<TxbUDFCeiling>());
    r->Add(std::make_unique<TxbUDFChr>());
    r->Add(std::make_unique<TxbUDFCtod>());
    r->Add(std::make_unique<TxbUDFDate>());
    r->Add(std::make_unique<TxbUDFDescend>());
    r->Add(std::make_unique<TxbUDFDay>());
    r->Add(std::make_unique<TxbUDFMonth>());
    r->Add(std::make_unique<TxbUDFYear>());
    r->Add(std::make_unique<TxbUDFDow>());
    r->Add(std::make_unique<TxbUDFDtoc>());
    r->Add(std::make_unique<TxbUDFDtos>());
    r->Add(std::make_unique<TxbUDFEmpty>());
    r->Add(std::make_unique<TxbUDFFloor>());
    r->Add(std::make_unique<TxbUDFIif>());
    r->Add(std::make_unique<TxbUDFInt>());
    r->Add(std::make_unique<TxbUDFLeft>());
    r->Add(std::make_unique<TxbUDFLen>());
    r->Add(std::make_unique<TxbUDFLower>());
    r->Add(std::make_unique<TxbUDFLTrim>());
    r->Add(std::make_unique<TxbUDFMod>());
    r->Add(std::make_unique<TxbUDFPadC>());
    r->Add(std::make_unique<TxbUDFPadL>());
    r->Add(std::make_unique<TxbUDFPadR>());
    r->Add(std::make_unique<TxbUDFProper>());
    r->Add(std::make_unique<TxbUDFRight>());
    r->Add(std::make_unique<TxbUDFRTrim>());
    r->Add(std::make_unique<TxbUDFSoundex>());
    r->Add(std::make_unique<TxbUDFSpace>());
    r->Add(std::make_unique<TxbUDFStr>());
    r->Add(std::make_unique<TxbUDFStrTran>());
    r->Add(std::make_unique<TxbUDFStrZero>());
    r->Add(std::make_unique<TxbUDFSubStr>());
    r->Add(std::make_unique<TxbUDFTrim>());
    r->Add(std::make_unique<TxbUDFUpper>());
    r->Add(std::make_unique<TxbUDFVal>());
    return r;
  }();
  return *reg;
}

}  // namespace kelmora
