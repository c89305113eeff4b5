/* autoDrawer.c --
 *    The auto-hiding drawer: a vertical box whose over widget, once the
 *    drawer is active, lies on top of the under widget and slides up out
 *    of sight while the pointer is elsewhere.
 *
 *    The over widget sits in an event box of the drawer's own, whose
 *    window is kept above under's windows and reports the pointer's
 *    crossings. Hiding moves that window up in one step.
 */
#include "view/autoDrawer.h"

/* Setters and pointer events only change these fields; size_allocate turns them into positions.
   The weak pointers are set to NULL by GObject when their widget is finalized, so each must be
   unregistered before its field is cleared or reused. */
struct _ViewAutoDrawerPrivate {
   GtkWidget *overBox;   /* event box holding over, a child of the box */
   GtkWidget *over;      /* weak */
   GtkWidget *under;     /* weak */
   /* While FALSE the drawer lays out as a plain vertical box, and the pixel settings below have no
      effect. */
   gboolean active;
   gboolean pinned;
   /* The wanted state; the window moves at the next allocation. */
   gboolean hidden;
   guint delay;
   /* Pixels of over that stay in view while it is hidden. */
   gint overlap;
   /* Pixels at the top that under leaves free for over. */
   gint noOverlap;
   guint timer;          /* the pending hide, 0 for none */
};

/* GObject reserves property id 0, so the real ones start at 1. */
enum {
   PROP_0,
   PROP_OVER,
   PROP_UNDER,
   PROP_ACTIVE,
   PROP_PINNED,
   PROP_SLIDE_DELAY,
   PROP_OVERLAP,
   PROP_NO_OVERLAP,
};

G_DEFINE_TYPE_WITH_PRIVATE(ViewAutoDrawer, ViewAutoDrawer, GTK_TYPE_VBOX)


static void
StopTimer(ViewAutoDrawerPrivate *priv)
{
   /* Clearing the id keeps a later call from removing a source that is already gone. */
   if (priv->timer != 0) {
      g_source_remove(priv->timer);
      priv->timer = 0;
   }
}


/* Whether the pointer lies on over's window as it shows now. */
static gboolean
PointerOnOver(ViewAutoDrawerPrivate *priv)
{
   GdkWindow *window = priv->overBox != NULL ? priv->overBox->window : NULL;
   gint x, y, width, height;

   /* Before the box is realized and mapped there is nothing to point at, so the pointer counts as
      elsewhere. */
   if (window == NULL || !gdk_window_is_viewable(window)) {
      return FALSE;
   }
   /* The position is relative to the window: on one 200 by 30, (199, 29) is inside and (200, 29)
      is outside. */
   gdk_window_get_pointer(window, &x, &y, NULL);
   gdk_drawable_get_size(window, &width, &height);
   return x >= 0 && y >= 0 && x < width && y < height;
}


static void
SetHidden(ViewAutoDrawer *drawer, gboolean hidden)
{
   if (drawer->priv->hidden != hidden) {
      drawer->priv->hidden = hidden;
      /* The move itself is made by size_allocate. The size request does not depend on hidden, so
         sliding leaves the drawer's size and under's place as they are. */
      gtk_widget_queue_resize(GTK_WIDGET(drawer));
   }
}


static gboolean
OnTimer(gpointer data)
{
   ViewAutoDrawer *drawer = VIEW_AUTO_DRAWER(data);

   /* Returning FALSE removes this source, so its id is dropped first; otherwise StopTimer would
      later remove a dead id and Refresh would never start another timer. */
   drawer->priv->timer = 0;
   /* A pointer resting on over when the delay ends keeps it shown; its leaving then starts a new
      delay through OnCrossing. */
   if (!PointerOnOver(drawer->priv)) {
      SetHidden(drawer, TRUE);
   }
   return FALSE;
}


