/* pathMap.cpp --
 *    PathMap: the red-black map of lib/misc with the subtree-covering
 *    path comparison; keys are copied into the allocator's memory.
 */
#include <string.h>

#include "../misc/rbtreeInt.h"
#include "pathMap.h"

namespace rbtree {

// Supplies the generic tree with what is special to paths: their order and how a key is stored and
// freed. Searching and balancing stay in rbtree::Tree.
template <>
struct Traits<PathMap> {
   typedef PathMapNode Node;
   typedef PathMapRoot Root;
   typedef const char *Key;

   // n->key is an offset from the allocator's base, not a pointer, and has to be added to it for
   // each use.
   static int Compare(const PathMap *map, Key key, const Node *n)
   {
      uintptr_t keyOff = n->key;
      return PathMap_ComparePaths(
         key, reinterpret_cast<const char *>(map->allocator.base + keyOff));
   }

   // The size does not depend on the key, which sits in a block of its own.
   static size_t NodeSize(Key) { return sizeof(Node); }

   // The copy includes the terminator, so "/a/" takes 4 bytes. When memory runs out n->key is left
   // unset and false is returned.
   static bool StoreKey(PathMap *map, Node *n, Key key)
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

   static void FreeKey(PathMap *map, Node *n)
   {
      RelFree(&map->allocator, RelPtr<char>(&map->allocator, n->key));
   }
};

} // namespace rbtree

typedef rbtree::Tree<PathMap> PathTreeMap;

static const char *
KeyOf(const PathMap *map, const PathMapNode *node)
{
   uintptr_t keyOff = node->key;
   return reinterpret_cast<const char *>(map->allocator.base + keyOff);
}


/*
 * PathMap_ComparePaths --
 *    a, b: the two paths. Returns <0, 0 or >0.
 */
int
PathMap_ComparePaths(const char *a, const char *b)
{
   size_t i = 0;

   while (a[i] == b[i] && a[i] != '\0') {
      i++;
   }
   if (a[i] == '\0' && b[i] == '\0') {
      return 0;
   }
   // A path ending in '/' equals everything below it: "/a/" matches "/a/b/", but "/a" and "/ab"
   // differ. This equality is not transitive, since "/a/b/" and "/a/c/" both equal "/a/" but not
   // each other. i > 0 keeps an empty path from reading before its start.
   if (a[i] == '\0' && i > 0 && a[i - 1] == '/') {
      return 0;
   }
   if (b[i] == '\0' && i > 0 && b[i - 1] == '/') {
      return 0;
   }
   // The signed cast fixes the order whatever the platform's char is: bytes from 0x80 up count as
   // negative and sort before ASCII.
   return (int)(signed char)a[i] - (int)(signed char)b[i];
}


PathMap *
PathMap_Create(void)
{
   return rbtree::Create<PathMap>();
}


PathMap *
PathMap_CreateWithAllocator(const RelAllocator *allocator)
{
   return rbtree::CreateWithAllocator<PathMap>(allocator);
}


Bool
PathMap_InitRoot(PathMap *map)
{
   return rbtree::InitRoot(map);
}


void
PathMap_Destroy(PathMap *map)
{
   rbtree::Destroy(map);
}


size_t
PathMap_Count(const PathMap *map)
{
   return map->root->count;
}


PathMapValueFreeFn
PathMap_SetValueFreeFn(PathMap *map, PathMapValueFreeFn fn)
{
   // Only one kind of free function is in force, so setting either clears the other. NULL comes
   // back when the other kind was set, and that one is lost to the caller.
   PathMapValueFreeFn old = map->valueFreeFn;
   map->valueFreeFn = fn;
   map->valueFreeFnWithMap = NULL;
   return old;
}


PathMapValueFreeFnWithMap
PathMap_SetValueFreeFnWithMap(PathMap *map, PathMapValueFreeFnWithMap fn)
{
   PathMapValueFreeFnWithMap old = map->valueFreeFnWithMap;
   map->valueFreeFnWithMap = fn;
   map->valueFreeFn = NULL;
   return old;
}


PathMapNode *
PathMap_Insert(PathMap *map, const char *path, uintptr_t value)
{
   if (path == NULL) {
      return NULL;
   }
   return PathTreeMap(map).Insert(path, value);
}


void
PathMap_Remove(PathMap *map, PathMapNode *node)
{
   PathTreeMap(map).Remove(node);
}


void
PathMap_RemoveRange(PathMap *map, PathMapNode *first, PathMapNode *last)
{
   PathTreeMap(map).RemoveRange(first, last);
}


void
PathMap_Clear(PathMap *map)
{
   PathTreeMap t(map);
   t.RemoveRange(t.First(), NULL);
}


PathMapNode *
PathMap_Find(const PathMap *map, const char *path)
{
   // Equality is that of PathMap_ComparePaths, so the node found may hold a longer or shorter path
   // than the one asked for.
   return PathTreeMap(map).Find(path);
}


/*
 * PathMap_LowerBound --
 *    Descends as for an insertion; on an equal node, steps back over the
 *    predecessors that still compare equal, so that a prefix gives the
 *    first node of its subtree.
 */
PathMapNode *
PathMap_LowerBound(const PathMap *map, const char *path)
{
   PathTreeMap t(map);
   uintptr_t nilOff = map->root->nil;
   uintptr_t x = map->root->root;

   while (x != nilOff) {
      int c = PathMap_ComparePaths(path, KeyOf(map, t.At(x)));
      if (c == 0) {
         // With keys /a/b/, /a/c/ and /a/d/, a search for "/a/" may meet /a/c/ first; one step
         // back gives /a/b/, which has no predecessor and is returned.
         for (;;) {
            uintptr_t p = t.Predecessor(x);
            if (p == nilOff ||
                PathMap_ComparePaths(path, KeyOf(map, t.At(p)))
                   != 0) {
               return t.At(x);
            }
            x = p;
         }
      }
      if (c < 0) {
         // Nothing smaller is left on this side, so x is the first node after path.
         if (t.At(x)->left == nilOff) {
            return t.At(x);
         }
         x = t.At(x)->left;
      } else {
         // x is still before path and has nothing larger below it, so the answer is its successor,
         // which is nil when x is the last node.
         if (t.At(x)->right == nilOff) {
            return t.Out(t.Successor(x));
         }
         x = t.At(x)->right;
      }
   }
   // Reached only for an empty map: once inside the loop, x moves only to children that exist.
   return NULL;
}


PathMapNode *
PathMap_UpperBound(const PathMap *map, const char *path)
{
   return PathTreeMap(map).Bound(path, true);
}


PathMapNode *
PathMap_First(const PathMap *map)
{
   return PathTreeMap(map).First();
}


PathMapNode *
PathMap_Next(const PathMap *map, const PathMapNode *node)
{
   return PathTreeMap(map).Next(node);
}


PathMapNode *
PathMap_Prev(const PathMap *map, const PathMapNode *node)
{
   return PathTreeMap(map).Prev(node);
}
