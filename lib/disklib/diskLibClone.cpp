/* diskLibClone.cpp --
 *    Cloning a whole disk into a new one: the destination is made, given
 *    the source's disk database and what the source holds, and at the end
 *    the source's content id; the progress of the create and of the copy
 *    is reported as one run. Also the space a clone needs.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "chain.h"
#include "create.h"
#include "diskLibMove.h"
#include "file.h"
#include "log.h"
#include "replaceFile.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// Runs a clone as a fixed sequence: check the source, create and open the destination, copy the
// content, stamp the content id, close, and on failure delete what was made.
// CloneToCapacityUnsynced drives it, and one CloneProgress record passes through both create and
// copy so that their reports share a scale. The content moves through the chain's own clone, or
// sector by sector when either side is of a cluster file system type. FinishCopy closes the
// destination, so a handle that is still valid after the copy step means the copy was refused
// before it began. The space estimate at the end stands apart and only reads the source's chain.
const uint32 kRootParentCid = 0xFFFFFFFF;

/* Create and copy reported as one run of twice the create's total. */
struct CloneProgress {
   DiskLibCreateProgressFunc func;
   void *data;
   // TRUE only while DiskLib_Create runs; it selects which half of the scale a report falls in.
   Bool createPhase;
   // Stays FALSE when the create reported nothing or a total of 0; the copy is then reported on
   // its own scale.
   Bool twoPhase;
   uint64 createTotal;
};


// Maps either phase onto one scale. With a create total of 100, a create report of 50 becomes 50
// of 200; a later copy report of 300 of 600 maps to 300 * 100 / 600 = 50 and is reported as 150 of
// 200.
Bool
CloneProgressReport(void *data, uint64 done, uint64 total)
{
   CloneProgress *p = (CloneProgress *)data;

   if (p->func == NULL) {
      return TRUE;
   }
   if (p->createPhase) {
      p->createTotal = total;
      p->twoPhase = total > 0;
      return p->func(p->data, done, 2 * total);
   }
   if (!p->twoPhase || total == 0) {
      return p->func(p->data, done, total);
   }
   // The product is taken in 128 bits because done times createTotal can exceed 64 bits on large
   // disks; the quotient is at most createTotal as long as done does not pass total.
   uint64 mapped = (uint64)((unsigned __int128)done * p->createTotal / total);
   return p->func(p->data, p->createTotal + mapped, 2 * p->createTotal);
}


/* The file a create of p makes and opens. */
const char *
DestinationName(const DiskLibCreateParam *p)
{
   // An explicit name wins; only a custom request may fall back to its first extent's file. NULL
   // tells MakeDestination to refuse the request before anything is created.
   if (p->fileName != NULL) {
      return p->fileName;
   }
   return p->createType == DISK_CREATE_CUSTOM && p->numExtents > 0 &&
                p->extents != NULL
             ? p->extents[0].backingFile
             : NULL;
}


/* Every entry of the source's database into the destination. */
DiskLibError
CopyDatabase(DiskHandle *source, DiskHandle *dest)
{
   DiskLibEntries entries;
   DiskLibError err = DiskLibReadEntries(source, &entries);
   for (size_t i = 0; DISKLIB_SUCCEEDED(err) && i < entries.size(); i++) {
      err = DiskLib_DBSet(dest, entries[i].first.c_str(),
                          entries[i].second.c_str());
   }
   return err;
}


/* The copy of a cluster-file-system disk: every sector, in chunks. */
DiskLibError
CopySectors(DiskHandle *source, DiskHandle *dest, uint64 capacity,
            CloneProgress *progress)
{
   // Counted in sectors, 128 when the option is not set.
   uint64 chunk = DiskLib_GetOptions()->copyChunkSize > 0
                     ? DiskLib_GetOptions()->copyChunkSize : 128;
   void *buf = NULL;
   if (posix_memalign(&buf, 4096, chunk * DISKLIB_SECTOR_SIZE) != 0) {
      PANIC_MEM_FAILURE();
   }
   DiskLibError err = DISKLIBERR_SUCCESS;
   for (uint64 s = 0; s < capacity; s += chunk) {
      // The last chunk is cut to what remains: a capacity of 300 with chunks of 128 is copied as
      // 128, 128 and 44. The capacity is the source's, so sectors beyond it in a larger
      // destination are not written.
      uint64 n = capacity - s < chunk ? capacity - s : chunk;
      // No completion is passed to the read or the write; the loop relies on each having finished
      // on return, since one buffer serves both.
      err = DiskLib_Read(source, s, n, buf, NULL, NULL);
      if (DISKLIB_FAILED(err)) {
         Log(LGPFX "Read error: %s (%d).\n", DiskLib_ErrorText(err), (int)err);
         break;
      }
      err = DiskLib_Write(dest, s, n, buf, NULL, NULL);
      if (DISKLIB_FAILED(err)) {
         Log(LGPFX "Write error: %s (%d).\n", DiskLib_ErrorText(err),
             (int)err);
         break;
      }
      CloneProgressReport(progress, s + n, capacity);
   }
   free(buf);
   return err;
}


