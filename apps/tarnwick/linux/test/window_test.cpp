/* window_test.cpp --
 *    The main window on its test bed (windowBed.h): attaching VMs of the
 *    stand-in, fitting, the first power-on, the UI manager's widgets and
 *    accelerators, and its teardown.
 */
#include "windowBed.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::Collect;
using tarnwick::WindowTest;
using tarnwick::kGuestW;
using tarnwick::kGuestH;


TEST_F(WindowTest, APoweredOnVMShowsItsGuestWholeUnderItsName)
{
   pevrel::VM *vm = OpenPoweredOn();
   Say("set guest/caps/resolutionSet 0");
   MakeWindow();
   ASSERT_NE(nullptr, Splash());
   EXPECT_EQ("Halvex Pevrel", window_->get_title());

   window_->SetVM(vm);
   EXPECT_EQ(vm, window_->GetVM());
   EXPECT_EQ("Box", window_->get_title());
   EXPECT_FALSE(Splash()->get_visible());
   ASSERT_NE(nullptr, Screen());
   ASSERT_TRUE(XViewable(*window_));
   ASSERT_TRUE(ShowsWholeGuest());
   ASSERT_EQ(&vm->jobIndicator, JobFrame()->get_child());

   /* The window is the guest plus its control row and status bar. */
   ASSERT_TRUE(Logged("standin: drawing into window"));
   std::vector<Gtk::Statusbar *> bars;
   Collect(window_, &bars);
   ASSERT_EQ(1u, bars.size());
   guikit::Rect win, guest, status;
   /* Waits for the layout to settle after the fit. */
   bool fits = guikit::WaitFor([&] {
      win = Rect();
      guest = guikit::WindowRect(GDK_WINDOW_XID(VmMks_GetDrawWindow(Screen()->GetMks())));
      status = guikit::ScreenRect(GTK_WIDGET(bars[0]->gobj()));
      return win.Contains(guest) && win.Contains(status) && status.y >= guest.y + kGuestH &&
             win.y + win.height == status.y + status.height;
   });
   EXPECT_TRUE(fits) << win.x << "," << win.y << " " << win.width << "x" << win.height
                     << " guest " << guest.x << "," << guest.y << " status " << status.y << "+"
                     << status.height;
   for (int i = 0; i < 8; i++) {
      int x = guest.x + (2 * i + 1) * kGuestW / 16, y = guest.y + kGuestH / 2;
      EXPECT_TRUE(guikit::WaitFor([&] {
         return guikit::Shot::Grab({x, y, 1, 1}).Pixel(x, y) == standin::kPictureStripes[i];
      })) << i << " " << guikit::SaveFailureShot(guikit::Shot::Grab(win));
   }

   window_->SetVM(nullptr);
   EXPECT_EQ(nullptr, window_->GetVM());
   EXPECT_TRUE(Screens().empty());
   EXPECT_EQ(nullptr, JobFrame()->get_child());
}


TEST_F(WindowTest, ASavedPositionIsAppliedBeforeTheWindowShows)
{
   const struct {
      const char *geometry;
      guikit::Rect rect;
   } rows[] = {
      {"800x600+10+20", {10, 20, 800, 600}},
      /* Beyond the left and top edges, not near the right and bottom. */
      {"800x600-30-20", {-30, -20, 800, 600}},
   };
   pevrel::VM *vm = Open(cfg_);
   for (const auto &row : rows) {
      SCOPED_TRACE(row.geometry);
      SavePos(vm, row.geometry, false);
      MakeWindow();
      int shownX = 1000, shownY = 1000;
      window_->signal_show().connect([&] { window_->get_position(shownX, shownY); });
      window_->SetVM(vm);
      EXPECT_EQ(row.rect.x, shownX);
      EXPECT_EQ(row.rect.y, shownY);
      ASSERT_TRUE(guikit::WaitFor([&] {
         guikit::Rect r = Rect();
         return r.x == row.rect.x && r.y == row.rect.y && r.width == row.rect.width &&
                r.height == row.rect.height;
      })) << Rect().x << "," << Rect().y << " " << Rect().width << "x" << Rect().height;
      delete window_;
      window_ = nullptr;
   }
}


TEST_F(WindowTest, ASecondVMReplacesTheFirstsViewAndIndicator)
{
   pevrel::VM *first = Open(cfg_);
   std::string cfg2 = vmDir_ + "/second.hvx";
   ASSERT_FALSE(ManageVm(cfg2, kVm).empty());
   pevrel::VM *second = Open(cfg2);
   MakeWindow();
   window_->SetVM(first);
   ASSERT_EQ(&first->jobIndicator, JobFrame()->get_child());
   lui::ScrolledMks *firstScreen = Screen();
   ASSERT_NE(nullptr, firstScreen);

   /* When the second's indicator arrives the first's view and indicator
    * are gone. */
   bool firstGone = false;
   sigc::connection c = second->jobIndicator.signal_parent_changed().connect([&](Gtk::Widget *) {
      firstGone = first->jobIndicator.get_parent() == nullptr && Screens().empty();
   });
   window_->SetVM(second);
   c.disconnect();
   EXPECT_TRUE(firstGone);
   EXPECT_EQ(&second->jobIndicator, JobFrame()->get_child());
   EXPECT_EQ(1u, Screens().size());
   EXPECT_EQ(second, window_->GetVM());
}


