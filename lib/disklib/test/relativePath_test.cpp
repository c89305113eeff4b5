/* relativePath_test.cpp --
 *    Disks named by a relative path that holds a directory ("d/x"):
 *    created, opened, written, cloned and deleted there like any other.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "moveTest.h"

namespace {

class RelativePath : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      char buf[4096];
      ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
      cwd_ = buf;
      ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
      ASSERT_EQ(mkdir("d", 0700), 0);
   }
   void TearDown() override {
      EXPECT_EQ(chdir(cwd_.c_str()), 0);
      DiskLogTest::TearDown();
   }
   std::string cwd_;
};


TEST_F(RelativePath, DisksInASubdirectoryWorkThroughIt)
{
   const uint32 types[] = {DISKLIB_CREATE_LEGACY_SPARSE,
                           DISKLIB_CREATE_MONOLITHIC_SPARSE,
                           DISKLIB_CREATE_2GB_SPARSE};
   for (uint32 type : types) {
      SCOPED_TRACE(type);
      ASSERT_EQ(MakeDisk("d/x.hvdk", type, 2048), DISKLIBERR_SUCCESS) << LogText();
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open("d/x.hvdk", 0, NULL, &h), DISKLIBERR_SUCCESS)
         << LogText();
      ASSERT_EQ(WriteSeeded(h, 10, 100, 5), DISKLIBERR_SUCCESS);
      const std::string whole = ReadWhole(h, 2048);
      for (uint32 to : types) {
         SCOPED_TRACE(to);
         DiskLibCreateParam p = {};
         p.fileName = (char *)"d/c.hvdk";
         p.createType = to;
         p.adapterType = 2;
         p.grainSize = 16;
         ASSERT_EQ(DiskLib_Clone(h, &p, NULL, NULL), DISKLIBERR_SUCCESS)
            << LogText();
         EXPECT_TRUE(ReadDisk("d/c.hvdk") == whole);
         EXPECT_EQ(DiskLib_Unlink("d/c.hvdk", NULL), DISKLIBERR_SUCCESS);
      }
      DiskLib_Close(h);
      EXPECT_EQ(DiskLib_Unlink("d/x.hvdk", NULL), DISKLIBERR_SUCCESS);
      /* Nothing is left behind. */
      EXPECT_TRUE(DirFiles(tmp_ / "d").empty());
   }
}

} // namespace
