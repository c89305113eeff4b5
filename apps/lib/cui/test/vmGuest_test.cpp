/* vmGuest_test.cpp --
 *    The VM model's guest actions over host services and halvex-vmx:
 *    the full-screen confirmation with the hot key of the test's user
 *    preferences, its window-state request and what closes it; fitting
 *    the guest to the window; URLs opened in the guest; the tools
 *    install toggle; the hardware upgrade and when it is offered; and
 *    Ctrl+Alt+Del.
 */
#include <memory>

#include "cui/prefs.h"
#include "standinVmBed.h"
#include "vmhsInt.h"
#include "opEnds.h"

namespace {

// The part of the question that is the same for every hot key; the cases below append their own
// ending.
const char kEnter[] = "Enter Full Screen mode?\n\n";
const char kWindowRequest[] = "mks/windowState/ request fullScreen";

/* The model with its upgrade's own error handler reachable. */
class TestVM : public cui::VM {
public:
   using cui::VM::VM;
   using cui::VM::OnUpgradeError;
};


/* The bed's VM with the test's own user preferences. */
class VmGuestTest : public StandinVmTest {
protected:
   // The preferences are installed before a test makes its model. SetPrefs gets a bare pointer,
   // and the fixture stays the owner.
   void SetUp() override {
      StandinVmTest::SetUp();
      prefs_.reset(new cui::Prefs);
      cui::SetPrefs(prefs_.get());
   }
   void TearDown() override {
      /* The model goes before the preferences it reads. */
      delete model_;
      model_ = NULL;
      // The global pointer is cleared before the object behind it is destroyed. The environment is
      // shared by the whole process, so a mode set by one test would reach the next if it were
      // left there.
      cui::SetPrefs(NULL);
      prefs_.reset();
      unsetenv("HALVEX_STANDIN_MODE");
      StandinVmTest::TearDown();
   }

   // Hides the bed's template of the same name, so that the tests get a TestVM without naming the
   // type.
   TestVM *Make() { return StandinVmTest::Make<TestVM>(); }
   /* A running VM and its model, the console there. */
   TestVM *MakeRunning() {
      // The VM is powered on by a command and that command has ended before the model is made, so
      // the model starts on a running VM. The console may turn up later and is waited for
      // separately.
      EXPECT_EQ("done", Outcome(Cmd("powerOn", {})));
      TestVM *vm = Make();
      EXPECT_TRUE(LoopUntil([vm] { return vm->IsMKSPresent(); }));
      return vm;
   }
   void SetHotKey(const char *ctrl, const char *alt, const char *shift) {
      const std::string key = "/user/prefState/val/mks/hotkey/";
      Write({{key + "ctrl/", ctrl}, {key + "alt/", alt}, {key + "shift/", shift}});
   }
   /* The full-screen question made last, or NULL. */
   TSQuestion *Question() {
      // The cast also gives NULL when the last dialog is of another kind, such as an error box.
      return dynamic_cast<TSQuestion *>(dlgs_->Last());
   }
   // The iterator is valid when at least one element matches, whatever its number.
   bool HasJob() {
      return vmdb::ChildIterator(models_->root, vm_ + "vmx/upgradeJob/#/").IsValid();
   }
   /* A window-state request element exists in the database. */
   bool Requested() {
      return vmdb::ChildIterator(models_->root, vm_ + "mks/windowState/req/#/").IsValid();
   }
   // The list of dialogs made also keeps those that are closed by now, so this may describe a
   // dialog that is no longer open.
   std::string LastMade() { return dlgs_->made.empty() ? "" : dlgs_->made.back(); }