/* After the copy: mode 0, the content id on success, closed. */
DiskLibError
FinishCopy(DiskHandle *dest, DiskLibError result, uint32 contentId)
{
   // The mode is reset whether or not the copy worked, but a copy error takes precedence over an
   // error from the reset.
   DiskLibError err = DiskLib_SetIOMode(dest, 0);
   if (DISKLIB_FAILED(result)) {
      err = result;
   }
   if (DISKLIB_SUCCEEDED(err)) {
      DiskLibInfo *info = NULL;
      err = DiskLib_GetInfo(dest, &info);
      if (DISKLIB_SUCCEEDED(err)) {
         // Stamped after all the data is written and only on success, so a partial copy never
         // carries the source's content id. The info is read and handed back with just this field
         // changed.
         info->CID = contentId;
         err = DiskLib_SetInfo(dest, info);
         DiskLib_FreeInfo(info);
      }
   }
   // The destination is closed on every path, so the caller must not use the handle again. A close
   // error is returned only if nothing failed earlier.
   DiskLibError closeErr = DiskLib_Close(dest);
   return DISKLIB_SUCCEEDED(err) ? closeErr : err;
}


/* The clone up to the copy; *dest is the open destination or NULL. */
DiskLibError
MakeDestination(DiskHandle *source, const DiskLibCreateParam *param,
                Bool keepCapacity, CloneProgress *progress,
                const DiskLibInfo *info, DiskHandle **dest, Bool *made)
{
   // A local copy takes the adapter and capacity overrides, leaving the caller's request as it
   // was. Neither override affects the file names, so RemoveDestination can work from the original
   // request.
   DiskLibCreateParam p = *param;
   *dest = NULL;
   *made = FALSE;

   char *adapter = NULL;
   // The source's adapter type replaces the requested one only if its name is recognized; 0 means
   // unknown, and the request's own value then stands.
   if (DISKLIB_SUCCEEDED(DiskLib_DBGet(source, "adapterType", &adapter)) &&
       adapter != NULL && DiskLib_AdapterTypeFromName(adapter) != 0) {
      p.adapterType = DiskLib_AdapterTypeFromName(adapter);
   }
   free(adapter);

   switch (p.createType) {
   case DISK_CREATE_CUSTOM: {
      uint64 sum = 0;
      for (uint32 i = 0; p.extents != NULL && i < p.numExtents; i++) {
         sum += p.extents[i].length;
      }
      // A differing sum is only logged here. A larger destination is allowed, and a smaller one is
      // refused by the capacity check after the open.
      if (sum != info->capacity) {
         Log(LGPFX "The total capacity of your disk is different than the "
             "source.\n");
      }
      break;
   }
   case DISK_CREATE_MONOLITHIC_SPARSE:
   case DISK_CREATE_MONOLITHIC_FLAT:
   case DISK_CREATE_LEGACY_SPARSE:
   case DISK_CREATE_2GB_SPARSE:
   case DISK_CREATE_2GB_FLAT:
   case DISK_CREATE_DORREK:
   case DISK_CREATE_DORREK_SPARSE:
      // With keepCapacity the request's own size stands. If it is below the source's, the clone
      // fails only once the destination exists, and the caller then deletes it.
      if (!keepCapacity) {
         p.capacity = info->capacity;
      }
      break;
   default:
      Log(LGPFX "A disk of create type %d cannot be a clone.\n",
          (int)p.createType);
      return DISKLIBERR_INVAL;
   }

   const char *name = DestinationName(&p);
   if (name == NULL) {
      Log(LGPFX "Invalid create param\n");
      return DISKLIBERR_INVAL;
   }
   /* A file that was there before is never the clone's to delete. */
   Bool existed = File_Exists(name);
   // Set around the create alone and cleared before its result is looked at, so that whatever is
   // reported later counts as copy progress.
   progress->createPhase = TRUE;
   DiskLibError err = DiskLib_Create(&p, CloneProgressReport, progress);
   progress->createPhase = FALSE;
   if (DISKLIB_FAILED(err)) {
      *made = !existed && File_Exists(name);
      return err;
   }
   *made = TRUE;

   // Only the lowest bit of the option decides on buffered access.
   uint32 flags = (DiskLib_GetOptions()->bufferedMigrate & 1) != 0
                     ? DISKLIB_FLAG_BUFFERED : 0;
   // An encrypted destination has to be opened with the same keys the create was given.
   const KeySafeUserRing *ring = p.encryption != NULL ? p.encryption->userRing
                                                      : NULL;
   err = DiskLib_Open(name, flags, ring, dest);
   if (DISKLIB_FAILED(err)) {
      *dest = NULL;
      return err;
   }
   DiskLibInfo *destInfo = NULL;
   err = DiskLib_GetInfo(*dest, &destInfo);
   if (DISKLIB_SUCCEEDED(err)) {
      if (destInfo->capacity < info->capacity) {
         Log(LGPFX "The destination disk isn't large enough: %" PRId64 " < %"
             PRId64 "\n", (int64)destInfo->capacity, (int64)info->capacity);
         err = DISKLIBERR_RAWTOOSMALL;
      }
      DiskLib_FreeInfo(destInfo);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      // From here until FinishCopy resets it, the destination runs in mode 1. If this or the
      // database copy fails, the handle stays open and the caller closes it.
      err = DiskLib_SetIOMode(*dest, 1);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      err = CopyDatabase(source, *dest);
   }
   return err;
}

