/* sparseIO.cpp --
 *    Reads and writes of a sparse extent: routing a request in runs of
 *    grains in the same state, transferring the runs the extent holds,
 *    and allocating grains (and tables) at the end of the file on first
 *    write, with the rest of a partly written grain from the parent.
 *
 *    Completions may run inside the call that queues them, so every path
 *    records its state (allocations in flight, waiters, pins) first.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "chain.h"
#include "log.h"
#include "sparse.h"
#include "vm_assert.h"

/* A piece of a request that waits for a table or an allocation. */
struct SparsePiece {
   SparsePiece *next;
   SparseExtent *se;
   DiskLink *link;
   DiskChain *upper;
   void *tag;
   IOVector *iov;
   DiskLibIOCompletion *rec;
   Bool route;              /* routing, else transfer */
};

/* Grains being allocated: from their reservation until their data is in
 * the file. Overlapping requests wait on it. */
struct SparseInFlight {
   SparseInFlight *next;
   uint64 start;            /* grain-aligned extent sectors */
   uint64 length;
   SparsePiece *waitHead;
   SparsePiece *waitTail;
};

namespace {

enum RunKind {
   RUN_GRAINS,              /* the table is in the cache */
   RUN_NOTABLE,             /* GDE 0, or past the directory */
   RUN_NOTCACHED,
   RUN_LOADING,
};

const uint64 kSectorLimit = 0x100000000ull;   /* table entries are 32-bit */


SparseGrainMD *
MD(SparseExtent *se)
{
   return se->md;
}


uint64
Span(const SparseGrainMD *md)
{
   return (uint64)md->gtesPerGT * md->grainSize;
}


/* v / d and v % d, by a shift and a mask for the powers of two that
 * grain sizes and table spans are in practice: a division costs more
 * than the rest of a run's look-up. */
inline uint64
Quot(uint64 v, uint64 d, uint64 *rem)
{
   if (d != 0 && (d & (d - 1)) == 0) {
      *rem = v & (d - 1);
      return v >> __builtin_ctzll(d);
   }
   *rem = v % d;
   return v / d;
}


uint64
RoundDown(uint64 v, uint64 g)
{
   return v / g * g;
}


uint64
RoundUp(uint64 v, uint64 g)
{
   return (v + g - 1) / g * g;
}


Bool
IsZeroArea(const void *p, size_t len)
{
   const uint8 *z = (const uint8 *)DiskLib_ZeroArea();
   const uint8 *b = (const uint8 *)p;
   return z != NULL && b >= z && b + len <= z + DISKLIB_ZERO_AREA_SIZE;
}


Bool
IsMarker(const IOVector *v)
{
   return v->numEntries == 1 &&
          v->entries[0].iov_base == IOVECTOR_PLACEHOLDER_BASE &&
          v->entries[0].iov_len == 0;
}


/*
 * ComputeRun --
 *    The run that starts at start: its length (at most max, never past
 *    its table), and with the table cached its grain state and first
 *    entry. With coalesce the run grows over grains that continue it.
 */
inline __attribute__((always_inline)) RunKind
ComputeRun(SparseExtent *se, uint64 start, uint64 max, Bool coalesce,
           uint64 *len, uint32 *state, uint32 *gte, uint32 *table)
{
   SparseGrainMD *md = MD(se);
   const DiskLibOptions *o = DiskLib_GetOptions();
   uint64 span = Span(md);
   uint64 g = md->grainSize;
   uint64 off;
   uint64 t = Quot(start, span, &off);
   uint64 cap = span - off < max ? span - off : max;
   RunKind kind;

   *table = t < md->gd.numGDEs ? (uint32)t : md->gd.numGDEs;
   *state = SPARSE_GRAIN_ABSENT;
   *gte = 0;
   if (t >= md->gd.numGDEs || !SparseGD_Exists(&md->gd, (uint32)t)) {
      *len = cap;
      kind = RUN_NOTABLE;
   } else if (SparseGCache_ReadView(&md->gt.store, (uint32)t) == NULL) {
      *len = cap;
      kind = RUN_NOTCACHED;
   } else if (!SparseGTCache_Loaded(&md->gt, (uint32)t)) {
      *len = cap;
      kind = RUN_LOADING;
   } else {
      uint64 inGrain;
      uint32 gi = (uint32)Quot(off, g, &inGrain);
      uint32 first = SparseGTCache_Entry(&md->gt, (uint32)t, gi);
      uint64 n = g - inGrain;
      uint64 grains = 1;
      uint64 most = o->maxNumGrainsCoalesced != 0 ? o->maxNumGrainsCoalesced
                                                  : 1;
      *gte = first;
      *state = first == 0 ? SPARSE_GRAIN_ABSENT
                          : first == 1 ? SPARSE_GRAIN_ZEROED
                                       : SPARSE_GRAIN_PRESENT;
      while (coalesce && n < cap && grains < most) {
         uint32 next = SparseGTCache_Entry(&md->gt, (uint32)t,
                                           gi + (uint32)grains);
         Bool continues = *state == SPARSE_GRAIN_PRESENT
                             ? (uint64)next == first + grains * g
                             : next == first;
         if (!continues) {
            break;
         }
         n += g;
         grains++;
      }
      *len = n < cap ? n : cap;
      kind = RUN_GRAINS;
   }
   if (o->sparseSplitStress != 0 && *len > o->sparseSplitStress) {
      *len = o->sparseSplitStress;
   }
   return kind;
}


typedef IOVectorWork<8> VectorWork;

DiskLibError Route(SparseExtent *se, DiskLink *link, DiskChain *upper,
                   VectorWork *work, DiskLibIOCompletion *rec, void *tag);
DiskLibError Transfer(SparseExtent *se, DiskLink *link, VectorWork *work,
                      DiskLibIOCompletion *rec);


SparsePiece *
NewPiece(SparseExtent *se, DiskLink *link, DiskChain *upper, void *tag,
         IOVector *iov, DiskLibIOCompletion *rec, Bool route)
{
   SparsePiece *p = (SparsePiece *)calloc(1, sizeof *p);
   if (p == NULL) {
      PANIC_MEM_FAILURE();
   }
   *p = {NULL, se, link, upper, tag, iov, rec, route};
   return p;
}


/* A waiting piece goes on (or fails with the wait's result). */
void
Resume(void *data, DiskLibError result)
{
   SparsePiece *p = (SparsePiece *)data;

   if (DISKLIB_FAILED(result)) {
      IOCompletion_Finish(p->rec, p->iov->numBytes, result);
   } else {
      VectorWork work(p->iov);
      if (p->route) {
         Route(p->se, p->link, p->upper, &work, p->rec, p->tag);
      } else {
         Transfer(p->se, p->link, &work, p->rec);
      }
   }
   IOVector_Free(p->iov);
   free(p);
}


/* Parks the piece up to the end of the table until table t is in. */
void
WaitForTable(SparseExtent *se, RunKind kind, uint32 t, SparsePiece *p)
{
   SparseGrainMD *md = MD(se);
   if (kind == RUN_NOTCACHED) {
      SparseGTCache_Load(&md->gt, se->handle, se->path, t,
                         SparseGD_Entry(&md->gd, t), p->iov->read, Resume, p);
   } else {
      SparseGTCache_Wait(&md->gt, t, Resume, p);
   }
}


/* ---- Plain transfers of runs the extent holds ---- */

/* A grain run that moved fewer bytes than asked ended at the file's end. */
void
DataDone(void *data, void *clientData, uint64 bytesDone, AIOMgrResult result)
{
   IOCompletionPiece *piece = (IOCompletionPiece *)data;

   if (DISKLIB_SUCCEEDED(DiskLib_MakeError(DISKLIBERR_IOMGR, result)) &&
       bytesDone != piece->bytes) {
      result = AIOMgr_ResultFromFileIO(FILEIO_READ_ERROR_EOF);
   }
   IOCompletion_PieceDone(piece, clientData, bytesDone, result);
}


void
QueueData(SparseExtent *se, IOVector *piece, uint64 fileSector,
          DiskLibIOCompletion *rec)
{
   DiskEncryption_QueueRWv(se->key, se->handle, piece->entries,
                           (int)piece->numEntries, !piece->read,
                           fileSector * DISKLIB_SECTOR_SIZE, piece->numBytes,
                           DataDone, IOCompletion_WrapPiece(rec, piece->numBytes),
                           se->firstSector + piece->startSector);
}


void
FillZeros(IOVector *piece, DiskLibIOCompletion *rec)
{
   if (!IsMarker(piece)) {
      for (uint32 i = 0; i < piece->numEntries; i++) {
         memset(piece->entries[i].iov_base, 0, piece->entries[i].iov_len);
      }
   }
   IOCompletion_Finish(rec, piece->numBytes, DISKLIBERR_SUCCESS);
}


/* ---- Allocations in flight ---- */

SparseInFlight *
Overlapping(SparseExtent *se, uint64 start, uint64 end)
{
   for (SparseInFlight *f = se->inFlight; f != NULL; f = f->next) {
      if (start < f->start + f->length && f->start < end) {
         return f;
      }
   }
   return NULL;
}


SparseInFlight *
AddInFlight(SparseExtent *se, uint64 start, uint64 length)
{
   SparseInFlight *f = (SparseInFlight *)calloc(1, sizeof *f);
   if (f == NULL) {
      PANIC_MEM_FAILURE();
   }
   f->start = start;
   f->length = length;
   f->next = se->inFlight;
   se->inFlight = f;
   return f;
}


void
Enqueue(SparseInFlight *f, SparsePiece *p)
{
   if (f->waitTail != NULL) {
      f->waitTail->next = p;
   } else {
      f->waitHead = p;
   }
   f->waitTail = p;
}


/* Takes f off the list and transfers what waited on it again. */
void
EndInFlight(SparseExtent *se, SparseInFlight *f)
{
   ASSERT(f->length % MD(se)->grainSize == 0);
   for (SparseInFlight **pp = &se->inFlight; *pp != NULL; pp = &(*pp)->next) {
      if (*pp == f) {
         *pp = f->next;
         break;
      }
   }
   SparsePiece *p = f->waitHead;
   free(f);
   while (p != NULL) {
      SparsePiece *next = p->next;
      Resume(p, DISKLIBERR_SUCCESS);
      p = next;
   }
}


/* ---- Writes by allocation ---- */

/* One allocating write: its grains, the buffers it owns, and what the
 * request is told at the end. */
struct Alloc {
   SparseExtent *se;
   SparseInFlight *f;
   IOVector *piece;         /* the write's own data; owned */
   DiskLibIOCompletion *rec;
   uint64 start;            /* grain-aligned */
   uint64 length;           /* whole grains */
   uint8 *head;             /* sectors [start, piece start) */
   uint64 headBytes;
   uint8 *tail;             /* sectors [piece end, start + length) */
   uint64 tailBytes;
   uint8 *whole;            /* one buffer for the whole range */
   Bool ownBuffers[2];      /* head / tail to be freed */
   DiskLibError tableErr;
   uint64 want;
   DiskLibIOCompletion readRec;
   IOVector readIOV[2];
   IOVectorEntry readEntry[2];
};


void
FreeAlloc(Alloc *a)
{
   if (a->ownBuffers[0]) {
      free(a->head);
   }
   if (a->ownBuffers[1]) {
      free(a->tail);
   }
   free(a->whole);
   IOVector_Free(a->piece);
   free(a);
}


/* The allocation ends: waiters go on, then the request hears. */
void
FinishAlloc(Alloc *a, DiskLibError err)
{
   SparseExtent *se = a->se;
   DiskLibIOCompletion *rec = a->rec;
   uint64 bytes = a->piece->numBytes;

   EndInFlight(se, a->f);
   FreeAlloc(a);
   IOCompletion_Finish(rec, bytes, err);
}


void
GrowDone(void *data, void *, uint64 bytesDone, AIOMgrResult result)
{
   Alloc *a = (Alloc *)data;
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_IOMGR, result);

