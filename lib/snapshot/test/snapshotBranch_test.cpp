/* Branching: names of children and clones, retries of a create that
 * meets an existing file, and what a failed branch leaves behind. */
#include "snapshotTestDisks.h"

namespace {

// Checks how a branch gives the disks of a VM new children: the names it picks, what it does when
// a create fails, and what is left in the directory afterwards. The fixture writes a configuration
// from a short disk list and loads it into info_; a branch updates that record in memory, so a
// second one goes on from the first. Once installed as the hook, CountingCreate decides between a
// real create and a failure from the variables here, which a test sets before it branches.
int createCalls;
int failAtCall;
DiskLibError failWith;

/* Fails the failAtCall-th create and every later one with failWith; the
 * ones before it are real. */
DiskLibError
CountingCreate(DiskHandle *parent, DiskLibCreateParam *param)
{
   // The failing call is counted too, so failAtCall 1 fails from the very first create and
   // createCalls ends as the number of attempts.
   if (++createCalls >= failAtCall) {
      return failWith;
   }
   return DiskLib_CreateChild(parent, param);
}

class SnapshotBranchTest : public SnapshotDiskTest {
protected:
   void SetUp() override {
      SnapshotDiskTest::SetUp();
      createCalls = 0;
      // More creates than a test makes, so the hook passes them all on until a test lowers it.
      failAtCall = 1 << 30;
   }
   void TearDown() override {
      // The hook and the number limit are set outside the fixture object and would otherwise carry
      // over into the next test.
      SnapshotSetCreateChildHook(NULL);
      SnapshotSetMaxBranchNumber(0);
      SnapshotConfigInfoFree(info_);
      SnapshotDiskTest::TearDown();
   }

   /* A VM with the disks "name[:mode]" in ide0:0, ide0:1, ... */
   void Vm(std::initializer_list<std::string> disks) {
      std::string cfg = "config.version = \"8\"\n";
      int unit = 0;
      for (const std::string &d : disks) {
         // Without a colon find gives npos and the whole string is the name;
         // "ind.hvdk:independent-persistent" splits into the file and its mode.
         std::string name = d.substr(0, d.find(':'));
         std::string dev = "ide0:" + std::to_string(unit++);
         cfg += dev + ".present = \"TRUE\"\n" + dev + ".fileName = \"" + name + "\"\n";
         if (d.find(':') != std::string::npos) {
            cfg += dev + ".mode = \"" + d.substr(d.find(':') + 1) + "\"\n";
         }
      }
      WriteCfg(cfg);
      Read();
   }
   void Read() {
      SnapshotConfigInfoFree(info_);
      info_ = NULL;
      ASSERT_EQ(SnapshotConfigInfoGet(Cfg().c_str(), SNAPSHOT_LOCK_NONE, &info_).type,
                0u);
   }
   std::string Disk(int i) {
      std::string f = info_->currentState->disks[i].fileName;
      return f.substr(f.rfind('/') + 1);
   }
   std::string NewName(const std::string &disk, Bool clone) {
      DiskHandle *h = NULL;
      EXPECT_EQ(DiskLib_Open((tmp_ / disk).c_str(), DISKLIB_FLAG_INFO_ONLY, NULL, &h),
                (DiskLibError)DISKLIBERR_SUCCESS);
      std::string path = tmp_ / disk;
      // The disk entry borrows the buffer of path, which therefore has to live until the name has
      // been made.
      SnapshotConfigDisk d = {NULL, (char *)path.c_str(), 0, NULL};
      char *name = SnapshotNewDiskName(info_, &d, h, clone);
      DiskLib_Close(h);
      std::string out = name == NULL ? "(none)" : name;
      free(name);
      // "(none)" has no slash: rfind gives npos, adding 1 wraps to 0, and the whole text is
      // returned.
      return out.substr(out.rfind('/') + 1);
   }

