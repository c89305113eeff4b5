/* lookupTable_test.cpp --
 *    The lookup table: lowest free slot, growth on Set, walks.
 */

#include <gtest/gtest.h>

#include <vector>

#include "lookupTable.h"

namespace {

class LookupTableTest : public ::testing::Test {
protected:
   void SetUp() override { RelAllocator_InitDefault(&alloc_); }
   void TearDown() override { LookupTable_Destroy(&table_, &alloc_); }
   RelAllocator alloc_;
   LookupTable table_ = {};
};

TEST_F(LookupTableTest, AddTakesLowestFreeSlot)
{
   LookupTable_Init(&table_, 2, &alloc_);
   EXPECT_EQ(0, LookupTable_Add(&table_, 10, &alloc_));
   EXPECT_EQ(1, LookupTable_Add(&table_, 11, &alloc_));
   EXPECT_EQ(2, LookupTable_Add(&table_, 12, &alloc_));   /* grows */
   EXPECT_EQ(3, table_.capacity);
   LookupTable_Remove(&table_, 1, &alloc_);
   EXPECT_FALSE(LookupTable_Contains(&table_, 1, &alloc_));
   EXPECT_EQ(3, LookupTable_Count(&table_));
   EXPECT_EQ(1, LookupTable_Add(&table_, 21, &alloc_));
   EXPECT_EQ(3, LookupTable_Add(&table_, 13, &alloc_));
   EXPECT_EQ(4, LookupTable_Count(&table_));
   EXPECT_EQ(21u, LookupTable_Get(&table_, 1, &alloc_)->value);
   EXPECT_EQ(nullptr, LookupTable_Get(&table_, 4, &alloc_));
   EXPECT_EQ(nullptr, LookupTable_Get(&table_, -1, &alloc_));
}

TEST_F(LookupTableTest, SetFarBeyondCapacityGrowsAndLeavesGapFree)
{
   LookupTable_Init(&table_, 200, &alloc_);
   LookupTable_Set(&table_, 300, 7, &alloc_);
   EXPECT_EQ(301, LookupTable_Count(&table_));
   EXPECT_GT(table_.capacity, 300);
   EXPECT_TRUE(LookupTable_Contains(&table_, 300, &alloc_));
   for (int32 s = 0; s < 300; s++) {
      ASSERT_FALSE(LookupTable_Contains(&table_, s, &alloc_)) << s;
   }
   EXPECT_FALSE(LookupTable_Contains(&table_, 301, &alloc_));
   EXPECT_FALSE(LookupTable_Contains(&table_, -1, &alloc_));
   /* The gap is free for Add. */
   EXPECT_EQ(0, LookupTable_Add(&table_, 1, &alloc_));
   LookupTable_Set(&table_, -5, 1, &alloc_);
   EXPECT_EQ(301, LookupTable_Count(&table_));
}

TEST_F(LookupTableTest, WalkReturnsUsedSlotsAndSurvivesRemove)
{
   LookupTable_Init(&table_, 0, &alloc_);
   for (uintptr_t v = 0; v < 6; v++) {
      LookupTable_Add(&table_, v * 10, &alloc_);
   }
   LookupTable_Remove(&table_, 2, &alloc_);
   LookupTable_ResetIter(&table_);
   std::vector<int32> seen;
   int32 slot;
   LookupEntry *e;
   while ((e = LookupTable_Next(&table_, &slot, &alloc_)) != NULL) {
      EXPECT_EQ((uintptr_t)slot * 10, e->value);
      seen.push_back(slot);
      if (slot == 3) {
         LookupTable_Remove(&table_, 4, &alloc_);
      }
   }
   EXPECT_EQ(-1, slot);
   EXPECT_EQ((std::vector<int32>{0, 1, 3, 5}), seen);
   LookupTable_Destroy(&table_, &alloc_);
   EXPECT_EQ(0, LookupTable_Count(&table_));
   EXPECT_EQ(0u, table_.entries);
}

}  // namespace
