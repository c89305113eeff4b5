/* vmMks.c --
 *    The guest-screen widget: a view window of the widget's allocation
 *    holding the drawing window the console draws into, the publication
 *    of that window below the console node, and what the widget follows
 *    of the console (presence, colormap, grab, window size).
 */
#include "gtkmks/vmMks.h"

#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gdk/gdkx.h>
#include <X11/Xauth.h>
/* Xlib's Bool macro hides the database's Bool type. */
#undef Bool

#include "log.h"
#include "vmdbError.h"
#include "vmdbPath.h"

/* X refuses windows beyond 16 bits; a console asking for more is not
 * followed. */
#define VMMKS_MAX_SIZE 32767

struct _VmMksPrivate {
   VmdbCtx *ctx;             /* own clone, current path the console node */
   GdkWindow *drawWindow;    /* child of the widget's window */
   GtkAdjustment *hadj;
   GtkAdjustment *vadj;
   int screenWidth;          /* the drawing window's size */
   int screenHeight;
   int offeredWidth;         /* the last allocation */
   int offeredHeight;
   gboolean present;         /* the last value of "present" seen */
   gboolean followColormap;
};

enum {
   SIGNAL_SET_SCROLL_ADJUSTMENTS,
   SIGNAL_FIT_GUEST_CHANGED,
   SIGNAL_LAST,
};

static guint gSignals[SIGNAL_LAST];

G_DEFINE_TYPE_WITH_PRIVATE(VmMks, VmMks, GTK_TYPE_WIDGET)


/* ---- Database ------------------------------------------------------- */

typedef void (*VmMksWatchFn)(VmMks *mks);

/* CALLBACK_FN of the widget's context: the registered function is one of
 * the widget's own watch handlers. */
static void
Deliver(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes)
{
   (void)changes;
   ((VmMksWatchFn)fn)(VM_MKS(cbCtx));
}


static gboolean
ReadBool(VmMks *mks, const char *path)
{
   Bool value = FALSE;
   return Vmdb_GetBool(mks->priv->ctx, path, &value) >= 0 && value;
}


/* The integer at path when it holds a value of its own. */
static gboolean
ReadSetInt(VmMks *mks, const char *path, int64 *value)
{
   return Vmdb_IsUnset(mks->priv->ctx, path) == 0 &&
          Vmdb_GetInt64(mks->priv->ctx, path, value) >= 0;
}


/* ---- X authority ---------------------------------------------------- */

/* Splits "[host]:number[.screen]" into its host and number; FALSE for
 * any other form. */
static gboolean
SplitDisplayName(const char *name, char **host, char **number)
{
   const char *colon = strrchr(name, ':');
   const char *end;

   if (colon == NULL || (colon > name && colon[-1] == ':')) {
      return FALSE;
   }
   for (end = colon + 1; *end >= '0' && *end <= '9'; end++) {
   }
   if (end == colon + 1 || (*end != '\0' && *end != '.')) {
      return FALSE;
   }
   *host = g_strndup(name, colon - name);
   *number = g_strndup(colon + 1, end - colon - 1);
   return TRUE;
}


/* Whether an Internet entry's address is one of host's addresses. */
static gboolean
MatchesInternet(const Xauth *auth, const char *host)
{
   struct addrinfo hints, *list = NULL, *ai;
   gboolean match = FALSE;

   memset(&hints, 0, sizeof hints);
   hints.ai_socktype = SOCK_STREAM;
   if (getaddrinfo(host, NULL, &hints, &list) != 0) {
      return FALSE;
   }
   for (ai = list; ai != NULL && !match; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET && auth->family == FamilyInternet &&
          auth->address_length == 4) {
         match = memcmp(&((struct sockaddr_in *)ai->ai_addr)->sin_addr, auth->address, 4) == 0;
      } else if (ai->ai_family == AF_INET6 && auth->family == FamilyInternet6 &&
                 auth->address_length == 16) {
         match = memcmp(&((struct sockaddr_in6 *)ai->ai_addr)->sin6_addr, auth->address,
                        16) == 0;
      }
   }
   freeaddrinfo(list);
   return match;
}


/* Whether an authority entry is for this display: its number, and its
 * address (this machine for a local display, the host's addresses
 * otherwise; a wild entry matches any address). */
