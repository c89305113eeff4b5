/* vmhsVmDelete_test.cpp --
 *    The deleteVM command: a VM of the snapshot format with its
 *    snapshots, a linked clone whose source shows its clone list again,
 *    an older VM file by file, and the refusals.
 */
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "diskLib.h"
#include "file.h"
#include "testLog.h"
#include "vmhsSnapshotTestUtil.h"

namespace {

class VmhsVmDeleteTest : public VmhsSnapshotTest {
protected:
   /* deleteVM of cfgPath; its outcome. */
   std::string Delete(const std::string &cfgPath) {
      std::string elem = NewCmdElement(HostPath() + "util/vm/cmd/");
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx_));
      EXPECT_EQ(0, Vmdb_Set(ctx_, (elem + "op").c_str(), "deleteVM"));
      EXPECT_EQ(0, Vmdb_Set(ctx_, (elem + "op/deleteVM/in/cfgPath").c_str(),
                            cfgPath.c_str()));
      EXPECT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      return Outcome(elem);
   }
   static std::string Err(int code, const std::string &text) {
      return "error " + std::to_string(code) + " " + text;
   }
   static Bool Progress(void *, uint32) { return TRUE; }
};


TEST_F(VmhsVmDeleteTest, RefusesAMissingFileByName)
{
   ASSERT_EQ(0, Start());
   std::string missing = HomePath("none/x.hvx");
   EXPECT_EQ(Err(-44, "DeleteVM couldn't open `" + missing + "'."), Delete(missing));
   EXPECT_EQ(Err(-6, Vmdb_GetErrorText(-6)), Delete(""));
}


TEST_F(VmhsVmDeleteTest, ASnapshotFormatVmGoesWithItsSnapshots)
{
   ASSERT_EQ(0, Start());
   WriteFile(cfg_, kSnapVm);
   Take("one");
   ASSERT_NE(std::vector<std::string>({"a.hvdk", "box.hvx"}), Listing(vmDir_));
   EXPECT_EQ("done", Delete(cfg_));
   EXPECT_FALSE(File_Exists(vmDir_.c_str())) << "the empty directory goes too";

   /* A file the VM does not own keeps the directory. */
   ASSERT_EQ(0, mkdir(vmDir_.c_str(), 0755));
   VmhsMakeSparseDisk(vmDir_ + "/a.hvdk");
   WriteFile(cfg_, kSnapVm);
   WriteFile(vmDir_ + "/notes.txt", "mine\n");
   EXPECT_EQ("done", Delete(cfg_));
   EXPECT_EQ(std::vector<std::string>({"notes.txt"}), Listing(vmDir_));
}


TEST_F(VmhsVmDeleteTest, DeletingALinkedCloneRepublishesItsSource)
{
   WriteFile(cfg_, kSnapVm);
   int32 uid = Take("base");
   ASSERT_EQ(0, mkdir(HomePath("clone").c_str(), 0755));
   std::string clone = HomePath("clone/clone.hvx");
   SnapshotError err = Snapshot_Clone(cfg_.c_str(), uid, TRUE, clone.c_str(),
                                      "clone", Progress, NULL);
   ASSERT_EQ(0u, err.type) << Snapshot_ErrorText(err);
   StartWithVm(NULL);
   std::string elem = ElementOf(uid);
   ASSERT_EQ(1u, Elements(elem + "clones/#").size());

   EXPECT_EQ("done", Delete(clone));
   EXPECT_FALSE(File_Exists(clone.c_str()));
   elem = ElementOf(uid);
   ASSERT_NE("", elem);
   EXPECT_TRUE(Elements(elem + "clones/#").empty())
      << "the source's tree is published again";
}


/* Below configuration version 8: no snapshot library. */
static const char kOldVm[] =
   "config.version = \"7\"\n"
   "displayName = \"Old\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"a.hvdk\"\n"
   "nvram = \"box.nvram\"\n";


