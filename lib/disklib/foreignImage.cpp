/* foreignImage.cpp --
 *    Fixed and dynamic VHD images opened directly as read-only extents.
 *    Only the cookies, the disk type, the original size and the table's
 *    entry count are read; checksums are not verified and nothing is
 *    ever written. Dynamic images are read with a fixed layout: header at
 *    byte 512, block table at byte 1536, blocks of 4096 sectors each led
 *    by a one-sector bitmap.
 */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "descriptor.h"
#include "foreignImage.h"
#include "log.h"
#include "sparse.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

// Opens VHD images as read-only extents and feeds their sectors into the library's asynchronous
// read path. VhdOpen builds one VhdExtent for either kind and validates the footer or header
// before handing it out. A read passes through in two steps: the route function reports it upward
// through DiskExtent_UpHook as held or absent, and the rwv function later queues the actual file
// read. For dynamic images, routing also loads and caches each block's bitmap, so SparseRWv
// depends on routing having handled that block first. Results reach the caller through the shared
// completion record, and the two operation tables at the end tie it together.
#define VPCSPARSEPFX "DISKLIB-VPCSPARSE: "
#define VPCFLATPFX   "DISKLIB-VPCFLAT: "

namespace {

// Written as single characters so that each array is exactly 8 bytes with no terminating NUL,
// matching the 8-byte memcmp calls.
const char kFooterCookie[8] = {'c', 'o', 'n', 'e', 'c', 't', 'i', 'x'};
const char kHeaderCookie[8] = {'c', 'x', 's', 'p', 'a', 'r', 's', 'e'};
const uint32 kFixedDiskType = 2;

struct VhdBlock {
   // VHD_UNALLOCATED here means the block has no storage. Otherwise the block's data starts in the
   // sector right after this one.
   uint32 bitmapSector;     /* file sector of the block's bitmap */
   // Owned by the table: BitmapDone installs it and FreeExtent releases it. Once set it is not
   // replaced, because queued reads keep a pointer to it.
   uint8 *bitmap;           /* one sector once read, else NULL */
};

struct VhdExtent {
   // Must stay the first member: the operations receive a DiskExtent pointer and cast it straight
   // to VhdExtent.
   DiskExtent ext;
   AIOMgrHandle *handle;
   char *path;
   char *dir;
   uint64 firstSector;      /* within the link */
   uint8 *header;           /* footer (fixed) or the first 1024 bytes */
   uint32 flags;
   uint64 capacity;         /* sectors */
   Bool dynamic;
   // Stays 0 until the table is completely filled, so BlockOf and FreeExtent can rely on it as the
   // bound of table.
   uint32 numEntries;
   VhdBlock *table;
};

void
SetWords(uint32 *word1, uint32 *word2)
{
   // Either pointer may be NULL when the caller does not want that word.
   if (word1 != NULL) {
      *word1 = 1;
   }
   if (word2 != NULL) {
      *word2 = 1;
   }
}


/* The file's last 512 bytes. */
Bool
ReadFooter(AIOMgrHandle *h, uint8 *footer)
{
   // The size test must come before the read: for a file shorter than 512 bytes the unsigned
   // subtraction would wrap to a huge offset. A file of 1049088 bytes is read at 1048576.
   uint64 size = 0;
   return AIOMGR_IS_SUCCESS(AIOMgr_GetSize(h, &size)) &&
          size >= VHD_FOOTER_SIZE &&
          AIOMGR_IS_SUCCESS(Sparse_ReadAt(h, footer, VHD_FOOTER_SIZE,
                                          size - VHD_FOOTER_SIZE));
}


// Reads the footer copy at byte 0 and the first 512 bytes of the header behind it in one go.
// LoadTable later takes the entry count from this same buffer.
Bool
ReadDynamicHead(AIOMgrHandle *h, uint8 *head)
{
   uint64 size = 0;
   return AIOMGR_IS_SUCCESS(AIOMgr_GetSize(h, &size)) &&
          size >= 2 * VHD_FOOTER_SIZE &&
          AIOMGR_IS_SUCCESS(Sparse_ReadAt(h, head, 2 * VHD_FOOTER_SIZE, 0));
}


// Needs the full 512-byte footer. The type word at byte 60 is big-endian, so it goes through
// Vhd_Get32 and is not compared in place.
Bool
IsFixedFooter(const uint8 *footer)
{
   return memcmp(footer, kFooterCookie, 8) == 0 &&
          Vhd_Get32(footer + 60) == kFixedDiskType;
}


// Both cookies must match, so head has to hold at least the 520 bytes up to the end of the second
// one.
Bool
IsDynamicHead(const uint8 *head)
{
   return memcmp(head, kFooterCookie, 8) == 0 &&
          memcmp(head + VHD_HEADER_OFFSET, kHeaderCookie, 8) == 0;
}


// Logs the failure under the prefix of the image kind and returns err unchanged, so a caller can
// report and return in one statement.
DiskLibError
VhdFail(Bool dynamic, const char *what, const char *verb, DiskLibError err,
        const char *message)
{
   Log("%s\"%s\" : failed to %s (%d): %s\n", dynamic ? VPCSPARSEPFX : VPCFLATPFX,
       what, verb, (int)err, message);
   return err;
}


// Also takes a half-built extent, where table or header may still be NULL. It does not close the
// handle; callers do that first.
void
FreeExtent(VhdExtent *v)
{
   for (uint32 i = 0; v->table != NULL && i < v->numEntries; i++) {
      free(v->table[i].bitmap);
   }
   free(v->table);
   free(v->header);
   free(v->path);
   free(v->dir);
   free(v);
}


/*
 * The block table of a dynamic image. Its entry count comes from the
 * file, so it must fit between the table's start and the file's end.
 */
DiskLibError
LoadTable(VhdExtent *v, uint64 fileSize, const char **why)
{
   // Byte 28 of the header, which is byte 540 of the file and lies within the 1024 bytes already
   // read.
   uint32 n = Vhd_Get32(v->header + VHD_HEADER_OFFSET + 28);
   // Number of 4-byte entries that fit behind the table's start. A file of 2048 bytes has room for
   // (2048 - 1536) / 4 = 128; a file ending before the table has room for none.
   uint64 room = fileSize > VHD_TABLE_OFFSET
                    ? (fileSize - VHD_TABLE_OFFSET) / 4 : 0;
   // Tested before anything is sized by n, so a bad count cannot cause a large allocation: the
   // buffer below stays under 64 MiB.
   if (n > room || n >= VHD_MAX_TABLE_ENTRIES) {
      *why = "Block table does not fit the file.";
      return DISKLIBERR_INVALIDDISK;
   }
   std::vector<uint8> raw((size_t)n * 4);
   if (n > 0) {
      AIOMgrResult ar = Sparse_ReadAt(v->handle, raw.data(), raw.size(),
                                      VHD_TABLE_OFFSET);
      if (!AIOMGR_IS_SUCCESS(ar)) {
         *why = "Failed to read block table.";
         return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
      }
   }
   // At least one element is requested because calloc of zero bytes may return NULL, which would
   // look like running out of memory. The zero fill leaves each bitmap NULL, meaning not loaded
   // yet.
   v->table = (VhdBlock *)calloc(n > 0 ? n : 1, sizeof *v->table);
   if (v->table == NULL) {
      PANIC_MEM_FAILURE();
   }
   for (uint32 i = 0; i < n; i++) {
      v->table[i].bitmapSector = Vhd_Get32(&raw[(size_t)i * 4]);
   }
   // Set last, once every entry is converted.
   v->numEntries = n;
   return DISKLIBERR_SUCCESS;
}


// Common open for both kinds. rest is the part of the descriptor line with the quoted file name,
// resolved against dir. On success the extent owns the handle, path and buffers; on failure all of
// them are released here and *extent is not written.
DiskLibError
VhdOpen(Bool dynamic, uint32 flags, const char *rest, const char *dir,
        uint32 privSize, uint64 firstSector, DiskExtent **extent)
{
   const DiskExtentOps *ops = dynamic ? &diskExtentVpcSparseOps
                                      : &diskExtentVpcFlatOps;
   // Finds the opening and closing quote; q2 is NULL when either is missing. For "disk.vhd" the
   // quotes lie 9 characters apart, so 8 characters are copied as the name.
   const char *q1 = strchr(rest, '"');
   const char *q2 = q1 != NULL ? strchr(q1 + 1, '"') : NULL;
   if (q2 == NULL) {
      return VhdFail(dynamic, rest, "parse", DISKLIBERR_INVAL,
                     "Failed to parse file name.");
   }
   char *name = Str_Asprintf(NULL, "%.*s", (int)(q2 - q1 - 1), q1 + 1);
   char *path = DiskExtent_JoinPath(dir, name);
   free(name);

   AIOMgrHandle *h = NULL;
   Bool unbuffered = FALSE;
   AIOMgrResult ar = DiskExtent_OpenFile(path, flags,
                                         dynamic ? VPCSPARSEPFX : VPCFLATPFX,
                                         &h, &unbuffered);
   if (ar != AIOMGR_SUCCESS) {
      DiskLibError err = VhdFail(dynamic, path, "open",
                                 DiskLib_MakeError(DISKLIBERR_IOMGR, ar),
                                 "AIOMgr_Open failed.");
      // No extent exists yet to own path, so it is freed here. From the allocation below on,
      // FreeExtent takes care of it.
      free(path);
      return err;
   }

   VhdExtent *v = (VhdExtent *)DiskExtent_Alloc(ops, sizeof *v, privSize);
   v->handle = h;
   v->path = path;
   v->dir = Util_StrdupOrPanic(-1, dir != NULL ? dir : "", __FILE__, __LINE__);
   v->firstSector = firstSector;
   v->flags = flags;
   v->dynamic = dynamic;
   size_t headSize = dynamic ? 2 * VHD_FOOTER_SIZE : VHD_FOOTER_SIZE;
   v->header = (uint8 *)calloc(1, headSize);
   if (v->header == NULL) {
      PANIC_MEM_FAILURE();
   }

   DiskLibError err = DISKLIBERR_SUCCESS;
   const char *why = NULL;
   uint64 size = 0;
   // The read runs first in each branch, so the cookie test only sees a filled buffer. A failed
   // read and a wrong cookie end in the same INVALIDDISK error.
   Bool ok = dynamic ? ReadDynamicHead(h, v->header) && IsDynamicHead(v->header)
                     : ReadFooter(h, v->header) && IsFixedFooter(v->header);
   if (!ok) {
      err = DISKLIBERR_INVALIDDISK;
      why = "Failed to load header.";
   } else if ((ar = AIOMgr_GetSize(h, &size)) != AIOMGR_SUCCESS) {
      err = DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
      why = "Failed to determine file size.";
   } else {
      // Offset 40 works for both kinds because either buffer begins with a footer. The field
      // counts bytes: 1073741824 gives 2097152 sectors, and a partial last sector is dropped.
      v->capacity = Vhd_Get64(v->header + 40) / DISKLIB_SECTOR_SIZE;
      if (dynamic) {
         err = LoadTable(v, size, &why);
      }
   }
   if (DISKLIB_FAILED(err)) {
      // The message uses v->path, so it is logged before the extent is freed.
      VhdFail(dynamic, v->path, "open", err, why);
      AIOMgr_Close(h);
      FreeExtent(v);
      return err;
   }
   *extent = &v->ext;
   return DISKLIBERR_SUCCESS;
}


// Adapts the shared open to the signature of the operation table. The unnamed arguments, among
// them the data key, play no part for these images.
DiskLibError
SparseOpen(uint32 flags, uint32, const char *rest, const char *dir,
           uint32 privSize, uint64 firstSector, uint64, DiskDataKey *,
           DiskExtent **extent)
{
   return VhdOpen(TRUE, flags, rest, dir, privSize, firstSector, extent);
}


DiskLibError
FlatOpen(uint32 flags, uint32, const char *rest, const char *dir,
         uint32 privSize, uint64 firstSector, uint64, DiskDataKey *,
         DiskExtent **extent)
{
   return VhdOpen(FALSE, flags, rest, dir, privSize, firstSector, extent);
}


// Nothing is written back, so closing reports success. Queued reads and bitmap loads hold pointers
// into the extent, so they must have completed before this runs.
DiskLibError
VhdClose(DiskExtent *extent)
{
   VhdExtent *v = (VhdExtent *)extent;
   AIOMgr_Close(v->handle);
   FreeExtent(v);
   return DISKLIBERR_SUCCESS;
}


/* ---- Reads ---- */

struct VhdRead {
   VhdExtent *v;
   IOVector *piece;         /* owned */
   DiskLibIOCompletion *rec;
   // Borrowed from the block table and valid until the extent is closed.
   const uint8 *bitmap;     /* NULL: every sector is data */
   // Index within the block of the piece's first sector, and so the bit that belongs to it.
   uint32 firstBit;
};


// Completes a read queued by QueueRead: checks the length, blanks sectors the bitmap marks as not
// present, then releases the request and reports to the record.
void
ReadDone(void *data, void *, uint64 bytesDone, AIOMgrResult result)
{
   VhdRead *r = (VhdRead *)data;
   IOVector *p = r->piece;
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_IOMGR, result);

