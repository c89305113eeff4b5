/* strMapSorted.cpp --
 *    Many sorted keys into a StrMap at once: the tree is linked again
 *    around them in one pass, balanced by construction, with no search
 *    and no rebalancing per key.
 */
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "strMapSorted.h"

namespace {

struct Linker {
   const RelAllocator *a;
   uintptr_t nil;
   const uintptr_t *order;
   int fullDepth;   /* levels above it are complete */

   StrMapNode *At(uintptr_t off) const
   {
      return reinterpret_cast<StrMapNode *>(a->base + off);
   }

   /* The subtree of order[lo, hi) under parent; its root's offset. */
   uintptr_t Link(size_t lo, size_t hi, uintptr_t parent, int depth) const
   {
      if (lo == hi) {
         return nil;
      }
      const size_t mid = lo + (hi - lo) / 2;
      const uintptr_t off = order[mid];
      StrMapNode *n = At(off);
      /* Sizes of the two halves differ by at most one, so every path
       * to a leaf has fullDepth or fullDepth + 1 nodes: the nodes past
       * the complete levels are red, the black height is even. */
      n->parent = parent | (depth >= fullDepth ? 1 : 0);
      n->left = Link(lo, mid, off, depth + 1);
      n->right = Link(mid + 1, hi, off, depth + 1);
      return off;
   }
};

} // namespace


Bool
StrMap_InsertSorted(StrMap *map, const char *const *keys, const uintptr_t *values,
                    size_t count, StrMapNode **nodes, const size_t *rooms)
{
   RelAllocator *a = &map->allocator;
   StrMapRoot *r = map->root;
   if (count == 0) {
      return TRUE;
   }
   std::vector<uintptr_t> fresh, order;
   try {
      fresh.reserve(count);
      order.reserve(r->count + count);
   } catch (const std::bad_alloc &) {
      return FALSE;
   }
   for (size_t i = 0; i < count; i++) {
      const size_t len = strlen(keys[i]) + 1;
      /* The layout StrMap_NodeRoom reads: the key, then the room. */
      const size_t room = rooms == NULL ? 0 : rooms[i];
      StrMapNode *n = static_cast<StrMapNode *>(a->alloc(a, sizeof *n + len + room));
      uintptr_t off = n == NULL ? 1 : (uintptr_t)n - a->base;
      if ((off & 1) != 0) {
         if (n != NULL) {
            a->free(a, n);   /* no room for the colour bit */
         }
         for (uintptr_t o : fresh) {
            a->free(a, reinterpret_cast<void *>(a->base + o));
         }
         return FALSE;
      }
      n->value = values[i];
      memcpy(n + 1, keys[i], len);
      fresh.push_back(off);
      nodes[i] = n;
   }

   /* The map's own nodes go between the new ones where their keys do:
    * one binary search each, not a comparison per new key. */
   const char *const *end = keys + count;
   size_t next = 0;
   for (StrMapNode *n = StrMap_First(map); n != NULL; n = StrMap_Next(map, n)) {
      const size_t at = (size_t)(std::upper_bound(keys + next, end, StrMapNode_Key(n),
                                                  [](const char *k, const char *e) {
                                                     return strcmp(k, e) < 0;
                                                  }) -
                                 keys);
      order.insert(order.end(), fresh.begin() + next, fresh.begin() + at);
      order.push_back((uintptr_t)n - a->base);
      next = at;
   }
   order.insert(order.end(), fresh.begin() + next, fresh.end());

   int full = 0;
   while (((size_t)2 << full) - 1 <= order.size()) {
      full++;
   }
   Linker l = {a, r->nil, order.data(), full};
   r->root = l.Link(0, order.size(), r->nil, 0);
   r->count = order.size();
   return TRUE;
}
