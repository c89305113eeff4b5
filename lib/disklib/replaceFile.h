/* replaceFile.h --
 *    Putting a rewritten disk file in the place of the old one so that
 *    the disk's name never stands for a missing or half-written file.
 */
#ifndef REPLACEFILE_H
#define REPLACEFILE_H

#include <sys/types.h>

#include "diskLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * DiskLibReplaceFile --
 *    Puts the finished file newFile under path. newFile is synced first.
 *    On path's own file system it is renamed over path; on another one it
 *    is first copied beside path under path + the temporary file
 *    extension option (holes stay holes; a leftover there is deleted
 *    first), that copy is synced and renamed over path. The new file
 *    takes path's mode (and owner where allowed) and the directory is
 *    synced after the rename. A kill at any step leaves the old or the
 *    new file under path, whole.
 *
 *    On success newFile no longer exists. On failure path is unchanged,
 *    newFile is kept and nothing else is left behind. NOSPACE when the
 *    copy beside path does not fit, else the errno folded as
 *    DiskLib_MakeError folds SYSTEM results.
 */
DiskLibError DiskLibReplaceFile(const char *path, const char *newFile);

/* Writes all n bytes of buf to fd at offset at; FALSE with errno. */
Bool DiskLibWriteAll(int fd, const void *buf, size_t n, off_t at);

/* Syncs the directory that holds path, so a rename or a new name in it
 * lasts. Inside a sync batch it is only noted, and synced at its end. */
void DiskLibSyncDirectory(const char *path);

/*
 * A sync batch: between DiskLibSyncBegin and the DiskLibSyncEnd that
 * matches it (they nest), the descriptor files a disk operation writes
 * and the directories it changes are synced once each, at the end,
 * instead of at every write: an operation that writes its descriptor a
 * dozen times would otherwise force the host to write back everything
 * it has dirtied as often. A stop of the process between two steps
 * still finds every file whole, since each one is still replaced by a
 * rename. Per thread.
 */
void DiskLibSyncBegin(void);
/* Syncs what the batch noted when the outermost batch ends. Returns
 * the first failure (SYSTEM with its errno), else success. */
DiskLibError DiskLibSyncEnd(void);
/* Ends a batch around an operation that returned err: err when it
 * failed, else the batch's own result. */
static inline DiskLibError
DiskLibSyncFinish(DiskLibError err)
{
   DiskLibError synced = DiskLibSyncEnd();
   return DISKLIB_FAILED(err) ? err : synced;
}
/* TRUE inside a batch: path, just written, is noted for its end. */
Bool DiskLibSyncLater(const char *path);

#ifdef __cplusplus
}
#endif

#endif
