/* snapshotMissing.cpp --
 *    Whether every file a VM's snapshots need is there: the
 *    configurations of the VMs it is a linked clone of, its disks and
 *    their parents, and its snapshots' checkpoints; and where a missing
 *    one now lies.
 */
#include <stdlib.h>
#include <string.h>

#include "file.h"
#include "log.h"
#include "snapshotInt.h"
#include "vm_assert.h"

namespace {

// Returns the error as well as recording it, so a caller can return or assign the result and stop
// at once. The record owns its copy of the path; any earlier one is freed first, so path must not
// point into the record itself.
SnapshotError
SetMissing(SnapshotMissingFile *missing, uint32 kind, const char *path)
{
   free(missing->path);
   missing->kind = kind;
   missing->path = SNAPSHOT_STRDUP(path);
   return Snapshot_MakeError(SSTERR_NOTFOUND, 0);
}

// Carries both pointers through the node walk's single void argument; it owns neither.
struct CheckpointCheck {
   SnapshotConfigInfo *info;
   SnapshotMissingFile *missing;
};

SnapshotError
CheckCheckpointCB(SnapshotConfigNode *node, void *data)
{
   CheckpointCheck *c = (CheckpointCheck *)data;
   // A node without a file name passes, as there is nothing to look for.
   if (node->filename != NULL && !SnapshotFindFile(c->info, node->filename, NULL)) {
      return SetMissing(c->missing, SNAPSHOT_MISSING_SNAPSHOT, node->filename);
   }
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

/* The results for which the record names the file at fault. */
Bool
NamesAFile(SnapshotError err)
{
   // Only the low byte of the detail is compared with the DiskLib kinds, so a detail of 0x1234 is
   // judged by 0x34.
   uint32 diskKind = err.detail & 0xFF;
   return err.type == SSTERR_NOTFOUND || err.type == SSTERR_NOPERM ||
          err.type == SSTERR_DUPLICATEDISK ||
          (err.type == SSTERR_DISKLIB &&
           (diskKind == DISKLIBERR_FILENOTFOUND ||
            diskKind == DISKLIBERR_FILENOPERMISSION));
}

} // namespace


void
Snapshot_FreeMissingFile(SnapshotMissingFile *missing)
{
   if (missing != NULL) {
      free(missing->path);
      free(missing);
   }
}


// The checks run in sequence and the first failure skips the rest, so one call reports at most one
// file. On success, or on an error that names no file, *out stays NULL; otherwise the caller owns
// the record and releases it with Snapshot_FreeMissingFile.
SnapshotError
Snapshot_CheckMissingFiles(const char *cfgPath, Bool checkWrite,
                           SnapshotMissingFile **out)
{
   if (cfgPath == NULL || out == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   *out = NULL;
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfigInfoRead(
      cfgPath, SnapshotConfigUseProcessConfig(), SNAPSHOT_LOCK_SHARED, &info);
   if (SNAPSHOT_FAILED(err)) {
      return err;
   }
   SnapshotMissingFile *missing =
      (SnapshotMissingFile *)calloc(1, sizeof *missing);
   ASSERT_MEM_ALLOC(missing);
   SnapshotDiskNode *tree = NULL;

   for (SnapshotConfigList *p = info->cloneOf;
        SNAPSHOT_SUCCEEDED(err) && p != NULL; p = p->next) {
      if (!File_Exists(p->str)) {
         err = SetMissing(missing, SNAPSHOT_MISSING_CONFIG, p->str);
      }
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigInfoExpandDisks(info, FALSE, missing);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      CheckpointCheck check = {info, missing};
      err = SnapshotConfigNodeWalk(info->root, CheckCheckpointCB, &check);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      SnapshotDiskTreeOptions opts = {FALSE, FALSE, checkWrite, FALSE, missing};
      err = SnapshotDiskTreeBuild(info, &opts, &tree);
   }

   // The error type alone does not prove that a path was recorded, so both are tested before
   // ownership passes to the caller.
   if (NamesAFile(err) && missing->path != NULL) {
      *out = missing;
   } else {
      Snapshot_FreeMissingFile(missing);
   }
   SnapshotDiskTreeFree(tree);
   SnapshotConfigInfoFree(info);
   return err;
}


// Makes the new location known by putting its directory at the front of the saved search path. The
// exclusive lock is taken because the configuration is written back.
SnapshotError
Snapshot_SupplyFile(const char *cfgPath, const SnapshotMissingFile *missing,
                    const char *newPath)
{
   if (cfgPath == NULL || missing == NULL || newPath == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   // The directory is saved in the configuration, so a relative path is refused, and this happens
   // before any lock is taken.
   if (!File_IsFullPath(newPath) || !File_Exists(newPath)) {
      return Snapshot_MakeError(SSTERR_NOTPATH, 0);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfigInfoRead(
      cfgPath, SnapshotConfigUseProcessConfig(), SNAPSHOT_LOCK_EXCLUSIVE, &info);
   if (SNAPSHOT_FAILED(err)) {
      return err;
   }
   // Clone configurations are checked by their stored names and not through the search path, so
   // each entry equal to the missing name has to be rewritten.
   if (missing->kind == SNAPSHOT_MISSING_CONFIG && missing->path != NULL) {
      for (SnapshotConfigList *p = info->cloneOf; p != NULL; p = p->next) {
         if (strcmp(p->str, missing->path) == 0) {
            free(p->str);
            p->str = SNAPSHOT_STRDUP(newPath);
         }
      }
   }
   char *dir = NULL;
   File_GetPathName(newPath, &dir, NULL);
   ASSERT_MEM_ALLOC(dir);
   // A file directly under the root, such as /a.vmdk, yields an empty directory, which is stored
   // as "/". The new path is built from the old one, which may be freed only afterwards.
   char *searchPath = SnapshotSearchPathPrepend(info->fileSearchPath,
                                                dir[0] == '\0' ? "/" : dir);
   free(dir);
   free(info->fileSearchPath);
   info->fileSearchPath = searchPath;
   err = SnapshotConfigInfoWrite(info);
   SnapshotConfigInfoFree(info);
   return err;
}
