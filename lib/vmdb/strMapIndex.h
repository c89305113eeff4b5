/* strMapIndex.h --
 *    A hash index beside a StrMap whose every insertion and removal its
 *    owner reports: exact-key lookups in one or two probes instead of a
 *    walk down the tree. Kept in the map's allocator memory, linked by
 *    offsets. An index whose count differs from the map's (a change it
 *    was not told of) is built again from the map at the next lookup;
 *    when that runs out of memory the index is switched off and lookups
 *    search the map itself.
 */
#ifndef STRMAPINDEX_H
#define STRMAPINDEX_H

#include "strMap.h"

/* Zeroed: an empty index for an empty map. Not packed: 8-byte fields. */
typedef struct StrMapIndex {
   uintptr_t slots;     /* capacity StrMapIndexSlot records, or 0 */
   uint32 capacity;     /* a power of two, or 0 */
   uint32 count;
   uint32 off;          /* 1: no longer complete, search the map */
} StrMapIndex;

/* The node of key (unique keys), or NULL. */
StrMapNode *StrMapIndex_Find(StrMapIndex *index, const StrMap *map,
                             const char *key);

/* node was just inserted into map. FALSE when the index could not grow:
 * it is as before, and the caller takes node out of the map again. */
Bool StrMapIndex_Add(StrMapIndex *index, StrMap *map, StrMapNode *node);

/* Room for more insertions without growing on the way, for a caller
 * about to insert many. */
void StrMapIndex_Reserve(StrMapIndex *index, StrMap *map, size_t more);

/* count nodes were just inserted into map together (StrMapIndex_Reserve
 * before keeps it from growing on the way). When the index cannot grow it
 * is dropped, and the next lookup builds it again. */
void StrMapIndex_AddMany(StrMapIndex *index, StrMap *map,
                         StrMapNode *const *nodes, size_t count);

/* node is about to be removed from map. */
void StrMapIndex_Remove(StrMapIndex *index, StrMap *map, StrMapNode *node);

/* Frees the slots; the index is empty and on again. */
void StrMapIndex_Free(StrMapIndex *index, StrMap *map);

#endif
