/* snapshotTake.cpp --
 *    Taking a snapshot of a powered-off or suspended VM: a new node below
 *    the current snapshot, its checkpoint (the suspended state under the
 *    snapshot's name, or the configuration and NVRAM in a "Snapshot"
 *    group), and child disks for the current state.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dumper.h"
#include "file.h"
#include "hostinfo.h"
#include "log.h"
#include "snapshotInt.h"
#include "str.h"
#include "vm_assert.h"

namespace {

// Highest number tried as a second suffix on a checkpoint name before SnapshotNewNode gives up.
const int32 kMaxSecondNumber = 10000;

SnapshotError
Success()
{
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

// Passes NULL through, so that an unset field of a node stays unset in its copy.
char *
CopyOrNull(const char *s)
{
   return s == NULL ? NULL : SNAPSHOT_STRDUP(s);
}

/* TRUE when a snapshot of the record has path as its checkpoint. */
Bool
OwnedBySnapshot(SnapshotConfigInfo *info, const char *path)
{
   Bool owned = FALSE;
   SnapshotWalkChain(info->root, [&](SnapshotConfigNode *node) {
      char *full = NULL;
      // The stored name is resolved to a full path first, and the comparison is by file rather
      // than by spelling, so two paths to the same file match.
      if (node->filename != NULL && SnapshotFindFile(info, node->filename, &full) &&
          File_IsSameFile(full, path)) {
         owned = TRUE;
      }
      free(full);
      // EXISTS is only a signal to the walk. Its result is dropped, and owned carries the answer.
      return owned ? Snapshot_MakeError(SSTERR_EXISTS, 0) : Success();
   });
   return owned;
}

/* Gives from the name to as well: a hard link, or where none can be
 * made a rename (*moved). */
Bool
LinkOrMove(const char *from, const char *to, Bool *moved)
{
   *moved = FALSE;
   if (link(from, to) == 0) {
      return TRUE;
   }
   // These errors mean that no hard link can be made here, for instance across file systems
   // (EXDEV) or at the link limit (EMLINK). Any other one is a real failure: with EEXIST, a rename
   // could replace the file that already has the name.
   if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV &&
       errno != EMLINK && errno != ENOSYS) {
      return FALSE;
   }
   *moved = TRUE;
   return File_Rename(from, to);
}

} // namespace


// Gives the suspended state its old names back after a take failed before the configuration was
// written. A NULL newState means that no state was linked or renamed, which is also how a zeroed
// or freed move looks.
void
SnapshotStateMoveUndo(SnapshotStateMove *move)
{
   if (move->newState == NULL) {
      return;
   }
   // After a rename the old name is gone, so the file has to be renamed back. The memory file is
   // optional, hence the test that it exists.
   if (move->moved) {
      File_Rename(move->newState, move->oldState);
      if (move->newMem != NULL && File_Exists(move->newMem)) {
         File_Rename(move->newMem, move->oldMem);
      }
   } else {
      // After a hard link the old name still leads to the same data, so dropping the new name is
      // enough.
      File_UnlinkIfExists(move->newState);
      if (move->memLinked) {
         File_UnlinkIfExists(move->newMem);
      }
   }
   SnapshotStateMoveFree(move);
}


// Drops the old names once the configuration names the new ones. Calling it earlier would leave a
// configuration whose state file is gone. After a rename there is no old name left, so only the
// strings are freed.
void
SnapshotStateMoveCommit(SnapshotStateMove *move)
{
   if (move->newState != NULL && !move->moved) {
      /* The configuration names the new names now. */
      if (File_Unlink(move->oldState) != 0) {
         Log("SNAPSHOT: Failed to delete %s\n", move->oldState);
      }
      DiskLibStopPoint("snapshot.take.oldStateRemoved");
      if (move->memLinked && File_Unlink(move->oldMem) != 0) {
         Log("SNAPSHOT: Failed to delete %s\n", move->oldMem);
      }
   }
   SnapshotStateMoveFree(move);
}


