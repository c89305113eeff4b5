/* sparseCache.cpp --
 *    The grain directory of an open sparse extent, the store of its
 *    grain table buffers (all-zero tables share one buffer), and the
 *    table cache that loads tables on demand and parks the requests that
 *    need a table while it is read.
 */
#include <stdlib.h>
#include <string.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "log.h"
#include "sparse.h"
#include "vm_assert.h"



// Returns a zero-filled buffer aligned to 4096 bytes, which the caller releases with free(). A
// request for 0 bytes still allocates one, so the result is never NULL.
uint8 *
Sparse_AlignedZeros(size_t bytes)
{
   void *p = NULL;
   if (posix_memalign(&p, 4096, bytes != 0 ? bytes : 1) != 0) {
      PANIC_MEM_FAILURE();
   }
   memset(p, 0, bytes);
   return (uint8 *)p;
}


#if defined(__x86_64__) && defined(__GNUC__)
namespace {

/* 128 bytes ORed per step, one load per 32 bytes: twice memcmp's speed
 * on tables the checker just read. */
__attribute__((target("avx2"))) Bool
AllZeroWide(const uint8 *p, size_t n)
{
   for (; n >= 128; p += 128, n -= 128) {
      __m256i a = _mm256_loadu_si256((const __m256i *)p);
      __m256i b = _mm256_loadu_si256((const __m256i *)(p + 32));
      __m256i c = _mm256_loadu_si256((const __m256i *)(p + 64));
      __m256i d = _mm256_loadu_si256((const __m256i *)(p + 96));
      __m256i o = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
      // testz yields 1 only when no bit of o is set, so one test settles all 128 bytes.
      if (!_mm256_testz_si256(o, o)) {
         return FALSE;
      }
   }
   for (; n > 0; p++, n--) {
      if (*p != 0) {
         return FALSE;
      }
   }
   return TRUE;
}

// Reads 128 bytes from p without any bounds check; the caller makes sure they lie within the
// buffer.
inline __attribute__((target("avx2"), always_inline)) __m256i
Or128(const uint8 *p)
{
   return _mm256_or_si256(
      _mm256_or_si256(_mm256_loadu_si256((const __m256i *)p),
                      _mm256_loadu_si256((const __m256i *)(p + 32))),
      _mm256_or_si256(_mm256_loadu_si256((const __m256i *)(p + 64)),
                      _mm256_loadu_si256((const __m256i *)(p + 96))));
}

/* From the end: 256 bytes per test, then 32 to find the last that is not
 * zero. */
__attribute__((target("avx2"))) size_t
ZeroSuffixWide(const uint8 *p, size_t n)
{
   size_t end = n;
   // A block that fails the test is not subtracted from end, so the narrower loops search it
   // again. With n = 300 and the last non-zero byte at offset 99, this loop stops at once, the
   // 32-byte loop brings end down to 108, the byte loop to 100, and the result is 200.
   for (; end >= 256; end -= 256) {
      __m256i o = _mm256_or_si256(Or128(p + end - 256), Or128(p + end - 128));
      if (!_mm256_testz_si256(o, o)) {
         break;
      }
   }
   for (; end >= 32; end -= 32) {
      __m256i o = _mm256_loadu_si256((const __m256i *)(p + end - 32));
      if (!_mm256_testz_si256(o, o)) {
         break;
      }
   }
   for (; end > 0 && p[end - 1] == 0; end--) {
   }
   return n - end;
}

// Set once during static initialisation. Until then it reads as false, which merely selects the
// portable loops with the same results.
const bool kWide = __builtin_cpu_supports("avx2");

} // namespace
#endif


// An empty range counts as all zero.
Bool
Sparse_AllZero(const uint8 *p, size_t n)
{
#if defined(__x86_64__) && defined(__GNUC__)
   if (kWide) {
      return AllZeroWide(p, n);
   }
#endif
   /* memcmp against zeros compares in wide words where a byte loop would
    * not. */
   static const uint8 zeros[4096] = {};
   while (n > 0) {
      // The last piece may be shorter than the zero block: n = 5000 is compared as 4096 and then
      // 904 bytes.
      size_t k = n < sizeof zeros ? n : sizeof zeros;
      if (memcmp(p, zeros, k) != 0) {
         return FALSE;
      }
      p += k;
      n -= k;
   }
   return TRUE;
}


// Counts the zero bytes at the end of the range, n when there is nothing else. n minus the result
// is thus the length up to and including the last non-zero byte.
size_t
Sparse_ZeroSuffix(const uint8 *p, size_t n)
{
#if defined(__x86_64__) && defined(__GNUC__)
   if (kWide) {
      return ZeroSuffixWide(p, n);
   }
#endif
   size_t end = n;
   for (; end >= 8; end -= 8) {
      uint64 x;
      // Copied rather than dereferenced because p + end - 8 need not be aligned. Byte order is
      // irrelevant to a test against zero.
      memcpy(&x, p + end - 8, 8);
      if (x != 0) {
         break;
      }
   }
   for (; end > 0 && p[end - 1] == 0; end--) {
   }
   return n - end;
}


