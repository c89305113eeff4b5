/* dataCache.cpp --
 *    The disk data cache: pages of a disk's sectors on a demand and a
 *    read-ahead LRU list, found through a hash, recycled through pools,
 *    read ahead when access looks sequential, and kept consistent with
 *    every write, which always goes to the chain.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "chain.h"
#include "dataCache.h"
#include "log.h"
#include "util.h"
#include "vm_assert.h"

#define CACHEPFX "DISKLIB-CACHE :"

struct DataCache;

namespace {

/* Page flags; the dump prints the letters of the first six. */
enum {
   PG_DEMAND = 1,
   PG_HASH = 2,
   PG_BUSY = 4,
   PG_VALID = 8,
   PG_RA = 16,
   PG_FREE = 32,
   PG_QUEUED = 64,
   PG_RUNHEAD = 128,
};

const char kFlagLetters[] = "CHBVRF";
const uint32 kPoolMax = 64;
/* Dump lines break before 4135 characters, and before the log's 4096-byte
 * message (prefix and newline included) would cut them. */
const size_t kLineMax = 4096 - 1 - sizeof(CACHEPFX);
const int kWriteActiveLine = 3568;
/* Reads of at least this many sectors that find none of their pages in
 * the cache go straight to the chain: copying them through pages costs
 * more than the read-ahead saves (see bench_disklib_cache). */
const uint64 kDirectSectors = 256;
/* Reads of whole pages from this many sectors on never read ahead into
 * pages, and go straight to the chain, into the caller's buffers, when
 * they find none of their pages: a stream of them would otherwise be
 * served from read-ahead pages, a second copy that costs more than the
 * host's own read-ahead leaves to save (64 KiB streams took 1.85x the
 * file's time through the pages, 1.1x straight; see bench_disklib_cache).
 * Below this, hits on a hot working set pay for the pages (4 to 32 KiB
 * served from pages in 0.3x to 0.5x the file's time). */
const uint64 kWholeDirectSectors = 128;
/* A stream of whole-page reads from this size on, each going on where
 * the last ended, reads straight into the caller's buffers too and
 * leaves the read-ahead to the host: through read-ahead pages the second
 * copy made 16 and 32 KiB streams 1.3x to 1.8x the file's time, while
 * 4 and 8 KiB streams gain from the batched read-ahead. */
const uint64 kStreamDirectSectors = 32;
/* Once reads that found none of their pages outweigh those that found
 * one by this much, reads of whole pages without read-ahead go straight
 * to the chain too: a random workload larger than the cache only pays
 * for the copy. Such a read leaves its page numbers in a table of the
 * cache's size (no data), so that a page read again is found: that read
 * goes through the pages and is kept. A read that finds a page, or the
 * number of one, counts kHitWeight misses back: the chance hits of a
 * random workload leave the skipping on, a hot working set ends it
 * within a few reads. (Sending one read in 16 through the pages instead
 * made random 4 KiB reads about 3% slower and evicted pages for nothing.) */
const uint64 kMissStreakBypass = 64;
const uint64 kHitWeight = 16;
const uint64 kMissScoreMax = 2 * kMissStreakBypass;
const uint64 kNoPage = ~0ull;

enum { LIST_DEMAND = 0, LIST_RA = 1, LIST_NONE = 2 };

struct Page;
struct Run;
struct WriteReq;
struct Waiter;

/* A list that keeps its first N items in place: the lists a request
 * builds are short, and a heap block for each costs more than the rest
 * of a cached read. */
template <typename T, size_t N>
class SmallVec {
public:
   SmallVec() = default;
   SmallVec(const SmallVec &) = delete;
   SmallVec &operator=(const SmallVec &) = delete;

   size_t size() const { return n_; }
   bool empty() const { return n_ == 0; }
   T *data() { return heap_.empty() ? inline_ : heap_.data(); }
   const T *data() const { return heap_.empty() ? inline_ : heap_.data(); }
   T *begin() { return data(); }
   T *end() { return data() + n_; }
   T &operator[](size_t i) { return data()[i]; }
   const T &operator[](size_t i) const { return data()[i]; }
   T &back() { return data()[n_ - 1]; }
   void push_back(T v) {
      if (heap_.empty() && n_ < N) {
         inline_[n_++] = v;
         return;
      }
      if (heap_.empty()) {
         heap_.assign(inline_, inline_ + n_);
      }
      heap_.push_back(v);
      n_++;
   }
   void assign(const T *from, const T *to) {
      clear();
      for (const T *i = from; i != to; i++) {
         push_back(*i);
      }
   }
   void clear() {
      heap_.clear();
      n_ = 0;
   }

private:
   T inline_[N];
   std::vector<T> heap_;
   size_t n_ = 0;
};

typedef SmallVec<Waiter *, 8> WaiterList;
typedef SmallVec<Page *, 16> PageList;
typedef SmallVec<size_t, 8> StartList;

struct Page {
   uint64 num;
   uint32 flags;
   uint32 list;             /* LIST_* */
   uint8 *buf;
   uint32 sectors;          /* of the disk in this page */
   Page *lruPrev, *lruNext;
   Page *hashNext;
   Page *qPrev, *qNext;
   Waiter *wHead, *wTail;
   Run *run;                /* the read filling the page */
   bool dropped;            /* out of the cache; its run frees it */
};

/* A request's use of one page. */
struct Waiter {
   Waiter *prev, *next;     /* on the page */
   Page *page;              /* NULL once off the page */
   bool isWrite;
   IOVector *iov;           /* the request */
   DiskLibIOCompletion *rec; /* reads */
   uint64 reqOff;           /* bytes into the request */
   uint32 pageOff;          /* bytes into the page */
   uint32 len;
   uint64 reqStart;         /* the request's first sector and bytes */
   uint64 reqBytes;
   bool waitsForWrite;      /* a read already served, held for a write */
   WriteReq *wr;            /* writes: NULL once the write completed */
   Waiter *wrNext;
   uint8 *data;             /* writes to a busy page: the bytes to apply */
};

struct Lru {
   Page *head, *tail;       /* head: most recent */
   uint64 limit;
   uint64 count;
};

/* Pages a run's vector holds in place. */
const uint32 kRunInline = 8;

/* One vectored chain read over consecutive pages. */
struct Run {
   DiskLibIOCompletion rec;
   DataCache *cache;        /* NULL once the cache is gone */
   Run *prev, *next;
   SmallVec<Page *, kRunInline> pages;
   IOVector *iov;           /* &vec, or a heap vector for longer runs */
   IOVector vec;
   IOVectorEntry entries[kRunInline];
};

/* A write that touched cached pages. */
struct WriteReq {
   DiskLibIOCompletion rec;
   DataCache *cache;
   WriteReq *prev, *next;
   IOVector *iov;
   DiskLibIOCompletion *callerRec;
   Waiter *waiters;
};

} // namespace