// Frees the path strings and touches no file. Zeroing the structure makes a second call harmless
// and turns a later undo or commit into a no-op.
void
SnapshotStateMoveFree(SnapshotStateMove *move)
{
   free(move->oldState);
   free(move->oldMem);
   free(move->newState);
   free(move->newMem);
   memset(move, 0, sizeof *move);
}


// Adds the node to the record in memory; no file is written until SnapshotConfigInfoWrite. It goes
// below the current snapshot, or below the root for the first one, and becomes the current
// snapshot itself. The node belongs to info's tree. After an error the half-filled node is still
// in that tree, so info has to be dropped without writing.
SnapshotError
SnapshotNewNode(SnapshotConfigInfo *info, const char *displayName,
                const char *description, uint32 type, SnapshotConfigNode **out)
{
   SnapshotConfigNode *parent = info->currentSnapshot != NULL
                                   ? info->currentSnapshot : info->root;
   SnapshotConfigNode *node = SnapshotConfigNodeAddChild(parent);
   SnapshotConfigNode *cur = info->currentState;

   *out = NULL;
   // The counter grows with each new node, so an uid is not derived from the nodes that still
   // exist. With lastUID 4 the new snapshot gets 5.
   info->lastUID++;
   node->uid = info->lastUID;
   if (cur->numDisks > 0) {
      // The node gets its own copies of the disk names. They must be taken before
      // SnapshotCreateDisks runs, since that gives the current state its child disks while the
      // snapshot has to keep naming the present ones.
      node->disks = (SnapshotConfigDisk *)calloc(cur->numDisks, sizeof *node->disks);
      ASSERT_MEM_ALLOC(node->disks);
      node->numDisks = cur->numDisks;
      for (int32 i = 0; i < cur->numDisks; i++) {
         node->disks[i].node = CopyOrNull(cur->disks[i].node);
         node->disks[i].fileName = CopyOrNull(cur->disks[i].fileName);
         node->disks[i].mode = cur->disks[i].mode;
      }
   }

   // A VM named "vm" and uid 5 give "vm-Snapshot5.hvsn".
   char *name = Str_Asprintf(NULL, "%s-Snapshot%d.%s", info->vmName, node->uid,
                             "hvsn");
   ASSERT_MEM_ALLOC(name);
   // While the name is taken, a second number is added: "vm-Snapshot5-1.hvsn", then "-2", up to
   // "-10000". If that one is taken too, n is 10001 and the loop ends with EXISTS. The old string
   // is freed before each new one is made.
   for (int32 n = 1; SnapshotFindFile(info, name, NULL); n++) {
      free(name);
      if (n > kMaxSecondNumber) {
         Log("SNAPSHOT: No free name for the checkpoint of snapshot %d.\n",
             node->uid);
         return Snapshot_MakeError(SSTERR_EXISTS, 0);
      }
      name = Str_Asprintf(NULL, "%s-Snapshot%d-%d.%s", info->vmName, node->uid,
                          n, "hvsn");
      ASSERT_MEM_ALLOC(name);
   }
   node->filename = name;
   node->displayName = CopyOrNull(displayName);
   node->description = CopyOrNull(description);
   VmTimeType now = 0;
   Hostinfo_GetTimeOfDay(&now);
   // The 64-bit time is stored as two halves. A value of 5000000000 gives high 1 and low
   // 705032704, as 1 * 4294967296 + 705032704 is the original.
   node->createTimeLow = (uint32)now;
   node->createTimeHigh = (uint32)((uint64)now >> 32);
   node->type = type;
   // Set last, so that a failure to find a name leaves the previous current snapshot in place.
   info->currentSnapshot = node;
   *out = node;
   return Success();
}


/*
 * A suspended state keeps its old names until the configuration naming
 * the new ones is written (SnapshotStateMoveCommit); until then a
 * failure or a kill leaves it where the configuration finds it.
 */
