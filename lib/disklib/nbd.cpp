/* nbd.cpp --
 *    The network block device extent, which forwards to an NBD client,
 *    the client of this host (which has none), and the path test.
 */
#include <stdlib.h>
#include <string.h>

#include "descriptor.h"
#include "diskLibInt.h"
#include "nbd.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// Serves an extent by passing its reads and writes to the NbdClient functions, reached by the
// library through the table diskExtentNbdOps. NbdOpen connects first and then keeps the
// connection, the description and a copy of the path in an NbdExtent, which the later calls cast
// back from the DiskExtent and NbdClose frees. Client codes are turned into disk-library errors on
// the way out. The NbdClient functions defined here answer NBD_ERR_NOT_IMPLEMENTED, so with them
// an open ends at the connect and no extent is made.
struct NbdExtent {
   DiskExtent ext;
   NbdConnection *connection;
   NbdDescription desc;
   char *path;
};


/* A client result as a disk-library error. */
DiskLibError
FromClient(uint32 code, DiskLibError diskErr)
{
   if (code == NBD_ERR_SUCCESS) {
      return DISKLIBERR_SUCCESS;
   }
   // The cause is then in the separate error the client filled in, so that one is passed on
   // unwrapped.
   if (code == NBD_ERR_DISKLIB) {
      return diskErr;
   }
   // The client's code stays readable as the detail of a DISKLIBERR_NBD error.
   return DiskLib_MakeError(DISKLIBERR_NBD, code);
}


// The connect comes before the allocation, so a failure returns with *extent NULL and nothing to
// free.
DiskLibError
NbdOpen(uint32 flags, uint32, const char *rest, const char *, uint32 privSize,
        uint64 firstSector, uint64 length, DiskDataKey *key,
        DiskExtent **extent)
{
   NbdConnection *connection = NULL;
   NbdDescription desc;
   uint32 diskErr = DISKLIBERR_SUCCESS;

   *extent = NULL;
   /* Always the whole disk. */
   if (firstSector != 0 || length != 0 || key != NULL) {
      NOT_IMPLEMENTED();
   }
   // Fields the client leaves alone then read as 0 in the information calls.
   memset(&desc, 0, sizeof desc);
   uint32 code = NbdClient_Connect(rest, 0, flags, &connection, &desc,
                                   &diskErr);
   if (code != NBD_ERR_SUCCESS) {
      return FromClient(code, diskErr);
   }
   // ext is the first member, so the DiskExtent pointer handed out has the same address as n; the
   // casts in the other methods rely on it.
   NbdExtent *n =
      (NbdExtent *)DiskExtent_Alloc(&diskExtentNbdOps, sizeof *n, privSize);
   n->connection = connection;
   n->desc = desc;
   // The extent needs its own copy, since NbdSetInfo may replace it and NbdClose frees it.
   n->path = Util_StrdupOrPanic(-1, rest, __FILE__, __LINE__);
   *extent = &n->ext;
   return DISKLIBERR_SUCCESS;
}


DiskLibError
NbdClose(DiskExtent *extent)
{
   NbdExtent *n = (NbdExtent *)extent;
   uint32 diskErr = DISKLIBERR_SUCCESS;
   // A failed disconnect is reported, but the extent is freed all the same and must not be used or
   // closed again.
   uint32 code = NbdClient_Disconnect(n->connection, &diskErr);

   free(n->path);
   free(n);
   return FromClient(code, diskErr);
}


// The outcome of the transfer goes into the completion record; the return value is
// DISKLIBERR_ASYNC even when the transfer failed.
DiskLibError
NbdRWv(DiskExtent *extent, DiskLink *, IOVector *iov, DiskLibIOCompletion *rec)
{
   NbdExtent *n = (NbdExtent *)extent;
   uint32 diskErr = DISKLIBERR_SUCCESS;
   uint32 code = iov->read
      ? NbdClient_Read(n->connection, iov->startSector, iov->entries,
                       iov->numEntries, rec, &diskErr)
      : NbdClient_Write(n->connection, iov->startSector, iov->entries,
                        iov->numEntries, rec, &diskErr);
   DiskLibError result;
   // Narrower than FromClient: only an I/O manager error passes unchanged. A disk-library error of
   // another kind becomes DISKLIBERR_NBD with the code NBD_ERR_DISKLIB.
   if (code == NBD_ERR_DISKLIB && DISKLIB_ERROR_KIND(diskErr) == DISKLIBERR_IOMGR) {
      result = diskErr;
   } else if (code == NBD_ERR_SUCCESS) {
      result = DISKLIBERR_SUCCESS;
   } else {
      result = DiskLib_MakeError(DISKLIBERR_NBD, code);
   }
   IOCompletion_Finish(rec, iov->numBytes, result);
   return DISKLIBERR_ASYNC;
}


