/* Deleting and consolidating snapshots: the base/s1/s2 chains, leaf
 * deletions that never reach a base disk or a disk elsewhere, runs that
 * end before a snapshot with linked clones, deletions with children, the
 * hand-over of a suspended state, the running VM's work item, a
 * cancelled consolidation, and operations killed at their stop points
 * and at each of their file changes. */
#include <signal.h>
#include <sys/stat.h>

#include "fileLock.h"
#include "snapshotOpsTest.h"
#include "stopAtWrite.h"

namespace {

/* The disk library's combine, counted. */
int combines;

// Passes the call through unchanged, so the disks are really combined. A test can then tell a
// consolidation that had nothing to do from one that did its work.
DiskLibError
CountedCombine(DiskHandle *top, uint32 first, uint32 count,
               Bool (*progress)(void *, uint64, uint64), void *data)
{
   combines++;
   return DiskLib_CombineKeepContentId(top, first, count, progress, data);
}

// Asks to stop at the first report and keeps the value, so the number of entries shows whether the
// work went on after that.
Bool
Cancel(void *data, uint32 percent)
{
   ((std::vector<uint32> *)data)->push_back(percent);
   return FALSE;
}


// The tests share one pattern: build a chain, note what every state reads with StateReads, delete
// or consolidate, and compare the reads again. Files may be merged, renamed in the configuration
// or removed, but the data seen by a remaining state must not change. KillAt and StopAtEveryChange
// apply the same rule to operations that end halfway.
class SnapshotDeleteTest : public SnapshotOpsTest {
protected:
   void SetUp() override {
      SnapshotOpsTest::SetUp();
      SnapshotSetCombineFunc(CountedCombine);
      // The counter is global and would otherwise carry over from the test before.
      combines = 0;
   }
   void TearDown() override {
      // NULL brings back the library's own combine.
      SnapshotSetCombineFunc(NULL);
      SnapshotOpsTest::TearDown();
   }

   /* Snapshot 1 holds web.hvdk (base), snapshot 2 web-000001.hvdk (s1),
    * the current state web-000002.hvdk (s2); each wrote its own data (with
    * newGrains also where the disks below hold none). */
   void MakeChain(bool newGrains = false) {
      // On web, s1 writes 100 to 149 and s2 writes 120 to 169. In the overlap from 120 to 149
      // snapshot 2's successor, the current state, must read 5, while s1 itself holds 3, so a
      // merge in the wrong direction shows. Each Take comes before the writes because it creates
      // the disk they go to.
      MakeVm();
      EXPECT_EQ(Take(), 1);
      WritePattern("web-000001.hvdk", 100, 50, 3);
      WritePattern("data-000001.hvdk", 1000, 10, 4);
      if (newGrains) {
         WritePattern("web-000001.hvdk", 1200, 100, 6);
      }
      EXPECT_EQ(Take(), 2);
      WritePattern("web-000002.hvdk", 120, 50, 5);
      if (newGrains) {
         WritePattern("web-000002.hvdk", 1500, 200, 7);
      }
   }

   SnapshotError Delete(std::vector<int32> uids, Bool children = FALSE,
                        Bool poweredOn = FALSE) {
      return Snapshot_Delete(Cfg().c_str(), uids.data(), (int32)uids.size(),
                             children, poweredOn);
   }

   SnapshotError RevertTo(int32 uid) {
      uint32 type = 0;
      return Snapshot_RevertToSnapshot(Cfg().c_str(), uid, &type);
   }

   // No progress callback, so these runs cannot be cancelled.
   SnapshotError Consolidate() {
      return Snapshot_Consolidate(Cfg().c_str(), NULL, NULL);
   }

   bool Exists(const std::string &name) { return File_Exists((tmp_ / name).c_str()); }