   if (DISKLIB_SUCCEEDED(err) && bytesDone != a->want) {
      err = DiskLib_MakeError(DISKLIBERR_IOMGR,
                              AIOMgr_ResultFromFileIO(FILEIO_WRITE_ERROR_NOSPC));
   }
   if (DISKLIB_FAILED(err)) {
      Log(SPARSEPFX "\"%s\" : failed to grow disk: %s (%d).\n", a->se->path,
          DiskLib_ErrorText(err), (int)err);
   } else {
      /* The table that maps these grains did not reach the file. */
      err = a->tableErr;
   }
   FinishAlloc(a, err);
}


/* A zero-filled buffer of bytes: the static zero area when it is large
 * enough, else an allocation. */
uint8 *
ZeroBuffer(uint64 bytes, Bool *owned)
{
   if (bytes <= DISKLIB_ZERO_AREA_SIZE) {
      *owned = FALSE;
      return (uint8 *)DiskLib_ZeroArea();
   }
   *owned = TRUE;
   return Sparse_AlignedZeros((size_t)bytes);
}


/* Whether length sectors may be added at the end of the file: a
 * current-format file ends on a grain boundary, and table entries are
 * 32-bit. */
DiskLibError
CheckGrowth(SparseExtent *se, uint64 length)
{
   if (se->header != NULL && se->endOfFile % MD(se)->grainSize != 0) {
      uint64 size = 0;
      AIOMgr_GetSize(se->handle, &size);
      Log(SPARSEPFX "Last sector has become invalid: %" PRId64 " vs. %" PRId64
          "\n", (int64)se->endOfFile, (int64)(size / DISKLIB_SECTOR_SIZE));
      return DISKLIBERR_INVALIDDISK;
   }
   return se->endOfFile + length > kSectorLimit
             ? (DiskLibError)DISKLIBERR_NOSPACE
             : (DiskLibError)DISKLIBERR_SUCCESS;
}