   // A short read counts as an end-of-file error, since the rest of the caller's buffers was not
   // filled.
   if (DISKLIB_SUCCEEDED(err) && bytesDone != p->numBytes) {
      err = DiskLib_MakeError(DISKLIBERR_IOMGR,
                              AIOMgr_ResultFromFileIO(FILEIO_READ_ERROR_EOF));
   }
   // Without a bitmap, or after an error, the loop body does not run at all.
   for (uint64 i = 0; r->bitmap != NULL && DISKLIB_SUCCEEDED(err) &&
                      i < p->numSectors; i++) {
      uint32 bit = r->firstBit + (uint32)i;
      // The highest bit of a byte stands for its lowest sector: bit 10 is byte 1 with mask 0x80 >>
      // 2 = 0x20. A clear bit means the file holds no data for that sector, so it must read as
      // zeros.
      if ((r->bitmap[bit / 8] & (0x80u >> (bit % 8))) == 0) {
         IOVector_WriteAt(DiskLib_ZeroArea(), DISKLIB_SECTOR_SIZE, p->entries,
                          p->numEntries, i * DISKLIB_SECTOR_SIZE);
      }
   }
   // Copied out because p and r are freed before the record is finished; finishing comes last as
   // it may run the caller's callback.
   DiskLibIOCompletion *rec = r->rec;
   uint64 bytes = p->numBytes;
   IOVector_Free(p);
   free(r);
   IOCompletion_Finish(rec, bytes, err);
}


