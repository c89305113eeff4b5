/* diskLibUpkeep.cpp --
 *    Upkeep of an open disk: fragmentation, defragment and shrink in the
 *    big-job I/O mode, and the per-thread directory whole-disk rewrites
 *    put their copies in when the disk's own file system is full.
 */
#include <stdlib.h>

#include <string>

#include "diskLibMove.h"
#include "log.h"
#include "vm_assert.h"

namespace {

thread_local std::string threadTmpDirectory;
thread_local bool threadTmpDirectorySet;

/* The chain refused at once: the wrapper never runs. */
DiskLibError
Refused(DiskLibModeWrapper *w, DiskLibError err)
{
   DiskLib_SetIOMode(w->handle, 0);
   free(w);
   return err;
}


DiskLibError
WaitFor(DiskHandle *handle, DiskLibSyncWait *w)
{
   if (!w->done) {
      DiskLib_Wait(handle);
   }
   return w->done ? w->result : (DiskLibError)DISKLIBERR_NOIO;
}


/* The start of a long operation: the library and the handle must be
 * there, and the handle goes to the big-job I/O mode. */
DiskLibError
StartBigJob(DiskHandle *handle)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLib_IsValidHandle(handle)) {
      return DISKLIBERR_INVAL;
   }
   return DiskLib_SetIOMode(handle, 1);
}

} // namespace


void
DiskLib_SetThreadTmpDirectory(const char *dir)
{
   threadTmpDirectorySet = dir != NULL;
   threadTmpDirectory = dir != NULL ? dir : "";
}


const char *
DiskLibTemporaryDirectory(void)
{
   if (threadTmpDirectorySet) {
      return threadTmpDirectory.c_str();
   }
   const char *dir = DiskLib_GetOptions()->tmpDirectory;
   return dir != NULL ? dir : "";
}


DiskLibError
DiskLib_GetFragmentation(DiskHandle *handle, uint32 *percent)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLib_IsValidHandle(handle) || percent == NULL) {
      return DISKLIBERR_INVAL;
   }
   return diskChainOps.getFragmentation(DiskLibHandleChain(handle), percent);
}


DiskLibError
DiskLib_Defragment(DiskHandle *handle, DiskLibProgressFunc func, void *data)
{
   DiskLibError err = StartBigJob(handle);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   DiskChain *chain = DiskLibHandleChain(handle);
   Log(LGPFX "Defragment chain %p.\n", (void *)chain);
   DiskLibSyncWait w;
   DiskLibSyncWait_Init(&w);
   DiskLibModeWrapper *wrapper = DiskLibModeWrapper_New(handle,
                                                        DiskLibSyncWait_Done, &w);
   err = diskChainOps.defragment(chain, func, data, DiskLibModeWrapper_Done,
                                 wrapper);
   if (err != DISKLIBERR_ASYNC) {
      return Refused(wrapper, err);
   }
   return WaitFor(handle, &w);
}


DiskLibError
DiskLib_Shrink(DiskHandle *handle, DiskLibProgressFunc func, void *data,
               DiskLibCompletionCB cb, void *cbData, uint32 option)
{
   DiskLibError err = StartBigJob(handle);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   DiskChain *chain = DiskLibHandleChain(handle);
   Log(LGPFX "Shrink (%s) chain %p.\n",
       cb != NULL ? "Asynchronous" : "Synchronous", (void *)chain);
   DiskLib_SetIOMode(handle, 3);
   DiskLibSyncWait w;
   DiskLibSyncWait_Init(&w);
   DiskLibModeWrapper *wrapper =
      cb != NULL ? DiskLibModeWrapper_New(handle, cb, cbData)
                 : DiskLibModeWrapper_New(handle, DiskLibSyncWait_Done, &w);
   err = diskChainOps.shrink(chain, func, data, DiskLibModeWrapper_Done,
                             wrapper, option);
   if (err != DISKLIBERR_ASYNC) {
      return Refused(wrapper, err);
   }
   /* Completions may have run already; mode 2 only clears a flag. */
   if (DiskLib_IsValidHandle(handle)) {
      DiskLib_SetIOMode(handle, 2);
   }
   if (cb != NULL) {
      return err;
   }
   return WaitFor(handle, &w);
}
