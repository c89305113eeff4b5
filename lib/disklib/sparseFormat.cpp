/* sparseFormat.cpp --
 *    The bytes of both sparse header formats, the sizes that follow from
 *    a header, the checks a header from outside must pass, the probes of
 *    type detection and the creation of new sparse files.
 */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "file.h"
#include "log.h"
#include "sparse.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// Converts sparse headers between disk bytes and structs, works out where directories and tables
// lie, and creates new sparse files. Fields are moved one at a time by byte offset, so neither
// struct padding nor the byte order of the host affects the format. SparseLayout_Compute is the
// common base of SparseHeader_Validate and CreateCurrent, so a header is judged by the same
// arithmetic that lays out a new file. Decoding checks nothing: values read from a file need the
// matching validate function before sizes or offsets are relied on. SparseExtent_CreateFile ties
// creation together by opening the file, choosing a format and removing the file if a write fails.
uint64
Get64(const uint8 *p)
{
   return (uint64)Sparse_Get32(p) | (uint64)Sparse_Get32(p + 4) << 32;
}


// The low half goes first, to match Get64: 0x0000000100000002 becomes 02 00 00 00 01 00 00 00.
void
Put64(uint8 *p, uint64 v)
{
   Sparse_Put32(p, (uint32)v);
   Sparse_Put32(p + 4, (uint32)(v >> 32));
}


/* A text field of width bytes, terminated in out (width + 1 bytes). */
void
GetText(const uint8 *p, size_t width, char *out)
{
   size_t n = 0;
   // A field may be filled to its full width with no terminator, so the width has to end the scan
   // as well.
   while (n < width && p[n] != 0) {
      n++;
   }
   memcpy(out, p, n);
   out[n] = '\0';
}


// Text of width bytes or more is cut and gets no terminator, which GetText allows for. The rest of
// the field is zeroed so that a shorter text leaves no old bytes behind. The text must not be
// NULL.
void
PutText(uint8 *p, size_t width, const char *text)
{
   size_t n = strnlen(text, width);
   memcpy(p, text, n);
   memset(p + n, 0, width - n);
}


const uint8 kNewline[4] = {0x0A, 0x20, 0x0D, 0x0A};


// FALSE on overflow. The wrapped sum is stored in *out even then, so callers must test the return
// value before they use it.
Bool
Add(uint64 a, uint64 b, uint64 *out)
{
   return !__builtin_add_overflow(a, b, out);
}


// Same contract as Add: after FALSE, *out holds a wrapped product.
Bool
Mul(uint64 a, uint64 b, uint64 *out)
{
   return !__builtin_mul_overflow(a, b, out);
}


// Adds one for a remainder instead of adding b - 1 first, which could overflow for a large a.
// 1000000 by 65536 gives 15 with a remainder, hence 16. A zero divisor yields FALSE.
Bool
CeilDiv(uint64 a, uint64 b, uint64 *out)
{
   if (b == 0) {
      return FALSE;
   }
   *out = a / b + (a % b != 0);
   return TRUE;
}


/* [start, start + count) inside fileSectors. */
Bool
Inside(uint64 start, uint64 count, uint64 fileSectors)
{
   // A range whose end overflows counts as outside. An empty range that starts exactly at the end
   // of the file is still inside.
   uint64 end;
   return Add(start, count, &end) && end <= fileSectors;
}


} // namespace


// Stores the low byte first on any host: 0x11223344 becomes 44 33 22 11.
void
Sparse_Put32(uint8 *p, uint32 v)
{
   for (int i = 0; i < 4; i++) {
      p[i] = (uint8)(v >> (8 * i));
   }
}


// Turns a queued read with a callback into one that yields all the bytes or an error. Callers can
// therefore test the result alone and ignore byte counts.
AIOMgrResult
Sparse_ReadAt(AIOMgrHandle *h, void *buf, size_t bytes, uint64 offset)
{
   struct Got {
      uint64 done;
      AIOMgrResult result;
      static void Done(void *data, void *, uint64 n, AIOMgrResult r) {
         ((Got *)data)->done = n;
         ((Got *)data)->result = r;
      }
   } got = {0, AIOMGR_SUCCESS};
   struct iovec v = {buf, bytes};
   AIOMgrResult r = AIOMgr_Queue(h, &v, 1, FALSE, offset, bytes, NULL,
                                 Got::Done, &got);
   if (r != AIOMGR_ASYNC && !AIOMGR_IS_SUCCESS(r)) {
      return r;
   }
   if (!AIOMGR_IS_SUCCESS(got.result)) {
      return got.result;
   }
   // A read that reports success but delivers fewer bytes is treated as the end of the file, or
   // the caller would decode the unfilled part of its buffer.
   return got.done == bytes ? AIOMGR_SUCCESS
                            : AIOMgr_ResultFromFileIO(FILEIO_READ_ERROR_EOF);
}


