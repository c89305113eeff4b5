/* sparseCheckLegacy.cpp --
 *    The checker of legacy sparse extents and its repair. Tables and
 *    grains were appended in the order they were needed, so the check
 *    sorts every referenced place by sector: overlaps, gaps and places
 *    outside the file show up as neighbours.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "log.h"
#include "sparseCheck.h"
#include "vm_assert.h"

namespace {

// Checks a legacy sparse extent by the sectors its directory and tables refer to, and mends what
// can be mended without guessing. LegacyCheck_Run tests the header, has Collect divide the
// references into valid and invalid ones, orders them by sector and lets Holes and Overlaps
// compare neighbours. The findings gather in one LegacyCheckPlan, reached through the result, as
// unambiguous errors, ambiguous errors and holes; that split decides whether the extent counts as
// repairable. LegacyCheck_Repair works from this plan without scanning again, so the extent must
// not change between the two calls.
const uint32 kTableSectors = SPARSE_LEGACY_HEADER_SECTORS;  /* 512 entries */

// Carried by reference through the steps of one run. It owns nothing: the plan is also linked into
// the result, and the extent and its decoded header belong to the caller.
struct State {
   SparseExtent *se;
   const LegacySparseHeader *h;
   DiskLibCheckResult *r;
   LegacyCheckPlan *p;
};


void
DumpHeader(SparseExtent *se)
{
   // The decoded header supplies the fields, while the raw bytes are needed just to show the magic
   // number as characters. Both must describe the same header.
   const LegacySparseHeader *h = se->legacy;
   const uint8 *m = se->raw;
   bool root = (h->flags & LEGACY_FLAG_ROOT) != 0;

   Log("****** Dumping legacy header of \"%s\" ******\n", se->path);
   Log("\tmagicNumber: %#x (%c%c%c%c)\n", h->magicNumber, m[0], m[1], m[2],
       m[3]);
   Log("\tversion: %u\n", h->version);
   Log("\tflags: %#x : %s%s%s%s%s\n", h->flags, root ? "ROOT " : "",
       (h->flags & LEGACY_FLAG_BIG) ? "BIG " : "",
       (h->flags & LEGACY_FLAG_VERSIONED) ? "VERSIONED " : "",
       (h->flags & LEGACY_FLAG_CHECKCAPABLE) ? "CHECKCAPABLE " : "",
       (h->flags & LEGACY_FLAG_INCONSISTENT) ? "INCONSISTENT" : "");
   Log("\tnumSectors: %u\n", h->numSectors);
   Log("\tgrainSize: %u\n", h->grainSize);
   Log("\trootOffset: %u\n", h->rootOffset);
   Log("\tnumRootEntries: %u\n", h->numRootEntries);
   Log("\tfreeSector (useless): %u\n", h->freeSector);
   // The geometry and the parent's name occupy the same bytes on disk, so the root flag decides
   // which reading makes sense. Printing the other one would show a file name as numbers or the
   // reverse.
   if (root) {
      Log("\t  cylinders: %u\n", h->cylinders);
      Log("\t  heads: %u\n", h->heads);
      Log("\t  sectors: %u\n", h->sectors);
   } else {
      Log("\t  parentFileName: %s\n", h->parentFileName);
      Log("\t  parentGeneration: %u\n", h->parentGeneration);
   }
   Log("\tgeneration: %u\n", h->generation);
   Log("\tname: %s\n", h->name);
   Log("\tdescription: %s\n", h->description);
   Log("\tsavedGeneration: %u\n", h->savedGeneration);
   Log("\tdriveType: %s\n", h->driveType);
   Log("\tdiskNum: %u\n", h->diskNum);
   Log("\tnumDisks: %u\n", h->numDisks);
   Log("\ttotalCylinders: %u\n", h->totalCylinders);
   Log("\ttotalHeads: %u\n", h->totalHeads);
   Log("\ttotalSectors: %u\n", h->totalSectors);
   Log("\ttotalCapacity: %u\n", h->totalCapacity);
   Log("\tsequenceNumber: %u\n", h->sequenceNumber);
   Log("\tsingleCOWDiskSize: %u\n", h->singleCOWDiskSize);
   Log("\tvirtualHWVersion: %u\n", h->virtualHWVersion);
   Log("\ttoolsVersion: %u\n", h->toolsVersion);
   Log("****** end of legacy header dump ******\n");
}


