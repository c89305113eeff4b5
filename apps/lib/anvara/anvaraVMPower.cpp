/* anvaraVMPower.cpp --
 *    Power operations of VM handles: power-on through a powerOn command
 *    of host services or by starting the main UI program, power-off,
 *    reset and suspend as requests on the VM's message channel, the
 *    adjustment of their options, their replies, and the watch that
 *    keeps the state bits in line with the execution state.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "anvara.h"
#include "anvaraAsyncOp.h"
#include "anvaraCallback.h"
#include "anvaraInitInt.h"
#include "anvaraMsg.h"
#include "anvaraRemoteInt.h"
#include "anvaraVMPowerInt.h"
#include "anvaraVMRequestInt.h"
#include "asyncsocket.h"
#include "log.h"
#include "vmdb.h"
#include "vmdbPath.h"

namespace {

// Runs power-on, power-off, reset and suspend as queued asynchronous operations and keeps the VM's
// state bits in step with them. The public calls check the state under the handle's lock and queue
// an operation; PowerOnOp or PowerOp starts it, and AnvaraVMPowerOpFinish clears its pending bit
// and signals the callback. In between, the outcome can come from a channel reply, from the status
// of a host services command or from the published execution state. What an operation waits for is
// kept in its words, so that losing the channel can move it from one of these sources to another.
const int32 PROP_READ_ONLY_VM = 60007;
const size_t POWER_TYPE_SIZE = 64;
const size_t ERROR_TEXT_SIZE = 1024;
// The request header plus one 32-bit word, the options, which PowerOp writes right behind the
// header.
const uint32 POWER_REQUEST_LEN = ANVARA_MSG_REQUEST_LEN + 4;

/* Where an operation keeps its options and its error text. */
enum { WORD_OPTIONS = ANVARA_POWER_WORD_OPTIONS, WORD_EXTRA = ANVARA_POWER_WORD_EXTRA };
/* What a power operation waits for besides its answer. */
enum { WORD_WAIT = 2 };
// A value other than WAIT_NONE goes together with the not-abortable flag; whoever ends the wait
// clears both.
enum {
   WAIT_NONE = 0,
   WAIT_CHANNEL = 1,   /* a power-on: the last VM process's channel to go */
   WAIT_HOST = 2,      /* a power-off or suspend: the state host services publish */
};
// The error text is handed to the callback when the operation fails; the command is the absolute
// path of the powerOn element.
enum { STRING_ERROR_TEXT = 0, STRING_COMMAND = 1 };

// Both paths are relative to the VM's node: the first holds a word such as "soft" or "hard", the
// second a boolean.
struct PowerSettings {
   const char *powerType;
   const char *toolScript;
};

/* Indexed by opcode - 1. */
const PowerSettings settings[] = {
   { "vmx/cfgState/val/powerType/powerOff", "vmx/cfgState/val/toolScripts/beforePowerOff" },
   { "vmx/cfgState/val/powerType/reset", "vmx/cfgState/val/toolScripts/afterPowerOn" },
   { "vmx/cfgState/val/powerType/suspend", "vmx/cfgState/val/toolScripts/beforeSuspend" },
};

/* Host services' commands for power-off, reset and suspend, by opcode. */
const char *const hostCommands[] = { "", "powerOff", "reset", "suspend" };

// Indexed by the opcode itself, with power-on at 0, whereas settings starts at power-off and needs
// opcode - 1.
const uint32 pendingBits[] = {
   ANVARA_VMSTATE_ON_PENDING, ANVARA_VMSTATE_OFF_PENDING, ANVARA_VMSTATE_RESET_PENDING,
   ANVARA_VMSTATE_SUSPEND_PENDING,
};


// The length test keeps s + n - m from pointing before the string. Unlike StartsWithNoCase it does
// not accept a null s, so callers test the path first.
bool
EndsWithNoCase(const char *s, const char *suffix)
{
   size_t n = strlen(s), m = strlen(suffix);
   return n >= m && strcasecmp(s + n - m, suffix) == 0;
}


// Null counts as no match, which lets callers pass a change's value unchecked. Longer text matches
// too: "error: x" starts with "error".
bool
StartsWithNoCase(const char *s, const char *prefix)
{
   return s != nullptr && strncasecmp(s, prefix, strlen(prefix)) == 0;
}


/* The execution state host services publish for the VM, or "" when the
 * handle has no database view. */
std::string
HostExecState(AnvaraHandleRecord *rec)
{
   if (rec == nullptr || rec->ctx == nullptr || rec->dbPath == nullptr) {
      return "";
   }
   char buf[64] = "";
   std::string path = std::string(rec->dbPath) + "vmx/execState/val";
   // A failed read gives the same "" as a missing view, so callers see an unknown state rather
   // than a wrong one.
   return Vmdb_Get(rec->ctx, path.c_str(), buf, sizeof buf) >= 0 ? buf : "";
}


/* On, and no power-off or suspend on the way. */
bool
Running(const AnvaraVMRecord *vm)
{
   // The on bit stays set while a power-off is still pending. Such a VM does not count as running,
   // so a new power-on is queued instead of being reported as done.
   return (vm->state & ANVARA_VMSTATE_ON) != 0 &&
          (vm->state & (ANVARA_VMSTATE_OFF | ANVARA_VMSTATE_SUSPENDED | ANVARA_VMSTATE_OFF_PENDING |
                        ANVARA_VMSTATE_SUSPEND_PENDING)) == 0;
}

} // namespace


AnvaraHandleRecord *
AnvaraVMLockHandle(AnvaraHandle handle, AnvaraVMRecord **vm)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VM, nullptr);
   // The reference comes before the lock, so the record stays in place while this thread waits for
   // the lock.
   if (rec == nullptr || !AnvaraHandleTryAddRef(rec)) {
      return nullptr;
   }
   AnvaraHandleLock(rec);
   *vm = AnvaraVMOf(rec);
   if (*vm == nullptr) {
      AnvaraHandleUnlock(rec);
      AnvaraHandle_Release(handle);
      return nullptr;
   }
   return rec;
}


void
AnvaraVMUnlockHandle(AnvaraHandleRecord *rec)
{
   // The handle is copied first and the reference dropped last: releasing it may end the record,
   // so rec must not be touched after the unlock.
   AnvaraHandle handle = rec->handle;
   AnvaraHandleUnlock(rec);
   AnvaraHandle_Release(handle);
}


