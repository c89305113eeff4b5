/* Timer.cpp --
 *    The process-wide timer service: one sorted list, one mutex, one
 *    condition and one thread.
 */
#include <limits.h>

#include "vma/Dispatcher.h"
#include "vma/Exceptions.h"
#include "vma/SystemEventLib.h"
#include "vma/ThreadLib.h"
#include "vma/TimeLib.h"
#include "vma/Timer.h"
#include "DispatcherInt.h"

namespace vma {
namespace TimeLib {

struct TimerService {
   IO::Dispatcher *dispatcher = nullptr;
   ThreadLib::Mutex *mutex = nullptr;
   ThreadLib::Condition *condition = nullptr;
   Timer *head = nullptr;
   Timer *tail = nullptr;
   int64_t nextId = 1000;
   bool started = false;

   static void FirePooled(void *argument);
   static void FireTimer(Timer *timer, const char *prefix);
   static void Loop();
};

namespace {

TimerService service;

/* Longest single wait; a later timer is simply waited for again. */
const int64_t MAX_WAIT_MS = INT_MAX;

class ThreadImpl : public ThreadLib::Thread {
public:
   void Run() override { TimerService::Loop(); }
};

/* Never destroyed: the timer thread lives until the process ends, and may
 * only be starting while static destructors run at exit. */
ThreadImpl *const timerThread = new ThreadImpl;


bool
SetUp(IO::Dispatcher *dispatcher, bool setDispatcher)
{
   static ThreadLib::Mutex *initLock = ThreadLib::NewMutex();

   initLock->Lock();
   bool result = true;
   if (service.mutex == nullptr) {
      service.mutex = ThreadLib::NewMutex();
      service.condition = ThreadLib::NewCondition();
      service.nextId = 1000;
   }
   if (setDispatcher) {
      service.dispatcher = dispatcher;
   }
   if (!service.started) {
      result = ThreadLib::StartThread(timerThread);
      service.started = result;
   }
   initLock->Unlock();
   return result;
}

} // namespace


void
TimerService::FireTimer(Timer *timer, const char *prefix)
{
   try {
      timer->Fire();
   } catch (Throwable *e) {
      IO::LogException(SystemEventLib::LEVEL_INFO, prefix, e, false);
      delete e;
   }
}


void
TimerService::FirePooled(void *argument)
{
   FireTimer((Timer *)argument, "Unhandled exception in timer: ");
}


void
TimerService::Loop()
{
   for (;;) {
      service.mutex->Lock();
      if (service.head == nullptr) {
         service.condition->Wait(service.mutex);
      } else {
         int64_t left = service.head->due - NowMillis();
         if (left > 0) {
            service.condition->TimedWait(service.mutex,
                                         (int)(left < MAX_WAIT_MS ? left : MAX_WAIT_MS));
         }
      }

      int64_t now = NowMillis();
      Timer *first = service.head;
      Timer *last = nullptr;
      Timer *t = service.head;
      while (t != nullptr && t->due <= now) {
         last = t;
         t = t->next;
      }
      if (last == nullptr) {
         first = nullptr;
      } else {
         last->next = nullptr;
         service.head = t;
         if (t == nullptr) {
            service.tail = nullptr;
         } else {
            t->previous = nullptr;
         }
      }
      IO::Dispatcher *dispatcher = service.dispatcher;
      service.mutex->Unlock();

      while (first != nullptr) {
         Timer *following = first->next;
         first->previous = nullptr;
         first->next = nullptr;
         if (first->runInPool && dispatcher != nullptr) {
            dispatcher->Schedule(FirePooled, first);
         } else {
            FireTimer(first, "Unhandled timer exception: ");
         }
         first = following;
      }
   }
}


int64_t
Timer::Insert()
{
   if (service.mutex == nullptr || !service.started) {
      SetUp(nullptr, false);
   }
   service.mutex->Lock();
   id = service.nextId++;

   Timer *at = service.head;
   while (at != nullptr && at->due < due) {
      at = at->next;
   }
   if (at == nullptr) {
      previous = service.tail;
      next = nullptr;
      if (service.tail != nullptr) {
         service.tail->next = this;
      } else {
         service.head = this;
      }
      service.tail = this;
   } else {
      next = at;
      previous = at->previous;
      if (at->previous != nullptr) {
         at->previous->next = this;
      } else {
         service.head = this;
      }
      at->previous = this;
   }
   int64_t assigned = id;
   service.condition->Signal();
   service.mutex->Unlock();
   return assigned;
}


int64_t
Timer::Start(int64_t delay, bool pooled)
{
   due = NowMillis() + delay;
   runInPool = pooled;
   /* A due timer may fire and be restarted before we return: hand back
    * the id assigned under the mutex. */
   return Insert();
}


int64_t
Timer::StartAt(int64_t when, bool pooled)
{
   due = when;
   runInPool = pooled;
   return Insert();
}


bool
Init(IO::Dispatcher *dispatcher)
{
   return SetUp(dispatcher, true);
}


bool
CancelTimer(int64_t id)
{
   if (service.mutex == nullptr) {
      return false;
   }
   service.mutex->Lock();
   Timer *t = service.head;
   while (t != nullptr && t->id != id) {
      t = t->next;
   }
   if (t != nullptr) {
      if (t->previous != nullptr) {
         t->previous->next = t->next;
      } else {
         service.head = t->next;
      }
      if (t->next != nullptr) {
         t->next->previous = t->previous;
      } else {
         service.tail = t->previous;
      }
      t->previous = nullptr;
      t->next = nullptr;
   }
   service.mutex->Unlock();
   return t != nullptr;
}

} // namespace TimeLib
} // namespace vma
