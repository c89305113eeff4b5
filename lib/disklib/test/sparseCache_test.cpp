/* sparseCache_test.cpp --
 *    The grain directory and table caches over a real sparse file: one
 *    read per table with later requests waiting for it, the shared zero
 *    table, and failed reads that leave nothing behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sparseTest.h"

namespace {

struct Order {
   std::vector<std::string> seen;
   DiskLibError last = 0xFFFFFFFF;
};

struct Request {
   Order *order;
   const char *name;
};

void
Continue(void *data, DiskLibError result)
{
   Request *r = (Request *)data;
   r->order->seen.push_back(r->name);
   r->order->last = result;
}


class SparseCache : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      UseRecordingBackEnd();
      /* Two tables of 512 entries over 128-sector grains: GD at 10, the
       * tables at 11 and 15. */
      path_ = tmp_ / "c-s001.hvdk";
      ASSERT_EQ(CreateSparse(path_, 2 * 65536, 128, 0,
                             (tmp_ / "c.hvdk").c_str()), DISKLIBERR_SUCCESS);
      Poke(path_, 15 * 512 + 4 * 5, 4, 300);
      ASSERT_EQ(AIOMgr_Open(&h_, path_.c_str(), FILEIO_OPEN_ACCESS_READ,
                            FILEIO_OPEN, AIOMGR_RECORD_NAME), AIOMGR_SUCCESS);
      ASSERT_EQ(SparseGD_Load(&gd_, h_, 10, 2), DISKLIBERR_SUCCESS);
      SparseGTCache_Create(&gt_, 2, 2048);
      AIOMgrRecord_Reset();
   }
   void TearDown() override {
      SparseGTCache_Destroy(&gt_);
      SparseGD_Free(&gd_);
      AIOMgr_Close(h_);
      DiskLogTest::TearDown();
   }
   void Load(uint32 i, Bool forRead, Request *r) {
      SparseGTCache_Load(&gt_, h_, path_.c_str(), i, SparseGD_Entry(&gd_, i),
                         forRead, Continue, r);
   }
   uint32 State(uint64 sector, uint32 *grain = NULL) {
      return SparseGTCache_State(&gt_, sector, 512, 128, grain);
   }

   std::string path_;
   AIOMgrHandle *h_ = NULL;
   SparseGDCache gd_ = {};
   SparseGTCache gt_ = {};
};


TEST_F(SparseCache, DirectoryEntriesAndRedundantPlaces)
{
   EXPECT_EQ(gd_.numGDEs, 2u);
   EXPECT_EQ(SparseGD_Entry(&gd_, 0), 11u);
   EXPECT_EQ(SparseGD_Entry(&gd_, 1), 15u);
   EXPECT_EQ(SparseGD_RedundantPlace(&gd_, 1, 1, 10), 6u);
   SparseGD_SetEntry(&gd_, 1, 0);
   EXPECT_FALSE(SparseGD_Exists(&gd_, 1));
   EXPECT_TRUE(SparseGD_Exists(&gd_, 0));

   /* A directory that cannot be read keeps nothing. */
   SparseGDCache bad = {};
   AIOMgrRecord_FailTransfer(1, AIOMgr_ResultFromErrno(EIO));
   EXPECT_TRUE(DISKLIB_FAILED(SparseGD_Load(&bad, h_, 10, 2)));
   EXPECT_EQ(bad.entries, nullptr);
   EXPECT_TRUE(DISKLIB_FAILED(SparseGD_Load(&bad, h_, 1000, 2)));
   EXPECT_EQ(bad.numGDEs, 0u);
}


TEST_F(SparseCache, ASecondRequestWaitsForTheFirstRead)
{
   Order order;
   Request a = {&order, "a"};
   Request b = {&order, "b"};

   AIOMgrRecord_HoldCompletions(TRUE);
   ASSERT_EQ(State(0), (uint32)SPARSE_GT_NOTCACHED);
   Load(0, TRUE, &a);
   /* The slot says loading before the read has completed. */
   ASSERT_EQ(State(100), (uint32)SPARSE_GT_LOADING);
   SparseGTCache_Wait(&gt_, 0, Continue, &b);
   EXPECT_TRUE(order.seen.empty());
   EXPECT_EQ(SparseGCache_Pins(&gt_.store, 0), 1);

   EXPECT_EQ(AIOMgrRecord_ReleaseHeld(), 1u);
   EXPECT_EQ(order.seen, (std::vector<std::string>{"a", "b"}));
   EXPECT_EQ(order.last, DISKLIBERR_SUCCESS);
   EXPECT_EQ(RecordedTransfers(), "r@5632+2048");
   EXPECT_EQ(SparseGCache_Pins(&gt_.store, 0), 0);
   uint32 grain = 99;
   EXPECT_EQ(State(0, &grain), (uint32)SPARSE_GT_LOADED);
   EXPECT_EQ(grain, (uint32)SPARSE_GRAIN_ABSENT);
   /* The next request finds the table loaded and reads nothing. */
   EXPECT_EQ(State(511 * 128), (uint32)SPARSE_GT_LOADED);
   EXPECT_EQ(AIOMgrRecord_Count(), 1u);
}