   std::map<std::string, std::string> Files() {
      std::map<std::string, std::string> files;
      for (const std::string &n : DirNames(tmp_.path())) {
         files[n] = ReadFile(tmp_ / n);
      }
      return files;
   }
   // Removes everything before writing back, since a stopped run may also have added files that
   // were not in the saved set.
   void Restore(const std::map<std::string, std::string> &files) {
      for (const std::string &n : DirNames(tmp_.path())) {
         unlink((tmp_ / n).c_str());
      }
      for (const auto &f : files) {
         WriteFile(tmp_ / f.first, f.second);
      }
   }
   /* Stops op at each of its file changes in turn: every stop leaves the
    * states reading as before, and a second run of again ends the work. */
   void StopAtEveryChange(const std::function<bool()> &op,
                          const std::function<bool()> &again,
                          const std::function<void()> &expectDone) {
      Reads before = StateReads();
      const std::map<std::string, std::string> files = Files();
      // There is no upper bound on n: the loop ends with the first run that finishes before
      // reaching its nth change, so the number of changes need not be known.
      for (long n = 1;; n++) {
         SCOPED_TRACE("stopped at change " + std::to_string(n));
         // Every round starts from the same files, so that change n is reached from the same
         // state.
         Restore(files);
         size_t mark = LogText().size();
         StopAtWriteResult r = StopAtWrite_Run(n, [&] {
            DiskLib_Init();
            return op();
         });
         // The operation got through all its changes and still reported failure, which is no stop
         // and cannot be finished by a second run.
         ASSERT_NE(r, FAILED_AT_END) << LogText().substr(mark);
         Reads now = StateReads();
         // Checked before the comparison, because an empty result would hold no reads to compare.
         ASSERT_FALSE(now.empty()) << LogText().substr(mark);
         ExpectSameReads(before, now);
         // A run that reached its end gets no second run; it has to satisfy expectDone by itself.
         if (r == STOPPED_AT_WRITE) {
            ASSERT_TRUE(again()) << LogText().substr(mark);
            ExpectSameReads(before, StateReads());
         }
         expectDone();
         // One failure ends the loop, or the same fault could be reported again for each further
         // change.
         if (HasFailure() || r == RAN_TO_END) {
            break;
         }
      }
   }
};


TEST_F(SnapshotDeleteTest, DeletingTheBaseSnapshotThenConsolidating)
{
   MakeChain();
   Reads before = StateReads();
   // Deleting drops the snapshot's entry and its checkpoint, but web.hvdk stays, now owned by no
   // snapshot. Merging it with s1 is left to the consolidation.
   EXPECT_EQ(Delete({1}).type, 0u);
   EXPECT_FALSE(Exists("vm-Snapshot1.hvsn"));
   EXPECT_TRUE(Exists("web.hvdk")) << "s1 still reads through it";
   EXPECT_EQ(HvsdValue("snapshot.numSnapshots"), "1");
   ExpectSameReads(before, StateReads());

   EXPECT_EQ(Consolidate().type, 0u);
   EXPECT_FALSE(Exists("web-000001.hvdk"));
   EXPECT_FALSE(Exists("data-000001.hvdk"));
   // The remaining entry is snapshot 2, which named web-000001.hvdk. That disk was merged down
   // into web.hvdk, so the entry now names the base, and the parent hint of s2 had to follow.
   EXPECT_EQ(HvsdValue("snapshot0.disk0.fileName"), "web.hvdk");
   EXPECT_EQ(HvsdValue("snapshot0.disk1.fileName"), "data.hvdk");
   EXPECT_EQ(CfgValue("ide0:0.fileName"), "web-000002.hvdk");
   EXPECT_EQ(Hint("web-000002.hvdk"), Full("web.hvdk"));
   EXPECT_EQ(HvsdValue("snapshot.consolidate.start"), "(none)");
   Reads now = StateReads();
   ExpectSameReads(before, now);
   // Two states are left, snapshot 2 and the current one, with two disks each.
   EXPECT_EQ(now.size(), 4u);
   // One combine for web and one for data.
   EXPECT_EQ(combines, 2);

   /* Nothing left to do: no disk is opened. */
   EXPECT_EQ(Consolidate().type, 0u);
   EXPECT_EQ(combines, 2);
}


TEST_F(SnapshotDeleteTest, DeletingTheCurrentSnapshotThenConsolidating)
{
   MakeChain();
   Reads before = StateReads();
   EXPECT_EQ(Delete({2}).type, 0u);
   EXPECT_FALSE(Exists("vm-Snapshot2.hvsn"));
   EXPECT_TRUE(Exists("web-000001.hvdk")) << "not a leaf";
   EXPECT_EQ(HvsdValue("snapshot.current"), "1");

   // Snapshot 1 still owns the base, so the merge stops above it: s2 goes into s1, and the
   // configuration moves from web-000002.hvdk to web-000001.hvdk.
   EXPECT_EQ(Consolidate().type, 0u);
   EXPECT_EQ(CfgValue("ide0:0.fileName"), "web-000001.hvdk");
   EXPECT_EQ(CfgValue("ide0:1.fileName"), "data-000001.hvdk");
   EXPECT_FALSE(Exists("web-000002.hvdk"));
   EXPECT_FALSE(Exists("data-000002.hvdk"));
   ExpectSameReads(before, StateReads());
}


TEST_F(SnapshotDeleteTest, ALeafGoesWithItsDisksButNoBaseDiskOrDiskElsewhere)
{
   MakeChain();
   // The revert moves the current state onto a new child of web.hvdk, so nothing reads through
   // web-000001.hvdk any more except snapshot 2.
   EXPECT_EQ(RevertTo(1).type, 0u);
   /* Snapshot 2 is a leaf now; it also holds a disk in another
    * directory. */
   TempDir other;
   std::string ext = MakeDiskAt(other / "ext.hvdk");
   std::string extChild = MakeChildAt(ext, other / "ext-000001.hvdk");
   SnapshotConfigInfo *info = NULL;
   ASSERT_EQ(SnapshotConfigInfoGet(Cfg().c_str(), SNAPSHOT_LOCK_EXCLUSIVE, &info).type,
             0u);
   SnapshotConfigNode *s2 = SnapshotConfigNodeFind(info->root, 2);
   // The list grows from two entries to three in place, and the new strings are heap copies like
   // the rest of the structure. The exclusive lock taken above covers the whole change up to the
   // write.
   s2->disks = (SnapshotConfigDisk *)realloc(s2->disks, 3 * sizeof *s2->disks);
   s2->disks[2] = {strdup("ide1:1"), strdup(extChild.c_str()), 0, NULL};
   s2->numDisks = 3;
   ASSERT_EQ(SnapshotConfigInfoWrite(info).type, 0u);
   SnapshotConfigInfoFree(info);
   Reads before = StateReads();

   // The disks inside the directory go because nothing depends on them. The base stays for the
   // current state, and the extra disk stays because it lies elsewhere.
   EXPECT_EQ(Delete({2}).type, 0u);
   EXPECT_FALSE(Exists("web-000001.hvdk"));
   EXPECT_FALSE(Exists("data-000001.hvdk"));
   EXPECT_TRUE(Exists("web.hvdk"));
   EXPECT_TRUE(Exists("data.hvdk"));
   EXPECT_TRUE(File_Exists(extChild.c_str()));
   EXPECT_TRUE(File_Exists(ext.c_str()));
   EXPECT_NE(LogText().find("Deleting " + Full("web-000001.hvdk") + "\n"),
             std::string::npos);
   ExpectSameReads(before, StateReads());

   /* The last snapshot, the current state's parent: its disk stays. */
   EXPECT_EQ(Delete({1}).type, 0u);
   EXPECT_TRUE(Exists("web.hvdk"));
   ExpectSameReads(before, StateReads());
}


TEST_F(SnapshotDeleteTest, ARunEndsBeforeADiskOfASnapshotWithLinkedClones)
{
   MakeChain();
   SnapshotConfigInfo *info = NULL;
   ASSERT_EQ(SnapshotConfigInfoGet(Cfg().c_str(), SNAPSHOT_LOCK_EXCLUSIVE, &info).type,
             0u);
   // The clone reads through web-000001.hvdk, the disk of snapshot 2. Merging that disk into the
   // base would take it away from the clone.
   SnapshotStringListPrepend(&SnapshotConfigNodeFind(info->root, 2)->clones,
                             "/vms/clone/clone.hvx");
   ASSERT_EQ(SnapshotConfigInfoWrite(info).type, 0u);
   SnapshotConfigInfoFree(info);
   Reads before = StateReads();

   EXPECT_EQ(Delete({1}).type, 0u);
   EXPECT_EQ(Consolidate().type, 0u);
   // Deleting snapshot 1 freed only web.hvdk, and a run of one disk has nothing to combine with.
   EXPECT_EQ(combines, 0);
   EXPECT_TRUE(Exists("web-000001.hvdk"));
   EXPECT_TRUE(Exists("web.hvdk"));
   SnapshotConsolidateWorkItem *item = NULL;
   ASSERT_EQ(Snapshot_GetConsolidateList(Cfg().c_str(), &item).type, 0u);
   // An item comes back even when there is no work, so callers have to look at workPresent and
   // still free it.
   ASSERT_NE(item, nullptr);
   EXPECT_FALSE(item->workPresent);
   EXPECT_EQ(item->fileNames, nullptr);
   Snapshot_FreeConsolidateWorkItem(item);

   /* A leaf with clones keeps its disks: the clones read through them. */
   EXPECT_EQ(RevertTo(2).type, 0u);
   EXPECT_EQ(Delete({2}).type, 0u);
   EXPECT_NE(LogText().find("Deleting a snapshot with these depending clones:\n"
                            "/vms/clone/clone.hvx\n"), std::string::npos);
   EXPECT_TRUE(Exists("web-000001.hvdk"));
}


TEST_F(SnapshotDeleteTest, DeletionsWithChildrenAndRefusals)
{
   for (int32 uid = 1; uid <= 7; uid++) {
      EXPECT_EQ(Take(), uid);
      // Each snapshot's successor writes a range of its own, for example 3 at 30 to 34 in
      // web-000003.hvdk, so every state reads differently.
      WritePattern("web-00000" + std::to_string(uid) + ".hvdk", 10 * uid, 5, (uint8)uid);
   }
   Reads before = StateReads();
   const std::string hvsd = ReadFile(Hvsd());
   const struct {
      std::vector<int32> uids;
      uint32 want;
   } refusals[] = {
      {{}, SSTERR_INVAL},
      {{5, 0}, SSTERR_INVAL},
      {{5, 9}, SSTERR_NOTFOUND},
   };
   for (const auto &r : refusals) {
      EXPECT_EQ(Delete(r.uids).type, r.want);
      EXPECT_EQ(ReadFile(Hvsd()), hvsd);
   }
   const int32 one = 1;
   EXPECT_EQ(Snapshot_Delete(NULL, &one, 1, FALSE, FALSE).type,
             (uint32)SSTERR_INVAL);

   /* 7 goes with 5's children; its own entry is skipped. */
   EXPECT_EQ(Delete({5, 7}, TRUE).type, 0u);
   // 5, 6 and 7 go, four are left, and the current snapshot falls back to 4, the parent of the
   // deleted part.
   EXPECT_EQ(HvsdValue("snapshot.numSnapshots"), "4");
   EXPECT_EQ(HvsdValue("snapshot.current"), "4");
   for (const char *f : {"vm-Snapshot5.hvsn", "vm-Snapshot6.hvsn", "vm-Snapshot7.hvsn"}) {
      EXPECT_FALSE(Exists(f)) << f;
   }
   ExpectSameReads(before, StateReads());

   /* One run of three unowned disks goes into the first of them. */
   EXPECT_EQ(Consolidate().type, 0u);
   // Snapshot n holds the disk numbered n - 1, so deleting 5 to 7 frees disks 4, 5 and 6, with 7
   // as the current disk. Disks 5 to 7 are merged into 4, while snapshot 4 keeps disk 3.
   EXPECT_EQ(CfgValue("ide0:0.fileName"), "web-000004.hvdk");
   for (const char *f : {"web-000005.hvdk", "web-000006.hvdk", "web-000007.hvdk"}) {
      EXPECT_FALSE(Exists(f)) << f;
   }
   ExpectSameReads(before, StateReads());

   WriteCfg(ReadFile(Cfg()) + "templateVM = \"TRUE\"\n");
   EXPECT_EQ(Delete({1}).type, (uint32)SSTERR_TEMPLATE);
}


TEST_F(SnapshotDeleteTest, TheSnapshotASuspendedVMResumesFrom)
{
   /* Powered off: the file is handed to the current state. */
   MakeVm(true);
   EXPECT_EQ(Take(), 1);
   EXPECT_EQ(Delete({1}).type, 0u);
   // The .hvsn holds the only copy of the suspended state, so it must outlive its snapshot under
   // the same name.
   EXPECT_EQ(ReadFile(tmp_ / "vm-Snapshot1.hvsn"), "suspended state");
   EXPECT_EQ(CfgValue("checkpoint.vmState"), "vm-Snapshot1.hvsn");
   EXPECT_NE(CfgValue("checkpoint.vmState.readOnly"), "TRUE");
   EXPECT_EQ(HvsdValue("snapshot.numSnapshots"), "0");

   /* Powered on: it goes with its memory file. */
   MakeVm(true);
   EXPECT_EQ(Take(), 1);
   // A running VM has already left the suspended state behind, so nobody needs the file.
   EXPECT_EQ(Delete({1}, FALSE, TRUE).type, 0u);
   EXPECT_FALSE(Exists("vm-Snapshot1.hvsn"));
   EXPECT_FALSE(Exists("vm-Snapshot1.hmem"));

   /* A memory file locked by another process: LOCKED, nothing changes. */
   MakeVm(true);
   EXPECT_EQ(Take(), 1);
   int ready[2];
   ASSERT_EQ(pipe(ready), 0);
   pid_t holder = fork();
   if (holder == 0) {
      // The child sends its answer once it has tried the lock and then keeps the lock until it is
      // killed. The parent's read waits for that byte, so the deletion cannot run before the lock
      // is held.
      char c = FileLock_Lock((tmp_ / "vm-Snapshot1.hmem").c_str(), FALSE) == 1 ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      pause();
      _exit(0);
   }
   char c = 0;
   ASSERT_EQ(read(ready[0], &c, 1), 1);
   EXPECT_EQ(c, 'y');
   const std::string hvsd = ReadFile(Hvsd());
   EXPECT_EQ(Delete({1}, FALSE, TRUE).type, (uint32)SSTERR_LOCKED);
   // The lock has to be noticed before the configuration is written, or the snapshot would be gone
   // while its files stay.
   EXPECT_EQ(ReadFile(Hvsd()), hvsd);
   EXPECT_TRUE(Exists("vm-Snapshot1.hvsn"));
   kill(holder, SIGKILL);
   waitpid(holder, NULL, 0);
   close(ready[0]);
   close(ready[1]);
}


TEST_F(SnapshotDeleteTest, TheRunningVMsWorkItem)
{
   MakeChain();
   Reads before = StateReads();
   ASSERT_EQ(Delete({1}).type, 0u);

   SnapshotConsolidateWorkItem *item = NULL;
   EXPECT_EQ(Snapshot_GetConsolidateList(NULL, &item).type, (uint32)SSTERR_INVAL);
   ASSERT_EQ(Snapshot_GetConsolidateList(Cfg().c_str(), &item).type, 0u);
   ASSERT_NE(item, nullptr);
   EXPECT_TRUE(item->workPresent);
   EXPECT_TRUE(item->currentDisk);
   EXPECT_STREQ(item->deviceName, "ide0:0");
   // Links are counted from the top of the chain, as in the list of names: 0 is web-000002.hvdk, 1
   // is web-000001.hvdk and 2 is web.hvdk. End index 1 with two links therefore means merging
   // web-000001.hvdk into web.hvdk below the running disk.
   EXPECT_EQ(item->endIndex, 1u);
   EXPECT_EQ(item->linkCount, 2u);
   std::vector<std::string> names;
   for (SnapshotConfigList *l = item->fileNames; l != NULL; l = l->next) {
      names.push_back(l->str);
   }
   EXPECT_EQ(names, (std::vector<std::string>{Full("web-000002.hvdk"),
                                              Full("web-000001.hvdk"),
                                              Full("web.hvdk")}));

   /* The VM combines links 1 and 2 of its chain. */
   std::vector<DiskHandle *> links;
   // Opened from the base upwards, because each new handle is attached as the child of the one
   // before. The last handle then stands for the whole chain, and closing it is enough.
   for (const char *f : {"web.hvdk", "web-000001.hvdk", "web-000002.hvdk"}) {
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(Full(f).c_str(), 0, NULL, &h), 0u) << f;
      if (!links.empty()) {
         ASSERT_EQ(DiskLib_Attach(links.back(), h), 0u);
      }
      links.push_back(h);
   }
   ASSERT_EQ(DiskLib_CombineKeepContentId(links.back(), item->endIndex,
                                          item->linkCount, NULL, NULL), 0u);
   DiskLib_Close(links.back());

