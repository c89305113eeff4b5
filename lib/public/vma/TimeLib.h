/* vma/TimeLib.h --
 *    Time of day in milliseconds and local-time records.
 */
#ifndef VMA_TIMELIB_H
#define VMA_TIMELIB_H

#include <stdint.h>

namespace vma {
namespace TimeLib {

struct DateTime {
   int century;            /* year / 100 (20 for 2006) */
   int year;               /* year % 100 (6 for 2006) */
   int month;              /* 1 to 12 */
   int day;                /* 1 to 31 */
   int hour;
   int minute;
   int second;
   int millisecond;        /* 0 when filled by ToLocalTime */
   int utcOffsetMinutes;   /* minutes west of UTC */
   bool daylightSaving;
   char zone[32];          /* zone abbreviation, NUL-terminated */
};

/* Milliseconds since the epoch of the time of day. */
int64_t NowMillis();
/* Fills record with the local time of seconds since the epoch; a negative
 * value or a failed conversion gives the epoch. */
void ToLocalTime(int64_t seconds, DateTime &record);
/* Seconds since the epoch of a record; the inverse of ToLocalTime. */
int64_t FromLocalTime(const DateTime &record);
/* ToLocalTime of the current time. */
void CurrentLocalTime(DateTime &record);

} // namespace TimeLib
} // namespace vma

#endif
