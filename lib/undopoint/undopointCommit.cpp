/* undopointCommit.cpp --
 *    Committing an undo point: every redo log is combined into its disk,
 *    the checkpoint becomes the suspend file again, the disks turn
 *    persistent and the backups go.
 *
 *    The combine keeps the disk's content id, so a redo log stays a
 *    valid child of its disk until it is deleted, and every redo log is
 *    combined before the first one is deleted: a commit killed anywhere
 *    leaves chains that open with the data of before or after, and a
 *    second commit finishes it.
 */
#include "undopoint.h"
#include "undopointInt.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "diskLib.h"
#include "diskLibCreate.h"
#include "file.h"
#include "fileIO.h"
#include "log.h"
#include "msg.h"

namespace {

const UndopointCombineOps libraryOps = { DiskLib_Attach,
                                         DiskLib_CombineKeepContentId };
// CombineOne calls through this pointer. The table is not copied, so whoever installs one keeps it
// alive until it is replaced.
const UndopointCombineOps *combineOps = &libraryOps;


std::string
ModeKey(const char *device)
{
   return std::string(device) + ".mode";
}


bool
IsIndependent(UndopointDiskMode mode)
{
   return mode == UNDOPOINT_DISK_INDEPENDENT_PERSISTENT ||
          mode == UNDOPOINT_DISK_INDEPENDENT_NONPERSISTENT;
}


/* The redo log the commit combines: there, and the disk's own. */
bool
HasRedoLog(UndopointInfo *info, const UndopointDisk *d)
{
   return d->redoLog != NULL && File_Exists(d->redoLog) &&
          Undopoint_RedoLogBelongs(info, d);
}


// Rewrites the mode in the configuration only; UndopointCommit updates info->disks itself. A
// missing, undoable or nonpersistent mode becomes persistent, while both independent modes stay.
// Returning TRUE keeps UndopointIterateDisks going to the last device.
Bool
SetPersistent(const char *device, const char *, void *data)
{
   UndopointInfo *info = static_cast<UndopointInfo *>(data);
   std::string key = ModeKey(device);
   std::string mode = UndopointGetString(info, key.c_str(), "persistent", NULL);
   if (strcasecmp(mode.c_str(), "independent-nonpersistent") != 0 &&
       strcasecmp(mode.c_str(), "independent-persistent") != 0) {
      UndopointSetString(info, key.c_str(), "persistent");
   }
   return TRUE;
}

} // namespace


void
UndopointSetCombineOps(const UndopointCombineOps *ops)
{
   combineOps = ops != NULL ? ops : &libraryOps;
}


const UndopointCombineOps *
UndopointLibraryCombineOps(void)
{
   return &libraryOps;
}



// Maps one disk's progress onto its slice of the whole commit. With two disks, index 1 and the
// combine half done, start is 50, end is 100, p is 50 and the callback gets 75. The count must not
// be zero; UndopointCombineUndo has counted at least the disk being combined.
Bool
UndopointCombineProgress(void *data, uint64 done, uint64 total)
{
   UndopointProgressData *pd = static_cast<UndopointProgressData *>(data);

   if (pd->fn == NULL) {
      Warning("\rCombineProgress : %10d of %10d.\n", (int)done, (int)total);
      return TRUE;
   }
   int start = (int)(100 * pd->index / pd->count);
   int end = (int)(100 * (pd->index + 1) / pd->count);
   int p = total != 0 ? (int)(done * 100 / total) : 100;
   pd->fn(pd->data, start + (end - start) * p / 100);
   return TRUE;
}


/* Everything the commit will write can be written; each problem is
 * appended. */