   SnapshotConfigInfo *info_ = NULL;
};

TEST_F(SnapshotBranchTest, ChildrenAreNumberedOnFromTheirBase)
{
   MakeDisk("web.hvdk");
   Vm({"web.hvdk"});
   ASSERT_EQ(SnapshotBranch(info_, FALSE).type, 0u);
   EXPECT_EQ(Disk(0), "web-000001.hvdk");
   EXPECT_EQ(Hint("web-000001.hvdk"), "web.hvdk");
   ASSERT_EQ(SnapshotBranch(info_, FALSE).type, 0u);
   EXPECT_EQ(Disk(0), "web-000002.hvdk") << "the child's number is cut first";
   EXPECT_EQ(Hint("web-000002.hvdk"), "web-000001.hvdk");
   EXPECT_EQ(info_->sentinels, nullptr);

   // The rows run in order and share a directory: web-000002.hvdk is there from the branches
   // above, and web-cl1.hvdk is made only after the row that expects that name to be free. Six
   // digits are cut only from a disk with a parent, so base-000005 keeps its number, as does
   // web-01 with its two digits. A clone number counts on, 9 to 10, while "clx" is no number and
   // gets a new suffix.
   const struct {
      const char *disk, *parent;
      Bool clone;
      const char *want;
   } cases[] = {
      {"web-01.hvdk", "web.hvdk", FALSE, "web-01-000001.hvdk"},
      {"base-000005.hvdk", NULL, FALSE, "base-000005-000001.hvdk"},
      {"web-000002.hvdk", NULL, TRUE, "web-cl1.hvdk"},
      {"web-cl1.hvdk", NULL, TRUE, "web-cl2.hvdk"},
      {"web-cl9.hvdk", NULL, TRUE, "web-cl10.hvdk"},
      {"web-clx.hvdk", NULL, TRUE, "web-clx-cl1.hvdk"},
      {"web-cl7-000001.hvdk", "web-cl7.hvdk", TRUE, "web-cl8.hvdk"},
   };
   for (const auto &c : cases) {
      if (c.parent != NULL) {
         if (!File_Exists((tmp_ / c.parent).c_str())) {
            MakeDisk(c.parent);
         }
         MakeChild(c.parent, c.disk);
      } else if (!File_Exists((tmp_ / c.disk).c_str())) {
         MakeDisk(c.disk);
      }
      EXPECT_EQ(NewName(c.disk, c.clone), c.want) << c.disk;
   }
   // The first name the search path does not find.
   Touch("web-cl2.hvdk");
   EXPECT_EQ(NewName("web-cl1.hvdk", TRUE), "web-cl3.hvdk");
}

TEST_F(SnapshotBranchTest, ANameNoneIsFreeForIsExists)
{
   MakeDisk("web.hvdk");
   for (const char *f : {"web-000001.hvdk", "web-000002.hvdk", "web-000003.hvdk"}) {
      Touch(f);
   }
   Vm({"web.hvdk"});
   // The limit is itself a usable number: with 1 to 3 taken, a limit of 3 leaves no name and no
   // create is tried, while 4 allows web-000004.
   SnapshotSetMaxBranchNumber(3);
   SnapshotSetCreateChildHook(CountingCreate);
   EXPECT_EQ(SnapshotBranch(info_, FALSE).type, (uint32)SSTERR_EXISTS);
   EXPECT_EQ(createCalls, 0);
   EXPECT_EQ(Disk(0), "web.hvdk");
   SnapshotSetMaxBranchNumber(4);
   ASSERT_EQ(SnapshotBranch(info_, FALSE).type, 0u);
   EXPECT_EQ(Disk(0), "web-000004.hvdk");
}

TEST_F(SnapshotBranchTest, AnExistingFileIsTriedFiveTimesInAll)
{
   const struct {
      DiskLibError err;
      int calls;
   } cases[] = {
      {DISKLIBERR_FILEEXISTS, 5},
      {DiskLib_MakeError(DISKLIBERR_FILEEXISTS, 1), 1},  // not the whole value 39
      {DISKLIBERR_NOSPACE, 1},
   };
   MakeDisk("web.hvdk");
   Vm({"web.hvdk"});
   SnapshotSetCreateChildHook(CountingCreate);
   for (const auto &c : cases) {
      // The count runs on across branches, so each row starts it again; failAtCall 1 makes the
      // retries fail as well.
      createCalls = 0;
      failAtCall = 1;
      failWith = c.err;
      SnapshotError err = SnapshotBranch(info_, FALSE);
      EXPECT_EQ(err.type, (uint32)SSTERR_DISKLIB);
      EXPECT_EQ(err.detail, c.err);
      EXPECT_EQ(createCalls, c.calls) << c.err;
      EXPECT_EQ(Disk(0), "web.hvdk");
   }
   EXPECT_NE(LogText().find("SNAPSHOT:SnapshotBranchDisk failed "), std::string::npos);
   EXPECT_NE(LogText().find("SNAPSHOT:SnapshotBranch failed: "), std::string::npos);
}

/* A failed branch deletes the children it made and nothing else; the
 * record is as it was. */
TEST_F(SnapshotBranchTest, AFailedBranchDeletesOnlyItsOwnChildren)
{
   MakeDisk("web.hvdk");
   MakeDisk("data.hvdk");
   // A child of the same base that the branch did not make; it must outlive the clean-up.
   MakeChild("data.hvdk", "other-000001.hvdk");
   MakeDisk("ind.hvdk");
   Vm({"web.hvdk", "data.hvdk"});
   const std::set<std::string> before = DirNames(tmp_.path());

   SnapshotSetCreateChildHook(CountingCreate);
   // The first disk gets a real child and the second create fails, so there is exactly one child
   // to delete.
   failAtCall = 2;
   failWith = DISKLIBERR_NOSPACE;
   EXPECT_EQ(SnapshotBranch(info_, FALSE).type, (uint32)SSTERR_DISKLIB);
   EXPECT_EQ(createCalls, 2);
   EXPECT_EQ(DirNames(tmp_.path()), before);
   EXPECT_EQ(Disk(0), "web.hvdk");
   EXPECT_EQ(Disk(1), "data.hvdk");
   EXPECT_NE(LogText().find("SNAPSHOT:SnapshotBranch: Unlinking '" +
                            (tmp_ / "web-000001.hvdk") + "'.\n"),
             std::string::npos);

   // Linked: the independent second disk is refused after the first
   // disk's child was made.
   SnapshotSetCreateChildHook(NULL);
   Vm({"web.hvdk", "ind.hvdk:independent-persistent"});
   EXPECT_EQ(SnapshotBranch(info_, TRUE).type, (uint32)SSTERR_INVAL);
   EXPECT_EQ(DirNames(tmp_.path()), before);
   EXPECT_EQ(info_->sentinels, nullptr);
   EXPECT_NE(LogText().find("SNAPSHOT:SnapshotBranch: No linked clone of VMs with "
                            "independent disks\n"), std::string::npos);
   // Not linked: the independent disk stays shared.
   ASSERT_EQ(SnapshotBranch(info_, FALSE).type, 0u);
   EXPECT_EQ(Disk(0), "web-000001.hvdk");
   EXPECT_EQ(Disk(1), "ind.hvdk");
}

TEST_F(SnapshotBranchTest, ALinkedBranchMakesSentinelsWithCloneNames)
{
   MakeDisk("web.hvdk");
   MakeDisk("data.hvdk");
   Vm({"web.hvdk", "data.hvdk"});
   ASSERT_EQ(SnapshotBranch(info_, TRUE).type, 0u);
   EXPECT_EQ(Disk(0), "web-cl1.hvdk");
   EXPECT_EQ(Disk(1), "data-cl1.hvdk");
   ASSERT_NE(info_->sentinels, nullptr);
   // The sentinels stand in reverse disk order, the last disk at the head.
   EXPECT_STREQ(info_->sentinels->str, "data-cl1.hvdk");
   ASSERT_NE(info_->sentinels->next, nullptr);
   EXPECT_STREQ(info_->sentinels->next->str, "web-cl1.hvdk");
   EXPECT_EQ(Hint("web-cl1.hvdk"), "web.hvdk");
}

} // namespace
