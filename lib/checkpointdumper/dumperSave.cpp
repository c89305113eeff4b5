/* dumperSave.cpp --
 *    Writing a checkpoint: groups, small items, plain and deflated blocks,
 *    and the header and group table written last.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "dumperInt.h"
#include "err.h"
#include "log.h"
#include "vm_assert.h"

namespace {

/*
 * DumperItemHeader --
 *    Encodes an item's header word, name and present indices into out
 *    (at least 2 + 63 + 8 bytes). Returns the length, or 0 for a name the
 *    header cannot hold.
 */
size_t
DumperItemHeader(uint8 *out, const char *name, int32 index1, int32 index2,
                 uint32 kind)
{
   size_t nameLen = strlen(name);
   uint32 count = (index1 != -1) + (index2 != -1);
   size_t len = 2;

   if (nameLen == 0 || nameLen > DUMPER_MAX_ITEM_NAME) {
      Log(DUMPER_LOG "Bad item name length %u\n", (unsigned)nameLen);
      return 0;
   }
   // The name length takes the high byte, the index count bits 6 and 7, and the kind the low six
   // bits. Item "a" with 4 data bytes and no index gives 1 << 8 | 0 << 6 | 4 = 0x0104.
   DumperPut16(out, (uint16)((nameLen & 255) << 8 | count << 6 | (kind & 63)));
   memcpy(out + len, name, nameLen);
   len += nameLen;
   if (index1 != -1) {
      DumperPut32(out + len, (uint32)index1);
      len += 4;
   }
   if (index2 != -1) {
      DumperPut32(out + len, (uint32)index2);
      len += 4;
   }
   return len;
}

/* Rounds pos up by mask; FALSE when that passes 2^64. */
Bool
DumperAlign(uint64 pos, uint64 mask, uint64 *start)
{
   // mask is an alignment less one, or 0 for none. The test comes before the addition, which could
   // wrap. With mask 4095, 122 becomes 4096 and 4096 stays as it is.
   if (pos > ~(uint64)0 - mask) {
      return FALSE;
   }
   *start = (pos + mask) & ~mask;
   return TRUE;
}

/*
 * DumperWriteBlockHeader --
 *    Writes a block's item header and length fields at the position and
 *    seeks to its aligned data start (d->blockDataStart). FALSE when the
 *    block does not fit the layout (version 7: 32-bit offsets and lengths;
 *    version 8: a 16-bit padding count) or the write is short.
 */
Bool
DumperWriteBlockHeader(Dumper *d, const char *name, int32 index1,
                       int32 index2, uint64 length, uint64 mask,
                       uint32 kind)
{
   uint8 buf[2 + DUMPER_MAX_ITEM_NAME + 8 + 18];
   size_t len = DumperItemHeader(buf, name, index1, index2, kind);
   uint64 start;

   if (len == 0) {
      return FALSE;
   }
   if (d->version8) {
      // Where the data would start without padding. For "blk" at 99 the item header takes 2 + 3
      // bytes, so the fields begin at 104 and after is 122; mask 0 keeps start there.
      uint64 after = d->position + len + 18;

      // DumperAlign comes first because start holds no value until it succeeds. The padding itself
      // must fit the 16-bit field written below.
      if (!DumperAlign(after, mask, &start) || start - after > 0xFFFF) {
         Log(DUMPER_LOG "Block %s: alignment mask %#" PRIx64 " too large\n",
             name, mask);
         return FALSE;
      }
      // The first length field is the stored size, which a deflated block knows only when its
      // stream ends. Dumper_EndWriteBlock overwrites it at this position; until then both fields
      // hold the data length.
      d->storedLengthPos = d->position + len;
      DumperPut64(buf + len, length);
      DumperPut64(buf + len + 8, length);
      DumperPut16(buf + len + 16, (uint16)(start - after));
      len += 18;
   } else {
      uint64 after = d->position + len + 8;

      // length is tested first so that 0xFFFFFFFF - length cannot wrap. The end of the data, not
      // only its start, must stay within 32 bits.
      if (length > 0xFFFFFFFFu || !DumperAlign(after, mask, &start) ||
          start > 0xFFFFFFFFu - length) {
         Log(DUMPER_LOG "Block %s does not fit a version-7 file\n", name);
         return FALSE;
      }
      DumperPut32(buf + len, (uint32)length);
      DumperPut32(buf + len + 4, (uint32)start);
      len += 8;
   }
   if (!DumperWrite(d, buf, len)) {
      return FALSE;
   }
   d->blockDataStart = start;
   DumperSeek(d, start);
   return TRUE;
}

