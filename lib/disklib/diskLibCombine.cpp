/* diskLibCombine.cpp --
 *    Combining a child's redo logs into a link below them: the space the
 *    grains to move need on the destination's file system, the big-job
 *    I/O modes around the chain's combine, and the form that leaves the
 *    destination's content id alone.
 */
#include <inttypes.h>
#include <stdlib.h>

#include "create.h"
#include "diskLibMove.h"
#include "log.h"
#include "vm_assert.h"

namespace {

// Checks a combine for free space, then starts it on the chain and either hands the outcome to the
// caller's callback or waits for it here. Links are numbered from the top, so the destination is
// the last of the count links beginning at first. A heap record, CombineCall, travels with the
// job: CombineDone frees it when there is a callback, and Combine frees it after the wait or when
// the job never started. The I/O modes are set around the start of the job and have to be reset on
// each path that does not reach the completion.
const uint64 kNoSpaceUnit = 65536;
// The detail of a result word sits above its 8 kind bits, so 24 bits is the most it can carry.
const uint64 kMaxSubCode = 0xFFFFFF;

/* One combine call: the caller's completion, or a wait for it. */
struct CombineCall {
   // NULL makes the call synchronous; only then is wait used.
   DiskLibCompletionCB cb;
   void *cbData;
   DiskLibSyncWait wait;
};


void
CombineDone(void *data, DiskLibError result)
{
   CombineCall *c = (CombineCall *)data;

   if (DISKLIB_FAILED(result)) {
      Log(LGPFX "Failed to combine : %s (%d).\n", DiskLib_ErrorText(result),
          (int)result);
   }
   if (c->cb != NULL) {
      // The callback and its data are copied out first because the record is freed before the
      // call; nothing may touch the record afterwards.
      DiskLibCompletionCB cb = c->cb;
      void *cbData = c->cbData;
      free(c);
      cb(cbData, result);
   } else {
      // The record is not freed here: Combine is still polling it and releases it once it has read
      // the result.
      DiskLibSyncWait_Done(&c->wait, result);
   }
}


/* NOSPACE unless the destination's file system holds the need. */
DiskLibError
CheckCombineSpace(DiskHandle *handle, uint32 first, uint32 count)
{
   uint64 need = 0;
   DiskLibError err = DiskLib_GetSpaceNeededForCombine(handle, first, count,
                                                       &need);
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Combine: Failed to get space requirements.\n");
      return err;
   }
   DiskChainInfo *ci = NULL;
   err = diskChainOps.getInfo(DiskLibHandleChain(handle), &ci);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   // The index is in range because the space query above has already refused a range that does not
   // fit the chain.
   int64 have = DiskLibFreeSpace(ci->links[first + count - 1]->descriptorPath);
   diskChainOps.freeInfo(ci);
   // Unknown free space counts as no space, with detail 0. A real shortage reports at least 1
   // unit, so the two can be told apart.
   if (have < 0) {
      Log(LGPFX "Combine: Could not get free space on disk.\n");
      return DiskLib_MakeError(DISKLIBERR_NOSPACE, 0);
   }
   if ((uint64)have < need) {
      Log(LGPFX "Insufficient space for combine. Have %" PRId64 " bytes, need %"
          PRId64 " bytes.\n", have, (int64)need);
      // The need is rounded up to units of 65536 bytes to fit the detail: 200000 bytes become 4
      // units. The largest value that fits stands for just under 1 TiB, and anything above is cut
      // to it.
      uint64 units = (need + kNoSpaceUnit - 1) / kNoSpaceUnit;
      return DiskLib_MakeError(DISKLIBERR_NOSPACE,
                               (uint32)(units < kMaxSubCode ? units
                                                            : kMaxSubCode));
   }
   return DISKLIBERR_SUCCESS;
}


