/*
 * Builds a table with name, amount, date and memo fields in one of four table flavours, fills and
 * edits it through a seeded random Editor whose memo text repeats each record's name, and checks
 * the result: every open index tag agrees with the records, tag definitions compare equal after
 * sorting by name, and each memo still reads "memo of" plus its record's name. The same seed gives
 * the same sequence of appends and edits, so a failing run can be repeated.
 */
#pragma once
// Tables with a memo and random records for the index and maintenance
// tests, and the checks those tests share: every tag matches the records,
// every memo still belongs to its record.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/handler/fox.h"
#include "engine/handler/index_files.h"
#include "engine/table/table_builder.h"
#include "engine/values/text_helpers.h"
#include "indexes/index_file.h"
#include "indexes/index_tag.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

// Any type other than the three named cases falls to the FoxPro builder; the returned path names
// the built table.
inline std::string BuildTable(const TempDir& dir, TCreateDbfType type, const std::string& name = "t.dbf") {
  std::unique_ptr<TxbDbfBuild> b;
  std::string path = dir.File(name);
  switch (type) {
    case TCreateDbfType::DbaseIII: b = std::make_unique<TxbDbfBuild>(path); break;
    case TCreateDbfType::DbaseIV: b = std::make_unique<TxbDB4Build>(path); break;
    case TCreateDbfType::VFP3: b = std::make_unique<TxbDBVFPBuild>(path); break;
    default: b = std::make_unique<TxbDBFoxBuild>(path); break;
  }
  b->AddField("NAME", 'C', 20, 0);
  b->AddField("AMT", 'N', 10, 2);
  b->AddField("DAY", 'D', 8, 0);
  b->AddField("NOTE", 'M', 10, 0);
  b->Build();
  b->Finish();
  return path;
}

// Random records whose memo repeats the name, so a rewrite that mixed up
// memo blocks shows.
class Editor {
 public:
  explicit Editor(uint32_t seed) : rng_(seed) {}
  void Fill(TxbFox& t) {
    static const char* kNames[] = {"anna", "Bob", "carl", "Dora", "eve", "Fritz", "gina", "Hal", "ida", "Jon"};
    // Ten stems times fifty suffixes, e.g. "carl37", so duplicate names are frequent.
    std::string name = std::string(kNames[rng_() % 10]) + std::to_string(rng_() % 50);
    t.SetTextByName("NAME", name);
    // rng_() % 2001 - 1000 spans -1000..1000; dividing by 4 gives amounts from -250.00 to 250.00
    // in steps of 0.25, e.g. 3 gives -997 / 4 = -249.25.
    t.SetNumberByName("AMT", static_cast<double>(static_cast<int>(rng_() % 2001) - 1000) / 4.0);
    // About one record in eight gets an empty date; the rest get one of 400 consecutive day
    // numbers.
    if (rng_() % 8 == 0)
      t.SetTextByName("DAY", "");
    else
      t.SetDateByName("DAY", 2451545 + static_cast<int32_t>(rng_() % 400));
    t.WriteMemo(t.FieldNumber("NOTE"), "memo of " + name);
  }
  void Append(TxbFox& t) {
    t.BlankRecord();
    Fill(t);
    t.AppendRecord();
  }
  void RandomEdit(TxbFox& t) {
    int32_t n = t.RecordCount();
    int what = static_cast<int>(rng_() % 10);
    // what is 0..9: an empty table or 0..2 appends, 3..6 refills a random existing record, 7..8
    // marks it deleted and 9 recalls it.
    if (n == 0 || what < 3) return Append(t);
    int32_t r = 1 + static_cast<int32_t>(rng_() % static_cast<uint32_t>(n));
    t.GotoRecord(r);
    if (what < 7) {
      Fill(t);
    } else {
      // The deletion flag is set in the record buffer directly, so the first change flag is raised
      // by hand as well.
      t.RecordBuffer()[0] = what < 9 ? '*' : ' ';
      t.ChangeFlags()[0] = 1;
    }
    t.WriteRecord(r);
  }

 private:
  std::mt19937 rng_;
};

inline void ExpectAllTagsClean(TxbFox& t, const std::string& when) {
  int tags = 0;
  // Slots run from 1 to kMaxIndexFiles; empty slots are skipped.
  for (int slot = 1; slot <= TxbHandler::kMaxIndexFiles; ++slot) {
    TxbIndexFile* f = t.IndexFile(slot);
    if (!f) continue;
    for (size_t i = 0; i < f->TagCount(); ++i, ++tags) {
      TxbTagCheck c = CheckTag(t, *f->TagAt(i));
      EXPECT_TRUE(c.ok) << when << ": " << f->FileName() << " " << f->TagAt(i)->Name() << ": "
                        << (c.differences.empty() ? "" : c.differences[0]);
    }
  }
  // Fails when no tag was checked at all, so a table with no open index cannot pass unnoticed.
  EXPECT_GT(tags, 0) << when;
}

inline std::vector<TxbTagDefinition> Definitions(TxbFox& t) {
  std::vector<TxbTagDefinition> out;
  // Tag numbers start at 1.
  for (int n = 1; n <= t.TagCount(); ++n) out.push_back(DescribeTag(*t.TagByNumber(n)));
  // A compound file lists its tags in name order once reopened.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

inline void ExpectSameDefinitions(const std::vector<TxbTagDefinition>& a, const std::vector<TxbTagDefinition>& b,
                           const std::string& when) {
  ASSERT_EQ(a.size(), b.size()) << when;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, b[i].name) << when;
    EXPECT_EQ(a[i].key, b[i].key) << when;
    EXPECT_EQ(a[i].forExpression, b[i].forExpression) << when;
    EXPECT_EQ(a[i].unique, b[i].unique) << when << " " << a[i].name;
    EXPECT_EQ(a[i].descending, b[i].descending) << when << " " << a[i].name;
    EXPECT_EQ(a[i].collation, b[i].collation) << when << " " << a[i].name;
  }
}

inline void ExpectMemosMatchNames(TxbFox& t) {
  const int note = t.FieldNumber("NOTE");
  // The active order is cleared and stays cleared after this helper returns.
  t.SetOrder("", false);
  for (int32_t r = 1; r <= t.RecordCount(); ++r) {
    t.GotoRecord(r);
    // TrimRight drops the padding of the 20-byte field so the name matches the one Fill wrote into
    // the memo.
    std::string name(TrimRight(t.GetTextByName("NAME")));
    EXPECT_EQ(t.ReadMemo(note), "memo of " + name) << "record " << r;
  }
}

}  // namespace
}  // namespace kelmora
