#pragma once
// A table whose records carry one typed key value (text, number or date)
// and a FOR flag, with the key-source factory the NTX, NDX and MDX files
// take. A key expression of the form UPPER(...) upper-cases text keys, as
// the real expression would.

#include <strings.h>

#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "index_fakes.h"
#include "indexes/index_link.h"
#include "tests/support/dbf_image.h"

namespace kelmora {

struct TypedValue {
  char type = 'C';  // C, N or D
  std::string text;
  double number = 0;
  int32_t day = 0;
  bool inFor = true;
  bool operator==(const TypedValue&) const = default;
};

inline TypedValue Text(const std::string& s, bool inFor = true) { return {'C', s, 0, 0, inFor}; }
inline TypedValue Number(double d, bool inFor = true) { return {'N', "", d, 0, inFor}; }
inline TypedValue Day(int32_t day, bool inFor = true) { return {'D', "", 0, day, inFor}; }

class TypedTable : public TxbIndexTableLink {
 public:
  int32_t CurrentRecord() const override { return current; }
  int32_t RecordCount() const override { return static_cast<int32_t>(records.size()); }
  bool Exact() const override { return exact; }
  bool HasPreEditBuffer() const override { return true; }
  bool RecordChanged() const override { return changed; }
  void UsePreEditBuffer(bool on) override { usePreEdit = on; }
  void GoFirst() override { current = 1; }
  void GoNext() override { ++current; }
  bool AtEnd() const override { return current < 1 || current > RecordCount(); }

  const TypedValue& Visible() const {
    static const TypedValue blank;
    if (usePreEdit) return preEdit;
    if (current >= 1 && current <= RecordCount()) return records[current - 1];
    return records.empty() ? blank : records.front();  // a table positioned nowhere shows its first record
  }
  void Append(const TypedValue& v, const std::vector<TxbIndexFile*>& files) {
    records.push_back(v);
    current = RecordCount();
    preEdit = {};
    changed = true;
    for (TxbIndexFile* f : files) f->UpdateRecord(current, true);
  }
  void Edit(int32_t record, const TypedValue& v, const std::vector<TxbIndexFile*>& files) {
    current = record;
    preEdit = records.at(record - 1);
    records[record - 1] = v;
    changed = !(preEdit == v);
    for (TxbIndexFile* f : files) f->UpdateRecord(record, false);
  }

  std::vector<TypedValue> records;
  int32_t current = 0;
  TypedValue preEdit;
  bool changed = false, usePreEdit = false, exact = false;
};

class TypedKeySource : public TxbIndexKeySource {
 public:
  TypedKeySource(const TypedTable* table, bool hasFor, bool upper) : table_(table), hasFor_(hasFor), upper_(upper) {}
  bool EvaluateKey(TxbVariant& out) override {
    const TypedValue& v = table_->Visible();
    if (v.type == 'N') {
      out.SetDouble(v.number);
    } else if (v.type == 'D') {
      out.SetDate(v.day);
    } else {
      std::string s = v.text;
      if (upper_)
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out.SetText(s);
    }
    return true;
  }
  bool HasFor() const override { return hasFor_; }
  bool EvaluateFor() override { return table_->Visible().inFor; }

 private:
  const TypedTable* table_;
  bool hasFor_, upper_;
};

// What the table handler passes to the index files.
inline auto TypedFactory(const TypedTable* table, std::vector<std::string>* seen = nullptr) {
  return [table, seen](const std::string& key, const std::string& forText) -> std::unique_ptr<TxbIndexKeySource> {
    if (seen) seen->push_back(key);
    bool upper = strncasecmp(key.c_str(), "UPPER(", 6) == 0;
    return std::make_unique<TypedKeySource>(table, !forText.empty(), upper);
  };
}

// Record numbers in navigation order, first to last.
inline std::vector<int32_t> WalkRecords(TxbIndexTag* tag) {
  std::vector<int32_t> out;
  for (int32_t r = tag->Move(TxbIndexTag::kFirst); r != 0; r = tag->Move(TxbIndexTag::kNext)) {
    out.push_back(r);
    if (out.size() > 10000000) break;
  }
  return out;
}

// Writes `rounds` damaged copies of the file at path over it, one at a
// time, each with six random bytes changed past the first `keep` bytes
// (the headers), and calls probe after each: the probe opens and walks the
// file, where a clean engine error is fine and anything else is a bug.
template <class Probe>
void ForEachDamagedCopy(const std::string& path, size_t keep, std::mt19937& rng, int rounds, Probe probe) {
  const std::vector<uint8_t> image = test::ReadFileBytes(path);
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> bad = image;
    for (int k = 0; k < 6; ++k) bad[keep + rng() % (bad.size() - keep)] = static_cast<uint8_t>(rng());
    test::WriteFileBytes(path, bad);
    probe();
  }
}

}  // namespace kelmora