TEST_F(SparseCache, AllZeroTablesShareOneBuffer)
{
   Order order;
   Request a = {&order, "a"};
   Request b = {&order, "b"};
   SparseGD_SetEntry(&gd_, 1, 11);   /* both slots read the zero table */
   Load(0, TRUE, &a);
   Load(1, TRUE, &b);
   EXPECT_TRUE(SparseGCache_IsShared(&gt_.store, 0));
   EXPECT_TRUE(SparseGCache_IsShared(&gt_.store, 1));
   EXPECT_EQ(SparseGCache_ReadView(&gt_.store, 0),
             SparseGCache_ReadView(&gt_.store, 1));

   /* A write gives the slot its own buffer before the entry changes. */
   SparseGTCache_SetEntry(&gt_, 0, 3, 77);
   EXPECT_FALSE(SparseGCache_IsShared(&gt_.store, 0));
   EXPECT_EQ(SparseGTCache_Entry(&gt_, 0, 3), 77u);
   EXPECT_EQ(SparseGTCache_Entry(&gt_, 1, 3), 0u);
   uint32 grain = 99;
   EXPECT_EQ(State(3 * 128, &grain), (uint32)SPARSE_GT_LOADED);
   EXPECT_EQ(grain, (uint32)SPARSE_GRAIN_PRESENT);
   SparseGTCache_SetEntry(&gt_, 0, 4, 1);
   EXPECT_EQ(State(4 * 128 + 5, &grain), (uint32)SPARSE_GT_LOADED);
   EXPECT_EQ(grain, (uint32)SPARSE_GRAIN_ZEROED);

   /* Compacting gives a table that went back to zeros up again. */
   SparseGTCache_SetEntry(&gt_, 0, 3, 0);
   SparseGTCache_SetEntry(&gt_, 0, 4, 0);
   SparseGCache_Compact(&gt_.store, 0);
   EXPECT_TRUE(SparseGCache_IsShared(&gt_.store, 0));

   /* A table with entries keeps its buffer, and a load for a write keeps
    * even an all-zero one. */
   SparseGD_SetEntry(&gd_, 1, 15);
   Load(1, TRUE, &b);
   EXPECT_FALSE(SparseGCache_IsShared(&gt_.store, 1));
   EXPECT_EQ(SparseGTCache_Entry(&gt_, 1, 5), 300u);
   EXPECT_EQ(State(65536 + 5 * 128, &grain), (uint32)SPARSE_GT_LOADED);
   EXPECT_EQ(grain, (uint32)SPARSE_GRAIN_PRESENT);
   Load(0, FALSE, &a);
   EXPECT_FALSE(SparseGCache_IsShared(&gt_.store, 0));
}


