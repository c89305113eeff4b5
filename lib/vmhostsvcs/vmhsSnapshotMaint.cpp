/* vmhsSnapshotMaint.cpp --
 *    Upkeep of a managed VM's snapshots and files through the snapshot
 *    library, without the VM process: screenshots, missing files and
 *    their new places, the most-recently-used list, consolidation while
 *    the guest is off, cloning from a snapshot, and the defragmentation
 *    of one of the VM's disks.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "msg.h"
#include "snapshot.h"
#include "vm_assert.h"
#include "vmhsInt.h"
#include "vmhsUtil.h"

namespace {

const char kPrefixScreenshot[] = MSGID(msg.snapshot.error.screenshot)
   "Error retrieving screenshot: ";
// This prefix and the next hold a %s for the file name and are given to VMHSSnapshotMapError as
// the format itself, so a translation must keep that one placeholder. The other prefixes are
// passed as an argument to a "%s" format.
const char kPrefixNoPerm[] = MSGID(msg.snapshot.error.noperm) "Unable to open file \"%s\": ";
const char kPrefixUnknown[] = MSGID(msg.snapshot.error.unknown) "Unable to open file \"%s\": ";
const char kPrefixCheck[] = MSGID(msg.snapshot.error.check) "Check for missing files failed: ";
const char kPrefixSupply[] = MSGID(msg.snapshot.error.supplyFile)
   "Cannot update snapshot data: ";
const char kPrefixMRU[] = MSGID(msg.snapshot.error.setinfoMRU)
   "Error setting snapshot MRU entries: ";
const char kPrefixConsolidate[] = MSGID(msg.snapshot.error.consolidate)
   "Unable to clean up deleted files: ";
const char kPrefixClone[] = MSGID(msg.snapshot.error.clone) "Cloning failed: ";
const char kPrefixDefrag[] = MSGID(msg.snapshot.error.defrag) "Defragmentation failed: ";

/* The MRU list is small; a larger request is refused before anything
 * is allocated for it. */
const int32 kMaxMRUItems = 1024;

// With ret given, success is stored as 0 and a failure as its negative code, replacing whatever
// was there. Handlers therefore call it only while their result is still good, or an earlier error
// would be lost.
std::string
GetStr(VmdbCtx *ctx, const std::string &path, size_t max = 4096, int *ret = NULL)
{
   std::vector<char> buf(max);
   int r = Vmdb_Get(ctx, path.c_str(), buf.data(), (int)max);
   if (ret != NULL) {
      *ret = r < 0 ? r : 0;
   }
   return r >= 0 ? buf.data() : "";
}

Bool
GetBool(VmdbCtx *ctx, const std::string &path)
{
   Bool b = FALSE;
   return Vmdb_GetBool(ctx, path.c_str(), &b) >= 0 ? b : FALSE;
}

std::string
Slash(std::string p)
{
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   return p;
}

/* The command element of an operation path. */
std::string
ElementOf(const std::string &opPath)
{
   // Two levels up from the operation: .../cmd/#1/op/snapshotClone/ gives .../cmd/#1/, where
   // allowCancel and cancel live. Empty when the path cannot be joined.
   char elem[VMDB_PATH_BUF_SIZE];
   return VmdbPath_Join(opPath.c_str(), "../..", elem) >= 0 ? Slash(elem) : "";
}

/* What a maintenance command needs of its VM. */
struct VMHSSnapshotVMInfo {
   // The path sits in a fixed buffer, and a longer one is refused by VMHSSnapshotGetVMInfo. The
   // two strings below are owned by the struct and released by VMHSSnapshotFreeVMInfo.
   char vmPath[255];
   Bool readOnlyCfg;
   char *execState;
   char *cfgPath;
};

void
VMHSSnapshotFreeVMInfo(VMHSSnapshotVMInfo *info)
{
   free(info->execState);
   free(info->cfgPath);
   // Clearing the pointers makes a second call harmless.
   memset(info, 0, sizeof *info);
}

/* From the VM path "/vm/#<id>/" at the start of path. 0, -3 for a VM of
 * an older configuration version, -16 for a path outside a VM, or a
 * database code. */
