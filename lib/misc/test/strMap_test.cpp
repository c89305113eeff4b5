/* strMap_test.cpp --
 *    StrMap and IntMap: order with duplicates, bounds, removal keeping
 *    nodes in place, red-black invariants, value-free functions, and a map
 *    in a block heap that is copied to another address.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "intMap.h"
#include "strMap.h"

namespace {

// The map argument is ignored: a node's key is reached from the node alone, so tests can call this
// the same way wherever they hold a map and a node.
const char *
Key(const StrMap *, const StrMapNode *n)
{
   return StrMapNode_Key(n);
}

// Flattens the map into "key=value" strings in iteration order, so one vector comparison checks
// keys, values, order and the position of duplicates together.
std::vector<std::string>
Walk(const StrMap *m)
{
   std::vector<std::string> out;
   for (StrMapNode *n = StrMap_First(m); n != NULL; n = StrMap_Next(m, n)) {
      out.push_back(std::string(Key(m, n)) + "=" + std::to_string(n->value));
   }
   return out;
}

/* A node's colour: the low bit of its parent word (1 red). */
template <class Node>
uintptr_t
Colour(const Node *n)
{
   // The bit is free for this only because nodes sit at even addresses; the parent offset itself
   // is the word with that bit masked off.
   return n->parent & 1;
}

/*
 * CheckRB --
 *    Checks parent links, colours and black heights below off; returns
 *    the black height.
 */
template <class Map, class Node>
int
CheckRB(const Map *m, uintptr_t off, uintptr_t parent)
{
   // Links between nodes are offsets from allocator.base, not pointers, and the end of a branch is
   // the offset of a shared sentinel rather than 0.
   uintptr_t nil = m->root->nil;
   if (off == nil) {
      return 1;
   }
   const Node *n = reinterpret_cast<const Node *>(m->allocator.base + off);
   // The colour bit has to be masked off before the comparison, or each red node would seem to
   // have a wrong parent.
   EXPECT_EQ(n->parent & ~(uintptr_t)1, parent);
   // A red node may not have a red child. Either child may be the sentinel, which is a real node
   // with a parent word, so reading its colour needs no special case.
   if (Colour(n) == 1) {
      const Node *l = reinterpret_cast<const Node *>(m->allocator.base + n->left);
      const Node *r = reinterpret_cast<const Node *>(m->allocator.base + n->right);
      EXPECT_EQ(Colour(l), 0u);
      EXPECT_EQ(Colour(r), 0u);
   }
   // Both sides must cross the same number of black nodes. The sentinel counts 1, so a lone black
   // root sees 1 and 1 and returns 2, while a red leaf sees the same and returns 1.
   int hl = CheckRB<Map, Node>(m, n->left, off);
   int hr = CheckRB<Map, Node>(m, n->right, off);
   EXPECT_EQ(hl, hr);
   return hl + (Colour(n) == 0);
}

// Checks the two colours the recursion does not look at by itself, the sentinel's and the root's,
// then walks the whole tree. The root's parent link must be the sentinel's offset, which is why
// nil is passed as its parent.
template <class Map, class Node>
void
CheckTree(const Map *m)
{
   uintptr_t root = m->root->root;
   const Node *nilNode = reinterpret_cast<const Node *>(m->allocator.base + m->root->nil);
   EXPECT_EQ(Colour(nilNode), 0u);   /* the sentinel stays black */
   if (root != m->root->nil) {
      EXPECT_EQ(Colour(reinterpret_cast<const Node *>(m->allocator.base + root)), 0u);
   }
   CheckRB<Map, Node>(m, root, m->root->nil);
}


