/* widgetProbe.cpp --
 *    A GTK module for tests of whole programs. Loaded through GTK_MODULES,
 *    it does nothing unless TW_WIDGET_PROBE_SOCKET names a UNIX socket;
 *    then it connects there and answers each request line "tree" on the
 *    main loop with every toplevel's widget tree:
 *
 *       window<TAB>title
 *       depth<TAB>type<TAB>name<TAB>label<TAB>visible<TAB>sensitive<TAB>
 *          active<TAB>x<TAB>y<TAB>width<TAB>height<TAB>tooltip<TAB>detail
 *       ...
 *       end
 *
 *    and each request "setting <name>" with the toolkit's string setting
 *    of that name ("gtk-theme-name"): "setting<TAB>value" ("" when it
 *    has none).
 *
 *    "settled" answers as "tree" does, but only once the main loop has
 *    nothing left of a higher priority than a low idle, so that what the
 *    toolkit does a moment after an event (a completion, a resize) is
 *    in the answer. Requests after it wait for it, so answers keep their
 *    order.
 *
 *    The tooltip is the widget's, else its action's; the detail is an
 *    accelerator label's key text, an image's stock id or icon name, a
 *    text combo box's rows (one a line, the active one marked "*"), or
 *    the number of a tree view's selected rows.
 *    Texts escape backslash, tab and new line; rectangles are in root
 *    coordinates (zeros while a widget is not realized).
 */
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include <gtk/gtk.h>

namespace {

std::string
Escape(const char *text)
{
   std::string out;
   for (const char *p = text != NULL ? text : ""; *p != '\0'; p++) {
      switch (*p) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      default: out += *p; break;
      }
   }
   return out;
}


const char *
LabelOf(GtkWidget *w)
{
   if (GTK_IS_LABEL(w)) {
      return gtk_label_get_text(GTK_LABEL(w));
   }
   if (GTK_IS_BUTTON(w)) {
      return gtk_button_get_label(GTK_BUTTON(w));
   }
   if (GTK_IS_TOOL_BUTTON(w)) {
      return gtk_tool_button_get_label(GTK_TOOL_BUTTON(w));
   }
   if (GTK_IS_WINDOW(w)) {
      return gtk_window_get_title(GTK_WINDOW(w));
   }
   if (GTK_IS_FRAME(w)) {
      return gtk_frame_get_label(GTK_FRAME(w));
   }
   if (GTK_IS_ENTRY(w)) {
      return gtk_entry_get_text(GTK_ENTRY(w));
   }
   return "";
}


bool
ActiveOf(GtkWidget *w)
{
   if (GTK_IS_TOGGLE_BUTTON(w)) {
      return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
   }
   if (GTK_IS_CHECK_MENU_ITEM(w)) {
      return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
   }
   if (GTK_IS_TOGGLE_TOOL_BUTTON(w)) {
      return gtk_toggle_tool_button_get_active(GTK_TOGGLE_TOOL_BUTTON(w));
   }
   return false;
}


