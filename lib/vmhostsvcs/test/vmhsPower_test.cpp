/* vmhsPower_test.cpp --
 *    Power commands of a managed VM against the real VM process stand-in,
 *    started by the host services as a child and linked over its UNIX
 *    socket in a temporary directory.
 */
#include "standinControlClient.h"
#include "vmhsPowerTestUtil.h"

namespace {

/* The child has ended (it can be reaped) while the loop has not run:
 * host services have not been told. */
bool
EndedBehindTheLoop(pid_t pid)
{
   // Gives up after 30000 rounds with a 1 ms sleep in each, so after at least 30 seconds. The loop
   // is deliberately not turned here: the wait is outside GLib, which keeps host services unaware
   // of the exit.
   for (int i = 0; i < 30000; i++) {
      siginfo_t info = {};
      // WNOWAIT leaves the child waitable, so host services can still reap it later; without it
      // their own wait would find nothing. A failing waitid, as for a pid that is no longer a
      // child, ends the wait with false.
      if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
         return false;
      }
      // With WNOHANG a child that still runs also gives a return of 0, and si_pid then stays 0
      // from the cleared info. The pid is therefore what tells an exit from "not yet".
      if (info.si_pid == pid) {
         return true;
      }
      usleep(1000);
   }
   return false;
}


// Follows one whole cycle: the launch and its arguments, the subtrees the mount brings, the
// power-off, the reaping, and a second launch from the state the first one left.
TEST_F(VmhsPowerTest, PowerOnMountsTheVmProcessAndPowerOffUnmountsAndReaps)
{
   StartVm();
   std::string elem = Cmd("powerOn", {});
   ASSERT_EQ("done", Final(elem));
   EXPECT_EQ("poweredOn", Exec());
   EXPECT_EQ("1", Peek(vm_ + "vmxMounted"));
   char busy[VMDB_PATH_BUF_SIZE];
   // The answer must be 1 once the command has ended. The tests of failed, killed and restarted
   // launches make the same check, so an ended command leaves nothing busy behind.
   EXPECT_EQ(1, VMHSGetFirstBusy(ctx_, vm_.c_str(), busy));
   ASSERT_GT(Record()->vmxPid, 0);

   /* Exactly the program, "-@", the pipe argument and the file. */
   char *host = VMHS_GetHostId(hs_);
   char *id = VmdbVmCfg_HashConfigFile(cfg_.c_str(), host);
   // Both strings belong to the caller and are released with free, so the id is copied before it
   // is freed.
   std::string idText = id;
   free(id);
   free(host);
   // The child writes its log in its own time, so the loop turns until the last expected argument
   // shows up before the log is read.
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return StandinLog().find("argv[3]") != std::string::npos; }));
   std::string log = StandinLog();
   EXPECT_NE(std::string::npos, log.find("argv[1] = \"-@\"")) << log;
   // The pipe argument carries the id twice, at the end of the socket path and after ";vm=". For
   // an id "abc" it ends in "/vmxabc;vm=abc", and the closing quote in the first check proves that
   // nothing follows it.
   EXPECT_NE(std::string::npos, log.find(";vm=" + idText + "\"")) << log;
   EXPECT_NE(std::string::npos, log.find("/vmx" + idText + ";vm=")) << log;
   EXPECT_NE(std::string::npos, log.find("argv[3] = \"" + cfg_ + "\"")) << log;
   EXPECT_EQ(std::string::npos, log.find("argv[4]")) << log;
   // One sample path from several mounted subtrees. Vmdb_IsUnset gives 0 for a path that has a
   // value, so 0 means the process has filled it in.
   for (const char *sub : {"mks/windowState/val", "led/cpu/#0/mhz",
                           "guest/caps/resolutionSet", "status"}) {
      EXPECT_EQ(0, Vmdb_IsUnset(ctx_, (vm_ + sub).c_str())) << sub;
   }

   // Kept now because the record's pid goes back to 0 once the process has been reaped.
   const int pid = Record()->vmxPid;
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(UntilUnmounted());
   /* The process ends once its link has gone and is reaped: no zombie. */
   const std::string proc = "/proc/" + std::to_string(pid);
   // The /proc entry of a zombie stays until its parent waits for it, so its disappearance proves
   // the reaping and not just the exit.
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return access(proc.c_str(), F_OK) != 0; }));
   EXPECT_EQ(0, Record()->vmxPid);
   EXPECT_EQ(NULL, Record()->cnxPath);
   // The unmount takes away what came over the link, but the configuration and the execution state
   // must stay readable for a VM without a process.
   EXPECT_EQ("ok", Peek(vm_ + "cfgStatus"));
   EXPECT_NE("", Peek(vm_ + "vmx/cfgState/val/name"));
   EXPECT_EQ("poweredOff", Exec());
   for (const char *sub : {"mks/windowState/val", "led/cpu/#0/mhz",
                           "guest/caps/resolutionSet"}) {
      EXPECT_EQ(1, Vmdb_IsUnset(ctx_, (vm_ + sub).c_str())) << sub;
   }
   /* A second cycle starts a new process. */
   PowerOn();
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(UntilUnmounted());
}