static gboolean
MatchesDisplay(const Xauth *auth, const char *host, const char *number)
{
   char self[256] = "";

   if (auth->number_length != strlen(number) ||
       memcmp(auth->number, number, auth->number_length) != 0) {
      return FALSE;
   }
   if (auth->family == FamilyWild) {
      return TRUE;
   }
   if (*host == '\0' || strcmp(host, "unix") == 0) {
      if (auth->family != FamilyLocal || gethostname(self, sizeof self - 1) != 0) {
         return FALSE;
      }
      return auth->address_length == strlen(self) &&
             memcmp(auth->address, self, auth->address_length) == 0;
   }
   return MatchesInternet(auth, host);
}


/* Adds one element below "view/auth/" of the open transaction. */
static int
AddAuthEntry(VmdbCtx *ctx, const Xauth *auth)
{
   char elem[VMDB_PATH_BUF_SIZE];
   char path[VMDB_PATH_BUF_SIZE + 8];
   char *name;
   int ret = Vmdb_NewArrayIndex(ctx, "view/auth/#", elem);
   size_t n;

   if (ret < 0) {
      return ret;
   }
   n = strlen(elem);
   if (n == 0 || n + 6 > sizeof path) {
      return VMDB_E_BADPATH;
   }
   name = g_strndup(auth->name, auth->name_length);
   snprintf(path, sizeof path, "%s%stype/", elem, elem[n - 1] == '/' ? "" : "/");
   ret = Vmdb_Set(ctx, path, name);
   g_free(name);
   if (ret >= 0) {
      snprintf(path, sizeof path, "%s%sdata/", elem, elem[n - 1] == '/' ? "" : "/");
      ret = Vmdb_SetBinary(ctx, path, (const uint8 *)auth->data, auth->data_length);
   }
   return ret;
}


/* Rebuilds "view/auth/" in one commit from the entries of the user's
 * authority file that are for displayName. A missing file gives no
 * entries. 0 or a code. */
static int
StoreAuth(VmdbCtx *ctx, const char *displayName)
{
   char *host = NULL, *number = NULL;
   const char *file = XauFileName();
   FILE *f;
   int ret;

   if (!SplitDisplayName(displayName, &host, &number)) {
      return VMDB_E_INVALIDARG;
   }
   ret = Vmdb_BeginTransaction(ctx);
   if (ret >= 0) {
      ret = Vmdb_Unset(ctx, "view/auth/");
   }
   f = ret >= 0 && file != NULL ? fopen(file, "rb") : NULL;
   if (f != NULL) {
      Xauth *auth;
      while (ret >= 0 && (auth = XauReadAuth(f)) != NULL) {
         if (MatchesDisplay(auth, host, number)) {
            ret = AddAuthEntry(ctx, auth);
         }
         /* The cookie leaves no copy behind in this process's heap. */
         if (auth->data != NULL) {
            memset(auth->data, 0, auth->data_length);
         }
         XauDisposeAuth(auth);
      }
      fclose(f);
   }
   if (ret >= 0) {
      ret = Vmdb_EndTransaction(ctx, TRUE);
   } else {
      Vmdb_EndTransaction(ctx, FALSE);
   }
   g_free(host);
   g_free(number);
   return ret;
}


/* ---- Following the console ------------------------------------------ */

static void
ApplyColormap(VmMks *mks)
{
   GtkWidget *top = gtk_widget_get_toplevel(GTK_WIDGET(mks));
   int64 cmap = 0;

   if (!mks->priv->followColormap || top == NULL || !GTK_WIDGET_TOPLEVEL(top) ||
       top->window == NULL ||
       !ReadSetInt(mks, "colormap/", &cmap) || cmap <= 0 || cmap > 0xffffffffLL) {
      return;
   }
   /* The id comes from another process: a wrong one is an X error to
    * ignore, not the end of the program. */
   gdk_error_trap_push();
   XSetWindowColormap(GDK_WINDOW_XDISPLAY(top->window), GDK_WINDOW_XID(top->window),
                      (Colormap)cmap);
   gdk_flush();
   gdk_error_trap_pop();
}


static void
OnColormapChanged(VmMks *mks)
{
   ApplyColormap(mks);
}


/* The four publication steps; a failed step leaves the later ones
 * undone. */
