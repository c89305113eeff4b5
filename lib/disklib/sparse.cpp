/* sparse.cpp --
 *    The hosted sparse extent kind: opening with its check and the
 *    unclean-shutdown byte, closing, the redundant copy of the tables,
 *    the legacy header's values, planning and creation, and the slots
 *    that walk every table.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <vector>

#include "descriptor.h"
#include "file.h"
#include "log.h"
#include "sparse.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

// Serves sparse extents in two file formats; se->header is set for the current one and se->legacy
// for the legacy one, and most methods branch on that. SparseOpen reads the header, checks the
// tables, marks the file unclean and builds the directory and table cache in se->md. SparseClose
// writes the tables back and only then clears the mark. An information-only open builds no se->md,
// so methods usable after it must allow for NULL. The library reaches the methods through
// diskExtentSparseOps.
#define SPUTILPFX "DISKLIB-SPUTIL: "

namespace {

// NULL means BuiltinCheck; SparseExtent_SetChecker puts another function here for the whole
// process.
SparseCheckFn checker;

char *
Dup(const char *s)
{
   // NULL becomes an empty string, so the copies kept in the extent are never NULL.
   return Util_StrdupOrPanic(-1, s != NULL ? s : "", __FILE__, __LINE__);
}


SparseExtent *
Sparse(DiskExtent *e)
{
   // Right only for an extent whose operations are diskExtentSparseOps.
   return (SparseExtent *)e;
}


/* The sectors an open extent covers. */
uint64
Capacity(const SparseExtent *se)
{
   return se->legacy != NULL
             ? LegacySparseHeader_Capacity(se->legacy, se->firstSector)
             : se->header->capacity;
}


// Fills layout for the current format only. With a legacy header it stays as the caller set it,
// which is why SparseOpen starts from a zeroed one.
Bool
HeaderUsable(const SparseExtent *se, SparseLayout *layout, const char **why)
{
   SparseLayout l;
   if (se->legacy != NULL) {
      return LegacySparseHeader_Validate(se->legacy, se->endOfFile, why);
   }
   return SparseHeader_Validate(se->header, se->endOfFile,
                                layout != NULL ? layout : &l, why);
}


AIOMgrResult
WriteAt(AIOMgrHandle *h, const void *buf, size_t bytes, uint64 offset)
{
   // iovec has no const form because it serves reads too; the buffer is only the source of a write
   // here.
   struct iovec v = {(void *)buf, bytes};
   // No callback is given, and the callers take the returned value as the outcome of the write.
   return AIOMgr_Queue(h, &v, 1, TRUE, offset, bytes, NULL, NULL, NULL);
}


/* The header from the record into the file; a legacy header records
 * the end of the file. */
DiskLibError
WriteHeader(SparseExtent *se)
{
   AIOMgrResult r;
   if (se->legacy != NULL) {
      // The legacy field has 32 bits, so a file of more than 0xFFFFFFFF sectors records that value
      // instead of a wrapped small one.
      se->legacy->freeSector = se->endOfFile > 0xFFFFFFFFu
                                  ? 0xFFFFFFFFu : (uint32)se->endOfFile;
      LegacySparseHeader_Encode(se->legacy, se->raw);
      r = WriteAt(se->handle, se->raw, SPARSE_LEGACY_HEADER_SIZE, 0);
   } else {
      SparseHeader_Encode(se->header, se->raw);
      r = WriteAt(se->handle, se->raw, SPARSE_HEADER_SIZE, 0);
   }
   return DiskLib_MakeError(DISKLIBERR_IOMGR, r);
}


/* Identity, size and times of the file: a write or a replacement of
 * the file changes one of them. */
Bool
FileState(const SparseExtent *se, SparseFileState *out)
{
   struct stat st;
   *out = SparseFileState();
   // *out was reset just before, so known stays FALSE when the file cannot be examined.
   if (se->path == NULL || stat(se->path, &st) != 0) {
      return FALSE;
   }
   out->known = TRUE;
   out->dev = (uint64)st.st_dev;
   out->ino = (uint64)st.st_ino;
   out->size = (uint64)st.st_size;
   // Widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
   out->mtimeNs = (int64)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
   out->ctimeNs = (int64)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
   return TRUE;
}


/* The checker of the extent's format. */
DiskLibError
BuiltinCheck(DiskExtent *extent, Bool, DiskLibCheckResult **result)
{
   SparseExtent *se = Sparse(extent);
   if (se->legacy != NULL) {
      return LegacyCheck_Run(se, result);
   }
   // Taken before the check reads anything, so a write during the check also makes
   // SparseExtent_CheckStillHolds refuse the result.
   SparseFileState before;
   FileState(se, &before);
   DiskLibError err = SparseCheck_Run(se, result);
   // A NULL result means the check found nothing to report.
   if (*result != NULL) {
      (*result)->file = before;
   }
   return err;
}


void
FreeMD(SparseGrainMD *md)
{
   // NULL is accepted because an open can fail before BuildMD, and an information-only open never
   // gets there.
   if (md != NULL) {
      free(md->wb.dirty[0]);
      free(md->wb.dirty[1]);
      SparseGD_Free(&md->gd);
      SparseGTCache_Destroy(&md->gt);
      free(md);
   }
}


/* Copies every table to its redundant place (on) or zeroes every
 * redundant table (off), then records the choice in the header. */