/* The header tests; FALSE when one counts as an error. */
bool
HeaderSound(const State &s)
{
   // Some tests count an error and some merely log, which is what the "-ok" in several messages
   // says. All tests run even after a failure, so the log lists every complaint about the header
   // at once.
   const LegacySparseHeader *h = s.h;
   bool root = (h->flags & LEGACY_FLAG_ROOT) != 0;
   int errors = 0;

   if (s.p->fileSectors > SPARSE_MAX_CAPACITY) {
      Log(LEGCHKPFX "File of %Lu sectors is too large\n",
          (unsigned long long)s.p->fileSectors);
      errors++;
   }
   if (h->version < 1 || h->version > 3) {
      Log(LEGCHKPFX "Invalid header version %d\n", (int)h->version);
      errors++;
   }
   // Flags, heads and sectors out of range are logged without counting, so on their own they do
   // not stop the check.
   if (h->flags > 31) {
      Log(LEGCHKPFX "Invalid flags %d found during virtual disk header "
          "analysis.\n", (int)h->flags);
   }
   if (root && h->heads > 255) {
      Log(LEGCHKPFX "Number of heads too large: %d\n", (int)h->heads);
   }
   if (root && h->sectors > 63) {
      Log(LEGCHKPFX "Number of sectors too large: %d\n", (int)h->sectors);
   }
   // Meaningful for a root extent only, since otherwise these three fields are the first bytes of
   // the parent's file name; hence the root test before the product is used.
   uint64 product = (uint64)h->cylinders * h->heads * h->sectors;
   if (root && h->numSectors != product) {
      Log(LEGCHKPFX "Capacity/Geometry mismatch %d vs. %d (%d/%d/%d)\n",
          (int)h->numSectors, (int)product, (int)h->cylinders, (int)h->heads,
          (int)h->sectors);
      errors++;
   }
   // Zero has to be caught before the division below. The expected directory size is the capacity
   // divided by the sectors one table covers, rounded up: 1000000 sectors with grains of 128 and
   // 512 entries per table give a span of 65536 and 16 root entries.
   if (root && h->grainSize == 0) {
      Log(LEGCHKPFX "Cannot handle grainSize: %d\n", (int)h->grainSize);
      errors++;
   } else if (root) {
      uint64 span = (uint64)h->grainSize * SPARSE_LEGACY_GTES;
      if (h->numRootEntries != (h->numSectors + span - 1) / span) {
         Log(LEGCHKPFX "Invalid number of root entries: %d\n",
             (int)h->numRootEntries);
         errors++;
      }
   }
   // The upper limit holds for both kinds of extent. Zero is tested here just for non-root ones,
   // because the branch above has already reported it for a root.
   if (h->grainSize > SPARSE_LEGACY_MAX_GRAIN ||
       (!root && h->grainSize == 0)) {
      Log(LEGCHKPFX "Cannot handle grainSize: %d\n", (int)h->grainSize);
      errors++;
   }
   if (h->rootOffset != 4) {
      Log(LEGCHKPFX "Non-default offset to the grain directory: %d -ok\n",
          (int)h->rootOffset);
   }
   // Not an error, because the check takes the end of the data from the real file size and does
   // not rely on this field.
   if (h->freeSector != s.p->fileSectors) {
      Log(LEGCHKPFX "Invalid offset of next sector to allocate: %d (should "
          "be %d) -ok\n", (int)h->freeSector, (int)s.p->fileSectors);
   }
   if (h->freeSector == 0 && (strcasecmp(h->name, "nothing") != 0 ||
                              strcasecmp(h->description, "nothing") != 0)) {
      Log(LEGCHKPFX "Invalid freeSector, non-default node file name and\n"
          "node description in header -ok\n");
   }
   return errors == 0;
}


// Both indices are stored in 16 bits. A table reference passes LEGACY_BACKMAP_TABLE as gt, a value
// that a real entry index, below 512, cannot reach.
LegacyBackMapEntry
Entry(uint32 sector, uint32 gd, uint32 gt, bool invalid)
{
   LegacyBackMapEntry e = {};
   e.sector = sector;
   e.gdIndex = (uint16)gd;
   e.gtIndex = (uint16)gt;
   e.invalid = invalid;
   return e;
}


bool
IsTable(const LegacyBackMapEntry &e)
{
   return e.gtIndex == LEGACY_BACKMAP_TABLE;
}


// The extent of a place in sectors: a table has a fixed length, a grain the length given in the
// header. Holes and Overlaps depend on it to find where a place ends.
uint64
Length(const State &s, const LegacyBackMapEntry &e)
{
   return IsTable(e) ? kTableSectors : s.h->grainSize;
}


