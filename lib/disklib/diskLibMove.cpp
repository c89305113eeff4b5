/* diskLibMove.cpp --
 *    Pieces clone, combine and grow share: a wait for a chain operation,
 *    the completion wrapper that ends a big job, and counting the grains
 *    of links.
 */
#include <stdlib.h>

#include "diskLibMove.h"
#include "vm_assert.h"


void
DiskLibSyncWait_Init(DiskLibSyncWait *w)
{
   w->done = FALSE;
   w->result = DISKLIBERR_SUCCESS;
}


void
DiskLibSyncWait_Done(void *data, DiskLibError result)
{
   DiskLibSyncWait *w = (DiskLibSyncWait *)data;
   w->done = TRUE;
   w->result = result;
}


DiskLibModeWrapper *
DiskLibModeWrapper_New(DiskHandle *handle, DiskLibCompletionCB cb,
                       void *cbData)
{
   DiskLibModeWrapper *w = (DiskLibModeWrapper *)malloc(sizeof *w);
   if (w == NULL) {
      PANIC_MEM_FAILURE();
   }
   w->cb = cb;
   w->cbData = cbData;
   w->handle = handle;
   return w;
}


void
DiskLibModeWrapper_Done(void *data, DiskLibError result)
{
   DiskLibModeWrapper *w = (DiskLibModeWrapper *)data;
   DiskLibError err = DiskLib_SetIOMode(w->handle, 0);
   if (DISKLIB_FAILED(result)) {
      err = result;
   }
   DiskLibCompletionCB cb = w->cb;
   void *cbData = w->cbData;
   free(w);
   if (cb != NULL) {
      cb(cbData, err);
   }
}


uint32
DiskLibSmallestGrain(const DiskChainInfo *ci, uint32 first, uint32 count)
{
   uint32 g = 0;
   for (uint32 i = first; i < first + count && i < ci->numLinks; i++) {
      const DiskLinkInfo *l = ci->links[i];
      for (uint32 x = 0; x < l->extentCount; x++) {
         const ExtentInfo *e = l->extents[x];
         if (e != NULL && e->kind == DISKEXT_SPARSE && e->grainSize > 0 &&
             (g == 0 || e->grainSize < g)) {
            g = e->grainSize;
         }
      }
   }
   return g;
}


DiskLibError
DiskLibMarkGrains(DiskChain *chain, uint32 first, uint32 count, uint32 grain,
                  uint64 capacity, BitSet **set, uint64 *overhead)
{
   *set = NULL;
   *overhead = 0;
   if (grain == 0 || (capacity + grain - 1) / grain > 0xFFFFFFE0ull) {
      return DISKLIBERR_INVALIDDISK;
   }
   *set = BitSet_Alloc((uint32)((capacity + grain - 1) / grain));
   return diskChainOps.getAllocatedGrains(chain, first, count, grain, *set,
                                          overhead);
}


uint64
DiskLibCountGrains(const BitSet *set, const BitSet *except)
{
   uint64 n = 0;
   for (uint32 i = 0; set != NULL && i < set->numWords; i++) {
      uint32 w = set->words[i];
      if (except != NULL && i < except->numWords) {
         w &= ~except->words[i];
      }
      n += (uint64)__builtin_popcount(w);
   }
   return n;
}


DiskLibError
DiskLibReadEntries(DiskHandle *h, DiskLibEntries *entries)
{
   char **keys = DiskLib_DBGetKeys(h);
   DiskLibError err = keys != NULL ? (DiskLibError)DISKLIBERR_SUCCESS
                                   : (DiskLibError)DISKLIBERR_INVAL;
   for (uint32 i = 0; keys != NULL && keys[i] != NULL; i++) {
      char *value = NULL;
      if (DISKLIB_SUCCEEDED(err)) {
         err = DiskLib_DBGet(h, keys[i], &value);
      }
      if (DISKLIB_SUCCEEDED(err) && value != NULL) {
         entries->emplace_back(keys[i], value);
      }
      free(value);
      free(keys[i]);
   }
   free(keys);
   return err;
}
