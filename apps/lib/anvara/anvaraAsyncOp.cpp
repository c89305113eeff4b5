/* anvaraAsyncOp.cpp --
 *    Asynchronous operations: one process-wide FIFO queue and a running
 *    list, a dispatcher on the poll loop woken by the work event, finish
 *    and abort rules, the workers that run the poll loop, and the wait
 *    function of the API's database contexts.
 */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <initializer_list>

#include "anvaraAsyncOp.h"
#include "anvaraCallback.h"
#include "anvaraCallbackInt.h"
#include "anvaraError.h"
#include "anvaraVMInt.h"
#include "asyncsocket.h"
#include "commonState.h"
#include "hostinfo.h"
#include "pollGtk.h"
#include "vm_assert.h"
#include "vmdb.h"
#include "vmdbCnx.h"
#include "vmdbUpdate.h"

namespace {

/* Poll flags of the dispatcher's registration: periodic, read. */
const PollFlags DISPATCH_FLAGS = 7;
/* The time-out check: a periodic timer; its decision: one turn later. */
const PollFlags TIMEOUT_FLAGS = 1;
const PollFlags LATE_FLAGS = 0;
const int32 WORKER_PASS_US = 1000000;
const int32 WAIT_PASS_US = 100000;

struct AsyncState {
   pthread_mutex_t queueLock;
   pthread_mutex_t pollLock;
   AnvaraAsyncOp *queueHead;
   AnvaraAsyncOp *queueTail;
   AnvaraAsyncOp *running;
   AnvaraEvent workEvent;
   AnvaraEvent idleEvent;
   bool initialised;
   bool hosted;
   bool exiting;
   bool registered;
   bool timerRegistered;
   bool lateCheckQueued;
   int32 numWorkers;
   AnvaraThread **workers;
   uint32 nextSerial;
};

/* The locks exist for the whole process, so the lists work before
 * initialisation too (operations then run at once). */
AsyncState state = {
   PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP,
   nullptr, nullptr, nullptr, { 0, 0, -1, -1 }, { 0, 0, -1, -1 },
   false, false, false, false, false, false, 0, nullptr, 0,
};

/* 0 until first read: the default comes from the environment. */
uint32 vmTimeoutMs = 0;

uint32
VmTimeoutMs()
{
   uint32 ms = __atomic_load_n(&vmTimeoutMs, __ATOMIC_RELAXED);
   if (ms == 0) {
      ms = Vmdb_AnswerBoundMs();
      __atomic_store_n(&vmTimeoutMs, ms, __ATOMIC_RELAXED);
   }
   return ms;
}

/* Set while this thread runs the dispatcher: work queued from a start
 * function waits for the loop instead of nesting. */
thread_local bool dispatching = false;


void
QueueLock()
{
   VERIFY(pthread_mutex_lock(&state.queueLock) == 0);
}


void
QueueUnlock()
{
   pthread_mutex_unlock(&state.queueLock);
}


bool
Initialised()
{
   return __atomic_load_n(&state.initialised, __ATOMIC_ACQUIRE);
}


/* Under the queue lock: removes op from list; TRUE when it was there. */
bool
UnlinkFrom(AnvaraAsyncOp **head, AnvaraAsyncOp **tail, AnvaraAsyncOp *op)
{
   AnvaraAsyncOp *prev = nullptr;
   for (AnvaraAsyncOp **link = head; *link != nullptr; link = &(*link)->next) {
      if (*link == op) {
         *link = op->next;
         if (tail != nullptr && *tail == op) {
            *tail = prev;
         }
         op->next = nullptr;
         return true;
      }
      prev = *link;
   }
   return false;
}


/* Under the queue lock: unlinks op; sets the idle event when both lists
 * went empty. */
void
Unlink(AnvaraAsyncOp *op)
{
   bool found = UnlinkFrom(&state.running, nullptr, op) ||
                UnlinkFrom(&state.queueHead, &state.queueTail, op);
   if (found && state.running == nullptr && state.queueHead == nullptr &&
       state.idleEvent.initialised) {
      AnvaraEvent_Signal(&state.idleEvent);
   }
}


/* The VM's handle record, found while the operation holds its reference. */
AnvaraHandleRecord *
VmRecordOf(const AnvaraAsyncOp *op)
{
   return op->vmHandle != 0
             ? AnvaraHandleLookup(op->vmHandle, ANVARA_HANDLETYPE_DELETED, nullptr)
             : nullptr;
}


void
FreeOp(AnvaraAsyncOp *op)
{
   if (op->cmdCtx != nullptr) {
      if (op->cmdPath != nullptr && Vmdb_SetCurrentPath(op->cmdCtx, op->cmdPath) >= 0) {
         Vmdb_UnregisterCallback(op->cmdCtx, "status",
                                 reinterpret_cast<VmdbCbFunction>(op));
      }
      if (op->cmdPath != nullptr) {
         if (op->cmdKind == ANVARA_CMDKIND_CLEAR) {
            Vmdb_LocalArrayUnset(op->cmdCtx, op->cmdPath, TRUE);
         } else {
            Vmdb_Unset(op->cmdCtx, op->cmdPath);
         }
      }
      Vmdb_FreeCtx(op->cmdCtx);
   }
   AnvaraHandle_Release(op->callback);
   AnvaraHandle_Release(op->vmHandle);
   AnvaraHandle_Release(op->extraHandle);
   AnvaraHandle_Release(op->argHandle);
   free(op->cmdPath);
   for (char *s : op->strings) {
      free(s);
   }
   if (op->pendingMessage != nullptr) {
      /* A request's texts may be a guest's credentials. */
      explicit_bzero(op->pendingMessage, AnvaraVMRequestLength(op->pendingMessage));
      free(op->pendingMessage);
   }
   free(op);
}


/* Finishes op; with report FALSE the finish function is never called. */
void
End(AnvaraError error, AnvaraAsyncOp *op, bool report)
{
   QueueLock();
   Unlink(op);
   QueueUnlock();

   AnvaraHandleRecord *vmRec = nullptr;
   if (op->opcode != ANVARA_OP_POWER_OFF && op->opcode != ANVARA_OP_SUSPEND) {
      vmRec = VmRecordOf(op);
   }
   if (vmRec != nullptr) {
      AnvaraHandleLock(vmRec);
   }
   if (report) {
      if ((op->flags & ANVARA_OPFLAG_RUNNING) != 0) {
         if (op->finish != nullptr) {
            op->finish(error, op, op->callback);
         }
      } else if (op->callback != 0) {
         /* Never started, so its finish function cannot run; the caller
          * still learns the outcome instead of waiting for ever. */
         AnvaraCallbackSignalAborted(op->callback, op->vmHandle, error);
      }
   }
   FreeOp(op);
   if (vmRec != nullptr) {
      AnvaraHandleUnlock(vmRec);
   }
}


/* Under the queue lock: moves the head of the queue to the running list
 * and returns it, or null. */
AnvaraAsyncOp *
TakeHead()
{
   AnvaraAsyncOp *op = state.queueHead;
   if (op == nullptr) {
      return nullptr;
   }
   state.queueHead = op->next;
   if (state.queueHead == nullptr) {
      state.queueTail = nullptr;
   }
   op->flags |= ANVARA_OPFLAG_RUNNING;
   op->next = state.running;
   state.running = op;
   struct timeval now;
   gettimeofday(&now, nullptr);
   op->startSec = now.tv_sec;
   op->startUsec = (int32)now.tv_usec;
   return op;
}


/* Outside the queue lock: runs a taken operation's start function. */
void
StartOp(AnvaraAsyncOp *op)
{
   /* op may be gone once its start function returns. */
   AnvaraHandleRecord *vmRec = VmRecordOf(op);
   if (vmRec != nullptr) {
      AnvaraHandleLock(vmRec);
   }
   if (op->start != nullptr) {
      op->start(op);
   } else {
      AnvaraAsyncOp_Finish(ANVARA_FAIL, op);
   }
   if (vmRec != nullptr) {
      AnvaraHandleUnlock(vmRec);
   }
}


void
Dispatch(void *)
{
   bool outer = !dispatching;
   dispatching = true;
   for (;;) {
      QueueLock();
      /* Once shutdown began nothing new starts; shutdown fails it. */
      if (__atomic_load_n(&state.exiting, __ATOMIC_ACQUIRE)) {
         QueueUnlock();
         break;
      }
      AnvaraAsyncOp *op = TakeHead();
      if (op == nullptr) {
         if (state.workEvent.initialised) {
            AnvaraEvent_Clear(&state.workEvent);
         }
         QueueUnlock();
         break;
      }
      QueueUnlock();
      StartOp(op);
   }
   dispatching = !outer;
}


/* One pass of the poll loop under the poll lock, at most limitUs. */
void
PollPass(int32 limitUs)
{
   if (CommonState_GetSlot(COMMONSTATE_POLL) == nullptr) {
      usleep((useconds_t)limitUs);
      return;
   }
   VERIFY(pthread_mutex_lock(&state.pollLock) == 0);
   Poll_LoopPass(POLL_CS_VMAPI, limitUs);
   pthread_mutex_unlock(&state.pollLock);
}


void
Worker(AnvaraThread *thread)
{
   while (!AnvaraThread_StopRequested(thread)) {
      PollPass(WORKER_PASS_US);
   }
   AnvaraEvent_Signal(&state.workEvent);
}


/* Aborts the first matching operation (running list, then queue) and
 * returns TRUE, or FALSE when none matches. rule gives the error. */
template <typename Match, typename Rule>
bool
AbortOne(Match match, Rule rule)
{
   QueueLock();
   AnvaraAsyncOp *found = nullptr;
   for (AnvaraAsyncOp *list : { state.running, state.queueHead }) {
      for (AnvaraAsyncOp *op = list; op != nullptr && found == nullptr; op = op->next) {
         if ((op->flags & ANVARA_OPFLAG_NOT_ABORTABLE) == 0 && match(op)) {
            found = op;
         }
      }
   }
   QueueUnlock();
   if (found == nullptr) {
      return false;
   }
   End(rule(found), found, true);
   return true;
}


/* A running power-off counts as done when its VM goes; a suspend does
 * not, since nothing recorded the suspended state. */
AnvaraError
VmGoneError(const AnvaraAsyncOp *op)
{
   return op->opcode == ANVARA_OP_POWER_OFF && (op->flags & ANVARA_OPFLAG_RUNNING) != 0
             ? (AnvaraError)ANVARA_OK
             : (AnvaraError)ANVARA_VM_NOT_RUNNING;
}


/* Ends the running operations marked over the time-out that are still
 * running. */
void
EndLate(void *)
{
   QueueLock();
   state.lateCheckQueued = false;
   QueueUnlock();
   for (;;) {
      QueueLock();
      AnvaraAsyncOp *late = nullptr;
      for (AnvaraAsyncOp *op = state.running; op != nullptr && late == nullptr; op = op->next) {
         if ((op->flags & ANVARA_OPFLAG_TIMEOUT_DUE) != 0) {
            late = op;
         }
      }
      QueueUnlock();
      if (late == nullptr) {
         return;
      }
      /* A power operation's result says why it ended. */
      if (late->opcode >= ANVARA_OP_POWER_ON && late->opcode <= ANVARA_OP_SUSPEND &&
          late->strings[0] == nullptr) {
         late->strings[0] = strdup(Vmdb_GetErrorText(VMDB_E_TIMEOUT));
      }
      End(AnvaraErrorFromVmdb(VMDB_E_TIMEOUT), late, true);
   }
}


/* Marks the running operations that waited on a VM process for longer
 * than the time-out. The answer may lie unread in the link when the
 * loop was busy for longer than that and this timer runs first: they
 * are late only if the next turn, which reads what the link holds,
 * leaves them running. */
void
CheckTimeouts(void *)
{
   struct timeval now;
   gettimeofday(&now, nullptr);
   int64 nowUs = (int64)now.tv_sec * 1000000 + now.tv_usec;
   int64 limitUs = (int64)VmTimeoutMs() * 1000;
   bool queue = false;
   QueueLock();
   for (AnvaraAsyncOp *op = state.running; op != nullptr; op = op->next) {
      int64 startUs = op->startSec * 1000000 + op->startUsec;
      if ((op->flags & (ANVARA_OPFLAG_WAITS_ON_VM | ANVARA_OPFLAG_TIMEOUT_DUE)) ==
             ANVARA_OPFLAG_WAITS_ON_VM &&
          nowUs - startUs >= limitUs) {
         op->flags |= ANVARA_OPFLAG_TIMEOUT_DUE;
         queue = true;
      }
   }
   queue = queue && !state.lateCheckQueued;
   if (queue) {
      state.lateCheckQueued = true;
   }
   QueueUnlock();
   if (queue) {
      Poll_AddCallback(POLL_CS_VMAPI, LATE_FLAGS, EndLate, nullptr, POLL_MAIN_LOOP, 0);
   }
}


/* A tenth of the time-out, between 10 ms and 1 s. */
int32
TimeoutPeriodUs()
{
   uint64 us = (uint64)VmTimeoutMs() * 100;
   return (int32)(us < 10000 ? 10000 : us > 1000000 ? 1000000 : us);
}


void
ArmTimeoutCheck()
{
   if (state.timerRegistered) {
      Poll_RemoveCallback(POLL_CS_VMAPI, TIMEOUT_FLAGS, CheckTimeouts, nullptr);
      state.timerRegistered = false;
   }
   if (Initialised() && CommonState_GetSlot(COMMONSTATE_POLL) != nullptr) {
      Poll_AddCallback(POLL_CS_VMAPI, TIMEOUT_FLAGS, CheckTimeouts, nullptr, POLL_REALTIME,
                       TimeoutPeriodUs());
      state.timerRegistered = true;
   }
}


void
StartDeferred(AnvaraAsyncOp *op)
{
   AnvaraDeferredFn fn = reinterpret_cast<AnvaraDeferredFn>(op->words[0]);
   fn(op->extraHandle, op->argHandle, op->words[1]);
   AnvaraAsyncOp_Finish(ANVARA_OK, op);
}

} // namespace


