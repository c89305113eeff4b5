/* xFixture.h --
 *    The dialog tests' helpers on the GUI test kit (guiKit.h): each test
 *    program starts an Xvfb of its own, initialises GTK on it, and
 *    reaches the dialogs' windows as a user and a window manager would:
 *    through the X server.
 */
#ifndef LUI_X_FIXTURE_H
#define LUI_X_FIXTURE_H

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include "lui/DlgMgr.h"
#include "lui/VmDlg.h"
#include "guiKit.h"
#include "xProbe.h"

/* The dialog tests' environment: the kit's, with one plain screen. */
class XvfbEnv : public guikit::Environment {
};

/* Runs the toolkit until the X server has seen everything and nothing is
 * left to do. */
static inline void
XPump()
{
   guikit::Pump();
}

/* As the X server sees it. */
static inline bool
XViewable(Gtk::Window &w)
{
   return w.get_realized() && XProbeViewable(w.get_window()->gobj());
}

static inline unsigned long
XidOf(Gtk::Window &w)
{
   return XProbeXid(w.get_window()->gobj());
}

/* The window manager's close. */
static inline void
XClose(Gtk::Window &w)
{
   XProbeClose(w.get_window()->gobj());
   XPump();
}

static inline void
XKey(Gtk::Window &w, const char *keysym)
{
   XProbeKey(w.get_window()->gobj(), keysym);
   XPump();
}

/* Every widget below w, internal children included, depth first. */
static inline void
XWidgets(GtkWidget *w, std::vector<GtkWidget *> &out)
{
   out.push_back(w);
   if (GTK_IS_CONTAINER(w)) {
      gtk_container_forall(GTK_CONTAINER(w),
                           [](GtkWidget *child, gpointer data) {
                              XWidgets(child, *static_cast<std::vector<GtkWidget *> *>(data));
                           },
                           &out);
   }
}

template <class Pred>
static inline std::vector<GtkWidget *>
XFind(Gtk::Window &w, Pred pred)
{
   std::vector<GtkWidget *> all, out;
   XWidgets(GTK_WIDGET(w.gobj()), all);
   for (GtkWidget *x : all) {
      if (pred(x)) {
         out.push_back(x);
      }
   }
   return out;
}

/* The button at i of a dialog window's row. */
static inline GtkWidget *
XButton(Gtk::Window &w, int i)
{
   GList *children = gtk_container_get_children(
      GTK_CONTAINER(VmDlg_GetButtonBox(VM_DLG(w.gobj()))));
   GtkWidget *b = GTK_WIDGET(g_list_nth_data(children, i));
   g_list_free(children);
   return b;
}

/* A manager on a visible parent window; it records its count changes. */
class TMgr : public lui::DlgMgr {
public:
   explicit TMgr(Gtk::Window &parent) : parent_(parent) {}
   Gtk::Widget *GetParentWidget() override { return &parent_; }
   void OnDlgCountChanged(int32 delta) override { deltas.push_back(delta); }

   std::vector<int32> deltas;

private:
   Gtk::Window &parent_;
};

static inline lui::ManageableDlg *
XView(cui::Dlg *model)
{
   return dynamic_cast<lui::ManageableDlg *>(model);
}

#endif
