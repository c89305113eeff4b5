/* strMapIndex_test.cpp --
 *    The hash index beside a string map: a seeded mix of insertions and
 *    removals (enough to wrap and shift runs) against the map, a map
 *    changed behind the index's back, growth that runs out of memory,
 *    room reserved for many insertions, and keys of every short length.
 */
#include <random>
#include <set>

#include "strMapIndex.h"
#include "testBlockHeap.h"
#include "vmdbTestUtil.h"

namespace {

class Index : public ::testing::Test {
protected:
   void SetUp() override {
      map = StrMap_CreateWithAllocator(&counting.allocator);
      ASSERT_NE(nullptr, map);
      memset(&index, 0, sizeof index);
   }
   void TearDown() override {
      StrMapIndex_Free(&index, map);
      StrMap_Destroy(map);
      EXPECT_EQ(0, counting.live);
   }
   void Add(const std::string &key) {
      StrMapNode *n = StrMap_Insert(map, key.c_str(), 0);
      ASSERT_NE(nullptr, n);
      ASSERT_TRUE(StrMapIndex_Add(&index, map, n));
   }
   void Remove(const std::string &key) {
      StrMapNode *n = StrMap_Find(map, key.c_str());
      ASSERT_NE(nullptr, n);
      StrMapIndex_Remove(&index, map, n);
      StrMap_Remove(map, n);
   }
   /* Every key of the universe is found exactly when the map has it. */
   void Check(const std::vector<std::string> &universe) {
      for (const std::string &k : universe) {
         EXPECT_EQ(StrMap_Find(map, k.c_str()),
                   StrMapIndex_Find(&index, map, k.c_str()))
            << k;
      }
   }

