/* snapshotRevert.cpp --
 *    Reverting a VM to a snapshot: the snapshot's configuration and NVRAM
 *    are extracted into temporary files with child disks of its disks,
 *    swapped in for the VM's, and only then is what the old current state
 *    alone used deleted.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "snapshotInt.h"
#include "str.h"
#include "vm_assert.h"

namespace {

SnapshotError
Success()
{
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

// Takes ownership of value, which must be heap memory or NULL and must not be the field's present
// string.
void
ReplaceString(char **field, char *value)
{
   free(*field);
   *field = value;
}

char *
CopyOrNull(const char *s)
{
   return s == NULL ? NULL : SNAPSHOT_STRDUP(s);
}

// Tests both directories and then any existing output files before anything is written, so a
// permission problem is reported while the VM is still untouched.
SnapshotError
CheckWritable(const char *cfgOut, const char *nvramOut)
{
   for (const char *out : {cfgOut, nvramOut}) {
      char *dir = NULL;
      File_GetPathName(out, &dir, NULL);
      FileIOResult res = FileIO_Access(dir != NULL && *dir != '\0' ? dir : ".",
                                       FILEIO_ACCESS_WRITE);
      if (res != FILEIO_SUCCESS) {
         Log("SNAPSHOT:SnapshotExtract: can't write to directory `%s'.\n", dir);
         free(dir);
         return Snapshot_MakeError(SSTERR_NOPERM, 0);
      }
      free(dir);
   }
   for (const char *out : {cfgOut, nvramOut}) {
      if (File_Exists(out) &&
          FileIO_Access(out, FILEIO_ACCESS_WRITE) != FILEIO_SUCCESS) {
         Log("SNAPSHOT:SnapshotExtract: can't write to file `%s'.\n", out);
         return Snapshot_MakeError(SSTERR_NOPERM, 0);
      }
   }
   return Success();
}

} // namespace


// Builds a complete configuration for the snapshot uid at cfgOut, and its NVRAM at nvramOut,
// without replacing the VM's own files. Each step runs only if those before it succeeded, and all
// paths meet at the cleanup below. *type is set only on success.
SnapshotError
SnapshotExtract(SnapshotConfigInfo *info, int32 uid, const char *cfgOut,
                const char *nvramOut, uint32 *type)
{
   SnapshotConfigInfo *snap = NULL;
   // The pointers start as NULL so that the cleanup can free them even when no checkpoint was
   // read.
   SnapshotConfigData data = {NULL, 0, NULL, SNAPSHOT_NO_FILE};
   char *checkpoint = NULL;
   SnapshotConfigNode *node = NULL;

   SnapshotError err = CheckWritable(cfgOut, nvramOut);
   if (SNAPSHOT_SUCCEEDED(err)) {
      node = SnapshotConfigNodeFind(info->root, uid);
      // The root is refused along with an unknown uid. The search also gives the checkpoint's full
      // location, which is used from here on in place of the recorded name.
      if (node == NULL || node == info->root ||
          !SnapshotFindFile(info, node->filename, &checkpoint)) {
         err = Snapshot_MakeError(SSTERR_NOTFOUND, 0);
      }
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotDumpConfigData(NULL, checkpoint, &data, FALSE);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotWriteFile(nvramOut, data.nvram, data.nvramLength);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotWriteFile(cfgOut, data.cfg, data.cfgLength);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigInfoRead(cfgOut, FALSE, SNAPSHOT_LOCK_EXCLUSIVE, &snap);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      // The extracted configuration is read from a temporary file, so the search path and working
      // directory are taken from the VM. They are set before the expansion below.
      ReplaceString(&snap->fileSearchPath, CopyOrNull(info->fileSearchPath));
      ReplaceString(&snap->workingDir, CopyOrNull(info->workingDir));
      ReplaceString(&snap->vmState, NULL);
      snap->vmStateReadOnly = FALSE;
      snap->templateVM = info->templateVM;

      SnapshotConfigNode *cur = snap->currentState;
      // Disks are paired by device node, ignoring case, so scsi0:0 matches SCSI0:0 whatever their
      // positions in the two lists. The snapshot's recorded file name then replaces the one in the
      // configuration; a disk with no match keeps its own.
      for (int32 i = 0; i < cur->numDisks; i++) {
         for (int32 j = 0; j < node->numDisks; j++) {
            if (cur->disks[i].node != NULL && node->disks[j].node != NULL &&
                node->disks[j].fileName != NULL &&
                strcasecmp(cur->disks[i].node, node->disks[j].node) == 0) {
               ReplaceString(&cur->disks[i].fileName,
                             SNAPSHOT_STRDUP(node->disks[j].fileName));
            }
         }
      }
      err = SnapshotConfigInfoExpand(snap);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      // A snapshot with a nonzero type resumes from its checkpoint, so the VM's state points
      // straight at the snapshot's file. Marking it read-only keeps a later revert from deleting
      // that file as part of the old current state.
      if (node->type != 0) {
         ReplaceString(&snap->vmState, SNAPSHOT_STRDUP(checkpoint));
         snap->vmStateReadOnly = TRUE;
      }
      err = SnapshotConfigCopySettings(info, snap);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotBranch(snap, FALSE);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      DiskLibStopPoint("snapshot.revert.disksBranched");
      err = SnapshotConfigInfoWrite(snap);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      *type = node->type;
   }
   if (snap != NULL) {
      // The name is copied because it belongs to snap, which is freed before the file is removed.
      // The .hvsd written for the temporary configuration is not wanted once extraction succeeds.
      char *hvsd = SNAPSHOT_STRDUP(snap->hvsdFilename);
      SnapshotConfigInfoFree(snap);
      if (SNAPSHOT_SUCCEEDED(err)) {
         File_UnlinkIfExists(hvsd);
      }
      free(hvsd);
   }
   free(data.cfg);
   free(data.nvram);
   free(checkpoint);
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SnapshotExtract failed %d\n", err.type);
   }
   return err;
}


// The state file is removed only if the VM has one, it is not read-only and SnapshotMayChange
// allows it; a state borrowed from a snapshot's checkpoint thus stays. The function does not
// itself clear info->vmState.
void
SnapshotDeleteCurrentState(SnapshotConfigInfo *info)
{
   SnapshotDeleteUnusedDisks(info, info->currentState);
   if (info->vmState != NULL && !info->vmStateReadOnly &&
       SnapshotMayChange(info, info->vmState)) {
      File_Unlink(info->vmState);
   }
}


/*
 * The reverted configuration and the .hvsd's current snapshot are
 * written before the old current state's files go, so a revert stopped
 * anywhere leaves a configuration whose every file exists.
 */