/* Deletes a clone that failed after its create. The files a custom
 * request had made go too: no one else has them. */
void
RemoveDestination(const DiskLibCreateParam *p)
{
   const char *name = DestinationName(p);
   // Needs the destination closed first, which CloneToCapacityUnsynced takes care of. A failure is
   // only logged, so the error that ended the clone is the one the caller sees.
   DiskLibError err = DiskLib_Unlink(
      name, p->encryption != NULL ? p->encryption->userRing : NULL);
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Failed to delete the clone '%s': %s (%d).\n", name,
          DiskLib_ErrorText(err), (int)err);
   }
   for (uint32 i = 0; p->createType == DISK_CREATE_CUSTOM && p->extents != NULL &&
                      i < p->numExtents; i++) {
      const DiskLibExtentCreateParam *x = &p->extents[i];
      struct stat st;
      // A sparse extent is always made by the create, a flat one only when its create flag is set.
      // A flat extent that was merely referred to existed before and is kept.
      Bool made = x->type == DISKEXT_SPARSE ||
                  (x->type == DISKEXT_FLAT && x->create);
      // lstat does not follow links, so a symbolic link or a device node under that name is left
      // alone, and a file already gone is skipped.
      if (made && lstat(x->backingFile, &st) == 0 && S_ISREG(st.st_mode)) {
         File_Unlink(x->backingFile);
      }
   }
}

} // namespace


namespace {

DiskLibError
CloneToOpenDiskUnsynced(DiskHandle *source, DiskHandle *dest,
                        DiskLibCreateProgressFunc progress, void *progressData,
                        uint32 contentId)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLib_IsValidHandle(source) || !DiskLib_IsValidHandle(dest) ||
       source == dest) {
      Log(LGPFX "Invalid handle\n");
      return DISKLIBERR_INVAL;
   }
   DiskLibSyncWait wait;
   DiskLibSyncWait_Init(&wait);
   // The clone is started asynchronously and its outcome lands in wait, which must stay on this
   // stack frame until the completion has run.
   DiskLibError err = diskChainOps.clone(DiskLibHandleChain(source),
                                         DiskLibHandleChain(dest), progress,
                                         progressData, DiskLibSyncWait_Done,
                                         &wait);
   // No completion is coming, so the result is returned as it is. The destination is still open
   // and remains the caller's to close.
   if (!DISKLIB_IS_ASYNC(err) && !wait.done) {
      return err;
   }
   // The copy can have requests pending on either disk, so both are waited on until the completion
   // is recorded.
   while (!wait.done) {
      DiskLib_Wait(source);
      DiskLib_Wait(dest);
   }
   return FinishCopy(dest, wait.result, contentId);
}

} // namespace


DiskLibError
DiskLib_CloneToOpenDisk(DiskHandle *source, DiskHandle *dest,
                        DiskLibCreateProgressFunc progress, void *progressData,
                        uint32 contentId)
{
   DiskLibSyncBegin();
   // The work is done while the argument is evaluated, hence between begin and finish. The pair
   // nests when DiskLib_CloneToCapacity comes through here.
   return DiskLibSyncFinish(CloneToOpenDiskUnsynced(source, dest, progress,
                                                    progressData, contentId));
}


