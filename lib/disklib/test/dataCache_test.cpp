/* dataCache_test.cpp --
 *    The data cache of disk handles over a counting extent kind in memory
 *    that records every transfer, can hold completions and fail a chosen
 *    transfer: served reads, write coherence, failures, read-ahead,
 *    parameters, the dump, and a seeded mix checked against a model.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "diskTestLog.h"

#include "dataCache.h"
#include "link.h"
#include "sparseTest.h"

namespace {

struct Xfer {
   bool write;
   uint64 start;
   uint64 sectors;
   uint32 n;                 /* its number since the open */
};

struct Held {
   DiskLibIOCompletion *rec;
   uint64 bytes;
   DiskLibError result;
   uint32 n;
};

/* The one disk of a test: its bytes and what reached it. */
struct Counting {
   std::vector<uint8> data;
   std::vector<Xfer> log;
   std::vector<Held> held;
   bool hold = false;        /* completions wait for Release */
   bool stuck = false;       /* and polling does not release them */
   uint32 count = 0;         /* transfers since the open */
   uint32 failAt = 0;        /* the n-th of them (from 1) fails */
   DiskLibError failWith = DiskLib_MakeError(DISKLIBERR_FILEIO, 2);
   uint32 grain = 0;

   uint32 Reads() const {
      return (uint32)std::count_if(log.begin(), log.end(),
                                   [](const Xfer &x) { return !x.write; });
   }
   uint32 Writes() const { return (uint32)log.size() - Reads(); }
   /* Runs held completions from index i, all by default. */
   void Release(size_t i = 0, size_t n = SIZE_MAX) {
      std::vector<Held> h;
      size_t end = n == SIZE_MAX ? held.size() : i + n;
      for (size_t k = i; k < end; k++) {
         h.push_back(held[k]);
      }
      held.erase(held.begin() + i, held.begin() + end);
      for (const Held &x : h) {
         IOCompletion_Finish(x.rec, x.bytes, x.result);
      }
   }
};

Counting disk;

DiskLibError CountOpen(uint32, uint32, const char *, const char *, uint32,
                       uint64, uint64, DiskDataKey *, DiskExtent **);

DiskLibError
CountClose(DiskExtent *e)
{
   free(e);
   return DISKLIBERR_SUCCESS;
}

DiskLibError
CountRWv(DiskExtent *, DiskLink *, IOVector *iov, DiskLibIOCompletion *rec)
{
   disk.log.push_back({!iov->read, iov->startSector, iov->numSectors,
                       ++disk.count});
   DiskLibError result = DISKLIBERR_SUCCESS;
   if (disk.count == disk.failAt) {
      result = disk.failWith;
   } else {
      uint64 at = iov->startSector * 512;
      for (uint32 i = 0; i < iov->numEntries; i++) {
         IOVectorEntry *x = &iov->entries[i];
         if (x->iov_base == IOVECTOR_PLACEHOLDER_BASE) {
            continue;
         }
         if (iov->read) {
            memcpy(x->iov_base, &disk.data[at], x->iov_len);
         } else {
            memcpy(&disk.data[at], x->iov_base, x->iov_len);
         }
         at += x->iov_len;
      }
   }
   if (disk.hold) {
      disk.held.push_back({rec, iov->numBytes, result, disk.count});
   } else {
      IOCompletion_Finish(rec, iov->numBytes, result);
   }
   return DISKLIBERR_ASYNC;
}

DiskLibError
CountGetInfo(DiskExtent *, ExtentInfo **info)
{
   *info = (ExtentInfo *)calloc(1, sizeof **info);
   (*info)->kind = DISKEXT_SPARSE;
   (*info)->grainSize = disk.grain;
   return DISKLIBERR_SUCCESS;
}

Bool
CountPoll(DiskExtent *)
{
   if (disk.stuck || disk.held.empty()) {
      return FALSE;
   }
   disk.Release();
   return TRUE;
}

const DiskExtentOps kCountOps = {
   "Count", CountOpen, CountClose, DiskExtent_RouteWhole, CountRWv,
   DiskExtentDefault_ValidateCreate, DiskExtentDefault_PlanCreate,
   DiskExtentDefault_Create, DiskExtentDefault_CreateString,
   DiskExtentDefault_DescriptorString, DiskExtentDefault_SparseQuery,
   CountGetInfo, DiskExtentDefault_SetInfo,
   DiskExtentDefault_GetFragmentation, DiskExtentDefault_Defragment,
   DiskExtentDefault_Shrink, DiskExtentDefault_ShrinkableSectors,
   DiskExtentDefault_Check, DiskExtentDefault_Repair,
   DiskExtentDefault_FreeCheck, DiskExtentDefault_GetLegacyInfo,
   DiskExtentDefault_SetLegacyInfo, CountPoll, DiskExtentDefault_SetIOMode,
   DiskExtentDefault_FlushPeriodic, DiskExtentDefault_SpaceUsed,
};

DiskLibError
CountOpen(uint32, uint32, const char *, const char *, uint32 privSize,
          uint64, uint64, DiskDataKey *, DiskExtent **out)
{
   *out = DiskExtent_Alloc(&kCountOps, sizeof(DiskExtent), privSize);
   return DISKLIBERR_SUCCESS;
}


/* Each sector of the disk starts with its writer's id and its number. */
void
Stamp(uint8 *buf, uint64 first, uint64 n, uint64 id)
{
   for (uint64 s = 0; s < n; s++) {
      uint64 words[2] = {id, first + s};
      memset(buf + s * 512, (int)(id & 0xFF), 512);
      memcpy(buf + s * 512, words, sizeof words);
   }
}

uint64
IdAt(const uint8 *buf, uint64 s)
{
   uint64 id;
   memcpy(&id, buf + s * 512, sizeof id);
   return id;
}