/* Writes the used part of the deflate buffer; FALSE on a short write. */
Bool
DumperFlushDeflate(Dumper *d)
{
   size_t used = DUMPER_ZLIB_BUFFER - d->zs.avail_out;
   Bool ok = used == 0 || DumperWrite(d, d->zbuf, used);

   d->zs.next_out = d->zbuf;
   d->zs.avail_out = DUMPER_ZLIB_BUFFER;
   return ok;
}

size_t
WriteZeroStep(Dumper *d, uint8 *zeros, size_t n)
{
   return Dumper_WriteBlock(d, zeros, n);
}

} // namespace


// Leaves the position past the header and a table of groupCount entries, because
// Dumper_PartialSave writes both last. Group data starts right after that room: with one group at
// 12 + 80 = 92 in version 8, at 12 + 72 = 84 in version 7.
Bool
Dumper_BeginSave(Dumper *d, uint32 groupCount, const char *path,
                 Bool version8, int32 level, CryptoKey *key)
{
   DumperEndZlib(d);
   DumperFreeCache(d);
   d->file = d->openFn(d, path, TRUE, FILEIO_OPEN_ACCESS_WRITE, key);
   if (d->file == NULL) {
      Log("%s: %s\n", DUMPER_LOG "failed to open checkpoint file",
          Err_LastErrnoText());
      return FALSE;
   }
   d->level = level;
   // Deflated blocks need separate stored and data lengths, which only version 8 has, so a level
   // of 1 or more selects it whatever version8 says.
   d->version8 = version8 || level >= 1;
   // Stays until Dumper_EndSave sets the final magic, so a header written by an earlier
   // Dumper_PartialSave marks the file as unfinished.
   d->magic = DUMPER_MAGIC_PARTIAL;
   d->version = d->version8 ? DUMPER_VERSION_8 : DUMPER_VERSION_7;
   d->groupCount = 0;
   memset(d->groups, 0, sizeof d->groups);
   d->current = NULL;
   d->partialMarker = FALSE;
   d->blockState = DUMPER_BLOCK_NONE;
   DumperSeek(d, DUMPER_HEADER_SIZE +
                 (uint64)groupCount * (d->version8 ? DUMPER_GROUP_DESC_V8
                                                   : DUMPER_GROUP_DESC_V7));
   return TRUE;
}


// Fills the slot at groupCount but leaves the count alone; Dumper_EndGroup raises it. A group that
// is begun and not ended therefore stays out of the table, and the next begin reuses its slot.
Bool
Dumper_BeginGroup(Dumper *d, const char *name)
{
   DumperGroup *g;

   if (d->groupCount >= DUMPER_MAX_GROUPS) {
      Log(DUMPER_LOG "Too many groups\n");
      return FALSE;
   }
   g = &d->groups[d->groupCount];
   memset(g->name, 0, sizeof g->name);
   strncpy(g->name, name, sizeof g->name);
   g->offset = d->position;
   g->size = 0;
   /* A partial save put the closing zero word here; the group replaces
    * it and the end of the save writes it again. */
   d->partialMarker = FALSE;
   return TRUE;
}


// Closes the group with a zero word, which no item header can equal because a name has at least
// one character. The size recorded includes these two bytes.
Bool
Dumper_EndGroup(Dumper *d)
{
   uint8 zero[2] = { 0, 0 };
   DumperGroup *g;

   if (d->groupCount >= DUMPER_MAX_GROUPS) {
      return FALSE;
   }
   g = &d->groups[d->groupCount];
   if (!DumperWrite(d, zero, sizeof zero)) {
      return FALSE;
   }
   g->size = d->position - g->offset;
   d->groupCount++;
   return TRUE;
}


// The size itself is the kind in the header word, so it must lie between 1 and
// DUMPER_MAX_SMALL_ITEM. Header and data go out in one write: "a" with 4 bytes takes 2 + 1 + 4 =
// 7.
Bool
Dumper_WriteItem(Dumper *d, const char *name, int32 index1, int32 index2,
                 const void *data, uint32 size)
{
   uint8 buf[2 + DUMPER_MAX_ITEM_NAME + 8 + DUMPER_MAX_SMALL_ITEM];
   size_t len;

   if (size == 0 || size > DUMPER_MAX_SMALL_ITEM) {
      Log(DUMPER_LOG "Item %s: size %u is not a small item\n", name, size);
      return FALSE;
   }
   len = DumperItemHeader(buf, name, index1, index2, size);
   if (len == 0) {
      return FALSE;
   }
   memcpy(buf + len, data, size);
   return DumperWrite(d, buf, len + size);
}


