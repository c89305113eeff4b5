/* xProbe.cpp --
 *    The dialog tests' direct requests to the X server.
 */
#include "xProbe.h"

#include <initializer_list>

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

Display *Dpy() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// Stands in for Xlib's default handler, which ends the process on a protocol error such as
// BadWindow.
int IgnoreError(Display *, XErrorEvent *) { return 0; }

} // namespace


unsigned long
XProbeXid(GdkWindow *w)
{
   return GDK_WINDOW_XID(w);
}


bool
XProbeViewable(GdkWindow *w)
{
   XWindowAttributes attr;
   // IsViewable also needs every ancestor mapped; a mapped window inside an unmapped parent is
   // IsUnviewable and gives false.
   return w != NULL && XGetWindowAttributes(Dpy(), GDK_WINDOW_XID(w), &attr) &&
          attr.map_state == IsViewable;
}


bool
XProbeExists(unsigned long xid)
{
   // Errors of earlier requests must reach the old handler, so they are drained before the swap.
   XSync(Dpy(), False);
   XErrorHandler old = XSetErrorHandler(IgnoreError);
   XWindowAttributes attr;
   bool found = XGetWindowAttributes(Dpy(), xid, &attr) != 0;
   XSync(Dpy(), False);
   XSetErrorHandler(old);
   return found;
}


void
XProbeClose(GdkWindow *w)
{
   XProbeCloseXid(GDK_WINDOW_XID(w));
}


void
XProbeCloseXid(unsigned long xid)
{
   XEvent ev = {};
   ev.xclient.type = ClientMessage;
   ev.xclient.window = xid;
   ev.xclient.message_type = XInternAtom(Dpy(), "WM_PROTOCOLS", False);
   ev.xclient.format = 32;
   ev.xclient.data.l[0] = XInternAtom(Dpy(), "WM_DELETE_WINDOW", False);
   ev.xclient.data.l[1] = CurrentTime;
   // With an empty event mask the server delivers to the client that created the window, whatever
   // events it selected.
   XSendEvent(Dpy(), xid, False, NoEventMask, &ev);
   // XSendEvent only queues the request; the flush sends it but does not wait until the client has
   // handled it.
   XFlush(Dpy());
}


void
XProbeMoveXid(unsigned long xid, int x, int y)
{
   XMoveWindow(Dpy(), xid, x, y);
   XFlush(Dpy());
}


unsigned long
XProbeTransientFor(unsigned long xid)
{
   Window owner = 0;
   if (!XGetTransientForHint(Dpy(), xid, &owner)) {
      return 0;
   }
   return owner;
}


void
XProbeKey(GdkWindow *w, const char *keysym)
{
   // The state field stays zero in both events, so the key arrives without modifiers.
   for (int type : {KeyPress, KeyRelease}) {
      XEvent ev = {};
      ev.xkey.type = type;
      ev.xkey.window = GDK_WINDOW_XID(w);
      ev.xkey.root = DefaultRootWindow(Dpy());
      ev.xkey.time = CurrentTime;
      ev.xkey.keycode = XKeysymToKeycode(Dpy(), XStringToKeysym(keysym));
      ev.xkey.same_screen = True;
      // Propagate is True: if no client selected this event type on the window, it goes up to an
      // ancestor that did.
      XSendEvent(Dpy(), GDK_WINDOW_XID(w), True,
                 type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
   }
   XFlush(Dpy());
}
