/* vmEditable_test.cpp --
 *    The editable configuration's values: defaults, the setters and
 *    their signals, the guest OS that follows the configuration version,
 *    and the memory limits that the host's answer brings, against real
 *    host services and their published guest tables.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cui/vm.h"
#include "vmDeviceBed.h"
#include "vmdbTestUtil.h"

namespace {

using cui::VMEditable;

/* Every signal of a configuration, recorded by name ("powerType 1"). */
class SignalLog {
public:
   // The slots capture a bare this and are not disconnected when the log goes. So a log must stay
   // at the address where it was built, and the configuration must emit nothing once its log is
   // destroyed.
   explicit SignalLog(VMEditable &e) {
      Plain(e.cfgPathChanged, "cfgPath");
      Plain(e.cfgVersionChanged, "cfgVersion");
      Plain(e.guestOSChanged, "guestOS");
      // The seven numbers go to limits and the bare name to seen, so a test can check the order of
      // signals and the values apart from each other.
      e.memoryLimitsChanged.connect([this](int a, int b, int c, int d, int f, int g, int h) {
         limits.push_back({a, b, c, d, f, g, h});
         seen.push_back("memoryLimits");
      });
      Plain(e.redoLogDirChanged, "redoLogDir");
      WithArg(e.powerTypeChanged, "powerType");
      Plain(e.powerOnAtStartupChanged, "powerOnAtStartup");
      Plain(e.fullScreenAtPowerOnChanged, "fullScreenAtPowerOn");
      Plain(e.exitAtPowerOffChanged, "exitAtPowerOff");
      Plain(e.undoPointDisabledChanged, "undoPointDisabled");
      Plain(e.undoPointActionChanged, "undoPointAction");
      Plain(e.privateChanged, "private");
      Plain(e.runWithDebugInfoChanged, "runWithDebugInfo");
      Plain(e.disableAccelerationChanged, "disableAcceleration");
      Plain(e.logVmSampleChanged, "logVmSample");
      Plain(e.templateChanged, "template");
      Plain(e.memTrimRateChanged, "memTrimRate");
      WithArg(e.autoStartStopChanged, "autoStartStop");
      Plain(e.powerStateChanged, "powerState");
      Plain(e.nameChanged, "name");
   }

   /* What was seen since the last call. */
   std::vector<std::string> Take() {
      // The swap leaves seen empty for the next step of a test. limits is not touched: its size
      // counts the answers over the whole life of the log.
      std::vector<std::string> taken;
      taken.swap(seen);
      return taken;
   }

   std::vector<std::string> seen;
   std::vector<std::vector<int>> limits;

private:
   // The name is captured by value, because the parameter is a temporary made from a literal and
   // is gone long before the signal fires.
   void Plain(sigc::signal<void> &s, const std::string &name) {
      s.connect([this, name] { seen.push_back(name); });
   }
   void WithArg(sigc::signal<void, int> &s, const std::string &name) {
      s.connect([this, name](int arg) { seen.push_back(name + " " + std::to_string(arg)); });
   }
};

typedef std::vector<std::string> Seen;


class EditableTest : public CuiModelTest {
protected:
   // The base must run first, as the configuration is built on its host_. The log is attached
   // after the construction, so it never holds a signal emitted while the configuration was being
   // built.
   void SetUp() override {
      CuiModelTest::SetUp();
      edit.reset(new TEditable(host_));
      signals.reset(new SignalLog(*edit));
   }
   // The reverse of SetUp: the configuration goes while the base's host is still set up.
   void TearDown() override {
      signals.reset();
      edit.reset();
      CuiModelTest::TearDown();
   }

   /* Waits for the answer of a memory request sent now: the host answers
    * its commands in order, so every earlier request was answered too. */
   void AwaitEarlierAnswers() {
      // Both slots set the flag, since a refusal is as good as a number here: it too proves that
      // the requests sent before it were dealt with. The drain afterwards runs what those answers
      // left in the main loop.
      bool answered = false;
      host_->GetVmMaxMemory([&](int) { answered = true; },
                            [&](bool, const cui::Error &) { answered = true; });
      ASSERT_TRUE(LoopUntil([&] { return answered; }));
      VmhsTestDrainLoop();
   }

   std::unique_ptr<TEditable> edit;
   std::unique_ptr<SignalLog> signals;
};


