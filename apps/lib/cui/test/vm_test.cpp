/* vm_test.cpp --
 *    The VM model over host services managing a VM from the test's own
 *    file, with halvex-vmx launched at power-on and driven through its
 *    control channel: the states read at construction, the order of the
 *    change signals, power requests held and released, stops with their
 *    cause, the console's release hold, the accessors, the guard, the
 *    model's end, and what a suspend leaves for the next start.
 */
#include <signal.h>

#include <functional>

#include "cui/snapshotTree.h"
#include "file.h"
#include "snapshot.h"
#include "standinVmBed.h"
#include "vmhsInt.h"

namespace {

/* Every signal of one model, by name, in the order emitted. */
class SignalLog : public sigc::trackable {
public:
   explicit SignalLog(cui::VM *vm) {
      const std::pair<const char *, sigc::signal<void> *> all[] = {
         {"nameChanged", &vm->nameChanged},
         {"spareSignal", &vm->spareSignal},
         {"annotationChanged", &vm->annotationChanged},
         {"cfgVersionChanged", &vm->cfgVersionChanged},
         {"cfgVersionUpdated", &vm->cfgVersionUpdated},
         {"powerTypeChanged", &vm->powerTypeChanged},
         {"powerStateChanged", &vm->powerStateChanged},
         {"stoppedWithCause", &vm->stoppedWithCause},
         {"guestOSChanged", &vm->guestOSChanged},
         {"teamMembershipChanged", &vm->teamMembershipChanged},
         {"connectedUsersChanged", &vm->connectedUsersChanged},
         {"usbDevicesChanged", &vm->usbDevicesChanged},
         {"actionsChanged", &vm->actionsChanged},
         {"canOpenUrlChanged", &vm->canOpenUrlChanged},
         {"canFitGuestChanged", &vm->canFitGuestChanged},
         {"runningChanged", &vm->runningChanged},
         {"busyStarted", &vm->busyStarted},
         {"closing", &vm->closing},
         {"devicesChanged", &vm->devicesChanged},
         {"remoteDevicesChanged", &vm->remoteDevicesChanged},
         {"powerRequestChanged", &vm->powerRequestChanged},
      };
      /* First in line, so that a signal another slot chains on is seen
       * before the chained one. */
      for (const auto &s : all) {
         s.second->slots().push_front(
            sigc::bind(sigc::mem_fun(*this, &SignalLog::Add), std::string(s.first)));
      }
   }
   void Add(const std::string &name) { seen.push_back(name); }
   /* Where name was seen after position from, or npos. */
   size_t Find(const std::string &name, size_t from = 0) const {
      for (size_t i = from; i < seen.size(); i++) {
         if (seen[i] == name) {
            return i;
         }
      }
      return std::string::npos;
   }
   std::vector<std::string> Take() {
      std::vector<std::string> all;
      all.swap(seen);
      return all;
   }

   std::vector<std::string> seen;
};


/* The bed's VM (a machine without disks, so that its snapshot
 * configuration loads), with its power operations at full speed. */
class VmModelTest : public StandinVmTest {
protected:
   void SetUp() override {
      unsetenv("HALVEX_STANDIN_POWER_DELAY_MS");
      StandinVmTest::SetUp();
   }
   void TearDown() override {
      if (bounded_) {
         VmdbDb_SetOption(Vmdb_GetDb(models_->root->GetCtx()), 1);
      }
      unsetenv("HALVEX_STANDIN_POWER_DELAY_MS");
      unsetenv("HALVEX_ANSWER_BOUND_MS");
      StandinVmTest::TearDown();
   }