// Several 64-bit fields start at offsets such as 12 and 20, which are not multiples of eight, so
// the bytes cannot simply be overlaid with an aligned struct. The offsets must stay equal to those
// in SparseHeader_Encode.
void
SparseHeader_Decode(const uint8 raw[SPARSE_HEADER_SIZE], SparseExtentHeader *h)
{
   h->magicNumber = Sparse_Get32(raw);
   h->version = Sparse_Get32(raw + 4);
   h->flags = Sparse_Get32(raw + 8);
   h->capacity = Get64(raw + 12);
   h->grainSize = Get64(raw + 20);
   h->descriptorOffset = Get64(raw + 28);
   h->descriptorSize = Get64(raw + 36);
   h->numGTEsPerGT = Sparse_Get32(raw + 44);
   h->rgdOffset = Get64(raw + 48);
   h->gdOffset = Get64(raw + 56);
   h->overHead = Get64(raw + 64);
   h->uncleanShutdown = raw[72];
   memcpy(h->newlineCheck, raw + 73, 4);
}


// Writes the first 77 bytes and leaves the rest of raw as it was. The caller has to supply a
// zeroed buffer, or one with contents worth keeping.
void
SparseHeader_Encode(const SparseExtentHeader *h, uint8 raw[SPARSE_HEADER_SIZE])
{
   Sparse_Put32(raw, h->magicNumber);
   Sparse_Put32(raw + 4, h->version);
   Sparse_Put32(raw + 8, h->flags);
   Put64(raw + 12, h->capacity);
   Put64(raw + 20, h->grainSize);
   Put64(raw + 28, h->descriptorOffset);
   Put64(raw + 36, h->descriptorSize);
   Sparse_Put32(raw + 44, h->numGTEsPerGT);
   Put64(raw + 48, h->rgdOffset);
   Put64(raw + 56, h->gdOffset);
   Put64(raw + 64, h->overHead);
   raw[72] = h->uncleanShutdown;
   memcpy(raw + 73, h->newlineCheck, 4);
}


// The text fields are copied with a terminator added, so each target array needs one byte more
// than the width on disk.
void
LegacySparseHeader_Decode(const uint8 raw[SPARSE_LEGACY_HEADER_SIZE],
                          LegacySparseHeader *h)
{
   h->magicNumber = Sparse_Get32(raw);
   h->version = Sparse_Get32(raw + 4);
   h->flags = Sparse_Get32(raw + 8);
   h->numSectors = Sparse_Get32(raw + 12);
   h->grainSize = Sparse_Get32(raw + 16);
   h->rootOffset = Sparse_Get32(raw + 20);
   h->numRootEntries = Sparse_Get32(raw + 24);
   h->freeSector = Sparse_Get32(raw + 28);
   // Bytes 32 to 43 are read twice, as geometry here and as the start of the parent's file name
   // below. Both readings are filled in whatever the flags say; users must look at
   // LEGACY_FLAG_ROOT to know which one counts.
   h->cylinders = Sparse_Get32(raw + 32);
   h->heads = Sparse_Get32(raw + 36);
   h->sectors = Sparse_Get32(raw + 40);
   GetText(raw + 32, 1024, h->parentFileName);
   h->parentGeneration = Sparse_Get32(raw + 1056);
   h->generation = Sparse_Get32(raw + 1060);
   GetText(raw + 1064, 60, h->name);
   GetText(raw + 1124, 512, h->description);
   h->savedGeneration = Sparse_Get32(raw + 1636);
   GetText(raw + 1640, 8, h->driveType);
   h->diskNum = Sparse_Get32(raw + 1648);
   h->numDisks = Sparse_Get32(raw + 1652);
   h->totalCylinders = Sparse_Get32(raw + 1656);
   h->totalHeads = Sparse_Get32(raw + 1660);
   h->totalSectors = Sparse_Get32(raw + 1664);
   h->totalCapacity = Sparse_Get32(raw + 1668);
   h->sequenceNumber = Sparse_Get32(raw + 1672);
   h->singleCOWDiskSize = Sparse_Get32(raw + 1676);
   h->virtualHWVersion = Sparse_Get32(raw + 1680);
   h->toolsVersion = Sparse_Get32(raw + 1684);
}


