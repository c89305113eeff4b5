/* fullscreenBed.h --
 *    The main window's full screen on its test bed (windowBed.h): a shown
 *    window on a powered-on VM of the stand-in, and what a user, the
 *    window manager and the X server see of it: the window's state
 *    property, its place, its toolbars and the release tooltip.
 */
#ifndef TARNWICK_FULLSCREEN_BED_H
#define TARNWICK_FULLSCREEN_BED_H

#include <set>

#include <gtkmm/toggleaction.h>

#include "view/ToolTip.h"
#include "windowBed.h"

#include <X11/Xatom.h>

namespace tarnwick {

class FullscreenTest : public WindowTest {
protected:
   void TearDown() override {
      probe_.reset();
      WindowTest::TearDown();
   }

   /* A window shown on a powered-on VM, its guest shown whole. */
   pevrel::VM *ShowPoweredOn() {
      pevrel::VM *vm = OpenPoweredOn();
      Say("set guest/caps/resolutionSet 0");
      MakeWindow();
      window_->SetVM(vm);
      EXPECT_TRUE(guikit::WaitFor([&] { return XViewable(*window_); }));
      EXPECT_TRUE(ShowsWholeGuest());
      /* A model of the console of its own, to see what the window's
       * sees. */
      probe_.reset(new cui::MKS(client_, vm));
      return vm;
   }
   Display *Dpy() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }
   /* The atoms of the window's _NET_WM_STATE, by name. */
   std::set<std::string> NetWmState() {
      std::set<std::string> names;
      Atom type;
      int format;
      unsigned long n = 0, after;
      unsigned char *data = nullptr;
      if (XGetWindowProperty(Dpy(), XidOf(*window_), XInternAtom(Dpy(), "_NET_WM_STATE", False),
                             0, 64, False, XA_ATOM, &type, &format, &n, &after, &data) ==
             Success &&
          data != nullptr) {
         for (unsigned long i = 0; i < n; i++) {
            char *name = XGetAtomName(Dpy(), reinterpret_cast<Atom *>(data)[i]);
            names.insert(name);
            XFree(name);
         }
      }
      if (data != nullptr) {
         XFree(data);
      }
      return names;
   }
   /* Asks the window manager to add (1) or remove (0) states of the
    * window, as a pager or the title bar's buttons do. */
   void SendNetWmState(long action, const char *first, const char *second = nullptr) {
      XEvent ev = {};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = XidOf(*window_);
      ev.xclient.message_type = XInternAtom(Dpy(), "_NET_WM_STATE", False);
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = action;
      ev.xclient.data.l[1] = XInternAtom(Dpy(), first, False);
      ev.xclient.data.l[2] = second != nullptr ? XInternAtom(Dpy(), second, False) : 0;
      ev.xclient.data.l[3] = 2;   /* from a pager */
      XSendEvent(Dpy(), DefaultRootWindow(Dpy()), False,
                 SubstructureRedirectMask | SubstructureNotifyMask, &ev);
      XFlush(Dpy());
   }
   bool RectIs(const guikit::Rect &want) {
      return guikit::WaitFor([&] {
         guikit::Rect r = Rect();
         return r.x == want.x && r.y == want.y && r.width == want.width &&
                r.height == want.height;
      });
   }
   static std::string Str(const guikit::Rect &r) {
      return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) +
             "x" + std::to_string(r.height);
   }
   /* The window's layout has followed its state (the state event came). */
   bool LaidOut(bool fullscreen) {
      return guikit::WaitFor([&] {
         return window_->IsFullscreen() == fullscreen &&
                ui_->get_widget("/WM")->get_visible() == fullscreen;
      });
   }
   bool DrawerActive() {
      std::vector<pevrel::Drawer *> drawers;
      Collect(window_, &drawers);
      gboolean active = FALSE;
      if (drawers.size() == 1) {
         g_object_get(drawers[0]->gobj(), "active", &active, NULL);
      }
      return active != FALSE;
   }
   bool InWidthGroup(const char *bar) {
      GtkWidget *w = GTK_WIDGET(ui_->get_widget(bar)->gobj());
      /* The width group holds DevicesDummy; Devices is with it or not.
       * GTK 2 keeps a widget's groups under this name. */
      GtkWidget *dummy = GTK_WIDGET(ui_->get_widget("/DevicesDummy")->gobj());
      for (GSList *groups = static_cast<GSList *>(g_object_get_data(G_OBJECT(dummy),
                                                                    "gtk-size-groups"));
           groups != nullptr;
           groups = groups->next) {
         GtkSizeGroup *g = GTK_SIZE_GROUP(groups->data);
         if (gtk_size_group_get_mode(g) == GTK_SIZE_GROUP_HORIZONTAL) {
            return g_slist_find(gtk_size_group_get_widgets(g), w) != nullptr;
         }
      }
      return false;
   }
   Gtk::Statusbar *StatusBar() {
      std::vector<Gtk::Statusbar *> bars;
      Collect(window_, &bars);
      return bars.size() == 1 ? bars[0] : nullptr;
   }
   std::vector<view::ToolTip *> ToolTips() {
      std::vector<view::ToolTip *> tips;
      for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
         if (view::ToolTip *t = dynamic_cast<view::ToolTip *>(w)) {
            tips.push_back(t);
         }
      }
      return tips;
   }
   /* The console's grab state as the models see it, once every model
    * has seen it. */
   bool GrabStateIs(int state) {
      bool seen = LoopUntil([&] { return probe_->GetGrabState() == state; });
      guikit::Pump();
      return seen;
   }

   std::unique_ptr<cui::MKS> probe_;
};

} // namespace tarnwick

#endif
