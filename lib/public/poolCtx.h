/* poolCtx.h --
 *    A free-list pool of fixed-size objects.
 */
#ifndef POOL_CTX_H
#define POOL_CTX_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PoolCtx {
   size_t objSize;      /* bytes the caller sees per object */
   void  *freeList;     /* header of the first free object, or NULL */
} PoolCtx;

/* Sets up an empty pool of objects of objSize bytes. */
void PoolCtx_Init(PoolCtx *pool, size_t objSize);

/* Returns a zeroed object: the most recently freed one, or a new block.
 * Give it back with PoolCtx_Free. Stops the process when memory runs out. */
void *PoolCtx_Alloc(PoolCtx *pool);

/* As PoolCtx_Alloc, but the object's bytes are left as they were: for
 * callers that set every field they read. */
void *PoolCtx_AllocUncleared(PoolCtx *pool);

/* Puts obj (from PoolCtx_Alloc) at the head of its own pool's free list. */
void PoolCtx_Free(void *obj);

/* Frees every object on the free list, wiping each first. Objects still
 * in use are not tracked and stay the caller's to return before this. */
void PoolCtx_Destroy(PoolCtx *pool);

#ifdef __cplusplus
}
#endif

#endif