// Each value is the index of its insertion, so the two "b" entries can be told apart: "b=0" went
// in first and must stay ahead of "b=2". The table then tries both bounds with keys that are
// present, between two others, and before or after them all.
TEST(StrMap, DuplicatesKeepInsertionOrderAndBoundsFollowThem)
{
   StrMap *m = StrMap_Create();
   ASSERT_NE(m, nullptr);
   const char *keys[] = {"b", "a", "b", "c"};
   for (uintptr_t i = 0; i < 4; i++) {
      ASSERT_NE(StrMap_Insert(m, keys[i], i), nullptr);
   }
   EXPECT_EQ(StrMap_Count(m), 4u);
   EXPECT_EQ(Walk(m), (std::vector<std::string>{"a=1", "b=0", "b=2", "c=3"}));

   struct {
      const char *key;
      bool upper;
      const char *want;   /* "k=v" or NULL */
   } cases[] = {
      {"b", false, "b=2"},   /* the LAST equal key */
      {"b", true, "c=3"},
      {"bb", false, "c=3"},
      {"bb", true, "c=3"},
      {"c", true, NULL},
      {"c", false, "c=3"},
      {"0", false, "a=1"},
      {"a", true, "b=0"},
      {"d", false, NULL},
      {"", false, "a=1"},
   };
   // With an equal key present, the lower bound gives the last of the equals and the upper bound
   // the node after them. With none, both give the first greater key, so "bb" leads to "c=3"
   // either way, and NULL means nothing greater exists.
   for (auto &c : cases) {
      StrMapNode *n = c.upper ? StrMap_UpperBound(m, c.key)
                              : StrMap_LowerBound(m, c.key);
      if (c.want == NULL) {
         EXPECT_EQ(n, nullptr) << c.key << c.upper;
      } else {
         ASSERT_NE(n, nullptr) << c.key << c.upper;
         EXPECT_EQ(std::string(Key(m, n)) + "=" + std::to_string(n->value),
                   c.want) << c.key << c.upper;
      }
   }

   StrMapNode *b = StrMap_Find(m, "b");
   ASSERT_NE(b, nullptr);
   EXPECT_STREQ(Key(m, b), "b");
   EXPECT_EQ(StrMap_Find(m, "bb"), nullptr);
   // A NULL key is refused without a trace: the count stays at 4.
   EXPECT_EQ(StrMap_Insert(m, NULL, 9), nullptr);
   EXPECT_EQ(StrMap_Count(m), 4u);

   /* Keys are the map's own copies. */
   char buf[] = "z";
   // Changing the caller's buffer after the insert must not rename the entry, so "z" is still
   // found and "y" is not.
   StrMap_Insert(m, buf, 5);
   buf[0] = 'y';
   EXPECT_NE(StrMap_Find(m, "z"), nullptr);
   EXPECT_EQ(StrMap_Find(m, "y"), nullptr);
   StrMap_Destroy(m);
}

// Prev with NULL starts from the end and gives the last node, or NULL on an empty map. Stepping
// past either end gives NULL too.
TEST(StrMap, FirstLastPrevNext)
{
   StrMap *m = StrMap_Create();
   EXPECT_EQ(StrMap_First(m), nullptr);
   EXPECT_EQ(StrMap_Prev(m, NULL), nullptr);
   StrMap_Insert(m, "m", 1);
   StrMap_Insert(m, "x", 2);
   StrMap_Insert(m, "\xc3", 3);   /* unsigned byte order: after "x" */
   StrMapNode *last = StrMap_Prev(m, NULL);
   ASSERT_NE(last, nullptr);
   EXPECT_EQ(last->value, 3u);
   StrMapNode *mid = StrMap_Prev(m, last);
   EXPECT_EQ(mid->value, 2u);
   EXPECT_EQ(StrMap_Prev(m, StrMap_First(m)), nullptr);
   EXPECT_EQ(StrMap_Next(m, last), nullptr);
   StrMap_Destroy(m);
   StrMap_Destroy(NULL);
}

