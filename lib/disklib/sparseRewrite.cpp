/* sparseRewrite.cpp --
 *    Defragment and shrink by rewriting: the grains are copied in guest
 *    order into a new extent beside the old one (or in the temporary
 *    directory when its file system is full), and the finished copy is
 *    synced and renamed over the old file, so the disk's name never
 *    stands for a missing or half-made file.
 */
#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "replaceFile.h"
#include "sparse.h"
#include "str.h"
#include "vm_assert.h"

namespace {

struct Wait {
   bool done;
   DiskLibError result;
};


void
Done(void *data, DiskLibError result)
{
   Wait *w = (Wait *)data;
   w->done = true;
   w->result = result;
}


/* One grain written into the copy through its own write path, which
 * allocates it at the end of the file (or records a zeroed entry). */
DiskLibError
WriteGrain(SparseExtent *copy, uint64 start, uint64 sectors, void *buf)
{
   IOVector iov;
   IOVectorEntry entry;
   Wait w = {false, DISKLIBERR_SUCCESS};
   DiskLibIOCompletion rec;

   IOVector_InitSingle(&iov, &entry, start, sectors, DISKLIB_SECTOR_SIZE, buf,
                       FALSE);
   DiskLibCompletion_Init(&rec, iov.numBytes, Done, &w, FALSE);
   DiskLibError err = SparseExtent_RWv(&copy->ext, SPARSE_NO_PARENT, &iov,
                                       &rec);
   if (err != DISKLIBERR_ASYNC && DISKLIB_FAILED(err)) {
      return err;
   }
   while (!w.done && AIOMgr_Poll(copy->handle, 0, 0)) {
   }
   return w.done ? w.result : (DiskLibError)DISKLIBERR_NOIO;
}


struct Entries {
   const SparseExtent *se;
   std::vector<uint32> gtes;    /* every entry in guest order */
};


Bool
CollectAll(void *data, uint32, const uint32 *e, uint32 count)
{
   Entries *x = (Entries *)data;
   x->gtes.insert(x->gtes.end(), e, e + count);
   return TRUE;
}


void
RemoveCopy(const std::string &copy, int line)
{
   if (File_UnlinkIfExists(copy.c_str()) != 0) {
      Log(SPARSEPFX "line %d\n", line);
      Log(SPARSEPFX "failed to unlink '%s'\n", copy.c_str());
   }
}


std::string
CopyName(const SparseExtent *se)
{
   const char *ext = DiskLib_GetOptions()->tmpShrinkDefragExtension;
   return std::string(se->path) + (ext != NULL ? ext : ".dfgshkgrw-tmp");
}


/*
 * Where the copy goes: beside the extent when its file system has room
 * for a copy of the whole file, else in the temporary directory.
 */
DiskLibError
PlaceCopy(SparseExtent *se, std::string *copy)
{
   uint64 size = 0;
   AIOMgrResult r = AIOMgr_GetSize(se->handle, &size);
   if (!AIOMGR_IS_SUCCESS(r)) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, r);
   }
   *copy = CopyName(se);
   int64 room = DiskLibFreeSpace(copy->c_str());
   if (room < 0 || (uint64)room >= size) {
      return DISKLIBERR_SUCCESS;
   }
   Log(SPARSEPFX "Not enough space for '%s'\n", copy->c_str());
   const char *dir = DiskLibTemporaryDirectory();
   if (dir == NULL || dir[0] == '\0') {
      return DISKLIBERR_NOSPACE;
   }
   char *base = NULL;
   File_GetPathName(copy->c_str(), NULL, &base);
   std::string d = dir;
   *copy = d + (d[d.size() - 1] == '/' ? "" : "/") + (base != NULL ? base : "");
   free(base);
   int64 there = DiskLibFreeSpace(copy->c_str());
   if (there >= 0 && (uint64)there < size) {
      Log(SPARSEPFX "Not enough space.  You need %" PRId64 " bytes free.\n",
          (int64)size);
      return DISKLIBERR_NOSPACE;
   }
   return DISKLIBERR_SUCCESS;
}