TEST_F(VmhsPowerTest, ResetKeepsTheProcessAndSuspendUnmountsIt)
{
   StartVm();
   PowerOn();
   ASSERT_EQ("done", Power("reset"));
   EXPECT_EQ("poweredOn", Exec());
   EXPECT_EQ(VMHSVM_MOUNTED, Record()->mountState);
   // Registered before the command, so that the "suspended" change is caught even if the value
   // moves on during the unmount. The test looks in the recorded history, not at the value left at
   // the end.
   Recorder seen(db_, vm_ + "vmx/execState/val");
   ASSERT_EQ("done", Power("suspend"));
   ASSERT_TRUE(UntilUnmounted());
   EXPECT_TRUE(seen.Saw(vm_ + "vmx/execState/val=suspended")) << seen.All();
}


/* A suspended VM (as its files would show it) is asked for "poweredOn"
 * by both commands; one process start a case. */
class VmhsPowerSuspendedTest : public VmhsPowerTest,
                               public ::testing::WithParamInterface<const char *> {};

TEST_P(VmhsPowerSuspendedTest, IsPoweredOnByTheCommand)
{
   const char *op = GetParam();
   StartVm();
   // Written straight into the tree while no process runs, which is how the command finds the VM
   // suspended.
   Set(vm_ + "vmx/execState/val", "suspended");
   ASSERT_EQ("done", Power(op));
   EXPECT_EQ("poweredOn", Exec());
   // The same log text is expected for "resume" and "powerOn": both commands reach the process as
   // a request for poweredOn.
   EXPECT_NE(std::string::npos, StandinLog().find(" for poweredOn\n")) << StandinLog();
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(UntilUnmounted());
}

INSTANTIATE_TEST_SUITE_P(EachCommand, VmhsPowerSuspendedTest,
                         ::testing::Values("resume", "powerOn"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                            return std::string(info.param);
                         });


struct StopThenStart {
   const char *stop, *start, *state;
};

const StopThenStart kStopThenStarts[] = {
   { "powerOff", "powerOn", "poweredOff" },
   { "suspend", "resume", "suspended" },
};

class VmhsPowerRestartTest : public VmhsPowerTest,
                             public ::testing::WithParamInterface<StopThenStart> {};

