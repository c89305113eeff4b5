/* diskLibAttach.cpp --
 *    Attaching a separately opened parent below a child: the parent's
 *    handle goes away and its links join the child's chain; a refused
 *    attach leaves both handles, with their caches, as they were.
 */
#include "dataCache.h"
#include "diskLibCreate.h"
#include "diskLibInt.h"
#include "log.h"


DiskLibError
DiskLib_Attach(DiskHandle *parent, DiskHandle *child)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLib_IsValidHandle(parent) || !DiskLib_IsValidHandle(child) ||
       parent == child) {
      Log(LGPFX "Failed to attach %p to %p: %s.\n", (void *)child,
          (void *)parent, "One of the handles passed in is invalid");
      return DISKLIBERR_INVAL;
   }

   DataCacheParams parentCache, childCache;
   Bool parentHadCache = DataCache_GetParams(parent, &parentCache);
   Bool childHadCache = DataCache_GetParams(child, &childCache);
   DataCache_Destroy(parent);
   DataCache_Destroy(child);
   DiskLibHandleStopRequests(parent);
   DiskLibHandleStopRequests(child);
   DiskLibHandleUnlist(parent);

   DiskLibError err = diskChainOps.attach(DiskLibHandleChain(parent),
                                          DiskLibHandleChain(child));
   if (DISKLIB_SUCCEEDED(err)) {
      /* parent is gone with its chain. */
      DiskLibHandleStartRequests(child);
      if (childHadCache || parentHadCache) {
         (void)DataCache_Create(child, childHadCache ? &childCache
                                                    : &parentCache);
      }
      return DISKLIBERR_SUCCESS;
   }

   DiskLibHandleRelist(parent);
   DiskLibHandleStartRequests(parent);
   DiskLibHandleStartRequests(child);
   if (parentHadCache) {
      (void)DataCache_Create(parent, &parentCache);
   }
   if (childHadCache) {
      (void)DataCache_Create(child, &childCache);
   }
   Log(LGPFX "Failed to attach %p to %p: %s.\n", (void *)child,
       (void *)parent, "Chain->attach failed");
   return err;
}
