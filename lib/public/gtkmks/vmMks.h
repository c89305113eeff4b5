/* vmMks.h --
 *    VmMks: the guest-screen widget. It owns a drawing window into which
 *    the console (another process) draws the guest's screen, and
 *    publishes it below a VM's console node ("mks/"): at every rise of
 *    "present" it rebuilds "view/auth" from the user's X authority
 *    entries for its display, then sets "view/display" and "view/val"
 *    (the drawing window's X id), and follows "colormap" on its
 *    top-level window until "present" falls. It takes the keyboard focus
 *    when the console reports the grab "grabbed", and sizes its drawing
 *    window (and its size request) to "windowSize" (640 x 480 until the
 *    console has set both values).
 *
 *    The widget is a scrollable view: inside a GtkScrolledWindow the
 *    drawing window scrolls when it is larger than the widget, and lies
 *    centred when it is smaller. The size it offers the guest is the
 *    widget's own allocation; "vm_fit_guest_changed" (no arguments) is
 *    emitted when that size changes.
 *
 *    Main thread only; the database's deliveries arrive on the poll
 *    object of the context handed in.
 */
#ifndef GTKMKS_VM_MKS_H
#define GTKMKS_VM_MKS_H

#include <gtk/gtk.h>

#include "vmdb.h"

G_BEGIN_DECLS

#define VM_TYPE_MKS (VmMks_get_type())
#define VM_MKS(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), VM_TYPE_MKS, VmMks))
#define VM_IS_MKS(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), VM_TYPE_MKS))

typedef struct _VmMks VmMks;
typedef struct _VmMksClass VmMksClass;
typedef struct _VmMksPrivate VmMksPrivate;

struct _VmMks {
   GtkWidget parent;
   VmMksPrivate *priv;
};

struct _VmMksClass {
   GtkWidgetClass parent;
   void (*set_scroll_adjustments)(VmMks *mks, GtkAdjustment *h, GtkAdjustment *v);
   void (*vm_fit_guest_changed)(VmMks *mks);
};

GType VmMks_get_type(void);

/* A new widget on the console node mksPath (absolute, ending in "/")
 * through a clone of ctx (its user and poll object); ctx is not kept.
 * NULL when the clone cannot be made or the path not set. */
GtkWidget *VmMks_New(VmdbCtx *ctx, const char *mksPath);

/* The drawing window (NULL while unrealized). */
GdkWindow *VmMks_GetDrawWindow(VmMks *mks);

G_END_DECLS

#endif