// Unlike decoding, this has to choose between the two uses of the bytes from 32 on, as writing
// both would destroy one. For a root, bytes 44 to 1059 are not touched and keep what the buffer
// held.
void
LegacySparseHeader_Encode(const LegacySparseHeader *h,
                          uint8 raw[SPARSE_LEGACY_HEADER_SIZE])
{
   Sparse_Put32(raw, h->magicNumber);
   Sparse_Put32(raw + 4, h->version);
   Sparse_Put32(raw + 8, h->flags);
   Sparse_Put32(raw + 12, h->numSectors);
   Sparse_Put32(raw + 16, h->grainSize);
   Sparse_Put32(raw + 20, h->rootOffset);
   Sparse_Put32(raw + 24, h->numRootEntries);
   Sparse_Put32(raw + 28, h->freeSector);
   if (h->flags & LEGACY_FLAG_ROOT) {
      Sparse_Put32(raw + 32, h->cylinders);
      Sparse_Put32(raw + 36, h->heads);
      Sparse_Put32(raw + 40, h->sectors);
   } else {
      PutText(raw + 32, 1024, h->parentFileName);
      Sparse_Put32(raw + 1056, h->parentGeneration);
   }
   Sparse_Put32(raw + 1060, h->generation);
   PutText(raw + 1064, 60, h->name);
   PutText(raw + 1124, 512, h->description);
   Sparse_Put32(raw + 1636, h->savedGeneration);
   PutText(raw + 1640, 8, h->driveType);
   Sparse_Put32(raw + 1648, h->diskNum);
   Sparse_Put32(raw + 1652, h->numDisks);
   Sparse_Put32(raw + 1656, h->totalCylinders);
   Sparse_Put32(raw + 1660, h->totalHeads);
   Sparse_Put32(raw + 1664, h->totalSectors);
   Sparse_Put32(raw + 1668, h->totalCapacity);
   Sparse_Put32(raw + 1672, h->sequenceNumber);
   Sparse_Put32(raw + 1676, h->singleCOWDiskSize);
   Sparse_Put32(raw + 1680, h->virtualHWVersion);
   Sparse_Put32(raw + 1684, h->toolsVersion);
}


// Subtracting one flips the lowest set bit and all bits below it, so the AND is zero when a single
// bit was set: 8 & 7 is 0, while 12 & 11 is 8. Zero would pass that test and is excluded first.
Bool
Sparse_IsPowerOfTwo(uint64 v)
{
   return v != 0 && (v & (v - 1)) == 0;
}


// Sizes are in sectors. The order is header, descriptor, redundant directory with its tables, then
// directory with its tables, rounded up to whole grains. FALSE means a zero divisor or an
// overflow, and *l may then be partly filled.
Bool
SparseLayout_Compute(uint64 capacity, uint64 grainSize, uint64 gtesPerGT,
                     uint64 descriptorSize, SparseLayout *l)
{
   uint64 span, gdBytes, tables, twoBlocks, head, grains;

   memset(l, 0, sizeof *l);
   // Each step needs the results before it, and the chain stops at the first failure. Take 2097152
   // sectors, grains of 128, 512 entries, a descriptor of 20 and 512-byte sectors: the span is
   // 65536, giving 32 tables of 4 sectors and a directory of 1, so a block is 129. The redundant
   // block starts at 21 and the other at 150; the end at 279 rounds up to an overHead of 384.
   if (grainSize == 0 || gtesPerGT == 0 ||
       !Mul(gtesPerGT, grainSize, &span) ||
       !CeilDiv(capacity, span, &l->numGDEs) ||
       !Mul(l->numGDEs, 4, &gdBytes) ||
       !CeilDiv(gdBytes, DISKLIB_SECTOR_SIZE, &l->gdSectors) ||
       !CeilDiv(gtesPerGT * 4, DISKLIB_SECTOR_SIZE, &l->gtSectors) ||
       !Mul(l->numGDEs, l->gtSectors, &tables) ||
       !Add(l->gdSectors, tables, &l->tableBlock) ||
       !Mul(l->tableBlock, 2, &twoBlocks) ||
       !Add(1, descriptorSize, &l->rgdOffset) ||
       !Add(l->rgdOffset, l->tableBlock, &l->gdOffset) ||
       !Add(l->rgdOffset, twoBlocks, &head) ||
       !CeilDiv(head, grainSize, &grains) ||
       !Mul(grains, grainSize, &l->overHead)) {
      return FALSE;
   }
   // The descriptor follows the header sector. Offset zero stands for no descriptor.
   l->descriptorOffset = descriptorSize != 0 ? 1 : 0;
   return TRUE;
}


