/* pathMap_test.cpp --
 *    The path-keyed map: the covering comparison, bounds over prefixes,
 *    duplicates, stable nodes on removal, and offsets in a moved heap.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pathMap.h"
#include "syncMutex.h"

namespace {

// Drives the path map through its public calls and compares what comes back with literal
// expectations, std::sort or a std::map of node addresses. A node holds its key as an offset from
// the allocator's base, so Key adds the base back and Keys copies a whole walk into strings. Most
// tests build a map and destroy it themselves; the last one builds headers on the stack over a
// heap region, copies the region and carries on from the copy.
const char *
Key(const PathMap *m, const PathMapNode *n)
{
   uintptr_t key = n->key;
   return reinterpret_cast<const char *>(m->allocator.base + key);
}

// Only the sign of a comparison is checked, so its magnitude may be anything.
int
Sign(int v)
{
   return v < 0 ? -1 : v > 0 ? 1 : 0;
}

std::vector<std::string>
Keys(const PathMap *m)
{
   std::vector<std::string> out;
   for (PathMapNode *n = PathMap_First(m); n; n = PathMap_Next(m, n)) {
      out.push_back(Key(m, n));
   }
   return out;
}

TEST(PathMap, ComparePaths)
{
   // Zero means equal or covered: a path ending in "/" ties with whatever starts with it, from
   // either side. "/a" has no final slash, so it covers nothing and sorts before "/a/". Ties don't
   // carry over: "/a/" ties with "/a/b/" and "/a/c/", yet those two differ.
   struct { const char *a; const char *b; int sign; } cases[] = {
      { "/a/",   "/a/b/c/",        0 },
      { "/a/b/c/", "/a/",          0 },
      { "/vm/",  "/vm/#1a/mks/",   0 },
      { "/",     "/anything/",     0 },
      { "/a/b/", "/a/b/",          0 },
      { "",      "",               0 },
      { "/a/b",  "/a/c/",         -1 },
      { "/a",    "/a/",           -1 },
      { "/a/",   "/a",             1 },
      { "",      "/",             -1 },
      { "/",     "",               1 },
      { "/a/b",  "/a/bc",         -1 },
      { "\x80",  "a",             -1 },   /* signed bytes */
      { "/\xff/", "/a/",          -1 },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Sign(PathMap_ComparePaths(c.a, c.b)), c.sign)
         << c.a << " vs " << c.b;
   }
}

TEST(PathMap, FindAndBounds)
{
   PathMap *m = PathMap_Create();
   ASSERT_NE(m, nullptr);
   PathMapNode *mks = PathMap_Insert(m, "/vm/#1/mks/", 1);
   PathMap_Insert(m, "/vm/#2/", 2);
   // A lookup may go deeper than the stored key: "/vm/#1/mks/" covers this path, so its node is
   // the answer.
   EXPECT_EQ(PathMap_Find(m, "/vm/#1/mks/dev/0/"), mks);
   EXPECT_EQ(PathMap_Find(m, "/vm/#3/"), nullptr);
   PathMap_Destroy(m);

   m = PathMap_Create();
   for (const char *k : { "/vm/#2/", "/vm/#1/b/", "/host2/", "/vm/#1/a/" }) {
      ASSERT_NE(PathMap_Insert(m, k, 0), nullptr);
   }
   // The lower bound is the first key not before the path, the upper bound the first one after
   // everything it covers. "/vm/#1/" covers the a and b keys, giving "/vm/#1/a/" and "/vm/#2/";
   // "/a/" covers none, so both bounds meet at "/host2/".
   struct { const char *path; const char *lower; const char *upper; } cases[] = {
      { "/vm/#1/",   "/vm/#1/a/", "/vm/#2/" },
      { "/vm/",      "/vm/#1/a/", nullptr },
      { "/a/",       "/host2/",   "/host2/" },
      { "/vm/#1/b/", "/vm/#1/b/", "/vm/#2/" },
      { "/vm/#3/",   nullptr,     nullptr },
      { "/",         "/host2/",   nullptr },
   };
   for (const auto &c : cases) {
      PathMapNode *lo = PathMap_LowerBound(m, c.path);
      PathMapNode *up = PathMap_UpperBound(m, c.path);
      // EXPECT_STREQ takes two null pointers as equal, which lets a null in the table stand for no
      // such node.
      EXPECT_STREQ(lo ? Key(m, lo) : nullptr, c.lower) << c.path;
      EXPECT_STREQ(up ? Key(m, up) : nullptr, c.upper) << c.path;
   }
   PathMap_Destroy(m);
}

