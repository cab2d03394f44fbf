#pragma once
// A table with a few typed fields and key sources that evaluate the handful
// of expressions the CDX tests use, so that CDX files can be driven without
// the table handler or the expression engine. A blank record (no current
// record) yields blank values of each field's type, as a trial evaluation
// on an empty table does.

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "indexes/cdx_file.h"
#include "indexes/index_link.h"

namespace kelmora {

struct CdxRecord {
  std::string name;  // C(20)
  double amount = 0;
  int32_t day = 0;
  int32_t qty = 0;
  bool active = true;
  bool operator==(const CdxRecord&) const = default;
};

class CdxFakeTable : public TxbIndexTableLink {
 public:
  int32_t CurrentRecord() const override { return current; }
  int32_t RecordCount() const override { return static_cast<int32_t>(records.size()); }
  bool Exact() const override { return exact; }
  bool HasPreEditBuffer() const override { return hasPreEdit; }
  bool RecordChanged() const override { return changed; }
  void UsePreEditBuffer(bool on) override { usePreEdit = on; }
  void GoFirst() override { current = 1; }
  void GoNext() override { ++current; }
  bool AtEnd() const override { return current < 1 || current > RecordCount(); }
  void Progress(TxbProgressStage event, int64_t value, int64_t total) override {
    if (onProgress) onProgress(event, value, total);
  }

  const CdxRecord& Visible() const {
    static const CdxRecord blank;
    if (usePreEdit) return preEdit;
    if (current < 1 || current > RecordCount()) return blank;
    return records[current - 1];
  }
  void Append(const CdxRecord& r, const std::vector<TxbIndexFile*>& files) {
    records.push_back(r);
    current = RecordCount();
    hasPreEdit = true;
    preEdit = {};
    changed = true;
    for (TxbIndexFile* f : files) f->UpdateRecord(current, true);
  }
  void Edit(int32_t record, const CdxRecord& now, const std::vector<TxbIndexFile*>& files) {
    current = record;
    preEdit = records.at(record - 1);
    records[record - 1] = now;
    hasPreEdit = true;
    changed = !(preEdit == now);
    for (TxbIndexFile* f : files) f->UpdateRecord(record, false);
  }

  std::vector<CdxRecord> records;
  int32_t current = 0;
  CdxRecord preEdit;
  bool hasPreEdit = false, changed = false, usePreEdit = false, exact = false;
  std::function<void(TxbProgressStage, int64_t, int64_t)> onProgress;
};

// Expressions: NAME, UPPER(NAME), AMOUNT, DAY, QTY, ACTIVE (logical); FOR
// conditions: ACTIVE, !ACTIVE. Anything else cannot be evaluated.
class CdxFakeSource : public TxbIndexKeySource {
 public:
  CdxFakeSource(const CdxFakeTable* table, std::string key, std::string forExpr)
      : table_(table), key_(std::move(key)), for_(std::move(forExpr)) {}
  bool EvaluateKey(TxbVariant& out) override {
    const CdxRecord& r = table_->Visible();
    if (key_ == "NAME" || key_ == "UPPER(NAME)") {
      std::string s = r.name.substr(0, 20);
      s.resize(20, ' ');
      if (key_ != "NAME")
        for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
      out.SetText(s);
    } else if (key_ == "AMOUNT") {
      out.SetDouble(r.amount);
    } else if (key_ == "DAY") {
      out.SetDate(r.day);
    } else if (key_ == "QTY") {
      out.SetInteger(r.qty);
    } else if (key_ == "ACTIVE") {
      out.SetLogical(r.active);
    } else {
      return false;
    }
    return true;
  }
  bool HasFor() const override { return !for_.empty(); }
  bool EvaluateFor() override { return for_ == "!ACTIVE" ? !table_->Visible().active : table_->Visible().active; }

 private:
  const CdxFakeTable* table_;
  std::string key_, for_;
};

inline TxbCDXFile::KeySourceFactory CdxFakeSources(const CdxFakeTable* table) {
  return [table](const std::string& key, const std::string& forExpr) -> std::unique_ptr<TxbIndexKeySource> {
    return std::make_unique<CdxFakeSource>(table, key, forExpr);
  };
}

}  // namespace kelmora