namespace {

/* An error found before anything was queued. */
AnvaraError SignalNow(AnvaraHandle callback, AnvaraHandle result, AnvaraError error);


/* Runs body(record, VM) under the VM's lock with the callback reset;
 * an invalid handle signals 3 at once. */
template <typename Body>
AnvaraError
WithVM(AnvaraHandle handle, AnvaraHandle callback, Body body)
{
   // Comes before the lookup, so that a signal for a bad handle is not undone by the reset.
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = AnvaraVMLockHandle(handle, &vm);
   if (rec == nullptr) {
      return SignalNow(callback, 0, ANVARA_INVALID_ARG);
   }
   AnvaraError err = body(rec, vm);
   AnvaraVMUnlockHandle(rec);
   return err;
}


/* An error found before anything was queued. */
AnvaraError
SignalNow(AnvaraHandle callback, AnvaraHandle result, AnvaraError error)
{
   AnvaraCallback_Signal(callback, result, error);
   return error;
}


void
SetPoweredOn(AnvaraVMRecord *vm)
{
   // Off and suspended have to go when on is set, because Running rejects a VM that has either of
   // them beside on.
   vm->state &= ~(uint32)(ANVARA_VMSTATE_OFF | ANVARA_VMSTATE_SUSPENDED);
   vm->state |= ANVARA_VMSTATE_ON;
}


// The handle may no longer stand for the VM the operation was made for, so callers test for null
// and compare the record's object with op->vm.
AnvaraHandleRecord *
RecordOf(AnvaraAsyncOp *op)
{
   return AnvaraHandleLookup(op->vmHandle, ANVARA_HANDLETYPE_DELETED, nullptr);
}


/*
 * Power-on.
 */

VmdbCbFunction
AsCallback(AnvaraVMWatchFn fn)
{
   // Registering and unregistering both go through this cast, so they name the same function
   // pointer.
   return reinterpret_cast<VmdbCbFunction>(fn);
}


void OnPowerOnStatus(AnvaraVMRecord *vm, VmdbUpdate *changes);


/* The change that ended a command: its "status" set to done or error. */
VmdbUpdate *
EndedStatus(VmdbUpdate *changes)
{
   // A change of ".../cmd/#3/status/" to "done" ends the command; other values of the status are
   // passed over and the wait goes on.
   for (VmdbUpdate *c = changes; c != nullptr; c = c->next) {
      if (c->action == VMDB_ACTION_SET && c->path != nullptr &&
          EndsWithNoCase(c->path, "/status/") &&
          (StartsWithNoCase(c->value, "done") || StartsWithNoCase(c->value, "error"))) {
         return c;
      }
   }
   return nullptr;
}


/* The powerOn command, inside one transaction of the handle's context;
 * 4 on any database failure (the transaction is then ended unmade). */
AnvaraError
PowerOnViaVmdb(AnvaraHandleRecord *rec, AnvaraVMRecord *vm, AnvaraAsyncOp *op)
{
   VmdbCtx *ctx = rec->ctx;
   if (ctx == nullptr || rec->dbPath == nullptr || Vmdb_BeginTransaction(ctx) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   char configured[POWER_TYPE_SIZE] = "";
   char element[VMDB_PATH_BUF_SIZE];
   // From here each step runs while ret is not negative, so the first failure skips the rest and
   // reaches the one place that abandons the transaction.
   int ret = Vmdb_SetCurrentPath(ctx, rec->dbPath);
   if (ret >= 0 && vm->allowHeadless) {
      ret = Vmdb_SetBool(ctx, "vmx/allowHeadless", TRUE);
   }
   // The same cases in which AnvaraVMSoftOption returns the configured word; in the others the
   // buffer is not used and stays empty.
   if (ret >= 0 && (vm->powerOptions & (ANVARA_POWERON_SOFT | ANVARA_POWERON_HARD)) == 0 &&
       (vm->powerOptions & (ANVARA_POWERON_CONFIGURED | ANVARA_POWERON_NOT_CONFIGURED)) ==
          ANVARA_POWERON_CONFIGURED) {
      ret = Vmdb_Get(ctx, "vmx/cfgState/val/powerType/powerOn", configured, sizeof configured);
   }
   if (ret >= 0) {
      ret = Vmdb_NewArrayIndex(ctx, "cmd/##", element);
   }
   char cmdAbs[VMDB_PATH_BUF_SIZE];
   if (ret >= 0) {
      // The absolute path is needed because the current path is about to move to the new element,
      // and because it is stored with the operation.
      ret = Vmdb_GetAbsPath(ctx, element, cmdAbs);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, cmdAbs);
   }
   if (ret >= 0) {
      // Registered before the transaction is committed, so the command cannot end before the watch
      // exists.
      ret = Vmdb_RegisterCallback(ctx, "status", VMDB_CBMASK_LIST, AsCallback(OnPowerOnStatus));
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "op", "powerOn");
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "op/powerOn/in/softOption",
                     AnvaraVMSoftOption(vm->powerOptions, configured));
   }
   if (ret < 0) {
      Vmdb_EndTransaction(ctx, FALSE);
      return ANVARA_VMDB_ERROR;
   }
   free(op->strings[STRING_COMMAND]);
   op->strings[STRING_COMMAND] = AnvaraVMStrdup(cmdAbs);
   // The command becomes visible to host services with this commit.
   if (Vmdb_EndTransaction(ctx, TRUE) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   // An error from the hook becomes the result of the start, and PowerOnOp then ends the operation
   // with it.
   return AnvaraPlatformPowerOnHook(rec->handle);
}


AnvaraError
LaunchUI(AnvaraVMRecord *vm)
{
   char *program = AnvaraVM_GetUIProgramPath();
   if (program == nullptr) {
      return ANVARA_ERROR_CANNOT_CONNECT_TO_VM;
   }
   // Arrays rather than literals, because argv takes pointers to writable characters.
   char q[] = "-q", x[] = "-x";
   char *argv[] = { program, q, x, vm->configPath, nullptr };
   // A null config path would end argv early, so it is tested before the program is started.
   Bool started = vm->configPath != nullptr && AnvaraSpawnProgram(program, argv, FALSE, TRUE);
   free(program);
   if (!started) {
      return ANVARA_FAIL;
   }
   return AnvaraVMStartConnect(vm, FALSE);
}


