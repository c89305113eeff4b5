/* dumperRestore.cpp --
 *    Reading a checkpoint: the header and group table, the item iterator
 *    and its cache, small items, and plain and inflated blocks. Every
 *    field read from the file is checked before it is used.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "dumperInt.h"
#include "err.h"
#include "log.h"
#include "vm_assert.h"

namespace {

uint64
GroupEnd(const DumperGroup *g)
{
   // Saturates instead of wrapping. With an offset of 2^64 - 16 and a size of 32 the plain sum
   // would be 16, an end that lies before the group's start.
   return g->offset > ~(uint64)0 - g->size ? ~(uint64)0 : g->offset + g->size;
}

Bool
IsBlock(const DumperItem *item)
{
   // The low six bits are the item's kind. Below the block kinds the same number is the byte count
   // of a small item.
   return (item->header & 63) >= DUMPER_KIND_COMPRESSED;
}

/* Ends the current group's iteration: nothing after a damaged field can
 * be trusted. */
Bool
Corrupted(Dumper *d, const char *line)
{
   Log("%s", line);
   // With the position at the group's end, the next DumperNextItem stops at its first test. The
   // constant FALSE lets callers log, stop and return in one statement.
   DumperSeek(d, GroupEnd(d->current));
   return FALSE;
}

/*
 * InFile --
 *    TRUE when the len bytes at offset lie inside the file: the last of
 *    them can be read. The position is kept.
 */
Bool
InFile(Dumper *d, uint64 offset, uint64 len)
{
   uint8 byte;
   Bool ok;

   if (len == 0) {
      return TRUE;
   }
   // The default seek takes a signed 64-bit offset, so the end must fit one. Testing len first
   // keeps the subtraction from wrapping.
   if (len > (uint64)INT64_MAX || offset > (uint64)INT64_MAX - len) {
      return FALSE;
   }
   // Calls the file functions directly so that d->position stays as it was, then uses it to put
   // the file back. For offset 100 and length 50 the byte probed is 149.
   d->seekFn(d, offset + len - 1);
   ok = d->readFn(d, &byte, 1) == 1;
   d->seekFn(d, d->position);
   return ok;
}

/*
 * DumperReadBlockHeader --
 *    Reads a block item's length fields after its indices and checks that
 *    its data lies in the file. FALSE (the iteration ended) otherwise.
 */
Bool
DumperReadBlockHeader(Dumper *d, DumperItem *item)
{
   uint8 buf[18];

   if (d->version8) {
      // The wide layout holds two 64-bit lengths, then a 16-bit gap between the end of this header
      // and the data.
      if (!DumperRead(d, buf, 18)) {
         return Corrupted(d, DUMPER_LOG "Unexpected read errors dumping an item\n");
      }
      item->storedLength = DumperGet64(buf);
      item->dataLength = DumperGet64(buf + 8);
      // DumperRead has already moved the position past the 18 bytes, so the gap counts from there:
      // a header ending at 1000 with a gap of 14 puts the data at 1014.
      item->dataOffset = d->position + DumperGet16(buf + 16);
   } else {
      if (!DumperRead(d, buf, 8)) {
         return Corrupted(d, DUMPER_LOG "Unexpected read errors dumping an item\n");
      }
      // The narrow layout has one 32-bit length for both the stored and the inflated size,
      // followed by an absolute file offset.
      item->storedLength = item->dataLength = DumperGet32(buf);
      item->dataOffset = DumperGet32(buf + 4);
      /* The data follows the header; an offset behind it would send the
       * scan backwards. */
      if (item->dataOffset < d->position) {
         return Corrupted(d, DUMPER_LOG "Corrupted checkpoint file\n");
      }
   }
   // A plain block must have equal lengths because reads are limited by dataLength while the next
   // item is found through storedLength. The file probe comes last, so it runs only once the
   // cheaper tests have passed.
   if (item->dataLength > DUMPER_MAX_BLOCK ||
       ((item->header & 63) == DUMPER_KIND_PLAIN &&
        item->storedLength != item->dataLength) ||
       !InFile(d, item->dataOffset, item->storedLength)) {
      return Corrupted(d, DUMPER_LOG "Corrupted checkpoint file\n");
   }
   return TRUE;
}

/*
 * DumperNextItem --
 *    Reads the next item of the current group into *item; a block's data
 *    is not read (the position is left after its header). FALSE at the
 *    group's end or on a damaged item, which ends the iteration.
 */
