/* vmhsSnapshotRun_test.cpp --
 *    Snapshot commands of a managed VM whose guest runs in the VM process
 *    stand-in: taking, stunning, consolidating and forking are handed to
 *    it, and a revert powers it off first.
 */
#include <gtest/gtest.h>

#include "undopoint.h"
#include "vmhsPowerTestUtil.h"
#include "vmhsSnapshotTestUtil.h"

namespace {

class VmhsSnapshotRunTest : public VmhsPowerTest {
protected:
   void SetUp() override {
      VmhsPowerTest::SetUp();
      ASSERT_TRUE(DiskLib_Init());
      VmhsMakeSparseDisk(vmDir_ + "/a.hvdk");
   }
   void TearDown() override {
      VmhsPowerTest::TearDown();
      // Repeats until the library reports itself uninitialized, so initializations left over from
      // a test do not carry into the next SetUp.
      while (DiskLib_IsInitialized()) {
         DiskLib_Exit();
      }
   }
   /* How often the stand-in logged line. */
   size_t Logged(const std::string &line) {
      std::string log = StandinLog();
      size_t n = 0;
      // Matches substrings, so a prefix counts every line that continues it: "standin: snapshot"
      // covers take, stun and consolidate alike. A zero count on a short prefix is therefore the
      // stronger check.
      for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
         n++;
      }
      return n;
   }
};

TEST_F(VmhsSnapshotRunTest, WorkOfARunningGuestGoesToTheVmProcess)
{
   StartVm(0, VMHS_FLAG_SINGLE_USER, kSnapVm);
   PowerOn();

   std::string c = Cmd("createSnapshot", { { "displayName", "live" } });
   EXPECT_EQ("done", Final(c));
   std::string uid = Peek(c + "op/createSnapshot/out/snapshotUID");
   // An empty uid becomes "0" because std::stoi throws on an empty string; this way a missing uid
   // shows up as a failed expectation.
   EXPECT_GE(std::stoi(uid.empty() ? "0" : uid), 1000) << "the stand-in's uid";
   EXPECT_EQ(1u, Logged("standin: snapshot take"));

   /* Stunned once; asking again does not reach the VM process. */
   EXPECT_EQ("done", Final(Cmd("beginCreateSnapshot", {})));
   EXPECT_EQ("1", Peek(vm_ + "vmx/snapshot/stunned"));
   EXPECT_EQ("done", Final(Cmd("beginCreateSnapshot", {})));
   EXPECT_EQ(1u, Logged("standin: snapshot stun"));
   EXPECT_EQ("done", Final(Cmd("cancelCreateSnapshot", {})));
   EXPECT_EQ("0", Peek(vm_ + "vmx/snapshot/stunned"));

   // A fork needs at least one clones/# entry; with none it is refused, and the same command with
   // one entry succeeds next.
   EXPECT_EQ("error -6 Invalid argument", Final(Cmd("snapshotFork", {})));
   c = Cmd("snapshotFork", { { "clones/#1/cfgFile", vmDir_ + "/f.hvx" },
                             { "clones/#1/displayName", "f" } });
   EXPECT_EQ("done", Final(c));
   EXPECT_NE("", Peek(c + "op/snapshotFork/out/snapshotUID"));

   /* The progress reaches the command, and its cancel the VM process. */
   c = NewCmdElement(vm_ + "cmd/");
   // The command and its cancel are committed together, so the cancel is already present when the
   // command is first seen. Set afterwards, it could arrive once the consolidation had finished.
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
   Set(c + "op", "snapshotConsolidate");
   Set(c + "cancel", "1");
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
   EXPECT_EQ("error -48 Operation cancelled", Final(c));
   EXPECT_EQ("1", Peek(c + "allowCancel"));
   EXPECT_EQ(1u, Logged("standin: snapshot consolidate cancelled"));
   // A cancelled consolidation leaves nothing behind that blocks the next one, which runs to its
   // end.
   EXPECT_EQ("done", Final(Cmd("snapshotConsolidate", {})));
   EXPECT_EQ(1u, Logged("standin: snapshot consolidate done"));

   ASSERT_EQ("done", Power("powerOff", "hard"));
   ASSERT_TRUE(UntilUnmounted());
}