class DataCacheTest : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      old_ = DiskExtent_RegisterKind(DISKEXT_SPARSE, &kCountOps);
      disk = Counting();
   }
   void TearDown() override {
      if (h_ != NULL) {
         disk.hold = disk.stuck = false;
         disk.Release();
         EXPECT_EQ(DiskLib_Close(h_), DISKLIBERR_SUCCESS);
      }
      DiskLogTest::TearDown();
      DiskExtent_RegisterKind(DISKEXT_SPARSE, old_);
   }
   /* Opens a disk of sectors whose sector s holds id 0 and s. */
   DiskHandle *Open(uint64 sectors, const char *createType = "custom") {
      disk.data.assign(sectors * 512, 0);
      Stamp(disk.data.data(), 0, sectors, 0);
      path_ = tmp_ / "d.hvdk";
      WriteFile(path_, std::string("# Disk DescriptorFile\nversion=1\n"
                                   "CID=11111111\nparentCID=ffffffff\n"
                                   "createType=\"") + createType + "\"\n"
                       "# Extent description\nRW " + std::to_string(sectors) +
                       " SPARSE \"d\"\n");
      EXPECT_EQ(DiskLib_Open(path_.c_str(), 0, NULL, &h_), DISKLIBERR_SUCCESS);
      disk.log.clear();
      disk.count = 0;
      return h_;
   }
   DiskLibError Read(uint64 s, uint64 n, std::vector<uint8> *out = NULL) {
      std::vector<uint8> buf(n * 512);
      DiskLibError e = DiskLib_Read(h_, s, n, buf.data(), NULL, NULL);
      if (out != NULL) {
         *out = buf;
      }
      return e;
   }
   DiskLibError Write(uint64 s, uint64 n, uint64 id) {
      std::vector<uint8> buf(n * 512);
      Stamp(buf.data(), s, n, id);
      return DiskLib_Write(h_, s, n, buf.data(), NULL, NULL);
   }
   /* The chain transfers since the last call, as "r0+8 w8+1". */
   std::string Log() {
      std::string s;
      for (const Xfer &x : disk.log) {
         s += (s.empty() ? "" : " ") + std::string(x.write ? "w" : "r") +
              std::to_string(x.start) + "+" + std::to_string(x.sectors);
      }
      disk.log.clear();
      return s;
   }
   DiskLibOptions *Opt() { return DiskLib_GetOptions(); }

   const DiskExtentOps *old_ = NULL;
   DiskHandle *h_ = NULL;
   std::string path_;
};


/* What one asynchronous request saw. */
struct Req {
   std::vector<uint8> buf;
   int calls = 0;
   DiskLibError result = 0xFFFFFFFF;
};

void
ReqDone(void *data, DiskLibError result)
{
   Req *r = (Req *)data;
   r->calls++;
   r->result = result;
}


TEST_F(DataCacheTest, ASecondReadOfARangeIsServedFromMemory)
{
   Open(256);
   std::vector<uint8> in;
   ASSERT_EQ(Read(3, 20, &in), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Log(), "r0+24");
   const struct {
      uint64 start, n;
   } again[] = {{3, 20}, {3, 20}, {0, 24}, {5, 1}, {16, 8}};
   for (const auto &a : again) {
      SCOPED_TRACE(a.start);
      ASSERT_EQ(Read(a.start, a.n, &in), DISKLIBERR_SUCCESS);
      EXPECT_EQ(Log(), "");
      for (uint64 s = 0; s < a.n; s++) {
         EXPECT_EQ(IdAt(in.data(), s), 0u);
         uint64 num;
         memcpy(&num, &in[s * 512 + 8], sizeof num);
         EXPECT_EQ(num, a.start + s);
      }
   }
}


/* Large reads that find none of their pages cached skip the pages: one
 * chain read of exactly the request, nothing kept; one that meets a
 * cached page goes through the pages, so it never misses what the cache
 * holds. */
TEST_F(DataCacheTest, LargeReadsOfUncachedRangesGoStraightToTheChain)
{
   Open(4096);
   std::vector<uint8> in;
   for (int pass = 0; pass < 2; pass++) {
      ASSERT_EQ(Read(5, 300, &in), DISKLIBERR_SUCCESS);
      EXPECT_EQ(Log(), "r5+300");
   }
   ASSERT_EQ(Write(2000, 300, 7), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Log(), "w2000+300");
   ASSERT_EQ(Read(2000, 300, &in), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Log(), "r2000+300");
   for (uint64 s = 0; s < 300; s++) {
      ASSERT_EQ(IdAt(in.data(), s), 7u) << s;
   }

   /* A stream of whole-page 64 KiB reads: each one read of exactly the
    * request, nothing read ahead. */
   for (uint64 at = 2560; at < 2560 + 8 * 128; at += 128) {
      ASSERT_EQ(Read(at, 128), DISKLIBERR_SUCCESS);
      ASSERT_EQ(Log(), "r" + std::to_string(at) + "+128");
   }

   ASSERT_EQ(Read(1000, 8), DISKLIBERR_SUCCESS);
   Log();
   ASSERT_EQ(Write(1000, 1, 9), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Log(), "w1000+1");
   /* The chain now answers 9 only through the written sector; the cached
    * page must have been updated and used. */
   ASSERT_EQ(Read(996, 300, &in), DISKLIBERR_SUCCESS);
   EXPECT_NE(Log(), "r996+300");
   EXPECT_EQ(IdAt(in.data(), 4), 9u);
   EXPECT_EQ(IdAt(in.data(), 3), 0u);
   /* So does a whole-page one: the cached page is used, the rest read. */
   ASSERT_EQ(Read(992, 128, &in), DISKLIBERR_SUCCESS);
   EXPECT_NE(Log(), "r992+128");
   EXPECT_EQ(IdAt(in.data(), 8), 9u);
   EXPECT_EQ(IdAt(in.data(), 7), 0u);
}