void
PowerOnOp(AnvaraAsyncOp *op)
{
   AnvaraHandleRecord *rec = RecordOf(op);
   AnvaraVMRecord *vm = static_cast<AnvaraVMRecord *>(op->vm);
   if (rec == nullptr || AnvaraVMOf(rec) != vm) {
      AnvaraAsyncOp_Finish(ANVARA_INVALID_ARG, op);
      return;
   }
   // With this option a VM that is not running must not be started, so the operation ends here.
   if ((vm->powerOptions & ANVARA_POWERON_IF_RUNNING) != 0) {
      AnvaraAsyncOp_Finish(ANVARA_VM_NOT_RUNNING, op);
      return;
   }
   vm->allowHeadless = (vm->powerOptions & ANVARA_POWERON_ALLOW_HEADLESS) != 0;
   vm->state |= ANVARA_VMSTATE_ON_PENDING;
   if (vm->launchType != ANVARA_LAUNCH_UI && vm->channel != nullptr) {
      /* The last VM process has not gone yet (a power-off under way):
       * host services take a new power-on only once it has. */
      op->words[WORD_WAIT] = WAIT_CHANNEL;
      op->flags |= ANVARA_OPFLAG_NOT_ABORTABLE;
      return;
   }
   AnvaraError err;
   if (vm->launchType != ANVARA_LAUNCH_UI &&
       StartsWithNoCase(HostExecState(rec).c_str(), "poweredOn")) {
      /* Running already, only without its channel: done once it is back. */
      err = AnvaraVMStartConnect(vm, FALSE);
      // Returning here leaves the operation to the connection, which finishes it. A connection
      // that will not do so would leave the caller waiting, hence the error below.
      if (err == ANVARA_OK && AnvaraVMConnectCompletesPowerOn(vm)) {
         return;
      }
      if (err == ANVARA_OK) {
         err = ANVARA_ERROR_CANNOT_CONNECT_TO_VM;
      }
   } else {
      err = vm->launchType == ANVARA_LAUNCH_UI ? LaunchUI(vm) : PowerOnViaVmdb(rec, vm, op);
   }
   // Success does not finish the operation: the command's status or the connection does that
   // later. A failure has nobody else to end it.
   if (err != ANVARA_OK) {
      vm->state &= ~(uint32)ANVARA_VMSTATE_ON_PENDING;
      AnvaraAsyncOp_Finish(err, op);
   }
}


/* The parent of a path ("/a/b/c/" -> "/a/b/"). */
std::string
ParentOf(const char *path)
{
   // A path without a slash, or "/" alone, gives an empty string.
   std::string p = path;
   if (!p.empty() && p.back() == '/') {
      p.pop_back();
   }
   size_t slash = p.rfind('/');
   return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}


/*
 * OnPowerOnStatus --
 *    The powerOn command ended: the result, the channel connected (the
 *    connection then ends the operation), the command removed.
 */
void
OnPowerOnStatus(AnvaraVMRecord *vm, VmdbUpdate *changes)
{
   VmdbUpdate *c = EndedStatus(changes);
   if (c == nullptr) {
      return;
   }
   AnvaraHandleRecord *rec = vm->record;
   VmdbCtx *ctx = rec->ctx;
   // The status sits directly below the command, so ".../cmd/#3/status/" gives ".../cmd/#3/",
   // which is used for the error details and for the removal.
   std::string element = ParentOf(c->path);
   AnvaraError result = ANVARA_OK;
   char text[ERROR_TEXT_SIZE] = "";
   bool haveText = false;
   if (StartsWithNoCase(c->value, "error")) {
      int32 code = 0;
      Vmdb_SetCurrentPath(ctx, element.c_str());
      haveText = Vmdb_Get(ctx, "status/error/errMsg", text, sizeof text) >= 0;
      Vmdb_GetInt(ctx, "status/error/errCode", &code);
      // With these two codes the useful part is the message text, so it is matched against known
      // messages; text that is not recognised leaves the general failure.
      if (code == VMDB_E_MSGDISPLAYED || code == VMDB_E_MESSAGE) {
         result = ANVARA_FAIL;
         AnvaraError refined;
         if (haveText && AnvaraErrorFromVMMessage(text, &refined)) {
            result = refined;
         }
      } else {
         result = AnvaraErrorFromVmdb(code);
         // A command that reported an error must not end as a success, even when its code could
         // not be read and is still 0.
         if (result == ANVARA_OK) {
            result = ANVARA_FAIL;
         }
      }
      // The pending messages belong to a start that failed, so they are thrown away.
      AnvaraVMDropMessages(vm);
   }
   vm->state &= ~(uint32)ANVARA_VMSTATE_ON_PENDING;
   if (result == ANVARA_OK) {
      if (vm->channel == nullptr) {
         AnvaraVMStartConnect(vm, FALSE);
      }
      SetPoweredOn(vm);
   }
   // When the connection is to complete the power-on, the operation is left running for it;
   // otherwise it ends here with the command's result.
   if (!AnvaraVMConnectCompletesPowerOn(vm)) {
      AnvaraAsyncOp *op = AnvaraAsyncOps_FindRunning(vm, ANVARA_OP_POWER_ON, nullptr);
      if (op != nullptr) {
         // Stored before the finish, because AnvaraVMPowerOpFinish reads the text from the
         // operation. The free drops an earlier one.
         if (result != ANVARA_OK && haveText) {
            free(op->strings[STRING_ERROR_TEXT]);
            op->strings[STRING_ERROR_TEXT] = AnvaraVMStrdup(text);
         }
         AnvaraAsyncOp_Finish(result, op);
      }
   }
   /* Messages held for the channel go with a failed start. */
   AnvaraVMCheckHeldMessages(vm, FALSE);
   // The watch was registered as "status" relative to the command, so the path has to be there
   // again. It goes before the command is removed, so that the removal does not call it.
   if (Vmdb_SetCurrentPath(ctx, element.c_str()) >= 0) {
      Vmdb_UnregisterCallback(ctx, "status", AsCallback(OnPowerOnStatus));
   }
   Vmdb_Unset(ctx, element.c_str());
   AnvaraHandleFireEvent(rec, ANVARA_EVENT_VM_STATE, 0);
}


/*
 * Power-off, reset and suspend.
 */

} // namespace


// Owns the request from the moment a send is accepted, and wipes and frees it however the send
// ended. The length is read from the header before the wipe clears that header.
void
AnvaraVMOnRequestSent(void *buf, int, AsyncSocket *asock, void *clientData)
{
   /* A request's texts may be a guest's credentials. */
   explicit_bzero(buf, AnvaraVMRequestLength(buf));
   free(buf);
   // An error on a socket that is still connected does not end the operation; its reply can still
   // come.
   if (AsyncSocket_GetError(asock) == 0 ||
       AsyncSocket_GetState(asock) == ASYNCSOCKET_STATE_CONNECTED) {
      return;
   }
   // The client data is the serial and not a pointer, since the operation may have ended by now;
   // the lookup then gives null.
   AnvaraAsyncOp *op = AnvaraAsyncOps_FindSerial((uint32)(uintptr_t)clientData);
   if (op != nullptr) {
      AnvaraAsyncOp_Finish(ANVARA_ERROR_CANNOT_CONNECT_TO_VM, op);
   }
}