TEST_F(EditableTest, ANewConfigurationHoldsTheDefaultsAndTheHostsLimits)
{
   EXPECT_EQ(8, edit->GetCfgVersion());
   EXPECT_EQ(0, edit->GetHwVersion());
   EXPECT_EQ(30, edit->GetMemTrimRate());
   EXPECT_TRUE(edit->IsPrivate());
   // Walks the operation codes as a range, so it relies on OP_POWER_ON to OP_RESET being
   // consecutive.
   for (int op = cui::VM::OP_POWER_ON; op <= cui::VM::OP_RESET; op++) {
      EXPECT_FALSE(edit->GetPowerType(op)) << op;
   }
   EXPECT_EQ(0, edit->GetUndoPointAction());
   EXPECT_EQ(0, edit->GetAutoStartStop(0));
   EXPECT_EQ(0, edit->GetAutoStartStop(1));
   EXPECT_EQ("", edit->GetName());
   EXPECT_EQ("", edit->GetCfgPath());
   EXPECT_EQ("", edit->GetRedoLogDir());
   EXPECT_EQ("", edit->GetGuestOS().key);
   EXPECT_EQ("", edit->GetGuestOS().name);
   EXPECT_EQ(cui::VM::POWERED_OFF, edit->GetPowerState());
   EXPECT_FALSE(edit->GetPowerOnAtStartup() || edit->GetFullScreenAtPowerOn() ||
                edit->GetExitAtPowerOff() || edit->IsUndoPointDisabled() ||
                edit->GetRunWithDebugInfo() || edit->GetDisableAcceleration() ||
                edit->GetLogVmSample() || edit->IsTemplate());

   /* The controller lists count controllers: the host answers them for
    * the device types 5 and 6. Read when the configuration is built. */
   Write({{"cfgLimits/dev/ideDev/maxCtlr", "3"},
          {"cfgLimits/dev/scsiDev/maxCtlr", "2"},
          {"cfgLimits/dev/nic/max", "5"}});
   // The limits were written after SetUp had built edit, so they show in a second configuration.
   // That edit still does not say 3 further down proves that the limit is read once, at
   // construction, and not on each call.
   TEditable fresh(host_);
   EXPECT_EQ(3, fresh.ideCtlrList.GetMaxDevices());
   EXPECT_EQ(2, fresh.scsiCtlrList.GetMaxDevices());
   EXPECT_EQ(5, fresh.nicList.GetMaxDevices());
   EXPECT_EQ(1, fresh.cpuList.GetMaxDevices());
   EXPECT_EQ(1, fresh.memoryList.GetMaxDevices());
   EXPECT_EQ(1, fresh.videoList.GetMaxDevices());
   EXPECT_NE(3, edit->ideCtlrList.GetMaxDevices());
   /* Building one asks nothing of the host that answers later. */
   EXPECT_EQ(Seen{}, signals->Take());
}

