/* vmdbPending.cpp --
 *    The arena behind a context's pending map: chunks of the database
 *    heap handed out front to back and taken back as a whole when the
 *    transaction ends, so an open transaction costs no allocator call per
 *    operation once its context has run one of that size.
 */
#include <string.h>

#include "vmdbInt.h"

namespace {

const uint32 MIN_CHUNK = 1024;
const uint32 MAX_CHUNK = 32768;
/* What a context keeps between transactions at most. */
const uint32 KEEP_CHUNK = 32768;
/* The largest block; the sizes are kept in 32 bits. */
const size_t MAX_BLOCK = (size_t)1 << 30;

VmdbPending *
Of(RelAllocator *allocator)
{
   /* The allocator the tree passes is the header's, the first member. */
   void *header = allocator;
   return static_cast<VmdbPending *>(header);
}

VmdbArenaChunk *
NewChunk(RelAllocator *heap, uint32 size, uintptr_t older)
{
   VmdbArenaChunk *c = static_cast<VmdbArenaChunk *>(
      heap->alloc(heap, sizeof *c + size));
   if (c != NULL) {
      c->older = older;
      c->size = size;
      c->used = 0;
   }
   return c;
}

void *
Take(VmdbPending *p, size_t size)
{
   RelAllocator *heap = p->heap;
   if (size > MAX_BLOCK) {
      return NULL;
   }
   uint32 want = (uint32)((size + 7) & ~(size_t)7);
   VmdbArenaChunk *c = VmdbHeapAt<VmdbArenaChunk>(heap, p->priv->arena);
   /* Blocks start 8-aligned, whatever the heap's own alignment. */
   uint32 pad = c == NULL ? 0
                          : (uint32)(-(reinterpret_cast<uintptr_t>(c + 1) +
                                       c->used) & 7);
   if (c == NULL || c->size - c->used < want + pad) {
      uint32 room = c == NULL ? MIN_CHUNK
                              : (c->size >= MAX_CHUNK / 2 ? MAX_CHUNK
                                                          : c->size * 2);
      uint32 least = want + 7;    /* room for the alignment */
      if (room < least) {
         room = least;
      }
      VmdbArenaChunk *n = NewChunk(heap, room, p->priv->arena);
      if (n == NULL && room > least) {
         n = NewChunk(heap, least, p->priv->arena);
      }
      if (n == NULL) {
         return NULL;
      }
      p->priv->arena = VmdbHeapOff(heap, n);
      c = n;
      pad = (uint32)(-reinterpret_cast<uintptr_t>(c + 1) & 7);
   }
   c->used += pad;
   void *r = reinterpret_cast<char *>(c + 1) + c->used;
   c->used += want;
   return r;
}

void *
ArenaAlloc(RelAllocator *allocator, size_t size)
{
   return Take(Of(allocator), size);
}

void *
ArenaCalloc(RelAllocator *allocator, size_t count, size_t size)
{
   if (size != 0 && count > (size_t)-1 / size) {
      return NULL;
   }
   void *r = Take(Of(allocator), count * size);
   if (r != NULL) {
      memset(r, 0, count * size);
   }
   return r;
}

/* The map never grows a block in place. */
void *
ArenaRealloc(RelAllocator *allocator, void *ptr, size_t size)
{
   return ptr == NULL ? Take(Of(allocator), size) : NULL;
}

/* Blocks go back with the whole arena. */
void
ArenaFree(RelAllocator *, void *)
{
}

} // namespace


void
VmdbCtxPendingMap(RelAllocator *heap, VmdbCtxPriv *priv, VmdbPending *p)
{
   memset(p, 0, sizeof *p);
   p->map.allocator.alloc = ArenaAlloc;
   p->map.allocator.calloc = ArenaCalloc;
   p->map.allocator.realloc = ArenaRealloc;
   p->map.allocator.free = ArenaFree;
   p->map.allocator.base = heap->base;
   p->map.allocator.context = heap->context;
   p->map.headerOwned = 0;
   p->map.root = VmdbHeapAt<StrMapRoot>(heap, priv->pendingMap);
   p->heap = heap;
   p->priv = priv;
}


