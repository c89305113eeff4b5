/* diskLibUpkeep.cpp --
 *    Upkeep of an open disk: fragmentation, defragment and shrink in the
 *    big-job I/O mode, and the per-thread directory whole-disk rewrites
 *    put their copies in when the disk's own file system is full.
 */
#include <stdlib.h>

#include <string>

#include "chain.h"
#include "diskLibInt.h"
#include "log.h"
#include "vm_assert.h"

namespace {

thread_local std::string threadTmpDirectory;
thread_local bool threadTmpDirectorySet;

struct Wait {
   bool done;
   DiskLibError result;
};


void
WaitDone(void *data, DiskLibError result)
{
   Wait *w = (Wait *)data;
   w->done = true;
   w->result = result;
}


/* Between a chain operation and its caller: the handle goes back to I/O
 * mode 0 first, and the operation's failure wins over the switch's. */
struct ModeWrapper {
   DiskHandle *handle;
   DiskLibCompletionCB cb;
   void *cbData;
};


void
ModeWrapperDone(void *data, DiskLibError result)
{
   ModeWrapper *w = (ModeWrapper *)data;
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


ModeWrapper *
NewWrapper(DiskHandle *handle, DiskLibCompletionCB cb, void *cbData)
{
   ModeWrapper *w = (ModeWrapper *)malloc(sizeof *w);
   if (w == NULL) {
      PANIC_MEM_FAILURE();
   }
   *w = {handle, cb, cbData};
   return w;
}


/* The chain refused at once: the wrapper never runs. */
DiskLibError
Refused(ModeWrapper *w, DiskLibError err)
{
   DiskLib_SetIOMode(w->handle, 0);
   free(w);
   return err;
}


DiskLibError
WaitFor(DiskHandle *handle, Wait *w)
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
   Wait w = {false, DISKLIBERR_SUCCESS};
   ModeWrapper *wrapper = NewWrapper(handle, WaitDone, &w);
   err = diskChainOps.defragment(chain, func, data, ModeWrapperDone, wrapper);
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
   Wait w = {false, DISKLIBERR_SUCCESS};
   ModeWrapper *wrapper = cb != NULL ? NewWrapper(handle, cb, cbData)
                                     : NewWrapper(handle, WaitDone, &w);
   err = diskChainOps.shrink(chain, func, data, ModeWrapperDone, wrapper,
                             option);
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