/* The header values a legacy copy is made with. */
DiskLibLegacyMagic
LegacyMagic(const LegacySparseHeader *h)
{
   DiskLibLegacyMagic m = {};
   m.isRoot = (h->flags & LEGACY_FLAG_ROOT) != 0;
   memcpy(m.driveType, h->driveType, sizeof m.driveType);
   m.virtualHWVersion = h->virtualHWVersion;
   m.toolsVersion = h->toolsVersion;
   m.generation = h->generation;
   m.totalCylinders = h->totalCylinders;
   m.totalHeads = h->totalHeads;
   m.totalSectors = h->totalSectors;
   m.parentGeneration = h->parentGeneration;
   m.parentFileName = h->parentFileName;
   m.diskNum = h->diskNum;
   m.numDisks = h->numDisks;
   m.totalCapacity = h->totalCapacity;
   m.singleCOWDiskSize = h->singleCOWDiskSize;
   return m;
}


DiskLibError
OpenExtent(const std::string &path, uint32 flags, const SparseExtent *like,
           uint64 capacity, SparseExtent **out)
{
   std::string quoted = "\"" + path + "\"";
   DiskExtent *e = NULL;
   DiskLibError err = diskExtentSparseOps.open(
      flags & ~(uint32)(DISKLIB_FLAG_READ_ONLY | DISKLIB_FLAG_INFO_ONLY), 0,
      quoted.c_str(), NULL, sizeof(DiskExtentPriv), like->firstSector,
      capacity, like->key, &e);
   *out = (SparseExtent *)e;
   return err;
}


/* Creates and opens the copy with the source's layout, descriptor area,
 * version and flags. */
DiskLibError
MakeCopy(SparseExtent *se, const std::string &copy, SparseExtent **out)
{
   uint64 capacity = SparseExtent_Capacity(se);
   DiskLibExtentCreateParam x = {};
   DiskLibLegacyMagic magic = {};
   x.backingFile = (char *)copy.c_str();
   x.perm = DISKEXT_ACCESS_RW;
   x.length = capacity;
   x.type = DISKEXT_SPARSE;
   if (se->legacy != NULL) {
      magic = LegacyMagic(se->legacy);
      x.grainSize = se->legacy->grainSize;
      x.legacyType = DISKLIB_SPARSE_LEGACY;
      x.legacyMagic = &magic;
   } else {
      x.grainSize = se->header->grainSize;
      x.embeddedDescSize = se->header->descriptorSize;
      x.legacyType = DISKLIB_SPARSE_NEW;
   }
   if (File_Exists(copy.c_str()) && File_Unlink(copy.c_str()) != 0) {
      Log(SPARSEPFX "failed to unlink '%s'\n", copy.c_str());
   }
   DiskLibError err = SparseExtent_CreateFile(&x);
   if (DISKLIB_SUCCEEDED(err)) {
      err = OpenExtent(copy, se->flags, se, capacity, out);
      if (DISKLIB_FAILED(err)) {
         RemoveCopy(copy, __LINE__);
      }
   }
   if (DISKLIB_FAILED(err) || se->header == NULL) {
      return err;
   }
   SparseExtent *c = *out;
   const SparseExtentHeader *h = se->header;
   if (h->descriptorSize != 0 && c->header->descriptorSize == h->descriptorSize) {
      std::vector<uint8> area(h->descriptorSize * DISKLIB_SECTOR_SIZE);
      AIOMgrResult r = Sparse_ReadAt(se->handle, area.data(), area.size(),
                                     h->descriptorOffset * DISKLIB_SECTOR_SIZE);
      if (AIOMGR_IS_SUCCESS(r)) {
         r = Sparse_WriteAt(c->handle, area.data(), area.size(),
                            c->header->descriptorOffset * DISKLIB_SECTOR_SIZE);
      }
      err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
   }
   /* The copy's own tables decide whether it has redundant ones. */
   c->header->version = h->version;
   c->header->flags = (h->flags & ~(uint32)SPARSE_FLAG_REDUNDANT_GT) |
                      (c->header->flags & SPARSE_FLAG_REDUNDANT_GT);
   if (DISKLIB_FAILED(err)) {
      diskExtentSparseOps.close(&c->ext);
      *out = NULL;
      RemoveCopy(copy, __LINE__);
   }
   return err;
}


