/* iovector.cpp --
 *    Scatter/gather vectors: allocation, splitting at sector boundaries,
 *    copying between overlapping vectors, gather/scatter and zero tests.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "iovector.h"
#include "log.h"
#include "vm_assert.h"

namespace {

/*
 * NewVector --
 *    One heap block: the header followed by room for n entries.
 */
IOVector *
NewVector(uint32 n)
{
   // Header and entries share one block, so a single free releases both.
   IOVector *v = (IOVector *)calloc(1, sizeof *v + (size_t)n * sizeof(IOVectorEntry));
   if (v == NULL) {
      PANIC_MEM_FAILURE();
   }
   v->numEntries = n;
   v->entries = (IOVectorEntry *)(v + 1);
   // Stays NULL while the entries have no heap block of their own to free.
   v->allocEntries = NULL;
   return v;
}

// Recognises a vector that carries a sector range but no data: its first entry holds the marker
// address with length 0.
bool
IsPlaceholder(const IOVector *v)
{
   return v->numEntries > 0 && v->entries[0].iov_base == IOVECTOR_PLACEHOLDER_BASE &&
          v->entries[0].iov_len == 0;
}

/*
 * BufferIsZero --
 *    32-bit words first, then the remaining two and one bytes. Loads go
 *    through memcpy: buffers need not be aligned.
 */
bool
BufferIsZero(const uint8 *p, size_t len)
{
   // For 7 bytes this tests a word at 0, a half-word at 4 and a byte at 6. A length of 0 counts as
   // zero without touching p.
   size_t i = 0;
   for (; i + 4 <= len; i += 4) {
      uint32 w;
      memcpy(&w, p + i, 4);
      if (w != 0) {
         return false;
      }
   }
   if (i + 2 <= len) {
      uint16 h;
      memcpy(&h, p + i, 2);
      if (h != 0) {
         return false;
      }
      i += 2;
   }
   if (i < len && p[i] != 0) {
      return false;
   }
   return true;
}

uint64
TotalBytes(const IOVectorEntry *entries, uint32 count)
{
   uint64 total = 0;
   for (uint32 i = 0; i < count; i++) {
      total += entries[i].iov_len;
   }
   return total;
}

} // namespace


IOVector *
IOVector_Alloc(uint32 n)
{
   return NewVector(n);
}


// Allocates nothing: v and entry are the caller's, and entry must live as long as v points to it.
void
IOVector_InitSingle(IOVector *v, IOVectorEntry *entry, uint64 startSector,
                    uint64 numSectors, uint32 sectorSize, void *buffer, Bool read)
{
   v->read = read;
   v->startSector = startSector;
   v->numSectors = numSectors;
   v->numBytes = numSectors * sectorSize;
   v->numEntries = 1;
   v->entries = entry;
   v->allocEntries = NULL;
   entry->iov_base = buffer;
   entry->iov_len = (size_t)v->numBytes;
}


// Copies the header and entries into a new block but not the data, so both vectors point at the
// same buffers.
IOVector *
IOVector_Duplicate(const IOVector *v)
{
   IOVector *w = NewVector(v->numEntries);
   w->read = v->read;
   w->startSector = v->startSector;
   w->numSectors = v->numSectors;
   w->numBytes = v->numBytes;
   if (v->numEntries > 0) {
      memcpy(w->entries, v->entries, v->numEntries * sizeof(IOVectorEntry));
   }
   return w;
}


void
IOVector_CopyInto(const IOVector *v, uint32 capacity, IOVectorEntry *callerEntries,
                  IOVector *dest)
{
   // Taken before dest is written: if dest is v itself, setting dest->entries would lose the
   // source array.
   IOVectorEntry *src = v->entries;
   uint32 n = v->numEntries;

   *dest = *v;
   // The structure copy brought v's pointer along; keeping it would let both vectors free the same
   // array.
   dest->allocEntries = NULL;
   if (n <= capacity) {
      dest->entries = callerEntries;
   } else {
      dest->entries = (IOVectorEntry *)malloc((size_t)n * sizeof(IOVectorEntry));
      if (dest->entries == NULL) {
         PANIC_MEM_FAILURE();
      }
      // Remembers the start of the heap array, since IOVector_Split may move entries forward.
      dest->allocEntries = dest->entries;
   }
   if (n > 0) {
      memmove(dest->entries, src, n * sizeof(IOVectorEntry));
   }
}


void
IOVector_Free(IOVector *v)
{
   if (v == NULL) {
      return;
   }
   // Frees allocEntries and not entries, which may point into v's own block, into a caller's array
   // or past the start of either after a split.
   free(v->allocEntries);
   free(v);
}


