/* sparseShrink.cpp --
 *    The sparse kind's upkeep slots: how far its grains are out of guest
 *    order, the shrink entry with the header upgrade of redo logs, and
 *    the in-place shrink that moves grains from the end of the file into
 *    the holes all-zero grains leave.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "log.h"
#include "sparse.h"
#include "vm_assert.h"

namespace {

// The plain cast works only if the DiskExtent sits at the very start of its SparseExtent, so pass
// extents of the sparse kind alone.
SparseExtent *
Sparse(DiskExtent *e)
{
   return (SparseExtent *)e;
}


// In sectors. An extent without a legacy header must have the newer one, which is read here
// unchecked.
uint64
GrainSize(const SparseExtent *se)
{
   return se->legacy != NULL ? se->legacy->grainSize : se->header->grainSize;
}


/* TRUE for an entry that names a grain in the file. */
bool
Present(const SparseExtent *se, uint32 gte)
{
   // Legacy tables know only 0 as special. In the newer format 1 is a zeroed entry without data in
   // the file, so grains start at 2.
   return se->legacy != NULL ? gte != 0 : gte > 1;
}


/* Tables a delayed policy still holds go to the file before a walk
 * reads them from there. */
DiskLibError
FlushTables(SparseExtent *se)
{
   // Without md there are no delayed tables to write, so the walk can start at once.
   return se->md != NULL ? SparseWriteBack_Flush(se, TRUE)
                         : (DiskLibError)DISKLIBERR_SUCCESS;
}


// Running totals over one table walk. The fragmented count covers pairs of neighbouring present
// entries, so it stays below the allocated count whenever that is not zero.
struct FragmentCount {
   const SparseExtent *se;
   uint64 grain;
   uint32 tables;
   uint32 fragmented;
   uint32 allocated;
};


// Compares each present entry with the next one of the same table; an absent neighbour or the step
// into the next table counts as no break. With 128-sector grains, entries 1000, 1128, 2000 give
// three allocated and one fragmented, since 2000 is not 1128 + 128.
Bool
CountTable(void *data, uint32, const uint32 *e, uint32 count)
{
   FragmentCount *c = (FragmentCount *)data;
   c->tables++;
   for (uint32 i = 0; i < count; i++) {
      if (!Present(c->se, e[i])) {
         continue;
      }
      c->allocated++;
      if (i + 1 < count && Present(c->se, e[i + 1]) &&
          (uint64)e[i + 1] != e[i] + c->grain) {
         c->fragmented++;
      }
   }
   return TRUE;
}


/* One present grain: where its entry is and where its data lies. */
struct LookupEntry {
   uint32 table;
   uint32 index;
   uint32 sector;
};

// The same present grains in two orders: guest as the walk meets them, host by rising file sector.
// The caller sets gtes, the entries per table, which turns a table and index back into a guest
// address.
struct LookupInfo {
   const SparseExtent *se;
   uint32 gtes;
   std::vector<LookupEntry> guest;
   std::vector<LookupEntry> host;
};


Bool
CollectPresent(void *data, uint32 table, const uint32 *e, uint32 count)
{
   LookupInfo *l = (LookupInfo *)data;
   for (uint32 i = 0; i < count; i++) {
      if (Present(l->se, e[i])) {
         l->guest.push_back({table, i, e[i]});
      }
   }
   return TRUE;
}


// Flushes first because the walk reads tables from the file, then sorts a copy of the list by
// sector. On failure host stays unfilled and must not be used.
DiskLibError
LookupInfoInit(SparseExtent *se, LookupInfo *l)
{
   l->se = se;
   DiskLibError err = FlushTables(se);
   if (DISKLIB_SUCCEEDED(err)) {
      err = SparseExtent_WalkTables(se, CollectPresent, l);
   }
   if (DISKLIB_FAILED(err)) {
      Log(SPARSEPFX "LookupInfoInit: could not iterate GTEs\n");
      return err;
   }
   l->host = l->guest;
   std::sort(l->host.begin(), l->host.end(),
             [](const LookupEntry &a, const LookupEntry &b) {
                return a.sector < b.sector;
             });
   return DISKLIBERR_SUCCESS;
}


/* Sets entry (table, index) to value in the cache and hands the table
 * to the write-back. */