namespace {

/* The end of a power command given to host services: its state as
 * host services report it, or its error. */
void
OnPowerCmdStatus(void *cbCtx, void (*fn)(void), VmdbUpdate *changes)
{
   VmdbCtx *ctx = static_cast<VmdbCtx *>(cbCtx);
   // PowerOpViaHost registers the operation's address in place of a callback function, and this
   // dispatcher turns it back.
   AnvaraAsyncOp *op = reinterpret_cast<AnvaraAsyncOp *>(fn);
   VmdbUpdate *c = EndedStatus(changes);
   // The pointer may be stale, so it is looked up among the running operations before anything is
   // read through it.
   if (c == nullptr || !AnvaraAsyncOps_IsRunning(op)) {
      return;
   }
   AnvaraError result = ANVARA_OK;
   if (StartsWithNoCase(c->value, "error")) {
      char text[ERROR_TEXT_SIZE] = "";
      int32 code = 0;
      Vmdb_SetCurrentPath(ctx, op->cmdPath);
      // Empty text is not stored, so the callback gets no blank error message.
      if (Vmdb_Get(ctx, "status/error/errMsg", text, sizeof text) >= 0 && text[0] != '\0') {
         free(op->strings[STRING_ERROR_TEXT]);
         op->strings[STRING_ERROR_TEXT] = AnvaraVMStrdup(text);
      }
      Vmdb_GetInt(ctx, "status/error/errCode", &code);
      result = AnvaraErrorFromVmdb(code);
      if (result == ANVARA_OK) {
         result = ANVARA_FAIL;
      }
   } else {
      AnvaraHandleRecord *rec = RecordOf(op);
      AnvaraVMRecord *vm = rec != nullptr ? AnvaraVMOf(rec) : nullptr;
      if (vm != nullptr && vm == op->vm) {
         AnvaraHandleLock(rec);
         // The caller may ask that the on, off and suspended bits stay as they are; the pending
         // bit is cleared at the finish either way.
         bool keep = (op->words[WORD_OPTIONS] & ANVARA_POWEROP_KEEP_STATE) != 0;
         // A reset changes neither branch's bits: the VM is on before and after it.
         if (op->opcode == ANVARA_OP_POWER_OFF && !keep) {
            vm->state &= ~(uint32)(ANVARA_VMSTATE_ON | ANVARA_VMSTATE_TOOLS |
                                   ANVARA_VMSTATE_QUESTION);
            vm->state |= ANVARA_VMSTATE_OFF;
         } else if (op->opcode == ANVARA_OP_SUSPEND && !keep) {
            vm->state &= ~(uint32)(ANVARA_VMSTATE_ON | ANVARA_VMSTATE_TOOLS |
                                   ANVARA_VMSTATE_QUESTION);
            vm->state |= ANVARA_VMSTATE_SUSPENDED;
         }
         AnvaraHandleUnlock(rec);
      }
   }
   // Called after the lock has been given back; AnvaraVMPowerOpFinish takes it again itself.
   AnvaraAsyncOp_Finish(result, op);
}


/*
 * PowerOpViaHost --
 *    A power-off, reset or suspend of a VM whose process runs without a
 *    channel: host services' command, which ends once the VM process
 *    has served it. 0, or 4 when the command cannot be given.
 */
AnvaraError
PowerOpViaHost(AnvaraHandleRecord *rec, AnvaraAsyncOp *op)
{
   AnvaraLibraryState *lib = AnvaraLibrary_GetState();
   uint32 options = (uint32)op->words[WORD_OPTIONS];
   const char *name = hostCommands[op->opcode];
   // Soft wins when both bits are set. With neither, host services get "default".
   const char *soft = (options & ANVARA_POWEROP_SOFT) != 0   ? "soft"
                      : (options & ANVARA_POWEROP_HARD) != 0 ? "hard"
                                                             : "default";
   VmdbCtx *ctx = nullptr;
   // The operation gets a context of its own, because the callback function and its argument are
   // set for a whole context and would disturb the handle's watches.
   if (lib == nullptr || lib->db == nullptr || rec->dbPath == nullptr ||
       Vmdb_AllocCtx(lib->db, &ctx) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   // Stored before the steps that can fail, so the error returns below leave the context with the
   // operation. A value here also tells AnvaraVMPowerOpsOnChannelGone that host services already
   // have the command.
   op->cmdCtx = ctx;
   char element[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
   bool ok = Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_WAIT_FN,
                              reinterpret_cast<uintptr_t>(AnvaraVmdbWait)) >= 0 &&
             Vmdb_SetCurrentPath(ctx, rec->dbPath) >= 0 && Vmdb_BeginTransaction(ctx) >= 0;
   if (!ok) {
      return ANVARA_VMDB_ERROR;
   }
   ok = Vmdb_NewArrayIndex(ctx, "cmd/##", element) >= 0 &&
        Vmdb_GetAbsPath(ctx, element, abs) >= 0;
   if (ok) {
      op->cmdPath = AnvaraVMStrdup(abs);
      // For a suspend this gives "op/suspend/in/softOption".
      std::string in = std::string("op/") + name + "/in/softOption";
      // The watch is put in place inside the transaction, so that no end status can come before
      // it. The operation's address travels as the callback function, and OnPowerCmdStatus
      // receives it as its second argument.
      ok = Vmdb_SetCurrentPath(ctx, abs) >= 0 && Vmdb_Set(ctx, "op", name) >= 0 &&
           Vmdb_Set(ctx, in.c_str(), soft) >= 0 && Vmdb_PollRegister(ctx, lib->poll) >= 0 &&
           Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_FN,
                            reinterpret_cast<uintptr_t>(OnPowerCmdStatus)) >= 0 &&
           Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_CTX, reinterpret_cast<uintptr_t>(ctx)) >=
              0 &&
           Vmdb_RegisterCallback(ctx, "status", VMDB_CBMASK_LIST,
                                 reinterpret_cast<VmdbCbFunction>(op)) >= 0;
   }
   // The call stands first in the condition so that the transaction is ended in both cases:
   // committed when all steps worked, dropped when one failed.
   if (Vmdb_EndTransaction(ctx, ok ? TRUE : FALSE) < 0 || !ok) {
      return ANVARA_VMDB_ERROR;
   }
   Log("Anvara: %s of %s given to host services: the VM process has no channel\n", name,
       rec->dbPath);
   return ANVARA_OK;
}


