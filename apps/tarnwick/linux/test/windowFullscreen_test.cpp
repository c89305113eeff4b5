/* windowFullscreen_test.cpp --
 *    The main window's full screen on a display without a window manager
 *    (its own emulation): covering the monitor and coming back, the
 *    layout, the grab, the release tooltip, the console's hot key and
 *    the hard input release.
 */
#include "fullscreenBed.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::FullscreenTest;

const guikit::Rect kMonitor = {0, 0, 1024, 768};


TEST_F(FullscreenTest, TheEmulationCoversTheMonitorAndGivesBackSizeAndPlace)
{
   ShowPoweredOn();
   ASSERT_TRUE(gdk_net_wm_supports(gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN")) ==
               FALSE);
   window_->move(37, 41);
   window_->resize(700, 560);
   guikit::Rect before = {37, 41, 700, 560};
   ASSERT_TRUE(RectIs(before)) << Str(Rect());

   window_->SetFullscreen(true);
   EXPECT_TRUE(window_->IsFullscreen());
   ASSERT_TRUE(LaidOut(true));
   EXPECT_TRUE(RectIs(kMonitor)) << Str(Rect());
   /* Already there: nothing moves, and what is given back stays the
    * place before. */
   window_->SetFullscreen(true);
   guikit::Pump();
   EXPECT_TRUE(RectIs(kMonitor)) << Str(Rect());

   window_->SetFullscreen(false);
   EXPECT_FALSE(window_->IsFullscreen());
   ASSERT_TRUE(LaidOut(false));
   EXPECT_TRUE(RectIs(before)) << Str(Rect());
   /* Resizable again, to any size. */
   window_->resize(660, 520);
   EXPECT_TRUE(RectIs({37, 41, 660, 520})) << Str(Rect());
   window_->SetFullscreen(false);
   guikit::Pump();
   EXPECT_TRUE(RectIs({37, 41, 660, 520})) << Str(Rect());

   /* F11 through the accelerator, twice. */
   for (bool on : {true, false}) {
      guikit::Focus(XidOf(*window_));
      ASSERT_TRUE(guikit::Key("F11"));
      ASSERT_TRUE(LaidOut(on));
      EXPECT_TRUE(RectIs(on ? kMonitor : guikit::Rect{37, 41, 660, 520})) << Str(Rect());
   }
}


/* The offset by which the emulation moves a framed window: KWin's is the
 * frame's, the others' the window's place inside its frame. */
TEST(FullscreenOffset, FollowsTheWindowManagersName)
{
   const struct {
      const char *wm;
      Gdk::Point origin, rootOrigin, inFrame, offset;
   } rows[] = {
      {"KWin", {105, 230}, {100, 200}, {4, 22}, {5, 30}},
      {"Openbox", {105, 230}, {100, 200}, {4, 22}, {4, 22}},
      {"kwin", {105, 230}, {100, 200}, {4, 22}, {4, 22}},
      {"", {105, 230}, {100, 200}, {4, 22}, {4, 22}},
      /* No frame: no offset, whatever the window's place says. */
      {"Openbox", {50, 60}, {50, 60}, {4, 22}, {0, 0}},
      {"KWin", {50, 60}, {50, 60}, {4, 22}, {0, 0}},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.wm);
      Gdk::Point d = pevrel::Window::EmulationOffset(row.wm, row.origin, row.rootOrigin,
                                                     row.inFrame);
      EXPECT_EQ(row.offset.get_x(), d.get_x());
      EXPECT_EQ(row.offset.get_y(), d.get_y());
   }
}


