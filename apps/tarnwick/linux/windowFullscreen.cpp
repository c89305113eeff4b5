/* windowFullscreen.cpp --
 *    The main window's full screen: the window manager's when it knows
 *    _NET_WM_STATE_FULLSCREEN, else the window's own, followed through
 *    window-state events; the layout for it; the console's hot key; and
 *    the hard input release, which leaves full screen unless the window
 *    leaves a screen of the display uncovered or a dialog is up.
 */
#include "pevrel/window.h"

#include <gtkmm/action.h>
#include <gtkmm/toolitem.h>

#include "cui/cui.h"
#include "cui/prefs.h"
#include "pevrel/vm.h"
#include "view/ToolTip.h"

/* Last: the X headers' macros clash with the C++ headers'. */
#include <gdk/gdkx.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xinerama.h>

/* GDK exports it without declaring it: it reports a state change as if
 * the window manager had made it. */
extern "C" void gdk_synthesize_window_state(GdkWindow *window, GdkWindowState unsetFlags,
                                            GdkWindowState setFlags);

namespace pevrel {

bool
Window::IsFullscreen() const
{
   Glib::RefPtr<const Gdk::Window> w = get_window();
   return get_realized() && w && (w->get_state() & Gdk::WINDOW_STATE_FULLSCREEN) != 0;
}


void
Window::ToggleFullscreen()
{
   SetFullscreen(!IsFullscreen());
}


namespace {

/* The group's own list: gtkmm's copy of it frees it. */
void
LeaveGroup(const Glib::RefPtr<Gtk::SizeGroup> &group, Gtk::Widget *w)
{
   if (w != NULL && g_slist_find(gtk_size_group_get_widgets(group->gobj()), w->gobj()) != NULL) {
      group->remove_widget(*w);
   }
}

} // namespace


Gdk::Rectangle
Window::GetPlacement()
{
   if (IsFullscreen() && hasWindowedPlacement) {
      return windowedPlacement;
   }
   int x = 0, y = 0, width = 0, height = 0, depth = 0;
   if (Glib::RefPtr<Gdk::Window> w = get_window()) {
      w->get_geometry(x, y, width, height, depth);
   } else {
      get_size(width, height);
   }
   get_position(x, y);
   return Gdk::Rectangle(x, y, width, height);
}


void
Window::SetFullscreen(bool wanted)
{
   if (!wanted) {
      LeaveGroup(widthGroup, devicesBar);
   } else if (!IsFullscreen()) {
      windowedPlacement = GetPlacement();
      hasWindowedPlacement = true;
   }
   if (gdk_net_wm_supports(gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"))) {
      if (wanted) {
         fullscreen();
      } else {
         unfullscreen();
      }
      return;
   }
   /* The emulation moves a window that exists; an unrealized one has no
    * state to change. */
   Glib::RefPtr<Gdk::Window> w = get_window();
   if (!w || IsFullscreen() == wanted) {
      return;
   }
   GdkWindowState bit = GDK_WINDOW_STATE_FULLSCREEN;
   gdk_synthesize_window_state(w->gobj(), wanted ? GdkWindowState(0) : bit,
                               wanted ? bit : GdkWindowState(0));
   EmulateFullscreen(wanted);
}


Gdk::Point
Window::EmulationOffset(const std::string &wmName, const Gdk::Point &origin,
                        const Gdk::Point &rootOrigin, const Gdk::Point &inFrame)
{
   Gdk::Point d(origin.get_x() - rootOrigin.get_x(), origin.get_y() - rootOrigin.get_y());
   if ((d.get_x() != 0 || d.get_y() != 0) && wmName != "KWin") {
      d = inFrame;
   }
   return d;
}


void
Window::EmulateFullscreen(bool on)
{
   Glib::RefPtr<Gdk::Window> w = get_window();
   if (!w) {
      return;
   }
   if (!on) {
      set_size_request(-1, -1);
      set_resizable(true);
      /* The fixed size of the emulation stays in the hints otherwise. */
      XSizeHints hints;
      hints.flags = 0;
      XSetWMNormalHints(GDK_WINDOW_XDISPLAY(w->gobj()), GDK_WINDOW_XID(w->gobj()), &hints);
      move(savedGeometry.get_x(), savedGeometry.get_y());
      resize(savedGeometry.get_width(), savedGeometry.get_height());
      return;
   }

   int gx = 0, gy = 0, width = 0, height = 0, depth = 0;
   w->get_geometry(gx, gy, width, height, depth);
   savedGeometry.set_width(width);
   savedGeometry.set_height(height);

   Glib::RefPtr<Gdk::Screen> screen = Gdk::Screen::get_default();
   Gdk::Rectangle target;
   screen->get_monitor_geometry(screen->get_monitor_at_window(w), target);

   int x = 0, y = 0, rx = 0, ry = 0;
   w->get_origin(x, y);
   w->get_root_origin(rx, ry);
   const char *name = gdk_x11_screen_get_window_manager_name(screen->gobj());
   Gdk::Point d = EmulationOffset(name != NULL ? name : "", Gdk::Point(x, y), Gdk::Point(rx, ry),
                                  Gdk::Point(gx, gy));
   savedGeometry.set_x(x - d.get_x());
   savedGeometry.set_y(y - d.get_y());
   target.set_x(target.get_x() - d.get_x());
   target.set_y(target.get_y() - d.get_y());

   move(target.get_x(), target.get_y());
   set_size_request(target.get_width(), target.get_height());
   set_resizable(false);
}


bool
Window::on_window_state_event(GdkEventWindowState *event)
{
   bool handled = Gtk::Window::on_window_state_event(event);
   const GdkWindowState max = GDK_WINDOW_STATE_MAXIMIZED, full = GDK_WINDOW_STATE_FULLSCREEN;
   if ((event->changed_mask & max) && (event->new_window_state & max)) {
      /* Maximising means full screen here. */
      unmaximize();
      SetFullscreen(true);
   } else if (event->changed_mask & full) {
      UpdateFullscreenUI((event->new_window_state & full) != 0);
   }
   return handled;
}


void
Window::UpdateFullscreenUI(bool on)
{
   fullscreenUI = on;
   drawer.SetActive(on);
   /* Outside full screen the row keeps to its height: expanding it
    * would share the room the guest screen was fitted to. */
   if (Gtk::Container *overBox = controlBar.get_parent()) {
      gtk_box_set_child_packing(drawer.gobj(), GTK_WIDGET(overBox->gobj()), on, !on, 0,
                                GTK_PACK_START);
   }
   /* Left by the window manager's own action too. */
   if (!on) {
      LeaveGroup(widthGroup, devicesBar);
   } else if (devicesBar != NULL) {
      widthGroup->add_widget(*devicesBar);
   }
   for (Gtk::Toolbar *bar : {stickyBar, wmBar}) {
      if (bar != NULL) {
         bar->set_visible(on);
      }
   }

   if (mks) {
      mks->GetScrolledMks().SetFramed(!on);
      if (on) {
         GrabInput();
      }
   }
   if (!on) {
      delete fullscreenTip;
      fullscreenTip = NULL;
   } else if (firstFullscreen && wmBar != NULL) {
      /* The WM toolbar's Fullscreen button: the item of that action. */
      GtkAction *action = actions->get_action("Fullscreen")->gobj();
      for (Gtk::Widget *item : wmBar->get_children()) {
         if (gtk_activatable_get_related_action(GTK_ACTIVATABLE(item->gobj())) != action) {
            continue;
         }
         fullscreenTip = new view::ToolTip(*item, GetGrabHint(true));
         fullscreenTip->destroyed.connect([this] { fullscreenTip = NULL; });
         fullscreenTip->show();
         firstFullscreen = false;
         break;
      }
   }
   UpdateStatusBarVisibility(false);
}


namespace {

/* F11's scan code with no modifier: the full-screen key reaches the
 * window while the guest holds the keyboard too. */
const char kFullscreenKey[] = "0x57,0x0";

} // namespace


std::string
Window::GetHookedKeys()
{
   return lui::MKS::GetFullscreenHotKey() + ";" + kFullscreenKey;
}


void
Window::OnHookedKey(const std::string &key)
{
   if (key == lui::MKS::GetFullscreenHotKey() || key == kFullscreenKey) {
      ToggleFullscreen();
   }
}


void
Window::OnGrabStateChanged()
{
   if (mks && mks->GetGrabState() == cui::MKS::UNGRABBED_HARD && SpansAllScreens() &&
       GetDlgCount() == 0) {
      SetFullscreen(false);
   }
   UpdateStatusBar();
}


bool
Window::SpansAllScreens()
{
   Glib::RefPtr<Gdk::Window> w = get_window();
   if (!w) {
      return false;
   }
   Display *dpy = GDK_WINDOW_XDISPLAY(w->gobj());
   int event = 0, error = 0, n = 0;
   XineramaScreenInfo *screens = NULL;
   if (!XineramaQueryExtension(dpy, &event, &error) || !XineramaIsActive(dpy) ||
       (screens = XineramaQueryScreens(dpy, &n)) == NULL || n < 0) {
      if (screens != NULL) {
         XFree(screens);
      }
      return true;
   }
   int x = 0, y = 0, gx = 0, gy = 0, width = 0, height = 0, depth = 0;
   w->get_origin(x, y);
   w->get_geometry(gx, gy, width, height, depth);
   bool all = true;
   for (int i = 0; i < n && all; i++) {
      const XineramaScreenInfo &s = screens[i];
      all = !(x >= s.x_org + s.width || s.x_org >= x + width || y >= s.y_org + s.height ||
              s.y_org >= y + height);
   }
   XFree(screens);
   return all;
}

} // namespace pevrel