Bool
DumperNextItem(Dumper *d, DumperItem *item)
{
   uint8 buf[DUMPER_MAX_ITEM_NAME + 8];
   uint32 nameLen;
   uint32 kind;
   uint32 count;

   if (d->current == NULL || d->position >= GroupEnd(d->current)) {
      return FALSE;
   }
   if (!DumperRead(d, buf, 2)) {
      return Corrupted(d, DUMPER_LOG "Corrupted checkpoint file\n");
   }
   item->header = DumperGet16(buf);
   // A zero header word closes the group's item list. It is a normal end, so nothing is logged.
   if (item->header == 0) {
      return FALSE;
   }
   // The header packs the name length in the high byte, the number of indices in bits 6 and 7, and
   // the kind below. For example 0x0584 is a 5-character name, two indices and kind 4.
   nameLen = item->header >> 8;
   kind = item->header & 63;
   count = (item->header >> 6) & 3;
   // These limits protect the fixed buffers: buf has room for the longest name plus two 4-byte
   // indices, and item->data for the largest small item. An index count of 3 would overrun buf.
   if (nameLen == 0 || nameLen > DUMPER_MAX_ITEM_NAME || kind == 0 ||
       count > 2 || (kind > DUMPER_MAX_SMALL_ITEM && kind < DUMPER_KIND_COMPRESSED)) {
      return Corrupted(d, DUMPER_LOG "Corrupted checkpoint file\n");
   }
   if (!DumperRead(d, buf, nameLen + 4 * count)) {
      return Corrupted(d, DUMPER_LOG "Unexpected read errors dumping an item\n");
   }
   memcpy(item->name, buf, nameLen);
   item->name[nameLen] = '\0';
   // An index that is not stored reads as -1, so an item without indices is looked up with -1 for
   // both.
   item->index1 = count >= 1 ? (int32)DumperGet32(buf + nameLen) : -1;
   item->index2 = count >= 2 ? (int32)DumperGet32(buf + nameLen + 4) : -1;
   if (kind >= DUMPER_KIND_COMPRESSED) {
      return DumperReadBlockHeader(d, item);
   }
   item->dataOffset = d->position;
   // A small item's kind is its length and its bytes follow at once. Reading them leaves the
   // position at the next item, unlike a block.
   item->storedLength = item->dataLength = kind;
   if (!DumperRead(d, item->data, kind)) {
      return Corrupted(d, DUMPER_LOG "Unexpected read errors dumping an item\n");
   }
   return TRUE;
}

/* Moves the position past a block's stored data. */
void
DumperPassItem(Dumper *d, const DumperItem *item)
{
   // Small items need no move, because DumperNextItem has already read their data.
   if (IsBlock(item)) {
      DumperSeek(d, item->dataOffset + item->storedLength);
   }
}

/* Keeps a copy of the item as the newest record and moves past it. */
void
DumperCacheItem(Dumper *d, const DumperItem *item)
{
   // The caller's item is reused for the next read, so the cache needs its own copy. It holds a
   // small item's data in full, but only the file offset of a block's data.
   DumperItem *copy = (DumperItem *)malloc(sizeof *copy);

   ASSERT_MEM_ALLOC(copy);
   *copy = *item;
   copy->older = d->cacheNewest;
   copy->newer = NULL;
   if (d->cacheNewest != NULL) {
      d->cacheNewest->newer = copy;
   } else {
      d->cacheOldest = copy;
   }
   d->cacheNewest = copy;
   // The next DumperNextItem expects an item header at the position, so a block's data has to be
   // passed here.
   DumperPassItem(d, item);
}

Bool
Matches(const DumperItem *item, const char *name, int32 index1, int32 index2)
{
   return item->index1 == index1 && item->index2 == index2 &&
          strcmp(item->name, name) == 0;
}

DumperItem *
DumperFindCachedItem(Dumper *d, const char *name, int32 index1, int32 index2)
{
   // Goes from newest to oldest, so of two cached items with the same name and indices the one
   // cached last is returned.
   for (DumperItem *it = d->cacheNewest; it != NULL; it = it->older) {
      if (Matches(it, name, index1, index2)) {
         return it;
      }
   }
   return NULL;
}