/* ---- Directory ---- */

DiskLibError
SparseGD_Load(SparseGDCache *gd, AIOMgrHandle *h, uint64 sector,
              uint32 numGDEs)
{
   // Widened before the multiplication: in 32 bits, 0x40000000 entries would give a size of 0.
   size_t bytes = (size_t)numGDEs * 4;
   uint32 *entries = (uint32 *)malloc(bytes != 0 ? bytes : 1);
   if (entries == NULL) {
      PANIC_MEM_FAILURE();
   }
   // Emptied before the read, so a failed load leaves a directory without entries rather than a
   // pointer to the freed buffer. Entries from an earlier load are not released here;
   // SparseGD_Free must come first.
   gd->numGDEs = 0;
   gd->entries = NULL;
   /* Read in place: the file's order is the host's on nearly every
    * machine, and a large disk's directory is tens of KiB. */
   AIOMgrResult r = bytes != 0 ? Sparse_ReadAt(h, entries, bytes,
                                               sector * DISKLIB_SECTOR_SIZE)
                               : AIOMGR_SUCCESS;
   if (!AIOMGR_IS_SUCCESS(r)) {
      free(entries);
      return DiskLib_MakeError(DISKLIBERR_IOMGR, r);
   }
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
   for (uint32 i = 0; i < numGDEs; i++) {
      entries[i] = Sparse_Get32((const uint8 *)&entries[i]);
   }
#endif
   gd->numGDEs = numGDEs;
   gd->entries = entries;
   return DISKLIBERR_SUCCESS;
}


// Changes the copy in memory only; writing the directory to the file is up to the caller.
void
SparseGD_SetEntry(SparseGDCache *gd, uint32 i, uint32 value)
{
   ASSERT(i < gd->numGDEs);
   gd->entries[i] = value;
}


uint64
SparseGD_RedundantPlace(const SparseGDCache *gd, uint32 i, uint64 rgdOffset,
                        uint64 gdOffset)
{
   // Relies on a table lying equally far behind its directory in both copies. With gdOffset 20 and
   // rgdOffset 5, a primary table at sector 30 has its redundant twin at 30 + 5 - 20 = 15.
   return (uint64)SparseGD_Entry(gd, i) + rgdOffset - gdOffset;
}


void
SparseGD_Free(SparseGDCache *gd)
{
   free(gd->entries);
   gd->entries = NULL;
   gd->numGDEs = 0;
}


/* ---- Table buffer store ---- */

void
SparseGCache_Create(SparseGCache *g, uint32 count, size_t tableBytes)
{
   g->mode = 0;
   g->count = count;
   g->tableBytes = tableBytes;
   // A slot is in one of three states: NULL for no table, the SPARSE_SHARED_ZERO marker, or a
   // buffer the slot owns. calloc starts them all at NULL, and asking for at least one element
   // keeps a NULL result from meaning anything but lack of memory.
   g->slots = (uint8 **)calloc(count != 0 ? count : 1, sizeof *g->slots);
   g->pins = (uint8 *)calloc(count != 0 ? count : 1, 1);
   g->zeroTable = NULL;
   if (g->slots == NULL || g->pins == NULL) {
      PANIC_MEM_FAILURE();
   }
}


// Pins are not consulted, so reads into the buffers must have finished before this call.
void
SparseGCache_Destroy(SparseGCache *g)
{
   /* A large disk has thousands of slots, most of them empty: a call per
    * slot cost a close more than the rest of it. */
   for (uint32 i = 0; i < g->count && g->slots != NULL; i++) {
      uint8 *b = g->slots[i];
      if (b != NULL && b != SPARSE_SHARED_ZERO) {
         free(b);
      }
   }
   free(g->slots);
   free(g->pins);
   free(g->zeroTable);
   // Leaves count 0 and no pointers, so destroying the store again does nothing.
   memset(g, 0, sizeof *g);
}


// Copy on write: a slot on the shared table first gets its own zeroed buffer, so a change cannot
// show up in other slots. An empty slot yields NULL.
uint8 *
SparseGCache_WriteView(SparseGCache *g, uint32 i)
{
   ASSERT(i < g->count);
   if (g->slots[i] == SPARSE_SHARED_ZERO) {
      g->slots[i] = Sparse_AlignedZeros(g->tableBytes);
   }
   return g->slots[i];
}