DiskLibError
ToggleRedundant(SparseExtent *se, const SparseLayout *l, Bool on)
{
   SparseGrainMD *md = se->md;
   SparseExtentHeader *h = se->header;
   // When copies are turned off nothing is read into this buffer, so the same zeros go over every
   // redundant table.
   uint8 *buf = (uint8 *)calloc(1, md->gtSectors * DISKLIB_SECTOR_SIZE);
   DiskLibError err = DISKLIBERR_SUCCESS;

   if (buf == NULL) {
      PANIC_MEM_FAILURE();
   }
   // The primary block is the directory followed by its tables; the first table can start only
   // after the directory's sectors.
   uint64 first = h->gdOffset + l->gdSectors;
   for (uint32 i = 0; i < md->gd.numGDEs && DISKLIB_SUCCEEDED(err); i++) {
      uint64 gde = SparseGD_Entry(&md->gd, i);
      // No table was allocated for this entry, so there is nothing to copy or zero.
      if (gde == 0) {
         continue;
      }
      /* A table outside the primary block has no redundant place: writing
       * at its distance would land on other data. */
      if (gde < first || gde + md->gtSectors > h->gdOffset + l->tableBlock) {
         Log(SPARSEPFX "\"%s\" : GT #%d is not inside the grain directory's "
             "block\n", se->path, (int)i);
         err = DISKLIBERR_INVALIDDISK;
         break;
      }
      uint64 place = SparseGD_RedundantPlace(&md->gd, i, h->rgdOffset,
                                             h->gdOffset);
      size_t bytes = md->gtSectors * DISKLIB_SECTOR_SIZE;
      if (on) {
         AIOMgrResult r = Sparse_ReadAt(se->handle, buf, bytes,
                                 gde * DISKLIB_SECTOR_SIZE);
         if (!AIOMGR_IS_SUCCESS(r)) {
            err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
            Log(SPARSEPFX "\"%s\" : toggle grain MD failed to read GT #%d (%d)\n",
                se->path, (int)i, (int)err);
            break;
         }
      }
      AIOMgrResult r = WriteAt(se->handle, buf, bytes,
                               place * DISKLIB_SECTOR_SIZE);
      if (!AIOMGR_IS_SUCCESS(r)) {
         // The loop condition sees this error and ends the walk, and the header is then left
         // alone.
         err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
         Log(SPARSEPFX "\"%s\" : toggle grain MD failed to write RGT #%d (%d)\n",
             se->path, (int)i, (int)err);
      }
   }
   free(buf);
   // The flag is written last, so when copies are turned on it never claims them before every
   // table has been written.
   if (DISKLIB_SUCCEEDED(err)) {
      uint32 old = h->flags;
      h->flags = on ? h->flags | SPARSE_FLAG_REDUNDANT_GT
                    : h->flags & ~(uint32)SPARSE_FLAG_REDUNDANT_GT;
      err = WriteHeader(se);
      if (DISKLIB_FAILED(err)) {
         // The file may still carry the old flags, so the record in memory goes back to them.
         h->flags = old;
         Log(SPARSEPFX "\"%s\" : ToggleRedundant failed to write header\n",
             se->path);
      }
   }
   return err;
}


/* The directory, the table cache and the write policy of an open extent;
 * *reason names what failed. */
DiskLibError
BuildMD(SparseExtent *se, const SparseLayout *l, const char **reason)
{
   SparseGrainMD *md = (SparseGrainMD *)calloc(1, sizeof *md);
   uint32 numGDEs;
   uint64 gdSector;

   if (md == NULL) {
      PANIC_MEM_FAILURE();
   }
   if (se->legacy != NULL) {
      md->gtesPerGT = SPARSE_LEGACY_GTES;
      md->grainSize = se->legacy->grainSize;
      gdSector = se->legacy->rootOffset;
      numGDEs = se->legacy->numRootEntries;
   } else {
      md->gtesPerGT = se->header->numGTEsPerGT;
      md->grainSize = se->header->grainSize;
      gdSector = se->header->gdOffset;
      numGDEs = (uint32)l->numGDEs;
   }
   // With 512 entries a table takes 2048 bytes, which is 4 sectors of 512 bytes; the next line
   // rounds a partial sector up.
   md->gtBytes = (size_t)md->gtesPerGT * 4;
   md->gtSectors = (md->gtBytes + DISKLIB_SECTOR_SIZE - 1) / DISKLIB_SECTOR_SIZE;
   md->gdOffset = gdSector;
   // A legacy file has no redundant directory, so these three stay at the 0 from calloc.
   if (se->header != NULL) {
      md->rgdOffset = se->header->rgdOffset;
      md->blockFirst = se->header->gdOffset + l->gdSectors;
      md->blockEnd = se->header->gdOffset + l->tableBlock;
   }
   DiskLibError err = SparseGD_Load(&md->gd, se->handle, gdSector, numGDEs);
   if (DISKLIB_FAILED(err)) {
      *reason = "Failed to initialize GD cache.";
      // se->md is not set yet, so FreeExtent will not see this block and it must go here.
      free(md);
      return err;
   }
   SparseGTCache_Create(&md->gt, numGDEs, md->gtBytes);
   // SparseWriteBack_Init is given only se, so md has to be attached before the call.
   se->md = md;
   SparseWriteBack_Init(se);
   return DISKLIBERR_SUCCESS;
}


void
FreeExtent(SparseExtent *se)
{
   // Also used for an extent that failed part-way through SparseOpen and for the emptied source of
   // SparseExtent_TakeOver, so members may be NULL here.
   if (se->handle != NULL) {
      AIOMgr_Close(se->handle);
   }
   FreeMD(se->md);
   DiskDataKey_Release(se->key);
   free(se->header);
   free(se->legacy);
   free(se->raw);
   free(se->path);
   free(se->dir);
   free(se);
}


DiskLibError
OpenFail(const char *what, const char *verb, DiskLibError err,
         const char *reason)
{
   // Hands err back unchanged, so a caller can log and return in one statement.
   Log(SPARSEPFX "\"%s\" : failed to %s (%d): %s\n", what, verb, (int)err,
       reason);
   return err;
}


