/* syncMutex.h --
 *    A mutex built on a flag and a wait queue, so that a waiter sleeps on a
 *    descriptor; with a FIFO prefix it works across processes that share
 *    the prefix and the flag.
 */
#ifndef SYNCMUTEX_H
#define SYNCMUTEX_H

#include "syncWaitQ.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SyncMutex {
   SyncWaitQ wq;
   uint32 unlocked;     /* 1 free, 0 held; changed atomically */
} SyncMutex;

/* Sets up the wait queue (anonymous for pathName NULL, else named) and
 * leaves the mutex free. Returns FALSE when the queue cannot be set up. */
Bool SyncMutex_Init(SyncMutex *mutex, const char *pathName);

/* Tears down the wait queue. */
void SyncMutex_Destroy(SyncMutex *mutex);

/* Takes the mutex, waiting on the queue in slices of at most 5 seconds.
 * Returns TRUE once held, FALSE when waiting failed (not held then). */
Bool SyncMutex_Lock(SyncMutex *mutex);

/* Frees the mutex and wakes the waiters. Returns the wake-up's result. */
Bool SyncMutex_Unlock(SyncMutex *mutex);

#ifdef __cplusplus
}
#endif

#endif