/* A long run of reads that find nothing cached (a random workload larger
 * than the cache) stops copying through pages: a page read then is read
 * from the chain and not kept; read again soon, it goes through the
 * pages, so a page read over and over is served from memory again.
 * Either way the bytes are the disk's, and a write is still seen. */
TEST_F(DataCacheTest, ARunOfMissesSkipsThePagesUntilAPageIsReadAgain)
{
   Open(1 << 16);
   std::vector<uint8> in;
   auto pageAt = [](uint64 k) { return (k * 97 % 8192) * 8; };
   for (uint64 k = 0; k < 100; k++) {
      ASSERT_EQ(Read(pageAt(k), 8, &in), DISKLIBERR_SUCCESS);
      ASSERT_EQ(Log(), "r" + std::to_string(pageAt(k)) + "+8");
      for (uint64 s = 0; s < 8; s++) {
         ASSERT_EQ(IdAt(in.data(), s), 0u);
      }
   }
   const uint64 hot = pageAt(500);
   const std::string chainRead = "r" + std::to_string(hot) + "+8";
   ASSERT_EQ(Read(hot, 8), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Log(), chainRead);
   ASSERT_EQ(Read(hot, 8), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Log(), chainRead) << "a skipped read keeps no page";
   ASSERT_EQ(Read(hot, 8), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Log(), "") << "the page read again soon is kept";

   int reads = 0;
   while (reads < 40) {
      ASSERT_EQ(Read(hot, 8), DISKLIBERR_SUCCESS);
      reads++;
      if (Log().empty()) {
         break;
      }
   }
   ASSERT_LT(reads, 40) << "the page read again is never cached";
   for (int i = 0; i < 10; i++) {
      ASSERT_EQ(Read(hot, 8), DISKLIBERR_SUCCESS);
      EXPECT_EQ(Log(), "");
   }
   ASSERT_EQ(Write(hot + 2, 1, 5), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Log(), "w" + std::to_string(hot + 2) + "+1");
   ASSERT_EQ(Read(hot, 8, &in), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Log(), "");
   EXPECT_EQ(IdAt(in.data(), 2), 5u);
   EXPECT_EQ(IdAt(in.data(), 1), 0u);
}


/* While pages are skipped, the odd read that finds one (a random
 * workload meeting a page read again by chance) leaves the skipping on: a
 * new page read next is not kept. Reads that keep finding pages (a
 * working set turned hot) end it: a new page read after a few of them is
 * kept and read again from memory. */
TEST_F(DataCacheTest, ChanceHitsKeepSkippingPagesAndAHotPageEndsIt)
{
   const struct {
      int hits;
      bool newPageKept;
   } cases[] = {{1, false}, {6, true}};
   auto pageAt = [](uint64 k) { return (k * 97 % 8192) * 8; };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.hits);
      Open(1 << 16);
      for (uint64 k = 0; k < 100; k++) {
         ASSERT_EQ(Read(pageAt(k), 8), DISKLIBERR_SUCCESS);
         Log();
      }
      const uint64 hot = pageAt(500);
      int reads = 0;
      for (; reads < 40; reads++) {
         ASSERT_EQ(Read(hot, 8), DISKLIBERR_SUCCESS);
         if (Log().empty()) {
            break;
         }
      }
      ASSERT_LT(reads, 40) << "the page read again is never cached";
      for (int i = 1; i < c.hits; i++) {
         ASSERT_EQ(Read(hot, 8), DISKLIBERR_SUCCESS);
         ASSERT_EQ(Log(), "");
      }
      const uint64 fresh = pageAt(700);
      const std::string chainRead = "r" + std::to_string(fresh) + "+8";
      ASSERT_EQ(Read(fresh, 8), DISKLIBERR_SUCCESS);
      EXPECT_EQ(Log(), chainRead);
      ASSERT_EQ(Read(fresh, 8), DISKLIBERR_SUCCESS);
      EXPECT_EQ(Log(), c.newPageKept ? "" : chainRead);
      EXPECT_EQ(DiskLib_Close(h_), DISKLIBERR_SUCCESS);
      h_ = NULL;
   }
}


TEST_F(DataCacheTest, WritesReachTheChainAndLaterReadsSeeThem)
{
   enum State { NONE, VALID, BUSY, READ_AHEAD, READ_AHEAD_BUSY };
   const struct {
      const char *what;
      State state;
      uint64 at;              /* the sector written */
   } cases[] = {
      {"page not cached", NONE, 2},
      {"valid page", VALID, 2},
      {"busy page, the write completing first", BUSY, 2},
      {"valid read-ahead page", READ_AHEAD, 300},
      {"read-ahead page in flight, the write completing first",
       READ_AHEAD_BUSY, 300},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      Open(1024);
      Req first, w;
      std::vector<uint8> out(512);
      Stamp(out.data(), c.at, 1, 7);
      switch (c.state) {
      case NONE:
         break;
      case VALID:
         ASSERT_EQ(Read(0, 8), DISKLIBERR_SUCCESS);
         break;
      case BUSY:
         disk.hold = true;
         first.buf.resize(8 * 512);
         DiskLib_Read(h_, 0, 8, first.buf.data(), ReqDone, &first);
         break;
      case READ_AHEAD:
         ASSERT_EQ(Read(0, 128), DISKLIBERR_SUCCESS);
         ASSERT_EQ(Read(128, 128), DISKLIBERR_SUCCESS);
         break;
      case READ_AHEAD_BUSY:
         ASSERT_EQ(Read(0, 128), DISKLIBERR_SUCCESS);
         disk.hold = true;
         first.buf.resize(128 * 512);
         DiskLib_Read(h_, 128, 128, first.buf.data(), ReqDone, &first);
         /* The fetch completes; its completion sends the read-ahead. */
         disk.Release();
         EXPECT_EQ(first.result, DISKLIBERR_SUCCESS);
         break;
      }
      size_t before = disk.held.size();
      disk.log.clear();
      EXPECT_EQ(DiskLib_Write(h_, c.at, 1, out.data(), ReqDone, &w),
                DISKLIBERR_ASYNC);
      EXPECT_EQ(Log(), "w" + std::to_string(c.at) + "+1");
      if (disk.hold) {
         ASSERT_GT(disk.held.size(), before);
         disk.Release(disk.held.size() - 1);     /* the write */
         EXPECT_EQ(w.result, DISKLIBERR_SUCCESS);
         disk.Release();                          /* then the read */
         disk.hold = false;
      }
      EXPECT_EQ(w.calls, 1);
      EXPECT_EQ(w.result, DISKLIBERR_SUCCESS);
      EXPECT_EQ(IdAt(disk.data.data(), c.at), 7u);
      std::vector<uint8> in;
      uint64 page = c.at & ~7ull;
      ASSERT_EQ(Read(page, 8, &in), DISKLIBERR_SUCCESS);
      for (uint64 s = 0; s < 8; s++) {
         EXPECT_EQ(IdAt(in.data(), s), page + s == c.at ? 7u : 0u) << s;
      }
      EXPECT_EQ(DiskLib_Close(h_), DISKLIBERR_SUCCESS);
      h_ = NULL;
   }
}


