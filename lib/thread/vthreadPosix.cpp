/* vthreadPosix.cpp --
 *    The thread table on POSIX threads: binding a thread to its entry,
 *    creating, reaping, signalling and ending threads, priorities and the
 *    watch for dead relatives.
 */
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "vthreadInt.h"
#include "err.h"
#include "log.h"
#include "msg.h"
#include "sysIds.h"
#include "vm_assert.h"

static pthread_key_t vthreadKey;
static pthread_once_t vthreadKeyOnce = PTHREAD_ONCE_INIT;
static std::atomic<bool> vthreadKeyOK(false);
static std::atomic<bool> vthreadHasGettid(true);
static std::atomic<bool> vthreadBound(false);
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


Bool
VThreadAnyBound(void)
{
   return vthreadBound.load();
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
   vthreadBound.store(true);
}


/*
 * VThreadRaiseRoot / VThreadRestoreUid --
 *    Around the one system call that needs root.
 */
static uid_t
VThreadRaiseRoot(void)
{
   uid_t euid = geteuid();

   Sys_SetResUid((uid_t)-1, 0, (uid_t)-1);
   return euid;
}


static void
VThreadRestoreUid(uid_t euid)
{
   int saved = errno;

   Sys_SetResUid((uid_t)-1, euid, (uid_t)-1);
   errno = saved;
}


Bool
VThreadApplyNice(VThreadEntry *e, int32 offset)
{
   uid_t euid = VThreadRaiseRoot();
   int ret = setpriority(PRIO_PROCESS, (id_t)e->kernelTid,
                         vthreadBasePriority.load() + offset);

   VThreadRestoreUid(euid);
   if (ret != 0) {
      Log("VTHREAD setpriority failed: %s\n", Err_LastErrnoText());
      return FALSE;
   }
   e->niceOffset = offset;
   return TRUE;
}


/*
 * VThread_ExitThread --
 *    Ends the calling thread. The hook runs at the first call only; a
 *    third call (an exit from inside the exit path) ends at once.
 */
void
VThread_ExitThread(Bool clean)
{
   VThreadEntry *e = &vthreadTable[VThread_CurID()];
   int32 count = ++e->exitCount;
   sigset_t all;

   if (count == 1) {
      if (e->exitHook != NULL) {
         e->exitHook(0);
      }
      if (clean) {
         e->watched = FALSE;
      }
   }
   if (count <= 2) {
      e->exited = TRUE;
   }

   sigfillset(&all);
   pthread_sigmask(SIG_BLOCK, &all, NULL);
   if (e->pthreadId != 0) {
      pthread_exit((void *)(uintptr_t)(clean ? 0 : 1));
   }
   exit(clean ? 0 : 1);
}


/* What a new thread needs from its creator. */
typedef struct VThreadStart {
   VThreadStartFn fn;
   void *data;
   VThreadID id;
   struct itimerval prof;
   std::mutex lock;
   std::condition_variable cv;
   bool bound;
} VThreadStart;


static void *
VThreadStartThread(void *arg)
{
   VThreadStart *start = (VThreadStart *)arg;
   VThreadStartFn fn = start->fn;
   void *data = start->data;
   VThreadID id = start->id;
   struct itimerval prof = start->prof;

   VThread_BindCurrentThread(id);
   VThreadApplyNice(&vthreadTable[id], 0);
   {
      std::lock_guard<std::mutex> guard(start->lock);
      start->bound = true;
      start->cv.notify_one();
   }
   /* start is the creator's and gone from here on. */
   setitimer(ITIMER_PROF, &prof, NULL);
   fn(data);
   VThread_ExitThread(TRUE);
}


/*
 * VThread_CreateThread --
 *    Enters a new thread in the table and starts it; returns once the
 *    thread has bound itself to its entry.
 */
VThreadID
VThread_CreateThread(VThreadStartFn fn, void *data, VThreadID id,
                     const char *name)
{
   return VThread_CreateThreadWithStack(fn, data, id, name, 0);
}