/* A power-off or suspend that lost its channel, by what host services
 * publish: true when it ended. A VM process gone before it recorded
 * the suspended state failed the suspend. */
bool
EndByHostState(AnvaraAsyncOp *op, const char *state)
{
   bool off = StartsWithNoCase(state, "poweredOff");
   bool suspended = StartsWithNoCase(state, "suspended");
   // "poweredOn" and any other state leave the operation waiting.
   if (!off && !suspended) {
      return false;
   }
   op->words[WORD_WAIT] = WAIT_NONE;
   op->flags &= ~(uint32)ANVARA_OPFLAG_NOT_ABORTABLE;
   // A power-off is done when the VM is off or suspended. A suspend is done when "suspended" was
   // published; "poweredOff" ends it with the not-running error.
   AnvaraError result = op->opcode == ANVARA_OP_POWER_OFF || suspended
                           ? (AnvaraError)ANVARA_OK
                           : (AnvaraError)ANVARA_VM_NOT_RUNNING;
   AnvaraAsyncOp_Finish(result, op);
   return true;
}


void
PowerOp(AnvaraAsyncOp *op)
{
   AnvaraHandleRecord *rec = RecordOf(op);
   AnvaraVMRecord *vm = static_cast<AnvaraVMRecord *>(op->vm);
   if (rec == nullptr || AnvaraVMOf(rec) != vm) {
      AnvaraAsyncOp_Finish(ANVARA_INVALID_ARG, op);
      return;
   }
   AnvaraHandleLock(rec);
   // Passing op as the second argument spares this operation while the handle's other ones are
   // aborted.
   AnvaraAsyncOps_AbortForHandle(op->vmHandle, op);
   vm->state |= pendingBits[op->opcode];
   uint32 options = AnvaraVMPowerOpBaseOptions((uint32)op->words[WORD_OPTIONS]);
   // The remote side gets the options with soft-only already resolved; the database settings below
   // are not consulted for it.
   if (vm->remoteProxy != nullptr) {
      op->words[WORD_OPTIONS] = options;
      AnvaraRemoteProxy_StartPowerOp(op);
      AnvaraHandleUnlock(rec);
      return;
   }
   // The settings are read when the options leave the choice to them. After
   // AnvaraVMPowerOpBaseOptions that means neither soft nor hard was given.
   if ((vm->openOptions & ANVARA_VMOPEN_FILE_ONLY) == 0 &&
       (options & (ANVARA_POWEROP_POWER_TYPE | ANVARA_POWEROP_TOOL_SCRIPT)) != 0) {
      const PowerSettings &s = settings[op->opcode - 1];
      if (rec->ctx == nullptr || rec->dbPath == nullptr ||
          Vmdb_SetCurrentPath(rec->ctx, rec->dbPath) < 0) {
         AnvaraAsyncOp_Finish(ANVARA_ERROR_CANNOT_CONNECT_TO_VM, op);
         AnvaraHandleUnlock(rec);
         return;
      }
      char type[POWER_TYPE_SIZE] = "";
      // A type that cannot be read becomes empty, which AnvaraVMPowerOpDecide turns over to the
      // tools script; a script setting that cannot be read counts as off, which makes the
      // operation hard.
      if ((options & ANVARA_POWEROP_POWER_TYPE) != 0 &&
          Vmdb_Get(rec->ctx, s.powerType, type, sizeof type) < 0) {
         type[0] = '\0';
      }
      Bool script = FALSE;
      if (Vmdb_GetBool(rec->ctx, s.toolScript, &script) < 0) {
         script = FALSE;
      }
      options = AnvaraVMPowerOpDecide(options, type, script);
   }
   // Written back because the later steps read the decided options from here, for instance to see
   // whether the operation was soft.
   op->words[WORD_OPTIONS] = options;
   AnvaraHandleFireEvent(rec, ANVARA_EVENT_VM_STATE, 0);
   // The process runs but cannot be reached by a message, so the command goes through host
   // services, and its status ends the operation.
   if (vm->channel == nullptr && StartsWithNoCase(HostExecState(rec).c_str(), "poweredOn")) {
      AnvaraError err = PowerOpViaHost(rec, op);
      if (err != ANVARA_OK) {
         AnvaraAsyncOp_Finish(err, op);
      }
      AnvaraHandleUnlock(rec);
      return;
   }
   // The serial goes into the request so that the answer can be matched to this operation.
   uint8 *msg = AnvaraMsg_AllocRequest(POWER_REQUEST_LEN, op->opcode, op->serial, 0);
   AnvaraMsg_Put32(msg, ANVARA_MSG_REQUEST_LEN, options);
   // An accepted send hands the buffer to AnvaraVMOnRequestSent, which frees it; without a
   // channel, or after a refused send, it is still owned here.
   if (vm->channel == nullptr ||
       AsyncSocket_Send(vm->channel, msg, (int)POWER_REQUEST_LEN, AnvaraVMOnRequestSent,
                        (void *)(uintptr_t)op->serial) != ASOCKERR_SUCCESS) {
      free(msg);
      AnvaraAsyncOp_Finish(ANVARA_ERROR_CANNOT_CONNECT_TO_VM, op);
   }
   AnvaraHandleUnlock(rec);
}


/* Queues operation opcode of the VM with options. */
void
QueuePowerOp(AnvaraHandleRecord *rec, int32 opcode, uint32 options, AnvaraHandle callback)
{
   AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(opcode, PowerOp, AnvaraVMPowerOpFinish, rec,
                                           callback);
   // Set before queueing, because PowerOp reads the options as soon as it starts.
   op->words[WORD_OPTIONS] = options;
   AnvaraAsyncOp_Queue(op);
}

} // namespace


uint32
AnvaraVMPowerOpBaseOptions(uint32 options)
{
   // Soft-only together with hard becomes soft-only with soft. An explicit soft or hard then
   // removes the two bits that ask for the stored settings, so the settings cannot overrule the
   // caller.
   if ((options & ANVARA_POWEROP_SOFT_ONLY) != 0) {
      options = (options | ANVARA_POWEROP_SOFT) & ~(uint32)ANVARA_POWEROP_HARD;
   }
   if ((options & (ANVARA_POWEROP_SOFT | ANVARA_POWEROP_HARD)) != 0) {
      options &= ~(uint32)(ANVARA_POWEROP_TOOL_SCRIPT | ANVARA_POWEROP_POWER_TYPE);
   }
   return options;
}


