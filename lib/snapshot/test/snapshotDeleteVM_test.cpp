/* Deleting a whole VM: exactly its own files go, files and disks outside
 * its directory stay, and every refusal comes before anything is
 * deleted. */
#include <sys/stat.h>
#include <unistd.h>

#include "fileLock.h"
#include "snapshotTestDisks.h"

namespace {

// Builds a VM in tmp_ and things it must not touch in other_, deletes the VM through
// Snapshot_DeleteVM and compares the directory listings before and after. SetUp makes the outside
// disk first, because MakeVm writes its path into the configuration. The sets are compared whole,
// so a file left over fails a test just as a file wrongly deleted does.
class SnapshotDeleteVMTest : public SnapshotDiskTest {
protected:
   void SetUp() override {
      SnapshotDiskTest::SetUp();
      outsideDisk_ = MakeDiskAt(other_ / "shared.hvdk");
      WriteFile(other_ / "outside.log", "someone else's log");
   }

   /* A VM with a snapshot (checkpoint and memory file) on web.hvdk, a
    * current child disk, a disk outside its directory, a suspended
    * state, logs, profiling files, scripts and its own files. */
   void MakeVm(const std::string &extraCfg = "") {
      MakeDisk("web.hvdk");
      // The configuration names only this child, and the .hvsd only web.hvdk, so the deletion has
      // to use both to reach the whole chain.
      MakeChild("web.hvdk", "web-000001.hvdk");
      WriteCfg("config.version = \"8\"\n"
               "ide0:0.present = \"TRUE\"\n"
               "ide0:0.fileName = \"web-000001.hvdk\"\n"
               "ide0:1.present = \"TRUE\"\n"
               "ide0:1.fileName = \"" + outsideDisk_ + "\"\n"
               "checkpoint.vmState = \"vm.hvss\"\n"
               "anvaraFile = \"vm.hvxf\"\n"
               "extendedConfigFile = \"vm.hvxe\"\n" + extraCfg);
      WriteHvsd("snapshot.lastUID = \"1\"\n"
                "snapshot.current = \"1\"\n"
                "snapshot.numSnapshots = \"1\"\n"
                "snapshot0.uid = \"1\"\n"
                "snapshot0.filename = \"vm-Snapshot1.hvsn\"\n"
                "snapshot0.type = \"1\"\n"
                "snapshot0.numDisks = \"1\"\n"
                "snapshot0.disk0.fileName = \"web.hvdk\"\n"
                "snapshot0.disk0.node = \"ide0:0\"\n");
      // Some of these are named by the configuration or the .hvsd, such as vm.hvss and
      // vm-Snapshot1.hvsn. Others, such as nvram, the logs and the .hmem files, are named by
      // neither and must be found in another way.
      for (const char *name : {"vm-Snapshot1.hvsn", "vm-Snapshot1.hmem", "vm.hvss",
                               "vm.hmem", "nvram", "halvex-0.log",
                               "halvex-9.log", "gmon.perf", "gmon.monitor32.0",
                               "vm.hvxf", "vm.hvxe"}) {
         Touch(name);
      }
      ASSERT_EQ(mkdir((tmp_ / "scripts").c_str(), 0755), 0);
      Touch("scripts/start.xml");
      // The upper case extension has to be recognized like the lower case one.
      Touch("scripts/stop.HVAC");
   }

   SnapshotError Delete(char **parent) { return Snapshot_DeleteVM(Cfg().c_str(), parent); }

   /* The VM's directory after the deletion: gone, or what is left. */
   std::set<std::string> Left() {
      // A removed directory gives "(gone)" and an emptied one an empty set, so the two cannot be
      // confused.
      struct stat st;
      if (stat(tmp_.path().c_str(), &st) != 0) {
         return {"(gone)"};
      }
      return DirNames(tmp_.path());
   }