   /* The model, as the VM manager makes it; its closings are counted. */
   cui::VM *Make() {
      StandinVmTest::Make()->closing.connect([this] { closings_++; });
      return model_;
   }
   /* (power on, power off, suspend, can reset, running) */
   static std::string States(cui::VM *vm) {
      return std::to_string(vm->GetPowerOnState()) + std::to_string(vm->GetPowerOffState()) +
             std::to_string(vm->GetSuspendState()) + (vm->CanReset() ? "R" : "-") +
             (vm->IsRunning() ? "r" : "-");
   }
   VMHSVM *Record() { return VMHSFindVM(client_->hs, vm_.c_str()); }
   /* The running VM's model with the answer bound at ms, on the database
    * as the program runs it: no commit waits for its answer. Its
    * respondingChanged signals are counted. */
   cui::VM *MakeBounded(const char *ms) {
      if (Power("powerOn") != "done") {
         return NULL;
      }
      cui::VM *vm = Make();
      vm->respondingChanged.connect([this] { respondingChanges_++; });
      setenv("HALVEX_ANSWER_BOUND_MS", ms, 1);
      VmdbDb_SetOption(Vmdb_GetDb(models_->root->GetCtx()), 0);
      bounded_ = true;
      return vm;
   }

   int closings_ = 0;
   int respondingChanges_ = 0;
   bool bounded_ = false;
};


TEST_F(VmModelTest, ConstructionReadsThePowerStateAndTheConsole)
{
   const struct {
      const char *op;   /* run before the model is made; NULL for none */
      const char *states;
      bool console;
   } cases[] = {
      {NULL, "130--", false},
      {"powerOn", "311Rr", true},
   };
   for (const auto &c : cases) {
      if (c.op != NULL) {
         ASSERT_EQ("done", Power(c.op));
      }
      cui::VM *vm = Make();
      SCOPED_TRACE(c.states);
      EXPECT_EQ(c.states, States(vm));
      EXPECT_EQ(c.console, vm->IsMKSPresent());
      EXPECT_EQ(c.console, vm->IsMKSReady());
      EXPECT_EQ(c.console, vm->CanCaptureMovie());
      EXPECT_EQ(c.console, vm->IsPoweredOnSteady());
      EXPECT_EQ(c.console, vm->IsPoweredOnReady());
      /* The stand-in's guest can set its resolution, and says nothing of
       * URLs. */
      EXPECT_EQ(c.console, vm->CanFitGuestToWindow());
      EXPECT_FALSE(vm->CanOpenUrl());
      EXPECT_EQ(8, vm->GetCfgVersion());
      /* What the flags and the power state allow. */
      EXPECT_EQ(c.console, vm->CanEnterFullScreen());
      EXPECT_EQ(c.console, vm->CanStartMovie());
      EXPECT_EQ(c.console, vm->IsPoweredOnAndIdle());
      EXPECT_FALSE(vm->CanStopMovie());
      Write("remoteCaps/deleteVM", "1");
      EXPECT_EQ(!c.console, vm->CanDelete());
      delete vm;
   }
}


TEST_F(VmModelTest, SignalsFollowTheirNodesInOrder)
{
   ASSERT_EQ("done", Power("powerOn"));
   cui::VM *vm = Make();
   SignalLog log(vm);
   typedef std::vector<std::string> Names;
   const struct {
      const char *lines;
      Names signals;
   } cases[] = {
      {"set vmx/cfgState/val/name Other", {"nameChanged", "actionsChanged"}},
      {"set vmx/cfgState/val/annotation notes", {"annotationChanged", "actionsChanged"}},
      {"set vmx/cfgState/val/powerType/powerOff soft", {"powerTypeChanged", "actionsChanged"}},
      {"set vmx/cfgState/val/guestOS other", {"guestOSChanged", "actionsChanged"}},
      {"set vmx/cfgState/val/inVMTeam 1",
       {"teamMembershipChanged", "actionsChanged", "actionsChanged"}},
      {"set vmx/remDev/#1/key ide0:0", {"remoteDevicesChanged", "devicesChanged"}},
      {"set vmx/usbDev/#1/name Stick", {"usbDevicesChanged"}},
      {"set vmx/connections/#1/username ann", {"connectedUsersChanged"}},
      {"set vmx/localMksOwner 12.0xabc", {"connectedUsersChanged"}},
      /* The snapshot tree reloads on every notification of the version
       * and then asks for the actions again; its watch is the newest, so
       * it is served first. */
      {"set vmx/cfgVersion 9", {"actionsChanged", "cfgVersionChanged", "cfgVersionUpdated"}},
      /* No version signal for what is already known: the annotation
       * after it marks the end. */
      {"set vmx/cfgVersion 9\nset vmx/cfgState/val/annotation again",
       {"actionsChanged", "annotationChanged", "actionsChanged"}},
      {"set guest/caps/resolutionSet 1\nset vmx/cfgState/val/annotation more",
       {"annotationChanged", "actionsChanged"}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.lines);
      Say(c.lines);
      ASSERT_TRUE(LoopUntil([&] { return log.seen.size() >= c.signals.size(); }));
      VmhsTestDrainLoop();
      EXPECT_EQ(c.signals, log.Take());
   }
   EXPECT_EQ(9, vm->GetCfgVersion());
   EXPECT_TRUE(vm->CanFitGuestToWindow());
}


TEST_F(VmModelTest, AHeldPowerOnIsPendingUntilReleased)
{
   setenv("HALVEX_STANDIN_POWER_DELAY_MS", "600000", 1);
   cui::VM *vm = Make();
   SignalLog log(vm);
   std::vector<std::string> atRunning;
   vm->runningChanged.connect([&] { atRunning.push_back(States(vm)); });
   /* The power actions' states have followed the request by then. */
   std::vector<std::string> atRequest;
   vm->powerRequestChanged.connect([&] { atRequest.push_back(States(vm).substr(0, 4)); });

   std::string cmd = Cmd("powerOn", {});
   ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerOnState() == 2; }));
   EXPECT_EQ("200-r", States(vm));
   /* Running as soon as the request is written. */
   EXPECT_EQ(std::vector<std::string>{"200-r"}, atRunning);
   ASSERT_FALSE(atRequest.empty());
   EXPECT_EQ("200-", atRequest.front());

   /* The guest's capabilities while the VM is not on yet. */
   ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + "guest/caps/resolutionSet") == "1"; }));
   Say("set guest/caps/openUrl 1\nset vmx/cfgState/val/annotation held");
   ASSERT_TRUE(LoopUntil([&] { return log.Find("annotationChanged") != std::string::npos; }));
   EXPECT_FALSE(vm->CanFitGuestToWindow());
   EXPECT_FALSE(vm->CanOpenUrl());
   EXPECT_EQ(std::string::npos, log.Find("canFitGuestChanged"));

   Say("release exec");
   ASSERT_EQ("done", Outcome(cmd));
   ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerOnState() == 3; }));
   EXPECT_EQ("311Rr", States(vm));
   ASSERT_TRUE(LoopUntil([&] { return atRequest.back() == "311R"; }));
   ASSERT_TRUE(LoopUntil([&] { return vm->CanFitGuestToWindow(); }));
   size_t state = log.Find("powerStateChanged");
   EXPECT_LT(state, log.Find("canFitGuestChanged", state));
   /* What the guest said while the VM came up counts from there on. */
   EXPECT_TRUE(vm->CanOpenUrl());
   EXPECT_LT(state, log.Find("canOpenUrlChanged", state));
   EXPECT_EQ(std::string::npos, log.Find("stoppedWithCause"));
   EXPECT_EQ("1", Read(vm_ + "vmx/snapshot/powerOffActionEnabled"));
}


