/* screenshot.cpp --
 *    tarnwick-screenshot --pid PID [--timeout MS] FILE.png
 *
 *    Waits (up to MS, default 30000) until the program PID shows its main
 *    window (a mapped top-level window of that process that is transient
 *    for none) and the screen has settled (two reads 100 ms apart show
 *    the same), then saves the whole screen as FILE.png and prints
 *
 *       title <the main window's title as the X server has it>
 *       area <width>x<height>+<x>+<y>
 *
 *    Ends with 1 and a line on standard error when the window does not
 *    show in time or the file cannot be written; a screen that does not
 *    settle in time is saved as it is then.
 */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include "lui/screenGrab.h"

/* Last: Xlib's macros clash with the C++ headers'. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

const char kProgram[] = "tarnwick-screenshot";
const int kSettleMs = 100;

long
NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}


int
IgnoreXError(Display *, XErrorEvent *)
{
   return 0;
}


/* The process id a window carries in _NET_WM_PID, 0 without one. */
unsigned long
WindowPid(Display *dpy, Window w)
{
   Atom prop = XInternAtom(dpy, "_NET_WM_PID", False);
   Atom type;
   int format;
   unsigned long n, after;
   unsigned char *data = NULL;
   unsigned long pid = 0;
   if (XGetWindowProperty(dpy, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                          &data) == Success &&
       data != NULL && type == XA_CARDINAL && format == 32 && n == 1) {
      pid = *reinterpret_cast<unsigned long *>(data);
   }
   if (data != NULL) {
      XFree(data);
   }
   return pid;
}


/* The first mapped window of pid transient for none, looked for among
 * the root's children and a window manager's frames below them. */
Window
FindMain(Display *dpy, unsigned long pid)
{
   return lui::FindXWindow(dpy, DefaultRootWindow(dpy), 2, [&](unsigned long w) {
      Window owner = 0;
      return WindowPid(dpy, w) == pid && !XGetTransientForHint(dpy, w, &owner);
   });
}


bool
SamePixels(GdkPixbuf *a, GdkPixbuf *b)
{
   if (a == NULL || b == NULL || gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) ||
       gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
       gdk_pixbuf_get_rowstride(a) != gdk_pixbuf_get_rowstride(b) ||
       gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b)) {
      return false;
   }
   size_t bytes = (size_t)gdk_pixbuf_get_rowstride(a) * (size_t)(gdk_pixbuf_get_height(a) - 1) +
                  (size_t)gdk_pixbuf_get_width(a) * (size_t)gdk_pixbuf_get_n_channels(a);
   return memcmp(gdk_pixbuf_get_pixels(a), gdk_pixbuf_get_pixels(b), bytes) == 0;
}


GdkPixbuf *
GrabAll()
{
   GdkScreen *screen = gdk_screen_get_default();
   GdkRectangle all = {0, 0, gdk_screen_get_width(screen), gdk_screen_get_height(screen)};
   GdkRectangle got;
   return lui::GrabScreen(all, &got);
}


int
Usage()
{
   fprintf(stderr, "usage: %s --pid PID [--timeout MS] FILE.png\n", kProgram);
   return 2;
}


bool
ParsePositive(const char *text, long *out)
{
   char *end = NULL;
   errno = 0;
   long v = strtol(text, &end, 10);
   if (errno != 0 || end == text || *end != '\0' || v <= 0) {
      return false;
   }
   *out = v;
   return true;
}

} // namespace


int
main(int argc, char **argv)
{
   long pid = 0, timeoutMs = 30000;
   const char *file = NULL;
   for (int i = 1; i < argc; i++) {
      if (strcmp(argv[i], "--pid") == 0 && i + 1 < argc) {
         if (!ParsePositive(argv[++i], &pid)) {
            return Usage();
         }
      } else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
         if (!ParsePositive(argv[++i], &timeoutMs)) {
            return Usage();
         }
      } else if (file == NULL && argv[i][0] != '-') {
         file = argv[i];
      } else {
         return Usage();
      }
   }
   if (pid == 0 || file == NULL) {
      return Usage();
   }
   if (!gdk_init_check(&argc, &argv)) {
      fprintf(stderr, "%s: cannot open the display %s\n", kProgram,
              getenv("DISPLAY") != NULL ? getenv("DISPLAY") : "(unset)");
      return 1;
   }
   Display *dpy = gdk_x11_get_default_xdisplay();
   XSetErrorHandler(IgnoreXError);

   long deadline = NowMs() + timeoutMs;
   Window top = 0;
   while ((top = FindMain(dpy, (unsigned long)pid)) == 0) {
      if (NowMs() >= deadline) {
         fprintf(stderr, "%s: process %ld shows no main window\n", kProgram, pid);
         return 1;
      }
      poll(NULL, 0, kSettleMs);
   }

   GdkPixbuf *shot = GrabAll();
   for (;;) {
      poll(NULL, 0, kSettleMs);
      GdkPixbuf *next = GrabAll();
      bool settled = SamePixels(shot, next);
      if (shot != NULL) {
         g_object_unref(shot);
      }
      shot = next;
      if (settled || NowMs() >= deadline) {
         break;
      }
   }

   std::string title = lui::GetXWindowTitle(dpy, top);
   GdkRectangle area;
   bool placed = lui::GetXWindowArea(dpy, top, &area);
   GError *error = NULL;
   if (shot == NULL || !gdk_pixbuf_save(shot, file, "png", &error, NULL)) {
      fprintf(stderr, "%s: cannot save %s: %s\n", kProgram, file,
              error != NULL ? error->message : "nothing on the screen");
      if (error != NULL) {
         g_error_free(error);
      }
      if (shot != NULL) {
         g_object_unref(shot);
      }
      return 1;
   }
   g_object_unref(shot);
   printf("title %s\n", title.c_str());
   if (placed) {
      printf("area %dx%d%+d%+d\n", area.width, area.height, area.x, area.y);
   }
   return 0;
}