TEST(PathMap, BoundsOverManyShapes)
{
   /* A prefix covering many keys, inserted in several random orders:
    * the bounds must land on the ends of the covered run whatever the
    * tree's shape. */
   std::vector<std::string> keys = { "/r/x/", "/t/x/", "/s", "/s0/" };
   for (int i = 0; i < 60; i++) {
      keys.push_back("/s/" + std::to_string(i) + "/");
   }
   std::vector<std::string> sorted = keys;
   // Usable as a sort order only because no key here covers another. Adding "/s/" itself would tie
   // it with all sixty numbered keys, which differ among themselves, and std::sort needs
   // consistent ties.
   std::sort(sorted.begin(), sorted.end(),
             [](const std::string &a, const std::string &b) {
                return PathMap_ComparePaths(a.c_str(), b.c_str()) < 0;
             });
   for (unsigned seed = 1; seed <= 8; seed++) {
      std::mt19937 rng(seed);
      std::shuffle(keys.begin(), keys.end(), rng);
      PathMap *m = PathMap_Create();
      for (const auto &k : keys) {
         ASSERT_NE(PathMap_Insert(m, k.c_str(), 0), nullptr);
      }
      ASSERT_EQ(Keys(m), sorted);
      PathMapNode *lo = PathMap_LowerBound(m, "/s/");
      PathMapNode *up = PathMap_UpperBound(m, "/s/");
      ASSERT_NE(lo, nullptr);
      ASSERT_NE(up, nullptr);
      EXPECT_STREQ(Key(m, lo), "/s/0/") << seed;
      // The neighbours sit tight against the run: "/s" sorts just before it, and "/s0/" just
      // after, since '0' (0x30) follows '/' (0x2f).
      EXPECT_STREQ(Key(m, up), "/s0/") << seed;
      int n = 0;
      for (PathMapNode *x = lo; x != up; x = PathMap_Next(m, x)) {
         n++;
      }
      EXPECT_EQ(n, 60);
      PathMap_Destroy(m);
   }
}

TEST(PathMap, DuplicatesKeepInsertionOrder)
{
   PathMap *m = PathMap_Create();
   PathMapNode *first = PathMap_Insert(m, "/a/", 1);
   PathMapNode *second = PathMap_Insert(m, "/a/", 2);
   PathMap_Insert(m, "/0/", 0);
   PathMap_Insert(m, "/b/", 3);
   EXPECT_EQ(PathMap_Count(m), 4u);
   std::vector<uintptr_t> values;
   for (PathMapNode *n = PathMap_First(m); n; n = PathMap_Next(m, n)) {
      values.push_back(n->value);
   }
   EXPECT_EQ(values, (std::vector<uintptr_t>{ 0, 1, 2, 3 }));
   EXPECT_EQ(PathMap_LowerBound(m, "/a/"), first);
   // The upper bound of "/0/" is the earlier "/a/" node, so one step on must reach the later one.
   EXPECT_EQ(PathMap_Next(m, PathMap_UpperBound(m, "/0/")), second);
   PathMap_Destroy(m);
}

// Shared by both free functions, so a test clears it before each step it measures.
std::vector<uintptr_t> gFreed;

void
FreeWithMap(PathMap *, uintptr_t value)
{
   gFreed.push_back(value);
}

void
FreePlain(uintptr_t value)
{
   // The added 100 keeps these entries apart from FreeWithMap's, as the values used here stay
   // below 64.
   gFreed.push_back(value + 100);
}

TEST(PathMap, RemovalKeepsOtherNodesInPlace)
{
   PathMap *m = PathMap_Create();
   std::map<std::string, PathMapNode *> where;
   // 37 is odd, so i * 37 % 64 takes each value from 0 to 63 once, out of order: 0, 37, 10, 47.
   // Distinct keys give each one a single node in where.
   for (int i = 0; i < 64; i++) {
      std::string k = "/k/" + std::to_string(i * 37 % 64) + "/";
      where[k] = PathMap_Insert(m, k.c_str(), i);
   }
   PathMap_SetValueFreeFnWithMap(m, FreeWithMap);
   gFreed.clear();

   /* A node with two children: its successor takes its place. */
   uintptr_t nil = m->root->nil;
   PathMapNode *victim = nullptr;
   for (auto &kv : where) {
      // Child links are offsets, and a missing child is the root record's nil offset, not zero or
      // a null pointer.
      if (kv.second->left != nil && kv.second->right != nil) {
         victim = kv.second;
         break;
      }
   }
   ASSERT_NE(victim, nullptr);
   // Key and value are copied out first, because victim must not be read after its removal.
   std::string gone = Key(m, victim);
   uintptr_t goneValue = victim->value;
   PathMap_Remove(m, victim);
   where.erase(gone);
   EXPECT_EQ(gFreed, (std::vector<uintptr_t>{ goneValue }));
   EXPECT_EQ(PathMap_Count(m), 63u);

   // Callers may hold node pointers across a removal, so the successor has to be relinked, not
   // have its contents copied into the victim's place.
   for (PathMapNode *n = PathMap_First(m); n; n = PathMap_Next(m, n)) {
      EXPECT_EQ(where[Key(m, n)], n) << Key(m, n);
   }
   EXPECT_EQ(PathMap_Find(m, gone.c_str()), nullptr);

   /* A range: from the first up to, not including, the third. */
   PathMapNode *a = PathMap_First(m);
   PathMapNode *c = PathMap_Next(m, PathMap_Next(m, a));
   std::string cKey = Key(m, c);
   gFreed.clear();
   PathMap_RemoveRange(m, a, c);
   EXPECT_EQ(gFreed.size(), 2u);
   EXPECT_EQ(PathMap_First(m), c);
   EXPECT_STREQ(Key(m, PathMap_First(m)), cKey.c_str());

   // All three calls expect null, even though FreeWithMap is installed before the first and
   // FreePlain before the second. The last call puts FreePlain back so that the clear below
   // reports its values: 64 less 1 and 2 removed leaves 61.
   EXPECT_EQ(PathMap_SetValueFreeFn(m, FreePlain), nullptr);
   EXPECT_EQ(PathMap_SetValueFreeFnWithMap(m, nullptr), nullptr);
   EXPECT_EQ(PathMap_SetValueFreeFn(m, FreePlain), nullptr);
   gFreed.clear();
   PathMap_Clear(m);
   EXPECT_EQ(gFreed.size(), 61u);
   EXPECT_EQ(PathMap_Count(m), 0u);
   PathMap_Destroy(m);
}

