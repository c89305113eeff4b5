/* authdConfigLock.h --
 *    The lock that the authentication daemon and its clients take on a
 *    VM configuration path: a lock file in the daemon's log directory
 *    named after the escaped path.
 */
#ifndef AUTHDCONFIGLOCK_H
#define AUTHDCONFIGLOCK_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new string (caller frees): the lock path of cfgPath (escaped as
 * given, not resolved). A path of 4096 bytes or more stops the program. */
char *VMAuthdConfigLockPath(const char *cfgPath);
/* Takes the write lock of cfgPath's lock path, retrying for up to
 * timeoutSec seconds. TRUE when held. */
Bool VMAuthdAcquireConfigLock(const char *cfgPath, int timeoutSec);
/* Releases it. TRUE when released. */
Bool VMAuthdReleaseConfigLock(const char *cfgPath);

#ifdef __cplusplus
}
#endif

#endif
