/* LoggerInt.h --
 *    The logger's clock, replaceable so that tests can place messages
 *    at chosen times.
 */
#ifndef VMA_LOGGERINT_H
#define VMA_LOGGERINT_H

#include <stdint.h>

namespace vma {
namespace SystemEventLib {

typedef int64_t (*LoggerClock)();

/* Makes the loggers read the time from clock; null restores the time of
 * day (TimeLib::NowMillis). */
void SetLoggerClock(LoggerClock clock);

} // namespace SystemEventLib
} // namespace vma

#endif