   // The combine only moved data. This step repoints the snapshot to web.hvdk and removes the
   // merged file.
   EXPECT_EQ(Snapshot_ConsolidateWorkItemDone(item).type, 0u);
   Snapshot_FreeConsolidateWorkItem(item);
   EXPECT_FALSE(Exists("web-000001.hvdk"));
   // An item covers one device, so data still waits for an item of its own.
   EXPECT_TRUE(Exists("data-000001.hvdk")) << "only the first pair";
   EXPECT_EQ(HvsdValue("snapshot0.disk0.fileName"), "web.hvdk");
   ExpectSameReads(before, StateReads());
   EXPECT_EQ(Snapshot_ConsolidateWorkItemDone(NULL).type, (uint32)SSTERR_INVAL);
   Snapshot_FreeConsolidateWorkItem(NULL);
}


TEST_F(SnapshotDeleteTest, ACancelledConsolidation)
{
   MakeChain();
   Reads before = StateReads();
   ASSERT_EQ(Delete({1}).type, 0u);
   std::vector<uint32> seen;
   SnapshotError err = Snapshot_Consolidate(Cfg().c_str(), Cancel, &seen);
   EXPECT_EQ(err.type, (uint32)SSTERR_DISKLIB);
   EXPECT_EQ(err.detail, (uint32)DISKLIBERR_CANCELLED);
   EXPECT_TRUE(Snapshot_IsCancelled(err));
   // No second report came after the callback returned FALSE.
   EXPECT_EQ(seen.size(), 1u);
   EXPECT_TRUE(Exists("web-000001.hvdk"));
   ExpectSameReads(before, StateReads());
   // A cancelled run must leave nothing that stands in the way of the next one.
   EXPECT_EQ(Consolidate().type, 0u);
   EXPECT_FALSE(Exists("web-000001.hvdk"));
   ExpectSameReads(before, StateReads());
}