/*
 * WriteByAllocation --
 *    Places the whole grains [a->start, a->start + a->length) at the end
 *    of the file (or records them as zeroed), updates the table, then
 *    writes head, data and tail there.
 */
void
WriteByAllocation(Alloc *a)
{
   SparseExtent *se = a->se;
   SparseGrainMD *md = MD(se);
   uint64 g = md->grainSize;
   uint64 span = Span(md);
   uint32 t = (uint32)(a->start / span);
   uint32 gi = (uint32)((a->start % span) / g);
   uint32 n = (uint32)(a->length / g);

   ASSERT(a->start % g == 0 && a->length % g == 0 && n > 0);
   ASSERT((a->start % span) + a->length <= span);
   for (uint32 k = 0; k < n; k++) {
      if (SparseGTCache_Entry(&md->gt, t, gi + k) > 1) {
         Log(SPARSEPFX "\"%s\" : grain %u of GT #%d is already allocated.\n",
             se->path, (unsigned)(gi + k), (int)t);
         FinishAlloc(a, DISKLIBERR_INVALIDDISK);
         return;
      }
   }

   std::vector<struct iovec> v;
   Bool ownZero = TRUE;
   if (a->whole != NULL) {
      v.push_back({a->whole, (size_t)(a->length * DISKLIB_SECTOR_SIZE)});
      ownZero = FALSE;
   } else {
      if (a->headBytes != 0) {
         v.push_back({a->head, (size_t)a->headBytes});
      }
      for (uint32 i = 0; i < a->piece->numEntries; i++) {
         const struct iovec &e = a->piece->entries[i];
         ownZero = ownZero && IsZeroArea(e.iov_base, e.iov_len);
         v.push_back(e);
      }
      if (a->tailBytes != 0) {
         v.push_back({a->tail, (size_t)a->tailBytes});
      }
   }

   Bool zeroedGTE = se->header != NULL &&
                    (se->header->flags & SPARSE_FLAG_ZEROED_GTE) != 0;
   if (zeroedGTE && ownZero &&
       (a->headBytes == 0 || Sparse_AllZero(a->head, a->headBytes)) &&
       (a->tailBytes == 0 || Sparse_AllZero(a->tail, a->tailBytes))) {
      for (uint32 k = 0; k < n; k++) {
         SparseGTCache_SetEntry(&md->gt, t, gi + k, 1);
      }
      FinishAlloc(a, SparseWriteBack_Change(se, t));
      return;
   }

   DiskLibError room = CheckGrowth(se, a->length);
   if (DISKLIB_FAILED(room)) {
      FinishAlloc(a, room);
      return;
   }

   uint64 at = se->endOfFile;
   for (uint32 k = 0; k < n; k++) {
      SparseGTCache_SetEntry(&md->gt, t, gi + k, (uint32)(at + k * g));
   }
   se->endOfFile += a->length;
   a->tableErr = SparseWriteBack_Change(se, t);
   a->want = a->length * DISKLIB_SECTOR_SIZE;
   DiskEncryption_QueueRWv(se->key, se->handle, v.data(), (int)v.size(), TRUE,
                           at * DISKLIB_SECTOR_SIZE, a->want, GrowDone, a,
                           se->firstSector + a->start);
}


