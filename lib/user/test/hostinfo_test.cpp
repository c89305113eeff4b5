/* hostinfo_test.cpp --
 *    The monotonic clock over a wall clock that jumps.
 */
#include <gtest/gtest.h>

#include <time.h>

#include "hostinfo.h"
#include "hostinfoInt.h"

namespace {

TEST(Hostinfo, MonotonicClockFreezesOnAStepBack)
{
   const VmTimeType hour = 3600ULL * 1000000;
   /* Later than any real reading another test may have taken. */
   const VmTimeType t = 4000000000ULL * 1000000;

   struct Step {
      VmTimeType wall, expected;
   } steps[] = {
      { t, t },
      { t + 10, t + 10 },
      { t + 10 - hour, t + 11 },         // set back an hour
      { t + 20 - hour, t + 21 },         // runs on from there
      { t + 20 - hour, t + 21 },         // a repeated reading is fine
      { t + 25 - 2 * hour, t + 22 },     // back again
      { t + 1000 - 2 * hour, t + 997 },
      { t + 5 * hour, t + 7 * hour - 3 },   // a step forward passes
   };
   for (const Step &s : steps) {
      EXPECT_EQ(HostinfoMonotonicStep(s.wall), s.expected) << s.wall - t;
   }
}

TEST(Hostinfo, TimeOfDayIsMicrosecondsSince1970)
{
   VmTimeType now;
   time_t before = time(NULL);

   Hostinfo_GetTimeOfDay(&now);
   EXPECT_GE(now / 1000000, (VmTimeType)before);
   EXPECT_LE(now / 1000000, (VmTimeType)time(NULL));
   EXPECT_GE(Hostinfo_GetMonotonicTimeUS(), 1);
}

}  // namespace