TEST_F(SnapshotDeleteTest, ADeletionKilledAtEachStopPoint)
{
   const char *points[] = {"snapshot.delete.configWritten",
                           "snapshot.delete.checkpointDeleted",
                           "snapshot.disk.deleted"};
   for (const char *point : points) {
      SCOPED_TRACE(point);
      MakeChain();
      // Makes snapshot 2 a leaf, so that its deletion also removes disks and reaches the last stop
      // point.
      ASSERT_EQ(RevertTo(1).type, 0u);
      Reads before = StateReads();
      KillAt(point, [&] { Delete({2}); });
      ExpectSameReads(before, StateReads());
      /* Every stop comes after the configuration went without it. */
      EXPECT_EQ(Delete({2}).type, (uint32)SSTERR_NOTFOUND);
      EXPECT_EQ(Delete({1}).type, 0u);
      ExpectSameReads(before, StateReads());
   }
}


TEST_F(SnapshotDeleteTest, AConsolidationKilledAtEachStopPoint)
{
   // After deleting 1, the merged disk has s2 above it, which must be repointed. After deleting 2,
   // the run ends at the current disk, so the configuration file changes instead.
   const struct {
      int32 deleted;
      const char *point;
   } cases[] = {
      {1, "snapshot.consolidate.combined"},
      {1, "snapshot.consolidate.recorded"},
      {1, "snapshot.consolidate.repointed"},
      {1, "snapshot.consolidate.configWritten"},
      {1, "snapshot.consolidate.fileDeleted"},
      {2, "snapshot.consolidate.recorded"},   /* the end has no child */
      {2, "snapshot.config.cfgWritten"},
      {2, "snapshot.consolidate.configWritten"},
      {2, "snapshot.consolidate.fileDeleted"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.point) + " after deleting " + std::to_string(c.deleted));
      MakeChain();
      Reads before = StateReads();
      ASSERT_EQ(Delete({c.deleted}).type, 0u);
      KillAt(c.point, [&] { Consolidate(); });
      // The states must be readable right after the kill, before any later run has had a chance to
      // finish the work.
      ExpectSameReads(before, StateReads());

      EXPECT_EQ(Consolidate().type, 0u);
      ExpectSameReads(before, StateReads());
      const char *gone = c.deleted == 1 ? "web-000001.hvdk" : "web-000002.hvdk";
      EXPECT_FALSE(Exists(gone)) << gone;
      EXPECT_EQ(HvsdValue("snapshot.consolidate.start"), "(none)");
      if (c.deleted == 1) {
         EXPECT_EQ(HvsdValue("snapshot0.disk0.fileName"), "web.hvdk");
      } else {
         EXPECT_EQ(CfgValue("ide0:0.fileName"), "web-000001.hvdk");
      }
      /* Finished: nothing is left to combine. */
      int before2 = combines;
      EXPECT_EQ(Consolidate().type, 0u);
      EXPECT_EQ(combines, before2);
   }
}