TEST_F(EditableTest, EachSetterAnnouncesOnlyAChangeOnItsOwnSignal)
{
   // One setter with its expected effect. Both functions work on the same configuration, so what a
   // row sets is still set when the later rows run.
   struct Row {
      std::function<void()> set;   /* to a value other than the default */
      std::function<bool()> reads;   /* the getter gives that value */
      std::string signal;
   };
   TEditable &e = *edit;
   // The order of the rows matters. The row for operation 1 also checks that 4 is still off, so it
   // must come before the row that turns 4 on; in the same way autoStartStop 1 is checked against
   // an untouched 0 and must come first.
   const Row rows[] = {
      {[&] { e.SetName("Box"); }, [&] { return e.GetName() == "Box"; }, "name"},
      {[&] { e.SetCfgPath("/vms/Box.hvx"); }, [&] { return e.GetCfgPath() == "/vms/Box.hvx"; },
       "cfgPath"},
      {[&] { e.SetRedoLogDir("/redo/"); }, [&] { return e.GetRedoLogDir() == "/redo/"; },
       "redoLogDir"},
      {[&] { e.SetPowerOnAtStartup(true); }, [&] { return e.GetPowerOnAtStartup(); },
       "powerOnAtStartup"},
      {[&] { e.SetFullScreenAtPowerOn(true); }, [&] { return e.GetFullScreenAtPowerOn(); },
       "fullScreenAtPowerOn"},
      {[&] { e.SetExitAtPowerOff(true); }, [&] { return e.GetExitAtPowerOff(); },
       "exitAtPowerOff"},
      {[&] { e.SetUndoPointDisabled(true); }, [&] { return e.IsUndoPointDisabled(); },
       "undoPointDisabled"},
      {[&] { e.SetPrivate(false); }, [&] { return !e.IsPrivate(); }, "private"},
      {[&] { e.SetRunWithDebugInfo(true); }, [&] { return e.GetRunWithDebugInfo(); },
       "runWithDebugInfo"},
      {[&] { e.SetDisableAcceleration(true); }, [&] { return e.GetDisableAcceleration(); },
       "disableAcceleration"},
      {[&] { e.SetLogVmSample(true); }, [&] { return e.GetLogVmSample(); }, "logVmSample"},
      {[&] { e.SetTemplate(true); }, [&] { return e.IsTemplate(); }, "template"},
      {[&] { e.SetMemTrimRate(0); }, [&] { return e.GetMemTrimRate() == 0; }, "memTrimRate"},
      {[&] { e.SetUndoPointAction(5); }, [&] { return e.GetUndoPointAction() == 5; },
       "undoPointAction"},
      {[&] { e.SetPowerType(1, true); },
       [&] { return e.GetPowerType(1) && !e.GetPowerType(0) && !e.GetPowerType(4); },
       "powerType 1"},
      {[&] { e.SetPowerType(4, true); }, [&] { return e.GetPowerType(4); }, "powerType 4"},
      {[&] { e.SetAutoStartStop(1, 1); },
       [&] { return e.GetAutoStartStop(1) == 1 && e.GetAutoStartStop(0) == 0; },
       "autoStartStop 1"},
      {[&] { e.SetAutoStartStop(0, 1); }, [&] { return e.GetAutoStartStop(0) == 1; },
       "autoStartStop 0"},
   };
   // Every row is set twice. The first call must give exactly one signal, the row's own; the
   // second passes the value already held and must give none, while the getter still reads it.
   for (const Row &r : rows) {
      r.set();
      EXPECT_EQ(Seen{r.signal}, signals->Take()) << r.signal;
      EXPECT_TRUE(r.reads()) << r.signal;
      r.set();
      EXPECT_EQ(Seen{}, signals->Take()) << r.signal;
      EXPECT_TRUE(r.reads()) << r.signal;
   }
   /* Back to the old value is a change again. */
   e.SetName("");
   e.SetPowerType(1, false);
   e.SetAutoStartStop(1, 0);
   // The extra parentheses keep the commas within the braces from splitting the macro's arguments.
   EXPECT_EQ((Seen{"name", "powerType 1", "autoStartStop 1"}), signals->Take());

   // The hardware version goes from 0 to 4, a real change, yet none of the recorded signals fires
   // for it.
   e.SetHwVersion(4);
   EXPECT_EQ(4, e.GetHwVersion());
   EXPECT_EQ(Seen{}, signals->Take());
}

TEST_F(EditableTest, TheGuestFollowsTheConfigurationVersion)
{
   /* No guest chosen: an unchanged version takes the default family's
    * default guest of that version. */
   std::string family = host_->GetDefaultGuestOSFamily(8);
   std::string fallback = host_->GetGuestOSFamily(family, 8).defaultGuest;
   ASSERT_NE("", fallback);
   // 8 is the version a new configuration already has, so cfgVersion stays silent; the guest is
   // looked up all the same, and guestOS is announced.
   edit->SetCfgVersion(8);
   EXPECT_EQ(Seen{"guestOS"}, signals->Take());
   EXPECT_EQ(fallback, edit->GetGuestOS().key);
   EXPECT_EQ(host_->GetGuestOSInfo(fallback, 8).path, edit->GetGuestOS().path);

   /* A guest that both tables hold: the same guest of the new table. */
   edit->SetGuestOS(host_->GetGuestOSInfo("winxphome", 8));
   signals->Take();
   // A real change from 8 to 7: the version is announced before the guest that was looked up for
   // it.
   edit->SetCfgVersion(7);
   EXPECT_EQ((Seen{"cfgVersion", "guestOS"}), signals->Take());
   EXPECT_EQ(7, edit->GetCfgVersion());
   cui::GuestOSInfo v7 = host_->GetGuestOSInfo("winxphome", 7);
   EXPECT_EQ(v7.path, edit->GetGuestOS().path);
   EXPECT_EQ(v7.defaultDiskSize, edit->GetGuestOS().defaultDiskSize);
   // Guards the test itself: if both tables gave the same path, the check above could not tell the
   // new record from the old one.
   EXPECT_NE(host_->GetGuestOSInfo("winxphome", 8).path, v7.path);
   /* The same version again keeps the record. */
   edit->SetCfgVersion(7);
   EXPECT_EQ(Seen{"guestOS"}, signals->Take());
   EXPECT_EQ(v7.path, edit->GetGuestOS().path);

   /* A guest the new table lacks: the host's error, the new version kept
    * with the old record, nothing announced. */
   cui::GuestOSInfo ubuntu = host_->GetGuestOSInfo("ubuntu", 8);
   // Back to 8 before ubuntu is set, so that the step to 7 is a change of version with a guest
   // from the table of 8. The signals of this preparation are thrown away.
   edit->SetCfgVersion(8);
   edit->SetGuestOS(ubuntu);
   signals->Take();
   try {
      edit->SetCfgVersion(7);
      ADD_FAILURE() << "no error";
   } catch (const cui::Error &e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find("'ubuntu'")) << e.what();
   }
   EXPECT_EQ(7, edit->GetCfgVersion());
   EXPECT_EQ(ubuntu.path, edit->GetGuestOS().path);
   EXPECT_EQ(Seen{}, signals->Take());

   /* No guest chosen and a new version: that version's default guest. */
   TEditable blank(host_);
   blank.SetCfgVersion(7);
   std::string family7 = host_->GetDefaultGuestOSFamily(7);
   std::string fallback7 = host_->GetGuestOSFamily(family7, 7).defaultGuest;
   EXPECT_EQ(host_->GetGuestOSInfo(fallback7, 7).path, blank.GetGuestOS().path);
}

