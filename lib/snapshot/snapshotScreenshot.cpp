/* snapshotScreenshot.cpp --
 *    The screenshot the VM process saved in a snapshot's or the suspended
 *    state's checkpoint, handed out as it is stored.
 */
#include <stdlib.h>

#include "dumper.h"
#include "log.h"
#include "snapshotCheckpoint.h"
#include "snapshotInt.h"

// The group and item names under which the image is looked up. They have to match the names in the
// checkpoint, or the read below ends in SSTERR_DUMPER.
#define SNAPSHOT_SCREENSHOT_GROUP "MKSVMX"
#define SNAPSHOT_SCREENSHOT_ITEM  "imageData"

// Opens the checkpoint, enters the group and reads the image as one block. On success the caller
// owns *data and releases it with free(). On failure *data is NULL and *size is 0.
SnapshotError
SnapshotReadScreenshot(const char *path, uint8 **data, uint64 *size)
{
   CryptoKey *key = NULL;

   *data = NULL;
   *size = 0;
   if (!SnapshotGetCheckpointKey(&key)) {
      return Snapshot_MakeError(SSTERR_DUMPER, 0);
   }
   Dumper *d = Dumper_Alloc();
   Bool ok = Dumper_IsSuccess(Dumper_BeginRestore(d, path, FALSE, TRUE, key));
   // Kept apart from ok, which later steps may clear: a restore that was begun has to be ended
   // even when the group or the item could not be read.
   Bool opened = ok;
   if (ok) {
      ok = Dumper_BeginRestoreGroup(d, SNAPSHOT_SCREENSHOT_GROUP);
   }
   if (ok) {
      uint8 *image = NULL;
      uint64 length = 0;
      ok = SnapshotDumpBlockItem(d, FALSE, SNAPSHOT_SCREENSHOT_ITEM, &image,
                                 &length, 0);
      Dumper_EndRestoreGroup(d, SNAPSHOT_SCREENSHOT_GROUP);
      // The buffer reaches the caller only after a complete read. A failed read may have left an
      // allocation in image, so that is freed here.
      if (ok) {
         *data = image;
         *size = length;
      } else {
         free(image);
      }
   }
   // The restore is ended whenever it was opened. If the end fails after a good read, the image
   // already handed over is taken back, so an error comes without data.
   if (opened && !Dumper_EndRestore(d, FALSE) && ok) {
      free(*data);
      *data = NULL;
      *size = 0;
      ok = FALSE;
   }
   Dumper_Free(d);
   return Snapshot_MakeError(ok ? SSTERR_SUCCESS : SSTERR_DUMPER, 0);
}


// Finds the snapshot's checkpoint through the VM's record and reads the image from it. The root is
// refused as NOTFOUND, since it stands for no snapshot. A node of type 0 gives success with *data
// NULL and *size 0, so callers must test the data as well as the error.
SnapshotError
Snapshot_GetSnapshotScreenshot(const char *cfgPath, int32 uid, uint8 **data,
                               uint64 *size)
{
   if (cfgPath == NULL || uid == 0 || data == NULL || size == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   *data = NULL;
   *size = 0;
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_SHARED, &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      SnapshotConfigNode *node = SnapshotConfigNodeFind(info->root, uid);
      // Starts as NULL because the free() below also runs on the branches that look up no file.
      char *checkpoint = NULL;
      if (node == NULL || node == info->root) {
         err = Snapshot_MakeError(SSTERR_NOTFOUND, 0);
      } else if (node->type == 0) {
         /* A powered-off snapshot has no screen. */
      } else if (!SnapshotFindFile(info, node->filename, &checkpoint)) {
         err = Snapshot_MakeError(SSTERR_NOTFOUND, 0);
      } else {
         err = SnapshotReadScreenshot(checkpoint, data, size);
      }
      free(checkpoint);
   }
   SnapshotConfigInfoFree(info);
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:GetSnapshotScreenshot failed %d\n", err.type);
   }
   return err;
}


// Like the call for a snapshot, but the path is vmState from the record, used without a file
// search. A VM with no suspended state gives success with no data.
SnapshotError
Snapshot_GetSuspendedScreenshot(const char *cfgPath, uint8 **data, uint64 *size)
{
   if (cfgPath == NULL || data == NULL || size == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   *data = NULL;
   *size = 0;
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_SHARED, &info);
   if (SNAPSHOT_SUCCEEDED(err) && info->vmState != NULL) {
      err = SnapshotReadScreenshot(info->vmState, data, size);
   }
   SnapshotConfigInfoFree(info);
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:GetSuspendedScreenshot failed %d\n", err.type);
   }
   return err;
}
