/* diskLibCompletion.cpp --
 *    The completion record every asynchronous transfer of the library
 *    reports to, piece by piece, and the progress record of long
 *    operations.
 */
#include <stdlib.h>

#include "diskLibInt.h"
#include "vm_assert.h"

void
DiskLibCompletion_Init(DiskLibIOCompletion *rec, uint64 bytes,
                       DiskLibCompletionCB cb, void *cbData,
                       Bool freeWhenDone)
{
   rec->bytesLeft = bytes;
   rec->result = DISKLIBERR_SUCCESS;
   rec->cb = cb;
   rec->cbData = cbData;
   rec->freeWhenDone = freeWhenDone;
   rec->split = FALSE;
   rec->merged = FALSE;
}


/*
 * IOCompletion_Finish --
 *    rec: the record; bytes: the piece's length; result: its outcome. The
 *    last failure wins; the piece that ends the transfer completes it.
 */
void
IOCompletion_Finish(DiskLibIOCompletion *rec, uint64 bytes,
                    DiskLibError result)
{
   ASSERT(bytes <= rec->bytesLeft);
   if (DISKLIB_FAILED(result)) {
      rec->result = result;
   }
   rec->bytesLeft -= bytes;
   if (rec->bytesLeft == 0) {
      DiskLibCompletionCB cb = rec->cb;
      void *cbData = rec->cbData;
      DiskLibError final = rec->result;

      if (rec->freeWhenDone) {
         free(rec);
      }
      if (cb != NULL) {
         cb(cbData, final);
      }
   }
}


namespace {

/* Every transfer makes and frees a piece: a few are kept per thread (the
 * thread that drives a disk runs its completions), which spares the heap
 * a block per request. */
const uint32 kPiecesKept = 32;

/* Set when the thread's pool is gone: what its exit handlers still hand
 * back is freed. Trivially destructible, so it outlives the pool. */
thread_local bool piecePoolGone = false;

struct PiecePool {
   IOCompletionPiece *kept[kPiecesKept];
   uint32 count = 0;

   ~PiecePool() {
      while (count > 0) {
         free(kept[--count]);
      }
      piecePoolGone = true;
   }
};

thread_local PiecePool piecePool;

} // namespace


IOCompletionPiece *
IOCompletion_WrapPiece(DiskLibIOCompletion *rec, uint64 bytes)
{
   IOCompletionPiece *piece = !piecePoolGone && piecePool.count > 0
                                 ? piecePool.kept[--piecePool.count]
                                 : (IOCompletionPiece *)malloc(sizeof *piece);
   if (piece == NULL) {
      PANIC_MEM_FAILURE();
   }
   piece->bytes = bytes;
   piece->rec = rec;
   return piece;
}


/* A failure is told by the result; the byte count is the piece's. */
void
IOCompletion_PieceDone(void *data, void *, uint64, AIOMgrResult result)
{
   IOCompletionPiece *piece = (IOCompletionPiece *)data;
   uint64 bytes = piece->bytes;
   DiskLibIOCompletion *rec = piece->rec;

   if (piecePoolGone) {
      free(piece);
   } else if (piecePool.count < kPiecesKept) {
      piecePool.kept[piecePool.count++] = piece;
   } else {
      free(piece);
   }
   IOCompletion_Finish(rec, bytes, DiskLib_MakeError(DISKLIBERR_IOMGR, result));
}


/*
 * DiskLibProgress_Add --
 *    progress: the record or NULL; bytes: newly done. Reports when a step
 *    or more was added, when the step count grew, or at the end.
 */
Bool
DiskLibProgress_Add(DiskLibProgress *progress, uint64 bytes)
{
   if (progress == NULL) {
      return TRUE;
   }
   if (progress->cancelled) {
      return FALSE;
   }
   uint64 sectors = bytes / DISKLIB_SECTOR_SIZE;
   uint64 step = progress->step > 0 ? progress->step : 1;
   uint64 before = progress->done / step;

   progress->done += sectors;
   if (progress->func != NULL &&
       (sectors >= step || progress->done / step > before ||
        progress->done == progress->total)) {
      if (!progress->func(progress->data, progress->done, progress->total)) {
         progress->cancelled = TRUE;
         return FALSE;
      }
   }
   return TRUE;
}
