/* vmhsUtilDisk.cpp --
 *    The disk utility commands: describing, creating and maintaining
 *    virtual disks without a running VM, and the progress of the long
 *    ones.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "diskLib.h"
#include "diskLibDevice.h"
#include "file.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "log.h"
#include "undopoint.h"
#include "msg.h"
#include "vmdbError.h"
#include "vmdbPath.h"
#include "vmhsCmd.h"
#include "vmhsDisk.h"
#include "vmhsFileList.h"
#include "vmhsInt.h"
#include "vmhsUtil.h"

namespace {

/* The command's progress, written through a context at the command path;
 * FALSE once the client asked to cancel. */
Bool
VMHSDiskLibProgressFunc(void *data, uint64 done, uint64 total)
{
   VmdbCtx *ctx = (VmdbCtx *)data;
   /* A total of 0 reports 0 % rather than dividing by it. */
   int percent = total == 0 ? 0 : (int)(done * 100 / total);
   char cmdPath[VMDB_PATH_BUF_SIZE];
   Bool cancel = FALSE;
   int ret = Vmdb_GetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      ret = VMHSCmd_SetProgress(ctx, cmdPath, percent);
   }
   if (ret >= 0) {
      ret = Vmdb_GetBool(ctx, "../../cancel", &cancel);
   }
   if (ret < 0) {
      Warning("VMHSDiskLibProgressFunc failed: ret = %s\n",
              Vmdb_GetErrorText(ret));
      return TRUE;
   }
   return !cancel;
}


/* Ends the command after a disk-library failure: the library's message
 * with -48 for a plain cancellation, else -44. */
void
FailWithDiskError(VmdbCtx *ctx, const char *cmdPath, DiskLibError err,
                  int code)
{
   const char *msg = DiskLib_ErrorMessage(err);
   char *text = Msg_GetStringSafe(msg != NULL ? msg
                                              : Vmdb_GetErrorText(VMDB_E_FAIL));
   VMHSUtilFail(ctx, cmdPath, code, text);
   free(text);
}

/* One element per partition under the array at arrayPath ("...#"). */
int
WritePartitions(VmdbCtx *ctx, const std::string &arrayPath,
                const PartitionList *list)
{
   char saved[VMDB_PATH_BUF_SIZE], rel[VMDB_PATH_BUF_SIZE];
   char abs[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_GetCurrentPath(ctx, saved);
   for (uint32 i = 0; ret >= 0 && list != NULL && i < list->count; i++) {
      const PartitionInfo *p = &list->partitions[i];
      ret = Vmdb_NewArrayIndex(ctx, arrayPath.c_str(), rel);
      if (ret >= 0) {
         ret = Vmdb_GetAbsPath(ctx, rel, abs);
      }
      if (ret < 0) {
         break;
      }
      std::string e = abs;
      if (e.back() != '/') {
         e += "/";
      }
      ret = Vmdb_SetBool(ctx, (e + "accessible").c_str(), p->selected != 0);
      if (ret >= 0) {
         ret = Vmdb_SetInt64(ctx, (e + "start").c_str(), (int64)p->start);
      }
      if (ret >= 0) {
         ret = Vmdb_SetInt64(ctx, (e + "size").c_str(),
                             (int64)(p->size * 512));
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, (e + "type").c_str(),
                        p->typeName != NULL ? p->typeName : "");
      }
   }
   Vmdb_SetCurrentPath(ctx, saved);
   return ret < 0 ? ret : 0;
}


/* The disk entry key as a new string (NULL when absent). */
DiskLibError
GetEntry(DiskHandle *disk, const char *file, const char *key, char **value)
{
   *value = NULL;
   DiskLibError err = DiskLib_DBGet(disk, key, value);
   if (DISKLIB_FAILED(err)) {
      *value = NULL;
      if (strcmp(key, "adapterType") == 0) {
         Log("VMHS: failed to get DDB entry 'adapterType' from '%s' : %s "
             "(%d).\n", file, DiskLib_ErrorText(err), (int)err);
      } else {
         Log("VMHS: failed to get entry '%s' on '%s' : %s (%d).\n", key,
             file, DiskLib_ErrorText(err), (int)err);
      }
   }
   return err;
}


/* getDiskInfo's outputs for the open disk; a database code, or -1 with
 * *err for a library failure. */