TEST_F(EditableTest, EverySetGuestBringsTheMemoryLimitsOfTheHostAndTheGuest)
{
   /* ((1000 x 25) / 75) x 4 */
   Write({{"settingsState/val/allVMMemoryLimit", "sizeMb"},
          {"settingsState/val/allVMMemoryLimit/sizeMb", "1000"},
          {"settingsState/val/minVmMemPct", "75"}});
   cui::GuestOSInfo xp = host_->GetGuestOSInfo("winxphome", 8);
   // Set twice with the same record: each call sends its own memory request, so two answers must
   // arrive, and both are compared below.
   edit->SetGuestOS(xp);
   edit->SetGuestOS(xp);
   /* Stored and announced at once, even when equal. */
   EXPECT_EQ((Seen{"guestOS", "guestOS"}), signals->Take());
   EXPECT_EQ(xp.path, edit->GetGuestOS().path);
   ASSERT_TRUE(LoopUntil([&] { return signals->limits.size() == 2; }));

   int perVM = 0;
   // The per-VM limit is taken from the host instead of being written down here; the NULLs leave
   // out the values this test does not want.
   host_->GetMemoryLimits(NULL, NULL, NULL, NULL, &perVM);
   std::string guest;
   // Searches the published guest list for winxphome, as its position is not fixed here. Elements
   // are named by four hex digits, so index 10 is #000a. An empty key means the list has ended
   // without the guest, and the assertion stops the loop there.
   for (int i = 0; guest.empty(); i++) {
      char element[64];
      snprintf(element, sizeof element, "cfgLimits/guest/#%.4x/", i);
      ASSERT_NE("", Read(std::string(element) + "key")) << element;
      if (Read(std::string(element) + "key") == "winxphome") {
         guest = element;
      }
   }
   // In the order of the signal's arguments: the limit for all VMs, the percentage, the limit per
   // VM, the maximum worked out above, then the guest's minimum in the fifth place and its default
   // in the seventh.
   std::vector<int> want = {1000, 75, perVM, 1332, std::stoi(Read(guest + "memory/minMb")),
                            900, std::stoi(Read(guest + "memory/defaultMb"))};
   EXPECT_EQ(want, signals->limits[0]);
   EXPECT_EQ(want, signals->limits[1]);
   // The guest's minimum and default must differ, or the comparisons above would not notice the
   // two being swapped.
   EXPECT_NE(want[4], want[6]);
}

