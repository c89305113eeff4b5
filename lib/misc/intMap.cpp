/* intMap.cpp --
 *    IntMap: red-black map from 32-bit keys in RelAllocator memory; the
 *    key is stored in the node.
 */

#include "rbtreeInt.h"
#include "intMap.h"

namespace rbtree {

// Adapts the shared red-black tree to 32-bit integer keys and wraps it in plain functions. The
// traits tell the tree how to compare, size and store a key; the wrappers build a Tree over the
// map for the call and forward to it. Lasting state sits in the map and its root, so InitRoot must
// have succeeded before the root is used.
template <>
struct Traits<IntMap> {
   typedef IntMapNode Node;
   typedef IntMapRoot Root;
   typedef uint32 Key;

   /* The sign of the 32-bit difference: numeric order for keys that lie
    * less than 2^31 apart, as handle counters do. */
   static int Compare(const IntMap *, Key key, const Node *n)
   {
      // The subtraction wraps, so key 2 against node key 0xFFFFFFFE gives 4 and sorts after it.
      // Keys held together must span less than 2^31, or the order becomes circular: 0 < 0x60000000
      // < 0xC0000000, yet 0xC0000000 < 0.
      int32 d = (int32)(key - (uint32)n->key);
      return d < 0 ? -1 : d > 0;
   }

   static size_t NodeSize(Key) { return sizeof(Node); }

   static bool StoreKey(IntMap *, Node *n, Key key)
   {
      n->key = key;
      return true;
   }

   // The key has no memory apart from the node, so nothing is released.
   static void FreeKey(IntMap *, Node *) {}
};

} // namespace rbtree

typedef rbtree::Tree<IntMap> IntTree;


IntMap *
IntMap_Create(void)
{
   return rbtree::Create<IntMap>();
}


IntMap *
IntMap_CreateWithAllocator(const RelAllocator *allocator)
{
   return rbtree::CreateWithAllocator<IntMap>(allocator);
}


Bool
IntMap_InitRoot(IntMap *map)
{
   return rbtree::InitRoot(map);
}


void
IntMap_Destroy(IntMap *map)
{
   rbtree::Destroy(map);
}


size_t
IntMap_Count(const IntMap *map)
{
   return map->root->count;
}


// Setting one kind of free function clears the other, so one at most is active. The result is the
// old function of this kind, NULL if the other kind was set.
IntMapValueFreeFn
IntMap_SetValueFreeFn(IntMap *map, IntMapValueFreeFn fn)
{
   IntMapValueFreeFn old = map->valueFreeFn;
   map->valueFreeFn = fn;
   map->valueFreeFnWithMap = NULL;
   return old;
}


IntMapValueFreeFnWithMap
IntMap_SetValueFreeFnWithMap(IntMap *map, IntMapValueFreeFnWithMap fn)
{
   IntMapValueFreeFnWithMap old = map->valueFreeFnWithMap;
   map->valueFreeFnWithMap = fn;
   map->valueFreeFn = NULL;
   return old;
}


IntMapNode *
IntMap_Insert(IntMap *map, uint32 key, uintptr_t value)
{
   return IntTree(map).Insert(key, value);
}


void
IntMap_Remove(IntMap *map, IntMapNode *node)
{
   IntTree(map).Remove(node);
}


void
IntMap_RemoveRange(IntMap *map, IntMapNode *first, IntMapNode *end)
{
   IntTree(map).RemoveRange(first, end);
}


void
IntMap_Clear(IntMap *map)
{
   IntTree t(map);
   // A NULL end makes the range run through the last node.
   t.RemoveRange(t.First(), NULL);
}


IntMapNode *
IntMap_Find(const IntMap *map, uint32 key)
{
   return IntTree(map).Find(key);
}


IntMapNode *
IntMap_LowerBound(const IntMap *map, uint32 key)
{
   return IntTree(map).Bound(key, false);
}


IntMapNode *
IntMap_UpperBound(const IntMap *map, uint32 key)
{
   return IntTree(map).Bound(key, true);
}


IntMapNode *
IntMap_First(const IntMap *map)
{
   return IntTree(map).First();
}


IntMapNode *
IntMap_Next(const IntMap *map, const IntMapNode *node)
{
   return IntTree(map).Next(node);
}


IntMapNode *
IntMap_Prev(const IntMap *map, const IntMapNode *node)
{
   return IntTree(map).Prev(node);
}