/* Decides again whether over shows, hides now or after the delay. */
static void
Refresh(ViewAutoDrawer *drawer)
{
   ViewAutoDrawerPrivate *priv = drawer->priv;

   /* An inactive or pinned drawer shows over at once and drops a hide already under way. */
   if (!priv->active || priv->pinned) {
      StopTimer(priv);
      SetHidden(drawer, FALSE);
      return;
   }
   if (PointerOnOver(priv)) {
      StopTimer(priv);
      SetHidden(drawer, FALSE);
      return;
   }
   /* A pending hide is not put off by further calls: with a delay of 250 ms, a second call after
      200 ms still lets over hide at 250. */
   if (!priv->hidden && priv->timer == 0) {
      priv->timer = g_timeout_add(priv->delay, OnTimer, drawer);
   }
}


static gboolean
OnCrossing(GtkWidget *box, GdkEventCrossing *event, gpointer data)
{
   ViewAutoDrawer *drawer = VIEW_AUTO_DRAWER(data);

   (void)box;
   /* The pointer went between the box's window and a window inside it, so it is still on over. */
   if (event->detail == GDK_NOTIFY_INFERIOR) {
      return FALSE;
   }
   if (event->type == GDK_ENTER_NOTIFY) {
      StopTimer(drawer->priv);
      SetHidden(drawer, FALSE);
   } else {
      /* A leave event alone does not prove that the pointer is gone, as a grab can cause one too;
         Refresh looks at the real position. */
      Refresh(drawer);
   }
   return FALSE;
}


static void
ViewAutoDrawer_size_request(GtkWidget *widget, GtkRequisition *req)
{
   ViewAutoDrawerPrivate *priv = VIEW_AUTO_DRAWER(widget)->priv;
   GtkRequisition over = {0, 0};
   GtkRequisition under = {0, 0};

   /* Inactive, the two widgets are stacked, and the vertical box adds up their heights. */
   if (!priv->active) {
      GTK_WIDGET_CLASS(ViewAutoDrawer_parent_class)->size_request(widget, req);
      return;
   }
   if (priv->overBox != NULL) {
      gtk_widget_size_request(priv->overBox, &over);
   }
   if (priv->under != NULL) {
      gtk_widget_size_request(priv->under, &under);
   }
   req->width = MAX(over.width, under.width) + 2 * GTK_CONTAINER(widget)->border_width;
   /* The widgets share the space, so the taller one counts. Over 40 and under 300 high with
      noOverlap 5 and no border give MAX(40, 305) = 305. */
   req->height = MAX(over.height, under.height + priv->noOverlap) +
                 2 * GTK_CONTAINER(widget)->border_width;
}


static void
ViewAutoDrawer_size_allocate(GtkWidget *widget, GtkAllocation *alloc)
{
   ViewAutoDrawerPrivate *priv = VIEW_AUTO_DRAWER(widget)->priv;
   GtkRequisition overReq;
   GtkAllocation over;
   GtkAllocation under;
   gint border = GTK_CONTAINER(widget)->border_width;

   if (!priv->active) {
      GTK_WIDGET_CLASS(ViewAutoDrawer_parent_class)->size_allocate(widget, alloc);
      return;
   }
   /* The parent class is not called in this branch, so the allocation must be recorded here. */
   widget->allocation = *alloc;
   /* A vertical box has no window of its own, so children are placed in the parent window's
      coordinates, starting from alloc's origin. */
   under.x = alloc->x + border;
   under.y = alloc->y + border + priv->noOverlap;
   /* At least one pixel is kept, as the subtraction can reach zero or less in a small allocation. */
   under.width = MAX(1, alloc->width - 2 * border);
   under.height = MAX(1, alloc->height - 2 * border - priv->noOverlap);
   if (priv->under != NULL && gtk_widget_get_visible(priv->under)) {
      gtk_widget_size_allocate(priv->under, &under);
   }

   if (priv->overBox == NULL) {
      return;
   }
   /* Reads the size from the last size request rather than asking again. */
   gtk_widget_get_child_requisition(priv->overBox, &overReq);
   over.x = under.x;
   over.width = under.width;
   over.height = MAX(1, MIN(overReq.height, alloc->height - 2 * border));
   over.y = alloc->y + border;
   if (priv->hidden) {
      /* With over 40 high and an overlap of 1 it moves up 39, leaving its lowest row in view to
         catch the pointer. An overlap larger than over moves it by 0, never down. */
      over.y -= MAX(0, over.height - priv->overlap);
   }
   gtk_widget_size_allocate(priv->overBox, &over);
   if (priv->overBox->window != NULL) {
      /* Under may have windows that would otherwise cover over, so the order is set again at each
         allocation. */
      gdk_window_raise(priv->overBox->window);
   }
}


