// Long table work cancelled through the progress hook: at its first report
// and at one in the middle, every operation leaves the handle, the table and
// its index files as they were (the filter off where one was being built).
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/handler/dbf.h"
#include "engine/handler/fox.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

constexpr int32_t kRecords = 20000;

// dBase III table of kRecords records (every seventh deleted) with an NTX
// index on NAME and a compound file with a tag on AMT.
class Cancelling : public ::testing::Test {
 protected:
  void SetUp() override {
    test::DbfImage img(0x03);
    img.Field("NAME", 'C', 20).Field("AMT", 'N', 10, 2);
    for (int32_t r = 1; r <= kRecords; ++r)
      img.Record({"name" + std::to_string((r * 7919) % kRecords), std::to_string(r % 1000) + ".25"}, r % 7 == 0);
    for (const char* name : {"n.ntx", "a.cdx", "new.ntx"}) ::unlink(dir_.File(name).c_str());
    path_ = dir_.Write("t.dbf", img.Build());
    TxbFox t(path_, false, true);
    t.CreateIndex("n.ntx", "", 0, 0, true, "", "NAME");
    t.CreateIndex("a.cdx", "AMT", 1, 0, true, "", "AMT");
  }

  std::unique_ptr<TxbFox> Open() {
    auto t = std::make_unique<TxbFox>(path_, false, true);
    t->OpenIndex("n.ntx");
    t->OpenIndex("a.cdx");
    return t;
  }

  std::map<std::string, std::vector<uint8_t>> Files() const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const char* name : {"t.dbf", "n.ntx", "a.cdx", "new.ntx"}) {
      std::string p = dir_.File(name);
      if (::access(p.c_str(), F_OK) == 0) files[name] = test::ReadFileBytes(p);
    }
    return files;
  }

  TempDir dir_{true};
  std::string path_;
};

// What a user sees of the handle: where it stands and in which order.
struct HandleState {
  int32_t recNo;
  int32_t recordCount;
  std::string tag;
  bool filterEnabled, filterActive, cache;
  std::vector<int32_t> firstTen;  // the first ten records in the current order
  bool operator==(const HandleState&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const HandleState& s) {
    out << "record " << s.recNo << " of " << s.recordCount << ", tag '" << s.tag << "', filter " << s.filterEnabled
        << s.filterActive << ", cache " << s.cache << ", first:";
    for (int32_t r : s.firstTen) out << ' ' << r;
    return out;
  }
};

HandleState StateOf(TxbFox& t) {
  HandleState s{t.RecNo(), t.RecordCount(), t.ActiveTagName(), t.FilterEnabled(), t.FilterActive(),
                t.ReadCacheActive(), {}};
  for (t.GotoRecord(kGoFirst); !t.IsEof() && s.firstTen.size() < 10; t.GotoRecord(kGoNext))
    s.firstTen.push_back(t.RecNo());
  if (s.recNo > 0) t.GotoRecord(s.recNo);
  return s;
}

struct CancelCase {
  const char* name;
  TxbProgressStage phase;               // the phase the operation reports
  std::function<void(TxbFox&)> before;  // sets the handle up (not cancelled)
  std::function<void(TxbFox&)> run;
};

std::vector<CancelCase> Cases() {
  auto onTag = [](TxbFox& t) {
    t.SetOrder("N", false);
    t.GotoRecord(4321);
  };
  return {
      {"filter build", TxbProgressStage::kFilter, [](TxbFox& t) { t.GotoRecord(77); },
       [](TxbFox& t) {
         t.SetFilter("AMT > 500", false, true);
         t.EnableFilter(true);
       }},
      {"filter refresh", TxbProgressStage::kFilter,
       [](TxbFox& t) {
         t.SetFilter("AMT > 500", false, true);
         t.EnableFilter(true);
       },
       [](TxbFox& t) { t.RefreshFilter(); }},
      {"locate scan", TxbProgressStage::kLocate, onTag,
       [](TxbFox& t) { t.Locate("NAME;AMT", {"nobody", "1"}, false, false); }},
      {"tag check before a write", TxbProgressStage::kTagCheck, [](TxbFox& t) { t.GotoRecord(5); },
       [](TxbFox& t) {
         t.SetTextByName("NAME", "changed");
         t.WriteRecord(5);
       }},
      {"index build, new file", TxbProgressStage::kReadRecords, onTag,
       [](TxbFox& t) { t.CreateIndex("new.ntx", "", 0, 0, true, "", "AMT"); }},
      {"index build, tag added", TxbProgressStage::kWriteKeys, onTag,
       [](TxbFox& t) { t.CreateIndex("a.cdx", "NAME2", 1, 0, true, "", "UPPER(NAME)"); }},
      {"pack", TxbProgressStage::kPack, onTag, [](TxbFox& t) { t.Pack(); }},
      {"reindex", TxbProgressStage::kReadRecords, onTag, [](TxbFox& t) { t.Reindex(); }},
  };
}

