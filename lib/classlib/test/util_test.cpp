/* util_test.cpp --
 *    Error texts, local-time round trips, identifiers, the session
 *    directory and ending the process.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "vma/TimeLib.h"
#include "vma/Util.h"
#include "vmaTestUtil.h"

using namespace vma;
using namespace vma::TimeLib;
using vmatest::Str;

namespace {

/* Sets TZ for one test and restores it afterwards. */
class ScopedTZ {
public:
   explicit ScopedTZ(const char *tz)
   {
      const char *old = getenv("TZ");
      hadOld = old != nullptr;
      if (hadOld) {
         oldValue = old;
      }
      setenv("TZ", tz, 1);
      tzset();
   }
   ~ScopedTZ()
   {
      if (hadOld) {
         setenv("TZ", oldValue.c_str(), 1);
      } else {
         unsetenv("TZ");
      }
      tzset();
   }

private:
   bool hadOld;
   std::string oldValue;
};

/* A European zone given by rule, so no zone files are needed. */
const char berlin[] = "CET-1CEST,M3.5.0,M10.5.0/3";

} // namespace

TEST(VmaErrorText, SystemTextOfErrno)
{
   StringRef text;
   ASSERT_EQ(open("/nonexistent/vma/file", O_RDONLY), -1);
   GetErrorText(text);
   EXPECT_EQ(Str(text), strerror(ENOENT));
   EXPECT_TRUE(text.IsOwned());

   errno = 123456;   /* unknown numbers get the library's text too */
   GetErrorText(text);
   EXPECT_EQ(Str(text), strerror(123456));
}

TEST(VmaLocalTime, FieldsAndNegativeSeconds)
{
   ScopedTZ tz(berlin);
   DateTime r;
   ToLocalTime(1151722800, r);   /* 2006-07-01 03:00:00 UTC */
   EXPECT_EQ(r.century, 20);
   EXPECT_EQ(r.year, 6);
   EXPECT_EQ(r.month, 7);
   EXPECT_EQ(r.day, 1);
   EXPECT_EQ(r.hour, 5);
   EXPECT_EQ(r.minute, 0);
   EXPECT_EQ(r.second, 0);
   EXPECT_EQ(r.millisecond, 0);
   EXPECT_EQ(r.utcOffsetMinutes, -120);
   EXPECT_TRUE(r.daylightSaving);
   EXPECT_STREQ(r.zone, "CEST");

   DateTime epoch, negative;
   ToLocalTime(0, epoch);
   ToLocalTime(-86400 * 365, negative);
   EXPECT_EQ(negative.century, 19);
   EXPECT_EQ(negative.year, 70);
   EXPECT_EQ(negative.month, 1);
   EXPECT_EQ(negative.day, 1);
   EXPECT_EQ(negative.hour, 1);   /* the epoch in CET */
   EXPECT_FALSE(negative.daylightSaving);
   EXPECT_STREQ(negative.zone, "CET");
   EXPECT_EQ(negative.utcOffsetMinutes, -60);
}

/* Round trips in winter, in summer and around both changes of 2006. */
TEST(VmaLocalTime, RoundTripAcrossDaylightSaving)
{
   for (const char *zone : {berlin, "EST5EDT,M4.1.0,M10.5.0", "UTC0"}) {
      ScopedTZ tz(zone);
      const int64_t times[] = {
         1136073600,            /* 2006-01-01 winter */
         1151722800,            /* 2006-07-01 summer */
         1143334800 - 1,        /* one second before the spring change (EU) */
         1143334800,            /* the spring change */
         1143334800 + 3600,
         1162083600 - 1,        /* before the autumn change (EU) */
         1162083600,            /* the autumn change: the repeated hour */
         1162083600 + 1800,
         1144047600,            /* the US spring change of 2006 */
         1162101600 - 1,
         1162101600,
         0,
      };
      for (int64_t t : times) {
         DateTime r;
         ToLocalTime(t, r);
         EXPECT_EQ(FromLocalTime(r), t) << zone << " " << t;
      }
   }
}

TEST(VmaLocalTime, NowAndCurrent)
{
   /* time() reads the kernel's coarse clock, which may lag a tick
    * behind the clock NowMillis reads: bound it by the precise one. */
   auto wallMs = [] {
      struct timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
   };
   int64_t before = wallMs();
   int64_t now = NowMillis();
   int64_t after = wallMs();
   EXPECT_GE(now, before);
   EXPECT_LE(now, after);

   ScopedTZ tz("UTC0");
   DateTime r;
   time_t t0 = time(nullptr);
   CurrentLocalTime(r);
   int64_t back = FromLocalTime(r);
   EXPECT_GE(back, (int64_t)t0);
   EXPECT_LE(back, (int64_t)time(nullptr));
}

TEST(VmaUuid, ShapeOfText)
{
   for (int i = 0; i < 50; i++) {
      StringRef text(StringRef::COPY, "old", 3);
      NewUuidText(text);
      std::string s = Str(text);
      ASSERT_EQ(s.size(), 36u) << s;
      const int groups[] = {8, 4, 4, 4, 12};
      size_t at = 0;
      for (int g = 0; g < 5; g++) {
         for (int k = 0; k < groups[g]; k++, at++) {
            char c = s[at];
            EXPECT_TRUE(isxdigit((unsigned char)c) || c == ' ') << s;
            EXPECT_FALSE(isupper((unsigned char)c)) << s;
         }
         if (g < 4) {
            EXPECT_EQ(s[at], '-') << s;
            at++;
         }
      }
   }
}

TEST(VmaUuid, FormatPadsWithBlanks)
{
   /* The layout NewUuidText formats, on values with few digits. */
   char buf[64];
   snprintf(buf, sizeof buf, "%8x-%4x-%4x-%4x-%4x%4x%4x", 0x1au, 0x2u, 0x0u,
            0xffffu, 0x3u, 0x40u, 0x500u);
   EXPECT_STREQ(buf, "      1a-   2-   0-ffff-   3  40 500");
}

TEST(VmaSessionDirectory, FixedBorrowedPath)
{
   StringRef text;
   GetSessionDirectory(text);
   EXPECT_EQ(Str(text), "/var/tmp/session");
   EXPECT_FALSE(text.IsOwned());
}

TEST(VmaEndProcess, ExitNowSkipsExitHandlers)
{
   EXPECT_EXIT(
      {
         atexit([] { fprintf(stderr, "handler ran"); });
         ExitNow(7);
      },
      ::testing::ExitedWithCode(7), "^$");
   EXPECT_EXIT(Abort(), ::testing::KilledBySignal(SIGABRT), "");
}
