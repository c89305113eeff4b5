/* windowDialogsWm_test.cpp --
 *    The main window under a window manager (openbox): after the exit
 *    action iconified it, the first dialog adopted brings it back, the
 *    next one does not.
 */
#include "testDisplays.h"
#include "windowBed.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment(tarnwick::WithWindowManager()));

using tarnwick::WindowDlgMgrTest;

/* The ICCCM state the window manager gives w's X window: 1 normal,
 * 3 iconic, 0 while it has given none. Read from the server. */
long
WmState(Gtk::Window &w)
{
   GdkAtom type = GDK_NONE;
   gint format = 0, length = 0;
   guchar *data = nullptr;
   long state = 0;
   GdkAtom wmState = gdk_atom_intern("WM_STATE", FALSE);
   if (gdk_property_get(w.get_window()->gobj(), wmState, wmState, 0, 2, FALSE, &type, &format,
                        &length, &data) &&
       data != nullptr && format == 32 && length >= static_cast<gint>(sizeof(long))) {
      state = reinterpret_cast<long *>(data)[0];
   }
   g_free(data);
   return state;
}


TEST_F(WindowDlgMgrTest, TheFirstDialogAfterTheExitActionDeiconifiesTheWindow)
{
   window_->show();
   ASSERT_TRUE(guikit::WaitFor([&] { return WmState(*window_) == 1; }));
   window_->iconify();
   ASSERT_TRUE(guikit::WaitFor([&] { return WmState(*window_) == 3; }));

   window_->SetDeiconifyOnDialog();
   window_->CreateErrorDlg("First", "");
   EXPECT_TRUE(guikit::WaitFor([&] { return WmState(*window_) == 1 && XViewable(*window_); }));

   /* Once only: when the manager has taken the next dialog in, the
    * window is still iconic. */
   window_->iconify();
   ASSERT_TRUE(guikit::WaitFor([&] { return WmState(*window_) == 3; }));
   cui::DlgError *second = window_->CreateErrorDlg("Second", "");
   Gtk::Window &secondWindow = dynamic_cast<lui::ManageableDlg *>(second)->GetWindow();
   ASSERT_TRUE(guikit::WaitFor([&] {
      return secondWindow.get_realized() && WmState(secondWindow) != 0;
   }));
   guikit::Pump();
   EXPECT_EQ(3, WmState(*window_));
   EXPECT_EQ(2u, window_->GetDlgCount());
}

} // namespace