// The first failed test supplies the reason, and later ones are skipped. On success *why is set to
// NULL, and why itself may be NULL. The layout is not written if an earlier test fails, so use it
// just after TRUE.
Bool
SparseHeader_Validate(const SparseExtentHeader *h, uint64 fileSectors,
                      SparseLayout *layout, const char **why)
{
   const char *reason = NULL;

   // The grain size and table size are bounded before the layout is computed from them. A zero in
   // either is caught here too, as it is not a power of two.
   if (!Sparse_IsPowerOfTwo(h->grainSize) || h->grainSize < 8 ||
       h->grainSize > SPARSE_MAX_GRAIN) {
      reason = "Invalid grain size.";
   } else if (!Sparse_IsPowerOfTwo(h->numGTEsPerGT) ||
              h->numGTEsPerGT > SPARSE_MAX_GTES) {
      reason = "Invalid number of entries per grain table.";
   } else if (h->capacity > SPARSE_MAX_CAPACITY) {
      reason = "Invalid capacity.";
   } else if (!SparseLayout_Compute(h->capacity, h->grainSize,
                                    h->numGTEsPerGT, h->descriptorSize,
                                    layout)) {
      reason = "Invalid layout.";
   } else if ((h->descriptorSize != 0 || h->descriptorOffset != 0) &&
              (h->descriptorOffset == 0 ||
               !Inside(h->descriptorOffset, h->descriptorSize, fileSectors))) {
      // Offset and size both zero mean that there is no descriptor. If either is set, the offset
      // must not be zero, because sector 0 holds the header.
      reason = "Descriptor beyond the end of the file.";
   } else if (h->gdOffset == 0 ||
              !Inside(h->gdOffset, layout->tableBlock, fileSectors)) {
      // The offset comes from the header, but the length tested is the computed one. It covers the
      // directory and its tables together, so a file cut off within the tables is refused as well.
      reason = "Grain directory beyond the end of the file.";
   } else if (h->rgdOffset == 0 ||
              !Inside(h->rgdOffset, layout->tableBlock, fileSectors)) {
      reason = "Redundant grain directory beyond the end of the file.";
   }
   if (why != NULL) {
      *why = reason;
   }
   return reason == NULL;
}


// Rounds up to whole sectors: with 512-byte sectors, 128 entries need 1 sector and 129 need 2.
uint64
LegacySparse_GDSectors(uint64 n)
{
   return (n * 4 + DISKLIB_SECTOR_SIZE - 1) / DISKLIB_SECTOR_SIZE;
}


// Covers what is needed to find and read the directory; the entries themselves are not examined.
// HeaderSound in the checker goes further and also compares capacity, geometry and entry count.
Bool
LegacySparseHeader_Validate(const LegacySparseHeader *h, uint64 fileSectors,
                            const char **why)
{
   const char *reason = NULL;

   if (h->grainSize == 0 || h->grainSize > SPARSE_LEGACY_MAX_GRAIN) {
      reason = "Invalid grain size.";
   } else if (h->numRootEntries > SPARSE_LEGACY_MAX_GDES ||
              h->rootOffset == 0 ||
              !Inside(h->rootOffset, LegacySparse_GDSectors(h->numRootEntries),
                      fileSectors)) {
      reason = "Grain directory beyond the end of the file.";
   }
   if (why != NULL) {
      *why = reason;
   }
   return reason == NULL;
}