uint32
AnvaraVMPowerOpDecide(uint32 options, const char *powerType, Bool toolScript)
{
   // With the power type bit, "soft" adds soft and "hard" adds hard. Any other word, or null, adds
   // the script bit, which the next test picks up: soft with a script, hard without. The order of
   // the two tests therefore matters.
   if ((options & ANVARA_POWEROP_POWER_TYPE) != 0) {
      const char *t = powerType != nullptr ? powerType : "";
      options |= strcasecmp(t, "hard") == 0   ? ANVARA_POWEROP_HARD
                 : strcasecmp(t, "soft") == 0 ? ANVARA_POWEROP_SOFT
                                              : ANVARA_POWEROP_TOOL_SCRIPT;
   }
   if ((options & ANVARA_POWEROP_TOOL_SCRIPT) != 0) {
      options |= toolScript ? ANVARA_POWEROP_SOFT : ANVARA_POWEROP_HARD;
   }
   return options;
}


const char *
AnvaraVMSoftOption(uint32 options, const char *configured)
{
   // Soft comes before hard. The configured word counts when the configured bit is set without its
   // opposite; both bits or neither give "default". The result may point into the caller's buffer,
   // so it lives no longer than that.
   if ((options & ANVARA_POWERON_SOFT) != 0) {
      return "soft";
   }
   if ((options & ANVARA_POWERON_HARD) != 0) {
      return "hard";
   }
   if ((options & (ANVARA_POWERON_CONFIGURED | ANVARA_POWERON_NOT_CONFIGURED)) ==
       ANVARA_POWERON_CONFIGURED) {
      return configured != nullptr ? configured : "";
   }
   return "default";
}


char *
AnvaraVMUIProgramPathOf(const char *binDir, const char *workingDir, const char *install)
{
   // The first value that is not null is used, and the later ones are not tried even if it is then
   // refused.
   const char *value = binDir != nullptr       ? binDir
                       : workingDir != nullptr ? workingDir
                                               : install;
   if (value == nullptr) {
      return nullptr;
   }
   // Whatever follows the last slash is replaced: "/opt/bin/tool" gives "/opt/bin/halvex". Without
   // a slash just "halvex" is left, which the test below refuses.
   const char *slash = strrchr(value, '/');
   std::string path(value, slash != nullptr ? (size_t)(slash - value + 1) : 0);
   path += "halvex";
   /* Run only from an absolute directory, never one relative to
    * wherever this process happens to be. */
   if (path[0] != '/') {
      return nullptr;
   }
   // The caller frees the copy, as LaunchUI does.
   return AnvaraVMStrdup(path.c_str());
}


char *
AnvaraVM_GetUIProgramPath(void)
{
   return AnvaraVMUIProgramPathOf(getenv("HALVEX_BINDIR"), Anvara_GetWorkingDirectory(),
                                  getenv("VMINSTALL"));
}


AnvaraError
AnvaraVM_PowerOn(AnvaraHandle handle, uint32 options, uint32 extra, uint32 launchType,
                 const char *extraArg, AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = AnvaraVMLockHandle(handle, &vm);
   if (rec == nullptr) {
      return SignalNow(callback, 0, ANVARA_INVALID_ARG);
   }
   // A remote VM with its own power-on takes over the whole call, including the callback, so none
   // of the local checks apply to it.
   if (vm->remoteOps != nullptr && AnvaraRemoteVMOpsOf(vm)->powerOn != nullptr) {
      AnvaraError err = AnvaraRemoteVMOpsOf(vm)->powerOn(rec, vm, options, extra, launchType,
                                                         extraArg, callback);
      AnvaraVMUnlockHandle(rec);
      return err;
   }
   // Reachable and running, so there is nothing to start and success is signalled at once.
   if (vm->channel != nullptr && Running(vm)) {
      SignalNow(callback, handle, ANVARA_OK);
      AnvaraVMUnlockHandle(rec);
      return ANVARA_OK;
   }
   AnvaraError err = ANVARA_OK;
   Bool readOnly = FALSE;
   char *path = nullptr;
   // Tells whether this call got as far as setting the pending bit. An earlier refusal must leave
   // the bit alone, since it may belong to a power-on already under way.
   bool pendingSet = false;
   if ((options & ANVARA_POWERON_IF_RUNNING) != 0) {
      err = ANVARA_VM_NOT_RUNNING;
   } else if (AnvaraHandle_GetProperties(handle, PROP_READ_ONLY_VM, &readOnly, 0) ==
                 ANVARA_OK &&
              readOnly) {
      err = ANVARA_CANNOT_START_READ_ONLY_VM;
   } else {
      // The path is fetched to see that the VM has one that can be read; the value itself is not
      // needed.
      err = AnvaraHandle_GetProperties(handle, ANVARA_PROP_VM_CONFIG_PATH, &path, 0);
      free(path);
   }
   if (err == ANVARA_OK) {
      vm->state |= ANVARA_VMSTATE_ON_PENDING;
      pendingSet = true;
      AnvaraHandleFireEvent(rec, ANVARA_EVENT_VM_STATE, 0);
      // The highest launch type allowed takes no extra argument, and anything above it is refused.
      if (launchType > ANVARA_LAUNCH_VMDB_PLAIN ||
          (launchType == ANVARA_LAUNCH_VMDB_PLAIN && extraArg != nullptr)) {
         err = ANVARA_INVALID_ARG;
      }
   }
   if (err == ANVARA_OK) {
      // PowerOnOp reads both from the VM record and not from the operation, also when it runs a
      // second time after waiting.
      vm->launchType = launchType;
      vm->powerOptions = options;
      AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(ANVARA_OP_POWER_ON, PowerOnOp,
                                              AnvaraVMPowerOpFinish, rec, callback);
      op->words[WORD_OPTIONS] = options;
      op->words[WORD_EXTRA] = extra;
      AnvaraAsyncOp_Queue(op);
   } else {
      if (pendingSet) {
         vm->state &= ~(uint32)ANVARA_VMSTATE_ON_PENDING;
      }
      SignalNow(callback, 0, err);
   }
   AnvaraVMUnlockHandle(rec);
   return err;
}


AnvaraError
AnvaraVM_PowerOnEx(AnvaraHandle handle, uint32 options, uint32 extra, uint32 launchType,
                   const char *extraArg, AnvaraHandle callback)
{
   return AnvaraVM_PowerOn(handle, options, extra, launchType, extraArg, callback);
}