std::string
DetailOf(GtkWidget *w)
{
   if (GTK_IS_ACCEL_LABEL(w)) {
      gtk_accel_label_refetch(GTK_ACCEL_LABEL(w));
      const char *accel = GTK_ACCEL_LABEL(w)->accel_string;
      /* The label pads the key text on the left. */
      std::string text = accel != NULL ? accel : "";
      return text.erase(0, text.find_first_not_of(' ') == std::string::npos
                              ? text.size() : text.find_first_not_of(' '));
   }
   if (GTK_IS_IMAGE(w)) {
      const char *id = NULL;
      switch (gtk_image_get_storage_type(GTK_IMAGE(w))) {
      case GTK_IMAGE_STOCK:
         gtk_image_get_stock(GTK_IMAGE(w), const_cast<char **>(&id), NULL);
         break;
      case GTK_IMAGE_ICON_NAME:
         gtk_image_get_icon_name(GTK_IMAGE(w), &id, NULL);
         break;
      default:
         break;
      }
      return id != NULL ? id : "";
   }
   if (GTK_IS_TREE_VIEW(w)) {
      GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(w));
      return std::to_string(selection != NULL ? gtk_tree_selection_count_selected_rows(selection)
                                              : 0);
   }
   if (GTK_IS_COMBO_BOX(w)) {
      /* A text list's rows, one a line, the active one marked "*". */
      GtkTreeModel *model = gtk_combo_box_get_model(GTK_COMBO_BOX(w));
      std::string rows;
      GtkTreeIter it;
      if (model == NULL || gtk_tree_model_get_n_columns(model) < 1 ||
          gtk_tree_model_get_column_type(model, 0) != G_TYPE_STRING ||
          !gtk_tree_model_get_iter_first(model, &it)) {
         return rows;
      }
      int active = gtk_combo_box_get_active(GTK_COMBO_BOX(w));
      int i = 0;
      do {
         gchar *text = NULL;
         gtk_tree_model_get(model, &it, 0, &text, -1);
         rows += std::string(i > 0 ? "\n" : "") + (i == active ? "*" : "") +
                 (text != NULL ? text : "");
         g_free(text);
         i++;
      } while (gtk_tree_model_iter_next(model, &it));
      return rows;
   }
   return "";
}


/* The toolkit's own type: gtkmm registers a derived type per wrapped
 * class ("gtkmm__GtkButton"), which says nothing more. */
const char *
TypeName(GtkWidget *w)
{
   GType t = G_OBJECT_TYPE(w);
   while (strncmp(g_type_name(t), "gtkmm__", 7) == 0 && g_type_parent(t) != 0) {
      t = g_type_parent(t);
   }
   return g_type_name(t);
}


void
DumpWidget(GtkWidget *w, int depth, std::string *out)
{
   int x = 0, y = 0, width = 0, height = 0;
   GtkWidget *top = gtk_widget_get_toplevel(w);
   GdkWindow *topWindow = gtk_widget_get_window(top);
   int tx = 0, ty = 0;
   if (gtk_widget_get_realized(w) && topWindow != NULL &&
       (w == top || gtk_widget_translate_coordinates(w, top, 0, 0, &tx, &ty))) {
      GtkAllocation a;
      gdk_window_get_origin(topWindow, &x, &y);
      gtk_widget_get_allocation(w, &a);
      x += tx;
      y += ty;
      width = a.width;
      height = a.height;
   }
   char rect[64];
   snprintf(rect, sizeof rect, "%d\t%d\t%d\t%d", x, y, width, height);
   *out += std::to_string(depth) + "\t" + TypeName(w) + "\t" +
           Escape(gtk_widget_get_name(w)) + "\t" + Escape(LabelOf(w)) + "\t" +
           (gtk_widget_is_drawable(w) ? "1" : "0") + "\t" +
           (gtk_widget_is_sensitive(w) ? "1" : "0") + "\t" + (ActiveOf(w) ? "1" : "0") +
           "\t" + rect;
   gchar *tip = gtk_widget_get_tooltip_text(w);
   /* Menu items do not show their action's tooltip: report the action's. */
   if (tip == NULL && GTK_IS_ACTIVATABLE(w)) {
      GtkAction *action = gtk_activatable_get_related_action(GTK_ACTIVATABLE(w));
      if (action != NULL) {
         g_object_get(action, "tooltip", &tip, NULL);
      }
   }
   *out += "\t" + Escape(tip) + "\t" + Escape(DetailOf(w).c_str()) + "\n";
   g_free(tip);
   if (GTK_IS_CONTAINER(w)) {
      struct Walk {
         int depth;
         std::string *out;
      } walk = {depth + 1, out};
      gtk_container_forall(GTK_CONTAINER(w),
                           [](GtkWidget *child, gpointer data) {
                              Walk *k = static_cast<Walk *>(data);
                              DumpWidget(child, k->depth, k->out);
                           },
                           &walk);
   }
}