/* Every way a child leaves the box comes through here, SetUnder and the child's own destruction
   included, so the fields never name a widget that is no longer a child. */
static void
ViewAutoDrawer_remove(GtkContainer *container, GtkWidget *child)
{
   ViewAutoDrawerPrivate *priv = VIEW_AUTO_DRAWER(container)->priv;

   if (child == priv->under) {
      g_object_remove_weak_pointer(G_OBJECT(child), (gpointer *)&priv->under);
      priv->under = NULL;
   }
   if (child == priv->overBox) {
      /* Cleared before the parent class drops the box's reference, which may be the last; the
         other functions test for NULL. */
      priv->overBox = NULL;
   }
   GTK_CONTAINER_CLASS(ViewAutoDrawer_parent_class)->remove(container, child);
}


/* GTK may run destroy more than once on an object; both steps here do nothing the second time. */
static void
ViewAutoDrawer_destroy(GtkObject *object)
{
   ViewAutoDrawer *drawer = VIEW_AUTO_DRAWER(object);

   StopTimer(drawer->priv);
   if (drawer->priv->over != NULL) {
      /* Over can outlive the drawer if someone else holds it, and its finalization would then
         write into freed private data. Under needs no such step, as the parent class removes the
         children and so reaches ViewAutoDrawer_remove. */
      g_object_remove_weak_pointer(G_OBJECT(drawer->priv->over),
                                   (gpointer *)&drawer->priv->over);
      drawer->priv->over = NULL;
   }
   GTK_OBJECT_CLASS(ViewAutoDrawer_parent_class)->destroy(object);
}


void
ViewAutoDrawer_SetOver(ViewAutoDrawer *drawer, GtkWidget *over)
{
   ViewAutoDrawerPrivate *priv;

   g_return_if_fail(VIEW_IS_AUTO_DRAWER(drawer));
   priv = drawer->priv;
   /* Without the event box, as after destruction, there is nowhere to put over. */
   if (priv->over == over || priv->overBox == NULL) {
      return;
   }
   if (priv->over != NULL) {
      /* Unregistered while over surely exists: the removal that follows may drop its last
         reference. */
      g_object_remove_weak_pointer(G_OBJECT(priv->over), (gpointer *)&priv->over);
      gtk_container_remove(GTK_CONTAINER(priv->overBox), priv->over);
   }
   priv->over = over;
   if (over != NULL) {
      gtk_container_add(GTK_CONTAINER(priv->overBox), over);
      g_object_add_weak_pointer(G_OBJECT(over), (gpointer *)&priv->over);
   }
   g_object_notify(G_OBJECT(drawer), "over");
}


void
ViewAutoDrawer_SetUnder(ViewAutoDrawer *drawer, GtkWidget *under)
{
   ViewAutoDrawerPrivate *priv;

   g_return_if_fail(VIEW_IS_AUTO_DRAWER(drawer));
   priv = drawer->priv;
   if (priv->under == under) {
      return;
   }
   if (priv->under != NULL) {
      /* This runs ViewAutoDrawer_remove, which clears the field and its weak pointer; with a NULL
         under nothing more is left to do. */
      gtk_container_remove(GTK_CONTAINER(drawer), priv->under);
   }
   if (under != NULL) {
      /* Packed at the end and expanding, under gets the spare height below over while the drawer
         is inactive. */
      gtk_box_pack_end(GTK_BOX(drawer), under, TRUE, TRUE, 0);
      priv->under = under;
      g_object_add_weak_pointer(G_OBJECT(under), (gpointer *)&priv->under);
   }
   g_object_notify(G_OBJECT(drawer), "under");
}