// Takes ownership of piece, which ReadDone frees. fileSector counts from the start of the image
// file, firstBit from the start of the block.
void
QueueRead(VhdExtent *v, IOVector *piece, uint64 fileSector,
          const uint8 *bitmap, uint32 firstBit, DiskLibIOCompletion *rec)
{
   VhdRead *r = (VhdRead *)calloc(1, sizeof *r);
   if (r == NULL) {
      PANIC_MEM_FAILURE();
   }
   *r = {v, piece, rec, bitmap, firstBit};
   AIOMgr_Queue(v->handle, piece->entries, (int)piece->numEntries, FALSE,
                fileSector * DISKLIB_SECTOR_SIZE, piece->numBytes, NULL,
                ReadDone, r);
}


/* A cut never crosses a block. */
uint64
CutLength(const IOVector *v)
{
   // The distance to the next block border, from 1 to 4096. A request for 20 sectors at 4090 is
   // cut to 6, and the remaining 14 start at 4096. One table entry and one bitmap sector of 4096
   // bits therefore cover a whole piece.
   uint64 room = VHD_BLOCK_SECTORS - v->startSector % VHD_BLOCK_SECTORS;
   return v->numSectors < room ? v->numSectors : room;
}


/* Table entry of the block holding sector, or VHD_UNALLOCATED; blocks
 * beyond the table hold nothing. */
