/* vmhsSnapshotLegacy.cpp --
 *    The one snapshot of a VM whose configuration predates snapshot
 *    trees: its commands become checkpoint-state requests, served by the
 *    VM process while it runs and here, with undo points, while it does
 *    not; the undo points published under vmx/chkptState, and the
 *    progress of undo-point work.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log.h"
#include "msg.h"
#include "undopoint.h"
#include "vm_assert.h"
#include "vmdbArrayElements.h"
#include "vmhsInt.h"

namespace {

// Each constant pairs a message id with its English default. VMHSVMCbSnapshot keeps a pointer to
// the chosen one and looks up the text with Msg_GetStringSafe once the command has failed; that
// result is heap memory which the caller frees.
const char kDisabled[] = MSGID(msg.vmhsvm.snapshotDisabled)
   "Snapshots are currently disabled.";
const char kCantCreateWhileOn[] = MSGID(msg.vmhsvm.snapshotCantCreateWhilePoweredOn)
   "Can't create snapshot while powered on for this virtual machine.";
const char kNoSnapshot[] = MSGID(msg.vmhsvm.noSnapshot) "No snapshot";
const char kInProgress[] = MSGID(msg.vmhsvm.snapshotInProgress)
   "A snapshot operation is already in progress.";
const char kPowerOpInProgress[] = MSGID(msg.vmhsvm.snapshotCantTakeWhilePowerOpInProgress)
   "Can't take a snapshot while a power operation is in progress.";
const char kUndoCreate[] = MSGID(msg.vmhsvm.undopointCreate) "Creating snapshot.";
const char kUndoDelete[] = MSGID(msg.vmhsvm.undopointDelete) "Deleting snapshot.";

// A value that cannot be read comes back as an empty string, the same as one that is empty.
// Callers build on this: an empty chkptState/new or execState/new means that no request is
// pending.
std::string
GetStr(VmdbCtx *ctx, const std::string &path)
{
   char buf[4096];
   return Vmdb_Get(ctx, path.c_str(), buf, sizeof buf) >= 0 ? buf : "";
}

// Paths here are built by appending child names directly, so an element path has to end in exactly
// the slash this adds when it is absent. An empty path becomes "/".
std::string
WithSlash(std::string p)
{
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   return p;
}

bool
SingleUser(VMHSVM *vm)
{
   return (vm->hs->flags & VMHS_FLAG_SINGLE_USER) != 0;
}

/* A new element of array (absolute, "x/#") in ctx's transaction. */
int
NewElement(VmdbCtx *ctx, const std::string &array, std::string *elem)
{
   // The new index is turned into an absolute path because callers store it as a value and use it
   // whatever the current path is. On failure elem is left as it was, so a caller that starts with
   // an empty string can tell that no element was made.
   char rel[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_NewArrayIndex(ctx, array.c_str(), rel);
   if (ret >= 0) {
      ret = Vmdb_GetAbsPath(ctx, rel, abs);
   }
   if (ret >= 0) {
      *elem = WithSlash(abs);
   }
   return ret;
}

} // namespace