// Runs in stages tied together by reason. While it is NULL the next stage runs; the first failure
// sets err and reason, the later stages are skipped, and the one exit at the end logs and frees. A
// new stage has to test reason first and set both on failure.
DiskLibError
SparseOpen(uint32 flags, uint32, const char *rest, const char *dir,
           uint32 privSize, uint64 firstSector, uint64, DiskDataKey *key,
           DiskExtent **extent)
{
   const DiskLibOptions *o = DiskLib_GetOptions();
   // The name runs from the first quote to the last one: "disk-s001.vmdk" in quotes has them at 0
   // and 15, which gives a length of 14.
   const char *q1 = strchr(rest, '"');
   const char *q2 = strrchr(rest, '"');

   *extent = NULL;
   // A single quote makes both searches return the same place; no quote at all makes both NULL.
   if (q1 == NULL || q2 == q1) {
      return OpenFail(rest, "parse", DISKLIBERR_INVAL,
                      "Failed to parse backing file name.");
   }
   char *name = Str_Asprintf(NULL, "%.*s", (int)(q2 - q1 - 1), q1 + 1);
   if (name == NULL) {
      PANIC_MEM_FAILURE();
   }
   char *path = DiskExtent_JoinPath(dir, name);
   free(name);

   SparseExtent *se =
      (SparseExtent *)DiskExtent_Alloc(&diskExtentSparseOps, sizeof *se,
                                       privSize);
   // From here the extent owns path, and FreeExtent releases it; the later log lines use it before
   // that.
   se->path = path;
   se->dir = Dup(dir);
   se->flags = flags;
   AIOMgrResult ar = DiskExtent_OpenFile(path, flags, SPARSEPFX, &se->handle,
                                         &se->unbuffered);

   DiskLibError err = DISKLIBERR_SUCCESS;
   const char *reason = NULL;
   if (!AIOMGR_IS_SUCCESS(ar)) {
      // Keeps FreeExtent from closing a handle that was never opened.
      se->handle = NULL;
      err = DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
      reason = "AIOMgr_Open failed";
      DiskLib_SetLastFailedFile(path);
   }

   /* The header: current format first, then legacy. */
   uint64 size = 0;
   if (reason == NULL) {
      // Sized for the legacy header because both reads below use it; it stays with the extent as
      // the buffer WriteHeader encodes into.
      se->raw = (uint8 *)calloc(1, SPARSE_LEGACY_HEADER_SIZE);
      if (se->raw == NULL) {
         PANIC_MEM_FAILURE();
      }
      ar = Sparse_ReadAt(se->handle, se->raw, SPARSE_HEADER_SIZE, 0);
      // A file too short for the current header is not an I/O failure: it goes on to the legacy
      // probe and, if that fails too, is reported as an invalid disk.
      if (!AIOMGR_IS_SUCCESS(ar) && AIOMGR_KIND(ar) != AIOMGR_KIND_EOF) {
         err = DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
         reason = "Failed to load header.";
      } else if (AIOMGR_IS_SUCCESS(ar) &&
                 memcmp(se->raw, "KDMV", 4) == 0) {
         se->header = (SparseExtentHeader *)calloc(1, sizeof *se->header);
         if (se->header == NULL) {
            PANIC_MEM_FAILURE();
         }
         SparseHeader_Decode(se->raw, se->header);
         // Only newer versions are refused here; the other header numbers are tested by
         // HeaderUsable.
         if (se->header->version > SPARSE_MAX_VERSION) {
            err = DISKLIBERR_UNSUPPORTEDDISKVERSION;
            reason = "Unsupported file header version.";
         }
      } else if (SparseExtent_ProbeLegacy(se->handle, NULL, NULL) &&
                 AIOMGR_IS_SUCCESS(Sparse_ReadAt(se->handle, se->raw,
                                          SPARSE_LEGACY_HEADER_SIZE, 0))) {
         se->legacy = (LegacySparseHeader *)calloc(1, sizeof *se->legacy);
         if (se->legacy == NULL) {
            PANIC_MEM_FAILURE();
         }
         LegacySparseHeader_Decode(se->raw, se->legacy);
      } else {
         err = DISKLIBERR_INVALIDDISK;
         reason = "Failed to load header.";
      }
   }
   if (reason == NULL) {
      ar = AIOMgr_GetSize(se->handle, &size);
      if (!AIOMGR_IS_SUCCESS(ar)) {
         err = DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
         reason = "Failed to determine file size.";
      }
   }
   if (reason == NULL) {
      // A partial last sector is not counted: 1000 bytes give 1 sector of 512.
      se->endOfFile = size / DISKLIB_SECTOR_SIZE;
      se->firstSector = firstSector;
      // The extent holds its own reference, which FreeExtent gives back on failure and on close.
      se->key = DiskDataKey_Retain(key);
   }

   Bool infoOnly = (flags & DISKLIB_FLAG_INFO_ONLY) != 0;
   Bool readOnly = (flags & DISKLIB_FLAG_READ_ONLY) != 0;
   SparseLayout layout = {};
   const char *why = NULL;
   /* A legacy header with impossible numbers is refused at every open. */
   if (reason == NULL && se->legacy != NULL &&
       !LegacySparseHeader_Validate(se->legacy, se->endOfFile, &why)) {
      err = DISKLIBERR_INVALIDDISK;
      reason = why;
   }
   if (reason == NULL && !infoOnly) {
      // A read-only open of a current-format file that was closed cleanly skips the check unless
      // the option forces it. The legacy test must come before uncleanShutdown, since se->header
      // is NULL for a legacy file.
      Bool check = !readOnly || o->sparseOpenForceCheck ||
                   se->legacy != NULL || se->header->uncleanShutdown != 0;
      Bool needsRepair = FALSE;
      if (check) {
         DiskLibCheckResult *result = NULL;
         err = diskExtentSparseOps.check(&se->ext, FALSE, &result);
         if (DISKLIB_FAILED(err)) {
            reason = "Failed trying to check disk for errors.";
         }
         // A result means findings; whether they stop the open depends on
         // SparseCheck_StopExplained below.
         needsRepair = result != NULL;
         uint32 found = needsRepair ? SparseCheck_StopExplained(result) : 0;
         if (found != 0) {
            /* A write stopped part-way: reads see the old or the new
             * sectors either way, and a writer mends the tables. */
            Log(SPARSEPFX "\"%s\" : %u finding(s) of an unclean shutdown.\n",
                path, (unsigned)found);
            needsRepair = FALSE;
            // A reader must not change the file, so only a writer repairs. A repair that fails is
            // logged and the open goes on.
            if (!readOnly && DISKLIB_FAILED(SparseCheck_Repair(se, result))) {
               Log(SPARSEPFX "\"%s\" : findings left for a repair.\n", path);
            }
         }
         diskExtentSparseOps.freeCheck(result);
      }
      if (reason == NULL && se->legacy != NULL && !readOnly) {
         LegacySparseHeader *lh = se->legacy;
         uint32 flagsBefore = lh->flags;
         uint32 savedBefore = lh->savedGeneration;
         // A legacy file counts as consistent when the flag is clear and both generations agree.
         // With generation 7, findings set the flag and savedGeneration 8; a later check without
         // findings clears the flag and sets 7 again.
         if (needsRepair) {
            lh->flags |= LEGACY_FLAG_INCONSISTENT;
            lh->savedGeneration = lh->generation + 1;
         } else if ((lh->flags & LEGACY_FLAG_INCONSISTENT) ||
                    lh->generation != lh->savedGeneration) {
            lh->flags &= ~(uint32)LEGACY_FLAG_INCONSISTENT;
            lh->savedGeneration = lh->generation;
         }
         // The header is written only if something changed, and a failed write gives a warning
         // without stopping the open.
         if ((lh->flags != flagsBefore || lh->savedGeneration != savedBefore) &&
             DISKLIB_FAILED(WriteHeader(se))) {
            Warning(SPARSEPFX "Failed to write header to update consistency "
                    "info\n");
         }
      }
      // Comes after the legacy update, so the inconsistent mark is written even though this open
      // is refused.
      if (reason == NULL && needsRepair) {
         err = DISKLIBERR_NEEDSREPAIR;
         reason = "Disk needs repair.";
      }
      /* A clean read-only open ran no check: the header still has to
       * hold before its numbers are used. */
      if (reason == NULL && !HeaderUsable(se, &layout, &why)) {
         Log(SPARSEPFX "\"%s\" : unusable header: %s\n", path, why);
         err = DISKLIBERR_INVALIDDISK;
         reason = "Failed to load header.";
      }
      if (reason == NULL && se->header != NULL && !readOnly) {
         // Set before the tables can change: if the process dies from here on, the next open finds
         // the mark and runs the check. A failed write of the mark only warns.
         se->header->uncleanShutdown = 1;
         DiskLibError werr = WriteHeader(se);
         if (DISKLIB_FAILED(werr)) {
            Warning(SPARSEPFX "Failed to mark disk as unclean : %s (%d).\n",
                    DiskLib_ErrorText(werr), (int)werr);
         }
      }
      if (reason == NULL) {
         const char *mdReason = NULL;
         err = BuildMD(se, &layout, &mdReason);
         // A writer brings a current-format file into line with the option. Both sides are
         // compared with 0 first, because the flag is a bit and the option may be another non-zero
         // value.
         if (DISKLIB_SUCCEEDED(err) && se->header != NULL && !readOnly &&
             ((se->header->flags & SPARSE_FLAG_REDUNDANT_GT) != 0) !=
                (o->redundantGrainMetadata != 0)) {
            err = ToggleRedundant(se, &layout, o->redundantGrainMetadata != 0);
            // BuildMD succeeded and left this NULL, while the log line below needs a string;
            // ToggleRedundant has logged its own details.
            mdReason = "";
         }
         if (DISKLIB_FAILED(err)) {
            Log(SPARSEPFX "\"%s\" : Grain MD init failed : %s\n", path,
                mdReason);
            reason = "Failed to init meta data cache.";
         }
      }
   }
   if (reason != NULL) {
      OpenFail(path, "open", err, reason);
      // Not SparseClose, which would write the header as cleanly closed. A file already marked
      // unclean keeps its mark and is checked at the next open.
      FreeExtent(se);
      return err;
   }
   *extent = &se->ext;
   return DISKLIBERR_SUCCESS;
}