static Bool
UndopointVerifyCommit(UndopointInfo *info)
{
   const struct {
      UndopointFileKind backup;
      int source;               /* -1: none, else its kind must exist */
      const char *msg;
   } backups[] = {
      { UNDOPOINT_FILE_CONFIG_BACKUP, -1,
        "@&!*@*@(msg.undopoint.verifyConfig)You do not have permission to "
        "write to the file \"%s\". " },
      { UNDOPOINT_FILE_NVRAM_BACKUP, UNDOPOINT_FILE_NVRAM,
        "@&!*@*@(msg.undopoint.verifyNvram)You do not have permission to "
        "write to the file \"%s\". " },
      { UNDOPOINT_FILE_SCREENSHOT_BACKUP, UNDOPOINT_FILE_SCREENSHOT,
        "@&!*@*@(msg.undopoint.verifyScreenshot)You do not have permission "
        "to write to the file \"%s\". " },
   };
   Bool ok = TRUE;

   // A backup is tested when it exists and, for NVRAM and screenshot, when the file it backs up
   // exists too. The loop goes on after a refusal, so one run reports them all.
   for (const auto &b : backups) {
      std::string sav = UndopointName(info, b.backup);
      if (!File_Exists(sav.c_str()) ||
          (b.source >= 0 &&
           !File_Exists(UndopointName(info, (UndopointFileKind)b.source)
                           .c_str()))) {
         continue;
      }
      if (FileIO_Access(sav.c_str(), FILEIO_ACCESS_WRITE) == FILEIO_ERROR) {
         Msg_Append(b.msg, sav.c_str());
         ok = FALSE;
      }
   }
   // Opens each undoable disk without DISKLIB_FLAG_READ_ONLY and closes it at once, so a disk that
   // does not open stops the commit before CombineOne has changed another one. The redo logs are
   // not tried here.
   for (uint32 i = 0; i < info->numDisks; i++) {
      const UndopointDisk *d = &info->disks[i];
      if (d->mode != UNDOPOINT_DISK_UNDOABLE) {
         continue;
      }
      std::string path = UndopointDiskPath(info, d);
      DiskHandle *h = NULL;
      DiskLibError err = DiskLib_Open(path.c_str(), 0, d->ring, &h);
      if (DISKLIB_FAILED(err)) {
         Msg_Append("@&!*@*@(msg.undopoint.verifyDisk)Unable to open disk "
                    "\"%s\" for writing: %s.\n", path.c_str(),
                    DiskLib_ErrorText(err));
         ok = FALSE;
      } else {
         DiskLib_Close(h);
      }
   }
   return ok;
}


/* Combines the redo log of undoable disk d into it. */
static DiskLibError
CombineOne(UndopointInfo *info, const UndopointDisk *d, UndopointProgressData *pd)
{
   std::string disk = UndopointDiskPath(info, d);
   const uint32 flags = DISKLIB_FLAG_LOCK | DISKLIB_FLAG_BUFFERED;
   DiskHandle *parent = NULL;
   DiskHandle *child = NULL;

   // Until the attach succeeds, both handles are this function's to close, so the early exits
   // close whatever is open by then.
   DiskLibError err = DiskLib_Open(disk.c_str(), flags, d->ring, &parent);
   if (DISKLIB_FAILED(err)) {
      Log("Undo: UndopointCombineUndo failed to open '%s' : %s (%d).\n",
          disk.c_str(), DiskLib_ErrorText(err), (int)err);
      return err;
   }
   err = DiskLib_Open(d->redoLog, flags, d->ring, &child);
   if (DISKLIB_FAILED(err)) {
      Log("Undo: UndopointCombineUndo failed to open '%s' : %s (%d).\n",
          d->redoLog, DiskLib_ErrorText(err), (int)err);
      DiskLib_Close(parent);
      return err;
   }
   err = combineOps->attach(parent, child);
   if (DISKLIB_FAILED(err)) {
      Log("Undo: UndopointCombineUndo failed to attach disks : %s (%d).\n",
          DiskLib_ErrorText(err), (int)err);
      DiskLib_Close(child);
      DiskLib_Close(parent);
      return err;
   }
   /* The parent's links belong to the child now. */
   err = combineOps->combine(child, 0, 2, UndopointCombineProgress, pd);
   // Failure is only logged here because the child has to be closed on both paths; the caller
   // turns err into the user's message.
   if (DISKLIB_FAILED(err)) {
      Log("Undo: UndopointCombineUndo failed to combine disks : %s (%d).\n",
          DiskLib_ErrorText(err), (int)err);
   }
   DiskLib_Close(child);
   return err;
}


// Expects a redo log for each undoable disk, which UndopointCommit has checked through HasRedoLog.
// A failed combine returns before the deletions, so the redo logs all remain and a later commit
// can start over.
static Bool
UndopointCombineUndo(UndopointInfo *info, UndopointProgressFn progress,
                     void *progressData)
{
   UndopointProgressData pd = { progress, progressData, 0, 0 };

   for (uint32 i = 0; i < info->numDisks; i++) {
      pd.count += info->disks[i].mode == UNDOPOINT_DISK_UNDOABLE;
   }
   for (uint32 i = 0; i < info->numDisks; i++) {
      const UndopointDisk *d = &info->disks[i];
      if (d->mode != UNDOPOINT_DISK_UNDOABLE) {
         continue;
      }
      DiskLibError err = CombineOne(info, d, &pd);
      if (DISKLIB_FAILED(err)) {
         Msg_Append("@&!*@*@(msg.undopoint.combineDisksFailed)Failed to "
                    "commit changes from the redo log \"%s\" to virtual disk "
                    "\"%s\"\n : %s.\n", d->redoLog,
                    UndopointDiskPath(info, d).c_str(),
                    DiskLib_ErrorText(err));
         return FALSE;
      }
      UndopointStopPoint("commit.combined");
      pd.index++;
   }

   /* Only now that every disk holds its redo log's data do the logs go. */
   for (uint32 i = 0; i < info->numDisks; i++) {
      UndopointDisk *d = &info->disks[i];
      if (d->mode != UNDOPOINT_DISK_UNDOABLE) {
         continue;
      }
      // A log that cannot be deleted earns a warning, not a failure: its data is in the disk by
      // now.
      if (DISKLIB_FAILED(DiskLib_Unlink(d->redoLog, d->ring))) {
         Warning("Undo: Unable to delete the redo log '%s'.\n", d->redoLog);
      }
      // Clearing the pointer keeps Undopoint_Free from freeing it again and lets later queries see
      // no redo log.
      free(d->redoLog);
      d->redoLog = NULL;
      UndopointStopPoint("commit.redoLogDeleted");
   }
   return TRUE;
}