Alloc *
NewAlloc(SparseExtent *se, SparseInFlight *f, IOVector *piece,
         DiskLibIOCompletion *rec)
{
   Alloc *a = (Alloc *)calloc(1, sizeof *a);
   if (a == NULL) {
      PANIC_MEM_FAILURE();
   }
   uint64 g = MD(se)->grainSize;
   a->se = se;
   a->f = f;
   a->piece = piece;
   a->rec = rec;
   a->start = RoundDown(piece->startSector, g);
   a->length = RoundUp(piece->startSector + piece->numSectors, g) - a->start;
   a->tableErr = DISKLIBERR_SUCCESS;
   return a;
}


/* Head and tail of the grains, zeros where the parent gives nothing. */
void
ZeroHeadAndTail(Alloc *a)
{
   uint64 end = a->piece->startSector + a->piece->numSectors;
   a->headBytes = (a->piece->startSector - a->start) * DISKLIB_SECTOR_SIZE;
   a->tailBytes = (a->start + a->length - end) * DISKLIB_SECTOR_SIZE;
   if (a->headBytes != 0) {
      a->head = ZeroBuffer(a->headBytes, &a->ownBuffers[0]);
   }
   if (a->tailBytes != 0) {
      a->tail = ZeroBuffer(a->tailBytes, &a->ownBuffers[1]);
   }
}


void
ParentReadDone(void *data, DiskLibError result)
{
   Alloc *a = (Alloc *)data;

   if (DISKLIB_FAILED(result)) {
      FinishAlloc(a, result);
      return;
   }
   if (a->whole != NULL) {
      uint64 at = (a->piece->startSector - a->start) * DISKLIB_SECTOR_SIZE;
      IOVector_GatherToBuffer(a->piece->entries, a->piece->numEntries,
                              a->whole + at, (size_t)a->piece->numBytes);
   }
   WriteByAllocation(a);
}


DiskLink *
ParentOf(DiskLink *link)
{
   if (link == NULL || link == SPARSE_NO_PARENT || link->hdr.priv == NULL) {
      return NULL;
   }
   DiskChainNode *node = (DiskChainNode *)link->hdr.priv;
   if (node->link != link || node->next == NULL) {
      return NULL;
   }
   return node->next->link;
}


/*
 * WriteAbsent --
 *    A write into absent grains: whole grains at once; otherwise the
 *    rest of the grains comes from the parent (or is zeros without one).
 */