Bool
Dumper_BeginWriteBlock(Dumper *d, const char *name, int32 index1,
                       int32 index2, uint64 length, uint64 mask)
{
   Bool compress = d->version8 && d->level > 0 &&
                   length > DUMPER_COMPRESS_MIN;

   if (d->blockState != DUMPER_BLOCK_NONE ||
       !DumperWriteBlockHeader(d, name, index1, index2, length, mask,
                               compress ? DUMPER_KIND_COMPRESSED
                                        : DUMPER_KIND_PLAIN)) {
      return FALSE;
   }
   d->blockRemaining = length;
   d->blockState = DUMPER_BLOCK_WRITE;
   d->blockCompressed = compress;
   d->blockFailed = FALSE;
   if (compress) {
      int rc;

      memset(&d->zs, 0, sizeof d->zs);
      rc = deflateInit(&d->zs, d->level);
      if (rc != Z_OK) {
         Log(DUMPER_LOG "deflateInit %d\n", rc);
         d->blockState = DUMPER_BLOCK_NONE;
         return FALSE;
      }
      d->zlibMode = DUMPER_ZLIB_DEFLATE;
      d->zbuf = (uint8 *)malloc(DUMPER_ZLIB_BUFFER);
      ASSERT_MEM_ALLOC(d->zbuf);
      d->zs.next_out = d->zbuf;
      d->zs.avail_out = DUMPER_ZLIB_BUFFER;
   }
   return TRUE;
}


// Returns how many input bytes were taken, 0 when no block is open. A deflated block takes no more
// than was declared: with 10 bytes remaining, a call with 20 returns 10.
size_t
Dumper_WriteBlock(Dumper *d, const void *data, size_t length)
{
   size_t n = length;

   if (d->blockState != DUMPER_BLOCK_WRITE) {
      return 0;
   }
   if (!d->blockCompressed) {
      return DumperWritePlain(d, data, n);
   }
   if (n > d->blockRemaining) {
      n = (size_t)d->blockRemaining;
   }
   d->zs.next_in = (Bytef *)data;
   while (n - (size_t)(d->zs.next_in - (const Bytef *)data) > 0) {
      size_t left = n - (size_t)(d->zs.next_in - (const Bytef *)data);
      int rc;

      // avail_in can be narrower than size_t, so one call gets at most 2^30 bytes. left is worked
      // out anew from next_in each round, because deflate also stops early when zbuf is full.
      d->zs.avail_in = left > 0x40000000u ? 0x40000000u : (uInt)left;
      rc = deflate(&d->zs, Z_NO_FLUSH);
      if (rc != Z_OK) {
         Log(DUMPER_LOG "errWriteBlock = %d\n", rc);
         d->blockFailed = TRUE;
         break;
      }
      if (d->zs.avail_out == 0 && !DumperFlushDeflate(d)) {
         d->blockFailed = TRUE;
         break;
      }
   }
   n = (size_t)(d->zs.next_in - (const Bytef *)data);
   // next_in still points into the caller's buffer, which may be gone by the next call; zero input
   // keeps zlib from reading it.
   d->zs.avail_in = 0;
   d->blockRemaining -= n;
   return n;
}


void
Dumper_SkipWriteBlock(Dumper *d, uint64 count)
{
   if (d->blockState != DUMPER_BLOCK_WRITE) {
      return;
   }
   /* Inside a stream the skipped bytes read back as zeros. */
   DumperSkipBlock(d, count, WriteZeroStep, (uint8 *)dumperZeros,
                   DUMPER_ZEROS_SIZE);
}


// Finishes the stream of a deflated block, patches its stored length and closes the block even
// after a failure, so another may begin. A block declared as 100 bytes but given 90 returns FALSE.
Bool
Dumper_EndWriteBlock(Dumper *d)
{
   Bool ok;

   if (d->blockState != DUMPER_BLOCK_WRITE) {
      return FALSE;
   }
   ok = !d->blockFailed;
   if (d->blockCompressed) {
      uint8 stored[8];
      uint64 storedLength;
      uint64 end;

      d->zs.next_in = NULL;
      d->zs.avail_in = 0;
      while (ok) {
         // Z_OK here means zbuf filled up before the stream ended, so the loop empties it and
         // calls again. The last call also leaves bytes in zbuf, hence the flush before the
         // Z_STREAM_END test.
         int rc = deflate(&d->zs, Z_FINISH);

         if (rc != Z_OK && rc != Z_STREAM_END) {
            Log(DUMPER_LOG "Deflate unexpected err = %d (avail_out %d)\n", rc,
                (int)d->zs.avail_out);
            ok = FALSE;
            break;
         }
         ok = DumperFlushDeflate(d);
         if (rc == Z_STREAM_END) {
            break;
         }
      }
      storedLength = d->position - d->blockDataStart;
      if ((uint64)d->zs.total_out != storedLength) {
         Warning(DUMPER_LOG "Zlib thinks the block was %lu bytes long, while "
                 "we think it is %" PRIu64 " bytes long.\n",
                 (unsigned long)d->zs.total_out, storedLength);
      }
      end = d->position;
      DumperPut64(stored, storedLength);
      // Goes back to the first length field, then returns to the end of the stream so that the
      // next item lands after the data.
      DumperSeek(d, d->storedLengthPos);
      ok = DumperWrite(d, stored, sizeof stored) && ok;
      DumperSeek(d, end);
      DumperEndZlib(d);
   }
   d->blockState = DUMPER_BLOCK_NONE;
   d->blockCompressed = FALSE;
   return ok && d->blockRemaining == 0;
}