   std::unique_ptr<cui::Prefs> prefs_;
};


TEST_F(VmGuestTest, TheFullScreenQuestionNamesTheHotKey)
{
   TestVM *vm = MakeRunning();
   // The ending follows the modifiers that are down. With none down it falls back to the Escape
   // key; with one it says key, with several key combination, and Shift is named first although it
   // is the last column here.
   const struct {
      const char *ctrl, *alt, *shift;
      const char *ending;
   } cases[] = {
      {"up", "up", "unused", "To leave Full Screen, press the Escape key."},
      {"down", "up", "up", "To leave Full Screen, press the Ctrl key."},
      {"down", "down", "up", "To leave Full Screen, press the Ctrl+Alt key combination."},
      {"down", "down", "down",
       "To leave Full Screen, press the Shift+Ctrl+Alt key combination."},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.ending);
      SetHotKey(c.ctrl, c.alt, c.shift);
      vm->ConfirmFullScreen();
      TSQuestion *q = Question();
      ASSERT_NE(nullptr, q);
      EXPECT_EQ(std::string("SQuestion|") + kEnter + c.ending + "||Enter Full Screen,Cancel|1|0",
                q->what);
      /* Cancel, or the dialog closed, says no. */
      if (&c - cases == 0) {
         // Two ways to say no: the first case destroys the question unanswered, as closing the
         // dialog does, and the others pick button 1, Cancel. Neither may leave a dialog behind.
         delete q;
      } else {
         q->choice = 1;
         dlgs_->Answer(q);
      }
      EXPECT_EQ(nullptr, dlgs_->Last());
   }

   /* Enter: the request goes once the confirmation and its dialog are
    * gone. */
   vm->ConfirmFullScreen();
   TSQuestion *q = Question();
   ASSERT_NE(nullptr, q);
   q->choice = 0;
   // Respond and the deletion are done by hand here, so that the moment between them can be
   // checked: the answer alone sends no request, the end of the dialog does.
   EXPECT_EQ(2, q->Respond());
   EXPECT_FALSE(Requested());
   delete q;
   EXPECT_TRUE(Requested());
   ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + "mks/windowState/val") == "fullScreen"; }));
   // The log has counted since the test began, so a total of one also proves that the four
   // refusals above sent nothing.
   EXPECT_EQ(1u, Count(kWindowRequest));
}


TEST_F(VmGuestTest, OnlyTheLastFullScreenQuestionCountsAndAPowerChangeClosesIt)
{
   TestVM *vm = MakeRunning();
   // Counted from here, so that dialogs made earlier do not matter.
   size_t made = dlgs_->made.size();
   vm->ConfirmFullScreen();
   vm->ConfirmFullScreen();
   ASSERT_EQ(made + 2, dlgs_->made.size());
   // Two questions were made but one is alive: the second call replaced the first question, and
   // that must not have counted as an answer.
   ASSERT_EQ(1u, dlgs_->live.size());
   TSQuestion *second = Question();
   ASSERT_NE(nullptr, second);
   second->choice = 0;
   dlgs_->Answer(second);
   ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + "mks/windowState/val") == "fullScreen"; }));
   EXPECT_EQ(1u, Count(kWindowRequest));

   vm->ConfirmFullScreen();
   ASSERT_NE(nullptr, Question());
   // Suspending while the third question is open must close it. The count of requests stays at
   // one, so a question closed this way is not taken for a yes.
   ASSERT_EQ("done", Outcome(Cmd("suspend", {})));
   ASSERT_TRUE(LoopUntil([&] { return dlgs_->live.empty(); }));
   EXPECT_EQ(1u, Count(kWindowRequest));
}


TEST_F(VmGuestTest, WithTheHintOffFullScreenIsAskedAtOnceAndAFailureIsShown)
{
   TestVM *vm = MakeRunning();
   // The hint is switched off before the call, which then skips the question and sends the request
   // directly.
   Write({{"/user/hintsState/val/hint/#1/id/", "leaveFullScreen"},
          {"/user/hintsState/val/hint/#1/enabled/", "0"}});
   size_t made = dlgs_->made.size();
   vm->ConfirmFullScreen();
   EXPECT_EQ(made, dlgs_->made.size());
   ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + "mks/windowState/val") == "fullScreen"; }));

   // Makes the next window request fail. No question comes first, so the one new dialog is the
   // error, with the text Not now set into the model's own sentence.
   Say("next window error -43 Not now");
   vm->ConfirmFullScreen();
   ASSERT_TRUE(LoopUntil([&] { return dlgs_->made.size() > made; }));
   EXPECT_EQ("Error|Failed to enter fullscreen mode: Not now.|", LastMade());
}


