/* vmhsLaunch.cpp --
 *    Starting the VM process of a managed VM, linking the database to
 *    the one it publishes, and the mounts of its subtrees under the VM's
 *    node until it stops or the link breaks.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "connect.h"
#include "log.h"
#include "util.h"
#include "vm_assert.h"
#include "vmdbCnx.h"
#include "vmdbPipeStreams.h"
#include "vmdbVmCfg.h"
#include "vmhsHostDev.h"
#include "vmhsInt.h"

// Starts the process of a VM, links the database to it and has its subtrees mounted, with almost
// every step ending in a callback. VMHSLaunchVM returns once the process is started; OnVMXStarted
// then links it, VMHSVMMountVMX issues the mount request and CbMountStatus takes the answer. The
// way back runs from CbCheckUnmount or CbDbConnectionError through UnmountVMX to FinishUnmount, or
// through SettleUnmounted when the mount was never done. The steps share the VM's record:
// mountState says which callbacks may act, and cnxPath, mountReqPath and powerReqPath are owned
// strings, NULL when there is nothing pending.
struct VMHSLaunchCb {
   VMHSLaunchCbFn fn;
   void *data;
   VMHSLaunchCb *next;
};

namespace {

const char kLostLink[] =
   "Unexpectedly lost connection to the vmx.  Please check virtual machine "
   "directory for logs corresponding to the crash\n";

// A failed read gives the same empty string as an empty value, so callers can't tell the two
// apart. A value that doesn't fit the buffer counts as failed, not cut short.
std::string
GetStr(VmdbCtx *ctx, const std::string &path)
{
   char buf[4096];
   return Vmdb_Get(ctx, path.c_str(), buf, sizeof buf) >= 0 ? buf : "";
}


/* The record of a VM path under the VM mutex, or NULL. */
VMHSVM *
FindVM(VMHostServices *hs, const char *vmPath)
{
   // The mutex covers the lookup only; the record is used after it is released.
   SyncRecMutex_Lock(&hs->vmLock);
   VMHSVM *vm = VMHSFindVM(hs, vmPath);
   SyncRecMutex_Unlock(&hs->vmLock);
   return vm;
}


// Declared ahead because functions further up register and unregister them before their bodies
// appear.
void CbMountStatus(void *data, VmdbUpdate *changes);
void CbCheckUnmount(void *data, VmdbUpdate *changes);
void CbMountStateVal(void *data, VmdbUpdate *changes);
void CbDbConnectionError(void *data, VmdbUpdate *changes);
void UnmountVMX(VMHSVM *vm);

// Relative paths: the current path must be the VM's node both when CbMountStatus registers them
// and when UnmountVMX unregisters them.
const char *const kStopWatches[] = {
   "vmx/execState/val", "vmx/execState/new", "vmx/upgradeJob/#",
   "vmx/migrateState/status",
};


void
Unregister(VmdbCtx *ctx, const std::string &path, VMHSCbFn fn)
{
   Vmdb_UnregisterCallback(ctx, path.c_str(), (VmdbCbFunction)fn);
}


/* Drops the connection and its node. */
void
DropConnection(VMHSVM *vm)
{
   // A NULL cnxPath means the link is already gone, so a second call does nothing.
   if (vm->cnxPath == NULL) {
      return;
   }
   // The watch goes before the link, and its path is built from cnxPath, which must still be there
   // and end in a slash.
   Unregister(vm->ctx, std::string(vm->cnxPath) + "lastError", CbDbConnectionError);
   Vmdb_Disconnect(Vmdb_GetDb(vm->ctx), vm->cnxPath);
   Vmdb_Unset(vm->ctx, vm->cnxPath);
   free(vm->cnxPath);
   vm->cnxPath = NULL;
}


// Leaves powerCmdPath alone; FinishPending and VMHSVMLaunchFailed free it themselves before coming
// here.
void
ForgetPowerRequest(VMHSVM *vm)
{
   free(vm->powerReqPath);
   vm->powerReqPath = NULL;
   free(vm->powerSoftOption);
   vm->powerSoftOption = NULL;
}


// Ends whatever waits for the launch, a power request with its command and an upgrade job, with
// one code. Each path is cleared once finished, so a later call finds nothing to end twice. The
// text may be NULL; for the command it is then replaced by the text of the code.
void
FinishPending(VMHSVM *vm, int code, const char *text)
{
   if (vm->powerReqPath != NULL) {
      /* The request may already have gone with the tree it was in, so
       * its command is finished here too. */
      VmdbCtx *clone = NULL;
      // Without a clone the VM's own context does the work. The free below is given clone and not
      // use, so that context survives.
      VmdbCtx *use = Vmdb_CloneCtx(vm->ctx, 15, &clone) >= 0 ? clone : vm->ctx;
      VMHSReqFinish(use, vm->powerReqPath, code, text);
      // The path is an empty string, not NULL, when the request named no command.
      if (vm->powerCmdPath != NULL && vm->powerCmdPath[0] != '\0') {
         std::string cmd = vm->powerCmdPath;
         VMHSSetBusy(use, vm->vmPath, cmd.c_str(), FALSE);
         // The operation's name is part of the path to finish: with op reading "resume" the
         // command ends at op/resume/, and with op unreadable at op/powerOn/.
         std::string op = GetStr(use, cmd + "op");
         VMHSCmdFinish(use, (cmd + "op/" + (op.empty() ? "powerOn" : op) + "/").c_str(),
                       code, text != NULL ? text : Vmdb_GetErrorText(code));
      }
      Vmdb_FreeCtx(clone);
      free(vm->powerCmdPath);
      vm->powerCmdPath = NULL;
      ForgetPowerRequest(vm);
   }
   if (vm->upgradeJob != NULL) {
      VMHSJobFinish(vm->ctx, vm->upgradeJob, code, text);
      free(vm->upgradeJob);
      vm->upgradeJob = NULL;
   }
}


