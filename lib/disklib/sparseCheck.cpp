/* sparseCheck.cpp --
 *    The checker of current-format sparse extents and its repair: the
 *    header, the directories at their pregenerated places, every pair of
 *    primary and redundant table entries, grains claimed twice, grains
 *    nobody claims and bytes after the last whole grain.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log.h"
#include "sparseCheck.h"
#include "vm_assert.h"

#define SPUTILPFX "DISKLIB-SPUTIL: "

namespace {

enum { CLS_G, CLS_Z, CLS_E, CLS_D, CLS_X };

enum {
   GG = 0, GZ = 1, GE = 2, GD = 3, GX = 4, GG2 = 5,
   ZG = 6, ZZ = 7, ZE = 8, ZD = 9, ZX = 10,
   EG = 12, EZ = 13, EE = 14, ED = 15, EX = 16, EE2 = 17,
   DG = 18, DZ = 19, DE = 20, DD = 21, DX = 22, DD2 = 23,
   XG = 24, XZ = 25, XE = 26, XD = 27, XX = 28, XX2 = 29,
};

/* Bytes of tables of one copy the repair reads at a time. */
const size_t kTableRun = 1 << 20;
/* Bytes of grains the repair moves at a time: a buffer the core's cache
 * holds, which the heap gives again without new pages to fault in. */
const size_t kMoveRun = 256 << 10;
/* Bytes of tables of one copy the checker reads at a time, swept right
 * after its read: a run and the cached file bytes it was copied from
 * fill about the core's own cache, so the sweep still finds it there. */
const size_t kCheckRun = 256 << 10;

const char *const kCodeNames[30] = {
   "GG", "GZ", "GE", "GD", "GX", "GG2", "ZG", "ZZ", "ZE", "ZD",
   "ZX", "INVALID", "EG", "EZ", "EE", "ED", "EX", "EE2", "DG", "DZ",
   "DE", "DD", "DX", "DD2", "XG", "XZ", "XE", "XD", "XX", "XX2",
};

struct Claim {
   uint32 table;
   uint32 entry;
   uint32 gte;
   uint32 rgte;
   int code;
   int priority;
};

int
ClaimPriority(int code)
{
   switch (code) {
   case DD: return 0;
   case ZD: case DZ: return 1;
   case DX: case XD: return 2;
   case ED: case DE: return 3;
   default: return 4;                 /* DD2 */
   }
}

}  // namespace