TEST_F(VmhsSnapshotRunTest, RevertOfARunningGuestPowersItOffFirst)
{
   WriteFile(cfg_, kSnapVm);
   int32 uid = -1;
   // Taken through the library before host services start, so the snapshot is of a guest that is
   // off.
   SnapshotError err = Snapshot_Create(cfg_.c_str(), "off", NULL, &uid);
   ASSERT_EQ(0u, err.type) << Snapshot_ErrorText(err);
   /* Managed as the snapshot left the file. */
   ASSERT_EQ(0, Start(VMHS_FLAG_SINGLE_USER));
   VMHS_SetIdleCallback(hs_, TurnLoop);
   ASSERT_EQ(0, Manage(cfg_, &vm_));
   PowerOn();

   std::string c = Cmd("revertToSnapshot", { { "snapshotUID", std::to_string(uid) } });
   EXPECT_EQ("done", Final(c));
   EXPECT_EQ("poweredOff", Peek(c + "op/revertToSnapshot/out/snapshotType"));
   EXPECT_TRUE(UntilUnmounted());
   EXPECT_EQ("poweredOff", Exec()) << "a snapshot taken off stays off";
   std::string current = Peek(vm_ + "snapshot/current");
   // Has to stop the test on an empty reference, since current.back() below is undefined on an
   // empty string.
   ASSERT_NE("", current);
   // The stored reference may or may not end in a slash, so one is added only when it is missing.
   EXPECT_EQ(std::to_string(uid), Peek(current + (current.back() == '/' ? "" : "/") +
                                       "snapshotUID"));
}

TEST_F(VmhsSnapshotRunTest, ASecondCommandWhileOneWaitsOnTheVmProcessIsRefused)
{
   /* The consolidation stays in progress long enough for the second. */
   setenv("HALVEX_STANDIN_JOB_DELAY_MS", "3000", 1);
   StartVm(0, VMHS_FLAG_SINGLE_USER, kSnapVm);
   PowerOn();
   unsetenv("HALVEX_STANDIN_JOB_DELAY_MS");

   std::string first = Cmd("snapshotConsolidate", {});
   // The second command is sent only once the first is known to be in progress; otherwise there
   // might be nothing yet to conflict with.
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return Peek(first + "status") == "inProgress"; }));
   std::string second = Cmd("createSnapshot", { { "displayName", "x" } });
   EXPECT_EQ("error -44 An operation is already in progress.", Final(second));
   // The first is still running when the second already has its answer, so the second was refused
   // outright and not queued behind it.
   EXPECT_EQ("inProgress", Peek(first + "status")) << "the first is untouched";
   EXPECT_EQ("done", Final(first));
   EXPECT_EQ(0u, Logged("standin: snapshot take"));

   ASSERT_EQ("done", Power("powerOff", "hard"));
   ASSERT_TRUE(UntilUnmounted());
}

TEST_F(VmhsSnapshotRunTest, ATakeWhoseVmProcessGoesAwayFails)
{
   setenv("HALVEX_STANDIN_SNAPSHOT", "exit-on-take", 1);
   StartVm(0, VMHS_FLAG_SINGLE_USER, kSnapVm);
   PowerOn();
   unsetenv("HALVEX_STANDIN_SNAPSHOT");

   std::string c = Cmd("createSnapshot", { { "displayName", "lost" } });
   EXPECT_EQ("error -44 Error taking snapshot: The virtual machine powered off before the "
             "snapshot could be taken.", Final(c));
   // Waits for the unmount so that the following createSnapshot meets a VM that is off.
   EXPECT_TRUE(UntilUnmounted());
   EXPECT_EQ(1u, Logged("standin: snapshot take: ending instead"));
   EXPECT_EQ("done", Final(Cmd("createSnapshot", { { "displayName", "after" } })))
      << "the next command is not refused as in progress";
}