TEST_F(DataCacheTest, AFailedReadFailsEveryWaiterAndDropsThePages)
{
   Open(256);
   disk.hold = true;
   disk.failAt = 1;
   Req a, b;
   a.buf.resize(16 * 512);
   b.buf.resize(8 * 512);
   DiskLib_Read(h_, 0, 16, a.buf.data(), ReqDone, &a);
   DiskLib_Read(h_, 8, 8, b.buf.data(), ReqDone, &b);
   EXPECT_EQ(Log(), "r0+16");
   EXPECT_EQ(a.calls + b.calls, 0);
   disk.Release();
   EXPECT_EQ(a.calls, 1);
   EXPECT_EQ(b.calls, 1);
   EXPECT_EQ(a.result, disk.failWith);
   EXPECT_EQ(b.result, disk.failWith);
   disk.hold = false;
   std::vector<uint8> in;
   ASSERT_EQ(Read(8, 8, &in), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Log(), "r8+8");
   EXPECT_EQ(IdAt(in.data(), 0), 0u);
}


TEST_F(DataCacheTest, AFailedWriteFailsAndDropsThePagesItTouched)
{
   Open(256);
   ASSERT_EQ(Read(0, 16), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Log(), "r0+16");
   disk.failAt = 2;                /* the write after that read */
   EXPECT_EQ(Write(4, 1, 9), disk.failWith);
   std::vector<uint8> in;
   ASSERT_EQ(Read(0, 16, &in), DISKLIBERR_SUCCESS);
   /* Page 0 is read again and holds what the disk holds; page 1 stays. */
   EXPECT_EQ(Log(), "w4+1 r0+8");
   EXPECT_EQ(IdAt(in.data(), 4), 0u);
}


TEST_F(DataCacheTest, DestroyingTheCacheCompletesWaitersWithInval)
{
   Open(256);
   disk.hold = disk.stuck = true;
   Req a, b;
   a.buf.resize(8 * 512);
   b.buf.resize(8 * 512);
   DiskLib_Read(h_, 0, 8, a.buf.data(), ReqDone, &a);
   DiskLib_Read(h_, 4, 4, b.buf.data(), ReqDone, &b);
   DataCache_Destroy(h_);
   EXPECT_EQ(a.calls, 1);
   EXPECT_EQ(b.calls, 1);
   EXPECT_EQ(a.result, DISKLIBERR_INVAL);
   EXPECT_EQ(b.result, DISKLIBERR_INVAL);
   /* The read the chain still had ends without anyone left to serve. */
   disk.hold = disk.stuck = false;
   disk.Release();
   EXPECT_EQ(a.calls, 1);
   /* Without the cache every read goes to the chain. */
   disk.log.clear();
   ASSERT_EQ(Read(0, 8), DISKLIBERR_SUCCESS);
   ASSERT_EQ(Read(0, 8), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Log(), "r0+8 r0+8");
}


/* One read in flight of the seeded mix and what it may return. */
struct MixRead {
   Req req;
   uint64 start, n;
   uint64 seq;                   /* writes with a larger id came later */
   std::vector<uint64> model;    /* ids at issue */
};

struct MixWrite {
   uint64 id, start, n;
};

struct Mix {
   std::vector<MixWrite> writes;
   int checked = 0;
   int bad = 0;
};

Mix *mix;

/* Sector s may hold what the model held when the read was issued, or
 * what a write issued while it was out put there. */
bool
MayHold(const MixRead &r, uint64 s, uint64 id)
{
   if (id == r.model[s - r.start]) {
      return true;
   }
   for (const MixWrite &w : mix->writes) {
      if (w.id == id && w.id > r.seq && s >= w.start && s < w.start + w.n) {
         return true;
      }
   }
   return false;
}

void
MixReadDone(void *data, DiskLibError result)
{
   MixRead *r = (MixRead *)data;
   r->req.calls++;
   r->req.result = result;
   for (uint64 i = 0; i < r->n; i++) {
      uint64 id = IdAt(r->req.buf.data(), i);
      uint64 num;
      memcpy(&num, &r->req.buf[i * 512 + 8], sizeof num);
      if (num != r->start + i || !MayHold(*r, r->start + i, id)) {
         if (mix->bad++ < 5) {
            ADD_FAILURE() << "read " << r->start << "+" << r->n << " issued after write "
                          << r->seq << ": sector " << r->start + i << " holds id "
                          << id << " of sector " << num << ", model "
                          << r->model[i];
         }
      }
   }
   mix->checked++;
}


