/* pathTree.h --
 *    PathTree: a tree of named nodes addressed by separator-joined paths,
 *    each node with a value word and a reference count, in a RelAllocator's
 *    memory and linked by offsets from its base. A child named "#" (or
 *    "##") is the template of its instance siblings ("#x", "##x"): adding
 *    under a template adds under its instances, a missing instance is
 *    made as a copy of the template's subtree, and lookups fall back from
 *    an instance to its template. Values are combined by the owner's copy,
 *    merge and unmerge callbacks.
 */
#ifndef PATHTREE_H
#define PATHTREE_H

#include "relAllocator.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct REL_PACKED PathTreeNode {
   uintptr_t parent;    /* offset; 0 for the root */
   uintptr_t children;  /* offset of the child array's root record, or 0 */
   uintptr_t name;      /* offset of the name (last path component) */
   uintptr_t value;
   int32 refCount;      /* registrations at or below the node */
   uintptr_t childIndex; /* offset of the children's hash index, or 0
                            while they are few */
} PathTreeNode;

typedef struct REL_PACKED PathTreeRoot {
   uintptr_t rootNode;       /* offset of the root node */
   uintptr_t nodeCount;      /* root included */
   uintptr_t separator;      /* the separator character */
   uintptr_t interiorValue;  /* value of nodes made only to reach deeper */
   int32 childCapacity;      /* initial size of a child array */
   int32 childGrowth;        /* its growth step */
} PathTreeRoot;

typedef struct PathTree PathTree;
typedef void (*PathTreeValueFreeFn)(uintptr_t value);
typedef void (*PathTreeValueFreeFnWithTree)(PathTree *tree, uintptr_t value);
/* Each callback returns TRUE and writes *newValue, or FALSE to refuse. */
/* The value of a node in a new instance, copied from the template's. */
typedef Bool (*PathTreeCopyFn)(PathTree *tree, uintptr_t value,
                               uintptr_t *newValue);
/* A node's value after value was registered at it. */
typedef Bool (*PathTreeMergeFn)(PathTree *tree, uintptr_t oldValue,
                                uintptr_t value, uintptr_t *newValue);
/* A node's value after value was taken away; FALSE: nothing to remove. */
typedef Bool (*PathTreeUnmergeFn)(PathTree *tree, uintptr_t oldValue,
                                  uintptr_t value, uintptr_t *newValue);

struct REL_PACKED PathTree {
   RelAllocator allocator;
   PathTreeValueFreeFn valueFreeFn;                 /* at most one of the */
   PathTreeValueFreeFnWithTree valueFreeFnWithTree; /* two is set */
   uintptr_t headerOwned;   /* 1: PathTree_Destroy frees the header */
   PathTreeRoot *root;
   PathTreeCopyFn copy;     /* the owner fills the three callbacks */
   PathTreeMergeFn merge;   /* before adding or removing paths */
   PathTreeUnmergeFn unmerge;
};

/* A tree on the process heap holding only the root (empty name, the
 * interior value), callbacks unset; free it with PathTree_Destroy. NULL
 * when memory runs out. */
PathTree *PathTree_Create(char separator, uintptr_t interiorValue,
                          int32 childCapacity, int32 childGrowth);

/* The same in allocator's memory (the allocator is copied). */
PathTree *PathTree_CreateWithAllocator(const RelAllocator *allocator,
                                       char separator,
                                       uintptr_t interiorValue,
                                       int32 childCapacity,
                                       int32 childGrowth);

/* Allocates the root record and the root node of a caller-filled header.
 * FALSE on failure (an owned header is freed). */
Bool PathTree_InitRoot(PathTree *tree, char separator,
                       uintptr_t interiorValue, int32 childCapacity,
                       int32 childGrowth);

/* Frees every node, children before parents, with the value-free
 * function on each value, then the header when owned. NULL does nothing. */
void PathTree_Destroy(PathTree *tree);

/* Set one value-free form and clear the other; return the previous
 * function of the same form. */
PathTreeValueFreeFn PathTree_SetValueFreeFn(PathTree *tree,
                                            PathTreeValueFreeFn fn);
PathTreeValueFreeFnWithTree PathTree_SetValueFreeFnWithTree(
   PathTree *tree, PathTreeValueFreeFnWithTree fn);

size_t PathTree_GetNodeCount(const PathTree *tree);
PathTreeNode *PathTree_GetRootNode(const PathTree *tree);
/* NULL for the root. */
PathTreeNode *PathTree_GetParentNode(const PathTree *tree,
                                     const PathTreeNode *node);
/* The node's name, owned by the tree. */
const char *PathTree_GetNodeName(const PathTree *tree,
                                 const PathTreeNode *node);
uintptr_t PathTree_GetNodeValue(const PathTree *tree,
                                const PathTreeNode *node);
/* Replaces the value; the old one is not freed. */
void PathTree_SetNodeValue(PathTree *tree, PathTreeNode *node,
                           uintptr_t value);
int32 PathTree_GetNodeRefCount(const PathTree *tree,
                               const PathTreeNode *node);
int32 PathTree_GetChildCount(const PathTree *tree, const PathTreeNode *node);
/* The child at index in strcmp order of the names, NULL out of range. */
PathTreeNode *PathTree_GetChild(const PathTree *tree,
                                const PathTreeNode *node, int32 index);
/* The child of exactly that name, or NULL. */
PathTreeNode *PathTree_FindChild(const PathTree *tree,
                                 const PathTreeNode *node, const char *name);

/*
 * Paths: the first character is skipped unread, the rest is split at the
 * separator; "" or one character is the root, two separators in a row
 * name a child with the empty name, a trailing separator is ignored.
 */

/* Registers value at path (merge at the target; templates propagate to
 * their instances, missing instances are copied from their template) and
 * adds 1 to the reference count of the target and its ancestors. Returns
 * the target, or NULL when a callback refused or memory ran out; the
 * nodes this call made on the way are then removed again. */
PathTreeNode *PathTree_AddPath(PathTree *tree, const char *path,
                               uintptr_t value);

/* PathTree_AddPath of values[i] at paths[i] for each of the n in their
 * order, the walks sharing their leading components; ends at the first
 * failure. Returns how many were added. */
size_t PathTree_AddPaths(PathTree *tree, const char *const *paths,
                         const uintptr_t *values, size_t n);

/* Undoes one registration of value at path (and at the instances of a
 * template on the way); nodes left without registrations are freed.
 * FALSE only when the path cannot be copied. */
Bool PathTree_RemovePath(PathTree *tree, const char *path, uintptr_t value);

/* The node of path, falling back from a missing instance to its template.
 * When the walk cannot go on, the deepest node reached and *found FALSE;
 * else the node and *found TRUE (found may be NULL). NULL when the path
 * cannot be copied. */
PathTreeNode *PathTree_LookupPath(PathTree *tree, const char *path,
                                  Bool *found);

/* Walks path without templates or callbacks, making missing nodes with
 * the interior value, and sets the last node's value (the old one is not
 * freed); reference counts stay. Returns the node or NULL. */
PathTreeNode *PathTree_SetPath(PathTree *tree, const char *path,
                               uintptr_t value);

/* The node of exactly this path (no templates), or NULL. */
PathTreeNode *PathTree_FindPath(PathTree *tree, const char *path);

#ifdef __cplusplus
}
#endif

#endif