// Runs the same random inserts and removals on the map and on a std::multimap, which also keeps
// equal keys in insertion order, and compares them at the end. The fixed seed makes a failure
// repeatable.
TEST(StrMap, RandomOperationsMatchAMultimapAndNodesStayPut)
{
   StrMap *m = StrMap_Create();
   std::multimap<std::string, uintptr_t> model;
   std::map<uintptr_t, StrMapNode *> nodes;   /* id -> node handed out */
   std::mt19937 rng(42);
   uintptr_t nextId = 1;

   for (int step = 0; step < 3000; step++) {
      // About three steps in five insert, so the map grows over the run, and with only 200
      // different keys duplicates are common.
      if (nodes.empty() || rng() % 5 < 3) {
         std::string k = "k" + std::to_string(rng() % 200);
         StrMapNode *n = StrMap_Insert(m, k.c_str(), nextId);
         ASSERT_NE(n, nullptr);
         model.emplace(k, nextId);
         nodes[nextId++] = n;
      } else {
         auto it = nodes.begin();
         std::advance(it, rng() % nodes.size());
         StrMapNode *n = it->second;
         // The id doubles as the value, so a node whose contents had been moved elsewhere by an
         // earlier removal would show up here.
         ASSERT_EQ(n->value, it->first);   /* still the same node */
         std::string k = Key(m, n);
         auto range = model.equal_range(k);
         // Only the pair with this id may leave the model. Erasing by key would drop all its
         // duplicates, while the map removes a single node.
         for (auto mi = range.first; mi != range.second; ++mi) {
            if (mi->second == it->first) {
               model.erase(mi);
               break;
            }
         }
         StrMap_Remove(m, n);
         nodes.erase(it);
      }
      if (step % 500 == 0) {
         CheckTree<StrMap, StrMapNode>(m);
      }
   }
   CheckTree<StrMap, StrMapNode>(m);
   ASSERT_EQ(StrMap_Count(m), model.size());
   auto mi = model.begin();
   for (StrMapNode *n = StrMap_First(m); n != NULL; n = StrMap_Next(m, n), ++mi) {
      ASSERT_EQ(Key(m, n), mi->first);
      ASSERT_EQ(n->value, mi->second);   /* equal keys in insertion order */
   }
   // Pointers handed out at insertion must still lead to their own entries after hundreds of other
   // removals, so a removal has to relink nodes instead of copying one over another.
   for (auto &p : nodes) {
      EXPECT_EQ(p.second->value, p.first);
   }
   StrMap_Destroy(m);
}

/* Inserts placed by the caller (a search of its own, a node to follow,
 * right or wrong) keep the order, duplicates included, and the tree
 * balanced. */
TEST(StrMap, InsertsAtAKnownPlaceMatchAMultimap)
{
   StrMap *m = StrMap_Create();
   std::multimap<std::string, uintptr_t> model;
   std::vector<StrMapNode *> nodes;
   std::mt19937 rng(7);

   for (uintptr_t id = 1; id <= 3000; id++) {
      std::string k = "/vm/#1/dev/#" + std::to_string(rng() % 400) + "/";
      StrMapNode *n = NULL;
      switch (rng() % 3) {
      case 0: {
         /* The search a caller makes: equal keys go right. */
         uintptr_t x = m->root->root;
         StrMapNode *parent = NULL;
         bool left = false;
         // A strict "less than" goes left, so an equal key goes right and lands behind its
         // duplicates. On an empty tree the loop does not run and parent stays NULL.
         while (x != m->root->nil) {
            parent = reinterpret_cast<StrMapNode *>(m->allocator.base + x);
            left = strcmp(k.c_str(), Key(m, parent)) < 0;
            x = left ? parent->left : parent->right;
         }
         n = StrMap_InsertAt(m, k.c_str(), id, parent, left);
         break;
      }
      case 1: {
         /* A taken slot: the root's. */
         StrMapNode *root = m->root->root == m->root->nil
                               ? NULL
                               : reinterpret_cast<StrMapNode *>(
                                    m->allocator.base + m->root->root);
         // The root is passed only when its left slot is in use, so the place named cannot take
         // the new node. Otherwise NULL is passed, which fits an empty tree alone. In both cases
         // the insert has to find the proper place itself.
         n = StrMap_InsertAt(m, k.c_str(), id, root != NULL && root->left != m->root->nil
                                                  ? root : NULL, TRUE);
         break;
      }
      default: {
         /* The node of the key just below, or any node. */
         StrMapNode *hint = NULL;
         if (!nodes.empty()) {
            // When the key is beyond the end, LowerBound gives NULL and Prev turns that into the
            // last node, a correct hint. When duplicates exist, LowerBound gives the last of them,
            // so its predecessor may be an earlier duplicate, and the insert must still go behind
            // the last one. A random node is mostly a wrong hint.
            hint = rng() % 2 ? StrMap_Prev(m, StrMap_LowerBound(m, k.c_str()))
                             : nodes[rng() % nodes.size()];
         }
         n = StrMap_InsertAfter(m, k.c_str(), id, hint);
         break;
      }
      }
      ASSERT_NE(n, nullptr);
      ASSERT_STREQ(Key(m, n), k.c_str());
      model.emplace(k, id);
      nodes.push_back(n);
      if (id % 500 == 0) {
         CheckTree<StrMap, StrMapNode>(m);
      }
   }
   CheckTree<StrMap, StrMapNode>(m);
   ASSERT_EQ(StrMap_Count(m), model.size());
   auto mi = model.begin();
   for (StrMapNode *n = StrMap_First(m); n != NULL; n = StrMap_Next(m, n), ++mi) {
      ASSERT_EQ(Key(m, n), mi->first);
      ASSERT_EQ(n->value, mi->second);
   }
   StrMap_Destroy(m);
}