TEST_F(DataCacheTest, ASeededMixAlwaysReadsWhatTheModelHolds)
{
   const struct {
      const char *what;
      uint64 maxSize;
      uint32 pageSize, maxRA, extraRA, busy;
   } configs[] = {
      {"defaults", 2048, 8, 512, 1, 4},
      {"small cache that evicts", 64, 8, 64, 1, 4},
      {"pages of one sector", 256, 1, 32, 1, 1},
      {"no read-ahead", 2048, 8, 0, 0, 4},
      {"large pages", 4096, 128, 1024, 1, 2},
   };
   const uint64 kSectors = 8192;
   for (const auto &cfg : configs) {
      SCOPED_TRACE(cfg.what);
      Opt()->dataCacheMaxSize = cfg.maxSize;
      Opt()->dataCachePageSize = cfg.pageSize;
      Opt()->dataCacheMaxReadAheadSize = cfg.maxRA;
      Opt()->dataCacheUseExtraRA = cfg.extraRA;
      Opt()->dataCacheMaxRABusyCnt = cfg.busy;
      Open(kSectors);
      DataCacheParams params;
      ASSERT_TRUE(DataCache_GetParams(h_, &params));
      Mix m;
      mix = &m;
      std::vector<uint64> model(kSectors, 0);
      std::vector<MixRead *> reads;
      std::vector<Req *> writes;
      std::vector<std::vector<uint8>> writeBufs;
      std::mt19937_64 rng(1234);
      disk.hold = true;
      uint64 nextId = 1;
      for (int op = 0; op < 1500; op++) {
         uint32 pick = (uint32)(rng() % 10);
         if (pick < 3 && !disk.held.empty()) {
            /* Completions in any order. */
            size_t i = rng() % disk.held.size();
            disk.Release(i, 1 + rng() % std::min<size_t>(3, disk.held.size() - i));
            continue;
         }
         uint64 n = rng() % 8 == 0 ? 1 + rng() % 2048 : 1 + rng() % 48;
         uint64 start = rng() % 4 == 0 ? (rng() % (kSectors / 64)) * 8
                                       : rng() % (kSectors - n + 1);
         if (start + n > kSectors) {
            start = kSectors - n;
         }
         if (pick < 7) {
            MixRead *r = new MixRead;
            r->start = start;
            r->n = n;
            r->seq = nextId - 1;
            r->model.assign(model.begin() + start, model.begin() + start + n);
            r->req.buf.resize(n * 512);
            reads.push_back(r);
            DiskLib_Read(h_, start, n, r->req.buf.data(), MixReadDone, r);
         } else {
            uint64 id = nextId++;
            m.writes.push_back({id, start, n});
            writeBufs.emplace_back(n * 512);
            Stamp(writeBufs.back().data(), start, n, id);
            std::fill(model.begin() + start, model.begin() + start + n, id);
            Req *w = new Req;
            writes.push_back(w);
            DiskLib_Write(h_, start, n, writeBufs.back().data(), ReqDone, w);
         }
      }
      disk.hold = false;
      disk.Release();
      ASSERT_EQ(DiskLib_Wait(h_), DISKLIBERR_SUCCESS);
      for (MixRead *r : reads) {
         EXPECT_EQ(r->req.calls, 1);
         EXPECT_EQ(r->req.result, DISKLIBERR_SUCCESS);
         delete r;
      }
      for (Req *w : writes) {
         EXPECT_EQ(w->calls, 1);
         EXPECT_EQ(w->result, DISKLIBERR_SUCCESS);
         delete w;
      }
      /* At rest the cache, the chain and the model agree. */
      std::vector<uint8> in;
      ASSERT_EQ(Read(0, kSectors, &in), DISKLIBERR_SUCCESS);
      for (uint64 s = 0; s < kSectors; s++) {
         ASSERT_EQ(IdAt(in.data(), s), model[s]) << s;
         ASSERT_EQ(IdAt(disk.data.data(), s), model[s]) << s;
      }
      EXPECT_EQ(m.bad, 0);
      EXPECT_GT(m.checked, 500);
      EXPECT_EQ(DiskLib_Close(h_), DISKLIBERR_SUCCESS);
      h_ = NULL;
   }
}

TEST_F(DataCacheTest, ReadAheadDoublesToTheMaximumAndAJumpResetsIt)
{
   /* 64 KiB sequential reads that start 4 sectors into a page (reads of
    * whole pages that large go straight to the chain), so each spans 17
    * 8-sector pages: the window grows 32, then 64 pages (the 512-sector
    * maximum) and then only keeps up; the extra read-ahead of a completion
    * adds at most one run of 16 pages between two reads. */
   const struct {
      uint64 at;
      const char *noExtra;
      const char *extra;
   } steps[] = {
      {4, "r0+136", "r0+136"},
      {132, "r136+128 r264+128 r392+128", "r136+128 r264+128 r392+128 r520+128"},
      {260, "r520+128 r648+128 r776+128", "r648+128 r776+128 r904+128"},
      {388, "r904+128", ""},
      {516, "r1032+128", "r1032+128 r1160+128"},
      {644, "r1160+128", ""},
      {772, "r1288+128", "r1288+128 r1416+128"},
      {900, "r1416+128", ""},
      /* A jump farther than the last length: no read-ahead, and the
       * window starts again from its smallest size. */
      {5004, "r5000+136", "r5000+136"},
      {5132, "r5136+128 r5264+128 r5392+128", "r5136+128 r5264+128 r5392+128 r5520+128"},
      /* Backwards just as far: reset again; the cached tail is kept. */
      {4908, "r4904+96", "r4904+96"},
   };
   for (uint32 extra : {0u, 1u}) {
      SCOPED_TRACE(extra);
      Opt()->dataCacheUseExtraRA = extra;
      Open(8192);
      for (const auto &st : steps) {
         SCOPED_TRACE(st.at);
         ASSERT_EQ(Read(st.at, 128), DISKLIBERR_SUCCESS);
         EXPECT_EQ(Log(), extra ? st.extra : st.noExtra);
      }
      EXPECT_EQ(DiskLib_Close(h_), DISKLIBERR_SUCCESS);
      h_ = NULL;
   }
}