// A failure is only logged: the callers are tearing a session down and go on regardless.
void
Reload(VMHSVM *vm)
{
   char *errorText = NULL;
   int ret = VMHSVMLoadConfig(vm, NULL, &errorText);
   if (ret < 0) {
      Warning("VMHS: reloading %s failed: %s\n", vm->cfgPath,
              errorText != NULL ? errorText : Vmdb_GetErrorText(ret));
   }
   free(errorText);
}


/* Back to unmounted: hold dropped, configuration reloaded, the process
 * reaped when it has ended. */
void
SettleUnmounted(VMHSVM *vm)
{
   // Callers unregister the status watch first, since its path is built from this string.
   free(vm->mountReqPath);
   vm->mountReqPath = NULL;
   DropConnection(vm);
   VMHSVMHoldCallbacks(vm, FALSE);
   // Must be set before the deferred power-on is run below, which does nothing in any other state.
   vm->mountState = VMHSVM_UNMOUNTED;
   vm->vmxEnded = 0;
   Reload(vm);
   VMHSVMReap(vm);
   VMHSSnapshotVMXGone(vm);
   // Comes last because it may begin the next launch, which needs the old session fully cleared.
   VMHSVMRunDeferredPowerOn(vm);
}


// Fills a new request element under the connection with the subtrees to mount, then names it in
// mountState/new. Success means only that the request is issued; CbMountStatus learns how it went.
// On failure everything is undone here: the watches, the connection, the pending power request and
// the hold, with the VM back to unmounted.
int
VMHSVMMountVMX(VMHSVM *vm, const char *cnxPath, const char *const *list)
{
   VmdbCtx *ctx = vm->ctx;
   std::string vmPath = vm->vmPath;
   std::string cnx = cnxPath;
   // The paths below are made by plain appending and need the closing slash.
   if (cnx.back() != '/') {
      cnx += '/';
   }
   vm->cnxPath = strdup(cnx.c_str());
   ASSERT_MEM_ALLOC(vm->cnxPath);
   // Leftovers of the last session; vmxDisconnectError in particular was set if its link broke
   // while mounted.
   Vmdb_Unset(ctx, (vmPath + "msg").c_str());
   Vmdb_Unset(ctx, (vmPath + "vmxDisconnectError").c_str());
   int ret = Vmdb_RegisterCallback(ctx, (cnx + "lastError").c_str(),
                                   VMDB_CBMASK_LIST,
                                   (VmdbCbFunction)CbDbConnectionError);
   char rel[VMDB_PATH_BUF_SIZE], req[VMDB_PATH_BUF_SIZE];
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, cnx.c_str());
   }
   if (ret >= 0) {
      ret = Vmdb_NewArrayIndex(ctx, "type/sub/mountState/req/#", rel);
      // Exactly 1 means an element was made; any other result that is no error is turned into a
      // failure. The path is made absolute because the current path changes again below.
      ret = ret == 1 ? Vmdb_GetAbsPath(ctx, rel, req) : (ret < 0 ? ret : VMDB_E_FAIL);
   }
   std::string reqPath = ret >= 0 ? std::string(req) : "";
   if (ret >= 0 && reqPath.back() != '/') {
      reqPath += '/';
   }
   // The vmx subtree is always mounted and always first, so the caller's list must not name it. A
   // list of "msg" and "led" gives #1 vmx, #2 msg and #3 led, each with the same path on both
   // sides.
   std::vector<std::string> names = { "vmx" };
   for (const char *const *n = list; n != NULL && *n != NULL; n++) {
      names.push_back(*n);
   }
   for (size_t i = 0; ret >= 0 && i < names.size(); i++) {
      std::string e = reqPath + "val/path/#" + std::to_string(i + 1) + "/";
      std::string p = vmPath + names[i] + "/";
      ret = Vmdb_Set(ctx, (e + "local").c_str(), p.c_str());
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, (e + "remote").c_str(), p.c_str());
      }
   }
   if (ret >= 0) {
      // Watched before the request is issued, so that a quick answer isn't missed.
      ret = Vmdb_RegisterCallback(ctx, (reqPath + "status").c_str(),
                                  VMDB_CBMASK_LIST, (VmdbCbFunction)CbMountStatus);
   }
   if (ret >= 0) {
      vm->mountReqPath = strdup(reqPath.c_str());
      ASSERT_MEM_ALLOC(vm->mountReqPath);
      // A launch through VMHSVMCbExecStateNew already took the hold when it set the launching
      // state; only a mount asked for from unmounted takes it here.
      if (vm->mountState == VMHSVM_UNMOUNTED) {
         VMHSVMHoldCallbacks(vm, TRUE);
      }
      vm->mountState = VMHSVM_MOUNT_REQUESTED;
      ret = Vmdb_Set(ctx, (cnx + "type/sub/mountState/new").c_str(),
                     reqPath.c_str());
   }
   // Put back on success and failure alike, since other code uses paths relative to the VM's node.
   Vmdb_SetCurrentPath(ctx, vm->vmPath);
   if (ret < 0) {
      // An empty path means the request was never made, so there is no status watch to drop.
      if (!reqPath.empty()) {
         Unregister(ctx, reqPath + "status", CbMountStatus);
      }
      free(vm->mountReqPath);
      vm->mountReqPath = NULL;
      DropConnection(vm);
      FinishPending(vm, ret, NULL);
      VMHSVMHoldCallbacks(vm, FALSE);
      vm->mountState = VMHSVM_UNMOUNTED;
   }
   return ret;
}