int
VMHSSnapshotGetVMInfo(VmdbCtx *ctx, const char *path, VMHSSnapshotVMInfo *info)
{
   // Cleared before the first check, so that the struct holds no stray pointers whichever way the
   // function returns.
   memset(info, 0, sizeof *info);
   // The path must run on to a slash after the id. For /vm/#12/cmd/... the slash is at offset 7,
   // so eight characters, /vm/#12/, are copied and terminated; /vm/#12 alone is a bad path.
   const char *end = strncmp(path, "/vm/#", 5) == 0 ? strchr(path + 5, '/') : NULL;
   if (end == NULL || (size_t)(end - path + 1) >= sizeof info->vmPath) {
      return VMDB_E_BADPATH;
   }
   memcpy(info->vmPath, path, end - path + 1);
   info->vmPath[end - path + 1] = '\0';
   if (!VMHSSnapshotIsNewFormat(ctx, info->vmPath)) {
      return VMDB_E_NOTIMPL;
   }
   std::string vm = info->vmPath;
   int ret = Vmdb_GetBool(ctx, (vm + "vmx/readOnlyCfg").c_str(), &info->readOnlyCfg);
   if (ret >= 0) {
      ret = Vmdb_AllocGet(ctx, NULL, (vm + "vmx/execState/val/").c_str(), &info->execState);
   }
   if (ret >= 0) {
      ret = Vmdb_AllocGet(ctx, NULL, (vm + "cfgPath").c_str(), &info->cfgPath);
   }
   // A read that succeeds but yields no string is turned into an error here, so after a result of
   // 0 both strings can be used without a test.
   if (ret >= 0 && (info->cfgPath == NULL || info->execState == NULL)) {
      ret = VMDB_E_NOMEM;
   }
   if (ret < 0) {
      // After a failure nothing is left for the caller to free, which is why handlers return at
      // once in that case.
      VMHSSnapshotFreeVMInfo(info);
      return ret;
   }
   return 0;
}

// Needs an info that was filled successfully. Only poweredOn counts; a suspended VM is not running
// for the commands that ask.
bool
Running(const VMHSSnapshotVMInfo &info)
{
   return strcasecmp(info.execState, "poweredOn") == 0;
}

/* Completes the command at opPath: an error for a negative result. */
void
Complete(VmdbCtx *ctx, const std::string &opPath, int ret, const char *message)
{
   // message may be NULL, in which case the code alone describes the error. It is not used for a
   // result of 0 or more.
   if (ret < 0) {
      VMHSUtilFail(ctx, opPath.c_str(), ret, message);
   } else {
      VMHSCmd_SetDone(ctx, opPath.c_str());
   }
}

// Handlers carry two results, the database code in ret and the snapshot library's err. Both are
// folded into one code and one message here, so a handler can call this once at its end whichever
// of them failed.
void
CompleteMapped(VmdbCtx *ctx, const std::string &opPath, int ret, SnapshotError err,
               const char *prefix)
{
   char *message = NULL;
   ret = VMHSSnapshotMapError(err, ret, &message, "%s", prefix);
   Complete(ctx, opPath, ret, message);
   free(message);
}

// Raises the stored number by one, for example 4 to 5. Callers do it before they queue the reload,
// so the reload finds the new number.
int
BumpGeneration(VmdbCtx *ctx, const char *vmPath)
{
   std::string p = std::string(vmPath) + "vmx/cfgState/val/generationNo";
   int32 gen = 0;
   int ret = Vmdb_GetInt(ctx, p.c_str(), &gen);
   return ret < 0 ? ret : Vmdb_SetInt(ctx, p.c_str(), gen + 1);
}

/* Leaves the completion of opPath to a reloadCfgState command of the
 * VM, so that the configuration is read again first. */
