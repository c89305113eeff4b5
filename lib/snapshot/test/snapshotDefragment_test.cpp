/* Defragmenting a current disk's chain: the threshold, the order (the
 * current disk first), one progress run, and the working directory of
 * each run for its copies. */
#include <string.h>
#include <unistd.h>

#include <thread>

#include "diskLibInt.h"
#include "snapshotTestDisks.h"

namespace {

/* The VM directories are full: every rewrite puts its copy in the
 * temporary directory, and logs where it could not. */
int64
FullOutsideShm(const char *path)
{
   // The nine characters compared include the slash after shm, so /dev/shm/x has room while
   // /dev/shmx has none.
   return strncmp(path, "/dev/shm/", 9) == 0 ? 1LL << 40 : 0;
}

// Keeps the reported values in the order of the calls, so that a test can check where a run starts
// and ends and that it does not go back.
struct Percents {
   std::vector<uint32> seen;
};

Bool
OnProgress(void *data, uint32 percent)
{
   ((Percents *)data)->seen.push_back(percent);
   return TRUE;
}

class SnapshotDefragmentTest : public SnapshotDiskTest {
protected:
   // The query is set for the process and not for one disk, so it has to be cleared here, or a
   // later test would find its directories full too.
   void TearDown() override {
      DiskLibSetFreeSpaceQuery(NULL);
      SnapshotDiskTest::TearDown();
   }

   /* Grains written back to front: every pair out of guest order. */
   void Fragment(const std::string &disk) {
      // The first write is grain 15 at 1920 to 2047 and the last is grain 0 at 0 to 127. Each
      // grain gets its own number as pattern, so a grain put in the wrong place by a rewrite
      // changes the content.
      for (int g = 15; g >= 0; g--) {
         WritePattern(disk, g * 128, 128, (uint8)g);
      }
   }

   /* base.hvdk <- cur.hvdk, both fragmented; the snapshot holds the base. */
   void MakeVm(const std::string &dir, const std::string &workingDir) {
      // The base is filled before the child is made on it, so nothing changes below the child
      // afterwards.
      MakeDiskAt(dir + "/base.hvdk");
      Fragment(dir + "/base.hvdk");
      MakeChildAt(dir + "/base.hvdk", dir + "/cur.hvdk");
      Fragment(dir + "/cur.hvdk");
      WriteFile(dir + "/vm.hvx", "config.version = \"8\"\n"
                                 "workingDir = \"" + workingDir + "\"\n"
                                 "scsi0.present = \"TRUE\"\n"
                                 "scsi0:1.present = \"TRUE\"\n"
                                 "scsi0:1.fileName = \"cur.hvdk\"\n");
      WriteFile(dir + "/vm.hvsd", "snapshot.lastUID = \"1\"\n"
                                  "snapshot.current = \"1\"\n"
                                  "snapshot.numSnapshots = \"1\"\n"
                                  "snapshot0.uid = \"1\"\n"
                                  "snapshot0.filename = \"vm-Snapshot1.hvsn\"\n"
                                  "snapshot0.numDisks = \"1\"\n"
                                  "snapshot0.disk0.fileName = \"base.hvdk\"\n"
                                  "snapshot0.disk0.node = \"scsi0:1\"\n");
   }