// Kept at namespace scope because the free functions are plain function pointers, and FreeValue is
// given nothing but the value.
std::vector<uintptr_t> gFreed;
StrMap *gFreedMap;

void
FreeValue(uintptr_t v)
{
   gFreed.push_back(v);
}

void
FreeValueWithMap(StrMap *m, uintptr_t v)
{
   gFreedMap = m;
   // The added 100 shows which of the two callbacks ran: value 4 is logged as 104 here and as 4 by
   // FreeValue.
   gFreed.push_back(v + 100);
}

// The log of freed values shows both that each value is freed once and in which order. Removal by
// node, by range and by destroying the map all add to the same log.
TEST(StrMap, ValueFreeFunctionsAndRanges)
{
   // The log outlives a test, so it has to start empty if the test runs again in the same process.
   gFreed.clear();
   StrMap *m = StrMap_Create();
   for (uintptr_t i = 0; i < 6; i++) {
      StrMap_Insert(m, std::string(1, (char)('a' + i)).c_str(), i);
   }
   EXPECT_EQ(StrMap_SetValueFreeFn(m, FreeValue), nullptr);
   StrMap_Remove(m, StrMap_Find(m, "a"));
   EXPECT_EQ(gFreed, (std::vector<uintptr_t>{0}));

   /* [b, d): b and c. */
   StrMap_RemoveRange(m, StrMap_Find(m, "b"), StrMap_Find(m, "d"));
   EXPECT_EQ(gFreed, (std::vector<uintptr_t>{0, 1, 2}));
   EXPECT_EQ(Walk(m), (std::vector<std::string>{"d=3", "e=4", "f=5"}));

   // The two kinds of free function exclude each other: setting one clears the other, so a value
   // is not handed to both. The return value is NULL although a function of the other kind was in
   // place.
   EXPECT_EQ(StrMap_SetValueFreeFnWithMap(m, FreeValueWithMap), nullptr);
   EXPECT_EQ(m->valueFreeFn, nullptr);
   // A NULL end means up to the last node, so e and f go, logged as 104 and 105.
   StrMap_RemoveRange(m, StrMap_Find(m, "e"), NULL);
   EXPECT_EQ(gFreedMap, m);
   EXPECT_EQ(gFreed, (std::vector<uintptr_t>{0, 1, 2, 104, 105}));

   EXPECT_EQ(StrMap_SetValueFreeFn(m, FreeValue), nullptr);
   EXPECT_EQ(m->valueFreeFnWithMap, nullptr);
   StrMap_Insert(m, "q", 9);
   StrMap_Destroy(m);   /* walks in key order: d, then q */
   EXPECT_EQ(gFreed, (std::vector<uintptr_t>{0, 1, 2, 104, 105, 3, 9}));
}

// Here the header is on the stack. It is zeroed, given an allocator and then a root, in that
// order, since the root is allocated through the allocator. Clear leaves a map that takes inserts
// again; Destroy releases the root and sets it to NULL.
TEST(StrMap, HeaderLaidOutByTheCaller)
{
   StrMap hdr;
   memset(&hdr, 0, sizeof hdr);
   RelAllocator_InitDefault(&hdr.allocator);
   ASSERT_TRUE(StrMap_InitRoot(&hdr));
   StrMap_Insert(&hdr, "x", 1);
   StrMap_Clear(&hdr);
   EXPECT_EQ(StrMap_Count(&hdr), 0u);
   StrMap_Insert(&hdr, "y", 2);
   StrMap_Destroy(&hdr);   /* not owned: only the map's own memory goes */
   EXPECT_EQ(hdr.root, nullptr);
}


/* An allocator whose blocks from the evenFrom'th on sit at odd addresses
 * leaves no bit for a node's colour: such a block is refused, and the map
 * stays as it was. */
