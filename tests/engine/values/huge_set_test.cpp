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
