/* vmBuild_test.cpp --
 *    Building the VM model on a database with the host schema and no host
 *    services. The build registers its watches below the machine's node
 *    with the references there looked at once: each still follows its
 *    node, the reference nodes among them. The power state the first runs
 *    read once is read anew as soon as it changes.
 */
#include <string>
#include <vector>

#include "cui/vm.h"
#include "cuiModelTestUtil.h"

namespace {

const std::string kVm = "/vm/#1/";

class VmBuildTest : public CuiCannedTest {
protected:
   void SetUp() override {
      CuiCannedTest::SetUp();
      Write({{kVm + "cfgPath", "/vms/box.hvx"},
             {kVm + "vmx/cfgVersion", "8"},
             {kVm + "vmx/execState/val", "poweredOff"}});
   }
   /* (power on, power off, suspend, can reset, running, can fit guest) */
   static std::string States(cui::VM *vm) {
      return std::to_string(vm->GetPowerOnState()) + std::to_string(vm->GetPowerOffState()) +
             std::to_string(vm->GetSuspendState()) + (vm->CanReset() ? "R" : "-") +
             (vm->IsRunning() ? "r" : "-") + (vm->CanFitGuestToWindow() ? "F" : "-");
   }
};


TEST_F(VmBuildTest, TheWatchesOfABuildFollowTheirNodes)
{
   cui::VM *vm = new cui::VM(models_->root, kVm, dlgs_, host_);
   const struct {
      CuiValues values;
      sigc::signal<void> *signal;
   } cases[] = {
      {{{kVm + "vmx/cfgState/val/name", "Other"}}, &vm->nameChanged},
      {{{kVm + "vmx/cfgState/val/guestOS", "other"}}, &vm->guestOSChanged},
      {{{kVm + "vmx/remDev/#1/key", "ide0:0"}}, &vm->remoteDevicesChanged},
      {{{kVm + "vmx/usbDev/#1/name", "Stick"}}, &vm->usbDevicesChanged},
      /* A reference node itself: its own value, where it leads. */
      {{{kVm + "vmx/execState/req/#9/val", "poweredOn"},
        {kVm + "vmx/execState/new", kVm + "vmx/execState/req/#9/"}},
       &vm->powerRequestChanged},
      {{{kVm + "vmx/cfgState/req/#2/val/name", "Pending"},
        {kVm + "vmx/cfgState/new", kVm + "vmx/cfgState/req/#2/"}},
       &vm->actionsChanged},
      {{{kVm + "vmx/cfgVersion", "9"}}, &vm->cfgVersionChanged},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.values[0].first);
      int seen = 0;
      sigc::connection cnx = c.signal->connect([&] { seen++; });
      Write(c.values);
      EXPECT_TRUE(LoopUntil([&] { return seen > 0; }));
      cnx.disconnect();
   }
   EXPECT_EQ(cui::VM::ACTION_PENDING, vm->GetPowerOnState());
   EXPECT_EQ(9, vm->GetCfgVersion());
   delete vm;
}


/* The first runs read the power state once; a change right after the
 * build is read at once, and its delivery brings the actions and the
 * guest's capability along. */
TEST_F(VmBuildTest, ThePowerStateOfABuildIsReadAnewWhenItChanges)
{
   const struct {
      const char *before;   /* at the build */
      const char *built;
      const char *after;    /* written after it */
      const char *changed;
   } cases[] = {
      {"poweredOff", "130---", "poweredOn", "311RrF"},
      {"poweredOn", "311RrF", "suspended", "103---"},
      {"suspended", "103---", "poweredOff", "130---"},
   };
   Write(kVm + "guest/caps/resolutionSet", "1");
   for (const auto &c : cases) {
      SCOPED_TRACE(c.before);
      Write(kVm + "vmx/execState/val", c.before);
      cui::VM *vm = new cui::VM(models_->root, kVm, dlgs_, host_);
      EXPECT_EQ(c.built, States(vm));
      int changes = 0;
      vm->powerStateChanged.connect([&] { changes++; });
      Write(kVm + "vmx/execState/val", c.after);
      int after = std::string(c.after) == "poweredOn"   ? cui::VM::POWERED_ON
                  : std::string(c.after) == "suspended" ? cui::VM::SUSPENDED
                                                        : cui::VM::POWERED_OFF;
      EXPECT_EQ(after, vm->GetPowerState());
      EXPECT_TRUE(LoopUntil([&] { return changes > 0; }));
      EXPECT_EQ(c.changed, States(vm));
      delete vm;
   }
}

} // namespace