/* Reads the directory and every valid table into the back-maps. */
bool
Collect(State &s)
{
   // Stops with false when the directory or a valid table cannot be read, since a partial list
   // would make unread places look like holes. The header must have passed HeaderSound first, as
   // its sizes and offsets are used here directly.
   const LegacySparseHeader *h = s.h;
   LegacyCheckPlan *p = s.p;
   uint64 n = h->numRootEntries;
   // Sized in whole sectors by LegacySparse_GDSectors, so it covers all n entries of four bytes.
   // With no root entries it is empty, which takes the failure path before any read.
   std::vector<uint8> raw(p->gdSectors * (size_t)DISKLIB_SECTOR_SIZE);

   if (raw.empty() || !AIOMGR_IS_SUCCESS(Sparse_ReadAt(
                         s.se->handle, raw.data(), raw.size(),
                         (uint64)h->rootOffset * DISKLIB_SECTOR_SIZE))) {
      Warning(LEGCHKPFX "Unable to read the grain directory.\n");
      return false;
   }
   p->gd.resize(n);
   for (uint64 i = 0; i < n; i++) {
      p->gd[i] = Sparse_Get32(&raw[i * 4]);
   }

   // The first sector a table may use, just after the directory. A directory of one sector at
   // offset 4 gives 5.
   uint64 tablesFrom = (uint64)h->rootOffset + p->gdSectors;
   uint32 badTables = 0, badGDEs = 0;
   std::vector<uint8> gt(kTableSectors * DISKLIB_SECTOR_SIZE);
   for (uint32 i = 0; i < n; i++) {
      uint32 at = p->gd[i];
      // Zero marks a table that was not allocated, so there is nothing to read or check.
      if (at == 0) {
         continue;
      }
      // The sum is made in 64 bits, so an entry near the 32-bit limit cannot wrap round and pass
      // as inside the file.
      if (at < tablesFrom || (uint64)at + kTableSectors > p->fileSectors) {
         if (at < tablesFrom) {
            Log(LEGCHKPFX " The root offset [%u] points to an invalid block "
                "of sectors\n", i);
         } else {
            Log(LEGCHKPFX " The root offset [%u] points to a block of sectors "
                "beyond EOF\n", i);
         }
         Log(LEGCHKPFX "The GDE [%u] is invalid (%u)\n", i, at);
         p->unambiguous++;
         badGDEs++;
         p->invalid.push_back(Entry(at, i, LEGACY_BACKMAP_TABLE, true));
         // The table behind a bad directory entry is not read. Invalid grain references therefore
         // come from tables whose own directory entry is valid, and the repair relies on that.
         continue;
      }
      p->valid.push_back(Entry(at, i, LEGACY_BACKMAP_TABLE, false));
      if (!AIOMGR_IS_SUCCESS(Sparse_ReadAt(s.se->handle, gt.data(), gt.size(),
                                           (uint64)at * DISKLIB_SECTOR_SIZE))) {
         Warning(LEGCHKPFX "Unable to read a GT.\n");
         return false;
      }
      uint32 errors = 0;
      for (uint32 j = 0; j < SPARSE_LEGACY_GTES; j++) {
         uint32 v = Sparse_Get32(&gt[j * 4]);
         if (v == 0) {
            continue;
         }
         // A grain has to lie behind the table that names it, because the table was appended
         // first. With a table at sector 5 taking 4 sectors, the lowest valid grain is at 9;
         // entries of 1 to 8 are invalid.
         bool before = (uint64)v < (uint64)at + kTableSectors;
         if (before || (uint64)v + h->grainSize > p->fileSectors) {
            if (before) {
               Log(LEGCHKPFX " The leaf offset [%u] points to an invalid block "
                   "of sectors\n", j);
            } else {
               Log(LEGCHKPFX " The leaf offset [%u] points to a block of "
                   "sectors beyond EOF\n", j);
            }
            Log(LEGCHKPFX "The GTE [%u] in GT [%u] is invalid (%u)\n", j, i, v);
            errors++;
            p->invalid.push_back(Entry(v, i, j, true));
         } else {
            p->valid.push_back(Entry(v, i, j, false));
         }
      }
      if (errors != 0) {
         Log(LEGCHKPFX "Found %d unambiguous errors in GT [%u]\n", (int)errors,
             i);
         // Counted per entry and not per table, so three bad entries in one table add three. The
         // per-table count serves the log alone.
         p->unambiguous += errors;
         badTables++;
      }
   }
   if (badTables != 0) {
      Log(LEGCHKPFX "Found unambiguous errors in %d leafBlocks\n",
          (int)badTables);
   }
   if (badGDEs != 0) {
      Log(LEGCHKPFX "Found %d unambiguous errors in grain directory\n",
          (int)badGDEs);
   }
   return true;
}


