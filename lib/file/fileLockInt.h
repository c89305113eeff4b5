/* fileLockInt.h --
 *    What the lock-file tests need beyond fileLock.h: the system queries
 *    behind the protocol can be replaced, so that remote entries,
 *    non-linking file systems and the guard's waits can be exercised on a
 *    local disk without waiting.
 */
#ifndef FILELOCKINT_H
#define FILELOCKINT_H

#include "vm_basic_types.h"

typedef struct FileLockHooks {
   /* Waits between attempts at the guard (microseconds). */
   void (*sleepUs)(uint32 usec);
   /* TRUE when the directory is on a remote file system. */
   Bool (*isRemote)(const char *dir);
   /* The host's name (not freed), or NULL. */
   const char *(*hostName)(void);
   /* statfs type of the directory into *type; 0, or -1 with errno. */
   int (*fsType)(const char *dir, uint32 *type);
} FileLockHooks;

/* Replaces the system queries; NULL, or a NULL member, restores the
 * system's. Not thread-safe. */
void FileLockSetHooks(const FileLockHooks *hooks);

/* Whether lock files in a file system of this statfs type are made by
 * hard link; *known (optional) tells whether the type is in the table. */
Bool FileLockUsesLinks(uint32 fsType, Bool *known);

#endif
