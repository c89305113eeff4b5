/* snapshotDefragment.cpp --
 *    Defragmenting the disk chain of one of a VM's current disks: the
 *    links whose fragmentation is above a threshold, the current disk
 *    first, with one progress run over all of them.
 */
#include <stdlib.h>
#include <strings.h>

#include <vector>

#include "log.h"
#include "snapshotInt.h"

namespace {

/* The current-state disk of that device, or NULL. */
const SnapshotConfigDisk *
CurrentDisk(const SnapshotConfigInfo *info, const char *device)
{
   const SnapshotConfigNode *current = info->currentState;
   for (int32 i = 0; current != NULL && i < current->numDisks; i++) {
      const SnapshotConfigDisk *disk = &current->disks[i];
      if (disk->node != NULL && disk->fileName != NULL &&
          strcasecmp(disk->node, device) == 0) {
         return disk;
      }
   }
   return NULL;
}

/* The disks of the chain from node up whose fragmentation is above the
 * threshold, open; the others are closed again. */
SnapshotError
ListFragmented(SnapshotDiskNode *node, uint32 threshold,
               std::vector<DiskHandle *> *work)
{
   for (; node != NULL; node = node->parent) {
      if (node->fileName == NULL) {
         continue;
      }
      DiskHandle *h = NULL;
      DiskLibError derr = DiskLib_Open(node->fileName, DISKLIB_FLAG_LOCK, NULL, &h);
      uint32 percent = 0;
      if (DISKLIB_SUCCEEDED(derr)) {
         derr = DiskLib_GetFragmentation(h, &percent);
      }
      if (DISKLIB_FAILED(derr)) {
         if (h != NULL) {
            DiskLib_Close(h);
         }
         return Snapshot_MakeError(SSTERR_DISKLIB, derr);
      }
      if (percent > threshold) {
         work->push_back(h);
      } else {
         DiskLib_Close(h);
      }
   }
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

} // namespace


SnapshotError
Snapshot_Defragment(const char *cfgPath, const char *device, uint32 threshold,
                    SnapshotProgressFunc progressFunc, void *progressData)
{
   if (cfgPath == NULL || device == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotDiskNode *tree = NULL;
   std::vector<DiskHandle *> work;

   SnapshotError err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_SHARED, &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      SnapshotDiskTreeOptions opts = {FALSE, TRUE, TRUE, FALSE, NULL};
      err = SnapshotDiskTreeBuild(info, &opts, &tree);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      const SnapshotConfigDisk *disk = CurrentDisk(info, device);
      SnapshotDiskNode *node =
         disk != NULL ? SnapshotDiskTreeFind(tree, disk->fileName) : NULL;
      err = node == NULL ? Snapshot_MakeError(SSTERR_NOTFOUND, 0)
                         : ListFragmented(node, threshold, &work);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      SnapshotProgressInfo progress = {progressFunc, progressData,
                                       (int32)work.size(), 0};
      /* The copies of this run go to the VM's working directory; other
       * threads keep their own setting. */
      DiskLib_SetThreadTmpDirectory(info->workingDir);
      for (size_t i = 0; i < work.size(); i++) {
         progress.index = (int32)i;
         DiskLibError derr =
            DiskLib_Defragment(work[i], progressFunc != NULL ? SnapshotProgress : NULL,
                               progressFunc != NULL ? &progress : NULL);
         if (DISKLIB_FAILED(derr)) {
            Warning("Defragment error: %s.\n", DiskLib_ErrorText(derr));
            err = Snapshot_MakeError(SSTERR_DISKLIB, derr);
            break;
         }
      }
      DiskLib_SetThreadTmpDirectory(NULL);
   }
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:Defragment failed %d\n", err.type);
   }
   for (DiskHandle *h : work) {
      DiskLib_Close(h);
   }
   SnapshotDiskTreeFree(tree);
   SnapshotConfigInfoFree(info);
   return err;
}