// Returns a new vector with the first n sectors and leaves the rest in v; the data buffers are
// shared, not copied. n must not exceed v->numSectors, or the unsigned subtractions wrap. For
// entries of 1024 and 1024 bytes, 512-byte sectors and n = 3, w gets 1024 and 512 bytes and v
// keeps the last 512.
IOVector *
IOVector_Split(IOVector *v, uint64 n, uint32 sectorSize)
{
   // A split may take every entry, so there is room for all of them.
   IOVector *w = NewVector(v->numEntries);
   uint64 target = n * sectorSize;

   w->read = v->read;
   w->startSector = v->startSector;
   w->numSectors = n;
   w->numBytes = v->numBytes;

   // A placeholder's entry has no length to add up, so byte counts come from the sectors and both
   // halves keep the marker.
   if (IsPlaceholder(v)) {
      w->numEntries = 1;
      w->entries[0] = v->entries[0];
      w->numBytes = target;
      v->startSector += n;
      v->numSectors -= n;
      v->numBytes -= target;
      return w;
   }

   if (n != v->numSectors) {
      uint32 taken = 0;
      uint64 total = 0;
      size_t remainder = 0;

      v->startSector += n;
      v->numSectors -= n;

      // In the example the target is 1536: the total goes 1024, 2048, with two entries taken and a
      // remainder of 512.
      while (total < target && taken < v->numEntries) {
         total += v->entries[taken].iov_len;
         taken++;
      }
      if (total > target) {
         remainder = (size_t)(total - target);
      }

      w->numEntries = taken;
      if (taken > 0) {
         memcpy(w->entries, v->entries, taken * sizeof(IOVectorEntry));
      }
      // Equals the target unless the entries ran out first; then it is what they held.
      w->numBytes = total - remainder;

      if (remainder > 0) {
         /* The cut entry stays in v as its tail. */
         IOVectorEntry *cut = &v->entries[taken - 1];
         w->entries[taken - 1].iov_len -= remainder;
         // The base must move before iov_len changes, as the step is the old length less the tail:
         // 1024 - 512 = 512.
         cut->iov_base = (uint8 *)cut->iov_base + (cut->iov_len - remainder);
         cut->iov_len = remainder;
         v->entries += taken - 1;
         v->numEntries -= taken - 1;
      } else {
         v->entries += taken;
         v->numEntries -= taken;
      }
      v->numBytes -= w->numBytes;
      return w;
   }

   /* The whole vector moves to w. */
   if (v->numEntries > 0) {
      memcpy(w->entries, v->entries, v->numEntries * sizeof(IOVectorEntry));
   }
   // v stays behind as an empty vector just past the range and still has to be freed by its owner.
   v->startSector += n;
   v->numSectors = 0;
   v->numBytes = 0;
   v->numEntries = 0;
   return w;
}


// A vector without entries counts as zero, and so does a placeholder, whose length of 0 keeps its
// marker address from being read.
Bool
IOVector_IsZero(const IOVector *v)
{
   for (uint32 i = 0; i < v->numEntries; i++) {
      if (!BufferIsZero((const uint8 *)v->entries[i].iov_base, v->entries[i].iov_len)) {
         return FALSE;
      }
   }
   return TRUE;
}


void
IOVector_GatherToBuffer(const IOVectorEntry *entries, uint32 count, void *buffer,
                        size_t byteCount)
{
   uint8 *out = (uint8 *)buffer;
   size_t left = byteCount;

   // Stops at the end of the entries or of the buffer, whichever comes first; buffer bytes beyond
   // the entries' total stay as they were.
   for (uint32 i = 0; i < count && left > 0; i++) {
      size_t n = entries[i].iov_len < left ? entries[i].iov_len : left;
      if (n > 0) {
         memcpy(out, entries[i].iov_base, n);
      }
      out += n;
      left -= n;
   }
}


void
IOVector_ScatterFromBuffer(const void *buffer, size_t byteCount,
                           const IOVectorEntry *entries, uint32 count)
{
   const uint8 *in = (const uint8 *)buffer;
   size_t left = byteCount;

   ASSERT_BUG(29009, buffer != NULL);
   for (uint32 i = 0; i < count && left > 0; i++) {
      size_t n = entries[i].iov_len < left ? entries[i].iov_len : left;
      if (n > 0) {
         memcpy(entries[i].iov_base, in, n);
      }
      in += n;
      left -= n;
   }
}