void
WriteAbsent(SparseExtent *se, DiskLink *link, SparseInFlight *f,
            IOVector *piece, DiskLibIOCompletion *rec)
{
   const DiskLibOptions *o = DiskLib_GetOptions();
   Alloc *a = NewAlloc(se, f, piece, rec);
   uint64 ws = piece->startSector;
   uint64 we = ws + piece->numSectors;
   DiskLink *parent = se->chain != NULL ? ParentOf(link) : NULL;

   if (ws == a->start && we == a->start + a->length) {
      WriteByAllocation(a);
      return;
   }
   if (parent == NULL) {
      ZeroHeadAndTail(a);
      WriteByAllocation(a);
      return;
   }
   if (se->parentCapacity == 0) {
      se->parentCapacity = parent->capacity;
   }
   uint64 limit = se->parentCapacity > se->firstSector
                     ? se->parentCapacity - se->firstSector : 0;
   uint64 end = a->start + a->length;
   uint64 capEnd = end < limit ? end : limit;
   if (capEnd < a->start) {
      capEnd = a->start;
   }

   Bool partialBoth = ws != a->start && we != end;
   Bool one = (capEnd - a->start) % MD(se)->grainSize != 0 ||
              (piece->numSectors < o->sparseRFPWriteSizeThreshold &&
               partialBoth);
   struct Read {
      uint64 from, to;
      uint8 *buf;
   } reads[2];
   int nReads = 0;
   if (one) {
      a->whole = Sparse_AlignedZeros((size_t)(a->length * DISKLIB_SECTOR_SIZE));
      if (capEnd > a->start) {
         reads[nReads++] = {a->start, capEnd, a->whole};
      }
   } else {
      a->headBytes = (ws - a->start) * DISKLIB_SECTOR_SIZE;
      a->tailBytes = (end - we) * DISKLIB_SECTOR_SIZE;
      if (a->headBytes != 0) {
         a->head = Sparse_AlignedZeros((size_t)a->headBytes);
         a->ownBuffers[0] = TRUE;
         uint64 to = ws < capEnd ? ws : capEnd;
         if (to > a->start) {
            reads[nReads++] = {a->start, to, a->head};
         }
      }
      if (a->tailBytes != 0) {
         a->tail = Sparse_AlignedZeros((size_t)a->tailBytes);
         a->ownBuffers[1] = TRUE;
         if (capEnd > we) {
            reads[nReads++] = {we, capEnd, a->tail};
         }
      }
   }
   if (nReads == 0) {
      ParentReadDone(a, DISKLIBERR_SUCCESS);
      return;
   }
   uint64 bytes = 0;
   for (int i = 0; i < nReads; i++) {
      bytes += (reads[i].to - reads[i].from) * DISKLIB_SECTOR_SIZE;
   }
   DiskLibCompletion_Init(&a->readRec, bytes, ParentReadDone, a, FALSE);
   /* The record is complete once every read is queued. */
   DiskChain *chain = se->chain;
   for (int i = 0; i < nReads; i++) {
      IOVector_InitSingle(&a->readIOV[i], &a->readEntry[i],
                          se->firstSector + reads[i].from,
                          reads[i].to - reads[i].from, DISKLIB_SECTOR_SIZE,
                          reads[i].buf, TRUE);
   }
   for (int i = 0; i < nReads; i++) {
      DiskLink_Ops(parent)->rwv(parent, chain, &a->readIOV[i], &a->readRec,
                                NULL, FALSE);
   }
}


/* ---- New grain tables ---- */

/*
 * NewTable --
 *    Gives table t (GDE 0) a zero table at the end of the file and
 *    records it in the directory, then transfers the waiting piece.
 */
void
NewTable(SparseExtent *se, uint32 t, SparsePiece *p)
{
   SparseGrainMD *md = MD(se);
   uint64 room = md->gtSectors;
   /* A current-format file keeps its end on a grain boundary. */
   if (se->header != NULL) {
      room = RoundUp(room, md->grainSize);
   }
   if (se->endOfFile + room > kSectorLimit) {
      Resume(p, DISKLIBERR_NOSPACE);
      return;
   }
   uint8 *buf = SparseGCache_NewBuffer(&md->gt.store, t, NULL, NULL);
   SparseGCache_Pin(&md->gt.store, t);
   SparseGTCache_SetLoaded(&md->gt, t);
   uint64 at = se->endOfFile;
   SparseGD_SetEntry(&md->gd, t, (uint32)at);
   se->endOfFile += room;

   std::vector<uint8> zeros(room * DISKLIB_SECTOR_SIZE, 0);
   memcpy(zeros.data(), buf, md->gtBytes);
   struct iovec tv = {zeros.data(), zeros.size()};
   AIOMgrResult r = AIOMgr_Queue(se->handle, &tv, 1, TRUE,
                                 at * DISKLIB_SECTOR_SIZE, zeros.size(), NULL,
                                 NULL, NULL);
   DiskLibError err = DISKLIBERR_SUCCESS;
   if (!AIOMGR_IS_SUCCESS(r)) {
      err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
      Log(SPARSEPFX "\"%s\" : failed to create GT #%d.\n", se->path, (int)t);
   } else {
      size_t bytes = (size_t)md->gd.numGDEs * 4;
      size_t padded = RoundUp(bytes, DISKLIB_SECTOR_SIZE);
      std::vector<uint8> raw(padded, 0);
      for (uint32 i = 0; i < md->gd.numGDEs; i++) {
         Sparse_Put32(&raw[4 * (size_t)i], SparseGD_Entry(&md->gd, i));
      }
      /* Only the entries: the rest of the last sector may hold a table. */
      struct iovec gv = {raw.data(), bytes};
      r = AIOMgr_Queue(se->handle, &gv, 1, TRUE,
                       md->gdOffset * DISKLIB_SECTOR_SIZE, bytes, NULL, NULL,
                       NULL);
      if (!AIOMGR_IS_SUCCESS(r)) {
         err = DiskLib_MakeError(DISKLIBERR_IOMGR, r);
         Log(SPARSEPFX "\"%s\" : failed to write GD to disk. %" PRId64
             " byte(s) processed. %s (%d).\n", se->path, (int64)0,
             DiskLib_ErrorText(err), (int)err);
      }
   }
   SparseGCache_Unpin(&md->gt.store, t);
   if (DISKLIB_FAILED(err)) {
      /* The file does not know the table: neither does the cache, and
       * its place is free again (the writes here are synchronous). */
      SparseGD_SetEntry(&md->gd, t, 0);
      se->endOfFile = at;
      SparseGCache_Drop(&md->gt.store, t);
      SparseGTCache_ClearLoaded(&md->gt, t);
   }
   Resume(p, err);
}


