/* vmhsSnapshot.cpp --
 *    Snapshot commands of a managed VM: one at a time per VM, run through
 *    the snapshot library while the guest is not running, or handed to
 *    the VM process (its own snapshot command array) while it runs.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "log.h"
#include "msg.h"
#include "snapshot.h"
#include "vm_assert.h"
#include "vmdbArrayElements.h"
#include "vmhsInt.h"

namespace {

const char kInProgress[] = "An operation is already in progress.";
const char kTakePoweringOn[] = MSGID(msg.snapshot.take.poweringOn)
   "Please wait until the virtual machine is fully powered on to take a snapshot.";
const char kRevertPoweringOn[] = MSGID(msg.snapshot.revert.poweringOn)
   "Please wait until the virtual machine is fully powered on to revert to a snapshot.";
const char kConsolidatePoweringOn[] = MSGID(msg.snapshot.consolidate.poweringOn)
   "Please wait until the virtual machine is fully powered on or powered off to consolidate.";
const char kForkNotRunning[] = MSGID(msg.snapshot.fork.notRunning)
   "You can only fork running virtual machines";
const char kTakeFailPowerOn[] = MSGID(msg.snapshot.take.failPowerOn)
   "Error taking snapshot: The virtual machine powered off before the snapshot could be taken.";
const char kRevertFailPowerOn[] = MSGID(msg.snapshot.revert.failPowerOn)
   "The virtual machine was unable to power on after restoring the snapshot.  "
   "The virtual machine will be left in a suspended state ready to resume from the snapshot.";
const char kPrefixTake[] = MSGID(msg.snapshot.error.take) "Error taking snapshot: ";
const char kPrefixRevert[] = MSGID(msg.snapshot.error.revert) "Error restoring snapshot: ";
const char kPrefixRemove[] = MSGID(msg.snapshot.error.remove) "Error deleting snapshot: ";
const char kPrefixSetInfo[] = MSGID(msg.snapshot.error.setinfo)
   "Error setting snapshot information: ";
const char kPrefixConsolidate[] = MSGID(msg.snapshot.error.consolidate)
   "Unable to clean up deleted files: ";
const char kPrefixFork[] = MSGID(msg.snapshot.error.fork) "Error forking: ";

/* What the watch of a VM waits for. */
enum Watcher {
   WATCH_NONE = 0,
   WATCH_TAKE,            /* forwarded take or fork */
   WATCH_RELAY,           /* forwarded stun or consolidate, progress relayed */
   WATCH_REVERT_POWEROFF,
   WATCH_REVERT_POWERON,
};

std::string
GetStr(VmdbCtx *ctx, const std::string &path)
{
   char buf[4096];
   return Vmdb_Get(ctx, path.c_str(), buf, sizeof buf) >= 0 ? buf : "";
}

Bool
GetBoolOr(VmdbCtx *ctx, const char *path, Bool dflt)
{
   Bool b = dflt;
   return Vmdb_GetBool(ctx, path, &b) >= 0 ? b : dflt;
}

std::string
WithSlash(std::string p)
{
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   return p;
}

/* The command element of an operation path (".../cmd/##x/"). */
std::string
ElementOf(const char *opPath)
{
   char elem[VMDB_PATH_BUF_SIZE];
   return VmdbPath_Join(opPath, "../..", elem) >= 0 ? WithSlash(elem) : "";
}

std::string
LeafOf(const char *path)
{
   std::string p = path;
   while (!p.empty() && p.back() == '/') {
      p.pop_back();
   }
   return p.substr(p.rfind('/') + 1);
}

void CbWatch(void *data, VmdbUpdate *changes);

void
Unwatch(VMHSVM *vm)
{
   if (vm->snapshotWatch != NULL) {
      Vmdb_UnregisterCallback(vm->ctx, vm->snapshotWatch, (VmdbCbFunction)CbWatch);
   }
   free(vm->snapshotWatch);
   vm->snapshotWatch = NULL;
   vm->snapshotWatcher = WATCH_NONE;
}

