/* cbtree.h --
 *    The callback trie: every change-callback registration filed by its
 *    path in a PathTree in the database heap, so that a committed change
 *    finds the registrations it concerns with one lookup. A node's value
 *    is the offset of a list of entries, one per registration made on
 *    exactly that path (newest first); a concrete array element also
 *    holds copies of its template's entries.
 *
 *    Every operation takes the trie's root record offset (kept in the
 *    database header) and the database's allocator, and runs under the
 *    database lock.
 */
#ifndef CBTREE_H
#define CBTREE_H

#include "pathTree.h"
#include "relAllocator.h"
#include "vmdbInt.h"
#include "vmdbUpdate.h"

typedef struct REL_PACKED CbtreeEntry {
   uintptr_t registration;  /* VmdbCbReg */
   uintptr_t context;       /* VmdbCtxPriv of the registering context */
   uintptr_t next;          /* next entry of the same list */
} CbtreeEntry;

/* Creates an empty trie; *root gets its root record's offset (for the
 * caller to store). FALSE when memory runs out. */
Bool CbtreeInit(RelAllocator *allocator, uintptr_t *root);

/* Destroys the trie with every entry list. */
void CbtreeDestroy(RelAllocator *allocator, uintptr_t root);

/* Files reg (made by ctx) under path, and under the concrete elements of
 * a "#"/"##" template on the way. FALSE when memory runs out (the trie
 * keeps what it had). */
Bool CbtreeInsert(uintptr_t root, RelAllocator *allocator, const char *path,
                  VmdbCbReg *reg, VmdbCtxPriv *ctx);

/* CbtreeInsert of regs[0..n) (made by ctx, each at its own path) in
 * their order; *filed gets how many are in (n on TRUE). */
Bool CbtreeInsertMany(uintptr_t root, RelAllocator *allocator,
                      VmdbCbReg *const *regs, size_t n, VmdbCtxPriv *ctx,
                      size_t *filed);

/* Takes one filing of reg out of path's list (and the template copies);
 * nodes left unused are pruned. FALSE only when the path cannot be
 * copied. */
Bool CbtreeRemove(uintptr_t root, RelAllocator *allocator, const char *path,
                  VmdbCbReg *reg);

/* Removes every registration of the chain that begins with first (each
 * at its own path). */
void CbtreeRemoveCtx(uintptr_t root, RelAllocator *allocator,
                     VmdbCbReg *first);

/* Marks the registrations that update (its path names the changed node)
 * concerns: on the node found, all of them when the whole path matched;
 * on it otherwise and on its ancestors, those with VMDB_CB_SUBTREE;
 * never those of changer when it skips its own changes. Sets each
 * marked registration's context pending. Returns 0, or the first
 * negative code of the marking (earlier marks stay). */
int CbtreeNotify(uintptr_t root, RelAllocator *allocator,
                 const VmdbUpdate *update, VmdbCtxPriv *changer);

/* TRUE when the trie holds no registration at all. */
Bool CbtreeIsEmpty(uintptr_t root, const RelAllocator *allocator);

/* Fills tree with the trie's header (allocator copy, list callbacks,
 * not owned) for the operations below and for PathTree calls. */
void CbtreeHeader(PathTree *tree, const RelAllocator *allocator,
                  uintptr_t root);

/* Debug dump through Warning: a line per node, depth first, with its
 * entries, then "Size = <nodes>". */
void CbtreeDump(PathTree *tree);

/*
 * Entry lists, the trie's value callbacks. A list is the offset of its
 * first entry, 0 for none.
 */

/* A new entry (next 0) or NULL; free it with the tree's allocator. */
CbtreeEntry *CbtreeEntryAlloc(PathTree *tree, uintptr_t registration,
                              uintptr_t context);
/* Frees every entry of list. */
void CbtreeListFree(PathTree *tree, uintptr_t list);
/* Pushes a copy of entry (0: nothing) at the front of list. */
Bool CbtreeListMerge(PathTree *tree, uintptr_t list, uintptr_t entry,
                     uintptr_t *newList);
/* Unlinks and frees the first entry of registration; FALSE when there is
 * none or registration is 0. */
Bool CbtreeListRemove(PathTree *tree, uintptr_t list, uintptr_t registration,
                      uintptr_t *newList);
/* A copy of list made by pushing each entry in turn, so in reverse
 * order; FALSE (nothing left) when memory runs out. */
Bool CbtreeListCopy(PathTree *tree, uintptr_t list, uintptr_t *copy);

#endif
