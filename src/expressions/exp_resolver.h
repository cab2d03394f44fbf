#pragma once
// TxbExpResolver: how an expression sees a table, without depending on the
// table layer. Names are resolved once, at parse time (FieldCount/FieldInfo,
// generic functions); evaluation then asks for values by field number.
// Implementations read the table's current record; not thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

#include "expressions/exp_value.h"

namespace kelmora {

struct TxbExpFieldInfo {
  std::string name;  // as stored (upper case in practice)
  char type = 'C';   // field type letter
  int length = 0;    // for C fields the long-field width (length + 256 * decimals byte)
  int decimals = 0;
};

// The call of a generic function, handed to the resolver's hook so that it
// can evaluate the call's arguments.
class TxbExpCall {
 public:
  virtual ~TxbExpCall() = default;
  virtual const std::string& FunctionName() const = 0;
  virtual int ArgumentCount() const = 0;
  // Evaluates argument index (0-based); type kMissing beyond the count.
  virtual const TxbExpValue& Argument(int index) = 0;
};

class TxbExpResolver {
 public:
  virtual ~TxbExpResolver() = default;

  // Parse time.
  virtual int FieldCount() const = 0;
  virtual TxbExpFieldInfo FieldInfo(int n) const = 0;  // n from 1
  // The code page table text is held in (0: unknown, the program's ANSI page
  // is assumed) and whether it is an OEM page; casing follows them.
  virtual int CodePage() const { return 0; }
  virtual bool IsOem() const { return false; }
  // The table's alias in ALIAS->FIELD: its file name without extension
  // (empty when there is none; FIELD-> still names its fields).
  virtual std::string Alias() const { return {}; }
  // Whether the table's hook supplies a function of this (upper-case) name.
  virtual bool FindGenericFunction(const std::string& upperName) { return false; }

  // Values of the current record, field number from 1.
  virtual std::string_view FieldText(int n) = 0;  // raw bytes, cut at the first NUL
  virtual double FieldNumber(int n) = 0;
  virtual int32_t FieldDate(int n) = 0;  // day number, 0 for none
  virtual bool FieldLogical(int n) = 0;
  virtual std::string FieldMemo(int n) { return {}; }
  virtual bool FieldIsNull(int n) { return false; }

  // The table as a whole.
  virtual int32_t RecNo() = 0;
  virtual int32_t RecordCount() = 0;
  virtual bool Deleted() = 0;
  virtual bool Bof() = 0;
  virtual bool Eof() = 0;

  // Evaluates a generic function found by FindGenericFunction; false when
  // it gives no value. result.type tells what was produced.
  virtual bool CallGenericFunction(const std::string& upperName, TxbExpCall& call, TxbExpValue& result) {
    return false;
  }
};

}  // namespace kelmora
