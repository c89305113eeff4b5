/* attach_test.cpp --
 *    Attaching a separately opened parent below a child: the parent's
 *    handle is consumed, the child reads through it and closing the child
 *    closes both; a refused attach restores both handles and their data
 *    caches.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

#include "moveTest.h"

#include "dataCache.h"

namespace {

// Opens a written base disk and its child separately, joins them with DiskLib_Attach and checks
// that the child then reads the content SetUp recorded in whole_. Open changes the shared
// dataCacheMaxSize option just before opening, so two handles in one test can have different cache
// sizes; TearDown sets it to 2048. Descriptor counts taken before the opens and after the closes
// show whether a handle kept a file open.
const uint64 kCapacity = 8192;

// The count includes ".", ".." and the descriptor opendir itself uses, so only the difference
// between two calls means anything.
int
OpenFds()
{
   int n = 0;
   DIR *d = opendir("/proc/self/fd");
   while (d != NULL && readdir(d) != NULL) {
      n++;
   }
   if (d != NULL) {
      closedir(d);
   }
   return n;
}


class Attach : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      base_ = tmp_ / "base.hvdk";
      child_ = tmp_ / "child.hvdk";
      other_ = tmp_ / "other.hvdk";
      ASSERT_EQ(MakeDisk(base_, DISKLIB_CREATE_MONOLITHIC_SPARSE, kCapacity),
                DISKLIBERR_SUCCESS);
      ASSERT_EQ(MakeDisk(other_, DISKLIB_CREATE_MONOLITHIC_SPARSE, kCapacity),
                DISKLIBERR_SUCCESS);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(base_.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, 0, kCapacity, 1), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      ASSERT_EQ(MakeChild(base_, child_, 16), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_Open(child_.c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL, &h),
                DISKLIBERR_SUCCESS);
      // Sectors 100 to 149 get seed 2 through the child while the base keeps seed 1 throughout, so
      // a read that misses either link differs from whole_.
      ASSERT_EQ(WriteSeeded(h, 100, 50, 2), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      whole_ = ReadDisk(child_);
   }
   void TearDown() override {
      DiskLib_GetOptions()->dataCacheMaxSize = 2048;
      DiskLogTest::TearDown();
   }
   /* Opens file on its own with a data cache of cacheSize sectors (0:
    * none). */
   DiskHandle *Open(const std::string &file, uint64 cacheSize) {
      DiskLib_GetOptions()->dataCacheMaxSize = cacheSize;
      DiskHandle *h = NULL;
      EXPECT_EQ(DiskLib_Open(file.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      return h;
   }
   // 0 stands for a handle without a data cache, matching what Open takes.
   static uint64 CacheSize(DiskHandle *h) {
      DataCacheParams p;
      return DataCache_GetParams(h, &p) ? p.maxSize : 0;
   }

   std::string base_, child_, other_;
   std::string whole_;
};


TEST_F(Attach, TheParentHandleIsConsumedAndClosesWithTheChild)
{
   struct Case {
      uint64 parentCache, childCache, expected;
   };
   /* The child's cache settings, else the parent's. */
   const Case cases[] = {{1024, 512, 512}, {1024, 0, 1024}, {0, 0, 0}};
   for (const Case &c : cases) {
      SCOPED_TRACE(c.parentCache);
      int fds = OpenFds();
      DiskHandle *parent = Open(base_, c.parentCache);
      DiskHandle *child = Open(child_, c.childCache);
      /* Alone the child is not a whole disk. */
      EXPECT_EQ(DiskLib_DBSet(child, "k", "v"), DISKLIBERR_PARTIALCHAIN);
      ASSERT_EQ(DiskLib_Attach(parent, child), DISKLIBERR_SUCCESS);
      // The old pointer is used here only to show that the library recognises it as dead: a second
      // close must answer INVAL, not close files the child now uses.
      EXPECT_FALSE(DiskLib_IsValidHandle(parent));
      EXPECT_EQ(DiskLib_Close(parent), DISKLIBERR_INVAL);
      EXPECT_EQ(CacheSize(child), c.expected);
      DiskLibInfo *info = NULL;
      ASSERT_EQ(DiskLib_GetInfo(child, &info), DISKLIBERR_SUCCESS);
      EXPECT_EQ(info->numLinks, 2u);
      EXPECT_EQ(info->parentCID, 0xFFFFFFFFu);
      DiskLib_FreeInfo(info);
      EXPECT_TRUE(ReadWhole(child, kCapacity) == whole_);
      /* Both links are writable: the child's own and the parent's. */
      EXPECT_EQ(DiskLib_DBSet(child, "k", "v"), DISKLIBERR_SUCCESS);
      EXPECT_EQ(DiskLib_Close(child), DISKLIBERR_SUCCESS);
      EXPECT_EQ(OpenFds(), fds);
   }
}


TEST_F(Attach, ARefusedAttachRestoresBothHandlesAndCaches)
{
   int fds = OpenFds();
   DiskHandle *wrong = Open(other_, 1024);
   DiskHandle *child = Open(child_, 512);
   size_t mark = Mark();
   EXPECT_EQ(DiskLib_Attach(wrong, child), DISKLIBERR_CID_MISMATCH);
   EXPECT_NE(LogSince(mark).find("Chain->attach failed.\n"), std::string::npos);
   ASSERT_TRUE(DiskLib_IsValidHandle(wrong));
   ASSERT_TRUE(DiskLib_IsValidHandle(child));
   // The two sizes differ, so caches lost or swapped by the refused attach would show.
   EXPECT_EQ(CacheSize(wrong), 1024u);
   EXPECT_EQ(CacheSize(child), 512u);
   /* Both still take requests. */
   EXPECT_EQ(WriteSeeded(wrong, 0, 8, 5), DISKLIBERR_SUCCESS);
   std::vector<uint8> buf(512);
   // Sector 100 is one the child holds itself, so it can be read with no parent attached.
   EXPECT_EQ(DiskLib_Read(child, 100, 1, buf.data(), NULL, NULL),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(memcmp(buf.data(), &whole_[100 * 512], 512), 0);

   /* The right parent still attaches afterwards. */
   DiskHandle *parent = Open(base_, 0);
   // This is the same child handle that was refused above, not a fresh one.
   ASSERT_EQ(DiskLib_Attach(parent, child), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(ReadWhole(child, kCapacity) == whole_);
   EXPECT_EQ(DiskLib_Close(child), DISKLIBERR_SUCCESS);
   // The refused attach did not consume this handle, so the test must close it; otherwise the
   // descriptor count below would not match.
   EXPECT_EQ(DiskLib_Close(wrong), DISKLIBERR_SUCCESS);
   EXPECT_EQ(OpenFds(), fds);

   child = Open(child_, 0);
   mark = Mark();
   // Neither call may consume the child, even when it is passed as its own parent, so it is still
   // valid and closed by the test.
   EXPECT_EQ(DiskLib_Attach(child, child), DISKLIBERR_INVAL);
   EXPECT_EQ(DiskLib_Attach(NULL, child), DISKLIBERR_INVAL);
   EXPECT_NE(LogSince(mark).find("One of the handles passed in is invalid.\n"),
             std::string::npos);
   EXPECT_TRUE(DiskLib_IsValidHandle(child));
   DiskLib_Close(child);
}

} // namespace