TEST_F(EditableTest, AnAnswerAfterTheConfigurationIsGoneIsDropped)
{
   bool announced = false;
   // A flag of its own, because the log is destroyed before the answer comes and could not tell.
   edit->memoryLimitsChanged.connect([&](int, int, int, int, int, int, int) { announced = true; });
   edit->SetGuestOS(host_->GetGuestOSInfo("winxphome", 8));
   /* The host's answer comes through the main loop: still on its way. */
   ASSERT_TRUE(signals->limits.empty());
   // The log goes first, then the configuration, with its request still unanswered. From here on
   // the answer has no receiver.
   signals.reset();
   edit.reset();
   // Set after the destruction, so that the text checked below covers the time in which the late
   // answer arrives.
   VmdbLogMark mark;
   AwaitEarlierAnswers();
   EXPECT_FALSE(announced);
   EXPECT_EQ(std::string::npos, mark.Text().find("VMEditable")) << mark.Text();

   /* The host goes on: a configuration made now hears its own answer. */
   edit.reset(new TEditable(host_));
   signals.reset(new SignalLog(*edit));
   edit->SetGuestOS(host_->GetGuestOSInfo("winxphome", 8));
   ASSERT_TRUE(LoopUntil([&] { return signals->limits.size() == 1; }));
}

TEST_F(EditableTest, AGuestTheLimitsDoNotListIsLoggedNotAnnounced)
{
   // Just the key is filled in: it is what the limits are looked up by, and no guest in the host's
   // list has it.
   cui::GuestOSInfo stray;
   stray.key = "nosuchguest";
   VmdbLogMark mark;
   edit->SetGuestOS(stray);
   EXPECT_EQ(Seen{"guestOS"}, signals->Take());
   // Waiting for a signal that must not come would prove nothing. A later request that has been
   // answered shows that the one for the stray guest was answered too.
   AwaitEarlierAnswers();
   EXPECT_EQ(Seen{}, signals->Take());
   EXPECT_TRUE(mark.Has("cui::VMEditable::OnVmMaxMemory: No info found for guest Operating "
                        "System key: 'nosuchguest'"))
      << mark.Text();
   /* The configuration goes on: a known guest brings its limits. */
   edit->SetGuestOS(host_->GetGuestOSInfo("winxphome", 8));
   ASSERT_TRUE(LoopUntil([&] { return signals->limits.size() == 1; }));
}

TEST_F(EditableTest, AnOperationOutsideTheFiveStops)
{
   // The threadsafe style runs the test anew in a child process up to the statement that dies,
   // instead of going on from a fork of this one.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The expected text holds a source position in vmEditable, so it has to be adapted when code
   // above that point is added or removed. The two values lie on either side of the valid range.
   EXPECT_DEATH(edit->GetPowerType(7), "NOT_REACHED apps/lib/cui/vmEditable:295");
   EXPECT_DEATH(edit->GetPowerType(-1), "NOT_REACHED apps/lib/cui/vmEditable:295");
}


class EditableCannedTest : public CuiCannedTest {};

TEST_F(EditableCannedTest, AFailedRequestAnnouncesNothing)
{
   // A guest list of one entry, written by hand, with a minimum and a default that differ so that
   // they can be told apart below.
   Write({{"cfgLimits/guest/#0/key", "winxphome"},
          {"cfgLimits/guest/#0/memory/minMb", "64"},
          {"cfgLimits/guest/#0/memory/defaultMb", "256"}});
   CannedCmdServer &server = Serve("memory", "getVmMaxMb");
   server.AnswerError(-44, "no memory for you");
   TEditable edit(host_);
   SignalLog signals(edit);
   cui::GuestOSInfo xp;
   xp.key = "winxphome";
   VmdbLogMark mark;
   edit.SetGuestOS(xp);
   bool answered = false;
   // A second request to the same server, which refuses it as well. The first slot leaves the flag
   // alone, so an unexpected success would make the wait fail.
   host_->GetVmMaxMemory([&](int) {}, [&](bool, const cui::Error &) { answered = true; });
   ASSERT_TRUE(LoopUntil([&] { return answered; }));
   VmhsTestDrainLoop();
   // Two requests: the one SetGuestOS sent and the test's own. Without this count the silence
   // checked next could simply mean that nothing had been asked.
   EXPECT_EQ(2u, server.served.size());
   EXPECT_EQ(Seen{"guestOS"}, signals.Take());
   EXPECT_FALSE(mark.Has("no memory for you")) << mark.Text();

   /* The same guest with an answer: the limits arrive. */
   server.AnswerDone({{"vmMaxMb", "1234"}});
   edit.SetGuestOS(xp);
   ASSERT_TRUE(LoopUntil([&] { return signals.limits.size() == 1; }));
   EXPECT_EQ(1234, signals.limits[0][3]);
   EXPECT_EQ(64, signals.limits[0][4]);
   EXPECT_EQ(256, signals.limits[0][6]);
}

} // namespace