static void
Publish(VmMks *mks)
{
   VmMksPrivate *priv = mks->priv;
   GdkDisplay *display = gtk_widget_get_display(GTK_WIDGET(mks));
   const char *name = gdk_display_get_name(display);
   char xid[32];
   int ret;

   if (StoreAuth(priv->ctx, name) < 0) {
      Log("Failed to store X auth information.\n");
      return;
   }
   ret = Vmdb_Set(priv->ctx, "view/display/", name);
   if (ret < 0) {
      Log("Failed to set view/display/: %s\n", Vmdb_GetErrorText(ret));
      return;
   }
   gdk_window_ensure_native(priv->drawWindow);
   /* The console draws into the id as soon as it reads it, on its own
    * connection: the server has to have made the window by then, not
    * merely have it waiting in this process's output buffer (a freshly
    * realized widget publishes in the same call that created it). */
   gdk_display_sync(display);
   snprintf(xid, sizeof xid, "%lu", (unsigned long)GDK_WINDOW_XID(priv->drawWindow));
   ret = Vmdb_Set(priv->ctx, "view/val/", xid);
   if (ret < 0) {
      Log("Failed to set view/val/: %s\n", Vmdb_GetErrorText(ret));
      return;
   }
   if (!priv->followColormap) {
      priv->followColormap = TRUE;
      Vmdb_RegisterCallback(priv->ctx, "colormap/", 0, (VmdbCbFunction)OnColormapChanged);
   }
   ApplyColormap(mks);
}


static void
StopColormap(VmMks *mks)
{
   if (mks->priv->followColormap) {
      mks->priv->followColormap = FALSE;
      Vmdb_UnregisterCallback(mks->priv->ctx, "colormap/", (VmdbCbFunction)OnColormapChanged);
   }
}


static void
OnPresentChanged(VmMks *mks)
{
   gboolean present = ReadBool(mks, "present/");
   gboolean rose = present && !mks->priv->present;

   mks->priv->present = present;
   if (!present) {
      StopColormap(mks);
   } else if (rose && mks->priv->drawWindow != NULL) {
      Publish(mks);
   }
}


static void
OnGrabStateChanged(VmMks *mks)
{
   char state[32];

   if (Vmdb_Get(mks->priv->ctx, "grabState/val/", state, sizeof state) >= 0 &&
       strcmp(state, "grabbed") == 0) {
      gtk_widget_grab_focus(GTK_WIDGET(mks));
   }
}


/* Where the drawing window lies in the view: centred when smaller,
 * scrolled by the adjustments otherwise. */
static void
PlaceDrawWindow(VmMks *mks)
{
   VmMksPrivate *priv = mks->priv;
   GtkAllocation *a = &GTK_WIDGET(mks)->allocation;
   int x, y;

   if (priv->drawWindow == NULL) {
      return;
   }
   x = priv->screenWidth < a->width ? (a->width - priv->screenWidth) / 2
                                     : -(int)gtk_adjustment_get_value(priv->hadj);
   y = priv->screenHeight < a->height ? (a->height - priv->screenHeight) / 2
                                       : -(int)gtk_adjustment_get_value(priv->vadj);
   gdk_window_move_resize(priv->drawWindow, x, y, priv->screenWidth, priv->screenHeight);
}


static void
ConfigureAdjustment(GtkAdjustment *adj, int page, int total)
{
   double upper = MAX(page, total);
   double value = CLAMP(gtk_adjustment_get_value(adj), 0, upper - page);

   adj->lower = 0;
   adj->upper = upper;
   adj->page_size = page;
   adj->page_increment = page * 0.9;
   adj->step_increment = 10;
   gtk_adjustment_changed(adj);
   if (value != gtk_adjustment_get_value(adj)) {
      gtk_adjustment_set_value(adj, value);
   }
}


static void
UpdateAdjustments(VmMks *mks)
{
   GtkAllocation *a = &GTK_WIDGET(mks)->allocation;

   ConfigureAdjustment(mks->priv->hadj, a->width, mks->priv->screenWidth);
   ConfigureAdjustment(mks->priv->vadj, a->height, mks->priv->screenHeight);
   PlaceDrawWindow(mks);
}


static void
OnWindowSizeChanged(VmMks *mks)
{
   int64 w = 0, h = 0;

   if (!ReadSetInt(mks, "windowSize/width/", &w) || !ReadSetInt(mks, "windowSize/height/", &h) ||
       w < 1 || h < 1 || w > VMMKS_MAX_SIZE || h > VMMKS_MAX_SIZE) {
      return;
   }
   if (w != mks->priv->screenWidth || h != mks->priv->screenHeight) {
      mks->priv->screenWidth = (int)w;
      mks->priv->screenHeight = (int)h;
      UpdateAdjustments(mks);
      gtk_widget_queue_resize(GTK_WIDGET(mks));
   }
}


/* ---- Widget --------------------------------------------------------- */

