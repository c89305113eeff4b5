/* hostinfo.h --
 *    Queries about the host and the process. For now: the clocks.
 */
#ifndef HOSTINFO_H
#define HOSTINFO_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Wall-clock time in microseconds since 1970. */
void Hostinfo_GetTimeOfDay(VmTimeType *time);
/* Microseconds that never go backwards: a wall clock set back freezes
 * the value one microsecond past the last one, from where it runs on. */
VmTimeType Hostinfo_GetMonotonicTimeUS(void);
/* A new string (caller frees): the running program's path, read from
 * "/proc/self/exe" with the effective user id raised to root for the
 * read; NULL after a warning when it cannot be read. */
char *Hostinfo_GetModulePath(void);

#ifdef __cplusplus
}
#endif

#endif