// Each operation cancelled at its first report (the begin of its first
// phase) and at the middle report of its phase, by throwing from the hook
// and by RequestCancel: the state afterwards is the state before, and no
// file differs by a byte.
TEST_F(Cancelling, EveryOperationLeavesEverythingAsItWas) {
  for (const CancelCase& c : Cases()) {
    // A full run counts the phase's step reports.
    int64_t steps = 0;
    {
      auto t = Open();
      c.before(*t);
      t->SetProgressCallback([&](TxbProgressStage s, int64_t, int64_t) { steps += s == c.phase; });
      c.run(*t);
    }
    ASSERT_GE(steps, 2) << c.name;
    SetUp();  // the full run changed the files

    for (int how = 0; how < 3; ++how) {
      const std::string when = std::string(c.name) + (how == 0   ? " cancelled at its first report"
                                                       : how == 1 ? " cancelled by the hook mid-way"
                                                                  : " cancelled by a request mid-way");
      const auto filesBefore = Files();
      auto t = Open();
      c.before(*t);
      const bool filtering = c.phase == TxbProgressStage::kFilter;
      const HandleState before = StateOf(*t);
      int64_t seen = 0;
      TxbFox* handle = t.get();
      t->SetProgressCallback([&](TxbProgressStage s, int64_t, int64_t) {
        if (how == 0) throw ExbCancelled();
        if (s == c.phase && ++seen == steps / 2 + 1) {
          if (how == 1) throw ExbCancelled();
          handle->RequestCancel();
        }
      });
      try {
        c.run(*t);
        ADD_FAILURE() << when << ": not cancelled";
      } catch (const ExbCancelled& e) {
        EXPECT_STREQ(e.what(), "Operation cancelled");
      }
      t->SetProgressCallback(nullptr);
      HandleState after = StateOf(*t);
      if (filtering) {
        // An unfinished filter is no filter: the records come as without one.
        EXPECT_FALSE(after.filterEnabled || after.filterActive) << when;
        EXPECT_TRUE(t->FilterText().empty()) << when;
        t->EnableFilter(false);
        HandleState unfiltered = before;
        unfiltered.filterEnabled = unfiltered.filterActive = false;
        t->SetFilter("", false, true);
        unfiltered.firstTen = StateOf(*t).firstTen;
        EXPECT_EQ(after.recNo, before.recNo) << when;
        EXPECT_EQ(after.firstTen, unfiltered.firstTen) << when;
      } else {
        EXPECT_EQ(after, before) << when;
      }
      // The handle carries on: the operation now runs to its end.
      c.run(*t);
      t.reset();
      SetUp();
      EXPECT_EQ(filesBefore, Files()) << when;
    }
  }
}

// A count by walking, cancelled, keeps the current record.
TEST_F(Cancelling, CountByWalkingKeepsTheRecord) {
  TxbDbf dbf(path_, false, true, "", false);
  dbf.SetCountByWalking(true);
  dbf.Go(999);
  int64_t steps = 0;
  dbf.Table().SetProgressCallback([&](TxbProgressStage s, int64_t done, int64_t total) {
    if (s == TxbProgressStage::kBegin) {
      EXPECT_EQ(total, kRecords);
    }
    if (s == TxbProgressStage::kCount && ++steps == 2) throw ExbCancelled();
  });
  EXPECT_THROW(dbf.RecordCount(), ExbCancelled);
  EXPECT_EQ(dbf.RecNo(), 999);
  dbf.Table().SetProgressCallback(nullptr);
  EXPECT_EQ(dbf.RecordCount(), kRecords - kRecords / 7);
  EXPECT_EQ(dbf.RecNo(), 999);
}

// Steps reach the callback every ProgressInterval() steps and at the last
// one; begin and end always.
TEST_F(Cancelling, StepsArriveAtABoundedRate) {
  auto t = Open();
  std::vector<int64_t> steps;
  int begins = 0, ends = 0;
  t->SetProgressCallback([&](TxbProgressStage s, int64_t done, int64_t) {
    begins += s == TxbProgressStage::kBegin;
    ends += s == TxbProgressStage::kEnd;
    if (s == TxbProgressStage::kFilter) steps.push_back(done);
  });
  t->SetFilter("AMT > 0", false, true);
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  const int64_t visited = kRecords;  // deleted records are shown
  std::vector<int64_t> expected;
  for (int64_t n = kProgressInterval; n < visited; n += kProgressInterval) expected.push_back(n);
  expected.push_back(visited);
  EXPECT_EQ(steps, expected);
}

}  // namespace
}  // namespace kelmora
