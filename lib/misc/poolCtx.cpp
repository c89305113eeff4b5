/* poolCtx.cpp --
 *    Free-list pool of fixed-size objects (the disk library's request
 *    records). Each object is preceded by {next free, owning pool}.
 */
#include <stdlib.h>
#include <string.h>

#include "poolCtx.h"
#include "vm_assert.h"

namespace {

struct PoolHeader {
   PoolHeader *next;    /* valid while on the free list */
   PoolCtx *pool;
};

inline void *
ObjectOf(PoolHeader *h)
{
   return h + 1;
}

inline PoolHeader *
HeaderOf(void *obj)
{
   return static_cast<PoolHeader *>(obj) - 1;
}

} // namespace


/*
 * PoolCtx_Init --
 *    pool, objSize: an empty pool of objSize-byte objects.
 */
void
PoolCtx_Init(PoolCtx *pool, size_t objSize)
{
   pool->objSize = objSize;
   pool->freeList = NULL;
}


/*
 * PoolCtx_AllocUncleared --
 *    pool. Returns the head of the free list or a new block, its bytes
 *    as they were.
 */
void *
PoolCtx_AllocUncleared(PoolCtx *pool)
{
   PoolHeader *h = static_cast<PoolHeader *>(pool->freeList);
   if (h != NULL) {
      pool->freeList = h->next;
   } else {
      if (pool->objSize > SIZE_MAX - sizeof *h ||
          (h = static_cast<PoolHeader *>(malloc(sizeof *h + pool->objSize))) == NULL) {
         PANIC_MEM_FAILURE();
      }
      h->pool = pool;
   }
   h->next = NULL;
   return ObjectOf(h);
}


/*
 * PoolCtx_Alloc --
 *    As PoolCtx_AllocUncleared, zeroed (callers take a fresh record for
 *    granted).
 */
void *
PoolCtx_Alloc(PoolCtx *pool)
{
   void *obj = PoolCtx_AllocUncleared(pool);
   memset(obj, 0, pool->objSize);
   return obj;
}


/*
 * PoolCtx_Free --
 *    obj: returned to the pool named in its header.
 */
void
PoolCtx_Free(void *obj)
{
   PoolHeader *h = HeaderOf(obj);
   PoolCtx *pool = h->pool;
   h->next = static_cast<PoolHeader *>(pool->freeList);
   pool->freeList = h;
}


/*
 * PoolCtx_Destroy --
 *    pool: frees the free list, wiping each object's bytes first.
 */
void
PoolCtx_Destroy(PoolCtx *pool)
{
   PoolHeader *h = static_cast<PoolHeader *>(pool->freeList);
   while (h != NULL) {
      PoolHeader *next = h->next;
      memset(ObjectOf(h), 0, pool->objSize);
      free(h);
      h = next;
   }
   pool->freeList = NULL;
}