// The stop command is done before its process has gone. A start asked for in that gap must neither
// be refused nor be served by the process that is on its way out.
TEST_P(VmhsPowerRestartTest, RightAfterTheStopWaitsForTheOldProcessAndLaunchesANewOne)
{
   const StopThenStart &c = GetParam();
   StartVm();
   PowerOn();
   // Taken before the stop, to tell the new process from the old one after the restart.
   const int pid = Record()->vmxPid;
   ASSERT_EQ("done", Power(c.stop));
   /* No wait for the old VM process to be unmounted. */
   std::string start = Cmd(c.start, {});
   ASSERT_EQ("done", Final(start));
   EXPECT_EQ("poweredOn", Exec());
   EXPECT_EQ(VMHSVM_MOUNTED, Record()->mountState);
   EXPECT_NE(pid, Record()->vmxPid);
   EXPECT_GT(Record()->vmxPid, 0);
   char busy[VMDB_PATH_BUF_SIZE];
   EXPECT_EQ(1, VMHSGetFirstBusy(ctx_, vm_.c_str(), busy));
   // The pointer to the pending request must be cleared when the request ends; one left here would
   // show as an operation still in progress.
   EXPECT_EQ("", Peek(vm_ + "vmx/execState/new"));
   /* Another command meanwhile is answered as before. */
   ASSERT_EQ("done", Power("powerOff"));
   // Sent straight after the power-off, without waiting for the unmount: the refusal follows the
   // execution state, not the presence of a process.
   EXPECT_EQ("error -43 The virtual machine is not powered on", Power("reset"));
   ASSERT_TRUE(UntilUnmounted());
}

INSTANTIATE_TEST_SUITE_P(VmhsPowerTest, VmhsPowerRestartTest, ::testing::ValuesIn(kStopThenStarts),
                         [](const ::testing::TestParamInfo<StopThenStart> &info) {
                            return std::string(info.param.stop);
                         });


/* A power-on is held by the new process through a switch, the others
 * over the control channel; held without a status or in progress. */
struct HeldRequest {
   // Becomes the suffix of the test's name, so it holds letters only, as gtest allows no spaces or
   // dashes there.
   const char *id;
   // How held is read depends on op. For "powerOn" it is "delay" or a value for
   // HALVEX_STANDIN_MODE; for the others it is what follows "next exec " on the control channel.
   const char *op, *held;
};

const HeldRequest kHeldRequests[] = {
   { "PowerOnIgnored", "powerOn", "ignore-requests" },
   { "PowerOnDelayed", "powerOn", "delay" },
   { "PowerOffHeld", "powerOff", "hold" },
   { "PowerOffInProgress", "powerOff", "progress 50" },
   { "SuspendInProgress", "suspend", "progress 50" },
};

class VmhsPowerKilledTest : public VmhsPowerTest,
                            public ::testing::WithParamInterface<HeldRequest> {};

