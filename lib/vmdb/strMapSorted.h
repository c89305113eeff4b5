/* strMapSorted.h --
 *    Many keys into a StrMap in one pass, for a caller that has them
 *    sorted already (a recorded schema).
 */
#ifndef STRMAPSORTED_H
#define STRMAPSORTED_H

#include "strMap.h"

/* Adds count keys with their values: keys ascending, no two equal and none
 * equal to a key of the map. nodes[i] := the node of keys[i], each in a
 * block of its own as StrMap_InsertAfterWithRoom makes it, with rooms[i]
 * bytes behind the key (StrMap_NodeRoom; rooms NULL: none). FALSE when
 * memory runs out (nothing changed). */
Bool StrMap_InsertSorted(StrMap *map, const char *const *keys,
                         const uintptr_t *values, size_t count,
                         StrMapNode **nodes, const size_t *rooms);

#endif