namespace {

/* The state of one check. */
struct Checker {
   SparseExtent *se;
   const SparseExtentHeader *h;
   DiskLibCheckResult *r;
   SparseCheckPlan *p;
   SparseLayout l;
   uint64 eof;                        /* sectors, excess set aside */
   uint64 grains;                     /* whole grains after overHead */
   /* The grain size (a power of two once the header passed) as a shift
    * and mask: the tables' loop divides by it per entry. */
   uint32 grainShift;
   uint64 grainMask;
   uint64 goodEnd;                    /* a G grain starts below it */
   bool redundant;
   bool dumped;
   std::vector<uint8> marks;          /* 1 claimed, 2 claimed twice */
   std::map<uint64, uint8> marksBeyond;
   std::map<uint64, std::vector<Claim>> contested;
};


const char *
Name(const Checker &c)
{
   return c.se->path;
}


void
Errors(Checker &c, bool explained)
{
   c.r->summary.errorsFound = 1;
   if (!explained) {
      c.r->summary.notExplained = 1;
   }
}


void
Unrepairable(Checker &c)
{
   c.r->summary.errorsFound = 1;
   c.r->summary.unrepairable = 1;
   if (!c.dumped) {
      c.dumped = true;
      SparseCheck_DumpExtent(c.se);
   }
}


void
AllFour(Checker &c)
{
   c.r->summary.errorsFound = 1;
   c.r->summary.unrepairable = 1;
   c.r->summary.notExplained = 1;
   c.r->summary.headerUnusable = 1;
   c.r->headerUnusable = TRUE;
}


uint8 *
Mark(Checker &c, uint64 index)
{
   if (index < c.marks.size()) {
      return &c.marks[index];
   }
   return &c.marksBeyond[index];
}


uint8
MarkOf(const Checker &c, uint64 index)
{
   if (index < c.marks.size()) {
      return c.marks[index];
   }
   auto it = c.marksBeyond.find(index);
   return it == c.marksBeyond.end() ? 0 : it->second;
}


uint64
GrainIndex(const Checker &c, uint32 v)
{
   return (v - c.h->overHead) >> c.grainShift;
}


int
Classify(const Checker &c, uint32 v)
{
   if (v <= 1) {
      return CLS_Z;
   }
   if ((v & c.grainMask) != 0 || v < c.h->overHead) {
      return CLS_X;
   }
   if (MarkOf(c, GrainIndex(c, v)) > 1) {
      return CLS_D;
   }
   if (v >= c.goodEnd) {
      return CLS_E;
   }
   return CLS_G;
}


int
Code(const Checker &c, uint32 gte, uint32 rgte)
{
   int g = Classify(c, gte);
   int rc = Classify(c, rgte);
   if (gte != rgte && g == rc && g != CLS_Z) {
      return g * 6 + 5;
   }
   return rc + 6 * g;
}


void
MarkGrain(Checker &c, uint32 v)
{
   uint64 index = GrainIndex(c, v);
   uint8 *m = Mark(c, index);
   if (*m != 0) {
      Log(SPARSECHKPFX "[%s] Grain #%d @%d is pointed to by multiple GTEs\n",
          Name(c), (int)index, (int)v);
      *m = 2;
   } else {
      *m = 1;
   }
}


void
Resolve(Checker &c, uint32 t, uint32 e, uint32 value)
{
   Log(SPARSECHKPFX "[%s] Resolving [%d][%d] = %d\n", Name(c), (int)t, (int)e,
       (int)value);
   c.p->resolutions.push_front({t, e, value});
}


void
AddClaim(Checker &c, uint32 v, const Claim &claim)
{
   std::vector<Claim> &list = c.contested[GrainIndex(c, v)];
   auto at = list.begin();
   while (at != list.end() && at->priority < claim.priority) {
      ++at;
   }
   list.insert(at, claim);
}


/* The plan of a pair by its code. */
void
Plan(Checker &c, uint32 t, uint32 e, uint32 gte, uint32 rgte, int code)
{
   switch (code) {
   case GG: case ZZ:
      break;
   case GZ: case GE: case GD: case GX: case ZE: case ZX:
      Resolve(c, t, e, gte);
      break;
   case ZG: case EG: case EZ: case DG: case XG: case XZ:
      Resolve(c, t, e, rgte);
      break;
   case EE:
      Resolve(c, t, e, 0);
      break;
   case ZD: case ED: case XD:
      AddClaim(c, rgte, {t, e, gte, rgte, code, ClaimPriority(code)});
      break;
   case DZ: case DE: case DD: case DX:
      AddClaim(c, gte, {t, e, gte, rgte, code, ClaimPriority(code)});
      break;
   case DD2:
      AddClaim(c, gte, {t, e, gte, rgte, code, ClaimPriority(code)});
      AddClaim(c, rgte, {t, e, gte, rgte, code, ClaimPriority(code)});
      break;
   case EX: case EE2: case XE: case XX: case XX2:
      c.p->toClear++;
      break;
   default:                           /* GG2: two different good grains */
      Log(SPARSECHKPFX "[%s] No way to choose between [%d][%d] %d/%d\n",
          Name(c), (int)t, (int)e, (int)gte, (int)rgte);
      Unrepairable(c);
      break;
   }
}


/* Out of line: the tables' loop calls it for the few entries its own
 * fast path does not settle. */
__attribute__((noinline)) void
ClassifyAndPlan(Checker &c, uint32 t, uint32 e, uint32 gte, uint32 rgte)
{
   if (gte <= 1 && rgte <= 1) {
      return;                         /* ZZ, most entries of most disks */
   }
   if (gte == rgte && c.redundant && (gte & c.grainMask) == 0 &&
       gte >= c.h->overHead && gte < c.goodEnd) {
      /* GG on a grain seen for the first time, as the rest of most
       * disks: the general path would mark it and plan nothing. */
      uint8 *m = Mark(c, GrainIndex(c, gte));
      if (*m == 0) {
         *m = 1;
         return;
      }
   }
   int code = Code(c, gte, rgte);
   int gcls = code / 6;
   int rcls = code % 6 == 5 ? gcls : code % 6;

   if (gcls == CLS_G || gcls == CLS_E) {
      MarkGrain(c, gte);
   }
   if (c.redundant && (rcls == CLS_G || rcls == CLS_E) && code != GG &&
       code != EE) {
      MarkGrain(c, rgte);
   }
   code = Code(c, gte, rgte);
   if (!c.redundant) {
      if (rgte > 1) {
         Log(SPARSECHKPFX "[%s] Non-zero RGTE[%d][%d]=%d\n", Name(c), (int)t,
             (int)e, (int)rgte);
         c.p->clearRedundant = 1;
         Errors(c, false);
      }
      code = (code / 6) * 7;
   }
   if (code != GG && code != ZZ) {
      bool explained = c.h->uncleanShutdown != 0 &&
                       (code == GZ || code == ZG || code == ZE ||
                        code == EZ || code == EE);
      Log(SPARSECHKPFX "[%s] GT Error (%s): [%d][%d] %d/%d\n", Name(c),
          kCodeNames[code], (int)t, (int)e, (int)gte, (int)rgte);
      Errors(c, explained);
   }
   Plan(c, t, e, gte, rgte, code);
}


/* The code with the claim's D side made X (or G), planned again. */
void
Replan(Checker &c, const Claim &claim, int to)
{
   int g = claim.code / 6;
   int rc = claim.code % 6;
   if (g == CLS_D) {
      g = to;
   }
   if (rc == CLS_D) {
      rc = to;
   }
   int code = rc + 6 * g;
   Plan(c, claim.table, claim.entry, claim.gte, claim.rgte, code);
}


void
ResolveClaims(Checker &c)
{
   for (auto &grain : c.contested) {
      std::vector<Claim> &list = grain.second;
      size_t group = 1;
      while (group < list.size() && list[group].priority == list[0].priority) {
         group++;
      }
      for (size_t i = group; i < list.size(); i++) {
         if (list[i].code == DD2) {
            Log(SPARSECHKPFX "[%s] Losing DD2 claim [%d][%d]\n", Name(c),
                (int)list[i].table, (int)list[i].entry);
            Unrepairable(c);
         } else {
            Replan(c, list[i], CLS_X);
         }
      }
      if (group > 1 || list[0].code == DD2) {
         Log(SPARSECHKPFX "[%s] Grain #%d keeps %d claims\n", Name(c),
             (int)grain.first, (int)group);
         Unrepairable(c);
         continue;
      }
      /* The grain's first claimant keeps it: it was classified G and
       * holds no claim, so the one claim left loses as well. */
      Replan(c, list[0], CLS_X);
   }
}


AIOMgrResult
ReadTables(Checker &c, uint64 first, uint32 from, uint32 n, uint8 *buf)
{
   return Sparse_ReadAt(c.se->handle, buf, (size_t)n * c.l.gtSectors * 512,
                        (first + c.l.gdSectors + (uint64)from * c.l.gtSectors) *
                           DISKLIB_SECTOR_SIZE);
}


bool
Tests(Checker &c, uint64 fileBytes)
{
   const SparseExtentHeader *h = c.h;
   const char *name = Name(c);
   uint64 grain = h->grainSize;

   if (Sparse_IsPowerOfTwo(grain) && grain >= 8 && grain <= SPARSE_MAX_GRAIN) {
      uint64 excess = fileBytes % (grain * DISKLIB_SECTOR_SIZE);
      if (excess != 0) {
         Log(SPARSECHKPFX "[%s] %Ld excess bytes at end of file\n", name,
             (long long)excess);
         c.p->excessBytes = excess;
         c.r->summary.errorsFound = 1;
      }
   }
   c.eof = (fileBytes - c.p->excessBytes) / DISKLIB_SECTOR_SIZE;

   static const uint8 kNewline[4] = {0x0A, 0x20, 0x0D, 0x0A};
   if ((h->flags & SPARSE_FLAG_NEWLINE_CHECK) &&
       memcmp(h->newlineCheck, kNewline, 4) != 0) {
      Log(SPARSECHKPFX "[%s] The file appears to have been copied in text "
          "mode, with newline conversion.\n", name);
      c.p->textMode = 1;
      c.r->summary.errorsFound = 1;
      c.r->summary.unrepairable = 1;
      c.r->summary.headerUnusable = 1;
      c.r->headerUnusable = TRUE;
      return false;
   }
   if (h->flags & ~(uint32)7) {
      Log(SPARSECHKPFX "[%s] Unknown flags: %08x -ok\n", name, h->flags);
   }
   if (h->capacity > SPARSE_MAX_CAPACITY) {
      Log(SPARSECHKPFX "[%s] Invalid capacity: %Ld\n", name,
          (long long)h->capacity);
      AllFour(c);
   }
   if (grain < 8 || !Sparse_IsPowerOfTwo(grain)) {
      Log(SPARSECHKPFX "[%s] Invalid grainsize: %Ld\n", name, (long long)grain);
      c.p->badGrain = 1;
      AllFour(c);
   }
   bool descOk = (h->descriptorOffset == 0 && h->descriptorSize == 0) ||
                 (h->descriptorOffset != 0 && h->descriptorSize != 0 &&
                  h->descriptorOffset < c.eof &&
                  h->descriptorSize <= c.eof - h->descriptorOffset);
   if (!descOk) {
      Log(SPARSECHKPFX "[%s] Invalid descriptor offset (%Ld) or size (%Ld)\n",
          name, (long long)h->descriptorOffset, (long long)h->descriptorSize);
      c.p->badDescriptor = 1;
      c.r->summary.errorsFound = 1;
      c.r->summary.unrepairable = 1;
      c.r->summary.notExplained = 1;
   }
   if (!Sparse_IsPowerOfTwo(h->numGTEsPerGT)) {
      Log(SPARSECHKPFX "[%s] Invalid numGTEsPerGT %d\n", name,
          (int)h->numGTEsPerGT);
      c.p->badGTEs = 1;
      AllFour(c);
   }
   bool layoutOk = !c.r->headerUnusable &&
                   SparseLayout_Compute(h->capacity, grain, h->numGTEsPerGT,
                                        h->descriptorSize, &c.l);
   uint64 block = layoutOk ? c.l.tableBlock : 0;
   struct { uint64 at; uint8 *bad; const char *fmt; } dirs[] = {
      {h->rgdOffset, &c.p->badRGD, SPARSECHKPFX "[%s] Invalid rgdOffset %Ld\n"},
      {h->gdOffset, &c.p->badGD, SPARSECHKPFX "[%s] Invalid gdOffset %Ld\n"},
   };
   for (const auto &d : dirs) {
      if (d.at < 1 || d.at >= c.eof || block > c.eof - d.at) {
         Log(d.fmt, name, (long long)d.at);
         *d.bad = 1;
         AllFour(c);
      }
   }
   /* Beyond what the tests above name, the open needs numbers it can use
    * (limits of a header from outside, entries that fit 32 bits). */
   const char *why = NULL;
   SparseLayout unused;
   SparseExtentHeader tested = *h;
   if (c.p->badDescriptor) {
      tested.descriptorOffset = 0;
      tested.descriptorSize = 0;
   }
   if (!c.r->headerUnusable &&
       (c.eof > SPARSE_MAX_CAPACITY ||
        !SparseHeader_Validate(&tested, c.eof, &unused, &why))) {
      Log(SPARSECHKPFX "[%s] Unusable header: %s\n", name,
          why != NULL ? why : "file of 2^32 sectors or more");
      AllFour(c);
   }
   return !c.r->headerUnusable;
}


/* Whether the directory at sector at names each table at its
 * pregenerated place, as on nearly every disk: one pass the compiler
 * vectorises, where the entry by entry loop with its lines does not. */
bool
Pregenerated(const Checker &c, const uint8 *dir, uint64 at)
{
   uint64 first = at + c.l.gdSectors;
   uint64 count = c.l.numGDEs;
   if (count == 0 || first + (count - 1) * c.l.gtSectors > 0xFFFFFFFFull) {
      return false;
   }
   uint32 want = (uint32)first;
   uint32 step = (uint32)c.l.gtSectors;
   uint32 differ = 0;
   for (uint64 i = 0; i < count; i++, want += step) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      uint32 v;
      memcpy(&v, dir + i * 4, 4);
#else
      uint32 v = Sparse_Get32(dir + i * 4);
#endif
      differ |= v ^ want;
   }
   return differ == 0;
}


