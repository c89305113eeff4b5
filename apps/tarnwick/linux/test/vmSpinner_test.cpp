/* vmSpinner_test.cpp --
 *    The device-light spinners of the application's VM object on the main
 *    window's test bed (windowBed.h): the lights of the VM process
 *    stand-in turn them, seen on the spinner's screen region and in the
 *    spinner's timer.
 */
#include <gtkmm/image.h>
#include <gtkmm/toolitem.h>

#include "lui/icons.h"
#include "pevrel/ledSpinnerAction.h"
#include "preference.h"
#include "settingsBed.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

typedef Glib::RefPtr<pevrel::LEDSpinnerAction> Spinner;


class SpinnerTest : public tarnwick::SettingsWindowTest {
protected:
   /* A CD-ROM image and an adapter, whose lights the stand-in publishes. */
   const char *VmText() const override {
      static const std::string text = std::string(kVm) +
         "ide1:0.present = \"TRUE\"\n"
         "ide1:0.deviceType = \"cdrom-image\"\n"
         "ide1:0.fileName = \"/iso/tools.iso\"\n"
         "ethernet0.present = \"TRUE\"\n";
      return text.c_str();
   }

   static Spinner Of(pevrel::VM *vm, const char *name) {
      return Spinner::cast_dynamic(
         vm->GetActionGroups().at(pevrel::VM::GROUP_VM)->get_action(name));
   }
   static Glib::RefPtr<Gdk::Pixbuf> Icon(const char *name) {
      int w = 0, h = 0;
      Gtk::IconSize::lookup(Gtk::ICON_SIZE_LARGE_TOOLBAR, w, h);
      return lui::GetIconTheme()->load_icon(name, std::max(w, h), Gtk::IconLookupFlags(0));
   }
   /* The image of the tool item at path shows the icon name. */
   ::testing::AssertionResult ShowsIcon(const std::string &path, const char *name) {
      Gtk::ToolItem *item = dynamic_cast<Gtk::ToolItem *>(ui_->get_widget(path));
      Gtk::Image *image = item != nullptr ? dynamic_cast<Gtk::Image *>(item->get_child()) : nullptr;
      if (image == nullptr) {
         return ::testing::AssertionFailure() << "no spinner image at " << path;
      }
      Glib::RefPtr<Gdk::Pixbuf> want = Icon(name);
      guikit::Shot shot;
      double distance = -1;
      /* The image is redrawn on the next turns of the loop. */
      bool shows = guikit::WaitFor([&] {
         if (!image->is_drawable()) {
            return false;
         }
         guikit::Rect r = guikit::ScreenRect(GTK_WIDGET(image->gobj()));
         shot = guikit::Shot::Grab(r);
         int x = r.x + (r.width - want->get_width()) / 2;
         int y = r.y + (r.height - want->get_height()) / 2;
         distance = guikit::Distance(shot, x, y, want->gobj(), shot.Pixel(r.x, r.y));
         return distance <= 6.0;
      });
      if (!shows) {
         return ::testing::AssertionFailure() << path << " does not show " << name << " (distance "
                                              << distance << "): "
                                              << guikit::SaveFailureShot(shot);
      }
      return ::testing::AssertionSuccess();
   }

   bool Spins(const Spinner &s, bool on) {
      return LoopUntil([&] { return s->IsSpinning() == on; });
   }
};


TEST_F(SpinnerTest, TurnsWhileADeviceLightIsOnOnlyOneTimerAndNeverForProcessors)
{
   pevrel::VM *vm = Open(cfg_);
   Spinner s = Of(vm, "Spinner");
   ASSERT_TRUE(s);
   /* A VM that publishes no lights rests. */
   EXPECT_FALSE(s->IsSpinning());
   vm = nullptr;
   ASSERT_EQ("done", Power("powerOn"));
   ASSERT_TRUE(LoopUntil([&] { return vms_[0]->GetPowerState() == cui::VM::POWERED_ON; }));
   vm = vms_[0];
   MakeWindow();
   MergeVM(vm);
   window_->SetVM(vm);
   ASSERT_TRUE(XViewable(*window_));
   EXPECT_TRUE(ShowsIcon("/Devices/Spinner", "tarnwick-spinner-rest"));

   /* Processor lights come and change: nothing moves. */
   Say("begin\nset led/cpu/#1/id 1\nset led/cpu/#1/mhz 800\ncommit");
   Say("set led/cpu/#0/mhz 2400");
   Say("begin\nset led/dev/#0/key ide1:0\nset led/dev/#0/type cdrom\nset led/dev/#0/state off\n"
       "set led/dev/#1/key ethernet0\nset led/dev/#1/type nic\nset led/dev/#1/state off\n"
       "commit");
   ASSERT_TRUE(LoopUntil([&] { return s->GetLeds().size() == 2; }));
   VmhsTestDrainLoop();
   EXPECT_FALSE(s->IsSpinning());
   EXPECT_EQ(0u, s->GetTimerStarts());
   EXPECT_EQ(0u, s->GetSteps());

   /* The first "on": a step at once, then steps from the timer. */
   Say("set led/dev/#0/state on");
   ASSERT_TRUE(Spins(s, true));
   EXPECT_LE(1u, s->GetSteps());
   EXPECT_TRUE(ShowsIcon("/Devices/Spinner", "tarnwick-spinner"));
   unsigned steps = s->GetSteps();
   EXPECT_TRUE(LoopUntil([&] { return s->GetSteps() >= steps + 3; }));

   /* A second light on, and one of two going off, keep the one timer. */
   Say("set led/dev/#1/state on");
   Say("set led/dev/#0/state off");
   Say("set led/cpu/#0/mhz 1200");
   VmhsTestDrainLoop();
   EXPECT_TRUE(s->IsSpinning());
   EXPECT_EQ(1u, s->GetTimerStarts());
   /* The last one disconnected: the timer ends, the rest image shows. */
   Say("set led/dev/#1/state disconnected");
   ASSERT_TRUE(Spins(s, false));
   EXPECT_TRUE(ShowsIcon("/Devices/Spinner", "tarnwick-spinner-rest"));
   steps = s->GetSteps();
   Say("set led/cpu/#1/mhz 900");
   VmhsTestDrainLoop();
   guikit::Pump();
   EXPECT_EQ(steps, s->GetSteps());

   Say("set led/dev/#0/state on");
   ASSERT_TRUE(Spins(s, true));
   EXPECT_EQ(2u, s->GetTimerStarts());
   Say("set led/dev/#0/state off");
   ASSERT_TRUE(Spins(s, false));
   EXPECT_TRUE(ShowsIcon("/Devices/Spinner", "tarnwick-spinner-rest"));
}


