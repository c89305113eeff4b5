/* snapshotCheckpointItem.cpp --
 *    The snapshot library's block and integer items over the checkpoint
 *    dumper.
 */
#include <stdlib.h>
#include <string.h>

#include "dumperInt.h"
#include "snapshotCheckpoint.h"
#include "vm_assert.h"

namespace {

/* Writes count zeros into the open block (write) or over the rewritten
 * one; TRUE when all were taken. */
Bool
WriteZeros(Dumper *d, uint64 count, Bool rewrite)
{
   while (count > 0) {
      size_t n = count > DUMPER_ZEROS_SIZE ? DUMPER_ZEROS_SIZE : (size_t)count;
      size_t done = rewrite ? Dumper_RewriteBlock(d, dumperZeros, n)
                            : Dumper_WriteBlock(d, dumperZeros, n);
      if (done != n) {
         return FALSE;
      }
      count -= n;
   }
   return TRUE;
}

/* First buffer of a block read; it grows with the data actually read,
 * so a damaged length field never sizes an allocation. */
const uint64 READ_CHUNK = 1 << 20;

} // namespace


// On save, extra zero bytes follow the data and count towards the block's length, so a later read
// returns *length + extra bytes. On a successful read the caller owns *buffer and must free it.
Bool
SnapshotDumpBlockItem(Dumper *d, Bool save, const char *name, uint8 **buffer,
                      uint64 *length, uint64 extra)
{
   if (save) {
      Bool ok;

      if (*length > ~(uint64)0 - extra ||
          !Dumper_BeginWriteBlock(d, name, -1, -1, *length + extra, 0)) {
         return FALSE;
      }
      ok = Dumper_WriteBlock(d, *buffer, (size_t)*length) == *length &&
           WriteZeros(d, extra, FALSE);
      // The end call stands on the left so that the block is closed even after a failed write.
      return Dumper_EndWriteBlock(d) && ok;
   }

   uint64 want = DUMPER_LENGTH_ANY;
   uint64 got = 0;
   uint64 cap;
   uint8 *data;

   *buffer = NULL;
   if (!Dumper_BeginReadBlock(d, name, -1, -1, &want)) {
      return FALSE;
   }
   cap = want < READ_CHUNK ? want : READ_CHUNK;
   // malloc(0) may return NULL, which the assert would take for a failure.
   data = (uint8 *)malloc(cap > 0 ? (size_t)cap : 1);
   ASSERT_MEM_ALLOC(data);
   while (got < want) {
      size_t n;

      if (got == cap) {
         // Doubles up to want; the test against want / 2 keeps cap * 2 from wrapping. With want at
         // 3 MiB, cap goes 1, 2, 3 MiB.
         cap = cap > want / 2 ? want : cap * 2;
         data = (uint8 *)realloc(data, (size_t)cap);
         ASSERT_MEM_ALLOC(data);
      }
      n = Dumper_ReadBlock(d, data + got, (size_t)(cap - got));
      // No progress ends the loop, and got != want then discards the data.
      if (n == 0) {
         break;
      }
      got += n;
   }
   Dumper_EndReadBlock(d);
   if (got != want) {
      free(data);
      return FALSE;
   }
   *buffer = data;
   *length = got;
   return TRUE;
}


// Replaces a block's contents in place. The block keeps its size: shorter data is padded with
// zeros, and longer data is refused before a byte is written.
Bool
SnapshotRewriteBlockItem(Dumper *d, const char *name, const uint8 *buffer,
                         uint64 length)
{
   uint64 have = DUMPER_LENGTH_ANY;
   Bool ok;

   if (!Dumper_BeginRewriteBlock(d, name, -1, -1, &have)) {
      return FALSE;
   }
   if (have < length) {
      Dumper_EndRewriteBlock(d);
      return FALSE;
   }
   ok = Dumper_RewriteBlock(d, buffer, (size_t)length) == length &&
        WriteZeros(d, have - length, TRUE);
   return Dumper_EndRewriteBlock(d) && ok;
}


// A failed read leaves *value as it was, so a caller can preset a default.
Bool
SnapshotDumpIntItem(Dumper *d, Bool save, const char *name, int32 *value)
{
   uint8 bytes[4];

   if (save) {
      DumperPut32(bytes, (uint32)*value);
      return Dumper_WriteItem(d, name, -1, -1, bytes, sizeof bytes);
   }
   if (!Dumper_ReadItem(d, name, -1, -1, bytes, sizeof bytes)) {
      return FALSE;
   }
   *value = (int32)DumperGet32(bytes);
   return TRUE;
}