// Expects the valid list sorted by sector. It looks for space between neighbours that nothing
// refers to, and for unused space behind the last grain.
void
Holes(State &s)
{
   LegacyCheckPlan *p = s.p;
   const std::vector<LegacyBackMapEntry> &m = p->valid;

   for (size_t k = 1; k < m.size(); k++) {
      const LegacyBackMapEntry &a = m[k - 1];
      const LegacyBackMapEntry &b = m[k];
      if (a.flagged || b.flagged) {
         continue;
      }
      // The distance from the end of one place to the start of the next. A table at 5 ends at 9,
      // so a neighbour at 9 gives 0 and one at 12 gives a hole of 3 sectors.
      int64 diff = (int64)b.sector - (int64)(a.sector + Length(s, a));
      if (diff == 0) {
         continue;
      }
      // Two entries naming the same grain leave no gap, so this is logged without counting a hole.
      // Overlaps looks at the same pair afterwards and counts both entries as ambiguous.
      if (!IsTable(a) && !IsTable(b) && a.sector == b.sector) {
         Log(LEGCHKPFX "Block [%u][%u] and [%u][%u] point to same offset "
             "(%u)\n", a.gdIndex, a.gtIndex, b.gdIndex, b.gtIndex, a.sector);
         continue;
      }
      p->holes++;
      if (IsTable(a)) {
         Log(LEGCHKPFX "There is a hole of %d sectors after GT [%u]\n",
             (int)diff, a.gdIndex);
      } else {
         Log(LEGCHKPFX "There is a hole of %d sectors after grain [%u][%u]\n",
             (int)diff, a.gdIndex, a.gtIndex);
      }
   }
   // Space behind the last grain can be removed by shortening the file, without moving any data.
   // It is therefore kept apart from the inner holes and counted as an unambiguous error. When a
   // table comes last, no trailing hole is recorded.
   if (!m.empty() && !IsTable(m.back())) {
      uint64 end = (uint64)m.back().sector + s.h->grainSize;
      if (end < p->fileSectors) {
         p->trailingHole = p->fileSectors - end;
         Log(LEGCHKPFX "Repairable hole of %d sectors after the last block.\n",
             (int)p->trailingHole);
         p->unambiguous++;
      }
   }
   if (p->holes != 0) {
      Log(LEGCHKPFX "Found %d hole%s\n", (int)p->holes,
          p->holes > 1 ? "s" : "");
   }
}


// Expects the same sorted list as Holes. Each overlap is ambiguous, because nothing in the extent
// tells which of the two references owns the shared sectors. A table that takes part has its entry
// zeroed in the plan's copy of the directory; the file is not touched.
void
Overlaps(State &s)
{
   LegacyCheckPlan *p = s.p;
   std::vector<LegacyBackMapEntry> &m = p->valid;

   for (size_t k = 1; k < m.size(); k++) {
      LegacyBackMapEntry &a = m[k - 1];
      LegacyBackMapEntry &b = m[k];
      if (b.flagged || (uint64)b.sector >= (uint64)a.sector + Length(s, a)) {
         continue;
      }
      if (!IsTable(a) && IsTable(b)) {
         Log(LEGCHKPFX "The GTE [%u] of block [%u] and the GDE [%u] overlap "
             "(%u and %u)\n", a.gtIndex, a.gdIndex, b.gdIndex, a.sector,
             b.sector);
         p->gd[b.gdIndex] = 0;
      } else if (!IsTable(a)) {
         Log(LEGCHKPFX "The GTE [%u] of block [%u] and GTE [%u] of block [%u] "
             "overlap (%u and %u)\n", a.gtIndex, a.gdIndex, b.gtIndex,
             b.gdIndex, a.sector, b.sector);
      } else if (!IsTable(b)) {
         Log(LEGCHKPFX "The GDE [%u] and the GTE [%u] of block [%u] overlap "
             "(%u and %u)\n", a.gdIndex, b.gtIndex, b.gdIndex, a.sector,
             b.sector);
         p->gd[a.gdIndex] = 0;
      } else {
         Log(LEGCHKPFX "The GDEs [%u] and [%u] overlap with the same GT (%u "
             "and %u)\n", a.gdIndex, b.gdIndex, a.sector, b.sector);
         p->gd[a.gdIndex] = 0;
         p->gd[b.gdIndex] = 0;
      }
      // Counts places and not pairs. If three neighbours overlap in a chain, the first pair adds 2
      // and the second adds 1, since its first member is already flagged, which makes 3.
      p->ambiguous += a.flagged ? 1 : 2;
      a.flagged = 1;
      b.flagged = 1;
   }
}