struct OddAllocator {
   // The context points back at this object, so it must stay at its address and outlive any map
   // made from it.
   RelAllocator allocator;      /* copied by the map; context finds us */
   int calls = 0;
   int evenFrom = 0;
   // The lambdas capture nothing, which lets them become plain function pointers; their state
   // comes through the context. The first "from" blocks are even, the later ones odd.
   OddAllocator(int from) : evenFrom(from) {
      memset(&allocator, 0, sizeof allocator);
      allocator.context = this;
      allocator.alloc = [](RelAllocator *a, size_t size) -> void * {
         OddAllocator *o = static_cast<OddAllocator *>(a->context);
         char *p = static_cast<char *>(malloc(size + 16));
         // With malloc's result aligned to at least 8, a skip of 8 gives an even address and 9 an
         // odd one. The 16 extra bytes cover either.
         char skip = o->calls++ >= o->evenFrom ? 9 : 8;
         // The skip is kept in the byte just before the block handed out, so free can find the
         // start: for 9, byte 8 holds 9 and p - 9 is malloc's pointer.
         p[skip - 1] = skip;
         return p + skip;
      };
      allocator.calloc = [](RelAllocator *a, size_t count, size_t size) -> void * {
         // Goes through alloc, so a zeroed block counts towards evenFrom like the others.
         void *p = a->alloc(a, count * size);
         memset(p, 0, count * size);
         return p;
      };
      allocator.free = [](RelAllocator *, void *ptr) {
         if (ptr != NULL) {
            char *p = static_cast<char *>(ptr);
            free(p - p[-1]);
         }
      };
   }
};

// First the creation fails because a block after the header is odd. Then creation gets its three
// even blocks and the fourth, the first node's, is odd: both ways of inserting must return NULL
// and leave an empty map that can be destroyed.
TEST(StrMap, BlocksAtOddAddressesAreRefused)
{
   OddAllocator early(1);     /* the header only at an even address */
   EXPECT_EQ(StrMap_CreateWithAllocator(&early.allocator), nullptr);

   OddAllocator late(3);      /* header, root record and sentinel even */
   StrMap *m = StrMap_CreateWithAllocator(&late.allocator);
   ASSERT_NE(m, nullptr);
   EXPECT_EQ(StrMap_Insert(m, "a", 1), nullptr);
   EXPECT_EQ(StrMap_InsertAfterWithRoom(m, "b", 2, NULL, 8), nullptr);
   EXPECT_EQ(StrMap_Count(m), 0u);
   EXPECT_EQ(StrMap_First(m), nullptr);
   StrMap_Destroy(m);
}


// Keys are ordered by the sign of their 32-bit difference, not by unsigned value. As above, the
// values are insertion indices and tell the two entries for 5 apart, 2 and 4.
TEST(IntMap, SignedDifferenceOrder)
{
   IntMap *m = IntMap_Create();
   uint32 keys[] = {1, 0xFFFFFFFFu, 5, 0, 5, 3};
   for (uintptr_t i = 0; i < 6; i++) {
      IntMap_Insert(m, keys[i], i);
   }
   std::vector<std::pair<uint32, uintptr_t>> walk;
   for (IntMapNode *n = IntMap_First(m); n != NULL; n = IntMap_Next(m, n)) {
      walk.emplace_back((uint32)n->key, (uintptr_t)n->value);
   }
   /* 0xFFFFFFFF - 1 = -2: it sorts before 1 (and before 0). */
   EXPECT_EQ(walk, (std::vector<std::pair<uint32, uintptr_t>>{
                      {0xFFFFFFFFu, 1}, {0, 3}, {1, 0}, {3, 5}, {5, 2}, {5, 4}}));
   // An exact match gives the last 5, value 4. The lower bound of 4, which is absent, gives the
   // first greater entry instead, the 5 with value 2.
   EXPECT_EQ(IntMap_LowerBound(m, 5)->value, 4u);
   EXPECT_EQ(IntMap_UpperBound(m, 3)->value, 2u);
   EXPECT_EQ(IntMap_UpperBound(m, 5), nullptr);
   EXPECT_EQ(IntMap_LowerBound(m, 4)->value, 2u);
   EXPECT_EQ(IntMap_Find(m, 7), nullptr);
   EXPECT_EQ(IntMap_Prev(m, NULL)->value, 4u);
   CheckTree<IntMap, IntMapNode>(m);
   IntMap_Destroy(m);
}

