/* simple.cpp --
 *    The "Simple" back-end of the I/O manager: every request is one
 *    positioned vectored FileIO transfer (no seek), completed before the
 *    queue call returns.
 */
#include <errno.h>

#include "aioMgrInt.h"
#include "vm_assert.h"

namespace {

void
SimpleSizes(size_t *instanceSize, size_t *handleSize)
{
   *instanceSize = sizeof(AIOMgrStats);
   *handleSize = sizeof(AIOMgrFileHandle);
}


Bool
SimpleInit(AIOMgrInstance *)
{
   return TRUE;
}


void
SimpleExit(AIOMgrInstance *instance)
{
   AIOMgrLogStats("AIOMGR-S", (const AIOMgrStats *)instance->priv);
}


AIOMgrResult
SimpleOpen(AIOMgrInstance *instance, AIOMgrHandle *handle, const char *path,
           uint32 flags, FileIOOpenAction action)
{
   return AIOMgrFileOpen(instance, handle, (AIOMgrStats *)instance->priv,
                         path, flags, action);
}


/*
 * SimpleQueue --
 *    Counts the request and transfers length bytes at offset. An offset
 *    past what a file offset holds reports 0 bytes done; a failed
 *    transfer reports length.
 */
AIOMgrResult
SimpleQueue(AIOMgrHandle *handle, const struct iovec *entries, int count,
            Bool isWrite, uint64 offset, uint64 length, void *clientData,
            AIOMgrCallback callback, void *callbackData)
{
   AIOMgrFileHandle *fh = (AIOMgrFileHandle *)handle->priv;
   AIOMgrResult result;
   uint64 bytesDone;

   if (isWrite) {
      fh->stats->writes++;
      fh->stats->bytesWritten += length;
   } else {
      fh->stats->reads++;
      fh->stats->bytesRead += length;
   }
   if (length >= 0xFFFFFFFFULL) {
      NOT_IMPLEMENTED();
   }

   if (offset > (uint64)INT64_MAX || length > (uint64)INT64_MAX - offset) {
      result = AIOMgr_ResultFromErrno(EINVAL);
      bytesDone = 0;
   } else {
      size_t actual = 0;
      /* Straight into the entries: no gathering buffer. */
      FileIOResult fr = AIOMgrTransferAt(&fh->fd, entries, count, offset,
                                         (size_t)length, isWrite, &actual);

      if (fr == FILEIO_SUCCESS) {
         result = AIOMGR_SUCCESS;
         bytesDone = actual;
      } else {
         result = AIOMgr_ResultFromFileIO(fr);
         bytesDone = length;
      }
   }
   return AIOMgrComplete(result, bytesDone, clientData, callback,
                         callbackData);
}


void
SimpleUnused7(void)
{
   NOT_IMPLEMENTED();
}


Bool
SimplePoll(AIOMgrHandle *, uint32, uint32)
{
   return FALSE;
}


AIOMgrResult
SimpleUnused13(AIOMgrHandle *)
{
   return AIOMGR_SUCCESS;
}


void
SimpleSetFlag(AIOMgrHandle *, Bool)
{
}


void
SimpleStatistics(AIOMgrInstance *)
{
}

} // namespace


const AIOMgrOps aioMgrSimpleOps = {
   "Simple",
   SimpleSizes,
   SimpleInit,
   SimpleExit,
   SimpleOpen,
   AIOMgrFileClose,
   SimpleQueue,
   SimpleUnused7,
   AIOMgrFileIoctl,
   SimplePoll,
   AIOMgrFileGetSize,
   AIOMgrFileSetSize,
   AIOMgrFileSync,
   SimpleUnused13,
   SimpleSetFlag,
   SimpleStatistics,
};
