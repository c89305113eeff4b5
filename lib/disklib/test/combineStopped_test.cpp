/* combineStopped_test.cpp --
 *    A combine killed at each of its file changes leaves a disk that
 *    opens and reads as before (or as combined), and a second run ends
 *    it.
 */
#include <gtest/gtest.h>

#include <string>

#include "moveTest.h"
#include "stopAtWrite.h"

namespace {

const uint64 kCapacity = 4096;
const uint64 kGrain = 16;

class CombineStopped : public DiskLogTest {
protected:
   /* base <- mid <- top; the top's sectors fall on the mid's grains, on
    * new ones and on zeros. */
   void MakeChain() {
      base_ = tmp_ / "base.hvdk";
      mid_ = tmp_ / "mid.hvdk";
      top_ = tmp_ / "top.hvdk";
      ASSERT_EQ(MakeDisk(base_, DISKLIB_CREATE_MONOLITHIC_SPARSE, kCapacity, kGrain),
                DISKLIBERR_SUCCESS);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(base_.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, 0, 400, 1), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      ASSERT_EQ(MakeChild(base_, mid_, kGrain), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_Open(mid_.c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL, &h),
                DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, 100, 300, 2), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      ASSERT_EQ(MakeChild(mid_, top_, kGrain), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_Open(top_.c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL, &h),
                DISKLIBERR_SUCCESS);
      for (uint64 s = 0; s < kCapacity; s += 96) {
         ASSERT_EQ(WriteSeeded(h, s, 40, 3), DISKLIBERR_SUCCESS);
      }
      ASSERT_EQ(WriteZeros(h, 20, 8), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      whole_ = ReadDisk(top_);
      ASSERT_EQ(whole_.size(), kCapacity * 512);
      files_ = DirFiles(tmp_.path());
   }
   void Restore() {
      for (const auto &f : DirFiles(tmp_.path())) {
         File_UnlinkIfExists((tmp_ / f.first).c_str());
      }
      for (const auto &f : files_) {
         WriteFile(tmp_ / f.first, f.second);
      }
   }
   bool Combine() {
      DiskHandle *h = OpenWritable({top_, mid_});
      if (h == NULL) {
         return false;
      }
      DiskLibError err = DiskLib_Combine(h, 0, 2, NULL, NULL, NULL, NULL);
      return DiskLib_Close(h) == DISKLIBERR_SUCCESS && DISKLIB_SUCCEEDED(err);
   }

   std::string base_, mid_, top_;
   std::string whole_;
   std::map<std::string, std::string> files_;
};


TEST_F(CombineStopped, EveryStopLeavesTheOldOrTheCombinedDisk)
{
   MakeChain();
   long n = 1;
   for (;; n++) {
      SCOPED_TRACE("stopped at change " + std::to_string(n));
      Restore();
      StopAtWriteResult r = StopAtWrite_Run(n, [&] { return Combine(); });
      ASSERT_NE(r, FAILED_AT_END) << LogText();
      if (r == RAN_TO_END) {
         EXPECT_TRUE(ReadDisk(mid_) == whole_);
         break;
      }
      /* The top still reads over its parents, or the mid is the
       * combined disk. */
      bool old = ReadDisk(top_) == whole_;
      bool combined = ReadDisk(mid_) == whole_;
      ASSERT_TRUE(old || combined) << LogText();
      if (old) {
         ASSERT_TRUE(Combine()) << LogText();
         EXPECT_TRUE(ReadDisk(mid_) == whole_);
      }
   }
   EXPECT_GT(n, 1);
}

} // namespace