/* The entries of both directories against their pregenerated places. */
void
CheckDirectories(Checker &c, const uint8 *gd, const uint8 *rgd)
{
   const SparseExtentHeader *h = c.h;
   if (Pregenerated(c, gd, h->gdOffset) && Pregenerated(c, rgd, h->rgdOffset)) {
      return;
   }
   for (uint64 i = 0; i < c.l.numGDEs; i++) {
      uint32 g = Sparse_Get32(&gd[i * 4]);
      uint32 rg = Sparse_Get32(&rgd[i * 4]);
      uint64 eg = h->gdOffset + c.l.gdSectors + i * c.l.gtSectors;
      uint64 erg = h->rgdOffset + c.l.gdSectors + i * c.l.gtSectors;
      if (g == eg && rg == erg) {
         continue;
      }
      Log(SPARSECHKPFX "[%s] Invalid GD or RGD [%d]: %d,%d vs. %d,%d\n",
          Name(c), (int)i, (int)g, (int)rg, (int)eg, (int)erg);
      c.p->rewriteDirectories = 1;
      Errors(c, false);
      /* A table somewhere else in the file may be the real map: a
       * rewrite would lose it. */
      for (uint32 v : {g, rg}) {
         if ((v != eg && v != erg) && v != 0 && v < c.eof &&
             c.l.gtSectors <= c.eof - v) {
            Log(SPARSECHKPFX "[%s] GDE [%d] points at a table elsewhere "
                "(%d)\n", Name(c), (int)i, (int)v);
            Unrepairable(c);
         }
      }
   }
}


/* Reads both directories on their own and checks them. */
bool
Directories(Checker &c, DiskLibError *err)
{
   const SparseExtentHeader *h = c.h;
   size_t bytes = c.l.gdSectors * DISKLIB_SECTOR_SIZE;
   std::vector<uint8> gd(bytes), rgd(bytes);
   AIOMgrResult ar = Sparse_ReadAt(c.se->handle, gd.data(), bytes,
                                   h->gdOffset * DISKLIB_SECTOR_SIZE);
   if (!AIOMGR_IS_SUCCESS(ar)) {
      Log(SPARSECHKPFX "[%s] Couldn't read GD\n", Name(c));
      *err = DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
      return false;
   }
   ar = Sparse_ReadAt(c.se->handle, rgd.data(), bytes,
                      h->rgdOffset * DISKLIB_SECTOR_SIZE);
   if (!AIOMGR_IS_SUCCESS(ar)) {
      Log(SPARSECHKPFX "[%s] Couldn't read RGD\n", Name(c));
      *err = DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
      return false;
   }
   CheckDirectories(c, gd.data(), rgd.data());
   return true;
}


/* Entries the tables' loop takes at once when their grains follow each
 * other. */
const uint32 kBlock = 8;
static_assert(kBlock == sizeof(uint64), "one word of marks per block");


/*
 * FreshRunOfGrains --
 *    Whether the kBlock entries at g and rg are equal in both copies and
 *    name grains that follow each other, whole, below goodEnd and not
 *    seen yet; if so they are marked. Anything else is left to the
 *    entries one by one.
 */
