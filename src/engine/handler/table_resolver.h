#pragma once
// TxbTableResolver: how expressions see a TxbFoxFile. Field values come from
// the table's current record buffer through its field accessors; generic
// functions come from a typed hook, by default the table's own
// UserFunction (which knows none unless a table class supplies some).
// TxbDBFExpUserLink is the link a table's expressions are parsed against.
// Both must not outlive the table.

#include <functional>
#include <memory>
#include <string>

#include "expressions/exp_link.h"
#include "expressions/exp_resolver.h"

namespace kelmora {

class TxbFoxFile;

// Requests of TxbFoxFile::UserFunction.
inline constexpr int kUserFunctionFind = 1;
inline constexpr int kUserFunctionParse = 2;

class TxbTableResolver : public TxbExpResolver {
 public:
  // find: does a function of this (upper-case) name exist; call: evaluate it.
  using FindHook = std::function<bool(const std::string& name)>;
  using CallHook = std::function<bool(const std::string& name, TxbExpCall& call, TxbExpValue& result)>;

  explicit TxbTableResolver(TxbFoxFile& table) : table_(table) {}
  void SetGenericFunctionHooks(FindHook find, CallHook call) {
    find_ = std::move(find);
    call_ = std::move(call);
  }
  TxbFoxFile& table() const { return table_; }

  int FieldCount() const override;
  TxbExpFieldInfo FieldInfo(int n) const override;
  int CodePage() const override;
  bool IsOem() const override;
  std::string Alias() const override;
  bool FindGenericFunction(const std::string& upperName) override;

  std::string_view FieldText(int n) override;
  double FieldNumber(int n) override;
  int32_t FieldDate(int n) override;
  bool FieldLogical(int n) override;
  std::string FieldMemo(int n) override;
  bool FieldIsNull(int n) override;

  int32_t RecNo() override;
  int32_t RecordCount() override;
  bool Deleted() override;
  bool Bof() override;
  bool Eof() override;

  bool CallGenericFunction(const std::string& upperName, TxbExpCall& call, TxbExpValue& result) override;

 private:
  TxbFoxFile& table_;
  FindHook find_;
  CallHook call_;
};

namespace detail {
struct TableResolverHolder {
  explicit TableResolverHolder(TxbFoxFile& table) : tableResolver_(table) {}
  TxbTableResolver tableResolver_;
};
}  // namespace detail

class TxbDBFExpUserLink : private detail::TableResolverHolder, public TxbExpUserLink {
 public:
  explicit TxbDBFExpUserLink(TxbFoxFile& table)
      : detail::TableResolverHolder(table), TxbExpUserLink(&tableResolver_) {}
  TxbTableResolver& tableResolver() { return tableResolver_; }
};

}  // namespace kelmora