VThreadID
VThread_CreateThreadWithStack(VThreadStartFn fn, void *data, VThreadID id,
                              const char *name, size_t stackSize)
{
   VThreadStart start;
   pthread_attr_t attr;
   VThreadEntry *e;
   pthread_t thread;
   Bool allocated = FALSE;
   int err;

   if (id == VTHREAD_INVALID_ID) {
      id = VThreadAllocID();
      allocated = TRUE;
   }
   ASSERT(id < VTHREAD_MAX_THREADS);
   e = &vthreadTable[id];
   e->inUse = TRUE;
   e->allocated = allocated;
   memset(e->name, 0, sizeof e->name);
   if (name != NULL) {
      strncpy(e->name, name, sizeof e->name - 1);
   }
   e->parent = (int32)VThread_CurID();
   e->niceOffset = 0;
   e->pthreadId = 0;
   e->exitCount = 0;
   e->exited = FALSE;

   start.fn = fn;
   start.data = data;
   start.id = id;
   start.bound = false;
   getitimer(ITIMER_PROF, &start.prof);

   err = pthread_attr_init(&attr);
   if (err == 0 && stackSize != 0) {
      err = pthread_attr_setstacksize(&attr, stackSize);
   }
   if (err == 0) {
      err = pthread_create(&thread, &attr, VThreadStartThread, &start);
   }
   pthread_attr_destroy(&attr);
   if (err != 0) {
      Msg_Append(MSGID(msg.vthreadPosix.createThreadFailed)
                 "Cannot start thread: %s\n", Err_ErrnoText(err));
      if (allocated) {
         VThreadFreeID(id);
      } else {
         memset(e->name, 0, sizeof e->name);
      }
      return VTHREAD_INVALID_ID;
   }

   {
      std::unique_lock<std::mutex> guard(start.lock);
      start.cv.wait(guard, [&] { return start.bound; });
   }
   if (e->pthreadId == 0) {
      NOT_IMPLEMENTED();
   }
   return id;
}


void
VThread_ReapThread(VThreadID id)
{
   VThreadEntry *e;

   ASSERT(id < VTHREAD_MAX_THREADS);
   e = &vthreadTable[id];
   if (e->pthreadId != 0 && !pthread_equal(e->pthreadId, pthread_self())) {
      pthread_join(e->pthreadId, NULL);
   }
   e->pthreadId = 0;
   e->kernelTid = 0;
   memset(e->name, 0, sizeof e->name);
   memset(e->priorityCounters, 0, sizeof e->priorityCounters);
   if (e->allocated) {
      VThreadFreeID(id);
   }
}


Bool
VThread_KillThread(VThreadID id)
{
   VThreadEntry *e;
   uid_t euid;
   int err;

   ASSERT(id < VTHREAD_MAX_THREADS);
   e = &vthreadTable[id];
   euid = VThreadRaiseRoot();
   err = pthread_kill(e->pthreadId, SIGTERM);
   VThreadRestoreUid(euid);
   if (err != 0) {
      Log("VTHREAD cannot kill thread %d: %s\n", (int)id, Err_ErrnoText(err));
      return FALSE;
   }
   pthread_join(e->pthreadId, NULL);
   return TRUE;
}


void
VThread_ContinueThread(VThreadID id)
{
   ASSERT(id < VTHREAD_MAX_THREADS);
   pthread_kill(vthreadTable[id].pthreadId, SIGCONT);
}


/*
 * VThreadIsAlive --
 *    A thread lives while it has a kernel id, is not on its way out and
 *    answers the signal-0 probe (EPERM still means it exists).
 */
static Bool
VThreadIsAlive(const VThreadEntry *e)
{
   if (e->kernelTid == 0 || e->exited) {
      return FALSE;
   }
   if (syscall(SYS_tgkill, (long)getpid(), (long)e->kernelTid, 0L) == 0) {
      return TRUE;
   }
   if (errno == ESRCH) {
      return FALSE;
   }
   if (errno == EPERM) {
      return TRUE;
   }
   NOT_IMPLEMENTED();
}


Bool
VThread_CheckWatched(void)
{
   VThreadID self = VThread_CurID();
   int32 parent = vthreadTable[self].parent;

   for (VThreadID id = 0; id < VTHREAD_MAX_THREADS; id++) {
      const VThreadEntry *e = &vthreadTable[id];

      if (id == self || !e->inUse || !e->watched) {
         continue;
      }
      if (parent != (int32)id && e->parent != (int32)self) {
         continue;
      }
      if (!VThreadIsAlive(e)) {
         Log("VTHREAD watched thread %d \"%s\" died\n", (int)id, e->name);
         return FALSE;
      }
   }
   return TRUE;
}


void
VThread_ExitIfWatchedDied(void)
{
   if (!VThread_CheckWatched()) {
      VThread_ExitThread(FALSE);
   }
}
