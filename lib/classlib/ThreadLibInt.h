/* ThreadLibInt.h --
 *    The POSIX mutex behind ThreadLib::Mutex, and the deadline
 *    arithmetic of timed waits; shared by the thread primitives and
 *    their tests.
 */
#ifndef VMA_THREADLIBINT_H
#define VMA_THREADLIBINT_H

#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "vma/ThreadLib.h"

namespace vma {
namespace ThreadLib {

class PosixMutex : public virtual Mutex {
public:
   PosixMutex();
   ~PosixMutex() override;

   void ToString(StringRef &out) const override;
   int Lock() override;
   int Unlock() override;
   bool TryLock() override;
   void CheckLock() override;
   PosixMutex *GetPosixMutex() override { return this; }

   pthread_mutex_t *Native() { return &mutex; }
   /* A condition wait hands the mutex away and takes it back: the holder
    * keeps the flag true exactly while it holds the mutex. */
   void MarkReleased() { locked.store(false, std::memory_order_relaxed); }
   void MarkAcquired() { locked.store(true, std::memory_order_relaxed); }

private:
   pthread_mutex_t mutex;
   /* Some thread holds the mutex; written by the holder only, read
    * without the mutex by CheckLock. */
   std::atomic<bool> locked;
};

/* The absolute deadline ms milliseconds after now, nanoseconds carried
 * into whole seconds. */
struct timespec TimedWaitDeadline(const struct timeval &now, int ms);

} // namespace ThreadLib
} // namespace vma

#endif