SnapshotError
Snapshot_RevertToSnapshot(const char *cfgPath, int32 uid, uint32 *type)
{
   SnapshotConfigInfo *info = NULL;
   char *tmpCfg = NULL;
   char *tmpNvram = NULL;
   SnapshotError err;

   if (cfgPath == NULL || uid == 0 || type == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_EXCLUSIVE, &info);
   if (SNAPSHOT_FAILED(err)) {
      return err;
   }

   // Both names are built from the VM's directory and name: with /vms/a and b they are
   // /vms/a/b.tmpRevert and /vms/a/b.tmpRevert.nvram.
   tmpCfg = Str_Asprintf(NULL, "%s/%s.tmpRevert", info->vmPath, info->vmName);
   tmpNvram = Str_Asprintf(NULL, "%s/%s.tmpRevert.nvram", info->vmPath,
                           info->vmName);
   ASSERT_MEM_ALLOC(tmpCfg);
   ASSERT_MEM_ALLOC(tmpNvram);

   err = SnapshotExtract(info, uid, tmpCfg, tmpNvram, type);
   if (SNAPSHOT_SUCCEEDED(err) && !SnapshotMayChange(info, info->nvramFile)) {
      /* The VM keeps the NVRAM it names; the rest is reverted. */
      File_UnlinkIfExists(tmpNvram);
   } else if (SNAPSHOT_SUCCEEDED(err)) {
      // No temporary NVRAM after a successful extraction means there is none to put in place, so
      // the VM's present one is removed rather than kept beside the reverted configuration.
      if (!File_Exists(tmpNvram)) {
         if (File_UnlinkIfExists(info->nvramFile) != 0) {
            err = Snapshot_MakeError(SSTERR_NOPERM, 0);
         }
      } else if (!File_Rename(tmpNvram, info->nvramFile)) {
         err = Snapshot_MakeError(SSTERR_NOPERM, 0);
      }
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      DiskLibStopPoint("snapshot.revert.nvramPlaced");
      // This rename is the point where the revert takes effect: until it succeeds the VM's
      // configuration file is still the old one, which is why it comes after the extraction and
      // the NVRAM.
      if (!File_Rename(tmpCfg, info->cfgFilename)) {
         err = Snapshot_MakeError(SSTERR_NOPERM, 0);
      }
   }
   if (SNAPSHOT_FAILED(err)) {
      // Either file may be absent here, for instance when the NVRAM has already been renamed,
      // hence the tolerant unlink.
      File_UnlinkIfExists(tmpCfg);
      File_UnlinkIfExists(tmpNvram);
      Log("SNAPSHOT:RevertToSnapshot failed %d\n", err.type);
      SnapshotConfigInfoFree(info);
      free(tmpCfg);
      free(tmpNvram);
      return err;
   }
   DiskLibStopPoint("snapshot.revert.configPlaced");

   /* What to delete is decided from the old record; it is deleted once
    * the new one is written. */
   std::vector<std::string> oldFiles;
   // The names are collected as separate strings because info, from which they are worked out, is
   // freed before they are used.
   SnapshotCollectUnusedDisks(info, info->currentState, &oldFiles);
   // Stays NULL when there is no state file or it is not the VM's to delete, which skips the whole
   // deletion step below.
   char *oldState = info->vmState != NULL && !info->vmStateReadOnly &&
                    SnapshotMayChange(info, info->vmState)
                       ? SNAPSHOT_STRDUP(info->vmState) : NULL;
   SnapshotConfigInfoFree(info);
   info = NULL;

   // The same path now holds the reverted configuration, so it has to be read afresh; the old
   // record describes the replaced one.
   err = SnapshotConfigInfoReadAndExpand(cfgPath, FALSE, SNAPSHOT_LOCK_EXCLUSIVE,
                                         &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      SnapshotConfigNode *node = SnapshotConfigNodeFind(info->root, uid);
      // Falls back to the root if the uid is not found in the tree just read, so currentSnapshot
      // is set in either case.
      info->currentSnapshot = node != NULL ? node : info->root;
      err = SnapshotConfigInfoWrite(info);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      DiskLibStopPoint("snapshot.revert.currentWritten");
   }
   SnapshotDeleteDiskFiles(oldFiles);
   if (oldState != NULL) {
      /* Its memory file is of no use without it. */
      char *oldMem = SnapshotGetMemoryFileName(oldState);
      // The memory file's name is derived from the state's before either file goes; it is NULL
      // when there is none to remove.
      File_Unlink(oldState);
      DiskLibStopPoint("snapshot.revert.stateDeleted");
      if (oldMem != NULL) {
         File_UnlinkIfExists(oldMem);
      }
      free(oldMem);
   }
   SnapshotConfigInfoFree(info);
   free(oldState);
   free(tmpCfg);
   free(tmpNvram);
   return err;
}
