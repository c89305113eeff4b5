/* cbtree.cpp --
 *    The callback trie over PathTree: entry lists per registered path and
 *    the marking of the registrations that a change concerns.
 */
#include <stdlib.h>
#include <string.h>

#include "cbtree.h"
#include "log.h"
#include "vmdbHeap.h"
#include "vmdbPath.h"

namespace {

RelAllocator *
Alloc(PathTree *tree)
{
   return &tree->allocator;
}

Bool
PushCopy(PathTree *tree, uintptr_t list, const CbtreeEntry *src,
         uintptr_t *newList)
{
   uintptr_t reg = src->registration;
   uintptr_t ctx = src->context;
   CbtreeEntry *e = CbtreeEntryAlloc(tree, reg, ctx);
   if (e == NULL) {
      return FALSE;
   }
   e->next = list;
   *newList = VmdbHeapOff(Alloc(tree), e);
   return TRUE;
}

void
DumpNode(PathTree *tree, PathTreeNode *node, int depth, int *count)
{
   RelAllocator *a = Alloc(tree);

   Warning("%*s%s(%d) ", depth * 2, "", PathTree_GetNodeName(tree, node),
           (int)PathTree_GetNodeRefCount(tree, node));
   for (CbtreeEntry *e =
            VmdbHeapAt<CbtreeEntry>(a, PathTree_GetNodeValue(tree, node));
        e != NULL; e = VmdbHeapAt<CbtreeEntry>(a, e->next)) {
      VmdbCbReg *reg = VmdbHeapAt<VmdbCbReg>(a, e->registration);
      Warning(" [ %s,%p ]", VmdbHeapAt<const char>(a, reg->path),
              VmdbHeapAt<void>(a, reg->callback));
   }
   Warning("\n");
   (*count)++;

   int32 n = PathTree_GetChildCount(tree, node);
   for (int32 i = 0; i < n; i++) {
      DumpNode(tree, PathTree_GetChild(tree, node, i), depth + 1, count);
   }
}

} // namespace


/*
 * List functions.
 */

CbtreeEntry *
CbtreeEntryAlloc(PathTree *tree, uintptr_t registration, uintptr_t context)
{
   RelAllocator *a = Alloc(tree);
   CbtreeEntry *e = static_cast<CbtreeEntry *>(a->alloc(a, sizeof *e));
   if (e != NULL) {
      e->registration = registration;
      e->context = context;
      e->next = 0;
   }
   return e;
}


void
CbtreeListFree(PathTree *tree, uintptr_t list)
{
   RelAllocator *a = Alloc(tree);
   CbtreeEntry *e = VmdbHeapAt<CbtreeEntry>(a, list);
   while (e != NULL) {
      CbtreeEntry *next = VmdbHeapAt<CbtreeEntry>(a, e->next);
      a->free(a, e);
      e = next;
   }
}


Bool
CbtreeListMerge(PathTree *tree, uintptr_t list, uintptr_t entry,
                uintptr_t *newList)
{
   if (entry == 0) {
      *newList = list;
      return TRUE;
   }
   return PushCopy(tree, list, VmdbHeapAt<CbtreeEntry>(Alloc(tree), entry),
                   newList);
}


Bool
CbtreeListRemove(PathTree *tree, uintptr_t list, uintptr_t registration,
                 uintptr_t *newList)
{
   RelAllocator *a = Alloc(tree);

   if (registration == 0) {
      return FALSE;
   }
   CbtreeEntry *prev = NULL;
   for (CbtreeEntry *e = VmdbHeapAt<CbtreeEntry>(a, list); e != NULL;
        prev = e, e = VmdbHeapAt<CbtreeEntry>(a, e->next)) {
      if (e->registration != registration) {
         continue;
      }
      uintptr_t next = e->next;
      if (prev == NULL) {
         list = next;
      } else {
         prev->next = next;
      }
      a->free(a, e);
      *newList = list;
      return TRUE;
   }
   return FALSE;
}


Bool
CbtreeListCopy(PathTree *tree, uintptr_t list, uintptr_t *copy)
{
   RelAllocator *a = Alloc(tree);
   uintptr_t out = 0;

   for (CbtreeEntry *e = VmdbHeapAt<CbtreeEntry>(a, list); e != NULL;
        e = VmdbHeapAt<CbtreeEntry>(a, e->next)) {
      if (!PushCopy(tree, out, e, &out)) {
         CbtreeListFree(tree, out);
         return FALSE;
      }
   }
   *copy = out;
   return TRUE;
}


/*
 * Trie operations.
 */

void
CbtreeHeader(PathTree *tree, const RelAllocator *allocator, uintptr_t root)
{
   /* Every field is set: no clearing first (made on each commit). */
   tree->allocator = *allocator;
   tree->valueFreeFn = NULL;
   tree->valueFreeFnWithTree = CbtreeListFree;
   tree->headerOwned = 0;
   tree->root = VmdbHeapAt<PathTreeRoot>(allocator, root);
   tree->copy = CbtreeListCopy;
   tree->merge = CbtreeListMerge;
   tree->unmerge = CbtreeListRemove;
}


Bool
CbtreeInit(RelAllocator *allocator, uintptr_t *root)
{
   PathTree tree;

   CbtreeHeader(&tree, allocator, 0);
   if (!PathTree_InitRoot(&tree, '/', 0, 10, 10)) {
      return FALSE;
   }
   *root = VmdbHeapOff(allocator, tree.root);
   return TRUE;
}


void
CbtreeDestroy(RelAllocator *allocator, uintptr_t root)
{
   PathTree tree;

   if (root == 0) {
      return;
   }
   CbtreeHeader(&tree, allocator, root);
   PathTree_Destroy(&tree);
}