// The order carries the recovery: disks are combined, the checkpoint is moved, the configuration
// is written, and the backups go last. With a loaded dictionary, a failure before the write leaves
// the configuration file as it was, so the next attempt still sees the disks as undoable.
Bool
UndopointCommit(UndopointInfo *info, Bool online, UndopointProgressFn progress,
                void *progressData)
{
   if (info->seqNum != 0) {
      Log("Undo: Invalid sequence number %d. An error could have occurred.\n",
          info->seqNum);
      return FALSE;
   }
   if (!UndopointVerifyCommit(info)) {
      return FALSE;
   }

   // One missing redo log skips the combine for all disks. UndopointCombineUndo starts deleting
   // after the last combine, so a commit stopped among the deletions has the data in the disks
   // already, and the rerun goes straight on to the steps below.
   bool complete = true;
   for (uint32 i = 0; i < info->numDisks; i++) {
      const UndopointDisk *d = &info->disks[i];
      if (d->mode == UNDOPOINT_DISK_UNDOABLE && !HasRedoLog(info, d)) {
         complete = false;
      }
   }
   if (complete && !UndopointCombineUndo(info, progress, progressData)) {
      return FALSE;
   }

   if (!online) {
      std::string cpt = UndopointName(info, UNDOPOINT_FILE_CHECKPOINT);
      std::string suspend = UndopointName(info, UNDOPOINT_FILE_SUSPEND);
      // The flag decides what happens to the checkpoint: set, it becomes the suspend file; clear,
      // it is deleted. With a dictionary, the cleared flag reaches the file with the configuration
      // write below, so a commit killed in between still finds it set.
      if (UndopointGetBool(info, "undopoint.restoreFromCheckpoint", FALSE)) {
         /* A commit stopped after the rename finds it done. */
         bool done = !File_Exists(cpt.c_str()) && File_Exists(suspend.c_str());
         if (!done && !File_Rename(cpt.c_str(), suspend.c_str())) {
            Msg_Append("@&!*@*@(msg.undopoint.renameCptFailed)Unable to rename "
                       "\"%s\" to \"%s\".\n", cpt.c_str(), suspend.c_str());
            return FALSE;
         }
      } else if (File_Exists(cpt.c_str())) {
         File_Unlink(cpt.c_str());
      }
      UndopointSetBool(info, "undopoint.restoreFromCheckpoint", FALSE);
      UndopointStopPoint("commit.checkpointRenamed");
   }

   UndopointIterateDisks(info, SetPersistent, info);
   // The record has to follow the configuration, or queries on the same info would still count
   // these disks as undoable.
   for (uint32 i = 0; i < info->numDisks; i++) {
      if (!IsIndependent(info->disks[i].mode)) {
         info->disks[i].mode = UNDOPOINT_DISK_PERSISTENT;
      }
   }
   UndopointSetInt(info, "undopoints.seqNum", 0);
   info->seqNum = 0;
   // The backups must outlast this write: if it fails, they are still there.
   if (!WriteConfigForUndopoint(info, 0)) {
      return FALSE;
   }
   UndopointStopPoint("commit.configWritten");
   DeleteBackupFiles(info);
   return TRUE;
}


Bool
Undopoint_Delete(UndopointInfo *info, int32 n, UndopointProgressFn progress,
                 void *progressData)
{
   // Only undo point 1 can be committed here, and always offline. A wrong number is just logged,
   // while a failed commit also posts a message.
   if (info == NULL || n != 1) {
      Log("Undo: Only expecting one undo point.\n");
      return FALSE;
   }
   if (!UndopointCommit(info, FALSE, progress, progressData)) {
      Msg_Post(MSG_ERROR, UNDOPOINT_DELETE_FAILED);
      return FALSE;
   }
   return TRUE;
}