AnvaraError
AnvaraVM_PowerOff(AnvaraHandle handle, uint32 options, AnvaraHandle callback)
{
   return WithVM(handle, callback, [&](AnvaraHandleRecord *rec, AnvaraVMRecord *vm) {
      // A start under way can be powered off too. If the VM is already off or going off, or there
      // is no way to reach it and host services do not call it on, success is signalled without an
      // operation.
      if ((vm->state & (ANVARA_VMSTATE_ON_PENDING | ANVARA_VMSTATE_ON)) != 0 &&
          (vm->channel != nullptr || vm->remoteProxy != nullptr ||
           AnvaraVMHostSaysPoweredOn(vm)) &&
          (vm->state & (ANVARA_VMSTATE_OFF_PENDING | ANVARA_VMSTATE_OFF)) == 0) {
         QueuePowerOp(rec, ANVARA_OP_POWER_OFF, options, callback);
      } else {
         SignalNow(callback, handle, ANVARA_OK);
      }
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraVM_Reset(AnvaraHandle handle, uint32 options, AnvaraHandle callback)
{
   return WithVM(handle, callback, [&](AnvaraHandleRecord *rec, AnvaraVMRecord *vm) {
      if ((vm->state & ANVARA_VMSTATE_ON) == 0) {
         SignalNow(callback, 0, ANVARA_VM_NOT_RUNNING);
         AnvaraHandleFireEvent(rec, ANVARA_EVENT_VM_STATE, 0);
         return (AnvaraError)ANVARA_VM_NOT_RUNNING;
      }
      QueuePowerOp(rec, ANVARA_OP_RESET, options, callback);
      // The guest starts again, so its tools count as not running until the database reports them.
      vm->state &= ~(uint32)ANVARA_VMSTATE_TOOLS;
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraVM_Suspend(AnvaraHandle handle, uint32 options, AnvaraHandle callback)
{
   return WithVM(handle, callback, [&](AnvaraHandleRecord *rec, AnvaraVMRecord *vm) {
      if ((vm->state & ANVARA_VMSTATE_ON) == 0) {
         return SignalNow(callback, 0, ANVARA_VM_NOT_RUNNING);
      }
      // An on bit with no channel, no remote proxy and no published "poweredOn" means the VM has
      // already gone, so there is nothing to suspend and success is signalled.
      if (vm->channel != nullptr || vm->remoteProxy != nullptr || AnvaraVMHostSaysPoweredOn(vm)) {
         QueuePowerOp(rec, ANVARA_OP_SUSPEND, options, callback);
      } else {
         SignalNow(callback, handle, ANVARA_OK);
      }
      return (AnvaraError)ANVARA_OK;
   });
}


void
AnvaraVM_OnPowerOpDone(AnvaraVMRecord *vm, AnvaraAsyncOp *op, const uint8 *reply, Bool *close)
{
   AnvaraHandleRecord *rec = vm->record;
   AnvaraHandleLock(rec);
   *close = FALSE;
   uint32 options = (uint32)op->words[WORD_OPTIONS];
   bool keep = (options & ANVARA_POWEROP_KEEP_STATE) != 0;
   // A reply with an error changes no state here; the pending bit is cleared when the operation
   // finishes.
   if (AnvaraMsg_Get32(reply, ANVARA_MSG_OFF_ERROR) == 0) {
      switch (op->opcode) {
      case ANVARA_OP_POWER_OFF:
         vm->state &= ~(uint32)ANVARA_VMSTATE_OFF_PENDING;
         if (!keep) {
            vm->state &= ~(uint32)(ANVARA_VMSTATE_OFF_PENDING | ANVARA_VMSTATE_ON |
                                   ANVARA_VMSTATE_TOOLS | ANVARA_VMSTATE_QUESTION);
            vm->state |= ANVARA_VMSTATE_OFF;
         }
         break;
      case ANVARA_OP_SUSPEND:
         vm->state &= ~(uint32)ANVARA_VMSTATE_SUSPEND_PENDING;
         if (!keep) {
            vm->state &= ~(uint32)(ANVARA_VMSTATE_ON | ANVARA_VMSTATE_SUSPEND_PENDING |
                                   ANVARA_VMSTATE_TOOLS | ANVARA_VMSTATE_QUESTION);
            vm->state |= ANVARA_VMSTATE_SUSPENDED;
         }
         break;
      case ANVARA_OP_RESET:
         vm->state &= ~(uint32)ANVARA_VMSTATE_RESET_PENDING;
         break;
      case ANVARA_OP_POWER_ON:
         /* On and off at once would make the next power-off a no-op. */
         vm->state &= ~(uint32)(ANVARA_VMSTATE_ON_PENDING | ANVARA_VMSTATE_OFF |
                                ANVARA_VMSTATE_SUSPENDED);
         vm->state |= ANVARA_VMSTATE_ON;
         break;
      }
      // Asks the caller to close after a power-off or suspend that was not soft, when bit 0 of the
      // reply word is clear. A hard power-off answered with 0 gives TRUE; a reply word of 1, or a
      // soft option, gives FALSE.
      if ((op->opcode == ANVARA_OP_POWER_OFF || op->opcode == ANVARA_OP_SUSPEND) &&
          (options & (ANVARA_POWEROP_SOFT | ANVARA_POWEROP_SOFT_ONLY)) == 0 &&
          (AnvaraMsg_Get32(reply, ANVARA_MSG_OFF_REPLY_WORD) & 1) == 0) {
         *close = TRUE;
      }
   }
   AnvaraHandleUnlock(rec);
}


void
AnvaraVMPowerOpFinish(AnvaraError error, AnvaraAsyncOp *op, AnvaraHandle callback)
{
   AnvaraHandleRecord *rec = RecordOf(op);
   AnvaraVMRecord *vm = rec != nullptr ? AnvaraVMOf(rec) : nullptr;
   if (vm != nullptr && vm == op->vm) {
      AnvaraHandleLock(rec);
      // The range test also keeps the index into pendingBits within its four entries.
      if (op->opcode >= ANVARA_OP_POWER_OFF && op->opcode <= ANVARA_OP_SUSPEND) {
         vm->state &= ~pendingBits[op->opcode];
         /* A power-on may have waited for this one. */
         AnvaraVMResumePowerOn(vm);
      } else if (op->opcode == ANVARA_OP_POWER_ON && error != ANVARA_OK) {
         /* Timed out or cancelled: nothing is pending any more. */
         vm->state &= ~(uint32)ANVARA_VMSTATE_ON_PENDING;
         AnvaraVMCheckHeldMessages(vm, FALSE);
      }
      AnvaraHandleUnlock(rec);
   }
   // The callback gets its result even when the VM object has gone and the state changes above
   // were skipped.
   AnvaraCallback_AddResult(callback, op->vmHandle, error);
   const char *text = op->strings[STRING_ERROR_TEXT];
   if (error != ANVARA_OK && text != nullptr) {
      AnvaraCallback_SetResultString(callback, ANVARA_PROP_RESULT_ERROR_TEXT, text);
   }
   // Signalled last, since whoever waits on the callback may read the result and its text at once.
   AnvaraCallback_SignalOne(callback);
}


/*
 * AnvaraVMOnExecState --
 *    The execution state and the guest tools, as the database has them.
 */
void
AnvaraVMOnExecState(AnvaraVMRecord *vm, VmdbUpdate *changes)
{
   bool recognised = false;
   std::string published;
   for (VmdbUpdate *c = changes; c != nullptr; c = c->next) {
      if (c->path == nullptr || c->action != VMDB_ACTION_SET) {
         continue;
      }
      if (EndsWithNoCase(c->path, "vmx/execState/val/")) {
         // These are prefix matches, and an unknown word gives 0, so such a change leaves the
         // state and the running operations alone.
         uint32 bit = StartsWithNoCase(c->value, "poweredOn")    ? ANVARA_VMSTATE_ON
                      : StartsWithNoCase(c->value, "poweredOff") ? ANVARA_VMSTATE_OFF
                      : StartsWithNoCase(c->value, "suspended")  ? ANVARA_VMSTATE_SUSPENDED
                                                                 : 0;
         if (bit == 0) {
            continue;
         }
         recognised = true;
         published = c->value;
         // Noted before the next statement rewrites the state, because the test further down needs
         // the value from before.
         const bool starting = (vm->state & ANVARA_VMSTATE_ON_PENDING) != 0;
         // Of the low eight bits the mask leaves just 0x40, and everything from 0x100 up stays:
         // 0x1FF becomes 0x140 before the new bit is added. The question bit, 0x100, thus outlives
         // a state change.
         vm->state = (vm->state & ~(uint32)0xBF) | bit;
         if (bit == ANVARA_VMSTATE_ON && vm->channel == nullptr) {
            AnvaraVMStartConnect(vm, FALSE);
         } else if (bit != ANVARA_VMSTATE_ON && !starting) {
            /* Gone before its channel came: held messages fail. A start
             * under way may first publish the state it starts from. */
            AnvaraVMCheckHeldMessages(vm, TRUE);
         }
      } else if (EndsWithNoCase(c->path, "vmx/guestTools/runningStatus/")) {
         // Values other than these two, or none, leave the tools bit as it was.
         if (c->value != nullptr && strcmp(c->value, "running") == 0) {
            vm->state |= ANVARA_VMSTATE_TOOLS;
         } else if (c->value != nullptr && strcmp(c->value, "notRunning") == 0) {
            vm->state &= ~(uint32)ANVARA_VMSTATE_TOOLS;
         }
      }
   }
   // Done after the whole list has been read, so waiting operations are judged by the last state
   // in it and the event is fired once per list.
   if (recognised) {
      for (int32 opcode : { ANVARA_OP_POWER_OFF, ANVARA_OP_SUSPEND }) {
         AnvaraAsyncOp *op = AnvaraAsyncOps_FindRunning(vm, opcode, nullptr);
         if (op != nullptr && op->words[WORD_WAIT] == WAIT_HOST) {
            EndByHostState(op, published.c_str());
         }
      }
      AnvaraHandleFireEvent(vm->record, ANVARA_EVENT_VM_STATE, 0);
   }
}


Bool
AnvaraVMHostSaysPoweredOn(AnvaraVMRecord *vm)
{
   // Asks the database and not the state bits, so it holds for a process whose channel is missing.
   return StartsWithNoCase(HostExecState(vm->record).c_str(), "poweredOn");
}


void
AnvaraVMPowerOpsOnChannelGone(AnvaraVMRecord *vm)
{
   std::string host = HostExecState(vm->record);
   // Without a published state nothing can be decided, and the operations are left as they are.
   if (host.empty()) {
      return;
   }
   bool hostOn = StartsWithNoCase(host.c_str(), "poweredOn");
   for (int32 opcode : { ANVARA_OP_POWER_OFF, ANVARA_OP_SUSPEND }) {
      AnvaraAsyncOp *op = AnvaraAsyncOps_FindRunning(vm, opcode, nullptr);
      // Skips an operation that is already waiting for something, and one whose command host
      // services already have; giving that one again would repeat it.
      if (op == nullptr || op->words[WORD_WAIT] != WAIT_NONE || op->cmdCtx != nullptr) {
         continue;
      }
      op->flags |= ANVARA_OPFLAG_NOT_ABORTABLE;
      /* A process that sends its pid is no dying one. */
      if (hostOn && vm->configPath != nullptr &&
          AnvaraVMDiscovery_IsRunningWithPid(vm->configPath)) {
         /* Only the channel went: the process still has to do it. */
         AnvaraError err = PowerOpViaHost(vm->record, op);
         if (err != ANVARA_OK) {
            op->flags &= ~(uint32)ANVARA_OPFLAG_NOT_ABORTABLE;
            AnvaraAsyncOp_Finish(err, op);
         }
      } else if (!EndByHostState(op, host.c_str())) {
         op->words[WORD_WAIT] = WAIT_HOST;
      }
   }
}


void
AnvaraVMResumePowerOn(AnvaraVMRecord *vm)
{
   AnvaraAsyncOp *op = AnvaraAsyncOps_FindRunning(vm, ANVARA_OP_POWER_ON, nullptr);
   // Other callers come here on any finished power operation, so a power-on that is not waiting
   // for the channel has to be left alone.
   if (op == nullptr || op->words[WORD_WAIT] != WAIT_CHANNEL) {
      return;
   }
   if (vm->channel == nullptr) {
      // The wait is cleared before the restart, because PowerOnOp may set it again.
      op->words[WORD_WAIT] = WAIT_NONE;
      op->flags &= ~(uint32)ANVARA_OPFLAG_NOT_ABORTABLE;
      PowerOnOp(op);
   } else if (Running(vm)) {
      /* The power-off it waited for did not happen. */
      op->words[WORD_WAIT] = WAIT_NONE;
      op->flags &= ~(uint32)ANVARA_OPFLAG_NOT_ABORTABLE;
      vm->state &= ~(uint32)ANVARA_VMSTATE_ON_PENDING;
      AnvaraAsyncOp_Finish(ANVARA_OK, op);
   }
}