SnapshotError
SnapshotCreate(SnapshotConfigInfo *info, SnapshotConfigNode *node,
               SnapshotStateMove *move)
{
   SnapshotError err = Success();
   char *path = SnapshotMakeFilePath(info->workingDir, info->vmPath,
                                     node->filename);

   // Cleared before anything can fail, so the caller may undo or free the move on each path.
   memset(move, 0, sizeof *move);
   if (path == NULL) {
      err = Snapshot_MakeError(SSTERR_NAMETOOLONG, 0);
   } else if (info->vmState != NULL && SnapshotMayChange(info, info->vmState)) {
      /* A read-only state no snapshot has is what a take stopped after
       * its configuration write left: it is the current state's own. */
      if (info->vmStateReadOnly && OwnedBySnapshot(info, info->vmState)) {
         err = Snapshot_MakeError(SSTERR_NOCHANGE, 0);
      } else {
         // The old path is copied here because info->vmState is freed and replaced further down,
         // while undo and commit still need it.
         move->oldState = SNAPSHOT_STRDUP(info->vmState);
         move->oldMem = SnapshotGetMemoryFileName(info->vmState);
         move->newMem = SnapshotGetMemoryFileName(path);
         if (!LinkOrMove(move->oldState, path, &move->moved)) {
            Log("SNAPSHOT: Failed to give %s the name %s\n", move->oldState, path);
            SnapshotStateMoveFree(move);
            err = Snapshot_MakeError(SSTERR_NOTFOUND, 0);
         } else {
            // newState is filled in only after the link or rename worked. Undo and commit take it
            // as the sign that there is something to reverse or finish.
            move->newState = SNAPSHOT_STRDUP(path);
            if (move->oldMem != NULL && File_Exists(move->oldMem)) {
               Bool memMoved = FALSE;
               move->memLinked = LinkOrMove(move->oldMem, move->newMem, &memMoved) &&
                                 !memMoved;
            }
            DiskLibStopPoint("snapshot.take.stateLinked");
            free(info->vmState);
            info->vmState = SNAPSHOT_STRDUP(path);
            // The file now serves both as the snapshot's checkpoint and as the state of the
            // current VM, so the state is marked read-only.
            info->vmStateReadOnly = TRUE;
            node->type = 2;
         }
      }
   } else {
      // With no suspended state to take over, the checkpoint is a new file with the configuration
      // and NVRAM.
      SnapshotConfigData *data = NULL;
      err = SnapshotConfigDataGet(info, &data);
      if (SNAPSHOT_SUCCEEDED(err)) {
         // Called with a path and no dumper, so the checkpoint is a file of its own.
         // Snapshot_SaveConfigData does the reverse and passes an open dumper with no path.
         err = SnapshotDumpConfigData(NULL, path, data, TRUE);
         SnapshotConfigDataFree(data);
      }
      if (SNAPSHOT_FAILED(err)) {
         // Removes whatever a failed save left under the new name. The file may not exist at all
         // if collecting the data was what failed.
         File_UnlinkIfExists(path);
      } else {
         DiskLibStopPoint("snapshot.take.checkpointSaved");
         // Snapshot_Create relies on this value to tell a checkpoint made here, which it may
         // delete on failure, from a suspended state, which must be given back.
         node->type = 0;
      }
   }
   free(path);
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SnapshotCreate failed %d\n", err.type);
   }
   return err;
}


// Branches the disks of the current state and hands out the uid. This happens before the record is
// written, so the uid counts only if the caller's whole operation succeeds. uid may be NULL.
SnapshotError
SnapshotCreateDisks(SnapshotConfigInfo *info, SnapshotConfigNode *node,
                    int32 *uid)
{
   SnapshotError err = SnapshotBranch(info, FALSE);
   if (SNAPSHOT_SUCCEEDED(err)) {
      DiskLibStopPoint("snapshot.take.disksBranched");
      if (uid != NULL) {
         *uid = node->uid;
      }
   }
   return err;
}