VhdBlock *
BlockOf(VhdExtent *v, uint64 sector)
{
   // Compared as 64 bits before indexing, so a large sector cannot wrap into the table. Sector
   // 10000 belongs to block 2.
   uint64 b = sector / VHD_BLOCK_SECTORS;
   if (b >= v->numEntries || v->table[b].bitmapSector == VHD_UNALLOCATED) {
      return NULL;
   }
   return &v->table[b];
}


// ASYNC and SUCCESS mean the hook has taken over reporting; any other result is entered in the
// record here. The piece still belongs to the caller, which frees it right after.
DiskLibError
UpHook(VhdExtent *v, DiskLink *link, DiskChain *upper, IOVector *piece,
       DiskLibIOCompletion *rec, void *tag, uint32 kind)
{
   DiskLibError r = DiskExtent_UpHook(link, upper, &v->ext, piece, rec, tag,
                                      kind);
   if (r != DISKLIBERR_ASYNC && r != DISKLIBERR_SUCCESS) {
      IOCompletion_Finish(rec, piece->numBytes, r);
   }
   return r;
}


// Keeps a routed piece and its routing arguments alive while the block's bitmap is read, so that
// BitmapDone can carry on where SparseRouteRWv stopped.
struct BitmapLoad {
   VhdExtent *v;
   DiskLink *link;
   DiskChain *upper;
   void *tag;
   IOVector *piece;         /* owned */
   DiskLibIOCompletion *rec;
   uint64 block;
   // Owned by this load until BitmapDone moves it into the table or frees it.
   uint8 *bitmap;
};