/* A reset keeps the execution state while it is pending: only the
 * request's signal tells that the power actions changed. */
TEST_F(VmModelTest, AHeldResetIsToldByThePowerRequestAlone)
{
   ASSERT_EQ("done", Power("powerOn"));
   cui::VM *vm = Make();
   SignalLog log(vm);
   std::vector<std::string> atRequest;
   vm->powerRequestChanged.connect([&] { atRequest.push_back(States(vm).substr(0, 4)); });

   Say("next exec:reset hold");
   std::string cmd = Cmd("reset", {});
   ASSERT_TRUE(Logged("standin: holding exec"));
   ASSERT_TRUE(LoopUntil([&] { return !atRequest.empty(); }));
   EXPECT_EQ("020-", atRequest.back());
   VmhsTestDrainLoop();
   EXPECT_EQ(std::string::npos, log.Find("powerStateChanged"));
   Say("release exec");
   ASSERT_EQ("done", Outcome(cmd));
   ASSERT_TRUE(LoopUntil([&] { return atRequest.back() == "311R"; }));
}


TEST_F(VmModelTest, StopsTellTheirCause)
{
   cui::VM *vm = Make();
   SignalLog log(vm);
   auto stoppedAfterState = [&] {
      size_t state = log.Find("powerStateChanged");
      return state != std::string::npos &&
             log.Find("stoppedWithCause", state) != std::string::npos;
   };
   auto unmounted = [&] { return Record()->mountState == VMHSVM_UNMOUNTED; };

   /* The stand-in's own stop flag, raised at power-on. */
   for (const char *stop : {"powerOff", "suspend"}) {
      SCOPED_TRACE(stop);
      ASSERT_EQ("done", Power("powerOn"));
      ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerOnState() == 3; }));
      EXPECT_EQ(std::string::npos, log.Find("stoppedWithCause"));
      log.Take();
      ASSERT_EQ("done", Power(stop));
      EXPECT_TRUE(LoopUntil(stoppedAfterState)) << testing::PrintToString(log.seen);
      ASSERT_TRUE(LoopUntil(unmounted));
      VmhsTestDrainLoop();
      log.Take();
   }

   /* With the flag down (as before a revert) a plain power-off has no
    * cause. */
   ASSERT_EQ("done", Power("resume"));
   ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerOnState() == 3; }));
   Say("set vmx/snapshot/powerOffActionEnabled 0");
   ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + "vmx/snapshot/powerOffActionEnabled") == "0"; }));
   log.Take();
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(LoopUntil(unmounted));
   VmhsTestDrainLoop();
   EXPECT_NE(std::string::npos, log.Find("powerStateChanged"));
   EXPECT_EQ(std::string::npos, log.Find("stoppedWithCause")) << testing::PrintToString(log.seen);

   /* A VM process that goes away stops the VM with a cause. */
   ASSERT_EQ("done", Power("powerOn"));
   ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerOnState() == 3; }));
   Say("set vmx/snapshot/powerOffActionEnabled 0");
   log.Take();
   ASSERT_LT(0, Record()->vmxPid);
   ASSERT_EQ(0, kill(Record()->vmxPid, SIGKILL));
   EXPECT_TRUE(LoopUntil(stoppedAfterState)) << testing::PrintToString(log.seen);
   EXPECT_EQ("1", Read(vm_ + "vmxDisconnectError"));
   EXPECT_FALSE(vm->IsMKSPresent());
}


