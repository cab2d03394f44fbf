/*
 * Binds expressions to one table through a TxbExpResolver. The TxbExpUserLink constructor
 * registers a fixed set of table functions and one field variable per field, each holding the
 * resolver and reading the current record from it at evaluation time. Lookups take upper-case
 * names. FindGenericFunction creates hook-backed functions on demand and adds them to the same
 * registry, so a later lookup of that name finds them through FindFunction. TxblDBFFieldVars maps
 * each field's type letter to an expression value type.
 */
#include "expressions/exp_link.h"

#include <cmath>

#include "engine/file/errors.h"
#include "expressions/exp_arguments.h"
#include "expressions/exp_nodes.h"

namespace kelmora {

namespace {

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Milliseconds since the start of the calendar (as the table's accessor
// reads date-time fields) to days since 1899-12-30.
constexpr double kMsPerDay = 86400000.0;
constexpr double kDaysBeforeDayZero = 693594;

// Functions bound to one table, reading it through the resolver.
class TxblDBFTableFunction : public TxbUserDefFunction {
 public:
  TxblDBFTableFunction(TxbExpResolver* r, const char* name) : resolver_(r), name_(name) {}
  std::string GetName() const override { return name_; }

 protected:
  // Matching ignores ASCII case and trailing spaces in the argument; fields are numbered from 1,
  // the first match wins, and 0 means no field matched.
  int FieldNumberOf(const std::string& name) const {
    std::string upper = UpperAscii(name);
    while (!upper.empty() && upper.back() == ' ') upper.pop_back();
    for (int n = 1; n <= resolver_->FieldCount(); ++n)
      if (UpperAscii(resolver_->FieldInfo(n).name) == upper) return n;
    return 0;
  }
  TxbExpResolver* resolver_;
  // Each subclass passes a string literal here.
  const char* name_;
};

class TxblDBFRecNo : public TxblDBFTableFunction {
 public:
  explicit TxblDBFRecNo(TxbExpResolver* r) : TxblDBFTableFunction(r, "RECNO") {}
  bool Evaluate(TxbExpFunction&, TxbExpValue& v) override {
    // These functions read the resolver on every evaluation, so they follow the table's current
    // position.
    v.SetNumber(resolver_->RecNo());
    return true;
  }
};

class TxblDBFRecCount : public TxblDBFTableFunction {
 public:
  explicit TxblDBFRecCount(TxbExpResolver* r) : TxblDBFTableFunction(r, "RECCOUNT") {}
  bool Evaluate(TxbExpFunction&, TxbExpValue& v) override {
    v.SetNumber(resolver_->RecordCount());
    return true;
  }
};

class TxblDBFDeleted : public TxblDBFTableFunction {
 public:
  explicit TxblDBFDeleted(TxbExpResolver* r) : TxblDBFTableFunction(r, "DELETED") {}
  bool Evaluate(TxbExpFunction&, TxbExpValue& v) override {
    v.SetLogical(resolver_->Deleted());
    return true;
  }
};

class TxblDBFBOF : public TxblDBFTableFunction {
 public:
  explicit TxblDBFBOF(TxbExpResolver* r) : TxblDBFTableFunction(r, "BOF") {}
  bool Evaluate(TxbExpFunction&, TxbExpValue& v) override {
    v.SetLogical(resolver_->Bof());
    return true;
  }
};

class TxblDBFEOF : public TxblDBFTableFunction {
 public:
  explicit TxblDBFEOF(TxbExpResolver* r) : TxblDBFTableFunction(r, "EOF") {}
  bool Evaluate(TxbExpFunction&, TxbExpValue& v) override {
    v.SetLogical(resolver_->Eof());
    return true;
  }
};

class TxblDBFType : public TxblDBFTableFunction {
 public:
  explicit TxblDBFType(TxbExpResolver* r) : TxblDBFTableFunction(r, "TYPE") {}
  bool Evaluate(TxbExpFunction& call, TxbExpValue& v) override {
    const std::string& name = ArgText(call, 0);
    int n = FieldNumberOf(name);
    // An unknown field raises an engine error instead of yielding no value.
    if (n == 0) RaiseEngineError(err::kFieldName, ctx::kFieldLookup, name);
    // The result is a one-letter text holding the field's type letter.
    v.SetText(std::string(1, resolver_->FieldInfo(n).type));
    return true;
  }
};

// Registered for completeness; the general LEN is found first, so in
// expressions LEN is always the length of a text.
class TxblDBFLen : public TxblDBFTableFunction {
 public:
  explicit TxblDBFLen(TxbExpResolver* r) : TxblDBFTableFunction(r, "LEN") {}
  bool Evaluate(TxbExpFunction& call, TxbExpValue& v) override {
    int n = FieldNumberOf(ArgText(call, 0));
    // An unknown field gives 0 instead of an error.
    v.SetNumber(n ? resolver_->FieldInfo(n).length : 0);
    return true;
  }
};

class TxblDBFFieldNo : public TxblDBFTableFunction {
 public:
  explicit TxblDBFFieldNo(TxbExpResolver* r) : TxblDBFTableFunction(r, "FIELDNO") {}
  bool Evaluate(TxbExpFunction& call, TxbExpValue& v) override {
    v.SetNumber(FieldNumberOf(ArgText(call, 0)));
    return true;
  }
};

// A function the resolver's hook supplies; the call itself is the context
// the hook evaluates arguments through.
class TxblDBFGeneric : public TxbUserDefFunction {
 public:
  TxblDBFGeneric(TxbExpResolver* r, std::string name) : resolver_(r), name_(std::move(name)) {}
  std::string GetName() const override { return name_; }
  bool Evaluate(TxbExpFunction& call, TxbExpValue& v) override {
    // The hook's return decides whether the call has a value.
    return resolver_->CallGenericFunction(name_, call, v);
  }

 private:
  TxbExpResolver* resolver_;
  std::string name_;
};

}  // namespace

TxbUserDefFieldVar::TxbUserDefFieldVar(std::string name, int width, int decimals)
    : name_(UpperAscii(std::move(name))), width_(width), decimals_(decimals) {}

// Width comes from the field length; decimals are always 0.
TxblDBFFieldVars::TxblDBFFieldVars(TxbExpResolver* resolver, int fieldNumber, const TxbExpFieldInfo& info)
    : TxbUserDefFieldVar(info.name, info.length, 0), resolver_(resolver), fieldNumber_(fieldNumber), type_(info.type) {}

bool TxblDBFFieldVars::Evaluate(TxbExpValue& value) {
  const int n = fieldNumber_;
  switch (type_) {
    case 'B':
    case 'F':
    case 'N':
    case 'O':  // dBase level 7 double
    case 'Y': value.SetNumber(resolver_->FieldNumber(n)); return true;
    case 'C': value.SetText(resolver_->FieldText(n)); return true;
    // A date is its day number, typed kDate.
    case 'D': value.SetNumber(resolver_->FieldDate(n), TxbExpType::kDate); return true;
    case 'I':
    case '+':  // dBase level 7 autoincrement
      // Integer and autoincrement fields are truncated to 32 bits and typed kInteger.
      value.SetNumber(TruncToInt32(resolver_->FieldNumber(n)), TxbExpType::kInteger);
      return true;
    case 'L': value.SetLogical(resolver_->FieldLogical(n)); return true;
    case 'M': value.SetText(resolver_->FieldMemo(n)); return true;
    case '@':  // dBase level 7 time stamp: the same millisecond scale
    case 'T': {
      double ms = resolver_->FieldNumber(n);
      // For example, ms equal to kMsPerDay times (kDaysBeforeDayZero + 1.5) gives 1.5; a NaN or
      // infinite value becomes 0.
      double dt = std::isfinite(ms) ? ms / kMsPerDay - kDaysBeforeDayZero : 0;
      value.SetNumber(dt, TxbExpType::kDateTime);
      return true;
    }
    // An unknown type letter still yields a value: the raw field text, typed kOther.
    default:
      value.type = TxbExpType::kOther;
      value.text.assign(resolver_->FieldText(n));
      return true;
  }
}

bool TxbFieldVarReg::Add(std::unique_ptr<TxbUserDefFieldVar> variable) {
  // A null entry returns false; duplicate names are kept.
  if (!variable) return false;
  items_.push_back(std::move(variable));
  return true;
}

std::string TxbFieldVarReg::Name(int index) const {
  return index >= 0 && index < Count() ? items_[index]->GetName() : std::string();
}

TxbUserDefFieldVar* TxbFieldVarReg::Item(int index) const {
  return index >= 0 && index < Count() ? items_[index].get() : nullptr;
}

TxbUserDefFieldVar* TxbFieldVarReg::Find(const std::string& upperName) const {
  // Linear search, first match wins.
  for (const auto& v : items_)
    if (v->GetName() == upperName) return v.get();
  return nullptr;
}

TxbExpUserLink::TxbExpUserLink(TxbExpResolver* resolver) : resolver_(resolver) {
  // Without a resolver both registries stay empty, so every field or table function name is
  // unknown.
  if (!resolver) return;
  functions_.Add(std::make_unique<TxblDBFRecNo>(resolver));
  functions_.Add(std::make_unique<TxblDBFDeleted>(resolver));
  functions_.Add(std::make_unique<TxblDBFBOF>(resolver));
  functions_.Add(std::make_unique<TxblDBFEOF>(resolver));
  functions_.Add(std::make_unique<TxblDBFType>(resolver));
  functions_.Add(std::make_unique<TxblDBFLen>(resolver));
  functions_.Add(std::make_unique<TxblDBFFieldNo>(resolver));
  functions_.Add(std::make_unique<TxblDBFRecCount>(resolver));
  // Each variable keeps its 1-based field number for reading the record.
  for (int n = 1; n <= resolver->FieldCount(); ++n)
    fieldVars_.Add(std::make_unique<TxblDBFFieldVars>(resolver, n, resolver->FieldInfo(n)));
}

TxbUserDefFunction* TxbExpUserLink::FindFunction(const std::string& upperName) { return functions_.Find(upperName); }

TxbUserDefFieldVar* TxbExpUserLink::FindFieldVar(const std::string& upperName) {
  if (TxbUserDefFieldVar* v = fieldVars_.Find(upperName)) return v;
  size_t dot = upperName.find('.');
  if (dot == std::string::npos) return nullptr;
  // Otherwise the part after the first dot is tried, so "ORDERS.AMOUNT" finds AMOUNT whatever the
  // alias is.
  return fieldVars_.Find(upperName.substr(dot + 1));
}

TxbUserDefFunction* TxbExpUserLink::FindGenericFunction(const std::string& upperName) {
  // Raises instead of returning null when no hook supplies the name.
  if (!resolver_ || !resolver_->FindGenericFunction(upperName))
    RaiseExpressionError(TxbMsg::kUnknownFieldOrFunction, {upperName});
  auto f = std::make_unique<TxblDBFGeneric>(resolver_, upperName);
  TxbUserDefFunction* raw = f.get();
  // Adding it to functions_ makes the next FindFunction for this name return it; the raw pointer
  // lives as long as the link.
  functions_.Add(std::move(f));
  return raw;
}

}  // namespace kelmora