/* Watches statusPath (absolute) for the pending command. */
int
Watch(VMHSVM *vm, const std::string &statusPath, int watcher)
{
   Unwatch(vm);
   int ret = Vmdb_RegisterCallback(vm->ctx, statusPath.c_str(), VMDB_CBMASK_LIST,
                                   (VmdbCbFunction)CbWatch);
   if (ret >= 0) {
      vm->snapshotWatch = strdup(statusPath.c_str());
      ASSERT_MEM_ALLOC(vm->snapshotWatch);
      vm->snapshotWatcher = watcher;
   }
   return ret;
}

int
BumpGeneration(VmdbCtx *ctx, const char *vmPath)
{
   std::string p = std::string(vmPath) + "vmx/cfgState/val/generationNo";
   int32 gen = 0;
   int ret = Vmdb_GetInt(ctx, p.c_str(), &gen);
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, p.c_str(), gen + 1);
   }
   return ret;
}

int
Reload(VMHSVM *vm)
{
   return VMHSVMLoadConfig(vm, NULL, NULL);
}

/* The inputs of a forwarded command: name and value pairs below in/. */
typedef std::vector<std::pair<std::string, std::string>> Inputs;

/* A new element of a command array below the VM (the VM process's
 * snapshot commands, or the VM's own) with op and its inputs, its status
 * watched; in one transaction. */
int
Issue(VmdbCtx *ctx, VMHSVM *vm, const char *array, const char *op, const Inputs &in,
      int watcher)
{
   std::string elem;
   int ret = Vmdb_SetCurrentPath(ctx, vm->vmPath);
   if (ret >= 0) {
      ret = Vmdb_BeginTransaction(ctx);
   }
   const bool opened = ret >= 0;
   char rel[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
   if (ret >= 0) {
      ret = Vmdb_NewArrayIndex(ctx, array, rel);
   }
   if (ret >= 0) {
      ret = Vmdb_GetAbsPath(ctx, rel, abs);
      elem = WithSlash(abs);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, (elem + "op").c_str(), op);
   }
   for (const auto &v : in) {
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, (elem + "op/" + op + "/in/" + v.first).c_str(),
                        v.second.c_str());
      }
   }
   if (ret >= 0) {
      ret = Watch(vm, elem + "status", watcher);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, vm->vmPath);
   }
   if (opened) {
      int end = Vmdb_EndTransaction(ctx, ret >= 0);
      ret = ret >= 0 ? end : ret;
   }
   if (ret < 0) {
      Unwatch(vm);
   }
   return ret;
}

int
Forward(VmdbCtx *ctx, VMHSVM *vm, const char *op, const Inputs &in, int watcher)
{
   return Issue(ctx, vm, "vmx/snapshot/cmd/##", op, in, watcher);
}

int
IssueOwnCmd(VmdbCtx *ctx, VMHSVM *vm, const char *op, const Inputs &in, int watcher)
{
   return Issue(ctx, vm, "cmd/##", op, in, watcher);
}

/* The running guest's test for commands: 1 poweredOn. */
bool
GuestRunning(VmdbCtx *ctx, VMHSVM *vm)
{
   return VMHSVMGetExecState(ctx, vm->vmPath) == 1;
}

bool
MountedNotRunning(VmdbCtx *ctx, VMHSVM *vm)
{
   return vm->mountState == VMHSVM_MOUNTED && !GuestRunning(ctx, vm);
}

/* Completes with ret mapped from a library result. */
void
EndMapped(VmdbCtx *ctx, VMHSVM *vm, int ret, SnapshotError err, const char *prefix)
{
   char *message = NULL;
   ret = VMHSSnapshotMapError(err, ret, &message, "%s", prefix);
   VMHSSnapshotEndCmd(ctx, vm, ret, message);
   free(message);
}

void
EndText(VmdbCtx *ctx, VMHSVM *vm, int ret, const char *msgWithId)
{
   char *message = Msg_GetStringSafe(msgWithId);
   VMHSSnapshotEndCmd(ctx, vm, ret, message);
   free(message);
}

const SnapshotError kNoError = { SSTERR_SUCCESS, 0 };

/* A code of the link to the VM process going. */
bool
IsLinkLoss(int code)
{
   return code == VMDB_E_PIPE_READFAILED || code == VMDB_E_PIPE_WRITEFAILED ||
          code == VMDB_E_PIPE_READERROR || code == VMDB_E_PIPE_EOM || code == VMDB_E_NOPEER;
}

