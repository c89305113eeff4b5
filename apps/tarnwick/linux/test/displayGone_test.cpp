/* displayGone_test.cpp --
 *    Once the program's X server is gone the toolkit must not ask it
 *    where the pointer is: on a broken connection its search for the
 *    window under the pointer loops for ever, writing a warning a turn
 *    (a tooltip's query queued just before the server went runs it).
 *    Shown on a live server of the kit: after QuietPointer no pointer
 *    query sends a request, the plain X query included.
 */
#include <dlfcn.h>
#include <stdlib.h>

#include <gtk/gtk.h>

#include "guiKit.h"
#include "pevrel/pevrel.h"

/* Last: the X headers' macros clash with the C++ headers'. */
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace {

::testing::Environment *const gEnv =
   ::testing::AddGlobalTestEnvironment(new guikit::HomeEnvironment);

TEST(QuietPointer, NoPointerQueryReachesTheServerAfterwards)
{
   guikit::Server server;
   std::string why;
   ASSERT_TRUE(server.Start(&why)) << why;
   setenv("DISPLAY", server.GetDisplay().c_str(), 1);
   int argc = 1;
   char arg0[] = "displayGone";
   char *args[] = {arg0, NULL};
   char **argv = args;
   ASSERT_TRUE(gtk_init_check(&argc, &argv));
   GdkDisplay *display = gdk_display_get_default();
   Display *xdisplay = GDK_DISPLAY_XDISPLAY(display);
   GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
   gtk_widget_show(window);
   gdk_display_sync(display);

   gint x = -1, y = -1;
   GdkModifierType mask;
   unsigned long before = XNextRequest(xdisplay);
   gdk_display_get_window_at_pointer(display, &x, &y);
   ASSERT_GT(XNextRequest(xdisplay), before) << "the toolkit asks the server by itself";
   Window root0 = None, child0 = None;
   int r0, r1, r2, r3;
   unsigned int b0;
   EXPECT_TRUE(XQueryPointer(xdisplay, GDK_WINDOW_XID(window->window), &root0, &child0, &r0, &r1,
                             &r2, &r3, &b0));
   EXPECT_NE((Window)None, root0);

   pevrel::Pevrel::QuietPointer(display);
   before = XNextRequest(xdisplay);
   EXPECT_EQ(nullptr, gdk_display_get_window_at_pointer(display, &x, &y));
   GdkScreen *screen = NULL;
   gdk_display_get_pointer(display, &screen, &x, &y, &mask);
   EXPECT_EQ(gdk_display_get_default_screen(display), screen);
   EXPECT_EQ(nullptr, gdk_window_get_pointer(window->window, &x, &y, &mask));
   /* The query itself, as the toolkit's searches that bypass the hooks
    * make it: the process's lookup finds the program's. */
   EXPECT_EQ(reinterpret_cast<void *>(&XQueryPointer), dlsym(RTLD_DEFAULT, "XQueryPointer"));
   Window root = 1, child = 1;
   int rx, ry, wx, wy;
   unsigned int buttons;
   EXPECT_FALSE(XQueryPointer(xdisplay, GDK_WINDOW_XID(window->window), &root, &child, &rx, &ry,
                              &wx, &wy, &buttons));
   EXPECT_EQ((Window)None, root);
   EXPECT_EQ((Window)None, child);
   EXPECT_EQ(before, XNextRequest(xdisplay));
   gtk_widget_destroy(window);
}

} // namespace