// The extent is freed whatever the result, so an error tells of lost writes and does not allow a
// second try.
DiskLibError
SparseClose(DiskExtent *extent)
{
   SparseExtent *se = Sparse(extent);
   DiskLibError err = DISKLIBERR_SUCCESS;
   Bool infoOnly = (se->flags & DISKLIB_FLAG_INFO_ONLY) != 0;

   /* Tables first: a close killed in between leaves the file marked
    * unclean, never clean with entries missing. */
   if (!infoOnly) {
      err = SparseWriteBack_Flush(se, TRUE);
      AIOMgr_Poll(se->handle, 0, 0);
      /* A table that failed earlier and was not written since. */
      if (DISKLIB_SUCCEEDED(err) && se->md != NULL) {
         err = se->md->wb.firstError;
      }
   }
   /* An open for information changed nothing to record. */
   if ((se->flags & DISKLIB_FLAG_READ_ONLY) == 0 && !infoOnly &&
       DISKLIB_SUCCEEDED(err)) {
      if (se->header != NULL) {
         // Reached only when the flush succeeded; after a failed one the mark stays in the file
         // and the next open checks it.
         se->header->uncleanShutdown = 0;
      }
      // A legacy file is written here too, which records its present end of file.
      err = WriteHeader(se);
      if (DISKLIB_FAILED(err)) {
         Log(SPARSEPFX "Failed to write out header: %s (%d).\n",
             DiskLib_ErrorText(err), (int)err);
      }
   }
   FreeExtent(se);
   return err;
}


DiskLibError
SparseValidateCreate(const DiskLibExtentCreateParam *p)
{
   Bool legacy = p->legacyType == DISKLIB_SPARSE_LEGACY;

   if (p->legacyType != DISKLIB_SPARSE_NEW && !legacy) {
      return DISKLIBERR_INVAL;
   }
   // The grain is a power of two from 8 sectors up: 8 and 128 pass, 4 and 12 do not.
   if (p->length > SPARSE_MAX_CAPACITY || !Sparse_IsPowerOfTwo(p->grainSize) ||
       p->grainSize < 8) {
      return DISKLIBERR_INVAL;
   }
   // The legacy values and tables allocated on demand belong to the other format and are refused,
   // not ignored.
   if (!legacy && (p->legacyMagic != NULL || p->dynamicAllocGT ||
                   p->grainSize > SPARSE_MAX_GRAIN)) {
      return DISKLIBERR_INVAL;
   }
   /* A legacy file this library would refuse to open is not made. */
   if (legacy &&
       (p->legacyMagic == NULL || p->embeddedDescSize != 0 ||
        p->grainSize > SPARSE_LEGACY_MAX_GRAIN ||
        (!p->legacyMagic->isRoot && p->legacyMagic->parentFileName != NULL &&
         strlen(p->legacyMagic->parentFileName) >= 1024))) {
      return DISKLIBERR_INVAL;
   }
   /* The name goes inside quotes on a descriptor line. */
   if (!Descriptor_IsLineSafe(p->backingFile, "\"")) {
      return DISKLIBERR_INVAL;
   }
   return DISKLIBERR_SUCCESS;
}


