/* syncRecMutex.h --
 *    A recursive mutex: a SyncMutex with an owning kernel thread and a
 *    recursion count.
 */
#ifndef SYNCRECMUTEX_H
#define SYNCRECMUTEX_H

#include "syncMutex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SyncRecMutex {
   SyncMutex mutex;
   int32 owner;         /* kernel thread id of the holder, -1 when free */
   int32 count;         /* recursion depth of the holder */
} SyncRecMutex;

/* SyncMutex_Init, owner -1, count 0. Returns FALSE when it fails. */
Bool SyncRecMutex_Init(SyncRecMutex *mutex, const char *pathName);

/* SyncMutex_Destroy. */
void SyncRecMutex_Destroy(SyncRecMutex *mutex);

/* Takes the mutex; the holding thread may take it again. Returns TRUE,
 * or FALSE when waiting for another holder failed. */
Bool SyncRecMutex_Lock(SyncRecMutex *mutex);

/* Drops one level; the last one frees the mutex for other threads.
 * Returns TRUE. */
Bool SyncRecMutex_Unlock(SyncRecMutex *mutex);

/* The calling thread's kernel id as the mutex records it: asked of the
 * kernel once per thread (and again in a forked child). */
int32 SyncRecMutex_CurrentThread(void);

/* Makes threadId the owner (for handing a held mutex to another thread)
 * and returns the previous owner. */
int32 SyncRecMutex_SwapOwner(SyncRecMutex *mutex, int32 threadId);

#ifdef __cplusplus
}
#endif

#endif
