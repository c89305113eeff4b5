/* windowActionsWm_test.cpp --
 *    The window-manager buttons of the main window under a window
 *    manager (openbox): Minimize iconifies the window, Close makes the
 *    same close request as the window manager's close.
 */
#include "testDisplays.h"
#include "windowBed.h"

#include <X11/Xlib.h>

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment(tarnwick::WithWindowManager()));

/* The window, with each close request it gets noted (true: it came with
 * an event). */
class WatchedWindow : public pevrel::Window {
public:
   explicit WatchedWindow(bool fullscreen) : pevrel::Window(fullscreen) {}
   std::vector<bool> closes;

protected:
   bool on_delete_event(GdkEventAny *event) override {
      closes.push_back(event != nullptr);
      return pevrel::Window::on_delete_event(event);
   }
};


class WmButtonsTest : public tarnwick::WindowTest {
protected:
   pevrel::Window *NewWindow(bool fullscreen) override {
      watched_ = new WatchedWindow(fullscreen);
      return watched_;
   }
   /* The ICCCM state the window manager gives the window (0 for none). */
   long WmState() {
      Display *d = GDK_WINDOW_XDISPLAY(window_->get_window()->gobj());
      Atom state = XInternAtom(d, "WM_STATE", False);
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char *data = nullptr;
      long value = 0;
      if (XGetWindowProperty(d, XidOf(*window_), state, 0, 2, False, state, &type, &format, &n,
                             &after, &data) == Success &&
          data != nullptr && format == 32 && n >= 1) {
         value = reinterpret_cast<long *>(data)[0];
      }
      if (data != nullptr) {
         XFree(data);
      }
      return value;
   }
   void Click(const char *path) {
      Gtk::Widget *button = ui_->get_widget(path);
      ASSERT_NE(nullptr, button) << path;
      GtkWidget *widget = GTK_WIDGET(button->gobj());
      ASSERT_TRUE(guikit::WaitFor([&] { return gtk_widget_get_mapped(widget); }));
      guikit::ClickWidget(widget);
   }

   WatchedWindow *watched_ = nullptr;
};


TEST_F(WmButtonsTest, MinimizeIconifiesAndCloseIsTheWindowsCloseRequest)
{
   MakeWindow();
   /* The bar full screen shows. */
   ui_->get_widget("/WM")->show();
   window_->show();
   ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(*window_) && WmState() == NormalState; }));

   Click("/WM/Iconify");
   EXPECT_TRUE(guikit::WaitFor([&] { return WmState() == IconicState; })) << WmState();
   window_->deiconify();
   ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(*window_) && WmState() == NormalState; }));

   /* Close asks without an event, the window manager's close with one;
    * the window stays, the application decides. */
   Click("/WM/Delete");
   ASSERT_TRUE(guikit::WaitFor([&] { return watched_->closes.size() == 1; }));
   XClose(*window_);
   ASSERT_TRUE(guikit::WaitFor([&] { return watched_->closes.size() == 2; }));
   EXPECT_EQ((std::vector<bool>{false, true}), watched_->closes);
   EXPECT_TRUE(XViewable(*window_));
}

} // namespace