// Rising keys are the worst case for a tree that does not rebalance: it would become a chain of
// 2000 nodes. Removing every third one then tests rebalancing on the way down.
TEST(IntMap, CounterKeysStayBalanced)
{
   IntMap *m = IntMap_Create();
   std::vector<IntMapNode *> nodes;
   for (uint32 k = 0; k < 2000; k++) {
      nodes.push_back(IntMap_Insert(m, k, k));
   }
   for (uint32 k = 0; k < 2000; k += 3) {
      IntMap_Remove(m, nodes[k]);
   }
   CheckTree<IntMap, IntMapNode>(m);
   // The multiples of 3 are gone, leaving 1, 2, 4, 5, 7 and so on: after a key with remainder 1
   // the next is one higher, after remainder 2 it is two higher.
   uint32 expect = 1;
   for (IntMapNode *n = IntMap_First(m); n != NULL; n = IntMap_Next(m, n)) {
      ASSERT_EQ(n->key, expect);
      expect += (expect % 3 == 1) ? 1 : 2;
   }
   // The multiples of 3 from 0 to 1998 are 667 keys, so 1333 remain.
   EXPECT_EQ(IntMap_Count(m), 2000u - 667u);
   IntMap_Clear(m);
   EXPECT_EQ(IntMap_First(m), nullptr);
   IntMap_Destroy(m);
}


/* An 8-byte aligned block-heap region of n bytes. */
struct HeapRegion {
   // One word more than n / 8 covers an n that is not a multiple of 8; the uint64 elements give
   // the alignment.
   explicit HeapRegion(size_t n) : mem(n / 8 + 1) {}
   char *Base() { return reinterpret_cast<char *>(mem.data()); }
   std::vector<uint64> mem;
};

/* Keys of every length, each a prefix of the next, with room of their
 * own behind them: removing and setting again keeps every other key and
 * every room's bytes whole, in order. */
TEST(StrMap, KeysAndRoomShareTheNodeBlock)
{
   StrMap *m = StrMap_Create();
   ASSERT_NE(m, nullptr);
   auto key = [](size_t len) { return std::string(len, 'p'); };
   // The byte depends on both key length and room, so bytes from another node's room are likely to
   // show. For length 4 and room 33 it is 'A' + 61 % 26, or 'J'.
   auto fill = [](size_t len, size_t room) { return (char)('A' + (len * 7 + room) % 26); };
   std::map<std::string, size_t> want;   /* key -> room */
   auto put = [&](size_t len, size_t room, StrMapNode *hint) {
      StrMapNode *n = StrMap_InsertAfterWithRoom(m, key(len).c_str(), len, hint, room);
      EXPECT_NE(n, nullptr);
      // The room starts right behind the key's terminating zero, so for a key of 4 characters it
      // is at key + 5, with no padding to an aligned address.
      EXPECT_EQ((char *)StrMap_NodeRoom(m, n), StrMapNode_Key(n) + len + 1);
      memset(StrMap_NodeRoom(m, n), fill(len, room), room);
      want[key(len)] = room;
      return n;
   };
   // Walks the map and the model side by side. A std::map of these keys also sorts a prefix first,
   // so both go by length; the last check catches entries the map has lost.
   auto check = [&]() {
      auto it = want.begin();
      for (StrMapNode *n = StrMap_First(m); n != NULL; n = StrMap_Next(m, n), ++it) {
         ASSERT_NE(it, want.end());
         ASSERT_EQ(StrMapNode_Key(n), it->first);
         EXPECT_EQ(n->value, it->first.size());
         std::string room((char *)StrMap_NodeRoom(m, n), it->second);
         EXPECT_EQ(room, std::string(it->second, fill(it->first.size(), it->second)))
            << it->first.size();
      }
      EXPECT_EQ(it, want.end());
   };
   StrMapNode *last = NULL;
   for (size_t len = 0; len < 70; len++) {
      // The node just added is the right hint for the next longer key. Every third key gets no
      // room, the others 29 to 45 bytes.
      last = put(len, len % 3 == 0 ? 0 : 29 + len % 17, last);   /* in order */
   }
   check();
   for (size_t len = 0; len < 70; len += 3) {
      StrMap_Remove(m, StrMap_Find(m, key(len).c_str()));
      want.erase(key(len));
   }
   check();
   // len is unsigned: after 0 the subtraction wraps to a huge number, and the test against 70 ends
   // the loop.
   for (size_t len = 69; len < 70; len -= 3) {
      put(len, 40 + len % 5, NULL);   /* out of order, the room grown */
   }
   check();
   StrMap_Destroy(m);
}