/* Unlinks a cached record; the caller frees it. */
void
DumperTakeCachedItem(Dumper *d, DumperItem *item)
{
   // A missing neighbour means the item is at that end of the list, so the list's own end pointer
   // is changed instead.
   if (item->newer != NULL) {
      item->newer->older = item->older;
   } else {
      d->cacheNewest = item->older;
   }
   if (item->older != NULL) {
      item->older->newer = item->newer;
   } else {
      d->cacheOldest = item->newer;
   }
   item->newer = item->older = NULL;
}

/*
 * DumperScan --
 *    Reads forward to the item of that name and indices, caching every
 *    other one. TRUE with the match in *found (not cached, position after
 *    its header), FALSE at the group's end.
 */
Bool
DumperScan(Dumper *d, const char *name, int32 index1, int32 index2,
           DumperItem *found)
{
   // Caching what is passed lets callers ask for items in another order than the file's while the
   // group is read only once. A match belongs to the caller, who must use it or cache it, or it is
   // lost to later lookups.
   while (DumperNextItem(d, found)) {
      if (Matches(found, name, index1, index2)) {
         return TRUE;
      }
      DumperCacheItem(d, found);
   }
   return FALSE;
}

Bool
Readable(Dumper *d)
{
   // A scan moves the position that an open block is using, so no item may be looked up until that
   // block has ended.
   return d->file != NULL && d->current != NULL &&
          d->blockState == DUMPER_BLOCK_NONE;
}

Bool
ReadingBlock(const Dumper *d)
{
   // Rewrites are covered too, since DumperOpenBlock sets one of these two states for them as
   // well.
   return d->blockState == DUMPER_BLOCK_READ ||
          d->blockState == DUMPER_BLOCK_READ_CACHED;
}

size_t
ReadStep(Dumper *d, uint8 *chunk, size_t n)
{
   // Adapts Dumper_ReadBlock to the step type of DumperSkipBlock.
   return Dumper_ReadBlock(d, chunk, n);
}

void
WarnSize(const char *name, int32 index1, int32 index2, uint32 size,
         uint64 got)
{
   Warning("Dumper_ReadItem(\"%s\", %d, %d) size mismatch: expecting %u, "
           "got %" PRIu64 ".\n", name, index1, index2, size, got);
}

/*
 * DumperOpenBlock --
 *    The shared start of a block read or rewrite (plainOnly): finds the
 *    block, moves to its data and opens the inflate stream.
 */
Bool
DumperOpenBlock(Dumper *d, const char *name, int32 index1, int32 index2,
                uint64 *length, Bool plainOnly)
{
   DumperItem item;
   DumperItem *cached;

   if (!Readable(d)) {
      return FALSE;
   }
   // The cache comes first because the scan only runs forward and would not meet an item it has
   // already passed.
   cached = DumperFindCachedItem(d, name, index1, index2);
   if (cached != NULL) {
      // On a kind mismatch the record stays cached, so a later call of the right sort can still
      // find it.
      if (!IsBlock(cached) ||
          (plainOnly && (cached->header & 63) != DUMPER_KIND_PLAIN)) {
         Log(DUMPER_LOG "BlockItem %s [%d, %d] not found\n", name, index1,
             index2);
         return FALSE;
      }
      // Opening a block uses it up: once unlinked, it is not found again in this pass over the
      // group.
      DumperTakeCachedItem(d, cached);
      item = *cached;
      free(cached);
      // The data lies behind the scan, so the scan's place is kept for Dumper_EndReadBlock to
      // return to.
      d->savedPosition = d->position;
      d->blockState = DUMPER_BLOCK_READ_CACHED;
   } else {
      if (!DumperScan(d, name, index1, index2, &item)) {
         Log(DUMPER_LOG "BlockItem %s [%d, %d] not found\n", name, index1,
             index2);
         return FALSE;
      }
      if (!IsBlock(&item) ||
          (plainOnly && (item.header & 63) != DUMPER_KIND_PLAIN)) {
         // The scan has consumed this item's header. Caching it keeps it available and moves the
         // position on to the next item.
         DumperCacheItem(d, &item);
         Log(DUMPER_LOG "BlockItem %s [%d, %d] not found\n", name, index1,
             index2);
         return FALSE;
      }
      d->blockState = DUMPER_BLOCK_READ;
   }
   DumperSeek(d, item.dataOffset);
   // blockRemaining counts bytes as the caller sees them, after inflating, while blockEnd is a
   // file position and so uses the stored length.
   d->blockRemaining = item.dataLength;
   d->blockEnd = item.dataOffset + item.storedLength;
   d->blockCompressed = (item.header & 63) == DUMPER_KIND_COMPRESSED;
   if (*length != item.dataLength) {
      if (*length != DUMPER_LENGTH_ANY) {
         Log(DUMPER_LOG "requested %" PRId64 " bytes, found %" PRId64
             " bytes\n", (int64)*length, (int64)item.dataLength);
      }
      // Only a larger request is changed. If 80 bytes are found, a request for 100 becomes 80,
      // while one for 50 stays 50 and the reads may still go on to 80.
      if (*length > item.dataLength) {
         *length = item.dataLength;
      }
   }
   if (d->blockCompressed) {
      int rc;

      d->zbuf = (uint8 *)malloc(DUMPER_ZLIB_BUFFER);
      ASSERT_MEM_ALLOC(d->zbuf);
      // inflateInit reads the allocator fields, where NULL selects zlib's defaults. The zero
      // avail_in makes the first DumperInflate fetch input.
      memset(&d->zs, 0, sizeof d->zs);
      rc = inflateInit(&d->zs);
      if (rc != Z_OK) {
         Log(DUMPER_LOG "inflateInit %d.\n", rc);
         free(d->zbuf);
         d->zbuf = NULL;
         Dumper_EndReadBlock(d);
         return FALSE;
      }
      // Set only after inflateInit has succeeded, because this mode makes DumperEndZlib call
      // inflateEnd.
      d->zlibMode = DUMPER_ZLIB_INFLATE;
      d->compressedLeft = item.storedLength;
      d->streamEnded = FALSE;
   }
   return TRUE;
}

