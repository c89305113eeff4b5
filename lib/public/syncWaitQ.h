/* syncWaitQ.h --
 *    Wait queues whose waiters wait on file descriptors: anonymous (a pipe
 *    inside the process) or named (FIFOs under a path prefix, so that
 *    waiter and waker may be different processes).
 */
#ifndef SYNCWAITQ_H
#define SYNCWAITQ_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SYNCWAITQ_PREFIX_SIZE 256

/*
 * generation and fds change only through 64-bit atomic operations; fds
 * holds the anonymous pipe's read end in its low half and the write end
 * in its high half.
 */
typedef struct SyncWaitQ {
   Bool initialized;
   uint64 generation;       /* advanced by every wake-up that finds waiters */
   uint32 waiters;          /* set by SyncWaitQ_Add, cleared by a wake-up */
   char pathName[SYNCWAITQ_PREFIX_SIZE];  /* FIFO prefix; empty: anonymous */
   uint64 fds;
} SyncWaitQ;

/* Sets up the queue. pathName NULL: an anonymous queue on a fresh pipe.
 * Otherwise a named queue whose FIFOs are "<pathName>.<generation in
 * hex>" (no FIFO is made yet); pathName has at most 255 characters.
 * Returns FALSE when the pipe cannot be set up or the prefix is too long. */
Bool SyncWaitQ_Init(SyncWaitQ *queue, const char *pathName);

/* Removes the current generation's FIFO (named) or closes the pipe
 * (anonymous). Does nothing to a queue that is not initialised. */
void SyncWaitQ_Destroy(SyncWaitQ *queue);

/* Returns a new descriptor that becomes readable at the next wake-up (at
 * once when a wake-up raced with this call), or -1. The caller polls it
 * and gives it back with SyncWaitQ_Remove. A named queue's FIFO must be
 * a FIFO owned by the effective user; symbolic links are not followed. */
int SyncWaitQ_Add(SyncWaitQ *queue);

/* Closes a descriptor from SyncWaitQ_Add. Returns TRUE when the close
 * succeeded, FALSE when it failed or the queue is not initialised. */
Bool SyncWaitQ_Remove(SyncWaitQ *queue, int fd);

/* Wakes every waiter registered since the last wake-up. Returns TRUE at
 * once when there is none; FALSE (after a Warning) when waking failed. */
Bool SyncWaitQ_WakeUp(SyncWaitQ *queue);

#ifdef __cplusplus
}
#endif

#endif