TEST_F(WindowTest, TheFirstPowerOnAsksForFullScreenOnceOrFitsTheWindow)
{
   const struct {
      bool commandLine, saved, fullscreen;
   } rows[] = {
      {false, false, false},
      {true, false, true},
      {false, true, true},
   };
   pevrel::VM *vm = Open(cfg_);
   /* Powers on through the model, as the program does; off through host
    * services (no question). */
   auto power = [&](int op, int state) {
      if (op == cui::VM::OP_POWER_OFF) {
         return Power("powerOff") == "done" &&
                LoopUntil([&] { return vm->GetPowerState() == state; });
      }
      std::shared_ptr<bool> failed(new bool(false));
      vm->PowerOp(op, 0, [failed](bool, const cui::Error &) { *failed = true; }, [] {});
      return LoopUntil([&] { return *failed || vm->GetPowerState() == state; }) && !*failed;
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(std::to_string(row.commandLine) + std::to_string(row.saved));
      if (row.saved) {
         SavePos(vm, "700x500+0+0", true);
      }
      MakeWindow(row.commandLine);
      window_->SetVM(vm);
      ASSERT_TRUE(power(cui::VM::OP_POWER_ON, cui::VM::POWERED_ON));
      guikit::Pump();
      EXPECT_EQ(row.fullscreen, window_->IsFullscreen());
      if (!row.fullscreen) {
         EXPECT_TRUE(ShowsWholeGuest());
      }
      /* Later power-ons change nothing. */
      window_->SetFullscreen(false);
      ASSERT_TRUE(power(cui::VM::OP_POWER_OFF, cui::VM::POWERED_OFF));
      ASSERT_TRUE(power(cui::VM::OP_POWER_ON, cui::VM::POWERED_ON));
      guikit::Pump();
      EXPECT_FALSE(window_->IsFullscreen());
      ASSERT_TRUE(power(cui::VM::OP_POWER_OFF, cui::VM::POWERED_OFF));
      delete window_;
      window_ = nullptr;
   }
}


TEST_F(WindowTest, ALargerWindowAsksTheGuestForItsSizeOnlyWhenTheGuestCan)
{
   for (int caps : {0, 1}) {
      SCOPED_TRACE(caps);
      pevrel::VM *vm = vms_.empty() ? OpenPoweredOn() : vms_[0];
      Say("set guest/caps/resolutionSet " + std::to_string(caps));
      ASSERT_TRUE(LoopUntil([&] { return vm->CanFitGuestToWindow() == (caps == 1); }));
      MakeWindow();
      window_->SetVM(vm);
      ASSERT_TRUE(ShowsWholeGuest());
      size_t before = Count("standin: resolution ");

      window_->resize(900, 700);
      int w = 0, h = 0;
      ASSERT_TRUE(guikit::WaitFor([&] {
         Screen()->GetViewSize(w, h);
         return w > kGuestW && h > kGuestH;
      }));
      if (caps == 1) {
         ASSERT_TRUE(Logged("standin: resolution " + std::to_string(w) + "x" + std::to_string(h)));
         VmhsTestDrainLoop();
         guikit::WaitFor([] { return false; }, 800);
         EXPECT_EQ(before + 1, Count("standin: resolution "));
      } else {
         guikit::WaitFor([] { return false; }, 1200);
         EXPECT_EQ(before, Count("standin: resolution "));
      }
      delete window_;
      window_ = nullptr;
   }
}


TEST_F(WindowTest, AChangedUIGroupIsMergedAgainInPlace)
{
   MakeWindow();
   EXPECT_NE(nullptr, ui_->get_widget("/menubar/Devices/Removable"));
   EXPECT_NE(nullptr, ui_->get_widget("/menubar/Devices/Usb"));
   Glib::RefPtr<Gtk::ActionGroup> devs = Gtk::ActionGroup::create("Devs");
   for (const char *name : {"cd", "floppy", "usb0"}) {
      devs->add(Gtk::Action::create(name, name));
   }
   ui_->insert_action_group(devs, 0);
   view::UIGroup removable, usb;
   removable.Add("/menubar/Devices/Removable/", "cd", "cd", view::UIGroup::MENU_ITEM);
   usb.Add("/menubar/Devices/Usb/", "usb0", "usb0", view::UIGroup::MENU_ITEM);
   for (view::UIGroup *g : {&removable, &usb}) {
      g->Merge(ui_);
      g->changed.connect([this, g] { pevrel::Pevrel::RemergeUIGroup(ui_, *g); });
   }
   ui_->ensure_update();

   removable.Clear();
   removable.Add("/menubar/Devices/Removable/", "cd", "cd", view::UIGroup::MENU_ITEM);
   removable.Add("/menubar/Devices/Removable/", "floppy", "floppy", view::UIGroup::MENU_ITEM);
   removable.changed.emit();

   std::vector<std::string> names = MenuActions("/menubar/Devices");
   EXPECT_EQ((std::vector<std::string>{"cd", "floppy", "-", "usb0"}), names);
   for (const char *path : {"/menubar/Zell/Help", "/menubar/Zell/About", "/menubar/Zell/Quit",
                            "/menubar/Zell/Troubleshoot"}) {
      EXPECT_NE(nullptr, ui_->get_widget(path)) << path;
   }
}


