/* vmhsPower.cpp --
 *    Power commands of a managed VM: each becomes a request on the VM's
 *    execution state, served by the VM process once it is mounted, or by
 *    a launch of the VM process when none is.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "log.h"
#include "msg.h"
#include "vm_assert.h"
#include "vmhsInt.h"

namespace {

// Turns power commands into requests under vmx/execState and starts the VM process when none is
// mounted to serve them. VMHSVMCbPower checks a command and writes its request; if the VM is
// unmounted, VMHSVMCbExecStateNew sees that request and launches, and otherwise it is left to the
// mounted process. A power-on arriving while the last process is leaving is kept in
// deferredPowerOn until VMHSVMRunDeferredPowerOn issues it again. The request being served is
// remembered in powerReqPath until VMHSVMCbPowerReqStatus gets its answer.
std::string
GetStr(VmdbCtx *ctx, const std::string &path)
{
   char buf[4096];
   return Vmdb_Get(ctx, path.c_str(), buf, sizeof buf) >= 0 ? buf : "";
}

const char kNotOn[] = MSGID(msg.vmhsvm.powerOpNotOn)
   "The virtual machine is not powered on";
const char kInProgress[] = MSGID(msg.vmhsvm.powerOpInProgress)
   "A power operation is already in progress";


/* Whether the VM process is on its way out: unmounting, or ended with
 * its link not yet seen to break. A power-on then waits for it to go,
 * as the new one would otherwise go to the old process. */
bool
LastProcessLeaving(VMHSVM *vm)
{
   if (vm->mountState == VMHSVM_UNMOUNTING) {
      return true;
   }
   // In the other states there is no linked process that could still take the request.
   if (vm->mountState != VMHSVM_MOUNTED && vm->mountState != VMHSVM_MOUNT_REQUESTED) {
      return false;
   }
   /* An end the loop has not reported yet. */
   VMHSVMReap(vm);
   return vm->vmxEnded != 0;
}

} // namespace