AnvaraError
AnvaraAsyncOps_Init(int32 numWorkers, Bool hosted)
{
   if (Initialised()) {
      return ANVARA_OK;
   }
   if (!AnvaraEvent_Init(&state.workEvent)) {
      return ANVARA_OUT_OF_MEMORY;
   }
   if (!AnvaraEvent_Init(&state.idleEvent)) {
      AnvaraEvent_Destroy(&state.workEvent);
      return ANVARA_OUT_OF_MEMORY;
   }
   QueueLock();
   state.queueHead = state.queueTail = state.running = nullptr;
   state.numWorkers = numWorkers < 1 ? 1 : numWorkers;
   __atomic_store_n(&state.hosted, hosted != FALSE, __ATOMIC_RELEASE);
   state.registered = false;
   state.workers = nullptr;
   __atomic_store_n(&state.initialised, true, __ATOMIC_RELEASE);
   QueueUnlock();
   ArmTimeoutCheck();
   if (hosted) {
      return ANVARA_OK;
   }

   if (CommonState_GetSlot(COMMONSTATE_POLL) == nullptr) {
      AnvaraAsyncOps_Exit();
      return ANVARA_OUT_OF_MEMORY;
   }
   Poll_AddCallback(POLL_CS_VMAPI, DISPATCH_FLAGS, Dispatch, nullptr, POLL_DEVICE,
                    AnvaraEvent_GetFd(&state.workEvent));
   state.registered = true;
   state.workers = static_cast<AnvaraThread **>(calloc(state.numWorkers,
                                                       sizeof *state.workers));
   if (state.workers == nullptr) {
      PANIC_MEM_FAILURE();
   }
   for (int32 i = 0; i < state.numWorkers; i++) {
      state.workers[i] = AnvaraThread_Create(Worker, nullptr);
      if (state.workers[i] == nullptr) {
         AnvaraAsyncOps_Exit();
         return ANVARA_OUT_OF_MEMORY;
      }
   }
   return ANVARA_OK;
}