// The VM process dies with a request pending, and a new power-on arrives before host services know
// of the death. The old command must end in an error and the new one must get a new process.
TEST_P(VmhsPowerKilledTest, AKilledVmProcessEndsItsPendingRequestAndTheNextPowerOnIsServed)
{
   const HeldRequest &c = GetParam();
   const std::string control = vmDir_ + "/control";
   // Set before anything is launched, because the child gets its environment at its start.
   setenv("HALVEX_STANDIN_CONTROL", control.c_str(), 1);
   StartVm();
   // Log lines are what this test waits for, so an old log must not satisfy the wait. The result
   // is ignored since there may be no file.
   unlink((vmDir_ + "/halvex.log").c_str());
   std::string elem;
   // A power-on has no running process to talk to yet, so its hold has to come through the
   // environment. The other requests need a powered-on VM first, and the hold is then armed over
   // the control channel.
   if (strcmp(c.op, "powerOn") == 0) {
      if (strcmp(c.held, "delay") == 0) {
         // Ten minutes, so the power-on is still pending when the process is killed.
         setenv("HALVEX_STANDIN_POWER_DELAY_MS", "600000", 1);
      } else {
         setenv("HALVEX_STANDIN_MODE", c.held, 1);
      }
      elem = Cmd(c.op, {});
      ASSERT_TRUE(VmdbTestLoopUntil([&] {
         return StandinLog().find(" for poweredOn\n") != std::string::npos;
      }));
      // Cleared once the child has logged the request and so has its own copy of the environment.
      // The process launched after the kill must start without these switches.
      unsetenv("HALVEX_STANDIN_MODE");
      unsetenv("HALVEX_STANDIN_POWER_DELAY_MS");
   } else {
      PowerOn();
      // Armed before the command is issued, since it applies to the next exec request.
      ASSERT_TRUE(StandinControl_Ok(control, std::string("next exec ") + c.held));
      elem = Cmd(c.op, {});
      ASSERT_TRUE(VmdbTestLoopUntil([&] {
         return StandinLog().find("standin: holding exec") != std::string::npos;
      }));
   }
   // True for "delay" and "progress 50", which report progress, and false for "hold" and
   // "ignore-requests", which never set a status to wait for.
   if (strcmp(c.held, "hold") != 0 && strcmp(c.held, "ignore-requests") != 0) {
      ASSERT_TRUE(VmdbTestLoopUntil([&] { return Peek(elem + "status") == "inProgress" &&
                                                 Peek(elem + "status/inProgress/percentDone") == "50"; }))
         << Peek(elem + "status");
   }
   const int pid = Record()->vmxPid;
   ASSERT_GT(pid, 0);
   // SIGKILL cannot be caught, so the process has no chance to answer the request or close the
   // link in an orderly way.
   ASSERT_EQ(0, kill(pid, SIGKILL));
   ASSERT_TRUE(EndedBehindTheLoop(pid));
   /* Asked before host services have seen the link break. */
   std::string on = Cmd("powerOn", {});
   std::string out = Final(elem);
   // A position of 0 means the text begins with "error ". The code is left open because the
   // requests are held at different stages.
   EXPECT_EQ(0u, out.find("error ")) << out;
   ASSERT_EQ("done", Final(on));
   EXPECT_EQ("poweredOn", Exec());
   EXPECT_EQ(VMHSVM_MOUNTED, Record()->mountState);
   EXPECT_NE(pid, Record()->vmxPid);
   char busy[VMDB_PATH_BUF_SIZE];
   EXPECT_EQ(1, VMHSGetFirstBusy(ctx_, vm_.c_str(), busy));
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(UntilUnmounted());
   // TearDown clears the mode and error variables but not this one, so the test removes it itself.
   unsetenv("HALVEX_STANDIN_CONTROL");
}

INSTANTIATE_TEST_SUITE_P(VmhsPowerTest, VmhsPowerKilledTest, ::testing::ValuesIn(kHeldRequests),
                         [](const ::testing::TestParamInfo<HeldRequest> &info) {
                            return std::string(info.param.id);
                         });


// A soft power-off turns hard only when the VM both reverts by itself and has a current snapshot.
// With { true, true } the command says "soft" and the request must say "hard"; with either one
// missing it stays "soft".
TEST_F(VmhsPowerTest, PowerOffOfAnAutoRevertVmWithASnapshotIsHard)
{
   /* The VM's own tree is played by the test: a powered-on VM whose
    * configuration state and snapshots the host services read. */
   StartVm();
   struct Case {
      bool autoRevert, snapshot;
      const char *sent;
   } cases[] = {
      { false, true, "soft" },
      { true, false, "soft" },
      { true, true, "hard" },
   };
   Set(vm_ + "snapshot/tree/#1/displayName", "one");
   for (const Case &c : cases) {
      // Set in every round, as a power-off is refused for a VM that is not powered on.
      Set(vm_ + "vmx/execState/val", "poweredOn");
      Set(vm_ + "vmx/cfgState/val/undopoint/action", c.autoRevert ? "autoRevert" : "keep");
      if (c.snapshot) {
         Set(vm_ + "snapshot/current", vm_ + "snapshot/tree/#1/");
      } else {
         ASSERT_EQ(0, Vmdb_Unset(ctx_, (vm_ + "snapshot/current").c_str()));
      }
      // No process is there to answer, so the command's outcome is not awaited; the request it
      // leaves in the tree is what is checked.
      Cmd("powerOff", {{"softOption", "soft"}});
      ASSERT_TRUE(VmdbTestLoopUntil([&] { return Peek(vm_ + "vmx/execState/new") != ""; }));
      // execState/new holds the path of the request, ending in a slash, so the names of its values
      // can be appended directly.
      std::string req = Peek(vm_ + "vmx/execState/new");
      EXPECT_EQ("poweredOff", Peek(req + "val"));
      EXPECT_EQ(c.sent, Peek(req + "param/softOption"));
      // Without this the next round's wait would be satisfied at once by the old request, and its
      // command would meet one still pending.
      ASSERT_EQ(0, Vmdb_Unset(ctx_, (vm_ + "vmx/execState/new").c_str()));
   }
}


