/* vmdbMount.h --
 *    Mounts of a peer database's subtrees at local paths, asked for as
 *    state requests under a subscriber connection's element so that any
 *    context can ask and wait; the connection carries them out.
 */
#ifndef VMDB_MOUNT_H
#define VMDB_MOUNT_H

#include "vmdb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Mounts the peer's remotePath at localPath over the subscriber
 * connection cnxPath, waiting (ctx's WAIT_FN) at most timeoutMs for the
 * answer. 0 when mounted; -1 when the current path cannot be read or
 * set, localPath already holds a mount or remotePath is already mounted;
 * the request's code (-8 below or above a mount, -14 ...); -41 without
 * an answer in time; a failure of the wait itself. ctx's current path is
 * kept. */
int VmdbMnt_Mount(VmdbCtx *ctx, const char *cnxPath, const char *remotePath,
                  const char *localPath, int32 timeoutMs);

/* Removes the mount at localPath (NULL: every mount of the connection);
 * doUnset also unsets the local subtree. 0, -1 as above, the request's
 * code, -41 after 10 s without an answer, a failure of the wait. */
int VmdbMnt_Unmount(VmdbCtx *ctx, const char *cnxPath, const char *localPath,
                    Bool doUnset);

#ifdef __cplusplus
}
#endif

#endif
