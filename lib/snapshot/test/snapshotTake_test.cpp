/* Taking and reverting snapshots of a powered-off and a suspended VM:
 * the new record, its checkpoint and child disks, the name forms, the
 * revert through temporary files, encrypted checkpoints, and operations
 * killed at each of their stop points. */
#include <sys/stat.h>

#include "commonState.h"
#include "dumper.h"
#include "preference.h"
#include "snapshotCheckpoint.h"
#include "snapshotOpsTest.h"

namespace {

// Tests here take snapshots through Take() of the base fixture and look at the result in three
// places: the .hvsd record (HvsdValue), the configuration (CfgValue) and the files in tmp_. The
// helpers below add what a checkpoint file holds, a checked revert and a checkpoint with real
// content.
class SnapshotTakeTest : public SnapshotOpsTest {
protected:
   /* The raw items of a checkpoint's "Snapshot" group (plain). */
   struct Group {
      // Stays false when the file does not open, when the group is absent or when the
      // configuration item cannot be read, so one flag answers whether the checkpoint is usable.
      bool read = false;
      std::string cfg;
      bool hasNvram = false;
      std::string nvram;
   };
   // Opens the checkpoint without a key (the NULL argument), so an encrypted one comes back with
   // read false. The NVRAM item may be missing without making the group unread.
   Group ReadGroup(const std::string &path) {
      Group g;
      Dumper *d = Dumper_Alloc();
      if (Dumper_IsSuccess(Dumper_BeginRestoreComplete(d, path.c_str(), FALSE, NULL)) &&
          Dumper_BeginRestoreGroup(d, SNAPSHOT_CHECKPOINT_GROUP)) {
         uint8 *buf = NULL;
         uint64 len = 0;
         g.read = SnapshotDumpBlockItem(d, FALSE, SNAPSHOT_CHECKPOINT_CFG, &buf, &len, 0);
         if (g.read) {
            // The length is passed along because the item ends in NUL bytes, which an assignment
            // from a C string would drop.
            g.cfg.assign((const char *)buf, len);
         }
         free(buf);
         // Both calls share buf, and it is freed whether or not an item was read. Without the
         // reset, a second call that leaves buf alone would lead to freeing the first block twice.
         buf = NULL;
         g.hasNvram = SnapshotDumpBlockItem(d, FALSE, SNAPSHOT_CHECKPOINT_NVRAM, &buf,
                                            &len, 0);
         if (g.hasNvram) {
            g.nvram.assign((const char *)buf, len);
         }
         free(buf);
         Dumper_EndRestoreGroup(d, SNAPSHOT_CHECKPOINT_GROUP);
         Dumper_EndRestore(d, FALSE);
      }
      Dumper_Free(d);
      return g;
   }

   // Reverts, expects success and hands back the type of the state reverted to: the tests see 0
   // for a powered-off snapshot and 2 for a suspended one. The start value 99 is neither, so a
   // call that does not set the type is noticed.
   uint32 Revert(int32 uid) {
      uint32 type = 99;
      SnapshotError err = Snapshot_RevertToSnapshot(Cfg().c_str(), uid, &type);
      EXPECT_EQ(err.type, 0u) << Snapshot_ErrorText(err);
      return type;
   }

   /* The configuration and NVRAM as the VM process saves them into its
    * own checkpoint. */
   void SaveCheckpoint(const std::string &path) {
      // Loads the configuration without a lock, derives the data to save from it and dumps that to
      // path. A failing ASSERT returns from this helper and not from the calling test, which goes
      // on with the failure recorded.
      SnapshotConfigInfo *info = NULL;
      ASSERT_EQ(SnapshotConfigInfoGet(Cfg().c_str(), SNAPSHOT_LOCK_NONE, &info).type,
                0u);
      SnapshotConfigData *data = NULL;
      ASSERT_EQ(SnapshotConfigDataGet(info, &data).type, 0u);
      ASSERT_EQ(SnapshotDumpConfigData(NULL, path.c_str(), data, TRUE).type, 0u);
      SnapshotConfigDataFree(data);
      SnapshotConfigInfoFree(info);
   }

