/* snapshotError.cpp --
 *    The snapshot library's result: building it, the cancellation test,
 *    its messages, and the percentage reported by long operations.
 */
#include "crypto.h"
#include "diskLib.h"
#include "fileIO.h"
#include "msg.h"
#include "snapshot.h"

namespace {

#define SST(name, text) MSG_MAGIC "(msg.snapshot.\"" #name "\")" text

const char *const kMessages[SSTERR_MAX] = {
   SST(SUCCESS, "The operation completed successfully"),
   SST(INVAL, "One of the parameters supplied is invalid"),
   SST(MEM, "Out of memory"),
   SST(FILEIO, "File IO problem"),
   SST(DUMPER, "Unable to open snapshot file"),
   SST(DISKLIB, "Disk problem"),
   SST(DICTIONARY, "Dictionary problem"),
   SST(NOTFOUND, "A needed file was not found"),
   SST(EXISTS, "A file by that name already exists"),
   SST(VERSION, "Snapshots are not allowed on this virtual machine"),
   SST(NOPERM, "Insufficient permissions"),
   SST(CONFIG, "Something is wrong with the configuration file"),
   SST(NOCHANGE, "The state of the virtual machine has not changed since the last snapshot operation"),
   SST(CHECKPOINT, "Unable to save snapshot file"),
   SST(LOCKED, "A snapshot operation is already in progress"),
   SST(INCONSISTENT, "The snapshot files are in an inconsistent state"),
   SST(NAMETOOLONG, "The filename is too long"),
   SST(NOTPATH, "The filename provided is incorrect"),
   SST(ANVARAFILE, "Cannot snapshot all metadata files"),
   SST(TEMPLATE, "The virtual machine is a template"),
   SST(DISKLOCKED, "One or more of the disks are busy"),
   SST(DUPLICATEDISK, "One of the disks in this virtual machine is already in use by a virtual machine or by a snapshot"),
};

const char kInvalid[] =
   MSGID(msg.snapshot.error.invalid) "Invalid snapshot error";

} // namespace


SnapshotError
Snapshot_MakeError(uint32 type, uint32 detail)
{
   SnapshotError err;

   err.type = type;
   err.detail = 0;
   if (type == SSTERR_DISKLIB) {
      if (DISKLIB_SUCCEEDED(detail)) {
         err.type = SSTERR_SUCCESS;
      } else {
         err.detail = detail;
      }
   } else if (type == SSTERR_FILEIO) {
      err.detail = detail;
   }
   return err;
}


Bool
Snapshot_IsCancelled(SnapshotError err)
{
   return (err.type == SSTERR_DISKLIB && err.detail == DISKLIBERR_CANCELLED) ||
          (err.type == SSTERR_FILEIO && err.detail == FILEIO_CANCELLED);
}


const char *
Snapshot_ErrorMessage(SnapshotError err)
{
   if (err.type >= SSTERR_MAX) {
      return kInvalid;
   }
   if (err.type == SSTERR_DISKLIB) {
      return DiskLib_ErrorMessage(err.detail);
   }
   if (err.type == SSTERR_FILEIO && err.detail < FILEIO_ERROR_LAST) {
      return FileIO_MsgError((FileIOResult)err.detail);
   }
   return kMessages[err.type];
}


const char *
Snapshot_ErrorText(SnapshotError err)
{
   return Crypto_StripMsgId(Snapshot_ErrorMessage(err));
}


/*
 * SnapshotProgress --
 *    Each disk operation of the job takes an equal share of 0..100. The
 *    arithmetic is unsigned 64-bit with count and index widened with
 *    their sign, as callers have always seen it. A total or count of 0
 *    (nothing to do) is not divided by.
 */
Bool
SnapshotProgress(void *data, uint64 done, uint64 total)
{
   SnapshotProgressInfo *info = (SnapshotProgressInfo *)data;
   uint64 base = (uint64)(int64)(100 * info->index);
   uint64 part = total == 0 ? 0 : (done * 100) / total;
   uint64 count = (uint64)(int64)info->count;
   uint64 percent = count == 0 ? base + part : (base + part) / count;

   return info->progressFunc(info->progressData, (uint32)percent);
}