struct DataCache {
   char *name;
   DiskHandle *handle;
   DiskChain *chain;
   DataCacheParams params;
   uint32 pageSize;         /* sectors */
   uint32 pageShift;
   uint64 pageCount;
   uint64 capacity;         /* sectors */
   uint64 capPages;
   uint64 grainPages;
   Lru lists[2];
   Page **hash;
   uint64 bucketMask;       /* buckets - 1, a power of two */
   /* A bit per bucket that holds a page: most look-ups of a random read
    * end here, in a few cache lines, instead of in the buckets' and the
    * pages' lines (two cache misses a read). */
   uint64 *bucketUsed;
   Page *freePool;
   uint32 freeCount;
   Waiter *waiterPool;
   uint32 waiterCount;
   Page *qHead, *qTail;
   uint64 qLen;
   uint64 livePages;
   Run *runs;
   Run *runPool;            /* finished runs for reuse */
   uint32 runPoolCount;
   WriteReq *writes;
   uint32 busyCnt;

   /* Read-ahead configuration, in pages. */
   bool raOn;
   uint64 minRA, maxRA, seqPages, smallCap, listStep, listInit, listMax;
   uint64 smallRequest;     /* sectors */
   uint32 extraRA;

   /* Read-ahead state. */
   uint64 expNext, winEnd, raSize, raLow, raUp, lastLen, runThresh;
   uint32 extraCnt;
   uint32 raInFlight;
   uint64 prevStart, prevCount, prevBytes;
   uint64 numReads;

   uint64 requests;
   uint64 missScore;        /* misses less kHitWeight a hit, within bounds */
   uint64 *seen;            /* page numbers read past the pages, or kNoPage */
   uint32 seenShift;        /* 64 - log2 of its size */
};

