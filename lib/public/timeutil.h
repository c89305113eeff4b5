/* timeutil.h --
 *    Time values as text.
 */
#ifndef TIMEUTIL_H
#define TIMEUTIL_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new string (caller frees): the ctime text of seconds since 1970,
 * without its line feed; NULL when the time cannot be converted. */
char *TimeUtil_TimeToString(int64 seconds);

#ifdef __cplusplus
}
#endif

#endif