DiskLibError
Combine(DiskHandle *handle, uint32 first, uint32 count,
        DiskLibCreateProgressFunc progress, void *progressData,
        DiskLibCompletionCB cb, void *cbData, Bool keepCid)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   // At least one link to move and one to receive it are required. The space query's reading of 0
   // as the whole chain does not apply here.
   if (!DiskLib_IsValidHandle(handle) || count < 2) {
      Log(LGPFX "Failed to combine : %s (%d).\n",
          DiskLib_ErrorText(DISKLIBERR_INVAL), (int)DISKLIBERR_INVAL);
      return DISKLIBERR_INVAL;
   }
   DiskLibError err = CheckCombineSpace(handle, first, count);
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Failed to combine : %s (%d).\n", DiskLib_ErrorText(err),
          (int)err);
      return err;
   }
   Log(LGPFX "Combine %d links at offset %d in chain %p.\n", (int)count,
       (int)first, (void *)handle);

   CombineCall *call = (CombineCall *)calloc(1, sizeof *call);
   if (call == NULL) {
      PANIC_MEM_FAILURE();
   }
   call->cb = cb;
   call->cbData = cbData;
   DiskLibSyncWait_Init(&call->wait);
   // The chain gets the wrapper as its completion data, and the wrapper in turn holds CombineDone
   // and the record.
   DiskLibModeWrapper *wrapper = DiskLibModeWrapper_New(handle, CombineDone,
                                                        call);
   DiskChain *chain = DiskLibHandleChain(handle);

   // Mode 1 comes before mode 3, and the combine is started only if both were accepted.
   err = DiskLib_SetIOMode(handle, 1);
   if (DISKLIB_SUCCEEDED(err)) {
      err = DiskLib_SetIOMode(handle, 3);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      err = keepCid ? DiskChainCombineKeepCid(chain, first, count, progress,
                                              progressData,
                                              DiskLibModeWrapper_Done, wrapper)
                    : diskChainOps.combine(chain, first, count, progress,
                                           progressData,
                                           DiskLibModeWrapper_Done, wrapper);
      // Set as soon as the start returns, when an asynchronous combine may still be running.
      DiskLib_SetIOMode(handle, 2);
   }
   if (!DISKLIB_IS_ASYNC(err)) {
      /* The chain never took the completion. */
      DiskLib_SetIOMode(handle, 0);
      free(wrapper);
      free(call);
      Log(LGPFX "Failed to combine : %s (%d).\n", DiskLib_ErrorText(err),
          (int)err);
      return err;
   }
   // With a callback the record may already have been freed by CombineDone, so it must not be read
   // from here on.
   if (cb != NULL) {
      return err;
   }
   while (!call->wait.done) {
      DiskLib_Wait(handle);
   }
   err = call->wait.result;
   free(call);
   return err;
}

} // namespace


DiskLibError
DiskLib_GetSpaceNeededForCombine(DiskHandle *handle, uint32 first,
                                 uint32 count, uint64 *bytes)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLib_IsValidHandle(handle) || bytes == NULL) {
      return DISKLIBERR_INVAL;
   }
   DiskChain *chain = DiskLibHandleChain(handle);
   DiskChainInfo *ci = NULL;
   DiskLibError err = diskChainOps.getInfo(chain, &ci);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   // A count of 0 stands for the whole chain, which is a valid range only from first 0.
   if (count == 0) {
      count = ci->numLinks;
   }
   *bytes = 0;
   // Compared by subtraction because first + count could wrap: 1 plus 0xFFFFFFFF would give 0 and
   // pass. The test of first before it keeps the subtraction from going below zero.
   if (count == 0 || first >= ci->numLinks || ci->numLinks - first < count) {
      err = DISKLIBERR_INVAL;
   } else {
      uint32 dest = first + count - 1;
      // Only a destination with hosted sparse grains grows by the grains moved into it; for other
      // types the answer stays 0.
      if (DiskLibCreateType_Has(ci->links[dest]->createType,
                                DISKLIB_CT_HOSTED_SPARSE)) {
         uint32 g = DiskLibSmallestGrain(ci, first, count);
         BitSet *moved = NULL;
         BitSet *there = NULL;
         uint64 overhead = 0;
         // The links above the destination go into one set and the destination itself into
         // another, so that grains it already holds can be told from those that need new room.
         // With first 1 and count 3, links 1 and 2 are the sources and link 3 the destination.
         err = DiskLibMarkGrains(chain, first, count - 1, g, ci->links[0]->capacity,
                                 &moved, &overhead);
         if (DISKLIB_SUCCEEDED(err)) {
            err = DiskLibMarkGrains(chain, dest, 1, g, ci->links[0]->capacity,
                                    &there, &overhead);
         }
         if (DISKLIB_SUCCEEDED(err)) {
            *bytes = (DiskLibCountGrains(moved, there) * g +
                      DiskLib_GetOptions()->createSpaceSafetyMargin) *
                     DISKLIB_SECTOR_SIZE;
         }
         BitSet_Free(moved);
         BitSet_Free(there);
      }
   }
   diskChainOps.freeInfo(ci);
   return err;
}


DiskLibError
DiskLib_Combine(DiskHandle *handle, uint32 first, uint32 count,
                DiskLibCreateProgressFunc progress, void *progressData,
                DiskLibCompletionCB cb, void *cbData)
{
   return Combine(handle, first, count, progress, progressData, cb, cbData,
                  FALSE);
}


// Passes no callback, so it returns only when the combine has ended.
DiskLibError
DiskLib_CombineKeepContentId(DiskHandle *handle, uint32 first, uint32 count,
                             DiskLibCreateProgressFunc progress,
                             void *progressData)
{
   return Combine(handle, first, count, progress, progressData, NULL, NULL,
                  TRUE);
}