// Called back from Undopoint_Create and Undopoint_Delete with the VMHSUndopointProgress that
// VMHSVMModifyCheckpoints keeps on its stack. It writes the percentage twice in one transaction,
// to the VM's busy status and to the status of the request named by vm->undoCmdPath, so readers
// see both move together.
Bool
VMHSVMUndopointProgressFunc(void *data, int percent)
{
   VMHSUndopointProgress *p = (VMHSUndopointProgress *)data;
   VMHSVM *vm = p->vm;
   VmdbCtx *ctx = NULL;
   int ret = Vmdb_CloneCtx(vm->ctx, VMDB_CLONE_USER, &ctx);
   bool inTransaction = false;
   if (ret >= 0) {
      ret = Vmdb_BeginTransaction(ctx);
      inTransaction = ret >= 0;
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, vm->vmPath);
   }
   // The operation and its text are written just when the VM turns busy. If the first call comes
   // with 0 and the next with 40, the first writes status, op, text and progress 0, and the second
   // changes the progress alone.
   if (ret >= 0 && GetStr(ctx, "status") != "busy") {
      ret = Vmdb_Set(ctx, "status", "busy");
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "status/busy/op", vm->undoCmdPath != NULL ? vm->undoCmdPath : "");
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "status/busy/text", p->text);
      }
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "status/busy/progress", percent);
   }
   // Without a request path there is nobody but the VM status to tell, so this half is skipped.
   if (ret >= 0 && vm->undoCmdPath != NULL) {
      std::string req = WithSlash(vm->undoCmdPath);
      if (GetStr(ctx, req + "status") != "progress") {
         ret = Vmdb_Set(ctx, (req + "status").c_str(), "progress");
      }
      if (ret >= 0) {
         ret = Vmdb_SetInt(ctx, (req + "status/progress").c_str(), percent);
      }
   }
   if (inTransaction) {
      // The second argument commits when all writes worked and drops them otherwise. An earlier
      // error is kept in ret in preference to the result of ending the transaction.
      int end = Vmdb_EndTransaction(ctx, ret >= 0);
      ret = ret >= 0 ? end : ret;
   }
   if (ret < 0) {
      Warning("VMHSVMUndopointProgressFunc failed: ret = %s\n", Vmdb_GetErrorText(ret));
   }
   Vmdb_FreeCtx(ctx);
   if (vm->hs->idle != NULL) {
      /* The GTK loop runs during long work; the VM's own watchers wait. */
      Vmdb_HoldCallbacks(vm->ctx, TRUE);
      vm->hs->idle();
      Vmdb_HoldCallbacks(vm->ctx, FALSE);
   }
   // The answer does not depend on ret: a progress value that could not be written is logged, and
   // the work on the undo point is not judged by it.
   return TRUE;
}


// Returns 0 or -1. The numbers are malloc memory that the caller frees; they are NULL with a count
// of 0 until the library fills them, so freeing after an early failure is harmless. A caller that
// passes a query must have set its mask first, since the mask selects what is filled in.
int
VMHSVMGetUndopointList(VMHSVM *vm, int32 **numbers, size_t *count, UndopointQuery *query)
{
   *numbers = NULL;
   *count = 0;
   UndopointInfo *info = Undopoint_Init(vm->cfgPath, NULL);
   if (info == NULL) {
      return -1;
   }
   Undopoint_RenameOutdatedFile(info);
   int ret = Undopoint_GetList(info, numbers, count) ? 0 : -1;
   if (ret == 0 && query != NULL) {
      Undopoint_GetInfo(info, query);
   }
   Undopoint_Free(info);
   return ret;
}


// Returns 0 when number names a valid undo point and -1 otherwise. online may be NULL; it is set
// to FALSE first and becomes TRUE just for a valid number whose state was taken while the guest
// ran, so a caller may read it after a failure too.
int
VMHSVMCheckUndopoint(VMHSVM *vm, int32 number, const char *reqPath, Bool *online)
{
   (void)reqPath;
   if (online != NULL) {
      *online = FALSE;
   }
   UndopointInfo *info = Undopoint_Init(vm->cfgPath, NULL);
   if (info == NULL) {
      return -1;
   }
   /* Asked before the revert puts the configuration back. */
   Bool wasOnline = Undopoint_IsCheckpointedOnline(info);
   int ret = Undopoint_IsValid(info, number) ? 0 : -1;
   if (ret == 0 && online != NULL) {
      *online = wasOnline;
   }
   Undopoint_Free(info);
   return ret;
}