/*
 * DumperInflate --
 *    Produces up to n bytes of the open compressed block. Stops short when
 *    the stream ends, breaks or its stored bytes run out.
 */
size_t
DumperInflate(Dumper *d, uint8 *out, size_t n)
{
   // Only the output side is set for each call. Unused input stays in zs and zbuf, so the next
   // call goes on where this one stopped.
   d->zs.next_out = out;
   d->zs.avail_out = (uInt)n;
   while (d->zs.avail_out > 0 && !d->streamEnded) {
      uInt inBefore;
      uInt outBefore;
      int rc;

      if (d->zs.avail_in == 0) {
         // Limited by the stored bytes still unread as well as by the buffer, so input is never
         // taken from the item that follows.
         size_t want = d->compressedLeft > DUMPER_ZLIB_BUFFER
                       ? DUMPER_ZLIB_BUFFER : (size_t)d->compressedLeft;
         size_t got;

         if (want == 0) {
            break;
         }
         got = d->readFn(d, d->zbuf, want);
         d->position += got;
         if (got != want) {
            Log("DUMPER INFLATE: Wanted to read %d, but got %d.\n", (int)want,
                (int)got);
            // After a short read no more input is fetched, but the bytes that did arrive are still
            // inflated.
            d->compressedLeft = 0;
            if (got == 0) {
               break;
            }
         } else {
            d->compressedLeft -= got;
         }
         d->zs.next_in = d->zbuf;
         d->zs.avail_in = (uInt)got;
      }
      // The counts before the call show whether inflate moved at all. Z_BUF_ERROR is accepted if
      // either changed; if neither did, the loop would repeat the same call forever.
      inBefore = d->zs.avail_in;
      outBefore = d->zs.avail_out;
      rc = inflate(&d->zs, Z_SYNC_FLUSH);
      if (rc == Z_STREAM_END) {
         d->streamEnded = TRUE;
      } else if ((rc != Z_OK && rc != Z_BUF_ERROR) ||
                 (d->zs.avail_in == inBefore && d->zs.avail_out == outBefore)) {
         Log("DUMPER INFLATE: err %d.\n", rc);
         // An error is marked like a normal end, so later calls return 0 without entering the
         // loop.
         d->streamEnded = TRUE;
      }
   }
   return n - d->zs.avail_out;
}

} // namespace


