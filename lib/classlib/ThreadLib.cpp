/* ThreadLib.cpp --
 *    POSIX mutexes, conditions, semaphores, thread-local slots and the
 *    start of detached threads.
 */
#include "ThreadLibInt.h"

#include <errno.h>
#include <semaphore.h>
#include <stdio.h>
#include <unistd.h>

#include "vma/Convert.h"
#include "vma/Exceptions.h"
#include "vma/Util.h"

namespace vma {
namespace ThreadLib {

PosixMutex::PosixMutex()
   : locked(false)
{
   pthread_mutex_init(&mutex, nullptr);
}


PosixMutex::~PosixMutex()
{
   pthread_mutex_destroy(&mutex);
}


void
PosixMutex::ToString(StringRef &out) const
{
   IdentityString(dynamic_cast<const void *>(this), "PosixMutex", out);
}


int
PosixMutex::Lock()
{
   int rc = pthread_mutex_lock(&mutex);
   MarkAcquired();
   return rc;
}


int
PosixMutex::Unlock()
{
   MarkReleased();
   return pthread_mutex_unlock(&mutex);
}


bool
PosixMutex::TryLock()
{
   if (pthread_mutex_trylock(&mutex) != 0) {
      return false;
   }
   MarkAcquired();
   return true;
}


void
PosixMutex::CheckLock()
{
   if (!locked.load(std::memory_order_relaxed)) {
      throw new RuntimeException("CheckLock");
   }
}


struct timespec
TimedWaitDeadline(const struct timeval &now, int ms)
{
   struct timespec deadline;
   long long sec = (long long)now.tv_sec + ms / 1000;
   long long nsec = (long long)now.tv_usec * 1000 + (long long)(ms % 1000) * 1000000;

   while (nsec >= 1000000000) {
      nsec -= 1000000000;
      sec++;
   }
   /* A negative wait is already over: its deadline lies in the past. */
   while (nsec < 0) {
      nsec += 1000000000;
      sec--;
   }
   deadline.tv_sec = (time_t)sec;
   deadline.tv_nsec = (long)nsec;
   return deadline;
}


class PosixCondition : public virtual Condition {
public:
   PosixCondition() { pthread_cond_init(&cond, nullptr); }
   ~PosixCondition() override { pthread_cond_destroy(&cond); }

   void ToString(StringRef &out) const override
   {
      IdentityString(dynamic_cast<const void *>(this), "PosixCondition", out);
   }

   int Wait(Mutex *mutex) override
   {
      PosixMutex *m = mutex->GetPosixMutex();
      m->MarkReleased();
      int rc = pthread_cond_wait(&cond, m->Native());
      m->MarkAcquired();
      return rc;
   }

   int TimedWait(Mutex *mutex, int ms) override
   {
      struct timeval now;
      gettimeofday(&now, nullptr);
      struct timespec deadline = TimedWaitDeadline(now, ms);
      PosixMutex *m = mutex->GetPosixMutex();
      m->MarkReleased();
      int rc = pthread_cond_timedwait(&cond, m->Native(), &deadline);
      m->MarkAcquired();
      return rc;
   }

   int Signal() override { return pthread_cond_signal(&cond); }
   int Broadcast() override { return pthread_cond_broadcast(&cond); }

private:
   pthread_cond_t cond;
};


class PosixSemaphore : public virtual Semaphore {
public:
   explicit PosixSemaphore(unsigned initial) { sem_init(&sem, 0, initial); }
   ~PosixSemaphore() override { sem_destroy(&sem); }

   void ToString(StringRef &out) const override
   {
      IdentityString(dynamic_cast<const void *>(this), "PosixSemaphore", out);
   }

   int Wait() override { return sem_wait(&sem); }
   int Post() override { return sem_post(&sem); }

private:
   sem_t sem;
};


namespace {

/* Values belong to whoever set them. */
void
KeepValue(void *)
{
}

} // namespace


class ThreadLocalImpl : public _ThreadLocal {
public:
   ThreadLocalImpl() { pthread_key_create(&key, KeepValue); }
   ~ThreadLocalImpl() override { pthread_key_delete(key); }

   void Set(void *value) override
   {
      int rc = pthread_setspecific(key, value);
      if (rc != 0) {
         StringRef text;
         errno = rc;
         GetErrorText(text);
         throw new RuntimeException(text);
      }
   }

   void *Get() override { return pthread_getspecific(key); }

private:
   pthread_key_t key;
};


Mutex *
NewMutex()
{
   return new PosixMutex();
}


Condition *
NewCondition()
{
   return new PosixCondition();
}


Semaphore *
NewSemaphore(unsigned initial)
{
   return new PosixSemaphore(initial);
}


_ThreadLocal *
NewThreadLocal()
{
   return new ThreadLocalImpl();
}


namespace {

void *
RunThread(void *arg)
{
   static_cast<Thread *>(arg)->Run();
   return nullptr;
}

} // namespace


bool
StartThread(Thread *thread)
{
   pthread_attr_t attr;
   pthread_t id;

   pthread_attr_init(&attr);
   pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
   int rc = pthread_create(&id, &attr, RunThread, thread);
   pthread_attr_destroy(&attr);
   if (rc != 0) {
      errno = rc;
      perror("pthread_create");
      return false;
   }
   return true;
}


void
ExitThread()
{
   pthread_exit(nullptr);
}


void
Sleep(unsigned ms)
{
   usleep((useconds_t)ms * 1000);
}

} // namespace ThreadLib
} // namespace vma