void
AnvaraAsyncOps_Exit(void)
{
   if (!Initialised()) {
      return;
   }
   __atomic_store_n(&state.exiting, true, __ATOMIC_RELEASE);
   if (state.workers != nullptr) {
      for (int32 i = 0; i < state.numWorkers; i++) {
         if (state.workers[i] != nullptr) {
            /* Wake the pass it may be in; it ends at its stop request. */
            __atomic_store_n(&state.workers[i]->stopRequest, 1, __ATOMIC_RELEASE);
            AnvaraEvent_Signal(&state.workEvent);
            AnvaraThread_Join(state.workers[i]);
         }
      }
      free(state.workers);
      state.workers = nullptr;
   }
   if (state.registered) {
      Poll_RemoveCallback(POLL_CS_VMAPI, DISPATCH_FLAGS, Dispatch, nullptr);
      state.registered = false;
   }
   if (state.timerRegistered) {
      Poll_RemoveCallback(POLL_CS_VMAPI, TIMEOUT_FLAGS, CheckTimeouts, nullptr);
      state.timerRegistered = false;
   }
   if (state.lateCheckQueued) {
      Poll_RemoveCallback(POLL_CS_VMAPI, LATE_FLAGS, EndLate, nullptr);
      state.lateCheckQueued = false;
   }

   /* From here on completions and events run on this thread. Deferred
    * work still runs, so that completions are delivered and deferred
    * destructions happen; every other operation fails. */
   QueueLock();
   while (state.queueHead != nullptr || state.running != nullptr) {
      if (state.queueHead != nullptr) {
         if (state.queueHead->opcode == ANVARA_OP_DEFERRED) {
            StartOp(TakeHead());
         } else {
            End(ANVARA_FAIL, state.queueHead, true);
         }
      } else {
         End(ANVARA_FAIL, state.running, true);
      }
   }
   __atomic_store_n(&state.initialised, false, __ATOMIC_RELEASE);
   __atomic_store_n(&state.hosted, false, __ATOMIC_RELEASE);
   __atomic_store_n(&state.exiting, false, __ATOMIC_RELEASE);
   AnvaraEvent_Destroy(&state.workEvent);
   AnvaraEvent_Destroy(&state.idleEvent);
   state.queueHead = state.queueTail = state.running = nullptr;
   QueueUnlock();
}