TEST(PathMap, EmptyMap)
{
   PathMap *m = PathMap_Create();
   EXPECT_EQ(PathMap_First(m), nullptr);
   // Stepping back from null means starting at the last node, which an empty map lacks; with "/x/"
   // inserted the same call returns it.
   EXPECT_EQ(PathMap_Prev(m, nullptr), nullptr);
   EXPECT_EQ(PathMap_Find(m, "/"), nullptr);
   EXPECT_EQ(PathMap_LowerBound(m, "/"), nullptr);
   EXPECT_EQ(PathMap_UpperBound(m, "/"), nullptr);
   EXPECT_EQ(PathMap_Insert(m, nullptr, 0), nullptr);
   EXPECT_EQ(PathMap_Count(m), 0u);
   PathMap_Insert(m, "/x/", 0);
   EXPECT_STREQ(Key(m, PathMap_Prev(m, nullptr)), "/x/");
   PathMap_Destroy(m);
   PathMap_Destroy(nullptr);
}

/* An 8-byte aligned block-heap region. */
struct Region {
   // Words of uint64 give the alignment, and the extra one covers a size that isn't a multiple of
   // 8.
   explicit Region(size_t n) : mem(n / 8 + 1) {}
   char *Base() { return reinterpret_cast<char *>(mem.data()); }
   std::vector<uint64> mem;
};

TEST(PathMap, CallerHeaderInAMovedHeap)
{
   /* The database keeps only the root record's offset and builds the
    * header on the stack; the links must survive the heap moving. */
   const size_t size = 1 << 16;
   Region from(size), to(size);
   SyncMutex mutex;
   ASSERT_TRUE(SyncMutex_Init(&mutex, NULL));
   RelAllocator a;
   ASSERT_TRUE(RelAllocator_InitHeap(&a, from.Base(), size, &mutex));

   PathMap hdr;
   memset(&hdr, 0, sizeof hdr);
   hdr.allocator = a;
   ASSERT_TRUE(PathMap_InitRoot(&hdr));
   // Kept as an offset, since the address in hdr.root is meaningless once the bytes move.
   uintptr_t rootOff = (uintptr_t)hdr.root - a.base;
   for (const char *k : { "/vm/#1/", "/vm/#2/mks/", "/host/" }) {
      ASSERT_NE(PathMap_Insert(&hdr, k, 7), nullptr);
   }

   memcpy(to.Base(), from.Base(), size);
   // Overwriting the old region makes any absolute address left in the tree lead to garbage
   // instead of passing unnoticed.
   memset(from.Base(), 0xDD, size);
   RelAllocator b;
   // Size 0 takes the region as it stands; passing the real size would format it and lose the
   // copied tree.
   ASSERT_TRUE(RelAllocator_InitHeap(&b, to.Base(), 0, &mutex));
   PathMap moved;
   memset(&moved, 0, sizeof moved);
   moved.allocator = b;
   moved.root = reinterpret_cast<PathMapRoot *>(b.base + rootOff);

   EXPECT_EQ(PathMap_Count(&moved), 3u);
   PathMapNode *n = PathMap_Find(&moved, "/vm/#2/mks/x/");
   ASSERT_NE(n, nullptr);
   EXPECT_STREQ(Key(&moved, n), "/vm/#2/mks/");
   EXPECT_EQ(Keys(&moved),
             (std::vector<std::string>{ "/host/", "/vm/#1/", "/vm/#2/mks/" }));
   PathMap_Destroy(&moved);
   // Destroyed last, because both allocators were set up with this mutex.
   SyncMutex_Destroy(&mutex);
}

} // namespace
