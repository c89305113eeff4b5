/* ThreadPool.cpp --
 *    A pool of detached worker threads, grown on demand and reaped by a
 *    timer.
 */
#include "vma/Exceptions.h"
#include "vma/SystemEventLib.h"
#include "vma/ThreadLib.h"
#include "vma/ThreadPool.h"
#include "vma/Timer.h"
#include "DispatcherInt.h"

namespace vma {
namespace ThreadLib {

using IO::PrintInt;
using IO::PrintText;
using SystemEventLib::LogAtLevel;

namespace {

struct WorkItem {
   WorkItem *next;
   ThreadPool::Function function;   /* null: exit marker */
   void *argument;
};

class ThreadPoolImpl;

class TPThreadImpl : public Thread {
public:
   explicit TPThreadImpl(ThreadPoolImpl *p) : pool(p) {}
   virtual ~TPThreadImpl() {}
   void Run() override;

private:
   ThreadPoolImpl *pool;
};

class ThreadPoolTimer : public TimeLib::Timer {
public:
   explicit ThreadPoolTimer(ThreadPoolImpl *p) : pool(p) {}
   void Fire() override;
   void Notify() override {}

private:
   ThreadPoolImpl *pool;
};

class ThreadPoolImpl : public ThreadPool {
public:
   ThreadPoolImpl()
      : mutex(NewMutex()), workAvailable(NewCondition()), threadsGone(NewCondition())
   {
   }

   ~ThreadPoolImpl() override
   {
      Stop();
      delete mutex;
      delete workAvailable;
      delete threadsGone;
      /* Work queued after Stop never runs; its items go too. */
      while (head != nullptr) {
         WorkItem *next = head->next;
         delete head;
         head = next;
      }
      FreeItems();
   }

   void Start(int min, int max, int seconds) override
   {
      StartMillis(min, max, seconds * 1000);
   }

   void StartMillis(int min, int max, int reapMillis)
   {
      minThreads = min == 0 ? 1 : min;
      maxThreads = max;
      idleCount = 0;
      minIdle = 0;
      reapPeriodMs = reapMillis;

      mutex->Lock();
      for (int i = 0; i < minThreads; i++) {
         TPThreadImpl *thread = new TPThreadImpl(this);
         threadCount++;
         if (!StartThread(thread)) {
            threadCount--;
            mutex->Unlock();
            delete thread;
            Stop();
            throw new RuntimeException("Can't create minimum threads");
         }
      }
      reapTimer = new ThreadPoolTimer(this);
      reapTimer->Start(reapPeriodMs, false);
      mutex->Unlock();
   }

   void Stop() override
   {
      mutex->Lock();
      for (int i = 0; i < threadCount; i++) {
         Append(TakeItem(nullptr, nullptr));
      }
      workAvailable->Broadcast();
      while (threadCount > 0) {
         threadsGone->Wait(mutex);
      }
      minIdle = 0;
      maxThreads = 0;
      minThreads = 0;
      if (reapTimer != nullptr) {
         if (TimeLib::CancelTimer(reapTimer->GetId())) {
            delete reapTimer;
            reapTimer = nullptr;
         } else {
            stopping = true;
            while (reapTimer != nullptr) {
               threadsGone->Wait(mutex);
            }
            stopping = false;
         }
      }
      FreeItems();
      mutex->Unlock();
   }

   void Schedule(Function function, void *argument) override
   {
      mutex->Lock();
      Append(TakeItem(function, argument));
      if (idleCount == 0 && threadCount < maxThreads) {
         TPThreadImpl *thread = new TPThreadImpl(this);
         threadCount++;
         if (!StartThread(thread)) {
            threadCount--;
            delete thread;
            LogAtLevel(SystemEventLib::LEVEL_ERROR,
                       PrintText("ThreadPoolImpl::Schedule: Couldn't create thread"));
         }
      } else {
         workAvailable->Signal();
      }
      mutex->Unlock();
   }