struct ConsoleMount {
   const char *id;
   int32 mountOptions, vmFlags;
   bool mks;
};

// INT32_MIN has only the top bit set. As a mount option its bit 0 is clear, so the VM still
// unmounts after a power-off while its console stays out.
const ConsoleMount kConsoleMounts[] = {
   { "Mounted", 0, 0, true },
   { "NegativeMountOptions", INT32_MIN, 0, false },   /* bit 0 would keep it mounted */
   { "TheClientsConsoleFlag", 0, INT32_MIN, false },  /* the flag a client passes on */
};

class VmhsPowerConsoleTest : public VmhsPowerTest,
                             public ::testing::WithParamInterface<ConsoleMount> {};

TEST_P(VmhsPowerConsoleTest, TheConsoleStaysOutOfTheMountsWhenAskedTo)
{
   const ConsoleMount &c = GetParam();
   StartVm(c.mountOptions, VMHS_FLAG_SINGLE_USER, kVmhsTestVm, c.vmFlags);
   PowerOn();
   EXPECT_EQ(c.mks ? 0 : 1, Vmdb_IsUnset(ctx_, (vm_ + "mks/windowState/val").c_str()));
   // The led subtree is expected in all three cases, which shows that the console alone was left
   // out and the mount itself took place.
   EXPECT_EQ(0, Vmdb_IsUnset(ctx_, (vm_ + "led/cpu/#0/mhz").c_str()));
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(UntilUnmounted());
   Stop();
}

INSTANTIATE_TEST_SUITE_P(VmhsPowerTest, VmhsPowerConsoleTest, ::testing::ValuesIn(kConsoleMounts),
                         [](const ::testing::TestParamInfo<ConsoleMount> &info) {
                            return std::string(info.param.id);
                         });


TEST_F(VmhsPowerTest, RefusedPowerCommands)
{
   // Keeps a request pending for 1.5 seconds, long enough for a second command to meet it. It must
   // be set before the launch to reach the child.
   setenv("HALVEX_STANDIN_POWER_DELAY_MS", "1500", 1);
   StartVm();
   const std::string notOn = "error -43 The virtual machine is not powered on";
   for (const char *op : {"powerOff", "reset", "suspend"}) {
      EXPECT_EQ(notOn, Power(op)) << op;
   }
   // The refusals are given without starting a process.
   EXPECT_EQ(VMHSVM_UNMOUNTED, Record()->mountState);

   PowerOn();
   EXPECT_EQ("error -43 The virtual machine is already powered on", Power("powerOn"));
   EXPECT_EQ("error -43 The virtual machine is already powered on", Power("resume"));
   /* A request still pending refuses the next command. */
   std::string off = Cmd("powerOff", {});
   EXPECT_EQ("error -43 A power operation is already in progress", Power("reset"));
   ASSERT_EQ("done", Final(off));
   ASSERT_TRUE(UntilUnmounted());
   unsetenv("HALVEX_STANDIN_POWER_DELAY_MS");
}