void
ReloadThenComplete(VmdbCtx *ctx, const char *vmPath, const std::string &opPath, int ret,
                   const char *message)
{
   // The new element is made relative to the VM, hence the change of path. The context is left
   // there, so callers use absolute paths afterwards.
   int w = Vmdb_SetCurrentPath(ctx, vmPath);
   if (w >= 0) {
      w = Vmdb_BeginTransaction(ctx);
   }
   // Remembered apart from w, which later steps may turn negative: a transaction that was opened
   // has to be ended in either case.
   const bool opened = w >= 0;
   char rel[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
   std::string elem;
   if (w >= 0) {
      w = Vmdb_NewArrayIndex(ctx, "cmd/##", rel);
   }
   if (w >= 0) {
      w = Vmdb_GetAbsPath(ctx, rel, abs);
      elem = Slash(abs);
   }
   if (w >= 0) {
      w = Vmdb_Set(ctx, (elem + "op").c_str(), "reloadCfgState");
   }
   std::string in = elem + "op/reloadCfgState/in/";
   if (w >= 0) {
      // The reload command receives the path of the waiting command together with its result and
      // text. They are written in the same transaction as op, so the command never appears without
      // its inputs.
      w = Vmdb_Set(ctx, (in + "cmd").c_str(), opPath.c_str());
   }
   if (w >= 0) {
      w = Vmdb_SetInt(ctx, (in + "cmdRet").c_str(), ret);
   }
   if (w >= 0 && message != NULL) {
      w = Vmdb_Set(ctx, (in + "cmdErrText").c_str(), message);
   }
   if (opened) {
      int end = Vmdb_EndTransaction(ctx, w >= 0);
      w = w >= 0 ? end : w;
   }
   if (w < 0) {
      // If the reload could not be queued nobody else would complete the command, so it is done
      // here. The operation's own error and message win; if the operation had succeeded, the
      // database error is reported instead.
      Complete(ctx, opPath, ret < 0 ? ret : w, ret < 0 ? message : NULL);
   }
}

/* Handlers first describe their VM; a failure completes the command. */
bool
GetInfo(VmdbCtx *ctx, const std::string &opPath, VMHSSnapshotVMInfo *info)
{
   int ret = VMHSSnapshotGetVMInfo(ctx, opPath.c_str(), info);
   if (ret < 0) {
      Complete(ctx, opPath, ret, NULL);
      return false;
   }
   return true;
}

// The input type selects the source: suspend reads the image of the suspended state, snapshot that
// of the snapshot given by its UID, and anything else is refused as not implemented.
void
GetScreenshot(VmdbCtx *ctx, const char *cmdPath)
{
   std::string op = Slash(cmdPath);
   VMHSSnapshotVMInfo info;
   if (!GetInfo(ctx, op, &info)) {
      return;
   }
   int ret = 0;
   std::string type = GetStr(ctx, op + "in/type", 255, &ret);
   SnapshotError err = { SSTERR_SUCCESS, 0 };
   uint8 *data = NULL;
   uint64 size = 0;
   if (ret >= 0 && type == "suspend") {
      err = Snapshot_GetSuspendedScreenshot(info.cfgPath, &data, &size);
   } else if (ret >= 0 && type == "snapshot") {
      int32 uid = 0;
      ret = Vmdb_GetInt(ctx, (op + "in/type/snapshot/snapshotUID").c_str(), &uid);
      if (ret >= 0) {
         err = Snapshot_GetSnapshotScreenshot(info.cfgPath, uid, &data, &size);
      }
   } else if (ret >= 0) {
      ret = VMDB_E_NOTIMPL;
   }
   // Having no image is not an error: with data NULL and no failure the command is done and
   // out/data stays unset.
   if (ret >= 0 && SNAPSHOT_SUCCEEDED(err) && data != NULL) {
      ret = Vmdb_SetBinary(ctx, (op + "out/data").c_str(), data, (size_t)size);
   }
   free(data);
   CompleteMapped(ctx, op, ret, err, kPrefixScreenshot);
   VMHSSnapshotFreeVMInfo(&info);
}

// The names written to out/fileType. Disk, snapshot and config are also what supplyMissingFile
// accepts as its input, so the two lists must stay in step; unknown is refused there.
const char *
KindName(uint32 kind)
{
   switch (kind) {
   case SNAPSHOT_MISSING_DISK:
      return "disk";
   case SNAPSHOT_MISSING_SNAPSHOT:
      return "snapshot";
   case SNAPSHOT_MISSING_CONFIG:
      return "config";
   default:
      return "unknown";
   }
}

// Answers with the first problem file the library reports. The VM is described without GetInfo
// here, because that would fail the command for an older configuration, while here such a VM
// counts as complete.
void
CheckMissing(VmdbCtx *ctx, const char *cmdPath)
{
   std::string op = Slash(cmdPath);
   VMHSSnapshotVMInfo info;
   int ret = VMHSSnapshotGetVMInfo(ctx, op.c_str(), &info);
   if (ret == VMDB_E_NOTIMPL) {
      /* Older VMs keep no snapshot files to miss. */
      Complete(ctx, op, 0, NULL);
      return;
   }
   if (ret < 0) {
      Complete(ctx, op, ret, NULL);
      return;
   }
   Bool disksRW = GetBool(ctx, op + "in/disksRW");
   SnapshotMissingFile *missing = NULL;
   // The flag is FALSE only for a VM with a read-only configuration whose caller did not set
   // disksRW.
   SnapshotError err = Snapshot_CheckMissingFiles(info.cfgPath, disksRW || !info.readOnlyCfg,
                                                  &missing);
   char *message = NULL;
   if (missing != NULL) {
      const char *kind = KindName(missing->kind);
      ret = Vmdb_Set(ctx, (op + "out/filename").c_str(), missing->path);
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, (op + "out/fileType").c_str(), kind);
      }
      // A file that is simply not there is the answer to the question and not a failure: its name
      // and type are in out/ and the command ends as done. The other branches also name the file
      // but turn the error into the command's result.
      if (err.type == SSTERR_NOTFOUND) {
         Log("Missing virtual disk %s of type %s\n", missing->path, kind);
      } else if (err.type == SSTERR_NOPERM || err.type == SSTERR_DUPLICATEDISK ||
                 err.type == SSTERR_DISKLIB) {
         Log("Cannot open %s of type %s: %s.\n", missing->path, kind, Snapshot_ErrorText(err));
         ret = VMHSSnapshotMapError(err, ret, &message, kPrefixNoPerm, missing->path);
      } else {
         Log("CheckMissing: Error on file %s, type %s (%d,%s).\n", missing->path, kind,
             (int)err.type, Snapshot_ErrorText(err));
         ret = VMHSSnapshotMapError(err, ret, &message, kPrefixUnknown, missing->path);
      }
   } else if (SNAPSHOT_FAILED(err)) {
      ret = VMHSSnapshotMapError(err, ret, &message, "%s", kPrefixCheck);
   }
   Complete(ctx, op, ret, message);
   free(message);
   Snapshot_FreeMissingFile(missing);
   VMHSSnapshotFreeVMInfo(&info);
}

