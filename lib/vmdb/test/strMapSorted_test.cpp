/* strMapSorted_test.cpp --
 *    Sorted keys added to a string map in one pass, among the map's own
 *    keys, in a block heap: a valid red-black tree in key order whose
 *    nodes are blocks of their own, which later removals and inserts
 *    keep valid and give back one at a time, with the room asked for
 *    behind each key.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "strMapSorted.h"
#include "testBlockHeap.h"

namespace {

const StrMapNode *
At(const StrMap *m, uintptr_t off)
{
   return reinterpret_cast<const StrMapNode *>(m->allocator.base + off);
}

/* Parent links, red nodes' children and equal black heights below off;
 * returns the black height. */
int
BlackHeight(const StrMap *m, uintptr_t off, uintptr_t parent)
{
   if (off == m->root->nil) {
      return 1;
   }
   const StrMapNode *n = At(m, off);
   EXPECT_EQ(n->parent & ~(uintptr_t)1, parent);
   if ((n->parent & 1) != 0) {
      EXPECT_EQ(At(m, n->left)->parent & 1, 0u);
      EXPECT_EQ(At(m, n->right)->parent & 1, 0u);
   }
   int l = BlackHeight(m, n->left, off);
   EXPECT_EQ(l, BlackHeight(m, n->right, off));
   return l + ((n->parent & 1) == 0);
}

void
ExpectMatches(const StrMap *m, const std::map<std::string, uintptr_t> &model)
{
   if (m->root->root != m->root->nil) {
      EXPECT_EQ(At(m, m->root->root)->parent & 1, 0u);
   }
   BlackHeight(m, m->root->root, m->root->nil);
   ASSERT_EQ(StrMap_Count(m), model.size());
   auto mi = model.begin();
   for (StrMapNode *n = StrMap_First(m); n != NULL; n = StrMap_Next(m, n), ++mi) {
      ASSERT_EQ(StrMapNode_Key(n), mi->first);
      ASSERT_EQ(n->value, mi->second);
   }
}

std::string
Name(int i)
{
   char b[32];
   snprintf(b, sizeof b, "/k/%06d/", i);
   return std::string(b) + std::string(i % 3, 'x');   /* odd lengths too */
}

struct SortedCase {
   int before;   /* the map's own keys, spread below, among and above */
   int count;
};

class StrMapSorted : public testing::TestWithParam<SortedCase> {};

TEST_P(StrMapSorted, JoinsTheMapAsInsertsWould)
{
   const SortedCase c = GetParam();
   const size_t size = 1 << 20;
   TestBlockHeap region(size);
   RelAllocator a;
   ASSERT_TRUE(region.Init(&a));
   StrMap *m = StrMap_CreateWithAllocator(&a);
   ASSERT_NE(m, nullptr);

   std::map<std::string, uintptr_t> model;
   for (int i = 0; i < c.before; i++) {
      std::string k = i == 0 ? std::string("/a/")
                             : Name(4 * (i * (c.count + 1) / c.before)) + "~" +
                                  std::to_string(i);
      StrMap_Insert(m, k.c_str(), 1000000 + i);
      model[k] = 1000000 + i;
   }
   std::vector<std::string> keys;
   for (int i = 0; i < c.count; i++) {
      keys.push_back(Name(4 * i));
   }
   std::vector<const char *> ptrs;
   std::vector<uintptr_t> values;
   for (size_t i = 0; i < keys.size(); i++) {
      ptrs.push_back(keys[i].c_str());
      values.push_back(i + 1);
      model[keys[i]] = i + 1;
   }
   /* Some with room behind the key, filled to its last byte. */
   std::vector<size_t> rooms;
   for (size_t i = 0; i < keys.size(); i++) {
      rooms.push_back(i % 4 * 5);
   }
   std::vector<StrMapNode *> nodes(keys.size() + 1);
   ASSERT_TRUE(StrMap_InsertSorted(m, ptrs.data(), values.data(), keys.size(),
                                   nodes.data(), rooms.data()));
   for (size_t i = 0; i < keys.size(); i++) {
      memset(StrMap_NodeRoom(m, nodes[i]), 'a' + (int)(i % 26), rooms[i]);
   }
   ExpectMatches(m, model);
   for (size_t i = 0; i < keys.size(); i++) {
      ASSERT_EQ(StrMap_Find(m, ptrs[i]), nodes[i]);
      ASSERT_EQ(std::string(rooms[i], 'a' + (int)(i % 26)),
                std::string(static_cast<const char *>(StrMap_NodeRoom(m, nodes[i])), rooms[i]));
   }

   std::mt19937 rng(c.count);
   for (int i = 0; i < 400 && StrMap_Count(m) > 0; i++) {
      if (rng() % 2) {
         StrMapNode *n = StrMap_First(m);
         for (unsigned j = rng() % StrMap_Count(m); j > 0; j--) {
            n = StrMap_Next(m, n);
         }
         model.erase(StrMapNode_Key(n));
         StrMap_Remove(m, n);
      } else {
         std::string k = Name((int)(rng() % 5000));
         if (model.emplace(k, 7).second) {
            StrMap_Insert(m, k.c_str(), 7);
         }
      }
   }
   ExpectMatches(m, model);
   StrMap_Destroy(m);

   /* Every block went back on its own: one free block of the whole. */
   uint32 first, blockSize;
   memcpy(&first, region.Base() + 4, 4);
   memcpy(&blockSize, region.Base() + 16, 4);
   EXPECT_EQ(first, 16u);
   EXPECT_EQ(blockSize, size - 16);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StrMapSorted,
                         testing::Values(SortedCase{0, 1}, SortedCase{0, 7},
                                         SortedCase{0, 8}, SortedCase{0, 1000},
                                         SortedCase{1, 1}, SortedCase{40, 300},
                                         SortedCase{300, 3}, SortedCase{5, 0}));

} // namespace
