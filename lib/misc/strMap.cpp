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
      (void)map;
      return strcmp(key, StrMapNode_Key(n));
   }

   /* The key copy lives right behind its node: one block, and one
    * cache line fewer to fetch per step of a search. */
   static size_t NodeSize(Key key) { return sizeof(Node) + strlen(key) + 1; }

   static bool StoreKey(StrMap *, Node *n, Key key)
   {
      strcpy(reinterpret_cast<char *>(n + 1), key);
      return true;
   }

   static void FreeKey(StrMap *, Node *) {}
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


StrMapNode *
StrMap_InsertAt(StrMap *map, const char *key, uintptr_t value,
                StrMapNode *parent, Bool left)
{
   if (key == NULL) {
      return NULL;
   }
   StrTree t(map);
   const uintptr_t nil = map->root->nil;
   if (parent == NULL ? map->root->root != nil
                      : (left ? parent->left : parent->right) != nil) {
      return t.Insert(key, value);
   }
   return t.InsertNextTo(key, value, parent, left != FALSE);
}


StrMapNode *
StrMap_InsertAfter(StrMap *map, const char *key, uintptr_t value,
                   StrMapNode *hint)
{
   return StrMap_InsertAfterWithRoom(map, key, value, hint, 0);
}


StrMapNode *
StrMap_InsertAfterWithRoom(StrMap *map, const char *key, uintptr_t value,
                           StrMapNode *hint, size_t room)
{
   if (key == NULL) {
      return NULL;
   }
   StrTree t(map);
   t.extraRoom = room;
   if (hint == NULL || strcmp(StrMapNode_Key(hint), key) > 0) {
      return t.Insert(key, value);
   }
   StrMapNode *next = t.Next(hint);
   if (next != NULL &&
       strcmp(key, StrMapNode_Key(next)) >= 0) {
      return t.Insert(key, value);
   }
   /* Right after hint: its right slot, or the left slot of the next node
    * (the leftmost of hint's right subtree, which has no left child). */
   const uintptr_t nil = map->root->nil;
   if (hint->right == nil) {
      return t.InsertNextTo(key, value, hint, false);
   }
   return t.InsertNextTo(key, value, next, true);
}


void *
StrMap_NodeRoom(const StrMap *, StrMapNode *node)
{
   char *key = reinterpret_cast<char *>(node + 1);
   return key + strlen(key) + 1;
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


/*
 * StrMap_Find --
 *    The usual descent, but every node below lies between the nearest
 *    nodes passed on the left and on the right, so it shares with key as
 *    many leading bytes as the shorter of their common prefixes with key:
 *    those are not compared again. Paths share long prefixes.
 */
StrMapNode *
StrMap_Find(const StrMap *map, const char *key)
{
   if (key == NULL) {
      return NULL;
   }
   const uintptr_t base = map->allocator.base;
   const uintptr_t nil = map->root->nil;
   const unsigned char *k = reinterpret_cast<const unsigned char *>(key);
   size_t lowLcp = 0;
   size_t highLcp = 0;
   uintptr_t x = map->root->root;
   while (x != nil) {
      const StrMapNode *n = reinterpret_cast<const StrMapNode *>(base + x);
      const unsigned char *nk =
         reinterpret_cast<const unsigned char *>(StrMapNode_Key(n));
      size_t i = lowLcp < highLcp ? lowLcp : highLcp;
      while (k[i] == nk[i] && k[i] != '\0') {
         i++;
      }
      if (k[i] == nk[i]) {
         return const_cast<StrMapNode *>(n);
      }
      if (k[i] < nk[i]) {
         highLcp = i;
         x = n->left;
      } else {
         lowLcp = i;
         x = n->right;
      }
   }
   return NULL;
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