// Takes the one answer to the mount request. On "done" the VM becomes mounted and the power
// request or upgrade job that caused the launch is passed on to the VM process; on "error", or
// when the request is removed, the pending work is failed and the mount taken back.
void
CbMountStatus(void *data, VmdbUpdate *changes)
{
   VMHSVM *vm = (VMHSVM *)data;
   VmdbCtx *ctx = vm->ctx;
   // An answer arriving after the request was dropped is ignored.
   if (vm->mountReqPath == NULL || vm->mountState == VMHSVM_UNMOUNTED) {
      return;
   }
   std::string req = vm->mountReqPath;
   Unregister(ctx, req + "status", CbMountStatus);
   std::string status = GetStr(ctx, req + "status");
   // The request itself being unset counts as a failure, whatever the status last read.
   bool removed = changes != NULL && changes->action == VMDB_ACTION_UNSET;
   std::string vmPath = vm->vmPath;
   if (status == "done" && !removed) {
      free(vm->mountReqPath);
      vm->mountReqPath = NULL;
      VMHSVMHoldCallbacks(vm, FALSE);
      vm->mountState = VMHSVM_MOUNTED;
      Vmdb_SetCurrentPath(ctx, vm->vmPath);
      for (const char *w : kStopWatches) {
         // CbCheckUnmount looks at the run flag below each job, so this watch must cover the
         // subtree; the others watch a single value.
         uint32 mask = strcmp(w, "vmx/upgradeJob/#") == 0 ? VMDB_CBMASK_SUBTREE : 0;
         Vmdb_RegisterCallback(ctx, w, mask, (VmdbCbFunction)CbCheckUnmount);
      }
      Vmdb_SetBool(ctx, (vmPath + "vmxMounted").c_str(), TRUE);
      // Set when the launch came from a power-on; a launch for an upgrade job has none.
      if (vm->powerReqPath != NULL) {
         std::string preq = vm->powerReqPath;
         Bool restricted = FALSE;
         std::string flag = std::string(vm->hs->appdataPath) + "Halvex/VMHS/vmxRestrictedMode/";
         if (Vmdb_GetBool(ctx, flag.c_str(), &restricted) >= 0 && restricted) {
            Vmdb_SetBool(ctx, (vmPath + "vmx/restrictedMode/").c_str(), TRUE);
         }
         int ad = VMHSVMResolveAutodetectDeviceBackings(ctx, vm->hs->hostPath,
                                                        vmPath.c_str());
         if (ad < 0) {
            /* The power-on fails as a failed mount would. */
            FinishPending(vm, ad, NULL);
            UnmountVMX(vm);
            return;
         }
         /* The request went with the local tree; it is asked again of
          * the VM process. */
         Vmdb_BeginTransaction(ctx);
         // Written in one transaction with the naming in execState/new, so the VM process never
         // sees a request that is only half filled in.
         Vmdb_Set(ctx, (preq + "val").c_str(), "poweredOn");
         Vmdb_Set(ctx, (preq + "param/softOption").c_str(),
                  vm->powerSoftOption != NULL ? vm->powerSoftOption : "");
         if (vm->powerCmdPath != NULL) {
            Vmdb_Set(ctx, (preq + "param/cmdPath").c_str(), vm->powerCmdPath);
         }
         Vmdb_Set(ctx, (vmPath + "vmx/execState/new").c_str(), preq.c_str());
         int ret = Vmdb_EndTransaction(ctx, TRUE);
         if (ret < 0) {
            Warning("VMHS: re-issuing %s failed: %s\n", preq.c_str(),
                    Vmdb_GetErrorText(ret));
         }
         if (vm->powerCmdPath != NULL) {
            // From here on the command is followed by the tracker, so the VM's record gives up its
            // path.
            VMHSVMTrackRequest(vm, preq.c_str(), vm->powerCmdPath);
            free(vm->powerCmdPath);
            vm->powerCmdPath = NULL;
         }
         // powerReqPath stays set until this callback gets the answer. If the VM unmounts first,
         // FinishUnmount fails the request.
         Vmdb_RegisterCallback(ctx, (preq + "status").c_str(), VMDB_CBMASK_LIST,
                               (VmdbCbFunction)VMHSVMCbPowerReqStatus);
      }
      if (vm->upgradeJob != NULL) {
         Vmdb_SetBool(ctx, (vm->upgradeJob + std::string("run")).c_str(), TRUE);
      }
      // Runs before upgradeJob is freed, so the callbacks still find the job on the record.
      VMHSVMRunLaunchCallbacks(vm, TRUE, NULL);
      free(vm->upgradeJob);
      vm->upgradeJob = NULL;
      return;
   }
   if (status == "error" || removed) {
      // Stands when the request was removed, as there is then no status/error to read.
      int32 code = VMDB_E_FAIL;
      if (!removed) {
         Vmdb_GetInt(ctx, (req + "status/error").c_str(), &code);
      }
      FinishPending(vm, code, NULL);
      if (vm->mountState == VMHSVM_MOUNT_REQUESTED) {
         SettleUnmounted(vm);
         /* The launch has ended too: nobody may wait for it for ever. */
         VMHSVMRunLaunchCallbacks(vm, FALSE, Vmdb_GetErrorText(code));
      } else {
         UnmountVMX(vm);
      }
      return;
   }
   // A status value other than "done" or "error" ends here; a new one needs its own branch above.
   NOT_IMPLEMENTED();
}