// Requests are written by hand, past the command layer. A poweredOff needs no process when none
// runs, and a poweredOn that carries lockOut must not start one.
TEST_F(VmhsPowerTest, RequestsOnAnUnmountedVmThatLaunchNothing)
{
   StartVm();
   struct Case {
      const char *val;
      bool lockOut;
   } cases[] = { {"poweredOff", false}, {"poweredOn", true} };
   int n = 0;
   for (const Case &c : cases) {
      std::string req = vm_ + "vmx/execState/req/#t" + std::to_string(n++) + "/";
      // The request and the pointer to it go in together, so host services do not see a pointer to
      // a request that is still half written.
      ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
      Set(req + "val", c.val);
      ASSERT_EQ(0, Vmdb_SetBool(ctx_, (req + "param/lockOut").c_str(), c.lockOut));
      Set(vm_ + "vmx/execState/new", req);
      ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      VmhsTestDrainLoop();
      EXPECT_EQ(VMHSVM_UNMOUNTED, Record()->mountState) << c.val;
      EXPECT_EQ(0, Record()->vmxPid) << c.val;
      // The request is left unanswered, neither done nor failed.
      EXPECT_EQ("", Peek(req + "status")) << c.val;
      ASSERT_EQ(0, Vmdb_Unset(ctx_, (vm_ + "vmx/execState/new").c_str()));
   }
   EXPECT_EQ(std::string::npos, StandinLog().find("argv"));
}


// Three launches on one VM that fail at different stages: the process ends at once, the link goes
// before the mount, and the mounted process refuses the power-on. Each must leave the VM ready for
// the next.
TEST_F(VmhsPowerTest, LaunchFailuresReachTheCommand)
{
   const std::string product = "Halvex Pevrel";
   StartVm();
   // The mode is read by the child that is launched next, so it can change between power-ons of
   // the same VM.
   setenv("HALVEX_STANDIN_MODE", "exit-at-once", 1);
   std::string out = Power("powerOn");
   EXPECT_EQ(0u, out.find("error -46 The virtual machine could not start. Make sure " +
                          product + " is installed")) << out;
   EXPECT_EQ(VMHSVM_UNMOUNTED, Record()->mountState);
   char busy[VMDB_PATH_BUF_SIZE];
   EXPECT_EQ(1, VMHSGetFirstBusy(ctx_, vm_.c_str(), busy));
   EXPECT_EQ("", Peek(vm_ + "vmx/execState/new"));

   setenv("HALVEX_STANDIN_MODE", "drop-before-mount", 1);
   /* The link goes while the mount is asked for: the mount request
    * ends in the pipe's error, or the link's error comes first. */
   out = Power("powerOn");
   EXPECT_TRUE(out == "error -32 Pipe: Read failed" ||
               out.find("Unexpectedly lost connection to the vmx.  Please check") !=
                  std::string::npos) << out;
   // The next launch begins from an unmounted VM, so its result is not mixed with the end of this
   // one.
   ASSERT_TRUE(UntilUnmounted());
   EXPECT_EQ(NULL, Record()->cnxPath);
   EXPECT_EQ("ok", Peek(vm_ + "cfgStatus"));

   setenv("HALVEX_STANDIN_MODE", "fail-poweron", 1);
   setenv("HALVEX_STANDIN_ERROR", "-19:the stand-in says no", 1);
   EXPECT_EQ("error -19 the stand-in says no", Power("powerOn"));
   ASSERT_TRUE(UntilUnmounted());
}


TEST_F(VmhsPowerTest, LinkLostWhileMountedUnmountsAndMarksTheVm)
{
   setenv("HALVEX_STANDIN_MODE", "drop-after-mount", 1);
   StartVm();
   /* The stand-in drops the link on the host's next write after the
    * mount: the power-on asked again in the mounted tree. */
   std::string out = Power("powerOn");
   EXPECT_EQ(0u, out.find("error ")) << out;
   ASSERT_TRUE(UntilUnmounted());
   EXPECT_EQ(NULL, Record()->cnxPath);
   // A link lost after the mount is marked on the VM, while the configuration status stays "ok"
   // because the file itself is not at fault.
   EXPECT_EQ("1", Peek(vm_ + "vmxDisconnectError"));
   EXPECT_EQ("ok", Peek(vm_ + "cfgStatus"));
}


TEST_F(VmhsPowerTest, MountOptionBitZeroKeepsTheVmMounted)
{
   StartVm(1);
   PowerOn();
   ASSERT_EQ("done", Power("powerOff"));
   EXPECT_EQ("poweredOff", Exec());
   // Lets any unmount that was already due run first; without it the checks below could pass
   // merely because the loop had not turned.
   VmhsTestDrainLoop();
   EXPECT_EQ(VMHSVM_MOUNTED, Record()->mountState);
   EXPECT_EQ("1", Peek(vm_ + "vmxMounted"));
}


