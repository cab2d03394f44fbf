#include "engine/values/huge_set.h"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

TEST(HugeSet, SetClearToggleAcrossPages) {
  TxbHugeSet s;
  EXPECT_FALSE(s.Test(5));
  EXPECT_EQ(s.PageCount(), 0u);  // a test above the highest index allocates nothing
  const int64_t far = 3 * int64_t{TxbHugeSet::kPageBits} + 17;
  s.Change(far, TxbHugeSet::Op::kSet);
  s.Change(1, TxbHugeSet::Op::kSet);
  EXPECT_TRUE(s.Test(far));
  EXPECT_TRUE(s.Test(1));
  EXPECT_FALSE(s.Test(2));
  EXPECT_EQ(s.Highest(), far);
  s.Change(1, TxbHugeSet::Op::kToggle);
  EXPECT_FALSE(s.Test(1));
  s.Change(far, TxbHugeSet::Op::kClear);
  EXPECT_FALSE(s.Test(far));
  s.Change(7, TxbHugeSet::Op::kSet);
  s.Clear();
  EXPECT_FALSE(s.Test(7));
  EXPECT_EQ(s.Highest(), -1);
  EXPECT_EQ(s.PageCount(), 4u);  // pages stay allocated
}

}  // namespace
}  // namespace kelmora

#include "engine/file/errors.h"
#include "engine/values/collection.h"

namespace kelmora {
namespace {

struct Counted {
  static int alive;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(Collection, OwnsItsItems) {
  {
    TxbCollection<Counted> c;
    Counted* a = c.Add(new Counted);
    c.Add(new Counted);
    c.Add(new Counted);
    EXPECT_EQ(Counted::alive, 3);
    c.Remove(a);
    EXPECT_EQ(Counted::alive, 2);
    EXPECT_EQ(c.Count(), 2u);
    EXPECT_THROW(c.At(2), ExbTableError);  // "Collection index out of range"
    Counted* kept = c.At(0);
    c.Extract(kept);
    EXPECT_EQ(Counted::alive, 2);
    delete kept;
  }
  EXPECT_EQ(Counted::alive, 0);  // destruction frees what is left
}

}  // namespace
}  // namespace kelmora
