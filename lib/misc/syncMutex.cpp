/* syncMutex.cpp --
 *    Mutex on a compare-and-swap flag; contenders sleep on a wait queue.
 */
#include <errno.h>
#include <poll.h>

#include "syncMutex.h"

namespace {

/* Bounds a wait even when a wake-up is missed. */
const int WAIT_SLICE_MS = 5000;

inline bool
TryTake(SyncMutex *mutex)
{
   uint32 expected = 1;
   return __atomic_compare_exchange_n(&mutex->unlocked, &expected, 0, false,
                                      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

} // namespace


Bool
SyncMutex_Init(SyncMutex *mutex, const char *pathName)
{
   if (!SyncWaitQ_Init(&mutex->wq, pathName)) {
      return FALSE;
   }
   __atomic_store_n(&mutex->unlocked, 1, __ATOMIC_SEQ_CST);
   return TRUE;
}


void
SyncMutex_Destroy(SyncMutex *mutex)
{
   SyncWaitQ_Destroy(&mutex->wq);
}


Bool
SyncMutex_Lock(SyncMutex *mutex)
{
   if (TryTake(mutex)) {
      return TRUE;
   }
   for (;;) {
      /* Register first, then retry: an unlock after the retry wakes us. */
      int fd = SyncWaitQ_Add(&mutex->wq);
      if (fd < 0) {
         return FALSE;
      }
      if (TryTake(mutex)) {
         /* Held whatever the close says; reporting FALSE would leave it
          * held by a caller that believes otherwise. */
         SyncWaitQ_Remove(&mutex->wq, fd);
         return TRUE;
      }

      struct pollfd pfd;
      pfd.fd = fd;
      pfd.events = POLLIN;
      int ret;
      do {
         pfd.revents = 0;
         ret = poll(&pfd, 1, WAIT_SLICE_MS);
      } while (ret < 0 && errno == EINTR);
      if (ret < 0) {
         SyncWaitQ_Remove(&mutex->wq, fd);
         return FALSE;
      }
      if (!SyncWaitQ_Remove(&mutex->wq, fd)) {
         return FALSE;
      }
   }
}


Bool
SyncMutex_Unlock(SyncMutex *mutex)
{
   /*
    * A sequentially consistent store is a full fence on x86: the waiters
    * flag read by the wake-up cannot be read before the flag is free,
    * which would lose the wake-up of a waiter that just registered.
    */
   __atomic_store_n(&mutex->unlocked, 1, __ATOMIC_SEQ_CST);
   return SyncWaitQ_WakeUp(&mutex->wq);
}