/* ---- Routing and transfer ---- */

uint32
RangeKind(uint32 state)
{
   return state == SPARSE_GRAIN_PRESENT ? DISKLIB_RANGE_HELD
          : state == SPARSE_GRAIN_ZEROED ? DISKLIB_RANGE_ZERO
                                         : DISKLIB_RANGE_ABSENT;
}


DiskLibError
Route(SparseExtent *se, DiskLink *link, DiskChain *upper, VectorWork *work,
      DiskLibIOCompletion *rec, void *tag)
{
   IOVector *v = &work->v;
   while (v->numSectors > 0) {
      uint64 len;
      uint32 state, gte, t;
      RunKind k = ComputeRun(se, v->startSector, v->numSectors, TRUE, &len,
                             &state, &gte, &t);
      if (len == v->numSectors && k != RUN_NOTCACHED && k != RUN_LOADING) {
         /* One run to the end: it goes up as it is, with no piece cut off. */
         DiskLibError r = DiskExtent_UpHook(link, upper, &se->ext, v, rec, tag,
                                            RangeKind(state));
         if (r != DISKLIBERR_ASYNC && r != DISKLIBERR_SUCCESS) {
            IOCompletion_Finish(rec, v->numBytes, r);
         }
         break;
      }
      IOVector *piece = work->Cut(len);
      if (k == RUN_NOTCACHED || k == RUN_LOADING) {
         WaitForTable(se, k, t, NewPiece(se, link, upper, tag, piece, rec,
                                         TRUE));
         continue;
      }
      DiskLibError r = DiskExtent_UpHook(link, upper, &se->ext, piece, rec, tag,
                                         RangeKind(state));
      if (r != DISKLIBERR_ASYNC && r != DISKLIBERR_SUCCESS) {
         IOCompletion_Finish(rec, piece->numBytes, r);
      }
      IOVector_Free(piece);
   }
   return DISKLIBERR_ASYNC;
}


DiskLibError
Transfer(SparseExtent *se, DiskLink *link, VectorWork *work,
         DiskLibIOCompletion *rec)
{
   IOVector *v = &work->v;
   SparseGrainMD *md = MD(se);
   uint64 g = md->grainSize;

   while (v->numSectors > 0) {
      Bool coalesce = DiskLib_GetOptions()->grainCoalescing != 0;
      uint64 len;
      uint32 state, gte, t;
      RunKind k;
      SparseInFlight *f;
      for (;;) {
         k = ComputeRun(se, v->startSector, v->numSectors, coalesce, &len,
                        &state, &gte, &t);
         f = k == RUN_GRAINS && se->inFlight != NULL
                ? Overlapping(se, RoundDown(v->startSector, g),
                              RoundUp(v->startSector + len, g))
                : NULL;
         /* A coalesced run is cut back to its first grain first. */
         if (f != NULL && coalesce && len > g - v->startSector % g) {
            coalesce = FALSE;
            continue;
         }
         break;
      }
      if (len == v->numSectors && f == NULL && k != RUN_NOTCACHED && k != RUN_LOADING &&
          k != RUN_NOTABLE && state == SPARSE_GRAIN_PRESENT) {
         /* The rest is one run of data: no piece to cut off and free. */
         if (IsMarker(v)) {
            IOCompletion_Finish(rec, v->numBytes, DISKLIBERR_SUCCESS);
         } else {
            uint64 inGrain;
            Quot(v->startSector, g, &inGrain);
            QueueData(se, v, gte + inGrain, rec);
         }
         v->startSector += len;
         v->numSectors = 0;
         v->numBytes = 0;
         v->numEntries = 0;
         break;
      }
      IOVector *piece = work->Cut(len);
      if (k == RUN_NOTCACHED || k == RUN_LOADING) {
         WaitForTable(se, k, t, NewPiece(se, link, NULL, NULL, piece, rec,
                                         FALSE));
         continue;
      }
      if (f != NULL) {
         Enqueue(f, NewPiece(se, link, NULL, NULL, piece, rec, FALSE));
         continue;
      }
      if (k == RUN_NOTABLE) {
         if (piece->read) {
            FillZeros(piece, rec);
            IOVector_Free(piece);
         } else if (t >= md->gd.numGDEs) {
            IOCompletion_Finish(rec, piece->numBytes,
                                DISKLIBERR_OUTOFRANGE);
            IOVector_Free(piece);
         } else {
            NewTable(se, t, NewPiece(se, link, NULL, NULL, piece, rec, FALSE));
         }
         continue;
      }
      if (state == SPARSE_GRAIN_PRESENT) {
         if (IsMarker(piece)) {
            IOCompletion_Finish(rec, piece->numBytes, DISKLIBERR_SUCCESS);
         } else {
            QueueData(se, piece, gte + piece->startSector % g, rec);
         }
         IOVector_Free(piece);
         continue;
      }
      if (piece->read || IsMarker(piece)) {
         FillZeros(piece, rec);
         IOVector_Free(piece);
         continue;
      }
      f = AddInFlight(se, RoundDown(piece->startSector, g),
                      RoundUp(piece->startSector + piece->numSectors, g) -
                         RoundDown(piece->startSector, g));
      if (state == SPARSE_GRAIN_ZEROED) {
         /* Zeroed grains read as zeros: so is the rest of them. */
         Alloc *a = NewAlloc(se, f, piece, rec);
         ZeroHeadAndTail(a);
         WriteByAllocation(a);
      } else {
         WriteAbsent(se, link, f, piece, rec);
      }
   }
   return DISKLIBERR_ASYNC;
}