DiskLibError
NbdGetInfo(DiskExtent *extent, ExtentInfo **info)
{
   NbdExtent *n = (NbdExtent *)extent;
   *info = ExtentInfo_New(n->path, (uint64)(int64)n->desc.capacity,
                          n->desc.byteSize, DISKEXT_NBD);
   return DISKLIBERR_SUCCESS;
}


DiskLibError
NbdSetInfo(DiskExtent *extent, const ExtentInfo *info)
{
   DiskExtent_TakeFileName(&((NbdExtent *)extent)->path, info);
   return DISKLIBERR_SUCCESS;
}


DiskLibError
NbdGetLegacyInfo(DiskExtent *extent, LegacyDiskInfo **out)
{
   NbdExtent *n = (NbdExtent *)extent;
   LegacyDiskInfo *info = (LegacyDiskInfo *)calloc(1, sizeof *info);
   if (info == NULL) {
      PANIC_MEM_FAILURE();
   }
   // calloc left hasParent and memberIndex at 0, so the device reads as the single member of a
   // disk without a parent.
   info->memberCount = 1;
   info->totalCapacity = info->memberCapacity =
      (uint64)(int64)n->desc.diskCapacity;
   // These four are the same for every device; only capacity and geometry come from the
   // description. Adapter type 2 is the number the sparse extent gives for "scsi".
   info->cid = 1;
   info->toolsVersion = 1;
   info->virtualHWVersion = 4;
   info->adapterType = 2;
   info->cylinders = n->desc.cylinders;
   info->heads = n->desc.heads;
   info->sectors = n->desc.sectors;
   *out = info;
   return DISKLIBERR_SUCCESS;
}


/* The client completes nothing later. */
Bool
NbdPoll(DiskExtent *)
{
   return FALSE;
}

} // namespace


// Entries are matched to slots by position, so one left out or moved shifts those after it.
const DiskExtentOps diskExtentNbdOps = {
   "nbd",
   NbdOpen,
   NbdClose,
   DiskExtent_RouteWhole,
   NbdRWv,
   DiskExtentDefault_ValidateCreate,
   DiskExtentDefault_PlanCreate,
   DiskExtentDefault_Create,
   DiskExtentDefault_CreateString,
   DiskExtentDefault_DescriptorString,
   DiskExtentDefault_SparseQuery,
   NbdGetInfo,
   NbdSetInfo,
   DiskExtentDefault_GetFragmentation,
   DiskExtentDefault_Defragment,
   DiskExtentDefault_Shrink,
   DiskExtentDefault_ShrinkableSectors,
   DiskExtentDefault_Check,
   DiskExtentDefault_Repair,
   DiskExtentDefault_FreeCheck,
   NbdGetLegacyInfo,
   DiskExtentDefault_SetLegacyInfo,
   NbdPoll,
   DiskExtentDefault_SetIOMode,
   DiskExtentDefault_FlushPeriodic,
   DiskExtentDefault_SpaceUsed,
};


// Looks for a colon after the first '@': "a@b:1" passes, while "a:1@b" and "a@b" do not. path must
// not be NULL.
Bool
NbdPathIs(const char *path)
{
   const char *at = strchr(path, '@');
   return at != NULL && strchr(at + 1, ':') != NULL;
}


// Clears *connection so that the caller holds no stale pointer; the description and the disk error
// stay as the caller set them.
uint32
NbdClient_Connect(const char *, uint32, uint32, NbdConnection **connection,
                  NbdDescription *, uint32 *)
{
   if (connection != NULL) {
      *connection = NULL;
   }
   return NBD_ERR_NOT_IMPLEMENTED;
}


uint32
NbdClient_Disconnect(NbdConnection *, uint32 *)
{
   return NBD_ERR_NOT_IMPLEMENTED;
}


uint32
NbdClient_Read(NbdConnection *, uint64, struct iovec *, uint32, void *,
               uint32 *)
{
   return NBD_ERR_NOT_IMPLEMENTED;
}


uint32
NbdClient_Write(NbdConnection *, uint64, struct iovec *, uint32, void *,
                uint32 *)
{
   return NBD_ERR_NOT_IMPLEMENTED;
}