/* Streams by request size: 4 and 8 KiB reads are served from pages read
 * ahead in runs of several pages (not a page per request, which costs
 * more than the host's own read), while from 16 KiB on a stream of
 * whole-page reads goes straight to the chain, one read per request.
 * Every byte read is the disk's. */
TEST_F(DataCacheTest, SmallStreamsReadAheadInRunsAndLargerOnesGoStraight)
{
   const struct {
      uint64 sectors;
      bool direct;
   } cases[] = {{8, false}, {16, false}, {32, true}, {64, true}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.sectors);
      Open(8192);
      std::vector<uint8> in;
      uint64 reqs = 2048 / c.sectors;
      uint64 chainReads = 0;
      uint64 smallest = UINT64_MAX;
      for (uint64 i = 0; i < reqs; i++) {
         uint64 at = 1024 + i * c.sectors;
         ASSERT_EQ(Read(at, c.sectors, &in), DISKLIBERR_SUCCESS);
         for (uint64 s = 0; s < c.sectors; s++) {
            uint64 num;
            memcpy(&num, &in[s * 512 + 8], sizeof num);
            ASSERT_EQ(num, at + s);
         }
         for (const Xfer &x : disk.log) {
            chainReads++;
            if (i >= 8) {
               smallest = std::min(smallest, x.sectors);
            }
         }
         if (c.direct && i > 0) {
            ASSERT_EQ(Log(), "r" + std::to_string(at) + "+" + std::to_string(c.sectors));
         }
         disk.log.clear();
      }
      if (c.direct) {
         EXPECT_EQ(chainReads, reqs);
      } else {
         EXPECT_LE(chainReads, reqs / 4);
         EXPECT_GE(smallest, 64u);
      }
      EXPECT_EQ(DiskLib_Close(h_), DISKLIBERR_SUCCESS);
      h_ = NULL;
   }
}


TEST_F(DataCacheTest, SmallRequestsLowerTheReadAheadBound)
{
   /* One-page reads after a read of another size bound the window to
    * 16 pages (16 times the request); a stream of one size alone keeps
    * the 64-page maximum. */
   const struct {
      bool sizeChange;
      uint64 farthest;        /* sectors read ahead of the request */
   } cases[] = {{false, 512}, {true, 128}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.sizeChange);
      Open(8192);
      uint64 at = 0;
      if (c.sizeChange) {
         ASSERT_EQ(Read(0, 16), DISKLIBERR_SUCCESS);
         at = 16;
      }
      uint64 farthest = 0;
      for (int i = 0; i < 16; i++, at += 8) {
         ASSERT_EQ(Read(at, 8), DISKLIBERR_SUCCESS);
         for (const Xfer &x : disk.log) {
            if (x.start + x.sectors > at + 8) {
               farthest = std::max(farthest, x.start + x.sectors - (at + 8));
            }
         }
         disk.log.clear();
      }
      EXPECT_EQ(farthest, c.farthest);
      EXPECT_EQ(DiskLib_Close(h_), DISKLIBERR_SUCCESS);
      h_ = NULL;
   }
}


TEST_F(DataCacheTest, ReadAheadInFlightStaysWithinTheBusyCount)
{
   for (uint32 busy : {1u, 2u, 4u}) {
      SCOPED_TRACE(busy);
      Opt()->dataCacheMaxRABusyCnt = busy;
      Open(16384);
      disk.hold = true;
      std::vector<uint32> ahead;   /* numbers of the read-ahead reads */
      size_t seen = 0;
      size_t most = 0;
      auto classify = [&](uint64 reqStart, uint64 reqEnd) {
         for (; seen < disk.log.size(); seen++) {
            const Xfer &x = disk.log[seen];
            bool demand = x.start < reqEnd && reqStart < x.start + x.sectors;
            if (!x.write && !demand) {
               ahead.push_back(x.n);
            }
         }
         size_t inFlight = 0;
         for (const Held &hd : disk.held) {
            inFlight += std::count(ahead.begin(), ahead.end(), hd.n);
         }
         EXPECT_LE(inFlight, busy);
         most = std::max(most, inFlight);
      };
      std::vector<Req> reqs(24);
      for (size_t r = 0; r < reqs.size(); r++) {
         reqs[r].buf.resize(128 * 512);
         /* Off the page boundaries: whole-page reads this large skip
          * the pages. */
         uint64 at = r * 128 + 4;
         DiskLib_Read(h_, at, 128, reqs[r].buf.data(), ReqDone, &reqs[r]);
         classify(at, at + 128);
         /* Completions one at a time, oldest first. */
         while (disk.held.size() > 2) {
            disk.Release(0, 1);
            classify(0, 0);
         }
      }
      while (!disk.held.empty()) {
         disk.Release(0, 1);
         classify(0, 0);
      }
      EXPECT_EQ(most, busy);
      for (const Req &r : reqs) {
         EXPECT_EQ(r.result, DISKLIBERR_SUCCESS);
      }
      disk.hold = false;
      EXPECT_EQ(DiskLib_Close(h_), DISKLIBERR_SUCCESS);
      h_ = NULL;
   }
}