/* A forwarded take or fork that could not be handed over: when the VM
 * process went while it was, the user learns that it did. */
void
EndForwardFailed(VmdbCtx *ctx, VMHSVM *vm, int ret, const char *prefix)
{
   if (IsLinkLoss(ret)) {
      EndText(ctx, vm, VMDB_E_MESSAGE, kTakeFailPowerOn);
   } else {
      EndMapped(ctx, vm, ret, kNoError, prefix);
   }
}

void
HandleTake(VmdbCtx *ctx, const char *opPath, VMHSVM *vm)
{
   Vmdb_SetCurrentPath(ctx, opPath);
   std::string name = GetStr(ctx, "in/displayName");
   std::string desc = GetStr(ctx, "in/description");
   Bool saveState = GetBoolOr(ctx, "in/saveDeviceState", FALSE);
   if (GuestRunning(ctx, vm)) {
      int ret = Forward(ctx, vm, "take",
                        { { "displayName", name }, { "description", desc },
                          { "saveDeviceState", saveState ? "1" : "0" } },
                        WATCH_TAKE);
      if (ret < 0) {
         EndForwardFailed(ctx, vm, ret, kPrefixTake);
      }
      return;
   }
   if (MountedNotRunning(ctx, vm)) {
      EndText(ctx, vm, VMDB_E_MESSAGE, kTakePoweringOn);
      return;
   }
   int32 uid = 0;
   SnapshotError err = Snapshot_Create(vm->cfgPath, name.c_str(), desc.c_str(), &uid);
   int ret = 0;
   if (SNAPSHOT_SUCCEEDED(err)) {
      ret = Vmdb_SetInt(ctx, (std::string(opPath) + "out/snapshotUID").c_str(), uid);
   }
   BumpGeneration(ctx, vm->vmPath);
   Reload(vm);
   EndMapped(ctx, vm, ret, err, kPrefixTake);
}

void
HandleStun(VmdbCtx *ctx, const char *opPath, VMHSVM *vm, Bool stunned)
{
   (void)opPath;
   if (GuestRunning(ctx, vm)) {
      Bool now = GetBoolOr(ctx, (std::string(vm->vmPath) + "vmx/snapshot/stunned").c_str(),
                           FALSE);
      if (!now != !stunned) {
         int ret = Forward(ctx, vm, stunned ? "stun" : "unstun", {}, WATCH_RELAY);
         if (ret < 0) {
            EndMapped(ctx, vm, ret, kNoError, kPrefixTake);
         }
         return;
      }
   } else if (MountedNotRunning(ctx, vm)) {
      EndText(ctx, vm, VMDB_E_MESSAGE, kTakePoweringOn);
      return;
   }
   VMHSSnapshotEndCmd(ctx, vm, 0, NULL);
}

void
HandleConsolidate(VmdbCtx *ctx, const char *opPath, VMHSVM *vm)
{
   std::string elem = ElementOf(opPath);
   int ret = Vmdb_SetBool(ctx, (elem + "allowCancel").c_str(), TRUE);
   if (ret >= 0 && GuestRunning(ctx, vm)) {
      if (GetStr(ctx, std::string(vm->vmPath) + "status") == "busy") {
         EndText(ctx, vm, VMDB_E_MESSAGE, kConsolidatePoweringOn);
         return;
      }
      ret = Forward(ctx, vm, "consolidate", {}, WATCH_RELAY);
   } else if (ret >= 0 && vm->mountState != VMHSVM_MOUNTED) {
      ret = IssueOwnCmd(ctx, vm, "poweredOffConsolidate", {}, WATCH_RELAY);
   } else if (ret >= 0) {
      EndText(ctx, vm, VMDB_E_MESSAGE, kConsolidatePoweringOn);
      return;
   }
   if (ret < 0) {
      EndMapped(ctx, vm, ret, kNoError, kPrefixConsolidate);
   }
}