// The command's path gives everything needed: for one ending in ##2/op/reset/, op is "reset" and
// elem the path up to ##2/. Errors fall through the ret checks to one exit, which closes the
// transaction and sets the error on the command.
void
VMHSVMCbPower(VmdbCtx *ctx, const char *cmdPath, void *data)
{
   VMHSVM *vm = (VMHSVM *)data;
   char elem[VMDB_PATH_BUF_SIZE], vmPath[VMDB_PATH_BUF_SIZE];
   char option[64] = "";
   char *message = NULL;
   std::string op;
   bool inTransaction = false;
   int ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      ret = VmdbPath_Join(cmdPath, "../..", elem);
   }
   if (ret >= 0) {
      ret = VmdbPath_MatchPattern(cmdPath, "/vm/#/", vmPath);
   }
   if (ret >= 0) {
      char leaf[VMDB_PATH_BUF_SIZE];
      std::string p = cmdPath;
      if (!p.empty() && p.back() == '/') {
         p.pop_back();
      }
      snprintf(leaf, sizeof leaf, "%s", p.substr(p.rfind('/') + 1).c_str());
      op = leaf;
      int r = Vmdb_Get(ctx, "in/softOption", option, sizeof option);
      // An option too long for the buffer fails the command instead of being cut; any other failed
      // read means no option.
      if (r == VMDB_E_BUFFERSMALL) {
         ret = r;
      } else if (r < 0) {
         option[0] = '\0';
      }
   }
   // While a power-on waits, every further power command is refused.
   if (ret >= 0 && vm->deferredPowerOn != NULL) {
      message = Msg_Format(kInProgress);
      ret = VMDB_E_BADSTATE;
   }
   if (ret >= 0 && (op == "powerOn" || op == "resume") && LastProcessLeaving(vm)) {
      /* Served once the VM is unmounted (VMHSVMRunDeferredPowerOn). */
      Log("VMHSVMCbPower: %s of VM %s waits for its last VM process to go\n",
          op.c_str(), vmPath);
      // Only the path is kept; the command is read again when it is run, and stays busy until
      // then.
      vm->deferredPowerOn = strdup(cmdPath);
      ASSERT_MEM_ALLOC(vm->deferredPowerOn);
      VMHSSetBusy(ctx, vmPath, elem, TRUE);
      return;
   }
   if (ret >= 0) {
      // The element and its values are made together, so a check that fails below leaves no
      // partial request.
      ret = Vmdb_BeginTransaction(ctx);
      inTransaction = ret >= 0;
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, vmPath);
   }
   char req[VMDB_PATH_BUF_SIZE] = "";
   if (ret >= 0) {
      bool autoRevert = GetStr(ctx, "vmx/cfgState/val/undopoint/action") == "autoRevert";
      int state = VMHSVMGetExecState(ctx, vmPath);
      char rel[VMDB_PATH_BUF_SIZE];
      ret = Vmdb_NewArrayIndex(ctx, "vmx/execState/req/#", rel);
      ret = ret == 1 ? Vmdb_GetAbsPath(ctx, rel, req) : (ret < 0 ? ret : VMDB_E_FAIL);
      std::string r = req;
      if (!r.empty() && r.back() != '/') {
         r += '/';
      }
      snprintf(req, sizeof req, "%s", r.c_str());
      // A request still named here hasn't been taken up yet, and writing new would replace it.
      if (ret >= 0 && !GetStr(ctx, "vmx/execState/new").empty()) {
         message = Msg_Format(kInProgress);
         ret = VMDB_E_BADSTATE;
      }
      if (ret >= 0) {
         Log("VMHSVMCbPower: Setting state of VM %s to %s with option %s\n",
             vmPath, op.c_str(), option);
         ret = Vmdb_Set(ctx, (r + "param/softOption").c_str(), option);
      }
      if (ret >= 0) {
         // Lets whoever ends the request find the command to finish as well.
         ret = Vmdb_Set(ctx, (r + "param/cmdPath").c_str(), elem);
      }
      Bool reset = FALSE;
      if (ret >= 0) {
         if (op == "powerOn" || op == "resume") {
            if (state == 1) {
               message = Msg_Format(MSGID(msg.vmhsvm.powerOpAlreadyOn)
                                    "The virtual machine is already powered on");
               ret = VMDB_E_BADSTATE;
            } else {
               ret = Vmdb_Set(ctx, (r + "val").c_str(), "poweredOn");
            }
         } else if (op == "powerOff" || op == "reset" || op == "suspend") {
            // State 1 is powered on, and these three operations need it.
            if (state != 1) {
               message = Msg_Format(kNotOn);
               ret = VMDB_E_BADSTATE;
            } else if (op == "suspend") {
               ret = Vmdb_Set(ctx, (r + "val").c_str(), "suspended");
            } else {
               // A reset is a power-off with param/reset TRUE: both write "poweredOff", and only
               // the flag tells them apart.
               ret = Vmdb_Set(ctx, (r + "val").c_str(), "poweredOff");
               reset = op == "reset";
               // With autoRevert and a current snapshot, the option given with the command is
               // overridden by "hard".
               if (ret >= 0 && op == "powerOff" && autoRevert &&
                   !GetStr(ctx, "snapshot/current").empty()) {
                  ret = Vmdb_Set(ctx, (r + "param/softOption").c_str(), "hard");
               }
            }
         } else {
            ret = VMDB_E_NOTIMPL;
         }
      }
      if (ret >= 0) {
         ret = Vmdb_SetBool(ctx, (r + "param/reset").c_str(), reset);
      }
      if (ret >= 0) {
         // This is what the watchers act on, so it is written after all the values of the request.
         ret = Vmdb_Set(ctx, "vmx/execState/new", r.c_str());
      }
   }
   if (inTransaction) {
      int end = Vmdb_EndTransaction(ctx, ret >= 0);
      // The first error is kept; the result of closing counts only when all went well before.
      if (ret >= 0) {
         ret = end;
      }
   }
   if (ret >= 0) {
      VMHSVMTrackRequest(vm, req, elem);
      VMHSSetBusy(ctx, vmPath, elem, TRUE);
      free(message);
      return;
   }
   const char *text = message != NULL ? message : Vmdb_GetErrorText(ret);
   Log("Cmd %s failed: %s\n", cmdPath, text);
   VMHSCmd_SetError(ctx, cmdPath, ret, "%s", text);
   free(message);
}