TEST_F(SnapshotDeleteTest, ConsolidationStoppedAtEachFileChange)
{
   SnapshotSetCombineFunc(NULL);
   for (int32 deleted : {1, 2}) {
      SCOPED_TRACE("after deleting " + std::to_string(deleted));
      // The extra ranges have no grains in the disk below: 1200 to 1299 is new to web.hvdk and
      // 1500 to 1699 new to s1. The combine has to add grains there, which gives more file changes
      // to stop at.
      MakeChain(true);
      ASSERT_EQ(Delete({deleted}).type, 0u);
      const char *gone = deleted == 1 ? "web-000001.hvdk" : "web-000002.hvdk";
      // The same call serves as operation and as recovery: running the consolidation again is all
      // it takes to finish a stopped one.
      auto consolidate = [&] { return Consolidate().type == 0; };
      StopAtEveryChange(consolidate, consolidate, [&] {
         EXPECT_FALSE(Exists(gone));
         EXPECT_EQ(HvsdValue("snapshot.consolidate.start"), "(none)");
      });
   }
}


TEST_F(SnapshotDeleteTest, ASubtreeDeletionStoppedAtEachFileChange)
{
   /* Snapshot 1 and its child 2 go as one: a stop leaves both or none. */
   MakeChain();
   const auto files = Files();
   // A complete run first, only to learn the count it ends with; the saved files then bring both
   // snapshots back.
   ASSERT_EQ(Delete({1}, TRUE).type, 0u);
   const std::string after = HvsdValue("snapshot.numSnapshots");
   Restore(files);
   const std::string before = HvsdValue("snapshot.numSnapshots");
   // If the counts were equal, the check for one or the other below would mean nothing.
   ASSERT_NE(before, after);
   auto tree = [&] {
      SnapshotTreeInfo *t = NULL;
      EXPECT_EQ(Snapshot_GetTree(Cfg().c_str(), &t).type, 0u);
      Snapshot_FreeTree(t);
      return HvsdValue("snapshot.numSnapshots");
   };
   StopAtEveryChange(
      [&] { return Delete({1}, TRUE).type == 0; },
      [&] {
         std::string now = tree();
         EXPECT_TRUE(now == before || now == after) << now;
         // When the stop came after the configuration was written, the snapshots are already gone
         // and a second deletion would fail with NOTFOUND, so that counts as finished.
         return now == after || Delete({1}, TRUE).type == 0;
      },
      [&] { EXPECT_EQ(tree(), after); });
   /* A run to the end removes their files too; a stop may leave files
    * nothing names. */
   EXPECT_FALSE(Exists("vm-Snapshot1.hvsn"));
   EXPECT_FALSE(Exists("vm-Snapshot2.hvsn"));
}


