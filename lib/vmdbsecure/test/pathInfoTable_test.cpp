/* pathInfoTable_test.cpp --
 *    The protected path table: depth groups, case-insensitive prefix
 *    lookup, growth and walks across inserts and deletes.
 */

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pathInfoTable.h"

namespace {

class PathInfoTableTest : public ::testing::Test {
protected:
   void SetUp() override {
      RelAllocator_InitDefault(&alloc_);
      PathInfoTable_Init(&table_, 8, &alloc_);
   }
   void TearDown() override { PathInfoTable_Destroy(&table_, &alloc_); }

   PathInfoEntry *At(int32 i) {
      return reinterpret_cast<PathInfoEntry *>(alloc_.base + table_.entries) + i;
   }
   std::string PathAt(int32 i) { return PathInfoEntry_Path(At(i), &alloc_); }

   /* Every group contiguous, sorted, its indexes and sizes right. */
   void CheckInvariants() {
      int32 i = 0;
      int32 lastDepth = -1;
      while (i < table_.count) {
         PathInfoEntry *first = At(i);
         ASSERT_GT(first->depth, lastDepth);
         lastDepth = first->depth;
         int32 size = first->groupSize;
         ASSERT_GE(size, 1);
         for (int32 k = 0; k < size; k++) {
            PathInfoEntry *e = At(i + k);
            EXPECT_EQ(k, e->groupIndex);
            EXPECT_EQ(size, e->groupSize);
            EXPECT_EQ(first->depth, e->depth);
            if (k > 0) {
               EXPECT_LE(strcasecmp(PathAt(i + k - 1).c_str(), PathAt(i + k).c_str()), 0);
            }
         }
         i += size;
      }
      EXPECT_EQ(table_.count, i);
   }

