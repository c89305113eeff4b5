/* sparseWriteBack.cpp --
 *    When the grain tables changed in memory reach the file: a write
 *    policy per copy (primary and redundant), the dirty maps, and the full
 *    flush that writes adjacent dirty tables together.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "log.h"
#include "sparse.h"
#include "vm_assert.h"

namespace {

/* What a change asks to write now. */
const int64 kNone = -1;
const int64 kAll = -2;

/* Sectors one flush write may cover. */
const uint64 kMaxFlushSectors = 128;


SparseWriteBack *
WB(SparseExtent *se)
{
   return &se->md->wb;
}


Bool
Redundant(const SparseExtent *se)
{
   return se->header != NULL &&
          (se->header->flags & SPARSE_FLAG_REDUNDANT_GT) != 0;
}


Bool
HasCopy(SparseExtent *se, int copy)
{
   return copy == SPARSE_COPY_GT || Redundant(se);
}


/* The file sector of copy c of table t; FALSE when it has none (no
 * table, or a redundant copy of a table outside the primary block). */
Bool
Place(SparseExtent *se, int c, uint32 t, uint64 *sector)
{
   SparseGrainMD *md = se->md;
   uint64 gde = SparseGD_Entry(&md->gd, t);

   if (gde == 0) {
      return FALSE;
   }
   if (c == SPARSE_COPY_GT) {
      *sector = gde;
      return TRUE;
   }
   if (gde < md->blockFirst || gde + md->gtSectors > md->blockEnd) {
      return FALSE;
   }
   *sector = gde + md->rgdOffset - md->gdOffset;
   return TRUE;
}


void
MarkDirty(SparseWriteBack *wb, int c, uint32 t)
{
   if (wb->dirty[c][t] == 0) {
      wb->dirty[c][t] = 1;
      wb->dirtyCount[c]++;
   }
   if (t < wb->lowest[c]) {
      wb->lowest[c] = t;
   }
}


void
ClearDirty(SparseWriteBack *wb, int c, uint32 t)
{
   if (wb->dirty[c][t] != 0) {
      wb->dirty[c][t] = 0;
      wb->dirtyCount[c]--;
   }
}


void
NoteError(SparseWriteBack *wb, DiskLibError err)
{
   if (DISKLIB_SUCCEEDED(wb->firstError)) {
      wb->firstError = err;
   }
}


/*
 * WriteTables --
 *    One write of the tables first..first+n-1 of copy c, which lie one
 *    after the other from sector. A failure leaves them dirty.
 */
DiskLibError
WriteTables(SparseExtent *se, int c, uint32 first, uint32 n, uint64 sector)
{
   SparseGrainMD *md = se->md;
   SparseWriteBack *wb = WB(se);
   size_t bytes = md->gtSectors * DISKLIB_SECTOR_SIZE;
   std::vector<struct iovec> v(n);
   std::vector<uint8> pad;

   /* A table shorter than its sectors is padded with zeros. */
   if (md->gtBytes < bytes) {
      pad.assign(bytes, 0);
   }
   std::vector<std::vector<uint8>> copies;
   for (uint32 k = 0; k < n; k++) {
      const uint8 *b = SparseGCache_ReadView(&md->gt.store, first + k);
      ASSERT(b != NULL);
      if (pad.empty()) {
         v[k] = {(void *)b, bytes};
      } else {
         copies.emplace_back(pad);
         memcpy(copies.back().data(), b, md->gtBytes);
         v[k] = {copies.back().data(), bytes};
      }
   }
   uint64 want = bytes * n;
   AIOMgrResult r = AIOMgr_Queue(se->handle, v.data(), (int)n, TRUE,
                                 sector * DISKLIB_SECTOR_SIZE, want, NULL,
                                 NULL, NULL);
   if (AIOMGR_IS_SUCCESS(r)) {
      for (uint32 k = 0; k < n; k++) {
         ClearDirty(wb, c, first + k);
      }
      return DISKLIBERR_SUCCESS;
   }
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
   for (uint32 k = 0; k < n; k++) {
      Log(SPARSEPFX "\"%s\" : Failed to write %sGT %d. Requested %" PRId64
          " byte(s), returned %" PRId64 " byte(s). %s (%d).\n", se->path,
          c == SPARSE_COPY_RGT ? "R" : "", (int)(first + k), (int64)bytes,
          (int64)0, DiskLib_ErrorText(err),
          (int)err);
      /* Written again at the next flush. */
      MarkDirty(wb, c, first + k);
   }
   return err;
}


