/* intMap.h --
 *    IntMap: an ordered map from 32-bit keys to one value word, a red-black
 *    tree in a RelAllocator's memory linked by offsets from its base. A key
 *    a sorts before b when the 32-bit difference a - b, taken as signed, is
 *    negative (numeric order for keys less than 2^31 apart); equal keys
 *    keep their insertion order.
 */
#ifndef INTMAP_H
#define INTMAP_H

#include "relAllocator.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Link words are offsets from the allocator's base. A node stays the same
 * node until its entry is removed. */
typedef struct REL_PACKED IntMapNode {
   uintptr_t parent;    /* its low bit the colour: 1 red, 0 black */
   uintptr_t left;
   uintptr_t right;
   uintptr_t key;       /* the 32-bit key */
   uintptr_t value;     /* the caller's; may be changed in place */
} IntMapNode;

typedef struct REL_PACKED IntMapRoot {
   uintptr_t root;      /* offset of the root node; the sentinel's when empty */
   uintptr_t nil;       /* offset of the sentinel */
   uintptr_t count;
} IntMapRoot;

typedef struct IntMap IntMap;
typedef void (*IntMapValueFreeFn)(uintptr_t value);
typedef void (*IntMapValueFreeFnWithMap)(IntMap *map, uintptr_t value);

/* The header may be laid out by the caller (fill the allocator, clear the
 * rest, call IntMap_InitRoot); it is itself passed as the allocator. */
struct REL_PACKED IntMap {
   RelAllocator allocator;
   IntMapValueFreeFn valueFreeFn;                 /* at most one of the */
   IntMapValueFreeFnWithMap valueFreeFnWithMap;   /* two is set */
   uintptr_t headerOwned;  /* 1: IntMap_Destroy frees the header */
   IntMapRoot *root;
};

/* A new empty map on the process heap; free it with IntMap_Destroy.
 * NULL when memory runs out. */
IntMap *IntMap_Create(void);

/* A new empty map whose header, root record and nodes come from
 * allocator (copied into the header). NULL on failure. */
IntMap *IntMap_CreateWithAllocator(const RelAllocator *allocator);

/* Allocates the root record and the sentinel of a caller-filled header.
 * FALSE when that fails (an owned header is freed then). */
Bool IntMap_InitRoot(IntMap *map);

/* Removes every entry (value-free function on each), frees the map's
 * memory and the header when owned. NULL does nothing. */
void IntMap_Destroy(IntMap *map);

size_t IntMap_Count(const IntMap *map);

/* Set one value-free form and clear the other; return the previous
 * function of the same form. */
IntMapValueFreeFn IntMap_SetValueFreeFn(IntMap *map, IntMapValueFreeFn fn);
IntMapValueFreeFnWithMap IntMap_SetValueFreeFnWithMap(
   IntMap *map, IntMapValueFreeFnWithMap fn);

/* Adds key with value, after any equal keys. Returns the new node, or
 * NULL when memory runs out (nothing changed). */
IntMapNode *IntMap_Insert(IntMap *map, uint32 key, uintptr_t value);

/* Frees node's value (value-free function) and the node. Other nodes
 * stay where they are. */
void IntMap_Remove(IntMap *map, IntMapNode *node);

/* Removes the nodes from first up to, not including, end (NULL: to the
 * last node) in key order. */
void IntMap_RemoveRange(IntMap *map, IntMapNode *first, IntMapNode *end);

/* Removes every entry. */
void IntMap_Clear(IntMap *map);

/* A node whose key equals key (with duplicates, the first one met on the
 * way down), or NULL. */
IntMapNode *IntMap_Find(const IntMap *map, uint32 key);

/* The LAST node whose key equals key; without one, the first node whose
 * key is greater; NULL when there is none. */
IntMapNode *IntMap_LowerBound(const IntMap *map, uint32 key);

/* The first node whose key is greater than key, or NULL. */
IntMapNode *IntMap_UpperBound(const IntMap *map, uint32 key);

/* The smallest key's node, NULL when empty. */
IntMapNode *IntMap_First(const IntMap *map);

/* The in-order successor, NULL after the last node. */
IntMapNode *IntMap_Next(const IntMap *map, const IntMapNode *node);

/* The in-order predecessor, NULL before the first; node NULL gives the
 * largest key's node. */
IntMapNode *IntMap_Prev(const IntMap *map, const IntMapNode *node);

#ifdef __cplusplus
}
#endif

#endif