   /* The worker's loop, until it takes an exit marker. */
   void RunWorker()
   {
      mutex->Lock();
      for (;;) {
         while (head == nullptr) {
            idleCount++;
            workAvailable->Wait(mutex);
            idleCount--;
            if (idleCount < minIdle) {
               minIdle = idleCount;
            }
         }
         WorkItem *item = head;
         head = item->next;
         if (head == nullptr) {
            tail = nullptr;
         }
         if (item->function == nullptr) {
            LogAtLevel(SystemEventLib::LEVEL_VERBOSE,
                       PrintText("ThreadPool thread exiting "), PrintInt(idleCount));
            Recycle(item);
            break;
         }
         mutex->Unlock();
         try {
            item->function(item->argument);
         } catch (Throwable *e) {
            IO::LogException(SystemEventLib::LEVEL_INFO, "ThreadPool::Run: Exception: ",
                             e, true);
            delete e;
         }
         mutex->Lock();
         Recycle(item);
      }
      if (--threadCount == 0) {
         threadsGone->Broadcast();
      }
      mutex->Unlock();
   }

   void Reap(ThreadPoolTimer *timer)
   {
      mutex->Lock();
      LogAtLevel(SystemEventLib::LEVEL_TRIVIA, PrintText("ReapThreads: "), PrintInt(minIdle));
      int k = ReapCount(minIdle, threadCount, minThreads);
      if (k > 0) {
         LogAtLevel(SystemEventLib::LEVEL_VERBOSE, PrintText("Killing "), PrintInt(k),
                    PrintText(" threads "));
         for (int i = 0; i < k; i++) {
            Append(TakeItem(nullptr, nullptr));
            workAvailable->Signal();
         }
      }
      minIdle = idleCount;
      if (stopping) {
         delete timer;
         reapTimer = nullptr;
         threadsGone->Broadcast();
      } else {
         timer->Start(reapPeriodMs, false);
      }
      mutex->Unlock();
   }

   int ThreadCount()
   {
      mutex->Lock();
      int n = threadCount;
      mutex->Unlock();
      return n;
   }

private:
   WorkItem *TakeItem(Function function, void *argument)
   {
      WorkItem *item = freeItems;
      if (item != nullptr) {
         freeItems = item->next;
      } else {
         item = new WorkItem;
      }
      item->next = nullptr;
      item->function = function;
      item->argument = argument;
      return item;
   }

   void Append(WorkItem *item)
   {
      if (tail != nullptr) {
         tail->next = item;
      } else {
         head = item;
      }
      tail = item;
   }

   void Recycle(WorkItem *item)
   {
      item->next = freeItems;
      freeItems = item;
   }

   void FreeItems()
   {
      while (freeItems != nullptr) {
         WorkItem *next = freeItems->next;
         delete freeItems;
         freeItems = next;
      }
   }

   Mutex *mutex;
   Condition *workAvailable;
   Condition *threadsGone;
   WorkItem *head = nullptr;
   WorkItem *tail = nullptr;
   WorkItem *freeItems = nullptr;
   int minThreads = 0;
   int maxThreads = 0;
   int threadCount = 0;
   int idleCount = 0;
   int minIdle = 0;
   int reapPeriodMs = 0;
   ThreadPoolTimer *reapTimer = nullptr;
   bool stopping = false;
};


void
TPThreadImpl::Run()
{
   LogAtLevel(SystemEventLib::LEVEL_TRIVIA, PrintText("ThreadPoolImpl: Starting new thread"));
   pool->RunWorker();
   delete this;
   LogAtLevel(SystemEventLib::LEVEL_TRIVIA, PrintText("ThreadPoolImpl: Thread exiting"));
}


void
ThreadPoolTimer::Fire()
{
   pool->Reap(this);
}

} // namespace


int
ReapCount(int minIdle, int threadCount, int minThreads)
{
   if (minIdle <= 0 || threadCount <= minThreads) {
      return 0;
   }
   int k = (minIdle + 1) / 2;
   if (threadCount - k < minThreads) {
      k = threadCount - minThreads;
   }
   return k;
}


void
StartPoolMillis(ThreadPool *pool, int minThreads, int maxThreads, int reapMillis)
{
   static_cast<ThreadPoolImpl *>(pool)->StartMillis(minThreads, maxThreads, reapMillis);
}


int
PoolThreadCount(ThreadPool *pool)
{
   return static_cast<ThreadPoolImpl *>(pool)->ThreadCount();
}


ThreadPool *
NewThreadPool()
{
   return new ThreadPoolImpl();
}

} // namespace ThreadLib
} // namespace vma
