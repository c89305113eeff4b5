/* diskLibCompletion.cpp --
 *    The completion record every asynchronous transfer of the library
 *    reports to, piece by piece.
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
 * DiskLibCompletion_Report --
 *    rec: the record; bytes: the piece's length; result: its outcome. The
 *    last failure wins; the piece that ends the transfer completes it.
 */
void
DiskLibCompletion_Report(DiskLibIOCompletion *rec, uint64 bytes,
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
