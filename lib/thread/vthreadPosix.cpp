/* vthreadPosix.cpp --
 *    Binding a thread to its table entry on POSIX threads.
 */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "vthreadInt.h"
#include "vm_assert.h"

static pthread_key_t vthreadKey;
static pthread_once_t vthreadKeyOnce = PTHREAD_ONCE_INIT;
static std::atomic<bool> vthreadKeyOK(false);
static std::atomic<bool> vthreadHasGettid(true);
static std::atomic<int> vthreadBasePriority(0);


static void
VThreadCreateKey(void)
{
   vthreadKeyOK.store(pthread_key_create(&vthreadKey, NULL) == 0);
}


/*
 * VThreadGetKeyedID --
 *    The id stored under the thread key, 0 when there is none yet.
 */
VThreadID
VThreadGetKeyedID(void)
{
   uintptr_t id;

   if (!vthreadKeyOK) {
      return 0;
   }
   id = (uintptr_t)pthread_getspecific(vthreadKey);
   return id < VTHREAD_MAX_THREADS ? (VThreadID)id : 0;
}


/*
 * VThreadKernelTid --
 *    gettid; once the kernel answered ENOSYS, the process id.
 */
static int32
VThreadKernelTid(void)
{
   if (vthreadHasGettid) {
      long tid = syscall(SYS_gettid);
      if (tid != -1) {
         return (int32)tid;
      }
      if (errno == ENOSYS) {
         vthreadHasGettid.store(false);
      }
   }
   return (int32)getpid();
}


/*
 * VThread_BindCurrentThread --
 *    Stores the entry's id for the calling thread and records its pthread
 *    and kernel ids and the process priority. A failure here is an
 *    internal error.
 */
void
VThread_BindCurrentThread(VThreadID id)
{
   VThreadEntry *e;
   int prio;

   ASSERT(id < VTHREAD_MAX_THREADS);
   if (pthread_once(&vthreadKeyOnce, VThreadCreateKey) != 0 || !vthreadKeyOK) {
      NOT_IMPLEMENTED();
   }
   if (pthread_setspecific(vthreadKey, (void *)(uintptr_t)id) != 0) {
      NOT_IMPLEMENTED();
   }
   e = &vthreadTable[id];
   e->pthreadId = pthread_self();
   e->kernelTid = VThreadKernelTid();

   errno = 0;
   prio = getpriority(PRIO_PROCESS, 0);
   if (prio == -1 && errno != 0) {
      NOT_IMPLEMENTED();
   }
   vthreadBasePriority.store(prio);
}