std::string
DumpAll()
{
   std::string out;
   GList *tops = gtk_window_list_toplevels();
   for (GList *l = tops; l != NULL; l = l->next) {
      GtkWidget *w = GTK_WIDGET(l->data);
      out += "window\t" + Escape(gtk_window_get_title(GTK_WINDOW(w))) + "\n";
      DumpWidget(w, 0, &out);
   }
   g_list_free(tops);
   return out + "end\n";
}


bool
WriteAll(int fd, const std::string &text)
{
   size_t done = 0;
   while (done < text.size()) {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) {
         return false;
      }
      done += (size_t)n;
   }
   return true;
}


std::string *gPending = NULL;


std::string
Setting(const std::string &name)
{
   GtkSettings *settings = gtk_settings_get_default();
   gchar *value = NULL;
   if (settings != NULL &&
       g_object_class_find_property(G_OBJECT_GET_CLASS(settings), name.c_str()) != NULL) {
      g_object_get(settings, name.c_str(), &value, NULL);
   }
   std::string line = "setting\t" + Escape(value) + "\n";
   g_free(value);
   return line;
}


bool gSettling = false;   /* a "settled" answer waits for the idle */

/* Answers the requests in gPending in order; false when the peer is
 * gone. Stops at a "settled", which the idle answers. */
bool AnswerPending(int fd);

gboolean
AnswerSettled(gpointer data)
{
   int fd = GPOINTER_TO_INT(data);
   gSettling = false;
   if (gPending != NULL && WriteAll(fd, DumpAll())) {
      AnswerPending(fd);
   }
   return FALSE;
}


bool
AnswerPending(int fd)
{
   size_t nl;
   while (!gSettling && (nl = gPending->find('\n')) != std::string::npos) {
      std::string request = gPending->substr(0, nl);
      gPending->erase(0, nl + 1);
      if (request == "tree" && !WriteAll(fd, DumpAll())) {
         return false;
      }
      if (request == "settled") {
         gSettling = true;
         g_idle_add_full(G_PRIORITY_LOW, AnswerSettled, GINT_TO_POINTER(fd), NULL);
      }
      if (request.compare(0, 8, "setting ") == 0 && !WriteAll(fd, Setting(request.substr(8)))) {
         return false;
      }
   }
   return true;
}


gboolean
OnRequest(GIOChannel *channel, GIOCondition cond, gpointer)
{
   int fd = g_io_channel_unix_get_fd(channel);
   char buf[256];
   ssize_t n = (cond & G_IO_IN) != 0 ? read(fd, buf, sizeof buf) : 0;
   if (n <= 0) {
      /* An idle still owed an answer finds no peer and writes nothing. */
      close(fd);
      delete gPending;
      gPending = NULL;
      return FALSE;
   }
   gPending->append(buf, (size_t)n);
   AnswerPending(fd);
   return TRUE;
}

} // namespace


extern "C" G_MODULE_EXPORT void
gtk_module_init(gint *, gchar ***)
{
   const char *path = getenv("TW_WIDGET_PROBE_SOCKET");
   if (path == NULL || *path == '\0' || gPending != NULL) {
      return;
   }
   struct sockaddr_un addr = {};
   addr.sun_family = AF_UNIX;
   if (strlen(path) >= sizeof addr.sun_path) {
      return;
   }
   strcpy(addr.sun_path, path);
   int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd < 0 || connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
      if (fd >= 0) {
         close(fd);
      }
      return;
   }
   gPending = new std::string;
   GIOChannel *channel = g_io_channel_unix_new(fd);
   g_io_add_watch(channel, (GIOCondition)(G_IO_IN | G_IO_HUP | G_IO_ERR), OnRequest, NULL);
   g_io_channel_unref(channel);
}