TEST_F(FullscreenTest, FullScreenLaysTheWindowOutForItAndLeavingGivesTheBarsBack)
{
   ShowPoweredOn();
   Gtk::Statusbar *status = StatusBar();
   ASSERT_NE(nullptr, status);
   lui::ScrolledMks *screen = Screen();
   ASSERT_NE(nullptr, screen);
   EXPECT_TRUE(status->get_visible());
   EXPECT_EQ(Gtk::SHADOW_IN, screen->get_shadow_type());
   EXPECT_FALSE(DrawerActive());
   EXPECT_FALSE(InWidthGroup("/Devices"));
   ASSERT_TRUE(GrabStateIs(cui::MKS::UNGRABBED_HARD));
   size_t grabs = Count("request grabbed");

   const struct {
      bool showStatusBar;
   } rows[] = {{true}, {false}};
   for (const auto &row : rows) {
      SCOPED_TRACE(row.showStatusBar);
      prefs_->SetShowStatusBar(row.showStatusBar);
      ASSERT_TRUE(LoopUntil([&] { return prefs_->GetShowStatusBar() == row.showStatusBar; }));
      guikit::Pump();

      window_->SetFullscreen(true);
      ASSERT_TRUE(LaidOut(true));
      for (const char *bar : {"/Sticky", "/WM"}) {
         EXPECT_TRUE(ui_->get_widget(bar)->get_visible()) << bar;
      }
      EXPECT_FALSE(status->get_visible());
      EXPECT_EQ(Gtk::SHADOW_NONE, screen->get_shadow_type());
      EXPECT_TRUE(DrawerActive());
      EXPECT_TRUE(InWidthGroup("/Devices"));
      EXPECT_TRUE(InWidthGroup("/DevicesDummy"));
      /* The guest still shows, on the whole monitor. */
      EXPECT_TRUE(RectIs(kMonitor)) << Str(Rect());
      for (int i = 0; i < 8; i += 3) {
         guikit::Rect g;
         bool stripe = guikit::WaitFor([&] {
            g = guikit::WindowRect(GDK_WINDOW_XID(VmMks_GetDrawWindow(screen->GetMks())));
            int x = g.x + (2 * i + 1) * tarnwick::kGuestW / 16, y = g.y + tarnwick::kGuestH / 2;
            return kMonitor.Contains(g) &&
                   guikit::Shot::Grab({x, y, 1, 1}).Pixel(x, y) == standin::kPictureStripes[i];
         });
         EXPECT_TRUE(stripe) << i << " " << Str(g) << " "
                             << guikit::SaveFailureShot(guikit::Shot::Screen());
      }
      /* Entering asks for the input. */
      EXPECT_TRUE(Logged("request grabbed", ++grabs));
      EXPECT_TRUE(GrabStateIs(cui::MKS::GRABBED));

      window_->SetFullscreen(false);
      ASSERT_TRUE(LaidOut(false));
      EXPECT_FALSE(ui_->get_widget("/Sticky")->get_visible());
      EXPECT_EQ(row.showStatusBar, status->get_visible());
      EXPECT_EQ(Gtk::SHADOW_IN, screen->get_shadow_type());
      EXPECT_FALSE(DrawerActive());
      EXPECT_FALSE(InWidthGroup("/Devices"));
      EXPECT_TRUE(InWidthGroup("/DevicesDummy"));
      Say("set mks/grabState/val ungrabbedHard");
      ASSERT_TRUE(GrabStateIs(cui::MKS::UNGRABBED_HARD));
   }

   /* A busy VM is not asked: the next request is the next entry's. */
   Say("set status busy");
   ASSERT_TRUE(LoopUntil([&] { return window_->GetVM()->IsBusy(cui::VM::BUSY_STATUS); }));
   window_->SetFullscreen(true);
   ASSERT_TRUE(LaidOut(true));
   EXPECT_TRUE(ui_->get_widget("/WM")->get_visible());
   window_->SetFullscreen(false);
   ASSERT_TRUE(LaidOut(false));
   Say("set status running");
   ASSERT_TRUE(LoopUntil([&] { return !window_->GetVM()->IsBusy(cui::VM::BUSY_STATUS); }));
   window_->SetFullscreen(true);
   ASSERT_TRUE(LaidOut(true));
   EXPECT_TRUE(Logged("request grabbed", grabs + 1));
   EXPECT_TRUE(GrabStateIs(cui::MKS::GRABBED));
   EXPECT_EQ(grabs + 1, Count("request grabbed"));
}


