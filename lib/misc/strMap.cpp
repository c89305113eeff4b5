/* strMap.cpp --
 *    StrMap: string-keyed red-black map in RelAllocator memory; keys are
 *    copied into that memory and ordered by strcmp.
 */
#include <string.h>

#include "rbtreeInt.h"
#include "strMap.h"

namespace rbtree {

template <>
struct Traits<StrMap> {
   typedef StrMapNode Node;
   typedef StrMapRoot Root;
   typedef const char *Key;

   static int Compare(const StrMap *map, Key key, const Node *n)
   {
      return strcmp(key, reinterpret_cast<const char *>(map->allocator.base +
                                                        n->key));
   }

   static bool StoreKey(StrMap *map, Node *n, Key key)
   {
      size_t len = strlen(key) + 1;
      char *copy = static_cast<char *>(RelAlloc(&map->allocator, len));
      if (copy == NULL) {
         return false;
      }
      memcpy(copy, key, len);
      n->key = RelOff(&map->allocator, copy);
      return true;
   }

   static void FreeKey(StrMap *map, Node *n)
   {
      RelFree(&map->allocator, RelPtr<char>(&map->allocator, n->key));
   }
};

} // namespace rbtree

typedef rbtree::Tree<StrMap> StrTree;


StrMap *
StrMap_Create(void)
{
   return rbtree::Create<StrMap>();
}


StrMap *
StrMap_CreateWithAllocator(const RelAllocator *allocator)
{
   return rbtree::CreateWithAllocator<StrMap>(allocator);
}


Bool
StrMap_InitRoot(StrMap *map)
{
   return rbtree::InitRoot(map);
}


void
StrMap_Destroy(StrMap *map)
{
   rbtree::Destroy(map);
}


size_t
StrMap_Count(const StrMap *map)
{
   return map->root->count;
}


StrMapValueFreeFn
StrMap_SetValueFreeFn(StrMap *map, StrMapValueFreeFn fn)
{
   StrMapValueFreeFn old = map->valueFreeFn;
   map->valueFreeFn = fn;
   map->valueFreeFnWithMap = NULL;
   return old;
}


StrMapValueFreeFnWithMap
StrMap_SetValueFreeFnWithMap(StrMap *map, StrMapValueFreeFnWithMap fn)
{
   StrMapValueFreeFnWithMap old = map->valueFreeFnWithMap;
   map->valueFreeFnWithMap = fn;
   map->valueFreeFn = NULL;
   return old;
}


StrMapNode *
StrMap_Insert(StrMap *map, const char *key, uintptr_t value)
{
   if (key == NULL) {
      return NULL;
   }
   return StrTree(map).Insert(key, value);
}


void
StrMap_Remove(StrMap *map, StrMapNode *node)
{
   StrTree(map).Remove(node);
}


void
StrMap_RemoveRange(StrMap *map, StrMapNode *first, StrMapNode *end)
{
   StrTree(map).RemoveRange(first, end);
}


void
StrMap_Clear(StrMap *map)
{
   StrTree t(map);
   t.RemoveRange(t.First(), NULL);
}


StrMapNode *
StrMap_Find(const StrMap *map, const char *key)
{
   return StrTree(map).Find(key);
}


StrMapNode *
StrMap_LowerBound(const StrMap *map, const char *key)
{
   return StrTree(map).Bound(key, false);
}


StrMapNode *
StrMap_UpperBound(const StrMap *map, const char *key)
{
   return StrTree(map).Bound(key, true);
}


StrMapNode *
StrMap_First(const StrMap *map)
{
   return StrTree(map).First();
}


StrMapNode *
StrMap_Next(const StrMap *map, const StrMapNode *node)
{
   return StrTree(map).Next(node);
}


StrMapNode *
StrMap_Prev(const StrMap *map, const StrMapNode *node)
{
   return StrTree(map).Prev(node);
}