   // 999 is no percentage, so a failed open cannot pass for a disk with 0 fragmentation. The
   // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
   uint32 Fragmentation(const std::string &disk) {
      DiskHandle *h = NULL;
      uint32 percent = 999;
      EXPECT_EQ(DiskLib_Open(disk.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
                (DiskLibError)DISKLIBERR_SUCCESS);
      if (h != NULL) {
         EXPECT_EQ(DiskLib_GetFragmentation(h, &percent),
                   (DiskLibError)DISKLIBERR_SUCCESS);
         DiskLib_Close(h);
      }
      return percent;
   }

   // The line logged when the copy does not fit beside its disk. It shows that a rewrite of that
   // disk was tried, and its place in the log shows when.
   std::string Copy(const std::string &disk) {
      return "Not enough space for '" + disk + ".dfgshkgrw-tmp'";
   }
};

TEST_F(SnapshotDefragmentTest, TheChainAboveTheThresholdCurrentDiskFirst)
{
   // FullOutsideShm gives room only there, so without it no rewrite could succeed.
   if (access("/dev/shm", W_OK) != 0) {
      GTEST_SKIP() << "no /dev/shm for the working directory";
   }
   TempDir work("/dev/shm");
   MakeVm(tmp_.path(), work.path());
   const std::string base = Full("base.hvdk"), cur = Full("cur.hvdk");
   const uint32 before = Fragmentation(cur);
   // Both disks must start well above the second run's threshold of 1, or a later 0 would prove
   // nothing.
   ASSERT_GT(before, 50u);
   ASSERT_GT(Fragmentation(base), 50u);
   const std::vector<uint8> data = Content("cur.hvdk");
   DiskLibSetFreeSpaceQuery(FullOutsideShm);

   // Fragmentation cannot be above 100, so neither disk is rewritten and no progress is reported.
   // The upper case device name must still be found, as an unknown one gives NOTFOUND.
   Percents none;
   ASSERT_EQ(Snapshot_Defragment(Cfg().c_str(), "SCSI0:1", 100, OnProgress, &none).type,
             0u) << LogText();
   EXPECT_EQ(none.seen, std::vector<uint32>{});
   EXPECT_EQ(Fragmentation(cur), before);
   EXPECT_EQ(LogText().find(Copy(cur)), std::string::npos);

   Percents all;
   ASSERT_EQ(Snapshot_Defragment(Cfg().c_str(), "scsi0:1", 1, OnProgress, &all).type,
             0u) << LogText();
   EXPECT_EQ(Fragmentation(cur), 0u);
   EXPECT_EQ(Fragmentation(base), 0u);
   EXPECT_EQ(Content("cur.hvdk"), data);
   const std::string log = LogText();
   ASSERT_NE(log.find(Copy(cur)), std::string::npos) << log;
   EXPECT_LT(log.find(Copy(cur)), log.find(Copy(base)));
   /* One run up to 100 over both disks: the first disk has the first
    * half. */
   ASSERT_FALSE(all.seen.empty());
   // The current disk covers 0 to 50 and the base 50 to 100. Reporting 0 to 100 for each disk in
   // turn would break the sorted order.
   EXPECT_LT(all.seen.front(), 50u);
   EXPECT_EQ(all.seen.back(), 100u);
   EXPECT_TRUE(std::is_sorted(all.seen.begin(), all.seen.end()));
   EXPECT_NE(std::find(all.seen.begin(), all.seen.end(), 50u), all.seen.end());
   EXPECT_EQ(DirNames(work.path()), std::set<std::string>{});
}

TEST_F(SnapshotDefragmentTest, RefusalsAndAMissingDevice)
{
   MakeVm(tmp_.path(), tmp_.path());
   EXPECT_EQ(Snapshot_Defragment(NULL, "scsi0:1", 0, NULL, NULL).type,
             (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_Defragment(Cfg().c_str(), NULL, 0, NULL, NULL).type,
             (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_Defragment(Cfg().c_str(), "ide0:0", 0, NULL, NULL).type,
             (uint32)SSTERR_NOTFOUND);
   EXPECT_NE(LogText().find("SNAPSHOT:Defragment failed 7\n"), std::string::npos);

   /* A disk open with its lock elsewhere cannot be defragmented. */
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(Full("cur.hvdk").c_str(), DISKLIB_FLAG_LOCK, NULL, &h),
             (DiskLibError)DISKLIBERR_SUCCESS);
   // The lock is held here and the call made in a child, so that two processes meet. The type
   // comes back as the exit status, which carries only eight bits.
   int status = RunInChild(
                   [&] {
                      _exit((int)Snapshot_Defragment(Cfg().c_str(), "scsi0:1", 0,
                                                     NULL, NULL).type);
                   },
                   tmp_.path())
                   .status;
   DiskLib_Close(h);
   EXPECT_EQ(status, (int)SSTERR_DISKLIB);
}

TEST_F(SnapshotDefragmentTest, RunsOnTwoThreadsKeepTheirOwnWorkingDirectories)
{
   if (access("/dev/shm", W_OK) != 0) {
      GTEST_SKIP() << "no /dev/shm for the working directory";
   }
   TempDir a, b, work("/dev/shm");
   MakeVm(a.path(), work.path());
   MakeVm(b.path(), "/no/such/dir");
   // Set before either thread starts, so both runs find their VM directories full and depend on
   // their working directories.
   DiskLibSetFreeSpaceQuery(FullOutsideShm);
   SnapshotError errA, errB;
   // Each thread writes only its own error, and both are read after the joins, so no lock is
   // needed.
   std::thread ta([&] {
      errA = Snapshot_Defragment((a / "vm.hvx").c_str(), "scsi0:1", 0, NULL, NULL);
   });
   std::thread tb([&] {
      errB = Snapshot_Defragment((b / "vm.hvx").c_str(), "scsi0:1", 0, NULL, NULL);
   });
   ta.join();
   tb.join();
   EXPECT_EQ(errA.type, 0u) << LogText();
   // With a working directory shared between the runs, b could borrow a's and succeed, or a could
   // get b's missing one and fail.
   EXPECT_EQ(errB.type, (uint32)SSTERR_DISKLIB) << LogText();
   EXPECT_EQ(Fragmentation(a / "cur.hvdk"), 0u);
   EXPECT_GT(Fragmentation(b / "cur.hvdk"), 50u);
}

} // namespace