namespace {

/* ---- Pages, lists and pools ---- */

uint64
Min(uint64 a, uint64 b)
{
   return a < b ? a : b;
}


uint64
Max(uint64 a, uint64 b)
{
   return a > b ? a : b;
}


uint64
PageBytes(const DataCache *c)
{
   return (uint64)c->pageSize * DISKLIB_SECTOR_SIZE;
}


void
LruUnlink(DataCache *c, Page *p)
{
   if (p->list == LIST_NONE) {
      return;
   }
   Lru *l = &c->lists[p->list];
   (p->lruPrev != NULL ? p->lruPrev->lruNext : l->head) = p->lruNext;
   (p->lruNext != NULL ? p->lruNext->lruPrev : l->tail) = p->lruPrev;
   p->lruPrev = p->lruNext = NULL;
   p->list = LIST_NONE;
   l->count--;
}


void
LruPush(DataCache *c, Page *p, uint32 list)
{
   LruUnlink(c, p);
   Lru *l = &c->lists[list];
   p->lruNext = l->head;
   p->lruPrev = NULL;
   (l->head != NULL ? l->head->lruPrev : l->tail) = p;
   l->head = p;
   p->list = list;
   l->count++;
}


bool
BucketUsed(const DataCache *c, uint64 b)
{
   return (c->bucketUsed[b >> 6] >> (b & 63) & 1) != 0;
}


Page *
Lookup(DataCache *c, uint64 num)
{
   uint64 b = num & c->bucketMask;
   if (!BucketUsed(c, b)) {
      return NULL;
   }
   for (Page *p = c->hash[b]; p != NULL; p = p->hashNext) {
      if (p->num == num) {
         return p;
      }
   }
   return NULL;
}


void
HashInsert(DataCache *c, Page *p)
{
   uint64 i = p->num & c->bucketMask;
   Page **b = &c->hash[i];
   p->hashNext = *b;
   *b = p;
   c->bucketUsed[i >> 6] |= 1ull << (i & 63);
   p->flags |= PG_HASH;
}


void
HashRemove(DataCache *c, Page *p)
{
   if ((p->flags & PG_HASH) == 0) {
      return;
   }
   uint64 i = p->num & c->bucketMask;
   for (Page **b = &c->hash[i]; *b != NULL; b = &(*b)->hashNext) {
      if (*b == p) {
         *b = p->hashNext;
         break;
      }
   }
   if (c->hash[i] == NULL) {
      c->bucketUsed[i >> 6] &= ~(1ull << (i & 63));
   }
   p->hashNext = NULL;
   p->flags &= ~PG_HASH;
}


void
QueueRemove(DataCache *c, Page *p)
{
   if ((p->flags & PG_QUEUED) == 0) {
      return;
   }
   (p->qPrev != NULL ? p->qPrev->qNext : c->qHead) = p->qNext;
   (p->qNext != NULL ? p->qNext->qPrev : c->qTail) = p->qPrev;
   p->qPrev = p->qNext = NULL;
   p->flags &= ~PG_QUEUED;
   c->qLen--;
}


/* Into the I/O queue in page order (mostly at the tail). */
void
QueueInsert(DataCache *c, Page *p)
{
   Page *after = c->qTail;
   while (after != NULL && after->num > p->num) {
      after = after->qPrev;
   }
   p->qPrev = after;
   p->qNext = after != NULL ? after->qNext : c->qHead;
   (p->qNext != NULL ? p->qNext->qPrev : c->qTail) = p;
   (after != NULL ? after->qNext : c->qHead) = p;
   p->flags |= PG_QUEUED;
   c->qLen++;
}


void
FreePageMemory(Page *p)
{
   free(p->buf);
   delete p;
}


/* A page for num: from the free pool, else new. Not yet hashed or
 * listed. */
Page *
TakePage(DataCache *c, uint64 num)
{
   Page *p;

   if (c->freePool != NULL) {
      p = c->freePool;
      c->freePool = p->lruNext;
      c->freeCount--;
   } else {
      p = new Page;
      void *buf = NULL;
      if (posix_memalign(&buf, 4096, PageBytes(c)) != 0) {
         PANIC_MEM_FAILURE();
      }
      p->buf = (uint8 *)buf;
   }
   c->livePages++;
   p->num = num;
   p->flags = 0;
   p->list = LIST_NONE;
   p->lruPrev = p->lruNext = p->hashNext = p->qPrev = p->qNext = NULL;
   p->wHead = p->wTail = NULL;
   p->run = NULL;
   p->dropped = false;
   uint64 first = num << c->pageShift;
   p->sectors = (uint32)Min(c->pageSize, c->capacity - first);
   /* Reads fill the rest; only the tail of the disk's last page would
    * keep old bytes. */
   if (p->sectors < c->pageSize) {
      memset(p->buf, 0, PageBytes(c));
   }
   return p;
}


/* An unlisted, idle page back to the pool, or freed. The pool keeps up
 * to the cache's page count (at least 64): a read as large as the cache
 * makes all its pages before the trim releases the old ones, so a
 * smaller pool sent every page of such a read back to the allocator.
 * Memory stays within twice the cache's size. */
void
ReleasePage(DataCache *c, Page *p)
{
   c->livePages--;
   if (c->freeCount < kPoolMax || c->freeCount < c->pageCount) {
      p->flags = PG_FREE;
      p->lruNext = c->freePool;
      c->freePool = p;
      c->freeCount++;
   } else {
      FreePageMemory(p);
   }
}


Waiter *
TakeWaiter(DataCache *c)
{
   Waiter *w = c->waiterPool;
   if (w != NULL) {
      c->waiterPool = w->next;
      c->waiterCount--;
   } else {
      w = (Waiter *)malloc(sizeof *w);
      if (w == NULL) {
         PANIC_MEM_FAILURE();
      }
   }
   memset(w, 0, sizeof *w);
   return w;
}


void
GiveWaiter(DataCache *c, Waiter *w)
{
   free(w->data);
   /* As many as the cache has pages: a read as large as the cache takes
    * one per page, and would otherwise go to the allocator each time. */
   if (c != NULL && (c->waiterCount < kPoolMax || c->waiterCount < c->pageCount)) {
      w->next = c->waiterPool;
      c->waiterPool = w;
      c->waiterCount++;
   } else {
      free(w);
   }
}


void
WaiterAppend(Page *p, Waiter *w)
{
   w->page = p;
   w->next = NULL;
   w->prev = p->wTail;
   (p->wTail != NULL ? p->wTail->next : p->wHead) = w;
   p->wTail = w;
}


void
WaiterUnlink(Waiter *w)
{
   Page *p = w->page;
   (w->prev != NULL ? w->prev->next : p->wHead) = w->next;
   (w->next != NULL ? w->next->prev : p->wTail) = w->prev;
   w->prev = w->next = NULL;
   w->page = NULL;
}


/* The part of the request that falls into page num. */
void
Portion(const DataCache *c, const IOVector *iov, uint64 num, uint64 *reqOff,
        uint32 *pageOff, uint32 *len)
{
   uint64 reqStart = iov->startSector * DISKLIB_SECTOR_SIZE;
   uint64 reqEnd = reqStart + iov->numBytes;
   uint64 pgStart = (num << c->pageShift) * DISKLIB_SECTOR_SIZE;
   uint64 pgEnd = pgStart + PageBytes(c);
   uint64 start = Max(reqStart, pgStart);
   uint64 end = Min(reqEnd, pgEnd);

   *reqOff = start - reqStart;
   *pageOff = (uint32)(start - pgStart);
   *len = end > start ? (uint32)(end - start) : 0;
}


bool
IsMarker(const IOVector *iov)
{
   return iov->numEntries == 1 &&
          iov->entries[0].iov_base == IOVECTOR_PLACEHOLDER_BASE &&
          iov->entries[0].iov_len == 0;
}


/* Request bytes into the page (zeros for the zero-fill marker). */
void
CopyIn(uint8 *to, const IOVector *iov, uint64 reqOff, uint32 len)
{
   if (IsMarker(iov)) {
      memset(to, 0, len);
   } else {
      IOVector_ReadAt(iov->entries, iov->numEntries, to, len, reqOff);
   }
}


void
CopyOut(const Page *p, const Waiter *w)
{
   IOVector_WriteAt(p->buf + w->pageOff, w->len, w->iov->entries,
                    w->iov->numEntries, w->reqOff);
}


bool
Overlaps(uint32 aOff, uint32 aLen, uint32 bOff, uint32 bLen)
{
   return aOff < bOff + bLen && bOff < aOff + aLen;
}


/* A write still in flight touches these bytes of the page. */
bool
WriteActive(const Page *p, uint32 off, uint32 len)
{
   for (const Waiter *w = p->wHead; w != NULL; w = w->next) {
      if (w->isWrite && w->wr != NULL && Overlaps(w->pageOff, w->len, off, len)) {
         return true;
      }
   }
   return false;
}


/* Reports every read waiter of the list with result, freeing them. The
 * callbacks may come back into the cache, so nothing may be held. */
void
ReportAll(DataCache *c, WaiterList &reads, DiskLibError result)
{
   for (Waiter *w : reads) {
      DiskLibIOCompletion *rec = w->rec;
      uint32 len = w->len;
      GiveWaiter(c, w);
      IOCompletion_Finish(rec, len, result);
   }
   reads.clear();
}


/* Takes every waiter off the page: reads are collected for reporting,
 * writes only leave the page. */
void
DetachWaiters(DataCache *c, Page *p, WaiterList &reads)
{
   while (p->wHead != NULL) {
      Waiter *w = p->wHead;
      WaiterUnlink(w);
      if (!w->isWrite) {
         reads.push_back(w);
      } else if (w->wr == NULL) {
         GiveWaiter(c, w);
      }
   }
}


/* Takes the page out of the cache; its readers get result. */
void
DropPage(DataCache *c, Page *p, DiskLibError result)
{
   WaiterList reads;

   HashRemove(c, p);
   LruUnlink(c, p);
   QueueRemove(c, p);
   DetachWaiters(c, p, reads);
   if (p->run != NULL) {
      p->dropped = true;
      c->livePages--;
   } else {
      ReleasePage(c, p);
   }
   ReportAll(c, reads, result);
}


/* Reads held for writes on the page whose writes are all done go. */
void
ReleaseWriteWaits(DataCache *c, Page *p)
{
   WaiterList reads;
   Waiter *next;

   for (Waiter *w = p->wHead; w != NULL; w = next) {
      next = w->next;
      if (!w->isWrite && w->waitsForWrite &&
          !WriteActive(p, w->pageOff, w->len)) {
         WaiterUnlink(w);
         reads.push_back(w);
      }
   }
   ReportAll(c, reads, DISKLIBERR_SUCCESS);
}


void
Evict(DataCache *c, Page *p)
{
   HashRemove(c, p);
   LruUnlink(c, p);
   ReleasePage(c, p);
}


bool
InWindow(const DataCache *c, const Page *p)
{
   return c->raOn && p->num >= c->expNext && p->num <= c->winEnd;
}


/* Trims both lists to their limits, oldest first. */
void
Trim(DataCache *c)
{
   for (uint32 l = LIST_DEMAND; l <= LIST_RA; l++) {
      Lru *list = &c->lists[l];
      Page *p = list->tail;
      while (list->count > list->limit && p != NULL) {
         Page *prev = p->lruPrev;
         if ((p->flags & (PG_BUSY | PG_QUEUED)) == 0 && p->wHead == NULL &&
             !InWindow(c, p)) {
            Evict(c, p);
         }
         p = prev;
      }
   }
}


/* ---- Chain I/O ---- */

DiskLibError
DoRWv(DataCache *c, IOVector *iov, const char *tag, DiskLibIOCompletion *rec)
{
   (void)tag;   /* who issued it, for a debugger */
   DiskLibError err = DiskChain_Ops(c->chain)->rwv(c->chain, iov, rec);
   if (!DISKLIB_IS_ASYNC(err)) {
      Log(CACHEPFX "DoRWv: '%s' %s(%" PRIu64 ":%" PRIu64 ") error %d\n",
          c->name, iov->read ? "R" : "W", iov->startSector, iov->numBytes,
          (int)err);
      IOCompletion_Finish(rec, iov->numBytes, err);
   }
   return DISKLIBERR_ASYNC;
}


void RunDone(void *data, DiskLibError result);
void IssueQueue(DataCache *c, const char *tag);


/* Reads the pages as runs starting at the given indices, each one
 * vectored read. Returns the number of runs. */
/* A run for n pages, from the pool when it has one. */
Run *
TakeRun(DataCache *c, size_t n)
{
   Run *run = c->runPool;
   if (run != NULL) {
      c->runPool = run->next;
      c->runPoolCount--;
   } else {
      run = new Run;
   }
   run->cache = c;
   run->pages.clear();
   if (n <= kRunInline) {
      run->vec.numEntries = (uint32)n;
      run->vec.entries = run->entries;
      run->vec.allocEntries = NULL;
      run->iov = &run->vec;
   } else {
      run->iov = IOVector_Alloc((uint32)n);
   }
   return run;
}


/* A finished run: back to the pool of a live cache, else freed. */
void
GiveRun(DataCache *c, Run *run)
{
   if (run->iov != &run->vec) {
      IOVector_Free(run->iov);
   }
   run->iov = NULL;
   if (c == NULL || c->runPoolCount >= kPoolMax) {
      delete run;
      return;
   }
   run->next = c->runPool;
   c->runPool = run;
   c->runPoolCount++;
}


uint32
IssueRuns(DataCache *c, Page *const *pages, size_t count,
          const StartList &starts, const char *tag)
{
   SmallVec<Run *, 8> runs;

   for (size_t r = 0; r < starts.size(); r++) {
      size_t from = starts[r];
      size_t to = r + 1 < starts.size() ? starts[r + 1] : count;
      Run *run = TakeRun(c, to - from);
      run->pages.assign(pages + from, pages + to);
      run->iov->read = TRUE;
      run->iov->startSector = run->pages[0]->num << c->pageShift;
      uint64 sectors = 0;
      for (size_t i = 0; i < run->pages.size(); i++) {
         Page *p = run->pages[i];
         p->run = run;
         run->iov->entries[i].iov_base = p->buf;
         run->iov->entries[i].iov_len = (size_t)p->sectors * DISKLIB_SECTOR_SIZE;
         sectors += p->sectors;
      }
      run->iov->numSectors = sectors;
      run->iov->numBytes = sectors * DISKLIB_SECTOR_SIZE;
      DiskLibCompletion_Init(&run->rec, run->iov->numBytes, RunDone, run, FALSE);
      Page *first = run->pages[0];
      first->flags |= PG_RUNHEAD;
      if ((first->flags & PG_RA) != 0) {
         c->raInFlight++;
      } else {
         first->flags &= ~PG_RUNHEAD;
      }
      run->prev = NULL;
      run->next = c->runs;
      if (c->runs != NULL) {
         c->runs->prev = run;
      }
      c->runs = run;
      runs.push_back(run);
   }
   /* Every run is recorded before the first goes out: completions may
    * come inside the call. */
   for (Run *run : runs) {
      DoRWv(c, run->iov, tag, &run->rec);
   }
   return (uint32)runs.size();
}


/* A batch from the head of the I/O queue, within the read-ahead reads
 * the busy count still allows. */
void
IssueQueue(DataCache *c, const char *tag)
{
   if (c->qHead == NULL || c->busyCnt <= c->raInFlight) {
      return;
   }
   uint64 allowance = c->busyCnt - c->raInFlight;
   uint32 seq = c->params.maxSeqRA;
   PageList batch;
   StartList starts;
   uint64 runLen = 0;
   Page *prev = NULL;

   for (Page *p = c->qHead; p != NULL && batch.size() < c->qLen; p = p->qNext) {
      bool start = prev == NULL || p->num != prev->num + 1;
      if (!start && (runLen >= c->runThresh ||
                     (c->grainPages != 0 && p->num % c->grainPages == 0))) {
         if (seq == 1) {
            break;
         }
         if (seq > 1) {
            seq--;
         }
         start = true;
      }
      if (start) {
         if (starts.size() == allowance) {
            break;
         }
         starts.push_back(batch.size());
         runLen = 0;
      }
      batch.push_back(p);
      runLen++;
      prev = p;
   }
   for (Page *p : batch) {
      QueueRemove(c, p);
      p->flags |= PG_BUSY;
   }
   IssueRuns(c, batch.data(), batch.size(), starts, tag);
}


/* Looks at count pages from first as read-ahead candidates: demand
 * pages stay, present pages become read-ahead pages, missing ones are
 * made and queued. Returns the pages missing or already queued; *last
 * gets the last page queued now (unchanged when none). */
uint64
MarkAhead(DataCache *c, uint64 first, uint64 count, uint64 *last)
{
   uint64 n = 0;

   for (uint64 num = first; num < first + count && num < c->capPages; num++) {
      Page *p = Lookup(c, num);
      if (p != NULL) {
         if ((p->flags & PG_DEMAND) == 0) {
            p->flags |= PG_RA;
            if ((p->flags & PG_QUEUED) != 0) {
               n++;
            }
         }
         continue;
      }
      p = TakePage(c, num);
      p->flags = PG_RA;
      HashInsert(c, p);
      LruPush(c, p, LIST_RA);
      QueueInsert(c, p);
      *last = num;
      n++;
   }
   return n;
}


/* Discards queued pages whose number lies in [from, to]. */
void
DiscardQueued(DataCache *c, uint64 from, uint64 to)
{
   Page *next;
   for (Page *p = c->qHead; p != NULL; p = next) {
      next = p->qNext;
      if (p->num >= from && p->num <= to) {
         DropPage(c, p, DISKLIBERR_INVAL);
      }
   }
}


/* ---- Read-ahead decisions ---- */

void
ResetReadAhead(DataCache *c)
{
   if (c->raSize == 0) {
      c->raSize = c->minRA;
   }
   c->raLow = c->minRA;
   c->raUp = c->maxRA;
   c->lastLen = c->seqPages;
   c->runThresh = Min(c->maxRA, c->smallCap);
   c->extraCnt = c->extraRA;
   c->lists[LIST_RA].limit = c->listInit;
}


/* Bounds for a stream of small requests of n sectors. */
void
AdaptToSmallRequests(DataCache *c, uint64 n)
{
   if (n >= c->smallRequest) {
      ResetReadAhead(c);
      return;
   }
   uint64 bound = Max(Min((16 * n) >> c->pageShift, c->maxRA), 2);
   if (bound == c->raUp) {
      return;
   }
   if (bound == c->maxRA) {
      ResetReadAhead(c);
      return;
   }
   c->raUp = bound;
   c->raLow = Min(bound, c->minRA);
   c->raSize = Min(c->raSize, bound);
   c->runThresh = Min(bound / 2, c->smallCap);
   c->lists[LIST_RA].limit = Min(Max(2 * bound, c->listInit), c->listMax);
}


/* The read the next one is measured against. */
void
RememberRead(DataCache *c, const IOVector *iov)
{
   c->prevStart = iov->startSector;
   c->prevCount = iov->numSectors;
   c->prevBytes = iov->numBytes;
   c->numReads++;
}


/* Decides the read-ahead behind a read of pages p0..p1; FALSE when the
 * read changes nothing. The pages to read ahead are c->raSize. */
bool
DecideReadAhead(DataCache *c, const IOVector *iov, uint64 p0, uint64 p1)
{
   uint64 end = p1 + 1;
   uint64 len = end - p0;
   uint64 lastPage = c->capPages - 1;
   uint64 startByte = iov->startSector * DISKLIB_SECTOR_SIZE;
   uint64 prevByte = c->prevStart * DISKLIB_SECTOR_SIZE;

   if (c->numReads > 0 && startByte >= prevByte &&
       startByte + iov->numBytes <= prevByte + c->prevBytes) {
      return false;
   }
   if (iov->numSectors != c->prevCount &&
       Min(iov->numSectors, c->prevCount) < c->smallRequest) {
      AdaptToSmallRequests(c, iov->numSectors);
   }

   bool reset = c->numReads == 0 || end >= lastPage;
   if (!reset) {
      if (p0 < c->expNext || p0 > c->winEnd) {
         uint64 dist = p0 < c->expNext ? c->expNext - p0 : p0 - c->winEnd;
         reset = dist > c->lastLen;
      }
      if (!reset) {
         c->lastLen = len;
         if (c->raSize == c->minRA && len < c->runThresh) {
            c->raSize++;
         } else if (c->raSize < c->raUp) {
            if (c->raSize == c->minRA) {
               c->raSize++;
            }
            do {
               c->raSize = Min(c->raSize * 2, c->raUp);
               Lru *ra = &c->lists[LIST_RA];
               if (ra->limit < c->listMax) {
                  ra->limit = Min(ra->limit + c->listStep, c->listMax);
               }
            } while (c->raSize < len && c->raSize < c->raUp);
         }
         c->winEnd = Max(c->winEnd, end + c->raSize - 1);
      }
   }
   if (reset) {
      c->raUp = c->maxRA;
      if (c->raSize > c->minRA) {
         c->raSize = c->minRA;
         DiscardQueued(c, p0, end + c->maxRA);
      }
      c->winEnd = end + c->raSize;
   }

   if (c->qHead != NULL && p0 > c->runThresh - 1) {
      DiscardQueued(c, 0, p0 - (c->runThresh - 1) - 1);
   }
   c->expNext = c->qHead != NULL ? Min(c->qHead->num + 1, end) : end;
   c->winEnd = Min(c->winEnd, lastPage);
   RememberRead(c, iov);
   return true;
}


/* A read completion may push the window once more for large streams. */
void
ExtraReadAhead(DataCache *c)
{
   uint64 lastPage = c->capPages - 1;

   if (!c->raOn || c->extraCnt == 0 || c->qHead != NULL ||
       c->raInFlight != 0 || c->raSize == 0) {
      return;
   }
   uint64 ahead = c->winEnd + 1 > c->expNext ? c->winEnd + 1 - c->expNext : 0;
   if ((ahead << c->pageShift) >= 16 * c->prevCount ||
       c->lists[LIST_RA].count >= c->lists[LIST_RA].limit ||
       c->prevCount < (c->smallCap << c->pageShift) || c->winEnd >= lastPage) {
      return;
   }
   uint64 last = 0;
   uint64 n = Min(c->smallCap, lastPage - c->winEnd);
   c->winEnd += MarkAhead(c, c->winEnd + 1, n, &last);
   c->extraCnt--;
}


/* ---- Dump ---- */

/* One page as the dump prints it; traced gets a '*'. */
std::string
PageText(const Page *p, const Waiter *traced)
{
   char buf[96];
   std::string s = std::to_string(p->num) + ":";
   for (uint32 bit = 0; bit < 6; bit++) {
      if ((p->flags & (1u << bit)) != 0) {
         s += kFlagLetters[bit];
      }
   }
   s += "[";
   for (const Waiter *w = p->wHead; w != NULL; w = w->next) {
      snprintf(buf, sizeof buf, " %s%s:%" PRIu64 ":%" PRIu64,
               w->isWrite ? "W" : "R", w == traced ? "*" : "",
               w->reqStart, w->reqBytes);
      s += buf;
   }
   return s + " ]";
}


/* Logs head and the items, breaking lines before kLineMax characters;
 * continuation lines start with four blanks. */
void
LogItems(const std::string &head, const std::vector<std::string> &items)
{
   std::string line = head;
   bool fresh = true;

   for (const std::string &item : items) {
      std::string add = (fresh ? "" : " ") + item;
      if (!fresh && line.size() + add.size() >= kLineMax) {
         Log(CACHEPFX "%s\n", line.c_str());
         line = "    ";
         add = item;
      }
      line += add;
      fresh = false;
   }
   if (!fresh || !head.empty()) {
      Log(CACHEPFX "%s\n", line.c_str());
   }
}


void
DumpList(const Lru *l)
{
   std::vector<std::string> items;
   for (const Page *p = l->head; p != NULL; p = p->lruNext) {
      items.push_back(PageText(p, NULL));
   }
   LogItems("", items);
}


void
TraceWriteActive(const DataCache *c, const Page *p, const Waiter *w)
{
   char head[64];
   snprintf(head, sizeof head, "%d: %s: ", kWriteActiveLine, "Write active");
   LogItems(std::string(head) + c->name + ": ", {PageText(p, w)});
}


/* ---- Reads and writes ---- */

/* A waiter for the part of the request that falls into page num. */
Waiter *
MakeWaiter(DataCache *c, IOVector *iov, uint64 num)
{
   Waiter *w = TakeWaiter(c);
   w->iov = iov;
   w->reqStart = iov->startSector;
   w->reqBytes = iov->numBytes;
   Portion(c, iov, num, &w->reqOff, &w->pageOff, &w->len);
   return w;
}


Waiter *
AddReader(DataCache *c, Page *p, IOVector *iov, DiskLibIOCompletion *rec)
{
   Waiter *w = MakeWaiter(c, iov, p->num);
   w->rec = rec;
   WaiterAppend(p, w);
   return w;
}


/* Makes the page one of the demand list's, the most recent. */
void
UseAsDemand(DataCache *c, Page *p)
{
   p->flags = (p->flags | PG_DEMAND) & ~PG_RA;
   LruPush(c, p, LIST_DEMAND);
}


uint64 *
SeenSlot(DataCache *c, uint64 num)
{
   return &c->seen[(num * 0x9E3779B97F4A7C15ull) >> c->seenShift];
}


/* For a read about to skip the pages: TRUE when one of p0..p1 was read
 * past them lately (forgotten now, counted as a hit), else the pages
 * are remembered. */
bool
SeenBefore(DataCache *c, uint64 p0, uint64 p1)
{
   bool seen = false;
   for (uint64 num = p0; num <= p1; num++) {
      if (*SeenSlot(c, num) == num) {
         seen = true;
      }
   }
   if (seen) {
      for (uint64 num = p0; num <= p1; num++) {
         uint64 *slot = SeenSlot(c, num);
         if (*slot == num) {
            *slot = kNoPage;
         }
      }
      c->missScore = c->missScore > kHitWeight ? c->missScore - kHitWeight : 0;
      return true;
   }
   for (uint64 num = p0; num <= p1; num++) {
      *SeenSlot(c, num) = num;
   }
   return false;
}


/* The request starts and ends on page boundaries. */
bool
WholePages(const DataCache *c, const IOVector *iov)
{
   uint64 mask = c->pageSize - 1;
   return (iov->startSector & mask) == 0 && (iov->numSectors & mask) == 0;
}


/* No page of p0..p1 is in the cache (valid, busy or queued). */
bool
NoPagesIn(DataCache *c, uint64 p0, uint64 p1)
{
   if (c->livePages == 0) {
      return true;
   }
   for (uint64 num = p0; num <= p1; num++) {
      if (Lookup(c, num) != NULL) {
         return false;
      }
   }
   return true;
}


/* A read of whole pages, at least kStreamDirectSectors long, that goes
 * on where the previous read ended. */
bool
Streaming(const DataCache *c, const IOVector *iov)
{
   return iov->numSectors >= kStreamDirectSectors && c->numReads > 0 &&
          iov->startSector == c->prevStart + c->prevCount && WholePages(c, iov);
}


/* Whether a read served from the pages, ending at page p1 and n pages
 * long, sends the read-ahead queue out now. A stream of small reads
 * queues a page or two at a time; sent at once, each would be a read of
 * its own, dearer than the host's read of the caller's bytes. So the
 * queue waits until it makes a run of the run threshold, or until the
 * pages left between the reader and the queue would not last two reads
 * more than the queue's own length. */
bool
QueueDue(const DataCache *c, uint64 p1, uint64 n)
{
   if (c->qHead == NULL) {
      return false;
   }
   return c->qLen >= c->runThresh || c->qHead->num <= p1 + c->qLen + 2 * n;
}


DiskLibError
ReadPath(DataCache *c, IOVector *iov, DiskLibIOCompletion *rec)
{
   uint64 p0 = iov->startSector >> c->pageShift;
   uint64 p1 = (iov->startSector + iov->numSectors - 1) >> c->pageShift;
   bool ahead = false;
   uint64 servedNow = 0;

   c->requests++;
   bool none = NoPagesIn(c, p0, p1);
   bool large = iov->numSectors >= kWholeDirectSectors && WholePages(c, iov);
   if (none && (large || iov->numSectors >= kDirectSectors)) {
      return DoRWv(c, iov, "sr", rec);
   }
   if (none && Streaming(c, iov)) {
      RememberRead(c, iov);
      return DoRWv(c, iov, "srs", rec);
   }
   if (none) {
      c->missScore = Min(c->missScore + 1, kMissScoreMax);
   } else {
      c->missScore = c->missScore > kHitWeight ? c->missScore - kHitWeight : 0;
   }
   if (c->raOn && !large) {
      c->extraCnt = c->extraRA;
      ahead = DecideReadAhead(c, iov, p0, p1);
   } else {
      c->extraCnt = 0;
   }
   if (none && c->missScore > kMissStreakBypass && (!ahead || c->raSize == 0) &&
       c->qHead == NULL && WholePages(c, iov) && !SeenBefore(c, p0, p1)) {
      return DoRWv(c, iov, "srd", rec);
   }
   /* Made only here: the reads that skip the pages need neither. */
   PageList fetch;
   StartList starts;
   for (uint64 num = p0; num <= p1; num++) {
      uint64 reqOff;
      uint32 pageOff, len;
      Portion(c, iov, num, &reqOff, &pageOff, &len);
      Page *p = Lookup(c, num);
      if (p == NULL) {
         p = TakePage(c, num);
         p->flags = PG_BUSY;
         HashInsert(c, p);
         UseAsDemand(c, p);
      } else {
         UseAsDemand(c, p);
         if ((p->flags & PG_QUEUED) != 0) {
            QueueRemove(c, p);
            p->flags |= PG_BUSY;
         } else if ((p->flags & PG_BUSY) != 0) {
            AddReader(c, p, iov, rec);
            rec->merged = TRUE;
            continue;
         } else {
            IOVector_WriteAt(p->buf + pageOff, len, iov->entries,
                             iov->numEntries, reqOff);
            if (WriteActive(p, pageOff, len)) {
               Waiter *w = AddReader(c, p, iov, rec);
               w->waitsForWrite = true;
               TraceWriteActive(c, p, w);
            } else {
               servedNow += len;
            }
            continue;
         }
      }
      AddReader(c, p, iov, rec);
      if (fetch.empty() || fetch.back()->num + 1 != num) {
         starts.push_back(fetch.size());
      }
      fetch.push_back(p);
   }
   if (ahead && c->raSize > 0) {
      uint64 last = 0;
      if (MarkAhead(c, p1 + 1, c->raSize, &last) > 0 && last > c->winEnd) {
         c->winEnd = last;
      }
   }
   if (fetch.empty()) {
      if (c->raInFlight == 0 && QueueDue(c, p1, p1 + 1 - p0)) {
         IssueQueue(c, "sra");
      }
   } else {
      if (starts.size() > 1 || fetch.size() <= p1 - p0) {
         rec->split = TRUE;
      }
      IssueRuns(c, fetch.data(), fetch.size(), starts, "sr");
   }
   Trim(c);
   /* Last, so that the request cannot end while the cache is mid-way. */
   if (servedNow > 0) {
      IOCompletion_Finish(rec, servedNow, DISKLIBERR_SUCCESS);
   }
   return DISKLIBERR_ASYNC;
}


void
RunDone(void *data, DiskLibError result)
{
   Run *run = (Run *)data;
   DataCache *c = run->cache;

   if (c == NULL) {
      /* The cache went away while the read was out. */
      for (Page *p : run->pages) {
         FreePageMemory(p);
      }
      GiveRun(NULL, run);
      return;
   }
   (run->prev != NULL ? run->prev->next : c->runs) = run->next;
   if (run->next != NULL) {
      run->next->prev = run->prev;
   }
   Page *first = run->pages[0];
   if ((first->flags & PG_RUNHEAD) != 0) {
      c->raInFlight--;
      first->flags &= ~PG_RUNHEAD;
   }
   ExtraReadAhead(c);
   if (c->raOn) {
      IssueQueue(c, "rd");
   }
   WaiterList reads;
   for (Page *p : run->pages) {
      p->run = NULL;
      if (p->dropped) {
         FreePageMemory(p);
         continue;
      }
      if (DISKLIB_FAILED(result)) {
         DropPage(c, p, result);
         continue;
      }
      p->flags = (p->flags & ~PG_BUSY) | PG_VALID;
      Waiter *next;
      /* Writes that came while the read was out go in first. */
      for (Waiter *w = p->wHead; w != NULL; w = next) {
         next = w->next;
         if (!w->isWrite || w->data == NULL) {
            continue;
         }
         memcpy(p->buf + w->pageOff, w->data, w->len);
         free(w->data);
         w->data = NULL;
         if (w->wr == NULL) {
            WaiterUnlink(w);
            GiveWaiter(c, w);
         }
      }
      for (Waiter *w = p->wHead; w != NULL; w = next) {
         next = w->next;
         if (!w->isWrite) {
            CopyOut(p, w);
            WaiterUnlink(w);
            reads.push_back(w);
         }
      }
   }
   /* The run is done with before the readers hear: their callbacks may
    * come back into the cache. */
   GiveRun(c, run);
   ReportAll(c, reads, DISKLIBERR_SUCCESS);
}


void
WriteDone(void *data, DiskLibError result)
{
   WriteReq *wr = (WriteReq *)data;
   DataCache *c = wr->cache;

   if (c != NULL) {
      (wr->prev != NULL ? wr->prev->next : c->writes) = wr->next;
      if (wr->next != NULL) {
         wr->next->prev = wr->prev;
      }
      IssueQueue(c, "wd");
   }
   Waiter *next;
   for (Waiter *w = wr->waiters; w != NULL; w = next) {
      next = w->wrNext;
      w->wr = NULL;
      Page *p = w->page;
      if (p == NULL) {
         GiveWaiter(c, w);
      } else if (DISKLIB_FAILED(result)) {
         DropPage(c, p, result);
      } else if (w->data == NULL) {
         WaiterUnlink(w);
         GiveWaiter(c, w);
         ReleaseWriteWaits(c, p);
      }
      /* else: the page's read applies the bytes and frees the waiter. */
   }
   DiskLibIOCompletion *rec = wr->callerRec;
   uint64 bytes = wr->iov->numBytes;
   delete wr;
   IOCompletion_Finish(rec, bytes, result);
}


DiskLibError
WritePath(DataCache *c, IOVector *iov, DiskLibIOCompletion *rec)
{
   uint64 p0 = iov->startSector >> c->pageShift;
   uint64 p1 = (iov->startSector + iov->numSectors - 1) >> c->pageShift;
   WriteReq *wr = NULL;

   c->requests++;
   if (c->qHead != NULL) {
      IssueQueue(c, "sw");
   }
   if (c->lists[LIST_DEMAND].count + c->lists[LIST_RA].count > 0) {
      for (uint64 num = p0; num <= p1; num++) {
         Page *p = Lookup(c, num);
         if (p == NULL) {
            continue;
         }
         if ((p->flags & (PG_RA | PG_BUSY)) == PG_RA) {
            DropPage(c, p, DISKLIBERR_INVAL);
            continue;
         }
         if (wr == NULL) {
            wr = new WriteReq();
         }
         Waiter *w = MakeWaiter(c, iov, num);
         w->isWrite = true;
         w->wr = wr;
         if ((p->flags & PG_BUSY) != 0) {
            w->data = (uint8 *)malloc(w->len);
            if (w->data == NULL) {
               PANIC_MEM_FAILURE();
            }
            CopyIn(w->data, iov, w->reqOff, w->len);
         } else {
            CopyIn(p->buf + w->pageOff, iov, w->reqOff, w->len);
         }
         WaiterAppend(p, w);
         w->wrNext = wr->waiters;
         wr->waiters = w;
      }
   }
   if (wr == NULL) {
      return DoRWv(c, iov, "sw", rec);
   }
   wr->cache = c;
   wr->iov = iov;
   wr->callerRec = rec;
   DiskLibCompletion_Init(&wr->rec, iov->numBytes, WriteDone, wr, FALSE);
   wr->next = c->writes;
   if (c->writes != NULL) {
      c->writes->prev = wr;
   }
   c->writes = wr;
   return DoRWv(c, iov, "sw", &wr->rec);
}


bool
HostedSparse(uint32 createType)
{
   return createType == DISK_CREATE_MONOLITHIC_SPARSE ||
          createType == DISK_CREATE_LEGACY_SPARSE ||
          createType == DISK_CREATE_2GB_SPARSE;
}


uint32
Log2(uint32 v)
{
   uint32 s = 0;
   while ((1u << (s + 1)) <= v) {
      s++;
   }
   return s;
}

} // namespace


