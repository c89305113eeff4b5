/* anvaraAsyncOp.h --
 *    Inside the API: asynchronous operations (one FIFO queue, a running
 *    list, a dispatcher woken through a pipe event), the worker threads
 *    that drive the poll loop, and the wake-up events themselves.
 */
#ifndef ANVARA_ASYNC_OP_H
#define ANVARA_ASYNC_OP_H

#include "anvaraHandleInt.h"
#include "vm_basic_types.h"

struct AnvaraAsyncOp;
struct AsyncSocket;
struct VmdbUpdate;

/* Opcodes with a meaning here; each operation's own code owns the rest. */
enum {
   ANVARA_OP_POWER_ON = 0,
   ANVARA_OP_POWER_OFF = 1,
   ANVARA_OP_RESET = 2,
   ANVARA_OP_SUSPEND = 3,
   ANVARA_OP_FIND_VMS = 20,
   ANVARA_OP_DEFERRED = 21,
   ANVARA_OP_SEND_MESSAGE = 30,
   ANVARA_OP_DELETE_VM = 31,
   ANVARA_OP_REMOTE_PROXY = 46,
};

/* Operation flags. */
enum {
   ANVARA_OPFLAG_RUNNING = 1,
   ANVARA_OPFLAG_NOT_ABORTABLE = 2,
   /* Waits on a VM process: bounded by the VM time-out, cancelled by
    * Anvara_Exit. */
   ANVARA_OPFLAG_WAITS_ON_VM = 4,
   /* Over the VM time-out; ends with it unless the next turn of the loop
    * brings its answer. */
   ANVARA_OPFLAG_TIMEOUT_DUE = 8,
};

/* How a watched command's element is removed when the operation goes. */
enum {
   ANVARA_CMDKIND_SET = 0,    /* unset the element */
   ANVARA_CMDKIND_CLEAR = 1,  /* remove the array element */
};

typedef void (*AnvaraAsyncStartFn)(AnvaraAsyncOp *op);
typedef void (*AnvaraAsyncFinishFn)(AnvaraError error, AnvaraAsyncOp *op,
                                    AnvaraHandle callback);

#define ANVARA_OP_WORDS 6
#define ANVARA_OP_STRINGS 2

struct AnvaraAsyncOp {
   int32 opcode;
   AnvaraAsyncStartFn start;
   AnvaraAsyncFinishFn finish;
   uint32 flags;
   VmdbCtx *cmdCtx;           /* owned; freed with the operation */
   char *cmdPath;             /* owned */
   int64 startSec;
   int32 startUsec;
   AnvaraHandle vmHandle;     /* a reference held */
   void *vm;                  /* the VM handle's object, or null */
   AnvaraHandle callback;     /* a reference held, or 0 */
   AnvaraHandle extraHandle;  /* a reference held, or 0 */
   AnvaraHandle argHandle;    /* of deferred work: a reference held, or 0 */
   void *pendingMessage;      /* owned (malloc) */
   uint8 cmdKind;
   uintptr_t words[ANVARA_OP_WORDS];    /* kind-specific arguments */
   char *strings[ANVARA_OP_STRINGS];    /* kind-specific, owned */
   uint32 serial;             /* process-unique, never 0 */
   AnvaraAsyncOp *next;
};

/* Wake-up event: a pipe, both ends non-blocking, holding at most one
 * byte while set. */
struct AnvaraEvent {
   uint8 initialised;
   int32 set;                 /* changed atomically */
   int readFd;
   int writeFd;
};

struct AnvaraThread;
typedef void (*AnvaraThreadFn)(AnvaraThread *thread);

struct AnvaraThread {
   uint32 id;                 /* entry in the thread table */
   AnvaraThreadFn fn;
   uint8 stopRequest;         /* read and written atomically */
   void *arg;
   void *moduleState;
};

#define ANVARA_WORKER_STACK_SIZE 0x80000


/*
 * Events.
 */

/* FALSE when the pipe cannot be made (nothing left open). */
Bool AnvaraEvent_Init(AnvaraEvent *event);
void AnvaraEvent_Destroy(AnvaraEvent *event);
void AnvaraEvent_Signal(AnvaraEvent *event);
/* TRUE when the event was set. */
Bool AnvaraEvent_Clear(AnvaraEvent *event);
int AnvaraEvent_GetFd(const AnvaraEvent *event);
/* Blocks until the event is set, and clears it. */
void AnvaraEvent_Wait(AnvaraEvent *event);


/*
 * Threads.
 */

/* A joinable thread with a 512 KiB stack that runs fn(record); null when
 * it cannot be started. */
AnvaraThread *AnvaraThread_Create(AnvaraThreadFn fn, void *arg);
/* Sets the stop request, joins and frees. */
void AnvaraThread_Join(AnvaraThread *thread);
Bool AnvaraThread_StopRequested(AnvaraThread *thread);


/*
 * Operations.
 */

/* Sets up the lists, the events and, unless hosted, the dispatcher's
 * poll registration and the workers (at least one). 0, or 2. The poll
 * interface must be set up first unless hosted. */
