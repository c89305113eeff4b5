/* timeutil_test.cpp --
 *    Time values as ctime text without the line feed.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

#include "timeutil.h"

namespace {

TEST(TimeUtil, CtimeTextWithoutLineFeed)
{
   setenv("TZ", "UTC", 1);
   tzset();
   struct Case {
      int64 seconds;
      const char *text;
   } cases[] = {
      { 0, "Thu Jan  1 00:00:00 1970" },
      { 1700000000, "Tue Nov 14 22:13:20 2023" },
      { 2147483648LL, "Tue Jan 19 03:14:08 2038" },   // past 32 bits
      { -86400, "Wed Dec 31 00:00:00 1969" },
   };
   for (const Case &c : cases) {
      char *s = TimeUtil_TimeToString(c.seconds);
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s, c.text);
      free(s);
   }
   EXPECT_EQ(TimeUtil_TimeToString(INT64_MAX), nullptr);
}

}  // namespace