// Handles at most one deletion and one creation. When both are asked for, Undopoint_Create alone
// is called and deletes is not read; with createCount 0, deletes must hold one entry because
// deletes[0] is used. The caller, VMHSVMCbVmxChkptState, makes no call when there is neither.
int
VMHSVMModifyCheckpoints(VMHSVM *vm, const int32 *deletes, int deleteCount, int createCount,
                        const char *reqPath)
{
   if (deleteCount > 1 || createCount > 1) {
      return VMDB_E_NOTIMPL;
   }
   UndopointInfo *info = Undopoint_Init(vm->cfgPath, NULL);
   if (info == NULL) {
      return 0;
   }
   // A deletion needs undo state to work on and fails without it. A creation passes, as the first
   // snapshot of a VM starts with none.
   if (createCount == 0 && !Undopoint_HasLegacyUndoState(info)) {
      Undopoint_Free(info);
      return VMDB_E_FAIL;
   }
   VMHSUndopointProgress p = { vm, Msg_GetStringSafe(createCount > 0 ? kUndoCreate : kUndoDelete) };
   // The progress function reads undoCmdPath, so it must be set before the library starts. It has
   // to be NULL again afterwards, because VMHSVMCbRevertPowerOnStatus takes a non-NULL path as a
   // revert that waits for its power-on.
   free(vm->undoCmdPath);
   vm->undoCmdPath = strdup(reqPath);
   ASSERT_MEM_ALLOC(vm->undoCmdPath);
   Bool ok = createCount > 0
                ? Undopoint_Create(info, TRUE, VMHSVMUndopointProgressFunc, &p)
                : Undopoint_Delete(info, deletes[0], VMHSVMUndopointProgressFunc, &p);
   int ret = ok ? 0 : VMDB_E_FAIL;
   // vm->vmPath already ends in a slash, so child names are appended to it as they are.
   std::string status = std::string(vm->vmPath) + "status";
   VmdbCtx *ctx = NULL;
   if (Vmdb_CloneCtx(vm->ctx, VMDB_CLONE_USER, &ctx) >= 0) {
      Vmdb_Set(ctx, status.c_str(), ok ? "running" : "stopped");
      Vmdb_FreeCtx(ctx);
   }
   if (!ok) {
      Log("VMHSVMModifyCheckpoints failed: ret = %s\n", Vmdb_GetErrorText(ret));
   }
   free(vm->undoCmdPath);
   vm->undoCmdPath = NULL;
   // The text came from Msg_GetStringSafe and belongs to this call. It can go now because the
   // progress function is no longer called with p.
   free(p.text);
   Undopoint_Free(info);
   return ret;
}


