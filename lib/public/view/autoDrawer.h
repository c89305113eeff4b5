/* autoDrawer.h --
 *    A box that shows its over widget above its under widget and, once
 *    active, lays over on top of under and slides it away while the
 *    pointer is elsewhere, leaving a strip that brings it back.
 *
 *    Properties: "over", "under" (widgets), "active", "pinned" (never
 *    hides while set), "slide-delay" (ms after the pointer left),
 *    "overlap" (pixels of over left showing when hidden), "no-overlap"
 *    (pixels at the top of under that over never covers).
 *
 *    The over widget lies in a container of the drawer's own, a child of
 *    the box: its packing is the over widget's while inactive.
 */
#ifndef VIEW_AUTO_DRAWER_H
#define VIEW_AUTO_DRAWER_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define VIEW_TYPE_AUTO_DRAWER (ViewAutoDrawer_get_type())
#define VIEW_AUTO_DRAWER(obj) \
   (G_TYPE_CHECK_INSTANCE_CAST((obj), VIEW_TYPE_AUTO_DRAWER, ViewAutoDrawer))
#define VIEW_IS_AUTO_DRAWER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), VIEW_TYPE_AUTO_DRAWER))

typedef struct _ViewAutoDrawer ViewAutoDrawer;
typedef struct _ViewAutoDrawerClass ViewAutoDrawerClass;
typedef struct _ViewAutoDrawerPrivate ViewAutoDrawerPrivate;

struct _ViewAutoDrawer {
   GtkVBox parent;
   ViewAutoDrawerPrivate *priv;
};

struct _ViewAutoDrawerClass {
   GtkVBoxClass parent;
};

GType ViewAutoDrawer_get_type(void);
/* A new drawer: inactive, unpinned, delay 250 ms, overlap 1, no-overlap 0. */
GtkWidget *ViewAutoDrawer_New(void);

void ViewAutoDrawer_SetOver(ViewAutoDrawer *drawer, GtkWidget *over);
void ViewAutoDrawer_SetUnder(ViewAutoDrawer *drawer, GtkWidget *under);
void ViewAutoDrawer_SetActive(ViewAutoDrawer *drawer, gboolean active);
void ViewAutoDrawer_SetPinned(ViewAutoDrawer *drawer, gboolean pinned);
void ViewAutoDrawer_SetSlideDelay(ViewAutoDrawer *drawer, guint delayMs);
void ViewAutoDrawer_SetOverlap(ViewAutoDrawer *drawer, gint pixels);
void ViewAutoDrawer_SetNoOverlap(ViewAutoDrawer *drawer, gint pixels);

G_END_DECLS

#endif