void
HandleRevert(VmdbCtx *ctx, const char *opPath, VMHSVM *vm)
{
   Vmdb_SetCurrentPath(ctx, opPath);
   int32 uid = 0;
   int ret = Vmdb_GetInt(ctx, "in/snapshotUID", &uid);
   Bool suppress = GetBoolOr(ctx, "in/suppressPowerOn", FALSE);
   if (ret < 0) {
      VMHSSnapshotEndCmd(ctx, vm, ret, NULL);
      return;
   }
   if (GuestRunning(ctx, vm)) {
      Vmdb_SetBool(ctx, (std::string(vm->vmPath) + "vmx/snapshot/powerOffActionEnabled").c_str(),
                   FALSE);
      ret = IssueOwnCmd(ctx, vm, "powerOff", { { "softOption", "hard" } },
                        WATCH_REVERT_POWEROFF);
      if (ret < 0) {
         EndMapped(ctx, vm, ret, kNoError, kPrefixRevert);
      }
      return;
   }
   if (MountedNotRunning(ctx, vm)) {
      EndText(ctx, vm, VMDB_E_MESSAGE, kRevertPoweringOn);
      return;
   }
   uint32 type = 0;
   SnapshotError err = Snapshot_RevertToSnapshot(vm->cfgPath, uid, &type);
   if (SNAPSHOT_SUCCEEDED(err)) {
      /* A type the library does not name is shown as the tree shows it. */
      const char *name = type == 0 ? "poweredOff" : type == 1 ? "poweredOn"
                         : type == 2 ? "suspended" : "undefined";
      ret = Vmdb_Set(ctx, (std::string(opPath) + "out/snapshotType").c_str(), name);
      if (ret >= 0) {
         ret = BumpGeneration(ctx, vm->vmPath);
      }
      if (ret >= 0) {
         ret = Reload(vm);
      }
      if (ret >= 0 && !suppress && type == 1) {
         ret = IssueOwnCmd(ctx, vm, "powerOn", {}, WATCH_REVERT_POWERON);
         if (ret >= 0) {
            return;
         }
      }
   }
   EndMapped(ctx, vm, ret, err, kPrefixRevert);
}

void
HandleRemove(VmdbCtx *ctx, const char *opPath, VMHSVM *vm)
{
   Vmdb_SetCurrentPath(ctx, opPath);
   Bool removeChildren = GetBoolOr(ctx, "in/removeChildren", FALSE);
   std::vector<int32> uids;
   for (const std::string &e : VmdbArrayElements(ctx, std::string(opPath) + "in/list/#")) {
      int32 uid = 0;
      Vmdb_GetInt(ctx, (e + "snapshotUID").c_str(), &uid);
      uids.push_back(uid);
   }
   if (uids.empty()) {
      VMHSSnapshotEndCmd(ctx, vm, VMDB_E_INVALIDARG, NULL);
      return;
   }
   SnapshotError err = Snapshot_Delete(vm->cfgPath, uids.data(), (int32)uids.size(),
                                       removeChildren, GuestRunning(ctx, vm));
   VMHSSnapshotPublishTree(ctx, vm->vmPath, NULL);
   EndMapped(ctx, vm, 0, err, kPrefixRemove);
}

void
HandleSetInfo(VmdbCtx *ctx, const char *opPath, VMHSVM *vm)
{
   Vmdb_SetCurrentPath(ctx, opPath);
   int32 uid = 0;
   int ret = Vmdb_GetInt(ctx, "in/snapshotUID", &uid);
   std::string name = GetStr(ctx, "in/displayName");
   std::string desc = GetStr(ctx, "in/description");
   SnapshotError err = kNoError;
   if (ret >= 0) {
      err = Snapshot_SetInfo(vm->cfgPath, uid, name.c_str(), desc.c_str());
      VMHSSnapshotPublishTree(ctx, vm->vmPath, NULL);
   }
   EndMapped(ctx, vm, ret, err, kPrefixSetInfo);
}