   bool Exists(const std::string &name) { return File_Exists((tmp_ / name).c_str()); }
};


// A take leaves the old disks to the snapshot and moves the VM to new children of them. So the
// record must name web.hvdk, and the configuration web-000001.hvdk.
TEST_F(SnapshotTakeTest, APoweredOffVMGetsACheckpointAndChildDisks)
{
   // Read before the take, which rewrites the file with the child disks' names. The checkpoint has
   // to hold this earlier text.
   const std::string cfgBefore = ReadFile(Cfg());
   Reads before = StateReads();

   EXPECT_EQ(Take("first"), 1);
   EXPECT_EQ(HvsdValue("snapshot.lastUID"), "1");
   EXPECT_EQ(HvsdValue("snapshot.current"), "1");
   EXPECT_EQ(HvsdValue("snapshot0.filename"), "vm-Snapshot1.hvsn");
   EXPECT_EQ(HvsdValue("snapshot0.type"), "(none)") << "0 is the default";
   EXPECT_EQ(HvsdValue("snapshot0.displayName"), "first");
   EXPECT_EQ(HvsdValue("snapshot0.disk0.fileName"), "web.hvdk");
   EXPECT_EQ(HvsdValue("snapshot0.disk1.fileName"), "data.hvdk");
   EXPECT_EQ(CfgValue("ide0:0.fileName"), "web-000001.hvdk");
   EXPECT_EQ(CfgValue("ide0:1.fileName"), "data-000001.hvdk");
   // The CD image is no disk to branch, so its entry keeps its name.
   EXPECT_EQ(CfgValue("ide1:0.fileName"), "tools.iso");
   EXPECT_EQ(Hint("web-000001.hvdk"), "web.hvdk");

   Group g = ReadGroup(tmp_ / "vm-Snapshot1.hvsn");
   ASSERT_TRUE(g.read);
   // The saved item is the file's text followed by 8192 zero bytes, and the comparison covers the
   // padding too.
   EXPECT_EQ(g.cfg, cfgBefore + std::string(8192, '\0'));
   ASSERT_TRUE(g.hasNvram);
   EXPECT_EQ(g.nvram, "nvram of the VM");

   Reads after = StateReads();
   // The keys are "uid/device", with 0 for the current state. Snapshot 1 must read what the
   // current state read before the take, and the current state must still read the same through
   // its new child.
   EXPECT_TRUE(after["1/ide0:0"] == before["0/ide0:0"]);
   EXPECT_TRUE(after["0/ide0:1"] == before["0/ide0:1"]);

   /* A second snapshot goes below the first. */
   EXPECT_EQ(Take(), 2);
   // The number in the key is the position in the file, the value is a uid: snapshot1 is the
   // second record, has uid 2 and names uid 1 as its parent.
   EXPECT_EQ(HvsdValue("snapshot1.parent"), "1");
   EXPECT_EQ(CfgValue("ide0:0.fileName"), "web-000002.hvdk");
   EXPECT_EQ(HvsdValue("snapshot1.disk0.fileName"), "web-000001.hvdk");
}


// The checkpoint is called vm-Snapshot<uid>.hvsn, and a counter is added while that name is taken.
// With the plain name and -1 in use, uid 1 gets vm-Snapshot1-2.hvsn.
TEST_F(SnapshotTakeTest, CheckpointsGoToTheWorkingDirectoryUnderAFreeName)
{
   ASSERT_EQ(mkdir((tmp_ / "wd").c_str(), 0755), 0);
   WriteCfg(std::string(kCfg) + "workingDir = \"wd\"\n");
   WriteFile(tmp_ / "wd/vm-Snapshot1.hvsn", "left over");
   WriteFile(tmp_ / "wd/vm-Snapshot1-1.hvsn", "left over");
   EXPECT_EQ(Take(), 1);
   // The record holds the bare name, although the file lies in wd. A reader has to combine it with
   // the working directory.
   EXPECT_EQ(HvsdValue("snapshot0.filename"), "vm-Snapshot1-2.hvsn");
   EXPECT_TRUE(ReadGroup(tmp_ / "wd/vm-Snapshot1-2.hvsn").read);
   // A file that is in the way is passed over, not overwritten.
   EXPECT_EQ(ReadFile(tmp_ / "wd/vm-Snapshot1.hvsn"), "left over");

   /* Every name up to the second number 10000 taken: EXISTS, and nothing
    * changed. */
   MakeVm();
   WriteFile(tmp_ / "vm-Snapshot1.hvsn", "");
   // Together with the plain name this takes 10001 names, from no counter up to and including
   // 10000, so no candidate remains.
   for (int n = 1; n <= 10000; n++) {
      WriteFile(tmp_ / ("vm-Snapshot1-" + std::to_string(n) + ".hvsn"), "");
   }
   const std::string cfg = ReadFile(Cfg());
   int32 uid = -1;
   EXPECT_EQ(Snapshot_Create(Cfg().c_str(), NULL, NULL, &uid).type,
             (uint32)SSTERR_EXISTS);
   // A refused take must leave all three places as they were: the configuration text, the disks
   // and the snapshot record.
   EXPECT_EQ(ReadFile(Cfg()), cfg);
   EXPECT_FALSE(Exists("web-000001.hvdk"));
   EXPECT_EQ(HvsdValue("snapshot.numSnapshots"), "(none)");
   EXPECT_EQ(Snapshot_Create(NULL, NULL, NULL, &uid).type, (uint32)SSTERR_INVAL);
}


// The suspended files hold plain marker text, not a real checkpoint. Finding that text under the
// snapshot's name, and the old names gone, shows that the state was taken over and not written
// anew.
TEST_F(SnapshotTakeTest, ASuspendedStateBecomesTheSnapshotsCheckpoint)
{
   MakeVm(true);
   EXPECT_EQ(Take(), 1);
   EXPECT_EQ(HvsdValue("snapshot0.type"), "2");
   // The configuration now points to the same file as the snapshot's record. The read-only mark
   // tells that this state belongs to a snapshot, so that resuming or reverting must not use it
   // up.
   EXPECT_EQ(CfgValue("checkpoint.vmState"), "vm-Snapshot1.hvsn");
   EXPECT_EQ(CfgValue("checkpoint.vmState.readOnly"), "TRUE");
   EXPECT_EQ(ReadFile(tmp_ / "vm-Snapshot1.hvsn"), "suspended state");
   EXPECT_EQ(ReadFile(tmp_ / "vm-Snapshot1.hmem"), "suspended memory");
   EXPECT_FALSE(Exists("vm.hvss"));
   EXPECT_FALSE(Exists("vm.hmem"));

   // The VM still stands exactly at snapshot 1, so a second take is refused with NOCHANGE. It must
   // be refused before anything is written: same configuration, no second child disk.
   const std::string cfg = ReadFile(Cfg());
   int32 uid = -1;
   EXPECT_EQ(Snapshot_Create(Cfg().c_str(), NULL, NULL, &uid).type,
             (uint32)SSTERR_NOCHANGE);
   EXPECT_EQ(ReadFile(Cfg()), cfg);
   EXPECT_FALSE(Exists("web-000002.hvdk"));
}


// The hook makes creating a child disk fail with a full disk, which the take reports as
// SSTERR_DISKLIB. What the take had done to the state files by then has to be undone.
TEST_F(SnapshotTakeTest, AFailedTakeKeepsTheStateUnderItsOldName)
{
   MakeVm(true);
   SnapshotSetCreateChildHook([](DiskHandle *, DiskLibCreateParam *) {
      return DiskLib_MakeError(DISKLIBERR_NOSPACE, 0);
   });
   int32 uid = -1;
   EXPECT_EQ(Snapshot_Create(Cfg().c_str(), NULL, NULL, &uid).type,
             (uint32)SSTERR_DISKLIB);
   // The hook stays set until it is cleared, and would make later takes and reverts fail as well.
   SnapshotSetCreateChildHook(NULL);
   EXPECT_EQ(ReadFile(tmp_ / "vm.hvss"), "suspended state");
   EXPECT_EQ(ReadFile(tmp_ / "vm.hmem"), "suspended memory");
   EXPECT_FALSE(Exists("vm-Snapshot1.hvsn"));
   EXPECT_FALSE(Exists("vm-Snapshot1.hmem"));
   // The configuration still names vm.hvss, which is why the files must be back under that very
   // name: otherwise the VM could not resume.
   EXPECT_EQ(CfgValue("checkpoint.vmState"), "vm.hvss");

   /* Powered off: the new checkpoint goes. */
   MakeVm();
   SnapshotSetCreateChildHook([](DiskHandle *, DiskLibCreateParam *) {
      return DiskLib_MakeError(DISKLIBERR_NOSPACE, 0);
   });
   EXPECT_EQ(Snapshot_Create(Cfg().c_str(), NULL, NULL, &uid).type,
             (uint32)SSTERR_DISKLIB);
   SnapshotSetCreateChildHook(NULL);
   EXPECT_FALSE(Exists("vm-Snapshot1.hvsn"));
   EXPECT_EQ(CfgValue("ide0:0.fileName"), "web.hvdk");
}


TEST_F(SnapshotTakeTest, RevertToAPoweredOffSnapshot)
{
   // Taken before the snapshot exists, so these reads are the reference for what the revert must
   // bring back.
   Reads atSnapshot = StateReads();
   EXPECT_EQ(Take(), 1);
   /* The VM goes on: other data, another NVRAM, a changed setting. */
   WritePattern("web-000001.hvdk", 10, 20, 77);
   WriteFile(tmp_ / "nvram", "nvram later");
   // This setting is not in the checkpoint. That it is gone after the revert shows that the
   // configuration came from there and was not edited in place.
   WriteCfg(ReadFile(Cfg()) + "memsize = \"512\"\n");

   EXPECT_EQ(Revert(1), 0u);
   EXPECT_EQ(CfgValue("memsize"), "(none)");
   EXPECT_EQ(CfgValue("checkpoint.vmState"), "(none)");
   // The saved configuration named web.hvdk, but that disk belongs to the snapshot now, so the
   // revert creates a fresh child. It gets number 2 because web-000001.hvdk still exists at that
   // time and is deleted later.
   EXPECT_EQ(CfgValue("ide0:0.fileName"), "web-000002.hvdk");
   EXPECT_EQ(CfgValue("ide0:1.fileName"), "data-000002.hvdk");
   // The new child hangs below the snapshot's disk, not below the abandoned web-000001.hvdk, so
   // the data written after the snapshot is out of its chain.
   EXPECT_EQ(Hint("web-000002.hvdk"), "web.hvdk");
   EXPECT_EQ(ReadFile(tmp_ / "nvram"), "nvram of the VM");
   EXPECT_EQ(HvsdValue("snapshot.current"), "1");
   /* The old current state's disks went; no temporary file is left. */
   EXPECT_FALSE(Exists("web-000001.hvdk"));
   EXPECT_FALSE(Exists("data-000001.hvdk"));
   EXPECT_FALSE(Exists("vm.tmpRevert"));
   EXPECT_FALSE(Exists("vm.tmpRevert.nvram"));
   EXPECT_FALSE(Exists("vm.tmpRevert.hvsd"));
   Reads now = StateReads();
   EXPECT_TRUE(now["0/ide0:0"] == atSnapshot["0/ide0:0"]);
   EXPECT_TRUE(now["0/ide0:1"] == atSnapshot["0/ide0:1"]);
}


TEST_F(SnapshotTakeTest, RevertToASuspendedSnapshotWithoutNVRAM)
{
   /* The VM process suspends into a checkpoint that holds the
    * configuration too. */
   MakeVm(true, false);
   // Replaces the marker text in vm.hvss by a checkpoint with a real configuration item, since the
   // revert has to extract the configuration from it.
   SaveCheckpoint(tmp_ / "vm.hvss");
   EXPECT_EQ(Take(), 1);
   Group g = ReadGroup(tmp_ / "vm-Snapshot1.hvsn");
   EXPECT_TRUE(g.read);
   EXPECT_FALSE(g.hasNvram);

   /* It ran from the snapshot, made an NVRAM file and was suspended
    * again. */
   WriteFile(tmp_ / "nvram", "nvram made later");
   std::string cfg = ReadFile(Cfg());
   // Both replaced texts are 17 characters long: vm-Snapshot1.hvsn, and readOnly = "TRUE" with its
   // quotes. If one were not found, replace() would throw on the position npos.
   cfg.replace(cfg.find("vm-Snapshot1.hvsn"), 17, "vm.hvss");
   cfg.replace(cfg.find("readOnly = \"TRUE\""), 17, "readOnly = \"FALSE\"");
   WriteCfg(cfg);
   WriteFile(tmp_ / "vm.hvss", "later state");
   WriteFile(tmp_ / "vm.hmem", "later memory");

   EXPECT_EQ(Revert(1), 2u);
   EXPECT_EQ(CfgValue("checkpoint.vmState"), "vm-Snapshot1.hvsn");
   EXPECT_EQ(CfgValue("checkpoint.vmState.readOnly"), "TRUE");
   // The snapshot has no NVRAM, so the file made later must go. Keeping it would mix a later NVRAM
   // into the older state.
   EXPECT_FALSE(Exists("nvram"));
   // The later state was the VM's own (readOnly FALSE) and is deleted, while the snapshot's files
   // below must survive because the configuration refers to them again.
   EXPECT_FALSE(Exists("vm.hvss"));
   EXPECT_FALSE(Exists("vm.hmem"));
   EXPECT_TRUE(Exists("vm-Snapshot1.hvsn"));
   EXPECT_TRUE(Exists("vm-Snapshot1.hmem"));
}


TEST_F(SnapshotTakeTest, RevertRefusalsAndARevertAfterAFailedExtraction)
{
   EXPECT_EQ(Take(), 1);
   const std::string cfg = ReadFile(Cfg());
   uint32 type = 99;
   // Uid 0 stands for no snapshot and is an invalid argument, as is a missing type pointer. Uid 9
   // is well formed but has no record, hence NOTFOUND.
   EXPECT_EQ(Snapshot_RevertToSnapshot(Cfg().c_str(), 0, &type).type,
             (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_RevertToSnapshot(Cfg().c_str(), 1, NULL).type,
             (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_RevertToSnapshot(Cfg().c_str(), 9, &type).type,
             (uint32)SSTERR_NOTFOUND);
   EXPECT_FALSE(Exists("vm.tmpRevert"));
   EXPECT_FALSE(Exists("vm.tmpRevert.nvram"));

   SnapshotSetCreateChildHook([](DiskHandle *, DiskLibCreateParam *) {
      return DiskLib_MakeError(DISKLIBERR_NOSPACE, 0);
   });
   EXPECT_EQ(Snapshot_RevertToSnapshot(Cfg().c_str(), 1, &type).type,
             (uint32)SSTERR_DISKLIB);
   SnapshotSetCreateChildHook(NULL);
   // The failure comes while the child disks are made. The configuration must not have been
   // replaced and the extracted temporary files must be removed, so that the next revert starts
   // afresh and succeeds.
   EXPECT_EQ(ReadFile(Cfg()), cfg);
   EXPECT_FALSE(Exists("vm.tmpRevert"));
   EXPECT_FALSE(Exists("vm.tmpRevert.nvram"));
   EXPECT_EQ(Revert(1), 0u);
   EXPECT_EQ(CfgValue("ide0:0.fileName"), "web-000002.hvdk");
}

/* The current state reads what it read before; a snapshot recorded by
 * the killed take reads the same. */
void
ExpectTakeReads(const SnapshotOpsTest::Reads &before,
                const SnapshotOpsTest::Reads &now)
{
   // An empty map would let the loops below prove nothing, and at() would throw on the missing
   // key.
   ASSERT_FALSE(now.empty());
   for (const char *dev : {"ide0:0", "ide0:1"}) {
      std::string cur = std::string("0/") + dev;
      EXPECT_TRUE(now.at(cur) == before.at(cur)) << cur;
      for (const auto &r : now) {
         // Picks the entries of this device in every state, for example "0/ide0:0" and "1/ide0:0".
         // All are compared with what the current state read before the take.
         if (r.first.find(dev) != std::string::npos) {
            EXPECT_TRUE(r.second == before.at(cur)) << r.first;
         }
      }
   }
}


TEST_F(SnapshotTakeTest, ATakeKilledAtEachStopPoint)
{
   // The stop points are listed per kind of VM. The record counts as written from configWritten
   // on; at cfgWritten the configuration is new but the record is not.
   const struct {
      bool suspended;
      const char *point;
      bool taken;      /* the killed take got its record written */
   } cases[] = {
      {false, "snapshot.take.checkpointSaved", false},
      {false, "snapshot.take.disksBranched", false},
      {false, "snapshot.config.cfgWritten", false},
      {false, "snapshot.take.configWritten", true},
      {true, "snapshot.take.stateLinked", false},
      {true, "snapshot.take.disksBranched", false},
      {true, "snapshot.config.cfgWritten", false},
      {true, "snapshot.take.configWritten", true},
      {true, "snapshot.take.oldStateRemoved", true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.point) + (c.suspended ? " suspended" : ""));
      MakeVm(c.suspended);
      Reads before = StateReads();
      // Each case starts from a fresh VM and runs the take up to the named point. What is then on
      // disk must be readable with no repair step called in between.
      KillAt(c.point, [&] { Snapshot_Create(Cfg().c_str(), NULL, NULL, NULL); });
      ExpectTakeReads(before, StateReads());

      /* Taken again: a suspended VM that got its snapshot resumes from it,
       * which refuses a second one. */
      int32 uid = -1;
      SnapshotError err = Snapshot_Create(Cfg().c_str(), NULL, NULL, &uid);
      // For example, a suspended VM killed at configWritten expects NOCHANGE, while a powered-off
      // one killed at the same point simply gets a second snapshot and expects 0.
      EXPECT_EQ(err.type, c.suspended && c.taken ? (uint32)SSTERR_NOCHANGE : 0u)
         << Snapshot_ErrorText(err);
      ExpectTakeReads(before, StateReads());
      if (c.suspended) {
         SnapshotConfigInfo *info = Record();
         ASSERT_NE(info, nullptr);
         // Holds on both ways here, whether the killed take had finished its record or the
         // repeated one did the work: the state now belongs to a snapshot, and its content is
         // unharmed.
         EXPECT_TRUE(info->vmStateReadOnly);
         ASSERT_NE(info->vmState, nullptr);
         EXPECT_EQ(ReadFile(info->vmState), "suspended state");
         SnapshotConfigInfoFree(info);
      }
   }
}


TEST_F(SnapshotTakeTest, ARevertKilledAtEachStopPoint)
{
   const char *points[] = {
      "snapshot.revert.disksBranched", "snapshot.config.cfgWritten",
      "snapshot.revert.nvramPlaced", "snapshot.revert.configPlaced",
      "snapshot.revert.currentWritten", "snapshot.disk.deleted",
      "snapshot.revert.stateDeleted",
   };
   for (const char *point : points) {
      SCOPED_TRACE(point);
      MakeVm();
      Reads atSnapshot = StateReads();
      EXPECT_EQ(Take(), 1);
      /* The current state writes other data and is suspended. */
      WritePattern("web-000001.hvdk", 10, 20, 77);
      // Gives the current state a suspended file of its own, so that the revert has a state to
      // delete and the last stop point is reached.
      WriteCfg(ReadFile(Cfg()) + "checkpoint.vmState = \"vm.hvss\"\n");
      WriteFile(tmp_ / "vm.hvss", "suspended state");
      Reads before = StateReads();

      uint32 type = 0;
      KillAt(point, [&] { Snapshot_RevertToSnapshot(Cfg().c_str(), 1, &type); });
      Reads now = StateReads();
      ASSERT_FALSE(now.empty());
      // Snapshot 1 is what the user wants to get back, so it must read the same whatever the point
      // of the kill.
      EXPECT_TRUE(now["1/ide0:0"] == before["1/ide0:0"]);
      // The current state may be the old one or the reverted one, depending on how far the revert
      // got, but nothing in between.
      EXPECT_TRUE(now["0/ide0:0"] == before["0/ide0:0"] ||
                  now["0/ide0:0"] == atSnapshot["0/ide0:0"]);

      // Repeating the revert has to finish the job from any of these points, including removal of
      // what the killed one left behind.
      EXPECT_EQ(Revert(1), 0u);
      now = StateReads();
      EXPECT_TRUE(now["0/ide0:0"] == atSnapshot["0/ide0:0"]);
      EXPECT_TRUE(now["0/ide0:1"] == atSnapshot["0/ide0:1"]);
      EXPECT_TRUE(now["1/ide0:0"] == before["1/ide0:0"]);
      EXPECT_EQ(CfgValue("checkpoint.vmState"), "(none)");
      EXPECT_FALSE(Exists("vm.tmpRevert"));
   }
}

TEST_F(SnapshotTakeTest, EncryptedCheckpointsAreReadBackByRevert)
{
   const uint8 other[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
   // The key material has to be 16 bytes: a length of 15 and a NULL pointer are both refused.
   EXPECT_FALSE(Snapshot_SetCheckpointKeyMaterial(other, 15));
   EXPECT_FALSE(Snapshot_SetCheckpointKeyMaterial(NULL, 16));
   // Runs in a child process, so that the encryption preference and the key set here do not carry
   // over to other tests. HOME is redirected before the preferences are loaded. Failed checks come
   // back through r.status and r.err.
   ChildResult r = RunInChild([&] {
      setenv("HOME", tmp_.path().c_str(), 1);
      CommonState_Create();
      Preference_DisableAutoSave();
      Preference_Init();
      Preference_SetBool(TRUE, "snapshots.encrypt");
      DiskLib_Init();
      int32 uid = 0;
      CHILD_CHECK(Snapshot_Create(Cfg().c_str(), NULL, NULL, &uid).type == 0);
      /* Without the key the file does not open. */
      CHILD_CHECK(!ReadGroup(tmp_ / "vm-Snapshot1.hvsn").read);
      // Looks at the raw bytes as well: a readable item name would mean that the content was
      // stored in plain form.
      CHILD_CHECK(ReadFile(tmp_ / "vm-Snapshot1.hvsn").find("cfgFile") ==
                  std::string::npos);
      WriteFile(tmp_ / "nvram", "nvram later");
      uint32 type = 9;
      CHILD_CHECK(Snapshot_RevertToSnapshot(Cfg().c_str(), 1, &type).type == 0);
      CHILD_CHECK(type == 0);
      // The NVRAM was changed after the take, so its old text can only come out of the encrypted
      // checkpoint.
      CHILD_CHECK(ReadFile(tmp_ / "nvram") == "nvram of the VM");
      /* Another key reads nothing. */
      CHILD_CHECK(Snapshot_SetCheckpointKeyMaterial(other, sizeof other));
      CHILD_CHECK(Snapshot_RevertToSnapshot(Cfg().c_str(), 1, &type).type ==
                  SSTERR_DUMPER);
      Snapshot_ClearCheckpointKey();
   }, tmp_.path());
   EXPECT_EQ(r.status, 0) << r.err;
   /* No key bytes reach the log. */
   EXPECT_EQ(LogText().find("39f3f2dc"), std::string::npos);
}


TEST_F(SnapshotTakeTest, EntryPointsOfTheVMProcess)
{
   char *path = NULL;
   SnapshotOnlineHandle *h = NULL;
   Dumper *d = Dumper_Alloc();
   EXPECT_EQ(Snapshot_CreateOnlineBegin(Cfg().c_str(), NULL, NULL, 3, &path, &h).type,
             (uint32)SSTERR_INVAL) << "only with the process configuration";
   EXPECT_EQ(Snapshot_SaveConfigData(Cfg().c_str(), d).type, (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_CreateOnlineEnd(NULL, TRUE, NULL).type, (uint32)SSTERR_INVAL);
   Dumper_Free(d);

   WriteFile(tmp_ / "vm.hvss", "state");
   // A bare name goes in and the full path comes out, so the stored name is resolved against the
   // VM directory.
   EXPECT_EQ(Snapshot_SetVMState(Cfg().c_str(), "vm.hvss", TRUE).type, 0u);
   // Starts as the opposite of the value set above, so TRUE has to come from the call. The
   // returned path belongs to the caller, who frees it.
   Bool readOnly = FALSE;
   EXPECT_EQ(Snapshot_GetVMState(Cfg().c_str(), &path, &readOnly).type, 0u);
   EXPECT_EQ(std::string(path), Full("vm.hvss"));
   EXPECT_TRUE(readOnly);
   free(path);
   EXPECT_EQ(Snapshot_GetVMState(Cfg().c_str(), NULL, &readOnly).type,
             (uint32)SSTERR_INVAL);
   // Branches the disks without taking a snapshot: no record was made before, and the
   // configuration still moves to the first child.
   EXPECT_EQ(Snapshot_BranchDisks(Cfg().c_str()).type, 0u);
   EXPECT_EQ(CfgValue("ide0:0.fileName"), "web-000001.hvdk");
}

} // namespace