Bool
AnvaraAsyncOps_IsInitialised(void)
{
   return Initialised();
}


Bool
AnvaraAsyncOps_RunsInline(void)
{
   return !Initialised() || __atomic_load_n(&state.hosted, __ATOMIC_ACQUIRE) ||
          __atomic_load_n(&state.exiting, __ATOMIC_ACQUIRE);
}


AnvaraAsyncOp *
AnvaraAsyncOp_Alloc(int32 opcode, AnvaraAsyncStartFn start, AnvaraAsyncFinishFn finish,
                    AnvaraHandleRecord *vm, AnvaraHandle callback)
{
   AnvaraAsyncOp *op = static_cast<AnvaraAsyncOp *>(calloc(1, sizeof *op));
   if (op == nullptr) {
      PANIC_MEM_FAILURE();
   }
   op->opcode = opcode;
   op->start = start;
   op->finish = finish;
   if (vm != nullptr) {
      op->vmHandle = vm->handle;
      op->vm = vm->object;
      AnvaraHandle_AddRef(vm->handle);
   }
   if (callback != 0) {
      op->callback = callback;
      AnvaraHandle_AddRef(callback);
   }
   if (opcode >= ANVARA_OP_POWER_ON && opcode <= ANVARA_OP_SUSPEND) {
      op->flags |= ANVARA_OPFLAG_WAITS_ON_VM;
   }
   uint32 serial;
   do {
      serial = __atomic_add_fetch(&state.nextSerial, 1, __ATOMIC_RELAXED);
   } while (serial == 0);
   op->serial = serial;
   return op;
}