// Takes a snapshot from outside the VM process. The order is what protects the VM: node in memory,
// checkpoint, child disks, configuration, and only then the removal of the old state names. Until
// the configuration is written, the one on disk refers to the old files.
SnapshotError
Snapshot_Create(const char *cfgPath, const char *displayName,
                const char *description, int32 *uid)
{
   SnapshotConfigInfo *info = NULL;
   SnapshotConfigNode *node = NULL;
   SnapshotStateMove move;
   SnapshotError err;

   memset(&move, 0, sizeof move);
   if (cfgPath == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_EXCLUSIVE, &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotNewNode(info, displayName, description, 0, &node);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotCreate(info, node, &move);
      if (SNAPSHOT_SUCCEEDED(err)) {
         Bool cfgWritten = FALSE;
         err = SnapshotCreateDisks(info, node, uid);
         if (SNAPSHOT_SUCCEEDED(err)) {
            err = SnapshotConfigInfoWrite(info);
            // A cleared changed flag shows that the configuration itself reached the disk, even if
            // the write as a whole reported an error. It decides between keeping the new files and
            // undoing them.
            cfgWritten = !info->cfgDict.changed;
         }
         if (SNAPSHOT_FAILED(err) && cfgWritten) {
            /* The configuration went out, only the .hvsd did not: it
             * names the new files, so they all stay. */
            SnapshotStateMoveFree(&move);
         } else if (SNAPSHOT_FAILED(err)) {
            /* Nothing names the checkpoint of a powered-off VM. */
            if (node->type == 0) {
               // SnapshotCreate built the same path from the same three values, so this names the
               // file it saved.
               char *path = SnapshotMakeFilePath(info->workingDir, info->vmPath,
                                                 node->filename);
               File_UnlinkIfExists(path);
               free(path);
            }
            // For a powered-off VM the move is still empty, and this does nothing.
            SnapshotStateMoveUndo(&move);
         } else {
            DiskLibStopPoint("snapshot.take.configWritten");
            SnapshotStateMoveCommit(&move);
         }
      }
   }
   SnapshotConfigInfoFree(info);
   return err;
}


/* ---- Inside the VM process ---- */

struct SnapshotOnlineHandle {
   // The record as read by Snapshot_CreateOnlineBegin, kept until the end call writes or drops it.
   SnapshotConfigInfo *info;
   // Points into the tree of info and is not freed on its own.
   SnapshotConfigNode *node;
};


void
Snapshot_SetUseProcessConfig(Bool use)
{
   SnapshotConfigSetUseProcessConfig(use);
}


// First half of a snapshot taken by the running VM. It adds the node in memory and returns the
// path where the caller is to save the checkpoint. Nothing in the stored record changes before
// Snapshot_CreateOnlineEnd. It is refused unless the process configuration is in use.
SnapshotError
Snapshot_CreateOnlineBegin(const char *cfgPath, const char *displayName,
                           const char *description, uint32 type,
                           char **checkpointPath, SnapshotOnlineHandle **handle)
{
   if (cfgPath == NULL || checkpointPath == NULL || handle == NULL ||
       !SnapshotConfigUseProcessConfig()) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   // Zeroed, so the info pointer is NULL until the record is read.
   SnapshotOnlineHandle *h = (SnapshotOnlineHandle *)calloc(1, sizeof *h);
   ASSERT_MEM_ALLOC(h);
   *checkpointPath = NULL;
   *handle = NULL;
   SnapshotError err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_EXCLUSIVE,
                                             &h->info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotNewNode(h->info, displayName, description, type, &h->node);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      *checkpointPath = SnapshotMakeFilePath(h->info->workingDir, h->info->vmPath,
                                             h->node->filename);
      if (*checkpointPath == NULL) {
         err = Snapshot_MakeError(SSTERR_NAMETOOLONG, 0);
      }
   }
   // Each failure releases the handle here and leaves *checkpointPath and *handle NULL, so the
   // caller has nothing to end.
   if (SNAPSHOT_FAILED(err)) {
      SnapshotConfigInfoFree(h->info);
      free(h);
      return err;
   }
   *handle = h;
   return err;
}