DumperError
Dumper_BeginRestore(Dumper *d, const char *path, Bool writable,
                    Bool allowPartial, CryptoKey *key)
{
   // Sized for the largest wide group table, which is read in one go. The file header and the
   // narrow descriptors use its start.
   uint8 buf[DUMPER_MAX_GROUPS * DUMPER_GROUP_DESC_V8];
   DumperError err = DUMPER_SUCCESS;

   // Clears what an earlier restore on the same dumper may have left, so that no old item, group
   // or block state meets the new file.
   DumperEndZlib(d);
   DumperFreeCache(d);
   d->current = NULL;
   d->blockState = DUMPER_BLOCK_NONE;
   d->groupCount = 0;
   memset(d->groups, 0, sizeof d->groups);
   d->file = d->openFn(d, path, FALSE,
                       writable ? FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE
                                : FILEIO_OPEN_ACCESS_READ,
                       key);
   if (d->file == NULL) {
      Log("%s: %s\n", DUMPER_LOG "failed to open checkpoint file",
          Err_LastErrnoText());
      return DUMPER_CANNOT_OPEN;
   }
   DumperSeek(d, 0);
   if (!DumperRead(d, buf, DUMPER_HEADER_SIZE)) {
      err = DUMPER_BAD_MAGIC;
   } else {
      uint32 magic = DumperGet32(buf);
      uint32 count = DumperGet32(buf + 8);

      d->magic = magic;
      d->version = DumperGet32(buf + 4);
      if (magic != DUMPER_MAGIC_V7 && magic != DUMPER_MAGIC_V8 &&
          (magic != DUMPER_MAGIC_PARTIAL || !allowPartial)) {
         err = DUMPER_BAD_MAGIC;
      } else {
         Log(DUMPER_LOG "restoring checkpoint version %d\n", (int)d->version);
         if (d->version > DUMPER_VERSION_8) {
            err = DUMPER_NEWER_VERSION;
         } else if (count > DUMPER_MAX_GROUPS) {
            Log(DUMPER_LOG "checkpoint has %u groups\n", count);
            err = DUMPER_UNRECOGNIZED_FORMAT;
         }
      }
      /* A save in progress has no layout magic yet; its version tells
       * the width its writer used. */
      d->version8 = magic == DUMPER_MAGIC_PARTIAL
                    ? d->version >= DUMPER_VERSION_8
                    : magic != DUMPER_MAGIC_V7;
      if (err == DUMPER_SUCCESS && d->version8) {
         // A count of 0 asks for no bytes and gives a valid checkpoint without groups.
         if (!DumperRead(d, buf, count * DUMPER_GROUP_DESC_V8)) {
            err = DUMPER_IO_ERROR;
         }
         for (uint32 i = 0; err == DUMPER_SUCCESS && i < count; i++) {
            const uint8 *p = buf + i * DUMPER_GROUP_DESC_V8;
            memcpy(d->groups[i].name, p, DUMPER_NAME_SIZE);
            // The 64-byte name comes first in a descriptor, then the offset at 64 and the size at
            // 72, each 8 bytes wide.
            d->groups[i].offset = DumperGet64(p + 64);
            d->groups[i].size = DumperGet64(p + 72);
         }
      } else if (err == DUMPER_SUCCESS) {
         for (uint32 i = 0; err == DUMPER_SUCCESS && i < count; i++) {
            // The narrow layout keeps the offset and size as 32-bit fields, at 64 and 68, and is
            // read one descriptor at a time.
            if (!DumperRead(d, buf, DUMPER_GROUP_DESC_V7)) {
               err = DUMPER_IO_ERROR;
               break;
            }
            memcpy(d->groups[i].name, buf, DUMPER_NAME_SIZE);
            d->groups[i].offset = DumperGet32(buf + 64);
            d->groups[i].size = DumperGet32(buf + 68);
         }
      }
      if (err == DUMPER_IO_ERROR) {
         Log(DUMPER_LOG "failure reading checkpoint group descriptors\n");
      }
      if (err == DUMPER_SUCCESS) {
         // Set only when the whole table was read, so after a failure no group can be found.
         d->groupCount = count;
      }
   }
   if (err != DUMPER_SUCCESS) {
      if (!d->closeFn(d)) {
         Log("%s: %s\n", DUMPER_LOG "Dumper_BeginRestore close failure",
             Err_LastErrnoText());
      }
      // A NULL file is how the other calls know that nothing is open, so it is set here whatever
      // the close function did.
      d->file = NULL;
   }
   return err;
}


DumperError
Dumper_BeginRestoreComplete(Dumper *d, const char *path, Bool writable,
                            CryptoKey *key)
{
   // Refusing partial files makes one whose save was not finished fail with DUMPER_BAD_MAGIC.
   return Dumper_BeginRestore(d, path, writable, FALSE, key);
}