int
DescribeDisk(VmdbCtx *ctx, DiskHandle *disk, const char *file,
             const DiskLibInfo *info, DiskLibError *err)
{
   char *adapter = NULL, *hw = NULL, *tools = NULL;
   *err = GetEntry(disk, file, "adapterType", &adapter);
   if (DISKLIB_SUCCEEDED(*err)) {
      *err = GetEntry(disk, file, "virtualHWVersion", &hw);
   }
   if (DISKLIB_SUCCEEDED(*err)) {
      *err = GetEntry(disk, file, "toolsVersion", &tools);
   }
   int ret = DISKLIB_FAILED(*err) ? VMDB_E_FAIL : 0;
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "out/hwVersion", hw != NULL ? atoi(hw) : -1);
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "out/toolsVersion",
                        tools != NULL ? atoi(tools) : 0);
   }
   if (ret >= 0) {
      const char *ctlr = "other";
      if (adapter != NULL && strcasecmp(adapter, "ide") == 0) {
         ctlr = "ide";
      } else if (adapter != NULL && (strcasecmp(adapter, "buslogic") == 0 ||
                                     strcasecmp(adapter, "lsilogic") == 0)) {
         ctlr = "scsi";
      }
      ret = Vmdb_Set(ctx, "out/ctlrType", ctlr);
   }
   free(adapter);
   free(hw);
   free(tools);
   const uint32 type = info->createType;
   if (ret >= 0 && (type == DISKLIB_CREATE_LEGACY_SPARSE ||
                    type == DISKLIB_CREATE_LEGACY_PLAIN ||
                    type == DISKLIB_CREATE_LEGACY_SAFE_RAW)) {
      ret = Vmdb_SetBool(ctx, "out/legacy", TRUE);
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt64(ctx, "out/capacity", (int64)(info->capacity * 512));
   }
   if (ret < 0) {
      return ret;
   }
   switch (type) {
   case DISKLIB_CREATE_MONOLITHIC_SPARSE:
   case DISKLIB_CREATE_MONOLITHIC_FLAT:
   case DISKLIB_CREATE_LEGACY_SPARSE:
   case DISKLIB_CREATE_LEGACY_PLAIN:
   case DISKLIB_CREATE_2GB_SPARSE:
   case DISKLIB_CREATE_2GB_FLAT: {
      const bool mono = type == DISKLIB_CREATE_MONOLITHIC_SPARSE ||
                        type == DISKLIB_CREATE_MONOLITHIC_FLAT;
      const bool flat = type == DISKLIB_CREATE_MONOLITHIC_FLAT ||
                        type == DISKLIB_CREATE_LEGACY_PLAIN ||
                        type == DISKLIB_CREATE_2GB_FLAT;
      ret = Vmdb_Set(ctx, "out/hostif", "file");
      if (ret >= 0) ret = Vmdb_SetBool(ctx, "out/hostif/file/mono", mono);
      if (ret >= 0) ret = Vmdb_SetBool(ctx, "out/hostif/file/flat", flat);
      int64 space = File_GetFreeSpace(file);
      if (ret >= 0 && space >= 0) {
         ret = Vmdb_SetInt64(ctx, "out/hostif/file/freeSpace", space);
      }
      if (ret >= 0) {
         ret = Vmdb_SetInt64(ctx, "out/hostif/file/spaceUsed",
                             (int64)info->allocatedSize);
      }
      return ret;
   }
   case DISKLIB_CREATE_LEGACY_SAFE_RAW:
   case DISKLIB_CREATE_FULL_DEVICE:
   case DISKLIB_CREATE_PARTITIONED_DEVICE:
      ret = Vmdb_Set(ctx, "out/hostif", "device");
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "out/hostif/device/hostdev",
                        info->device != NULL ? info->device : "");
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "out/hostif/device/accessType",
                        type == DISKLIB_CREATE_FULL_DEVICE ? "wholeDisk"
                                                           : "partition");
      }
      if (ret >= 0 && type == DISKLIB_CREATE_PARTITIONED_DEVICE) {
         ret = WritePartitions(ctx, "out/hostif/device/accessType/partition/#",
                               info->partitions);
      }
      return ret;
   default:
      ret = Vmdb_Set(ctx, "out/hostif", "other");
      if (ret >= 0) {
         ret = Vmdb_SetInt(ctx, "out/hostif/other", (int32)type);
      }
      return ret;
   }
}

/* Ends a disk command: a library failure with -1 and the library's
 * message, another failure with its database code, else done. */
void
Finish(VmdbCtx *ctx, const char *cmdPath, int ret, DiskLibError err)
{
   if (DISKLIB_FAILED(err)) {
      FailWithDiskError(ctx, cmdPath, err, VMDB_E_FAIL);
   } else if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, NULL);
   } else {
      VMHSCmd_SetDone(ctx, cmdPath);
   }
}

} // namespace