void
DataCache_ParamsFromOptions(const DiskLibOptions *o, DataCacheParams *p)
{
   p->maxSize = o->dataCacheMaxSize;
   p->pageSize = o->dataCachePageSize;
   p->minReadAhead = o->dataCacheMinReadAheadSize;
   p->maxReadAhead = o->dataCacheMaxReadAheadSize;
   p->maxSeqRA = o->dataCacheMaxSeqRA;
   p->raBusyCnt = o->dataCacheMaxRABusyCnt;
   p->seqThreshold = o->dataCacheSeqThreshold;
   p->useExtraRA = o->dataCacheUseExtraRA;
   p->updateFrequency = o->dataCacheUpdateFrequency;
}


/*
 * DataCache_Create --
 *    handle: an open disk without a cache; p: the parameters. Refuses
 *    invalid parameters with INVAL after its log line.
 */
DiskLibError
DataCache_Create(DiskHandle *handle, const DataCacheParams *p)
{
   DiskChain *chain = DiskLibHandleChain(handle);
   uint32 pageSize = p->pageSize;

   if (pageSize == 0 || pageSize > 128 || (pageSize & (pageSize - 1)) != 0) {
      Log(CACHEPFX "Init: invalid page size %d\n", (int)pageSize);
      return DISKLIBERR_INVAL;
   }
   if (p->maxSize < pageSize) {
      Log(CACHEPFX "Init: max cache size %" PRId64 " must be at least page "
          "size %d or 0\n", (int64)p->maxSize, (int)pageSize);
      return DISKLIBERR_INVAL;
   }
   /* Larger caches would only pin memory: the page count must also fit
    * 32 bits. */
   if (p->maxSize > DATACACHE_MAX_SECTORS) {
      Log(CACHEPFX "Init: max cache size %" PRId64 " must be at most %"
          PRId64 "\n", (int64)p->maxSize, (int64)DATACACHE_MAX_SECTORS);
      return DISKLIBERR_INVAL;
   }
   if (p->maxReadAhead != 0 &&
       (p->maxReadAhead < pageSize || p->maxReadAhead > p->maxSize)) {
      Log(CACHEPFX "Init: max read ahead size %d must be at least page size "
          "%d, at most cache size %" PRId64 " - or 0\n", (int)p->maxReadAhead,
          (int)pageSize, (int64)p->maxSize);
      return DISKLIBERR_INVAL;
   }

   DiskChainInfo *info = NULL;
   DiskLibError err = DiskChain_Ops(chain)->getInfo(chain, &info);
   if (DISKLIB_FAILED(err)) {
      Log(CACHEPFX "Init: GetInfo error %d\n", (int)err);
      return err;
   }
   uint64 capacity = info->numLinks > 0 ? info->links[0]->capacity : 0;
   uint64 grain = 0;
   uint32 createType = info->numLinks > 0 ? info->links[0]->createType : 0;
   for (uint32 l = 0; l < info->numLinks; l++) {
      const DiskLinkInfo *li = info->links[l];
      for (uint32 e = 0; e < li->extentCount; e++) {
         uint64 g = li->extents[e]->grainSize;
         if (g != 0 && (grain == 0 || g < grain)) {
            grain = g;
            createType = li->createType;
         }
      }
   }
   DiskChain_Ops(chain)->freeInfo(info);
   uint64 grainSize = 0;
   if (HostedSparse(createType)) {
      grainSize = grain != 0 ? grain
                             : createType == DISK_CREATE_LEGACY_SPARSE ? 64 : 128;
      if (grainSize < pageSize) {
         /* A page never spans two grains; grains of other sizes than a
          * power of two get the largest page that fits. */
         pageSize = 1u << Log2((uint32)grainSize);
      }
   }

   DataCache *c = new DataCache();
   c->name = Util_StrdupOrPanic(-1,
                                DiskChain_Ops(chain) == &diskChainOps
                                   ? chain->fileName : "",
                                __FILE__, __LINE__);
   c->handle = handle;
   c->chain = chain;
   c->params = *p;
   c->pageSize = pageSize;
   c->pageShift = Log2(pageSize);
   c->pageCount = p->maxSize >> c->pageShift;
   c->capacity = capacity;
   c->capPages = (capacity + pageSize - 1) >> c->pageShift;
   c->grainPages = grainSize >> c->pageShift;
   /* At least eight times the pages, a power of two: every read looks up
    * its pages and its read-ahead window, and a division per look-up cost
    * more than the rest of it; most look-ups of pages not held then find
    * their bucket's bit clear instead of walking a chain of other pages
    * (8 bytes a bucket, against a page's kilobytes). Consecutive pages
    * fall in consecutive buckets. */
   uint64 buckets = 1;
   while (buckets < 8 * c->pageCount) {
      buckets <<= 1;
   }
   c->bucketMask = buckets - 1;
   c->hash = (Page **)calloc(buckets, sizeof *c->hash);
   c->bucketUsed = (uint64 *)calloc((buckets + 63) / 64, sizeof *c->bucketUsed);
   if (c->hash == NULL || c->bucketUsed == NULL) {
      PANIC_MEM_FAILURE();
   }
   uint32 seenBits = 1;
   while (seenBits < 63 && (1ull << seenBits) < c->pageCount) {
      seenBits++;
   }
   c->seenShift = 64 - seenBits;
   c->seen = (uint64 *)malloc(sizeof *c->seen << seenBits);
   if (c->seen == NULL) {
      PANIC_MEM_FAILURE();
   }
   for (uint64 i = 0; i < (1ull << seenBits); i++) {
      c->seen[i] = kNoPage;
   }
   c->lists[LIST_DEMAND].limit = c->pageCount;
   c->busyCnt = p->raBusyCnt > 0 ? p->raBusyCnt : 1;
   c->raOn = p->maxReadAhead != 0;
   if (c->raOn) {
      uint64 quarter = Max(c->pageCount / 4, 1);
      c->minRA = p->minReadAhead >> c->pageShift;
      c->maxRA = Max(p->maxReadAhead >> c->pageShift, 1);
      c->seqPages = p->seqThreshold >> c->pageShift;
      c->smallCap = Max(c->minRA, Min(128 >> c->pageShift, c->maxRA));
      c->listStep = Max(quarter, c->minRA);
      c->listInit = Max(quarter, 4 * c->minRA);
      c->listMax = Min(4 * c->maxRA, c->pageCount);
      c->smallRequest = p->maxReadAhead / 16;
      c->extraRA = p->useExtraRA;
      c->raSize = c->minRA;
      ResetReadAhead(c);
   } else {
      c->lists[LIST_RA].limit = 0;
   }
   DiskLibHandleSetDataCache(handle, c);
   return DISKLIBERR_SUCCESS;
}


