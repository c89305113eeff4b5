/* ReadWriteLock.cpp --
 *    A readers-writer lock over a mutex and a condition.
 */
#include "vma/ReadWriteLock.h"

#include "vma/ThreadLib.h"
#include "vma/Util.h"

namespace vma {
namespace ThreadLib {

// Lets several readers or one writer in at a time, using a mutex only to guard the reader count
// and writer flag and a condition to wait for them to change; waiters test again after each
// wake-up, and an unlock with nothing held aborts.
ReadWriteLock::ReadWriteLock()
   : mutex(NewMutex()), condition(NewCondition()), readers(0), writer(false)
{
}


ReadWriteLock::~ReadWriteLock()
{
   delete condition;
   delete mutex;
}


void
ReadWriteLock::LockRead()
{
   mutex->Lock();
   while (writer) {
      condition->Wait(mutex);
   }
   readers++;
   mutex->Unlock();
}


void
ReadWriteLock::UnlockRead()
{
   mutex->Lock();
   if (readers <= 0) {
      Abort();
   }
   if (--readers == 0) {
      // Only the last reader to leave can let a waiting writer in.
      condition->Broadcast();
   }
   mutex->Unlock();
}


void
ReadWriteLock::LockWrite()
{
   mutex->Lock();
   while (readers > 0 || writer) {
      condition->Wait(mutex);
   }
   writer = true;
   mutex->Unlock();
}


void
ReadWriteLock::UnlockWrite()
{
   mutex->Lock();
   if (!writer) {
      Abort();
   }
   writer = false;
   condition->Broadcast();
   mutex->Unlock();
}

} // namespace ThreadLib
} // namespace vma
