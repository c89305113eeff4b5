/* vmLedMgr_test.cpp --
 *    The activity lights of a machine: the list built from "led/" and the
 *    machine's configuration, each light following its own node, the
 *    rebuilds, the lights' lifetime, and the lights a running VM process
 *    stand-in publishes.
 */
#include "cui/vmLedMgr.h"

#include <memory>
#include <string>
#include <vector>

#include "cui/vmDevice.h"
#include "standinVmBed.h"
#include "vmdbTestUtil.h"

namespace {

typedef std::vector<std::string> Texts;

/* Two processors, a CD-ROM image on ide1:0, two adapters, USB and sound. */
const std::string kLedVm = std::string(kCuiTestVm) +
   "numvcpus = \"2\"\n"
   "ide1:0.present = \"TRUE\"\n"
   "ide1:0.deviceType = \"cdrom-image\"\n"
   "ide1:0.fileName = \"/iso/tools.iso\"\n"
   "ethernet0.present = \"TRUE\"\n"
   "ethernet1.present = \"TRUE\"\n"
   "usb.present = \"TRUE\"\n"
   "sound.present = \"TRUE\"\n";

/* What every light of one manager was told, and how many live. */
struct LedLog {
   Texts calls;   /* "<label> <key> state <n>" or "<label> <key> text <t>" */
   int alive = 0;
   Texts Take() {
      Texts t;
      t.swap(calls);
      return t;
   }
};

class TLed : public cui::VMLed {
public:
   TLed(cui::vmdevice::Device *device, LedLog *log) : VMLed(device), log_(log) { log_->alive++; }
   ~TLed() override { log_->alive--; }
   void SetState(int state) override {
      log_->calls.push_back(GetName() + " " + GetKey() + " state " + std::to_string(state));
   }
   void SetText(const std::string &text) override {
      log_->calls.push_back(GetName() + " " + GetKey() + " text " + text);
   }

private:
   LedLog *log_;
};

class TLedMgr : public cui::VMLedMgr {
public:
   /* log outlives the manager: the base deletes the lights. */
   TLedMgr(cui::VM *vm, bool noCpuLeds, LedLog *log)
      : VMLedMgr(vm, noCpuLeds), log_(log) {}
   ~TLedMgr() override {}

   void ClearLeds() override {
      VMLedMgr::ClearLeds();
      clears++;
   }
   /* "<label> <key>" of each light, in the list's order. */
   Texts Names() const {
      Texts names;
      for (cui::VMLed *led : GetLeds()) {
         names.push_back(led->GetName() + " " + led->GetKey());
      }
      return names;
   }

   int clears = 0;
   cui::VM *GetVMForTest() const { return GetVM(); }
   /* A light of this key makes the factory throw. */
   std::string failFor;

protected:
   cui::VMLed *CreateLed(cui::vmdevice::Device *device) override {
      if (!failFor.empty() && device->GetKey() == failFor) {
         throw cui::Error("factory broke");
      }
      return new TLed(device, log_);
   }

private:
   LedLog *log_;
};


class LedTest : public StandinVmTest {
protected:
   const char *VmText() const override { return kLedVm.c_str(); }

   /* A derived manager on the model, built on an empty "led/". */
   std::unique_ptr<TLedMgr> Manager(bool noCpuLeds = false) {
      return std::unique_ptr<TLedMgr>(new TLedMgr(Make(), noCpuLeds, &log));
   }
   /* Writes values below the VM's "led/". */
   void Led(const CuiValues &values) {
      CuiValues abs;
      for (const auto &v : values) {
         abs.push_back({vm_ + "led/" + v.first, v.second});
      }
      Write(abs);
   }
   /* Turns the loop until the manager was rebuilt n times in all. */
   bool Rebuilt(TLedMgr &m, int n) {
      return LoopUntil([&] { return m.clears >= n; });
   }
   bool Told(size_t n) {
      return LoopUntil([&] { return log.calls.size() >= n; });
   }