void
BitmapDone(void *data, void *, uint64 bytesDone, AIOMgrResult result)
{
   BitmapLoad *l = (BitmapLoad *)data;
   VhdExtent *v = l->v;

   if (!AIOMGR_IS_SUCCESS(result) || bytesDone != DISKLIB_SECTOR_SIZE) {
      Log(VPCSPARSEPFX "\"%s\" : failed to load sector map cache entry %d.\n",
          v->path, (int)l->block);
      DiskLibError err = AIOMGR_IS_SUCCESS(result)
         ? DiskLib_MakeError(DISKLIBERR_IOMGR,
                             AIOMgr_ResultFromFileIO(FILEIO_READ_ERROR_EOF))
         : DiskLib_MakeError(DISKLIBERR_IOMGR, result);
      // The table entry keeps its NULL bitmap, so a later read of the block tries the load again.
      IOCompletion_Finish(l->rec, l->piece->numBytes, err);
      free(l->bitmap);
   } else {
      VhdBlock *blk = &v->table[l->block];
      // Two pieces of one block can both start a load before either finishes. The first to
      // complete installs its bitmap and the later one discards its own, which keeps pointers held
      // by running reads valid.
      if (blk->bitmap == NULL) {
         blk->bitmap = l->bitmap;
      } else {
         free(l->bitmap);
      }
      UpHook(v, l->link, l->upper, l->piece, l->rec, l->tag,
             DISKLIB_RANGE_HELD);
   }
   IOVector_Free(l->piece);
   free(l);
}


/* Hands each cut of a read to fn, which owns it; writes are refused. */
template <typename Fn>
DiskLibError
ForEachCut(const IOVector *iov, Fn fn)
{
   // Returned directly and not entered in the record; the code that issued the request does that,
   // as LinkRWv does.
   if (!iov->read) {
      return DISKLIBERR_RDONLY;
   }
   // The request is cut on a copy, so the caller's vector keeps its start and length.
   IOVectorEntry inlineEntries[8];
   IOVector rest;
   IOVector_CopyInto(iov, 8, inlineEntries, &rest);
   // CutLength gives at least 1 while sectors remain, so each split makes progress and the loop
   // ends.
   while (rest.numSectors > 0) {
      fn(IOVector_Split(&rest, CutLength(&rest), DISKLIB_SECTOR_SIZE));
   }
   free(rest.allocEntries);
   return DISKLIBERR_ASYNC;
}


DiskLibError
SparseRouteRWv(DiskExtent *extent, DiskLink *link, DiskChain *upper,
               IOVector *iov, DiskLibIOCompletion *rec, void *tag)
{
   VhdExtent *v = (VhdExtent *)extent;

   return ForEachCut(iov, [&](IOVector *piece) {
      VhdBlock *blk = BlockOf(v, piece->startSector);
      // A block without storage needs no bitmap, and a cached one is ready, so both go up at once.
      // What remains is an allocated block whose bitmap must be read first.
      if (blk == NULL || blk->bitmap != NULL) {
         UpHook(v, link, upper, piece, rec, tag,
                blk == NULL ? DISKLIB_RANGE_ABSENT : DISKLIB_RANGE_HELD);
         IOVector_Free(piece);
         return;
      }
      // The load now owns piece, so this path returns without freeing it.
      BitmapLoad *l = (BitmapLoad *)calloc(1, sizeof *l);
      uint8 *bitmap = (uint8 *)malloc(DISKLIB_SECTOR_SIZE);
      if (l == NULL || bitmap == NULL) {
         PANIC_MEM_FAILURE();
      }
      *l = {v, link, upper, tag, piece, rec,
            piece->startSector / VHD_BLOCK_SECTORS, bitmap};
      struct iovec e = {bitmap, DISKLIB_SECTOR_SIZE};
      // The sector is widened before the multiplication; from sector 8388608 on, the byte offset
      // no longer fits in 32 bits.
      AIOMgr_Queue(v->handle, &e, 1, FALSE,
                   (uint64)blk->bitmapSector * DISKLIB_SECTOR_SIZE,
                   DISKLIB_SECTOR_SIZE, NULL, BitmapDone, l);
   });
}


