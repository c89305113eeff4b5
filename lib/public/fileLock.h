/* fileLock.h --
 *    Locks on a file through small lock files beside it: shared (any
 *    number of readers) or exclusive (one writer).
 */
#ifndef FILELOCK_H
#define FILELOCK_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Locks path, shared or exclusive. 1 the lock is taken; 0 another live
 * process holds a conflicting lock; -1 an error (logged). */
int FileLock_Lock(const char *path, Bool shared);
/* Releases a lock taken with the same shared value. TRUE when released. */
Bool FileLock_Unlock(const char *path, Bool shared);
/* Removes the write locks (and the files) of temporary redo logs
 * "*.TMPREDO_??????" in directory whose locker on this host is gone. */
void FileLock_CleanStaleRedoLocks(const char *directory);
/* Process-wide settings: flock instead of lock files (no lock files are
 * made then), the pid written into entries (0: the process id), and a
 * flag kept for callers. Without a call the defaults hold. */
void FileLock_Init(Bool useFlock, int lockerPid, Bool flag);

#ifdef __cplusplus
}
#endif

#endif