// Discards whatever the slot held, including changes not yet written. cont, when given, runs
// before this returns.
uint8 *
SparseGCache_NewBuffer(SparseGCache *g, uint32 i,
                       void (*cont)(void *data, uint8 *buffer), void *data)
{
   ASSERT(i < g->count);
   SparseGCache_Drop(g, i);
   g->slots[i] = Sparse_AlignedZeros(g->tableBytes);
   if (cont != NULL) {
      cont(data, g->slots[i]);
   }
   return g->slots[i];
}


// Swaps a private buffer of nothing but zeros for the marker. Pointers obtained to that buffer
// earlier are invalid afterwards.
void
SparseGCache_Compact(SparseGCache *g, uint32 i)
{
   ASSERT(i < g->count);
   uint8 *b = g->slots[i];
   if (b == NULL || b == SPARSE_SHARED_ZERO || !Sparse_AllZero(b, g->tableBytes)) {
      return;
   }
   // Allocated by the first table that needs it and before the marker is set, so no slot carries
   // the marker while zeroTable is NULL.
   if (g->zeroTable == NULL) {
      g->zeroTable = Sparse_AlignedZeros(g->tableBytes);
   }
   free(b);
   g->slots[i] = SPARSE_SHARED_ZERO;
}


void
SparseGCache_Drop(SparseGCache *g, uint32 i)
{
   ASSERT(i < g->count);
   // The marker is not heap memory and must not reach free(); a NULL slot may.
   if (g->slots[i] != SPARSE_SHARED_ZERO) {
      free(g->slots[i]);
   }
   g->slots[i] = NULL;
}


Bool
SparseGCache_IsShared(const SparseGCache *g, uint32 i)
{
   ASSERT(i < g->count);
   return g->slots[i] == SPARSE_SHARED_ZERO;
}


Bool
SparseGCache_Pin(SparseGCache *g, uint32 i)
{
   ASSERT(i < g->count);
   // The count is one byte: going past 255 would wrap to 0 and make a pinned table look unpinned.
   // FALSE means no pin was added.
   if (g->pins[i] == 255) {
      return FALSE;
   }
   g->pins[i]++;
   return TRUE;
}


// Reaching zero frees nothing; whoever unpins decides what becomes of the buffer.
void
SparseGCache_Unpin(SparseGCache *g, uint32 i)
{
   ASSERT(i < g->count && g->pins[i] > 0);
   g->pins[i]--;
}


uint8
SparseGCache_Pins(const SparseGCache *g, uint32 i)
{
   ASSERT(i < g->count);
   return g->pins[i];
}


/* ---- Table cache ---- */

void
SparseGTCache_Create(SparseGTCache *c, uint32 count, size_t tableBytes)
{
   SparseGCache_Create(&c->store, count, tableBytes);
   c->count = count;
   // Kept apart from the slots because a slot has its buffer from the start of a read, while this
   // flag is set only once the contents have arrived.
   c->loaded = (uint8 *)calloc(count != 0 ? count : 1, 1);
   if (c->loaded == NULL) {
      PANIC_MEM_FAILURE();
   }
   c->waiters = new std::deque<SparseGTWaiter>;
}


void
SparseGTCache_Destroy(SparseGTCache *c)
{
   SparseGCache_Destroy(&c->store);
   free(c->loaded);
   // Requests still parked are discarded without their continuations being called.
   delete c->waiters;
   c->loaded = NULL;
   c->waiters = NULL;
   c->count = 0;
}


void
SparseGTCache_SetLoaded(SparseGTCache *c, uint32 i)
{
   ASSERT(i < c->count);
   c->loaded[i] = 1;
}


void
SparseGTCache_ClearLoaded(SparseGTCache *c, uint32 i)
{
   ASSERT(i < c->count);
   c->loaded[i] = 0;
}


uint32
SparseGTCache_State(const SparseGTCache *c, uint64 sector, uint32 gtesPerGT,
                    uint64 grainSize, uint32 *grain)
{
   // Sector 70000 with grains of 128 sectors and 512 entries per table is grain 546, so table 1,
   // index 34.
   uint64 grainNo = sector / grainSize;
   uint32 table = (uint32)(grainNo / gtesPerGT);
   uint32 index = (uint32)(grainNo % gtesPerGT);

   // The slot is tested before the flag, since dropping a buffer leaves the flag as it was. *grain
   // is written only when the table is loaded.
   if (SparseGCache_ReadView(&c->store, table) == NULL) {
      return SPARSE_GT_NOTCACHED;
   }
   if (!SparseGTCache_Loaded(c, table)) {
      return SPARSE_GT_LOADING;
   }
   if (grain != NULL) {
      uint32 gte = SparseGTCache_Entry(c, table, index);
      *grain = gte == 0 ? SPARSE_GRAIN_ABSENT
                        : gte == 1 ? SPARSE_GRAIN_ZEROED : SPARSE_GRAIN_PRESENT;
   }
   return SPARSE_GT_LOADED;
}