TEST_F(VmGuestTest, FitGuestToWindowRunsTheResolutionJob)
{
   TestVM *vm = MakeRunning();
   Slots fit;
   vm->FitGuestToWindow(1024, 768, fit.Abort(), fit.Done());
   ASSERT_TRUE(LoopUntil([&] { return fit.Ended(); }));
   EXPECT_EQ(1, fit.done);
   EXPECT_EQ("1024", Read(vm_ + "mks/virtualScreen/width"));
   EXPECT_EQ("768", Read(vm_ + "mks/virtualScreen/height"));
   EXPECT_EQ(1u, Count("standin: resolution 1024x768"));

   // The second job is refused: the caller's abort slot gets the plain text of the error, and the
   // width of the first job, 1024, stays in place.
   Say("next resolution error -6 Bad size");
   Slots bad;
   vm->FitGuestToWindow(800, 600, bad.Abort(), bad.Done());
   ASSERT_TRUE(LoopUntil([&] { return bad.Ended(); }));
   EXPECT_EQ(1, bad.errors);
   EXPECT_FALSE(bad.cancelled);
   EXPECT_EQ("Bad size", bad.text);
   EXPECT_EQ("1024", Read(vm_ + "mks/virtualScreen/width"));
}


TEST_F(VmGuestTest, UrlsGoToTheGuestUnchangedWhileItCanOpenThem)
{
   // The guest's flag alone is not enough: with the VM off the answer is no even though the flag
   // is 1. The flag goes back to 0 before the power-on, so that the running VM starts without it.
   TestVM *off = Make();
   Write(vm_ + "guest/caps/openUrl", "1");
   EXPECT_FALSE(off->CanOpenUrl());
   delete off;
   Write(vm_ + "guest/caps/openUrl", "0");

   TestVM *vm = MakeRunning();
   EXPECT_FALSE(vm->CanOpenUrl());
   Say("set guest/caps/openUrl 1");
   ASSERT_TRUE(LoopUntil([&] { return vm->CanOpenUrl(); }));

   // The address holds a space, a percent escape, a semicolon and both kinds of quotes, which
   // would show any escaping or splitting on the way. The line end in the text counted below makes
   // sure that nothing follows it either.
   const std::string url = "http://example.test/search?q=a b&x=%41;'\"";
   Slots open;
   vm->OpenUrlInGuest(url, open.Abort(), open.Done());
   ASSERT_TRUE(LoopUntil([&] { return open.Ended(); }));
   EXPECT_EQ(1, open.done);
   EXPECT_EQ(1u, Count("standin: OpenUrl " + url + " windowState=default\n"));

   Say("set guest/caps/openUrl 0");
   ASSERT_TRUE(LoopUntil([&] { return !vm->CanOpenUrl(); }));
   // Once the flag is off, a request ends in the abort slot as an error and not as a cancellation.
   Slots refused;
   vm->OpenUrlInGuest(url, refused.Abort(), refused.Done());
   ASSERT_TRUE(LoopUntil([&] { return refused.Ended(); }));
   EXPECT_EQ(1, refused.errors);
   EXPECT_FALSE(refused.cancelled);
}


/* The guest may say it can open addresses while the power-on is still
 * on its way: that counts once the VM got there. */