inline bool
FreshRunOfGrains(const uint8 *g, const uint8 *rg, uint64 grain,
                 uint64 grainMask, uint64 overHead, uint64 span,
                 uint32 grainShift, uint8 *marks)
{
   if (memcmp(g, rg, kBlock * 4) != 0) {
      return false;
   }
   uint64 first = Sparse_Get32(g);
   uint64 off = first - overHead;
   /* The last grain's offset below span: every one is a G grain (span
    * and so the offsets stay below 2^32, the header passed). */
   if (first <= 1 || first < overHead || (first & grainMask) != 0 ||
       off + (kBlock - 1) * grain >= span) {
      return false;
   }
   uint32 differ = 0;
   for (uint32 i = 1; i < kBlock; i++) {
      differ |= Sparse_Get32(g + i * 4) ^ (uint32)(first + i * grain);
   }
   uint64 seen;
   uint8 *m = marks + (off >> grainShift);
   memcpy(&seen, m, sizeof seen);
   if (differ != 0 || seen != 0) {
      return false;
   }
   memset(m, 1, kBlock);
   return true;
}


/*
 * FreshTableOfGrains --
 *    FreshRunOfGrains for all n entries of a table (a multiple of
 *    kBlock), as most tables of a disk written in turn are: one pass
 *    over both copies, one over the marks, then all of them set.
 */
inline bool
FreshTableOfGrains(const uint8 *g, const uint8 *rg, uint32 n, uint64 grain,
                   uint64 grainMask, uint64 overHead, uint64 span,
                   uint32 grainShift, uint8 *marks)
{
   uint64 first = Sparse_Get32(g);
   uint64 off = first - overHead;
   if (n == 0 || first <= 1 || first < overHead || (first & grainMask) != 0 ||
       off + (uint64)(n - 1) * grain >= span) {
      return false;
   }
   /* Both copies and the grains' order in one pass. Words read as they
    * are where that is the file's order: the loop then runs a vector of
    * entries a step. */
   uint32 differ = 0;
   uint32 want = (uint32)first;
   for (uint32 e = 0; e < n; e++, want += (uint32)grain) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      uint32 v, rv;
      memcpy(&v, g + (size_t)e * 4, 4);
      memcpy(&rv, rg + (size_t)e * 4, 4);
#else
      uint32 v = Sparse_Get32(g + (size_t)e * 4);
      uint32 rv = Sparse_Get32(rg + (size_t)e * 4);
#endif
      differ |= (v ^ want) | (v ^ rv);
   }
   uint8 *m = marks + (off >> grainShift);
   if (differ != 0 || !Sparse_AllZero(m, n)) {
      return false;
   }
   memset(m, 1, n);
   return true;
}


/*
 * ScanTable --
 *    Classifies and plans the entries of table t, its primary copy g and
 *    redundant copy rg. The largest entry of either copy.
 *    Out of line with the layout in locals: the marks' stores may alias
 *    anything the checker holds, and inlined into the checker's loop the
 *    layout was read from memory at every entry.
 */
__attribute__((noinline)) uint32
ScanTable(Checker &c, uint32 t, const uint8 *g, const uint8 *rg, uint32 n)
{
   uint32 most = 0;

   if (!c.redundant) {
      for (uint32 e = 0; e < n; e++) {
         uint32 gte = Sparse_Get32(g + (size_t)e * 4);
         uint32 rgte = Sparse_Get32(rg + (size_t)e * 4);
         most = std::max(most, std::max(gte, rgte));
         ClassifyAndPlan(c, t, e, gte, rgte);
      }
      return most;
   }
   const uint64 grainMask = c.grainMask, overHead = c.h->overHead;
   /* A G grain's offset past overHead, below it: its index is below
    * c.grains, so within the marks. */
   const uint64 span = c.goodEnd > overHead ? c.goodEnd - overHead : 0;
   const uint32 grainShift = c.grainShift;
   const uint64 grain = c.h->grainSize;
   uint8 *const marks = c.marks.data();

   if (n % kBlock == 0 && FreshTableOfGrains(g, rg, n, grain, grainMask,
                                             overHead, span, grainShift,
                                             marks)) {
      return Sparse_Get32(g + (size_t)(n - 1) * 4);
   }
   for (uint32 e = 0; e < n; e++) {
      if (e % kBlock == 0 && n - e >= kBlock &&
          FreshRunOfGrains(g + (size_t)e * 4, rg + (size_t)e * 4, grain,
                           grainMask, overHead, span, grainShift, marks)) {
         /* Grains written in turn lie in turn: a block of them is as
          * its entries one by one would have it. */
         e += kBlock - 1;
         most = std::max(most, Sparse_Get32(g + (size_t)e * 4));
         continue;
      }
      uint32 gte = Sparse_Get32(g + (size_t)e * 4);
      uint32 rgte = Sparse_Get32(rg + (size_t)e * 4);
      most = std::max(most, std::max(gte, rgte));
      if (gte == rgte) {
         if (gte <= 1) {
            continue;                 /* ZZ, most entries of most disks */
         }
         /* GG on a grain seen for the first time, as the rest of most
          * disks: the general path would mark it and plan nothing. */
         uint64 off = (uint64)gte - overHead;
         if ((gte & grainMask) == 0 && off < span &&
             marks[off >> grainShift] == 0) {
            marks[off >> grainShift] = 1;
            continue;
         }
      } else if (gte <= 1 && rgte <= 1) {
         continue;
      }
      ClassifyAndPlan(c, t, e, gte, rgte);
   }
   return most;
}


/* Marks the tables of one copy's run (k of gtBytes at buf) that hold a
 * byte other than zero. Swept from the end, right after the read: the
 * bytes read last are those still in the core's nearest caches, and a
 * run about the size of its own cache is not evicted ahead of the
 * sweep. */
void
MarkUsedTables(const uint8 *buf, size_t gtBytes, uint32 k, uint8 *used)
{
   size_t n = (size_t)k * gtBytes;
   for (;;) {
      n -= Sparse_ZeroSuffix(buf, n);
      if (n == 0) {
         return;
      }
      size_t t = (n - 1) / gtBytes;
      used[t] = 1;
      n = t * gtBytes;
   }
}


/* Reads k tables from table from of one copy and marks those in use;
 * false with *err (and the log's lines) when they could not be read. */
bool
ReadCopy(Checker &c, bool redundant, uint32 from, uint32 k, uint8 *buf,
         uint8 *used, DiskLibError *err)
{
   AIOMgrResult ar =
      ReadTables(c, redundant ? c.h->rgdOffset : c.h->gdOffset, from, k, buf);
   if (!AIOMGR_IS_SUCCESS(ar)) {
      Log(SPARSECHKPFX "[%s] Couldn't read %s\n", Name(c),
          redundant ? "RGT" : "GT");
      Log(SPARSECHKPFX "[%s] Unable to generate bitmaps and classify\n",
          Name(c));
      *err = DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
      return false;
   }
   MarkUsedTables(buf, c.l.gtSectors * DISKLIB_SECTOR_SIZE, k, used);
   return true;
}


/* Reads a copy's directory and the k tables right after it in one
 * read: false, with nothing logged, when that read failed. */
