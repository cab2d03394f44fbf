/*
 * Holds a table in memory as one vector of raw field texts per record and answers the resolver's
 * questions from whichever record the cursor is on. Field builds the field list in call order, Add
 * appends records and pads character fields with blanks, and the first Add puts the cursor on
 * record 1. Each typed accessor reads the text of field n (1-based) on the current record and
 * converts it, so a cursor or field number out of range reads as empty text. Generic functions go
 * to two optional hooks.
 */
#pragma once
// An in-memory table seen through TxbExpResolver: fields and records held
// as the raw texts a DBF record would store. Used by the expression tests,
// the expression fuzz target and the benchmark.

#include <functional>
#include <string>
#include <vector>

#include "engine/values/dbf_date.h"
#include "engine/values/text_helpers.h"
#include "expressions/exp_resolver.h"

namespace kelmora::test {

class FakeTable : public TxbExpResolver {
 public:
  // One record: texts in field order, plus the deletion mark that Deleted reports.
  struct Record {
    std::vector<std::string> values;
    bool deleted = false;
  };

  // Returns the table so calls chain; the field's number is its position in call order, counting
  // from 1.
  FakeTable& Field(const std::string& name, char type, int length, int decimals = 0) {
    fields_.push_back({name, type, length, decimals});
    return *this;
  }
  // Character values are brought to the field's length with blanks through PadTo; texts beyond the
  // field count are stored but left unpadded.
  FakeTable& Add(std::vector<std::string> values, bool deleted = false) {
    for (size_t i = 0; i < values.size() && i < fields_.size(); ++i) {
      const TxbExpFieldInfo& f = fields_[i];
      if (f.type == 'C') values[i] = PadTo(values[i], ' ', static_cast<size_t>(f.length));
    }
    records_.push_back({std::move(values), deleted});
    // Only the first Add moves the cursor, from 0 to 1; later Adds leave it where Go put it.
    if (recNo_ == 0) recNo_ = 1;
    return *this;
  }
  // Not range-checked: 0 or Count()+1 leaves no current record, and every field then reads as
  // empty.
  void Go(int32_t recNo) { recNo_ = recNo; }
  int32_t Count() const { return static_cast<int32_t>(records_.size()); }
  void SetCodePage(int cp, bool oem) { codePage_ = cp; oem_ = oem; }
  // Generic functions: name -> evaluation; the hook receives the call.
  std::function<bool(const std::string&)> findHook;
  // An unset hook makes FindGenericFunction and CallGenericFunction return false.
  std::function<bool(const std::string&, TxbExpCall&, TxbExpValue&)> callHook;

  int FieldCount() const override { return static_cast<int>(fields_.size()); }
  // n is 1-based and not checked against the field count.
  TxbExpFieldInfo FieldInfo(int n) const override { return fields_[n - 1]; }
  int CodePage() const override { return codePage_; }
  bool IsOem() const override { return oem_; }
  bool FindGenericFunction(const std::string& name) override { return findHook && findHook(name); }
  bool CallGenericFunction(const std::string& name, TxbExpCall& call, TxbExpValue& result) override {
    return callHook && callHook(name, call, result);
  }

  std::string_view FieldText(int n) override { return Value(n); }
  // Blank text gives 0, while text that does not parse gives 1.7E+308, so "abc" compares above
  // every real amount.
  double FieldNumber(int n) override {
    std::string_view t = Trim(Value(n));
    if (t.empty()) return 0;
    bool ok;
    double v = ParseDecimal(t, &ok);
    return ok ? v : 1.7E+308;
  }
  // Empty or invalid date text gives day 0.
  int32_t FieldDate(int n) override {
    int32_t day = 0;
    return TxbDBFDate::TryTextToDay(std::string(Value(n)), day) ? day : 0;
  }
  bool FieldLogical(int n) override {
    std::string_view t = Value(n);
    // True only when the first character passes IsTrueLetter; an empty text is false.
    return !t.empty() && IsTrueLetter(static_cast<unsigned char>(t[0]));
  }
  std::string FieldMemo(int n) override { return std::string(Value(n)); }
  int32_t RecNo() override { return recNo_; }
  int32_t RecordCount() override { return Count(); }
  bool Deleted() override { return Current() && Current()->deleted; }
  // On an empty table the cursor stays 0, so Bof and Eof are both true.
  bool Bof() override { return recNo_ <= 1; }
  bool Eof() override { return recNo_ > Count(); }

 private:
  const Record* Current() const {
    return recNo_ >= 1 && recNo_ <= Count() ? &records_[static_cast<size_t>(recNo_ - 1)] : nullptr;
  }
  std::string_view Value(int n) const {
    const Record* r = Current();
    // A record with fewer texts than fields reads the missing ones as empty.
    if (!r || n < 1 || static_cast<size_t>(n) > r->values.size()) return {};
    return r->values[static_cast<size_t>(n - 1)];
  }

  std::vector<TxbExpFieldInfo> fields_;
  std::vector<Record> records_;
  int32_t recNo_ = 0;
  int codePage_ = 0;
  bool oem_ = false;
};

// The table most tests and the fuzz target use.
inline void BuildPeople(FakeTable& t) {
  t.Field("NAME", 'C', 12).Field("CITY", 'C', 10).Field("AMOUNT", 'N', 10, 2).Field("BORN", 'D', 8)
      .Field("ACTIVE", 'L', 1).Field("QTY", 'I', 4).Field("NOTES", 'M', 10).Field("STAMP", 'T', 8)
      .Field("A", 'N', 5).Field("B", 'N', 5).Field("PIC", 'G', 10);
  // STAMP holds milliseconds since the start of the calendar, as the table reads it:
  // 2020-02-29 12:30:00.250 is day 2458909 -> (2458909 - 1721425) * 86400000 + 45000250.
  t.Add({"Smith", "London", "1234.50", "19800101", "T", "7", "first note", "63718662600250", "1", "2", "x"});
  t.Add({"SONJOHNSON", "Xanadu", "600.00", "20000229", "F", "-3", "", "0", "0", "0", ""}, true);
  t.Add({"", "Xenia", "400", "", "?", "0", "", "0", "3", "3", ""});
}

}  // namespace kelmora::test