// Decides whether the VM process is still needed and unmounts if not. Any of the watched values
// may have changed, so all of them are read afresh instead of looking at the change. After a
// power-off, with val no longer "poweredOn", new empty, no migration and no running job, the VM is
// unmounted; with another request already in new it stays.
void
CbCheckUnmount(void *data, VmdbUpdate *changes)
{
   (void)changes;
   VMHSVM *vm = (VMHSVM *)data;
   // Bit 0 of the options keeps the VM mounted even when idle.
   if (vm->mountState != VMHSVM_MOUNTED || (vm->mountOptions & 1) != 0) {
      return;
   }
   VmdbCtx *ctx = vm->ctx;
   std::string vmPath = vm->vmPath;
   char elem[VMDB_PATH_BUF_SIZE];
   Vmdb_SetCurrentPath(ctx, vm->vmPath);
   snprintf(elem, sizeof elem, "vmx/upgradeJob/#");
   // The element is stepped in place: the buffer is both the position and the result, and 0 means
   // another one was found.
   while (Vmdb_GetNextSibling(ctx, elem, elem) == 0) {
      Bool run = FALSE;
      std::string e = elem;
      if (e.back() != '/') {
         e += '/';
      }
      if (Vmdb_GetBool(ctx, (e + "run").c_str(), &run) >= 0 && run) {
         return;
      }
   }
   if (!GetStr(ctx, vmPath + "vmx/migrateState/status/").empty() ||
       GetStr(ctx, vmPath + "vmx/execState/val") == "poweredOn" ||
       !GetStr(ctx, vmPath + "vmx/execState/new").empty()) {
      return;
   }
   UnmountVMX(vm);
}


// Completes an unmount once no mount is left under the connection, and returns early otherwise.
// With vmx and msg mounted, the change that removes the first still finds the second and does
// nothing; the next one finds none and goes on.
void
FinishUnmount(VMHSVM *vm)
{
   VmdbCtx *ctx = vm->ctx;
   std::string cnx = vm->cnxPath;
   char elem[VMDB_PATH_BUF_SIZE];
   Vmdb_SetCurrentPath(ctx, cnx.c_str());
   snprintf(elem, sizeof elem, "type/sub/mountState/val/path/#");
   // Here 0 means a mount is still listed.
   int left = Vmdb_GetNextSibling(ctx, elem, elem);
   Vmdb_SetCurrentPath(ctx, vm->vmPath);
   if (left == 0) {
      return;
   }
   // DropConnection isn't used because UnmountVMX has already unregistered the lastError watch;
   // this one is left.
   Unregister(ctx, cnx + "type/sub/mountState/val", CbMountStateVal);
   Vmdb_Disconnect(Vmdb_GetDb(ctx), vm->cnxPath);
   Vmdb_Unset(ctx, vm->cnxPath);
   free(vm->cnxPath);
   vm->cnxPath = NULL;
   VMHSVMHoldCallbacks(vm, FALSE);
   vm->mountState = VMHSVM_UNMOUNTED;
   // The configuration is read as the connection's user, and only the reload runs under that
   // identity.
   Bool impersonated = VMHSImpersonateConnectionUser(vm->hs, vm->vmPath);
   Reload(vm);
   if (impersonated) {
      VMHSUndoImpersonation(vm->hs);
   }
   std::string vmPath = vm->vmPath;
   int ret = Vmdb_Unset(ctx, (vmPath + "vmx/usbDev").c_str());
   if (ret < 0) {
      Panic("VMHSVMCbMountStateVal failed: ret = %s\n", Vmdb_GetErrorText(ret));
   }
   // Still set only if VMHSVMCbPowerReqStatus never got an answer. The request is failed unless a
   // status is already there; without a clone it is just forgotten.
   if (vm->powerReqPath != NULL) {
      VmdbCtx *clone = NULL;
      if (GetStr(ctx, std::string(vm->powerReqPath) + "status").empty() &&
          Vmdb_CloneCtx(ctx, 15, &clone) >= 0) {
         VMHSReqFinish(clone, vm->powerReqPath, VMDB_E_FAIL, NULL);
         Vmdb_FreeCtx(clone);
      }
      ForgetPowerRequest(vm);
   }
   vm->vmxEnded = 0;
   VMHSVMReap(vm);
   VMHSSnapshotVMXGone(vm);
   // Last, as in SettleUnmounted: the waiting power-on may start a new session at once.
   VMHSVMRunDeferredPowerOn(vm);
}