// Tells the snapshot data where a missing file now is. The VM must not be running, and after a
// success the command is completed by the reload, so that the caller sees it done with the new
// configuration in place.
void
SupplyMissingFile(VmdbCtx *ctx, const char *cmdPath)
{
   std::string op = Slash(cmdPath);
   VMHSSnapshotVMInfo info;
   if (!GetInfo(ctx, op, &info)) {
      return;
   }
   int ret = 0;
   std::string file, type, newFile;
   if (Running(info)) {
      ret = VMDB_E_BADSTATE;
   }
   if (ret >= 0) {
      file = GetStr(ctx, op + "in/filename", 4096, &ret);
   }
   if (ret >= 0) {
      type = GetStr(ctx, op + "in/fileType", 4096, &ret);
   }
   if (ret >= 0) {
      newFile = GetStr(ctx, op + "in/newFilename", 4096, &ret);
   }
   // The struct borrows the characters of file, which therefore must not change or go out of scope
   // before Snapshot_SupplyFile returns.
   SnapshotMissingFile missing = { SNAPSHOT_MISSING_SNAPSHOT, (char *)file.c_str() };
   if (ret >= 0 && type == "config") {
      missing.kind = SNAPSHOT_MISSING_CONFIG;
   } else if (ret >= 0 && type != "snapshot" && type != "disk") {
      ret = VMDB_E_INVALIDARG;
   }
   if (ret < 0) {
      Complete(ctx, op, ret, NULL);
      VMHSSnapshotFreeVMInfo(&info);
      return;
   }
   SnapshotError err = Snapshot_SupplyFile(info.cfgPath, &missing, newFile.c_str());
   if (SNAPSHOT_FAILED(err)) {
      CompleteMapped(ctx, op, 0, err, kPrefixSupply);
   } else {
      BumpGeneration(ctx, info.vmPath);
      ReloadThenComplete(ctx, info.vmPath, op, 0, NULL);
   }
   VMHSSnapshotFreeVMInfo(&info);
}

