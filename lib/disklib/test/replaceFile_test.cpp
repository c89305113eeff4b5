/* replaceFile_test.cpp --
 *    A rewritten file replaces the old one by rename, from the same file
 *    system and from another one (a copy beside the old file first); a
 *    process killed at each step leaves the old or the new file, whole.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "diskTestLog.h"
#include "diskLibInt.h"
#include "file.h"
#include "replaceFile.h"

namespace {

const off_t kHoleEnd = 40 << 20;

/* A sparse file: size bytes of pattern c at 0, a hole, 4 KiB at the end. */
void
MakeSparse(const std::string &path, char c, size_t size, mode_t mode)
{
   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
   ASSERT_GE(fd, 0);
   std::string data(size, c);
   for (size_t i = 0; i < size; i += 4096) {
      data[i] = (char)(i >> 12);
   }
   ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), (ssize_t)data.size());
   ASSERT_EQ(pwrite(fd, data.data(), 4096, kHoleEnd), 4096);
   ASSERT_EQ(fchmod(fd, mode), 0);
   close(fd);
}


class ReplaceFile : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      path_ = tmp_ / "disk.hvdk";
      MakeSparse(path_, 'o', 2 << 20, 0640);
      oldBytes_ = ReadFile(path_);
      struct stat a, b;
      ASSERT_EQ(stat(tmp_.path().c_str(), &a), 0);
      ASSERT_EQ(stat(other_.path().c_str(), &b), 0);
      crossAvailable_ = a.st_dev != b.st_dev;
   }
   /* The new file on the disk's file system or on another one. */
   std::string MakeNew(bool cross) {
      std::string p = cross ? other_ / "copy.tmp" : tmp_ / "copy.tmp";
      MakeSparse(p, 'n', 3 << 20, 0600);
      newBytes_ = ReadFile(p);
      return p;
   }
   std::string Beside() { return path_ + ".dfgshkgrw-tmp"; }

   std::string path_;
   std::string oldBytes_;
   std::string newBytes_;
   TempDir other_{"/dev/shm"};
   bool crossAvailable_ = false;
};


TEST_F(ReplaceFile, TheNewFileTakesTheNameModeAndHoles)
{
   for (bool cross : {false, true}) {
      SCOPED_TRACE(cross ? "other file system" : "same file system");
      if (cross && !crossAvailable_) {
         continue;
      }
      MakeSparse(path_, 'o', 2 << 20, 0640);
      std::string copy = MakeNew(cross);
      /* A leftover of an earlier run beside the disk goes first. */
      WriteFile(Beside(), "leftover");
      ASSERT_EQ(DiskLibReplaceFile(path_.c_str(), copy.c_str()),
                DISKLIBERR_SUCCESS) << LogText();
      EXPECT_TRUE(ReadFile(path_) == newBytes_);
      EXPECT_FALSE(File_Exists(copy.c_str()));
      if (cross) {
         EXPECT_FALSE(File_Exists(Beside().c_str()));
      }
      File_UnlinkIfExists(Beside().c_str());
      struct stat st;
      ASSERT_EQ(stat(path_.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      /* 3 MiB + 4 KiB of data in a 40 MiB file. */
      EXPECT_LT((uint64)st.st_blocks * 512, 8ull << 20);
   }
}


TEST_F(ReplaceFile, FailuresLeaveTheOldFile)
{
   /* No new file. */
   EXPECT_EQ(DISKLIB_ERROR_KIND(DiskLibReplaceFile(path_.c_str(),
                                                   (tmp_ / "none").c_str())),
             DISKLIBERR_FILENOTFOUND);
   EXPECT_TRUE(ReadFile(path_) == oldBytes_);

   /* A copy beside the disk that cannot be written whole. */
   if (!crossAvailable_) {
      GTEST_SKIP() << "/dev/shm is on the test directory's file system";
   }
   std::string copy = MakeNew(true);
   ChildResult r = RunInChild([&]() {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {1 << 20, 1 << 20};
      setrlimit(RLIMIT_FSIZE, &lim);
      DiskLibError err = DiskLibReplaceFile(path_.c_str(), copy.c_str());
      _exit(DISKLIB_ERROR_KIND(err));
   }, tmp_.path());
   EXPECT_EQ(r.status, DISKLIBERR_SYSTEM);
   EXPECT_TRUE(ReadFile(path_) == oldBytes_);
   EXPECT_TRUE(ReadFile(copy) == newBytes_);
   EXPECT_FALSE(File_Exists(Beside().c_str()));
}


TEST_F(ReplaceFile, AKillAtEachStepLeavesTheOldOrTheNewFile)
{
   struct Case {
      bool cross;
      const char *point;
      bool expectNew;
   };
   const Case cases[] = {
      {false, "replace.newSynced", false},
      {false, "replace.renamed", true},
      {true, "replace.newSynced", false},
      {true, "replace.besidePartial", false},
      {true, "replace.besideSynced", false},
      {true, "replace.renamed", true},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.cross ? "cross " : "same ") + c.point);
      if (c.cross && !crossAvailable_) {
         continue;
      }
      MakeSparse(path_, 'o', 2 << 20, 0640);
      std::string copy = MakeNew(c.cross);
      ChildResult r = RunInChild([&]() {
         DiskLibSetStopPoint(c.point);
         DiskLibReplaceFile(path_.c_str(), copy.c_str());
         _exit(1);
      }, tmp_.path());
      ASSERT_EQ(r.status, -1) << "the stop point was not reached";
      std::string now = ReadFile(path_);
      if (c.expectNew) {
         EXPECT_TRUE(now == newBytes_);
      } else {
         EXPECT_TRUE(now == oldBytes_);
         /* The replace runs again from what the kill left. */
         ASSERT_EQ(DiskLibReplaceFile(path_.c_str(), copy.c_str()),
                   DISKLIBERR_SUCCESS) << LogText();
         EXPECT_TRUE(ReadFile(path_) == newBytes_);
      }
      if (c.expectNew) {
         EXPECT_FALSE(File_Exists(Beside().c_str()));
      }
      File_UnlinkIfExists(copy.c_str());
      File_UnlinkIfExists(Beside().c_str());
   }
}

} // namespace