DiskLibError
SetEntry(SparseExtent *se, const LookupEntry &e, uint32 value)
{
   // The table has to be in the cache before its entry can be set there. The change may stay in
   // memory until a flush, so callers that depend on its being in the file flush themselves.
   DiskLibError err = SparseExtent_LoadTable(se, e.table);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   SparseGTCache_SetEntry(&se->md->gt, e.table, e.index, value);
   return SparseWriteBack_Change(se, e.table);
}


// Closes holes with two cursors over the grains in file order: one climbs from the front to find
// all-zero grains, the other comes down from the end to find data to put there. Read and Write
// share one grain buffer, so the grain to be moved must be the last one read before it is written.
class InPlace {
public:
   InPlace(SparseExtent *se, DiskLibProgress *progress)
      : se_(se), progress_(progress), g_(GrainSize(se)) {
      buf_ = Sparse_AlignedZeros((size_t)(g_ * DISKLIB_SECTOR_SIZE));
   }
   ~InPlace() { free(buf_); }

   DiskLibError Run();

private:
   uint64 Guest(const LookupEntry &e) const {
      // Widened before multiplying so large disks do not wrap at 32 bits. Table 2, index 5 with
      // 512 entries per table and 128-sector grains is (1024 + 5) * 128 = guest sector 131712.
      return ((uint64)e.table * l_.gtes + e.index) * g_;
   }
   /* Reads entry k's grain; *zero tells that it holds only zeros. */
   DiskLibError Read(size_t k, bool *zero);
   DiskLibError Write(size_t k, uint32 sector);
   DiskLibError Clear(size_t k);

   SparseExtent *se_;
   DiskLibProgress *progress_;
   uint64 g_;
   uint8 *buf_;
   LookupInfo l_;
   uint64 progressLeft_ = 0;
};


// The file offset comes from the entry, but the encryption layer is given the guest sector, which
// stays the same wherever the grain lies.
DiskLibError
InPlace::Read(size_t k, bool *zero)
{
   const LookupEntry &e = l_.host[k];
   struct iovec v = {buf_, (size_t)(g_ * DISKLIB_SECTOR_SIZE)};
   AIOMgrResult r = DiskEncryption_QueueRWv(se_->key, se_->handle, &v, 1,
                                            FALSE,
                                            (uint64)e.sector * DISKLIB_SECTOR_SIZE,
                                            v.iov_len, NULL, NULL,
                                            se_->firstSector + Guest(e));
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
   if (DISKLIB_FAILED(err)) {
      Log(SPARSEPFX "InPlaceShrink: Could not read grain %d in \"%s\": %s "
          "(%d).\n", (int)k, se_->path, DiskLib_ErrorText(err), (int)err);
      return err;
   }
   // Grains can be read more than once, so reporting stops when the remaining total is used up. A
   // null progress leaves nothing to report and is never passed on.
   if (progressLeft_ > 0) {
      uint64 bytes = std::min<uint64>(progressLeft_, v.iov_len);
      progressLeft_ -= bytes;
      DiskLibProgress_Add(progress_, bytes);
   }
   *zero = Sparse_AllZero(buf_, v.iov_len);
   return DISKLIBERR_SUCCESS;
}


// Writes the buffer to the given sector under entry k's own guest address, so a moved encrypted
// grain still decrypts there. The table entry is left alone; the caller changes it after the write
// succeeds.
DiskLibError
InPlace::Write(size_t k, uint32 sector)
{
   const LookupEntry &e = l_.host[k];
   struct iovec v = {buf_, (size_t)(g_ * DISKLIB_SECTOR_SIZE)};
   AIOMgrResult r = DiskEncryption_QueueRWv(se_->key, se_->handle, &v, 1, TRUE,
                                            (uint64)sector * DISKLIB_SECTOR_SIZE,
                                            v.iov_len, NULL, NULL,
                                            se_->firstSector + Guest(e));
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
   if (DISKLIB_FAILED(err)) {
      Log(SPARSEPFX "InPlaceShrink: Could not write grain %d in \"%s\": %s "
          "(%d).\n", (int)k, se_->path, DiskLib_ErrorText(err), (int)err);
   }
   return err;
}


DiskLibError
InPlace::Clear(size_t k)
{
   return SetEntry(se_, l_.host[k], 0);
}