/* Bytes of grains one read or write of the copy moves at most. */
const size_t kRunBytes = 1 << 20;


/*
 * Batch --
 *    Grains bound for the copy, in guest order, their data side by side
 *    in one buffer: they go to the end of the copy in one write, or run
 *    by run of guest-adjacent grains where the copy cannot take them so
 *    (an encrypted copy, a table not yet in its cache).
 */
class Batch {
public:
   Batch(SparseExtent *copy, DiskLibProgress *progress, uint64 grain,
         uint64 capacity)
      : copy_(copy), progress_(progress), g_(grain), capacity_(capacity),
        slots_(std::max<size_t>(1, kRunBytes / (size_t)(grain *
                                                        DISKLIB_SECTOR_SIZE))) {
      buf_ = Sparse_AlignedZeros(slots_ * GrainBytes());
      starts_.reserve(slots_);
   }
   ~Batch() { free(buf_); }

   size_t Free() const { return slots_ - starts_.size(); }
   /* Where the next grain's data goes. */
   uint8 *Next() { return buf_ + starts_.size() * GrainBytes(); }
   /* The grain at guest sector start, whose data is in Next(). */
   DiskLibError Add(uint64 start) {
      starts_.push_back(start);
      return Free() == 0 ? Flush() : (DiskLibError)DISKLIBERR_SUCCESS;
   }
   DiskLibError Flush();

private:
   size_t GrainBytes() const { return (size_t)(g_ * DISKLIB_SECTOR_SIZE); }
   uint64 Sectors(uint64 start) const {
      return capacity_ - start < g_ ? capacity_ - start : g_;
   }

   SparseExtent *copy_;
   DiskLibProgress *progress_;
   uint64 g_;
   uint64 capacity_;
   size_t slots_;
   uint8 *buf_;
   std::vector<uint64> starts_;
};


DiskLibError
Batch::Flush()
{
   size_t n = starts_.size();
   if (n == 0) {
      return DISKLIBERR_SUCCESS;
   }
   DiskLibError err = DISKLIBERR_SUCCESS;
   for (size_t i = 0; DISKLIB_SUCCEEDED(err) && i < n;) {
      Bool placed = FALSE;
      err = SparseExtent_AppendGrains(copy_, &starts_[i], (uint32)(n - i),
                                      buf_ + i * GrainBytes(), &placed);
      if (placed || DISKLIB_FAILED(err)) {
         break;
      }
      /* One run through the copy's own write path (which makes a
       * missing table), then the rest again. */
      size_t j = i + 1;
      while (j < n && starts_[j] == starts_[j - 1] + g_) {
         j++;
      }
      uint64 sectors = (starts_[j - 1] - starts_[i]) + Sectors(starts_[j - 1]);
      err = WriteGrain(copy_, starts_[i], sectors, buf_ + i * GrainBytes());
      i = j;
   }
   for (size_t i = 0; DISKLIB_SUCCEEDED(err) && i < n; i++) {
      if (!DiskLibProgress_Add(progress_, Sectors(starts_[i]) *
                                             DISKLIB_SECTOR_SIZE)) {
         err = DISKLIBERR_CANCELLED;
      }
   }
   starts_.clear();
   return err;
}


/* Copies every grain in guest order; shrink drops all-zero ones (or
 * records them as zeroed entries where the copy has those). Grains next
 * to each other in the file and in the guest are read together. */