/* The general cases of the two slots, apart so that the usual one keeps
 * no working copy's room on the stack. */
DiskLibError __attribute__((noinline))
RouteAll(SparseExtent *se, DiskLink *link, DiskChain *upper, IOVector *iov,
         DiskLibIOCompletion *rec, void *tag)
{
   VectorWork work(iov);
   return Route(se, link, upper, &work, rec, tag);
}


DiskLibError __attribute__((noinline))
TransferAll(SparseExtent *se, DiskLink *link, IOVector *iov,
            DiskLibIOCompletion *rec)
{
   VectorWork work(iov);
   return Transfer(se, link, &work, rec);
}

} // namespace


DiskLibError
SparseExtent_RouteRWv(DiskExtent *extent, DiskLink *link, DiskChain *upper,
                      IOVector *iov, DiskLibIOCompletion *rec, void *tag)
{
   SparseExtent *se = (SparseExtent *)extent;

   if (se->md == NULL) {
      return DISKLIBERR_NOIO;
   }
   se->chain = upper;
   if (iov->numSectors > 0) {
      uint64 len;
      uint32 state, gte, t;
      RunKind k = ComputeRun(se, iov->startSector, iov->numSectors, TRUE, &len,
                             &state, &gte, &t);
      if (len == iov->numSectors && k != RUN_NOTCACHED && k != RUN_LOADING) {
         /* One run, the usual case: up as it is, with no working copy
          * and no frame of Route under the transfer (each frame costs a
          * mispredicted return after the read). The piece is the link's
          * own, which reports a refusal; the hook moves its sector. */
         return DiskExtent_UpHook(link, upper, &se->ext, iov, rec, tag,
                                  RangeKind(state));
      }
   }
   return RouteAll(se, link, upper, iov, rec, tag);
}


DiskLibError
SparseExtent_RWv(DiskExtent *extent, DiskLink *link, IOVector *iov,
                 DiskLibIOCompletion *rec)
{
   SparseExtent *se = (SparseExtent *)extent;

   if (se->md == NULL) {
      return DISKLIBERR_NOIO;
   }
   if (!iov->read && (se->flags & DISKLIB_FLAG_READ_ONLY) != 0) {
      return DISKLIBERR_RDONLY;
   }
   if (iov->numSectors > 0 && se->inFlight == NULL && !IsMarker(iov)) {
      uint64 len;
      uint32 state, gte, t;
      RunKind k = ComputeRun(se, iov->startSector, iov->numSectors,
                             DiskLib_GetOptions()->grainCoalescing != 0, &len,
                             &state, &gte, &t);
      if (k == RUN_GRAINS && len == iov->numSectors &&
          state == SPARSE_GRAIN_PRESENT) {
         /* One run of data, the usual case: queued from here. */
         uint64 inGrain;
         Quot(iov->startSector, MD(se)->grainSize, &inGrain);
         QueueData(se, iov, gte + inGrain, rec);
         return DISKLIBERR_ASYNC;
      }
   }
   return TransferAll(se, link, iov, rec);
}


/*
 * SparseExtent_AppendGrains --
 *    Places n absent whole grains one after another at the end of the
 *    file and writes their data (n grains of buf, in that order) in one
 *    transfer. Leaves everything as it was and says so in *placed when a
 *    grain's table is not in the cache, a grain is not absent or being
 *    allocated, or the extent is encrypted (its sectors are keyed by
 *    their place in the disk).
 */