static void
OnAdjustmentChanged(GtkAdjustment *adj, VmMks *mks)
{
   (void)adj;
   PlaceDrawWindow(mks);
}


static void
SetAdjustment(VmMks *mks, GtkAdjustment **slot, GtkAdjustment *adj)
{
   if (adj == NULL) {
      adj = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 0, 0, 0, 0));
   }
   if (*slot == adj) {
      return;
   }
   if (*slot != NULL) {
      g_signal_handlers_disconnect_by_func(*slot, OnAdjustmentChanged, mks);
      g_object_unref(*slot);
   }
   *slot = adj;
   g_object_ref_sink(adj);
   g_signal_connect(adj, "value-changed", G_CALLBACK(OnAdjustmentChanged), mks);
}


static void
SetScrollAdjustments(VmMks *mks, GtkAdjustment *h, GtkAdjustment *v)
{
   SetAdjustment(mks, &mks->priv->hadj, h);
   SetAdjustment(mks, &mks->priv->vadj, v);
   UpdateAdjustments(mks);
}


static void
Realize(GtkWidget *widget)
{
   VmMks *mks = VM_MKS(widget);
   GdkWindowAttr attr;
   gint mask = GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL | GDK_WA_COLORMAP;
   GdkColor black = {0, 0, 0, 0};

   GTK_WIDGET_SET_FLAGS(widget, GTK_REALIZED);
   memset(&attr, 0, sizeof attr);
   attr.window_type = GDK_WINDOW_CHILD;
   attr.wclass = GDK_INPUT_OUTPUT;
   attr.visual = gtk_widget_get_visual(widget);
   attr.colormap = gtk_widget_get_colormap(widget);
   attr.x = widget->allocation.x;
   attr.y = widget->allocation.y;
   attr.width = widget->allocation.width;
   attr.height = widget->allocation.height;
   attr.event_mask = gtk_widget_get_events(widget) | GDK_EXPOSURE_MASK |
                     GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                     GDK_FOCUS_CHANGE_MASK;
   widget->window = gdk_window_new(gtk_widget_get_parent_window(widget), &attr, mask);
   gdk_window_set_user_data(widget->window, widget);

   attr.x = 0;
   attr.y = 0;
   attr.width = mks->priv->screenWidth;
   attr.height = mks->priv->screenHeight;
   attr.event_mask = GDK_EXPOSURE_MASK | GDK_BUTTON_PRESS_MASK;
   mks->priv->drawWindow = gdk_window_new(widget->window, &attr, mask);
   gdk_window_set_user_data(mks->priv->drawWindow, widget);
   /* Its own X window: its id is what the console draws into. */
   gdk_window_ensure_native(mks->priv->drawWindow);

   widget->style = gtk_style_attach(widget->style, widget->window);
   gdk_rgb_find_color(attr.colormap, &black);
   gdk_window_set_background(widget->window, &black);
   gdk_window_set_background(mks->priv->drawWindow, &black);
   PlaceDrawWindow(mks);
   gdk_window_show(mks->priv->drawWindow);

   /* A console already present gets this window now. */
   mks->priv->present = ReadBool(mks, "present/");
   if (mks->priv->present) {
      Publish(mks);
   }
}


static void
Unrealize(GtkWidget *widget)
{
   VmMks *mks = VM_MKS(widget);

   StopColormap(mks);
   if (mks->priv->drawWindow != NULL) {
      gdk_window_set_user_data(mks->priv->drawWindow, NULL);
      gdk_window_destroy(mks->priv->drawWindow);
      mks->priv->drawWindow = NULL;
   }
   GTK_WIDGET_CLASS(VmMks_parent_class)->unrealize(widget);
}


static void
SizeRequest(GtkWidget *widget, GtkRequisition *req)
{
   req->width = VM_MKS(widget)->priv->screenWidth;
   req->height = VM_MKS(widget)->priv->screenHeight;
}


static void
SizeAllocate(GtkWidget *widget, GtkAllocation *a)
{
   VmMks *mks = VM_MKS(widget);
   gboolean changed = a->width != mks->priv->offeredWidth ||
                      a->height != mks->priv->offeredHeight;

   widget->allocation = *a;
   if (GTK_WIDGET_REALIZED(widget)) {
      gdk_window_move_resize(widget->window, a->x, a->y, a->width, a->height);
   }
   UpdateAdjustments(mks);
   if (changed) {
      mks->priv->offeredWidth = a->width;
      mks->priv->offeredHeight = a->height;
      g_signal_emit(mks, gSignals[SIGNAL_FIT_GUEST_CHANGED], 0);
   }
}