namespace {

DiskLibError
CloneToCapacityUnsynced(DiskHandle *source, const DiskLibCreateParam *param,
                        DiskLibCreateProgressFunc progress, void *progressData,
                        Bool keepCapacity)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLib_IsValidHandle(source) || param == NULL) {
      Log(LGPFX "Invalid handle\n");
      return DISKLIBERR_INVAL;
   }
   if (param->createType < DISK_CREATE_CUSTOM ||
       param->createType > DISK_CREATE_DORREK_LEGACY) {
      Log(LGPFX "Invalid type (%d)\n", (int)param->createType);
      return DISKLIBERR_INVAL;
   }

   DiskLibInfo *info = NULL;
   DiskHandle *dest = NULL;
   Bool made = FALSE;
   DiskLibError err = DiskLib_GetInfo(source, &info);
   // A parent id other than the root value means that a parent lies below the open links; content
   // held there could not be read.
   if (DISKLIB_SUCCEEDED(err) && info->parentCID != kRootParentCid) {
      Log(LGPFX "Cannot clone a disk whose parents are not open.\n");
      err = DISKLIBERR_PARTIALCHAIN;
   }
   CloneProgress cp = {progress, progressData, FALSE, FALSE, 0};
   if (DISKLIB_SUCCEEDED(err)) {
      err = MakeDestination(source, param, keepCapacity, &cp, info, &dest,
                            &made);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      if (DiskLibCreateType_Has(info->createType, DISKLIB_CT_CLUSTER_FS) ||
          DiskLibCreateType_Has(param->createType, DISKLIB_CT_CLUSTER_FS)) {
         err = FinishCopy(dest, CopySectors(source, dest, info->capacity, &cp),
                          info->CID);
      } else {
         err = DiskLib_CloneToOpenDisk(source, dest, CloneProgressReport, &cp,
                                       info->CID);
      }
      // FinishCopy has closed the handle in most cases; one that is still valid was refused early
      // and is closed below, before any file is deleted.
      if (!DiskLib_IsValidHandle(dest)) {
         dest = NULL;
      }
   }
   if (dest != NULL) {
      DiskLib_Close(dest);
   }
   if (DISKLIB_FAILED(err)) {
      // Set only once the create has left a file of its own, so a request refused earlier deletes
      // nothing.
      if (made) {
         RemoveDestination(param);
      }
      Log(LGPFX "Failed to clone : %s (%d).\n", DiskLib_ErrorText(err),
          (int)err);
   }
   DiskLib_FreeInfo(info);
   return err;
}

} // namespace


DiskLibError
DiskLib_CloneToCapacity(DiskHandle *source, const DiskLibCreateParam *param,
                        DiskLibCreateProgressFunc progress, void *progressData,
                        Bool keepCapacity)
{
   DiskLibSyncBegin();
   return DiskLibSyncFinish(CloneToCapacityUnsynced(source, param, progress,
                                                    progressData,
                                                    keepCapacity));
}


DiskLibError
DiskLib_Clone(DiskHandle *source, const DiskLibCreateParam *param,
              DiskLibCreateProgressFunc progress, void *progressData)
{
   return DiskLib_CloneToCapacity(source, param, progress, progressData, FALSE);
}


// The estimate follows the type of the source's base link, not that of a planned destination. A
// dorrekSparse base gives 0 bytes with success, another base without hosted sparse grains gives
// the full capacity.
DiskLibError
DiskLib_GetSpaceNeededForClone(DiskHandle *source, uint64 *bytes)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLib_IsValidHandle(source) || bytes == NULL) {
      return DISKLIBERR_INVAL;
   }
   DiskChain *chain = DiskLibHandleChain(source);
   DiskChainInfo *ci = NULL;
   DiskLibError err = diskChainOps.getInfo(chain, &ci);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   // Links run from the top at 0 down to the base at the end; the capacity is the top link's,
   // since that is the size the disk shows.
   const DiskLinkInfo *base = ci->links[ci->numLinks - 1];
   uint64 capacity = ci->links[0]->capacity;
   *bytes = 0;
   if (base->createType == DISK_CREATE_DORREK_SPARSE) {
      Log(LGPFX "Unexpected parent type dorrekSparse found when cloning.\n");
   } else if (!DiskLibCreateType_Has(base->createType,
                                     DISKLIB_CT_HOSTED_SPARSE)) {
      *bytes = capacity * DISKLIB_SECTOR_SIZE;
   } else {
      BitSet *set = NULL;
      uint64 overhead = 0;
      // Links may have different grain sizes. Counting in the smallest one lets a single bit set
      // cover them all, so a grain held by several links counts once. For 10 grains of 128
      // sectors, an overhead of 50 and a margin of 2048, the need is 3378 sectors.
      uint32 g = DiskLibSmallestGrain(ci, 0, ci->numLinks);
      err = DiskLibMarkGrains(chain, 0, ci->numLinks, g, capacity, &set,
                              &overhead);
      if (DISKLIB_SUCCEEDED(err)) {
         *bytes = (DiskLibCountGrains(set, NULL) * g + overhead +
                   DiskLib_GetOptions()->createSpaceSafetyMargin) *
                  DISKLIB_SECTOR_SIZE;
      }
      BitSet_Free(set);
   }
   diskChainOps.freeInfo(ci);
   return err;
}