// Second half of the online snapshot. With success, the disks are branched and the record is
// written. Without it, the record is dropped unwritten, and the snapshot vanishes with it. The
// handle is used up unless branching the disks fails.
SnapshotError
Snapshot_CreateOnlineEnd(SnapshotOnlineHandle *handle, Bool success, int32 *uid)
{
   if (handle == NULL || handle->info == NULL || !SnapshotConfigUseProcessConfig()) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   SnapshotError err = Snapshot_MakeError(SSTERR_SUCCESS, 0);
   if (success) {
      err = SnapshotCreateDisks(handle->info, handle->node, uid);
      if (SNAPSHOT_FAILED(err)) {
         return err;   /* the handle stays for a call without success */
      }
      // Comes after the branching, so that the stored record names the child disks. The handle is
      // freed below whatever this returns.
      err = SnapshotConfigInfoWrite(handle->info);
   }
   SnapshotConfigInfoFree(handle->info);
   free(handle);
   return err;
}


// Writes the VM's configuration data into a dumper the caller already has open, and leaves that
// dumper open for the caller. The record is read without a lock and not changed.
SnapshotError
Snapshot_SaveConfigData(const char *cfgPath, Dumper *dumper)
{
   if (cfgPath == NULL || dumper == NULL || !SnapshotConfigUseProcessConfig()) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotConfigData *data = NULL;
   SnapshotError err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_NONE, &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigDataGet(info, &data);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotDumpConfigData(dumper, NULL, data, TRUE);
   }
   SnapshotConfigDataFree(data);
   SnapshotConfigInfoFree(info);
   return err;
}


// Gives the current state child disks without adding a snapshot: the tree stays as it is, and the
// record is written only if the branching worked.
SnapshotError
Snapshot_BranchDisks(const char *cfgPath)
{
   SnapshotConfigInfo *info = NULL;
   if (cfgPath == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   SnapshotError err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_EXCLUSIVE, &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotBranch(info, FALSE);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigInfoWrite(info);
   }
   SnapshotConfigInfoFree(info);
   return err;
}


// Records a new suspended state. A NULL statePath means that there is none. Only the record
// changes; the state files themselves are not touched.
SnapshotError
Snapshot_SetVMState(const char *cfgPath, const char *statePath, Bool readOnly)
{
   SnapshotConfigInfo *info = NULL;
   if (cfgPath == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   SnapshotError err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_EXCLUSIVE, &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      free(info->vmState);
      info->vmState = CopyOrNull(statePath);
      info->vmStateReadOnly = readOnly;
      err = SnapshotConfigInfoWrite(info);
   }
   SnapshotConfigInfoFree(info);
   return err;
}


// Returns a copy of the state's path, which the caller frees, or NULL when the VM is not
// suspended. The outputs are set on success only.
SnapshotError
Snapshot_GetVMState(const char *cfgPath, char **statePath, Bool *readOnly)
{
   if (cfgPath == NULL || statePath == NULL || readOnly == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   SnapshotConfigInfo *info = NULL;
   // Reads the record and then expands just the state's path, the same two steps as in
   // Snapshot_GetTree.
   SnapshotError err = SnapshotConfigInfoRead(cfgPath, SnapshotConfigUseProcessConfig(),
                                              SNAPSHOT_LOCK_SHARED, &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigInfoExpandVMState(info);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      *statePath = CopyOrNull(info->vmState);
      *readOnly = info->vmStateReadOnly;
   }
   SnapshotConfigInfoFree(info);
   return err;
}