TEST_F(SnapshotDeleteTest, FilesNamedOutsideTheVMAreLeftAlone)
{
   /* Names a VM someone sent may hold: deleting, reverting and taking
    * change only what lies inside its directory. */
   TempDir other;
   // For a directory /tmp/abc this gives ../abc, which leads there as long as both temporary
   // directories have the same parent.
   const std::string up = "../" + other.path().substr(other.path().rfind('/') + 1);
   auto victims = [&] {
      std::map<std::string, std::string> v;
      for (const char *n : {"note.txt", "victim.hvss", "victim.hmem", "victim.nvram"}) {
         v[n] = ReadFile(other / n);
      }
      return v;
   };
   auto plant = [&] {
      for (const char *n : {"note.txt", "victim.hvss", "victim.hmem", "victim.nvram"}) {
         WriteFile(other / n, std::string("keep ") + n);
      }
   };
   auto replace = [](std::string text, const std::string &from, const std::string &to) {
      size_t at = text.find(from);
      // A text that is not found would leave the configuration as it was, and the case would test
      // nothing.
      EXPECT_NE(at, std::string::npos) << from;
      return at == std::string::npos ? text : text.replace(at, from.size(), to);
   };
   const struct {
      const char *name;
      std::function<void()> op;
   } cases[] = {
      {"a deleted snapshot's checkpoint", [&] {
          WriteHvsd(replace(ReadFile(Hvsd()), "\"vm-Snapshot1.hvsn\"",
                            "\"" + up + "/note.txt\""));
          EXPECT_EQ(Delete({1}).type, 0u);
       }},
      {"the state and NVRAM a revert replaces", [&] {
          WriteCfg(ReadFile(Cfg()) + "checkpoint.vmState = \"" + up +
                   "/victim.hvss\"\nnvram = \"" + up + "/victim.nvram\"\n");
          EXPECT_EQ(RevertTo(1).type, 0u);
       }},
      {"the state a take moves", [&] {
          WriteCfg(ReadFile(Cfg()) + "checkpoint.vmState = \"" + up +
                   "/victim.hvss\"\n");
          // Snapshot 1 exists already, so a successful take returns a higher uid.
          EXPECT_GT(Take(), 1);
       }},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      MakeVm();
      EXPECT_EQ(Take(), 1);
      plant();
      const auto before = victims();
      // Earlier cases log the same phrase, so the search has to start where this one begins.
      size_t mark = LogText().size();
      c.op();
      EXPECT_EQ(victims(), before);
      EXPECT_NE(LogText().find("because it's outside", mark), std::string::npos);
   }
}