// Republishes the undo points and the capabilities derived from them. It works in the caller's
// context and moves nothing there for good: the current path is saved on entry and put back on
// each way out.
int
VMHSVMLoadUndopoints(VmdbCtx *ctx, VMHSVM *vm)
{
   char saved[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, saved);
   std::string val = std::string(vm->vmPath) + "vmx/chkptState/val/";
   std::string vmx = std::string(vm->vmPath) + "vmx/";
   // The old items go first, since the loop below adds elements and never removes one; an undo
   // point deleted meanwhile would otherwise stay listed.
   int ret = Vmdb_Unset(ctx, (val + "item").c_str());
   int32 *numbers = NULL;
   size_t count = 0;
   UndopointQuery q;
   memset(&q, 0, sizeof q);
   q.mask = UNDOPOINT_QUERY_CHECKPOINT_STATE | UNDOPOINT_QUERY_HAS_UNDO_FILES |
            UNDOPOINT_QUERY_HAS_INDEPENDENT | UNDOPOINT_QUERY_AUTOREVERT |
            UNDOPOINT_QUERY_BACKUP_TIME;
   if (ret >= 0 && VMHSVMGetUndopointList(vm, &numbers, &count, &q) < 0) {
      /* A configuration the undo points cannot read publishes none; the
       * load itself goes on. */
      Vmdb_SetCurrentPath(ctx, saved);
      return VMDB_E_FAIL;
   }
   if (ret >= 0) {
      ret = Vmdb_SetBool(ctx, (vmx + "caps/forceAutoRevert").c_str(), q.autoRevert);
   }
   if (ret >= 0) {
      ret = Vmdb_SetBool(ctx, (vmx + "caps/hasIndependentDisks").c_str(),
                         q.hasIndependentDisks);
   }
   if (ret >= 0) {
      ret = Vmdb_SetBool(ctx, (vmx + "caps/runningDiskState").c_str(), q.hasUndoFiles);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, (val + "lastSnapshotTime").c_str(), q.suspendBackupTime);
   }
   // A stored checkpoint state makes the VM show as suspended. With none, execState is left as the
   // load has set it.
   if (ret >= 0 && q.checkpointState != 0) {
      ret = Vmdb_Set(ctx, (vmx + "execState/val").c_str(), "suspended");
   }
   for (size_t i = 0; ret >= 0 && i < count; i++) {
      char item[64];
      // The element name is the number in eight hex digits, while ix holds the number itself. Undo
      // point 26 is published as item/#0000001a/ix with the value 26, so the name stays the same
      // from one load to the next.
      snprintf(item, sizeof item, "item/#%.8x/ix", (unsigned)numbers[i]);
      ret = Vmdb_SetInt(ctx, (val + item).c_str(), numbers[i]);
   }
   free(numbers);
   if (ret < 0) {
      Warning("VMHSVMLoadUndopoints failed: ret = %s\n", Vmdb_GetErrorText(ret));
   }
   Vmdb_SetCurrentPath(ctx, saved);
   return ret;
}


// Passes the outcome of the power-on that follows a revert on to the checkpoint request in
// vm->undoCmdPath. VMHSVMCbVmxChkptState registers it on the status of the power-on request; it
// ignores progress, acts on the first other status and then unregisters itself.
void
VMHSVMCbRevertPowerOnStatus(void *data, VmdbUpdate *changes)
{
   VMHSVM *vm = (VMHSVM *)data;
   if (changes == NULL || vm->undoCmdPath == NULL) {
      return;
   }
   VmdbCtx *ctx = NULL;
   if (Vmdb_CloneCtx(vm->ctx, VMDB_CLONE_USER, &ctx) < 0) {
      return;
   }
   char reqBuf[VMDB_PATH_BUF_SIZE];
   std::string statusPath = changes->path;
   // The change arrives for the status node, and its parent is the request:
   // .../execState/req/#1/status leads to .../execState/req/#1.
   if (VmdbPath_Join(changes->path, "..", reqBuf) < 0) {
      Vmdb_FreeCtx(ctx);
      return;
   }
   std::string execReq = WithSlash(reqBuf);
   std::string chkpt = vm->undoCmdPath;
   std::string status = GetStr(ctx, execReq + "status");
   // Still running: the registration and undoCmdPath stay in place for the next change.
   if (strcasecmp(status.c_str(), "progress") == 0) {
      Vmdb_FreeCtx(ctx);
      return;
   }
   std::string id = GetStr(ctx, execReq + "status/error/id");
   std::string text = GetStr(ctx, execReq + "status/error/text");
   std::string event = GetStr(ctx, execReq + "status/error/event");
   /* A request gone with a reload has its command finished by the
    * power-on request itself. */
   int ret = 0;
   if (Vmdb_IsUnset(ctx, chkpt.c_str()) == 0) {
      ret = Vmdb_BeginTransaction(ctx);
      const bool inTransaction = ret >= 0;
      if (ret >= 0) {
         // Just the value error is relayed as an error; any other status that is not progress
         // counts as done. For an error the id and text follow in the same transaction, and the
         // event when there is one.
         ret = Vmdb_Set(ctx, (chkpt + "status").c_str(), status == "error" ? "error" : "done");
      }
      if (ret >= 0 && status == "error") {
         ret = Vmdb_Set(ctx, (chkpt + "status/error/id").c_str(), id.c_str());
         if (ret >= 0) {
            ret = Vmdb_Set(ctx, (chkpt + "status/error/text").c_str(), text.c_str());
         }
         if (ret >= 0 && !event.empty()) {
            ret = Vmdb_Set(ctx, (chkpt + "status/error/event").c_str(), event.c_str());
         }
      }
      if (inTransaction) {
         int end = Vmdb_EndTransaction(ctx, ret >= 0);
         ret = ret >= 0 ? end : ret;
      }
   }
   if (ret < 0) {
      Warning("VMHSVMCbRevertPowerOnStatus failed: ret = %s\n", Vmdb_GetErrorText(ret));
   }
   /* The request itself goes once its status has reached the command. */
   Vmdb_UnregisterCallback(vm->ctx, statusPath.c_str(),
                           (VmdbCbFunction)VMHSVMCbRevertPowerOnStatus);
   free(vm->undoCmdPath);
   vm->undoCmdPath = NULL;
   Vmdb_FreeCtx(ctx);
}