void
HandleFork(VmdbCtx *ctx, const char *opPath, VMHSVM *vm)
{
   if (!GuestRunning(ctx, vm)) {
      EndText(ctx, vm, VMDB_E_MESSAGE, kForkNotRunning);
      return;
   }
   Vmdb_SetCurrentPath(ctx, opPath);
   Bool disconnect = GetBoolOr(ctx, "in/disconnectRemovable", FALSE);
   Inputs in = { { "disconnectRemovable", disconnect ? "1" : "0" } };
   int n = 0;
   for (const std::string &e : VmdbArrayElements(ctx, std::string(opPath) + "in/clones/#")) {
      /* Element names in the forwarded command keep the issuing order. */
      char name[32];
      snprintf(name, sizeof name, "clones/#%08x/", n++);
      in.push_back({ std::string(name) + "cfgFile", GetStr(ctx, e + "cfgFile") });
      in.push_back({ std::string(name) + "displayName", GetStr(ctx, e + "displayName") });
   }
   if (n == 0) {
      VMHSSnapshotEndCmd(ctx, vm, VMDB_E_INVALIDARG, NULL);
      return;
   }
   Log("vmhsSnapshot: preparing to fork off %d VMs\n", n);
   int ret = Forward(ctx, vm, "fork", in, WATCH_TAKE);
   if (ret < 0) {
      EndForwardFailed(ctx, vm, ret, kPrefixFork);
   }
}

/* Completes the pending command from the forwarded element's error. */
void
EndFromError(VmdbCtx *ctx, VMHSVM *vm, const std::string &elem)
{
   int32 code = VMDB_E_FAIL;
   Vmdb_GetInt(ctx, (elem + "status/error/errCode").c_str(), &code);
   std::string msg = GetStr(ctx, elem + "status/error/errMsg");
   VMHSSnapshotEndCmd(ctx, vm, code < 0 ? code : VMDB_E_FAIL,
                      msg.empty() ? NULL : msg.c_str());
}

/* Whether the forwarded element failed because the link to the VM
 * process went. */
bool
LinkLost(VmdbCtx *ctx, const std::string &elem)
{
   int32 code = 0;
   Vmdb_GetInt(ctx, (elem + "status/error/errCode").c_str(), &code);
   return IsLinkLoss(code);
}

void
RunHandler(VmdbCtx *ctx, const char *opPath, VMHSVM *vm);

void
CbWatch(void *data, VmdbUpdate *changes)
{
   (void)changes;
   VMHSVM *vm = (VMHSVM *)data;
   if (vm->snapshotWatch == NULL || vm->snapshotCmd == NULL) {
      return;
   }
   VmdbCtx *ctx = NULL;
   if (Vmdb_CloneCtx(vm->ctx, 0, &ctx) < 0) {
      return;
   }
   std::string statusPath = vm->snapshotWatch;
   std::string elem = statusPath.substr(0, statusPath.size() - strlen("status"));
   std::string status = GetStr(ctx, statusPath);
   int watcher = vm->snapshotWatcher;
   std::string cmd = vm->snapshotCmd;
   bool final = status == "done" || status == "error";
   if (watcher == WATCH_TAKE) {
      VMHSSnapshotPublishTree(ctx, vm->vmPath, NULL);
      if (status == "done") {
         std::string op = GetStr(ctx, elem + "op");
         int32 uid = 0;
         int ret = Vmdb_GetInt(ctx, (elem + "op/" + op + "/out/snapshotUID").c_str(), &uid);
         if (ret >= 0) {
            ret = Vmdb_SetInt(ctx, (cmd + "out/snapshotUID").c_str(), uid);
         }
         VMHSSnapshotEndCmd(ctx, vm, ret, NULL);
      } else if (status == "error" && LinkLost(ctx, elem)) {
         /* The link tells of the VM process's going before the unmount
          * does; the user learns why the take failed either way. */
         EndText(ctx, vm, VMDB_E_MESSAGE, kTakeFailPowerOn);
      } else if (status == "error") {
         EndFromError(ctx, vm, elem);
      }
   } else if (watcher == WATCH_RELAY) {
      if (status == "done") {
         VMHSSnapshotEndCmd(ctx, vm, 0, NULL);
      } else if (status == "error") {
         EndFromError(ctx, vm, elem);
      } else if (!status.empty()) {
         int32 pct = 0;
         int ret = Vmdb_GetInt(ctx, (elem + "status/inProgress/percentDone").c_str(), &pct);
         if (ret >= 0) {
            ret = VMHSCmd_SetProgress(ctx, cmd.c_str(), pct);
         }
         if (ret >= 0 && GetBoolOr(ctx, (ElementOf(cmd.c_str()) + "cancel").c_str(), FALSE)) {
            ret = Vmdb_SetBool(ctx, (elem + "cancel").c_str(), TRUE);
         }
         if (ret < 0) {
            VMHSSnapshotEndCmd(ctx, vm, ret, NULL);
         }
      }
   } else if (watcher == WATCH_REVERT_POWEROFF) {
      if (status == "error") {
         EndFromError(ctx, vm, elem);
      }
   } else if (watcher == WATCH_REVERT_POWERON) {
      if (status == "done") {
         VMHSSnapshotEndCmd(ctx, vm, 0, NULL);
      } else if (status == "error") {
         EndFromError(ctx, vm, elem);
      }
   }
   if (final) {
      /* A hard power-off for a revert is done before the VM process has
       * gone; the watch stays so that its going resumes the revert. */
      bool keep = watcher == WATCH_REVERT_POWEROFF && status == "done";
      if (!keep && vm->snapshotWatch != NULL && statusPath == vm->snapshotWatch) {
         Unwatch(vm);
      }
      Vmdb_LocalArrayUnset(ctx, elem.c_str(), TRUE);
   }
   Vmdb_FreeCtx(ctx);
}