void
VMHSCbUtilDiskGetDiskInfo(VmdbCtx *ctx, const char *cmdPath)
{
   char *file = NULL;
   int ret = VMHSUtilGetString(ctx, cmdPath, "in/file", &file);
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, NULL);
      return;
   }
   char *vmPath = NULL;
   ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      ret = Vmdb_AllocGet(ctx, NULL, "in/vmPath", &vmPath);
   }
   KeySafeUserRing *ring = NULL;
   if (ret >= 0 && vmPath != NULL && vmPath[0] != '\0') {
      /* The disk the VM itself would open; a name it does not find is
       * taken as given. */
      char *found = NULL;
      if (VMHSResolveVmFile(ctx, file, vmPath, &found) >= 0 && found != NULL) {
         free(file);
         file = found;
      }
      /* A disk the VM does not name simply opens without its keys. */
      if (VMHSFindDiskKey(ctx, file, vmPath, NULL, &ring) < 0) {
         ring = NULL;
      }
      Vmdb_SetCurrentPath(ctx, cmdPath);
   }
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   DiskHandle *disk = NULL;
   DiskLibInfo *info = NULL;
   if (ret >= 0) {
      err = DiskLib_Open(file, DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_OPEN_CHAIN |
                                  DISKLIB_FLAG_READ_ONLY,
                         ring, &disk);
      if (DISKLIB_FAILED(err)) {
         disk = NULL;
         Log("VMHS: failed to open '%s' : %s (%d).\n", file,
             DiskLib_ErrorText(err), (int)err);
      } else {
         err = DiskLib_GetInfo(disk, &info);
         if (DISKLIB_FAILED(err)) {
            info = NULL;
            Log("VMHS: failed to get info on '%s' : %s (%d).\n", file,
                DiskLib_ErrorText(err), (int)err);
         }
      }
      if (DISKLIB_FAILED(err)) {
         ret = VMDB_E_FAIL;
      } else if (info->numLinks > 1 || info->parentCID != 0xFFFFFFFFu) {
         ret = VMDB_E_INVALIDARG;
      } else {
         ret = DescribeDisk(ctx, disk, file, info, &err);
      }
   }
   DiskLib_FreeInfo(info);
   if (disk != NULL) {
      DiskLib_Close(disk);
   }
   KeySafeUserRing_Destroy(ring);
   free(vmPath);
   free(file);
   Finish(ctx, cmdPath, ret, err);
}


void
VMHSCbUtilDiskGetDiskPartitions(VmdbCtx *ctx, const char *cmdPath)
{
   char *dev = NULL;
   int ret = VMHSUtilGetString(ctx, cmdPath, "in/hostdev", &dev);
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, NULL);
      return;
   }
   PartitionList *list = NULL;
   DiskLibError err = DiskLib_GetDevicePartitions(dev, &list);
   free(dev);
   if (DISKLIB_FAILED(err)) {
      FailWithDiskError(ctx, cmdPath, err, VMDB_E_FAIL);
      return;
   }
   ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      ret = WritePartitions(ctx, "out/partition/#", list);
   }
   DevicePartitionListFree(list);
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, NULL);
      return;
   }
   VMHSCmd_SetDone(ctx, cmdPath);
}


void
VMHSCbUtilDiskReparentDisk(VmdbCtx *ctx, const char *cmdPath)
{
   char *child = NULL, *parent = NULL;
   int ret = VMHSUtilGetString(ctx, cmdPath, "in/child", &child);
   if (ret >= 0) {
      ret = VMHSUtilGetString(ctx, cmdPath, "in/parent", &parent);
   }
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   if (ret >= 0) {
      err = DiskLib_Reparent(child, parent, NULL);
   }
   free(child);
   free(parent);
   Finish(ctx, cmdPath, ret, err);
}


