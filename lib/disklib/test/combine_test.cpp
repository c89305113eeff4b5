/* combine_test.cpp --
 *    Combine of redo logs into a link below them: every sector reads as
 *    before, database entries move down, the content id of the
 *    destination (changed, or kept by the keep form); the space need and
 *    the free-space refusals through the seam; extents that end inside a
 *    copy chunk; requests that name no range.
 */
#include <gtest/gtest.h>

#include <string>

#include "moveTest.h"

#include "diskLibInt.h"
#include "file.h"

namespace {

const uint64 kCapacity = 16384;     /* 8 MiB */
const uint64 kGrain = 16;

int64 freeSpace;

int64
FreeSpace(const char *)
{
   return freeSpace;
}


class Combine : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      base_ = tmp_ / "base.hvdk";
      mid_ = tmp_ / "mid.hvdk";
      top_ = tmp_ / "top.hvdk";
   }
   void TearDown() override {
      DiskLibSetFreeSpaceQuery(NULL);
      DiskLogTest::TearDown();
   }
   /* base <- mid <- top, each holding some sectors of its own. */
   void MakeChain(uint32 baseType) {
      ASSERT_EQ(MakeDisk(base_, baseType, kCapacity, kGrain),
                DISKLIBERR_SUCCESS);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(base_.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, 0, 200, 1), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, 8000, 100, 1), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_DBSet(h, "k.shared", "base"), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      ASSERT_EQ(MakeChild(base_, mid_, kGrain), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_Open(mid_.c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL, &h),
                DISKLIBERR_SUCCESS);
      /* Grains 6..8 partly over the base's, 624..627 new. */
      ASSERT_EQ(WriteSeeded(h, 100, 40, 2), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, 10000, 64, 2), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_DBSet(h, "k.mid", "mid"), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      ASSERT_EQ(MakeChild(mid_, top_, kGrain), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_Open(top_.c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL, &h),
                DISKLIBERR_SUCCESS);
      /* Over the mid's grains, zeros over the base's, and new ones. */
      ASSERT_EQ(WriteSeeded(h, 10008, 16, 3), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteZeros(h, 8000, 32), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, 16000, 16, 3), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_DBSet(h, "k.shared", "top"), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      whole_ = ReadDisk(top_);
      ASSERT_EQ(whole_.size(), kCapacity * 512);
   }
   /* Every link writable, as a combine needs. */
   DiskHandle *OpenTop() {
      DiskHandle *h = OpenWritable({top_, mid_, base_});
      EXPECT_NE(h, nullptr);
      return h;
   }
   uint32 CidOf(const std::string &file) {
      DiskHandle *h = NULL;
      EXPECT_EQ(DiskLib_Open(file.c_str(), DISKLIB_FLAG_INFO_ONLY, NULL, &h),
                DISKLIBERR_SUCCESS);
      uint32 cid = DiskLib_GetCID(h);
      DiskLib_Close(h);
      return cid;
   }

   std::string base_, mid_, top_;
   std::string whole_;
};


TEST_F(Combine, TheDestinationReadsAsTheLinksAboveItAndTakesTheirEntries)
{
   struct Case {
      uint32 first, count;
      bool keepCid;
   };
   const Case cases[] = {
      {0, 2, false},      /* top into mid */
      {0, 3, false},      /* everything into the base */
      {1, 2, true},       /* mid into the base, its content id kept */
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
      MakeChain(DISKLIB_CREATE_MONOLITHIC_SPARSE);
      const std::string files[] = {top_, mid_, base_};
      const std::string &dest = files[c.first + c.count - 1];
      uint32 sourceCid = CidOf(files[c.first]);
      uint32 destCid = CidOf(dest);
      std::string below = c.first == 1 ? ReadDisk(mid_) : whole_;
      /* A child of the top, to be re-pointed at the destination. */
      std::string grand = tmp_ / "grand.hvdk";
      ASSERT_EQ(MakeChild(top_, grand, kGrain), DISKLIBERR_SUCCESS);

      DiskHandle *h = OpenTop();
      ASSERT_EQ(c.keepCid
                   ? DiskLib_CombineKeepContentId(h, c.first, c.count, NULL,
                                                  NULL)
                   : DiskLib_Combine(h, c.first, c.count, NULL, NULL, NULL,
                                     NULL),
                DISKLIBERR_SUCCESS) << LogText();
      /* The links stay; the whole disk reads as before. */
      EXPECT_TRUE(ReadWhole(h, kCapacity) == whole_);
      DiskLib_Close(h);

      if (c.keepCid) {
         EXPECT_EQ(CidOf(dest), destCid);
         /* The caller re-points the children; the disk below now holds
          * what the mid held over it. */
         EXPECT_TRUE(ReadDisk(base_) == below);
      } else {
         EXPECT_EQ(CidOf(dest), sourceCid);
         /* From the destination down the disk reads whole, and a child of
          * the combined links opens over it. */
         EXPECT_TRUE(ReadDisk(dest) == whole_);
         std::string name = dest.substr(dest.rfind('/') + 1);
         ASSERT_EQ(DiskLib_Reparent(grand.c_str(), name.c_str(), NULL),
                   DISKLIBERR_SUCCESS);
         EXPECT_TRUE(ReadDisk(grand) == whole_);
      }
      ASSERT_EQ(DiskLib_Open(dest.c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL, &h),
                DISKLIBERR_SUCCESS);
      EXPECT_EQ(DBValue(h, "k.mid"), "mid");
      EXPECT_EQ(DBValue(h, "k.shared"), c.first == 0 ? "top" : "base");
      DiskLib_Close(h);
      for (const std::string &f : {top_, mid_, base_, grand}) {
         File_UnlinkIfExists(f.c_str());
      }
   }
}