// With the BIG flag, the header describes a whole disk and the result is the share of the extent
// that begins at startSector. Without it startSector is ignored, and the capacity comes from the
// geometry for a root or from numSectors otherwise.
uint64
LegacySparseHeader_Capacity(const LegacySparseHeader *h, uint64 startSector)
{
   uint64 cap;

   if (h->flags & LEGACY_FLAG_BIG) {
      uint64 total = h->totalCapacity;
      // For an extent that is not a root, the larger of the two recorded sizes counts.
      if (!(h->flags & LEGACY_FLAG_ROOT) && h->numSectors > total) {
         total = h->numSectors;
      }
      // A start at or behind the end yields 0 instead of wrapping below zero. With a total of
      // 10000000 and a single size of 4000000, start 0 gives 4000000 after the cap below, and
      // start 8000000 gives the remaining 2000000.
      cap = total > startSector ? total - startSector : 0;
      uint64 single = h->singleCOWDiskSize != 0 ? h->singleCOWDiskSize
                                                : SPARSE_LEGACY_COW_SIZE;
      if (cap > single) {
         cap = single;
      }
   } else if (h->flags & LEGACY_FLAG_ROOT) {
      cap = (uint64)h->cylinders * h->heads * h->sectors;
   } else {
      cap = h->numSectors;
   }
   return cap;
}


// Recognises the format by its magic number alone. The header is not validated, so the values
// handed out may point outside the file. Offset and size are returned in bytes, the capacity in
// the header's own unit; any of the pointers may be NULL. On FALSE none of them is written.
Bool
SparseExtent_ProbeHeader(AIOMgrHandle *h, uint64 sector, uint64 *descOffset,
                         uint64 *descSize, uint64 *capacity)
{
   uint8 raw[SPARSE_HEADER_SIZE];
   uint64 at;

   // The order matters: the buffer is looked at only after a complete read.
   if (!Mul(sector, DISKLIB_SECTOR_SIZE, &at) ||
       !AIOMGR_IS_SUCCESS(Sparse_ReadAt(h, raw, sizeof raw, at)) || Sparse_Get32(raw) != SPARSE_MAGIC) {
      return FALSE;
   }
   SparseExtentHeader hdr;
   SparseHeader_Decode(raw, &hdr);
   uint64 off, size;
   /* Sizes that do not fit in bytes name no area at all. */
   if (!Mul(hdr.descriptorOffset, DISKLIB_SECTOR_SIZE, &off) ||
       !Mul(hdr.descriptorSize, DISKLIB_SECTOR_SIZE, &size)) {
      off = size = 0;
   }
   if (descOffset != NULL) {
      *descOffset = off;
   }
   if (descSize != NULL) {
      *descSize = size;
   }
   if (capacity != NULL) {
      *capacity = hdr.capacity;
   }
   return TRUE;
}


// Looks at the start of the file and reads the two numbers straight from the bytes. Offsets 1648
// and 1652 must agree with LegacySparseHeader_Decode. A file shorter than a whole legacy header is
// turned down before any read.
Bool
SparseExtent_ProbeLegacy(AIOMgrHandle *h, uint32 *diskNum, uint32 *numDisks)
{
   uint64 size = 0;
   std::vector<uint8> raw(SPARSE_LEGACY_HEADER_SIZE);

   if (!AIOMGR_IS_SUCCESS(AIOMgr_GetSize(h, &size)) ||
       size < SPARSE_LEGACY_HEADER_SIZE ||
       !AIOMGR_IS_SUCCESS(Sparse_ReadAt(h, raw.data(), raw.size(), 0)) ||
       Sparse_Get32(raw.data()) != SPARSE_LEGACY_MAGIC) {
      return FALSE;
   }
   if (diskNum != NULL) {
      *diskNum = Sparse_Get32(&raw[1648]);
   }
   if (numDisks != NULL) {
      *numDisks = Sparse_Get32(&raw[1652]);
   }
   return TRUE;
}


