/* hostinfo.cpp --
 *    Host queries: the wall clock and the monotonic clock built on it.
 */
#include <sys/time.h>

#include <mutex>

#include "hostinfo.h"
#include "hostinfoInt.h"
#include "vm_assert.h"

/* Bases of the monotonic clock; workers read it too, hence the lock. */
static std::mutex hostinfoClockLock;
static VmTimeType hostinfoRealBase;
static VmTimeType hostinfoVirtualBase;
static VmTimeType hostinfoLastValue;


/*
 * Hostinfo_GetTimeOfDay --
 *    Wall-clock microseconds since 1970 into *time.
 */
void
Hostinfo_GetTimeOfDay(VmTimeType *time)
{
   struct timeval tv;

   gettimeofday(&tv, NULL);
   *time = (VmTimeType)tv.tv_sec * 1000000 + (VmTimeType)tv.tv_usec;
}


/*
 * HostinfoMonotonicStep --
 *    The next monotonic value for the wall-clock reading now: passes steps
 *    forward through; on a step back freezes one past the last value and
 *    runs on from there.
 */
VmTimeType
HostinfoMonotonicStep(VmTimeType now)
{
   std::lock_guard<std::mutex> guard(hostinfoClockLock);
   VmTimeType value = now - hostinfoRealBase + hostinfoVirtualBase;

   if ((int64)value < (int64)hostinfoLastValue) {
      hostinfoRealBase = now;
      hostinfoVirtualBase = hostinfoLastValue + 1;
      value = hostinfoLastValue + 1;
   }
   hostinfoLastValue = value;
   return value;
}


/*
 * Hostinfo_GetMonotonicTimeUS --
 *    Microseconds that never go backwards.
 */
VmTimeType
Hostinfo_GetMonotonicTimeUS(void)
{
   struct timeval tv;

   if (gettimeofday(&tv, NULL) != 0) {
      Panic("gettimeofday failed!\n");
   }
   return HostinfoMonotonicStep((VmTimeType)tv.tv_sec * 1000000 +
                                (VmTimeType)tv.tv_usec);
}