// Called for changes anywhere under val; FinishUnmount works out whether the last mount has gone.
void
CbMountStateVal(void *data, VmdbUpdate *changes)
{
   (void)changes;
   VMHSVM *vm = (VMHSVM *)data;
   if (vm->mountState == VMHSVM_UNMOUNTING && vm->cnxPath != NULL) {
      FinishUnmount(vm);
   }
}


// Asks for every mount listed under the connection to be removed, in the same kind of request that
// made them. The VM must still have its cnxPath. The work ends in FinishUnmount, called by
// CbMountStateVal when the mounts go, or directly when there were none.
void
UnmountVMX(VMHSVM *vm)
{
   VmdbCtx *ctx = vm->ctx;
   int ret = Vmdb_SetCurrentPath(ctx, vm->vmPath);
   for (const char *w : kStopWatches) {
      Vmdb_UnregisterCallback(ctx, w, (VmdbCbFunction)CbCheckUnmount);
   }
   std::string cnx = vm->cnxPath;
   // From now on a break of the link is no longer reported to CbDbConnectionError, which could
   // otherwise begin a second unmount.
   Unregister(ctx, cnx + "lastError", CbDbConnectionError);
   vm->mountState = VMHSVM_UNMOUNTING;
   // Held until FinishUnmount releases it.
   VMHSVMHoldCallbacks(vm, TRUE);
   char rel[VMDB_PATH_BUF_SIZE], req[VMDB_PATH_BUF_SIZE];
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, cnx.c_str());
   }
   if (ret >= 0) {
      ret = Vmdb_NewArrayIndex(ctx, "type/sub/mountState/req/#", rel);
      ret = ret == 1 ? Vmdb_GetAbsPath(ctx, rel, req) : (ret < 0 ? ret : VMDB_E_FAIL);
   }
   std::string reqPath = req;
   if (ret >= 0 && reqPath.back() != '/') {
      reqPath += '/';
   }
   bool any = false;
   char elem[VMDB_PATH_BUF_SIZE];
  snprintf(elem, sizeof elem, "%stype/sub/mountState/val/path/#", cnx.c_str());
   while (ret >= 0 && Vmdb_GetNextSibling(ctx, elem, elem) == 0) {
      std::string e = elem;
      if (e.back() != '/') {
         e += '/';
      }
      std::string local = GetStr(ctx, e + "local");
      // The request uses the index of the mount it removes: for an element ending in val/path/#2/
      // the part from the last # on is "#2/".
      std::string re = reqPath + "val/path/" + e.substr(e.rfind('#'));
      ret = Vmdb_SetBool(ctx, (re + "present").c_str(), FALSE);
      char schema[VMDB_PATH_BUF_SIZE];
      // True only when the mount is the vmx node itself. The matched prefix is compared with the
      // whole path, so /vm/#5/vmx/ qualifies but a node below it doesn't.
      bool keep = VmdbPath_MatchPattern(local.c_str(), "/vm/#/vmx/", schema) >= 0 &&
                  std::string(schema) == (local.back() == '/' ? local : local + "/");
      bool keepMsg = VmdbPath_MatchPattern(local.c_str(), "/vm/#/msg/", schema) >= 0 &&
                     std::string(schema) == (local.back() == '/' ? local : local + "/");
      if (ret >= 0 && (keep || keepMsg)) {
         // Asks for the vmx and msg subtrees not to be unset with their mounts. FinishUnmount
         // later reloads the configuration and unsets vmx/usbDev by itself.
         ret = Vmdb_SetBool(ctx, (re + "doUnset").c_str(), FALSE);
      }
      any = true;
   }
   if (ret >= 0 && any) {
      // Registered before the request is issued, for the same reason as the status watch of a
      // mount.
      ret = Vmdb_RegisterCallback(ctx, (cnx + "type/sub/mountState/val").c_str(),
                                  VMDB_CBMASK_SUBTREE, (VmdbCbFunction)CbMountStateVal);
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, (cnx + "type/sub/mountState/new").c_str(), reqPath.c_str());
      }
   }
   Vmdb_SetCurrentPath(ctx, vm->vmPath);
   if (ret < 0) {
      Panic("VMHSVMCbMountStateVal: ERROR! ret = %s\n", Vmdb_GetErrorText(ret));
   }
   // With nothing mounted no change under val would ever come, so the unmount is finished straight
   // away.
   if (!any) {
      FinishUnmount(vm);
   }
}