bool
ReadWithDirectory(Checker &c, bool redundant, uint32 k, uint8 *buf,
                  uint8 *used)
{
   size_t bytes = (c.l.gdSectors + (size_t)k * c.l.gtSectors) *
                  DISKLIB_SECTOR_SIZE;
   uint64 at = redundant ? c.h->rgdOffset : c.h->gdOffset;
   if (!AIOMGR_IS_SUCCESS(Sparse_ReadAt(c.se->handle, buf, bytes,
                                        at * DISKLIB_SECTOR_SIZE))) {
      return false;
   }
   MarkUsedTables(buf + c.l.gdSectors * DISKLIB_SECTOR_SIZE,
                  c.l.gtSectors * DISKLIB_SECTOR_SIZE, k, used);
   return true;
}


/*
 * DirectoriesAndTables --
 *    Checks both directories, then every pair of tables, each copy read
 *    in runs. A directory lies right before its copy's first tables: the
 *    first run of each copy is read with it. When either of those reads
 *    fails the directories and tables are read apart, for the lines that
 *    name what could not be read.
 */
bool
DirectoriesAndTables(Checker &c, DiskLibError *err)
{
   uint32 count = (uint32)c.l.numGDEs;
   uint32 n = c.h->numGTEsPerGT;
   size_t gtBytes = c.l.gtSectors * DISKLIB_SECTOR_SIZE;
   size_t gdBytes = c.l.gdSectors * DISKLIB_SECTOR_SIZE;
   /* About 256 KiB of each copy per read: the tables of a large disk are
    * many MiB, and a read costs as much as sweeping 100 KiB. */
   const uint32 batch = (uint32)std::max<size_t>(1, kCheckRun / gtBytes);
   /* Each copy's directory, then its run. Left unset: every byte used is
    * read first. */
   size_t copyBytes = gdBytes + batch * gtBytes;
   std::unique_ptr<uint8[]> both(new uint8[2 * copyBytes]);
   uint8 *gd = both.get(), *g = gd + gdBytes;
   uint8 *rgd = gd + copyBytes, *rg = rgd + gdBytes;
   /* Tables of nothing but absent grains, most of a large disk's, are
    * passed over. */
   std::vector<uint8> used(batch);
   c.p->tableMax.assign(count, 0);

   /* The primary tables of a run in which none is used, for the tables
    * used in the redundant copy alone. */
   std::vector<uint8> zeros;
   auto scan = [&](uint32 from, uint32 k, bool primaryUsed, const uint8 *r) {
      for (uint32 t = 0; t < k; t++) {
         if (!used[t]) {
            continue;
         }
         if (!primaryUsed && zeros.empty()) {
            zeros.assign(gtBytes, 0);
         }
         c.p->tableMax[from + t] =
            ScanTable(c, from + t, primaryUsed ? g + t * gtBytes : zeros.data(),
                      r + t * gtBytes, n);
      }
   };
   auto anyUsed = [&](uint32 k) {
      return std::find(used.begin(), used.begin() + k, 1) != used.begin() + k;
   };

   uint32 from = 0;
   uint32 k = count < batch ? count : batch;
   std::fill(used.begin(), used.end(), 0);
   if (count > 0 && ReadWithDirectory(c, false, k, gd, used.data()) &&
       ReadWithDirectory(c, true, k, rgd, used.data())) {
      bool primaryUsed = anyUsed(k);
      CheckDirectories(c, gd, rgd);
      scan(0, k, primaryUsed, rg);
      from = k;
   } else if (!Directories(c, err)) {
      return false;
   }

   for (; from < count; from += batch) {
      k = count - from < batch ? count - from : batch;
      std::fill(used.begin(), used.end(), 0);
      if (!ReadCopy(c, false, from, k, g, used.data(), err)) {
         return false;
      }
      /* A primary run of absent grains only is not needed again: the
       * redundant run goes into the same bytes, still in the cache. */
      bool primaryUsed = anyUsed(k);
      uint8 *r = primaryUsed ? rg : g;
      if (!ReadCopy(c, true, from, k, r, used.data(), err)) {
         return false;
      }
      scan(from, k, primaryUsed, r);
   }
   return true;
}


void
Orphans(Checker &c)
{
   const uint8 *marks = c.marks.data();
   for (uint64 i = 0; i < c.grains; i++) {
      /* Claimed grains are skipped a word at a time. */
      const void *zero = memchr(marks + i, 0, c.grains - i);
      if (zero == NULL) {
         break;
      }
      i = (uint64)((const uint8 *)zero - marks);
      Log(SPARSECHKPFX "[%s] Grain #%d @%Ld is orphaned.\n", Name(c), (int)i,
          (long long)(c.h->overHead + i * c.h->grainSize));
      c.p->orphans.push_back((uint32)i);
      Errors(c, c.h->uncleanShutdown != 0);
   }
}


bool
PlanIsEmpty(const DiskLibCheckResult *r)
{
   const SparseCheckPlan *p = r->plan;
   return !r->summary.errorsFound && !r->summary.unrepairable &&
          !r->summary.notExplained && !r->summary.headerUnusable &&
          p->excessBytes == 0 && !p->rewriteDirectories &&
          !p->clearRedundant && p->resolutions.empty() &&
          p->orphans.empty() && p->toClear == 0;
}


/* An aligned buffer left unset, for reads that fill every byte used: a
 * cleared MiB costs the repair as much as reading it. */
uint8 *
AlignedUnset(size_t bytes)
{
   void *p = NULL;
   if (posix_memalign(&p, 4096, bytes) != 0) {
      PANIC_MEM_FAILURE();
   }
   return (uint8 *)p;
}


/* Sets entries of table t (entry, value pairs) in one copy: one read and
 * one write. */
DiskLibError
SetEntriesIn(SparseExtent *se, const SparseLayout &l, uint32 t, bool redundant,
             const std::vector<std::pair<uint32, uint32>> &values)
{
   const SparseExtentHeader *h = se->header;
   size_t gtBytes = l.gtSectors * DISKLIB_SECTOR_SIZE;
   const char *what = redundant ? "RGT" : "GT";
   uint64 at = ((redundant ? h->rgdOffset : h->gdOffset) + l.gdSectors +
                (uint64)t * l.gtSectors) * DISKLIB_SECTOR_SIZE;
   std::unique_ptr<uint8, void (*)(void *)> buf(AlignedUnset(gtBytes), free);
   AIOMgrResult ar = Sparse_ReadAt(se->handle, buf.get(), gtBytes, at);
   if (!AIOMGR_IS_SUCCESS(ar)) {
      Log(SPUTILPFX "[%s] Unable to read in %s.\n", se->path, what);
      return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
   }
   for (const auto &v : values) {
      Sparse_Put32(buf.get() + (size_t)v.first * 4, v.second);
   }
   ar = Sparse_WriteAt(se->handle, buf.get(), gtBytes, at);
   if (!AIOMGR_IS_SUCCESS(ar)) {
      Log(SPUTILPFX "[%s] Unable to write out %s.\n", se->path, what);
      return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
   }
   return DISKLIBERR_SUCCESS;
}


