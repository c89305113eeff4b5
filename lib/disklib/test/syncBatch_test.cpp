/* syncBatch_test.cpp --
 *    A disk operation syncs each file it writes once, at its end: a
 *    create or clone that rewrites its descriptor several times syncs it
 *    (and its folder) once, after the last rewrite, and the disk reads as
 *    written.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <string>

#include "moveTest.h"

namespace {

/* Every fsync of this process, by the path of its descriptor. */
std::map<std::string, int> syncs;

} // namespace

extern "C" int
fsync(int fd)
{
   char link[64];
   char path[PATH_MAX];
   snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
   ssize_t n = readlink(link, path, sizeof path - 1);
   if (n > 0) {
      path[n] = '\0';
      syncs[path]++;
   }
   return (int)syscall(SYS_fsync, fd);
}

namespace {

class SyncBatch : public DiskLogTest {
protected:
   /* How often a file named like the descriptor (its temporary copies
    * included) was synced, and the folder. */
   int DescriptorSyncs(const std::string &desc) {
      int n = 0;
      for (const auto &s : syncs) {
         if (s.first.compare(0, desc.size(), desc) == 0 &&
             (s.first.size() == desc.size() || s.first[desc.size()] == '.')) {
            n += s.second;
         }
      }
      return n;
   }
   int FolderSyncs() {
      char real[PATH_MAX];
      return realpath(tmp_.path().c_str(), real) != NULL ? syncs[real] : -1;
   }
   std::string Real(const std::string &p) {
      char real[PATH_MAX];
      return realpath(p.c_str(), real) != NULL ? real : p;
   }
};

TEST_F(SyncBatch, CreateAndCloneSyncTheirDescriptorOnce)
{
   DiskLibOptions *o = DiskLib_GetOptions();
   o->twoGBFlatExtentSize = 2048;   /* 1 MiB extents: three of them */
   std::string src = tmp_ / "src.hvdk";
   std::string dst = tmp_ / "dst.hvdk";
   syncs.clear();
   ASSERT_EQ(MakeDisk(src, DISKLIB_CREATE_2GB_FLAT, 6000, 0),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(DescriptorSyncs(Real(src)), 1);
   EXPECT_EQ(FolderSyncs(), 1);

   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(src.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   ASSERT_EQ(WriteSeeded(h, 0, 6000, 7), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   syncs.clear();
   ASSERT_EQ(DiskLib_Open(src.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_SUCCESS);
   DiskLibCreateParam p = {};
   p.fileName = (char *)dst.c_str();
   p.createType = DISKLIB_CREATE_2GB_FLAT;
   p.adapterType = 1;
   ASSERT_EQ(DiskLib_Clone(h, &p, NULL, NULL), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DescriptorSyncs(Real(dst)), 1);
   EXPECT_EQ(FolderSyncs(), 1);
   EXPECT_EQ(ReadDisk(dst), ReadDisk(src));
   o->twoGBFlatExtentSize = 4193792;
}

/* Outside an operation a descriptor rewrite is still synced before its
 * rename, as it replaces a file that exists. */
TEST_F(SyncBatch, ARewriteOutsideAnOperationIsSyncedAtOnce)
{
   std::string disk = tmp_ / "one.hvdk";
   ASSERT_EQ(MakeDisk(disk, DISKLIB_CREATE_MONOLITHIC_FLAT, 2048, 0),
             DISKLIBERR_SUCCESS);
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(disk.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   syncs.clear();
   ASSERT_EQ(DiskLib_DBSet(h, "some.key", "value"), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DescriptorSyncs(Real(disk)), 1);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

} // namespace