// Handles a link that broke by itself. Before the mount is done the launch fails as a whole; once
// mounted, the VM goes through the normal unmount and is then marked with vmxDisconnectError.
// Other states are left alone.
void
CbDbConnectionError(void *data, VmdbUpdate *changes)
{
   VMHSVM *vm = (VMHSVM *)data;
   if (changes == NULL || vm->cnxPath == NULL) {
      return;
   }
   int32 code = 0;
   // A change that carries no code, or code 0, isn't a break.
   if (Vmdb_GetInt(vm->ctx, changes->path, &code) < 0 || code == 0) {
      return;
   }
   Warning("VMHS: Connection to VM broken: cfg: %s; error: %s; state: %d\n",
           vm->cfgPath, Vmdb_GetErrorText(code), vm->mountState);
   if (vm->mountState == VMHSVM_MOUNT_REQUESTED) {
      FinishPending(vm, code, kLostLink);
      if (vm->mountReqPath != NULL) {
         // Must come before SettleUnmounted, which frees the path of the watch.
         Unregister(vm->ctx, std::string(vm->mountReqPath) + "status", CbMountStatus);
      }
      SettleUnmounted(vm);
      VMHSVMRunLaunchCallbacks(vm, FALSE, kLostLink);
   } else if (vm->mountState == VMHSVM_MOUNTED) {
      std::string vmPath = vm->vmPath;
      UnmountVMX(vm);
      int ret = Vmdb_SetBool(vm->ctx, (vmPath + "vmxDisconnectError").c_str(), TRUE);
      if (ret < 0) {
         Panic("VMHSVMCbDbConnectionError faild. ret = %s\n", Vmdb_GetErrorText(ret));
      }
   }
}


} // namespace


// Keeps at most one hold per VM, so calls needn't be paired: TRUE, TRUE, FALSE takes one hold and
// releases it. All holding in these functions goes through here to keep callbacksHeld true to the
// context.
void
VMHSVMHoldCallbacks(VMHSVM *vm, Bool hold)
{
   if ((vm->callbacksHeld != 0) != (hold != 0)) {
      Vmdb_HoldCallbacks(vm->ctx, hold);
      vm->callbacksHeld = hold ? 1 : 0;
   }
}


// Picks the debug or release program by the VM's runWithDebugInfo option. On success the caller
// owns *exe and must free it; on failure it is NULL. The debug argument may be NULL.
int
VMHSGetVMX(VMHostServices *hs, const char *vmPath, Bool *debug, char **exe)
{
   VmdbCtx *ctx = NULL;
   *exe = NULL;
   int ret = Vmdb_CloneCtx(hs->ctx, VMDB_CLONE_PATH, &ctx);
   if (ret < 0) {
      return ret;
   }
   // A VM without the option, or with an unreadable one, gets the release program.
   Bool dbg = FALSE;
   if (Vmdb_GetBool(ctx, (std::string(vmPath) + "vmx/cfgState/val/opt/runWithDebugInfo").c_str(),
                    &dbg) < 0) {
      dbg = FALSE;
   }
   std::string path = GetStr(ctx, std::string(hs->hostPath) +
                                  (dbg ? "setup/vmxFilePath/debug" : "setup/vmxFilePath/release"));
   Vmdb_FreeCtx(ctx);
   if (debug != NULL) {
      *debug = dbg;
   }
   if (path.empty()) {
      Warning("VMHSGetVMX failed: Empty vmxFilePath\n");
      return VMDB_E_FAIL;
   }
   *exe = strdup(path.c_str());
   ASSERT_MEM_ALLOC(*exe);
   return 0;
}


int
VMHS_MountVMXDb(VMHostServices *hs, const char *vmPath, const char *cnxPath,
                const char *const *list)
{
   VMHSVM *vm = FindVM(hs, vmPath);
   if (vm == NULL) {
      return VMDB_E_NOTFOUND;
   }
   // Relies on the order of the mount states: those before the mount request have no link yet and
   // may start one.
   if (vm->mountState >= VMHSVM_MOUNT_REQUESTED) {
      return VMDB_E_BADSTATE;
   }
   return VMHSVMMountVMX(vm, cnxPath, list);
}


// Returns 0 when the signal was sent or the process had already gone, 1 when the VM has no
// process, and a negative code otherwise. The record isn't changed here.
int
VMHS_EndVMProcess(VMHostServices *hs, const char *vmPath)
{
   VMHSVM *vm = hs != NULL && vmPath != NULL ? FindVM(hs, vmPath) : NULL;
   if (vm == NULL) {
      return VMDB_E_NOTFOUND;
   }
   // Also guards the call below: kill with pid 0 or a negative pid signals a whole group of
   // processes.
   if (vm->vmxPid <= 0) {
      return 1;
   }
   Warning("VMHS: ending the VM process %d of %s\n", vm->vmxPid, vm->cfgPath);
   /* A stopped process dies of SIGKILL too; its end is reaped and its
    * link's break handled as any other. */
   if (kill(vm->vmxPid, SIGKILL) != 0 && errno != ESRCH) {
      return VMDB_E_FAIL;
   }
   return 0;
}