/* Sectors a planned extent takes before its first grain. */
uint64
PlannedOverhead(const DiskLibExtentCreateParam *p)
{
   if (p->legacyType == DISKLIB_SPARSE_LEGACY) {
      // Sectors of disk that one table covers.
      uint64 span = SPARSE_LEGACY_GTES * p->grainSize;
      // Rounds up: a length one sector over a full span needs 2 tables.
      uint64 n = (p->length + span - 1) / span;
      // Tables allocated on demand take no room at creation, so they are left out of the sum then.
      return SPARSE_LEGACY_HEADER_SECTORS + LegacySparse_GDSectors(n) +
             (p->dynamicAllocGT ? 0 : n * (SPARSE_LEGACY_GTES * 4 /
                                          DISKLIB_SECTOR_SIZE));
   }
   // An option of 0 means 512 entries per table.
   uint32 gtes = DiskLib_GetOptions()->defaultGTEsPerGT;
   SparseLayout l;
   if (!SparseLayout_Compute(p->length, p->grainSize, gtes != 0 ? gtes : 512,
                             p->embeddedDescSize, &l)) {
      return 0;
   }
   return l.overHead;
}


void
SparsePlanCreate(const DiskLibExtentCreateParam *p, DiskLibFileList *files,
                 Bool *canProceed)
{
   // The file list gets only the metadata size, since grains are added as they are written. The
   // large-file test adds the whole length, as if every grain were stored, and asks the host only
   // when that sum reaches the limit.
   uint64 need = PlannedOverhead(p);

   if (files != NULL) {
      DiskLibFileList_Add(files, p->backingFile, need);
   }
   *canProceed = need + p->length < 4194304 ||
                 DiskLibSupportsLargeFiles(p->backingFile);
}


DiskLibError
SparseCreate(const DiskLibExtentCreateParam *p, DiskDataKey *, uint64,
             DiskLibProgress *)
{
   return SparseExtent_CreateFile(p);
}


char *
SparseCreateString(const DiskLibExtentCreateParam *p, const char *dir,
                   char **out)
{
   // Gives the kind, the quoted name and a line end; SparseDescriptorString gives the quoted name
   // alone, which is the form SparseOpen parses.
   return DiskExtent_QuotedName(p->backingFile, dir, "SPARSE ", "\n", out);
}


char *
SparseDescriptorString(DiskExtent *extent)
{
   SparseExtent *se = Sparse(extent);
   return DiskExtent_QuotedName(se->path, se->dir, "", "", NULL);
}


uint64
SparseQuery(const DiskLibExtentCreateParam *p)
{
   return p->legacyType == DISKLIB_SPARSE_LEGACY
             ? SPARSE_LEGACY_HEADER_SECTORS + 1 : 1;
}


DiskLibError
SparseGetInfo(DiskExtent *extent, ExtentInfo **info)
{
   SparseExtent *se = Sparse(extent);
   uint64 size = 0;

   *info = NULL;
   // Asked afresh in bytes, because endOfFile is kept in whole sectors.
   AIOMgrResult ar = AIOMgr_GetSize(se->handle, &size);
   if (!AIOMGR_IS_SUCCESS(ar)) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
   }
   ExtentInfo *i = (ExtentInfo *)calloc(1, sizeof *i);
   if (i == NULL) {
      PANIC_MEM_FAILURE();
   }
   i->fileName = Dup(se->path);
   i->capacity = Capacity(se);
   i->hostSize = size;
   i->kind = DISKEXT_SPARSE;
   // After an information-only open there is no cache, and the grain size is reported as 0.
   i->grainSize = se->md != NULL ? (uint32)se->md->grainSize : 0;
   *info = i;
   return DISKLIBERR_SUCCESS;
}


DiskLibError
SparseSetInfo(DiskExtent *extent, const ExtentInfo *info)
{
   SparseExtent *se = Sparse(extent);
   // Copied before the old path is freed, in case info->fileName points at that same string.
   char *copy = Dup(info->fileName);
   free(se->path);
   se->path = copy;
   return DISKLIBERR_SUCCESS;
}


/* The directory of a usable header: the cache's, or read from the file
 * after an information-only open. */
Bool
Directory(SparseExtent *se, std::vector<uint32> *gd, uint64 *gtSectors,
          uint32 *gtes, uint64 *grain, DiskLibError *err)
{
   SparseLayout l;
   const char *why;

   // The header is tested first because its numbers set the offset and size of the directory read.
   if (!HeaderUsable(se, &l, &why)) {
      *err = DISKLIBERR_INVALIDDISK;
      return FALSE;
   }
   uint32 n;
   uint64 at;
   if (se->legacy != NULL) {
      n = se->legacy->numRootEntries;
      at = se->legacy->rootOffset;
      *gtes = SPARSE_LEGACY_GTES;
      *grain = se->legacy->grainSize;
   } else {
      n = (uint32)l.numGDEs;
      at = se->header->gdOffset;
      *gtes = se->header->numGTEsPerGT;
      *grain = se->header->grainSize;
   }
   *gtSectors = ((uint64)*gtes * 4 + DISKLIB_SECTOR_SIZE - 1) /
                DISKLIB_SECTOR_SIZE;
   if (se->md != NULL) {
      gd->assign(se->md->gd.entries, se->md->gd.entries + se->md->gd.numGDEs);
      return TRUE;
   }
   // A temporary cache: the entries are copied into the caller's vector and the cache is freed
   // before returning.
   SparseGDCache c;
   *err = SparseGD_Load(&c, se->handle, at, n);
   if (DISKLIB_FAILED(*err)) {
      return FALSE;
   }
   gd->assign(c.entries, c.entries + c.numGDEs);
   SparseGD_Free(&c);
   return TRUE;
}