typedef void (*Handler)(VmdbCtx *, const char *, VMHSVM *);

void
HandleBeginCreate(VmdbCtx *ctx, const char *opPath, VMHSVM *vm)
{
   HandleStun(ctx, opPath, vm, TRUE);
}

void
HandleCancelCreate(VmdbCtx *ctx, const char *opPath, VMHSVM *vm)
{
   HandleStun(ctx, opPath, vm, FALSE);
}

const struct {
   const char *op;
   Handler fn;
} kHandlers[] = {
   { "beginCreateSnapshot", HandleBeginCreate },
   { "cancelCreateSnapshot", HandleCancelCreate },
   { "createSnapshot", HandleTake },
   { "revertToSnapshot", HandleRevert },
   { "removeSnapshot", HandleRemove },
   { "snapshotSetInfo", HandleSetInfo },
   { "snapshotConsolidate", HandleConsolidate },
   { "snapshotFork", HandleFork },
};

void
RunHandler(VmdbCtx *ctx, const char *opPath, VMHSVM *vm)
{
   std::string op = LeafOf(opPath);
   for (const auto &h : kHandlers) {
      if (strcasecmp(h.op, op.c_str()) == 0) {
         h.fn(ctx, opPath, vm);
         return;
      }
   }
   Log("No handler for %s.\n", opPath);
   VMHSSnapshotEndCmd(ctx, vm, VMDB_E_NOTIMPL, NULL);
}

} // namespace


char *
VMHSSnapshotSizeText(uint64 bytes)
{
   char buf[256];
   double b = (double)bytes;
   double g = b / (1024.0 * 1024 * 1024), m = b / (1024.0 * 1024), k = b / 1024.0;
   if (g >= 100) {
      snprintf(buf, sizeof buf, "%.0f GB", g);
   } else if (g >= 10) {
      snprintf(buf, sizeof buf, "%.1f GB", g);
   } else if (g >= 1) {
      snprintf(buf, sizeof buf, "%.2f GB", g);
   } else if (m >= 100) {
      snprintf(buf, sizeof buf, "%.0f MB", m);
   } else if (m >= 10) {
      snprintf(buf, sizeof buf, "%.1f MB", m);
   } else if (m >= 1) {
      snprintf(buf, sizeof buf, "%.2f MB", m);
   } else if (k >= 1) {
      snprintf(buf, sizeof buf, "%.0f KB", k);
   } else {
      snprintf(buf, sizeof buf, "%.0f B", b);
   }
   char *s = strdup(buf);
   ASSERT_MEM_ALLOC(s);
   return s;
}


