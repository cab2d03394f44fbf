#pragma once
// A table and a key source for driving the index engine without the table
// handler or the expression engine: each record carries its key text and
// whether it satisfies the FOR condition.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "indexes/index_file.h"
#include "indexes/index_link.h"

namespace kelmora {

struct FakeRecord {
  std::string key;
  bool inFor = true;
  bool operator==(const FakeRecord&) const = default;
};

class FakeTable : public TxbIndexTableLink {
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
  void Progress(TxbProgressStage event, int64_t value, int64_t total) override { progress.push_back(event); }

  const FakeRecord& Visible() const { return usePreEdit ? preEdit : records.at(current - 1); }

  // What the table handler does around a write: the pre-edit copy, the new
  // contents, then every index file follows.
  void Append(const std::string& key, bool inFor, const std::vector<TxbIndexFile*>& files) {
    records.push_back({key, inFor});
    current = RecordCount();
    hasPreEdit = true;
    preEdit = {};
    changed = true;
    for (TxbIndexFile* f : files) f->UpdateRecord(current, true);
  }
  void Edit(int32_t record, const FakeRecord& now, const std::vector<TxbIndexFile*>& files) {
    current = record;
    preEdit = records.at(record - 1);
    records[record - 1] = now;
    hasPreEdit = true;
    changed = !(preEdit == now);
    for (TxbIndexFile* f : files) f->UpdateRecord(record, false);
  }

  std::vector<FakeRecord> records;
  int32_t current = 0;
  FakeRecord preEdit;
  bool hasPreEdit = false, changed = false, usePreEdit = false, exact = false;
  std::vector<TxbProgressStage> progress;
};

class FakeKeySource : public TxbIndexKeySource {
 public:
  FakeKeySource(const FakeTable* table, bool hasFor) : table_(table), hasFor_(hasFor) {}
  bool EvaluateKey(TxbVariant& out) override {
    out.SetText(table_->Visible().key);
    return true;
  }
  bool HasFor() const override { return hasFor_; }
  bool EvaluateFor() override { return table_->Visible().inFor; }

 private:
  const FakeTable* table_;
  bool hasFor_;
};

// A scratch directory removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/kelmora-index-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace kelmora