   TempDir other_;
   std::string outsideDisk_;
};

TEST_F(SnapshotDeleteVMTest, DeletesExactlyTheVMsFilesAndKeepsWhatLiesOutside)
{
   // The slash operator binds tighter than the plus, so the path is joined before the quotes are
   // put around it.
   MakeVm("log.filename = \"" + other_ / "outside.log" + "\"\n");
   /* The test's log keeps the directory; the VM's own files must go. */
   char *parent = NULL;
   SnapshotError err = Delete(&parent);
   ASSERT_EQ(err.type, 0u) << LogText();
   // Only a linked clone reports a parent, so the pointer stays NULL and there is nothing to free.
   EXPECT_EQ(parent, nullptr);
   EXPECT_EQ(Left(), std::set<std::string>{}) << LogText();
   /* The directory stays only for the test's log. */
   EXPECT_NE(LogText().find("Couldn't remove directory `" + tmp_.path() + "'.\n"),
             std::string::npos);
   EXPECT_EQ(DirNames(other_.path()),
             (std::set<std::string>{"outside.log", "shared.hvdk"}));
   // The listing alone would not notice a file that was emptied or overwritten.
   EXPECT_EQ(ReadFile(other_ / "outside.log"), "someone else's log");
   EXPECT_NE(LogText().find("Not deleting disk " + outsideDisk_ +
                            " because it's outside " + tmp_.path() + ".\n"),
             std::string::npos);
   EXPECT_NE(LogText().find("Not deleting file " + other_ / "outside.log" +
                            " because it's outside " + tmp_.path() + ".\n"),
             std::string::npos);
   EXPECT_NE(LogText().find("SNAPSHOT: Deleting file: `" + tmp_ / "vm.hvss" + "'\n"),
             std::string::npos);
}

TEST_F(SnapshotDeleteVMTest, AnEmptiedDirectoryGoesAndOtherFilesKeepIt)
{
   /* A VM directory of its own, without the test's log in it. */
   TempDir home;
   // One level below the TempDir, so the deletion can remove the VM's directory while the TempDir
   // keeps its own.
   const std::string dir = home / "vm";
   ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
   WriteFile(dir + "/vm.hvx", "config.version = \"8\"\nide0:0.present = \"TRUE\"\n"
                              "ide0:0.fileName = \"a.hvdk\"\n");
   MakeDiskAt(dir + "/a.hvdk");
   WriteFile(dir + "/halvex.log", "log");
   char *parent = NULL;
   ASSERT_EQ(Snapshot_DeleteVM((dir + "/vm.hvx").c_str(), &parent).type, 0u)
      << LogText();
   EXPECT_FALSE(File_Exists(dir.c_str())) << LogText();

   /* Other files keep it: a warning, and SUCCESS. */
   ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
   WriteFile(dir + "/vm.hvx", "config.version = \"8\"\n");
   WriteFile(dir + "/notes.txt", "mine");
   ASSERT_EQ(mkdir((dir + "/scripts").c_str(), 0755), 0);
   WriteFile(dir + "/scripts/start.hvac", "x");
   WriteFile(dir + "/scripts/readme", "no extension");
   // The same pointer can be passed again because the first call left it NULL; one already set is
   // refused with INVAL.
   EXPECT_EQ(Snapshot_DeleteVM((dir + "/vm.hvx").c_str(), &parent).type, 0u);
   // The file without an extension keeps scripts, and scripts and notes.txt keep the VM's
   // directory, which gives the two warnings below.
   EXPECT_EQ(DirNames(dir), (std::set<std::string>{"notes.txt", "scripts"}));
   EXPECT_EQ(DirNames(dir + "/scripts"), (std::set<std::string>{"readme"}));
   EXPECT_NE(LogText().find("Couldn't remove directory `" + dir + "/scripts'.\n"),
             std::string::npos);
   EXPECT_NE(LogText().find("Couldn't remove directory `" + dir + "'.\n"),
             std::string::npos);
}

TEST_F(SnapshotDeleteVMTest, AFileReachedThroughALinkOutsideStays)
{
   MakeVm("log.filename = \"run.log\"\n");
   // The configured name run.log looks local, so only following the link shows that the file lies
   // outside.
   ASSERT_EQ(symlink((other_ / "outside.log").c_str(), (tmp_ / "run.log").c_str()), 0);
   /* The .hvsd too. */
   ASSERT_EQ(rename(Hvsd().c_str(), (other_ / "vm.hvsd").c_str()), 0);
   ASSERT_EQ(symlink((other_ / "vm.hvsd").c_str(), Hvsd().c_str()), 0);
   char *parent = NULL;
   ASSERT_EQ(Delete(&parent).type, 0u);
   EXPECT_EQ(ReadFile(other_ / "outside.log"), "someone else's log");
   EXPECT_TRUE(File_Exists((other_ / "vm.hvsd").c_str()));
   // The two links stay with their targets. Everything else is gone, including the files of the
   // snapshot listed in the .hvsd behind its link.
   EXPECT_EQ(Left(), (std::set<std::string>{"run.log", "vm.hvsd"}));
}

/* Runs the deletion in a child process while this one holds a lock; the
 * result type is the exit code. */
int
DeleteInChild(const std::string &cfg, const std::string &tmp)
{
   // A lock taken by the test itself then belongs to another process from the deletion's point of
   // view.
   return RunInChild(
             [&] {
                char *parent = NULL;
                _exit((int)Snapshot_DeleteVM(cfg.c_str(), &parent).type);
             },
             tmp)
      .status;
}

TEST_F(SnapshotDeleteVMTest, RefusalsComeBeforeAnythingIsDeleted)
{
   MakeVm();
   const std::set<std::string> before = Left();
   // Any value that is not NULL will do, as the call must refuse it without using it.
   char *set = (char *)"x";
   char *parent = NULL;
   EXPECT_EQ(Snapshot_DeleteVM(NULL, &parent).type, (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_DeleteVM(Cfg().c_str(), NULL).type, (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_DeleteVM(Cfg().c_str(), &set).type, (uint32)SSTERR_INVAL);

   /* The configuration locked by another process. */
   ASSERT_EQ(FileLock_Lock(Cfg().c_str(), FALSE), 1);
   EXPECT_EQ(DeleteInChild(Cfg(), tmp_.path()), (int)SSTERR_LOCKED);
   // Released before the next case, or that one would be refused for this lock and not for its own
   // reason.
   FileLock_Unlock(Cfg().c_str(), FALSE);

   /* A disk of a snapshot open with its lock in another process. */
   DiskHandle *h = NULL;
   // The configuration does not name this disk; the snapshot does. The lock check therefore has to
   // cover the snapshots' disks and not just the current ones.
   ASSERT_EQ(DiskLib_Open(Full("web.hvdk").c_str(), DISKLIB_FLAG_LOCK, NULL, &h),
             (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(DeleteInChild(Cfg(), tmp_.path()), (int)SSTERR_DISKLOCKED);
   DiskLib_Close(h);
   EXPECT_NE(LogText().find("Disk `" + Full("web.hvdk") +
                            "' is locked, aborting deletion.\n"),
             std::string::npos);

   /* A template. */
   std::string cfg = ReadFile(Cfg());
   WriteFile(Cfg(), cfg + "templateVM = \"TRUE\"\n");
   EXPECT_EQ(Delete(&parent).type, (uint32)SSTERR_TEMPLATE);
   WriteFile(Cfg(), cfg);
   // One comparison covers the argument errors, both locks and the template.
   EXPECT_EQ(Left(), before);

   /* NOTFOUND while reading is INCONSISTENT. */
   EXPECT_EQ(Snapshot_DeleteVM((tmp_ / "none.hvx").c_str(), &parent).type,
             (uint32)SSTERR_INCONSISTENT);
   EXPECT_NE(LogText().find("SNAPSHOT:DeleteVM failed 7\n"), std::string::npos);
   EXPECT_EQ(parent, nullptr);
}

TEST_F(SnapshotDeleteVMTest, ALinkedCloneLeavesItsParentsList)
{
   /* The parent: a snapshot whose clone list names this VM and another. */
   TempDir parentDir;
   // The clone is linked from both sides: the parent's .hvsd lists this VM as clone1, and this
   // VM's configuration names the parent as cloneOf0.
   const std::string parentCfg = parentDir / "base.hvx";
   WriteFile(parentCfg, "config.version = \"8\"\n");
   WriteFile(parentDir / "base.hvsd",
             "snapshot.lastUID = \"1\"\n"
             "snapshot.numSnapshots = \"1\"\n"
             "snapshot0.uid = \"1\"\n"
             "snapshot0.filename = \"base-Snapshot1.hvsn\"\n"
             "snapshot0.numClones = \"2\"\n"
             "snapshot0.clone0 = \"/elsewhere/other.hvx\"\n"
             "snapshot0.clone1 = \"" + Cfg() + "\"\n");
   WriteCfg("config.version = \"8\"\nnumCloneOf = \"1\"\ncloneOf0 = \"" +
            parentCfg + "\"\n");
   char *parent = NULL;
   ASSERT_EQ(Delete(&parent).type, 0u) << LogText();
   ASSERT_NE(parent, nullptr);
   EXPECT_EQ(std::string(parent), parentCfg);
   // The returned name is the caller's to free.
   free(parent);
   const std::string hvsd = ReadFile(parentDir / "base.hvsd");
   // With clone1 removed the count falls from 2 to 1, and the other clone keeps index 0.
   EXPECT_NE(hvsd.find("snapshot0.numClones = \"1\"\n"), std::string::npos) << hvsd;
   EXPECT_NE(hvsd.find("snapshot0.clone0 = \"/elsewhere/other.hvx\"\n"),
             std::string::npos);
   // Read back through the library as well, to show that the rewritten text still parses into the
   // right list.
   SnapshotConfigInfo *info = NULL;
   ASSERT_EQ(SnapshotConfigInfoRead(parentCfg.c_str(), FALSE, SNAPSHOT_LOCK_NONE,
                                    &info).type, 0u);
   SnapshotConfigNode *node = SnapshotConfigNodeFind(info->root, 1);
   ASSERT_NE(node, nullptr);
   EXPECT_FALSE(SnapshotStringListContains(node->clones, Cfg().c_str()));
   EXPECT_TRUE(SnapshotStringListContains(node->clones, "/elsewhere/other.hvx"));
   SnapshotConfigInfoFree(info);

   /* A missing parent only warns. */
   WriteCfg("config.version = \"8\"\nnumCloneOf = \"1\"\n"
            "cloneOf0 = \"/nonexistent/base.hvx\"\n");
   // Reset after the free, because a pointer that is still set would be refused with INVAL.
   parent = NULL;
   ASSERT_EQ(Delete(&parent).type, 0u);
   ASSERT_NE(parent, nullptr);
   // The parent's name is reported even though the parent could not be opened.
   EXPECT_EQ(std::string(parent), "/nonexistent/base.hvx");
   free(parent);
   EXPECT_NE(LogText().find("Couldn't open the parent virtual machine when "
                            "deleting /nonexistent/base.hvx.  Error ignored"),
             std::string::npos);
   EXPECT_FALSE(File_Exists(Cfg().c_str()));
}

} // namespace
