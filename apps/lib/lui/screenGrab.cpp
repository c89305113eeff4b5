/* screenGrab.cpp --
 *    Reading back what the X server shows.
 */
#include "lui/screenGrab.h"

#include <algorithm>

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lui {

GdkPixbuf *
GrabScreen(const GdkRectangle &area, GdkRectangle *grabbed)
{
   GdkScreen *screen = gdk_screen_get_default();
   int x0 = std::max(area.x, 0);
   int y0 = std::max(area.y, 0);
   int x1 = std::min(area.x + area.width, gdk_screen_get_width(screen));
   int y1 = std::min(area.y + area.height, gdk_screen_get_height(screen));
   *grabbed = GdkRectangle();
   if (x1 <= x0 || y1 <= y0) {
      return NULL;
   }
   gdk_flush();
   GdkPixbuf *pix = gdk_pixbuf_get_from_drawable(NULL, gdk_screen_get_root_window(screen),
                                                 gdk_screen_get_system_colormap(screen),
                                                 x0, y0, 0, 0, x1 - x0, y1 - y0);
   if (pix != NULL) {
      grabbed->x = x0;
      grabbed->y = y0;
      grabbed->width = x1 - x0;
      grabbed->height = y1 - y0;
   }
   return pix;
}


std::string
GetXWindowTitle(_XDisplay *dpy, unsigned long w)
{
   std::string title;
   Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
   Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
   Atom type;
   int format;
   unsigned long n, after;
   unsigned char *data = NULL;
   if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &n,
                          &after, &data) == Success &&
       data != NULL && type == utf8) {
      title.assign((char *)data, n);
   } else {
      char *name = NULL;
      if (XFetchName(dpy, w, &name) && name != NULL) {
         title = name;
      }
      if (name != NULL) {
         XFree(name);
      }
   }
   if (data != NULL) {
      XFree(data);
   }
   return title;
}


unsigned long
FindXWindow(_XDisplay *dpy, unsigned long from, int depth,
            const std::function<bool(unsigned long)> &match)
{
   Window root, parent, *children = NULL;
   unsigned n = 0;
   Window found = 0;
   if (!XQueryTree(dpy, from, &root, &parent, &children, &n)) {
      return 0;
   }
   for (unsigned i = 0; i < n && found == 0; i++) {
      XWindowAttributes attr;
      if (XGetWindowAttributes(dpy, children[i], &attr) && attr.map_state == IsViewable &&
          match(children[i])) {
         found = children[i];
      }
   }
   for (unsigned i = 0; i < n && found == 0 && depth > 0; i++) {
      found = FindXWindow(dpy, children[i], depth - 1, match);
   }
   if (children != NULL) {
      XFree(children);
   }
   return found;
}


bool
GetXWindowArea(_XDisplay *dpy, unsigned long w, GdkRectangle *area)
{
   *area = GdkRectangle();
   XWindowAttributes attr;
   Window child;
   if (!XGetWindowAttributes(dpy, w, &attr) ||
       !XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &area->x, &area->y,
                              &child)) {
      return false;
   }
   area->width = attr.width;
   area->height = attr.height;
   return true;
}

} // namespace lui