void
ViewAutoDrawer_SetActive(ViewAutoDrawer *drawer, gboolean active)
{
   g_return_if_fail(VIEW_IS_AUTO_DRAWER(drawer));
   /* Any nonzero value becomes TRUE, so that the comparison sees real changes only. */
   active = active != FALSE;
   if (drawer->priv->active != active) {
      drawer->priv->active = active;
      gtk_widget_queue_resize(GTK_WIDGET(drawer));
      g_object_notify(G_OBJECT(drawer), "active");
   }
   /* Activating does not hide over at once: with the pointer elsewhere it goes after the delay. */
   Refresh(drawer);
}


void
ViewAutoDrawer_SetPinned(ViewAutoDrawer *drawer, gboolean pinned)
{
   g_return_if_fail(VIEW_IS_AUTO_DRAWER(drawer));
   pinned = pinned != FALSE;
   if (drawer->priv->pinned != pinned) {
      drawer->priv->pinned = pinned;
      g_object_notify(G_OBJECT(drawer), "pinned");
   }
   /* Unpinning an active drawer starts the delay here unless the pointer is on over. */
   Refresh(drawer);
}


void
ViewAutoDrawer_SetSlideDelay(ViewAutoDrawer *drawer, guint delayMs)
{
   g_return_if_fail(VIEW_IS_AUTO_DRAWER(drawer));
   /* Applies to the next hide; one already pending keeps the delay it was started with. */
   drawer->priv->delay = delayMs;
   g_object_notify(G_OBJECT(drawer), "slide-delay");
}


void
ViewAutoDrawer_SetOverlap(ViewAutoDrawer *drawer, gint pixels)
{
   g_return_if_fail(VIEW_IS_AUTO_DRAWER(drawer));
   /* The property's range keeps negatives out, but a direct call does not pass through it. */
   drawer->priv->overlap = MAX(0, pixels);
   gtk_widget_queue_resize(GTK_WIDGET(drawer));
   g_object_notify(G_OBJECT(drawer), "overlap");
}


void
ViewAutoDrawer_SetNoOverlap(ViewAutoDrawer *drawer, gint pixels)
{
   g_return_if_fail(VIEW_IS_AUTO_DRAWER(drawer));
   drawer->priv->noOverlap = MAX(0, pixels);
   /* Both the size request and under's position depend on this value. */
   gtk_widget_queue_resize(GTK_WIDGET(drawer));
   g_object_notify(G_OBJECT(drawer), "no-overlap");
}


/* Going through the setters gives g_object_set the same clamping, relayout and timer handling as a
   direct call. */
static void
ViewAutoDrawer_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
   ViewAutoDrawer *drawer = VIEW_AUTO_DRAWER(object);

   switch (id) {
   case PROP_OVER:
      ViewAutoDrawer_SetOver(drawer, g_value_get_object(value));
      break;
   case PROP_UNDER:
      ViewAutoDrawer_SetUnder(drawer, g_value_get_object(value));
      break;
   case PROP_ACTIVE:
      ViewAutoDrawer_SetActive(drawer, g_value_get_boolean(value));
      break;
   case PROP_PINNED:
      ViewAutoDrawer_SetPinned(drawer, g_value_get_boolean(value));
      break;
   case PROP_SLIDE_DELAY:
      ViewAutoDrawer_SetSlideDelay(drawer, g_value_get_uint(value));
      break;
   case PROP_OVERLAP:
      ViewAutoDrawer_SetOverlap(drawer, g_value_get_int(value));
      break;
   case PROP_NO_OVERLAP:
      ViewAutoDrawer_SetNoOverlap(drawer, g_value_get_int(value));
      break;
   default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
   }
}