namespace {

/* Links the database to the connected VM process and asks for the
 * mounts; 0 once the mount request is issued. */
int
LinkVMX(VMHostServices *hs, VMHSVM *vm, VmdbPipe *pipe, int flags)
{
   char cnx[VMDB_PATH_BUF_SIZE] = "";
   /* The handshake goes on in the loop: the mount asked for next is
    * done once the VM process has answered it, and a failed one ends
    * the launch as a broken link does. */
   int ret = Vmdb_ConnectAsUserAsync(Vmdb_GetDb(hs->ctx), VMDB_CNX_SUBSCRIBER, pipe,
                                     hs->poll, hs->userName, cnx);
   if (ret >= 0) {
      /* The console flag of the caller keeps the console with the VM. */
      const bool noMks = vm->mountOptions < 0 || ((uint32)flags & 0x80000000u) != 0;
      // Skipping the first entry leaves out the console: withMks + 1 starts at "msg".
      // VMHSVMMountVMX adds vmx itself.
      const char *withMks[] = { "mks", "msg", "led", "guest", "status", NULL };
      ret = VMHS_MountVMXDb(hs, vm->vmPath, cnx, noMks ? withMks + 1 : withMks);
      if (ret < 0 && vm->cnxPath == NULL) {
         Vmdb_Disconnect(Vmdb_GetDb(hs->ctx), cnx);
      }
   }
   return ret;
}


/* The VM process's socket took the connection, or the process ended
 * first: the launch goes on, or fails as it would have at its start. */
void
OnVMXStarted(void *data, int ret, int pid, VmdbPipe *pipe)
{
   VMHSVM *vm = (VMHSVM *)data;
   VMHostServices *hs = vm->hs;
   // The wait is over however it ended, and VMHSLaunchVM refuses a new launch while this is set.
   vm->launchWait = NULL;
   vm->vmxPid = pid;
   if (ret >= 0) {
      ret = LinkVMX(hs, vm, pipe, vm->launchFlags);
   }
   // The reference passed in is given up here whether or not linking worked; a failed start may
   // bring no pipe.
   if (pipe != NULL) {
      pipe->Release(pipe);
   }
   if (ret >= 0) {
      return;
   }
   Warning("VMHSLaunchVM failed: %s\n", Vmdb_GetErrorText(ret));
   VMHSVMReap(vm);
   if (vm->upgradeJob != NULL) {
      VMHSVMUpgradeLaunchFailed(vm, ret);
   } else {
      std::string vmPath = vm->vmPath;
      VMHSVMLaunchFailed(hs, vmPath.c_str(), ret, Vmdb_GetErrorText(ret));
   }
}

} // namespace


// A negative return means the process wasn't started, and the caller has to end the launch. After
// a return that isn't negative, a failure is reported by OnVMXStarted instead.
int
VMHSLaunchVM(VMHostServices *hs, const char *vmPath, const char *cfgPath,
             int flags)
{
   VMHSVM *vm = FindVM(hs, vmPath);
   if (vm == NULL) {
      return VMDB_E_NOTFOUND;
   }
   if (vm->launchWait != NULL) {
      return VMDB_E_BADSTATE;
   }
   char *exe = NULL;
   int ret = VMHSGetVMX(hs, vmPath, NULL, &exe);
   if (ret >= 0) {
      /* The rest of the launch happens from the loop once the process
       * has made its socket: nothing here waits for it. */
      int pid = 0;
      // Kept on the record because OnVMXStarted needs the flags after this call has returned.
      vm->launchFlags = flags;
      ret = VMHSVMExecVMX(hs, exe, cfgPath, &pid, OnVMXStarted, vm, &vm->launchWait);
      vm->vmxPid = pid;
      vm->vmxEnded = 0;
   }
   free(exe);
   if (ret < 0) {
      Warning("VMHSLaunchVM failed: %s\n", Vmdb_GetErrorText(ret));
      VMHSVMReap(vm);
   }
   return ret;
}


// Clearing launchWait also lets VMHSLaunchVM accept the next launch.
void
VMHSVMCancelLaunch(VMHSVM *vm)
{
   VMHSVMExecCancel(vm->launchWait);
   vm->launchWait = NULL;
}


