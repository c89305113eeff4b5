/* hostinfo.h --
 *    Queries about the host and the process: host name, processors,
 *    memory, the clocks, the kernel version, the user, the executable,
 *    and the preparation of a forked child before it runs a program.
 */
#ifndef HOSTINFO_H
#define HOSTINFO_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host's canonical name (the node name resolved), cached; owned by
 * the module. NULL when it cannot be found (not cached then). */
const char *Hostinfo_GetHostName(void);
/* The number of processors in /proc/cpuinfo (cached once found); -1
 * after an error message when it cannot be read. */
int Hostinfo_CountProcessors(void);
/* Memory in 4096-byte pages: *minimum 128, *maximum the total rounded up
 * (32 MiB steps above 128 MiB, else 8 MiB), *current (when not NULL) the
 * cached and free pages. FALSE when the system cannot tell. */
Bool Hostinfo_GetMemoryPages(uint32 *minimum, uint32 *maximum,
                             uint32 *current);

/* Wall-clock time in microseconds since 1970. */
void Hostinfo_GetTimeOfDay(VmTimeType *time);
/* Microseconds that never go backwards: a wall clock set back freezes
 * the value one microsecond past the last one, from where it runs on. */
VmTimeType Hostinfo_GetMonotonicTimeUS(void);

/* Component 0 (major), 1 (minor) or 2 (patch) of the kernel release; 0
 * for other indices. */
int Hostinfo_GetOSVersion(int index);
/* TRUE when the kernel's version text names an SMP kernel. */
Bool Hostinfo_IsSmpKernel(void);
/* The kernel release text (owned by the module). */
const char *Hostinfo_GetKernelRelease(void);

/* A new string (caller frees): the real user's name, else $USER; NULL
 * when neither is known. */
char *Hostinfo_GetUserName(void);
/* A new string (caller frees): the running program's path, read with the
 * effective user raised to root; empty after a warning on failure. */
char *Hostinfo_GetExecutablePath(void);
/* A new string (caller frees): the running program's path, read from
 * "/proc/self/exe" with the effective user id raised to root for the
 * read; NULL after a warning when it cannot be read. */
char *Hostinfo_GetModulePath(void);
/* Logs the process's memory use from /proc/self/statm. */
void Hostinfo_LogProcessMemory(void);
/* In a forked child before exec: default signal actions, descriptors
 * above 2 closed, the address-space limit raised to its maximum, the I/O
 * privilege level lowered. Returns the result of the last user-id call
 * (0 on success). */
int Hostinfo_ResetProcessState(void);

#ifdef __cplusplus
}
#endif

#endif