static void
ViewAutoDrawer_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
   ViewAutoDrawerPrivate *priv = VIEW_AUTO_DRAWER(object)->priv;

   switch (id) {
   case PROP_OVER:
      g_value_set_object(value, priv->over);
      break;
   case PROP_UNDER:
      g_value_set_object(value, priv->under);
      break;
   case PROP_ACTIVE:
      g_value_set_boolean(value, priv->active);
      break;
   case PROP_PINNED:
      g_value_set_boolean(value, priv->pinned);
      break;
   case PROP_SLIDE_DELAY:
      g_value_set_uint(value, priv->delay);
      break;
   case PROP_OVERLAP:
      g_value_set_int(value, priv->overlap);
      break;
   case PROP_NO_OVERLAP:
      g_value_set_int(value, priv->noOverlap);
      break;
   default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
   }
}


static void
ViewAutoDrawer_class_init(ViewAutoDrawerClass *klass)
{
   GObjectClass *object = G_OBJECT_CLASS(klass);
   GParamFlags rw = (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

   object->set_property = ViewAutoDrawer_set_property;
   object->get_property = ViewAutoDrawer_get_property;
   GTK_OBJECT_CLASS(klass)->destroy = ViewAutoDrawer_destroy;
   GTK_WIDGET_CLASS(klass)->size_request = ViewAutoDrawer_size_request;
   GTK_WIDGET_CLASS(klass)->size_allocate = ViewAutoDrawer_size_allocate;
   /* Needed to keep the child pointers right when a child is removed from outside. */
   GTK_CONTAINER_CLASS(klass)->remove = ViewAutoDrawer_remove;

   g_object_class_install_property(object, PROP_OVER,
      g_param_spec_object("over", "Over", "The widget that slides", GTK_TYPE_WIDGET, rw));
   g_object_class_install_property(object, PROP_UNDER,
      g_param_spec_object("under", "Under", "The widget below", GTK_TYPE_WIDGET, rw));
   g_object_class_install_property(object, PROP_ACTIVE,
      g_param_spec_boolean("active", "Active", "Over lies on under and hides", FALSE, rw));
   g_object_class_install_property(object, PROP_PINNED,
      g_param_spec_boolean("pinned", "Pinned", "Over never hides", FALSE, rw));
   /* These properties are not construct ones, so GObject does not apply the defaults given here;
      ViewAutoDrawer_init must set the same values. */
   g_object_class_install_property(object, PROP_SLIDE_DELAY,
      g_param_spec_uint("slide-delay", "Slide delay", "Milliseconds before over hides",
                        0, G_MAXUINT, 250, rw));
   g_object_class_install_property(object, PROP_OVERLAP,
      g_param_spec_int("overlap", "Overlap", "Pixels of over left showing", 0, G_MAXINT, 1, rw));
   g_object_class_install_property(object, PROP_NO_OVERLAP,
      g_param_spec_int("no-overlap", "No overlap", "Pixels of under never covered",
                       0, G_MAXINT, 0, rw));
}


static void
ViewAutoDrawer_init(ViewAutoDrawer *drawer)
{
   /* GObject hands out private data filled with zeros: inactive, unpinned, shown, with no timer
      and no widgets. */
   ViewAutoDrawerPrivate *priv = ViewAutoDrawer_get_instance_private(drawer);

   drawer->priv = priv;
   priv->delay = 250;
   priv->overlap = 1;
   /* An event box has a window of its own, which lets over be raised above under and report
      crossings. */
   priv->overBox = gtk_event_box_new();
   gtk_widget_add_events(priv->overBox, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
   g_signal_connect(priv->overBox, "enter-notify-event", G_CALLBACK(OnCrossing), drawer);
   g_signal_connect(priv->overBox, "leave-notify-event", G_CALLBACK(OnCrossing), drawer);
   /* Not expanding, the box keeps over's own height at the top while the drawer is inactive. */
   gtk_box_pack_start(GTK_BOX(drawer), priv->overBox, FALSE, TRUE, 0);
   gtk_widget_show(priv->overBox);
}


/* The new drawer has a floating reference, which the container it is added to takes over. It acts
   as a plain vertical box until it is made active. */
GtkWidget *
ViewAutoDrawer_New(void)
{
   return GTK_WIDGET(g_object_new(VIEW_TYPE_AUTO_DRAWER, NULL));
}