TEST_F(SpinnerTest, AKeyChangeRebuildsAndRestsALightThatIsOnTurnsItAgain)
{
   pevrel::VM *vm = OpenShown();
   Spinner s = Of(vm, "Spinner");
   Say("begin\nset led/dev/#0/key ide1:0\nset led/dev/#0/type cdrom\nset led/dev/#0/state on\n"
       "set led/dev/#1/key ethernet0\nset led/dev/#1/type nic\nset led/dev/#1/state off\n"
       "commit");
   ASSERT_TRUE(Spins(s, true));
   ASSERT_EQ(1u, s->GetTimerStarts());

   /* Rebuilt: rested first, then turned again by the light that is on. */
   Say("set led/dev/#1/key ide1:0");
   ASSERT_TRUE(LoopUntil([&] { return s->GetTimerStarts() == 2; }));
   EXPECT_TRUE(s->IsSpinning());

   /* A light whose key names no device makes no light: at rest. */
   Say("begin\nset led/dev/#0/key ide3:5\nset led/dev/#1/key nothing9\ncommit");
   ASSERT_TRUE(Spins(s, false));
   EXPECT_TRUE(s->GetLeds().empty());
   EXPECT_TRUE(ShowsIcon("/Devices/Spinner", "tarnwick-spinner-rest"));

   /* Powered off, the lights go and the spinner rests. */
   Say("begin\nset led/dev/#0/key ide1:0\nset led/dev/#0/state on\ncommit");
   ASSERT_TRUE(Spins(s, true));
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(Spins(s, false));
   EXPECT_TRUE(s->GetLeds().empty());
}


TEST_F(SpinnerTest, DestroyingTheVMWhileItTurnsEndsTheTimer)
{
   pevrel::VM *vm = OpenShown();
   Spinner s = Of(vm, "Spinner");
   Spinner t = Of(vm, "TrainwreckSpinner");
   ASSERT_TRUE(s && t);
   Say("begin\nset led/dev/#0/key ide1:0\nset led/dev/#0/type cdrom\nset led/dev/#0/state on\n"
       "commit");
   ASSERT_TRUE(Spins(s, true));
   ASSERT_TRUE(Spins(t, true));

   /* The actions stay with the UI manager and with this test. */
   mgr_->ReleaseVM(vm);
   ASSERT_TRUE(LoopUntil([&] { return vms_[0] == nullptr; }));
   EXPECT_FALSE(s->IsSpinning());
   EXPECT_FALSE(t->IsSpinning());
   EXPECT_TRUE(s->GetLeds().empty());
   unsigned steps = s->GetSteps();
   VmhsTestDrainLoop();
   guikit::Pump();
   EXPECT_EQ(steps, s->GetSteps());
}


TEST_F(SpinnerTest, WithTheSearchBarTheSpinnerBesideTheSearchTurns)
{
   Preference_SetBool(TRUE, "tarnwick.searchbar");
   pevrel::VM *vm = OpenShown();
   Gtk::Widget *devices = ui_->get_widget("/Devices/Spinner");
   Gtk::Widget *beside = ui_->get_widget("/Trainwreck/Spinner");
   ASSERT_TRUE(devices != nullptr && beside != nullptr);
   EXPECT_FALSE(Of(vm, "Spinner")->get_visible());
   EXPECT_TRUE(Of(vm, "TrainwreckSpinner")->get_visible());
   Say("begin\nset led/dev/#0/key ethernet0\nset led/dev/#0/type nic\nset led/dev/#0/state on\n"
       "commit");
   ASSERT_TRUE(Spins(Of(vm, "TrainwreckSpinner"), true));
   EXPECT_TRUE(ShowsIcon("/Trainwreck/Spinner", "tarnwick-spinner"));
   EXPECT_FALSE(devices->get_visible());
   EXPECT_FALSE(devices->is_drawable());
}

} // namespace