// Compares sectors alone. Places at the same sector count as equal, and the stable sort then
// leaves them in the order in which Collect found them.
bool
BySector(const LegacyBackMapEntry &a, const LegacyBackMapEntry &b)
{
   return a.sector < b.sector;
}

}  // namespace


// Success as a return value means that the check ran, not that the extent is sound. Findings are
// reported through *result, which is NULL when there are none.
DiskLibError
LegacyCheck_Run(SparseExtent *se, DiskLibCheckResult **result)
{
   *result = NULL;
   uint64 size = 0;
   AIOMgrResult ar = AIOMgr_GetSize(se->handle, &size);
   if (!AIOMGR_IS_SUCCESS(ar)) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
   }

   State s = {se, se->legacy, SparseCheck_NewResult(TRUE),
              new LegacyCheckPlan()};
   // The plan hangs on the result because LegacyCheck_Repair and LegacyCheck_Free reach it from
   // there.
   s.r->legacyPlan = s.p;
   // Rounds down, so a partial sector at the end of the file does not count as space for a table
   // or grain.
   s.p->fileSectors = size / DISKLIB_SECTOR_SIZE;
   s.p->gdSectors = (uint32)LegacySparse_GDSectors(s.h->numRootEntries);
   s.p->gtSectors = kTableSectors;
   CheckSummary *sum = &s.r->summary;

   // The remaining steps take sizes and offsets from the header, so a corrupt one ends the check
   // here. Marking the plan headerCorrupt makes LegacyCheck_Repair refuse it.
   if (!HeaderSound(s)) {
      Log(LEGCHKPFX "Corrupt legacy header\n");
      DumpHeader(se);
      sum->errorsFound = sum->unrepairable = sum->notExplained = 1;
      s.p->headerCorrupt = 1;
      s.r->headerUnusable = TRUE;
      *result = s.r;
      return DISKLIBERR_SUCCESS;
   }
   if (!Collect(s)) {
      SparseCheck_Free(s.r);
      return DISKLIBERR_SUCCESS;
   }
   // Holes and Overlaps look just at direct neighbours, and Holes takes the last element as the
   // end of the data. Both need this order to give meaningful results.
   std::stable_sort(s.p->valid.begin(), s.p->valid.end(), BySector);
   std::stable_sort(s.p->invalid.begin(), s.p->invalid.end(), BySector);
   Holes(s);
   Overlaps(s);
   // Has to come before the tests below: with the count reset, holes neither make a result on
   // their own nor block the repair of other errors.
   if (s.p->holes != 0 && DiskLib_GetOptions()->legacyCheckerTolerateHoles) {
      Warning(LEGCHKPFX " Ignoring holes in extent. --Ok\n");
      s.p->holes = 0;
   }
   if (s.p->unambiguous == 0 && s.p->ambiguous == 0 &&
       s.p->trailingHole == 0 && s.p->holes == 0) {
      SparseCheck_Free(s.r);
      return DISKLIBERR_SUCCESS;
   }
   sum->errorsFound = 1;
   bool give = false;
   // A trailing hole is among the unambiguous errors, so it also makes the extent unrepairable
   // when there are inner holes. Inner holes alone do not set this.
   if (s.p->unambiguous != 0 && s.p->holes != 0) {
      Log(LEGCHKPFX "Unrepairable disk due to unambiguous errors with holes\n");
      give = true;
   }
   if (s.p->ambiguous != 0) {
      Log(LEGCHKPFX "Unrepairable disk due to ambiguous errors\n");
      give = true;
   }
   if (give) {
      sum->unrepairable = 1;
      SparseCheck_DumpExtent(se);
   }
   sum->sectorsAffected += (uint64)s.h->grainSize * s.p->unambiguous +
                           s.p->trailingHole;
   s.r->errors = 1;
   *result = s.r;
   return DISKLIBERR_SUCCESS;
}