Bool
SparseShrinkableSectors(Bool, DiskExtent *extent, uint64 *sectors)
{
   SparseExtent *se = Sparse(extent);
   uint64 size = 0;

   *sectors = 0;
   // Gives an upper bound: every sector beyond the metadata counts as one that could go, without a
   // look at what the grains hold.
   if (!AIOMGR_IS_SUCCESS(AIOMgr_GetSize(se->handle, &size))) {
      return FALSE;
   }
   uint64 fileSectors = size / DISKLIB_SECTOR_SIZE;
   uint64 meta;
   if (se->legacy != NULL) {
      std::vector<uint32> gd;
      uint64 gtSectors, grain;
      uint32 gtes;
      DiskLibError err;
      if (!Directory(se, &gd, &gtSectors, &gtes, &grain, &err)) {
         return FALSE;
      }
      meta = se->legacy->rootOffset + LegacySparse_GDSectors(gd.size());
      // Legacy tables may be allocated on demand, so only those the directory names are counted.
      for (uint32 e : gd) {
         meta += e != 0 ? gtSectors : 0;
      }
   } else {
      // With an overHead of 128, a file of 10128 sectors gives 10000. A file no longer than its
      // metadata gives 0 instead of a wrapped difference.
      meta = se->header->overHead;
   }
   *sectors = fileSectors > meta ? fileSectors - meta : 0;
   return TRUE;
}


DiskLibError
SparseCheck(DiskExtent *extent, Bool summary, DiskLibCheckResult **result)
{
   // The checker is looked up at each call, and SparseOpen gets here through the table, so a
   // replaced checker also decides what an open finds.
   return (checker != NULL ? checker : BuiltinCheck)(extent, summary, result);
}


DiskLibError
SparseRepair(DiskExtent *extent, DiskLibCheckResult *result)
{
   SparseExtent *se = Sparse(extent);
   // No result means the check found nothing, so there is nothing to repair.
   if (result == NULL) {
      return DISKLIBERR_SUCCESS;
   }
   // The plan must come from a check of the same format, since each repair reads its own kind of
   // plan.
   if (result->legacy != (se->legacy != NULL) ||
       (result->plan == NULL && result->legacyPlan == NULL)) {
      return DISKLIBERR_INVAL;
   }
   return se->legacy != NULL ? LegacyCheck_Repair(se, result)
                             : SparseCheck_Repair(se, result);
}


void
SparseFreeCheck(DiskLibCheckResult *result)
{
   SparseCheck_Free(result);
}


DiskLibError
SparseGetLegacyInfo(DiskExtent *extent, LegacyDiskInfo **out)
{
   SparseExtent *se = Sparse(extent);
   const LegacySparseHeader *h = se->legacy;

   *out = NULL;
   if (h == NULL) {
      return DISKLIBERR_INVALIDDISK;
   }
   Bool root = (h->flags & LEGACY_FLAG_ROOT) != 0;
   // The header then describes one member of a larger disk; the member's place and the disk's
   // totals come from separate fields.
   Bool big = (h->flags & LEGACY_FLAG_BIG) != 0;
   uint32 adapter;
   // An empty drive type counts as "ide".
   if (h->driveType[0] == '\0' || strcmp(h->driveType, "ide") == 0) {
      adapter = 1;
   } else if (strcmp(h->driveType, "scsi") == 0) {
      adapter = 2;
   } else {
      Log(SPARSEPFX "\"%s\" : unknown drive type in legacy header\n", se->path);
      return DISKLIBERR_INVALIDDISK;
   }
   LegacyDiskInfo *i = (LegacyDiskInfo *)calloc(1, sizeof *i);
   if (i == NULL) {
      PANIC_MEM_FAILURE();
   }
   i->memberCount = big ? h->numDisks : 1;
   i->memberIndex = big ? h->diskNum : 0;
   if (root) {
      // Widened before multiplying, so the product has 64 bits: 1024 cylinders, 16 heads and 63
      // sectors give 1032192.
      i->totalCapacity = big ? h->totalCapacity
                             : (uint64)h->cylinders * h->heads * h->sectors;
   } else {
      // A child uses its own sector count unless the total for a split disk is larger.
      i->totalCapacity = big && h->totalCapacity > h->numSectors
                            ? h->totalCapacity : h->numSectors;
   }
   // An undivided disk is its own single member; a split one falls back to SPARSE_LEGACY_COW_SIZE
   // when no member size is recorded.
   i->memberCapacity = !big ? i->totalCapacity
                            : h->singleCOWDiskSize != 0 ? h->singleCOWDiskSize
                                                        : SPARSE_LEGACY_COW_SIZE;
   i->cid = h->generation;
   i->toolsVersion = h->toolsVersion;
   i->virtualHWVersion = h->virtualHWVersion;
   i->adapterType = adapter;
   i->hasParent = !root;
   if (root) {
      i->cylinders = big ? h->totalCylinders : h->cylinders;
      i->heads = big ? h->totalHeads : h->heads;
      i->sectors = big ? h->totalSectors : h->sectors;
      /* A geometry larger than the disk names no real disk. */
      if ((uint64)i->cylinders * i->heads * i->sectors > i->totalCapacity) {
         Log(SPARSEPFX "\"%s\" : legacy geometry exceeds the capacity\n",
             se->path);
         // *out is still NULL here, so the caller gets no half-filled record.
         DiskLib_FreeExtentDetails(i);
         return DISKLIBERR_INVALIDDISK;
      }
   } else {
      // Only a child carries parent values; for a root they stay 0 and NULL from calloc.
      i->parentCid = h->parentGeneration;
      i->parentFileName = Dup(h->parentFileName);
   }
   *out = i;
   return DISKLIBERR_SUCCESS;
}