// Serves a new request only while the VM is unmounted; in the other states it returns without
// touching it.
void
VMHSVMCbExecStateNew(void *data, VmdbUpdate *changes)
{
   VMHSVM *vm = (VMHSVM *)data;
   if (vm->mountState != VMHSVM_UNMOUNTED || changes == NULL ||
       changes->action != VMDB_ACTION_SET) {
      return;
   }
   VMHostServices *hs = vm->hs;
   VmdbCtx *ctx = vm->ctx;
   std::string req = GetStr(ctx, changes->path);
   if (req.empty()) {
      return;
   }
   if (req.back() != '/') {
      req += '/';
   }
   Bool lockOut = FALSE;
   if (Vmdb_GetBool(ctx, (req + "param/lockOut").c_str(), &lockOut) < 0) {
      lockOut = FALSE;
   }
   Bool impersonated = VMHSImpersonateConnectionUser(hs, req.c_str());
   int ret = 0;
   // A locked-out request starts nothing and, with ret still 0, isn't reported as a failure
   // either.
   if (lockOut) {
      goto out;
   }
   // Without a VM process only a power-on makes sense.
   if (GetStr(ctx, req + "val") != "poweredOn") {
      ret = VMDB_E_INVALIDARG;
   } else {
      free(vm->powerReqPath);
      free(vm->powerSoftOption);
      free(vm->powerCmdPath);
      // Copied because the request disappears when the vmx subtree is mounted over the local one;
      // CbMountStatus writes it again from these strings.
      vm->powerReqPath = strdup(req.c_str());
      vm->powerSoftOption = strdup(GetStr(ctx, req + "param/softOption").c_str());
      vm->powerCmdPath = strdup(GetStr(ctx, req + "param/cmdPath").c_str());
      ASSERT_MEM_ALLOC(vm->powerReqPath);
      ASSERT_MEM_ALLOC(vm->powerSoftOption);
      ASSERT_MEM_ALLOC(vm->powerCmdPath);
      // Hold and state come before the launch, so that VMHSVMLaunchFailed finds the launching
      // state and takes both back.
      VMHSVMHoldCallbacks(vm, TRUE);
      vm->mountState = VMHSVM_LAUNCHING;
      VMHSClearLastError(hs);
      ret = hs->launch(hs, vm->vmPath, vm->cfgPath, vm->vmFlags);
   }
out:
   // Undone before a failure is reported, and on the locked-out path too.
   if (impersonated) {
      VMHSUndoImpersonation(hs);
   }
   if (ret < 0) {
      const char *text = ret == VMDB_E_MESSAGE && hs->lastError != NULL
                            ? hs->lastError : Vmdb_GetErrorText(ret);
      if (VMHSVMLaunchFailed(hs, vm->vmPath, ret, text) != 0) {
         NOT_REACHED();
      }
   }
}


// Forgets the power request once its status arrives, so FinishUnmount won't fail it later.
void
VMHSVMCbPowerReqStatus(void *data, VmdbUpdate *changes)
{
   VMHSVM *vm = (VMHSVM *)data;
   // With powerReqPath ending in req/#4/, a change at req/#3/status lacks that prefix and belongs
   // to an older request.
   if (changes != NULL && changes->path != NULL && vm->powerReqPath != NULL &&
       strncmp(changes->path, vm->powerReqPath, strlen(vm->powerReqPath)) != 0) {
      /* The answer of a request that ended with its VM process, come
       * after the power-on that followed made its own: only its watch
       * goes. */
      std::string path = changes->path;
      size_t at = path.find("/status");
      if (at != std::string::npos) {
         // The change may lie deeper, as in req/#3/status/error, so the path is cut back to the
         // registered one.
         Vmdb_UnregisterCallback(vm->ctx, (path.substr(0, at + 1) + "status").c_str(),
                                 (VmdbCbFunction)VMHSVMCbPowerReqStatus);
      }
      return;
   }
   if (changes != NULL && vm->powerReqPath != NULL) {
      // Needs powerReqPath and therefore comes before it is freed.
      Vmdb_UnregisterCallback(vm->ctx, (std::string(vm->powerReqPath) + "status").c_str(),
                              (VmdbCbFunction)VMHSVMCbPowerReqStatus);
   }
   free(vm->powerReqPath);
   vm->powerReqPath = NULL;
   free(vm->powerSoftOption);
   vm->powerSoftOption = NULL;
}


void
VMHSVMRunDeferredPowerOn(VMHSVM *vm)
{
   if (vm->deferredPowerOn == NULL || vm->mountState != VMHSVM_UNMOUNTED) {
      return;
   }
   std::string cmdPath = vm->deferredPowerOn;
   // Cleared before the command is run, since VMHSVMCbPower refuses commands while this is set.
   free(vm->deferredPowerOn);
   vm->deferredPowerOn = NULL;
   char elem[VMDB_PATH_BUF_SIZE];
   if (VmdbPath_Join(cmdPath.c_str(), "../..", elem) < 0) {
      return;   /* joined the same way when it was deferred */
   }
   /* Another context than the VM's own, so that its watcher of
    * vmx/execState/new sees the request. */
   VmdbCtx *ctx = NULL;
   int ret = Vmdb_CloneCtx(vm->ctx, VMDB_CLONE_USER, &ctx);
   /* Set again once the request is made. */
   VMHSSetBusy(ret >= 0 ? ctx : vm->ctx, vm->vmPath, elem, FALSE);
   if (ret < 0) {
      /* The command ends rather than waiting for ever. */
      Log("Cmd %s failed: %s\n", cmdPath.c_str(), Vmdb_GetErrorText(ret));
      VMHSCmd_SetError(vm->ctx, cmdPath.c_str(), ret, "%s", Vmdb_GetErrorText(ret));
   } else if (Vmdb_IsUnset(ctx, elem) == 0) {
      VMHSVMCbPower(ctx, cmdPath.c_str(), vm);
   }
   Vmdb_FreeCtx(ctx);
}
