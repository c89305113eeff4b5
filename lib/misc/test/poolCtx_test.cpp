/* poolCtx_test.cpp --
 *    Object pool reuse and ownership.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "poolCtx.h"

namespace {

// Blocks are taken from pools, freed and taken again to pin down the reuse order, the zeroing of
// reused memory and the return of a block to the pool it came from. The first two tests free their
// blocks before destroying the pools, and the last asks for an impossible size and expects the
// process to stop.
TEST(PoolCtx, ReusesMostRecentlyFreed)
{
   PoolCtx pool;
   PoolCtx_Init(&pool, 40);
   char *a = static_cast<char *>(PoolCtx_Alloc(&pool));
   char *b = static_cast<char *>(PoolCtx_Alloc(&pool));
   ASSERT_NE(a, b);
   EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(max_align_t), 0u);
   // Dirties both payloads so that the zero check below can't pass on memory that was never
   // written.
   memset(a, 0x5A, 40);
   memset(b, 0x5A, 40);

   PoolCtx_Free(a);
   PoolCtx_Free(b);
   char *c = static_cast<char *>(PoolCtx_Alloc(&pool));
   char *d = static_cast<char *>(PoolCtx_Alloc(&pool));
   EXPECT_EQ(c, b);                          /* head of the free list first */
   EXPECT_EQ(d, a);
   for (int i = 0; i < 40; i++) {
      ASSERT_EQ(c[i], 0) << i;               /* handed out fresh */
   }
   char *e = static_cast<char *>(PoolCtx_Alloc(&pool));
   EXPECT_NE(e, a);
   EXPECT_NE(e, b);

   PoolCtx_Free(c);
   PoolCtx_Free(d);
   PoolCtx_Free(e);
   PoolCtx_Destroy(&pool);                   /* ASan: nothing leaks */
   EXPECT_EQ(pool.freeList, nullptr);
}

TEST(PoolCtx, FreeReturnsToOwningPool)
{
   PoolCtx p1, p2;
   PoolCtx_Init(&p1, 8);
   PoolCtx_Init(&p2, 8);
   void *x = PoolCtx_Alloc(&p1);
   PoolCtx_Free(x);                          /* no pool argument: header says */
   EXPECT_EQ(p2.freeList, nullptr);
   EXPECT_EQ(PoolCtx_Alloc(&p1), x);
   PoolCtx_Free(x);
   PoolCtx_Destroy(&p1);
   PoolCtx_Destroy(&p2);
}

TEST(PoolCtxDeath, ExhaustionPanics)
{
   EXPECT_DEATH({
      PoolCtx pool;
      PoolCtx_Init(&pool, SIZE_MAX - 4);
      PoolCtx_Alloc(&pool);
   }, "Unrecoverable memory allocation failure at lib/misc/poolCtx.cpp:[0-9]+");
}

} // namespace