// Finds the entry that holds a byte offset. With lengths 512, 0 and 1024, offset 600 gives index 2
// and entry offset 88; an empty entry is passed over. An offset at or past the total logs a
// warning and returns count, so the callers' copy loops do not run.
uint32
IOVector_FindEntry(const IOVectorEntry *entries, uint32 count, uint64 byteOffset,
                   size_t *entryOffset)
{
   uint64 start = 0;
   uint32 i;

   for (i = 0; i < count; i++) {
      if (byteOffset < start + entries[i].iov_len) {
         *entryOffset = (size_t)(byteOffset - start);
         return i;
      }
      start += entries[i].iov_len;
   }
   Warning("%s:%d i %d (of %d), offsets: entry %" PRId64 ", iov %" PRId64
           " invalid iov offset\n", __FILE__, __LINE__, (int)i, (int)count,
           (int64)TotalBytes(entries, count), (int64)byteOffset);
   *entryOffset = 0;
   return count;
}


// Copies from the vector into buffer starting at byteOffset and returns the bytes copied, fewer
// than byteCount when the entries end early.
size_t
IOVector_ReadAt(const IOVectorEntry *entries, uint32 count, void *buffer,
                size_t byteCount, uint64 byteOffset)
{
   uint8 *out = (uint8 *)buffer;
   size_t left = byteCount;
   size_t off;
   uint32 i;

   ASSERT_BUG(29009, buffer != NULL);
   i = IOVector_FindEntry(entries, count, byteOffset, &off);
   // The offset applies to the first entry; later ones are read from their start.
   for (; i < count && left > 0; i++, off = 0) {
      size_t n;
      if (entries[i].iov_len == 0) {
         continue;
      }
      n = entries[i].iov_len - off;
      if (n > left) {
         n = left;
      }
      memcpy(out, (const uint8 *)entries[i].iov_base + off, n);
      out += n;
      left -= n;
   }
   return byteCount - left;
}


size_t
IOVector_WriteAt(const void *buffer, size_t byteCount, const IOVectorEntry *entries,
                 uint32 count, uint64 byteOffset)
{
   const uint8 *in = (const uint8 *)buffer;
   size_t left = byteCount;
   size_t off;
   uint32 i;

   ASSERT_BUG(29009, buffer != NULL);
   i = IOVector_FindEntry(entries, count, byteOffset, &off);
   for (; i < count && left > 0; i++, off = 0) {
      size_t n;
      if (entries[i].iov_len == 0) {
         continue;
      }
      // Checked after the empty entries are skipped, because those may have no buffer.
      ASSERT_BUG(33859, entries[i].iov_base != NULL);
      n = entries[i].iov_len - off;
      if (n > left) {
         n = left;
      }
      memcpy((uint8 *)entries[i].iov_base + off, in, n);
      in += n;
      left -= n;
   }
   return byteCount - left;
}


// Copies the part of the sector range that both vectors cover and returns its bytes. With a shift
// of 9, src at sector 0 and dst at sector 4, 4096 bytes each, bytes 2048 to 4096 are shared:
// reading starts 2048 into src, writing at 0 in dst. The copy uses memcpy, so the memory buffers
// themselves must not overlap.
uint64
IOVector_CopyOverlap(const IOVector *src, const IOVector *dst, uint32 sectorShift)
{
   uint64 srcStart = src->startSector << sectorShift;
   uint64 dstStart = dst->startSector << sectorShift;
   uint64 srcEnd = srcStart + src->numBytes;
   uint64 dstEnd = dstStart + dst->numBytes;
   uint64 start = srcStart > dstStart ? srcStart : dstStart;
   uint64 end = srcEnd < dstEnd ? srcEnd : dstEnd;
   uint64 copied = 0;
   size_t off;
   uint32 i;

   // Ranges that merely touch have start equal to end and count as separate.
   if (start >= end) {
      Log("%s:%d iov [%" PRIu64 ":%" PRIu64 "] and [%" PRIu64 ":%" PRIu64
          "] - no overlap!\n", __FILE__, __LINE__, src->startSector,
          src->numSectors, dst->startSector, dst->numSectors);
      return 0;
   }

   i = IOVector_FindEntry(src->entries, src->numEntries, start - srcStart, &off);
   for (; i < src->numEntries && copied < end - start; i++, off = 0) {
      const IOVectorEntry *e = &src->entries[i];
      uint64 n;
      size_t done;

      if (e->iov_len == 0) {
         continue;
      }
      n = e->iov_len - off;
      // Keeps the last source entry from running past the shared range.
      if (n > end - start - copied) {
         n = end - start - copied;
      }
      done = IOVector_WriteAt((const uint8 *)e->iov_base + off, (size_t)n,
                              dst->entries, dst->numEntries,
                              start - dstStart + copied);
      copied += done;
      // dst's entries have no room at this offset, so going on would not help.
      if (done == 0) {
         break;
      }
   }
   return copied;
}
