/* flat.cpp --
 *    The flat extent: a range of the disk mapped one to one onto a range
 *    of a host file or block device.
 */
#include <errno.h>
#include <inttypes.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "descriptor.h"
#include "diskLibInt.h"
#include "file.h"
#include "log.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

#define FLATPFX "DISKLIB-FLAT  : "

namespace {

// The DiskExtent must stay the first member, since the operations cast between the two types. An
// open extent owns its handle, path and dir and holds one reference on the key; FlatClose gives
// them all back.
struct FlatExtent {
   DiskExtent ext;
   AIOMgrHandle *handle;
   DiskDataKey *key;
   char *path;
   // The directory names are resolved against, kept so that FlatDescriptorString can shorten the
   // path again.
   char *dir;
   uint64 firstSector;      /* within the link */
   uint64 offset;           /* in the backing file, sectors */
   // In bytes, unlike the two sector counts above; FlatGetInfo divides it back into sectors.
   uint64 lengthBytes;
   Bool unbuffered;
};

// stat() follows symbolic links, so a link to a device counts as a device. A path that can't be
// examined counts as a plain file.
Bool
IsBlockDevice(const char *path)
{
   struct stat st;
   return stat(path, &st) == 0 && S_ISBLK(st.st_mode);
}


// Logs the failure and returns err unchanged, so a caller can log and return in one statement.
DiskLibError
FlatFail(const char *what, const char *verb, DiskLibError err,
         const char *message)
{
   Log(FLATPFX "\"%s\" : failed to %s (%d): %s.\n", what, verb, (int)err,
       message);
   return err;
}


// Takes the quoted name and the offset from rest, opens the file and checks that the range fits
// before it builds the extent. For "a.img" 128 the extent's sector 0 lies at sector 128 of the
// file. The FlatExtent is allocated last, so the failure paths have only the handle and the path
// to give back.
DiskLibError
FlatOpen(uint32 flags, uint32, const char *rest, const char *dir,
         uint32 privSize, uint64 firstSector, uint64 length, DiskDataKey *key,
         DiskExtent **extent)
{
   const char *q1 = strchr(rest, '"');
   const char *q2 = q1 != NULL ? strchr(q1 + 1, '"') : NULL;
   int64 offset;

   // Covers a missing opening quote as well as a missing closing one, since q2 stays NULL in both
   // cases.
   if (q2 == NULL) {
      return FlatFail(rest, "parse", DISKLIBERR_INVAL,
                      "Failed to parse backing file name");
   }
   // The offset is mandatory and read as signed, so that a negative number is recognised and
   // refused by the range check below.
   if (sscanf(q2 + 1, " %" SCNd64, &offset) != 1) {
      return FlatFail(rest, "parse", DISKLIBERR_INVALIDDISK,
                      "Failed to parse backing file offset");
   }
   char *name = Str_Asprintf(NULL, "%.*s", (int)(q2 - q1 - 1), q1 + 1);
   char *path = DiskExtent_JoinPath(dir, name);
   free(name);

   AIOMgrHandle *h = NULL;
   Bool unbuffered = FALSE;
   AIOMgrResult ar = DiskExtent_OpenFile(path, flags, FLATPFX, &h, &unbuffered);
   if (ar != AIOMGR_SUCCESS) {
      DiskLibError err = FlatFail(path, "open",
                                  DiskLib_MakeError(DISKLIBERR_IOMGR, ar),
                                  "AIOMgr_Open failed");
      free(path);
      return err;
   }

   uint64 size = 0;
   const char *sizeFailure = NULL;
   DiskLibError err = DISKLIBERR_SUCCESS;
   // A device gives its size through an ioctl, a file through the I/O manager. Both sizes are in
   // bytes.
   if (IsBlockDevice(path)) {
      ar = AIOMgr_IoctlSimple(h, BLKGETSIZE64, &size);
      if (ar != AIOMGR_SUCCESS) {
         err = DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
         sizeFailure = "Couldn't get device facts";
      }
   } else {
      ar = AIOMgr_GetSize(h, &size);
      if (ar != AIOMGR_SUCCESS) {
         err = DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
         sizeFailure = "Failed to get file size";
      }
   }
   // The order of the tests matters: the sign is checked before the cast, and length before it is
   // subtracted, so neither can wrap. The sum is then at most DISKLIB_MAX_SECTORS when it is
   // multiplied. With 512-byte sectors, offset 50 and length 100 need a file of at least 76800
   // bytes; a larger one is fine.
   if (sizeFailure == NULL &&
       (offset < 0 || length > DISKLIB_MAX_SECTORS ||
        (uint64)offset > DISKLIB_MAX_SECTORS - length ||
        (length + (uint64)offset) * DISKLIB_SECTOR_SIZE > size)) {
      err = DISKLIBERR_INVALIDDISK;
      sizeFailure = "Size of extent in descriptor file larger than real size";
   }
   if (sizeFailure != NULL) {
      FlatFail(path, "open", err, sizeFailure);
      AIOMgr_Close(h);
      free(path);
      return err;
   }

   FlatExtent *f =
      (FlatExtent *)DiskExtent_Alloc(&diskExtentFlatOps, sizeof *f, privSize);
   // From here the extent owns h and path, which is why neither is released on the success path.
   f->handle = h;
   f->key = DiskDataKey_Retain(key);
   f->path = path;
   f->dir = Util_StrdupOrPanic(-1, dir != NULL ? dir : "", __FILE__, __LINE__);
   f->firstSector = firstSector;
   f->offset = (uint64)offset;
   f->lengthBytes = length * DISKLIB_SECTOR_SIZE;
   f->unbuffered = unbuffered;
   *extent = &f->ext;
   return DISKLIBERR_SUCCESS;
}


DiskLibError
FlatClose(DiskExtent *extent)
{
   FlatExtent *f = (FlatExtent *)extent;

   AIOMgr_Close(f->handle);
   DiskDataKey_Release(f->key);
   free(f->path);
   free(f->dir);
   // Also frees the private area, which DiskExtent_Alloc placed in the same block.
   free(f);
   return DISKLIBERR_SUCCESS;
}


// One request uses two positions: the byte offset in the file, and the sector within the link that
// goes with the key. With offset 128, firstSector 1000, startSector 10 and 512-byte sectors, the
// data lies at byte 70656 and the key sector is 1010. FlatCreate must number its sectors the same
// way, or its zeros would not read back as zeros under a key.
DiskLibError
FlatRWv(DiskExtent *extent, DiskLink *, IOVector *iov, DiskLibIOCompletion *rec)
{
   FlatExtent *f = (FlatExtent *)extent;

   DiskEncryption_QueueRWv(f->key, f->handle, iov->entries, (int)iov->numEntries,
                           !iov->read,
                           (f->offset + iov->startSector) * DISKLIB_SECTOR_SIZE,
                           iov->numBytes, IOCompletion_PieceDone,
                           IOCompletion_WrapPiece(rec, iov->numBytes),
                           f->firstSector + iov->startSector);
   // The outcome arrives through rec, by way of IOCompletion_PieceDone.
   return DISKLIBERR_ASYNC;
}


DiskLibError
FlatValidateCreate(const DiskLibExtentCreateParam *p)
{
   if (p->allocate && !p->create) {
      return DISKLIBERR_INVAL;
   }
   /* The name goes inside quotes on a descriptor line. */
   if (!Descriptor_IsLineSafe(p->backingFile, "\"")) {
      return DISKLIBERR_INVAL;
   }
   return DISKLIBERR_SUCCESS;
}


// Estimates the additional host space in sectors and, if a list is given, adds the file to it. The
// answer on large files is given with or without a list.
void
FlatPlanCreate(const DiskLibExtentCreateParam *p, DiskLibFileList *files,
               Bool *canProceed)
{
   uint64 sectors;

   *canProceed = TRUE;
   // A device takes no room on a file system, so it is neither listed nor checked for large-file
   // support.
   if (IsBlockDevice(p->backingFile)) {
      return;
   }
   // Without the allocate flag FlatCreate writes just the last sector, so one sector is all that
   // is counted.
   if (!p->allocate) {
      sectors = 1;
   } else if (!p->create) {
      // Only the growth counts: a file of 300 sectors and a length of 1000 give 700. A size that
      // can't be read counts as 0, which yields the full length.
      int64 size = File_GetSize(p->backingFile);
      uint64 have = size > 0 ? (uint64)size / DISKLIB_SECTOR_SIZE : 0;
      sectors = p->length > have ? p->length - have : 0;
   } else {
      sectors = p->length;
   }
   if (files != NULL) {
      DiskLibFileList_Add(files, p->backingFile, sectors);
   }
   // The length is in sectors and the limit is inclusive: at 4194303 the file system is not asked.
   if (p->length >= 4194304 && !DiskLibSupportsLargeFiles(p->backingFile)) {
      *canProceed = FALSE;
   }
}


/*
 * FlatCreate --
 *    Gives the backing file its length: zeros over the whole extent with
 *    the allocate flag, else its last sector only. The offset counts in
 *    sectors, as on the descriptor line.
 */
DiskLibError
FlatCreate(const DiskLibExtentCreateParam *p, DiskDataKey *key,
           uint64 firstSector, DiskLibProgress *progress)
{
   const DiskLibOptions *o = DiskLib_GetOptions();
   AIOMgrHandle *h = NULL;
   DiskLibError err = DISKLIBERR_SUCCESS;
   AIOMgrResult ar;

   ar = AIOMgr_Open(&h, p->backingFile,
                    FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                    p->create ? FILEIO_OPEN_CREATE_SAFE : FILEIO_OPEN,
                    o->simpleAioMgr);
   if (ar != AIOMGR_SUCCESS) {
      // Returns ahead of the unlink below, so a file that could not be opened here is not deleted.
      return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
   }

   uint64 size = 0;
   Bool write = TRUE;
   // An existing backing that is a device or already long enough is left untouched. A shorter
   // file, or one whose size can't be read, goes on to the write.
   if (!p->create &&
       (IsBlockDevice(p->backingFile) ||
        (AIOMgr_GetSize(h, &size) == AIOMGR_SUCCESS &&
         size >= (p->backingFileOffset + p->length) * DISKLIB_SECTOR_SIZE))) {
      write = FALSE;
   }

   uint64 chunk = p->allocate ? o->flatAllocWriteSize : 1;
   uint64 maxChunk = DISKLIB_ZERO_AREA_SIZE / DISKLIB_SECTOR_SIZE;
   // Each write takes its bytes from the one shared zero area and so can't be longer than that
   // area. A configured size of 0 also falls back to the maximum, since a chunk of 0 would never
   // advance the loop.
   if (chunk == 0 || chunk > maxChunk) {
      chunk = maxChunk;
   }
   // For length 1000 without allocate this is 999, so the loop writes one sector and the file gets
   // its full length. A length of 0 writes nothing.
   uint64 pos = p->allocate ? 0 : (p->length > 0 ? p->length - 1 : 0);
   while (write && pos < p->length && DISKLIB_SUCCEEDED(err)) {
      // The last piece may be short: length 1000 in chunks of 300 gives 300, 300, 300 and 100.
      uint64 n = p->length - pos < chunk ? p->length - pos : chunk;
      struct iovec e = {(void *)DiskLib_ZeroArea(),
                        (size_t)(n * DISKLIB_SECTOR_SIZE)};
      ar = DiskEncryption_QueueRWv(key, h, &e, 1, TRUE,
                                   (p->backingFileOffset + pos) *
                                      DISKLIB_SECTOR_SIZE,
                                   e.iov_len, NULL, NULL, firstSector + pos);
      if (ar != AIOMGR_SUCCESS) {
         err = DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
      } else if (!DiskLibProgress_Add(progress, e.iov_len)) {
         // A FALSE from the progress call ends the loop as a cancellation, and a newly made file
         // is then removed like after any other error.
         err = DISKLIBERR_CANCELLED;
      }
      pos += n;
   }
   AIOMgr_Close(h);
   /* Only a file this create made is removed again. */
   if (DISKLIB_FAILED(err) && p->create) {
      File_Unlink(p->backingFile);
   }
   return err;
}


// Builds the complete descriptor line, such as FLAT "a.img" 0 with its newline. FlatOpen reads the
// quoted name and the offset back.
char *
FlatCreateString(const DiskLibExtentCreateParam *p, const char *dir, char **out)
{
   char tail[32];
   Str_Snprintf(tail, sizeof tail, " %" PRIu64 "\n", p->backingFileOffset);
   return DiskExtent_QuotedName(p->backingFile, dir, "FLAT ", tail, out);
}


// The same text without the leading word and the newline, taken from the open extent's present
// path and offset.
char *
FlatDescriptorString(DiskExtent *extent)
{
   FlatExtent *f = (FlatExtent *)extent;
   char tail[32];
   Str_Snprintf(tail, sizeof tail, " %" PRIu64, f->offset);
   return DiskExtent_QuotedName(f->path, f->dir, "", tail, NULL);
}


// Describes the extent's own range, not the whole backing file, which may be larger. The caller
// frees the result with ExtentInfo_Free.
DiskLibError
FlatGetInfo(DiskExtent *extent, ExtentInfo **info)
{
   FlatExtent *f = (FlatExtent *)extent;

   *info = ExtentInfo_New(f->path, f->lengthBytes / DISKLIB_SECTOR_SIZE,
                          f->lengthBytes, DISKEXT_FLAT);
   return DISKLIBERR_SUCCESS;
}


// Takes over the file name alone and ignores the other fields. The open handle stays as it is, so
// the new name shows only in later info and descriptor text.
DiskLibError
FlatSetInfo(DiskExtent *extent, const ExtentInfo *info)
{
   DiskExtent_TakeFileName(&((FlatExtent *)extent)->path, info);
   return DISKLIBERR_SUCCESS;
}


Bool
FlatPoll(DiskExtent *extent)
{
   return AIOMgr_Poll(((FlatExtent *)extent)->handle, 0, 0);
}


DiskLibError
FlatSetIOMode(DiskExtent *extent, uint32 mode)
{
   // Mode 3 sets the handle's flag and mode 2 clears it; other modes, such as 0 and 1, succeed
   // without effect.
   if (mode == 2 || mode == 3) {
      AIOMgr_SetFlag(((FlatExtent *)extent)->handle, mode == 3);
   }
   return DISKLIBERR_SUCCESS;
}

} // namespace


// The entries are matched by position, so their order must follow the declaration of
// DiskExtentOps. The default defragment and shrink find the size to report through FlatGetInfo in
// this table.
const DiskExtentOps diskExtentFlatOps = {
   "flat",
   FlatOpen,
   FlatClose,
   DiskExtent_RouteWhole,
   FlatRWv,
   FlatValidateCreate,
   FlatPlanCreate,
   FlatCreate,
   FlatCreateString,
   FlatDescriptorString,
   DiskExtentDefault_SparseQuery,
   FlatGetInfo,
   FlatSetInfo,
   DiskExtentDefault_GetFragmentation,
   DiskExtentDefault_Defragment,
   DiskExtentDefault_Shrink,
   DiskExtentDefault_ShrinkableSectors,
   DiskExtentDefault_Check,
   DiskExtentDefault_Repair,
   DiskExtentDefault_FreeCheck,
   DiskExtentDefault_GetLegacyInfo,
   DiskExtentDefault_SetLegacyInfo,
   FlatPoll,
   FlatSetIOMode,
   DiskExtentDefault_FlushPeriodic,
   DiskExtentDefault_SpaceUsed,
};