void *
VmdbPendingTake(VmdbPending *p, size_t size)
{
   return Take(p, size);
}


char *
VmdbPendingStrdup(VmdbPending *p, const char *value, uint32 *room)
{
   size_t len = strlen(value);
   if (len >= MAX_BLOCK) {
      return NULL;
   }
   uint32 want = *room > len && *room <= MAX_BLOCK
                    ? *room
                    : (uint32)((len + 8) & ~(size_t)7);
   char *copy = static_cast<char *>(Take(p, want));
   if (copy != NULL) {
      memcpy(copy, value, len + 1);
      *room = want;
   }
   return copy;
}


VmdbPendingOp *
VmdbPendingNewOp(VmdbPending *p, const char *value, char **copy,
                 uint32 *room, const char *path, char **pathCopy)
{
   size_t len = value != NULL ? strlen(value) : 0;
   size_t pathLen = path != NULL ? strlen(path) + 1 : 0;
   if (len >= MAX_BLOCK || pathLen >= MAX_BLOCK) {
      return NULL;
   }
   const size_t head = (sizeof(VmdbPendingOp) + 7) & ~(size_t)7;
   uint32 want = len == 0 ? 0 : (uint32)((len + 8) & ~(size_t)7);
   char *piece = static_cast<char *>(Take(p, head + want + pathLen));
   if (piece == NULL) {
      return NULL;
   }
   if (path != NULL) {
      /* Behind the value's room, which a longer value may not reuse. */
      *pathCopy = piece + head + want;
      memcpy(*pathCopy, path, pathLen);
   }
   *copy = NULL;
   *room = 0;
   if (len > 0) {
      *copy = piece + head;
      memcpy(*copy, value, len + 1);
      *room = want;
   }
   return reinterpret_cast<VmdbPendingOp *>(piece);
}


int
VmdbPendingSettle(VmdbPending *p)
{
   VmdbCtxPriv *priv = p->priv;
   if (priv->soloOp == 0) {
      return 0;
   }
   if (StrMap_Insert(&p->map, VmdbHeapStr(p->heap, priv->soloPath),
                     priv->soloOp) == NULL) {
      return VMDB_E_NOMEM;
   }
   priv->soloOp = 0;
   priv->soloPath = 0;
   return 0;
}


int
VmdbCtxSettlePending(RelAllocator *heap, VmdbCtxPriv *priv)
{
   if (priv->soloOp == 0) {
      return 0;
   }
   VmdbPending p;
   VmdbCtxPendingMap(heap, priv, &p);
   return VmdbPendingSettle(&p);
}


void
VmdbPendingReset(VmdbPending *p)
{
   RelAllocator *heap = p->heap;
   StrMapRoot *root = p->map.root;
   root->root = root->nil;
   root->count = 0;
   p->priv->soloOp = 0;
   p->priv->soloPath = 0;

   VmdbArenaChunk *c = VmdbHeapAt<VmdbArenaChunk>(heap, p->priv->arena);
   if (c == NULL) {
      return;
   }
   if (c->older == 0) {
      c->used = 0;
      return;
   }
   /* A transaction that needed several chunks: keep one that would have
    * held it, up to a limit. */
   size_t total = 0;
   while (c != NULL) {
      VmdbArenaChunk *older = VmdbHeapAt<VmdbArenaChunk>(heap, c->older);
      total += c->size;
      heap->free(heap, c);
      c = older;
   }
   p->priv->arena = 0;
   c = NewChunk(heap, total < KEEP_CHUNK ? (uint32)total : KEEP_CHUNK, 0);
   p->priv->arena = VmdbHeapOff(heap, c);
}


void
VmdbPendingFreeArena(RelAllocator *heap, VmdbCtxPriv *priv)
{
   VmdbArenaChunk *c = VmdbHeapAt<VmdbArenaChunk>(heap, priv->arena);
   while (c != NULL) {
      VmdbArenaChunk *older = VmdbHeapAt<VmdbArenaChunk>(heap, c->older);
      heap->free(heap, c);
      c = older;
   }
   priv->arena = 0;
}
