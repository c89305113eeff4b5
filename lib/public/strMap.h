/* strMap.h --
 *    StrMap: an ordered map from strings (strcmp order, duplicates kept in
 *    insertion order) to one value word, a red-black tree whose nodes, keys
 *    and root record live in a RelAllocator's memory and link by offsets
 *    from its base, so a copied region stays a valid map.
 */
#ifndef STRMAP_H
#define STRMAP_H

#include "relAllocator.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Link words are offsets from the allocator's base. A node stays the same
 * node until its entry is removed. Its key string follows it in the same
 * block (StrMapNode_Key): no word is spent on where it is. */
typedef struct REL_PACKED StrMapNode {
   uintptr_t parent;    /* its low bit the colour: 1 red, 0 black */
   uintptr_t left;
   uintptr_t right;
   uintptr_t value;     /* the caller's; may be changed in place */
} StrMapNode;

/* The key of a node of the map's own (not the sentinel). */
static inline const char *
StrMapNode_Key(const StrMapNode *node)
{
   return (const char *)(node + 1);
}

typedef struct REL_PACKED StrMapRoot {
   uintptr_t root;      /* offset of the root node; the sentinel's when empty */
   uintptr_t nil;       /* offset of the sentinel */
   uintptr_t count;
} StrMapRoot;

typedef struct StrMap StrMap;
typedef void (*StrMapValueFreeFn)(uintptr_t value);
typedef void (*StrMapValueFreeFnWithMap)(StrMap *map, uintptr_t value);

/* The header may be laid out by the caller (fill the allocator, clear the
 * rest, call StrMap_InitRoot); it is itself passed as the allocator. */
struct REL_PACKED StrMap {
   RelAllocator allocator;
   StrMapValueFreeFn valueFreeFn;                 /* at most one of the */
   StrMapValueFreeFnWithMap valueFreeFnWithMap;   /* two is set */
   uintptr_t headerOwned;  /* 1: StrMap_Destroy frees the header */
   StrMapRoot *root;
};

/* A new empty map on the process heap; free it with StrMap_Destroy.
 * NULL when memory runs out. */
StrMap *StrMap_Create(void);

/* A new empty map whose header, root record and nodes come from
 * allocator (copied into the header). NULL on failure. */
StrMap *StrMap_CreateWithAllocator(const RelAllocator *allocator);

/* Allocates the root record and the sentinel of a caller-filled header.
 * FALSE when that fails (an owned header is freed then). */
Bool StrMap_InitRoot(StrMap *map);

/* Removes every entry (value-free function on each), frees the map's
 * memory and the header when owned. NULL does nothing. */
void StrMap_Destroy(StrMap *map);

size_t StrMap_Count(const StrMap *map);

/* Set one value-free form and clear the other; return the previous
 * function of the same form. */
StrMapValueFreeFn StrMap_SetValueFreeFn(StrMap *map, StrMapValueFreeFn fn);
StrMapValueFreeFnWithMap StrMap_SetValueFreeFnWithMap(
   StrMap *map, StrMapValueFreeFnWithMap fn);

/* Adds a copy of key with value, after any equal keys. Returns the new
 * node, or NULL when key is NULL or memory runs out (nothing changed). */
StrMapNode *StrMap_Insert(StrMap *map, const char *key, uintptr_t value);

/* StrMap_Insert without the search, for a caller whose own search for key
 * ended at parent: the new node becomes its left (left TRUE) or right
 * child (parent NULL: the map is empty). Where that slot is taken it is a
 * plain StrMap_Insert. The key must belong there (as StrMap_Insert would
 * place it), which the caller's search ensures. */
StrMapNode *StrMap_InsertAt(StrMap *map, const char *key, uintptr_t value,
                            StrMapNode *parent, Bool left);

/* StrMap_Insert for keys added in order: when key goes right after hint
 * (not below its key, below the next node's), two comparisons instead of
 * a search. hint NULL or elsewhere: a plain StrMap_Insert. */
StrMapNode *StrMap_InsertAfter(StrMap *map, const char *key, uintptr_t value,
                               StrMapNode *hint);

/* StrMap_InsertAfter whose node's block has room more bytes, behind the
 * key (StrMap_NodeRoom; unaligned). They go with the node: a value kept
 * there is not freed by the value-free function. */
StrMapNode *StrMap_InsertAfterWithRoom(StrMap *map, const char *key,
                                       uintptr_t value, StrMapNode *hint,
                                       size_t room);
void *StrMap_NodeRoom(const StrMap *map, StrMapNode *node);

/* Frees node's value (value-free function), its key and the node. Other
 * nodes stay where they are. */
void StrMap_Remove(StrMap *map, StrMapNode *node);

/* Removes the nodes from first up to, not including, end (NULL: to the
 * last node) in key order. */
void StrMap_RemoveRange(StrMap *map, StrMapNode *first, StrMapNode *end);

/* Removes every entry. */
void StrMap_Clear(StrMap *map);

/* A node whose key equals key (with duplicates, the first one met on the
 * way down), or NULL. */
StrMapNode *StrMap_Find(const StrMap *map, const char *key);

/* The LAST node whose key equals key; without one, the first node whose
 * key is greater; NULL when there is none. */
StrMapNode *StrMap_LowerBound(const StrMap *map, const char *key);

/* The first node whose key is greater than key, or NULL. */
StrMapNode *StrMap_UpperBound(const StrMap *map, const char *key);

/* The smallest key's node, NULL when empty. */
StrMapNode *StrMap_First(const StrMap *map);

/* The in-order successor, NULL after the last node. */
StrMapNode *StrMap_Next(const StrMap *map, const StrMapNode *node);

/* The in-order predecessor, NULL before the first; node NULL gives the
 * largest key's node. */
StrMapNode *StrMap_Prev(const StrMap *map, const StrMapNode *node);

#ifdef __cplusplus
}
#endif

#endif
