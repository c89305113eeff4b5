/* snapshotStoredConfig.cpp --
 *    The configuration a snapshot's checkpoint keeps: read out, and
 *    replaced within the room saved with it.
 */
#include <stdlib.h>
#include <string.h>

#include "dumper.h"
#include "log.h"
#include "snapshotCheckpoint.h"
#include "snapshotInt.h"
#include "vm_assert.h"

namespace {

// Called at the three stages of a configuration replacement: copied, rewritten and renamed. It is
// NULL until a hook is set, and a single pointer serves the whole process.
void (*stopHook)(SnapshotSetConfigStop stop);

void
Stop(SnapshotSetConfigStop stop)
{
   if (stopHook != NULL) {
      stopHook(stop);
   }
}

/* The snapshot's checkpoint file (a new string), or NOTFOUND. */
SnapshotError
FindCheckpoint(SnapshotConfigInfo *info, int32 uid, char **path)
{
   SnapshotConfigNode *node = SnapshotConfigNodeFind(info->root, uid);
   *path = NULL;
   // The filename is tested before the search because a node can lack a checkpoint, as the root
   // does. All three misses give the same NOTFOUND.
   if (node == NULL || node->filename == NULL ||
       !SnapshotFindFile(info, node->filename, path)) {
      return Snapshot_MakeError(SSTERR_NOTFOUND, 0);
   }
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

// What Snapshot_SetConfig passes to RewriteCopy through the void pointer of SnapshotReplaceFile.
// Both strings are borrowed and must outlive that call.
struct Rewrite {
   const char *checkpoint;
   const char *text;
};

SnapshotError
DumperFailure()
{
   return Snapshot_MakeError(SSTERR_DUMPER, 0);
}

/* Copies the checkpoint into the temporary file, then rewrites the
 * configuration block there. */
SnapshotError
RewriteCopy(const char *tmpPath, FileIOHandle *fd, void *data)
{
   const Rewrite *r = (const Rewrite *)data;
   uint8 *bytes = NULL;
   uint64 size = 0;
   SnapshotError err = SnapshotReadFile(r->checkpoint, &bytes, &size);
   if (SNAPSHOT_FAILED(err)) {
      return err;
   }
   size_t written = 0;
   // An empty checkpoint skips the write and counts as written. The later restore then decides
   // whether such a file can be used.
   FileIOResult res = size == 0 ? FILEIO_SUCCESS
                                : FileIO_Write(fd, bytes, size, &written);
   free(bytes);
   if (res != FILEIO_SUCCESS) {
      return Snapshot_MakeError(SSTERR_FILEIO, res);
   }
   Stop(SNAPSHOT_SETCONFIG_COPIED);

   /* An encrypted checkpoint opens only with its key. */
   CryptoKey *key = NULL;
   // The key is fetched before the dumper is allocated, so this early return has nothing to
   // release.
   if (!SnapshotGetCheckpointKey(&key)) {
      return DumperFailure();
   }
   Dumper *d = Dumper_Alloc();
   Bool ok = Dumper_IsSuccess(Dumper_BeginRestoreComplete(d, tmpPath, TRUE, key));
   Bool opened = ok;
   if (ok) {
      ok = Dumper_BeginRestoreGroup(d, SNAPSHOT_CHECKPOINT_GROUP);
   }
   if (ok) {
      // The length leaves out the terminating NUL: "abc" is passed as 3 bytes. Snapshot_GetConfig
      // adds the terminator again when it reads the text.
      ok = SnapshotRewriteBlockItem(d, SNAPSHOT_CHECKPOINT_CFG,
                                    (const uint8 *)r->text, strlen(r->text));
      Dumper_EndRestoreGroup(d, SNAPSHOT_CHECKPOINT_GROUP);
   }
   if (opened) {
      // The call stands left of && so that it runs even when ok is already FALSE. In the other
      // order a failed rewrite would leave the restore open.
      ok = Dumper_EndRestore(d, FALSE) && ok;
   }
   Dumper_Free(d);
   if (ok) {
      Stop(SNAPSHOT_SETCONFIG_REWRITTEN);
   }
   return ok ? Snapshot_MakeError(SSTERR_SUCCESS, 0) : DumperFailure();
}

} // namespace


// Replaces the hook of the whole process; NULL turns the stops off.
void
SnapshotSetSetConfigStopHook(void (*hook)(SnapshotSetConfigStop stop))
{
   stopHook = hook;
}


// Returns the stored configuration as a new string that the caller frees. *text is NULL after any
// failure that follows the argument check.
SnapshotError
Snapshot_GetConfig(const char *cfgPath, int32 uid, char **text)
{
   if (cfgPath == NULL || uid == 0 || text == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   *text = NULL;
   SnapshotConfigInfo *info = NULL;
   char *checkpoint = NULL;
   // Zeroed so that both buffers can be freed below even when nothing was loaded into them.
   SnapshotConfigData data = {NULL, 0, NULL, 0};
   SnapshotError err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_SHARED, &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = FindCheckpoint(info, uid, &checkpoint);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotDumpConfigData(NULL, checkpoint, &data, FALSE);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      // One extra byte for the terminator, as the block is handled by length: with cfgLength 5,
      // six bytes are allocated and copy[5] becomes the NUL.
      char *copy = (char *)malloc(data.cfgLength + 1);
      ASSERT_MEM_ALLOC(copy);
      memcpy(copy, data.cfg, data.cfgLength);
      copy[data.cfgLength] = '\0';
      *text = copy;
   } else {
      Log("SNAPSHOT:GetConfig failed %d\n", err.type);
   }
   free(data.cfg);
   free(data.nvram);
   free(checkpoint);
   SnapshotConfigInfoFree(info);
   return err;
}


/*
 * The block is rewritten in a copy of the checkpoint that is then synced
 * and renamed over it: a process killed midway leaves the old stored
 * configuration or the new one, never a mixture.
 */
SnapshotError
Snapshot_SetConfig(const char *cfgPath, int32 uid, const char *text)
{
   if (cfgPath == NULL || uid == 0 || text == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   SnapshotConfigInfo *info = NULL;
   char *checkpoint = NULL;
   // Exclusive, because the checkpoint file is replaced; Snapshot_GetConfig takes the shared lock
   // to read it.
   SnapshotError err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_EXCLUSIVE, &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = FindCheckpoint(info, uid, &checkpoint);
   }
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SetConfig failed %d\n", err.type);
   } else {
      Rewrite r = {checkpoint, text};
      // RewriteCopy fills the temporary file, and its error keeps the checkpoint from being
      // replaced. The checkpoint keeps its name, so the VM's record needs no write afterwards.
      err = SnapshotReplaceFile(checkpoint, RewriteCopy, &r);
      if (SNAPSHOT_SUCCEEDED(err)) {
         Stop(SNAPSHOT_SETCONFIG_RENAMED);
      }
   }
   free(checkpoint);
   SnapshotConfigInfoFree(info);
   return err;
}