TEST_F(SnapshotDeleteTest, ARecordedCombineTouchesOnlyWhatItMay)
{
   MakeChain();
   Reads before = StateReads();
   TempDir other;
   std::string outside = MakeDiskAt(other / "outside.hvdk");
   const std::string hvsd = ReadFile(Hvsd());
   const struct {
      std::string start, end, log;
   } cases[] = {
      {"/nowhere/x.hvdk", Full("web-000001.hvdk"), "Dropping the record"},
      {Full("web-000001.hvdk"), Full("web.hvdk"), "Dropping the record"},
      {Full("web.hvdk"), Full("gone.hvdk"), "Keeping " + Full("web-000002.hvdk")},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.start + " " + c.end);
      // Appended to the saved text each time, so the records do not pile up. Every disk still has
      // an owner here, so the record is the only thing for the consolidation to handle.
      WriteHvsd(hvsd + "snapshot.consolidate.start = \"" + c.start + "\"\n" +
                "snapshot.consolidate.end = \"" + c.end + "\"\n" +
                "snapshot.consolidate.numFiles = \"2\"\n" +
                "snapshot.consolidate.file0 = \"" + Full("web-000002.hvdk") + "\"\n" +
                "snapshot.consolidate.file1 = \"" + outside + "\"\n");
      size_t mark = LogText().size();
      Consolidate();
      EXPECT_NE(LogText().find(c.log, mark), std::string::npos);
      EXPECT_EQ(HvsdValue("snapshot.consolidate.start"), "(none)");
      EXPECT_TRUE(File_Exists(outside.c_str()));
      ExpectSameReads(before, StateReads());
      // The count shows that no state dropped out of the comparison.
      EXPECT_EQ(StateReads().size(), before.size());
   }
}