DiskLibError
SparseExtent_AppendGrains(SparseExtent *se, const uint64 *starts, uint32 n,
                          const void *buf, Bool *placed)
{
   *placed = FALSE;
   if (n == 0 || se->key != NULL || se->md == NULL) {
      return DISKLIBERR_SUCCESS;
   }
   SparseGrainMD *md = MD(se);
   uint64 g = md->grainSize;
   uint64 span = Span(md);
   for (uint32 i = 0; i < n; i++) {
      uint64 t = starts[i] / span;
      if (starts[i] % g != 0 || t >= md->gd.numGDEs ||
          !SparseGD_Exists(&md->gd, (uint32)t)) {
         return DISKLIBERR_SUCCESS;
      }
      DiskLibError err = SparseExtent_LoadTable(se, (uint32)t);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
   }
   /* Loading one table may have sent another out of the cache. */
   for (uint32 i = 0; i < n; i++) {
      uint64 t = starts[i] / span;
      if (SparseGCache_ReadView(&md->gt.store, (uint32)t) == NULL ||
          !SparseGTCache_Loaded(&md->gt, (uint32)t) ||
          SparseGTCache_Entry(&md->gt, (uint32)t,
                              (uint32)((starts[i] % span) / g)) != 0 ||
          Overlapping(se, starts[i], starts[i] + g) != NULL) {
         return DISKLIBERR_SUCCESS;
      }
   }
   DiskLibError err = CheckGrowth(se, n * g);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   *placed = TRUE;
   uint64 at = se->endOfFile;
   for (uint32 i = 0; i < n; i++) {
      uint32 t = (uint32)(starts[i] / span);
      SparseGTCache_SetEntry(&md->gt, t, (uint32)((starts[i] % span) / g),
                             (uint32)(at + i * g));
      /* One change per table the run touches. */
      if (i + 1 == n || starts[i + 1] / span != t) {
         DiskLibError c = SparseWriteBack_Change(se, t);
         err = DISKLIB_FAILED(err) ? err : c;
      }
   }
   se->endOfFile += n * g;
   struct Wrote {
      bool finished;
      uint64 done;
      AIOMgrResult result;
      static void Done(void *data, void *, uint64 bytes, AIOMgrResult r) {
         ((Wrote *)data)->finished = true;
         ((Wrote *)data)->done = bytes;
         ((Wrote *)data)->result = r;
      }
   } w = {false, 0, AIOMGR_SUCCESS};
   uint64 want = n * g * DISKLIB_SECTOR_SIZE;
   struct iovec v = {(void *)buf, (size_t)want};
   AIOMgrResult r = AIOMgr_Queue(se->handle, &v, 1, TRUE,
                                 at * DISKLIB_SECTOR_SIZE, want, NULL,
                                 Wrote::Done, &w);
   while (r == AIOMGR_ASYNC && !w.finished && AIOMgr_Poll(se->handle, 0, 0)) {
   }
   if (r != AIOMGR_ASYNC && !AIOMGR_IS_SUCCESS(r)) {
      w.result = r;
   } else if (!w.finished) {
      w.result = AIOMgr_ResultFromFileIO(FILEIO_ERROR);
   }
   DiskLibError data = DiskLib_MakeError(DISKLIBERR_IOMGR, w.result);
   if (DISKLIB_SUCCEEDED(data) && w.done != want) {
      data = DiskLib_MakeError(DISKLIBERR_IOMGR,
                               AIOMgr_ResultFromFileIO(FILEIO_WRITE_ERROR_NOSPC));
   }
   if (DISKLIB_FAILED(data)) {
      Log(SPARSEPFX "\"%s\" : failed to grow disk: %s (%d).\n", se->path,
          DiskLib_ErrorText(data), (int)data);
      return data;
   }
   return err;
}


namespace {

struct TableWait {
   bool done;
   DiskLibError result;
};


void
TableLoaded(void *data, DiskLibError result)
{
   TableWait *w = (TableWait *)data;
   w->done = true;
   w->result = result;
}

} // namespace


DiskLibError
SparseExtent_LoadTable(SparseExtent *se, uint32 t)
{
   SparseGrainMD *md = MD(se);
   if (SparseGCache_ReadView(&md->gt.store, t) != NULL &&
       SparseGTCache_Loaded(&md->gt, t)) {
      return DISKLIBERR_SUCCESS;
   }
   TableWait w = {false, DISKLIBERR_SUCCESS};
   if (SparseGCache_ReadView(&md->gt.store, t) == NULL) {
      SparseGTCache_Load(&md->gt, se->handle, se->path, t,
                         SparseGD_Entry(&md->gd, t), FALSE, TableLoaded, &w);
   } else {
      SparseGTCache_Wait(&md->gt, t, TableLoaded, &w);
   }
   while (!w.done && AIOMgr_Poll(se->handle, 0, 0)) {
   }
   return !w.done ? (DiskLibError)DISKLIBERR_NOIO : w.result;
}