   RelAllocator alloc_;
   PathInfoTable table_ = {};
};

TEST_F(PathInfoTableTest, LookupGivesDeepestCaseInsensitivePrefix)
{
   PathInfoTable_Insert(&table_, "/", 1, &alloc_);
   PathInfoTable_Insert(&table_, "/host2/#/", 2, &alloc_);
   PathInfoTable_Insert(&table_, "/host2/#/util/", 3, &alloc_);
   CheckInvariants();

   struct Case {
      const char *query;
      uintptr_t value;   /* 0: no match */
      int32 length;
   } cases[] = {
      {"/host2/#/util/vm/cmd/", 3, 14},
      {"/HOST2/#/x/", 2, 9},
      {"/vm/", 1, 1},
      {"/host2/#/util/", 3, 14},
      {"relative/", 0, 0},
      {"", 0, 0},
   };
   for (const Case &c : cases) {
      int32 len = -1;
      int32 index = -1;
      PathInfoEntry *e = PathInfoTable_Lookup(&table_, c.query, &len, &index, &alloc_);
      if (c.value == 0) {
         EXPECT_EQ(nullptr, e) << c.query;
         continue;
      }
      ASSERT_NE(nullptr, e) << c.query;
      EXPECT_EQ(c.value, e->value) << c.query;
      EXPECT_EQ(c.length, len) << c.query;
      EXPECT_EQ(e, At(index)) << c.query;
   }
}

TEST_F(PathInfoTableTest, EmptyKeyPrefixesEverythingAndEmptyTableFindsNothing)
{
   EXPECT_EQ(nullptr, PathInfoTable_Lookup(&table_, "/vm/", NULL, NULL, &alloc_));
   PathInfoTable_Insert(&table_, "/a/b/c/", 7, &alloc_);
   /* Shallower than every entry. */
   EXPECT_EQ(nullptr, PathInfoTable_Lookup(&table_, "/a/", NULL, NULL, &alloc_));
   PathInfoTable_Insert(&table_, "", 9, &alloc_);
   int32 len = -1;
   PathInfoEntry *e = PathInfoTable_Lookup(&table_, "/a/", &len, NULL, &alloc_);
   ASSERT_NE(nullptr, e);
   EXPECT_EQ(9u, e->value);
   EXPECT_EQ(0, len);
   EXPECT_EQ(7u, PathInfoTable_Lookup(&table_, "/A/B/C/d/", NULL, NULL, &alloc_)->value);
}

TEST_F(PathInfoTableTest, EqualPathsGoAfterEachOtherInOneGroup)
{
   PathInfoTable_Insert(&table_, "/b/", 1, &alloc_);
   PathInfoTable_Insert(&table_, "/a/", 2, &alloc_);
   EXPECT_EQ(1, PathInfoTable_Insert(&table_, "/a/", 3, &alloc_));
   ASSERT_EQ(3, table_.count);
   const char *paths[] = {"/a/", "/a/", "/b/"};
   uintptr_t values[] = {2, 3, 1};
   for (int32 i = 0; i < 3; i++) {
      EXPECT_EQ(paths[i], PathAt(i));
      EXPECT_EQ(values[i], At(i)->value);
      EXPECT_EQ(i, At(i)->groupIndex);
      EXPECT_EQ(3, At(i)->groupSize);
      EXPECT_EQ(2, At(i)->depth);
   }
}

TEST_F(PathInfoTableTest, ManyInsertsAndDeletesKeepGroupsRight)
{
   const char *paths[] = {"/vm/#1/", "/", "/vm/#2/x/", "/Vm/#0/", "/b/", "",
                          "/vm/#1/a/", "/a/", "/B/", "/vm/#10/"};
   for (uintptr_t i = 0; i < sizeof paths / sizeof paths[0]; i++) {
      PathInfoTable_Insert(&table_, paths[i], i + 1, &alloc_);
      CheckInvariants();
   }
   EXPECT_EQ(10, table_.count);
   EXPECT_GE(table_.capacity, 10);
   for (int32 index : {3, 0, 5, 6}) {
      PathInfoTable_Delete(&table_, index, &alloc_);
      CheckInvariants();
   }
   PathInfoTable_Delete(&table_, 99, &alloc_);
   EXPECT_EQ(6, table_.count);
}

TEST_F(PathInfoTableTest, DeleteDuringWalkNeitherRepeatsNorSkips)
{
   for (const char *p : {"/a/", "/b/", "/c/", "/d/", "/e/", "/f/"}) {
      PathInfoTable_Insert(&table_, p, 0, &alloc_);
   }
   PathInfoTable_ResetIter(&table_);
   int32 index = -1;
   for (int i = 0; i < 4; i++) {
      PathInfoTable_Next(&table_, &index, &alloc_);
   }
   ASSERT_EQ(3, index);
   PathInfoTable_Delete(&table_, 1, &alloc_);
   PathInfoEntry *e = PathInfoTable_Next(&table_, &index, &alloc_);
   ASSERT_NE(nullptr, e);
   EXPECT_EQ("/e/", std::string(PathInfoEntry_Path(e, &alloc_)));

   /* An insert before the cursor moves it up with the entries. */
   PathInfoTable_Insert(&table_, "/0/", 0, &alloc_);
   e = PathInfoTable_Next(&table_, &index, &alloc_);
   ASSERT_NE(nullptr, e);
   EXPECT_EQ("/f/", std::string(PathInfoEntry_Path(e, &alloc_)));
   EXPECT_EQ(nullptr, PathInfoTable_Next(&table_, &index, &alloc_));
}

TEST(PathInfoTableGrowth, SmallTableGrowsByAtLeastOne)
{
   RelAllocator a;
   RelAllocator_InitDefault(&a);
   for (int32 capacity : {0, 1, 3, 8}) {
      PathInfoTable t = {};
      PathInfoTable_Init(&t, capacity, &a);
      EXPECT_EQ(capacity, t.capacity);
      for (int i = 0; i <= capacity; i++) {
         std::string p = "/p" + std::to_string(i) + "/";
         PathInfoTable_Insert(&t, p.c_str(), (uintptr_t)i, &a);
      }
      EXPECT_EQ(capacity + 1, t.count);
      EXPECT_EQ(capacity == 8 ? 10 : capacity + 1, t.capacity);
      EXPECT_EQ((uintptr_t)capacity,
                PathInfoTable_Lookup(&t, ("/p" + std::to_string(capacity) + "/x/").c_str(),
                                     NULL, NULL, &a)->value);
      PathInfoTable_Destroy(&t, &a);
      EXPECT_EQ(0, t.count);
      EXPECT_EQ(0, t.capacity);
      EXPECT_EQ(0u, t.entries);
   }
}

}  // namespace