TEST_F(VmGuestTest, ACapabilityReportedBeforeThePowerOnEndedCountsOnceItHas)
{
   // Has to be set before the power-on starts the process that reads it. Once that process has
   // logged its request the variable can go, as a running process keeps its own copy.
   setenv("HALVEX_STANDIN_POWER_DELAY_MS", "60000", 1);
   TestVM *vm = Make();
   std::string on = Cmd("powerOn", {});
   ASSERT_TRUE(Logged("standin: execution state request"));
   unsetenv("HALVEX_STANDIN_POWER_DELAY_MS");
   Say("set guest/caps/openUrl 1");
   ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + "guest/caps/openUrl") == "1"; }));
   // Gives the model the chance to react to the flag; without it the no below might just mean that
   // the news had not arrived.
   VmhsTestDrainLoop();
   ASSERT_NE(cui::VM::POWERED_ON, vm->GetPowerState());
   EXPECT_FALSE(vm->CanOpenUrl());
   int changes = 0;
   // Connected before the release, so that the change cannot be missed. It must be announced once,
   // although both the flag and the power state play a part.
   vm->canOpenUrlChanged.connect([&] { changes++; });
   // Ends the delay at once; the 60000 ms serve as a hold and are not meant to run out.
   Say("release exec");
   ASSERT_EQ("done", Outcome(on));
   ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerState() == cui::VM::POWERED_ON; }));
   EXPECT_TRUE(LoopUntil([&] { return vm->CanOpenUrl(); }));
   EXPECT_EQ(1, changes);
}


TEST_F(VmGuestTest, ToolsInstallToggles)
{
   TestVM *vm = MakeRunning();
   const std::string state = vm_ + "vmx/guestTools/installState/val";
   ASSERT_EQ("none", Read(state));
   // The same call works both ways, from none to initiated and back. The test waits for the first
   // change before it toggles again.
   vm->ToggleToolsInstall();
   ASSERT_TRUE(LoopUntil([&] { return Read(state) == "initiated"; }));
   vm->ToggleToolsInstall();
   ASSERT_TRUE(LoopUntil([&] { return Read(state) == "none"; }));

   auto pending = [this] {
      return vmdb::ChildIterator(models_->root, vm_ + "vmx/guestTools/installState/req/#/")
         .IsValid();
   };
   /* Cancelled: nothing shown once the request has ended. */
   Say("next tools cancelled");
   vm->ToggleToolsInstall();
   // The request must be there as soon as the call returns. Without this check the wait for its
   // end could succeed before it had even begun.
   ASSERT_TRUE(pending());
   ASSERT_TRUE(LoopUntil([&] { return !pending(); }));
   EXPECT_TRUE(dlgs_->made.empty());

   Say("next tools error -43 No tools");
   vm->ToggleToolsInstall();
   ASSERT_TRUE(LoopUntil([&] { return !dlgs_->made.empty(); }));
   EXPECT_EQ("Error|Error toggling Halvex Tools Install: No tools.|", LastMade());
   // A failed toggle leaves the state where it was.
   EXPECT_EQ("none", Read(state));
}


TEST_F(VmGuestTest, TheUpgradeRunsOnlyOnAPoweredOffVm)
{
   TestVM *vm = Make();
   Slots up;
   vm->UpgradeHardware(up.Abort(), up.Done());
   ASSERT_TRUE(LoopUntil([&] { return up.Ended(); }));
   EXPECT_EQ(1, up.done) << up.text;
   delete vm;
   /* The process the job started goes again. */
   ASSERT_TRUE(LoopUntil([&] {
      return VMHSFindVM(client_->hs, vm_.c_str())->mountState == VMHSVM_UNMOUNTED;
   }));

   /* A job already there, a running and a suspended VM: nothing asked. */
   const char *const before[] = {"job", "powerOn", "suspend"};
   for (const char *b : before) {
      SCOPED_TRACE(b);
      if (std::string(b) == "job") {
         Write(vm_ + "vmx/upgradeJob/#7/run", "0");
      } else {
         Erase(vm_ + "vmx/upgradeJob/#7");
         ASSERT_EQ("done", Outcome(Cmd(b, {})));
      }
      vm = Make();
      auto jobs = [this] {
         size_t n = 0;
         for (vmdb::ChildIterator it(models_->root, vm_ + "vmx/upgradeJob/#/"); it.IsValid();
              it.Next()) {
            n++;
         }
         return n;
      };
      // Compared with the count before the call and not with zero, because the first case starts
      // with one job already there.
      size_t before = jobs();
      Slots refused;
      vm->UpgradeHardware(refused.Abort(), refused.Done());
      EXPECT_EQ(before, jobs());
      EXPECT_FALSE(vm->CanUpgradeHardware());
      // Neither slot is called on a refusal, so a caller cannot wait for one of them to learn of
      // it.
      EXPECT_FALSE(refused.Ended());
      delete vm;
   }
}