TEST_F(FullscreenTest, TheFirstEntryShowsTheReleaseHintOnTheFullscreenButtonOnce)
{
   ShowPoweredOn();
   ASSERT_TRUE(ToolTips().empty());
   Gtk::Widget *button = ui_->get_widget("/WM/Fullscreen");
   ASSERT_NE(nullptr, button);

   window_->SetFullscreen(true);
   ASSERT_TRUE(LaidOut(true));
   std::vector<view::ToolTip *> tips = ToolTips();
   ASSERT_EQ(1u, tips.size());
   std::vector<Gtk::Label *> labels;
   tarnwick::Collect(tips[0], &labels);
   ASSERT_EQ(1u, labels.size());
   EXPECT_EQ("To release input, press " + prefs_->GetHotKeyText(), labels[0]->get_text());
   EXPECT_EQ("To release input, press Ctrl+Alt", labels[0]->get_text());
   ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(*tips[0]); }));
   /* Below the button it names. */
   guikit::Rect tip = guikit::WindowRect(XidOf(*tips[0]));
   guikit::Rect b = guikit::ScreenRect(GTK_WIDGET(button->gobj()));
   EXPECT_GE(tip.y, b.y + b.height / 2) << Str(tip) << " " << Str(b);
   EXPECT_TRUE(tip.x <= b.CentreX() + b.width && tip.x + tip.width >= b.x)
      << Str(tip) << " " << Str(b);

   /* Leaving while it shows deletes it. */
   window_->SetFullscreen(false);
   ASSERT_TRUE(LaidOut(false));
   EXPECT_TRUE(ToolTips().empty());

   /* Not a second time. */
   window_->SetFullscreen(true);
   ASSERT_TRUE(LaidOut(true));
   guikit::Pump();
   EXPECT_TRUE(ToolTips().empty());
}


TEST_F(FullscreenTest, TheConsolesHotKeyTogglesFullScreenAndOtherKeysDoNothing)
{
   ShowPoweredOn();
   ASSERT_TRUE(Logged("standin: mks/uiHookedKeys/keylist 0x1c,0xffff"));
   ASSERT_EQ("0x1c,0xffff", lui::MKS::GetFullscreenHotKey());

   /* Each key is a change of the pressed key; another key before the
    * hot key would leave the window where it was once the hot key came. */
   const struct {
      const char *other;
      bool fullscreen;
   } rows[] = {{"0x1d,0xffff", true}, {"0x1c", false}, {"0x1c,0xfffe", true}, {"", false}};
   for (const auto &row : rows) {
      SCOPED_TRACE(row.other);
      Say(std::string("set mks/uiHookedKeys/pressed ") + row.other);
      Say("set mks/uiHookedKeys/pressed 0x1c,0xffff");
      ASSERT_TRUE(LaidOut(row.fullscreen));
      guikit::Pump();
      EXPECT_EQ(row.fullscreen, window_->IsFullscreen());
   }
}


TEST_F(FullscreenTest, AHardReleaseLeavesFullScreenUnlessADialogIsOpen)
{
   ShowPoweredOn();
   EXPECT_TRUE(window_->SpansAllScreens());

   /* With a dialog open the window stays. */
   window_->SetFullscreen(true);
   ASSERT_TRUE(LaidOut(true));
   ASSERT_TRUE(GrabStateIs(cui::MKS::GRABBED));
   cui::DlgInfo *info = window_->CreateInfoDlg("Disk is full.", "");
   ASSERT_NE(nullptr, info);
   ASSERT_EQ(1u, window_->GetDlgCount());
   Say("set mks/grabState/val ungrabbedHard");
   ASSERT_TRUE(GrabStateIs(cui::MKS::UNGRABBED_HARD));
   EXPECT_TRUE(window_->IsFullscreen());

   /* A soft release keeps full screen too. */
   Say("set mks/grabState/val grabbed");
   ASSERT_TRUE(GrabStateIs(cui::MKS::GRABBED));
   delete info;
   ASSERT_EQ(0u, window_->GetDlgCount());
   Say("set mks/grabState/val ungrabbedSoft");
   ASSERT_TRUE(GrabStateIs(cui::MKS::UNGRABBED_SOFT));
   EXPECT_TRUE(window_->IsFullscreen());

   /* Hard, with none open, on the one screen: out. */
   Say("set mks/grabState/val ungrabbedHard");
   ASSERT_TRUE(GrabStateIs(cui::MKS::UNGRABBED_HARD));
   EXPECT_TRUE(LaidOut(false));
}