TEST_F(Combine, WithACompletionTheResultGoesToIt)
{
   MakeChain(DISKLIB_CREATE_MONOLITHIC_SPARSE);
   DiskHandle *h = OpenTop();
   DiskLibError got = DISKLIBERR_ASYNC;
   auto done = [](void *data, DiskLibError r) { *(DiskLibError *)data = r; };
   EXPECT_EQ(DiskLib_Combine(h, 0, 2, NULL, NULL, done, &got),
             DISKLIBERR_ASYNC);
   EXPECT_EQ(got, DISKLIBERR_SUCCESS);
   EXPECT_TRUE(ReadDisk(mid_) == whole_);
   DiskLib_Close(h);
}


TEST_F(Combine, RequestsThatNameNoRangeAreRefused)
{
   MakeChain(DISKLIB_CREATE_MONOLITHIC_SPARSE);
   DiskHandle *h = OpenTop();
   const uint32 ranges[][2] = {{0, 1}, {0, 0}, {1, 1}, {0, 4}, {2, 2}, {3, 2}};
   for (const auto &r : ranges) {
      SCOPED_TRACE(std::to_string(r[0]) + "+" + std::to_string(r[1]));
      EXPECT_EQ(DISKLIB_ERROR_KIND(DiskLib_Combine(h, r[0], r[1], NULL, NULL,
                                                   NULL, NULL)),
                DISKLIBERR_INVAL);
   }
   DiskLib_Close(h);
   EXPECT_EQ(DiskLib_Combine(h, 0, 2, NULL, NULL, NULL, NULL),
             DISKLIBERR_INVAL);
   EXPECT_TRUE(ReadDisk(top_) == whole_);
}


