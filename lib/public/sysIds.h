/* sysIds.h --
 *    Thin wrappers that change the process's user and group ids. Each
 *    tries the 32-bit-id call first and falls back to the older one once
 *    the kernel answers ENOSYS.
 */
#ifndef SYSIDS_H
#define SYSIDS_H

#include <sys/types.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each returns the system call's result: 0, or -1 with errno set.
 * An id of (uid_t)-1 / (gid_t)-1 leaves that id unchanged. */
int Sys_SetUid(uid_t uid);
int Sys_SetGid(gid_t gid);
int Sys_SetResUid(uid_t ruid, uid_t euid, uid_t suid);
int Sys_SetResGid(gid_t rgid, gid_t egid, gid_t sgid);
int Sys_SetReUid(uid_t ruid, uid_t euid);
int Sys_SetReGid(gid_t rgid, gid_t egid);

/* The calls behind the wrappers: for each, the 32-bit-id form and the
 * older form. On x86-64 both forms are the process-wide C library calls
 * (the kernel has only 32-bit ids there). */
typedef struct SysIdCalls {
   int (*setUid32)(uid_t);
   int (*setUid)(uid_t);
   int (*setGid32)(gid_t);
   int (*setGid)(gid_t);
   int (*setResUid32)(uid_t, uid_t, uid_t);
   int (*setResUid)(uid_t, uid_t, uid_t);
   int (*setResGid32)(gid_t, gid_t, gid_t);
   int (*setResGid)(gid_t, gid_t, gid_t);
   int (*setReUid32)(uid_t, uid_t);
   int (*setReUid)(uid_t, uid_t);
   int (*setReGid32)(gid_t, gid_t);
   int (*setReGid)(gid_t, gid_t);
} SysIdCalls;

/* Replaces the call table (NULL restores the system's) and marks the
 * 32-bit-id calls as present again. For tests; not thread-safe. */
void Sys_SetIdCalls(const SysIdCalls *calls);

/* TRUE while the 32-bit-id calls are believed to exist. */
Bool Sys_Have32BitIdCalls(void);

#ifdef __cplusplus
}
#endif

#endif