TEST_F(VmGuestTest, AFailedUpgradeIsShownUnlessCancelledOrSilent)
{
   /* A launch that fails ends the job in an error without a text. */
   setenv("HALVEX_STANDIN_MODE", "exit-at-once", 1);
   TestVM *vm = Make();
   Slots failed;
   vm->UpgradeHardware(failed.Abort(), failed.Done());
   ASSERT_TRUE(LoopUntil([&] { return failed.Ended(); }));
   EXPECT_EQ(1, failed.errors);
   EXPECT_FALSE(failed.cancelled);
   // The old job must have left the database, since an existing job keeps a new upgrade from being
   // started.
   ASSERT_TRUE(LoopUntil([&] { return !HasJob(); }));

   /* Without a handler of the caller's, such a failure shows nothing. */
   vm->UpgradeHardware(cui::AbortSlot(), cui::VM::DoneSlot());
   ASSERT_TRUE(HasJob());
   ASSERT_TRUE(LoopUntil([&] { return !HasJob(); }));
   EXPECT_TRUE(dlgs_->made.empty());

   // The handler is called directly to reach errors that do have a text. A dialog needs both: not
   // cancelled and a text that is not empty.
   const struct {
      bool cancelled;
      const char *text;
      const char *shown;   /* NULL: no dialog */
   } cases[] = {
      {false, "Launch failed", "Error|Unable to upgrade virtual machine: Launch failed.\n|"},
      {true, "Launch failed", NULL},
      {false, "", NULL},
   };
   for (const auto &c : cases) {
      size_t made = dlgs_->made.size();
      vm->OnUpgradeError(c.cancelled, cui::Error(c.text));
      if (c.shown == NULL) {
         EXPECT_EQ(made, dlgs_->made.size()) << c.text;
      } else {
         EXPECT_EQ(c.shown, LastMade());
      }
   }
}


TEST_F(VmGuestTest, TheUpgradeIsOfferedFromUiVersionFiveOnAnIdlePoweredOffVm)
{
   TestVM *vm = Make();
   // The offer needs three things together: a version of at least 5, the status stopped and no
   // power request under way. Each refusing row breaks just one of them.
   const struct {
      const char *uiVersion;
      const char *status;
      bool powerRequest;
      bool offered;
   } cases[] = {
      {"4", "stopped", false, false},
      {"5", "stopped", false, true},
      {"6", "stopped", false, true},
      {"5", "busy", false, false},
      {"5", "stopped", true, false},
   };
   for (const auto &c : cases) {
      Write({{"setup/product/uiVersion", c.uiVersion}, {vm_ + "status", c.status}});
      if (c.powerRequest) {
         // A value here is enough to stand for a pending power request; the element it points to
         // is not created. The other rows erase it, so that no row depends on the one before.
         Write(vm_ + "vmx/execState/new", vm_ + "vmx/execState/req/#9");
      } else {
         Erase(vm_ + "vmx/execState/new");
      }
      EXPECT_EQ(c.offered, vm->CanUpgradeHardware())
         << c.uiVersion << " " << c.status << " " << c.powerRequest;
   }
   // The state is brought back to that of an offered row, with the version still 5, so that the
   // job written next is the sole reason for the refusal.
   Erase(vm_ + "vmx/execState/new");
   Write(vm_ + "status", "stopped");
   Write(vm_ + "vmx/upgradeJob/#3/run", "0");
   EXPECT_FALSE(vm->CanUpgradeHardware());
}


TEST_F(VmGuestTest, CtrlAltDelReachesTheConsole)
{
   TestVM *vm = MakeRunning();
   vm->SendCtrlAltDel();
   // The event goes through the running process, so its log line is waited for; the count must be
   // exactly one.
   ASSERT_TRUE(LoopUntil([&] { return Count("standin: mks/ctrlAltDelEvent 1") == 1; }));
}

} // namespace
