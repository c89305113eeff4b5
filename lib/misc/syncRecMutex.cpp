/* syncRecMutex.cpp --
 *    Recursive mutex: a SyncMutex plus the holder's kernel thread id and
 *    its recursion count.
 */
#include <pthread.h>
#include <unistd.h>

#include "syncRecMutex.h"

namespace {

/* 0 until the thread first asks; asking the kernel on every lock would
 * make each uncontended lock a system call. */
thread_local int32 cachedThreadId;

/* The thread that forks is the child's only thread, with a new id. */
void
ForgetThreadId(void)
{
   cachedThreadId = 0;
}

const int forkHandler = pthread_atfork(NULL, NULL, ForgetThreadId);

inline int32
CurrentThread(void)
{
   int32 id = cachedThreadId;
   if (id == 0) {
      id = (int32)gettid();
      cachedThreadId = id;
   }
   return id;
}

} // namespace


int32
SyncRecMutex_CurrentThread(void)
{
   (void)forkHandler;
   return CurrentThread();
}


Bool
SyncRecMutex_Init(SyncRecMutex *mutex, const char *pathName)
{
   if (!SyncMutex_Init(&mutex->mutex, pathName)) {
      return FALSE;
   }
   __atomic_store_n(&mutex->owner, -1, __ATOMIC_RELAXED);
   mutex->count = 0;
   return TRUE;
}


void
SyncRecMutex_Destroy(SyncRecMutex *mutex)
{
   SyncMutex_Destroy(&mutex->mutex);
}


Bool
SyncRecMutex_Lock(SyncRecMutex *mutex)
{
   int32 self = CurrentThread();
   /* Only the holder can find its own id here, so a relaxed read is
    * enough; others read some other id or -1. */
   if (__atomic_load_n(&mutex->owner, __ATOMIC_RELAXED) != self) {
      if (!SyncMutex_Lock(&mutex->mutex)) {
         return FALSE;
      }
      __atomic_store_n(&mutex->owner, self, __ATOMIC_RELAXED);
   }
   mutex->count++;
   return TRUE;
}


Bool
SyncRecMutex_Unlock(SyncRecMutex *mutex)
{
   if (--mutex->count == 0) {
      __atomic_store_n(&mutex->owner, -1, __ATOMIC_RELAXED);
      SyncMutex_Unlock(&mutex->mutex);
   }
   return TRUE;
}


int32
SyncRecMutex_SwapOwner(SyncRecMutex *mutex, int32 threadId)
{
   return __atomic_exchange_n(&mutex->owner, threadId, __ATOMIC_RELAXED);
}