TEST_F(VmModelTest, HoldingTheReleaseWritesItOnlyOnTheEdges)
{
   ASSERT_EQ("done", Power("powerOn"));
   cui::VM *vm = Make();
   ASSERT_TRUE(vm->IsMKSReady());
   SignalLog log(vm);
   const std::string on = "standin: mks/releaseEvent 1\n";
   const std::string off = "standin: mks/releaseEvent 0\n";

   vm->HoldMKSRelease(0);
   EXPECT_TRUE(log.seen.empty());
   vm->HoldMKSRelease(1);
   EXPECT_FALSE(vm->IsMKSReady());
   EXPECT_EQ(std::vector<std::string>{"actionsChanged"}, log.Take());
   ASSERT_TRUE(LoopUntil([&] { return Count(on) == 1; }));
   vm->HoldMKSRelease(1);
   EXPECT_TRUE(log.seen.empty());
   size_t offs = Count(off);
   vm->HoldMKSRelease(-1);
   EXPECT_FALSE(vm->IsMKSReady());
   EXPECT_TRUE(log.seen.empty());
   vm->HoldMKSRelease(-1);
   EXPECT_TRUE(vm->IsMKSReady());
   ASSERT_TRUE(LoopUntil([&] { return Count(off) == offs + 1; }));
   EXPECT_EQ(1u, Count(on));

   /* Without the console nothing is written and it is never ready. */
   Say("set mks/present 0");
   ASSERT_TRUE(LoopUntil([&] { return !vm->IsMKSPresent(); }));
   log.Take();
   vm->HoldMKSRelease(1);
   EXPECT_EQ("0", Read(vm_ + "mks/releaseEvent"));
   EXPECT_FALSE(vm->IsMKSReady());
   EXPECT_EQ(std::vector<std::string>{"actionsChanged"}, log.Take());
}


/* A console release the process leaves unanswered makes the VM not
 * responding once the bound is over; its late answer ends that. */
