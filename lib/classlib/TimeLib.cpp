/* TimeLib.cpp --
 *    Milliseconds of the time of day and local-time records.
 */
#include "vma/TimeLib.h"

#include <string.h>
#include <sys/time.h>
#include <time.h>

namespace vma {
namespace TimeLib {

int64_t
NowMillis()
{
   struct timeval tv;
   gettimeofday(&tv, nullptr);
   return (int64_t)tv.tv_sec * 1000 + (int64_t)tv.tv_usec / 1000;
}


void
ToLocalTime(int64_t seconds, DateTime &record)
{
   struct tm tm;
   time_t t = seconds < 0 ? 0 : (time_t)seconds;

   if (localtime_r(&t, &tm) == nullptr) {
      t = 0;
      if (localtime_r(&t, &tm) == nullptr) {
         memset(&tm, 0, sizeof tm);
         tm.tm_year = 70;
         tm.tm_mday = 1;
      }
   }
   record.century = tm.tm_year / 100 + 19;
   record.year = tm.tm_year % 100;
   record.month = tm.tm_mon + 1;
   record.day = tm.tm_mday;
   record.hour = tm.tm_hour;
   record.minute = tm.tm_min;
   record.second = tm.tm_sec;
   record.millisecond = 0;
   record.utcOffsetMinutes = (int)(-tm.tm_gmtoff / 60);
   record.daylightSaving = tm.tm_isdst > 0;
   memset(record.zone, 0, sizeof record.zone);
   if (tm.tm_zone != nullptr) {
      strncpy(record.zone, tm.tm_zone, sizeof record.zone - 1);
   }
}


int64_t
FromLocalTime(const DateTime &record)
{
   struct tm tm;

   memset(&tm, 0, sizeof tm);
   tm.tm_year = record.century * 100 + record.year - 1900;
   tm.tm_mon = record.month - 1;
   tm.tm_mday = record.day;
   tm.tm_hour = record.hour;
   tm.tm_min = record.minute;
   tm.tm_sec = record.second;
   tm.tm_isdst = record.daylightSaving ? 1 : 0;

   /* Sets the library's timezone variable from TZ. */
   tzset();
   int64_t t = (int64_t)mktime(&tm);
   return t - (int64_t)timezone + (int64_t)record.utcOffsetMinutes * 60 +
          (record.daylightSaving ? 3600 : 0);
}


void
CurrentLocalTime(DateTime &record)
{
   ToLocalTime((int64_t)time(nullptr), record);
}

} // namespace TimeLib
} // namespace vma