bool
HasRedundant(const SparseExtent *se)
{
   return (se->header->flags & SPARSE_FLAG_REDUNDANT_GT) != 0;
}


/* Sets entries of table t in both copies (the redundant one when kept),
 * to values one copy held already. */
DiskLibError
SetEntries(SparseExtent *se, const SparseLayout &l, uint32 t,
           const std::vector<std::pair<uint32, uint32>> &values)
{
   DiskLibError err = SetEntriesIn(se, l, t, false, values);
   if (DISKLIB_SUCCEEDED(err) && HasRedundant(se)) {
      err = SetEntriesIn(se, l, t, true, values);
   }
   return err;
}


/*
 * PointEntries --
 *    Points entries of table t at grains copied to new places. The two
 *    copies never name two different grains for one entry, which a check
 *    could not choose between: the redundant entries are cleared first,
 *    then the primary set, then the redundant. A stop between leaves one
 *    copy naming a grain and the other nothing.
 */
DiskLibError
PointEntries(SparseExtent *se, const SparseLayout &l, uint32 t,
             const std::vector<std::pair<uint32, uint32>> &values)
{
   if (!HasRedundant(se)) {
      return SetEntriesIn(se, l, t, false, values);
   }
   std::vector<std::pair<uint32, uint32>> cleared = values;
   for (auto &v : cleared) {
      v.second = 0;
   }
   DiskLibError err = SetEntriesIn(se, l, t, true, cleared);
   if (DISKLIB_SUCCEEDED(err)) {
      DiskLibStopPoint("repair.redundantCleared");
      err = SetEntriesIn(se, l, t, false, values);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      DiskLibStopPoint("repair.primaryPointed");
      err = SetEntriesIn(se, l, t, true, values);
   }
   return err;
}


DiskLibError
SetEntry(SparseExtent *se, const SparseLayout &l, uint32 t, uint32 e,
         uint32 value)
{
   return SetEntries(se, l, t, {{e, value}});
}


DiskLibError
Truncate(SparseExtent *se, uint64 bytes)
{
   AIOMgrResult ar = AIOMgr_SetSize(se->handle, bytes);
   if (!AIOMGR_IS_SUCCESS(ar)) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
   }
   se->endOfFile = bytes / DISKLIB_SECTOR_SIZE;
   return DISKLIBERR_SUCCESS;
}


/* A grain past the new end and the hole it goes to. */
struct Move {
   uint32 table;
   uint32 entry;
   uint64 from;             /* sectors */
   uint64 to;
};


/*
 * CopyMoves --
 *    Copies the grains of the moves (in the order of their sources) into
 *    their holes: sources that follow each other in the file are read
 *    together, about 1 MiB at a time, and a run of them bound for holes
 *    that follow each other too goes in one write. *done gets the moves
 *    copied, in that order.
 */
DiskLibError
CopyMoves(SparseExtent *se, std::vector<Move> &moves, std::vector<Move> *done)
{
   uint64 grain = se->header->grainSize;
   size_t grainBytes = (size_t)(grain * DISKLIB_SECTOR_SIZE);
   size_t most = std::max<size_t>(1, kMoveRun / grainBytes);
   uint8 *buf = AlignedUnset(most * grainBytes);
   DiskLibError err = DISKLIBERR_SUCCESS;

   std::sort(moves.begin(), moves.end(),
             [](const Move &x, const Move &y) { return x.from < y.from; });
   for (size_t i = 0; i < moves.size() && DISKLIB_SUCCEEDED(err);) {
      size_t n = 1;
      while (i + n < moves.size() && n < most &&
             moves[i + n].from == moves[i].from + n * grain) {
         n++;
      }
      AIOMgrResult ar = Sparse_ReadAt(se->handle, buf, n * grainBytes,
                                      moves[i].from * DISKLIB_SECTOR_SIZE);
      for (size_t k = 0; k < n && AIOMGR_IS_SUCCESS(ar);) {
         size_t m = 1;
         while (k + m < n && moves[i + k + m].to == moves[i + k].to + m * grain) {
            m++;
         }
         ar = Sparse_WriteAt(se->handle, buf + k * grainBytes, m * grainBytes,
                             moves[i + k].to * DISKLIB_SECTOR_SIZE);
         if (AIOMGR_IS_SUCCESS(ar)) {
            done->insert(done->end(), moves.begin() + (long)(i + k),
                         moves.begin() + (long)(i + k + m));
            DiskLibStopPoint("repair.grainsCopied");
         }
         k += m;
      }
      if (!AIOMGR_IS_SUCCESS(ar)) {
         err = DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
      }
      i += n;
   }
   free(buf);
   return err;
}


/*
 * RemoveOrphans --
 *    Moves the grains past the new end into the orphans' places, reading
 *    the tables in runs of about 1 MiB and the grains in runs too, points
 *    each changed table's entries at the new places (PointEntries), then
 *    truncates the file. The tables change only after their grains were
 *    copied, the file is cut last: a repair stopped on the way leaves
 *    every entry naming its data, or nothing in one copy.
 */