// Ends a failed launch as far as the mount state allows: the power request, its command and the
// launch callbacks. Returns 0 in every case, also for a VM that is no longer known.
int
VMHSVMLaunchFailed(VMHostServices *hs, const char *vmPath, int code,
                   const char *text)
{
   VMHSVM *vm = FindVM(hs, vmPath);
   if (vm == NULL) {
      return 0;
   }
   switch (vm->mountState) {
   case VMHSVM_LAUNCHING:
      // Undoes what VMHSVMCbExecStateNew set up before launching.
      VMHSVMHoldCallbacks(vm, FALSE);
      vm->mountState = VMHSVM_UNMOUNTED;
      break;
   case VMHSVM_MOUNT_REQUESTED:
      Log("Launch Error: VM state was mount\n");
      break;
   case VMHSVM_MOUNTED:
   case VMHSVM_UNMOUNTING:
      if (vm->mountState == VMHSVM_UNMOUNTING) {
         Log("Launch error: VM state was unmount\n");
      }
      // The VM is, or was, properly linked, so its power request is left alone and only those
      // waiting for a launch are told.
      VMHSVMRunLaunchCallbacks(vm, FALSE, text);
      return 0;
   // Reached for instance after VMHSVMMountVMX failed and went back to unmounted itself; mostly
   // the launch callbacks remain.
   case VMHSVM_UNMOUNTED:
      break;
   default:
      NOT_REACHED();
   }
   if (vm->powerReqPath != NULL) {
      std::string req = vm->powerReqPath;
      // Has to precede the command's part, which for two of the codes reads its text back from
      // this request.
      VMHSReqFinish(vm->ctx, req.c_str(), code, text);
      std::string cmdElem = vm->powerCmdPath != NULL ? vm->powerCmdPath
                                                    : GetStr(vm->ctx, req + "param/cmdPath");
      // Starts before the closing slash to find the last component: in "a/##2/" the search begins
      // at the 2 and finds the slash before "##2". Only a component beginning with ## is finished
      // as a command.
      size_t slash = cmdElem.find_last_of('/', cmdElem.size() >= 2 ? cmdElem.size() - 2 : 0);
      if (!cmdElem.empty() && slash != std::string::npos &&
          cmdElem.compare(slash + 1, 2, "##") == 0) {
         VmdbCtx *clone = NULL;
         if (Vmdb_CloneCtx(vm->ctx, 15, &clone) < 0) {
            Log("Unable to complete command in separate context.  Hoping for the best.\n");
            clone = NULL;
         }
         VmdbCtx *use = clone != NULL ? clone : vm->ctx;
         VMHSSetBusy(use, vm->vmPath, cmdElem.c_str(), FALSE);
         char *shown = NULL;
         if (code == VMDB_E_LAUNCHFAILED || code == VMDB_E_CONNECTFAILED) {
            /* The command shows what the request shows. */
            std::string t = GetStr(use, req + "status/error/text");
            shown = strdup(t.c_str());
         }
         VMHSCmdFinish(use, (cmdElem + "op/powerOn/").c_str(), code,
                       shown != NULL ? shown : text);
         free(shown);
         Vmdb_FreeCtx(clone);
      }
      free(vm->powerCmdPath);
      vm->powerCmdPath = NULL;
      ForgetPowerRequest(vm);
   }
   VMHSVMRunLaunchCallbacks(vm, FALSE, text);
   return 0;
}


// Refused once a mount has been requested. Callbacks run in the order they were added, once each,
// and data must stay valid until then.
int
VMHSVMAddLaunchCallback(VMHSVM *vm, VMHSLaunchCbFn fn, void *data)
{
   if (vm->mountState >= VMHSVM_MOUNT_REQUESTED) {
      return VMDB_E_BADSTATE;
   }
   VMHSLaunchCb *cb = (VMHSLaunchCb *)calloc(1, sizeof *cb);
   if (cb == NULL) {
      return VMDB_E_NOMEM;
   }
   cb->fn = fn;
   cb->data = data;
   VMHSLaunchCb **tail = &vm->launchCallbacks;
   while (*tail != NULL) {
      tail = &(*tail)->next;
   }
   *tail = cb;
   return 0;
}


void
VMHSVMRunLaunchCallbacks(VMHSVM *vm, Bool success, const char *text)
{
   /* A callback may add one for the next launch. */
   VMHSLaunchCb *list = vm->launchCallbacks;
   vm->launchCallbacks = NULL;
   while (list != NULL) {
      VMHSLaunchCb *cb = list;
      list = cb->next;
      cb->fn(vm, success, text, cb->data);
      free(cb);
   }
}


// On success *out holds a reference that the caller must release. VMDB_E_MESSAGE means the reason
// is in the last error of hs, not in the code's own text.
int
VMHSConnectVMX(VMHostServices *hs, const char *cfgPath, VmdbPipe **out)
{
   *out = NULL;
   CnxParams *params = Cnx_NewVmdbParams(NULL, 0, NULL, NULL, cfgPath, "vmx-vmdb");
   if (params == NULL) {
      return VMDB_E_NOMEM;
   }
   CnxConnection *cnx = Cnx_NewConnection();
   int ret = 0;
   if (!Cnx_Connect(params, cnx)) {
      char *text = NULL;
      Cnx_GetError(cnx, &text);
      VMHSSetLastError(hs, "%s", text != NULL ? text : "");
      free(text);
      ret = VMDB_E_MESSAGE;
   } else if (Cnx_IsSSLRequired(cnx)) {
      /* No TLS in this build: never a handshake that stops the program,
       * never the database in the clear. */
      VMHSSetLastError(hs, "Failed to do SSL handshake");
      ret = VMDB_E_MESSAGE;
   } else {
      // The descriptor goes on being used by the pipe after the connection object is freed below.
      int fd = Cnx_GetFd(cnx, TRUE);
      int flags = fcntl(fd, F_GETFL);
      // The pipe is served from the loop, which a blocking read would stall; the other flags are
      // kept.
      if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
         NOT_IMPLEMENTED();
      }
      SSLSock sock = SSLSock_New(fd, TRUE);
      VmdbPipe *pipe = VmdbPipe_AllocOnStreams(OVL_HANDLE_SSLSOCK(sock),
                                               VMDB_PIPE_STREAM_SSLSOCK);
      if (pipe == NULL) {
         // No pipe took the socket over, so it is closed down here.
         SSLSock_Shutdown(sock);
         ret = VMDB_E_NOMEM;
      } else {
         *out = pipe->AddRef(pipe);
      }
   }
   Cnx_FreeConnection(cnx);
   Cnx_FreeParams(params);
   return ret;
}