int
VMHSSnapshotMapError(SnapshotError err, int ret, char **message,
                     const char *prefixFmt, ...)
{
   if (ret == VMDB_E_MESSAGE) {
      return ret;
   }
   free(*message);
   *message = NULL;
   if (ret < 0) {
      return ret;
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      return 0;
   }
   if (Snapshot_IsCancelled(err)) {
      return VMDB_E_CANCELLED;
   }
   char *text;
   if (err.type == SSTERR_DISKLIB && DISKLIB_ERROR_KIND(err.detail) == DISKLIBERR_NOSPACE &&
       DISKLIB_ERROR_DETAIL(err.detail) != 0) {
      char *size = VMHSSnapshotSizeText((uint64)DISKLIB_ERROR_DETAIL(err.detail) * 65536);
      text = Msg_Format(MSGID(msg.snapshot.nospace)
                        "There is not enough space on the file system for the "
                        "selected operation, free %s on the file system and try again",
                        size);
      free(size);
   } else {
      text = Msg_GetStringSafe(Snapshot_ErrorMessage(err));
   }
   va_list args;
   va_start(args, prefixFmt);
   char *raw = Msg_VFormat(prefixFmt, args);
   va_end(args);
   /* The prefix may come as an argument, still with its message id. */
   char *prefix = Msg_GetStringSafe(raw);
   free(raw);
   *message = strdup((std::string(prefix) + text + ".").c_str());
   ASSERT_MEM_ALLOC(*message);
   free(prefix);
   free(text);
   return VMDB_E_MESSAGE;
}


void
VMHSSnapshotEndCmd(VmdbCtx *ctx, VMHSVM *vm, int ret, const char *message)
{
   if (vm->snapshotCmd == NULL) {
      return;
   }
   std::string cmd = vm->snapshotCmd;
   if (ret < 0) {
      const char *text = message != NULL ? message : Vmdb_GetErrorText(ret);
      Log("Cmd %s failed: %s\n", cmd.c_str(), text);
      VMHSCmd_SetError(ctx, cmd.c_str(), ret, "%s", text);
   } else {
      VMHSCmd_SetDone(ctx, cmd.c_str());
   }
   VMHSSetBusy(ctx, vm->vmPath, ElementOf(cmd.c_str()).c_str(), FALSE);
   Unwatch(vm);
   free(vm->snapshotCmd);
   vm->snapshotCmd = NULL;
}


void
VMHSSnapshotDispatch(VmdbCtx *ctx, const char *opPath, VMHSVM *vm)
{
   char busy[VMDB_PATH_BUF_SIZE];
   if (vm->snapshotCmd != NULL || VMHSGetFirstBusy(ctx, vm->vmPath, busy) == 0) {
      if (vm->snapshotCmd != NULL) {
         Log("Snapshot cmd %s in progress\n", vm->snapshotCmd);
      }
      Log("Cmd %s failed: %s\n", opPath, kInProgress);
      VMHSCmd_SetError(ctx, opPath, VMDB_E_MESSAGE, "%s", kInProgress);
      return;
   }
   VMHSSetBusy(ctx, vm->vmPath, ElementOf(opPath).c_str(), TRUE);
   vm->snapshotCmd = strdup(WithSlash(opPath).c_str());
   ASSERT_MEM_ALLOC(vm->snapshotCmd);
   RunHandler(ctx, vm->snapshotCmd, vm);
}


void
VMHSSnapshotVMXGone(VMHSVM *vm)
{
   if (vm->snapshotCmd == NULL || vm->snapshotWatch == NULL) {
      return;
   }
   VmdbCtx *ctx = NULL;
   if (Vmdb_CloneCtx(vm->ctx, 0, &ctx) < 0) {
      return;
   }
   std::string statusPath = vm->snapshotWatch;
   std::string elem = statusPath.substr(0, statusPath.size() - strlen("status"));
   switch (vm->snapshotWatcher) {
   case WATCH_TAKE:
      EndText(ctx, vm, VMDB_E_MESSAGE, kTakeFailPowerOn);
      break;
   case WATCH_REVERT_POWEROFF: {
      Vmdb_LocalArrayUnset(ctx, elem.c_str(), TRUE);
      Unwatch(vm);
      std::string cmd = vm->snapshotCmd;
      RunHandler(ctx, cmd.c_str(), vm);
      break;
   }
   case WATCH_REVERT_POWERON:
      EndText(ctx, vm, VMDB_E_MESSAGE, kRevertFailPowerOn);
      break;
   default:
      break;
   }
   Vmdb_FreeCtx(ctx);
}