TEST_F(WindowTest, TheWindowsAcceleratorsReachTheirActionsWithTheirBarsHidden)
{
   MakeWindow();
   window_->show();
   ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(*window_); }));
   for (const char *bar : {"/Sticky", "/WM", "/DevicesDummy", "/Trainwreck"}) {
      ASSERT_NE(nullptr, ui_->get_widget(bar));
      EXPECT_FALSE(ui_->get_widget(bar)->get_visible()) << bar;
   }
   EXPECT_TRUE(ui_->get_widget("/Devices")->get_visible());

   const struct {
      const char *action, *key;
   } rows[] = {{"Grab", "Control+g"}, {"Fullscreen", "F11"}, {"Stick", "F9"}};
   for (const auto &row : rows) {
      SCOPED_TRACE(row.action);
      int fired = 0;
      sigc::connection c = window_->GetActions()->get_action(row.action)->signal_activate().connect(
         [&] { fired++; });
      guikit::Focus(XidOf(*window_));
      ASSERT_TRUE(guikit::Key(row.key));
      EXPECT_TRUE(guikit::WaitFor([&] { return fired == 1; }));
      c.disconnect();
   }
   EXPECT_TRUE(window_->IsFullscreen());

   /* Search has no key until the VM's action of that name brings one. */
   Gtk::AccelKey key;
   EXPECT_FALSE(Gtk::AccelMap::lookup_entry("<Actions>/WindowActions/Search", key) &&
                key.get_key() != 0);
   EXPECT_EQ(window_->GetActions()->get_action("Search"), ui_->get_action("/Search"));
   Glib::RefPtr<Gtk::ActionGroup> vmGroup = Gtk::ActionGroup::create("VMActions");
   Glib::RefPtr<Gtk::Action> search = Gtk::Action::create("Search");
   vmGroup->add(search, Gtk::AccelKey("<control>k"));
   ui_->insert_action_group(vmGroup, 0);
   ui_->ensure_update();
   EXPECT_EQ(search, ui_->get_action("/Search"));
   ASSERT_TRUE(Gtk::AccelMap::lookup_entry(search->get_accel_path(), key));
   EXPECT_EQ(GDK_k, key.get_key());
   EXPECT_EQ(Gdk::CONTROL_MASK, key.get_mod());
   ui_->remove_action_group(vmGroup);
}


/* The UI manager adds only menu bars and toolbars: the widget comes as
 * its add-widget signal would bring it. */
TEST_F(WindowTest, AWidgetOfAnotherKindStops)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   MakeWindow();
   EXPECT_DEATH({
      Gtk::Label *label = Gtk::manage(new Gtk::Label("other"));
      window_->OnAddWidget(label);
   }, "NOT_IMPLEMENTED .*apps/tarnwick/linux/window");
}


TEST_F(WindowTest, TheWindowLetsGoOfAReleasedVMAndOfEverythingWhenDestroyed)
{
   pevrel::VM *vm = OpenPoweredOn();
   MakeWindow();
   window_->SetVM(vm);
   ASSERT_TRUE(XViewable(*window_));

   /* The close request leaves the window up. */
   XClose(*window_);
   EXPECT_TRUE(XViewable(*window_));

   /* The release that ends the program: the window detaches first. */
   mgr_->ReleaseVM(vm);
   ASSERT_TRUE(LoopUntil([&] { return vms_[0] == nullptr; }));
   EXPECT_EQ(nullptr, window_->GetVM());
   EXPECT_TRUE(Screens().empty());
   EXPECT_EQ(nullptr, JobFrame()->get_child());
   guikit::Pump();

   /* Another VM attached while the window goes: nothing of the window
    * runs afterwards on the VM's or the preferences' signals. */
   pevrel::VM *again = Open(cfg_);
   window_->SetVM(again);
   delete window_;
   window_ = nullptr;
   EXPECT_EQ(nullptr, again->jobIndicator.get_parent());
   again->powerStateChanged.emit();
   again->canFitGuestChanged.emit();
   again->fitWindowRequested.emit();
   prefs_->showStatusBarChanged.emit();
   prefs_->deviceBarToplevelChanged.emit();
   prefs_->autohideFSBarChanged.emit();
   guikit::Pump();
}

} // namespace
