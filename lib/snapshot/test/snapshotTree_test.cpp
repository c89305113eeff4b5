/* The flat snapshot tree and the small queries and edits of a VM's
 * snapshots. */
#include <string.h>
#include <unistd.h>

#include "snapshotTestDisks.h"

namespace {

/* P (1) with children Q (2) and R (3), and S (4), all below the root;
 * Q is current. R's disk is independent; S's disk file is missing. */
const char kHvsd[] =
   "snapshot.lastUID = \"4\"\n"
   "snapshot.current = \"2\"\n"
   "snapshot.mru.maxNum = \"3\"\n"
   "snapshot.mru0.uid = \"2\"\n"
   "snapshot.mru1.uid = \"7\"\n"
   "snapshot.mru2.uid = \"4\"\n"
   "snapshot.numSnapshots = \"4\"\n"
   "snapshot0.uid = \"1\"\n"
   "snapshot0.filename = \"vm-Snapshot1.hvsn\"\n"
   "snapshot0.displayName = \"P\"\n"
   "snapshot0.description = \"the first\"\n"
   "snapshot0.type = \"2\"\n"
   "snapshot0.createTimeHigh = \"1\"\n"
   "snapshot0.createTimeLow = \"-1\"\n"
   "snapshot0.numClones = \"1\"\n"
   "snapshot0.clone0 = \"/vms/c.hvx\"\n"
   "snapshot0.numDisks = \"2\"\n"
   "snapshot0.disk0.fileName = \"a.hvdk\"\n"
   "snapshot0.disk0.node = \"ide0:0\"\n"
   "snapshot0.disk1.fileName = \"b.hvdk\"\n"
   "snapshot0.disk1.node = \"scsi0:1\"\n"
   "snapshot1.uid = \"4\"\n"
   "snapshot1.filename = \"vm-Snapshot4.hvsn\"\n"
   "snapshot1.displayName = \"S\"\n"
   "snapshot1.numDisks = \"1\"\n"
   "snapshot1.disk0.fileName = \"gone.hvdk\"\n"
   "snapshot1.disk0.node = \"ide0:0\"\n"
   "snapshot2.uid = \"2\"\n"
   "snapshot2.filename = \"vm-Snapshot2.hvsn\"\n"
   "snapshot2.parent = \"1\"\n"
   "snapshot2.numDisks = \"1\"\n"
   "snapshot2.disk0.fileName = \"a-000001.hvdk\"\n"
   "snapshot2.disk0.node = \"ide0:0\"\n"
   "snapshot3.uid = \"3\"\n"
   "snapshot3.filename = \"vm-Snapshot3.hvsn\"\n"
   "snapshot3.parent = \"1\"\n"
   "snapshot3.numDisks = \"1\"\n"
   "snapshot3.disk0.fileName = \"a.hvdk\"\n"
   "snapshot3.disk0.node = \"ide0:0\"\n"
   "snapshot3.disk0.mode = \"2\"\n";

// The current state matching kHvsd: a clone of base.hvx with a suspended state, running on
// a-000002.hvdk. Its b.hvdk is independent and sits on ide1:0, whereas snapshot P has the same
// file on scsi0:1.
const char kCfg[] =
   "config.version = \"8\"\n"
   "numCloneOf = \"1\"\n"
   "cloneOf0 = \"/vms/base.hvx\"\n"
   "checkpoint.vmState = \"vm.hvss\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"a-000002.hvdk\"\n"
   "ide1:0.present = \"TRUE\"\n"
   "ide1:0.fileName = \"b.hvdk\"\n"
   "ide1:0.mode = \"independent-persistent\"\n";

// Most tests work on one-byte placeholder files, which is enough for code that looks for disks by
// name. gone.hvdk is left out on purpose: tests of calls that need every disk add it with
// AllDisksPresent(), and tests that open disks call RealDisks().
class SnapshotTree : public SnapshotVmTest {
protected:
   void SetUp() override {
      SnapshotVmTest::SetUp();
      WriteCfg(kCfg);
      WriteHvsd(kHvsd);
      for (const char *f : {"a.hvdk", "b.hvdk", "a-000001.hvdk", "a-000002.hvdk",
                            "vm.hvss"}) {
         Touch(f);
      }
   }
   void TearDown() override {
      // Leaves the disk library as often as it was entered. In tests that never call RealDisks()
      // the loop body does not run.
      while (DiskLib_IsInitialized()) {
         DiskLib_Exit();
      }
   }
   void AllDisksPresent() { Touch("gone.hvdk"); }
   /* The diagnostic opens every disk: real disks, a-000002 a child of
    * a-000001 a child of a, and P's second disk its own (the current
    * state's b.hvdk is independent, P's persistent: a duplicate). */
   void RealDisks() {
      // If this fails, it returns from the helper and not from the test, which then goes on
      // without real disks.
      ASSERT_TRUE(DiskLib_Init());
      for (const char *f : {"a.hvdk", "b.hvdk", "a-000001.hvdk", "a-000002.hvdk",
                            "gone.hvdk", "c.hvdk"}) {
         // SetUp left placeholders under most of these names, and they have to go before disks are
         // created there. The result is not checked, as c.hvdk and gone.hvdk do not exist yet.
         unlink((tmp_ / f).c_str());
      }
      // The order matters: making a child opens its parent, so the chain is built from a.hvdk
      // downwards.
      SnapshotDiskTest::MakeDiskAt(tmp_ / "a.hvdk");
      SnapshotDiskTest::MakeChildAt(tmp_ / "a.hvdk", tmp_ / "a-000001.hvdk");
      SnapshotDiskTest::MakeChildAt(tmp_ / "a-000001.hvdk", tmp_ / "a-000002.hvdk");
      for (const char *f : {"b.hvdk", "c.hvdk", "gone.hvdk"}) {
         SnapshotDiskTest::MakeDiskAt(tmp_ / f);
      }
   }
   static std::string Row(const std::string &file, const char *owner,
                          const char *child, const char *parent) {
      char line[256];
      // Each column is padded and also cut to its width, so a long temporary path is shortened
      // here in the same way as in the expected log. A row has 110 characters of columns, three
      // tabs and a newline, 114 in all, which fits the buffer.
      snprintf(line, sizeof line, "%-30.30s\t%-20.20s\t%-30.30s\t%-30.30s\n",
               file.c_str(), owner, child, parent);
      return line;
   }
};

TEST_F(SnapshotTree, EntriesAreInPreOrderWithEveryIndex)
{
   SnapshotTreeInfo *tree = NULL;
   ASSERT_EQ(Snapshot_GetTree(Cfg().c_str(), &tree).type, 0u)
      << "a missing disk does not matter to the tree";
   ASSERT_EQ(tree->numSnapshots, 4);
   // The parent, sibling and child values are positions in the array, not uids, and -1 means none.
   // P at 0 has its first child at 1 (Q) and its next sibling at 3 (S). The file lists the uids as
   // 1, 4, 2, 3, so the pre-order is made by the call and not copied from the file.
   const struct {
      int32 uid, parent, nextSibling, firstChild;
      bool independent;
   } want[] = {
      {1, -1, 3, 1, false},   // P
      {2, 0, 2, -1, false},   // Q
      {3, 0, -1, -1, true},   // R
      {4, -1, -1, -1, false}, // S
   };
   for (int i = 0; i < 4; i++) {
      const SnapshotTreeEntry &e = tree->snapshots[i];
      EXPECT_EQ(e.uid, want[i].uid) << i;
      EXPECT_EQ(e.parent, want[i].parent) << i;
      EXPECT_EQ(e.nextSibling, want[i].nextSibling) << i;
      EXPECT_EQ(e.firstChild, want[i].firstChild) << i;
      // R's flag comes from its disk's mode "2" in the record. P and Q have no mode there and
      // count as dependent.
      EXPECT_EQ(!!e.hasIndependentDisks, want[i].independent) << i;
   }
   const SnapshotTreeEntry &p = tree->snapshots[0];
   EXPECT_STREQ(p.filename, "vm-Snapshot1.hvsn");
   EXPECT_STREQ(p.displayName, "P");
   EXPECT_STREQ(p.description, "the first");
   EXPECT_EQ(p.type, 2u);
   EXPECT_EQ(p.createTimeHigh, 1u);
   // The record stores the low half as "-1". Read as a signed number and kept in 32 unsigned bits,
   // it becomes 0xFFFFFFFF.
   EXPECT_EQ(p.createTimeLow, 0xFFFFFFFFu);
   ASSERT_NE(p.clones, nullptr);
   EXPECT_STREQ(p.clones->str, "/vms/c.hvx");
   // Q has no display name in the record, which is reported as NULL and not as an empty string, so
   // callers must check.
   EXPECT_EQ(tree->snapshots[1].displayName, nullptr);
   // Again a position: the current snapshot has uid 2 and stands at 1.
   EXPECT_EQ(tree->currentIndex, 1);
   EXPECT_TRUE(tree->hasVMState);
   EXPECT_TRUE(tree->hasIndependentDisks);
   ASSERT_NE(tree->cloneOf, nullptr);
   EXPECT_STREQ(tree->cloneOf->str, "/vms/base.hvx");
   ASSERT_EQ(tree->mruCount, 3);
   // The record holds 2, 7, 4. The unknown uid is dropped, the later one moves up and the free
   // place at the end becomes 0, while the count stays at the stored maximum of 3.
   EXPECT_EQ(std::vector<int32>(tree->mru, tree->mru + 3),
             (std::vector<int32>{2, 4, 0})) << "7 does not exist";
   Snapshot_FreeTree(tree);
   // Freeing NULL is allowed, so callers can clean up without a check.
   Snapshot_FreeTree(NULL);
}

TEST_F(SnapshotTree, AVmWithoutSnapshots)
{
   // With the .hvsd gone and a bare configuration, the call still succeeds and returns an empty
   // tree. A VM that never had a snapshot is no error.
   unlink(Hvsd().c_str());
   WriteCfg("config.version = \"8\"\n");
   SnapshotTreeInfo *tree = NULL;
   ASSERT_EQ(Snapshot_GetTree(Cfg().c_str(), &tree).type, 0u);
   EXPECT_EQ(tree->numSnapshots, 0);
   // There is no entry to point to, so callers must test for -1 before using it as an index.
   EXPECT_EQ(tree->currentIndex, -1);
   EXPECT_FALSE(tree->hasVMState);
   EXPECT_FALSE(tree->hasIndependentDisks);
   EXPECT_EQ(tree->cloneOf, nullptr);
   // Without a stored maximum the list gets four places, all of them 0.
   ASSERT_EQ(tree->mruCount, 4);
   EXPECT_EQ(std::vector<int32>(tree->mru, tree->mru + 4),
             (std::vector<int32>{0, 0, 0, 0}));
   Snapshot_FreeTree(tree);
}

TEST_F(SnapshotTree, FailuresLeaveTheOutputAlone)
{
   // A marker that is compared but not dereferenced. If a failing call set the output to NULL or
   // to a half-built tree, the check further down would show it.
   SnapshotTreeInfo *tree = (SnapshotTreeInfo *)0x1234;
   EXPECT_EQ(Snapshot_GetTree(NULL, &tree).type, (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_GetTree(Cfg().c_str(), NULL).type, (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_GetTree((tmp_ / "no.hvx").c_str(), &tree).type,
             (uint32)SSTERR_NOTFOUND);
   EXPECT_EQ(tree, (SnapshotTreeInfo *)0x1234);
   // The log gives the numeric error code: 7 belongs to SSTERR_NOTFOUND, returned here for the
   // missing configuration file.
   EXPECT_NE(LogText().find("SNAPSHOT:GetTree failed 7\n"), std::string::npos);
}

TEST_F(SnapshotTree, SetInfoReplacesNamesAndNeedsEveryDisk)
{
   // Compares inode and modification time, so even a rewrite with the same content would be seen.
   // The refused calls must not write at all.
   std::string stamp = Stamp(Hvsd());
   EXPECT_EQ(Snapshot_SetInfo(Cfg().c_str(), 0, "x", NULL).type,
             (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_SetInfo(NULL, 1, "x", NULL).type, (uint32)SSTERR_INVAL);
   // Unlike reading the tree, an edit requires the disks of all snapshots: uid 1 is asked for, and
   // the missing disk belongs to uid 4.
   EXPECT_EQ(Snapshot_SetInfo(Cfg().c_str(), 1, "x", NULL).type,
             (uint32)SSTERR_NOTFOUND) << "gone.hvdk is missing";
   EXPECT_EQ(Stamp(Hvsd()), stamp);
   EXPECT_NE(LogText().find("SNAPSHOT:SetInfo failed 7\n"), std::string::npos);

   AllDisksPresent();
   // The same error code as above, but with all disks present the reason is now that uid 5 has no
   // record.
   EXPECT_EQ(Snapshot_SetInfo(Cfg().c_str(), 5, "x", NULL).type,
             (uint32)SSTERR_NOTFOUND);
   // Both texts are replaced together. Passing NULL for the description removes the old "the
   // first" instead of keeping it, as the check on snapshot0.description shows.
   ASSERT_EQ(Snapshot_SetInfo(Cfg().c_str(), 1, "Renamed", NULL).type, 0u);
   ASSERT_EQ(Snapshot_SetInfo(Cfg().c_str(), 2, "Q", "second").type, 0u);
   std::string hvsd = ReadFile(Hvsd());
   EXPECT_NE(hvsd.find("snapshot0.displayName = \"Renamed\"\n"), std::string::npos);
   EXPECT_EQ(hvsd.find("snapshot0.description"), std::string::npos);
   // Uid 2 is the third record, hence snapshot2. The edit adds the two lines to it and leaves the
   // numbering of the records as it was.
   EXPECT_NE(hvsd.find("snapshot2.displayName = \"Q\"\nsnapshot2.description = \"second\"\n"),
             std::string::npos) << hvsd;
   // Disk names found on the search path stay bare.
   EXPECT_NE(hvsd.find("snapshot0.disk0.fileName = \"a.hvdk\"\n"), std::string::npos);
   // Names and descriptions live in the .hvsd, so the configuration has to stay the same to the
   // byte.
   EXPECT_EQ(ReadFile(Cfg()), kCfg);
}

TEST_F(SnapshotTree, SetMRUKeepsTheKnownUidsInOrder)
{
   AllDisksPresent();
   // The array is input and output: after the call it holds the list as stored. {1, 3, 9} comes
   // back as {1, 3, 0}, so a caller who needs the old values must copy them first.
   int32 uids[] = {7, 3, 9};
   uids[0] = 1;   // {1, 3, 9}: 9 does not exist
   ASSERT_EQ(Snapshot_SetMRU(Cfg().c_str(), 3, uids).type, 0u);
   EXPECT_EQ(std::vector<int32>(uids, uids + 3), (std::vector<int32>{1, 3, 0}));
   std::string hvsd = ReadFile(Hvsd());
   // Unused places are written out as 0, and maxNum is the count passed in, not the number of uids
   // that were found.
   EXPECT_NE(hvsd.find("snapshot.mru.maxNum = \"3\"\nsnapshot.mru0.uid = \"1\"\n"
                       "snapshot.mru1.uid = \"3\"\nsnapshot.mru2.uid = \"0\"\n"),
             std::string::npos) << hvsd;

   // An unknown uid at the front: 7 is dropped and 4 moves up, giving {4, 0}. Reading the tree
   // back shows that the count changed from 3 to 2 as well.
   int32 two[] = {7, 4};
   ASSERT_EQ(Snapshot_SetMRU(Cfg().c_str(), 2, two).type, 0u);
   SnapshotTreeInfo *tree;
   ASSERT_EQ(Snapshot_GetTree(Cfg().c_str(), &tree).type, 0u);
   EXPECT_EQ(std::vector<int32>(tree->mru, tree->mru + tree->mruCount),
             (std::vector<int32>{4, 0}));
   Snapshot_FreeTree(tree);

   EXPECT_EQ(Snapshot_SetMRU(Cfg().c_str(), -1, two).type, (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_SetMRU(Cfg().c_str(), 2, NULL).type, (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_SetMRU(NULL, 0, NULL).type, (uint32)SSTERR_INVAL);
   // A NULL array is refused with count 2 but accepted with count 0, which empties the list and
   // stores a maximum of 0.
   ASSERT_EQ(Snapshot_SetMRU(Cfg().c_str(), 0, NULL).type, 0u);
   EXPECT_NE(ReadFile(Hvsd()).find("snapshot.mru.maxNum = \"0\"\n"), std::string::npos);
}

/* "device=file" pairs of two lists walked together. */
std::string
Pairs(SnapshotConfigList *devices, SnapshotConfigList *files, const std::string &dir)
{
   std::string s;
   // Stops at the end of the shorter list, so neither list is read past its last node.
   for (; devices != NULL && files != NULL; devices = devices->next, files = files->next) {
      std::string f = files->str;
      // Takes the directory and its slash off the front. Names outside the directory stay whole
      // and would show up in the comparison.
      if (f.compare(0, dir.size() + 1, dir + "/") == 0) {
         f = f.substr(dir.size() + 1);
      }
      s += std::string(s.empty() ? "" : " ") + devices->str + "=" + f;
   }
   // Both lists must end together. Otherwise a mark is added that no expected text contains, and
   // the test fails.
   return devices == NULL && files == NULL ? s : s + " (uneven)";
}

TEST_F(SnapshotTree, DiskQueries)
{
   AllDisksPresent();
   SnapshotConfigList *devices = NULL, *files = NULL;
   // Returns two parallel lists, devices and files. The record has ide0:0 first and scsi0:1
   // second, and the lists give them in the opposite order.
   ASSERT_EQ(Snapshot_GetDisks(Cfg().c_str(), 1, &devices, &files).type, 0u);
   EXPECT_EQ(Pairs(devices, files, tmp_.path()), "scsi0:1=b.hvdk ide0:0=a.hvdk");
   SnapshotStringListFree(devices);
   SnapshotStringListFree(files);
   // Cleared so that the checks after the failing call can tell that it set neither list.
   devices = files = NULL;
   // Here an unknown uid gives INVAL, where SetInfo answers NOTFOUND. Callers cannot treat the two
   // alike.
   EXPECT_EQ(Snapshot_GetDisks(Cfg().c_str(), 8, &devices, &files).type,
             (uint32)SSTERR_INVAL);
   EXPECT_EQ(devices, nullptr);
   EXPECT_EQ(files, nullptr);

   char **names = NULL;
   int32 count = -1;
   // These come from the configuration and not from snapshot 2, in the order of their devices and
   // as full paths. The caller frees every name and then the array.
   ASSERT_EQ(Snapshot_GetCurrentDisks(Cfg().c_str(), &names, &count).type, 0u);
   ASSERT_EQ(count, 2);
   EXPECT_EQ(std::string(names[0]), tmp_ / "a-000002.hvdk");
   EXPECT_EQ(std::string(names[1]), tmp_ / "b.hvdk");
   free(names[0]);
   free(names[1]);
   free(names);

   // The second flag tells whether the current state itself names the disk. a-000001.hvdk is the
   // parent of the current disk, yet it counts as used by a snapshot only.
   const struct {
      const char *disk;
      bool used, byCurrent;
   } cases[] = {
      {"a.hvdk", true, false},          // P and R; R is visited last
      {"b.hvdk", true, true},           // P and the current state
      {"a-000002.hvdk", true, true},
      {"a-000001.hvdk", true, false},
      {"other.hvdk", false, false},
   };
   Touch("other.hvdk");
   for (const auto &c : cases) {
      Bool used = 9, byCurrent = 9;
      // The count comes back even for a disk nobody uses. It is the number of states looked at,
      // not the number of users.
      int32 n = -1;
      ASSERT_EQ(Snapshot_IsDiskUsed(Cfg().c_str(), (tmp_ / c.disk).c_str(), &used,
                                    &byCurrent, &n).type, 0u);
      EXPECT_EQ(!!used, c.used) << c.disk;
      EXPECT_EQ(!!byCurrent, c.byCurrent) << c.disk;
      EXPECT_EQ(n, 5) << "four snapshots plus one";
   }
}

TEST_F(SnapshotTree, PrintInfoDrawsTheTree)
{
   RealDisks();
   // P {Q {T}, R}, S: T (5) below Q draws a longer first-child line.
   std::string hvsd = kHvsd;
   // The replaced text is 25 characters long with its quotes, and numSnapshots = "4" below is 18.
   // These counts have to follow any change of kHvsd, or the record would be damaged.
   hvsd.replace(hvsd.find("disk1.fileName = \"b.hvdk\""), 25,
                "disk1.fileName = \"c.hvdk\"");
   hvsd.replace(hvsd.find("numSnapshots = \"4\""), 18, "numSnapshots = \"5\"");
   // T is appended as the fifth record and names uid 2 as its parent. Without the raised count
   // above there would be four records announced and five present.
   WriteHvsd(hvsd + "snapshot4.uid = \"5\"\n"
             "snapshot4.filename = \"vm-Snapshot5.hvsn\"\nsnapshot4.parent = \"2\"\n");
   ASSERT_EQ(Snapshot_PrintInfo(Cfg().c_str()).type, 0u);
   std::string log = LogText();
   // The dictionary addresses differ from run to run.
   for (const char *key : {"cfgDict = ", "hvsdDict = "}) {
      size_t at = log.find(key);
      ASSERT_NE(at, std::string::npos);
      // Replaces everything from behind the key up to the end of the line, whatever the length of
      // the address.
      log.replace(at + strlen(key), log.find('\n', at) - at - strlen(key), "ADDR");
   }
   const std::string d = tmp_.path();
   // In the drawing a column is 8 characters wide, and so is the arrow. The first child goes on in
   // its parent's line, giving 1, 2, 5. R starts a new line with an arrow in P's column, and S is
   // a root and has none.
   const std::string want =
             "Info for " + Cfg() + "\n"
             "cfgFilename = " + Cfg() + "\n"
             "vmName = vm\n"
             "vmPath = " + d + "\n"
             "nvramFile = " + d + "/nvram\n"
             "currentSnapshot = vm-Snapshot2.hvsn\n"
             "fileSearchPath = .\n"
             "workingDir = (null)\n"
             "vmState = " + d + "/vm.hvss\n"
             "vmState.readOnly = 0\n"
             "cfgDict = ADDR\n"
             "hvsdDict = ADDR\n"
             "numDisks = 2\n"
             "Disk #0\n"
             "\tnode = ide0:0\n"
             "\tfilename = " + d + "/a-000002.hvdk\n"
             "\tmode = persistent\n"
             "Disk #1\n"
             "\tnode = ide1:0\n"
             "\tfilename = " + d + "/b.hvdk\n"
             "\tmode = ind-persistent\n"
             "Tree\n"
             "1       2       5       \n"
             "+------>3       \n"
             "4       \n"
             "\n" +
             // The disks in walk order: a node, its next siblings, then
             // the children.
             Row("Filename", "Snapshot", "child", "parent") +
             Row(d + "/a.hvdk", "vm-Snapshot1.hvsn", (d + "/a-000001.hvdk").c_str(),
                 "(null)") +
             Row(d + "/b.hvdk", "currentState", "(null)", "(null)") +
             Row(d + "/c.hvdk", "vm-Snapshot1.hvsn", "(null)", "(null)") +
             Row(d + "/gone.hvdk", "vm-Snapshot4.hvsn", "(null)", "(null)") +
             Row(d + "/a-000001.hvdk", "vm-Snapshot2.hvsn",
                 (d + "/a-000002.hvdk").c_str(), (d + "/a.hvdk").c_str()) +
             Row(d + "/a-000002.hvdk", "currentState", "(null)",
                 (d + "/a-000001.hvdk").c_str()) +
             "\n";
   // Searches for the last report and compares just as many characters as expected, so log lines
   // before and after it do not matter.
   EXPECT_EQ(log.substr(log.rfind("Info for "), want.size()), want);

   // A missing name is refused, and the log line carries the code of SSTERR_INVAL, 1.
   EXPECT_EQ(Snapshot_PrintInfo(NULL).type, (uint32)SSTERR_INVAL);
   EXPECT_NE(LogText().find("Snapshot_PrintInfo: 1\n"), std::string::npos);
}

TEST_F(SnapshotTree, TheDrawingBranchesAtEveryDepth)
{
   // The snapshots written below have no disks, but the report also opens those of the current
   // state, so they have to be real.
   RealDisks();
   // 1 {2 {3 {4}, 5 {6}}, 7}, 8
   WriteHvsd("snapshot.numSnapshots = \"8\"\n"
             "snapshot0.uid = \"1\"\nsnapshot0.filename = \"s1\"\n"
             "snapshot1.uid = \"2\"\nsnapshot1.filename = \"s2\"\nsnapshot1.parent = \"1\"\n"
             "snapshot2.uid = \"3\"\nsnapshot2.filename = \"s3\"\nsnapshot2.parent = \"2\"\n"
             "snapshot3.uid = \"4\"\nsnapshot3.filename = \"s4\"\nsnapshot3.parent = \"3\"\n"
             "snapshot4.uid = \"5\"\nsnapshot4.filename = \"s5\"\nsnapshot4.parent = \"2\"\n"
             "snapshot5.uid = \"6\"\nsnapshot5.filename = \"s6\"\nsnapshot5.parent = \"5\"\n"
             "snapshot6.uid = \"7\"\nsnapshot6.filename = \"s7\"\nsnapshot6.parent = \"1\"\n"
             "snapshot7.uid = \"8\"\nsnapshot7.filename = \"s8\"\n");
   ASSERT_EQ(Snapshot_PrintInfo(Cfg().c_str()).type, 0u);
   std::string log = LogText();
   // The depth sets the column, 8 characters per level. 5 is the second child of 2, so its line
   // has 8 blanks for the column of 1, then the arrow in the column of 2, and 5 stands below 3. 7
   // is the second child of 1, so its arrow starts at the margin. 8 is a root again.
   const std::string want = "Tree\n"
                            "1       2       3       4       \n"
                            "        +------>5       6       \n"
                            "+------>7       \n"
                            "8       \n"
                            "\n";
   // The tree is compared together with the blank line that ends it, so an extra row at the end
   // would be noticed.
   EXPECT_EQ(log.substr(log.rfind("Tree\n"), want.size()), want);
}

} // namespace