namespace {

/* One write of a directory followed by zero-filled tables, in pieces of
 * the zero area. */
AIOMgrResult
WriteTableBlock(AIOMgrHandle *h, uint64 blockStart, const SparseLayout *l,
                uint64 tableBlock, uint32 gtSectors, uint32 numGDEs,
                Bool pregenerated)
{
   // Starts out as zeros, so entries not filled below read as tables that are not allocated.
   std::vector<uint8> gd(l->gdSectors * DISKLIB_SECTOR_SIZE, 0);
   for (uint32 i = 0; i < numGDEs && pregenerated; i++) {
      // Tables follow the directory without gaps. For a block at 21 with a directory of 1 sector
      // and tables of 4, the entries are 22, 26, 30 and so on.
      Sparse_Put32(&gd[i * 4], (uint32)(blockStart + l->gdSectors + (uint64)i * gtSectors));
   }
   const uint64 piece = DISKLIB_ZERO_AREA_SIZE;
   const size_t maxEntries = 512;
   // Covers the part of the block behind the directory. If tableBlock is the directory alone, this
   // is 0 and the loop makes a single write.
   uint64 zeros = (tableBlock - l->gdSectors) * DISKLIB_SECTOR_SIZE;
   uint64 offset = blockStart * DISKLIB_SECTOR_SIZE;
   std::vector<struct iovec> v;
   uint64 length = gd.size();

   v.push_back({gd.data(), gd.size()});
   for (;;) {
      // The same zero area is listed again and again, so large tables need no memory of their own.
      // At most 512 pieces go into one write; the first batch holds the directory and up to 511 of
      // them.
      while (zeros > 0 && v.size() < maxEntries) {
         uint64 n = zeros < piece ? zeros : piece;
         v.push_back({(void *)DiskLib_ZeroArea(), (size_t)n});
         length += n;
         zeros -= n;
      }
      AIOMgrResult r = AIOMgr_Queue(h, v.data(), (int)v.size(), TRUE, offset,
                                    length, NULL, NULL, NULL);
      // Tested after the write, so the directory goes out even when there are no zeros to follow
      // it.
      if (!AIOMGR_IS_SUCCESS(r) || zeros == 0) {
         return r;
      }
      // The next batch continues where this one ended, and its length starts again from nothing.
      offset += length;
      length = 0;
      v.clear();
   }
}


// A failed unlink is logged and not returned, so the caller still reports the error that made
// creation fail. The line is the caller's.
void
RemoveFailed(const char *path, int line)
{
   if (File_Unlink(path) != 0) {
      Log(SPARSEPFX "line %d\n", line);
      Log(SPARSEPFX "failed to unlink '%s'\n", path);
   }
}


// Writes the header, a blank descriptor area, both table blocks and finally the last byte of the
// overhead. It returns at the first failure and leaves the removal of the partial file to
// SparseExtent_CreateFile.
DiskLibError
CreateCurrent(AIOMgrHandle *h, const DiskLibExtentCreateParam *p)
{
   const DiskLibOptions *o = DiskLib_GetOptions();
   uint32 gtes = o->defaultGTEsPerGT != 0 ? o->defaultGTEsPerGT : 512;
   SparseLayout l;
   AIOMgrResult r;

   if (!SparseLayout_Compute(p->length, p->grainSize, gtes,
                             p->embeddedDescSize, &l)) {
      return DISKLIBERR_INVAL;
   }
   SparseExtentHeader hdr = {};
   hdr.magicNumber = SPARSE_MAGIC;
   hdr.version = 1;
   // The option affects the flag alone; both copies of the directory and tables are laid out and
   // written in either case.
   hdr.flags = SPARSE_FLAG_NEWLINE_CHECK |
               (o->redundantGrainMetadata ? SPARSE_FLAG_REDUNDANT_GT : 0);
   hdr.capacity = p->length;
   hdr.grainSize = p->grainSize;
   hdr.descriptorOffset = l.descriptorOffset;
   hdr.descriptorSize = p->embeddedDescSize;
   hdr.numGTEsPerGT = gtes;
   hdr.rgdOffset = l.rgdOffset;
   hdr.gdOffset = l.gdOffset;
   hdr.overHead = l.overHead;
   memcpy(hdr.newlineCheck, kNewline, 4);

   // Zeroed because SparseHeader_Encode does not fill the whole buffer, and the rest would
   // otherwise reach the disk uninitialised.
   uint8 raw[SPARSE_HEADER_SIZE] = {};
   SparseHeader_Encode(&hdr, raw);
   struct iovec v = {raw, sizeof raw};
   r = AIOMgr_Queue(h, &v, 1, TRUE, 0, sizeof raw, NULL, NULL, NULL);
   if (!AIOMGR_IS_SUCCESS(r)) {
      DiskLibError err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
      Log(SPARSEPFX "Failed to create sparse header: %d\n", (int)err);
      return err;
   }
   // Counts in sectors from the one behind the header, with each write limited to the size of the
   // shared zero area. Without an embedded descriptor the loop does not run.
   for (uint64 s = 0; s < p->embeddedDescSize;) {
      uint64 n = p->embeddedDescSize - s;
      if (n > DISKLIB_ZERO_AREA_SIZE / DISKLIB_SECTOR_SIZE) {
         n = DISKLIB_ZERO_AREA_SIZE / DISKLIB_SECTOR_SIZE;
      }
      struct iovec z = {(void *)DiskLib_ZeroArea(),
                        (size_t)(n * DISKLIB_SECTOR_SIZE)};
      r = AIOMgr_Queue(h, &z, 1, TRUE, (1 + s) * DISKLIB_SECTOR_SIZE,
                       z.iov_len, NULL, NULL, NULL);
      if (!AIOMGR_IS_SUCCESS(r)) {
         DiskLibError err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
         Log(SPARSEPFX "Failed to create embedded descriptor: %d\n", (int)err);
         return err;
      }
      s += n;
   }
   /* The first block written is the redundant one. */
   r = WriteTableBlock(h, l.rgdOffset, &l, l.tableBlock, (uint32)l.gtSectors,
                       (uint32)l.numGDEs, TRUE);
   if (!AIOMGR_IS_SUCCESS(r)) {
      DiskLibError err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
      Log(SPARSEPFX "Failed to create primary GD: %d\n", (int)err);
      return err;
   }
   r = WriteTableBlock(h, l.gdOffset, &l, l.tableBlock, (uint32)l.gtSectors,
                       (uint32)l.numGDEs, TRUE);
   if (!AIOMGR_IS_SUCCESS(r)) {
      DiskLibError err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
      Log(SPARSEPFX "Failed to create secondary GD: %d\n", (int)err);
      return err;
   }
   // One byte at the end of the overhead extends the file to a grain boundary. An overHead of 384
   // sectors puts it at offset 196607, for a file of 196608 bytes. Should the tables end exactly
   // there, the byte falls on a table entry that is zero anyway.
   uint8 zero = 0;
   struct iovec last = {&zero, 1};
   r = AIOMgr_Queue(h, &last, 1, TRUE, l.overHead * DISKLIB_SECTOR_SIZE - 1, 1,
                    NULL, NULL, NULL);
   if (!AIOMGR_IS_SUCCESS(r)) {
      DiskLibError err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
      Log(SPARSEPFX "Failed to grow file: %d\n", (int)err);
      return err;
   }
   return DISKLIBERR_SUCCESS;
}


// Needs legacyMagic to be set and a grain size above zero. Unlike the current format, this one has
// a single directory and no embedded descriptor.
DiskLibError
CreateLegacy(AIOMgrHandle *h, const DiskLibExtentCreateParam *p)
{
   const DiskLibLegacyMagic *m = p->legacyMagic;
   // Rounded up, so that a last, partly used table gets its entry too.
   uint64 numGDEs = (p->length + SPARSE_LEGACY_GTES * p->grainSize - 1) /
                    (SPARSE_LEGACY_GTES * p->grainSize);
   SparseLayout l = {};
   l.numGDEs = numGDEs;
   l.gdSectors = LegacySparse_GDSectors(numGDEs);
   l.gtSectors = SPARSE_LEGACY_GTES * 4 / DISKLIB_SECTOR_SIZE;
   // With dynamicAllocGT the block is just the directory, and tables are left to be added as
   // needed. For 32 tables of 4 sectors and a directory of 1, the block is 129 sectors, or 1 when
   // allocation is dynamic.
   uint64 block = l.gdSectors + (p->dynamicAllocGT ? 0 : numGDEs * l.gtSectors);

   LegacySparseHeader hdr = {};
   hdr.magicNumber = SPARSE_LEGACY_MAGIC;
   hdr.version = 3;
   hdr.flags = LEGACY_FLAG_CHECKCAPABLE | LEGACY_FLAG_BIG |
               LEGACY_FLAG_VERSIONED | (m->isRoot ? LEGACY_FLAG_ROOT : 0);
   hdr.grainSize = (uint32)p->grainSize;
   hdr.rootOffset = SPARSE_LEGACY_HEADER_SECTORS;
   hdr.numRootEntries = (uint32)numGDEs;
   // The first sector behind what is written here, which equals the file size in sectors.
   // HeaderSound compares the two.
   hdr.freeSector = (uint32)(SPARSE_LEGACY_HEADER_SECTORS + block);
   if (m->isRoot) {
      hdr.numSectors = (uint32)p->length;
      // A product with 1 head and 1 sector gives back exactly numSectors, as HeaderSound demands
      // of a root. The geometry of the whole disk goes into the total fields instead.
      hdr.cylinders = (uint32)p->length;
      hdr.heads = 1;
      hdr.sectors = 1;
      hdr.totalCylinders = m->totalCylinders;
      hdr.totalHeads = m->totalHeads;
      hdr.totalSectors = m->totalSectors;
   } else {
      hdr.numSectors = m->totalCapacity;
      // The header was zeroed, so this appends to an empty string and ends with a terminator even
      // if the name is cut at 1023 bytes.
      strncat(hdr.parentFileName,
              m->parentFileName != NULL ? m->parentFileName : "", 1023);
      hdr.parentGeneration = m->parentGeneration;
   }
   hdr.generation = hdr.savedGeneration = m->generation;
   PutText((uint8 *)hdr.driveType, 8, m->driveType);
   // PutText adds no terminator to a type of 8 characters, so the ninth byte is set here.
   hdr.driveType[8] = '\0';
   hdr.diskNum = m->diskNum;
   hdr.numDisks = m->numDisks;
   hdr.totalCapacity = m->totalCapacity;
   hdr.singleCOWDiskSize = m->singleCOWDiskSize;
   hdr.virtualHWVersion = m->virtualHWVersion != 0 ? m->virtualHWVersion : 2;
   hdr.toolsVersion = m->toolsVersion;

   std::vector<uint8> raw(SPARSE_LEGACY_HEADER_SIZE, 0);
   LegacySparseHeader_Encode(&hdr, raw.data());
   struct iovec v = {raw.data(), raw.size()};
   AIOMgrResult r = AIOMgr_Queue(h, &v, 1, TRUE, 0, raw.size(), NULL, NULL,
                                 NULL);
   if (AIOMGR_IS_SUCCESS(r)) {
      // Without pregenerated tables the directory is written as zeros, which marks all tables as
      // not allocated.
      r = WriteTableBlock(h, SPARSE_LEGACY_HEADER_SECTORS, &l, block,
                          (uint32)l.gtSectors, (uint32)numGDEs,
                          !p->dynamicAllocGT);
   }
   if (!AIOMGR_IS_SUCCESS(r)) {
      DiskLibError err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
      Log(SPARSEPFX "Failed to create legacy sparse header: %d\n", (int)err);
      return err;
   }
   return DISKLIBERR_SUCCESS;
}

} // namespace


// Opens the file, lets one of the two creators fill it and closes it again, so no handle is passed
// back to the caller.
DiskLibError
SparseExtent_CreateFile(const DiskLibExtentCreateParam *p)
{
   AIOMgrHandle *h = NULL;
   AIOMgrResult r = AIOMgr_Open(&h, p->backingFile,
                                FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                                FILEIO_OPEN_CREATE_SAFE,
                                DiskLib_GetOptions()->simpleAioMgr);
   // Returns without RemoveFailed: if the open failed, whatever lies at that path was not written
   // here and must not be unlinked.
   if (!AIOMGR_IS_SUCCESS(r)) {
      DiskLibError err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
      Log(SPARSEPFX "failed to create backing file \"%s\" (%d)\n",
          p->backingFile, (int)err);
      return err;
   }
   DiskLibError err = p->legacyType == DISKLIB_SPARSE_LEGACY
                         ? CreateLegacy(h, p) : CreateCurrent(h, p);
   // Closed on success and failure alike, and before the unlink, so that the file is not removed
   // while this handle is still open.
   AIOMgr_Close(h);
   if (DISKLIB_FAILED(err)) {
      RemoveFailed(p->backingFile, __LINE__);
   }
   return err;
}