Bool
Dumper_BeginRestoreGroup(Dumper *d, const char *name)
{
   size_t nameLen = strlen(name);

   if (d->file == NULL) {
      return FALSE;
   }
   if (d->blockState != DUMPER_BLOCK_NONE) {
      Dumper_EndReadBlock(d);
   }
   /* Items cached for another group must not match in this one. */
   DumperFreeCache(d);
   d->current = NULL;
   for (uint32 i = 0; i < d->groupCount; i++) {
      DumperGroup *g = &d->groups[i];
      // A stored name may fill all 64 bytes without a NUL, hence strnlen. Comparing lengths first
      // also keeps "abc" from matching a group named "abcd".
      if (strnlen(g->name, DUMPER_NAME_SIZE) == nameLen &&
          memcmp(g->name, name, nameLen) == 0) {
         d->current = g;
         // Each group starts with its own seek, so groups can be read in any order.
         DumperSeek(d, g->offset);
         return TRUE;
      }
   }
   Log(DUMPER_LOG "group %s not found\n", name);
   return FALSE;
}


void
Dumper_EndRestoreGroup(Dumper *d, const char *groupName)
{
   DumperItem item;

   if (d->blockState != DUMPER_BLOCK_NONE) {
      Dumper_EndReadBlock(d);
   }
   // What was never asked for is in two places: the part of the group not yet scanned, logged here
   // without caching, and the cache, logged below. Items that were read are in neither.
   while (d->current != NULL && DumperNextItem(d, &item)) {
      Log(DUMPER_LOG "item %s [%d,%d] in group %s not used\n", item.name,
          item.index1, item.index2, groupName);
      DumperPassItem(d, &item);
   }
   // From oldest to newest, so the cached items are logged in the order they were cached.
   for (DumperItem *it = d->cacheOldest; it != NULL; it = it->newer) {
      Log(DUMPER_LOG "item %s [%d,%d] in group %s not used\n", it->name,
          it->index1, it->index2, groupName);
   }
   DumperFreeCache(d);
   d->current = NULL;
}


Bool
Dumper_ReadItem(Dumper *d, const char *name, int32 index1, int32 index2,
                void *buffer, uint32 size)
{
   DumperItem item;
   DumperItem *cached;

   if (!Readable(d)) {
      return FALSE;
   }
   cached = DumperFindCachedItem(d, name, index1, index2);
   if (cached != NULL) {
      // The size must match exactly, and nothing is copied otherwise. The record stays cached, so
      // a call with the right size can still succeed.
      if (IsBlock(cached) || cached->dataLength != size) {
         WarnSize(name, index1, index2, size, cached->dataLength);
         return FALSE;
      }
      memcpy(buffer, cached->data, size);
      // A successful read consumes the item, so asking for it a second time does not find this
      // record.
      DumperTakeCachedItem(d, cached);
      free(cached);
      return TRUE;
   }
   if (!DumperScan(d, name, index1, index2, &item)) {
      // A miss is logged only when both indices are 2 or less: [0, -1] is logged, [3, -1] is not.
      if (index1 <= 2 && index2 <= 2) {
         Log(DUMPER_LOG "Item %s [%d, %d] not found\n", name, index1, index2);
      }
      return FALSE;
   }
   if (IsBlock(&item) || item.dataLength != size) {
      WarnSize(name, index1, index2, size, item.dataLength);
      // Kept for a later call, since the scan has already passed its header.
      DumperCacheItem(d, &item);
      return FALSE;
   }
   memcpy(buffer, item.data, size);
   return TRUE;
}


Bool
Dumper_ItemExists(Dumper *d, const char *name, int32 index1, int32 index2)
{
   DumperItem item;

   if (!Readable(d)) {
      return FALSE;
   }
   if (DumperFindCachedItem(d, name, index1, index2) != NULL) {
      return TRUE;
   }
   if (DumperScan(d, name, index1, index2, &item)) {
      // The scan would not meet this item again, so it is cached for the read that may follow.
      DumperCacheItem(d, &item);
      return TRUE;
   }
   return FALSE;
}


Bool
Dumper_BeginReadBlock(Dumper *d, const char *name, int32 index1,
                      int32 index2, uint64 *length)
{
   return DumperOpenBlock(d, name, index1, index2, length, FALSE);
}