TEST_F(VmhsVmDeleteTest, AnOlderVmGoesFileByFileWithinItsDirectories)
{
   ASSERT_EQ(0, Start());
   std::string work = HomePath("work");
   std::string other = HomePath("other");
   ASSERT_EQ(0, mkdir(work.c_str(), 0755));
   ASSERT_EQ(0, mkdir(other.c_str(), 0755));
   /* The log and the working directory lie elsewhere; the nvram file is
    * a link to a file elsewhere. */
   WriteFile(cfg_, std::string(kOldVm) + "workingDir = \"" + work + "\"\n" +
                   "log.fileName = \"" + other + "/box.log\"\n");
   for (const char *f : {"box.hvx.bak", "box.hvx.sav", "box.hmem", "core",
                         "a.hvss", "gmon.perf"}) {
      WriteFile(vmDir_ + "/" + f, "x\n");
   }
   for (const char *f : {"box.hvss", "box.png"}) {
      WriteFile(work + "/" + f, "x\n");
   }
   WriteFile(other + "/box.log", "log\n");
   WriteFile(other + "/nvram", "nvram\n");
   ASSERT_EQ(0, symlink((other + "/nvram").c_str(), (vmDir_ + "/box.nvram").c_str()));

   EXPECT_EQ("done", Delete(cfg_));
   EXPECT_FALSE(File_Exists(vmDir_.c_str())) << "every file and the directory go";
   EXPECT_EQ(std::vector<std::string>({"box.hvss", "box.png"}), Listing(work))
      << "state files in a working directory outside the folder stay";
   EXPECT_EQ(std::vector<std::string>({"box.log", "nvram"}), Listing(other))
      << "neither a file outside nor a link's target goes";
}


TEST_F(VmhsVmDeleteTest, AnOlderVmsRedoLogGoesAndAForeignFileKeepsTheDirectory)
{
   ASSERT_EQ(0, Start());
   /* Version 6 keeps a disk's redo log beside it as "<disk>.REDO". */
   std::string text = kOldVm;
   text.replace(text.find("\"7\""), 3, "\"6\"");
   WriteFile(cfg_, text);
   DiskHandle *h = NULL;
   ASSERT_EQ(0u, DiskLib_Open((vmDir_ + "/a.hvdk").c_str(), 0, NULL, &h));
   std::string redo = vmDir_ + "/a.hvdk.REDO";
   DiskLibCreateParam cp;
   ASSERT_EQ(0u, DiskLib_GetChildCreateParam(h, redo.c_str(), &cp));
   ASSERT_EQ(0u, DiskLib_CreateChild(h, &cp));
   DiskLib_Close(h);
   WriteFile(vmDir_ + "/notes.txt", "mine\n");
   EXPECT_EQ("done", Delete(cfg_));
   EXPECT_EQ(std::vector<std::string>({"notes.txt"}), Listing(vmDir_));
}


TEST_F(VmhsVmDeleteTest, AFileWithoutAVersionIsReadAsAnOlderVmAndRefused)
{
   /* Version 1 goes the older road, whose loader takes no file without
    * a version for a VM: nothing is deleted. */
   ASSERT_EQ(0, Start());
   WriteFile(cfg_, std::string(kOldVm).substr(strlen("config.version = \"7\"\n")));
   EXPECT_EQ(Err(-58, Vmdb_GetErrorText(-58)), Delete(cfg_));
   EXPECT_EQ(std::vector<std::string>({"a.hvdk", "box.hvx"}), Listing(vmDir_));
}



struct OutsideDisk {
   const char *name;
   int version;
   const char *disk;        /* how the configuration names it; @ the victim */
};

class VmhsDeleteOutside : public VmhsVmDeleteTest,
                          public ::testing::WithParamInterface<OutsideDisk> {
protected:
   /* Every file of dir (not below it) with its bytes. */
   static std::map<std::string, std::string> Contents(const std::string &dir) {
      std::map<std::string, std::string> files;
      for (const std::string &name : Listing(dir)) {
         files[name] = VmdbReadFile(dir + "/" + name);
      }
      return files;
   }
};

/* A configuration of any version that names a disk of another folder,
 * by a name that climbs out, by absolute path or through a link: the
 * delete takes the VM's own disk and files and keeps every file outside
 * its folder, byte for byte, saying in the log what it kept. */