DiskLibError
RemoveOrphans(SparseExtent *se, const SparseLayout &l, SparseCheckPlan *p)
{
   const SparseExtentHeader *h = se->header;
   uint64 grain = h->grainSize;
   uint64 newEnd = se->endOfFile - (uint64)p->orphans.size() * grain;
   std::deque<uint32> holes = p->orphans;     /* the plan stays whole */
   uint32 n = h->numGTEsPerGT;
   size_t gtBytes = l.gtSectors * DISKLIB_SECTOR_SIZE;
   const uint32 batch = (uint32)std::max<size_t>(1, kTableRun / gtBytes);
   uint32 count = (uint32)l.numGDEs;
   std::unique_ptr<uint8[]> gt(new uint8[batch * gtBytes]);
   std::vector<Move> moves;
   DiskLibError err = DISKLIBERR_SUCCESS;

   /* Only tables whose check saw an entry at or past the new end are
    * read; resolutions set entries to values one copy held. */
   const std::vector<uint32> &most = p->tableMax;
   auto mayName = [&](uint32 t) {
      return most.size() != count || most[t] >= newEnd;
   };
   uint32 k;
   for (uint32 from = 0; from < count && DISKLIB_SUCCEEDED(err); from += k) {
      k = 1;
      if (!mayName(from)) {
         continue;
      }
      for (uint32 t = from + 1; t < count && t - from < batch; t++) {
         k = mayName(t) ? t - from + 1 : k;
      }
      uint64 at = (h->gdOffset + l.gdSectors + (uint64)from * l.gtSectors) *
                  DISKLIB_SECTOR_SIZE;
      AIOMgrResult ar = Sparse_ReadAt(se->handle, gt.get(), k * gtBytes, at);
      if (!AIOMGR_IS_SUCCESS(ar)) {
         Log(SPUTILPFX "[%s] Unable to read in GT.\n", se->path);
         err = DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
         break;
      }
      for (uint32 i = 0; i < k && DISKLIB_SUCCEEDED(err); i++) {
         uint32 t = from + i;
         const uint8 *table = &gt[i * gtBytes];
         if (Sparse_AllZero(table, gtBytes)) {
            continue;
         }
         for (uint32 e = 0; e < n; e++) {
            uint32 v = Sparse_Get32(&table[(size_t)e * 4]);
            if (v <= 1 || v < newEnd) {
               continue;
            }
            if (holes.empty() ||
                h->overHead + (uint64)holes.front() * grain >= newEnd) {
               /* More grains past the new end than holes before it. */
               err = DISKLIBERR_INVAL;
               break;
            }
            uint64 to = h->overHead + (uint64)holes.front() * grain;
            Log(SPARSECHKPFX "[%s] Moving grain [%d][%d] @%d to @%Ld to fill "
                "hole\n", se->path, (int)t, (int)e, (int)v, (long long)to);
            moves.push_back({t, e, v, to});
            holes.pop_front();
         }
      }
   }

   /* Grains already copied get their entries even when a later one
    * failed: table by table, in entry order. */
   std::vector<Move> done;
   if (DISKLIB_SUCCEEDED(err)) {
      err = CopyMoves(se, moves, &done);
   }
   std::sort(done.begin(), done.end(), [](const Move &x, const Move &y) {
      return x.table != y.table ? x.table < y.table : x.entry < y.entry;
   });
   for (size_t i = 0; i < done.size();) {
      std::vector<std::pair<uint32, uint32>> values;
      size_t j = i;
      for (; j < done.size() && done[j].table == done[i].table; j++) {
         values.push_back({done[j].entry, (uint32)done[j].to});
      }
      DiskLibError set = PointEntries(se, l, done[i].table, values);
      if (DISKLIB_SUCCEEDED(err)) {
         err = set;
      }
      i = j;
   }
   if (DISKLIB_SUCCEEDED(err)) {
      Log(SPARSECHKPFX "[%s] Truncating %d grain(s) for orphan removal\n",
          se->path, (int)p->orphanCount);
      err = Truncate(se, newEnd * DISKLIB_SECTOR_SIZE);
   }
   return err;
}


/* The directory at sector, or an empty list when it cannot be read. */
bool
ReadWords(SparseExtent *se, uint64 sector, uint64 count,
          std::vector<uint32> *out)
{
   std::vector<uint8> raw(count * 4);
   if (count == 0 || sector >= se->endOfFile ||
       count * 4 > (se->endOfFile - sector) * DISKLIB_SECTOR_SIZE ||
       !AIOMGR_IS_SUCCESS(Sparse_ReadAt(se->handle, raw.data(), raw.size(),
                                        sector * DISKLIB_SECTOR_SIZE))) {
      return false;
   }
   out->resize(count);
   for (uint64 i = 0; i < count; i++) {
      (*out)[i] = Sparse_Get32(&raw[i * 4]);
   }
   return true;
}


void
DumpCopy(SparseExtent *se, uint64 dirSector, uint64 numGDEs, uint32 gtes,
         bool redundant)
{
   std::vector<uint32> gd;
   if (!ReadWords(se, dirSector, numGDEs, &gd)) {
      Log(SPUTILPFX " Unable to read the %s.\n", redundant ? "RGD" : "GD");
      return;
   }
   Log(SPUTILPFX "****** Dumping Grain Directory ******\n");
   std::string line;
   for (size_t i = 0; i < gd.size(); i++) {
      char word[16];
      snprintf(word, sizeof word, " %8u", gd[i]);
      line += word;
      if (i % 8 == 7 || i + 1 == gd.size()) {
         Log("%s\n", line.c_str());
         line.clear();
      }
   }
   Log(SPUTILPFX "****** End of grain directory dump ******\n");
   for (size_t i = 0; i < gd.size(); i++) {
      if (gd[i] == 0) {
         continue;
      }
      std::vector<uint32> gt;
      if (!ReadWords(se, gd[i], gtes, &gt)) {
         Log(SPUTILPFX " Unable to read %s %u!\n", redundant ? "RGT" : "GT",
             (unsigned)i);
         continue;
      }
      Log(SPUTILPFX "****** Dumping Grain Table (%d @ %d)******\n", (int)i,
          (int)gd[i]);
      std::string text;
      for (size_t j = 0; j < gt.size(); j++) {
         char word[24];
         if (j % 8 == 0) {
            snprintf(word, sizeof word, "\n%4d: ", (int)j);
            text += word;
         }
         snprintf(word, sizeof word, " %8u", gt[j]);
         text += word;
      }
      Log("%s\n", text.c_str());
      Log(SPUTILPFX "****** End of grain table dump ******\n");
   }
}

}  // namespace


AIOMgrResult
Sparse_WriteAt(AIOMgrHandle *h, const void *buf, size_t bytes, uint64 offset)
{
   struct iovec v = {(void *)buf, bytes};
   return AIOMgr_Queue(h, &v, 1, TRUE, offset, bytes, NULL, NULL, NULL);
}


DiskLibCheckResult *
SparseCheck_NewResult(Bool legacy)
{
   DiskLibCheckResult *r = (DiskLibCheckResult *)calloc(1, sizeof *r);
   if (r == NULL) {
      PANIC_MEM_FAILURE();
   }
   r->legacy = legacy;
   return r;
}


void
SparseCheck_DumpExtent(SparseExtent *se)
{
   uint64 size = 0;
   Log(SPUTILPFX "===== Extent dump (%s) =====\n", se->path);
   if (AIOMGR_IS_SUCCESS(AIOMgr_GetSize(se->handle, &size))) {
      Log(SPUTILPFX " Filesize=%Ld\n", (long long)size);
   } else {
      Log(SPUTILPFX " Unable to get filesize.\n");
   }
   if (se->legacy != NULL) {
      DumpCopy(se, se->legacy->rootOffset, se->legacy->numRootEntries,
               SPARSE_LEGACY_GTES, false);
   } else {
      const SparseExtentHeader *h = se->header;
      SparseLayout l;
      if (SparseLayout_Compute(h->capacity, h->grainSize, h->numGTEsPerGT,
                               h->descriptorSize, &l) &&
          h->numGTEsPerGT <= SPARSE_MAX_GTES) {
         DumpCopy(se, h->gdOffset, l.numGDEs, h->numGTEsPerGT, false);
         if (h->flags & SPARSE_FLAG_REDUNDANT_GT) {
            Log(SPUTILPFX "= Redundant =\n");
            DumpCopy(se, h->rgdOffset, l.numGDEs, h->numGTEsPerGT, true);
         }
      }
   }
   Log(SPUTILPFX "===== End of extent dump =====\n");
}