TEST_F(SnapshotDeleteTest, ADiskInUseByAnotherProcessIsNotCombined)
{
   MakeChain();
   Reads before = StateReads();
   ASSERT_EQ(Delete({1}).type, 0u);
   int ready[2];
   ASSERT_EQ(pipe(ready), 0);
   pid_t vm = fork();
   if (vm == 0) {
      DiskLib_Init();
      DiskHandle *h = NULL;
      // The lock is on the middle disk, which the consolidation would merge away.
      char c = DISKLIB_SUCCEEDED(DiskLib_Open(Full("web-000001.hvdk").c_str(),
                                              DISKLIB_FLAG_LOCK, NULL, &h)) ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      pause();
      _exit(0);
   }
   char c = 0;
   ASSERT_EQ(read(ready[0], &c, 1), 1);
   EXPECT_EQ(c, 'y');
   SnapshotError err = Consolidate();
   kill(vm, SIGKILL);
   waitpid(vm, NULL, 0);
   close(ready[0]);
   close(ready[1]);
   EXPECT_EQ(err.type, (uint32)SSTERR_DISKLOCKED) << Snapshot_ErrorText(err);
   // The refusal has to come before any data is moved, not halfway through the merge.
   EXPECT_EQ(combines, 0);
   ExpectSameReads(before, StateReads());
   // The lock ends with its process, so the same consolidation now goes through.
   EXPECT_EQ(Consolidate().type, 0u);
   ExpectSameReads(before, StateReads());
}

} // namespace