DiskLibError
CopyGrains(SparseExtent *se, SparseExtent *copy, DiskLibProgress *progress,
           Bool shrink)
{
   Entries x = {se, {}};
   DiskLibError err = se->md != NULL ? SparseWriteBack_Flush(se, TRUE)
                                     : (DiskLibError)DISKLIBERR_SUCCESS;
   if (DISKLIB_SUCCEEDED(err)) {
      err = SparseExtent_WalkTables(se, CollectAll, &x);
   }
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   Bool legacy = se->legacy != NULL;
   uint64 g = legacy ? se->legacy->grainSize : se->header->grainSize;
   uint64 capacity = SparseExtent_Capacity(se);
   Bool zeroedEntries = copy->header != NULL &&
                        (copy->header->flags & SPARSE_FLAG_ZEROED_GTE) != 0;
   size_t grainBytes = (size_t)(g * DISKLIB_SECTOR_SIZE);
   uint8 *zeroGrain = NULL;
   size_t grains = x.gtes.size();
   if ((uint64)grains * g > capacity) {
      grains = (size_t)((capacity + g - 1) / g);
   }
   auto present = [&](size_t k) {
      return legacy ? x.gtes[k] != 0 : x.gtes[k] > 1;
   };
   auto sectorsOf = [&](size_t k) {
      uint64 start = k * g;
      return capacity - start < g ? capacity - start : g;
   };
   /* A zeroed entry in the copy: its own write path records it. */
   auto writeZeros = [&](size_t k) {
      void *zeros = (void *)DiskLib_ZeroArea();
      if (grainBytes > DISKLIB_ZERO_AREA_SIZE) {
         if (zeroGrain == NULL) {
            zeroGrain = Sparse_AlignedZeros(grainBytes);
         }
         zeros = zeroGrain;
      }
      DiskLibError e = WriteGrain(copy, k * g, sectorsOf(k), zeros);
      if (DISKLIB_SUCCEEDED(e) &&
          !DiskLibProgress_Add(progress, sectorsOf(k) * DISKLIB_SECTOR_SIZE)) {
         e = DISKLIBERR_CANCELLED;
      }
      return e;
   };

   DiskLibOptions *o = DiskLib_GetOptions();
   uint32 coalesced = o->maxNumGrainsCoalesced;
   Batch batch(copy, progress, g, capacity);
   std::vector<size_t> run;
   o->maxNumGrainsCoalesced = (uint32)std::max<uint64>(1, kRunBytes / grainBytes);
   for (size_t k = 0; k < grains && DISKLIB_SUCCEEDED(err);) {
      uint32 gte = x.gtes[k];
      Bool zeroed = !legacy && gte == 1;
      if (gte == 0 || (zeroed && shrink && !zeroedEntries)) {
         k++;
         continue;
      }
      if (zeroed) {
         /* No data: the entry alone, whatever the batch holds. */
         err = writeZeros(k);
         k++;
         continue;
      }
      /* The grains from k on that follow it in the file too; past absent
       * grains between them unless the data is keyed by guest sector. */
      run.assign(1, k);
      size_t j = k + 1;
      while (j < grains && run.size() < batch.Free()) {
         if (x.gtes[j] == 0 && se->key == NULL) {
            j++;
         } else if (present(j) && (uint64)x.gtes[j] == gte + run.size() * g) {
            run.push_back(j++);
         } else {
            break;
         }
      }
      size_t m = run.size();
      uint64 bytes = ((m - 1) * g + sectorsOf(run[m - 1])) * DISKLIB_SECTOR_SIZE;
      uint8 *at = batch.Next();
      struct iovec v = {at, (size_t)bytes};
      AIOMgrResult r = DiskEncryption_QueueRWv(se->key, se->handle, &v, 1,
                                               FALSE,
                                               (uint64)gte * DISKLIB_SECTOR_SIZE,
                                               bytes, NULL, NULL,
                                               se->firstSector + k * g);
      if (DISKLIB_FAILED(err = DiskLib_MakeError(DISKLIBERR_IOMGR, r))) {
         break;
      }
      if (bytes < m * grainBytes) {
         memset(at + bytes, 0, (size_t)(m * grainBytes - bytes));
      }
      /* The batch takes the grains in turn (the run fits in it); an
       * all-zero one a shrink drops moves the rest down over it. */
      size_t left = m;
      for (size_t i = 0; i < m && DISKLIB_SUCCEEDED(err); i++, left--) {
         uint8 *data = batch.Next();
         if (shrink && Sparse_AllZero(data, (size_t)(sectorsOf(run[i]) *
                                                     DISKLIB_SECTOR_SIZE))) {
            memmove(data, data + grainBytes, (left - 1) * grainBytes);
            if (zeroedEntries) {
               err = writeZeros(run[i]);
            }
            continue;
         }
         err = batch.Add(run[i] * g);
      }
      k = run[m - 1] + 1;
   }
   if (DISKLIB_SUCCEEDED(err)) {
      err = batch.Flush();
   }
   o->maxNumGrainsCoalesced = coalesced;
   free(zeroGrain);
   return err;
}