TEST_F(DataCacheTest, InvalidParametersLeaveTheDiskWithoutACache)
{
   const struct {
      uint32 pageSize;
      uint64 maxSize;
      uint32 maxRA;
      const char *line;        /* NULL: a cache is set up */
   } cases[] = {
      {3, 2048, 512, "DISKLIB-CACHE :Init: invalid page size 3\n"},
      {256, 2048, 512, "DISKLIB-CACHE :Init: invalid page size 256\n"},
      {0, 2048, 512, "DISKLIB-CACHE :Init: invalid page size 0\n"},
      {8, 4, 0, "DISKLIB-CACHE :Init: max cache size 4 must be at least "
                "page size 8 or 0\n"},
      {8, 2048, 4, "DISKLIB-CACHE :Init: max read ahead size 4 must be at "
                   "least page size 8, at most cache size 2048 - or 0\n"},
      {8, 2048, 4096, "DISKLIB-CACHE :Init: max read ahead size 4096 must "
                      "be at least page size 8, at most cache size 2048 - "
                      "or 0\n"},
      {8, (1ull << 21) + 8, 512, "DISKLIB-CACHE :Init: max cache size "
                                 "2097160 must be at most 2097152\n"},
      {8, 1ull << 40, 512, "DISKLIB-CACHE :Init: max cache size "
                           "1099511627776 must be at most 2097152\n"},
      {8, 0, 512, ""},         /* off: no cache, nothing logged */
      {1, 1, 0, NULL},
      {128, 1ull << 21, 0, NULL},
      {8, 2048, 0, NULL},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.pageSize) + " " + std::to_string(c.maxSize) +
                   " " + std::to_string(c.maxRA));
      Opt()->dataCachePageSize = c.pageSize;
      Opt()->dataCacheMaxSize = c.maxSize;
      Opt()->dataCacheMaxReadAheadSize = c.maxRA;
      size_t mark = Mark();
      Open(64);
      DataCacheParams params;
      EXPECT_EQ(DataCache_GetParams(h_, &params), c.line == NULL);
      std::string since = LogSince(mark);
      if (c.line != NULL && c.line[0] != '\0') {
         EXPECT_NE(since.find(c.line), std::string::npos) << since;
      }
      EXPECT_EQ(since.find("DISKLIB-CACHE"), c.line == NULL || c.line[0] == '\0'
                                                 ? std::string::npos
                                                 : since.find(c.line));
      std::vector<uint8> in;
      ASSERT_EQ(Read(16, 1, &in), DISKLIBERR_SUCCESS);
      ASSERT_EQ(Read(16, 1, &in), DISKLIBERR_SUCCESS);
      EXPECT_EQ(disk.Reads(), c.line == NULL ? 1u : 2u);
      EXPECT_EQ(IdAt(in.data(), 0), 0u);
      EXPECT_EQ(DiskLib_Close(h_), DISKLIBERR_SUCCESS);
      h_ = NULL;
   }
   /* Information-only opens never get one. */
   ASSERT_EQ(DiskLib_Open(path_.c_str(), DISKLIB_FLAG_INFO_ONLY, NULL, &h_),
             DISKLIBERR_SUCCESS);
   DataCacheParams params;
   EXPECT_FALSE(DataCache_GetParams(h_, &params));
}


TEST_F(DataCacheTest, PagesFollowTheSmallestGrainOfHostedSparseDisks)
{
   const struct {
      const char *createType;
      uint32 grain;
      const char *firstRead;   /* the chain read for sector 5 */
   } cases[] = {
      {"legacySparse", 4, "r4+4"},
      {"monolithicSparse", 2, "r4+2"},
      {"monolithicSparse", 6, "r4+4"},      /* largest power of two in it */
      {"monolithicSparse", 0, "r0+8"},      /* counts as 128 */
      {"custom", 4, "r0+8"},                /* not hosted sparse */
      {"twoGbMaxExtentSparse", 16, "r0+8"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.createType) + " " + std::to_string(c.grain));
      disk.grain = c.grain;
      Opt()->dataCacheMaxReadAheadSize = 0;
      Open(64, c.createType);
      ASSERT_NE(h_, nullptr);
      ASSERT_EQ(Read(5, 1), DISKLIBERR_SUCCESS);
      EXPECT_EQ(Log(), c.firstRead);
      EXPECT_EQ(DiskLib_Close(h_), DISKLIBERR_SUCCESS);
      h_ = NULL;
   }
}


TEST_F(DataCacheTest, TheLastSectorReadsAndThePastItIsOutOfRange)
{
   Open(10);                 /* the last page holds two sectors */
   std::vector<uint8> in;
   ASSERT_EQ(Read(9, 1, &in), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Log(), "r8+2");
   uint64 num;
   memcpy(&num, &in[8], sizeof num);
   EXPECT_EQ(num, 9u);
   EXPECT_EQ(Read(9, 2), DISKLIBERR_OUTOFRANGE);
   EXPECT_EQ(Read(10, 1), DISKLIBERR_OUTOFRANGE);
   EXPECT_EQ(Write(9, 2, 3), DISKLIBERR_OUTOFRANGE);
   Req r;
   r.buf.resize(512);
   EXPECT_EQ(DiskLib_Read(h_, ~0ull, 2, r.buf.data(), ReqDone, &r),
             DISKLIBERR_ASYNC);
   EXPECT_EQ(r.result, DISKLIBERR_OUTOFRANGE);
   EXPECT_EQ(Log(), "");
   EXPECT_EQ(Write(9, 1, 3), DISKLIBERR_SUCCESS);
   ASSERT_EQ(Read(8, 2, &in), DISKLIBERR_SUCCESS);
   EXPECT_EQ(IdAt(in.data(), 1), 3u);
   EXPECT_EQ(Log(), "w9+1");
}