uint32
SparseCheck_StopExplained(const DiskLibCheckResult *r)
{
   const SparseCheckPlan *p = r->plan;
   Bool only = !r->legacy && p != NULL && r->summary.notExplained == 0 &&
          !r->summary.unrepairable && !r->summary.headerUnusable &&
          p->excessBytes == 0 && !p->badGrain && !p->badDescriptor &&
          !p->badGTEs && !p->badRGD && !p->badGD && !p->textMode &&
          !p->rewriteDirectories && !p->clearRedundant && p->toClear == 0;
   return only ? (uint32)(p->orphans.size() + p->resolutions.size()) : 0;
}


DiskLibError
SparseCheck_Run(SparseExtent *se, DiskLibCheckResult **result)
{
   *result = NULL;
   if (DiskLib_GetOptions()->disableSparseChecker) {
      Warning(SPARSECHKPFX " Sparse checker has been disabled\n");
      return DISKLIBERR_SUCCESS;
   }

   uint64 fileBytes = 0;
   AIOMgrResult ar = AIOMgr_GetSize(se->handle, &fileBytes);
   if (!AIOMGR_IS_SUCCESS(ar)) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
   }

   Checker c = {};
   c.se = se;
   c.h = se->header;
   c.r = SparseCheck_NewResult(FALSE);
   c.p = new SparseCheckPlan();
   c.r->plan = c.p;
   c.redundant = (c.h->flags & SPARSE_FLAG_REDUNDANT_GT) != 0;

   DiskLibError err = DISKLIBERR_SUCCESS;
   if (Tests(c, fileBytes)) {
      c.grains = c.eof > c.h->overHead
                    ? (c.eof - c.h->overHead) / c.h->grainSize : 0;
      while ((1ull << c.grainShift) < c.h->grainSize) {
         c.grainShift++;
      }
      c.grainMask = c.h->grainSize - 1;
      c.goodEnd = c.eof >= c.h->grainSize ? c.eof - c.h->grainSize + 1 : 0;
      c.marks.assign(c.grains, 0);
      if (DirectoriesAndTables(c, &err)) {
         Orphans(c);
         ResolveClaims(c);
         if (!c.p->orphans.empty()) {
            Log(SPARSECHKPFX "[%s] %d orphan(s) detected\n", se->path,
                (int)c.p->orphans.size());
            c.p->orphanCount = (uint32)c.p->orphans.size();
         }
         if (c.p->toClear != 0) {
            Log(SPARSECHKPFX " This is bug 34624.\n");
            if (!c.p->orphans.empty()) {
               Log(SPARSECHKPFX " uncleanShutdown: %d\n",
                   (int)c.h->uncleanShutdown);
            }
            Unrepairable(c);
         }
      }
   }
   c.r->errors = c.r->summary.errorsFound;
   if (DISKLIB_FAILED(err) || PlanIsEmpty(c.r)) {
      SparseCheck_Free(c.r);
      return err;
   }
   *result = c.r;
   return DISKLIBERR_SUCCESS;
}


DiskLibError
SparseCheck_Repair(SparseExtent *se, DiskLibCheckResult *r)
{
   SparseCheckPlan *p = r->plan;
   const SparseExtentHeader *h = se->header;
   SparseLayout l;

   if (p == NULL || r->summary.unrepairable || r->headerUnusable ||
       p->badGrain || p->badDescriptor || p->badGTEs || p->badRGD ||
       p->badGD || p->textMode ||
       !SparseLayout_Compute(h->capacity, h->grainSize, h->numGTEsPerGT,
                             h->descriptorSize, &l)) {
      return DISKLIBERR_INVAL;
   }

   DiskLibError err = DISKLIBERR_SUCCESS;
   if (p->excessBytes != 0) {
      uint64 size = 0;
      AIOMgrResult ar = AIOMgr_GetSize(se->handle, &size);
      if (!AIOMGR_IS_SUCCESS(ar) || size < p->excessBytes) {
         return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
      }
      Log(SPARSECHKPFX "[%s] Truncating %Ld bytes from EOF (newsize: %Ld)\n",
          se->path, (long long)p->excessBytes,
          (long long)(size - p->excessBytes));
      err = Truncate(se, size - p->excessBytes);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
   }
   if (p->rewriteDirectories) {
      Log(SPARSECHKPFX "[%s] Rewriting GD/RGD to pregenerated values\n",
          se->path);
      size_t bytes = l.gdSectors * DISKLIB_SECTOR_SIZE;
      uint8 *gd = Sparse_AlignedZeros(bytes);
      struct { uint64 at; const char *line; } dirs[] = {
         {h->gdOffset, SPARSECHKPFX "[%s] Unable to write out corrected GD\n"},
         {h->rgdOffset, SPARSECHKPFX "[%s] Unable to write out corrected RGD\n"},
      };
      for (const auto &d : dirs) {
         for (uint64 i = 0; i < l.numGDEs; i++) {
            Sparse_Put32(gd + i * 4,
                         (uint32)(d.at + l.gdSectors + i * l.gtSectors));
         }
         AIOMgrResult ar = Sparse_WriteAt(se->handle, gd, bytes,
                                          d.at * DISKLIB_SECTOR_SIZE);
         if (!AIOMGR_IS_SUCCESS(ar)) {
            Warning(d.line, se->path);
            err = DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
            break;
         }
      }
      free(gd);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
   }
   if (p->clearRedundant) {
      size_t bytes = l.gtSectors * DISKLIB_SECTOR_SIZE;
      uint8 *zero = Sparse_AlignedZeros(bytes);
      for (uint64 t = 0; t < l.numGDEs; t++) {
         AIOMgrResult ar = Sparse_WriteAt(
            se->handle, zero, bytes,
            (h->rgdOffset + l.gdSectors + t * l.gtSectors) * DISKLIB_SECTOR_SIZE);
         if (!AIOMGR_IS_SUCCESS(ar)) {
            Log(SPARSECHKPFX "[%s] Unable to write out corrected RGT\n",
                se->path);
            err = DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
            break;
         }
      }
      free(zero);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
   }
   for (const SparseResolution &res : p->resolutions) {
      err = SetEntry(se, l, res.table, res.entry, res.value);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
   }
   if (p->orphanCount != 0) {
      err = RemoveOrphans(se, l, p);
   }
   return err;
}


void
SparseCheck_Free(DiskLibCheckResult *r)
{
   if (r != NULL) {
      delete r->plan;
      LegacyCheck_Free(r);
      free(r);
   }
}