// Since nodes refer to each other by offset, a byte copy of the region must be a working map once
// the two absolute parts of each header, the allocator and the root pointer, are set anew.
TEST(StrMap, MapInACopiedRegionStillReads)
{
   const size_t size = 1 << 17;
   HeapRegion from(size), to(size);
   SyncMutex mutex;
   ASSERT_TRUE(SyncMutex_Init(&mutex, NULL));
   RelAllocator a;
   ASSERT_TRUE(RelAllocator_InitHeap(&a, from.Base(), size, &mutex));

   /* Odd key lengths leave nodes at 4-byte but not 8-byte boundaries. */
   StrMap *m = StrMap_CreateWithAllocator(&a);
   IntMap *im = IntMap_CreateWithAllocator(&a);
   ASSERT_NE(m, nullptr);
   ASSERT_NE(im, nullptr);
   for (int i = 0; i < 300; i++) {
      // 7 and 300 share no factor, so i * 7 % 300 takes each number from 0 to 299 once, in
      // scattered order: 43 gives 1.
      StrMap_Insert(m, ("ky" + std::to_string(i * 7 % 300)).c_str(), i);
      IntMap_Insert(im, (uint32)(i * 7 % 300), i);
   }
   for (int i = 0; i < 300; i += 4) {
      StrMap_Remove(m, StrMap_Find(m, ("ky" + std::to_string(i)).c_str()));
   }
   std::vector<std::string> before = Walk(m);
   size_t unaligned = 0;
   for (StrMapNode *n = StrMap_First(m); n != NULL; n = StrMap_Next(m, n)) {
      unaligned += ((uintptr_t)n % 8) != 0;
   }
   // Makes sure the case meant above really occurs; otherwise the test would pass without having
   // touched a node off an 8-byte boundary.
   EXPECT_GT(unaligned, 0u);
   // The offsets have to be taken before the old region is overwritten, because the root pointers
   // are read from headers inside it.
   ptrdiff_t mOff = (char *)m - from.Base();
   ptrdiff_t mRootOff = (char *)m->root - from.Base();
   ptrdiff_t imOff = (char *)im - from.Base();
   ptrdiff_t imRootOff = (char *)im->root - from.Base();

   memcpy(to.Base(), from.Base(), size);
   memset(from.Base(), 0xDD, size);   /* nothing may still point here */

   /* Rebuild the headers over the copy: new base, same offsets. */
   RelAllocator b;
   // Size 0 takes over the heap already in the region. Laying out a fresh one would destroy the
   // copied maps.
   ASSERT_TRUE(RelAllocator_InitHeap(&b, to.Base(), 0, &mutex));
   StrMap *m2 = reinterpret_cast<StrMap *>(to.Base() + mOff);
   m2->allocator = b;
   m2->root = reinterpret_cast<StrMapRoot *>(to.Base() + mRootOff);
   IntMap *im2 = reinterpret_cast<IntMap *>(to.Base() + imOff);
   im2->allocator = b;
   im2->root = reinterpret_cast<IntMapRoot *>(to.Base() + imRootOff);

   EXPECT_EQ(Walk(m2), before);
   CheckTree<StrMap, StrMapNode>(m2);
   EXPECT_EQ(IntMap_Count(im2), 300u);
   EXPECT_EQ(IntMap_Find(im2, 299)->key, 299u);

   /* And it keeps working there. */
   StrMap_Insert(m2, "ky-new", 1000);
   EXPECT_EQ(StrMap_Find(m2, "ky-new")->value, 1000u);
   StrMap_Remove(m2, StrMap_Find(m2, "ky1"));
   CheckTree<StrMap, StrMapNode>(m2);
   StrMap_Destroy(m2);
   IntMap_Destroy(im2);

   /* Everything went back to the heap: one free block of the whole. */
   uint32 first, blockSize;
   memcpy(&first, to.Base() + 4, 4);
   memcpy(&blockSize, to.Base() + 16, 4);
   EXPECT_EQ(first, 16u);
   EXPECT_EQ(blockSize, size - 16);
   SyncMutex_Destroy(&mutex);
}

} // namespace
