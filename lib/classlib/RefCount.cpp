/* RefCount.cpp --
 *    A reference count under a mutex.
 */
#include "vma/RefCount.h"

#include "vma/Exceptions.h"
#include "vma/ThreadLib.h"

namespace vma {

// Counts references from an initial one held by the creator, and throws rather than let Inc or Dec
// work on a count that has reached zero.
RefCount::RefCount()
   : mutex(ThreadLib::NewMutex()), count(1)
{
}


RefCount::~RefCount()
{
   delete mutex;
}


void
RefCount::Inc()
{
   mutex->Lock();
   if (count <= 0) {
      mutex->Unlock();
      throw new RuntimeException("RefCount::Inc");
   }
   count++;
   mutex->Unlock();
}


bool
RefCount::Dec()
{
   mutex->Lock();
   if (count <= 0) {
      mutex->Unlock();
      throw new RuntimeException("RefCount::Dec");
   }
   // Decided under the mutex, so only one caller sees true.
   bool last = --count == 0;
   mutex->Unlock();
   return last;
}

} // namespace vma