DiskLibError
InPlace::Run()
{
   const SparseExtentHeader *h = se_->header;
   l_.gtes = h->numGTEsPerGT;
   DiskLibError err = LookupInfoInit(se_, &l_);
   if (DISKLIB_FAILED(err) || l_.host.empty()) {
      return err;
   }
   // The progress counters are in sectors, the budget in bytes; a total already reached gives 0
   // rather than wrapping.
   progressLeft_ = progress_ != NULL
                      ? (progress_->total > progress_->done
                            ? progress_->total - progress_->done : 0) *
                           DISKLIB_SECTOR_SIZE
                      : 0;
   size_t lo = 0, hi = l_.host.size() - 1;
   bool hole = false;
   bool moved = false;
   uint64 lastWritten = 0;
   bool zero = false;
   while (lo < hi) {
      if (!hole) {
         // Grains with data at the front stay where they are. The first all-zero one loses its
         // entry and becomes the hole; meeting hi first means there is nothing to fill.
         for (;;) {
            if (DISKLIB_FAILED(err = Read(lo, &zero))) {
               return err;
            }
            if (zero) {
               if (DISKLIB_FAILED(err = Clear(lo))) {
                  return err;
               }
               hole = true;
               break;
            }
            if (++lo >= hi) {
               break;
            }
         }
         if (!hole) {
            break;
         }
      }
      if (DISKLIB_FAILED(err = Read(hi, &zero))) {
         return err;
      }
      // All-zero grains at the end need no new place: their entries are cleared and hi moves down
      // until it finds data or reaches the hole.
      while (zero && hi > lo) {
         if (DISKLIB_FAILED(err = Clear(hi))) {
            return err;
         }
         if (--hi == lo) {
            break;
         }
         if (DISKLIB_FAILED(err = Read(hi, &zero))) {
            return err;
         }
      }
      if (hi == lo) {
         break;
      }
      /* The hole's cleared entry reaches the file before other data
       * lands in its place. */
      if (DISKLIB_FAILED(err = SparseWriteBack_Flush(se_, TRUE))) {
         return err;
      }
      uint32 place = l_.host[lo].sector;
      // The buffer still holds grain hi from the last read. Its entry changes only after this
      // write, so a failure leaves it naming the old, intact data.
      if (DISKLIB_FAILED(err = Write(hi, place))) {
         return err;
      }
      DiskLibStopPoint("shrink.grainMoved");
      if (DISKLIB_FAILED(err = SetEntry(se_, l_.host[hi], place))) {
         return err;
      }
      lastWritten = place;
      moved = true;
      lo++;
      hi--;
      hole = false;
   }

   uint64 cut;
   // The cursors met on one grain not yet settled, or on the hole itself, whose second clearing
   // changes nothing. A zero grain is cut off, a data grain kept: at sector 384 with 128-sector
   // grains the cut is 384 or 512.
   if (lo == hi) {
      bool last = false;
      if (DISKLIB_FAILED(err = Read(lo, &last))) {
         return err;
      }
      if (last) {
         if (DISKLIB_FAILED(err = Clear(lo))) {
            return err;
         }
         cut = l_.host[lo].sector;
      } else {
         cut = (uint64)l_.host[lo].sector + g_;
      }
   } else {
      ASSERT(moved);
      // The cursors crossed right after a move, so the last filled hole is the highest grain kept.
      // With grains at 128 (zero) and 256 (data), the data goes to 128 and the cut is 256.
      cut = lastWritten + g_;
   }
   // The new entries must be in the file before it is cut, or tables on disk could still name
   // sectors past its end.
   if (DISKLIB_FAILED(err = SparseWriteBack_Flush(se_, TRUE))) {
      return err;
   }
   if (cut < se_->endOfFile) {
      AIOMgrResult r = AIOMgr_SetSize(se_->handle, cut * DISKLIB_SECTOR_SIZE);
      err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
      if (DISKLIB_FAILED(err)) {
         Log(SPARSEPFX "InPlaceShrink: Could not truncate extent \"%s\": %s "
             "(%d).\n", se_->path, DiskLib_ErrorText(err), (int)err);
         return err;
      }
      se_->endOfFile = cut;
   }
   return DISKLIBERR_SUCCESS;
}