void
AnvaraAsyncOp_Queue(AnvaraAsyncOp *op)
{
   if (op->callback != 0) {
      AnvaraCallback_ResetIfComplete(op->callback);
   }
   QueueLock();
   op->next = nullptr;
   if (state.queueTail != nullptr) {
      state.queueTail->next = op;
   } else {
      state.queueHead = op;
   }
   state.queueTail = op;
   bool inlineRun = AnvaraAsyncOps_RunsInline();
   if (!inlineRun) {
      AnvaraEvent_Signal(&state.workEvent);
   }
   QueueUnlock();
   /* During shutdown the shutdown loop takes what is queued. */
   if (inlineRun && !dispatching && !__atomic_load_n(&state.exiting, __ATOMIC_ACQUIRE)) {
      Dispatch(nullptr);
   }
}


void
AnvaraAsyncOp_Finish(AnvaraError error, AnvaraAsyncOp *op)
{
   if (op != nullptr) {
      End(error, op, true);
   }
}


void
AnvaraAsyncOp_Discard(AnvaraAsyncOp *op)
{
   if (op != nullptr) {
      End(ANVARA_OK, op, false);
   }
}


void
AnvaraAsyncOp_SignalCallback(AnvaraError error, AnvaraAsyncOp *op, AnvaraHandle callback)
{
   AnvaraCallback_Signal(callback, op->vmHandle, error);
}