TEST_F(VmModelTest, AnUnansweredReleaseIsLateUntilItsAnswerComes)
{
   cui::VM *vm = MakeBounded("300");
   ASSERT_TRUE(vm != NULL && vm->IsMKSReady());
   pid_t pid = Record()->vmxPid;
   ASSERT_LT(0, pid);
   ASSERT_EQ(0, kill(pid, SIGSTOP));
   vm->HoldMKSRelease(1);
   bool late = LoopUntil([&] { return vm->IsNotResponding(); });
   ASSERT_EQ(0, kill(pid, SIGCONT));
   bool answered = LoopUntil([&] { return !vm->IsNotResponding(); });
   ASSERT_TRUE(late);
   EXPECT_TRUE(answered);
   EXPECT_EQ(2, respondingChanges_);
   /* The stand-in logs the write once it has served it. */
   EXPECT_TRUE(LoopUntil([&] { return Count("standin: mks/releaseEvent 1\n") > 0; }));
   EXPECT_EQ(1u, Count("standin: mks/releaseEvent 1\n"));
}


/* The interface thread busy for longer than the bound while the process
 * answers: the answer waiting in the link is read before the bound
 * counts, so the VM is never called not responding. */
TEST_F(VmModelTest, AnAnswerUnreadAtTheBoundIsNotLate)
{
   cui::VM *vm = MakeBounded("50");
   ASSERT_TRUE(vm != NULL && vm->IsMKSReady());
   const gint64 boundUs = 50 * 1000;
   const std::string on = "standin: mks/releaseEvent 1\n";
   vm->HoldMKSRelease(1);
   /* No loop turns until the process has served the write (it logs that
    * after its answer went out) and the bound is over. */
   gint64 start = g_get_monotonic_time();
   gint64 deadline = start + 60 * G_USEC_PER_SEC;
   while ((Count(on) == 0 || g_get_monotonic_time() - start < 2 * boundUs) &&
          g_get_monotonic_time() < deadline) {
      g_usleep(1000);
   }
   ASSERT_EQ(1u, Count(on));
   EXPECT_TRUE(LoopUntil([&] { return Read(vm_ + "mks/releaseEvent") == "1"; }));
   VmhsTestDrainLoop();
   EXPECT_FALSE(vm->IsNotResponding());
   EXPECT_EQ(0, respondingChanges_);
}