size_t
Dumper_ReadBlock(Dumper *d, void *buffer, size_t length)
{
   size_t n = length > d->blockRemaining ? (size_t)d->blockRemaining : length;
   size_t done;

   if (!ReadingBlock(d)) {
      return 0;
   }
   if (d->blockCompressed) {
      done = 0;
      while (done < n) {
         // zlib counts output in a uInt, so large requests are split into pieces of at most 1 GiB:
         // 2.5 GiB goes as 1, 1 and 0.5.
         size_t chunk = n - done > 0x40000000u ? 0x40000000u : n - done;
         size_t got = DumperInflate(d, (uint8 *)buffer + done, chunk);
         done += got;
         if (got < chunk) {
            break;
         }
      }
   } else {
      done = d->readFn(d, buffer, n);
      d->position += done;
   }
   // DumperSkipBlock relies on this when it passes a stream through ReadStep, as it does not lower
   // the count itself there.
   d->blockRemaining -= done;
   return done;
}


void
Dumper_SkipReadBlock(Dumper *d, uint64 count)
{
   if (!ReadingBlock(d)) {
      return;
   }
   uint8 scratch[4096];

   // The scratch buffer is needed only for a compressed block: skipping 10000 bytes inflates 4096,
   // 4096 and 1808 into it. A plain block just seeks.
   DumperSkipBlock(d, count, ReadStep, scratch, sizeof scratch);
}


Bool
Dumper_EndReadBlock(Dumper *d)
{
   if (!ReadingBlock(d)) {
      return FALSE;
   }
   DumperEndZlib(d);
   if (d->blockState == DUMPER_BLOCK_READ_CACHED) {
      // The block came from the cache, so the scan resumes where it stood before the jump back.
      DumperSeek(d, d->savedPosition);
   } else {
      /* The next item follows the stored data, however much was read
       * (a compressed stream's checksum may be left unread). */
      DumperSeek(d, d->blockEnd);
   }
   d->blockState = DUMPER_BLOCK_NONE;
   d->blockCompressed = FALSE;
   return TRUE;
}


Bool
Dumper_BeginRewriteBlock(Dumper *d, const char *name, int32 index1,
                         int32 index2, uint64 *length)
{
   // Only plain blocks qualify, since there each data byte has a fixed place in the file and can
   // be overwritten without moving anything.
   return DumperOpenBlock(d, name, index1, index2, length, TRUE);
}


size_t
Dumper_RewriteBlock(Dumper *d, const void *data, size_t length)
{
   uint32 state = d->blockState;
   size_t done;

   if (!ReadingBlock(d) || d->blockCompressed) {
      return 0;
   }
   // The state is WRITE only during the write. The old value must return, because
   // Dumper_EndReadBlock uses it to choose between savedPosition and blockEnd.
   d->blockState = DUMPER_BLOCK_WRITE;
   done = DumperWritePlain(d, data, length);
   d->blockState = state;
   return done;
}


Bool
Dumper_EndRewriteBlock(Dumper *d)
{
   return Dumper_EndReadBlock(d);
}


Bool
Dumper_EndRestore(Dumper *d, Bool markRestored)
{
   Bool ok = TRUE;

   if (d->file == NULL) {
      return FALSE;
   }
   if (d->blockState != DUMPER_BLOCK_NONE) {
      Dumper_EndReadBlock(d);
   }
   DumperFreeCache(d);
   d->current = NULL;
   if (markRestored) {
      uint8 header[DUMPER_HEADER_SIZE];

      d->magic = DUMPER_MAGIC_RESTORED;
      Log(DUMPER_LOG "Dumper_EndRestore: update hdr magic\n");
      // The header is rewritten whole, with the version and group count as they were read, so only
      // the magic changes. This needs a file opened as writable.
      DumperSeek(d, 0);
      DumperEncodeHeader(d, header);
      if (!DumperWrite(d, header, sizeof header)) {
         Log(DUMPER_LOG "Dumper_EndRestore: update hdr magic failure\n");
         ok = FALSE;
      }
   }
   // The file is closed even if the header write failed; either failure makes the result FALSE.
   if (!d->closeFn(d)) {
      Log("%s: %s\n", DUMPER_LOG "Dumper_EndRestore close failure",
          Err_LastErrnoText());
      ok = FALSE;
   }
   d->file = NULL;
   return ok;
}