DiskLibError
Rewrite(SparseExtent *se, DiskLibProgress *progress, Bool shrink)
{
   std::string copy;
   SparseExtent *c = NULL;
   DiskLibError err = PlaceCopy(se, &copy);
   if (DISKLIB_SUCCEEDED(err)) {
      err = MakeCopy(se, copy, &c);
   }
   if (DISKLIB_FAILED(err)) {
      Log(SPARSEPFX "failed to create extent from extent.\n");
      return err;
   }
   DiskLibStopPoint("rewrite.copyMade");

   /* Only the finished copy counts: its tables need not reach the file
    * before its close. */
   SparseWriteBack_SetMode(c, 1);
   err = CopyGrains(se, c, progress, shrink);
   DiskLibStopPoint("rewrite.grainsCopied");

   DiskLibError closeErr = diskExtentSparseOps.close(&c->ext);
   if (DISKLIB_SUCCEEDED(err)) {
      err = closeErr;
   }
   if (DISKLIB_FAILED(err)) {
      RemoveCopy(copy, __LINE__);
      return err;
   }
   DiskLibStopPoint("rewrite.copyClosed");
   if (!File_CopyOwnerAndMode(se->path, copy.c_str())) {
      err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
      Log(SPARSEPFX "Failed to copy access information from '%s' to '%s'\n",
          se->path, copy.c_str());
      RemoveCopy(copy, __LINE__);
      return err;
   }
   /* The copy, synced, takes the extent's name in one rename. */
   err = DiskLibReplaceFile(se->path, copy.c_str());
   if (DISKLIB_FAILED(err)) {
      Warning(SPARSEPFX "Failed to rename from '%s' to '%s'\n", copy.c_str(),
              se->path);
      RemoveCopy(copy, __LINE__);
      return err;
   }
   DiskLibStopPoint("rewrite.replaced");
   SparseExtent *now = NULL;
   err = OpenExtent(se->path, se->flags, se, SparseExtent_Capacity(se), &now);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   if (now->firstSector != se->firstSector) {
      diskExtentSparseOps.close(&now->ext);
      return DISKLIBERR_INVALIDDISK;
   }
   SparseExtent_TakeOver(se, now);
   return DISKLIBERR_SUCCESS;
}

} // namespace


DiskLibError
SparseExtent_Rewrite(SparseExtent *se, DiskLibIOCompletion *rec,
                     DiskLibProgress *progress, Bool shrink)
{
   uint64 bytes = SparseExtent_Capacity(se) * DISKLIB_SECTOR_SIZE;
   DiskLibError err = se->md == NULL ? (DiskLibError)DISKLIBERR_RDONLY
                                     : Rewrite(se, progress, shrink);
   IOCompletion_Finish(rec, bytes, err);
   return DISKLIBERR_ASYNC;
}