static gboolean
OnButtonPress(GtkWidget *widget, GdkEventButton *event)
{
   (void)event;
   gtk_widget_grab_focus(widget);
   return FALSE;
}


static void
Dispose(GObject *object)
{
   VmMks *mks = VM_MKS(object);

   if (mks->priv->ctx != NULL) {
      Vmdb_FreeCtx(mks->priv->ctx);
      mks->priv->ctx = NULL;
   }
   if (mks->priv->hadj != NULL) {
      g_signal_handlers_disconnect_by_func(mks->priv->hadj, OnAdjustmentChanged, mks);
      g_object_unref(mks->priv->hadj);
      mks->priv->hadj = NULL;
   }
   if (mks->priv->vadj != NULL) {
      g_signal_handlers_disconnect_by_func(mks->priv->vadj, OnAdjustmentChanged, mks);
      g_object_unref(mks->priv->vadj);
      mks->priv->vadj = NULL;
   }
   G_OBJECT_CLASS(VmMks_parent_class)->dispose(object);
}


static void
VmMks_class_init(VmMksClass *klass)
{
   GObjectClass *object = G_OBJECT_CLASS(klass);
   GtkWidgetClass *widget = GTK_WIDGET_CLASS(klass);

   object->dispose = Dispose;
   widget->realize = Realize;
   widget->unrealize = Unrealize;
   widget->size_request = SizeRequest;
   widget->size_allocate = SizeAllocate;
   widget->button_press_event = OnButtonPress;
   klass->set_scroll_adjustments = SetScrollAdjustments;

   widget->set_scroll_adjustments_signal =
      g_signal_new("set-scroll-adjustments", G_OBJECT_CLASS_TYPE(klass),
                   G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION,
                   G_STRUCT_OFFSET(VmMksClass, set_scroll_adjustments), NULL, NULL,
                   g_cclosure_marshal_generic, G_TYPE_NONE, 2, GTK_TYPE_ADJUSTMENT,
                   GTK_TYPE_ADJUSTMENT);
   gSignals[SIGNAL_SET_SCROLL_ADJUSTMENTS] = widget->set_scroll_adjustments_signal;
   gSignals[SIGNAL_FIT_GUEST_CHANGED] =
      g_signal_new("vm_fit_guest_changed", G_OBJECT_CLASS_TYPE(klass), G_SIGNAL_RUN_LAST,
                   G_STRUCT_OFFSET(VmMksClass, vm_fit_guest_changed), NULL, NULL,
                   g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}


static void
VmMks_init(VmMks *mks)
{
   mks->priv = VmMks_get_instance_private(mks);
   mks->priv->screenWidth = 640;
   mks->priv->screenHeight = 480;
   GTK_WIDGET_SET_FLAGS(GTK_WIDGET(mks), GTK_CAN_FOCUS);
   SetAdjustment(mks, &mks->priv->hadj, NULL);
   SetAdjustment(mks, &mks->priv->vadj, NULL);
}


GtkWidget *
VmMks_New(VmdbCtx *ctx, const char *mksPath)
{
   VmMks *mks;
   VmdbCtx *own = NULL;

   if (ctx == NULL || Vmdb_CloneCtx(ctx, VMDB_CLONE_USER | VMDB_CLONE_POLL, &own) < 0) {
      return NULL;
   }
   if (Vmdb_SetCurrentPath(own, mksPath) < 0) {
      Vmdb_FreeCtx(own);
      return NULL;
   }
   mks = VM_MKS(g_object_new(VM_TYPE_MKS, NULL));
   mks->priv->ctx = own;
   Vmdb_SetCtxParam(own, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)Deliver);
   Vmdb_SetCtxParam(own, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)mks);
   Vmdb_RegisterCallback(own, "present/", 0, (VmdbCbFunction)OnPresentChanged);
   Vmdb_RegisterCallback(own, "grabState/val/", 0, (VmdbCbFunction)OnGrabStateChanged);
   Vmdb_RegisterCallback(own, "windowSize/", VMDB_CBMASK_SUBTREE,
                         (VmdbCbFunction)OnWindowSizeChanged);
   OnWindowSizeChanged(mks);
   return GTK_WIDGET(mks);
}


GdkWindow *
VmMks_GetDrawWindow(VmMks *mks)
{
   return mks->priv->drawWindow;
}
