#pragma once
// Function objects that expression calls resolve to, and the registries
// that hold them. The built-in functions form one program-wide registry;
// a table's link adds its table-bound functions and field variables.

#include <memory>
#include <string>
#include <vector>

#include "expressions/exp_value.h"

namespace kelmora {

class TxbExpFunction;

class TxbUserDefFunction {
 public:
  virtual ~TxbUserDefFunction() = default;
  virtual std::string GetName() const { return {}; }
  // Computes the call's value into value (type included); false means no
  // value (the call then reports type kMissing).
  virtual bool Evaluate(TxbExpFunction& call, TxbExpValue& value) { return false; }
};

// An owning list of function objects, looked up by exact (upper-case) name.
class TxbFunctionReg {
 public:
  bool Add(std::unique_ptr<TxbUserDefFunction> function);  // a null entry is ignored
  int Count() const { return static_cast<int>(items_.size()); }
  std::string Name(int index) const;               // "" outside the range
  TxbUserDefFunction* Item(int index) const;      // null outside the range
  TxbUserDefFunction* Find(const std::string& upperName) const;

 private:
  std::vector<std::unique_ptr<TxbUserDefFunction>> items_;
  std::vector<std::string> names_;
};

// The program-wide registry of the general built-in functions, created on
// first use and only read afterwards.
const TxbFunctionReg& BuiltinFunctions();

}  // namespace kelmora
