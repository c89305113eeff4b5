/* vthread.h --
 *    The thread table: a small id (0-63) and a name for every thread the
 *    program enters. The main thread is entered as 2. The table can also
 *    create, watch, prioritise and end threads on POSIX threads.
 */
#ifndef VTHREAD_H
#define VTHREAD_H

#include <sys/types.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32 VThreadID;

#define VTHREAD_MAX_THREADS 64
#define VTHREAD_NAME_SIZE   32
#define VTHREAD_UI_ID       2
/* Ids below this one are fixed ids the program gives. */
#define VTHREAD_ALLOCSTART_ID 4
/* "Allocate one" for VThread_CreateThread; also its failure result. */
#define VTHREAD_INVALID_ID  ((VThreadID)-1)

/* Enters the calling thread under a fixed id with the name (cut to 31
 * characters) and binds it. */
void VThread_Init(VThreadID id, const char *name);
/* Records the entry's id for the calling thread, its pthread and kernel
 * thread ids and the process priority. */
void VThread_BindCurrentThread(VThreadID id);
/* The calling thread's id; 0 for a thread never bound. */
VThreadID VThread_CurID(void);
/* The calling thread's name (owned by the table; "" when unnamed). */
const char *VThread_CurName(void);

/* Ends the calling thread; never returns. The first call runs the exit
 * hook (with 0) and, when clean, stops the thread being watched. A thread
 * with a pthread id ends with pthread_exit (0 clean, 1 not); one without
 * ends the process with that status. */
void VThread_ExitThread(Bool clean) NORETURN;
/* Sets the calling thread's exit hook; replacing a set hook by another
 * one is an internal error. */
void VThread_SetExitHook(void (*hook)(int));

/* Before any thread is bound: ids 4 to 4 + count - 1 become fixed ids
 * and allocation starts after them. */
void VThread_ReserveIDs(uint32 count);

typedef void (*VThreadStartFn)(void *data);
/* Starts fn(data) on a new joinable thread entered as id (or a newly
 * allocated id for VTHREAD_INVALID_ID) with the name; the thread ends
 * with VThread_ExitThread(TRUE) when fn returns. Returns the id, or
 * VTHREAD_INVALID_ID after an appended message. */
VThreadID VThread_CreateThread(VThreadStartFn fn, void *data, VThreadID id,
                               const char *name);
/* The same with a stack of stackSize bytes (0: the default size). */
VThreadID VThread_CreateThreadWithStack(VThreadStartFn fn, void *data,
                                        VThreadID id, const char *name,
                                        size_t stackSize);
/* Joins a created thread (unless it is the caller) and clears its entry;
 * an allocated id becomes free again. */
void VThread_ReapThread(VThreadID id);
/* Sends SIGTERM to the thread and joins it. FALSE (logged) when the
 * signal cannot be sent. */
Bool VThread_KillThread(VThreadID id);
/* Sends SIGCONT to the thread. */
void VThread_ContinueThread(VThreadID id);

/* Adds the deltas to the thread's three priority counters and applies the
 * nice offset they give (0, or -10, -15, -19 by the highest counter in
 * use). Returns the new first counter. */
int32 VThread_AdjustPriority(VThreadID id, int32 delta0, int32 delta1,
                             int32 delta2);

void VThread_SetParent(VThreadID id, VThreadID parent);
void VThread_SetWatched(VThreadID id, Bool watched);
/* The kernel thread id recorded for id (0 when none). */
pid_t VThread_GetKernelTid(VThreadID id);
void VThread_SetKernelTid(VThreadID id, pid_t tid);

/* FALSE (logged) when a watched thread that is the caller's parent or
 * child has died. */
Bool VThread_CheckWatched(void);
/* VThread_CheckWatched, ending the calling thread (not clean) when it
 * says FALSE. */
void VThread_ExitIfWatchedDied(void);

#ifdef __cplusplus
}
#endif

#endif