/* Redo logs record zero grains as zeroed entries; base disks never do
 * (an absent grain reads as zeros there already). */
void
UpgradeFormat(SparseExtent *se, Bool hasParent)
{
   SparseExtentHeader *h = se->header;
   // Legacy extents have no such header and nothing to upgrade.
   if (h == NULL) {
      return;
   }
   if (!hasParent) {
      if ((h->flags & SPARSE_FLAG_ZEROED_GTE) != 0) {
         h->flags &= ~(uint32)SPARSE_FLAG_ZEROED_GTE;
         Log(SPARSEPFX "Fixed the flags on older sparse disk.\n");
      }
   } else if ((h->flags & SPARSE_FLAG_ZEROED_GTE) == 0) {
      // Only the header in memory changes here; the rewrite copies version and flags into the new
      // extent and looks there to decide between recording and dropping a zero grain.
      h->version = 2;
      h->flags |= SPARSE_FLAG_ZEROED_GTE;
      Log(SPARSEPFX "Bumped sparse version to %d.\n", 2);
   }
}

} // namespace


DiskLibError
SparseGetFragmentation(DiskExtent *extent, uint32 *fragmented,
                       uint32 *allocated)
{
   SparseExtent *se = Sparse(extent);
   FragmentCount c = {se, GrainSize(se), 0, 0, 0};

   *fragmented = *allocated = 0;
   DiskLibError err = FlushTables(se);
   if (DISKLIB_SUCCEEDED(err)) {
      err = SparseExtent_WalkTables(se, CountTable, &c);
   }
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   // Widened before the multiplication by 100, which would wrap 32 bits from about 43 million
   // grains; an extent with no grains logs 0%.
   Log(SPARSEPFX "FRAGMENTATION=%d%% ngt=%d ngf=%d nga=%d\n",
       c.allocated == 0 ? 0 : (int)((uint64)c.fragmented * 100 / c.allocated),
       (int)c.tables, (int)c.fragmented, (int)c.allocated);
   *fragmented = c.fragmented;
   *allocated = c.allocated;
   return DISKLIBERR_SUCCESS;
}


// Passes FALSE for shrink, so all-zero grains are copied like others. The outcome arrives through
// rec.
DiskLibError
SparseDefragment(DiskExtent *extent, DiskLibIOCompletion *rec,
                 DiskLibProgress *progress)
{
   return SparseExtent_Rewrite(Sparse(extent), rec, progress, FALSE);
}


// A rejected request returns its error directly and leaves rec unfinished; once work has been
// tried, the result goes to rec and the return value is DISKLIBERR_ASYNC.
DiskLibError
SparseShrink(DiskExtent *extent, DiskLibIOCompletion *rec,
             DiskLibProgress *progress, Bool hasParent, uint32 mode)
{
   SparseExtent *se = Sparse(extent);

   if (mode > 2) {
      Warning("DISKLIB-SPARSE:Shrink: \"%s\": invalid mode parameter.",
              se->path);
      return DISKLIBERR_INVAL;
   }
   if (mode == SPARSE_SHRINK_IN_PLACE) {
      // In-place shrinking clears entries to 0, which in a child link would let the parent's data
      // show instead of zeros.
      if (hasParent) {
         Log(SPARSEPFX "Shrink: \"%s\": SHRINK_IN_PLACE not implemented for "
             "child links.\n", se->path);
         return DISKLIBERR_INVAL;
      }
      if (se->legacy != NULL) {
         Warning("DISKLIB-SPARSE:Shrink: \"%s\": in-place shrink not "
                 "supported for legacy disks", se->path);
         return DISKLIBERR_INVAL;
      }
      if (se->md == NULL) {
         return DISKLIBERR_RDONLY;
      }
      DiskLibError err;
      {
         // The inner scope frees the grain buffer before the completion runs.
         InPlace run(se, progress);
         err = run.Run();
      }
      IOCompletion_Finish(rec, SparseExtent_Capacity(se) *
                                       DISKLIB_SECTOR_SIZE, err);
      return DISKLIBERR_ASYNC;
   }
   // Must come before the rewrite, which takes the copy's format from this header.
   UpgradeFormat(se, hasParent);
   return SparseExtent_Rewrite(se, rec, progress, TRUE);
}
