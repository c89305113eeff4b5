/* unbuf.cpp --
 *    The "Unbuf" and "UnbufSAN" back-ends of the I/O manager: as Simple,
 *    through a transfer routine chosen at init; the SAN routine marks the
 *    handle after every successful transfer. Opens pass the caller's flags
 *    unchanged (an unbuffered open asks for FILEIO_OPEN_UNBUFFERED itself).
 */
#include <errno.h>

#include "aioMgrInt.h"
#include "vm_assert.h"

namespace {

typedef struct UnbufHandle {
   AIOMgrFileHandle file;
   uint8 marked;       /* set at open and by the SAN routine */
} UnbufHandle;

/* Seeks and transfers; *bytesDone receives the bytes done. */
typedef AIOMgrResult (*UnbufTransferFn)(UnbufHandle *uh,
                                        const struct iovec *entries, int count,
                                        Bool isWrite, uint64 offset,
                                        uint64 length, uint64 *bytesDone);

typedef struct UnbufInstance {
   AIOMgrStats stats;
   UnbufTransferFn transfer;
} UnbufInstance;


/*
 * PlainTransfer, UnbufTransferPlain --
 *    The vectored transfer at offset, positioned (no seek). Any failure,
 *    an offset past what a file offset holds included, reports length as
 *    bytes done.
 */
inline __attribute__((always_inline)) AIOMgrResult
PlainTransfer(UnbufHandle *uh, const struct iovec *entries, int count,
              Bool isWrite, uint64 offset, uint64 length, uint64 *bytesDone)
{
   FileIOHandle *fd = &uh->file.fd;
   size_t actual = 0;
   FileIOResult fr;

   *bytesDone = length;
   if (offset > (uint64)INT64_MAX || length > (uint64)INT64_MAX - offset) {
      return AIOMgr_ResultFromErrno(EINVAL);
   }
   /* Straight into the entries: no gathering buffer. */
   fr = AIOMgrTransferAt(fd, entries, count, offset, (size_t)length, isWrite,
                         &actual);
   if (fr != FILEIO_SUCCESS) {
      return AIOMgr_ResultFromFileIO(fr);
   }
   *bytesDone = actual;
   return AIOMGR_SUCCESS;
}


AIOMgrResult
UnbufTransferPlain(UnbufHandle *uh, const struct iovec *entries, int count,
                   Bool isWrite, uint64 offset, uint64 length,
                   uint64 *bytesDone)
{
   return PlainTransfer(uh, entries, count, isWrite, offset, length,
                        bytesDone);
}


/* The plain routine; a reservation conflict (EBUSY) is an errno result
 * like any other failure. */
AIOMgrResult
UnbufTransferSAN(UnbufHandle *uh, const struct iovec *entries, int count,
                 Bool isWrite, uint64 offset, uint64 length,
                 uint64 *bytesDone)
{
   AIOMgrResult result = UnbufTransferPlain(uh, entries, count, isWrite,
                                            offset, length, bytesDone);
   if (result == AIOMGR_SUCCESS) {
      uh->marked = 1;
   }
   return result;
}


void
UnbufSizes(size_t *instanceSize, size_t *handleSize)
{
   *instanceSize = sizeof(UnbufInstance);
   *handleSize = sizeof(UnbufHandle);
}


Bool
UnbufInitPlain(AIOMgrInstance *instance)
{
   ((UnbufInstance *)instance->priv)->transfer = UnbufTransferPlain;
   return TRUE;
}


Bool
UnbufInitSAN(AIOMgrInstance *instance)
{
   ((UnbufInstance *)instance->priv)->transfer = UnbufTransferSAN;
   return TRUE;
}


void
UnbufExit(AIOMgrInstance *instance)
{
   AIOMgrLogStats("AIOMGR-U", &((UnbufInstance *)instance->priv)->stats);
}


/* The handle's counters are the first member of its instance's area, so
 * they lead back to the instance's routine. */
UnbufTransferFn
UnbufRoutine(const UnbufHandle *uh)
{
   return ((const UnbufInstance *)(const void *)uh->file.stats)->transfer;
}


AIOMgrResult
UnbufOpen(AIOMgrInstance *instance, AIOMgrHandle *handle, const char *path,
          uint32 flags, FileIOOpenAction action)
{
   UnbufHandle *uh = (UnbufHandle *)handle->priv;
   AIOMgrResult result;

   result = AIOMgrFileOpen(instance, handle,
                           &((UnbufInstance *)instance->priv)->stats, path,
                           flags, action);
   uh->marked = 1;
   return result;
}


AIOMgrResult
UnbufQueue(AIOMgrHandle *handle, const struct iovec *entries, int count,
           Bool isWrite, uint64 offset, uint64 length, void *clientData,
           AIOMgrCallback callback, void *callbackData)
{
   UnbufHandle *uh = (UnbufHandle *)handle->priv;
   AIOMgrResult result;
   uint64 bytesDone = 0;

   if (isWrite) {
      uh->file.stats->writes++;
      uh->file.stats->bytesWritten += length;
   } else {
      uh->file.stats->reads++;
      uh->file.stats->bytesRead += length;
   }
   if (length >= 0xFFFFFFFFULL) {
      NOT_IMPLEMENTED();
   }
   UnbufTransferFn transfer = UnbufRoutine(uh);
   /* The plain routine in place: a frame less under the system call. */
   result = transfer == UnbufTransferPlain
               ? PlainTransfer(uh, entries, count, isWrite, offset, length,
                               &bytesDone)
               : transfer(uh, entries, count, isWrite, offset, length,
                          &bytesDone);
   return AIOMgrComplete(result, bytesDone, clientData, callback,
                         callbackData);
}


void
UnbufUnused7(void)
{
   NOT_IMPLEMENTED();
}


Bool
UnbufPoll(AIOMgrHandle *, uint32, uint32)
{
   return FALSE;
}


AIOMgrResult
UnbufUnused13(AIOMgrHandle *)
{
   return AIOMGR_SUCCESS;
}


void
UnbufSetFlag(AIOMgrHandle *, Bool)
{
}


void
UnbufStatistics(AIOMgrInstance *)
{
}

} // namespace


const AIOMgrOps aioMgrUnbufOps = {
   "Unbuf",
   UnbufSizes,
   UnbufInitPlain,
   UnbufExit,
   UnbufOpen,
   AIOMgrFileClose,
   UnbufQueue,
   UnbufUnused7,
   AIOMgrFileIoctl,
   UnbufPoll,
   AIOMgrFileGetSize,
   AIOMgrFileSetSize,
   AIOMgrFileSync,
   UnbufUnused13,
   UnbufSetFlag,
   UnbufStatistics,
};

const AIOMgrOps aioMgrUnbufSANOps = {
   "UnbufSAN",
   UnbufSizes,
   UnbufInitSAN,
   UnbufExit,
   UnbufOpen,
   AIOMgrFileClose,
   UnbufQueue,
   UnbufUnused7,
   AIOMgrFileIoctl,
   UnbufPoll,
   AIOMgrFileGetSize,
   AIOMgrFileSetSize,
   AIOMgrFileSync,
   UnbufUnused13,
   UnbufSetFlag,
   UnbufStatistics,
};