// Builds a list of maxItems slots and fills it from the items by their index, in whatever order
// they are stored. It is handed to the library and published under the VM.
void
SetMRU(VmdbCtx *ctx, const char *cmdPath)
{
   std::string op = Slash(cmdPath);
   VMHSSnapshotVMInfo info;
   if (!GetInfo(ctx, op, &info)) {
      return;
   }
   int32 maxItems = 0;
   int ret = Vmdb_GetInt(ctx, (op + "in/maxItems").c_str(), &maxItems);
   if (ret >= 0 && (maxItems < 0 || maxItems > kMaxMRUItems)) {
      ret = VMDB_E_INVALIDARG;
   }
   if (ret < 0) {
      Complete(ctx, op, ret, NULL);
      VMHSSnapshotFreeVMInfo(&info);
      return;
   }
   // Slots without an item keep 0. With maxItems 4 and items {index 0, UID 7} and {index 2, UID 9}
   // the list is 7, 0, 9, 0; an item with index 4 is passed over, and of two items with one index
   // the later visited wins.
   std::vector<int32> uids(maxItems, 0);
   char rel[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
   std::string at = op + "in/item/#";
   // The walk starts from the bare # and moves from sibling to sibling until there are no more.
   // With maxItems 0 there is no slot to fill and nothing is read.
   while (maxItems > 0 && Vmdb_GetNextSibling(ctx, at.c_str(), rel) == 0 &&
          Vmdb_GetAbsPath(ctx, rel, abs) >= 0) {
      at = abs;
      // Trailing slashes are taken off because the path serves both as the start of the next step
      // and as the base to which /index and /snapshotUID are appended.
      while (!at.empty() && at.back() == '/') {
         at.pop_back();
      }
      int32 index = -1;
      if (Vmdb_GetInt(ctx, (at + "/index").c_str(), &index) >= 0 && index >= 0 &&
          index < maxItems) {
         Vmdb_GetInt(ctx, (at + "/snapshotUID").c_str(), &uids[index]);
      }
   }
   SnapshotError err = Snapshot_SetMRU(info.cfgPath, maxItems, uids.data());
   ret = VMHSSnapshotPublishMRU(ctx, info.vmPath, NULL, maxItems, uids.data());
   CompleteMapped(ctx, op, ret, err, kPrefixMRU);
   VMHSSnapshotFreeVMInfo(&info);
}

// Merges what deleted snapshots left behind while the guest is off. It is registered as a worker
// command and can be cancelled through VMHSSnapshotProgress.
void
PoweredOffConsolidate(VmdbCtx *ctx, const char *cmdPath)
{
   std::string op = Slash(cmdPath);
   VMHSSnapshotVMInfo info;
   if (!GetInfo(ctx, op, &info)) {
      return;
   }
   if (Running(info)) {
      /* Whoever asked waits for this command: tell it nothing was done. */
      Complete(ctx, op, VMDB_E_BADSTATE, NULL);
      VMHSSnapshotFreeVMInfo(&info);
      return;
   }
   int ret = Vmdb_SetBool(ctx, (ElementOf(op) + "allowCancel").c_str(), TRUE);
   SnapshotError err = { SSTERR_SUCCESS, 0 };
   if (ret >= 0) {
      // VMHSSnapshotProgress is given nothing but the context and takes the command from its
      // current path, so the path must be set before the library is called.
      ret = Vmdb_SetCurrentPath(ctx, op.c_str());
   }
   if (ret >= 0) {
      err = Snapshot_Consolidate(info.cfgPath, VMHSSnapshotProgress, ctx);
   }
   char *message = NULL;
   ret = VMHSSnapshotMapError(err, ret, &message, "%s", kPrefixConsolidate);
   BumpGeneration(ctx, info.vmPath);
   // Queued whatever the result: ret and message travel with the reload, which reports them once
   // the configuration has been read again.
   ReloadThenComplete(ctx, info.vmPath, op, ret, message);
   free(message);
   VMHSSnapshotFreeVMInfo(&info);
}

// Clones the VM from one of its snapshots into a new configuration file. Once the VM is marked
// busy there is no early return: errors skip the remaining steps by way of ret and reach the
// common end.
void
Clone(VmdbCtx *ctx, const char *cmdPath)
{
   std::string op = Slash(cmdPath);
   std::string elem = ElementOf(op);
   VMHSSnapshotVMInfo info;
   if (!GetInfo(ctx, op, &info)) {
      return;
   }
   VMHSSetBusy(ctx, info.vmPath, elem.c_str(), TRUE);
   int ret = 0;
   std::string newCfg = GetStr(ctx, op + "in/newCfgFilename", 4096, &ret);
   std::string newName;
   int32 uid = 0;
   Bool linked = FALSE, createDir = FALSE;
   if (ret >= 0) {
      newName = GetStr(ctx, op + "in/newDisplayname", 4096, &ret);
   }
   if (ret >= 0) {
      ret = Vmdb_GetInt(ctx, (op + "in/snapshotUID").c_str(), &uid);
   }
   if (ret >= 0) {
      ret = Vmdb_GetBool(ctx, (op + "in/linked").c_str(), &linked);
   }
   if (ret >= 0) {
      ret = Vmdb_GetBool(ctx, (op + "in/createDir").c_str(), &createDir);
   }
   if (ret >= 0 && newCfg.empty()) {
      ret = VMDB_E_INVALIDARG;
   }
   char *dir = NULL;
   bool madeDir = false;
   if (ret >= 0 && createDir) {
      File_GetPathName(newCfg.c_str(), &dir, NULL);
      // Asked before the directory is made, since afterwards it would exist in either case. For
      // /vms/new/new.vmx the directory is /vms/new, and a failed clone may remove it only if it
      // was not there before.
      madeDir = dir != NULL && dir[0] != '\0' && !File_Exists(dir);
      ret = VMHSUtilFile_MakeParentDir(newCfg.c_str());
   }
   VMHSCloneFn clone = VMHS_GetCloneFunction();
   // The clone function is supplied from elsewhere and may be absent; the command is then refused
   // before cancelling is offered.
   if (ret >= 0 && clone == NULL) {
      ret = VMDB_E_NOTIMPL;
   }
   if (ret >= 0) {
      ret = Vmdb_SetBool(ctx, (elem + "allowCancel").c_str(), TRUE);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, op.c_str());
   }
   SnapshotError err = { SSTERR_SUCCESS, 0 };
   if (ret >= 0) {
      // The return value decides, not err. After a 0 err is reset and the VM's snapshot tree is
      // published again; any other value is a failure even if err still says success.
      if (clone(info.cfgPath, uid, linked, newCfg.c_str(), newName.c_str(),
                VMHSSnapshotProgress, ctx, &err) == 0) {
         err = Snapshot_MakeError(SSTERR_SUCCESS, 0);
         VMHSSnapshotPublishTree(ctx, info.vmPath, NULL);
      } else {
         if (SNAPSHOT_SUCCEEDED(err)) {
            /* Only the clone's own records failed: say it in the file
             * library's terms. */
            err = Snapshot_MakeError(SSTERR_ANVARAFILE, 0);
         }
         /* A directory made for the clone goes again, but only while
          * nothing is in it. */
         if (madeDir) {
            File_DeleteEmptyDirectory(dir);
         }
      }
   }
   free(dir);
   char *message = NULL;
   ret = VMHSSnapshotMapError(err, ret, &message, "%s", kPrefixClone);
   // Taken back before the command completes, so that whoever waits for the result does not find
   // the VM still busy with it.
   VMHSSetBusy(ctx, info.vmPath, elem.c_str(), FALSE);
   Complete(ctx, op, ret, message);
   free(message);
   VMHSSnapshotFreeVMInfo(&info);
}

} // namespace