DiskLibError
SparseSetLegacyInfo(DiskExtent *extent, const LegacyDiskInfo *info)
{
   SparseExtent *se = Sparse(extent);
   LegacySparseHeader *h = se->legacy;

   if (h == NULL) {
      return DISKLIBERR_INVALIDDISK;
   }
   const char *drive;
   // Type 3 is stored as "scsi", so SparseGetLegacyInfo reports it as 2 afterwards.
   switch (info->adapterType) {
   case 1:
      drive = "ide";
      break;
   case 2:
      drive = "scsi";
      break;
   case 3:
      Warning(SPARSEPFX "Using an lsilogic adapter with a legacy disk.\n");
      drive = "scsi";
      break;
   default:
      return DISKLIBERR_INVALIDDISK;
   }
   Bool root = (h->flags & LEGACY_FLAG_ROOT) != 0;
   // The name is stored in at most 1023 characters and an end mark, so a longer one is refused
   // before it could be cut. A root stores no parent name.
   if (!root && info->parentFileName != NULL &&
       strlen(info->parentFileName) >= 1024) {
      return DISKLIBERR_INVALIDDISK;
   }
   // The whole header is kept so that a failed write can put the record back.
   LegacySparseHeader old = *h;
   // Must be tested before generation changes. With 5 and 5, a cid of 9 gives 9 and 9, still
   // consistent; with 5 and 6 it gives 9 and 6, still marked as differing.
   if (h->generation == h->savedGeneration) {
      h->savedGeneration = info->cid;
   }
   h->generation = info->cid;
   // The same fields SparseGetLegacyInfo reads for each case, so a value set here is the one read
   // back.
   if (root && (h->flags & LEGACY_FLAG_BIG)) {
      h->totalCylinders = info->cylinders;
      h->totalHeads = info->heads;
      h->totalSectors = info->sectors;
   } else if (root) {
      h->cylinders = info->cylinders;
      h->heads = info->heads;
      h->sectors = info->sectors;
   } else {
      h->parentGeneration = info->parentCid;
      // strncat appends, so the old name has to be emptied first.
      h->parentFileName[0] = '\0';
      strncat(h->parentFileName,
              info->parentFileName != NULL ? info->parentFileName : "", 1023);
   }
   Str_Strcpy(h->driveType, drive, sizeof h->driveType);
   h->toolsVersion = info->toolsVersion;
   h->virtualHWVersion = info->virtualHWVersion;
   DiskLibError err = WriteHeader(se);
   if (DISKLIB_FAILED(err)) {
      *h = old;
   }
   return err;
}


Bool
SparsePoll(DiskExtent *extent)
{
   return SparseWriteBack_Poll(Sparse(extent));
}


DiskLibError
SparseSetIOMode(DiskExtent *extent, uint32 mode)
{
   SparseExtent *se = Sparse(extent);

   // Flushed before the switch, so that changes held under the old mode do not wait under the new
   // one.
   SparseWriteBack_Flush(se, TRUE);
   // Modes 2 and 3 clear or set the handle's flag, while 0 and 1 choose the write-back mode and
   // need the table cache. Other values change nothing and still succeed.
   if (mode == 2 || mode == 3) {
      AIOMgr_SetFlag(se->handle, mode == 3);
   } else if ((mode == 0 || mode == 1) && se->md != NULL) {
      SparseWriteBack_SetMode(se, mode);
   }
   return DISKLIBERR_SUCCESS;
}


void
SparseFlushPeriodic(DiskExtent *extent)
{
   SparseWriteBack_FlushPeriodic(Sparse(extent));
}


// What SparseSpaceUsed passes to MarkPresent through the data pointer of the table walk. Positions
// and sizes are in sectors.
struct SpaceWalk {
   uint64 firstSector;
   uint64 grainSize;
   uint32 gtes;
   uint64 capacity;
   uint64 sectorsPerBit;
   BitSet *present;
};


Bool
MarkPresent(void *data, uint32 table, const uint32 *entries, uint32 count)
{
   SpaceWalk *w = (SpaceWalk *)data;

   for (uint32 t = 0; t < count; t++) {
      // Entries 0 and 1 name no grain stored in the file.
      if (entries[t] < 2) {
         continue;
      }
      // Table 1, entry 3, with 512 entries per table and grains of 128 sectors: (512 + 3) * 128 =
      // 65920.
      uint64 inExtent = ((uint64)table * w->gtes + t) * w->grainSize;
      // The last table can have entries past the end of the extent.
      if (inExtent >= w->capacity) {
         continue;
      }
      uint64 start = w->firstSector + inExtent;
      uint64 last = start + w->grainSize - 1;
      // A grain may cover several bits, or share one with others. Sectors 65920 to 66047 at 64
      // sectors per bit set bits 1030 and 1031. The second test keeps the writes inside the set.
      for (uint64 b = start / w->sectorsPerBit;
           b <= last / w->sectorsPerBit && b < w->present->numBits; b++) {
         // Bit 1030 is bit 6 of word 32. Bits are only added, so several extents can mark the same
         // set.
         w->present->words[b / 32] |= 1u << (b % 32);
      }
   }
   return TRUE;
}


DiskLibError
SparseSpaceUsed(DiskExtent *extent, uint32 sectorsPerBit, BitSet *present,
                uint64 *overhead)
{
   SparseExtent *se = Sparse(extent);
   const char *why;

   if (!HeaderUsable(se, NULL, &why)) {
      return DISKLIBERR_INVALIDDISK;
   }
   SpaceWalk w;
   w.firstSector = se->firstSector;
   w.grainSize = se->legacy != NULL ? se->legacy->grainSize
                                    : se->header->grainSize;
   w.gtes = se->legacy != NULL ? SPARSE_LEGACY_GTES : se->header->numGTEsPerGT;
   w.capacity = Capacity(se);
   // 0 asks for one bit per grain.
   w.sectorsPerBit = sectorsPerBit != 0 ? sectorsPerBit : w.grainSize;
   w.present = present;
   // Without a bit set only the overhead is wanted, so no table is read.
   DiskLibError err = present != NULL
                         ? SparseExtent_WalkTables(se, MarkPresent, &w)
                         : (DiskLibError)DISKLIBERR_SUCCESS;
   if (overhead != NULL) {
      *overhead = se->legacy != NULL
                     ? SPARSE_LEGACY_HEADER_SECTORS +
                          LegacySparse_GDSectors(se->legacy->numRootEntries)
                     : se->header->overHead;
   }
   return err;
}

} // namespace