TEST_F(VmhsSnapshotRunTest, RevertToASnapshotTakenPoweredOnPowersTheGuestOn)
{
   WriteFile(cfg_, kSnapVm);
   int32 uid = -1;
   SnapshotError err = Snapshot_Create(cfg_.c_str(), "on", NULL, &uid);
   ASSERT_EQ(0u, err.type) << Snapshot_ErrorText(err);
   // Must come before Manage, so that host services read the changed record. The helper drops all
   // type lines and appends one for this uid, which suits a records file with a single snapshot.
   ASSERT_TRUE(VmhsMarkTakenPoweredOn(vmDir_ + "/box.hvsd", uid));
   ASSERT_EQ(0, Start(VMHS_FLAG_SINGLE_USER));
   VMHS_SetIdleCallback(hs_, TurnLoop);
   ASSERT_EQ(0, Manage(cfg_, &vm_));

   std::string c = Cmd("revertToSnapshot", { { "snapshotUID", std::to_string(uid) } });
   EXPECT_EQ("done", Final(c));
   EXPECT_EQ("poweredOn", Peek(c + "op/revertToSnapshot/out/snapshotType"));
   EXPECT_EQ("poweredOn", Exec());
   EXPECT_EQ(VMHSVM_MOUNTED, Record()->mountState);

   /* Asked not to, the revert leaves it off. */
   c = Cmd("revertToSnapshot", { { "snapshotUID", std::to_string(uid) },
                                 { "suppressPowerOn", "1" } });
   // The guest was running from the previous revert, so this one has to power it off as well as
   // leave it off.
   EXPECT_EQ("done", Final(c));
   EXPECT_TRUE(UntilUnmounted());
   EXPECT_NE("poweredOn", Exec());
}

TEST_F(VmhsSnapshotRunTest, WhileThePowerOnIsUnderWayCommandsAskToWait)
{
   /* A client's own execution-state request (no power command, so no
    * busy marker): the VM process is mounted and answers it late. */
   setenv("HALVEX_STANDIN_POWER_DELAY_MS", "3000", 1);
   StartVm(0, VMHS_FLAG_SINGLE_USER, kSnapVm);
   char rel[VMDB_PATH_BUF_SIZE], req[VMDB_PATH_BUF_SIZE];
   // One transaction covers the new request element, its val and the reference in new, so that new
   // is not seen pointing at a request without a value.
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, (vm_ + "vmx/execState/").c_str()));
   // The path is relative to the current path set above; a return of 1, not 0, means the index was
   // created.
   ASSERT_EQ(1, Vmdb_NewArrayIndex(ctx_, "req/#", rel));
   // The absolute form is needed because the current path goes back to the root before req is
   // used.
   ASSERT_EQ(0, Vmdb_GetAbsPath(ctx_, rel, req));
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, "/"));
   Set(std::string(req) + "val", "poweredOn");
   Set(vm_ + "vmx/execState/new", req);
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return Record()->mountState == VMHSVM_MOUNTED; }));
   unsetenv("HALVEX_STANDIN_POWER_DELAY_MS");
   // Confirms that the window under test is open: mounted, but not yet powered on. The three
   // commands below must all be answered within the 3000 ms delay.
   ASSERT_NE("poweredOn", Exec());
   const struct {
      const char *op;
      Values in;
      const char *text;
   } cases[] = {
      { "createSnapshot", { { "displayName", "early" } },
        "Please wait until the virtual machine is fully powered on to take a snapshot." },
      { "revertToSnapshot", { { "snapshotUID", "1" } },
        "Please wait until the virtual machine is fully powered on to revert to a snapshot." },
      { "snapshotConsolidate", {}, "Please wait until the virtual machine is fully powered on or "
                                   "powered off to consolidate." },
   };
   for (const auto &k : cases) {
      EXPECT_EQ(std::string("error -44 ") + k.text, Final(Cmd(k.op, k.in))) << k.op;
   }
   EXPECT_EQ(0u, Logged("standin: snapshot"));
   // The refused commands did not disturb the pending request, which still completes.
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return Exec() == "poweredOn"; }));
   ASSERT_EQ("done", Power("powerOff", "hard"));
   ASSERT_TRUE(UntilUnmounted());
}

