/* screenGrab.h --
 *    What the X server shows, read back: an area of the screen as a
 *    picture, the title a window carries, where a window is and which
 *    one is wanted. For the GUI test kit and the demo's screenshot tool.
 *    Main thread, after GTK's initialisation.
 */
#ifndef LUI_SCREEN_GRAB_H
#define LUI_SCREEN_GRAB_H

#include <functional>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

struct _XDisplay;

namespace lui {

/* The area (root coordinates) of the default screen, clipped to it, as
 * a new picture; *grabbed gets the part read. NULL (and *grabbed empty)
 * when no part of it lies on the screen. */
GdkPixbuf *GrabScreen(const GdkRectangle &area, GdkRectangle *grabbed);

/* A window's title as the X server has it: _NET_WM_NAME in UTF-8, else
 * WM_NAME; "" without one (or for a window that went). */
std::string GetXWindowTitle(_XDisplay *dpy, unsigned long window);

/* The first viewable window that match takes, looked for among the
 * children of from, then down to depth levels below them (a window
 * manager's frames); 0 without one. */
unsigned long FindXWindow(_XDisplay *dpy, unsigned long from, int depth,
                          const std::function<bool(unsigned long)> &match);

/* A window's area in root coordinates; false (only *area's place
 * perhaps filled) for a window that went. */
bool GetXWindowArea(_XDisplay *dpy, unsigned long window, GdkRectangle *area);

} // namespace lui

#endif