// The operations are compared first, because the cast to SparseExtent is valid only for this kind.
// Legacy results never hold, since BuiltinCheck records no file state for them.
Bool
SparseExtent_CheckStillHolds(DiskExtent *extent, const DiskLibCheckResult *r)
{
   SparseFileState now;
   const SparseFileState &then = r->file;
   return extent->hdr.ops == &diskExtentSparseOps && then.known &&
          FileState(Sparse(extent), &now) && now.dev == then.dev &&
          now.ino == then.ino && now.size == then.size &&
          now.mtimeNs == then.mtimeNs && now.ctimeNs == then.ctimeNs &&
          !r->legacy && Sparse(extent)->legacy == NULL;
}


void
SparseExtent_SetChecker(SparseCheckFn fn)
{
   // NULL brings BuiltinCheck back.
   checker = fn;
}


// Calls visit once for each directory entry, in order, with gtes entries each time. A visit that
// returns FALSE ends the walk early with success; a read error ends it after the earlier tables
// were already visited.
DiskLibError
SparseExtent_WalkTables(SparseExtent *se, SparseTableVisit visit, void *data)
{
   std::vector<uint32> gd;
   uint64 gtSectors, grain;
   uint32 gtes;
   DiskLibError err = DISKLIBERR_SUCCESS;
   const uint32 kBatch = 32;

   if (!Directory(se, &gd, &gtSectors, &gtes, &grain, &err)) {
      return err;
   }
   std::vector<uint32> zeros(gtes, 0);
   std::vector<uint8> raw;
   std::vector<uint32> entries(gtes);
   for (uint32 i = 0; i < gd.size();) {
      if (gd[i] == 0) {
         /* A table that does not exist holds only zeros. */
         if (!visit(data, i, zeros.data(), gtes)) {
            return DISKLIBERR_SUCCESS;
         }
         i++;
         continue;
      }
      uint32 n = 1;
      // Tables that lie next to each other are read in one request. With 4-sector tables, the
      // entries 100, 104, 108 and 200 give one read of 3 tables and one of 1. An entry of 0 ends
      // the run, and the 64-bit sum cannot wrap onto a small entry.
      while (i + n < gd.size() && n < kBatch &&
             gd[i + n] == gd[i] + (uint64)n * gtSectors) {
         n++;
      }
      raw.assign(gtSectors * DISKLIB_SECTOR_SIZE * n, 0);
      std::vector<struct iovec> v(n);
      // One piece per table, all in the same buffer, so table k starts k table sizes into raw.
      for (uint32 k = 0; k < n; k++) {
         v[k] = {&raw[k * gtSectors * DISKLIB_SECTOR_SIZE],
                 (size_t)(gtSectors * DISKLIB_SECTOR_SIZE)};
      }
      AIOMgrResult r = AIOMgr_Queue(se->handle, v.data(), (int)n, FALSE,
                                    (uint64)gd[i] * DISKLIB_SECTOR_SIZE,
                                    raw.size(), NULL, NULL, NULL);
      if (!AIOMGR_IS_SUCCESS(r)) {
         Log(SPUTILPFX " failed to read %d GTs, starting from #%d\n", (int)n,
             (int)i);
         return DiskLib_MakeError(DISKLIBERR_IOMGR, r);
      }
      for (uint32 k = 0; k < n; k++) {
         const uint8 *p = &raw[k * gtSectors * DISKLIB_SECTOR_SIZE];
         for (uint32 t = 0; t < gtes; t++) {
            // The vector is filled again for the next table, so a visitor must copy what it wants
            // to keep.
            entries[t] = Sparse_Get32(p + 4 * (size_t)t);
         }
         if (!visit(data, i + k, entries.data(), gtes)) {
            return DISKLIBERR_SUCCESS;
         }
      }
      i += n;
   }
   return DISKLIBERR_SUCCESS;
}


uint64
SparseExtent_Capacity(const SparseExtent *se)
{
   return Capacity(se);
}


/*
 * SparseExtent_TakeOver --
 *    dst becomes the file src has open: handle, end of file, flags,
 *    tables, headers and key move over, what dst had is released, and
 *    src is freed. dst keeps its identity (and its place in the link).
 */
void
SparseExtent_TakeOver(SparseExtent *dst, SparseExtent *src)
{
   // src must be a different extent from dst, since what dst holds is released before anything is
   // taken over.
   if (dst->handle != NULL) {
      AIOMgr_Close(dst->handle);
   }
   FreeMD(dst->md);
   DiskDataKey_Release(dst->key);
   free(dst->header);
   free(dst->legacy);
   free(dst->raw);
   dst->handle = src->handle;
   dst->endOfFile = src->endOfFile;
   dst->flags = src->flags;
   dst->unbuffered = src->unbuffered;
   dst->md = src->md;
   dst->header = src->header;
   dst->legacy = src->legacy;
   dst->raw = src->raw;
   dst->key = src->key;
   // Cleared so that FreeExtent below does not release what dst now owns; src's path and directory
   // strings were not taken and go with it.
   src->handle = NULL;
   src->md = NULL;
   src->header = NULL;
   src->legacy = NULL;
   src->raw = NULL;
   src->key = NULL;
   FreeExtent(src);
}


// Entries are matched to slots by position. The address also identifies the kind:
// SparseExtent_CheckStillHolds compares an extent's operations with it.
const DiskExtentOps diskExtentSparseOps = {
   "sparse",
   SparseOpen,
   SparseClose,
   SparseExtent_RouteRWv,
   SparseExtent_RWv,
   SparseValidateCreate,
   SparsePlanCreate,
   SparseCreate,
   SparseCreateString,
   SparseDescriptorString,
   SparseQuery,
   SparseGetInfo,
   SparseSetInfo,
   SparseGetFragmentation,
   SparseDefragment,
   SparseShrink,
   SparseShrinkableSectors,
   SparseCheck,
   SparseRepair,
   SparseFreeCheck,
   SparseGetLegacyInfo,
   SparseSetLegacyInfo,
   SparsePoll,
   SparseSetIOMode,
   SparseFlushPeriodic,
   SparseSpaceUsed,
};