AnvaraError AnvaraAsyncOps_Init(int32 numWorkers, Bool hosted);
/* Stops the workers and finishes every queued, then every running
 * operation with 1. */
void AnvaraAsyncOps_Exit(void);
/* TRUE between Init and Exit. */
Bool AnvaraAsyncOps_IsInitialised(void);
/* TRUE when queued work, completions and events run at once on the
 * calling thread: hosted, or not initialised. */
Bool AnvaraAsyncOps_RunsInline(void);

/* A zero-filled operation with a reference on vm's handle (vm: the VM's
 * handle record, or null) and on callback (0: none). */
AnvaraAsyncOp *AnvaraAsyncOp_Alloc(int32 opcode, AnvaraAsyncStartFn start,
                                   AnvaraAsyncFinishFn finish,
                                   AnvaraHandleRecord *vm, AnvaraHandle callback);
/* Resets a completed callback, appends and wakes the dispatcher (or, run
 * inline, dispatches at once). */
void AnvaraAsyncOp_Queue(AnvaraAsyncOp *op);
/* Unlinks, reports through the finish function when the operation had
 * started, frees. One that never started has no finish call: its
 * callback hears (VM handle, error) in one result set instead, complete.
 * Discard drops an operation without a word. */
void AnvaraAsyncOp_Finish(AnvaraError error, AnvaraAsyncOp *op);
/* Unlinks and frees without the finish function. */
void AnvaraAsyncOp_Discard(AnvaraAsyncOp *op);
/* Finish function: signals the callback with the VM's handle and error. */
void AnvaraAsyncOp_SignalCallback(AnvaraError error, AnvaraAsyncOp *op,
                                  AnvaraHandle callback);

/* The first running operation of vm with that opcode (-1: any) whose
 * command path equals cmdPath ignoring case (null: any path). */
AnvaraAsyncOp *AnvaraAsyncOps_FindRunning(void *vm, int32 opcode, const char *cmdPath);
/* The first running operation of vm with that opcode whose words[word]
 * equals value, or null. */
AnvaraAsyncOp *AnvaraAsyncOps_FindRunningMarked(void *vm, int32 opcode, int word,
                                                uintptr_t value);
/* The running operation with that serial, or null. A reply from outside
 * names its operation only this way. */
AnvaraAsyncOp *AnvaraAsyncOps_FindSerial(uint32 serial);
Bool AnvaraAsyncOps_IsRunning(const AnvaraAsyncOp *op);
/* Blocks until the queue and the running list are both empty; before
 * initialisation (nothing can wake it) it returns at once. */
void AnvaraAsyncOps_WaitIdle(void);

void AnvaraAsyncOps_AbortForHandle(AnvaraHandle vmHandle, const AnvaraAsyncOp *except);
void AnvaraAsyncOps_AbortForVM(void *vm);
/* Every abortable operation with a pending message whose VM uses sock
 * (its channel, or its remote proxy's socket): a running power-off
 * finishes with 0, all others with 3006. */
void AnvaraAsyncOps_AbortForConnection(AsyncSocket *sock);
/* Whether the VM record vm sends on sock; defined with the VM code. */
Bool AnvaraVMUsesSocket(const void *vm, const AsyncSocket *sock);

/* Database callback (CALLBACK_FN) of operations watching a command's
 * "status": cbCtx is the context, fn the operation. */
void AnvaraAsyncOpOnVmdbStatus(void *cbCtx, void (*fn)(void), VmdbUpdate *changes);
/* Send completion on a VM socket: finishes the operation (clientData)
 * with 3008 when the socket reports an error. */
void AnvaraAsyncOpOnVMExit(void *buf, int len, AsyncSocket *asock, void *clientData);

/* Wait function of the API's database contexts: one pass of the poll
 * loop of at most 100 ms under the poll lock; *remaining (ms) goes down
 * by the time spent unless it is -1. */
void AnvaraVmdbWait(int32 *remaining);

/* The longest a running operation may wait on a VM process before it
 * ends with the time-out's code (3006, the API's code of a database
 * time-out; a power operation's error text is the time-out's); 0
 * restores the default, the answer bound of every request to a VM
 * process (Vmdb_AnswerBoundMs). */
void AnvaraAsyncOps_SetVMTimeout(uint32 ms);
uint32 AnvaraAsyncOps_GetVMTimeout(void);
/* Marks op as waiting on a VM process (power operations are marked
 * when allocated). */
void AnvaraAsyncOp_WaitsOnVM(AnvaraAsyncOp *op);
/* Ends every queued or running operation that waits on a VM process
 * with error, abortable or not. */
void AnvaraAsyncOps_CancelVMWaits(AnvaraError error);

/* Deferred work (kind 21): fn(handle, argument, data) runs from the
 * dispatcher, or at once when run inline. The work takes over one
 * reference on handle and on argument (0: none), dropped after fn, or
 * when the work is dropped unstarted at shutdown. */
typedef void (*AnvaraDeferredFn)(AnvaraHandle handle, AnvaraHandle argument,
                                 uintptr_t data);
void AnvaraAsyncOps_Defer(AnvaraDeferredFn fn, AnvaraHandle handle,
                          AnvaraHandle argument, uintptr_t data);

#endif