AnvaraAsyncOp *
AnvaraAsyncOps_FindRunning(void *vm, int32 opcode, const char *cmdPath)
{
   AnvaraAsyncOp *found = nullptr;
   QueueLock();
   for (AnvaraAsyncOp *op = state.running; op != nullptr && found == nullptr; op = op->next) {
      if (op->vm != vm || (opcode != -1 && op->opcode != opcode)) {
         continue;
      }
      if (cmdPath == nullptr ||
          (op->cmdPath != nullptr && strcasecmp(op->cmdPath, cmdPath) == 0)) {
         found = op;
      }
   }
   QueueUnlock();
   return found;
}


AnvaraAsyncOp *
AnvaraAsyncOps_FindRunningMarked(void *vm, int32 opcode, int word, uintptr_t value)
{
   AnvaraAsyncOp *found = nullptr;
   if (word < 0 || word >= ANVARA_OP_WORDS) {
      return nullptr;
   }
   QueueLock();
   for (AnvaraAsyncOp *op = state.running; op != nullptr && found == nullptr; op = op->next) {
      if (op->vm == vm && op->opcode == opcode && op->words[word] == value) {
         found = op;
      }
   }
   QueueUnlock();
   return found;
}


AnvaraAsyncOp *
AnvaraAsyncOps_FindSerial(uint32 serial)
{
   AnvaraAsyncOp *found = nullptr;
   QueueLock();
   for (AnvaraAsyncOp *op = state.running; op != nullptr && serial != 0; op = op->next) {
      if (op->serial == serial) {
         found = op;
         break;
      }
   }
   QueueUnlock();
   return found;
}


Bool
AnvaraAsyncOps_IsRunning(const AnvaraAsyncOp *op)
{
   bool found = false;
   QueueLock();
   for (AnvaraAsyncOp *r = state.running; r != nullptr && !found; r = r->next) {
      found = r == op;
   }
   QueueUnlock();
   return found;
}


void
AnvaraAsyncOps_WaitIdle(void)
{
   for (;;) {
      QueueLock();
      bool idle = state.running == nullptr && state.queueHead == nullptr;
      bool canWait = state.idleEvent.initialised;
      if (idle && canWait) {
         /* Leave it set for any other waiter. */
         AnvaraEvent_Signal(&state.idleEvent);
      }
      QueueUnlock();
      if (idle || !canWait) {
         return;
      }
      AnvaraEvent_Wait(&state.idleEvent);
   }
}


void
AnvaraAsyncOps_AbortForHandle(AnvaraHandle vmHandle, const AnvaraAsyncOp *except)
{
   while (AbortOne([&](const AnvaraAsyncOp *op) { return op != except && op->vmHandle == vmHandle; },
                   [](const AnvaraAsyncOp *) { return (AnvaraError)ANVARA_VM_NOT_RUNNING; })) {
   }
}


void
AnvaraAsyncOps_AbortForVM(void *vm)
{
   while (AbortOne([&](const AnvaraAsyncOp *op) { return vm != nullptr && op->vm == vm; },
                   VmGoneError)) {
   }
}