/* Writes table t of copy c alone. */
DiskLibError
WriteOne(SparseExtent *se, int c, uint32 t)
{
   uint64 sector;
   if (!Place(se, c, t, &sector)) {
      return DISKLIBERR_SUCCESS;
   }
   return WriteTables(se, c, t, 1, sector);
}


/* The policy's answer for a change of t in copy c. */
int64
Choose(SparseWriteBack *wb, int c, uint32 t)
{
   switch (wb->policy[c]) {
   case DISKLIB_WRITE_DELAYTOFLUSH:
   case DISKLIB_WRITE_PERIODIC:
      return kNone;
   case DISKLIB_WRITE_DELAYTOGTCHANGE:
      if (wb->lastTable >= 0 && wb->lastTable != (int64)t &&
          wb->dirty[c][wb->lastTable] != 0) {
         ClearDirty(wb, c, (uint32)wb->lastTable);
         return wb->lastTable;
      }
      return kNone;
   case DISKLIB_WRITE_DELAYTONCHANGES:
      if (wb->maxChanges < 2) {
         return t;
      }
      return wb->changes >= wb->maxChanges ? kAll : kNone;
   default:
      return t;
   }
}


/* Flushes one copy in runs of adjacent dirty tables. */
DiskLibError
FlushCopy(SparseExtent *se, int c, uint32 maxRun, Bool *wrote)
{
   SparseGrainMD *md = se->md;
   SparseWriteBack *wb = WB(se);
   DiskLibError first = DISKLIBERR_SUCCESS;
   uint32 perRun = (uint32)(kMaxFlushSectors / md->gtSectors);

   if (perRun == 0) {
      perRun = 1;
   }
   if (perRun > maxRun) {
      perRun = maxRun;
   }
   uint32 i = wb->lowest[c];
   wb->lowest[c] = wb->count > 0 ? wb->count - 1 : 0;
   while (i < wb->count && wb->dirtyCount[c] > 0) {
      uint64 sector;
      if (wb->dirty[c][i] == 0) {
         i++;
         continue;
      }
      ClearDirty(wb, c, i);
      if (!Place(se, c, i, &sector)) {
         i++;
         continue;
      }
      uint32 n = 1;
      uint64 next;
      while (n < perRun && i + n < wb->count && wb->dirty[c][i + n] != 0 &&
             Place(se, c, i + n, &next) &&
             next == sector + (uint64)n * md->gtSectors) {
         ClearDirty(wb, c, i + n);
         n++;
      }
      DiskLibError err = WriteTables(se, c, i, n, sector);
      if (DISKLIB_FAILED(err) && DISKLIB_SUCCEEDED(first)) {
         first = err;
      }
      *wrote = TRUE;
      i += n;
   }
   return first;
}

} // namespace


void
SparseWriteBack_Init(SparseExtent *se)
{
   SparseWriteBack *wb = WB(se);
   uint32 n = se->md->gd.numGDEs;

   memset(wb, 0, sizeof *wb);
   wb->count = n;
   for (int c = 0; c < 2; c++) {
      wb->dirty[c] = (uint8 *)calloc(n != 0 ? n : 1, 1);
      if (wb->dirty[c] == NULL) {
         PANIC_MEM_FAILURE();
      }
      wb->lowest[c] = n > 0 ? n - 1 : 0;
   }
   wb->lastTable = -1;
   SparseWriteBack_SetMode(se, 0);
}