TEST_F(DataCacheTest, TheDumpAndTheWriteActiveTrace)
{
   Opt()->dataCacheMaxSize = 32;
   Opt()->dataCacheMaxReadAheadSize = 0;
   Open(64);
   ASSERT_EQ(Read(0, 16), DISKLIBERR_SUCCESS);
   disk.hold = disk.stuck = true;
   Req w, r;
   std::vector<uint8> out(512);
   Stamp(out.data(), 9, 1, 5);
   DiskLib_Write(h_, 9, 1, out.data(), ReqDone, &w);
   r.buf.resize(8 * 512);
   size_t mark = Mark();
   DiskLib_Read(h_, 8, 8, r.buf.data(), ReqDone, &r);
   /* Served from the page, but held until the write is done. */
   EXPECT_EQ(r.calls, 0);
   DataCache_Dump(12, h_);
   std::string p = path_;
   EXPECT_EQ(LogSince(mark),
             "DISKLIB-CACHE :3568: Write active: " + p +
             ": 1:CHV[ W:9:512 R*:8:4096 ]\n"
             "DISKLIB-CACHE :12: Page cache " + p + "\n"
             "DISKLIB-CACHE :Page cache list\n"
             "DISKLIB-CACHE :1:CHV[ W:9:512 R:8:4096 ] 0:CHV[ ]\n"
             "DISKLIB-CACHE :Page read ahead list\n");
   disk.Release();
   EXPECT_EQ(w.result, DISKLIBERR_SUCCESS);
   EXPECT_EQ(r.calls, 1);
   EXPECT_EQ(r.result, DISKLIBERR_SUCCESS);
   EXPECT_EQ(IdAt(r.buf.data(), 1), 5u);
   mark = Mark();
   DataCache_Dump(7, h_);
   EXPECT_EQ(LogSince(mark),
             "DISKLIB-CACHE :7: Page cache " + p + "\n"
             "DISKLIB-CACHE :Page cache list\n"
             "DISKLIB-CACHE :1:CHV[ ] 0:CHV[ ]\n"
             "DISKLIB-CACHE :Page read ahead list\n");
}


TEST_F(DataCacheTest, LongDumpLinesBreakBeforeTheLogCutsThem)
{
   Opt()->dataCacheMaxSize = 1024;
   Opt()->dataCachePageSize = 1;
   Opt()->dataCacheMaxReadAheadSize = 0;
   Open(1024);
   /* Requests small enough to go through the pages. */
   for (uint64 s = 0; s < 1024; s += 64) {
      ASSERT_EQ(Read(s, 64), DISKLIBERR_SUCCESS);
   }
   size_t mark = Mark();
   DataCache_Dump(1, h_);
   std::string text = LogSince(mark);
   std::string expectPages;
   for (int n = 1023; n >= 0; n--) {
      expectPages += std::to_string(n) + ":CHV[ ]";
   }
   std::string pages;
   size_t lines = 0;
   for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl - at);
      at = nl + 1;
      ASSERT_EQ(line.compare(0, 15, "DISKLIB-CACHE :"), 0) << line;
      line = line.substr(15);
      /* The log takes 4095 characters a message, newline included. */
      EXPECT_LT(line.size(), 4096u - 16u);
      if (line.find(":CHV[") == std::string::npos) {
         continue;
      }
      EXPECT_EQ(line.compare(0, 4, "    ") == 0, lines > 0) << line;
      lines++;
      for (char ch : line) {
         if (ch != ' ') {
            pages += ch;
         }
      }
   }
   std::string want;
   for (char ch : expectPages) {
      if (ch != ' ') {
         want += ch;
      }
   }
   EXPECT_EQ(pages, want);
   EXPECT_GE(lines, 3u);
}

/* A legacy sparse disk of 4-sector grains (current-format grains are at
 * least 8) through the library with the recording back-end. */
class DataCacheLegacy : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      UseRecordingBackEnd();
   }
};


TEST_F(DataCacheLegacy, PagesOfFourSectorsOverGrainsOfFour)
{
   /* Made with grains of 8, then given grains of 4: one table of 512
    * entries still spans the 2048 sectors. */
   DiskLibLegacyMagic m = {};
   m.isRoot = TRUE;
   strcpy(m.driveType, "ide");
   m.virtualHWVersion = 3;
   m.generation = 0x1234;
   m.totalCylinders = 2;
   m.totalHeads = 16;
   m.totalSectors = 64;
   m.numDisks = 1;
   m.totalCapacity = 2048;
   std::string path = tmp_ / "g4.dsk";
   ASSERT_EQ(CreateLegacy(path, 2048, 8, m), DISKLIBERR_SUCCESS);
   Poke(path, 16, 4, 4);
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   std::vector<uint8> out(64 * 512);
   Stamp(out.data(), 0, 64, 3);
   ASSERT_EQ(DiskLib_Write(h, 0, 64, out.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
   EXPECT_EQ(info->capacity, 2048u);
   DiskLib_FreeInfo(info);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   DiskLib_GetOptions()->dataCacheMaxReadAheadSize = 0;
   ASSERT_EQ(DiskLib_Open(path.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_SUCCESS);
   AIOMgrRecord_Reset();
   std::vector<uint8> in(2 * 512);
   ASSERT_EQ(DiskLib_Read(h, 5, 1, in.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(IdAt(in.data(), 0), 3u);
   /* The grain table, then the page: one grain of 2048 bytes (a page of
    * 8 sectors would read two grains as 4096). */
   ASSERT_EQ(AIOMgrRecord_Count(), 2u) << RecordedTransfers();
   for (uint32 i = 0; i < 2; i++) {
      EXPECT_FALSE(AIOMgrRecord_Get(i)->isWrite);
      EXPECT_EQ(AIOMgrRecord_Get(i)->length, 2048u);
   }
   AIOMgrRecord_Reset();
   ASSERT_EQ(DiskLib_Read(h, 6, 1, in.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(RecordedTransfers(), "");
   ASSERT_EQ(DiskLib_Read(h, 2047, 1, in.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(in, std::vector<uint8>(1024, 0));
   EXPECT_EQ(DiskLib_Read(h, 2047, 2, in.data(), NULL, NULL),
             DISKLIBERR_OUTOFRANGE);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

} // namespace
