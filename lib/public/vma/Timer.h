/* vma/Timer.h --
 *    The process-wide service of one-shot timers.
 */
#ifndef VMA_TIMER_H
#define VMA_TIMER_H

#include <stdint.h>

namespace vma {

namespace IO {
class Dispatcher;
}

namespace TimeLib {

/*
 * A one-shot timer: Fire is called once when due, on the timer thread or
 * (runInPool) on a pool thread of the service's dispatcher. A timer is
 * owned by whoever made it and must stay alive while pending or firing;
 * Fire may start it again.
 */
class Timer {
public:
   Timer() {}
   virtual ~Timer() {}
   virtual void Fire() = 0;
   /* Never called by the service. */
   virtual void Notify() {}

   /* Fires delay ms from now; returns the new id. */
   int64_t Start(int64_t delay, bool runInPool);
   /* Fires at due (ms since the epoch); returns the new id. */
   int64_t StartAt(int64_t due, bool runInPool);

   int64_t GetId() const { return id; }
   int64_t GetDue() const { return due; }

private:
   friend struct TimerService;
   friend bool CancelTimer(int64_t id);
   int64_t Insert();

   Timer *previous = nullptr;
   Timer *next = nullptr;
   int64_t due = 0;
   int64_t id = 0;
   bool runInPool = false;
};

/*
 * Sets up the service (ids start at 1000) and starts its thread; returns
 * the result of StartThread. Pooled timers run through dispatcher's
 * Schedule (null: on the timer thread). Calling it again only replaces
 * the dispatcher. A timer started before Init sets the service up with
 * no dispatcher.
 */
bool Init(IO::Dispatcher *dispatcher);
/* Removes the pending timer with this id; true when one was pending. */
bool CancelTimer(int64_t id);

} // namespace TimeLib
} // namespace vma

#endif
