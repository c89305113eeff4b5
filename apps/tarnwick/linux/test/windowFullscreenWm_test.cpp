/* windowFullscreenWm_test.cpp --
 *    The main window's full screen under a window manager that has it
 *    (openbox): F11 there and back, and maximising, which ends in full
 *    screen.
 */
#include "fullscreenBed.h"
#include "testDisplays.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment(tarnwick::WithWindowManager()));

using tarnwick::FullscreenTest;

const guikit::Rect kMonitor = {0, 0, 1024, 768};


TEST_F(FullscreenTest, F11IsTheWindowManagersFullScreenThereAndBack)
{
   ShowPoweredOn();
   ASSERT_TRUE(gdk_net_wm_supports(gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN")));
   window_->move(60, 50);
   window_->resize(720, 580);
   ASSERT_TRUE(guikit::WaitFor([&] {
      guikit::Rect r = Rect();
      return r.width == 720 && r.height == 580 && r.x >= 60 && r.y >= 50;
   })) << Str(Rect());
   guikit::Rect before = Rect();

   for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      guikit::Focus(XidOf(*window_));
      ASSERT_TRUE(guikit::Key("F11"));
      ASSERT_TRUE(LaidOut(true));
      EXPECT_TRUE(guikit::WaitFor([&] { return NetWmState().count("_NET_WM_STATE_FULLSCREEN"); }));
      EXPECT_TRUE(RectIs(kMonitor)) << Str(Rect());
      EXPECT_FALSE(StatusBar()->get_visible());

      guikit::Focus(XidOf(*window_));
      ASSERT_TRUE(guikit::Key("F11"));
      ASSERT_TRUE(LaidOut(false));
      EXPECT_TRUE(guikit::WaitFor([&] { return !NetWmState().count("_NET_WM_STATE_FULLSCREEN"); }));
      EXPECT_TRUE(RectIs(before)) << Str(Rect()) << " was " << Str(before);
      EXPECT_TRUE(StatusBar()->get_visible());
   }

   /* Left by the window manager's own action: the window follows. */
   window_->SetFullscreen(true);
   ASSERT_TRUE(LaidOut(true));
   EXPECT_TRUE(InWidthGroup("/Devices"));
   SendNetWmState(0, "_NET_WM_STATE_FULLSCREEN");
   ASSERT_TRUE(LaidOut(false));
   EXPECT_TRUE(RectIs(before)) << Str(Rect()) << " was " << Str(before);
   EXPECT_FALSE(InWidthGroup("/Devices"));
   EXPECT_FALSE(DrawerActive());
   EXPECT_TRUE(StatusBar()->get_visible());
}


TEST_F(FullscreenTest, MaximisingThroughTheWindowManagerEndsInFullScreen)
{
   ShowPoweredOn();
   guikit::Rect before = Rect();

   SendNetWmState(1, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");

   ASSERT_TRUE(LaidOut(true));
   std::set<std::string> state;
   EXPECT_TRUE(guikit::WaitFor([&] {
      state = NetWmState();
      return state.count("_NET_WM_STATE_FULLSCREEN") &&
             !state.count("_NET_WM_STATE_MAXIMIZED_VERT") &&
             !state.count("_NET_WM_STATE_MAXIMIZED_HORZ");
   })) << state.size();
   EXPECT_TRUE(RectIs(kMonitor)) << Str(Rect());
   EXPECT_FALSE(gdk_window_get_state(window_->get_window()->gobj()) & GDK_WINDOW_STATE_MAXIMIZED);

   /* Leaving gives back the window as it was, not maximised. */
   window_->ToggleFullscreen();
   ASSERT_TRUE(LaidOut(false));
   EXPECT_TRUE(RectIs(before)) << Str(Rect()) << " was " << Str(before);
   EXPECT_TRUE(NetWmState().empty()) << NetWmState().size();
}

} // namespace