#include <functional>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

namespace kelmora {

// Random appends and edits (key changes, FOR changes, unchanged writes) in
// batches; after every batch the live tag and the file opened afresh are
// walked and must hold exactly the included records in key order (the
// order decided by `less`, reversed for descending tags).
struct RandomEditPlan {
  char type = 'C';
  bool descending = false;
  bool withFor = false;
  int initial = 300;
  int batches = 12;
  int perBatch = 150;
  uint32_t seed = 7;
};

inline TypedValue RandomValue(std::mt19937& rng, char type, bool withFor) {
  bool inFor = withFor ? (rng() % 4 != 0) : true;
  switch (type) {
    case 'N': {
      int cents = static_cast<int>(rng() % 20001) - 10000;  // -100.00 .. 100.00, with repeats
      if (rng() % 10 == 0) cents = 0;
      return Number(cents / 4 / 25.0, inFor);
    }
    case 'D': return Day(rng() % 8 == 0 ? 0 : 2440000 + static_cast<int32_t>(rng() % 4000), inFor);
    default: {
      std::string s;
      int n = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < n; ++i) s += static_cast<char>('A' + rng() % 6);
      return Text(s, inFor);
    }
  }
}

inline void RunRandomEdits(const RandomEditPlan& plan, TypedTable& table,
                           const std::function<TxbIndexFile*()>& live,
                           const std::function<TxbIndexFile*()>& reopen,
                           const std::function<bool(const TypedValue&, const TypedValue&)>& less) {
  std::mt19937 rng(plan.seed);
  auto check = [&](TxbIndexTag* tag, const char* what, int batch) {
    std::vector<int32_t> walk = WalkRecords(tag);
    std::multiset<int32_t> got(walk.begin(), walk.end()), want;
    for (int32_t r = 1; r <= table.RecordCount(); ++r)
      if (!plan.withFor || table.records[r - 1].inFor) want.insert(r);
    ASSERT_EQ(got, want) << what << " batch " << batch;
    for (size_t i = 1; i < walk.size(); ++i) {
      const TypedValue& a = table.records[walk[i - 1] - 1];
      const TypedValue& b = table.records[walk[i] - 1];
      bool outOfOrder = plan.descending ? less(a, b) : less(b, a);
      ASSERT_FALSE(outOfOrder) << what << " batch " << batch << " at " << i << " records " << walk[i - 1] << ", "
                               << walk[i];
    }
  };
  for (int b = 0; b < plan.batches; ++b) {
    for (int i = 0; i < plan.perBatch; ++i) {
      int op = static_cast<int>(rng() % 10);
      if (op < 4 || table.RecordCount() == 0) {
        table.Append(RandomValue(rng, plan.type, plan.withFor), {live()});
      } else {
        int32_t r = 1 + static_cast<int32_t>(rng() % table.RecordCount());
        TypedValue v = op == 9 ? table.records[r - 1] : RandomValue(rng, plan.type, plan.withFor);
        table.Edit(r, v, {live()});
      }
    }
    check(live()->TagAt(0), "live", b);
    if (::testing::Test::HasFatalFailure()) return;
    // Closed and opened again; the edits go on on the reopened file.
    check(reopen()->TagAt(0), "reopened", b);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace kelmora