// Writes the mended tables first, then the directory, and shortens the file last. It refuses a
// plan for which the check gave up, so no table that took part in an overlap gets here. The first
// failed read or write ends the repair and leaves the earlier steps in place.
DiskLibError
LegacyCheck_Repair(SparseExtent *se, DiskLibCheckResult *r)
{
   LegacyCheckPlan *p = r->legacyPlan;
   if (p == NULL || p->headerCorrupt || r->summary.unrepairable) {
      return DISKLIBERR_INVAL;
   }
   // Holes together with unambiguous errors were ruled unrepairable, so when this is logged there
   // are no invalid entries and no trailing hole. The rest of the function then changes nothing.
   if (p->holes != 0) {
      Log(LEGCHKPFX "Unable to fix internal holes.  Please run defragment.\n");
   }

   std::vector<uint8> gt(kTableSectors * DISKLIB_SECTOR_SIZE);
   uint32 clearedGDEs = 0;
   std::vector<LegacyBackMapEntry> &m = p->invalid;
   for (size_t k = 0; k < m.size(); k++) {
      if (m[k].fixed) {
         continue;
      }
      if (IsTable(m[k])) {
         // Changed in memory for now; the directory is written once after the loop, however many
         // entries were cleared.
         p->gd[m[k].gdIndex] = 0;
         m[k].fixed = 1;
         Log(LEGCHKPFX "Clearing GDE [%u]\n", m[k].gdIndex);
         clearedGDEs++;
         continue;
      }
      uint16 table = m[k].gdIndex;
      // This cannot be zero. The table had a valid directory entry when its grains were collected,
      // and the entries cleared above belong to other indices.
      uint64 at = (uint64)p->gd[table] * DISKLIB_SECTOR_SIZE;
      AIOMgrResult ar = Sparse_ReadAt(se->handle, gt.data(), gt.size(), at);
      if (!AIOMGR_IS_SUCCESS(ar)) {
         Log(LEGCHKPFX "Unable to read a GT.\n");
         return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
      }
      // Collects the remaining bad entries of this table, which the sort by sector may have
      // scattered through the list. The table is thus read and written once, and the outer loop
      // skips those marked as fixed.
      for (size_t q = k; q < m.size(); q++) {
         if (!m[q].fixed && !IsTable(m[q]) && m[q].gdIndex == table) {
            Log(LEGCHKPFX "Clearing GTE [%u] in GT [%u]\n", m[q].gtIndex,
                table);
            Sparse_Put32(&gt[m[q].gtIndex * 4u], 0);
            m[q].fixed = 1;
         }
      }
      ar = Sparse_WriteAt(se->handle, gt.data(), gt.size(), at);
      if (!AIOMGR_IS_SUCCESS(ar)) {
         Log(LEGCHKPFX "Unable to write GT after repairing it.\n");
         return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
      }
   }
   if (clearedGDEs != 0) {
      Log(LEGCHKPFX "Repaired %d unambiguous errors in the grain directory.\n",
          (int)clearedGDEs);
      std::vector<uint8> raw(p->gdSectors * (size_t)DISKLIB_SECTOR_SIZE);
      uint64 at = (uint64)se->legacy->rootOffset * DISKLIB_SECTOR_SIZE;
      // The sectors are read again so that bytes behind the last entry keep their contents when
      // whole sectors are written back.
      AIOMgrResult ar = Sparse_ReadAt(se->handle, raw.data(), raw.size(), at);
      if (AIOMGR_IS_SUCCESS(ar)) {
         for (size_t i = 0; i < p->gd.size(); i++) {
            Sparse_Put32(&raw[i * 4], p->gd[i]);
         }
         ar = Sparse_WriteAt(se->handle, raw.data(), raw.size(), at);
      }
      if (!AIOMGR_IS_SUCCESS(ar)) {
         Log(LEGCHKPFX "Unable to write grain directory after repairing it.\n");
         return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
      }
   }
   if (p->trailingHole != 0) {
      // Cuts the file at the end of the last grain. Of 1000 sectors with a trailing hole of 40,
      // 960 remain.
      uint64 sectors = p->fileSectors - p->trailingHole;
      AIOMgrResult ar = AIOMgr_SetSize(se->handle,
                                       sectors * DISKLIB_SECTOR_SIZE);
      if (!AIOMGR_IS_SUCCESS(ar)) {
         return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
      }
      // Brings the cached end and the next free sector in line with the shorter file, or later
      // allocations would start from the old end.
      se->endOfFile = sectors;
      se->legacy->freeSector = (uint32)sectors;
   }
   return DISKLIBERR_SUCCESS;
}


void
LegacyCheck_Free(DiskLibCheckResult *r)
{
   delete r->legacyPlan;
}