// Serves one checkpoint request while no VM process does. It either changes the undo points or
// checks the one to revert to, reloads the configuration, and for an undo point taken while the
// guest ran asks for a power-on. In that last case the request is left open for
// VMHSVMCbRevertPowerOnStatus; otherwise it is finished at the end.
void
VMHSVMCbVmxChkptState(VMHSVM *vm, const char *reqPath)
{
   VMHostServices *hs = vm->hs;
   std::string req = WithSlash(reqPath);
   VmdbCtx *ctx = NULL;
   int ret = Vmdb_CloneCtx(vm->ctx, VMDB_CLONE_USER | VMDB_CLONE_CALLBACKS | VMDB_CLONE_PATH,
                           &ctx);
   if (ret < 0) {
      Warning("VMHSVMCbVmxChkptState failed: ret = %s\n", Vmdb_GetErrorText(ret));
      return;
   }
   // -1 stands for a request that is no revert. It is set again after a failed read so that a
   // missing parameter cannot be taken for an undo point number.
   int32 revertTo = -1;
   if (Vmdb_GetInt(ctx, (req + "param/revertToChkptIx").c_str(), &revertTo) < 0) {
      revertTo = -1;
   }
   // Read now because the reload below removes the request, and the command's path is still needed
   // to complete it.
   std::string cmdElem = GetStr(ctx, req + "param/cmdPath");
   bool impersonated = false;
   // The work on the VM's files is done as the connected user. If that identity cannot be taken
   // on, ret turns negative and the undo points and the configuration are not touched.
   if (!SingleUser(vm)) {
      impersonated = VMHSImpersonateConnectionUser(hs, req.c_str());
      if (!impersonated) {
         ret = VMDB_E_FAIL;
      }
   }
   Bool online = FALSE;
   if (ret >= 0 && revertTo == -1) {
      int32 *existing = NULL;
      size_t count = 0;
      ret = VMHSVMGetUndopointList(vm, &existing, &count, NULL) < 0 ? VMDB_E_FAIL : 0;
      std::vector<int32> deletes;
      int creates = 0;
      for (const std::string &item : VmdbArrayElements(ctx, req + "val/item/#")) {
         int32 ix = -1;
         Bool present = TRUE;
         Vmdb_GetInt(ctx, (item + "ix").c_str(), &ix);
         Vmdb_GetBool(ctx, (item + "present").c_str(), &present);
         // The items describe the wanted state. With undo point 3 on disk, an item {3, present
         // FALSE} and an item {-1, present TRUE} give one deletion and one creation; an item {3,
         // present TRUE} changes nothing. A deletion counts only for a number in existing, which
         // must be in ascending order for the binary search.
         if (ix == -1 && present) {
            creates++;
         } else if (ix != -1 && !present &&
                    std::binary_search(existing, existing + count, ix)) {
            deletes.push_back(ix);
         }
      }
      free(existing);
      if (ret >= 0 && (creates > 0 || !deletes.empty())) {
         ret = VMHSVMModifyCheckpoints(vm, deletes.data(), (int)deletes.size(), creates,
                                       req.c_str());
      }
   } else if (ret >= 0) {
      ret = VMHSVMCheckUndopoint(vm, revertTo, req.c_str(), &online) < 0 ? VMDB_E_FAIL : 0;
   }
   if (ret >= 0) {
      /* The reload builds vmx/ anew from the file, and the request goes
       * with it: its command is finished here, or by the power-on. */
      VMHSVMUntrackRequest(vm, req.c_str());
      char *text = NULL;
      // The error text of the load is dropped; its code alone reaches the request.
      ret = VMHSVMLoadConfig(vm, NULL, &text);
      free(text);
   }
   if (impersonated) {
      VMHSUndoImpersonation(hs);
   }
   if (ret >= 0 && online) {
      /* Taken while the guest ran: the revert powers it on, and the
       * power-on's outcome is the request's. */
      std::string execReq;
      ret = Vmdb_BeginTransaction(ctx);
      const bool inTransaction = ret >= 0;
      if (ret >= 0) {
         ret = NewElement(ctx, std::string(vm->vmPath) + "vmx/execState/req/#", &execReq);
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, (execReq + "val").c_str(), "poweredOn");
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, (execReq + "param/cmdPath").c_str(), cmdElem.c_str());
      }
      if (ret >= 0) {
         // Registered on vm->ctx, since the cloned ctx is freed when this function returns. It is
         // done before the transaction ends, so the power-on cannot report a status that nobody
         // watches.
         ret = Vmdb_RegisterCallback(vm->ctx, (execReq + "status").c_str(), VMDB_CBMASK_LIST,
                                     (VmdbCbFunction)VMHSVMCbRevertPowerOnStatus);
      }
      if (ret >= 0) {
         free(vm->undoCmdPath);
         vm->undoCmdPath = strdup(req.c_str());
         ASSERT_MEM_ALLOC(vm->undoCmdPath);
         ret = Vmdb_Set(ctx, (std::string(vm->vmPath) + "vmx/execState/new").c_str(),
                        execReq.c_str());
      }
      if (ret >= 0) {
         // VMHSVMCbSnapshot refuses new commands while this value is set, so it is cleared
         // together with the hand-over to the power-on.
         ret = Vmdb_Unset(ctx, (std::string(vm->vmPath) + "vmx/chkptState/new").c_str());
      }
      if (inTransaction) {
         int end = Vmdb_EndTransaction(ctx, ret >= 0);
         ret = ret >= 0 ? end : ret;
      }
      if (ret >= 0) {
         Vmdb_FreeCtx(ctx);
         return;
      }
      // The registration is not part of the transaction and has to be taken back by hand. An empty
      // execReq means that no element was made and nothing registered.
      if (!execReq.empty()) {
         Vmdb_UnregisterCallback(vm->ctx, (execReq + "status").c_str(),
                                 (VmdbCbFunction)VMHSVMCbRevertPowerOnStatus);
      }
      free(vm->undoCmdPath);
      vm->undoCmdPath = NULL;
   }
   if (ret < 0) {
      Log("VMHSVMCbVmxChkptState failed: ret = %s\n", Vmdb_GetErrorText(ret));
   }
   char opPath[VMDB_PATH_BUF_SIZE];
   // A request that is still there is finished itself and carries its command along. After a
   // reload has removed it, the command is looked up through the path read at the start and
   // finished directly.
   if (Vmdb_IsUnset(ctx, req.c_str()) == 0) {
      VMHSReqFinish(ctx, req.c_str(), ret, NULL);
   } else if (!cmdElem.empty() && VMHSCmdOperationOf(ctx, cmdElem.c_str(), opPath) >= 0) {
      VMHSCmdFinish(ctx, opPath, ret, ret < 0 ? Vmdb_GetErrorText(ret) : NULL);
   }
   Vmdb_FreeCtx(ctx);
}