void
VMHSCbUtilDiskDefragmentDisk(VmdbCtx *ctx, const char *cmdPath)
{
   /* A VM of the snapshot format defragments through its snapshots. */
   if (VMHSSnapshotDefragment(ctx, cmdPath)) {
      return;
   }
   char *file = NULL;
   int ret = VMHSUtilGetString(ctx, cmdPath, "in/file", &file);
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, NULL);
      return;
   }
   Bool progress = FALSE;
   char *vmPath = NULL, *node = NULL, *cfgFile = NULL;
   ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      ret = Vmdb_GetBool(ctx, "in/progress", &progress);
   }
   if (ret >= 0) ret = Vmdb_AllocGet(ctx, NULL, "in/vmPath", &vmPath);
   if (ret >= 0) ret = Vmdb_AllocGet(ctx, NULL, "in/node", &node);
   if (ret >= 0) ret = Vmdb_AllocGet(ctx, NULL, "in/cfgFile", &cfgFile);
   KeyLocatorState *locators = NULL;
   if (ret >= 0 && vmPath != NULL && vmPath[0] != '\0') {
      ret = VMHSLoadKeyLocatorCache(ctx, vmPath, &locators);
      Vmdb_SetCurrentPath(ctx, cmdPath);
   }
   UndopointInfo *undo = NULL;
   if (ret >= 0) {
      undo = Undopoint_Init(cfgFile != NULL ? cfgFile : "", NULL);
      if (undo == NULL) {
         Log("Unable to initialize undopoint info for %s\n",
             cfgFile != NULL ? cfgFile : "");
         ret = VMDB_E_INVALIDARG;
      }
   }
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   KeySafeUserRing *ring = NULL;
   char *redoLog = NULL;
   if (ret >= 0) {
      DiskLibOptions *opts = DiskLib_GetOptions();
      std::string previous = opts->tmpDirectory != NULL ? opts->tmpDirectory
                                                        : "";
      const bool hadTmp = opts->tmpDirectory != NULL;
      char *work = Undopoint_GetWorkingDir(undo);
      DiskLibOptions_SetString(&opts->tmpDirectory, work);
      free(work);
      Undopoint_GetDiskInfo(undo, node != NULL ? node : "", NULL, &redoLog,
                            NULL, &ring);
      const char *target = file;
      if (redoLog != NULL && File_IsFile(redoLog)) {
         target = redoLog;
      }
      DiskHandle *disk = NULL;
      err = DiskLib_Open(target, DISKLIB_FLAG_LOCK, ring, &disk);
      if (DISKLIB_SUCCEEDED(err)) {
         err = DiskLib_Defragment(disk,
                                  progress ? VMHSDiskLibProgressFunc : NULL,
                                  progress ? ctx : NULL);
         DiskLib_Close(disk);
      }
      if (hadTmp) {
         DiskLibOptions_SetString(&opts->tmpDirectory, previous.c_str());
      }
   }
   free(redoLog);
   KeySafeUserRing_Destroy(ring);
   Undopoint_Free(undo);
   KeyLocator_DestroyState(locators);
   free(vmPath);
   free(node);
   free(cfgFile);
   free(file);
   Finish(ctx, cmdPath, ret, err);
}


int
VMHS_DeleteDisk(const char *path, int option)
{
   (void)option;
   if (path == NULL) {
      return VMDB_E_INVALIDARG;
   }
   DiskLibError err = DiskLib_Unlink(path, NULL);
   if (DISKLIB_SUCCEEDED(err) ||
       DISKLIB_ERROR_KIND(err) == DISKLIBERR_FILENOTFOUND ||
       err == DiskLib_MakeError(DISKLIBERR_SYSTEM, ENOENT)) {
      return 0;
   }
   Warning("VMHS_DeleteDisk: Failed to remove disk: '%s'. Reason: %s.\n", path,
           DiskLib_ErrorText(err));
   return VMDB_E_FAIL;
}


void
VMHSCbUtilDiskCreateDisk(VmdbCtx *ctx, const char *cmdPath)
{
   VmdbCtx *progressCtx = NULL;
   int ret = Vmdb_CloneCtx(ctx, 7, &progressCtx);
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(progressCtx, cmdPath);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   }
   if (ret >= 0) {
      ret = Vmdb_SetBool(ctx, "../../allowCancel", TRUE);
   }
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   if (ret >= 0) {
      std::string spec = std::string(cmdPath) + "in";
      errno = 0;
      ret = VMHSCreateDiskFromSpec(ctx, spec.c_str(), VMHSDiskLibProgressFunc,
                                   progressCtx, FALSE, &err);
   }
   int savedErrno = errno;
   if (progressCtx != NULL) {
      Vmdb_FreeCtx(progressCtx);
   }
   if (DISKLIB_FAILED(err)) {
      bool cancelled = err == DiskLib_MakeError(DISKLIBERR_CANCELLED, 0);
      FailWithDiskError(ctx, cmdPath, err,
                        cancelled ? VMDB_E_CANCELLED : VMDB_E_MESSAGE);
   } else if (ret == VMDB_E_FAIL && savedErrno != 0) {
      VMHSUtilFail(ctx, cmdPath, VMDB_E_FAIL, strerror(savedErrno));
   } else if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, NULL);
   } else {
      VMHSCmd_SetDone(ctx, cmdPath);
   }
}