DiskLibError
SparseRWv(DiskExtent *extent, DiskLink *, IOVector *iov,
          DiskLibIOCompletion *rec)
{
   VhdExtent *v = (VhdExtent *)extent;

   return ForEachCut(iov, [&](IOVector *piece) {
      VhdBlock *blk = BlockOf(v, piece->startSector);
      if (blk == NULL || blk->bitmap == NULL) {
         /* Routing loads the bitmap of every block it hands down. */
         IOCompletion_Finish(rec, piece->numBytes, DISKLIBERR_NOIO);
         IOVector_Free(piece);
         return;
      }
      // Data follows the one-sector bitmap. With bitmapSector 100 and start sector 4106, k is 10
      // and the read begins at file sector 111.
      uint32 k = (uint32)(piece->startSector % VHD_BLOCK_SECTORS);
      QueueRead(v, piece, (uint64)blk->bitmapSector + 1 + k, blk->bitmap, k,
                rec);
   });
}


DiskLibError
FlatRouteRWv(DiskExtent *extent, DiskLink *link, DiskChain *upper,
             IOVector *iov, DiskLibIOCompletion *rec, void *tag)
{
   if (!iov->read) {
      return DISKLIBERR_RDONLY;
   }
   // Every sector of a fixed image is stored, so the request goes up in one piece with no block
   // lookup.
   return DiskExtent_RouteWhole(extent, link, upper, iov, rec, tag);
}


DiskLibError
FlatRWv(DiskExtent *extent, DiskLink *, IOVector *iov,
        DiskLibIOCompletion *rec)
{
   VhdExtent *v = (VhdExtent *)extent;

   if (!iov->read) {
      return DISKLIBERR_RDONLY;
   }
   // The data of a fixed image starts at file byte 0, so extent sectors equal file sectors.
   // QueueRead keeps its vector until completion, hence the duplicate of the caller's.
   QueueRead(v, IOVector_Duplicate(iov), iov->startSector, NULL, 0, rec);
   return DISKLIBERR_ASYNC;
}


/* ---- Information ---- */

DiskLibError
VhdGetInfo(DiskExtent *extent, ExtentInfo **info)
{
   VhdExtent *v = (VhdExtent *)extent;
   uint64 size = 0;
   // The file size is asked for anew on each call, while the capacity is the one read from the
   // footer at open.
   AIOMgrResult ar = AIOMgr_GetSize(v->handle, &size);
   if (ar != AIOMGR_SUCCESS) {
      *info = NULL;
      return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
   }
   *info = ExtentInfo_New(v->path, v->capacity, size,
                          v->dynamic ? DISKEXT_VPCSPARSE : DISKEXT_VPCFLAT);
   return DISKLIBERR_SUCCESS;
}


// Takes over the file name only, in memory; the image itself is not touched.
DiskLibError
VhdSetInfo(DiskExtent *extent, const ExtentInfo *info)
{
   DiskExtent_TakeFileName(&((VhdExtent *)extent)->path, info);
   return DISKLIBERR_SUCCESS;
}


// Builds a record for a single disk without a parent, since only the capacity comes from the
// image. The caller owns the result.
DiskLibError
VhdGetLegacyInfo(DiskExtent *extent, LegacyDiskInfo **out)
{
   VhdExtent *v = (VhdExtent *)extent;
   LegacyDiskInfo *i = (LegacyDiskInfo *)calloc(1, sizeof *i);
   if (i == NULL) {
      PANIC_MEM_FAILURE();
   }
   i->memberCount = 1;
   i->memberIndex = 0;
   i->totalCapacity = i->memberCapacity = v->capacity;
   i->cid = 1;
   i->toolsVersion = 1;
   i->virtualHWVersion = 4;
   i->adapterType = 2;
   i->hasParent = FALSE;
   ForeignImageGeometry(v->capacity, &i->cylinders, &i->heads, &i->sectors);
   *out = i;
   return DISKLIBERR_SUCCESS;
}


// LinkDrain calls this through the operation table until it returns FALSE.
Bool
VhdPoll(DiskExtent *extent)
{
   return AIOMgr_Poll(((VhdExtent *)extent)->handle, 0, 0);
}