// Progress callback of consolidation, cloning and defragmentation; data is their VmdbCtx, whose
// current path must be the operation. Returns TRUE to go on and FALSE once the user has asked to
// cancel.
Bool
VMHSSnapshotProgress(void *data, uint32 percent)
{
   VmdbCtx *ctx = (VmdbCtx *)data;
   char op[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_GetCurrentPath(ctx, op);
   if (ret >= 0) {
      ret = VMHSCmd_SetProgress(ctx, op, (int)percent);
   }
   Bool cancel = FALSE;
   if (ret >= 0) {
      // Relative to the operation: from .../cmd/#1/op/snapshotClone/ this is .../cmd/#1/cancel,
      // next to the allowCancel the handlers set.
      ret = Vmdb_GetBool(ctx, "../../cancel", &cancel);
   }
   if (ret < 0) {
      Log("VMHSSnapshotProgress failed: ret = %s\n", Vmdb_GetErrorText(ret));
      // Trouble with the database is no reason to give up work on the disks, so it goes on without
      // a progress report.
      return TRUE;
   }
   return !cancel;
}


// FALSE means that the command is not one for the snapshot library, because it names no VM or one
// of the older format; it has then not been touched and the caller has to deal with it. TRUE means
// that it has been completed here, with success or with an error.
Bool
VMHSSnapshotDefragment(VmdbCtx *ctx, const char *cmdPath)
{
   std::string op = Slash(cmdPath);
   // This command takes its VM from an input and not from its own path, unlike the handlers above.
   std::string vmPath = GetStr(ctx, op + "in/vmPath");
   if (vmPath.empty()) {
      return FALSE;
   }
   vmPath = Slash(vmPath);
   if (!VMHSSnapshotIsNewFormat(ctx, vmPath.c_str())) {
      return FALSE;
   }
   VMHSSnapshotVMInfo info;
   int ret = VMHSSnapshotGetVMInfo(ctx, vmPath.c_str(), &info);
   if (ret < 0) {
      Complete(ctx, op, ret, NULL);
      return TRUE;
   }
   std::string node = GetStr(ctx, op + "in/node", 4096, &ret);
   int32 threshold = 0;
   if (ret >= 0) {
      ret = Vmdb_GetInt(ctx, (op + "in/threshold").c_str(), &threshold);
   }
   if (ret >= 0 && node.empty()) {
      ret = VMDB_E_INVALIDARG;
   }
   if (ret >= 0 && Running(info)) {
      ret = VMDB_E_BADSTATE;
   }
   if (ret >= 0) {
      ret = Vmdb_SetBool(ctx, (ElementOf(op) + "allowCancel").c_str(), TRUE);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, op.c_str());
   }
   SnapshotError err = { SSTERR_SUCCESS, 0 };
   if (ret >= 0) {
      err = Snapshot_Defragment(info.cfgPath, node.c_str(),
                                threshold < 0 ? 0 : (uint32)threshold, VMHSSnapshotProgress,
                                ctx);
   }
   CompleteMapped(ctx, op, ret, err, kPrefixDefrag);
   VMHSSnapshotFreeVMInfo(&info);
   return TRUE;
}


