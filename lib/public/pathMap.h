/* pathMap.h --
 *    PathMap: a StrMap (same root record, same offsets from the
 *    allocator's base; nodes that point at their keys) whose comparison makes a key that ends in "/" equal to every
 *    path in its subtree, so one descent finds the prefix that covers a
 *    path and a range of the map is everything under a prefix.
 *
 *    The stored keys must never be "/"-terminated prefixes of each other;
 *    the users guarantee it, which keeps the order consistent.
 */
#ifndef PATHMAP_H
#define PATHMAP_H

#include "relAllocator.h"
#include "strMap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The links of a StrMapNode, and the key in a block of its own. */
typedef struct REL_PACKED PathMapNode {
   uintptr_t parent;    /* its low bit the colour: 1 red, 0 black */
   uintptr_t left;
   uintptr_t right;
   uintptr_t key;       /* offset of the key string */
   uintptr_t value;     /* the caller's; may be changed in place */
} PathMapNode;
typedef StrMapRoot PathMapRoot;

typedef struct PathMap PathMap;
typedef void (*PathMapValueFreeFn)(uintptr_t value);
typedef void (*PathMapValueFreeFnWithMap)(PathMap *map, uintptr_t value);

/* A header may be built by the caller (allocator words, value-free
 * function, headerOwned 0, root = base + stored root offset); it is
 * itself passed as the allocator. */
/* A node's key is at base + node->key, its value in node->value. */
struct REL_PACKED PathMap {
   RelAllocator allocator;
   PathMapValueFreeFn valueFreeFn;                 /* at most one of the */
   PathMapValueFreeFnWithMap valueFreeFnWithMap;   /* two is set */
   uintptr_t headerOwned;  /* 1: PathMap_Destroy frees the header */
   PathMapRoot *root;
};

/* A new empty map on the process heap; NULL when memory runs out. Free
 * it with PathMap_Destroy. */
PathMap *PathMap_Create(void);

/* A new empty map whose header, root record and nodes come from
 * allocator (copied into the header). NULL on failure, nothing left. */
PathMap *PathMap_CreateWithAllocator(const RelAllocator *allocator);

/* Allocates the root record and the sentinel of a caller-filled header.
 * FALSE on failure (an owned header is freed then). */
Bool PathMap_InitRoot(PathMap *map);

/* Removes every node (value-free function on each), frees the sentinel,
 * the root record and the header when owned. NULL does nothing. */
void PathMap_Destroy(PathMap *map);

size_t PathMap_Count(const PathMap *map);

/* Set one value-free form and clear the other; return the previous
 * function of the same form. */
PathMapValueFreeFn PathMap_SetValueFreeFn(PathMap *map,
                                          PathMapValueFreeFn fn);
PathMapValueFreeFnWithMap PathMap_SetValueFreeFnWithMap(
   PathMap *map, PathMapValueFreeFnWithMap fn);

/* Adds a copy of path with value after the keys that compare equal.
 * Returns the node, or NULL for a NULL path or when memory runs out (the
 * map is unchanged). */
PathMapNode *PathMap_Insert(PathMap *map, const char *path, uintptr_t value);

/* Frees node's value (value-free function), its key and the node; every
 * other node stays at its address. */
void PathMap_Remove(PathMap *map, PathMapNode *node);

/* Removes the nodes from first up to, not including, last (NULL: to the
 * end), in order. */
void PathMap_RemoveRange(PathMap *map, PathMapNode *first,
                         PathMapNode *last);

/* Removes every node. */
void PathMap_Clear(PathMap *map);

/* A node comparing equal to path (which one, among several, depends on
 * the tree's shape), or NULL. */
PathMapNode *PathMap_Find(const PathMap *map, const char *path);

/* The first node not less than path: for a "/"-terminated prefix the
 * first node of its subtree. NULL when there is none. */
PathMapNode *PathMap_LowerBound(const PathMap *map, const char *path);

/* The first node greater than path: for a prefix the first node after
 * its subtree. NULL when there is none. */
PathMapNode *PathMap_UpperBound(const PathMap *map, const char *path);

/* The smallest key's node; NULL when the map is empty. */
PathMapNode *PathMap_First(const PathMap *map);

/* The in-order successor, NULL after the last node. */
PathMapNode *PathMap_Next(const PathMap *map, const PathMapNode *node);

/* The in-order predecessor, NULL before the first; node NULL gives the
 * last node (NULL on an empty map). */
PathMapNode *PathMap_Prev(const PathMap *map, const PathMapNode *node);

/* Compares two paths byte by byte as signed 8-bit values; when one ends
 * where the other goes on and the ended one is not empty and ends in
 * "/", they are equal (the other lies in its subtree). Returns <0, 0, >0. */
int PathMap_ComparePaths(const char *a, const char *b);

#ifdef __cplusplus
}
#endif

#endif