struct GeometryRow {
   // Inclusive upper bound of the row.
   uint64 maxSectors;
   uint32 heads;
   uint32 sectors;
};

// Rows must stay in ascending order, and the last must accept any value, because the search below
// has no other end test. Each bound but the last equals heads * sectors * 1024, so those rows
// yield at most 1024 cylinders.
const GeometryRow kGeometry[] = {
   {0x7C000, 16, 31},
   {0xFC000, 16, 63},
   {0x1F8000, 32, 63},
   {0x3F0000, 64, 63},
   {0x7E0000, 128, 63},
   {~(uint64)0, 255, 63},
};

} // namespace


// Each byte is widened before shifting, as a byte of 0x80 or more shifted by 24 would overflow
// int. Bytes 00 00 10 00 give 4096; p needs no alignment.
uint32
Vhd_Get32(const uint8 *p)
{
   return (uint32)p[0] << 24 | (uint32)p[1] << 16 | (uint32)p[2] << 8 | p[3];
}


uint64
Vhd_Get64(const uint8 *p)
{
   return (uint64)Vhd_Get32(p) << 32 | Vhd_Get32(p + 4);
}


// A read error and a file of another kind both give FALSE, and the words are then left untouched.
// The handle stays open and belongs to the caller.
Bool
ForeignFixedProbe(AIOMgrHandle *h, uint32 *word1, uint32 *word2)
{
   uint8 footer[VHD_FOOTER_SIZE];
   if (!ReadFooter(h, footer) || !IsFixedFooter(footer)) {
      return FALSE;
   }
   SetWords(word1, word2);
   return TRUE;
}


Bool
ForeignDynamicProbe(AIOMgrHandle *h, uint32 *word1, uint32 *word2)
{
   uint8 head[2 * VHD_FOOTER_SIZE];
   if (!ReadDynamicHead(h, head) || !IsDynamicHead(head)) {
      return FALSE;
   }
   SetWords(word1, word2);
   return TRUE;
}


void
ForeignImageGeometry(uint64 capacity, uint32 *cylinders, uint32 *heads,
                     uint32 *sectors)
{
   const GeometryRow *row = &kGeometry[0];
   if (capacity >= ((uint64)1 << 32)) {
      row = &kGeometry[sizeof kGeometry / sizeof kGeometry[0] - 1];
   } else {
      // Example: 1000000 sectors exceed 507904 but not 1032192, so the second row applies with 16
      // heads and 63 sectors, giving 1000000 / 1008 = 992 cylinders. The remainder is dropped.
      while (capacity > row->maxSectors) {
         row++;
      }
   }
   *heads = row->heads;
   *sectors = row->sectors;
   *cylinders = (uint32)(capacity / ((uint64)row->heads * row->sectors));
}


// The initializer is positional, so its order must follow the members of DiskExtentOps. The kinds
// differ only in name, open, route and rwv; the remaining slots are shared.
#define VHD_OPS(kindName, openFn, routeFn, rwvFn)                          \
   {                                                                       \
      kindName, openFn, VhdClose, routeFn, rwvFn,                          \
      DiskExtentDefault_ValidateCreate, DiskExtentDefault_PlanCreate,      \
      DiskExtentDefault_Create, DiskExtentDefault_CreateString,            \
      DiskExtentDefault_DescriptorString, DiskExtentDefault_SparseQuery,   \
      VhdGetInfo, VhdSetInfo, DiskExtentDefault_GetFragmentation,          \
      DiskExtentDefault_Defragment, DiskExtentDefault_Shrink,              \
      DiskExtentDefault_ShrinkableSectors, DiskExtentDefault_Check,        \
      DiskExtentDefault_Repair, DiskExtentDefault_FreeCheck,               \
      VhdGetLegacyInfo, DiskExtentDefault_SetLegacyInfo, VhdPoll,          \
      DiskExtentDefault_SetIOMode, DiskExtentDefault_FlushPeriodic,         \
      DiskExtentDefault_SpaceUsed,                                         \
   }

// The extern declaration in the header gives this const object external linkage; without it,
// namespace-scope const would be local to the file.
const DiskExtentOps diskExtentVpcSparseOps =
   VHD_OPS("vpcSparse", SparseOpen, SparseRouteRWv, SparseRWv);
const DiskExtentOps diskExtentVpcFlatOps =
   VHD_OPS("vpcFlat", FlatOpen, FlatRouteRWv, FlatRWv);