TEST_F(VmhsSnapshotRunTest, LegacyRevertToAPointTakenRunningPowersOnAfterTheReload)
{
   WriteFile(cfg_, kLegacyVm);
   Undopoint_SetLoadConfig(TRUE);
   UndopointInfo *info = Undopoint_Init(cfg_.c_str(), NULL);
   ASSERT_NE(nullptr, info);
   ASSERT_TRUE(Undopoint_CreateOnline(info, NULL, NULL));
   Undopoint_Free(info);
   ASSERT_EQ(0, Start(VMHS_FLAG_SINGLE_USER));
   VMHS_SetIdleCallback(hs_, TurnLoop);
   ASSERT_EQ(0, Manage(cfg_, &vm_));
   // A filled index shows that the undo point on disk was published when the VM became managed.
   ASSERT_NE("", Peek(vm_ + "vmx/chkptState/val/item/#00000001/ix"));

   // No uid is passed, as this configuration version holds one snapshot at most.
   std::string c = Cmd("revertToSnapshot", {});
   EXPECT_EQ("done", Final(c));
   EXPECT_EQ("poweredOn", Exec());
   EXPECT_EQ(VMHSVM_MOUNTED, Record()->mountState);
   // No checkpoint request is left pending for the VM process that was just started.
   EXPECT_EQ("", Peek(vm_ + "vmx/chkptState/new"));
   ASSERT_EQ("done", Power("powerOff", "hard"));
   ASSERT_TRUE(UntilUnmounted());
}

TEST_F(VmhsSnapshotRunTest, ALegacyGuestThatRunsHasItsVmProcessServeTheCheckpointState)
{
   StartVm(0, VMHS_FLAG_SINGLE_USER, kLegacyVm);
   PowerOn();
   const std::string item = vm_ + "vmx/chkptState/val/item/#00000001/ix";

   EXPECT_EQ("done", Final(Cmd("createSnapshot", {})));
   EXPECT_EQ("1", Peek(item));
   EXPECT_EQ("done", Final(Cmd("createSnapshot", {})));
   // The second take lands on the same index, while the log below counts two creates: the point
   // was replaced, not added to.
   EXPECT_EQ("1", Peek(item)) << "replaced";
   EXPECT_EQ("error -3 Not implemented", Final(Cmd("snapshotFork", {})));
   EXPECT_EQ("done", Final(Cmd("removeSnapshot", {})));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, (vm_ + "vmx/chkptState/val/item/#00000001").c_str()));
   EXPECT_EQ(2u, Logged("standin: chkpt create"));
   EXPECT_EQ(1u, Logged("standin: chkpt delete"));
   EXPECT_FALSE(access((vmDir_ + "/box.hvx.sav").c_str(), F_OK) == 0)
      << "host services took no undo point of their own";

   ASSERT_EQ("done", Power("powerOff", "hard"));
   ASSERT_TRUE(UntilUnmounted());
}

TEST_F(VmhsSnapshotRunTest, BelowVersion7ARunningGuestTakesNoSnapshot)
{
   std::string v6 = kLegacyVm;
   // The first "7" in quotes is the value of config.version; the three characters replaced include
   // both quotes, so the line stays well formed.
   v6.replace(v6.find("\"7\""), 3, "\"6\"");
   StartVm(0, VMHS_FLAG_SINGLE_USER, v6);
   PowerOn();
   EXPECT_EQ("error -43 Can't create snapshot while powered on for this virtual machine.",
             Final(Cmd("createSnapshot", {})));
   // Refused before anything was passed on: no checkpoint line of any kind was logged.
   EXPECT_EQ(0u, Logged("standin: chkpt"));
   ASSERT_EQ("done", Power("powerOff", "hard"));
   ASSERT_TRUE(UntilUnmounted());
}

} // namespace