TEST_F(Combine, SpaceNeedAndFreeSpace)
{
   MakeChain(DISKLIB_CREATE_MONOLITHIC_SPARSE);
   DiskHandle *h = OpenTop();
   uint64 need = 0;
   /* top into mid: grains 500 and 501 (zeros over the base's data) and
    * 1000; 625 and 626 are in the mid already. */
   ASSERT_EQ(DiskLib_GetSpaceNeededForCombine(h, 0, 2, &need),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(need, (3 * kGrain + 8192) * 512);
   /* Everything into the base: the base holds grains 0..12 and 500..506;
    * the mid's 6..8 fall on them, its 625..628 and the top's 1000 do not. */
   ASSERT_EQ(DiskLib_GetSpaceNeededForCombine(h, 0, 0, &need),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(need, (5 * kGrain + 8192) * 512);
   ASSERT_EQ(DiskLib_GetSpaceNeededForCombine(h, 0, 2, &need),
             DISKLIBERR_SUCCESS);

   DiskLibSetFreeSpaceQuery(FreeSpace);
   freeSpace = (int64)need - 1;
   size_t mark = Mark();
   DiskLibError err = DiskLib_Combine(h, 0, 2, NULL, NULL, NULL, NULL);
   EXPECT_EQ(DISKLIB_ERROR_KIND(err), DISKLIBERR_NOSPACE);
   EXPECT_EQ(DISKLIB_ERROR_DETAIL(err), (need + 65535) / 65536);
   EXPECT_NE(LogSince(mark).find("Insufficient space for combine. Have " +
                                 std::to_string(need - 1) + " bytes, need " +
                                 std::to_string(need) + " bytes.\n"),
             std::string::npos);

   freeSpace = -1;
   mark = Mark();
   err = DiskLib_Combine(h, 0, 2, NULL, NULL, NULL, NULL);
   EXPECT_EQ(err, DiskLib_MakeError(DISKLIBERR_NOSPACE, 0));
   EXPECT_NE(LogSince(mark).find("Combine: Could not get free space on disk.\n"),
             std::string::npos);
   DiskLib_Close(h);
   /* Nothing moved. */
   EXPECT_FALSE(ReadDisk(mid_) == whole_);

   freeSpace = (int64)need;
   h = OpenTop();
   EXPECT_EQ(DiskLib_Combine(h, 0, 2, NULL, NULL, NULL, NULL),
             DISKLIBERR_SUCCESS);
   DiskLib_Close(h);
   EXPECT_TRUE(ReadDisk(mid_) == whole_);
}


TEST_F(Combine, AFlatDestinationNeedsNothing)
{
   MakeChain(DISKLIB_CREATE_MONOLITHIC_FLAT);
   DiskHandle *h = OpenTop();
   uint64 need = 1;
   ASSERT_EQ(DiskLib_GetSpaceNeededForCombine(h, 0, 3, &need),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(need, 0u);
   DiskLibSetFreeSpaceQuery(FreeSpace);
   freeSpace = 0;
   EXPECT_EQ(DiskLib_Combine(h, 0, 3, NULL, NULL, NULL, NULL),
             DISKLIBERR_SUCCESS) << LogText();
   DiskLib_Close(h);
   EXPECT_TRUE(ReadDisk(base_) == whole_);
}

TEST_F(Combine, ExtentsThatEndInsideACopyChunk)
{
   /* Extent boundaries at sector 20001, off every chunk and grain. */
   const uint64 first = 20001, capacity = 30000;
   const uint32 types[] = {DISKLIB_CREATE_2GB_FLAT, DISKLIB_CREATE_2GB_SPARSE,
                           DISKLIB_CREATE_CUSTOM};
   for (uint32 type : types) {
      SCOPED_TRACE(type);
      if (type == DISKLIB_CREATE_CUSTOM) {
         WriteFile(tmp_ / "a.flat", std::string(first * 512, '\0'));
         WriteFile(tmp_ / "b.flat", std::string((capacity - first) * 512, '\0'));
         WriteFile(base_, "# Disk DescriptorFile\nversion=1\nCID=1234abcd\n"
                          "parentCID=ffffffff\ncreateType=\"custom\"\n"
                          "RW 20001 FLAT \"a.flat\" 0\n"
                          "RW 9999 FLAT \"b.flat\" 0\n");
      } else {
         ASSERT_EQ(MakeDisk(base_, type, first, kGrain), DISKLIBERR_SUCCESS);
         ASSERT_EQ(DiskLib_Grow(base_.c_str(), NULL, capacity, NULL, NULL),
                   DISKLIBERR_SUCCESS) << LogText();
      }
      std::map<std::string, std::string> before = DirFiles(tmp_.path());
      ASSERT_EQ(MakeChild(base_, top_, kGrain), DISKLIBERR_SUCCESS);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(top_.c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL, &h),
                DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, 19900, 300, 4), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, capacity - 5, 5, 4), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      const std::string whole = ReadDisk(top_);
      ASSERT_EQ(whole.size(), capacity * 512);

      h = OpenWritable({top_, base_});
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(DiskLib_Combine(h, 0, 2, NULL, NULL, NULL, NULL),
                DISKLIBERR_SUCCESS) << LogText();
      DiskLib_Close(h);
      EXPECT_TRUE(ReadDisk(base_) == whole);
      /* No flat extent grew past its own end. */
      for (const auto &f : before) {
         if (type != DISKLIB_CREATE_2GB_SPARSE && tmp_ / f.first != base_) {
            EXPECT_EQ(ReadFile(tmp_ / f.first).size(), f.second.size()) << f.first;
         }
      }
      /* And read across them as a clone's source. */
      h = NULL;
      ASSERT_EQ(DiskLib_Open(base_.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
                DISKLIBERR_SUCCESS);
      std::string copy = tmp_ / "copy.hvdk";
      DiskLibCreateParam p = {};
      p.fileName = (char *)copy.c_str();
      p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
      p.adapterType = 2;
      p.grainSize = kGrain;
      EXPECT_EQ(DiskLib_Clone(h, &p, NULL, NULL), DISKLIBERR_SUCCESS) << LogText();
      DiskLib_Close(h);
      EXPECT_TRUE(ReadDisk(copy) == whole);
      for (const auto &f : DirFiles(tmp_.path())) {
         File_UnlinkIfExists((tmp_ / f.first).c_str());
      }
   }
}

} // namespace