void
SparseGTCache_SetEntry(SparseGTCache *c, uint32 table, uint32 index,
                       uint32 value)
{
   // The write view must be used here: the table may be on the shared zeros. Only memory changes,
   // and the value is stored in the file's byte order.
   uint8 *b = SparseGCache_WriteView(&c->store, table);
   ASSERT(b != NULL && (size_t)index * 4 < c->store.tableBytes);
   Sparse_Put32(b + 4 * (size_t)index, value);
}


namespace {

// What one read needs on completion. SparseGTCache_Load allocates it and TableLoaded frees it;
// name is only borrowed and must outlive the read.
struct TableLoad {
   SparseGTCache *cache;
   const char *name;
   uint32 index;
   Bool forRead;
   size_t bytes;
   SparseTableContinue cont;
   void *data;
};


void
TableLoaded(void *data, void *, uint64 bytesDone, AIOMgrResult result)
{
   TableLoad *t = (TableLoad *)data;
   SparseGTCache *c = t->cache;
   uint32 i = t->index;
   DiskLibError err = DISKLIBERR_SUCCESS;

   // Released first, so that the pin test on the failure path counts only other holders.
   SparseGCache_Unpin(&c->store, i);
   if (!AIOMGR_IS_SUCCESS(result)) {
      err = DiskLib_MakeError(DISKLIBERR_IOMGR, result);
   } else if (bytesDone != t->bytes) {
      // A read that succeeded but came up short is a failure too, as the rest of the buffer would
      // pass for absent grains.
      err = DiskLib_MakeError(DISKLIBERR_IOMGR,
                              AIOMgr_ResultFromFileIO(FILEIO_READ_ERROR_EOF));
   }
   if (DISKLIB_SUCCEEDED(err)) {
      SparseGTCache_SetLoaded(c, i);
      if (t->forRead) {
         SparseGCache_Compact(&c->store, i);
      }
   } else {
      Log(SPARSEPFX "\"%s\" : failed to load GT cache entry %d.\n", t->name,
          (int)i);
      /* Never taken for zeros: the next request reads it again. */
      if (SparseGCache_Pins(&c->store, i) == 0) {
         // With another pin left the buffer stays, because its holder may still be using it.
         SparseGCache_Drop(&c->store, i);
      }
   }
   // Copied out so that t is gone before any continuation runs. The loader's own continuation goes
   // first, then the waiters in order of arrival; the cache must survive the former.
   SparseTableContinue cont = t->cont;
   void *contData = t->data;
   free(t);
   if (cont != NULL) {
      cont(contData, err);
   }
   SparseGTCache_ReleaseWaiters(c, i, err);
}

} // namespace


// Replaces any table already in the slot, so it is meant for one that is not cached. The outcome,
// good or bad, reaches cont through TableLoaded.
void
SparseGTCache_Load(SparseGTCache *c, AIOMgrHandle *h, const char *name,
                   uint32 i, uint64 sector, Bool forRead,
                   SparseTableContinue cont, void *data)
{
   /* The slot says "loading" before the read can complete. */
   uint8 *buf = SparseGCache_NewBuffer(&c->store, i, NULL, NULL);
   // Pairs with the unpin in TableLoaded and so has to precede the queueing.
   SparseGCache_Pin(&c->store, i);
   SparseGTCache_ClearLoaded(c, i);

   TableLoad *t = (TableLoad *)calloc(1, sizeof *t);
   if (t == NULL) {
      PANIC_MEM_FAILURE();
   }
   *t = {c, name, i, forRead, c->store.tableBytes, cont, data};
   struct iovec v = {buf, c->store.tableBytes};
   AIOMgrResult r = AIOMgr_Queue(h, &v, 1, FALSE, sector * DISKLIB_SECTOR_SIZE,
                                 c->store.tableBytes, NULL, TableLoaded, t);
   (void)r;   /* the callback has the result */
}


// Never calls cont itself, even if the table is already loaded, so the caller first checks that a
// load is under way.
void
SparseGTCache_Wait(SparseGTCache *c, uint32 i, SparseTableContinue cont,
                   void *data)
{
   c->waiters->push_back({i, cont, data});
}


void
SparseGTCache_ReleaseWaiters(SparseGTCache *c, uint32 i, DiskLibError result)
{
   // Matching requests are moved out before any is called: a continuation may wait or load again,
   // and changing the deque during the walk would invalidate the iterator. Requests parked
   // meanwhile stay queued for a later release.
   std::deque<SparseGTWaiter> mine;

   for (auto it = c->waiters->begin(); it != c->waiters->end();) {
      if (it->index == i) {
         mine.push_back(*it);
         it = c->waiters->erase(it);
      } else {
         ++it;
      }
   }
   for (const SparseGTWaiter &w : mine) {
      w.cont(w.data, result);
   }
}