TEST_F(VmModelTest, AccessorsCountersAndDerivedTests)
{
   Write(vm_ + "cfgPath", vmDir_ + "/a.b.hvx");
   cui::VM *vm = Make();
   EXPECT_TRUE(vm->IsValid());
   EXPECT_EQ(vm_, vm->GetPath());
   EXPECT_EQ(vmDir_ + "/a.b.hvx", vm->GetCfgPath());
   EXPECT_EQ("a.b", vm->GetCfgBaseName());
   EXPECT_EQ(host_, vm->GetHost());
   EXPECT_EQ(dlgs_, vm->GetDlgMgr());
   EXPECT_NE(nullptr, vm->GetSnapshotTree());
   EXPECT_NE(nullptr, vm->GetCmdProgressMgr());
   EXPECT_EQ(nullptr, vm->GetMovie());
   EXPECT_EQ("~", vm->GetMovieDir());
   vm->IncUseCount();
   vm->IncUseCount();
   vm->DecUseCount();
   EXPECT_EQ(1, vm->GetUseCount());
   EXPECT_EQ(1, vm->GetOptionValue());
   EXPECT_TRUE(vm->GetOptionFlag());
   vm->SetOptionValue(4);
   vm->SetOptionFlag(false);
   EXPECT_EQ(4, vm->GetOptionValue());
   EXPECT_FALSE(vm->GetOptionFlag());

   /* The busy reasons against the masks in use. */
   const struct {
      const char *reason;
      std::function<void()> make, clear;
      unsigned busyFor;   /* the bits of the masks 1, 3, 4, 7, 15 that see it */
   } reasons[] = {
      {"status", [&] { Write(vm_ + "status", "busy"); },
       [&] { Write(vm_ + "status", "stopped"); }, 1},
      {"host", [&] { Write(vm_ + "vmhsBusy/#1/cmdName", "x"); },
       [&] { Erase(vm_ + "vmhsBusy/#1"); }, 2},
      {"power", [&] {
          Write({{vm_ + "vmx/execState/req/#9/val", "poweredOn"},
                 {vm_ + "vmx/execState/new", vm_ + "vmx/execState/req/#9/"}});
       },
       [&] {
          Erase(vm_ + "vmx/execState/new");
          Erase(vm_ + "vmx/execState/req/#9");
       }, 4},
      {"local", [&] { vm->BeginLocalBusy(); }, [&] { vm->EndLocalBusy(); }, 8},
   };
   for (unsigned mask : {0u, 1u, 3u, 4u, 7u, 15u}) {
      EXPECT_FALSE(vm->IsBusy(mask)) << mask;
   }
   for (const auto &r : reasons) {
      r.make();
      for (unsigned mask : {0u, 1u, 3u, 4u, 7u, 15u}) {
         EXPECT_EQ((mask & r.busyFor) != 0, vm->IsBusy(mask)) << r.reason << " " << mask;
      }
      EXPECT_EQ((r.busyFor & 7) == 0, vm->IsIdle()) << r.reason;
      r.clear();
      EXPECT_FALSE(vm->IsBusy(15)) << r.reason;
   }

   /* Powered off, idle, no console. */
   EXPECT_TRUE(vm->IsIdle());
   EXPECT_TRUE(vm->CanChangeConfig());
   EXPECT_FALSE(vm->CanEnterFullScreen());
   EXPECT_FALSE(vm->CanStartMovie());
   EXPECT_FALSE(vm->CanStopMovie());
   EXPECT_FALSE(vm->IsPoweredOnAndIdle());
   for (const char *allowed : {"1", "0"}) {
      Write("remoteCaps/deleteVM", allowed);
      EXPECT_EQ(std::string(allowed) == "1", vm->CanDelete()) << allowed;
   }
   Write("remoteCaps/deleteVM", "1");
   Write(vm_ + "status", "busy");
   EXPECT_FALSE(vm->CanDelete());
   EXPECT_FALSE(vm->CanChangeConfig());
   Write(vm_ + "status", "stopped");

   /* No configuration path, no valid model. */
   delete vm;
   Write(vm_ + "cfgPath", "");
   vm = Make();
   EXPECT_FALSE(vm->IsValid());
}


TEST_F(VmModelTest, AThrowingListenerIsCaughtByTheGuard)
{
   ASSERT_EQ("done", Power("powerOn"));
   cui::VM *vm = Make();
   int after = 0;
   vm->nameChanged.connect([] { throw std::runtime_error("listener broke"); });
   vm->annotationChanged.connect([&] { after++; });
   VmdbLogMark mark;
   Say("set vmx/cfgState/val/name Thrown\nset vmx/cfgState/val/annotation next");
   ASSERT_TRUE(LoopUntil([&] { return after == 1; }));
   EXPECT_TRUE(mark.Has("listener broke")) << mark.Text();
}


TEST_F(VmModelTest, TheModelEndsOnceWhenItsNodesOrItsHostGo)
{
   /* The VM's node goes. */
   Make();
   ASSERT_EQ(0, VMHS_UnmanageVM(client_->hs, vm_.c_str(), TRUE));
   ASSERT_TRUE(LoopUntil([&] { return model_ == NULL; }));
   VmhsTestDrainLoop();
   EXPECT_EQ(1, closings_);

   /* The host goes. */
   vm_ = ManageVm(cfg_, NULL);
   ASSERT_FALSE(vm_.empty());
   closings_ = 0;
   Make();
   ResetHost("");
   EXPECT_EQ(nullptr, model_);
   EXPECT_EQ(1, closings_);
   VmhsTestDrainLoop();
}


TEST_F(VmModelTest, AModelWithoutItsNodesIsRefused)
{
   const struct {
      const char *what;
      std::function<std::string()> path;
   } cases[] = {
      {"no configuration version", [&] {
          Erase(vm_ + "vmx/cfgVersion");
          return vm_;
       }},
      {"no VM at all", [] { return std::string("/vm/#7777/"); }},
   };
   for (const auto &c : cases) {
      std::string path = c.path();
      EXPECT_THROW(cui::VM(models_->root, path, dlgs_, host_), vmdb::Error) << c.what;
      EXPECT_EQ(0u, host_->destroyed.size()) << c.what;
   }
}


