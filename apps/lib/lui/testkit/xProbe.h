/* xProbe.h --
 *    What the dialog tests ask of the X server directly, kept apart
 *    because the X headers clash with the toolkit's C++ headers.
 */
#ifndef LUI_X_PROBE_H
#define LUI_X_PROBE_H

#include <gdk/gdk.h>

/* Mapped and viewable, as the server sees it. */
bool XProbeViewable(GdkWindow *w);
/* Whether the server still has the window. */
bool XProbeExists(unsigned long xid);
unsigned long XProbeXid(GdkWindow *w);
/* What a window manager sends when the user closes the window. */
void XProbeClose(GdkWindow *w);
/* The same for any client's window (another program's). */
void XProbeCloseXid(unsigned long xid);
/* Moves any client's top-level window, as a user's drag does without a
 * window manager. */
void XProbeMoveXid(unsigned long xid, int x, int y);
/* The window xid is transient for (WM_TRANSIENT_FOR), 0 without one. */
unsigned long XProbeTransientFor(unsigned long xid);
/* A press and release of the key with the keysym's name ("Escape"). */
void XProbeKey(GdkWindow *w, const char *keysym);

#endif