TEST_F(FullscreenTest, UnpinnedTheControlBarSlidesAwayAndComesBackOverItsStrip)
{
   ShowPoweredOn();
   Gtk::Widget *menu = ui_->get_widget("/menubar");
   ASSERT_NE(nullptr, menu);
   auto menuRect = [&] { return guikit::ScreenRect(GTK_WIDGET(menu->gobj())); };
   auto shown = [&] { return menuRect().y == 0; };
   auto hidden = [&] { return menuRect().y + menuRect().height <= 1; };
   const guikit::Rect strip = {0, 2, 1024, 16};

   const struct {
      bool sticky;
   } rows[] = {{false}, {true}};
   for (const auto &row : rows) {
      SCOPED_TRACE(row.sticky);
      prefs_->SetFSBarSticky(row.sticky);
      ASSERT_TRUE(LoopUntil([&] { return prefs_->GetFSBarSticky() == row.sticky; }));
      guikit::Pump();
      Glib::RefPtr<Gtk::ToggleAction> stick =
         Glib::RefPtr<Gtk::ToggleAction>::cast_dynamic(window_->GetActions()->get_action("Stick"));
      ASSERT_TRUE(stick);
      EXPECT_EQ(row.sticky, stick->get_active());

      guikit::MovePointer(512, 600);
      window_->SetFullscreen(true);
      ASSERT_TRUE(LaidOut(true));
      ASSERT_TRUE(guikit::WaitFor(shown)) << Str(menuRect());
      guikit::Shot open = guikit::Shot::Grab(strip);
      if (row.sticky) {
         /* Pinned: still there well after the delay. */
         guikit::WaitFor([] { return false; }, 1000);
         EXPECT_TRUE(shown()) << Str(menuRect());
      } else {
         /* Away after the delay, the pointer being elsewhere; back when
          * it comes over the strip left at the top, away once it goes. */
         ASSERT_TRUE(guikit::WaitFor(hidden)) << Str(menuRect());
         guikit::Shot closed = guikit::Shot::Grab(strip);
         int differ = 0;
         for (int x = 0; x < strip.width; x += 8) {
            differ += open.Pixel(x, 10) != closed.Pixel(x, 10);
         }
         EXPECT_GT(differ, 0) << guikit::SaveFailureShot(closed);
         guikit::MovePointer(512, 0);
         EXPECT_TRUE(guikit::WaitFor(shown)) << Str(menuRect());
         guikit::MovePointer(512, 600);
         EXPECT_TRUE(guikit::WaitFor(hidden)) << Str(menuRect());
      }
      window_->SetFullscreen(false);
      ASSERT_TRUE(LaidOut(false));
      EXPECT_TRUE(shown()) << Str(menuRect());
   }
}


TEST_F(FullscreenTest, AWindowNotRealizedIsNotFullScreenAndSpansNothing)
{
   MakeWindow();
   EXPECT_FALSE(window_->get_realized());
   EXPECT_FALSE(window_->IsFullscreen());
   EXPECT_FALSE(window_->SpansAllScreens());
   /* Nothing to emulate on yet. */
   window_->SetFullscreen(true);
   EXPECT_FALSE(window_->IsFullscreen());
   window_->ToggleFullscreen();
   EXPECT_FALSE(window_->IsFullscreen());

   /* Without a VM full screen still lays the window out. */
   window_->show();
   ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(*window_); }));
   EXPECT_TRUE(window_->SpansAllScreens());
   window_->ToggleFullscreen();
   ASSERT_TRUE(LaidOut(true));
   EXPECT_TRUE(RectIs(kMonitor)) << Str(Rect());
   EXPECT_TRUE(DrawerActive());
   EXPECT_FALSE(StatusBar()->get_visible());
   window_->ToggleFullscreen();
   ASSERT_TRUE(LaidOut(false));
   EXPECT_TRUE(StatusBar()->get_visible());
}

} // namespace