int
VMHSSnapshot_RegisterCallbacks(VMHSVM *vm)
{
   // worker is TRUE for the two long operations, which report progress and can be cancelled.
   static const struct {
      const char *op;
      VMHSCmdHandler fn;
      Bool worker;
   } kOps[] = {
      { "getScreenshot", GetScreenshot, FALSE },
      { "checkMissingFiles", CheckMissing, FALSE },
      { "supplyMissingFile", SupplyMissingFile, FALSE },
      { "snapshotSetMRU", SetMRU, FALSE },
      { "poweredOffConsolidate", PoweredOffConsolidate, TRUE },
      { "snapshotClone", Clone, TRUE },
   };
   const Bool impersonate = (vm->hs->flags & VMHS_FLAG_SINGLE_USER) == 0;
   char path[VMDB_PATH_BUF_SIZE];
   // Operation names are registered relative to this path. For a VM at /vm/#a/ it is
   // /vm/#a/cmd/##/op/.
   snprintf(path, sizeof path, "%scmd/##/op/", vm->vmPath);
   int ret = VMHSCmd_SetCurrentPath(vm->cmdCtx, path);
   for (const auto &o : kOps) {
      // After the first failure the remaining operations are skipped and its code is returned;
      // those registered before it stay registered.
      if (ret >= 0) {
         ret = VMHSCmd_Register(vm->cmdCtx, o.op, o.fn, NULL, impersonate, o.worker, NULL);
      }
   }
   if (ret < 0) {
      Log("VMHSSnapshot_RegisterCallbacks failed: ret = %s\n", Vmdb_GetErrorText(ret));
   }
   return ret;
}