TEST_P(VmhsDeleteOutside, KeepsEveryFileOutsideTheFolder)
{
   const OutsideDisk &c = GetParam();
   StartTestLog(HomePath("test.log"));
   ASSERT_EQ(0, Start());
   const std::string victim = HomePath("victim");
   ASSERT_EQ(0, mkdir(victim.c_str(), 0755));
   VmhsMakeSparseDisk(victim + "/x.hvdk");
   for (const char *f : {"x.hvss", "x.hvdk.REDO", "box.hvss", "box.nvram"}) {
      WriteFile(victim + "/" + f, std::string("theirs ") + f + "\n");
   }
   ASSERT_EQ(0, symlink(victim.c_str(), (vmDir_ + "/lnk").c_str()));
   ASSERT_EQ(0, symlink((victim + "/x.hvdk").c_str(), (vmDir_ + "/y.hvdk").c_str()));
   VmhsMakeSparseDisk(vmDir_ + "/own.hvdk");
   const auto before = Contents(victim);

   std::string disk = c.disk;
   if (disk[0] == '@') {
      disk = victim + disk.substr(1);
   }
   std::ostringstream text;
   text << "config.version = \"" << c.version << "\"\n"
        << "virtualHW.version = \"4\"\n"
        << "displayName = \"Theirs\"\n"
        << "guestOS = \"winxphome\"\n"
        << "memsize = \"256\"\n"
        << "ide0:0.present = \"TRUE\"\n"
        << "ide0:0.fileName = \"" << disk << "\"\n"
        << "ide0:1.present = \"TRUE\"\n"
        << "ide0:1.fileName = \"own.hvdk\"\n"
        << "workingDir = \"" << victim << "\"\n"
        << "nvram = \"" << victim << "/box.nvram\"\n";
   WriteFile(cfg_, text.str());

   EXPECT_EQ("done", Delete(cfg_));
   EXPECT_EQ(before, Contents(victim)) << "nothing outside changes";
   const auto left = Listing(vmDir_);
   EXPECT_EQ(left.end(), std::find(left.begin(), left.end(), "own.hvdk"))
      << "the VM's own disk goes";
   EXPECT_EQ(left.end(), std::find(left.begin(), left.end(), "box.hvx"));

   /* The kept disk is named in the log. */
   const std::string base = disk.substr(disk.rfind('/') + 1);
   std::istringstream log(VmdbReadFile(HomePath("test.log")));
   bool named = false;
   for (std::string line; std::getline(log, line);) {
      named |= line.find(base) != std::string::npos &&
               (line.find("Keeping") != std::string::npos ||
                line.find("Not deleting") != std::string::npos ||
                line.find("Refusing") != std::string::npos);
   }
   EXPECT_TRUE(named) << VmdbReadFile(HomePath("test.log"));
}

const OutsideDisk kOutsideDisks[] = {
   {"v6Up", 6, "../victim/x.hvdk"},
   {"v6Absolute", 6, "@/x.hvdk"},
   {"v6FolderLink", 6, "lnk/x.hvdk"},
   {"v6FileLink", 6, "y.hvdk"},
   {"v7Up", 7, "../victim/x.hvdk"},
   {"v7Absolute", 7, "@/x.hvdk"},
   {"v7FolderLink", 7, "lnk/x.hvdk"},
   {"v7FileLink", 7, "y.hvdk"},
   {"v8Up", 8, "../victim/x.hvdk"},
   {"v8Absolute", 8, "@/x.hvdk"},
   {"v8FolderLink", 8, "lnk/x.hvdk"},
   {"v8FileLink", 8, "y.hvdk"},
};

INSTANTIATE_TEST_SUITE_P(Versions, VmhsDeleteOutside,
                         ::testing::ValuesIn(kOutsideDisks),
                         [](const ::testing::TestParamInfo<OutsideDisk> &i) {
                            return std::string(i.param.name);
                         });



class VmhsDeleteAfterAKill : public VmhsVmDeleteTest,
                             public ::testing::WithParamInterface<int> {};

/* A process killed while it held the locks of the configuration and the
 * disk left their lock files: the delete removes them with the VM, and
 * the folder goes once only a live process's lock and file are left
 * elsewhere. A lock a live process holds is kept. */
TEST_P(VmhsDeleteAfterAKill, RemovesStaleLocksAndKeepsLiveOnes)
{
   ASSERT_EQ(0, Start());
   std::string text = std::string(kSnapVm);
   text.replace(text.find("\"8\""), 3, "\"" + std::to_string(GetParam()) + "\"");
   WriteFile(cfg_, text);
   pid_t pid = fork();
   if (pid == 0) {
      _exit(FileLock_Lock(cfg_.c_str(), FALSE) > 0 &&
            FileLock_Lock((vmDir_ + "/a.hvdk").c_str(), FALSE) > 0 ? 0 : 1);
   }
   int status = 0;
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   ASSERT_TRUE(File_Exists((cfg_ + ".WRITELOCK").c_str())) << "the killed one's lock";
   WriteFile(vmDir_ + "/notes.txt", "mine\n");
   CfgLockHolder live(vmDir_ + "/notes.txt");

   EXPECT_EQ("done", Delete(cfg_));
   EXPECT_EQ(std::vector<std::string>({"notes.txt", "notes.txt.WRITELOCK"}),
             Listing(vmDir_));
}

INSTANTIATE_TEST_SUITE_P(Versions, VmhsDeleteAfterAKill, ::testing::Values(7, 8),
                         [](const ::testing::TestParamInfo<int> &i) {
                            return "v" + std::to_string(i.param);
                         });

} // namespace
