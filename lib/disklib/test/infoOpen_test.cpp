/* infoOpen_test.cpp --
 *    An open for information only, as the disk tool's info and the host
 *    services' queries make, changes no file of the disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <string>

#include "moveTest.h"

namespace {

using InfoOpen = DiskLogTest;

/* Every file of dir, its modification time set back an hour. */
std::map<std::string, std::pair<std::string, long>>
Aged(const std::string &dir)
{
   std::map<std::string, std::pair<std::string, long>> files;
   for (const auto &f : DirFiles(dir)) {
      std::string path = dir + "/" + f.first;
      struct timeval t[2];
      gettimeofday(&t[0], NULL);
      // An hour is far more than the one-second steps of st_mtime, so a write made right after
      // this call still shows as a changed time.
      t[0].tv_sec -= 3600;
      t[1] = t[0];
      EXPECT_EQ(utimes(path.c_str(), t), 0);
      struct stat st;
      EXPECT_EQ(stat(path.c_str(), &st), 0);
      // The time is read back with stat rather than taken from t, so the later comparison uses
      // what the file system really stored, in whole seconds.
      files[f.first] = {f.second, (long)st.st_mtime};
   }
   return files;
}


TEST_F(InfoOpen, WritesNothing)
{
   const uint32 types[] = {DISKLIB_CREATE_LEGACY_SPARSE,
                           DISKLIB_CREATE_MONOLITHIC_SPARSE,
                           DISKLIB_CREATE_2GB_SPARSE,
                           DISKLIB_CREATE_MONOLITHIC_FLAT};
   for (uint32 type : types) {
      SCOPED_TRACE(type);
      TempDir dir;
      std::string path = dir / "d.hvdk";
      ASSERT_EQ(MakeDisk(path, type, 4096), DISKLIBERR_SUCCESS) << LogText();
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, 100, 50, 1), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      // Taken after the writing handle is closed, so that whatever that close still writes belongs
      // to the state before the information open.
      const auto before = Aged(dir.path());
      ASSERT_EQ(DiskLib_Open(path.c_str(), DISKLIB_FLAG_INFO_ONLY, NULL, &h),
                DISKLIBERR_SUCCESS) << LogText();
      DiskLibInfo *info = NULL;
      EXPECT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      DiskLib_FreeInfo(info);
      EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      for (const auto &f : DirFiles(dir.path())) {
         struct stat st;
         ASSERT_EQ(stat((dir / f.first).c_str(), &st), 0);
         // A file that the information open created has no entry here. The assertion ends the test
         // before at() would throw for the missing name.
         ASSERT_EQ(before.count(f.first), 1u) << f.first;
         EXPECT_EQ((long)st.st_mtime, before.at(f.first).second) << f.first;
         // Comparing inside EXPECT_TRUE keeps a mismatch from printing the disk's whole contents.
         EXPECT_TRUE(f.second == before.at(f.first).first) << f.first;
      }
   }
}

} // namespace