/*
 * CbtreeInsert --
 *    The tree merges a copy of a temporary entry wherever the path
 *    lands (the node itself and, for a template, its instances).
 */
Bool
CbtreeInsert(uintptr_t root, RelAllocator *allocator, const char *path,
             VmdbCbReg *reg, VmdbCtxPriv *ctx)
{
   PathTree tree;

   CbtreeHeader(&tree, allocator, root);
   CbtreeEntry *tmp = CbtreeEntryAlloc(&tree, VmdbHeapOff(allocator, reg),
                                       VmdbHeapOff(allocator, ctx));
   if (tmp == NULL) {
      return FALSE;
   }
   PathTreeNode *node =
       PathTree_AddPath(&tree, path, VmdbHeapOff(allocator, tmp));
   allocator->free(allocator, tmp);
   return node != NULL;
}


/* The temporary entries of the run in one block; the merge copies each
 * where its path lands. */
Bool
CbtreeInsertMany(uintptr_t root, RelAllocator *allocator,
                 VmdbCbReg *const *regs, size_t n, VmdbCtxPriv *ctx,
                 size_t *filed)
{
   PathTree tree;

   *filed = 0;
   if (n == 0) {
      return TRUE;
   }
   CbtreeHeader(&tree, allocator, root);
   CbtreeEntry *tmp =
      static_cast<CbtreeEntry *>(allocator->alloc(allocator, n * sizeof *tmp));
   const char *stackPaths[32];
   uintptr_t stackValues[32];
   const char **paths = stackPaths;
   uintptr_t *values = stackValues;
   if (n > 32) {
      paths = static_cast<const char **>(malloc(n * sizeof *paths));
      values = static_cast<uintptr_t *>(malloc(n * sizeof *values));
   }
   if (tmp != NULL && paths != NULL && values != NULL) {
      for (size_t i = 0; i < n; i++) {
         tmp[i].registration = VmdbHeapOff(allocator, regs[i]);
         tmp[i].context = VmdbHeapOff(allocator, ctx);
         tmp[i].next = 0;
         paths[i] = VmdbHeapAt<const char>(allocator, regs[i]->path);
         values[i] = VmdbHeapOff(allocator, &tmp[i]);
      }
      *filed = PathTree_AddPaths(&tree, paths, values, n);
   }
   if (paths != stackPaths) {
      free(paths);
      free(values);
   }
   if (tmp != NULL) {
      allocator->free(allocator, tmp);
   }
   return *filed == n;
}


Bool
CbtreeRemove(uintptr_t root, RelAllocator *allocator, const char *path,
             VmdbCbReg *reg)
{
   PathTree tree;

   CbtreeHeader(&tree, allocator, root);
   return PathTree_RemovePath(&tree, path, VmdbHeapOff(allocator, reg));
}


void
CbtreeRemoveCtx(uintptr_t root, RelAllocator *allocator, VmdbCbReg *first)
{
   for (VmdbCbReg *reg = first; reg != NULL;
        reg = VmdbHeapAt<VmdbCbReg>(allocator, reg->next)) {
      CbtreeRemove(root, allocator,
                   VmdbHeapAt<const char>(allocator, reg->path), reg);
   }
}


/*
 * CbtreeNotify --
 *    Walks from the node the changed path reaches up to the root; only
 *    the first node, and only when the whole path matched, marks
 *    registrations without the subtree bit.
 */
int
CbtreeNotify(uintptr_t root, RelAllocator *allocator,
             const VmdbUpdate *update, VmdbCtxPriv *changer)
{
   PathTree tree;
   Bool found = FALSE;

   CbtreeHeader(&tree, allocator, root);
   const char *path = VmdbUpdateGetPath(allocator, update);
   PathTreeNode *node = path == NULL ? NULL
                                     : PathTree_LookupPath(&tree, path, &found);

   for (bool first = true; node != NULL;
        node = PathTree_GetParentNode(&tree, node), first = false) {
      for (CbtreeEntry *e = VmdbHeapAt<CbtreeEntry>(
               allocator, PathTree_GetNodeValue(&tree, node));
           e != NULL; e = VmdbHeapAt<CbtreeEntry>(allocator, e->next)) {
         VmdbCbReg *reg = VmdbHeapAt<VmdbCbReg>(allocator, e->registration);
         VmdbCallback *cb = VmdbHeapAt<VmdbCallback>(allocator, reg->callback);
         if (!(first && found) && (cb->mask & VMDB_CB_SUBTREE) == 0) {
            continue;
         }
         VmdbCtxPriv *ctx = VmdbHeapAt<VmdbCtxPriv>(allocator, e->context);
         if (ctx == changer && ctx != NULL && ctx->skipOwnChanges) {
            continue;
         }
         int ret = VmdbCbMarkPending(allocator, cb, update);
         if (ret < 0) {
            return ret;
         }
         if (ctx != NULL) {
            ctx->pending = 1;
         }
      }
   }
   return 0;
}


Bool
CbtreeIsEmpty(uintptr_t root, const RelAllocator *allocator)
{
   /* Asked on every commit: read from the records, without the tree's
    * header. A root with children counts more than one node. */
   const PathTreeRoot *r = VmdbHeapAt<const PathTreeRoot>(allocator, root);
   if (r->nodeCount > 1) {
      return FALSE;
   }
   return VmdbHeapAt<const PathTreeNode>(allocator, r->rootNode)->value == 0;
}


void
CbtreeDump(PathTree *tree)
{
   int count = 0;

   DumpNode(tree, PathTree_GetRootNode(tree), 0, &count);
   Warning("Size = %d\n", count);
}