void
AnvaraAsyncOps_AbortForConnection(AsyncSocket *sock)
{
   /* Only VM requests carry a pending message, so op->vm is a VM record. */
   while (AbortOne([&](const AnvaraAsyncOp *op) {
                      return sock != nullptr && op->vm != nullptr &&
                             op->pendingMessage != nullptr &&
                             AnvaraVMUsesSocket(op->vm, sock);
                   },
                   VmGoneError)) {
   }
}


void
AnvaraAsyncOpOnVmdbStatus(void *cbCtx, void (*fn)(void), VmdbUpdate *changes)
{
   VmdbCtx *ctx = static_cast<VmdbCtx *>(cbCtx);
   AnvaraAsyncOp *op = reinterpret_cast<AnvaraAsyncOp *>(fn);
   for (VmdbUpdate *c = changes; c != nullptr; c = c->next) {
      if (c->action != VMDB_ACTION_SET || c->path == nullptr) {
         continue;
      }
      char status[256];
      if (Vmdb_SetCurrentPath(ctx, c->path) < 0 || Vmdb_SetCurrentPath(ctx, "..") < 0 ||
          Vmdb_Get(ctx, "status", status, sizeof status) < 0) {
         continue;
      }
      if (strcasecmp(status, "done") == 0) {
         AnvaraAsyncOp_Finish(ANVARA_OK, op);
         return;
      }
      if (strcasecmp(status, "error") == 0) {
         AnvaraAsyncOp_Finish(ANVARA_FAIL, op);
         return;
      }
   }
}


void
AnvaraAsyncOpOnVMExit(void *, int, AsyncSocket *asock, void *clientData)
{
   if (AsyncSocket_GetError(asock) != 0) {
      AnvaraAsyncOp_Finish(ANVARA_ERROR_CANNOT_CONNECT_TO_VM,
                           static_cast<AnvaraAsyncOp *>(clientData));
   }
}


void
AnvaraVmdbWait(int32 *remaining)
{
   uint64 start = Hostinfo_GetMonotonicTimeUS();
   PollPass(WAIT_PASS_US);
   if (remaining == nullptr || *remaining == -1) {
      return;
   }
   uint64 spentMs = (Hostinfo_GetMonotonicTimeUS() - start) / 1000;
   *remaining = spentMs >= (uint64)*remaining ? 0 : *remaining - (int32)spentMs;
}


void
AnvaraAsyncOps_SetVMTimeout(uint32 ms)
{
   __atomic_store_n(&vmTimeoutMs, ms != 0 ? ms : Vmdb_AnswerBoundMs(), __ATOMIC_RELAXED);
   /* The check's period follows the time-out. */
   if (state.timerRegistered) {
      ArmTimeoutCheck();
   }
}


uint32
AnvaraAsyncOps_GetVMTimeout(void)
{
   return VmTimeoutMs();
}


void
AnvaraAsyncOp_WaitsOnVM(AnvaraAsyncOp *op)
{
   op->flags |= ANVARA_OPFLAG_WAITS_ON_VM;
}


void
AnvaraAsyncOps_CancelVMWaits(AnvaraError error)
{
   for (;;) {
      QueueLock();
      AnvaraAsyncOp *found = nullptr;
      for (AnvaraAsyncOp *list : { state.running, state.queueHead }) {
         for (AnvaraAsyncOp *op = list; op != nullptr && found == nullptr; op = op->next) {
            if ((op->flags & ANVARA_OPFLAG_WAITS_ON_VM) != 0) {
               found = op;
            }
         }
      }
      QueueUnlock();
      if (found == nullptr) {
         return;
      }
      End(error, found, true);
   }
}


void
AnvaraAsyncOps_Defer(AnvaraDeferredFn fn, AnvaraHandle handle, AnvaraHandle argument,
                     uintptr_t data)
{
   AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(ANVARA_OP_DEFERRED, StartDeferred, nullptr,
                                           nullptr, 0);
   op->words[0] = reinterpret_cast<uintptr_t>(fn);
   op->words[1] = data;
   op->extraHandle = handle;
   op->argHandle = argument;
   /* Deferred work must not wait behind a shutdown that already began. */
   op->flags |= ANVARA_OPFLAG_NOT_ABORTABLE;
   AnvaraAsyncOp_Queue(op);
}
