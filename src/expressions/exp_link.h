#pragma once
// TxbExpUserLink: the name resolver an expression parses against. Built
// over a TxbExpResolver, it registers the table-bound functions (RECNO,
// DELETED, BOF, EOF, TYPE, LEN, FIELDNO, RECCOUNT) and one field variable
// per field, and finds generic functions through the resolver's hook. The
// link must outlive the handlers parsed against it.

#include <memory>
#include <string>
#include <vector>

#include "expressions/exp_functions.h"
#include "expressions/exp_resolver.h"

namespace kelmora {

class TxbUserDefFieldVar {
 public:
  TxbUserDefFieldVar(std::string name, int width, int decimals = 0);
  virtual ~TxbUserDefFieldVar() = default;
  const std::string& GetName() const { return name_; }
  virtual int GetKindId() const { return 16; }
  virtual bool Evaluate(TxbExpValue& value) { return false; }
  int width() const { return width_; }
  int decimals() const { return decimals_; }

 private:
  std::string name_;  // upper case
  int width_;
  int decimals_;
};

// One field of a table, read from the resolver's current record by type.
class TxblDBFFieldVars : public TxbUserDefFieldVar {
 public:
  TxblDBFFieldVars(TxbExpResolver* resolver, int fieldNumber, const TxbExpFieldInfo& info);
  int GetKindId() const override { return 17; }
  bool Evaluate(TxbExpValue& value) override;
  int fieldNumber() const { return fieldNumber_; }
  char fieldType() const { return type_; }
  TxbExpResolver* resolver() const { return resolver_; }

 private:
  TxbExpResolver* resolver_;
  int fieldNumber_;
  char type_;
};

class TxbFieldVarReg {
 public:
  bool Add(std::unique_ptr<TxbUserDefFieldVar> variable);
  int Count() const { return static_cast<int>(items_.size()); }
  std::string Name(int index) const;
  TxbUserDefFieldVar* Item(int index) const;
  TxbUserDefFieldVar* Find(const std::string& upperName) const;

 private:
  std::vector<std::unique_ptr<TxbUserDefFieldVar>> items_;
};

class TxbExpUserLink {
 public:
  // resolver may be null: then only the registries filled by hand exist.
  explicit TxbExpUserLink(TxbExpResolver* resolver);
  virtual ~TxbExpUserLink() = default;

  virtual TxbUserDefFunction* FindFunction(const std::string& upperName);
  // Exact match; else, for a qualified name, the part after the first ".".
  virtual TxbUserDefFieldVar* FindFieldVar(const std::string& upperName);
  // Asks the resolver's hook; raises "Unknown field or function %s" when it
  // does not know the name. Found functions are registered for later lookups.
  virtual TxbUserDefFunction* FindGenericFunction(const std::string& upperName);

  TxbFunctionReg& functions() { return functions_; }
  TxbFieldVarReg& fieldVars() { return fieldVars_; }
  TxbExpResolver* resolver() const { return resolver_; }
  int defaultStrWidth() const { return defaultStrWidth_ > 0 ? defaultStrWidth_ : 10; }
  void setDefaultStrWidth(int width) { defaultStrWidth_ = width; }

 private:
  TxbExpResolver* resolver_;
  TxbFunctionReg functions_;
  TxbFieldVarReg fieldVars_;
  int defaultStrWidth_ = 10;
};

}  // namespace kelmora