DiskLibError
DataCache_RWv(DiskHandle *handle, IOVector *iov, DiskLibIOCompletion *rec)
{
   DataCache *c = DiskLibHandleDataCache(handle);

   if (iov->numSectors == 0) {
      IOCompletion_Finish(rec, iov->numBytes, DISKLIBERR_SUCCESS);
      return DISKLIBERR_ASYNC;
   }
   uint64 last = iov->startSector + iov->numSectors - 1;
   if (last < iov->startSector || last >= c->capacity) {
      IOCompletion_Finish(rec, iov->numBytes, DISKLIBERR_OUTOFRANGE);
      return DISKLIBERR_ASYNC;
   }
   if (iov->read && IsMarker(iov)) {
      /* Nothing to keep: the marker has no buffers. */
      return DoRWv(c, iov, "sr", rec);
   }
   return iov->read ? ReadPath(c, iov, rec) : WritePath(c, iov, rec);
}


void
DataCache_Destroy(DiskHandle *handle)
{
   DataCache *c = DiskLibHandleDataCache(handle);
   WaiterList reads;

   if (c == NULL) {
      return;
   }
   /* New requests go straight to the chain from here on, and the reads
    * still out read nothing more ahead. */
   DiskLibHandleSetDataCache(handle, NULL);
   c->raOn = false;
   while (c->qHead != NULL) {
      Page *p = c->qHead;
      QueueRemove(c, p);
      DropPage(c, p, DISKLIBERR_INVAL);
   }
   (void)DiskChain_Ops(c->chain)->drain(c->chain);

   for (uint32 l = LIST_DEMAND; l <= LIST_RA; l++) {
      while (c->lists[l].head != NULL) {
         Page *p = c->lists[l].head;
         HashRemove(c, p);
         LruUnlink(c, p);
         DetachWaiters(c, p, reads);
         if (p->run != NULL) {
            p->dropped = true;
         } else {
            FreePageMemory(p);
         }
      }
   }
   for (Run *r = c->runs; r != NULL; r = r->next) {
      r->cache = NULL;
   }
   for (WriteReq *w = c->writes; w != NULL; w = w->next) {
      w->cache = NULL;
   }
   while (c->freePool != NULL) {
      Page *p = c->freePool;
      c->freePool = p->lruNext;
      FreePageMemory(p);
   }
   while (c->waiterPool != NULL) {
      Waiter *w = c->waiterPool;
      c->waiterPool = w->next;
      free(w);
   }
   while (c->runPool != NULL) {
      Run *r = c->runPool;
      c->runPool = r->next;
      delete r;
   }
   free(c->hash);
   free(c->bucketUsed);
   free(c->seen);
   free(c->name);
   delete c;
   ReportAll(NULL, reads, DISKLIBERR_INVAL);
}


Bool
DataCache_GetParams(DiskHandle *handle, DataCacheParams *p)
{
   DataCache *c = DiskLibHandleDataCache(handle);
   if (c == NULL) {
      return FALSE;
   }
   *p = c->params;
   return TRUE;
}


void
DataCache_Dump(int line, DiskHandle *handle)
{
   DataCache *c = DiskLibHandleDataCache(handle);
   if (c == NULL) {
      return;
   }
   Log(CACHEPFX "%d: Page cache %s\n", line, c->name);
   Log(CACHEPFX "Page cache list\n");
   DumpList(&c->lists[LIST_DEMAND]);
   Log(CACHEPFX "Page read ahead list\n");
   DumpList(&c->lists[LIST_RA]);
}