TEST_F(VmModelTest, ASuspendIsFoundByTheNextHostServicesAndResumed)
{
   ASSERT_EQ("done", Power("powerOn"));
   ASSERT_EQ("done", Power("suspend"));
   ASSERT_TRUE(LoopUntil([&] { return Record()->mountState == VMHSVM_UNMOUNTED; }));
   const std::string state = vmDir_ + "/box.hvss";
   char *recorded = NULL;
   Bool readOnly = TRUE;
   ASSERT_FALSE(SNAPSHOT_FAILED(Snapshot_GetVMState(cfg_.c_str(), &recorded, &readOnly)));
   ASSERT_NE(nullptr, recorded);
   EXPECT_EQ(state, recorded);
   free(recorded);
   EXPECT_TRUE(File_Exists(state.c_str()));

   RestartHostServices();
   vm_ = ManageVm(cfg_, NULL);
   ASSERT_FALSE(vm_.empty());
   EXPECT_EQ("suspended", Read(vm_ + "vmx/execState/val"));
   cui::VM *vm = Make();
   EXPECT_EQ("103--", States(vm));

   ASSERT_EQ("done", Power("resume"));
   ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerOnState() == 3; }));
   EXPECT_NE(std::string::npos, StandinLog().find("standin: resuming from " + state));
   EXPECT_FALSE(File_Exists(state.c_str()));
   recorded = NULL;
   ASSERT_FALSE(SNAPSHOT_FAILED(Snapshot_GetVMState(cfg_.c_str(), &recorded, &readOnly)));
   EXPECT_EQ(nullptr, recorded);
   free(recorded);
}


TEST_F(VmModelTest, TheConsoleComesAndGoesWithThePowerState)
{
   cui::VM *vm = Make();
   const struct {
      const char *op;
      bool present;
   } steps[] = {
      {"powerOn", true}, {"reset", true}, {"powerOff", false},
      {"powerOn", true}, {"suspend", false},
   };
   for (const auto &s : steps) {
      SCOPED_TRACE(s.op);
      ASSERT_EQ("done", Power(s.op));
      /* The next step is sent while the last VM process may still be
       * on its way out. */
      EXPECT_TRUE(LoopUntil([&] { return vm->IsMKSPresent() == s.present; }));
   }
   /* No view was ever set. */
   EXPECT_EQ("0", Read(vm_ + "mks/view/val"));
}

} // namespace

namespace {

/* True once pid has ended (a zombie counts), polled without turning the
 * main loop, so that the host services have not seen the end yet. */
bool
EndedBehindTheLoop(pid_t pid)
{
   for (int i = 0; i < 30000; i++) {
      std::string stat = VmdbReadFile("/proc/" + std::to_string(pid) + "/stat");
      size_t paren = stat.rfind(')');
      if (stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() &&
                           stat[paren + 2] == 'Z')) {
         return true;
      }
      usleep(1000);
   }
   return false;
}

TEST_F(VmModelTest, AReleaseWriteRefusedByAGoneLinkStillUpdatesTheFlags)
{
   ASSERT_EQ("done", Power("powerOn"));
   cui::VM *vm = Make();
   ASSERT_TRUE(vm->IsMKSPresent());
   SignalLog log(vm);
   /* As a desktop program does, a write to a closed peer fails instead
    * of ending the process. */
   struct sigaction ignore = {}, old = {};
   ignore.sa_handler = SIG_IGN;
   sigaction(SIGPIPE, &ignore, &old);
   pid_t pid = Record()->vmxPid;
   ASSERT_EQ(0, kill(pid, SIGKILL));
   ASSERT_TRUE(EndedBehindTheLoop(pid));
   VmdbLogMark mark;
   vm->HoldMKSRelease(1);
   EXPECT_FALSE(vm->IsMKSReady());
   EXPECT_TRUE(vm->IsMKSPresent());
   EXPECT_EQ(std::vector<std::string>{"actionsChanged"}, log.Take());
   EXPECT_FALSE(mark.Has("cui::VM")) << mark.Text();
   sigaction(SIGPIPE, &old, NULL);
}

} // namespace