TEST_F(SparseCache, AFailedReadLeavesTheSlotEmpty)
{
   struct {
      const char *name;
      bool shorten;
   } cases[] = {
      {"failed", false},
      {"short", true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      Order order;
      Request a = {&order, "a"};
      Request b = {&order, "b"};
      AIOMgrRecord_Reset();
      if (c.shorten) {
         AIOMgrRecord_ShortenTransfer(1, 100);
      } else {
         AIOMgrRecord_FailTransfer(1, AIOMgr_ResultFromErrno(EIO));
      }
      AIOMgrRecord_HoldCompletions(TRUE);
      size_t mark = Mark();
      Load(1, TRUE, &a);
      SparseGTCache_Wait(&gt_, 1, Continue, &b);
      AIOMgrRecord_ReleaseHeld();
      /* Both learn of the failure; the table is never taken for zeros. */
      EXPECT_EQ(order.seen, (std::vector<std::string>{"a", "b"}));
      EXPECT_TRUE(DISKLIB_FAILED(order.last));
      EXPECT_NE(LogSince(mark).find("DISKLIB-SPARSE: \"" + path_ +
                                    "\" : failed to load GT cache entry 1.\n"),
                std::string::npos);
      EXPECT_EQ(State(65536), (uint32)SPARSE_GT_NOTCACHED);
      EXPECT_EQ(SparseGCache_ReadView(&gt_.store, 1), nullptr);

      /* The next request reads it again. */
      AIOMgrRecord_HoldCompletions(FALSE);
      Load(1, TRUE, &a);
      EXPECT_EQ(order.last, DISKLIBERR_SUCCESS);
      EXPECT_EQ(AIOMgrRecord_Count(), 2u);
      EXPECT_EQ(SparseGTCache_Entry(&gt_, 1, 5), 300u);
      SparseGCache_Drop(&gt_.store, 1);
      SparseGTCache_ClearLoaded(&gt_, 1);
   }
}


TEST_F(SparseCache, PinsStopAtTheirByte)
{
   SparseGCache_NewBuffer(&gt_.store, 0, NULL, NULL);
   for (int i = 0; i < 255; i++) {
      ASSERT_TRUE(SparseGCache_Pin(&gt_.store, 0));
   }
   EXPECT_FALSE(SparseGCache_Pin(&gt_.store, 0));
   EXPECT_EQ(SparseGCache_Pins(&gt_.store, 0), 255);
   SparseGCache_Unpin(&gt_.store, 0);
   EXPECT_TRUE(SparseGCache_Pin(&gt_.store, 0));

   /* New buffers are zero and page-aligned, and go to the continuation. */
   uint8 *given = NULL;
   uint8 *b = SparseGCache_NewBuffer(&gt_.store, 1,
                                     [](void *d, uint8 *buf) { *(uint8 **)d = buf; },
                                     &given);
   EXPECT_EQ(given, b);
   EXPECT_EQ((uintptr_t)b % 4096, 0u);
   EXPECT_EQ(std::string((char *)b, 2048), std::string(2048, '\0'));
}

/* The zero run at the end of a buffer: a non-zero byte ends it, in the
 * wide steps (of both widths), across their edges and in the bytes
 * before the first whole step. */
TEST(SparseZeroSuffix, EndsAtTheLastNonZeroByte)
{
   const struct {
      size_t n;
      bool set;                     /* false: none */
      size_t at;
   } cases[] = {
      {0, false, 0},    {5, false, 0},    {64, false, 0},   {4096, false, 0},
      {4100, false, 0}, {4096, true, 0},  {4096, true, 4095}, {4096, true, 4032},
      {4096, true, 4031}, {4096, true, 3840}, {4096, true, 3839}, {130, true, 0},
      {130, true, 1},   {7, true, 0},     {100, true, 0},   {100, true, 99},
      {4096, true, 3968}, {4096, true, 2047}, {4100, true, 3},  {4100, true, 4},
      {200, true, 50},  {300, true, 43},  {320, true, 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.n << " " << c.set << " " << c.at);
      /* The byte before the buffer is set: it must not be looked at. */
      std::vector<uint8> b(c.n + 1, 0);
      b[0] = 1;
      if (c.set) {
         b[1 + c.at] = 0x80;
      }
      EXPECT_EQ(Sparse_ZeroSuffix(b.data() + 1, c.n), c.set ? c.n - 1 - c.at : c.n);
   }
}

/* Both zero tests against a byte loop, for every length up to a few
 * wide steps, every start within a vector's width and every place of a
 * single non-zero byte (or none). The bytes around the range are set:
 * neither test may look past its ends. */
TEST(SparseZeroTests, AgreeWithAByteLoopAtEveryOffset)
{
   const size_t kMaxLen = 600, kAligns = 32, kGuard = 64;
   std::vector<uint8> buf(kGuard + kAligns + kMaxLen + kGuard, 0xFF);
   for (size_t align = 0; align < kAligns; align++) {
      uint8 *p = buf.data() + kGuard + align;
      for (size_t n = 0; n <= kMaxLen; n++) {
         std::fill(buf.begin(), buf.end(), 0xFF);
         std::fill(p, p + n, 0);
         for (size_t at = 0; at <= n; at++) {    /* n: no byte set */
            uint8 v = at % 2 ? 0x01 : 0x80;
            if (at < n) {
               p[at] = v;
            }
            bool zero = at == n;
            size_t suffix = zero ? n : n - 1 - at;
            if (Sparse_AllZero(p, n) != zero || Sparse_ZeroSuffix(p, n) != suffix) {
               ADD_FAILURE() << "align " << align << " length " << n
                             << " byte at " << at;
               return;
            }
            if (at < n) {
               p[at] = 0;
            }
         }
      }
   }
}

} // namespace
