/* record.cpp --
 *    The "Record" back-end for tests: "Simple" transfers that are logged
 *    in order, with one failing or shortened transfer on request.
 */
#include <errno.h>

#include <vector>

#include "aioMgrInt.h"
#include "aioMgrRecord.h"
#include "vm_assert.h"

namespace {

struct Fault {
   uint32 n = 0;            /* 0: none */
   Bool fail = FALSE;
   AIOMgrResult result = 0;
   uint64 bytes = 0;
};

struct Held {
   AIOMgrCallback callback;
   void *callbackData;
   void *clientData;
   uint64 bytesDone;
   AIOMgrResult result;
};

std::vector<AIOMgrRecordEntry> recorded;
Fault fault;
Bool holding = FALSE;
std::vector<Held> held;


void
RecordSizes(size_t *instanceSize, size_t *handleSize)
{
   *instanceSize = sizeof(AIOMgrStats);
   *handleSize = sizeof(AIOMgrFileHandle);
}


Bool
RecordInit(AIOMgrInstance *)
{
   return TRUE;
}


void
RecordExit(AIOMgrInstance *)
{
}


AIOMgrResult
RecordOpen(AIOMgrInstance *instance, AIOMgrHandle *handle, const char *path,
           uint32 flags, FileIOOpenAction action)
{
   return AIOMgrFileOpen(instance, handle, (AIOMgrStats *)instance->priv,
                         path, flags, action);
}


/* Seeks and moves length bytes of the entries (fewer entries when the
 * length stops short of them). */
AIOMgrResult
Transfer(AIOMgrFileHandle *fh, const struct iovec *entries, int count,
         Bool isWrite, uint64 offset, uint64 length, uint64 *bytesDone)
{
   std::vector<struct iovec> cut;
   uint64 left = length;

   for (int i = 0; i < count && left > 0; i++) {
      struct iovec e = entries[i];
      if (e.iov_len > left) {
         e.iov_len = (size_t)left;
      }
      left -= e.iov_len;
      cut.push_back(e);
   }
   if (FileIO_Seek(&fh->fd, (int64)offset, FILEIO_SEEK_BEGIN) != (int64)offset) {
      *bytesDone = 0;
      return AIOMgr_ResultFromErrno(errno != 0 ? errno : EINVAL);
   }
   size_t actual = 0;
   FileIOResult fr = isWrite
      ? FileIO_Writev(&fh->fd, cut.data(), (int)cut.size(), (size_t)length,
                      &actual)
      : FileIO_Readv(&fh->fd, cut.data(), (int)cut.size(), (size_t)length,
                     &actual);
   if (fr != FILEIO_SUCCESS) {
      *bytesDone = length;
      return AIOMgr_ResultFromFileIO(fr);
   }
   *bytesDone = actual;
   return AIOMGR_SUCCESS;
}


AIOMgrResult
RecordQueue(AIOMgrHandle *handle, const struct iovec *entries, int count,
            Bool isWrite, uint64 offset, uint64 length, void *clientData,
            AIOMgrCallback callback, void *callbackData)
{
   AIOMgrFileHandle *fh = (AIOMgrFileHandle *)handle->priv;
   AIOMgrResult result;
   uint64 bytesDone;
   uint32 n = (uint32)recorded.size() + 1;

   if (n == fault.n && fault.fail) {
      result = fault.result;
      bytesDone = length;
   } else if (n == fault.n) {
      result = Transfer(fh, entries, count, isWrite, offset,
                        fault.bytes < length ? fault.bytes : length,
                        &bytesDone);
   } else {
      result = Transfer(fh, entries, count, isWrite, offset, length,
                        &bytesDone);
   }
   recorded.push_back({isWrite, offset, length, result});
   if (holding && callback != NULL) {
      held.push_back({callback, callbackData, clientData, bytesDone, result});
      return AIOMGR_ASYNC;
   }
   return AIOMgrComplete(result, bytesDone, clientData, callback,
                         callbackData);
}


void
RecordUnused7(void)
{
   NOT_IMPLEMENTED();
}


Bool
RecordPoll(AIOMgrHandle *, uint32, uint32)
{
   return FALSE;
}


AIOMgrResult
RecordUnused13(AIOMgrHandle *)
{
   return AIOMGR_SUCCESS;
}


void
RecordSetFlag(AIOMgrHandle *, Bool)
{
}


void
RecordStatistics(AIOMgrInstance *)
{
}


const AIOMgrOps aioMgrRecordOps = {
   AIOMGR_RECORD_NAME,
   RecordSizes,
   RecordInit,
   RecordExit,
   RecordOpen,
   AIOMgrFileClose,
   RecordQueue,
   RecordUnused7,
   AIOMgrFileIoctl,
   RecordPoll,
   AIOMgrFileGetSize,
   AIOMgrFileSetSize,
   AIOMgrFileSync,
   RecordUnused13,
   RecordSetFlag,
   RecordStatistics,
};

} // namespace


void
AIOMgrRecord_Register(void)
{
   for (AIOMgrInstance *i = AIOMgrFirstInstance(); i != NULL; i = i->next) {
      if (i->ops == &aioMgrRecordOps) {
         AIOMgrRecord_Reset();
         return;
      }
   }
   AIOMgrRegister(&aioMgrRecordOps);
   AIOMgrRecord_Reset();
}


void
AIOMgrRecord_Reset(void)
{
   recorded.clear();
   fault = Fault();
   holding = FALSE;
   held.clear();
}


void
AIOMgrRecord_HoldCompletions(Bool hold)
{
   holding = hold;
}


uint32
AIOMgrRecord_ReleaseHeld(void)
{
   uint32 n = 0;
   while (!held.empty()) {
      Held h = held.front();
      held.erase(held.begin());
      h.callback(h.callbackData, h.clientData, h.bytesDone, h.result);
      n++;
   }
   return n;
}


uint32
AIOMgrRecord_Count(void)
{
   return (uint32)recorded.size();
}


const AIOMgrRecordEntry *
AIOMgrRecord_Get(uint32 i)
{
   return i < recorded.size() ? &recorded[i] : NULL;
}


void
AIOMgrRecord_FailTransfer(uint32 n, AIOMgrResult result)
{
   fault.n = n;
   fault.fail = TRUE;
   fault.result = result;
}


void
AIOMgrRecord_ShortenTransfer(uint32 n, uint64 bytes)
{
   fault.n = n;
   fault.fail = FALSE;
   fault.bytes = bytes;
}