   VmdbCountingAllocator counting;
   StrMap *map = nullptr;
   StrMapIndex index;
};

/* Universes of a size: tables of several capacities, run near full. */
class RandomIndex : public Index, public ::testing::WithParamInterface<int> {};

TEST_P(RandomIndex, InsertionsAndRemovalsMatchTheMap)
{
   std::vector<std::string> universe;
   for (int i = 0; i < GetParam(); i++) {
      universe.push_back("/vm/#1/cfg/dev/#" + std::to_string(i) + "/v/");
   }
   std::mt19937 rng(7);
   std::set<std::string> present;
   for (int step = 0; step < 4000 && !HasFailure(); step++) {
      const std::string &k = universe[rng() % universe.size()];
      if (present.count(k) != 0) {
         Remove(k);
         present.erase(k);
      } else {
         Add(k);
         present.insert(k);
      }
      if (step % 100 == 0) {
         Check(universe);
      }
   }
   Check(universe);
   EXPECT_EQ(0u, index.off);
   EXPECT_EQ(present.size(), (size_t)index.count);
   EXPECT_LE(index.count * 2, index.capacity);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RandomIndex, ::testing::Values(90, 130, 300, 1200));

TEST_F(Index, AChangeItWasNotToldOfIsPickedUp)
{
   Add("/a/");
   Add("/b/");
   /* Behind its back: one insertion, then one removal of a known key. */
   ASSERT_NE(nullptr, StrMap_Insert(map, "/c/", 0));
   Check({"/a/", "/b/", "/c/", "/d/"});
   StrMap_Remove(map, StrMap_Find(map, "/a/"));
   Check({"/a/", "/b/", "/c/"});
   Remove("/b/");
   Add("/e/");
   Check({"/a/", "/b/", "/c/", "/e/"});
}

TEST_F(Index, RunningOutOfMemory)
{
   std::vector<std::string> universe;
   for (int i = 0; i < 100; i++) {
      universe.push_back("/k" + std::to_string(i) + "/");
   }
   for (int i = 0; i < 32; i++) {
      Add(universe[i]);
   }
   /* Growing on an insertion fails: the index stays as it was. */
   StrMapNode *n = StrMap_Insert(map, universe[32].c_str(), 0);
   ASSERT_NE(nullptr, n);
   counting.FailAfter(1);
   EXPECT_FALSE(StrMapIndex_Add(&index, map, n));
   counting.FailAfter(0);
   StrMap_Remove(map, n);
   EXPECT_EQ(0u, index.off);
   Check(universe);

   /* Building it again for a change it missed fails: it goes off, and
    * lookups search the map. */
   ASSERT_NE(nullptr, StrMap_Insert(map, universe[40].c_str(), 0));
   counting.FailAfter(1);
   Check(universe);
   counting.FailAfter(0);
   EXPECT_EQ(1u, index.off);
   Add(universe[41]);
   Remove(universe[3]);
   Check(universe);
}

/* Reserved room takes the insertions without growing; a reserve out of
 * memory or out of step with the map changes nothing a lookup sees. */
TEST_F(Index, ReservedRoomTakesTheInsertions)
{
   std::vector<std::string> universe;
   for (int i = 0; i < 400; i++) {
      universe.push_back("/vm/#1/cfg/dev/#" + std::to_string(i) + "/v/");
   }
   for (int i = 0; i < 10; i++) {
      Add(universe[i]);
   }
   StrMapIndex_Reserve(&index, map, 300);
   const uint32 capacity = index.capacity;
   EXPECT_GE(capacity, 2u * 310);
   for (int i = 10; i < 310; i++) {
      Add(universe[i]);
   }
   EXPECT_EQ(capacity, index.capacity);
   Check(universe);

   counting.FailAfter(1);
   StrMapIndex_Reserve(&index, map, 100000);
   counting.FailAfter(0);
   EXPECT_EQ(capacity, index.capacity);
   Check(universe);

   ASSERT_NE(nullptr, StrMap_Insert(map, universe[310].c_str(), 0));
   StrMapIndex_Reserve(&index, map, 100000);
   Check(universe);
   Add(universe[311]);
   Remove(universe[0]);
   Check(universe);
   EXPECT_EQ(0u, index.off);
}


/* A map and its index in a block heap, the region copied elsewhere: the
 * copy's index finds the copy's nodes at several table sizes and takes
 * removals and insertions there. */
class RelocatedIndex : public ::testing::TestWithParam<int> {};

TEST_P(RelocatedIndex, ACopiedRegionKeepsAWorkingIndex)
{
   const size_t size = 1 << 20;
   TestBlockHeap first(size), second(size);
   RelAllocator a;
   ASSERT_TRUE(first.Init(&a));
   StrMap *m = StrMap_CreateWithAllocator(&a);
   ASSERT_NE(nullptr, m);
   /* The index record itself lives in the region, as the database's. */
   StrMapIndex *index = static_cast<StrMapIndex *>(a.calloc(&a, 1, sizeof *index));
   ASSERT_NE(nullptr, index);
   std::vector<std::string> universe;
   for (int i = 0; i < GetParam() + 20; i++) {
      universe.push_back("/vm/#1/all/#_k" + std::to_string(i) + "/value/");
   }
   for (int i = 0; i < GetParam(); i++) {
      StrMapNode *n = StrMap_Insert(m, universe[i].c_str(), (uintptr_t)i);
      ASSERT_NE(nullptr, n);
      ASSERT_TRUE(StrMapIndex_Add(index, m, n));
   }
   const uintptr_t indexOff = VmdbHeapOff(&a, index);
   const uintptr_t rootOff = VmdbHeapOff(&a, m->root);

   memcpy(second.Base(), first.Base(), size);
   memset(first.Base(), 0xa5, size);    /* nothing may still point here */
   StrMap copy;
   memset(&copy, 0, sizeof copy);
   ASSERT_TRUE(second.Init(&copy.allocator, false));
   copy.root = VmdbHeapAt<StrMapRoot>(&copy.allocator, rootOff);
   StrMapIndex *moved = VmdbHeapAt<StrMapIndex>(&copy.allocator, indexOff);
   auto check = [&](int removed) {
      for (size_t i = 0; i < universe.size(); i++) {
         StrMapNode *want = StrMap_Find(&copy, universe[i].c_str());
         EXPECT_EQ(want, StrMapIndex_Find(moved, &copy, universe[i].c_str())) << i;
         EXPECT_EQ((int)i < GetParam() && (int)i % 3 != removed, want != nullptr) << i;
      }
   };
   check(-1);
   EXPECT_EQ(0u, moved->off);
   for (int i = 0; i < GetParam(); i += 3) {
      StrMapNode *n = StrMap_Find(&copy, universe[i].c_str());
      StrMapIndex_Remove(moved, &copy, n);
      StrMap_Remove(&copy, n);
   }
   check(0);
   for (int i = 0; i < GetParam(); i += 3) {
      StrMapNode *n = StrMap_Insert(&copy, universe[i].c_str(), (uintptr_t)i);
      ASSERT_NE(nullptr, n);
      ASSERT_TRUE(StrMapIndex_Add(moved, &copy, n));
   }
   check(-1);
   EXPECT_EQ(0u, moved->off);
   EXPECT_EQ((uint32)GetParam(), moved->count);
}

/* Tables of several sizes, near full and not. */
INSTANTIATE_TEST_SUITE_P(Sizes, RelocatedIndex, ::testing::Values(40, 60, 85, 130));

/* Keys of every length up to a few words, found through copies whose
 * buffers hold other bytes behind the terminator, and told apart from
 * keys that differ in their last byte only. */
TEST_F(Index, KeysOfEveryLengthAreFoundByTheirBytesOnly)
{
   std::vector<std::string> kept;
   std::vector<std::string> universe;
   for (size_t len = 1; len <= 25; len++) {
      std::string k;
      for (size_t i = 0; i < len; i++) {
         k += (char)('a' + (i * 7 + len) % 26);
      }
      std::string other = k;
      other[len - 1] = other[len - 1] == 'z' ? 'y' : 'z';
      Add(k);
      kept.push_back(k);
      universe.push_back(k);
      universe.push_back(other);
   }
   Check(universe);
   for (const std::string &k : kept) {
      char buf[40];
      memset(buf, 'x', sizeof buf);
      memcpy(buf, k.c_str(), k.size() + 1);
      EXPECT_EQ(StrMap_Find(map, k.c_str()),
                StrMapIndex_Find(&index, map, buf))
         << k;
   }
}

} // namespace