// Writes a plain block's header and steps over its data without writing any. blockState stays
// DUMPER_BLOCK_NONE, so no Dumper_EndWriteBlock follows.
Bool
Dumper_ReserveBlock(Dumper *d, const char *name, int32 index1, int32 index2,
                    uint32 length, uint64 mask)
{
   if (d->blockState != DUMPER_BLOCK_NONE ||
       !DumperWriteBlockHeader(d, name, index1, index2, length, mask,
                               DUMPER_KIND_PLAIN)) {
      return FALSE;
   }
   DumperSeek(d, d->blockDataStart + length);
   return TRUE;
}


// Writes the closing zero word, then the header and table at the start, and returns to the zero
// word so that more groups can follow. It can run several times in one save; Dumper_EndSave runs
// it with the final magic.
Bool
Dumper_PartialSave(Dumper *d, uint32 groupCount)
{
   uint8 header[DUMPER_HEADER_SIZE];
   Bool ok;

   if (d->file == NULL) {
      return FALSE;
   }
   if (groupCount != d->groupCount) {
      Log(DUMPER_LOG "Ending save. #groups expected %d, got %d.  This means a "
          "group failed and could be an instance of bug 49917.\n",
          (int)groupCount, (int)d->groupCount);
      return FALSE;
   }
   // A second call with no group in between finds the word in place and keeps the endPosition of
   // the first.
   if (!d->partialMarker) {
      uint8 zero[2] = { 0, 0 };

      d->endPosition = d->position;
      if (!DumperWrite(d, zero, sizeof zero)) {
         Log(DUMPER_LOG "Dumper_PartialSave write groupdesc failure\n");
         return FALSE;
      }
      d->partialMarker = TRUE;
   }
   DumperSeek(d, 0);
   DumperEncodeHeader(d, header);
   ok = DumperWrite(d, header, sizeof header);
   if (ok && d->version8) {
      uint8 table[DUMPER_MAX_GROUPS * DUMPER_GROUP_DESC_V8];

      for (uint32 i = 0; i < d->groupCount; i++) {
         uint8 *p = table + i * DUMPER_GROUP_DESC_V8;
         memcpy(p, d->groups[i].name, DUMPER_NAME_SIZE);
         DumperPut64(p + 64, d->groups[i].offset);
         DumperPut64(p + 72, d->groups[i].size);
      }
      ok = DumperWrite(d, table, d->groupCount * DUMPER_GROUP_DESC_V8);
   } else {
      for (uint32 i = 0; ok && i < d->groupCount; i++) {
         uint8 desc[DUMPER_GROUP_DESC_V7];
         memcpy(desc, d->groups[i].name, DUMPER_NAME_SIZE);
         DumperPut32(desc + 64, (uint32)d->groups[i].offset);
         DumperPut32(desc + 68, (uint32)d->groups[i].size);
         ok = DumperWrite(d, desc, sizeof desc);
      }
   }
   if (!ok) {
      Log(DUMPER_LOG "Dumper_PartialSave write groupdesc failure\n");
      return FALSE;
   }
   /* A save that goes on starts its next group over the zero word. */
   DumperSeek(d, d->endPosition);
   return TRUE;
}


Bool
Dumper_EndSave(Dumper *d, uint32 groupCount)
{
   uint32 oldMagic = d->magic;

   if (d->file == NULL) {
      return FALSE;
   }
   d->magic = d->version8 ? DUMPER_MAGIC_V8 : DUMPER_MAGIC_V7;
   if (!Dumper_PartialSave(d, groupCount)) {
      // Puts the former magic back so that a later Dumper_PartialSave does not mark an unfinished
      // file as complete.
      d->magic = oldMagic;
      return FALSE;
   }
   if (!d->closeFn(d)) {
      d->file = NULL;
      Log("%s: %s\n", DUMPER_LOG "Dumper_EndSave close failure ",
          Err_LastErrnoText());
      return FALSE;
   }
   d->file = NULL;
   return TRUE;
}