   /* Two processors, a CD-ROM, a key no device has, a USB light with a
    * key of its own and an adapter. */
   const CuiValues kLights = {
      {"cpu/#0/id", "0"},           {"cpu/#0/mhz", "0"},
      {"cpu/#1/id", "1"},           {"cpu/#1/mhz", "800"},
      {"dev/#0/key", "ide1:0"},     {"dev/#0/type", "cdrom"},    {"dev/#0/state", "on"},
      {"dev/#1/key", "ide3:5"},     {"dev/#1/state", "on"},
      {"dev/#2/key", "usb:1"},      {"dev/#2/type", "usb"},      {"dev/#2/state", "disconnected"},
      {"dev/#3/key", "ethernet0"},  {"dev/#3/type", "nic"},
   };
   LedLog log;
   const Texts kListed = {"CPUs vcpu", "CPUs vcpu", "CD-ROM 1 ide1:0", "USB Controller usb",
                          "Ethernet 1 ethernet0"};
};


TEST_F(LedTest, TheListFollowsTheKeysProcessorsFirst)
{
   std::unique_ptr<TLedMgr> m = Manager();
   EXPECT_TRUE(m->GetLeds().empty());
   EXPECT_EQ(0, log.alive);

   /* Both watches hear the commit; each build tells each of its lights
    * its value as it makes it. */
   Led(kLights);
   ASSERT_TRUE(Rebuilt(*m, 2));
   EXPECT_EQ(kListed, m->Names());
   EXPECT_EQ(5, log.alive);
   Texts told = log.Take();
   ASSERT_EQ(10u, told.size());
   EXPECT_EQ((Texts{"CPUs vcpu text 0000", "CPUs vcpu text 0800", "CD-ROM 1 ide1:0 state 0",
                    "USB Controller usb state 2", "Ethernet 1 ethernet0 state 1"}),
             Texts(told.begin() + 5, told.end()));

   /* A clock or a state reaches its one light and rebuilds nothing. */
   std::vector<cui::VMLed *> before = m->GetLeds();
   const struct {
      const char *path;
      const char *value;
      const char *told;
   } changes[] = {
      {"cpu/#1/mhz", "2400", "CPUs vcpu text 2400"},
      {"cpu/#0/mhz", "12345", "CPUs vcpu text 12345"},
      {"cpu/#0/mhz", "800", "CPUs vcpu text 0800"},
      {"dev/#0/state", "off", "CD-ROM 1 ide1:0 state 1"},
      {"dev/#3/state", "on", "Ethernet 1 ethernet0 state 0"},
      {"dev/#2/state", "on", "USB Controller usb state 0"},
      {"dev/#3/state", "disconnected", "Ethernet 1 ethernet0 state 2"},
   };
   int clears = m->clears;
   for (const auto &c : changes) {
      Led({{c.path, c.value}});
      ASSERT_TRUE(Told(1)) << c.path;
      EXPECT_EQ(Texts{c.told}, log.Take());
   }
   /* A light without a device stays without one. */
   Led({{"dev/#1/state", "off"}});
   Led({{"dev/#0/state", "on"}});
   ASSERT_TRUE(Told(1));
   EXPECT_EQ(Texts{"CD-ROM 1 ide1:0 state 0"}, log.Take());
   EXPECT_EQ(clears, m->clears);
   EXPECT_EQ(before, m->GetLeds());

   /* Any key change deletes every light and reads the list anew. */
   Led({{"dev/#1/key", "ethernet1"}});
   ASSERT_TRUE(Rebuilt(*m, clears + 1));
   EXPECT_EQ((Texts{"CPUs vcpu", "CPUs vcpu", "CD-ROM 1 ide1:0", "Ethernet 2 ethernet1",
                    "USB Controller usb", "Ethernet 1 ethernet0"}),
             m->Names());
   EXPECT_EQ(6, log.alive);
   /* So does a processor's id. */
   clears = m->clears;
   Led({{"cpu/#2/id", "2"}});
   ASSERT_TRUE(Rebuilt(*m, clears + 1));
   EXPECT_EQ(7u, m->GetLeds().size());

   /* Gone: no lights. */
   Erase(vm_ + "led");
   ASSERT_TRUE(LoopUntil([&] { return m->GetLeds().empty(); }));
   EXPECT_EQ(0, log.alive);
}


TEST_F(LedTest, TheBaseFactoryOfTheConstructorMakesNoLights)
{
   Led(kLights);
   /* The base manager makes none at all. */
   {
      cui::VMLedMgr base(Make(), false);
      EXPECT_TRUE(base.GetLeds().empty());
   }
   std::unique_ptr<TLedMgr> m(new TLedMgr(model_, false, &log));
   EXPECT_TRUE(m->GetLeds().empty());
   /* The derived ClearLeds was not in force either. */
   EXPECT_EQ(0, m->clears);
   Led({{"dev/#9/key", "sound"}});
   ASSERT_TRUE(Rebuilt(*m, 1));
   Texts listed = kListed;
   listed.push_back("Sound Adapter sound");
   EXPECT_EQ(listed, m->Names());
}


TEST_F(LedTest, WithoutProcessorLightsTheirIdsRebuildNothing)
{
   std::unique_ptr<TLedMgr> m = Manager(true);
   Led(kLights);
   ASSERT_TRUE(Rebuilt(*m, 1));
   EXPECT_EQ((Texts{"CD-ROM 1 ide1:0", "USB Controller usb", "Ethernet 1 ethernet0"}), m->Names());
   log.Take();
   int clears = m->clears;
   Led({{"cpu/#5/id", "5"}});
   Led({{"cpu/#0/mhz", "900"}});
   /* The state change after them is the barrier. */
   Led({{"dev/#0/state", "off"}});
   ASSERT_TRUE(Told(1));
   EXPECT_EQ(Texts{"CD-ROM 1 ide1:0 state 1"}, log.Take());
   EXPECT_EQ(clears, m->clears);
}


TEST_F(LedTest, NoCallbackOutlivesItsLight)
{
   std::unique_ptr<TLedMgr> m = Manager();
   Led(kLights);
   ASSERT_TRUE(Rebuilt(*m, 2));
   int clears = m->clears;

   /* A rebuild in the same delivery as state changes of the old lights. */
   Led({{"dev/#0/state", "off"}, {"dev/#3/state", "on"}, {"cpu/#0/mhz", "1"},
        {"dev/#3/key", "ethernet1"}});
   Led({{"dev/#0/state", "on"}});
   ASSERT_TRUE(Rebuilt(*m, clears + 1));
   VmhsTestDrainLoop();
   EXPECT_EQ(5, log.alive);
   EXPECT_EQ("Ethernet 2 ethernet1", m->Names().back());

   /* Destroyed with changes queued for its lights. */
   Led({{"dev/#0/state", "off"}, {"cpu/#1/mhz", "3"}});
   Led({{"dev/#0/key", "ethernet0"}});
   EXPECT_EQ(5u, m->GetLeds().size());
   m.reset();
   EXPECT_EQ(0, log.alive);
   VmhsTestDrainLoop();
   Led({{"dev/#3/state", "off"}, {"dev/#4/key", "usb"}});
   VmhsTestDrainLoop();
}


TEST_F(LedTest, AFailingBuildOrAMachineGoneEndsOnlyItsCallback)
{
   std::unique_ptr<TLedMgr> m = Manager();
   /* The factory gives up at the adapter: the lights before it stay. */
   m->failFor = "ethernet0";
   VmdbLogMark mark;
   Led(kLights);
   ASSERT_TRUE(Rebuilt(*m, 2));
   ASSERT_TRUE(LoopUntil([&] { return mark.Has("cui::VMLedMgr::BuildLeds: factory broke"); }))
      << mark.Text();
   EXPECT_EQ((Texts{"CPUs vcpu", "CPUs vcpu", "CD-ROM 1 ide1:0", "USB Controller usb"}),
             m->Names());

   /* The machine goes while its lights are shown: its "led/" goes with
    * it, and the closing model takes the watches along. */
   m->failFor.clear();
   Led({{"dev/#3/key", "ethernet1"}});
   ASSERT_TRUE(LoopUntil([&] { return m->GetLeds().size() == 5; }));
   ASSERT_EQ(0, VMHS_UnmanageVM(client_->hs, vm_.c_str(), TRUE));
   ASSERT_TRUE(LoopUntil([&] { return model_ == NULL; }));
   VmhsTestDrainLoop();
   EXPECT_EQ(nullptr, m->GetVMForTest());
   EXPECT_TRUE(m->GetLeds().empty());
   EXPECT_EQ(0, log.alive);
}


TEST_F(LedTest, TheStandInsLightsWhileItRuns)
{
   std::unique_ptr<TLedMgr> m = Manager();
   ASSERT_EQ("done", Power("powerOn"));
   /* Its own processor light arrives with the link. */
   ASSERT_TRUE(LoopUntil([&] { return m->GetLeds().size() == 1; }));
   EXPECT_EQ(Texts{"CPUs vcpu"}, m->Names());
   Say("begin\nset led/dev/#0/key ide1:0\nset led/dev/#0/type cdrom\n"
       "set led/dev/#1/key ethernet0\nset led/dev/#1/type nic\nset led/dev/#1/state on\ncommit");
   ASSERT_TRUE(LoopUntil([&] { return m->GetLeds().size() == 3; }));
   EXPECT_EQ((Texts{"CPUs vcpu", "CD-ROM 1 ide1:0", "Ethernet 1 ethernet0"}), m->Names());
   log.Take();
   Say("set led/dev/#0/state on");
   ASSERT_TRUE(Told(1));
   EXPECT_EQ(Texts{"CD-ROM 1 ide1:0 state 0"}, log.Take());
   Say("set led/cpu/#0/mhz 2400");
   ASSERT_TRUE(Told(1));
   EXPECT_EQ(Texts{"CPUs vcpu text 2400"}, log.Take());

   /* Powered off, the lights go. */
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(LoopUntil([&] { return m->GetLeds().empty(); }));
   EXPECT_EQ(0, log.alive);
}

} // namespace