// Watches vmx/chkptState/new. It acts only while the VM is unmounted, because a running VM process
// serves the request itself, and it passes over the clearing of the value, which arrives as an
// unset or an empty string.
void
VMHSVMCbChkptStateNew(void *data, VmdbUpdate *changes)
{
   VMHSVM *vm = (VMHSVM *)data;
   if (vm->mountState != VMHSVM_UNMOUNTED || changes == NULL ||
       changes->action != VMDB_ACTION_SET || changes->value == NULL ||
       changes->value[0] == '\0') {
      return;
   }
   char req[VMDB_PATH_BUF_SIZE];
   if (VmdbPath_Join(changes->path, changes->value, req) >= 0) {
      VMHSVMCbVmxChkptState(vm, req);
   }
}


// Turns createSnapshot, revertToSnapshot or removeSnapshot into a request under
// vmx/chkptState/req. All refusals come before the request is handed over; after that the command
// stays open until the request reports its status.
void
VMHSVMCbSnapshot(VmdbCtx *ctx, const char *cmdPath, void *data)
{
   VMHSVM *vm = (VMHSVM *)data;
   char elemBuf[VMDB_PATH_BUF_SIZE], vmBuf[VMDB_PATH_BUF_SIZE];
   int ret = VmdbPath_Join(cmdPath, "../..", elemBuf);
   if (ret >= 0) {
      ret = VmdbPath_MatchPattern(cmdPath, "/vm/#/", vmBuf);
   }
   if (ret < 0) {
      VMHSCmd_SetError(ctx, cmdPath, ret, "%s", Vmdb_GetErrorText(ret));
      return;
   }
   const std::string elem = WithSlash(elemBuf);
   const std::string vmPath = WithSlash(vmBuf);
   std::string op = cmdPath;
   while (!op.empty() && op.back() == '/') {
      op.pop_back();
   }
   // The last path component is the operation name, which is why trailing slashes are stripped
   // first: .../op/createSnapshot/ gives createSnapshot.
   op = op.substr(op.rfind('/') + 1);
   const char *refusal = NULL;
   Bool disabled = FALSE;
   // Tested ahead of the dispatch below, so the setting holds for VMs with a snapshot tree as
   // well. A value that cannot be read counts as not disabled.
   if (Vmdb_GetBool(ctx, (vmPath + "vmx/cfgState/val/undopoint/disabled").c_str(),
                    &disabled) >= 0 && disabled) {
      refusal = kDisabled;
      ret = VMDB_E_BADSTATE;
   }
   if (ret >= 0 && VMHSSnapshotIsNewFormat(ctx, vmPath.c_str())) {
      VMHSSnapshotDispatch(ctx, cmdPath, vm);
      return;
   }
   const bool create = op == "createSnapshot";
   if (ret >= 0) {
      int32 version = 0;
      Bool independent = FALSE;
      Vmdb_GetInt(ctx, (vmPath + "vmx/cfgVersion").c_str(), &version);
      Vmdb_GetBool(ctx, (vmPath + "vmx/caps/hasIndependentDisks").c_str(), &independent);
      // Such a VM must be fully off for a creation: with version 6, suspended is refused just like
      // poweredOn. A version that cannot be read stays 0 and falls under the same rule.
      if ((version < 7 || independent) && create &&
          GetStr(ctx, vmPath + "vmx/execState/val") != "poweredOff") {
         refusal = kCantCreateWhileOn;
         ret = VMDB_E_BADSTATE;
      }
   }
   const std::vector<std::string> items =
      ret >= 0 ? VmdbArrayElements(ctx, vmPath + "vmx/chkptState/val/item/#")
               : std::vector<std::string>();
   if (ret >= 0 && items.empty() && !create) {
      refusal = kNoSnapshot;
      ret = VMDB_E_BADSTATE;
   }
   bool inTransaction = false;
   if (ret >= 0) {
      // The tests for pending requests are made inside the transaction that later sets
      // chkptState/new, so the test and the claim belong together.
      ret = Vmdb_BeginTransaction(ctx);
      inTransaction = ret >= 0;
   }
   if (ret >= 0 && !GetStr(ctx, vmPath + "vmx/chkptState/new").empty()) {
      refusal = kInProgress;
      ret = VMDB_E_BADSTATE;
   }
   if (ret >= 0 && !GetStr(ctx, vmPath + "vmx/execState/new").empty()) {
      refusal = kPowerOpInProgress;
      ret = VMDB_E_BADSTATE;
   }
   std::string req;
   if (ret >= 0) {
      ret = NewElement(ctx, vmPath + "vmx/chkptState/req/#", &req);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, (req + "param/cmdPath").c_str(), elem.c_str());
   }
   /* The request carries the undo points there are, so that one request
    * can drop the old one while it asks for the new. */
   std::string newest;
   int32 highest = -1;
   for (const std::string &item : items) {
      int32 ix = -1;
      if (ret >= 0) {
         ret = Vmdb_GetInt(ctx, (item + "ix").c_str(), &ix);
      }
      // The item path ends in a slash, so the search for # starts at the character before it. From
      // .../item/#0000001a/ the copy keeps the name #0000001a/ under the new request.
      std::string copy = req + "val/item/" + item.substr(item.rfind('#', item.size() - 2));
      if (ret >= 0) {
         ret = Vmdb_SetInt(ctx, (copy + "ix").c_str(), ix);
      }
      if (ret >= 0) {
         ret = Vmdb_SetBool(ctx, (copy + "present").c_str(), TRUE);
      }
      if (ret >= 0 && ix > highest) {
         highest = ix;
         newest = copy;
      }
   }
   if (ret >= 0 && create) {
      std::string added;
      ret = NewElement(ctx, req + "val/item/#", &added);
      if (ret >= 0) {
         // The index -1 marks an undo point that does not exist yet; VMHSVMCbVmxChkptState counts
         // such a present item as a creation.
         ret = Vmdb_SetInt(ctx, (added + "ix").c_str(), -1);
      }
      if (ret >= 0) {
         ret = Vmdb_SetBool(ctx, (added + "present").c_str(), TRUE);
      }
   }
   // The highest number is the snapshot that commands act on. With 2 and 5 present, a revert names
   // 5 and a removal marks 5 as absent while 2 stays. A creation marks it absent too, which keeps
   // the VM at one snapshot; for the first creation there is nothing to mark.
   if (ret >= 0 && !newest.empty()) {
      if (op == "revertToSnapshot") {
         ret = Vmdb_SetInt(ctx, (req + "param/revertToChkptIx").c_str(), highest);
      } else if (create || op == "removeSnapshot") {
         ret = Vmdb_SetBool(ctx, (newest + "present").c_str(), FALSE);
      } else {
         ret = VMDB_E_NOTIMPL;
      }
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, (vmPath + "vmx/chkptState/new").c_str(), req.c_str());
   }
   if (inTransaction) {
      int end = Vmdb_EndTransaction(ctx, ret >= 0);
      ret = ret >= 0 ? end : ret;
   }
   if (ret >= 0) {
      /* The request's status completes the command. */
      VMHSVMTrackRequest(vm, req.c_str(), elem.c_str());
      return;
   }
   char *message = refusal != NULL ? Msg_GetStringSafe(refusal) : NULL;
   // text may point into message, so message is freed only after the log line and the command's
   // error have used it.
   const char *text = message != NULL ? message : Vmdb_GetErrorText(ret);
   Log("Cmd %s failed: %s\n", cmdPath, text);
   VMHSCmd_SetError(ctx, cmdPath, ret, "%s", text);
   free(message);
}