// With debug information asked for, the debug program's path is used, and an empty one must fail
// before any child is started.
TEST_F(VmhsPowerTest, EmptyDebugPathFailsWithoutAChild)
{
   StartVm();
   Set(HostPath() + "setup/vmxFilePath/debug", "");
   ASSERT_EQ(0, Vmdb_SetBool(ctx_, (vm_ + "vmx/cfgState/val/opt/runWithDebugInfo").c_str(),
                             TRUE));
   char *exe = NULL;
   Bool debug = FALSE;
   // debug starts as FALSE and comes back TRUE even though the call fails, and exe stays NULL, so
   // there is nothing to free.
   EXPECT_EQ(-1, VMHSGetVMX(hs_, vm_.c_str(), &debug, &exe));
   EXPECT_TRUE(debug);
   EXPECT_EQ(NULL, exe);
   // The first 21 characters are exactly "error -1 VMDB failure"; whatever follows is left open.
   EXPECT_EQ("error -1 VMDB failure", Power("powerOn").substr(0, 21));
   EXPECT_EQ(0, Record()->vmxPid);
}


// NoteLaunch is a plain function without an object, so its calls are gathered here. Each phase of
// the test clears the list before it launches.
std::vector<std::string> launchCalls;

// data is the label given at registration and text may be NULL. Label "a" with success and no text
// gives "a ok"; label "d" with a failure and the text "x" gives "d failed: x".
void
NoteLaunch(VMHSVM *, Bool success, const char *text, void *data)
{
   launchCalls.push_back(std::string((const char *)data) + (success ? " ok" : " failed") +
                         (text != NULL ? std::string(": ") + text : ""));
}


TEST_F(VmhsPowerTest, LaunchCallbacksRunOnceInOrderWhenTheLaunchEnds)
{
   StartVm();
   launchCalls.clear();
   ASSERT_EQ(0, VMHSVMAddLaunchCallback(Record(), NoteLaunch, (void *)"a"));
   ASSERT_EQ(0, VMHSVMAddLaunchCallback(Record(), NoteLaunch, (void *)"b"));
   PowerOn();
   EXPECT_EQ((std::vector<std::string>{"a ok", "b ok"}), launchCalls);
   // Once the VM is mounted there is no launch left to wait for, so a late callback is refused
   // instead of being kept for the next one.
   EXPECT_EQ(VMDB_E_BADSTATE, VMHSVMAddLaunchCallback(Record(), NoteLaunch, (void *)"c"));
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(UntilUnmounted());
   // Still two entries: the unmount does not run the callbacks again.
   EXPECT_EQ(2u, launchCalls.size());

   launchCalls.clear();
   setenv("HALVEX_STANDIN_MODE", "exit-at-once", 1);
   ASSERT_EQ(0, VMHSVMAddLaunchCallback(Record(), NoteLaunch, (void *)"d"));
   EXPECT_EQ(0u, Power("powerOn").find("error -46"));
   // One entry shows that "a" and "b" were dropped after their launch and that the refused "c" was
   // not kept.
   ASSERT_EQ(1u, launchCalls.size());
   EXPECT_EQ(0u, launchCalls[0].find("d failed: ")) << launchCalls[0];

   /* A launch whose mount never completes ends its callbacks too. */
   launchCalls.clear();
   setenv("HALVEX_STANDIN_MODE", "drop-before-mount", 1);
   ASSERT_EQ(0, VMHSVMAddLaunchCallback(Record(), NoteLaunch, (void *)"e"));
   EXPECT_EQ(0u, Power("powerOn").find("error "));
   ASSERT_TRUE(UntilUnmounted());
   ASSERT_EQ(1u, launchCalls.size());
   EXPECT_EQ(0u, launchCalls[0].find("e failed: ")) << launchCalls[0];
}

} // namespace