void
SparseWriteBack_SetMode(SparseExtent *se, uint32 mode)
{
   const DiskLibOptions *o = DiskLib_GetOptions();
   SparseWriteBack *wb = WB(se);

   if (mode == 0) {
      wb->policy[SPARSE_COPY_GT] = o->gtWritePolicy;
      wb->policy[SPARSE_COPY_RGT] = o->rgtWritePolicy;
      wb->maxChanges = o->maxChangesBeforeFlush;
   } else {
      wb->policy[SPARSE_COPY_GT] = o->bigJobGTWritePolicy;
      wb->policy[SPARSE_COPY_RGT] = o->bigJobRGTWritePolicy;
      wb->maxChanges = o->bigJobMaxChangesBeforeFlush;
   }
   se->md->ioMode = mode;
}


DiskLibError
SparseWriteBack_Change(SparseExtent *se, uint32 t)
{
   SparseWriteBack *wb = WB(se);
   int64 chosen[2] = {kNone, kNone};
   Bool all = FALSE;

   wb->changes++;
   for (int c = 0; c < 2; c++) {
      if (!HasCopy(se, c)) {
         continue;
      }
      chosen[c] = Choose(wb, c, t);
      if (chosen[c] != (int64)t) {
         MarkDirty(wb, c, t);
      }
      all = all || chosen[c] == kAll;
   }
   wb->lastTable = t;

   DiskLibError err = DISKLIBERR_SUCCESS;
   if (all) {
      SparseWriteBack_Flush(se, TRUE);   /* a failure waits for the close */
   }
   /* The redundant copy first: a crash between the two leaves the
    * primary table as it was. */
   for (int c = SPARSE_COPY_RGT; c >= SPARSE_COPY_GT; c--) {
      if (chosen[c] < 0) {
         continue;
      }
      DiskLibError w = WriteOne(se, c, (uint32)chosen[c]);
      if (DISKLIB_SUCCEEDED(w)) {
         continue;
      }
      /* Written at once with the change: the request hears of it;
       * else the close does. */
      if (chosen[c] == (int64)t) {
         err = DISKLIB_SUCCEEDED(err) ? w : err;
      } else {
         NoteError(wb, w);
      }
   }
   return err;
}


DiskLibError
SparseWriteBack_Flush(SparseExtent *se, Bool poll)
{
   if (se->md == NULL) {
      return DISKLIBERR_SUCCESS;
   }
   SparseWriteBack *wb = WB(se);
   DiskLibError first = DISKLIBERR_SUCCESS;
   Bool wrote = FALSE;

   if (wb->dirtyCount[0] != 0 || wb->dirtyCount[1] != 0) {
      uint32 maxRun = wb->dirtyCount[0] > wb->dirtyCount[1] ? wb->dirtyCount[0]
                                                            : wb->dirtyCount[1];
      for (int c = SPARSE_COPY_RGT; c >= SPARSE_COPY_GT; c--) {
         DiskLibError err = FlushCopy(se, c, maxRun, &wrote);
         if (DISKLIB_FAILED(err) && DISKLIB_SUCCEEDED(first)) {
            first = err;
         }
      }
   }
   wb->changes = 0;
   if (DISKLIB_FAILED(first)) {
      NoteError(wb, first);
   }
   if (poll && wrote) {
      AIOMgr_Poll(se->handle, 0, 0);
   }
   return first;
}


Bool
SparseWriteBack_Poll(SparseExtent *se)
{
   /* Under noDelay only a table whose write failed can be dirty. */
   if (se->md != NULL &&
       (WB(se)->policy[0] != DISKLIB_WRITE_NODELAY ||
        (Redundant(se) && WB(se)->policy[1] != DISKLIB_WRITE_NODELAY) ||
        WB(se)->dirtyCount[0] != 0 || WB(se)->dirtyCount[1] != 0)) {
      SparseWriteBack_Flush(se, FALSE);
   }
   return AIOMgr_Poll(se->handle, 0, 0);
}


void
SparseWriteBack_FlushPeriodic(SparseExtent *se)
{
   if (se->md != NULL && (WB(se)->policy[0] == DISKLIB_WRITE_PERIODIC ||
                          WB(se)->policy[1] == DISKLIB_WRITE_PERIODIC)) {
      SparseWriteBack_Flush(se, FALSE);
   }
}
